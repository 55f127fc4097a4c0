// The object-graph reader on arbitrary input, with a round-trip oracle: a tree
// the reader accepts must be one the writer can write, its stream must read
// back, and writing that again must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vistrelle/error.hpp"
#include "vistrelle/object_graph.hpp"
#include "vistrelle/object_graph_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vistrelle::ObjectGraph graph;
  try {
    graph = vistrelle::ReadObjectGraph(std::vector<std::uint8_t>(data, data + size));
  } catch (const vistrelle::FormatError&) {
    return 0;
  }
  // From here on any exception escapes and is reported as a crash.
  const std::vector<std::uint8_t> written = vistrelle::WriteObjectGraph(graph.root());
  const vistrelle::ObjectGraph again = vistrelle::ReadObjectGraph(written);
  if (vistrelle::WriteObjectGraph(again.root()) != written) std::abort();
  return 0;
}
