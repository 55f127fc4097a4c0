#include "cli/cli_util.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "common/quoted.hpp"

namespace vistrelle::cli {

namespace {
std::mutex g_inputLock;
char g_input[600] = "";
}  // namespace

void NoteInput(const std::filesystem::path& path) {
  const std::string text = " while working on " + Escaped(path.string());
  const std::lock_guard<std::mutex> lock(g_inputLock);
  std::snprintf(g_input, sizeof g_input, "%s", text.c_str());
}

const char* NotedInput() noexcept { return g_input; }

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  NoteInput(path);
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status))
    throw std::runtime_error("cannot read " + path.string() + ": it is a folder, not a file");
  // A device gives bytes without end (/dev/zero) or waits for them (a
  // terminal); a pipe is read, up to the cap.
  if (std::filesystem::is_character_file(status) || std::filesystem::is_block_file(status))
    throw std::runtime_error("cannot read " + path.string() + ": it is a device, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  // A regular file is read into a buffer of its own size (plus one byte, to
  // see that it did not grow); a pipe in doubling steps, so that one without
  // end stops at the cap. Either way the spare goes back before returning:
  // a folder of thousands of small frames holds their bytes, not a step each.
  std::vector<std::uint8_t> bytes;
  std::size_t step = 64u << 10;
  if (std::filesystem::is_regular_file(status)) {
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec) step = static_cast<std::size_t>(std::min<std::uintmax_t>(size, kMaxReadBytes)) + 1;
  }
  while (in) {
    if (bytes.size() >= kMaxReadBytes)
      throw std::runtime_error("cannot read " + path.string() + ": it holds more than " +
                               std::to_string(kMaxReadBytes >> 20) + " MiB");
    const std::size_t had = bytes.size();
    const std::size_t want = std::min(step, kMaxReadBytes + 1 - had);
    bytes.resize(had + want);
    in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(want));
    bytes.resize(had + static_cast<std::size_t>(in.gcount()));
    step = std::max(step, bytes.size());
  }
  if (in.bad()) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  if (bytes.size() > kMaxReadBytes)
    throw std::runtime_error("cannot read " + path.string() + ": it holds more than " +
                             std::to_string(kMaxReadBytes >> 20) + " MiB");
  bytes.shrink_to_fit();
  return bytes;
}

void WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, const std::string& what) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create a file for " + what + ": " + std::strerror(errno));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    const std::string why = std::strerror(errno);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    throw std::runtime_error("cannot write " + what + ": " + why);
  }
}

}  // namespace vistrelle::cli
