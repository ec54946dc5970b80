// Hostile input against buffers, typed pointers and structures: pointer
// variables reassigned across element types, structures without bytes,
// and embedding graphs whose branches share their bases.
#include <gtest/gtest.h>

#include <cstddef>
#include <iterator>
#include <thread>
#include <vector>
#include <string>

#include "kavren/ks_array_buffer.h"
#include "kavren/ks_structure.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"

namespace ks_buffer_attack_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::RunScript;

using Case = kavren_test::ScriptCase;

std::u16string Number(int64_t n) { return kavren_test::Text(MSystem::SString(n, 0, 10)); }

// Levels of structures where each level is two structures derived from
// the level below, joined again by the next: L(k) extends P(k), Q(k), both
// extending L(k-1). Every base is reached along 2^k paths.
std::u16string Diamonds(int levels, const char16_t* fields) {
  std::u16string text = u"struct U { } struct L0 { ";
  text += fields ? u"int a; " : u"";
  text += u"} ";
  for (int k = 1; k <= levels; ++k) {
    const std::u16string below = u"L" + Number(k - 1), n = Number(k);
    text += u"struct P" + n + u" extends " + below + u" { " + (fields ? u"int p" + n + u"; " : u"") + u"} ";
    text += u"struct Q" + n + u" extends " + below + u" { " + (fields ? u"int q" + n + u"; " : u"") + u"} ";
    text += u"struct L" + n + u" extends P" + n + u", Q" + n + u" { " + (fields ? u"int l" + n + u"; " : u"") + u"} ";
  }
  return text;
}

class BufferAttackTest : public MachineTest {};

// A Uint8Pointer variable takes any pointer, also after it took on the
// element type of another one.
TEST_F(BufferAttackTest, Uint8PointerTakesPointersAgainAfterAdopting) {
  const Case cases[] = {
      {u"Int16Pointer s = new Int16Pointer(4); Uint8Pointer u = new Uint8Pointer(1); u = s;"
       u" u = new Uint8Pointer(3); return u.length() + \",\" + u.getBytes();",
       u"3,3"},
      {u"Int16Pointer s = new Int16Pointer(4); Uint8Pointer u = new Uint8Pointer(1); u = s;"
       u" Int32Pointer i = new Int32Pointer(2); i[1] = 7; u = i; return u.length() + \",\" + u[1];",
       u"2,7"},
      {u"struct P { int x; } Uint8Pointer u = new Uint8Pointer(1); u = new P(); u = new Uint8Pointer(2); return u.length();",
       u"2"},
      {u"Int16Pointer s = new Int16Pointer(4); Int16Pointer t = s; t = new Int32Pointer(2);", u"!ポインタ型が一致しません"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

// Structures of no bytes are equal by their (no) bytes.
TEST_F(BufferAttackTest, EmptyStructuresAreEqual) {
  const Case cases[] = {
      {u"struct E { } E a = new E(); E b = new E(); return a.equals(b) + \",\" + a.equals(a);", u"true,true"},
      {u"struct E { } struct F extends E { } F f = new F(); E e = new E(); return e.equals(f);", u"true"},
      {u"struct E { } struct G { } E e = new E(); G g = new G(); return e.equals(g);", u"!G から E へキャストできません"},
  };
  kavren_test::ExpectScriptResults(ctx, cases, std::size(cases));
}

// Forty levels of shared bases: looking a structure up among them (a
// cast, an assignment, equals) takes one step per contained class, not
// one per path (2^40 of them).
TEST_F(BufferAttackTest, SharedBasesAreSearchedOncePerClass) {
  const std::u16string prelude = Diamonds(40, nullptr) + u"L40 v = new L40(); ";
  const Case cases[] = {
      {u"U u = v;", u"!ポインタ型を変換できません"},
      {u"U u = (U) v;", u"!L40 から U へキャストできません"},
      {u"U u = new U(); return u.equals(v);", u"!L40 から U へキャストできません"},
      {u"L0 z = v; Q1 q = v; return (\"\" + z).length() > 0;", u"true"},
  };
  for (const Case& one : cases) {
    const std::u16string text = prelude + one.text;
    EXPECT_EQ(RunScript(ctx, text.c_str()), one.result) << static_cast<int>(&one - cases);
  }
}

// Where a base is met along several paths the first one in declaration
// order gives its offset, at every depth.
TEST_F(BufferAttackTest, SharedBasesKeepTheirFirstOffset) {
  // L1: P1 {a, p1} at 0, Q1 at 8 (its a hidden by P1's), l1 at 16; 20
  // bytes. P2 and Q2 add one int each (24); in L2 Q2 lies at 24.
  const std::u16string prelude = Diamonds(2, u"") + u"L2 v = new L2(); ";
  const Case cases[] = {
      {u"return Structure.sizeof(L1) + \",\" + Structure.sizeof(L2);", u"20,52"},
      {u"Q1 w = v; w.q1 = 5; return w.getOffset() + \",\" + v.q1;", u"8,5"},
      {u"Q2 y = v; Q1 w = y; L0 z = y; return y.getOffset() + \",\" + w.getOffset() + \",\" + z.getOffset();",
       u"24,32,24"},
      {u"L0 z = v; z.a = 9; P1 p = v; return z.getOffset() + \",\" + p.a + \",\" + v.a;", u"0,9,9"},
  };
  for (const Case& one : cases) {
    const std::u16string text = prelude + one.text;
    EXPECT_EQ(RunScript(ctx, text.c_str()), one.result) << static_cast<int>(&one - cases);
  }
}

// A default image the heap refuses to hold fails the definition; it never
// drops the initial values quietly.
TEST_F(BufferAttackTest, RefusedDefaultImageFailsTheDefinition) {
  std::u16string got[3];
  {
    kavren_test::RefusingLargeBlocks refusing;
    got[0] = RunScript(ctx, u"struct A { byte b[2000000]; int x = 1; }");
    got[1] = RunScript(ctx, u"struct In { int x = 1; } struct B { In v[300000]; }");
    got[2] = RunScript(ctx, u"struct C { byte b[2000000]; int x; } return Structure.sizeof(C);");
  }
  EXPECT_EQ(got[0], u"!A の初期値が不正です");
  EXPECT_EQ(got[1], u"!B の初期値が不正です");
  EXPECT_EQ(got[2], u"2000004");
}

// A native caller asking for more than the largest buffer gets nothing,
// and the heap is not asked.
TEST_F(BufferAttackTest, AllocateAboveTheLimitAsksNothing) {
  auto* buffer = new KSArrayBuffer(ctx->GetBuiltinClass(kBuiltinArrayBuffer));
  ASSERT_TRUE(buffer->Allocate(16));
  uint8_t* memory = buffer->GetMemory();
  {
    kavren_test::RefusingLargeBlocks refusing;
    for (uint32_t n : {0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu}) EXPECT_FALSE(buffer->Allocate(n)) << n;
    EXPECT_LT(refusing.GetLargestRequest(), size_t{0x80000000u});
  }
  EXPECT_EQ(buffer->GetSize(), 16u);
  EXPECT_EQ(buffer->GetMemory(), memory);
  ctx->ReleaseObject(buffer);
}

// Threads with contexts of their own share one buffer of structures of
// one class: each writes its own elements through members and typed
// views, and reads the others' after the join.
TEST_F(BufferAttackTest, ThreadsShareOneBuffer) {
  // The class stays with the machine; a script value leads to it.
  auto* script = new KSScript;
  KSSourceParser parser(u"struct Shared { int x; short s; double d; } return new Shared();");
  MSystem::SParserErrorTracer tracer;
  ASSERT_EQ(script->CompileParser(ctx, parser, &tracer), 0);
  KSCodeStream stream(script, 0, -1);
  KSObject* value = ctx->RunCode(stream, nullptr);
  script->Release();
  auto* sample = ks_cast<KSStructuredPointer>(value ? value->GetObject() : nullptr);
  ASSERT_NE(sample, nullptr);
  KSStructuredPointerClass* cls = sample->GetStructureClass();
  ASSERT_EQ(cls->GetStructureSize(), 16u);
  constexpr int kThreads = 4, kEach = 200;
  KSArrayBuffer* buffer = cls->NewBuffer(ctx, kThreads * kEach);
  ASSERT_NE(buffer, nullptr);
  std::vector<KSContext*> contexts;
  for (int t = 0; t < kThreads; ++t) contexts.push_back(new KSContext(vm, nullptr));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      KSContext* c = contexts[t];
      for (int i = t; i < kThreads * kEach; i += kThreads) {
        KSObject::AddRef(buffer);
        KSObject* one = c->NewStructuredPointer(cls, buffer, static_cast<uint32_t>(i) * 16, 16);
        c->SetIntegerMember(one, u"x", i);
        c->SetIntegerMember(one, u"s", -i);
        c->SetNumberMember(one, u"d", i * 0.5);
        KSObject::AddRef(buffer);
        KSObject* view = c->NewTypedArrayPointer(buffer, kElementInt32, static_cast<uint32_t>(i) * 16, 4, nullptr, true);
        EXPECT_EQ(c->GetIntegerElement(view, 0, -1, nullptr), i);
        c->ReleaseObject(view);
        c->ReleaseObject(one);
        EXPECT_FALSE(c->HasException());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads * kEach; ++i) {
    KSObject::AddRef(buffer);
    KSObject* one = ctx->NewStructuredPointer(cls, buffer, static_cast<uint32_t>(i) * 16, 16);
    EXPECT_EQ(ctx->GetIntegerMember(one, u"x", -1, nullptr), i);
    EXPECT_EQ(ctx->GetIntegerMember(one, u"s", 0, nullptr), -i);
    EXPECT_EQ(ctx->GetNumberMember(one, u"d", -1, nullptr), i * 0.5);
    ctx->ReleaseObject(one);
  }
  for (KSContext* c : contexts) delete c;
  ctx->ReleaseObject(buffer);
  ctx->ReleaseObject(value);
}

// Assigning to an element of a structure array raises: it would only
// re-point the element's temporary pointer and change nothing. Elements
// kept in variables and arrays are pointers of their own and may be
// assigned as before.
TEST_F(BufferAttackTest, AssigningAStructureArrayElementRaises) {
  const std::u16string prelude = u"struct P { int x; } P a = new P(2); a[1].x = 4; ";
  const Case cases[] = {
      {u"a[0] = a[1];", u"!構造体配列への代入操作は無効です"},
      {u"a[1] = null;", u"!構造体配列への代入操作は無効です"},
      {u"return a[1] = a[0];", u"!構造体配列への代入操作は無効です"},
      {u"try { a[0] = a[1]; } catch (Exception e) {} return \"\" + a[0].x + \",\" + a[1].x;", u"0,4"},
      {u"P q = a[1]; q = a[0]; P r = q; r = a[1]; return q.getOffset() + \",\" + r.getOffset();", u"0,4"},
      {u"for (int i = 0; i < 2; i++) { P e = a[i]; e.x = i + 7; e = a[0]; } return \"\" + a[0].x + \",\" + a[1].x;", u"7,8"},
      {u"var l = [a[0], a[1]]; l[0] = a[1]; return l[0].getOffset();", u"4"},
      {u"P[] l = new P[2]; l[0] = a[1]; l[0] = a[0]; return l[0].getOffset() + \",\" + a[1].getOffset();", u"0,4"},
      {u"function f(P p) { p = new P(); return p.getOffset(); } return f(a[1]);", u"0"},
      {u"a[1].x = 9; return a[1].x;", u"9"},
  };
  for (const Case& one : cases) {
    const std::u16string text = prelude + one.text;
    EXPECT_EQ(RunScript(ctx, text.c_str()), one.result) << static_cast<int>(&one - cases);
  }
}

// DeleteAllMembers of a pointer deletes nothing and answers at once; an
// empty structure's 2,147,483,647 elements were walked one by one.
TEST_F(BufferAttackTest, DeleteAllMembersOfPointersIsImmediate) {
  auto* script = new KSScript;
  KSSourceParser parser(u"struct E { } struct P { int x = 5; } return [new E(3), new P(2), new Int32Pointer(4)];");
  MSystem::SParserErrorTracer tracer;
  ASSERT_EQ(script->CompileParser(ctx, parser, &tracer), 0);
  KSCodeStream stream(script, 0, -1);
  KSObject* list = ctx->RunCode(stream, nullptr);
  script->Release();
  ASSERT_NE(list, nullptr);
  KSObject* empty = list->GetElementAt(ctx, 0);
  KSObject* structures = list->GetElementAt(ctx, 1);
  KSObject* integers = list->GetElementAt(ctx, 2);
  ASSERT_TRUE(empty && structures && integers);
  EXPECT_EQ(empty->GetObject()->GetElementCount(), 2147483647);
  for (KSObject* one : {empty, structures, integers}) EXPECT_EQ(ctx->DeleteAllMembers(one), 0);
  EXPECT_EQ(structures->GetObject()->GetElementCount(), 2);
  EXPECT_EQ(ctx->GetIntegerMember(structures, u"x", 0, nullptr), 5);
  EXPECT_FALSE(ctx->HasException());
  for (KSObject* one : {empty, structures, integers, list}) ctx->ReleaseObject(one);
}

// A duplicate the heap cannot hold is refused (null); the original keeps
// its bytes and the process goes on.
TEST_F(BufferAttackTest, RefusedDuplicateGivesNull) {
  auto* buffer = new KSArrayBuffer(ctx->GetBuiltinClass(kBuiltinArrayBuffer));
  ASSERT_TRUE(buffer->Allocate(2 << 20));
  buffer->GetMemory()[5] = 7;
  KSObject* copy = nullptr;
  {
    kavren_test::RefusingLargeBlocks refusing;
    copy = buffer->Duplicate(ctx);
  }
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(buffer->GetSize(), 2u << 20);
  EXPECT_EQ(buffer->GetMemory()[5], 7);
  KSObject* again = buffer->Duplicate(ctx);
  auto* duplicate = ks_cast<KSArrayBuffer>(again);
  ASSERT_NE(duplicate, nullptr);
  EXPECT_EQ(duplicate->GetSize(), 2u << 20);
  EXPECT_EQ(duplicate->GetMemory()[5], 7);
  EXPECT_NE(duplicate->GetMemory(), buffer->GetMemory());
  ctx->ReleaseObject(again);
  ctx->ReleaseObject(copy);
  ctx->ReleaseObject(buffer);
}

using BufferAttackLife = HeapBalancedTest;

// The hostile cases above give back all they allocated.
TEST_F(BufferAttackLife, LeavesTheHeapBalanced) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new KSContext(vm, nullptr);
  const std::u16string diamonds = Diamonds(12, u"") + u"L12 v = new L12(); Q3 q = v; L0 z = q; try { U u = v; } catch (Exception e) {} return z.a;";
  const char16_t* scripts[] = {
      diamonds.c_str(),
      u"Int16Pointer s = new Int16Pointer(4); Uint8Pointer u = new Uint8Pointer(1); u = s; u = new Uint8Pointer(3);"
      u" try { s = new Int32Pointer(1); } catch (Exception e) {} return u.length();",
      u"struct E { } E a = new E(3); return a.equals(new E());",
      u"struct A { int x; int y[0]; }",
      u"struct B { int x = 1; Object o = 1; }",
      u"struct C { int v[2] = 1; }",
      u"struct In { short s; int t; } struct D { In in = [5, 6, 7]; byte b[3]; } D d = new D(2); return d[1].in.t;",
      u"struct F; struct G { F f; int k = 3; } struct F { G g; int x = 7; } F f = new F(); return f.g.f.x;",
      u"struct P { int x; } P p = new P(2); P q = p + 2; q.x = 1;",
      u"struct P { int x; } struct Q { int y; } P p = new P(); Q q = p;",
      u"struct P { int x; } struct Q { int y; } P p = new P(); Q q = (Q) p;",
      u"ArrayBuffer b = new ArrayBuffer(16); Int32Pointer p = new Int32Pointer(b, 1); return p[0];",
      u"Int32Pointer p = new Int32Pointer(4); p[4] = 1;",
      u"Int32Pointer p = new Int32Pointer(4); p = \"x\";",
      u"Int16Pointer s = new Int16Pointer(4); Int32Pointer p = new Int32Pointer(2); p = s;",
      u"Int32Pointer p = new Int32Pointer(0x40000000);",
      u"Int64Pointer p = new Int64Pointer(1); p[0] = 0x8000000000000000; return p[0] / -1 + p[0] % -1;",
      u"Int32Pointer p = new Int32Pointer(1); return p[0] / 0;",
      u"Uint8Pointer p = new Uint8Pointer(8); ArrayBuffer.memmove(p + 1, p, -1); ArrayBuffer.memset(p + 8, 1, 9); return p[7];",
      u"struct K { int x; } ArrayBuffer b = new ArrayBuffer(8); K k = new K(b, 4); b = null; k.x = 3; return k.x;",
      u"struct P { int x; } P a = new P(2); try { a[0] = a[1]; } catch (Exception e) {} var l = [a[0], a[1]];"
      u" l[0] = a[1]; P[] m = new P[1]; m[0] = a[1]; a[1] = null;",
  };
  for (const char16_t* text : scripts) RunScript(ctx, text);
  delete ctx;
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

}  // namespace
