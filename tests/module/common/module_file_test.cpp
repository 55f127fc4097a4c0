// Module files read as bytes: kind detection, the resource section of an ELF
// or PE module, their identity facts, and damaged headers refused with the
// offset of the field at fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "tiny_pe.hpp"
#include "format/container/container.hpp"
#include "module/elf/elf_file.hpp"
#include "common/error.hpp"
#include "module/common/module_file.hpp"
#include "module/pe/pe_file.hpp"
#include "format/resource_section/resource_section.hpp"
#include "format/container/container_writer.hpp"
#include "authoring/pack/clip_resource_section.hpp"

namespace vistrelle {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The 64-bit parameter lets callers pass std::size_t offsets and sizes without a cast; everything
// above the low 32 bits is dropped here.
void Put16(Bytes& b, std::size_t at, std::uint64_t v) { test::tiny_pe::Put16(b, at, static_cast<std::uint32_t>(v)); }
void Put32(Bytes& b, std::size_t at, std::uint64_t v) { test::tiny_pe::Put32(b, at, static_cast<std::uint32_t>(v)); }
// Stores the low half first, as a little-endian field needs. For 1ull << 40 the word at `at`
// becomes 0 and the word at `at + 4` becomes 0x100.
void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
  Put32(b, at, v & 0xFFFFFFFF);
  Put32(b, at + 4, v >> 32);
}

// The top byte is cast to unsigned before its shift: as a promoted int, a value of 0x80 or more
// shifted by 24 would not fit. Nothing checks the range, so four bytes must exist at `at`.
std::uint32_t Load32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | static_cast<std::uint32_t>(b[at + 3])
                                                                                    << 24;
}
// The high word is widened before the shift, because shifting a 32-bit value by 32 is undefined.
std::uint64_t Load64(const Bytes& b, std::size_t at) { return Load32(b, at) | std::uint64_t{Load32(b, at + 4)} << 32; }

Bytes Text(std::string_view s) { return {s.begin(), s.end()}; }

// ELF64: header, the .clipres bytes, the section names, then the section
// table (null, .clipres, .shstrtab).
constexpr std::size_t kElfTable = 40;  // e_shoff
// Builds the file front to back and notes each part's offset as it is appended, so the section
// table can refer to them at the end. Header fields that are not set stay zero, which leaves the
// file without program headers. An empty clipres is allowed: the names then start at 64 and end at
// 84, and the table starts at 88.
Bytes TinyElf(const Bytes& clipres) {
  Bytes b(64);
  // After the magic come the 64-bit class, little-endian data and identification version 1; the
  // damage cases below overwrite the class at offset 4 and the byte order at offset 5.
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
  std::copy(std::begin(ident), std::end(ident), b.begin());
  Put16(b, 16, 3);   // ET_DYN
  Put16(b, 18, 62);  // x86-64
  Put32(b, 20, 1);
  Put16(b, 52, 64);
  // Section header size, then the section count, then the index of the section that holds the
  // names. The count and index must agree with the three headers written below.
  Put16(b, 58, 64);
  Put16(b, 60, 3);
  Put16(b, 62, 2);
  const std::size_t dataAt = b.size();
  b.insert(b.end(), clipres.begin(), clipres.end());
  const std::size_t namesAt = b.size();
  // The explicit length keeps the embedded NULs, where a plain conversion would stop at the first
  // and give an empty string. `.clipres` starts at 1 and `.shstrtab` at 10, the name offsets used
  // in the section headers.
  const std::string names("\0.clipres\0.shstrtab\0", 20);
  b.insert(b.end(), names.begin(), names.end());
  // Rounds up to a multiple of 8, the alignment of the 64-bit fields in the section table.
  b.resize((b.size() + 7) & ~std::size_t{7});
  const std::size_t table = b.size();
  Put64(b, kElfTable, table);
  // The added bytes are zero, so header 0 is already the null section and only headers 1 and 2
  // need filling.
  b.resize(table + 3 * 64);
  // Fills the name offset, type, file offset and size of a header, at +0, +4, +24 and +32. The
  // damage cases address the same positions.
  const auto section = [&](std::size_t i, std::uint32_t name, std::uint32_t type, std::size_t at, std::size_t size) {
    Put32(b, table + i * 64, name);
    Put32(b, table + i * 64 + 4, type);
    Put64(b, table + i * 64 + 24, at);
    Put64(b, table + i * 64 + 32, size);
  };
  section(1, 1, 1, dataAt, clipres.size());
  // Type 3 marks a string table, which the reader insists on for the names section; type 1 above
  // is plain program data.
  section(2, 10, 3, namesAt, names.size());
  return b;
}

// Takes the table's start from the file itself, so it must be called on an undamaged file.
std::size_t ElfSectionHeader(const Bytes& elf, std::size_t index) {
  return static_cast<std::size_t>(Load64(elf, kElfTable)) + index * 64;
}

// The package entry holds plain text and not a real container, so the tests that use it exercise
// the lookup of the section and not the unpacking of a clip.
const Bytes kClipres = [] { return ClipResourceSection("walk", Text("package bytes")); }();

// Returns a fresh layout on each call, so a test can alter its own copy without affecting the
// others.
test::TinyPeLayout PeLayout() {
  test::TinyPeLayout layout;
  layout.clipres = kClipres;
  layout.dllName = Text("\\walk.dll");
  layout.fileName = u"walk.dll";
  return layout;
}

// One way of damaging a good file, and the offset and words the refusal must give.
struct Damage {
  const char* name;
  std::function<void(Bytes&)> damage;
  // Counted from the start of the file. It is where the reader places the blame, which is not
  // always the byte that was changed.
  std::uint64_t offset;
  // Matched as a substring of the error's message.
  const char* part;
};

// Each case damages its own copy of the good file, so no damage carries over to the next. All
// checks are non-fatal and name their case, so one wrong refusal does not hide the rest. An
// exception of a type other than Error is not caught here and ends the test as a failure.
void ExpectDamageRefused(const Bytes& good, std::span<const Damage> cases,
                         const std::function<void(const Bytes&)>& read) {
  for (const Damage& c : cases) {
    Bytes bad = good;
    c.damage(bad);
    try {
      read(bad);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.layer(), Layer::ModuleFile) << c.name;
      // Wrapping the expected value in an optional makes an error without an offset fail, even in
      // a case that expects offset 0.
      EXPECT_EQ(e.offset(), std::optional<std::uint64_t>(c.offset)) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.part), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

TEST(FileKind, DetectedFromTheFirstBytes) {
  const Bytes stream = {0x00, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x0B};
  Bytes sizeless = CompressPackage(Text("x"));
  // Bytes 5 to 12 of an LZMA header hold the unpacked size, and all ones there means the size is
  // unknown. Such a package must still be recognised.
  std::fill(sizeless.begin() + 5, sizeless.begin() + 13, 0xFF);
  // The Unknown cases mark the limits of the detection. An LZMA properties byte is (pb * 5 + lp) *
  // 9 + lc, at most (4 * 5 + 4) * 9 + 8 = 224, so 225 is the first value out of range. The last
  // case has a valid properties byte and fails on its dictionary size alone.
  const struct {
    const char* name;
    Bytes bytes;
    FileKind kind;
  } cases[] = {
      {"ELF", TinyElf({}), FileKind::ElfModule},
      {"PE", test::BuildTinyPe(PeLayout()), FileKind::PeModule},
      {"package", CompressPackage(Text("some stream")), FileKind::Package},
      {"size-less package", sizeless, FileKind::Package},
      {"stream", stream, FileKind::Stream},
      {"empty", {}, FileKind::Unknown},
      {"ELF magic cut short", {0x7F, 'E', 'L'}, FileKind::Unknown},
      {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H'}, FileKind::Unknown},
      {"JSON", Text("{\"Name\": \"walk\"}"), FileKind::Unknown},
      {"LZMA properties out of range", {225, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, FileKind::Unknown},
      {"odd dictionary size", {0x5D, 0x01, 0x23, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}, FileKind::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectFileKind(c.bytes), c.kind) << c.name;
}

TEST(ModuleFile, FindsTheResourceSectionInEitherFormat) {
  for (const Bytes& file : {TinyElf(kClipres), test::BuildTinyPe(PeLayout())}) {
    const auto section = FindModuleResourceSection(file);
    // Compares the whole section, so a result that is cut short or carries trailing padding would
    // fail.
    EXPECT_EQ(Bytes(section.begin(), section.end()), kClipres);
    const ResourceSection table(section);
    ASSERT_NE(table.Find(kNameResourceName), nullptr);
    EXPECT_EQ(Bytes(table.Find(kNameResourceName)->data.begin(), table.Find(kNameResourceName)->data.end()),
              Text("walk"));
  }
}

TEST(ModuleFile, AModuleWithoutTheSectionIsRefused) {
  // The test program itself: a real ELF file with no clip in it.
  const Bytes self = test::ReadFileBytes("/proc/self/exe");
  ASSERT_EQ(DetectFileKind(self), FileKind::ElfModule);
  // Shows that the reader gets through this file, so the refusal below is about the missing
  // section and not about a file it cannot parse.
  EXPECT_FALSE(ReadElfFile(self).sections.empty());
  Bytes renamedElf = TinyElf(kClipres);
  Bytes renamedPe = test::BuildTinyPe(PeLayout());
  for (Bytes* file : {&renamedElf, &renamedPe}) {
    auto at = std::search(file->begin(), file->end(), std::begin(".clipres"), std::end(".clipres") - 1);
    ASSERT_NE(at, file->end());
    // Changing one character in place keeps every offset and size valid, which leaves the name as
    // the only reason to refuse.
    at[7] = 'Z';  // ".clipreZ": the lookup is exact
  }
  // The casts give the list a single element type, since `&self` is already a pointer to const.
  for (const Bytes* file : {&self, static_cast<const Bytes*>(&renamedElf), static_cast<const Bytes*>(&renamedPe)}) {
    try {
      FindModuleResourceSection(*file);
      ADD_FAILURE() << "found a section that is not there";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("no .clipres section"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(FindModuleResourceSection(CompressPackage(Text("x"))), Error);
}

TEST(ModuleFile, DefaultModuleCarriesItsClipAndIdentity) {
  const std::filesystem::path path = test::DefaultModulePath();
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "the default module is not built: " << path;
  const Bytes file = test::ReadFileBytes(path);
  ASSERT_EQ(DetectFileKind(file), FileKind::ElfModule);
  const ResourceSection section(FindModuleResourceSection(file));
  // A fatal check, because the lines below index both entries. Their order, package before name,
  // is part of what is tested.
  ASSERT_EQ(section.entries().size(), 2u);
  EXPECT_EQ(section.entries()[0].name, kPackageResourceName);
  EXPECT_EQ(section.entries()[1].name, kNameResourceName);
  EXPECT_EQ(Bytes(section.entries()[1].data.begin(), section.entries()[1].data.end()), Text(test::DefaultClipName()));
  if (std::filesystem::exists(test::DefaultPackagePath())) {
    EXPECT_EQ(Bytes(section.entries()[0].data.begin(), section.entries()[0].data.end()), test::DefaultPackage());
  }

  const ElfFile elf = ReadElfFile(file);
  EXPECT_EQ(elf.soname, test::DefaultClipName() + ".so");
  EXPECT_NE(std::find(elf.needed.begin(), elf.needed.end(), "libMorvane.so.1"), elf.needed.end());
  std::vector<std::string> exports;
  for (const ElfSymbol& s : elf.exports) {
    exports.push_back(s.name);
    EXPECT_EQ(s.version, "VISTRELLE_1.0.4.0") << s.name;
    EXPECT_TRUE(s.defaultVersion) << s.name;
  }
  // Sorted because the order of a symbol table is up to the linker; the comparison then proves
  // that these two functions are the only exports.
  std::sort(exports.begin(), exports.end());
  EXPECT_EQ(exports, (std::vector<std::string>{"GetImages", "GetName"}));
  const auto need = std::find_if(elf.versionNeeds.begin(), elf.versionNeeds.end(),
                                 [](const ElfVersionNeed& n) { return n.file == "libMorvane.so.1"; });
  ASSERT_NE(need, elf.versionNeeds.end());
  EXPECT_EQ(need->versions, std::vector<std::string>{"MORVANE_1.0.4.0"});
  // Imports from other libraries carry version names of their own, so only the names with this
  // prefix are compared.
  for (const ElfSymbol& s : elf.imports)
    if (s.name.starts_with("Morvane")) {
      EXPECT_EQ(s.version, "MORVANE_1.0.4.0") << s.name;
    }
}

TEST(PeFile, ReadsExportsVersionBlockAndHeaders) {
  test::TinyPeLayout layout = PeLayout();
  layout.certificate = Bytes(24, 0xAB);
  const Bytes file = test::BuildTinyPe(layout);
  const PeFile pe = ReadPeFile(file);
  EXPECT_EQ(pe.machine, 0x8664);
  // 0x2000 for a DLL, 0x20 for large addresses and 0x2 for an executable image.
  EXPECT_EQ(pe.characteristics, 0x2022);
  EXPECT_EQ(pe.imageBase, 0x180000000u);
  EXPECT_EQ(pe.dllCharacteristics, 0x8540);
  EXPECT_TRUE(pe.hasCertificateTable);
  EXPECT_EQ(pe.certificateSize, 24u);
  ASSERT_EQ(pe.sections.size(), 4u);
  EXPECT_EQ(pe.sections[1].name, ".clipres");  // eight characters, no terminator

  ASSERT_TRUE(pe.exports);
  EXPECT_EQ(pe.exports->dllName, Text("\\walk.dll"));
  EXPECT_EQ(pe.exports->ordinalBase, 1u);
  EXPECT_EQ(pe.exports->functions.size(), 2u);
  EXPECT_EQ(pe.exports->names, (std::vector<std::string>{"GetImages", "GetName"}));
  // These are indexes into the function table, without the ordinal base: GetImages is function 1
  // and GetName function 0, so with base 1 their ordinals are 2 and 1.
  EXPECT_EQ(pe.exports->nameOrdinals, (std::vector<std::uint16_t>{1, 0}));
  EXPECT_EQ(pe.exports->timeStamp, pe.timeStamp);

  ASSERT_TRUE(pe.version);
  const PeVersionInfo& v = *pe.version;
  EXPECT_EQ(v.resourceId, 1u);
  EXPECT_EQ(v.language, 0u);
  ASSERT_TRUE(v.fixed);
  EXPECT_EQ(v.fixed->signature, 0xFEEF04BDu);
  EXPECT_EQ(v.fixed->fileVersionMS, 0x00010000u);
  EXPECT_EQ(v.fixed->fileVersionLS, 0x00040000u);
  EXPECT_EQ(v.fixed->fileType, 2u);
  EXPECT_EQ(v.blocks, (std::vector<std::string>{"VarFileInfo", "StringFileInfo"}));
  EXPECT_EQ(v.translations, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{{0x0000, 0x04B0}}));
  ASSERT_EQ(v.stringTables.size(), 1u);
  // The table's key is the translation above written in hex: language 0000, then code page 04b0.
  EXPECT_EQ(v.stringTables[0].key, "000004b0");
  // Compared as an ordered list, and an empty value such as that of Comments must be kept as an
  // entry.
  const std::vector<std::pair<std::string, std::string>> strings = {{"CompanyName", "Vistrelle"},
                                                                    {"FileVersion", "1.0.4.0"},
                                                                    {"InternalName", "walk.dll"},
                                                                    {"OriginalFilename", "walk.dll"},
                                                                    {"ProductVersion", "1.0.4.0"},
                                                                    {"Assembly Version", "1.0.4.0"},
                                                                    {"Comments", ""}};
  EXPECT_EQ(v.stringTables[0].strings, strings);
}

// Export names are copied one by one: a name pointer table that points every
// entry at one long name would cost entries x 4 KiB, so the copies are bounded
// by the file's size.
TEST(PeFile, NamesSharedByManyExportsAreRefused) {
  test::TinyPeLayout layout = PeLayout();
  layout.names.clear();
  layout.names.emplace_back(std::string(4000, 'A'), 0);
  for (int i = 1; i < 2000; ++i) layout.names.emplace_back("n" + std::to_string(i), 0);
  Bytes file = test::BuildTinyPe(layout);
  // Proves that 2000 distinct names are accepted, so the later refusal comes from the sharing and
  // not from the count.
  ASSERT_EQ(ReadPeFile(file).exports->names.size(), 2000u);

  const PeFile pe = ReadPeFile(file);
  const PeSection* edata = pe.FindSection(".edata");
  ASSERT_NE(edata, nullptr);
  // The name pointer table follows the 40-byte export directory and the function addresses of 4
  // bytes each.
  const std::size_t names = edata->rawOffset + 40 + 4 * layout.functionCount;
  // Copies the first pointer over the other 1999, so that 2000 entries of 4000 characters ask for
  // 8,000,000 bytes of names while the file keeps its size.
  for (std::size_t i = 1; i < 2000; ++i)
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(names), 4,
                file.begin() + static_cast<std::ptrdiff_t>(names + 4 * i));
  try {
    (void)ReadPeFile(file);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.layer(), Layer::ModuleFile);
    EXPECT_NE(std::string(e.what()).find("what is read of the file adds up to more than"), std::string::npos)
        << e.what();
  }
}

TEST(PeFile, VersionStringsAreConvertedFromUtf16) {
  test::TinyPeLayout layout = PeLayout();
  layout.fileName = u"小狐狸跳舞.dll";
  // U+1F98A takes two UTF-16 units, 0xD83E and 0xDD8A, which must be joined into one four-byte
  // UTF-8 character and not converted one at a time.
  layout.extraStrings = {{u"LegalCopyright", u"\u00A9 \U0001F98A"}};  // a surrogate pair
  const PeFile pe = ReadPeFile(test::BuildTinyPe(layout));
  ASSERT_TRUE(pe.version);
  const auto& strings = pe.version->stringTables.at(0).strings;
  EXPECT_EQ(strings.at(0), (std::pair<std::string, std::string>{"LegalCopyright", "\u00A9 \U0001F98A"}));
  EXPECT_EQ(strings.at(2).second, "小狐狸跳舞.dll");
}

TEST(ElfFile, DamagedHeadersAreRefusedWithTheirOffset) {
  const Bytes good = TinyElf(kClipres);
  const std::size_t clipresHeader = ElfSectionHeader(good, 1);
  const std::size_t namesHeader = ElfSectionHeader(good, 2);
  // Several cases fix which field is blamed. A wrong section count is reported at the table
  // offset, a wrong section size at the section's offset field, and a bad name at the start of the
  // string table. In the wrapping case 2^64 - 9 plus 192 bytes of headers comes to 183, inside the
  // file, so a check that simply added the two would accept it.
  const Damage cases[] = {
      {"cut inside the header", [](Bytes& b) { b.resize(40); }, 0, "ELF header"},
      {"cut before the section table", [&](Bytes& b) { b.resize(clipresHeader); }, kElfTable, "section table"},
      {"32-bit class", [](Bytes& b) { b[4] = 1; }, 4, "64-bit"},
      {"big-endian", [](Bytes& b) { b[5] = 2; }, 5, "little-endian"},
      {"section table far outside", [](Bytes& b) { Put64(b, kElfTable, 1ull << 40); }, kElfTable, "section table"},
      {"section table offset wraps", [](Bytes& b) { Put64(b, kElfTable, ~0ull - 8); }, kElfTable, "section table"},
      {"too many sections", [](Bytes& b) { Put16(b, 60, 0x7FFF); }, kElfTable, "section table"},
      {"odd section header size", [](Bytes& b) { Put16(b, 58, 40); }, 58, "header size"},
      {"names index out of range", [](Bytes& b) { Put16(b, 62, 3); }, 62, "names index"},
      {"section data outside the file", [&](Bytes& b) { Put64(b, clipresHeader + 24, b.size()); }, clipresHeader + 24,
       "section 1"},
      {"section size outside the file", [&](Bytes& b) { Put64(b, clipresHeader + 32, ~0ull); }, clipresHeader + 24,
       "section 1"},
      {"section name outside its table", [&](Bytes& b) { Put32(b, clipresHeader, 500); },
       static_cast<std::uint64_t>(Load64(good, namesHeader + 24)), "section name"},
      {"names section not a string table", [&](Bytes& b) { Put32(b, namesHeader + 4, 1); }, namesHeader,
       "string table"},
  };
  ExpectDamageRefused(good, cases, [](const Bytes& bad) { FindModuleResourceSection(bad); });
}

TEST(PeFile, DamagedHeadersAreRefusedWithTheirOffset) {
  const Bytes good = test::BuildTinyPe(PeLayout());
  const std::uint32_t opt = test::kTinyPeOptional;
  const std::uint32_t sections = test::kTinyPeSections;
  // Section headers are 40 bytes long and hold the raw data offset at +20; .edata has index 2.
  const std::uint32_t edata = Load32(good, sections + 2 * 40 + 20);  // raw offset of .edata
  // Offsets from `edata` follow the export directory: the name count is at +24 and the name
  // table's address at +32, which is blamed when the count is too large. The name ordinals come
  // after 40 bytes of directory, two function addresses and two name pointers, hence 40 + 8 + 8.
  // Function 7 is out of range because the module has two.
  const Damage cases[] = {
      {"cut inside the DOS header", [](Bytes& b) { b.resize(0x3E); }, 0x3C, "e_lfanew"},
      {"PE header far outside", [](Bytes& b) { Put32(b, 0x3C, 0x7FFFFFF0); }, 0x7FFFFFF0, "PE signature"},
      {"bad PE signature", [](Bytes& b) { b[test::kTinyPeHeader + 2] = 'X'; }, test::kTinyPeHeader, "signature"},
      {"cut inside the optional header", [&](Bytes& b) { b.resize(opt + 100); }, opt, "optional header"},
      {"neither PE32 nor PE32+", [&](Bytes& b) { Put16(b, opt, 0x107); }, opt, "PE32 or PE32+"},
      {"optional header too short", [](Bytes& b) { Put16(b, test::kTinyPeHeader + 20, 100); }, test::kTinyPeHeader + 20,
       "too short"},
      {"too many data directories", [&](Bytes& b) { Put32(b, opt + 108, 40); }, opt + 108, "data directories"},
      {"section table outside the file", [](Bytes& b) { Put16(b, test::kTinyPeHeader + 6, 0xFFFF); }, sections,
       "section table"},
      {"cut inside the section data", [&](Bytes& b) { b.resize(edata); }, sections + 2 * 40 + 20, "section 2"},
      {"section data outside the file", [&](Bytes& b) { Put32(b, sections + 40 + 20, 0xFFFFFF00); }, sections + 40 + 20,
       "section 1"},
      {"export directory in no section", [&](Bytes& b) { Put32(b, opt + 112, 0x00F00000); }, opt + 112, "no section"},
      {"export names outside their section", [&](Bytes& b) { Put32(b, edata + 24, 0x10000); }, edata + 32,
       "export name table"},
      {"export names a function out of range", [&](Bytes& b) { Put16(b, edata + 40 + 8 + 8, 7); }, edata + 40 + 8 + 8,
       "function 7"},
      {"certificate table outside the file",
       [&](Bytes& b) {
         // The certificate directory is the fifth, 4 * 8 = 32 bytes after the export directory,
         // and its address is a file offset instead of an RVA. Starting at the file's size puts
         // all 64 bytes past the end.
         Put32(b, opt + 112 + 32, static_cast<std::uint32_t>(b.size()));
         Put32(b, opt + 116 + 32, 64);
       },
       opt + 112 + 32, "certificate table"},
  };
  // Looking up the section must also refuse damage in the export and certificate tables, although
  // the section itself is intact in those cases.
  ExpectDamageRefused(good, cases, [](const Bytes& bad) { FindModuleResourceSection(bad); });
}

TEST(PeFile, DamagedVersionBlockIsRefused) {
  const Bytes good = test::BuildTinyPe(PeLayout());
  const std::uint32_t rsrc = Load32(good, test::kTinyPeSections + 3 * 40 + 20);
  // Three directory levels of 16 + 8 bytes end at 0x48, where the 16-byte data entry stands; the
  // version block follows at 0x58.
  const std::uint32_t block = rsrc + 0x58;
  // A version block starts with its length at +0 and its value's length at +2, and its key begins
  // at +6. The fixed part must be 52 bytes. The resource size is changed at 0x4C but blamed on the
  // data entry that holds it, at 0x48.
  const Damage cases[] = {
      {"root longer than the resource", [&](Bytes& b) { Put16(b, block, 0xFFF0); }, block, "runs past"},
      {"wrong root key", [&](Bytes& b) { b[block + 6] = 'X'; }, block + 6, "key"},
      {"fixed part of odd size", [&](Bytes& b) { Put16(b, block + 2, 40); }, block + 2, "52"},
      {"resource size past the section", [&](Bytes& b) { Put32(b, rsrc + 0x4C, 0x100000); }, rsrc + 0x48,
       "version block"},
      {"lone surrogate in a key", [&](Bytes& b) { Put16(b, block + 6, 0xDC00); }, block + 6, "UTF-16"},
  };
  ExpectDamageRefused(good, cases, [](const Bytes& bad) { ReadPeFile(bad); });
}

}  // namespace
}  // namespace vistrelle
