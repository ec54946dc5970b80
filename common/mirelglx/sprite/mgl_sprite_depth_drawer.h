// MGLSpriteDepthDrawer: draws a sprite's image with the render device's
// "DRAW_WITH_DEPTH" program, which also samples the depth image of the
// sprite's own buffer and the perspective that buffer was rendered with,
// so a rendered 3D image keeps its depth when it is composited. Without a
// buffer depth image, a device or that program it draws as the plain
// drawer does.
//
// The device is a cache key only: the program is looked up again whenever
// the context reports another device. The program belongs to the device
// and is shared by every sprite drawing with depth there, so its
// parameters are set and handed to the context under its parameter lock.
// The drawer watches the cached device: when the device releases its
// resources or dies, the cache is dropped, so a later device at the same
// address is asked again and a deleted program is never used; a program
// the device lists by name is kept only while it is still listed, and a
// program listed after a miss is taken up.
// The context state pushed for a draw is popped, and the program detached,
// on every way out of the draw, a throwing draw too.
#pragma once

#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/sprite/mgl_sprite_drawer.h"

namespace MirelGL {

class S3DCustomShader;
class S3DDrawWithDepthShaderInterface;

class MGLSpriteDepthDrawer : public MGLSpriteDrawer {
  ZSL_DECLARE_CLASS(MGLSpriteDepthDrawer, MGLSpriteDrawer)
 public:
  static constexpr const char16_t* kProgramName = u"DRAW_WITH_DEPTH";

  // A new drawer without sprite or caches; null when the heap fails.
  MGLObject* Duplicate() override;
  // Keeps the sprite (not owned) whose buffer gives the depth.
  void OnAttach(MGLSprite* sprite) override;
  // Nothing for a null image; else the image is drawn inside a pushed
  // context state, through the program when the sprite's buffer has a
  // depth image and the device has the program.
  void Draw(MGLPaintContextInterface* context, const MGLPaintParam& param, MGLImageObject* image) override;

  MGLSprite* GetSprite() const { return m_pSprite; }
  S3DRenderDevice* GetCachedDevice() const { return m_pDevice; }
  S3DCustomShader* GetShader() const { return m_pShader; }
  S3DDrawWithDepthShaderInterface* GetShaderInterface() const { return m_pShaderInterface; }

 private:
  // Drops the cache when the cached device releases its resources or dies.
  class DeviceWatch : public S3DRenderDevice::Notify {
   public:
    explicit DeviceWatch(MGLSpriteDepthDrawer* owner) : m_pOwner(owner) {}
    void OnNotify(S3DRenderDevice*) override { m_pOwner->ForgetDevice(); }
    void OnReleaseDevice(S3DRenderDevice*) override { m_pOwner->ForgetDevice(); }

   private:
    MGLSpriteDepthDrawer* m_pOwner;
  };
  void ForgetDevice();

  DeviceWatch m_watch{this};
  MGLSprite* m_pSprite = nullptr;
  S3DRenderDevice* m_pDevice = nullptr;
  S3DCustomShader* m_pShader = nullptr;
  S3DDrawWithDepthShaderInterface* m_pShaderInterface = nullptr;
  // The cached program was the one the device lists under the name: it is
  // kept only while the device still lists it there (removal deletes it).
  bool m_bListed = false;
};

}  // namespace MirelGL
