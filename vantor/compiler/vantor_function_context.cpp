// Compile contexts of function bodies: the prologue that copies this, the
// arguments and the captures into frame slots, the epilogue with the
// return-path check, pending gotos and fetch_addr extents, and the source
// contexts whose top-level code runs once when they close.
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/compiler/vantor_compile_context.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_instruction_set.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_source_producer.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_text_file.h"
#include "vantor/vantor_thread_state.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// The exception of top-level code stopped at the compiler's run limit.
constexpr const char16_t* kSourceTimedOut = u"ソースの実行が制限時間を過ぎたため中断しました";
// Used for a run ended through StopSourceRun; when the time limit was passed as well, the time-out
// text is used instead.
constexpr const char16_t* kSourceStopped = u"ソースの実行が止められました";

// Void is the object type code without a class; both parts have to be tested.
bool IsVoid(const LType& type) { return type.m_code == typeObject && !type.m_class; }

// Makes a thread object the thread's current task for a scope.
class CurrentTaskScope {
 public:
  // The former task is saved before it is overwritten, so scopes can nest and each puts back what
  // it found.
  explicit CurrentTaskScope(LTaskObj* task) : m_saved(CurrentThreadState().task) { CurrentThreadState().task = task; }
  ~CurrentTaskScope() { CurrentThreadState().task = m_saved; }
  CurrentTaskScope(const CurrentTaskScope&) = delete;
  CurrentTaskScope& operator=(const CurrentTaskScope&) = delete;

 private:
  // A bare pointer without a reference: whoever set the former task must keep it alive until the
  // scope ends.
  LTaskObj* m_saved;
};

}  // namespace

// Opens a context, makes it the current one and emits the prologue. Slots are laid out as this,
// the declared arguments, then the captures, and their positions in that row are the argument
// numbers the code pushes: a method with two arguments and one capture uses 0 for this, 1 and 2
// for the arguments and 3 for the capture. EndFunction must close the context to bring the outer
// one back.
std::shared_ptr<LCompiler::Context> LCompiler::BeginFunction(const char16_t* name, int32_t nestType,
                                                               std::shared_ptr<LPrototype> prototype,
                                                               std::shared_ptr<LCodeBuffer> code) {
  auto ctx = std::make_shared<Context>();
  ctx->m_pOuter = m_pCtx;
  // EndSourceContext compares this with the later count to tell whether the context itself added
  // an error.
  ctx->m_nErrorsAtBegin = m_nErrors;
  m_pCtx = ctx;
  ctx->m_strFuncName = name ? name : u"";
  ctx->m_pPrototype = prototype;
  ctx->m_pCodeBuffer = code;
  if (code && !code->m_source && m_pParser && m_vm)
    code->SetSourceFile(SourceFileOf(m_pParser));

  std::shared_ptr<CodeNest> nest = PushNest(nestType);
  std::shared_ptr<LLocalVarArray> array = nest->GetLocalVarArray();
  std::vector<std::shared_ptr<LLocalVar>> arguments;
  std::shared_ptr<LLocalVar> self;
  if (prototype && prototype->m_ownerClass) {
    const LType thisType = MemberTypeOf(
        LType(prototype->m_ownerClass, (prototype->m_modifiers & modifierConst) ? uint32_t(modifierConst) : 0u), 0);
    self = array->AddLocalVar(u"this", thisType);
    if (self) {
      self->m_flagInitialized = true;
      // A "this" in pointer storage has a companion variable two words further on; both count as
      // initialised from the start.
      if (self->m_storage == LLocalVar::storagePointer)
        if (auto offset = array->GetLocalVarAt(self->m_offset + 2)) offset->m_flagInitialized = true;
    }
    // Pushed even when it is null: the position in this list is the argument number, and a gap
    // would shift the arguments behind it.
    arguments.push_back(self);
  }
  const auto addArgument = [&](const LType& type, const LString& argumentName) {
    std::shared_ptr<LLocalVar> variable = array->AllocLocalVar(MemberTypeOf(type, 0));
    if (!variable) OnError(msgVariableNotDefinable, argumentName.c_str(), nullptr);
    array->SetLocalVarName(argumentName, variable);
    arguments.push_back(variable);
  };
  if (prototype) {
    for (size_t i = 0; i < prototype->m_arguments.size(); i++)
      addArgument(prototype->m_arguments[i].m_type, i < prototype->m_argNames.size() ? prototype->m_argNames[i] : LString());
    for (size_t i = 0; i < prototype->m_captureTypes.size(); i++)
      addArgument(prototype->m_captureTypes[i],
                  i < prototype->m_captureNames.size() ? prototype->m_captureNames[i] : LString());
  }
  // Emitted after all the slots are allocated, since it carries their total word count, and before
  // the copies that write into them.
  AddCode(codeFuncEnter, 0, 0, 0, array->m_count);
  for (size_t i = 0; i < arguments.size(); i++) {
    const std::shared_ptr<LLocalVar>& variable = arguments[i];
    if (!variable) continue;
    const bool object =
        variable->m_storage == LLocalVar::storageObject || variable->m_storage == LLocalVar::storagePointer;
    AddCode(codePushArg, 0, 0, 0, static_cast<int32_t>(i));
    // The slot holds a reference of its own, added while the word is on the stack and before it is
    // stored.
    if (object) AddCode(codeAddRef, 0);
    AddCode(codeStoreSlot, 0, 0, uint32_t(variable->m_value.m_type.m_code), 1, uint64_t(int64_t(variable->m_offset)));
    // The chain word follows the value word: a variable at offset 4 is stored to 4 and chained at
    // 5.
    if (object) AddCode(codeMakeChain, 0, 0, 0, 0, uint64_t(int64_t(variable->m_offset) + 1));
  }
  if (self && prototype && (prototype->m_modifiers & modifierSynchronized)) {
    // The two further words are counted after codeFuncEnter took its size, so they are not in its
    // operand, and locals allocated later lie beyond them.
    AddCode(codeSynchronize, 0, 0, 0, 0, uint64_t(int64_t(self->m_offset)));
    array->m_count += 2;
  }
  // Marks the end of the prologue; a buffer still this long before EndFunction has no body code.
  ctx->m_iBodyCode = code ? static_cast<uint32_t>(code->m_code.size()) : 0;
  return ctx;
}

// Finishes the body in a fixed order: return check, pending gotos, address extents, open nests,
// epilogue, scope records. Errors found on the way do not stop it, so a caller must compare the
// error count before it runs or attaches the code.
void LCompiler::EndFunction(const std::shared_ptr<Context>& context) {
  if (!context) return;
  // The context being closed is the current one while it closes.
  m_pCtx = context;
  Context& ctx = *context;
  // A throw sets m_flagReturned too, so a body that ends in one needs no return statement.
  if (ctx.m_pNest && !ctx.m_pNest->m_flagReturned && ctx.m_pPrototype && !IsVoid(ctx.m_pPrototype->m_returnType))
    OnError(msgMissingReturn, ctx.m_strFuncName.c_str(), nullptr);
  // A missing label is reported once, at its first goto.
  std::set<std::u16string> missing;
  for (const ForwardJumpPoint& jump : ctx.m_arrayForwardJumps) {
    auto label = ctx.m_mapLabels.find(jump.m_strLabel);
    if (label == ctx.m_mapLabels.end()) {
      if (!missing.insert(jump.m_strLabel).second) continue;
      const uint32_t index = m_pParser ? m_pParser->GetIndex() : 0;
      if (jump.m_cpJump) m_iStatementPos = jump.m_cpJump->m_iSourcePos;
      // The error belongs to the goto and not to the end of the body, so the parser is moved there
      // for the report and back afterwards.
      if (m_pParser && jump.m_cpJump) m_pParser->SeekIndex(jump.m_cpJump->m_iSourcePos);
      m_errStatement = 0;
      OnError(msgLabelNotFound, jump.m_strLabel.c_str(), nullptr);
      if (m_pParser) m_pParser->SeekIndex(index);
      continue;
    }
    FixJumpTo(jump.m_cpJump, label->second.m_cpLabel);
  }
  if (ctx.m_pCodeBuffer) {
    auto& words = ctx.m_pCodeBuffer->m_code;
    // The range a variable needs is taken only now, when the whole body has been compiled, and
    // written into the instructions recorded for it.
    for (const auto& record : ctx.m_arrayFetchAddr) {
      if (!record.codePoint || !record.variable) continue;
      const int32_t at = record.codePoint->m_iCode;
      if (at < 0 || size_t(at) >= words.size()) continue;
      LCodeBuffer::Word& word = words[size_t(at)];
      // Words whose code lies outside this run of address instructions have no extent to fill in
      // and are left alone.
      if (word.code < codePushFieldAddr || word.code > codePushFrameFieldAddr) continue;
      const uint32_t range = record.variable->m_nFetchAddrRange;
      // The extent goes into a signed 32-bit operand, and this is the largest value it can hold.
      if (range > 2147483647u) OnError(msgFetchAddrRangeTooWide, nullptr, nullptr);
      word.imm = static_cast<int32_t>(range);
    }
  }
  // The outermost nest and everything nested in it that is still open.
  while (ctx.m_pNest) {
    std::shared_ptr<CodeNest> nest = ctx.m_pNest;
    PopNest(nest);
    // PopNest leaving the same nest on top would make this loop endless.
    if (ctx.m_pNest == nest) break;
  }
  AddCode(codeFuncLeave);
  const int32_t captures = ctx.m_pPrototype ? static_cast<int32_t>(ctx.m_pPrototype->m_captureTypes.size()) : 0;
  AddCode(codeReturn, 0, 0, 0, captures);
  if (ctx.m_pCodeBuffer) {
    for (const auto& record : ctx.m_arrayLocalScopes) {
      // Code points become word indexes only here, after the last words were added. A scope
      // without a begin starts at 0, and one without an end reaches to the end of the code,
      // epilogue included.
      const int32_t first = record.begin ? record.begin->m_iCode : 0;
      const int32_t end = record.end ? record.end->m_iCode : static_cast<int32_t>(ctx.m_pCodeBuffer->m_code.size());
      ctx.m_pCodeBuffer->AddLocalScope(record.variables, first, end);
    }
  }
  m_pCtx = ctx.m_pOuter;
  // Nests and code points refer to each other; clearing the points' side lets the nests and
  // variable lists of the closed body go.
  for (const auto& point : ctx.m_arrayCodePoints) {
    point->m_pNest.reset();
    point->m_arrayLocalVars.clear();
  }
}

// Top-level code is compiled like the body of a nameless function. Its prototype has no owner
// class, so no "this" is declared.
std::shared_ptr<LCompiler::Context> LCompiler::BeginSourceContext(LNamespace* scope, int32_t nestType) {
  auto prototype = std::make_shared<LPrototype>(nullptr, accessPublic | modifierConst);
  auto code = std::make_shared<LCodeBuffer>();
  std::shared_ptr<Context> ctx = BeginFunction(nullptr, nestType, std::move(prototype), std::move(code));
  if (scope) {
    ctx->m_strFuncName = scope->m_name;
    if (ctx->m_pNest) {
      // The nest is handed the bare pointer, so the reference it keeps is added by hand first.
      LPtr<LNamespace>::AddRef(scope);
      ctx->m_pNest->m_pNamespace = scope;
    }
  }
  return ctx;
}

// Meant to be called while another thread is inside EndSourceContext. A stop requested while
// nothing runs returns false and is not remembered, since each run clears the flag when it starts.
bool LCompiler::StopSourceRun() {
  std::lock_guard<std::mutex> lock(m_sourceRunMutex);
  if (!m_bSourceRunning) return false;
  // The run reads it between its slices and aborts itself.
  m_bSourceRunStopped = true;
  return true;
}

void LCompiler::EndSourceContext(const std::shared_ptr<Context>& context) {
  if (!context) return;
  const std::shared_ptr<LCodeBuffer> code = context->m_pCodeBuffer;
  // Measured before EndFunction adds the epilogue. For an empty source this equals m_iBodyCode,
  // and nothing is run although the finished buffer holds more words.
  const size_t before = code ? code->m_code.size() : 0;
  const int32_t errorsAtBegin = context->m_nErrorsAtBegin;
  EndFunction(context);
  // Code with an error in it (a jump left unfixed, a value missing) is
  // never run.
  if (!code || before == context->m_iBodyCode || m_nErrors != errorsAtBegin || !m_vm) return;
  LPtr<LFunctionObj> function(new LFunctionObj(m_vm->GetFunctionClass(), context->m_pPrototype));
  function->SetCode(0, code);
  LPtr<LThreadObj> thread(m_vm->NewThread());
  // Without a thread to run on, the code is dropped and m_lastSourceRun keeps its earlier value.
  if (!thread || !thread->m_context) return;
  LContext::CallResult result;
  {
    // Both flags change under one lock, so StopSourceRun cannot set a stop that this start would
    // then wipe out. The lock is not held during the run, or a stop could never get in.
    std::lock_guard<std::mutex> lock(m_sourceRunMutex);
    m_bSourceRunning = true;
    m_bSourceRunStopped = false;
  }
  {
    CurrentTaskScope current(thread.Ptr());
    result = thread->m_context->SyncCallFunction(function.Ptr(), nullptr, 0, m_sourceRunLimitMs,
                                                 &m_bSourceRunStopped);
  }
  {
    std::lock_guard<std::mutex> lock(m_sourceRunMutex);
    m_bSourceRunning = false;
  }
  const bool stopped = result.stopped;
  // A stop or time-out says why the run ended, over what its last step
  // raised.
  if (result.timedOut) {
    m_lastSourceRun = sourceRunTimedOut;
  } else if (stopped) {
    m_lastSourceRun = sourceRunStopped;
  } else {
    m_lastSourceRun = result.exception ? sourceRunThrew : sourceRunDone;
  }
  if (result.timedOut || stopped) {
    result.exception = LPtr<LObject>(
        new LExceptionObj(m_vm->GetExceptionClassAs(u"Exception"), result.timedOut ? kSourceTimedOut : kSourceStopped));
  }
  if (result.exception) {
    m_errStatement = 0;
    ReportConstEvalException(result.exception.Ptr());
  }
}

}  // namespace Vantor
