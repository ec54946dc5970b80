#include "vantor/bindings/scene/vantor_scene_compiler.h"

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"

namespace Vantor {

LSceneCompiler::LSceneCompiler(MirelGL::S3DSceneComposer* composer, LVirtualMachine* machine, LStringParser* parser)
    : LCompiler(machine, parser), m_composer(composer) {
  if (MirelGL::S3DCompositionManager* manager = composer ? composer->GetCompositionManager() : nullptr)
    m_sourceRunLimitMs = manager->GetScriptTimeLimit();
}

void LSceneCompiler::OutputMessage(const LString& line) {
  LCompiler::OutputMessage(line);
  if (m_composer) m_composer->ReportScriptError(line.c_str(), nullptr, 0, 0);
}

namespace {

LCompiler* NewSceneCompiler(LVirtualMachine* machine, LStringParser* parser, MirelGL::S3DSceneComposer* composer) {
  return new LSceneCompiler(composer, machine, parser);
}

// Fills the composer's scene-compiler hook when the program links the
// bindings. The engine's native records need no hook: the manager's
// machine enters the process-wide index (AddStaticBindings), which the
// bindings' records fill and which is empty without them.
struct SceneCompilerRegistrar {
  SceneCompilerRegistrar() { MirelGL::S3DCompositionManager::SetSceneCompilerFactory(&NewSceneCompiler); }
} const g_sceneCompilerRegistrar;

}  // namespace

}  // namespace Vantor
