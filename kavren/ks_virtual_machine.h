// KSVirtualMachine: the root object of one Kavren world (kind 15, built as
// a namespace of kind 10): the global namespace, the global class table,
// the standard contexts, the scripts, messages, native functions, threads
// and search paths.
//
// Fields, in order: bytecode machine (not owned), module list,
// translated-function table, main context, compile context, machine lock,
// main thread object (counted), thread list head, the 31 built-in class
// slots (borrowed; the class table holds them), the global class table,
// the pending-initialisation list, the section counter, section mutex and
// idle event, include paths, file openers, script table, console streams,
// native function table, derived flag, debug-marks flag, message list.
//
// Locks: g_csmutexGlobal guards the class table, the pending list, the
// thread list with the section counter, the script table and the member
// table as the member operations use it; nothing is released while it is
// held. The machine lock serialises compiling and guards the compile
// context. The idle event is set exactly when the section counter is 0.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/qlncs/zcs_mirel2_virtual_machine.h"
#include "kavren/ks_context.h"
#include "kavren/ks_namespace.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_string.h"
#include "system/s_synchronism.h"

namespace MSystem {
class SFileOpener;
class SFileInterface;
class SInputStream;
class SParserErrorLogger;
}  // namespace MSystem

namespace ZCSMirel2 {
class StandardVM;
class ExecutableModuleMaker;
class ThreadObject;
}  // namespace ZCSMirel2

namespace Kavren {

class KSThread;
class KSScript;
class KSExpressionScript;
class KSFunctionPrototype;
class KSFunctionObject;

class KSVirtualMachine : public KSNamespace, public ZCSMirel2::ExceptionHandler {
  KS_DECLARE_OWNER_CLASS()
 public:
  using NativeCallback = KSNativeFunction;

  struct NativeFunctionRecord {
    const char16_t* name;
    NativeCallback callback;
    NativeFunctionRecord* next;
  };
  struct NativeFunctionEntry {
    MSystem::SString name;
    NativeCallback callback = nullptr;
    uintptr_t data = 0;
    static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
    static void operator delete(void* block) noexcept { ZSLObject::operator delete(block); }
  };
  struct ClassEntry {
    MSystem::SString name;
    KSObject* object = nullptr;
    static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
    static void operator delete(void* block) noexcept { ZSLObject::operator delete(block); }
  };
  struct ScriptEntry {
    MSystem::SString name;
    KSScript* script = nullptr;  // one hold
    ~ScriptEntry();
    static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
    static void operator delete(void* block) noexcept { ZSLObject::operator delete(block); }
  };
  struct Message {
    MSystem::SString message;
    MSystem::SString source;
    MSystem::SString lineText;
    int32_t line = 0;
    int32_t column = 0;
    static void* operator new(size_t size) noexcept { return ZSLObject::operator new(size); }
    static void operator delete(void* block) noexcept { ZSLObject::operator delete(block); }
  };
  struct TranslatedFunction;

  KSVirtualMachine();
  ~KSVirtualMachine() override;

  KSObject* GetMember(KSContext* context, const char16_t* name) override;
  KSObject* SetMember(KSContext* context, const char16_t* name, KSObject* value) override;
  KSObject* DeleteMember(KSContext* context, const char16_t* name) override;
  KSObject* CreateMember(KSContext* context, const char16_t* name, KSObject* value) override;

  // Added operations, in this order.
  virtual int32_t FindNativeFunction(NativeCallback* callback, uintptr_t* data, const void* unused,
                                     const char16_t* name);
  virtual void AddMessage(const char16_t* message, const char16_t* source, const char16_t* lineText, int32_t line,
                          int32_t column);

  // Life cycle. Initialize builds the core classes and contexts, registers
  // the native class groups the mask selects (the core's own members, then
  // the registrar hooks, see ks_class_registration.h), defines the standard
  // exception classes, attaches the class descriptions, registers the
  // static native functions and makes the runtime objects.
  void Initialize(int32_t groupMask);
  // The step of Initialize running now (1 to 30), 0 outside it.
  int32_t GetInitializationStep() const { return m_nInitStep; }
  void InitializeFrom(KSVirtualMachine* master);
  void InitializeRuntime();
  void Reset();

  // Bytecode translation (ks_translation.cpp). The attached machine is not
  // owned; attaching clears the old machine's handler and installs this
  // machine as the new one's. Another machine is refused while a compiled
  // call runs: the modules it would delete hold the running code.
  void AttachBytecodeMachine(ZCSMirel2::StandardVM* machine);
  // Compiled calls running now, on any context of this machine.
  int32_t GetRunningCompiledCalls() const { return m_nCompiledCalls.load(); }
  void EnterCompiledCall() { ++m_nCompiledCalls; }
  void LeaveCompiledCall() { --m_nCompiledCalls; }
  ZCSMirel2::StandardVM* GetBytecodeMachine() const { return m_pBytecodeMachine; }
  // Translates every function not yet translated into one new module of
  // the attached machine: 1 without a machine or when a function compiled
  // with errors (no module then), else 0 (also with nothing to translate).
  // The compiler's errors and warnings go to the logger's lists.
  int32_t TranslateToModule(uint8_t option, uint8_t jit, MSystem::SParserErrorLogger* logger);
  // A translation leaves to the evaluator a function its compiled code
  // would run slower (no loop that stays in compiled code: each call
  // enters through the host); on, every function the compiler takes is
  // compiled, as tests comparing both ways and hosts that want it ask.
  void SetCompileEveryFunction(bool on) { m_bCompileEveryFunction = on; }
  bool CompilesEveryFunction() const { return m_bCompileEveryFunction; }
  // Which machine the rule above weighs compiled code on: by default the
  // one the JIT byte asks for (native code when it is not 0); a host that
  // compiles a module's native code itself later, or runs it on the
  // interpreter, says so here. Only speed depends on it: a module run
  // the other way gives the same results.
  enum TranslationRunMode : int32_t { kRunAsJitByte = -1, kRunOnInterpreter = 0, kRunAsNativeCode = 1 };
  void SetTranslationRunMode(TranslationRunMode mode) { m_nTranslationRunMode = mode; }
  TranslationRunMode GetTranslationRunMode() const { return m_nTranslationRunMode; }
  int32_t TranslateNamespace(void* compiler, KSObject* space, MSystem::SParserErrorLogger* logger);
  int32_t TranslateFunction(void* compiler, KSFunctionObject* function, MSystem::SParserErrorLogger* logger);
  // The two position words recorded for the code offset in the translated
  // module whose code segment word is key: the last record at or below
  // the offset, the first when all lie above.
  bool FindCodePosition(uint32_t words[2], uint32_t offset, uint32_t key);
  // Every exception of the attached machine is the Kavren side's.
  bool HandleBytecodeException(ZCSMirel2::VirtualMachine* machine, ZCSMirel2Processor::Context* context,
                               const char16_t* message);
  bool HandleException(ZCSMirel2::VirtualMachine* machine, ZCSMirel2Processor::Context* context,
                       const char16_t* message) override {
    return HandleBytecodeException(machine, context, message);
  }
  // The symbol name of a prototype translated by the last translation, or
  // null.
  const char16_t* FindTranslatedSymbol(const KSFunctionPrototype* prototype) const;
  int32_t GetModuleCount() const { return static_cast<int32_t>(m_modules.GetLength()); }
  ZCSMirel2::ExecutableModuleMaker* GetModuleAt(int32_t i) const { return m_modules.GetAt(static_cast<uint32_t>(i)); }

  // Host configuration.
  // The object the machine's scripts run for (not owned; null: none), as
  // the scene layer binds it, and the host's flag byte.
  void SetHostObject(ZSLObject* host) { m_pHostObject = host; }
  ZSLObject* GetHostObject() const { return m_pHostObject; }
  void SetHostFlag(uint8_t flag) { m_hostFlag = flag; }
  uint8_t GetHostFlag() const { return m_hostFlag; }
  void AddIncludePath(const char16_t* folder);
  void AddIncludePaths(const char16_t* variableName);
  int32_t GetIncludePathCount() const { return static_cast<int32_t>(m_includePaths.GetLength()); }
  const MSystem::SString* GetIncludePath(int32_t index) const {
    return index >= 0 ? m_includePaths.GetAt(static_cast<uint32_t>(index)) : nullptr;
  }
  void AddFileOpener(MSystem::SFileOpener* opener);
  // The script file of that name opened for reading (the caller deletes
  // it), or null: the file openers, the settings object, the URL opener and
  // a plain file, then each include path through the last three.
  MSystem::SFileInterface* OpenScriptFile(const char16_t* name);

  // Scripts. The results belong to the machine's script table.
  // The key of a script name: after its last '\\' or '/', ASCII lower-cased.
  static MSystem::SString NormalizeScriptName(const char16_t* name);
  KSScript* FindScript(const char16_t* name);
  // Opens, compiles, registers and runs a file's top level on the context
  // (an exception of the top level stays pending there). A file that does
  // not open adds one message and gives null.
  KSScript* LoadScript(KSContext* context, const char16_t* name);
  // Compiles the text (messages copied into the machine's), registers it
  // under the name's key and runs its top level over the machine.
  KSScript* CompileScript(KSContext* context, const char16_t* text, const char16_t* sourceName);
  // The same in a context of their own, for a host: each error (syntax
  // and run time) goes to errors as well as to the machine's messages. The
  // script, or null when the load failed (GetLastLoadResult says how, and
  // GetLastError gives the first error); a script that ran up to its error
  // stays registered under its name.
  KSScript* LoadScriptFile(const char16_t* name, MSystem::SParserErrorInterface* errors);
  KSScript* LoadScriptText(const char16_t* text, const void* unused, MSystem::SParserErrorInterface* errors);
  // What the last LoadScriptFile or LoadScriptText on the machine came to.
  enum LoadResult : int32_t {
    kLoadDone = 0,
    kLoadNotRead = 1,      // the file did not open or read
    kLoadSyntaxError = 2,  // the compiler reported an error
    kLoadRunError = 3,     // the top level ended with an exception
    kLoadStopped = 4,      // StopScripts stopped the top level
    kLoadTimedOut = 5,     // the top level ran past the run time limit
  };
  // The result of the last load the calling thread made, or of the last
  // load any thread made when the calling thread made none.
  LoadResult GetLastLoadResult() const;
  // From any thread: stops every LoadScriptFile or LoadScriptText whose
  // script runs now; each ends at its next loop turn or call, answering
  // null with kLoadStopped. The number of loads stopped.
  int32_t StopScripts();
  // The longest the top level of a LoadScriptFile or LoadScriptText runs,
  // in milliseconds (negative, the default: no limit); a run past it ends
  // as a stop does, with kLoadTimedOut.
  void SetRunTimeLimit(int64_t milliseconds) { m_nRunTimeLimitMs.store(milliseconds, std::memory_order_relaxed); }
  int64_t GetRunTimeLimit() const { return m_nRunTimeLimitMs.load(std::memory_order_relaxed); }
  // The first error of the last failed load (message, source, line and
  // column, as the error receiver was given them); null after a success.
  // Of the same load as GetLastLoadResult.
  const Message* GetLastError() const;
  // The caller lets it go with Discard; null when its compile step fails.
  KSExpressionScript* NewExpressionScript(const char16_t* text, MSystem::SParserErrorInterface* errors);
  // Binds the callback to the function a path ("Class.method", "A::B::f")
  // names from the start object: false on success, true on failure.
  bool BindNativeFunction(KSObject* start, KSContext* context, const char16_t* path, NativeCallback callback,
                          uintptr_t data);
  void RemoveFileOpener(MSystem::SFileOpener* opener);
  // The file of a document being read, searched before every other opener
  // while it is listed: true when it was put first, false when it was
  // listed already (or null), so the caller pops only what it pushed.
  bool PushIncludeSource(MSystem::SFileOpener* source);
  void PopIncludeSource(MSystem::SFileOpener* source) { RemoveFileOpener(source); }
  int32_t GetFileOpenerCount() const { return static_cast<int32_t>(m_openers.GetLength()); }
  MSystem::SFileOpener* GetFileOpener(int32_t index) const {
    return index >= 0 ? m_openers.GetAt(static_cast<uint32_t>(index)) : nullptr;
  }
  void SetInputStream(MSystem::SInputStream* stream) { m_pInput = stream; }
  void SetOutputStream(MSystem::SOutputStream* stream) { m_pOutput = stream; }
  MSystem::SInputStream* GetInputStream() const { return m_pInput; }
  // The engine's console stream while it has no file attached (no graphics
  // start-up ran) answers the process's standard output in its place.
  MSystem::SOutputStream* GetOutputStream() const;
  void SetDebugMarks(uint8_t on) { m_bDebugMarks = on; }
  uint8_t GetDebugMarks() const { return m_bDebugMarks; }

  // Classes.
  void RegisterClass(KSClass* cls, uint8_t skipInitialization);
  void AddPendingClass(KSClass* cls);
  // Takes over one reference and keeps the class until the reset: a class
  // a script defined outlives the scope that named it, since instances
  // point at their class without counting it.
  void KeepClass(KSClass* cls);
  void InitializePendingClasses();
  KSClass* FindClass(const char16_t* name);
  // Changes whenever FindClass may answer a name otherwise: a class put
  // into or taken out of the class table, or the machine's own members
  // changed. Never 0, and never the value of another machine: machines
  // derived from one master share the code of its classes, whose nodes
  // keep the epoch of a verdict.
  uint64_t GetClassLookupEpoch() const {
    return (uint64_t{m_nClassTableChanges.load(std::memory_order_relaxed)} << 32) | m_members.GetChangeCount();
  }
  int32_t GetClassCount() const { return static_cast<int32_t>(m_classes.GetLength()); }
  KSClass* GetClassAt(int32_t index);
  int32_t GetPrimitiveTypeCode(const KSClass* cls) const;
  int32_t GetPointerElementType(const KSClass* cls) const;
  // The class of that name in the class table, else a new class of that
  // name derived from Exception, registered and initialised (borrowed).
  KSClass* GetExceptionClass(const char16_t* name);
  // The array class of that many dimensions over the element class
  // ("T[]", "T[][]" ...), made and registered on first use (borrowed: the
  // element class's cache and the class table hold it); a count below 1
  // gives the element class.
  KSClass* GetArrayClass(KSClass* element, int32_t dimensions);
  // "HashMap<T>" for the value class, made on first use (borrowed: the
  // value class's cache and the class table hold it).
  KSClass* GetHashMapClass(KSClass* valueClass);
  // "Function<ret,owner,p1,...>" for the prototype's types, made on first
  // use with a copy of the prototype (borrowed: the class table holds it).
  KSClass* GetFunctionClass(const KSFunctionPrototype* prototype);
  // True for an array class with an element class and for every HashMap<T>
  // and Function<...> class.
  static bool IsGenericInstanceClass(const KSObject* object);
  KSClass* GetBuiltinClass(KSBuiltinClass slot) const {
    return slot >= 0 && slot < kBuiltinClassCount ? m_pBuiltin[slot] : nullptr;
  }

  // The declaration of every class of the class table, then of every class
  // among the machine's members, each followed by ";\r\n\r\n".
  void WriteDeclarations(MSystem::SOutputStream* output);

  // Messages.
  void AddLoggerMessages(MSystem::SParserErrorLogger* logger, const char16_t* source);
  // From any thread: host loads on several threads add messages at once.
  int32_t GetMessageCount() const;
  const Message* GetMessage(int32_t index) const;

  // Native functions.
  void AddNativeFunction(const char16_t* name, NativeCallback callback, uintptr_t data);
  void RegisterNativeFunctions();
  // Pushes a record on the process-wide list; returns the previous head
  // for the record's next link.
  static NativeFunctionRecord* PushNativeFunctionRecord(NativeFunctionRecord* record);
  // The table key of a static record's name.
  static MSystem::SString NativeFunctionKey(const char16_t* name);
  int32_t GetNativeFunctionCount() const { return static_cast<int32_t>(m_natives.GetLength()); }

  // Threads and sections.
  void AddThread(KSThread* thread);
  void RemoveThread(KSThread* thread);
  void StopAllThreads();
  KSThread* GetFirstThread() const { return m_pFirstThread; }
  int32_t GetSectionCount() const { return m_nSections; }
  KSContext* LockCompileContext();
  void UnlockCompileContext();
  int32_t LockShared(int64_t timeoutMs);
  void UnlockShared();
  int32_t LockExclusive(int64_t timeoutMs);
  void UnlockExclusive();

  KSContext* GetMainContext() const { return m_pMainContext; }
  KSContext* GetCompileContext() const { return m_pCompileContext; }
  KSThread* GetMainThread() const { return m_pMainThread; }
  bool IsDerived() const { return m_bDerived != 0; }
  // Counts the resets begun: work queued for the machine before a reset
  // (a runnable posted to an engine thread) sees it changed and runs nothing.
  uint32_t GetResetCount() const { return m_nResets.load(std::memory_order_acquire); }

 private:
  // LoadScript and CompileScript with syntax errors also sent to errors;
  // *syntaxError set when the compiler reported one.
  KSScript* LoadScriptReporting(KSContext* context, const char16_t* name, MSystem::SParserErrorInterface* errors,
                                bool* syntaxError);
  KSScript* CompileScriptReporting(KSContext* context, const char16_t* text, const char16_t* sourceName,
                                   MSystem::SParserErrorInterface* errors, bool* syntaxError);
  // LoadScriptFile (text null) or LoadScriptText.
  KSScript* LoadForHost(const char16_t* name, const char16_t* text, MSystem::SParserErrorInterface* errors);
  // The class table: index of a name, or the insertion position.
  int32_t SearchClass(const char16_t* name, bool* found) const;
  // Inserts or replaces under the lock already held; returns the replaced
  // object, which the caller releases after leaving the lock.
  KSObject* PutClassLocked(const char16_t* name, KSObject* object);
  KSClass* FindClassLocked(const char16_t* name);
  // The class part of the epoch comes from one count of the process: two
  // machines never hold the same one, however alike their histories.
  static uint32_t NextClassTableEpoch();
  void ClassTableChanged() { m_nClassTableChanges.store(NextClassTableEpoch(), std::memory_order_relaxed); }
  // Publishes a class made and initialised outside the lock unless another
  // thread's class got there first (in the cache slot of cacheOwner or in
  // the table): the class in force, the new one released when it lost.
  enum class GeneratedCache { kNone, kArray, kHashMap };
  KSClass* PublishGeneratedClass(KSClass* made, const char16_t* name, KSClass* cacheOwner, GeneratedCache cache);
  void CreateCoreClasses();
  void InitializeCoreClasses(KSContext* context);
  void RegisterClassGroups(int32_t groupMask, KSContext* context);
  void AttachClassDescriptions();
  void DeleteContexts();

  ZCSMirel2::StandardVM* m_pBytecodeMachine = nullptr;
  MSystem::SPointerArray<ZCSMirel2::ExecutableModuleMaker> m_modules;
  MSystem::SPointerArray<TranslatedFunction> m_translated;
  KSContext* m_pMainContext = nullptr;
  KSContext* m_pCompileContext = nullptr;
  MSystem::SCriticalSection m_lock;
  KSThread* m_pMainThread = nullptr;
  KSThread* m_pFirstThread = nullptr;
  std::atomic<uint32_t> m_nResets{0};
  KSClass* m_pBuiltin[kBuiltinClassCount] = {};  // counted, one reference per slot
  MSystem::SObjectArray<ClassEntry> m_classes;
  // Written under g_csmutexGlobal.
  std::atomic<uint32_t> m_nClassTableChanges{NextClassTableEpoch()};
  MSystem::SPointerArray<KSClass> m_pending;
  // Under the lock: a class value is kept in the retired globals (null is
  // answered); anything else is answered for the caller to release.
  KSObject* RetireIfClassLocked(KSObject* value);
  // Classes replaced in the table, kept (counted) until the reset: a class
  // that FindClass answered, borrowed, stays whole for its finder.
  MSystem::SPointerArray<KSObject> m_retired;
  // The same for classes that left the global namespace (own classes).
  MSystem::SPointerArray<KSObject> m_retiredGlobals;
  int32_t m_nSections = 0;
  MSystem::SMutex m_sectionMutex;
  MSystem::SSignalEvent m_idleEvent;
  MSystem::SObjectArray<MSystem::SString> m_includePaths;
  MSystem::SPointerArray<MSystem::SFileOpener> m_openers;
  MSystem::SObjectArray<ScriptEntry> m_scripts;
  MSystem::SInputStream* m_pInput;
  MSystem::SOutputStream* m_pOutput;
  MSystem::SObjectArray<NativeFunctionEntry> m_natives;
  uint8_t m_bDerived = 0;
  uint8_t m_bDebugMarks = 0;
  ZSLObject* m_pHostObject = nullptr;
  uint8_t m_hostFlag = 0;
  mutable std::mutex m_messagesMutex;
  MSystem::SObjectArray<Message> m_messages;
  // The last host load of each thread that made one, and the thread of
  // the last load that ended: loads on two threads each keep their own.
  struct LastLoad {
    LoadResult result = kLoadDone;
    Message error;
  };
  mutable std::mutex m_lastLoadMutex;
  std::map<std::thread::id, LastLoad> m_lastLoads;
  std::thread::id m_lastLoadThread;
  const LastLoad* FindLastLoad() const;
  // The first message a host load on this thread added, for the load's
  // own error among those of loads running on other threads.
  struct LoadMark {
    const KSVirtualMachine* machine;
    int32_t first;
    LoadMark* outer;
  };
  static thread_local LoadMark* t_pLoadMark;
  // The contexts of the host loads running now, for StopScripts.
  std::mutex m_runningLoadsMutex;
  std::vector<KSContext*> m_runningLoads;
  std::atomic<int64_t> m_nRunTimeLimitMs{-1};
  int32_t m_nInitStep = 0;

 private:
  // The modules leave the attached machine and are deleted; the machine
  // is detached (its handler cleared).
  void ReleaseBytecodeModules();
  void ClearTranslatedFunctions();
  // A function object, a class or a value referring to one of them.
  int32_t TranslateElement(void* compiler, KSObject* element, MSystem::SParserErrorLogger* logger);
  // Classes on the path of the running translation (a class reachable
  // from its own members is entered once).
  MSystem::SPointerArray<KSObject> m_translating;
  // The maker of the running translation.
  ZCSMirel2::ExecutableModuleMaker* m_pTranslatingMaker = nullptr;
  std::atomic<int32_t> m_nCompiledCalls{0};
  // Held by a translation and by attaching: one thread at a time changes
  // the module list and the translated-function table.
  MSystem::SCriticalSection m_csTranslation;
  bool m_bCompileEveryFunction = false;
  TranslationRunMode m_nTranslationRunMode = kRunAsJitByte;
};

}  // namespace Kavren
