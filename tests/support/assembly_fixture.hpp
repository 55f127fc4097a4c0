#pragma once
// Clip modules in their original form, compiled at test time with Mono's C#
// compiler: an assembly that references a stand-in converter and embeds (or
// links) the resources it is given.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vistrelle::test {

struct FixtureResource {
  std::string name;
  std::vector<std::uint8_t> bytes;
  bool linked = false;  // -linkresource: the data stays in a file beside the module
};

struct AssemblyFixture {
  std::string stem;                        // the assembly and file name, without ".dll"
  bool x64 = true;                         // -platform:x64; false: AnyCPU (a PE32 image)
  std::vector<FixtureResource> resources;  // in the compiler's argument order
  // The clip's version block, given as a Win32 resource file; its company is
  // "Old Clips Ltd", its copyright "\u00A9 Old Clips".
  bool versionBlock = true;
  bool standardKey = false;  // delay-signed with the 16-byte standard public key
};

// Where the compiler is, or nullopt: tests then skip with a message.
std::optional<std::filesystem::path> CSharpCompiler();

// Compiles the fixture into a fresh folder and returns the module's path;
// fails the calling test (ADD_FAILURE) and returns nullopt when the compiler fails.
std::optional<std::filesystem::path> BuildAssemblyFixture(const AssemblyFixture& fixture, const std::string& tag);

}  // namespace vistrelle::test
