/*
 * Reads whole files into memory under a size cap and writes byte buffers to disk, turning stream
 * failures into a std::runtime_error that carries the system's reason.
 */
#include "cli_util.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vistrelle::cli {

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  // A failed status is not reported here; a missing file falls through to the open below, which
  // gives the reason.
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
  // In steps, so that a pipe without end stops at the cap.
  std::vector<std::uint8_t> bytes;
  constexpr std::size_t kStep = 1u << 20;
  while (in) {
    if (bytes.size() >= kMaxReadBytes)
      throw std::runtime_error("cannot read " + path.string() + ": it holds more than " +
                               std::to_string(kMaxReadBytes >> 20) + " MiB");
    const std::size_t had = bytes.size();
    // The buffer grows by a full step and is then cut to what arrived. A 2.5 MiB file takes three
    // reads, the last one short, which sets end of file and ends the loop.
    bytes.resize(had + kStep);
    in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(kStep));
    bytes.resize(had + static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  return bytes;
}

void WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, const std::string& what) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create a file for " + what + ": " + std::strerror(errno));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk can surface here and the stream is tested
  // afterwards.
  out.close();
  if (!out) {
    // Saved first, as removing the file may change errno.
    const std::string why = std::strerror(errno);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    throw std::runtime_error("cannot write " + what + ": " + why);
  }
}

}  // namespace vistrelle::cli
