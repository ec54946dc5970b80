// The font, lettering-context and decoration classes and their record
// conversions (rules in ks_lettering_classes.h).
#include "kavren/natives/sprite/ks_lettering_classes.h"

#include "kavren/ks_generic_object.h"

namespace Kavren {

// Sets up the script prototypes of three text-layout classes and copies values between their
// objects and the engine's records. Fonts and lettering contexts go both ways, while decorations
// are only read from script. The readers pass each field's present value as the fallback, so the
// record the caller passes in decides what an omitted member means. Text fields end up pointing
// into a holder supplied by the caller, so record and holder must be kept together. Object members
// such as the rectangle are fetched with a reference, which the converters release after use.
KS_IMPLEMENT_OWNER_CLASS(KSFontStyleClass, KSClass, "Kavren::KSFontStyleClass")
KS_IMPLEMENT_OWNER_CLASS(KSLetteringContextClass, KSClass, "Kavren::KSLetteringContextClass")
KS_IMPLEMENT_OWNER_CLASS(KSLetteringDecorationClass, KSClass, "Kavren::KSLetteringDecorationClass")

namespace {

// Member accesses raise nothing the caller sees.
void DropException(KSContext* context) {
  // An exception left pending here would outlast the conversion and surface in the calling script.
  if (context->HasException()) context->ClearException();
}

// The member's value stored into the field, truncated to its width; the
// field stays when the member is missing, holds nothing or does not
// convert.
template <class Field>
void ReadIntegerField(KSContext* context, KSObject* object, const char16_t* name, Field& field) {
  // The present value goes in as the default and the flag guards the store, so a failed read
  // cannot overwrite the field. The cast keeps the low bits: 0x12345 read into a 16-bit field
  // becomes 0x2345.
  bool failed = false;
  const int64_t value = context->GetIntegerMember(object, name, static_cast<int64_t>(field), &failed);
  if (!failed) field = static_cast<Field>(value);
  // Cleared after each read, because callers read many members in a row and one bad member must
  // not disturb the next.
  DropException(context);
}

// The text member (fallback: the record's text) copied into the holder,
// which the record then points at.
void ReadTextField(KSContext* context, KSObject* object, const char16_t* name, const char16_t*& field,
                   MSystem::SString& holder) {
  // Read into a local first: the field may already point into the holder, and the fallback text
  // must stay intact until the member has been read.
  MSystem::SString text;
  context->GetStringMember(text, object, name, field ? field : u"", nullptr);
  DropException(context);
  holder = text;
  // The pointer is taken only after the assignment, which may move the holder's characters. It is
  // good until the holder is changed or destroyed.
  field = holder.GetString();
}

// The named member's object, or null (one reference for the caller).
KSObject* MemberObject(KSContext* context, KSObject* object, const char16_t* name) {
  // A null object gives null, the same answer as a missing member.
  KSObject* member = object ? object->GetMember(context, name) : nullptr;
  DropException(context);
  // A member that exists but refers to no object is released here, so callers release only a
  // non-null result.
  if (member && !member->GetObject()) {
    context->ReleaseObject(member);
    return nullptr;
  }
  return member;
}

// Gives the prototype a member that holds a new instance of the named class. If the instance
// cannot be created the member is left out, and the converters then skip it because MemberObject
// answers null. The pointer CreateMember returns is not needed and is released at once.
void AddObjectMember(KSContext* context, KSObject* object, const char16_t* name, const char16_t* className) {
  KSObject* value = context->NewPointerByClassName(className);
  DropException(context);
  if (value) context->ReleaseObject(object->CreateMember(context, name, value));
  DropException(context);
}

const KSNativeConstant kFontConstants[] = {
    {u"styleItalic", MirelGL::MGLFontStyle::styleItalic},
    {u"styleBold", MirelGL::MGLFontStyle::styleBold},
    {u"styleNoSmooth", MirelGL::MGLFontStyle::styleNoSmooth},
};
const KSNativeStringConstant kFontStringConstants[] = {
    {u"StandardFont", MirelGL::MGLFontStyle::StandardFont},
    {u"FixedPitchFont", MirelGL::MGLFontStyle::FixedPitchFont},
};
const KSNativeConstant kDecorationConstants[] = {
    {u"flagShadow", MirelGL::MGLLetterer::Decoration::flagShadow},
    {u"flagBorder", MirelGL::MGLLetterer::Decoration::flagBorder},
    {u"flagBorder2", MirelGL::MGLLetterer::Decoration::flagBorder2},
};

}  // namespace

// ---------------------------------------------------------------------------
// FontStyle

void KSFontStyleClass::DefineMembers(KSContext* context) {
  if (!context) return;
  KSObject* prototype = SetRecordPrototype(this, context);
  // These names must match the strings used by WriteFontStyle and ReadFontStyle, since members are
  // found by name only.
  context->CreateIntegerMember(prototype, u"nStyles", 0, 0);
  context->CreateIntegerMember(prototype, u"nSize", 0, 0);
  context->CreateStringMember(prototype, u"strFace", u"", 0);
  DeclareConstants(this, context, kFontConstants, RowCount(kFontConstants));
  DeclareStringConstants(this, context, kFontStringConstants, RowCount(kFontStringConstants));
}

void KSFontStyleClass::WriteFontStyle(KSObject* object, KSContext* context, const MirelGL::MGLFontStyle& style) {
  if (!object || !context) return;
  // Goes out as an unsigned value, so a size of -12 below appears to the script as 4294967284. A
  // null face is written as empty text.
  context->SetIntegerMember(object, u"nStyles", static_cast<int64_t>(style.nStyles));
  // The script's view of the size is unsigned, like the styles.
  context->SetIntegerMember(object, u"nSize", static_cast<int64_t>(static_cast<uint32_t>(style.nSize)));
  context->SetStringMember(object, u"strFace", style.strFace ? style.strFace : u"");
  DropException(context);
}

void KSFontStyleClass::ReadFontStyle(KSContext* context, KSObject* object, MirelGL::MGLFontStyle& style,
                                     MSystem::SString& face) {
  if (!object || !context) return;
  ReadIntegerField(context, object, u"nStyles", style.nStyles);
  // The size passes through an unsigned copy to mirror WriteFontStyle. A script value of
  // 4294967284 keeps its 32 bits and becomes -12 again in the signed field.
  uint32_t size = static_cast<uint32_t>(style.nSize);
  ReadIntegerField(context, object, u"nSize", size);
  style.nSize = static_cast<int32_t>(size);
  // From here the style's face points into the caller's holder, even when the member was missing
  // and the old text was copied.
  ReadTextField(context, object, u"strFace", style.strFace, face);
}

// ---------------------------------------------------------------------------
// LetteringContext

void KSLetteringContextClass::DefineMembers(KSContext* context) {
  if (!context) return;
  // A default-built engine record supplies the starting values, so an untouched script object
  // describes the engine's own defaults.
  const MirelGL::MGLLetteringContext defaults;
  KSObject* prototype = SetRecordPrototype(this, context);
  AddObjectMember(context, prototype, u"rectWritable", u"Rect");
  const struct {
    const char16_t* name;
    int64_t value;
  } kIntegers[] = {
      {u"typeAlignment", defaults.typeAlignment},
      {u"flagVertical", defaults.flagVertical},
      {u"pitchChar", defaults.pitchChar},
      {u"offsetChar", defaults.offsetChar},
      {u"scalePitch", defaults.scalePitch},
      {u"pitchTab", defaults.pitchTab},
      {u"pitchLine", defaults.pitchLine},
      {u"widthIndent", defaults.widthIndent},
      {u"minHyphening", static_cast<uint32_t>(defaults.minHyphening)},
      {u"maxProhibition", static_cast<uint32_t>(defaults.maxProhibition)},
  };
  // Signed defaults keep their sign here, while the two limits cast in the table appear unsigned:
  // a default of -1 would show as 4294967295.
  for (const auto& row : kIntegers) context->CreateIntegerMember(prototype, row.name, row.value, 0);
  context->CreateStringMember(prototype, u"strProhibition", defaults.strProhibition, 0);
}

void KSLetteringContextClass::WriteLetteringContext(KSObject* object, KSContext* context,
                                                    const MirelGL::MGLLetteringContext& lettering) {
  if (!object || !context) return;
  // Without a rectangle object only this part is skipped; the members below are still written.
  if (KSObject* rect = MemberObject(context, object, u"rectWritable")) {
    const MirelGL::MGLImageBounds& r = lettering.rectWritable;
    context->SetIntegerMember(rect->GetObject(), u"x", r.left);
    context->SetIntegerMember(rect->GetObject(), u"y", r.top);
    // The engine's right and bottom edges are inclusive, hence the added 1: left 10 and right 19
    // give a width of 10, and right 9 gives 0. The 64-bit sum cannot overflow for extreme edges.
    context->SetIntegerMember(rect->GetObject(), u"w", static_cast<int64_t>(r.right) - r.left + 1);
    context->SetIntegerMember(rect->GetObject(), u"h", static_cast<int64_t>(r.bottom) - r.top + 1);
    // Gives back the reference MemberObject returned, after the last use of the rectangle.
    context->ReleaseObject(rect);
  }
  context->SetIntegerMember(object, u"typeAlignment", lettering.typeAlignment);
  context->SetIntegerMember(object, u"flagVertical", lettering.flagVertical);
  context->SetIntegerMember(object, u"pitchChar", lettering.pitchChar);
  context->SetIntegerMember(object, u"offsetChar", lettering.offsetChar);
  context->SetIntegerMember(object, u"scalePitch", lettering.scalePitch);
  context->SetIntegerMember(object, u"pitchTab", lettering.pitchTab);
  context->SetIntegerMember(object, u"pitchLine", lettering.pitchLine);
  context->SetIntegerMember(object, u"widthIndent", lettering.widthIndent);
  context->SetIntegerMember(object, u"minHyphening", static_cast<uint32_t>(lettering.minHyphening));
  context->SetIntegerMember(object, u"maxProhibition", static_cast<uint32_t>(lettering.maxProhibition));
  context->SetStringMember(object, u"strProhibition", lettering.strProhibition ? lettering.strProhibition : u"");
  DropException(context);
}

void KSLetteringContextClass::ReadLetteringContext(MirelGL::MGLLetteringContext& lettering, KSContext* context,
                                                   MSystem::SString& prohibition, KSObject* object) {
  if (!object || !context) return;
  if (KSObject* member = MemberObject(context, object, u"rectWritable")) {
    KSObject* rect = member->GetObject();
    // The engine rectangle is changed in place, one edge at a time, so the order of the steps
    // below matters.
    MirelGL::MGLImageBounds& r = lettering.rectWritable;
    // Width and height are read against the new left and top, so a
    // missing one keeps the old far edge.
    const int64_t right = r.right, bottom = r.bottom;
    // Left and top must be final before the sizes are worked out, as both the fallback sizes and
    // the far edges depend on them.
    ReadIntegerField(context, rect, u"x", r.left);
    ReadIntegerField(context, rect, u"y", r.top);
    // With old edges 10 to 19 and a script x of 15, the fallback width is 5 and the right edge
    // stays 19. If the script also gives w as 20, the right edge becomes 34.
    int64_t w = right - r.left + 1, h = bottom - r.top + 1;
    ReadIntegerField(context, rect, u"w", w);
    ReadIntegerField(context, rect, u"h", h);
    // The sum is made in 64 bits and cut to 32 only here, turning the size back into an inclusive
    // edge.
    r.right = static_cast<int32_t>(r.left + w - 1);
    r.bottom = static_cast<int32_t>(r.top + h - 1);
    context->ReleaseObject(member);
  }
  ReadIntegerField(context, object, u"typeAlignment", lettering.typeAlignment);
  ReadIntegerField(context, object, u"flagVertical", lettering.flagVertical);
  ReadIntegerField(context, object, u"pitchChar", lettering.pitchChar);
  ReadIntegerField(context, object, u"offsetChar", lettering.offsetChar);
  ReadIntegerField(context, object, u"scalePitch", lettering.scalePitch);
  ReadIntegerField(context, object, u"pitchTab", lettering.pitchTab);
  ReadIntegerField(context, object, u"pitchLine", lettering.pitchLine);
  ReadIntegerField(context, object, u"widthIndent", lettering.widthIndent);
  // Both limits take the unsigned route used when writing, so 4294967295 in the script becomes -1
  // in the record.
  uint32_t minimum = static_cast<uint32_t>(lettering.minHyphening);
  uint32_t maximum = static_cast<uint32_t>(lettering.maxProhibition);
  ReadIntegerField(context, object, u"minHyphening", minimum);
  ReadIntegerField(context, object, u"maxProhibition", maximum);
  lettering.minHyphening = static_cast<int32_t>(minimum);
  lettering.maxProhibition = static_cast<int32_t>(maximum);
  // The record now borrows its prohibition text from the caller's holder, which has to outlive
  // each use of the record.
  ReadTextField(context, object, u"strProhibition", lettering.strProhibition, prohibition);
}

// ---------------------------------------------------------------------------
// LetteringDecoration

void KSLetteringDecorationClass::DefineMembers(KSContext* context) {
  if (!context) return;
  KSObject* prototype = SetRecordPrototype(this, context);
  // All seven start at 0, so a fresh decoration has no flag set until the script sets one.
  for (const char16_t* name :
       {u"nFlags", u"rgbaBody", u"widthBorder", u"rgbaBorder", u"widthBorder2", u"rgbaBorder2", u"rgbaShadow"})
    context->CreateIntegerMember(prototype, name, 0, 0);
  AddObjectMember(context, prototype, u"ptShadow", u"Point");
  DeclareConstants(this, context, kDecorationConstants, RowCount(kDecorationConstants));
}

void KSLetteringDecorationClass::ReadDecoration(MirelGL::MGLLetterer::Decoration& decoration, KSContext* context,
                                                KSObject* object) {
  if (!object || !context) return;
  // Omitted members keep what the caller put in the decoration, so it should be initialised before
  // this call.
  ReadIntegerField(context, object, u"nFlags", decoration.nFlags);
  ReadIntegerField(context, object, u"rgbaBody", decoration.rgbaBody);
  uint32_t border = static_cast<uint32_t>(decoration.widthBorder);
  uint32_t border2 = static_cast<uint32_t>(decoration.widthBorder2);
  ReadIntegerField(context, object, u"widthBorder", border);
  ReadIntegerField(context, object, u"rgbaBorder", decoration.rgbaBorder);
  ReadIntegerField(context, object, u"widthBorder2", border2);
  ReadIntegerField(context, object, u"rgbaBorder2", decoration.rgbaBorder2);
  ReadIntegerField(context, object, u"rgbaShadow", decoration.rgbaShadow);
  // The widths become signed again here, so a large script value can turn negative before Clamp
  // sees it.
  decoration.widthBorder = static_cast<int32_t>(border);
  decoration.widthBorder2 = static_cast<int32_t>(border2);
  // Without a shadow point the old offset stays; a point with only x changes x alone.
  if (KSObject* member = MemberObject(context, object, u"ptShadow")) {
    ReadIntegerField(context, member->GetObject(), u"x", decoration.ptShadow.x);
    ReadIntegerField(context, member->GetObject(), u"y", decoration.ptShadow.y);
    context->ReleaseObject(member);
  }
  // Clamping comes last because it has to work on the widths and the offset just read.
  decoration.Clamp();
}

}  // namespace Kavren
