#pragma once
// The writer's HashSize rule, exposed for its tests.
#include <cstddef>
#include <cstdint>

namespace vistrelle {

// HashSize the writer stores for a map of `pairs` pairs: the bucket count of a
// hash map grown pair by pair. It starts at 3 and, whenever the count exceeds
// it, grows to the smallest prime of 3, 7, 11, 17, 23, 29, 37, 47, 59, 71, 89,
// 107, 131, 163, 197, 239, 293, 353, 431, 521, 631, 761, 919, 1103, ... (each
// about 1.2 times the last) that is at least twice the old size: 3 for up to 3
// pairs, then 7, 17, 37, 89, 197, 431, 919, 1931, ... An empty map has no
// buckets: 0. Capped at 2^31 - 1.
std::int32_t HashSizeForPairs(std::size_t pairs) noexcept;

}  // namespace vistrelle
