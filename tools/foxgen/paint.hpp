#pragma once
// Small cairo drawing helpers for the flat, outlined cartoon look.
#include <cairo.h>

#include <cstdint>

namespace foxgen {

inline constexpr double kLine = 3.0;  // outline width
inline constexpr std::uint32_t kOutline = 0x4a2412;

void SetColour(cairo_t* cr, std::uint32_t rgb, double alpha = 1.0);

// Adds a closed ellipse to the current path.
void EllipsePath(cairo_t* cr, double cx, double cy, double rx, double ry);

// Sets a soft radial shading from `light` near (cx, cy) to `dark` at `radius`.
void SetShading(cairo_t* cr, double cx, double cy, double radius, std::uint32_t light, std::uint32_t dark);

// Strokes the current path with the outline and clears it.
void Outline(cairo_t* cr);

// Fills the current path with the current source, then outlines it.
void FillOutlined(cairo_t* cr);

// A rounded, outlined limb from (x0, y0) to (x1, y1) in the current source.
void Limb(cairo_t* cr, double x0, double y0, double x1, double y1, double width);

}  // namespace foxgen
