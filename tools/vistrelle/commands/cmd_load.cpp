// vistrelle load: the reference host. Loads a clip module by file name,
// resolves its two exports, takes the name and an image-set handle, reads the
// whole clip through the converter's C interface alone (its clip and frame
// view, one frame decoded at a time) and releases everything again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/quoted.hpp"
#include "cli/cli_util.hpp"
#include "input/clip_file.hpp"
#include "commands/commands.hpp"
#include "cli/common_flags.hpp"
#include "render/frame_render.hpp"
#include "output/writer.hpp"
#include "render/pixel_budget.hpp"
#include "commands/report_schema.hpp"
#include "morvane/module.hpp"
#include "morvane/morvane.h"
#include "morvane/morvane.hpp"
#include "cli/utf8_path.hpp"
#include "module/elf/elf_file.hpp"
#include "common/error.hpp"
#include "module/common/module_file.hpp"
#include "module/pe/pe_file.hpp"
#include "format/png/png.hpp"
#include "format/png/png_writer.hpp"

namespace vistrelle::cli {
namespace {

struct LoadFailure {
  std::string message;
};

// What load reports of one frame; the frame's own fields come from the view.
struct FrameReport {
  std::int32_t number = 0;
  std::string key;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t delay = 0;
  std::uint64_t visiblePixels = 0;  // alpha above 0
};

struct ClipReport {
  std::string module;
  std::string name;
  std::string version;
  std::int64_t canvasWidth = 0;
  std::int64_t canvasHeight = 0;
  std::vector<FrameReport> frames;
};

std::uint64_t VisiblePixels(std::span<const std::uint8_t> rgba) {
  std::uint64_t n = 0;
  for (std::size_t i = 3; i < rgba.size(); i += 4) n += rgba[i] != 0 ? 1u : 0u;
  return n;
}

std::string Failure(const std::string& what) { return what + ": " + morvane::LastErrorText(); }

morvane::Frame FrameAt(const morvane::ImageSetRef& set, std::size_t index) {
  const std::optional<morvane::Frame> frame = set.frame(index);
  if (!frame) throw LoadFailure{Failure("frame " + std::to_string(index + 1))};
  return *frame;
}

// The contact sheet: the frames side by side in frame-table order on a
// transparent background. Its size comes from the bitmaps' headers, so that
// each frame is decoded, placed and dropped in turn.
class ContactSheet {
 public:
  ContactSheet(const morvane::ImageSetRef& set, std::size_t frames) {
    // Summed in 64 bits: 65 frames 2^26 pixels wide would wrap 32.
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    for (std::size_t i = 0; i < frames; ++i) {
      const morvane::Frame frame = FrameAt(set, i);
      const auto size = frame.bitmap.bitmapSize();
      if (!size) throw LoadFailure{Failure("frame " + std::to_string(frame.number))};
      width += size->first;
      height = std::max<std::uint64_t>(height, size->second);
    }
    sheet_ = BlankImage(width, height);
  }

  void Place(const morvane::DecodedImage& frame) {
    const auto src = frame.rgba();
    const std::size_t row = std::size_t{frame.width()} * 4;
    for (std::uint32_t y = 0; y < frame.height(); ++y)
      std::copy_n(src.begin() + static_cast<std::ptrdiff_t>(y * row), row,
                  sheet_.rgba.begin() + static_cast<std::ptrdiff_t>((std::size_t{y} * sheet_.width + left_) * 4));
    left_ += frame.width();
  }

  const Image& image() const noexcept { return sheet_; }

 private:
  Image sheet_;
  std::size_t left_ = 0;
};

// Reads the clip behind a handle through the C interface alone: its version,
// then the frame table in order, each frame decoded, reported and (with a
// sheet) placed before the next.
void ReadClip(const morvane::ImageSetRef& set, ClipReport& report, std::optional<ContactSheet>& sheet, bool wantSheet,
              std::uint64_t maxPixels) {
  const morvane::Value version = set.root().find("version");
  if (!version.isText()) throw LoadFailure{"the image set has no \"version\" text"};
  report.version = std::string(version.text());
  const std::optional<MorvaneClip> clip = set.clip();
  if (!clip) throw LoadFailure{Failure("the image set has no frame table")};
  report.canvasWidth = clip->canvasWidth;
  report.canvasHeight = clip->canvasHeight;
  // The decoding work from the bitmaps' headers, before any of it; a bitmap
  // that frames in a row show is decoded once.
  PixelBudget budget(maxPixels);
  const MorvaneValue* previous = nullptr;
  for (std::size_t i = 0; i < clip->frameCount; ++i) {
    const morvane::Frame frame = FrameAt(set, i);
    if (frame.bitmap.get() == previous) continue;
    previous = frame.bitmap.get();
    const auto size = frame.bitmap.bitmapSize();
    if (!size) throw LoadFailure{Failure("frame " + std::to_string(frame.number))};
    try {
      budget.Spend(std::uint64_t{size->first} * size->second, "frame " + std::to_string(frame.number));
    } catch (const std::runtime_error& e) {
      throw LoadFailure{e.what()};
    }
  }
  if (wantSheet) sheet.emplace(set, clip->frameCount);
  morvane::DecodedImage image;
  const MorvaneValue* decodedFrom = nullptr;
  for (std::size_t i = 0; i < clip->frameCount; ++i) {
    const morvane::Frame frame = FrameAt(set, i);
    if (frame.bitmap.get() != decodedFrom || !image) {
      image = morvane::DecodedImage::Decode(frame.bitmap);
      decodedFrom = frame.bitmap.get();
    }
    if (!image) throw LoadFailure{Failure("frame " + std::to_string(frame.number))};
    report.frames.push_back({frame.number, std::string(frame.image), image.width(), image.height(), frame.delay,
                             VisiblePixels(image.rgba())});
    if (sheet) sheet->Place(image);
  }
}

void PrintText(const ClipReport& r) {
  // Texts from the module are shown escaped; the JSON report keeps them exact.
  // On stderr when the sheet goes to standard output.
  std::FILE* out = InfoStream();
  std::fprintf(out, "module:  %s\nname:    %s\nversion: %s\ncanvas:  %lld x %lld\nframes:  %zu (delays in ms)\n",
               Escaped(r.module).c_str(), Escaped(r.name).c_str(), Escaped(r.version).c_str(),
               static_cast<long long>(r.canvasWidth), static_cast<long long>(r.canvasHeight), r.frames.size());
  for (const FrameReport& f : r.frames)
    std::fprintf(out, "  %3lld  %-10s %ux%u  delay %lld  visible %llu\n", static_cast<long long>(f.number),
                 Escaped(f.key).c_str(), f.width, f.height, static_cast<long long>(f.delay),
                 static_cast<unsigned long long>(f.visiblePixels));
}

void PrintJson(const ClipReport& r) {
  nlohmann::ordered_json frames = nlohmann::ordered_json::array();
  for (const FrameReport& f : r.frames)
    frames.push_back({{"frame", f.number},
                      {"image", f.key},
                      {"width", f.width},
                      {"height", f.height},
                      {"delay", f.delay},
                      {"visiblePixels", f.visiblePixels}});
  const nlohmann::ordered_json out = {{"schema", kLoadSchema},
                                      {"module", r.module},
                                      {"name", r.name},
                                      {"version", r.version},
                                      {"canvas", {{"width", r.canvasWidth}, {"height", r.canvasHeight}}},
                                      {"delayUnit", "ms"},
                                      {"frames", frames}};
  std::fprintf(InfoStream(), "%s\n", out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

struct LoadOptions {
  std::string module;
  std::string sheet;
  bool json = false;
  std::uint64_t maxPixels = kDefaultMaxPixels;
};

// What the loader would take badly, said first: a module in its original
// form needs a runtime that this host does not have, and a cut ELF file
// would be mapped past its end (the loader dies of SIGBUS on it).
void CheckBeforeLoading(const std::string& path) {
#ifndef _WIN32
  // A name without a slash is the loader's to search for, not a file here.
  if (path.find('/') == std::string::npos) return;
#endif
  std::error_code error;
  const std::filesystem::path file = PathFromUtf8(path);
  if (!std::filesystem::is_regular_file(file, error)) return;
  std::vector<std::uint8_t> head;
  std::uint64_t size = 0;
  try {
    head = ReadFileHead(file, kClipFileHeadBytes);
    size = std::filesystem::file_size(file);
  } catch (const std::exception&) {
    return;  // the loader reports what is wrong with the file
  }
  if (DetectFileKind(head) == FileKind::AssemblyModule)
    throw LoadFailure{path +
                      " is a clip module in its original assembly form, which cannot run natively; make a "
                      "native module from it with: vistrelle build --from " +
                      path + " -o OUT"};
#ifdef _WIN32
  const FileKind foreign = FileKind::ElfModule;
  const char* foreignName = "a Linux module";
#else
  const FileKind foreign = FileKind::PeModule;
  const char* foreignName = "a Windows module";
#endif
  if (DetectFileKind(head) == foreign)
    throw LoadFailure{path + " is " + foreignName +
                      "; load runs this system's modules (inspect, extract and "
                      "preview read it)"};
  // A module from before the converter's binary contract would be handed
  // calls of other parameters under the same names.
  if (IsElfFile(head) || IsPeFile(head)) {
    const std::vector<std::uint8_t> bytes = ReadFileHead(file, size);
    if (IsElfModuleBeforeContract(bytes) || IsPeModuleBeforeContract(bytes))
      throw LoadFailure{path +
                        " was made before the converter's binary contract (1.0.4.0) and cannot run with "
                        "any converter since; make a new module from it with: vistrelle build --from " +
                        path + " -o OUT"};
  }
  try {
    CheckElfSegmentsInFile(head, size);
  } catch (const Error& e) {
    throw LoadFailure{"cannot load module: " + path + ": " + e.what()};
  }
}

void Load(const LoadOptions& options) {
  if (!options.sheet.empty()) CheckOutputTargets(std::span(&options.sheet, 1), Flags().force);
  CheckBeforeLoading(options.module);
  const morvane::Module module(PathFromUtf8(options.module));
  if (!module.loaded()) throw LoadFailure{module.error()};

  ClipReport report;
  report.module = options.module;
  const morvane::NameString name(module.GetName());
  if (!name) throw LoadFailure{Failure("GetName returned no name")};
  report.name = name.c_str();

  std::intptr_t raw = 0;
  if (module.GetImages(&raw) != 1) throw LoadFailure{Failure("GetImages returned 0")};
  morvane::Handle handle(raw);  // ours from here on
  std::optional<ContactSheet> sheet;
  {
    const morvane::ImageSetRef set = handle.target();
    if (!set) throw LoadFailure{Failure("the handle names no image set")};
    ReadClip(set, report, sheet, !options.sheet.empty(), options.maxPixels);
  }
  if (!handle.reset()) throw LoadFailure{Failure("releasing the handle failed")};

  if (sheet) {
    const std::vector<std::uint8_t> png = EncodeFrame(sheet->image());
    const OutputRequest outputs[] = {{options.sheet, png}};
    WriteOutputs(outputs, Flags().force);
  }
  if (Flags().quiet) return;
  if (options.json)
    PrintJson(report);
  else
    PrintText(report);
}

}  // namespace

Runner AddLoadCommand(CLI::App& root) {
  auto options = std::make_shared<LoadOptions>();
  CLI::App* cmd = root.add_subcommand("load", "Load a clip module as a host does and read its whole clip");
  cmd->add_option("module", options->module,
                  "module file; a name without a slash is searched by the loader, ./name loads that file")
      ->required();
  cmd->add_option("--sheet", options->sheet, "write the frames side by side as a PNG contact sheet")
      ->check(OutputPathArgument());
  cmd->add_flag("--json", options->json,
                std::string("print the summary as JSON (schema ") + kLoadSchema + ", see docs/report.schema.json)");
  AddMaxPixelsOption(*cmd, options->maxPixels);
  return [options] {
    try {
      Load(*options);
      return 0;
    } catch (const LoadFailure& e) {
      std::fprintf(stderr, "vistrelle load: %s\n", Escaped(e.message).c_str());
    } catch (const Error& e) {
      std::fprintf(stderr, "vistrelle load: %s\n", Escaped(e.what()).c_str());
    }
    return 1;
  };
}

}  // namespace vistrelle::cli
