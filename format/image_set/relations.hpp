#pragma once
// The relations between an image set's root keys, its frame table and its
// bitmaps, each checked on its own; RelationCheck is also the verdict form of
// the module identity checks.
#include <string>
#include <utility>
#include <vector>

#include "format/object_graph/graph_value.hpp"

namespace vistrelle {

struct RelationCheck {
  std::string name;   // short identifier, e.g. "frame-count"
  std::string title;  // one line a person reads
  bool holds = false;
  // A required relation is a rule of the content; the others describe the
  // default clip's shape (every frame at 0,0, one delay) and only inform.
  bool required = true;
  std::string detail;  // what broke, when it does not hold

  // A verdict from what broke: an empty `failure` means the relation holds.
  static RelationCheck Verdict(std::string name, std::string title, bool required, std::string failure) {
    RelationCheck c;
    c.name = std::move(name);
    c.title = std::move(title);
    c.required = required;
    c.holds = failure.empty();
    c.detail = std::move(failure);
    return c;
  }
};

// Every relation between the root keys, the frame table and the bitmaps, each
// checked on its own. Decodes each bitmap's header, not its pixels.
std::vector<RelationCheck> CheckRelations(const GraphValue& root);

}  // namespace vistrelle
