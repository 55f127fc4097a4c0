// A host's whole conversation with Morvane over arbitrary package bytes: open
// the resources of a section around them, convert both, issue and resolve a
// handle, read the clip and its frames, decode (one bitmap at a time and all at
// once), walk the values, and release everything, in an order the first byte
// varies. Checks that every refusal records a code, that releases balance and
// that a released handle stays refused.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "morvane/morvane.h"
#include "format/resource_section/resource_section.hpp"
#include "format/resource_section/resource_section_writer.hpp"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Every value below `value`, depth-first with an explicit stack; maps nest at
// most a bounded depth, so the walk is bounded by the tree's size.
void Walk(const MorvaneValue* root) {
  std::vector<const MorvaneValue*> stack{root};
  while (!stack.empty()) {
    const MorvaneValue* v = stack.back();
    stack.pop_back();
    switch (MorvaneValueGetKind(v)) {
      case MORVANE_TEXT: {
        std::size_t length = 0;
        Check(MorvaneTextData(v, &length) != nullptr || length == 0);
        break;
      }
      case MORVANE_BITMAP: {
        std::size_t length = 0;
        (void)MorvaneBitmapData(v, &length);
        std::uint32_t w = 0, h = 0;
        if (MorvaneBitmapSize(v, &w, &h) == 0) Check(MorvaneLastErrorCode() != MORVANE_OK);
        break;
      }
      case MORVANE_MAP: {
        Check(MorvaneMapGetValueType(v) != MORVANE_NOT_A_MAP);
        std::size_t n = 0;
        Check(MorvaneMapGetCount(v, &n) == 1);
        for (std::size_t i = 0; i < n; ++i) {
          const char* key = nullptr;
          std::size_t keyLength = 0;
          const MorvaneValue* child = MorvaneMapEntry(v, i, &key, &keyLength);
          Check(child != nullptr);
          const MorvaneValue* found = nullptr;
          Check(MorvaneMapLookup(v, key, keyLength, &found) == 1 && found != nullptr);
          stack.push_back(child);
        }
        Check(MorvaneMapEntry(v, n, nullptr, nullptr) == nullptr);
        break;
      }
      case MORVANE_NO_VALUE: __builtin_trap();
    }
  }
}

void ReadClip(const MorvaneImageSet* set, bool decodeEach) {
  MorvaneClip clip{};
  clip.size = sizeof clip;
  if (MorvaneImageSetGetClip(set, &clip) == 0) {
    Check(MorvaneLastErrorCode() != MORVANE_OK);
    MorvaneFrame frame{};
    frame.size = sizeof frame;
    Check(MorvaneImageSetGetFrame(set, 0, &frame) == 0);
    return;
  }
  for (std::size_t i = 0; i < clip.frameCount; ++i) {
    MorvaneFrame frame{};
    frame.size = sizeof frame;
    Check(MorvaneImageSetGetFrame(set, i, &frame) == 1);
    Check(frame.bitmap != nullptr && MorvaneValueGetKind(frame.bitmap) == MORVANE_BITMAP);
    // Frames may share one bitmap; decoding each entry is the host's choice
    // and costs one decode per entry, so only the first few are decoded here.
    if (decodeEach && i < 4) {
      MorvaneImage* image = MorvaneBitmapDecode(frame.bitmap);
      if (image == nullptr) Check(MorvaneLastErrorCode() != MORVANE_OK);
      MorvaneImageFree(image);
    }
  }
  MorvaneFrame past{};
  past.size = sizeof past;
  Check(MorvaneImageSetGetFrame(set, clip.frameCount, &past) == 0);
  Check(MorvaneLastErrorCode() == MORVANE_ERROR_OUT_OF_RANGE);
}

void DecodeAll(const MorvaneImageSet* set, unsigned threads) {
  const MorvaneValue* bitmaps = nullptr;
  std::size_t count = 0;
  if (MorvaneMapLookup(MorvaneImageSetRoot(set), "bitmaps", 7, &bitmaps) == 0 || bitmaps == nullptr ||
      MorvaneValueGetKind(bitmaps) != MORVANE_MAP || MorvaneMapGetCount(bitmaps, &count) == 0)
    return;
  std::vector<MorvaneImage*> images(count, nullptr);
  if (MorvaneImageSetDecodeFrames(set, threads, images.data()) == 0) {
    Check(MorvaneLastErrorCode() != MORVANE_OK);
    for (MorvaneImage* image : images) Check(image == nullptr);  // nothing written
    return;
  }
  for (MorvaneImage* image : images) {
    Check(image != nullptr);
    MorvaneImageFree(image);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t order = data[0];
  const std::span<const std::uint8_t> package(data + 1, size - 1);
  const std::string_view name = "clip";
  const vistrelle::ResourceEntry entries[] = {
      {vistrelle::kNameResourceName, vistrelle::kResourcePublic,
       std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size())},
      {vistrelle::kPackageResourceName, vistrelle::kResourcePublic, package},
  };
  const std::vector<std::uint8_t> section = vistrelle::WriteResourceSection(entries);
  const std::size_t handlesBefore = MorvaneHandleCount();

  std::int32_t status = -1;
  Check(MorvaneResourceOpen(section.data(), section.size(), "no such resource", &status) == nullptr);
  Check(status == MORVANE_ERROR_NOT_FOUND);

  std::size_t length = 0;
  char* text = MorvaneObjectConverterGetString(MorvaneResourceOpen(section.data(), section.size(),
                                                                   MORVANE_NAME_RESOURCE, &status),
                                               &length);
  Check(text != nullptr && length == name.size() && std::memcmp(text, name.data(), length) == 0);
  char* marshalled = MorvaneMarshalNameString(text, length);
  MorvaneNameStringFree(marshalled);
  MorvaneTextFree(text);

  MorvaneImageSet* set = MorvaneObjectConverterGetObject(MorvaneResourceOpen(section.data(), section.size(),
                                                                             MORVANE_PACKAGE_RESOURCE, &status));
  if (set == nullptr) {
    Check(MorvaneLastErrorCode() != MORVANE_OK);
    return 0;
  }
  std::intptr_t handle = 0;
  Check(MorvaneHandleAlloc(set, &handle) == 1 && handle != 0);
  if (order & 1) {
    // The host keeps only the handle: the converter's own reference goes first.
    MorvaneImageSetRelease(set);
    set = MorvaneHandleTarget(handle);
    Check(set != nullptr);
  }
  Walk(MorvaneImageSetRoot(set));
  ReadClip(set, (order & 2) != 0);
  if (order & 4) DecodeAll(set, (order & 8) ? 0 : 1);

  Check(MorvaneHandleFree(handle) == 1);
  Check(MorvaneHandleFree(handle) == 0 && MorvaneLastErrorCode() == MORVANE_ERROR_BAD_HANDLE);
  Check(MorvaneHandleTarget(handle) == nullptr);
  // The set outlives its handle through the reference still held.
  if (order & 16) ReadClip(set, false);
  MorvaneImageSetRelease(set);
  Check(MorvaneHandleCount() == handlesBefore);
  return 0;
}
