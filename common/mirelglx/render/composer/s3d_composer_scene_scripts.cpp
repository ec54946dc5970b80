// The manager's scene scripts (s3d_composer_scene_scripts.h).
#include "common/mirelglx/render/composer/s3d_composer_scene_scripts.h"

#include <atomic>

#include "kavren/ks_context.h"
#include "kavren/ks_object.h"
#include "kavren/ks_script.h"
#include "system/s_string_parser.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneScriptHost, "MirelGL::S3DSceneScriptHost")

S3DSceneScriptHost::~S3DSceneScriptHost() = default;

namespace {

// The standard declarations every top machine compiles once.
constexpr const char16_t* kStandardInclude = u"quillon4.vtnx";

Vantor::LCompiler* NewPlainCompiler(Vantor::LVirtualMachine* machine, Vantor::LStringParser* parser,
                                    S3DSceneComposer*) {
  return new Vantor::LCompiler(machine, parser);
}

std::atomic<S3DCompositionManager::SceneCompilerFactory> g_sceneCompilerFactory{&NewPlainCompiler};

// A message text (no parser of its own) handed to a parser-error sink.
void ReportMessage(MSystem::SParserErrorInterface* errors, const char16_t* message) {
  if (!errors) return;
  MSystem::SStringParser parser;
  errors->OnError(parser, message ? message : u"");
}

// The machine shared by the manager: released by its count, as every
// script object is.
std::shared_ptr<Vantor::LVirtualMachine> Share(Vantor::LVirtualMachine* machine) {
  return std::shared_ptr<Vantor::LVirtualMachine>(
      machine, [](Vantor::LVirtualMachine* m) { Vantor::LPtr<Vantor::LVirtualMachine>::Release(m); });
}

}  // namespace

void S3DCompositionManager::SetSceneCompilerFactory(SceneCompilerFactory factory) {
  g_sceneCompilerFactory.store(factory ? factory : &NewPlainCompiler);
}

Vantor::LCompiler* S3DCompositionManager::NewSceneCompiler(Vantor::LVirtualMachine* machine,
                                                           Vantor::LStringParser* parser, S3DSceneComposer* composer) {
  return g_sceneCompilerFactory.load()(machine, parser, composer);
}

// ---------------------------------------------------------------------------
// Machines

bool S3DCompositionManager::InitializeScripts(Kavren::KSVirtualMachine* parentKavren, S3DSceneScriptHost* host,
                                              uint8_t flag, Vantor::LVirtualMachine* parentVantor) {
  if (!m_vantor) {
    auto* machine = new Vantor::LVirtualMachine();
    if (parentVantor && parentVantor != machine)
      machine->InitializeFrom(parentVantor);
    else
      machine->Initialize();
    m_vantor = Share(machine);
    // Every Vantor opening goes through the engine's (settings, URL
    // opener, plain open).
    Vantor::InstallEngineFileOpener();
    Vantor::AddIncludeDirectoriesFromEnvironment(machine);
    machine->AddStaticBindings();
    if (!parentVantor) {
      std::unique_ptr<Vantor::LCompiler> compiler(NewSceneCompiler(machine, nullptr, nullptr));
      if (compiler) compiler->IncludeSource(Vantor::LString(kStandardInclude), nullptr);
    }
  }
  // The context runs on the machine: it goes before the machine restarts.
  delete m_pKavrenContext;
  m_pKavrenContext = nullptr;
  if (parentKavren && parentKavren != &m_kavren)
    m_kavren.InitializeFrom(parentKavren);
  else
    m_kavren.Initialize(0);
  if (host) {
    if (auto* previous = GetScriptHost(); previous && previous != host) previous->SetManager(nullptr);
    m_kavren.SetHostObject(host);
    host->SetManager(this);
  }
  m_kavren.SetHostFlag(flag);
  m_pKavrenContext = new Kavren::KSContext(&m_kavren, nullptr);
  return m_pKavrenContext != nullptr;
}

void S3DCompositionManager::AttachParent(S3DCompositionManager* parent, uint8_t flag) {
  if (parent == this) return;
  m_pParent = parent;
  if (!parent) return;
  InitializeScripts(&parent->m_kavren, parent->GetScriptHost(), flag, parent->m_vantor.get());
}

S3DSceneScriptHost* S3DCompositionManager::GetScriptHost() const {
  ZSLObject* host = m_kavren.GetHostObject();
  return host ? zsl_cast<S3DSceneScriptHost>(host) : nullptr;
}

// ---------------------------------------------------------------------------
// Expressions

bool S3DCompositionManager::CompileExpression(ScriptExpression& holder, const char16_t* text,
                                              MSystem::SParserErrorInterface* errors) {
  Vantor::LVirtualMachine* machine = m_vantor.get();
  if (!machine) return false;
  holder.m_task = machine->NewTask();
  if (!holder.m_evaluator) holder.m_evaluator = std::make_unique<Vantor::LInstantEvaluator>(machine);
  holder.m_evaluator->m_vm = machine;
  if (holder.m_evaluator->Compile(text)) return true;
  ReportMessage(errors, holder.m_evaluator->m_messages.GetString());
  return false;
}

bool S3DCompositionManager::CompileKavrenExpression(ScriptExpression& holder, const char16_t* text,
                                                    MSystem::SParserErrorInterface* errors) {
  holder.m_kavren.CreateContext(&m_kavren);
  return holder.m_kavren.Compile(&m_kavren, text, errors) == 0;
}

Vantor::LValue S3DCompositionManager::EvaluateExpression(const char16_t* text, MSystem::SParserErrorInterface* errors) {
  Vantor::LVirtualMachine* machine = m_vantor.get();
  if (!machine) return Vantor::LValue();
  Vantor::LInstantEvaluator evaluator(machine);
  if (!evaluator.Compile(text)) {
    ReportMessage(errors, evaluator.m_messages.GetString());
    return Vantor::LValue();
  }
  Vantor::LPtr<Vantor::LTaskObj> task(machine->NewTask());
  return evaluator.Evaluate(task.Ptr());
}

bool S3DCompositionManager::EvaluateText(Vantor::LValue& result, const char16_t* text) {
  result = Vantor::LValue();
  Vantor::LVirtualMachine* machine = m_vantor.get();
  if (!machine) return false;
  Vantor::LInstantEvaluator evaluator(machine);
  if (!evaluator.Compile(text)) return false;
  Vantor::LContext context(machine, kEvaluateStackWords);
  result = evaluator.Evaluate(&context);
  return !evaluator.m_lastException;
}

Kavren::ReleaseObjectRef S3DCompositionManager::EvaluateKavrenText(const char16_t* text,
                                                                  MSystem::SParserErrorInterface* errors) {
  Kavren::KSContext context(&m_kavren, nullptr);
  Kavren::KSObject* value = context.EvaluateSource(text ? text : u"", errors);
  if (context.HasException()) {
    if (errors) context.ReportException(errors);
    context.ClearException();
  }
  // The value outlives the temporary context: it is let go without one.
  return Kavren::ReleaseObjectRef(value, nullptr);
}

// ---------------------------------------------------------------------------
// ScriptExpression

S3DCompositionManager::ScriptExpression::~ScriptExpression() {
  m_evaluator.reset();
  m_kavren.Clear();
  m_task.Reset();
}

Vantor::LValue S3DCompositionManager::ScriptExpression::Evaluate() {
  if (!m_task || !m_evaluator) return Vantor::LValue();
  Vantor::LPtr<Vantor::LTaskObj> task(m_task);  // held for the call
  return m_evaluator->Evaluate(task.Ptr());
}

Kavren::ReleaseObjectRef S3DCompositionManager::ScriptExpression::Run(MSystem::SParserErrorInterface* errors) {
  Kavren::KSContext* context = m_kavren.GetContext();
  Kavren::KSObject* value = m_kavren.Run(nullptr);
  if (context && context->HasException()) {
    if (errors) context->ReportException(errors);
    context->ClearException();
  }
  return Kavren::ReleaseObjectRef(value, context);
}

}  // namespace MirelGL
