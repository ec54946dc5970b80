// Constructs whose compile cost grew faster than their text: data-array
// dimensions holding sizeof of data arrays (read twice per level), class
// lattices and chains (function tables copied per base and level), and
// object-array suffixes (one class each). Each compiles in time and memory
// linear in its text, or ends with a positioned error at a bound.
#include <set>
#include <string>

#include "vantor_function_test.h"
#include "tests/support/cpu_clock.h"

namespace VantorCompilerTest {
namespace vantor_compile_growth_test {

class VantorCompileGrowth : public FunctionFixture {
 protected:
  // The processor time of the compile: other programs on a loaded machine
  // do not move it.
  double Seconds(const std::u16string& text) {
    const double start = test_support::ThreadCpuSeconds();
    Source(text);
    return test_support::ThreadCpuSeconds() - start;
  }
};

// sizeof(byte[sizeof(byte[...sizeof(byte[2])...])]) levels deep.
std::u16string NestedSizeof(int32_t levels, const std::u16string& innermost) {
  std::u16string text = innermost;
  for (int32_t i = 0; i < levels; i++) text = u"sizeof(byte[" + text + u"])";
  return text;
}

TEST_F(VantorCompileGrowth, NestedDimensionsAreReadOncePerLevel) {
  // Each level is 2 bytes again: the whole nest folds to 2.
  EXPECT_LT(Seconds(u"{ put(" + NestedSizeof(30, u"2") + u"); }"), 5.0);
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{2});
  // A dimension holding brackets ends at its own "]".
  Trace().clear();
  Source(u"{ put(sizeof(int[sizeof(int[2])])); put(sizeof(byte[(1 + 2) * sizeof(byte[3][2])])); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{32, 18}));
  // Unclosed at the bottom: every level fails, each read once.
  EXPECT_LT(Seconds(u"{ put(" + NestedSizeof(30, u"sizeof(byte[2)") + u"); }"), 5.0);
  EXPECT_FALSE(Errors().empty());
}

TEST_F(VantorCompileGrowth, AClassLatticeKeepsItsTableSize) {
  // Ai extends A(i-1) and implements B(i-1), Bi the other way round: every
  // class reaches the Object class's functions along both lines.
  constexpr int32_t kLevels = 12;
  std::u16string text = u"class A0 { public long a() { return 1; } }\nclass B0 { public long b() { return 2; } }\n";
  for (int32_t i = 1; i <= kLevels; i++) {
    const std::u16string n = LString().IntegerOf(int64_t(i)), p = LString().IntegerOf(int64_t(i - 1));
    text += u"class A" + n + u" extends A" + p + u" implements B" + p + u" { }\n";
    text += u"class B" + n + u" extends B" + p + u" implements A" + p + u" { }\n";
  }
  text += u"{ A" + std::u16string(LString().IntegerOf(int64_t(kLevels))) + u" x = new A" +
          std::u16string(LString().IntegerOf(int64_t(kLevels))) + u"; put(x.a() + x.b()); }";
  EXPECT_LT(Seconds(text), 10.0);
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{3});
  LClass* first = m_vm->GetClassAs(u"A1");
  LClass* last = m_vm->GetClassAs(u"A" + std::u16string(LString().IntegerOf(int64_t(kLevels))));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->m_functionTable.GetFunctionCount(), first->m_functionTable.GetFunctionCount());
}

TEST_F(VantorCompileGrowth, AClassChainSharesItsBasesTables) {
  // N classes in a chain, one method each: the views of a base's table are
  // shared along the chain, not copied at every level.
  constexpr int32_t kClasses = 300;
  std::u16string text = u"class C0 { public long f() { return 0; } }\n";
  for (int32_t i = 1; i < kClasses; i++) {
    const std::u16string n = LString().IntegerOf(int64_t(i)), p = LString().IntegerOf(int64_t(i - 1));
    text += u"class C" + n + u" extends C" + p + u" { public long g" + n + u"() { return " + n + u"; } }\n";
  }
  // The last overrides the root's method: one view of it changes.
  const std::u16string last = LString().IntegerOf(int64_t(kClasses));
  text += u"class C" + last + u" extends C" + LString().IntegerOf(int64_t(kClasses - 1)) +
          u" { public long f() { return 7; } }\n{ C0 c = new C" + last + u"; put(c.f()); }";
  Source(text);
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{7});
  std::set<const LFunctionTable*> tables;
  size_t views = 0;
  for (int32_t i = 0; i <= kClasses; i++) {
    LClass* cls = m_vm->GetClassAs(u"C" + std::u16string(LString().IntegerOf(int64_t(i))));
    ASSERT_NE(cls, nullptr);
    for (int32_t j = 0; j < i; j++) {
      const LFunctionTable* view = cls->GetFunctionTableOf(m_vm->GetClassAs(u"C" + std::u16string(LString().IntegerOf(int64_t(j)))));
      ASSERT_NE(view, nullptr);
      tables.insert(view);
      views++;
    }
  }
  EXPECT_GT(views, size_t(kClasses) * kClasses / 2 - 1);
  EXPECT_LE(tables.size(), size_t(3 * kClasses));
}

TEST_F(VantorCompileGrowth, ObjectArraySuffixesAreBounded) {
  // Each suffix is a class named by the suffixes before it: a thousand
  // read, thousands more end with a positioned error.
  std::u16string suffixes;
  for (int32_t i = 0; i < 1000; i++) suffixes += u"[]";
  Source(u"{ String" + suffixes + u" a = null; put(1); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  for (int32_t i = 0; i < 3800; i++) suffixes += u"[]";
  EXPECT_LT(Seconds(u"{ String" + suffixes + u" a = null; }"), 5.0);
  ASSERT_FALSE(Errors().empty());
  EXPECT_NE(Text().find(u"(2:"), std::u16string::npos) << LString(Text()).ToMultiByte();
  // Data-array dimensions of 1 flatten into one class, each read once.
  std::u16string dimensions;
  for (int32_t i = 0; i < 5000; i++) dimensions += u"[1]";
  Trace().clear();
  EXPECT_LT(Seconds(u"{ put(sizeof(byte" + dimensions + u")); }"), 5.0);
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{1});
}

TEST_F(VantorCompileGrowth, GenericArgumentsAreMadeAsTheOuterInstanceIs) {
  Source(u"class Box<T> { public T v; }\nclass Size<T> { public long size() { return sizeof(T); } }\n"
         u"{ Box<Box<long>> b = new Box<Box<long>>; b.v = new Box<long>; b.v.v = 5; put(b.v.v); "
         u"Box<Size<long>> s = new Box<Size<long>>; s.v = new Size<long>; put(s.v.size()); "
         u"Box<long>[] list = new Box<long>[]; put(1); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{5, 8, 1}));
}

}  // namespace
}  // namespace VantorCompilerTest
