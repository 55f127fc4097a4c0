/*
 * Turns the metadata root into a list of named streams and gives checked access to the string,
 * blob and GUID heaps. ReadMetadataRoot verifies the header and stores each stream's file offset
 * and size; a heap is then built from one such stream, or from null, which makes it empty. The At
 * methods return views, not copies, so the file's bytes must outlive them. Their `from` argument
 * is the offset blamed when the index itself is out of range.
 */
#include "module/assembly/metadata_root.hpp"

#include <algorithm>
#include <cstring>

namespace vistrelle::detail {

namespace {

constexpr std::uint32_t kRootSignature = 0x424A5342;  // "BSJB"
constexpr std::uint32_t kMaxVersionLength = 255;
constexpr std::size_t kMaxStreamName = 32;  // with its terminator

std::span<const std::uint8_t> StreamBytes(const ModuleBytes& in, const MetadataStream* stream) {
  if (!stream) return {};
  return in.Bytes(stream->at, stream->size, "a metadata stream");
}

}  // namespace

const MetadataStream* MetadataRoot::Find(std::string_view name) const noexcept {
  for (const MetadataStream& s : streams)
    if (s.name == name) return &s;
  return nullptr;
}

MetadataRoot ReadMetadataRoot(const ModuleBytes& in, std::uint64_t at, std::uint32_t size) {
  // Called for its range check, the view is dropped. `end` and the reads below rely on the whole
  // range lying in the file.
  in.Bytes(at, size, "the metadata");
  const std::uint64_t end = at + size;
  // 20 is the 16 bytes before the version string plus 4 for the flags and stream count after it,
  // so `size - 20` below cannot wrap.
  if (size < 20) ModuleBytes::Fail("the metadata is shorter than its root header", at);
  if (in.U32(at, "the metadata signature") != kRootSignature)
    ModuleBytes::Fail("the metadata does not start with \"BSJB\"", at);
  const std::uint32_t length = in.U32(at + 12, "the metadata version length");
  if (length > kMaxVersionLength || length > size - 20)
    ModuleBytes::Fail("a metadata version string of " + std::to_string(length) + " bytes does not fit", at + 12);
  MetadataRoot root;
  const auto text = in.Bytes(at + 16, length, "the metadata version");
  // The stored length can include padding, so the text is cut at its first zero byte: "v4.0.30319"
  // is 10 characters in a field of 12.
  root.version.assign(reinterpret_cast<const char*>(text.data()),
                      strnlen(reinterpret_cast<const char*>(text.data()), length));
  // Skips two bytes of flags. With a version length of 12, the count lies at `at + 30` and the
  // first stream header at `at + 32`.
  const std::uint64_t countAt = at + 16 + length + 2;
  const std::uint16_t count = in.U16(countAt, "the stream count");
  std::uint64_t p = countAt + 2;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (p + 8 > end) ModuleBytes::Fail("stream header " + std::to_string(i) + " runs past the metadata", p);
    const std::uint32_t offset = in.U32(p, "a stream offset");
    const std::uint32_t streamSize = in.U32(p + 4, "a stream size");
    const std::uint64_t limit = std::min<std::uint64_t>(end, p + 8 + kMaxStreamName);
    MetadataStream s;
    s.name = std::string(in.CString(p + 8, limit, "a stream name"));
    // Offsets count from the metadata's start. Testing offset first keeps `size - offset` from
    // wrapping.
    if (offset > size || streamSize > size - offset)
      ModuleBytes::Fail("stream " + s.name + " (" + std::to_string(streamSize) + " bytes at " + std::to_string(offset) +
                            ") lies outside the metadata of " + std::to_string(size) + " bytes",
                        p);
    if (root.Find(s.name)) ModuleBytes::Fail("stream " + s.name + " occurs twice", p + 8);
    s.at = at + offset;
    s.size = streamSize;
    // A header is 8 bytes and the name with its terminator, rounded up to a multiple of 4: "#~"
    // takes 8 + 4 = 12, "#Strings" 8 + 12 = 20.
    p += 8 + ((s.name.size() + 1 + 3) & ~std::size_t{3});
    root.streams.push_back(std::move(s));
  }
  return root;
}

StringHeap::StringHeap(const ModuleBytes& in, const MetadataStream* stream)
    : in_(&in), bytes_(StreamBytes(in, stream)), at_(stream ? stream->at : 0) {}

std::string_view StringHeap::At(std::uint32_t index, std::uint64_t from) const {
  // Index 0 means the empty string, so it is accepted even without a heap.
  if (index == 0 && bytes_.empty()) return {};
  if (index >= bytes_.size())
    ModuleBytes::Fail("string index " + std::to_string(index) + " lies past #Strings (" +
                          std::to_string(bytes_.size()) + " bytes)",
                      from);
  // The scan stops at the terminator or one byte past the longest name: it
  // costs what the name's copy is counted at, so rows sharing a long string
  // meet the budget before they cost more than it.
  const std::size_t room = bytes_.size() - index;
  const std::size_t window = static_cast<std::size_t>(std::min<std::uint64_t>(room, ModuleBytes::kMaxNameLength + 1));
  const auto* start = bytes_.data() + index;
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(start, 0, window));
  // No zero byte was found: if the window covered the rest of the heap the terminator is missing,
  // otherwise the string is too long.
  if (end == nullptr && window == room)
    ModuleBytes::Fail("the string at index " + std::to_string(index) + " has no terminator", at_ + index);
  if (end == nullptr)
    ModuleBytes::Fail("the string at index " + std::to_string(index) + " is longer than " +
                          std::to_string(ModuleBytes::kMaxNameLength) + " bytes",
                      at_ + index);
  const auto length = static_cast<std::size_t>(end - start);
  if (in_ != nullptr) in_->CountName(length + 1, at_ + index);
  return {reinterpret_cast<const char*>(start), length};
}

BlobHeap::BlobHeap(const ModuleBytes& in, const MetadataStream* stream)
    : bytes_(StreamBytes(in, stream)), at_(stream ? stream->at : 0) {}

std::span<const std::uint8_t> BlobHeap::At(std::uint32_t index, std::uint64_t from) const {
  if (index == 0 && bytes_.empty()) return {};
  if (index >= bytes_.size())
    ModuleBytes::Fail("blob index " + std::to_string(index) + " lies past #Blob (" + std::to_string(bytes_.size()) +
                          " bytes)",
                      from);
  const std::uint8_t first = bytes_[index];
  std::uint32_t prefix = 1;
  std::uint32_t length = first;
  if ((first & 0x80) == 0) {
    length = first;
  } else if ((first & 0xC0) == 0x80) {
    prefix = 2;
  } else if ((first & 0xE0) == 0xC0) {
    prefix = 4;
  } else {
    ModuleBytes::Fail("the blob at index " + std::to_string(index) + " has a bad length prefix", at_ + index);
  }
  // Checked before the further length bytes are read; it also keeps the subtraction in the last
  // test from wrapping. For example, 0x81 0x02 gives a prefix of 2 and a length of 258, so the
  // blob needs 260 bytes from its index.
  if (prefix > bytes_.size() - index)
    ModuleBytes::Fail("the length of the blob at index " + std::to_string(index) + " runs past #Blob", at_ + index);
  if (prefix == 2) length = (first & 0x3Fu) << 8 | bytes_[index + 1];
  if (prefix == 4)
    length = (first & 0x1Fu) << 24 | std::uint32_t{bytes_[index + 1]} << 16 | std::uint32_t{bytes_[index + 2]} << 8 |
             bytes_[index + 3];
  if (length > bytes_.size() - index - prefix)
    ModuleBytes::Fail("the blob at index " + std::to_string(index) + " (" + std::to_string(length) +
                          " bytes) runs past #Blob",
                      at_ + index);
  return bytes_.subspan(index + prefix, length);
}

GuidHeap::GuidHeap(const ModuleBytes& in, const MetadataStream* stream) : bytes_(StreamBytes(in, stream)) {}

std::optional<std::span<const std::uint8_t, 16>> GuidHeap::At(std::uint32_t index, std::uint64_t from) const {
  if (index == 0) return std::nullopt;
  // Indexes start at 1, and 0 means none. A heap of 40 bytes holds two whole GUIDs, so index 2
  // gives bytes 16 to 31 and index 3 fails.
  if (index > bytes_.size() / 16)
    ModuleBytes::Fail("GUID index " + std::to_string(index) + " lies past #GUID (" + std::to_string(bytes_.size()) +
                          " bytes)",
                      from);
  return bytes_.subspan(std::size_t{index - 1} * 16).first<16>();
}

}  // namespace vistrelle::detail
