// "Window" and "WindowSprite" (rules in ks_window_sprite_class.h).
#include "kavren/natives/sprite/ks_window_sprite_class.h"

#include "common/mirelgl/s3d_render_device.h"
#include "kavren/natives/image/ks_image_classes.h"
#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "kavren/ks_thread.h"
#include "system/s_parser_error.h"
#include "system/s_procedure.h"

namespace Kavren {

using MirelGL::MGLAbstractWindow;
using MirelGL::MGLSprite;
using MirelGL::MGLWindowSprite;

// Binds the engine's MGLWindowSprite to the script classes "Window" and "WindowSprite", with the
// nested "UpdateParameter" and "Stereo3D". A script call reaches a native body through the rows of
// kMethods or the post rows; WindowThis turns the receiver into the engine window, the body reads
// its arguments by index, calls the window and converts the result. Structures travel as byte
// copies through RecordArgument, in before the call and, where the window fills them, out after
// it. The class must have its base and its "Window" interface before its members are declared,
// which Initialize sees to.
KS_IMPLEMENT_OWNER_CLASS(KSWindowClass, KSClass, "Kavren::KSWindowClass")
KS_IMPLEMENT_OWNER_CLASS(KSWindowSpriteClass, RGenericNativeObjectClass, "Kavren::KSWindowSpriteClass")
KS_IMPLEMENT_OWNER_CLASS(KSWindowSpriteClass::UpdateParameterClass, KSStructuredPointerClass,
                         "Kavren::KSWindowSpriteClass::UpdateParameterClass")
KS_IMPLEMENT_OWNER_CLASS(KSWindowSpriteClass::Stereo3DClass, KSClass, "Kavren::KSWindowSpriteClass::Stereo3DClass")

MGLWindowSprite* WindowSpriteOfValue(KSObject* value) {
  // Two checked steps lead from the script value to the window: the wrapped native object must be
  // an MGLSprite by its runtime class, and FromSprite must then recognise that sprite as a window
  // sprite. A null value, an empty wrapper or a plain sprite gives null and raises nothing, so
  // this also serves for optional arguments such as the parent of "createWindow".
  MSystem::SObject* object = value ? KSNativeObject::GetNativeObjectOf(value) : nullptr;
  ZSLObject* sprite = object ? object->DynamicCast(&MGLSprite::m_RuntimeClass) : nullptr;
  return sprite ? MGLWindowSprite::FromSprite(static_cast<MGLSprite*>(sprite)) : nullptr;
}

namespace {

using Args = KSContext::SArgList;

// These sizes are the bytes asked of GetBufferPointer and copied with memcpy, so the engine record
// on the other side must keep the same member order and widths. A Rect is four 4-byte ints, hence
// 16.
constexpr uint32_t kPointBytes = 8;   // Point, Size: two ints
constexpr uint32_t kVectorBytes = 8;  // Vector2D: two floats
constexpr uint32_t kRectBytes = 16;   // Rect: x, y, w, h

// Resolves the receiver for the method bodies. Unlike WindowSpriteOfValue it raises when the
// receiver is no window sprite; the bodies use their ws without testing it again.
MGLWindowSprite* WindowSpriteThis(KSContext* context, KSObject* self) {
  MGLWindowSprite* ws = WindowSpriteOfValue(self);
  if (!ws) RaiseOnce(context, u"this が WindowSprite ではありません");
  return ws;
}
using WindowThis = KSThisBy<MGLWindowSprite, WindowSpriteThis>;

// Engine calls answer 0 for success, so 0 becomes true and any other code false; the code itself
// is lost to the script. Do not use it for engine calls that answer a bool, which go through
// Truth: a bool true read as 1 would come out as false.
KSObject* Status(KSContext* context, int32_t result) { return context->NewBoolean(result == 0 ? 1 : 0); }
KSObject* Truth(KSContext* context, bool truth) { return context->NewBoolean(truth ? 1 : 0); }

// Reads the argument as 64 bits and keeps the low 32, so a value outside the int range wraps
// instead of being clamped: 4294967297 arrives as 1. An argument that cannot be read counts as 0.
int32_t Int(const Args& args, uint32_t index) { return static_cast<int32_t>(args.GetInteger64(index, 0)); }

// The text argument, never null.
struct Text {
  // The text is held in the object itself, so the pointer from Get lives only as long as the Text.
  // The bodies create it as a temporary inside the call expression, which keeps it alive until the
  // window call returns; storing the pointer of such a temporary for later use would leave it
  // dangling.
  Text(const Args& args, uint32_t index) { args.GetString(text, index, u""); }
  const char16_t* Get() const { return text.GetString(); }
  MSystem::SString text;
};

// A structure argument copied in and, after the call, back out.
template <class Record>
class RecordArgument {
 public:
  // Takes a private copy of the structure, so the window call works on memory that stays put even
  // if scripts run meanwhile and the script's buffer moves. When no buffer of the wanted size is
  // obtained the argument counts as absent, and m_record keeps its zeroes.
  RecordArgument(const Args& args, uint32_t index, uint32_t bytes) : m_args(args), m_nIndex(index), m_nBytes(bytes) {
    static_assert(sizeof(Record) >= 8);
    const uint8_t* data = args.GetBufferPointer(index, bytes);
    m_bPresent = data != nullptr;
    // Only the script's byte count is copied; bytes of the record beyond it stay zero from the
    // member initialiser. The count must not exceed the size of Record.
    if (data) std::memcpy(&m_record, data, bytes);
  }
  explicit operator bool() const { return m_bPresent; }
  // Gives null for an absent argument, which lets optional structures go straight to the window
  // call. Bodies whose structure is required test the object first and answer false.
  Record* Get() { return m_bPresent ? &m_record : nullptr; }
  // The buffer is looked up again: the window call may have run scripts.
  void WriteBack() const {
    // An absent argument has nothing to receive, so bodies may call this without a test. If the
    // buffer can no longer be found after the call, the result is dropped silently.
    if (!m_bPresent) return;
    if (uint8_t* data = m_args.GetBufferPointer(m_nIndex, m_nBytes)) std::memcpy(data, &m_record, m_nBytes);
  }

 private:
  // Held by reference, so a RecordArgument must not outlive the argument list; the bodies keep it
  // as a local variable.
  const Args& m_args;
  uint32_t m_nIndex;
  uint32_t m_nBytes;
  bool m_bPresent = false;
  Record m_record{};
};

// The procedure for the Runnable argument, or null for none: the thread
// classes' procedure (holds the machine and the Runnable, calls "run" in a
// fresh context, nothing once the machine was reset or stopped after the
// post) with no owner, deleted when it ends; a window that drops a post
// at close ends it unrun.
KSThread::RunnableProcedure* RunnableArgument(KSContext* context, const Args& args, uint32_t index) {
  // A null argument and a value that holds no object both give null, which the post methods answer
  // with false. Whoever receives a procedure from here owns it until a post succeeds.
  KSObject* value = args.GetObject(index);
  KSObject* runnable = value ? value->GetObject() : nullptr;
  return runnable ? new KSThread::RunnableProcedure(context->GetMachine(), nullptr, runnable, true) : nullptr;
}

// ---- Natives ----------------------------------------------------------------

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"WindowSprite");
  // The new window is handed over as its MGLSprite base, the same type through which
  // WindowSpriteOfValue finds it again. If the receiver is refused, no window is created.
  if (wrapper) wrapper->SetNativeObject(static_cast<MGLSprite*>(new MGLWindowSprite));
  return nullptr;
}

// Arguments are name, mode, width, height, bits per pixel and frequency, in that order. The
// fallback 0 of Int agrees with the defaults "bpp = 0" and "frequency = 0" in the script
// signature.
KS_METHOD_BODY(CreateDisplay, WindowThis, ws) {
  return Status(context, ws->CreateDisplay(Text(args, 0).Get(), Int(args, 1), Int(args, 2), Int(args, 3), Int(args, 4),
                                           Int(args, 5)));
}
KS_METHOD_BODY(CloseDisplay, WindowThis, ws) {
  return Status(context, ws->CloseDisplay());
}
// The 64 flag bits are carried over unchanged into a signed long, so a set with the top bit shows
// as a negative number; setOptionalFlags casts it back to the same bits.
KS_METHOD_BODY(GetOptionalFlags, WindowThis, ws) {
  return context->NewInteger(static_cast<int64_t>(ws->GetOptionalFlags()), 7);
}
KS_METHOD_BODY(SetOptionalFlags, WindowThis, ws) {
  ws->SetOptionalFlags(static_cast<uint64_t>(args.GetInteger64(0, 0)));
  return nullptr;
}
KS_METHOD_BODY(ChangeCooperationLevel, WindowThis, ws) {
  return Status(context, ws->ChangeCooperationLevel(Int(args, 0)));
}
KS_METHOD_BODY(ChangeDisplaySize, WindowThis, ws) {
  return Status(context, ws->ChangeDisplaySize(Int(args, 0), Int(args, 1), Int(args, 2), Int(args, 3)));
}
// The Size is required: without it the window is not asked and the answer is false. The copy is
// written back whatever the result, so after a failed call the script sees whatever the window
// left in the record, which starts as the script's own values.
KS_METHOD_BODY(GetDisplaySize, WindowThis, ws) {
  RecordArgument<MirelGL::MGLSize> size(args, 0, kPointBytes);
  if (!size) return Truth(context, false);
  const int32_t result = ws->GetDisplaySize(size.Get());
  size.WriteBack();
  return Status(context, result);
}
KS_METHOD_BODY(EnableChangePhysicalMode, WindowThis, ws) {
  return Status(context, ws->EnableChangePhysicalMode(args.GetBoolean(0, false)));
}
KS_METHOD_BODY(EnableZBuffer, WindowThis, ws) {
  return Status(context, ws->EnableZBuffer(args.GetBoolean(0, false)));
}
KS_METHOD_BODY(SetStereoDisplayMode, WindowThis, ws) {
  return Status(context, ws->SetStereoDisplayMode(Text(args, 0).Get(), static_cast<uint64_t>(args.GetInteger64(1, 0))));
}
KS_METHOD_BODY(IsSupportedStereoDisplayMode, WindowThis, ws) {
  return Truth(context, ws->IsSupportedStereoDisplayMode(Text(args, 0).Get()));
}
// The Size is input only, so there is no write back. A null Size reaches the window as a null
// pointer, matching "pInitExSize = null" in the signature.
KS_METHOD_BODY(InitWindowPosition, WindowThis, ws) {
  RecordArgument<MirelGL::MGLSize> size(args, 2, kPointBytes);
  return Status(context, ws->InitWindowPosition(Int(args, 0), Int(args, 1), size.Get()));
}
// The Point is required, the Size optional: without a Size the window gets a null pointer and the
// second WriteBack does nothing.
KS_METHOD_BODY(GetNormalWindowPosition, WindowThis, ws) {
  RecordArgument<MirelGL::MGLPoint> point(args, 0, kPointBytes);
  if (!point) return Truth(context, false);
  RecordArgument<MirelGL::MGLSize> size(args, 1, kPointBytes);
  const int32_t result = ws->GetNormalWindowPosition(point.Get(), size.Get());
  point.WriteBack();
  size.WriteBack();
  return Status(context, result);
}
// Both rectangles are required and are tested together before the call, so neither is changed when
// one is missing.
KS_METHOD_BODY(GetInternalDisplayPosition, WindowThis, ws) {
  RecordArgument<MirelGL::MGLImageRect> render(args, 0, kRectBytes);
  RecordArgument<MirelGL::MGLImageRect> display(args, 1, kRectBytes);
  if (!render || !display) return Truth(context, false);
  const int32_t result = ws->GetInternalDisplayPosition(render.Get(), display.Get());
  render.WriteBack();
  display.WriteBack();
  return Status(context, result);
}
// Flags and colour are cut to 32 unsigned bits, which keeps the pattern of a colour that a script
// int holds as a negative number: -1 arrives as 0xFFFFFFFF. The images follow by position as tile,
// left, right, upper and under.
KS_METHOD_BODY(SetExteriorBackgroundFrame, WindowThis, ws) {
  return Status(context,
                ws->SetExteriorBackgroundFrame(
                    static_cast<uint32_t>(args.GetInteger64(0, 0)), static_cast<uint32_t>(args.GetInteger64(1, 0)),
                    ImageOfValue(args.GetObject(2)), ImageOfValue(args.GetObject(3)), ImageOfValue(args.GetObject(4)),
                    ImageOfValue(args.GetObject(5)), ImageOfValue(args.GetObject(6))));
}
KS_METHOD_BODY(CreateWindow, WindowThis, ws) {
  // A parent that is null or wraps no window sprite counts as no parent; nothing is raised for it.
  MGLWindowSprite* parent = WindowSpriteOfValue(args.GetObject(4));
  MGLAbstractWindow* parentWindow = parent ? static_cast<MGLAbstractWindow*>(parent) : nullptr;
  return Status(context, ws->CreateWindow(Text(args, 0).Get(), Int(args, 1), Int(args, 2),
                                          static_cast<uint32_t>(args.GetInteger64(3, 0)), parentWindow));
}
KS_METHOD_BODY(CloseWindow, WindowThis, ws) {
  return Status(context, ws->CloseWindow());
}
KS_METHOD_BODY(SetWindowLayout, WindowThis, ws) {
  return Status(context,
                ws->SetWindowLayout(static_cast<uint32_t>(args.GetInteger64(0, 0)), Int(args, 1), Int(args, 2)));
}
KS_METHOD_BODY(ChangeWindowSize, WindowThis, ws) {
  return Status(context, ws->ChangeWindowSize(Int(args, 0), Int(args, 1)));
}
KS_METHOD_BODY(GetWindowClientRect, WindowThis, ws) {
  RecordArgument<MirelGL::MGLImageRect> rect(args, 0, kRectBytes);
  if (!rect) return Truth(context, false);
  const int32_t result = ws->GetWindowClientRect(rect.Get());
  rect.WriteBack();
  return Status(context, result);
}

// The Vector2D converted in place and answered itself.
template <MGLAbstractWindow::RealPoint* (MGLAbstractWindow::*Convert)(MGLAbstractWindow::RealPoint*)>
KS_METHOD_BODY(ConvertVector, WindowThis, ws) {
  // The script's Vector2D holds two floats while the engine converts a RealPoint, so the
  // coordinates go through a local pair in both directions and come back rounded to float
  // precision.
  float xy[2];
  const uint8_t* data = args.GetBufferPointer(0, kVectorBytes);
  if (!data) return nullptr;
  std::memcpy(xy, data, sizeof xy);
  MGLAbstractWindow::RealPoint point{xy[0], xy[1]};
  (static_cast<MGLAbstractWindow*>(ws)->*Convert)(&point);
  xy[0] = static_cast<float>(point.x);
  xy[1] = static_cast<float>(point.y);
  // The buffer is looked up afresh, since the pointer taken before the conversion may no longer be
  // valid. If it is gone the vector stays as it was.
  if (uint8_t* out = args.GetBufferPointer(0, kVectorBytes)) std::memcpy(out, xy, sizeof xy);
  // The answer is the caller's own vector with a reference added for the return value, so the
  // script sees the converted values both in its argument and in the result.
  return KSObject::AddRef(args.GetArgument(0));
}

// Turns the script's x, y, width, height into the corner form that the sprite's PostUpdate is
// given. An absent Rect is passed on as a null pointer.
KS_METHOD_BODY(PostUpdate, WindowThis, ws) {
  RecordArgument<MirelGL::MGLImageRect> rect(args, 0, kRectBytes);
  MGLSprite* sprite = ws;
  if (!rect) {
    sprite->PostUpdate(nullptr);
    return nullptr;
  }
  // Inclusive corners, formed in 64 bits and kept to the int range.
  const MirelGL::MGLImageRect& r = *rect.Get();
  // The sum is formed in 64 bits because x + w can leave the int range, and signed overflow would
  // be undefined. With x = 2147483647 and w = 2 the right corner would be 2147483648 and is held
  // at 2147483647.
  const auto clamp = [](int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  };
  // The corner belongs to the area, hence the - 1: x = 10, y = 20, w = 5, h = 4 gives the corners
  // (10, 20) and (14, 23). A width of 0 gives a right corner one below the left one.
  const MirelGL::MGLImageRect corners(r.x, r.y, clamp(int64_t{r.x} + r.w - 1), clamp(int64_t{r.y} + r.h - 1));
  sprite->PostUpdate(&corners);
  return nullptr;
}
// The parameter is optional and works in both directions: the window reads the script's values
// from the copy, and whatever it changes there goes back into the script's object, also when the
// call fails.
KS_METHOD_BODY(UpdateWindow, WindowThis, ws) {
  RecordArgument<MGLAbstractWindow::UpdateParameter> parameter(args, 0, MGLAbstractWindow::kUpdateParameterSize);
  const int32_t result = ws->UpdateWindow(parameter.Get());
  parameter.WriteBack();
  return Status(context, result);
}
KS_METHOD_BODY(ProcessUserInput, WindowThis, ws) {
  // The fallback 1 repeats the default of "long msecTimeout = 1" in kMethods; change both
  // together. The timeout is kept at 64 bits, unlike the arguments read through Int.
  return Status(context, ws->ProcessUserInput(args.GetInteger64(0, 1)));
}
KS_METHOD_BODY(PostRenderingThread, WindowThis, ws) {
  // The type is checked before the procedure is created, so a rejected type leaves nothing to
  // free.
  const int32_t type = Int(args, 1);
  // A registered procedure would run again after it freed itself.
  if (type < MGLAbstractWindow::postNormal || type > MGLAbstractWindow::postAsyncNoRender) return Truth(context, false);
  KSThread::RunnableProcedure* procedure = RunnableArgument(context, args, 0);
  if (!procedure) return Truth(context, false);
  const int32_t result = ws->PostRenderingThread(procedure, type);
  // Ownership depends on the result. After success the procedure deletes itself when it ends,
  // perhaps before this line is reached, so it must not be touched again; after a refused post it
  // will never run and is freed here.
  if (result != 0) delete procedure;
  return Status(context, result);
}
// Follows the same ownership rule as PostRenderingThread: freed here only when the window refuses
// the post. There is no post type to check.
KS_METHOD_BODY(PostUIThread, WindowThis, ws) {
  KSThread::RunnableProcedure* procedure = RunnableArgument(context, args, 0);
  if (!procedure) return Truth(context, false);
  const int32_t result = ws->PostUIThread(procedure);
  if (result != 0) delete procedure;
  return Status(context, result);
}
KS_METHOD_BODY(IsWindowActive, WindowThis, ws) {
  return Truth(context, ws->IsWindowActive());
}
KS_METHOD_BODY(SetWindowCaption, WindowThis, ws) {
  return Status(context, ws->SetWindowCaption(Text(args, 0).Get()));
}
KS_METHOD_BODY(ShowCursor, WindowThis, ws) {
  return Status(context, ws->ShowCursor(args.GetBoolean(0, false)));
}
KS_METHOD_BODY(IsShowCursor, WindowThis, ws) {
  return Truth(context, ws->IsShowCursor());
}
KS_METHOD_BODY(SetCursor, WindowThis, ws) {
  return Status(context, ws->SetCursor(Text(args, 0).Get()));
}
KS_METHOD_BODY(MoveCursorPosition, WindowThis, ws) {
  // The mouse number is read as a signed int and then widened, so a negative one is sign-extended:
  // -1 becomes a value with all 64 bits set.
  return Status(context, ws->MoveCursorPosition(Int(args, 0), Int(args, 1), static_cast<uint64_t>(Int(args, 2))));
}
KS_METHOD_BODY(GetCursorPosition, WindowThis, ws) {
  RecordArgument<MirelGL::MGLPoint> point(args, 0, kPointBytes);
  if (!point) return Truth(context, false);
  const int32_t result = ws->GetCursorPosition(point.Get(), static_cast<uint64_t>(Int(args, 1)));
  point.WriteBack();
  return Status(context, result);
}
KS_METHOD_BODY(GetMonitorFrequency, WindowThis, ws) {
  return NewSigned32(context, static_cast<int32_t>(ws->GetMonitorFrequency()));
}
// Takes one level of the sprite's lock, which a matching "unlock" has to give back. The lock is
// reached through the MGLSprite base, as in Unlock and TestLocked, so all three work on the same
// count.
KS_METHOD_BODY(Lock, WindowThis, ws) {
  static_cast<MGLSprite*>(ws)->LockSync(-1);
  return nullptr;
}
KS_METHOD_BODY(Unlock, WindowThis, ws) {
  MGLSprite* sprite = ws;
  // A level of another thread is never released.
  if (sprite->GetSyncLockCount() > 0) sprite->UnlockSync();
  return nullptr;
}
// Answers the same count that Unlock tests: while it is above 0, an "unlock" from the calling
// thread releases a level.
KS_METHOD_BODY(TestLocked, WindowThis, ws) {
  return context->NewInteger(static_cast<MGLSprite*>(ws)->GetSyncLockCount(), 7);
}

// "Window.getRenderDevice": a borrowing wrapper of the window's render
// device; null, without raising, for a receiver that wraps no window, a
// window without device, or while no "RenderDevice" class exists.
KS_NATIVE(GetRenderDevice) {
  (void)arguments;
  (void)count;
  MSystem::SObject* object = self ? KSNativeObject::GetNativeObjectOf(self) : nullptr;
  // The cast aims at MGLAbstractWindow, not at the window sprite, because this method belongs to
  // "Window" and accepts any native object that is a window. That is why it does not go through
  // WindowThis, which would raise for other receivers.
  ZSLObject* window = object ? object->DynamicCast(&MGLAbstractWindow::m_RuntimeClass) : nullptr;
  if (!window) return nullptr;
  MirelGL::S3DRenderDevice* device = static_cast<MGLAbstractWindow*>(window)->GetRenderDevice();
  return device ? WrapEngineObject(context, device, u"RenderDevice") : nullptr;
}

const KSNativeMember kConstructors[] = {
    {u"<init>", nullptr, u"", Construct, 0},
};

constexpr int32_t kConst = kMemberConst;
// A row ties the script signature to its body, and the body reads arguments by position, so the
// order and defaults in the text must agree with the indexes used there. Row order matters too:
// DefineMembers splits this table by a fixed count to put the two post methods in between.
const KSNativeMember kMethods[] = {
    {u"createDisplay", u"boolean", u"String name, int mode, int width, int height, int bpp = 0, int frequency = 0",
     KSMethod<WindowThis, KSNoLock, CreateDisplay>, 0},
    {u"closeDisplay", u"boolean", u"", KSMethod<WindowThis, KSNoLock, CloseDisplay>, 0},
    {u"getOptionalFlags", u"long", u"", KSMethod<WindowThis, KSNoLock, GetOptionalFlags>, kConst},
    {u"setOptionalFlags", nullptr, u"long nFlags", KSMethod<WindowThis, KSNoLock, SetOptionalFlags>, 0},
    {u"changeCooperationLevel", u"boolean", u"int mode", KSMethod<WindowThis, KSNoLock, ChangeCooperationLevel>, 0},
    {u"changeDisplaySize", u"boolean", u"int width, int height, int bpp = 0, int frequency = 0",
     KSMethod<WindowThis, KSNoLock, ChangeDisplaySize>, 0},
    {u"getDisplaySize", u"boolean", u"Size sizeDisplay", KSMethod<WindowThis, KSNoLock, GetDisplaySize>, 0},
    {u"enableChangePhysicalMode", u"boolean", u"boolean flagEnable",
     KSMethod<WindowThis, KSNoLock, EnableChangePhysicalMode>, 0},
    {u"enableZBuffer", u"boolean", u"boolean flagZBuffer", KSMethod<WindowThis, KSNoLock, EnableZBuffer>, 0},
    {u"setStereoDisplayMode", u"boolean", u"String sMethodID, long nParam = 0",
     KSMethod<WindowThis, KSNoLock, SetStereoDisplayMode>, 0},
    {u"isSupportedStereoDisplayMode", u"boolean", u"String sMethodID",
     KSMethod<WindowThis, KSNoLock, IsSupportedStereoDisplayMode>, 0},
    {u"initWindowPosition", u"boolean", u"int xPos, int yPos, Size pInitExSize = null",
     KSMethod<WindowThis, KSNoLock, InitWindowPosition>, 0},
    {u"getNormalWindowPosition", u"boolean", u"Point ptWindow, Size sizeWindow = null",
     KSMethod<WindowThis, KSNoLock, GetNormalWindowPosition>, 0},
    {u"getInternalDisplayPosition", u"boolean", u"Rect rectRender, Rect rectDisplay",
     KSMethod<WindowThis, KSNoLock, GetInternalDisplayPosition>, 0},
    {u"setExteriorBackgroundFrame", u"boolean",
     u"int nFlags, int rgbColor, Image pTile, Image pLeft = null, Image pRight = null,Image pUpper = null, "
     u"Image pUnder = null",
     KSMethod<WindowThis, KSNoLock, SetExteriorBackgroundFrame>, 0},
    {u"createWindow", u"boolean", u"String name, int width, int height, int flags, WindowSprite parent = null",
     KSMethod<WindowThis, KSNoLock, CreateWindow>, 0},
    {u"closeWindow", u"boolean", u"", KSMethod<WindowThis, KSNoLock, CloseWindow>, 0},
    {u"setWindowLayout", u"boolean", u"int nFlags, int xPos = 0, int yPos = 0",
     KSMethod<WindowThis, KSNoLock, SetWindowLayout>, 0},
    {u"changeWindowSize", u"boolean", u"int width, int height", KSMethod<WindowThis, KSNoLock, ChangeWindowSize>, 0},
    {u"getWindowClientRect", u"boolean", u"Rect rectClient", KSMethod<WindowThis, KSNoLock, GetWindowClientRect>, 0},
    {u"screenPositionFromClient", u"Vector2D", u"Vector2D vClient",
     KSMethod<WindowThis, KSNoLock, ConvertVector<&MGLAbstractWindow::ScreenPositionFromClient>>, 0},
    {u"clientPositionFromScreen", u"Vector2D", u"Vector2D vScreen",
     KSMethod<WindowThis, KSNoLock, ConvertVector<&MGLAbstractWindow::ClientPositionFromScreen>>, 0},
    {u"postUpdate", nullptr, u"Rect pUpdate = null", KSMethod<WindowThis, KSNoLock, PostUpdate>, 0},
    {u"updateWindow", u"boolean", u"WindowSprite.UpdateParameter pUpdate = null",
     KSMethod<WindowThis, KSNoLock, UpdateWindow>, 0},
    {u"processUserInput", u"boolean", u"long msecTimeout = 1", KSMethod<WindowThis, KSNoLock, ProcessUserInput>, 0},
    {u"isWindowActive", u"boolean", u"", KSMethod<WindowThis, KSNoLock, IsWindowActive>, 0},
    {u"setWindowCaption", u"boolean", u"String name", KSMethod<WindowThis, KSNoLock, SetWindowCaption>, 0},
    {u"showCursor", u"boolean", u"boolean fShow", KSMethod<WindowThis, KSNoLock, ShowCursor>, 0},
    {u"isShowCursor", u"boolean", u"", KSMethod<WindowThis, KSNoLock, IsShowCursor>, 0},
    {u"setCursor", u"boolean", u"String sCursorID", KSMethod<WindowThis, KSNoLock, SetCursor>, 0},
    {u"moveCursorPosition", u"boolean", u"int xPos, int yPos, int idMouse = 0",
     KSMethod<WindowThis, KSNoLock, MoveCursorPosition>, 0},
    {u"getCursorPosition", u"boolean", u"Point ptCursor, int idMouse = 0",
     KSMethod<WindowThis, KSNoLock, GetCursorPosition>, 0},
    {u"getMonitorFrequency", u"int", u"", KSMethod<WindowThis, KSNoLock, GetMonitorFrequency>, 0},
    {u"lock", nullptr, u"", KSMethod<WindowThis, KSNoLock, Lock>, 0},
    {u"unlock", nullptr, u"", KSMethod<WindowThis, KSNoLock, Unlock>, 0},
    {u"testLocked", u"long", u"", KSMethod<WindowThis, KSNoLock, TestLocked>, 0},
};

using W = MGLAbstractWindow;
using P = MGLAbstractWindow::UpdateParameter;
// The values come from the engine's own enumerators, so a changed engine value reaches scripts
// without an edit here. The rows serve both DefineMembers and WindowSpriteConstantRows.
const KSNativeConstant kConstants[] = {
    {u"modeWindow", W::modeWindow},
    {u"modeNormal", W::modeNormal},
    {u"modeFullScreen", W::modeFullScreen},
    {u"modeExclusive", W::modeExclusive},
    {u"flagUseDblClick", W::flagUseDblClick},
    {u"flagAllowClose", W::flagAllowClose},
    {u"flagBlackBack", W::flagBlackBack},
    {u"flagEnableIME", W::flagEnableIME},
    {u"flagAllowMinimize", W::flagAllowMinimize},
    {u"flagGrantScreenSave", W::flagGrantScreenSave},
    {u"flagGrantMonitorSave", W::flagGrantMonitorSave},
    {u"flagGrantPowerSuspend", W::flagGrantPowerSuspend},
    {u"flagVariableWindowSize", W::flagVariableWindowSize},
    {u"flagAllowMaximize", W::flagAllowMaximize},
    {u"flagChildWindow", W::flagChildWindow},
    {u"flagPopupWindow", W::flagPopupWindow},
    {u"flagInvisibleWindow", W::flagInvisibleWindow},
    {u"flagOpenIME", W::flagOpenIME},
    {u"flagDoMinimize", W::flagDoMinimize},
    {u"flagDoMaximize", W::flagDoMaximize},
    {u"flagDoNormalize", W::flagDoNormalize},
    {u"flagLayeredWindow", W::flagLayeredWindow},
    {u"layoutNothing", W::layoutNothing},
    {u"layoutOffsetClient", W::layoutOffsetClient},
    {u"layoutDockingLeft", W::layoutDockingLeft},
    {u"layoutDockingRight", W::layoutDockingRight},
    {u"layoutDockingUpper", W::layoutDockingUpper},
    {u"layoutDockingUnder", W::layoutDockingUnder},
    {u"layoutDockingMask", W::layoutDockingMask},
    {u"layoutAlignLeft", W::layoutAlignLeft},
    {u"layoutAlignTop", W::layoutAlignTop},
    {u"layoutAlignCenter", W::layoutAlignCenter},
    {u"layoutAlignRight", W::layoutAlignRight},
    {u"layoutAlignBottom", W::layoutAlignBottom},
    {u"layoutAlignAccording", W::layoutAlignAccording},
    {u"layoutAlignMask", W::layoutAlignMask},
    {u"layoutTypeClient", W::layoutTypeClient},
    {u"layoutTypeWindow", W::layoutTypeWindow},
    {u"exteriorFillColor", W::exteriorFillColor},
    {u"exteriorStretch", W::exteriorStretch},
    {u"updateVSync", static_cast<int64_t>(P::updateVSync)},
    {u"updateWaitFrames", static_cast<int64_t>(P::updateWaitFrames)},
    {u"postNormal", W::postNormal},
    {u"postDelay", W::postDelay},
    {u"postAsyncNoRender", W::postAsyncNoRender},
};

const KSNativeStringConstant kStereoMethods[] = {
    {u"AnaglyphView", u"AnaglyphView"},         {u"DDStereoscopic", u"DDStereoscopic"},
    {u"OpenGLQuadBuffer", u"OpenGLQuadBuffer"}, {u"NVStereoBLT", u"NVStereoBLT"},
    {u"InterleavedView", u"InterleavedView"},   {u"MonoView", u""},
};

// These fields describe the bytes that UpdateWindow copies into
// MGLAbstractWindow::UpdateParameter, so their order and types must follow that record. With
// 8-byte longs and 4-byte ints they start at 0, 8, 12, 16, 24 and 28, and end at 32.
const KSNativeField kUpdateFields[] = {
    {u"flagsUpdate", u"long"},    {u"framesPerSec", u"int"},  {u"framesPast", u"int"},
    {u"msecLastUpdate", u"long"}, {u"msecRendering", u"int"}, {u"msecFrameError", u"int"},
};

const KSNativeMember kWindowMethods[] = {
    // The result class comes with the render device's own issue; until
    // then the method answers Object (null).
    {u"getRenderDevice", u"Object", u"", GetRenderDevice, kConst},
};

}  // namespace

// Hands out the static table itself, not a copy, so the pointer stays valid for the life of the
// program and the caller must not free it.
const KSNativeConstant* WindowSpriteConstantRows(size_t& count) {
  count = RowCount(kConstants);
  return kConstants;
}

// "Window" gets methods only, with no constructor and no prototype of its own here; "WindowSprite"
// takes it on as an interface in Initialize.
void KSWindowClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  DeclareMethods(this, context, &tracer, kWindowMethods, RowCount(kWindowMethods));
}

// The prototype is set up as a structure before the fields are declared, since UpdateWindow later
// needs the object's contents as one block of bytes.
void KSWindowSpriteClass::UpdateParameterClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kUpdateFields, RowCount(kUpdateFields));
}

void KSWindowSpriteClass::Stereo3DClass::DefineMembers(KSContext* context) {
  if (!context) return;
  SetRecordPrototype(this, context);
  DeclareStringConstants(this, context, kStereoMethods, RowCount(kStereoMethods));
}

// Applies the same two tests as WindowSpriteOfValue, but to a bare native object. Keep the two in
// step: an object accepted here but not recognised there would make every method raise on its
// wrapper.
bool KSWindowSpriteClass::AcceptsNativeObject(MSystem::SObject* object) {
  ZSLObject* sprite = object ? object->DynamicCast(&MGLSprite::m_RuntimeClass) : nullptr;
  return sprite && MGLWindowSprite::FromSprite(static_cast<MGLSprite*>(sprite));
}

void KSWindowSpriteClass::Initialize(KSContext* context) {
  // The base is looked up only when there is a context and no base has been set yet. In the other
  // cases, and when "Sprite" is missing or turns out to be this very class, the generic
  // initialisation takes over, which also keeps the class from becoming its own base.
  KSClass* base = context && !GetBaseClass() ? context->GetClassByPath(u"Sprite") : nullptr;
  if (!base || base == this) {
    RGenericNativeObjectClass::Initialize(context);
    return;
  }
  SetBaseClass(context, base);
  // "Window" is optional: without it the class is still defined, only lacking that interface. An
  // exception left by the lookup is cleared next, so that it does not surface in the script that
  // caused the initialisation.
  if (KSClass* window = context->GetClassByPath(u"Window")) AddInterface(context, window);
  if (context->HasException()) context->ClearException();
  // Members come after the base and the interface, and SetDefined comes last, so the class is not
  // marked as defined while its members are still being added.
  DefineMembers(context);
  SetDefined();
}

void KSWindowSpriteClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  // The nested classes are declared before the methods because the signature of "updateWindow"
  // names "WindowSprite.UpdateParameter".
  DeclareNestedClass(this, context, new UpdateParameterClass(GetClass(), u"UpdateParameter"));
  DeclareNestedClass(this, context, new Stereo3DClass(GetClass(), u"Stereo3D"));
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  // The two post methods sit between postUpdate..processUserInput and
  // isWindowActive; "Runnable" comes with the thread classes, and until a
  // machine has it the parameter is an Object (any object with "run").
  const bool runnable = context->GetClassByPath(u"Runnable") != nullptr;
  // The lookup above is only a question, so a missing "Runnable" must not leave an exception
  // pending while the methods are declared.
  if (context->HasException()) context->ClearException();
  // These two rows are built at run time because their parameter type depends on the machine,
  // which the constant table cannot express. The native bodies are the same in both cases.
  const KSNativeMember posts[] = {
      {u"postRenderingThread", u"boolean",
       runnable ? u"Runnable proc, int postType = 0" : u"Object proc, int postType = 0", KSMethod<WindowThis, KSNoLock, PostRenderingThread>, 0},
      {u"postUIThread", u"boolean", runnable ? u"Runnable proc" : u"Object proc",
       KSMethod<WindowThis, KSNoLock, PostUIThread>, 0},
  };
  // Counts the rows of kMethods from the start up to and including "processUserInput". Adding or
  // removing a row in that stretch means changing this number, or the post methods land in the
  // wrong place.
  constexpr size_t kBeforePosts = 25;  // createDisplay ... processUserInput
  DeclareMethods(this, context, &tracer, kMethods, kBeforePosts);
  DeclareMethods(this, context, &tracer, posts, RowCount(posts));
  // Continues where the first call stopped: of the 36 rows, 0 to 24 are declared before the post
  // methods and the remaining 11, from "isWindowActive" on, here.
  DeclareMethods(this, context, &tracer, kMethods + kBeforePosts, RowCount(kMethods) - kBeforePosts);
}

}  // namespace Kavren
