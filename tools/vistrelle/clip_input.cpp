#include "clip_input.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "clip_file.hpp"
#include "output_names.hpp"
#include "report_schema.hpp"
#include "vistrelle/error.hpp"
#include "vistrelle/module_file.hpp"
#include "vistrelle/module_resources.hpp"
#include "vistrelle/resource_section.hpp"
#include "vistrelle/quoted.hpp"

namespace vistrelle::cli {

namespace {

void TakeImageSet(ClipInput& input) {
  const GraphValue& root = input.graph.root();
  if (!root.isMap() || root.valueType() != MapValueType::Object)
    throw FormatError(Layer::ImageSet, "the root is not a map of text to object");
  const GraphValue* config = root.Find(kConfigKey);
  if (!config || !config->isText()) throw FormatError(Layer::ImageSet, "no \"config\" text");
  const GraphValue* bitmaps = root.Find(kBitmapsKey);
  if (!bitmaps || !bitmaps->isMap()) throw FormatError(Layer::ImageSet, "no \"bitmaps\" map");
  input.configText = config->text();
  for (const MapEntry& entry : bitmaps->entries()) {
    if (!entry.value.isBitmap())
      throw FormatError(Layer::ImageSet, "\"bitmaps\" value of key " + Quoted(entry.key, std::string_view::npos) + " is not a bitmap");
    input.bitmaps.push_back({std::string(entry.key), entry.value.bitmap()});
  }
}

}  // namespace

bool IsResourceSection(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kResourceSectionMagic.size() &&
         std::equal(kResourceSectionMagic.begin(), kResourceSectionMagic.end(), bytes.begin());
}

std::span<const std::uint8_t> SectionPackage(const ResourceSection& section, std::optional<std::string>& name) {
  const ResourceEntry* package = section.Find(kPackageResourceName);
  const ResourceEntry* nameEntry = section.Find(kNameResourceName);
  if (!package || !nameEntry)
    throw FormatError(Layer::Resource,
                      "no \"" + std::string(package ? kNameResourceName : kPackageResourceName) + "\" resource");
  name.emplace(nameEntry->data.begin(), nameEntry->data.end());
  return package->data;
}

ClipInput ReadClipInput(const std::filesystem::path& path) {
  ClipFile file = ReadClipFile(path);
  std::vector<std::uint8_t>& bytes = file.bytes;
  ClipInput input;
  if (file.section) {
    input.kind = InputKind::Section;
    input.graph = DecodeImageSet(SectionPackage(ResourceSection(bytes), input.name));
    TakeImageSet(input);
    return input;
  }
  switch (file.kind) {
    case FileKind::ElfModule:
    case FileKind::PeModule:
    case FileKind::AssemblyModule: {
      input.kind = InputKind::Module;
      const ModuleResources resources = ReadModuleResources(bytes);
      const auto package = resources.Data(kPackageResourceName);
      const auto name = resources.Data(kNameResourceName);
      input.name.emplace(name.begin(), name.end());
      input.graph = DecodeImageSet(package);
      break;
    }
    case FileKind::Package:
      input.kind = InputKind::Package;
      input.graph = DecodeImageSet(bytes);
      break;
    case FileKind::Stream:
      input.kind = InputKind::Stream;
      input.graph = ReadObjectGraph(std::move(bytes));
      break;
    case FileKind::Unknown:
      throw std::runtime_error(path.string() + ": " + std::string(kNotAClipHint));
  }
  TakeImageSet(input);
  return input;
}

}  // namespace vistrelle::cli
