// The original-form reader on arbitrary bytes, as inspect and extract use it:
// the runtime header, the metadata, the resource rows and area, the identity
// checks and the lookup by name. A Error is an expected outcome; a
// crash, a hang or a sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <span>

#include "module/assembly/assembly_file.hpp"
#include "common/error.hpp"
#include "module/common/module_identity.hpp"
#include "module/common/module_resources.hpp"
#include "format/resource_section/resource_section.hpp"
#include "amplification.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vistrelle::fuzz::AmplificationCheck amplification(size);
  const std::span<const std::uint8_t> file(data, size);
  try {
    const vistrelle::AssemblyFile assembly = vistrelle::ReadAssemblyFile(file);
    for (const vistrelle::ManifestResource& r : assembly.resources) {
      // Data is a view into the file, and only rows of this file have any.
      if (!r.data.empty() && (r.data.data() < data || r.data.data() + r.data.size() > data + size)) __builtin_trap();
      if (r.place != vistrelle::ResourcePlace::ThisFile && !r.data.empty()) __builtin_trap();
      // Names are unique, so the lookup finds this very row.
      if (assembly.FindResource(r.name) != &r) __builtin_trap();
    }
    if (assembly.assembly && !assembly.assembly->publicKey.empty() && !assembly.assembly->publicKeyToken)
      __builtin_trap();
    vistrelle::ModuleNames names;
    names.fileName = "clip.dll";
    names.name = "clip";
    names.exportCharset = std::string(vistrelle::kExportNameCharset);
    (void)vistrelle::DescribeAssemblyModule(file, names);
  } catch (const vistrelle::Error&) {
  }
  try {
    const vistrelle::ModuleResources resources = vistrelle::ReadModuleResources(file);
    (void)resources.Data(vistrelle::kPackageResourceName);
  } catch (const vistrelle::Error&) {
  }
  return 0;
}
