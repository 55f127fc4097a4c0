// Hostile module files whose size buys far more memory than it holds: each is
// made here by a small generator and read with every allocation counted, and
// the reading either succeeds or is refused within a stated multiple of the
// file's size.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "counting_new.hpp"
#include "tiny_assembly.hpp"
#include "tiny_pe.hpp"
#include "module/assembly/assembly_file.hpp"
#include "common/error.hpp"
#include "module/pe/pe_file.hpp"

namespace vistrelle {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What a reader may hold beyond the file itself: the budget (twice the file
// plus 1 MiB), and as much again for a vector's growth and the error's text.
std::size_t HeldBound(const Bytes& file) { return 2 * (2 * file.size() + (std::size_t{1} << 20)); }

struct Outcome {
  std::string refusal;  // empty: read
  std::optional<std::uint64_t> offset;
  std::size_t peak = 0;  // bytes allocated at most while reading, beyond what was held before
};

Outcome Measure(const Bytes& file, const std::function<void(const Bytes&)>& read) {
  Outcome out;
  const std::size_t before = bench::HeapNow();
  bench::ResetHeapPeak();
  try {
    read(file);
  } catch (const Error& e) {
    out.refusal = e.what();
    out.offset = e.offset();
  }
  out.peak = bench::HeapPeak() - before;
  return out;
}

void ReadAssembly(const Bytes& b) { (void)ReadAssemblyFile(b); }

// A constructor of `n` parameters of one type (booleans by default) and a
// value that gives them all, each one byte (true; for strings 0xFF, null).
test::TinyAttribute ManyArguments(std::uint32_t n, std::uint32_t rows, std::uint8_t type = 0x02,
                                  std::uint8_t argument = 0x01) {
  test::TinyAttribute a;
  a.signature = {0x20,
                 static_cast<std::uint8_t>(0xC0 | n >> 24),
                 static_cast<std::uint8_t>(n >> 16),
                 static_cast<std::uint8_t>(n >> 8),
                 static_cast<std::uint8_t>(n),
                 0x01};
  a.signature.resize(a.signature.size() + n, type);
  a.value = {0x01, 0x00};
  a.value.resize(a.value.size() + n, argument);
  a.value.insert(a.value.end(), {0x00, 0x00});
  a.rows = rows;
  return a;
}

TEST(ReaderBounds, TheGeneratorsAssemblyIsRead) {
  test::TinyAssembly a;
  a.resources = {{"name", {'w', 'a', 'l', 'k'}}};
  a.references = 2;
  a.attribute = ManyArguments(3, 2);
  const AssemblyFile f = ReadAssemblyFile(test::BuildTinyAssembly(a));
  ASSERT_TRUE(f.assembly);
  EXPECT_EQ(f.assembly->name, "walk");
  EXPECT_EQ(f.moduleName, "walk.dll");
  ASSERT_EQ(f.references.size(), 2u);
  EXPECT_EQ(f.references[1].name, "mscorlib");
  ASSERT_EQ(f.attributes.size(), 2u);
  EXPECT_EQ(f.attributes[1].type, "System.Reflection.AssemblyTitleAttribute");
  EXPECT_EQ(f.attributes[1].arguments, (std::vector<std::string>{"true", "true", "true"}));
  ASSERT_NE(f.FindResource("name"), nullptr);
  EXPECT_EQ(f.FindResource("name")->data.size(), 4u);
}

// Each shape costs far more held than stored; each is refused by the
// budget, before it costs more than a small multiple of the file.
TEST(ReaderBounds, AmplifyingAssembliesAreRefusedWithinTheBudget) {
  struct Case {
    const char* name;
    test::TinyAssembly shape;
    const char* what;  // what the refusal names
  };
  std::vector<Case> cases;
  {
    // One blob of 200,000 booleans shared by 200 rows: 40 million arguments.
    test::TinyAssembly a;
    a.attribute = ManyArguments(200000, 200);
    cases.push_back({"attribute booleans shared by many rows", a, "an attribute's arguments"});
  }
  {
    // The same with null strings, one byte each and "(null)" when shown.
    test::TinyAssembly a;
    a.attribute = ManyArguments(200000, 200, 0x0E, 0xFF);
    cases.push_back({"null strings shared by many rows", a, "an attribute's arguments"});
  }
  {
    test::TinyAssembly a;
    a.references = 200000;
    cases.push_back({"many assembly references", a, "the assembly references"});
  }
  {
    test::TinyAssembly a;
    a.emptyResources = 200000;
    cases.push_back({"many empty resources", a, "the resource rows"});
  }
  for (const Case& c : cases) {
    const Bytes file = test::BuildTinyAssembly(c.shape);
    const Outcome o = Measure(file, ReadAssembly);
    EXPECT_NE(o.refusal.find("what is read of the file adds up to more than"), std::string::npos)
        << c.name << ": " << o.refusal;
    EXPECT_NE(o.refusal.find(c.what), std::string::npos) << c.name << ": " << o.refusal;
    EXPECT_LE(o.peak, HeldBound(file)) << c.name << ": " << file.size() << "-byte file";
  }
}

// A heap of NULs is many empty strings: reading it builds nothing over it.
TEST(ReaderBounds, AHeapOfNulsCostsNothingToRead) {
  test::TinyAssembly a;
  a.resources = {{"name", {'w'}}};
  a.stringsPadding = 16u << 20;
  const Bytes file = test::BuildTinyAssembly(a);
  const Outcome o = Measure(file, ReadAssembly);
  EXPECT_EQ(o.refusal, "");
  EXPECT_LT(o.peak, std::size_t{64} << 10);
}

// Running out of memory inside a reader is an over-the-limit refusal that
// says what was being read.
TEST(ReaderBounds, OutOfMemoryIsReportedAsWhatWasBeingRead) {
  test::TinyAssembly a;
  a.references = 20000;
  const Bytes file = test::BuildTinyAssembly(a);
  ASSERT_NO_THROW(ReadAssemblyFile(file));
  bench::SetHeapLimit(bench::HeapNow() + (std::size_t{256} << 10));
  try {
    (void)ReadAssemblyFile(file);
    bench::SetHeapLimit(SIZE_MAX);
    ADD_FAILURE() << "read within the limit";
  } catch (const Error& e) {
    bench::SetHeapLimit(SIZE_MAX);
    EXPECT_TRUE(e.overLimit());
    EXPECT_STREQ(e.what(), "module file: out of memory while reading the assembly");
  }
}

TEST(ReaderBounds, ARowCountNoStreamCanHoldIsRefused) {
  test::TinyAssembly a;
  a.laterTable = {{0x3F, 0xFFFFFFFFu}};
  const Bytes file = test::BuildTinyAssembly(a);
  const Outcome o = Measure(file, ReadAssembly);
  EXPECT_NE(o.refusal.find("table 0x3F: 4294967295 rows cannot fit"), std::string::npos) << o.refusal;
  // The offset is the row count's: the last of the counts after the 24-byte header.
  ASSERT_TRUE(o.offset);
  std::uint32_t count = 0;
  std::memcpy(&count, file.data() + *o.offset, 4);
  EXPECT_EQ(count, 0xFFFFFFFFu);
}

// Export names are held one string each: a name table of a million entries
// pointing at one short name is refused before any is read.
TEST(ReaderBounds, MillionsOfExportNamesAreRefusedBeforeTheyAreRead) {
  // The name and ordinal tables of 10 million entries lie in .clipres; every
  // pointer names the DLL name's bytes.
  const std::uint32_t n = 10'000'000;
  test::TinyPeLayout layout;
  layout.clipres.resize(std::size_t{n} * 6);
  Bytes file = test::BuildTinyPe(layout);
  const PeFile pe = ReadPeFile(file);
  const PeSection* edata = pe.FindSection(".edata");
  const PeSection* clipres = pe.FindSection(".clipres");
  ASSERT_TRUE(edata && clipres);
  const std::size_t dir = edata->rawOffset;
  for (std::uint32_t i = 0; i < n; ++i)
    std::memcpy(file.data() + clipres->rawOffset + 4 * std::size_t{i}, file.data() + dir + 12, 4);
  test::tiny_pe::Put32(file, dir + 24, n);
  test::tiny_pe::Put32(file, dir + 32, clipres->virtualAddress);
  test::tiny_pe::Put32(file, dir + 36, clipres->virtualAddress + 4 * n);
  const Outcome o = Measure(file, [](const Bytes& b) { (void)ReadPeFile(b); });
  EXPECT_NE(o.refusal.find("at the export name table"), std::string::npos) << o.refusal;
  EXPECT_LT(o.peak, std::size_t{1} << 20);
}

}  // namespace
}  // namespace vistrelle
