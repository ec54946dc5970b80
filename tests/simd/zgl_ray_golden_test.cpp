// Golden images of one small scene (floor, box, mirror, glass prism, a
// directional and a point light): ray traced with opaque and with
// translucent shadows, reflection and refraction, and rasterised with
// per-pixel lighting. The images are exact on every processor (the fixed
// estimates stand for rcpps and rsqrtps), so they compare bit for bit.
//
// QUILLON_REGENERATE_GOLDEN=1 rewrites the PNG files in the source tree
// instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "platform/png_image.h"
#include "simd/zgl_lit_spans.h"
#include "simd/zgl_primitive_setup.h"
#include "support/test_data.h"
#include "tests/simd/ray_scene_fixture.h"

namespace zgl_ray_golden_test {

constexpr int kW = 128, kH = 96;

MeshDescription Box(const E3D_SURFACE_ATTRIBUTE* s, Vec3 lo, Vec3 hi) {
  std::vector<Vec3> v;
  for (int i = 0; i < 8; ++i) v.push_back({(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
  // Faces as quads of corner indices, each split in two.
  const uint32_t q[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  std::vector<Tri> t;
  for (const auto& f : q) {
    t.push_back({f[0], f[1], f[2]});
    t.push_back({f[0], f[2], f[3]});
  }
  return MeshDescription(s, v, t);
}

class RayGoldenTest : public RayContextTest {
 protected:
  void SetUp() override {
    RayContextTest::SetUp();
    pixels.assign(size_t(kW) * kH, 0x12345678);
    depthPixels.assign(size_t(kW) * kH, ZGL_FAR_DEPTH_BITS);
    target.pixels = reinterpret_cast<uint8_t*>(pixels.data());
    target.width = depthImage.width = kW;
    target.height = depthImage.height = kH;
    target.pitch = depthImage.pitch = kW * 4;
    depthImage.size = ZGL_IMAGE_INFO_PLAIN;
    depthImage.bitsPerPixel = 32;
    depthImage.pixels = reinterpret_cast<uint8_t*>(depthPixels.data());
    const float projection[3] = {kW / 2, kH / 2, 110};
    r->slots.AttachTarget(r, &target, nullptr, &depthImage, projection);

    floorSurface = LitSurface(1 | E3D_SURF_PER_PIXEL | 0x10);
    // Colour A 0: opaque where rasterised (A is the blend factor of
    // untextured spans); colour B is the surface's colour.
    floorSurface.color = 0;
    floorSurface.color2 = 0x00a0a8b0;
    floorSurface.ambientLevel = 40;
    boxSurface = LitSurface(1 | E3D_SURF_PER_PIXEL | 0x10);
    boxSurface.color = 0;
    boxSurface.color2 = 0x002060e0;
    boxSurface.ambientLevel = 40;
    boxSurface.specular = 256;
    boxSurface.sharpness = 200;
    mirrorSurface = LitSurface(1 | E3D_SURF_PER_PIXEL | 0x10 | 0x20);
    mirrorSurface.color = 0;
    mirrorSurface.color2 = 0x00202020;
    mirrorSurface.ambientLevel = 40;
    mirrorSurface.parameter = 200;
    glassSurface = LitSurface(1 | E3D_SURF_PER_PIXEL | 0x10 | 0x40);
    glassSurface.color = 0x00c08040;  // transmits blue most
    glassSurface.color2 = 0x00101010;
    glassSurface.ambientLevel = 60;
    glassSurface.floatParameter = 0.6f;

    meshes.push_back(Quad(&floorSurface, {-30, 3, 4}, {30, 3, 4}, {30, 3, 60}, {-30, 3, 60}));
    meshes.push_back(Box(&boxSurface, {-6, 0, 16}, {-3, 3, 19}));
    meshes.push_back(Quad(&mirrorSurface, {2, -5, 30}, {12, -5, 24}, {12, 3, 24}, {2, 3, 30}));
    meshes.push_back(MeshDescription(&glassSurface, {{0, 3, 12}, {3, 3, 12}, {1.5f, 3, 15}, {1.5f, -1, 13}},
                                     {{0, 1, 3}, {1, 2, 3}, {2, 0, 3}, {0, 2, 1}}));
    E3D_LIGHT_DESC ambient{};
    ambient.type = E3D_LIGHT_AMBIENT;
    ambient.color[0] = ambient.color[1] = ambient.color[2] = 30;
    SetLights({ambient, Directional({0.5f, 1, 0.4f}, 220), PointLight({3, -4, 8}, 12, 200)});
  }

  // Prepares every mesh for the given options and builds the scene.
  std::vector<ZGLPreparedPrimitive*> Scene(uint32_t options) {
    Options(options, 40, 80, 3, 2);
    std::vector<ZGLPreparedPrimitive*> recs;
    std::vector<void*> shadow, secondary;
    for (auto& m : meshes) {
      uint32_t code = 0;
      ZGLPreparedPrimitive* rec = Prepare(m, &code);
      EXPECT_NE(rec, nullptr);
      recs.push_back(rec);
      if (!(code & 2)) shadow.push_back(rec);
      if (!(code & 4)) secondary.push_back(rec);
    }
    Build(shadow, secondary, {});
    return recs;
  }

  void Compare(const std::string& name) {
    platform::PixelImage image(kW, kH);
    image.pixels = pixels;
    const std::string path = TestDataPath("simd/" + name).string();
    if (const char* e = std::getenv("QUILLON_REGENERATE_GOLDEN"); e && *e == '1') {
      ASSERT_TRUE(platform::WritePngFile(path, image));
      return;
    }
    platform::DialogIcon golden;
    ASSERT_TRUE(platform::LoadPngIcon(path, &golden)) << path;
    ASSERT_EQ(golden.width, kW);
    ASSERT_EQ(golden.height, kH);
    int differ = 0;
    for (size_t i = 0; i < pixels.size(); ++i) differ += golden.pixels[i] != pixels[i];
    EXPECT_EQ(differ, 0) << name;
  }

  std::vector<uint32_t> depthPixels;
  ZGL_IMAGE_INFO depthImage{};
  E3D_SURFACE_ATTRIBUTE floorSurface{}, boxSurface{}, mirrorSurface{}, glassSurface{};
  std::vector<MeshDescription> meshes;
};

constexpr uint32_t kAll = ZGL_RAY_SHADOWS | ZGL_RAY_REFLECTION | ZGL_RAY_REFRACTION;

TEST_F(RayGoldenTest, TracedWithOpaqueShadows) {
  Scene(kAll);
  ASSERT_EQ(TraceAll(), 0);
  // Something of every kind: the floor, the sky (misses) and lit colours.
  EXPECT_EQ(Px(kW / 2, 2), 0u);
  EXPECT_EQ(Px(kW / 2, kH - 2) >> 24, 0xffu);
  Compare("ray_traced_opaque.png");
}

TEST_F(RayGoldenTest, TracedWithTranslucentShadows) {
  Scene(kAll | ZGL_RAY_TRANSLUCENT_SHADOWS);
  ASSERT_EQ(TraceAll(), 0);
  Compare("ray_traced_translucent.png");
}

TEST_F(RayGoldenTest, RasterisedWithPerPixelLighting) {
  std::vector<ZGLPreparedPrimitive*> recs = Scene(kAll | ZGL_RAY_TRANSLUCENT_SHADOWS);
  for (ZGLPreparedPrimitive* rec : recs) {
    ASSERT_NE(r->slots.ProcessPrimitive(r, stack, rec), nullptr);
    ASSERT_EQ(r->slots.SetUpPrimitive(r, rec), 0);
    ASSERT_EQ(r->slots.PixelLighting, reinterpret_cast<void*>(&LightPixels));
    ASSERT_EQ(r->slots.DrawPrimitive(r), 0);
  }
  EXPECT_EQ(Px(kW / 2, 2), 0x12345678u);  // nothing drawn in the sky

  Compare("ray_rasterised_per_pixel.png");
}

}  // namespace
