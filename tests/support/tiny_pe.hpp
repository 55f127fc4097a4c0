/*
 * Turns a layout into the bytes of a PE32+ file, with every integer written little-endian.
 * BuildTinyPe first settles the section addresses one after another, because the export and
 * resource data embed their own final addresses. Headers then supplies the zeroed header block,
 * and each AddSection call fills one header slot in it and appends that section's padded data at
 * the end of the buffer. The Put functions overwrite bytes that must already exist, while the Add
 * functions grow the buffer, so offsets taken from its size depend on the order of the calls.
 */
#pragma once
// A small PE32+ DLL assembled in memory, laid out as the Windows clip modules
// are: .text, .clipres, .edata (export directory) and .rsrc (the version
// block), optionally followed by a certificate table. Fields tests damage are
// at the offsets the constants below name.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vistrelle::test {

// The fields are written as given, without being checked against each other, so a test can
// describe a DLL whose parts disagree.
struct TinyPeLayout {
  std::vector<std::uint8_t> clipres;
  std::vector<std::uint8_t> dllName;  // raw bytes, without the terminator
  // Each number is a zero-based index into the function table, not an ordinal: with base 1,
  // GetImages at index 1 has ordinal 2. The order is kept as given; loaders search export names by
  // bisection, so keep them sorted unless disorder is the point.
  std::vector<std::pair<std::string, std::uint16_t>> names = {{"GetImages", 1}, {"GetName", 0}};
  std::uint32_t ordinalBase = 1;
  // Sizes the address table independently of how many names there are.
  std::uint32_t functionCount = 2;
  std::u16string fileName = u"clip.dll";
  std::vector<std::pair<std::u16string, std::u16string>> extraStrings = {{u"CompanyName", u"Vistrelle"}};
  std::vector<std::uint8_t> certificate;  // empty: none
  // Goes into both the file header and the export directory.
  std::uint32_t timeStamp = 0x5A5A0001;
};

inline constexpr std::uint32_t kTinyPeHeader = 0x40;                     // "PE\0\0"
// The signature takes 4 bytes and the file header 20.
inline constexpr std::uint32_t kTinyPeOptional = kTinyPeHeader + 24;     // optional header
// 112 bytes of fixed fields plus 16 directories of 8 bytes make the 240.
inline constexpr std::uint32_t kTinyPeSections = kTinyPeOptional + 240;  // section table
inline constexpr std::uint32_t kTinyPeFileAlign = 0x200;
inline constexpr std::uint32_t kTinyPeSectionAlign = 0x1000;

namespace tiny_pe {

using Bytes = std::vector<std::uint8_t>;

// Needs at + 1 inside the buffer. Bits above the low 16 are dropped: 0x8664 is stored as 64 86.
inline void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
inline void Add16(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 2);
  Put16(b, b.size() - 2, v);
}
inline void Add32(Bytes& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  Put32(b, b.size() - 4, v);
}
// Rounds the size up with zeros: 30 becomes 32, and 32 stays.
inline void Pad4(Bytes& b) { b.resize((b.size() + 3) & ~std::size_t{3}); }
inline void AddUtf16(Bytes& b, const std::u16string& s) {
  for (const char16_t c : s) Add16(b, c);
  Add16(b, 0);
}

// One VS_VERSIONINFO node; wLength leaves out the last child's padding.
inline Bytes VsNode(const std::u16string& key, const Bytes& value, std::uint16_t valueLength, std::uint16_t type,
                    const std::vector<Bytes>& children) {
  // Six bytes are held for the three header words, which are filled in last, once the length is
  // known.
  Bytes b(6);
  AddUtf16(b, key);
  Pad4(b);
  b.insert(b.end(), value.begin(), value.end());
  for (const Bytes& child : children) {
    // Padding comes before each child, not after it, so the length leaves out what follows the
    // last one. Offsets count from this node's start, which works because a parent places each
    // child on a multiple of 4.
    Pad4(b);
    b.insert(b.end(), child.begin(), child.end());
  }
  Put16(b, 0, static_cast<std::uint32_t>(b.size()));
  // The caller gives this because its unit varies: characters for text, bytes for binary values
  // such as the 52 of the fixed block.
  Put16(b, 2, valueLength);
  Put16(b, 4, type);
  return b;
}

inline Bytes VsString(const std::u16string& key, const std::u16string& value) {
  // The length counts the terminator, so an empty value still has length 1 and two bytes.
  Bytes v;
  AddUtf16(v, value);
  return VsNode(key, v, static_cast<std::uint16_t>(value.size() + 1), 1, {});
}

inline Bytes VersionBlock(const TinyPeLayout& layout) {
  Bytes fixed;
  for (const std::uint32_t v : {0xFEEF04BDu, 0x00010000u, 0x00010000u, 0x00040000u, 0x00010000u, 0x00040000u, 0x3Fu, 0u,
                                0x4u, 0x2u, 0u, 0u, 0u})
    Add32(fixed, v);
  Bytes translation;
  // Language 0 and code page 0x04B0 must spell the same pair as the string table's key, 000004b0.
  Add16(translation, 0x0000);
  Add16(translation, 0x04B0);
  std::vector<Bytes> strings;
  for (const auto& [k, v] : layout.extraStrings) strings.push_back(VsString(k, v));
  strings.push_back(VsString(u"FileVersion", u"1.0.4.0"));
  strings.push_back(VsString(u"InternalName", layout.fileName));
  strings.push_back(VsString(u"OriginalFilename", layout.fileName));
  strings.push_back(VsString(u"ProductVersion", u"1.0.4.0"));
  strings.push_back(VsString(u"Assembly Version", u"1.0.4.0"));
  strings.push_back(VsString(u"Comments", u""));
  const Bytes var = VsNode(u"VarFileInfo", {}, 0, 1, {VsNode(u"Translation", translation, 4, 0, {})});
  const Bytes sfi = VsNode(u"StringFileInfo", {}, 0, 1, {VsNode(u"000004b0", {}, 0, 1, strings)});
  return VsNode(u"VS_VERSION_INFO", fixed, 52, 0, {var, sfi});
}

inline Bytes ExportData(const TinyPeLayout& layout, std::uint32_t rva, std::uint32_t textRva) {
  const auto n = static_cast<std::uint32_t>(layout.names.size());
  // The tables follow the 40-byte directory back to back. Two functions and two names put the
  // names at 48, the ordinals at 56 and the text at 60.
  const std::uint32_t functions = 40;
  const std::uint32_t names = functions + 4 * layout.functionCount;
  const std::uint32_t ordinals = names + 4 * n;
  std::uint32_t strings = ordinals + 2 * n;
  Bytes b(strings);
  Put32(b, 4, layout.timeStamp);
  Put32(b, 12, rva + strings);
  Put32(b, 16, layout.ordinalBase);
  Put32(b, 20, layout.functionCount);
  Put32(b, 24, n);
  Put32(b, 28, rva + functions);
  Put32(b, 32, rva + names);
  Put32(b, 36, rva + ordinals);
  // Function i gets the address of byte i of .text, so the addresses all differ.
  for (std::uint32_t i = 0; i < layout.functionCount; ++i) Put32(b, functions + 4 * i, textRva + i);
  b.insert(b.end(), layout.dllName.begin(), layout.dllName.end());
  b.push_back(0);
  for (std::uint32_t i = 0; i < n; ++i) {
    // The address is taken before the name is appended, while the buffer's size is still where the
    // name will start.
    Put32(b, names + 4 * i, rva + static_cast<std::uint32_t>(b.size()));
    Put16(b, ordinals + 2 * i, layout.names[i].second);
    b.insert(b.end(), layout.names[i].first.begin(), layout.names[i].first.end());
    b.push_back(0);
  }
  return b;
}

// Type 16 -> id 1 -> language 0 -> the data entry, then the block.
inline Bytes ResourceData(const Bytes& block, std::uint32_t rva) {
  // Three directories of 0x18 bytes, each a 16-byte header with one entry, end at 0x48; the
  // 16-byte data entry ends at 0x58.
  Bytes b(0x58);
  // The high bit marks an offset to a further directory. The last level lacks it and leads to the
  // data entry.
  const std::uint32_t levels[3][2] = {{16, 0x18 | 0x80000000u}, {1, 0x30 | 0x80000000u}, {0, 0x48}};
  for (std::uint32_t i = 0; i < 3; ++i) {
    Put16(b, i * 0x18 + 14, 1);
    Put32(b, i * 0x18 + 16, levels[i][0]);
    Put32(b, i * 0x18 + 20, levels[i][1]);
  }
  // Unlike the offsets above, which count from the section's start, this is an RVA.
  Put32(b, 0x48, rva + 0x58);
  Put32(b, 0x4C, static_cast<std::uint32_t>(block.size()));
  b.insert(b.end(), block.begin(), block.end());
  return b;
}

// The DOS and PE headers of a PE32+ x86-64 DLL with `sections` sections and
// 16 data directories, all empty; the section data starts after them.
inline Bytes Headers(std::uint16_t sections, std::uint32_t timeStamp) {
  // Section headers start at 328, so four of 40 bytes end at 488 and fit within these 512.
  Bytes b(kTinyPeFileAlign);
  b[0] = 'M';
  b[1] = 'Z';
  Put32(b, 0x3C, kTinyPeHeader);
  b[kTinyPeHeader] = 'P';
  b[kTinyPeHeader + 1] = 'E';
  Put16(b, kTinyPeHeader + 4, 0x8664);
  Put16(b, kTinyPeHeader + 6, sections);
  Put32(b, kTinyPeHeader + 8, timeStamp);
  Put16(b, kTinyPeHeader + 20, 240);
  Put16(b, kTinyPeHeader + 22, 0x2022);  // DLL, large-address aware, executable
  const std::uint32_t o = kTinyPeOptional;
  Put16(b, o, 0x20B);
  Put32(b, o + 32, kTinyPeSectionAlign);
  Put32(b, o + 36, kTinyPeFileAlign);
  Put16(b, o + 68, 3);
  Put16(b, o + 70, 0x8540);
  Put32(b, o + 108, 16);
  return b;
}

// Section `index`'s header, and its data at the end of the file.
inline void AddSection(Bytes& b, std::uint32_t index, const char* name, std::uint32_t rva, const Bytes& data,
                       std::uint32_t characteristics) {
  const std::size_t at = kTinyPeSections + 40 * index;
  // The field holds 8 bytes and needs no terminator; .clipres fills it exactly.
  for (std::size_t i = 0; name[i] != 0; ++i) b[at + i] = static_cast<std::uint8_t>(name[i]);
  // Rounds up to the file alignment: 16 bytes take 0x200, and empty data takes none.
  const auto raw =
      static_cast<std::uint32_t>((data.size() + kTinyPeFileAlign - 1) & ~std::size_t{kTinyPeFileAlign - 1});
  Put32(b, at + 8, static_cast<std::uint32_t>(data.size()));
  Put32(b, at + 12, rva);
  Put32(b, at + 16, raw);
  // Must be read before the data is appended. It stays aligned because the headers and every
  // earlier section end on a 0x200 boundary.
  Put32(b, at + 20, static_cast<std::uint32_t>(b.size()));
  Put32(b, at + 36, characteristics);
  b.insert(b.end(), data.begin(), data.end());
  b.resize(b.size() + raw - data.size());
}

}  // namespace tiny_pe

inline std::vector<std::uint8_t> BuildTinyPe(const TinyPeLayout& layout) {
  using namespace tiny_pe;
  const std::uint32_t text = kTinyPeSectionAlign;
  const std::uint32_t clipres = 2 * kTinyPeSectionAlign;
  // Adding a whole page, not a page less one, gives even an empty section an address range of its
  // own: 0 bytes span 0x1000, and 0x1000 bytes span 0x2000.
  const auto clipresSpan =
      static_cast<std::uint32_t>((layout.clipres.size() + kTinyPeSectionAlign) & ~(kTinyPeSectionAlign - 1));
  const std::uint32_t edata = clipres + clipresSpan;
  const Bytes exports = ExportData(layout, edata, text);
  const auto edataSpan =
      static_cast<std::uint32_t>((exports.size() + kTinyPeSectionAlign) & ~(kTinyPeSectionAlign - 1));
  const std::uint32_t rsrc = edata + edataSpan;
  const Bytes resources = ResourceData(VersionBlock(layout), rsrc);
  const std::pair<const char*, std::pair<std::uint32_t, Bytes>> sections[] = {
      {".text", {text, Bytes(16, 0xC3)}},
      {".clipres", {clipres, layout.clipres}},
      {".edata", {edata, exports}},
      {".rsrc", {rsrc, resources}},
  };

  Bytes b = Headers(4, layout.timeStamp);
  const std::uint32_t o = kTinyPeOptional;
  Put32(b, o + 16, text);
  Put32(b, o + 24, 0x80000000u);  // ImageBase 0x180000000, low half
  Put32(b, o + 28, 0x1);
  Put32(b, o + 112, edata);
  Put32(b, o + 116, static_cast<std::uint32_t>(exports.size()));
  Put32(b, o + 112 + 2 * 8, rsrc);
  Put32(b, o + 116 + 2 * 8, static_cast<std::uint32_t>(resources.size()));

  // The array's order sets the header slot and the file position alike, and its addresses must
  // rise in that order.
  std::uint32_t index = 0;
  for (const auto& [name, placed] : sections) AddSection(b, index++, name, placed.first, placed.second, 0x40000040);
  if (!layout.certificate.empty()) {
    // The certificate directory holds a file offset, not an RVA, since the table lies outside the
    // sections. It has to come after the last AddSection call.
    Put32(b, o + 112 + 4 * 8, static_cast<std::uint32_t>(b.size()));
    Put32(b, o + 116 + 4 * 8, static_cast<std::uint32_t>(layout.certificate.size()));
    b.insert(b.end(), layout.certificate.begin(), layout.certificate.end());
  }
  return b;
}

}  // namespace vistrelle::test
