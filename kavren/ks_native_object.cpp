#include "kavren/ks_native_object.h"

#include <algorithm>
#include <functional>

#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_reference.h"

namespace Kavren {

using MSystem::SObject;
using MSystem::SSmartObject;

KS_IMPLEMENT_OWNER_CLASS(KSNativeObject, KSGenericObject, "Kavren::KSNativeObject")
ZSL_IMPLEMENT_NAMED_CLASS(KSNativeObject::ObjectListener, "Kavren::KSNativeObject::ObjectListener")

const ZSLRuntimeClass* KSNativeObject::s_pListenerClass = nullptr;
std::atomic<KSNativeObject::ReleaseNotice> KSNativeObject::s_releaseNotice{nullptr};

namespace {

SSmartObject* AsSmartObject(SObject* target) { return target ? zsl_cast<SSmartObject>(target) : nullptr; }

// The engine object behind a reference target: a smart object's held
// object when that is an SObject, else the target itself.
SObject* EngineObjectOf(SObject* target) {
  if (SSmartObject* smart = AsSmartObject(target)) {
    ZSLObject* held = smart->GetObject();
    return held ? zsl_cast<SObject>(held) : nullptr;
  }
  return target;
}

// Whether a wrapper's release is to reach this target: a smart object the
// wrapper shares, or a borrowed engine object that listens for it.
bool ReachOnRelease(SObject* target) {
  return target && (AsSmartObject(target) || zsl_cast<KSNativeObject::ObjectListener>(target));
}

}  // namespace

namespace {
// The engine object of the serialised call running on this thread (null
// outside one): a borrowing wrapper made now names it as its owner.
thread_local const void* t_pSerialisedReceiver = nullptr;
}  // namespace

KSNativeObject::KSNativeObject(SObject* object, KSClass* cls) : KSGenericObject(cls, kKindOther, 0) {
  if (object) PointAt(object);
  if (object && t_pSerialisedReceiver != object) m_pOwnerKey = t_pSerialisedReceiver;
}

KSNativeObject::KSNativeObject(const KSNativeObject& other)
    : KSGenericObject(other.m_pClass, kKindOther, 0), m_reference(other.m_reference), m_pOwnerKey(other.m_pOwnerKey) {
  m_bReachOnRelease.store(other.m_bReachOnRelease.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

void KSNativeObject::PointAt(SObject* object) {
  m_bReachOnRelease.store(ReachOnRelease(object), std::memory_order_relaxed);
  m_reference.SetReference(object);
}

void KSNativeObject::ShareNativeObject(const KSNativeObject& other) {
  m_reference = other.m_reference;
  m_bReachOnRelease.store(other.m_bReachOnRelease.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

KSNativeObject::~KSNativeObject() {
  ReleaseNativeObject();
  ClearAttachments(nullptr);
  m_attachments.FreeStorage();
}

SObject* KSNativeObject::GetNativeObject() const { return EngineObjectOf(m_reference.GetTarget()); }

SObject* KSNativeObject::EngineObjectOfPin(const MSystem::SSyncReference& pin) { return EngineObjectOf(pin.GetTarget()); }

bool KSNativeObject::IsOwningNativeObject() const { return AsSmartObject(m_reference.GetTarget()) != nullptr; }

void KSNativeObject::SetNativeObject(ZSLObject* object) {
  auto* smart = new SSmartObject(object);
  if (!smart) {
    delete object;  // the wrapper was to own it
    return;
  }
  PointAt(smart);
}

SObject* KSNativeObject::DetachNativeObject() {
  SObject* target = m_reference.GetTarget();
  SSmartObject* smart = AsSmartObject(target);
  if (!smart) return target;
  ZSLObject* held = smart->DetachObject();
  SObject* object = held ? zsl_cast<SObject>(held) : nullptr;
  if (!object) delete held;
  return object;
}

void KSNativeObject::ReleaseNativeObject() {
  if (ReleaseNotice notice = s_releaseNotice.load(std::memory_order_acquire)) notice(this);
  // The notice first, while the engine object is still reachable.
  SObject* target = m_bReachOnRelease.load(std::memory_order_relaxed) ? m_reference.GetTarget() : nullptr;
  if (target) {
    if (auto* listener = zsl_cast<ObjectListener>(target)) {
      if (AsSmartObject(target)) {
        listener->OnReleaseOwnership(this);
      } else {
        listener->OnReleaseReference(this);
      }
    }
  }
  m_reference.ReleaseReference();
}

bool KSNativeObject::Equals(KSObject* other) {
  KSObject* object = other ? other->GetObject() : nullptr;
  if (object == this) return true;
  if (!object) return GetNativeObject() == nullptr;
  auto* native = ks_cast<KSNativeObject>(object);
  return native && native->GetNativeObject() == GetNativeObject();
}

void KSNativeObject::ResetForReuse(KSContext* context) {
  ReleaseNativeObject();
  ClearAttachments(context);
  KSGenericObject::ResetForReuse(context);
}

KSObject* KSNativeObject::Clone(KSContext* context) {
  auto* copy = new KSNativeObject(*this);
  if (copy) copy->m_members.CloneFrom(context, m_members);
  return copy;
}

KSObject* KSNativeObject::Duplicate(KSContext* context) {
  auto* copy = new KSNativeObject(*this);
  if (copy) copy->m_members.DuplicateFrom(context, m_members);
  return copy;
}

SObject* KSNativeObject::GetNativeObjectOf(KSObject* value) {
  auto* native = ks_cast<KSNativeObject>(value ? value->GetObject() : nullptr);
  return native ? native->GetNativeObject() : nullptr;
}

bool KSNativeObject::SetNativeObjectOf(KSObject* value, SObject* object) {
  if (!value) return false;
  if (auto* native = ks_cast<KSNativeObject>(value->GetObject())) {
    native->PointAt(object);
    return true;
  }
  auto* pointer = zsl_cast<KSPointer>(value);
  if (!pointer) return false;
  auto* wrapper = new KSNativeObject(object, nullptr);
  if (!wrapper) return false;
  pointer->SetTarget(wrapper);
  return true;
}

bool KSNativeObject::SetPlainObjectOf(KSObject* value, ZSLObject* object) {
  auto* smart = new SSmartObject(object);
  if (!smart) {
    delete object;
    return false;
  }
  // Held by a reference for the call: a refused value deletes it (and the
  // plain object) when that reference goes.
  MSystem::SSyncReference hold(smart);
  return SetNativeObjectOf(value, smart);
}

void KSNativeObject::AddAttachment(KSObject* object) {
  if (!object) return;
  const uint32_t count = m_attachments.GetLength();
  if (count == m_attachments.GetCapacity()) {
    uint64_t grown = (static_cast<uint64_t>(m_attachments.GetCapacity()) * 3 / 2 + 7) & ~uint64_t{7};
    const uint64_t least = (static_cast<uint64_t>(count) + 8) & ~uint64_t{7};
    if (grown < least) grown = least;
    if (grown > 0x7FFFFFFF || !m_attachments.TryReserve(static_cast<uint32_t>(grown))) return;
  }
  m_attachments.Add(Attachment{AddRef(object), nullptr});
}

void KSNativeObject::DropAttachmentAt(KSContext* context, uint32_t index) {
  KSObject* object = m_attachments[index].object;
  m_attachments.RemoveAt(index);
  ReleaseValue(context, object);
}

void KSNativeObject::RemoveAttachment(KSContext* context, KSObject* object) {
  for (uint32_t i = 0; i < m_attachments.GetLength(); ++i) {
    if (m_attachments[i].object == object) {
      DropAttachmentAt(context, i);
      return;
    }
  }
}

void KSNativeObject::RemoveAttachmentOf(KSContext* context, SObject* object) {
  for (uint32_t i = 0; i < m_attachments.GetLength(); ++i) {
    auto* native = ks_cast<KSNativeObject>(m_attachments[i].object);
    if (native && native->GetNativeObject() == object) {
      DropAttachmentAt(context, i);
      return;
    }
  }
}

void KSNativeObject::ClearAttachments(KSContext* context) {
  // Taken out first: a release may run a finaliser that reaches this list.
  MSystem::SArray<Attachment> taken(static_cast<MSystem::SArray<Attachment>&&>(m_attachments));
  for (uint32_t i = 0; i < taken.GetLength(); ++i) ReleaseValue(context, taken[i].object);
}

KSObject* KSNativeObject::FindAttachedListener() const {
  if (!s_pListenerClass) return nullptr;
  for (uint32_t i = 0; i < m_attachments.GetLength(); ++i) {
    KSObject* object = m_attachments[i].object;
    if (object && object->IsKindOf(s_pListenerClass)) return object;
  }
  return nullptr;
}

KSNativeObject* KSNativeObject::FindAttachmentOf(SObject* object) const {
  for (uint32_t i = 0; i < m_attachments.GetLength(); ++i) {
    auto* native = ks_cast<KSNativeObject>(m_attachments[i].object);
    if (native && native->GetNativeObject() == object) return native;
  }
  return nullptr;
}

SObject* KSNativeObject::FindAttachedEngineObject(const ZSLRuntimeClass* rc) const {
  for (uint32_t i = 0; i < m_attachments.GetLength(); ++i) {
    auto* native = ks_cast<KSNativeObject>(m_attachments[i].object);
    SObject* object = native ? native->GetNativeObject() : nullptr;
    if (object && object->DynamicCast(rc)) return object;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Native call holds

namespace {

// A wrapper class or one derived from it (a script subclass, a nested
// class over the same engine type) with serialised calls.
bool SerialisesCalls(const KSClass* cls) {
  for (int32_t steps = 0; cls && steps < 64; cls = cls->GetBaseClass(), ++steps)
    if (cls->HasSerialisedNativeCalls()) return true;
  return false;
}

// The key of a pinned engine object's call gate: the engine object as its
// ZSLObject part, the key the other script layer uses for it too.
const void* LockKeyOf(const MSystem::SSyncReference& pin) { return MSystem::SObjectCallGate::KeyOf(pin.GetTarget()); }

}  // namespace

KSNativeCallHold::KSNativeCallHold(KSContext* context, KSObject* self, const KSClass* definingClass,
                                   KSObject** arguments, int32_t count)
    : m_pContext(context) {
  std::vector<const void*> keys;
  const void* receiverKey = nullptr;
  if (auto* wrapper = ks_cast<KSNativeObject>(self)) {
    wrapper->PinNativeObject(m_receiver);
    if (definingClass && definingClass->HasSerialisedNativeCalls()) receiverKey = LockKeyOf(m_receiver);
    if (receiverKey) keys.push_back(receiverKey);
    if (const void* owner = wrapper->GetOwnerKey()) keys.push_back(owner);
  }
  // Wrapper arguments are pinned too, and those of serialised classes
  // locked with the receiver: a native reads them during the call. One
  // given through a reference (a variable or member another thread may
  // re-point) is passed as the wrapper it named now, held for the call, so
  // the native reads the object that was pinned.
  for (int32_t i = 0; arguments && i < count; ++i) {
    // Read through a reference only under the lock (its target may be
    // freed by the thread re-pointing it).
    KSObject* value = arguments[i];
    if (!ks_cast<KSReference>(value)) {
      value = value ? value->GetObject() : nullptr;
    } else {
      KSObject* taken = KSObject::TakeReferredObject(value);
      if (!ks_cast<KSNativeObject>(taken)) {
        KSObject::ReleaseValue(m_pContext, taken);
        continue;
      }
      if (m_arguments.empty()) m_arguments.assign(arguments, arguments + count);
      m_arguments[static_cast<size_t>(i)] = taken;
      m_taken.push_back(taken);
      value = taken;
    }
    auto* wrapper = ks_cast<KSNativeObject>(value);
    if (!wrapper) continue;
    // Room for every pin at once: a vector that grew would copy them.
    if (m_pins.empty()) m_pins.reserve(static_cast<size_t>(count));
    m_pins.emplace_back();
    wrapper->PinNativeObject(m_pins.back());
    if (SerialisesCalls(wrapper->GetObjectClass()))
      if (const void* key = LockKeyOf(m_pins.back())) keys.push_back(key);
    if (const void* owner = wrapper->GetOwnerKey()) keys.push_back(owner);
  }
  if (receiverKey) {
    m_pOuterReceiver = t_pSerialisedReceiver;
    t_pSerialisedReceiver = receiverKey;
    m_bSetReceiver = true;
  }
  if (keys.empty()) return;
  // One order for every thread: by key, each object once.
  std::sort(keys.begin(), keys.end(), std::less<const void*>());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (const void* key : keys) m_gate.Also(key);
}

KSNativeCallHold::~KSNativeCallHold() {
  if (m_bSetReceiver) t_pSerialisedReceiver = m_pOuterReceiver;
  m_gate.Release();
  // The pins go last: an engine object disposed during the call is freed
  // here, outside its call lock.
  m_pins.clear();
  m_receiver.ReleaseReference();
  for (KSObject* taken : m_taken) KSObject::ReleaseValue(m_pContext, taken);
}

uint32_t KSNativeCallHold::GetLockedObjectCount() { return MSystem::SObjectCallGate::ObjectsInUse(); }

}  // namespace Kavren
