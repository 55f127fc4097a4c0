/*
 * Serialises PNG chunks into a growing byte vector, with the big-endian length and CRC that the
 * format asks for.
 */
#include "png_chunk_writer.hpp"

#include <libdeflate.h>

namespace vistrelle::test {

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void AppendPngChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
  PutBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  // The CRC covers the type and the data but not the length, so its range starts after the length
  // field.
  const std::size_t start = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  PutBigEndian32(out, libdeflate_crc32(0, out.data() + start, out.size() - start));
}

}  // namespace vistrelle::test
