#pragma once
// Every C++ allocation of a benchmark program that links counting_new.cpp is
// counted: the bytes held now, the most held since the last reset, and all
// ever asked for.
#include <cstddef>

namespace vistrelle::bench {

std::size_t HeapNow() noexcept;
std::size_t HeapPeak() noexcept;
// Every byte asked for since the program started, freed or not.
std::size_t HeapTotal() noexcept;
// Starts a new peak from what is held now.
void ResetHeapPeak() noexcept;
// Allocations that would hold more than `bytes` in all throw std::bad_alloc
// (tests of running out of memory); SIZE_MAX lifts the limit.
void SetHeapLimit(std::size_t bytes) noexcept;

}  // namespace vistrelle::bench
