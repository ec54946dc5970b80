// Hostile declarations and new expressions: run-time counts whose byte
// size lies beyond the buffer cap or beyond 64 bits, generic structures
// holding each other by value, edges of constant counts, rows of nested
// data arrays and returns through finally clauses. Every case ends with
// the heaps as they began (the fixture's count).
#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_declarations_attack_test {

class VantorDeclarationsAttack : public FunctionFixture {
 protected:
  int32_t FirstError() const { return Errors().empty() ? 0 : Errors()[0]; }
  bool HasError(int32_t code) const {
    return std::find(Errors().begin(), Errors().end(), code) != Errors().end();
  }
};

// A run-time count whose byte size is negative, above the cap or wraps in
// 64 bits makes a Pointer without buffer (0 bytes) rather than a small
// buffer cut from the low bits of the size; an initialised one raises on
// its first store.
TEST_F(VantorDeclarationsAttack, RunTimeCountsBeyondTheCapMakeNoBuffer) {
  const struct {
    const char16_t* text;
    int64_t bytes;
  } cases[] = {
      {u"long n = 5; int* p = new int[n];", 20},
      {u"long n = 0; int* p = new int[n];", 0},
      {u"long n = 0x100000; int* p = new int[n];", 0x400000},
      {u"long n = 0x40000001; int* p = new int[n];", 0},
      {u"long n = 0x4000000000000001; int* p = new int[n];", 0},
      {u"long n = 0x100000001; ubyte* p = new ubyte[n];", 0},
      {u"long n = 0x20000001; long* p = new long[n];", 0},
      {u"long n = 0x0AAAAAAAAAAAAAAB; int[3]* p = new int[n][3];", 0},
      {u"long n = -1; int* p = new int[n];", 0},
      {u"int n = -0x80000000; int* p = new int[n];", 0},
      {u"long n = -0x8000000000000000; long* p = new long[n];", 0},
      {u"struct CS { long a; long b; }\nlong n = 0x1000000000000001; CS* p = new CS[n];", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    const std::u16string text = c.text;
    const size_t split = text.rfind(u'\n');
    const std::u16string head = split == std::u16string::npos ? u"" : text.substr(0, split + 1);
    const std::u16string body = split == std::u16string::npos ? text : text.substr(split + 1);
    Trace().clear();
    Source(head + u"{ " + body + u" put(sizeof(p)); }");
    ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
    EXPECT_EQ(Trace(), std::vector<int64_t>{c.bytes});
  }
  // The initialising loop stores into the first element and raises.
  Trace().clear();
  Source(
      u"long fill(long n) { int* p = new int[n](3); return sizeof(p); }\n"
      u"{ put(fill(2)); try { put(fill(0x4000000000000001)); } catch (Object e) { put(-1); }\n"
      u"  try { put(fill(0x40000001)); } catch (Object e) { put(-2); } }");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{8, -1, -2}));
}

// Generic structures instantiating each other through by-value members
// would hold themselves: refused as a structure holding itself directly
// is; by-value members of other, finished instances still work.
TEST_F(VantorDeclarationsAttack, GenericStructuresHoldingEachOtherByValue) {
  const char16_t* cycles[] = {
      u"struct SA<T> { SB<T> b; long z; }\nstruct SB<T> { SA<T> a; long y; }\nSA<int> x;",
      u"struct SC<T> { SD<T> d; }\nstruct SD<T> { SE<T> e; }\nstruct SE<T> { SC<T> c; long q; }\nSC<long> x;",
      u"struct SF<T> { SG<T> g; }\nstruct SG<T> { long v; SF<T> f; }\n{ SG<int> x; }",
  };
  for (const char16_t* text : cycles) {
    SCOPED_TRACE(LString(text).ToMultiByte());
    Source(text);
    EXPECT_TRUE(HasError(19)) << LString(Text()).ToMultiByte();
  }
  Source(
      u"struct SP<T> { T a; }\nstruct SQ<T> { SP<T> p; long y; }\n"
      u"{ SQ<long> q; q.p.a = 5; q.y = 6; put(sizeof(q)); put(q.p.a); put(q.y); }\n"
      u"class GA<T> { public GB<T> b; }\nclass GB<T> { public GA<T> a; }\n{ GA<int> x = GA<int>(); put(1); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{16, 5, 6, 1}));
}

// A structure declared without body has no size: a by-value member or
// variable of it is refused, else a body given later made its fields alias
// the members laid after it.
TEST_F(VantorDeclarationsAttack, StructuresWithoutBodyAreNotHeldByValue) {
  const char16_t* texts[] = {
      u"struct FW;\nstruct FH { FW w; long a; }\nstruct FW { long x; long y; }",
      u"struct FV;\nFV gv;\nstruct FV { long x; }",
      u"struct FU;\nnamespace FN { FU u; }",
      u"struct FT;\nclass FC { public FT t; }",
  };
  for (const char16_t* text : texts) {
    SCOPED_TRACE(LString(text).ToMultiByte());
    Source(text);
    EXPECT_EQ(FirstError(), 19) << LString(Text()).ToMultiByte();
  }
  // Once the body is given the structure is held by value as usual.
  Trace().clear();
  Source(u"struct FX;\nstruct FX { long x; long y; }\nstruct FY { FX w; long a; }\n"
         u"{ FY h; h.a = 1; h.w.x = 5; h.w.y = 6; put(h.a); put(sizeof(h)); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{1, 24}));
}

// Constant counts at every edge are refused at compile time.
TEST_F(VantorDeclarationsAttack, ConstantCountsAtTheEdges) {
  const char16_t* texts[] = {
      u"int* p = new int[-1];",
      u"int* p = new int[0x7FFFFFFF];",
      u"int* p = new int[0x80000000];",
      u"int* p = new int[0xFFFFFFFFFFFFFFFF];",
      u"int* p = new int[0x8000000000000000];",
      u"int* p = new int[-1][2];",
      u"int* p = new int[2][-1];",
      u"int[0x10000]* p = new int[0x10000][0x10000];",
      u"long n = 3; int* p = new int[2][n];",
  };
  for (const char16_t* text : texts) {
    SCOPED_TRACE(LString(text).ToMultiByte());
    Source(std::u16string(u"{ ") + text + u" }");
    EXPECT_EQ(FirstError(), 68) << LString(Text()).ToMultiByte();
  }
}

// Sources run to a trace: each index of a three-dimensional array checked
// at its own level, rows of a frame's array used after it returned, and
// returns, breaks and throws through finally clauses in loops.
TEST_F(VantorDeclarationsAttack, RowsAndFinallyClausesRunToTheirTrace) {
  const struct {
    const char16_t* text;
    std::vector<int64_t> trace;
  } runs[] = {
      {u"{ int a[2][3][4]; a[1][2][3] = 7; put(a[1][2][3]); put(sizeof(a)); }", {7, 96}},
      {u"{ int a[2][3][4]; try { a[2][0][0] = 1; put(0); } catch (Object e) { put(-1); } }", {-1}},
      {u"{ int a[2][3][4]; try { a[-1][0][0] = 1; put(0); } catch (Object e) { put(-1); } }", {-1}},
      {u"{ int a[2][3][4]; long i = 2; try { put(a[i][0][0]); } catch (Object e) { put(-1); } }", {-1}},
      {u"{ int a[2][3][4]; long j = -1; try { put(a[1][j][0]); } catch (Object e) { put(-1); } }", {-1}},
      {u"{ int a[2][3][4]; long j = 3; try { a[1][j][0] = 2; put(0); } catch (Object e) { put(-1); } }", {-1}},
      {u"{ int a[2][3][4]; long k = 0x100000000; try { put(a[0][0][k]); } catch (Object e) { put(-1); } }", {-1}},
      {u"{ int a[2][3][4]; long k = 0x7FFFFFFFFFFFFFFF; try { put(a[0][0][k]); } catch (Object e) { put(-1); } }",
       {-1}},
      {u"{ int a[2][3][4]; long k = -0x8000000000000000; try { put(a[k][0][0]); } catch (Object e) { put(-1); } }",
       {-1}},
      {u"int* row() { int a[2][3]; a[1][2] = 6; return a[1]; }\n"
       u"{ try { int* r = row(); put(r[2]); } catch (Object e) { put(-1); } }",
       {-1}},
      {u"int[3]* rows() { int a[2][3]; return a; }\n"
       u"{ try { int[3]* r = rows(); r[1][2] = 4; put(0); } catch (Object e) { put(-1); } }",
       {-1}},
      {u"long fl() { long s = 0; for (int i = 0; i < 4; i++) { try { try { if (i == 1) continue; if (i == 3) "
       u"break; s += 10; } finally { s += 1; } } finally { s += 100; } } return s; }\n{ put(fl()); }",
       {424}},
      {u"long ft() { try { return 1; } finally { throw \"boom\"; } }\n"
       u"{ try { put(ft()); } catch (String m) { put(-1); } }",
       {-1}},
      {u"Array fa() { Array a = [1]; try { try { return [a]; } finally { throw [a, a]; } } catch (Array e) "
       u"{ return e; } }\n{ put(sizeof(fa())); }",
       {2}},
      {u"long fb() { for (;;) { try { return 5; } finally { break; } } return 6; }\n{ put(fb()); }", {6}},
      {u"long fr(long d) { try { if (d > 0) return fr(d - 1) + 1; throw [d]; } catch (Array e) { return 100; } "
       u"finally { if (d == 3) return -1; } }\n{ put(fr(5)); }",
       {1}},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(LString(run.text).ToMultiByte());
    Trace().clear();
    Source(run.text);
    EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
    EXPECT_EQ(Trace(), run.trace);
  }
}

}  // namespace
}  // namespace VantorCompilerTest
