// "MessageSprite" and "MessageSprite.ViewActionStyle" (rules in
// ks_message_sprite_class.h).
#include "kavren/natives/sprite/ks_message_sprite_class.h"

#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "kavren/ks_generic_object.h"
#include "kavren/natives/ks_native_members.h"
#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/sprite/ks_lettering_classes.h"
#include "kavren/natives/sprite/ks_skin_classes.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "kavren/natives/sprite/ks_text_sprite_class.h"
#include "kavren/natives/sprite/ks_text_style_copy.h"
#include "system/s_parser_error.h"

namespace Kavren {

using namespace native_members;

using MirelGL::MGLSprite;
using MirelGL::MGLSpriteMessage;
using ViewAction = MGLSpriteMessage::ViewActionStyle;

// Exposes the engine's message sprite to scripts, together with a record class for the way its
// characters appear. Script calls reach the bodies through the tables, which use KSNoLock, so
// bodies that copy engine state take the sprite's lock themselves. Style getters copy the engine's
// values and then fill a new script object. Style setters go the other way: they start from a
// fresh record, read the script's members over it and pass the whole record to the engine, so
// omitted members take the fresh values and not the sprite's current ones.
KS_IMPLEMENT_OWNER_CLASS(KSMessageSpriteClass, RGenericNativeObjectClass, "Kavren::KSMessageSpriteClass")
KS_IMPLEMENT_OWNER_CLASS(KSMessageSpriteClass::ViewActionStyleClass, KSClass,
                         "Kavren::KSMessageSpriteClass::ViewActionStyleClass")

namespace {

using Args = KSContext::SArgList;
// Four 32-bit values, in the order x, y, w, h, as GetCircumscribedRect writes them.
constexpr uint32_t kRectBytes = 16;

// The present value is the default and stays on failure; a value that converts is narrowed from
// double to float.
void ReadFloat(KSContext* context, KSObject* object, const char16_t* name, float& field) {
  bool failed = false;
  const double value = context->GetNumberMember(object, name, field, &failed);
  if (!failed) field = static_cast<float>(value);
  DropException(context);
}

// A style without this vector keeps both coordinates, and a vector lacking one of them keeps just
// that one.
void ReadVector(KSContext* context, KSObject* style, const char16_t* name, MirelGL::S2DFloatVector& v) {
  MemberObject vector(context, style, name);
  if (!vector.Get()) return;
  ReadFloat(context, vector.Get(), u"x", v.x);
  ReadFloat(context, vector.Get(), u"y", v.y);
}

// Fills the vector object the style already holds and does not replace it. If the style has none,
// nothing is written.
void WriteVector(KSContext* context, KSObject* style, const char16_t* name, const MirelGL::S2DFloatVector& v) {
  MemberObject vector(context, style, name);
  if (!vector.Get()) return;
  context->SetNumberMember(vector.Get(), u"x", v.x);
  context->SetNumberMember(vector.Get(), u"y", v.y);
  DropException(context);
}

// If the class cannot be instantiated the member is simply not added, and ReadVector and
// WriteVector then pass over it.
void AddObjectMember(KSContext* context, KSObject* object, const char16_t* name, const char16_t* className) {
  KSObject* value = context->NewPointerByClassName(className);
  DropException(context);
  if (value) context->ReleaseObject(object->CreateMember(context, name, value));
  DropException(context);
}

const KSWrapperReceiver kMessageReceiver = {u"MessageSprite", nullptr, nullptr};

using MessageThis = KSWrapperThis<MGLSpriteMessage, kMessageReceiver>;

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  // A null answer means the receiver was not accepted, and then no sprite is created.
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"MessageSprite");
  // The sprite is stored through its MGLSprite base, so the wrapper holds the address of that base
  // and not of the derived class.
  if (wrapper) wrapper->SetNativeObject(static_cast<MGLSprite*>(new MGLSpriteMessage));
  return nullptr;
}

KS_METHOD_BODY(GetTextStyle, MessageThis, message) {
  return NewTextStyleOfSprite(context, message, message->GetMessageStyle().textStyle);
}

KS_METHOD_BODY(SetTextStyle, MessageThis, message) {
  // Without a style object the sprite keeps its current style.
  KSObject* style = ObjectArgument(args, 0);
  if (!style) return nullptr;
  // Starts from the default parameters, so a style object that lacks a member resets that setting
  // to its default.
  MirelGL::MGLSpriteText::TextParameter param = DefaultTextParameter();
  // These hold the characters that the parameter record points at, so they must live until
  // SetTextStyle has copied them.
  MSystem::SString face, prohibition;
  KSTextSpriteClass::ReadTextStyle(param, context, face, prohibition, style);
  // The engine copies the texts and takes the sprite's lock.
  message->SetTextStyle(param);
  return nullptr;
}

KS_METHOD_BODY(GetRubyFontStyle, MessageThis, message) {
  MirelGL::MGLFontStyle font;
  MSystem::SString face;
  {
    // The face pointer belongs to the sprite, so its characters are copied while the lock keeps
    // the UI thread from changing them. A null face becomes empty text.
    MirelGL::MGLSprite::SyncLock lock(message);
    font = message->GetRubyFontStyle();
    face = font.strFace ? font.strFace : u"";
  }
  // Pointed at the local copy before any further use, because the sprite's own text may change
  // once the lock is gone.
  font.strFace = face.GetString();
  KSObject* style = context->NewPointerByClassName(u"FontStyle");
  if (!style) {
    // The exception from the failed creation is dropped first, so that the script gets the message
    // below.
    DropException(context);
    return RaiseOnce(context, u"FontStyle インスタンスの生成に失敗しました");
  }
  KSFontStyleClass::WriteFontStyle(style->GetObject(), context, font);
  return style;
}

KS_METHOD_BODY(SetRubyFontStyle, MessageThis, message) {
  KSObject* style = ObjectArgument(args, 0);
  if (!style) return nullptr;
  // Starts empty: an omitted size or style becomes 0 and an omitted face becomes empty text,
  // whatever the sprite had before.
  MirelGL::MGLFontStyle font{0, 0, nullptr};
  MSystem::SString face;
  KSFontStyleClass::ReadFontStyle(context, style, font, face);
  // The font still points into the local face holder, which stays in scope through this call.
  message->SetRubyFontStyle(font);
  return nullptr;
}

KS_METHOD_BODY(GetViewActionStyle, MessageThis, message) {
  ViewAction action;
  {
    // The lock covers only the copy. Creating the script object and writing its members come
    // afterwards, so no script object is touched while the sprite is locked.
    MirelGL::MGLSprite::SyncLock lock(message);
    action = message->GetViewActionStyle();
  }
  // The two names must match the class declared in DefineMembers.
  KSObject* style = NewNestedInstance(context, u"MessageSprite", u"ViewActionStyle");
  if (!style) return RaiseOnce(context, u"MessageSprite.ViewActionStyle インスタンスの生成に失敗しました");
  KSMessageSpriteClass::WriteViewActionStyle(context, style->GetObject(), action);
  return style;
}

KS_METHOD_BODY(SetViewActionStyle, MessageThis, message) {
  KSObject* style = ObjectArgument(args, 0);
  if (!style) return nullptr;
  ViewAction action;  // fresh: vZoom (1, 1)
  KSMessageSpriteClass::ReadViewActionStyle(action, context, style);
  // Replaces the complete action in one call. A style without vZoom therefore goes back to (1, 1),
  // even if the sprite was using another zoom.
  message->SetViewActionStyle(action);
  return nullptr;
}

KS_METHOD_BODY(GetAttachedSkin, MessageThis, message) {
  // The holder stays in scope until the skin has been wrapped, so the raw pointer is not used
  // beyond it. With no skin attached the script gets null.
  const MGLSpriteMessage::AttachedSkin held = message->GetAttachedSkin();
  MirelGL::MGLSkinManager* skin = held.Get();
  return skin ? WrapEngineObject(context, static_cast<MirelGL::MGLObject*>(skin), u"SkinManager") : nullptr;
}

KS_METHOD_BODY(AttachSkin, MessageThis, message) {
  message->AttachSkin(SkinManagerOfValue(args.GetObject(0)));
  return nullptr;
}

KS_METHOD_BODY(ClearMessage, MessageThis, message) {
  message->ResetMessage();
  return nullptr;
}

KS_METHOD_BODY(FlushMessage, MessageThis, message) {
  message->FlushMessage();
  return nullptr;
}

KS_METHOD_BODY(IsMessagePending, MessageThis, message) {
  return context->NewBoolean(message->IsMessagePending() ? 1 : 0);
}

KS_METHOD_BODY(SetMessageSpeedRatio, MessageThis, message) {
  // Only the low 32 bits are kept and taken as unsigned, so -1 from the script becomes 4294967295.
  message->SetMessageSpeedRatio(static_cast<uint32_t>(args.GetInteger64(0, 0)));
  return nullptr;
}

KS_METHOD_BODY(AddMessageText, MessageThis, message) {
  MSystem::SString text;
  args.GetString(text, 0, u"");
  // One text node: tag characters stay characters.
  MSystem::SXMLDocument node;
  // A string such as "<b>" is therefore added as three characters and not as the start of a tag.
  node.SetText(text.GetString(), MSystem::SXMLDocument::tagText);
  message->AddMessageDocument(&node);
  return nullptr;
}

KS_METHOD_BODY(AddMessageXML, MessageThis, message) {
  MSystem::SString text;
  args.GetString(text, 0, u"");
  // Here the string goes to the engine as tagged text, so unlike in AddMessageText its tags count
  // as markup.
  message->LayoutTaggedText(text.GetString());
  return nullptr;
}

KS_METHOD_BODY(GetNextMessagePoint, MessageThis, message) {
  MirelGL::MGLPoint next;
  {
    // Both coordinates are copied under one lock, so they belong to the same cursor position.
    MirelGL::MGLSprite::SyncLock lock(message);
    next = message->GetLetteringContext().ptCursor;
  }
  KSObject* point = context->NewObjectByClassName(u"Point", 1);
  if (!point) return nullptr;
  // The record is two 32-bit values, x at offset 0 and y at offset 4. If it cannot be reached, the
  // point is returned as it was created.
  if (uint8_t* bytes = StructureRecord(point, 8)) {
    std::memcpy(bytes, &next.x, 4);
    std::memcpy(bytes + 4, &next.y, 4);
  }
  return point;
}

KS_METHOD_BODY(GetCircumscribedRect, MessageThis, message) {
  // Checked before the engine is asked, so an argument without room for the rectangle answers
  // false at once.
  if (!args.GetBufferPointer(0, kRectBytes)) return context->NewBoolean(0);
  // An empty rectangle in inclusive edges: its width would be -1 - 0 + 1 = 0.
  MirelGL::MGLImageBounds bounds(0, 0, -1, -1);
  if (!message->GetCircumscribedRect(&bounds)) return context->NewBoolean(0);
  // Looked up again after the engine call.
  uint8_t* bytes = args.GetBufferPointer(0, kRectBytes);
  if (!bytes) return context->NewBoolean(0);
  // Turns inclusive edges into sizes, so left 4 and right 11 give a width of 8. The 64-bit step
  // avoids overflow before the cut to 32 bits.
  const int32_t rect[4] = {bounds.left, bounds.top, static_cast<int32_t>(int64_t(bounds.right) - bounds.left + 1),
                           static_cast<int32_t>(int64_t(bounds.bottom) - bounds.top + 1)};
  // The only write to the script's rectangle, so a false answer leaves it as it was.
  std::memcpy(bytes, rect, sizeof rect);
  return context->NewBoolean(1);
}

KS_METHOD_BODY(GetMessageCharacterCount, MessageThis, message) {
  // The count is handed over as an unsigned 32-bit value.
  return NewUnsigned32(context, message->GetMessageItemCount());
}

const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};

constexpr int32_t kConst = kMemberConst;
// Each row gives the script name, the result type (null for none), the parameters, the body and
// the flags. The declared result type has to agree with the object its body creates, and the
// bodies that only read the sprite carry the const flag.
const KSNativeMember kMethods[] = {
    {u"getTextStyle", u"TextSprite.TextStyle", u"", KSMethod<MessageThis, KSNoLock, GetTextStyle>, kConst},
    {u"setTextStyle", nullptr, u"TextSprite.TextStyle style", KSMethod<MessageThis, KSNoLock, SetTextStyle>, 0},
    {u"getRubyFontStyle", u"FontStyle", u"", KSMethod<MessageThis, KSNoLock, GetRubyFontStyle>, kConst},
    {u"setRubyFontStyle", nullptr, u"FontStyle style", KSMethod<MessageThis, KSNoLock, SetRubyFontStyle>, 0},
    {u"getViewActionStyle", u"MessageSprite.ViewActionStyle", u"",
     KSMethod<MessageThis, KSNoLock, GetViewActionStyle>, kConst},
    {u"setViewActionStyle", nullptr, u"MessageSprite.ViewActionStyle style",
     KSMethod<MessageThis, KSNoLock, SetViewActionStyle>, 0},
    {u"getAttachedSkin", u"SkinManager", u"", KSMethod<MessageThis, KSNoLock, GetAttachedSkin>, kConst},
    {u"attachSkin", nullptr, u"SkinManager skin", KSMethod<MessageThis, KSNoLock, AttachSkin>, 0},
    {u"clearMessage", nullptr, u"", KSMethod<MessageThis, KSNoLock, ClearMessage>, 0},
    {u"flushMessage", nullptr, u"", KSMethod<MessageThis, KSNoLock, FlushMessage>, 0},
    {u"isMessagePending", u"boolean", u"", KSMethod<MessageThis, KSNoLock, IsMessagePending>, kConst},
    {u"setMessageSpeedRatio", nullptr, u"int fxSpeedRatio", KSMethod<MessageThis, KSNoLock, SetMessageSpeedRatio>, 0},
    {u"addMessageText", nullptr, u"String strText", KSMethod<MessageThis, KSNoLock, AddMessageText>, 0},
    {u"addMessageXML", nullptr, u"String strXML", KSMethod<MessageThis, KSNoLock, AddMessageXML>, 0},
    {u"getNextMessagePoint", u"Point", u"", KSMethod<MessageThis, KSNoLock, GetNextMessagePoint>, kConst},
    {u"getCircumscribedRect", u"boolean", u"Rect rectMsg",
     KSMethod<MessageThis, KSNoLock, GetCircumscribedRect>, kConst},
    {u"getMessageCharacterCount", u"int", u"", KSMethod<MessageThis, KSNoLock, GetMessageCharacterCount>, kConst},
};

}  // namespace

void KSMessageSpriteClass::ViewActionStyleClass::DefineMembers(KSContext* context) {
  if (!context) return;
  KSObject* prototype = SetRecordPrototype(this, context);
  context->CreateIntegerMember(prototype, u"msecPerChar", 0, 0);
  context->CreateIntegerMember(prototype, u"msecFade", 0, 0);
  // The two vectors are objects of their own, so the converters fetch the member first and then
  // its x and y.
  AddObjectMember(context, prototype, u"vMove", u"Vector2D");
  AddObjectMember(context, prototype, u"vZoom", u"Vector2D");
  context->CreateNumberMember(prototype, u"zRotation", 0.0, 0);
}

void KSMessageSpriteClass::WriteViewActionStyle(KSContext* context, KSObject* style, const ViewAction& action) {
  if (!context || !style) return;
  // Times go out unsigned, so an engine value of -1 is seen by the script as 4294967295.
  context->SetIntegerMember(style, u"msecPerChar", static_cast<int64_t>(static_cast<uint32_t>(action.msecPerChar)));
  context->SetIntegerMember(style, u"msecFade", static_cast<int64_t>(static_cast<uint32_t>(action.msecFade)));
  // Cleared before the vectors are looked up, so that those lookups do not start with an exception
  // pending.
  DropException(context);
  WriteVector(context, style, u"vMove", action.vMove);
  WriteVector(context, style, u"vZoom", action.vZoom);
  context->SetNumberMember(style, u"zRotation", action.zRotation);
  DropException(context);
}

void KSMessageSpriteClass::ReadViewActionStyle(ViewAction& action, KSContext* context, KSObject* style) {
  if (!context || !style) return;
  bool failed = false;
  int64_t value = context->GetIntegerMember(style, u"msecPerChar", action.msecPerChar, &failed);
  // Keeps the low 32 bits, so the 4294967295 written for -1 comes back as -1.
  if (!failed) action.msecPerChar = static_cast<int32_t>(value);
  // The flag is shared by both reads; without this reset a failed msecPerChar could also make
  // msecFade look failed.
  failed = false;
  value = context->GetIntegerMember(style, u"msecFade", action.msecFade, &failed);
  if (!failed) action.msecFade = static_cast<int32_t>(value);
  DropException(context);
  ReadVector(context, style, u"vMove", action.vMove);
  ReadVector(context, style, u"vZoom", action.vZoom);
  ReadFloat(context, style, u"zRotation", action.zRotation);
}

void KSMessageSpriteClass::DefineMembers(KSContext* context) {
  if (!context) return;
  // One tracer is passed to both declaration calls below.
  MSystem::SParserErrorTracer tracer;
  // Declared under the name that GetViewActionStyle uses to create its result, so the two must
  // change together.
  DeclareNestedClass(this, context, new ViewActionStyleClass(GetClass(), u"ViewActionStyle"));
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
