// Module templates from arbitrary bytes. Telling one and stamping a small
// clip into it either refuse with Error or give a module that reads
// back as one: the same kind of file, carrying exactly the stamped section.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "module/common/module_file.hpp"
#include "module/stamp/module_stamp.hpp"
#include "format/resource_section/resource_section.hpp"
#include "authoring/pack/clip_resource_section.hpp"

namespace {

const std::vector<std::uint8_t>& Section() {
  static const std::vector<std::uint8_t> section = [] {
    static constexpr std::uint8_t kPackage[] = {0x5D, 0, 0, 0x80, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    static constexpr std::string_view kName = "fuzz";
    return vistrelle::ClipResourceSection(kName, kPackage);
  }();
  return section;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  vistrelle::ModulePlatform platform{};
  try {
    platform = vistrelle::CheckModuleTemplate(bytes);
  } catch (const vistrelle::Error&) {
    return 0;
  }
  vistrelle::ModuleIdentityStamp identity;
  identity.name = "fuzz";
  std::vector<std::uint8_t> module;
  try {
    module = vistrelle::StampModule(bytes, identity, Section());
  } catch (const vistrelle::Error&) {
    return 0;  // a template the checks passed can still lack room, e.g. for the name
  }
  const vistrelle::FileKind kind = vistrelle::DetectFileKind(module);
  const vistrelle::FileKind wanted =
      platform == vistrelle::ModulePlatform::Linux ? vistrelle::FileKind::ElfModule : vistrelle::FileKind::PeModule;
  if (kind != wanted) std::abort();
  // Bounded: the template, the section and the alignment between them.
  if (module.size() > size + Section().size() + (1u << 16)) std::abort();
  const std::span<const std::uint8_t> carried = vistrelle::FindModuleResourceSection(module);
  if (!std::equal(carried.begin(), carried.end(), Section().begin(), Section().end())) std::abort();
  return 0;
}
