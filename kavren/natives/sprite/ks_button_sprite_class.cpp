// "ButtonSprite", "ButtonSprite.ButtonStyle" and the listener bridge
// "ButtonSprite.Listener" (rules in ks_button_sprite_class.h).
#include "kavren/natives/sprite/ks_button_sprite_class.h"

#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "common/mirelgl/mgl_image_object.h"
#include "kavren/natives/image/ks_image_classes.h"
#include "kavren/natives/ks_native_members.h"
#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/sprite/ks_sprite_bridge_calls.h"
#include "kavren/natives/sprite/ks_text_sprite_class.h"
#include "system/s_parser_error.h"

namespace Kavren {

using namespace native_members;

using MirelGL::MGLImageObject;
using MirelGL::MGLSize;
using MirelGL::MGLSprite;
using MirelGL::MGLSpriteButton;
using ButtonStyle = MGLSpriteButton::ButtonStyle;
using TextParameter = MirelGL::MGLSpriteText::TextParameter;
using namespace bridge_calls;

// Lets scripts build and drive engine buttons, exchange button styles and receive button events. A
// native resolves its receiver to an MGLSpriteButton, converts script arrays and records into
// engine ones, calls the button and wraps the answer; since the methods are declared with
// KSNoLock, a body that needs the button's lock takes it itself. Styles cross through
// WriteButtonStyle and ReadButtonStyle. Events run the other way: the button calls Listener, which
// holds itself and its machine for the call and invokes the script member. A listener is noted
// against a button before it is attached, so that its destructor can detach it.
KS_IMPLEMENT_OWNER_CLASS(KSButtonSpriteClass, RGenericNativeObjectClass, "Kavren::KSButtonSpriteClass")
KS_IMPLEMENT_OWNER_CLASS(KSButtonSpriteClass::ButtonStyleClass, KSClass,
                         "Kavren::KSButtonSpriteClass::ButtonStyleClass")
KS_IMPLEMENT_OWNER_CLASS(KSButtonSpriteClass::ListenerClass, KSClass, "Kavren::KSButtonSpriteClass::ListenerClass")

namespace {

using Args = KSContext::SArgList;
// One bound for the per-status arrays on both sides, script and engine, so that an index means the
// same status slot in images, colours and text styles.
constexpr int32_t kStatusCount = MGLSpriteButton::statusCount;
constexpr uint32_t kSizeBytes = 8;  // Size: two ints

const KSWrapperReceiver kButtonReceiver = {u"ButtonSprite", nullptr, nullptr};

MGLSpriteButton* FindButton(KSContext* context, KSObject* self) {
  return CheckWrapperThisAs<MGLSpriteButton>(context, self, kButtonReceiver);
}
using ButtonThis = KSThisBy<MGLSpriteButton, FindButton>;

// Element i of a script array: its engine image, or null.
MGLImageObject* ImageElement(KSContext* context, KSObject* array, int64_t i) {
  // A short script array is allowed: with three images, indexes 3 to 7 stop here and give null
  // instead of being read.
  if (!array || i >= array->GetLength()) return nullptr;
  KSObject* element = array->GetElementAt(context, i);
  // An element that cannot be read counts as no image; its exception must not stay pending into
  // the next element.
  DropException(context);
  // The image is taken out before the element's reference is given back, and the caller gets a
  // bare pointer.
  MGLImageObject* image = ImageOfValue(element);
  context->ReleaseObject(element);
  return image;
}

// Eight engine images from a script array (null past its end), or no list
// without an array.
struct ImageList {
  // An array that is present but empty still gives a list, of eight nulls; only a missing array
  // makes Get return null. The initialiser of images has cleared the slots before this body runs.
  ImageList(KSContext* context, KSObject* array) : given(array != nullptr) {
    for (int32_t i = 0; i < kStatusCount && array; ++i) images[i] = ImageElement(context, array, i);
  }
  // Points into this struct, so the list has to live until the engine call that reads it has
  // returned.
  MGLImageObject* const* Get() const { return given ? images : nullptr; }
  bool given;
  MGLImageObject* images[kStatusCount] = {};
};

// Eight colours from a script array (0 past its end or for an element
// without value), or no list without an array.
struct ColourList {
  ColourList(KSContext* context, KSObject* array) : given(array != nullptr) {
    const int64_t length = array ? array->GetLength() : 0;
    // Stops at the shorter of the two lengths: an array of three fills slots 0 to 2, and slots 3
    // to 7 keep the 0 from their initialiser. Elements past the eighth are ignored.
    for (int32_t i = 0; i < kStatusCount && i < length; ++i) {
      bool failed = false;
      const int64_t value = context->GetIntegerElement(array, i, 0, &failed);
      // A script int is signed, and the cast keeps its 32 bits: -16777216 becomes the colour
      // 0xFF000000.
      colours[i] = failed ? 0 : static_cast<uint32_t>(value);
    }
    // Cleared once for the whole array; by now each failed read has already been turned into 0.
    DropException(context);
  }
  const uint32_t* Get() const { return given ? colours : nullptr; }
  bool given;
  uint32_t colours[kStatusCount] = {};
};

// A Size argument, or false.
bool SizeArgument(const Args& args, uint32_t index, MGLSize& size) {
  // Without a buffer of eight bytes the caller's size stays untouched, and the callers raise on
  // false before they use it.
  const uint8_t* bytes = args.GetBufferPointer(index, kSizeBytes);
  if (!bytes) return false;
  // Copied as bytes, w from offset 0 and h from offset 4, so the script's buffer need not be
  // aligned for an int.
  std::memcpy(&size.w, bytes, 4);
  std::memcpy(&size.h, bytes + 4, 4);
  return true;
}

// A text style argument read over a fresh parameter; false for no object.
struct TextStyleArgument {
  // The reading starts from DefaultTextParameter, so what the script style leaves unset keeps the
  // default. The face and prohibition texts are kept in this struct beside param, which is why it
  // has to stay alive until the engine call that takes param is over.
  TextStyleArgument(KSContext* context, const Args& args, uint32_t index) {
    KSObject* style = ObjectArgument(args, index);
    present = style != nullptr;
    if (style) KSTextSpriteClass::ReadTextStyle(param, context, face, prohibition, style);
  }
  bool present = false;
  TextParameter param = DefaultTextParameter();
  MSystem::SString face, prohibition;
};

// Keeps the low 32 bits of the script value, and 0 stands for an argument that is not given.
uint32_t Unsigned(const Args& args, uint32_t index) { return static_cast<uint32_t>(args.GetInteger64(index, 0)); }
int32_t Signed(const Args& args, uint32_t index) { return static_cast<int32_t>(args.GetInteger64(index, 0)); }
// The mask and type arguments of the creations: a native sees only the
// arguments given, so the fallbacks are the declared defaults.
uint32_t Mask(const Args& args, uint32_t index) {
  return static_cast<uint32_t>(args.GetInteger64(index, MGLSpriteButton::flagNormal4Buttons));
}
int32_t Type(const Args& args, uint32_t index) {
  return static_cast<int32_t>(args.GetInteger64(index, MGLSpriteButton::typeNormal));
}

// A new "Image" wrapper of a new view of the entry, or null.
KSObject* NewImageReference(KSContext* context, MGLImageObject* view) {
  // An entry without an image ends as a script null, not as a wrapper around nothing.
  return view ? NewOwningImage(context, view) : nullptr;
}
// The view is a new reference cut to the entry's rectangle, so it can be used after the style
// entry has changed. The caller owns it until it passes it to NewImageReference.
MGLImageObject* NewView(const MirelGL::MGLSkinManager::ImageReference& entry) {
  return entry.pImage ? entry.pImage->NewReference(entry.pRect, static_cast<uint32_t>(-1), 0) : nullptr;
}

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"ButtonSprite");
  // The button is created only after the receiver check has passed, so a failed check leaves
  // nothing to free. The cast fixes which base of the button the wrapper is given.
  if (wrapper) wrapper->SetNativeObject(static_cast<MGLSprite*>(new MGLSpriteButton));
  return nullptr;
}

KS_METHOD_BODY(AttachButtonListener, ButtonThis, button) {
  auto* listener = ks_cast<KSButtonSpriteClass::Listener>(ObjectArgument(args, 0));
  // Noted before the button knows the listener, so the destructor of the listener can find each
  // button that may still call it. A detach does not take the note away here; the destructor
  // therefore asks the button which listener it has.
  if (listener) listener->Links().NoteSprite(button);
  // Takes the button's lock; null (or no listener) detaches.
  button->AttachButtonListener(listener);
  return nullptr;
}

KS_METHOD_BODY(AttachSoundEffect, ButtonThis, button) {
  // Gives null for a missing argument and also for a native object that is no audio player. This
  // check lets the parameters be declared as plain Objects when the script class for players is
  // not there.
  auto sound = [&](uint32_t index) {
    MSystem::SObject* object = args.GetNativeObject(index);
    return object ? zsl_cast<MirelGL::MGLAudioPlayerInterface>(object) : nullptr;
  };
  MirelGL::MGLAudioPlayerInterface* focus = sound(0);
  MirelGL::MGLAudioPlayerInterface* pushed = sound(1);
  // Both sounds are resolved before the lock is taken and then set in one call, so the button gets
  // them as a pair.
  MirelGL::MGLSprite::SyncLock lock(button);
  button->AttachSoundEffect(focus, pushed);
  return nullptr;
}

// Only the size and the text style are required. The three arrays may be null and then reach the
// engine as null lists, which differs from an empty array, passed on as eight nulls or zeros.
KS_METHOD_BODY(CreateSimpleButton, ButtonThis, button) {
  MGLSize size;
  // The checks follow the argument order and come before the lists are built, so the exception
  // names the first required argument that is missing.
  if (!SizeArgument(args, 3, size)) return RaiseOnce(context, u"sizeButton 引数が null です", u"NullPointerException");
  TextStyleArgument text(context, args, 4);
  if (!text.present) return RaiseOnce(context, u"textStyle 引数が null です", u"NullPointerException");
  // The lists and text are locals of this body because the engine reads them through pointers
  // during the call below.
  const ImageList images(context, ObjectArgument(args, 0));
  MGLImageObject* mask = ImageOfValue(args.GetObject(2));
  const ColourList textColours(context, ObjectArgument(args, 5));
  const ColourList backColours(context, ObjectArgument(args, 6));
  const int32_t result =
      button->CreateSimpleButton(images.Get(), args.GetBoolean(1, false), mask, size, text.param, textColours.Get(),
                                 backColours.Get(), Mask(args, 7), Type(args, 8));
  return context->NewInteger(result, 7);
}

// No argument is required here: left out, they become no image list, false, the mask
// flagNormal4Buttons and the type typeNormal.
KS_METHOD_BODY(CreateSimpleImageButton, ButtonThis, button) {
  const ImageList images(context, ObjectArgument(args, 0));
  const int32_t result = button->CreateSimpleImageButton(images.Get(), args.GetBoolean(1, false),
                                                         ImageOfValue(args.GetObject(2)), Mask(args, 3), Type(args, 4));
  return context->NewInteger(result, 7);
}

KS_METHOD_BODY(CreateSimpleTextButton, ButtonThis, button) {
  // The style is argument 0 and the size argument 1 here, the reverse of CreateSimpleButton, so
  // the two checks change places as well.
  TextStyleArgument text(context, args, 0);
  if (!text.present) return RaiseOnce(context, u"textStyle 引数が null です", u"NullPointerException");
  MGLSize size;
  if (!SizeArgument(args, 1, size)) return RaiseOnce(context, u"sizeTextExt 引数が null です", u"NullPointerException");
  const ColourList textColours(context, ObjectArgument(args, 2));
  const ColourList backColours(context, ObjectArgument(args, 3));
  const int32_t result = button->CreateSimpleTextButton(text.param, size, textColours.Get(), backColours.Get(),
                                                        Mask(args, 4), Type(args, 5));
  return context->NewInteger(result, 7);
}

KS_METHOD_BODY(CreateSimpleRectButton, ButtonThis, button) {
  MGLSize size;
  if (!SizeArgument(args, 0, size)) return RaiseOnce(context, u"sizeRect 引数が null です", u"NullPointerException");
  // A single colour list goes to this kind of button; without an array the engine gets null
  // instead of eight zeros.
  const ColourList colours(context, ObjectArgument(args, 1));
  const int32_t result = button->CreateSimpleRectButton(size, colours.Get(), Mask(args, 2), Type(args, 3));
  return context->NewInteger(result, 7);
}

KS_METHOD_BODY(GetButtonStyle, ButtonThis, button) {
  // A plain object of the nested class (NewObjectByClassName makes
  // structure arrays here).
  KSObject* style = context->NewPointerByClassName(u"ButtonSprite.ButtonStyle");
  // Made before the lock is taken. If the object cannot be created, its exception is dropped and
  // the script sees a plain null.
  if (!style) {
    DropException(context);
    return nullptr;
  }
  // A copy of the style with its texts, under the lock (the faces are the
  // button's own strings).
  ButtonStyle copy;
  // These strings back the texts of copy and are declared outside the locked block, because
  // WriteButtonStyle still reads them after it.
  MSystem::SString faces[kStatusCount], prohibitions[kStatusCount];
  {
    // The block ends the lock before WriteButtonStyle starts to create script objects.
    MirelGL::MGLSprite::SyncLock lock(button);
    copy = button->GetButtonStyle();
    for (int32_t i = 0; i < kStatusCount; ++i) {
      TextParameter& t = copy.textStyle[i];
      // A null text is stored as the empty one, so the pointers set below do not depend on whether
      // the button had a text.
      faces[i] = t.font.strFace ? t.font.strFace : u"";
      prohibitions[i] = t.context.strProhibition ? t.context.strProhibition : u"";
      // From here the text pointers in copy lead to the local strings and no longer to those of
      // the button.
      t.font.strFace = faces[i].GetString();
      t.context.strProhibition = prohibitions[i].GetString();
    }
  }
  // style is a pointer value; the members are written to the object it refers to, and the pointer
  // itself is returned.
  KSButtonSpriteClass::WriteButtonStyle(context, style->GetObject(), copy);
  return style;
}

KS_METHOD_BODY(SetButtonStyle, ButtonThis, button) {
  KSObject* style = ObjectArgument(args, 0);
  // A null style leaves the button as it is, without an exception.
  if (!style) return nullptr;
  // Starts as a fresh ButtonStyle, not as the button's current one, so a member that cannot be
  // read does not keep what the button had.
  ButtonStyle record;
  // Hold the texts read from the script style and must stay alive until SetButtonStyle has
  // returned.
  MSystem::SString faces[kStatusCount], prohibitions[kStatusCount];
  KSButtonSpriteClass::ReadButtonStyle(context, record, faces, prohibitions, style);
  button->SetButtonStyle(record);
  return nullptr;
}

KS_METHOD_BODY(SetButtonSize, ButtonThis, button) {
  button->SetButtonSize(MGLSize(Signed(args, 0), Signed(args, 1)));
  return nullptr;
}

KS_METHOD_BODY(GetButtonStatus, ButtonThis, button) {
  return NewSigned32(context, button->GetButtonStatus());
}

KS_METHOD_BODY(SetButtonStatus, ButtonThis, button) {
  // The landed button's status entry: the status recomputed from it (the
  // enable and check states win), under the lock its readers take.
  MirelGL::MGLSprite::SyncLock lock(button);
  button->UpdateButtonStatus(Signed(args, 0));
  return nullptr;
}

KS_METHOD_BODY(NewButtonImageReference, ButtonThis, button) {
  MGLImageObject* view = nullptr;
  {
    // The style's images live while the style stands: viewed under the lock.
    MirelGL::MGLSprite::SyncLock lock(button);
    const ButtonStyle& style = button->GetButtonStyle();
    // The index follows from the style's mask together with the status asked for. Anything outside
    // 0 to 7 leaves view null, and the script gets null.
    const int32_t i = MGLSpriteButton::SelectStatusImage(style.maskStatus, Signed(args, 0));
    if (i >= 0 && i < kStatusCount) view = NewView(style.imgButton[i]);
  }
  // Wrapped after the lock is released; the view is a reference of its own and no longer needs the
  // style.
  return NewImageReference(context, view);
}

KS_METHOD_BODY(SetButtonRepeat, ButtonThis, button) {
  MirelGL::MGLSprite::SyncLock lock(button);
  // Both times are taken as unsigned, so a script value of -1 arrives as 4294967295.
  button->SetButtonRepeat(args.GetBoolean(0, false), Unsigned(args, 1), Unsigned(args, 2));
  return nullptr;
}

KS_METHOD_BODY(SetRightClickNotify, ButtonThis, button) {
  MirelGL::MGLSprite::SyncLock lock(button);
  // The script's long keeps all its 64 bits but loses its sign: -1 arrives as
  // 18446744073709551615.
  button->SetRightClickNotify(args.GetBoolean(0, false), static_cast<uint64_t>(args.GetInteger64(1, 0)));
  return nullptr;
}

KS_METHOD_BODY(SetStatusNotification, ButtonThis, button) {
  MirelGL::MGLSprite::SyncLock lock(button);
  // The second argument is passed on as in SetRightClickNotify, as 64 bits without a sign.
  button->SetStatusNotification(args.GetBoolean(0, false), static_cast<uint64_t>(args.GetInteger64(1, 0)));
  return nullptr;
}

KS_METHOD_BODY(EnableDrag, ButtonThis, button) {
  // Covers a call without the second argument. The declaration in kMethods writes the same default
  // as the number 8, so the constant and that text have to change together.
  const int32_t threshold = static_cast<int32_t>(args.GetInteger64(1, MGLSpriteButton::kDefaultDragThreshold));
  MirelGL::MGLSprite::SyncLock lock(button);
  button->EnableDrag(args.GetBoolean(0, false), threshold);
  return nullptr;
}

// Listener defaults: false, false, null.
KS_NATIVE(ReturnFalse) {
  (void)self;
  (void)arguments;
  (void)count;
  return context->NewBoolean(0);
}
KS_NATIVE(ReturnNothing) {
  (void)context;
  (void)self;
  (void)arguments;
  (void)count;
  return nullptr;
}

// Column by column, as the class lists them.
const KSNativeConstant kConstants[] = {
    {u"typeNormal", MGLSpriteButton::typeNormal},
    {u"typeCheck", MGLSpriteButton::typeCheck},
    {u"typeRadio", MGLSpriteButton::typeRadio},
    {u"statusInvalid", MGLSpriteButton::statusInvalid},
    {u"statusNormal", MGLSpriteButton::statusNormal},
    {u"statusFocus", MGLSpriteButton::statusFocus},
    {u"statusPushed", MGLSpriteButton::statusPushed},
    {u"statusPushedFocus", MGLSpriteButton::statusPushedFocus},
    {u"statusActive", MGLSpriteButton::statusActive},
    {u"statusPushedActive", MGLSpriteButton::statusPushedActive},
    {u"statusDisabled", MGLSpriteButton::statusDisabled},
    {u"statusPushDisabled", MGLSpriteButton::statusPushDisabled},
    {u"statusCount", MGLSpriteButton::statusCount},
    {u"flagNormal", MGLSpriteButton::flagNormal},
    {u"flagFocus", MGLSpriteButton::flagFocus},
    {u"flagPushed", MGLSpriteButton::flagPushed},
    {u"flagPushedFocus", MGLSpriteButton::flagPushedFocus},
    {u"flagActive", MGLSpriteButton::flagActive},
    {u"flagPushedActive", MGLSpriteButton::flagPushedActive},
    {u"flagDisabled", MGLSpriteButton::flagDisabled},
    {u"flagPushDisabled", MGLSpriteButton::flagPushDisabled},
    {u"flagNormal4Buttons", MGLSpriteButton::flagNormal4Buttons},
    {u"flagAllStatus", MGLSpriteButton::flagAllStatus},
};

const KSNativeMember kConstructors[] = {
    {u"<init>", nullptr, u"", Construct, 0},
};

constexpr int32_t kConst = kMemberConst;
// Kept apart from kMethods so that attachSoundEffect, whose parameter types are chosen at run
// time, can be declared between the two tables.
const KSNativeMember kMethodsBeforeSounds[] = {
    {u"attachButtonListener", nullptr, u"ButtonSprite.Listener listener",
     KSMethod<ButtonThis, KSNoLock, AttachButtonListener>, 0},
};
// The place of a parameter in its text is the index its native reads: in createSimpleButton,
// sizeButton is 3, textStyle 4, maskStatus 7 and typeButton 8. A default written here is repeated
// as a fallback in Mask, Type or EnableDrag, and both places have to agree.
const KSNativeMember kMethods[] = {
    {u"createSimpleButton", u"boolean",
     u"Image[] pImages, boolean flagHitRect, Image pHitMask,Size sizeButton, TextSprite.TextStyle textStyle,"
     u"int[] pTextColors, int[] pBackColors,int maskStatus = ButtonSprite.flagNormal4Buttons,"
     u"int typeButton = ButtonSprite.typeNormal",
     KSMethod<ButtonThis, KSNoLock, CreateSimpleButton>, 0},
    {u"createSimpleImageButton", u"boolean",
     u"Image[] pImages, boolean flagHitRect = false,Image pHitMask = null,"
     u"int maskStatus = ButtonSprite.flagNormal4Buttons,int typeButton = ButtonSprite.typeNormal",
     KSMethod<ButtonThis, KSNoLock, CreateSimpleImageButton>, 0},
    {u"createSimpleTextButton", u"boolean",
     u"TextSprite.TextStyle textStyle,Size sizeTextExt,int[] pTextColors, int[] pBackColors,"
     u"int maskStatus = ButtonSprite.flagNormal4Buttons,int typeButton = ButtonSprite.typeNormal",
     KSMethod<ButtonThis, KSNoLock, CreateSimpleTextButton>, 0},
    {u"createSimpleRectButton", u"boolean",
     u"Size sizeRect, int[] pTextColors,int maskStatus = ButtonSprite.flagNormal4Buttons,"
     u"int typeButton = ButtonSprite.typeNormal",
     KSMethod<ButtonThis, KSNoLock, CreateSimpleRectButton>, 0},
    {u"getButtonStyle", u"ButtonSprite.ButtonStyle", u"", KSMethod<ButtonThis, KSNoLock, GetButtonStyle>, kConst},
    {u"setButtonStyle", nullptr, u"ButtonSprite.ButtonStyle style", KSMethod<ButtonThis, KSNoLock, SetButtonStyle>, 0},
    {u"setButtonSize", nullptr, u"int w, int h", KSMethod<ButtonThis, KSNoLock, SetButtonSize>, 0},
    {u"getButtonStatus", u"int", u"", KSMethod<ButtonThis, KSNoLock, GetButtonStatus>, kConst},
    {u"setButtonStatus", nullptr, u"int status", KSMethod<ButtonThis, KSNoLock, SetButtonStatus>, 0},
    {u"newButtonImageReference", u"Image", u"int status",
     KSMethod<ButtonThis, KSNoLock, NewButtonImageReference>, kConst},
    {u"setButtonRepeat", nullptr, u"boolean flagRepeat, int msecBefore, int msecInterval",
     KSMethod<ButtonThis, KSNoLock, SetButtonRepeat>, 0},
    {u"setRightClickNotify", nullptr, u"boolean flagRightClick, long nRightClickParam",
     KSMethod<ButtonThis, KSNoLock, SetRightClickNotify>, 0},
    {u"setStatusNotification", nullptr, u"boolean flagNotify, long nNotifyParam",
     KSMethod<ButtonThis, KSNoLock, SetStatusNotification>, 0},
    {u"enableDrag", nullptr, u"boolean flagDraggable, int nThreshold = 8",
     KSMethod<ButtonThis, KSNoLock, EnableDrag>, 0},
};

// These members stand on the class, so a script listener may override just the events it wants.
// Their names must match the ones the Listener callbacks pass to InvokeCallback.
const KSNativeMember kListenerMethods[] = {
    {u"onButtonPushed", u"boolean", u"ButtonSprite button, boolean fRepeat", ReturnFalse, kMemberPlain},
    {u"onChangedButtonStatus", u"boolean", u"ButtonSprite button", ReturnFalse, kMemberPlain},
    {u"onBeginDrag", u"boolean", u"ButtonSprite button, double xOffset, double yOffset", ReturnNothing, kMemberPlain},
};

// A member created on the prototype (its value taken over).
void AddMember(KSContext* context, KSObject* object, const char16_t* name, KSObject* value) {
  // What gets released is the result of CreateMember, not value. If value could not be made, no
  // member is added.
  if (value) context->ReleaseObject(object->CreateMember(context, name, value));
  DropException(context);
}

}  // namespace

// ---------------------------------------------------------------------------
// ButtonStyle

void KSButtonSpriteClass::ButtonStyleClass::DefineMembers(KSContext* context) {
  if (!context) return;
  // The prototype gets every member that ReadButtonStyle and WriteButtonStyle use, under the same
  // names; a rename has to be made in all three methods.
  KSObject* prototype = SetRecordPrototype(this, context);
  context->CreateIntegerMember(prototype, u"typeButton", 0, 0);
  AddMember(context, prototype, u"flagHitRect", context->NewBoolean(0));
  context->CreateIntegerMember(prototype, u"maskStatus", 0, 0);
  // A class that is not found must not stop the definition, so each lookup is followed by a drop
  // of its exception.
  KSClass* image = context->GetClassByPath(u"Image");
  DropException(context);
  KSClass* textStyle = context->GetClassByPath(u"TextSprite.TextStyle");
  DropException(context);
  KSClass* integer = context->FindClassByTypeText(u"int");
  DropException(context);
  AddMember(context, prototype, u"imgMask", context->NewPointer(nullptr, image));
  // WriteButtonStyle sets elements and makes no arrays, so the arrays it fills have to come from
  // here, with room for all eight statuses.
  AddMember(context, prototype, u"imgButton", context->NewArray(kStatusCount, image));
  AddMember(context, prototype, u"textStyle", context->NewArray(kStatusCount, textStyle));
  AddMember(context, prototype, u"rgbaBackColor", context->NewArray(kStatusCount, integer));
}

void KSButtonSpriteClass::WriteButtonStyle(KSContext* context, KSObject* style, const ButtonStyle& record) {
  if (!context || !style) return;
  context->SetIntegerMember(style, u"typeButton", record.typeButton);
  context->ReleaseObject(style->SetMember(context, u"flagHitRect", context->NewBoolean(record.flagHitRect ? 1 : 0)));
  context->SetIntegerMember(style, u"maskStatus", static_cast<int64_t>(record.maskStatus));
  context->ReleaseObject(style->SetMember(context, u"imgMask", NewImageReference(context, NewView(record.imgMask))));
  DropException(context);
  // The three arrays are fetched once and kept for the whole loop instead of being looked up for
  // each status.
  MemberObject images(context, style, u"imgButton");
  MemberObject texts(context, style, u"textStyle");
  MemberObject colours(context, style, u"rgbaBackColor");
  for (int32_t i = 0; i < kStatusCount; ++i) {
    // A style whose member holds no array is skipped for that part only; the texts and colours are
    // still written.
    if (KSObject* array = images.Get())
      context->ReleaseObject(array->SetElementAt(context, i, NewImageReference(context, NewView(record.imgButton[i]))));
    if (KSObject* array = texts.Get())
      context->ReleaseObject(array->SetElementAt(context, i, KSTextSpriteClass::NewTextStyle(context, record.textStyle[i])));
    // An int element holds the colour's 32 bits (it refuses the unsigned
    // value past the int range, which left 0 there).
    if (KSObject* array = colours.Get())
      context->SetIntegerElement(array, i, static_cast<int32_t>(record.rgbaBackColor[i]));
    // Cleared in each round, so one element that cannot be set does not hinder the following
    // statuses.
    DropException(context);
  }
}

// Fills record from a script style. The numbers keep the value record came with when they cannot
// be read, the mask image is always replaced, and the arrays are handled one status at a time.
// faces and prohibitions must each have kStatusCount strings, and they have to outlive the use of
// record.
void KSButtonSpriteClass::ReadButtonStyle(KSContext* context, ButtonStyle& record, MSystem::SString faces[],
                                          MSystem::SString prohibitions[], KSObject* style) {
  if (!context || !style) return;
  bool failed = false;
  int64_t value = context->GetIntegerMember(style, u"typeButton", record.typeButton, &failed);
  if (!failed) record.typeButton = static_cast<int32_t>(value);
  // The one flag serves several reads, so it is cleared before each; a failure would otherwise
  // carry over to the next member.
  failed = false;
  value = context->GetIntegerMember(style, u"flagHitRect", record.flagHitRect ? 1 : 0, &failed);
  if (!failed) record.flagHitRect = value != 0;
  failed = false;
  value = context->GetIntegerMember(style, u"maskStatus", record.maskStatus, &failed);
  if (!failed) record.maskStatus = static_cast<uint32_t>(value);
  DropException(context);
  {
    MemberObject mask(context, style, u"imgMask");
    record.imgMask.pImage = ImageOfValue(mask.Get());
    // The script side has no rectangle to offer; the images WriteButtonStyle hands out are views
    // already cut to theirs.
    record.imgMask.pRect = nullptr;
  }
  MemberObject images(context, style, u"imgButton");
  MemberObject texts(context, style, u"textStyle");
  MemberObject colours(context, style, u"rgbaBackColor");
  for (int32_t i = 0; i < kStatusCount; ++i) {
    if (KSObject* array = images.Get()) {
      // A short array gives null for the missing statuses, and an old image in record is
      // overwritten by that null; only a missing array leaves the slots alone.
      record.imgButton[i].pImage = ImageElement(context, array, i);
      record.imgButton[i].pRect = nullptr;
    }
    if (KSObject* array = texts.Get()) {
      // Past the end of the array there is no element, and the text style of that status stays as
      // record had it.
      KSObject* element = i < array->GetLength() ? array->GetElementAt(context, i) : nullptr;
      DropException(context);
      // The element may be a pointer that refers to nothing, so both it and its target are tested.
      if (element && element->GetObject())
        KSTextSpriteClass::ReadTextStyle(record.textStyle[i], context, faces[i], prohibitions[i], element->GetObject());
      // Given back only after ReadTextStyle has finished with the object behind it.
      context->ReleaseObject(element);
    }
    if (KSObject* array = colours.Get()) {
      failed = false;
      value = i < array->GetLength() ? context->GetIntegerElement(array, i, 0, &failed) : 0;
      // The reverse of the cast in WriteButtonStyle: the colour 0xFF000000 is kept in the script
      // as -16777216 and comes back here as 0xFF000000. A missing or unreadable element gives 0.
      record.rgbaBackColor[i] = failed ? 0 : static_cast<uint32_t>(value);
    }
    DropException(context);
  }
}

// ---------------------------------------------------------------------------
// Listener

ZSLRuntimeClass KSButtonSpriteClass::Listener::m_RuntimeClass = {"Kavren::KSButtonSpriteClass::Listener",
                                                                 &KSGenericObject::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* KSButtonSpriteClass::Listener::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* KSButtonSpriteClass::Listener::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// Accepts the same three cases as DynamicCast; a class added to one has to be added to the other,
// or the test and the cast would disagree.
bool KSButtonSpriteClass::Listener::IsKindOf(const ZSLRuntimeClass* rc) const {
  return IsOwnRecord(&m_RuntimeClass, rc) || rc == &KSScriptOwner::m_RuntimeClass ||
         MirelGL::MGLSpriteButtonListener::IsInterfaceClass(rc);
}
// The object can be reached as a ZSLObject through more than one base, so each case names the base
// to go through. The pointer returned has to belong to the class asked for, since the caller goes
// on to use it as that class.
ZSLObject* KSButtonSpriteClass::Listener::DynamicCast(const ZSLRuntimeClass* rc) {
  if (IsOwnRecord(&m_RuntimeClass, rc)) return static_cast<ZSLObject*>(static_cast<KSObject*>(this));
  if (rc == &KSScriptOwner::m_RuntimeClass) return static_cast<ZSLObject*>(static_cast<KSScriptOwner*>(this));
  if (MirelGL::MGLSpriteButtonListener::IsInterfaceClass(rc))
    return static_cast<MirelGL::MGLSpriteButtonListener*>(this)->AsObjectPointer();
  return nullptr;
}

// The machine is kept in m_links; the event methods fetch it from there when the button calls.
KSButtonSpriteClass::Listener::Listener(KSClass* cls, KSVirtualMachine* machine)
    : KSGenericObject(cls, kKindGenericObject, 0), m_links(machine) {}

KSButtonSpriteClass::Listener::~Listener() {
  // Before anything goes: every button it was given to lets go of it under
  // the button's lock, the lock the button's listener calls hold.
  m_links.LeaveSprites([this](MGLSprite* sprite) {
    // The notes hold plain sprites, so each is cast back, and one that is no button is passed
    // over.
    auto* button = zsl_cast<MGLSpriteButton>(sprite);
    if (!button) return;
    MirelGL::MGLSprite::SyncLock lock(button);
    // The button may have been given another listener since the note was made; that one must stay
    // attached.
    if (button->GetButtonListener() == this) button->AttachButtonListener(nullptr);
  });
}

// Copies the script members but not the notes: the new listener starts with links of its own and
// is attached to no button. Without a context it takes the machine of the original.
KSObject* KSButtonSpriteClass::Listener::Clone(KSContext* context) {
  auto* copy = new Listener(GetClass(), context ? context->GetMachine() : m_links.GetMachine());
  if (copy) copy->m_members.CloneFrom(context, m_members);
  return copy;
}

// Built like Clone and differs only in how the members are copied; the buttons stay with the
// original here too.
KSObject* KSButtonSpriteClass::Listener::Duplicate(KSContext* context) {
  auto* copy = new Listener(GetClass(), context ? context->GetMachine() : m_links.GetMachine());
  if (copy) copy->m_members.DuplicateFrom(context, m_members);
  return copy;
}

namespace {

// One engine call: the bridge and its machine held for it (a bridge being
// freed, or a machine reset, refuses).
template <class Call>
bool PinnedCall(KSObject* bridge, std::atomic<int32_t>& count, KSVirtualMachine* machine, Call call) {
  // A refused call returns false without running the script, the same answer the default listener
  // members give.
  if (!AcquireBridgeCall(count, machine)) return false;
  // The answer is kept in a local so that the hold can be released after the script has run; the
  // bridge is not touched after that release.
  const bool truth = call();
  ReleaseBridgeCall(bridge, machine);
  return truth;
}

}  // namespace

// Runs when the button reports a push. The inner function fills the argument slots in the order of
// the script declaration and returns how many it filled, here 2; the script's truth value goes
// back to the button.
bool KSButtonSpriteClass::Listener::OnButtonPushed(MGLSpriteButton* button, bool repeat) {
  KSVirtualMachine* machine = m_links.GetMachine();
  return PinnedCall(this, m_nRefCount, machine, [&] {
    return InvokeCallback(this, machine, u"onButtonPushed", [&](KSContext* context, KSObject** arguments) {
      arguments[0] = WrapSprite(context, button);
      arguments[1] = context->NewBoolean(repeat ? 1 : 0);
      return 2;
    });
  });
}

// Follows the same path as OnButtonPushed with the button as the single argument, and the script's
// answer is returned as well.
bool KSButtonSpriteClass::Listener::OnChangedButtonStatus(MGLSpriteButton* button) {
  KSVirtualMachine* machine = m_links.GetMachine();
  return PinnedCall(this, m_nRefCount, machine, [&] {
    return InvokeCallback(this, machine, u"onChangedButtonStatus", [&](KSContext* context, KSObject** arguments) {
      arguments[0] = WrapSprite(context, button);
      return 1;
    });
  });
}

// The offsets are whole numbers here but declared double in the script, so they are converted: -3
// arrives as -3.0. The engine method has no result, and the answer of the script is dropped.
void KSButtonSpriteClass::Listener::OnBeginDrag(MGLSpriteButton* button, int32_t dx, int32_t dy) {
  KSVirtualMachine* machine = m_links.GetMachine();
  PinnedCall(this, m_nRefCount, machine, [&] {
    return InvokeCallback(this, machine, u"onBeginDrag", [&](KSContext* context, KSObject** arguments) {
      arguments[0] = WrapSprite(context, button);
      arguments[1] = context->NewNumber(static_cast<double>(dx));
      arguments[2] = context->NewNumber(static_cast<double>(dy));
      return 3;
    });
  });
}

void KSButtonSpriteClass::ListenerClass::DefineMembers(KSContext* context) {
  if (!context) return;
  // The prototype is itself a Listener, and its Clone and Duplicate make Listeners again, the type
  // AttachButtonListener casts its argument to.
  SetPrototypeObject(context, new Listener(this, context->GetMachine()));
  MSystem::SParserErrorTracer errors;
  DeclareMethods(this, context, &errors, kListenerMethods, RowCount(kListenerMethods));
}

// ---------------------------------------------------------------------------
// ButtonSprite

void KSButtonSpriteClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  // The nested classes are declared before the methods because the parameter and result texts of
  // the methods name them.
  DeclareNestedClass(this, context, new ButtonStyleClass(GetClass(), u"ButtonStyle"));
  DeclareNestedClass(this, context, new ListenerClass(GetClass(), u"Listener"));
  SetWrapperPrototype(this, context);
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethodsBeforeSounds, RowCount(kMethodsBeforeSounds));
  // "AudioPlayer" comes with the media classes; until a machine has it
  // the parameters are Objects (any wrapper of an audio player).
  const bool audio = context->GetClassByPath(u"AudioPlayer") != nullptr;
  // A failed lookup is an expected case here: its exception is dropped, and the declaration goes
  // on with Object parameters.
  DropException(context);
  const KSNativeMember sounds[] = {
      {u"attachSoundEffect", nullptr,
       audio ? u"AudioPlayer seFocus, AudioPlayer sePushed" : u"Object seFocus, Object sePushed",
       KSMethod<ButtonThis, KSNoLock, AttachSoundEffect>, 0},
  };
  // Declared between the two fixed tables, which keeps attachSoundEffect in second place among the
  // methods.
  DeclareMethods(this, context, &tracer, sounds, RowCount(sounds));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
