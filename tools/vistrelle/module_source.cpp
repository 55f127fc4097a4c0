#include "module_source.hpp"

#include <stdexcept>

#include "cli_util.hpp"
#include "vistrelle/image_set.hpp"
#include "vistrelle/module_file.hpp"
#include "vistrelle/module_resources.hpp"
#include "vistrelle/pe_file.hpp"
#include "vistrelle/resource_section.hpp"

namespace vistrelle::cli {

namespace {

// The first non-empty value in table order wins; an empty string counts as absent.
std::optional<std::string> VersionString(const PeFile& pe, std::string_view key) {
  if (!pe.version) return std::nullopt;
  for (const PeStringTable& table : pe.version->stringTables)
    for (const auto& [k, v] : table.strings)
      if (k == key && !v.empty()) return v;
  return std::nullopt;
}

}  // namespace

ModuleSource ReadModuleSource(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = ReadFile(path);
  const FileKind kind = DetectFileKind(bytes);
  if (kind != FileKind::ElfModule && kind != FileKind::PeModule && kind != FileKind::AssemblyModule)
    throw std::runtime_error(path.string() + " is not a module file (it reads as " + FileKindName(kind) + ")");
  const ModuleResources resources = ReadModuleResources(bytes);
  ModuleSource source;
  // The package is decoded only for the errors that raises; the result is dropped and the stored
  // bytes are copied unchanged.
  const auto package = resources.Data(kPackageResourceName);
  const auto name = resources.Data(kNameResourceName);
  (void)DecodeImageSet(package);
  source.package.assign(package.begin(), package.end());
  source.name.assign(name.begin(), name.end());
  // Both other accepted kinds are read as PE files; for an ELF module the two version fields stay
  // unset.
  if (kind != FileKind::ElfModule) {
    const PeFile pe = ReadPeFile(bytes);
    source.company = VersionString(pe, "CompanyName");
    source.copyright = VersionString(pe, "LegalCopyright");
  }
  return source;
}

}  // namespace vistrelle::cli
