// "RGBColor": four bytes blue, green, red, alpha; read as one
// little-endian word it is the packed 0xAARRGGBB colour. Any structure
// value with four bytes at its position is read as a colour.
#include <cstring>

#include "kavren/natives/ks_2d_value_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

// Implements the script colour on a four-byte record, giving access by channel or as one packed
// word, plus scaling and blending. Methods obtain their bytes through ThisColor, which raises an
// exception and returns null for an unsuitable receiver, and they then stop at once. setInt, copy
// and mul write to the receiver and return it, so calls can be chained, while blendTo leaves it
// alone and returns a packed number.
KS_NATIVE_CLASS_RECORD(KSRGBColorClass, KSStructuredPointerClass)

namespace {

using Args = KSContext::SArgList;
constexpr uint32_t kColorBytes = 4;
// Byte offsets in the record. Times 8 they are the shifts in the packed word, so alpha at offset 3
// occupies bits 24 to 31.
enum : uint32_t { kBlue = 0, kGreen = 1, kRed = 2, kAlpha = 3 };

// `this`'s four bytes, or null after raising the class's text.
uint8_t* ThisColor(KSContext* context, KSObject* self) {
  auto* pointer = ks_cast<KSStructuredPointer>(self ? self->GetObject() : nullptr);
  if (!pointer) {
    RaiseOnce(context, u"this が RGBColor ではありません");
    return nullptr;
  }
  // A second, separate failure: the value is a structure pointer but cannot supply four bytes at
  // its position.
  uint8_t* record = pointer->GetAddress(kColorBytes);
  if (!record) RaiseOnce(context, u"RGBColor の this ポインタが有効ではありません");
  return record;
}

// Relies on a little-endian machine: bytes 10 20 30 FF (hex) read as 0xFF302010. memcpy avoids any
// alignment demand on the record.
uint32_t Packed(const uint8_t* record) {
  uint32_t argb;
  std::memcpy(&argb, record, 4);
  return argb;
}

void StorePacked(uint8_t* record, uint32_t argb) { std::memcpy(record, &argb, 4); }

KSObject* Construct(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = ConstructStructure(context, self, u"RGBColor", 4);
  if (!record) return nullptr;
  Args args(arguments, static_cast<uint32_t>(count));
  // Arguments come red first but bytes are stored blue first, hence the named offsets. The cast
  // keeps the low 8 bits without clamping: 256 becomes 0 and -1 becomes 255.
  record[kRed] = static_cast<uint8_t>(args.GetInteger64(0, 0));
  record[kGreen] = static_cast<uint8_t>(args.GetInteger64(1, 0));
  record[kBlue] = static_cast<uint8_t>(args.GetInteger64(2, 0));
  record[kAlpha] = static_cast<uint8_t>(args.GetInteger64(3, 0));
  return nullptr;
}

// Zero-extended: alpha 255 reads as a positive number.
KSObject* GetInt(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  const uint8_t* record = ThisColor(context, self);
  return record ? NewUnsigned32(context, Packed(record)) : nullptr;
}

// One instance per channel is named in kMethods; the result lies between 0 and 255.
template <uint32_t Channel>
KSObject* GetChannel(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  const uint8_t* record = ThisColor(context, self);
  return record ? NewUnsigned32(context, record[Channel]) : nullptr;
}

KSObject* SetInt(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = ThisColor(context, self);
  if (!record) return nullptr;
  // Keeps the low 32 bits, so -1 and 0xFFFFFFFF set the same colour.
  StorePacked(record, static_cast<uint32_t>(Args(arguments, static_cast<uint32_t>(count)).GetInteger64(0, 0)));
  return ReturnSelf(self);
}

KSObject* Copy(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = ThisColor(context, self);
  if (!record) return nullptr;
  const uint8_t* source = StructureRecord(Args(arguments, static_cast<uint32_t>(count)).GetObject(0), kColorBytes);
  // A bad argument raises here, whereas Rect.copy just answers null; the receiver's bytes are
  // still unchanged.
  if (!source) return RaiseOnce(context, u"RGBColor.copy 関数の引数が不正です");
  std::memmove(record, source, kColorBytes);
  return ReturnSelf(self);
}

// Every channel times a / 256, two channels at a time; a factor above
// 255 (unsigned) is 0 when negative, else 256.
uint32_t ScaleColor(uint32_t argb, uint32_t a) {
  // 256 is the exact identity, since c * 256 >> 8 = c. A factor of 255 is not: it turns 255 into
  // 254. So 300 leaves the colour unchanged and -1 clears it.
  if (a > 255) a = static_cast<int32_t>(a) < 0 ? 0 : 256;
  // The mask leaves 8 free bits above each channel. The largest product, 255 * 256 = 65280, fits
  // in 16 bits, so blue never carries into red.
  const uint32_t blueRed = ((argb & 0x00FF00FFu) * a >> 8) & 0x00FF00FFu;
  // Green and alpha are shifted down first; multiplied in place, alpha would overflow the word.
  const uint32_t greenAlpha = (((argb >> 8) & 0x00FF00FFu) * a >> 8) & 0x00FF00FFu;
  return blueRed | greenAlpha << 8;
}

KSObject* Mul(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint8_t* record = ThisColor(context, self);
  if (!record) return nullptr;
  const auto a = static_cast<uint32_t>(Args(arguments, static_cast<uint32_t>(count)).GetInteger64(0, 0));
  // Alpha is scaled along with the three colour channels.
  StorePacked(record, ScaleColor(Packed(record), a));
  return ReturnSelf(self);
}

// Channel-wise argb × (this + 1) / 256; `this` stays.
KSObject* BlendTo(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const uint8_t* record = ThisColor(context, self);
  if (!record) return nullptr;
  const auto argb = static_cast<uint32_t>(Args(arguments, static_cast<uint32_t>(count)).GetInteger64(0, 0));
  const uint32_t mine = Packed(record);
  uint32_t result = 0;
  for (uint32_t shift = 0; shift < 32; shift += 8) {
    // The + 1 makes a channel of 255 in `this` neutral: 200 * 256 >> 8 = 200. A channel of 0 gives
    // 200 * 1 >> 8 = 0.
    const uint32_t channel = ((argb >> shift & 0xFF) * ((mine >> shift & 0xFF) + 1)) >> 8;
    result |= (channel & 0xFF) << shift;
  }
  return NewUnsigned32(context, result);
}

// Listed in byte order, which differs from the constructor's red, green, blue, alpha.
const KSNativeField kFields[] = {{u"blue", u"byte"}, {u"green", u"byte"}, {u"red", u"byte"}, {u"alpha", u"byte"}};
const KSNativeMember kConstructors[] = {
    {u"<init>", nullptr, u"int red = 0, int green = 0, int blue = 0, int alpha = 0", Construct, 0}};
const KSNativeMember kMethods[] = {
    {u"getInt", u"int", u"", GetInt, kMemberConst},
    {u"getRed", u"int", u"", GetChannel<kRed>, kMemberConst},
    {u"getGreen", u"int", u"", GetChannel<kGreen>, kMemberConst},
    {u"getBlue", u"int", u"", GetChannel<kBlue>, kMemberConst},
    {u"getAlpha", u"int", u"", GetChannel<kAlpha>, kMemberConst},
    {u"setInt", u"RGBColor", u"int argb", SetInt, 0},
    {u"copy", u"RGBColor", u"RGBColor color", Copy, 0},
    {u"mul", u"RGBColor", u"int alpha", Mul, 0},
    {u"blendTo", u"int", u"int argb", BlendTo, kMemberConst},
};

}  // namespace

// Without a context nothing is declared; otherwise the prototype is set before the tables are
// applied.
void KSRGBColorClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kFields, RowCount(kFields));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
