// "Color3D" {rgbMul, rgbAdd}: the record of S3DColor. A fresh record (an
// array element, a field of another structure) is the identity transform
// {0xFFFFFF, 0} by the field's declared default; the constructor and "set"
// keep the low 24 bits of their arguments, so the alpha multiplier is 0.
#include <cstring>

#include "common/mirelgl/s3d_color.h"
#include "kavren/natives/render3d/ks_3d_value_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

// The code gives scripts a two-word colour transform that lives directly in structure memory. Each
// native checks the receiver's bytes first, then either overwrites the record and returns the
// receiver, or computes on a copy and returns a new value. DefineMembers lays out the fields in
// the order of the engine's struct, which the byte copies depend on.
KS_NATIVE_CLASS_RECORD(KSColor3DClass, KSStructuredPointerClass)

namespace {

using MirelGL::S3DColor;
using Args = KSContext::SArgList;

constexpr const char16_t* kColor = u"Color3D";
constexpr uint32_t kColorBytes = sizeof(S3DColor);
// Equal in value to the mask below but separate in meaning: this one is a multiplier of 0xFF for
// each of the three colour channels.
constexpr uint32_t kIdentityMultiplier = 0xFFFFFF;
constexpr uint32_t kColourBits = 0xFFFFFF;

// The cast keeps the low 32 bits and the mask the low 24, so 0xFF336699 becomes 0x336699 and -1
// becomes 0xFFFFFF. An absent argument reads as 0.
S3DColor FromArguments(KSObject** arguments, int32_t count) {
  const Args args(arguments, static_cast<uint32_t>(count));
  return {static_cast<uint32_t>(args.GetInteger64(0, 0)) & kColourBits,
          static_cast<uint32_t>(args.GetInteger64(1, 0)) & kColourBits};
}

// Copying bytes avoids assuming that a script buffer is aligned for S3DColor.
S3DColor ReadColor(const uint8_t* bytes) {
  S3DColor c;
  std::memcpy(&c, bytes, kColorBytes);
  return c;
}

KSObject* Construct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = ConstructStructure(context, self, kColor, kColorBytes);
  if (!record) return nullptr;
  const S3DColor c = FromArguments(arguments, count);
  std::memcpy(record, &c, kColorBytes);
  return nullptr;
}

KSObject* Set(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = Check3DValueThis(context, self, kColor, kColorBytes);
  if (!record) return nullptr;
  const S3DColor c = FromArguments(arguments, count);
  std::memcpy(record, &c, kColorBytes);
  return ReturnSelf(self);
}

// All 32 bits of both words are taken over, so a top byte that "set" would mask off survives here.
// The move form is needed because the source may be the record itself or overlap it.
KSObject* Copy(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = Check3DValueThis(context, self, kColor, kColorBytes);
  if (!record) return nullptr;
  const uint8_t* source = Args(arguments, static_cast<uint32_t>(count)).GetBufferPointer(0, kColorBytes);
  if (!source) return RaiseInvalid3DArgument(context, kColor, u"copy");
  std::memmove(record, source, kColorBytes);
  return ReturnSelf(self);
}

// The product is formed in a local with the receiver as left operand, so neither input changes.
KSObject* BlendColor3D(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const uint8_t* record = Check3DValueThis(context, self, kColor, kColorBytes);
  if (!record) return nullptr;
  const uint8_t* other = Args(arguments, static_cast<uint32_t>(count)).GetBufferPointer(0, kColorBytes);
  if (!other) return RaiseInvalid3DArgument(context, kColor, u"blend");
  S3DColor c = ReadColor(record);
  c *= ReadColor(other);
  return New3DValue(context, kColor, &c, kColorBytes);
}

KSObject* BlendInt(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const uint8_t* record = Check3DValueThis(context, self, kColor, kColorBytes);
  if (!record) return nullptr;
  const auto color = static_cast<uint32_t>(Args(arguments, static_cast<uint32_t>(count)).GetInteger64(0, 0));
  return NewUnsigned32(context, ReadColor(record).Transform(color));
}

const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"int rgbMul, int rgbAdd", Construct, 0}};
// The two "blend" rows differ in parameter type: a Color3D combines two transforms, an int applies
// the transform to one colour.
const KSNativeMember kMethods[] = {
    {u"set", u"Color3D", u"int rgbMul, int rgbAdd", Set, 0},
    {u"copy", u"Color3D", u"Color3D color", Copy, 0},
    {u"blend", u"Color3D", u"Color3D color", BlendColor3D, kMemberConst},
    {u"blend", u"int", u"int color", BlendInt, kMemberConst},
};

}  // namespace

void KSColor3DClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  // The multiplier's default makes every fresh record the identity.
  KSClass* intType = nullptr;
  if (KSClass::ReadTypeText(context, &tracer, u"int", intType) == 0 && intType) {
    KSObject* identity = NewUnsigned32(context, kIdentityMultiplier);
    AddField(context, u"rgbMul", intType, kAccessPublic, 0, identity, nullptr);
    // Gives up the reference made here once the field has been declared with its default.
    context->ReleaseObject(identity);
    // Must follow "rgbMul", since the order of declaration has to match the word order of
    // S3DColor.
    AddField(context, u"rgbAdd", intType, kAccessPublic, 0, nullptr, nullptr);
  }
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
