// Sprite transformation, coordinate mappings, rectangle, centring, virtual
// 3D parameters and hit tests.
#include <gtest/gtest.h>

#include <cmath>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelglx/sprite/mgl_sprite.h"

namespace MirelGL {
namespace mgl_sprite_geometry_test {

// The parameter setters belong to the update cycle; these tests place the
// sprite directly.
MGLSprite::Parameter& Param(MGLSprite& s) { return const_cast<MGLSprite::Parameter&>(s.GetParameter()); }

// The default colour is fully opaque, which the hit tests rely on since they look at alpha. Being
// void, the function may use ASSERT, though that leaves only this helper and not the calling test.
void MakeImage(MGLImage& image, int32_t w, int32_t h, uint32_t argb = 0xFF000000u) {
  ASSERT_EQ(image.CreateImage(w, h, formatARGB, 32, 0), 0);
  const MGLImageRect all(0, 0, w, h);
  ASSERT_EQ(image.FillImage(&argb, &all), 0);
}

// Returns the matrix by value, because the paint parameters it was computed with go away on
// return. The default eye of -1 selects neither eye.
MGLAffine Matrix(MGLSprite& s, const MGLSprite::Virtual3DParam* v = nullptr, int32_t eye = -1) {
  MGLAffine m;
  MGLPaintParam p;
  EXPECT_TRUE(s.GetTransformation(&p, &m, v, eye));
  return m;
}

TEST(SpriteGeometry, DefaultSpriteMapsIdentically) {
  MGLImage image;
  MakeImage(image, 100, 50);
  MGLSprite s;
  s.AttachImage(&image, nullptr);
  MGLAffine m;
  MGLPaintParam p;
  ASSERT_TRUE(s.GetTransformation(&p, &m, nullptr, -1));
  EXPECT_EQ(m.a11, 1.0f);
  EXPECT_EQ(m.a21, 0.0f);
  // The cross term is a cosine of 90 degrees, which is not exactly zero in floating point, so this
  // one entry needs a tolerance.
  EXPECT_NEAR(m.a12, 0.0f, 1e-7);
  EXPECT_EQ(m.a22, 1.0f);
  EXPECT_EQ(m.a13, 0.0f);
  EXPECT_EQ(m.a23, 0.0f);
  EXPECT_EQ(p.nFlags, s.GetParameter().nFlags | 0x100u);
  // The paint parameters point at the caller's matrix, so m has to live as long as p is used.
  EXPECT_EQ(p.pAffine, &m);
  MGLImageRect r;
  ASSERT_TRUE(s.GetRectangle(&r));
  // Right and bottom are inclusive, so a 100 by 50 image ends at 99 and 49.
  EXPECT_EQ(r, MGLImageRect(0, 0, 99, 49));
  EXPECT_EQ(s.GetImageSize().w, 100);
  EXPECT_EQ(s.GetImageSize().h, 50);
  MGLSprite bare;
  EXPECT_FALSE(bare.GetRectangle(&r));
  EXPECT_EQ(bare.GetImageSize().w, 0);
  MGLImageInfo info;
  EXPECT_EQ(bare.GetImageInfo(&info), 1);
}

TEST(SpriteGeometry, CentreAndRotation) {
  MGLImage image;
  MakeImage(image, 100, 50);
  MGLSprite s;
  s.AttachImage(&image, nullptr);
  Param(s).vCenter = {50, 25};
  Param(s).vDst = {200, 100, 0};
  MGLDoublePoint corner{0, 0};
  ASSERT_TRUE(s.LocalToGlobal(&corner));
  // vDst says where the centre lands, so the corner sits at 200 - 50 = 150 and 100 - 25 = 75.
  EXPECT_DOUBLE_EQ(corner.x, 150);
  EXPECT_DOUBLE_EQ(corner.y, 75);
  Param(s).zAngle = 90;
  MGLDoublePoint c{50, 25}, right{60, 25};
  ASSERT_TRUE(s.LocalToGlobal(&c));
  ASSERT_TRUE(s.LocalToGlobal(&right));
  // The centre is the fixed point of the rotation and stays at (200, 100). The second point is 10
  // to its right and ends up 10 below it.
  EXPECT_NEAR(c.x, 200, 1e-4);
  EXPECT_NEAR(c.y, 100, 1e-4);
  EXPECT_NEAR(right.x, 200, 1e-4);  // the x axis now points down
  EXPECT_NEAR(right.y, 110, 1e-4);
  // GlobalToLocal inverts it.
  ASSERT_TRUE(s.GlobalToLocal(&right));
  EXPECT_NEAR(right.x, 60, 1e-4);
  EXPECT_NEAR(right.y, 25, 1e-4);
}

TEST(SpriteGeometry, CrossAngleShears) {
  MGLSprite s;
  Param(s).xyCross = 90;
  MGLAffine m = Matrix(s);
  // A cross angle of 90 keeps the two matrix columns at right angles, so their dot product
  // vanishes. At 45 only the second column turns, to (cos 45, sin 45), and the x axis stays as it
  // was.
  EXPECT_NEAR(m.a11 * m.a12 + m.a21 * m.a22, 0.0, 1e-7);  // perpendicular
  Param(s).xyCross = 45;
  m = Matrix(s);
  EXPECT_NEAR(m.a12, std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(m.a22, std::sqrt(0.5), 1e-6);
  EXPECT_EQ(m.a11, 1.0f);
}

TEST(SpriteGeometry, RectRounding) {
  struct Case {
    double dx, dy, zoom;
    MGLImageRect in, out;
  } cases[] = {
      {-0.5, -0.5, 1.0, {0, 0, 99, 49}, {-1, -1, 99, 49}},
      {2.7, 3.2, 1.0, {0, 0, 9, 9}, {2, 3, 11, 12}},
      {0, 0, 2.0, {0, 0, 9, 9}, {0, 0, 21, 21}},  // corners 0..20, right = 20 + 1
  };
  for (const Case& c : cases) {
    MGLSprite s;
    Param(s).vDst = {c.dx, c.dy, 0};
    Param(s).vZoom = {c.zoom, c.zoom};
    // Work on a copy, since the call rewrites the rectangle in place. Left and top round down, not
    // toward zero: -0.5 becomes -1 and 2.7 becomes 2.
    MGLImageRect r = c.in;
    ASSERT_TRUE(s.LocalToGlobalRect(&r));
    EXPECT_EQ(r, c.out) << c.dx << " " << c.zoom;
  }
}

TEST(SpriteGeometry, RectangleOfChildrenIsTheirUnion) {
  MGLImage a, b;
  MakeImage(a, 10, 10);
  MakeImage(b, 5, 5);
  MGLSprite parent, c1, c2, hidden;
  c1.AttachImage(&a, nullptr);
  c2.AttachImage(&b, nullptr);
  hidden.AttachImage(&a, nullptr);
  Param(c2).vDst = {20, 30, 0};
  Param(hidden).vDst = {500, 500, 0};
  hidden.SetVisible(false);
  parent.AddChild(&c1);
  parent.AddChild(&c2);
  parent.AddChild(&hidden);
  Param(parent).vDst = {100, 0, 0};
  MGLImageRect r;
  ASSERT_TRUE(parent.GetRectangle(&r));
  // The first child covers 0 to 9 and the second 20 to 24 by 30 to 34; the parent then adds 100 to
  // x. If the hidden child counted, the right edge would lie beyond 500.
  EXPECT_EQ(r, MGLImageRect(100, 0, 124, 34));
  // The children are destroyed before the parent, so they are taken out of its list first. Other
  // tests here end the same way.
  parent.ClearChildren();
}

TEST(SpriteGeometry, RegulateCenterKeepsTheImage) {
  MGLImage image;
  MakeImage(image, 100, 50);
  MGLSprite s;
  s.AttachImage(&image, nullptr);
  Param(s).vDst = {10, 20, 0};
  Param(s).vZoom = {2, 2};
  Param(s).zAngle = 30;
  // Zoom and rotation turn about the centre, so moving the centre alone would move the picture:
  // with vDst left at (10, 20), this corner would jump to about (-161, -83). The destination must
  // therefore be adjusted together with the centre.
  MGLDoublePoint before{0, 0};
  ASSERT_TRUE(s.LocalToGlobal(&before));
  ASSERT_TRUE(s.RegulateCenter(0x2 | 0x10, 1, 2));
  // With these flags x becomes the image width and y the 2 passed in. With flags of 0, further
  // down, the centre is the middle of the image.
  EXPECT_DOUBLE_EQ(s.GetParameter().vCenter.x, 100);
  EXPECT_DOUBLE_EQ(s.GetParameter().vCenter.y, 2);
  MGLDoublePoint after{0, 0};
  ASSERT_TRUE(s.LocalToGlobal(&after));
  EXPECT_NEAR(after.x, before.x, 1e-3);
  EXPECT_NEAR(after.y, before.y, 1e-3);
  ASSERT_TRUE(s.RegulateCenter(0, 0, 0));
  EXPECT_DOUBLE_EQ(s.GetParameter().vCenter.x, 50);
  EXPECT_DOUBLE_EQ(s.GetParameter().vCenter.y, 25);
}

TEST(SpriteGeometry, RotateToDirectionIsRxTimesRy) {
  const S3DVector dirs[] = {{0, 0, 5}, {1, 2, 3}, {-4, 0.5, 2}, {0, 3, 0}, {2, -1, -7}};
  for (const S3DVector& d : dirs) {
    S3DMatrix r;
    r.RotateToDirection(d);
    const double l = d.Length(), h = std::sqrt(d.x * d.x + d.z * d.z);
    S3DMatrix rx, ry;
    // The expected matrix is built from two turns: ry swings d about the y axis until its x is
    // zero, then rx tilts it onto z. Each is skipped when its divisor is nearly zero, as for {0,
    // 3, 0}, where h is 0 and rx alone does the work.
    if (l > 1e-10) rx = S3DMatrix(1, 0, 0, 0, h / l, -d.y / l, 0, d.y / l, h / l);
    if (h > 1e-10) ry = S3DMatrix(d.z / h, 0, -d.x / h, 0, 1, 0, d.x / h, 0, d.z / h);
    const S3DMatrix want = rx * ry;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(r.m[i][j], want.m[i][j], 1e-12) << i << j;
    // Checks the meaning as well as the entries: the direction must end on +z with its length
    // kept.
    const S3DVector onto = r * d;  // d lands on +z
    EXPECT_NEAR(onto.x, 0, 1e-12);
    EXPECT_NEAR(onto.y, 0, 1e-12);
    EXPECT_NEAR(onto.z, l, 1e-12);
  }
  // A direction already on +z must give the identity exactly, without rounding noise.
  S3DMatrix id;
  id.RotateToDirection(S3DVector{0, 0, 1});
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(id.m[i][j], i == j ? 1.0 : 0.0);
}

TEST(SpriteGeometry, PerspectiveAndDepthBelowOne) {
  MGLSprite parent, child;
  parent.SetVirtualCamera(S3DVector{0, 0, 0}, S3DVector{0, 0, 512});
  parent.AddChild(&child);
  Param(child).nSpriteFlags = 1;
  Param(child).vDst = {420, 240, 1024};  // twice the screen distance: half size about (320, 240)
  MGLDoublePoint p{0, 0};
  // The child takes the camera from its parent. The scale is 512 / 1024 = 0.5, so x is 320 + (420
  // - 320) * 0.5 = 370, while y is already on the centre line and stays at 240.
  ASSERT_TRUE(child.LocalToGlobal(&p));
  EXPECT_NEAR(p.x, 370, 1e-3);
  EXPECT_NEAR(p.y, 240, 1e-3);
  MGLAffine m = Matrix(child, parent.GetVirtual3DParam());
  EXPECT_FLOAT_EQ(m.a11, 0.5f);
  // A depth below 1 cannot be projected: the mapping returns false and must leave the caller's
  // point untouched.
  Param(child).vDst.z = 0.5;
  p = {3, 4};
  EXPECT_FALSE(child.LocalToGlobal(&p));
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
  MGLAffine unused;
  MGLPaintParam pp;
  EXPECT_FALSE(child.GetTransformation(&pp, &unused, parent.GetVirtual3DParam(), -1));
  parent.ClearChildren();
}

TEST(SpriteGeometry, FlatParallaxPerEye) {
  MGLSprite parent, child;
  // The child is never added to this parent; the settings are passed to Matrix directly, so
  // nothing has to be cleared at the end.
  parent.SetParallax(10, 1, 0);
  const MGLSprite::Virtual3DParam* v = parent.GetVirtual3DParam();
  ASSERT_NE(v, nullptr);
  struct Case {
    double depth;
    int32_t eye;
    float tx;
  } cases[] = {{1024, 0, 5}, {1024, 1, -5}, {1024, -1, 0}, {0, 0, 0}, {0.5, 1, 0}};
  // At depth 1024 the eyes shift by 5 in opposite directions, and eye -1 gets no shift. Depths
  // below 1 also give no shift, but unlike in the perspective case the transformation still
  // succeeds, which Matrix checks.
  for (const Case& c : cases) {
    Param(child).vDst = {0, 0, c.depth};
    EXPECT_FLOAT_EQ(Matrix(child, v, c.eye).a13, c.tx) << c.depth << " eye " << c.eye;
  }
}

TEST(SpriteGeometry, Virtual3DGettersAndDefaults) {
  MGLSprite s;
  // No 3D settings exist until a setter is called. Until then the getters answer with fixed values
  // and GetProjectionScreen returns false.
  EXPECT_EQ(s.GetVirtual3DParam(), nullptr);
  EXPECT_EQ(s.GetParallax(), 0.0);
  EXPECT_EQ(s.GetParallaxFocusRatio(), 1.0);
  EXPECT_EQ(s.GetParallaxScreenX(), 0.0);
  float screen[3];
  double z, aspect;
  EXPECT_FALSE(s.GetProjectionScreen(screen, &z, &aspect));
  const float set[3] = {100, 50, 256};
  s.SetProjectionScreen(set, 2.0, 0.5);
  ASSERT_TRUE(s.GetProjectionScreen(screen, &z, &aspect));
  EXPECT_EQ(screen[2], 256.0f);
  EXPECT_EQ(z, 2.0);
  EXPECT_EQ(aspect, 0.5);
  const MGLSprite::Virtual3DParam* v = s.GetVirtual3DParam();
  // Setting only the screen also fills in the rest with defaults. The parallax is now 10, although
  // the getter reported 0 while there were no settings.
  EXPECT_EQ(v->xParallax, 10.0f);
  EXPECT_EQ(v->vTarget.z, 512.0);
  s.SetParallax(3, 0.25, 7);
  EXPECT_EQ(s.GetParallax(), 3.0);
  EXPECT_EQ(s.GetParallaxFocusRatio(), 0.25);
  EXPECT_EQ(s.GetParallaxScreenX(), 7.0);
}

TEST(SpriteGeometry, ModalLastStopsTheHitWalk) {
  MGLImage image;
  MakeImage(image, 10, 10);
  MGLSprite parent, modal, below;
  modal.AttachImage(&image, nullptr);
  below.AttachImage(&image, nullptr);
  Param(modal).vDst = {100, 100, 0};  // not under the point
  Param(below).vDst = {2, 3, 0};
  parent.AddChild(&below);
  parent.AddChild(&modal);  // of equal priority, the later child is on top
  // Index 0 is the topmost child, and the hit walk meets it first.
  ASSERT_EQ(parent.GetChildAt(0), &modal);
  MGLDoublePoint p{5, 5};
  EXPECT_EQ(parent.GetHitSpriteAt(&p), &below);
  // A hit rewrites the point in the found sprite's own coordinates: 5 - 2 = 3 and 5 - 3 = 2. This
  // is why p is set again before later calls.
  EXPECT_DOUBLE_EQ(p.x, 3);
  EXPECT_DOUBLE_EQ(p.y, 2);
  modal.ModifyUIFlag(MGLSprite::uiFlagModalLast, 0);
  p = {5, 5};
  // The flag ends the walk at the modal child even though the point is outside it, so the sprite
  // below is not reached.
  EXPECT_EQ(parent.GetHitSpriteAt(&p), nullptr);
  // Hit-transparent and invisible children are skipped, not stopping.
  modal.ModifyUIFlag(MGLSprite::uiFlagHitTransparent, 0);
  // The modal flag is still set, but hit transparency takes precedence and the walk goes on.
  EXPECT_EQ(parent.GetHitSpriteAt(&p), &below);
  // 256 is full transparency, which takes the sprite out of hit testing.
  below.SetTransparency(256);
  p = {5, 5};
  EXPECT_EQ(parent.GetHitSpriteAt(&p), nullptr);
  parent.ClearChildren();
}

// The float matrix of an unrotated sprite carries cos(90 degrees) != 0 in
// its cross term; mapped whole pixels must stay whole, or truncating callers
// (hit tests, caret positions) land one pixel off.
TEST(SpriteGeometry, WholePixelsMapToWholePixels) {
  struct Case {
    double dstX, dstY, inX, inY;
    bool toLocal;
    double outX, outY;
  } cases[] = {
      {8, 8, 12, 12, true, 4, 4},
      {8, 8, 0, 40, true, -8, 32},
      {0, 0, 0, 40, false, 0, 40},
      {-5, 0, 4, -40, false, -1, -40},
      {8.25, 0, 12, 0, true, 3.75, 0},  // real fractions stay
      {0, 0, 0.5, 1e-7, false, 0.5, 1e-7},
  };
  for (const Case& c : cases) {
    MGLSprite s;
    Param(s).vDst = {c.dstX, c.dstY, 0};
    MGLDoublePoint p{c.inX, c.inY};
    ASSERT_TRUE(c.toLocal ? s.GlobalToLocal(&p) : s.LocalToGlobal(&p));
    // Compared exactly on purpose. A cross term just under 1e-7 times a y of 40 is an error of up
    // to 4e-6, enough to turn 4 into 3.999996. The 1e-7 row shows that the correction may not
    // simply snap small values to whole numbers.
    EXPECT_EQ(p.x, c.outX) << c.dstX << "," << c.inX << "," << c.inY;
    EXPECT_EQ(p.y, c.outY) << c.dstX << "," << c.inX << "," << c.inY;
  }

  // The hit test truncates the local point: column 4 of the child is clear.
  MGLImage image;
  MakeImage(image, 8, 8);
  const uint32_t clear = 0;
  // The rectangle is x, y, width, height, so columns 4 to 7 become clear and 0 to 3 stay opaque.
  const MGLImageRect right(4, 0, 4, 8);
  ASSERT_EQ(image.FillImage(&clear, &right), 0);
  MGLSprite parent, child;
  child.AttachImage(&image, nullptr);
  Param(child).vDst = {8, 8, 0};
  parent.AddChild(&child);
  // Maps to local x = 12 - 8 = 4, the first clear column. A value slightly below 4 would truncate
  // to 3 and wrongly hit; the point at 11 is the opaque neighbour.
  MGLDoublePoint p{12, 12};
  EXPECT_EQ(parent.GetHitSpriteAt(&p), nullptr);
  p = {11, 12};
  EXPECT_EQ(parent.GetHitSpriteAt(&p), &child);
  EXPECT_EQ(p.x, 3);
  EXPECT_EQ(p.y, 4);
  parent.ClearChildren();
}

TEST(SpriteGeometry, PixelAlphaThreshold) {
  struct Case {
    uint32_t argb;
    bool hit;
  } cases[] = {{0x07FFFFFFu, false}, {0x08000000u, true}, {0xFF000000u, true}, {0x00FFFFFFu, false}};
  // Alpha alone decides, and the limit lies between 7 and 8: white with alpha 7 is missed, black
  // with alpha 8 is hit.
  for (const Case& c : cases) {
    MGLImage image;
    MakeImage(image, 4, 4, c.argb);
    MGLSprite s;
    s.AttachImage(&image, nullptr);
    EXPECT_EQ(s.IsHitSprite(1.5, 2.5), c.hit) << std::hex << c.argb;
    EXPECT_FALSE(s.IsHitSprite(-1.5, 1));
    // The image has columns 0 to 3, so x = 4 is already outside.
    EXPECT_FALSE(s.IsHitSprite(4, 1));
  }
  // The clickable rectangle hits even on transparent pixels; an empty one never.
  MGLImage clear;
  MakeImage(clear, 4, 4, 0);
  MGLSprite s;
  s.AttachImage(&clear, nullptr);
  s.SetClickableRect(MGLImageRect(0, 0, 2, 2));
  EXPECT_TRUE(s.IsHitSprite(1.9, 0));
  // The right edge is exclusive, as 1.9 hits and 2 does not; a rectangle of width 0 therefore
  // contains no point.
  EXPECT_FALSE(s.IsHitSprite(2, 0));
  s.SetClickableRect(MGLImageRect(0, 0, 0, 2));
  EXPECT_FALSE(s.IsHitSprite(0, 0));
}

}  // namespace
}  // namespace MirelGL
