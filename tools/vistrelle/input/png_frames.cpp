/*
 * Turns the inputs of a pack into an ordered list of frame files and decodes them one at a time.
 * ListFrameFiles settles the order, using NaturalLess for a folder's names; PngFileFeed then hands
 * out one PendingFrame per path, and the file is read by ReadFrameFile only when that frame's
 * callback runs. A bad file therefore shows up during packing, not while listing.
 */
#include "input/png_frames.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "cli/cli_util.hpp"
#include "authoring/import/artwork_import.hpp"
#include "common/error.hpp"
#include "authoring/import/animation_import.hpp"

namespace vistrelle::cli {

namespace fs = std::filesystem;

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digit run starting at `i`, without its leading zeros; `i` moves past it.
std::string_view DigitRun(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  std::string_view run = s.substr(start, i - start);
  while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
  return run;
}

bool HasPngExtension(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == ".png";
}

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const std::string_view x = DigitRun(a, i);
      const std::string_view y = DigitRun(b, j);
      // Without leading zeros the longer run is the larger number: for "x9" and "x010" the runs
      // are "9" and "10", and 1 < 2 puts "x9" first. Runs of equal length compare correctly as
      // text.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // One name ran out first, and the shorter sorts first: "walk" before "walk2".
  if (i < a.size() || j < b.size()) return j < b.size();
  // Equal by value ("7" and "07"): fall back to the bytes for a strict order.
  return a < b;
}

std::vector<fs::path> ListFrameFiles(const std::vector<fs::path>& inputs) {
  std::error_code ec;
  const bool oneFolder = inputs.size() == 1 && fs::is_directory(inputs[0], ec);
  for (const fs::path& p : inputs)
    if (!oneFolder && fs::is_directory(p, ec))
      throw std::runtime_error(p.string() + ": a folder of frames must be the only input");
  // Listed files keep the caller's order and are not checked here.
  if (!oneFolder) return inputs;
  std::vector<fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(inputs[0])) {
    const std::string name = entry.path().filename().string();
    // The type test also drops a folder that happens to be called "x.png".
    if (name.starts_with('.') || !HasPngExtension(entry.path()) || !entry.is_regular_file(ec)) continue;
    files.push_back(entry.path());
  }
  if (files.empty())
    throw std::runtime_error(inputs[0].string() + ": the folder holds no PNG frames; " +
                             std::string(kAcceptedFrameInputs));
  std::sort(files.begin(), files.end(), [](const fs::path& x, const fs::path& y) {
    return NaturalLess(x.filename().string(), y.filename().string());
  });
  return files;
}

Image ReadFrameFile(const fs::path& file) {
  const std::vector<std::uint8_t> bytes = ReadFile(file);
  // Tested before the PNG signature, which an APNG carries too.
  const AnimationKind animation = DetectAnimation(bytes);
  if (animation != AnimationKind::None)
    throw std::runtime_error(file.string() + ": an animated " + AnimationKindName(animation) +
                             " is packed on its own: give it as the only input");
  if (const ArtworkKind artwork = DetectArtwork(bytes); artwork != ArtworkKind::None)
    throw std::runtime_error(file.string() + (artwork == ArtworkKind::Aseprite ? ": an " : ": a ") +
                             ArtworkKindName(artwork) + " is packed on its own: give it as the only input");
  if (!HasPngSignature(bytes))
    throw std::runtime_error(file.string() + ": not a PNG file; " + std::string(kAcceptedFrameInputs));
  try {
    return DecodeBitmap(bytes);
  } catch (Error& e) {
    // Adds the file to the caught object itself; the bare throw then passes on that same error
    // with its type intact.
    e.withFile(file.string());
    throw;
  }
}

PngFileFeed::PngFileFeed(std::vector<fs::path> files, std::function<void(std::size_t)> progress)
    : files_(std::move(files)), progress_(std::move(progress)) {}

std::optional<PendingFrame> PngFileFeed::Next() {
  if (next_ == files_.size()) return std::nullopt;
  return At(next_++);
}

// The callback holds a reference into files_, so the feed must outlive each PendingFrame it gives
// out. The counters have no lock, so calls must not overlap. Progress counts frames taken, not
// their index: At(5) called first reports 1.
PendingFrame PngFileFeed::At(std::size_t index) {
  const fs::path& file = files_.at(index);
  if (progress_) progress_(++taken_);
  return PendingFrame([&file](Image& scratch) -> const Image& {
    scratch = ReadFrameFile(file);
    return scratch;
  });
}

}  // namespace vistrelle::cli
