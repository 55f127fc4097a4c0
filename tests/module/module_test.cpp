// The built clip modules through their two exports, loaded as a host loads
// them: by file name with dlopen, the exports resolved by name.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "morvane/module.hpp"
#include "morvane/morvane.h"
#include "morvane_calls.hpp"
#include "morvane/morvane.hpp"
#include "test_support.hpp"

namespace {

// The clip's name, five characters of three UTF-8 bytes each.
constexpr std::string_view kClipName = "\xE5\xB0\x8F\xE7\x8B\x90\xE7\x8B\xB8\xE8\xB7\xB3\xE8\x88\x9E";

using morvane::Module;

// The variant is only the middle of the file name: "bad-graph" gives test-bad-graph.so in the
// directory the build passes in.
std::filesystem::path TestModule(const std::string& variant) {
  return std::filesystem::path(VISTRELLE_TEST_MODULE_DIR) / ("test-" + variant + ".so");
}

// Reads a whole image set as a host does, through the C interface alone: the
// frame table in its order, each frame's bitmap decoded. Returns the frames decoded.
std::size_t ReadInFull(std::intptr_t handle) {
  const morvane::ImageSetRef set = morvane::ImageSetRef::FromHandle(handle);
  // The EXPECT macros let the function run on, and the ASSERT ones need a void function, so each
  // null check is followed by an explicit return or continue before the pointer is used.
  EXPECT_TRUE(set) << MorvaneLastErrorText();
  if (!set) return 0;
  EXPECT_EQ(set.root().find("version").text(), "1.0.4.0");
  const auto clip = set.clip();
  EXPECT_TRUE(clip) << MorvaneLastErrorText();
  if (!clip) return 0;
  std::size_t decoded = 0;
  for (std::size_t i = 0; i < clip->frameCount; ++i) {
    const auto frame = set.frame(i);
    EXPECT_TRUE(frame) << MorvaneLastErrorText();
    if (!frame) continue;
    // Names count from 1 while the index counts from 0, so index 1 must be 2.png. Sorted as text,
    // 10.png would stand there instead.
    EXPECT_EQ(frame->image, std::to_string(i + 1) + ".png") << "frame-table order, not stored order";
    const morvane::DecodedImage image = morvane::DecodedImage::Decode(frame->bitmap);
    EXPECT_TRUE(image) << frame->image << ": " << MorvaneLastErrorText();
    EXPECT_EQ(image.width(), static_cast<std::uint32_t>(clip->canvasWidth));
    EXPECT_EQ(image.height(), static_cast<std::uint32_t>(clip->canvasHeight));
    // Only a successful decode counts, so a caller that compares the result with 10 also notices a
    // frame that was skipped above.
    if (image) ++decoded;
  }
  return decoded;
}

// Compares the number of live handles before and after each test, so a test that takes handles
// from GetImages must free them all before it ends.
class ModuleDefault : public ::testing::Test {
 protected:
  // A failed load is fatal here and keeps the test body from running. The last error is cleared so
  // that whatever a test reads later was recorded during that test.
  void SetUp() override {
    ASSERT_TRUE(module_.loaded()) << module_.error();
    MorvaneLastErrorClear();
    before_ = MorvaneHandleCount();
  }
  void TearDown() override { EXPECT_EQ(MorvaneHandleCount(), before_) << "a handle was left live"; }

  // GoogleTest builds a new fixture object for each test, so the module wrapper is constructed
  // anew each time too.
  Module module_{vistrelle::test::DefaultModulePath()};
  std::size_t before_ = 0;
};

TEST_F(ModuleDefault, GetNameGivesANewBlockEachCall) {
  char* a = module_.GetName();
  char* b = module_.GetName();
  ASSERT_NE(a, nullptr) << MorvaneLastErrorText();
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(std::strlen(a), 15u);
  EXPECT_EQ(std::string_view(a), kClipName);
  // Sixteen bytes are compared, the fifteen of the name and its terminating zero.
  EXPECT_EQ(std::memcmp(a, b, 16), 0);
  std::free(a);  // Linux native contract: malloc'd UTF-8
  std::free(b);
}

TEST_F(ModuleDefault, EachGetImagesIssuesItsOwnHandle) {
  std::intptr_t first = 0;
  std::intptr_t second = 0;
  ASSERT_EQ(module_.GetImages(&first), 1) << MorvaneLastErrorText();
  ASSERT_EQ(module_.GetImages(&second), 1) << MorvaneLastErrorText();
  EXPECT_NE(first, 0);
  EXPECT_NE(second, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(MorvaneHandleCount(), before_ + 2);
  {
    // Two separate decodes: nothing shared between the sets.
    const morvane::ImageSetRef a = morvane::ImageSetRef::FromHandle(first);
    const morvane::ImageSetRef b = morvane::ImageSetRef::FromHandle(second);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    // The addresses are compared, not the texts: both sets hold the same clip, so equal text is
    // expected, but two separate decodes must keep it in different storage.
    EXPECT_NE(a.root().find("config").text().data(), b.root().find("config").text().data());
  }

  // The first set goes before the second is read, so that any storage they shared would show up as
  // a failed read.
  ASSERT_EQ(MorvaneHandleFree(first), 1);
  EXPECT_EQ(ReadInFull(second), 10u) << "the second set reads in full once the first is gone";
  ASSERT_EQ(MorvaneHandleFree(second), 1);

  // Clearing first ties the text and code checked below to the refused releases rather than to
  // something earlier.
  MorvaneLastErrorClear();
  EXPECT_EQ(MorvaneHandleFree(second), 0) << "a second release is refused";
  EXPECT_EQ(MorvaneHandleFree(first), 0);
  EXPECT_NE(std::string(MorvaneLastErrorText()).find("handle"), std::string::npos);
  EXPECT_EQ(MorvaneLastErrorCode(), MORVANE_ERROR_BAD_HANDLE);
}

TEST_F(ModuleDefault, ANullImagesPointerIsRefusedBeforeAnyWork) {
  EXPECT_EQ(module_.GetImages(nullptr), 0);
  const MorvaneError e = morvane_test::LastError();
  ASSERT_NE(e.code, MORVANE_OK) << "no failure was recorded";
  EXPECT_STREQ(e.layer, "module");
  EXPECT_EQ(e.code, MORVANE_ERROR_BAD_ARGUMENT);
  // The message has to name the parameter that was null, not just report a bad argument.
  EXPECT_NE(std::string_view(e.text).find("images"), std::string_view::npos) << e.text;
}

// Eight threads make 20 rounds each, 160 calls of each export on one shared module object. Threads
// only count their failures in an atomic, and the single check follows the joins.
TEST_F(ModuleDefault, ManyThreadsCallBothExportsAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kIterations = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::set<std::intptr_t> mine;
      for (int i = 0; i < kIterations; ++i) {
        char* name = module_.GetName();
        // The null test comes first, since a string_view must not be built from a null pointer.
        // The free below needs no such test, as free accepts null.
        if (name == nullptr || std::string_view(name) != kClipName) ++failures;
        std::free(name);
        std::intptr_t h = 0;
        if (module_.GetImages(&h) != 1 || h == 0) {
          ++failures;
          continue;
        }
        {
          const morvane::ImageSetRef set = morvane::ImageSetRef::FromHandle(h);
          // Index 9 is the last of the ten frames, so reaching it shows that the table is
          // complete.
          if (!set || set.root().size() != 3 || set.root().find("bitmaps").size() != 10 || !set.frame(9)) ++failures;
        }
        // Hold every other handle for a while, so that live handles overlap across threads.
        if (i % 2 == 0) {
          // Even rounds keep their handle and odd ones free it at once, so a thread ends its loop
          // with up to ten handles and all threads together with up to 80.
          mine.insert(h);
        } else if (MorvaneHandleFree(h) != 1) {
          ++failures;
        }
      }
      // The held handles are freed by the thread that took them. The fixture's count at the end
      // would show one that was missed.
      for (const std::intptr_t h : mine)
        if (MorvaneHandleFree(h) != 1) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

// Each variant is damaged at a different layer, and the failure must carry that layer's text and
// code while the module itself still loads.
TEST(ModuleDamaged, GetImagesFailsWithoutTouchingTheCallersLocation) {
  struct Case {
    const char* variant;
    const char* expect;  // in the failure text
    std::int32_t code;
  };
  const Case cases[] = {
      {"truncated", "package container", MORVANE_ERROR_DAMAGED_CONTAINER},
      {"bad-graph", "object-graph stream", MORVANE_ERROR_DAMAGED_OBJECT_GRAPH},
      {"packageless", "DllTemplate.Images.lzma", MORVANE_ERROR_NOT_FOUND},
      {"bad-section", "resource section", MORVANE_ERROR_DAMAGED_RESOURCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    const Module module(TestModule(c.variant));
    ASSERT_TRUE(module.loaded()) << module.error();
    const std::size_t before = MorvaneHandleCount();
    MorvaneLastErrorClear();
    // The starting value is not zero, so that a failure path that stored a null handle would be
    // noticed as well.
    std::intptr_t location = 0x5EED;
    EXPECT_EQ(module.GetImages(&location), 0);
    EXPECT_EQ(location, 0x5EED) << "the caller's location keeps what it held";
    EXPECT_EQ(MorvaneHandleCount(), before) << "no handle is held after a failure";
    EXPECT_NE(std::string(MorvaneLastErrorText()).find(c.expect), std::string::npos) << MorvaneLastErrorText();
    EXPECT_EQ(MorvaneLastErrorCode(), c.code) << MorvaneLastErrorText();
  }
}

// The two exports draw on separate resources: losing the name must fail GetName alone and leave
// GetImages working.
TEST(ModuleDamaged, AModuleWithoutItsNameResourceGivesNoName) {
  const Module module(TestModule("nameless"));
  ASSERT_TRUE(module.loaded());
  MorvaneLastErrorClear();
  EXPECT_EQ(module.GetName(), nullptr);
  EXPECT_STREQ(MorvaneLastErrorText(), "resource: no stream (resource missing)");
  EXPECT_EQ(MorvaneLastErrorCode(), MORVANE_ERROR_NOT_FOUND);
  std::intptr_t h = 0;
  ASSERT_EQ(module.GetImages(&h), 1) << "the package resource is still there: " << MorvaneLastErrorText();
  EXPECT_EQ(MorvaneHandleFree(h), 1);
}

TEST(ModuleDamaged, ADamagedSectionIsReportedRatherThanAMissingStream) {
  const Module module(TestModule("bad-section"));
  ASSERT_TRUE(module.loaded());
  MorvaneLastErrorClear();
  EXPECT_EQ(module.GetName(), nullptr);
  const MorvaneError e = morvane_test::LastError();
  ASSERT_NE(e.code, MORVANE_OK) << "no failure was recorded";
  EXPECT_STREQ(e.layer, "resource section") << e.text;
  EXPECT_EQ(e.code, MORVANE_ERROR_DAMAGED_RESOURCES) << e.text;
  // An offset of 0 passes too, since the damage may lie at the very start.
  EXPECT_GE(e.offset, 0) << e.text;
}

// What the loader sees: the two exports and nothing else, and the converter
// version the module references.
TEST(ModuleFile, ExportsOnlyItsTwoEntryPoints) {
  // nm prints the dynamic symbols that the module defines, one to a line, as address, type letter
  // and name.
  const auto r =
      vistrelle::test::RunCommand({VISTRELLE_NM, "-D", "--defined-only", vistrelle::test::DefaultModulePath()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> defined;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    if (type == "A") continue;  // a version node, no symbol of code or data
    // A versioned symbol is printed as name@@version, so the text is cut at the first @. Without
    // one, find gives npos and substr keeps the whole name.
    defined.insert(name.substr(0, name.find('@')));
  }
  EXPECT_EQ(defined, (std::set<std::string>{"GetImages", "GetName"})) << r.out;
}

TEST(ModuleFile, RecordsTheConverterVersionItReferences) {
  const auto r = vistrelle::test::RunCommand({VISTRELLE_READELF, "-V", vistrelle::test::DefaultModulePath()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::size_t needs = r.out.find("libMorvane.so.1");
  // The version is searched for from the library's name onwards, because readelf lists needed
  // versions beneath the library they come from. An earlier mention elsewhere in the output would
  // not count.
  ASSERT_NE(needs, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("MORVANE_1.0.4.0", needs), std::string::npos) << r.out;
}

}  // namespace
