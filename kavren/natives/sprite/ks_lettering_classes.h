// "FontStyle", "LetteringContext" and "LetteringDecoration": plain classes
// whose instances are copies of a prototype object holding the members of
// the engine's text-layout records, and the conversions between those
// objects and the records that the text sprites, the key listener's
// composition form and the skins use.
//
// Rules of the conversions:
//  - engine to script assigns every member by name (unsigned fields
//    zero-extended, signed ones sign-extended);
//  - script to engine reads each member by name: a missing member, one
//    without a value and one that does not convert keep the field; a value
//    is stored truncated to the field's width (16 bits for typeAlignment
//    and flagVertical, 32 for the others);
//  - a text member is copied into the caller's text holder, which the
//    caller keeps while the record is used; the record points at it;
//  - nothing raises: exceptions of member accesses are dropped.
#pragma once
#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_letterer.h"
#include "kavren/natives/ks_native_frame.h"

namespace Kavren {

class KSFontStyleClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSClass::KSClass;
  void DefineMembers(KSContext* context) override;

  static void WriteFontStyle(KSObject* object, KSContext* context, const MirelGL::MGLFontStyle& style);
  static void ReadFontStyle(KSContext* context, KSObject* object, MirelGL::MGLFontStyle& style, MSystem::SString& face);
};

class KSLetteringContextClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSClass::KSClass;
  void DefineMembers(KSContext* context) override;

  // ptCursor and the two wide/narrow pitches are not the script's: they
  // are neither written nor read.
  static void WriteLetteringContext(KSObject* object, KSContext* context,
                                    const MirelGL::MGLLetteringContext& lettering);
  static void ReadLetteringContext(MirelGL::MGLLetteringContext& lettering, KSContext* context,
                                   MSystem::SString& prohibition, KSObject* object);
};

class KSLetteringDecorationClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  using KSClass::KSClass;
  void DefineMembers(KSContext* context) override;

  // The gradient fields stay as they are; widths and the shadow offset are
  // clamped (Decoration::Clamp) after reading.
  static void ReadDecoration(MirelGL::MGLLetterer::Decoration& decoration, KSContext* context, KSObject* object);
};

}  // namespace Kavren
