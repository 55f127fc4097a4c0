// Outputs under interruption, with the real tool in a child process: a
// reader that leaves (a pipe, a FIFO) and SIGINT or SIGTERM while the tool
// is held at a known point are failures that put every other output back.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "traced.hpp"
#include "format/png/png_writer.hpp"
#include "format/png/png.hpp"

namespace vistrelle::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A frame of noise, so the package is far larger than a pipe's buffer and
// the tool is still writing when the reader leaves.
fs::path NoiseFrames(const fs::path& dir) {
  Image image{320, 320, std::vector<std::uint8_t>(320 * 320 * 4)};
  std::mt19937 random(7);
  for (std::uint8_t& b : image.rgba) b = static_cast<std::uint8_t>(random());
  fs::create_directories(dir / "frames");
  WriteFileBytes(dir / "frames" / "1.png", EncodeFrame(image));
  return dir / "frames";
}

pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // As at a terminal: a test run in the background has SIGINT ignored,
    // and the tool keeps what it was started with.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // A mask inherited from the runner would keep the signals from the tool for good.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Bounds in wall-clock time, not in rounds of a sleep that a loaded machine
// stretches: generous, so that only a fault reaches them.
constexpr auto kBound = std::chrono::seconds(120);

// The child's status; one that does not end within the bound is killed and
// reported, so that a fault shows as a failure, never as a hang.
int WaitFor(pid_t child) {
  int status = 0;
  for (const auto end = std::chrono::steady_clock::now() + kBound; std::chrono::steady_clock::now() < end;) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  ADD_FAILURE() << "the child did not end within " << kBound.count() << " s";
  return status;
}

const Bytes kOld = {'o', 'l', 'd'};

TEST(Interrupt, AReaderThatLeavesRollsBackTheOtherOutputs) {
  const fs::path dir = TempDir("pipe");
  const fs::path frames = NoiseFrames(dir);
  const std::string tool = ToolPath().string();
  // Through a shell: `| head -c 10`, the tool's status kept in a file.
  {
    WriteFileBytes(dir / "r.clipres", kOld);
    const std::string command = "cd '" + dir.string() + "' && ('" + tool + "' pack frames --name W -o - --resources " +
                                "r.clipres --force; echo $? > status) | head -c 10 > /dev/null";
    ASSERT_EQ(RunCommand({"/bin/sh", "-c", command}).exitCode, 0);
    const Bytes status = ReadFileBytes(dir / "status");
    EXPECT_EQ(std::string(status.begin(), status.end()), "1\n");
    EXPECT_EQ(ReadFileBytes(dir / "r.clipres"), kOld);
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"frames", "r.clipres", "status"}));
    fs::remove(dir / "status");
  }
  // A FIFO whose reader takes one byte and goes.
  {
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const pid_t reader = fork();
    if (reader == 0) {
      alarm(120);  // a tool that never opens the FIFO must not leave this reader blocked for good
      const int fd = open((dir / "fifo").c_str(), O_RDONLY);
      char byte = 0;
      if (fd >= 0 && read(fd, &byte, 1) == 1) close(fd);
      _exit(0);
    }
    const CommandResult r = RunCommand({tool, "pack", frames.string(), "--name", "W", "-o", (dir / "fifo").string(),
                                        "--resources", (dir / "r.clipres").string(), "--force"});
    WaitFor(reader);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Broken pipe"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(dir / "r.clipres"), kOld);
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"fifo", "frames", "r.clipres"}));
  }
}

// The tool has moved the new section into place and waits for a reader of
// the FIFO: a signal then puts the old section back before the tool ends by it.
TEST(Interrupt, SigintAndSigtermRollBackBeforeTheToolEnds) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const fs::path dir = TempDir("signal");
    const fs::path frames = NoiseFrames(dir);
    WriteFileBytes(dir / "r.clipres", kOld);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const pid_t tool = Spawn({ToolPath().string(), "pack", frames.string(), "--name", "W", "-o",
                              (dir / "fifo").string(), "--resources", (dir / "r.clipres").string(), "--force"});
    ASSERT_GT(tool, 0);
    // The new section in place is the tool's marker that it holds signals
    // and waits on the FIFO; a tool that ends first fails at once.
    bool moved = false, ended = false;
    int early = 0;
    for (const auto end = std::chrono::steady_clock::now() + kBound;
         !moved && !ended && std::chrono::steady_clock::now() < end;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      moved = ReadFileBytes(dir / "r.clipres") != kOld;
      ended = !moved && waitpid(tool, &early, WNOHANG) == tool;
    }
    if (!moved) {
      if (!ended) {
        kill(tool, SIGKILL);
        waitpid(tool, nullptr, 0);
      }
      FAIL() << (ended ? "the tool ended (status " + std::to_string(early) + ") before replacing the section"
                       : std::string("the tool never replaced the section"));
    }
    kill(tool, signal);
    const int status = WaitFor(tool);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(ReadFileBytes(dir / "r.clipres"), kOld);
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"fifo", "frames", "r.clipres"}));
  }
}

// SIGKILL while the tool waits on the FIFO, with the new section in place and
// the old one kept aside: nothing can roll back, but the next run on the
// section removes what the killed one left beside it.
TEST(Interrupt, WhatAKilledPackLeftGoesWithTheNextRun) {
  const fs::path dir = TempDir("kill-pack");
  const fs::path frames = NoiseFrames(dir);
  WriteFileBytes(dir / "r.clipres", kOld);
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::vector<std::string> pack = {ToolPath().string(),
                                         "pack",
                                         frames.string(),
                                         "--name",
                                         "W",
                                         "-o",
                                         (dir / "fifo").string(),
                                         "--resources",
                                         (dir / "r.clipres").string(),
                                         "--force"};
  const pid_t tool = Spawn(pack);
  ASSERT_GT(tool, 0);
  bool moved = false;
  for (const auto end = std::chrono::steady_clock::now() + kBound; !moved && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    moved = ReadFileBytes(dir / "r.clipres") != kOld;
  }
  kill(tool, SIGKILL);
  WaitFor(tool);
  ASSERT_TRUE(moved) << "the tool never replaced the section";
  const std::vector<std::string> left = Listing(dir);
  ASSERT_EQ(left.size(), 4u) << "the old section kept aside, beside fifo, frames and r.clipres";
  EXPECT_EQ(left[0].rfind(".vistrelle-old-", 0), 0u) << left[0];
  std::vector<std::string> again = pack;
  again[6] = (dir / "out.lzma").string();
  EXPECT_EQ(RunCommand(again).exitCode, 0);
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"fifo", "frames", "out.lzma", "r.clipres"}));
}

// A package of `frames` small frames, made by the tool.
fs::path Package(const fs::path& dir, int frames) {
  const fs::path in = dir / ("frames" + std::to_string(frames));
  fs::create_directories(in);
  for (int i = 1; i <= frames; ++i) {
    Image image{8, 8, std::vector<std::uint8_t>(8 * 8 * 4, static_cast<std::uint8_t>(i))};
    WriteFileBytes(in / (std::to_string(i) + ".png"), EncodeFrame(image));
  }
  const fs::path out = dir / ("clip" + std::to_string(frames) + ".lzma");
  EXPECT_EQ(RunCommand({ToolPath().string(), "pack", in.string(), "--name", "W", "-o", out.string()}).exitCode, 0);
  return out;
}

// Every file of a folder with its bytes.
std::vector<std::pair<std::string, Bytes>> Contents(const fs::path& dir) {
  std::vector<std::pair<std::string, Bytes>> all;
  for (const std::string& name : Listing(dir)) all.emplace_back(name, ReadFileBytes(dir / name));
  return all;
}

// extract --force of 100 frames over a folder of 2 (plus a file of the
// user's), ended by a signal at varied points: the folder is always the old
// one or the new one, never a mix; SIGINT and SIGTERM leave nothing else
// behind, and what SIGKILL leaves the next run on that folder removes.
// The folders both extract tests start from, in `dir`/work: "old", a
// folder of 2 frames and a file of the user's, and "new", what extract
// --force of 100 frames makes of it (the user's file kept).
struct ExtractFolders {
  explicit ExtractFolders(const fs::path& dir)
      : big(Package(dir, 100)), small(Package(dir, 2)), work(dir / "work"), tool(ToolPath().string()) {
    fs::create_directories(work);
    EXPECT_EQ(RunCommand({tool, "extract", small.string(), "-o", (work / "old").string()}).exitCode, 0);
    WriteFileBytes(work / "old" / "notes.txt", kOld);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunCommand({tool, "extract", big.string(), "-o", (work / "new").string()}).exitCode, 0);
    run = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    WriteFileBytes(work / "new" / "notes.txt", kOld);
    oldFolder = Contents(work / "old");
    newFolder = Contents(work / "new");
  }
  fs::path big, small, work;
  std::string tool;
  std::chrono::microseconds run{};  // one extract of the 100 frames
  std::vector<std::pair<std::string, Bytes>> oldFolder, newFolder;
};

TEST(Interrupt, ExtractLeavesTheOldFolderOrTheNewOne) {
  const ExtractFolders folders(TempDir("extract-kill"));
  if (testing::Test::HasFailure()) return;
  const auto& [big, small, work, tool, run, oldFolder, newFolder] = folders;
  // The signals fall anywhere from the start to a little past a whole run.
  // A loaded machine runs the children slower or faster than this one, so
  // the span follows the outcomes: wider after the old folder, narrower after
  // the new one, which keeps the signals around the swap whatever the load.
  auto span = static_cast<unsigned>(run.count() * 5 / 4 + 1);
  std::mt19937 random(11);
  int sawOld = 0, sawNew = 0;
  for (const int signal : {SIGKILL, SIGINT, SIGTERM})
    for (int attempt = 0; attempt < 6; ++attempt) {
      SCOPED_TRACE(testing::Message() << "signal " << signal << ", attempt " << attempt);
      fs::remove_all(work / "out");
      fs::copy(work / "old", work / "out");
      const pid_t child = Spawn({tool, "extract", big.string(), "-o", (work / "out").string(), "--force"});
      std::this_thread::sleep_for(std::chrono::microseconds(random() % span));
      kill(child, signal);
      WaitFor(child);
      const auto now = Contents(work / "out");
      ASSERT_TRUE(now == oldFolder || now == newFolder) << Listing(work / "out").size() << " files";
      (now == oldFolder ? sawOld : sawNew)++;
      span = now == oldFolder ? span / 4 * 5 + 1 : span / 5 * 4 + 1;
      std::vector<std::string> names = Listing(work);
      if (signal != SIGKILL) EXPECT_EQ(names, (std::vector<std::string>{"new", "old", "out"}));
      // The next run on the folder finds and removes what a killed run left.
      ASSERT_EQ(RunCommand({tool, "extract", small.string(), "-o", (work / "out").string(), "--force"}).exitCode, 0);
      EXPECT_EQ(Listing(work), (std::vector<std::string>{"new", "old", "out"}));
    }
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

// Signals at two fixed points of extract --force's swap, each sent by
// strace's fault injection on entering a call the tool makes there: the one
// syncfs (the new folder wholly staged, nothing swapped yet) and the fsync of
// the folder around the target just after the swap (the old folder not yet
// removed). SIGKILL leaves the old folder or the new one whole and the other
// beside it under the staged name, which the next run on the target removes;
// SIGINT and SIGTERM, even just after the swap, leave the target as it was
// (no folder where there was none) and nothing beside it.
TEST(Interrupt, ExtractSignalledJustBeforeOrJustAfterTheSwap) {
  const std::string why = WhyNoStrace();
  if (!why.empty()) GTEST_SKIP() << why;
  const ExtractFolders folders(TempDir("extract-fixed-kill"));
  if (testing::Test::HasFailure()) return;
  const auto& [big, small, work, tool, run, oldFolder, newFolder] = folders;
  using Folder = std::vector<std::pair<std::string, Bytes>>;
  const struct {
    const char* call;
    const char* signal;
    int number;
    bool existed;
    const Folder* after;  // nullptr: no folder
    const Folder* left;   // under the staged name; nullptr: nothing
  } points[] = {
      {"syncfs", "KILL", SIGKILL, true, &oldFolder, &newFolder},
      {"fsync", "KILL", SIGKILL, true, &newFolder, &oldFolder},
      {"syncfs", "INT", SIGINT, true, &oldFolder, nullptr},
      {"fsync", "INT", SIGINT, true, &oldFolder, nullptr},
      {"fsync", "TERM", SIGTERM, true, &oldFolder, nullptr},
      {"fsync", "INT", SIGINT, false, nullptr, nullptr},
  };
  for (const auto& point : points) {
    SCOPED_TRACE(testing::Message() << "SIG" << point.signal << " at " << point.call
                                    << (point.existed ? " over the old folder" : " into a new folder"));
    fs::remove_all(work / "out");
    if (point.existed) fs::copy(work / "old", work / "out");
    const CommandResult signalled =
        RunCommand({StracePath().string(), "-f", "-o", "/dev/null", "-e", std::string("trace=") + point.call, "-e",
                    std::string("inject=") + point.call + ":signal=" + point.signal, tool, "extract", big.string(),
                    "-o", (work / "out").string(), "--force"});
    EXPECT_EQ(signalled.exitCode, 128 + point.number) << signalled.err;
    if (point.after == nullptr)
      EXPECT_FALSE(fs::exists(work / "out"));
    else
      EXPECT_TRUE(Contents(work / "out") == *point.after) << Listing(work / "out").size() << " files";
    std::vector<std::string> names = Listing(work);
    if (point.left == nullptr) {
      EXPECT_EQ(names.size(), point.existed ? 3u : 2u) << names[0];
    } else {
      ASSERT_EQ(names.size(), 4u) << "new, old, out and what the killed run left";
      EXPECT_TRUE(names[0].starts_with(".vistrelle-dir-")) << names[0];
      EXPECT_TRUE(Contents(work / names[0]) == *point.left);
    }
    ASSERT_EQ(RunCommand({tool, "extract", small.string(), "-o", (work / "out").string(), "--force"}).exitCode, 0);
    EXPECT_EQ(Listing(work), (std::vector<std::string>{"new", "old", "out"}));
  }
}

}  // namespace
}  // namespace vistrelle::test

#endif
