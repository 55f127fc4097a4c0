#include "fox_pose.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace foxgen {

Pose PoseAt(double phase) {
  const double turn = 2 * std::numbers::pi * phase;
  const double side = std::sin(turn);                    // -1 left .. +1 right, once per cycle
  const double bounce = 0.5 - 0.5 * std::cos(2 * turn);  // two hops per cycle
  const double deg = std::numbers::pi / 180;

  Pose p;
  p.bob = 6 * bounce;
  p.sway = 5 * side;
  p.lean = 4 * deg * side;
  p.head_tilt = -11 * deg * std::sin(turn + 0.6);
  p.tail_swing = -12 * deg * std::sin(turn - 0.6);
  // The arm on the side the fox sways to goes up, the other one comes down.
  p.arm_right = (40 + 95 * (0.5 + 0.5 * side)) * deg;
  p.arm_left = (40 + 95 * (0.5 - 0.5 * side)) * deg;
  p.lift_left = 7 * std::max(0.0, side);
  p.lift_right = 7 * std::max(0.0, -side);
  p.beat = bounce;
  return p;
}

}  // namespace foxgen
