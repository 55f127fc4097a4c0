#pragma once
// A custom attribute's value (internal), decoded against its constructor's
// signature as far as its arguments are texts or booleans, which is all the
// assembly-level attributes of a clip module carry.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "module/common/module_bytes.hpp"

namespace vistrelle::detail {

struct AttributeValue {
  std::vector<std::string> arguments;                      // fixed arguments, as text
  std::vector<std::pair<std::string, std::string>> named;  // named arguments
  bool complete = true;                                    // false when an argument of another type ended the decoding
};

// `signature` is the constructor's method signature, `value` the attribute's
// blob, which starts at file offset `at`. Every argument and text counts
// against `in`'s budget. Throws Error(Layer::ModuleFile) on a malformed blob.
AttributeValue DecodeAttributeValue(const ModuleBytes& in, std::span<const std::uint8_t> signature,
                                    std::span<const std::uint8_t> value, std::uint64_t at);

}  // namespace vistrelle::detail
