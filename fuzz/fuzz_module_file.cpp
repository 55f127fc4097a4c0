// The module-file readers on arbitrary bytes, as inspect and extract use them:
// the file kind, the ELF or PE structure with its exports, versions and version
// block, the identity checks, and the resource section. A Error is an
// expected outcome; a crash, a hang or a sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "module/elf/elf_file.hpp"
#include "common/error.hpp"
#include "module/common/module_file.hpp"
#include "module/common/module_identity.hpp"
#include "module/pe/pe_file.hpp"
#include "format/resource_section/resource_section.hpp"
#include "amplification.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vistrelle::fuzz::AmplificationCheck amplification(size);
  const std::span<const std::uint8_t> file(data, size);
  const vistrelle::FileKind kind = vistrelle::DetectFileKind(file);
  vistrelle::ModuleNames names;
  names.fileName = "clip.so";
  names.name = "clip";
  names.exportCharset = std::string(vistrelle::kExportNameCharset);
  try {
    if (kind == vistrelle::FileKind::ElfModule) {
      const vistrelle::ElfFile elf = vistrelle::ReadElfFile(file);
      for (const vistrelle::ElfSection& s : elf.sections)
        if (s.type != 8 /* SHT_NOBITS */ && vistrelle::ElfSectionBytes(file, s).size() != s.size) __builtin_trap();
      (void)vistrelle::DescribeElfModule(file, names);
    } else if (kind == vistrelle::FileKind::PeModule) {
      const vistrelle::PeFile pe = vistrelle::ReadPeFile(file);
      for (const vistrelle::PeSection& s : pe.sections) (void)vistrelle::PeSectionBytes(file, s);
      names.fileName = "clip.dll";
      (void)vistrelle::DescribePeModule(file, names);
    }
  } catch (const vistrelle::Error&) {
  }
  try {
    const std::span<const std::uint8_t> section = vistrelle::FindModuleResourceSection(file);
    if (section.data() < data || section.data() + section.size() > data + size) __builtin_trap();
    const vistrelle::ResourceSection resources(section);
    (void)resources.Find(vistrelle::kPackageResourceName);
  } catch (const vistrelle::Error&) {
  }
  return 0;
}
