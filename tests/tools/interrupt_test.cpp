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
#include "vistrelle/frame_encoder.hpp"
#include "vistrelle/png.hpp"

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
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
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
      const int fd = open((dir / "fifo").c_str(), O_RDONLY);
      char byte = 0;
      if (fd >= 0 && read(fd, &byte, 1) == 1) close(fd);
      _exit(0);
    }
    const CommandResult r = RunCommand({tool, "pack", frames.string(), "--name", "W", "-o", (dir / "fifo").string(),
                                        "--resources", (dir / "r.clipres").string(), "--force"});
    waitpid(reader, nullptr, 0);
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
    bool moved = false;
    for (int i = 0; i < 6000 && !moved; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      moved = ReadFileBytes(dir / "r.clipres") != kOld;
    }
    ASSERT_TRUE(moved) << "the tool never replaced the section";
    kill(tool, signal);
    int status = 0;
    ASSERT_EQ(waitpid(tool, &status, 0), tool);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_EQ(ReadFileBytes(dir / "r.clipres"), kOld);
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"fifo", "frames", "r.clipres"}));
  }
}

}  // namespace
}  // namespace vistrelle::test

#endif
