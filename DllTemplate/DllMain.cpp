#include "DllMain.hpp"

#include <cstddef>

#include "morvane/morvane.h"

// The resource section, placed by template_resources.S; hidden, never
// exported. It is the module's last segment, so a stamped module's section can
// be of any size.
extern "C" const unsigned char vistrelle_clip_resources[];

#if defined(_WIN32)
#define CLIP_EXPORT extern "C" __declspec(dllexport)
#else
#define CLIP_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace DllTemplate {
namespace {

// A 32-bit little-endian field of the section's header.
std::size_t HeaderField(std::size_t at) {
  const unsigned char* p = vistrelle_clip_resources + at;
  return std::size_t{p[0]} | std::size_t{p[1]} << 8 | std::size_t{p[2]} << 16 | std::size_t{p[3]} << 24;
}

// The resource as a new stream; null both when the name is absent, which the
// converter is handed on as a missing stream, and when the section is damaged,
// which `damaged` says: that failure is already recorded and stays the one reported.
// The section says how long it is: its resource area's offset plus the
// area's length. The module is built once and stamped with each clip's
// section, so no link-time symbol can mark the end.
MorvaneStream* OpenOwnResource(const char* name, bool& damaged) {
  const std::size_t size = HeaderField(12) + HeaderField(16);
  std::int32_t status = MORVANE_OK;
  MorvaneStream* stream = MorvaneResourceOpen(vistrelle_clip_resources, size, name, &status);
  damaged = stream == nullptr && status != MORVANE_ERROR_NOT_FOUND;
  return stream;
}

}  // namespace

char* DllMain::GetName() {
  bool damaged = false;
  MorvaneStream* stream = OpenOwnResource(MORVANE_NAME_RESOURCE, damaged);
  if (damaged) return nullptr;
  std::size_t length = 0;
  char* text = MorvaneObjectConverterGetString(stream, &length);
  if (text == nullptr) return nullptr;
  char* name = MorvaneMarshalNameString(text, length);
  MorvaneTextFree(text);
  return name;
}

std::int32_t DllMain::GetImages(std::intptr_t* images) {
  if (images == nullptr) {
    MorvaneReportFailure(MORVANE_ERROR_BAD_ARGUMENT, "GetImages: the images argument is null");
    return 0;
  }
  bool damaged = false;
  MorvaneStream* stream = OpenOwnResource(MORVANE_PACKAGE_RESOURCE, damaged);
  if (damaged) return 0;
  MorvaneImageSet* set = MorvaneObjectConverterGetObject(stream);
  if (set == nullptr) return 0;
  std::intptr_t handle = 0;
  const int issued = MorvaneHandleAlloc(set, &handle);
  MorvaneImageSetRelease(set);  // the handle holds its own reference
  if (issued == 0) return 0;
  *images = handle;
  return 1;
}

}  // namespace DllTemplate

CLIP_EXPORT char* GetName(void) { return DllTemplate::DllMain::GetName(); }

CLIP_EXPORT std::int32_t GetImages(std::intptr_t* images) { return DllTemplate::DllMain::GetImages(images); }
