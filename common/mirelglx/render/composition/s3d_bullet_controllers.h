// The bullet controllers: listeners of a bullet item's store that give its
// bullets a look. S3DBulletDrawController ("bullet_drawer") hands every
// live bullet, once per prerender pass, to a particle render target of the
// composition: as a billboard, or (for targets that draw instances) as an
// instance laid along a run of track points.
//
// Rules that hold throughout:
// - Drawing runs inside the bullet store's lock on the render pass's
//   thread; the scratch arrays belong to the controller and are reused
//   from pass to pass.
// - Track reads are bounded by each record's own track (nTrackCapacity):
//   a render position past the track takes the oldest valid vertex.
// - Stopping bullets (after a hit) and empty slots are not drawn.
#pragma once
#include <cstdint>

#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelglx/render/composition/s3d_bullet_store.h"
#include "common/mirelglx/render/composition/s3d_particle_render_target.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DBulletDrawController : public S3DBulletItemInterface::BulletController {
 public:
  using ZSLBaseClass = S3DBulletItemInterface::BulletController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  enum RotationAxis : int32_t { axisX = 0, axisY, axisZ, axisW };

  S3DBulletDrawController();
  ~S3DBulletDrawController() override;

  // --- properties
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  uint32_t Notify(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) override;

  void SetRenderTarget(S3DParticleRenderTarget* target, const char16_t* name);
  S3DParticleRenderTarget* GetRenderTarget() const { return m_target.Get(); }

  // --- bullet events (only rendering draws)
  void OnFireBullet(S3DBulletItemInterface*, S3DBulletItemInterface::BulletRecord*) override {}
  void OnHitBullet(S3DBulletItemInterface*, S3DSceneComposer::ItemSerializer*, S3DCollision::MeshCollision*,
                   const S3DFloatVector&, const S3DFloatVector&, S3DBulletItemInterface::BulletRecord*,
                   int32_t) override {}
  void OnPreUpdateBullets(S3DBulletItemInterface*, float, S3DBulletItemInterface::BulletRecord* const*,
                          uint32_t) override {}
  void OnUpdateBullets(S3DBulletItemInterface*, float, S3DBulletItemInterface::BulletRecord* const*,
                       uint32_t) override {}
  void OnRenderBulletCollision(void*, S3DCollision*, S3DBulletItemInterface*,
                               S3DBulletItemInterface::BulletRecord* const*, uint32_t) override {}
  // context: the scene of the prerender pass (its current camera turns
  // instances toward the view), or null.
  void OnRenderBullets(void* context, S3DBulletItemInterface* store, S3DBulletItemInterface::BulletRecord* const* bullets,
                       uint32_t count) override;

  double m_fpRenderPosition = 0.0;
  double m_fpRenderZoom = 1.0;
  S3DVector m_vRotForAngle{0.0, 0.0, 1.0};
  double m_fpRotSpeed = 0.0;
  int32_t m_nRotAxis = axisW;
  bool m_fEnableRot = false;
  bool m_fRotForDir = false;

 private:
  // Resolves the name in the owner's composition; false when no render
  // target was found (the reference is then cleared).
  bool ResolveRenderTarget();

  MSystem::SSmartReference<S3DParticleRenderTarget> m_target;
  MSystem::SString m_strTarget;
  MSystem::SArray<float> m_positions;  // 4 floats each
  MSystem::SArray<int32_t> m_frames;
  MSystem::SArray<S3DColor> m_colors;
  MSystem::SArray<float> m_sizes;
  MSystem::SArray<S3DParticleRenderTarget::Trail> m_trails;
  MSystem::SArray<float> m_matrices;  // 3 rows of 4 floats each
};

}  // namespace MirelGL
