#include "common/mirelgl/mgl_image_geometry.h"

#include <gtest/gtest.h>

#include "common/mirelgl/mgl_image_buffer.h"

using namespace MirelGL;

TEST(MGLImageGeometry, InfoCopyKeepsReserved) {
  MGLImageInfo a;
  a.format = formatARGB;
  a.depth = 32;
  a.reserved = 7;
  MGLImageInfo b;
  b.reserved = 9;
  b = a;
  EXPECT_EQ(b.format, formatARGB);
  EXPECT_EQ(b.reserved, 9u);
}
