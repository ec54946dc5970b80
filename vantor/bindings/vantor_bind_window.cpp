// Window: the engine window behind any script object whose engine object
// casts to MGLAbstractWindow (a window sprite made by WindowSprite's
// constructor, or an engine window handed out). Status results are an
// engine answer of 0; isSupportedStereoDisplayMode, isWindowActive and
// isShowCursor pass their own answers.
//
// The generated openings check `this` and read the arguments: every
// Pointer, in argument order, before the engine is called (the first null
// or short one raises), and each switch's boolean as the machine's one
// byte (the bits above it in the word are not the value's). No lock of
// the binding's own, as the Kavren natives of the window take none: the
// engine window locks itself (LockWindow, the global mutex) where its
// state is shared.
//
// "postUIThread" runs a script function in a task of its own on the UI
// thread (a refused procedure is ended, never run). "lock" is the awaited
// lock over LockWindow; "unlock" releases only a level the calling thread
// took through "lock" (vantor_script_lock.h).
#include <cstring>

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

#include "openings/quillon4_Window.h"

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

template <class T>
void Store(uint8_t* block, const T& value) {
  std::memcpy(block, &value, sizeof value);
}

template <class T>
T Load(const uint8_t* block) {
  T value;
  std::memcpy(&value, block, sizeof value);
  return value;
}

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

namespace WindowBody {

bool createDisplay(LContext&, Self& window, const LString& name, int32_t mode, int32_t width, int32_t height,
                   int32_t bpp, int32_t frequency) {
  return window.CreateDisplay(name.c_str(), mode, width, height, bpp, frequency) == 0;
}

bool closeDisplay(LContext&, Self& window) { return window.CloseDisplay() == 0; }

int64_t getOptionalFlags(LContext&, Self& window) { return int64_t(window.GetOptionalFlags()); }

void setOptionalFlags(LContext&, Self& window, int64_t flags) { window.SetOptionalFlags(uint64_t(flags)); }

bool changeCooperationLevel(LContext&, Self& window, int32_t mode) { return window.ChangeCooperationLevel(mode) == 0; }

int64_t getCooperationLevel(LContext&, Self& window) { return window.GetCooperationLevel(); }

bool changeDisplaySize(LContext&, Self& window, int32_t width, int32_t height, int32_t bpp, int32_t frequency) {
  return window.ChangeDisplaySize(width, height, bpp, frequency) == 0;
}

bool getDisplaySize(LContext&, Self& window, uint8_t* size) {
  MGLSize value;
  const bool ok = window.GetDisplaySize(&value) == 0;
  Store(size, value);
  return ok;
}

bool enableChangePhysicalMode(LContext&, Self& window, bool flag) { return window.EnableChangePhysicalMode(flag) == 0; }

bool enableZBuffer(LContext&, Self& window, bool flag) { return window.EnableZBuffer(flag) == 0; }

bool setStereoDisplayMode(LContext&, Self& window, const LString& methodId, int64_t param) {
  return window.SetStereoDisplayMode(methodId.c_str(), uint64_t(param)) == 0;
}

bool isSupportedStereoDisplayMode(LContext&, Self& window, const LString& methodId) {
  return window.IsSupportedStereoDisplayMode(methodId.c_str());
}

bool initWindowPosition(LContext&, Self& window, int32_t x, int32_t y, uint8_t* size) {
  MGLSize value = Load<MGLSize>(size);
  return window.InitWindowPosition(x, y, &value) == 0;
}

bool getNormalWindowPosition(LContext&, Self& window, uint8_t* position, uint8_t* size) {
  MGLPoint point;
  MGLSize extent;
  const bool ok = window.GetNormalWindowPosition(&point, &extent) == 0;
  Store(position, point);
  Store(size, extent);
  return ok;
}

bool getInternalDisplayPosition(LContext&, Self& window, uint8_t* render, uint8_t* display) {
  MGLImageRect renderRect, displayRect;
  const bool ok = window.GetInternalDisplayPosition(&renderRect, &displayRect) == 0;
  Store(render, renderRect);
  Store(display, displayRect);
  return ok;
}

// Anything but an image stands for none.
bool setExteriorBackgroundFrame(LContext&, Self& window, int32_t flags, int32_t rgbColor, MGLImageObject* tile,
                                MGLImageObject* left, MGLImageObject* right, MGLImageObject* upper,
                                MGLImageObject* under) {
  return window.SetExteriorBackgroundFrame(uint32_t(flags), uint32_t(rgbColor), tile, left, right, upper, under) == 0;
}

// Hand: a null or short rectangle (taken as the engine reads it) is the
// whole window, no error.
void postUpdate(LContext& context, Self& window, LNativeArguments& arguments) {
  const uint8_t* block = arguments.NextPointer(int64_t(sizeof(MGLImageRect)));
  MGLImageRect rect;
  if (block) rect = Load<MGLImageRect>(block);
  ReturnBoolean(context, window.PostUpdate(block ? &rect : nullptr) == 0);
}

// Hand: a Function argument, which no opening reads.
void postUIThread(LContext& context, Self& window, LNativeArguments& arguments) {
  LPtr<LFunctionObj> function = arguments.NextFunction();
  if (!function) return ThrowNull(context);
  LPtr<LTaskObj> task(context.m_pVM ? context.m_pVM->NewTask() : nullptr);
  auto* procedure = new LProcedure(task.Ptr(), function.Ptr());
  Window* target = &window;
  ReturnBoolean(context, LProcedure::HandOver(procedure, [target](MSystem::SProcedure* p) {
                  return target->PostUIThread(p);
                }));
}

bool isWindowActive(LContext&, Self& window) { return window.IsWindowActive(); }

bool setWindowCaption(LContext&, Self& window, const LString& text) { return window.SetWindowCaption(text.c_str()) == 0; }

bool showCursor(LContext&, Self& window, bool show) { return window.ShowCursor(show) == 0; }

bool isShowCursor(LContext&, Self& window) { return window.IsShowCursor(); }

bool setCursor(LContext&, Self& window, const LString& cursorId) { return window.SetCursor(cursorId.c_str()) == 0; }

// The mouse id is a 32-bit value passed on unsigned.
bool moveCursorPosition(LContext&, Self& window, int32_t x, int32_t y, int32_t mouseId) {
  return window.MoveCursorPosition(x, y, uint32_t(mouseId)) == 0;
}

bool getCursorPosition(LContext&, Self& window, uint8_t* position, int32_t mouseId) {
  MGLPoint point;
  const bool ok = window.GetCursorPosition(&point, uint32_t(mouseId)) == 0;
  Store(position, point);
  return ok;
}

int64_t getMonitorFrequency(LContext&, Self& window) { return int32_t(window.GetMonitorFrequency()); }

void getRenderDevice(LContext& context, Self& window) {
  ReturnEngineObject(context, u"Quillon4.RenderDevice", window.GetRenderDevice());
}

// Hand: the awaited lock keeps the receiver's reference for its later
// attempts, so it resolves the receiver itself.
void lock(LContext& context, Self&, LNativeArguments&) { BeginAwaitedLock<Window>(context, &LockForScript); }

// False, and nothing released, on a thread that took no level by "lock".
bool unlock(LContext&, Self& window) { return TakeBackScriptLock(&window) && window.UnlockWindow() == 0; }

}  // namespace WindowBody

}  // namespace Vantor::Binding
