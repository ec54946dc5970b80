// Functions of a script class called through the class: named directly
// ("K.f", "K::f"), inherited ("B.f" of a base's function), and through a
// local holding the class, whose class the compiler knows only at run
// time. Every row runs interpreted and compiled (bytecode, generic and
// SSE2 native code, a loaded module) with the same value and message: the
// function's this is the class named, each way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/compiler/qlncs_kavren_statement_run_fixture.h"

namespace qlncs_kavren_class_member_call_test {

class ClassMemberCallTest : public StatementRunTest {
 protected:
  // Classes the compiler can name: classes of the machine.
  void DefineClasses() {
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(
        u"class K { static var n = 5; static function f(x) { return this == K ? x * 2 : -1; } "
        u"static function s(x) { return x * n; } function g(x) { return this == K ? x + 1 : -2; } } "
        u"class A { static function f(x) { return this == B ? x : (this == A ? -x : 100); } } "
        u"class B extends A { } return [K, A, B];");
    MSystem::SParserErrorTracer tracer;
    ASSERT_EQ(script->CompileParser(ks, parser, &tracer), 0);
    m_scripts.push_back(script);
    Kavren::KSCodeStream code(script, 0, -1);
    KSObject* made = ks->RunCode(code, nullptr);
    ASSERT_EQ(Ascii(TakeMessage()), "");
    ASSERT_NE(made, nullptr);
    for (int64_t i = 0; i < 3; ++i) {
      auto* cls = Kavren::ks_cast<Kavren::KSClass>(made->GetElementAt(ks, i));
      ASSERT_NE(cls, nullptr);
      kvm->RegisterClass(cls, 1);  // takes the reference
    }
    ks->ReleaseObject(made);
  }
};

TEST_F(ClassMemberCallTest, AClassFunctionGetsTheClassAsThisInterpretedAndCompiled) {
  DefineClasses();
  struct Case {
    const char* body;
    const char* value;
  };
  const Case cases[] = {
      {"return K.f(a);", "i6"},
      {"return K::f(a);", "i6"},
      {"return K.s(a);", "i15"},
      {"return K.g(a);", "i4"},
      {"return B.f(a);", "i3"},
      {"return B::f(a);", "i3"},
      {"return A.f(a);", "i-3"},
      {"return K.n + a;", "i8"},
      // The class held in a local: its methods are found at run time.
      {"var k = K; return k.f(a);", "i6"},
      {"Object k = K; return k.s(a);", "i15"},
      {"var k = B; return k.f(a);", "i3"},
      {"var k = K; return k.g(a);", "i4"},
      {"var k = K; return k.n + a;", "i8"},
      {"var k = K; return k.zz(a);", "null"},
  };
  int compiledRuns = 0;
  for (const Case& c : cases) {
    const std::string text = std::string("return function(int a) { ") + c.body + " };";
    const std::u16string source(text.begin(), text.end());
    Kavren::KSFunctionObject* fn = FunctionOf(source.c_str());
    ASSERT_NE(fn, nullptr) << c.body;
    const std::vector<Arg> args = {I(3)};
    const Outcome interpreted = Interpret(fn, args);
    EXPECT_EQ(interpreted.value, c.value) << c.body;
    for (Execution way : {kBytecode, kGeneric, kSse2, kModule}) {
      jit = way;
      std::u16string refused;
      countBlocks = false;
      const Outcome compiled = RunCompiled(fn, args, &refused);
      countBlocks = true;
      if (!refused.empty()) continue;  // left to the interpreter
      ++compiledRuns;
      EXPECT_EQ(compiled.value, interpreted.value) << "way " << way << "\n" << c.body << "\n" << listing;
      EXPECT_EQ(compiled.message, interpreted.message) << "way " << way << "\n" << c.body;
    }
  }
  // Every row but the missing member compiles.
  EXPECT_GE(compiledRuns, 13 * 4);
}

}  // namespace qlncs_kavren_class_member_call_test
