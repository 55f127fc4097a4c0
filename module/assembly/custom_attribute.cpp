/*
 * Decodes a custom attribute's value by walking two blobs side by side: the constructor's
 * signature says which type comes next, and the value blob supplies its bytes. Each blob has its
 * own BlobReader, whose reads check the remaining length and then advance a position. Arguments
 * come out as text. An unsupported type stops the walk with complete set to false and the earlier
 * results kept, while malformed bytes fail through ModuleBytes.
 */
#include "module/assembly/custom_attribute.hpp"

#include <optional>

namespace vistrelle::detail {

namespace {

constexpr std::uint8_t kTypeBoolean = 0x02;
constexpr std::uint8_t kTypeString = 0x0E;
constexpr std::uint8_t kVoid = 0x01;
constexpr std::uint8_t kGeneric = 0x10;
constexpr std::uint16_t kProlog = 0x0001;
constexpr std::uint8_t kNamedField = 0x53;
constexpr std::uint8_t kNamedProperty = 0x54;
constexpr std::uint8_t kNullString = 0xFF;

// Reads a blob front to back; running past its end is a malformed blob.
class BlobReader {
 public:
  // `at` is the file offset of the first byte and serves only to place errors; the signature's
  // reader gets 0, so its errors count from the signature's start.
  BlobReader(std::span<const std::uint8_t> bytes, std::uint64_t at) : bytes_(bytes), at_(at) {}

  bool empty() const noexcept { return pos_ == bytes_.size(); }
  std::uint64_t offset() const noexcept { return at_ + pos_; }

  std::uint8_t U8(const char* what) {
    Need(1, what);
    return bytes_[pos_++];
  }
  std::uint16_t U16(const char* what) {
    Need(2, what);
    const auto v = static_cast<std::uint16_t>(bytes_[pos_] | bytes_[pos_ + 1] << 8);
    pos_ += 2;
    return v;
  }
  // The 1, 2 or 4-byte compressed unsigned number of signatures and blobs.
  std::uint32_t Compressed(const char* what) {
    // The top bits of the first byte choose the length: 0x03 is 3 in one byte, 0x81 0x02 is 1 << 8
    // | 2 = 258 in two, and 110 in the top three bits means four bytes, high part first. A first
    // byte of 0xE0 or above matches none.
    const std::uint8_t first = U8(what);
    if ((first & 0x80) == 0) return first;
    if ((first & 0xC0) == 0x80) return (first & 0x3Fu) << 8 | U8(what);
    if ((first & 0xE0) == 0xC0) {
      std::uint32_t v = first & 0x1Fu;
      for (int i = 0; i < 3; ++i) v = v << 8 | U8(what);
      return v;
    }
    ModuleBytes::Fail(std::string("a bad compressed number in ") + what, offset() - 1);
  }
  std::span<const std::uint8_t> Take(std::uint64_t n, const char* what) {
    Need(n, what);
    const auto out = bytes_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return out;
  }

 private:
  void Need(std::uint64_t n, const char* what) const {
    // pos_ never passes the size, so the subtraction cannot wrap and a huge n is still compared
    // correctly.
    if (n > bytes_.size() - pos_) ModuleBytes::Fail(std::string(what) + " runs past its blob", offset());
  }

  std::span<const std::uint8_t> bytes_;
  std::uint64_t at_;
  std::size_t pos_ = 0;
};

// A text argument (null as "(null)"), or a boolean; nullopt for any other type.
std::optional<std::string> Argument(const ModuleBytes& in, BlobReader& r, std::uint8_t type) {
  if (type == kTypeBoolean) return r.U8("a boolean argument") != 0 ? "true" : "false";
  if (type != kTypeString) return std::nullopt;
  // 0xFF is no valid length prefix, so it can mark null; the copy keeps r unmoved when the byte
  // turns out to start a length. An empty blob skips the peek and fails in Compressed instead.
  if (!r.empty()) {
    // Peek for the null string's single byte.
    BlobReader peek = r;
    if (peek.U8("a text argument") == kNullString) {
      r.U8("a text argument");
      return "(null)";
    }
  }
  const std::uint64_t at = r.offset();
  const std::uint32_t length = r.Compressed("a text argument's length");
  const auto text = r.Take(length, "a text argument");
  in.CountName(length, at);
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace

AttributeValue DecodeAttributeValue(const ModuleBytes& in, std::span<const std::uint8_t> signature,
                                    std::span<const std::uint8_t> value, std::uint64_t at) {
  AttributeValue out;
  BlobReader sig(signature, 0);
  BlobReader r(value, at);
  if (r.U16("the attribute's prolog") != kProlog) ModuleBytes::Fail("an attribute value without its prolog", at);
  // A constructor's signature: calling convention, parameter count, void, parameters.
  const std::uint8_t convention = sig.U8("a constructor signature");
  if ((convention & kGeneric) != 0) {
    out.complete = false;
    return out;
  }
  const std::uint32_t count = sig.Compressed("a constructor signature");
  if (sig.U8("a constructor signature") != kVoid) {
    out.complete = false;
    return out;
  }
  // Every argument held counts, a boolean or a null text too: a blob that
  // many rows share is decoded once per row.
  in.Hold(std::uint64_t{count} * sizeof(std::string), at, "an attribute's arguments");
  // Reserved only after the Hold call, as count comes straight from the signature.
  out.arguments.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::optional<std::string> arg = Argument(in, r, sig.U8("a constructor signature"));
    if (!arg) {
      out.complete = false;
      return out;
    }
    out.arguments.push_back(*arg);
  }
  const std::uint16_t named = r.U16("the named argument count");
  for (std::uint16_t i = 0; i < named; ++i) {
    in.Hold(sizeof(std::pair<std::string, std::string>), r.offset(), "a named argument");
    const std::uint8_t kind = r.U8("a named argument");
    if (kind != kNamedField && kind != kNamedProperty)
      ModuleBytes::Fail("a named argument that is neither a field nor a property", r.offset() - 1);
    const std::uint8_t type = r.U8("a named argument's type");
    // The type is settled before the name is read, so both Argument calls below yield a value and
    // can be dereferenced.
    if (type != kTypeString && type != kTypeBoolean) {
      out.complete = false;
      return out;
    }
    const std::optional<std::string> name = Argument(in, r, kTypeString);
    const std::optional<std::string> arg = Argument(in, r, type);
    out.named.emplace_back(*name, *arg);
  }
  return out;
}

}  // namespace vistrelle::detail
