// Clip modules in their original form, compiled here with Mono's C# compiler:
// the assembly's identity and resource rows read from the bytes, both
// resources found by exact name in any company, and damaged metadata refused
// with the file offset of the field at fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "assembly_fixture.hpp"
#include "test_support.hpp"
#include "module/assembly/assembly_file.hpp"
#include "common/error.hpp"
#include "module/common/module_file.hpp"
#include "module/common/module_resources.hpp"
#include "format/resource_section/resource_section.hpp"

namespace vistrelle {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Text(std::string_view s) { return {s.begin(), s.end()}; }

const Bytes kName = Text("walk");
// These 35 bytes are also a search key: Locate finds the package entry by their first occurrence
// in the file and derives the start of the name entry from their length. The text must therefore
// not turn up earlier in the built assembly.
const Bytes kPackage = Text("package bytes, opaque to the module");
const Bytes kNotes = Text("an unrelated resource");
constexpr PublicKeyToken kStandardToken = {0xB7, 0x7A, 0x5C, 0x56, 0x19, 0x34, 0xE0, 0x89};

// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body, ahead
// of any fixture build; inside a helper it would leave only the helper.
#define REQUIRE_CSHARP_COMPILER() \
  if (!test::CSharpCompiler())    \
  GTEST_SKIP() << "mcs (Debian package mono-mcs) is not installed: no fixtures in the original form"

test::FixtureResource Package() { return {std::string(kPackageResourceName), kPackage}; }
// A linked resource is listed in the assembly's rows while its bytes stay in a separate file.
test::FixtureResource Name(bool linked = false) { return {std::string(kNameResourceName), kName, linked}; }

struct GoodCase {
  const char* tag;
  test::AssemblyFixture fixture;
  bool pe32Plus;
  std::uint16_t machine;
};

// The cases vary the order of the two resources, add an unrelated one ahead of them, and switch
// between PE32+ and PE32, so a reader that relied on row position instead of name would fail. The
// last case carries the standard public key, which changes the expected tokens.
std::vector<GoodCase> GoodCases() {
  return {
      {"x64-package-first", {"walk", true, {Package(), Name()}}, true, 0x8664},
      {"anycpu-name-first", {"walk", false, {Name(), Package()}}, false, 0x014C},
      {"extra-resource", {"walk", true, {{"Walk.Notes.txt", kNotes}, Name(), Package()}}, true, 0x8664},
      {"standard-key", {"walk", false, {Package(), Name()}, true, true}, false, 0x014C},
  };
}

TEST(AssemblyFile, ReadsIdentityAndFindsBothResourcesByName) {
  REQUIRE_CSHARP_COMPILER();
  for (const GoodCase& c : GoodCases()) {
    SCOPED_TRACE(c.tag);
    const auto path = test::BuildAssemblyFixture(c.fixture, c.tag);
    // A failed ASSERT leaves the whole test, so later cases do not run; the trace above tells
    // which case stopped it.
    ASSERT_TRUE(path);
    const Bytes file = test::ReadFileBytes(*path);
    EXPECT_EQ(DetectFileKind(file), FileKind::AssemblyModule);

    const AssemblyFile a = ReadAssemblyFile(file);
    EXPECT_EQ(a.pe.isPe32Plus(), c.pe32Plus);
    EXPECT_EQ(a.pe.machine, c.machine);
    EXPECT_EQ(a.metadataVersion, "v4.0.30319");
    // True for a stream named #~; the damage test renames it to #- and expects false.
    EXPECT_TRUE(a.compressedTables);
    EXPECT_EQ(a.moduleName, "walk.dll");
    ASSERT_TRUE(a.assembly);
    EXPECT_EQ(a.assembly->name, "walk");
    EXPECT_EQ(a.assembly->version.Text(), "1.0.4.0");
    EXPECT_EQ(a.assembly->culture, "");
    EXPECT_EQ(a.assembly->hashAlgorithm, 0x8004u);
    if (c.fixture.standardKey) {
      EXPECT_EQ(a.assembly->publicKey.size(), 16u);
      EXPECT_EQ(a.assembly->publicKeyToken, kStandardToken);
    } else {
      // Without a key there is nothing to hash, so the token is expected to be absent, not filled
      // with zeros.
      EXPECT_TRUE(a.assembly->publicKey.empty());
      EXPECT_FALSE(a.assembly->publicKeyToken);
    }
    ASSERT_EQ(a.references.size(), 2u);
    // Told apart by name, so the order of the two reference rows does not matter.
    for (const AssemblyReference& r : a.references) {
      if (r.name == "mscorlib") {
        EXPECT_EQ(r.version.Text(), "4.0.0.0");
        EXPECT_EQ(r.publicKeyToken, kStandardToken);
      } else {
        EXPECT_EQ(r.name, "Morvane");
        EXPECT_EQ(r.version.Text(), "1.0.4.0");
        // A strong-named module can only reference a strong-named converter.
        EXPECT_EQ(r.publicKeyToken, c.fixture.standardKey ? std::optional(kStandardToken) : std::nullopt);
      }
    }
    // The assembly's own attributes, texts and booleans decoded, named arguments too.
    const auto attribute = [&](std::string_view type) -> const AssemblyAttribute* {
      for (const AssemblyAttribute& at : a.attributes)
        if (at.type == type) return &at;
      ADD_FAILURE() << "no " << type;
      return nullptr;
    };
    if (const AssemblyAttribute* title = attribute("System.Reflection.AssemblyTitleAttribute"))
      EXPECT_EQ(title->arguments, std::vector<std::string>{"Vistrelle"});
    if (const AssemblyAttribute* visible = attribute("System.Runtime.InteropServices.ComVisibleAttribute"))
      EXPECT_EQ(visible->arguments, std::vector<std::string>{"false"});
    if (const AssemblyAttribute* framework = attribute("System.Runtime.Versioning.TargetFrameworkAttribute")) {
      EXPECT_EQ(framework->arguments, std::vector<std::string>{".NETFramework,Version=v4.6.1"});
      EXPECT_EQ(framework->named,
                (std::vector<std::pair<std::string, std::string>>{{"FrameworkDisplayName", ".NET Framework 4.6.1"}}));
      EXPECT_TRUE(framework->complete);
    }
    ASSERT_TRUE(a.pe.version);
    const auto& strings = a.pe.version->stringTables.at(0).strings;
    // Searched by key, since the order of strings in the version table is not part of what is
    // tested.
    const auto internal =
        std::find_if(strings.begin(), strings.end(), [](const auto& s) { return s.first == "InternalName"; });
    ASSERT_NE(internal, strings.end());
    EXPECT_EQ(internal->second, "walk.dll");

    // Every row is there, public, in this file, with its bytes; entries follow each other.
    ASSERT_EQ(a.resources.size(), c.fixture.resources.size());
    // Sums a 4-byte length plus the data for each resource. This is only a lower bound for the
    // area, because the compiler pads between entries: the package entry takes 4 + 35 = 39 bytes
    // and the one after it starts at 40.
    std::uint64_t entries = 0;
    for (const test::FixtureResource& want : c.fixture.resources) {
      const ManifestResource* r = a.FindResource(want.name);
      ASSERT_NE(r, nullptr) << want.name;
      EXPECT_EQ(r->flags, kResourcePublic);
      EXPECT_EQ(r->place, ResourcePlace::ThisFile);
      EXPECT_EQ(Bytes(r->data.begin(), r->data.end()), want.bytes) << want.name;
      entries += 4 + want.bytes.size();
    }
    EXPECT_GE(a.resourceAreaSize, entries);
    EXPECT_EQ(a.FindResource("DllTemplate.Images.Name"), nullptr);  // exact, case-sensitive
    EXPECT_EQ(a.FindResource("DllTemplate.Images.name "), nullptr);

    // The general module reader gets the same raw file and must hand back the same bytes as the
    // assembly reader.
    const ModuleResources resources = ReadModuleResources(file);
    const auto package = resources.Data(kPackageResourceName);
    EXPECT_EQ(Bytes(package.begin(), package.end()), kPackage);
    const auto name = resources.Data(kNameResourceName);
    EXPECT_EQ(Bytes(name.begin(), name.end()), kName);
  }
}

TEST(AssemblyFile, AResourceInAnotherFileIsReportedNotFollowed) {
  REQUIRE_CSHARP_COMPILER();
  const auto path = test::BuildAssemblyFixture({"walk", true, {Package(), Name(true)}}, "linked");
  ASSERT_TRUE(path);
  const Bytes file = test::ReadFileBytes(*path);
  const AssemblyFile a = ReadAssemblyFile(file);
  const ManifestResource* name = a.FindResource(kNameResourceName);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->place, ResourcePlace::OtherFile);
  EXPECT_EQ(name->placeName, "resource1.bin");
  EXPECT_TRUE(name->data.empty());
  ASSERT_NE(a.FindResource(kPackageResourceName), nullptr);
  EXPECT_EQ(a.FindResource(kPackageResourceName)->place, ResourcePlace::ThisFile);

  // Opening the module has to succeed even though one resource lies elsewhere; the error is due
  // only when that resource's data is asked for. This call therefore stays outside the try block.
  const ModuleResources resources = ReadModuleResources(file);
  try {
    resources.Data(kNameResourceName);
    ADD_FAILURE() << "the linked resource was read";
  } catch (const Error& e) {
    EXPECT_EQ(e.layer(), Layer::Resource);
    EXPECT_NE(std::string(e.what()).find("lies in file \"resource1.bin\""), std::string::npos) << e.what();
  }
}

TEST(AssemblyFile, TokenIsTheKeysSha1TailReversed) {
  // The standard 16-byte key and its well-known token, and an empty input's SHA-1 tail.
  const Bytes standard = {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(MakePublicKeyToken(standard), kStandardToken);
  // The digest ends in 95 60 18 90 AF D8 07 09, and the token is those eight bytes read backwards.
  const PublicKeyToken empty = {0x09, 0x07, 0xD8, 0xAF, 0x90, 0x18, 0x60, 0x95};  // da39a3ee...afd80709
  EXPECT_EQ(MakePublicKeyToken({}), empty);
}

// Where the x64 fixture keeps what the damage cases change, found from the
// bytes: the metadata root by its signature, the streams from their headers,
// a resource row by its contents.
struct Landmarks {
  std::size_t root = 0;
  std::size_t tablesHeader = 0;  // the #~ stream header inside the root
  std::size_t tables = 0;
  std::size_t strings = 0;
  std::size_t stringsSize = 0;
  std::size_t packageRow = 0;
  std::size_t nameRow = 0;
  std::size_t packageEntry = 0;        // its length field
  std::uint32_t manifestRowCount = 0;  // where the ManifestResource row count is
  std::size_t frameworkValue = 0;      // the TargetFramework attribute's value blob, after its length
};

// memcpy because fields found by searching need not be aligned for a 32-bit load. The value is
// taken in host byte order, which matches the file's little-endian fields on a little-endian
// machine.
std::uint32_t Load32(const Bytes& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void Put16(Bytes& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); }

// Gives the first match at or after from, or npos. The start must not lie beyond the end of b.
std::size_t Find(const Bytes& b, const Bytes& what, std::size_t from = 0) {
  const auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), what.begin(), what.end());
  return it == b.end() ? std::string::npos : static_cast<std::size_t>(it - b.begin());
}

// Rebuilds a ManifestResource row to search for: entry offset, flags with 1 for public, name
// index, and a last field left at zero, meaning the data is in this file. The 12 bytes assume
// 2-byte indexes, which holds while the fixture's heaps and tables stay small.
Bytes Row(std::uint32_t offset, std::uint16_t nameIndex) {
  Bytes row(12);
  Put32(row, 0, offset);
  Put32(row, 4, 1);
  Put16(row, 8, nameIndex);
  return row;
}

// Expects the fixture with the package first and the name second, both embedded; another order or
// a linked resource would make the row searches miss. It walks the metadata with its own
// arithmetic instead of calling the reader under test, so the expected offsets are independent of
// it.
Landmarks Locate(const Bytes& file) {
  Landmarks l;
  l.root = Find(file, Text("BSJB"));
  // The version string starts at root + 16 and takes this many bytes. Two bytes of flags follow,
  // then the stream count at 18 + length and the first stream header at 20 + length.
  const std::size_t length = Load32(file, l.root + 12);
  const std::size_t count = static_cast<std::uint16_t>(file[l.root + 18 + length] | file[l.root + 19 + length] << 8);
  std::size_t p = l.root + 20 + length;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string name(reinterpret_cast<const char*>(file.data() + p + 8));
    if (name == "#~") {
      l.tablesHeader = p;
      l.tables = l.root + Load32(file, p);
    } else if (name == "#Strings") {
      l.strings = l.root + Load32(file, p);
      l.stringsSize = Load32(file, p + 4);
    }
    // A header is two 4-byte fields and a name with its terminating zero, padded to a multiple of
    // 4. "#~" takes 4 bytes, for a step of 12; "#Strings" takes 12, for a step of 20.
    p += 8 + ((name.size() + 4) & ~std::size_t{3});
  }
  std::uint64_t valid;
  std::memcpy(&valid, file.data() + l.tables + 8, 8);
  // Row counts start 24 bytes into the stream, 4 bytes for each table whose bit is set in valid.
  // ManifestResource is table 0x28, so the set bits below it tell how many counts come first; with
  // nine of them its own count would be at 24 + 36 = 60.
  l.manifestRowCount = static_cast<std::uint32_t>(l.tables + 24 + 4 * std::popcount(valid & ((1ull << 0x28) - 1)));
  const auto nameIndex = [&](std::string_view name) {
    // The zero on either side makes the match a whole string and not the tail or start of a longer
    // one. The match begins at the leading zero, hence the + 1 to reach the string before its
    // position is made relative to the heap.
    Bytes needle = {0};
    needle.insert(needle.end(), name.begin(), name.end());
    needle.push_back(0);
    return static_cast<std::uint16_t>(Find(file, needle, l.strings) + 1 - l.strings);
  };
  l.packageRow = Find(file, Row(0, nameIndex(kPackageResourceName)), l.tables);
  // This compiler starts each entry on an 8-byte boundary.
  const auto nameEntry = static_cast<std::uint32_t>((4 + kPackage.size() + 7) & ~std::size_t{7});
  l.nameRow = Find(file, Row(nameEntry, nameIndex(kNameResourceName)), l.tables);
  l.packageEntry = Find(file, kPackage) - 4;
  // Prolog, then the text's one-byte length, then the text.
  l.frameworkValue = Find(file, Text(".NETFramework,Version=v4.6.1")) - 3;
  return l;
}

TEST(AssemblyFile, DamagedMetadataIsRefusedWithTheFieldsOffset) {
  REQUIRE_CSHARP_COMPILER();
  const auto path = test::BuildAssemblyFixture({"walk", true, {Package(), Name()}}, "damage");
  ASSERT_TRUE(path);
  const Bytes good = test::ReadFileBytes(*path);
  const Landmarks l = Locate(good);
  ASSERT_NE(l.root, std::string::npos);
  ASSERT_NE(l.tables, 0u);
  ASSERT_NE(l.packageRow, std::string::npos);
  ASSERT_NE(l.nameRow, std::string::npos);
  // Reading the expected two rows here confirms that Locate's arithmetic landed on the right field
  // before anything is patched.
  ASSERT_EQ(Load32(good, l.manifestRowCount), 2u);
  // The untouched file must be readable, or the refusals below would prove nothing about the
  // damage.
  ASSERT_NO_THROW(ReadAssemblyFile(good));
  {
    // The uncompressed tables stream's name gives the same reading.
    Bytes renamed = good;
    // The name follows the header's two 4-byte fields, so + 9 is its second character and #~
    // becomes #-.
    renamed[l.tablesHeader + 9] = '-';
    const AssemblyFile a = ReadAssemblyFile(renamed);
    EXPECT_FALSE(a.compressedTables);
    ASSERT_NE(a.FindResource(kPackageResourceName), nullptr);
    EXPECT_EQ(Bytes(a.FindResource(kPackageResourceName)->data.begin(),
                    a.FindResource(kPackageResourceName)->data.end()),
              kPackage);
  }

  // Each case patches one field and gives the offset and a piece of the message expected for it.
  // The offset is usually the patched field, but a broken signature is reported at the start of
  // the root, and an overlong text where the text begins, one byte after its length. In the last
  // case the low two bits of the field select the table, 0 being File, so 5 << 2 means File row 5.
  const struct {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::size_t offset;
    const char* part;
  } cases[] = {
      {"no metadata signature", [&](Bytes& b) { b[l.root + 3] = 'X'; }, l.root, "BSJB"},
      {"version string longer than the metadata", [&](Bytes& b) { Put32(b, l.root + 12, 0x100000); }, l.root + 12,
       "version string"},
      {"tables stream outside the metadata", [&](Bytes& b) { Put32(b, l.tablesHeader, 0x7FFFFF00); }, l.tablesHeader,
       "outside the metadata"},
      {"row count past the tables stream", [&](Bytes& b) { Put32(b, l.manifestRowCount, 0x01000000); },
       l.manifestRowCount, "run past the tables stream"},
      {"string index past #Strings", [&](Bytes& b) { Put16(b, l.packageRow + 8, 0xFFF0); }, l.packageRow + 8,
       "past #Strings"},
      {"resource offset past the area", [&](Bytes& b) { Put32(b, l.packageRow, 0x7FFFFFF0); }, l.packageRow,
       "past the resource area"},
      {"resource length past the area", [&](Bytes& b) { Put32(b, l.packageEntry, 0x00FFFFFF); }, l.packageEntry,
       "run past the resource area"},
      {"a name used twice",
       [&](Bytes& b) {
         // Copies the package row's name index over the name row's, so both rows point at one
         // string; the second row is the one reported.
         Put16(b, l.nameRow + 8, static_cast<std::uint16_t>(b[l.packageRow + 8] | b[l.packageRow + 9] << 8));
       },
       l.nameRow + 8, "occurs twice"},
      {"attribute value without its prolog", [&](Bytes& b) { b[l.frameworkValue] = 2; }, l.frameworkValue, "prolog"},
      {"attribute text longer than its blob", [&](Bytes& b) { b[l.frameworkValue + 2] = 0x7F; }, l.frameworkValue + 3,
       "runs past its blob"},
      {"implementation names a missing File row", [&](Bytes& b) { Put16(b, l.packageRow + 10, 5 << 2); },
       l.packageRow + 10, "File row 5"},
  };
  for (const auto& c : cases) {
    Bytes bad = good;
    c.damage(bad);
    try {
      ReadAssemblyFile(bad);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const Error& e) {
      // Damage is blamed on the module file layer, unlike the linked resource above, whose file is
      // sound and whose error comes from the resource layer.
      EXPECT_EQ(e.layer(), Layer::ModuleFile) << c.name;
      EXPECT_EQ(e.offset(), std::optional<std::uint64_t>(c.offset)) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.part), std::string::npos) << c.name << ": " << e.what();
    }
    // Whatever is damaged, the file-kind test and the resource lookup refuse it the same way.
    EXPECT_THROW(ReadModuleResources(bad), Error) << c.name;
  }
}

}  // namespace
}  // namespace vistrelle
