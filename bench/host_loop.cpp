// A host in a loop, in a process of its own: loads a module, runs the host
// path (GetImages, every frame decoded, everything released) `calls` times
// and prints the seconds the calls took, the minor page faults they cost and
// the seconds of those spent in GetImages.
// bench_module starts it so that the allocator's state between calls is the
// host's own, untouched by the benchmark's other work.
//   host_loop MODULE CALLS THREADS
#include <dlfcn.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host_path.hpp"

namespace {

long MinorFaults() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  const auto getImages = reinterpret_cast<std::int32_t (*)(std::intptr_t*)>(dlsym(module, "GetImages"));
  const long calls = std::atol(argv[2]);
  const auto threads = static_cast<unsigned>(std::atol(argv[3]));
  if (getImages == nullptr || calls <= 0 || !vistrelle::bench::HostPath(getImages, threads)) return 1;
  const long faults = MinorFaults();
  double getImagesSeconds = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (long k = 0; k < calls; ++k)
    if (!vistrelle::bench::HostPath(getImages, threads, &getImagesSeconds)) return 1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%.9f %ld %.9f\n", seconds, MinorFaults() - faults, getImagesSeconds);
  return 0;
}
