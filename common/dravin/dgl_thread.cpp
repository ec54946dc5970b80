// The script thread: positions, frames, jumps, interrupts, microcodes,
// suspension and saved state.
#include "common/dravin/dgl_thread.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_module_manager.h"
#include "common/dravin/dravin_limits.h"
#include "system/s_scoped_locks.h"
#include "system/s_xml_document.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace DravinGL {

// Runs a script as a current position plus a stack of saved positions, one element at a time:
// GetCurrentCode hands out the element to run and Next moves past it. Queued microcodes go ahead
// of the position's own code, and a queued interrupt is taken at the start of Next, where it drops
// them and redirects the position. Pushes, pops, jumps and entries keep the module uses in step
// with the positions, so code that changes a position has to move its use as well. SaveState
// writes the positions as module names and paths, and LoadState loads those modules again to
// rebuild them.
ZSL_IMPLEMENT_NAMED_CLASS(DGLThread, "DravinGL::DGLThread")

const MSystem::KEYWORD_ENTRY DGLThread::s_frameKeywords[] = {
    {u"thread", DGL_FRAME_THREAD}, {u"called", DGL_FRAME_CALLED}, {u"loop", DGL_FRAME_LOOP}, {nullptr, 0}};
// These words are the saved form of the status, written by SaveState and read by LoadState. A word
// that is renamed here is no longer recognised in states saved before.
const MSystem::KEYWORD_ENTRY DGLThread::s_statusKeywords[] = {{u"execute", DGL_THREAD_RUNNING},
                                                              {u"suspend", DGL_THREAD_SUSPENDED},
                                                              {u"halt", DGL_THREAD_HALTED},
                                                              {nullptr, 0}};

// A new thread has no code block: GetCurrentCode answers null until EnterCode or JumpTo gives it a
// position, and a Next before that halts it, as there is no frame to pop.
DGLThread::DGLThread(DGLModuleManager* manager, const ScriptValue& instance)
    : m_pModuleManager(manager), m_instance(instance) {
  m_clock.SetTime(0);
  m_localStorage.SetTag(u"local_storage");
}

DGLThread::~DGLThread() {
  // The uses go back first, while the current position and the stack still name their modules.
  ReleaseAllUses();
  {
    MSystem::SSectionHold hold(&m_lock);
    for (uint32_t i = 0; i < m_interrupts.GetLength(); ++i) delete m_interrupts[i];
    m_interrupts.FreeStorage();
  }
  for (uint32_t i = 0; i < m_microcodes.GetLength(); ++i) delete m_microcodes[i];
  m_microcodes.FreeStorage();
  m_stack.FreeStorage();
}

void DGLThread::AddUse(const Frame& frame) {
  if (frame.pBlock && frame.pBlock->GetModule()) frame.pBlock->GetModule()->AddUse();
}

// A use goes back through the manager, not straight to the module. After DetachModuleManager this
// does nothing, so a later pop or the destructor gives nothing back a second time.
void DGLThread::ReleaseUse(const Frame& frame) {
  if (m_pModuleManager && frame.pBlock && frame.pBlock->GetModule())
    m_pModuleManager->ReleaseModule(frame.pBlock->GetModule());
}

// The positions themselves stay as they are, so a second call with the manager still set would
// give each use back twice. The callers therefore drop the manager or the whole thread right
// after.
void DGLThread::ReleaseAllUses() {
  if (!m_pModuleManager) return;
  ReleaseUse(m_current);
  for (uint32_t i = 0; i < m_stack.GetLength(); ++i) ReleaseUse(m_stack[i]);
}

void DGLThread::DetachModuleManager() {
  ReleaseAllUses();
  m_pModuleManager = nullptr;
}

const char16_t* DGLThread::GetCurrentModuleName() const {
  DGLModule* module = GetCurrentModule();
  return module ? module->GetName().GetString() : nullptr;
}

const char16_t* DGLThread::GetCurrentModuleTitle() const {
  DGLModule* module = GetCurrentModule();
  return module ? module->GetTitle().GetString() : nullptr;
}

// --- suspension and clock

void DGLThread::Suspend() {
  // Suspensions nest: only the step from 0 to 1 stops the thread and its clock, later ones just
  // count.
  if (m_nSuspendCount.fetch_add(1) != 0) return;
  m_nStatus = DGL_THREAD_SUSPENDED;
  // A clock that is already paused, as after loading a suspended state, keeps its reading instead
  // of taking a new one.
  if (!m_bClockPaused) {
    m_pausedTime = m_clock.GetRealTime();
    m_bClockPaused = true;
  }
}

void DGLThread::Resume() {
  // The count never goes negative (a Resume without its Suspend, or a
  // thread loaded suspended with a count of 0), so the next Suspend
  // always suspends.
  int32_t count = m_nSuspendCount.load();
  // A failed exchange reloads count, so the test against 0 is made afresh on each try. Afterwards
  // count holds the value from before the decrement.
  while (count > 0 && !m_nSuspendCount.compare_exchange_weak(count, count - 1)) {
  }
  // With two suspensions the first Resume sees 2 and leaves the thread suspended; the second sees
  // 1 and goes on. A halted thread is not brought back to running here.
  if (count > 1 || m_nStatus != DGL_THREAD_SUSPENDED) return;
  m_nStatus = DGL_THREAD_RUNNING;
  if (m_bClockPaused) {
    // The clock goes on from the paused reading, so the time spent suspended is not counted. The
    // rounding is the same as in GetTime, so the time does not jump at the moment of resuming.
    m_clock.SetTime(std::llround(m_pausedTime));
    m_bClockPaused = false;
  }
}

int64_t DGLThread::GetTime() {
  return m_bClockPaused ? std::llround(m_pausedTime) : m_clock.GetTime();
}

bool DGLThread::IsSaveable() {
  if (!m_task) return true;
  // A task in the middle of a call blocks saving, because SaveState writes nothing of the task.
  return !(m_task->IsStarted() && !m_task->IsFinished());
}

// --- running

DGLCode* DGLThread::GetCurrentCode() {
  if (m_nStatus != DGL_THREAD_RUNNING) return nullptr;
  if (m_microcodes.GetLength() != 0) {
    // The mark tells Next that a microcode was the element run, so it removes that one and leaves
    // the position alone. The queue still owns the returned element, which lives until Next or
    // ClearMicrocodes deletes it.
    m_nRunningMicrocodes = 1;
    return m_microcodes[0];
  }
  return m_current.pBlock ? m_current.pBlock->GetCodeAt(m_current.nIndex) : nullptr;
}

void DGLThread::Next() {
  if (m_nStatus != DGL_THREAD_RUNNING) return;
  // Interrupts come first: taking one empties the microcode queue, so the test below fails and the
  // step goes on to the index.
  ProcessInterrupt();
  if (m_nRunningMicrocodes != 0 && m_microcodes.GetLength() != 0) {
    --m_nRunningMicrocodes;
    delete m_microcodes[0];
    m_microcodes.RemoveAt(0);
    return;
  }
  ++m_current.nIndex;
  // Finishing one block may finish the ones around it, so frames are popped until one has an
  // element left. A popped index is not advanced again; the offset given to PushFrame has already
  // placed it. The status test ends the loop once the last frame is gone, since the position then
  // has no block.
  while (m_nStatus != DGL_THREAD_HALTED &&
         (!m_current.pBlock || static_cast<uint32_t>(m_current.nIndex) >= m_current.pBlock->GetElement()->GetChildCount()))
    PopFrame();
}

int32_t DGLThread::EnterCode(DGLModule::CodeBlock* block, int32_t index, int32_t flags) {
  Frame next{block, index, flags};
  // The new use is taken before the old one is given back, so a module that is entered again from
  // its own code does not lose its last use in between.
  AddUse(next);
  ReleaseUse(m_current);
  m_current = next;
  return 0;
}

void DGLThread::HaltWithTrace(const char16_t* reason, DGLKernel* kernel) {
  // The status is set before the kernel is looked for, so the thread halts even when there is
  // nowhere to trace to. The frames and their uses stay until they are replaced or the thread
  // goes.
  m_nStatus = DGL_THREAD_HALTED;
  if (!kernel) kernel = m_pKernel;
  if (!kernel) return;
  MSystem::SString text;
  if (m_strName.IsEmpty())
    text.Format(u"Dravin script thread halted: %s\n", reason);
  else
    text.Format(u"Dravin script thread halted: %s (thread:%s)\n", reason, m_strName.GetString());
  kernel->Trace(text.GetString());
}

int32_t DGLThread::PushFrame(int32_t offset) {
  if (!m_current.pBlock) return 1;
  // The bound is tested before any use is taken or the index moved, so a refused push leaves
  // nothing to undo.
  if (m_stack.GetLength() >= kMaxFrameDepth) {
    MSystem::SString reason;
    reason.Format(u"more than %d nested calls and blocks", static_cast<int32_t>(kMaxFrameDepth));
    HaltWithTrace(reason.GetString());
    return kFrameRefused;
  }
  // The current position keeps its own use; this one belongs to the copy put on the stack.
  AddUse(m_current);
  // The offset sets where the caller goes on: a push with offset 1 at index 3 saves 4, and the
  // later pop resumes at element 4.
  m_current.nIndex += offset;
  m_stack.Add(m_current);
  return 0;
}

int32_t DGLThread::PopFrame() {
  ReleaseUse(m_current);
  uint32_t depth = m_stack.GetLength();
  if (depth != 0) {
    // The saved frame's use passes to the current position along with the frame, so none is added
    // or released for it.
    m_current = m_stack[depth - 1];
    m_stack.RemoveAt(depth - 1);
  } else {
    m_current.pBlock = nullptr;
    m_current.nIndex = 0;
    m_nStatus = DGL_THREAD_HALTED;
  }
  return 0;
}

// Pops up to and including the nearest frame that was entered with one of the mask's flags. With a
// loop block running inside a called block and the mask DGL_FRAME_CALLED, the first pop drops the
// loop and the second the called block, so the caller goes on. When no frame matches, everything
// is popped and the thread halts.
int32_t DGLThread::ReturnTo(int32_t mask) {
  bool matched = false;
  do {
    // The flag is read before the pop, because it belongs to the frame being left.
    matched = (m_current.nFlags & mask) != 0;
    PopFrame();
  } while (!matched && m_nStatus != DGL_THREAD_HALTED);
  return 0;
}

int32_t DGLThread::JumpToLabel(const char16_t* label, int32_t flags) {
  if (!m_current.pBlock) return 1;
  // Search outward without popping: a label that is nowhere leaves the
  // thread where it was.
  int32_t index = m_current.pBlock->FindLabel(label);
  uint32_t pops = 0;
  // pops counts the frames to drop. With two saved frames and the label only in the bottom one,
  // m_stack[1] and then m_stack[0] are searched, pops ends at 2, and the bottom frame becomes the
  // current one.
  for (uint32_t depth = m_stack.GetLength(); index == -1; ++pops) {
    if (pops == depth) return 1;
    const Frame& saved = m_stack[depth - 1 - pops];
    index = saved.pBlock ? saved.pBlock->FindLabel(label) : -1;
  }
  for (uint32_t i = 0; i < pops; ++i) PopFrame();
  m_current.nIndex = index;
  // Flags are added, not replaced, so a called block stays marked as called after a jump inside it
  // and ReturnTo still finds it.
  m_current.nFlags |= flags;
  return 0;
}

// Replaces only the current position; a caller that wants to come back pushes a frame first, as
// ProcessInterrupt does. An unknown label fails when no module is named, but enters a named module
// at index 0.
int32_t DGLThread::JumpTo(const char16_t* module, const char16_t* label, int32_t flags) {
  if (!module || !*module) return JumpToLabel(label, flags);
  if (!m_pModuleManager) return 1;
  DGLModule* loaded = m_pModuleManager->LoadModule(module);
  if (!loaded) return 1;
  DGLModule::CodeBlock* block = loaded->GetMainCodeBlock();
  if (!block) {
    // The use taken by LoadModule has no position to belong to, so it goes back at once.
    m_pModuleManager->ReleaseModule(loaded);
    return 1;
  }
  int32_t index = 0;
  if (label && *label) {
    index = block->FindLabel(label);
    if (index == -1) index = 0;  // entered at its first element
  }
  ReleaseUse(m_current);  // the use LoadModule took is the new position's
  // The frame's flags are replaced as a whole, so a DGL_FRAME_NO_INTERRUPT set on the old position
  // ends here unless it is passed in.
  m_current = Frame{block, index, flags};
  return 0;
}

// --- interrupts and microcodes

int32_t DGLThread::QueueInterrupt(const char16_t* module, const char16_t* label, bool call) {
  if (m_current.nFlags & DGL_FRAME_NO_INTERRUPT) return 1;
  Interrupt* record = new Interrupt(module, label, call);
  MSystem::SSectionHold hold(&m_lock);
  m_interrupts.Add(record);
  return 0;
}

uint32_t DGLThread::GetInterruptCount() {
  MSystem::SSectionHold hold(&m_lock);
  return m_interrupts.GetLength();
}

bool DGLThread::ProcessInterrupt() {
  if ((m_current.nFlags & DGL_FRAME_NO_INTERRUPT) || m_interrupts.GetLength() == 0) return false;
  Interrupt* record = nullptr;
  {
    MSystem::SSectionHold hold(&m_lock);
    if (m_interrupts.GetLength() == 0) return false;
    record = m_interrupts[0];
    // The record is taken out under the lock and handled after the lock is released, so threads
    // that queue interrupts do not wait for a module to load.
    m_interrupts.RemoveAt(0);
  }
  ClearMicrocodes();
  AbandonPendingCall();  // an "eval" call of the interrupted code is not continued
  if (record->bCall) {
    // Without a block no return frame is pushed, so a failed jump pops none;
    // a push refused at the depth bound has halted the thread.
    const int32_t pushed = PushFrame(0);
    if (pushed != kFrameRefused &&
        JumpTo(record->strModule.GetString(), record->strLabel.GetString(), DGL_FRAME_CALLED) != 0 && pushed == 0)
      PopFrame();
  } else {
    // A plain jump that fails leaves the position where it was, but the interrupt is still used
    // up, and the microcodes and local storage are cleared all the same.
    JumpTo(record->strModule.GetString(), record->strLabel.GetString(), 0);
  }
  ClearLocalStorage();
  delete record;
  return true;
}

// The flag belongs to the current frame: PushFrame saves it with the position, a pop brings back
// the setting of the frame below, and WritePosition leaves it out of saved states.
void DGLThread::DisableInterrupt(bool disable) {
  if (disable)
    m_current.nFlags |= DGL_FRAME_NO_INTERRUPT;
  else
    m_current.nFlags &= ~DGL_FRAME_NO_INTERRUPT;
}

// The queue takes ownership of the element and deletes it once it has run or been cleared; null is
// ignored.
void DGLThread::PushMicrocode(DGLCode* element) {
  if (element) m_microcodes.Add(element);
}

void DGLThread::ClearMicrocodes() {
  for (uint32_t i = 0; i < m_microcodes.GetLength(); ++i) delete m_microcodes[i];
  m_microcodes.Clear();
  m_nRunningMicrocodes = 0;  // no queued element is running any more
}

void DGLThread::QueueMicrocode(const char16_t* tag) {
  DGLCode* code = new DGLCode;
  code->SetTag(tag);
  PushMicrocode(code);
}

void DGLThread::QueueMicrocode(const char16_t* tag, const char16_t* name, const char16_t* text) {
  DGLCode* code = new DGLCode;
  code->SetTag(tag);
  code->SetAttrString(name, text);
  PushMicrocode(code);
}

void DGLThread::QueueMicrocode(const char16_t* tag, const char16_t* name1, const char16_t* text1,
                               const char16_t* name2, const char16_t* text2) {
  DGLCode* code = new DGLCode;
  code->SetTag(tag);
  code->SetAttrString(name1, text1);
  code->SetAttrString(name2, text2);
  PushMicrocode(code);
}

void DGLThread::QueueMicrocode(const char16_t* tag, const char16_t* name, int64_t value) {
  DGLCode* code = new DGLCode;
  code->SetTag(tag);
  code->SetAttrInteger(name, value);
  PushMicrocode(code);
}

void DGLThread::QueueMicrocode(const char16_t* tag, const char16_t* name1, int64_t value1, const char16_t* name2,
                               int64_t value2) {
  DGLCode* code = new DGLCode;
  code->SetTag(tag);
  code->SetAttrInteger(name1, value1);
  code->SetAttrInteger(name2, value2);
  PushMicrocode(code);
}

// --- local storage

MSystem::SXMLDocument* DGLThread::GetLocalStorage(const char16_t* tag) { return m_localStorage.GetOrAddElement(tag); }

void DGLThread::RemoveLocalStorage(const char16_t* tag) {
  int32_t i = m_localStorage.FindChildTag(MSystem::SXMLDocument::tagElement, tag);
  if (i >= 0) m_localStorage.GetChildren().RemoveAt(static_cast<uint32_t>(i));
}

// Goes by the element's tag, not by its pointer, so it removes the first stored element with that
// tag.
void DGLThread::RemoveLocalStorage(MSystem::SXMLDocument* element) {
  if (element) RemoveLocalStorage(element->GetTagName().GetString());
}

// The root element and its tag remain. Code that holds an element from GetLocalStorage has to
// fetch it again after this, and an interrupt calls it too.
void DGLThread::ClearLocalStorage() { m_localStorage.GetChildren().RemoveAll(); }

// --- script evaluation helpers

bool DGLThread::UsesVantor() {
  // A Vantor machine is needed in either case. The thread's own instance then has to be of the
  // Vantor kind, while the kernel's default instance counts with any kind but none.
  return m_pKernel && m_pKernel->GetVantorMachine() &&
         (m_instance.GetKind() == ScriptValue::kindVantor ||
          m_pKernel->GetDefaultInstance().GetKind() != ScriptValue::kindNone);
}

Vantor::LClass* DGLThread::GetThisClass() {
  if (Vantor::LClass* own = m_instance.GetVantorClass()) return own;
  return m_pKernel ? m_pKernel->GetDefaultInstance().GetVantorClass() : nullptr;
}

Vantor::LObject* DGLThread::GetThisObject() {
  // The choice follows GetThisClass, so the class and the object come from the same instance. An
  // own instance with a class but no object gives null, not the default's object.
  if (m_instance.GetVantorClass()) return m_instance.GetVantorValue().m_object.Ptr();
  if (m_pKernel && m_pKernel->GetDefaultInstance().GetVantorClass())
    return m_pKernel->GetDefaultInstance().GetVantorValue().m_object.Ptr();
  return nullptr;
}

Vantor::LTaskObj* DGLThread::GetTask() {
  // Without a machine nothing is kept, so a later call tries again once the kernel has one.
  if (!m_task && m_pKernel && m_pKernel->GetVantorMachine()) m_task = m_pKernel->GetVantorMachine()->NewTask();
  return m_task.Ptr();
}

// --- saved state

void DGLThread::WritePosition(MSystem::SXMLDocument* element, const Frame& frame) const {
  element->SetAttrInteger(u"ip", frame.nIndex);
  // Only the flags that have a keyword are written.
  element->SetAttrFlags(u"ctrl", s_frameKeywords, frame.nFlags & (DGL_FRAME_THREAD | DGL_FRAME_CALLED | DGL_FRAME_LOOP));
  if (frame.pBlock && frame.pBlock->GetModule()) {
    // A block is saved as its module's name and its path in there, which ReadPosition resolves
    // again. A position without a block gets neither attribute.
    element->SetAttrString(u"module", frame.pBlock->GetModule()->GetName().GetString());
    element->SetAttrString(u"code_nest", frame.pBlock->GetPathText().GetString());
  }
}

bool DGLThread::ReadPosition(MSystem::SXMLDocument* element, Frame& frame) {
  // The frame starts without a block, and each failure below leaves it so. Such a frame is still
  // kept in its place, and Next pops it when it is reached.
  frame = Frame{nullptr, 0, static_cast<int32_t>(element->GetAttrFlags(u"ctrl", s_frameKeywords, 0))};
  const MSystem::SString* module = element->GetAttribute(u"module");
  if (!module || !m_pModuleManager || !DGLModuleManager::IsAcceptableSavedName(module->GetString())) return true;
  // On success this use becomes the frame's own, so the caller must store the frame or release it.
  DGLModule* loaded = m_pModuleManager->LoadModule(module->GetString());
  if (!loaded) return true;
  const MSystem::SString* path = element->GetAttribute(u"code_nest");
  DGLCode* code = path ? loaded->GetCodeByPath(path->GetString()) : loaded->GetMainCode();
  frame.pBlock = code ? loaded->FindCodeBlock(code) : nullptr;
  if (!frame.pBlock) {
    m_pModuleManager->ReleaseModule(loaded);
    return true;
  }
  // Outside input: a position before or past the block's elements is its
  // end (the frame finishes at the next step; Next never counts past it).
  const int64_t count = frame.pBlock->GetElement()->GetChildCount();
  const int64_t ip = element->GetAttrInteger(u"ip", 0);
  // The limits are applied in 64 bits, before the value is narrowed. In a block of 5 elements a
  // saved 3 stays 3, while -1 and 9 both become 5.
  frame.nIndex = static_cast<int32_t>(ip < 0 || ip > count ? count : ip);
  return true;
}

namespace {
MSystem::SXMLDocument* AddElement(MSystem::SXMLDocument* parent, const char16_t* tag) {
  MSystem::SXMLDocument* child = parent->AddChild(new MSystem::SXMLDocument);
  child->SetText(nullptr, MSystem::SXMLDocument::tagElement);
  child->SetTag(tag);
  return child;
}
}  // namespace

int32_t DGLThread::SaveState(MSystem::SXMLDocument* element, DGLKernel* kernel) {
  element->SetAttrInteger(u"tick", GetTime());
  element->SetAttrKeyword(u"status", s_statusKeywords, m_nStatus);
  element->SetAttrInteger(u"thread_id", m_nThreadId);
  element->SetAttrInteger(u"suspended", m_nSuspendCount.load());
  element->SetAttrString(u"name", m_strName.GetString());
  element->SetAttrHexInteger(u"skippable", m_nSkippable);
  element->SetAttrInteger(u"frame_timeout", m_nFrameTimeout);

  // The current position has to be the first stack element, since LoadState takes the first one as
  // current.
  WritePosition(AddElement(element, u"stack"), m_current);
  if (m_microcodes.GetLength() != 0) {
    MSystem::SXMLDocument* queue = AddElement(element, u"microcodes");
    queue->SetAttrInteger(u"queue_count", m_nRunningMicrocodes);
    for (uint32_t i = 0; i < m_microcodes.GetLength(); ++i) {
      MSystem::SXMLDocument* copy = queue->AddChild(new MSystem::SXMLDocument);
      copy->CopyFrom(*m_microcodes[i]);
    }
  }
  // Saved frames are written innermost first. With A below B on the stack and C current, the order
  // is C, B, A; LoadState inserts each at the front and gets A, B back.
  for (uint32_t i = m_stack.GetLength(); i-- > 0;) WritePosition(AddElement(element, u"stack"), m_stack[i]);
  if (!m_instance.IsNull()) {
    MSystem::SXMLDocument* instance = AddElement(element, u"instance");
    if (kernel) m_instance.SaveToXML(kernel->GetScriptEngine(), instance);
  }
  // LoadState finds the storage by this tag, so it is set again in case the element was renamed.
  m_localStorage.SetTag(u"local_storage");
  element->AddChild(new MSystem::SXMLDocument)->CopyFrom(m_localStorage);
  return 0;
}

int32_t DGLThread::LoadState(MSystem::SXMLDocument* element, DGLKernel* kernel) {
  // The status is read before the tick, because the clock handling below depends on it. An
  // attribute that is absent keeps the thread's present value.
  m_nStatus = static_cast<int32_t>(element->GetAttrKeyword(u"status", s_statusKeywords, m_nStatus));
  // Outside input: an id of 0 or past 32 bits, a negative count or one past
  // 31 bits keeps the current value.
  const int64_t id = element->GetAttrInteger(u"thread_id", m_nThreadId);
  if (id >= 1 && id <= static_cast<int64_t>(UINT32_MAX)) m_nThreadId = static_cast<uint32_t>(id);
  const int64_t suspended = element->GetAttrInteger(u"suspended", m_nSuspendCount.load());
  if (suspended >= 0 && suspended <= INT32_MAX) m_nSuspendCount.store(static_cast<int32_t>(suspended));
  if (const MSystem::SString* name = element->GetAttribute(u"name")) m_strName = *name;
  m_nSkippable = static_cast<uint32_t>(element->GetAttrHexInteger(u"skippable", m_nSkippable));
  m_nFrameTimeout = element->GetAttrInteger(u"frame_timeout", m_nFrameTimeout);
  if (element->GetAttribute(u"tick")) {
    // Held to the clock's range (a forged tick at the 64-bit ends overflowed
    // the clock's start): the clock and a paused reading then agree.
    const int64_t tick =
        std::clamp(element->GetAttrInteger(u"tick", 0), -MSystem::SStopWatch::kMaxTime, MSystem::SStopWatch::kMaxTime);
    m_clock.SetTime(tick);
    // A suspended thread's clock stands until its last Resume.
    if (m_nStatus == DGL_THREAD_SUSPENDED) m_bClockPaused = true;
    if (m_bClockPaused) m_pausedTime = static_cast<double>(tick);
  }
  // A second load replaces what the first brought: the saved frames (their
  // module uses given back), the microcodes, the storage and any unfinished
  // call of the old position.
  for (uint32_t i = 0; i < m_stack.GetLength(); ++i) ReleaseUse(m_stack[i]);
  m_stack.Clear();
  ClearMicrocodes();
  ClearLocalStorage();
  AbandonPendingCall();
  bool first = true;
  bool tooDeep = false;
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) {
    MSystem::SXMLDocument* child = element->GetChildAt(i);
    if (child->GetTagType() != MSystem::SXMLDocument::tagElement) continue;
    const MSystem::SString& tag = child->GetTagName();
    if (tag == u"stack") {
      // No thread saves more frames than the bound: such a state is forged
      // (and each frame would load a module); the thread loads halted.
      if (!first && m_stack.GetLength() >= kMaxFrameDepth) {
        tooDeep = true;
        continue;
      }
      Frame frame;
      ReadPosition(child, frame);
      if (first) {
        // The new position already holds its use, so a module shared by the old and the new one
        // stays loaded.
        ReleaseUse(m_current);
        m_current = frame;
        first = false;
      } else {
        m_stack.Insert(0, frame);
      }
    } else if (tag == u"instance") {
      if (!kernel) continue;
      // The saved type decides the kind the value is read as.
      MSystem::SString type = child->GetAttrString(u"type", u"");
      if (type == u"vantor")
        m_instance.SetVantor(Vantor::LValue());
      else if (type == u"kavren")
        m_instance = ScriptValue(nullptr, kernel->GetKavrenContext());
      else
        continue;
      m_instance.LoadFromXML(kernel->GetScriptEngine(), child);
    } else if (tag == u"local_storage") {
      m_localStorage.CopyFrom(*child);
      m_localStorage.SetTag(u"local_storage");
    } else if (tag == u"microcodes") {
      // The count is brought back to 0 or 1. With 1, the first microcode counts as already handed
      // out, and the next step removes it.
      m_nRunningMicrocodes = static_cast<uint32_t>(child->GetAttrInteger(u"queue_count", 0)) != 0 ? 1 : 0;
      for (uint32_t k = 0; k < child->GetChildCount(); ++k) {
        MSystem::SXMLDocument* source = child->GetChildAt(k);
        if (source->GetTagType() != MSystem::SXMLDocument::tagElement) continue;
        DGLCode* code = new DGLCode;
        code->CopyFrom(*source);
        m_microcodes.Add(code);
      }
    }
  }
  if (tooDeep) {
    MSystem::SString reason;
    reason.Format(u"its saved state holds more than %d frames", static_cast<int32_t>(kMaxFrameDepth));
    // Halting comes last, so it overrides the status read from the state. The kernel is passed on
    // because the thread may not have its own set.
    HaltWithTrace(reason.GetString(), kernel);
  }
  return 0;
}

}  // namespace DravinGL
