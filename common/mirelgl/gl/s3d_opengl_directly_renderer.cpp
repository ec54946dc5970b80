// The OpenGL direct renderer: targets, frames and 2D paint.
#include "common/mirelgl/gl/s3d_opengl_directly_renderer.h"

#include <cmath>
#include <cstring>

#include "common/mirelgl/gl/mgl_gl_check.h"
#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/mgl_opengl_shader_program.h"
#include "common/mirelgl/gl/mgl_projection.h"
#include "common/mirelgl/mgl_image_object.h"
#include "system/s_limits.h"
#include "system/s_trace.h"

namespace MirelGL {

namespace gl = platform::gl;

S3D_RENDER_CONTEXT_IMPLEMENT_CLASS(S3DOpenGLDirectlyRenderer, "MirelGL::S3DOpenGLDirectlyRenderer")

namespace {

// These two names select the eye buffers of a window drawing in stereo; SelectParallaxView passes
// them to glDrawBuffer for views 0 and 1.
constexpr gl::GLenum kBackLeft = 0x0402;
constexpr gl::GLenum kBackRight = 0x0403;

// One axis of a copy: a negative source or destination start moves both
// starts and shortens the run, which then ends inside both images.
void ClipCopyAxis(int64_t& source, int64_t& target, int64_t& length, int64_t sourceSize, int64_t targetSize) {
  // Worked example: source -10, target 5, length 50, a source of 100 and a target of 40. This step
  // gives target 15, length 40 and source 0; the end check at the bottom then cuts the length to
  // 40 - 15 = 25. The length can come out zero or negative when the images do not meet, so the
  // caller has to test it.
  if (source < 0) {
    target -= source;
    length += source;
    source = 0;
  }
  if (source + length > sourceSize) length = sourceSize - source;
  // With source 0, target -8 and length 20 this gives source 8, length 12 and target 0. The source
  // end stays where it was (0 + 20 = 8 + 12), so the source check above still holds afterwards.
  if (target < 0) {
    source -= target;
    length += target;
    target = 0;
  }
  if (target + length > targetSize) length = targetSize - target;
}

// The fixed-function state reset, then GL's depth test and writing as the
// context's cache word has them (the reset turns the test off, and a later
// draw that finds the word unchanged issues nothing).
void ResetFixedState(MGLOpenGLRenderingContext& state) {
  state.ResetState();
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  if (!context) return;
  const int32_t mode = context->m_depthMode;
  // The reset has already turned the depth test off, so for this word the write mask alone is left
  // to issue.
  if (mode == MGLOpenGLContext::kDepthOff) {
    MGL_GL_CHECK(glDepthMask(gl::FALSE));
    return;
  }
  if (mode != MGLOpenGLContext::kDepthTestWrite && mode != MGLOpenGLContext::kDepthTestNoWrite &&
      mode != MGLOpenGLContext::kDepthGreaterNoWrite) {
    // A word this renderer does not know: the next draw issues its own.
    context->m_depthMode = MGLOpenGLContext::kDepthOff;
    MGL_GL_CHECK(glDepthMask(gl::FALSE));
    return;
  }
  // The three known words share this path: one compares with GREATER, the others with LEQUAL, and
  // kDepthTestWrite is the one that leaves depth writing on. GL and the cached word then agree
  // again, which ApplyPaintState relies on when it skips its calls.
  MGL_GL_CHECK(glEnable(gl::DEPTH_TEST));
  MGL_GL_CHECK(glDepthFunc(mode == MGLOpenGLContext::kDepthGreaterNoWrite ? gl::GREATER : gl::LEQUAL));
  MGL_GL_CHECK(glDepthMask(mode == MGLOpenGLContext::kDepthTestWrite ? gl::TRUE : gl::FALSE));
}

}  // namespace

S3DOpenGLDirectlyRenderer::S3DOpenGLDirectlyRenderer() {
  // Until a target is attached the viewport is the view state's own starting size, so the 2D
  // projection has something to measure.
  m_viewport = MGLImageRect(0, 0, m_viewState.GetViewWidth(), m_viewState.GetViewHeight());
  S3DRenderParameterContext::SetShadingFlag(0x400);
  ApplyShadingFlags();
}

S3DOpenGLDirectlyRenderer::~S3DOpenGLDirectlyRenderer() {
  ForgetProgramOwner();
  // The context must not keep the binding of a frame buffer that goes
  // away: a later renderer at the same address would take it for its own.
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  if (context && context->GetBoundFrameBuffer() == &m_frameBuffer) context->BindFrameBuffer(nullptr);
  m_frameBuffer.ReleaseFrameBuffer();
}

// Makes room for n floats, rounding the length up to a multiple of step so that slowly growing
// draws do not reallocate each time: n = 100 with step 64 gives 128. The array never shrinks here.
// Returns null when n is over the limit or the array could not grow, and callers must then skip
// the draw. The pointer is good until the same array grows again; step must not be zero.
float* S3DOpenGLDirectlyRenderer::GrowFloats(MSystem::SArray<float>& array, uint64_t n, uint64_t step) {
  if (n > MSystem::Limits::kMaxWholeBlockBytes) return nullptr;
  if (array.GetLength() < n) {
    const uint64_t grown = (n + step - 1) / step * step;
    array.SetLength(uint32_t(grown));
    if (array.GetLength() < n) return nullptr;
  }
  return array.GetData();
}

// ---- Shading ----

void S3DOpenGLDirectlyRenderer::ReapplyAll() {
  // Binds the program again from its start state, with everything 3D on it.
  m_boundProgram = nullptr;
  ApplyShadingFlags();
  ApplyViewport();
  ApplyProjectionOfMode();
  // In 3D, lights and fog are sent from here when the steps above left no program bound.
  if (m_in3D && !m_boundProgram) ApplyLightsAndFog();
}

// ---- Targets ----

void S3DOpenGLDirectlyRenderer::ApplyViewport() {
  // The GL entry points are pointers that may be null, hence the test of glViewport itself beside
  // the one for a current context. The stored m_viewport is kept either way and is sent at the
  // next call that finds both.
  if (!glViewport || !MGLOpenGLContext::FindCurrent()) return;
  MGL_GL_CHECK(glViewport(m_viewport.x, m_viewport.y, m_viewport.w, m_viewport.h));
}

// Sets up one unit per pixel over the viewport, with the model view reset, so that 2D vertices can
// be given directly in viewport coordinates. It reads m_viewport and m_renderToTexture, so both
// must be up to date before the call.
void S3DOpenGLDirectlyRenderer::Apply2DProjection() {
  if (!MGLOpenGLContext::FindCurrent()) return;
  // An empty viewport counts as 1 by 1, since an orthographic matrix divides by the width and the
  // height.
  const double w = m_viewport.w > 0 ? m_viewport.w : 1, h = m_viewport.h > 0 ? m_viewport.h : 1;
  S4DFloatMatrix m;
  // Texture targets keep the image's first row at GL's row 0.
  MakeOrthographicProjection(!m_renderToTexture, nullptr, 0.0, w, 0.0, h, -100000.0, 100000.0, 0.0, 0.0, m);
  m_viewState.LoadProjection(BoundShader(), m);
  // The view state is told of the flip together with the matrix that contains it; a mirrored y
  // axis also reverses the winding of triangles on screen.
  m_viewState.SetMirroredProjection(m_renderToTexture);
  m_viewState.ResetModelView(BoundShader(), false);
}

// Resolves both images to their GL resources and creates the frame buffer before the stored
// targets change, so a refusal (3) or a creation error leaves the earlier attachment in place.
// Without a usable colour resource the renderer draws into the window instead, even when a depth
// image was given. The order at the end matters: shading, then viewport, then the projection
// computed from it.
int32_t S3DOpenGLDirectlyRenderer::AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer,
                                                     const MGLImageRect* view) {
  ReleaseKeptImage();
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  // An image larger than GL's largest texture can be no target: refused
  // before anything changes (its fills would reach no pixel).
  const auto tooLarge = [context](MGLImageObject* image) {
    // A limit of zero or less counts as unknown and refuses nothing. The sizes are compared in 64
    // bits, so the widening comes before the comparison.
    return context && image && context->m_maxTextureSize > 0 &&
           (int64_t(image->GetWidth()) > context->m_maxTextureSize ||
            int64_t(image->GetHeight()) > context->m_maxTextureSize);
  };
  if (tooLarge(target) || tooLarge(zbuffer)) return 3;
  MGLImageRect colorPlace, depthPlace;
  MGLOpenGLTextureBuffer* colorStore =
      context && target ? MGLOpenGLTextureBuffer::FromImageObject(context, target, &colorPlace) : nullptr;
  MGLOpenGLTextureBuffer* depthStore =
      context && zbuffer ? MGLOpenGLTextureBuffer::FromImageObject(context, zbuffer, &depthPlace) : nullptr;
  MGLOpenGLTextureBuffer::GLResource* color = colorStore ? colorStore->GetResource(context) : nullptr;
  MGLOpenGLTextureBuffer::GLResource* depth = depthStore ? depthStore->GetResource(context) : nullptr;
  // A record with neither a texture nor a render buffer has nothing to attach, so it is treated as
  // if there were no resource at all.
  if (color && !color->texture && !color->renderBuffer) color = nullptr;
  if (depth && !depth->texture && !depth->renderBuffer) depth = nullptr;
  if (color) {
    const int32_t error = m_frameBuffer.CreateFrameBuffer();
    if (error != 0) return error;
  }
  S3DRenderParameterContext::AttachTargetImage(target, zbuffer, view);
  m_colorTexture = color;
  m_depthTexture = depth;
  MGLImageRect rect;
  S3DRenderParameterContext::GetViewPort(&rect);
  if (color) {
    m_frameBuffer.BindTargets(colorStore, depth ? depthStore : nullptr);
    // A depth image GL cannot attach (a colour format, say) would leave
    // nothing drawable: the colour target draws without it.
    if (depth && glCheckFramebufferStatus &&
        glCheckFramebufferStatus(m_frameBuffer.GetBindTarget()) != gl::FRAMEBUFFER_COMPLETE) {
      MSystem::Trace("depth image left out of the target.\n");
      depth = nullptr;
      m_depthTexture = nullptr;
      m_frameBuffer.BindTargets(colorStore, nullptr);
    }
    // m_keepViewport leaves the view state's size alone; the viewport rectangle below is still
    // replaced.
    if (!m_keepViewport) m_viewState.SetViewSize(target->GetWidth(), target->GetHeight());
    // An image may occupy only part of its texture, so the view is shifted by the image's place
    // there: a view at (10, 20) of 100 by 50 in an image placed at (256, 0) gives the viewport
    // (266, 20, 100, 50).
    m_viewport = MGLImageRect(rect.x + colorPlace.x, rect.y + colorPlace.y, rect.w, rect.h);
    m_renderToTexture = true;
  } else {
    if (HasFrameBuffer()) m_frameBuffer.Unbind();
    if (view) rect = *view;
    m_viewport = rect;
    m_renderToTexture = false;
  }
  // Flip mode 2 inverts the row direction for both kinds of target, texture and window.
  // DetachTargetImage and ForgetGoneTargets apply the same rule when they fall back to the window.
  if (m_flipMode == 2) m_renderToTexture = !m_renderToTexture;
  ApplyShadingFlags();
  ApplyViewport();
  ApplyProjectionOfMode();
  return 0;
}

int32_t S3DOpenGLDirectlyRenderer::DetachTargetImage() {
  // Finish must come first: it still needs the colour texture, the frame buffer and the stored
  // images to resolve the frame and to notify the images of the change.
  Finish();
  if (HasFrameBuffer()) m_frameBuffer.Unbind();
  m_colorTexture = nullptr;
  m_depthTexture = nullptr;
  m_multiTextures.SetLength(0);
  m_renderToTexture = m_flipMode == 2;
  return S3DRenderParameterContext::DetachTargetImage();
}

// The parameter half stores the images first and may refuse them; the GL side follows from the
// same list. Without a context or a frame buffer the call still answers 0 with the images merely
// stored, and BindMultiTargets can attach them later. A count of zero detaches the extra colour
// targets. This replaces the earlier list and does not add to it.
int32_t S3DOpenGLDirectlyRenderer::AttachMultiTargetImages(MGLImageObject* const* images, uint32_t count) {
  if (count && !images) return 3;
  const int32_t result = S3DRenderParameterContext::AttachMultiTargetImages(images, count);
  if (result != 0) return result;
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  m_multiTextures.SetLength(0);
  if (!context || !HasFrameBuffer()) return 0;
  if (count == 0) {
    m_frameBuffer.DetachColorTargets();
    return 0;
  }
  // One draw buffer slot is reserved for the main colour target, so at most kMaxDrawBuffers - 1
  // extra images are attached; those beyond it are dropped without an error.
  if (count > uint32_t(MGLOpenGLFrameBuffer::kMaxDrawBuffers - 1)) count = MGLOpenGLFrameBuffer::kMaxDrawBuffers - 1;
  MGLOpenGLTextureBuffer* stores[MGLOpenGLFrameBuffer::kMaxDrawBuffers] = {};
  for (uint32_t i = 0; i < count; ++i) {
    stores[i] = images[i] ? MGLOpenGLTextureBuffer::FromImageObject(context, images[i], nullptr) : nullptr;
    // A missing image or store still adds a null entry, so index i here stays index i in the image
    // list. ForgetGoneTargets and CopyTargetImage pair the two lists by that index.
    m_multiTextures.Add(stores[i] ? stores[i]->GetResource(context) : nullptr);
  }
  m_frameBuffer.SetColorTargets(stores, int32_t(count));
  return 0;
}

// Compares the GL records kept here with the image links of the parameter half: a record whose
// link has become null belonged to an image that is gone. The records are tested as pointers and
// not read, because their memory may have gone with the image. Methods that use the targets call
// this before they touch them.
void S3DOpenGLDirectlyRenderer::ForgetGoneTargets() {
  if (!m_colorTexture && !m_depthTexture && !m_multiTextures.GetLength()) return;
  // The parameter half's links say which images went.
  MGLImageObject* target = GetTargetImage();
  MGLImageObject* zbuffer = GetTargetZBuffer();
  uint32_t count = 0;
  MGLImageObject* const* multi = GetMultiTargetImages(&count);
  bool multiGone = false;
  for (uint32_t i = 0; i < m_multiTextures.GetLength(); ++i)
    if (m_multiTextures[i] && (i >= count || !multi || !multi[i])) {
      m_multiTextures[i] = nullptr;
      multiGone = true;
    }
  const bool colorGone = m_colorTexture && !target;
  const bool depthGone = m_depthTexture && !zbuffer;
  if (!colorGone && !depthGone && !multiGone) return;
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  // Losing the colour image ends the whole attachment, depth and extra targets included, and the
  // renderer falls back to the window's row direction.
  if (colorGone) {
    m_colorTexture = nullptr;
    m_depthTexture = nullptr;
    m_multiTextures.SetLength(0);
    m_renderToTexture = m_flipMode == 2;
    // The frame buffer's attachments name textures that are deleted.
    if (context && HasFrameBuffer()) m_frameBuffer.Unbind();
    MSystem::Trace("target image deleted while attached: the renderer lets it go.\n");
    return;
  }
  // With no context there is nothing to detach in GL, so just the depth pointer is dropped; the
  // extra entries were already set to null above.
  if (!context || !HasFrameBuffer()) {
    if (depthGone) m_depthTexture = nullptr;
    return;
  }
  if (depthGone) {
    m_depthTexture = nullptr;
    MGLOpenGLTextureBuffer* colorStore = MGLOpenGLTextureBuffer::FromImageObject(context, target, nullptr);
    // The colour image is bound again with no depth, which takes the deleted depth texture off the
    // frame buffer.
    m_frameBuffer.BindTargets(colorStore, nullptr);
  }
  if (count && multi) {
    // The list is attached again from the surviving links; an image that went is null there and
    // leaves its slot empty.
    AttachMultiTargetImages(multi, count);
  }
}

// Puts the stored extra images on the frame buffer again; CopyTargetImage calls it on both
// renderers before it copies extra targets. Does nothing when none are stored.
void S3DOpenGLDirectlyRenderer::BindMultiTargets() {
  uint32_t count = 0;
  MGLImageObject* const* images = GetMultiTargetImages(&count);
  if (count && images) AttachMultiTargetImages(images, count);
}

// ---- Frames ----

int32_t S3DOpenGLDirectlyRenderer::FillClearTarget(uint32_t argb, uint64_t flags) {
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  if (!context || !glClear) return 1;
  // glClear works on whatever frame buffer is bound, so this renderer's target has to be bound
  // before the clear, in case another renderer of the context drew last.
  BindOwnTarget(context);
  gl::GLbitfield mask = 0;
  // Flags of 0 clear both colour and depth. The colour is taken as ARGB: 0x80FF0000 becomes red
  // 1.0, green and blue 0 and alpha 128 / 255, about 0.5.
  if (flags == 0 || (flags & clearTargetColor)) {
    MGL_GL_CHECK(glClearColor(float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                              float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f));
    mask |= gl::COLOR_BUFFER_BIT;
  }
  if (flags == 0 || (flags & clearTargetZBuffer)) {
    // glClear obeys the depth write mask, so writing has to be on or the depth buffer would keep
    // its contents. The context's cached word is set along with it; otherwise the next paint would
    // compare against a stale word and skip calls it needs.
    MGL_GL_CHECK(glDepthMask(gl::TRUE));
    MGL_GL_CHECK(glEnable(gl::DEPTH_TEST));
    MGL_GL_CHECK(glDepthFunc(gl::LEQUAL));
    context->m_depthMode = MGLOpenGLContext::kDepthTestWrite;
    mask |= gl::DEPTH_BUFFER_BIT;
  }
  // Flags that name neither colour nor depth clear nothing, count as success and do not mark the
  // frame as drawn.
  if (!mask) return 0;
  if (!MGL_GL_CHECK(glClear(mask))) return 1;
  m_hasDrawn = true;
  // Without a program the fixed-function state goes back to its start values. ResetFixedState
  // reissues the depth state from the cached word, so the mode set above survives.
  if (!m_boundProgram) {
    ResetFixedState(m_renderingContext);
    m_fixedLightsReset = true;
  }
  return 0;
}

int32_t S3DOpenGLDirectlyRenderer::Flush() {
  if (glFlush && MGLOpenGLContext::FindCurrent()) {
    MGL_GL_CHECK(glFlush());
  }
  return 0;
}

// Drawing changed the GL textures behind these images, so each attached image is told through the
// texture store key. Finish calls this after the flush and the resolve.
void S3DOpenGLDirectlyRenderer::NotifyTargetsChanged() {
  if (MGLImageObject* target = GetTargetImage()) target->NotifyBufferInterfaces(mglStoreKeyTexture);
  if (MGLImageObject* depth = GetTargetZBuffer()) depth->NotifyBufferInterfaces(mglStoreKeyTexture);
}

// Ends the frame in a fixed order: let go of deleted targets, end the program or image draw,
// flush, resolve, notify the images, present. State is released and the commands are flushed even
// for an empty frame, but resolving, notifying and presenting need m_hasDrawn. Clearing that flag
// at the end makes a second Finish in a row harmless to the target.
int32_t S3DOpenGLDirectlyRenderer::Finish() {
  ForgetGoneTargets();
  const bool current = MGLOpenGLContext::FindCurrent() != nullptr;
  m_imageKept = false;
  if (current && m_boundProgram) EndProgramDraw();
  if (current) {
    UnbindFixedArrays();
    ResetFixedState(m_renderingContext);
    m_fixedLightsReset = true;
  }
  m_textured = false;
  Flush();
  if (!m_hasDrawn) return 0;
  if (m_resolveEnabled && m_resolveTarget && HasFrameBuffer() && current) {
    const ResolveRect& s = m_resolveSource;
    const ResolveRect& d = m_resolveDestination;
    // The rectangles are stored as position and size while the resolve takes two corners: x 10, y
    // 20, w 100, h 50 becomes (10, 20) to (110, 70).
    m_frameBuffer.ResolveTo(m_resolveTarget->GetName(), s.x, s.y, s.x + s.w, s.y + s.h, d.x, d.y, d.x + d.w,
                            d.y + d.h);
  }
  if (m_colorTexture) NotifyTargetsChanged();
  // A frame drawn into the window's back buffer is shown now.
  if (current) PresentIfWindow(MGLOpenGLContext::FindCurrent());
  m_hasDrawn = false;
  return 0;
}

// View 1 of a stereo target resolves into the second frame buffer when there is one; other cases
// use the first. It reads the current view, so it has to run after the view has changed.
void S3DOpenGLDirectlyRenderer::SelectResolveTargetOfView() {
  m_resolveTarget = m_resolveTargetView0;
  if (IsStereoTarget() && CurrentParallaxView() == 1 && m_resolveTargetView1) m_resolveTarget = m_resolveTargetView1;
}

// Keeps the targets and rectangles for the Finish calls that follow, until ClearResolveTarget. A
// null target leaves the resolve enabled but Finish then skips it.
void S3DOpenGLDirectlyRenderer::SetResolveTarget(MGLOpenGLFrameBuffer* target, MGLOpenGLFrameBuffer* target2,
                                                 const ResolveRect& source, const ResolveRect& destination) {
  m_resolveTargetView0 = target;
  m_resolveTargetView1 = target2;
  m_resolveSource = source;
  m_resolveDestination = destination;
  m_resolveEnabled = true;
  SelectResolveTargetOfView();
}

void S3DOpenGLDirectlyRenderer::ClearResolveTarget() {
  m_resolveEnabled = false;
  m_resolveTarget = m_resolveTargetView0 = m_resolveTargetView1 = nullptr;
  m_resolveSource = m_resolveDestination = ResolveRect{};
}

void S3DOpenGLDirectlyRenderer::Set3DModeHold(bool hold) {
  m_hold3D = hold;
  // Holding switches 3D on at once; releasing the hold leaves m_in3D as it is.
  if (hold) m_in3D = true;
}

int32_t S3DOpenGLDirectlyRenderer::SelectParallaxView(int32_t view) {
  ForgetGoneTargets();
  // The frame of the view being left is finished while its targets and its resolve target are
  // still selected; after the switch, Finish would resolve and notify for the other eye.
  if (IsStereoTarget() && view != CurrentParallaxView()) Finish();
  const int32_t result = S3DRenderParameterContext::SelectParallaxView(view);
  SelectResolveTargetOfView();
  // Each eye has its own projection and view of the camera.
  if (m_in3D && MGLOpenGLContext::FindCurrent()) {
    ApplyProjection();
    ApplyCamera();
    ApplyLightsAndFog();
    ApplyEnvironment();
  }
  if (!glDrawBuffer || !MGLOpenGLContext::FindCurrent()) return result;
  // A view's own texture target replaces the window's eye buffer.
  if (view == -1) {
    // View -1 returns to the window's ordinary back buffer, unless a texture is the target, where
    // the draw buffer belongs to the frame buffer object.
    if (!m_colorTexture) {
      MGL_GL_CHECK(glDrawBuffer(gl::BACK));
    }
  } else if (view == 0 || view == 1) {
    if (!(IsStereoTarget() && m_colorTexture)) {
      if (view == 0) {
        MGL_GL_CHECK_FOR(glDrawBuffer(kBackLeft), GL_BACK_LEFT);
      } else {
        MGL_GL_CHECK_FOR(glDrawBuffer(kBackRight), GL_BACK_RIGHT);
      }
    }
  }
  return result;
}

// Copies a rectangle between the frame buffers of two direct renderers, without scaling. Answers 3
// for a source of another kind, flags that name nothing to copy, or a rectangle with nothing left
// after clipping; 1 when an image, a frame buffer, the context or a GL entry point is missing;
// otherwise 0. Flags of 0 copy colour and depth.
int32_t S3DOpenGLDirectlyRenderer::CopyTargetImage(S3DRenderContextInterface* sourceContext, uint32_t flags, int32_t x,
                                                   int32_t y, const MGLImageRect* rect) {
  ReleaseKeptImage();
  // Through the cast: a proxy answers the kind test of the renderer inside.
  auto* source = sourceContext ? static_cast<S3DOpenGLDirectlyRenderer*>(
                                     FromCast(sourceContext->DynamicCast(&m_RuntimeClass)))
                               : nullptr;
  if (!source) return 3;
  gl::GLbitfield mask = 0;
  if (flags == 0) {
    mask = gl::COLOR_BUFFER_BIT | gl::DEPTH_BUFFER_BIT;
  } else {
    if (flags & kS3DCopyColor) mask |= gl::COLOR_BUFFER_BIT;
    if (flags & kS3DCopyDepth) mask |= gl::DEPTH_BUFFER_BIT;
  }
  if (!mask) return 3;
  // Both renderers drop deleted images first, so the null tests below see the current state and no
  // freed record is used.
  ForgetGoneTargets();
  source->ForgetGoneTargets();
  MGLImageObject* sourceImage = source->GetTargetImage();
  MGLImageObject* targetImage = GetTargetImage();
  if (!source->HasFrameBuffer() || !HasFrameBuffer() || !sourceImage || !targetImage) return 1;
  if (!MGLOpenGLContext::FindCurrent() || !glBlitFramebuffer || !glBindFramebuffer) return 1;
  // 64-bit coordinates let the caller's 32-bit rectangle and offsets be added and clipped without
  // overflow; they are narrowed again once they lie inside both images.
  const int64_t sw = sourceImage->GetWidth(), sh = sourceImage->GetHeight();
  const int64_t dw = targetImage->GetWidth(), dh = targetImage->GetHeight();
  int64_t sx = 0, sy = 0, w = sw, h = sh;
  if (rect) {
    sx = rect->x;
    sy = rect->y;
    w = rect->w;
    h = rect->h;
  }
  int64_t dx = x, dy = y;
  ClipCopyAxis(sx, dx, w, sw, dw);
  ClipCopyAxis(sy, dy, h, sh, dh);
  if (w < 1 || h < 1) return 3;

  // Extra colour targets are copied only along with colour, and only when both renderers have
  // some.
  const bool extra = (mask & gl::COLOR_BUFFER_BIT) && m_multiTextures.GetLength() && source->m_multiTextures.GetLength();
  if (extra) {
    source->BindMultiTargets();
    BindMultiTargets();
  }
  // When both renderers share a texture, that part is left out, as GL does not define a blit from
  // an image onto itself. The mask may become 0 here, in which case the extra targets alone are
  // copied.
  if (m_colorTexture && m_colorTexture == source->m_colorTexture) mask &= ~gl::GLbitfield(gl::COLOR_BUFFER_BIT);
  if (m_depthTexture && m_depthTexture == source->m_depthTexture) mask &= ~gl::GLbitfield(gl::DEPTH_BUFFER_BIT);
  const int32_t x0 = int32_t(sx), y0 = int32_t(sy), x1 = int32_t(sx + w), y1 = int32_t(sy + h);
  const int32_t u0 = int32_t(dx), v0 = int32_t(dy), u1 = int32_t(dx + w), v1 = int32_t(dy + h);
  MGL_GL_CHECK(glBindFramebuffer(gl::READ_FRAMEBUFFER, source->m_frameBuffer.GetName()));
  MGL_GL_CHECK(glBindFramebuffer(gl::DRAW_FRAMEBUFFER, m_frameBuffer.GetName()));
  if (mask) {
    // The two rectangles have the same size, so NEAREST copies pixel for pixel; GL also demands
    // NEAREST whenever depth is part of the mask.
    MGL_GL_CHECK(glBlitFramebuffer(x0, y0, x1, y1, u0, v0, u1, v1, mask, gl::NEAREST));
  }
  if (extra) {
    const uint32_t n = m_multiTextures.GetLength() < source->m_multiTextures.GetLength()
                           ? m_multiTextures.GetLength()
                           : source->m_multiTextures.GetLength();
    // Each pair of extra textures is placed on colour attachment 0 of the two frame buffers for
    // one blit of its own. Pairs stop at the shorter list, and empty slots or a texture shared by
    // both sides are passed over.
    for (uint32_t i = 0; i < n; ++i) {
      MGLOpenGLTextureBuffer::GLResource* s = source->m_multiTextures[i];
      MGLOpenGLTextureBuffer::GLResource* d = m_multiTextures[i];
      if (!s || !d || s == d || !s->texture || !d->texture) continue;
      MGL_GL_CHECK(glFramebufferTexture2D(gl::READ_FRAMEBUFFER, gl::COLOR_ATTACHMENT0, gl::TEXTURE_2D, s->texture, 0));
      MGL_GL_CHECK(glFramebufferTexture2D(gl::DRAW_FRAMEBUFFER, gl::COLOR_ATTACHMENT0, gl::TEXTURE_2D, d->texture, 0));
      MGL_GL_CHECK(glBlitFramebuffer(x0, y0, x1, y1, u0, v0, u1, v1, gl::COLOR_BUFFER_BIT, gl::NEAREST));
    }
    // The main colour textures go back on attachment 0; without this both renderers would go on
    // drawing into the last extra texture.
    if (source->m_colorTexture) {
      MGL_GL_CHECK(glFramebufferTexture2D(gl::READ_FRAMEBUFFER, gl::COLOR_ATTACHMENT0, gl::TEXTURE_2D,
                                          source->m_colorTexture->texture, 0));
    }
    if (m_colorTexture) {
      MGL_GL_CHECK(glFramebufferTexture2D(gl::DRAW_FRAMEBUFFER, gl::COLOR_ATTACHMENT0, gl::TEXTURE_2D,
                                          m_colorTexture->texture, 0));
    }
  }
  MGL_GL_CHECK(glBindFramebuffer(gl::READ_FRAMEBUFFER, 0));
  MGL_GL_CHECK(glBindFramebuffer(gl::DRAW_FRAMEBUFFER, 0));
  if (MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent()) {
    // The raw binds above went past the context's record of its bound frame buffer. Setting the
    // record to null and then to this frame buffer brings it and GL back together, with this
    // renderer bound.
    context->BindFrameBuffer(nullptr);
    context->BindFrameBuffer(&m_frameBuffer);
  }
  // Copied pixels count as drawing, so the next Finish resolves them and notifies the images.
  m_hasDrawn = true;
  return 0;
}

MGLOpenGLContext* S3DOpenGLDirectlyRenderer::GetRenderDeviceObject() { return MGLOpenGLContext::FindCurrent(); }

S3DRenderDevice* S3DOpenGLDirectlyRenderer::GetRenderDevice(uint64_t) { return MGLOpenGLContext::FindCurrent(); }

int32_t S3DOpenGLDirectlyRenderer::GetRenderingCapacity(void* record) {
  if (!record) return 3;
  auto* words = static_cast<uint32_t*>(record);
  // The record must have room for kCapacityWords 32-bit words; all of them are cleared, so a word
  // not filled in below reads 0.
  std::memset(words, 0, kCapacityWords * sizeof(uint32_t));
  words[2] = 1;
  words[3] = 0;
  words[4] = 256;
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  // Off the rendering thread no context is current, so the first one of the chain answers for the
  // device. With no context at all the call still succeeds, with just the leading words filled.
  if (!context) context = MGLOpenGLContext::GetChainFirst();
  if (!context) return 0;
  words[5] = uint32_t(context->m_maxTextureSize);
  words[6] = uint32_t(context->m_maxTextureUnits);
  words[7] = 8;
  words[8] = 0;
  // Word 9 is a set of bits; when all four tests here pass they add up to 1 + 2 + 4 + 8 = 15.
  if (g_glHasFrameBuffers && context->m_bDepthTexture) words[9] |= 1;
  if (context->m_bNonPowerOf2) words[9] |= 2;
  if (g_glHasMultitexture && context->m_maxTextureUnits > 1) words[9] |= 4;
  if (g_glHasBufferObjects) words[9] |= 8;
  FillProgramCapacity(words, context);
  return 0;
}

// ---- 2D paint ----

int32_t S3DOpenGLDirectlyRenderer::BlendModeOfPaintFlags(uint32_t flags, uint32_t* source, uint32_t* destination) {
  const uint32_t function = flags & paintMaskFunction;
  // Bits 16 to 23 must equal 0x88 exactly, as in 0x00880000. This changes the add and the default
  // blend; multiply and move ignore it.
  const bool alpha = ((flags >> 16) & 0xFF) == 0x88;
  int32_t id;
  uint32_t s, d;
  if (function == paintFunctionAdd) {
    if (alpha) {
      id = kBlendModeAddWithAlpha;
      s = gl::SRC_ALPHA;
      d = gl::ONE;
    } else {
      id = 0;
      s = d = gl::ONE;
    }
  } else if (function == paintFunctionMul) {
    // Multiply takes nothing of the source itself and scales the destination by the source colour:
    // 0.5 drawn on 0.5 leaves 0.25.
    id = 4;
    s = gl::ZERO;
    d = gl::SRC_COLOR;
  } else if (function == paintFunctionMove) {
    // Move writes the source over the destination. Blending stays enabled with ONE and ZERO, so
    // changing to another mode needs just the blend function and the index.
    id = 1;
    s = gl::ONE;
    d = gl::ZERO;
  } else if (alpha) {
    id = 3;
    s = gl::SRC_ALPHA;
    d = gl::ONE_MINUS_SRC_ALPHA;
  } else {
    id = 2;
    // The default expects colours already multiplied by their alpha: a source of 0.5 at alpha 0.5
    // over 1.0 gives 0.5 + 1.0 * 0.5 = 1.0. The branch above weights the source by its alpha here
    // instead.
    s = gl::ONE;
    d = gl::ONE_MINUS_SRC_ALPHA;
  }
  if (source) *source = s;
  if (destination) *destination = d;
  return id;
}

// Brings blending, culling and depth to what the paint flags ask for, issuing GL calls only where
// the context's cached values differ. Code that changes one of these states directly must update
// the cache too, or a later paint skips a call it needs.
void S3DOpenGLDirectlyRenderer::ApplyPaintState(MGLOpenGLContext* context, uint32_t flags) {
  uint32_t s = 0, d = 0;
  const int32_t id = BlendModeOfPaintFlags(flags, &s, &d);
  if (id != context->GetBlendMode()) {
    MGL_GL_CHECK(glEnable(gl::BLEND));
    MGL_GL_CHECK(glBlendFunc(s, d));
    context->SetBlendModeIndex(id);
  }
  if (!context->m_bCullingDisabled) {
    MGL_GL_CHECK(glDisable(gl::CULL_FACE));
    context->m_bCullingDisabled = true;
  }
  // The no-write flag has an effect only together with paintWithZOrder; alone it falls through to
  // the last branch, which turns the depth test off.
  const bool z = (flags & paintWithZOrder) != 0, noWrite = (flags & paintWithZOrderNoWrite) != 0;
  if (z && noWrite) {
    if (context->m_depthMode != MGLOpenGLContext::kDepthTestNoWrite) {
      MGL_GL_CHECK(glEnable(gl::DEPTH_TEST));
      MGL_GL_CHECK(glDepthFunc(gl::LEQUAL));
      MGL_GL_CHECK(glDepthMask(gl::FALSE));
      context->m_depthMode = MGLOpenGLContext::kDepthTestNoWrite;
    }
  } else if (z) {
    if (context->m_depthMode != MGLOpenGLContext::kDepthTestWrite) {
      MGL_GL_CHECK(glEnable(gl::DEPTH_TEST));
      MGL_GL_CHECK(glDepthFunc(gl::LEQUAL));
      MGL_GL_CHECK(glDepthMask(gl::TRUE));
      context->m_depthMode = MGLOpenGLContext::kDepthTestWrite;
    }
  } else if (!(context->m_depthMode & MGLOpenGLContext::kDepthOff)) {
    MGL_GL_CHECK(glDisable(gl::DEPTH_TEST));
    MGL_GL_CHECK(glDepthMask(gl::FALSE));
    context->m_depthMode = MGLOpenGLContext::kDepthOff;
  }
}

void S3DOpenGLDirectlyRenderer::SetPaintColor(uint32_t argb, int32_t transparency) {
  int32_t t = CombineTransparency(transparency < 0 ? 0 : transparency);
  if (t > 256) t = 256;
  if (t < 0) t = 0;
  // Transparency runs from 0 (opaque) to 256 (invisible), and 65280 is 255 * 256, so one factor
  // handles both scales. At t = 0 a channel of 255 gives 1.0, at t = 128 it gives 0.5. Alpha is
  // scaled by the same factor as the colours, which keeps premultiplied colours consistent.
  const float k = float(256 - t) / 65280.0f;
  MGL_GL_CHECK(glColor4f(float((argb >> 16) & 0xFF) * k, float((argb >> 8) & 0xFF) * k, float(argb & 0xFF) * k,
                         float(argb >> 24) * k));
}

// Transforms the points on the CPU into m_vertices2D and hands GL a pointer to them. GL reads that
// memory during the draw call, so the array must not grow between this call and the draw. False
// means the draw must be skipped: no memory, or a z below 1 with depth ordering outside
// perspective.
bool S3DOpenGLDirectlyRenderer::PrepareVertices2D(const S2DFloatVector* points, uint32_t count, uint32_t flags,
                                                  const MGLAffine* paramMatrix, double z) {
  const float distance = GetProjectionScreen()[2];
  const bool perspective = !m_viewState.IsOrthographic() && m_viewState.IsProjectionValid() && m_in3D;
  if (!(flags & paintWithZOrder)) {
    // Without depth ordering the points lie at the screen distance, where the scale f below is 1
    // and positions stay as given.
    z = perspective ? 0.0 : distance;
  } else if (z < 1.0 && !perspective) {
    return false;
  }
  // Four floats per point match the stride of 16 bytes passed below; GL reads the first three.
  float* v = GrowFloats(m_vertices2D, uint64_t(count) * 4, 64);
  if (!v) return false;
  MGLAffine affine;
  GetCurrent2DAffine(affine);
  if (paramMatrix) {
    MGLAffine combined;
    combined.Product(affine, *paramMatrix);
    affine = combined;
  }
  const double cx = GetProjectionScreen()[0], cy = GetProjectionScreen()[1];
  // Outside perspective the scaling about the projection centre is done by hand: at distance 1000,
  // z 500 gives f = 0.5, and x = 420 around a centre of 320 moves to 370. A zero distance leaves
  // points unscaled.
  const double f = perspective ? 1.0 : (distance != 0.0f ? z / distance : 1.0);
  for (uint32_t i = 0; i < count; ++i) {
    const S2DFloatVector p = affine.Transform(points[i]);
    double x = p.x, y = p.y;
    if (!perspective && f != 1.0) {
      x = (x - cx) * f + cx;
      y = (y - cy) * f + cy;
    }
    v[i * 4 + 0] = float(x);
    v[i * 4 + 1] = float(y);
    v[i * 4 + 2] = float(-z);
    v[i * 4 + 3] = 1.0f;
  }
  MGL_GL_CHECK(glEnableClientState(gl::VERTEX_ARRAY));
  MGL_GL_CHECK(glVertexPointer(3, gl::FLOAT, 16, v));
  return true;
}

bool S3DOpenGLDirectlyRenderer::PrepareImageTexture(MGLAffine& uvTransform, uint32_t& flags, MGLImageObject* image,
                                                    const MGLImageRect* clip) {
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  if (!context || !image) return false;
  // Smoothing may be asked for by this draw or by the renderer's own paint flags; an unsmooth flag
  // from either one wins.
  const uint64_t all = uint64_t(flags) | GetPaintFlags();
  const bool smooth = (all & paintSmoothStretch) && !(all & paintUnsmoothStretch);
  MGLOpenGLTextureBuffer::GLResource* record = m_renderingContext.SetTexture(image);
  if (!record || !record->texture) return false;
  // With the texture kept from the previous draw, m_imagePlace still holds for this image;
  // otherwise it is looked up again, since the next KeepsImageTexture compares against it.
  if (!m_keepTexture) {
    MGLImageRect place;
    MGLOpenGLTextureBuffer::GetResourceForImage(context, image, &place);
    m_imagePlace = place;
  }
  // The filter is set for a newly bound texture, for a different smoothing choice, and when
  // m_imageFilter is -1, which matches neither 0 nor 1.
  if (!m_keepTexture || m_imageFilter != (smooth ? 1 : 0)) m_renderingContext.SetTextureFilter(smooth);
  m_imageFilter = smooth ? 1 : 0;
  uvTransform = m_renderingContext.GetTextureMatrix();
  if (clip) {
    // Moves the texture origin to the clip's corner: with a11 = 1/256 and clip x = 64, a13 grows
    // by 0.25. Just the diagonal terms are used, so the texture matrix is taken to have no
    // rotation.
    uvTransform.a13 += float(clip->x) * uvTransform.a11;
    uvTransform.a23 += float(clip->y) * uvTransform.a22;
  }
  // The flags are changed in the caller's variable, since the caller goes on to pick the colour
  // and prepare the vertices with them. Both defaults step in only where the caller left that part
  // of the flags at zero.
  if (m_renderingContext.IsStraightAlpha() && (flags & paintMaskApply) == 0) flags |= paintApplyAlphaMul;
  if (m_renderingContext.IsOpaqueTexture() && (flags & paintMaskFunction) == 0) flags |= paintFunctionMove;
  // Tells EndDraw that a texture was set up, so it keeps the texture and arrays for the next draw
  // instead of resetting them.
  m_textured = true;
  ApplyPaintState(context, flags);
  return true;
}

// Maps points given in image pixels to texture coordinates, two packed floats each. As with the
// vertices, GL reads m_texCoords during the draw, so it must not grow before then.
bool S3DOpenGLDirectlyRenderer::PrepareTexCoords(const S2DFloatVector* points, uint32_t count,
                                                 const MGLAffine& uvTransform) {
  float* t = GrowFloats(m_texCoords, uint64_t(count) * 2, 32);
  if (!t) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const S2DFloatVector p = uvTransform.Transform(points[i]);
    t[i * 2] = p.x;
    t[i * 2 + 1] = p.y;
  }
  MGL_GL_CHECK(glEnableClientState(gl::TEXTURE_COORD_ARRAY));
  MGL_GL_CHECK(glTexCoordPointer(2, gl::FLOAT, 0, t));
  return true;
}

void S3DOpenGLDirectlyRenderer::UnbindFixedArrays() {
  if (!glDisableClientState) return;
  MGL_GL_CHECK(glDisableClientState(gl::VERTEX_ARRAY));
  MGL_GL_CHECK(glDisableClientState(gl::TEXTURE_COORD_ARRAY));
}

void S3DOpenGLDirectlyRenderer::BindOwnTarget(MGLOpenGLContext* context) {
  ForgetGoneTargets();
  // Several renderers may share the context: each draws into its own
  // target, bound again when another one took the binding (a window
  // target: the window's frame buffer again).
  if (!m_colorTexture) {
    // A null binding already means the window, so nothing has to be sent again.
    if (!context->GetBoundFrameBuffer()) return;
    context->BindFrameBuffer(nullptr);
    ApplyViewport();
    ApplyProjectionOfMode();
    return;
  }
  if (!HasFrameBuffer() || context->GetBoundFrameBuffer() == &m_frameBuffer) return;
  context->BindFrameBuffer(&m_frameBuffer);
  // The viewport and projection belong to the context, and whoever held the binding before may
  // have set its own; they are sent again along with the frame buffer.
  ApplyViewport();
  ApplyProjectionOfMode();
}

void S3DOpenGLDirectlyRenderer::ApplyProjectionOfMode() {
  if (m_in3D) ApplyProjection();
  else Apply2DProjection();
}

bool S3DOpenGLDirectlyRenderer::KeepsImageTexture(MGLOpenGLContext* context, MGLImageObject* image,
                                                  const MGLImageRect& place) {
  // The previous draw's texture is still bound and enabled on unit 0 with
  // lighting and fog off (nothing drew in between): a draw of the same
  // image changes no texture state. On llvmpipe a texture unbound and
  // bound again, or disabled and enabled, ends the scene being binned.
  if (!m_imageKept || !context || !image || m_renderingContext.GetCurrentImage() != image) return false;
  // The kept record may have been freed with the image's texture (the
  // image deleted or made again): it is compared first, touched only once
  // it is the image's record again, and its layout must still be the one
  // the kept texture matrix and alpha kind were taken from.
  MGLOpenGLTextureBuffer::GLResource* record = m_renderingContext.GetCurrentTextureRecord();
  MGLImageRect rect;
  if (!record || MGLOpenGLTextureBuffer::GetResourceForImage(context, image, &rect) != record || !record->texture)
    return false;
  // The same texture can hold the image at another place, and the kept texture matrix would then
  // point at the wrong pixels.
  if (rect.x != place.x || rect.y != place.y || rect.w != place.w || rect.h != place.h) return false;
  if (record->texture != m_keptTexture || record->imageInfo.format != m_keptLayout.format ||
      record->imageInfo.width != m_keptLayout.width || record->imageInfo.height != m_keptLayout.height)
    return false;
  // The starting values are chosen to fail: if a query writes nothing, unit 0 is not GL_TEXTURE0
  // and lighting and fog read as on, so the texture is not kept.
  gl::GLint unit = 0, bound = 0, enabled = 0, lit = 1, fog = 1;
  glGetIntegerv(gl::ACTIVE_TEXTURE, &unit);
  glGetIntegerv(gl::TEXTURE_BINDING_2D, &bound);
  glGetIntegerv(gl::TEXTURE_2D, &enabled);
  glGetIntegerv(gl::LIGHTING, &lit);
  if (!MGL_GL_CHECK(glGetIntegerv(gl::FOG, &fog))) return false;
  if (unit != gl::GLint(gl::TEXTURE0) || bound != gl::GLint(record->texture) || !enabled || lit || fog) return false;
  // Another renderer or a caller may have set the texture's filter since:
  // the filter counts as unknown then and is set again.
  if (m_imageFilter >= 0) {
    // Zero matches neither LINEAR nor NEAREST, so a missing or failed query leaves the filter
    // unknown. The texture is still kept, and PrepareImageTexture just sets its filter again.
    gl::GLint minFilter = 0, magFilter = 0;
    if (glGetTexParameteriv) {
      glGetTexParameteriv(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, &minFilter);
      if (!MGL_GL_CHECK(glGetTexParameteriv(gl::TEXTURE_2D, gl::TEXTURE_MAG_FILTER, &magFilter)))
        minFilter = magFilter = 0;
    }
    const gl::GLint want = m_imageFilter ? gl::GLint(gl::LINEAR) : gl::GLint(gl::NEAREST);
    if (minFilter != want || magFilter != want) m_imageFilter = -1;
  }
  return true;
}

void S3DOpenGLDirectlyRenderer::ReleaseKeptImage() {
  if (!m_imageKept) return;
  // The flag is dropped even without a current context; the GL state is released only when there
  // is one to release it in.
  m_imageKept = false;
  if (!MGLOpenGLContext::FindCurrent()) return;
  UnbindFixedArrays();
  ResetFixedState(m_renderingContext);
  m_fixedLightsReset = true;
}

// Prepares the context for one 2D draw and must be matched by EndDraw, also when the draw itself
// is skipped. Programs are let go first, then the own target is bound, and after that the previous
// image's texture is either kept or reset. Called without an image, as fills do, it keeps nothing
// and resets everything.
void S3DOpenGLDirectlyRenderer::BeginDraw(MGLImageObject* image) {
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  // 2D paint runs on the fixed-function pipeline: a 3D program bound for
  // this renderer is let go (the next 3D draw binds it again).
  if (context && m_boundProgram) {
    EndProgramDraw();
    m_boundProgram = nullptr;
    if (context->GetCurrentProgram()) context->UseProgram(nullptr);
    ApplyProjectionOfMode();
  }
  if (context) {
    if (MGLOpenGLShaderProgram* current = context->GetCurrentProgram()) {
      // So is a program another renderer of the context left in use (that
      // renderer binds it again for its next 3D draw): let go with its
      // vertex streams.
      if (current->IsKindOf(&MGLOpenGLDefaultShader::m_RuntimeClass))
        static_cast<MGLOpenGLDefaultShader*>(current)->DisableVertexStreams();
      current->ReleaseState();
      context->UseProgram(nullptr);
      ApplyProjectionOfMode();
    }
    BindOwnTarget(context);
    // 2D paint lands on the view port's pixels in 3D too: the 3D
    // projection (its clip range and w = 0 at z 0) lost it; EndDraw puts
    // the 3D projection back.
    if (m_in3D) Apply2DProjection();
  }
  m_keepTexture = KeepsImageTexture(context, image, m_imagePlace);
  if (!m_keepTexture) {
    ResetFixedState(m_renderingContext);
    m_fixedLightsReset = true;
    // A fill samples no texture left enabled by an earlier image draw.
    MGL_GL_CHECK(glDisable(gl::TEXTURE_2D));
    m_imageFilter = -1;
    UnbindFixedArrays();
  }
  // Cleared for the duration of the draw; EndDraw sets it again if this draw used a texture.
  m_imageKept = false;
  m_textured = false;
}

void S3DOpenGLDirectlyRenderer::EndDraw() {
  // An image draw leaves its texture bound and its arrays enabled for the
  // next draw of the image (BeginDraw checks that the texture still is);
  // every other use of the context by this renderer releases them first
  // (ReleaseKeptImage), and Finish does at the frame's end.
  if (m_textured) {
    m_imageKept = true;
    if (const MGLOpenGLTextureBuffer::GLResource* record = m_renderingContext.GetCurrentTextureRecord()) {
      // The texture name and layout are copied out of the record, so KeepsImageTexture can notice
      // that the texture was made again with another name, format or size.
      m_keptTexture = record->texture;
      m_keptLayout = record->imageInfo;
    } else {
      m_imageKept = false;
    }
  } else {
    UnbindFixedArrays();
    ResetFixedState(m_renderingContext);
    m_fixedLightsReset = true;
    m_imageKept = false;
  }
  if (m_in3D && MGLOpenGLContext::FindCurrent()) ApplyProjection();
  m_hasDrawn = true;
}

int32_t S3DOpenGLDirectlyRenderer::FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb,
                                                 double z, uint64_t flags) {
  // The far edges are added in 64 bits: x = 2000000000 with a width of 2000000000 would overflow
  // 32 bits.
  const float x0 = float(x), y0 = float(y), x1 = float(int64_t(x) + width), y1 = float(int64_t(y) + height);
  const S2DFloatVector corners[4] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
  return FillPolygon(corners, 4, argb, z, flags);
}

int32_t S3DOpenGLDirectlyRenderer::FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                                               uint64_t flags) {
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  // The upper limit keeps four floats per point (0x40000000) within the 32-bit array length, and
  // the count within GL's signed size.
  if (!points || count < 3 || count > 0x10000000u) return 3;
  if (!context) return 1;
  BeginDraw();
  ApplyPaintState(context, uint32_t(flags));
  SetPaintColor(argb, 0);
  if (PrepareVertices2D(points, count, uint32_t(flags), nullptr, z)) {
    // A fan joins each edge to the first point, so the outline should be convex or at least wholly
    // visible from that point. When the vertices were refused nothing is drawn, EndDraw still
    // runs, and the result is still 0.
    MGL_GL_CHECK(glDrawArrays(gl::TRIANGLE_FAN, 0, gl::GLsizei(count)));
  }
  EndDraw();
  return 0;
}

int32_t S3DOpenGLDirectlyRenderer::DrawImage(const MGLPaintParam& param, MGLImageObject* image,
                                             const MGLImageRect* clip) {
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  if (!image) return 3;
  S2DFloatVector corners[4];
  const S2DFloatVector* points = corners;
  uint32_t count = 4;
  // For a shaped image the caller's polygon serves twice: as positions and, through the texture
  // matrix, as the image pixels shown there. Otherwise the rectangle starts at (0, 0) with the
  // size of the clip or of the image, and the paint parameter's transformation places it.
  if (param.nFlags & paintPolygonShaped) {
    if (!param.pVertices || param.countVertex < 3 || param.countVertex > 0x1000000) return 3;
    points = reinterpret_cast<const S2DFloatVector*>(param.pVertices);
    count = uint32_t(param.countVertex);
  } else {
    const float w = float(clip ? clip->w : image->GetWidth()), h = float(clip ? clip->h : image->GetHeight());
    corners[0] = {0, 0};
    corners[1] = {0, h};
    corners[2] = {w, h};
    corners[3] = {w, 0};
  }
  if (!context) return 3;
  // In 3D the program path is tried first; when it declines, the image goes through the
  // fixed-function path below.
  if (m_in3D && DrawImageWithProgram(param, image, clip, points, count)) return 0;
  uint32_t flags = param.nFlags;
  MGLAffine uv, transform;
  if (!BeginImageDraw(image, clip, param, flags, uv, transform)) return 3;
  if (PrepareVertices2D(points, count, flags, &transform, param.zOrder) && PrepareTexCoords(points, count, uv)) {
    MGL_GL_CHECK(glDrawArrays(gl::TRIANGLE_FAN, 0, gl::GLsizei(count)));
  }
  EndDraw();
  return 0;
}

// The common opening of DrawImage and DrawMesh: begins the draw, sets texture, blend and colour,
// and reads the transformation. On true the caller owes an EndDraw; on false it has been done here
// and the caller just returns. The flags may come back changed, so the caller must go on with the
// changed ones.
bool S3DOpenGLDirectlyRenderer::BeginImageDraw(MGLImageObject* image, const MGLImageRect* clip,
                                               const MGLPaintParam& param, uint32_t& flags, MGLAffine& uv,
                                               MGLAffine& transform) {
  BeginDraw(image);
  if (!PrepareImageTexture(uv, flags, image, clip)) {
    EndDraw();
    m_hasDrawn = false;
    return false;
  }
  // The multiply colour is made opaque, so 0x00336699 paints as 0xFF336699 and transparency comes
  // from nTransparency alone. Other modes use white, which leaves the texture as it is.
  const uint32_t color = (flags & paintMaskApply) == paintApplyColorMul ? (param.rgbColorParam | 0xFF000000u)
                                                                        : 0xFFFFFFFFu;
  SetPaintColor(color, param.nTransparency);
  param.GetTransformation(transform);
  return true;
}

// Draws the image stretched over a grid of cells. The arrays dst and, when given, src must each
// hold (columns + 1) * (rows + 1) points, row by row; src gives image pixels, and without it an
// even grid over the image or clip is built. Bad arguments and a missing context are refused with
// 3 before GL state is touched.
int32_t S3DOpenGLDirectlyRenderer::DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t columns,
                                            int32_t rows, const MGLPaintParam& param, MGLImageObject* image,
                                            const MGLImageRect* clip) {
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  if (!dst || !image || columns <= 0 || rows <= 0) return 3;
  // A grid of 2 columns and 1 row has W = 3, 6 points and 12 indices. The products are formed in
  // 64 bits and limited to what GL's signed count can carry.
  const uint64_t W = uint64_t(columns) + 1;
  const uint64_t pointCount = W * (uint64_t(rows) + 1);
  const uint64_t indexCount = uint64_t(columns) * uint64_t(rows) * 6;
  if (indexCount > 0x7FFFFFFFu || pointCount > 0x7FFFFFFFu) return 3;
  if (!context) return 3;
  const float w = float(clip ? clip->w : image->GetWidth()), h = float(clip ? clip->h : image->GetHeight());
  const S2DFloatVector* uvPoints = src;
  if (!uvPoints) {
    float* g = GrowFloats(m_gridTexCoords, pointCount * 2, 256);
    if (!g) return 3;
    for (uint64_t i = 0; i <= uint64_t(rows); ++i) {
      for (uint64_t j = 0; j < W; ++j) {
        // Grid points are spread evenly over the image: with 4 columns and a width of 256, column
        // 1 lies at pixel 64. Multiplying before dividing in double puts the last column exactly
        // on the edge.
        g[(i * W + j) * 2] = float(double(j) * w / columns);
        g[(i * W + j) * 2 + 1] = float(double(i) * h / rows);
      }
    }
    uvPoints = reinterpret_cast<const S2DFloatVector*>(g);
  }
  if (m_gridIndices.GetLength() < indexCount) m_gridIndices.SetLength(uint32_t((indexCount + 255) / 256 * 256));
  if (m_gridIndices.GetLength() < indexCount) return 3;
  uint32_t* index = m_gridIndices.GetData();
  uint64_t n = 0;
  for (uint64_t i = 0; i < uint64_t(rows); ++i) {
    for (uint64_t j = 0; j < uint64_t(columns); ++j) {
      const uint32_t a = uint32_t(i * W + j);
      // Each cell becomes two triangles sharing the diagonal from its first to its opposite
      // corner: with W = 3 the cell at a = 0 gives 0, 3, 4 and 0, 4, 1. Both turn the same way.
      index[n++] = a;
      index[n++] = uint32_t(a + W);
      index[n++] = uint32_t(a + W + 1);
      index[n++] = a;
      index[n++] = uint32_t(a + W + 1);
      index[n++] = a + 1;
    }
  }
  // The positions come from dst, so the polygon flag of the paint parameter has no meaning here
  // and is removed.
  uint32_t flags = param.nFlags & ~uint32_t(paintPolygonShaped);
  MGLAffine uv, transform;
  if (!BeginImageDraw(image, clip, param, flags, uv, transform)) return 3;
  if (PrepareVertices2D(dst, uint32_t(pointCount), flags, &transform, param.zOrder) &&
      PrepareTexCoords(uvPoints, uint32_t(pointCount), uv)) {
    MGL_GL_CHECK(glDrawElements(gl::TRIANGLES, gl::GLsizei(indexCount), gl::UNSIGNED_INT, index));
  }
  EndDraw();
  return 0;
}

// ---- 3D ----

int32_t S3DOpenGLDirectlyRenderer::SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) {
  // The parameter half stores the values first, because ApplyProjection reads them back from
  // there. Outside 3D they simply wait until the 3D projection is next applied.
  const int32_t result = S3DRenderParameterContext::SetProjectionScreen(screen, zScale, pixelAspect);
  if (m_in3D) ApplyProjection();
  return result;
}

void S3DOpenGLDirectlyRenderer::SetZClipRange(double zMin, double zMax) {
  S3DRenderParameterContext::SetZClipRange(zMin, zMax);
  if (m_in3D) ApplyProjection();
}

// Answers the explicit matrix of the current view when one is enabled, else a frustum built from
// the view port, the screen centre and distance, and the clip range. It includes neither the
// scale, the pixel aspect nor the flip for textures; ApplyProjection adds those. On false, out is
// left unchanged.
bool S3DOpenGLDirectlyRenderer::GetPerspectiveMatrix(S4DFloatMatrix& out) {
  if (m_explicitPerspective) {
    out = m_explicitMatrix[CurrentParallaxView() == 1 ? 1 : 0];
    return true;
  }
  MGLImageRect rect;
  S3DRenderParameterContext::GetViewPort(&rect);
  if (rect.w <= 0 || rect.h <= 0) return false;
  const double hw = rect.w / 2.0, hh = rect.h / 2.0;
  const float* screen = GetProjectionScreen();
  const double cx = screen[0], cy = screen[1], d = screen[2];
  const double n = GetZClipMin(), f = GetZClipMax();
  if (!(f - n != 0.0) || !std::isfinite(d)) return false;
  // For a 640 by 480 view at the origin with centre (320, 240) and distance 640, the x factor is 2
  // and the y factor about -2.67, negative because screen y runs down. w is taken from z, so depth
  // grows away from the viewer: with clip range 1 to 3 the depth row is 2z - 3, giving -1 at z = 1
  // and 3 / 3 = 1 at z = 3.
  S4DFloatMatrix m(float(d / hw), 0, float((rect.x + cx - hw) / hw), 0,  //
                   0, float(-d / hh), float(-(rect.y + cy - hh) / hh), 0,  //
                   0, 0, float((f + n) / (f - n)), float(-2.0 * f * n / (f - n)),  //
                   0, 0, 1, 0);
  out = m;
  return true;
}

void S3DOpenGLDirectlyRenderer::SetPerspectiveMatrix(int32_t view, const S4DFloatMatrix& matrix, bool enable) {
  S3DRenderParameterContext::SetPerspectiveMatrix(view, matrix, enable);
  // View 0 sets the first matrix, view 1 the second, and other values set both eyes at once.
  if (view != 1) m_explicitMatrix[0] = matrix;
  if (view != 0) m_explicitMatrix[1] = matrix;
  m_explicitPerspective = enable;
  if (m_in3D) ApplyProjection();
}

void S3DOpenGLDirectlyRenderer::EnablePerspectiveMatrix(bool enable) {
  S3DRenderParameterContext::EnablePerspectiveMatrix(enable);
  // The stored matrices stay as they are, so switching the explicit projection off and on again
  // brings back the same ones.
  m_explicitPerspective = enable;
  if (m_in3D) ApplyProjection();
}

// Loads the 3D projection into the view state and resets the model view. An enabled explicit
// matrix wins, a zero screen distance gives a parallel projection, and otherwise the frustum of
// GetPerspectiveMatrix is scaled. Unusable view ports or clip ranges leave the loaded projection
// as it was.
void S3DOpenGLDirectlyRenderer::ApplyProjection() {
  if (!MGLOpenGLContext::FindCurrent()) return;
  S4DFloatMatrix m;
  const float* screen = GetProjectionScreen();
  if (!m_explicitPerspective && screen[2] == 0.0f) {
    // No screen distance: parallel projection, the view port's edges taken
    // from the screen centre and divided by the scale.
    MGLImageRect rect;
    S3DRenderParameterContext::GetViewPort(&rect);
    const double s = GetZScale();
    const double n = GetZClipMin(), f = GetZClipMax();
    if (rect.w <= 0 || rect.h <= 0 || !(s != 0.0) || !std::isfinite(s) || !(f - n != 0.0)) return;
    // With a 640 wide view at x = 0, centre 320 and scale 2, the edges are -160 and 160, so a
    // larger scale shows less of the scene.
    const double left = (rect.x - screen[0]) / s, right = (rect.x + rect.w - screen[0]) / s;
    const double top = (rect.y - screen[1]) / s, bottom = (rect.y + rect.h - screen[1]) / s;
    MakeOrthographicProjection(!m_renderToTexture, nullptr, left, right, top, bottom, n, f, 0.0, 0.0, m);
    m_viewState.LoadProjection(BoundShader(), m);
    m_viewState.SetMirroredProjection(m_renderToTexture);
    m_viewState.ResetModelView(BoundShader(), false);
    return;
  }
  // An empty view port keeps the projection as it was.
  if (!GetPerspectiveMatrix(m)) return;
  if (!m_explicitPerspective) {
    // The focal length is the distance times the scale; x is divided by
    // the pixel aspect.
    const double s = GetZScale(), aspect = GetPixelAspect();
    // A scale or aspect that is zero or not finite leaves the matrix unscaled. Otherwise, with
    // scale 2 and aspect 1, an x factor of 2 becomes 4. An explicit matrix skips this step and is
    // used as the caller gave it.
    if (std::isfinite(s) && std::isfinite(aspect) && s != 0.0 && aspect != 0.0) {
      m.m[0][0] = float(m.m[0][0] * s / aspect);
      m.m[1][1] = float(m.m[1][1] * s);
    }
  }
  // Texture targets keep the image's first row at GL's row 0.
  if (m_renderToTexture) {
    // Negating the second row turns y over for explicit matrices too; m is a local copy, so the
    // stored matrix does not change.
    for (int j = 0; j < 4; ++j) m.m[1][j] = -m.m[1][j];
  }
  m_viewState.LoadPerspective(BoundShader(), m, screen[0], screen[1], screen[2]);
  m_viewState.SetMirroredProjection(m_renderToTexture);
  m_viewState.ResetModelView(BoundShader(), false);
}

int32_t S3DOpenGLDirectlyRenderer::AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags,
                                                          uint32_t countTriangle, uint32_t countVertex,
                                                          const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                                          const S2DFloatVector* vUV, const S3DColor* color,
                                                          const uint32_t* pIndex) {
  // The limit keeps the multiplication below within 32 bits: 0x10000000 * 3 is 0x30000000.
  if (countTriangle > 0x10000000u) return 3;
  return AddIndexedPrimitive(material, nFlags, primitiveTriangle, countTriangle * 3, countVertex, vVertex, vNormal,
                             vUV, color, pIndex);
}

int32_t S3DOpenGLDirectlyRenderer::AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                                                    const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                                    const S2DFloatVector* vUV, const S3DColor* color) {
  if (countTriangle == 0 || countTriangle > 0x10000000u) return 3;
  // A strip of n triangles uses n + 2 vertices, so 4 triangles read 6. With no index array the
  // vertices are taken in order, and the same number serves as index count and vertex count.
  return AddIndexedPrimitive(material, nFlags, primitiveTriangleStrip, countTriangle + 2, countTriangle + 2, vVertex,
                             vNormal, vUV, color, nullptr);
}

}  // namespace MirelGL
