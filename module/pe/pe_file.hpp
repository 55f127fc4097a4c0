#pragma once
// A PE32 or PE32+ image read as bytes: the headers, the data directories, the
// section table, the export directory, the version block and whether a
// certificate table is there.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vistrelle {

struct PeSection {
  std::string name;
  std::uint32_t virtualSize = 0;
  std::uint32_t virtualAddress = 0;
  std::uint32_t rawSize = 0;
  std::uint32_t rawOffset = 0;
  std::uint32_t characteristics = 0;
};

struct PeExports {
  std::vector<std::uint8_t> dllName;  // the raw bytes before the terminator, in whatever code page
  std::uint32_t timeStamp = 0;
  std::uint32_t ordinalBase = 0;
  std::vector<std::uint32_t> functions;     // address table: RVAs, ordinal = base + index
  std::vector<std::string> names;           // name table in stored order
  std::vector<std::uint16_t> nameOrdinals;  // per name: its index into `functions`
};

struct PeFixedVersion {
  std::uint32_t signature = 0;
  std::uint32_t structVersion = 0;
  std::uint32_t fileVersionMS = 0;
  std::uint32_t fileVersionLS = 0;
  std::uint32_t productVersionMS = 0;
  std::uint32_t productVersionLS = 0;
  std::uint32_t flagsMask = 0;
  std::uint32_t flags = 0;
  std::uint32_t os = 0;
  std::uint32_t fileType = 0;
  std::uint32_t fileSubtype = 0;
  std::uint32_t fileDateMS = 0;
  std::uint32_t fileDateLS = 0;
};

struct PeStringTable {
  std::string key;                                           // language and code page, e.g. "000004b0"
  std::vector<std::pair<std::string, std::string>> strings;  // UTF-8, stored order
};

struct PeVersionInfo {
  std::uint32_t resourceId = 0;
  std::uint32_t language = 0;
  std::uint32_t size = 0;  // bytes of the resource
  std::optional<PeFixedVersion> fixed;
  std::vector<std::string> blocks;                                    // the children's keys in stored order
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;  // language, code page
  std::vector<PeStringTable> stringTables;
};

struct PeDataDirectory {
  std::uint32_t address = 0;  // an RVA, except for the certificate table's file offset
  std::uint32_t size = 0;
  std::uint64_t at = 0;  // file offset of the entry in the optional header
};

inline constexpr std::uint16_t kPeMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kPeFileDll = 0x2000;  // a Characteristics flag
inline constexpr std::size_t kPeSectionHeaderSize = 40;
// Data directory indexes.
inline constexpr std::uint32_t kPeExportDirectory = 0;
inline constexpr std::uint32_t kPeResourceDirectory = 2;
inline constexpr std::uint32_t kPeCertificateDirectory = 4;  // the "security" directory
inline constexpr std::uint16_t kPe32Magic = 0x10B;
inline constexpr std::uint16_t kPe32PlusMagic = 0x20B;
inline constexpr std::size_t kPeRuntimeHeaderDirectory = 14;
// The resource type of the version block.
inline constexpr std::uint32_t kPeVersionResourceType = 16;

struct PeFile {
  std::uint16_t optionalMagic = 0;  // kPe32Magic or kPe32PlusMagic
  std::uint16_t machine = 0;
  std::uint16_t characteristics = 0;
  std::uint32_t timeStamp = 0;
  std::uint64_t imageBase = 0;
  std::uint32_t entryPoint = 0;
  std::uint16_t subsystem = 0;
  std::uint16_t dllCharacteristics = 0;
  std::vector<PeDataDirectory> directories;  // NumberOfRvaAndSizes of them, 16 at most
  std::vector<PeSection> sections;
  std::optional<PeExports> exports;
  std::optional<PeVersionInfo> version;
  bool hasCertificateTable = false;
  std::uint32_t certificateOffset = 0;  // a file offset, not an RVA
  std::uint32_t certificateSize = 0;

  const PeSection* FindSection(std::string_view name) const noexcept;
  bool isPe32Plus() const noexcept { return optionalMagic == kPe32PlusMagic; }
  // The directory's entry, or an empty one when the header has fewer.
  PeDataDirectory Directory(std::size_t index) const noexcept;
  // The file offset of `length` bytes at `rva`, all inside one section's raw
  // data. Throws Error(Layer::ModuleFile) naming `what` at offset `from`,
  // where the file gave the RVA.
  std::uint64_t FileOffset(std::uint32_t rva, std::uint64_t length, const std::string& what, std::uint64_t from) const;
};

// True when the bytes start with the MZ stub's magic.
bool IsPeFile(std::span<const std::uint8_t> bytes) noexcept;

// Parses the headers, the section table, the export directory and the version
// resource (type 16, its first id and language). Throws
// Error(Layer::ModuleFile, ..., offset) on damage.
PeFile ReadPeFile(std::span<const std::uint8_t> file);

// Whether `file` is a clip module (it has a resource section) linked per clip,
// as the toolkit made them before the binary contract of 1.0.4.0 (see
// IsElfModuleBeforeContract): a module stamped from a template of the
// contract imports only Morvane.dll and links no C runtime, while one linked
// per clip carries the mingw-w64 C runtime's start-up section ".CRT". False
// for anything else, damaged files included.
bool IsPeModuleBeforeContract(std::span<const std::uint8_t> file) noexcept;
// The same judgement from a read file's sections.
bool PeSectionsBeforeContract(const std::vector<PeSection>& sections) noexcept;

// The section's initialised bytes: VirtualSize of them when that is set and
// not larger than the raw data, else the whole raw data.
std::span<const std::uint8_t> PeSectionBytes(std::span<const std::uint8_t> file, const PeSection& section);

}  // namespace vistrelle
