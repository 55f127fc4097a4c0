#pragma once
// Times a subject and its baseline alternately inside one benchmark loop, so
// that both run under the same conditions and neither always on a warm cache.
#include <benchmark/benchmark.h>

#include <chrono>

namespace vistrelle::bench {

struct AlternatingTotals {
  double subject = 0;  // seconds, summed over the iterations
  double baseline = 0;
  double ratio() const { return subject / baseline; }
};

// Runs `subject()` and `baseline()` once per iteration, in alternating order,
// and reports the subject's time as the iteration time (use UseManualTime).
template <class Subject, class Baseline>
AlternatingTotals TimeAlternately(benchmark::State& state, Subject&& subject, Baseline&& baseline) {
  using Clock = std::chrono::steady_clock;
  AlternatingTotals totals;
  bool subjectFirst = true;
  for (auto _ : state) {
    double s = 0;
    double b = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const Clock::time_point t0 = Clock::now();
      const bool isSubject = (turn == 0) == subjectFirst;
      if (isSubject)
        subject();
      else
        baseline();
      (isSubject ? s : b) = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    subjectFirst = !subjectFirst;
    totals.subject += s;
    totals.baseline += b;
    state.SetIterationTime(s);
  }
  return totals;
}

}  // namespace vistrelle::bench
