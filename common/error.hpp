#pragma once
// The one failure type of the libraries: every refusal says which layer
// refused, where (byte offset within that layer's input, record index, and
// the file once a caller that knows it adds it) and why. Nothing else is
// thrown out of a library except std::bad_alloc.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vistrelle {

// Every layer a failure can name, the converter's interface included, so
// that hosts see one set of names.
enum class Layer {
  Container,    // the LZMA-alone package
  ObjectGraph,  // the record stream inside it
  ImageSet,     // the root map's keys and kinds, and the values hosts read
  Config,       // the JSON frame table
  Png,          // one bitmap's PNG data
  Resource,     // the module's resource section
  ModuleFile,   // a module file read from disk, or a template being stamped
  Clip,         // authoring input: frames and settings
  Signing,      // signing a stamped module with an outside program
  // The converter's interface:
  Lookup,      // a resource looked up by name
  Stream,      // a resource stream
  Handle,      // an image-set handle
  NameString,  // the name string handed to a host
  Memory,      // an allocation that failed
  Module,      // what a module reports about a call it refuses
  Converter,   // a failure inside the converter that fits no layer above
};

const char* LayerName(Layer layer) noexcept;

class Error : public std::runtime_error {
 public:
  Error(Layer layer, const std::string& message, std::optional<std::uint64_t> offset = std::nullopt,
        std::optional<std::int64_t> record = std::nullopt);

  // The same failure, marked as input that is over a limit of the reader's
  // (a size, a depth, a pixel count) rather than damaged.
  static Error OverLimit(Layer layer, const std::string& message, std::optional<std::uint64_t> offset = std::nullopt,
                         std::optional<std::int64_t> record = std::nullopt);

  Layer layer() const noexcept { return layer_; }
  bool overLimit() const noexcept { return overLimit_; }
  std::optional<std::uint64_t> offset() const noexcept { return offset_; }
  std::optional<std::int64_t> record() const noexcept { return record_; }
  // The message without the layer and position prefix.
  const std::string& detail() const noexcept { return detail_; }
  // The file the failing input came from, empty where the thrower did not
  // know it; a caller that does names it once, and what() then leads with it:
  //   catch (Error& e) { e.withFile(path); throw; }
  const std::string& file() const noexcept { return file_; }
  Error& withFile(const std::string& path);
  // "[file: ]layer[ (offset 0x.., record n)]: detail"
  const char* what() const noexcept override { return text_.c_str(); }

 protected:
  void MarkOverLimit() noexcept { overLimit_ = true; }

 private:
  Layer layer_;
  std::optional<std::uint64_t> offset_;
  std::optional<std::int64_t> record_;
  std::string detail_;
  std::string file_;
  std::string text_;
  bool overLimit_ = false;
};

}  // namespace vistrelle
