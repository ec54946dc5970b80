// "TextSprite" and "TextSprite.TextStyle" (rules in ks_text_sprite_class.h).
#include "kavren/natives/sprite/ks_text_sprite_class.h"

#include "kavren/ks_generic_object.h"
#include "kavren/natives/ks_native_members.h"
#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/sprite/ks_lettering_classes.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "kavren/natives/sprite/ks_text_style_copy.h"
#include "system/s_parser_error.h"

namespace Kavren {

using namespace native_members;

using MirelGL::MGLSprite;
using MirelGL::MGLSpriteText;
using TextParameter = MGLSpriteText::TextParameter;

// Gives scripts the text sprite and its style record. A style travels both ways between a script
// object and the engine's text parameter: WriteTextStyle fills the object member by member, and
// ReadTextStyle lays the object's members over a parameter the caller has prepared. The font,
// lettering context and decoration are member objects of the style, mostly converted by their own
// classes. The member names set up by TextStyleClass have to be the ones both directions look up.
KS_IMPLEMENT_OWNER_CLASS(KSTextSpriteClass, RGenericNativeObjectClass, "Kavren::KSTextSpriteClass")
KS_IMPLEMENT_OWNER_CLASS(KSTextSpriteClass::TextStyleClass, KSClass, "Kavren::KSTextSpriteClass::TextStyleClass")

TextParameter DefaultTextParameter() { return TextParameter(); }

namespace {

using Args = KSContext::SArgList;

// Adds a member that is a typed pointer to another script class. If that class cannot be found,
// the member is left out and the error dropped, so the rest of the prototype is still built; the
// readers and writers then skip it. What CreateMember hands back is released here, as nobody keeps
// it.
void AddObjectMember(KSContext* context, KSObject* object, const char16_t* name, const char16_t* className) {
  KSObject* value = context->NewPointerByClassName(className);
  DropException(context);
  if (value) context->ReleaseObject(object->CreateMember(context, name, value));
  DropException(context);
}

const KSWrapperReceiver kTextReceiver = {u"TextSprite", nullptr, nullptr};

using TextThis = KSWrapperThis<MGLSpriteText, kTextReceiver>;

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"TextSprite");
  // The sprite is made only once the wrapper has been accepted, so a refused constructor call
  // leaks nothing. The cast fixes the pointer to the MGLSprite base before it is stored.
  if (wrapper) wrapper->SetNativeObject(static_cast<MGLSprite*>(new MGLSpriteText));
  return nullptr;
}

KS_METHOD_BODY(GetTextStyle, TextThis, sprite) {
  // The sprite's own record is passed by reference, and the helper locks the sprite while copying
  // it. That is why the method row can use KSNoLock.
  return NewTextStyleOfSprite(context, sprite, sprite->GetTextParameter());
}

// A null style leaves the sprite as it is and raises nothing. A style holding only boxAlign sets
// that value and puts the font, context and decoration back to their defaults.
KS_METHOD_BODY(SetTextStyle, TextThis, sprite) {
  KSObject* style = ObjectArgument(args, 0);
  if (!style) return nullptr;
  // Over a fresh parameter: what the style lacks takes the defaults, not
  // the sprite's previous values.
  TextParameter param = DefaultTextParameter();
  // These two own the texts that the parameter points to after ReadTextStyle, so they must live
  // until SetTextParameter has returned.
  MSystem::SString face, prohibition;
  KSTextSpriteClass::ReadTextStyle(param, context, face, prohibition, style);
  sprite->SetTextParameter(param);
  return nullptr;
}

const KSNativeConstant kConstants[] = {
    {u"alignBoxLeft", TextParameter::alignBoxLeft},       {u"alignBoxRight", TextParameter::alignBoxRight},
    {u"alignBoxCenter", TextParameter::alignBoxCenter},   {u"alignBoxTop", TextParameter::alignBoxTop},
    {u"alignBoxBottom", TextParameter::alignBoxBottom},   {u"alignBoxVCenter", TextParameter::alignBoxVCenter},
    {u"alignBoxHorzMask", TextParameter::alignBoxHorzMask}, {u"alignBoxVertMask", TextParameter::alignBoxVertMask},
};

const KSNativeMember kConstructors[] = {
    {u"<init>", nullptr, u"", Construct, 0},
};

const KSNativeMember kMethods[] = {
    {u"getTextStyle", u"TextSprite.TextStyle", u"", KSMethod<TextThis, KSNoLock, GetTextStyle>, kMemberConst},
    {u"setTextStyle", nullptr, u"TextSprite.TextStyle style", KSMethod<TextThis, KSNoLock, SetTextStyle>, kMemberPlain},
};

}  // namespace

// The prototype gives each new style its full set of members. A name changed here has to change in
// WriteTextStyle and ReadTextStyle too, where an unknown name is skipped without a sign.
void KSTextSpriteClass::TextStyleClass::DefineMembers(KSContext* context) {
  if (!context) return;
  KSObject* prototype = SetRecordPrototype(this, context);
  context->CreateIntegerMember(prototype, u"boxAlign", 0, 0);
  AddObjectMember(context, prototype, u"font", u"FontStyle");
  AddObjectMember(context, prototype, u"context", u"LetteringContext");
  AddObjectMember(context, prototype, u"decoration", u"LetteringDecoration");
}

void KSTextSpriteClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  // The nested class goes in first, since the method rows below name TextSprite.TextStyle in their
  // signatures.
  DeclareNestedClass(this, context, new TextStyleClass(GetClass(), u"TextStyle"));
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

void KSTextSpriteClass::WriteTextStyle(KSObject* style, KSContext* context, const TextParameter& param) {
  if (!style || !context) return;
  context->SetIntegerMember(style, u"boxAlign", static_cast<int64_t>(param.boxAlign));
  DropException(context);
  {
    // The braces end each member holder before the next member is fetched, so only one of them is
    // held at a time.
    MemberObject font(context, style, u"font");
    if (font.Get()) KSFontStyleClass::WriteFontStyle(font.Get(), context, param.font);
  }
  {
    MemberObject lettering(context, style, u"context");
    if (lettering.Get()) KSLetteringContextClass::WriteLetteringContext(lettering.Get(), context, param.context);
  }
  MemberObject decoration(context, style, u"decoration");
  KSObject* d = decoration.Get();
  if (!d) return;
  const MirelGL::MGLLetterer::Decoration& r = param.decoration;
  const struct {
    const char16_t* name;
    // Unsigned words keep colours positive when widened: 0xFFFFFFFF is stored as 4294967295, not
    // -1.
    uint32_t value;
  } kWords[] = {
      {u"nFlags", r.nFlags},
      {u"rgbaBody", r.rgbaBody},
      {u"widthBorder", static_cast<uint32_t>(r.widthBorder)},
      {u"rgbaBorder", r.rgbaBorder},
      {u"widthBorder2", static_cast<uint32_t>(r.widthBorder2)},
      {u"rgbaBorder2", r.rgbaBorder2},
      {u"rgbaShadow", r.rgbaShadow},
  };
  for (const auto& word : kWords) context->SetIntegerMember(d, word.name, static_cast<int64_t>(word.value));
  DropException(context);
  MemberObject shadow(context, d, u"ptShadow");
  if (shadow.Get()) {
    // The shadow offset skips the unsigned table, so an offset of -2 stays -2 in the script.
    context->SetIntegerMember(shadow.Get(), u"x", r.ptShadow.x);
    context->SetIntegerMember(shadow.Get(), u"y", r.ptShadow.y);
    DropException(context);
  }
}

void KSTextSpriteClass::ReadTextStyle(TextParameter& param, KSContext* context, MSystem::SString& face,
                                      MSystem::SString& prohibition, KSObject* style) {
  if (!style || !context) return;
  bool failed = false;
  // The parameter's present value is the fallback, and the failed flag also prevents the
  // assignment, so a style without boxAlign changes nothing.
  const int64_t align = context->GetIntegerMember(style, u"boxAlign", param.boxAlign, &failed);
  if (!failed) param.boxAlign = static_cast<uint32_t>(align);
  DropException(context);
  {
    MemberObject font(context, style, u"font");
    // The face text is put in the caller's string, which must outlive the parameter; the
    // prohibition text below works the same way.
    if (font.Get()) KSFontStyleClass::ReadFontStyle(context, font.Get(), param.font, face);
  }
  {
    MemberObject lettering(context, style, u"context");
    if (lettering.Get()) KSLetteringContextClass::ReadLetteringContext(param.context, context, prohibition, lettering.Get());
  }
  MemberObject decoration(context, style, u"decoration");
  if (decoration.Get()) KSLetteringDecorationClass::ReadDecoration(param.decoration, context, decoration.Get());
}

KSObject* KSTextSpriteClass::NewTextStyle(KSContext* context, const TextParameter& param) {
  if (!context) return nullptr;
  KSObject* style = NewNestedInstance(context, u"TextSprite", u"TextStyle");
  // A null style is passed back as it is, without raising; callers decide what to report.
  if (style) WriteTextStyle(style->GetObject(), context, param);
  return style;
}

}  // namespace Kavren
