/*
 * Paints the head back to front: ears first, then the shaded head shape over their lower ends,
 * then the face, and the head's outline last. DrawHead sets up a local frame with x = 0 on the
 * midline, and the helpers give their coordinates in it. HeadPath only appends a path, so it is
 * called again for each use, since filling and clipping consume the path.
 */
#include "fox_head.hpp"

#include <initializer_list>

#include "fox_palette.hpp"
#include "paint.hpp"

namespace foxgen {
namespace {

// Drawn once and mirrored: a scale of -1 in x flips the right ear's points to the left.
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

// The open eye's highlight sits at x + 1.8 for both eyes, not mirrored, so the light seems to come
// from one side.
void Eye(cairo_t* cr, double x, bool happy) {
  if (happy) {
    // Squeezed shut with joy at the top of a hop.
    cairo_move_to(cr, x - 6, -7);
    // The lid peaks at y = -12.25, a quarter of -7 plus three quarters of -14.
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
  // The cream shape runs out to x = 62 and y = 45, past the head's 57 and 37, and this clip trims
  // it to the head's edge.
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
  // The mouth keeps the nose's colour, which is still set.
  cairo_move_to(cr, -8, 19);
  cairo_curve_to(cr, -5, 23, -1, 22, 0, 16);
  cairo_curve_to(cr, 1, 22, 5, 23, 8, 19);
  cairo_set_line_width(cr, 2);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
}

}  // namespace

void DrawHead(cairo_t* cr, double tilt, bool happy) {
  cairo_save(cr);
  // Rotating before moving up makes the head turn about the neck, not its own centre. The chin
  // ends at 37 * 1.08 - 34, about 6 below the neck, so it overlaps the body.
  cairo_rotate(cr, tilt);
  cairo_translate(cr, 0, -34);
  cairo_scale(cr, 1.2, 1.08);
  Ears(cr);
  HeadPath(cr);
  SetShading(cr, -14, -16, 58, kFurLight, kFurDark);
  cairo_fill(cr);
  Face(cr, happy);
  // Stroked after the face so that the cream does not cover the line's inner half.
  HeadPath(cr);
  Outline(cr);
  cairo_restore(cr);
}

}  // namespace foxgen
