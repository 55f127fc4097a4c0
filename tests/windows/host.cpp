// A Windows host for the clip module, run under Wine: loads the module by its
// file name, resolves both exports by name and by ordinal, takes the name
// string and frees it with CoTaskMemFree, and reads, decodes and releases
// image sets through the converter library, as a real host does: the frame
// table in its order through the clip view, each frame decoded.
//
//   host.exe --code-page N (--name-hex HEX | --name-chars N) --frames N --size PX
//            [--module FILE] [--images read|refused]
//
// --module loads another module than the default clip's (an ASCII path);
// --images refused expects a module whose package is no container: GetImages
// returns 0 and leaves the caller's location as it was.
//
// Prints one line per check and exits non-zero when any fails.
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host_clip.hpp"
#include "morvane/morvane.h"

namespace {

using GetNameFn = char* (*)();
using GetImagesFn = std::int32_t (*)(std::intptr_t*);

int failures = 0;
int passes = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  ++(ok ? passes : failures);
}

std::string Hex(const char* bytes) {
  std::string out;
  for (const char* p = bytes; *p != '\0'; ++p) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(static_cast<unsigned char>(*p)));
    out += pair;
  }
  return out;
}

struct Options {
  unsigned codePage = 0;
  std::string nameHex;        // the exact bytes expected, or
  std::size_t nameChars = 0;  // the number of single-byte characters expected
  std::size_t frames = 0;
  std::uint32_t size = 0;
  std::wstring module = kClipFileName;
  bool imagesRefused = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--code-page") {
      options.codePage = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    } else if (key == "--name-hex") {
      options.nameHex = value;
    } else if (key == "--name-chars") {
      options.nameChars = std::strtoul(value, nullptr, 10);
    } else if (key == "--frames") {
      options.frames = std::strtoul(value, nullptr, 10);
    } else if (key == "--size") {
      options.size = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
    } else if (key == "--module") {
      options.module.assign(value, value + std::strlen(value));
    } else if (key == "--images") {
      if (std::string_view(value) != "read" && std::string_view(value) != "refused") return false;
      options.imagesRefused = std::string_view(value) == "refused";
    } else {
      return false;
    }
  }
  return argc % 2 == 1 && options.codePage != 0 && options.frames != 0 && options.size != 0 &&
         (!options.nameHex.empty() || options.nameChars != 0);
}

std::string_view TextOf(const MorvaneValue* value) {
  std::size_t length = 0;
  const char* data = value == nullptr ? nullptr : MorvaneTextData(value, &length);
  return data == nullptr ? std::string_view() : std::string_view(data, length);
}

// Reads the whole image set behind `handle` as a host plays it: its version,
// then the frame table in its order with every frame decoded. Returns a
// description of the first fault, or "" when sound.
std::string ReadImageSet(std::intptr_t handle, const Options& options) {
  MorvaneImageSet* set = MorvaneHandleTarget(handle);
  if (set == nullptr) return std::string("no image set behind the handle: ") + MorvaneLastErrorText();
  std::string fault;
  MorvaneClip clip{};
  clip.size = sizeof clip;
  const MorvaneValue* version = nullptr;
  if (MorvaneMapLookup(MorvaneImageSetRoot(set), "version", 7, &version) == 0 ||
      TextOf(version) != MORVANE_VERSION_TEXT) {
    fault = "version entry is not " MORVANE_VERSION_TEXT;
  } else if (MorvaneImageSetGetClip(set, &clip) == 0) {
    fault = std::string("no frame view: ") + MorvaneLastErrorText();
  } else if (clip.frameCount != options.frames) {
    fault = "the frame table has " + std::to_string(clip.frameCount) + " entries";
  }
  for (std::size_t i = 0; fault.empty() && i < clip.frameCount; ++i) {
    MorvaneFrame frame{};
    frame.size = sizeof frame;
    if (MorvaneImageSetGetFrame(set, i, &frame) == 0) {
      fault = "frame " + std::to_string(i) + " is not in the view: " + MorvaneLastErrorText();
      break;
    }
    const std::string key(frame.image, frame.imageLength);
    MorvaneImage* image = MorvaneBitmapDecode(frame.bitmap);
    if (image == nullptr) {
      fault = "frame " + key + " does not decode: " + MorvaneLastErrorText();
      break;
    }
    bool opaqueSomewhere = false;
    for (std::size_t p = 3; p < std::size_t{image->width} * image->height * 4; p += 4) {
      opaqueSomewhere = opaqueSomewhere || image->rgba[p] != 0;
    }
    if (key != std::to_string(i + 1) + ".png") {
      fault = "frame " + std::to_string(i + 1) + " shows " + key + ", out of frame-table order";
    } else if (image->width != options.size || image->height != options.size || !opaqueSomewhere) {
      fault = "frame " + key + " is not a " + std::to_string(options.size) + "-pixel square with visible pixels";
    }
    MorvaneImageFree(image);
  }
  MorvaneImageSetRelease(set);
  return fault;
}

bool FromTaskAllocator(void* block) {
  IMalloc* allocator = nullptr;
  if (FAILED(CoGetMalloc(1, &allocator))) return false;
  const bool ours = allocator->DidAlloc(block) == 1;
  allocator->Release();
  return ours;
}

void CheckExports(HMODULE module, GetNameFn& getName, GetImagesFn& getImages) {
  FARPROC byName1 = GetProcAddress(module, "GetName");
  FARPROC byName2 = GetProcAddress(module, "GetImages");
  FARPROC byOrdinal1 = GetProcAddress(module, MAKEINTRESOURCEA(1));
  FARPROC byOrdinal2 = GetProcAddress(module, MAKEINTRESOURCEA(2));
  Check(byName1 != nullptr && byName2 != nullptr, "both exports resolve by name");
  Check(byName1 == byOrdinal1 && byName2 == byOrdinal2 && byName1 != byName2,
        "ordinal 1 is GetName and ordinal 2 is GetImages");
  Check(GetProcAddress(module, MAKEINTRESOURCEA(3)) == nullptr &&
            GetProcAddress(module, "MorvaneMarshalNameString") == nullptr,
        "no other export");
  getName = reinterpret_cast<GetNameFn>(reinterpret_cast<void*>(byName1));
  getImages = reinterpret_cast<GetImagesFn>(reinterpret_cast<void*>(byName2));
}

void CheckName(GetNameFn getName, const Options& options) {
  char* first = getName();
  char* second = getName();
  Check(first != nullptr && second != nullptr && first != second, "GetName returns a new block each call");
  if (first == nullptr || second == nullptr) return;
  const std::string hex = Hex(first);
  if (!options.nameHex.empty()) {
    Check(hex == options.nameHex, "name string is " + options.nameHex + " (got " + hex + ")");
  } else {
    // Each character the code page lacks becomes one best-fit or default byte.
    Check(std::strlen(first) == options.nameChars,
          "name string has " + std::to_string(options.nameChars) + " single-byte characters (got " + hex + ")");
  }
  Check(std::strcmp(first, second) == 0, "both name strings hold the same bytes");
  Check(FromTaskAllocator(first) && FromTaskAllocator(second), "name strings come from the COM task allocator");
  CoTaskMemFree(first);
  CoTaskMemFree(second);
}

// The converter's Windows marshalling on its own: text the code page has
// passes unchanged, text it lacks or cannot decode still converts, one byte
// for each character.
void CheckNameMarshalling() {
  struct Case {
    const char* what;
    std::string_view utf8;
    std::size_t bytes;  // strlen of the result
    const char* exact;  // or nullptr when only the length is fixed
  };
  const Case cases[] = {
      {"empty text gives a block with only the terminator", "", 0, ""},
      {"ASCII passes unchanged", "Vistrelle 1.0.4.0", 17, "Vistrelle 1.0.4.0"},
      {"a character outside the code page becomes one byte", "\xe0\xb8\x81", 1, nullptr},  // U+0E01
      {"an invalid UTF-8 byte becomes one replacement byte",
       "a\xff"
       "b",
       3, nullptr},
  };
  for (const Case& c : cases) {
    char* name = MorvaneMarshalNameString(c.utf8.data(), c.utf8.size());
    const bool ok = name != nullptr && std::strlen(name) == c.bytes &&
                    (c.exact == nullptr || std::strcmp(name, c.exact) == 0) && FromTaskAllocator(name);
    Check(ok, std::string("name marshalling: ") + c.what + (name == nullptr ? " (null)" : " (got " + Hex(name) + ")"));
    MorvaneNameStringFree(name);
  }
}

void CheckImages(GetImagesFn getImages, const Options& options) {
  std::intptr_t first = 0;
  std::intptr_t second = 0;
  Check(getImages(&first) == 1 && getImages(&second) == 1, "GetImages returns 1 twice");
  Check(first != 0 && second != 0 && first != second, "two distinct non-zero handles");
  const std::string fault = ReadImageSet(first, options);
  Check(fault.empty(), "the image set reads in full: every frame decodes" + (fault.empty() ? "" : ": " + fault));
  Check(MorvaneHandleFree(first) == 1, "the host releases the first handle");
  const std::string later = ReadImageSet(second, options);
  Check(later.empty(),
        "the second image set still reads after the first is released" + (later.empty() ? "" : ": " + later));
  const bool releasedOnce = MorvaneHandleFree(second) == 1;
  const bool refusedAfter = MorvaneHandleFree(second) == 0 && MorvaneLastErrorCode() == MORVANE_ERROR_BAD_HANDLE;
  Check(releasedOnce && refusedAfter, "a handle is released once, and refused after that as a bad handle");
}

void CheckConcurrentImages(GetImagesFn getImages) {
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) {
        std::intptr_t handle = 0;
        if (getImages(&handle) != 1 || MorvaneHandleFree(handle) != 1) ++bad;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  Check(bad == 0 && MorvaneHandleCount() == 0, "overlapping GetImages calls on four threads");
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: host.exe --code-page N (--name-hex HEX | --name-chars N) --frames N --size PX\n"
                 "                [--module FILE] [--images read|refused]\n");
    return 2;
  }
  Check(GetACP() == options.codePage,
        "the ANSI code page is " + std::to_string(options.codePage) + " (got " + std::to_string(GetACP()) + ")");

  HMODULE module = LoadLibraryW(options.module.c_str());
  Check(module != nullptr, "LoadLibraryW by the module's file name");
  if (module == nullptr) {
    std::printf("LoadLibraryW failed with error %lu\n", GetLastError());
    return 1;
  }
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  const std::wstring loaded(path);
  const std::wstring& wanted = options.module;
  Check(loaded.size() >= wanted.size() && loaded.compare(loaded.size() - wanted.size(), wanted.size(), wanted) == 0,
        "the loaded file carries the module's name");

  GetNameFn getName = nullptr;
  GetImagesFn getImages = nullptr;
  CheckExports(module, getName, getImages);
  if (getName != nullptr) CheckName(getName, options);
  CheckNameMarshalling();
  if (getImages != nullptr && options.imagesRefused) {
    std::intptr_t location = 12345;
    Check(getImages(&location) == 0 && location == 12345 && MorvaneHandleCount() == 0,
          "GetImages refuses a package that is no container and leaves the location untouched");
  } else if (getImages != nullptr) {
    CheckImages(getImages, options);
    CheckConcurrentImages(getImages);
  }
  Check(FreeLibrary(module) != 0, "FreeLibrary");

  std::printf("%d passed, %d failed\n", passes, failures);
  return failures == 0 ? 0 : 1;
}
