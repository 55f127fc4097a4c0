// The original-form reader on a small compiled assembly (the fuzz seed),
// against reading the same file's PE headers alone. Counter:
//   metadata_ratio  ReadAssemblyFile (PE headers, runtime header, metadata,
//                   tables, attributes, resource rows and area) against
//                   ReadPeFile of the same bytes
#include <benchmark/benchmark.h>

#include "alternating.hpp"
#include "smoke.hpp"
#include "test_support.hpp"
#include "module/assembly/assembly_file.hpp"
#include "module/pe/pe_file.hpp"

namespace {

void BM_ReadAssemblyFile(benchmark::State& state) {
  const std::vector<std::uint8_t> file = vistrelle::test::ReadFileBytes(VISTRELLE_ASSEMBLY_SEED);
  const vistrelle::bench::AlternatingTotals t = vistrelle::bench::TimeAlternately(
      state, [&] { benchmark::DoNotOptimize(vistrelle::ReadAssemblyFile(file)); },
      [&] { benchmark::DoNotOptimize(vistrelle::ReadPeFile(file)); });
  state.counters["metadata_ratio"] = t.ratio();
  state.counters["bytes"] = static_cast<double>(file.size());
}
BENCHMARK(BM_ReadAssemblyFile)->UseManualTime()->Apply(vistrelle::bench::OnceInSmoke);

}  // namespace
