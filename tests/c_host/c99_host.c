/* A host written in C99 against morvane.h alone: it loads a clip module by
 * file name, takes its name and an image-set handle, walks the frame table in
 * its order, decodes every frame, and reads the code of a refused release.
 *
 *   c99_host MODULE
 *
 * Prints what it read and exits 0, or names the first fault and exits 1. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "morvane/morvane.h"

static int Fail(const char* what) {
  fprintf(stderr, "c99_host: %s: %s (code %d)\n", what, MorvaneLastErrorText(), (int)MorvaneLastErrorCode());
  return 1;
}

/* ISO C has no conversion from an object pointer to a function pointer; POSIX
 * guarantees that the bytes of dlsym's result are the function's address. */
static void* Export(void* module, const char* name) {
  void* address = dlsym(module, name);
  if (address == NULL) fprintf(stderr, "c99_host: the module has no export %s\n", name);
  return address;
}

/* Decodes every frame in frame-table order; each must fill the canvas. */
static int ReadFrames(const MorvaneImageSet* set) {
  MorvaneClip clip = {.size = sizeof(MorvaneClip)};
  size_t i;
  if (!MorvaneImageSetGetClip(set, &clip)) return Fail("MorvaneImageSetGetClip");
  printf("canvas %d x %d, %lu frames\n", (int)clip.canvasWidth, (int)clip.canvasHeight, (unsigned long)clip.frameCount);
  if (clip.frameCount == 0) return Fail("an empty frame table");
  for (i = 0; i < clip.frameCount; ++i) {
    MorvaneFrame frame = {.size = sizeof(MorvaneFrame)};
    MorvaneImage* image;
    char expected[32];
    int fills;
    if (!MorvaneImageSetGetFrame(set, i, &frame)) return Fail("MorvaneImageSetGetFrame");
    sprintf(expected, "%lu.png", (unsigned long)(i + 1));
    if (frame.imageLength != strlen(expected) || memcmp(frame.image, expected, frame.imageLength) != 0) {
      fprintf(stderr, "c99_host: frame %lu shows %.*s, not %s\n", (unsigned long)i, (int)frame.imageLength, frame.image,
              expected);
      return 1;
    }
    image = MorvaneBitmapDecode(frame.bitmap);
    if (image == NULL) return Fail("MorvaneBitmapDecode");
    fills = (int32_t)image->width == clip.canvasWidth && (int32_t)image->height == clip.canvasHeight;
    printf("  %3d  %-8.*s delay %d ms  %lux%lu\n", (int)frame.number, (int)frame.imageLength, frame.image,
           (int)frame.delay, (unsigned long)image->width, (unsigned long)image->height);
    MorvaneImageFree(image);
    if (!fills) {
      fprintf(stderr, "c99_host: frame %d does not fill the canvas\n", (int)frame.number);
      return 1;
    }
  }
  MorvaneLastErrorClear();
  {
    MorvaneFrame beyond = {.size = sizeof(MorvaneFrame)};
    if (MorvaneImageSetGetFrame(set, clip.frameCount, &beyond) || MorvaneLastErrorCode() != MORVANE_ERROR_OUT_OF_RANGE)
      return Fail("a frame past the end was not refused as out of range");
  }
  return 0;
}

int main(int argc, char** argv) {
  void* module;
  MorvaneGetNameFunc getName;
  MorvaneGetImagesFunc getImages;
  char* name;
  intptr_t handle = 0;
  MorvaneImageSet* set;
  MorvaneError error = {.size = sizeof(MorvaneError)};
  int failed;

  if (argc != 2) {
    fprintf(stderr, "usage: c99_host MODULE\n");
    return 2;
  }
  if (MorvaneVersionNumber() < MORVANE_VERSION_NUMBER) {
    fprintf(stderr, "c99_host: built for Morvane %s, running with an older %s\n", MORVANE_VERSION_TEXT,
            MorvaneVersion());
    return 1;
  }
  module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "c99_host: %s\n", dlerror());
    return 1;
  }
  *(void**)(&getName) = Export(module, "GetName");
  *(void**)(&getImages) = Export(module, "GetImages");
  if (getName == NULL || getImages == NULL) return 1;

  name = getName();
  if (name == NULL) return Fail("GetName");
  printf("name %s (%lu bytes), converter %s\n", name, (unsigned long)strlen(name), MorvaneVersion());
  MorvaneNameStringFree(name);

  if (getImages(&handle) != 1) return Fail("GetImages");
  set = MorvaneHandleTarget(handle);
  if (set == NULL) return Fail("MorvaneHandleTarget");
  failed = ReadFrames(set);
  MorvaneImageSetRelease(set);
  if (failed) return 1;

  if (MorvaneHandleFree(handle) != 1) return Fail("MorvaneHandleFree");
  MorvaneLastErrorClear();
  if (MorvaneHandleFree(handle) != 0) {
    fprintf(stderr, "c99_host: a second release was accepted\n");
    return 1;
  }
  if (MorvaneLastErrorGet(&error) != 1 || error.code != MORVANE_ERROR_BAD_HANDLE) return Fail("the refused release");
  printf("second release refused: code %d (%s), %s\n", (int)error.code, MorvaneErrorName(error.code), error.text);
  dlclose(module);
  return 0;
}
