#include "fox_art.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>

namespace foxgen {
namespace {

// Where the fox stands on the canvas, and how large it is drawn. Fox-local
// coordinates put the ground at y = 0 under the middle of the fox.
constexpr double kGroundX = 153;
constexpr double kGroundY = 290;
constexpr double kScale = 1.0;
constexpr double kLine = 3.0;  // outline width, fox-local units

constexpr std::uint32_t kOutline = 0x4a2412;
constexpr std::uint32_t kFur = 0xf08a2c;
constexpr std::uint32_t kFurShade = 0xd96f1c;
constexpr std::uint32_t kCream = 0xfff4e2;
constexpr std::uint32_t kSock = 0x5c3120;
constexpr std::uint32_t kEarInner = 0x6b3a26;
constexpr std::uint32_t kEye = 0x2a1408;

void SetColour(cairo_t* cr, std::uint32_t rgb, double alpha = 1.0) {
  cairo_set_source_rgba(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0,
                        (rgb & 0xff) / 255.0, alpha);
}

void EllipsePath(cairo_t* cr, double cx, double cy, double rx, double ry) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
  cairo_restore(cr);
}

// Fills the current path and outlines it, leaving no path behind.
void FillOutlined(cairo_t* cr, std::uint32_t fill) {
  SetColour(cr, fill);
  cairo_fill_preserve(cr);
  SetColour(cr, kOutline);
  cairo_set_line_width(cr, kLine);
  cairo_stroke(cr);
}

// A rounded limb from (x0, y0) to (x1, y1), outlined.
void Limb(cairo_t* cr, double x0, double y0, double x1, double y1, double width,
          std::uint32_t fill) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  SetColour(cr, kOutline);
  cairo_set_line_width(cr, width + 2 * kLine);
  cairo_stroke_preserve(cr);
  SetColour(cr, fill);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

void Shadow(cairo_t* cr, const Pose& p) {
  EllipsePath(cr, 0, 0, 60 - 1.2 * p.bob, 7);
  SetColour(cr, 0x2a1a10, 0.24);
  cairo_fill(cr);
}

// Short curved strokes beside the hips that flash on each hop.
void MotionLines(cairo_t* cr, const Pose& p) {
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_width(cr, 2.5);
  SetColour(cr, kOutline, 0.25 + 0.35 * p.beat);
  for (const double side : {-1.0, 1.0}) {
    for (int i = 0; i < 2; ++i) {
      const double x = side * (62 + 9 * i);
      const double y = -62 - 14 * i - 0.5 * p.bob;
      cairo_move_to(cr, x, y - 9);
      cairo_curve_to(cr, x + side * 5, y - 4, x + side * 5, y + 4, x, y + 9);
      cairo_stroke(cr);
    }
  }
}

void Tail(cairo_t* cr, const Pose& p) {
  cairo_save(cr);
  cairo_translate(cr, 20, -14);
  cairo_rotate(cr, p.tail_swing);
  cairo_move_to(cr, 0, -8);
  cairo_curve_to(cr, 22, -26, 46, -36, 52, -64);
  cairo_curve_to(cr, 54, -78, 48, -88, 42, -94);
  cairo_curve_to(cr, 62, -90, 82, -66, 78, -38);
  cairo_curve_to(cr, 74, -12, 42, 8, 0, 8);
  cairo_close_path(cr);
  SetColour(cr, kFur);
  cairo_fill_preserve(cr);
  cairo_save(cr);
  cairo_clip_preserve(cr);
  cairo_new_path(cr);
  EllipsePath(cr, 60, -84, 24, 20);
  SetColour(cr, kCream);
  cairo_fill(cr);
  cairo_restore(cr);
  SetColour(cr, kOutline);
  cairo_set_line_width(cr, kLine);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void Legs(cairo_t* cr, const Pose& p) {
  for (const double side : {-1.0, 1.0}) {
    const double lift = side < 0 ? p.lift_left : p.lift_right;
    // The hip joint, moved with the body's lean about the hips.
    const double hx = p.sway * 0.4 + side * 18 * std::cos(p.lean);
    const double hy = -40 - p.bob + side * 18 * std::sin(p.lean) + 4;
    const double fx = side * 22;
    const double fy = -6 - lift;
    Limb(cr, hx, hy, fx, fy, 17, kSock);
    EllipsePath(cr, fx + side * 3, fy, 13, 6.5);
    FillOutlined(cr, kSock);
  }
}

void Arm(cairo_t* cr, double side, double angle) {
  const double sx = side * 30;
  const double sy = -66;
  const double len = 32;
  const double ex = sx + side * len * std::sin(angle);
  const double ey = sy + len * std::cos(angle);
  Limb(cr, sx, sy, ex, ey, 13, kSock);
}

void Ears(cairo_t* cr) {
  for (const double side : {-1.0, 1.0}) {
    cairo_save(cr);
    cairo_scale(cr, side, 1);
    cairo_move_to(cr, 8, -34);
    cairo_curve_to(cr, 18, -50, 28, -62, 38, -72);
    cairo_curve_to(cr, 45, -56, 47, -34, 44, -14);
    cairo_close_path(cr);
    FillOutlined(cr, kFur);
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
  cairo_curve_to(cr, 48, 4, 53, 12, 60, 18);
  cairo_curve_to(cr, 44, 27, 24, 36, 0, 37);
  cairo_curve_to(cr, -24, 36, -44, 27, -60, 18);
  cairo_curve_to(cr, -53, 12, -48, 4, -46, -6);
  cairo_curve_to(cr, -44, -26, -26, -38, 0, -38);
  cairo_close_path(cr);
}

void Face(cairo_t* cr) {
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
  SetColour(cr, kCream);
  cairo_fill(cr);
  cairo_restore(cr);

  for (const double side : {-1.0, 1.0}) {
    EllipsePath(cr, side * 17, -9, 5.5, 7);
    SetColour(cr, kEye);
    cairo_fill(cr);
    EllipsePath(cr, side * 17 + 1.8, -12, 2.1, 2.1);
    SetColour(cr, 0xffffff);
    cairo_fill(cr);
    EllipsePath(cr, side * 31, 13, 8, 5);
    SetColour(cr, 0xff6f91, 0.45);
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
  cairo_translate(cr, 0, -78);
  cairo_rotate(cr, p.head_tilt);
  cairo_translate(cr, 0, -34);
  Ears(cr);
  HeadPath(cr);
  SetColour(cr, kFur);
  cairo_fill(cr);
  Face(cr);
  HeadPath(cr);
  SetColour(cr, kOutline);
  cairo_set_line_width(cr, kLine);
  cairo_stroke(cr);
  cairo_restore(cr);
}

void Body(cairo_t* cr, const Pose& p) {
  EllipsePath(cr, 0, -38, 38, 44);
  SetColour(cr, kFur);
  cairo_fill_preserve(cr);
  cairo_save(cr);
  cairo_clip_preserve(cr);
  cairo_new_path(cr);
  EllipsePath(cr, 0, -30, 24, 32);
  SetColour(cr, kCream);
  cairo_fill(cr);
  EllipsePath(cr, 0, 2, 46, 10);
  SetColour(cr, kFurShade);
  cairo_fill(cr);
  cairo_restore(cr);
  SetColour(cr, kOutline);
  cairo_set_line_width(cr, kLine);
  cairo_stroke(cr);
  Arm(cr, -1, p.arm_left);
  Arm(cr, 1, p.arm_right);
}

}  // namespace

void DrawFox(cairo_t* cr, const Pose& pose) {
  cairo_save(cr);
  cairo_rectangle(cr, kVisibleBox.left, kVisibleBox.top, kVisibleBox.right - kVisibleBox.left + 1,
                  kVisibleBox.bottom - kVisibleBox.top + 1);
  cairo_clip(cr);
  cairo_translate(cr, kGroundX, kGroundY);
  cairo_scale(cr, kScale, kScale);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);

  Shadow(cr, pose);
  MotionLines(cr, pose);
  Legs(cr, pose);
  // The upper body hangs from the hips, which bob and sway.
  cairo_save(cr);
  cairo_translate(cr, pose.sway * 0.4, -40 - pose.bob);
  cairo_rotate(cr, pose.lean);
  Tail(cr, pose);
  Body(cr, pose);
  Head(cr, pose);
  cairo_restore(cr);
  cairo_restore(cr);
}

}  // namespace foxgen
