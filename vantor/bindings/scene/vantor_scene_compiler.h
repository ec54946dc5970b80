// LSceneCompiler: the Vantor compiler of scene scripts. Every message line
// goes to the base output first, then to the composer that compiles, as a
// script error without file, line or column. A compiler made without a
// composer gives only the base output.
//
// The bindings' layer fills the composer's scene-compiler hook with it at
// start-up (S3DCompositionManager::SetSceneCompilerFactory), so the
// composer never names this library; the composer deletes what the hook
// makes. The composer is not owned and outlives the compilation.
#pragma once

#include "vantor/compiler/vantor_compiler.h"

namespace MirelGL {
class S3DSceneComposer;
}

namespace Vantor {

class LSceneCompiler : public LCompiler {
 public:
  // On machine over parser (null: none), reporting to composer (null:
  // nobody but the base output). A source's top-level code runs no longer
  // than the script time limit of the composer's manager (a scene script
  // that never ends must not hang the scene).
  LSceneCompiler(MirelGL::S3DSceneComposer* composer, LVirtualMachine* machine, LStringParser* parser = nullptr);

  void OutputMessage(const LString& line) override;

  MirelGL::S3DSceneComposer* GetComposer() const { return m_composer; }

 private:
  MirelGL::S3DSceneComposer* m_composer;
};

}  // namespace Vantor
