// S3DRenderingShader: the software renderer's per-vertex lighting. For a
// batch of one surface it computes a colour pair per vertex (first word the
// multiplier colour, second the additive colour, each 0x00RRGGBB): the
// surface's base colours, modulated by vertex colours, lit by ambient,
// vector, point and spot lights (diffuse and specular), made transparent by
// the surface's transparency and deepness and blended toward fog.
//
// Everything is in view space: the eye at the origin looking along +z.
// Colour arithmetic is integer, two channels per word where one factor
// serves all three channels, with branch-free saturation.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "common/mirelgl/s4d_float_vector.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class S3DRenderingShader : public ZSLObject {
  ZSL_DECLARE_CLASS(S3DRenderingShader, ZSLObject)
 public:
  // One light of a table. param: point and spot lights brightness,
  // attenuation power, angle, gradation; fog lights 1 / brightness first;
  // unused for vector lights. colour: red, green, blue integers (a vector
  // light's already scaled by its brightness, at most 256).
  struct LightRecord {
    float position[3];
    float direction[3];  // unit, or as given when of length 0
    uint32_t kind;
    float param[4];
    int32_t color[3];
    uint32_t id = 0;        // the entry's number in the context's light list
    bool shadowed = false;  // the entry asked for shadow mapping
  };
  // A shadow map a light of the table reads, as the renderer hands it for a
  // batch: the place in the light's view of a view-space point (x and y
  // along the map's axes, z along its ray) is toLight x (p, 1); its map
  // pixel is screen x (x, y) / z + centre; depths holds the light pass's
  // view z, one float a pixel. A point is compared with the map as the
  // light's perspective depth (near and far), less the relative gaps.
  struct ShadowMapView {
    uint32_t idLight = 0;
    double toLight[3][4] = {};
    double screen = 0.0, centreX = 0.0, centreY = 0.0;
    double zNear = 0.0, zFar = 0.0;
    double fixGap = 0.0, varGap = 0.0;
    const uint8_t* depths = nullptr;
    int32_t width = 0, height = 0;
    intptr_t pitch = 0;  // bytes from one row to the next
  };
  struct LightTable {
    LightRecord* records = nullptr;
    uint32_t count = 0;
  };

  S3DRenderingShader() = default;
  S3DRenderingShader(const S3DRenderingShader&) = delete;
  S3DRenderingShader& operator=(const S3DRenderingShader&) = delete;
  ~S3DRenderingShader() override;

  // Rebuilds the ambient sum and the three tables. 0; 3 for a null list
  // with a count (nothing changed); 1 without memory for the tables (then
  // empty).
  int32_t SetLights(const S3DLightEntry* entries, uint32_t count);
  // Fog from near (in single precision) with scale 1 / (far - near).
  void SetFog(uint32_t rgbFog, double zNear, double zFar);
  void EnableFog(bool flag) { m_bFog = flag; }

  // Fills pairs from the surface and the vertex colours (null: none), then
  // lights them, except that vertex colours on a surface of shading method
  // 0 are copied unchanged.
  virtual void ShadeVertices(S3DColor* pairs, const S3DSurfaceAttribute& surface, const S4DFloatVector* normals,
                             const S4DFloatVector* positions, const S3DColor* vertexColors, uint32_t count);
  // Lights the pairs in place (nothing for shading method 0).
  virtual void ApplyLighting(const S3DSurfaceAttribute& surface, const S4DFloatVector* normals,
                             const S4DFloatVector* positions, S3DColor* pairs, uint32_t count);

  // The maps the next batches read (held, not copied, until the next
  // call; null: none). A shadowed point or spot light lights a vertex by
  // the share of the 3 x 3 map pixels around its place that hold nothing
  // nearer; outside every map of its own it lights fully.
  void SetShadowMaps(const ShadowMapView* maps, uint32_t count) {
    m_pShadowMaps = count ? maps : nullptr;
    m_nShadowMaps = maps ? count : 0;
  }
  // The share (0 .. 1) of the light's view a view-space point with unit
  // normal n and unit light direction l (from the light) gets.
  double ShadowShare(const LightRecord& light, const double p[3], const double n[3], const double l[3]) const;

  const int32_t* GetAmbientSum() const { return m_ambient; }
  const LightTable& GetVectorLights() const { return m_vector; }
  const LightTable& GetPointLights() const { return m_point; }
  const LightTable& GetFogLights() const { return m_fog; }
  bool IsFogEnabled() const { return m_bFog; }
  uint32_t GetFogColor() const { return m_rgbFog; }
  float GetFogNear() const { return m_zFogNear; }
  float GetFogScale() const { return m_fogScale; }

 private:
  void FreeTables();

  int32_t m_ambient[3] = {0, 0, 0};  // red, green, blue
  LightTable m_vector;
  LightTable m_point;
  LightTable m_fog;
  bool m_bFog = false;
  uint32_t m_rgbFog = 0;
  float m_zFogNear = 0.0f;
  float m_fogScale = 0.0f;
  const ShadowMapView* m_pShadowMaps = nullptr;
  uint32_t m_nShadowMaps = 0;
};

}  // namespace MirelGL
