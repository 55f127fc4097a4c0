#pragma once
// The frames `vistrelle pack` reads: a folder of PNG files in natural order,
// or the files as listed, each decoded while packing with its file named in
// any failure.
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "authoring/pack/frame_feed.hpp"
#include "format/png/png.hpp"

namespace vistrelle::cli {

// What a refused input is told.
inline constexpr std::string_view kAcceptedFrameInputs =
    "accepted: an animated GIF, APNG or WebP, an Aseprite or Piskel file, a folder or list of PNGs, a sprite sheet's JSON, "
    "or a folder that extract wrote";

// Natural order: runs of digits compare by their value, so "walk_2.png"
// comes before "walk_10.png"; everything else compares byte by byte.
bool NaturalLess(std::string_view a, std::string_view b);

// One folder: its PNG files (by extension, any letter case, hidden files
// left out) in natural order of their names. Otherwise the files as given.
// Throws std::runtime_error naming the folder when it holds no PNG file.
std::vector<std::filesystem::path> ListFrameFiles(const std::vector<std::filesystem::path>& inputs);

// Reads and decodes one frame file. Throws std::runtime_error naming the
// file and the fault (an animation among the frames, not a PNG, damage).
Image ReadFrameFile(const std::filesystem::path& file);

// The frames of PNG files for PackClip: each file is read and decoded by the
// worker that takes it, so only the frames being packed are in memory.
// `progress` is told how many frames have been taken.
class PngFileFeed final : public FrameFeed {
 public:
  PngFileFeed(std::vector<std::filesystem::path> files, std::function<void(std::size_t)> progress);
  std::optional<std::size_t> count() const override { return files_.size(); }
  std::optional<PendingFrame> Next() override;
  bool TakesAnyOrder() const noexcept override { return true; }
  PendingFrame At(std::size_t index) override;

 private:
  std::vector<std::filesystem::path> files_;
  std::function<void(std::size_t)> progress_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
};

}  // namespace vistrelle::cli
