#include "kavren/natives/ks_2d_value_classes.h"

#include <gtest/gtest.h>

#include "natives_test_support.h"


namespace ks_2d_value_classes_test {
using namespace Kavren;
using kavren_test::ScriptCase;
using natives_test::NativesMachineTest;

using PointSizeRect = NativesMachineTest;

TEST_F(PointSizeRect, ConstructorsWriteTheirFieldsInOrder) {
  const ScriptCase cases[] = {
      {u"var p = new Point(3); return \"\" + p.x + \",\" + p.y;", u"3,0"},
      {u"var p = new Point(); return \"\" + p.x + \",\" + p.y;", u"0,0"},
      {u"var p = new Point(-7, 9); return \"\" + p.x + \",\" + p.y;", u"-7,9"},
      {u"var s = new Size(4, 5); return \"\" + s.w + \",\" + s.h;", u"4,5"},
      {u"var r = new Rect(1, 2, 3, 4); return \"\" + r.x + \",\" + r.y + \",\" + r.w + \",\" + r.h;", u"1,2,3,4"},
      {u"return Structure.sizeof(Point) + \",\" + Structure.sizeof(Size) + \",\" + Structure.sizeof(Rect);",
       u"8,8,16"},
      // 32-bit signed fields.
      {u"var p = new Point(0x7fffffff); p.x += 1; return p.x;", u"-2147483648"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(PointSizeRect, GeometryAndEmptiness) {
  const ScriptCase cases[] = {
      {u"return new Size(0, 5).isEmpty();", u"false"},
      {u"return new Size(0, 0).isEmpty();", u"true"},
      {u"return new Rect(0, 0, -1, 0).isEmpty();", u"false"},
      {u"return new Rect(9, 9, 0, 0).isEmpty();", u"true"},
      {u"var r = new Rect(10, 20, 30, 40); return r.isBounds(10, 20);", u"true"},
      {u"var r = new Rect(10, 20, 30, 40); return r.isBounds(40, 20);", u"false"},
      {u"var r = new Rect(10, 20, 30, 40); return r.isBounds(10, 60);", u"false"},
      {u"var r = new Rect(10, 20, 30, 40); return r.isBounds(39, 59);", u"true"},
      {u"return new Rect(0, 0, 10, 10).test(new Rect(10, 0, 5, 5));", u"false"},
      {u"return new Rect(0, 0, 10, 10).test(new Rect(9, 9, 5, 5));", u"true"},
      {u"var a = new Rect(0, 0, 10, 10).and(new Rect(5, 5, 10, 10)); return \"\"+a.x+\",\"+a.y+\",\"+a.w+\",\"+a.h;",
       u"5,5,5,5"},
      {u"var a = new Rect(0, 0, 10, 10).and(new Rect(20, 20, 5, 5)); return \"\"+a.x+\",\"+a.y+\",\"+a.w+\",\"+a.h;",
       u"0,0,0,0"},
      {u"var a = new Rect(0, 0, 10, 10).or(new Rect(20, 20, 5, 5)); return \"\"+a.x+\",\"+a.y+\",\"+a.w+\",\"+a.h;",
       u"0,0,25,25"},
      // An empty rectangle's position still counts.
      {u"var a = new Rect(5, 5, 1, 1).or(new Rect(0, 0, 0, 0)); return \"\"+a.x+\",\"+a.y+\",\"+a.w+\",\"+a.h;",
       u"0,0,6,6"},
      // Edges at the ends of the int range do not overflow.
      {u"return new Rect(0x7ffffff0, 0, 0x7fffffff, 1).test(new Rect(0, 0, 1, 1));", u"false"},
      {u"return new Rect(-2147483648, 0, 1, 1).isBounds(-2147483648, 0);", u"true"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(PointSizeRect, ResultsAreFreshValuesAndCopyReturnsItsReceiver) {
  const ScriptCase cases[] = {
      {u"var r = new Rect(1, 2, 3, 4); var p = r.getPosition(); p.x = 99; return \"\" + r.x + \",\" + p.x + \",\" + p.y;",
       u"1,99,2"},
      {u"var r = new Rect(1, 2, 3, 4); var s = r.getSize(); s.w = 99; return \"\" + r.w + \",\" + s.w + \",\" + s.h;",
       u"3,99,4"},
      {u"var r = new Rect(1, 2, 3, 4); var c = r.clone(); c.x = 7; return \"\" + r.x + \",\" + c.x + \",\" + c.h;",
       u"1,7,4"},
      {u"var r = new Rect(); var q = new Rect(5, 6, 7, 8); var c = r.copy(q); "
       u"return \"\" + (c === r) + \",\" + r.x + \",\" + r.h + \",\" + (c === q);",
       u"true,5,8,false"},
      {u"var r = new Rect(); r.setPosition(3, 4); r.setSize(5, 6); return \"\"+r.x+\",\"+r.y+\",\"+r.w+\",\"+r.h;",
       u"3,4,5,6"},
      {u"var r = new Rect(1, 2, 3, 4); r.clear(); return \"\"+r.x+\",\"+r.y+\",\"+r.w+\",\"+r.h;", u"0,0,0,0"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(PointSizeRect, MissingOrForeignValuesAnswerAsAbsent) {
  const ScriptCase cases[] = {
      {u"return new Rect(0, 0, 5, 5).test(null);", u"false"},
      {u"return new Rect(0, 0, 5, 5).and(null) == null;", u"true"},
      {u"return new Rect(0, 0, 5, 5).or(null) == null;", u"true"},
      {u"return new Rect(0, 0, 5, 5).copy(null) == null;", u"true"},
  };
  ExpectResults(cases, RowCount(cases));
}

// Methods called with receivers and arguments the script syntax cannot
// give them (no conversion of this on the way).
TEST_F(PointSizeRect, ForeignShortAndNullValuesGetNoException) {
  KSClass* sizeClass = vm->FindClass(u"Size");
  auto* rectClass = AsStructureClass(vm->FindClass(u"Rect"));
  ASSERT_TRUE(sizeClass && rectClass);
  KSObject* plain = ctx->NewObject();
  ctx->CreateIntegerMember(plain, u"w", 0, 0);
  ctx->CreateIntegerMember(plain, u"h", 3, 0);
  KSObject* rect = NewRectValue(ctx, 0, 0, 10, 10);
  // A Rect view of only 8 bytes.
  auto* shortBuffer = new KSArrayBuffer(ctx->GetBuiltinClass(kBuiltinArrayBuffer));
  ASSERT_TRUE(shortBuffer->Allocate(8));
  KSObject* shortRect = ctx->NewStructuredPointer(rectClass, shortBuffer, 0, -1);
  KSObject* one = ctx->NewInteger(1, 7);
  KSObject* withRect[] = {rect};
  KSObject* withShort[] = {shortRect};
  KSObject* withInts[] = {one, one};
  struct Row {
    KSClass* cls;
    KSObject* self;
    const char16_t* method;
    KSObject** arguments;
    int32_t count;
    const char16_t* result;
  } rows[] = {
      {sizeClass, plain, u"isEmpty", nullptr, 0, u"false"},  // member path: any object
      {rectClass, plain, u"isEmpty", nullptr, 0, u"false"},
      {rectClass, plain, u"isBounds", withInts, 2, u"false"},  // record path: no record
      {rectClass, plain, u"clone", nullptr, 0, u"<none>"},
      {rectClass, plain, u"and", withRect, 1, u"<none>"},
      {rectClass, rect, u"test", withShort, 1, u"false"},
      {rectClass, rect, u"copy", withShort, 1, u"<none>"},
      {rectClass, shortRect, u"isBounds", withInts, 2, u"false"},
      {rectClass, nullptr, u"isEmpty", nullptr, 0, u"true"},
      {rectClass, nullptr, u"test", withRect, 1, u"false"},
      {rectClass, nullptr, u"or", withRect, 1, u"<none>"},
      {rectClass, nullptr, u"getPosition", nullptr, 0, u"Point"},
      {rectClass, nullptr, u"clear", nullptr, 0, u"<none>"},
  };
  int index = 0;
  for (const Row& row : rows) {
    bool matched = true;
    KSObject* result = ctx->CallMethodOfClass(row.self, row.cls, row.method, row.arguments, row.count, 0, &matched);
    EXPECT_TRUE(matched) << index;
    EXPECT_FALSE(ctx->HasException()) << index;
    ctx->ClearException();
    std::u16string text = kavren_test::ObjectText(result);
    if (result && ks_cast<KSStructuredPointer>(result)) text = result->GetClass()->GetName().GetString();
    EXPECT_EQ(text, row.result) << index;
    ctx->ReleaseObject(result);
    ++index;
  }
  for (KSObject* object : {plain, rect, shortRect, one}) ctx->ReleaseObject(object);
}

}  // namespace
