// The tool's file reader: a small file costs its own size, not a read step,
// whatever way it comes (a file, a pipe).
#include "cli/cli_util.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "test_support.hpp"

namespace vistrelle::cli {
namespace {

namespace fs = std::filesystem;

// A folder of thousands of small frames is read file by file and every
// buffer is kept: each must hold about its bytes.
TEST(ReadFile, KeepsNoSpareBeyondTheBytes) {
  const fs::path dir = test::TempDir("read");
  for (const std::size_t size : {std::size_t{0}, std::size_t{112}, std::size_t{70'000}, std::size_t{3'000'001}}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    test::WriteFileBytes(dir / "f", bytes);
    const std::vector<std::uint8_t> read = ReadFile(dir / "f");
    EXPECT_EQ(read, bytes);
    EXPECT_LE(read.capacity(), size + 16);
  }
}

#ifndef _WIN32
TEST(ReadFile, APipeIsReadWholeWithoutSpare) {
  const fs::path dir = test::TempDir("read");
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string text(200'000, 'x');
  // The writer runs in a child so the read below meets a real pipe.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(120);  // a read that fails before opening the FIFO must not leave this writer blocked for good
    FILE* out = std::fopen(fifo.c_str(), "wb");
    if (out == nullptr) _exit(1);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    _exit(0);
  }
  const std::vector<std::uint8_t> read = ReadFile(fifo);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(std::string(read.begin(), read.end()), text);
  EXPECT_LE(read.capacity(), text.size() + 16);
}
#endif

}  // namespace
}  // namespace vistrelle::cli
