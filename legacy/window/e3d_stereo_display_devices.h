// The stereo displays of stereo hardware, as they stand on this platform.
//
// - E3DStereoDisplayDDStereoscopic: there is no DirectDraw, so no stereo
//   flipping chain and no eye surfaces: SetWindow answers 1, drawing and
//   presenting 5 (after the count check).
// - E3DStereoDisplayNVStereoBLT: the side-by-side image with NVIDIA's
//   stereo-blit header is assembled in memory (readable for tests), but no
//   device exists to blit it to: presenting answers 5 and shows nothing.
// - E3DStereoDisplayOpenGL: a context on the window with quad-buffered
//   stereo asked for; refused (Mesa), the context is mono and the left eye
//   alone goes into the back buffer.
//
// Invariants: the NVIDIA image is 2W x (H + 1) 32-bit pixels, the right
// eye (image 0) in the left half, the header in row H. The OpenGL eye
// buffers are W x H 32-bit, row 0 the bottom row, owned on the default
// heap; the drawn flag says the back buffers already hold the frame.
#pragma once
#include <cstdint>

#include "kolmo/zgl_image.h"
#include "legacy/window/e3d_stereo_display.h"
#include "legacy/window/zgl_draw_image.h"

namespace platform {
class GlDevice;
}

constexpr uint32_t kStereoSignature = 0x4433564E;  // "NV3D", NVIDIA's stereo image header

class E3DStereoDisplayDDStereoscopic : public E3DStereoDisplayInterface, public ZGLDrawImage::INotify {
 public:
  explicit E3DStereoDisplayDDStereoscopic(ZGLDrawImage* drawImage = nullptr);
  ~E3DStereoDisplayDDStereoscopic() override;

  int32_t IsFullScreenDevice() override { return 1; }
  int32_t GetImageKinds() override { return E3D_VIEW_IMAGE_MEMORY | E3D_VIEW_IMAGE_DC | E3D_VIEW_IMAGE_SURFACE; }
  int32_t GetPreferredImageKind() override { return E3D_VIEW_IMAGE_SURFACE; }
  ZSLResult SetWindow(platform::WindowHandle window) override;
  ZSLResult SetImageSize(int32_t reserved1, int32_t reserved2, int32_t width, int32_t height,
                         int32_t reserved3) override;
  int32_t EnterFullScreen(uintptr_t monitor, int32_t width, int32_t height, int32_t bitsPerPixel,
                          int32_t refreshRate) override;
  int32_t LeaveFullScreen() override;
  ZSLResult DrawImages(uint32_t flags, int32_t x, int32_t y, const E3D_VIEW_IMAGE_DESC* const* images,
                       int32_t count) override;
  ZSLResult Present(uint32_t flags) override;

  void OnDrawImageLost(ZGLDrawImage*) override;
  void OnDrawImageRestored(ZGLDrawImage*) override;
  void OnDrawImageDestroyed(ZGLDrawImage*) override { m_pDrawImage = nullptr; }

 private:
  ZSLResult CreateEyeSurfaces(int32_t width, int32_t height);

  ZGLDrawImage* m_pDrawImage;
  void* m_eyes[2] = {};
  bool m_bDirectPending = false;
  bool m_bSurfacesMade = false;
  int32_t m_nWidth = 0, m_nHeight = 0;
};

class E3DStereoDisplayNVStereoBLT : public E3DStereoDisplayInterface, public ZGLDrawImage::INotify {
 public:
  explicit E3DStereoDisplayNVStereoBLT(ZGLDrawImage* drawImage = nullptr);
  ~E3DStereoDisplayNVStereoBLT() override;

  int32_t IsFullScreenDevice() override { return 1; }
  int32_t GetImageKinds() override { return E3D_VIEW_IMAGE_MEMORY; }
  int32_t GetPreferredImageKind() override { return E3D_VIEW_IMAGE_SURFACE; }
  ZSLResult SetImageSize(int32_t reserved1, int32_t reserved2, int32_t width, int32_t height,
                         int32_t reserved3) override;
  int32_t EnterFullScreen(uintptr_t monitor, int32_t width, int32_t height, int32_t bitsPerPixel,
                          int32_t refreshRate) override;
  int32_t LeaveFullScreen() override;
  ZSLResult DrawImages(uint32_t flags, int32_t x, int32_t y, const E3D_VIEW_IMAGE_DESC* const* images,
                       int32_t count) override;
  ZSLResult Present(uint32_t flags) override;

  void OnDrawImageLost(ZGLDrawImage*) override;
  void OnDrawImageRestored(ZGLDrawImage*) override;
  void OnDrawImageDestroyed(ZGLDrawImage*) override { m_pDrawImage = nullptr; }

  // The assembled image (null before SetImageSize or after a loss).
  const ZGL_IMAGE_INFO* GetStereoImage() const { return m_surface.GetInfo(); }

 private:
  ZSLResult CreateStereoSurface(int32_t width, int32_t height);

  ZGLDrawImage* m_pDrawImage;
  ZGLImage m_surface;  // in place of the device's stereo surface
  PaintKernelTable* m_pPaint = nullptr;
  bool m_bSizeSet = false;
  int32_t m_nWidth = 0, m_nHeight = 0;
};

class E3DStereoDisplayOpenGL : public E3DStereoDisplayInterface {
 public:
  E3DStereoDisplayOpenGL();
  ~E3DStereoDisplayOpenGL() override;

  int32_t IsFullScreenDevice() override { return 0; }
  int32_t GetImageKinds() override { return E3D_VIEW_IMAGE_MEMORY; }
  int32_t GetPreferredImageKind() override { return E3D_VIEW_IMAGE_MEMORY; }
  // 5 for no window, 1 when no context can be made (stereo, else mono).
  ZSLResult SetWindow(platform::WindowHandle window) override;
  ZSLResult ReleaseWindow() override;
  // 1 for a side outside 1..32,768 or a failed allocation (buffers kept).
  ZSLResult SetImageSize(int32_t reserved1, int32_t reserved2, int32_t width, int32_t height,
                         int32_t reserved3) override;
  ZSLResult DrawImages(uint32_t flags, int32_t x, int32_t y, const E3D_VIEW_IMAGE_DESC* const* images,
                       int32_t count) override;
  // 5 without a window (or after it closed), 1 when the frame could not
  // be shown in it.
  ZSLResult Present(uint32_t flags) override;

  // On the current context: whether it has stereo back buffers.
  bool IsStereoAvailable();
  bool IsStereoContext() const;
  // The back buffer as drawn (0xAARRGGBB, top row first), read with
  // glReadPixels; false without a context.
  bool ReadBackBuffer(std::vector<uint32_t>* pixels, int* width, int* height);
  const ZGL_IMAGE_INFO& GetEyeBuffer(int i) const { return m_eyes[i]; }
  bool IsTextureMode() const { return m_bTexture; }

 private:
  struct Gl;
  bool Begin();
  void End();
  void ClearAndProject();
  void DrawEye(int i, int32_t width, int32_t height, const uint8_t* pixels);
  int UploadEyeTexture(int i, int32_t width, int32_t height, const uint8_t* pixels);
  void DrawEyeTexture(int i);
  void FreeEyes();

  PaintKernelTable* m_pPaint = nullptr;
  platform::GlDevice* m_pDevice = nullptr;
  Gl* m_gl = nullptr;
  ZGL_IMAGE_INFO m_eyes[2] = {};
  uint32_t m_textures[2] = {0, 0};
  bool m_bDrawn = false;
  bool m_bTexture = false;
};
