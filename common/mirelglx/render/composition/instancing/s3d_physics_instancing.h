// The physics instancing controller ("physics_instance"): turns the
// instances of an instancing item into actors of the scene's physics. It
// keeps its own starting placements; every reset makes one actor per
// placement, every collision rendering hands the actors and their
// colliders to the physics scene, every timer step reads the simulated
// poses back as the instances it supplies to the item.
//
// Rules that hold throughout:
// - m_arrayInstanceMatrix, m_arrayInstanceColor and m_arrayActor are in
//   step: instance i is actor i (a null actor keeps its matrix).
// - Removed actors wait on the free list until the next registration,
//   where they are deleted; the physics scene's own actor list is emptied
//   every frame by its scene. Destruction deletes live and free actors.
// - One sphere list serves every actor; it is rebuilt lazily (shape,
//   centre, radius, size, marker type and foot marker mark it dirty).
// - Indices read from the model (markers, vertex positions) are checked
//   against their tables; a missing marker or model adds nothing.
// - Notifications to the item's potential-instancing controllers are sent
//   under the item member's lock, and only with "reflect_instance" on and
//   an item that is an instancing item with a member.
// - The supplied list (instance matrices, colours, actors) changes only
//   under that member's lock: reset, removal and the timer step alike.
// - Placement columns are measured in doubles; a column that is not finite
//   is a zero column, so orientations are always unit.
#pragma once
#include <cstdint>

#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_physics_scene.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"
#include "system/s_array.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DModelBuffer;

class S3DOPhysicsDynamicInstancingInterface : public S3DInstancingEntryEditInterface {
  ZSL_DECLARE_CLASS(S3DOPhysicsDynamicInstancingInterface, S3DInstancingEntryEditInterface)
 public:
  using Actor = S3DPhysicsScene::Actor;
  using Sphere = S3DPhysicsScene::CollisionSphere;
  enum : int32_t { shapeMesh = 0, shapeSphere = 1, shapeCube = 2 };

  S3DOPhysicsDynamicInstancingInterface();
  ~S3DOPhysicsDynamicInstancingInterface() override;

  uint32_t GetInstances(const S4DFloatMatrix*& matrices, const S3DColor*& colors) override;
  bool RemoveEntryInstance(uint32_t index) override;
  // A new actor owned by OwnerObject() (the controller's item).
  virtual Actor* CreateActor();

  // Appends count placements (colours, or identity ones for null) and one
  // actor each; the live count before the call.
  uint32_t CreateActors(const S4DFloatMatrix* matrices, const S3DColor* colors, uint32_t count);
  // The actors' poses as instances in the item's space (G, P its global
  // transform).
  void UpdateInstanceMatrices(const S3DMatrix& g, const S3DVector& p);
  // Under the physics scene's collision lock: the free actors deleted, the
  // live ones appended to its list and, with actor collision on, their
  // collider shapes added.
  void RegisterActors(S3DPhysicsScene* physics);
  void ReleaseAllActors();

  uint32_t GetActorCount() const { return m_arrayActor.GetLength(); }
  Actor* GetActorAt(uint32_t i) const { return m_arrayActor.GetAt(i); }
  const S3DColor* GetColorAt(uint32_t i) const {
    return i < m_arrayInstanceColor.GetLength() ? &m_arrayInstanceColor[i] : nullptr;
  }
  uint32_t GetFreeActorCount() const { return m_arrayFreeActor.GetLength(); }
  const Sphere* GetSpheres(uint32_t& count) const {
    count = m_arrayColliderSphere.GetLength();
    return m_arrayColliderSphere.GetData();
  }
  S3DPhysicsScene::ActorProperty& GetActorProperty() { return m_params; }

  // The cube's spheres: {c, min h} and eight corner spheres of radius
  // 0.001 |h| at c + (h - r) signs.
  static void AddCubeSpheres(MSystem::SArray<Sphere>& out, const S3DFloatVector& c, const S3DFloatVector& h);
  // Up to 24 points that stand far out in different directions.
  static void AddMeshSpheres(MSystem::SArray<Sphere>& out, const S3DFloatVector* points, uint32_t n);

 protected:
  // The owner of new actors: the controller's item (the interface alone
  // owns its actors itself).
  virtual ZSLObject* OwnerObject() { return this; }

  MSystem::SArray<S4DFloatMatrix> m_arrayInstanceMatrix;
  MSystem::SArray<S3DColor> m_arrayInstanceColor;
  MSystem::SArray<Actor*> m_arrayActor;
  MSystem::SArray<Actor*> m_arrayFreeActor;  // owned
  S3DFloatMatrix m_matBase;
  S3DPhysicsScene::ActorProperty m_params;
  bool m_fActorCollision = true;
  int32_t m_iCollisionShape = shapeSphere;
  S3DFloatVector m_vCollisionCenter{0.0f, 0.0f, 0.0f};
  float m_fCollisionRadius = 1.0f;
  S3DFloatVector m_vCollisionSize{1.0f, 1.0f, 1.0f};
  S3DCollider* m_pMeshCollider = nullptr;
  MSystem::SArray<Sphere> m_arrayColliderSphere;
  int32_t m_iColliderClassMask = 65;
};

class S3DOPhysicsInstancingController : public S3DSceneComposer::Controller,
                                        public S3DOPhysicsDynamicInstancingInterface {
  ZSL_DECLARE_CLASS(S3DOPhysicsInstancingController, S3DSceneComposer::Controller)
 public:
  enum : uint32_t {
    propInstancing, propRotation, propZoom, propReflect, propNoRotation, propNoMove, propWeight, propRotWeight,
    propVolume, propStillFriction, propResistance, propElasticity, propActorCollision, propShape, propCenter,
    propRadius, propSize, propMarkerType, propFootMarker, propClassMask, propValidBox, propValidMin, propValidMax
  };
  static const MSystem::KEYWORD_ENTRY kShapeNames[];
  static const char16_t* const kMarkerTypeNames[5];

  S3DOPhysicsInstancingController();
  ~S3DOPhysicsInstancingController() override;

  // --- properties
  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t index) override;
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  void SetMatrix(uint32_t index, const S3DMatrix& value) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;

  // --- events
  void OnTimer(void* context, S3DSceneComposer::ItemSerializer* serializer, uint32_t elapsedMs) override;
  void OnUpdateFrame(S3DSceneComposer::ItemSerializer* serializer, double time, intptr_t mode) override;
  void RenderCollision(S3DScene* scene, S3DSceneComposer::ItemSerializer* serializer,
                       S3DCollision* collector) override;
  virtual void RemoveActor(uint32_t index);

  // --- steps
  // The reset: actors of the last reset released, one per placement made.
  void Reset(S3DSceneComposer::ItemSerializer* item);
  // The collision rendering's steps before the registration: colliders
  // rebuilt when dirty, actors outside the valid box removed.
  void PrepareCollision(S3DSceneComposer::ItemSerializer* item);
  void UpdateBaseMatrix();
  uint32_t GetBaseIndex(S3DSceneComposer::ItemSerializer* item);
  void ClearActors(S3DSceneComposer::ItemSerializer* item);
  uint32_t AddActors(S3DSceneComposer::ItemSerializer* item, const S4DFloatMatrix* matrices, const S3DColor* colors,
                     uint32_t count);
  void RebuildColliderSpheres(S3DSceneComposer::ItemSerializer* item);
  // The mesh shape's collider, drawn from the item's model into the own
  // collision set when the shape was set and the model changed.
  void UpdateCollisionMesh(S3DSceneComposer::ItemSerializer* item);
  S3DCollider* GetMeshCollider() const { return m_pMeshCollider; }
  bool AreCollidersDirty() const { return m_fCollidersDirty; }
  int32_t GetMarkerType() const { return m_iMarkerType; }
  S3DItemInstancingSerializer& GetPlacements() { return m_instancing; }

 protected:
  ZSLObject* OwnerObject() override;

 private:
  S3DItemInstancingSerializer m_instancing;
  bool m_fReflectInstance = false;
  S3DFloatMatrix m_matRotation;
  S3DFloatVector m_vZoom{1.0f, 1.0f, 1.0f};
  bool m_fMeshDirty = false;
  bool m_fCollidersDirty = false;
  bool m_fValidBox = false;
  S3DFloatVector m_vValidMin{0.0f, 0.0f, 0.0f};
  S3DFloatVector m_vValidMax{0.0f, 0.0f, 0.0f};
  int32_t m_iMarkerType = -1;
  MSystem::SString m_strFootMarker;
  const void* m_pMeshModel = nullptr;  // compared only: the model the mesh collider was drawn from
  S3DCollision m_collision;
};

}  // namespace MirelGL
