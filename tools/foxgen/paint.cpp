/*
 * Draws filled shapes with a uniform border on a cairo context. The context's current path and
 * source carry state between calls: a caller sets a source, builds a path, then fills or strokes
 * it. Outline and FillOutlined leave the outline colour as the source, so the next fill needs its
 * own.
 */
#include "paint.hpp"

#include <numbers>

namespace foxgen {
namespace {

double Channel(std::uint32_t rgb, int shift) { return ((rgb >> shift) & 0xff) / 255.0; }

}  // namespace

void SetColour(cairo_t* cr, std::uint32_t rgb, double alpha) {
  cairo_set_source_rgba(cr, Channel(rgb, 16), Channel(rgb, 8), Channel(rgb, 0), alpha);
}

void EllipsePath(cairo_t* cr, double cx, double cy, double rx, double ry) {
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_scale(cr, rx, ry);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * std::numbers::pi);
  // Restored before any stroke, so the pen is not stretched with the ellipse; the path itself
  // survives.
  cairo_restore(cr);
}

void SetShading(cairo_t* cr, double cx, double cy, double radius, std::uint32_t light, std::uint32_t dark) {
  cairo_pattern_t* pattern = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
  cairo_pattern_add_color_stop_rgb(pattern, 0, Channel(light, 16), Channel(light, 8), Channel(light, 0));
  cairo_pattern_add_color_stop_rgb(pattern, 1, Channel(dark, 16), Channel(dark, 8), Channel(dark, 0));
  cairo_set_source(cr, pattern);
  cairo_pattern_destroy(pattern);
}

void Outline(cairo_t* cr) {
  SetColour(cr, kOutline);
  cairo_set_line_width(cr, kLine);
  cairo_stroke(cr);
}

void FillOutlined(cairo_t* cr) {
  cairo_fill_preserve(cr);
  Outline(cr);
}

void Limb(cairo_t* cr, double x0, double y0, double x1, double y1, double width) {
  // Holds a reference because SetColour drops the context's own. A width of 10 is stroked at 16
  // first, leaving 3 of outline on each side.
  cairo_pattern_t* fill = cairo_pattern_reference(cairo_get_source(cr));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, x0, y0);
  cairo_line_to(cr, x1, y1);
  SetColour(cr, kOutline);
  cairo_set_line_width(cr, width + 2 * kLine);
  cairo_stroke_preserve(cr);
  cairo_set_source(cr, fill);
  cairo_pattern_destroy(fill);
  cairo_set_line_width(cr, width);
  cairo_stroke(cr);
}

}  // namespace foxgen
