#pragma once
// The package container as this toolkit writes it.
#include <cstdint>
#include <span>
#include <vector>

namespace vistrelle {

// Writes the container as this toolkit stores it: properties 0x5D, an 8 MiB
// dictionary, the exact size and no end marker, through the LZMA SDK's
// encoder where the build has it, else liblzma's. Every package is decoded
// again by each LZMA decoder built in, under the reader's checks, before it is
// returned (streamed through a window of the dictionary's size, never a whole
// second copy); one that does not yield the stream is an error. Encoder
// settings are varied until the data no longer also decodes as one byte
// longer (the range coder can end with room for a free 0x00), so that a size
// field one too large is refused; if no setting achieves that, the first
// encoding is returned.
// Up to `concurrent` settings are encoded at once; the bytes are the same for
// any value. 0 chooses from the idle cores and memory: at most
// kDefaultConcurrentEncodings, and only as many settings as fit in 128 MiB
// plus the stream's size, each holding an encoder (up to about 93 MiB), its
// package and its check's windows (in practice: streams below about 3 MB).
// Two: the first retry costs no wall time, while every extra encoder slows the
// others a little (they share the cache) when the first setting passes.
inline constexpr unsigned kDefaultConcurrentEncodings = 2;
std::vector<std::uint8_t> CompressPackage(std::span<const std::uint8_t> stream, unsigned concurrent = 0);

// The LZMA encoder CompressPackage runs, chosen when the library was built,
// with its version (for `vistrelle --version`).
const char* LzmaEncoderName() noexcept;

}  // namespace vistrelle
