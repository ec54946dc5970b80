// S2DVector and S3DVector: points or vectors of two and three doubles, the
// control values of the sprite layer's curves.
#pragma once

namespace MirelGL {

struct S2DVector {
  double x = 0.0;
  double y = 0.0;
};

struct S3DVector {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

}  // namespace MirelGL
