#pragma once
// Renders frames so that each carries about the same amount of fox: the pose
// alone lets the covered area drift by a few hundred pixels from frame to
// frame, which shows as the sprite flickering in weight. A slightly fuller or
// slimmer tail evens out the opaque area, and the length of the motion lines
// the partly transparent area.
#include "format/png/png.hpp"

#include "fox_pose.hpp"

namespace foxgen {

// The frame as drawn for `pose`, without adjustment.
vistrelle::Image RenderFrame(const Pose& pose);

// The frame for `pose` with tail_puff and streak fitted to the target counts
// of frame_checks.hpp.
vistrelle::Image RenderFittedFrame(Pose pose);

}  // namespace foxgen
