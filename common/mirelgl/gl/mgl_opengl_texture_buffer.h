// MGLOpenGLTextureBuffer: the OpenGL copy of an image buffer, a store of
// the buffer's chain under the key mglStoreKeyTexture.
//
// One GLResource record per context holds that context's texture (or
// render buffer) and what keeps it in step with the pixels: the dirty
// rectangle still to upload, a pending clear, the progress of a budgeted
// upload. The store operations only mark state (any thread); uploads and
// read-backs run on the context's device thread. Everything is guarded by
// the store's own lock. A record leaves with its context (OnNotify) or with
// the store; its GL objects are then deleted on a device thread by a
// TextureDestroyer.
//
// Store operations: InvalidateAll (clear request, value = ARGB colour; the
// value mglStoreKeyTexture is a renderer's notice that it drew into the
// texture and clears nothing), InvalidateRect (pixels changed), Flush
// (commit to the calling thread's context), Reload (read back), Invalidate
// (everything changed).
#pragma once
#include <atomic>
#include <cstdint>

#include "common/mirelgl/gl/mgl_opengl_texture_format.h"
#include "common/mirelgl/gl/mgl_opengl_texture_upload.h"
#include "common/mirelgl/mgl_image_buffer_interface.h"
#include "common/mirelgl/s3d_render_device.h"
#include "system/s_critical_section.h"
#include "system/s_procedure.h"

namespace MirelGL {

class MGLOpenGLContext;
class MGLOpenGLViewport;

constexpr uint32_t mglStoreKeyTexture = 0x1000000;

class MGLOpenGLTextureBuffer : public MGLImageBufferInterface {
  ZSL_DECLARE_CLASS(MGLOpenGLTextureBuffer, MGLImageBufferInterface)
 public:
  class GLResource : public S3DRenderDevice::Notify {
   public:
    GLResource(MGLOpenGLTextureBuffer* owner, MGLOpenGLContext* context);
    ~GLResource() override;
    // The context releases its resources: leave the owner and go.
    void OnNotify(S3DRenderDevice* device) override;

    int32_t CreateTexture(MGLImageBuffer* root);
    int32_t CreateRenderbuffer(MGLImageBuffer* root);

    MGLOpenGLTextureBuffer* owner;
    GLResource* next = nullptr;
    MGLOpenGLContext* context;
    bool ownsObjects = false;
    bool clearPending = false;
    bool uploadPending = true;
    bool mipmapsMade = false;
    bool multisample = false;
    bool linearFilter = true;
    bool repeat = false;
    MGLTextureRect dirty;
    int32_t sliceProgress = 0;
    uint32_t sliceStepLimit = 0xFFFFFFFFu;
    uint32_t clearColor = 0;
    uint32_t texture = 0;
    uint32_t renderBuffer = 0;
    uint32_t target = platform::gl::TEXTURE_2D;
    uint32_t filter = platform::gl::LINEAR;
    uint32_t wrap = platform::gl::CLAMP_TO_EDGE;
    uint32_t substituteFormat = 0;
    MGLImageInfo imageInfo;  // of the last full upload (glTexImage); width, height allocated
    int32_t layers = 0;
    uint64_t memoryBytes = 0;  // 64 bits: a large array or volume passes 4 GiB
  };

  // Deletes the GL objects of a record on a device thread.
  class TextureDestroyer : public MSystem::SProcedure {
   public:
    TextureDestroyer(MGLOpenGLContext* context, uint32_t texture, uint32_t renderBuffer, uint64_t memoryBytes)
        : m_context(context), m_texture(texture), m_renderBuffer(renderBuffer), m_memoryBytes(memoryBytes) {}
    int32_t Run() override;

   private:
    MGLOpenGLContext* m_context;
    uint32_t m_texture, m_renderBuffer;
    uint64_t m_memoryBytes;
  };

  MGLOpenGLTextureBuffer();
  ~MGLOpenGLTextureBuffer() override;

  // The texture buffer of an image, attached to its root buffer when it has
  // none; found through the image, which commits it to the current context.
  // rect (may be null) receives the image's region in the root. Null for a
  // null image or one without buffer.
  static MGLOpenGLTextureBuffer* FromImageObject(MGLOpenGLContext* context, MGLImageObject* image, MGLImageRect* rect);
  // The context's record of the image's texture buffer, committed on the
  // way; null when there is none.
  static GLResource* GetResourceForImage(MGLOpenGLContext* context, MGLImageObject* image, MGLImageRect* rect);
  // Normalises the image for textures and commits its buffer: the result of
  // CommitBuffer, 1 for a null image or one without buffer.
  static int32_t UploadImage(MGLOpenGLContext* context, MGLImageObject* image, uint32_t budget);

  // The record of the context, made when missing; null for a null context.
  GLResource* GetResource(MGLOpenGLContext* context);
  // 0 done, 1 failure, 6 more to do (budget in texels, 0 for no limit).
  int32_t CommitBuffer(MGLOpenGLContext* context, MGLImageBuffer* buffer, uint32_t budget);
  int32_t OnClearBuffer(MGLImageBuffer* buffer, uint32_t color);
  int32_t OnModifyBuffer(MGLImageBuffer* buffer, const MGLImageRect* rect);
  int32_t ReadbackBuffer(MGLImageBuffer* buffer, uint32_t flags);
  int32_t InvalidateBuffer();

  // Store operations.
  int32_t InvalidateAll(MGLImageBuffer* buffer, uintptr_t value) override;
  int32_t InvalidateRect(MGLImageBuffer* buffer, const MGLImageRect* rect) override;
  int32_t Flush(MGLImageBuffer* buffer) override;
  int32_t Reload(MGLImageBuffer* buffer, const MGLImageRect* rect) override;
  int32_t Invalidate() override;
  bool IsReleasedWithImage(MGLImageObject*) override { return false; }

  bool GetGenerateMipmaps() const { return m_generateMipmaps; }
  GLResource* GetLastResource() const { return m_pLastResource; }
  MGLImageBuffer* GetImageBuffer() const { return m_pImageBuffer; }
  // Sets the image buffer a frame buffer attaches before any commit.
  void SetImageBuffer(MGLImageBuffer* buffer) { m_pImageBuffer = buffer; }

  // The process-wide switch to plain RGBA after a refused BGRA upload, and
  // the count of fallbacks after which it is tried again.
  static std::atomic<bool> s_rgbaFallback;
  static std::atomic<int32_t> s_rgbaFallbackCount;

 private:
  friend class GLResource;
  int32_t Upload2D(GLResource* r, const MGLOpenGLViewport* projection, MGLImageBuffer* root, const MGLOpenGLTextureFormat& f,
                   uint8_t* pixels, int64_t stride, uint32_t budget);
  int32_t UploadCompressed2D(GLResource* r, MGLImageBuffer* root, const MGLOpenGLTextureFormat& f, uint8_t* pixels,
                             int64_t stride, uint32_t budget);
  int32_t UploadCube(GLResource* r, MGLImageBuffer* buffer, MGLImageBuffer* root, const MGLOpenGLTextureFormat& f,
                     uint8_t* pixels, int64_t stride);
  int32_t UploadVolume(GLResource* r, MGLImageBuffer* root, const MGLOpenGLTextureFormat& f, uint8_t* pixels,
                       int64_t stride, uint32_t budget);
  int32_t RetryAsRGBA(GLResource* r, MGLImageBuffer* root, const MGLOpenGLTextureFormat& f, uint8_t* pixels);
  void Unlink(GLResource* r);

  MSystem::SCriticalSection m_cs;
  GLResource* m_pFirstResource = nullptr;
  MGLImageBuffer* m_pImageBuffer = nullptr;
  GLResource* m_pLastResource = nullptr;
  bool m_generateMipmaps = false;
};

}  // namespace MirelGL
