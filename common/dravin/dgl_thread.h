// DravinGL::DGLThread: a cooperative script thread of a kernel.
//
// Rules that always hold:
//  - the thread holds one module use for its current position when that has
//    a code block, and one for every saved frame that has one (given back to
//    its module manager when the position goes, and all at once by
//    DetachModuleManager and the destructor);
//  - the running microcode count is 1 only while the first microcode is the
//    element being run; ClearMicrocodes sets it back to 0;
//  - the interrupt queue is changed only under the thread's lock, so any
//    operating-system thread may queue an interrupt.
// A failed local jump changes nothing: the current block and the saved
// frames are searched without popping, and frames are popped only once the
// label is found. The frame stack never holds more than kMaxFrameDepth
// positions: a push past them halts the thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "common/dravin/dgl_module.h"
#include "common/dravin/dgl_object.h"
#include "common/dravin/dgl_script_value.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_date_time.h"
#include "system/s_string.h"
#include "vantor/vantor_ptr.h"

namespace Vantor {
class LTaskObj;
}

namespace DravinGL {

class DGLModuleManager;

// Frame flags: how a position was entered.
enum : int32_t {
  DGL_FRAME_THREAD = 1,
  DGL_FRAME_CALLED = 2,
  DGL_FRAME_LOOP = 4,
  DGL_FRAME_NO_INTERRUPT = 0x10,
};

// Thread statuses.
enum : int32_t {
  DGL_THREAD_RUNNING = 0,
  DGL_THREAD_SUSPENDED = 1,
  DGL_THREAD_HALTED = 2,
};

class DGLThread : public DGLObject {
  ZSL_DECLARE_CLASS(DGLThread, DGLObject)
 public:
  static constexpr uint32_t kAllSkippable = 0xFFFFFFFFu;
  static constexpr int64_t kDefaultFrameTimeout = 100;
  static constexpr int32_t kFrameRefused = 2;

  struct Frame {
    DGLModule::CodeBlock* pBlock;
    int32_t nIndex;
    int32_t nFlags;
  };

  struct Interrupt {
    Interrupt(const char16_t* module, const char16_t* label, bool call)
        : strModule(module ? module : u""), strLabel(label ? label : u""), bCall(call) {}
    MSystem::SString strModule;
    MSystem::SString strLabel;
    bool bCall;
  };

  explicit DGLThread(DGLModuleManager* manager = nullptr, const ScriptValue& instance = ScriptValue());
  ~DGLThread() override;
  DGLThread(const DGLThread&) = delete;
  DGLThread& operator=(const DGLThread&) = delete;

  // --- identity
  DGLKernel* GetKernel() override { return m_pKernel; }
  void SetKernel(DGLKernel* kernel) { m_pKernel = kernel; }
  uint32_t GetThreadId() const { return m_nThreadId; }
  void SetThreadId(uint32_t id) { m_nThreadId = id; }
  const MSystem::SString& GetName() const { return m_strName; }
  void SetName(const char16_t* name) { m_strName.SetString(name ? name : u""); }
  ScriptValue& GetInstance() { return m_instance; }
  int64_t GetFrameTimeout() const { return m_nFrameTimeout; }
  void SetFrameTimeout(int64_t milliseconds) { m_nFrameTimeout = milliseconds; }
  DGLModuleManager* GetModuleManager() const { return m_pModuleManager; }
  void DetachModuleManager();

  const Frame& GetCurrentFrame() const { return m_current; }
  uint32_t GetFrameDepth() const { return m_stack.GetLength(); }
  const Frame& GetFrameAt(uint32_t i) const { return m_stack[i]; }  // 0 = bottom
  DGLModule::CodeBlock* GetCurrentBlock() const { return m_current.pBlock; }
  DGLModule* GetCurrentModule() const { return m_current.pBlock ? m_current.pBlock->GetModule() : nullptr; }
  const char16_t* GetCurrentModuleName() const;
  const char16_t* GetCurrentModuleTitle() const;

  // --- running
  virtual int32_t GetStatus() { return m_nStatus; }
  virtual void Suspend();
  virtual void Resume();
  virtual bool IsSaveable();
  virtual int64_t GetTime();
  virtual DGLCode* GetCurrentCode();
  virtual void Next();
  virtual bool ProcessInterrupt();
  // 0 done, 1 not found (nothing changed).
  virtual int32_t JumpToLabel(const char16_t* label, int32_t flags);
  // 1 without a code block; kFrameRefused (traced, the thread halted) when
  // kMaxFrameDepth frames are saved already; else 0: the index moves by
  // offset and a copy of the position is pushed.
  virtual int32_t PushFrame(int32_t offset);
  virtual int32_t PopFrame();
  virtual int32_t ReturnTo(int32_t mask);
  virtual int32_t EnterCode(DGLModule::CodeBlock* block, int32_t index, int32_t flags);
  // 0 done, 1 failed (position unchanged).
  virtual int32_t JumpTo(const char16_t* module, const char16_t* label, int32_t flags);
  virtual bool IsSkipPermitted(int32_t kind) { return (m_nSkippable >> (kind & 31)) & 1u; }
  virtual void PermitSkipKind(int32_t kind) { m_nSkippable |= 1u << (kind & 31); }
  virtual void PermitSkip(uint32_t mask) { m_nSkippable |= mask; }
  virtual void ProhibitSkipKind(int32_t kind) { m_nSkippable &= ~(1u << (kind & 31)); }
  virtual void ProhibitSkip(uint32_t mask) { m_nSkippable &= ~mask; }
  // 0 queued, 1 refused (interrupts disabled in the current frame).
  virtual int32_t QueueInterrupt(const char16_t* module, const char16_t* label, bool call);
  virtual void DisableInterrupt(bool disable);
  virtual void PushMicrocode(DGLCode* element);
  virtual void ClearMicrocodes();

  uint32_t GetSkippableMask() const { return m_nSkippable; }
  uint32_t GetMicrocodeCount() const { return m_microcodes.GetLength(); }
  uint32_t GetRunningMicrocodeCount() const { return m_nRunningMicrocodes; }
  uint32_t GetInterruptCount();
  int32_t GetSuspendCount() const { return m_nSuspendCount.load(); }

  void QueueMicrocode(const char16_t* tag);
  void QueueMicrocode(const char16_t* tag, const char16_t* name, const char16_t* text);
  void QueueMicrocode(const char16_t* tag, const char16_t* name1, const char16_t* text1, const char16_t* name2,
                      const char16_t* text2);
  void QueueMicrocode(const char16_t* tag, const char16_t* name, int64_t value);
  void QueueMicrocode(const char16_t* tag, const char16_t* name1, int64_t value1, const char16_t* name2,
                      int64_t value2);

  // --- local storage
  MSystem::SXMLDocument* GetLocalStorage(const char16_t* tag);
  void RemoveLocalStorage(const char16_t* tag);
  void RemoveLocalStorage(MSystem::SXMLDocument* element);
  void ClearLocalStorage();
  MSystem::SXMLDocument& GetLocalStorageElement() { return m_localStorage; }

  // --- saved state
  int32_t SaveState(MSystem::SXMLDocument* element, DGLKernel* kernel) override;
  int32_t LoadState(MSystem::SXMLDocument* element, DGLKernel* kernel) override;
  int32_t ResetState(DGLKernel*) override { return 0; }

  // --- script evaluation
  bool UsesVantor();
  Vantor::LClass* GetThisClass();
  Vantor::LObject* GetThisObject();
  // The thread's task (no reference added), made on first use when the
  // kernel has a Vantor machine.
  Vantor::LTaskObj* GetTask();
  // The evaluator of an expression text, compiled on first use against
  // GetThisClass (a failure traced once and kept); null without a Vantor
  // machine. Both caches are keyed by the text's contents.
  Vantor::LInstantEvaluator* GetExpressionEvaluator(const char16_t* text);
  // The same for a statement text compiled as a function body.
  Vantor::LInstantEvaluator* GetFunctionEvaluator(const char16_t* text);
  uint32_t GetEvaluatorCount(bool functions) const {
    return functions ? m_functionCache.GetLength() : m_expressionCache.GetLength();
  }
  // The element whose Vantor call the task runs ("eval" over several
  // frames), or null.
  DGLCode* GetPendingCallOwner() const { return m_pPendingCallOwner; }
  void SetPendingCallOwner(DGLCode* element) { m_pPendingCallOwner = element; }
  // The task has begun a call that has not finished.
  bool HasPendingCall() const;
  // Ends an unfinished call of the task and forgets its element.
  void AbandonPendingCall();

  static const MSystem::KEYWORD_ENTRY s_frameKeywords[];
  static const MSystem::KEYWORD_ENTRY s_statusKeywords[];

 protected:
  // Gives back the module use of a position that is dropped.
  void ReleaseUse(const Frame& frame);
  void AddUse(const Frame& frame);
  void ReleaseAllUses();
  // Halts the thread with one trace line naming the reason, through the
  // given kernel or else the thread's own.
  void HaltWithTrace(const char16_t* reason, DGLKernel* kernel = nullptr);
  bool ReadPosition(MSystem::SXMLDocument* element, Frame& frame);
  void WritePosition(MSystem::SXMLDocument* element, const Frame& frame) const;

  DGLModuleManager* m_pModuleManager;
  ScriptValue m_instance;
  Vantor::LPtr<Vantor::LTaskObj> m_task;
  DGLKernel* m_pKernel = nullptr;
  uint32_t m_nThreadId = 0;
  MSystem::SString m_strName;
  MSystem::SArray<Frame> m_stack;
  Frame m_current{nullptr, 0, 0};
  int32_t m_nStatus = DGL_THREAD_RUNNING;
  MSystem::SStopWatch m_clock;
  bool m_bClockPaused = false;
  double m_pausedTime = 0;
  std::atomic<int32_t> m_nSuspendCount{0};
  uint32_t m_nSkippable = kAllSkippable;
  int64_t m_nFrameTimeout = kDefaultFrameTimeout;
  MSystem::SPointerArray<DGLCode> m_microcodes;
  uint32_t m_nRunningMicrocodes = 0;
  MSystem::SXMLDocument m_localStorage;
  MSystem::SPointerArray<Interrupt> m_interrupts;
  MSystem::SCriticalSection m_lock;

 private:
  struct EvaluatorEntry {
    EvaluatorEntry(const char16_t* key, Vantor::LInstantEvaluator* made) : text(key), evaluator(made) {}
    ~EvaluatorEntry();
    MSystem::SString text;
    Vantor::LInstantEvaluator* evaluator;
  };
  Vantor::LInstantEvaluator* CachedEvaluator(MSystem::SObjectArray<EvaluatorEntry>& cache, const char16_t* text,
                                             bool function);
  MSystem::SObjectArray<EvaluatorEntry> m_expressionCache;  // sorted by text
  MSystem::SObjectArray<EvaluatorEntry> m_functionCache;    // sorted by text
  DGLCode* m_pPendingCallOwner = nullptr;
};

}  // namespace DravinGL
