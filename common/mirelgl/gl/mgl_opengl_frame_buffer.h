// MGLOpenGLFrameBuffer: one GL frame buffer object through which a renderer
// draws into images. Attaches the textures (or render buffers) of the
// target images' texture buffers, keeps the draw-buffer list of several
// colour targets, performs the clears the images asked for, keeps
// GL_MULTISAMPLE in step with the attachments and resolves into another
// frame buffer by a blit. An entry of its context's notification list: the
// object is released when the context tears down; deletion always runs on
// a device thread through a FrameBufferDestroyer. All operations but
// release run on the context's thread.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_render_device.h"
#include "platform/gl_api.h"
#include "system/s_procedure.h"

namespace MirelGL {

class MGLOpenGLContext;
class MGLOpenGLTextureBuffer;

class MGLOpenGLFrameBuffer : public S3DRenderDevice::Notify {
 public:
  class FrameBufferDestroyer : public MSystem::SProcedure {
   public:
    explicit FrameBufferDestroyer(uint32_t name) : m_name(name) {}
    int32_t Run() override;

   private:
    uint32_t m_name;
  };

  static constexpr int32_t kMaxDrawBuffers = 16;

  MGLOpenGLFrameBuffer() = default;
  ~MGLOpenGLFrameBuffer() override;

  // 0 when the object exists or was made; 1 without frame-buffer support or
  // when GL refuses.
  int32_t CreateFrameBuffer();
  void BindTargets(MGLOpenGLTextureBuffer* color, MGLOpenGLTextureBuffer* depth);
  void SetColorTargets(MGLOpenGLTextureBuffer* const* targets, int32_t count);
  void DetachColorTargets();
  void Unbind();
  // Record null or without objects: detach.
  template <class Record>
  void AttachTarget(const Record* record, platform::gl::GLenum attachment, platform::gl::GLenum target,
                    int32_t layer) {
    AttachObjects(record ? record->texture : 0, record ? record->renderBuffer : 0, attachment, target, layer);
  }
  // Filter GL_NEAREST for equal sizes (GL refuses GL_LINEAR from a
  // multisample source), GL_LINEAR when the blit scales.
  void ResolveTo(uint32_t destination, int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1, int32_t dx0, int32_t dy0,
                 int32_t dx1, int32_t dy1);
  static platform::gl::GLenum ResolveFilter(int32_t sx0, int32_t sy0, int32_t sx1, int32_t sy1, int32_t dx0,
                                            int32_t dy0, int32_t dx1, int32_t dy1);
  void ReleaseFrameBuffer();
  void OnNotify(S3DRenderDevice* device) override;

  uint32_t GetName() const { return m_frameBuffer; }
  platform::gl::GLenum GetBindTarget() const { return m_bindTarget; }
  bool IsMultisample() const { return m_multisample; }
  MGLOpenGLContext* GetContext() const { return m_context; }
  int32_t GetDrawBufferCount() const { return m_drawBufferCount; }
  const platform::gl::GLenum* GetDrawBuffers() const { return m_drawBuffers; }

 private:
  void AttachObjects(uint32_t texture, uint32_t renderBuffer, platform::gl::GLenum attachment,
                     platform::gl::GLenum target, int32_t layer);

  MGLOpenGLContext* m_context = nullptr;
  uint32_t m_frameBuffer = 0;
  platform::gl::GLenum m_bindTarget = platform::gl::FRAMEBUFFER;
  bool m_multisample = false;
  platform::gl::GLenum m_drawBuffers[kMaxDrawBuffers] = {};
  int32_t m_drawBufferCount = 0;
};

}  // namespace MirelGL
