#pragma once
// Draws the dancing fox: flat cartoon colours with a dark outline, a soft
// shadow and motion lines, all kept inside the clip's visible box.
#include <cairo.h>

#include "fox_pose.hpp"

namespace foxgen {

inline constexpr int kFrameSize = 300;

// The box every visible pixel must lie in, inclusive, 0-based from the top left.
// The bottom row is also the lowest visible row of every frame.
struct Box {
  int left, top, right, bottom;
};
inline constexpr Box kVisibleBox{63, 45, 267, 295};

// Draws one frame on `cr`, whose target is a cleared kFrameSize square.
void DrawFox(cairo_t* cr, const Pose& pose);

}  // namespace foxgen
