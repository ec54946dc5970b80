// Window: the engine window behind any script object whose engine object
// casts to MGLAbstractWindow (a window sprite made by WindowSprite's
// constructor, or an engine window handed out). Status results are an
// engine answer of 0; isSupportedStereoDisplayMode, isWindowActive and
// isShowCursor pass their own answers. Every Pointer is read, in argument
// order, before the engine is called: the first null or short one raises.
// "postUIThread" runs a script function in a task of its own on the UI
// thread (a refused procedure is ended, never run). "lock" is the awaited
// lock over LockWindow; "unlock" releases only a level the calling thread
// took through "lock" (vantor_script_lock.h).
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/s3d_render_device.h"
#include "system/mgl_abstract_window.h"
#include "vantor/bindings/vantor_awaited_lock.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_procedure.h"
#include "vantor/bindings/vantor_script_lock.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace Vantor::Binding {

using MirelGL::MGLAbstractWindow;
using MirelGL::MGLImageObject;
using MirelGL::MGLImageRect;
using MirelGL::MGLPoint;
using MirelGL::MGLSize;

namespace {

using Window = MGLAbstractWindow;

static_assert(sizeof(MGLPoint) == 8 && sizeof(MGLSize) == 8 && sizeof(MGLImageRect) == 16);

// A script object cast to Quillon4.Window whose engine object is a window
// (a script's own WindowSprite, which is a Sprite to scripts): the cast
// answers a Window holder sharing that engine object.
bool ServesAsWindow(Object& native, LClass& target) {
  auto* reference = dynamic_cast<LReference*>(&native);
  if (!reference || !reference->GetObjectAs<Window>()) return false;
  LString name;
  target.GetFullName(name);
  return std::u16string(name) == u"Quillon4.Window";
}
[[maybe_unused]] const bool g_windowCast = (LNativeObj::SetCastRule(ServesAsWindow), true);

template <int32_t (Window::*Operation)()>
void Status(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (window) ReturnBoolean(context, ((*window).*Operation)() == 0);
}

template <bool (Window::*Query)()>
void Ask(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (window) ReturnBoolean(context, ((*window).*Query)());
}

// A flag operation: the boolean as the low 32 bits of its slot.
template <int32_t (Window::*Operation)(bool)>
void Switch(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (window) ReturnBoolean(context, ((*window).*Operation)(arguments.NextInt32() != 0) == 0);
}

// The next Pointer of T's size, or null after the NullPointerException.
template <class T>
uint8_t* NextRecord(LNativeArguments& arguments) {
  uint8_t* block = arguments.NextPointer(int64_t(sizeof(T)));
  if (!block) ThrowNull(*arguments.m_context);
  return block;
}

template <class T>
void Store(uint8_t* block, const T& value) {
  std::memcpy(block, &value, sizeof value);
}

// An Image argument's image; null for null or any other object.
MGLImageObject* NextImage(LNativeArguments& arguments, std::vector<Resolved<MGLImageObject>>* held) {
  held->push_back(ResolveArg<MGLImageObject>(arguments));
  return held->back().object;
}

}  // namespace

void Quillon4_Window_createDisplay(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  const LString name = arguments.NextString();
  const int32_t mode = arguments.NextInt32();
  const int32_t width = arguments.NextInt32();
  const int32_t height = arguments.NextInt32();
  const int32_t bpp = arguments.NextInt32();
  const int32_t frequency = arguments.NextInt32();
  ReturnBoolean(context, window->CreateDisplay(name.c_str(), mode, width, height, bpp, frequency) == 0);
}

void Quillon4_Window_closeDisplay(LContext& context) { Status<&Window::CloseDisplay>(context); }

void Quillon4_Window_getOptionalFlags(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (window) ReturnInteger(context, window->GetOptionalFlags());
}

void Quillon4_Window_setOptionalFlags(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (window) window->SetOptionalFlags(uint64_t(arguments.NextInt64()));
}

void Quillon4_Window_changeCooperationLevel(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (window) ReturnBoolean(context, window->ChangeCooperationLevel(arguments.NextInt32()) == 0);
}

void Quillon4_Window_getCooperationLevel(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (window) ReturnInteger(context, window->GetCooperationLevel());
}

void Quillon4_Window_changeDisplaySize(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  const int32_t width = arguments.NextInt32();
  const int32_t height = arguments.NextInt32();
  const int32_t bpp = arguments.NextInt32();
  ReturnBoolean(context, window->ChangeDisplaySize(width, height, bpp, arguments.NextInt32()) == 0);
}

void Quillon4_Window_getDisplaySize(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  uint8_t* block = NextRecord<MGLSize>(arguments);
  if (!block) return;
  MGLSize size;
  const bool ok = window->GetDisplaySize(&size) == 0;
  Store(block, size);
  ReturnBoolean(context, ok);
}

void Quillon4_Window_enableChangePhysicalMode(LContext& context) {
  Switch<&Window::EnableChangePhysicalMode>(context);
}
void Quillon4_Window_enableZBuffer(LContext& context) { Switch<&Window::EnableZBuffer>(context); }

void Quillon4_Window_setStereoDisplayMode(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  const LString method = arguments.NextString();
  ReturnBoolean(context, window->SetStereoDisplayMode(method.c_str(), uint64_t(arguments.NextInt64())) == 0);
}

void Quillon4_Window_isSupportedStereoDisplayMode(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  const LString method = arguments.NextString();
  ReturnBoolean(context, window->IsSupportedStereoDisplayMode(method.c_str()));
}

void Quillon4_Window_initWindowPosition(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  const int32_t x = arguments.NextInt32();
  const int32_t y = arguments.NextInt32();
  const uint8_t* block = NextRecord<MGLSize>(arguments);
  if (!block) return;
  MGLSize size;
  std::memcpy(&size, block, sizeof size);
  ReturnBoolean(context, window->InitWindowPosition(x, y, &size) == 0);
}

void Quillon4_Window_getNormalWindowPosition(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  uint8_t* pointBlock = NextRecord<MGLPoint>(arguments);
  if (!pointBlock) return;
  uint8_t* sizeBlock = NextRecord<MGLSize>(arguments);
  if (!sizeBlock) return;
  MGLPoint point;
  MGLSize size;
  const bool ok = window->GetNormalWindowPosition(&point, &size) == 0;
  Store(pointBlock, point);
  Store(sizeBlock, size);
  ReturnBoolean(context, ok);
}

void Quillon4_Window_getInternalDisplayPosition(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  uint8_t* renderBlock = NextRecord<MGLImageRect>(arguments);
  if (!renderBlock) return;
  uint8_t* displayBlock = NextRecord<MGLImageRect>(arguments);
  if (!displayBlock) return;
  MGLImageRect render, display;
  const bool ok = window->GetInternalDisplayPosition(&render, &display) == 0;
  Store(renderBlock, render);
  Store(displayBlock, display);
  ReturnBoolean(context, ok);
}

void Quillon4_Window_setExteriorBackgroundFrame(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  const uint32_t flags = uint32_t(arguments.NextInt32());
  const uint32_t rgb = uint32_t(arguments.NextInt32());
  std::vector<Resolved<MGLImageObject>> held;
  held.reserve(5);
  MGLImageObject* tile = NextImage(arguments, &held);
  MGLImageObject* left = NextImage(arguments, &held);
  MGLImageObject* right = NextImage(arguments, &held);
  MGLImageObject* upper = NextImage(arguments, &held);
  MGLImageObject* under = NextImage(arguments, &held);
  ReturnBoolean(context, window->SetExteriorBackgroundFrame(flags, rgb, tile, left, right, upper, under) == 0);
}

// A null or short rectangle (taken as the engine reads it) is the whole
// window.
void Quillon4_Window_postUpdate(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  const uint8_t* block = arguments.NextPointer(int64_t(sizeof(MGLImageRect)));
  MGLImageRect rect;
  if (block) std::memcpy(&rect, block, sizeof rect);
  ReturnBoolean(context, window->PostUpdate(block ? &rect : nullptr) == 0);
}

void Quillon4_Window_postUIThread(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  LPtr<LFunctionObj> function = arguments.NextFunction();
  if (!function) return ThrowNull(context);
  LPtr<LTaskObj> task(context.m_pVM ? context.m_pVM->NewTask() : nullptr);
  auto* procedure = new LProcedure(task.Ptr(), function.Ptr());
  Window* target = window.object;
  ReturnBoolean(context, LProcedure::HandOver(procedure, [target](MSystem::SProcedure* p) {
                  return target->PostUIThread(p);
                }));
}

void Quillon4_Window_isWindowActive(LContext& context) { Ask<&Window::IsWindowActive>(context); }

void Quillon4_Window_setWindowCaption(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  const LString text = arguments.NextString();
  ReturnBoolean(context, window->SetWindowCaption(text.c_str()) == 0);
}

void Quillon4_Window_showCursor(LContext& context) { Switch<&Window::ShowCursor>(context); }
void Quillon4_Window_isShowCursor(LContext& context) { Ask<&Window::IsShowCursor>(context); }

void Quillon4_Window_setCursor(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  const LString cursor = arguments.NextString();
  ReturnBoolean(context, window->SetCursor(cursor.c_str()) == 0);
}

// The mouse id is a 32-bit value passed on unsigned.
void Quillon4_Window_moveCursorPosition(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  const int32_t x = arguments.NextInt32();
  const int32_t y = arguments.NextInt32();
  ReturnBoolean(context, window->MoveCursorPosition(x, y, uint32_t(arguments.NextInt32())) == 0);
}

void Quillon4_Window_getCursorPosition(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  uint8_t* block = NextRecord<MGLPoint>(arguments);
  if (!block) return;
  MGLPoint point;
  const bool ok = window->GetCursorPosition(&point, uint32_t(arguments.NextInt32())) == 0;
  Store(block, point);
  ReturnBoolean(context, ok);
}

void Quillon4_Window_getMonitorFrequency(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (window) ReturnInteger(context, int32_t(window->GetMonitorFrequency()));
}

void Quillon4_Window_getRenderDevice(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (window) ReturnEngineObject(context, u"Quillon4.RenderDevice", window->GetRenderDevice());
}

namespace {

// The level a task ends holding goes back through the script's own unlock.
void UnlockForEndedTask(MSystem::SObject* owner) {
  if (auto* window = dynamic_cast<Window*>(owner)) window->UnlockWindow();
}

int32_t LockForScript(Window& window, int64_t waitMs) {
  const int32_t status = window.LockWindow(waitMs);
  if (status == 0) NoteScriptLockTaken(&window, &UnlockForEndedTask, "Window");
  return status;
}

}  // namespace

void Quillon4_Window_lock(LContext& context) { BeginAwaitedLock<Window>(context, &LockForScript); }

// False, and nothing released, on a thread that took no level by "lock".
void Quillon4_Window_unlock(LContext& context) {
  LNativeArguments arguments(context);
  auto window = ResolveThis<Window>(arguments);
  if (!window) return;
  ReturnBoolean(context, TakeBackScriptLock(window.object) && window->UnlockWindow() == 0);
}

}  // namespace Vantor::Binding
