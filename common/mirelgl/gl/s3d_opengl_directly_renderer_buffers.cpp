// The OpenGL direct renderer: recorded vertex buffers (one draw through a
// default program from the buffer's GL copy, or the replay into the
// renderer's own primitives) and presenting a window's frame.
#include <cstring>

#include "common/mirelgl/gl/mgl_gl_check.h"
#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/mgl_projection.h"
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_variant_buffer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer_playback.h"

namespace MirelGL {

namespace gl = platform::gl;

namespace {

// Instances one draw may carry: their records must fit a GL buffer size.
constexpr uint64_t kMaxInstances = 0x7FFFFFFFu / MGLOpenGLVertexBuffer::kInstanceBytes;

// Face culling and depth mask values of the render-buffer state as the
// program's overrides (each drops the program's cached material when it
// changes).
void SyncProgramOverrides(MGLOpenGLDefaultShader* program, const OptionalContextSet& state) {
  const int32_t cull = state.faceCulling;
  const int32_t depth = state.depthMask;
  if (cull != program->GetCullModeOverride()) program->SetCullModeOverride(cull);
  if (depth != program->GetDepthModeOverride()) program->SetDepthModeOverride(depth);
}

// Whether every variant (null: the draw's own) shows the same meshes of
// [first, end) with the same materials: only then one instanced draw can
// stand for all of them (the program reads bones and morphing per
// instance, not the meshes drawn).
bool SameMeshSelection(S3DVertexVariantBuffer* const* variants, uint32_t count, S3DVertexVariantBuffer* own,
                       int32_t first, int32_t end) {
  S3DVertexVariantBuffer* base = count && variants[0] ? variants[0] : own;
  for (uint32_t i = 1; i < count; ++i) {
    S3DVertexVariantBuffer* v = variants[i] ? variants[i] : own;
    if (v == base) continue;
    if (!v || !base) return false;
    for (int32_t m = first; m < end; ++m) {
      if (v->IsEnabledToRenderMesh(m) != base->IsEnabledToRenderMesh(m) ||
          v->GetMaterialToRenderMesh(m) != base->GetMaterialToRenderMesh(m))
        return false;
    }
  }
  return true;
}

}  // namespace

int32_t S3DOpenGLDirectlyRenderer::AddVertexBuffer(S3DMaterial*, uint32_t, S3DVertexBufferInterface* vb,
                                                   int32_t iFirst, int32_t iEnd, int32_t nInstancing,
                                                   const S4DFloatMatrix* pMatrixInstance,
                                                   const S3DColor* pColorInstance) {
  if (!vb) return 3;
  S3DRenderVariantBuffer* named = nullptr;
  // The renderers' one rule (s3d_vertex_buffer_playback.h): a render
  // buffer or variant buffer draws here; any other buffer (a proxy, a
  // model with its placement) draws itself and hands its buffer back.
  S3DRenderBuffer* buffer = S3DRenderBufferOf(vb, named);
  // A buffer that names itself (directly or through others) would play
  // without end, or, named twice, twice as often at every level.
  const void* key = buffer ? static_cast<const void*>(buffer) : static_cast<const void*>(vb);
  if (m_playDepth >= kMaxBufferPlayNesting) return 1;
  for (uint32_t i = 0; i < m_playDepth; ++i) {
    if (m_playing[i] == key) return 1;
  }
  struct Depth {
    uint32_t& d;
    Depth(uint32_t& depth, const void** playing, const void* key) : d(depth) { playing[d++] = key; }
    ~Depth() { --d; }
  } depth(m_playDepth, m_playing, key);
  // Instances only with their matrices; colours alone draw once.
  if (nInstancing <= 0 || !pMatrixInstance) {
    nInstancing = 0;
    pMatrixInstance = nullptr;
    pColorInstance = nullptr;
  }
  if (uint64_t(nInstancing) > kMaxInstances) return 1;
  if (!buffer) {
    // A buffer of its own kind draws itself into this renderer.
    return vb->RenderBufferTo(this, 0, 0, iFirst, iEnd, nInstancing, pMatrixInstance, pColorInstance);
  }
  // A render variant buffer without a variant shows no mesh (its variant
  // slots answer as for missing meshes).
  if (named && !named->GetVariantBuffer()) return 0;
  const uint32_t meshes = buffer->GetMeshCount();
  const uint32_t first = iFirst > 0 ? uint32_t(iFirst) : 0;
  const uint32_t end = iEnd < 0 || uint32_t(iEnd) > meshes ? meshes : uint32_t(iEnd);
  if (first >= end) return 0;

  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  ReleaseKeptImage();
  if (context) BindOwnTarget(context);
  // The program bound for 3D (bound again when another user of the
  // context took it), else the default program the shading flags choose,
  // bound for this draw only (2D paint stays on the fixed-function
  // pipeline).
  if (context && m_in3D) SelectShaderForMaterial(nullptr);
  MGLOpenGLDefaultShader* program = context ? BoundShader() : nullptr;
  bool borrowed = false;
  if (context && !program) {
    MGLOpenGLShaderProgram* chosen = context->SelectDefaultProgram(uint32_t(GetShadingFlag()));
    if (chosen && chosen->GetProgram() && chosen->IsKindOf(&MGLOpenGLDefaultShader::m_RuntimeClass)) {
      program = static_cast<MGLOpenGLDefaultShader*>(chosen);
      borrowed = true;
    }
  }
  if (program) {
    const int32_t result = DrawBufferWithProgram(context, program, borrowed, buffer, named, int32_t(first),
                                                 int32_t(end), nInstancing, pMatrixInstance, pColorInstance);
    if (result >= 0) return result;
  }
  return ReplayBuffer(buffer, named, int32_t(first), int32_t(end), nInstancing, pMatrixInstance, pColorInstance);
}

bool S3DOpenGLDirectlyRenderer::CollectVariantInstances(S3DRenderVariantBuffer* named) {
  m_variantMatrices.SetLength(0);
  m_variantColors.SetLength(0);
  m_variants.SetLength(0);
  const uint32_t n = named->GetInstancingCount();
  if (!n) return true;
  if (n > kMaxInstances || !m_variantMatrices.TryReserve(n) || !m_variantColors.TryReserve(n) ||
      !m_variants.TryReserve(n))
    return false;
  m_variantMatrices.SetLength(n);
  m_variantColors.SetLength(n);
  m_variants.SetLength(n);
  // The list may have changed since it was counted: nothing then.
  if (named->GetInstancingEntries(m_variants.GetData(), m_variantMatrices.GetData(), m_variantColors.GetData(), 0,
                                  n) != n) {
    m_variantMatrices.SetLength(0);
    m_variantColors.SetLength(0);
    m_variants.SetLength(0);
    return false;
  }
  return true;
}

int32_t S3DOpenGLDirectlyRenderer::DrawBufferWithProgram(MGLOpenGLContext* context, MGLOpenGLDefaultShader* program,
                                                         bool borrowed, S3DRenderBuffer* buffer,
                                                         S3DRenderVariantBuffer* named, int32_t first, int32_t end,
                                                         int32_t instances, const S4DFloatMatrix* matrices,
                                                         const S3DColor* colors) {
  if (borrowed || context->GetCurrentProgram() != program) {
    // -1: not bound, the replay draws instead.
    if (program->BeginRendering() != 0) return -1;
    S4DFloatMatrix projection;
    if (m_in3D && GetPerspectiveMatrix(projection)) {
      if (m_renderToTexture) {
        for (int j = 0; j < 4; ++j) projection.m[1][j] = -projection.m[1][j];
      }
    } else {
      const double w = m_viewport.w > 0 ? m_viewport.w : 1, h = m_viewport.h > 0 ? m_viewport.h : 1;
      MakeOrthographicProjection(!m_renderToTexture, nullptr, 0.0, w, 0.0, h, -100000.0, 100000.0, 0.0, 0.0,
                                 projection);
    }
    program->SetPerspectiveView(projection);
    const float* screen = GetProjectionScreen();
    program->SetViewParameters(screen[0], screen[1], screen[2]);
    S3DMatrix cameraMatrix;
    S3DVector cameraPosition;
    GetCamera(cameraMatrix, cameraPosition);
    program->SetCameraView(S4DFloatMatrix(cameraMatrix, S3DVector{-cameraPosition.x, -cameraPosition.y,
                                                                  -cameraPosition.z}));
  }
  SyncProgramOverrides(program, GetRenderBufferState());
  // The model-view is the current 3D transformation seen by the camera;
  // the colours and transparency are the stack's.
  S3DMatrix matrix;
  S3DVector vector;
  ComputeViewTransformation(matrix, vector);
  const S4DFloatMatrix modelView(matrix, vector);
  S3DColor color;
  GetCurrentColors(color);
  color.rgbMul |= 0xFF000000u;
  const int32_t transparency = CurrentTransparency();
  S3DRenderBuffer::VariantBuffer* variant = named ? named->GetVariantBuffer() : nullptr;
  int32_t result = 0;
  if (named && !instances && named->IsMultiInstancingMode()) {
    // The variant buffer's own instances, each with its variant: in one
    // draw when the program reads each instance's variant itself, else
    // one draw per instance after its variant is applied.
    if (!CollectVariantInstances(named)) return 1;
    const uint32_t n = m_variants.GetLength();
    if (n && program->IsInstancing() && program->IsVertexTextureMode() &&
        SameMeshSelection(m_variants.GetData(), n, variant, first, end)) {
      program->SetInstanceList(m_variantMatrices.GetData(), m_variantColors.GetData(), n, m_variants.GetData());
      result = program->DrawRenderBuffer(modelView, &color, transparency, buffer, first, end, 0, nullptr,
                                         m_variants[0] ? m_variants[0] : variant);
    } else {
      for (uint32_t i = 0; i < n; ++i) {
        program->SetInstanceList(&m_variantMatrices[i], &m_variantColors[i], 1);
        const int32_t r = program->DrawRenderBuffer(modelView, &color, transparency, buffer, first, end, 0, nullptr,
                                                    m_variants[i] ? m_variants[i] : variant);
        if (r) result = r;
      }
    }
  } else {
    program->SetInstanceList(matrices, colors, uint32_t(instances));
    result = program->DrawRenderBuffer(modelView, &color, transparency, buffer, first, end, 0, nullptr, variant);
  }
  program->SetInstanceList(nullptr, nullptr, 0);
  m_hasDrawn = true;
  if (borrowed) {
    // Back to the fixed-function pipeline: no program, no vertex buffer
    // bound under the client arrays.
    program->ReleaseState();
    context->UseProgram(nullptr);
  }
  return result;
}

int32_t S3DOpenGLDirectlyRenderer::ReplayBuffer(S3DRenderBuffer* buffer, S3DRenderVariantBuffer* named,
                                                int32_t first, int32_t end, int32_t instances,
                                                const S4DFloatMatrix* matrices, const S3DColor* colors) {
  // The variant's enabled meshes, materials, bones and morphing become the
  // meshes' own, as the program's draw makes them.
  S3DRenderBuffer::VariantBuffer* variant = named ? named->GetVariantBuffer() : nullptr;
  if (named && !instances && named->IsMultiInstancingMode()) {
    if (!CollectVariantInstances(named)) return 1;
    int32_t result = 0;
    for (uint32_t i = 0; i < m_variants.GetLength(); ++i) {
      S3DVertexVariantBuffer* own = m_variants[i] ? m_variants[i] : variant;
      if (own && buffer->UpdateVertexVariant(own, first, end)) continue;
      // Copies: a nested draw may collect another variant buffer's list.
      const S4DFloatMatrix m = m_variantMatrices[i];
      const S3DColor c = m_variantColors[i];
      const int32_t r = buffer->S3DRenderBuffer::RenderBufferTo(this, 0, 0, first, end, 1, &m, &c);
      if (r) result = r;
    }
    return result;
  }
  if (variant && buffer->UpdateVertexVariant(variant, first, end)) return 1;
  // The render buffer's own playback: a render vertex buffer's override
  // would hand its ranges back to this operation.
  return buffer->S3DRenderBuffer::RenderBufferTo(this, 0, 0, first, end, instances, matrices, colors);
}

// ---- Presenting ----

void S3DOpenGLDirectlyRenderer::PresentIfWindow(MGLOpenGLContext* context) {
  // Only a frame drawn into the window's back buffer: texture targets and
  // frame buffers bound by GL calls of others are not the window's.
  // Another renderer's target bound since the last draw is let go.
  if (!context || m_colorTexture) return;
  BindOwnTarget(context);
  if (context->GetBoundFrameBuffer()) return;
  if (glGetIntegerv) {
    gl::GLint bound = 0;
    if (!MGL_GL_CHECK(glGetIntegerv(gl::FRAMEBUFFER_BINDING, &bound)) || bound != 0) return;
  }
  context->PresentFrame();
}

}  // namespace MirelGL
