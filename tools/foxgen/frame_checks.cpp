/*
 * Measures rendered frames and checks them against the clip's rules, collecting problems as text
 * instead of stopping at the first. CheckFrames runs the pixel checks on each image, then makes
 * sure images and files pair up before it compares encoded files and neighbouring frames.
 * MeasureFrame supplies the counts and bounds for those checks and can also be called alone for
 * reporting.
 */
#include "frame_checks.hpp"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

#include "straight_alpha.hpp"

namespace foxgen {

FrameStats MeasureFrame(const vistrelle::Image& image) {
  FrameStats stats;
  // The bounds start inside out, so the first visible pixel sets all four edges. A frame with no
  // visible pixel keeps right and bottom at -1.
  stats.bounds = {static_cast<int>(image.width), static_cast<int>(image.height), -1, -1};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // Rows are stored top down, four bytes a pixel with alpha last: in a 300-wide image, pixel
      // (2, 1) has its alpha at (300 + 2) * 4 + 3 = 1211.
      const std::uint8_t alpha = image.rgba[(y * image.width + x) * 4 + 3];
      if (alpha == 0) {
        ++stats.transparent;
        continue;
      }
      ++(alpha == 255 ? stats.opaque : stats.partial);
      Box& b = stats.bounds;
      b.left = std::min(b.left, static_cast<int>(x));
      b.top = std::min(b.top, static_cast<int>(y));
      b.right = std::max(b.right, static_cast<int>(x));
      b.bottom = std::max(b.bottom, static_cast<int>(y));
    }
  }
  return stats;
}

namespace {

void CheckPixels(const vistrelle::Image& image, const std::string& name, std::vector<std::string>& problems) {
  if (image.width != kFrameSize || image.height != kFrameSize) {
    problems.push_back(name + ": not " + std::to_string(kFrameSize) + " pixels square");
    // The count ranges and the box below only make sense at this size, so a wrong size is the one
    // problem reported.
    return;
  }
  // Flags rather than messages inside the loop, so a frame gets at most one line for each kind of
  // fault.
  bool coloured_clear = false;
  bool near_opaque = false;
  for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
    const std::uint8_t alpha = image.rgba[i + 3];
    if (alpha == 0 && (image.rgba[i] | image.rgba[i + 1] | image.rgba[i + 2]) != 0) coloured_clear = true;
    if (alpha >= kOpaqueFrom && alpha != 255) near_opaque = true;
  }
  if (coloured_clear) problems.push_back(name + ": a fully transparent pixel has colour");
  if (near_opaque) problems.push_back(name + ": partial alpha at or above " + std::to_string(kOpaqueFrom));

  const FrameStats stats = MeasureFrame(image);
  const Box& b = stats.bounds;
  // Both ends of a range are allowed values.
  const auto check_count = [&](const char* what, std::size_t count, CountRange range) {
    if (count < range.min || count > range.max)
      problems.push_back(name + ": " + std::to_string(count) + " " + what + " pixels, expected " +
                         std::to_string(range.min) + " to " + std::to_string(range.max));
  };
  check_count("transparent", stats.transparent, kTransparentRange);
  check_count("opaque", stats.opaque, kOpaqueRange);
  check_count("partly transparent", stats.partial, kPartialRange);
  if (b.left < kVisibleBox.left || b.top < kVisibleBox.top || b.right > kVisibleBox.right ||
      b.bottom > kVisibleBox.bottom)
    problems.push_back(name + ": visible pixels outside the box");
  // Stricter than the box test, which a blank frame would pass: its bottom of -1 is within the box
  // but is not row 295.
  if (b.bottom != kVisibleBox.bottom)
    problems.push_back(name + ": lowest visible row is " + std::to_string(b.bottom) + ", not " +
                       std::to_string(kVisibleBox.bottom));
}

// The file is in the stored frame form and decodes to exactly the image.
void CheckFile(std::span<const std::uint8_t> file, const vistrelle::Image& image, const std::string& name,
               std::vector<std::string>& problems) {
  // A decoding error becomes one more problem line, so the remaining files are still checked.
  try {
    // Order and number both count, so a second IDAT or an extra chunk fails.
    const std::vector<std::string_view> chunks = vistrelle::PngChunkSequence(file);
    if (chunks != std::vector<std::string_view>{"IHDR", "gAMA", "IDAT", "IEND"})
      problems.push_back(name + ": chunks are not IHDR, gAMA, IDAT, IEND");
    if (vistrelle::DecodeBitmap(file) != image) problems.push_back(name + ": does not decode to the drawn pixels");
  } catch (const vistrelle::Error& e) {
    problems.push_back(name + ": " + e.what());
  }
}

}  // namespace

std::vector<std::string> CheckFrames(const std::vector<vistrelle::Image>& images,
                                     const std::vector<std::vector<std::uint8_t>>& files) {
  std::vector<std::string> problems;
  const std::size_t n = images.size();
  for (std::size_t i = 0; i < n; ++i) CheckPixels(images[i], std::to_string(i + 1) + ".png", problems);

  // The last frame holds the one before it; every other pair must differ.
  if (n < 2 || files.size() != n) {
    problems.push_back("expected the same number of images and files, at least two");
    // Stopping here keeps files[i] in range and n - 2 from wrapping below zero.
    return problems;
  }
  for (std::size_t i = 0; i < n; ++i) CheckFile(files[i], images[i], std::to_string(i + 1) + ".png", problems);
  if (files[n - 1] != files[n - 2] || images[n - 1] != images[n - 2])
    problems.push_back("the last frame does not repeat the one before it");
  // Both loops leave out the last frame, whose repeat is intended. With ten frames that compares
  // the first nine with one another, 36 pairs.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    for (std::size_t j = i + 1; j + 1 < n; ++j) {
      if (images[i] == images[j])
        problems.push_back(std::to_string(i + 1) + ".png and " + std::to_string(j + 1) + ".png have the same pixels");
    }
  }
  return problems;
}

}  // namespace foxgen
