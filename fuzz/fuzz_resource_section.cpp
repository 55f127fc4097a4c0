// The resource section on arbitrary bytes. Whatever the reader accepts, the
// writer must write back to a section that reads as the same entries: names,
// flags and data, in the same order.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/error.hpp"
#include "format/resource_section/resource_section.hpp"
#include "format/resource_section/resource_section_writer.hpp"

namespace {

bool SameEntries(const std::vector<vistrelle::ResourceEntry>& a, const std::vector<vistrelle::ResourceEntry>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].flags != b[i].flags) return false;
    if (!std::equal(a[i].data.begin(), a[i].data.end(), b[i].data.begin(), b[i].data.end())) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  try {
    const vistrelle::ResourceSection section(bytes);
    for (const vistrelle::ResourceEntry& e : section.entries()) {
      const bool inside =
          e.data.empty() || (e.data.data() >= section.area().data() &&
                             e.data.data() + e.data.size() <= section.area().data() + section.area().size());
      if (!inside) __builtin_trap();
    }
    const std::vector<std::uint8_t> again = vistrelle::WriteResourceSection(section.entries());
    const vistrelle::ResourceSection reread(again);
    if (!SameEntries(section.entries(), reread.entries())) __builtin_trap();
  } catch (const vistrelle::Error&) {
  }
  return 0;
}
