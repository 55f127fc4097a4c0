#pragma once
// What a file on disk is, told from its bytes alone, and the resource section
// of a module file. Module files are untrusted input: they are parsed as bytes
// and never loaded or run.
#include <cstdint>
#include <span>

namespace vistrelle {

enum class FileKind {
  Unknown,
  ElfModule,       // an ELF shared object (a Linux clip module)
  PeModule,        // a PE image (a Windows clip module)
  AssemblyModule,  // a PE image with a runtime header (a clip module in its original form)
  Package,         // an LZMA-alone package
  Stream,          // a raw object-graph stream
};

// "ELF module", "PE module", "assembly module", "package", "object-graph
// stream" or "unknown".
const char* FileKindName(FileKind kind) noexcept;

// Looks at the first bytes only (for a PE image, its headers as far as the
// data directories); a file of the detected kind may still be damaged further on.
FileKind DetectFileKind(std::span<const std::uint8_t> bytes) noexcept;

// The bytes of the ".clipres" section of an ELF64 or PE32+ module, as a view
// into `file`. Throws Error(Layer::ModuleFile, ..., offset) when the file is
// neither, when its headers are damaged, or when it has no such section.
std::span<const std::uint8_t> FindModuleResourceSection(std::span<const std::uint8_t> file);

}  // namespace vistrelle
