/* The layout of every public struct, as released: sizes and member offsets
 * for 64-bit Linux and Windows (the two agree, as no member is a long). A
 * struct only ever grows at its end, so every number here stays; a member
 * added later gets a line of its own. Built for both systems; exits 1 and
 * names each difference. */
#include <stddef.h>
#include <stdio.h>

#include "morvane/morvane.h"

struct Expected {
  const char* what;
  size_t actual;
  size_t expected;
};

#define MEMBER(type, member, at) \
  { #type "." #member, offsetof(type, member), at }
#define SIZE(type, bytes) \
  { "sizeof " #type, sizeof(type), bytes }

static const struct Expected kLayout[] = {
    SIZE(MorvaneError, 48),
    MEMBER(MorvaneError, size, 0),
    MEMBER(MorvaneError, code, 4),
    MEMBER(MorvaneError, layer, 8),
    MEMBER(MorvaneError, offset, 16),
    MEMBER(MorvaneError, record, 24),
    MEMBER(MorvaneError, message, 32),
    MEMBER(MorvaneError, text, 40),
    SIZE(MorvaneClip, 32),
    MEMBER(MorvaneClip, size, 0),
    MEMBER(MorvaneClip, canvasWidth, 4),
    MEMBER(MorvaneClip, canvasHeight, 8),
    MEMBER(MorvaneClip, repeatOffsetX, 12),
    MEMBER(MorvaneClip, repeatOffsetY, 16),
    MEMBER(MorvaneClip, layer, 20),
    MEMBER(MorvaneClip, frameCount, 24),
    SIZE(MorvaneFrame, 56),
    MEMBER(MorvaneFrame, size, 0),
    MEMBER(MorvaneFrame, number, 4),
    MEMBER(MorvaneFrame, image, 8),
    MEMBER(MorvaneFrame, imageLength, 16),
    MEMBER(MorvaneFrame, bitmap, 24),
    MEMBER(MorvaneFrame, bitmapIndex, 32),
    MEMBER(MorvaneFrame, x, 40),
    MEMBER(MorvaneFrame, y, 44),
    MEMBER(MorvaneFrame, delay, 48),
    SIZE(MorvaneImage, 16),
    MEMBER(MorvaneImage, width, 0),
    MEMBER(MorvaneImage, height, 4),
    MEMBER(MorvaneImage, rgba, 8),
    /* The enums are passed and returned as 32-bit integers. */
    SIZE(MorvaneErrorCode, 4),
    SIZE(MorvaneValueKind, 4),
    SIZE(MorvaneMapValueType, 4),
};

int main(void) {
  size_t i;
  int differences = 0;
  for (i = 0; i < sizeof kLayout / sizeof kLayout[0]; ++i) {
    if (kLayout[i].actual == kLayout[i].expected) continue;
    fprintf(stderr, "struct_layout: %s is %lu, released as %lu\n", kLayout[i].what, (unsigned long)kLayout[i].actual,
            (unsigned long)kLayout[i].expected);
    ++differences;
  }
  if (differences != 0) return 1;
  printf("struct_layout: %lu sizes and offsets as released\n", (unsigned long)(sizeof kLayout / sizeof kLayout[0]));
  return 0;
}
