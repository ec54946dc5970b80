// Hostile sources for classes, scope variables and new: self-derivation,
// long paths, lying counts at run time, and several threads declaring
// classes on one machine. Every case ends with the heaps as they began
// (the fixture's count).
#include <atomic>
#include <thread>

#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_class_hostile_test {

class VantorClassHostile : public FunctionFixture {
 protected:
  // Zero stands for "no error recorded", so comparing the result with 0 is enough to check that a
  // source was refused.
  int32_t FirstError() const { return Errors().empty() ? 0 : Errors()[0]; }
  static std::u16string Number(int64_t n) { return LString().IntegerOf(n); }
};

TEST_F(VantorClassHostile, ClassesThatWouldDeriveFromThemselves) {
  struct Case {
    const char16_t* text;
  };
  const Case cases[] = {
      {u"class H1 extends H1 { }"},
      {u"class H2 implements H2 { }"},
      {u"struct H3 extends H3 { int a; }"},
      {u"class H4a { }\nclass H4b extends H4a { }\nclass H4a extends H4b { }"},
      {u"class H5 { public long v() { return H5().v(); } }\nclass H5 extends H5 { }"},
      {u"struct H6 { H6 inner; }"},
      {u"class H7<T> extends H7<T> { }\nH7<int> x;"},
  };
  // The sources are compiled one after another in one test. Each uses its own names, H1 to H7, so
  // what an earlier case may leave declared does not decide a later one.
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    Source(c.text);
    EXPECT_NE(FirstError(), 0);
  }
}

TEST_F(VantorClassHostile, ALongPathAndManyClasses) {
  std::u16string path = u"namespace P0";
  // P0 stands in the literal and the loop adds P1 to P1999, so the path has 2000 parts.
  for (int i = 1; i < 2000; i++) path += u"::P" + Number(i);
  Source(path + u" { long deep() { return 9; } }");
  EXPECT_TRUE(Errors().empty());
  std::u16string many;
  // Each class initialises its field with its own number, so K999 must print 999; a mix-up with
  // another of the thousand classes would print another number.
  for (int i = 0; i < 1000; i++)
    many += u"class K" + Number(i) + u" { public long v = " + Number(i) + u"; public long get() { return v; } }\n";
  many += u"{ K999 k = K999(); put(k.get()); }";
  Source(many);
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{999});
}

TEST_F(VantorClassHostile, RunTimeCountsThatLie) {
  // A negative count makes no elements; a huge one a Pointer without
  // buffer whose first store raises.
  Source(
      u"long neg() { long n = -5; int* p = new int[n](1); return sizeof(p); }\n"
      u"long huge() { long n = 0x4000000000; int* p = new int[n](1); return 1; }\n"
      u"struct HS { long a; HS(long x) { a = x; } }\n"
      u"long hugeStructs() { long n = 0x100000000; HS* p = new HS[n](3); return 1; }\n"
      u"long wide() { int n = 0x7FFFFFFF; long* p = new long[n]; return sizeof(p); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  // The counts are 2^38 and 2^32, whose low 32 bits are zero, and 2147483647 longs, whose byte
  // size does not fit in 32 bits. A count or size cut to 32 bits would therefore look small and
  // pass.
  for (const char16_t* name : {u"neg", u"huge", u"hugeStructs", u"wide"}) {
    SCOPED_TRACE(LString(name).ToMultiByte());
    ASSERT_NE(Global(name), nullptr);
    const auto run = Run(Global(name));
    if (std::u16string(name) == u"neg") {
      EXPECT_FALSE(run.exception);
    } else if (!run.exception) {
      // huge and hugeStructs return 1 when they finish, which fails this check, so for them only
      // an exception passes. wide stores nothing into its array and may also finish, with sizeof
      // giving 0.
      EXPECT_EQ(int64_t(run.value.m_slot), 0);  // no buffer: no bytes
    }
  }
}

TEST_F(VantorClassHostile, InitialisersThatDoNotCompile) {
  struct Case {
    const char16_t* text;
  };
  const Case cases[] = {
      {u"int i1 = ;"},
      {u"String s2 = ;"},
      {u"class C3 { String s = undefined3; }"},
      {u"int i4 = \"text\";"},
      {u"int i5[2] = [1, 2, 3];"},
      {u"String s6 = (;"},
      {u"class C7 { long a = 1, b = , c; }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    Source(c.text);
    EXPECT_NE(FirstError(), 0);
  }
}

TEST_F(VantorClassHostile, ThreadsDeclareClassesOnOneMachine) {
  constexpr int kThreads = 4;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([this, t, &failures] {
      LContext context(m_vm);
      // The thread's current context is saved here and put back before the lambda ends, so that
      // the local context is no longer current when it is destroyed.
      LContext* saved = LContext::GetCurrent();
      context.SetCurrent();
      for (int round = 0; round < 5; round++) {
        // Thread and round make the name unique: the 20 sources share the global namespace but
        // declare no name twice, so an error cannot come from a duplicate.
        const std::u16string name = u"T" + Number(t) + u"r" + Number(round);
        RecordingCompiler compiler(m_vm, nullptr);
        LSourceFile source(LString(u"class " + name + u" { public long v = 3; public long get() { return v; } }\n"
                                   u"struct " + name + u"s { long a; }\nlong " + name +
                                   u"g = 4;\nnamespace " + name + u"n { String s = \"x\"; }")
                               .c_str());
        // Declared after the compiler, so it is destroyed first and does not outlast the compiler
        // it points to.
        LCurrentCompilerScope current(&compiler);
        compiler.CompileSource(&source);
        if (!compiler.errors.empty()) failures++;
      }
      LContext::SetCurrent(saved);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // The lookup waits for the joins and takes the class of the last round of each thread, T0r4 to
  // T3r4.
  for (int t = 0; t < kThreads; t++)
    EXPECT_NE(m_vm->m_globalNamespace->GetLocalClassAs(u"T" + Number(t) + u"r4"), nullptr);
}

}  // namespace
}  // namespace VantorCompilerTest
