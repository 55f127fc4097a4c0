#pragma once
// Shared test helpers: reading files, the default clip's paths, running the tool.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vistrelle::test {

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The build's paths live in test_support.cpp alone: a suite's files then
// compile alike in every build folder and share the compiler cache.
std::filesystem::path ClipDir();
std::filesystem::path DefaultPackagePath();
std::filesystem::path DefaultResourcesPath();
std::filesystem::path DefaultModulePath();
std::filesystem::path ToolPath();
// The default clip's name, as DllTemplate/CMakeLists.txt gives it.
std::string DefaultClipName();

// The default package as built from the committed frames.
const std::vector<std::uint8_t>& DefaultPackage();
// Its decompressed object-graph stream.
const std::vector<std::uint8_t>& DefaultStream();

// A fresh, empty folder under the test binary folder, unique per call.
std::filesystem::path TempDir(const std::string& tag);

struct CommandResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};
// Runs `args` (argv[0] first) without a shell and captures both outputs.
CommandResult RunCommand(const std::vector<std::string>& args);
// Runs the tool with `args` after its path.
CommandResult Tool(std::vector<std::string> args);

// A sprite-sheet description of `frames` 1 x 1 frames of a 1 x 1 image, listed
// (json-array) or keyed by the names "f0", "f1", ... (json-hash); frame i
// lasts i ms, so the order shows.
std::string TinySpriteSheet(std::size_t frames, bool keyed);

}  // namespace vistrelle::test
