// The scene scripts of a composition manager: its Kavren and Vantor
// machines set up (InitializeScripts, AttachParent), expressions compiled
// and evaluated for controllers (ScriptExpression), and the script host.
//
// Rules that hold throughout:
// - One manager's scripts run in its two machines; a child manager's
//   machines start from its parent's (classes shared, "quillon4.vtnx" not
//   compiled again).
// - Every Vantor opening goes through the engine's file opening once a
//   manager set its machines up, and "VANTOR_INCLUDE_PATH" adds include
//   folders to each new Vantor machine.
// - Scene scripts are compiled by the compiler the scene-compiler factory
//   makes; the scene bindings' layer sets it (a compiler bound to the
//   composer). Until it does, the factory gives the plain compiler, so
//   scripts compile and run but the scene-specific natives are missing.
// - ScriptExpression owns what it compiled: the Kavren holder's script and
//   context, the Vantor evaluator's function and its task.
#pragma once
#include <cstdint>
#include <memory>

#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "kavren/ks_expression_holder.h"
#include "kavren/ks_reference.h"
#include "system/s_object.h"
#include "system/s_parser_error.h"
#include "vantor/vantor_instant_evaluator.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_type.h"

namespace Vantor {
class LCompiler;
class LStringParser;
}  // namespace Vantor

namespace MirelGL {

// The object a manager's Kavren scripts run for, bound to the Kavren
// machine; its back pointer names the manager it is bound for (null when
// none).
class S3DSceneScriptHost : public MSystem::SObject {
  ZSL_DECLARE_CLASS(S3DSceneScriptHost, MSystem::SObject)
 public:
  S3DSceneScriptHost() = default;
  ~S3DSceneScriptHost() override;
  S3DCompositionManager* GetManager() const { return m_pManager; }
  void SetManager(S3DCompositionManager* manager) { m_pManager = manager; }

 private:
  S3DCompositionManager* m_pManager = nullptr;
};

// A compiled expression a controller holds, in either language.
class S3DCompositionManager::ScriptExpression {
 public:
  ScriptExpression() = default;
  ScriptExpression(const ScriptExpression&) = delete;
  ScriptExpression& operator=(const ScriptExpression&) = delete;
  ~ScriptExpression();

  // The compiled Vantor expression evaluated in the task (holding a
  // reference of its own for the call): its value; the null value without
  // a task or function, or when the evaluation raised (the exception is
  // kept as the evaluator's last one).
  Vantor::LValue Evaluate();
  // The compiled Kavren code run on the holder's context with no
  // argument: {value, context}. A pending exception goes to errors when
  // given, and is released and the error position cleared in any case.
  Kavren::ReleaseObjectRef Run(MSystem::SParserErrorInterface* errors);

  Kavren::KSExpressionHolder& GetKavrenHolder() { return m_kavren; }
  Vantor::LInstantEvaluator* GetEvaluator() const { return m_evaluator.get(); }
  Vantor::LTaskObj* GetTask() const { return m_task.Ptr(); }
  int32_t GetCode() const { return m_nCode; }
  void SetCode(int32_t code) { m_nCode = code; }

 private:
  friend class S3DCompositionManager;
  int32_t m_nCode = -1;
  Kavren::KSExpressionHolder m_kavren;
  Vantor::LPtr<Vantor::LTaskObj> m_task;
  std::unique_ptr<Vantor::LInstantEvaluator> m_evaluator;
};

}  // namespace MirelGL
