// The core tags.
#include "common/dravin/dgl_epic_core_processor.h"

#include <cstdint>

#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_thread.h"
#include "common/dravin/dgl_ticks.h"
#include "vantor/vantor_instant_evaluator.h"
#include "vantor/vantor_task_obj.h"

namespace DravinGL {

// Runs the script's control tags: branches, loops, calls, threads, script evaluation, waits and
// skip permissions. Handlers steer the thread through their return value: EPIC_NEXT lets it step
// past the element, EPIC_JUMPED says the handler has already set the position, and EPIC_WAIT ends
// the pass. A waiting element is run again on a later pass, so waits keep their start or deadline
// in the thread's local storage instead of in the handler. Blocks are entered by pushing a return
// position first, and the flags given on entry tell .break, .continue and .return how far to
// unwind.
ZSL_IMPLEMENT_NAMED_CLASS(DGLEpicCoreProcessor, "DravinGL::DGLEpicCoreProcessor")

EpicFunctionEntry* DGLEpicCoreProcessor::s_pFirstEpicFunction = nullptr;

EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, jump)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, call)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, return)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, if)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, elseif)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, else)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, while)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, break)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, continue)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, thread)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, terminate)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, eval)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, fwait)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, wait)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, wait_for)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, start_timer)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, wait_timer)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, permit_skip)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, prohibit_skip)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, dis_interrupt)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, trace)
EPIC_FUNCTION_ENTRY(DGLEpicCoreProcessor, nop)

const MSystem::KEYWORD_ENTRY DGLEpicCoreProcessor::s_skipKeywords[] = {
    {u"time", 1}, {u"message", 2}, {u"effect", 4}, {u"event", 8}, {u"all", 0x1F}, {nullptr, 0}};

DGLEpicCoreProcessor::DGLEpicCoreProcessor() : DGLEpicFuncProcessor(s_pFirstEpicFunction, u"core") {}

namespace {

// Null means the attribute is absent; an attribute that is there but empty gives a non-null
// pointer to an empty string.
const char16_t* Attr(DGLCode* element, const char16_t* name) {
  const MSystem::SString* value = element->GetAttribute(name);
  return value ? value->GetString() : nullptr;
}

// A "cond" that is there and false.
bool ConditionFails(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  // A missing cond does not count as failing, so .jump, .call or .while without one is
  // unconditional. ConditionHolds treats the missing cond the other way round, so an .if without
  // one does not take its own branch.
  const char16_t* cond = Attr(element, u"cond");
  return cond && !processor->EvaluateCondition(thread, element, cond, false);
}

// A "cond" that is there and true.
bool ConditionHolds(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  const char16_t* cond = Attr(element, u"cond");
  return cond && processor->EvaluateCondition(thread, element, cond, false);
}

// Pushes the return position and enters the element's block; false when
// the thread has no block or the element none.
bool EnterBlockOf(DGLThread* thread, DGLCode* element, int32_t offset, int32_t flags) {
  DGLModule::CodeBlock* current = thread->GetCurrentBlock();
  if (!current || !current->GetModule()) return false;
  // The block is looked up before the push, so an element without one leaves the frame stack as it
  // was.
  DGLModule::CodeBlock* block = current->GetModule()->FindCodeBlock(element);
  if (!block) return false;
  if (thread->PushFrame(offset) != 0) return false;  // refused at the depth bound: the thread halted
  thread->EnterCode(block, 0, flags);
  return true;
}

bool TagIs(const DGLCode* code, const char16_t* name) { return code && code->GetTagName() == name; }

// Ends a wait: a skip of kind when the thread permits it and a processor
// skips.
bool SkippedNow(DGLThread* thread, int32_t kind) {
  DGLKernel* kernel = thread->GetKernel();
  // The thread must permit this kind and the kernel must be skipping it. OnSkipped is called after
  // both tests, so a refused skip is not reported.
  if (!kernel || !thread->IsSkipPermitted(kind) || !kernel->IsSkipping(kind)) return false;
  kernel->OnSkipped(kind);
  return true;
}

}  // namespace

int32_t DGLEpicCoreProcessor::epic_jump(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  if (ConditionFails(processor, thread, element)) return EPIC_NEXT;
  const char16_t* file = Attr(element, u"file");
  const char16_t* label = Attr(element, u"label");
  // With a file given, the label is looked for in that file; if that fails there is no second try
  // in the current module. The failure is traced and the thread goes on with the next element.
  if (file) {
    if (thread->JumpTo(file, label, 0) == 0) return EPIC_JUMPED;
  } else if (label) {
    if (thread->JumpToLabel(label, 0) == 0) return EPIC_JUMPED;
  }
  if (DGLKernel* kernel = thread->GetKernel()) {
    MSystem::SString text;
    text.Format(u"failed to .jump: %s#%s\n", file ? file : u"", label ? label : u"");
    kernel->Trace(text.GetString());
  }
  return EPIC_NEXT;
}

int32_t DGLEpicCoreProcessor::epic_call(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  if (ConditionFails(processor, thread, element)) return EPIC_NEXT;
  const char16_t* file = Attr(element, u"file");
  const char16_t* label = Attr(element, u"label");
  if (!file && !label) return EPIC_NEXT;
  // The return position is pushed before the jump, while the thread still stands on the .call;
  // offset 1 makes it the element after.
  if (thread->PushFrame(1) != 0) return EPIC_NEXT;
  const int32_t failed = file ? thread->JumpTo(file, label, DGL_FRAME_CALLED) : thread->JumpToLabel(label, DGL_FRAME_CALLED);
  // A failed jump must take the pushed frame off again. The pop already puts the thread on the
  // following element, so the answer stays EPIC_JUMPED; EPIC_NEXT would step over one element too
  // many.
  if (failed) thread->PopFrame();  // back to the element after the call
  return EPIC_JUMPED;
}

int32_t DGLEpicCoreProcessor::epic_return(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  if (ConditionFails(processor, thread, element)) return EPIC_NEXT;
  // The mask names the flags that .thread and .call enter their code with. Blocks of .if carry 0
  // and those of .while carry DGL_FRAME_LOOP, so a .return nested inside them is aimed past them
  // at the enclosing call or thread.
  thread->ReturnTo(DGL_FRAME_THREAD | DGL_FRAME_CALLED);
  return EPIC_JUMPED;
}

// Picks the branch by moving the thread itself along the siblings, so on entry it stands on the
// chosen element and offset 1 returns to the one after it. For .if (false), .elseif (true), .else,
// the second block runs and the thread comes back to the .else, which does nothing when it is run
// as an element.
int32_t DGLEpicCoreProcessor::epic_if(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  DGLCode* branch = ConditionHolds(processor, thread, element) ? element : nullptr;
  while (!branch) {
    thread->Next();
    DGLCode* code = thread->GetCurrentCode();
    // The chain ended with the block and no branch was taken; the position is already past the
    // last element.
    if (!code) return EPIC_JUMPED;
    if (TagIs(code, u"elseif")) {
      if (ConditionHolds(processor, thread, code)) branch = code;
    } else if (TagIs(code, u"else")) {
      branch = code;
    } else {
      return EPIC_JUMPED;  // the thread goes on at that node
    }
  }
  return EnterBlockOf(thread, branch, 1, 0) ? EPIC_JUMPED : EPIC_NEXT;
}

// Run directly, .elseif and .else do nothing: epic_if reads them itself while searching, and after
// a taken branch the thread has to pass over those that remain.
int32_t DGLEpicCoreProcessor::epic_elseif(DGLEpicProcessor*, DGLThread*, DGLCode*) { return EPIC_NEXT; }

int32_t DGLEpicCoreProcessor::epic_else(DGLEpicProcessor*, DGLThread*, DGLCode*) { return EPIC_NEXT; }

int32_t DGLEpicCoreProcessor::epic_while(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  if (ConditionFails(processor, thread, element)) return EPIC_NEXT;
  if (!thread->GetCurrentBlock()) return EPIC_NEXT;
  // Offset 0 makes the .while its own return position, so the end of the block leads back here and
  // cond is evaluated again. When it fails, EPIC_NEXT leaves the loop.
  EnterBlockOf(thread, element, 0, DGL_FRAME_LOOP);
  return EPIC_JUMPED;
}

int32_t DGLEpicCoreProcessor::epic_break(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  if (ConditionFails(processor, thread, element)) return EPIC_NEXT;
  thread->ReturnTo(DGL_FRAME_LOOP);
  // Unwinding lands on the .while element, whose frame was pushed with offset 0; without this step
  // the loop would test its condition and could start again.
  thread->Next();
  return EPIC_JUMPED;
}

int32_t DGLEpicCoreProcessor::epic_continue(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  if (ConditionFails(processor, thread, element)) return EPIC_NEXT;
  // No step follows here, unlike in .break: the thread stays on the .while, which evaluates its
  // condition for the next round.
  thread->ReturnTo(DGL_FRAME_LOOP);
  return EPIC_JUMPED;
}

int32_t DGLEpicCoreProcessor::epic_thread(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  if (ConditionFails(processor, thread, element)) return EPIC_NEXT;
  DGLKernel* kernel = thread->GetKernel();
  if (!kernel) return EPIC_NEXT;
  const char16_t* file = Attr(element, u"file");
  const char16_t* name = Attr(element, u"name");
  if (file) {
    MSystem::SSmartRef<DGLThread> made = kernel->CreateThread(file, Attr(element, u"label"), thread->GetInstance(), name);
    // New threads start with all skip kinds prohibited, here and in the block form below, until a
    // .permit_skip of their own. A null reference means the thread was not created.
    if (DGLThread* fresh = made.Get()) fresh->ProhibitSkip(0xFFFFFFFFu);
    return EPIC_NEXT;
  }
  DGLModule::CodeBlock* current = thread->GetCurrentBlock();
  // Without a file, the element's own content is the new thread's code, run in the same instance
  // as the parent.
  DGLModule::CodeBlock* block =
      current && current->GetModule() ? current->GetModule()->FindCodeBlock(element) : nullptr;
  if (!block) return EPIC_NEXT;
  auto* fresh = new DGLThread(thread->GetModuleManager(), thread->GetInstance());
  if (!fresh) return EPIC_NEXT;
  if (name) fresh->SetName(name);
  fresh->EnterCode(block, 0, DGL_FRAME_THREAD);
  fresh->ProhibitSkip(0xFFFFFFFFu);
  // AddThread answers non-zero when it does not take the thread, and then it is still ours to
  // delete. After a 0 it must not be deleted here.
  if (kernel->AddThread(fresh) != 0) delete fresh;  // refused: the kernel holds its bound
  return EPIC_NEXT;
}

int32_t DGLEpicCoreProcessor::epic_terminate(DGLEpicProcessor*, DGLThread* thread, DGLCode* element) {
  const char16_t* name = Attr(element, u"name");
  DGLKernel* kernel = thread->GetKernel();
  if (!name || !kernel) return EPIC_NEXT;
  if (DGLThread* target = kernel->FindThreadByName(name)) kernel->TerminateThread(target);
  return EPIC_NEXT;
}

int32_t DGLEpicCoreProcessor::epic_eval(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  const char16_t* src = Attr(element, u"src");
  if (!src) return EPIC_NEXT;
  // Threads without Vantor run the script in this one call; the code below may spread a call over
  // several passes.
  if (!thread->UsesVantor()) {
    processor->ExecuteScript(thread, element, src);
    return EPIC_NEXT;
  }
  Vantor::LInstantEvaluator* evaluator = thread->GetFunctionEvaluator(src);
  Vantor::LTaskObj* task = thread->GetTask();
  if (!evaluator || !evaluator->m_function || !task) return EPIC_NEXT;
  bool finished;
  // A call that did not finish brings the thread back to this same element. The recorded owner
  // shows that the call must be continued, since beginning again would repeat the script's
  // effects.
  if (thread->HasPendingCall() && thread->GetPendingCallOwner() == element) {
    finished = task->ContinueCall(1);
  } else {
    thread->AbandonPendingCall();  // another element's call is not ours to continue
    finished = evaluator->BeginEvaluate(task, thread->GetThisObject());
    // A call that did not finish at once gets one continuation in the same pass before the thread
    // has to wait.
    if (!finished) finished = task->ContinueCall(1);
  }
  if (!finished) {
    thread->SetPendingCallOwner(element);
    return EPIC_WAIT;
  }
  // The call is over, so the owner is cleared; otherwise this element, reached again in a loop,
  // could be mistaken for one being resumed.
  thread->SetPendingCallOwner(nullptr);
  Vantor::LPtr<Vantor::LObject> thrown = task->GetUnhandledException();
  // Detach hands the exception over to the kernel. With no kernel it stays with the smart pointer,
  // which lets go of it on return.
  if (thrown && thread->GetKernel()) thread->GetKernel()->ReportException(thrown.Detach());
  return EPIC_NEXT;
}

int32_t DGLEpicCoreProcessor::epic_fwait(DGLEpicProcessor*, DGLThread* thread, DGLCode*) {
  // The thread steps on before it waits, so the next pass starts at the following element.
  // EPIC_WAIT alone would run this .fwait again without end.
  thread->Next();
  return EPIC_WAIT;
}

int32_t DGLEpicCoreProcessor::epic_wait(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  const char16_t* time = Attr(element, u"time");
  if (!time) return EPIC_NEXT;
  MSystem::SXMLDocument* storage = thread->GetLocalStorage(u"wait");
  // The deadline is fixed on the first pass and kept, because the element is run again on later
  // passes. With time 300 at tick 5000 it is 5300: tick 5299 still waits, and tick 5300 goes on.
  if (!storage->GetAttribute(u"timeout_tick"))
    storage->SetAttrInteger(u"timeout_tick", TickSum(processor->EvaluateInteger(thread, time, 0), thread->GetTime()));
  if (!SkippedNow(thread, DGL_SKIP_TIME) && thread->GetTime() < storage->GetAttrInteger(u"timeout_tick", 0))
    return EPIC_WAIT;
  // The stored deadline must go, or the next .wait would find it and end at once.
  thread->RemoveLocalStorage(u"wait");
  return EPIC_NEXT;
}

int32_t DGLEpicCoreProcessor::epic_wait_for(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  const char16_t* timeout = Attr(element, u"timeout");
  const bool timed = timeout && *timeout;
  MSystem::SXMLDocument* storage = thread->GetLocalStorage(u"wait");
  // The first pass records the start and evaluates the timeout, so later changes to the script's
  // variables do not move the limit.
  if (!storage->GetAttribute(u"start_tick")) {
    storage->SetAttrInteger(u"start_tick", thread->GetTime());
    if (timed) storage->SetAttrInteger(u"timeout", processor->EvaluateInteger(thread, timeout, 0));
  }
  // Three things can end the wait, tried in this order: a skip, the timeout, the condition. Once
  // one of the first two holds, cond is not evaluated. An empty timeout counts as none.
  bool done = SkippedNow(thread, DGL_SKIP_EVENT);
  if (!done && timed) {
    const int64_t now = thread->GetTime();
    done = now >= TickSum(SavedStartTick(storage, u"start_tick", now, 0), storage->GetAttrInteger(u"timeout", 0));
  }
  if (!done) done = ConditionHolds(processor, thread, element);
  if (!done) return EPIC_WAIT;
  thread->RemoveLocalStorage(u"wait");
  return EPIC_NEXT;
}

int32_t DGLEpicCoreProcessor::epic_start_timer(DGLEpicProcessor*, DGLThread* thread, DGLCode*) {
  // A second .start_timer overwrites the start, so later waits count from the newer tick.
  thread->GetLocalStorage(u"timer")->SetAttrInteger(u"start_tick", thread->GetTime());
  return EPIC_NEXT;
}

int32_t DGLEpicCoreProcessor::epic_wait_timer(DGLEpicProcessor* processor, DGLThread* thread, DGLCode* element) {
  const char16_t* time = Attr(element, u"time");
  if (!time) return EPIC_NEXT;
  MSystem::SXMLDocument* timer = thread->GetLocalStorage(u"timer");
  // The length is evaluated once per wait and kept while the element is repeated.
  if (!timer->GetAttribute(u"timeout")) timer->SetAttrInteger(u"timeout", processor->EvaluateInteger(thread, time, 0));
  const int64_t now = thread->GetTime();
  // No timer started: from tick 0.
  const int64_t end = TickSum(SavedStartTick(timer, u"start_tick", now, 0), timer->GetAttrInteger(u"timeout", 0));
  // The time is tested first, so a timer that has already run out does not report a skip.
  if (now < end && !SkippedNow(thread, DGL_SKIP_TIME)) return EPIC_WAIT;
  // The timeout goes but the start stays, so several waits can share one timer. Started at tick
  // 1000, a wait of 500 ends at 1500 and a following wait of 800 ends at 1800, not at 2300.
  timer->RemoveAttribute(u"timeout");
  return EPIC_NEXT;
}

int32_t DGLEpicCoreProcessor::epic_permit_skip(DGLEpicProcessor*, DGLThread* thread, DGLCode* element) {
  // The words stand for 1, 2, 4 and 8. "all" is 0x1F, which also covers bit 16, for which there is
  // no separate word.
  thread->PermitSkip(static_cast<uint32_t>(element->GetAttrFlags(u"flags", s_skipKeywords, 0)));
  return EPIC_NEXT;
}

int32_t DGLEpicCoreProcessor::epic_prohibit_skip(DGLEpicProcessor*, DGLThread* thread, DGLCode* element) {
  thread->ProhibitSkip(static_cast<uint32_t>(element->GetAttrFlags(u"flags", s_skipKeywords, 0)));
  return EPIC_NEXT;
}

int32_t DGLEpicCoreProcessor::epic_dis_interrupt(DGLEpicProcessor*, DGLThread* thread, DGLCode* element) {
  // A missing flag reads as 1, so the bare tag disables interrupts; flag 0 calls with false.
  thread->DisableInterrupt(element->GetAttrInteger(u"flag", 1) != 0);
  return EPIC_NEXT;
}

int32_t DGLEpicCoreProcessor::epic_trace(DGLEpicProcessor*, DGLThread* thread, DGLCode* element) {
  const char16_t* text = Attr(element, u"text");
  DGLKernel* kernel = thread->GetKernel();
  if (!text || !kernel) return EPIC_NEXT;
  // The expanded text is a temporary that lives until the end of this statement, which is long
  // enough for Trace to read it.
  kernel->Trace(kernel->ExpandText(text, thread->GetInstance()).GetString());
  return EPIC_NEXT;
}

int32_t DGLEpicCoreProcessor::epic_nop(DGLEpicProcessor*, DGLThread*, DGLCode*) { return EPIC_NEXT; }

}  // namespace DravinGL
