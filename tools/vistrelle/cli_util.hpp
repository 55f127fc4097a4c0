#pragma once
// File helpers shared by the subcommands.
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace vistrelle::cli {

// The most ReadFile takes from one file (frames, settings): far beyond any
// frame or settings file, short of what would exhaust memory.
inline constexpr std::size_t kMaxReadBytes = std::size_t{1} << 30;

// Reads a whole file, at most kMaxReadBytes; throws std::runtime_error naming
// the path.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);

// Writes through a temporary file in the same folder and renames it into
// place, so that a failure never leaves a partial file behind.
void WriteFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The first half of that: `bytes` in a new temporary file beside `path`,
// whose path is returned; nothing is left behind when it fails.
std::filesystem::path WriteTemporaryBeside(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The second half: renames `temporary` onto `path`, removing it on failure.
void MoveIntoPlace(const std::filesystem::path& temporary, const std::filesystem::path& path);

}  // namespace vistrelle::cli
