// "RectangleSprite" and "RectangleSprite.RectStyle" (rules in
// ks_rectangle_sprite_class.h).
#include "kavren/natives/sprite/ks_rectangle_sprite_class.h"

#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/sprite/ks_sprite_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLSprite;
using MirelGL::MGLSpriteRectangle;
using RectStyle = MGLSpriteRectangle::RectStyle;

// Gives scripts access to an MGLSpriteRectangle and its style record. Styles cross the boundary as
// raw bytes: the getter copies the engine's record into a new script structure, and the setter
// copies one back. Arguments are read before the sprite's sync lock is taken and script objects
// are made after it is released, so the lock covers just the engine call. The outer DefineMembers
// registers the nested structure along with the sprite's own members.
KS_IMPLEMENT_OWNER_CLASS(KSRectangleSpriteClass, RGenericNativeObjectClass, "Kavren::KSRectangleSpriteClass")
KS_NATIVE_CLASS_RECORD(KSRectangleSpriteClass::RectStyleClass, KSStructuredPointerClass)

namespace {

using Args = KSContext::SArgList;
// GetRectStyle copies sizeof style bytes into a record requested with kStyleBytes, so a size
// mismatch must stop the build instead of overrunning the record.
static_assert(sizeof(RectStyle) == MGLSpriteRectangle::kStyleBytes, "the script structure's layout");

const KSWrapperReceiver kRectangleReceiver = {u"RectangleSprite", nullptr, nullptr};

using RectangleThis = KSWrapperThis<MGLSpriteRectangle, kRectangleReceiver>;

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  // A null wrapper means the receiver was refused; no sprite is created then.
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"RectangleSprite");
  if (wrapper) wrapper->SetNativeObject(static_cast<MGLSprite*>(new MGLSpriteRectangle));
  return nullptr;
}

KS_METHOD_BODY(GetRectStyle, RectangleThis, sprite) {
  RectStyle style;
  {
    // The inner block ends the lock as soon as the style is copied, so creating the script object
    // below does not hold up painting.
    MirelGL::MGLSprite::SyncLock lock(sprite);
    style = sprite->GetRectStyle();
  }
  KSObject* value = context->NewObjectByClassName(u"RectangleSprite.RectStyle", 1);
  if (!value) return nullptr;
  if (uint8_t* bytes = StructureRecord(value, MGLSpriteRectangle::kStyleBytes))
    std::memcpy(bytes, &style, sizeof style);
  return value;
}

KS_METHOD_BODY(SetRectStyle, RectangleThis, sprite) {
  RectStyle style;
  // The whole record is copied to a local first, so a refused argument returns before the lock is
  // taken and the engine never sees a half-read style.
  if (!CopyRecordArgument(args, 0, style)) return nullptr;
  MirelGL::MGLSprite::SyncLock lock(sprite);
  sprite->SetRectStyle(style);
  return nullptr;
}

KS_METHOD_BODY(SetRectangleSize, RectangleThis, sprite) {
  // Sizes keep their low 32 bits and get no range check here: 4294967298 arrives as 2, and
  // negative values are passed on.
  const int32_t w = static_cast<int32_t>(args.GetInteger64(0, 0));
  const int32_t h = static_cast<int32_t>(args.GetInteger64(1, 0));
  MirelGL::MGLSprite::SyncLock lock(sprite);
  sprite->SetRectangleSize(w, h);
  return nullptr;
}

KS_METHOD_BODY(SetRectangleColor, RectangleThis, sprite) {
  // Script integers are signed, so a colour with its top bit set may arrive negative. The cast
  // keeps the bit pattern: -16777216 becomes 0xFF000000.
  const uint32_t colour = static_cast<uint32_t>(args.GetInteger64(0, 0));
  MirelGL::MGLSprite::SyncLock lock(sprite);
  sprite->SetRectangleColor(colour);
  return nullptr;
}

// Order and types must follow the engine's RectStyle, since the bytes are copied without
// conversion: 8 for the size, then 4 for the colour.
const KSNativeField kFields[] = {
    {u"size", u"Size"},
    {u"color", u"int"},
};

const KSNativeMember kConstructors[] = {
    {u"<init>", nullptr, u"", Construct, 0},
};

// The rows name KSNoLock because the bodies take the sprite's SyncLock themselves; a new method
// touching the style must do the same.
const KSNativeMember kMethods[] = {
    {u"getRectStyle", u"RectangleSprite.RectStyle", u"", KSMethod<RectangleThis, KSNoLock, GetRectStyle>, 0},
    {u"setRectStyle", nullptr, u"RectangleSprite.RectStyle style", KSMethod<RectangleThis, KSNoLock, SetRectStyle>, 0},
    {u"setRectangleSize", nullptr, u"int w, int h", KSMethod<RectangleThis, KSNoLock, SetRectangleSize>, 0},
    {u"setRectangleColor", nullptr, u"int color", KSMethod<RectangleThis, KSNoLock, SetRectangleColor>, 0},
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
  // The nested class is declared first so that its name exists when the signatures of getRectStyle
  // and setRectStyle, which refer to it, are declared.
  DeclareNestedClass(this, context, new RectStyleClass(GetClass(), u"RectStyle"));
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
