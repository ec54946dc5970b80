// Hostile sources for the Kavren compiler core: what it compiles must run
// as the interpreter runs the same function, and what it refuses must be
// left to the interpreter untouched (no pending exception, no side effect,
// no reference taken or lost).
#include <string>

#include "kavren/ks_class.h"
#include "qlncs/kavren/qlncs_kavren_compiled_run_fixture.h"

namespace {

using Kavren::KSCompiler;
using Kavren::KSObject;

class CompilerAttackTest : public kavren_test::CompiledRunTest {
 protected:
  // A bigger stack block than the bench's, for large frames.
  void GrowStack(uint32_t length) {
    bench->stack->Allocate(length, vm_test::ProcessorBench::kStackBase);
    bench->context->m_registers[KSCompiler::kSp] =
        ZCSMirel2::MakeAddress(bench->stackSegment, vm_test::ProcessorBench::kStackBase + length);
    bench->RefreshStack();
  }
  // The source's result, or null when it does not parse or run; the
  // script is kept until TearDown.
  KSObject* Evaluate(const std::u16string& source) {
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(source.c_str());
    MSystem::SParserErrorTracer tracer;
    if (script->CompileParser(ks, parser, &tracer) != 0) {
      ks->ClearException();
      script->Release();
      return nullptr;
    }
    Kavren::KSCodeStream code(script, 0, -1);
    KSObject* result = ks->RunCode(code, nullptr);
    ks->ClearException();
    m_scripts.push_back(script);
    return result;
  }
  void TearDown() override {
    for (Kavren::KSScript* script : m_scripts) script->Release();
    CompiledRunTest::TearDown();
  }
  // Object arguments for the prototype: a fresh text each.
  std::vector<KSObject*> Arguments(Kavren::KSFunctionPrototype* prototype) {
    std::vector<KSObject*> arguments;
    for (uint32_t i = 0; i < prototype->GetParameterCount(); ++i) arguments.push_back(ks->NewString(u"abc"));
    return arguments;
  }
  // Compiles the function and, when the compiler takes it, runs it as the
  // interpreter does. A refusal leaves nothing pending.
  void CheckAgainstInterpreter(KSObject* fn, Kavren::KSClass* owner, const std::string& what,
                               bool expectCompiled) {
    auto* function = Kavren::ks_cast<Kavren::KSFunctionObject>(fn);
    ASSERT_NE(function, nullptr) << what;
    Kavren::KSFunctionPrototype* prototype = function->GetPrimaryPrototype();
    std::vector<KSObject*> arguments = Arguments(prototype);
    KSObject* interpreted = ks->InvokeFunction(fn, nullptr, arguments.data(), static_cast<int32_t>(arguments.size()), 0, nullptr);
    const std::u16string interpretedMessage = TakeMessage();
    ks->ReleaseObject(interpreted);
    std::vector<uint64_t> words;
    for (KSObject* a : arguments) words.push_back(reinterpret_cast<uintptr_t>(a));
    NewBuilder(words);
    GrowStack(1u << 20);
    MSystem::SParserErrorLogger logger;
    const bool compiled = compiler->CompileFunction(owner, prototype, &logger);
    EXPECT_EQ(compiled, expectCompiled) << what;
    EXPECT_FALSE(ks->HasException()) << what << " (left pending after the compile)";
    ks->ClearException();
    if (compiled) {
      EXPECT_EQ(logger.GetErrorCount(), 0u) << what;
      bench->R(0) = 5;
      EXPECT_TRUE(Run()) << what;
      EXPECT_EQ(bench->R(0), 0u) << what;
      EXPECT_EQ(TakeMessage(), interpretedMessage) << what;
    }
    for (KSObject* a : arguments) {
      EXPECT_EQ(a->GetRefCount(), 1) << what;
      ks->ReleaseObject(a);
    }
  }
  std::vector<Kavren::KSScript*> m_scripts;
};

std::u16string Repeat(const std::u16string& pattern, int n, bool comma) {
  std::u16string text;
  for (int i = 0; i < n; ++i) {
    if (comma && i) text += u", ";
    std::u16string item = pattern;
    const std::u16string number = std::u16string(u"") + [](int v) {
      std::u16string s;
      do {
        s.insert(s.begin(), static_cast<char16_t>(u'0' + v % 10));
        v /= 10;
      } while (v);
      return s;
    }(i);
    for (size_t at = item.find(u'#'); at != std::u16string::npos; at = item.find(u'#', at + number.size()))
      item.replace(at, 1, number);
    text += item;
  }
  return text;
}

// Hundreds of parameters and locals: frame offsets far from bp, the
// register cache evicted, every reference word released.
TEST_F(CompilerAttackTest, HundredsOfParametersAndLocalsRunAsInterpreted) {
  const std::u16string source = u"return function(" + Repeat(u"Object p#", 300, true) + u") { " +
                                Repeat(u"String s#; ", 400, false) + Repeat(u"Object a#, b#; ", 200, false) +
                                Repeat(u"Uint8Pointer q#; ", 50, false) + u"};";
  KSObject* fn = Evaluate(source);
  CheckAgainstInterpreter(fn, nullptr, "hundreds", true);
  ks->ReleaseObject(fn);
}

// A class name outside the BMP and names that repeat: a repeated name in
// one scope is refused, everything else compiles.
TEST_F(CompilerAttackTest, NamesOutsideTheBasicPlaneAndRepeatedNames) {
  struct Case {
    const char16_t* source;
    bool compiled;
  };
  for (const Case& c : {
           Case{u"return function() { Object \U00020B9F; Object \U00020B9Fa; String \U0001F600; };", true},
           Case{u"return function() { Object \U00020B9F; Object \U00020B9F; };", false},
           Case{u"return function(Object a, Object b) { Object a; };", false},
           Case{u"return function() { Object x, y, x; };", false},
           Case{u"return function(Object a, Object a) { };", false},
           Case{u"return function(Object a, Object a) { Object b; };", false},
       }) {
    KSObject* fn = Evaluate(c.source);
    CheckAgainstInterpreter(fn, nullptr, std::string(std::u16string(c.source).size(), '?'), c.compiled);
    ks->ReleaseObject(fn);
  }
}

// A method of a script class: compiling it must not run the class's
// constructor (the interpreter does not), nor keep its exception.
TEST_F(CompilerAttackTest, CompilingAMethodRunsNoConstructor) {
  KSObject* cls = Evaluate(u"class C { C() { throw \"built\"; } function m() { Object o; } function e() { } } return C;");
  auto* klass = Kavren::ks_cast<Kavren::KSClass>(cls);
  ASSERT_NE(klass, nullptr);
  for (const char16_t* name : {u"m", u"e"}) {
    KSObject* method = klass->GetMethod(name);  // a reference of its own
    ASSERT_NE(method, nullptr);
    CheckAgainstInterpreter(method, klass, "method", true);
    ks->ReleaseObject(method);
  }
  klass->ClearMembers();  // the method's scope refers back to its class
  ks->ReleaseObject(cls);
}

// A valid source cut after every unit: each prefix that still makes a
// function compiles and runs as interpreted, or is refused cleanly.
TEST_F(CompilerAttackTest, EveryPrefixOfASourceCompilesOrIsRefusedCleanly) {
  const std::u16string source =
      u"return function(Object o, Object p) { String s; Object b, c; Uint8Pointer q; ; Object \U00020B9F; };";
  for (size_t cut = 1; cut <= source.size(); ++cut) {
    KSObject* fn = Evaluate(source.substr(0, cut));
    auto* function = Kavren::ks_cast<Kavren::KSFunctionObject>(fn);
    if (function && function->GetPrimaryPrototype()->GetBody()) {
      auto* prototype = function->GetPrimaryPrototype();
      std::vector<KSObject*> arguments = Arguments(prototype);
      std::vector<uint64_t> words;
      for (KSObject* a : arguments) words.push_back(reinterpret_cast<uintptr_t>(a));
      NewBuilder(words);
      GrowStack(4096);
      MSystem::SParserErrorLogger logger;
      const bool compiled = compiler->CompileFunction(nullptr, prototype, &logger);
      EXPECT_FALSE(ks->HasException()) << cut;
      ks->ClearException();
      if (compiled) {
        EXPECT_TRUE(Run()) << cut;
        EXPECT_EQ(TakeMessage(), u"") << cut;
      }
      for (KSObject* a : arguments) {
        EXPECT_EQ(a->GetRefCount(), 1) << cut;
        ks->ReleaseObject(a);
      }
    }
    ks->ReleaseObject(fn);
  }
}

}  // namespace
