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
#pragma once

#include "common/mirelglx/sprite/mgl_sprite_drawer.h"

namespace MirelGL {

class S3DCustomShader;
class S3DDrawWithDepthShaderInterface;
class S3DRenderDevice;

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
  MGLSprite* m_pSprite = nullptr;
  S3DRenderDevice* m_pDevice = nullptr;
  S3DCustomShader* m_pShader = nullptr;
  S3DDrawWithDepthShaderInterface* m_pShaderInterface = nullptr;
};

}  // namespace MirelGL
