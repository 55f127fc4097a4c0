// Telling the toolkit's files apart by their first bytes, and a module's
// resource section found by name in either module format.
#include "module/common/module_file.hpp"

#include <cstring>

#include "common/bytes.hpp"
#include "module/assembly/assembly_file.hpp"
#include "format/container/container.hpp"
#include "module/elf/elf_file.hpp"
#include "common/error.hpp"
#include "module/pe/pe_file.hpp"
#include "format/resource_section/resource_section.hpp"

namespace vistrelle {

namespace {

// A raw stream opens with its header record: type 0, the root id, header id
// -1 and format version 1.0.
bool LooksLikeStream(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kTail[] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 0, 0, 0, 0};
  return bytes.size() >= 17 && bytes[0] == 0 && std::memcmp(bytes.data() + 5, kTail, sizeof kTail) == 0;
}

// What LZMA encoders write: valid properties, a dictionary of 2^n or
// 2^n + 2^(n-1) bytes, and a size that is known and sane or all ones.
bool LooksLikePackage(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kContainerHeaderSize || bytes[0] >= 9 * 5 * 5) return false;
  const std::uint32_t dictionary = detail::LoadU32(bytes.data() + 1);
  const std::uint64_t size = detail::LoadU64(bytes.data() + 5);
  bool dictionaryOk = false;
  for (int n = 12; n < 32 && !dictionaryOk; ++n)
    dictionaryOk = dictionary == 1u << n || dictionary == (1u << n) + (1u << (n - 1));
  return dictionaryOk && (size == kUnknownSize || size < (1ull << 38));
}

}  // namespace

const char* FileKindName(FileKind kind) noexcept {
  switch (kind) {
    case FileKind::ElfModule: return "ELF module";
    case FileKind::PeModule: return "PE module";
    case FileKind::AssemblyModule: return "assembly module";
    case FileKind::Package: return "package";
    case FileKind::Stream: return "object-graph stream";
    case FileKind::Unknown: break;
  }
  return "unknown";
}

FileKind DetectFileKind(std::span<const std::uint8_t> bytes) noexcept {
  if (IsElfFile(bytes)) return FileKind::ElfModule;
  if (IsPeFile(bytes)) return HasRuntimeHeader(bytes) ? FileKind::AssemblyModule : FileKind::PeModule;
  // Before the package test: a stream's first byte would also pass as LZMA properties.
  if (LooksLikeStream(bytes)) return FileKind::Stream;
  if (LooksLikePackage(bytes)) return FileKind::Package;
  return FileKind::Unknown;
}

std::span<const std::uint8_t> FindModuleResourceSection(std::span<const std::uint8_t> file) {
  if (IsElfFile(file)) {
    const ElfFile elf = ReadElfFile(file);
    const ElfSection* s = elf.FindSection(kResourceSectionName);
    if (!s) throw Error(Layer::ModuleFile, "the ELF file has no " + std::string(kResourceSectionName) + " section");
    return ElfSectionBytes(file, *s);
  }
  if (IsPeFile(file)) {
    const PeFile pe = ReadPeFile(file);
    const PeSection* s = pe.FindSection(kResourceSectionName);
    if (!s && pe.Directory(kPeRuntimeHeaderDirectory).address != 0)
      throw Error(Layer::ModuleFile, "the PE file is an assembly: its resources are in its metadata, not in a " +
                                         std::string(kResourceSectionName) + " section");
    if (!s) throw Error(Layer::ModuleFile, "the PE file has no " + std::string(kResourceSectionName) + " section");
    return PeSectionBytes(file, *s);
  }
  throw Error(Layer::ModuleFile, "neither an ELF nor a PE file", 0);
}

}  // namespace vistrelle
