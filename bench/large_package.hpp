#pragma once
// A package far larger than the default one, for benchmarks that must show how
// a cost grows: `frames` frames of `side` x `side`, the default clip's ten
// drawings scaled up, each placed at its own offset and lightly dithered so
// that its PNG data compresses about as little as drawn art does.
#include <cstdint>
#include <vector>

namespace vistrelle::bench {

// The package as this toolkit stores it (properties 0x5D, 8 MiB dictionary,
// exact size), encoded with a fast liblzma setting so that building it takes
// a second or two; made once per process for each (frames, side).
const std::vector<std::uint8_t>& LargePackage(int frames, std::uint32_t side);

}  // namespace vistrelle::bench
