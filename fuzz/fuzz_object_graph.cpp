// The object-graph reader on arbitrary input, with a round-trip oracle: a tree
// the reader accepts must be one the writer can write, its stream must read
// back, and writing that again must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/error.hpp"
#include "format/object_graph/object_graph.hpp"
#include "format/object_graph/object_graph_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vistrelle::ObjectGraph graph;
  try {
    graph = vistrelle::ReadObjectGraph(std::vector<std::uint8_t>(data, data + size));
  } catch (const vistrelle::Error&) {
    return 0;
  }
  // From here on any exception escapes and is reported as a crash.
  const std::vector<std::uint8_t> written = vistrelle::WriteObjectGraph(graph.root());
  // The one refusal the written stream may meet: dropping unused records can
  // leave it too short for the tree's memory budget.
  const auto overBudget = [&](const std::vector<std::uint8_t>& stream) {
    std::size_t entries = 0;
    std::vector<const vistrelle::GraphValue*> pending = {&graph.root()};
    while (!pending.empty()) {
      const vistrelle::GraphValue* v = pending.back();
      pending.pop_back();
      entries += v->entries().size();
      for (const vistrelle::MapEntry& e : v->entries()) pending.push_back(&e.value);
    }
    return entries * 2 * sizeof(vistrelle::MapEntry) > stream.size();
  };
  if (overBudget(written)) return 0;
  const vistrelle::ObjectGraph again = vistrelle::ReadObjectGraph(written);
  if (vistrelle::WriteObjectGraph(again.root()) != written) std::abort();
  return 0;
}
