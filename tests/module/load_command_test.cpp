// The reference host, `vistrelle load`, on the default module and on damaged ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "test_support.hpp"
#include "format/png/png.hpp"

namespace {

using vistrelle::test::RunCommand;
using vistrelle::test::ToolPath;

// Maps a variant to its file in the test module directory: "truncated" gives test-truncated.so.
std::string Module(const std::string& variant) {
  return (std::filesystem::path(VISTRELLE_TEST_MODULE_DIR) / ("test-" + variant + ".so")).string();
}

TEST(ModuleLoadCommand, ReadsTheWholeClip) {
  const auto r = RunCommand({ToolPath(), "load", "--json", vistrelle::test::DefaultModulePath()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["name"], "\xE5\xB0\x8F\xE7\x8B\x90\xE7\x8B\xB8\xE8\xB7\xB3\xE8\x88\x9E");
  EXPECT_EQ(report["version"], "1.0.4.0");
  EXPECT_EQ(report["canvas"]["width"], 300);
  EXPECT_EQ(report["canvas"]["height"], 300);
  const auto& frames = report["frames"];
  // Fatal, since the last check of this test indexes frames 8 and 9.
  ASSERT_EQ(frames.size(), 10u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i]["image"], std::to_string(i + 1) + ".png") << "frame-table order, not stored order";
    EXPECT_EQ(frames[i]["width"], 300);
    EXPECT_EQ(frames[i]["delay"], 80);
    // A 300 by 300 canvas has 90000 pixels, so each frame must be neither blank nor completely
    // filled.
    EXPECT_GT(frames[i]["visiblePixels"].get<int>(), 0);
    EXPECT_LT(frames[i]["visiblePixels"].get<int>(), 90000);
  }
  EXPECT_EQ(frames[8]["visiblePixels"], frames[9]["visiblePixels"]) << "frames 9 and 10 carry the same image";
}

TEST(ModuleLoadCommand, WritesAContactSheetInFrameOrder) {
  const std::filesystem::path sheet = vistrelle::test::TempDir("load") / "sheet.png";
  const auto r = RunCommand({ToolPath(), "load", vistrelle::test::DefaultModulePath(), "--sheet", sheet.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("frames:  10"), std::string::npos) << r.out;
  const vistrelle::Image image = vistrelle::DecodeBitmap(vistrelle::test::ReadFileBytes(sheet));
  // Ten cells of 300 pixels side by side in a single row.
  EXPECT_EQ(image.width, 3000u);
  EXPECT_EQ(image.height, 300u);
  // Frames 9 and 10 are identical, so the last two cells are too.
  const std::size_t row = std::size_t{image.width} * 4;
  // Every seventh row is enough of a sample, and the fatal check stops at the first row that
  // differs.
  for (std::uint32_t y = 0; y < image.height; y += 7) {
    // Skips eight cells of 1200 bytes to reach the ninth at 9600. The tenth ends at 12000, exactly
    // the row's length, so the comparison stays within the row.
    const auto* cell9 = image.rgba.data() + y * row + 8 * 300 * 4;
    ASSERT_TRUE(std::equal(cell9, cell9 + 300 * 4, cell9 + 300 * 4)) << "row " << y;
  }
}

TEST(ModuleLoadCommand, FailuresGiveAMessageAndANonZeroExit) {
  struct Case {
    const char* what;
    std::string module;
    const char* expect;  // in the message
  };
  // A module cut short inside its segments: the loader would map it past
  // the end of the file and die of SIGBUS.
  const std::filesystem::path cut = vistrelle::test::TempDir("load-cut") / "cut.so";
  const auto whole = vistrelle::test::ReadFileBytes(vistrelle::test::DefaultModulePath());
  // The length of 6000 is repeated in the message expected below, so the two must change together.
  vistrelle::test::WriteFileBytes(cut, {whole.begin(), whole.begin() + 6000});
  // The expected words tell apart the stages at which a load can fail: opening the module,
  // unpacking its package, reading the stream inside, and finding its name. The test modules with
  // damaged clips must load and then fail in the function named.
  const Case cases[] = {
      {"no such file", "./no-such-module.so", "cannot load module"},
      {"a module cut short", cut.string(), "lies outside the file of 6000 bytes: the file is cut short"},
      {"not a module", ToolPath().string(), "cannot load module"},
      {"a damaged package", Module("truncated"), "GetImages returned 0: package container"},
      {"a damaged stream", Module("bad-graph"), "GetImages returned 0: object-graph stream"},
      {"no name resource", Module("nameless"), "GetName returned no name: resource"},
  };
  // Copied into a vector so that the Windows case can be added when its file exists; without it
  // the other cases still run.
  std::vector<Case> all(std::begin(cases), std::end(cases));
  // The Windows template, where mingw-w64 made one: a module of the other system.
  const std::filesystem::path dll = ToolPath().parent_path() / "vistrelle-module-windows-x86_64.dll";
  if (std::filesystem::exists(dll))
    all.push_back({"the other system's module", dll.string(), "is a Windows module; load runs this system's modules"});
  for (const Case& c : all) {
    SCOPED_TRACE(c.what);
    const auto r = RunCommand({ToolPath(), "load", c.module});
    EXPECT_NE(r.exitCode, 0);
    // Shells report death by signal n as 128 + n, for example 139 for SIGSEGV, so a non-zero code
    // alone would not tell a crash from an orderly refusal.
    EXPECT_LT(r.exitCode, 128) << "a crash, not a refusal";
    EXPECT_NE(r.err.find(c.expect), std::string::npos) << r.err;
  }
}

}  // namespace
