// Mesa's software rasteriser (through OSMesa, into client memory) as the
// oracle of untextured depth-tested scenes.
#include <GL/gl.h>
#include <GL/osmesa.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_software_renderer.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif


namespace s3d_software_renderer_osmesa_test {
using namespace MirelGL;

// Both DrawOurs and DrawMesa read these constants, so the two pictures share size, projection and
// depth range. A view-space point lands at column kQ * x / z + kCx and row kQ * y / z + kCy.
constexpr int32_t kW = 160, kH = 120;
constexpr float kQ = 100.0f, kCx = 80.0f, kCy = 60.0f, kNear = 1.0f, kFarPlane = 1000.0f;

struct SceneTriangle {
  float p[3][3];
  uint32_t rgb;
};

// Triangles parallel to the screen at distinct depths, so the front-most
// surface of every pixel is unambiguous; some reach out of the view.
std::vector<SceneTriangle> MakeScene(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> sx(-70.0f, 70.0f), sy(-55.0f, 55.0f), size(-40.0f, 40.0f);
  std::vector<SceneTriangle> out;
  for (int i = 0; i < count; ++i) {
    SceneTriangle t;
    // 37 and the test's count of 40 share no factor, so the depths are a permutation of 10 to 68.5
    // in steps of 1.5; i = 1 gives 65.5. A count that is a multiple of 37 would put every triangle
    // at z = 10.
    const float z = 10.0f + 1.5f * float((i * 37) % count);
    const float cx = sx(rng), cy = sy(rng);
    for (int k = 0; k < 3; ++k) {
      // Screen positions, moved into view space at depth z.
      t.p[k][0] = (cx + size(rng)) * z / kQ;
      t.p[k][1] = (cy + size(rng)) * z / kQ;
      t.p[k][2] = z;
    }
    t.rgb = (0x204080u + uint32_t(i) * 0x0B1723u) & 0xFFFFFF;
    // Zero marks an uncovered pixel in the comparison, so no triangle may be black.
    if (t.rgb == 0) t.rgb = 1;
    out.push_back(t);
  }
  return out;
}

std::vector<uint32_t> DrawOurs(const std::vector<SceneTriangle>& scene) {
  std::unique_ptr<MGLImage> target(new MGLImage), z(new MGLImage);
  EXPECT_EQ(target->CreateImage(kW, kH, formatARGB, 32, 0), 0);
  EXPECT_EQ(z->CreateImage(kW, kH, formatARGB, 32, 0), 0);
  std::vector<uint32_t> pixels(size_t(kW) * kH, 0);
  {
    // The inner scope ends the renderer before the target is locked for reading, while both images
    // outlive it.
    S3DSoftwareRenderer r;
    const float screen[3] = {kCx, kCy, kQ};
    r.SetProjectionScreen(screen, 1.0, 1.0);
    EXPECT_EQ(r.AttachTargetImage(target.get(), z.get(), nullptr), 0);
    r.FillClearTarget(0, 0);
    {
      MGLImageBuffer rec;
      MGLImageBufferLock lock(z.get(), rec, MGLImageObject::lockReadWrite);
      for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
          // The 32-bit z image holds raw floats. Starting at 1000, beyond the deepest triangle at
          // 68.5, lets the first surface on a pixel pass.
          const float far = kFarPlane;
          std::memcpy(rec.pixels + intptr_t(y) * rec.info.pitchLine + x * 4, &far, 4);
        }
    }
    for (const SceneTriangle& t : scene) {
      S3DSurfaceAttribute a;
      a.colorBase = S3DColor{0, t.rgb};
      S3DMaterial m(a);
      const S4DFloatVector p[3] = {{t.p[0][0], t.p[0][1], t.p[0][2], 1},
                                   {t.p[1][0], t.p[1][1], t.p[1][2], 1},
                                   {t.p[2][0], t.p[2][1], t.p[2][2], 1}};
      const uint32_t idx[3] = {0, 1, 2};
      EXPECT_EQ(r.AddIndexedTriangleList(&m, 0, 1, 3, p, nullptr, nullptr, nullptr, idx), 0);
    }
    r.Finish();
    r.DetachTargetImage();
  }
  MGLImageBuffer rec;
  MGLImageBufferLock lock(target.get(), rec, MGLImageObject::lockRead);
  // Rows are copied singly because the image's pitch need not equal kW * 4 bytes.
  for (int32_t y = 0; y < kH; ++y) std::memcpy(&pixels[size_t(y) * kW], rec.pixels + intptr_t(y) * rec.info.pitchLine, kW * 4);
  return pixels;
}

std::vector<uint32_t> DrawMesa(const std::vector<SceneTriangle>& scene) {
  std::vector<uint32_t> pixels(size_t(kW) * kH, 0);
#if defined(__SANITIZE_ADDRESS__)
  // OSMesa keeps driver blocks past its context's end (not ours to free).
  __lsan::ScopedDisabler mesaBlocks;
#endif
  OSMesaContext ctx = OSMesaCreateContextExt(OSMESA_BGRA, 24, 0, 0, nullptr);
  EXPECT_NE(ctx, nullptr);
  // The zeroed picture lets the test fail on its coverage check instead of making GL calls without
  // a context.
  if (!ctx) return pixels;
  EXPECT_TRUE(OSMesaMakeCurrent(ctx, pixels.data(), GL_UNSIGNED_BYTE, kW, kH));
  // Row 0 becomes the top row, matching the order DrawOurs copies.
  OSMesaPixelStore(OSMESA_Y_UP, 0);
  glViewport(0, 0, kW, kH);
  glClearColor(0, 0, 0, 0);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  // The random vertices come in either winding, so culling would drop triangles.
  glDisable(GL_CULL_FACE);
  glShadeModel(GL_FLAT);
  // Screen x = Q x / z + cx sampled at integer columns (GL samples at
  // centres, hence the half pixel), rows downwards from the top.
  const float W = float(kW), H = float(kH), n = kNear, f = kFarPlane;
  // The last row makes w equal z, which performs the perspective divide with z growing away from
  // the eye. A point on the axis gets x = 1/160 after the divide, hence window x 80.5, the centre
  // of column 80. Depth 1 maps to -1 and depth 1000 to 1.
  const float rows[4][4] = {{2 * kQ / W, 0, (2 * kCx + 1 - W) / W, 0},
                            {0, -2 * kQ / H, (H - 1 - 2 * kCy) / H, 0},
                            {0, 0, (f + n) / (f - n), -2 * f * n / (f - n)},
                            {0, 0, 1, 0}};
  float columnMajor[16];
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) columnMajor[c * 4 + r] = rows[r][c];
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixf(columnMajor);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glBegin(GL_TRIANGLES);
  for (const SceneTriangle& t : scene) {
    glColor3ub(GLubyte(t.rgb >> 16), GLubyte(t.rgb >> 8), GLubyte(t.rgb));
    for (int k = 0; k < 3; ++k) glVertex3f(t.p[k][0], t.p[k][1], t.p[k][2]);
  }
  glEnd();
  glFinish();
  OSMesaDestroyContext(ctx);
  // Alpha is normalised so whole words compare: covered pixels become 0xFFrrggbb, the rest 0.
  for (uint32_t& p : pixels) p = p & 0xFFFFFF ? (p | 0xFF000000u) : 0;
  return pixels;
}

TEST(S3DSoftwareRendererOracle, UntexturedDepthTestedScenesMatchMesa) {
  for (uint32_t seed : {1u, 7u, 42u}) {
    const std::vector<SceneTriangle> scene = MakeScene(seed, 40);
    const std::vector<uint32_t> ours = DrawOurs(scene), mesa = DrawMesa(scene);
    size_t equal = 0, bothCovered = 0, frontDiffers = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
      equal += ours[i] == mesa[i];
      if (ours[i] && mesa[i]) {
        ++bothCovered;
        frontDiffers += ours[i] != mesa[i];
      }
    }
    // Two empty pictures would agree perfectly, so more than 4800 of the 19200 pixels must be
    // covered by both.
    EXPECT_GT(bothCovered, ours.size() / 4) << seed;
    // At most 96 pixels may differ, including those only one renderer covers.
    EXPECT_GE(double(equal), 0.995 * double(ours.size())) << seed;
    // Where both cover a pixel they differ only along triangle edges.
    EXPECT_LE(double(frontDiffers), 0.005 * double(bothCovered)) << seed;
  }
}

}  // namespace
