/*
 * Loads a clip file in two reads, with the kind decided between them. The size comes from the file
 * system first; the opening bytes then identify the kind, the kind sets a limit, and the remainder
 * is loaded only if the size fits. An oversized file is therefore refused with just its head in
 * memory. ReadFileHead stops after the first read and applies no kind check.
 */
#include "clip_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "clip_input.hpp"
#include "report_schema.hpp"
#include "vistrelle/artwork_import.hpp"
#include "vistrelle/imported_clip.hpp"
#include "vistrelle/container.hpp"
#include "vistrelle/png.hpp"

namespace vistrelle::cli {

namespace {

// Integer division rounds the sixteenth down; a module is allowed a further 256 MiB.
constexpr std::uint64_t kPackageBytes = 13 + kDefaultMaxStreamSize + kDefaultMaxStreamSize / 16;
constexpr std::uint64_t kModuleBytes = kPackageBytes + (256ull << 20);

// Rounds down to whole mebibytes, so a message may show slightly less than the exact limit.
std::string MiB(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// The file's size, which must be a regular file's.
std::uint64_t RegularFileSize(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  // A missing file ends here, since its status sets ec.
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
void ReadMore(std::ifstream& in, std::vector<std::uint8_t>& bytes, std::size_t count, const std::filesystem::path& path) {
  const std::size_t had = bytes.size();
  bytes.resize(had + count);
  in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(count));
  // Only bad() is an error: a file that shrank sets the end-of-file and fail bits, and the trim
  // below keeps just what arrived.
  if (in.bad()) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  bytes.resize(had + static_cast<std::size_t>(in.gcount()));
}

std::ifstream Open(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  return in;
}

}  // namespace

std::uint64_t MaxClipFileBytes(FileKind kind, bool section) noexcept {
  // A section is recognised by its flag, since its kind is Unknown and would otherwise get the
  // limit 0.
  if (section) return kPackageBytes + (1u << 20);
  switch (kind) {
    case FileKind::Stream:
      return kDefaultMaxStreamSize;
    case FileKind::Package:
      return kPackageBytes;
    case FileKind::ElfModule:
    case FileKind::PeModule:
    case FileKind::AssemblyModule:
      return kModuleBytes;
    case FileKind::Unknown:
      break;
  }
  return 0;
}

std::vector<std::uint8_t> ReadFileHead(const std::filesystem::path& path, std::size_t maxBytes) {
  const std::uint64_t size = RegularFileSize(path);
  std::ifstream in = Open(path);
  std::vector<std::uint8_t> head;
  // The smaller value is picked in 64 bits, so the cast cannot cut off a large size.
  ReadMore(in, head, static_cast<std::size_t>(std::min<std::uint64_t>(size, maxBytes)), path);
  return head;
}

ClipFile ReadClipFile(const std::filesystem::path& path) {
  const std::uint64_t size = RegularFileSize(path);
  std::ifstream in = Open(path);
  ClipFile file;
  ReadMore(in, file.bytes, static_cast<std::size_t>(std::min<std::uint64_t>(size, kClipFileHeadBytes)), path);
  file.section = IsResourceSection(file.bytes);
  file.kind = DetectFileKind(file.bytes);
  if (!file.section && file.kind == FileKind::Unknown) {
    // The files pack reads are the usual mistake here.
    const bool frames = DetectAnimation(file.bytes) != AnimationKind::None || HasPngSignature(file.bytes) ||
                        DetectArtwork(file.bytes) != ArtworkKind::None;
    throw std::runtime_error(path.string() + ": " + std::string(kNotAClipHint) +
                             (frames ? "; to make a clip module of these frames, use vistrelle build (vistrelle pack for the package alone)"
                                    : ""));
  }
  // A 100 KiB package has 64 KiB in memory at this point; the last read fetches the other 36 KiB.
  // That subtraction cannot go below zero, as the first read asked for at most size bytes.
  const std::uint64_t max = MaxClipFileBytes(file.kind, file.section);
  if (size > max)
    throw std::runtime_error(path.string() + " is " + std::to_string(size) + " bytes, beyond the limit for its kind (" +
                             (file.section ? "resource section" : FileKindName(file.kind)) + ": " + MiB(max) + ")");
  // The size was checked; a file that grows meanwhile is read no further.
  ReadMore(in, file.bytes, static_cast<std::size_t>(size) - file.bytes.size(), path);
  return file;
}

}  // namespace vistrelle::cli
