// The Math and Console classes through their function objects on an
// initialised machine: each overload picked by its argument types, the
// random source against the generator's formula, and the console over
// pipes (typed lines, end of input, a wait that gives the thread back
// every slice).
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/classes/vantor_math_natives.h"
#include "vantor/vantor_arrangement.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"

namespace vantor_math_console_test {

using namespace Vantor;
using VantorTest::MachineFixture;

// The context is current for the whole test body, so the helpers can call functions through it
// directly. Overloads are looked up by exact parameter type codes and values travel as a type code
// plus a raw 64-bit slot, which is why the As helpers check the code before they read the slot.
class VantorStaticNatives : public MachineFixture {
 protected:
  // The base goes first because m_context is used on the next line; TearDown undoes the steps in
  // reverse, clearing the current context before the base tears down.
  void SetUp() override {
    MachineFixture::SetUp();
    m_context->SetCurrent();
  }
  void TearDown() override {
    LContext::SetCurrent(nullptr);
    MachineFixture::TearDown();
  }
  LClass* Class(const char16_t* name) { return m_vm->GetClassAs(name); }
  // The static overload whose parameters have these type codes.
  LFunctionObj* Static(const char16_t* cls, const char16_t* name, std::vector<int32_t> codes) {
    LClass* c = Class(cls);
    // A class that is not found and a name without functions both end as a null result, so a
    // caller has to check it before the call.
    LFunctionList* list = c ? c->GetFunctionListAs(name) : nullptr;
    if (!list) return nullptr;
    for (auto& function : list->m_functions) {
      std::vector<LType> types = function->m_prototype->GetArgumentTypes();
      bool same = types.size() == codes.size();
      // The size test comes first and stops the loop at once when the counts differ, so types is
      // never indexed past its end. An empty codes list matches only an overload without
      // parameters.
      for (size_t i = 0; same && i < codes.size(); i++) same = types[i].m_code == codes[i];
      if (same) return function.Ptr();
    }
    return nullptr;
  }
  // The argument values are not checked against codes: codes only picks the overload, and the
  // vector may be shorter than the parameter list. A lookup that fails records a test failure and
  // gives back a default LValue instead of dereferencing null.
  LValue Call(const char16_t* cls, const char16_t* name, std::vector<int32_t> codes, std::vector<LValue> arguments) {
    LFunctionObj* function = Static(cls, name, codes);
    EXPECT_TRUE(function) << std::string(name, name + std::char_traits<char16_t>::length(name));
    if (!function) return LValue();
    LContext::CallResult result = m_context->SyncCallFunction(function, arguments.data(), int32_t(arguments.size()));
    EXPECT_FALSE(result.exception);
    return result.value;
  }
  static LValue Int(int64_t value) { return LValue(typeInt64, uint64_t(value)); }
  // bit_cast keeps the exact bit pattern, so the sign of -0.0 and a NaN get through the slot; a
  // numeric conversion to uint64_t would lose them.
  static LValue Dbl(double value) { return LValue(typeDouble, std::bit_cast<uint64_t>(value)); }
  static double AsDouble(const LValue& value) {
    // EXPECT does not return, so with a wrong type the failure is recorded and the slot is still
    // reinterpreted.
    EXPECT_EQ(value.m_type.m_code, typeDouble);
    return std::bit_cast<double>(value.m_slot);
  }
  static int64_t AsLong(const LValue& value) {
    EXPECT_EQ(value.m_type.m_code, typeInt64);
    return int64_t(value.m_slot);
  }
};

constexpr int32_t D = typeDouble;
constexpr int32_t L = typeInt64;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST_F(VantorStaticNatives, MathDoubleFunctions) {
  struct Case {
    const char16_t* name;
    std::vector<double> arguments;
    double result;
  };
  const double pi = 3.14159265358979323846;
  // The NaN rows fix the argument order: max and min keep the first argument unless the second
  // compares as better, and every comparison with NaN is false, so (NaN, 1) gives NaN but (1, NaN)
  // gives 1. With crossed bounds the upper one wins: clamp(5, 10, 0) is 0. The value just below
  // 0.5 rules out rounding by floor(x + 0.5), where the addition itself rounds up to 1.
  const Case cases[] = {
      {u"sqrt", {-1.0}, kNaN},        {u"sqrt", {-0.0}, -0.0},        {u"sqrt", {2.25}, 1.5},
      {u"pow", {2.0, 10.0}, 1024.0},  {u"exp", {0.0}, 1.0},           {u"log", {1.0}, 0.0},
      {u"log10", {1000.0}, 3.0},      {u"sin", {0.0}, 0.0},           {u"cos", {0.0}, 1.0},
      {u"tan", {0.0}, 0.0},           {u"asin", {1.0}, pi / 2},       {u"acos", {1.0}, 0.0},
      {u"atan", {1.0}, pi / 4},       {u"atan2", {1.0, 0.0}, pi / 2}, {u"atan2", {0.0, -1.0}, pi},
      {u"floor", {-0.5}, -1.0},       {u"round", {2.5}, 3.0},         {u"round", {-2.5}, -3.0},
      {u"round", {0.49999999999999994}, 0.0},
      {u"abs", {-0.0}, 0.0},          {u"abs", {kNaN}, kNaN},         {u"abs", {-3.5}, 3.5},
      {u"max", {kNaN, 1.0}, kNaN},    {u"max", {1.0, kNaN}, 1.0},     {u"max", {1.0, 2.0}, 2.0},
      {u"min", {kNaN, 1.0}, kNaN},    {u"min", {1.0, kNaN}, 1.0},     {u"min", {2.0, 1.0}, 1.0},
      {u"clamp", {5.0, 10.0, 0.0}, 0.0}, {u"clamp", {kNaN, 0.0, 1.0}, kNaN}, {u"clamp", {0.5, 0.0, 1.0}, 0.5},
      {u"clamp", {-1.0, 0.0, 1.0}, 0.0},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> codes(c.arguments.size(), D);
    std::vector<LValue> arguments;
    for (double a : c.arguments) arguments.push_back(Dbl(a));
    const double got = AsDouble(Call(u"Math", c.name, codes, arguments));
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    // NaN is unequal to itself, so EXPECT_EQ could not match it and it needs its own branch.
    if (std::isnan(c.result)) {
      EXPECT_TRUE(std::isnan(got)) << got;
    } else {
      EXPECT_EQ(got, c.result);
      // -0.0 == 0.0 holds, so only the sign bit tells them apart; this matters for sqrt(-0.0),
      // which keeps the sign, and abs(-0.0), which drops it.
      EXPECT_EQ(std::signbit(got), std::signbit(c.result));
    }
  }
  // max and min of equal values give the first argument: -0 against 0.
  EXPECT_TRUE(std::signbit(AsDouble(Call(u"Math", u"max", {D, D}, {Dbl(-0.0), Dbl(0.0)}))));
  EXPECT_FALSE(std::signbit(AsDouble(Call(u"Math", u"min", {D, D}, {Dbl(0.0), Dbl(-0.0)}))));
}

TEST_F(VantorStaticNatives, MathLongFunctions) {
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    const char16_t* name;
    std::vector<int64_t> arguments;
    int64_t result;
  };
  // The smallest int64_t has no positive counterpart, so abs is expected to return it unchanged.
  // As with doubles, crossed clamp bounds resolve to the upper one: clamp(5, 10, 0) is 0.
  const Case cases[] = {
      {u"abs", {kMin}, kMin},        {u"abs", {-5}, 5},           {u"abs", {7}, 7},
      {u"max", {1, 1}, 1},           {u"max", {-1, 3}, 3},        {u"max", {kMin, -1}, -1},
      {u"min", {1, 1}, 1},           {u"min", {-1, 3}, -1},
      {u"clamp", {5, 10, 0}, 0},     {u"clamp", {-3, 0, 10}, 0},  {u"clamp", {3, 0, 10}, 3},
      {u"clamp", {11, 0, 10}, 10},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> codes(c.arguments.size(), L);
    std::vector<LValue> arguments;
    for (int64_t a : c.arguments) arguments.push_back(Int(a));
    EXPECT_EQ(AsLong(Call(u"Math", c.name, codes, arguments)), c.result)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
  }
  // A missing argument reads as 0.
  EXPECT_EQ(AsLong(Call(u"Math", u"max", {L, L}, {Int(-4)})), 0);
}

TEST_F(VantorStaticNatives, MathConstantsAndFlags) {
  LClass* math = Class(u"Math");
  ASSERT_TRUE(math);
  for (auto [name, value] : {std::pair{u"PI", 3.14159265358979323846}, std::pair{u"E", 2.71828182845904523536}}) {
    LArrangement::Element element;
    ASSERT_TRUE(math->m_staticArrangement.GetElement(element, name));
    EXPECT_EQ(element.type.m_code, typeDouble);
    EXPECT_TRUE(element.type.m_modifiers & modifierConst);
    std::shared_ptr<LArrayBufStorage> image = math->m_staticArrangement.GetBuffer();
    // The eight bytes of the double must lie wholly inside the image before memcpy reads them;
    // ASSERT leaves the test here rather than read past the end.
    ASSERT_TRUE(image && image->size() >= size_t(element.offset) + 8);
    double got = 0;
    std::memcpy(&got, image->data() + element.offset, 8);
    EXPECT_EQ(got, value);
  }
  // Every function may be evaluated while compiling except random.
  for (const char16_t* name : {u"sqrt", u"round", u"abs", u"clamp", u"random"}) {
    LFunctionList* list = math->GetFunctionListAs(name);
    ASSERT_TRUE(list);
    // The flag sits on each overload, so the double and the long versions of abs and clamp are
    // both checked.
    for (auto& function : list->m_functions)
      EXPECT_EQ(function->m_constExpr, std::u16string(name) == u"random" ? 0 : 1);
  }
}

TEST_F(VantorStaticNatives, MathRandomFollowsTheGenerator) {
  SeedMathRandom(5489);
  std::mt19937 reference(5489);
  for (int i = 0; i < 100; i++) {
    // Each result uses up two generator outputs, and the first one drawn supplies the low bits.
    // Swapping the draws, or drawing a different number, would put the reference out of step for
    // all later rounds.
    const uint32_t u1 = reference(), u2 = reference();
    // This joins 32 high bits and 21 low bits into a 53-bit integer and divides by 2^53. For u2 =
    // 2^31 and u1 = 0 that is 2^52 / 2^53 = 0.5; the largest value is (2^53 - 1) / 2^53, still
    // below 1.
    const double expected = (double(u2) * 2097152.0 + double(u1 >> 11)) / 9007199254740992.0;
    EXPECT_EQ(AsDouble(Call(u"Math", u"random", {D}, {Dbl(1.0)})), expected);
  }
  // Scaled by x, negative x included; never x itself.
  const double r = AsDouble(Call(u"Math", u"random", {D}, {Dbl(-4.0)}));
  // Zero is allowed because the draw itself may be 0, while -4 is excluded because the draw stays
  // below 1.
  EXPECT_LE(r, 0.0);
  EXPECT_GT(r, -4.0);
  EXPECT_EQ(AsDouble(Call(u"Math", u"random", {D}, {Dbl(0.0)})), 0.0);
  for (int i = 0; i < 1000000; i++) ASSERT_LT(NextMathRandom(), 1.0);
}

TEST_F(VantorStaticNatives, MathRandomFromManyThreads) {
  std::vector<double> drawn[2];
  auto draw = [](std::vector<double>& out) {
    for (int i = 0; i < 100000; i++) out.push_back(NextMathRandom());
  };
  // std::thread copies its arguments, so std::ref is needed for the draws to land in drawn. Each
  // thread has its own vector, which leaves the generator as the only thing they share, and the
  // vectors are read only after both joins.
  std::thread a(draw, std::ref(drawn[0])), b(draw, std::ref(drawn[1]));
  a.join();
  b.join();
  for (auto& values : drawn) {
    ASSERT_EQ(values.size(), 100000u);
    for (double v : values) ASSERT_TRUE(v >= 0.0 && v < 1.0);
  }
}

class VantorConsole : public VantorStaticNatives {
 protected:
  void SetUp() override {
    VantorStaticNatives::SetUp();
    ASSERT_TRUE(m_pipes.IsOpen());
  }
  std::u16string TextOf(const LValue& value) {
    LString text;
    // A null object becomes a visible marker, so a missing result cannot pass for an empty line.
    if (!value.m_object) return u"(null)";
    EXPECT_TRUE(value.m_object->AsString(text));
    return text;
  }
  // Starts input on the context, runs it until its wait ends or the step
  // limit; the result text, or "(waiting)".
  std::u16string RunInput(int steps = 200) {
    LFunctionObj* input = Static(u"Console", u"input", {});
    EXPECT_TRUE(input);
    LContext::CallState call;
    // True means the call ended without waiting, so there is nothing to continue.
    if (m_context->BeginCall(call, input, nullptr, 0)) {
      m_context->EndCall(call);
      return TextOf(call.result);
    }
    for (int i = 0; i < steps; i++) {
      if (m_context->ContinueCall(call, 20)) break;
    }
    // A context still busy after the last slice has no result yet, so the marker is returned in
    // its place. The busy state is read before EndCall closes the call.
    std::u16string text = m_context->IsBusy() ? u"(waiting)" : TextOf(call.result);
    m_context->EndCall(call);
    return text;
  }
  platform::ConsoleTestPipes m_pipes;
};

TEST_F(VantorConsole, PrintAndPutcharWriteCodePageBytes) {
  Call(u"Console", u"print", {typeObject}, {LValue(m_context->NewString(u"abc"))});
  EXPECT_EQ(m_pipes.TakeOutput(), "abc");
  Call(u"Console", u"print", {typeObject}, {LValue(m_context->NewString(u""))});
  Call(u"Console", u"print", {typeObject}, {LValue()});
  EXPECT_EQ(m_pipes.TakeOutput(), "");
  // The expected output is the UTF-8 form, three bytes for each of the two characters.
  Call(u"Console", u"print", {typeObject}, {LValue(m_context->NewString(u"日本"))});
  EXPECT_EQ(m_pipes.TakeOutput(), "\xE6\x97\xA5\xE6\x9C\xAC");
  // Only the low byte is written: 0x141 becomes 0x41, which is 'A'.
  Call(u"Console", u"putchar", {typeInt32}, {Int(0x141)});
  EXPECT_EQ(m_pipes.TakeOutput(), "A");
}

TEST_F(VantorConsole, KbhitAndGetch) {
  LValue waiting = Call(u"Console", u"kbhit", {}, {});
  EXPECT_EQ(waiting.m_type.m_code, typeBoolean);
  EXPECT_EQ(waiting.m_slot, 0u);
  m_pipes.Feed("k\n");
  // kbhit only looks: the 'k' it reports is still there for the getch that follows.
  EXPECT_EQ(Call(u"Console", u"kbhit", {}, {}).m_slot, 1u);
  EXPECT_EQ(AsLong(Call(u"Console", u"getch", {}, {})), 'k');
  // The fed line feed arrives as a carriage return, 13.
  EXPECT_EQ(AsLong(Call(u"Console", u"getch", {}, {})), 13);
  m_pipes.CloseInput();
  // At the end of input getch returns 0 instead of waiting.
  EXPECT_EQ(AsLong(Call(u"Console", u"getch", {}, {})), 0);
}

TEST_F(VantorConsole, InputReadsALineWithItsTerminator) {
  struct Case {
    std::string typed;
    bool close;
    std::u16string line;
    std::string echo;
  };
  // A typed line feed is stored and echoed as a carriage return, and the byte 0x7F becomes a
  // backspace character that stays in the line. Its literal is split in two because "\x7Fa" would
  // be read as one longer hex escape.
  const Case cases[] = {
      {"ab\n", false, u"ab\r", "ab\r"},
      {"\xE6\x97\xA5\r", false, u"日\r", "\xE6\x97\xA5\r"},
      {"x\x1BOPy\n", false, u"x;y\r", "x;y\r"},          // F1's 0 is neither stored nor echoed
      {"\x7F" "a\n", false, u"\ba\r", "\ba\r"},          // no line editing
      {"tail", true, u"tail", "tail"},                   // the end of input ends the line
      {"", true, u"", ""},
  };
  for (const Case& c : cases) {
    // Fresh pipes for each case keep a closed input or leftover bytes from reaching the next one.
    platform::ConsoleTestPipes pipes;
    ASSERT_TRUE(pipes.IsOpen());
    pipes.Feed(c.typed);
    if (c.close) pipes.CloseInput();
    EXPECT_EQ(RunInput(), c.line) << c.typed;
    EXPECT_EQ(pipes.TakeOutput(), c.echo);
  }
}

TEST_F(VantorConsole, AWaitingInputGivesItsSliceBack) {
  LFunctionObj* input = Static(u"Console", u"input", {});
  ASSERT_TRUE(input);
  LContext::CallState call;
  // False means the call did not finish in BeginCall, which is what an input with nothing typed
  // must show.
  ASSERT_FALSE(m_context->BeginCall(call, input, nullptr, 0));
  // Nothing typed: each slice ends in its time and the context still waits.
  for (int i = 0; i < 3; i++) EXPECT_FALSE(m_context->ContinueCall(call, 10));
  EXPECT_TRUE(m_context->IsBusy());
  // An abort posted meanwhile ends the wait at the next slice.
  m_context->PostInterrupt(LContext::interruptAbort, nullptr);
  bool ended = false;
  // The loop is bounded, so an abort that never takes effect fails the test instead of hanging it.
  for (int i = 0; i < 10 && !ended; i++) ended = m_context->ContinueCall(call, 10);
  EXPECT_TRUE(ended);
  m_context->EndCall(call);
}

TEST_F(VantorConsole, AThreadWaitingInInputIsFinishedAndReleased) {
  LFunctionObj* input = Static(u"Console", u"input", {});
  ASSERT_TRUE(input);
  LPtr<LThreadObj> thread(m_vm->NewThread());
  ASSERT_TRUE(thread->Start(input));
  // The thread must still be waiting when this timeout runs out; otherwise the termination below
  // would have nothing to end.
  EXPECT_FALSE(thread->WaitUntilFinished(50));
  // What finish and release do: abort every thread and wait for each.
  m_vm->TerminateAllThreads();
  // A timeout of 0 leaves no time to finish here, so the thread must already have ended when
  // TerminateAllThreads returned.
  EXPECT_TRUE(thread->WaitUntilFinished(0));
  // The line typed afterwards is the next reader's.
  m_pipes.Feed("ok\n");
  EXPECT_EQ(RunInput(), u"ok\r");
}

}  // namespace
