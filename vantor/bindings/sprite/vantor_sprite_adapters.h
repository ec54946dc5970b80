// The engine objects of the script classes SpriteTimer,
// SpriteMouseListener and SpriteKeyListener: engine timers and listeners that call methods of the
// script object that made them, in a task of their own.
//
// Ownership: the script object holds its adapter (through its native
// reference and a holder); the adapter points at the script object without
// a count. That reference is an LAdapterReference: before it lets the
// holder go it clears the adapter's script pointer under the adapter's
// mutex, so an engine thread delivering meanwhile either took a counted
// reference to a live script object first (it stays alive for the call,
// and with it the holder and the adapter) or finds the pointer cleared and
// calls nothing. Calls into one adapter's task take turns (a recursive
// gate: a handler's call back into the engine may deliver again).
//
// Death: an adapter unlinks the references to it under the global lock
// before any of its members goes; the sprites look their listeners and
// timers up under that lock too, so they find an adapter whole or not at
// all.
//
// A handler's exception is traced ("<method>:exception:<text>") and goes
// no further; it then answers false (a timer: true, which drops it).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_ptr.h"
#include "vantor/vantor_type.h"

namespace Vantor {

class LClass;
class LObject;
class LTaskObj;
class LVirtualMachine;

// The script side of an adapter: task, uncounted script object and the
// class of the sprite objects handed to the script.
class LScriptSide {
 public:
  // A new task of vm; the class "Quillon4.Sprite" looked up once (null
  // when the machine lacks it: sprites then go as class-less objects).
  LScriptSide(LVirtualMachine* vm, LObject* script);
  ~LScriptSide();
  LScriptSide(const LScriptSide&) = delete;
  LScriptSide& operator=(const LScriptSide&) = delete;

  // Forgets the script object (its native reference is going).
  void Clear();
  // The engine's call bracket, asked under the sprite's lock: a counted
  // reference to the script object held until Unpin (which keeps the
  // holder, and so the adapter, alive for the call); false once the
  // script object is going.
  bool Pin();
  void Unpin();
  bool IsCleared();

  // Calls name(sprite, arguments...) on the script object: true with the
  // returned value's truth in *answer; false when the script object is
  // going (nothing called) or the call threw (traced).
  bool Call(const char16_t* name, MirelGL::MGLSprite* sprite, const LValue* arguments, int32_t count,
            bool* answer);
  // Calls name(arguments...) without a sprite argument; the result is
  // dropped. False when nothing was called or the call threw (traced).
  bool CallMethod(const char16_t* name, const LValue* arguments, int32_t count);

 private:
  // The script object with one count for the caller; null once cleared or
  // when its count already reached zero.
  LObject* Acquire();
  // Runs the call on script in the task (gate held); the result, with an
  // exception traced and then dropped.
  bool Invoke(LObject* script, const char16_t* name, const LValue* values, int32_t count, bool* answer);

  std::mutex m_mutex;
  LObject* m_script;
  // The script object's counts taken by Pin, one per call in flight.
  std::vector<LObject*> m_pins;
  LTaskObj* m_task;
  LClass* m_spriteClass;
  std::recursive_mutex m_gate;
};

// The native reference of an adapter's script object.
class LAdapterReference : public LReference {
 public:
  LAdapterReference(MSystem::SObject* holder, LScriptSide* side) : LReference(holder), m_side(side) {}
  ~LAdapterReference() override;
  void ReleaseReference() override;

 private:
  LScriptSide* m_side;
};

class LSpriteTimer : public MirelGL::MGLSpriteTimer {
  ZSL_DECLARE_CLASS(LSpriteTimer, MirelGL::MGLSpriteTimer)
 public:
  LSpriteTimer(LVirtualMachine* vm, LObject* script) : m_side(vm, script) {}
  ~LSpriteTimer() override;
  LScriptSide& Side() { return m_side; }
  bool AcquireCall() override { return m_side.Pin(); }
  void ReleaseCall() override { m_side.Unpin(); }

  // "onTimer"(sprite, uint): its truth; true (dropped) when it threw, is
  // missing or the script object is going.
  bool OnTimer(MirelGL::MGLSprite* sprite, uint32_t msecPast) override;

 private:
  LScriptSide m_side;
};

class LSpriteMouseListener : public MirelGL::MGLSpriteMouseStateListener {
  ZSL_DECLARE_CLASS(LSpriteMouseListener, MirelGL::MGLSpriteMouseStateListener)
 public:
  LSpriteMouseListener(LVirtualMachine* vm, LObject* script) : m_side(vm, script) {}
  ~LSpriteMouseListener() override;
  LScriptSide& Side() { return m_side; }
  bool AcquireCall() override { return m_side.Pin(); }
  void ReleaseCall() override { m_side.Unpin(); }

  // The pointer records are kept first (the base handlers), then the
  // script method of the same name is called.
  bool OnMouseMove(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  void OnMouseLeave(MirelGL::MGLSprite* sprite, uint64_t flags) override;
  bool OnMouseWheel(MirelGL::MGLSprite* sprite, int32_t delta, double x, double y, uint64_t flags) override;
  bool OnButtonDown(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool OnButtonUp(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool OnButtonDblClk(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AfterButtonDown(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AfterButtonUp(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;
  bool AfterButtonDblClk(MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags) override;

 private:
  bool CallPoint(const char16_t* name, MirelGL::MGLSprite* sprite, double x, double y, uint64_t flags);

  LScriptSide m_side;
};

// The key listener: key codes go signed, flags unsigned, a character as
// its low 16 bits. A composition start that the script answers true for
// fills the engine record from the script structure (flags rebuilt:
// flagStart, flagArea, flagFont for what the structure gave); the face
// text lives in the adapter until the next start.
class LSpriteKeyListener : public MirelGL::MGLSpriteKeyListener {
  ZSL_DECLARE_CLASS(LSpriteKeyListener, MirelGL::MGLSpriteKeyListener)
 public:
  // Beside the engine's flagStart and flagArea: the font was given.
  static constexpr uint32_t flagFont = 0x4;

  LSpriteKeyListener(LVirtualMachine* vm, LObject* script);
  ~LSpriteKeyListener() override;
  LScriptSide& Side() { return m_side; }
  bool AcquireCall() override { return m_side.Pin(); }
  void ReleaseCall() override { m_side.Unpin(); }

  bool OnKeyDown(MirelGL::MGLSprite* sprite, uint64_t vkey, uint64_t flags) override;
  bool OnKeyUp(MirelGL::MGLSprite* sprite, uint64_t vkey, uint64_t flags) override;
  bool OnChar(MirelGL::MGLSprite* sprite, uint32_t code) override;
  bool OnStartComposition(MirelGL::MGLSprite* sprite, StartComposition* start) override;
  bool OnEndComposition(MirelGL::MGLSprite* sprite) override;
  bool OnCompositionString(MirelGL::MGLSprite* sprite, const CompositionString* composition) override;
  bool OnCommand(MirelGL::MGLSprite* sprite, const char16_t* command, uint64_t param, uint64_t code, int32_t priority,
                 bool overwritable) override;

 private:
  LScriptSide m_side;
  LClass* m_stringClass;
  LClass* m_startClass;
  LClass* m_compositionClass;
  LString m_face;
};

}  // namespace Vantor
