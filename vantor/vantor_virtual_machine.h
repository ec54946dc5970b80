// The virtual machine: the root of one script run time. It owns the class
// tree (the global namespace) and the table of built-in classes, which the
// type codes 13-22 and the default conversions of objects resolve through.
//
// The process-wide current machine is s_pCurrent (relaxed atomic); without
// one, the calling thread's compiler or context names the machine.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_module.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_script_object.h"
#include "vantor/vantor_source_producer.h"

namespace Vantor {

class LDebugger;
class LFunctionObj;

class LPackage;
class LPrototype;
class LTaskObj;
class LThreadObj;

// Indices of the built-in class table.
enum LBuiltInClassIndex : int32_t {
  builtInClass = 0,
  builtInNamespace = 1,
  builtInObject = 2,
  builtInNativeObject = 3,
  builtInStructure = 4,
  builtInDataArray = 5,
  builtInPointer = 6,
  builtInInteger = 7,
  builtInDouble = 8,
  builtInArray = 9,
  builtInMap = 10,
  builtInString = 11,
  builtInStringBuf = 12,
  builtInFunction = 13,
  builtInException = 14,
  builtInTask = 15,
  builtInThread = 16,
  // Pointer classes of the primitive codes 0-10, then of their const forms,
  // then "void*" and "const void*".
  builtInPrimitivePointer = 17,
  builtInConstPrimitivePointer = 28,
  builtInVoidPointer = 39,
  builtInConstVoidPointer = 40,
  builtInClassCount = 41,
};

class LVirtualMachine : public LObject {
 public:
  // An empty machine: no classes, no global namespace; its module producer
  // asks a plug-in producer for the executable's folder, then one for its
  // "plugins" folder.
  LVirtualMachine();
  // Leaves s_pCurrent null when it was this machine, then Release.
  ~LVirtualMachine() override;
  // Asked first by every Release: false when a call of the machine's code
  // is still on the releasing thread's stack (a native releasing the
  // machine from inside it), and the deferral's library releases the
  // machine again once that call returned. One; null for none.
  using ReleaseDeferral = bool (*)(LVirtualMachine* machine);
  static void SetReleaseDeferral(ReleaseDeferral deferral);
  static bool ReleaseMayProceed(LVirtualMachine* machine);

  // Makes the built-in classes, the global namespace, the primitive pointer
  // classes, the native function table and the standard classes. A class
  // or prototype that cannot be made ends the process with a diagnostic: a
  // half-made machine is never returned.
  void Initialize();
  // Shares the classes and tables of reference: a copy of its global
  // namespace (marked shared, so Release leaves its classes alone), its
  // built-in class table (each class counted), and, from another machine,
  // its sources, include directories and native tables. Nothing happens
  // when reference has no global namespace or is this machine. The link
  // is weak: reference is not counted (its classes are), and its Release
  // marks this machine as having lost its reference.
  void InitializeFrom(LVirtualMachine* reference);
  // Ends the running threads, marks the machines made from this one, then
  // empties the native tables, releases the global namespace (unless
  // shared), the classes kept aside and the built-in classes' references.
  // A released machine has no global namespace (HasClasses is false).
  void Release();
  bool HasClasses() const { return m_globalNamespace.Ptr() != nullptr; }
  // Whether the machine this one was made from was released since: the
  // classes they share were emptied then (this machine's counts keep them
  // allocated).
  bool HasLostReference() const { return m_referenceReleased.load(std::memory_order_acquire); }
  // Called by every Release once the machine's threads ended, while its
  // classes live: what a library above the runtime keeps for the machine
  // (functions queued for another thread, registrations with the engine)
  // lets go there. Hooks run in the order added, any number of them (one
  // added by a hook runs from the next release on, or already in this
  // one); a hook added twice is kept once; none is ever removed.
  using ReleaseHook = void (*)(LVirtualMachine* machine);
  // False only for a null hook.
  static bool AddReleaseHook(ReleaseHook hook);

  // The running script threads, head first. AddThread links at the head
  // with a reference of the list's; RemoveThread unlinks and drops it;
  // GetThreads appends each with a reference for the caller.
  void AddThread(LThreadObj* thread);
  void RemoveThread(LThreadObj* thread);
  // Thread procedures still running, counted until their very last step
  // (after they left the list and dropped their reference).
  void OnThreadProcedureBegin();
  void OnThreadProcedureEnd();
  void GetThreads(std::vector<LThreadObj*>& threads);
  // Aborts every listed thread and waits for each to unlink itself; the
  // list's lock is held only to read the head.
  void TerminateAllThreads();

  // New task and thread objects (one reference), of the built-in class or
  // of the class for a result type; null when memory runs out.
  LTaskObj* NewTask();
  LTaskObj* NewTaskAs(const LType& resultType);
  LThreadObj* NewThread();
  LThreadObj* NewThreadAs(const LType& resultType);

  // text (null: empty) compiled as a function of this machine returning
  // resultType; one reference, null after an error (the message lines go to
  // messages when given). Built by the compiler.
  LFunctionObj* CompileExpression(const char16_t* text, LString* messages, const LType& resultType);

  LSourceProducer& GetSourceProducer() { return m_sourceProducer; }
  LModuleProducer& GetModuleProducer() { return m_moduleProducer; }
  // The packages of the machine, in order of adding.
  void AddPackage(std::shared_ptr<LPackage> package);
  const std::vector<std::shared_ptr<LPackage>>& GetPackages() const { return m_packages; }

  // Class lookup. Results are raw pointers without an added reference.
  // The class registered under exactly name in the global namespace.
  LClass* GetClassAs(const std::u16string& name);
  // The class at a dotted path of namespaces from the global one.
  LClass* GetClassByPath(const std::u16string& path);
  // Derived classes, made and registered on first use (under the global
  // namespace's lock), the same class object afterwards.
  LClass* GetArrayClassOf(LClass* elementClass);
  LClass* GetMapClassOf(LClass* elementClass);
  LClass* GetDataArrayClassOf(const LType& elementType, const std::vector<uint32_t>& dimensions);
  // Null for an object type that is neither a structure nor a data array.
  LClass* GetPointerClassOf(const LType& type);
  LClass* GetExceptionClassAs(const char16_t* name);
  LClass* GetFunctionClassAs(LClass* baseClass, std::shared_ptr<LPrototype> prototype);
  LClass* GetTaskClassAs(const LType& resultType);
  LClass* GetThreadClassAs(const LType& resultType);

  // A new empty machine: nothing is copied.
  LObject* CloneObject() override;
  LObject* DuplicateObject() override;

  // s_pCurrent when set, else the machine of the thread's compiler or
  // context, else null.
  static LVirtualMachine* GetCurrent();
  void SetCurrent() { s_pCurrent.store(this, std::memory_order_relaxed); }

  // With a reference added (null when none).
  LNamespace* GetGlobalNamespace() const;
  // Takes a reference of its own.
  void SetGlobalNamespace(LNamespace* global);

  LClass* GetBuiltInClassAt(int32_t index) const {
    return index >= 0 && index < builtInClassCount ? m_builtInClasses[index] : nullptr;
  }
  LClass* GetClassClass() const { return m_builtInClasses[builtInClass]; }
  LClass* GetNamespaceClass() const { return m_builtInClasses[builtInNamespace]; }
  LClass* GetObjectClass() const { return m_builtInClasses[builtInObject]; }
  LClass* GetNativeObjectClass() const { return m_builtInClasses[builtInNativeObject]; }
  LClass* GetStructureClass() const { return m_builtInClasses[builtInStructure]; }
  LClass* GetDataArrayClass() const { return m_builtInClasses[builtInDataArray]; }
  LClass* GetPointerClass() const { return m_builtInClasses[builtInPointer]; }
  LClass* GetIntegerClass() const { return m_builtInClasses[builtInInteger]; }
  LClass* GetDoubleClass() const { return m_builtInClasses[builtInDouble]; }
  LClass* GetArrayClass() const { return m_builtInClasses[builtInArray]; }
  LClass* GetMapClass() const { return m_builtInClasses[builtInMap]; }
  LClass* GetStringClass() const { return m_builtInClasses[builtInString]; }
  LClass* GetStringBufClass() const { return m_builtInClasses[builtInStringBuf]; }
  LClass* GetFunctionClass() const { return m_builtInClasses[builtInFunction]; }
  LClass* GetExceptionClass() const { return m_builtInClasses[builtInException]; }
  LClass* GetTaskClass() const { return m_builtInClasses[builtInTask]; }
  LClass* GetThreadClass() const { return m_builtInClasses[builtInThread]; }

  // Enters function (null: none) under a native name and binds the function
  // objects waiting under it (clearing their compile-time flag). The caller
  // holds the global namespace's lock.
  void AddNativeFunction(const char16_t* name, LNativeFunc function);
  // Under the global namespace's lock: binds function to the native of its
  // native name when one is registered, and records it as waiting under
  // that name either way. The reference handed over is consumed.
  void BindNativeFunction(LFunctionObj* function);
  // Enter every record of the function list, or of the engine index, under
  // the global namespace's lock.
  void AddNativeFunctions();
  void AddEngineNativeFunctions();
  // The engine index's walk under the name the scene layer knows it by.
  void AddStaticBindings() { AddEngineNativeFunctions(); }

  // Destroyed last, after the native tables and packages (declared later)
  // and the source producer: the module producer, then the sources.
  LModuleProducer m_moduleProducer;
  LSourceProducer m_sourceProducer;

  LClass* m_builtInClasses[builtInClassCount] = {};
  LPtr<LNamespace> m_globalNamespace;
  bool m_sharedNamespace = false;
  // Native name → function, and → the function objects bound under it in
  // order of binding (ordered by code units).
  std::map<std::u16string, LNativeFunc> m_nativeFunctions;
  std::map<std::u16string, std::vector<LPtr<LFunctionObj>>> m_nativeBindings;

  std::vector<std::shared_ptr<LPackage>> m_packages;
  // Derived classes whose generated name was taken: the namespace does not
  // hold them, so the machine does until Release.
  std::vector<LPtr<LClass>> m_orphanClasses;
  // Whether the machine holds its references to the primary classes, and
  // (a machine made from another) to the pointer classes.
  bool m_holdsBuiltInClasses = false;
  bool m_holdsPointerClasses = false;

  LThreadObj* m_firstThread = nullptr;
  std::mutex m_threadListMutex;
  std::condition_variable m_threadProceduresEnded;
  int32_t m_threadProcedures = 0;

  // The attached debugger (not owned, never called by the machine), or
  // null.
  void SetDebugger(LDebugger* debugger) { m_pDebugger.store(debugger, std::memory_order_release); }
  LDebugger* GetDebugger() const { return m_pDebugger.load(std::memory_order_acquire); }
  std::atomic<LDebugger*> m_pDebugger{nullptr};

  static std::atomic<LVirtualMachine*> s_pCurrent;

 private:
  // The machine this one was made from (not counted), and those made from
  // this one; both under one process-wide lock.
  LVirtualMachine* m_reference = nullptr;
  std::vector<LVirtualMachine*> m_derived;
  std::atomic<bool> m_referenceReleased{false};
  void LinkTo(LVirtualMachine* reference);
  void Unlink();
  void ForgetDerived();

  // The class a derived-class operation made under name before: in the
  // global namespace or among the orphans, and of the operation's kind (a
  // class of another kind under that name does not count).
  LClass* FindDerivedClass(const std::u16string& name, bool (*ofKind)(LClass*)) const;
  // Registers a new derived class (holding its creation reference), gives
  // it its base, implements and completes it.
  void RegisterDerivedClass(LClass* cls, LClass* baseClass, bool generated);
};

// The machine a class belongs to, else the current one (null when none).
LVirtualMachine* MachineOf(const LClass* cls);

}  // namespace Vantor
