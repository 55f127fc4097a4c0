/*
 * Turns a file into a decoded clip with its name. ReadClipInput drives the sequence: load the
 * file, locate the package inside it, copy the name, decode the graph, then test the parts the
 * commands depend on. A ClipSource holds a section, a module's resources or neither, and neither
 * means the file's bytes are themselves the package or stream.
 */
#include "clip_input.hpp"

#include "cli_util.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "report_schema.hpp"
#include "vistrelle/error.hpp"
#include "vistrelle/image_set.hpp"

namespace vistrelle::cli {

namespace {

// A lone section carries both resources or is no clip.
const ResourceEntry& SectionEntry(const ResourceSection& section, std::string_view name) {
  // Both entries are required whichever one was asked for. If both are missing, the error names
  // the package.
  const ResourceEntry* package = section.Find(kPackageResourceName);
  const ResourceEntry* nameEntry = section.Find(kNameResourceName);
  if (!package || !nameEntry)
    throw FormatError(Layer::Resource,
                      "no \"" + std::string(package ? kNameResourceName : kPackageResourceName) + "\" resource");
  return name == kNameResourceName ? *nameEntry : *package;
}

}  // namespace

bool IsResourceSection(std::span<const std::uint8_t> bytes) {
  // The length test comes first, so std::equal never reads past a short input.
  return bytes.size() >= kResourceSectionMagic.size() &&
         std::equal(kResourceSectionMagic.begin(), kResourceSectionMagic.end(), bytes.begin());
}

ClipSource LocateClip(const ClipFile& file) {
  ClipSource source;
  if (file.section) {
    source.section.emplace(file.bytes);
    return source;
  }
  switch (file.kind) {
    case FileKind::ElfModule:
    case FileKind::PeModule:
    case FileKind::AssemblyModule:
      source.resources = ReadModuleResources(file.bytes);
      break;
    case FileKind::Package:
    case FileKind::Stream:
      break;
    case FileKind::Unknown:
      throw std::runtime_error(std::string(kNotAClipHint));  // ReadClipFile lets no such file through
  }
  return source;
}

std::span<const std::uint8_t> PackageOf(const ClipSource& source, std::span<const std::uint8_t> file) {
  if (source.section) return SectionEntry(*source.section, kPackageResourceName).data;
  if (source.resources) return source.resources->Data(kPackageResourceName);
  // For a bare package the view is the caller's own bytes, which must stay alive while it is used.
  return file;
}

ObjectGraph DecodeClip(const ClipSource& source, ClipFile&& file) {
  // A stream needs no unpacking, so its bytes are handed over by move; the caller must not use
  // them afterwards.
  if (file.kind == FileKind::Stream && !file.section) return ReadObjectGraph(std::move(file.bytes));
  return DecodeImageSet(PackageOf(source, file.bytes));
}

ClipInput ReadClipInput(const std::filesystem::path& path) {
  NoteInput(path);
  ClipFile file = ReadClipFile(path);
  const ClipSource source = LocateClip(file);
  std::optional<std::string> name;
  std::span<const std::uint8_t> nameBytes;
  if (source.section) nameBytes = SectionEntry(*source.section, kNameResourceName).data;
  if (source.resources) {
    (void)source.resources->Data(kPackageResourceName);  // a missing package is named before a missing name
    nameBytes = source.resources->Data(kNameResourceName);
  }
  // Copied before DecodeClip may take the file's bytes. A bare package or stream leaves the name
  // unset, which differs from an empty name.
  if (source.section || source.resources) name.emplace(nameBytes.begin(), nameBytes.end());
  ObjectGraph graph = DecodeClip(source, std::move(file));
  ClipView view(graph.root());
  // What every command here needs; a frame table that does not parse matters only to those that play it.
  if (const FormatError* fault = view.fault(ClipPart::Root)) throw *fault;
  // The dereference needs a Config fault to exist whenever the config text is absent.
  if (!view.configText()) throw *view.fault(ClipPart::Config);
  if (const FormatError* fault = view.fault(ClipPart::Bitmaps)) throw *fault;
  return ClipInput{std::move(name), std::move(graph), std::move(view)};
}

}  // namespace vistrelle::cli
