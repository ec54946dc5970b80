// VirtualInput: the engine's virtual input (a window's input and up to ten
// joystick devices as an event queue, a command queue and a button table).
// Event and command objects are read and written by member name
// (vantor_native_structures.h); an event argument is read completely
// before the engine call. Records are copied through locals (script blocks
// need not be aligned); a position or state the engine does not give is
// written zeroed. "loadFilter" loads the map "addFilter" fills (the
// engine's prefilter). The lock pair is Window's (vantor_script_lock.h).
//
// The generated openings check `this` and read the arguments (Pointers by
// their sizes, the command's overwrite switch as its boolean's one byte);
// the methods over event and command objects and the window sprite read
// their own. No lock of the binding's own, as the Kavren natives of the
// input take none: the engine input locks its queues and tables itself.
#include <cstring>

#include "common/mirelgl/window/mgl_virtual_input.h"
#include "common/mirelglx/sprite/mgl_joystick.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "vantor/bindings/vantor_awaited_lock.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_native_structures.h"
#include "vantor/bindings/vantor_script_lock.h"

#include "openings/quillon4_VirtualInput.h"

namespace Vantor::Binding {

using MirelGL::MGLSprite;
using MirelGL::MGLVirtualInput;
using MirelGL::MGLWindowSprite;
using JoyStickState = MirelGL::UI::MGLJoyStick::JOYSTICK_STATE;

static_assert(sizeof(JoyStickState) == 56);
static_assert(offsetof(JoyStickState, buttons) == 16 && offsetof(JoyStickState, leftTrigger) == 24 &&
              offsetof(JoyStickState, rightTrigger) == 28);

namespace {

using Input = MGLVirtualInput;

// The next argument as an event; false after the NullPointerException.
bool NextEvent(LNativeArguments& arguments, Input::InputEvent* event) {
  LPtr<LObject> object(arguments.NextObject());
  if (!object) {
    ThrowNull(*arguments.m_context);
    return false;
  }
  ReadInputEvent(*object, *event);
  return true;
}

// The window sprite argument (through its sprite part), or null after the
// NullPointerException.
MGLWindowSprite* NextWindowSprite(LNativeArguments& arguments, Resolved<MGLSprite>* held) {
  *held = ResolveArg<MGLSprite>(arguments);
  MGLWindowSprite* window = *held ? MGLWindowSprite::FromSprite(held->object) : nullptr;
  if (!window) ThrowNull(*arguments.m_context);
  return window;
}

// An operation on one event (down, up, removing a map entry).
template <void (Input::*Operation)(const Input::InputEvent&)>
void OnEvent(Input& input, LNativeArguments& arguments) {
  Input::InputEvent event;
  if (NextEvent(arguments, &event)) (input.*Operation)(event);
}

// An operation on a pair of events (a filter or map entry): both read
// before the engine is called.
template <void (Input::*Operation)(const Input::InputEvent&, const Input::InputEvent&)>
void OnPair(Input& input, LNativeArguments& arguments) {
  Input::InputEvent from, to;
  if (!NextEvent(arguments, &from) || !NextEvent(arguments, &to)) return;
  (input.*Operation)(from, to);
}

// The level a task ends holding goes back through the script's own unlock.
void UnlockForEndedTask(MSystem::SObject* owner) {
  if (auto* input = dynamic_cast<Input*>(owner)) input->Unlock();
}

int32_t LockForScript(Input& input, int64_t waitMs) {
  const int32_t status = input.Lock(waitMs);
  if (status == 0) NoteScriptLockTaken(&input, &UnlockForEndedTask, "VirtualInput");
  return status;
}

}  // namespace

void Quillon4_VirtualInput_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLVirtualInput>(arguments);
}

namespace VirtualInputBody {

// Hand (and detach's): the window sprite is reached through its sprite
// part, which no argument read of an opening does.
void attachPostListenerToWindow(LContext&, Self& input, LNativeArguments& arguments) {
  Resolved<MGLSprite> held;
  MGLWindowSprite* window = NextWindowSprite(arguments, &held);
  if (window) input.AttachPostListenerToWindow(window, uint32_t(arguments.NextInt32()));
}

void detachPostListenerToWindow(LContext&, Self& input, LNativeArguments& arguments) {
  Resolved<MGLSprite> held;
  if (MGLWindowSprite* window = NextWindowSprite(arguments, &held)) input.DetachPostListenerToWindow(window);
}

int64_t getJoyStickDeviceMask(LContext&, Self& input) { return input.GetJoyStickDeviceMask(); }

int64_t getBehaviorFlags(LContext&, Self& input) { return int64_t(input.GetBehaviorFlags()); }

void setBehaviorFlags(LContext&, Self& input, int64_t flags) { input.SetBehaviorFlags(uint64_t(flags)); }

bool getAnalogJoyPosition(LContext&, Self& input, uint8_t* position, int32_t device) {
  float values[4] = {};
  const bool present = input.GetAnalogJoyPosition(&values[0], &values[1], &values[2], &values[3], device);
  if (!present) std::memset(values, 0, sizeof values);
  std::memcpy(position, values, sizeof values);
  return present;
}

bool getJoyStickState(LContext&, Self& input, uint8_t* state, int32_t device) {
  JoyStickState value{};
  const bool present = input.GetJoyStickState(&value, device);
  if (!present) value.Clear();
  std::memcpy(state, &value, sizeof value);
  return present;
}

bool isJoyButtonPushing(LContext&, Self& input, int32_t button, int32_t device) {
  return input.IsJoyButtonPushing(button, device);
}

int64_t getJoyButtonPushed(LContext&, Self& input, int32_t button, int32_t device) {
  return input.GetJoyButtonPushed(button, device);
}

void resetJoyButtonPushed(LContext&, Self& input, int32_t button, int32_t device) {
  input.ResetJoyButtonPushed(button, device);
}

void resetAllJoyButtonPushed(LContext&, Self& input) { input.ResetAllJoyButtonPushed(); }

// Hand (and the other methods over event and command objects): an Object
// argument, read by member name.
void pressInputEvent(LContext&, Self& input, LNativeArguments& arguments) {
  OnEvent<&Input::OnInputDown>(input, arguments);
}

void releaseInputEvent(LContext&, Self& input, LNativeArguments& arguments) {
  OnEvent<&Input::OnInputUp>(input, arguments);
}

void setSoftwareAnalogPosition(LContext&, Self& input, uint8_t* position, int32_t device) {
  float p[4];
  std::memcpy(p, position, sizeof p);
  input.SetSoftwareAnalogPosition(p[0], p[1], p[2], p[3], device);
}

void getInputEvent(LContext& context, Self& input, LNativeArguments& arguments) {
  LPtr<LObject> object(arguments.NextObject());
  if (!object) return ThrowNull(context);
  Input::InputEvent event;
  const bool taken = input.GetInputEvent(event) == 0;
  if (taken) WriteInputEvent(*object, event);
  ReturnBoolean(context, taken);
}

void setInputQueueLimit(LContext&, Self& input, int32_t limit) { input.SetInputQueueLimit(uint32_t(limit)); }

void flushInputQueue(LContext&, Self& input) { input.FlushInputQueue(); }

void addCommand(LContext&, Self& input, const LString& id, int64_t param, int64_t code, int32_t priority,
                bool overwritable) {
  input.AddCommand(id.c_str(), param, code, priority, overwritable);
}

void getCommand(LContext& context, Self& input, LNativeArguments& arguments) {
  LPtr<LObject> object(arguments.NextObject());
  if (!object) return ThrowNull(context);
  Input::Command command;
  const bool taken = input.GetCommand(command) == 0;
  if (taken) WriteCommand(*object, command);
  ReturnBoolean(context, taken);
}

void flushCommandQueue(LContext&, Self& input) { input.FlushCommandQueue(); }

bool loadFilter(LContext&, Self& input, const LString& path) { return input.LoadPrefilter(path.c_str()) == 0; }

void addFilter(LContext&, Self& input, LNativeArguments& arguments) { OnPair<&Input::AddFilter>(input, arguments); }

void removeFilter(LContext&, Self& input, LNativeArguments& arguments) {
  OnEvent<&Input::RemoveFilter>(input, arguments);
}

void removeAllFilter(LContext&, Self& input) { input.RemoveAllFilter(); }

void addInputMap(LContext&, Self& input, LNativeArguments& arguments) {
  OnPair<&Input::AddInputMap>(input, arguments);
}

void removeInputMap(LContext&, Self& input, LNativeArguments& arguments) {
  OnEvent<&Input::RemoveInputMap>(input, arguments);
}

void removeAllInputMap(LContext&, Self& input) { input.RemoveAllInputMap(); }

// Hand: the awaited lock keeps the receiver's reference for its later
// attempts, so it resolves the receiver itself.
void lock(LContext& context, Self&, LNativeArguments&) { BeginAwaitedLock<Input>(context, &LockForScript); }

// Nothing released on a thread that took no level by "lock".
void unlock(LContext&, Self& input) {
  if (TakeBackScriptLock(&input)) input.Unlock();
}

}  // namespace VirtualInputBody

}  // namespace Vantor::Binding
