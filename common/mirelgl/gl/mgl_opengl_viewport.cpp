/*
 * Fits a logical view into a window or image, converts points between the two and loads the
 * matching projections. The size and rotation setters end in Update, which recomputes the fitted
 * rectangle and its transforms without any GL call. Apply then hands a viewport to GL and records
 * the area and offset that the projection setters read, so the working order is sizes, Apply,
 * projection. Projection loads go through LoadMatrix, which keeps the matrix's two depth terms for
 * the later depth conversions. Apply and LoadMatrix record their state even when no GL call can be
 * made.
 */
#include "common/mirelgl/gl/mgl_opengl_viewport.h"

#include <cmath>
#include <cstdint>

#include "common/mirelgl/gl/mgl_gl_check.h"
#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_shader_program.h"
#include "common/mirelgl/gl/mgl_projection.h"
#include "system/s_critical_section.h"

namespace MirelGL {

namespace gl = platform::gl;

namespace {

// x' = a X + b Y + tx as the six floats t0..t5 of the projection builders.
void ToScreenTransform(const MGLOpenGLViewport::Transform& t, float out[6]) {
  // b and c change places here: the array holds the factors of X (a, c), then those of Y (b, d),
  // then the translation.
  out[0] = t.a;
  out[1] = t.c;
  out[2] = t.b;
  out[3] = t.d;
  out[4] = t.tx;
  out[5] = t.ty;
}

// The transform is stored in floats, but the double arguments make the whole sum double.
MGLOpenGLViewport::Point Map(const MGLOpenGLViewport::Transform& t, double x, double y) {
  return {t.a * x + t.b * y + t.tx, t.c * x + t.d * y + t.ty};
}

// Runs f(i) over 0..count-1 in the order that never reads an element an
// earlier step of an overlapping conversion has written.
template <class F>
void ForEachSafe(const float* src, float* dst, int64_t count, F f) {
  // Byte spans in unsigned integers: a lying count cannot wrap a pointer.
  if (!src || !dst || count <= 0 || count > INT64_MAX / 4) return;
  const uintptr_t s = reinterpret_cast<uintptr_t>(src), d = reinterpret_cast<uintptr_t>(dst);
  const uintptr_t bytes = static_cast<uintptr_t>(count) * 4;
  // The destination starts inside the source, so a forward pass would overwrite elements still to
  // be read. With src at byte 1000, dst at 1004 and four floats, the first write would land on
  // src[1]; going from the last element down avoids that.
  if (d > s && d - s < bytes) {
    for (int64_t i = count; i-- > 0;) dst[i] = f(src[i]);
    return;
  }
  int64_t i = 0;
  // Equal pointers fail both tests, because their distance is 0, and so does a destination that
  // overlaps from below. Both cases take the single-step loop, where each source element is read
  // before anything is written over it.
  if ((d >= s && d - s >= bytes) || (s > d && s - d >= bytes)) {
    // Apart: four at a time.
    for (; i + 4 <= count; i += 4) {
      const float v0 = f(src[i]), v1 = f(src[i + 1]), v2 = f(src[i + 2]), v3 = f(src[i + 3]);
      dst[i] = v0;
      dst[i + 1] = v1;
      dst[i + 2] = v2;
      dst[i + 3] = v3;
    }
  }
  // Also finishes the up to three elements left over by the blocks of four.
  for (; i < count; ++i) dst[i] = f(src[i]);
}

// Converts an image in place, row by row. Rows may be padded: only the first width floats of each
// are touched. An image that fails a check is left as it was.
template <class F>
void ForEachRow(const MGLOpenGLViewport::FloatImage& image, F f) {
  if (!image.pixels || image.width <= 0 || image.height <= 0) return;
  // The width limit has to be tested first, since it keeps width * 4 from overflowing. A line
  // shorter than its pixels is refused, which also rules out negative line lengths.
  if (image.width > INT64_MAX / 4 || image.lineBytes < image.width * 4) return;
  // The last row's offset must be a number: a lying height or line length
  // gives nothing rather than a wrapped address.
  if (image.lineBytes > INT64_MAX / image.height) return;
  auto* base = reinterpret_cast<unsigned char*>(image.pixels);
  for (int64_t y = 0; y < image.height; ++y) {
    float* row = reinterpret_cast<float*>(base + y * image.lineBytes);
    ForEachSafe(row, row, image.width, f);
  }
}

// GL is called only on a context's device thread: elsewhere no context is
// current and the entry points may belong to an unloaded driver.
bool OnDeviceThread() { return MGLOpenGLContext::FindCurrent() != nullptr; }

}  // namespace

MGLOpenGLViewport::~MGLOpenGLViewport() {
  // A context keeps the record as its current projection; it must not
  // point at a gone record.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // The record may be current in a context other than this thread's, so each context in the chain
  // is checked.
  for (MGLOpenGLContext* c = MGLOpenGLContext::GetChainFirst(); c; c = c->GetChainNext()) {
    if (c->GetCurrentProjectionOf() == this) c->SetCurrentProjection(nullptr);
  }
}

void MGLOpenGLViewport::SetTargetSize(int32_t width, int32_t height) {
  m_targetWidth = width;
  m_targetHeight = height;
  Update();
}

void MGLOpenGLViewport::SetViewSize(int32_t width, int32_t height) {
  m_viewWidth = width;
  m_viewHeight = height;
  Update();
}

void MGLOpenGLViewport::DisableRotation() {
  m_rotationAllowed = false;
  Update();
}

void MGLOpenGLViewport::AllowRotation() {
  m_rotationAllowed = true;
  Update();
}

// No Update is needed, because the range plays no part in the fit. It takes effect with the next
// projection that is built; one already loaded keeps its depth terms.
void MGLOpenGLViewport::SetDepthRange(float nearZ, float farZ) {
  m_depthRangeSet = true;
  m_near = nearZ;
  m_far = farZ;
}

// Derives the viewport rectangle, both point transforms, the projection rotation and the view area
// from the sizes. Until it has run once, the viewport is an empty rectangle and the transforms are
// identities. The view area is set for the whole view, even while a sub-viewport is active.
void MGLOpenGLViewport::Update() {
  // The view sizes are divisors further down, so they may not be zero.
  if (m_viewWidth < 1) m_viewWidth = 1;
  if (m_viewHeight < 1) m_viewHeight = 1;
  // A negative target has no area.
  int64_t a = m_targetWidth > 0 ? m_targetWidth : 0;
  int64_t b = m_targetHeight > 0 ? m_targetHeight : 0;
  const int64_t c = m_viewWidth, d = m_viewHeight;
  // The view is turned only when one of view and target is strictly wide and the other strictly
  // tall. A square on either side never turns.
  m_rotated = m_rotationAllowed && ((d < c && a < b) || (c < d && b < a));
  // From here a and b are the target's sides as the turned view sees them, so the fit below serves
  // both cases.
  if (m_rotated) {
    const int64_t s = a;
    a = b;
    b = s;
  }
  // 64-bit products: sizes near 2^31 do not wrap.
  int64_t e, f, x, y;
  // Compares the aspects c / d and a / b by cross products, without division. A 640 x 480 view in
  // an 800 x 480 target gives 307200 < 384000, so the height fills and e = 640, x = 80. In an 800
  // x 800 target the width fills, with f = 600 and y = 100.
  if (c * b < d * a) {
    e = c * b / d;
    f = b;
    x = (a - e) / 2;
    y = 0;
  } else {
    e = a;
    f = d * a / c;
    x = 0;
    y = (b - f) / 2;
  }
  const float fc = static_cast<float>(c), fd = static_cast<float>(d);
  if (!m_rotated) {
    // The truncating division can leave one pixel uncovered, which is filled by stretching the
    // view. For 640 x 480 in 801 x 600, e comes out as 800 and is widened to 801.
    if (a == e + 1) {
      x = 0;
      e = a;
    }
    if (b == f + 1) {
      y = 0;
      f = b;
    }
    m_viewport = {static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(e),
                  static_cast<int32_t>(f)};
    m_viewToViewport = {static_cast<float>(e) / fc, 0.0f, 0.0f, static_cast<float>(f) / fd, 0.0f, 0.0f};
    m_projectionRotation = {};
    m_viewArea[0] = 0.0f;
    m_viewArea[1] = fc;
    m_viewArea[2] = fd;
    m_viewArea[3] = 0.0f;
  } else {
    // The fit was made with swapped sides, so position and size are swapped back into target axes.
    // A 640 x 480 view in a 480 x 800 target gives x = 0, y = 80, width 480, height 640.
    m_viewport = {static_cast<int32_t>(y), static_cast<int32_t>(x), static_cast<int32_t>(f),
                  static_cast<int32_t>(e)};
    // A quarter turn: with those sizes x' = 480 - Y and y' = X, so view corner (0, 0) lands on
    // (480, 0) and (640, 480) on (0, 640).
    m_viewToViewport = {0.0f, -(static_cast<float>(f) / fd), static_cast<float>(e) / fc, 0.0f,
                        static_cast<float>(f), 0.0f};
    m_projectionRotation = {0.0f, 1.0f, -1.0f, 0.0f, fd, 0.0f};
    m_viewArea[0] = 0.0f;
    m_viewArea[1] = fd;
    m_viewArea[2] = fc;
    m_viewArea[3] = 0.0f;
  }
  const Transform& t = m_viewToViewport;
  const float det = t.a * t.d - t.b * t.c;
  // A target without area gives a determinant of 0. Using it as the factor makes the inverse all
  // zeros instead of infinities.
  const float k = std::fabs(det) > 1e-8f ? 1.0f / det : det;
  Transform inv{t.d * k, -t.b * k, -t.c * k, t.a * k, 0.0f, 0.0f};
  // The inverse translation is the inverse linear part applied to the negated translation, so
  // inv.a to inv.d must be ready first.
  inv.tx = -(inv.a * t.tx + inv.b * t.ty);
  inv.ty = -(inv.c * t.tx + inv.d * t.ty);
  m_viewportToView = inv;
}

// Selects the whole view or a part of it for the projections that follow. Matrices already loaded
// do not change, so a projection has to be set again to pick up the new area or offset.
void MGLOpenGLViewport::Apply(const Rect* rect, const Offset* offset) {
  const bool whole = !rect || (rect->x == 0 && rect->y == 0 && rect->width == m_viewWidth &&
                               rect->height == m_viewHeight);
  const float vw = static_cast<float>(m_viewWidth), vh = static_cast<float>(m_viewHeight);
  const bool callGL = glViewport && OnDeviceThread();
  if (whole) {
    if (callGL) {
      MGL_GL_CHECK(glViewport(m_viewport.x, m_viewport.y, m_viewport.width, m_viewport.height));
    }
    m_subViewport = {0, 0, m_viewWidth, m_viewHeight};
    m_viewArea[0] = 0.0f;
    m_viewArea[1] = vw;
    m_viewArea[2] = vh;
    m_viewArea[3] = 0.0f;
    // The sub-viewport mapping keeps its old value; SetPerspective reads it only while this flag
    // is set.
    m_subViewportActive = false;
  } else {
    if (callGL) {
      MGL_GL_CHECK(glViewport(rect->x, rect->y, rect->width, rect->height));
    }
    m_subViewportActive = true;
    m_subViewport = *rect;
    const float x = static_cast<float>(rect->x), y = static_cast<float>(rect->y);
    const float w = static_cast<float>(rect->width), h = static_cast<float>(rect->height);
    m_viewArea[0] = x;
    m_viewArea[1] = x + w;
    m_viewArea[2] = y + h;
    m_viewArea[3] = y;
    // An empty rectangle maps nothing: its mapping stays finite.
    const float sx = w != 0.0f ? vw / w : 0.0f, sy = h != 0.0f ? vh / h : 0.0f;
    // Stretches the rectangle to the size of the whole view, with y counted from the view's lower
    // edge. For a 640 x 480 view and the rectangle 0, 0, 320, 240 both scales are 2 and ty = -(480
    // - 240) * 2 = -480, so view y 240 maps to 0 and 480 to 480.
    m_subViewportMapping = {sx, 0.0f, 0.0f, sy, -x * sx, -(vh - (h + y)) * sy};
  }
  m_offset = offset ? *offset : Offset{};
}

// Apply takes pointers and overwrites both members, so it is given copies.
void MGLOpenGLViewport::Reapply() {
  const Rect rect = m_subViewport;
  const Offset offset = m_offset;
  Apply(m_subViewportActive ? &rect : nullptr, &offset);
}

// Common end of both orthographic setters. A range given to SetDepthRange replaces the caller's
// near and far, and the offset from Apply goes into the matrix.
void MGLOpenGLViewport::OrthographicOver(MGLOpenGLShaderProgram* program, double left, double right, double bottom,
                                         double top, float nearZ, float farZ) {
  if (m_depthRangeSet) {
    nearZ = m_near;
    farZ = m_far;
  }
  float rotation[6];
  ToScreenTransform(m_projectionRotation, rotation);
  S4DFloatMatrix m;
  MakeOrthographicProjection(m_rotated, m_rotated ? rotation : nullptr, left, right, top, bottom, nearZ, farZ,
                             m_offset.x, m_offset.y, m);
  LoadProjection(program, m);
}

void MGLOpenGLViewport::SetOrthographic(MGLOpenGLShaderProgram* program) {
  OrthographicOver(program, m_viewArea[0], m_viewArea[1], m_viewArea[2], m_viewArea[3], -100000.0f, 100000.0f);
}

// With an area from 0 to 640, a depth origin of 320 and scale 2, the horizontal limits become -640
// and 640.
void MGLOpenGLViewport::SetScaledOrthographic(MGLOpenGLShaderProgram* program, double depthOriginX,
                                              double depthOriginY, double scale) {
  // The area moved so that the depth origin is its origin, then scaled.
  OrthographicOver(program, (m_viewArea[0] - depthOriginX) * scale, (m_viewArea[1] - depthOriginX) * scale,
                   (m_viewArea[2] - depthOriginY) * scale, (m_viewArea[3] - depthOriginY) * scale, -1000.0f,
                   100000.0f);
}

void MGLOpenGLViewport::SetPerspective(MGLOpenGLShaderProgram* program, float distance, double scale, double eyeX,
                                       double eyeY) {
  float rotation[6];
  ToScreenTransform(m_projectionRotation, rotation);
  const int32_t mode = m_depthRangeSet ? kPerspectiveDepthGL : 0;
  const double w = m_viewWidth * scale, h = m_viewHeight * scale;
  S4DFloatMatrix m;
  if (!m_subViewportActive) {
    MakePerspectiveProjection(mode, m_rotated ? rotation : nullptr, eyeX, eyeY, m_offset.x, m_offset.y, distance,
                              w, h, 0.0, 0.0, m_near, m_far, m);
  } else {
    // The sub-viewport shows the part of the whole view it covers: the eye
    // is placed where the mapping puts it, then the mapping is applied.
    const Transform& s = m_subViewportMapping;
    const Point eye = Map(s, eyeX, eyeY);
    MakePerspectiveProjection(mode, m_rotated ? rotation : nullptr, eye.x, eye.y, m_offset.x, m_offset.y,
                              distance, w, h, 0.0, 0.0, m_near, m_far, m);
    // Only the linear part is multiplied in; the mapping's translation has already acted on the
    // eye position.
    m *= S4DFloatMatrix(s.a, s.b, 0, 0, s.c, s.d, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
  }
  // The program is told the eye as the caller gave it, not the mapped one.
  LoadPerspective(program, m, eyeX, eyeY, distance);
}

// Loads the matrix into the program, or into the fixed-function stack when there is none and a
// context is current. The fixed-function path leaves GL in projection matrix mode.
void MGLOpenGLViewport::LoadMatrix(MGLOpenGLShaderProgram* program, const S4DFloatMatrix& matrix,
                                   bool orthographic) {
  MGLOpenGLContext* current = MGLOpenGLContext::FindCurrent();
  if (!program && current && glMatrixMode && glLoadIdentity && glMultMatrixf) {
    MGL_GL_CHECK(glMatrixMode(gl::PROJECTION));
    MGL_GL_CHECK(glLoadIdentity());
    // GL takes columns first.
    float t[16];
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) t[j * 4 + i] = matrix.m[i][j];
    }
    MGL_GL_CHECK(glMultMatrixf(t));
  } else if (program) {
    program->SetPerspectiveView(matrix);
  }
  // These fields must describe the same matrix: the flag picks the conversion formula and the two
  // terms are its constants.
  m_orthographic = orthographic;
  m_projectionValid = true;
  m_projection = matrix;
  m_depthA = matrix.m[2][2];
  m_depthB = matrix.m[2][3];
  if (current) current->SetCurrentProjection(this);
}

void MGLOpenGLViewport::LoadProjection(MGLOpenGLShaderProgram* program, const S4DFloatMatrix& matrix) {
  LoadMatrix(program, matrix, true);
}

void MGLOpenGLViewport::LoadPerspective(MGLOpenGLShaderProgram* program, const S4DFloatMatrix& matrix, double a,
                                        double b, double c) {
  LoadMatrix(program, matrix, false);
  if (program) program->SetViewParameters(float(a), float(b), float(c));
}

void MGLOpenGLViewport::ResetModelView(MGLOpenGLShaderProgram* program, bool flip) {
  if (!OnDeviceThread()) return;
  if (program) {
    S4DFloatMatrix identity;
    if (flip) identity.m[1][1] = -1.0f;
    program->SetModelView(identity, false);
  } else if (glMatrixMode && glLoadIdentity) {
    MGL_GL_CHECK(glMatrixMode(gl::MODELVIEW));
    MGL_GL_CHECK(glLoadIdentity());
    if (flip && glScalef) {
      MGL_GL_CHECK(glScalef(1.0f, -1.0f, 1.0f));
    }
  }
  if (glFrontFace) {
    // Two mirrorings cancel out: with both set the result is false and the front face stays
    // counter-clockwise.
    const bool clockwise = flip != m_mirroredProjection;
    if (clockwise)
      MGL_GL_CHECK(glFrontFace(gl::CW));
    else
      MGL_GL_CHECK(glFrontFace(gl::CCW));
  }
}

// Needs a loaded projection, as both terms start at 0. In perspective with A = 1 and B = -10,
// depth 0.9 gives -10 / (0.9 - 1) = 100, and a depth equal to A has no finite distance.
void MGLOpenGLViewport::DepthToDistance(const float* src, float* dst, int64_t count) const {
  const float a = m_depthA, b = m_depthB;
  if (m_orthographic) {
    ForEachSafe(src, dst, count, [a, b](float d) { return (d - b) / a; });
  } else {
    ForEachSafe(src, dst, count, [a, b](float d) { return b / (d - a); });
  }
}

void MGLOpenGLViewport::DistanceToDepth(const float* src, float* dst, int64_t count) const {
  const float a = m_depthA, b = m_depthB;
  if (m_orthographic) {
    ForEachSafe(src, dst, count, [a, b](float z) { return a * z + b; });
  } else {
    ForEachSafe(src, dst, count, [a, b](float z) { return (a * z + b) / z; });
  }
}

void MGLOpenGLViewport::DepthToDistance(const FloatImage& image) const {
  const float a = m_depthA, b = m_depthB;
  if (m_orthographic) {
    ForEachRow(image, [a, b](float d) { return (d - b) / a; });
  } else {
    ForEachRow(image, [a, b](float d) { return b / (d - a); });
  }
}

void MGLOpenGLViewport::DistanceToDepth(const FloatImage& image) const {
  const float a = m_depthA, b = m_depthB;
  if (m_orthographic) {
    ForEachRow(image, [a, b](float z) { return a * z + b; });
  } else {
    ForEachRow(image, [a, b](float z) { return (a * z + b) / z; });
  }
}

MGLOpenGLViewport::Point MGLOpenGLViewport::ViewToViewport(Point p) const {
  return Map(m_viewToViewport, p.x + m_offset.x, p.y + m_offset.y);
}

// Undoes ViewToViewport in reverse order: the offset was added before the mapping, so it comes off
// after the inverse.
MGLOpenGLViewport::Point MGLOpenGLViewport::ViewportToView(Point p) const {
  const Point v = Map(m_viewportToView, p.x, p.y);
  return {v.x - m_offset.x, v.y - m_offset.y};
}

// Uses the fitted rectangle of the whole view, even while a sub-viewport is active.
MGLOpenGLViewport::Point MGLOpenGLViewport::ViewToTarget(Point p) const {
  const Point v = ViewToViewport(p);
  return {v.x + m_viewport.x, v.y + m_viewport.y};
}

MGLOpenGLViewport::Point MGLOpenGLViewport::TargetToView(Point p) const {
  return ViewportToView({p.x - m_viewport.x, p.y - m_viewport.y});
}

// ViewToTarget folded into one transform, with offset and viewport origin in the translation. At
// scale 1, offset x 10 and viewport x 80, tx is 90.
MGLOpenGLViewport::Transform MGLOpenGLViewport::GetViewToTargetTransform() const {
  const Transform& t = m_viewToViewport;
  const float ox = static_cast<float>(m_offset.x), oy = static_cast<float>(m_offset.y);
  return {t.a, t.b, t.c, t.d, t.a * ox + t.b * oy + t.tx + static_cast<float>(m_viewport.x),
          t.c * ox + t.d * oy + t.ty + static_cast<float>(m_viewport.y)};
}

}  // namespace MirelGL
