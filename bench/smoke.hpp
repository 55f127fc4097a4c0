#pragma once
// With VISTRELLE_BENCH_SMOKE set, every benchmark runs once on its smallest
// input: CI's smoke run passes through each one's code and counters quickly.
// Unset, the benchmarks measure what they always did.
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace vistrelle::bench {

inline bool Smoke() { return std::getenv("VISTRELLE_BENCH_SMOKE") != nullptr; }

// For Iterations(...): `n`, or one in a smoke run.
inline benchmark::IterationCount Runs(benchmark::IterationCount n) { return Smoke() ? 1 : n; }

// For Apply(...) on a benchmark timed by the library: one iteration in a smoke run.
inline void OnceInSmoke(benchmark::internal::Benchmark* b) {
  if (Smoke()) b->Iterations(1);
}

// A benchmark's minimum time, or one iteration in a smoke run.
inline void MinTimeOrOnce(benchmark::internal::Benchmark* b, double seconds) {
  if (Smoke())
    b->Iterations(1);
  else
    b->MinTime(seconds);
}

}  // namespace vistrelle::bench
