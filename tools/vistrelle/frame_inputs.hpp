#pragma once
// The frames `vistrelle pack` reads: a folder of PNG files in natural order,
// or the files as listed, each decoded with its file named in any failure.
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "vistrelle/png.hpp"

namespace vistrelle::cli {

// What a refused input is told.
inline constexpr std::string_view kAcceptedFrameInputs =
    "accepted: an animated GIF, APNG or WebP, a folder or list of PNGs, a sprite sheet's JSON, "
    "or a folder that extract wrote";

// Natural order: runs of digits compare by their value, so "walk_2.png"
// comes before "walk_10.png"; everything else compares byte by byte.
bool NaturalLess(std::string_view a, std::string_view b);

// One folder: its PNG files (by extension, any letter case, hidden files
// left out) in natural order of their names. Otherwise the files as given.
// Throws std::runtime_error naming the folder when it holds no PNG file.
std::vector<std::filesystem::path> ListFrameFiles(const std::vector<std::filesystem::path>& inputs);

// Reads and decodes each file; `progress` is called after each one with the
// count done. Throws std::runtime_error naming the file and the fault.
std::vector<Image> ReadFrames(const std::vector<std::filesystem::path>& files,
                              const std::function<void(std::size_t)>& progress);

}  // namespace vistrelle::cli
