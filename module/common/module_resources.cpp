/*
 * Brings both module forms down to one list of rows. The detected file kind decides whether the
 * rows come from an assembly or from a resource section, and lookups then work on that list alone.
 * Names are copied but data stays a span, so the file's buffer must outlive the result.
 */
#include "module/common/module_resources.hpp"

#include "module/assembly/assembly_file.hpp"
#include "common/error.hpp"
#include "module/common/module_file.hpp"
#include "format/resource_section/resource_section.hpp"

namespace vistrelle {

namespace {

// The empty text for ThisFile is what Data takes as "the bytes are here"; the other places give a
// text, which makes Data refuse the row.
std::string Place(const ManifestResource& r) {
  switch (r.place) {
    case ResourcePlace::ThisFile: break;
    case ResourcePlace::OtherFile: return "file \"" + r.placeName + "\"";
    case ResourcePlace::OtherAssembly: return "assembly \"" + r.placeName + "\"";
    case ResourcePlace::Unknown: return "an exported type";
  }
  return {};
}

}  // namespace

const ModuleResource* ModuleResources::Find(std::string_view name) const noexcept {
  // With duplicate names the first stored row wins. The pointer goes stale once `rows` changes.
  for (const ModuleResource& r : rows)
    if (r.name == name) return &r;
  return nullptr;
}

std::span<const std::uint8_t> ModuleResources::Data(std::string_view name) const {
  const ModuleResource* r = Find(name);
  if (!r) throw Error(Layer::Resource, "the module has no \"" + std::string(name) + "\" resource");
  // Another file's data is reported, never opened: a module file stands alone.
  if (!r->elsewhere.empty())
    throw Error(Layer::Resource,
                "the \"" + std::string(name) + "\" resource lies in " + r->elsewhere + ", not in the module file");
  return r->data;
}

ModuleResources ReadModuleResources(std::span<const std::uint8_t> file) {
  ModuleResources out;
  if (DetectFileKind(file) == FileKind::AssemblyModule) {
    const AssemblyFile assembly = ReadAssemblyFile(file);
    for (const ManifestResource& r : assembly.resources)
      out.rows.push_back({r.name, r.flags, r.offset, r.data, Place(r)});
    return out;
  }
  // Every other kind lands here, and FindModuleResourceSection throws if the file is neither ELF
  // nor PE.
  const ResourceSection section(FindModuleResourceSection(file));
  for (const ResourceEntry& e : section.entries())
    out.rows.push_back({std::string(e.name), e.flags, e.areaOffset, e.data, {}});
  return out;
}

}  // namespace vistrelle
