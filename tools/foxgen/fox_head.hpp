#pragma once
// The fox's head: ears, face and the outlined head shape.
#include <cairo.h>

namespace foxgen {

// Draws the head hanging from the neck at the current origin, rotated by
// `tilt` radians; `happy` closes the eyes in a smile.
void DrawHead(cairo_t* cr, double tilt, bool happy);

}  // namespace foxgen
