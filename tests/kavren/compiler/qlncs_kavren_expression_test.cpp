// Expressions of the Kavren compiler: functions compiled and run against
// the Kavren interpreter's results for the same source, observed through a
// test native class that records what it is given, and the instructions
// written (through the decoder's listing).
#include "kavren/compiler/qlncs_kavren_compiled_run_fixture.h"

#include <cstdio>

#include "kavren/ks_array.h"
#include "kavren/ks_class.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_math.h"
#include "kavren/ks_string.h"
#include "kavren/ks_structure.h"

namespace qlncs_kavren_expression_test {

using kavren_test::CompiledRunTest;
using Kavren::KSCompiler;
using Kavren::KSObject;

// Null gives an empty text. Each UTF-16 unit of 0x80 or above becomes one '?', so the length is
// kept and Japanese messages can still be printed in a failure text.
std::string Ascii(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// A value as a short text: "i42", "n2.5", "s<text>", "b1", "null" or the
// type name.
std::string Describe(KSObject* value) {
  // The order of the tests decides the letter. A value that answers both IsInteger and IsNumber is
  // written with "i", and a boolean or an array is settled before either question is asked. A
  // value object that holds no object counts as "null", just like a null pointer.
  if (!value || !value->GetObject()) return "null";
  char buffer[64];
  if (value->GetKind() == Kavren::kKindBoolean) return value->AsBoolean() ? "b1" : "b0";
  if (auto* array = Kavren::ks_cast<Kavren::KSArray>(value)) {
    // An array by its limit and element class.
    Kavren::KSClass* element = array->GetElementClass();
    std::snprintf(buffer, sizeof buffer, "a%u:", array->GetLimit());
    // An array without an element class ends in "-". For example, new Integer[3][4] gives
    // "a3:Integer[]".
    return buffer + (element ? Ascii(element->GetName().GetString()) : std::string("-"));
  }
  if (value->IsInteger()) {
    int64_t n = 0;
    value->AsInteger(n);
    std::snprintf(buffer, sizeof buffer, "i%lld", static_cast<long long>(n));
    return buffer;
  }
  if (value->IsNumber()) {
    double d = 0;
    value->AsDouble(d);
    // %g keeps six significant digits, so Math.PI is recorded as "n3.14159". Two results that
    // differ only beyond the sixth digit compare as equal.
    std::snprintf(buffer, sizeof buffer, "n%g", d);
    return buffer;
  }
  if (value->IsString()) {
    MSystem::SString text;
    value->ToString(text);
    return "s" + Ascii(text.GetString());
  }
  // Any other object is known by its type name alone, so new Object() is recorded as "Object"
  // whatever it contains.
  return Ascii(value->GetTypeName());
}

// The native functions are plain functions with no fixture at hand, so they reach the running
// test's records through this pointer. SetUp points it at m_records and TearDown sets it back to
// null; the natives check it before they write.
std::vector<std::string>* g_records = nullptr;

// Records only its first argument, or "none" when it was called without any. It returns no value,
// so calls to it serve purely as observation points in the compiled sources.
KSObject* Take(Kavren::KSContext*, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  if (g_records) g_records->push_back(count > 0 ? Describe(arguments[0]) : "none");
  return nullptr;
}

// The sum of its two arguments, recorded.
KSObject* Sum(Kavren::KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  // An argument that was not given stays 0 here. With pick(5) the record is "sum5" and the result
  // 5: the default of 2 in pick's declaration is not added. It makes the parameter optional and
  // does not show up in the sum.
  int64_t a = 0, b = 0;
  if (count > 0 && arguments[0]) arguments[0]->AsInteger(a);
  if (count > 1 && arguments[1]) arguments[1]->AsInteger(b);
  if (g_records) g_records->push_back("sum" + std::to_string(a + b));
  return context->NewInteger(a + b, 7);
}

// Evaluate runs a source in the interpreter and keeps its value, FunctionOf takes the prototype of
// a function made that way, and CompileOnly compiles that prototype with a new builder. Agree
// chains the three and compares both runs. CompileText is the smaller way in, for one expression
// without a function around it. Values and scripts stay owned by the fixture until TearDown, so
// prototypes taken from them can be used for the whole test.
class ExpressionTest : public CompiledRunTest {
 protected:
  void SetUp() override {
    // The base comes first, since everything below works on its ks and kvm.
    CompiledRunTest::SetUp();
    g_records = &m_records;
    probe = new Kavren::KSClass(ks->GetClassClass(), u"Probe", 0);
    MSystem::SParserErrorTracer tracer;
    probe->AddNativeFunction(ks, &tracer, u"take", nullptr, u"Object v", &Take, 0);
    // pick and pair share one native function and differ only in the default of the second
    // parameter. Whether a call with one argument is accepted therefore depends on the declaration
    // alone.
    probe->AddNativeFunction(ks, &tracer, u"pick", u"int", u"int a, int b = 2", &Sum, 0);
    probe->AddNativeFunction(ks, &tracer, u"pair", u"int", u"int a, int b", &Sum, 0);
    // The two const members give the tests values that can be folded at compile time, one integer
    // and one real. The protected one exists to be refused when it is read from outside the class.
    ks->CreateIntegerMember(probe, u"minus5", -5, Kavren::kAttributeConst);
    ks->CreateNumberMember(probe, u"half", 0.5, Kavren::kAttributeConst);
    ks->CreateIntegerMember(probe, u"guarded", 1, Kavren::kAccessProtected);
    kvm->RegisterClass(probe, 1);
    // Math is registered only when no class answers to that path yet, and only then are the
    // pending classes initialized here.
    if (!ks->GetClassByPath(u"Math")) {
      kvm->RegisterClass(new Kavren::KSMathClass(ks->GetClassClass()), 0);
      kvm->InitializePendingClasses();
    }
  }
  void TearDown() override {
    // Cleared first, so that nothing called while the objects are released can write to records
    // that are about to go away.
    g_records = nullptr;
    // Must run before the base is torn down, because the values are released through ks.
    ReleaseScripts();
    CompiledRunTest::TearDown();
  }
  void ReleaseScripts() {
    for (KSObject* fn : m_functions) ks->ReleaseObject(fn);
    m_functions.clear();
    for (Kavren::KSScript* script : m_scripts) script->Release();
    m_scripts.clear();
  }
  // The value of running the source (its last return), kept until the end.
  KSObject* Evaluate(const char16_t* source) {
    // The result is borrowed: m_functions holds the reference, and a caller that released it would
    // release it twice. Null comes back when the run gave no value.
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(source);
    MSystem::SParserErrorTracer tracer;
    EXPECT_EQ(script->CompileParser(ks, parser, &tracer), 0) << Ascii(source);
    // Kept before it is run, so the script is released in TearDown whatever the run does. The
    // expectations here do not stop the function, so a source with a parse error is still run.
    m_scripts.push_back(script);
    Kavren::KSCodeStream code(script, 0, -1);
    KSObject* value = ks->RunCode(code, nullptr);
    EXPECT_EQ(TakeMessage(), u"") << Ascii(source);
    if (value) m_functions.push_back(value);
    return value;
  }
  Kavren::KSFunctionPrototype* FunctionOf(const char16_t* source) {
    // Gives null when the value is not a function. The function object itself is the last entry of
    // m_functions afterwards, and Agree relies on that to call it in the interpreter.
    auto* function = Kavren::ks_cast<Kavren::KSFunctionObject>(Evaluate(source));
    return function ? function->GetPrimaryPrototype() : nullptr;
  }
  // Compiles the function (the message when it is refused, "" when it
  // compiled); the listing of its code is kept.
  std::u16string CompileOnly(Kavren::KSFunctionPrototype* prototype, const std::vector<uint64_t>& words = {},
                             Kavren::KSClass* owner = nullptr) {
    // Each compile starts with a new builder, with the argument words already in place. Options
    // set on an earlier compiler do not carry over, which is why tests that need special options
    // do these steps themselves.
    NewBuilder(words);
    MSystem::SParserErrorLogger logger;
    const uint32_t from = maker->GetCodePosition();
    const bool compiled = compiler->CompileFunction(owner, prototype, &logger);
    // Listed from the position taken before the compile, so the listing covers this function's
    // code only. It is kept for refused functions too, to be printed with the failure.
    listing = List(from);
    std::u16string message = logger.GetErrorCount() ? std::u16string(logger.GetErrorAt(0)->message.GetString()) : u"";
    // Success is reported as an empty text, so a refusal without a message needs a text of its own
    // or it would pass for success.
    if (!compiled && message.empty()) message = u"(silent)";
    // Compiling must not leave an exception behind, even when it refuses. It is cleared anyway, so
    // that one failure does not show up again as the message of the next run.
    EXPECT_FALSE(ks->HasException());
    ks->ClearException();
    return compiled ? u"" : message;
  }
  // Runs the function interpreted and compiled with the same arguments:
  // the same records and the same exception; the compiled records.
  std::vector<std::string> Agree(const char16_t* source, std::vector<KSObject*> arguments = {}) {
    // Agree takes over the arguments: it releases each one at the end, so callers pass fresh
    // references and must not use them afterwards unless they hold another.
    Kavren::KSFunctionPrototype* prototype = FunctionOf(source);
    EXPECT_NE(prototype, nullptr) << Ascii(source);
    if (!prototype) return {};
    std::vector<int32_t> counts;
    // The counts are taken before either run and compared after both. A reference leaked or
    // released once too often by the interpreter or by the compiled code shows up as a difference.
    for (KSObject* a : arguments) counts.push_back(a->GetRefCount());
    m_records.clear();
    KSObject* fn = m_functions.back();
    KSObject* interpreted =
        ks->InvokeFunction(fn, nullptr, arguments.data(), static_cast<int32_t>(arguments.size()), 0, nullptr);
    ks->ReleaseObject(interpreted);
    // Taken before the compiled run, so the message of each run is read separately. Sources that
    // raise can therefore be compared as well.
    const std::u16string interpretedMessage = TakeMessage();
    const std::vector<std::string> expected = m_records;
    m_records.clear();
    std::vector<uint64_t> words;
    // Compiled code receives its arguments as raw object addresses. No reference is added for
    // them, so the callee only borrows them.
    for (KSObject* a : arguments) words.push_back(reinterpret_cast<uintptr_t>(a));
    const std::u16string refused = CompileOnly(prototype, words);
    EXPECT_EQ(Ascii(refused.c_str()), "") << Ascii(source) << "\n" << listing;
    // A refused function is not run. The records were cleared after the interpreted run, so in
    // that case the caller gets an empty list and its own comparison fails too.
    if (refused.empty()) {
      EXPECT_TRUE(Run()) << Ascii(source);
      EXPECT_EQ(m_records, expected) << Ascii(source) << "\n" << listing;
      EXPECT_EQ(Ascii(TakeMessage().c_str()), Ascii(interpretedMessage.c_str())) << Ascii(source);
    }
    for (size_t i = 0; i < arguments.size(); ++i) {
      EXPECT_EQ(arguments[i]->GetRefCount(), counts[i]) << Ascii(source) << " argument " << i;
      ks->ReleaseObject(arguments[i]);
    }
    return m_records;
  }
  // One expression compiled into the operand (the function begun, no
  // class); false with the message when it was refused.
  bool CompileText(const char16_t* text, KSCompiler::Operand& operand, std::u16string* message = nullptr) {
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(text);
    MSystem::SParserErrorTracer tracer;
    EXPECT_EQ(script->CompileParser(ks, parser, &tracer), 0);
    m_scripts.push_back(script);
    // The function is begun here and left open: the operand describes a place in it. The caller
    // releases the operand, and may then end the function.
    compiler->BeginFunction(nullptr, &m_prototype, nullptr);
    Kavren::KSCodeStream stream(script, 0, -1);
    const bool compiled = compiler->CompileExpression(stream, 0, operand);
    // Read before the exception is cleared, since the order decides whether the text is still
    // there. CompileOnly gets its text from a logger instead.
    if (message) *message = TakeMessage();
    ks->ClearException();
    return compiled;
  }
  // A plain substring search in the latest listing, so "fcmp" matches each kind of comparison,
  // while "and " with its space matches only where a space follows.
  bool Lists(const char* text) const { return listing.find(text) != std::string::npos; }

  Kavren::KSClass* probe = nullptr;
  std::vector<std::string> m_records;
  std::vector<Kavren::KSScript*> m_scripts;
  std::vector<KSObject*> m_functions;
  std::string listing;
  // An untouched prototype that stands for the function around an expression in CompileText.
  Kavren::KSFunctionPrototype m_prototype;
};

// Math functions: constants are folded (no code, the interpreter's value);
// variables are computed inline with the machine's own instructions.
TEST_F(ExpressionTest, MathFunctionsFoldConstantsAndRunInlineOnVariables) {
  EXPECT_EQ(Agree(u"return function() { Probe.take(Math.abs(Probe.minus5)); Probe.take(Math.max(2, 7.5)); };"),
            (std::vector<std::string>{"n5", "n7.5"}));
  // The values alone could also come from code computed at run time. The absence of both
  // instructions shows that abs and max were settled by the compiler.
  EXPECT_FALSE(Lists("fabs"));
  EXPECT_FALSE(Lists("fcmp"));
  {
    // The block ends the operand's life before the next Agree replaces the builder, as the operand
    // was made for the present compiler.
    KSCompiler::Operand folded(compiler);
    ASSERT_TRUE(CompileText(u"Math.abs(Probe.minus5)", folded));
    ASSERT_NE(folded.constant, nullptr);
    EXPECT_EQ(Describe(folded.constant), "n5");
    EXPECT_EQ(folded.klass, ks->GetNumberClass());
    compiler->ReleaseOperand(folded);
  }
  struct Case {
    double a, b;
  };
  // The pairs cover the first argument being smaller, also with both negative, then larger, then
  // equal. So the selection in max and min is tried both ways, and abs gives sqrt a positive input
  // even for -1.25.
  for (const Case& c : {Case{2, 7}, Case{-3.5, -1.25}, Case{-1.25, -3.5}, Case{4, 4}}) {
    const std::vector<std::string> records =
        Agree(u"return function(double a, double b) { Probe.take(Math.max(a, b)); Probe.take(Math.min(a, b)); "
              u"Probe.take(Math.round(a)); Probe.take(Math.sqrt(Math.abs(b))); };",
              {ks->NewNumber(c.a), ks->NewNumber(c.b)});
    ASSERT_EQ(records.size(), 4u) << c.a << " " << c.b;
    char larger[32];
    // Agree has already matched the compiled run with the interpreter. This checks max against C++
    // as well, so an error shared by both would still be noticed.
    std::snprintf(larger, sizeof larger, "n%g", c.a > c.b ? c.a : c.b);
    EXPECT_EQ(records[0], larger);
    EXPECT_EQ(records[2].substr(0, 1), "i");  // round gives a long
    // max selects without a branch. A copy of r17 is compared with r16, and the resulting mask
    // moves r16 over r17 where r17 was the smaller. min is recognised by the opposite comparison,
    // fcmp.gt.
    EXPECT_TRUE(Lists("move acc,r17")) << listing;
    EXPECT_TRUE(Lists("fcmp.lt acc,r16")) << listing;
    EXPECT_TRUE(Lists("maskmove r17,r16,acc")) << listing;
    EXPECT_TRUE(Lists("fcmp.gt")) << listing;
    EXPECT_TRUE(Lists("fsqrt")) << listing;
  }
  // Folded round: an Integer constant; a missing argument of a
  // two-argument function: the ordinary call.
  NewBuilder();
  {
    KSCompiler::Operand rounded(compiler);
    ASSERT_TRUE(CompileText(u"Math.round(Probe.minus5)", rounded));
    ASSERT_NE(rounded.constant, nullptr);
    EXPECT_EQ(Describe(rounded.constant), "i-5");
    compiler->ReleaseOperand(rounded);
  }
  EXPECT_EQ(Agree(u"return function(double a) { Probe.take(Math.max(a)); Probe.take(Math.atan2(a, 1)); };",
                  {ks->NewNumber(-2)}),
            (std::vector<std::string>{"n0", "n-1.10715"}));
  // Two calls of take and the one of Math.max with a missing argument make three. Math.atan2 has
  // both its arguments and is not among them; as an ordinary call it would make four. The counts
  // are those of the latest compiled run, not a sum over the test.
  EXPECT_EQ(runtimeCalls[u"__nks_call_function_proto"], 3);
}

// Calls choose the first prototype the arguments fit; a missing argument
// only where the parameter has a default.
TEST_F(ExpressionTest, CallsSelectAPrototypeThatFitsTheArguments) {
  EXPECT_EQ(Agree(u"return function(int a) { Probe.take(Probe.pick(a)); Probe.take(Probe.pair(a, 10)); };",
                  {ks->NewInteger(5, 5)}),
            (std::vector<std::string>{"sum5", "i5", "sum15", "i15"}));
  // Each line of the source nests two calls, so there are four. The inner one records first, which
  // is why "sum5" stands before "i5".
  EXPECT_EQ(runtimeCalls[u"__nks_call_function_proto"], 4);
  EXPECT_EQ(CompileOnly(FunctionOf(u"return function() { Probe.pair(1); };")),
            u"pair 関数の呼び出しで引数がプロトタイプに一致しません");
  // Too many arguments are refused in the same way as too few: pick has two parameters, and no
  // prototype takes three.
  EXPECT_EQ(CompileOnly(FunctionOf(u"return function() { Probe.pick(1, 2, 3); };")),
            u"pick 関数の呼び出しで引数がプロトタイプに一致しません");
  EXPECT_EQ(CompileOnly(FunctionOf(u"return function() { Probe.take(1; 2); };")), u"引数が ',' で区切られていません");
}

// Names: locals, classes, constants of classes copied, run-time reads, and
// the names the compiler itself knows.
TEST_F(ExpressionTest, NamesAndMembersResolveAsTheInterpreterReadsThem) {
  EXPECT_EQ(Agree(u"return function(Object o) { Probe.take(o); Probe.take(Probe.half); Probe.take(\"ab\"); "
                  u"Probe.take(null); Probe.take((int) 300); Probe.take(Math.PI); };",
                  {ks->NewString(u"x")}),
            (std::vector<std::string>{"sx", "n0.5", "sab", "null", "i300", "n3.14159"}));
  // Probe.half and Math.PI are const members, so their values were put into the code and nothing
  // is read at run time. count is used because indexing the map would add the entry.
  EXPECT_EQ(runtimeCalls.count(u"__nks_get_member_as"), 0u);
  struct Constant {
    const char16_t* text;
    const char* value;
  };
  for (const Constant& c : {Constant{u"null", "null"}, Constant{u"true", "b1"}, Constant{u"false", "b0"},
                            Constant{u"undefined", "null"}, Constant{u"Probe.half", "n0.5"}}) {
    NewBuilder();
    KSCompiler::Operand operand(compiler);
    ASSERT_TRUE(CompileText(c.text, operand)) << Ascii(c.text);
    // A constant operand occupies no register. undefined is described as "null", as it yields no
    // object either.
    EXPECT_FALSE(operand.inRegister) << Ascii(c.text);
    ASSERT_NE(operand.constant, nullptr) << Ascii(c.text);
    EXPECT_EQ(Describe(operand.constant), c.value) << Ascii(c.text);
    compiler->ReleaseOperand(operand);
  }
  struct Refused {
    const char16_t* text;
    const char16_t* message;
  };
  // Each row is one kind of error, and the message is compared in full here, without Ascii. The
  // row "true ? 1 : 2.5" shows that the first branch decides: an integer first branch refuses a
  // real second one, while a real first branch converts an integer.
  for (const Refused& c : {
           Refused{u"nowhere", u"自明でないシンボル 'nowhere'"},
           Refused{u"Probe.guarded", u"guarded は保護されたメンバです"},
           Refused{u"Probe.absent", u"absent メンバが見つかりません"},
           Refused{u"super.x", u"super は存在しません"},
           Refused{u"Probe.", u"数式の書式エラー：メンバが指定されていません"},
           Refused{u"Probe Probe", u"数式の書式エラー：項間に演算子がありません"},
           Refused{u"Probe.half()", u"関数ではないオブジェクトの関数呼び出しです"},
           Refused{u"void", u"数式中に不正な予約語が含まれています"},
           Refused{u"* 2", u"* 演算子には左辺が必要です"},
           Refused{u"Probe !", u"数式の書式エラー：単項演算子の用法が不正です"},
           Refused{u"Probe {}", u"数式の書式エラー：{} 括弧が不正です"},
           Refused{u"new", u"new 演算子の型指定が不正です"},
           Refused{u"Probe.half++", u"左辺式ではないオブジェクトのインクリメントです"},
           Refused{u"Probe.minus5 = 1", u"左辺式ではない数値の代入です"},
           Refused{u"true ? 1 : 2.5", u"? : 演算子で各項の評価型が一致しません"},
           Refused{u"true ? 1", u"数式の書式エラー：? に対応する : が見つかりません"},
       }) {
    // A new builder for each text, so that the error of one refused expression cannot affect the
    // next.
    NewBuilder();
    KSCompiler::Operand operand(compiler);
    std::u16string message;
    EXPECT_FALSE(CompileText(c.text, operand, &message)) << Ascii(c.text);
    EXPECT_EQ(message, c.message) << Ascii(c.text);
    compiler->ReleaseOperand(operand);
  }
}

// Conditionals: the second branch converts or widens to the first's type;
// both branches' references are the result's.
TEST_F(ExpressionTest, ConditionalsUnifyTheirBranches) {
  // Both paths are run. The short is 300, which does not fit a byte: if the result kept the width
  // of the first branch, the false path would give 44.
  for (bool flag : {true, false}) {
    Agree(u"return function(boolean f, byte a, short b, double d, int i, String s) { "
          u"Probe.take(f ? a : b); Probe.take(f ? d : 2.5); Probe.take(f ? s : \"other\"); "
          u"Probe.take(f && i); Probe.take(f || i); Probe.take(i && f); };",
          {ks->NewBoolean(flag), ks->NewInteger(-3, 1), ks->NewInteger(300, 2), ks->NewNumber(1.5),
           ks->NewInteger(7, 5), ks->NewString(u"s")});
  }
  // A real first branch converts an integer second one (the interpreter
  // keeps the integer's type).
  FunctionOf(u"return function(boolean f, double d, int i) { Probe.take(f ? d : i); };");
  // Only compiled, not passed to Agree, because the two runs would record different types for a
  // false condition. The function is the last one kept, as FunctionOf has just evaluated it.
  EXPECT_EQ(CompileOnly(m_functions.back() ? Kavren::ks_cast<Kavren::KSFunctionObject>(m_functions.back())
                                                 ->GetPrimaryPrototype()
                                           : nullptr),
            u"");
  EXPECT_TRUE(Lists("cvt.i2f")) << listing;
  struct Widened {
    const char16_t* text;
    int32_t type;
  };
  // The common type must hold the values of both branches. byte and short meet in 16 bits in
  // either order. char is unsigned, so 65535 beside -128 needs 32 bits, and 255 from a
  // Uint8Pointer beside -128 needs 16.
  for (const Widened& c : {Widened{u"true ? (byte) 1 : (short) 2", KSCompiler::kTypeInt16},
                           Widened{u"true ? (short) 1 : (byte) 2", KSCompiler::kTypeInt16},
                           Widened{u"true ? (char) 1 : (byte) 2", KSCompiler::kTypeInt32},
                           Widened{u"true ? new Uint8Pointer(1)[0] : (byte) 2", KSCompiler::kTypeInt16},
                           Widened{u"true ? (byte) 2 : new Uint8Pointer(1)[0]", KSCompiler::kTypeInt16},
                           Widened{u"true ? 2.5 : (int) 1", KSCompiler::kTypeDouble}}) {
    NewBuilder();
    KSCompiler::Operand operand(compiler);
    ASSERT_TRUE(CompileText(c.text, operand)) << Ascii(c.text);
    EXPECT_EQ(operand.typeCode, c.type) << Ascii(c.text);
    compiler->ReleaseOperand(operand);
  }
}

// new: objects through the run time, arrays with the first length only or
// without a limit.
TEST_F(ExpressionTest, NewMakesObjectsAndArrays) {
  // The number of live mappers before the runs. Each pointer made by the compiled code must have
  // given its mapper back by the time the count is compared.
  const int32_t mappers = Kavren::KSPointerMapper::GetLiveCount();
  Agree(u"return function(boolean f) { Probe.take(new Object()); Probe.take(new Integer[3][4]); "
        u"Probe.take(new String[]); Probe.take(new Int32Pointer(4)); Probe.take(new Uint8Pointer(2)[1]); "
        u"Probe.take(f ? new Int32Pointer(1) : new Int32Pointer(2)); };",
        {ks->NewBoolean(0)});
  // Constant lengths: buffers made inline.
  EXPECT_EQ(runtimeCalls[u"__nks_create_pointer"], 3);
  // The three creations are Int32Pointer(4), Uint8Pointer(2) and one of the two in the
  // conditional, since only the branch taken makes its buffer. The constructor must not have been
  // called at all.
  EXPECT_EQ(runtimeCalls.count(u"__nks_new_Pointer"), 0u);
  EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers);
  EXPECT_EQ(Agree(u"return function() { Probe.take(new Object()); Probe.take(new Integer[3][4]); "
                  u"Probe.take(new String[]); };"),
            (std::vector<std::string>{"Object", "a3:Integer[]", "a2147483647:String"}));
  // An array without a length gets 2147483647 as its limit, which the listing may show in
  // hexadecimal or decimal.
  EXPECT_TRUE(Lists("#7fffffff") || Lists("2147483647")) << listing;
  EXPECT_EQ(runtimeCalls[u"__nks_new_Object"], 1);
  EXPECT_EQ(runtimeCalls[u"__nks_new_Array"], 2);
}

// new of a typed pointer or a structure: a buffer of a constant size and
// a view of a pointer argument are built inline, as the constructor would;
// a count known only at run time, a refused size and a structure with
// default field values (which a fresh buffer would lack) go through the
// class's constructor.
TEST_F(ExpressionTest, NewBuildsPointersInlineAsTheirConstructorsWould) {
  const int32_t mappers = Kavren::KSPointerMapper::GetLiveCount();
  // Structures the compiler can name: classes of the machine.
  KSObject* made = Evaluate(u"struct Plain { int x; short y; } struct Preset { int a; int b = 7; short c = -2; } "
                            u"return [Plain, Preset];");
  ASSERT_NE(made, nullptr);
  for (int64_t i = 0; i < 2; ++i) {
    KSObject* cls = made->GetElementAt(ks, i);
    ASSERT_NE(cls, nullptr);
    kvm->RegisterClass(Kavren::ks_cast<Kavren::KSClass>(cls), 1);  // takes the reference
  }
  ASSERT_EQ(TakeMessage(), u"");
  auto bytes = [&](uint32_t size, uint32_t offset) {
    auto* buffer = new Kavren::KSArrayBuffer(ks->GetBuiltinClass(Kavren::kBuiltinArrayBuffer));
    EXPECT_TRUE(buffer->Allocate(16));
    // The bytes are 1 to 16, so a little-endian view gives values that name their offset. An
    // Int32Pointer reads 0x04030201 = 67305985 at index 0, an Int16Pointer 0x0403 = 1027 at index
    // 1, and y of Plain, at offset 4, 0x0605 = 1541.
    for (uint32_t k = 0; k < 16; ++k) buffer->GetMemory()[k] = static_cast<uint8_t>(k + 1);
    return ks->NewTypedArrayPointer(buffer, Kavren::kElementUint8, offset, static_cast<int32_t>(size),
                                    ks->GetBuiltinClass(Kavren::kBuiltinUint8Pointer));
  };
  struct Case {
    const char16_t* source;
    int created;   // "__nks_create_pointer" calls
    int through;   // "__nks_new_Pointer" calls
    bool viewed;   // a pointer argument viewed (the alignment checked)
    std::vector<std::string> records;
  };
  // A constant negative count still makes an inline buffer, of length 0. 1073741824 elements of 4
  // bytes are 2^32 bytes, so that size goes to the constructor; the take after it leaves no
  // record, and "i5" stays the only one. For Plain, four constant sizes are inline and only n goes
  // through the constructor. Preset uses the constructor each time, as its 7 and -2 have to be
  // written. The last row only views the argument and creates nothing.
  const Case cases[] = {
      {u"return function(Uint8Pointer u, int n) { Probe.take(new Int32Pointer(3).length()); "
       u"Probe.take(new Int16Pointer(Probe.minus5).length()); Probe.take(new Float64Pointer(2)[1]); "
       u"Probe.take(new Uint8Pointer(0).length()); };",
       4, 0, false, {"i3", "i0", "n0", "i0"}},
      {u"return function(Uint8Pointer u, int n) { Probe.take(new Int32Pointer(n).length()); "
       u"Probe.take(new Int32Pointer(1073741824).length()); };",
       0, 2, false, {"i5"}},
      {u"return function(Uint8Pointer u, int n) { Probe.take(new Plain().x); Probe.take(new Plain().y); "
       u"Probe.take(new Plain(3).length()); Probe.take(new Plain(Probe.minus5).length()); "
       u"Probe.take(new Plain(n).length()); };",
       4, 1, false, {"i0", "i0", "i3", "i0", "i5"}},
      {u"return function(Uint8Pointer u, int n) { Probe.take(new Preset().b); Probe.take(new Preset().c); "
       u"Probe.take(new Preset(2)[1].b); Probe.take(new Preset().a); };",
       0, 4, false, {"i7", "i-2", "i7", "i0"}},
      {u"return function(Uint8Pointer u, int n) { Probe.take(new Int32Pointer(u).length()); "
       u"Probe.take(new Int16Pointer(u)[1]); Probe.take(new Int32Pointer(u)[0]); Probe.take(new Plain(u).y); "
       u"Probe.take(new Uint8Pointer(new Int32Pointer(u))[2]); };",
       0, 0, true, {"i4", "i1027", "i67305985", "i1541", "i3"}},
  };
  for (const Case& c : cases) {
    // The pointer and the integer are made anew for each case, because Agree releases them.
    EXPECT_EQ(Agree(c.source, {bytes(16, 0), ks->NewInteger(5, 5)}), c.records) << Ascii(c.source);
    EXPECT_EQ(runtimeCalls[u"__nks_create_pointer"], c.created) << Ascii(c.source);
    EXPECT_EQ(runtimeCalls[u"__nks_new_Pointer"], c.through) << Ascii(c.source);
    // The view checks the low bits of its address before it is used.
    EXPECT_EQ(Lists("and "), c.viewed) << Ascii(c.source) << "\n" << listing;
    EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers) << Ascii(c.source);
  }
  // A view at an address the class's elements cannot be at raises before
  // it is used (a field array at offset 1 read as plain offsets); a byte
  // view needs no check.
  KSObject* odd = Evaluate(u"struct Odd { byte a; byte b[7]; } Odd o = new Odd(); o.a = 1; o.b[0] = 2; "
                           u"o.b[1] = 3; o.b[2] = 4; o.b[3] = 5; return [o, "
                           u"function(Odd s) { Probe.take(new Uint8Pointer(s.b)[0]); "
                           u"Probe.take(new Int16Pointer(s.b)[0]); Probe.take(\"after\"); }, "
                           u"function(Odd s) { Probe.take(new Int32Pointer(s)[0]); "
                           u"Probe.take(new Int32Pointer(s.b)[0]); Probe.take(\"after\"); }];");
  ASSERT_NE(odd, nullptr);
  // This reference belongs to the test and is released after the loop. The compiled functions only
  // borrow the object.
  KSObject* o = odd->GetElementAt(ks, 0);
  ASSERT_NE(o, nullptr);
  for (int64_t i = 1; i <= 2; ++i) {
    KSObject* element = odd->GetElementAt(ks, i);
    auto* function = Kavren::ks_cast<Kavren::KSFunctionObject>(element);
    ASSERT_NE(function, nullptr);
    Kavren::KSFunctionPrototype* prototype = function->GetPrimaryPrototype();
    ks->ReleaseObject(element);  // the array keeps it
    const int32_t count = o->GetRefCount();
    // The steps of CompileOnly are written out because the option must be set between making the
    // builder and compiling.
    NewBuilder({reinterpret_cast<uintptr_t>(o)});
    compiler->SetOptions(KSCompiler::kOptionDefault | KSCompiler::kOptionPlainSubPointers);
    MSystem::SParserErrorLogger logger;
    ASSERT_TRUE(compiler->CompileFunction(nullptr, prototype, &logger)) << i;
    listing = List(0);
    m_records.clear();
    EXPECT_TRUE(Run());
    EXPECT_EQ(Ascii(TakeMessage().c_str()), Ascii(u"アライメントエラー")) << i << "\n" << listing;
    // Only the first take is recorded. b starts at offset 1, where a byte view reads 2, but 16-bit
    // and 32-bit elements cannot start there. The view raises, so "after" must not appear. The
    // second function first reads the whole structure from offset 0, which is aligned: bytes 1, 2,
    // 3, 4 give 67305985.
    const std::vector<std::string> expected =
        i == 1 ? std::vector<std::string>{"i2"} : std::vector<std::string>{"i67305985"};
    EXPECT_EQ(m_records, expected) << i << "\n" << listing;
    // Leaving through the exception must give back the same references as a normal return, and the
    // views must be gone as well.
    EXPECT_EQ(o->GetRefCount(), count);
    EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers) << i;
  }
  ks->ReleaseObject(o);
  // A pointer to nothing: a view of it has length 0 and raises nothing.
  KSObject* none = ks->NewPointer(nullptr, nullptr);
  EXPECT_EQ(Agree(u"return function(Uint8Pointer u) { Probe.take(new Int32Pointer(u).length()); };", {none}),
            (std::vector<std::string>{"i0"}));
  EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers);
}

// Structure fields load with their own width and sign; sub-structures and
// arrays are bounded pointers of their own (or plain offsets with the
// option); a private field is refused outside its structure.
TEST_F(ExpressionTest, StructureFieldsAndTypedElementsLoadWithTheirWidths) {
  const int32_t mappers = Kavren::KSPointerMapper::GetLiveCount();
  // The structures live in the scope of one run: the value and the
  // functions come back together.
  KSObject* made = Evaluate(
      u"struct In { short h; byte g; } struct S { byte a; char w; In inner; int v[3]; private int p; } "
      u"S x = new S(); x.a = -3; x.w = 65535; x.inner.h = -300; x.inner.g = 5; x.v[1] = 70000; x.v[2] = -8; "
      u"return [x, function(S s, int i) { Probe.take(s.a); Probe.take(s.w); Probe.take(s.inner.h); "
      u"Probe.take(s.inner.g); Probe.take(s.v[1]); Probe.take(s.v[i]); }, "
      u"function(S s) { Probe.take(s.p); }, function(S s) { Probe.take(s.v[null]); }, "
      u"function(S s) { Probe.take(s.v[4294967296]); }];");
  ASSERT_NE(made, nullptr);
  KSObject* value = made->GetElementAt(ks, 0);
  ASSERT_NE(value, nullptr);
  // The prototype is borrowed from the function, and the function from the array, which the
  // fixture holds until TearDown.
  auto prototypeAt = [&](int64_t i) {
    KSObject* element = made->GetElementAt(ks, i);
    auto* function = Kavren::ks_cast<Kavren::KSFunctionObject>(element);
    Kavren::KSFunctionPrototype* prototype = function ? function->GetPrimaryPrototype() : nullptr;
    ks->ReleaseObject(element);  // the array keeps it
    return prototype;
  };
  for (uint32_t options :
       {KSCompiler::kOptionDefault, KSCompiler::kOptionDefault | KSCompiler::kOptionPlainSubPointers}) {
    Kavren::KSFunctionPrototype* prototype = prototypeAt(1);
    ASSERT_NE(prototype, nullptr);
    KSObject* function = made->GetElementAt(ks, 1);
    m_records.clear();
    // The structure serves both rounds, so Agree, which releases its arguments, cannot be used
    // here. Only the integer is made anew in each round and released at its end.
    KSObject* arguments[2] = {value, ks->NewInteger(2, 5)};
    const int32_t count = value->GetRefCount();
    ks->ReleaseObject(ks->InvokeFunction(function, nullptr, arguments, 2, 0, nullptr));
    ks->ReleaseObject(function);
    EXPECT_EQ(TakeMessage(), u"");
    // The values show width and sign: -3 read as an unsigned byte would be 253, and 65535 read as
    // a signed 16-bit value would be -1. The index i is 2, which reaches the -8. The compiled run
    // must give the same list.
    EXPECT_EQ(m_records, (std::vector<std::string>{"i-3", "i65535", "i-300", "i5", "i70000", "i-8"}));
    m_records.clear();
    NewBuilder({reinterpret_cast<uintptr_t>(arguments[0]), reinterpret_cast<uintptr_t>(arguments[1])});
    compiler->SetOptions(options);
    MSystem::SParserErrorLogger logger;
    ASSERT_TRUE(compiler->CompileFunction(nullptr, prototype, &logger)) << options;
    listing = List(0);
    EXPECT_TRUE(Run());
    EXPECT_EQ(TakeMessage(), u"");
    EXPECT_EQ(m_records, (std::vector<std::string>{"i-3", "i65535", "i-300", "i5", "i70000", "i-8"})) << listing;
    EXPECT_TRUE(Lists("load.int8")) << listing;
    EXPECT_TRUE(Lists("load.uint16")) << listing;
    EXPECT_TRUE(Lists("sll")) << listing;  // the index scaled by 4
    // count tells whether the function was called at all, not how often. With plain sub-pointers,
    // inner and v are mere offsets and no bounded pointer is made.
    EXPECT_EQ(runtimeCalls.count(u"__nks_bound_pointer"), options & KSCompiler::kOptionPlainSubPointers ? 0u : 1u)
        << options;
    EXPECT_EQ(value->GetRefCount(), count);
    ks->ReleaseObject(arguments[1]);
    EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers);
  }
  // The function lies outside S, so its private field is refused. The next two refuse an index
  // that is null and one of 2^32, which is beyond 32 bits.
  EXPECT_EQ(CompileOnly(prototypeAt(2)), u"p はプライベートなメンバ参照です");
  EXPECT_EQ(CompileOnly(prototypeAt(3)), u"ポインタの不正な添え字です");
  EXPECT_EQ(CompileOnly(prototypeAt(4)), u"数式が複雑すぎます");
  ks->ReleaseObject(value);
  EXPECT_EQ(Kavren::KSPointerMapper::GetLiveCount(), mappers);
}

// Methods of script classes: own and inherited members read at run time,
// virtual calls through a base-typed parameter, super calls and members,
// all as the interpreter runs them.
TEST_F(ExpressionTest, MethodsCallVirtuallyAndReachTheirBaseThroughSuper) {
  KSObject* made = Evaluate(
      u"class A { A() { Probe.take(\"A()\"); } function who() { Probe.take(\"a\"); } } "
      u"class B extends A { var k = 2; B() { Probe.take(super()); Probe.take(\"B()\"); } "
      u"function who() { Probe.take(\"b\"); } "
      u"function m(A x) { x.who(); who(); Probe.take(k); Probe.take(this.k); Probe.take(super.who()); } "
      u"function wrong1() { Probe.take(super()); } function wrong2() { Probe.take(super); } "
      u"function wrong3() { Probe.take(super.nothing); } } "
      u"class C { function f() { Probe.take(super.who()); } } "
      u"class E { } class F extends E { F() { Probe.take(super()); } } "
      u"class G { var z = 0; G me() { return this; } "
      u"function n(G g, boolean f) { Probe.take(me().z ? 1 : 2); Probe.take(g.z || me().z); "
      u"Probe.take(me().z && g); Probe.take(f ? me().z : g.z); Probe.take(f ? g.z : me().z); "
      u"Probe.take(f && me().z); Probe.take(f || me().z); } } "
      u"return [new B(), B, new A(), C, F, G, new G()];");
  ASSERT_NE(made, nullptr);
  // The indexes follow the array returned by the source: an instance of B, B itself, an instance
  // of A, then the classes C, F and G, and an instance of G. Each element fetched is a reference
  // to be released at the end.
  KSObject* self = made->GetElementAt(ks, 0);
  KSObject* classB = made->GetElementAt(ks, 1);
  KSObject* other = made->GetElementAt(ks, 2);
  KSObject* classC = made->GetElementAt(ks, 3);
  auto* b = Kavren::ks_cast<Kavren::KSClass>(classB);
  auto* c = Kavren::ks_cast<Kavren::KSClass>(classC);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  // Looks the method up in the class's own table and gives null when it is missing or not a
  // function. Like prototypeAt, it returns a borrowed prototype.
  auto methodOf = [&](Kavren::KSClass* cls, const char16_t* name) -> Kavren::KSFunctionPrototype* {
    KSObject* member = cls->GetMethodTable().Find(name);
    auto* function = Kavren::ks_cast<Kavren::KSFunctionObject>(member);
    Kavren::KSFunctionPrototype* prototype = function ? function->GetPrimaryPrototype() : nullptr;
    ks->ReleaseObject(member);  // the class keeps it
    return prototype;
  };
  struct Case {
    const char16_t* method;
    KSObject* argument;
    std::vector<std::string> records;
  };
  // m calls who on its parameter, then on itself. Given the instance of A the records start with
  // "a", "b"; given self, typed as A but made as B, they start with "b", "b". super.who() records
  // "a" in both cases, and its missing result gives "null". The constructor has no fixed list and
  // is compared with the interpreter only.
  for (const Case& run : {Case{u"m", other, {"sa", "sb", "i2", "i2", "sa", "null"}},
                          Case{u"m", self, {"sb", "sb", "i2", "i2", "sa", "null"}}, Case{u"B", nullptr, {}}}) {
    Kavren::KSFunctionPrototype* prototype =
        *run.method == u'B' ? b->GetConstructor()->GetPrimaryPrototype() : methodOf(b, run.method);
    ASSERT_NE(prototype, nullptr) << Ascii(run.method);
    KSObject* arguments[1] = {run.argument};
    const int32_t count = run.argument ? 1 : 0;
    m_records.clear();
    ks->ReleaseObject(ks->CallPrototype(prototype, self, arguments, count, 0));
    EXPECT_EQ(TakeMessage(), u"");
    if (!run.records.empty()) { EXPECT_EQ(m_records, run.records) << Ascii(run.method); }
    const std::vector<std::string> interpreted = m_records;
    // Counted after the interpreted run, so that only the compiled run is measured.
    const int32_t selfCount = self->GetRefCount(), otherCount = other->GetRefCount();
    m_records.clear();
    std::vector<uint64_t> words;
    if (run.argument) words.push_back(reinterpret_cast<uintptr_t>(run.argument));
    EXPECT_EQ(CompileOnly(prototype, words, b), u"") << Ascii(run.method);
    // Compiled methods find this in the register kTp. It must be set after the compile, which
    // makes a new builder, and before the run.
    bench->R(KSCompiler::kTp) = reinterpret_cast<uintptr_t>(self);
    EXPECT_TRUE(Run()) << Ascii(run.method);
    EXPECT_EQ(TakeMessage(), u"");
    EXPECT_EQ(m_records, interpreted) << Ascii(run.method) << "\n" << listing;
    if (*run.method == u'm') {
      // Through the host's virtual call or the one that may go straight to
      // a compiled member.
      EXPECT_GE(runtimeCalls[u"__nks_call_function_virtual"] + runtimeCalls[u"__nks_call_virtual_enter"], 1);
    }
    EXPECT_EQ(self->GetRefCount(), selfCount);
    EXPECT_EQ(other->GetRefCount(), otherCount);
  }
  // The constructors and the takes (a call that binds every parameter may go
  // straight to a compiled callee).
  EXPECT_EQ(runtimeCalls[u"__nks_call_function_proto"] + runtimeCalls[u"__nks_call_compiled_enter"], 3);
  // The owner is passed because super is resolved at compile time from the class being compiled.
  // super() is refused in an ordinary method, super alone needs a member, and that member must
  // exist in the base.
  EXPECT_EQ(CompileOnly(methodOf(b, u"wrong1"), {}, b), u"super() がコンストラクタ外で呼び出されています");
  EXPECT_EQ(CompileOnly(methodOf(b, u"wrong2"), {}, b), u"super メンバが指定されていません");
  EXPECT_EQ(CompileOnly(methodOf(b, u"wrong3"), {}, b), u"nothing メンバが見つかりません");
  EXPECT_EQ(CompileOnly(methodOf(c, u"f"), {}, c), u"who メンバが見つかりません");  // Object's members
  KSObject* classF = made->GetElementAt(ks, 4);
  auto* f = Kavren::ks_cast<Kavren::KSClass>(classF);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->GetConstructor(), nullptr);
  // E declares no constructor, so super() in F's constructor has nothing to call.
  EXPECT_EQ(CompileOnly(f->GetConstructor()->GetPrimaryPrototype(), {}, f), u"super クラスにコンストラクタは存在しません");
  ks->ReleaseObject(classF);
  // A member read of a call's result as a condition: the result is given
  // back on both paths.
  KSObject* classG = made->GetElementAt(ks, 5);
  KSObject* g = made->GetElementAt(ks, 6);
  auto* gClass = Kavren::ks_cast<Kavren::KSClass>(classG);
  ASSERT_NE(gClass, nullptr);
  Kavren::KSFunctionPrototype* n = methodOf(gClass, u"n");
  // z is 0, so it is false wherever it is tested. Together with both values of f, the conditionals
  // and the logical operators take either path. The seven records are the seven takes in n.
  for (bool flag : {false, true}) {
    KSObject* gArguments[2] = {g, ks->NewBoolean(flag)};
    m_records.clear();
    ks->ReleaseObject(ks->CallPrototype(n, g, gArguments, 2, 0));
    const std::vector<std::string> interpreted = m_records;
    EXPECT_EQ(interpreted.size(), 7u);
    m_records.clear();
    const int32_t gCount = g->GetRefCount();
    ASSERT_EQ(CompileOnly(n, {reinterpret_cast<uintptr_t>(g), reinterpret_cast<uintptr_t>(gArguments[1])}, gClass),
              u"");
    // g is this and the first argument at once, so me() and the parameter give the same object.
    bench->R(KSCompiler::kTp) = reinterpret_cast<uintptr_t>(g);
    EXPECT_TRUE(Run());
    EXPECT_EQ(m_records, interpreted) << flag << "\n" << listing;
    // Each me() returns another reference to g. One not given back, on whichever path was taken,
    // leaves the count higher than before.
    EXPECT_EQ(g->GetRefCount(), gCount) << flag;
    ks->ReleaseObject(gArguments[1]);
  }
  ks->ReleaseObject(g);
  ks->ReleaseObject(classG);
  for (KSObject* object : {self, classB, other, classC}) ks->ReleaseObject(object);
}

// Computed functions are called through the run time; elements of object
// arrays are read through the run time with the array's element class.
TEST_F(ExpressionTest, FunctionValuesAndObjectElements) {
  KSObject* made = Evaluate(u"return [[10, \"x\", 3.5], function(n) { Probe.take(n); return n; }];");
  ASSERT_NE(made, nullptr);
  KSObject* array = made->GetElementAt(ks, 0);
  KSObject* function = made->GetElementAt(ks, 1);
  m_records.clear();
  EXPECT_EQ(Agree(u"return function(Array a, Function g, int i) { Probe.take(a[1]); Probe.take(a[i]); "
                  u"Probe.take(g(a[0])); Probe.take(g(i)); Probe.take(a[7]); };",
                  {array, function, ks->NewInteger(2, 5)}),
            (std::vector<std::string>{"sx", "n3.5", "i10", "i10", "i2", "i2", "null"}));
  // The two calls are g(a[0]) and g(i). g records its argument and returns it, so each value
  // appears twice.
  EXPECT_EQ(runtimeCalls[u"__nks_call_function_obj"], 2);
  // The four reads are a[1], a[i], a[0] and a[7]. The last is past the three elements and gives
  // null without raising.
  EXPECT_EQ(runtimeCalls[u"__nks_get_element_as"], 4);
}

// Odd expressions compile or are refused with a message (or silently),
// never crash, and leave no operand or reference behind.
TEST_F(ExpressionTest, OddExpressionsAreRefusedCleanly) {
  // The list does not say which texts compile. It mixes valid ones, such as Math.pow(2, 10), with
  // broken ones, and only the way they end is checked.
  for (const char16_t* text :
       {u"()", u"Probe.take(,)", u"Math.max(1,)", u"Probe..x", u"Probe::take(1)", u"Math::PI", u"this.x",
        u"(Probe) 5", u"(Probe)", u"new Math()", u"new 5", u"Probe[0]", u"[1, 2]", u"{}", u"Probe.take[1]",
        u"Math.abs(\"x\")", u"Math.pow(2, 10)", u"Math.log10(1000)", u"super", u"function() {}",
        u"Probe.take(true ? Probe : Math)", u"int", u"int[]", u"Probe.take(int)", u"Probe.take(null[0])",
        u"Probe.take(Probe.take)", u"Probe.take(Probe.take(1))", u"new Integer[Probe]"}) {
    NewBuilder();
    {
      KSCompiler::Operand operand(compiler);
      std::u16string message;
      const bool compiled = CompileText(text, operand, &message);
      // Three endings are accepted: the expression compiled, it was refused with a message, or the
      // compiler at least holds an error.
      EXPECT_TRUE(compiled || !message.empty() || compiler->HasError()) << Ascii(text);
      EXPECT_FALSE(ks->HasException()) << Ascii(text);
      compiler->ReleaseOperand(operand);
      // The operand is released first, then any object still pending in the compiler. Both happen
      // after a refusal too, since a text may fail when part of it has already been compiled.
      compiler->ReleasePendingObject();
    }
    // Closes the function that CompileText began, once the operand is gone, so each text goes
    // through a complete begin and end even when it was refused.
    compiler->EndFunction();
  }
}

}  // namespace
