#pragma once
// The module's resource section: a row table (offset, flags, name) followed by
// the resource area, whose entries are a 32-bit little-endian length and that
// many data bytes, in row order with no gaps.
//
// Section layout (all integers little-endian):
//   0   8  magic "VCLIPRS1"
//   8   4  row count
//   12  4  offset of the resource area from the section start
//   16  4  length of the resource area
//   20  ..  rows: offset of the entry in the area (4), flags (4), name length (4), name bytes
//   area
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vistrelle/identity.hpp"

namespace vistrelle {

inline constexpr std::string_view kResourceSectionName = ".clipres";
inline constexpr std::string_view kResourceSectionMagic = "VCLIPRS1";
inline constexpr std::uint32_t kResourcePublic = 1;
inline constexpr std::size_t kResourceSectionHeaderSize = 20;

struct ResourceEntry {
  std::string_view name;
  std::uint32_t flags = kResourcePublic;
  std::span<const std::uint8_t> data;
  std::uint32_t areaOffset = 0;  // offset of the entry's length field in the area (when read)
};

// A checked view of a resource section; throws Error(Layer::Resource).
class ResourceSection {
 public:
  explicit ResourceSection(std::span<const std::uint8_t> section);

  const std::vector<ResourceEntry>& entries() const noexcept { return entries_; }
  std::span<const std::uint8_t> area() const noexcept { return area_; }
  // Exact, case-sensitive name match.
  const ResourceEntry* Find(std::string_view name) const noexcept;

 private:
  std::vector<ResourceEntry> entries_;
  std::span<const std::uint8_t> area_;
};

}  // namespace vistrelle
