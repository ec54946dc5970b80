// "RectangleSprite" and "RectangleSprite.RectStyle" (rules in
// ks_rectangle_sprite_class.h).
#include "kavren/natives/sprite/ks_rectangle_sprite_class.h"

#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLSprite;
using MirelGL::MGLSpriteRectangle;
using RectStyle = MGLSpriteRectangle::RectStyle;

KS_IMPLEMENT_OWNER_CLASS(KSRectangleSpriteClass, RGenericNativeObjectClass, "Kavren::KSRectangleSpriteClass")
KS_NATIVE_CLASS_RECORD(KSRectangleSpriteClass::RectStyleClass, KSStructuredPointerClass)

namespace {

using Args = KSContext::SArgList;
static_assert(sizeof(RectStyle) == MGLSpriteRectangle::kStyleBytes, "the script structure's layout");

const KSWrapperReceiver kRectangleReceiver = {u"RectangleSprite", nullptr, nullptr};

#define RECT_NATIVE(Name) \
  KSObject* Name(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count)
#define RECT_THIS                                                                                         \
  MGLSpriteRectangle* sprite = CheckWrapperThisAs<MGLSpriteRectangle>(context, self, kRectangleReceiver); \
  if (!sprite) return nullptr;                                                                            \
  Args args(arguments, static_cast<uint32_t>(count));                                                     \
  (void)args

RECT_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"RectangleSprite");
  if (wrapper) wrapper->SetNativeObject(static_cast<MGLSprite*>(new MGLSpriteRectangle));
  return nullptr;
}

RECT_NATIVE(GetRectStyle) {
  RECT_THIS;
  RectStyle style;
  {
    KSSpriteLock lock(sprite);
    style = sprite->GetRectStyle();
  }
  KSObject* value = context->NewObjectByClassName(u"RectangleSprite.RectStyle", 1);
  if (!value) return nullptr;
  if (uint8_t* bytes = StructureRecord(value, MGLSpriteRectangle::kStyleBytes))
    std::memcpy(bytes, &style, sizeof style);
  return value;
}

RECT_NATIVE(SetRectStyle) {
  RECT_THIS;
  RectStyle style;
  if (!CopyRecordArgument(args, 0, style)) return nullptr;
  KSSpriteLock lock(sprite);
  sprite->SetRectStyle(style);
  return nullptr;
}

RECT_NATIVE(SetRectangleSize) {
  RECT_THIS;
  const int32_t w = static_cast<int32_t>(args.GetInteger64(0, 0));
  const int32_t h = static_cast<int32_t>(args.GetInteger64(1, 0));
  KSSpriteLock lock(sprite);
  sprite->SetRectangleSize(w, h);
  return nullptr;
}

RECT_NATIVE(SetRectangleColor) {
  RECT_THIS;
  const uint32_t colour = static_cast<uint32_t>(args.GetInteger64(0, 0));
  KSSpriteLock lock(sprite);
  sprite->SetRectangleColor(colour);
  return nullptr;
}

const KSNativeField kFields[] = {
    {u"size", u"Size"},
    {u"color", u"int"},
};

const KSNativeMember kConstructors[] = {
    {u"<init>", nullptr, u"", Construct, 0},
};

const KSNativeMember kMethods[] = {
    {u"getRectStyle", u"RectangleSprite.RectStyle", u"", GetRectStyle, 0},
    {u"setRectStyle", nullptr, u"RectangleSprite.RectStyle style", SetRectStyle, 0},
    {u"setRectangleSize", nullptr, u"int w, int h", SetRectangleSize, 0},
    {u"setRectangleColor", nullptr, u"int color", SetRectangleColor, 0},
};

}  // namespace

void KSRectangleSpriteClass::RectStyleClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kFields, RowCount(kFields));
}

void KSRectangleSpriteClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  DeclareNestedClass(this, context, new RectStyleClass(GetClass(), u"RectStyle"));
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
