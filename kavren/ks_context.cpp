#include "kavren/ks_context.h"
#include "platform/clock.h"
#include "kavren/ks_held.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_namespace.h"
#include "kavren/ks_sorted_search.h"
#include "kavren/ks_script.h"

#include "kavren/ks_class.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_virtual_machine.h"
#include "platform/thread.h"
#include "system/s_date_time.h"
#include "system/s_stream.h"
#include "system/s_synchronism.h"
#include "system/s_system.h"

#include <atomic>

namespace Kavren {

using MSystem::SString;

ZSL_IMPLEMENT_NAMED_CLASS(KSContext, "Kavren::KSContext")

namespace {

// The cache of each pooled kind, in the order the context declares them:
// Boolean, Integer, Number, String, Array, Reference, Pointer,
// ReferenceNumber, TypedArrayPointer, StructuredPointer, Namespace.
constexpr int32_t kCacheOfKind[kPooledKindCount] = {2, 1, 0, 3, 4, 5, 6, 7, 8, 9, 10};

// The context's slot of each machine slot; -1 for NativeObject.
int32_t ContextSlot(KSBuiltinClass slot) {
  if (slot < kBuiltinNativeObject) return slot;
  if (slot == kBuiltinNativeObject || slot >= kBuiltinClassCount) return -1;
  return slot - 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Caches and release

void KSContext::ObjectCache::Recycle(KSContext* context, KSObject* object) {
  if (count >= kCacheSize) {
    delete object;
    return;
  }
  object->SetRefCount(1);
  object->ResetForReuse(context);
  // The reset may have filled this cache with the object's own contents.
  if (count >= kCacheSize) {
    delete object;
    return;
  }
  items[count++] = object;
}

KSContext::ObjectCache* KSContext::CacheOfKind(int32_t kind) {
  return kind >= 0 && kind < kPooledKindCount ? &m_caches[kCacheOfKind[kind]] : nullptr;
}

int32_t KSContext::GetCachedCount(int32_t kind) const {
  return kind >= 0 && kind < kPooledKindCount ? m_caches[kCacheOfKind[kind]].count : 0;
}

void KSContext::ReleaseObject(KSObject* object) {
  if (!object) return;
  // Only the release that reaches zero acts (an over-release is not a
  // second deletion).
  if (object->DecrementRef() != 0) return;
  // Releases made while an object is being reset or finalised wait in a
  // list that the outermost release works off: a long chain of objects
  // goes without a recursion as deep as the chain.
  if (m_nReleasing > 0) {
    uint32_t before = m_released.GetLength();
    m_released.Add(object);
    if (m_released.GetLength() == before + 1) return;
  }
  ++m_nReleasing;
  FreeObject(object);
  while (m_released.GetLength() > 0) {
    KSObject* next = m_released[m_released.GetLength() - 1];
    m_released.SetLength(m_released.GetLength() - 1);
    FreeObject(next);
  }
  --m_nReleasing;
}

void KSContext::FreeObject(KSObject* object) {
  if (ObjectCache* cache = CacheOfKind(object->GetKind())) {
    cache->Recycle(this, object);
    return;
  }
  object->SetRefCount(1);
  object->Finalize(this);
  // A finaliser that stored the object elsewhere keeps it alive; only the
  // temporary reference goes back.
  if (object->DecrementRef() != 0) return;
  delete object;
}

void KSContext::DropWithoutPooling(KSObject*& field) {
  KSObject* object = field;
  field = nullptr;
  KSObject::ReleaseWithoutContext(object);
}

// ---------------------------------------------------------------------------
// Construction and destruction

KSContext::KSContext(KSVirtualMachine* machine, KSObject* owner)
    : m_pMachine(static_cast<KSVirtualMachine*>(KSObject::AddRef(machine))), m_pOwner(KSObject::AddRef(owner)) {
  if (machine) {
    for (int32_t slot = 0; slot < kBuiltinClassCount; ++slot) {
      int32_t mine = ContextSlot(static_cast<KSBuiltinClass>(slot));
      if (mine >= 0) m_pClasses[mine] = machine->GetBuiltinClass(static_cast<KSBuiltinClass>(slot));
    }
  }
}

KSContext::~KSContext() {
  while (!m_classScopes.IsNull() && m_classScopes.GetLength() > 0) LeaveClassScope();
  m_classScopes.FreeStorage();
  while (!m_frames.IsNull() && m_frames.GetLength() > 0) PopFrame();
  m_slots.FreeStorage();
  for (uint32_t i = 0; i < m_leftScopes.GetLength(); ++i) DropWithoutPooling(m_leftScopes[i]);
  m_leftScopes.FreeStorage();
  for (uint32_t i = 0; i < m_directCallees.GetLength(); ++i) DropWithoutPooling(m_directCallees[i]);
  m_directCallees.FreeStorage();
  DropWithoutPooling(m_pMethodOwner);
  DropWithoutPooling(m_pException);
  if (m_pExceptionScript) m_pExceptionScript->Release();
  m_pExceptionScript = nullptr;
  DropWithoutPooling(m_pReturnValue);
  DropWithoutPooling(m_pCurrentThis);
  // The compiled-code thread goes back to its bytecode machine.
  ReleaseCompiledThread();
  KSObject* machine = m_pMachine;
  m_pMachine = nullptr;
  KSObject::ReleaseWithoutContext(machine);
  DropWithoutPooling(m_pOwner);
  for (int32_t i = kPooledKindCount; i-- > 0;) {
    ObjectCache& cache = m_caches[i];
    while (cache.count > 0) KSObject::ReleaseWithoutContext(cache.items[--cache.count]);
  }
  m_frames.FreeStorage();
  m_released.FreeStorage();
}

void KSContext::SetOwner(KSObject* owner) {
  KSObject* old = m_pOwner;
  m_pOwner = KSObject::AddRef(owner);
  ReleaseObject(old);
}

KSClass* KSContext::GetBuiltinClass(KSBuiltinClass slot) const {
  int32_t mine = ContextSlot(slot);
  return mine >= 0 ? m_pClasses[mine] : nullptr;
}

// ---------------------------------------------------------------------------
// Frames and scopes

void KSContext::SetCurrentThis(KSObject* object) {
  KSObject* old = m_pCurrentThis;
  m_pCurrentThis = KSObject::AddRef(object);
  ReleaseObject(old);
}

void KSContext::PushFrame(KSObject* thisObject, KSObject* localScope, int32_t access, bool boundary,
                          KSFunctionPrototype* prototype) {
  CallFrame frame;
  frame.prototype = prototype;
  frame.boundary = static_cast<uint8_t>(boundary ? 1 : 0);
  frame.localScope = localScope;
  frame.thisObject = thisObject;
  frame.accessLevel = static_cast<int8_t>(access < -128 ? -128 : access > 127 ? 127 : access);
  uint32_t before = m_frames.GetLength();
  m_frames.Add(frame);
  if (m_frames.GetLength() != before + 1) {
    // No room: the frame's references are given back.
    ReleaseObject(localScope);
    ReleaseObject(thisObject);
    return;
  }
  if (thisObject && thisObject != m_pCurrentThis) SetCurrentThis(thisObject);
}

void KSContext::PushBlockFrame() {
  CallFrame frame;
  frame.deferredScope = 1;
  m_frames.Add(frame);
}

KSObject* KSContext::GetTopScope() {
  const uint32_t count = m_frames.GetLength();
  if (count == 0) return nullptr;
  if (m_frames[count - 1].slotLayout) MakeSlotScope(count - 1);
  CallFrame& frame = m_frames[count - 1];
  if (!frame.localScope && frame.deferredScope) frame.localScope = NewObject();
  return frame.localScope;
}

bool KSContext::GiveFrameSlots(uint32_t frameIndex, const KSSlotLayout* layout) {
  const uint32_t count = layout->GetCount();
  const uint32_t base = m_nSlotTop;
  if (frameIndex + 1 != m_frames.GetLength() || count == 0 || count > KSSlotLayout::kMaxSlots) return false;
  // The stack's storage only grows; its entries above the top are null.
  if (m_slots.GetLength() < base + count) {
    if (!m_slots.TryReserve(base + count + 64)) return false;
    m_slots.SetLength(base + count + 64);
  }
  m_nSlotTop = base + count;
  CallFrame& frame = m_frames[frameIndex];
  frame.slotBase = base;
  frame.slotCount = static_cast<uint8_t>(count);
  frame.slotLayout = layout;
  ++m_nSlotFrames;
  return true;
}

void KSContext::MakeSlotScope(uint32_t frameIndex) {
  const KSSlotLayout* layout = m_frames[frameIndex].slotLayout;
  if (!layout) return;
  KSObject* scope = NewObject();
  if (!scope) return;
  CallFrame& frame = m_frames[frameIndex];
  frame.slotLayout = nullptr;
  ReleaseObject(frame.localScope);
  frame.localScope = scope;
  ++m_nSlotScopesMade;
  const uint32_t base = frame.slotBase;
  const uint32_t slots = frame.slotCount;
  // The scope's table is sorted by name: made in slot order, it holds what
  // a scope made from the call's start would hold.
  for (uint32_t i = 0; i < slots; ++i) {
    KSObject* value = m_slots[base + i];
    if (!value) continue;
    m_slots[base + i] = nullptr;
    const MSystem::SString& name = layout->GetName(i);
    ReleaseObject(scope->CreateMember(this, name.GetString() ? name.GetString() : u"", value));
  }
}

const KSSlotLayout* KSContext::TakeFrameSlots(uint32_t frameIndex, KSObject** values) {
  CallFrame& frame = m_frames[frameIndex];
  const KSSlotLayout* layout = frame.slotLayout;
  const uint32_t slots = frame.slotCount;
  const uint32_t base = frame.slotBase;
  for (uint32_t i = 0; i < slots; ++i) {
    values[i] = m_slots[base + i];
    m_slots[base + i] = nullptr;
  }
  frame.slotCount = 0;
  frame.slotLayout = nullptr;
  m_nSlotTop = base;
  // A frame whose slots went into a scope object holds nothing here.
  return layout;
}

void KSContext::ReleaseSlotValues(const KSSlotLayout* layout, KSObject* const* values) {
  // As a scope object gives its table back: by name, each value that goes
  // waiting for the outermost release, which takes the last first. So the
  // finalisers of the values run in the order they ran with a scope.
  const uint32_t slots = layout->GetCount();
  const bool queued = m_nReleasing > 0;
  for (uint32_t k = 0; k < slots; ++k) {
    const uint32_t index = layout->GetNameOrder(queued ? k : slots - 1 - k);
    ReleaseObject(values[index]);
  }
}

void KSContext::MakeSlotScopes(uint32_t from) {
  for (uint32_t i = from; i < m_frames.GetLength(); ++i) {
    if (m_frames[i].slotLayout) MakeSlotScope(i);
  }
}

void KSContext::PopFrame() {
  uint32_t count = m_frames.GetLength();
  if (count == 0) return;
  // The slots' values are taken off the stack first (a release may run
  // code that pushes frames of its own) and given back where the scope
  // object would have been, once the frame is gone.
  KSObject* values[KSSlotLayout::kMaxSlots];
  const KSSlotLayout* slotted = m_frames[count - 1].slotCount ? TakeFrameSlots(count - 1, values) : nullptr;
  KSObject* const localScope = m_frames[count - 1].localScope;
  KSObject* const thisObject = m_frames[count - 1].thisObject;
  m_frames.SetLength(count - 1);
  if (thisObject && thisObject == m_pCurrentThis) SetCurrentThis(nullptr);
  ReleaseObject(localScope);
  if (slotted) ReleaseSlotValues(slotted, values);
  ReleaseObject(thisObject);
  for (uint32_t i = m_frames.GetLength(); i-- > 0;) {
    const CallFrame& below = m_frames[i];
    if (below.thisObject) {
      // Setting the this in force again would only take and give back a
      // reference.
      if (below.thisObject != m_pCurrentThis) SetCurrentThis(below.thisObject);
      break;
    }
    if (below.boundary) break;
  }
}

KSObject* KSContext::CaptureScope() {
  uint32_t count = m_frames.GetLength();
  if (count == 0) return nullptr;
  uint32_t start = 0;
  for (uint32_t i = count; i-- > 0;) {
    if (m_frames[i].boundary) {
      start = i;
      break;
    }
  }
  // A closure sees the variables its blocks declare later, too.
  MakeSlotScopes(start);
  for (uint32_t i = start; i < count; ++i) {
    CallFrame& frame = m_frames[i];
    if (!frame.localScope && frame.deferredScope) frame.localScope = NewObject();
  }
  const CallFrame& top = m_frames[count - 1];
  if (start == count - 1 && !top.thisObject) return KSObject::AddRef(top.localScope);
  KSObject* chain = nullptr;
  for (uint32_t i = start; i < count; ++i) {
    const CallFrame frame = m_frames[i];
    if (frame.thisObject) chain = NewNamespace(frame.thisObject, frame.accessLevel, chain);
    if (frame.localScope) chain = NewNamespace(frame.localScope, frame.accessLevel, chain);
  }
  return chain;
}

KSFunctionPrototype* KSContext::GetFunctionScopes(MSystem::SPointerArray<KSObject>& scopes) {
  uint32_t count = m_frames.GetLength();
  if (count == 0) return nullptr;
  uint32_t start = 0;
  for (uint32_t i = count; i-- > 0;) {
    if (m_frames[i].boundary) {
      start = i;
      break;
    }
  }
  MakeSlotScopes(start);
  for (uint32_t i = start; i < count; ++i) {
    KSObject* scope = m_frames[i].localScope;
    if (scope && scope != static_cast<KSObject*>(m_pMachine)) scopes.Add(scope);
  }
  return m_frames[start].prototype;
}

namespace {

// A place: bit 31 set, bit 30 for a this's member (else the scope's),
// bits 16-23 the frame counted from the top, bits 0-15 the record index.
constexpr uint32_t kPlaceValid = 0x80000000u;
constexpr uint32_t kPlaceThis = 0x40000000u;
// Bit 29: a slot of the frame (the index is the slot's).
constexpr uint32_t kPlaceSlot = 0x20000000u;
constexpr uint32_t kMaxPlaceDepth = 0xFF;
constexpr uint32_t kMaxPlaceIndex = 0xFFFF;

uint32_t MakePlace(uint32_t depth, int32_t index, bool self) {
  if (depth > kMaxPlaceDepth || index < 0 || static_cast<uint32_t>(index) > kMaxPlaceIndex) return 0;
  return kPlaceValid | (self ? kPlaceThis : 0) | (depth << 16) | static_cast<uint32_t>(index);
}

// The slot of a frame that holds the name, or -1.
int32_t FilledSlot(const KSContext::CallFrame& frame, KSObject* const* slots, const char16_t* name) {
  const int32_t index = frame.slotLayout->Find(name);
  return index >= 0 && slots[frame.slotBase + static_cast<uint32_t>(index)] ? index : -1;
}

// A scope object that answers a name only from its own table: a namespace
// with no class, with-object or outer scope.
KSNamespace* AsPlainScope(KSObject* scope) {
  if (!scope || scope->GetRuntimeClass() != &KSNamespace::m_RuntimeClass) return nullptr;
  auto* names = static_cast<KSNamespace*>(scope);
  if (names->GetClass() || names->GetWithObject() || names->GetOuter()) return nullptr;
  return names;
}

// A map's answer for a name it lacks: a member reference to nothing, which
// an assignment through it creates.
bool IsPlaceholder(KSObject* member) { return ks_cast<KSReferenceMember>(member) && !member->GetObject(); }

// The own-table index of a name in a namespace, or -1; a record that
// holds null answers nothing (as the namespace's lookup).
int32_t OwnIndex(KSObject* scope, const char16_t* name) {
  if (!scope || scope->GetRuntimeClass() != &KSNamespace::m_RuntimeClass) return -1;
  KSGenericObject::MemberTable& table = static_cast<KSNamespace*>(scope)->GetMemberTable();
  const int32_t index = table.FindIndex(name);
  return index >= 0 && table.GetRecord(index)->value ? index : -1;
}

// The value at a record index of a table if that record has the name.
KSObject* RecordValueAt(KSGenericObject::MemberTable& table, uint32_t index, const char16_t* name) {
  if (index >= static_cast<uint32_t>(table.GetCount())) return nullptr;
  const KSGenericObject::MemberRecord* record = table.GetRecord(static_cast<int32_t>(index));
  return CompareRecordName(record->name, name) == 0 ? record->value : nullptr;
}

}  // namespace

KSObject* KSContext::FindVariable(const char16_t* name) { return SearchVariable(name, nullptr); }

KSObject* KSContext::FindVariable(const KSCodeSymbol* symbol) {
  const SString& text = symbol->GetName();
  const char16_t* name = text.GetString() ? text.GetString() : u"";
  const uint32_t hint = symbol->GetPlaceHint();
  if (hint) {
    if (KSObject* found = FindAtPlace(name, hint)) {
      ++m_nPlaceHintHits;
      return found;
    }
  }
  uint32_t place = 0;
  KSObject* found = SearchVariable(name, &place);
  symbol->SetPlaceHint(place);
  return found;
}

KSObject* KSContext::FindAtPlace(const char16_t* name, uint32_t place) {
  const uint32_t count = m_frames.GetLength();
  const uint32_t depth = (place >> 16) & kMaxPlaceDepth;
  if (depth >= count) return nullptr;
  // Every nearer frame must miss the name as the full search would: no
  // this (a map as this answers any name), no boundary (the search stops
  // there), and a scope that answers only from its own table, without it.
  const uint32_t at = count - 1 - depth;
  for (uint32_t i = count - 1; i > at; --i) {
    const CallFrame& frame = m_frames[i];
    if (frame.thisObject || frame.boundary) return nullptr;
    if (KSObject* scope = frame.localScope) {
      KSNamespace* names = AsPlainScope(scope);
      if (!names || names->GetMemberTable().FindIndex(name) >= 0) return nullptr;
    } else if (frame.slotLayout && FilledSlot(frame, m_slots.GetData(), name) >= 0) {
      return nullptr;
    }
  }
  const CallFrame& frame = m_frames[at];
  const uint32_t index = place & kMaxPlaceIndex;
  if (place & kPlaceSlot) {
    // The slot still holds the name, in a frame that still keeps slots.
    const KSSlotLayout* layout = frame.slotLayout;
    if (!layout || index >= layout->GetCount() || CompareRecordName(layout->GetName(index), name) != 0)
      return nullptr;
    KSObject* member = m_slots[frame.slotBase + index];
    if (!member || static_cast<int32_t>(member->GetAttributes() & kAccessMask) > frame.accessLevel) return nullptr;
    return KSObject::AddRef(member);
  }
  if (frame.slotLayout && FilledSlot(frame, m_slots.GetData(), name) >= 0) return nullptr;
  KSObject* scope = frame.localScope;
  if (!(place & kPlaceThis)) {
    // A namespace answers from its own table before its links.
    if (!scope || scope->GetRuntimeClass() != &KSNamespace::m_RuntimeClass) return nullptr;
    KSObject* member = RecordValueAt(static_cast<KSNamespace*>(scope)->GetMemberTable(), index, name);
    if (!member || static_cast<int32_t>(member->GetAttributes() & kAccessMask) > frame.accessLevel) return nullptr;
    return KSObject::AddRef(member);
  }
  if (scope) {
    KSNamespace* names = AsPlainScope(scope);
    if (!names || names->GetMemberTable().FindIndex(name) >= 0) return nullptr;
  }
  KSObject* self = frame.thisObject;
  if (!self || self->GetRuntimeClass() != &KSGenericObject::m_RuntimeClass) return nullptr;
  KSObject* member = RecordValueAt(static_cast<KSGenericObject*>(self)->GetMemberTable(), index, name);
  // A reference member may be a map's placeholder, which the full search
  // weighs against the scopes outside.
  if (!member || ks_cast<KSReferenceMember>(member)) return nullptr;
  return KSObject::AddRef(member);
}

KSObject* KSContext::SearchVariable(const char16_t* name, uint32_t* place) {
  if (place) *place = 0;
  // A map as this answers a missing name with a placeholder (assigning
  // through it creates the member): it must not hide a variable of the
  // scopes outside, such as one a function captured, and is the answer
  // only when no scope has the name.
  Held placeholder(this);
  for (uint32_t i = m_frames.GetLength(); i-- > 0;) {
    const CallFrame frame = m_frames[i];
    if (frame.slotLayout) {
      // The slots answer as a plain scope's own table would.
      const int32_t index = FilledSlot(frame, m_slots.GetData(), name);
      if (index >= 0) {
        KSObject* member = m_slots[frame.slotBase + static_cast<uint32_t>(index)];
        if (static_cast<int32_t>(member->GetAttributes() & kAccessMask) > frame.accessLevel) {
          SString message(name ? name : u"");
          message += kMessagePrivateMember;
          ThrowException(message.GetString());
          return nullptr;
        }
        if (place) {
          const uint32_t at = MakePlace(m_frames.GetLength() - 1 - i, index, false);
          *place = at ? at | kPlaceSlot : 0;
        }
        return KSObject::AddRef(member);
      }
    }
    if (KSObject* scope = frame.localScope) {
      KSObject* member = scope->GetMember(this, name);
      if (member && IsPlaceholder(member) && OwnIndex(scope, name) < 0) {
        // A map as a with-object (or the with-object of a captured scope)
        // answers as a map as this does: only when no scope outside has
        // the name.
        if (placeholder) {
          ReleaseObject(member);
        } else {
          placeholder.Reset(member);
        }
      } else if (member) {
        if (static_cast<int32_t>(member->GetAttributes() & kAccessMask) > frame.accessLevel) {
          ReleaseObject(member);
          SString message(name ? name : u"");
          message += kMessagePrivateMember;
          ThrowException(message.GetString());
          return nullptr;
        }
        if (place) {
          const int32_t index = OwnIndex(scope, name);
          if (index >= 0 && static_cast<KSNamespace*>(scope)->GetMemberTable().GetRecord(index)->value == member)
            *place = MakePlace(m_frames.GetLength() - 1 - i, index, false);
        }
        return member;
      }
      KSClass* cls = member ? nullptr : scope->GetObjectClass();
      if (KSObject* method = cls ? cls->GetMethod(name) : nullptr) {
        if (static_cast<int32_t>(method->GetAttributes() & kAccessMask) > frame.accessLevel) {
          ReleaseObject(method);
          SString message(name ? name : u"");
          message += u" はプライベートなメソッド参照です";
          ThrowException(message.GetString());
          return nullptr;
        }
        ReplaceMethodOwner(KSObject::AddRef(scope));
        return method;
      }
    }
    if (KSObject* self = frame.thisObject) {
      KSObject* member = self->GetMember(this, name);
      if (member && IsPlaceholder(member)) {
        if (placeholder) {
          ReleaseObject(member);
        } else {
          placeholder.Reset(member);
        }
      } else if (member) {
        if (place && !placeholder && self->GetRuntimeClass() == &KSGenericObject::m_RuntimeClass &&
            !ks_cast<KSReferenceMember>(member)) {
          KSGenericObject::MemberTable& table = static_cast<KSGenericObject*>(self)->GetMemberTable();
          const int32_t index = table.FindIndex(name);
          if (index >= 0 && table.GetRecord(index)->value == member)
            *place = MakePlace(m_frames.GetLength() - 1 - i, index, true);
        }
        return member;
      } else {
        KSClass* cls = self->GetObjectClass();
        if (KSObject* method = cls ? cls->GetMethod(name) : nullptr) {
          ReplaceMethodOwner(KSObject::AddRef(self));
          return method;
        }
      }
    }
    if (frame.boundary) break;
  }
  return placeholder.Take();
}

bool KSContext::CheckProtectedAccess(KSObject* object, KSObject* member, const char16_t* name) {
  if (!member || (member->GetAttributes() & kAccessMask) == 0) return true;
  if (object && (object == m_pCurrentThis || object == static_cast<KSObject*>(m_pMethodClass))) return true;
  KSClass* cls = object ? object->GetObjectClass() : nullptr;
  if (cls && m_pMethodClass && cls->IsDerivedFrom(m_pMethodClass)) return true;
  SString message(name ? name : u"");
  message += kMessageProtectedMember;
  ThrowException(message.GetString());
  return false;
}

void KSContext::CreateVariable(const char16_t* name, KSObject* value) {
  const uint32_t count = m_frames.GetLength();
  if (count > 0 && m_frames[count - 1].slotLayout) {
    // A name of the layout not yet made goes into its slot; anything else
    // (another name, a second declaration) into a scope object, which
    // answers it as before.
    const CallFrame& frame = m_frames[count - 1];
    const int32_t index = frame.slotLayout->Find(name ? name : u"");
    if (index >= 0 && value) {
      KSObject*& slot = m_slots[frame.slotBase + static_cast<uint32_t>(index)];
      if (!slot) {
        slot = value;
        return;
      }
    }
  }
  KSObject* scope = GetTopScope();
  if (!scope) {
    ThrowException(u"名前空間が存在しない為、変数を作成できません");
    ReleaseObject(value);
    return;
  }
  ReleaseObject(scope->CreateMember(this, name, value));
}

KSClass* KSContext::GetIntegerClassBySize(int32_t size) const {
  switch (size) {
    case 1:
      return GetBuiltinClass(kBuiltinByte);
    case 2:
      return GetBuiltinClass(kBuiltinShort);
    case 4:
      return GetBuiltinClass(kBuiltinInt);
    case 8:
      return GetBuiltinClass(kBuiltinLong);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Control state

bool KSContext::CheckDeadline() {
  if (platform::TickCount64() < m_nRunDeadline) return true;
  m_bTimedOut = true;
  Abort();
  return false;
}

void KSContext::SetControlState(int32_t state) {
  int32_t current = m_nControlState.load(std::memory_order_acquire);
  while (current != kStateAbort &&
         !m_nControlState.compare_exchange_weak(current, state, std::memory_order_acq_rel)) {
  }
}

void KSContext::SetReturnValue(KSObject* value) {
  KSObject* object = KSObject::TakeReferredObject(value);
  ReleaseObject(value);
  KSObject* old = m_pReturnValue;
  m_pReturnValue = object;
  ReleaseObject(old);
  SetControlState(kStateReturn);
}

KSObject* KSContext::TakeReturnValue() {
  KSObject* value = m_pReturnValue;
  m_pReturnValue = nullptr;
  int32_t expected = kStateReturn;
  m_nControlState.compare_exchange_strong(expected, kStateNormal, std::memory_order_acq_rel);
  return value;
}

KSContext::ReturnStateGuard::ReturnStateGuard(KSContext* context)
    : m_pContext(context), m_nSavedState(context->GetControlState()), m_pSavedValue(nullptr) {
  if (m_nSavedState == kStateReturn) m_pSavedValue = context->TakeReturnValue();
}

KSContext::ReturnStateGuard::~ReturnStateGuard() {
  KSContext* context = m_pContext;
  if (m_nSavedState == kStateReturn && !context->HasException() && context->GetControlState() == kStateNormal) {
    KSObject* old = context->m_pReturnValue;
    context->m_pReturnValue = m_pSavedValue;
    context->ReleaseObject(old);
    int32_t expected = kStateNormal;
    context->m_nControlState.compare_exchange_strong(expected, kStateReturn, std::memory_order_acq_rel);
    return;
  }
  context->ReleaseObject(m_pSavedValue);
  // An abort set during the call stays: the saved state never replaces it.
  context->SetControlState(m_nSavedState);
}

void KSContext::DepthGuard::Refuse(KSContext* context, const char16_t* message) {
  m_bRefused = true;
  if (context) context->ThrowException(message);
}

// ---------------------------------------------------------------------------
// Waiting

int32_t KSContext::WaitFor(MSystem::SSynchronismInterface* object, int64_t timeoutMs) {
  if (!object) return 1;
  if (timeoutMs >= 0 && timeoutMs <= 100) return object->Wait(timeoutMs);
  MSystem::SStopWatch watch;
  while (GetControlState() == kStateNormal && !PastDeadline()) {
    int64_t slice = 10;
    if (timeoutMs >= 0) {
      int64_t left = timeoutMs - watch.GetTime();
      if (left <= 0) return 4;
      if (left < slice) slice = left;
    }
    int32_t result = object->Wait(slice);
    if (result != 4) return result;
  }
  return 2;
}

namespace {
std::atomic<uint64_t> g_sleepsCutShort{0};
std::atomic<uint64_t> g_sleepsUnderway{0};
}  // namespace

uint64_t KSContext::SleepsCutShortForTests() { return g_sleepsCutShort.load(); }
uint64_t KSContext::SleepsUnderwayForTests() { return g_sleepsUnderway.load(); }

int32_t KSContext::Sleep(int64_t milliseconds) {
  MSystem::SStopWatch watch;
  g_sleepsUnderway.fetch_add(1);
  struct Underway {
    ~Underway() { g_sleepsUnderway.fetch_sub(1); }
  } underway;
  for (;;) {
    if (GetControlState() != kStateNormal || PastDeadline()) {
      g_sleepsCutShort.fetch_add(1);
      return 2;
    }
    int64_t left = milliseconds - watch.GetTime();
    if (left <= 0) return 0;
    MSystem::SleepMilliSec(static_cast<uint32_t>(left < 10 ? left : 10));
  }
}

// ---------------------------------------------------------------------------

void KSContext::WriteCallStack(MSystem::SOutputStream* output) {
  if (!output) return;
  MakeSlotScopes(0);
  const SString noIndent;
  for (uint32_t i = 0; i < m_frames.GetLength(); ++i) {
    const CallFrame frame = m_frames[i];
    // The "function Class.name(parameters)" line of a frame with a
    // prototype comes with the function prototypes.
    if (frame.thisObject) {
      SString line(u"this #");
      AppendAddressText(line, frame.thisObject);
      line.AppendChar(u' ');
      output->WriteText(line, 1);
      frame.thisObject->AppendText(output, 1, noIndent);
      output->WriteText(u"\r\n", -1, 1);
    }
    if (frame.localScope) {
      output->WriteText(u"with ", -1, 1);
      frame.localScope->AppendText(output, 1, noIndent);
      output->WriteText(u"\r\n", -1, 1);
    }
  }
}

}  // namespace Kavren
