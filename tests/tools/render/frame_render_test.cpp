// Size computations of the previews and sheets, in the tool's own source:
// sums and products reach the pixel cap unwrapped and are refused there,
// before anything is allocated.
#include "render/frame_render.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace vistrelle::cli {
namespace {

TEST(FrameRender, SizesThatWouldWrapAreRefused) {
  // 65 frames of 2^26 x 1 side by side: 2^32 + 2^26 wide, which 32 bits wrap to 2^26.
  EXPECT_THROW((void)BlankImage(std::uint64_t{65} << 26, 1), std::runtime_error);
  EXPECT_THROW((void)BlankImage(std::uint64_t{1} << 32, std::uint64_t{1} << 32), std::runtime_error);
  EXPECT_THROW((void)BlankImage(0, 5), std::runtime_error);
  const Image row = BlankImage(65536, 1);
  EXPECT_EQ(row.rgba.size(), 65536u * 4);
  // 65536 x 65537 wraps to 65536 in 32 bits.
  EXPECT_THROW((void)ScaleNearest(row, 65537), std::runtime_error);
  const Image scaled = ScaleNearest(BlankImage(3, 2), 4);
  EXPECT_EQ(scaled.width, 12u);
  EXPECT_EQ(scaled.height, 8u);
}

}  // namespace
}  // namespace vistrelle::cli
