#pragma once
// A clip module in its original form: a PE32 or PE32+ assembly whose runtime
// header (data directory 14) names the metadata and the resource area, read
// as bytes. The metadata's tables give the assembly's identity and one
// ManifestResource row per resource; the area holds each resource's entry, a
// 32-bit little-endian length and that many bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "module/pe/pe_file.hpp"

namespace vistrelle {

struct AssemblyVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t build = 0;
  std::uint16_t revision = 0;

  std::string Text() const;  // "1.0.4.0"
  bool operator==(const AssemblyVersion&) const = default;
};

using PublicKeyToken = std::array<std::uint8_t, 8>;

struct AssemblyIdentity {
  std::string name;
  AssemblyVersion version;
  std::string culture;  // empty: neutral
  std::uint32_t flags = 0;
  std::uint32_t hashAlgorithm = 0;
  std::vector<std::uint8_t> publicKey;           // empty: not strong-named
  std::optional<PublicKeyToken> publicKeyToken;  // of publicKey, when there is one
};

struct AssemblyReference {
  std::string name;
  AssemblyVersion version;
  std::string culture;
  std::uint32_t flags = 0;
  std::optional<PublicKeyToken> publicKeyToken;  // as stored, or made from a stored full key
};

// One of the assembly's own custom attributes, decoded as far as its
// arguments are texts or booleans.
struct AssemblyAttribute {
  std::string type;                    // namespace and name, e.g. "System.Reflection.AssemblyTitleAttribute"
  std::vector<std::string> arguments;  // the constructor's, as text
  std::vector<std::pair<std::string, std::string>> named;  // named arguments
  bool complete = true;                                    // false when an argument of another type ended the decoding
};

// Where a resource's data lies: in this file's resource area, or elsewhere,
// which a reader reports and never follows.
enum class ResourcePlace { ThisFile, OtherFile, OtherAssembly, Unknown };

struct ManifestResource {
  std::uint32_t offset = 0;  // of the entry's length field in the area
  std::uint32_t flags = 0;   // 1: public, 2: private
  std::string name;
  ResourcePlace place = ResourcePlace::ThisFile;
  std::string placeName;               // the File or AssemblyRef row's name, for the other places
  std::span<const std::uint8_t> data;  // ThisFile only: a view into the file
};

struct AssemblyFile {
  PeFile pe;
  std::uint16_t runtimeMajor = 0;
  std::uint16_t runtimeMinor = 0;
  std::uint32_t runtimeFlags = 0;
  std::string metadataVersion;               // the root's version string, e.g. "v4.0.30319"
  std::vector<std::string> streams;          // stream names in stored order
  bool compressedTables = true;              // "#~"; false for "#-"
  std::string moduleName;                    // the Module row's name
  std::optional<AssemblyIdentity> assembly;  // none in a module that is not an assembly's manifest
  std::vector<AssemblyReference> references;
  std::vector<AssemblyAttribute> attributes;  // the Assembly row's, stored order
  std::vector<ManifestResource> resources;    // stored row order
  std::uint64_t resourceAreaOffset = 0;       // file offset
  std::uint32_t resourceAreaSize = 0;

  // Exact, case-sensitive match.
  const ManifestResource* FindResource(std::string_view name) const noexcept;
};

// True when the bytes are a PE image whose header names a runtime header
// (data directory 14). Looks at the headers only, never throws.
bool HasRuntimeHeader(std::span<const std::uint8_t> bytes) noexcept;

// Reads the PE image, the runtime header, the metadata root, its streams and
// the tables up to ManifestResource, and every resource row's entry.
// Everything is checked against the file before it is used; throws
// Error(Layer::ModuleFile, ..., file offset[, row]) on damage.
AssemblyFile ReadAssemblyFile(std::span<const std::uint8_t> file);

// The last eight bytes of the key's SHA-1, in reverse order.
PublicKeyToken MakePublicKeyToken(std::span<const std::uint8_t> publicKey);

}  // namespace vistrelle
