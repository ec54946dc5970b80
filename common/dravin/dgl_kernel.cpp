// The scenario kernel: binding, processors, the thread list, frames,
// dispatch, broadcasts, diagnostics and saved state.
#include "common/dravin/dgl_kernel.h"

#include <cstdint>

#include "common/dravin/dgl_variables_processor.h"
#include "kavren/ks_context.h"
#include "platform/thread.h"
#include "system/s_parser_error.h"
#include "system/s_scoped_locks.h"
#include "system/s_string_parser.h"
#include "system/s_trace.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace DravinGL {

ZSL_IMPLEMENT_NAMED_CLASS(DGLKernel, "DravinGL::DGLKernel")

namespace {
// Code-unit order of two texts (null as empty).
int32_t CompareUnits(const char16_t* a, const char16_t* b) {
  if (!a) a = u"";
  if (!b) b = u"";
  while (*a && *a == *b) ++a, ++b;
  return static_cast<int32_t>(*a) - static_cast<int32_t>(*b);
}
}  // namespace

DGLKernel::DGLKernel() = default;

DGLKernel::~DGLKernel() {
  m_nFrameDepth = 0;
  Close();
  m_threads.FreeStorage();
  m_retired.FreeStorage();
  m_iterators.FreeStorage();
  m_processors.FreeStorage();
  m_tagCache.RemoveAll();
}

// --- binding

bool DGLKernel::AttachKavren(Kavren::KSVirtualMachine* machine) {
  m_pKavrenMachine = machine;
  Kavren::KSContext* context = machine ? new Kavren::KSContext(machine, nullptr) : nullptr;
  if (!context) return false;
  m_engine.SetKavren(context);  // deletes the previous context; the task stays
  return true;
}

void DGLKernel::AttachVantor(Vantor::LVirtualMachine* machine) {
  m_pVantorMachine = machine;
  if (!machine) return;
  Vantor::LPtr<Vantor::LTaskObj> task(machine->NewTask());
  m_engine.SetVantor(task.Ptr());
}

void DGLKernel::SetModuleManager(DGLModuleManager* manager) {
  MSystem::SSectionHold hold(&m_lock);
  m_pModuleManager = manager;
}

void DGLKernel::SetTimeSource(TimeSource source, void* context) {
  m_pfnTime = source;
  m_pTimeContext = context;
}

int64_t DGLKernel::SliceTime() {
  if (m_pfnTime) return m_pfnTime(m_pTimeContext) - m_sliceStart;
  return m_sliceClock.GetTime();
}

// --- processors

void DGLKernel::AddProcessor(DGLEpicProcessor* processor) {
  if (!processor || m_processors.IndexOf(processor) >= 0) return;
  processor->SetKernel(this);
  m_processors.Add(processor);
}

void DGLKernel::RemoveProcessor(DGLEpicProcessor* processor) {
  int32_t i = m_processors.IndexOf(processor);
  if (i < 0) return;
  m_processors.RemoveAt(static_cast<uint32_t>(i));
  // Its tags are looked up again: the processor may be deleted next.
  for (uint32_t k = m_tagCache.GetLength(); k-- > 0;)
    if (m_tagCache[k]->processor == processor) m_tagCache.RemoveAt(k);
}

DGLEpicProcessor* DGLKernel::FindProcessor(const ZSLRuntimeClass* runtimeClass, int32_t& position) {
  for (uint32_t i = position < 0 ? 0 : static_cast<uint32_t>(position); i < m_processors.GetLength(); ++i) {
    if (m_processors[i]->IsKindOf(runtimeClass)) {
      position = static_cast<int32_t>(i + 1);
      return m_processors[i];
    }
  }
  return nullptr;
}

DGLVariablesProcessor* DGLKernel::FindVariablesProcessor() {
  int32_t position = 0;
  return static_cast<DGLVariablesProcessor*>(FindProcessor(&DGLVariablesProcessor::m_RuntimeClass, position));
}

void DGLKernel::LoadConfiguration(MSystem::SXMLDocument* configuration) {
  for (uint32_t i = 0; i < m_processors.GetLength(); ++i) m_processors[i]->LoadConfiguration(configuration);
}

// --- broadcasts

void DGLKernel::OnStart() {
  for (uint32_t i = 0; i < m_processors.GetLength(); ++i) m_processors[i]->OnStart();
}

void DGLKernel::OnFadeOut(int32_t milliseconds) {
  for (uint32_t i = 0; i < m_processors.GetLength(); ++i) m_processors[i]->OnFadeOut(milliseconds);
}

void DGLKernel::OnClear() {
  for (uint32_t i = 0; i < m_processors.GetLength(); ++i) m_processors[i]->OnClear();
}

bool DGLKernel::IsSkipping(int32_t kind) {
  for (uint32_t i = 0; i < m_processors.GetLength(); ++i)
    if (m_processors[i]->IsSkipping(kind)) return true;
  return false;
}

void DGLKernel::OnSkipped(int32_t kind) {
  for (uint32_t i = 0; i < m_processors.GetLength(); ++i) m_processors[i]->OnSkipped(kind);
}

int64_t DGLKernel::AdjustWaitTime(int64_t time, int32_t kind) {
  for (uint32_t i = 0; i < m_processors.GetLength(); ++i) time = m_processors[i]->AdjustWaitTime(time, kind);
  return time;
}

int32_t DGLKernel::ResetState(DGLKernel* kernel) {
  {
    MSystem::SSectionHold hold(&m_lock);
    for (uint32_t i = 0; i < m_threads.GetLength(); ++i)
      if (m_threads[i]) m_threads[i]->ResetState(kernel);
  }
  for (uint32_t i = 0; i < m_processors.GetLength(); ++i) m_processors[i]->ResetState(kernel);
  return 0;
}

// --- the thread list

void DGLKernel::InsertThread(uint32_t i, DGLThread* thread) {
  m_threads.InsertAt(i, thread);
  for (uint32_t k = 0; k < m_iterators.GetLength(); ++k) {
    ThreadIterator* it = m_iterators[k];
    if (it->next > i) ++it->next;
    if (it->current > static_cast<int32_t>(i)) ++it->current;
  }
}

void DGLKernel::RemoveThreads(uint32_t a, uint32_t n) {
  if (n == 0) return;
  m_threads.RemoveBetween(a, n);
  for (uint32_t k = 0; k < m_iterators.GetLength(); ++k) {
    ThreadIterator* it = m_iterators[k];
    if (it->next >= a) it->next = it->next < a + n ? a : it->next - n;
    if (it->current >= static_cast<int32_t>(a)) {
      if (it->current < static_cast<int32_t>(a + n)) {
        it->current = -1;
        it->entry = nullptr;
      } else {
        it->current -= static_cast<int32_t>(n);
      }
    }
  }
}

void DGLKernel::ClearThreadSlot(uint32_t i) {
  m_threads[i] = nullptr;
  for (uint32_t k = 0; k < m_iterators.GetLength(); ++k) {
    ThreadIterator* it = m_iterators[k];
    if (it->current == static_cast<int32_t>(i)) it->entry = nullptr;
  }
}

void DGLKernel::DeleteAllThreads() {
  uint32_t n = m_threads.GetLength();
  MSystem::SPointerArray<DGLThread> doomed;
  for (uint32_t i = 0; i < n; ++i) doomed.Add(m_threads[i]);
  RemoveThreads(0, n);
  for (uint32_t i = 0; i < doomed.GetLength(); ++i) delete doomed[i];
  doomed.FreeStorage();
}

void DGLKernel::DeleteRetired() {
  for (uint32_t i = 0; i < m_retired.GetLength(); ++i) delete m_retired[i];
  m_retired.Clear();
}

bool DGLKernel::HasRoomForThread() {
  if (m_threads.GetLength() < kMaxThreads) return true;
  if (!m_bThreadBoundTraced) {
    m_bThreadBoundTraced = true;
    MSystem::SString text;
    text.Format(u"Dravin script threads: more than %d, a new one is refused\n", static_cast<int32_t>(kMaxThreads));
    Trace(text.GetString());
  }
  return false;
}

int32_t DGLKernel::AddThread(DGLThread* thread) {
  if (!thread) return 1;
  MSystem::SSectionHold hold(&m_lock);
  if (!HasRoomForThread()) return 1;
  m_bThreadBoundTraced = false;
  thread->SetThreadId(m_nNextThreadId);
  thread->SetKernel(this);
  InsertThread(m_threads.GetLength(), thread);
  if (++m_nNextThreadId == 0) m_nNextThreadId = 100;  // id 0 is never given
  return 0;
}

MSystem::SSmartRef<DGLThread> DGLKernel::CreateThread(const char16_t* module, const char16_t* label,
                                                      const ScriptValue& instance, const char16_t* name) {
  DGLThread* thread = new DGLThread(m_pModuleManager, instance);
  if (!thread) return MSystem::SSmartRef<DGLThread>();
  if (name) thread->SetName(name);
  thread->SetKernel(this);
  thread->JumpTo(module, label, DGL_FRAME_THREAD);
  if (AddThread(thread) != 0) {
    delete thread;
    return MSystem::SSmartRef<DGLThread>();
  }
  return MSystem::SSmartRef<DGLThread>(thread);
}

DGLThread* DGLKernel::FindThreadById(uint32_t id) {
  MSystem::SSectionHold hold(&m_lock);
  for (uint32_t i = 0; i < m_threads.GetLength(); ++i)
    if (m_threads[i] && m_threads[i]->GetThreadId() == id) return m_threads[i];
  return nullptr;
}

DGLThread* DGLKernel::FindThreadByName(const char16_t* name) {
  MSystem::SSectionHold hold(&m_lock);
  for (uint32_t i = 0; i < m_threads.GetLength(); ++i)
    if (m_threads[i] && CompareUnits(m_threads[i]->GetName().GetString(), name) == 0) return m_threads[i];
  return nullptr;
}

bool DGLKernel::HasThread(DGLThread* thread) {
  MSystem::SSectionHold hold(&m_lock);
  return thread && m_threads.IndexOf(thread) >= 0;
}

uint32_t DGLKernel::GetThreadCount() {
  MSystem::SSectionHold hold(&m_lock);
  return m_threads.GetLength();
}

DGLThread* DGLKernel::GetThreadAt(uint32_t i) {
  MSystem::SSectionHold hold(&m_lock);
  return m_threads.GetAt(i);
}

int32_t DGLKernel::TerminateThread(DGLThread* thread) {
  MSystem::SSectionHold hold(&m_lock);
  int32_t i = thread ? m_threads.IndexOf(thread) : -1;
  if (i < 0) return static_cast<int32_t>(m_threads.GetLength());
  RemoveThreads(static_cast<uint32_t>(i), 1);
  m_retired.Add(thread);
  return 0;
}

void DGLKernel::TerminateAllThreads() {
  MSystem::SSectionHold hold(&m_lock);
  for (uint32_t i = 0; i < m_threads.GetLength(); ++i)
    if (m_threads[i]) m_retired.Add(m_threads[i]);
  RemoveThreads(0, m_threads.GetLength());
}

void DGLKernel::DetachModuleManager(DGLModuleManager* manager) {
  MSystem::SSectionHold hold(&m_lock);
  for (uint32_t i = m_threads.GetLength(); i-- > 0;) {
    DGLThread* thread = m_threads[i];
    if (!thread || thread->GetModuleManager() != manager) continue;
    thread->DetachModuleManager();
    RemoveThreads(i, 1);
    m_retired.Add(thread);
  }
}

void DGLKernel::Suspend() {
  MSystem::SSectionHold hold(&m_lock);
  ThreadIterator it{0, -1, nullptr};
  m_iterators.Add(&it);
  while (it.next < m_threads.GetLength()) {
    it.current = static_cast<int32_t>(it.next);
    DGLThread* thread = m_threads[it.next++];
    if (thread) thread->Suspend();
  }
  m_iterators.RemoveAt(static_cast<uint32_t>(m_iterators.IndexOf(&it)));
  m_nSuspendCount.fetch_add(1);
}

void DGLKernel::Resume() {
  MSystem::SSectionHold hold(&m_lock);
  ThreadIterator it{0, -1, nullptr};
  m_iterators.Add(&it);
  while (it.next < m_threads.GetLength()) {
    it.current = static_cast<int32_t>(it.next);
    DGLThread* thread = m_threads[it.next++];
    if (thread) thread->Resume();
  }
  m_iterators.RemoveAt(static_cast<uint32_t>(m_iterators.IndexOf(&it)));
  // A Resume without its Suspend leaves the count at 0: it never goes
  // negative, so the next Suspend always suspends.
  int32_t count = m_nSuspendCount.load();
  while (count > 0 && !m_nSuspendCount.compare_exchange_weak(count, count - 1)) {
  }
}

bool DGLKernel::IsSaveable() {
  if (m_nThreadStateExcluded) return true;
  MSystem::SSectionHold hold(&m_lock);
  for (uint32_t i = 0; i < m_threads.GetLength(); ++i)
    if (m_threads[i] && !m_threads[i]->IsSaveable()) return false;
  return true;
}

// --- running

int32_t DGLKernel::ExecuteFrame() {
  {
    MSystem::SSectionHold hold(&m_lock);  // waits for a Close or LoadState under way
    if (m_nSuspendCount.load() > 0) return 1;
    // One frame at a time: a nested one (from a handler) would run the
    // handler's thread again, one from another thread the same threads
    // beside it.
    if (m_nFrameDepth != 0) return 1;
    ++m_nFrameDepth;
    m_nFrameThread = platform::CurrentThreadId32();
  }
  for (uint32_t i = 0; i < m_processors.GetLength(); ++i) m_processors[i]->OnFrame();
  MSystem::SSectionHold lock(m_lock);
  ThreadIterator it{0, -1, nullptr};
  m_iterators.Add(&it);
  // Threads made meanwhile are appended and run too, up to the bound.
  const uint32_t sliceLimit = m_threads.GetLength() + kMaxThreadsMadeInAFrame;
  uint32_t slices = 0;
  while (it.next < m_threads.GetLength() && slices++ < sliceLimit) {
    it.current = static_cast<int32_t>(it.next);
    it.entry = m_threads[it.next++];
    DGLThread* thread = it.entry;
    lock.Unlock();
    if (thread && RunThread(thread) == DGL_THREAD_HALTED) {
      MSystem::SSectionHold hold(&m_lock);
      // Deleted only when it was not terminated or removed meanwhile.
      if (it.entry == thread && it.current >= 0) {
        ClearThreadSlot(static_cast<uint32_t>(it.current));
        delete thread;
      }
    }
    lock.Relock();
  }
  for (uint32_t i = m_threads.GetLength(); i-- > 0;)
    if (!m_threads[i]) RemoveThreads(i, 1);
  DeleteRetired();
  int32_t result = m_threads.GetLength() != 0 ? 0 : 2;
  m_iterators.RemoveAt(static_cast<uint32_t>(m_iterators.IndexOf(&it)));
  --m_nFrameDepth;
  return result;
}

int32_t DGLKernel::RunThread(DGLThread* thread) {
  const int64_t timeout = thread->GetFrameTimeout();
  if (m_pfnTime)
    m_sliceStart = m_pfnTime(m_pTimeContext);
  else
    m_sliceClock.SetTime(0);
  int32_t counter = 0;
  while (thread->GetStatus() == DGL_THREAD_RUNNING) {
    DGLCode* element = thread->GetCurrentCode();
    if (element) {
      int32_t r = Dispatch(thread, element);
      if (r == EPIC_WAIT) {
        thread->ProcessInterrupt();
        return 0;
      }
      if (r != EPIC_JUMPED) thread->Next();
    } else {
      thread->Next();
    }
    if (++counter > 10) {
      int64_t elapsed = SliceTime();
      if (elapsed > timeout) {
        MSystem::SString text;
        if (thread->GetName().IsEmpty())
          text.Format(u"Dravin script frame timeout %d [ms]\n", static_cast<int32_t>(elapsed));
        else
          text.Format(u"Dravin script frame timeout %d [ms] (thread:%s)\n", static_cast<int32_t>(elapsed),
                      thread->GetName().GetString());
        Trace(text.GetString());
        return thread->GetStatus();
      }
      counter = 0;
    }
  }
  return thread->GetStatus();
}

uint32_t DGLKernel::FindTag(const char16_t* name, bool& found) const {
  uint32_t low = 0, high = m_tagCache.GetLength();
  found = false;
  while (low < high) {
    uint32_t mid = (low + high) / 2;
    int32_t c = CompareUnits(m_tagCache[mid]->name.GetString(), name);
    if (c == 0) {
      found = true;
      return mid;
    }
    if (c < 0)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

int32_t DGLKernel::Dispatch(DGLThread* thread, DGLCode* element) {
  int32_t r = EPIC_NO_HANDLER;
  // An element's cache is trusted only for a processor this kernel still
  // has: one removed (or left by Close) may be deleted since.
  if (m_processors.IndexOf(element->GetCachedProcessor()) >= 0 && element->TryInvokeHandler(thread, r)) return r;
  const char16_t* tag = element->GetTagName().GetString();
  bool found = false;
  uint32_t slot = FindTag(tag, found);
  if (found) {
    const TagEntry* entry = m_tagCache[slot];
    element->SetHandler(this, entry->processor, entry->handler);
    return element->InvokeHandler(thread);
  }
  for (uint32_t i = 0; i < m_processors.GetLength(); ++i) {
    DGLEpicProcessor* processor = m_processors[i];
    if (EpicFunction handler = processor->FindTagHandler(tag)) {
      TagEntry* entry = new TagEntry{MSystem::SString(tag), processor, handler};
      m_tagCache.InsertAt(slot, entry);
      element->SetHandler(this, processor, handler);
      return thread->GetKernel() == this ? handler(processor, thread, element) : EPIC_NO_HANDLER;
    }
  }
  return EPIC_NO_HANDLER;
}

// --- diagnostics

void DGLKernel::Trace(const char16_t* text) {
  if (!text) return;
  MSystem::SString wide(text);
  MSystem::SArray<unsigned char> bytes;
  const unsigned char* narrow = wide.ToMultiByte(bytes);
  // The text is data: a '%' in a script text is printed as it stands.
  MSystem::Trace("%s", narrow ? reinterpret_cast<const char*>(narrow) : "");
  if (m_pListener) {
    MSystem::SStringParser parser;
    m_pListener->OnWarning(parser, text);
  }
}

void DGLKernel::ReportException(Vantor::LObject* exception) {
  Vantor::LPtr<Vantor::LObject> held(exception);  // the caller's reference
  MSystem::SString text(u"exception: ");
  Vantor::LString described;
  if (exception && exception->AsString(described))
    text += MSystem::SString(described.data(), static_cast<int32_t>(described.size()));
  text += u"\n";
  auto* thrown = dynamic_cast<Vantor::LExceptionObj*>(exception);
  Vantor::LString file;
  Vantor::LStringParser::LineInfo position{};
  if (thrown && thrown->GetThrownSource(file, position)) {
    MSystem::SString line;
    line.Format(u"  thrown from '%s' at line %lld\n",
                MSystem::SString(file.data(), static_cast<int32_t>(file.size())).GetString(),
                static_cast<long long>(position.line));
    text += line;
  }
  Trace(text.GetString());
}

// --- saved state

int32_t DGLKernel::SaveState(MSystem::SXMLDocument* element, DGLKernel* kernel) {
  if (!element) return 0;
  {
    MSystem::SSectionHold hold(&m_lock);  // no frame begins while the threads are read
    // A frame on another thread runs its threads unlocked: their frames and
    // storage would be read as they change (and freed under the copy).
    if (m_nFrameDepth != 0 && m_nFrameThread != platform::CurrentThreadId32()) return 1;
    if (!m_nThreadStateExcluded) {
      MSystem::SXMLDocument* threads = element->GetOrAddElement(u"threads");
      threads->SetAttrInteger(u"next_thread_id", m_nNextThreadId);
      threads->SetAttrInteger(u"suspended", m_nSuspendCount.load());
      for (uint32_t i = 0; i < m_threads.GetLength(); ++i) {
        if (!m_threads[i]) continue;
        MSystem::SXMLDocument* child = threads->AddChild(new MSystem::SXMLDocument);
        child->SetText(nullptr, MSystem::SXMLDocument::tagElement);
        child->SetTag(u"thread");
        m_threads[i]->SaveState(child, kernel);
      }
    }
  }
  for (uint32_t i = 0; i < m_processors.GetLength(); ++i) {
    MSystem::SXMLDocument* child = element->AddChild(new MSystem::SXMLDocument);
    child->SetText(nullptr, MSystem::SXMLDocument::tagElement);
    child->SetTag(m_processors[i]->GetName());
    m_processors[i]->SaveState(child, kernel);
  }
  return 0;
}

int32_t DGLKernel::LoadState(MSystem::SXMLDocument* element, DGLKernel* kernel) {
  MSystem::SSectionHold hold(&m_lock);  // throughout: no frame begins meanwhile
  if (m_nFrameDepth != 0) return 1;  // a handler would lose its own thread
  if (!element) return 0;
  if (!m_nThreadStateExcluded) {
    DeleteAllThreads();
    m_bThreadBoundTraced = false;  // room again: the next refusal is traced
    MSystem::SXMLDocument* threads = element->GetChildTag(MSystem::SXMLDocument::tagElement, u"threads");
    if (threads) {
      // Outside input: an id of 0 or past 32 bits, a negative count or one
      // past 31 bits keeps the current value.
      const int64_t next = threads->GetAttrInteger(u"next_thread_id", m_nNextThreadId);
      if (next >= 1 && next <= static_cast<int64_t>(UINT32_MAX)) m_nNextThreadId = static_cast<uint32_t>(next);
      const int64_t suspended = threads->GetAttrInteger(u"suspended", m_nSuspendCount.load());
      if (suspended >= 0 && suspended <= INT32_MAX) m_nSuspendCount.store(static_cast<int32_t>(suspended));
      for (uint32_t i = 0; i < threads->GetChildCount(); ++i) {
        MSystem::SXMLDocument* child = threads->GetChildAt(i);
        if (child->GetTagType() != MSystem::SXMLDocument::tagElement || !(child->GetTagName() == u"thread"))
          continue;
        // No more than a kernel holds; the rest of a forged state is left.
        if (!HasRoomForThread()) break;
        DGLThread* thread = new DGLThread(m_pModuleManager, ScriptValue());
        if (!thread) continue;
        thread->SetKernel(this);
        thread->LoadState(child, kernel);
        if (thread->GetThreadId() == 0) {  // none saved, or not a valid one
          thread->SetThreadId(m_nNextThreadId);
          if (++m_nNextThreadId == 0) m_nNextThreadId = 100;
        }
        InsertThread(m_threads.GetLength(), thread);
      }
    }
  }
  for (uint32_t i = 0; i < m_processors.GetLength(); ++i) {
    MSystem::SXMLDocument* child =
        element->GetChildTag(MSystem::SXMLDocument::tagElement, m_processors[i]->GetName());
    if (child) m_processors[i]->LoadState(child, kernel);
  }
  return 0;
}

int32_t DGLKernel::Close() {
  MSystem::SSectionHold hold(&m_lock);  // throughout: no frame begins meanwhile
  if (m_nFrameDepth != 0) return 1;  // a handler would lose its own thread
  DeleteAllThreads();
  DeleteRetired();
  for (uint32_t i = 0; i < m_processors.GetLength(); ++i) m_processors[i]->OnDetach();
  m_processors.Clear();
  m_tagCache.RemoveAll();  // it points at the processors just left
  m_pModuleManager = nullptr;
  // Cleared with its kind kept, and holding no pointer to the context
  // deleted below (a later release would reach into it).
  switch (m_defaultInstance.GetKind()) {
    case ScriptValue::kindKavren: m_defaultInstance = ScriptValue(nullptr, nullptr); break;
    case ScriptValue::kindVantor: m_defaultInstance = ScriptValue(Vantor::LValue()); break;
    default: m_defaultInstance = ScriptValue(); break;
  }
  m_engine.Release();
  m_pKavrenMachine = nullptr;
  return 0;
}

}  // namespace DravinGL
