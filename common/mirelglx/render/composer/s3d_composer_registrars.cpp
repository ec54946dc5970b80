// The static registrars of this library's classes that can be created by
// name. The anchor below is named undefined on every link that uses the
// library (its CMake file), so this file, and with it each class, is in
// every program even when nothing names the class. A class made by name
// gets its line here when it is built.
#include "common/mirelgl/mgl_object.h"
#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_collider_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_light_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_model_serializer.h"

namespace MirelGL {

MGL_REGISTER_OBJECT_CREATOR(S3DSceneComposer::LightSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DSceneComposer::CameraSerializer)
MGL_REGISTER_OBJECT_CREATOR(S3DSceneComposer::ModelSerializer)

namespace {

// Controllers are no graphics objects (their one root is the value
// protocol's): the factory gets their creator directly.
ZSLObject* CreateColliderController() { return new S3DSceneComposer::ColliderController; }
[[maybe_unused]] const bool s_colliderControllerRegistered =
    (MGLObject::RegisterClass(S3DSceneComposer::ColliderController::m_RuntimeClass, &CreateColliderController), true);

}  // namespace

}  // namespace MirelGL

extern "C" void mglxComposerObjectRegistrars() {}
