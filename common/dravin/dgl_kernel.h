// DravinGL::DGLKernel: the run time of the scenario layer.
//
// Rules that always hold:
//  - processors are kept in the order they were added: the first that knows
//    a tag handles it, and every broadcast goes in that order;
//  - the thread list owns its threads; every walk over it registers an
//    iterator, and every insertion and removal adjusts the registered
//    iterators, so threads may be added and terminated during a walk;
//  - the retired list owns terminated threads until the end of the frame
//    (or Close, LoadState, the destructor);
//  - thread ids are never 0: after 0xFFFFFFFF the next id is 100.
// ExecuteFrame holds the lock while it walks the list but releases it
// around every slice. While a frame runs, Close and LoadState refuse (they
// would delete the running thread under its handler) and answer 1.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/dravin/dgl_epic_processor.h"
#include "common/dravin/dgl_script_value.h"
#include "common/dravin/dgl_thread.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_date_time.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace Kavren {
class KSObject;
class KSScript;
class KSVirtualMachine;
}  // namespace Kavren
namespace MSystem {
class SParserErrorInterface;
}
namespace Vantor {
class LVirtualMachine;
class LObject;
}  // namespace Vantor

namespace DravinGL {

class DGLModuleManager;
class DGLVariablesProcessor;

class DGLKernel : public DGLObject {
  ZSL_DECLARE_CLASS(DGLKernel, DGLObject)
 public:
  // The slice clock's reading in milliseconds; tests drive it.
  using TimeSource = int64_t (*)(void* context);

  // Threads made during a frame run in it up to this many slices past the
  // threads it began with; the rest start in the next frame (a script whose
  // every thread makes another would otherwise never end its frame).
  static constexpr uint32_t kMaxThreadsMadeInAFrame = 4096;
  // Threads a kernel holds at most: one more is refused (a script whose
  // every thread makes another, or that makes threads in a loop, grew the
  // list each frame until the host's memory ran out; so did a saved state
  // of a million empty threads). The first refusal after a thread was
  // taken is traced.
  static constexpr uint32_t kMaxThreads = 16384;

  DGLKernel();
  ~DGLKernel() override;
  DGLKernel(const DGLKernel&) = delete;
  DGLKernel& operator=(const DGLKernel&) = delete;

  // --- binding
  bool AttachKavren(Kavren::KSVirtualMachine* machine);
  void AttachVantor(Vantor::LVirtualMachine* machine);
  Kavren::KSVirtualMachine* GetKavrenMachine() const { return m_pKavrenMachine; }
  Vantor::LVirtualMachine* GetVantorMachine() const { return m_pVantorMachine; }
  Kavren::KSContext* GetKavrenContext() const { return m_engine.GetKavrenContext(); }
  ScriptEngine& GetScriptEngine() { return m_engine; }
  void SetDefaultInstance(const ScriptValue& value) { m_defaultInstance = value; }
  ScriptValue& GetDefaultInstance() { return m_defaultInstance; }
  void SetDiagnosticsListener(MSystem::SParserErrorInterface* listener) { m_pListener = listener; }
  void SetModuleManager(DGLModuleManager* manager);
  DGLModuleManager* GetModuleManager() const { return m_pModuleManager; }
  // Null restores the stop watch.
  void SetTimeSource(TimeSource source, void* context);

  // --- processors
  void AddProcessor(DGLEpicProcessor* processor);
  void RemoveProcessor(DGLEpicProcessor* processor);
  DGLEpicProcessor* FindProcessor(const ZSLRuntimeClass* runtimeClass, int32_t& position);
  // The first variables processor in dispatch order, or null.
  DGLVariablesProcessor* FindVariablesProcessor();
  uint32_t GetProcessorCount() const { return m_processors.GetLength(); }
  void LoadConfiguration(MSystem::SXMLDocument* configuration);

  // --- virtual operations
  // 0, or 1 (nothing done) while a frame runs.
  virtual int32_t Close();
  virtual void Suspend();
  virtual void Resume();
  // 0, the thread taken; 1 (nothing taken, the caller keeps the thread)
  // when it is null or kMaxThreads are held.
  virtual int32_t AddThread(DGLThread* thread);
  virtual MSystem::SSmartRef<DGLThread> CreateThread(const char16_t* module, const char16_t* label,
                                                      const ScriptValue& instance, const char16_t* name);
  virtual DGLThread* FindThreadById(uint32_t id);
  virtual DGLThread* FindThreadByName(const char16_t* name);
  virtual void OnStart();
  virtual void OnFadeOut(int32_t milliseconds);
  virtual void OnClear();
  virtual bool IsSkipping(int32_t kind);
  virtual void OnSkipped(int32_t kind);
  virtual int64_t AdjustWaitTime(int64_t time, int32_t kind);
  virtual void Trace(const char16_t* text);
  // Reports a Vantor exception and releases the caller's reference.
  virtual void ReportException(Vantor::LObject* exception);
  virtual bool IsSaveable();

  // --- threads
  bool HasThread(DGLThread* thread);
  uint32_t GetThreadCount();
  DGLThread* GetThreadAt(uint32_t i);
  // 0 when terminated; else the number of threads in the list.
  int32_t TerminateThread(DGLThread* thread);
  void TerminateAllThreads();
  void DetachModuleManager(DGLModuleManager* manager);
  void SetThreadStateExcluded(bool excluded) { m_nThreadStateExcluded = excluded ? 1 : 0; }
  bool IsThreadStateExcluded() const { return m_nThreadStateExcluded != 0; }
  uint32_t GetNextThreadId() const { return m_nNextThreadId; }
  void SetNextThreadId(uint32_t id) { m_nNextThreadId = id; }
  int32_t GetSuspendCount() const { return m_nSuspendCount.load(); }
  uint32_t GetTagCacheCount() const { return m_tagCache.GetLength(); }

  // --- running
  // 1 suspended or a frame already running (nothing ran), 0 threads
  // remain, 2 none remain.
  int32_t ExecuteFrame();
  int32_t RunThread(DGLThread* thread);
  int32_t Dispatch(DGLThread* thread, DGLCode* element);
  bool IsInFrame() const { return m_nFrameDepth != 0; }

  // --- script evaluation
  // A Vantor machine is attached and the engine kind or the default
  // instance's kind is Vantor.
  bool IsVantorEnabled() const;
  // The value of an expression against instance (a null one: the default
  // instance); kind -1 without an engine or when the text does not compile
  // (the compiler's messages traced). asReference: a primitive result is
  // compiled again as a pointer to its type.
  ScriptValue EvaluateValue(const char16_t* text, const ScriptValue& instance, bool asReference = false);
  // The text with every "%(" expression ")" replaced by its value's text,
  // "%" before any other character giving that character; empty for null.
  MSystem::SString ExpandText(const char16_t* text, const ScriptValue& instance);
  // Kavren evaluations in the kernel's context (this: the default
  // instance's object when null); a pending exception is reported and
  // cleared. The result is kind 0 holding the object, or kind -1 without
  // a context.
  ScriptValue EvaluateKavren(const char16_t* text, Kavren::KSObject* thisObject);
  ScriptValue EvaluateKavrenCode(Kavren::KSScript* code, Kavren::KSObject* thisObject);
  // 0 when the code ran without an exception, 1 otherwise or without a
  // context.
  int32_t ExecuteKavrenCode(Kavren::KSScript* code, Kavren::KSObject* thisObject);
  // The source compiled into script under the Kavren machine's lock; 0 on
  // success, 1 without a context.
  int32_t CompileKavrenScript(Kavren::KSScript* script, const char16_t* source);
  // Reports and clears the context's pending exception (source: the text
  // it came from, or null).
  void ReportKavrenException(const char16_t* source);

  // --- saved state
  DGLKernel* GetKernel() override { return this; }
  // 1, nothing saved, while a frame runs on another thread (its threads
  // change as they are read); from the frame's own handlers it saves.
  int32_t SaveState(MSystem::SXMLDocument* element, DGLKernel* kernel) override;
  // 0, or 1 (nothing done) while a frame runs.
  int32_t LoadState(MSystem::SXMLDocument* element, DGLKernel* kernel) override;
  int32_t ResetState(DGLKernel* kernel) override;
  int32_t SaveState(MSystem::SXMLDocument* element) { return SaveState(element, this); }
  int32_t LoadState(MSystem::SXMLDocument* element) { return LoadState(element, this); }

 private:
  // Whether one more thread fits under kMaxThreads (m_lock held); traces
  // the first refusal after a thread was taken.
  bool HasRoomForThread();
  struct ThreadIterator {
    uint32_t next;
    int32_t current;
    DGLThread* entry;
  };
  struct TagEntry {
    MSystem::SString name;
    DGLEpicProcessor* processor;
    EpicFunction handler;
  };
  // Under the lock: list changes that keep the iterators right.
  void InsertThread(uint32_t i, DGLThread* thread);
  void RemoveThreads(uint32_t i, uint32_t n);
  void ClearThreadSlot(uint32_t i);
  void DeleteAllThreads();
  void DeleteRetired();
  uint32_t FindTag(const char16_t* name, bool& found) const;
  int64_t SliceTime();

  Kavren::KSVirtualMachine* m_pKavrenMachine = nullptr;
  Vantor::LVirtualMachine* m_pVantorMachine = nullptr;
  ScriptEngine m_engine;
  ScriptValue m_defaultInstance;
  MSystem::SParserErrorInterface* m_pListener = nullptr;
  DGLModuleManager* m_pModuleManager = nullptr;
  MSystem::SPointerArray<DGLEpicProcessor> m_processors;
  MSystem::SPointerArray<DGLThread> m_threads;
  MSystem::SPointerArray<ThreadIterator> m_iterators;
  MSystem::SPointerArray<DGLThread> m_retired;
  uint32_t m_nThreadStateExcluded = 0;
  uint32_t m_nNextThreadId = 1;
  bool m_bThreadBoundTraced = false;
  MSystem::SCriticalSection m_lock;
  MSystem::SStopWatch m_sliceClock;
  TimeSource m_pfnTime = nullptr;
  void* m_pTimeContext = nullptr;
  int64_t m_sliceStart = 0;
  std::atomic<int32_t> m_nSuspendCount{0};
  MSystem::SObjectArray<TagEntry> m_tagCache;  // sorted by name
  // Changed under m_lock (read anywhere): Close and LoadState hold the lock
  // throughout, so a frame on another thread begins before or after them.
  std::atomic<int32_t> m_nFrameDepth{0};
  // The thread running the frame (set as the depth becomes 1): a save from
  // a handler of the frame runs, one from any other thread is refused.
  std::atomic<uint32_t> m_nFrameThread{0};
};

}  // namespace DravinGL
