// The second half of "Sprite": content, widget state, the by-ID family,
// actions, timers, listeners, mouse capture and key focus.
#include "kavren/natives/ks_2d_value_classes.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLSprite;

namespace {

using Args = KSContext::SArgList;
constexpr int32_t kConst = kMemberConst;

#define SPRITE_NATIVE(Name) \
  KSObject* Name(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count)
#define SPRITE_THIS                                      \
  MGLSprite* sprite = SpriteThis(context, self);         \
  if (!sprite) return nullptr;                           \
  Args args(arguments, static_cast<uint32_t>(count))

// The text argument, never null.
struct Text {
  MSystem::SString value;
  Text(const Args& args, uint32_t index) { args.GetString(value, index, u""); }
  const char16_t* Get() const { return value.GetString() ? value.GetString() : u""; }
};

MirelGL::MGLImageObject* ImageArgument(const Args& args, uint32_t index) {
  MSystem::SObject* object = args.GetNativeObject(index);
  return object ? static_cast<MirelGL::MGLImageObject*>(object->DynamicCast(&MirelGL::MGLImageObject::m_RuntimeClass))
                : nullptr;
}

template <class T>
T* BridgeArgument(const Args& args, uint32_t index) {
  KSObject* object = args.GetObject(index);
  return ks_cast<T>(object ? object->GetObject() : nullptr);
}

// A wrapper of an action the sprite's queue holds notes the sprite (a
// borrowing wrapper as an attachment): the action natives take its lock
// before they look the action up.
void NoteQueueSprite(KSContext* context, KSObject* actionWrapper, MGLSprite* sprite) {
  auto* wrapper = ks_cast<KSNativeObject>(actionWrapper ? actionWrapper->GetObject() : nullptr);
  KSObject* note = wrapper ? WrapEngineObject(context, sprite, u"Sprite") : nullptr;
  if (!note) return;
  wrapper->AddAttachment(note);
  context->ReleaseObject(note);
}

MirelGL::MGLSprite::Action* ActionOfWrapper(KSNativeObject* wrapper) {
  MSystem::SObject* object = wrapper ? wrapper->GetNativeObject() : nullptr;
  return object ? static_cast<MGLSprite::Action*>(object->DynamicCast(&MGLSprite::Action::m_RuntimeClass)) : nullptr;
}

// ---- Content and widgets ------------------------------------------------------

SPRITE_NATIVE(LoadImage) {
  SPRITE_THIS;
  return context->NewBoolean(sprite->LoadImage(Text(args, 0).Get()) == 0);
}
SPRITE_NATIVE(AttachAnimation) {
  SPRITE_THIS;
  sprite->AttachAnimation(ImageArgument(args, 0), nullptr);
  return nullptr;
}
SPRITE_NATIVE(BeginAnimation) {
  SPRITE_THIS;
  sprite->BeginAnimation(args.GetInteger(0, -1), args.GetInteger(1, 0), args.GetInteger(2, 0), args.GetInteger(3, 0),
                         args.GetInteger(4, 0));
  return nullptr;
}
SPRITE_NATIVE(SetLoopAnimation) {
  SPRITE_THIS;
  sprite->SetLoopAnimation(args.GetInteger(0, -1), args.GetInteger(1, 0), args.GetInteger(2, 0));
  return nullptr;
}
SPRITE_NATIVE(GetImageSize) {
  SPRITE_THIS;
  const MirelGL::MGLSize size = sprite->GetImageSize();
  return NewSizeValue(context, size.w, size.h);
}
SPRITE_NATIVE(CreateBuffer) {
  SPRITE_THIS;
  return context->NewBoolean(sprite->CreateBuffer(args.GetInteger(0, 0), args.GetInteger(1, 0),
                                                  static_cast<uint32_t>(args.GetInteger(2, 0)),
                                                  static_cast<uint32_t>(args.GetInteger(3, 32)),
                                                  static_cast<uint64_t>(args.GetInteger64(4, 0)),
                                                  args.GetBoolean(5, false), args.GetBoolean(6, false), 1) == 0);
}
SPRITE_NATIVE(ReleaseBuffer) {
  SPRITE_THIS;
  sprite->ReleaseBuffer();
  return nullptr;
}
SPRITE_NATIVE(IsBuffered) {
  SPRITE_THIS;
  return context->NewBoolean(sprite->IsBuffered());
}
SPRITE_NATIVE(SetFillBackColor) {
  SPRITE_THIS;
  sprite->SetFillBackColor(static_cast<uint32_t>(args.GetInteger(0, 0)), args.GetBoolean(1, true));
  return nullptr;
}
SPRITE_NATIVE(GetText) {
  SPRITE_THIS;
  MSystem::SString text;
  sprite->GetText(&text);
  return context->NewString(text.GetString() ? text.GetString() : u"");
}
SPRITE_NATIVE(SetText) {
  SPRITE_THIS;
  sprite->SetText(Text(args, 0).Get());
  return nullptr;
}
SPRITE_NATIVE(SetTextFont) {
  SPRITE_THIS;
  sprite->SetTextFont(Text(args, 0).Get(), args.GetInteger(1, 0));
  return nullptr;
}
SPRITE_NATIVE(IsEnabled) {
  SPRITE_THIS;
  return context->NewBoolean(sprite->IsEnabled());
}
SPRITE_NATIVE(SetEnable) {
  SPRITE_THIS;
  sprite->SetEnable(args.GetBoolean(0, false));
  return nullptr;
}
// The scroll position, range and page size: of this sprite, or of the one
// an ID (the first argument) names; the value, then the direction.
template <int32_t (MGLSprite::*Get)(int32_t)>
SPRITE_NATIVE(GetScroll) {
  SPRITE_THIS;
  return NewSigned32(context, (sprite->*Get)(args.GetInteger(0, 0)));
}
template <void (MGLSprite::*Set)(int32_t, int32_t)>
SPRITE_NATIVE(SetScroll) {
  SPRITE_THIS;
  (sprite->*Set)(args.GetInteger(0, 0), args.GetInteger(1, 0));
  return nullptr;
}
template <int32_t (MGLSprite::*Get)(const char16_t*, int32_t)>
SPRITE_NATIVE(GetSpriteScroll) {
  SPRITE_THIS;
  return NewSigned32(context, (sprite->*Get)(Text(args, 0).Get(), args.GetInteger(1, 0)));
}
template <bool (MGLSprite::*Set)(const char16_t*, int32_t, int32_t)>
SPRITE_NATIVE(SetSpriteScroll) {
  SPRITE_THIS;
  (sprite->*Set)(Text(args, 0).Get(), args.GetInteger(1, 0), args.GetInteger(2, 0));
  return nullptr;
}
SPRITE_NATIVE(IsButtonChecked) {
  SPRITE_THIS;
  return context->NewBoolean(sprite->IsButtonChecked());
}
SPRITE_NATIVE(CheckButton) {
  SPRITE_THIS;
  sprite->CheckButton(args.GetBoolean(0, false));
  return nullptr;
}
SPRITE_NATIVE(InvokeCommands) {
  SPRITE_THIS;
  sprite->InvokeCommands(Text(args, 0).Get());  // the result is not the script's
  return nullptr;
}

// ---- By ID --------------------------------------------------------------------

SPRITE_NATIVE(IsSpriteVisible) {
  SPRITE_THIS;
  return context->NewBoolean(sprite->IsSpriteVisible(Text(args, 0).Get()));
}
SPRITE_NATIVE(SetSpriteVisible) {
  SPRITE_THIS;
  sprite->SetSpriteVisible(Text(args, 0).Get(), args.GetBoolean(1, false));
  return nullptr;
}
SPRITE_NATIVE(GetSpritePriority) {
  SPRITE_THIS;
  return NewSigned32(context, sprite->GetSpritePriority(Text(args, 0).Get()));
}
SPRITE_NATIVE(ChangeSpritePriority) {
  SPRITE_THIS;
  sprite->ChangeSpritePriority(Text(args, 0).Get(), args.GetInteger(1, 0));
  return nullptr;
}
SPRITE_NATIVE(GetSpriteTransparency) {
  SPRITE_THIS;
  return NewUnsigned32(context, static_cast<uint32_t>(sprite->GetSpriteTransparency(Text(args, 0).Get())));
}
SPRITE_NATIVE(SetSpriteTransparency) {
  SPRITE_THIS;
  sprite->SetSpriteTransparency(Text(args, 0).Get(), args.GetInteger(1, 0));
  return nullptr;
}
SPRITE_NATIVE(GetSpriteRectangle) {
  SPRITE_THIS;
  MirelGL::MGLImageRect r;  // inclusive edges
  if (!sprite->GetSpriteRectangle(Text(args, 0).Get(), &r)) return nullptr;
  return NewRectValue(context, r.x, r.y, static_cast<int32_t>(int64_t{r.w} - r.x + 1),
                      static_cast<int32_t>(int64_t{r.h} - r.y + 1));
}
SPRITE_NATIVE(GetSpriteText) {
  SPRITE_THIS;
  MSystem::SString text;
  sprite->GetSpriteText(Text(args, 0).Get(), &text);
  return context->NewString(text.GetString() ? text.GetString() : u"");
}
SPRITE_NATIVE(SetSpriteText) {
  SPRITE_THIS;
  sprite->SetSpriteText(Text(args, 0).Get(), Text(args, 1).Get());
  return nullptr;
}
SPRITE_NATIVE(SetSpriteTextFont) {
  SPRITE_THIS;
  sprite->SetSpriteTextFont(Text(args, 0).Get(), Text(args, 1).Get(), args.GetInteger(2, 0));
  return nullptr;
}
SPRITE_NATIVE(SetSpriteImage) {
  SPRITE_THIS;
  // The base sprite keeps no images by ID; formed sprites name their
  // item's image by text, which the engine takes as an image object here.
  sprite->SetSpriteImage(Text(args, 0).Get(), ImageArgument(args, 1));
  return nullptr;
}
SPRITE_NATIVE(IsSpriteEnabled) {
  SPRITE_THIS;
  return context->NewBoolean(sprite->IsSpriteEnabled(Text(args, 0).Get()));
}
SPRITE_NATIVE(SetSpriteEnable) {
  SPRITE_THIS;
  sprite->SetSpriteEnable(Text(args, 0).Get(), args.GetBoolean(1, false));
  return nullptr;
}
SPRITE_NATIVE(IsSpriteButtonChecked) {
  SPRITE_THIS;
  return context->NewBoolean(sprite->IsSpriteButtonChecked(Text(args, 0).Get()));
}
SPRITE_NATIVE(CheckSpriteButton) {
  SPRITE_THIS;
  sprite->CheckSpriteButton(Text(args, 0).Get(), args.GetBoolean(1, false));
  return nullptr;
}

// ---- Actions ------------------------------------------------------------------

// A target given as an object with "x" and "y"; false for none.
bool TargetArgument(KSContext* context, const Args& args, uint32_t index, MirelGL::S2DVector* target) {
  KSObject* value = args.GetObject(index);
  KSObject* object = value ? value->GetObject() : nullptr;
  if (!object) return false;
  target->x = context->GetNumberMember(object, u"x", 0.0, nullptr);
  target->y = context->GetNumberMember(object, u"y", 0.0, nullptr);
  return true;
}

SPRITE_NATIVE(SetActionLinearTo) {
  SPRITE_THIS;
  MirelGL::S2DVector position, zoom;
  const bool hasPosition = TargetArgument(context, args, 2, &position);
  const bool hasZoom = TargetArgument(context, args, 3, &zoom);
  // Under the lock until it is wrapped: an update on another thread may
  // end the action and delete it.
  KSSpriteLock lock(sprite);
  MGLSprite::Action* action = sprite->SetActionLinearTo(
      static_cast<uint32_t>(args.GetInteger(0, 0)), args.GetInteger(1, 0), hasPosition ? &position : nullptr,
      hasZoom ? &zoom : nullptr, args.GetNumber(4, 0.0), args.GetNumber(5, 0.0));
  KSObject* wrapper = action ? WrapEngineObject(context, action, u"SpriteAction") : nullptr;
  NoteQueueSprite(context, wrapper, sprite);
  return wrapper;
}

SPRITE_NATIVE(AddAction) {
  SPRITE_THIS;
  KSObject* value = args.GetObject(0);
  auto* wrapper = ks_cast<KSNativeObject>(value ? value->GetObject() : nullptr);
  MGLSprite::Action* action = ActionOfWrapper(wrapper);
  // Only an action no queue holds: one its wrapper owns. A queued one
  // (setActionLinearTo's, or one added before) is refused, so no action is
  // held twice.
  if (!action || !wrapper->IsOwningNativeObject()) return nullptr;
  MSystem::SObject* taken = wrapper->DetachNativeObject();
  if (!taken) return nullptr;
  wrapper->SetNativeReference(taken);
  NoteQueueSprite(context, wrapper, sprite);
  sprite->AddAction(action);
  return nullptr;
}
SPRITE_NATIVE(FlushAction) {
  SPRITE_THIS;
  sprite->FlushAction();
  return nullptr;
}
SPRITE_NATIVE(IsAction) {
  SPRITE_THIS;
  // Any queued action counts (the engine's IsAction counts the once-only
  // ones, which end by themselves).
  return context->NewBoolean(sprite->GetActionCount() != 0);
}
SPRITE_NATIVE(PauseAllAction) {
  SPRITE_THIS;
  sprite->PauseAllAction();
  return nullptr;
}
SPRITE_NATIVE(RestartAllAction) {
  SPRITE_THIS;
  sprite->RestartAllAction();
  return nullptr;
}

// ---- Timers and listeners -------------------------------------------------------

SPRITE_NATIVE(AddTimer) {
  SPRITE_THIS;
  if (KSSpriteTimer* timer = BridgeArgument<KSSpriteTimer>(args, 0)) {
    timer->Links().NoteSprite(sprite);
    sprite->AddTimer(timer);
  }
  return nullptr;
}
SPRITE_NATIVE(RemoveTimer) {
  SPRITE_THIS;
  if (KSSpriteTimer* timer = BridgeArgument<KSSpriteTimer>(args, 0)) sprite->RemoveTimer(timer);
  return nullptr;
}
SPRITE_NATIVE(AttachMouseListener) {
  SPRITE_THIS;
  if (KSSpriteMouseListener* listener = BridgeArgument<KSSpriteMouseListener>(args, 0)) {
    listener->Links().NoteSprite(sprite);
    sprite->AttachMouseListener(listener->EngineObject());
  }
  return nullptr;
}
SPRITE_NATIVE(DetachMouseListener) {
  SPRITE_THIS;
  if (KSSpriteMouseListener* listener = BridgeArgument<KSSpriteMouseListener>(args, 0))
    sprite->DetachMouseListener(listener->EngineObject());
  return nullptr;
}
SPRITE_NATIVE(AttachKeyListener) {
  SPRITE_THIS;
  if (KSSpriteKeyListener* listener = BridgeArgument<KSSpriteKeyListener>(args, 0)) {
    listener->Links().NoteSprite(sprite);
    sprite->AttachKeyListener(listener->EngineObject());
  }
  return nullptr;
}
SPRITE_NATIVE(DetachKeyListener) {
  SPRITE_THIS;
  if (KSSpriteKeyListener* listener = BridgeArgument<KSSpriteKeyListener>(args, 0))
    sprite->DetachKeyListener(listener->EngineObject());
  return nullptr;
}
SPRITE_NATIVE(SetMouseCapture) {
  SPRITE_THIS;
  sprite->SetMouseCapture();
  return nullptr;
}
SPRITE_NATIVE(ReleaseMouseCapture) {
  SPRITE_THIS;
  sprite->ReleaseMouseCapture();
  return nullptr;
}
SPRITE_NATIVE(SetKeyFocus) {
  SPRITE_THIS;
  sprite->SetKeyFocus();
  return nullptr;
}
SPRITE_NATIVE(KillKeyFocus) {
  SPRITE_THIS;
  sprite->KillKeyFocus();
  return nullptr;
}
SPRITE_NATIVE(HasKeyFocus) {
  SPRITE_THIS;
  return context->NewBoolean((sprite->GetUIFlag() & MGLSprite::uiFlagKeyFocus) != 0);
}

const KSNativeMember kMethods[] = {
    {u"loadImage", u"boolean", u"String file", LoadImage, 0},
    {u"attachAnimation", nullptr, u"Image image", AttachAnimation, 0},
    {u"beginAnimation", nullptr,
     u"int loop = -1, int iLoopStart = 0, int iLoopEnd = 0,int iAnimeStart = 0, int msecDuration = 0",
     BeginAnimation, 0},
    {u"setLoopAnimation", nullptr, u"int loop = -1, int iLoopStart = 0, int iLoopEnd = 0", SetLoopAnimation, 0},
    {u"getImageSize", u"Size", u"", GetImageSize, kConst},
    {u"createBuffer", u"boolean",
     u"int width, int height, int format = Image.formatDefaultRGBA,int depth = 32, long nFlags = Image.bufferOnMemory,"
     u"boolean flagZBuffer = false, boolean flagStereo3D = false",
     CreateBuffer, 0},
    {u"releaseBuffer", nullptr, u"", ReleaseBuffer, 0},
    {u"isBuffered", u"boolean", u"", IsBuffered, kConst},
    {u"setFillBackColor", nullptr, u"int argbFill, boolean flagFillBack = true", SetFillBackColor, 0},
    {u"getText", u"String", u"", GetText, kConst},
    {u"setText", nullptr, u"String text", SetText, 0},
    {u"setTextFont", nullptr, u"String font, int nSize = 0", SetTextFont, 0},
    {u"isEnabled", u"boolean", u"", IsEnabled, kConst},
    {u"setEnable", nullptr, u"boolean fEnable", SetEnable, 0},
    {u"getScrollPos", u"int", u"int scrlDir = Sprite.scrollDefault", GetScroll<&MGLSprite::GetScrollPos>, kConst},
    {u"setScrollPos", nullptr, u"int nPos, int scrlDir = Sprite.scrollDefault", SetScroll<&MGLSprite::SetScrollPos>, 0},
    {u"getScrollRange", u"int", u"int scrlDir = Sprite.scrollDefault", GetScroll<&MGLSprite::GetScrollRange>, kConst},
    {u"setScrollRange", nullptr, u"int nRange, int scrlDir = Sprite.scrollDefault",
     SetScroll<&MGLSprite::SetScrollRange>, 0},
    {u"getScrollPageSize", u"int", u"int scrlDir = Sprite.scrollDefault",
     GetScroll<&MGLSprite::GetScrollPageSize>, kConst},
    {u"setScrollPageSize", nullptr, u"int nPageSize, int scrlDir = Sprite.scrollDefault",
     SetScroll<&MGLSprite::SetScrollPageSize>, 0},
    {u"isButtonChecked", u"boolean", u"", IsButtonChecked, kConst},
    {u"checkButton", nullptr, u"boolean check", CheckButton, 0},
    {u"invokeCommands", nullptr, u"String xmlCommands", InvokeCommands, 0},
    {u"isSpriteVisible", u"boolean", u"String id", IsSpriteVisible, kConst},
    {u"setSpriteVisible", nullptr, u"String id, boolean visible", SetSpriteVisible, 0},
    {u"getSpritePriority", u"int", u"String id", GetSpritePriority, kConst},
    {u"changeSpritePriority", nullptr, u"String id, int priority", ChangeSpritePriority, 0},
    {u"getSpriteTransparency", u"int", u"String id", GetSpriteTransparency, kConst},
    {u"setSpriteTransparency", nullptr, u"String id, int transparency", SetSpriteTransparency, 0},
    {u"getSpriteRectangle", u"Rect", u"String id", GetSpriteRectangle, kConst},
    {u"getSpriteText", u"String", u"String id", GetSpriteText, kConst},
    {u"setSpriteText", nullptr, u"String id, String text", SetSpriteText, 0},
    {u"setSpriteTextFont", nullptr, u"String id, String font, int nSize = 0", SetSpriteTextFont, 0},
    {u"setSpriteImage", nullptr, u"String id, String image", SetSpriteImage, 0},
    {u"isSpriteEnabled", u"boolean", u"String id", IsSpriteEnabled, kConst},
    {u"setSpriteEnable", nullptr, u"String id, boolean fEnable", SetSpriteEnable, 0},
    {u"getSpriteScrollPos", u"int", u"String id, int scrlDir = Sprite.scrollDefault",
     GetSpriteScroll<&MGLSprite::GetSpriteScrollPos>, kConst},
    {u"setSpriteScrollPos", nullptr, u"String id, int nPos, int scrlDir = Sprite.scrollDefault",
     SetSpriteScroll<&MGLSprite::SetSpriteScrollPos>, 0},
    {u"getSpriteScrollRange", u"int", u"String id, int scrlDir = Sprite.scrollDefault",
     GetSpriteScroll<&MGLSprite::GetSpriteScrollRange>, kConst},
    {u"setSpriteScrollRange", nullptr, u"String id, int nRange, int scrlDir = Sprite.scrollDefault",
     SetSpriteScroll<&MGLSprite::SetSpriteScrollRange>, 0},
    {u"getSpriteScrollPageSize", u"int", u"String id, int scrlDir = Sprite.scrollDefault",
     GetSpriteScroll<&MGLSprite::GetSpriteScrollPageSize>, kConst},
    {u"setSpriteScrollPageSize", nullptr, u"String id, int nPageSize, int scrlDir = Sprite.scrollDefault",
     SetSpriteScroll<&MGLSprite::SetSpriteScrollPageSize>, 0},
    {u"isSpriteButtonChecked", u"boolean", u"String id", IsSpriteButtonChecked, kConst},
    {u"checkSpriteButton", nullptr, u"String id, boolean check", CheckSpriteButton, 0},
    {u"setActionLinearTo", u"SpriteAction",
     u"int msecDuration, int nTransparency,Vector2D vPos = null, Vector2D vZoom = null,"
     u"double a0 = 0.0, double a1 = 0.0",
     SetActionLinearTo, 0},
    {u"addAction", nullptr, u"SpriteAction act", AddAction, 0},
    {u"flushAction", nullptr, u"", FlushAction, 0},
    {u"isAction", u"boolean", u"", IsAction, kConst},
    {u"pauseAllAction", nullptr, u"", PauseAllAction, 0},
    {u"restartAllAction", nullptr, u"", RestartAllAction, 0},
    {u"addTimer", nullptr, u"SpriteTimer timer", AddTimer, 0},
    {u"removeTimer", nullptr, u"SpriteTimer timer", RemoveTimer, 0},
    {u"attachMouseListener", nullptr, u"SpriteMouseListener listener", AttachMouseListener, 0},
    {u"detachMouseListener", nullptr, u"SpriteMouseListener listener", DetachMouseListener, 0},
    {u"attachKeyListener", nullptr, u"SpriteKeyListener listener", AttachKeyListener, 0},
    {u"detachKeyListener", nullptr, u"SpriteKeyListener listener", DetachKeyListener, 0},
    {u"setMouseCapture", nullptr, u"", SetMouseCapture, 0},
    {u"releaseMouseCapture", nullptr, u"", ReleaseMouseCapture, 0},
    {u"setKeyFocus", nullptr, u"", SetKeyFocus, 0},
    {u"killKeyFocus", nullptr, u"", KillKeyFocus, 0},
    {u"hasKeyFocus", u"boolean", u"", HasKeyFocus, kConst},
};

}  // namespace

void DeclareSpriteContentMethods(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors) {
  DeclareMethods(cls, context, errors, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
