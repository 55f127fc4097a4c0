#pragma once
// File helpers shared by the subcommands.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace vistrelle::cli {

// The most ReadFile takes from one file (frames, settings): far beyond any
// frame or settings file, short of what would exhaust memory.
inline constexpr std::size_t kMaxReadBytes = std::size_t{1} << 30;

// The input the command works on, for a report of running out of memory:
// set by ReadFile and by whatever reads an input another way. Kept escaped
// in a fixed buffer, so that the report itself allocates nothing.
void NoteInput(const std::filesystem::path& path);
// "while working on PATH", or "" when no input was noted.
const char* NotedInput() noexcept;

// Reads a whole file, at most kMaxReadBytes; throws std::runtime_error naming
// the path.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);

// Writes `bytes` to a file that no one else sees yet (a temporary, or a file
// in a private folder), truncating it; when that fails, the partial file is
// removed and std::runtime_error says which output could not be written.
// A user's outputs go in through output/writer.hpp, never straight here.
void WriteNewFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes, const std::string& what);

}  // namespace vistrelle::cli
