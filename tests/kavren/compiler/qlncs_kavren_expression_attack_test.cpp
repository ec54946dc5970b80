// Hostile expressions for the Kavren compiler: the Math functions at the
// edges of the double range, array lengths that do not fit, and nesting
// far past the interpreter's limits. What compiles must give the
// interpreter's value exactly; what does not must be refused cleanly.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "kavren/ks_array.h"
#include "kavren/ks_class.h"
#include "kavren/ks_math.h"
#include "kavren/compiler/qlncs_kavren_compiled_run_fixture.h"

namespace qlncs_kavren_expression_attack_test {

using Kavren::KSCompiler;
using Kavren::KSObject;

std::string Ascii(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) { out += static_cast<char>(0xC0 | (c >> 6)); out += static_cast<char>(0x80 | (c & 63)); }
    else { out += static_cast<char>(0xE0 | (c >> 12)); out += static_cast<char>(0x80 | ((c >> 6) & 63)); out += static_cast<char>(0x80 | (c & 63)); }
  }
  return out;
}

// A value to the last bit: reals in hexadecimal (the sign of zero and NaN
// shown), integers in decimal, arrays by their limit.
std::string Exact(KSObject* value) {
  if (!value || !value->GetObject()) return "null";
  char buffer[64];
  if (auto* array = Kavren::ks_cast<Kavren::KSArray>(value)) {
    std::snprintf(buffer, sizeof buffer, "a%u", array->GetLimit());
    return buffer;
  }
  if (value->IsInteger()) {
    int64_t n = 0;
    value->AsInteger(n);
    return "i" + std::to_string(n);
  }
  if (value->IsNumber()) {
    double d = 0;
    value->AsDouble(d);
    uint64_t bits = 0;
    std::memcpy(&bits, &d, 8);
    std::snprintf(buffer, sizeof buffer, "n%016llx", static_cast<unsigned long long>(bits));
    return buffer;
  }
  return "?";
}

std::vector<std::string>* g_seen = nullptr;

KSObject* Take(Kavren::KSContext*, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  if (g_seen) g_seen->push_back(count > 0 ? Exact(arguments[0]) : "none");
  return nullptr;
}

class ExpressionAttackTest : public kavren_test::CompiledRunTest {
 protected:
  void SetUp() override {
    CompiledRunTest::SetUp();
    g_seen = &m_seen;
    auto* probe = new Kavren::KSClass(ks->GetClassClass(), u"Probe", 0);
    MSystem::SParserErrorTracer tracer;
    probe->AddNativeFunction(ks, &tracer, u"take", nullptr, u"Object v", &Take, 0);
    kvm->RegisterClass(probe, 1);
    if (!ks->GetClassByPath(u"Math")) {
      kvm->RegisterClass(new Kavren::KSMathClass(ks->GetClassClass()), 0);
      kvm->InitializePendingClasses();
    }
  }
  void TearDown() override {
    g_seen = nullptr;
    for (KSObject* fn : m_functions) ks->ReleaseObject(fn);
    for (Kavren::KSScript* script : m_scripts) script->Release();
    CompiledRunTest::TearDown();
  }
  Kavren::KSFunctionPrototype* FunctionOf(const std::u16string& source) {
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(source.c_str());
    MSystem::SParserErrorTracer tracer;
    EXPECT_EQ(script->CompileParser(ks, parser, &tracer), 0);
    m_scripts.push_back(script);
    Kavren::KSCodeStream code(script, 0, -1);
    KSObject* value = ks->RunCode(code, nullptr);
    EXPECT_EQ(TakeMessage(), u"");
    if (!value) return nullptr;
    m_functions.push_back(value);
    auto* function = Kavren::ks_cast<Kavren::KSFunctionObject>(value);
    return function ? function->GetPrimaryPrototype() : nullptr;
  }
  // Runs the function interpreted, then compiled when it compiles: the
  // same values seen and the same exception text. The compiler's message
  // ("" when it compiled).
  std::u16string Agree(const std::u16string& source, std::vector<KSObject*> arguments = {}) {
    Kavren::KSFunctionPrototype* prototype = FunctionOf(source);
    EXPECT_NE(prototype, nullptr) << Ascii(source);
    std::u16string refused = u"(none)";
    if (prototype) {
      m_seen.clear();
      ks->ReleaseObject(ks->InvokeFunction(m_functions.back(), nullptr, arguments.data(),
                                           static_cast<int32_t>(arguments.size()), 0, nullptr));
      const std::u16string interpretedMessage = TakeMessage();
      const std::vector<std::string> interpreted = m_seen;
      m_seen.clear();
      std::vector<uint64_t> words;
      for (KSObject* a : arguments) words.push_back(reinterpret_cast<uintptr_t>(a));
      NewBuilder(words);
      MSystem::SParserErrorLogger logger;
      const bool compiled = compiler->CompileFunction(nullptr, prototype, &logger);
      EXPECT_FALSE(ks->HasException()) << Ascii(source);
      ks->ClearException();
      refused = compiled ? u"" : logger.GetErrorCount() ? logger.GetErrorAt(0)->message.GetString() : u"(silent)";
      if (compiled) {
        listing = List(0);
        EXPECT_TRUE(Run()) << Ascii(source);
        EXPECT_EQ(m_seen, interpreted) << Ascii(source) << "\n" << listing;
        EXPECT_EQ(Ascii(TakeMessage()), Ascii(interpretedMessage)) << Ascii(source);
      }
    }
    for (KSObject* a : arguments) ks->ReleaseObject(a);
    return refused;
  }

  std::vector<std::string> m_seen;
  std::vector<Kavren::KSScript*> m_scripts;
  std::vector<KSObject*> m_functions;
  std::string listing;
};

// Every Math function of a variable gives the interpreter's double to the
// last bit, also for NaN, infinities, signed zeros, halves and values past
// the 64-bit integer range.
TEST_F(ExpressionAttackTest, MathFunctionsOfVariablesGiveTheInterpretersBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double values[] = {0.0,  -0.0, -0.25, 0.5,  2.5,   -2.5,  3.5,    -0.102949, 0.1,  1000,
                           1e19, -1e19, 9223372036854775807.0, 4503599627370497.0, 1e300, inf, -inf, nan};
  const char16_t* unary[] = {u"abs", u"acos", u"asin", u"atan", u"cos", u"sin",  u"tan",
                             u"log", u"log10", u"sqrt", u"floor", u"rint", u"round"};
  std::u16string body;
  for (const char16_t* name : unary) body += u"Probe.take(Math." + std::u16string(name) + u"(a)); ";
  for (const char16_t* name : {u"atan2", u"max", u"min", u"pow"})
    body += u"Probe.take(Math." + std::u16string(name) + u"(a, b)); Probe.take(Math." + name + u"(b, a)); ";
  const std::u16string source = u"return function(double a, double b) { " + body + u"};";
  for (double a : values) {
    for (double b : {0.0, -0.0, 1.0, nan}) {
      EXPECT_EQ(Ascii(Agree(source, {ks->NewNumber(a), ks->NewNumber(b)})), "") << a << " " << b;
      if (HasFailure()) return;
    }
  }
  // Integer arguments are converted first, as the interpreter does.
  EXPECT_EQ(Ascii(Agree(u"return function(long a, int b) { Probe.take(Math.max(a, b)); Probe.take(Math.round(a)); "
                        u"Probe.take(Math.floor(b)); Probe.take(Math.abs(a)); };",
                        {ks->NewInteger(std::numeric_limits<int64_t>::min(), 7), ks->NewInteger(-7, 5)})),
            "");
}

// Array lengths the interpreter does not take as a limit (negative, past
// 31 bits, not integers) make a growable array in compiled code too.
TEST_F(ExpressionAttackTest, NewArrayLengthsAtTheEdgesMakeTheInterpretersArray) {
  for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{0x7FFFFFFF}, int64_t{0x80000000},
                    int64_t{0x100000003}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    EXPECT_EQ(Ascii(Agree(u"return function(long n) { Probe.take(new Integer[n]); Probe.take(new Integer[n][2]); };",
                          {ks->NewInteger(n, 7)})),
              "")
        << n;
  }
  // Compiled or refused, the values are compared.
  for (double d : {0.0, 2.0, 2.5, -1.0, 1e300})
    Agree(u"return function(double d) { Probe.take(new Integer[d]); };", {ks->NewNumber(d)});
  for (int flag : {0, 1}) Agree(u"return function(boolean f) { Probe.take(new Integer[f]); };", {ks->NewBoolean(flag)});
  Agree(u"return function(Object o) { Probe.take(new Integer[o]); };", {ks->NewInteger(3, 5)});
  Agree(u"return function(Object o) { Probe.take(new Integer[o]); };", {ks->NewString(u"4")});
}

// Nesting far deeper than the interpreter runs is refused, never a stack
// overflow in the compiler.
TEST_F(ExpressionAttackTest, DeepNestingIsRefusedNotOverflowed) {
  struct Case {
    const char16_t* head;
    const char16_t* tail;
  };
  auto nested = [](const Case& c, int levels) {
    std::u16string expression;
    for (int i = 0; i < levels; ++i) expression += c.head;
    expression += u"2";
    for (int i = 0; i < levels; ++i) expression += c.tail;
    return u"return function(boolean f) { Probe.take(" + expression + u"); };";
  };
  for (const Case& c : {Case{u"f ? ", u" : 1"}, Case{u"! ", u""}, Case{u"- ", u""}, Case{u"(int) ", u""}}) {
    Kavren::KSFunctionPrototype* prototype = FunctionOf(nested(c, 10000));
    ASSERT_NE(prototype, nullptr);
    NewBuilder();
    MSystem::SParserErrorLogger logger;
    EXPECT_FALSE(compiler->CompileFunction(nullptr, prototype, &logger)) << Ascii(c.head);
    ASSERT_GT(logger.GetErrorCount(), 0) << Ascii(c.head);
    const std::u16string message = logger.GetErrorAt(0)->message.GetString();
    EXPECT_TRUE(message == u"数式の入れ子が深すぎます" || message == u"数式が複雑すぎます") << Ascii(c.head) << " " << Ascii(message);
    EXPECT_FALSE(ks->HasException());
    ks->ClearException();
  }
  // Within the limit the chains compile and run as interpreted; "?:"
  // after ":" groups to the left in both, so it does not nest.
  for (int flag : {0, 1}) {
    EXPECT_EQ(Ascii(Agree(nested({u"f ? 1 : ", u""}, 10000), {ks->NewBoolean(flag)})), "");
    EXPECT_EQ(Ascii(Agree(u"return function(boolean f, boolean g) { Probe.take(f ? 3 : g ? 4 : 5); "
                          u"Probe.take(f ? g ? 6 : 7 : 8); };",
                          {ks->NewBoolean(flag), ks->NewBoolean(!flag)})),
              "");
    EXPECT_EQ(Ascii(Agree(nested({u"f ? ", u" : 1"}, 20), {ks->NewBoolean(flag)})), "");
  }
}

// Real constants brought into a register keep their bits: -0.0 and a
// double a few ulps from pi are not the builder's zero and pi registers.
TEST_F(ExpressionAttackTest, RealConstantsInRegistersKeepTheirBits) {
  Kavren::KSClass* probe = ks->GetClassByPath(u"Probe");
  ASSERT_NE(probe, nullptr);
  ks->CreateNumberMember(probe, u"negativeZero", -0.0, Kavren::kAttributeConst);
  ks->CreateNumberMember(probe, u"nearPi", 3.141592653589790, Kavren::kAttributeConst);
  ks->CreateNumberMember(probe, u"pi", 3.14159265358979323846, Kavren::kAttributeConst);
  for (int flag : {0, 1})
    EXPECT_EQ(Ascii(Agree(u"return function(boolean f, double a) { Probe.take(f ? Probe.negativeZero : 1.5); "
                          u"Probe.take(f ? Probe.nearPi : 1.5); Probe.take(f ? Probe.pi : 1.0); "
                          u"Probe.take(Math.max(a, Probe.negativeZero)); Probe.take(Math.min(Probe.negativeZero, a)); "
                          u"Probe.take(Math.max(a, Probe.nearPi)); };",
                          {ks->NewBoolean(flag), ks->NewNumber(0.0)})),
              "");
}

// Elements of a null value: the compiled read raises as the interpreted
// one does (the run time's own text), for a null array held as a pointer
// to nothing as well as for a null index, and gives nothing.
TEST_F(ExpressionAttackTest, ElementsOfNullRaiseInsteadOfReadingNull) {
  Kavren::KSFunctionPrototype* prototype =
      FunctionOf(u"return function(Object o, Object k) { Probe.take(o[k]); Probe.take(1); };");
  ASSERT_NE(prototype, nullptr);
  struct Case {
    KSObject* array;
    KSObject* index;
    const char16_t* message;
  };
  KSObject* array = ks->NewArray(4, nullptr);
  for (const Case& c : {Case{ks->NewPointer(nullptr, nullptr), ks->NewInteger(0, 5), u"null への要素参照です"},
                        Case{array, ks->NewPointer(nullptr, nullptr), u"要素の参照で指標が null です"}}) {
    KSObject* arguments[2] = {c.array, c.index};
    m_seen.clear();
    ks->ReleaseObject(ks->InvokeFunction(m_functions.back(), nullptr, arguments, 2, 0, nullptr));
    EXPECT_NE(TakeMessage(), u"");
    EXPECT_TRUE(m_seen.empty());
    NewBuilder({reinterpret_cast<uintptr_t>(c.array), reinterpret_cast<uintptr_t>(c.index)});
    MSystem::SParserErrorLogger logger;
    ASSERT_TRUE(compiler->CompileFunction(nullptr, prototype, &logger));
    EXPECT_TRUE(Run());
    EXPECT_EQ(Ascii(TakeMessage()), Ascii(c.message));
    EXPECT_TRUE(m_seen.empty());
    ks->ReleaseObject(c.index);
    if (c.array != array) ks->ReleaseObject(c.array);
  }
  ks->ReleaseObject(array);
  for (int flag : {0, 1})
    EXPECT_EQ(Ascii(Agree(u"return function(boolean f) { Probe.take(Math.min(f, 5)); Probe.take(Math.sqrt(f)); "
                          u"Probe.take(Math.round(f)); };",
                          {ks->NewBoolean(flag)})),
              "");
}

KSObject* TakeFirst(Kavren::KSContext*, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  if (g_seen) g_seen->push_back("first:" + (count > 0 ? Exact(arguments[0]) : std::string("none")));
  return nullptr;
}
KSObject* TakeSecond(Kavren::KSContext*, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  if (g_seen) g_seen->push_back("second:" + (count > 0 ? Exact(arguments[0]) : std::string("none")));
  return nullptr;
}

// Overloads: the prototype the interpreter chooses by the values is the
// one called; where only the value would tell, the call is refused.
TEST_F(ExpressionAttackTest, OverloadsChooseThePrototypeTheInterpreterChooses) {
  Kavren::KSClass* probe = ks->GetClassByPath(u"Probe");
  ASSERT_NE(probe, nullptr);
  MSystem::SParserErrorTracer tracer;
  probe->AddNativeFunction(ks, &tracer, u"over", nullptr, u"int a", &TakeFirst, 0);
  probe->AddNativeFunction(ks, &tracer, u"over", nullptr, u"double a", &TakeSecond, 0);
  probe->AddNativeFunction(ks, &tracer, u"text", nullptr, u"String a", &TakeFirst, 0);
  probe->AddNativeFunction(ks, &tracer, u"text", nullptr, u"int a", &TakeSecond, 0);
  ks->CreateNumberMember(probe, u"half", 0.5, Kavren::kAttributeConst);
  for (int flag : {0, 1}) {
    EXPECT_EQ(Ascii(Agree(u"return function(double d, int i, String s, boolean f, float g) { Probe.over(d); "
                          u"Probe.over(i); Probe.over(2.5); Probe.over(3); Probe.over(g); Probe.over(f); "
                          u"Probe.over(Probe.half); Probe.text(s); Probe.text(i); Probe.text(null); Probe.text(\"c\"); };",
                          {ks->NewNumber(2.5), ks->NewInteger(3, 5), ks->NewString(u"7"), ks->NewBoolean(flag),
                           ks->NewNumber(0.75)})),
              "");
  }
  struct Refused {
    const char16_t* source;
    KSObject* argument;
  };
  for (const Refused& c : {Refused{u"return function(double d) { Probe.text(d); };", ks->NewNumber(2.5)},
                           Refused{u"return function(v) { Probe.over(v); };", ks->NewNumber(2.5)},
                           Refused{u"return function(v) { Probe.over(v); };", ks->NewInteger(2, 5)},
                           Refused{u"return function(v) { Probe.over(null); };", ks->NewInteger(2, 5)}})
    EXPECT_NE(Agree(c.source, {c.argument}), u"") << Ascii(c.source);
  EXPECT_EQ(Ascii(Agree(u"return function(Number n) { Probe.over(n); };", {ks->NewNumber(2.5)})), "");
}

// Array types past the interpreter's dimension limit raise there: the
// compiler refuses them instead of making the class.
TEST_F(ExpressionAttackTest, ArrayTypesPastTheDimensionLimitAreRefused) {
  for (int n : {254, 255, 256, 300}) {
    std::u16string brackets;
    for (int i = 0; i < n; ++i) brackets += u"[]";
    for (const std::u16string& expression :
         {u"new Integer" + brackets, u"Integer" + brackets, u"new Integer[2]" + brackets}) {
      // Compiled, it must raise as interpreted (Agree compares).
      const std::u16string refused = Agree(u"return function() { Probe.take(" + expression + u"); };");
      if (n > 255) { EXPECT_EQ(Ascii(refused), Ascii(u"配列の次元が多すぎます")) << n; }
      if (n == 254) { EXPECT_EQ(Ascii(refused), "") << n; }
    }
  }
}

// An expression cut after every character: each cut that the script
// reader takes compiles and runs as interpreted, or is refused cleanly.
TEST_F(ExpressionAttackTest, ExpressionsCutAnywhereAgreeOrAreRefused) {
  const std::u16string whole =
      u"f ? Math.max(d, Math.floor(d)) : Math.rint(Math.sqrt(Math.abs(d))), Math.round(d), "
      u"(new Integer[i][2])[0], a[i], (int) d, Math.pow(d, 2), f ? s : \"t\", a[1]";
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    const std::u16string source = u"return function(boolean f, double d, int i, String s, Array a) { Probe.take(" +
                                  whole.substr(0, cut) + u"); };";
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(source.c_str());
    MSystem::SParserErrorTracer tracer;
    const bool parsed = script->CompileParser(ks, parser, &tracer) == 0;
    script->Release();
    ks->ClearException();
    if (!parsed) continue;
    KSObject* array = ks->NewArray(4, nullptr);
    for (int64_t k = 0; k < 4; ++k) ks->ReleaseObject(array->SetElementAt(ks, k, ks->NewInteger(k * 10, 5)));
    Agree(source, {ks->NewBoolean(cut & 1), ks->NewNumber(-6.5), ks->NewInteger(1, 5), ks->NewString(u"s"), array});
    if (HasFailure()) {
      ADD_FAILURE() << "cut at " << cut;
      return;
    }
  }
}

}  // namespace
