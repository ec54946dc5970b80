#include "vantor/vantor_namespace.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/compiler/vantor_package.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_generic_instances.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor {

LNamespace::LNamespace(LVirtualMachine* machine, LNamespace* parent, LClass* namespaceClass, const char16_t* name)
    : LGenericObj(namespaceClass), m_machine(machine), m_name(name ? name : u"") {
  LPtr<LNamespace>::AddRef(parent);
  m_parent = parent;
}

LNamespace::LNamespace(const LNamespace& other)
    : LGenericObj(other),
      m_machine(other.m_machine),
      m_parent(other.m_parent),
      m_name(other.m_name),
      m_staticArrangement(other.m_staticArrangement),
      m_comments(other.m_comments),
      m_comment(other.m_comment) {
  std::lock_guard<std::recursive_mutex> guard(const_cast<LNamespace&>(other).m_lock);
  m_functions = other.m_functions;
  m_objects = other.m_objects;
  m_types = other.m_types;
  m_generics = other.m_generics;
}

LNamespace::~LNamespace() {
  m_comment.reset();
  m_comments.clear();
  m_generics.clear();
  m_types.clear();
  std::vector<LObject*> released;
  for (auto& entry : m_objects) released.push_back(entry.second.Detach());
  m_objects.clear();
  ReleaseFlat(released);
  m_functions.clear();
  m_staticArrangement.Clear();
  m_name.clear();
  released.push_back(m_parent.Detach());
  ReleaseFlat(released);
}

bool LNamespace::AsString(LString& text) {
  GetFullName(text);
  return true;
}

LObject* LNamespace::CloneObject() { return new LNamespace(*this); }

LObject* LNamespace::DuplicateObject() { return new LNamespace(*this); }

void LNamespace::ReleaseContents() { ReleaseNamespace(); }

void LNamespace::GetFullName(LString& name) {
  // The non-empty names from the root down, joined by "." (walked without
  // recursion, so any depth of nesting is printed).
  std::vector<const LString*> names;
  for (LNamespace* scope = this; scope; scope = scope->m_parent.Ptr()) {
    if (!scope->m_name.empty()) names.push_back(&scope->m_name);
  }
  std::u16string text;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!text.empty()) text += u'.';
    text += **it;
  }
  name = text;
}

void LNamespace::CopyFrom(LNamespace& other) {
  if (&other == this) return;
  // The variables: counted again, with their names and types.
  std::vector<LObject*> elements;
  std::map<std::u16string, uint32_t> names;
  std::vector<LType> types;
  other.LockNames();
  other.LockElements();
  elements = other.m_elements;
  for (LObject* element : elements) LPtr<LObject>::AddRef(element);
  names = other.m_names;
  types = other.m_elementTypes;
  other.UnlockElements();
  other.UnlockNames();
  RemoveAll();
  LockNames();
  LockElements();
  std::vector<LObject*> previous;
  previous.swap(m_elements);
  m_elements = std::move(elements);
  m_names = std::move(names);
  m_elementTypes = std::move(types);
  UnlockElements();
  UnlockNames();
  ReleaseFlat(previous);

  std::scoped_lock guard(m_lock, other.m_lock);
  m_staticArrangement = other.m_staticArrangement;
  m_functions = other.m_functions;
  m_objects = other.m_objects;
}

namespace {

// One outermost ReleaseNamespace on a thread: the members it meets wait
// here, held, instead of being emptied by recursion, so any depth of
// nesting runs in constant stack; each namespace is emptied once, which
// also ends rings of namespaces holding each other.
struct ReleaseWalk {
  std::unordered_set<LNamespace*> seen;
  std::vector<LPtr<LNamespace>> pending;
  std::vector<LPtr<LNamespace>> done;
};
thread_local ReleaseWalk* t_releaseWalk = nullptr;

}  // namespace

void LNamespace::ReleaseNamespace() {
  ReleaseWalk own;
  ReleaseWalk* walk = t_releaseWalk;
  const bool outermost = walk == nullptr;
  struct Leave {
    bool active;
    ~Leave() {
      if (active) t_releaseWalk = nullptr;
    }
  } leave{outermost};
  if (outermost) t_releaseWalk = walk = &own;
  if (walk->seen.insert(this).second) {
    LGenericObj::ReleaseContents();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto& entry : m_objects) {
      if (LNamespace* member = entry.second.Ptr()) {
        LPtr<LNamespace>::AddRef(member);
        walk->pending.emplace_back(member);
      }
    }
    m_parent.Reset();
    m_staticArrangement.Clear();
    m_functions.clear();
    m_types.clear();
    m_generics.clear();
    m_comments.clear();
    m_comment.reset();
  }
  if (!outermost) return;
  while (!walk->pending.empty()) {
    LPtr<LNamespace> next = walk->pending.back();
    walk->pending.pop_back();
    next->ReleaseContents();
    walk->done.push_back(next);
  }
}

void LNamespace::ClearNamespace() {
  ReleaseNamespace();
  std::vector<LObject*> released;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto& entry : m_objects) released.push_back(entry.second.Detach());
    m_objects.clear();
  }
  ReleaseFlat(released);
}

bool LNamespace::DefineObjectAs(const std::u16string& name, const LType& type, LObject* object) {
  // The test and the definition under one lock: of two threads defining one
  // name, one gets msgDuplicateDefinition.
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (FindElementAs(name) >= 0) {
    LPtr<LObject>::Release(object);
    LCompiler::ReportErrorOnCurrent(msgDuplicateDefinition, name.c_str(), nullptr);
    return false;
  }
  LPtr<LObject>::Release(SetElementAs(name, object));
  SetElementTypeAs(name, type);
  return true;
}

LType* LNamespace::GetElementTypePtrAs(const std::u16string& name) {
  const int64_t index = FindElementAs(name);
  if (index < 0 || static_cast<uint64_t>(index) >= m_elementTypes.size()) return nullptr;
  return &m_elementTypes[index];
}

LObject* LNamespace::GetObjectAs(const std::u16string& name) { return GetElementAs(name); }

bool LNamespace::AddClassAs(const std::u16string& name, LClass* cls) {
  bool taken;
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    taken = m_objects.count(name) != 0;
  }
  if (taken) {
    LCompiler::ReportErrorOnCurrent(msgDuplicateClass, name.c_str(), nullptr);
    return false;
  }
  return AddObjectAs(name, cls);
}

LClass* LNamespace::GetLocalClassAs(const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto found = m_objects.find(name);
  return found == m_objects.end() ? nullptr : dynamic_cast<LClass*>(found->second.Ptr());
}

LClass* LNamespace::GetClassAs(const std::u16string& name) {
  for (LNamespace* scope = this; scope; scope = scope->m_parent.Ptr()) {
    if (LClass* cls = scope->GetLocalClassAs(name)) return cls;
  }
  return nullptr;
}

LFunctionObj* LNamespace::AddFunctionAs(const std::u16string& name, LFunctionObj* function) {
  if (!function) return nullptr;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  function->m_namespace = this;
  function->m_name = name;
  return m_functions[name].AddFunction(function);
}

LFunctionList* LNamespace::GetFunctionListAs(const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto found = m_functions.find(name);
  return found == m_functions.end() ? nullptr : &found->second;
}

LFunctionObj* LNamespace::GetFunctionAs(const std::u16string& name, const LPrototype& arguments) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto found = m_functions.find(name);
  return found == m_functions.end() ? nullptr : found->second.FindFunction(arguments.GetArgumentTypes());
}

bool LNamespace::AddObjectAs(const std::u16string& name, LNamespace* object) {
  if (!object) return false;
  // This namespace or one of its parents as its own member would close the
  // parent chain into a ring, which every walk up the parents follows for
  // ever.
  for (LNamespace* scope = this; scope; scope = scope->m_parent.Ptr()) {
    if (scope == object) return false;
  }
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (m_objects.count(name)) return false;
  if (LPackage* package = LPackage::GetCurrent()) {
    package->m_definedClasses.push_back(object);
    object->m_package = package;
  }
  LPtr<LNamespace>::AddRef(object);
  m_objects.emplace(name, object);
  LPtr<LNamespace>::AddRef(this);
  object->m_parent = this;
  return true;
}

bool LNamespace::DefineTypeAs(const std::u16string& name, const LType& type, bool record, LClass* enumClass) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (m_types.count(name)) return false;
  if (record) {
    if (LPackage* package = LPackage::GetCurrent()) package->m_definedTypes.emplace_back(this, LString(name));
  }
  LType& stored = m_types.emplace(name, type).first->second;
  if (record || enumClass) {
    LString full;
    GetFullName(full);
    std::u16string text = full;
    if (!text.empty()) text += u'.';
    text += name;
    auto alias = std::make_shared<LType::Alias>(text.c_str(), text.size());
    alias->m_enumClass = enumClass;
    alias->m_modifiers = type.m_modifiers;
    stored.SetAlias(std::move(alias));
  }
  return true;
}

bool LNamespace::DefineGenericAs(const std::u16string& name, const LGenericDecl& generic) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_generics.emplace(name, generic).second;
}

LNamespace* LNamespace::GetLocalObjectAs(const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto found = m_objects.find(name);
  if (found == m_objects.end()) return nullptr;
  LPtr<LNamespace>::AddRef(found->second.Ptr());
  return found->second.Ptr();
}

LType* LNamespace::GetLocalTypeAs(const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto found = m_types.find(name);
  return found == m_types.end() ? nullptr : &found->second;
}

LGenericDecl* LNamespace::GetLocalGenericAs(const std::u16string& name) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  auto found = m_generics.find(name);
  return found == m_generics.end() ? nullptr : &found->second;
}

LNamespace* LNamespace::FindObjectAs(const std::u16string& name) {
  for (LNamespace* scope = this; scope; scope = scope->m_parent.Ptr()) {
    if (LNamespace* object = scope->GetLocalObjectAs(name)) return object;
  }
  return nullptr;
}

LNamespace* LNamespace::FindObjectIn(const std::vector<LNamespace*>& scopes, const std::u16string& name) {
  for (LNamespace* scope : scopes) {
    if (LNamespace* object = scope ? scope->FindObjectAs(name) : nullptr) return object;
  }
  return nullptr;
}

LClass* LNamespace::FindClassIn(const std::vector<LNamespace*>& scopes, const std::u16string& name) {
  for (LNamespace* scope : scopes) {
    if (LClass* cls = scope ? scope->GetClassAs(name) : nullptr) return cls;
  }
  return nullptr;
}

LType* LNamespace::FindTypeIn(const std::vector<LNamespace*>& scopes, const std::u16string& name) {
  for (LNamespace* scope : scopes) {
    if (LType* type = scope ? scope->GetLocalTypeAs(name) : nullptr) return type;
  }
  return nullptr;
}

LGenericDecl* LNamespace::FindGenericIn(const std::vector<LNamespace*>& scopes, const std::u16string& name) {
  for (LNamespace* scope : scopes) {
    if (LGenericDecl* generic = scope ? scope->GetLocalGenericAs(name) : nullptr) return generic;
  }
  return nullptr;
}

LType::LComment* LNamespace::AddComment(const char16_t* text) {
  if (!text || !*text) return nullptr;
  auto comment = std::make_shared<LType::LComment>(text);
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_comments.push_back(comment);
  return comment.get();
}

void LNamespace::SetComment(const char16_t* text) {
  auto comment = std::make_shared<LType::LComment>(text ? text : u"");
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_comment = std::move(comment);
}

namespace {

std::recursive_mutex& InstancesMutex() {
  static std::recursive_mutex lock;
  return lock;
}

// The instances this thread is making, innermost last.
thread_local std::vector<LNamespace*> t_making;

// The instances any thread is still making. A class is complete once its
// members are declared, but its method bodies are compiled after that:
// until they are, another thread must wait for the maker.
struct MakingInstances {
  std::mutex lock;
  std::unordered_set<LNamespace*> instances;
};

MakingInstances& Making() {
  static MakingInstances* making = new MakingInstances;  // never destroyed: used by any thread
  return *making;
}

bool BeingMade(LNamespace* instance) {
  MakingInstances& making = Making();
  std::lock_guard<std::mutex> lock(making.lock);
  return making.instances.count(instance) != 0;
}

void SetBeingMade(LNamespace* instance, bool on) {
  MakingInstances& making = Making();
  std::lock_guard<std::mutex> lock(making.lock);
  if (on) making.instances.insert(instance);
  else making.instances.erase(instance);
}

// The instance under name in scope, with a reference added: a class, or
// for a namespace generic a namespace among the scope's objects.
LNamespace* MadeInstance(LNamespace* scope, int32_t kind, const std::u16string& name) {
  if (LClass* existing = scope->GetClassAs(name)) {
    LPtr<LNamespace>::AddRef(existing);
    return existing;
  }
  return kind == 7 ? scope->GetLocalObjectAs(name) : nullptr;
}

}  // namespace

LNamespace* FindGenericInstance(const LGenericDecl& generic, const std::u16string& name) {
  LNamespace* scope = generic.scope.Ptr();
  LNamespace* found = scope ? MadeInstance(scope, generic.kind, name) : nullptr;
  if (!found) return nullptr;
  if (std::find(t_making.begin(), t_making.end(), found) != t_making.end()) return found;
  if (auto* cls = dynamic_cast<LClass*>(found); cls && cls->IsCompleted() && !BeingMade(found)) return found;
  // Another thread may be making it: it is done once the lock is free.
  std::lock_guard<std::recursive_mutex> wait(InstancesMutex());
  return found;
}

LNamespace* LNamespace::InstantiateGeneric(const LGenericDecl& generic, const std::vector<LType>& arguments,
                                           LCompiler* compiler) {
  LNamespace* scope = generic.scope.Ptr();
  if (!scope) return nullptr;
  std::u16string name = generic.name;
  name += u'<';
  for (size_t i = 0; i < arguments.size(); i++) {
    if (i) name += u',';
    LString typeName;
    arguments[i].GetTypeName(typeName);
    name += typeName;
  }
  name += u'>';
  if (LNamespace* existing = FindGenericInstance(generic, name)) return existing;
  if (arguments.size() != generic.parameterNames.size()) {
    if (compiler) compiler->OnError(msgGenericArgumentMismatch, name.c_str(), nullptr);
    else LCompiler::ReportErrorOnCurrent(msgGenericArgumentMismatch, name.c_str(), nullptr);
    return nullptr;
  }
  std::lock_guard<std::recursive_mutex> making(InstancesMutex());
  // Made by another thread while this one waited.
  if (LNamespace* existing = MadeInstance(scope, generic.kind, name)) return existing;
  LVirtualMachine* machine = scope->m_machine;
  LClass* classClass = machine ? machine->GetClassClass() : nullptr;
  LNamespace* instance;
  if (generic.kind == 6) {
    instance = new LStructureClass(machine, nullptr, classClass, name.c_str());
  } else if (generic.kind == 7) {
    instance = new LNamespace(machine, nullptr, machine ? machine->GetNamespaceClass() : nullptr, name.c_str());
  } else {
    instance = new LGenericObjClass(machine, nullptr, classClass, name.c_str());
  }
  if (!instance) return nullptr;
  LPtr<LNamespace> held(instance);
  SetBeingMade(instance, true);
  struct Made {
    LNamespace* instance;
    ~Made() { SetBeingMade(instance, false); }
  } made{instance};
  if (!scope->AddObjectAs(name, instance)) return nullptr;
  for (size_t i = 0; i < arguments.size(); i++) instance->DefineTypeAs(generic.parameterNames[i], arguments[i]);
  if (compiler) {
    std::vector<LNamespace*> searchList{instance};
    if (scope != instance) searchList.push_back(scope);
    t_making.push_back(instance);
    compiler->CompileGenericBody(generic, instance, searchList);
    t_making.pop_back();
  }
  if (LClass* cls = dynamic_cast<LClass*>(instance)) cls->m_generated = 1;
  return held.Detach();
}

}  // namespace Vantor
