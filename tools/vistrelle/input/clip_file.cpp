/*
 * Reads clip files of several kinds and brings them to one decoded form. ReadClipFile recognises
 * the kind from the head and checks the size before loading the rest, LocateClip finds where the
 * package and name lie, and DecodeClip produces the object graph; ReadClipInput runs these in that
 * order and checks the result. ReadModuleSource is a separate path that takes the raw package and
 * name out of a module, with its version strings. Spans passed between the steps may point into
 * the file's bytes, so those bytes must outlive them.
 */
#include "input/clip_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "cli/cli_util.hpp"
#include "authoring/import/artwork_import.hpp"
#include "format/container/container.hpp"
#include "common/error.hpp"
#include "format/image_set/image_set.hpp"
#include "authoring/import/animation_import.hpp"
#include "module/common/module_file.hpp"
#include "module/common/module_resources.hpp"
#include "module/pe/pe_file.hpp"
#include "format/png/png.hpp"
#include "format/resource_section/resource_section.hpp"

namespace vistrelle::cli {

namespace {

// The package limit is the stream limit plus one byte for every 16 of it, and 13 more, so a
// package may be somewhat larger than the stream it holds.
constexpr std::uint64_t kPackageBytes = 13 + kDefaultMaxStreamSize + kDefaultMaxStreamSize / 16;
// A module gets 256 MiB on top of the largest package for everything else in it.
constexpr std::uint64_t kModuleBytes = kPackageBytes + (256ull << 20);

// Rounds down to whole MiB: 1,572,864 bytes, one and a half, print as "1 MiB".
std::string MiB(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The file's size, which must be a regular file's.
std::uint64_t RegularFileSize(const std::filesystem::path& path) {
  std::error_code ec;
  // status follows symbolic links, so a link to a regular file is accepted. The error_code forms
  // let the failure be reported with this file's own wording and path.
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec) throw std::runtime_error("cannot open " + path.string() + ": " + ec.message());
  if (std::filesystem::is_directory(status))
    throw std::runtime_error("cannot read " + path.string() + ": it is a folder, not a file");
  if (!std::filesystem::is_regular_file(status))
    throw std::runtime_error("cannot read " + path.string() +
                             ": it is not a regular file (a clip file is read by its size)");
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) throw std::runtime_error("cannot read " + path.string() + ": " + ec.message());
  return size;
}

// Reads up to `count` more bytes onto `bytes`; fewer only at the end of the file.
void ReadMore(std::ifstream& in, std::vector<std::uint8_t>& bytes, std::size_t count,
              const std::filesystem::path& path) {
  // Grows the vector for the full count and afterwards cuts it to what arrived. Only bad() is an
  // error, since reaching the end merely sets the fail and eof bits. They stay set, so a further
  // call after a short read adds nothing.
  const std::size_t had = bytes.size();
  bytes.resize(had + count);
  in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(count));
  if (in.bad()) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  bytes.resize(had + static_cast<std::size_t>(in.gcount()));
}

std::ifstream Open(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  return in;
}

// A lone section carries both resources or is no clip.
const ResourceEntry& SectionEntry(const ResourceSection& section, std::string_view name) {
  const ResourceEntry* package = section.Find(kPackageResourceName);
  const ResourceEntry* nameEntry = section.Find(kNameResourceName);
  // Both entries are looked up whichever one is wanted, so an incomplete section fails the same
  // way for either request. If both are missing, the package is the one named.
  if (!package || !nameEntry)
    throw Error(Layer::Resource,
                "no \"" + std::string(package ? kNameResourceName : kPackageResourceName) + "\" resource");
  return name == kNameResourceName ? *nameEntry : *package;
}

// Goes through the string tables in stored order and returns the first non-empty value for the
// key. An empty value counts as absent, so a later table can still supply one.
std::optional<std::string> VersionString(const PeFile& pe, std::string_view key) {
  if (!pe.version) return std::nullopt;
  for (const PeStringTable& table : pe.version->stringTables)
    for (const auto& [k, v] : table.strings)
      if (k == key && !v.empty()) return v;
  return std::nullopt;
}


}  // namespace

// The section flag is tested first and overrides the kind: a lone section may be a package plus 1
// MiB. An unknown kind has a limit of 0.
std::uint64_t MaxClipFileBytes(FileKind kind, bool section) noexcept {
  if (section) return kPackageBytes + (1u << 20);
  switch (kind) {
    case FileKind::Stream: return kDefaultMaxStreamSize;
    case FileKind::Package: return kPackageBytes;
    case FileKind::ElfModule:
    case FileKind::PeModule:
    case FileKind::AssemblyModule: return kModuleBytes;
    case FileKind::Unknown: break;
  }
  return 0;
}

// A file shorter than maxBytes gives all it has: 100 bytes for a limit of 256, and an empty vector
// for an empty file.
std::vector<std::uint8_t> ReadFileHead(const std::filesystem::path& path, std::size_t maxBytes) {
  const std::uint64_t size = RegularFileSize(path);
  std::ifstream in = Open(path);
  std::vector<std::uint8_t> head;
  ReadMore(in, head, static_cast<std::size_t>(std::min<std::uint64_t>(size, maxBytes)), path);
  return head;
}

// Works in two reads so that an unrecognised or oversized file is refused with only its head in
// memory.
ClipFile ReadClipFile(const std::filesystem::path& path) {
  const std::uint64_t size = RegularFileSize(path);
  std::ifstream in = Open(path);
  ClipFile file;
  ReadMore(in, file.bytes, static_cast<std::size_t>(std::min<std::uint64_t>(size, kClipFileHeadBytes)), path);
  // The two answers are independent: a lone section may have an unknown kind. That is why later
  // code looks at section before it trusts kind.
  file.section = IsResourceSection(file.bytes);
  file.kind = DetectFileKind(file.bytes);
  if (!file.section && file.kind == FileKind::Unknown) {
    // The files pack reads are the usual mistake here.
    const bool frames = DetectAnimation(file.bytes) != AnimationKind::None || HasPngSignature(file.bytes) ||
                        DetectArtwork(file.bytes) != ArtworkKind::None;
    throw std::runtime_error(
        path.string() + ": " + std::string(kNotAClipHint) +
        (frames ? "; to make a clip module of these frames, use vistrelle build (vistrelle pack for the package alone)"
                : ""));
  }
  // The head read never holds more than size bytes, so the subtraction for the second read cannot
  // wrap around.
  const std::uint64_t max = MaxClipFileBytes(file.kind, file.section);
  if (size > max)
    throw std::runtime_error(path.string() + " is " + std::to_string(size) + " bytes, beyond the limit for its kind (" +
                             (file.section ? "resource section" : FileKindName(file.kind)) + ": " + MiB(max) + ")");
  // The size was checked; a file that grows meanwhile is read no further.
  ReadMore(in, file.bytes, static_cast<std::size_t>(size) - file.bytes.size(), path);
  return file;
}

bool IsResourceSection(std::span<const std::uint8_t> bytes) {
  // The length is compared first because std::equal would otherwise read past the end of a short
  // input.
  return bytes.size() >= kResourceSectionMagic.size() &&
         std::equal(kResourceSectionMagic.begin(), kResourceSectionMagic.end(), bytes.begin());
}

// Sets section, resources or neither, never both. Neither means that the file as a whole is the
// package or the stream.
ClipSource LocateClip(const ClipFile& file) {
  ClipSource source;
  if (file.section) {
    source.section.emplace(file.bytes);
    return source;
  }
  switch (file.kind) {
    case FileKind::ElfModule:
    case FileKind::PeModule:
    case FileKind::AssemblyModule: source.resources = ReadModuleResources(file.bytes); break;
    case FileKind::Package:
    case FileKind::Stream: break;
    case FileKind::Unknown:
      throw std::runtime_error(std::string(kNotAClipHint));  // ReadClipFile lets no such file through
  }
  return source;
}

// The result is a view, not a copy: keep both the source and the file bytes alive and unchanged
// while it is in use.
std::span<const std::uint8_t> PackageOf(const ClipSource& source, std::span<const std::uint8_t> file) {
  if (source.section) return SectionEntry(*source.section, kPackageResourceName).data;
  if (source.resources) return source.resources->Data(kPackageResourceName);
  return file;
}

ObjectGraph DecodeClip(const ClipSource& source, ClipFile&& file) {
  // Only a bare stream gives up its bytes to the graph; a package is decoded from where it lies.
  // Either way the caller must treat the file as spent afterwards.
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
  // The name is copied into its own string before DecodeClip is given the file. A bare package or
  // stream has no name at all, which stays distinct from an empty one.
  if (source.section || source.resources) name.emplace(nameBytes.begin(), nameBytes.end());
  ObjectGraph graph = DecodeClip(source, std::move(file));
  ClipView view(graph.root());
  // What every command here needs; a frame table that does not parse matters only to those that play it.
  if (const Error* fault = view.fault(ClipPart::Root)) throw *fault;
  // Dereferences the Config fault without a test, so it relies on a missing config text always
  // having a fault recorded.
  if (!view.configText()) throw *view.fault(ClipPart::Config);
  if (const Error* fault = view.fault(ClipPart::Bitmaps)) throw *fault;
  return ClipInput{std::move(name), std::move(graph), std::move(view)};
}


ModuleSource ReadModuleSource(const std::filesystem::path& path) {
  const std::vector<std::uint8_t> bytes = ReadFile(path);
  const FileKind kind = DetectFileKind(bytes);
  if (kind != FileKind::ElfModule && kind != FileKind::PeModule && kind != FileKind::AssemblyModule)
    throw std::runtime_error(path.string() + " is not a module file (it reads as " + FileKindName(kind) + ")");
  const ModuleResources resources = ReadModuleResources(bytes);
  ModuleSource source;
  // The package is asked for before the name, and the decode that follows is done only for its
  // exceptions: a package that does not decode stops here rather than being passed on.
  const auto package = resources.Data(kPackageResourceName);
  const auto name = resources.Data(kNameResourceName);
  (void)DecodeImageSet(package);
  // Copies are needed because the module's bytes and resources are local and end with this
  // function.
  source.package.assign(package.begin(), package.end());
  source.name.assign(name.begin(), name.end());
  if (kind != FileKind::ElfModule) {
    const PeFile pe = ReadPeFile(bytes);
    source.company = VersionString(pe, "CompanyName");
    source.copyright = VersionString(pe, "LegalCopyright");
  }
  return source;
}

}  // namespace vistrelle::cli
