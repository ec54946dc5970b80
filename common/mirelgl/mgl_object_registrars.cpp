// The static registrars of this library's classes that can be created by
// name. The anchor below is named undefined on every link that uses the
// library (its CMake file), so this file, and with it each class, is in
// every program even when nothing names the class. A class that can be
// made by name gets its line here when it is built.
#include "common/mirelgl/media/mgl_mzi_media_input_stream.h"
#include "common/mirelgl/mgl_bitmap_font.h"
#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/model/s3d_model_pose_animator.h"
#include "common/mirelgl/window/mgl_posture_sensor.h"
#include "common/mirelgl/window/mgl_vibrator.h"
#include "common/mirelgl/window/mgl_virtual_input.h"
#include "system/s_environment.h"

extern "C" void mglObjectRegistrars() {}

namespace MirelGL {

MGL_REGISTER_OBJECT_CREATOR(MGLObject)
MGL_REGISTER_OBJECT_CREATOR(MGLVirtualInput)
MGL_REGISTER_OBJECT_CREATOR(MGLVirtualInput::PollingTimer)
MGL_REGISTER_OBJECT_CREATOR(UI::MGLPostureSensor)
MGL_REGISTER_OBJECT_CREATOR(UI::MGLVibrator)
// Not an MGLObject: the factory makes its audio face.
[[maybe_unused]] static const bool s_mglRegisteredMZIMediaInputStream =
    (MGLObject::RegisterClass(MGLMZIMediaInputStream::m_RuntimeClass, &mglCreateMZIMediaInputStream), true);

// Pose animators are plain system objects, made by name all the same.
[[maybe_unused]] static const bool s_mglRegisteredPoseAnimator = (MGLObject::RegisterClass(
    S3DDynamicModelItem::PoseAnimator::m_RuntimeClass,
    []() -> ZSLObject* { return new S3DDynamicModelItem::PoseAnimator; }), true);
[[maybe_unused]] static const bool s_mglRegisteredModelPoseAnimator = (MGLObject::RegisterClass(
    S3DModelPoseAnimator::m_RuntimeClass, []() -> ZSLObject* { return new S3DModelPoseAnimator; }), true);

// The environment file's "fonts" element: remaps and bitmap fonts.
[[maybe_unused]] static const bool s_mglFontsReader =
    MSystem::SEnvironment::SetOtherElementReader(u"fonts", &MGLBitmapFontLoader::ReadFontsElement);

}  // namespace MirelGL
