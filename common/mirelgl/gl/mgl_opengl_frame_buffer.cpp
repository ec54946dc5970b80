/*
 * Renders into images through a GL frame buffer object that is made on first use. BindTargets
 * makes and binds the object, attaches one colour and one depth target, replaces textures GL will
 * not accept with render buffers, and then runs the clears left pending in the targets' records.
 * SetColorTargets adds further colour attachments and has to follow BindTargets, which sets the
 * draw-buffer list back to the first colour attachment. The two share m_context, found at
 * creation, and m_drawBufferCount, which tells later calls how many attachments were listed. On
 * release the GL name passes to a FrameBufferDestroyer, so deletion does not depend on this
 * object's lifetime.
 */
#include "common/mirelgl/gl/mgl_opengl_frame_buffer.h"

#include "common/mirelgl/gl/mgl_gl_check.h"
#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "system/s_critical_section.h"
#include "system/s_trace.h"

namespace MirelGL {

namespace gl = platform::gl;

namespace {

// Climbs the parent links to the outermost image buffer, so that a replacement render buffer is
// created from the root and not from a part of it. Null gives null.
MGLImageBuffer* RootOf(MGLImageBuffer* buffer) {
  while (buffer && buffer->parent) buffer = buffer->parent;
  return buffer;
}

// Target and layer of an attachment: those of the image buffer the texture
// buffer holds, else a plain 2D texture.
void TargetOf(MGLOpenGLTextureBuffer* buffer, gl::GLenum* target, int32_t* layer) {
  *target = gl::TEXTURE_2D;
  *layer = 0;
  if (buffer && buffer->GetImageBuffer()) {
    const MGLOpenGLTextureFormat f(buffer->GetImageBuffer());
    *target = f.target;
    *layer = f.layer;
  }
}

void ReportStatus(gl::GLenum status) { MSystem::Trace("glCheckFramebufferStatus() => %08X\n", status); }

}  // namespace

// Works from the copied name alone, as the frame buffer that queued it may be gone by the time it
// runs.
int32_t MGLOpenGLFrameBuffer::FrameBufferDestroyer::Run() {
  if (m_name && glDeleteFramebuffers) {
    MGL_GL_CHECK(glDeleteFramebuffers(1, &m_name));
  }
  return 0;
}

MGLOpenGLFrameBuffer::~MGLOpenGLFrameBuffer() {
  if (m_frameBuffer) ReleaseFrameBuffer();
  m_drawBufferCount = 0;
  m_context = nullptr;
}

int32_t MGLOpenGLFrameBuffer::CreateFrameBuffer() {
  if (m_frameBuffer) return 0;
  if (!g_glHasFrameBuffers) return 1;
  // An error and a name of 0 both count as refusal. The name is set back to 0, so the next
  // BindTargets tries again.
  if (!MGL_GL_CHECK(glGenFramebuffers(1, &m_frameBuffer)) || !m_frameBuffer) {
    m_frameBuffer = 0;
    return 1;
  }
  // With no current context the object still exists, but unregistered: BindTargets then looks the
  // context up itself, and release goes through RunProcedureOnDevice.
  m_context = MGLOpenGLContext::FindCurrent();
  if (m_context) m_context->AddNotify(this);
  return 0;
}

// A texture takes precedence over a render buffer, and level 0 is the one attached. The layer
// matters only for array and 3D textures.
void MGLOpenGLFrameBuffer::AttachObjects(uint32_t texture, uint32_t renderBuffer, gl::GLenum attachment,
                                         gl::GLenum target, int32_t layer) {
  if (texture) {
    if (target == gl::TEXTURE_2D_ARRAY) {
      MGL_GL_CHECK(glFramebufferTextureLayer(m_bindTarget, attachment, texture, 0, layer));
    } else if (target == gl::TEXTURE_3D) {
      MGL_GL_CHECK(glFramebufferTexture3D(m_bindTarget, attachment, gl::TEXTURE_3D, texture, 0, layer));
    } else {
      MGL_GL_CHECK(glFramebufferTexture2D(m_bindTarget, attachment, target, texture, 0));
    }
  } else if (renderBuffer) {
    MGL_GL_CHECK(glFramebufferRenderbuffer(m_bindTarget, attachment, gl::RENDERBUFFER, renderBuffer));
  } else {
    // Detached by both kinds, whichever was there.
    MGL_GL_CHECK(glFramebufferTexture2D(m_bindTarget, attachment,
                                        target == gl::TEXTURE_2D_MULTISAMPLE ? target : gl::TEXTURE_2D, 0, 0));
    MGL_GL_CHECK(glFramebufferRenderbuffer(m_bindTarget, attachment, gl::RENDERBUFFER, 0));
  }
}

void MGLOpenGLFrameBuffer::BindTargets(MGLOpenGLTextureBuffer* color, MGLOpenGLTextureBuffer* depth) {
  if (!g_glHasFrameBuffers) return;
  if (!m_frameBuffer && CreateFrameBuffer() != 0) return;
  MGLOpenGLContext* context = m_context ? m_context : MGLOpenGLContext::FindCurrent();
  if (!context) return;
  // Binding comes first, because the attach, draw-buffer and status calls below act on whatever
  // object is bound at m_bindTarget.
  context->BindFrameBuffer(this);
  m_multisample = false;
  MGLOpenGLTextureBuffer::GLResource* colorRecord = color ? color->GetResource(context) : nullptr;
  MGLOpenGLTextureBuffer::GLResource* depthRecord = depth ? depth->GetResource(context) : nullptr;
  gl::GLenum colorTarget, depthTarget;
  int32_t colorLayer, depthLayer;
  TargetOf(color, &colorTarget, &colorLayer);
  TargetOf(depth, &depthTarget, &depthLayer);
  // Both must agree: the image asks for multisampling and the texture really made for it is
  // multisampled.
  if (colorTarget == gl::TEXTURE_2D_MULTISAMPLE && colorRecord && colorRecord->multisample) m_multisample = true;
  if (depthTarget == gl::TEXTURE_2D_MULTISAMPLE && depthRecord && depthRecord->multisample) m_multisample = true;
  // A plain texture that stood in for a multisample one is attached as 2D.
  if (colorRecord && !colorRecord->multisample && colorTarget == gl::TEXTURE_2D_MULTISAMPLE) colorTarget = gl::TEXTURE_2D;
  if (depthRecord && !depthRecord->multisample && depthTarget == gl::TEXTURE_2D_MULTISAMPLE) depthTarget = gl::TEXTURE_2D;
  AttachTarget(colorRecord, gl::COLOR_ATTACHMENT0, colorTarget, colorLayer);
  AttachTarget(depthRecord, gl::DEPTH_ATTACHMENT, depthTarget, depthLayer);
  const gl::GLenum first = gl::COLOR_ATTACHMENT0;
  MGL_GL_CHECK(glDrawBuffers(1, &first));
  DetachColorTargets();
  // With neither target there is nothing to draw into and GL would report the object incomplete,
  // so the check is left out; Unbind comes this way.
  if (colorRecord || depthRecord) {
    gl::GLenum status = glCheckFramebufferStatus(m_bindTarget);
    if (status != gl::FRAMEBUFFER_COMPLETE) {
      ReportStatus(status);
      // Depth is replaced first, and colour only if the status is still not complete. A record
      // that already has a render buffer is not given another.
      if (depthRecord && !depthRecord->renderBuffer && depth->GetImageBuffer()) {
        MSystem::Trace("re-create OpenGL renderbuffer for depth.\n");
        depthRecord->CreateRenderbuffer(RootOf(depth->GetImageBuffer()));
        // The texture is passed as 0 because AttachObjects would otherwise prefer it to the new
        // render buffer.
        AttachObjects(0, depthRecord->renderBuffer, gl::DEPTH_ATTACHMENT, gl::TEXTURE_2D, depthLayer);
        status = glCheckFramebufferStatus(m_bindTarget);
        if (status != gl::FRAMEBUFFER_COMPLETE) ReportStatus(status);
      }
      if (status != gl::FRAMEBUFFER_COMPLETE && colorRecord && !colorRecord->renderBuffer &&
          color->GetImageBuffer()) {
        MSystem::Trace("re-create OpenGL renderbuffer for color.\n");
        colorRecord->CreateRenderbuffer(RootOf(color->GetImageBuffer()));
        AttachObjects(0, colorRecord->renderBuffer, gl::COLOR_ATTACHMENT0, gl::TEXTURE_2D, colorLayer);
        status = glCheckFramebufferStatus(m_bindTarget);
        if (status != gl::FRAMEBUFFER_COMPLETE) ReportStatus(status);
      }
    }
  }
  // The context remembers the GL switch, so GL is called only when the state changes.
  if (m_multisample != context->m_bMultisample) {
    if (m_multisample) {
      MGL_GL_CHECK(glEnable(gl::MULTISAMPLE));
    } else {
      MGL_GL_CHECK(glDisable(gl::MULTISAMPLE));
    }
    context->m_bMultisample = m_multisample;
  }
  gl::GLbitfield bits = 0;
  // The flag is dropped as the clear is taken up, so binding the same target again keeps what was
  // drawn.
  if (colorRecord && colorRecord->clearPending) {
    colorRecord->clearPending = false;
    // Packed with alpha in the top byte, then red, green and blue: 0x80FF4000 clears to red 1.0,
    // green 0.25, blue 0 and alpha 0.5, roughly.
    const uint32_t c = colorRecord->clearColor;
    MGL_GL_CHECK(glClearColor(float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                              float(c & 0xFF) / 255.0f, float(c >> 24) / 255.0f));
    bits |= gl::COLOR_BUFFER_BIT;
  }
  if (depthRecord && depthRecord->clearPending) {
    // glClear leaves depth untouched while the depth mask is off, so writing is enabled first.
    // m_depthMode is stored with it because these calls change the depth state directly.
    MGL_GL_CHECK(glDepthMask(gl::TRUE));
    MGL_GL_CHECK(glEnable(gl::DEPTH_TEST));
    MGL_GL_CHECK(glDepthFunc(gl::LEQUAL));
    context->m_depthMode = 0;
    depthRecord->clearPending = false;
    bits |= gl::DEPTH_BUFFER_BIT;
  }
  if (bits) {
    MGL_GL_CHECK(glClear(bits));
  }
}

// The targets are the extra ones, from colour attachment 1 on; attachment 0 stays as BindTargets
// left it. At most 15 fit beside it, and a negative count is taken as 0.
void MGLOpenGLFrameBuffer::SetColorTargets(MGLOpenGLTextureBuffer* const* targets, int32_t count) {
  if (!m_context || !targets) return;
  if (count < 0) count = 0;
  if (count > kMaxDrawBuffers - 1) count = kMaxDrawBuffers - 1;
  // Kept before the count is overwritten; the loop after the attachments needs it to find slots
  // used last time but not now.
  const int32_t previous = m_drawBufferCount;
  m_drawBuffers[0] = gl::COLOR_ATTACHMENT0;
  // Attachment 0 is listed first, so two usable extra targets give a count of 3.
  m_drawBufferCount = 1;
  for (int32_t i = 0; i < count; ++i) {
    const gl::GLenum attachment = gl::COLOR_ATTACHMENT1 + gl::GLenum(i);
    MGLOpenGLTextureBuffer::GLResource* record = targets[i] ? targets[i]->GetResource(m_context) : nullptr;
    if (record && (record->texture || record->renderBuffer)) {
      gl::GLenum target;
      int32_t layer;
      TargetOf(targets[i], &target, &layer);
      AttachTarget(record, attachment, target, layer);
      m_drawBuffers[m_drawBufferCount++] = attachment;
    } else {
      AttachObjects(0, 0, attachment, gl::TEXTURE_2D, 0);
    }
  }
  for (int32_t i = count; i < previous - 1; ++i)
    AttachObjects(0, 0, gl::COLOR_ATTACHMENT1 + gl::GLenum(i), gl::TEXTURE_2D, 0);
  MGL_GL_CHECK(glDrawBuffers(m_drawBufferCount, m_drawBuffers));
  const gl::GLenum status = glCheckFramebufferStatus(m_bindTarget);
  if (status != gl::FRAMEBUFFER_COMPLETE) ReportStatus(status);
}

void MGLOpenGLFrameBuffer::DetachColorTargets() {
  for (int32_t i = 1; i < m_drawBufferCount; ++i) {
    MGL_GL_CHECK(glFramebufferTexture2D(m_bindTarget, gl::COLOR_ATTACHMENT0 + gl::GLenum(i), gl::TEXTURE_2D, 0, 0));
    MGL_GL_CHECK(glFramebufferRenderbuffer(m_bindTarget, gl::COLOR_ATTACHMENT0 + gl::GLenum(i), gl::RENDERBUFFER, 0));
  }
  // With the count at 0, a second call does nothing, as when Unbind goes on to BindTargets.
  m_drawBufferCount = 0;
}

void MGLOpenGLFrameBuffer::Unbind() {
  if (!g_glHasFrameBuffers || !g_glHasShaderPrograms) return;
  if (m_drawBufferCount) {
    const gl::GLenum first = gl::COLOR_ATTACHMENT0;
    MGL_GL_CHECK(glDrawBuffers(1, &first));
    DetachColorTargets();
  }
  // Two nulls detach the first colour and the depth. The test keeps BindTargets from creating an
  // object merely to unbind it.
  if (m_frameBuffer) BindTargets(nullptr, nullptr);
  if (MGLOpenGLContext* current = MGLOpenGLContext::FindCurrent()) current->BindFrameBuffer(nullptr);
}

gl::GLenum MGLOpenGLFrameBuffer::ResolveFilter(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1, int32_t dx0,
                                               int32_t dy0, int32_t dx1, int32_t dy1) {
  // Widened to 64 bits so that extreme coordinates cannot overflow. Only sizes count, not
  // positions: 0 to 640 blitted onto 100 to 740 is 640 on both sides and gives GL_NEAREST.
  const int64_t sw = int64_t(sx1) - sx0, sh = int64_t(sy1) - sy0, dw = int64_t(dx1) - dx0, dh = int64_t(dy1) - dy0;
  return sw == dw && sh == dh ? gl::NEAREST : gl::LINEAR;
}

void MGLOpenGLFrameBuffer::ResolveTo(uint32_t destination, int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1,
                                     int32_t dx0, int32_t dy0, int32_t dx1, int32_t dy1) {
  // The context's flag is read but not changed, so GL_MULTISAMPLE must be enabled again below to
  // match it.
  const bool multisampleOn = m_context && m_context->m_bMultisample;
  MGL_GL_CHECK(glDisable(gl::MULTISAMPLE));
  MGL_GL_CHECK(glBindFramebuffer(gl::READ_FRAMEBUFFER, m_frameBuffer));
  MGL_GL_CHECK(glBindFramebuffer(gl::DRAW_FRAMEBUFFER, destination));
  MGL_GL_CHECK(glBlitFramebuffer(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1, gl::COLOR_BUFFER_BIT,
                                 ResolveFilter(sx0, sy0, sx1, sy1, dx0, dy0, dx1, dy1)));
  MGL_GL_CHECK(glBindFramebuffer(gl::READ_FRAMEBUFFER, 0));
  MGL_GL_CHECK(glBindFramebuffer(gl::DRAW_FRAMEBUFFER, 0));
  if (multisampleOn) {
    MGL_GL_CHECK(glEnable(gl::MULTISAMPLE));
  }
  // Leaves this frame buffer bound for further drawing, not the destination.
  MGL_GL_CHECK(glBindFramebuffer(m_bindTarget, m_frameBuffer));
}

void MGLOpenGLFrameBuffer::ReleaseFrameBuffer() {
  // A release on any thread and the context's teardown (OnNotify, under
  // the global lock) may meet: the name is taken once, under that lock.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  if (!m_frameBuffer || !g_glHasFrameBuffers) return;
  auto* destroyer = new FrameBufferDestroyer(m_frameBuffer);
  // Cleared while the lock is held, so a second release finds 0 and returns without deleting the
  // name twice.
  m_frameBuffer = 0;
  if (m_context) {
    S3DRenderDevice::RemoveNotify(this);
    if (m_context->IsOnRenderThread()) {
      // The device may be tearing down: its queue may not run again.
      destroyer->Run();
      delete destroyer;
    } else if (m_context->Procedure(destroyer, S3DRenderDevice::procedureDelayable) != 0) {
      delete destroyer;
    }
  } else {
    MGLOpenGLContext::RunProcedureOnDevice(destroyer);
  }
  m_multisample = false;
  m_context = nullptr;
}

void MGLOpenGLFrameBuffer::OnNotify(S3DRenderDevice* device) {
  if (device != m_context) return;
  ReleaseFrameBuffer();
  // Covers a release that returned early, having no name left, before it reached its own
  // RemoveNotify.
  S3DRenderDevice::RemoveNotify(this);
}

}  // namespace MirelGL
