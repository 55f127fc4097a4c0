#pragma once
// One moment of the dance: where each movable part of the fox is.

namespace foxgen {

struct Pose {
  double bob = 0;         // how far the body rises above its rest height, px
  double sway = 0;        // sideways shift of the upper body, px (positive: right)
  double lean = 0;        // body rotation about the hips, radians (positive: clockwise)
  double head_tilt = 0;   // head rotation about the neck, radians
  double tail_swing = 0;  // tail rotation about its root, radians
  double arm_left = 0;    // arm angle from hanging straight down, radians (outward)
  double arm_right = 0;
  double lift_left = 0;  // foot raised off the ground, px
  double lift_right = 0;
  double beat = 0;  // 0..1, how strongly the motion lines show
  // Fine adjustments that even out how much fox each frame shows (see frame_fit).
  double tail_puff = 1;  // tail size factor
  double streak = 1;     // motion line length factor
};

// The pose at `phase` in [0, 1) of one dance cycle.
Pose PoseAt(double phase);

}  // namespace foxgen
