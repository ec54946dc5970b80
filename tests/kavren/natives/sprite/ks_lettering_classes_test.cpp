// "FontStyle", "LetteringContext", "LetteringDecoration": prototypes and
// the conversions to and from the engine records.
#include "kavren/natives/sprite/ks_lettering_classes.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "sprite_test_support.h"


namespace ks_lettering_classes_test {
using Kavren::KSFontStyleClass;
using Kavren::KSLetteringContextClass;
using Kavren::KSLetteringDecorationClass;
using Kavren::RowCount;
using kavren_test::ScriptCase;

// Scripts build objects, C++ converts them to and from engine records, and the two meet in the
// machine member "o". Object runs a script and keeps its result there, Delete strips members
// before a read, and Forget(u"o") ends the use of the pointer.
class LetteringClasses : public sprite_test::SpriteMachineTest {
 protected:
  // The object the script returns, kept as the member "o".
  Kavren::KSObject* Object(const char16_t* text) {
    // A failed script gives a null pointer, which is why callers assert on the result before they
    // convert it.
    if (!Keep(u"o", text)) return nullptr;
    Kavren::KSObject* value = vm->GetMember(ctx, u"o");
    Kavren::KSObject* object = value ? value->GetObject() : nullptr;
    // The reference from GetMember is dropped here, so the caller gets a borrowed pointer. The
    // member "o" keeps the object reachable until Forget(u"o") or the next Object call.
    ctx->ReleaseObject(value);
    return object;
  }
  // Scripts have no member deletion: the test takes members off the way
  // the engine's own callers would see them missing.
  void Delete(Kavren::KSObject* object, std::initializer_list<const char16_t*> names) {
    // The result of DeleteMember goes straight to ReleaseObject, so the test holds no reference to
    // what was removed.
    for (const char16_t* name : names) ctx->ReleaseObject(object->DeleteMember(ctx, name));
  }
};

TEST_F(LetteringClasses, PrototypesHoldTheRecordDefaultsAndConstants) {
  const std::u16string prohibition(MirelGL::g_mglDefaultProhibition);
  // The length is pinned first because a script row below spells it out as the literal 44. A
  // change of the table has to change both.
  ASSERT_EQ(prohibition.size(), 44u);
  // The leading "" turns each + into string joining, so "0000true" is four zeros followed by the
  // instanceof result, and "124" is the three flags 1, 2 and 4, not a sum.
  const ScriptCase cases[] = {
      {u"var f = new FontStyle(); return \"\" + f.nStyles + \",\" + f.nSize + \",[\" + f.strFace + \"]\";", u"0,0,[]"},
      {u"return \"\" + FontStyle.styleItalic + \",\" + FontStyle.styleBold + \",\" + FontStyle.styleNoSmooth + \",\" + "
       u"FontStyle.StandardFont + \",\" + FontStyle.FixedPitchFont;",
       u"1,2,65536,Default,FixedDefault"},
      {u"var c = new LetteringContext(); return \"\" + c.scalePitch + \",\" + c.minHyphening + \",\" + "
       u"c.maxProhibition + \",\" + c.strProhibition.length() + \",\" + c.typeAlignment + \",\" + c.pitchLine;",
       u"65536,7,3,44,0,0"},
      {u"var r = new LetteringContext().rectWritable; return \"\" + r.x + r.y + r.w + r.h + (r instanceof Rect);",
       u"0000true"},
      {u"var d = new LetteringDecoration(); return \"\" + d.nFlags + d.rgbaBody + d.widthBorder + d.ptShadow.x + "
       u"(d.ptShadow instanceof Point);",
       u"0000true"},
      {u"return \"\" + LetteringDecoration.flagShadow + LetteringDecoration.flagBorder + "
       u"LetteringDecoration.flagBorder2;",
       u"124"},
      // Each instance owns its members: a change reaches neither the
      // prototype nor a second instance.
      {u"var a = new LetteringContext(); a.rectWritable.x = 5; return new LetteringContext().rectWritable.x;", u"0"},
  };
  ExpectResults(cases, RowCount(cases));
  // The table above checks just the length, so the characters themselves are compared here.
  EXPECT_EQ(Run(u"return new LetteringContext().strProhibition;"), prohibition);
}

TEST_F(LetteringClasses, FontStylesKeepWhatTheScriptLeftOut) {
  // Expected values after a read over a record holding 1, 12 and "Old". A member the script did
  // not set still counts as present through its default: the third row never sets strFace and ends
  // with "", not "Old". Its nStyles 0x100000002 loses the bit above 32 and leaves 2.
  struct Case {
    const char16_t* text;
    uint32_t styles;
    int32_t size;
    const char16_t* face;
    // Names taken off after the script has run and before the read, so that not even the default
    // is found.
    std::initializer_list<const char16_t*> deleted;
  } cases[] = {
      {u"var f = new FontStyle(); f.nStyles = 3; f.nSize = 24; f.strFace = \"Mono\"; return f;", 3, 24, u"Mono", {}},
      // Deleted members and values that do not convert keep the record.
      {u"var f = new FontStyle(); f.nStyles = 2; return f;", 2, 12, u"Old", {u"strFace", u"nSize"}},
      // Truncated to 32 bits.
      {u"var f = new FontStyle(); f.nStyles = 0x100000002; f.nSize = -1; return f;", 2, -1, u"", {}},
  };
  for (const Case& c : cases) {
    // Record and holder are new for each row, so a kept value cannot be one that an earlier row
    // left behind.
    MirelGL::MGLFontStyle style;
    style.nStyles = 1;
    style.nSize = 12;
    style.strFace = u"Old";
    MSystem::SString holder;
    Kavren::KSObject* object = Object(c.text);
    // The first 20 characters name the failing row. Each script text must be at least that long,
    // or the range would run past its end.
    ASSERT_NE(object, nullptr) << std::string(c.text, c.text + 20);
    Delete(object, c.deleted);
    KSFontStyleClass::ReadFontStyle(ctx, object, style, holder);
    EXPECT_EQ(style.nStyles, c.styles);
    EXPECT_EQ(style.nSize, c.size);
    EXPECT_EQ(std::u16string(style.strFace), c.face);
    // Pointers are compared, not text. This also holds for the row without strFace, so even the
    // kept "Old" ends up in the holder, which must therefore live as long as the record is used.
    EXPECT_EQ(style.strFace, holder.GetString());  // the record points at the holder
    Forget(u"o");
  }
  // Engine to script: the size is seen unsigned.
  MirelGL::MGLFontStyle style;
  // The top bit alone is set, so a signed conversion would show as a negative number instead of
  // 2147483648. The size -2 comes out as 4294967296 - 2 = 4294967294.
  style.nStyles = 0x80000000u;
  style.nSize = -2;
  style.strFace = u"Face";
  Kavren::KSObject* object = Object(u"return new FontStyle();");
  ASSERT_NE(object, nullptr);
  KSFontStyleClass::WriteFontStyle(object, ctx, style);
  // The script reads the same object through "o" that WriteFontStyle has just filled in place.
  EXPECT_EQ(Run(u"return \"\" + o.nStyles + \",\" + o.nSize + \",\" + o.strFace;"), u"2147483648,4294967294,Face");
}

TEST_F(LetteringClasses, LetteringContextsConvertTheirRectangleAndWidths) {
  struct Case {
    const char16_t* text;
    // Engine edges are inclusive while a script Rect has a width and height: x 10 with w 100 gives
    // right 10 + 100 - 1 = 109, and y 20 with h 50 gives bottom 69.
    MirelGL::MGLImageBounds rect;
    // The field has 16 bits, so 65537, which is 0x10001, is cut to 1.
    uint16_t alignment;
    // The low 32 bits of 0x180000000 are 0x80000000, which is INT32_MIN when read as signed.
    int32_t scale;
    // When set, rectWritable is removed before the read, and the record has to keep its {1, 2, 30,
    // 40}.
    bool withoutRect;
  } cases[] = {
      {u"var c = new LetteringContext(); c.rectWritable = new Rect(10, 20, 100, 50); return c;",
       {10, 20, 109, 69},
       0,
       65536,
       false},
      // Only x changed: the right edge stays (the engine rectangle of the
      // fixture is {1, 2, 30, 40}).
      {u"var c = new LetteringContext(); c.typeAlignment = 65537; c.scalePitch = 0x180000000; return c;",
       {1, 2, 30, 40},
       1,
       INT32_MIN,
       true},
  };
  for (const Case& c : cases) {
    MirelGL::MGLLetteringContext lettering;
    lettering.rectWritable = {1, 2, 30, 40};
    // This value and the cursor below are marks: the read must not write either of them, and the
    // checks after it look for the same numbers.
    lettering.pitchWideToNarrow = 9;
    lettering.ptCursor = {3, 4};
    MSystem::SString holder;
    Kavren::KSObject* object = Object(c.text);
    ASSERT_NE(object, nullptr);
    if (c.withoutRect) Delete(object, {u"rectWritable"});
    KSLetteringContextClass::ReadLetteringContext(lettering, ctx, holder, object);
    EXPECT_EQ(lettering.rectWritable.left, c.rect.left);
    EXPECT_EQ(lettering.rectWritable.top, c.rect.top);
    EXPECT_EQ(lettering.rectWritable.right, c.rect.right);
    EXPECT_EQ(lettering.rectWritable.bottom, c.rect.bottom);
    EXPECT_EQ(lettering.typeAlignment, c.alignment);
    EXPECT_EQ(lettering.scalePitch, c.scale);
    // No row sets minHyphening, so the 7 comes from the defaults of the script object.
    EXPECT_EQ(lettering.minHyphening, 7);
    // The words scripts never see are left alone.
    EXPECT_EQ(lettering.pitchWideToNarrow, 9);
    EXPECT_EQ(lettering.ptCursor.x, 3);
    EXPECT_EQ(std::u16string(lettering.strProhibition), std::u16string(MirelGL::g_mglDefaultProhibition));
    EXPECT_EQ(lettering.strProhibition, holder.GetString());
    Forget(u"o");
  }
  {
    // Written from the engine, then only "x" changed: the left edge moves,
    // the right one stays.
    MirelGL::MGLLetteringContext lettering;
    lettering.rectWritable = {1, 2, 30, 40};
    Kavren::KSObject* object = Object(u"return new LetteringContext();");
    ASSERT_NE(object, nullptr);
    KSLetteringContextClass::WriteLetteringContext(object, ctx, lettering);
    // The written width is 30 - 1 + 1 = 30 and the height 40 - 2 + 1 = 39. Setting x afterwards
    // does not touch w.
    EXPECT_EQ(Run(u"var r = o.rectWritable; r.x = 5; return \"\" + r.x + \",\" + r.y + \",\" + r.w + \",\" + r.h;"),
              u"5,2,30,39");
    MSystem::SString holder;
    KSLetteringContextClass::ReadLetteringContext(lettering, ctx, holder, object);
    EXPECT_EQ(lettering.rectWritable.left, 5);
    EXPECT_EQ(lettering.rectWritable.top, 2);
    // The right edge is worked out again from the members: 5 + 30 - 1 = 34. With w present, moving
    // x shifts the rectangle and keeps its width.
    EXPECT_EQ(lettering.rectWritable.right, 34);
    EXPECT_EQ(lettering.rectWritable.bottom, 40);
    Forget(u"o");
  }
  {
    // A rectangle object holding only "x": the left edge moves and the
    // missing width keeps the right edge.
    MirelGL::MGLLetteringContext lettering;
    lettering.rectWritable = {1, 2, 30, 40};
    Kavren::KSObject* object = Object(u"return new LetteringContext();");
    ASSERT_NE(object, nullptr);
    // The default Rect carries all four members, so it is taken off and replaced by a bare object
    // that has x alone.
    Delete(object, {u"rectWritable"});
    Kavren::KSObject* rect = ctx->NewObject();
    ctx->CreateIntegerMember(rect, u"x", 5, 0);
    ctx->ReleaseObject(object->CreateMember(ctx, u"rectWritable", rect));
    MSystem::SString holder;
    KSLetteringContextClass::ReadLetteringContext(lettering, ctx, holder, object);
    EXPECT_EQ(lettering.rectWritable.left, 5);
    EXPECT_EQ(lettering.rectWritable.top, 2);
    // With no w to add, the engine's own right edge 30 remains, so the rectangle gets narrower
    // instead of moving.
    EXPECT_EQ(lettering.rectWritable.right, 30);
    EXPECT_EQ(lettering.rectWritable.bottom, 40);
    Forget(u"o");
  }
  // The default engine rectangle {0, 0, -1, -1} reads as {0, 0, 0, 0}.
  MirelGL::MGLLetteringContext lettering;
  lettering.maxProhibition = -1;
  // The sevens differ from the expected zeros, so the zeros must come from the write: -1 - 0 + 1 =
  // 0 for both width and height.
  Kavren::KSObject* object =
      Object(u"var c = new LetteringContext(); c.rectWritable = new Rect(7, 7, 7, 7); return c;");
  ASSERT_NE(object, nullptr);
  KSLetteringContextClass::WriteLetteringContext(object, ctx, lettering);
  EXPECT_EQ(Run(u"var r = o.rectWritable; return \"\" + r.x + r.y + r.w + r.h + \",\" + o.maxProhibition;"),
            u"0000,4294967295");
}

TEST_F(LetteringClasses, DecorationsAreClampedAndKeepTheirGradient) {
  const uint32_t gradient[2] = {1, 2};
  MirelGL::MGLLetterer::Decoration decoration;
  decoration.pGradation = gradient;
  decoration.nGradationCount = 2;
  // widthBorder and ptShadow.x lie outside their ranges on purpose, while the other values are
  // within range and must arrive unchanged.
  Kavren::KSObject* object = Object(
      u"var d = new LetteringDecoration(); d.nFlags = 7; d.rgbaBody = 0xFF00FF00; d.widthBorder = 100; "
      u"d.widthBorder2 = 3; d.rgbaBorder = 5; d.rgbaBorder2 = 6; d.rgbaShadow = 8; d.ptShadow.x = -1000; "
      u"d.ptShadow.y = 12; return d;");
  ASSERT_NE(object, nullptr);
  KSLetteringDecorationClass::ReadDecoration(decoration, ctx, object);
  EXPECT_EQ(decoration.nFlags, 7u);
  EXPECT_EQ(decoration.rgbaBody, 0xFF00FF00u);
  // 100 is cut to the upper limit 32. The 3 of widthBorder2 passes as it is.
  EXPECT_EQ(decoration.widthBorder, 32);
  EXPECT_EQ(decoration.widthBorder2, 3);
  EXPECT_EQ(decoration.rgbaBorder, 5u);
  EXPECT_EQ(decoration.rgbaBorder2, 6u);
  EXPECT_EQ(decoration.rgbaShadow, 8u);
  // -1000 is raised to the lower limit -256.
  EXPECT_EQ(decoration.ptShadow.x, -256);
  EXPECT_EQ(decoration.ptShadow.y, 12);
  // The read leaves the gradient alone, so the record still points at the test's own array, with
  // its count.
  EXPECT_EQ(decoration.pGradation, gradient);
  EXPECT_EQ(decoration.nGradationCount, 2u);
  Forget(u"o");
  // A plain object with none of the members changes nothing.
  MirelGL::MGLLetterer::Decoration untouched;
  untouched.widthBorder = 4;
  // A plain Object lacks the LetteringDecoration defaults. With those present, the read would put
  // 0 into widthBorder and rgbaBody.
  object = Object(u"return new Object();");
  ASSERT_NE(object, nullptr);
  KSLetteringDecorationClass::ReadDecoration(untouched, ctx, object);
  // The test never sets this field: it is the engine record's own default, which differs from the
  // script default 0.
  EXPECT_EQ(untouched.rgbaBody, 0xFFFFFFFFu);
  EXPECT_EQ(untouched.widthBorder, 4);
}

}  // namespace
