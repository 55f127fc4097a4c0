/*
 * Builds the row table and the area side by side in one pass over the entries, then joins them
 * behind the header, whose offset and length fields need both final sizes.
 */
#include "format/resource_section/resource_section_writer.hpp"

#include <limits>
#include <string>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace vistrelle {

std::vector<std::uint8_t> WriteResourceSection(std::span<const ResourceEntry> entries) {
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> area;
  for (const ResourceEntry& e : entries) {
    if (e.data.size() > std::numeric_limits<std::uint32_t>::max() - area.size() - 4)
      throw Error(Layer::Resource, "resource '" + std::string(e.name) + "' is too large");
    // The offset is the area's size before this entry is appended, so the areaOffset the caller
    // passed is ignored. Data of 3 and 5 bytes gives offsets 0 and 7 and an area of 16.
    detail::AppendU32(rows, static_cast<std::uint32_t>(area.size()));
    detail::AppendU32(rows, e.flags);
    detail::AppendU32(rows, static_cast<std::uint32_t>(e.name.size()));
    detail::AppendText(rows, e.name);
    detail::AppendU32(area, static_cast<std::uint32_t>(e.data.size()));
    detail::AppendBytes(area, e.data);
  }
  std::vector<std::uint8_t> out;
  out.reserve(kResourceSectionHeaderSize + rows.size() + area.size());
  detail::AppendText(out, kResourceSectionMagic);
  detail::AppendU32(out, static_cast<std::uint32_t>(entries.size()));
  detail::AppendU32(out, static_cast<std::uint32_t>(kResourceSectionHeaderSize + rows.size()));
  detail::AppendU32(out, static_cast<std::uint32_t>(area.size()));
  detail::AppendBytes(out, rows);
  detail::AppendBytes(out, area);
  return out;
}

}  // namespace vistrelle
