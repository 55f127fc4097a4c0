// What replacing outputs does on the disk, seen from outside the tool: each
// new file is synced before it is renamed over its target and the folder
// after the renames (seen through strace), so that a crash finds the old
// bytes or the new ones, never an empty file; extract's staged folder is
// synced as a whole (one syncfs, not a call per file) before it is swapped
// in, and the folder holding it after the swap. A replaced file keeps its
// mode, and the tool names links that keep the old content.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "traced.hpp"

namespace vistrelle::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The position of the first call matching `match`, or -1.
template <typename F>
long Find(const std::vector<TracedCall>& calls, F match) {
  const auto it = std::find_if(calls.begin(), calls.end(), match);
  return it == calls.end() ? -1 : static_cast<long>(it - calls.begin());
}

std::string Shown(const std::vector<TracedCall>& calls) {
  std::string s;
  for (const TracedCall& c : calls) s += c.name + " " + c.path + (c.to.empty() ? "" : " -> " + c.to) + "\n";
  return s;
}

// pack over a package and a section that exist, one of them private and
// hard-linked: each is synced, then renamed, then the folder synced; the
// mode stays and the tool says that the other link keeps the old content.
TEST(Replace, EachFileReachesTheDiskBeforeItsRename) {
  const std::string why = WhyNoStrace();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path dir = fs::canonical(TempDir("replace-pack"));
  const fs::path package = dir / "out.lzma", section = dir / "r.clipres";
  const Bytes old = {'o', 'l', 'd'};
  WriteFileBytes(package, old);
  WriteFileBytes(section, old);
  ASSERT_EQ(::chmod(package.c_str(), 0600), 0);
  fs::create_hard_link(package, dir / "link");
  const TracedRun run =
      TraceDurability({ToolPath().string(), "pack", (ClipDir() / "frames" / "1.png").string(), "--name", "W", "-o",
                       package.string(), "--resources", section.string(), "--force"},
                      dir / "trace");
  ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
  const std::string calls = Shown(run.calls);
  const long folderSync =
      Find(run.calls, [&](const TracedCall& c) { return c.name == "fsync" && c.path == dir.string(); });
  for (const fs::path& target : {package, section}) {
    SCOPED_TRACE(target.filename().string());
    const long renamed =
        Find(run.calls, [&](const TracedCall& c) { return c.name.starts_with("rename") && c.to == target.string(); });
    ASSERT_GE(renamed, 0) << calls;
    const std::string temporary = run.calls[static_cast<std::size_t>(renamed)].path;
    EXPECT_TRUE(fs::path(temporary).filename().string().starts_with(".vistrelle-new-")) << temporary;
    const long synced = Find(run.calls, [&](const TracedCall& c) { return c.name == "fsync" && c.path == temporary; });
    EXPECT_GE(synced, 0) << calls;
    EXPECT_LT(synced, renamed) << calls;
    EXPECT_GT(folderSync, renamed) << calls;
  }
  EXPECT_NE(ReadFileBytes(package), old);
  EXPECT_EQ(ReadFileBytes(dir / "link"), old);
  struct stat st {};
  ASSERT_EQ(::stat(package.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(run.result.err.find("vistrelle: note: " + package.string() +
                                " had 1 other hard link; they keep the old content"),
            std::string::npos)
      << run.result.err;
}

// extract into a new folder and over one that exists: one syncfs of the
// staged folder, then the one rename that puts it in place (an exchange over
// an old folder), then the folder that holds it synced; no file is synced on
// its own.
TEST(Replace, ExtractSyncsTheStagedFolderOnceBeforeTheSwap) {
  const std::string why = WhyNoStrace();
  if (!why.empty()) GTEST_SKIP() << why;
  const fs::path dir = fs::canonical(TempDir("replace-extract"));
  const fs::path out = dir / "out";
  const struct {
    const char* name;
    const char* flags;
  } cases[] = {{"a new folder", "RENAME_NOREPLACE"}, {"over the old folder", "RENAME_EXCHANGE"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TracedRun run =
        TraceDurability({ToolPath().string(), "extract", DefaultPackagePath().string(), "-o", out.string(), "--force"},
                        dir / "trace");
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    const std::string calls = Shown(run.calls);
    ASSERT_EQ(std::count_if(run.calls.begin(), run.calls.end(), [](const TracedCall& t) { return t.name == "syncfs"; }),
              1)
        << calls;
    const long synced = Find(run.calls, [](const TracedCall& t) { return t.name == "syncfs"; });
    const std::string staged = run.calls[static_cast<std::size_t>(synced)].path;
    EXPECT_EQ(fs::path(staged).parent_path(), dir) << calls;
    EXPECT_TRUE(fs::path(staged).filename().string().starts_with(".vistrelle-dir-")) << calls;
    const long swapped = Find(run.calls, [&](const TracedCall& t) {
      return t.name == "renameat2" && t.path == staged && t.to == out.string() && t.flags == c.flags;
    });
    EXPECT_GT(swapped, synced) << calls;
    const long folderSync =
        Find(run.calls, [&](const TracedCall& t) { return t.name == "fsync" && t.path == dir.string(); });
    EXPECT_GT(folderSync, swapped) << calls;
    EXPECT_EQ(std::count_if(run.calls.begin(), run.calls.end(), [](const TracedCall& t) { return t.name == "fsync"; }),
              1)
        << calls;
    EXPECT_TRUE(fs::is_regular_file(out / "config.json"));
    EXPECT_EQ(std::count_if(fs::directory_iterator(dir), fs::directory_iterator(),
                            [](const fs::directory_entry& e) {
                              return e.path().filename().string().starts_with(".vistrelle-");
                            }),
              0);
  }
}

// extract --force over a folder whose file written again is private and
// linked elsewhere: the new file keeps the mode, the link keeps the old bytes,
// and the tool says so, as for a single output.
TEST(Replace, ExtractKeepsModesAndNamesDetachedLinks) {
  const fs::path dir = fs::canonical(TempDir("replace-links"));
  const fs::path out = dir / "out";
  ASSERT_EQ(Tool({"extract", "-q", DefaultPackagePath().string(), "-o", out.string()}).exitCode, 0);
  const Bytes old = {'o', 'l', 'd'};
  WriteFileBytes(out / "config.json", old);
  ASSERT_EQ(::chmod((out / "config.json").c_str(), 0600), 0);
  fs::create_hard_link(out / "config.json", dir / "link");
  const CommandResult r = Tool({"extract", DefaultPackagePath().string(), "-o", out.string(), "--force"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(ReadFileBytes(out / "config.json"), old);
  EXPECT_EQ(ReadFileBytes(dir / "link"), old);
  struct stat st {};
  ASSERT_EQ(::stat((out / "config.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_NE(r.err.find("vistrelle: note: " + (out / "config.json").string() +
                       " had 1 other hard link; they keep the old content"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace vistrelle::test

#endif
