// S3DSceneItemSprite: a formed sprite that stands in a 3D scene as an item.
// Each frame the scene prepares it (OnUpdateFrame: the draw list and the
// buffered image are refreshed, and the sprite registers with the scene
// sprite that shows the scene, if any); the scene's render pass draws its
// image either as a plane placed by the item's transform (display mode 0:
// one sprite pixel is one unit along the item's local x and y, at z = 0) or
// over the view in 2D (display mode 1). Points convert between the sprite
// and the scene's screen both ways, so pointer input reaches it.
//
// Invariants:
// - Two ZSLObject roots: the sprite side (MGLSpriteFormed) answers every
//   root operation, the item side is a second sub-object that the cast
//   hands out for S3DScene::Item and S3DPhysicsScene::Object only.
// - The item side's lock is the sprite's lock (LockSync / UnlockSync).
// - A dying item sprite empties its own registry entries in its scene
//   sprite under the registry lock before any of its parts go; entries of
//   other item sprites are left as they are.
// - Any display mode but 0 and 1 neither draws nor converts.
// - An item sprite whose scene is shown inside the sprite itself (a ring of
//   scene sprites and item sprites) is neither prepared, registered nor
//   drawn, and has no parent.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/sprite/mglx_sprite_formed.h"
#include "system/s_object.h"

namespace MirelGL {

class MGLDrawImageParamList;
class MGLImageObject;
class S3DSceneSprite;

class S3DSceneItemSprite : public MGLSpriteFormed, public S3DScene::Item {
  ZSL_DECLARE_CLASS(S3DSceneItemSprite, MGLSpriteFormed)
 public:
  using MGLSpriteFormed::operator new;
  using MGLSpriteFormed::operator delete;

  static constexpr int32_t displayPlane = 0;
  static constexpr int32_t displayScreen = 1;
  static constexpr double kDefaultViewScale = 0.5;
  static constexpr int32_t kDefaultReferenceWidth = 1280;
  static constexpr int32_t kDefaultDepthMaskMode = 2;
  // Below this |ray . normal| the ray counts as parallel to the plane.
  static constexpr double kParallelLimit = 1e-8;

  S3DSceneItemSprite();
  S3DSceneItemSprite(const S3DSceneItemSprite&) = delete;
  S3DSceneItemSprite& operator=(const S3DSceneItemSprite&) = delete;
  ~S3DSceneItemSprite() override;

  // ---- Sprite side ----
  // Asks the scene sprite for a whole update first, then as the formed sprite.
  void PostUpdate(const MGLImageRect* rect) override;
  bool LocalToGlobal(MGLDoublePoint* point) override;
  bool GlobalToLocal(MGLDoublePoint* point) override;
  // The scene sprite that shows the item's scene, or null; outside a
  // scene's space, the parent in the 2D tree.
  MGLSprite* GetParent() override;
  // The 2D tree first; undelivered, the scene sprite's OnCommand.
  bool PostCommand(const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                   bool overwritable) override;

  // ---- Item side ----
  // The per-frame preparation (item flag 0x8).
  void OnUpdateFrame(S3DScene* scene) override;
  // The item's pass, then the sprite drawn by its display mode.
  void Render(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b) override;
  int32_t Lock(int64_t timeoutMs = -1, int64_t reserved = -1) override;
  int32_t Unlock() override;
  int32_t GetLockCount() override;

  // ---- Own operations ----
  // The placement of display mode 1 for the scene's current projection:
  // {s, 0, 0, s, centre x, centre y}.
  void GetScreenMatrix(MGLAffine* matrix, S3DScene* scene);
  // One buffer image as a textured polygon (outline) or rectangle in 3D.
  void DrawBufferImage(S3DRenderContextInterface* context, MGLImageObject* image);
  // The draw list in 3D, run by run.
  void DrawImageList(S3DScene* scene, S3DRenderContextInterface* context, int32_t a, int32_t b,
                     MGLDrawImageParamList* list);
  // Whether a display-mode-1 placement maps the sprite to a region of the
  // screen (a finite scale other than 0, a finite origin).
  static bool IsPlacedOnScreen(const MGLAffine& matrix);
  // The scene's stereo view as the sprite's view argument (0, 1, else -1).
  static int32_t ViewOf(S3DScene* scene);

  int32_t GetDisplayMode() const { return m_nDisplayMode; }
  void SetDisplayMode(int32_t mode) { m_nDisplayMode = mode; }
  double GetViewScale() const { return m_fpViewScale; }
  void SetViewScale(double scale) { m_fpViewScale = scale; }
  int32_t GetReferenceWidth() const { return m_nReferenceWidth; }
  void SetReferenceWidth(int32_t width) { m_nReferenceWidth = width; }
  int32_t GetDepthMaskMode() const { return m_nDepthMaskMode; }
  void SetDepthMaskMode(int32_t mode) { m_nDepthMaskMode = mode; }

  // The object as an item sprite, or null (the class has two ZSLObject
  // roots, so zsl_cast cannot name it).
  static S3DSceneItemSprite* FromObject(ZSLObject* object) {
    ZSLObject* cast = object ? object->DynamicCast(&m_RuntimeClass) : nullptr;
    return cast ? static_cast<S3DSceneItemSprite*>(static_cast<MGLSpriteFormed*>(cast)) : nullptr;
  }

  // The scene of the item's parent space, or null.
  S3DScene* GetItemScene() const;
  // Whether the scene's sprite is this sprite or stands under it (through
  // 2D parents and the scene sprites of item sprites): the scene would show
  // the sprite inside itself. Walks deeper than kShownDepthLimit count as such.
  bool IsShownInsideItself(S3DScene* scene);
  static constexpr int32_t kShownDepthLimit = 256;

 private:
  // The scene's sprite side, or null for a plain scene.
  static MGLSprite* SceneSpriteOf(S3DScene* scene);
  // The scene's current camera, else its main camera; null without one.
  static S3DScene::Camera* ViewCamera(S3DScene* scene);
  // Set (flag 0x10) or append the item's local transform with its colour.
  void ApplyItemTransform(S3DRenderContextInterface* context);

  int32_t m_nDisplayMode = displayPlane;
  double m_fpViewScale = kDefaultViewScale;
  int32_t m_nReferenceWidth = kDefaultReferenceWidth;
  int32_t m_nDepthMaskMode = kDefaultDepthMaskMode;
  // The scene sprite of the last registration (its sprite side): a dying
  // item sprite empties its entries there even after leaving the scene.
  MSystem::SSyncReference m_refRegisteredIn;
  // The rebuild of that registry the sprite is in (S3DSceneSprite::AddItemSpriteOnce).
  uint64_t m_nRegisteredGeneration = ~uint64_t(0);
};

}  // namespace MirelGL
