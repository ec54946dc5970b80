// The static registrars of this library: the object factory's creators of
// the classes made by name (one line per class, added when the class is
// built) and the node that hands every new composition manager this
// library's keyword rows. The anchor below is named undefined on every
// link that uses the library (its CMake file), so this file, and with it
// each class and the keyword rows, is in every program even when nothing
// names them. Everything here runs before main and is not changed
// afterwards.
#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/render/composition/s3d_composition_keywords.h"
#include "common/mirelglx/render/composition/s3d_cyclic_controllers.h"
#include "common/mirelglx/render/composition/s3d_path_mesh_controller.h"
#include "common/mirelglx/render/composition/s3d_thunder_mesh_controller.h"

namespace MirelGL {

namespace {

S3DCompositionManager::KeywordRegistrar s_keywordRegistrar = {&S3DRegisterCompositionKeywords, nullptr};
[[maybe_unused]] const bool s_keywordsRegistered =
    (S3DCompositionManager::AddKeywordRegistrar(s_keywordRegistrar), true);

// Controllers are no graphics objects (their one root is the value
// protocol's): the factory gets their creator directly.
template <class T>
ZSLObject* CreateController() {
  return new T;
}
[[maybe_unused]] const bool s_controllersRegistered =
    (MGLObject::RegisterClass(S3DCyclicInstanceController::m_RuntimeClass,
                              &CreateController<S3DCyclicInstanceController>),
     MGLObject::RegisterClass(S3DCyclicMatrixController::m_RuntimeClass, &CreateController<S3DCyclicMatrixController>),
     MGLObject::RegisterClass(S3DMeshBezierPathController::m_RuntimeClass,
                              &CreateController<S3DMeshBezierPathController>),
     MGLObject::RegisterClass(S3DThunderMeshController::m_RuntimeClass, &CreateController<S3DThunderMeshController>),
     true);

}  // namespace

}  // namespace MirelGL

extern "C" void mglxCompositionObjectRegistrars() {}
