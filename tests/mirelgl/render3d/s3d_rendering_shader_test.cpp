// The software renderer's per-vertex lighting: light tables, base and
// vertex colours, vector, point and spot lights, specular, transparency,
// fog lights and global fog. One vertex at (0, 0, 10) in view space unless
// a case says otherwise.
#include <gtest/gtest.h>

#include <cmath>

#include "common/mirelgl/render3d/s3d_rendering_shader.h"
#include "rendering_shader_test_support.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace s3d_rendering_shader_test {

using namespace ShaderTest;

struct Vertex {
  S4DFloatVector position{0.0f, 0.0f, 10.0f, 1.0f};
  S4DFloatVector normal{0.0f, 0.0f, -1.0f, 0.0f};  // facing the eye
};

S3DColor Shade(S3DRenderingShader& shader, const S3DSurfaceAttribute& surface, const Vertex& v = Vertex(),
               const S3DColor* vertexColor = nullptr) {
  S3DColor pair{0xDEADBEEF, 0xDEADBEEF};
  shader.ShadeVertices(&pair, surface, &v.normal, &v.position, vertexColor, 1);
  return pair;
}

using S3DRenderingShaderTest = HeapBalancedTest;

TEST_F(S3DRenderingShaderTest, LightTablesFromEntries) {
  S3DRenderingShader shader;
  const S3DLightEntry lights[] = {
      Light(lightTypeAmbient, 0x00FFFFFF, 9.0f),  // brightness ignored, no clamping
      Light(lightTypeAmbient, 0x00FF8001, 1.0f),
      Light(lightTypeVector, 0x00FFFFFF, 2.0f, {}, {0, 0, 3}),
      Light(lightTypeVector, 0x00804020, 0.5f),
      Light(lightTypePoint, 0x00010203, 1.5f, {1, 2, 3}),
      Light(lightTypeFog, 0x00102030, 4.0f, {}, {0, 2, 0}),
      Light(lightTypeAmbientMul, 0x00FFFFFF, 1.0f),  // not the shader's
      Light(99, 0x00FFFFFF, 1.0f)};
  ASSERT_EQ(shader.SetLights(lights, 8), 0);
  EXPECT_EQ(shader.GetAmbientSum()[0], 510);
  EXPECT_EQ(shader.GetAmbientSum()[1], 255 + 128);
  EXPECT_EQ(shader.GetAmbientSum()[2], 256);
  const auto& vec = shader.GetVectorLights();
  ASSERT_EQ(vec.count, 2u);
  // Brightness 2 on 255 gives 256 (capped), not 510.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(vec.records[0].color[c], 256) << c;
  EXPECT_EQ(vec.records[0].direction[2], 1.0f);  // normalized
  EXPECT_EQ(vec.records[1].color[0], 64);
  EXPECT_EQ(vec.records[1].color[2], 16);
  EXPECT_EQ(vec.records[1].direction[0], 0.0f);  // zero length stays
  const auto& point = shader.GetPointLights();
  ASSERT_EQ(point.count, 1u);
  EXPECT_EQ(point.records[0].param[0], 1.5f);
  EXPECT_EQ(point.records[0].param[1], 1.0f);
  EXPECT_EQ(point.records[0].position[2], 3.0f);
  EXPECT_EQ(point.records[0].color[2], 3);  // raw bytes
  const auto& fog = shader.GetFogLights();
  ASSERT_EQ(fog.count, 1u);
  EXPECT_EQ(fog.records[0].param[0], 0.25f);
  EXPECT_EQ(fog.records[0].direction[1], 1.0f);
  // A new set replaces everything.
  ASSERT_EQ(shader.SetLights(nullptr, 0), 0);
  EXPECT_EQ(shader.GetVectorLights().count, 0u);
  EXPECT_EQ(shader.GetAmbientSum()[0], 0);
  EXPECT_EQ(shader.SetLights(nullptr, 2), 3);

  shader.SetFog(0x00112233, 10.0, 20.0);
  EXPECT_EQ(shader.GetFogNear(), 10.0f);
  EXPECT_EQ(shader.GetFogScale(), 0.1f);
}

TEST_F(S3DRenderingShaderTest, BaseAndVertexColours) {
  S3DRenderingShader shader;
  S3DSurfaceAttribute s = Surface();
  s.nAmbient = 256;  // lighting passes the pair through unchanged
  s.colorBase = {0x00808080, 0x00101010};
  s.colorShade = {0x00000090, 0x00000020};
  // Without vertex colours: d0 and d1, each channel at least 0; the
  // lighting adds the shade colours back.
  S3DColor pair = Shade(shader, s);
  EXPECT_EQ(pair.rgbMul, 0x00808090u);
  EXPECT_EQ(pair.rgbAdd, 0x00101020u);
  s.flagsShading = shadingMethodNothing;
  pair = Shade(shader, s);
  EXPECT_EQ(pair.rgbMul, 0x00808000u);
  EXPECT_EQ(pair.rgbAdd, 0x00101000u);
  s.flagsShading = shadingMethodGouraud;
  // Vertex colours modulated by d0 + 1, the addend raised by d1 and capped.
  s.colorShade = {0, 0};
  const S3DColor vertex{0x00FF8000, 0x002040FF};
  pair = Shade(shader, s, Vertex(), &vertex);
  EXPECT_EQ(pair.rgbMul, 0x00804000u);
  EXPECT_EQ(pair.rgbAdd, 0x00203090u);
  // Shading method 0 copies the vertex colours: no lighting, no fog.
  s.flagsShading = shadingMethodNothing;
  shader.SetFog(0x000000FF, 0.0, 1.0);
  shader.EnableFog(true);
  pair = Shade(shader, s, Vertex(), &vertex);
  EXPECT_EQ(pair, vertex);
  // Without vertex colours method 0 gives d0, d1 unlit.
  pair = Shade(shader, s);
  EXPECT_EQ(pair.rgbMul, 0x00808080u);
}

TEST_F(S3DRenderingShaderTest, VectorLightsAndSides) {
  struct Case {
    const char* name;
    uint64_t flags;
    S4DFloatVector normal;
    S4DFloatVector direction;
    uint32_t expectedMul;
  } cases[] = {
      {"front, light from the eye", 0, {0, 0, -1}, {0, 0, 1}, 0x00808080},
      {"front, light from behind", 0, {0, 0, -1}, {0, 0, -1}, 0},
      {"back face seen, lit from behind, two-sided", 0, {0, 0, 1}, {0, 0, 1}, 0x00808080},
      {"back face seen, lit from behind, one-sided", shadingSingleSidePlane, {0, 0, 1}, {0, 0, 1}, 0},
      {"grazing at 60 degrees", 0, {0, 0, -1}, {0, float(std::sqrt(0.75)), 0.5f}, 0x00404040},
  };
  for (const Case& c : cases) {
    S3DRenderingShader shader;
    const S3DLightEntry light = Light(lightTypeVector, 0x00808080, 2.0f, {}, c.direction);
    ASSERT_EQ(shader.SetLights(&light, 1), 0);
    S3DSurfaceAttribute s = Surface();
    s.flagsShading |= c.flags;
    s.colorBase = {0x00808080, 0};
    Vertex v;
    v.normal = c.normal;
    // 128 lit by 256 (2.0 x 128 capped) gives 128; uncapped it would be 255.
    EXPECT_EQ(Shade(shader, s, v).rgbMul, c.expectedMul) << c.name;
  }
}

TEST_F(S3DRenderingShaderTest, PointAndSpotLights) {
  struct Case {
    const char* name;
    uint32_t type;
    float brightness, power, angle, gradation;
    S4DFloatVector position, direction;
    uint32_t expectedMul;
  } cases[] = {
      // 0.5 away with power 2: s = 4, used as min(2, sqrt 4) = 2: 64 x 2.
      {"close point", lightTypePoint, 1.0f, 2.0f, 0, 0, {0, 0, 9.5f}, {}, 0x007F7F7F},
      {"point at 2 with power 1", lightTypePoint, 1.0f, 1.0f, 0, 0, {0, 0, 8.0f}, {}, 0x001F1F1F},
      {"point on the vertex", lightTypePoint, 1.0f, 1.0f, 0, 0, {0, 0, 10.0f}, {}, 0},
      {"spot outside its cone", lightTypeSpot, 1.0f, 0.0f, 0.9f, 0.2f, {}, {float(std::sqrt(1 - 0.85 * 0.85)), 0, 0.85f},
       0},
      // cos 1.0, angle 0.9, gradation 0.2: half of 64 x 4 capped to 1.
      {"spot in its gradation", lightTypeSpot, 4.0f, 0.0f, 0.9f, 0.2f, {}, {0, 0, 1}, 0x001F1F1F},
      {"spot inside", lightTypeSpot, 4.0f, 0.0f, 0.5f, 0.2f, {}, {0, 0, 1}, 0x003F3F3F},
  };
  for (const Case& c : cases) {
    S3DRenderingShader shader;
    S3DLightEntry light = Light(c.type, 0x00404040, c.brightness, c.position, c.direction);
    light.fpAttenuationPower = c.power;
    light.fpAngle = c.angle;
    light.fpGradation = c.gradation;
    ASSERT_EQ(shader.SetLights(&light, 1), 0);
    EXPECT_EQ(Shade(shader, Surface()).rgbMul, c.expectedMul) << c.name;
  }
}

TEST_F(S3DRenderingShaderTest, AmbientSpecularAndCombination) {
  S3DRenderingShader shader;
  const S3DLightEntry lights[] = {Light(lightTypeAmbient, 0x00402010, 1.0f),
                                  Light(lightTypeVector, 0x00C8C8C8, 1.0f, {}, {0, 0, 1})};
  ASSERT_EQ(shader.SetLights(lights, 2), 0);
  S3DSurfaceAttribute s = Surface();
  s.nDiffusion = 0;
  s.nAmbient = 64;
  s.nSpecular = 128;
  s.colorBase = {0x00FFFFFF, 0x00100000};
  s.colorShade = {0x00010203, 0x00050000};
  // diff = nAmbient + ambient sum: 128, 96, 80 on base - shade; the shade
  // colours are added back; the reflected ray meets the eye: specular
  // 200 x 1 x 0.5 = 100 on every channel of the addend.
  const S3DColor pair = Shade(shader, s);
  const uint32_t mul = ((1 + ((0xFE * 128) >> 8)) << 16) | ((2 + ((0xFD * 96) >> 8)) << 8) | (3 + ((0xFC * 80) >> 8));
  EXPECT_EQ(pair.rgbMul, mul);
  const uint32_t add = ((5 + 100 + ((0x0B * 128) >> 8)) << 16) | (100 << 8) | 100;
  EXPECT_EQ(pair.rgbAdd, add);
  // Saturation at 255 per channel, no carry into the next.
  s.nAmbient = 4096;
  s.colorBase = {0x00FFFFFF, 0x00FF00FF};
  s.colorShade = {0, 0};
  const S3DColor bright = Shade(shader, s);
  EXPECT_EQ(bright.rgbMul, 0x00FFFFFFu);
  EXPECT_EQ(bright.rgbAdd, 0x00FF64FFu);
}

TEST_F(S3DRenderingShaderTest, TransparencyAndDeepness) {
  S3DRenderingShader shader;
  S3DSurfaceAttribute s = Surface();
  s.nAmbient = 256;
  s.colorBase = {0x00804020, 0x00804020};
  s.nTransparency = 64;
  // J = 192: the addend scales by 192/256, the multiplier moves toward 255.
  S3DColor pair = Shade(shader, s);
  EXPECT_EQ(pair.rgbAdd, 0x00603018u);
  EXPECT_EQ(pair.rgbMul, 0x00A07058u);
  // With texture mapping the transparency is the texture's business.
  s.flagsShading |= shadingTextureMapping;
  pair = Shade(shader, s);
  EXPECT_EQ(pair.rgbAdd, 0x00804020u);
  // Deepness applies anyway: J = clamp(192 - |E| x 64, 0, 255) + 1 = 129.
  s.nDeepness = 64;
  pair = Shade(shader, s);
  EXPECT_EQ(pair.rgbAdd, ((0x80 * 129 >> 8) << 16) | ((0x40 * 129 >> 8) << 8) | (0x20 * 129 >> 8));
  // Fully transparent: J = 0 with no deepness.
  s.flagsShading = shadingMethodGouraud;
  s.nDeepness = 0;
  s.nTransparency = 300;
  pair = Shade(shader, s);
  EXPECT_EQ(pair.rgbAdd, 0u);
  EXPECT_EQ(pair.rgbMul, 0x00FFFFFFu);
}

TEST_F(S3DRenderingShaderTest, FogLightsAndGlobalFog) {
  S3DSurfaceAttribute s = Surface();
  s.nAmbient = 256;  // pair {0xFFFFFF, 0} before fog
  struct GlobalCase {
    float z;
    uint32_t mul, add;
  } global[] = {{15.0f, 0x007F7F7F, 0x0000007F}, {25.0f, 0, 0x000000FF}, {5.0f, 0x00FFFFFF, 0}, {10.0f, 0x00FFFFFF, 0}};
  for (const GlobalCase& c : global) {
    S3DRenderingShader shader;
    shader.SetFog(0x000000FF, 10.0, 20.0);
    shader.EnableFog(true);
    Vertex v;
    v.position.z = c.z;
    const S3DColor pair = Shade(shader, s, v);
    EXPECT_EQ(pair.rgbMul, c.mul) << c.z;
    EXPECT_EQ(pair.rgbAdd, c.add) << c.z;
  }
  // Disabled fog does nothing.
  S3DRenderingShader off;
  off.SetFog(0x000000FF, 0.0, 1.0);
  EXPECT_EQ(Shade(off, s).rgbMul, 0x00FFFFFFu);

  // A fog light behind the origin fades by z x (1 / brightness): 10 / 20.
  S3DRenderingShader shader;
  const S3DLightEntry fog = Light(lightTypeFog, 0x0000FF00, 20.0f, {0, 0, -5}, {0, 0, 1});
  ASSERT_EQ(shader.SetLights(&fog, 1), 0);
  S3DColor pair = Shade(shader, s);
  EXPECT_EQ(pair.rgbMul, 0x007F7F7Fu);
  EXPECT_EQ(pair.rgbAdd, 0x00007F00u);
  s.flagsShading |= shadingNoFogEffect;
  pair = Shade(shader, s);
  EXPECT_EQ(pair.rgbMul, 0x00FFFFFFu);
  // A vertex on the far side of the fog light's direction is not fogged.
  s.flagsShading = shadingMethodGouraud;
  const S3DLightEntry ahead = Light(lightTypeFog, 0x0000FF00, 20.0f, {0, 0, 50}, {0, 0, 1});
  ASSERT_EQ(shader.SetLights(&ahead, 1), 0);
  EXPECT_EQ(Shade(shader, s).rgbMul, 0x00FFFFFFu);
  // Dense fog takes the colour whole.
  const S3DLightEntry dense = Light(lightTypeFog, 0x0000FF00, 0.5f, {0, 0, -5}, {0, 0, 1});
  ASSERT_EQ(shader.SetLights(&dense, 1), 0);
  pair = Shade(shader, s);
  EXPECT_EQ(pair.rgbMul, 0u);
  EXPECT_EQ(pair.rgbAdd, 0x0000FF00u);
}

TEST_F(S3DRenderingShaderTest, BatchesAndDegenerateInput) {
  S3DRenderingShader shader;
  const S3DLightEntry light = Light(lightTypeVector, 0x00FFFFFF, 1.0f, {}, {0, 0, 1});
  ASSERT_EQ(shader.SetLights(&light, 1), 0);
  // A batch lights each vertex by its own normal; zero normals and a
  // vertex at the eye give no NaN and no light from that light.
  const S4DFloatVector normals[3] = {{0, 0, -1}, {0, 0, 0}, {0, 0, -2}};
  const S4DFloatVector positions[3] = {{0, 0, 10}, {0, 0, 10}, {0, 0, 0}};
  S3DColor pairs[3];
  shader.ShadeVertices(pairs, Surface(), normals, positions, nullptr, 3);
  EXPECT_EQ(pairs[0].rgbMul, 0x00FEFEFEu);  // 255 x 255 / 256
  EXPECT_EQ(pairs[1].rgbMul, 0u);
  EXPECT_EQ(pairs[2].rgbMul, 0x00FEFEFEu);
  // NaN positions light nothing from point lights and stay in range.
  S3DLightEntry point = Light(lightTypePoint, 0x00FFFFFF, 1.0f, {0, 0, 9});
  ASSERT_EQ(shader.SetLights(&point, 1), 0);
  const S4DFloatVector nan{NAN, 0, 10, 1};
  shader.ShadeVertices(pairs, Surface(), normals, &nan, nullptr, 1);
  EXPECT_EQ(pairs[0].rgbMul & 0xFF000000u, 0u);
  // Nothing to do for no vertices or no arrays.
  shader.ShadeVertices(nullptr, Surface(), normals, positions, nullptr, 3);
  shader.ApplyLighting(Surface(), nullptr, positions, pairs, 3);
}

// A shadowed point light at the eye looking along +z, one vertex at depth
// 10 facing it, and an 8 x 8 map over the light's view (the vertex lands on
// its pixel (4, 4)): the light reaches the vertex by the share of the 3 x 3
// pixels around it that hold nothing nearer (gaps taken off the vertex's
// depth); any other map, an unshadowed entry and a place outside the map
// or behind the light leave it lit.
TEST_F(S3DRenderingShaderTest, ShadowMapsDarkenShadowedLights) {
  constexpr float kFar = 3.0e38f;  // the depth clear: nothing drawn
  struct Case {
    const char* name;
    float depth;              // every pixel's
    float leftColumn;         // pixels x = 3 (0: as the others)
    uint32_t mapLight;        // the map's light number (the light's is 3)
    bool shadowed;            // the entry asks for shadow mapping
    double shiftX, flipZ;     // moves the vertex's place in the light's view
    double fixGap;
    uint32_t expectedMul;
  };
  const Case cases[] = {
      {"nothing drawn", kFar, 0, 3, true, 0, 1, 0, 0x003F3F3F},
      {"an occluder over every pixel", 5, 0, 3, true, 0, 1, 0, 0},
      {"a surface behind the vertex", 20, 0, 3, true, 0, 1, 0, 0x003F3F3F},
      {"the vertex's own surface", 10, 0, 3, true, 0, 1, 0, 0x003F3F3F},
      // 64 x 6 / 9 = 43 of light: 255 x 43 / 256.
      {"an occluder over one column of three", kFar, 5, 3, true, 0, 1, 0, 0x002A2A2A},
      {"another light's map", 5, 0, 4, true, 0, 1, 0, 0x003F3F3F},
      {"an entry without shadows", 5, 0, 3, false, 0, 1, 0, 0x003F3F3F},
      {"outside the map", 5, 0, 3, true, 20, 1, 0, 0x003F3F3F},
      {"behind the light", 5, 0, 3, true, 0, -1, 0, 0x003F3F3F},
      {"just nearer, no gap", 9.99f, 0, 3, true, 0, 1, 0, 0},
      {"just nearer, within the gap", 9.99f, 0, 3, true, 0, 1, 0.01, 0x003F3F3F},
  };
  for (const Case& c : cases) {
    float depths[8][8];
    for (auto& row : depths)
      for (int x = 0; x < 8; ++x) row[x] = (x == 3 && c.leftColumn != 0) ? c.leftColumn : c.depth;
    S3DRenderingShader::ShadowMapView map;
    map.idLight = c.mapLight;
    map.toLight[0][0] = 1, map.toLight[1][1] = 1, map.toLight[2][2] = c.flipZ;
    map.toLight[0][3] = c.shiftX;
    map.screen = 4, map.centreX = 4, map.centreY = 4;
    map.zNear = 1, map.zFar = 100;
    map.fixGap = c.fixGap;
    map.depths = reinterpret_cast<const uint8_t*>(&depths[0][0]);
    map.width = map.height = 8;
    map.pitch = sizeof depths[0];
    S3DRenderingShader shader;
    S3DLightEntry light = Light(lightTypePoint | (c.shadowed ? lightShadowMapping : 0), 0x00404040, 1.0f);
    light.fpAttenuationPower = 0.0f;
    light.nReserved2[0] = 3;
    ASSERT_EQ(shader.SetLights(&light, 1), 0);
    EXPECT_EQ(Shade(shader, Surface()).rgbMul, 0x003F3F3Fu) << c.name << ", before the map";
    shader.SetShadowMaps(&map, 1);
    EXPECT_EQ(Shade(shader, Surface()).rgbMul, c.expectedMul) << c.name;
    shader.SetShadowMaps(nullptr, 0);
    EXPECT_EQ(Shade(shader, Surface()).rgbMul, 0x003F3F3Fu) << c.name << ", after the map";
  }
}

}  // namespace
}  // namespace MirelGL
