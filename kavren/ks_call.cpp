// KSContext: function and method calls.
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kavren/ks_held.h"
#include "kavren/ks_native_object.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_text_join.h"
#include "kavren/ks_array.h"
#include "kavren/ks_class.h"
#include "kavren/ks_code.h"
#include "kavren/ks_context.h"
#include "kavren/ks_debugger.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_generic_object.h"
#include "kavren/ks_compile_budget.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_namespace.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_object.h"
#include "kavren/ks_structure.h"
#include "kavren/ks_virtual_machine.h"
#include "system/s_string.h"

namespace Kavren {

using MSystem::SString;

namespace {

// Arguments collected from an Array: room for 31 in place, beyond that a
// heap vector rounded up to a multiple of 8 entries.
class ArgumentVector {
 public:
  static constexpr int32_t kInPlace = 31;
  explicit ArgumentVector(int32_t count) : m_nCount(0) {
    if (count <= kInPlace) {
      m_pItems = m_inPlace;
    } else {
      m_items.SetLength(static_cast<uint32_t>((count + 7) & ~7));
      m_pItems = m_items.GetLength() ? &m_items[0] : nullptr;
    }
    if (m_pItems) m_nCapacity = count;
  }
  ArgumentVector(const ArgumentVector&) = delete;
  ArgumentVector& operator=(const ArgumentVector&) = delete;
  bool IsValid() const { return m_pItems != nullptr; }
  void Add(KSObject* object) {
    if (m_nCount < m_nCapacity) m_pItems[m_nCount++] = object;
  }
  KSObject** Get() { return m_pItems; }
  int32_t GetCount() const { return m_nCount; }
  void ReleaseAll(KSContext* context) {
    for (int32_t i = 0; i < m_nCount; ++i) context->ReleaseObject(m_pItems[i]);
    m_nCount = 0;
  }

 private:
  KSObject* m_inPlace[kInPlace] = {};
  MSystem::SArray<KSObject*> m_items;
  KSObject** m_pItems = nullptr;
  int32_t m_nCount;
  int32_t m_nCapacity = 0;
};

}  // namespace

namespace {

// The objects a scope reaches through counted links: members of scopes,
// maps and other named objects, a namespace's outer scope and with-object,
// elements of arrays, targets of references and pointers, and the
// captured scopes of functions. Classes and the machine are not entered
// (they outlive every call). Past kCycleWalkLimit objects the walk gives
// up, and only the functions the scope alone holds are let go: the walk
// runs at every end of a captured scope, and must stay short.
constexpr uint32_t kCycleWalkLimit = 8192;
// The limit of a walk at the end of a top-level run: a run that kept
// thousands of closures in a variable of its own is collected whole.
constexpr uint32_t kWholeWalkLimit = 1u << 20;

class ScopeGraph {
 public:
  explicit ScopeGraph(uint32_t limit) : m_nLimit(limit) {}
  // False when the graph grew past the limit. Each root has one holder of
  // its own that does not count (the frame or list being left).
  // Scopes of frames still running are held by their frames: the walk
  // does not enter them (what they reach stays), so a block's walk does
  // not cross the whole call.
  void StopAt(KSObject* scope) {
    if (scope) m_stops.insert(scope);
  }
  bool Walk(KSObject* const* roots, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) m_stops.erase(roots[i]);
    for (uint32_t i = 0; i < count; ++i) Visit(roots[i]);
    m_nRoots = static_cast<uint32_t>(m_nodes.size());
    for (uint32_t at = 0; at < m_nodes.size(); ++at) {
      KSObject* node = m_nodes[at].object;
      const int32_t kind = node->GetKind();
      if (auto* names = ks_cast<KSGenericObject>(node)) {
        if (kind == kKindClass) continue;
        KSGenericObject::MemberTable& table = names->GetMemberTable();
        for (int32_t i = 0; i < table.GetCount() && !m_bOverflow; ++i) Link(at, table.GetRecord(i)->value);
        if (auto* scope = ks_cast<KSNamespace>(node)) {
          Link(at, scope->GetOuter());
          Link(at, scope->GetWithObject());
        }
      } else if (auto* dynamic = ks_cast<KSDynamicObject>(node)) {
        KSGenericObject::MemberTable& table = dynamic->GetMemberTable();
        for (int32_t i = 0; i < table.GetCount() && !m_bOverflow; ++i) Link(at, table.GetRecord(i)->value);
        Link(at, dynamic->GetDefaultMember());
        if (auto* function = ks_cast<KSFunctionObject>(node)) {
          for (int32_t i = 0; i < function->GetPrototypeCount(); ++i)
            if (KSFunctionPrototype* p = function->GetPrototype(i)) Link(at, p->GetCapturedScope());
        }
      } else if (auto* array = ks_cast<KSArray>(node)) {
        for (uint32_t i = 0; i < array->GetCount() && !m_bOverflow; ++i) Link(at, array->GetItem(i));
      } else if (auto* reference = ks_cast<KSReference>(node)) {
        Link(at, reference->GetTarget());
      }
      if (m_bOverflow) return false;
    }
    return true;
  }
  // The functions that no object outside the graph reaches: every node is
  // held from outside when its count passes the links inside (the root's
  // own holder, the frame being left, not counted), and what those reach
  // stays.
  void CollectUnreachableFunctions(MSystem::SPointerArray<KSFunctionObject>& functions) {
    std::vector<uint32_t> work;
    for (uint32_t i = 0; i < m_nodes.size(); ++i) {
      const int64_t held = m_nodes[i].object->GetRefCount() - (i < m_nRoots ? 1 : 0);
      if (held > m_nodes[i].inside) {
        m_nodes[i].live = true;
        work.push_back(i);
      }
    }
    while (!work.empty()) {
      const uint32_t at = work.back();
      work.pop_back();
      for (uint32_t next : m_nodes[at].links) {
        if (m_nodes[next].live) continue;
        m_nodes[next].live = true;
        work.push_back(next);
      }
    }
    for (const Node& n : m_nodes) {
      if (n.live || n.object->GetKind() != kKindFunction) continue;
      if (auto* function = ks_cast<KSFunctionObject>(n.object))
        functions.Add(static_cast<KSFunctionObject*>(KSObject::AddRef(function)));
    }
  }

 private:
  struct Node {
    KSObject* object;
    int64_t inside = 0;  // links from other nodes
    bool live = false;
    std::vector<uint32_t> links;
  };
  uint32_t Visit(KSObject* object) {
    auto [it, added] = m_index.emplace(object, static_cast<uint32_t>(m_nodes.size()));
    if (added) m_nodes.push_back(Node{object, 0, false, {}});
    return it->second;
  }
  void Link(uint32_t from, KSObject* to) {
    if (!to || to->GetKind() == kKindOther || m_bOverflow || m_stops.count(to)) return;
    if (m_nodes.size() >= m_nLimit && !m_index.count(to)) {
      m_bOverflow = true;
      return;
    }
    const uint32_t at = Visit(to);
    ++m_nodes[at].inside;
    m_nodes[from].links.push_back(at);
  }
  std::vector<Node> m_nodes;
  std::unordered_map<KSObject*, uint32_t> m_index;
  std::unordered_set<KSObject*> m_stops;
  uint32_t m_nRoots = 0;
  uint32_t m_nLimit;
  bool m_bOverflow = false;
};

}  // namespace

// A scope that is being left and that functions declared in it captured
// would keep itself alive through them. A function that no object outside
// the scope's own graph (its variables, their arrays, maps and references,
// the functions' captured scopes) reaches cannot be called any more: its
// captured scope is dropped, which breaks the cycle.
void KSContext::ReleaseScopeCycles(KSObject* scope) {
  auto* names = ks_cast<KSGenericObject>(scope);
  if (!names || scope->GetRefCount() <= 1) return;
  ReleaseScopeCycles(&scope, 1);
}

void KSContext::ReleaseScopeCycles(KSObject* const* scopes, uint32_t count, bool whole) {
  // Collected first: dropping a scope may release what later members
  // refer to.
  MSystem::SPointerArray<KSFunctionObject> functions;
  ScopeGraph graph(whole ? kWholeWalkLimit : kCycleWalkLimit);
  for (uint32_t i = 0; i < m_frames.GetLength(); ++i) graph.StopAt(m_frames[i].localScope);
  if (graph.Walk(scopes, count)) {
    graph.CollectUnreachableFunctions(functions);
  } else {
    for (uint32_t n = 0; n < count; ++n) {
    auto* names = ks_cast<KSGenericObject>(scopes[n]);
    if (!names) continue;
    KSGenericObject::MemberTable& table = names->GetMemberTable();
    for (int32_t i = 0; i < table.GetCount(); ++i) {
      KSObject* value = table.GetRecord(i)->value;
      if (!value || value->GetRefCount() != 1) continue;
      if (value->GetKind() == kKindPointer) {
        KSObject* target = value->GetObject();
        if (!target || target == value || target->GetRefCount() != 1) continue;
        value = target;
      }
      if (value->GetKind() == kKindFunction) functions.Add(static_cast<KSFunctionObject*>(KSObject::AddRef(value)));
    }
    }
  }
  for (uint32_t i = 0; i < functions.GetLength(); ++i) {
    functions[i]->ReleaseCapturedScopes();
    ReleaseObject(functions[i]);
  }
}

void KSContext::KeepLeftScope(KSObject* scope) {
  m_leftScopes.Add(KSObject::AddRef(scope));
  if (m_leftScopes.GetLength() < m_nLeftScopeSweep) return;
  // Many kept at once (closures made in a long loop): those of this call
  // whose functions are gone go now, so the list holds only live ones.
  const uint32_t floor = m_nLeftScopeFloor < m_leftScopes.GetLength() ? m_nLeftScopeFloor : 0;
  ReleaseScopeCycles(&m_leftScopes[floor], m_leftScopes.GetLength() - floor);
  uint32_t kept = floor;
  for (uint32_t i = floor; i < m_leftScopes.GetLength(); ++i) {
    KSObject* left = m_leftScopes[i];
    if (left->GetRefCount() > 1) {
      m_leftScopes[kept++] = left;
    } else {
      ReleaseObject(left);
    }
  }
  m_leftScopes.SetLength(kept);
  m_nLeftScopeSweep = kept * 2 > 64 ? kept * 2 : 64;
}

void KSContext::ReleaseCallScopes(KSObject* scope, uint32_t from, bool whole) {
  if (from >= m_leftScopes.GetLength()) {
    if (whole) {
      if (ks_cast<KSGenericObject>(scope) && scope->GetRefCount() > 1) ReleaseScopeCycles(&scope, 1, true);
    } else {
      ReleaseScopeCycles(scope);
    }
    return;
  }
  // The call's scope and the blocks it left, walked as one graph: a
  // function kept by a variable of the call holds its block's scope.
  MSystem::SPointerArray<KSObject> roots;
  if (scope) roots.Add(scope);
  for (uint32_t i = from; i < m_leftScopes.GetLength(); ++i) roots.Add(m_leftScopes[i]);
  ReleaseScopeCycles(&roots[0], roots.GetLength(), whole);
  while (m_leftScopes.GetLength() > from) {
    const uint32_t last = m_leftScopes.GetLength() - 1;
    KSObject* left = m_leftScopes[last];
    m_leftScopes.SetLength(last);
    ReleaseObject(left);
  }
  if (m_nLeftScopeSweep > 64 && m_leftScopes.GetLength() * 2 < m_nLeftScopeSweep) {
    m_nLeftScopeSweep = m_leftScopes.GetLength() * 2 > 64 ? m_leftScopes.GetLength() * 2 : 64;
  }
}

KSObject* KSContext::InvokeFunction(KSObject* function, KSObject* thisObject, KSObject** arguments, int32_t count,
                                    uint8_t convertThis, bool* matched) {
  // The function object stays whole while its prototype runs, even when
  // the body (or another script thread) replaces what held it: taken with
  // a reference at once.
  Held held(this, KSObject::TakeReferredObject(function));
  KSObject* target = held.Get();
  auto* object = (target && target->GetKind() == kKindFunction) ? static_cast<KSFunctionObject*>(target) : nullptr;
  KSFunctionPrototype* prototype = object ? object->FindPrototypeForArguments(arguments, count) : nullptr;
  if (!prototype) {
    if (matched) {
      *matched = false;
    } else {
      ThrowException(kMessageArgumentsMismatch);
    }
    return nullptr;
  }
  if (matched) *matched = true;
  return CallPrototype(prototype, thisObject, arguments, count, convertThis);
}

KSObject* KSContext::CallPrototype(KSFunctionPrototype* prototype, KSObject* thisObject, KSObject** arguments,
                                   int32_t count, uint8_t convertThis) {
  if (!prototype) return nullptr;
  // A count the argument vector cannot back binds nothing.
  if (count < 0 || (count > 0 && !arguments)) {
    ThrowException(kMessageArgumentsMismatch);
    return nullptr;
  }
  bool constThis = false;
  // The object this refers to, taken with a reference at once: a holder
  // another script thread re-points may otherwise free it before the call
  // holds it.
  Held heldTarget(this);
  if (thisObject) {
    constThis = (thisObject->GetAttributes() & kAttributeConst) != 0;
    heldTarget.Reset(KSObject::TakeReferredObject(thisObject));
    thisObject = heldTarget.Get();
  }
  ReturnStateGuard returnGuard(this);
  // A call made while a break or continue leaves its loop (a finaliser run
  // as the loop's scope goes) runs its own body; the guard puts the outer
  // state back afterwards.
  if (const int32_t outer = GetControlState(); outer == kStateBreak || outer == kStateContinue) {
    SetControlState(kStateNormal);
  }
  DepthGuard depth(this, m_nCallDepth, kMaxCallDepth, kMessageCallDepth);
  if (depth.IsRefused()) return nullptr;
  if (!KSCompileBudget::Step()) {
    ThrowException(kMessageCompileTimeBudget);
    return nullptr;
  }
  if (!WithinDeadline()) return nullptr;
  if (constThis && !prototype->IsConstMethod()) {
    ThrowException(kMessageConstReceiver);
    return nullptr;
  }
  // A method of a structure sees this as its own structure (a view of the
  // embedded part), held for the call.
  Held converted(this);
  if (convertThis && thisObject) {
    KSStructuredPointerClass* structure = AsStructureClass(prototype->GetDefiningClass());
    if (structure && structure != GetBuiltinClass(kBuiltinStructure)) {
      converted.Reset(structure->CastValue(this, thisObject, 0));
      if (!converted) {
        if (!m_pException)
          ThrowException(Joined(structure->GetName().GetString(), kMessageCannotConvertTo).GetString());
        return nullptr;
      }
      thisObject = converted.Get();
    }
  }
  // The callee may drop the caller's last hold on this; dropped before the
  // converted view.
  Held heldThis(this, KSObject::AddRef(thisObject));
  // A synchronized function holds this object's monitor for the call; a
  // context stopped while it waits for the monitor runs nothing.
  KSObject::LockOwnerRecord record;
  bool locked = false;
  if (prototype->IsSynchronized() && thisObject) {
    if (thisObject->Lock(&record, this) != 0) return nullptr;
    locked = true;
  }

  KSObject* result = nullptr;
  if (KSVirtualMachine::NativeCallback callback = prototype->GetCallback()) {
    // Wrapper receivers and arguments are pinned (and their engine
    // objects' calls serialised where their classes say so) for the whole
    // native.
    KSNativeCallHold hold(this, thisObject, prototype->GetDefiningClass(), arguments, count);
    if (hold.Refused()) {
      ThrowException(kMessageCallWaitRing);
    } else {
      result = callback(this, prototype->GetUserWord(), thisObject, hold.Arguments(arguments), count);
    }
  } else if (prototype->GetCompiledCode() != KSFunctionPrototype::kNoCompiledCode && m_pMachine &&
             m_pMachine->GetBytecodeMachine()) {
    result = CallCompiledPrototype(prototype, thisObject, arguments, count);
  } else {
    const void* savedCode = m_pCurrentCode;
    const int32_t savedOffset = m_nCurrentOffset;
    const bool savedGroup = m_bCurrentCodeIsGroup;
    KSClass* savedMethodClass = m_pMethodClass;

    KSParenthesis* body = prototype->GetBody();
    if (body) SetCodePosition(body, body->GetPosition());
    const int32_t frames = GetFrameCount();
    const uint32_t leftScopes = m_leftScopes.GetLength();
    const uint32_t leftFloor = m_nLeftScopeFloor;
    m_nLeftScopeFloor = leftScopes;
    PushFrame(nullptr, KSObject::AddRef(prototype->GetCapturedScope()), kAccessPrivate, true, prototype);
    KSObject* frameThis = KSObject::AddRef(thisObject);
    if (frameThis && prototype->IsConstMethod()) {
      // The reference takes over the hold on this.
      frameThis = NewReference(frameThis);
      if (frameThis) frameThis->SetAttributes(kAttributeConst);
    }
    // The call's scope object is made by its first variable (a parameter
    // or a declaration, or a closure that captures the frame): a call of
    // a function without parameters that declares nothing makes none.
    PushFrame(frameThis, nullptr, kAccessPrivate, false, nullptr);
    const uint32_t localsFrame = static_cast<uint32_t>(frames) + 1;
    if (m_frames.GetLength() == localsFrame + 1) {
      m_frames[localsFrame].deferredScope = 1;
      // The parameters and the body's own declarations go into slots of
      // the frame; a scope object is made only for code that reads the
      // frame as a named table. A listener may read every frame.
      if (!m_pDebugListener) {
        if (const KSSlotLayout* layout = prototype->GetSlotLayout()) GiveFrameSlots(localsFrame, layout);
      }
    }
    m_pMethodClass = prototype->GetDefiningClass();

    // The body's expressions nest afresh: the call depth bounds recursion.
    const int32_t savedExpressionDepth = m_nExpressionDepth;
    const int32_t savedStatementDepth = m_nStatementDepth;
    m_nExpressionDepth = 0;
    m_nStatementDepth = 0;
    const int32_t parameters = static_cast<int32_t>(prototype->GetParameterCount());
    int32_t i = 0;
    for (; i < parameters && i < count; ++i) {
      const SString* name = prototype->GetParameterName(static_cast<uint32_t>(i));
      if (!name) break;
      KSClass* type = prototype->GetParameterType(static_cast<uint32_t>(i));
      KSObject* value = nullptr;
      if (type) {
        value = type->NewNullValue(this);
        if (value && arguments[i]) ReleaseObject(value->OpAssign(this, arguments[i]));
      } else {
        value = NewPointer(KSObject::AddRef(arguments[i]), nullptr);
      }
      CreateVariable(name->GetString(), value);
      if (m_pException) break;
    }
    for (; !m_pException && i < parameters; ++i) {
      const SString* name = prototype->GetParameterName(static_cast<uint32_t>(i));
      if (!name) break;
      KSClass* type = prototype->GetParameterType(static_cast<uint32_t>(i));
      KSObject* defaultValue = prototype->GetDefaultValue(static_cast<uint32_t>(i));
      KSObject* value = nullptr;
      if (type) {
        if (!defaultValue) {
          ThrowException(u"関数の引数が不足しています");
          break;
        }
        value = type->NewNullValue(this);
        KSObject* copy = defaultValue->Duplicate(this);
        if (value && copy) ReleaseObject(value->OpAssign(this, copy));
        ReleaseObject(copy);
      } else {
        // A number, truth value or text is the call's own copy: a ++ on
        // the parameter (or on what the call returned of it) must not
        // change the default of every later call, nor race with another
        // thread's call. An array or object stays shared, as it was.
        const int32_t kind = defaultValue ? defaultValue->GetKind() : kKindOther;
        const bool scalar =
            kind == kKindNumber || kind == kKindInteger || kind == kKindBoolean || kind == kKindString;
        KSObject* bound = scalar ? defaultValue->Duplicate(this) : nullptr;
        value = NewPointer(bound ? bound : KSObject::AddRef(defaultValue), nullptr);
      }
      CreateVariable(name->GetString(), value);
    }

    if (m_pDebugListener) m_pDebugListener->OnFunctionEnter(this, prototype);
    if (!m_pException) {
      if (body) {
        KSCodeStream stream(body, 0, -1);
        RunStatements(stream, nullptr);
      } else {
        ThrowException(u"純粋仮想関数を呼び出しています");
      }
    }
    const int32_t state = GetControlState();
    if (state == kStateBreak || state == kStateContinue) {
      ThrowException(state == kStateBreak ? u"break 文が反復文の内側にありません"
                                          : u"continue 文が反復文の内側にありません");
      SetControlState(kStateNormal);
    }
    m_nExpressionDepth = savedExpressionDepth;
    m_nStatementDepth = savedStatementDepth;
    KSObject* locals = m_frames.GetLength() > localsFrame ? m_frames[localsFrame].localScope : nullptr;
    ReleaseCallScopes(locals, leftScopes);
    m_nLeftScopeFloor = leftFloor;
    while (GetFrameCount() > frames) PopFrame();
    m_pMethodClass = savedMethodClass;
    m_pCurrentCode = savedCode;
    m_nCurrentOffset = savedOffset;
    m_bCurrentCodeIsGroup = savedGroup;

    result = TakeReturnValue();
    if (KSClass* returnType = prototype->GetReturnType()) {
      KSObject* cast = result ? returnType->CastValue(this, result, 0) : nullptr;
      if (cast) {
        ReleaseObject(result);
        result = cast;
      } else if (result) {
        const char16_t* from = result->GetTypeName();
        ThrowException(Joined(from ? from : u"null", kMessageCastFrom, returnType->GetName().GetString(),
                              kMessageCannotCastTo)
                           .GetString());
      }
    }
    if (m_pDebugListener && !m_pException) {
      KSParenthesis* group = m_bCurrentCodeIsGroup ? static_cast<KSParenthesis*>(const_cast<void*>(m_pCurrentCode)) : nullptr;
      m_pDebugListener->OnFunctionLeave(this, GetCodeScript(group), m_nCurrentOffset);
    } else if (m_pDebugListener) {
      m_pDebugListener->OnFunctionUnwind(this, prototype);
    }
  }
  if (locked) thisObject->Unlock(this);
  return result;
}

KSObject* KSContext::CallFunctionObject(KSObject* function, KSObject* thisObject, KSObject* arguments,
                                        uint8_t convertThis, bool* matched) {
  const int64_t total = arguments ? arguments->GetElementCount() : 0;
  if (total > kMaxArrayElements) {
    ThrowException(kMessageArgumentsMismatch);
    return nullptr;
  }
  const int32_t count = static_cast<int32_t>(total > 0 ? total : 0);
  ArgumentVector vector(count);
  if (!vector.IsValid()) return nullptr;
  for (int32_t i = 0; i < count; ++i) vector.Add(arguments->GetElementAt(this, i));
  KSObject* result = InvokeFunction(function, thisObject, vector.Get(), vector.GetCount(), convertThis, matched);
  vector.ReleaseAll(this);
  return result;
}

KSObject* KSContext::CallMethod(KSObject* object, const char16_t* name, KSObject** arguments, int32_t count,
                                uint8_t convertThis, bool* matched) {
  KSObject* target = object ? object->GetObject() : nullptr;
  if (!target) {
    ThrowException(u"null への不正なメソッド呼び出しです");
    return nullptr;
  }
  return CallMethodOfClass(target, target->GetClass(), name, arguments, count, convertThis, matched);
}

KSObject* KSContext::CallMethodOfClass(KSObject* thisObject, KSClass* cls, const char16_t* name,
                                       KSObject** arguments, int32_t count, uint8_t convertThis, bool* matched) {
  Held method(this, cls ? cls->GetMethod(name) : nullptr);
  if (!method) {
    if (matched) {
      *matched = false;
    } else {
      ThrowException(Joined(name, u" メソッドが見つかりません").GetString());
    }
    return nullptr;
  }
  return InvokeFunction(method.Get(), thisObject, arguments, count, convertThis, matched);
}

KSObject* KSClass::InvokeByName(KSContext* context, const char16_t* name, KSObject** arguments, int32_t count,
                                 uint8_t convertThis, bool* matched) {
  if (!context) return nullptr;
  Held member(context, GetMember(context, name));
  KSObject* target = member ? member->GetObject() : nullptr;
  if (!target || target->GetKind() != kKindFunction) {
    member.Reset();
    if (matched) {
      *matched = false;
    } else {
      context->ThrowException(Joined(name, u" 関数が見つかりません").GetString());
    }
    return nullptr;
  }
  return context->InvokeFunction(target, this, arguments, count, convertThis, matched);
}

KSObject* KSContext::ExecuteScript(KSObject* function, KSObject* thisObject, KSObject** arguments, int32_t count,
                                   MSystem::SParserErrorInterface* errors) {
  PushFrame(KSObject::AddRef(thisObject), KSObject::AddRef(m_pMachine), 0, true, nullptr);
  KSObject* result = InvokeFunction(function, thisObject, arguments, count, 1, nullptr);
  PopFrame();
  if (errors && m_pException) ReportException(errors);
  return result;
}

KSObject* KSContext::RunCode(KSCodeStream& stream, KSObject* thisObject) {
  KSObject* scope = NewNamespace(nullptr, 0, KSObject::AddRef(m_pMachine));
  const uint32_t leftScopes = m_leftScopes.GetLength();
  const uint32_t leftFloor = m_nLeftScopeFloor;
  m_nLeftScopeFloor = leftScopes;
  PushFrame(KSObject::AddRef(thisObject), scope, 0, true, nullptr);
  PositionKeeper keeper(this);
  RunStatements(stream, nullptr);
  ReleaseCallScopes(scope, leftScopes, true);
  m_nLeftScopeFloor = leftFloor;
  PopFrame();
  // A return at the top level ends the run with its value.
  KSObject* value = TakeReturnValue();
  SetControlState(kStateNormal);
  return value;
}

}  // namespace Kavren
