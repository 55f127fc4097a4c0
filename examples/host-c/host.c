/* clip-host MODULE: loads a clip module the way a player does, prints its name
 * and frame table, decodes every frame and releases everything again.
 *
 *   cc host.c $(pkg-config --cflags --libs morvane) -ldl -o clip-host
 *   x86_64-w64-mingw32-gcc host.c -I<kit>/include <kit>/lib/libMorvane.dll.a -o clip-host.exe
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <morvane/morvane.h>

#ifdef _WIN32
#include <windows.h>
typedef HMODULE Module;
static Module OpenModule(const char* path) { return LoadLibraryA(path); }
static void* ModuleExport(Module module, const char* name) { return (void*)GetProcAddress(module, name); }
static void CloseModule(Module module) { FreeLibrary(module); }
static void PrintLoadFailure(void) { fprintf(stderr, "clip-host: LoadLibrary: error %lu\n", GetLastError()); }
#else
#include <dlfcn.h>
typedef void* Module;
/* A path with a slash is loaded as given; a bare name is searched. */
static Module OpenModule(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* ModuleExport(Module module, const char* name) { return dlsym(module, name); }
static void CloseModule(Module module) { dlclose(module); }
static void PrintLoadFailure(void) { fprintf(stderr, "clip-host: %s\n", dlerror()); }
#endif

static int Fail(const char* what) {
  fprintf(stderr, "clip-host: %s: %s\n", what, MorvaneLastErrorText());
  return 1;
}

/* Walks the frame table in its order (not the bitmaps' stored order),
 * decodes each frame and prints where and how long it shows. */
static int WalkFrames(const MorvaneImageSet* set) {
  /* Structs the library fills carry their size, so that they can grow. */
  MorvaneClip clip = {.size = sizeof(MorvaneClip)};
  if (!MorvaneImageSetGetClip(set, &clip)) return Fail("the frame table");
  printf("canvas: %dx%d\n", (int)clip.canvasWidth, (int)clip.canvasHeight);
  for (size_t i = 0; i < clip.frameCount; ++i) {
    MorvaneFrame frame = {.size = sizeof(MorvaneFrame)};
    if (!MorvaneImageSetGetFrame(set, i, &frame)) return Fail("a frame");
    MorvaneImage* image = MorvaneBitmapDecode(frame.bitmap);
    if (image == NULL) return Fail("decoding a frame");
    printf("frame %d: %.*s %ux%u at %d,%d for %d ms\n", (int)frame.number, (int)frame.imageLength, frame.image,
           image->width, image->height, (int)frame.x, (int)frame.y, (int)frame.delay);
    MorvaneImageFree(image);
  }
  printf("frames: %zu\n", clip.frameCount);
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: clip-host MODULE\n");
    return 2;
  }
  Module module = OpenModule(argv[1]);
  if (module == NULL) {
    PrintLoadFailure();
    return 1;
  }
  MorvaneGetNameFunc get_name = (MorvaneGetNameFunc)ModuleExport(module, "GetName");
  MorvaneGetImagesFunc get_images = (MorvaneGetImagesFunc)ModuleExport(module, "GetImages");
  if (get_name == NULL || get_images == NULL) {
    fprintf(stderr, "clip-host: %s is no clip module\n", argv[1]);
    CloseModule(module);
    return 1;
  }

  /* The name is the host's to free, with the allocator that made it (free on
   * Linux, CoTaskMemFree on Windows): MorvaneNameStringFree picks the right one. */
  char* name = get_name();
  printf("name: %s\n", name != NULL ? name : "(none)");
  MorvaneNameStringFree(name);

  intptr_t handle = 0;
  int status = 1;
  if (!get_images(&handle)) {
    status = Fail("GetImages");
  } else {
    MorvaneImageSet* set = MorvaneHandleTarget(handle);
    if (set == NULL) {
      status = Fail("the handle");
    } else {
      const MorvaneValue* config = NULL;
      size_t length = 0;
      if (!MorvaneMapLookup(MorvaneImageSetRoot(set), "config", 6, &config) || config == NULL ||
          MorvaneTextData(config, &length) == NULL)
        length = 0;
      printf("config: %zu bytes\n", length);
      status = WalkFrames(set);
      MorvaneImageSetRelease(set);
    }
    if (!MorvaneHandleFree(handle)) status = Fail("releasing the handle");
  }
  CloseModule(module);
  return status;
}
