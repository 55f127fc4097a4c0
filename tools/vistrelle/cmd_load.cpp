// vistrelle load: the reference host. Loads a clip module by file name,
// resolves its two exports, takes the name and an image-set handle, reads the
// whole clip through the converter and releases everything again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli_util.hpp"
#include "clip_file.hpp"
#include "commands.hpp"
#include "common_flags.hpp"
#include "frame_render.hpp"
#include "output_target.hpp"
#include "report_schema.hpp"
#include "morvane/morvane.h"
#include "morvane/morvane.hpp"
#include "utf8_path.hpp"
#include "vistrelle/clip_config.hpp"
#include "vistrelle/error.hpp"
#include "vistrelle/module_file.hpp"
#include "vistrelle/png.hpp"
#include "vistrelle/frame_encoder.hpp"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#else
#include <dlfcn.h>
#endif

namespace vistrelle::cli {
namespace {

using GetNameFn = char* (*)();
using GetImagesFn = std::int32_t (*)(std::intptr_t*);

// Not derived from std::exception, so a handler for that type would miss it; the runner in
// AddLoadCommand catches it by name.
struct LoadFailure {
  std::string message;
};

// The module as the operating system's loader has it; unloaded on scope exit.
class LoadedModule {
 public:
  // Throws when loading fails, so an object that exists always holds a loaded module and the
  // destructor needs no null test.
  explicit LoadedModule(const std::string& path) {
#ifdef _WIN32
    // A name without a separator is searched by the loader here too.
    module_ = LoadLibraryW(PathFromUtf8(path).c_str());
    if (module_ == nullptr) throw LoadFailure{"cannot load " + path + ": error " + std::to_string(GetLastError())};
#else
    // A name without a slash is searched by the loader; any other is used as given.
    module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW resolves the module's symbols at once, so a missing dependency shows up here and
    // not in the middle of a later call.
    if (module_ == nullptr) throw LoadFailure{std::string("cannot load module: ") + dlerror()};
#endif
  }
  // A copy would unload the same module a second time.
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  // Function pointers obtained through Export must not be called after this.
  ~LoadedModule() {
#ifdef _WIN32
    FreeLibrary(module_);
#else
    dlclose(module_);
#endif
  }

  // The cast trusts Fn: nothing checks it against the real signature of the export, so the caller
  // has to name the matching type.
  template <class Fn>
  Fn Export(const char* name) const {
#ifdef _WIN32
    auto* address = reinterpret_cast<void*>(GetProcAddress(module_, name));
#else
    void* address = dlsym(module_, name);
#endif
    if (address == nullptr) throw LoadFailure{std::string("the module has no export ") + name};
    return reinterpret_cast<Fn>(address);
  }

 private:
#ifdef _WIN32
  HMODULE module_ = nullptr;
#else
  void* module_ = nullptr;
#endif
};

// The native contract for GetName's block.
void FreeNameString(char* name) {
#ifdef _WIN32
  // The block has to go back to the allocator it came from: the COM task allocator on Windows,
  // malloc elsewhere.
  CoTaskMemFree(name);
#else
  std::free(name);
#endif
}

// One row of the summary: number, key and delay come from the config's frame table, while the size
// and pixel count come from the decoded bitmap.
struct FrameReport {
  std::int64_t number = 0;
  std::string key;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t delay = 0;
  std::uint64_t visiblePixels = 0;  // alpha above 0
};

// Holds copies only, so it can be printed after the handle has been released.
struct ClipReport {
  std::string module;
  std::string name;
  std::string version;
  std::int64_t canvasWidth = 0;
  std::int64_t canvasHeight = 0;
  std::vector<FrameReport> frames;
};

// Alpha is the last of each pixel's four bytes, so the walk starts at 3 and steps by 4. Two pixels
// with alpha 0 and 10 are read at bytes 3 and 7 and give 1; an empty span gives 0.
std::uint64_t VisiblePixels(std::span<const std::uint8_t> rgba) {
  std::uint64_t n = 0;
  for (std::size_t i = 3; i < rgba.size(); i += 4) n += rgba[i] != 0 ? 1u : 0u;
  return n;
}

// With text set the value must be a text, otherwise a map; that also picks the last word of the
// message.
morvane::Value Require(const morvane::Value& root, const char* key, bool text) {
  const morvane::Value v = root.find(key);
  if (text ? !v.isText() : !v.isMap())
    throw LoadFailure{std::string("the image set has no \"") + key + "\" " + (text ? "text" : "map")};
  return v;
}

// Frames side by side in frame-table order, on a transparent background.
Image ContactSheet(const std::vector<morvane::DecodedImage>& frames) {
  // Summed in 64 bits: 65 frames 2^26 pixels wide would wrap 32.
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  // The sheet is as wide as all frames together and as high as the tallest. Frames of 10x5 and
  // 20x8 make a sheet of 30x8.
  for (const morvane::DecodedImage& f : frames) {
    width += f.width();
    height = std::max<std::uint64_t>(height, f.height());
  }
  Image sheet = BlankImage(width, height);
  std::size_t left = 0;
  for (const morvane::DecodedImage& f : frames) {
    const auto src = f.rgba();
    const std::size_t row = std::size_t{f.width()} * 4;
    // Copies row by row, because a sheet row is longer than a frame row. With those two frames,
    // row 2 of the second starts at pixel 2 * 30 + 10 = 70, byte 280. Frames are aligned at the
    // top, and the space below a shorter one stays transparent.
    for (std::uint32_t y = 0; y < f.height(); ++y)
      std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(y * row), row,
                  sheet.rgba.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * sheet.width + left) * 4));
    left += f.width();
  }
  return sheet;
}

// Reads the clip behind a handle: the config's frame table in order, each
// frame's bitmap looked up by its "Image" key and decoded.
void ReadClip(const morvane::ImageSetRef& set, ClipReport& report, std::vector<morvane::DecodedImage>& decoded) {
  // Every later lookup starts from this root, so the caller must keep the set alive for the whole
  // call.
  const morvane::Value root = set.root();
  report.version = std::string(Require(root, "version", true).text());
  const ClipConfig config = ParseConfig(Require(root, "config", true).text());
  const morvane::Value bitmaps = Require(root, "bitmaps", false);
  report.canvasWidth = config.maxSizeW;
  report.canvasHeight = config.maxSizeH;
  // Goes by table entries, not by bitmaps: an image named by two entries is decoded twice and
  // appears twice in the report and on the sheet. A bitmap that no entry names is not looked at.
  for (const FrameEntry& entry : config.frames) {
    const morvane::Value bitmap = bitmaps.find(entry.image);
    if (!bitmap.isBitmap())
      throw LoadFailure{"frame " + std::to_string(entry.frame) + ": \"" + entry.image + "\" is no bitmap in \"bitmaps\""};
    morvane::DecodedImage image = morvane::DecodedImage::Decode(bitmap);
    // A failed decode gives an empty image and not an exception. The library's last error is read
    // right away, before another call can replace it.
    if (!image) throw LoadFailure{"frame " + std::to_string(entry.frame) + ": " + MorvaneLastErrorText()};
    // Must come before the move below, since it still reads the image's size and pixels.
    report.frames.push_back(
        {entry.frame, entry.image, image.width(), image.height(), entry.delay, VisiblePixels(image.rgba())});
    decoded.push_back(std::move(image));
  }
}

void PrintText(const ClipReport& r) {
  std::printf("module:  %s\nname:    %s\nversion: %s\ncanvas:  %lld x %lld\nframes:  %zu (delays in ms)\n", r.module.c_str(),
              r.name.c_str(), r.version.c_str(), static_cast<long long>(r.canvasWidth),
              static_cast<long long>(r.canvasHeight), r.frames.size());
  for (const FrameReport& f : r.frames)
    std::printf("  %3lld  %-10s %ux%u  delay %lld  visible %llu\n", static_cast<long long>(f.number), f.key.c_str(),
                f.width, f.height, static_cast<long long>(f.delay), static_cast<unsigned long long>(f.visiblePixels));
}

// ordered_json keeps the keys in the order written here; the plain json type would sort them.
void PrintJson(const ClipReport& r) {
  nlohmann::ordered_json frames = nlohmann::ordered_json::array();
  for (const FrameReport& f : r.frames)
    frames.push_back({{"frame", f.number}, {"image", f.key}, {"width", f.width}, {"height", f.height},
                      {"delay", f.delay}, {"visiblePixels", f.visiblePixels}});
  const nlohmann::ordered_json out = {{"schema", kLoadSchema},
                                      {"module", r.module},
                                      {"name", r.name},
                                      {"version", r.version},
                                      {"canvas", {{"width", r.canvasWidth}, {"height", r.canvasHeight}}},
                                      {"delayUnit", "ms"},
                                      {"frames", frames}};
  // The name comes from the module as raw bytes. With the replace handler, bytes that are not
  // valid UTF-8 become the replacement character; the default handler would throw.
  std::printf("%s\n", out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

// An empty sheet path means that no contact sheet is wanted.
struct LoadOptions {
  std::string module;
  std::string sheet;
  bool json = false;
};

// A module in its original form needs a runtime that this host does not
// have; say so before the loader gives a less helpful refusal.
void RefuseAssemblyForm(const std::string& path) {
  std::error_code error;
  // A name that only the loader can find is no file at this path, so it passes through here
  // unchecked. With the error code a failed lookup counts the same way and does not throw.
  if (!std::filesystem::is_regular_file(PathFromUtf8(path), error)) return;
  std::vector<std::uint8_t> head;
  try {
    head = ReadFileHead(PathFromUtf8(path), kClipFileHeadBytes);
  } catch (const std::exception&) {
    return;  // the loader reports what is wrong with the file
  }
  // The kind is judged from the first bytes of the file, so the whole module need not be read.
  if (DetectFileKind(head) == FileKind::AssemblyModule)
    throw LoadFailure{path + " is a clip module in its original assembly form, which cannot run natively; make a "
                             "native module from it with: vistrelle build --from " + path + " -o OUT"};
}

// Follows a host's order: load, resolve both exports, take the name, take a handle, read, release.
// Each step throws on failure, and the objects on the stack then undo what was already done.
void Load(const LoadOptions& options) {
  // Checked first, so that a refused output path ends the command before any code of the module
  // runs.
  if (!options.sheet.empty()) CheckOutputTargets(std::span(&options.sheet, 1), Flags().force);
  RefuseAssemblyForm(options.module);
  // Declared before the handle and the frames, so it is destroyed after them and the module stays
  // loaded while they are cleaned up.
  const LoadedModule module(options.module);
  const auto getName = module.Export<GetNameFn>("GetName");
  const auto getImages = module.Export<GetImagesFn>("GetImages");

  ClipReport report;
  report.module = options.module;
  char* name = getName();
  if (name == nullptr) throw LoadFailure{std::string("GetName returned no name: ") + MorvaneLastErrorText()};
  // Copies the characters; the module's block can then be freed on the next line.
  report.name = name;
  FreeNameString(name);

  std::intptr_t raw = 0;
  // Only 1 counts as success; any other result is a failure, and raw is then not used.
  if (getImages(&raw) != 1) throw LoadFailure{std::string("GetImages returned 0: ") + MorvaneLastErrorText()};
  morvane::Handle handle(raw);  // ours from here on
  std::vector<morvane::DecodedImage> frames;
  {
    // The inner block ends the set reference before the handle is released below. The decoded
    // frames live outside it because the contact sheet still needs them.
    const morvane::ImageSetRef set = handle.target();
    if (!set) throw LoadFailure{std::string("the handle names no image set: ") + MorvaneLastErrorText()};
    ReadClip(set, report, frames);
  }
  // Released by hand and not left to the destructor, so that a failed release can be reported and
  // fails the command.
  if (!handle.reset()) throw LoadFailure{std::string("releasing the handle failed: ") + MorvaneLastErrorText()};

  if (!options.sheet.empty()) {
    const std::vector<std::uint8_t> png = EncodeFrame(ContactSheet(frames));
    const OutputRequest sheet[] = {{options.sheet, png}};
    WriteOutputs(sheet, Flags().force);
  }
  // Quiet drops only the printed summary; the clip has been read in full and the sheet written by
  // now, so the exit status still means the same.
  if (Flags().quiet) return;
  if (options.json)
    PrintJson(report);
  else
    PrintText(report);
}

}  // namespace

// Parsing happens after this function returns and writes through references into the options. The
// returned runner shares ownership of them, so it has to be kept until parsing is over and it has
// run.
Runner AddLoadCommand(CLI::App& root) {
  auto options = std::make_shared<LoadOptions>();
  CLI::App* cmd = root.add_subcommand("load", "Load a clip module as a host does and read its whole clip");
  cmd->add_option("module", options->module,
                  "Module file; a name without a slash is searched by the loader, ./name loads that file")
      ->required();
  cmd->add_option("--sheet", options->sheet, "Write the frames side by side as a PNG contact sheet");
  cmd->add_flag("--json", options->json,
                std::string("Print the summary as JSON (schema ") + kLoadSchema + ", see docs/report.schema.json)");
  return [options] {
    try {
      Load(*options);
      return 0;
    } catch (const LoadFailure& e) {
      std::fprintf(stderr, "vistrelle load: %s\n", e.message.c_str());
    } catch (const FormatError& e) {
      std::fprintf(stderr, "vistrelle load: %s\n", e.what());
    }
    // Reached only from the two handlers above. Exceptions of other types are not caught here and
    // go on to the runner's caller.
    return 1;
  };
}

}  // namespace vistrelle::cli
