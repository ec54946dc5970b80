// Machine initialisation and release, and the classes that the machine
// derives on demand (arrays, maps, data arrays, pointers, exceptions,
// functions, tasks and threads), all registered in the global namespace.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/classes/vantor_xml_script_classes.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_package.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_context_links.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_static_data.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

namespace {

// Initialisation cannot go on without every built-in class and prototype.
template <class T>
T* MustMake(T* made, const char* what) {
  if (!made) {
    std::fprintf(stderr, "vantor: out of memory while making %s; the machine cannot be initialised\n", what);
    std::abort();
  }
  return made;
}

// Installs a fresh prototype (the class takes its own reference).
void InstallPrototype(LClass* cls, LObject* prototype, const char* what) {
  MustMake(prototype, what);
  cls->SetPrototypeObject(prototype);
  LPtr<LObject>::Release(prototype);
}

// A prototype for a derived class; none when memory runs out (the class
// then makes plain objects).
void InstallPrototypeIfMade(LClass* cls, LObject* prototype) {
  if (!prototype) return;
  cls->SetPrototypeObject(prototype);
  LPtr<LObject>::Release(prototype);
}

std::u16string PointerClassName(const LType& type) {
  LString name;
  type.GetTypeName(name);
  std::u16string text = name;
  text += u'*';
  return text;
}

template <class T>
bool IsKind(LClass* cls) {
  return dynamic_cast<T*>(cls) != nullptr;
}

bool IsExceptionKind(LClass* cls) { return IsClassOfKind<LExceptionClass>(cls); }

std::u16string FullNameOf(LClass* cls) {
  LString name;
  cls->GetFullName(name);
  return name;
}

}  // namespace

void LVirtualMachine::AddPackage(std::shared_ptr<LPackage> package) {
  if (package) m_packages.push_back(std::move(package));
}

void LVirtualMachine::Initialize() {
  // Initialised again: the old classes go first, so nothing is left over
  // or registered twice.
  if (m_holdsBuiltInClasses || m_globalNamespace) Release();
  // 1. Every class registered below belongs to the package "system".
  auto system = std::make_shared<LPackage>(0, u"system");
  AddPackage(system);
  LPackage::Current packageScope(system.get());

  // 2. The primary classes, without a parent until the global namespace
  // exists.
  LClassClass* classClass = MustMake(new LClassClass(this, nullptr, nullptr, u"Class"), "Class");
  classClass->m_class = classClass;
  LClass* c = classClass;
  LClass** table = m_builtInClasses;
  table[builtInClass] = classClass;
  table[builtInNamespace] = MustMake(new LClass(this, nullptr, c, u"Namespace"), "Namespace");
  table[builtInObject] = MustMake(new LGenericObjClass(this, nullptr, c, u"Object"), "Object");
  InstallPrototype(table[builtInObject], new LGenericObj(table[builtInObject]), "Object");
  table[builtInNativeObject] = MustMake(new LNativeObjClass(this, nullptr, c, u"NativeObject"), "NativeObject");
  InstallPrototype(table[builtInNativeObject], new LNativeObj(table[builtInNativeObject]), "NativeObject");
  table[builtInStructure] = MustMake(new LStructureClass(this, nullptr, c, u"Structure"), "Structure");
  table[builtInDataArray] = MustMake(new LDataArrayClass(this, c, u"DataArray", LType(), {}), "DataArray");
  table[builtInPointer] = MustMake(new LPointerClass(this, nullptr, c, u"Pointer", LType()), "Pointer");
  InstallPrototype(table[builtInPointer], new LPointerObj(table[builtInPointer]), "Pointer");
  table[builtInInteger] = MustMake(new LIntegerClass(this, nullptr, c, u"Integer"), "Integer");
  InstallPrototype(table[builtInInteger], new LIntegerObj(table[builtInInteger], 0), "Integer");
  table[builtInDouble] = MustMake(new LDoubleClass(this, nullptr, c, u"Double"), "Double");
  InstallPrototype(table[builtInDouble], new LDoubleObj(table[builtInDouble], 0.0), "Double");
  table[builtInArray] = MustMake(new LArrayClass(this, nullptr, c, u"Array", nullptr), "Array");
  InstallPrototype(table[builtInArray], new LArrayObj(table[builtInArray]), "Array");
  table[builtInMap] = MustMake(new LMapClass(this, nullptr, c, u"Map", nullptr), "Map");
  InstallPrototype(table[builtInMap], new LMapObj(table[builtInMap]), "Map");
  table[builtInString] = MustMake(new LStringClass(this, nullptr, c, u"String"), "String");
  InstallPrototype(table[builtInString], new LStringObj(table[builtInString], u""), "String");
  table[builtInStringBuf] = MustMake(new LStringBufClass(this, nullptr, c, u"StringBuf"), "StringBuf");
  InstallPrototype(table[builtInStringBuf], new LStringBufObj(table[builtInStringBuf], u""), "StringBuf");
  table[builtInFunction] = MustMake(new LFunctionClass(this, nullptr, c, u"Function", nullptr), "Function");
  InstallPrototype(table[builtInFunction], new LFunctionObj(table[builtInFunction], nullptr), "Function");
  table[builtInException] = MustMake(new LExceptionClass(this, nullptr, c, u"Exception"), "Exception");
  InstallPrototype(table[builtInException], new LExceptionObj(table[builtInException], u""), "Exception");
  table[builtInTask] = MustMake(new LTaskClass(this, nullptr, c, u"Task", LType()), "Task");
  table[builtInThread] = MustMake(new LThreadClass(this, nullptr, c, u"Thread", LType()), "Thread");
  InstallPrototype(table[builtInTask], new LTaskObj(table[builtInTask]), "Task");
  InstallPrototype(table[builtInThread], new LThreadObj(table[builtInThread]), "Thread");

  // 3. The global namespace; the machine keeps one reference.
  LNamespace* global = MustMake(new LNamespace(this, nullptr, table[builtInNamespace], u""), "the global namespace");
  m_globalNamespace = global;
  m_sharedNamespace = false;

  // 4, 11. The namespace takes its own reference to each primary class; the
  // creation reference stays as the machine's, and Class has a second one.
  for (int32_t index = 0; index <= builtInThread; index++) {
    global->AddClassAs(table[index]->m_name, table[index]);
  }
  LPtr<LClass>::AddRef(classClass);
  m_holdsBuiltInClasses = true;

  // 5, 6. The pointer classes of the primitives, plain and const, then of
  // void; the namespace holds them.
  auto makePointerClass = [&](int32_t index, const LType& element) {
    const std::u16string name = element.m_code == typeObject ? (element.IsConst() ? u"const void*" : u"void*")
                                                              : PointerClassName(element);
    LPointerClass* cls = MustMake(new LPointerClass(this, global, c, name.c_str(), element), "a pointer class");
    InstallPrototype(cls, new LPointerObj(cls), "a pointer class");
    global->AddClassAs(name, cls);
    table[index] = cls;
    LPtr<LClass>::Release(cls);
  };
  for (int32_t code = typeBoolean; code <= typeDouble; code++) {
    makePointerClass(builtInPrimitivePointer + code, LType(code));
    makePointerClass(builtInConstPrimitivePointer + code, LType(code, modifierConst));
  }
  makePointerClass(builtInVoidPointer, LType());
  makePointerClass(builtInConstVoidPointer, LType(typeObject, modifierConst));

  // 7-9. Object first, then the classes deriving from it, String before
  // StringBuf, Task before Thread: every base is complete before use.
  LClass* object = table[builtInObject];
  object->ImplementObjectClass();
  object->CompleteClass();
  static constexpr int32_t kObjectDerived[] = {builtInClass,   builtInNamespace, builtInNativeObject, builtInStructure,
                                               builtInDataArray, builtInPointer, builtInInteger,      builtInDouble,
                                               builtInArray,   builtInMap,       builtInFunction,     builtInException,
                                               builtInTask};
  for (int32_t index : kObjectDerived) table[index]->AddSuperClass(object);
  for (int32_t index : kObjectDerived) {
    table[index]->ImplementClass();
    table[index]->CompleteClass();
  }
  auto derive = [&](int32_t index, LClass* base) {
    table[index]->AddSuperClass(base);
    table[index]->ImplementClass();
    table[index]->CompleteClass();
  };
  derive(builtInString, object);
  derive(builtInStringBuf, table[builtInString]);
  derive(builtInThread, table[builtInTask]);

  // 10. The pointer classes, in the order they were made.
  auto completePointer = [&](int32_t index) {
    table[index]->AddSuperClass(table[builtInPointer]);
    table[index]->ImplementClass();
    table[index]->CompleteClass();
    table[index]->m_generated = 1;
  };
  for (int32_t code = typeBoolean; code <= typeDouble; code++) {
    completePointer(builtInPrimitivePointer + code);
    completePointer(builtInConstPrimitivePointer + code);
  }
  completePointer(builtInVoidPointer);
  completePointer(builtInConstVoidPointer);

  // 12. The native functions of the static records.
  AddNativeFunctions();

  // 13. The standard classes, registered and derived one by one, then
  // implemented and completed in the same order.
  LClassBatch batch(global);
  auto addStandard = [&](LClass* cls, LClass* base) {
    MustMake(cls, "a standard class");
    batch.Add(cls, base);
    LPtr<LClass>::Release(cls);  // the namespace holds it
  };
  addStandard(new LConsoleClass(this, global, c, u"Console"), object);
  addStandard(new LDateTimeStructure(this, global, c, u"DateTime"), table[builtInStructure]);
  addStandard(new LClockClass(this, global, c, u"Clock"), object);
  addStandard(new LMathClass(this, global, c, u"Math"), object);
  LClass* file = MustMake(new LFileClass(this, global, c, u"File"), "File");
  InstallPrototype(file, new LNativeObj(file), "File");
  addStandard(file, object);
  LClass* output = MustMake(new LOutputStreamClass(this, global, c, u"OutputStream"), "OutputStream");
  InstallPrototype(output, new LNativeObj(output), "OutputStream");
  addStandard(output, object);
  LClass* language = MustMake(new LVantorClass(this, global, c, u"Vantor"), "Vantor");
  InstallPrototype(language, new LVirtualMachine(), "Vantor");
  addStandard(language, object);
  batch.CompleteAll();

  // 14. The machine is an instance of the language class.
  m_class = language;
  // The classes declared in script (StringParser and the XML classes), their
  // native methods bound to the records registered above.
  DeclareXMLScriptClasses(*this, nullptr);
  // 15. The package scope restores the thread's package on leaving.
}

namespace {
// The release hooks in the order added: nodes are only ever appended
// (under the adding lock) and live for the process, so a release walks
// the list without a lock, a hook added meanwhile included or not.
struct ReleaseHookNode {
  LVirtualMachine::ReleaseHook hook;
  std::atomic<ReleaseHookNode*> next{nullptr};
};
std::atomic<ReleaseHookNode*> g_releaseHooks{nullptr};
std::mutex& ReleaseHookMutex() {
  static std::mutex mutex;
  return mutex;
}

// The links between machines and the machines made from them.
std::recursive_mutex& LinkMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
}  // namespace

bool LVirtualMachine::AddReleaseHook(ReleaseHook hook) {
  if (!hook) return false;
  std::lock_guard<std::mutex> lock(ReleaseHookMutex());
  std::atomic<ReleaseHookNode*>* end = &g_releaseHooks;
  for (ReleaseHookNode* node = end->load(std::memory_order_acquire); node;
       node = end->load(std::memory_order_acquire)) {
    if (node->hook == hook) return true;
    end = &node->next;
  }
  auto* node = new ReleaseHookNode;
  node->hook = hook;
  end->store(node, std::memory_order_release);
  return true;
}

void LVirtualMachine::LinkTo(LVirtualMachine* reference) {
  std::lock_guard<std::recursive_mutex> lock(LinkMutex());
  Unlink();
  if (!reference || reference == this) return;
  m_reference = reference;
  reference->m_derived.push_back(this);
}

void LVirtualMachine::Unlink() {
  std::lock_guard<std::recursive_mutex> lock(LinkMutex());
  if (!m_reference) return;
  std::erase(m_reference->m_derived, this);
  m_reference = nullptr;
}

void LVirtualMachine::ForgetDerived() {
  // They keep the classes they counted and go on as before; whoever reaches
  // the released reference through them sees it is gone.
  std::lock_guard<std::recursive_mutex> lock(LinkMutex());
  for (LVirtualMachine* machine : m_derived) {
    machine->m_reference = nullptr;
    machine->m_referenceReleased.store(true, std::memory_order_release);
  }
  m_derived.clear();
}

void LVirtualMachine::Release() {
  // Code of this machine still runs on this thread: released later.
  if (!ReleaseMayProceed(this)) return;
  TerminateAllThreads();
  ForgetDerived();
  for (ReleaseHookNode* node = g_releaseHooks.load(std::memory_order_acquire); node;
       node = node->next.load(std::memory_order_acquire))
    node->hook(this);
  DetachContextsOf(this);
  ForgetStaticData(this);
  m_class = nullptr;
  m_nativeBindings.clear();
  m_nativeFunctions.clear();
  if (m_globalNamespace) {
    if (!m_sharedNamespace) m_globalNamespace->ReleaseNamespace();
    // A copy whose reference was released holds the last counts of the
    // shared functions and classes: the functions go first, while the
    // classes they are instances of live.
    if (m_sharedNamespace && HasLostReference()) {
      std::map<std::u16string, LFunctionList> functions;
      {
        std::lock_guard<std::recursive_mutex> guard(m_globalNamespace->GetLock());
        functions.swap(m_globalNamespace->m_functions);
      }
      functions.clear();
    }
    // The classes this machine made into the shared copy (a function or
    // task type its compiles asked for) hold the copy as their parent and
    // the copy holds them: emptied, they let it go, and with it its counts
    // of the shared classes.
    if (m_sharedNamespace) {
      std::vector<LPtr<LNamespace>> own;
      {
        std::lock_guard<std::recursive_mutex> guard(m_globalNamespace->GetLock());
        for (auto& entry : m_globalNamespace->m_objects)
          if (entry.second && entry.second->GetMachine() == this) own.push_back(entry.second);
      }
      for (LPtr<LNamespace>& made : own) made->ReleaseNamespace();
    }
    m_globalNamespace.Reset();
    m_sharedNamespace = false;
  }
  // Classes no namespace lists: emptied, then let go.
  std::vector<LPtr<LClass>> orphans;
  orphans.swap(m_orphanClasses);
  for (LPtr<LClass>& orphan : orphans) orphan->ReleaseNamespace();
  orphans.clear();
  // The table keeps its stale values; its references are dropped once,
  // the pointer classes' (a machine made from another) before the Class
  // class they are instances of.
  if (m_holdsPointerClasses) {
    m_holdsPointerClasses = false;
    for (int32_t index = builtInClassCount - 1; index > builtInThread; index--)
      LPtr<LClass>::Release(m_builtInClasses[index]);
  }
  if (m_holdsBuiltInClasses) {
    m_holdsBuiltInClasses = false;
    for (int32_t index = builtInThread; index >= 0; index--) {
      if (index == builtInClass) continue;
      LPtr<LClass>::Release(m_builtInClasses[index]);
    }
    LPtr<LClass>::Release(m_builtInClasses[builtInClass]);
    LPtr<LClass>::Release(m_builtInClasses[builtInClass]);
  }
  // No longer one of its reference's derived machines.
  Unlink();
}

LClass* LVirtualMachine::GetClassAs(const std::u16string& name) {
  LNamespace* global = m_globalNamespace.Ptr();
  return global ? global->GetLocalClassAs(name) : nullptr;
}

LClass* LVirtualMachine::GetClassByPath(const std::u16string& path) {
  LPtr<LNamespace> scope(GetGlobalNamespace());
  if (!scope) return nullptr;
  size_t start = 0;
  for (size_t dot = path.find(u'.'); dot != std::u16string::npos; dot = path.find(u'.', start)) {
    LPtr<LNamespace> child(scope->GetLocalObjectAs(path.substr(start, dot - start)));
    if (!child) return nullptr;
    scope = child;
    start = dot + 1;
  }
  return scope->GetLocalClassAs(path.substr(start));
}

LClass* LVirtualMachine::FindDerivedClass(const std::u16string& name, bool (*ofKind)(LClass*)) const {
  if (LNamespace* global = m_globalNamespace.Ptr()) {
    LClass* found = global->GetLocalClassAs(name);
    if (found && ofKind(found)) return found;
  }
  for (const LPtr<LClass>& orphan : m_orphanClasses) {
    if (orphan->m_name == name && ofKind(orphan.Ptr())) return orphan.Ptr();
  }
  return nullptr;
}

void LVirtualMachine::RegisterDerivedClass(LClass* cls, LClass* baseClass, bool generated) {
  LNamespace* global = m_globalNamespace.Ptr();
  const std::u16string name = cls->m_name;
  if (global->AddClassAs(name, cls)) {
    LPtr<LClass>::Release(cls);
  } else {
    // The name is taken: the machine keeps the class it hands out.
    LCompiler::ReportErrorOnCurrent(msgClassDefinitionFailed, name.c_str(), nullptr);
    m_orphanClasses.emplace_back(cls);
  }
  if (baseClass) cls->AddSuperClass(baseClass);
  cls->ImplementClass();
  cls->CompleteClass();
  if (generated) cls->m_generated = 1;
}

LClass* LVirtualMachine::GetArrayClassOf(LClass* elementClass) {
  // Released or never initialised: the table is stale or empty.
  LNamespace* global = m_globalNamespace.Ptr();
  if (!global) return nullptr;
  if (!elementClass || elementClass == GetObjectClass()) return GetArrayClass();
  std::lock_guard<std::recursive_mutex> guard(global->GetLock());
  if (elementClass->m_arrayClassCache) return elementClass->m_arrayClassCache;
  const std::u16string name = FullNameOf(elementClass) + u"[]";
  LClass* cls = FindDerivedClass(name, IsKind<LArrayClass>);
  if (!cls) {
    LArrayClass* made = new LArrayClass(this, global, GetClassClass(), name.c_str(), elementClass);
    if (!made) return nullptr;
    InstallPrototypeIfMade(made, new LArrayObj(made));
    elementClass->m_arrayClassCache = made;
    RegisterDerivedClass(made, GetArrayClass(), true);
    return made;
  }
  elementClass->m_arrayClassCache = cls;
  return cls;
}

LClass* LVirtualMachine::GetMapClassOf(LClass* elementClass) {
  LNamespace* global = m_globalNamespace.Ptr();
  if (!global) return nullptr;
  if (!elementClass || elementClass == GetObjectClass()) return GetMapClass();
  std::lock_guard<std::recursive_mutex> guard(global->GetLock());
  if (elementClass->m_mapClassCache) return elementClass->m_mapClassCache;
  const std::u16string name = u"Map<" + FullNameOf(elementClass) + u">";
  LClass* cls = FindDerivedClass(name, IsKind<LMapClass>);
  if (!cls) {
    LMapClass* made = new LMapClass(this, global, GetClassClass(), name.c_str(), elementClass);
    if (!made) return nullptr;
    InstallPrototypeIfMade(made, new LMapObj(made));
    elementClass->m_mapClassCache = made;
    RegisterDerivedClass(made, GetMapClass(), true);
    return made;
  }
  elementClass->m_mapClassCache = cls;
  return cls;
}

LClass* LVirtualMachine::GetDataArrayClassOf(const LType& elementType, const std::vector<uint32_t>& dimensions) {
  LNamespace* global = m_globalNamespace.Ptr();
  if (!global) return nullptr;
  // Layouts and buffers are 32-bit: a zero dimension or a whole beyond
  // 2^31-1 bytes has no data-array class; nor has an empty dimension list
  // (its name would be the element's own).
  if (dimensions.empty()) return nullptr;
  int64_t bytes = elementType.GetDataBytes();
  for (uint32_t dimension : dimensions) {
    if (dimension == 0 || __builtin_mul_overflow(bytes, int64_t(dimension), &bytes) || bytes > INT32_MAX) {
      return nullptr;
    }
  }
  LString typeName;
  elementType.GetTypeName(typeName);
  std::u16string name = typeName;
  for (uint32_t dimension : dimensions) {
    LString digits;
    digits.IntegerOf(int64_t(dimension));
    name += u'[';
    name += digits;
    name += u']';
  }
  // Under the lock, two simultaneous requests receive one class object.
  std::lock_guard<std::recursive_mutex> guard(global->GetLock());
  if (LClass* cls = FindDerivedClass(name, IsKind<LDataArrayClass>)) return cls;
  LDataArrayClass* made = new LDataArrayClass(this, GetClassClass(), name.c_str(), elementType, dimensions);
  if (!made) return nullptr;
  RegisterDerivedClass(made, GetDataArrayClass(), true);
  return made;
}

LClass* LVirtualMachine::GetPointerClassOf(const LType& type) {
  LNamespace* global = m_globalNamespace.Ptr();
  if (!global) return nullptr;
  if (type.m_code == typeObject && !type.m_class) {
    return GetBuiltInClassAt(type.IsConst() ? builtInConstVoidPointer : builtInVoidPointer);
  }
  if (type.IsPrimitive()) {
    return GetBuiltInClassAt((type.IsConst() ? builtInConstPrimitivePointer : builtInPrimitivePointer) + type.m_code);
  }
  LStructureClass* structure = dynamic_cast<LStructureClass*>(type.GetStructureClass());
  LDataArrayClass* dataArray = structure ? nullptr : dynamic_cast<LDataArrayClass*>(type.GetDataArrayClass());
  if (!structure && !dataArray) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(global->GetLock());
  LPointerClass** cache = structure ? (type.IsConst() ? &structure->m_constPointerClassCache
                                                      : &structure->m_pointerClassCache)
                                    : &dataArray->m_pointerClassCache;
  if (*cache) return *cache;
  const std::u16string name = PointerClassName(type);
  LClass* cls = FindDerivedClass(name, IsKind<LPointerClass>);
  if (!cls) {
    LPointerClass* made = new LPointerClass(this, global, GetClassClass(), name.c_str(), type);
    if (!made) return nullptr;
    InstallPrototypeIfMade(made, new LPointerObj(made));
    RegisterDerivedClass(made, GetPointerClass(), true);
    cls = made;
  }
  if (LPointerClass* pointer = dynamic_cast<LPointerClass*>(cls)) *cache = pointer;
  return cls;
}

LClass* LVirtualMachine::GetExceptionClassAs(const char16_t* name) {
  LNamespace* global = m_globalNamespace.Ptr();
  if (!global) return nullptr;
  if (!name || !*name) return GetExceptionClass();
  std::lock_guard<std::recursive_mutex> guard(global->GetLock());
  const std::u16string text = name;
  if (LClass* found = FindDerivedClass(text, IsExceptionKind)) return found;
  LExceptionClass* made = new LExceptionClass(this, global, GetClassClass(), name);
  if (!made) return nullptr;
  InstallPrototypeIfMade(made, new LExceptionObj(made, u""));
  RegisterDerivedClass(made, GetExceptionClass(), false);
  return made;
}

LClass* LVirtualMachine::GetFunctionClassAs(LClass* baseClass, std::shared_ptr<LPrototype> prototype) {
  LNamespace* global = m_globalNamespace.Ptr();
  if (!global) return nullptr;
  if (!prototype) return GetFunctionClass();
  LString text;
  prototype->GetPrototypeString(text);
  const std::u16string name = u"Function<" + std::u16string(text) + u">";
  std::lock_guard<std::recursive_mutex> guard(global->GetLock());
  if (LClass* found = FindDerivedClass(name, IsKind<LFunctionClass>)) return found;
  LFunctionClass* made = new LFunctionClass(this, global, GetClassClass(), name.c_str(), prototype);
  if (!made) return nullptr;
  InstallPrototypeIfMade(made, new LFunctionObj(made, prototype));
  RegisterDerivedClass(made, baseClass ? baseClass : GetFunctionClass(), true);
  return made;
}

LClass* LVirtualMachine::GetTaskClassAs(const LType& resultType) {
  LNamespace* global = m_globalNamespace.Ptr();
  if (!global) return nullptr;
  if (resultType.m_code == typeObject && !resultType.m_class) return GetTaskClass();
  LString text;
  resultType.GetTypeName(text);
  const std::u16string name = u"Task<" + std::u16string(text) + u">";
  std::lock_guard<std::recursive_mutex> guard(global->GetLock());
  if (LClass* found = FindDerivedClass(name, IsKind<LTaskClass>)) return found;
  LTaskClass* made = new LTaskClass(this, global, GetClassClass(), name.c_str(), resultType);
  if (!made) return nullptr;
  InstallPrototypeIfMade(made, new LTaskObj(made));
  RegisterDerivedClass(made, GetTaskClass(), true);
  return made;
}

LClass* LVirtualMachine::GetThreadClassAs(const LType& resultType) {
  LNamespace* global = m_globalNamespace.Ptr();
  if (!global) return nullptr;
  if (resultType.m_code == typeObject && !resultType.m_class) return GetThreadClass();
  LString text;
  resultType.GetTypeName(text);
  const std::u16string name = u"Thread<" + std::u16string(text) + u">";
  std::lock_guard<std::recursive_mutex> guard(global->GetLock());
  if (LClass* found = FindDerivedClass(name, IsKind<LThreadClass>)) return found;
  LThreadClass* made = new LThreadClass(this, global, GetClassClass(), name.c_str(), resultType);
  if (!made) return nullptr;
  InstallPrototypeIfMade(made, new LThreadObj(made));
  RegisterDerivedClass(made, GetThreadClass(), true);
  return made;
}

}  // namespace Vantor
