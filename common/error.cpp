/*
 * Builds the one-line text of a failure and stores it beside the parts it came from. The
 * constructor composes layer, position and message; withFile composes them again behind the file
 * name, which is why the bare message is kept too. Reading the text later builds nothing.
 */
#include "common/error.hpp"

#include <cstdio>

namespace vistrelle {

const char* LayerName(Layer layer) noexcept {
  switch (layer) {
    case Layer::Container: return "package container";
    case Layer::ObjectGraph: return "object-graph stream";
    case Layer::ImageSet: return "image set";
    case Layer::Config: return "config text";
    case Layer::Png: return "PNG data";
    case Layer::Resource: return "resource section";
    case Layer::ModuleFile: return "module file";
    case Layer::Clip: return "clip";
    case Layer::Signing: return "signing";
    case Layer::Lookup: return "resource";
    case Layer::Stream: return "resource stream";
    case Layer::Handle: return "handle";
    case Layer::NameString: return "name string";
    case Layer::Memory: return "memory";
    case Layer::Module: return "module";
    case Layer::Converter: return "converter";
  }
  return "unknown layer";
}

namespace {
// Offset and record are each optional, and the parentheses appear only when one is given:
// Layer::Png, "bad", offset 26 and record 3 give "PNG data (offset 0x1A, record 3): bad".
std::string Compose(Layer layer, const std::string& message, std::optional<std::uint64_t> offset,
                    std::optional<std::int64_t> record) {
  std::string out = LayerName(layer);
  if (offset || record) {
    out += " (";
    if (offset) {
      char buf[40];
      std::snprintf(buf, sizeof buf, "offset 0x%llX", static_cast<unsigned long long>(*offset));
      out += buf;
    }
    if (record) {
      if (offset) out += ", ";
      out += "record " + std::to_string(*record);
    }
    out += ")";
  }
  out += ": ";
  out += message;
  return out;
}
}  // namespace

// The qualified what() reads the base class's copy; the override would read text_ before it is
// constructed.
Error::Error(Layer layer, const std::string& message, std::optional<std::uint64_t> offset,
             std::optional<std::int64_t> record)
    : std::runtime_error(Compose(layer, message, offset, record)),
      layer_(layer),
      offset_(offset),
      record_(record),
      detail_(message),
      text_(std::runtime_error::what()) {}

Error Error::OverLimit(Layer layer, const std::string& message, std::optional<std::uint64_t> offset,
                       std::optional<std::int64_t> record) {
  Error e(layer, message, offset, record);
  e.MarkOverLimit();
  return e;
}

Error& Error::withFile(const std::string& path) {
  // A file named twice (an inner caller knew it too) is said once.
  if (path.empty() || !file_.empty()) return *this;
  file_ = path;
  // Composed afresh from the parts; the base class's own string keeps the text without the file.
  text_ = path + ": " + Compose(layer_, detail_, offset_, record_);
  return *this;
}

}  // namespace vistrelle
