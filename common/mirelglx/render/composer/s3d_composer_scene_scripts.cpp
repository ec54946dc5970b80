// The manager's scene scripts (s3d_composer_scene_scripts.h).
#include "common/mirelglx/render/composer/s3d_composer_scene_scripts.h"

#include <atomic>
#include <string>

#include "common/mirelglx/render/composer/s3d_current_guards.h"
#include "kavren/ks_context.h"
#include "kavren/ks_object.h"
#include "kavren/ks_script.h"
#include "system/s_file_interface.h"
#include "system/s_string_parser.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_source_file_object.h"
#include "vantor/vantor_string_parser.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace MirelGL {

// Sets up a manager's Vantor and Kavren machines and runs script text, script assets and held
// expressions on them. InitializeScripts comes first: Vantor work asks LiveVantor for a usable
// machine, Kavren work checks for a main context, and both give an empty result or false without
// one. Held expressions are listed in their manager under m_expressionsLock, with a back pointer
// in the holder, so whichever side goes first can detach the other. Scene sources and the standard
// include are compiled by whatever the process-wide compiler factory makes.
ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneScriptHost, "MirelGL::S3DSceneScriptHost")

S3DSceneScriptHost::~S3DSceneScriptHost() = default;

namespace {

// The standard declarations every top machine compiles once.
constexpr const char16_t* kStandardInclude = u"quillon4.vtnx";

// The composer is ignored, so this factory also serves callers that have none, such as
// InitializeScripts compiling the standard include.
Vantor::LCompiler* NewPlainCompiler(Vantor::LVirtualMachine* machine, Vantor::LStringParser* parser,
                                    S3DSceneComposer*) {
  return new Vantor::LCompiler(machine, parser);
}

// Atomic because the pointer is shared by all managers and may be replaced while another thread
// compiles. It starts at the plain factory and is never null, so NewSceneCompiler calls it
// unchecked.
std::atomic<S3DCompositionManager::SceneCompilerFactory> g_sceneCompilerFactory{&NewPlainCompiler};

// A message text (no parser of its own) handed to a parser-error sink.
void ReportMessage(MSystem::SParserErrorInterface* errors, const char16_t* message) {
  // Without a sink the message is dropped; callers pass their errors pointer on without testing
  // it.
  if (!errors) return;
  MSystem::SStringParser parser;
  errors->OnError(parser, message ? message : u"");
}

// The machine shared by the manager: released by its count, as every
// script object is.
std::shared_ptr<Vantor::LVirtualMachine> Share(Vantor::LVirtualMachine* machine) {
  // Takes over one reference the caller already holds and adds none. The deleter gives back that
  // one reference instead of deleting the machine, which others may still count.
  return std::shared_ptr<Vantor::LVirtualMachine>(
      machine, [](Vantor::LVirtualMachine* m) { Vantor::LPtr<Vantor::LVirtualMachine>::Release(m); });
}

}  // namespace

void S3DCompositionManager::SetSceneCompilerFactory(SceneCompilerFactory factory) {
  // Null restores the plain factory rather than being stored, which keeps the stored pointer
  // callable.
  g_sceneCompilerFactory.store(factory ? factory : &NewPlainCompiler);
}

Vantor::LCompiler* S3DCompositionManager::NewSceneCompiler(Vantor::LVirtualMachine* machine,
                                                           Vantor::LStringParser* parser, S3DSceneComposer* composer) {
  // The result belongs to the caller, who puts it in a unique_ptr and tests it, since a factory
  // may return null.
  return g_sceneCompilerFactory.load()(machine, parser, composer);
}

// ---------------------------------------------------------------------------
// Machines

Vantor::LVirtualMachine* S3DCompositionManager::LiveVantor() const {
  Vantor::LVirtualMachine* machine = m_vantor.get();
  // A machine whose reference went shares emptied classes: nothing runs on it.
  return machine && machine->HasClasses() && !machine->HasLostReference() ? machine : nullptr;
}

std::shared_ptr<Vantor::LVirtualMachine> S3DCompositionManager::GetVantorMachine() const {
  // Unlike LiveVantor's raw pointer, the returned share keeps the machine alive after the manager
  // drops its own.
  return LiveVantor() ? m_vantor : nullptr;
}

bool S3DCompositionManager::InitializeScripts(Kavren::KSVirtualMachine* parentKavren, S3DSceneScriptHost* host,
                                              uint8_t flag, Vantor::LVirtualMachine* parentVantor, bool keepParent) {
  // The Vantor machine is made once. A later call skips this block, ignoring parentVantor and
  // keepParent, and restarts just the Kavren side below.
  if (!m_vantor) {
    auto* machine = new Vantor::LVirtualMachine();
    if (parentVantor && parentVantor != machine) {
      if (keepParent) {
        // Share adds no reference, so one is taken here for its deleter to release. Without it the
        // parent's count would fall one too low when m_parentVantor goes.
        Vantor::LPtr<Vantor::LVirtualMachine>::AddRef(parentVantor);
        m_parentVantor = Share(parentVantor);
      }
      machine->InitializeFrom(parentVantor);
    } else {
      machine->Initialize();
    }
    m_vantor = Share(machine);
    // Every Vantor opening goes through the engine's (settings, URL
    // opener, plain open).
    Vantor::InstallEngineFileOpener();
    Vantor::AddIncludeDirectoriesFromEnvironment(machine);
    machine->AddStaticBindings();
    // A machine started from a parent already shares the parent's classes, so the standard
    // declarations are compiled for a top machine alone. No composer exists for them, hence the
    // null arguments.
    if (!parentVantor) {
      std::unique_ptr<Vantor::LCompiler> compiler(NewSceneCompiler(machine, nullptr, nullptr));
      if (compiler) compiler->IncludeSource(Vantor::LString(kStandardInclude), nullptr);
    }
  }
  // The context runs on the machine: it goes before the machine restarts.
  delete m_pKavrenContext;
  m_pKavrenContext = nullptr;
  // The manager's own machine does not count as a parent: it cannot be initialized from itself and
  // gets a plain start instead.
  if (parentKavren && parentKavren != &m_kavren)
    m_kavren.InitializeFrom(parentKavren);
  else
    m_kavren.Initialize(0);
  if (host) {
    // The host being replaced must stop naming this manager before the machine forgets it, as
    // nothing here could reach its back pointer afterwards. Passing the same host again leaves it
    // bound.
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
  SetParentManager(parent);
  // A null parent just clears the link; machines that were already set up stay as they are.
  if (!parent) return;
  // The parent's Vantor machine is passed only while live. With null the child starts a top
  // machine of its own and compiles the standard include itself.
  InitializeScripts(&parent->m_kavren, parent->GetScriptHost(), flag, parent->LiveVantor());
}

S3DSceneScriptHost* S3DCompositionManager::GetScriptHost() const {
  ZSLObject* host = m_kavren.GetHostObject();
  return host ? zsl_cast<S3DSceneScriptHost>(host) : nullptr;
}

void S3DCompositionManager::ReleaseScriptHost() {
  // The back pointer is cleared only if it still names this manager. AttachParent binds a parent's
  // host to the child, so the parent may find its host naming another manager and must leave that
  // binding alone.
  if (S3DSceneScriptHost* host = GetScriptHost(); host && host->GetManager() == this) host->SetManager(nullptr);
  m_kavren.SetHostObject(nullptr);
}

// ---------------------------------------------------------------------------
// Expressions

bool S3DCompositionManager::CompileExpression(ScriptExpression& holder, const char16_t* text,
                                              MSystem::SParserErrorInterface* errors) {
  Vantor::LVirtualMachine* machine = LiveVantor();
  if (!machine) return false;
  // Listed before anything is compiled, so that EmptyExpressions can reach the holder even if
  // compiling fails.
  AdoptExpression(holder);
  holder.m_task = machine->NewTask();
  if (!holder.m_evaluator) holder.m_evaluator = std::make_unique<Vantor::LInstantEvaluator>(machine);
  // An evaluator kept from an earlier compile may belong to another manager's machine, so machine
  // and time limit are set again each time.
  holder.m_evaluator->m_vm = machine;
  holder.m_evaluator->m_timeLimitMs = m_scriptTimeLimitMs;
  if (holder.m_evaluator->Compile(text)) return true;
  ReportMessage(errors, holder.m_evaluator->m_messages.GetString());
  return false;
}

bool S3DCompositionManager::CompileKavrenExpression(ScriptExpression& holder, const char16_t* text,
                                                    MSystem::SParserErrorInterface* errors) {
  // A machine never started has no classes to compile or run against.
  if (!m_kavren.GetMainContext()) return false;
  AdoptExpression(holder);
  // A context left on another manager's machine would run this machine's
  // code there, and die with that machine.
  if (Kavren::KSContext* context = holder.m_kavren.GetContext(); context && context->GetMachine() != &m_kavren)
    holder.m_kavren.Clear();
  holder.m_kavren.CreateContext(&m_kavren);
  // The holder's Compile returns a status code, where 0 means success.
  return holder.m_kavren.Compile(&m_kavren, text, errors) == 0;
}

// Compiles and runs a text once, keeping nothing. The null value can mean no live machine, a
// failed compile or a null result; errors gets a message for the failed compile only.
Vantor::LValue S3DCompositionManager::EvaluateExpression(const char16_t* text, MSystem::SParserErrorInterface* errors) {
  Vantor::LVirtualMachine* machine = LiveVantor();
  if (!machine) return Vantor::LValue();
  Vantor::LInstantEvaluator evaluator(machine);
  evaluator.m_timeLimitMs = m_scriptTimeLimitMs;
  if (!evaluator.Compile(text)) {
    ReportMessage(errors, evaluator.m_messages.GetString());
    return Vantor::LValue();
  }
  Vantor::LPtr<Vantor::LTaskObj> task(machine->NewTask());
  return evaluator.Evaluate(task.Ptr());
}

bool S3DCompositionManager::EvaluateText(Vantor::LValue& result, const char16_t* text) {
  // Cleared first, so a caller never sees an old value after a false return.
  result = Vantor::LValue();
  Vantor::LVirtualMachine* machine = LiveVantor();
  if (!machine) return false;
  Vantor::LInstantEvaluator evaluator(machine);
  evaluator.m_timeLimitMs = m_scriptTimeLimitMs;
  if (!evaluator.Compile(text)) return false;
  // Runs on a temporary context of its own instead of a task, and the context goes when the call
  // ends.
  Vantor::LContext context(machine, kEvaluateStackWords);
  result = evaluator.Evaluate(&context);
  // A raised exception is told apart from an expression that simply gives null: the first returns
  // false, the second true.
  return !evaluator.m_lastException;
}

Kavren::ReleaseObjectRef S3DCompositionManager::EvaluateKavrenText(const char16_t* text,
                                                                  MSystem::SParserErrorInterface* errors) {
  if (!m_kavren.GetMainContext()) return Kavren::ReleaseObjectRef();
  Kavren::KSContext context(&m_kavren, nullptr);
  Kavren::KSObject* value = context.EvaluateSource(text ? text : u"", errors);
  // The exception is reported and cleared while the temporary context still exists; a null errors
  // skips the report but not the clearing.
  if (context.HasException()) {
    if (errors) context.ReportException(errors);
    context.ClearException();
  }
  // The value outlives the temporary context: it is let go without one.
  return Kavren::ReleaseObjectRef(value, nullptr);
}

// ---------------------------------------------------------------------------
// Script assets

namespace {


// The opener a file is, or null.
MSystem::SFileOpener* OpenerOf(MSystem::SFileInterface* file) {
  return file && file->IsKindOf(&MSystem::SFileOpener::m_RuntimeClass)
             ? static_cast<MSystem::SFileOpener*>(file->DynamicCast(&MSystem::SFileOpener::m_RuntimeClass))
             : nullptr;
}

}  // namespace

bool S3DCompositionManager::IsKavrenScriptLoaded(const char16_t* source) {
  return m_kavren.GetMainContext() && source && m_kavren.FindScript(source);
}

void S3DCompositionManager::CompileKavrenScriptAsset(S3DSceneComposer& composer, MSystem::SStringParser& text,
                                                     MSystem::SFileInterface* file, const char16_t* source) {
  if (!m_kavren.GetMainContext()) return;
  Kavren::KSContext context(&m_kavren, nullptr);
  MSystem::SFileOpener* opener = OpenerOf(file);
  // Remembers whether the push took place, so the pop below matches it and never removes an entry
  // this call did not add.
  const bool pushed = opener && m_kavren.PushIncludeSource(opener);
  // Compile errors go to the machine's parser-error log.
  m_kavren.CompileScript(&context, text.GetText(), source);
  if (pushed) m_kavren.PopIncludeSource(opener);
  // Must come before the return, since the context holding the script's error is destroyed there.
  composer.ReportScriptError(&context);
}

ZSLObject* S3DCompositionManager::LoadVantorScriptAsset(S3DSceneComposer& composer, MSystem::SFileInterface* file,
                                                        const char16_t* source, const char16_t* fullPath,
                                                        bool& handled) {
  Vantor::LVirtualMachine* machine = LiveVantor();
  // Tells the caller whether a live machine took the asset, not whether it loaded: a file that
  // cannot be opened gives null with handled true.
  handled = machine != nullptr;
  if (!machine) return nullptr;
  CurrentManagerGuard current(this);
  // The opened file serves as the directory of the source.
  std::shared_ptr<Vantor::LQLN4File> directory = Vantor::MakeQLN4File(file);
  Vantor::LSourceProducer& sources = machine->GetSourceProducer();
  const char16_t* path = fullPath ? fullPath : source;
  // Looks for a source the machine already has, by path and then by bare file name. A hit is
  // wrapped and returned without compiling it again.
  std::shared_ptr<Vantor::LSourceFile> found = sources.FindSourceFile(path, directory.get());
  if (!found) {
    const Vantor::LString name = Vantor::PathFileNameOf(path);
    found = sources.FindSourceFile(name.c_str(), directory.get());
  }
  if (found) return new Vantor::LSourceFilePtrObj(std::move(found));
  std::shared_ptr<Vantor::LSourceFile> loaded = sources.LoadSourceFile(path, directory.get());
  if (!loaded && directory) {
    // A source without a path of its own (an archive's member) is read
    // from the opened file and kept under the full path's key.
    auto text = std::make_shared<Vantor::LSourceFile>();
    if (text->ReadTextFile(directory)) {
      text->m_fileName = Vantor::LString(path);
      const Vantor::LString key = sources.GetSourceKey(path, nullptr);
      // The key is cut at its first NUL: a four-unit key "ab\0\0" is stored as "ab", and a key
      // without NUL stays whole. emplace leaves an existing entry in place. The text is copied
      // into the table, not moved, because it is handed to loaded next.
      sources.m_sources.emplace(key.substr(0, key.find(u'\0')), text);
      loaded = std::move(text);
    }
  }
  if (!loaded) {
    std::u16string message(path);
    message += u" : 開けませんでした";
    composer.OutputError(message.c_str(), nullptr, 0, nullptr);
    return nullptr;
  }
  std::unique_ptr<Vantor::LCompiler> compiler(NewSceneCompiler(machine, loaded.get(), &composer));
  if (compiler) compiler->CompileSource(loaded.get());
  // Moving the pointer does not move the source, so the compiler's raw pointer to it stays valid
  // until the compiler is destroyed on return.
  return new Vantor::LSourceFilePtrObj(std::move(loaded));
}

// ---------------------------------------------------------------------------
// ScriptExpression

void S3DCompositionManager::AdoptExpression(ScriptExpression& holder) {
  if (holder.m_pManager == this) return;
  // Done before this manager's lock is taken, so two managers' locks are never held together and
  // holders moving in opposite directions cannot deadlock.
  if (holder.m_pManager) holder.m_pManager->ForgetExpression(holder);
  std::lock_guard<std::mutex> lock(m_expressionsLock);
  holder.m_pManager = this;
  m_expressions.push_back(&holder);
}

void S3DCompositionManager::ForgetExpression(ScriptExpression& holder) {
  std::lock_guard<std::mutex> lock(m_expressionsLock);
  std::erase(m_expressions, &holder);
  holder.m_pManager = nullptr;
}

void S3DCompositionManager::EmptyExpressions() {
  std::lock_guard<std::mutex> lock(m_expressionsLock);
  for (ScriptExpression* holder : m_expressions) {
    holder->Empty();
    // Cleared so that the holder's destructor does not call back into a manager that may be gone
    // by then. Empty does not call ForgetExpression, which would take the lock already held here.
    holder->m_pManager = nullptr;
  }
  m_expressions.clear();
}

void S3DCompositionManager::ScriptExpression::Empty() {
  m_evaluator.reset();
  m_kavren.Clear();
  m_task.Reset();
}

S3DCompositionManager::ScriptExpression::~ScriptExpression() {
  // Leaves the manager's list first; otherwise EmptyExpressions could reach a holder that is being
  // destroyed.
  if (m_pManager) m_pManager->ForgetExpression(*this);
  Empty();
}

Vantor::LValue S3DCompositionManager::ScriptExpression::Evaluate() {
  // Also the state after EmptyExpressions, so a controller may go on evaluating a holder whose
  // manager has let it go and gets the null value.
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
  // This context belongs to the holder and outlives the call, so the value is released through it,
  // unlike in EvaluateKavrenText.
  return Kavren::ReleaseObjectRef(value, context);
}

}  // namespace MirelGL
