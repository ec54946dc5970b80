// Script-built composition controllers: a composition controller whose
// properties are the script object's declared members and whose events
// run the script object's methods; the pose and mesh variants also serve
// a dynamic model's pose tracks and a mesh-buffer item's meshes.
//
// Invariants:
// - Controller property k is property k of the property part (the
//   controller's table holds a copy of every descriptor, in order).
// - The controller is its Controller part first: its holder, the
//   composer's casts and deletion go through that part; the dynamic cast
//   answers the property part (and the interface part of a variant) for
//   their classes.
// - The events do not run the base controller's handlers; each runs one
//   script method through the calling frame.
// - The keyword is the controller's own copy.
#pragma once

#include <memory>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composition/models/s3d_dynamic_model_serializer.h"
#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"
#include "system/s_string.h"
#include "vantor/bindings/scene/vantor_scene_custom_property.h"

namespace Vantor {

class SceneCustomController : public MirelGL::S3DSceneComposer::Controller, public S3DSceneCustomProperty {
 public:
  using ZSLBaseClass = MirelGL::S3DSceneComposer::Controller;
  using MirelGL::S3DSceneComposer::Controller::operator new;
  using MirelGL::S3DSceneComposer::Controller::operator delete;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  // The controller a dynamic cast answered for anything but the property
  // part (null stays null).
  static SceneCustomController* FromCast(ZSLObject* object) {
    return object ? static_cast<SceneCustomController*>(static_cast<MirelGL::S3DSceneComposer::Controller*>(object))
                  : nullptr;
  }

  // The reference to object the caller hands over is released.
  SceneCustomController(LVirtualMachine* machine, LObject* object, const char16_t* keyword);
  ~SceneCustomController() override;

  // --- values: the property part's
  MirelGL::S3DMatrix& GetMatrix(MirelGL::S3DMatrix& out, uint32_t index) override;
  MirelGL::S3DVector& GetVector(MirelGL::S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override;
  void SetMatrix(uint32_t index, const MirelGL::S3DMatrix& value) override;
  void SetVector(uint32_t index, const MirelGL::S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  // "プロパティ" for group 7, else null.
  const char16_t* GetGroupCaption(uint32_t category) override;

  // The attached serializer's composition and composer.
  MirelGL::S3DSceneComposer::SpaceSerializer* GetComposition() override;
  MirelGL::S3DSceneComposer* GetComposer() override;

  uint32_t Notify(void* context, MirelGL::S3DSceneComposer::ItemSerializer* serializer, uint32_t flags) override;

  // --- events: the script's methods
  void OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument, ZSLObject* object) override;
  void OnTimer(void* context, MirelGL::S3DSceneComposer::ItemSerializer* serializer, uint32_t elapsedMs) override;
  void OnUpdateFrame(MirelGL::S3DSceneComposer::ItemSerializer* serializer, double time, intptr_t argument) override;
  void OnPrepareToRender(intptr_t renderArgument, intptr_t argument) override;
  void OnRenderEvent(MirelGL::S3DScene* scene, int32_t layer, MirelGL::S3DSceneComposer::ItemSerializer* serializer) override;
  void RenderCollision(MirelGL::S3DScene* scene, MirelGL::S3DSceneComposer::ItemSerializer* serializer,
                       MirelGL::S3DCollision* collector) override;
  void RenderModel(MirelGL::S3DScene* scene, int32_t layer, MirelGL::S3DSceneComposer::ItemSerializer* serializer,
                   MirelGL::S3DRenderContextInterface* context, int32_t a, int32_t b) override;
  void BeforeRenderModel(MirelGL::S3DScene* scene, int32_t layer, MirelGL::S3DSceneComposer::ItemSerializer* serializer,
                         MirelGL::S3DRenderContextInterface* context, int32_t a, int32_t b) override;
  void AfterRenderModel(MirelGL::S3DScene* scene, int32_t layer, MirelGL::S3DSceneComposer::ItemSerializer* serializer,
                        MirelGL::S3DRenderContextInterface* context, int32_t a, int32_t b) override;

  // Behaviour flags and render-event classes: (v AND NOT clear) OR set.
  uint32_t ModifyBehaviorFlags(uint32_t set, uint32_t clear);
  uint32_t ModifyRenderEventClasses(uint32_t set, uint32_t clear);

 protected:
  // The controller's table: a copy of every descriptor, in order.
  void OnPropertiesBuilt() override;
  void RenderModelCall(const char16_t* method, MirelGL::S3DScene* scene, int32_t layer,
                       MirelGL::S3DSceneComposer::ItemSerializer* serializer,
                       MirelGL::S3DRenderContextInterface* context, int32_t a, int32_t b);

  std::unique_ptr<char16_t[]> m_keyword;
  // Quillon4.RenderDevice, RenderContext, Collision, SceneItem.
  LClass* m_renderDeviceClass = nullptr;
  LClass* m_renderContextClass = nullptr;
  LClass* m_collisionClass = nullptr;
  LClass* m_sceneItemClass = nullptr;
};

class ScenePoseController : public SceneCustomController, public MirelGL::S3DDynamicModelSerializer::PoseInterface {
 public:
  using ZSLBaseClass = SceneCustomController;
  using SceneCustomController::operator new;
  using SceneCustomController::operator delete;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  static ScenePoseController* FromCast(ZSLObject* object) {
    return object ? static_cast<ScenePoseController*>(static_cast<MirelGL::S3DSceneComposer::Controller*>(object))
                  : nullptr;
  }

  ScenePoseController(LVirtualMachine* machine, LObject* object, const char16_t* keyword);

  // "onPoseTrack" (the serializer as a scene parameter, the model).
  void OnPoseTrack(MirelGL::S3DDynamicModelSerializer* serializer, MirelGL::S3DModelBuffer* modelBuffer) override;
  // Nothing.
  void AttachPoseLibrary(MirelGL::S3DDynamicModelSerializer* serializer, MirelGL::S3DModelBuffer* modelBuffer) override;

 private:
  LClass* m_modelBufferClass = nullptr;
};

class SceneMeshController : public SceneCustomController, public MirelGL::S3DMeshInterface {
 public:
  using ZSLBaseClass = SceneCustomController;
  using SceneCustomController::operator new;
  using SceneCustomController::operator delete;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;
  static SceneMeshController* FromCast(ZSLObject* object) {
    return object ? static_cast<SceneMeshController*>(static_cast<MirelGL::S3DSceneComposer::Controller*>(object))
                  : nullptr;
  }

  SceneMeshController(LVirtualMachine* machine, LObject* object, const char16_t* keyword);

  // "addMesh" and "updateMesh" (the context, the item as a scene
  // parameter, an array of the buffers with null ones left unset).
  void GenerateMesh(MirelGL::S3DScene* context, MirelGL::S3DSceneComposer::ItemSerializer* item,
                    MirelGL::S3DVertexBufferInterface* const* buffers, uint32_t count) override;
  void UpdateMesh(MirelGL::S3DScene* context, MirelGL::S3DSceneComposer::ItemSerializer* item,
                  MirelGL::S3DVertexBufferInterface* const* buffers, uint32_t count) override;

 private:
  void MeshCall(const char16_t* method, MirelGL::S3DScene* context, MirelGL::S3DSceneComposer::ItemSerializer* item,
                MirelGL::S3DVertexBufferInterface* const* buffers, uint32_t count);

  LClass* m_vertexBufferClass = nullptr;
  LClass* m_vertexBufferArrayClass = nullptr;
};

}  // namespace Vantor
