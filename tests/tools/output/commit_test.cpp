// The tool's commit of several outputs, with a rename that fails on demand:
// what was there before comes back, nothing new or temporary stays, and the
// refusal carries the rename's own error.
#include "output/commit.hpp"
#include "output/writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace vistrelle::cli {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

int g_renames = 0;
int g_failAt = 0;  // the rename that fails, counted from 1; 0: none

void FailingRename(const fs::path& from, const fs::path& to, std::error_code& ec) {
  if (++g_renames == g_failAt) {
    ec = std::make_error_code(std::errc::read_only_file_system);
    return;
  }
  fs::rename(from, to, ec);
}

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(OutputCommit, AFailedMovePutsBackWhatWasThere) {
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
      EXPECT_EQ(what.find("Success"), std::string::npos) << what;
    }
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
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"a"});
  EXPECT_EQ(test::ReadFileBytes(dir / "a"), B("old a"));
  {
    OutputCommit commit;
    commit.Stage(dir / "a", a);
    commit.Stage(dir / "b", b);
    commit.MoveAll();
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
    created.Create(dir / "x" / "y" / "z");
  }
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"x", "x/y"}));
}

}  // namespace
}  // namespace vistrelle::cli

#ifndef _WIN32
namespace vistrelle::cli {
namespace {

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

// A replaced file keeps its mode (a module gains execute where it can be
// read) and its owner where the user may give it; hard links that will keep
// the old content are named, as is an owner that could not be kept.
TEST(OutputCommit, ReplacingKeepsModeAndOwnerAndNamesDetachedLinks) {
  const fs::path dir = test::TempDir("commit");
  const struct {
    const char* name;
    mode_t before;
    bool executable;
    mode_t after;
  } cases[] = {
      {"private", 0600, false, 0600},
      {"group read", 0640, true, 0750},
      {"read only", 0444, false, 0444},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir / c.name;
    test::WriteFileBytes(target, B("old"));
    ASSERT_EQ(::chmod(target.c_str(), c.before), 0);
    const Bytes bytes = B("new");
    OutputCommit commit;
    commit.Stage(target, bytes, c.executable);
    commit.MoveAll();
    commit.Finish();
    EXPECT_EQ(test::ReadFileBytes(target), bytes);
    EXPECT_EQ(ModeOf(target), c.after);
    EXPECT_TRUE(commit.Notes().empty());
  }

  const fs::path linked = dir / "linked";
  test::WriteFileBytes(linked, B("old"));
  fs::create_hard_link(linked, dir / "other-name");
  ASSERT_EQ(::chown(linked.c_str(), 4321, 4321) == 0, ::geteuid() == 0);
  const Bytes bytes = B("new");
  OutputCommit commit;
  commit.Stage(linked, bytes);
  commit.MoveAll();
  commit.Finish();
  EXPECT_EQ(test::ReadFileBytes(linked), bytes);
  EXPECT_EQ(test::ReadFileBytes(dir / "other-name"), B("old"));
  std::string notes;
  for (const std::string& n : commit.Notes()) notes += n + "\n";
  EXPECT_NE(notes.find("had 1 other hard link; they keep the old content"), std::string::npos) << notes;
  struct stat st {};
  ASSERT_EQ(::stat(linked.c_str(), &st), 0);
  if (::geteuid() == 0) {
    EXPECT_EQ(st.st_uid, 4321u);  // root gives the new file the old owner
  } else {
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  // No owner was lost: root kept it, and anyone else replaced a file of their own.
  EXPECT_EQ(notes.find("owner"), std::string::npos) << notes;
}

// A user who may replace a file (the folder is theirs) but not give the new
// one the old owner: the file is replaced with its mode, becomes theirs, and
// the note says whose it was; a single output and a file of extract's folder
// alike. Shown as root by replacing a file of root's in a child that has
// become another user.
TEST(OutputCommit, AnOwnerThatCannotBeKeptIsNamed) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root: only root can make a file of another user for this user to replace";
  const uid_t user = 65534;
  const gid_t group = 65534;
  const Bytes bytes = B("new");
  const struct {
    const char* name;
    fs::path target;  // in the case's folder
    void (*replace)(const Bytes&);
  } cases[] = {
      {"one output", "walk.lzma",
       [](const Bytes& b) {
         OutputCommit commit;
         commit.Stage("walk.lzma", b);
         commit.MoveAll();
         commit.Finish();
         TellNotes(commit);
       }},
      {"extract's folder", fs::path("out") / "config.json",
       [](const Bytes& b) {
         const OutputFile file{"config.json", b};
         WriteFilesTogether("out", {&file, 1}, true);
       }},
  };
  std::string unreachable;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fs::canonical(test::TempDir("owner"));
    const fs::path target = dir / c.target;
    fs::create_directories(target.parent_path());
    test::WriteFileBytes(target, B("old"));
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    ASSERT_EQ(::chown(dir.c_str(), user, group), 0);
    ASSERT_EQ(::chown(target.parent_path().c_str(), user, group), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The notes go to stderr, here the pipe. The folder is entered by its
      // name before the user changes, so the folders above it need only let
      // that user through where a step uses the whole path (extract's).
      ::dup2(pipeFds[1], 2);
      if (::chdir(dir.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
          ::setresuid(user, user, user) != 0) {
        std::fputs("error: cannot become user 65534\n", stderr);
      } else if (c.target.has_parent_path() && ::access(dir.c_str(), W_OK | X_OK) != 0) {
        std::fputs("unreachable", stderr);
      } else {
        try {
          c.replace(B("new"));
        } catch (const std::exception& e) {
          std::fprintf(stderr, "error: %s\n", e.what());
        }
      }
      std::fflush(stderr);
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (report == "unreachable") {
      unreachable = dir.string() + " cannot be reached by user 65534 through its parents";
      continue;
    }
    const std::string shown = c.target.has_parent_path() ? target.string() : c.target.string();
    EXPECT_EQ(report, "vistrelle: note: cannot keep the owner of " + shown +
                          " (user 0, group 0): the new file belongs to you\n");
    EXPECT_EQ(test::ReadFileBytes(target), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(Listing(dir), c.target.has_parent_path() ? (std::vector<std::string>{"out", "out/config.json"})
                                                       : std::vector<std::string>{"walk.lzma"});
  }
  if (!unreachable.empty()) GTEST_SKIP() << "extract's folder not shown: " << unreachable;
}

#ifndef _WIN32
// What a killed run left beside a target goes with the next run on that
// target; whatever is not provably a stale leftover of ours stays.
TEST(OutputCommit, TheNextRunRemovesWhatAKilledOneLeft) {
  const fs::path dir = test::TempDir("leftovers");
  // A process id that is surely gone: a child that has ended and been waited for.
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child), alive = std::to_string(getpid());
  const fs::path target = dir / "walk.lzma";
  const std::string newOf = LeftoverPrefix(target, kNewTag), oldOf = LeftoverPrefix(target, kOldTag);
  const std::string otherOf = LeftoverPrefix(dir / "other.lzma", kNewTag);
  const std::vector<std::string> stale = {newOf + dead + "-17", oldOf + dead + "-4242"};
  const std::vector<std::string> kept = {
      newOf + alive + "-17",    // a run that is still going
      otherOf + dead + "-17",   // another target's
      ".vistrelle-new-123456",  // a name of no run of ours
      newOf + dead + "-17x",    // not our form
      newOf + dead,             // nor this
      "walk.lzma.bak",
  };
  for (const std::string& name : stale) test::WriteFileBytes(dir / name, B("left"));
  for (const std::string& name : kept) test::WriteFileBytes(dir / name, B("kept"));
  fs::create_symlink("walk.lzma.bak", dir / (newOf + dead + "-9"));  // a link is never ours
  test::WriteFileBytes(target, B("old"));
  {
    OutputCommit commit;
    commit.Stage(target, B("new"));
    commit.MoveAll();
    commit.Finish();
  }
  std::vector<std::string> expected = kept;
  expected.push_back(newOf + dead + "-9");
  expected.push_back("walk.lzma");
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> names;  // the links' own names (Listing's relative() would follow them)
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(test::ReadFileBytes(target), B("new"));
  // The names stay short whatever the target's: the prefix is a hash.
  EXPECT_EQ(LeftoverPrefix(dir / std::string(250, 'x'), kNewTag).size(), kNewTag.size() + 9);
}
#endif

}  // namespace
}  // namespace vistrelle::cli
#endif
