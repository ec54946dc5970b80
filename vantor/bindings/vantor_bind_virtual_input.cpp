// VirtualInput: the engine's virtual input (a window's input and up to ten
// joystick devices as an event queue, a command queue and a button table).
// Event and command objects are read and written by member name
// (vantor_native_structures.h); an event argument is read completely
// before the engine call. Records are copied through locals (script blocks
// need not be aligned); a position or state the engine does not give is
// written zeroed. "loadFilter" loads the map "addFilter" fills (the
// engine's prefilter). The lock pair is Window's (vantor_script_lock.h).
#include <cstring>

#include "common/mirelgl/window/mgl_virtual_input.h"
#include "common/mirelglx/sprite/mgl_joystick.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "vantor/bindings/vantor_awaited_lock.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_native_structures.h"
#include "vantor/bindings/vantor_script_lock.h"

namespace Vantor::Binding {

using MirelGL::MGLSprite;
using MirelGL::MGLVirtualInput;
using MirelGL::MGLWindowSprite;
using JoyStickState = MirelGL::UI::MGLJoyStick::JOYSTICK_STATE;

static_assert(sizeof(JoyStickState) == 56);
static_assert(offsetof(JoyStickState, buttons) == 16 && offsetof(JoyStickState, leftTrigger) == 24 &&
              offsetof(JoyStickState, rightTrigger) == 28);

namespace {

constexpr int64_t kPositionBytes = 16;

// The next argument as an event; false after the NullPointerException.
bool NextEvent(LNativeArguments& arguments, MGLVirtualInput::InputEvent* event) {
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

using Input = MGLVirtualInput;

template <void (Input::*Operation)()>
void Run(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (input) ((*input).*Operation)();
}

// An operation on one event (down, up, removing a map entry).
template <void (Input::*Operation)(const Input::InputEvent&)>
void OnEvent(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (!input) return;
  Input::InputEvent event;
  if (NextEvent(arguments, &event)) ((*input).*Operation)(event);
}

// An operation on a pair of events (a filter or map entry): both read
// before the engine is called.
template <void (Input::*Operation)(const Input::InputEvent&, const Input::InputEvent&)>
void OnPair(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (!input) return;
  Input::InputEvent from, to;
  if (!NextEvent(arguments, &from) || !NextEvent(arguments, &to)) return;
  ((*input).*Operation)(from, to);
}

}  // namespace

void Quillon4_VirtualInput_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLVirtualInput>(arguments);
}

void Quillon4_VirtualInput_attachPostListenerToWindow(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (!input) return;
  Resolved<MGLSprite> held;
  MGLWindowSprite* window = NextWindowSprite(arguments, &held);
  if (window) input->AttachPostListenerToWindow(window, uint32_t(arguments.NextInt32()));
}

void Quillon4_VirtualInput_detachPostListenerToWindow(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (!input) return;
  Resolved<MGLSprite> held;
  if (MGLWindowSprite* window = NextWindowSprite(arguments, &held)) input->DetachPostListenerToWindow(window);
}

void Quillon4_VirtualInput_getJoyStickDeviceMask(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (input) ReturnInteger(context, input->GetJoyStickDeviceMask());
}

void Quillon4_VirtualInput_getBehaviorFlags(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (input) ReturnInteger(context, input->GetBehaviorFlags());
}

void Quillon4_VirtualInput_setBehaviorFlags(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (input) input->SetBehaviorFlags(uint64_t(arguments.NextInt64()));
}

void Quillon4_VirtualInput_getAnalogJoyPosition(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (!input) return;
  uint8_t* block = arguments.NextPointer(kPositionBytes);
  if (!block) return ThrowNull(context);
  float position[4] = {};
  const bool present =
      input->GetAnalogJoyPosition(&position[0], &position[1], &position[2], &position[3], arguments.NextInt32());
  if (!present) std::memset(position, 0, sizeof position);
  std::memcpy(block, position, sizeof position);
  ReturnBoolean(context, present);
}

void Quillon4_VirtualInput_getJoyStickState(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (!input) return;
  uint8_t* block = arguments.NextPointer(int64_t(sizeof(JoyStickState)));
  if (!block) return ThrowNull(context);
  JoyStickState state{};
  const bool present = input->GetJoyStickState(&state, arguments.NextInt32());
  if (!present) state.Clear();
  std::memcpy(block, &state, sizeof state);
  ReturnBoolean(context, present);
}

void Quillon4_VirtualInput_isJoyButtonPushing(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (!input) return;
  const int32_t button = arguments.NextInt32();
  ReturnBoolean(context, input->IsJoyButtonPushing(button, arguments.NextInt32()));
}

void Quillon4_VirtualInput_getJoyButtonPushed(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (!input) return;
  const int32_t button = arguments.NextInt32();
  ReturnInteger(context, input->GetJoyButtonPushed(button, arguments.NextInt32()));
}

void Quillon4_VirtualInput_resetJoyButtonPushed(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (!input) return;
  const int32_t button = arguments.NextInt32();
  input->ResetJoyButtonPushed(button, arguments.NextInt32());
}

void Quillon4_VirtualInput_resetAllJoyButtonPushed(LContext& context) {
  Run<&Input::ResetAllJoyButtonPushed>(context);
}

void Quillon4_VirtualInput_pressInputEvent(LContext& context) { OnEvent<&Input::OnInputDown>(context); }
void Quillon4_VirtualInput_releaseInputEvent(LContext& context) { OnEvent<&Input::OnInputUp>(context); }

void Quillon4_VirtualInput_setSoftwareAnalogPosition(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (!input) return;
  const uint8_t* block = arguments.NextPointer(kPositionBytes);
  if (!block) return ThrowNull(context);
  float p[4];
  std::memcpy(p, block, sizeof p);
  input->SetSoftwareAnalogPosition(p[0], p[1], p[2], p[3], arguments.NextInt32());
}

void Quillon4_VirtualInput_getInputEvent(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (!input) return;
  LPtr<LObject> object(arguments.NextObject());
  if (!object) return ThrowNull(context);
  Input::InputEvent event;
  const bool taken = input->GetInputEvent(event) == 0;
  if (taken) WriteInputEvent(*object, event);
  ReturnBoolean(context, taken);
}

void Quillon4_VirtualInput_setInputQueueLimit(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (input) input->SetInputQueueLimit(uint32_t(arguments.NextInt32()));
}

void Quillon4_VirtualInput_flushInputQueue(LContext& context) { Run<&Input::FlushInputQueue>(context); }

void Quillon4_VirtualInput_addCommand(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (!input) return;
  const LString id = arguments.NextString();
  const int64_t param = arguments.NextInt64();
  const int64_t code = arguments.NextInt64();
  const int32_t priority = arguments.NextInt32();
  input->AddCommand(id.c_str(), param, code, priority, arguments.NextInt32() != 0);
}

void Quillon4_VirtualInput_getCommand(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (!input) return;
  LPtr<LObject> object(arguments.NextObject());
  if (!object) return ThrowNull(context);
  Input::Command command;
  const bool taken = input->GetCommand(command) == 0;
  if (taken) WriteCommand(*object, command);
  ReturnBoolean(context, taken);
}

void Quillon4_VirtualInput_flushCommandQueue(LContext& context) { Run<&Input::FlushCommandQueue>(context); }

void Quillon4_VirtualInput_loadFilter(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (!input) return;
  const LString path = arguments.NextString();
  ReturnBoolean(context, input->LoadPrefilter(path.c_str()) == 0);
}

void Quillon4_VirtualInput_addFilter(LContext& context) { OnPair<&Input::AddFilter>(context); }
void Quillon4_VirtualInput_removeFilter(LContext& context) { OnEvent<&Input::RemoveFilter>(context); }
void Quillon4_VirtualInput_removeAllFilter(LContext& context) { Run<&Input::RemoveAllFilter>(context); }
void Quillon4_VirtualInput_addInputMap(LContext& context) { OnPair<&Input::AddInputMap>(context); }
void Quillon4_VirtualInput_removeInputMap(LContext& context) { OnEvent<&Input::RemoveInputMap>(context); }
void Quillon4_VirtualInput_removeAllInputMap(LContext& context) { Run<&Input::RemoveAllInputMap>(context); }

namespace {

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

void Quillon4_VirtualInput_lock(LContext& context) { BeginAwaitedLock<Input>(context, &LockForScript); }

void Quillon4_VirtualInput_unlock(LContext& context) {
  LNativeArguments arguments(context);
  auto input = ResolveThis<Input>(arguments);
  if (input && TakeBackScriptLock(input.object)) input->Unlock();
}

}  // namespace Vantor::Binding
