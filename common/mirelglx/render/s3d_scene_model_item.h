// S3DScene::ModelItem: a scene item that draws a model and contributes its
// collision to the scene.
//
// The model and the collision model are held by references: an object that
// dies leaves the item without it (flags 1 and 2 stay as last set; the
// getters answer null). The item's own collision set is built by
// PrepareCollision (owner: the item; scene classes: kind flags | 1 << kind,
// cut to the 22 scene bits; user classes: the category bits) and counts as
// built until the next PrepareCollision. RenderCollision nests the built
// set into the scene's set, or adds the collision model's geometry there.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_object.h"

namespace MirelGL {

class S3DRenderContextInterface;

class S3DScene::ModelItem : public S3DScene::Item, public S3DScene::LocalShader {
  ZSL_DECLARE_CLASS(ModelItem, Item)
 public:
  ModelItem();
  ModelItem(const ModelItem&) = delete;
  ModelItem& operator=(const ModelItem&) = delete;
  ~ModelItem() override;

  // Stores the model; item flag 1 set (cleared for null).
  virtual void SetModel(ZSLObject* object);
  // Stores the collision model; item flag 2 set (cleared for null);
  // PrepareCollision when rebuild is set.
  void SetCollisionModel(ZSLObject* object, bool rebuild);
  ZSLObject* GetModel() const { return m_model.GetTarget(); }
  ZSLObject* GetCollisionModel() const { return m_collisionModel.GetTarget(); }

  // The set cleared; with a collision model its geometry added under the
  // item's class mask, and the set marked built.
  virtual void PrepareCollision();
  // The built set nested into set (its user classes the category bits), or
  // the collision model's geometry added there. The context is not used.
  virtual void RenderCollision(S3DRenderContextInterface* context, S3DCollision* set);
  // The model (a vertex buffer) drawn into rc under the item's global
  // transform. Nothing for a null context or a model of another kind.
  virtual void Draw(S3DRenderContextInterface* rc);

  S3DCollision& GetCollision() { return m_collision; }
  bool IsCollisionBuilt() const { return m_fCollisionBuilt; }

 protected:
  // Owner this item, scene classes from the kind, user classes from the
  // category bits.
  void StampCollisionClasses();
  // The object's geometry (a vertex buffer) added to set; false otherwise.
  static bool AddGeometryOf(ZSLObject* object, S3DCollision& set);

  MSystem::SSyncReference m_model;
  MSystem::SSyncReference m_collisionModel;
  S3DCollision m_collision;
  bool m_fCollisionBuilt = false;
};

}  // namespace MirelGL
