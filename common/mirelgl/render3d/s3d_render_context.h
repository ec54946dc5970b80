// The render contexts that sprite buffers paint through.
//
// S3DRenderContextInterface: a paint context that also takes the projection
// screen and the parallax of stereo painting, and may stand over a render
// device.
// S3DRenderParameterContext: the state half of a render context: targets,
// view port, transform stack, paint flags (held in an embedded
// MGLPaintParameterContext), the projection screen, the parallax and the
// selected parallax view. Fills and image draws are left to the device.
// S3DRenderContext: a render context over an inner context {device, owned}.
// Every paint-context operation goes to the device; the context keeps the
// target and depth images it attached (the cached target state, cleared
// whenever the device changes), the projection and the parallax. Without a
// device the paint operations answer 3 and the getters null.
//
// Inner context kinds (NewRenderContext): 0, 1 and unknown kinds a
// standard 2D render context; 2 (software buffered 3D) and 3 (OpenGL
// buffered) have no renderer in this library and give null.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_paint_context_interface.h"

namespace MirelGL {

class S3DRenderDevice;

class S3DRenderContextInterface : public MGLPaintContextInterface {
  ZSL_DECLARE_CLASS(S3DRenderContextInterface, MGLPaintContextInterface)
 public:
  // The screen point {x, y, z} in pixels, the depth scale and the pixel
  // aspect of the projection; 0.
  virtual int32_t SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) = 0;
  // The horizontal eye distance, the focus rate and the screen shift of
  // stereo painting; 0.
  virtual int32_t SetParallax(double xParallax, double zFocusRate, double xScreenDelta) = 0;
  // The eye that the following draws are for (0, 1, or another value for
  // none); 0.
  virtual int32_t SelectParallaxView(int32_t view) = 0;
  virtual int32_t CurrentParallaxView() = 0;
  // The 3D device the context draws with; null by default.
  virtual S3DRenderDevice* GetRenderDevice(uint64_t reserved);
  // Binds the context to a device: 0 accepted; 1 by default (not
  // supported).
  virtual int32_t SetRenderDevice(S3DRenderDevice* device, uint32_t reserved1, uint32_t reserved2);
  // Finishes source and copies its target (mode bit 0x1) and depth (bit
  // 0x2; 0 both) images into this context's, at (x, y), of rect (null:
  // whole). 0; 1 when nothing could be copied; 3 without a source.
  virtual int32_t CopyTargetImage(S3DRenderContextInterface* source, uint32_t mode, int32_t x, int32_t y,
                             const MGLImageRect* rect);
};

// CopyTargetImage modes.
constexpr uint32_t kS3DCopyColor = 0x1;
constexpr uint32_t kS3DCopyDepth = 0x2;

class S3DRenderParameterContext : public S3DRenderContextInterface {
  ZSL_DECLARE_CLASS(S3DRenderParameterContext, S3DRenderContextInterface)
 public:
  S3DRenderParameterContext();
  S3DRenderParameterContext(const S3DRenderParameterContext&) = delete;
  S3DRenderParameterContext& operator=(const S3DRenderParameterContext&) = delete;
  ~S3DRenderParameterContext() override;

  MGLImageObject* GetTargetImage() override;
  MGLImageObject* GetTargetZBuffer() override;
  int32_t GetViewPort(MGLImageRect* rect) override;
  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override;
  int32_t DetachTargetImage() override;
  int32_t AppendTransformation(const MGLAffine& affine, int32_t transparency) override;
  int32_t SetTransformation(const MGLAffine& affine, int32_t transparency) override;
  int32_t CurrentAffine(MGLAffine* affine) override;
  int32_t CurrentTransparency() override;
  int32_t PushTransformation() override;
  int32_t PopTransformation() override;
  int32_t ResetTransformation() override;
  void SetPaintFlags(uint64_t flags) override;
  uint64_t GetPaintFlags() override;
  int32_t DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width, int32_t height,
                   const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t DrawImages(uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                     const MGLImageRect* clips) override;

  int32_t SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) override;
  int32_t SetParallax(double xParallax, double zFocusRate, double xScreenDelta) override;
  int32_t SelectParallaxView(int32_t view) override;
  int32_t CurrentParallaxView() override { return m_nParallaxView; }

  // True when the stack holds a transform; the top one then goes to affine.
  bool TopTransformation(MGLAffine* affine) const;
  const float* GetProjectionScreen() const { return m_vScreen; }
  double GetZScale() const { return m_zScale; }
  double GetPixelAspect() const { return m_pixelAspect; }
  double GetXParallax() const { return m_xParallax; }
  double GetZFocusRate() const { return m_zFocusRate; }
  double GetXScreenDelta() const { return m_xScreenDelta; }

 private:
  // C9's parameter context holds the stack and targets; the draws it
  // reduces to (meshes, lists) come back to the owner's DrawImage.
  class State : public MGLPaintParameterContext {
   public:
    explicit State(S3DRenderParameterContext* owner) : m_pOwner(owner) {}
    int32_t FillClearTarget(uint32_t argb, uint64_t flags) override;
    int32_t FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb, double z,
                          uint64_t flags) override;
    int32_t FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                        uint64_t flags) override;
    int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
    int32_t Flush() override;
    int32_t Finish() override;

   private:
    S3DRenderParameterContext* m_pOwner;
  };

  State m_state{this};
  float m_vScreen[3] = {0.0f, 0.0f, 0.0f};
  double m_zScale = 1.0;
  double m_pixelAspect = 1.0;
  double m_xParallax = 0.0;
  double m_zFocusRate = 1.0;
  double m_xScreenDelta = 0.0;
  int32_t m_nParallaxView = -1;
};

class S3DRenderContext : public S3DRenderContextInterface {
  ZSL_DECLARE_CLASS(S3DRenderContext, S3DRenderContextInterface)
 public:
  // No device (a layered window's context until it is given one).
  S3DRenderContext() = default;
  // Over a device; owned ones are deleted with the context.
  S3DRenderContext(S3DRenderContextInterface* device, bool owned);
  S3DRenderContext(const S3DRenderContext&) = delete;
  S3DRenderContext& operator=(const S3DRenderContext&) = delete;
  ~S3DRenderContext() override;

  // A new device of the kind, or null (kinds 2 and 3, or no memory).
  static S3DRenderContextInterface* NewRenderContext(int32_t kind);

  // The inner context every operation goes to.
  S3DRenderContextInterface* GetRenderContext() { return m_pDevice; }
  // Takes an inner context (deleting an owned previous one); 3 for this
  // context itself.
  int32_t SetRenderContext(S3DRenderContextInterface* device, bool owned);
  bool IsDeviceOwned() const { return m_bOwned; }
  // Forgets the images attached through this context.
  void ClearTargetState();

  MGLImageObject* GetTargetImage() override;
  MGLImageObject* GetTargetZBuffer() override;
  int32_t GetViewPort(MGLImageRect* rect) override;
  int32_t AttachTargetImage(MGLImageObject* target, MGLImageObject* zbuffer, const MGLImageRect* view) override;
  int32_t DetachTargetImage() override;
  int32_t AppendTransformation(const MGLAffine& affine, int32_t transparency) override;
  int32_t SetTransformation(const MGLAffine& affine, int32_t transparency) override;
  int32_t CurrentAffine(MGLAffine* affine) override;
  int32_t CurrentTransparency() override;
  int32_t PushTransformation() override;
  int32_t PopTransformation() override;
  int32_t ResetTransformation() override;
  void SetPaintFlags(uint64_t flags) override;
  uint64_t GetPaintFlags() override;
  int32_t FillClearTarget(uint32_t argb, uint64_t flags) override;
  int32_t FillRectangle(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t argb, double z,
                        uint64_t flags) override;
  int32_t FillPolygon(const S2DFloatVector* points, uint32_t count, uint32_t argb, double z,
                      uint64_t flags) override;
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t DrawMesh(const S2DFloatVector* dst, const S2DFloatVector* src, int32_t width, int32_t height,
                   const MGLPaintParam& param, MGLImageObject* image, const MGLImageRect* clip) override;
  int32_t DrawImages(uint32_t count, const MGLPaintParam* params, MGLImageObject* const* images,
                     const MGLImageRect* clips) override;
  int32_t Flush() override;
  int32_t Finish() override;

  int32_t SetProjectionScreen(const float screen[3], double zScale, double pixelAspect) override;
  int32_t SetParallax(double xParallax, double zFocusRate, double xScreenDelta) override;
  int32_t SelectParallaxView(int32_t view) override;
  int32_t CurrentParallaxView() override { return m_nParallaxView; }
  int32_t CopyTargetImage(S3DRenderContextInterface* source, uint32_t mode, int32_t x, int32_t y,
                     const MGLImageRect* rect) override;

 private:
  void DropDevice();

  S3DRenderContextInterface* m_pDevice = nullptr;
  bool m_bOwned = false;
  MGLImageObject* m_pTarget = nullptr;  // cached target state
  MGLImageObject* m_pZBuffer = nullptr;
  float m_vScreen[3] = {0.0f, 0.0f, 0.0f};
  double m_zScale = 1.0;
  double m_pixelAspect = 1.0;
  double m_xParallax = 0.0;
  double m_zFocusRate = 1.0;
  double m_xScreenDelta = 0.0;
  int32_t m_nParallaxView = -1;
  bool m_bProjectionSet = false;
  bool m_bParallaxSet = false;
};

}  // namespace MirelGL
