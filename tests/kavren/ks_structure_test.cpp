// Structures: layouts as a C compiler lays them out, default images,
// member access through reference numbers and views, casts between
// containing and contained structures, and the sizes that must not wrap.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "kavren/ks_array_buffer.h"
#include "kavren/ks_generic_object.h"
#include "kavren/ks_native_object.h"
#include "kavren/ks_structure.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"

namespace ks_structure_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;
using kavren_test::RunScript;

using Case = kavren_test::ScriptCase;

// The same layouts as the compiler's own.
struct CByteIntByte {
  int8_t a;
  // The int needs an offset divisible by 4, so three bytes of padding follow a and b lands at 4.
  // The last byte is at 8, and the size is rounded up from 9 to 12 so that array elements stay
  // aligned.
  int32_t b;
  int8_t c;
};
struct CByteDouble {
  int8_t a;
  double d;
};
struct CByteLong {
  int8_t a;
  // A script long has 8 bytes on every platform, so its counterpart is int64_t; the width of a C
  // long differs between platforms.
  int64_t l;
};
struct CInner {
  int16_t s;
  double d;
};
// Covers an embedded structure and an array together. Where a double is aligned to 8, in starts at
// 8 and takes 16 bytes, v takes 24 to 35, z sits at 36, and the size is rounded up to 40. The
// strictest member, here the double inside CInner, sets the alignment of the whole.
struct COuter {
  int8_t a;
  CInner in;
  int32_t v[3];
  int8_t z;
};

// Tests add definitions with Define and then either fetch the classes with Structures, to examine
// them natively, or run a script after them with Script. Both put the whole prelude in front, so
// the definitions are run anew each time. Classes that are to be compared with one another must
// therefore come from a single Structures call.
class StructureTest : public MachineTest {
 protected:
  // Runs the definitions and answers the structure classes named (kept by
  // the machine); the names are also kept as a prelude for Script().
  void Define(const char16_t* text) {
    m_prelude += text;
    m_prelude += u" ";
  }
  KSStructuredPointerClass* Structure(const char16_t* name) {
    // An ASSERT that fails in Structures leaves that helper but not the test, so this stays null
    // when the definitions do not compile.
    KSStructuredPointerClass* one = nullptr;
    Structures({name}, {&one});
    return one;
  }
  // Classes of one run of the definitions.
  void Structures(std::initializer_list<const char16_t*> names,
                  std::initializer_list<KSStructuredPointerClass**> out) {
    // Builds a script that returns the classes in an array: the names A and D give "return [A,D,",
    // and the last comma is then turned into "]". At least one name is needed, or the unit
    // replaced would be the opening bracket.
    std::u16string text = m_prelude + u"return [";
    for (const char16_t* name : names) text += std::u16string(name) + u",";
    text.back() = u']';
    text += u";";
    auto* script = new KSScript;
    KSSourceParser parser(text.c_str());
    MSystem::SParserErrorTracer tracer;
    ASSERT_EQ(script->CompileParser(ctx, parser, &tracer), 0);
    KSCodeStream stream(script, 0, -1);
    KSObject* value = ctx->RunCode(stream, nullptr);
    // The script object is needed only while its code runs; the array in value and the classes in
    // it outlive it.
    script->Release();
    EXPECT_EQ(PendingMessage(ctx), u"");
    ctx->ClearException();
    int64_t i = 0;
    for (KSStructuredPointerClass** slot : out) {
      KSObject* element = value ? value->GetElementAt(ctx, i++) : nullptr;
      *slot = AsStructureClass(element ? element->GetObject() : nullptr);
      // Drops the reference to the element, not the class behind it. The pointers handed out are
      // borrowed, so a test must not release them.
      ctx->ReleaseObject(element);
    }
    ctx->ClearException();
    ctx->ReleaseObject(value);
  }
  // The class pointer is borrowed from the machine, so a reference is added for the registration
  // to hold.
  void Register(KSStructuredPointerClass* cls) { vm->RegisterClass(static_cast<KSClass*>(KSObject::AddRef(cls)), 1); }
  // The script after the definitions.
  std::u16string Script(const char16_t* text) {
    const std::u16string whole = m_prelude + text;
    return RunScript(ctx, whole.c_str());
  }
  void ExpectScripts(const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) EXPECT_EQ(Script(cases[i].text), cases[i].result) << i;
  }
  uint32_t OffsetOfField(KSStructuredPointerClass* cls, const char16_t* name) {
    const KSStructuredPointerClass::Field* field = cls ? cls->FindField(name) : nullptr;
    // A missing field or a null class gives an offset that no layout in these tests can have, so
    // the comparison fails instead of reading through null.
    return field ? field->offset : 0xFFFFFFFF;
  }
  std::u16string m_prelude;
};

TEST_F(StructureTest, LayoutsMatchTheCompilers) {
  Define(u"struct A { byte a; int b; byte c; }");
  Define(u"struct D { byte a; double d; }");
  Define(u"struct L { byte a; long l; }");
  Define(u"struct In { short s; double d; }");
  Define(u"struct Out { byte a; In in; int v[3]; byte z; }");
  KSStructuredPointerClass *a, *d, *l, *out;
  Structures({u"A", u"D", u"L", u"Out"}, {&a, &d, &l, &out});
  ASSERT_TRUE(a && d && l && out);
  EXPECT_EQ(OffsetOfField(a, u"b"), offsetof(CByteIntByte, b));
  EXPECT_EQ(OffsetOfField(a, u"c"), offsetof(CByteIntByte, c));
  EXPECT_EQ(a->GetStructureSize(), sizeof(CByteIntByte));
  EXPECT_EQ(a->GetStructureAlignment(), alignof(CByteIntByte));
  EXPECT_EQ(OffsetOfField(d, u"d"), offsetof(CByteDouble, d));
  EXPECT_EQ(d->GetStructureSize(), sizeof(CByteDouble));
  EXPECT_EQ(OffsetOfField(l, u"l"), offsetof(CByteLong, l));
  EXPECT_EQ(OffsetOfField(out, u"in"), offsetof(COuter, in));
  EXPECT_EQ(OffsetOfField(out, u"v"), offsetof(COuter, v));
  EXPECT_EQ(OffsetOfField(out, u"z"), offsetof(COuter, z));
  EXPECT_EQ(out->GetStructureSize(), sizeof(COuter));
  EXPECT_EQ(out->GetStructureAlignment(), alignof(COuter));
  // The offset order follows the layout, not the names.
  const auto& order = out->GetSortedFieldOrder();
  ASSERT_EQ(order.GetLength(), 4u);
  const char16_t* expected[] = {u"a", u"in", u"v", u"z"};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(std::u16string(out->GetFieldName(order[i])), expected[i]) << i;
}

TEST_F(StructureTest, MembersFromScript) {
  Define(u"struct P { int x = 1; int y = 2; }");
  Define(u"struct Z { int x; double d; }");
  Define(u"struct Arr { byte a; int v[3]; }");
  Define(u"struct In { short s; double d = 1.5; }");
  Define(u"struct Out { byte a; In in; In two[2]; }");
  // The leading "" makes each + join text: p[2].x + p[2].y shows 1 and 2 as "12", not 3. Pointer
  // steps count whole structures: with two P of 8 bytes, p + 1 is at offset 8 with 8 bytes left, q
  // - 1 is back at 0, and r[1].y reads the 4 stored through q.y. P q = p is a second view of the
  // same bytes, while equals compares contents and raises for a class that cannot be cast.
  const Case cases[] = {
      {u"P p = new P(); return \"\" + p.x + \",\" + p.y;", u"1,2"},
      {u"P p = new P(); p.x = 7; p.y += 3; return \"\" + p.x + \",\" + p.y + \",\" + p.getBytes();", u"7,5,8"},
      {u"P p = new P(3); return \"\" + p.length() + \",\" + p[2].x + p[2].y + \",\" + p[1].getOffset();", u"3,12,8"},
      {u"P p = new P(3); p[3];", u"!指標が範囲外です"},
      {u"Z z = new Z(); return \"\" + z.x + \",\" + z.d;", u"0,0."},
      {u"Arr r = new Arr(); Int32Pointer v = r.v; v[2] = 9; return \"\" + v.length() + \",\" + v.getBytes() + \",\""
       u" + v.getOffset() + \",\" + r.v[2];",
       u"3,12,4,9"},
      {u"Out o = new Out(); return \"\" + o.in.d + \",\" + o.two[1].d + \",\" + o.two.length();", u"1.5,1.5,2"},
      {u"P p = new P(); p.w = 1;", u"!w メンバが見つかりません"},
      {u"P p = new P(); p.x = null;", u"!バッファへ書き込めないオブジェクトです"},
      {u"P p; return p.x;", u"!不正な構造体ポインタのメンバ参照です"},
      {u"P p = new P(); return Structure.sizeof(P) + \",\" + Structure.sizeof(p) + \",\" + Structure.sizeof(Object);",
       u"8,8,0"},
      {u"P p = new P(); P q = new P(); return \"\" + p.equals(q); ", u"true"},
      {u"P p = new P(); P q = new P(); q.y = 3; return \"\" + p.equals(q); ", u"false"},
      {u"P p = new P(); Z z = new Z(); p.equals(z);", u"!Z から P へキャストできません"},
      {u"P p = new P(2); P q = p + 1; q.y = 4; P r = q - 1; return \"\" + q.getOffset() + \",\" + q.getBytes() + \",\" + r[1].y;",
       u"8,8,4"},
      {u"P p = new P(); P q = p; q.x = 5; return p.x;", u"5"},
      {u"P p = new P(); p = null; return \"\" + p;", u"null"},
      {u"P p = new P(); p = new Int32Pointer(2);", u"!ポインタに変換できません"},
  };
  ExpectScripts(cases, std::size(cases));
}

TEST_F(StructureTest, NativeMemberAndElementStores) {
  Define(u"struct P { int x; int y; }");
  KSStructuredPointerClass* p = Structure(u"P");
  ASSERT_NE(p, nullptr);
  // NewStructuredPointer takes over the reference to the buffer, so the result of NewBuffer is
  // passed on without being released here. The position is 0, and a length of -1 lets the window
  // run to the end of the buffer, which makes both elements reachable.
  KSObject* pointer = ctx->NewStructuredPointer(p, p->NewBuffer(ctx, 2), 0, -1);
  EXPECT_EQ(ctx->SetIntegerMember(pointer, u"y", 12), 0);
  EXPECT_EQ(ctx->GetIntegerMember(pointer, u"y", 0, nullptr), 12);
  KSObject* result = pointer->SetMember(ctx, u"w", ctx->NewInteger(1, 5));
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"w は未定義のメンバです");
  ctx->ClearException();
  result = pointer->SetMember(ctx, u"x", nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"null を代入しようとしています");
  ctx->ClearException();
  ctx->ReleaseObject(result);
  EXPECT_EQ(pointer->SetElementAt(ctx, 0, ctx->NewInteger(1, 5)), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"構造体配列への代入操作は無効です");
  ctx->ClearException();
  // SetElementAt raises when asked to replace a whole structure. The native helper meets the same
  // refusal but only answers 1 and leaves no exception pending, so its callers have to look at the
  // return value.
  EXPECT_EQ(ctx->SetIntegerElement(pointer, 1, 3), 1);
  EXPECT_FALSE(ctx->HasException());
  EXPECT_EQ(pointer->GetElementAt(ctx, -1), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"指標が範囲外です");
  ctx->ClearException();
  // 2^40 cut to 32 bits is 0, so an index narrowed before the range check would give the first
  // element.
  EXPECT_EQ(pointer->GetElementAt(ctx, int64_t{1} << 40), nullptr);
  ctx->ClearException();
  // Moving by a count whose byte distance wraps in 32 bits gives nothing.
  for (int64_t n : {int64_t{0x20000000}, int64_t{-0x20000000}, int64_t{0x100000000}, int64_t{-1}}) {
    // With 8 bytes per structure, 0x20000000 elements are 2^32 bytes, which is 0 in 32 bits and
    // would give the same window again. 0x100000000 is already 0 when cut to 32 bits. A count of
    // -1 is refused by both operators, even by OpSubtract, where it would lead to the second
    // element.
    KSObject* count = ctx->NewInteger(n, 7);
    EXPECT_EQ(pointer->OpAdd(ctx, count), nullptr) << n;
    EXPECT_EQ(pointer->OpSubtract(ctx, count), nullptr) << n;
    ctx->ReleaseObject(count);
  }
  ctx->ClearException();
  ctx->ReleaseObject(pointer);
}

// The default image is the block of bytes that NewBuffer repeats for each structure. It is empty
// when no field has an initial value, and also when the values given are all zero, as in Zero. Q
// has its own image of 12 bytes with 3 at offset 8, and its x and y are 0 although P sets them to
// 1 and 2.
TEST_F(StructureTest, DefaultImages) {
  Define(u"struct P { int x = 1; int y = 2; }");
  Define(u"struct Zero { int x = 0; double d = 0.0; }");
  Define(u"struct Q extends P { int z = 3; }");
  Define(u"struct None { int x; double d; }");
  KSStructuredPointerClass *p, *zero, *q, *none;
  Structures({u"P", u"Zero", u"Q", u"None"}, {&p, &zero, &q, &none});
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->GetDefaultImage().GetLength(), 0u);
  ASSERT_TRUE(p && zero && q);
  EXPECT_EQ(p->GetDefaultImage().GetLength(), 8u);
  EXPECT_EQ(zero->GetDefaultImage().GetLength(), 0u);
  // Inherited fields start at zero: the base's image is not taken over.
  ASSERT_EQ(q->GetDefaultImage().GetLength(), 12u);
  EXPECT_EQ(q->GetDefaultImage()[0], 0);
  EXPECT_EQ(q->GetDefaultImage()[8], 3);
  EXPECT_EQ(Script(u"Q q = new Q(); return \"\" + q.x + q.y + q.z;"), u"003");
  // A buffer of three structures carries three images.
  KSArrayBuffer* buffer = p->NewBuffer(ctx, 3);
  ASSERT_NE(buffer, nullptr);
  ASSERT_EQ(buffer->GetSize(), 24u);
  for (uint32_t i = 0; i < 3; ++i) {
    // Looks at the low byte of each int: x is at i * 8 and y at i * 8 + 4, so the third structure
    // has its 1 at byte 16 and its 2 at byte 20.
    EXPECT_EQ(buffer->GetMemory()[i * 8], 1) << i;
    EXPECT_EQ(buffer->GetMemory()[i * 8 + 4], 2) << i;
  }
  ctx->ReleaseObject(buffer);
  // Lists give nested and array initial values.
  Define(u"struct In { short s; int t; }");
  Define(u"struct Out { In in = [5, 6, 7]; byte b[3]; }");
  // The list has one value too many: 5 goes to s and 6 to t, and the 7 is dropped. Had it been
  // written on past the end of In, it would appear in b[0], the next byte of Out.
  EXPECT_EQ(Script(u"Out o = new Out(); return \"\" + o.in.s + o.in.t + o.b[0];"), u"560");
  const Case bad[] = {
      {u"struct B1 { int x = new Object(); }", u"!構造体メンバの不正な初期値です"},
      {u"struct B2 { Object o = 1; }", u"!構造体の初期値が不正です"},
      {u"struct B3 { int v[2] = 1; }", u"!構造体メンバの初期値が記述されています"},
      {u"struct B4 { int v[2][2]; }", u"!構造体メンバに多次元配列は使用できません"},
      {u"struct B5 { int v[0]; }", u"!構造体メンバの配列長が不正です"},
      {u"struct B6 { int v[-1]; }", u"!構造体メンバの配列長が不正です"},
      {u"struct B7 { int v[\"x\"]; }", u"!構造体メンバの配列長が不正です"},
  };
  for (const Case& c : bad) {
    const std::u16string got = Script(c.text);
    // The first message raised by the definition.
    EXPECT_EQ(got.substr(0, std::u16string(c.result).size()), c.result);
  }
}

TEST_F(StructureTest, StatementErrors) {
  Define(u"struct S { int x; }");
  Define(u"class C { }");
  // Declaring S again without a body is harmless, but a second body is refused. A structure that
  // is only declared can be the type of a field, where it adds no bytes, but not a base. Naming
  // one base twice is reported as a cycle. The last row runs a local definition twice without a
  // clash and adds 5 + 5.
  const Case cases[] = {
      {u"struct S { int y; }", u"!S 構造体が二重定義されています"},
      {u"struct S;", u"<none>"},
      {u"struct T extends C { }", u"!派生元構造体が不正です"},
      {u"struct T2 extends Nothing { }", u"!派生元構造体が不正です"},
      {u"struct T3 ", u"!構造体実装がありません"},
      {u"struct C { }", u"!C は構造体ではありません"},
      {u"class K extends S { }", u"!クラスが構造体から派生しています"},
      {u"struct N { int a; N self; }", u"!構造体が入れ子になっています"},
      {u"struct Self extends Self { }", u"!派生元構造体が不正です"},
      {u"struct F; struct G extends F { }", u"!派生元クラスが未定義です"},
      {u"struct F; struct G extends S, F { }", u"!派生元クラスが未定義です"},
      {u"struct G extends S, S { }", u"!実装インターフェースが循環しています"},
      {u"struct F; struct G { F f; } G g = new G(); return g.getBytes();", u"0"},
      {u"function f() { struct L { int x = 5; } return new L(); } var a = f(); var b = f(); return a.x + b.x;", u"10"},
  };
  ExpectScripts(cases, std::size(cases));
}

// C is laid out as A's a at 0, B's b at 4, E's double at 8 and c at 16. OffsetOf walks the whole
// chain, so it finds A inside C through B, and it answers -1 when asked the other way round, from
// the part to the structure that contains it.
TEST_F(StructureTest, DerivedAndEmbeddedStructures) {
  Define(u"struct A { int a = 1; }");
  Define(u"struct B extends A { int b = 2; }");
  Define(u"struct E { double e; }");
  Define(u"struct C extends B, E { int c; int a; }");
  Define(u"struct U { int u; }");
  KSStructuredPointerClass *a, *b, *c, *e, *u;
  Structures({u"A", u"B", u"C", u"E", u"U"}, {&a, &b, &c, &e, &u});
  ASSERT_TRUE(a && b && c && e);
  EXPECT_EQ(b->OffsetOf(a), 0);
  EXPECT_EQ(c->OffsetOf(e), 8);
  EXPECT_EQ(c->OffsetOf(a), 0);
  EXPECT_EQ(a->OffsetOf(b), -1);
  EXPECT_EQ(c->GetBaseOffset(e), 8);
  // The later "a" field does not hide the inherited one.
  EXPECT_EQ(OffsetOfField(c, u"a"), 0u);
  EXPECT_EQ(OffsetOfField(c, u"e"), 8u);
  const Case cases[] = {
      {u"B b = new B(); b.a = 4; b.b = 5; A a = b; return \"\" + a.a + \",\" + a.getBytes();", u"4,4"},
      {u"A a = new A(); B b = new B(); b = a;", u"!ポインタ型を変換できません"},
      {u"C c = new C(); c.e = 2.5; E e = c; return \"\" + e.e + \",\" + e.getOffset();", u"2.5,8"},
  };
  ExpectScripts(cases, std::size(cases));

  // Strict casts refuse a containing class; lenient ones view the bytes
  // before.
  KSArrayBuffer* buffer = c->NewBuffer(ctx, 1);
  ASSERT_NE(buffer, nullptr);
  KSObject* ofC = ctx->NewStructuredPointer(c, buffer, 0, -1);
  // Casting to a contained structure moves the view by its offset, here to 8, and narrows the
  // window to that part.
  KSObject* asE = e->CastValue(ctx, ofC, 0);
  ASSERT_NE(asE, nullptr);
  EXPECT_EQ(static_cast<KSStructuredPointer*>(asE)->GetPosition(), 8u);
  EXPECT_EQ(c->CastValue(ctx, asE, 0), nullptr);
  // The cast view holds E's bytes only: too few for a C before it.
  EXPECT_EQ(c->CastValue(ctx, asE, 1), nullptr);
  // The pointer made first took over the only reference to the buffer, and the next one will take
  // over another, so it has to be added here.
  KSObject::AddRef(buffer);
  KSObject* toEnd = ctx->NewStructuredPointer(e, buffer, 8, -1);
  // The lenient cast goes back by E's offset in C: position 8 becomes 0. It works for toEnd
  // because that window runs to the end of the buffer, so all 24 bytes of a C are there. The
  // window of asE ends at 16.
  KSObject* back = c->CastValue(ctx, toEnd, 1);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(static_cast<KSStructuredPointer*>(back)->GetPosition(), 0u);
  EXPECT_EQ(static_cast<KSStructuredPointer*>(back)->GetWindowLength(), c->GetStructureSize());
  KSObject* asB = b->CastValue(ctx, ofC, 0);
  EXPECT_NE(asB, nullptr);
  // An unrelated structure and a plain object do not cast.
  EXPECT_EQ(u->CastValue(ctx, ofC, 1), nullptr);
  // Casting null gives a pointer object that reads as null, which is different from the nullptr of
  // a refused cast.
  KSObject* nullCast = c->CastValue(ctx, nullptr, 0);
  ASSERT_NE(nullCast, nullptr);
  EXPECT_EQ(ObjectText(nullCast), u"null");
  for (KSObject* o : {ofC, asE, back, nullCast, asB, toEnd}) ctx->ReleaseObject(o);
}

// The view covers only bytes 16 to 23, while the mark 42 is at byte 99. Finding the mark in the
// copy shows that the whole buffer was duplicated and not just the window, with the position kept
// at 16. Writing x through the copy must then leave the view's x at 0.
TEST_F(StructureTest, DuplicateCopiesTheWholeBuffer) {
  Define(u"struct P { int x; int y; }");
  KSStructuredPointerClass* p = Structure(u"P");
  ASSERT_NE(p, nullptr);
  auto* buffer = new KSArrayBuffer(ctx->GetBuiltinClass(kBuiltinArrayBuffer));
  ASSERT_TRUE(buffer->Allocate(100));
  buffer->GetMemory()[99] = 42;
  KSArrayBuffer* kept = buffer;
  // Keeps the buffer alive beyond the view that takes it over, so that its address can still be
  // compared.
  KSObject::AddRef(kept);
  KSObject* view = ctx->NewStructuredPointer(p, buffer, 16, 8);
  KSObject* copy = view->Duplicate(ctx);
  auto* copied = ks_cast<KSStructuredPointer>(copy);
  ASSERT_NE(copied, nullptr);
  ASSERT_NE(copied->GetBuffer(), kept);
  EXPECT_EQ(copied->GetBuffer()->GetSize(), 100u);
  EXPECT_EQ(copied->GetBuffer()->GetMemory()[99], 42);
  EXPECT_EQ(copied->GetPosition(), 16u);
  EXPECT_EQ(ctx->SetIntegerMember(copy, u"x", 77), 0);
  EXPECT_EQ(ctx->GetIntegerMember(copy, u"x", -1, nullptr), 77);
  EXPECT_EQ(ctx->GetIntegerMember(view, u"x", -1, nullptr), 0);
  // Clone is another view of the same bytes.
  KSObject* clone = view->Clone(ctx);
  EXPECT_EQ(ks_cast<KSStructuredPointer>(clone)->GetBuffer(), kept);
  EXPECT_TRUE(view->Equals(clone));
  for (KSObject* o : {view, copy, clone}) ctx->ReleaseObject(o);
  ctx->ReleaseObject(kept);
}

// With a size of 0, dividing the window by the size is impossible, so GetElementCount answers the
// largest 32-bit int. The alignment stays 1, since an alignment of 0 could not be used to round
// offsets.
TEST_F(StructureTest, EmptyStructuresCountAsManyAsAnIntHolds) {
  Define(u"struct E { }");
  KSStructuredPointerClass* e = Structure(u"E");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->GetStructureSize(), 0u);
  EXPECT_EQ(e->GetStructureAlignment(), 1u);
  KSObject* pointer = ctx->NewStructuredPointer(e, e->NewBuffer(ctx, 5), 0, -1);
  EXPECT_EQ(pointer->GetElementCount(), 2147483647);
  ctx->ReleaseObject(pointer);
}

// Sizes that would wrap in 32 bits are refused before anything is
// allocated.
TEST_F(StructureTest, HugeCountsAllocateNothing) {
  Define(u"struct P { int x; int y; }");
  KSStructuredPointerClass* p = Structure(u"P");
  ASSERT_NE(p, nullptr);
  kavren_test::RefusingLargeBlocks refusing;
  EXPECT_EQ(p->NewBuffer(ctx, 0x7FFFFFFF), nullptr);
  EXPECT_EQ(p->NewBuffer(ctx, 0x20000000), nullptr);  // 4 GiB, 0 in 32 bits
  // The counts are chosen by their byte sizes. 0x20000000 structures of 8 bytes and 0x40000000
  // ints of 4 are both 2^32, which wraps to 0. 0x10000000 structures are 2^31, which no longer
  // fits a signed int. In Big2 each array alone is 2^31 bytes and the two together make 2^32, so
  // the sum of the fields needs the check too. A negative count is no error and gives an empty
  // pointer.
  const Case cases[] = {
      {u"P p = new P(0x7FFFFFFF);", u"!P の初期値が不正です"},
      {u"P p = new P(0x20000000);", u"!P の初期値が不正です"},
      {u"P p = new P(0x10000000); return \"\" + p;", u"!P の初期値が不正です"},
      {u"P p = new P(-5); return p.length() + \",\" + p.getBytes();", u"0,0"},
      {u"Int32Pointer q = new Int32Pointer(0x40000000);", u"!Int32Pointer の初期値が不正です"},
      {u"struct Big { int v[0x20000000]; }", u"!構造体メンバの配列長が不正です"},
      {u"struct Big2 { double v[0x10000000]; double w[0x10000000]; }", u"!構造体メンバの配列長が不正です"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Script(c.text), c.result);
  }
  EXPECT_LT(refusing.GetLargestRequest(), size_t{1} << 20);
  Register(p);
  KSObject* made = ctx->NewObjectByClassName(u"P", 0x40000000);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"P の初期値が不正です");
  ctx->ClearException();
}

TEST_F(StructureTest, NewObjectByClassName) {
  Define(u"struct P { int x = 3; }");
  Register(Structure(u"P"));
  KSObject* made = ctx->NewObjectByClassName(u"P", 4);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetElementCount(), 4);
  EXPECT_EQ(ctx->GetIntegerMember(made, u"x", 0, nullptr), 3);
  ctx->ReleaseObject(made);
  // Object is found but is no structure, and NoSuch is not found at all. Both give null, and only
  // the message tells them apart.
  EXPECT_EQ(ctx->NewObjectByClassName(u"Object", 1), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"Object は構造体ではありません");
  ctx->ClearException();
  EXPECT_EQ(ctx->NewObjectByClassName(u"NoSuch", 1), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"NoSuch クラスは未定義です");
  ctx->ClearException();
}

TEST_F(StructureTest, StructurePointerAlignment) {
  Define(u"struct P { int x; }");
  KSStructuredPointerClass* p = Structure(u"P");
  // Position 2 breaks the 4-byte alignment of P. The call raises, yet it still returns a pointer
  // object, so the caller has to clear the exception and release the object as well.
  KSObject* pointer = ctx->NewStructuredPointer(p, p->NewBuffer(ctx, 2), 2, -1);
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"アライメントエラー");
  ctx->ClearException();
  ctx->ReleaseObject(pointer);
}

// Structures over a buffer that is later shrunk, moved or replaced.
TEST_F(StructureTest, StaleBuffersGiveNothing) {
  Define(u"struct P { int x; int y; }");
  KSStructuredPointerClass* p = Structure(u"P");
  KSArrayBuffer* buffer = p->NewBuffer(ctx, 2);
  ASSERT_NE(buffer, nullptr);
  KSObject::AddRef(buffer);
  KSObject* pointer = ctx->NewStructuredPointer(p, buffer, 0, -1);
  KSObject* second = pointer->GetElementAt(ctx, 1);
  ASSERT_NE(second, nullptr);
  KSObject* y = second->GetMember(ctx, u"y");
  ASSERT_NE(y, nullptr);
  // y was taken before the buffer moved. Its store must still land in byte 12 of the new memory, 8
  // for the second element plus 4 for y, so a member reference has to find its address through the
  // buffer at each use and not remember it.
  ASSERT_TRUE(buffer->Allocate(4096));  // moves
  KSObject* six = ctx->NewInteger(6, 5);
  ctx->ReleaseObject(y->OpAssign(ctx, six));
  ctx->ReleaseObject(six);
  EXPECT_EQ(buffer->GetMemory()[12], 6);
  ASSERT_TRUE(buffer->Allocate(4));
  int64_t value = 0;
  // Only 4 bytes are left, so byte 12 no longer exists. The read answers false, and the other
  // accesses below give null or the default -1.
  EXPECT_FALSE(y->AsInteger(value));
  EXPECT_EQ(pointer->GetElementAt(ctx, 1), nullptr);
  EXPECT_EQ(PendingMessage(ctx), u"指標が範囲外です");
  ctx->ClearException();
  // The members of the shrunk element are not reached either.
  bool failed = false;
  EXPECT_EQ(ctx->GetIntegerMember(second, u"x", -1, &failed), -1);
  uint8_t outside[16] = {};
  // The same view becomes usable again once the buffer has 16 bytes, now in memory that the test
  // owns. The array stays in scope until the buffer is released.
  buffer->AttachMemory(outside, sizeof outside);
  EXPECT_EQ(ctx->SetIntegerMember(second, u"y", 9), 0);
  EXPECT_EQ(outside[12], 9);
  for (KSObject* o : {pointer, second, y}) ctx->ReleaseObject(o);
  ctx->ReleaseObject(buffer);
}

TEST_F(StructureTest, StructureMembersOverOutsideMemory) {
  Define(u"struct V { float x; float y; float z; }");
  KSStructuredPointerClass* v = Structure(u"V");
  float memory[6] = {1, 2, 3, 4, 5, 6};
  KSObject* object = ctx->CreateInstance(ctx->GetHashMapClass());
  // Places a view over the float array without copying it. 24 bytes divided by the 12 of a V give
  // two elements, so y of the second is memory[4] and z is memory[5]. The stores below therefore
  // show up in the array, which must outlive the member.
  EXPECT_EQ(ctx->SetStructureMember(object, u"pVertex", reinterpret_cast<uint8_t*>(memory), sizeof memory, v), 0);
  KSObject* member = object->GetMember(ctx, u"pVertex");
  ASSERT_NE(member, nullptr);
  auto* pointer = ks_cast<KSStructuredPointer>(member->GetObject());
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(pointer->GetElementCount(), 2);
  KSObject* second = pointer->GetElementAt(ctx, 1);
  EXPECT_EQ(ctx->GetNumberMember(second, u"y", 0, nullptr), 5.0);
  EXPECT_EQ(ctx->SetNumberMember(second, u"z", 9.5), 0);
  EXPECT_EQ(memory[5], 9.5f);
  ctx->ReleaseObject(second);
  ctx->ReleaseObject(member);
  // A missing member of a fixed object answers 1 and leaves nothing pending.
  KSObject* fixed = new KSGenericObject(ctx->GetObjectClass(), kKindGenericObject, 0);
  EXPECT_EQ(ctx->SetStructureMember(fixed, u"pNone", reinterpret_cast<uint8_t*>(memory), sizeof memory, v), 1);
  EXPECT_FALSE(ctx->HasException());
  ctx->ReleaseObject(fixed);
  EXPECT_EQ(ctx->SetStructureMember(object, u"pVertex", nullptr, 0, nullptr), 1);
  ctx->ReleaseObject(object);
}

TEST_F(StructureTest, MaterialMembers) {
  MSystem::SObject engineObject;  // outlives the member that refers to it
  MSystem::SObject* material = &engineObject;
  KSObject* object = ctx->CreateInstance(ctx->GetHashMapClass());
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(ctx->GetMaterialMember(object), nullptr);
  EXPECT_EQ(ctx->SetMaterialMember(object, material, ctx->GetBuiltinClass(kBuiltinNativeObject)), 0);
  EXPECT_EQ(ctx->GetMaterialMember(object), material);
  // Not a native object: null.
  EXPECT_EQ(ctx->SetIntegerMember(object, u"pMaterial", 3), 0);
  // The member exists but holds an integer. The lookup must check the kind of object before it
  // uses it as a native one, and it answers null without raising.
  EXPECT_EQ(ctx->GetMaterialMember(object), nullptr);
  EXPECT_FALSE(ctx->HasException());
  EXPECT_EQ(ctx->GetMaterialMember(nullptr), nullptr);
  EXPECT_EQ(ctx->SetMaterialMember(nullptr, material, nullptr), 1);
  ctx->ReleaseObject(object);
}

using StructureLife = HeapBalancedTest;

// Makes its own machine and context, so that both are gone again before the fixture compares the
// heap. The results of the scripts are ignored: whatever they allocate has to be given back, also
// when one of them raises.
TEST_F(StructureLife, StructuresLeaveTheHeapBalanced) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new KSContext(vm, nullptr);
  const char16_t* scripts[] = {
      u"struct In { short s = 1; double d; }",
      u"struct P extends In { int v[3] = [1, 2, 3]; In two[2]; }",
      u"P p = new P(4); p[1].two[1].s = 5; P q = p[1]; In i = q; return q.two[1].s;",
      u"P p = new P(); p.equals(new P()); p = null; return Structure.sizeof(P);",
  };
  for (const char16_t* text : scripts) RunScript(ctx, text);
  // The context was made for this machine, so it goes first; Reset then empties the machine before
  // its last reference is dropped.
  delete ctx;
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

}  // namespace

namespace ks_structure_test {

using namespace Kavren;

class StructureAttack : public kavren_test::MachineTest {};

// Many fields: each declaration keeps the offset order in step without
// sorting everything again.
TEST_F(StructureAttack, ManyFieldsStayQuick) {
  // 3000 ints take 12000 bytes. The script stores into the last field and the first, so a lookup
  // or offset that went wrong while the table grew would change the "15", which is f0 and f2999
  // side by side.
  std::u16string text = u"struct Wide { ";
  for (int i = 0; i < 3000; ++i) text += u"int f" + kavren_test::Text(MSystem::SString(int64_t{i}, 0, 10)) + u"; ";
  text += u"} Wide w = new Wide(); w.f2999 = 5; w.f0 = 1; return \"\" + w.getBytes() + \",\" + w.f0 + w.f2999;";
  EXPECT_EQ(kavren_test::RunScript(ctx, text.c_str()), u"12000,15");
}

// Names outside the basic plane sort by code unit like any other.
TEST_F(StructureAttack, NamesOutsideTheBasicPlane) {
  // U+1D4B3 and U+1D4B4 share the high surrogate D835 and differ only in the second unit, DCB3 and
  // DCB4. D835 sorts below FF21 although its code point is higher, so insertion and lookup must
  // use the same order. The offsets are 0, 4, 8 and 12, with padding after the byte, which gives
  // 16.
  EXPECT_EQ(kavren_test::RunScript(ctx,
                                   u"struct U { int \U0001D4B3; byte \uFF21; int a; int \U0001D4B4; }"
                                   u" U u = new U(); u.\U0001D4B3 = 1; u.\uFF21 = 2; u.a = 3; u.\U0001D4B4 = 4;"
                                   u" return \"\" + u.\U0001D4B3 + u.\uFF21 + u.a + u.\U0001D4B4 + \",\" + u.getBytes();"),
            u"1234,16");
}

TEST_F(StructureAttack, Int64AndFloatEdges) {
  // Initial values are converted to the type of the field. char keeps 65601 - 65536 = 65, short
  // turns 40000 into 40000 - 65536 = -25536, and 3.9 is rounded to 4 and not cut to 3. A true
  // boolean is stored as 255. The smallest long divided by -1 has no 64-bit result in C++, so it
  // has to be handled apart: it gives itself, with remainder 0.
  const kavren_test::ScriptCase cases[] = {
      {u"struct L { long l = 0x7FFFFFFFFFFFFFFF; long m = -9223372036854775807 - 1; }"
       u" L v = new L(); return \"\" + v.l + \",\" + v.m + \",\" + (v.m / -1) + \",\" + (v.m % -1);",
       u"9223372036854775807,-9223372036854775808,-9223372036854775808,0"},
      {u"struct F { float f = 1.0E300; double d = -0.0; int i = 3.9; }"
       u" F v = new F(); return \"\" + (v.f > 1.0E38) + \",\" + v.i;",
       u"true,4"},
      {u"struct B { boolean b = true; char c = 65601; short s = 40000; }"
       u" B v = new B(); return \"\" + v.b + \",\" + v.c + \",\" + v.s;",
       u"255,65,-25536"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

// Initial values that nest deeper than the structure, or a structure
// that holds itself, neither recurse for ever nor write past the image.
TEST_F(StructureAttack, NestedInitialValues) {
  // N is refused because its size would depend on itself. A list nested below an int raises, but a
  // list that is only too long fills a and b with 1 and 2 and drops the rest. O has x at 0 and i
  // at 4, so it takes 12 bytes, and the first 12 in that result is 1 and 2 side by side. A plain
  // number for a structure field raises nothing.
  const kavren_test::ScriptCase cases[] = {
      {u"struct N { int a; N n = [1, [2, [3, [4]]]]; }", u"!構造体が入れ子になっています"},
      {u"struct I { int a; } struct O { I i = [[[[[1]]]]]; }", u"!構造体メンバの不正な初期値です"},
      {u"struct I { short a; int b; } struct O { byte x; I i = [1, 2, 3, 4, 5]; } O o = new O();"
       u" return \"\" + o.i.a + o.i.b + \",\" + Structure.sizeof(O);",
       u"12,12"},
      {u"struct I { int a; } struct O { I i = 5; }", u"<none>"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

// Lying windows: constructors given offsets and lengths past the bytes
// there are, and views too short for their structure.
TEST_F(StructureAttack, LyingWindows) {
  // A window that does not fit is emptied, not shortened: offset 8 with length 100 in 12 bytes
  // gives offset 0 and 0 bytes. Offset 8 without a length leaves 4 bytes, too few for a P of 8, so
  // reading x raises. Incrementing may run past the end: two steps of 4 over a 4-byte buffer leave
  // offset 8 with 0 bytes.
  const kavren_test::ScriptCase cases[] = {
      {u"struct P { int x; int y; } ArrayBuffer b = new ArrayBuffer(12); P p = new P(b, 8, 100);"
       u" return p.getOffset() + \",\" + p.getBytes() + \",\" + p.length();",
       u"0,0,0"},
      {u"struct P { int x; int y; } ArrayBuffer b = new ArrayBuffer(12); P p = new P(b, 8); return p.x;",
       u"!不正な構造体ポインタのメンバ参照です"},
      {u"struct P { int x; int y; } ArrayBuffer b = new ArrayBuffer(12); P p = new P(b, -4);"
       u" return p.getOffset() + \",\" + p.getBytes();",
       u"0,0"},
      {u"struct P { int x; int y; } ArrayBuffer b = new ArrayBuffer(12); P p = new P(b, 0x7FFFFFFF, 0x7FFFFFFF);"
       u" return \"\" + p.getBytes();",
       u"0"},
      {u"struct P { int x; int y; } P p = new P(new Uint8Pointer(3)); return p.getBytes() + \",\" + p.length();",
       u"0,0"},
      {u"struct P { int x; int y; } P p = new P(2); P q = new P(p + 1); return q.getOffset() + \",\" + q.getBytes();",
       u"8,8"},
      {u"struct P { int x; int y; } P p = new P(1); P q = new P(1); q.y = 1; ArrayBuffer b = p.getBuffer();"
       u" Uint8Pointer u = new Uint8Pointer(b, 4); return \"\" + p.equals(new P(u));",
       u"!ポインタが領域を超えています"},
      {u"struct P { int x; } P p; return \"\" + p.equals(null) + Structure.sizeof(null);", u"false0"},
      {u"struct P { int x; } P p = new P(); return \"\" + Structure.sizeof(null) + p.equals(new Object());", u"0false"},
      {u"struct P { int x; } P p = new P(); p++; p++; return p.getOffset() + \",\" + p.getBytes() + \",\" + p;",
       u"8,0,pointer:{buffer:{4bytes},offset:8,"},
  };
  for (const auto& c : cases) {
    const std::u16string got = kavren_test::RunScript(ctx, c.text);
    // Only the beginning is compared, because the last row's pointer text goes on after the
    // offset.
    EXPECT_EQ(got.substr(0, std::u16string(c.result).size()), c.result);
  }
}

// A typed pointer moved by a count whose byte distance wraps in 32 bits
// gives nothing instead of the same window.
TEST_F(StructureAttack, PointerDistancesDoNotWrap) {
  KSObject* pointer = ctx->NewTypedArrayPointer(nullptr, kElementInt32, 0, -1);
  // 0x40000000 ints of 4 bytes and 0x20000000 longs of 8 are both exactly 2^32 bytes, so a 32-bit
  // sum would return p unchanged. The subtraction starts from offset 8, where the same wrap would
  // return q. Moving by 4 to the very end is no error, but the window there is empty and its
  // offset reads 0.
  const kavren_test::ScriptCase cases[] = {
      {u"Int32Pointer p = new Int32Pointer(4); Int32Pointer q = p + 0x40000000; return \"\" + q;",
       u"!+ 演算子は評価されませんでした"},
      {u"Int32Pointer p = new Int32Pointer(4); Int32Pointer q = p + 2; Int32Pointer r = q - 0x40000000; return \"\" + r;",
       u"!- 演算子は評価されませんでした"},
      {u"Int64Pointer p = new Int64Pointer(4); Int64Pointer q = p + 0x20000000; return \"\" + q;",
       u"!+ 演算子は評価されませんでした"},
      {u"Int32Pointer p = new Int32Pointer(4); Int32Pointer q = p + 4; return q.getOffset() + \",\" + q.getBytes();",
       u"0,0"},
  };
  for (const auto& c : cases) {
    const std::u16string got = kavren_test::RunScript(ctx, c.text);
    EXPECT_EQ(got.substr(0, std::u16string(c.result).size()), c.result);
  }
  ctx->ReleaseObject(pointer);
}

// Structure methods see the structure as this.
TEST_F(StructureAttack, MethodsOfStructures) {
  // The plain x in the method is looked up in this, so the result is 2 * 2.
  EXPECT_EQ(kavren_test::RunScript(ctx, u"struct P { int x = 2; int twice() { return x * 2; } } P p = new P(); return p.twice();"),
            u"4");
}

}  // namespace

namespace ks_structure_test {

// A method of an embedded structure sees its own part of this.
TEST_F(StructureAttack, MethodsSeeTheirOwnPartOfThis) {
  // X's v is at 0 and A's at 4. b.v finds the first one and stores 7, while the view a stores 5 at
  // 4. b.get() belongs to A, so this has to be moved to offset 4 before the call; without that it
  // would return 7. In the second row v starts at 0 because B does not take over A's initial 3,
  // and the 9 lands in the second element only.
  const kavren_test::ScriptCase cases[] = {
      {u"struct A { int v; int get() { return v; } } struct X { int v; } struct B extends X, A { }"
       u" B b = new B(); b.v = 7; A a = b; a.v = 5; return \"\" + b.get() + \",\" + b.v;",
       u"5,7"},
      {u"struct A { int v = 3; int get() { return v; } } struct B extends A { int w; } B b = new B(2);"
       u" B second = b[1]; second.v = 9; return \"\" + second.get() + b[0].get();",
       u"90"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

}  // namespace

namespace ks_structure_test {

TEST_F(StructureTest, FieldsAsDeclarationText) {
  Define(u"struct In { short s; }");
  Define(u"struct P { const int x = 1; double d; byte v[3]; In in; In two[2]; }");
  KSStructuredPointerClass* p = Structure(u"P");
  ASSERT_NE(p, nullptr);
  kavren_test::TextSink sink;
  p->WritePrototypeMembers(ctx, &sink);
  const std::u16string text = sink.Text();
  // The first field must open the output, and the rest is searched for as one run, which fixes the
  // order and the line ends. The array of bytes shows its length, while the array of structures is
  // written without one.
  EXPECT_EQ(text.find(u"public const int x = 1"), 0u) << std::string(text.begin(), text.end());
  EXPECT_NE(text.find(u" ;\r\npublic double d ;\r\npublic byte v[3] ;\r\npublic In in ;\r\npublic In two ;\r\n"),
            std::u16string::npos);
}

}  // namespace

namespace ks_structure_test {

TEST_F(StructureTest, ConstFieldsStayConst) {
  const std::u16string got = Script(u"struct C { const int k = 4; int v; } C c = new C(); c.v = 1; c.k = 5;");
  EXPECT_EQ(got.substr(0, 1), u"!");
  // The exception alone would not show that the store was stopped before the write, so the script
  // catches it and reads k again.
  EXPECT_EQ(Script(u"struct C { const int k = 4; } C c = new C(); try { c.k = 5; } catch (Exception e) { } return c.k;"),
            u"4");
}

}  // namespace

namespace ks_structure_test {

std::u16string Number(int i) { return kavren_test::Text(MSystem::SString(int64_t{i}, 0, 10)); }

// Structures nested and derived hundreds of levels deep: images travel
// down the fields, offsets through the chain, and views cast back up.
TEST_F(StructureAttack, DeepNestingAndDerivation) {
  // N0 has 4 bytes, and each further level adds a byte padded to 4, so N299 has 4 * 300 = 1200.
  // The path goes through 299 s members to the innermost a, whose 7 has to be carried into the
  // image of each level above it; adding 1 gives 8.
  constexpr int kDepth = 300;
  std::u16string nested = u"struct N0 { int a = 7; } ";
  for (int i = 1; i < kDepth; ++i) nested += u"struct N" + Number(i) + u" { byte pad; N" + Number(i - 1) + u" s; } ";
  std::u16string path = u"v";
  for (int i = 1; i < kDepth; ++i) path += u".s";
  nested += u"N" + Number(kDepth - 1) + u" v = new N" + Number(kDepth - 1) + u"(); " + path + u".a += 1; return \"\" + " +
            path + u".a + \",\" + v.getBytes();";
  EXPECT_EQ(kavren_test::RunScript(ctx, nested.c_str()), u"8," + Number(4 * kDepth));

  // Each level appends one E of 4 bytes behind the previous D, so E150 starts at 4 * 150 = 600 and
  // D299 has 1200 bytes. The store through base goes to offset 0 and is read back as d.a, 299
  // derivations above.
  std::u16string derived = u"struct D0 { int a; } ";
  for (int i = 1; i < kDepth; ++i)
    derived += u"struct E" + Number(i) + u" { int e; } struct D" + Number(i) + u" extends D" + Number(i - 1) + u", E" +
               Number(i) + u" { } ";
  derived += u"D" + Number(kDepth - 1) + u" d = new D" + Number(kDepth - 1) + u"(); E" + Number(kDepth / 2) + u" e = d; e.e = 3;"
             u" D0 base = d; base.a = 4; return \"\" + e.getOffset() + \",\" + d.a + \",\" + d.getBytes();";
  EXPECT_EQ(kavren_test::RunScript(ctx, derived.c_str()),
            Number(4 * (kDepth / 2)) + u",4," + Number(4 * kDepth));
}

// Native stores with missing names, null memory and classes that are not
// structures answer 1 and leave nothing behind.
TEST_F(StructureAttack, NativeStoresWithNothing) {
  KSObject* map = ctx->CreateInstance(ctx->GetHashMapClass());
  KSStructuredPointerClass* structure = AsStructureClass(ctx->GetBuiltinClass(kBuiltinStructure));
  ASSERT_NE(structure, nullptr);
  EXPECT_EQ(ctx->SetStructureMember(nullptr, u"p", nullptr, 0, structure), 1);
  // Null memory is accepted even with a length of 16: the member is made and the call answers 0.
  // Reading its buffer must then give null and not an address.
  EXPECT_EQ(ctx->SetStructureMember(map, u"p", nullptr, 16, structure), 0);
  EXPECT_EQ(ctx->GetBufferMember(map, u"p", 1), nullptr);
  EXPECT_EQ(ctx->GetBufferMember(map, u"p", 0), nullptr);
  EXPECT_EQ(ctx->GetMaterialMember(map), nullptr);
  EXPECT_FALSE(ctx->HasException());
  ctx->ReleaseObject(map);
}

}  // namespace

namespace ks_structure_test {

// Elements at the edges of their types: arithmetic that would overflow
// or shift past the width in C++ gives the wrapped two's-complement
// results instead of undefined behaviour.
TEST_F(StructureAttack, ElementEdgesDoNotOverflow) {
  // Signed overflow and shifts by the width or more are undefined in C++, so the operators must
  // not use them directly. The largest long plus 1 becomes the smallest, and doubled it becomes
  // -2. An unsigned int set to -1 holds 4294967295 and goes to 0. Storing NaN in an int gives
  // -2147483648, and 2.5 stored in a long gives 2.
  const kavren_test::ScriptCase cases[] = {
      {u"Int64Pointer p = new Int64Pointer(1); p[0] = 0x7FFFFFFFFFFFFFFF; p[0]++; return \"\" + p[0];",
       u"-9223372036854775808"},
      {u"Int64Pointer p = new Int64Pointer(1); p[0] = -9223372036854775807 - 1; p[0]--; return \"\" + p[0];",
       u"9223372036854775807"},
      {u"Int64Pointer p = new Int64Pointer(1); p[0] = 0x7FFFFFFFFFFFFFFF; return \"\" + (p[0] + 1) + \",\" + (p[0] * 2)"
       u" + \",\" + (p[0] - (-1));",
       u"-9223372036854775808,-2,-9223372036854775808"},
      {u"Int64Pointer p = new Int64Pointer(1); p[0] = -9223372036854775807 - 1; return \"\" + (-p[0]) + \",\" + (p[0] * -1);",
       u"-9223372036854775808,-9223372036854775808"},
      {u"Int64Pointer p = new Int64Pointer(1); p[0] = 1; return \"\" + (p[0] << 64) + \",\" + (p[0] << 65) + \",\" + (p[0] >> 70)"
       u" + \",\" + (p[0] >>> -1);",
       nullptr},
      {u"Int32Pointer p = new Int32Pointer(1); p[0] = 1.0E300; Float32Pointer f = new Float32Pointer(1); f[0] = 1.0E300;"
       u" Int64Pointer l = new Int64Pointer(1); l[0] = -1.0E300; return \"\" + (f[0] > 1.0E38) + \",\" + (l[0] < 0);",
       u"true,true"},
      {u"Float32Pointer f = new Float32Pointer(1); f[0] = 0.0 / 0.0; Int32Pointer i = new Int32Pointer(1); i[0] = f[0];"
       u" return \"\" + i[0];",
       u"-2147483648"},
      {u"Uint32Pointer u = new Uint32Pointer(1); u[0] = -1; u[0]++; return \"\" + u[0];", u"0"},
      {u"Int64Pointer l = new Int64Pointer(2); l[0] = 1.0E10; l[1] = 2.5; return \"\" + l[0] + \",\" + l[1];",
       u"10000000000,2"},
      {u"struct L { long l = 1.0E12; } L v = new L(); return \"\" + v.l;", u"1000000000000"},
  };
  for (const auto& c : cases) {
    const std::u16string got = kavren_test::RunScript(ctx, c.text);
    // The shift row has no expected text, since it gives counts outside the width without fixing
    // their result. It only has to compile and return.
    if (c.result) EXPECT_EQ(got, c.result);
    else EXPECT_NE(got, u"<compile error>");
  }
}

// Buffers asked for more than the heap gives fail cleanly.
TEST_F(StructureAttack, RefusedAllocations) {
  kavren_test::RefusingLargeBlocks refusing;
  // These sizes do not wrap: 0x0FFFFFFF doubles are 0x7FFFFFF8 bytes, and 0x1000000 structures of
  // 4 bytes are 64 MiB. The refusal comes from the allocator, and it must reach the script as an
  // exception and not as a pointer without memory. memset and memmove cut the huge length down to
  // the bytes in the window, so p[0] and p[3] are both 1.
  const kavren_test::ScriptCase cases[] = {
      {u"Float64Pointer p = new Float64Pointer(0x0FFFFFFF);", u"!Float64Pointer の初期値が不正です"},
      {u"ArrayBuffer b = new ArrayBuffer(0x7FFFFFFF);", u"!ArrayBuffer の初期値が不正です"},
      {u"struct P { int x = 1; } P p = new P(0x1000000);", u"!P の初期値が不正です"},
      {u"Uint8Pointer p = new Uint8Pointer(0); p[0];", u"!指標が範囲外です"},
      {u"Uint8Pointer p = new Uint8Pointer(4); ArrayBuffer.memset(p, 1, 0x7FFFFFFF);"
       u" ArrayBuffer.memmove(p + 1, p, 0x7FFFFFFF); return \"\" + p[0] + p[3];",
       u"11"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

}  // namespace

namespace ks_structure_test {

// Reading a defined class never writes to it: the offset order is the
// same array before and after member access from several contexts.
TEST_F(StructureTest, ReadsLeaveTheOffsetOrderAlone) {
  Define(u"struct P { int z; int y; int x; }");
  KSStructuredPointerClass* p = Structure(u"P");
  ASSERT_NE(p, nullptr);
  // Keeps the address of the order's storage. If a read sorted or rebuilt the array, a context
  // reading the class at the same time could see it half done; an unchanged address after the loop
  // shows that it was not allocated again.
  const int32_t* before = p->GetSortedFieldOrder().GetData();
  ASSERT_EQ(p->GetSortedFieldOrder().GetLength(), 3u);
  KSContext other(vm, nullptr);
  for (KSContext* context : {ctx, &other}) {
    KSObject* pointer = context->NewStructuredPointer(p, p->NewBuffer(context, 1), 0, -1);
    EXPECT_EQ(context->SetIntegerMember(pointer, u"y", 2), 0);
    EXPECT_EQ(context->GetIntegerMember(pointer, u"y", 0, nullptr), 2);
    kavren_test::TextSink sink;
    p->WritePrototypeMembers(context, &sink);
    context->ReleaseObject(pointer);
  }
  EXPECT_EQ(p->GetSortedFieldOrder().GetData(), before);
  // z was declared first, so it leads the order although it would come last by name.
  EXPECT_EQ(std::u16string(p->GetFieldName(p->GetSortedFieldOrder()[0])), u"z");
  EXPECT_EQ(p->GetField(3), nullptr);
  EXPECT_EQ(p->GetFieldName(-1), nullptr);
}

}  // namespace

namespace ks_structure_test {

// The layout operations given nothing do nothing, and raise only where a
// value was asked for.
TEST_F(StructureTest, LayoutOperationsGivenNothing) {
  Define(u"struct P { int x; }");
  KSStructuredPointerClass* p = Structure(u"P");
  ASSERT_NE(p, nullptr);
  p->InheritFrom(ctx, nullptr);
  p->EmbedStructure(ctx, nullptr);
  EXPECT_EQ(p->OffsetOf(nullptr), -1);
  EXPECT_EQ(p->FindField(nullptr), nullptr);
  EXPECT_EQ(p->NewBuffer(nullptr, 1), nullptr);
  p->WritePrototypeMembers(ctx, nullptr);
  EXPECT_FALSE(ctx->HasException());
  // A pointer without class and buffer is still an object: it has no members and no elements, and
  // it reads as null. Even the lenient cast turns it into a null pointer of P and does not compute
  // an offset from nothing.
  KSObject* nothing = ctx->NewStructuredPointer(nullptr, nullptr, 0, -1);
  ASSERT_NE(nothing, nullptr);
  EXPECT_EQ(nothing->GetMember(ctx, u"x"), nullptr);
  EXPECT_EQ(nothing->GetElementCount(), 0);
  EXPECT_EQ(ObjectText(nothing), u"null");
  KSObject* cast = p->CastValue(ctx, nothing, 1);
  EXPECT_EQ(ObjectText(cast), u"null");
  ctx->ReleaseObject(cast);
  ctx->ReleaseObject(nothing);
  EXPECT_FALSE(ctx->HasException());
  // A type text that is no path still names its class.
  Register(p);
  KSObject* made = ctx->NewObjectByClassName(u" P", 2);
  EXPECT_NE(made, nullptr);
  ctx->ReleaseObject(made);
  ctx->ClearException();
}

}  // namespace
