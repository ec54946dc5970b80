// The mesh interface's records and the controller walk (see the header).
#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"

#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS_WITH_CREATOR(S3DMeshInterface, "MirelGL::S3DMeshBufferItemSerializer::MeshInterface", nullptr)

// The controller base is abstract (no creator); the interface record is
// answered beside the controller's own chain.
ZSLRuntimeClass S3DMeshController::m_RuntimeClass = {"MirelGL::S3DMeshBufferItemSerializer::MeshController",
                                                     &S3DSceneComposer::Controller::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* S3DMeshController::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DMeshController::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool S3DMeshController::IsKindOf(const ZSLRuntimeClass* rc) const {
  return GetRuntimeClass()->IsDerivedFrom(rc) || S3DMeshInterface::m_RuntimeClass.IsDerivedFrom(rc);
}
ZSLObject* S3DMeshController::DynamicCast(const ZSLRuntimeClass* rc) {
  if (GetRuntimeClass()->IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<Controller*>(this));
  if (rc == &S3DMeshInterface::m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<S3DMeshInterface*>(this));
  return nullptr;
}

namespace {
// The serializer's walk of its controller list (its lock, and removals
// asked for meanwhile queued), reached through a derived name.
struct WalkAccess : S3DSceneComposer::ItemSerializer {
  using ItemSerializer::ControllerWalk;
};
}  // namespace

void S3DInvokeMeshControllers(S3DScene* context, S3DSceneComposer::ItemSerializer* serializer,
                              S3DVertexBufferInterface* const* buffers, uint32_t count, bool update) {
  S3DInvokeMeshControllersFor(context, serializer, serializer, buffers, count, update);
}

void S3DInvokeMeshControllersFor(S3DScene* context, S3DSceneComposer::ItemSerializer* serializer,
                                 S3DSceneComposer::ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                                 uint32_t count, bool update) {
  if (!serializer || !buffers || count == 0) return;
  // As every dispatch: what earlier calls asked to add or remove is
  // resolved first (nothing inside another walk); then, as every walk of
  // the list, no controller is deleted during its own call or while this
  // walk may still reach it, and other threads wait.
  serializer->ProcessPendingControllers();
  WalkAccess::ControllerWalk walk(*serializer);
  const uint32_t n = serializer->GetControllerCount();
  for (uint32_t i = 0; i < n; ++i) {
    S3DSceneComposer::Controller* controller = serializer->GetController(i);
    if (!controller || (controller->GetControllerFlags() & S3DSceneComposer::Controller::ctrlDisabled)) continue;
    S3DMeshInterface* mesh = S3DMeshInterfaceOf(controller);
    if (!mesh) continue;
    if (update)
      mesh->UpdateMesh(context, item, buffers, count);
    else
      mesh->GenerateMesh(context, item, buffers, count);
  }
}

}  // namespace MirelGL
