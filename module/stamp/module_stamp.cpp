/*
 * Turns a module template into a finished module, choosing the ELF or PE path from the template's
 * own bytes instead of from a platform argument. StampModule checks the clip name first, then the
 * resource section's header, and only then looks at the template, so the format code in detail
 * receives a checked name and section. The naming functions supply the file names that template
 * lookup searches for. Nothing is kept between calls.
 */
#include "module/stamp/module_stamp.hpp"

#include <string>

#include "module/stamp/module_stamp_detail.hpp"
#include "module/version_block/pe_version_writer.hpp"
#include "module/common/charset_text.hpp"
#include "module/common/clip_name.hpp"
#include "common/bytes.hpp"
#include "module/elf/elf_file.hpp"
#include "common/error.hpp"
#include "common/quoted.hpp"
#include "module/pe/pe_file.hpp"
#include "format/resource_section/resource_section.hpp"

namespace vistrelle {

const char* ModulePlatformName(ModulePlatform platform) noexcept {
  return platform == ModulePlatform::Windows ? "windows" : "linux";
}

ModulePlatform HostModulePlatform() noexcept {
#ifdef _WIN32
  return ModulePlatform::Windows;
#else
  return ModulePlatform::Linux;
#endif
}

const char* ModuleSuffix(ModulePlatform platform) noexcept {
  return platform == ModulePlatform::Windows ? ".dll" : ".so";
}

std::string ModuleTemplateFileName(ModulePlatform platform) {
  return std::string("vistrelle-module-") + ModulePlatformName(platform) + "-x86_64" + ModuleSuffix(platform);
}

ModulePlatform CheckModuleTemplate(std::span<const std::uint8_t> templ) {
  // The magic only selects the format; the detail check throws before a platform is returned, so a
  // returned value also means the template passed.
  if (IsElfFile(templ)) {
    detail::CheckElfTemplate(templ);
    return ModulePlatform::Linux;
  }
  if (IsPeFile(templ)) {
    detail::CheckPeTemplate(templ);
    return ModulePlatform::Windows;
  }
  throw Error(Layer::ModuleFile, "not a module template: neither an ELF nor a PE file", 0);
}

// A dry run: the block is built as for a Windows module and dropped, and only its exceptions
// matter. The file name takes part because it is stored in the block and counts towards its size.
void CheckVersionBlockTexts(const ModuleIdentityStamp& identity) {
  (void)detail::WriteVersionBlock({identity.name + ".dll", identity.company, identity.copyright});
}

std::vector<std::uint8_t> StampModule(std::span<const std::uint8_t> templ, const ModuleIdentityStamp& identity,
                                      std::span<const std::uint8_t> section) {
  ValidateClipName(identity.name);
  // The module trusts the header's length fields to find its section's end,
  // so they must give exactly the bytes stamped; the rest is the converter's
  // to judge, damaged or not.
  if (section.size() < 20 ||
      std::string_view(reinterpret_cast<const char*>(section.data()), 8) != kResourceSectionMagic)
    throw Error(Layer::Resource, "not a resource section (no header)", 0);
  // The size check above makes the reads at 12 and 16 possible, as the second ends at byte 20. The
  // sum is 64-bit so it cannot wrap: 0xFFFFFFF0 + 0x20 would be 0x10 in 32 bits and could match a
  // 16-byte size.
  const std::uint64_t declared =
      std::uint64_t{detail::LoadU32(section.data() + 12)} + detail::LoadU32(section.data() + 16);
  if (declared != section.size())
    throw Error(Layer::Resource,
                "the section's header gives " + std::to_string(declared) + " bytes, the section has " +
                    std::to_string(section.size()),
                12);
  if (IsElfFile(templ)) return detail::StampElfModule(templ, identity.name + ".so", section);
  if (IsPeFile(templ)) {
    const std::string dllName = "\\" + identity.name + ".dll";
    // Empty text converts in every charset there is, so it tells an unknown name apart.
    if (!EncodeInCharset("", identity.exportCharset))
      throw Error(Layer::Clip, "unknown export charset " + Quoted(identity.exportCharset) +
                                   " (a code page as iconv names it, such as BIG5 or CP1252)");
    // The charset is known to exist by now, so a failure here means that the name has characters
    // it lacks.
    const std::optional<std::string> encoded = EncodeInCharset(dllName, identity.exportCharset);
    if (!encoded)
      throw Error(Layer::Clip, "the name " + Quoted(identity.name) + " has no " + identity.exportCharset +
                                   " form for the export directory (choose another export charset)");
    return detail::StampPeModule(templ, identity, *encoded, section);
  }
  throw Error(Layer::ModuleFile, "not a module template: neither an ELF nor a PE file", 0);
}

}  // namespace vistrelle
