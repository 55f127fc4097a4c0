/*
 * Parses a section in one pass over the row table, checking each row against its entry in the area
 * as it goes, and throws at the first mismatch. Names and data are views into the caller's bytes,
 * so that buffer must outlive the object and whatever Find returns. A section that parses has no
 * unused bytes between header, rows and entries.
 */
#include "format/resource_section/resource_section.hpp"

#include <limits>
#include <string>

#include "common/bytes.hpp"
#include "common/error.hpp"

namespace vistrelle {

namespace {
constexpr std::size_t kHeaderSize = kResourceSectionHeaderSize;

[[noreturn]] void Fail(const std::string& what, std::uint64_t offset) { throw Error(Layer::Resource, what, offset); }
}  // namespace

ResourceSection::ResourceSection(std::span<const std::uint8_t> section) {
  if (section.size() < kHeaderSize) Fail("section shorter than its 20-byte header", 0);
  if (std::string_view(reinterpret_cast<const char*>(section.data()), 8) != kResourceSectionMagic)
    Fail("bad magic, not a resource section", 0);
  const std::uint32_t rowCount = detail::LoadU32(section.data() + 8);
  const std::uint32_t areaOffset = detail::LoadU32(section.data() + 12);
  const std::uint32_t areaLength = detail::LoadU32(section.data() + 16);
  // The order matters: areaOffset is known to be within the section before it is subtracted, so
  // the unsigned difference cannot wrap.
  if (areaOffset < kHeaderSize || areaOffset > section.size() || areaLength > section.size() - areaOffset)
    Fail("resource area lies outside the section", 12);
  area_ = section.subspan(areaOffset, areaLength);
  // Each row takes at least 12 bytes: the count cannot ask for more than the table holds.
  if (rowCount > (areaOffset - kHeaderSize) / 12) Fail("row count exceeds the row table", 8);
  entries_.reserve(rowCount);
  std::size_t pos = kHeaderSize;
  // Stays at or below area_.size(), and each row's offset must equal it before being used, so the
  // subtractions from area_.size() below cannot wrap.
  std::uint64_t expectedEntry = 0;
  for (std::uint32_t i = 0; i < rowCount; ++i) {
    // Still needed after the row count check, because names use up table space beyond the 12 fixed
    // bytes.
    if (areaOffset - pos < 12) Fail("row " + std::to_string(i) + " runs past the row table", pos);
    ResourceEntry e;
    e.areaOffset = detail::LoadU32(section.data() + pos);
    e.flags = detail::LoadU32(section.data() + pos + 4);
    const std::uint32_t nameLength = detail::LoadU32(section.data() + pos + 8);
    pos += 12;
    if (nameLength > areaOffset - pos) Fail("name of row " + std::to_string(i) + " runs past the row table", pos);
    e.name = std::string_view(reinterpret_cast<const char*>(section.data() + pos), nameLength);
    pos += nameLength;
    // Entries follow each other in row order with no gap.
    if (e.areaOffset != expectedEntry)
      Fail("entry of row " + std::to_string(i) + " is not where the previous one ended", pos - 12 - nameLength);
    if (area_.size() - e.areaOffset < 4)
      Fail("entry of row " + std::to_string(i) + " runs past the area", areaOffset + e.areaOffset);
    const std::uint32_t length = detail::LoadU32(area_.data() + e.areaOffset);
    if (length > area_.size() - e.areaOffset - 4)
      Fail("data of row " + std::to_string(i) + " runs past the area", areaOffset + e.areaOffset);
    e.data = area_.subspan(e.areaOffset + 4, length);
    // An entry at 0 with 3 data bytes puts the next one at 7.
    expectedEntry = std::uint64_t{e.areaOffset} + 4 + length;
    for (const ResourceEntry& prior : entries_)
      if (prior.name == e.name) Fail("resource name '" + std::string(e.name) + "' occurs twice", pos - nameLength);
    entries_.push_back(e);
  }
  // With no rows, this requires areaOffset to be 20, and the next check an empty area.
  if (pos != areaOffset) Fail("bytes between the row table and the area", pos);
  if (expectedEntry != area_.size()) Fail("bytes after the last entry of the area", areaOffset + expectedEntry);
}

// Scans in row order; the pointer refers into entries_, and null means no such name.
const ResourceEntry* ResourceSection::Find(std::string_view name) const noexcept {
  for (const ResourceEntry& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace vistrelle
