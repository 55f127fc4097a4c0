#pragma once
// An assembly's metadata root (internal): the "BSJB" header, its version
// string and the stream headers, and the heaps that the tables index into.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "module/common/module_bytes.hpp"

namespace vistrelle::detail {

struct MetadataStream {
  std::string name;
  std::uint64_t at = 0;  // file offset
  std::uint32_t size = 0;
};

struct MetadataRoot {
  std::string version;
  std::vector<MetadataStream> streams;  // stored order, names unique

  const MetadataStream* Find(std::string_view name) const noexcept;
};

// The root at file offset `at`, `size` bytes long; every stream must lie
// inside it. Throws Error(Layer::ModuleFile) with the field's file offset.
MetadataRoot ReadMetadataRoot(const ModuleBytes& in, std::uint64_t at, std::uint32_t size);

// #Strings: NUL-terminated UTF-8 strings; index 0 is the empty string. Each
// string handed out counts against the file's budget, as its reader copies
// it; nothing is built over the heap itself, whatever it holds.
class StringHeap {
 public:
  StringHeap() = default;
  StringHeap(const ModuleBytes& in, const MetadataStream* stream);
  // `from` is where the index was read, for the message.
  std::string_view At(std::uint32_t index, std::uint64_t from) const;

 private:
  const ModuleBytes* in_ = nullptr;
  std::span<const std::uint8_t> bytes_;
  std::uint64_t at_ = 0;
};

// #Blob: each blob a compressed length (1, 2 or 4 bytes) and that many bytes.
class BlobHeap {
 public:
  BlobHeap() = default;
  BlobHeap(const ModuleBytes& in, const MetadataStream* stream);
  std::span<const std::uint8_t> At(std::uint32_t index, std::uint64_t from) const;

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t at_ = 0;
};

// #GUID: 16-byte entries, indexed from 1; 0 is no GUID.
class GuidHeap {
 public:
  GuidHeap() = default;
  GuidHeap(const ModuleBytes& in, const MetadataStream* stream);
  std::optional<std::span<const std::uint8_t, 16>> At(std::uint32_t index, std::uint64_t from) const;

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace vistrelle::detail
