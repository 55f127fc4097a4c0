/* clip-host MODULE: loads a clip module the way a player does, prints its name
 * and frame table, decodes every frame and releases everything again.
 *
 *   cc host.c $(pkg-config --cflags --libs morvane) -ldl -o clip-host
 *   x86_64-w64-mingw32-gcc host.c -I<kit>/include <kit>/lib/libMorvane.dll.a -o clip-host.exe
 *
 * On Windows the host imports Morvane.dll itself, and the system resolves
 * that import before main runs: without Morvane.dll beside the host's .exe
 * or on PATH the program does not start at all (STATUS_DLL_NOT_FOUND,
 * 0xC0000135; exit status 53 under Wine) and cannot say why. A host that
 * wants to say it delay-loads Morvane.dll, as this one does when linked with
 * a delay-import library (the kit's README shows how): the module is then
 * loaded first, its Morvane.dll beside it is found through it, and a missing
 * one is a message.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <morvane/morvane.h>

#ifdef _WIN32
#include <string.h>
#include <windows.h>
typedef HMODULE Module;
/* A path with a folder is loaded with that folder searched first for the
 * module's own imports, so that a Morvane.dll beside the module serves it
 * (the flag wants a full path). A bare name is searched as usual. */
static Module OpenModule(const char* path) {
  if (strpbrk(path, "\\/:") == NULL) return LoadLibraryA(path);
  char full[MAX_PATH];
  const DWORD n = GetFullPathNameA(path, MAX_PATH, full, NULL);
  if (n == 0 || n >= MAX_PATH) return LoadLibraryA(path);
  return LoadLibraryExA(full, NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}
static void* ModuleExport(Module module, const char* name) { return (void*)GetProcAddress(module, name); }
static void CloseModule(Module module) { FreeLibrary(module); }
/* The loader's number alone says little; the usual two are said in words. */
static void PrintLoadFailure(const char* path) {
  const DWORD error = GetLastError();
  if (error == ERROR_MOD_NOT_FOUND && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
    fprintf(stderr,
            "clip-host: %s: a DLL it imports was not found: Morvane.dll must be beside the module, beside "
            "this host or on PATH (error %lu)\n",
            path, error);
  else if (error == ERROR_BAD_EXE_FORMAT)
    fprintf(stderr, "clip-host: %s: not a 64-bit Windows DLL (error %lu)\n", path, error);
  else
    fprintf(stderr, "clip-host: %s: LoadLibrary: error %lu\n", path, error);
}
#else
#include <dlfcn.h>
typedef void* Module;
/* A path with a slash is loaded as given; a bare name is searched. */
static Module OpenModule(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
static void* ModuleExport(Module module, const char* name) { return dlsym(module, name); }
static void CloseModule(Module module) { dlclose(module); }
static void PrintLoadFailure(const char* path) {
  (void)path; /* dlerror names it */
  fprintf(stderr, "clip-host: %s\n", dlerror());
}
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
    PrintLoadFailure(argv[1]);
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
