#include "fox_art.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>

#include "fox_head.hpp"
#include "fox_palette.hpp"
#include "paint.hpp"

namespace foxgen {
namespace {

// Where the fox stands on the canvas. Fox-local coordinates put the ground at
// y = 0 under the middle of the fox; the upper body hangs from the hips.
constexpr double kGroundX = 143;
constexpr double kGroundY = 291;
constexpr double kHipHeight = 40;
constexpr double kHipSway = 0.4;  // how far the hips follow the upper body's sway
constexpr double kHappyBob = 5;   // eyes close above this height
constexpr double kTailTilt = 24 * std::numbers::pi / 180;

void Shadow(cairo_t* cr, const Pose& p) {
  // Smaller while the fox is in the air; it reaches below the clip so that the
  // frame's lowest row is always the shadow's.
  EllipsePath(cr, 0, 0, 50 - 0.8 * p.bob, 7);
  SetColour(cr, 0x2a1a10, 0.24);
  cairo_fill(cr);
}

// Short curved strokes beside the hips that flash on each hop.
void MotionLines(cairo_t* cr, const Pose& p) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 2.5);
  SetColour(cr, kOutline, 0.2 + 0.4 * p.beat);
  for (const double side : {-1.0, 1.0}) {
    for (int i = 0; i < 2; ++i) {
      const double x = kHipSway * p.sway + side * (60 + 8 * i);
      const double y = -60 - 16 * i - 0.5 * p.bob;
      const double h = 8 * p.streak;
      cairo_move_to(cr, x, y - h);
      cairo_curve_to(cr, x + side * 5, y - 0.4 * h, x + side * 5, y + 0.4 * h, x, y + h);
      cairo_stroke(cr);
    }
  }
}

void Legs(cairo_t* cr, const Pose& p) {
  for (const double side : {-1.0, 1.0}) {
    const double lift = side < 0 ? p.lift_left : p.lift_right;
    // The hip joint, carried by the body's sway and lean.
    const double hx = kHipSway * p.sway + side * 19 * std::cos(p.lean);
    const double hy = -kHipHeight - p.bob + side * 19 * std::sin(p.lean) + 4;
    const double fx = side * 23;
    const double fy = -7 - lift;
    SetColour(cr, kSock);
    Limb(cr, hx, hy, fx, fy, 20);
    EllipsePath(cr, fx + side * 3, fy, 15, 7);
    SetShading(cr, fx, fy - 4, 16, 0x7a4a34, kSock);
    FillOutlined(cr);
    // Toes.
    SetColour(cr, kOutline);
    cairo_set_line_width(cr, 1.5);
    for (const double toe : {-4.0, 4.0}) {
      cairo_move_to(cr, fx + side * 3 + toe + side * 6, fy + 1);
      cairo_line_to(cr, fx + side * 3 + toe + side * 6, fy + 5);
    }
    cairo_stroke(cr);
  }
}

void Tail(cairo_t* cr, const Pose& p) {
  cairo_save(cr);
  cairo_translate(cr, 20, -14);
  // Tipped outwards, the tail wags about its root without ever sweeping behind
  // the body, so every frame shows about as much fox as the next.
  cairo_rotate(cr, kTailTilt + p.tail_swing);
  cairo_scale(cr, p.tail_puff, p.tail_puff);
  cairo_move_to(cr, 0, -10);
  cairo_curve_to(cr, 24, -28, 46, -38, 50, -64);
  cairo_curve_to(cr, 52, -78, 46, -88, 40, -95);
  cairo_curve_to(cr, 64, -92, 86, -66, 82, -36);
  cairo_curve_to(cr, 78, -10, 44, 10, 0, 10);
  cairo_close_path(cr);
  SetShading(cr, 46, -50, 60, kFurLight, kFurDark);
  cairo_fill_preserve(cr);
  cairo_save(cr);
  cairo_clip_preserve(cr);
  cairo_new_path(cr);
  EllipsePath(cr, 60, -86, 26, 20);
  SetShading(cr, 56, -90, 24, 0xffffff, kCreamDark);
  cairo_fill(cr);
  cairo_restore(cr);
  Outline(cr);
  cairo_restore(cr);
}

void Body(cairo_t* cr) {
  cairo_move_to(cr, 0, -86);
  cairo_curve_to(cr, 30, -86, 46, -64, 50, -40);
  cairo_curve_to(cr, 54, -12, 36, 6, 0, 6);
  cairo_curve_to(cr, -36, 6, -54, -12, -50, -40);
  cairo_curve_to(cr, -46, -64, -30, -86, 0, -86);
  cairo_close_path(cr);
  SetShading(cr, -14, -58, 66, kFurLight, kFurDark);
  cairo_fill_preserve(cr);
  cairo_save(cr);
  cairo_clip_preserve(cr);
  cairo_new_path(cr);
  EllipsePath(cr, 0, -30, 28, 33);
  SetShading(cr, -6, -40, 36, 0xffffff, kCreamDark);
  cairo_fill(cr);
  cairo_restore(cr);
  Outline(cr);
}

void Arm(cairo_t* cr, double side, double angle) {
  const double sx = side * 31;
  const double sy = -68;
  const double len = 31;
  const double ex = sx + side * len * std::sin(angle);
  const double ey = sy + len * std::cos(angle);
  SetColour(cr, kFur);
  Limb(cr, sx, sy, ex, ey, 16);
  EllipsePath(cr, ex, ey, 9.5, 9.5);
  SetShading(cr, ex - 3, ey - 3, 12, 0x7a4a34, kSock);
  FillOutlined(cr);
}

}  // namespace

void DrawFox(cairo_t* cr, const Pose& pose) {
  cairo_save(cr);
  cairo_rectangle(cr, kVisibleBox.left, kVisibleBox.top, kVisibleBox.right - kVisibleBox.left + 1,
                  kVisibleBox.bottom - kVisibleBox.top + 1);
  cairo_clip(cr);
  cairo_translate(cr, kGroundX, kGroundY);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

  Shadow(cr, pose);
  MotionLines(cr, pose);
  Legs(cr, pose);
  cairo_save(cr);
  cairo_translate(cr, kHipSway * pose.sway, -kHipHeight - pose.bob);
  cairo_rotate(cr, pose.lean);
  Tail(cr, pose);
  Body(cr);
  Arm(cr, -1, pose.arm_left);
  Arm(cr, 1, pose.arm_right);
  cairo_translate(cr, 0, -80);  // the neck
  DrawHead(cr, pose.head_tilt, pose.bob > kHappyBob);
  cairo_restore(cr);
  cairo_restore(cr);
}

}  // namespace foxgen
