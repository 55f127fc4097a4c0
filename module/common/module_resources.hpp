#pragma once
// A module file's resources, whatever its form: the resource section of an
// ELF or PE module, or the resource rows and area of an assembly.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vistrelle {

struct ModuleResource {
  std::string name;
  std::uint32_t flags = 0;
  std::uint32_t areaOffset = 0;        // of the entry's length field in the area
  std::span<const std::uint8_t> data;  // a view into the file; empty when the data is elsewhere
  std::string elsewhere;               // where the data lies when it is not in this file, e.g. "file \"x.bin\""
};

struct ModuleResources {
  std::vector<ModuleResource> rows;  // stored order

  // Exact, case-sensitive name match.
  const ModuleResource* Find(std::string_view name) const noexcept;
  // The bytes of resource `name`, which must be in this file; throws
  // Error(Layer::Resource) when it is missing or lies elsewhere.
  std::span<const std::uint8_t> Data(std::string_view name) const;
};

// Throws Error when the file is not a module or is damaged.
ModuleResources ReadModuleResources(std::span<const std::uint8_t> file);

}  // namespace vistrelle
