#pragma once
// The one failure type of the package layers: every refusal says which layer
// refused, where (byte offset within that layer's input, record index) and why.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vistrelle {

enum class Layer {
  Container,    // the LZMA-alone package
  ObjectGraph,  // the record stream inside it
  ImageSet,     // the root map's keys and kinds
  Config,       // the JSON frame table
  Png,          // one bitmap's PNG data
  Resource,     // the module's resource section
  Module,       // a module file read from disk
  Clip,         // authoring input: frames and settings
};

const char* LayerName(Layer layer) noexcept;

class FormatError : public std::runtime_error {
 public:
  FormatError(Layer layer, const std::string& message,
              std::optional<std::uint64_t> offset = std::nullopt,
              std::optional<std::int64_t> record = std::nullopt);

  Layer layer() const noexcept { return layer_; }
  std::optional<std::uint64_t> offset() const noexcept { return offset_; }
  std::optional<std::int64_t> record() const noexcept { return record_; }
  // The message without the layer and position prefix.
  const std::string& detail() const noexcept { return detail_; }

 private:
  Layer layer_;
  std::optional<std::uint64_t> offset_;
  std::optional<std::int64_t> record_;
  std::string detail_;
};

}  // namespace vistrelle
