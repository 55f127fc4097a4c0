#pragma once
// An ELF64 little-endian shared object read as bytes: its sections and the
// dynamic linking facts a clip module's identity is made of (exported symbols
// and their versions, SONAME, DT_NEEDED, the versions it needs).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vistrelle {

struct ElfSection {
  std::string name;
  std::uint32_t type = 0;
  std::uint64_t flags = 0;
  std::uint64_t address = 0;
  std::uint64_t offset = 0;  // in the file
  std::uint64_t size = 0;
  std::uint32_t link = 0;
};

struct ElfSymbol {
  std::string name;
  std::string version;         // empty when the symbol has none
  bool defaultVersion = true;  // name@@VERSION rather than name@VERSION
  std::uint8_t type = 0;       // STT_FUNC, STT_OBJECT, ...
  std::uint8_t binding = 0;    // STB_GLOBAL, STB_WEAK, ...
  std::uint64_t value = 0;
  std::uint64_t size = 0;
};

// The versions a module needs from one library it links against.
struct ElfVersionNeed {
  std::string file;
  std::vector<std::string> versions;
};

struct ElfFile {
  std::uint16_t type = 0;  // ET_DYN for a shared object
  std::uint16_t machine = 0;
  std::vector<ElfSection> sections;  // in table order, section 0 included
  std::string soname;
  std::vector<std::string> needed;              // DT_NEEDED in order
  std::vector<std::string> versionDefinitions;  // the file's own version nodes, base name excluded
  std::vector<ElfVersionNeed> versionNeeds;
  std::vector<ElfSymbol> exports;  // defined, visible dynamic symbols (version nodes left out)
  std::vector<ElfSymbol> imports;  // undefined dynamic symbols

  const ElfSection* FindSection(std::string_view name) const noexcept;
};

// True when the bytes start with the ELF magic.
bool IsElfFile(std::span<const std::uint8_t> bytes) noexcept;

// Parses the headers, the section table and the dynamic sections; every
// section's bytes (except SHT_NOBITS) must lie in the file. Throws
// Error(Layer::ModuleFile, ..., offset) on damage.
ElfFile ReadElfFile(std::span<const std::uint8_t> file);

// Checks, from the program headers in `head` (the first bytes of a file of
// `fileSize` bytes), that every loadable segment's file bytes lie in the
// file: a dynamic loader maps such a segment and dies of SIGBUS on its first
// touch of the pages past the end. Throws Error(Layer::ModuleFile, ...,
// offset) naming the segment; returns quietly when the program headers are
// not within `head` (then the loader is left to judge).
void CheckElfSegmentsInFile(std::span<const std::uint8_t> head, std::uint64_t fileSize);

// Whether `file` is a clip module (it has a resource section) linked per clip, as the toolkit made them before the binary contract
// of 1.0.4.0: such a module calls the converter with other parameters under
// the same versioned names, so no converter of the contract can run it. Every
// module stamped from a template of the contract keeps its resource section in
// a read-only load segment of its own, the last one; a module linked per clip
// has it among its read-only data, and its last load segment is the writable
// data. False for anything else, damaged files included.
bool IsElfModuleBeforeContract(std::span<const std::uint8_t> file) noexcept;

// The bytes of `section` in `file`, which ReadElfFile has already checked.
std::span<const std::uint8_t> ElfSectionBytes(std::span<const std::uint8_t> file, const ElfSection& section);

}  // namespace vistrelle
