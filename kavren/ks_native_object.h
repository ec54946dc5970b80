// KSNativeObject (kind 15): the script value of an engine object. It keeps
// the engine object through a synchronised engine reference, either only
// referring to it (the engine keeps it alive; the engine's destruction of
// it clears the reference) or owning it through an SSmartObject that
// deletes it with its last reference. It can keep other script objects
// alive as attachments; copies share the engine object, never the
// attachments.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "kavren/ks_generic_object.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_object_call_gate.h"

namespace Kavren {

class KSNativeObject : public KSGenericObject {
  KS_DECLARE_OWNER_CLASS()
 public:
  // Implemented by an engine class that wants to hear when a wrapper lets
  // go of it. A class with a second ZSLObject base answers this record in
  // its DynamicCast with its ObjectListener part.
  class ObjectListener : public ZSLObject {
    ZSL_DECLARE_CLASS(ObjectListener, ZSLObject)
   public:
    // The wrapper referred to this object without owning it.
    virtual void OnReleaseReference(KSNativeObject* wrapper) = 0;
    // The wrapper owned this object through a smart object.
    virtual void OnReleaseOwnership(KSNativeObject* wrapper) = 0;
  };

  KSNativeObject(MSystem::SObject* object, KSClass* cls);
  // Same class and engine object; no attachments, no members.
  KSNativeObject(const KSNativeObject& other);
  ~KSNativeObject() override;

  bool Equals(KSObject* other) override;
  void ResetForReuse(KSContext* context) override;
  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;

  // Wraps the plain object in a new smart object: the wrapper owns it.
  void SetNativeObject(ZSLObject* object);
  // Shares the other wrapper's engine object (and its ownership).
  void ShareNativeObject(const KSNativeObject& other);
  // Refers to the engine object without owning it.
  void SetNativeReference(MSystem::SObject* object) { PointAt(object); }
  MSystem::SObject* GetNativeObject() const;
  // Copies the wrapper's engine reference into pin (the copy is made under
  // the global lock): while the pin holds an owned engine object, a close or
  // release on another thread does not free it.
  void PinNativeObject(MSystem::SSyncReference& pin) const { pin = m_reference; }
  // The engine object such a pin holds, as GetNativeObject answers it.
  static MSystem::SObject* EngineObjectOfPin(const MSystem::SSyncReference& pin);
  bool IsOwningNativeObject() const;
  // An owned object is taken out of its smart object and handed to the
  // caller (one that is no SObject is deleted: null); a referenced one is
  // answered and stays.
  MSystem::SObject* DetachNativeObject();
  // Tells a listening engine object and the release notice, then drops
  // the engine reference.
  void ReleaseNativeObject();
  // Called with every wrapper that lets go of its engine object (dispose,
  // reset, deletion); the native class library revokes the engine-memory
  // views the wrapper made. One process-wide notice, set at start-up.
  using ReleaseNotice = void (*)(KSNativeObject* wrapper);
  static void SetReleaseNotice(ReleaseNotice notice) { s_releaseNotice.store(notice, std::memory_order_release); }

  static MSystem::SObject* GetNativeObjectOf(KSObject* value);
  // A native object is pointed at the engine object; a pointer gets a new
  // wrapper of it as its target; anything else answers false.
  static bool SetNativeObjectOf(KSObject* value, MSystem::SObject* object);
  static bool SetPlainObjectOf(KSObject* value, ZSLObject* object);

  // Attachments: kept with one reference each while the wrapper lives.
  void AddAttachment(KSObject* object);
  void RemoveAttachment(KSContext* context, KSObject* object);
  void RemoveAttachmentOf(KSContext* context, MSystem::SObject* object);
  void ClearAttachments(KSContext* context);
  int32_t GetAttachmentCount() const { return static_cast<int32_t>(m_attachments.GetLength()); }
  // The first attachment of the sound player listener class (borrowed), or
  // null while that class has not set its record.
  KSObject* FindAttachedListener() const;
  // The first attachment that wraps this engine object (borrowed).
  KSNativeObject* FindAttachmentOf(MSystem::SObject* object) const;
  // The engine object of that class the first attachment wrapping one
  // refers to (borrowed), or null.
  MSystem::SObject* FindAttachedEngineObject(const ZSLRuntimeClass* rc) const;
  static void SetAttachedListenerClass(const ZSLRuntimeClass* record) { s_pListenerClass = record; }

  // A borrowing wrapper made during a serialised call (what a getter of a
  // library, a render context or a composition hands out) names the
  // receiver's engine object as its owner: that object may free it, so the
  // wrapper's own calls take the owner's call lock too.
  const void* GetOwnerKey() const { return m_pOwnerKey; }

 private:
  struct Attachment {
    KSObject* object;  // counted
    void* reserved;    // always null
  };
  // Takes the attachment at index out and releases it.
  void DropAttachmentAt(KSContext* context, uint32_t index);
  // Points the engine reference at object (alive in the caller's hands) and
  // notes whether the release is to reach it.
  void PointAt(MSystem::SObject* object);

  MSystem::SSyncReference m_reference;
  // The release touches the engine object only when this was true at the
  // time it was set: an owned one (the reference keeps it) or a listening
  // one. A borrowed object's owner may be deleting it on another thread,
  // so its release only unlinks, under the global lock.
  std::atomic<bool> m_bReachOnRelease{false};
  const void* m_pOwnerKey = nullptr;
  MSystem::SArray<Attachment> m_attachments;
  static const ZSLRuntimeClass* s_pListenerClass;
  static std::atomic<ReleaseNotice> s_releaseNotice;
};

// Held by the evaluator around every native call whose receiver is a
// wrapper, so that a wrapper shared by script threads is safe to call:
//  - the wrapper's engine reference is pinned for the whole call: an owned
//    engine object that another thread disposes meanwhile is freed when the
//    call ends, and later calls find the wrapper empty (the not-this text);
//  - for a native of a class with serialised calls (engine objects without
//    a lock of their own), the engine object's call lock is held: calls on
//    one engine object, through any of its wrappers and from either script
//    layer (MSystem::SObjectCallGate), run one at a time, and
//    what a native wraps from it is wrapped under that lock. The lock is
//    recursive (a native's callbacks may call in again on the same thread).
class KSNativeCallHold {
 public:
  // The wrapper arguments are pinned as well, and those of classes with
  // serialised calls locked together with the receiver (all in one order
  // of the engine objects, so two calls naming the same objects never wait
  // for each other).
  // The context releases what the hold took (a script finaliser may run).
  KSNativeCallHold(KSContext* context, KSObject* self, const KSClass* definingClass, KSObject** arguments = nullptr,
                   int32_t count = 0);
  ~KSNativeCallHold();
  KSNativeCallHold(const KSNativeCallHold&) = delete;
  KSNativeCallHold& operator=(const KSNativeCallHold&) = delete;

  // The arguments the native is to be given: the caller's, or a copy in
  // which wrappers given through references are the wrappers pinned.
  KSObject** Arguments(KSObject** arguments) { return m_arguments.empty() ? arguments : m_arguments.data(); }
  // True when waiting for a call gate would never end (the object's call
  // waits, through other threads, for this thread's outer call): the
  // native must not run.
  bool Refused() const { return m_gate.Refused(); }

  // For tests: engine objects whose call lock is in use now.
  static uint32_t GetLockedObjectCount();

 private:
  MSystem::SSyncReference m_receiver;
  std::vector<MSystem::SSyncReference> m_pins;  // the arguments'; no storage without one
  MSystem::SObjectCallGate m_gate;  // the engine's per-object call gates, shared with the other script layer
  KSContext* m_pContext;
  std::vector<KSObject*> m_arguments;
  std::vector<KSObject*> m_taken;  // counted
  const void* m_pOuterReceiver = nullptr;  // the thread's serialised receiver before this call
  bool m_bSetReceiver = false;
};

}  // namespace Kavren
