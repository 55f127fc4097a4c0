#pragma once
// Hand-built PNG and APNG files for tests and benchmarks: one chunk at a time.
#include <cstdint>
#include <string_view>
#include <vector>

namespace vistrelle::test {

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value);

// Appends a chunk of `type` (four letters) with `data`, its length and its CRC.
void AppendPngChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data);

}  // namespace vistrelle::test
