/*
 * Builds a version block and wraps it in the smallest resource tree that can hold it.
 * WriteVersionBlock nests Node calls, each body appending its value and children to one shared
 * byte vector, and each node's lengths are filled in once its body has run. WriteVersionResources
 * then puts three directory levels and a data entry in front of the finished block. Padding is
 * counted from the vector's start, so the block must begin in an empty vector, as it does here.
 */
#include "module/version_block/pe_version_writer.hpp"

#include <string_view>

#include "common/bytes.hpp"
#include "common/error.hpp"
#include "module/version_block/pe_version.hpp"
#include "vistrelle/identity.hpp"
#include "common/utf8.hpp"

namespace vistrelle::detail {

namespace {

constexpr std::uint32_t kVersionResourceId = 1;
constexpr std::uint32_t kLanguageNeutral = 0;
// The high bit of a directory entry's target says that it leads to another directory; without it
// the target is a data entry.
constexpr std::uint32_t kSubdirectory = 0x80000000u;

// Well-formed UTF-8 (checked by the caller) as UTF-16LE code units.
std::u16string Utf16(std::string_view utf8) {
  std::u16string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<std::uint8_t>(utf8[i]);
    // The lead byte alone gives the sequence length, and the following bytes are read without a
    // bounds check. This relies on StringNode validating the text before converting it.
    const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? b & 0x1Fu : n == 3 ? b & 0x0Fu : b & 0x07u;
    for (std::size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3Fu);
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and whose lower ten bits 0x200
      // give DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void AppendWide(std::vector<std::uint8_t>& out, std::u16string_view text) {
  for (const char16_t c : text) AppendU16(out, c);
  AppendU16(out, 0);
}

void Pad4(std::vector<std::uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

void StoreU16(std::vector<std::uint8_t>& out, std::size_t at, std::size_t v) {
  if (v > 0xFFFF) throw Error(Layer::Clip, "the version block's texts are too long (" + std::to_string(v) + " bytes)");
  out[at] = static_cast<std::uint8_t>(v);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// One node: length, value length, type, key, then the value and the
// children, each on a 4-byte boundary. `writeBody` appends them.
template <class Body>
void Node(std::vector<std::uint8_t>& out, std::u16string_view key, std::uint16_t type, std::size_t valueLength,
          Body writeBody) {
  // Padding comes before start is taken, so it counts towards the parent's length but not towards
  // this node's or the previous sibling's.
  Pad4(out);
  const std::size_t start = out.size();
  // Both lengths are placeholders until the body has been written. They are patched by index,
  // which stays valid when the vector reallocates.
  AppendU16(out, 0);
  AppendU16(out, 0);
  AppendU16(out, type);
  AppendWide(out, key);
  writeBody();
  // For "Comments" with an empty text: 6 header bytes, 18 for the key and its terminator, and 2
  // for the value's terminator give 26. The next sibling then starts at 28.
  StoreU16(out, start, out.size() - start);
  StoreU16(out, start + 2, valueLength);
}

void StringNode(std::vector<std::uint8_t>& out, std::u16string_view key, std::string_view utf8) {
  if (!IsValidUtf8(utf8)) throw Error(Layer::Clip, "version block text is not UTF-8");
  const std::u16string value = Utf16(utf8);
  // The value length counts UTF-16 units plus the terminator, not bytes, so a character outside
  // the basic plane counts as two.
  Node(out, key, kVersionTextValue, value.size() + 1, [&] {
    Pad4(out);
    AppendWide(out, value);
  });
}

}  // namespace

std::vector<std::uint8_t> WriteVersionBlock(const VersionBlockText& text) {
  const std::string version(kVersionText);
  std::vector<std::uint8_t> out;
  Node(out, u"VS_VERSION_INFO", kVersionBinaryValue, kVersionFixedSize, [&] {
    Pad4(out);
    // The version as two 32-bit halves, for the file and the product; flags
    // mask 0x3F, flags 0, OS 32-bit Windows, type DLL, subtype 0, date 0.
    const std::uint32_t ms = std::uint32_t{kVersionParts[0]} << 16 | kVersionParts[1];
    const std::uint32_t ls = std::uint32_t{kVersionParts[2]} << 16 | kVersionParts[3];
    const std::uint32_t fixed[13] = {kVersionFixedSignature, 0x00010000,          ms, ls, ms, ls, 0x3F, 0,
                                     kVersionOsWindows32,    kVersionFileTypeDll, 0,  0,  0};
    for (const std::uint32_t v : fixed) AppendU32(out, v);
    // Written inside the root's body so that the root's length covers it; the same holds for
    // StringFileInfo below.
    Node(out, u"VarFileInfo", kVersionTextValue, 0, [&] {
      Node(out, u"Translation", kVersionBinaryValue, 4, [&] {
        Pad4(out);
        AppendU16(out, 0x0000);  // language neutral
        AppendU16(out, 0x04B0);  // UTF-16
      });
    });
    Node(out, u"StringFileInfo", kVersionTextValue, 0, [&] {
      // The key spells the translation above in hexadecimal: language 0000, then code page 04b0.
      // The two must change together.
      Node(out, u"000004b0", kVersionTextValue, 0, [&] {
        StringNode(out, u"Comments", "");
        StringNode(out, u"CompanyName", text.company);
        StringNode(out, u"FileDescription", "Vistrelle");
        StringNode(out, u"FileVersion", version);
        StringNode(out, u"InternalName", text.fileName);
        StringNode(out, u"LegalCopyright", text.copyright);
        StringNode(out, u"LegalTrademarks", "");
        StringNode(out, u"OriginalFilename", text.fileName);
        StringNode(out, u"ProductName", "Vistrelle");
        StringNode(out, u"ProductVersion", version);
        StringNode(out, u"Assembly Version", version);
      });
    });
  });
  return out;
}

std::vector<std::uint8_t> WriteVersionResources(const std::vector<std::uint8_t>& block, std::uint32_t sectionRva) {
  // Each level: a directory header (characteristics, time stamp, version:
  // all 0; no named entries, one id entry) and its one entry.
  std::vector<std::uint8_t> out;
  auto level = [&](std::uint32_t id, std::uint32_t target) {
    for (int i = 0; i < 3; ++i) AppendU32(out, 0);
    AppendU16(out, 0);
    AppendU16(out, 1);
    AppendU32(out, id);
    AppendU32(out, target);
  };
  // A 16-byte directory header plus one 8-byte entry. The levels therefore start at 0, 24 and 48,
  // and the data entry at 72.
  constexpr std::uint32_t kLevelSize = 24;
  level(kPeVersionResourceType, kSubdirectory | kLevelSize);
  level(kVersionResourceId, kSubdirectory | 2 * kLevelSize);
  level(kLanguageNeutral, 3 * kLevelSize);
  // The data entry takes 16 bytes, which puts the block at 88, a multiple of 4 that keeps its
  // inner alignment.
  constexpr std::uint32_t kDataAt = 3 * kLevelSize + 16;
  // The data entry holds an address in the loaded image, unlike the section-relative targets
  // above: a section at 0x5000 gives 0x5058. The tree must be rebuilt if the section moves.
  AppendU32(out, sectionRva + kDataAt);
  AppendU32(out, static_cast<std::uint32_t>(block.size()));
  AppendU32(out, 0);  // code page
  AppendU32(out, 0);
  AppendBytes(out, block);
  return out;
}

}  // namespace vistrelle::detail
