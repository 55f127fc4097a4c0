// Stamping a Windows template: its last two sections, the resource section
// (".clipres") and the resource tree (".rsrc"), are written anew after the
// sections that never change. The code finds the resource section at a fixed
// address, so ".clipres" keeps its place and only grows or shrinks; ".rsrc"
// follows it and carries the version block and the export directory's DLL
// name, which names the clip and so cannot stay in the template's ".edata".
#include <algorithm>
#include <string>

#include "module/stamp/module_stamp_detail.hpp"
#include "module/version_block/pe_version_writer.hpp"
#include "common/bytes.hpp"
#include "common/error.hpp"
#include "module/pe/pe_file.hpp"
#include "format/resource_section/resource_section.hpp"

namespace vistrelle::detail {

namespace {

constexpr std::uint32_t kScnInitializedData = 0x40;
// The DLL name a template's export directory carries until it is stamped.
constexpr std::string_view kTemplateDllName = "vistrelle-module-template.dll";

[[noreturn]] void Fail(const std::string& what, std::uint64_t offset) {
  throw Error(Layer::ModuleFile, "not a usable Windows module template: " + what, offset);
}

std::uint32_t AlignUp(std::uint64_t v, std::uint32_t alignment) {
  const std::uint64_t r = (v + alignment - 1) / alignment * alignment;
  if (r > 0xFFFFFFFFu) throw Error(Layer::Resource, "the module would be larger than 4 GiB");
  return static_cast<std::uint32_t>(r);
}

struct PeTemplate {
  PeFile pe;
  std::uint32_t peAt = 0;        // e_lfanew
  std::uint64_t optionalAt = 0;  // the optional header
  std::uint64_t sectionTableAt = 0;
  std::uint32_t sectionAlignment = 0;
  std::uint32_t fileAlignment = 0;
  std::uint32_t directoryCount = 0;
  std::uint64_t exportNameFieldAt = 0;  // file offset of the export directory's Name field
};

PeTemplate ReadTemplate(std::span<const std::uint8_t> f) {
  PeTemplate t;
  t.pe = ReadPeFile(f);  // checks every field read below lies in the file
  const PeFile& pe = t.pe;
  if (pe.machine != kPeMachineAmd64) Fail("not an x86-64 image", 0);
  if ((pe.characteristics & kPeFileDll) == 0) Fail("not a DLL", 0);
  t.peAt = LoadU32(f.data() + 0x3C);
  t.optionalAt = t.peAt + 24ull;
  t.sectionTableAt = t.optionalAt + LoadU16(f.data() + t.peAt + 20);
  t.sectionAlignment = LoadU32(f.data() + t.optionalAt + 32);
  t.fileAlignment = LoadU32(f.data() + t.optionalAt + 36);
  t.directoryCount = LoadU32(f.data() + t.optionalAt + 108);
  auto powerOfTwo = [](std::uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  // The format's range for the file alignment: the stamped sections' padding
  // stays under 64 KiB.
  if (!powerOfTwo(t.fileAlignment) || !powerOfTwo(t.sectionAlignment) || t.fileAlignment > t.sectionAlignment ||
      t.fileAlignment < 512 || t.fileAlignment > 65536)
    Fail("bad section or file alignment", t.optionalAt + 32);
  if (t.directoryCount <= kPeCertificateDirectory) Fail("too few data directories", t.optionalAt + 108);
  if (t.directoryCount > kPeRuntimeHeaderDirectory &&
      (LoadU32(f.data() + t.optionalAt + 112 + kPeRuntimeHeaderDirectory * 8) != 0 ||
       LoadU32(f.data() + t.optionalAt + 112 + kPeRuntimeHeaderDirectory * 8 + 4) != 0))
    Fail("the image has a runtime header: an assembly, not native module code", t.optionalAt + 112 + 14 * 8);
  if (pe.hasCertificateTable || LoadU32(f.data() + t.optionalAt + 112 + kPeCertificateDirectory * 8) != 0)
    Fail("the template is signed; templates are stamped unsigned and the module signed after", t.optionalAt + 144);

  const std::size_t n = pe.sections.size();
  if (n < 3 || pe.sections[n - 2].name != kResourceSectionName || pe.sections[n - 1].name != ".rsrc")
    Fail("its last two sections are not " + std::string(kResourceSectionName) + " and .rsrc", t.sectionTableAt);
  const PeSection& res = pe.sections[n - 2];
  const PeSection& rsrc = pe.sections[n - 1];
  // Readers find the sections by name: no other may carry either, and no
  // COFF string table (which stripped images lack) may rename one.
  if (LoadU32(f.data() + t.peAt + 12) != 0) Fail("the image keeps a COFF symbol table: not stripped", t.peAt + 12);
  for (std::size_t i = 0; i + 2 < n; ++i)
    if (pe.sections[i].name == kResourceSectionName || pe.sections[i].name == ".rsrc")
      Fail("section " + std::to_string(i) + " is also named " + pe.sections[i].name,
           t.sectionTableAt + i * kPeSectionHeaderSize);
  // Sections in address and file order, the last two after all the others.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const PeSection& a = pe.sections[i];
    const PeSection& b = pe.sections[i + 1];
    if (std::uint64_t{a.virtualAddress} + std::max(a.virtualSize, a.rawSize) > b.virtualAddress)
      Fail("section " + a.name + " overlaps the next in memory", t.sectionTableAt + i * kPeSectionHeaderSize);
    if (a.rawSize != 0 && b.rawSize != 0 && std::uint64_t{a.rawOffset} + a.rawSize > b.rawOffset)
      Fail("section " + a.name + " overlaps the next in the file", t.sectionTableAt + i * kPeSectionHeaderSize);
  }
  if (res.rawOffset % t.fileAlignment != 0 || res.rawOffset == 0 || res.rawOffset > rsrc.rawOffset ||
      rsrc.rawOffset > f.size())
    Fail("the resource section has no raw data of its own", t.sectionTableAt + (n - 2) * kPeSectionHeaderSize);
  // The headers and every other section's data lie before it: stamping keeps
  // those bytes and replaces the rest.
  if (LoadU32(f.data() + t.optionalAt + 60) > res.rawOffset) Fail("the headers run into the resource section", 0);
  for (std::size_t i = 0; i + 2 < n; ++i) {
    const PeSection& s = pe.sections[i];
    if (s.rawSize != 0 && std::uint64_t{s.rawOffset} + s.rawSize > res.rawOffset)
      Fail("section " + s.name + " lies after the resource section in the file",
           t.sectionTableAt + i * kPeSectionHeaderSize);
  }
  if (std::uint64_t{rsrc.rawOffset} + rsrc.rawSize != f.size())
    Fail("bytes follow the last section", std::uint64_t{rsrc.rawOffset} + rsrc.rawSize);
  if (t.sectionTableAt + n * kPeSectionHeaderSize > LoadU32(f.data() + t.optionalAt + 60))
    Fail("the section table runs past the headers", t.sectionTableAt);
  // Only the resource tree may live in the two stamped sections.
  for (std::uint32_t d = 0; d < t.directoryCount && d < 16; ++d) {
    if (d == kPeResourceDirectory || d == kPeCertificateDirectory) continue;
    const std::uint64_t at = t.optionalAt + 112 + d * 8ull;
    const std::uint32_t rva = LoadU32(f.data() + at);
    const std::uint32_t size = LoadU32(f.data() + at + 4);
    if (size != 0 && std::uint64_t{rva} + size > res.virtualAddress)
      Fail("data directory " + std::to_string(d) + " lies in the stamped sections", at);
  }

  if (!pe.exports) Fail("no export directory", 0);
  const std::string dllName(pe.exports->dllName.begin(), pe.exports->dllName.end());
  if (dllName != kTemplateDllName) {
    if (dllName.empty() || dllName[0] != '\\')
      Fail("the export directory names \"" + dllName + "\", not the template", 0);
    Fail("a clip module, not a template", 0);
  }
  const std::uint32_t exportRva = LoadU32(f.data() + t.optionalAt + 112 + kPeExportDirectory * 8);
  for (const PeSection& s : pe.sections)
    if (exportRva >= s.virtualAddress && exportRva - s.virtualAddress + 40 <= s.rawSize)
      t.exportNameFieldAt = s.rawOffset + (exportRva - s.virtualAddress) + 12;
  if (t.exportNameFieldAt == 0 || t.exportNameFieldAt + 4 > res.rawOffset)
    Fail("the export directory lies in no section's data before the stamped ones", t.optionalAt + 112);
  return t;
}

// The image checksum: 16-bit one's-complement-style sum of the file with the
// checksum field counted as 0, plus the file's length.
std::uint32_t ImageChecksum(std::span<const std::uint8_t> f, std::uint64_t checksumAt) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < f.size(); i += 2) {
    if (i == checksumAt || i == checksumAt + 2) continue;
    const std::uint32_t high = i + 1 < f.size() ? f[i + 1] : 0u;
    const std::uint32_t word = f[i] | high << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + f.size());
}

}  // namespace

void CheckPeTemplate(std::span<const std::uint8_t> templ) { ReadTemplate(templ); }

std::vector<std::uint8_t> StampPeModule(std::span<const std::uint8_t> templ, const ModuleIdentityStamp& identity,
                                        const std::string& exportDllName, std::span<const std::uint8_t> section) {
  const PeTemplate t = ReadTemplate(templ);
  const std::size_t n = t.pe.sections.size();
  const PeSection& oldRes = t.pe.sections[n - 2];
  const PeSection& oldRsrc = t.pe.sections[n - 1];

  // .rsrc: the resource tree with the version block, then the DLL name.
  const std::uint32_t resSize = static_cast<std::uint32_t>(section.size());
  const std::uint32_t rsrcRva =
      AlignUp(std::uint64_t{oldRes.virtualAddress} + std::max<std::uint32_t>(resSize, 1), t.sectionAlignment);
  const std::vector<std::uint8_t> block =
      WriteVersionBlock({identity.name + ".dll", identity.company, identity.copyright});
  std::vector<std::uint8_t> rsrc = WriteVersionResources(block, rsrcRva);
  const auto directorySize = static_cast<std::uint32_t>(rsrc.size());
  while (rsrc.size() % 4 != 0) rsrc.push_back(0);
  const auto dllNameRva = static_cast<std::uint32_t>(rsrcRva + rsrc.size());
  AppendText(rsrc, exportDllName);
  rsrc.push_back(0);

  const std::uint32_t resRaw = AlignUp(section.size(), t.fileAlignment);
  const std::uint32_t rsrcRaw = AlignUp(rsrc.size(), t.fileAlignment);
  const std::uint32_t rsrcOffset = oldRes.rawOffset + resRaw;
  std::vector<std::uint8_t> out;
  out.reserve(std::uint64_t{rsrcOffset} + rsrcRaw);
  out.assign(templ.begin(), templ.begin() + oldRes.rawOffset);
  out.insert(out.end(), section.begin(), section.end());
  out.resize(rsrcOffset, 0);
  out.insert(out.end(), rsrc.begin(), rsrc.end());
  out.resize(std::uint64_t{rsrcOffset} + rsrcRaw, 0);

  const std::uint64_t resHeader = t.sectionTableAt + (n - 2) * kPeSectionHeaderSize;
  const std::uint64_t rsrcHeader = resHeader + kPeSectionHeaderSize;
  StoreU32(out.data() + resHeader + 8, resSize);
  StoreU32(out.data() + resHeader + 16, resRaw);
  StoreU32(out.data() + rsrcHeader + 8, static_cast<std::uint32_t>(rsrc.size()));
  StoreU32(out.data() + rsrcHeader + 12, rsrcRva);
  StoreU32(out.data() + rsrcHeader + 16, rsrcRaw);
  StoreU32(out.data() + rsrcHeader + 20, rsrcOffset);

  const std::uint64_t opt = t.optionalAt;
  // Initialised data: the template's figure with the two sections' raw sizes
  // exchanged for the new ones.
  std::uint64_t initialized = LoadU32(templ.data() + opt + 8);
  for (const auto& [old, now] : {std::pair{&oldRes, resRaw}, std::pair{&oldRsrc, rsrcRaw}})
    if ((old->characteristics & kScnInitializedData) != 0) initialized = initialized - old->rawSize + now;
  StoreU32(out.data() + opt + 8, static_cast<std::uint32_t>(initialized));
  StoreU32(out.data() + opt + 56, AlignUp(std::uint64_t{rsrcRva} + rsrc.size(), t.sectionAlignment));
  StoreU32(out.data() + opt + 112 + kPeResourceDirectory * 8, rsrcRva);
  StoreU32(out.data() + opt + 112 + kPeResourceDirectory * 8 + 4, directorySize);
  StoreU32(out.data() + t.exportNameFieldAt, dllNameRva);
  StoreU32(out.data() + opt + 64, ImageChecksum(out, opt + 64));
  return out;
}

}  // namespace vistrelle::detail
