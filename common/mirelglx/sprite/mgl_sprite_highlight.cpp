/*
 * Draws a lit height field into a sprite's buffer and, in the wave variant, reshapes it as time
 * passes. The stages share m_points: UpdateFrame lays the grid out flat and lets the effectors
 * displace it, FlushImage turns the points into vertices, normals and indices, and PaintChildren
 * renders that mesh ahead of the child sprites. m_bSurface tells the paint stage whether the build
 * stage produced a mesh. The grid size has to be set before the points, because the point count is
 * derived from the stored columns and rows. The stream functions write and read fields in one
 * fixed order, so a change to one side needs the same change on the other.
 */
#include "common/mirelglx/sprite/mgl_sprite_highlight.h"

#include <cmath>
#include <cstring>

#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelgl/render3d/mgl_normal_tangent.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "common/mirelglx/sprite/mgl_sprite_stream_io.h"
#include "system/s_file_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteMeshHighlight, "MirelGL::MGLSpriteMeshHighlight")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteWaveHighlight, "MirelGL::MGLSpriteWaveHighlight")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteWaveHighlight::Effector, "MirelGL::MGLSpriteWaveHighlight::Effector")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteWaveHighlight::WaveEffector, "MirelGL::MGLSpriteWaveHighlight::WaveEffector")

namespace {

using MSystem::SFileInterface;
using sprite_io::BytesLeft;
using sprite_io::ReadU32;
using sprite_io::ReadWatcher;
using sprite_io::WriteU32;

constexpr double kPi = 3.14159265358979323846;
// The shading flags the surface is rendered with.
constexpr uint64_t kRenderShadingFlags = 4;
// Four 4-byte floats, x, y, z and w, as WriteData emits them; ReadData uses it to bound a point
// count by the bytes left.
constexpr uint32_t kPointBytes = 16;

// Passes the bit pattern through unchanged, so a value reads back exactly. The memcpy avoids the
// aliasing trouble of a pointer cast.
bool WriteFloat(SFileInterface* f, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  return WriteU32(f, u);
}

// Leaves *v untouched when the read fails.
bool ReadFloat(SFileInterface* f, float* v) {
  uint32_t u;
  if (!ReadU32(f, &u)) return false;
  std::memcpy(v, &u, 4);
  return true;
}

// Keeps the sign: 0xFFFFFFFF comes back as -1, which lets IsValidGrid refuse negative counts.
bool ReadI32(SFileInterface* f, int32_t* v) {
  uint32_t u;
  if (!ReadU32(f, &u)) return false;
  *v = static_cast<int32_t>(u);
  return true;
}

// Low half first, then the high half; ReadDouble depends on that order.
bool WriteDouble(SFileInterface* f, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  return WriteU32(f, uint32_t(u)) && WriteU32(f, uint32_t(u >> 32));
}

bool ReadDouble(SFileInterface* f, double* v) {
  uint32_t lo, hi;
  if (!ReadU32(f, &lo) || !ReadU32(f, &hi)) return false;
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
  const uint64_t u = uint64_t(hi) << 32 | lo;
  std::memcpy(v, &u, 8);
  return true;
}

// The material's attribute: the defaults with the gloss changes.
S3DSurfaceAttribute HighlightAttribute(uint64_t shadingMethod) {
  S3DSurfaceAttribute a;
  a.flagsShading = shadingMethod | shadingNoZBuffer;
  // White in all four channels: the default has alpha 0.
  a.colorBase = S3DColor{0xFFFFFFFF, 0};
  a.nAmbient = 256;
  // With no diffuse share, the angle to the light shows through the specular term alone, which
  // gives a gloss rather than a shaded relief.
  a.nDiffusion = 0;
  a.nSpecular = 256;
  a.nSpecularSize = 64;
  a.nTransparency = 0;
  a.nDeepness = 0;
  a.nReflection = 0;
  a.fpRefraction = 0.0f;
  return a;
}

}  // namespace

// ---- Mesh highlight ----

MGLSpriteMeshHighlight::MGLSpriteMeshHighlight() : MGLSpriteMeshHighlight(shadingMethodPhong) {}

MGLSpriteMeshHighlight::MGLSpriteMeshHighlight(uint64_t shadingMethod) {
  // SetSurfaceAttribute tells the material it changed.
  m_material.SetSurfaceAttribute(HighlightAttribute(shadingMethod));
}

MGLSpriteMeshHighlight::~MGLSpriteMeshHighlight() = default;

// Zero is accepted on both sides together or not at all: 0 x 5 is refused, because UpdateFrame
// divides the buffer size by each count.
bool MGLSpriteMeshHighlight::IsValidGrid(int32_t columns, int32_t rows) {
  if (columns == 0 && rows == 0) return true;
  return columns >= 1 && rows >= 1 && columns <= kMaxMeshCells && rows <= kMaxMeshCells;
}

// 4 x 3 cells give 5 x 4 = 20 points. An empty grid answers 0, not the 1 the formula would give,
// so callers can test for 0 to skip it.
uint32_t MGLSpriteMeshHighlight::GridPointCount() const {
  if (m_nColumns < 1 || m_nRows < 1) return 0;
  return uint32_t(m_nColumns + 1) * uint32_t(m_nRows + 1);
}

// Counts and points are emptied together so that they keep agreeing; the failure paths of ReadData
// end here.
void MGLSpriteMeshHighlight::ClearGrid() {
  m_nColumns = 0;
  m_nRows = 0;
  m_points.SetLength(0);
}

int32_t MGLSpriteMeshHighlight::SetBufferSize(int32_t width, int32_t height) {
  m_nBufferWidth = width;
  m_nBufferHeight = height;
  // An existing buffer is kept only if its image reports exactly this size; if the image
  // information cannot be had, a new buffer is created.
  if (IsBuffered()) {
    MGLImageInfo info;
    Buffer* buffer = GetBuffer();
    if (buffer && buffer->GetImage()->GetImageInfo(&info) == 0 && info.width == width && info.height == height)
      return 0;
  }
  const int32_t result = CreateBuffer(width, height, formatABGR, 32, 0, false, false, Buffer::kDefaultDeviceKind);
  SetFillBackColor(0, false);
  return result;
}

int32_t MGLSpriteMeshHighlight::SetGridSize(int32_t columns, int32_t rows) {
  if (!IsValidGrid(columns, rows)) return 1;
  m_nColumns = columns;
  m_nRows = rows;
  m_points.SetLength(GridPointCount());
  // Also 1 when the array could not reach the needed length. The new counts stay in that case, and
  // the length test in FlushImage keeps such a grid from being drawn.
  return m_points.GetLength() == GridPointCount() ? 0 : 1;
}

// The caller must supply GridPointCount() points for the current grid, 20 for 4 x 3 cells, as no
// length is passed. Call SetGridSize first: with an empty grid the call is ignored.
void MGLSpriteMeshHighlight::SetPoints(const S4DFloatVector* points) {
  const uint32_t n = GridPointCount();
  if (!points || n == 0) return;
  m_points.SetLength(n);
  if (m_points.GetLength() == n) std::memcpy(m_points.GetData(), points, size_t(n) * sizeof(S4DFloatVector));
}

void MGLSpriteMeshHighlight::SetLightDirection(const float direction[3]) {
  if (direction) std::memcpy(m_vLight, direction, sizeof m_vLight);
}

void MGLSpriteMeshHighlight::FlushImage(int32_t eye) {
  // The surface is rebuilt before the buffer is painted, so that the paint
  // shows the points as they are now.
  m_vertexBuffer.ClearBuffer();
  // Cleared before building, so any step that fails below leaves it false and PaintChildren only
  // clears the buffer.
  m_bSurface = false;
  const uint32_t n = GridPointCount();
  // The copy further down reads n points, so the array must hold exactly that many.
  if (n != 0 && m_points.GetLength() == n) {
    S3DMeshShaper::GridLayout layout;
    const uint32_t segments = uint32_t(m_nColumns), strips = uint32_t(m_nRows);
    if (S3DMeshShaper::CalcGridLayout(layout, 0, segments, strips) != 0 && layout.countVertex == n) {
      S3DMeshShaper::PrimitiveBuffer prmbuf;
      if (m_vertexBuffer.AllocatePrimitiveBuffer(prmbuf, primitiveTriangle, 3 * layout.countTriangle,
                                                 layout.countVertex) == 0 &&
          prmbuf.pvVertex && prmbuf.pIndexedList) {
        std::memcpy(prmbuf.pvVertex, m_points.GetData(), size_t(n) * sizeof(S4DFloatVector));
        // The software renderer lights vertices by their normals and makes
        // none of its own: the smooth normals of the height field, as the
        // OpenGL device makes them for a mesh that has none.
        S3DMeshShaper::MakeGridIndices(0, segments, layout, prmbuf.pIndexedList);
        // If the normals cannot be made, the mesh is still added, with a null normal pointer. The
        // scratch array may be longer than n, so only its first n entries are copied.
        if (mglMakeNormals(m_normals, primitiveTriangle, layout.countTriangle, n, prmbuf.pvVertex,
                           prmbuf.pIndexedList) &&
            m_normals.GetLength() >= n)
          std::memcpy(prmbuf.pvNormal, m_normals.GetData(), size_t(n) * sizeof(S4DFloatVector));
        else
          prmbuf.pvNormal = nullptr;
        // No texture coordinates or colours: those arrays share the vertex
        // block, which the buffer frees through its first pointer.
        prmbuf.pvUVMap = nullptr;
        prmbuf.pColor = nullptr;
        // The grid's own add, with the material on the mesh: renderers
        // draw a vertex buffer's meshes with the meshes' materials.
        m_bSurface = m_vertexBuffer.AddPrimitiveBuffer(&m_material, 0, primitiveTriangle, prmbuf,
                                                       3 * layout.countTriangle, n) == 0;
        m_vertexBuffer.Flush();
      } else {
        // Also reached when the allocation succeeded but lacks a vertex or index array, so
        // whatever was allocated is given back here.
        m_vertexBuffer.FreePrimitiveBuffer(prmbuf);
      }
    }
  }
  MGLSprite::FlushImage(eye);
}

// A context without the 3D interface, or a buffer size not yet set, skips the surface; the
// children are painted either way.
void MGLSpriteMeshHighlight::PaintChildren(MGLPaintContextInterface* context, int32_t eye) {
  S3DRenderContextInterface* rc = context ? zsl_cast<S3DRenderContextInterface>(context) : nullptr;
  if (rc && m_nBufferWidth > 0 && m_nBufferHeight > 0) {
    if (!m_bSurface) {
      // Clears even without a mesh, so that the gloss of an earlier frame does not stay in the
      // buffer.
      rc->FillClearTarget(0, 0);
    } else {
      rc->SetMatrixTransformation(S3DMatrix(), S3DVector());
      const float cx = static_cast<float>(m_nBufferWidth) * 0.5f, cy = static_cast<float>(m_nBufferHeight) * 0.5f;
      // A stream's sizes may be anything positive: added in 64 bits.
      const float d = static_cast<float>(int64_t(m_nBufferWidth) + m_nBufferHeight);
      // An 800 x 600 buffer gives the centre (400, 300) and d = 1400. The camera stands d in front
      // of the plane z = 0 and the screen uses the same distance, which keeps that plane at buffer
      // scale.
      const float screen[3] = {cx, cy, d};
      rc->SetProjectionScreen(screen, 1.0, 1.0);
      // For d = 1400 the range is 350 to 2800 from the camera, so points with z between -1050 and
      // 1400 are kept.
      rc->SetZClipRange(d * 0.25f, d * 2.0f);
      rc->SetCameraAngleVector(S3DVector{cx, cy, 0.0}, S3DVector{cx, cy, -double(d)}, S3DVector{0.0, -1.0, 0.0});
      S3DLightEntry light;
      light.typeLight = lightTypeVector;
      light.rgbColor = 0x00FFFFFF;
      light.fpBrightness = 1.0f;
      light.fpAttenuationPower = 1.0f;
      light.vecDirection = S4DFloatVector{m_vLight[0], m_vLight[1], m_vLight[2], 0.0f};
      rc->SetLightEntries(&light, 1);
      // The context is shared with the children painted afterwards, so its shading flags are put
      // back once the surface is finished.
      const uint64_t saved = rc->GetShadingFlag();
      rc->SetShadingFlag(kRenderShadingFlags);
      rc->Begin3DRenderer(0);
      rc->FillClearTarget(0, 0);
      rc->AddVertexBuffer(&m_material, 0, &m_vertexBuffer);
      rc->End3DRenderer(0);
      rc->Finish();
      rc->SetShadingFlag(saved);
    }
  }
  MGLSprite::PaintChildren(context, eye);
}

// The vertex buffer, normals and m_bSurface are left out because the copy builds its own at its
// first FlushImage. The material stays as the copy's constructor made it.
void MGLSpriteMeshHighlight::CopyHighlightTo(MGLSpriteMeshHighlight* t) {
  CopySpriteTo(t);
  t->m_nBufferWidth = m_nBufferWidth;
  t->m_nBufferHeight = m_nBufferHeight;
  t->m_nColumns = m_nColumns;
  t->m_nRows = m_nRows;
  std::memcpy(t->m_vLight, m_vLight, sizeof m_vLight);
  t->m_points.SetLength(m_points.GetLength());
  if (t->m_points.GetLength() == m_points.GetLength() && m_points.GetLength() != 0)
    std::memcpy(t->m_points.GetData(), m_points.GetData(), size_t(m_points.GetLength()) * sizeof(S4DFloatVector));
}

MGLObject* MGLSpriteMeshHighlight::Duplicate() {
  auto* t = new MGLSpriteMeshHighlight(shadingMethodGouraud);
  if (!t) return nullptr;
  CopyHighlightTo(t);
  return t;
}

ZSLResult MGLSpriteMeshHighlight::WriteData(SFileInterface* file) {
  if (const ZSLResult r = MGLSprite::WriteData(file)) return r;
  const int32_t words[] = {m_nBufferWidth, m_nBufferHeight, m_nColumns, m_nRows};
  for (int32_t w : words)
    if (!WriteU32(file, static_cast<uint32_t>(w))) return 1;
  for (float v : m_vLight)
    if (!WriteFloat(file, v)) return 1;
  // The count could be worked out from the grid, but storing it lets ReadData check the two
  // against each other.
  if (!WriteU32(file, m_points.GetLength())) return 1;
  for (uint32_t i = 0; i < m_points.GetLength(); ++i) {
    const S4DFloatVector& p = m_points[i];
    if (!WriteFloat(file, p.x) || !WriteFloat(file, p.y) || !WriteFloat(file, p.z) || !WriteFloat(file, p.w))
      return 1;
  }
  return 0;
}

// Values go into locals first, so a short header changes neither the buffer size nor the light;
// the grid is emptied in that case.
ZSLResult MGLSpriteMeshHighlight::ReadData(SFileInterface* file) {
  if (const ZSLResult r = MGLSprite::ReadData(file)) return r;
  int32_t width, height, columns, rows;
  float light[3];
  uint32_t count;
  if (!ReadI32(file, &width) || !ReadI32(file, &height) || !ReadI32(file, &columns) || !ReadI32(file, &rows) ||
      !ReadFloat(file, &light[0]) || !ReadFloat(file, &light[1]) || !ReadFloat(file, &light[2]) ||
      !ReadU32(file, &count)) {
    ClearGrid();
    return 1;
  }
  m_nBufferWidth = width;
  m_nBufferHeight = height;
  std::memcpy(m_vLight, light, sizeof m_vLight);
  // The count must be the grid's own (a 0 x 0 grid may hold its one point
  // or none), and fit in what is left before anything is allocated.
  const bool empty = columns == 0 && rows == 0;
  // Widened before the + 1: the grid is not checked yet.
  const uint64_t want = empty ? 1 : uint64_t(int64_t(columns) + 1) * uint64_t(int64_t(rows) + 1);
  // A 4 x 3 grid must announce 20 points and have 320 bytes left. The product is taken in 64 bits,
  // so a huge count cannot wrap round and pass the test.
  if (!IsValidGrid(columns, rows) || (count != want && !(empty && count == 0)) ||
      uint64_t(count) * kPointBytes > BytesLeft(file)) {
    ClearGrid();
    return 1;
  }
  m_points.SetLength(count);
  if (m_points.GetLength() != count) {
    ClearGrid();
    return 1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    S4DFloatVector& p = m_points[i];
    if (!ReadFloat(file, &p.x) || !ReadFloat(file, &p.y) || !ReadFloat(file, &p.z) || !ReadFloat(file, &p.w)) {
      ClearGrid();
      return 1;
    }
  }
  // Set only after all points have arrived, so a failure on the way never leaves counts without
  // their points.
  m_nColumns = columns;
  m_nRows = rows;
  // The single point of a 0 x 0 grid had to be read to move past it in the stream; it is dropped
  // here to match GridPointCount.
  if (empty) m_points.SetLength(0);
  return 0;
}

// ---- Effectors ----

MGLObject* MGLSpriteWaveHighlight::Effector::Duplicate() { return new Effector; }
void MGLSpriteWaveHighlight::Effector::Initialize(int32_t, int32_t, int32_t, int32_t) {}
bool MGLSpriteWaveHighlight::Effector::Update(MGLSpriteWaveHighlight*, uint32_t) { return true; }
bool MGLSpriteWaveHighlight::Effector::Apply(MGLSpriteWaveHighlight*, S4DFloatVector*, int32_t, int32_t) {
  return false;
}

// The phase time is copied as well, so the copy continues in step with its source. A new wave
// parameter has to be added here too.
MGLObject* MGLSpriteWaveHighlight::WaveEffector::Duplicate() {
  auto* t = new WaveEffector;
  if (!t) return nullptr;
  t->SetWave(m_centreX, m_centreY, m_amplitude, m_period, m_speed);
  t->SetRepeat(m_rectLattice, m_nRepeat, m_fadeDistance);
  t->m_time = m_time;
  return t;
}

// Period is in seconds and speed in pixels per second, as Update counts time in seconds. Nothing
// is checked here, since Apply refuses unusable values, and the phase time is kept, so a running
// wave goes on from where it was.
void MGLSpriteWaveHighlight::WaveEffector::SetWave(double centreX, double centreY, double amplitude, double period,
                                                   double speed) {
  m_centreX = centreX;
  m_centreY = centreY;
  m_amplitude = amplitude;
  m_period = period;
  m_speed = speed;
}

void MGLSpriteWaveHighlight::WaveEffector::SetRepeat(const MGLImageRect& lattice, int32_t repeat, double fadeDistance) {
  m_rectLattice = lattice;
  // Each point sums (2n + 1)^2 sources: a script's count is held within the
  // limit, a negative one is none.
  m_nRepeat = repeat < 0 ? 0 : repeat > kMaxRepeat ? kMaxRepeat : repeat;
  m_fadeDistance = fadeDistance;
}

bool MGLSpriteWaveHighlight::WaveEffector::Update(MGLSpriteWaveHighlight*, uint32_t msecElapsed) {
  m_time += msecElapsed * 0.001;
  // With a period of 8, a time of 8.5 becomes 0.5. Whole periods do not alter the sine, so the
  // wave does not jump, and the time stays small enough to keep its precision.
  if (m_period > 0.0 && m_time > m_period) m_time -= std::floor(m_time / m_period) * m_period;
  return false;
}

bool MGLSpriteWaveHighlight::WaveEffector::Apply(MGLSpriteWaveHighlight*, S4DFloatVector* points, int32_t columns,
                                                 int32_t rows) {
  const double wavelength = m_speed * m_period;
  // Written as a negated comparison so that a NaN period is refused too. The divisions below need
  // both the period and the wavelength to be non-zero.
  if (!points || !(m_period > 0.0) || m_speed == 0.0 || columns < 0 || rows < 0) return false;
  const int32_t n = m_nRepeat;
  const uint64_t count = uint64_t(columns + 1) * uint64_t(rows + 1);
  for (uint64_t i = 0; i < count; ++i) {
    S4DFloatVector& p = points[i];
    // Sources sit on a square of lattice steps around the centre: a repeat of 0 gives the centre
    // alone, 1 gives 9 sources and the limit of 8 gives 289, each evaluated for each point.
    for (int64_t j = -n; j <= n; ++j)
      for (int64_t k = -n; k <= n; ++k) {
        const double dx = double(p.x) - (m_centreX + double(k) * m_rectLattice.w);
        const double dy = double(p.y) - (m_centreY + double(j) * m_rectLattice.h);
        const double d = std::sqrt(dx * dx + dy * dy);
        // With the defaults the wavelength is 50 * 8 = 400, so at time 0 a point 100 from the
        // centre is at sin(pi / 2) = 1 and u is the full amplitude, 50. The time is subtracted, so
        // for a positive speed the crests travel outwards.
        double u = m_amplitude * std::sin(2.0 * kPi * (d / wavelength - m_time / m_period));
        // The fade applies only to repeated waves: at distance 100 of 2000, 50 becomes 47.5. The
        // comparison also guards the division, as a fade distance of 0 or less is never above d.
        if (n != 0) u = d < m_fadeDistance ? u * (1.0 - d / m_fadeDistance) : 0.0;
        // Subtracted because the viewer is on the negative side, so a positive u rises towards it.
        // Starting from the present z lets sources and effectors add up.
        p.z = static_cast<float>(double(p.z) - u);
      }
  }
  return true;
}

ZSLResult MGLSpriteWaveHighlight::WaveEffector::WriteData(SFileInterface* file) {
  for (double v : {m_centreX, m_centreY, m_time, m_amplitude, m_period, m_speed})
    if (!WriteDouble(file, v)) return 1;
  return 0;
}

// Repeat, lattice and fade distance keep their present values; an effector newly made from a
// stream therefore has a repeat of 0 and no fade.
ZSLResult MGLSpriteWaveHighlight::WaveEffector::ReadData(SFileInterface* file) {
  double v[6];
  for (double& x : v)
    if (!ReadDouble(file, &x)) return 1;
  m_centreX = v[0], m_centreY = v[1], m_time = v[2], m_amplitude = v[3], m_period = v[4], m_speed = v[5];
  return 0;
}

// ---- Wave highlight ----

MGLSpriteWaveHighlight::MGLSpriteWaveHighlight() = default;
MGLSpriteWaveHighlight::~MGLSpriteWaveHighlight() = default;

// Initialize sees the sizes as they are now, and SetGridSize does not repeat the call, so set the
// grid and buffer size first. Effectors that come from ReadData or Duplicate are added without it.
void MGLSpriteWaveHighlight::AddEffector(Effector* effector) {
  if (!effector) return;
  effector->Initialize(m_nColumns, m_nRows, m_nBufferWidth, m_nBufferHeight);
  m_effectors.Add(effector);
}

void MGLSpriteWaveHighlight::UpdateFrame(uint32_t msecElapsed) {
  MGLSprite::UpdateFrame(msecElapsed);
  for (uint32_t i = 0; i < m_effectors.GetLength(); ++i) {
    Effector* e = m_effectors.GetAt(i);
    // Finished effectors are only blanked here, so the indexes hold still and none misses its
    // update; the backward loop then removes the gaps, including empty entries from a stream or a
    // copy.
    if (e && e->Update(this, msecElapsed)) m_effectors.SetAt(i, nullptr);
  }
  for (uint32_t i = m_effectors.GetLength(); i-- > 0;)
    if (!m_effectors.GetAt(i)) m_effectors.RemoveAt(i);

  // An empty grid has no steps to lay out.
  const uint32_t n = GridPointCount();
  if (n == 0) return;
  if (m_points.GetLength() < n) {
    m_points.SetLength(n);
    if (m_points.GetLength() < n) return;
  }
  // Neither count can be 0 here, as the point count was not. 800 pixels over 4 columns give steps
  // of 200, with points from x = 0 to x = 800, both edges included.
  const float stepX = static_cast<float>(m_nBufferWidth) / static_cast<float>(m_nColumns);
  const float stepY = static_cast<float>(m_nBufferHeight) / static_cast<float>(m_nRows);
  S4DFloatVector* p = m_points.GetData();
  // The flat layout is restored on each call, so displacements do not pile up from frame to frame;
  // points given through SetPoints are overwritten here as well.
  for (int32_t j = 0; j <= m_nRows; ++j)
    for (int32_t i = 0; i <= m_nColumns; ++i, ++p) {
      p->x = stepX * static_cast<float>(i);
      p->y = stepY * static_cast<float>(j);
      p->z = 0.0f;
    }
  if (m_effectors.GetLength() == 0) return;
  bool changed = false;
  // The |= does not short-circuit, so later effectors still run after one has reported a change.
  for (uint32_t i = 0; i < m_effectors.GetLength(); ++i)
    if (Effector* e = m_effectors.GetAt(i)) changed |= e->Apply(this, m_points.GetData(), m_nColumns, m_nRows);
  if (changed) PostUpdate(nullptr);
}

MGLObject* MGLSpriteWaveHighlight::Duplicate() {
  auto* t = new MGLSpriteWaveHighlight(shadingMethodGouraud);
  if (!t) return nullptr;
  CopyHighlightTo(t);
  for (uint32_t i = 0; i < m_effectors.GetLength(); ++i) {
    Effector* e = m_effectors.GetAt(i);
    MGLObject* copy = e ? e->Duplicate() : nullptr;
    // A copy that is not an Effector is deleted and leaves an empty entry, so the copy's list
    // keeps the same order and length.
    Effector* ce = copy ? static_cast<Effector*>(copy->DynamicCast(&Effector::m_RuntimeClass)) : nullptr;
    if (!ce) delete copy;
    t->m_effectors.Add(ce);
  }
  return t;
}

ZSLResult MGLSpriteWaveHighlight::WriteData(SFileInterface* file) {
  if (const ZSLResult r = MGLSpriteMeshHighlight::WriteData(file)) return r;
  if (!WriteU32(file, m_effectors.GetLength())) return 1;
  for (uint32_t i = 0; i < m_effectors.GetLength(); ++i)
    if (MGLObject::WriteObject(m_effectors.GetAt(i), file) != 0) return 1;
  return 0;
}

ZSLResult MGLSpriteWaveHighlight::ReadData(SFileInterface* file) {
  // Emptied before the mesh part is read, so a failure there cannot leave old effectors on a new
  // surface.
  m_effectors.RemoveAll();
  if (const ZSLResult r = MGLSpriteMeshHighlight::ReadData(file)) return r;
  uint32_t count;
  // Each record takes at least its 4-byte class-name count.
  if (!ReadU32(file, &count) || uint64_t(count) * 4 > BytesLeft(file)) return 1;
  // A null object alone does not tell an empty entry from the end of the stream; the watcher does,
  // by noting whether the read moved.
  ReadWatcher reader(file);
  for (uint32_t i = 0; i < count; ++i) {
    MGLObject* object = MGLObject::ReadObject(&reader);
    // A record cut off before its class-name count is a short read.
    if (!reader.TakeMoved()) {
      delete object;
      m_effectors.RemoveAll();
      return 1;
    }
    Effector* e = object ? static_cast<Effector*>(object->DynamicCast(&Effector::m_RuntimeClass)) : nullptr;
    // An object of another class is dropped but its place is kept as an empty entry, and reading
    // goes on; the next UpdateFrame removes it.
    if (!e) delete object;
    m_effectors.Add(e);
  }
  return 0;
}

}  // namespace MirelGL
