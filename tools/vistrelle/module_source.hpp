#pragma once
// A clip module taken apart to be built again as a native module: its
// package and name exactly as stored, whatever form the module is in (ours on
// Linux or Windows, or the original assembly form).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vistrelle::cli {

struct ModuleSource {
  std::vector<std::uint8_t> package;
  std::string name;                      // the name resource's bytes
  std::optional<std::string> company;    // the version block's CompanyName, where there is one
  std::optional<std::string> copyright;  // and its LegalCopyright
};

// Reads the module and decodes its package once, so that a damaged clip is
// refused before anything is built from it. Throws FormatError or
// std::runtime_error naming what is wrong.
ModuleSource ReadModuleSource(const std::filesystem::path& path);

}  // namespace vistrelle::cli
