#pragma once
// Object-graph streams that are valid record by record but made of the
// smallest records there are, the worst mixes for a reader's memory. Each is
// built at the size asked for, so a test keeps its fixture small and a
// benchmark can make it large.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "stream_builder.hpp"

namespace vistrelle::test {

// A short key for pair i: digits and letters, unique for every i.
inline std::string ShortKey(std::size_t i) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string key;
  do {
    key.push_back(kDigits[i % 36]);
    i /= 36;
  } while (i != 0);
  return key;
}

// An empty root map, then empty texts that nothing refers to, up to `bytes`.
inline std::vector<std::uint8_t> EmptyTextsStream(std::size_t bytes) {
  StreamBuilder b;
  b.Header().Map(1, 2, 3).Class(nrbf::Layout::Comparer, 2).Pairs(3, 0);
  for (std::int32_t id = 10; b.bytes.size() + 7 <= bytes; ++id) b.Text(id, "");
  return b.End().bytes;
}

// An empty root map, then empty byte arrays that nothing refers to.
inline std::vector<std::uint8_t> EmptyByteArraysStream(std::size_t bytes) {
  StreamBuilder b;
  b.Header().Map(1, 2, 3).Class(nrbf::Layout::Comparer, 2).Pairs(3, 0);
  for (std::int32_t id = 10; b.bytes.size() + 11 <= bytes; ++id) b.Bytes(id, {});
  return b.End().bytes;
}

// A root map of `pairs` pairs, each a short key of its own and the one text
// all of them share: about 22 bytes a pair.
inline std::vector<std::uint8_t> SharedValuePairsStream(std::size_t pairs) {
  StreamBuilder b;
  b.Header().Map(1, 2, 3).Class(nrbf::Layout::Comparer, 2).Pairs(3, static_cast<std::int32_t>(pairs));
  std::int32_t id = 4;
  for (std::size_t i = 0; i < pairs; ++i, id += 2) {
    if (i == 0) {
      b.Class(nrbf::Layout::PairOfObject, -id).Text(id + 1, ShortKey(i)).Text(1'000'000'000, "");
    } else {
      b.WithId(-id, -4).Text(id + 1, ShortKey(i)).Ref(1'000'000'000);
    }
  }
  return b.End().bytes;
}

// A root map of `pairs` pairs whose values are empty maps written in place.
inline std::vector<std::uint8_t> InlineEmptyMapsStream(std::size_t pairs) {
  StreamBuilder b;
  b.Header().Map(1, 2, 3).Class(nrbf::Layout::Comparer, 2).Pairs(3, static_cast<std::int32_t>(pairs));
  std::int32_t id = 4;
  for (std::size_t i = 0; i < pairs; ++i, id += 4) {
    if (i == 0) {
      b.Class(nrbf::Layout::PairOfObject, -id);
    } else {
      b.WithId(-id, -4);
    }
    b.Text(id + 1, ShortKey(i)).WithId(id + 2, 1).I32(0).Ref(2).I32(0).Pairs(id + 3, 0);
  }
  return b.End().bytes;
}

}  // namespace vistrelle::test
