// MGLOpenGLViewport: how a renderer's logical view (for example 640 x 480)
// sits in its target (window or image), and the projection it loaded.
//
// The view is fitted into the target keeping its aspect (letterbox or
// pillarbox), optionally turned a quarter when the orientations differ.
// Transforms are {a, b, c, d, tx, ty}: x' = a X + b Y + tx,
// y' = c X + d Y + ty. A loaded projection makes the record the current
// projection of the context current on the calling thread; texture and
// frame buffer read-backs use it to turn depths into distances:
// orthographic d = A z + B (inverse z = (d - B) / A), perspective
// d = (A z + B) / z (inverse z = B / (d - A)), A and B the matrix's row 2,
// columns 2 and 3. Calls with GL run on the context's thread.
#pragma once
#include <cstdint>

#include "common/mirelgl/s4d_float_matrix.h"

namespace MirelGL {

class MGLOpenGLShaderProgram;

class MGLOpenGLViewport {
 public:
  struct Transform {
    float a = 1.0f, b = 0.0f, c = 0.0f, d = 1.0f, tx = 0.0f, ty = 0.0f;
  };
  struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
  };
  struct Offset {
    int32_t x = 0, y = 0;
  };
  struct Point {
    double x = 0.0, y = 0.0;
  };
  // A float image's rows for the in-place depth conversions.
  struct FloatImage {
    float* pixels = nullptr;
    int64_t width = 0;
    int64_t height = 0;
    int64_t lineBytes = 0;
  };

  MGLOpenGLViewport() = default;
  // Leaves the current projection of the calling thread's context.
  ~MGLOpenGLViewport();
  MGLOpenGLViewport(const MGLOpenGLViewport&) = delete;
  MGLOpenGLViewport& operator=(const MGLOpenGLViewport&) = delete;

  void SetTargetSize(int32_t width, int32_t height);
  void SetViewSize(int32_t width, int32_t height);
  void DisableRotation();
  void AllowRotation();
  void SetDepthRange(float nearZ, float farZ);
  void Update();

  // glViewport for the whole fitted view (rect null or the full view) or a
  // sub-viewport of it; offset shifts view points before mapping.
  void Apply(const Rect* rect, const Offset* offset);
  void Reapply();

  // Programs receive their matrices through the program class; a program
  // here is only remembered as the receiver, the fixed-function matrices
  // are loaded without one.
  void SetOrthographic(MGLOpenGLShaderProgram* program);
  void SetScaledOrthographic(MGLOpenGLShaderProgram* program, double depthOriginX, double depthOriginY,
                             double scale);
  void SetPerspective(MGLOpenGLShaderProgram* program, float distance, double scale, double eyeX, double eyeY);
  void LoadProjection(MGLOpenGLShaderProgram* program, const S4DFloatMatrix& matrix);
  void LoadPerspective(MGLOpenGLShaderProgram* program, const S4DFloatMatrix& matrix, double eyeX, double eyeY,
                       double distance);
  // Identity model-view (y negated with flip) and the front face to match:
  // counter-clockwise in window coordinates, clockwise when exactly one of
  // flip and the mirrored projection turns the picture over.
  void ResetModelView(MGLOpenGLShaderProgram* program, bool flip);
  // The loaded projection mirrors y in window coordinates: a texture
  // target keeps the image's first row at GL's row 0, so a face the engine
  // sees counter-clockwise (its front) turns clockwise in GL's window.
  void SetMirroredProjection(bool mirrored) { m_mirroredProjection = mirrored; }

  // Four at a time when the arrays do not overlap; src may equal dst.
  void DepthToDistance(const float* src, float* dst, int64_t count) const;
  void DistanceToDepth(const float* src, float* dst, int64_t count) const;
  void DepthToDistance(const FloatImage& image) const;
  void DistanceToDepth(const FloatImage& image) const;

  Point ViewToTarget(Point p) const;
  Point TargetToView(Point p) const;
  Point ViewToViewport(Point p) const;
  Point ViewportToView(Point p) const;
  Transform GetViewToTargetTransform() const;

  int32_t GetTargetWidth() const { return m_targetWidth; }
  int32_t GetTargetHeight() const { return m_targetHeight; }
  int32_t GetViewWidth() const { return m_viewWidth; }
  int32_t GetViewHeight() const { return m_viewHeight; }
  Rect GetViewport() const { return m_viewport; }
  Rect GetSubViewport() const { return m_subViewport; }
  bool IsSubViewportActive() const { return m_subViewportActive; }
  bool IsRotated() const { return m_rotated; }
  bool IsOrthographic() const { return m_orthographic; }
  bool IsProjectionValid() const { return m_projectionValid; }
  const S4DFloatMatrix& GetProjection() const { return m_projection; }
  float GetDepthA() const { return m_depthA; }
  float GetDepthB() const { return m_depthB; }
  float GetNear() const { return m_near; }
  float GetFar() const { return m_far; }
  const Transform& GetViewToViewport() const { return m_viewToViewport; }
  const Transform& GetViewportToView() const { return m_viewportToView; }
  const Transform& GetProjectionRotation() const { return m_projectionRotation; }
  const Transform& GetSubViewportMapping() const { return m_subViewportMapping; }
  // View area {left, right, bottom, top}.
  const float* GetViewArea() const { return m_viewArea; }

 private:
  void LoadMatrix(MGLOpenGLShaderProgram* program, const S4DFloatMatrix& matrix, bool orthographic);
  void OrthographicOver(MGLOpenGLShaderProgram* program, double left, double right, double bottom, double top,
                        float nearZ, float farZ);

  int32_t m_targetWidth = 800;
  int32_t m_targetHeight = 480;
  int32_t m_viewWidth = 640;
  int32_t m_viewHeight = 480;
  Rect m_viewport;
  Rect m_subViewport;
  Offset m_offset;
  float m_viewArea[4] = {0.0f, 640.0f, 480.0f, 0.0f};
  bool m_rotationAllowed = false;
  bool m_rotated = false;
  bool m_subViewportActive = false;
  bool m_depthRangeSet = false;
  bool m_orthographic = false;
  float m_near = 10.0f;
  float m_far = 100000.0f;
  bool m_projectionValid = false;
  bool m_mirroredProjection = false;
  S4DFloatMatrix m_projection = S4DFloatMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  float m_depthA = 0.0f;
  float m_depthB = 0.0f;
  Transform m_viewToViewport;
  Transform m_viewportToView;
  Transform m_projectionRotation;
  Transform m_subViewportMapping;
};

}  // namespace MirelGL
