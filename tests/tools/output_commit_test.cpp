// The tool's commit of several outputs, with a rename that fails on demand:
// what was there before comes back, nothing new or temporary stays, and the
// refusal carries the rename's own error.
#include "output_commit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace vistrelle::cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Counts the calls since the last reset; both counters are globals because the hook is a plain
// function and carries no state of its own.
int g_renames = 0;
int g_failAt = 0;  // the rename that fails, counted from 1; 0: none

// Fails one chosen call without touching the disk and passes the others to the real rename, those
// after the failure included.
void FailingRename(const fs::path& from, const fs::path& to, std::error_code& ec) {
  // The count is at least 1 here, so a g_failAt of 0 never matches.
  if (++g_renames == g_failAt) {
    ec = std::make_error_code(std::errc::read_only_file_system);
    return;
  }
  fs::rename(from, to, ec);
}

// Paths below `dir` at any depth, folders included, so a leftover temporary shows up as well.
// Sorted because directory iteration has no fixed order.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(OutputCommit, AFailedMovePutsBackWhatWasThere) {
  // Three outputs are staged, so the failure falls on the first, second and third rename in turn.
  // Each round expects a throw: fewer than three renames through the hook would reach ADD_FAILURE.
  for (int failAt = 1; failAt <= 3; ++failAt) {
    SCOPED_TRACE(failAt);
    const fs::path dir = test::TempDir("commit");
    test::WriteFileBytes(dir / "old.lzma", B("the user's package"));
    g_renames = 0;
    g_failAt = failAt;
    const Bytes a = B("new package"), b = B("new section"), c = B("new stream");
    try {
      OutputCommit commit(&FailingRename);
      commit.Stage(dir / "old.lzma", a);
      commit.Stage(dir / "new.bin", b);
      commit.Stage(dir / "new.stream", c);
      commit.MoveAll();
      ADD_FAILURE() << "committed";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("cannot move"), std::string::npos) << what;
      EXPECT_NE(what.find(std::make_error_code(std::errc::read_only_file_system).message()), std::string::npos) << what;
      // "Success" is how glibc words a zero error code; it would appear if the rename's error were
      // cleared before the message was built.
      EXPECT_EQ(what.find("Success"), std::string::npos) << what;
    }
    // `commit` was destroyed while the exception left the try block, so its destructor has also
    // run by now.
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"old.lzma"});
    EXPECT_EQ(test::ReadFileBytes(dir / "old.lzma"), B("the user's package"));
  }
}

TEST(OutputCommit, EveryOutputOrNoneAndNothingLeftAside) {
  const fs::path dir = test::TempDir("commit");
  test::WriteFileBytes(dir / "a", B("old a"));
  const Bytes a = B("new a"), b = B("new b");
  {
    OutputCommit commit;
    commit.Stage(dir / "a", a);
    commit.Stage(dir / "b", b);
    commit.MoveAll();
    EXPECT_EQ(test::ReadFileBytes(dir / "a"), a);
    // A failure after the moves (a stream that could not be written) still takes them back.
  }
  // The scope ended without Finish, so `a` has its old bytes again and `b`, which did not exist
  // before, is gone.
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"a"});
  EXPECT_EQ(test::ReadFileBytes(dir / "a"), B("old a"));
  {
    OutputCommit commit;
    commit.Stage(dir / "a", a);
    commit.Stage(dir / "b", b);
    commit.MoveAll();
    // After Finish the destructor leaves the new files in place.
    commit.Finish();
  }
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(test::ReadFileBytes(dir / "a"), a);
  EXPECT_EQ(test::ReadFileBytes(dir / "b"), b);
}

TEST(OutputCommit, FoldersItMadeGoAgainUnlessKept) {
  const fs::path dir = test::TempDir("commit");
  {
    CreatedFolders created;
    created.Create(dir / "x" / "y" / "z");
    EXPECT_TRUE(fs::is_directory(dir / "x" / "y" / "z"));
  }
  EXPECT_TRUE(Listing(dir).empty());
  {
    CreatedFolders created;
    created.Create(dir / "x" / "y");
    created.Keep();
  }
  EXPECT_TRUE(fs::is_directory(dir / "x" / "y"));
  {
    CreatedFolders created;
    // `x` and `x/y` remain from the block above, so only `z` is new here and only `z` goes.
    created.Create(dir / "x" / "y" / "z");
  }
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"x", "x/y"}));
}

}  // namespace
}  // namespace vistrelle::cli
