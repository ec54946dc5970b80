/*
 * Builds a class from its bases and answers what is asked of it at run time: derivation, function
 * tables, operators, new instances and finalizing. The super class comes first, because its
 * function table, base views and operators replace what the class holds; interfaces and own
 * functions are then added on top. Completion makes the default images, binds the finalizer and
 * opens the class for derivation. Views of base tables are shared between classes and copied just
 * before a change. The checks that refuse a base run before anything is altered.
 */
#include "vantor/vantor_class.h"

#include <unordered_set>

#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_function_obj.h"

namespace Vantor {

namespace {

// Compares by object, not by signature: a different function with the same name and arguments is
// not held here and goes on to the signature search in MergeImplementedFunctions.
bool HoldsFunction(const LFunctionTable& table, const std::u16string& name, const LFunctionObj* function) {
  if (const std::vector<int32_t>* indices = table.FindVariation(name))
    for (int32_t index : *indices)
      if (index >= 0 && size_t(index) < table.m_functions.size() && table.m_functions[size_t(index)].Ptr() == function)
        return true;
  return false;
}

// Changes nothing, so AddSuperClass can leave a shared view shared when it has nothing to hide.
bool HoldsPrivateFunctions(const LFunctionTable& table) {
  for (const LPtr<LFunctionObj>& entry : table.m_functions)
    if (entry && entry->GetAccess() == accessPrivate) return true;
  return false;
}

// The view to change, copied first when another class shares it.
LFunctionTable& OwnView(std::shared_ptr<LFunctionTable>& view) {
  // A count of 1 means this map entry is the only holder and the table can be changed in place.
  // With a count of 3, this entry moves to a fresh copy and the other two holders keep the old
  // table unchanged.
  if (view.use_count() > 1) view = std::make_shared<LFunctionTable>(*view);
  return *view;
}

}  // namespace

LClass::LClass(LVirtualMachine* machine, LNamespace* parent, LClass* classOfClass, const char16_t* name)
    : LNamespace(machine, parent, classOfClass, name) {}

// The copied map points at the same views as the other class's map, so the next change on either
// side goes through OwnView and copies the view concerned.
LClass::LClass(const LClass& other)
    : LNamespace(other),
      m_superClass(other.m_superClass),
      m_implementClasses(other.m_implementClasses),
      m_functionTable(other.m_functionTable),
      m_baseFunctionTables(other.m_baseFunctionTables),
      m_finalizer(other.m_finalizer),
      m_prototypeObject(other.m_prototypeObject),
      m_prototypeArrangement(other.m_prototypeArrangement),
      m_instanceDataSize(other.m_instanceDataSize),
      m_arrayClassCache(other.m_arrayClassCache),
      m_mapClassCache(other.m_mapClassCache),
      m_unaryOperators(other.m_unaryOperators),
      m_binaryOperators(other.m_binaryOperators) {}

// The fields go in the reverse of their order, as the members are
// destroyed; nothing to add.
LClass::~LClass() = default;

LObject* LClass::CloneObject() { return new LClass(*this); }

LObject* LClass::DuplicateObject() { return new LClass(*this); }

void LClass::ReleaseNamespace() {
  LNamespace::ReleaseNamespace();
  m_functionTable = LFunctionTable();
  m_baseFunctionTables.clear();
  // A plain pointer to a function that the tables count, so it has to go with them; otherwise
  // DisposeObject could call a function already released.
  m_finalizer = nullptr;
  m_prototypeObject.Reset();
  m_prototypeArrangement.Clear();
  m_instanceDataSize = 0;
  m_unaryOperators.clear();
  m_binaryOperators.clear();
}

int32_t LClass::IsInstanceOf(LClass* other) {
  // The class itself and a plain chain of super classes need no search
  // lists (every call and cast asks this).
  // Bounded, so a chain that loops falls to the search below.
  LClass* chain = this;
  // Stops at the first class that has interfaces without comparing it; the search below then
  // starts again from this class. Running off the end of the chain proves that no base matches,
  // and a null argument also ends as 0.
  for (int steps = 0; chain && chain->m_implementClasses.empty() && steps < 256; chain = chain->m_superClass, ++steps)
    if (chain == other) return 1;
  if (!chain) return 0;
  // Depth first, super class before interfaces, each class once.
  std::vector<LClass*> pending{this};
  // Classes are marked when pushed, not when popped, so a base reached along two lines enters the
  // list once.
  std::unordered_set<LClass*> seen{this};
  while (!pending.empty()) {
    LClass* cls = pending.back();
    pending.pop_back();
    if (cls == other) return 1;
    for (auto it = cls->m_implementClasses.rbegin(); it != cls->m_implementClasses.rend(); ++it) {
      if (*it && seen.insert(*it).second) pending.push_back(*it);
    }
    if (cls->m_superClass && seen.insert(cls->m_superClass).second) pending.push_back(cls->m_superClass);
  }
  return 0;
}

// A view returned for a base may be shared with other classes, so changes belong in OwnView. That
// call can put a new table in the map, which leaves a pointer fetched earlier on the old one.
LFunctionTable* LClass::GetFunctionTableOf(LClass* cls) {
  if (cls == this) return &m_functionTable;
  auto found = m_baseFunctionTables.find(cls);
  return found == m_baseFunctionTables.end() ? nullptr : found->second.get();
}

LObject* LClass::NewInstance() {
  if (LObject* prototype = m_prototypeObject.Ptr()) return prototype->CloneObject();
  return new LObject(this);
}

// The finalizer runs once, in the thread's current context, on the object
// raised to two references: one for the argument list, one guard. When it
// stored the object somewhere, the guard stays for the releasing LPtr to
// give back, so the object lives on (marked finalised) and its last
// release deletes it without running the finalizer again.
void LClass::DisposeObject(LObject* object) {
  LFunctionObj* finalizer = m_finalizer;
  // Returning here leaves the count as it was, so the caller goes on to delete the object. A
  // finalizer with neither native routine nor code has nothing to run.
  if (!object || object->m_finalised || !finalizer || (!finalizer->m_native && !finalizer->m_code)) return;
  LContext* context = LContext::GetCurrent();
  if (!context) return;
  // Set before the call, so a release of the object while the finalizer runs cannot start it a
  // second time.
  object->m_finalised = true;
  object->m_refCount.fetch_add(2, std::memory_order_relaxed);
  {
    // The smart pointer takes over a reference without counting, hence the AddRef that follows. It
    // keeps the function alive during the call, as m_finalizer itself holds no count.
    LPtr<LFunctionObj> hold(finalizer);
    LPtr<LFunctionObj>::AddRef(finalizer);
    const LValue self(object);
    context->SyncCallFunction(finalizer, &self, 1);
  }
  // Only the guard left: nothing kept the object; the caller deletes it.
  if (object->m_refCount.load(std::memory_order_acquire) == 1) object->m_refCount.store(0, std::memory_order_relaxed);
}

bool LClass::CanDeriveFrom(LClass* cls) {
  if (!cls) return false;
  // The base graph decides, not a kind's own rule: covariant containers
  // and pointers to agreeing types are instances without a base edge.
  if (cls == this || cls->GetFunctionTableOf(this) || cls->LClass::IsInstanceOf(this)) {
    LCompiler::ReportErrorOnCurrent(msgCircularInterface, m_name.c_str(), cls->m_name.c_str());
    return false;
  }
  // Deriving copies the base's functions, layout and operators as they are at that moment, so
  // anything added to an unfinished base later would not reach this class.
  if (!cls->IsCompleted()) {
    LCompiler::ReportErrorOnCurrent(msgUndefinedSuperClass, m_name.c_str(), cls->m_name.c_str());
    return false;
  }
  return true;
}

// Call this before adding interfaces, functions or operators: the assignments further down
// overwrite both kinds of function table and both operator lists with the super class's.
bool LClass::AddSuperClass(LClass* superClass) {
  if (!superClass) return false;
  if (m_superClass) {
    LCompiler::ReportErrorOnCurrent(msgMultipleInheritance, m_name.c_str(), superClass->m_name.c_str());
    return false;
  }
  if (!CanDeriveFrom(superClass)) return false;
  // A layout that would pass 2^31-1 bytes cannot be inherited: refused
  // before anything changes.
  if (!m_prototypeArrangement.FitsMerge(superClass->m_prototypeArrangement)) {
    LCompiler::ReportErrorOnCurrent(msgClassDefinitionFailed, m_name.c_str(), superClass->m_name.c_str());
    return false;
  }
  m_superClass = superClass;

  // A prototype object set beforehand is kept; only a class without one gets a clone of the super
  // class's.
  if (!m_prototypeObject && superClass->m_prototypeObject) {
    if (LObject* clone = superClass->m_prototypeObject->CloneObject()) {
      // Instances are cloned from this object, so without the change of class they would still
      // belong to the super class.
      clone->m_class = this;
      if (auto* generic = dynamic_cast<LGenericObj*>(clone)) {
        const int64_t count = generic->GetElementCount();
        for (int64_t i = 0; i < count; i++) {
          LType type;
          generic->GetElementTypeAt(type, i);
          // Private elements keep their place and type and become hidden. Only the access bits are
          // exchanged; the other modifiers stay.
          if ((type.m_modifiers & accessMask) == accessPrivate) {
            type.m_modifiers = (type.m_modifiers & ~uint32_t(accessMask)) | accessHidden;
            generic->SetElementTypeAt(i, type);
          }
        }
      }
      // The pointer takes over the reference the clone was created with, so no AddRef is needed,
      // unlike in SetPrototypeObject.
      m_prototypeObject = clone;
    }
  }

  if (!InheritArrangement(m_prototypeArrangement, superClass->m_prototypeArrangement)) {
    // Only the default image could not grow: the members are still laid
    // out, the instances start from zeros.
    m_prototypeArrangement.Merge(superClass->m_prototypeArrangement);
  }
  for (auto& member : m_prototypeArrangement.m_members) {
    uint32_t& modifiers = member.second.type.m_modifiers;
    if ((modifiers & accessMask) == accessPrivate) modifiers = (modifiers & ~uint32_t(accessMask)) | accessHidden;
  }
  UpdateInstanceDataSize();

  m_functionTable = superClass->m_functionTable;
  m_baseFunctionTables = superClass->m_baseFunctionTables;
  // The super class holds its own table by value, so there is nothing to share yet and the view
  // starts as a copy.
  if (!m_baseFunctionTables.count(superClass))
    m_baseFunctionTables.emplace(superClass, std::make_shared<LFunctionTable>(superClass->m_functionTable));
  m_functionTable.HidePrivateFunctions();
  // The test comes before OwnView because OwnView copies a shared table even when hiding would
  // change nothing.
  for (auto& entry : m_baseFunctionTables)
    if (HoldsPrivateFunctions(*entry.second)) OwnView(entry.second).HidePrivateFunctions();

  // The copied records still name the super class as owner, which is how FindBinaryOperator tells
  // them from this class's own.
  m_unaryOperators = superClass->m_unaryOperators;
  m_binaryOperators = superClass->m_binaryOperators;
  return true;
}

bool LClass::AddImplementClass(LClass* interfaceClass) {
  if (!interfaceClass) return false;
  if (!CanDeriveFrom(interfaceClass)) return false;
  m_implementClasses.push_back(interfaceClass);
  if (LObject* prototype = interfaceClass->m_prototypeObject.Ptr(); prototype && prototype->GetElementCount() != 0) {
    LCompiler::ReportErrorOnCurrent(msgInterfaceHasMembers, m_name.c_str(), interfaceClass->m_name.c_str());
  }
  if (interfaceClass->m_prototypeArrangement.m_size != 0) {
    LCompiler::ReportErrorOnCurrent(msgInterfaceHasMembers, m_name.c_str(), interfaceClass->m_name.c_str());
  }
  MergeImplementedFunctions(interfaceClass);
  UpdateInstanceDataSize();
  return true;
}

void LClass::MergeImplementedFunctions(LClass* interfaceClass) {
  // A view already present stays, since it may carry overrides of this class or its super class; a
  // new one is shared with the interface.
  for (const auto& entry : interfaceClass->m_baseFunctionTables) {
    if (!m_baseFunctionTables.count(entry.first)) m_baseFunctionTables.emplace(entry.first, entry.second);
  }
  if (!m_baseFunctionTables.count(interfaceClass)) {
    m_baseFunctionTables.emplace(interfaceClass, std::make_shared<LFunctionTable>(interfaceClass->m_functionTable));
  }
  const LFunctionTable& table = interfaceClass->m_functionTable;
  // The interface must not be this class itself, as appending would alter the table being walked.
  // CanDeriveFrom rules that out for AddImplementClass.
  for (const auto& [name, indices] : table.m_names) {
    for (const int32_t index : indices) {
      LFunctionObj* function = table.m_functions[index].Ptr();
      if (!function || !function->m_prototype) continue;
      // Reached already (a base both lines of a lattice share, the Object
      // class's protected functions) or hidden (a base's private one, only
      // ever reached through that base's own table): not added again, else
      // the table doubles at every level of a lattice.
      if (function->GetAccess() == accessHidden || HoldsFunction(m_functionTable, name, function)) continue;
      const LPrototype& prototype = *function->m_prototype;
      const int32_t own = m_functionTable.FindFunction(name, prototype.GetArgumentTypes(), nullptr, accessPublic);
      if (own < 0) {
        m_functionTable.AppendFunction(name, function);
        continue;
      }
      const LFunctionObj* existing = m_functionTable.m_functions[own].Ptr();
      const LPrototype& mine = *existing->m_prototype;
      // When return type and constness agree as well, the function already held serves for the
      // interface's and nothing is appended.
      if (!LPrototype::IsSameType(mine.m_returnType, prototype.m_returnType) ||
          mine.IsConstMethod() != prototype.IsConstMethod()) {
        LString text;
        prototype.GetPrototypeString(text);
        LCompiler::ReportWarningOnCurrent(msgReturnTypeMismatch, 3, name.c_str(), text.c_str());
        m_functionTable.AppendFunction(name, function);
      }
    }
  }
}

bool LClass::InheritArrangement(LArrangementBuffer& target, const LArrangementBuffer& base) {
  // Gathered before the merge, because afterwards the name leads to the base's member and the type
  // to report would be lost.
  std::vector<std::pair<std::u16string, LType>> collided;
  for (const auto& member : base.m_members) {
    auto held = target.m_members.find(member.first);
    if (held != target.m_members.end()) collided.emplace_back(member.first, held->second.type);
  }
  if (!target.MergeWithBuffer(base)) return false;
  for (const auto& [name, type] : collided) {
    LString text;
    type.GetTypeName(text);
    LCompiler::ReportWarningOnCurrent(msgMemberNameClash, 1, name.c_str(), text.c_str());
  }
  return true;
}

void LClass::AddFunction(LFunctionTable::AddResult& result, const std::u16string& name, LFunctionObj* function,
                         const LPrototype* match) {
  result = LFunctionTable::AddResult();
  if (!function) return;
  function->m_ownerClass = this;
  m_functionTable.AddFunction(result, name, function, match, false);
  for (auto& [cls, table] : m_baseFunctionTables) {
    // Only a view holding the name can change (an override, or a hidden
    // copy of an overload of another return type).
    if (cls == this || !table->FindVariation(name)) continue;
    // The caller's result describes the own table only; what a view replaced is dropped with this
    // local.
    LFunctionTable::AddResult overridden;
    OwnView(table).AddFunction(overridden, name, function, match, true);
  }
}

void LClass::CompleteClass() {
  m_staticArrangement.GetBuffer();
  m_prototypeArrangement.GetBuffer();
  if (auto* generic = dynamic_cast<LGenericObj*>(m_prototypeObject.Ptr())) generic->UpdateInstanceData();
  // The own table began as a copy of the super class's, so an inherited finalize can be found here
  // too.
  const int32_t index = m_functionTable.FindFunction(u"finalize", {}, nullptr, accessPrivate);
  if (index >= 0) m_finalizer = m_functionTable.m_functions[index].Ptr();
  // Set last, because from here on CanDeriveFrom accepts this class as a base and others copy its
  // tables and layout.
  m_completed = 1;
}

void LClass::SetPrototypeObject(LObject* object) {
  // Counting comes before the assignment, so setting the object already held cannot drop its last
  // reference.
  LPtr<LObject>::AddRef(object);
  m_prototypeObject = object;
}

// The own table includes functions taken from bases and interfaces, so an abstract one counts
// until AddFunction replaces it.
bool LClass::HasAbstractFunction() const {
  for (const LPtr<LFunctionObj>& function : m_functionTable.m_functions) {
    if (function && function->m_prototype && (function->m_prototype->m_modifiers & modifierAbstract)) return true;
  }
  return false;
}

LObject* LClass::GetPrototypeObject() const {
  LObject* object = m_prototypeObject.Ptr();
  LPtr<LObject>::AddRef(object);
  return object;
}

void LClass::GetGenericName(LString& name) const {
  // "Array<Integer>" gives "Array"; a name that begins with the bracket is kept whole, so the
  // result is not cut to nothing.
  const size_t bracket = m_name.find(u'<');
  name = bracket == std::u16string::npos || bracket == 0 ? std::u16string(m_name) : m_name.substr(0, bracket);
}

// The size is a stored result, so whatever changes the arrangement has to call this again, as
// AddSuperClass does after merging.
void LClass::UpdateInstanceDataSize() {
  m_instanceDataSize = static_cast<int32_t>(m_prototypeArrangement.GetStorageSize());
}

// A record is reachable at access when no script function implements it or
// the function's level is at most access.
template <class Record>
static bool IsAccessible(const Record& record, uint32_t access) {
  return !record.function || record.function->GetAccess() <= access;
}

// The pointer leads into the vector, so storing another operator can invalidate it.
LUnaryOperator* LClass::FindUnaryOperator(int32_t code, uint32_t access) {
  for (LUnaryOperator& record : m_unaryOperators) {
    if (record.code == code && IsAccessible(record, access)) return &record;
  }
  return nullptr;
}

LBinaryOperator* LClass::FindBinaryOperator(int32_t code, const LType& rightType, uint32_t access) {
  // The first pass takes only this class's records, so an own operator that needs a conversion
  // still wins over an inherited one of the exact type; the second pass takes the whole list.
  for (const bool ownOnly : {true, false}) {
    for (LBinaryOperator& record : m_binaryOperators) {
      if (ownOnly && record.ownerClass != this) continue;
      if (record.code != code || !IsAccessible(record, access)) continue;
      const int32_t conversion = rightType.GetConversion(record.rightType);
      // The first record within the range is taken, without comparing how good the conversions
      // are, so the order in the list decides.
      if (conversion >= 1 && conversion <= 9) return &record;
    }
  }
  return nullptr;
}

void LClass::AddUnaryOperator(int32_t code, const LType& resultType, LUnaryOperatorRoutine routine, int32_t extra,
                              uint8_t operatorFlag, uint8_t constSafe, const char16_t* description) {
  LUnaryOperator record;
  record.code = code;
  record.description = description;
  record.operatorFlag = operatorFlag;
  record.constSafe = constSafe;
  record.resultType = resultType;
  record.ownerClass = this;
  record.routine = routine;
  record.extra = extra;
  StoreUnaryOperator(record);
}

void LClass::AddBinaryOperator(int32_t code, const LType& resultType, const LType& rightType,
                               LBinaryOperatorRoutine routine, int32_t extra, uint8_t operatorFlag, uint8_t constSafe,
                               const char16_t* description) {
  LBinaryOperator record;
  record.code = code;
  record.description = description;
  record.operatorFlag = operatorFlag;
  record.constSafe = constSafe;
  record.resultType = resultType;
  // Both the own-records pass of FindBinaryOperator and the placing in StoreBinaryOperator depend
  // on this owner.
  record.ownerClass = this;
  record.routine = routine;
  record.rightType = rightType;
  record.extra = extra;
  StoreBinaryOperator(record);
}

void LClass::StoreUnaryOperator(const LUnaryOperator& record) {
  for (auto it = m_unaryOperators.begin(); it != m_unaryOperators.end(); ++it) {
    if (it->code == record.code) {
      // Erasing invalidates the iterator, so the loop must end here; one record per code means
      // there is no second to look for.
      m_unaryOperators.erase(it);
      break;
    }
  }
  m_unaryOperators.push_back(record);
}

void LClass::StoreBinaryOperator(const LBinaryOperator& record, const LType* matchType) {
  const LType& same = matchType ? *matchType : record.rightType;
  for (auto it = m_binaryOperators.begin(); it != m_binaryOperators.end(); ++it) {
    if (it->code != record.code) continue;
    if (LPrototype::IsSameType(it->rightType, same)) {
      m_binaryOperators.erase(it);
      // The iterator is invalid after the erase, so the function appends and returns at once.
      m_binaryOperators.push_back(record);
      return;
    }
    if (it->ownerClass != record.ownerClass) {
      // Goes ahead of the other owner's record, so a search in list order meets the new one first.
      // The walk ends here: an equal record further on stays in the list behind it.
      m_binaryOperators.insert(it, record);
      return;
    }
  }
  m_binaryOperators.push_back(record);
}

}  // namespace Vantor
