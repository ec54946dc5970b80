// The static registrars of the scenario layer and its start-up.
//
// The anchor below is named undefined on every link that uses the library
// (its CMake file), so this file is in every program that links the layer:
// each class that can be made by name gets its MGL_REGISTER_OBJECT_CREATOR
// line here when it is built (it fills the class's row of the factory's
// built-in table, pushes its creator pair and sets its runtime record's
// creator), and the composer's resource stores get the layer's module
// manager. "MirelGL::MGLSpriteDepthDrawer" is the sprite layer's class and
// registered there, not again here.
#include "common/dravin/dgl_epic_core_processor.h"
#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_sound_processor.h"
#include "common/dravin/dgl_sub_manager.h"
#include "common/dravin/dgl_variables_processor.h"
#include "common/dravin/dravin_graphics_layer.h"
#include "common/dravin/dravin_graphics_processor.h"
#include "common/dravin/dravin_message.h"
#include "common/mirelgl/mgl_object.h"

namespace DravinGL {
MGL_REGISTER_OBJECT_CREATOR(DGLEpicCoreProcessor)
MGL_REGISTER_OBJECT_CREATOR(DGLKernel)
MGL_REGISTER_OBJECT_CREATOR(DGLGraphicsLayer)
MGL_REGISTER_OBJECT_CREATOR(DGLGraphicsLayer::LayerMoveAction)
MGL_REGISTER_OBJECT_CREATOR(DGLGraphicsProcessor)
MGL_REGISTER_OBJECT_CREATOR(DGLVariablesProcessor)
MGL_REGISTER_OBJECT_CREATOR(DGLSoundProcessor)
MGL_REGISTER_OBJECT_CREATOR(DGLStdMessageProcessor)
}  // namespace DravinGL

namespace {
[[maybe_unused]] const bool s_storeHooksInstalled =
    (MirelGL::S3DSceneComposer::DGLSubManager::InstallStoreHooks(), true);
}  // namespace

extern "C" void dravinObjectRegistrars() {}
