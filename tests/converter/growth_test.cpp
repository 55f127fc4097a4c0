// The rules that let the interface grow: a caller's struct size bounds what is
// written, every code has words, and the loaded library's version number
// compares with the header's.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "morvane/morvane.h"
#include "morvane/morvane.hpp"
#include "tiny_package.hpp"

namespace {

MorvaneImageSet* OpenTiny() {
  const auto& package = vistrelle::test::Tiny().package;
  return MorvaneObjectConverterGetObject(MorvaneStreamOverMemory(package.data(), package.size()));
}

// A caller's view of one of the filled structs: its bytes, the size it
// claims, and the call that fills it.
struct Filled {
  const char* what;
  std::size_t firstSize;  // the end of its last member as first published
  std::size_t currentSize;
  std::function<int(void* out)> fill;
};

constexpr unsigned char kUnwritten = 0xA5;

TEST(ConverterGrowth, StructsAreWrittenOnlyAsFarAsTheCallersSize) {
  const morvane::ImageSetRef set(OpenTiny());
  ASSERT_TRUE(set) << MorvaneLastErrorText();
  const Filled cases[] = {
      {"MorvaneError", offsetof(MorvaneError, text) + sizeof(const char*), sizeof(MorvaneError),
       [](void* out) {
         MorvaneHandleFree(0);  // a failure to copy out
         return MorvaneLastErrorGet(static_cast<MorvaneError*>(out));
       }},
      {"MorvaneClip", offsetof(MorvaneClip, frameCount) + sizeof(std::size_t), sizeof(MorvaneClip),
       [&](void* out) { return MorvaneImageSetGetClip(set.get(), static_cast<MorvaneClip*>(out)); }},
      {"MorvaneFrame", offsetof(MorvaneFrame, delay) + sizeof(std::int32_t), sizeof(MorvaneFrame),
       [&](void* out) { return MorvaneImageSetGetFrame(set.get(), 0, static_cast<MorvaneFrame*>(out)); }},
  };
  for (const Filled& c : cases) {
    SCOPED_TRACE(c.what);
    // Callers built against an older header (the first one), this one, and a
    // later one whose struct has grown by 24 bytes.
    for (const std::size_t callerSize : {c.firstSize, c.currentSize, c.currentSize + 24}) {
      SCOPED_TRACE("caller size " + std::to_string(callerSize));
      unsigned char bytes[128];
      std::memset(bytes, kUnwritten, sizeof bytes);
      const auto size = static_cast<std::uint32_t>(callerSize);
      std::memcpy(bytes, &size, sizeof size);
      EXPECT_EQ(c.fill(bytes), 1) << MorvaneLastErrorText();
      std::uint32_t sizeAfter = 0;
      std::memcpy(&sizeAfter, bytes, sizeof sizeAfter);
      EXPECT_EQ(sizeAfter, size) << "the size member stays the caller's";
      std::size_t firstUnwritten = sizeof bytes;
      while (firstUnwritten > 0 && bytes[firstUnwritten - 1] == kUnwritten) --firstUnwritten;
      EXPECT_LE(firstUnwritten, callerSize) << "written past the caller's struct";
      EXPECT_LE(firstUnwritten, c.currentSize) << "written past the library's struct";
    }
    // A size below the first published one is no struct this library knows.
    unsigned char small[128] = {};
    const auto tooSmall = static_cast<std::uint32_t>(c.firstSize - 1);
    std::memcpy(small, &tooSmall, sizeof tooSmall);
    EXPECT_NE(c.fill(small), 1);
    for (std::size_t i = sizeof tooSmall; i < sizeof small; ++i) ASSERT_EQ(small[i], 0) << "written at " << i;
  }
  EXPECT_EQ(MorvaneLastErrorGet(nullptr), -1);
}

TEST(ConverterGrowth, EveryCodeHasWordsOfItsOwn) {
  const std::int32_t codes[] = {
      MORVANE_OK,
      MORVANE_ERROR_BAD_ARGUMENT,
      MORVANE_ERROR_WRONG_KIND,
      MORVANE_ERROR_OUT_OF_RANGE,
      MORVANE_ERROR_NOT_FOUND,
      MORVANE_ERROR_BAD_HANDLE,
      MORVANE_ERROR_OVER_LIMIT,
      MORVANE_ERROR_OUT_OF_MEMORY,
      MORVANE_ERROR_READ_ONLY,
      MORVANE_ERROR_UNCONVERTIBLE,
      MORVANE_ERROR_INTERNAL,
      MORVANE_ERROR_DAMAGED_RESOURCES,
      MORVANE_ERROR_DAMAGED_CONTAINER,
      MORVANE_ERROR_DAMAGED_OBJECT_GRAPH,
      MORVANE_ERROR_DAMAGED_IMAGE_SET,
      MORVANE_ERROR_DAMAGED_CONFIG,
      MORVANE_ERROR_DAMAGED_PNG,
  };
  const std::string unknown = MorvaneErrorName(11);
  std::set<std::string> names;
  for (const std::int32_t code : codes) {
    const std::string name = MorvaneErrorName(code);
    EXPECT_NE(name, unknown) << code;
    EXPECT_TRUE(names.insert(name).second) << "two codes read " << name;
  }
  for (const std::int32_t outside : {-1, 11, 15, 22, INT32_MAX}) EXPECT_EQ(MorvaneErrorName(outside), unknown);
}

TEST(ConverterGrowth, TheLoadedLibraryKnowsItsNumber) {
  EXPECT_EQ(MorvaneVersionNumber(), MORVANE_VERSION_NUMBER);
  EXPECT_EQ(MORVANE_VERSION_NUMBER,
            MORVANE_VERSION_MAJOR * 1000000u + MORVANE_VERSION_MINOR * 1000u + MORVANE_VERSION_PATCH);
  const std::string text = std::to_string(MORVANE_VERSION_MAJOR) + "." + std::to_string(MORVANE_VERSION_MINOR) + "." +
                           std::to_string(MORVANE_VERSION_PATCH);
  EXPECT_EQ(std::string(MorvaneVersion()).rfind(text, 0), 0u) << MorvaneVersion();
}

}  // namespace
