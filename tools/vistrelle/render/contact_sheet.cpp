/*
 * Lays out equal cells in a grid about twice as many columns as rows, and sums its full size with
 * gaps.
 */
#include "render/contact_sheet.hpp"

#include <cmath>

namespace vistrelle::cli {

SheetLayout LayoutSheet(std::size_t frames, std::uint32_t cellWidth, std::uint32_t cellHeight) {
  SheetLayout layout;
  if (frames == 0) return layout;
  // Ten frames: ceil(sqrt(20)) = 5 columns, 2 rows. One frame gives 2, cut to 1 below.
  auto columns = static_cast<std::size_t>(std::ceil(std::sqrt(2.0 * static_cast<double>(frames))));
  if (columns > frames) columns = frames;
  const std::size_t rows = (frames + columns - 1) / columns;
  layout.columns = static_cast<std::uint32_t>(columns);
  layout.rows = static_cast<std::uint32_t>(rows);
  layout.cellWidth = cellWidth;
  layout.cellHeight = cellHeight;
  layout.width = columns * std::uint64_t{cellWidth} + (columns - 1) * std::uint64_t{kSheetGap};
  layout.height = rows * std::uint64_t{cellHeight} + (rows - 1) * std::uint64_t{kSheetGap};
  return layout;
}

}  // namespace vistrelle::cli
