/*
 * Packs a clip's package and display name into one resource section, listing both as public rows
 * that only view the caller's bytes and passing them to WriteResourceSection.
 */
#include "authoring/pack/clip_resource_section.hpp"

#include "format/resource_section/resource_section.hpp"
#include "format/resource_section/resource_section_writer.hpp"

namespace vistrelle {

std::vector<std::uint8_t> ClipResourceSection(std::string_view name, std::span<const std::uint8_t> package) {
  const ResourceEntry rows[] = {
      {kPackageResourceName, kResourcePublic, package, 0},
      {kNameResourceName, kResourcePublic, {reinterpret_cast<const std::uint8_t*>(name.data()), name.size()}, 0},
  };
  return WriteResourceSection(rows);
}

}  // namespace vistrelle
