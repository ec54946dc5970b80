// The mesh-generating interface of controllers and its controller base.
//
// A mesh-buffer item (and the indirect mesh builder, for its target) asks
// each of its controllers that has S3DMeshInterface to put its mesh into
// the item's vertex buffers, one per material slot, while the item's lock
// is held. The controller writes primitives (no material, so each takes the
// buffer's default material) during the call and keeps nothing: it never
// clears the buffers and never holds on to them.
//
// Rules that hold throughout:
// - The interface is a namespace-level class because the item that nests
//   it by name (S3DMeshBufferItemSerializer::MeshInterface, an alias) comes
//   later; its runtime-class record carries the nested names.
// - S3DMeshController is a Controller first and the interface second: its
//   DynamicCast answers the interface record with the interface part and
//   every other record of its chain with the object itself.
// - The walk skips disabled controllers (flag 0x100) and those whose cast
//   to the interface gives null; it goes in controller order, as one of the
//   serializer's walks (under its lock; a controller removed meanwhile is
//   deleted after the walk). Callers that hold a lock of their own take
//   the serializer's first (its walks call in under it).
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class S3DScene;
class S3DVertexBufferInterface;

class S3DMeshInterface : public ZSLObject {
  ZSL_DECLARE_CLASS(S3DMeshInterface, ZSLObject)
 public:
  S3DMeshInterface() = default;
  ~S3DMeshInterface() override = default;

  // Puts the controller's mesh into the buffers (count 1 to 4, in slot
  // order; a one-mesh controller writes into the first). The buffers hold
  // the owner's static meshes already. The context is the scene that runs
  // the step (passed on unchanged); item is the owner of the buffers.
  virtual void GenerateMesh(S3DScene* context, S3DSceneComposer::ItemSerializer* item,
                            S3DVertexBufferInterface* const* buffers, uint32_t count) = 0;
  // Updates what GenerateMesh put there (the buffers are not cleared).
  virtual void UpdateMesh(S3DScene* context, S3DSceneComposer::ItemSerializer* item,
                          S3DVertexBufferInterface* const* buffers, uint32_t count) = 0;
};

class S3DMeshController : public S3DSceneComposer::Controller, public S3DMeshInterface {
  ZSL_DECLARE_CLASS(S3DMeshController, S3DSceneComposer::Controller)
 public:
  explicit S3DMeshController(const char16_t* keyword) : Controller(keyword) {}
  ~S3DMeshController() override = default;
  // The root operations here override both bases' (one set of answers).
};

// The record and root operations of a class derived from the controller
// base (declared with ZSL_DECLARE_CLASS(Class, S3DMeshController) or a
// class between): the class test and the cast go through the base's,
// which read the class's own record through GetRuntimeClass, so the
// interface stays answered.
#define S3D_IMPLEMENT_MESH_CONTROLLER(Class, Name, Creator)                                                    \
  ZSLRuntimeClass Class::m_RuntimeClass = {Name, &Class::ZSLBaseClass::m_RuntimeClass, Creator};              \
  const ZSLRuntimeClass* Class::GetRuntimeClass() const { return &m_RuntimeClass; }                           \
  const char* Class::GetClassName() const { return m_RuntimeClass.m_pszClassName; }                           \
  bool Class::IsKindOf(const ZSLRuntimeClass* rc) const { return MirelGL::S3DMeshController::IsKindOf(rc); }  \
  ZSLObject* Class::DynamicCast(const ZSLRuntimeClass* rc) { return MirelGL::S3DMeshController::DynamicCast(rc); }

// The interface of an object, or null (a plain controller has none).
inline S3DMeshInterface* S3DMeshInterfaceOf(ZSLObject* object) {
  return object ? static_cast<S3DMeshInterface*>(object->DynamicCast(&S3DMeshInterface::m_RuntimeClass)) : nullptr;
}

// The walk over a serializer's controllers: GenerateMesh (or UpdateMesh
// when update is true) on each enabled one that has the interface. Nothing
// for a null serializer, no buffers or a count of 0.
void S3DInvokeMeshControllers(S3DScene* context, S3DSceneComposer::ItemSerializer* serializer,
                              S3DVertexBufferInterface* const* buffers, uint32_t count, bool update);
// The same walk over serializer's controllers, each asked with item as the
// owner of the buffers (the indirect builder passes its target).
void S3DInvokeMeshControllersFor(S3DScene* context, S3DSceneComposer::ItemSerializer* serializer,
                                 S3DSceneComposer::ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                                 uint32_t count, bool update);

}  // namespace MirelGL
