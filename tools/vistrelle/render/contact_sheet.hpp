#pragma once
// The contact sheet: every frame in frame-table order on one grid, left to
// right then top to bottom, with a transparent gap between the cells.
#include <cstddef>
#include <cstdint>

namespace vistrelle::cli {

inline constexpr std::uint32_t kSheetGap = 4;

struct SheetLayout {
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::uint32_t cellWidth = 0;
  std::uint32_t cellHeight = 0;
  std::uint64_t width = 0;  // may exceed what an image can hold; the caller checks
  std::uint64_t height = 0;

  std::uint64_t CellX(std::size_t index) const { return (index % columns) * (cellWidth + std::uint64_t{kSheetGap}); }
  std::uint64_t CellY(std::size_t index) const { return (index / columns) * (cellHeight + std::uint64_t{kSheetGap}); }
};

// A grid about twice as wide as high in cells (5 x 2 for ten frames), which
// keeps a large scale of a short clip within one image.
SheetLayout LayoutSheet(std::size_t frames, std::uint32_t cellWidth, std::uint32_t cellHeight);

}  // namespace vistrelle::cli
