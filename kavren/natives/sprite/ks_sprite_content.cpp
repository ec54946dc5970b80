// The second half of "Sprite": content, widget state, the by-ID family,
// actions, timers, listeners, mouse capture and key focus.
#include "kavren/natives/ks_2d_value_classes.h"
#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLSprite;

namespace {

using Args = KSContext::SArgList;
constexpr int32_t kConst = kMemberConst;

using AnySprite = KSThisBy<MGLSprite, SpriteThis>;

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

KS_METHOD_BODY(LoadImage, AnySprite, sprite) {
  return context->NewBoolean(sprite->LoadImage(Text(args, 0).Get()) == 0);
}
KS_METHOD_BODY(AttachAnimation, AnySprite, sprite) {
  sprite->AttachAnimation(ImageArgument(args, 0), nullptr);
  return nullptr;
}
KS_METHOD_BODY(BeginAnimation, AnySprite, sprite) {
  sprite->BeginAnimation(args.GetInteger(0, -1), args.GetInteger(1, 0), args.GetInteger(2, 0), args.GetInteger(3, 0),
                         args.GetInteger(4, 0));
  return nullptr;
}
KS_METHOD_BODY(SetLoopAnimation, AnySprite, sprite) {
  sprite->SetLoopAnimation(args.GetInteger(0, -1), args.GetInteger(1, 0), args.GetInteger(2, 0));
  return nullptr;
}
KS_METHOD_BODY(GetImageSize, AnySprite, sprite) {
  const MirelGL::MGLSize size = sprite->GetImageSize();
  return NewSizeValue(context, size.w, size.h);
}
KS_METHOD_BODY(CreateBuffer, AnySprite, sprite) {
  return context->NewBoolean(sprite->CreateBuffer(args.GetInteger(0, 0), args.GetInteger(1, 0),
                                                  static_cast<uint32_t>(args.GetInteger(2, 0)),
                                                  static_cast<uint32_t>(args.GetInteger(3, 32)),
                                                  static_cast<uint64_t>(args.GetInteger64(4, 0)),
                                                  args.GetBoolean(5, false), args.GetBoolean(6, false), 1) == 0);
}
KS_METHOD_BODY(ReleaseBuffer, AnySprite, sprite) {
  sprite->ReleaseBuffer();
  return nullptr;
}
KS_METHOD_BODY(IsBuffered, AnySprite, sprite) {
  return context->NewBoolean(sprite->IsBuffered());
}
KS_METHOD_BODY(SetFillBackColor, AnySprite, sprite) {
  sprite->SetFillBackColor(static_cast<uint32_t>(args.GetInteger(0, 0)), args.GetBoolean(1, true));
  return nullptr;
}
KS_METHOD_BODY(GetText, AnySprite, sprite) {
  MSystem::SString text;
  sprite->GetText(&text);
  return context->NewString(text.GetString() ? text.GetString() : u"");
}
KS_METHOD_BODY(SetText, AnySprite, sprite) {
  sprite->SetText(Text(args, 0).Get());
  return nullptr;
}
KS_METHOD_BODY(SetTextFont, AnySprite, sprite) {
  sprite->SetTextFont(Text(args, 0).Get(), args.GetInteger(1, 0));
  return nullptr;
}
KS_METHOD_BODY(IsEnabled, AnySprite, sprite) {
  return context->NewBoolean(sprite->IsEnabled());
}
KS_METHOD_BODY(SetEnable, AnySprite, sprite) {
  sprite->SetEnable(args.GetBoolean(0, false));
  return nullptr;
}
// The scroll position, range and page size: of this sprite, or of the one
// an ID (the first argument) names; the value, then the direction.
template <int32_t (MGLSprite::*Get)(int32_t)>
KS_METHOD_BODY(GetScroll, AnySprite, sprite) {
  return NewSigned32(context, (sprite->*Get)(args.GetInteger(0, 0)));
}
template <void (MGLSprite::*Set)(int32_t, int32_t)>
KS_METHOD_BODY(SetScroll, AnySprite, sprite) {
  (sprite->*Set)(args.GetInteger(0, 0), args.GetInteger(1, 0));
  return nullptr;
}
template <int32_t (MGLSprite::*Get)(const char16_t*, int32_t)>
KS_METHOD_BODY(GetSpriteScroll, AnySprite, sprite) {
  return NewSigned32(context, (sprite->*Get)(Text(args, 0).Get(), args.GetInteger(1, 0)));
}
template <bool (MGLSprite::*Set)(const char16_t*, int32_t, int32_t)>
KS_METHOD_BODY(SetSpriteScroll, AnySprite, sprite) {
  (sprite->*Set)(Text(args, 0).Get(), args.GetInteger(1, 0), args.GetInteger(2, 0));
  return nullptr;
}
KS_METHOD_BODY(IsButtonChecked, AnySprite, sprite) {
  return context->NewBoolean(sprite->IsButtonChecked());
}
KS_METHOD_BODY(CheckButton, AnySprite, sprite) {
  sprite->CheckButton(args.GetBoolean(0, false));
  return nullptr;
}
KS_METHOD_BODY(InvokeCommands, AnySprite, sprite) {
  sprite->InvokeCommands(Text(args, 0).Get());  // the result is not the script's
  return nullptr;
}

// ---- By ID --------------------------------------------------------------------

KS_METHOD_BODY(IsSpriteVisible, AnySprite, sprite) {
  return context->NewBoolean(sprite->IsSpriteVisible(Text(args, 0).Get()));
}
KS_METHOD_BODY(SetSpriteVisible, AnySprite, sprite) {
  sprite->SetSpriteVisible(Text(args, 0).Get(), args.GetBoolean(1, false));
  return nullptr;
}
KS_METHOD_BODY(GetSpritePriority, AnySprite, sprite) {
  return NewSigned32(context, sprite->GetSpritePriority(Text(args, 0).Get()));
}
KS_METHOD_BODY(ChangeSpritePriority, AnySprite, sprite) {
  sprite->ChangeSpritePriority(Text(args, 0).Get(), args.GetInteger(1, 0));
  return nullptr;
}
KS_METHOD_BODY(GetSpriteTransparency, AnySprite, sprite) {
  return NewUnsigned32(context, static_cast<uint32_t>(sprite->GetSpriteTransparency(Text(args, 0).Get())));
}
KS_METHOD_BODY(SetSpriteTransparency, AnySprite, sprite) {
  sprite->SetSpriteTransparency(Text(args, 0).Get(), args.GetInteger(1, 0));
  return nullptr;
}
KS_METHOD_BODY(GetSpriteRectangle, AnySprite, sprite) {
  MirelGL::MGLImageRect r;  // inclusive edges
  if (!sprite->GetSpriteRectangle(Text(args, 0).Get(), &r)) return nullptr;
  return NewRectValue(context, r.x, r.y, static_cast<int32_t>(int64_t{r.w} - r.x + 1),
                      static_cast<int32_t>(int64_t{r.h} - r.y + 1));
}
KS_METHOD_BODY(GetSpriteText, AnySprite, sprite) {
  MSystem::SString text;
  sprite->GetSpriteText(Text(args, 0).Get(), &text);
  return context->NewString(text.GetString() ? text.GetString() : u"");
}
KS_METHOD_BODY(SetSpriteText, AnySprite, sprite) {
  sprite->SetSpriteText(Text(args, 0).Get(), Text(args, 1).Get());
  return nullptr;
}
KS_METHOD_BODY(SetSpriteTextFont, AnySprite, sprite) {
  sprite->SetSpriteTextFont(Text(args, 0).Get(), Text(args, 1).Get(), args.GetInteger(2, 0));
  return nullptr;
}
KS_METHOD_BODY(SetSpriteImage, AnySprite, sprite) {
  // The base sprite keeps no images by ID; formed sprites name their
  // item's image by text, which the engine takes as an image object here.
  sprite->SetSpriteImage(Text(args, 0).Get(), ImageArgument(args, 1));
  return nullptr;
}
KS_METHOD_BODY(IsSpriteEnabled, AnySprite, sprite) {
  return context->NewBoolean(sprite->IsSpriteEnabled(Text(args, 0).Get()));
}
KS_METHOD_BODY(SetSpriteEnable, AnySprite, sprite) {
  sprite->SetSpriteEnable(Text(args, 0).Get(), args.GetBoolean(1, false));
  return nullptr;
}
KS_METHOD_BODY(IsSpriteButtonChecked, AnySprite, sprite) {
  return context->NewBoolean(sprite->IsSpriteButtonChecked(Text(args, 0).Get()));
}
KS_METHOD_BODY(CheckSpriteButton, AnySprite, sprite) {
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

KS_METHOD_BODY(SetActionLinearTo, AnySprite, sprite) {
  MirelGL::S2DVector position, zoom;
  const bool hasPosition = TargetArgument(context, args, 2, &position);
  const bool hasZoom = TargetArgument(context, args, 3, &zoom);
  // Under the lock until it is wrapped: an update on another thread may
  // end the action and delete it.
  MirelGL::MGLSprite::SyncLock lock(sprite);
  MGLSprite::Action* action = sprite->SetActionLinearTo(
      static_cast<uint32_t>(args.GetInteger(0, 0)), args.GetInteger(1, 0), hasPosition ? &position : nullptr,
      hasZoom ? &zoom : nullptr, args.GetNumber(4, 0.0), args.GetNumber(5, 0.0));
  KSObject* wrapper = action ? WrapEngineObject(context, action, u"SpriteAction") : nullptr;
  NoteQueueSprite(context, wrapper, sprite);
  return wrapper;
}

KS_METHOD_BODY(AddAction, AnySprite, sprite) {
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
KS_METHOD_BODY(FlushAction, AnySprite, sprite) {
  sprite->FlushAction();
  return nullptr;
}
KS_METHOD_BODY(IsAction, AnySprite, sprite) {
  // Any queued action counts (the engine's IsAction counts the once-only
  // ones, which end by themselves).
  return context->NewBoolean(sprite->GetActionCount() != 0);
}
KS_METHOD_BODY(PauseAllAction, AnySprite, sprite) {
  sprite->PauseAllAction();
  return nullptr;
}
KS_METHOD_BODY(RestartAllAction, AnySprite, sprite) {
  sprite->RestartAllAction();
  return nullptr;
}

// ---- Timers and listeners -------------------------------------------------------

KS_METHOD_BODY(AddTimer, AnySprite, sprite) {
  if (KSSpriteTimer* timer = BridgeArgument<KSSpriteTimer>(args, 0)) {
    timer->Links().NoteSprite(sprite);
    sprite->AddTimer(timer);
  }
  return nullptr;
}
KS_METHOD_BODY(RemoveTimer, AnySprite, sprite) {
  if (KSSpriteTimer* timer = BridgeArgument<KSSpriteTimer>(args, 0)) sprite->RemoveTimer(timer);
  return nullptr;
}
KS_METHOD_BODY(AttachMouseListener, AnySprite, sprite) {
  if (KSSpriteMouseListener* listener = BridgeArgument<KSSpriteMouseListener>(args, 0)) {
    listener->Links().NoteSprite(sprite);
    sprite->AttachMouseListener(listener->EngineObject());
  }
  return nullptr;
}
KS_METHOD_BODY(DetachMouseListener, AnySprite, sprite) {
  if (KSSpriteMouseListener* listener = BridgeArgument<KSSpriteMouseListener>(args, 0))
    sprite->DetachMouseListener(listener->EngineObject());
  return nullptr;
}
KS_METHOD_BODY(AttachKeyListener, AnySprite, sprite) {
  if (KSSpriteKeyListener* listener = BridgeArgument<KSSpriteKeyListener>(args, 0)) {
    listener->Links().NoteSprite(sprite);
    sprite->AttachKeyListener(listener->EngineObject());
  }
  return nullptr;
}
KS_METHOD_BODY(DetachKeyListener, AnySprite, sprite) {
  if (KSSpriteKeyListener* listener = BridgeArgument<KSSpriteKeyListener>(args, 0))
    sprite->DetachKeyListener(listener->EngineObject());
  return nullptr;
}
KS_METHOD_BODY(SetMouseCapture, AnySprite, sprite) {
  sprite->SetMouseCapture();
  return nullptr;
}
KS_METHOD_BODY(ReleaseMouseCapture, AnySprite, sprite) {
  sprite->ReleaseMouseCapture();
  return nullptr;
}
KS_METHOD_BODY(SetKeyFocus, AnySprite, sprite) {
  sprite->SetKeyFocus();
  return nullptr;
}
KS_METHOD_BODY(KillKeyFocus, AnySprite, sprite) {
  sprite->KillKeyFocus();
  return nullptr;
}
KS_METHOD_BODY(HasKeyFocus, AnySprite, sprite) {
  return context->NewBoolean((sprite->GetUIFlag() & MGLSprite::uiFlagKeyFocus) != 0);
}

const KSNativeMember kMethods[] = {
    {u"loadImage", u"boolean", u"String file", KSMethod<AnySprite, KSNoLock, LoadImage>, 0},
    {u"attachAnimation", nullptr, u"Image image", KSMethod<AnySprite, KSNoLock, AttachAnimation>, 0},
    {u"beginAnimation", nullptr,
     u"int loop = -1, int iLoopStart = 0, int iLoopEnd = 0,int iAnimeStart = 0, int msecDuration = 0",
     KSMethod<AnySprite, KSNoLock, BeginAnimation>, 0},
    {u"setLoopAnimation", nullptr, u"int loop = -1, int iLoopStart = 0, int iLoopEnd = 0",
     KSMethod<AnySprite, KSNoLock, SetLoopAnimation>, 0},
    {u"getImageSize", u"Size", u"", KSMethod<AnySprite, KSNoLock, GetImageSize>, kConst},
    {u"createBuffer", u"boolean",
     u"int width, int height, int format = Image.formatDefaultRGBA,int depth = 32, long nFlags = Image.bufferOnMemory,"
     u"boolean flagZBuffer = false, boolean flagStereo3D = false",
     KSMethod<AnySprite, KSNoLock, CreateBuffer>, 0},
    {u"releaseBuffer", nullptr, u"", KSMethod<AnySprite, KSNoLock, ReleaseBuffer>, 0},
    {u"isBuffered", u"boolean", u"", KSMethod<AnySprite, KSNoLock, IsBuffered>, kConst},
    {u"setFillBackColor", nullptr, u"int argbFill, boolean flagFillBack = true",
     KSMethod<AnySprite, KSNoLock, SetFillBackColor>, 0},
    {u"getText", u"String", u"", KSMethod<AnySprite, KSNoLock, GetText>, kConst},
    {u"setText", nullptr, u"String text", KSMethod<AnySprite, KSNoLock, SetText>, 0},
    {u"setTextFont", nullptr, u"String font, int nSize = 0", KSMethod<AnySprite, KSNoLock, SetTextFont>, 0},
    {u"isEnabled", u"boolean", u"", KSMethod<AnySprite, KSNoLock, IsEnabled>, kConst},
    {u"setEnable", nullptr, u"boolean fEnable", KSMethod<AnySprite, KSNoLock, SetEnable>, 0},
    {u"getScrollPos", u"int", u"int scrlDir = Sprite.scrollDefault",
     KSMethod<AnySprite, KSNoLock, GetScroll<&MGLSprite::GetScrollPos>>, kConst},
    {u"setScrollPos", nullptr, u"int nPos, int scrlDir = Sprite.scrollDefault",
     KSMethod<AnySprite, KSNoLock, SetScroll<&MGLSprite::SetScrollPos>>, 0},
    {u"getScrollRange", u"int", u"int scrlDir = Sprite.scrollDefault",
     KSMethod<AnySprite, KSNoLock, GetScroll<&MGLSprite::GetScrollRange>>, kConst},
    {u"setScrollRange", nullptr, u"int nRange, int scrlDir = Sprite.scrollDefault",
     KSMethod<AnySprite, KSNoLock, SetScroll<&MGLSprite::SetScrollRange>>, 0},
    {u"getScrollPageSize", u"int", u"int scrlDir = Sprite.scrollDefault",
     KSMethod<AnySprite, KSNoLock, GetScroll<&MGLSprite::GetScrollPageSize>>, kConst},
    {u"setScrollPageSize", nullptr, u"int nPageSize, int scrlDir = Sprite.scrollDefault",
     KSMethod<AnySprite, KSNoLock, SetScroll<&MGLSprite::SetScrollPageSize>>, 0},
    {u"isButtonChecked", u"boolean", u"", KSMethod<AnySprite, KSNoLock, IsButtonChecked>, kConst},
    {u"checkButton", nullptr, u"boolean check", KSMethod<AnySprite, KSNoLock, CheckButton>, 0},
    {u"invokeCommands", nullptr, u"String xmlCommands", KSMethod<AnySprite, KSNoLock, InvokeCommands>, 0},
    {u"isSpriteVisible", u"boolean", u"String id", KSMethod<AnySprite, KSNoLock, IsSpriteVisible>, kConst},
    {u"setSpriteVisible", nullptr, u"String id, boolean visible", KSMethod<AnySprite, KSNoLock, SetSpriteVisible>, 0},
    {u"getSpritePriority", u"int", u"String id", KSMethod<AnySprite, KSNoLock, GetSpritePriority>, kConst},
    {u"changeSpritePriority", nullptr, u"String id, int priority",
     KSMethod<AnySprite, KSNoLock, ChangeSpritePriority>, 0},
    {u"getSpriteTransparency", u"int", u"String id", KSMethod<AnySprite, KSNoLock, GetSpriteTransparency>, kConst},
    {u"setSpriteTransparency", nullptr, u"String id, int transparency",
     KSMethod<AnySprite, KSNoLock, SetSpriteTransparency>, 0},
    {u"getSpriteRectangle", u"Rect", u"String id", KSMethod<AnySprite, KSNoLock, GetSpriteRectangle>, kConst},
    {u"getSpriteText", u"String", u"String id", KSMethod<AnySprite, KSNoLock, GetSpriteText>, kConst},
    {u"setSpriteText", nullptr, u"String id, String text", KSMethod<AnySprite, KSNoLock, SetSpriteText>, 0},
    {u"setSpriteTextFont", nullptr, u"String id, String font, int nSize = 0",
     KSMethod<AnySprite, KSNoLock, SetSpriteTextFont>, 0},
    {u"setSpriteImage", nullptr, u"String id, String image", KSMethod<AnySprite, KSNoLock, SetSpriteImage>, 0},
    {u"isSpriteEnabled", u"boolean", u"String id", KSMethod<AnySprite, KSNoLock, IsSpriteEnabled>, kConst},
    {u"setSpriteEnable", nullptr, u"String id, boolean fEnable", KSMethod<AnySprite, KSNoLock, SetSpriteEnable>, 0},
    {u"getSpriteScrollPos", u"int", u"String id, int scrlDir = Sprite.scrollDefault",
     KSMethod<AnySprite, KSNoLock, GetSpriteScroll<&MGLSprite::GetSpriteScrollPos>>, kConst},
    {u"setSpriteScrollPos", nullptr, u"String id, int nPos, int scrlDir = Sprite.scrollDefault",
     KSMethod<AnySprite, KSNoLock, SetSpriteScroll<&MGLSprite::SetSpriteScrollPos>>, 0},
    {u"getSpriteScrollRange", u"int", u"String id, int scrlDir = Sprite.scrollDefault",
     KSMethod<AnySprite, KSNoLock, GetSpriteScroll<&MGLSprite::GetSpriteScrollRange>>, kConst},
    {u"setSpriteScrollRange", nullptr, u"String id, int nRange, int scrlDir = Sprite.scrollDefault",
     KSMethod<AnySprite, KSNoLock, SetSpriteScroll<&MGLSprite::SetSpriteScrollRange>>, 0},
    {u"getSpriteScrollPageSize", u"int", u"String id, int scrlDir = Sprite.scrollDefault",
     KSMethod<AnySprite, KSNoLock, GetSpriteScroll<&MGLSprite::GetSpriteScrollPageSize>>, kConst},
    {u"setSpriteScrollPageSize", nullptr, u"String id, int nPageSize, int scrlDir = Sprite.scrollDefault",
     KSMethod<AnySprite, KSNoLock, SetSpriteScroll<&MGLSprite::SetSpriteScrollPageSize>>, 0},
    {u"isSpriteButtonChecked", u"boolean", u"String id", KSMethod<AnySprite, KSNoLock, IsSpriteButtonChecked>, kConst},
    {u"checkSpriteButton", nullptr, u"String id, boolean check", KSMethod<AnySprite, KSNoLock, CheckSpriteButton>, 0},
    {u"setActionLinearTo", u"SpriteAction",
     u"int msecDuration, int nTransparency,Vector2D vPos = null, Vector2D vZoom = null,"
     u"double a0 = 0.0, double a1 = 0.0",
     KSMethod<AnySprite, KSNoLock, SetActionLinearTo>, 0},
    {u"addAction", nullptr, u"SpriteAction act", KSMethod<AnySprite, KSNoLock, AddAction>, 0},
    {u"flushAction", nullptr, u"", KSMethod<AnySprite, KSNoLock, FlushAction>, 0},
    {u"isAction", u"boolean", u"", KSMethod<AnySprite, KSNoLock, IsAction>, kConst},
    {u"pauseAllAction", nullptr, u"", KSMethod<AnySprite, KSNoLock, PauseAllAction>, 0},
    {u"restartAllAction", nullptr, u"", KSMethod<AnySprite, KSNoLock, RestartAllAction>, 0},
    {u"addTimer", nullptr, u"SpriteTimer timer", KSMethod<AnySprite, KSNoLock, AddTimer>, 0},
    {u"removeTimer", nullptr, u"SpriteTimer timer", KSMethod<AnySprite, KSNoLock, RemoveTimer>, 0},
    {u"attachMouseListener", nullptr, u"SpriteMouseListener listener",
     KSMethod<AnySprite, KSNoLock, AttachMouseListener>, 0},
    {u"detachMouseListener", nullptr, u"SpriteMouseListener listener",
     KSMethod<AnySprite, KSNoLock, DetachMouseListener>, 0},
    {u"attachKeyListener", nullptr, u"SpriteKeyListener listener", KSMethod<AnySprite, KSNoLock, AttachKeyListener>, 0},
    {u"detachKeyListener", nullptr, u"SpriteKeyListener listener", KSMethod<AnySprite, KSNoLock, DetachKeyListener>, 0},
    {u"setMouseCapture", nullptr, u"", KSMethod<AnySprite, KSNoLock, SetMouseCapture>, 0},
    {u"releaseMouseCapture", nullptr, u"", KSMethod<AnySprite, KSNoLock, ReleaseMouseCapture>, 0},
    {u"setKeyFocus", nullptr, u"", KSMethod<AnySprite, KSNoLock, SetKeyFocus>, 0},
    {u"killKeyFocus", nullptr, u"", KSMethod<AnySprite, KSNoLock, KillKeyFocus>, 0},
    {u"hasKeyFocus", u"boolean", u"", KSMethod<AnySprite, KSNoLock, HasKeyFocus>, kConst},
};

}  // namespace

void DeclareSpriteContentMethods(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors) {
  DeclareMethods(cls, context, errors, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
