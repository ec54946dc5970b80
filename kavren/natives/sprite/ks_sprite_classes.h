// The sprite family of the engine bindings: "Sprite" (with its nested
// record class "Sprite.Parameter"), "SpriteAction", and the listener
// classes "SpriteTimer", "SpriteMouseListener" and "SpriteKeyListener".
//
// Rules of this family:
//  - every Sprite method checks `this` first (SpriteThis) and changes the
//    sprite through its engine operations, which take its sync lock; the
//    direct field changes the bindings make take it too;
//  - a returned sprite is a new borrowing wrapper of the script class its
//    GetScriptBaseName names;
//  - a bridge (timer, mouse or key listener) is one object that is a script object
//    and an engine listener. The sprite calls it outside its lock after
//    acquiring it under the lock (AcquireCall): the call holds one script
//    reference, so releasing the last script reference never frees a
//    bridge while it is being called; a bridge whose count reached zero
//    refuses. A bridge detaches itself from every sprite it was given to,
//    under that sprite's lock, before it is freed;
//  - each call, from its acquisition to its release, passes its machine's
//    callback gate (ks_callback_gate.h): a reset of the machine waits for
//    the calls in progress and refuses later ones.
#pragma once
#include <cstdint>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_action.h"
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"
#include "kavren/ks_generic_object.h"
#include "kavren/natives/ks_native_declarations.h"
#include "kavren/natives/ks_native_frame.h"
#include "system/s_critical_section.h"
#include "system/s_scoped_locks.h"

namespace Kavren {

class KSVirtualMachine;

class KSSpriteClass : public KSWrapperClassOf<MirelGL::MGLSprite> {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSWrapperClassOf<MirelGL::MGLSprite>::KSWrapperClassOf;
  void DefineMembers(KSContext* context) override;

  // "Sprite.Parameter": a plain class whose prototype object holds the
  // parameter record's members with their defaults.
  KS_NESTED_NATIVE_CLASS(ParameterClass)
};

class KSSpriteActionClass : public KSWrapperClassOf<MirelGL::MGLSpriteAction> {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSWrapperClassOf<MirelGL::MGLSpriteAction>::KSWrapperClassOf;
  void DefineMembers(KSContext* context) override;
};
KS_NATIVE_CLASS(KSSpriteTimerClass, KSClass)
KS_NATIVE_CLASS(KSSpriteMouseListenerClass, KSClass)

// "SpriteKeyListener" with its two nested record classes, whose prototype
// objects hold the composition members ("SpriteKeyListener.StartComposition",
// "SpriteKeyListener.CompositionString").
class KSSpriteKeyListenerClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSClass::KSClass;
  void DefineMembers(KSContext* context) override;

  KS_NESTED_NATIVE_CLASS(StartCompositionClass)
  KS_NESTED_NATIVE_CLASS(CompositionStringClass)
};

// The Sprite `this` check: the sprite, or null after raising.
MirelGL::MGLSprite* SpriteThis(KSContext* context, KSObject* self);
// The path of the sprite's script class: its GetScriptBaseName (an ASCII
// class name, cut to fit), "Sprite" for none.
struct KSSpriteClassPath {
  explicit KSSpriteClassPath(MirelGL::MGLSprite* sprite);
  char16_t text[64] = u"Sprite";
};
// A new borrowing wrapper of the sprite's script class; null for none.
KSObject* WrapSprite(KSContext* context, MirelGL::MGLSprite* sprite);
// The sprite an argument wraps, or null.
MirelGL::MGLSprite* SpriteArgument(const KSContext::SArgList& args, uint32_t index);
// The methods of "Sprite" for content, widgets, by-ID state, actions,
// listeners, capture and focus, declared after its own.
void DeclareSpriteContentMethods(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors);

// What both bridges share: the machine their callbacks run on and the
// sprites they were given to.
class KSSpriteBridgeLinks {
 public:
  explicit KSSpriteBridgeLinks(KSVirtualMachine* machine) : m_pMachine(machine) {}
  ~KSSpriteBridgeLinks();
  KSSpriteBridgeLinks(const KSSpriteBridgeLinks&) = delete;
  KSSpriteBridgeLinks& operator=(const KSSpriteBridgeLinks&) = delete;

  KSVirtualMachine* GetMachine() const { return m_pMachine; }
  // Remembers the sprite (once) so that the bridge can leave it.
  void NoteSprite(MirelGL::MGLSprite* sprite);
  // Each living sprite noted, one after the other, for the leave step.
  template <class Leave>
  void LeaveSprites(Leave leave);

 private:
  KSVirtualMachine* m_pMachine;  // not counted: the machine outlives its objects
  MSystem::SCriticalSection m_lock;
  MSystem::SPointerArray<MSystem::SSyncReference> m_sprites;
};

class KSSpriteTimer : public KSGenericObject, public MirelGL::MGLSpriteTimer {
 public:
  KSSpriteTimer(KSClass* cls, KSVirtualMachine* machine);
  ~KSSpriteTimer() override;

  KS_DECLARE_BRIDGE_OBJECT_RECORD()

  using KSGenericObject::Duplicate;
  using MirelGL::MGLSpriteTimer::Duplicate;
  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;

  bool OnTimer(MirelGL::MGLSprite* sprite, uint32_t msecPast) override;
  bool AcquireCall() override;
  void ReleaseCall() override;

  KSSpriteBridgeLinks& Links() { return m_links; }
  MSystem::SObject* EngineObject() { return static_cast<MirelGL::MGLSpriteTimer*>(this); }

 private:
  KSSpriteBridgeLinks m_links;
};

class KSSpriteMouseListener : public KSGenericObject, public MirelGL::MGLSpriteMouseStateListener {
 public:
  KSSpriteMouseListener(KSClass* cls, KSVirtualMachine* machine);
  ~KSSpriteMouseListener() override;

  KS_DECLARE_BRIDGE_OBJECT_RECORD()

  using KSGenericObject::Duplicate;
  using MirelGL::MGLSpriteMouseStateListener::Duplicate;
  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;

  bool OnMouseMove(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  void OnMouseLeave(MirelGL::MGLSprite* sprite, uint64_t flags) override;
  bool OnMouseWheel(MirelGL::MGLSprite* sprite, int32_t delta, double x, double y, uint64_t flags) override;
  bool OnLButtonDown(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool OnLButtonUp(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool OnLButtonDblClk(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool OnRButtonDown(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool OnRButtonUp(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool OnRButtonDblClk(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool OnMButtonDown(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool OnMButtonUp(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool OnMButtonDblClk(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AfterLButtonDown(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AfterLButtonUp(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AfterLButtonDblClk(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AfterRButtonDown(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AfterRButtonUp(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AfterRButtonDblClk(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AfterMButtonDown(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AfterMButtonUp(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AfterMButtonDblClk(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AcquireCall() override;
  void ReleaseCall() override;

  KSSpriteBridgeLinks& Links() { return m_links; }
  MSystem::SObject* EngineObject() { return static_cast<MirelGL::MGLSpriteMouseListener*>(this); }

 private:
  // The script method of that name with (sprite, x, y, flags).
  bool CallPointer(const char16_t* name, MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags);

  KSSpriteBridgeLinks m_links;
};

// The key listener bridge. The face text of a composition start lives in
// a holder of the calling thread until the next start on that thread: the
// engine copies it after the callback returns, so each calling thread (two
// windows' UI threads may share one listener) has its own text, and the
// text outlives a bridge that the call itself let go (a callback that drops
// the last reference frees the bridge before the engine reads the face).
class KSSpriteKeyListener : public KSGenericObject, public MirelGL::MGLSpriteKeyListener {
 public:
  KSSpriteKeyListener(KSClass* cls, KSVirtualMachine* machine);
  ~KSSpriteKeyListener() override;

  KS_DECLARE_BRIDGE_OBJECT_RECORD()

  using KSGenericObject::Duplicate;
  using MirelGL::MGLSpriteKeyListener::Duplicate;
  KSObject* Clone(KSContext* context) override;
  KSObject* Duplicate(KSContext* context) override;

  bool OnKeyDown(MirelGL::MGLSprite* sprite, uint64_t vkey, uint64_t flags) override;
  bool OnKeyUp(MirelGL::MGLSprite* sprite, uint64_t vkey, uint64_t flags) override;
  bool OnChar(MirelGL::MGLSprite* sprite, uint32_t code) override;
  bool OnStartComposition(MirelGL::MGLSprite* sprite, StartComposition* start) override;
  bool OnEndComposition(MirelGL::MGLSprite* sprite) override;
  bool OnCompositionString(MirelGL::MGLSprite* sprite, const CompositionString* composition) override;
  bool OnCommand(MirelGL::MGLSprite* sprite, const char16_t* command, uint64_t param, uint64_t code,
                 int32_t priority, bool overwritable) override;
  bool AcquireCall() override;
  void ReleaseCall() override;

  KSSpriteBridgeLinks& Links() { return m_links; }
  MSystem::SObject* EngineObject() { return static_cast<MirelGL::MGLSpriteKeyListener*>(this); }

 private:

  KSSpriteBridgeLinks m_links;
};

}  // namespace Kavren
