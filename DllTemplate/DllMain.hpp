#pragma once
// The clip module's two entry points. The class carries no data; both
// operations open one of the module's own resources and hand it to the
// converter.
#include <cstdint>

namespace DllTemplate {

class DllMain {
 public:
  DllMain() = default;

  // The clip's display name as a new name string the caller frees
  // (MorvaneNameStringFree); null when there is no text.
  static char* GetName();

  // Decodes the package afresh and writes a new image-set handle through
  // `images`. Returns 1 on success; on any failure returns 0, leaves
  // `*images` untouched and holds no handle (MorvaneLastErrorGet says why).
  static std::int32_t GetImages(std::intptr_t* images);
};

}  // namespace DllTemplate
