// vistrelle preview: the clip as a host plays it, as an animated WebP and a
// contact sheet, so that a person can look at it without a host.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/clip_file.hpp"
#include "cli/cli_util.hpp"
#include "commands/commands.hpp"
#include "cli/common_flags.hpp"
#include "output/commit.hpp"
#include "output/writer.hpp"
#include "render/pixel_budget.hpp"
#include "cli/progress.hpp"
#include "authoring/pack/pack_clip.hpp"
#include "common/error.hpp"
#include "render/contact_sheet.hpp"
#include "render/frame_render.hpp"
#include "output/file_names.hpp"
#include "cli/utf8_path.hpp"
#include "format/image_set/clip_config.hpp"
#include "format/png/png_writer.hpp"
#include "render/webp_animation.hpp"
#include "common/quoted.hpp"
#include "common/work_pool.hpp"

namespace vistrelle::cli {

namespace {

namespace fs = std::filesystem;

// Below this many frames rendering is quick enough to need no progress line.
constexpr std::size_t kProgressFrames = 32;
// Frames rendered per round, per thread: each round's bitmaps are decoded
// first, then its frames are drawn and encoded on all threads and go into the
// outputs in order, so memory stays at a few frames per thread.
constexpr std::size_t kRoundFramesPerThread = 4;

struct PreviewOptions {
  std::string input;
  std::string output;
  std::string format = "both";
  std::uint32_t scale = 1;
  std::string background;  // empty: a checkerboard for the sheet, transparent for the animation
  std::uint64_t maxPixels = kDefaultMaxPixels;
  unsigned threads = 0;
};

// The pair's file names before their extension, as UTF-8 text: "walk",
// "walk.webp" and "walk.png" all name walk.webp / walk.png; a folder (one
// that is there, or any path ending in a separator) gets the pair named after
// the clip: its name resource, else the input file's name.
std::string OutputStem(const std::string& output, const ClipInput& clip, const fs::path& input) {
  std::error_code ec;
  if (EndsWithSeparator(output) || fs::is_directory(PathFromUtf8(output), ec)) {
    std::string name;
    if (clip.name) {
      try {
        ValidateClipName(*clip.name);
        name = *clip.name;
      } catch (const Error&) {
        // Not a usable file name: the input's name instead.
      }
    }
    if (name.empty()) {
      const std::u8string stem = input.stem().u8string();
      name.assign(stem.begin(), stem.end());
    }
    return EndsWithSeparator(output) ? output + name : output + "/" + name;
  }
  for (const char* ext : {".webp", ".png"})
    if (output.size() > std::string_view(ext).size() && output.ends_with(ext))
      return output.substr(0, output.size() - std::string_view(ext).size());
  return output;
}

std::uint32_t CheckedSide(std::int64_t side, const char* what, std::uint32_t scale) {
  if (side < 1 || static_cast<std::uint64_t>(side) * scale > kWebPMaxSide)
    throw std::runtime_error(std::string(what) + " " + std::to_string(side) + " at scale " + std::to_string(scale) +
                             " gives no canvas of 1 to " + std::to_string(kWebPMaxSide) + " pixels");
  return static_cast<std::uint32_t>(side) * scale;
}

std::uint32_t CheckedDelay(const FrameEntry& entry) {
  if (entry.delay < 1 || entry.delay > kWebPMaxDurationMs)
    throw std::runtime_error("frame " + std::to_string(entry.frame) + " has Delay " + std::to_string(entry.delay) +
                             ", outside 1 to " + std::to_string(kWebPMaxDurationMs) + " ms");
  return static_cast<std::uint32_t>(entry.delay);
}

int RunPreview(const PreviewOptions& options) {
  const bool wantWebP = options.format != "png";
  const bool wantSheet = options.format != "webp";
  // A viewer shows a transparent sheet on white, where white artwork vanishes;
  // an animation keeps its transparency for the page or player it goes into.
  const Background animationBackground =
      ParseBackground(options.background.empty() ? "transparent" : options.background);
  const Background sheetBackground = ParseBackground(options.background.empty() ? "checkerboard" : options.background);
  if (wantWebP && !WebPAvailable())
    throw std::runtime_error("this vistrelle was built without libwebp; use --format png");

  if (options.output == kStandardOutput && wantWebP && wantSheet)
    throw UsageError("-o - (standard output) takes one file: add --format webp or --format png");
  const fs::path input = PathFromUtf8(options.input);
  const ClipInput clip = ReadClipInput(input);
  std::vector<std::string> targets;
  std::string stem;
  if (options.output == kStandardOutput) {
    targets.push_back(options.output);
  } else {
    stem = OutputStem(options.output, clip, input);
    if (wantWebP) targets.push_back(stem + ".webp");
    if (wantSheet) targets.push_back(stem + ".png");
  }
  // Refused before anything is rendered.
  CheckOutputTargets(targets, Flags().force);
  if (clip.view.config() == nullptr) throw *clip.view.fault(ClipPart::Config);
  const ClipConfig& config = *clip.view.config();
  if (config.frames.empty()) throw std::runtime_error("the frame table is empty");
  const std::uint32_t canvasWidth = CheckedSide(config.maxSizeW, "MaxSize_W", options.scale);
  const std::uint32_t canvasHeight = CheckedSide(config.maxSizeH, "MaxSize_H", options.scale);

  const SheetLayout layout = LayoutSheet(config.frames.size(), canvasWidth, canvasHeight);
  std::optional<Image> sheet;
  if (wantSheet) {
    // Each side on its own first, so that the product cannot wrap.
    if (layout.width > kMaxImagePixels || layout.height > kMaxImagePixels ||
        layout.width * layout.height > kMaxImagePixels)
      throw std::runtime_error("the contact sheet would be " + std::to_string(layout.width) + " x " +
                               std::to_string(layout.height) + " pixels, too large; use a smaller --scale");
    sheet = BlankImage(layout.width, layout.height);
  }
  // The whole command's work, from the bitmaps' headers, before any of it:
  // each frame's canvas drawn and scaled, each bitmap decoded once for the
  // frames in a row that show it.
  PixelBudget budget(options.maxPixels);
  const std::uint8_t* previous = nullptr;
  for (const FrameEntry& entry : config.frames) {
    const std::string what = "frame " + std::to_string(entry.frame);
    budget.Spend(static_cast<std::uint64_t>(config.maxSizeW) * static_cast<std::uint64_t>(config.maxSizeH) +
                     std::uint64_t{canvasWidth} * canvasHeight,
                 what);
    const GraphValue* stored = clip.view.FindBitmap(entry.image);
    if (stored == nullptr || stored->bitmap().data() == previous) continue;
    previous = stored->bitmap().data();
    const ImageSize size = ReadPngSize(stored->bitmap());
    budget.Spend(std::uint64_t{size.width} * size.height, what);
  }
  std::optional<WebPAnimation> animation;
  if (wantWebP) animation.emplace(canvasWidth, canvasHeight);

  // What each frame shows, checked in frame order before any is drawn.
  const std::size_t count = config.frames.size();
  std::vector<const GraphValue*> shown(count);
  std::vector<std::uint32_t> delays(count);
  for (std::size_t i = 0; i < count; ++i) {
    const FrameEntry& entry = config.frames[i];
    shown[i] = clip.view.FindBitmap(entry.image);
    if (shown[i] == nullptr)
      throw std::runtime_error("frame " + std::to_string(entry.frame) + " shows image " +
                               Quoted(entry.image, std::string_view::npos) + ", which is not in \"bitmaps\"");
    delays[i] = CheckedDelay(entry);
  }

  // Round by round: a bitmap shown by frames in a row is decoded once (the
  // last one of a round carries over into the next); frames are drawn on all
  // threads, then added to the outputs in frame order, so the bytes are the
  // same on any number of threads.
  const unsigned threads = WorkerCount(options.threads, count);
  const std::size_t round = std::size_t{threads} * kRoundFramesPerThread;
  std::vector<Image> decoded;  // this round's bitmaps, one per run of frames
  std::vector<std::size_t> runOf(round);
  Image carried;  // the last bitmap of the round before
  const std::uint8_t* carriedFrom = nullptr;
  std::vector<std::vector<std::uint8_t>> encoded(round);
  std::vector<std::string> notes(round);
  Progress progress(count >= kProgressFrames);
  for (std::size_t first = 0; first < count; first += round) {
    const std::size_t n = std::min(round, count - first);
    progress.Show("rendering frames " + std::to_string(first + 1) + " to " + std::to_string(first + n) + " / " +
                  std::to_string(count));
    // The runs of frames in a row that show one bitmap; null for the carried one.
    std::vector<const GraphValue*> runs;
    for (std::size_t k = 0; k < n; ++k) {
      const GraphValue* stored = shown[first + k];
      if (k == 0)
        runs.push_back(first > 0 && stored->bitmap().data() == carriedFrom ? nullptr : stored);
      else if (stored->bitmap().data() != shown[first + k - 1]->bitmap().data())
        runs.push_back(stored);
      runOf[k] = runs.size() - 1;
    }
    decoded.assign(runs.size(), Image{});
    ForEachIndex(runs.size(), threads, [&](std::size_t r) {
      if (runs[r] != nullptr) decoded[r] = DecodeBitmap(runs[r]->bitmap());
    });
    if (runs.front() == nullptr) decoded.front() = std::move(carried);

    ForEachIndex(n, threads, [&](std::size_t k) {
      const std::size_t i = first + k;
      const FrameEntry& entry = config.frames[i];
      const Image& bitmap = decoded[runOf[k]];
      notes[k].clear();
      // Shown as a host would show it, but never cut without a word.
      if (!Flags().quiet && (entry.x < 0 || entry.y < 0 || entry.x > config.maxSizeW - bitmap.width ||
                             entry.y > config.maxSizeH - bitmap.height))
        notes[k] = "vistrelle preview: warning: frame " + std::to_string(entry.frame) + " (" +
                   std::to_string(bitmap.width) + " x " + std::to_string(bitmap.height) + " at " +
                   std::to_string(entry.x) + "," + std::to_string(entry.y) + ") leaves the canvas; shown clipped\n";
      if (Flags().verbose)
        notes[k] += "frame " + std::to_string(entry.frame) + ": " + Quoted(entry.image) + ", " +
                    std::to_string(bitmap.width) + " x " + std::to_string(bitmap.height) + " at " +
                    std::to_string(entry.x) + "," + std::to_string(entry.y) + ", delay " + std::to_string(delays[i]) +
                    " ms\n";
      Image canvas =
          BlankImage(static_cast<std::uint32_t>(config.maxSizeW), static_cast<std::uint32_t>(config.maxSizeH));
      Blit(bitmap, canvas, entry.x, entry.y);
      Image scaled = ScaleNearest(canvas, options.scale);
      if (animation) {
        Image frame = sheet ? scaled : std::move(scaled);
        ApplyBackground(frame, animationBackground);
        encoded[k] = animation->Encode(frame);
      }
      if (sheet) {
        // Cells do not overlap: each thread writes its own.
        ApplyBackground(scaled, sheetBackground);
        Blit(scaled, *sheet, static_cast<std::int64_t>(layout.CellX(i)), static_cast<std::int64_t>(layout.CellY(i)));
      }
    });
    for (std::size_t k = 0; k < n; ++k) {
      if (!notes[k].empty()) std::fputs(notes[k].c_str(), stderr);
      if (animation) {
        animation->AddEncoded(encoded[k], delays[first + k]);
        std::vector<std::uint8_t>().swap(encoded[k]);
      }
    }
    carried = std::move(decoded.back());
    carriedFrom = shown[first + n - 1]->bitmap().data();
  }

  progress.Clear();
  // Everything is rendered before the first byte is written.
  std::vector<std::uint8_t> webp, png;
  if (animation) webp = animation->Finish();
  if (sheet) png = EncodeImage(*sheet, options.threads);
  std::vector<OutputRequest> outputs;
  if (animation) outputs.push_back({targets.front(), webp});
  if (sheet) outputs.push_back({targets.back(), png});
  const fs::path folder = PathFromUtf8(targets.front()).parent_path();
  CreatedFolders created;
  if (options.output != kStandardOutput) created.Create(folder);
  WriteOutputs(outputs, Flags().force);
  created.Keep();
  if (!Flags().quiet) {
    if (animation)
      std::fprintf(InfoStream(), "%s: %zu frames, %u x %u, %zu bytes\n", Escaped(targets.front()).c_str(),
                   config.frames.size(), canvasWidth, canvasHeight, webp.size());
    if (sheet)
      std::fprintf(InfoStream(), "%s: %u x %u frames, %llu x %llu, %zu bytes\n", Escaped(targets.back()).c_str(),
                   layout.columns, layout.rows, static_cast<unsigned long long>(layout.width),
                   static_cast<unsigned long long>(layout.height), png.size());
  }
  return 0;
}

}  // namespace

Runner AddPreviewCommand(CLI::App& root) {
  auto options = std::make_shared<PreviewOptions>();
  CLI::App* sub = root.add_subcommand("preview", "Render a clip as an animated WebP and a contact-sheet PNG");
  sub->add_option("input", options->input, "module file, package, resource section or raw object-graph stream")
      ->required();
  sub->add_option("-o,--output", options->output,
                  "OUT gives OUT.webp and OUT.png; a folder (DIR/) gives DIR/<clip name>.webp and .png; "
                  "'-' writes the one --format asked for to standard output")
      ->check(OutputPathArgument())
      ->required();
  sub->add_option("--format", options->format, "webp, png or both")
      ->check(CLI::IsMember({"webp", "png", "both"}))
      ->capture_default_str();
  sub->add_option("--scale", options->scale, "integer nearest-neighbour upscale")
      ->check(CLI::Range(1, 8))
      ->capture_default_str();
  sub->add_option("--background", options->background,
                  "transparent, checkerboard or #RRGGBB behind the frames (default: a checkerboard on the contact "
                  "sheet, where an image viewer's white would hide white artwork; transparent in the animation)");
  AddMaxPixelsOption(*sub, options->maxPixels);
  sub->add_option("--threads", options->threads, "frames drawn and encoded at once (0: one per idle core)");
  return [options] { return RunPreview(*options); };
}

}  // namespace vistrelle::cli
