#include "fox_art.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>

#include "paint.hpp"

namespace foxgen {
namespace {

// Where the fox stands on the canvas. Fox-local coordinates put the ground at
// y = 0 under the middle of the fox; the upper body hangs from the hips.
constexpr double kGroundX = 143;
constexpr double kGroundY = 291;
constexpr double kHipHeight = 40;
constexpr double kHappyBob = 5;  // eyes close above this height
constexpr double kTailTilt = 24 * std::numbers::pi / 180;

constexpr std::uint32_t kFur = 0xf08a2c;
constexpr std::uint32_t kFurLight = 0xf9a24a;
constexpr std::uint32_t kFurDark = 0xe2711c;
constexpr std::uint32_t kCreamDark = 0xf7e0c4;
constexpr std::uint32_t kSock = 0x5c3120;
constexpr std::uint32_t kEarInner = 0x6b3a26;
constexpr std::uint32_t kEye = 0x2a1408;
constexpr std::uint32_t kBlush = 0xff6f91;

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
      const double x = p.sway * 0.4 + side * (60 + 8 * i);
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
    const double hx = p.sway * 0.4 + side * 19 * std::cos(p.lean);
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

void Ears(cairo_t* cr) {
  for (const double side : {-1.0, 1.0}) {
    cairo_save(cr);
    cairo_scale(cr, side, 1);
    cairo_move_to(cr, 8, -34);
    cairo_curve_to(cr, 18, -50, 28, -62, 38, -72);
    cairo_curve_to(cr, 45, -56, 47, -34, 44, -14);
    cairo_close_path(cr);
    SetColour(cr, kFur);
    FillOutlined(cr);
    cairo_move_to(cr, 17, -33);
    cairo_curve_to(cr, 24, -44, 30, -53, 36, -61);
    cairo_curve_to(cr, 40, -48, 40, -34, 38, -22);
    cairo_close_path(cr);
    SetColour(cr, kEarInner);
    cairo_fill(cr);
    cairo_restore(cr);
  }
}

void HeadPath(cairo_t* cr) {
  cairo_move_to(cr, 0, -38);
  cairo_curve_to(cr, 26, -38, 44, -26, 46, -6);
  cairo_curve_to(cr, 48, 4, 52, 12, 57, 18);
  cairo_curve_to(cr, 42, 27, 24, 36, 0, 37);
  cairo_curve_to(cr, -24, 36, -42, 27, -57, 18);
  cairo_curve_to(cr, -52, 12, -48, 4, -46, -6);
  cairo_curve_to(cr, -44, -26, -26, -38, 0, -38);
  cairo_close_path(cr);
}

void Eye(cairo_t* cr, double x, bool happy) {
  if (happy) {
    // Squeezed shut with joy at the top of a hop.
    cairo_move_to(cr, x - 6, -7);
    cairo_curve_to(cr, x - 4, -14, x + 4, -14, x + 6, -7);
    SetColour(cr, kEye);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
    return;
  }
  EllipsePath(cr, x, -9, 5.5, 7);
  SetColour(cr, kEye);
  cairo_fill(cr);
  EllipsePath(cr, x + 1.8, -12, 2.1, 2.1);
  SetColour(cr, 0xffffff);
  cairo_fill(cr);
}

void Face(cairo_t* cr, bool happy) {
  // Cream cheeks and muzzle, with the orange mask reaching down to the nose.
  cairo_save(cr);
  HeadPath(cr);
  cairo_clip(cr);
  cairo_move_to(cr, -62, 16);
  cairo_curve_to(cr, -48, 2, -30, -2, -18, 4);
  cairo_curve_to(cr, -10, 8, -5, 8, 0, 6);
  cairo_curve_to(cr, 5, 8, 10, 8, 18, 4);
  cairo_curve_to(cr, 30, -2, 48, 2, 62, 16);
  cairo_line_to(cr, 62, 45);
  cairo_line_to(cr, -62, 45);
  cairo_close_path(cr);
  SetShading(cr, 0, 14, 50, 0xffffff, kCreamDark);
  cairo_fill(cr);
  cairo_restore(cr);

  for (const double side : {-1.0, 1.0}) {
    Eye(cr, side * 17, happy);
    EllipsePath(cr, side * 31, 13, 8, 5);
    SetColour(cr, kBlush, 0.45);
    cairo_fill(cr);
  }
  EllipsePath(cr, 0, 11, 6, 4.5);
  SetColour(cr, kEye);
  cairo_fill(cr);
  cairo_move_to(cr, -8, 19);
  cairo_curve_to(cr, -5, 23, -1, 22, 0, 16);
  cairo_curve_to(cr, 1, 22, 5, 23, 8, 19);
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
}

void Head(cairo_t* cr, const Pose& p) {
  cairo_save(cr);
  cairo_translate(cr, 0, -80);
  cairo_rotate(cr, p.head_tilt);
  cairo_translate(cr, 0, -34);
  cairo_scale(cr, 1.2, 1.08);
  Ears(cr);
  HeadPath(cr);
  SetShading(cr, -14, -16, 58, kFurLight, kFurDark);
  cairo_fill(cr);
  Face(cr, p.bob > kHappyBob);
  HeadPath(cr);
  Outline(cr);
  cairo_restore(cr);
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
  cairo_translate(cr, pose.sway * 0.4, -kHipHeight - pose.bob);
  cairo_rotate(cr, pose.lean);
  Tail(cr, pose);
  Body(cr);
  Arm(cr, -1, pose.arm_left);
  Arm(cr, 1, pose.arm_right);
  Head(cr, pose);
  cairo_restore(cr);
  cairo_restore(cr);
}

}  // namespace foxgen
