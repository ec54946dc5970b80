// The thunder mesh controller's mesh operation: each living bolt becomes a
// zigzag ribbon facing the camera (s3d_thunder_mesh_controller.h).
//
// Per bolt of control points C0 .. Cn: the thunder context lays the
// zigzag through them with the controller's seed; each control point gets
// a random thickness; each zigzag point at position e along the controls
// (control index plus fraction) gets the blended thickness narrowed toward
// the tip thickness within the tip length of either end, and an alpha that
// is the tip alpha in the body, full at the ends, times the fade of the
// bolt's last fade-out seconds. A tip length of 0 has no ends: the body's
// width and the tip alpha everywhere.
//
// The thunder context numbers the zigzag points of the segment from key k
// to key k + 1 as k + 1 + fraction and its start point 0, so the position
// along the controls is its parameter less 1 (the start point's -1 taken
// as 0).
#include <cmath>

#include "common/mirelglx/render/composition/controllers/s3d_thunder_mesh_controller.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

using Thunder = S3DThunderMeshController;

namespace {

constexpr double kTwoTo31 = 2147483648.0;
constexpr double kShortTip = 1e-5;

double Distance(const S3DVector& a, const S3DVector& b) { return (b - a).Length(); }

// value held to 0 .. 256 and rounded to nearest (ties to even); NaN 0.
uint32_t AlphaOf(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 256.0) return 256;
  return static_cast<uint32_t>(std::nearbyint(value));
}

}  // namespace

bool Thunder::PrepareRibbon(const Bolt& bolt) {
  const uint32_t count = bolt.points.GetLength();
  if (count < 2) return false;
  const uint32_t n = count - 1;
  const S3DVector* c = bolt.points.GetData();
  // 1. The zigzag.
  m_thunder.Start(m_nSeed, c[0], m_zigzag);
  for (uint32_t i = 1; i <= n; ++i) m_thunder.Extend(m_nSeed, c[i], m_zigzag);
  // 2. Lengths along the controls.
  m_segmentLengths.SetLength(n);
  m_fromStart.SetLength(count);
  m_toEnd.SetLength(count);
  double total = 0.0;
  for (uint32_t i = 0; i < n; ++i) {
    m_fromStart[i] = total;
    m_segmentLengths[i] = Distance(c[i], c[i + 1]);
    total += m_segmentLengths[i];
  }
  m_fromStart[n] = total;
  double rest = 0.0;
  m_toEnd[n] = 0.0;
  for (uint32_t i = n; i-- > 0;) {
    rest += m_segmentLengths[i];
    m_toEnd[i] = rest;
  }
  // 3. A random thickness per control point.
  m_controlThickness.SetLength(count);
  for (uint32_t i = 0; i < count; ++i) {
    const double v = static_cast<int32_t>(Draw()) / kTwoTo31;
    m_controlThickness[i] = static_cast<float>(m_fpThickness * (1.0 + v * m_fpThicknessRandom));
  }
  // 4. The fade of the last fade-out seconds (a fade-out of 0 ends at once).
  const double age = bolt.nAge, body = (m_fpLife - m_fpFadeOut) * 1000.0;
  double fade = 1.0;
  if (!(age <= body)) {
    fade = 1.0 - (age - body) / (m_fpFadeOut * 1000.0);
    if (!(fade > 0.0)) fade = 0.0;
  }
  // 5. Widths and alphas of the zigzag points.
  const uint32_t points = m_thunder.points.GetLength();
  m_widths.SetLength(points);
  m_alphas.SetLength(points);
  for (uint32_t j = 0; j < points; ++j) {
    // The context numbers a zigzag point of the segment that ends at key
    // k + 1 as k + 1 + fraction (its start point 0): one less is the
    // position along the controls.
    double e = m_thunder.parameters[j] - 1.0;
    if (!(e > 0.0)) e = 0.0;
    uint32_t k = static_cast<uint32_t>(std::floor(e < n ? e : n));
    const double f = k < n ? e - k : 1.0;
    if (k > n - 1) k = n - 1;
    double h = 1.0;
    if (m_fpTipLength > kShortTip) {
      const double fromStart = m_fromStart[k] * (1.0 - f) + m_fromStart[k + 1] * f;
      const double toEnd = m_toEnd[k] * (1.0 - f) + m_toEnd[k + 1] * f;
      h = (fromStart < toEnd ? fromStart : toEnd) / m_fpTipLength;
      if (h > 1.0) h = 1.0;
    }
    const double thickness = m_controlThickness[k] * (1.0 - f) + m_controlThickness[k + 1] * f;
    m_widths[j] = static_cast<float>(thickness * ((1.0 - h) * m_fpTipThickness + h));
    m_alphas[j] = AlphaOf((h * m_fpTipAlpha + (1.0 - h)) * fade * 256.0);
  }
  return true;
}

uint32_t Thunder::BuildMeshes(S3DScene* scene, S3DVertexBufferInterface* const* meshes, uint32_t count) {
  if (count == 0 || !meshes || !meshes[0]) return 0;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  m_camera = scene ? *scene->GetViewMatrix() : S3DMatrix();
  m_vView = {static_cast<float>(m_camera.m[0][2]), static_cast<float>(m_camera.m[1][2]),
             static_cast<float>(m_camera.m[2][2])};
  uint32_t built = 0;
  // 4096 bolts of 4096 points (file data can ask for them) would make
  // ribbons of some 2 billion vertices: one build lays a bounded number of
  // zigzag points and leaves the rest.
  uint32_t budget = SceneLimits::kMaxThunderRibbonPoints;
  for (uint32_t i = 0; i < m_bolts.GetLength(); ++i) {
    if (!PrepareRibbon(*m_bolts[i])) continue;
    if (m_thunder.points.GetLength() > budget) break;
    budget -= m_thunder.points.GetLength();
    if (S3DMeshShaper::BuildThunderRibbon(meshes[0], m_vView, m_style, m_thunder.points.GetLength(),
                                          m_thunder.points.GetData(), m_widths.GetData(), m_alphas.GetData()) == 0)
      ++built;
  }
  return built;
}

}  // namespace MirelGL
