#pragma once
// Every C++ allocation of a benchmark program that links counting_new.cpp is
// counted: the bytes held now and the most held since the last reset.
#include <cstddef>

namespace vistrelle::bench {

std::size_t HeapNow() noexcept;
std::size_t HeapPeak() noexcept;
// Starts a new peak from what is held now.
void ResetHeapPeak() noexcept;

}  // namespace vistrelle::bench
