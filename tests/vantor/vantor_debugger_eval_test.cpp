// The debugger's evaluator on a stopped context: precedence, primaries,
// names through locals, "this" and the global namespace, wrapping integer
// arithmetic, nesting bounds, and the value display.
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/vantor/vantor_debugger_fixture.h"
#include "vantor/vantor_context.h"

namespace VantorTest {
namespace vantor_debugger_eval_test {

using EvalValue = LDebugger::EvalValue;

// Runs the debugger's evaluator and display functions directly and compares results with tables of
// expected values. Most tests open a stopped frame with RunStopped, write raw words into its
// slots, evaluate text against it and zero the slots again before the body returns. Slots hold
// borrowed object pointers, so the fixture or the test body has to keep those objects alive while
// a frame refers to them. The remaining tests need no frame: they check operator lookup by token
// and the text shown for a value.
constexpr int32_t kNull = -1;

// Evaluates text once with a fresh parser. When end is given it receives the parser's index
// afterwards, which shows how much text was consumed. A null terminators argument means no
// character ends the expression early.
EvalValue Eval(LContext& context, const std::u16string& text, bool asReference = false,
               const char16_t* terminators = nullptr, uint32_t* end = nullptr) {
  LStringParser parser(LString(text.c_str()));
  EvalValue value;
  LDebugger::EvaluateExpression(context, value, parser, asReference, terminators, 1);
  if (end) *end = parser.GetIndex();
  return value;
}

// Doubles are compared by bit pattern, because the tables check the raw 64-bit slot for every
// type.
uint64_t Bits(double x) { return std::bit_cast<uint64_t>(x); }

// Supplies a frame with one local of each kind the evaluator treats differently. Locals()
// describes the layout and FillLocals() writes words that must agree with it, so a change to one
// needs the same change in the other.
class VantorDebuggerEval : public StoppedContextFixture {
 protected:
  // Locals: long x = 5 (0), ubyte u = 200 (1), int* p (2-4) over an int
  // buffer at offset 8, Pair s {3, 7} (5), String a = null (6-7), String o
  // = "hi" (8-9), a fetch_addr int* r (10: a raw address, no object),
  // short arr[4] by value (11).
  std::shared_ptr<LLocalVarArray> Locals() {
    auto scope = std::make_shared<LLocalVarArray>();
    scope->AddLocalVar(u"x", LType(typeInt64));
    scope->AddLocalVar(u"u", LType(typeUint8));
    scope->AddLocalVar(u"p", LType(IntPointerClass()));
    scope->AddLocalVar(u"s", LType(PairClass()));
    scope->AddLocalVar(u"a", LType(m_vm->GetStringClass()));
    scope->AddLocalVar(u"o", LType(m_vm->GetStringClass()));
    scope->AddLocalVar(u"r", LType(IntPointerClass(), modifierFetchAddr));
    scope->AddLocalVar(u"arr", LType(m_vm->GetDataArrayClassOf(LType(typeInt16), {4})));
    // FillLocals uses fixed word numbers. If a type took a different number of words, this check
    // on the last local would fail instead of later tests reading wrong slots.
    EXPECT_EQ(scope->GetLocalVarAs(u"arr")->m_offset, 11);
    return scope;
  }
  // Stores plain pointers without adding references; m_pointer and m_string are what keep the
  // objects alive. Words 3, 4, 6, 7 and 9 are not written, so they keep the zeros the frame
  // started with, which makes a null and the offset word of p 0.
  void FillLocals(LContext& context) {
    Slot(context, 0).integer = 5;
    Slot(context, 1).bits = 200;
    Slot(context, 2).object = m_pointer.Ptr();
    // The Pair lies in its slot by value: f0 is the low 32 bits, 3, and f1 the high 32 bits, 7.
    Slot(context, 5).bits = (uint64_t(7) << 32) | 3;
    Slot(context, 8).object = m_string.Ptr();
    Slot(context, 10).bits = 0x0123456789ABCDEFull;
    // Four shorts packed into one word, lowest first: 1, 2, 3, 4. So arr[2] reads 3.
    Slot(context, 11).bits = 0x0004000300020001ull;
  }
  // Must run at the end of each body that called FillLocals, so that no borrowed pointer or raw
  // address is left in the frame when the script function goes on to leave it.
  void ClearLocals(LContext& context) {
    for (int32_t i = 0; i < kFrameWords; i++) Slot(context, i).bits = 0;
  }
  void SetUp() override {
    StoppedContextFixture::SetUp();
    // Eight ints, 100 to 107, fill all 32 bytes, so an index one past either end falls outside the
    // buffer.
    m_buffer = std::make_shared<LArrayBufStorage>(32);
    for (int32_t i = 0; i < 8; i++) {
      const int32_t value = 100 + i;
      std::memcpy(m_buffer->data() + 4 * i, &value, 4);
    }
    // Byte offset 8 puts p on the third int: *p is 102, and p[2] reads byte 8 + 2 * 4 = 16, which
    // is 104.
    m_pointer = new LPointerObj(IntPointerClass(), m_buffer, 8);
    m_string = new LStringObj(m_vm->GetStringClass(), u"hi");
  }
  // The objects are let go before the base class tears down, since their classes come from its
  // machine.
  void TearDown() override {
    m_pointer.Reset();
    m_string.Reset();
    m_buffer.reset();
    StoppedContextFixture::TearDown();
  }

  std::shared_ptr<LArrayBufStorage> m_buffer;
  LPtr<LPointerObj> m_pointer;
  LPtr<LStringObj> m_string;
};

TEST_F(VantorDebuggerEval, PrimitiveResultsFollowPrecedenceAndWrap) {
  struct Case {
    const char16_t* text;
    int32_t code;  // kNull: the null value
    // The whole slot is compared, not just the bytes of the type: -u has type ubyte, yet its slot
    // holds -200 in 64 bits.
    uint64_t bits;
  };
  // Some rows separate rules that are easy to confuse. 6 & 3 ^ 1 is 3 because & binds first (2 ^
  // 1); the other order would give 2. The shifts fit a count cut to its low byte: 256 becomes 0
  // and leaves -8 alone, 300 becomes 44 and takes 16 to 0, while 64 shifts every bit out. p[6]
  // starts at byte 32 and p[-3] at byte -4, both outside the buffer. A missing closing bracket at
  // the end of the text is accepted.
  const Case cases[] = {
      {u"", kNull, 0},
      {u"   ", kNull, 0},
      {u"1 + 2 * 3", typeInt64, 7},
      {u"(1 + 2) * 3", typeInt64, 9},
      {u"10 - 4 - 3", typeInt64, 3},
      {u"2 * 3 + 4 * 5", typeInt64, 26},
      {u"1 + 2 == 3", typeBoolean, 1},
      {u"7 / 0", kNull, 0},
      {u"7 % 0", kNull, 0},
      {u"7 % 3", typeInt64, 1},
      {u"-7 / 2", typeInt64, uint64_t(-3)},
      {u"7.0 / 0", typeDouble, Bits(std::numeric_limits<double>::infinity())},
      {u"7.5 % 2", kNull, 0},
      {u"1.5 * 2", typeDouble, Bits(3.0)},
      {u"'A'", typeUint32, 65},
      {u"''", typeUint32, 0},
      {u"'\\x41'", typeUint32, 0x41},
      {u"!256", typeBoolean, 0},
      {u"!0", typeBoolean, 1},
      {u"!true", typeBoolean, 0},
      {u"~0", typeInt32, ~uint64_t(0)},
      {u"-x", typeInt64, uint64_t(-5)},
      {u"-u", typeUint8, uint64_t(-200)},
      {u"+x", typeInt64, 5},
      {u"-true", kNull, 0},
      {u"true + 1", typeDouble, Bits(2.0)},
      {u"true == true", typeBoolean, 1},
      {u"true != false", typeBoolean, 1},
      {u"true && 0", typeBoolean, 0},
      {u"0 || 2", typeBoolean, 1},
      {u"x > 3", typeBoolean, 1},
      {u"x > 5", typeBoolean, 0},
      {u"x <= 5 && u == 200", typeBoolean, 1},
      {u"0x10 | 1", typeInt64, 17},
      {u"6 & 3 ^ 1", typeInt64, 3},
      // Integer edges: no trap, no undefined arithmetic.
      {u"-9223372036854775808 / -1", typeInt64, uint64_t(INT64_MIN)},
      {u"-9223372036854775808 % -1", typeInt64, 0},
      {u"9223372036854775807 + 1", typeInt64, uint64_t(INT64_MIN)},
      {u"-9223372036854775808 - 1", typeInt64, uint64_t(INT64_MAX)},
      {u"-9223372036854775808 * -1", typeInt64, uint64_t(INT64_MIN)},
      {u"-(-9223372036854775808)", typeInt64, uint64_t(INT64_MIN)},
      {u"1 << 63", typeInt64, uint64_t(INT64_MIN)},
      {u"1 << 64", typeInt64, 0},
      {u"1 << -1", typeInt64, 0},
      {u"-8 >> 1", typeInt64, uint64_t(-4)},
      {u"-8 >> 64", typeInt64, ~uint64_t(0)},
      {u"-8 >> 256", typeInt64, uint64_t(-8)},
      {u"16 >> 300", typeInt64, 0},
      // Assignments and calls are not evaluated.
      {u"x = 3", kNull, 0},
      {u"x += 3", kNull, 0},
      {u"f(1)", kNull, 0},
      {u"x f", kNull, 0},
      {u"1 +", kNull, 0},
      {u"1 + ", kNull, 0},
      {u"(1 +)", kNull, 0},
      {u"nothing", kNull, 0},
      {u"a.b", kNull, 0},
      {u"a == a", kNull, 0},
      {u"(x", typeInt64, 5},
      {u"s.f1 * 2", typeInt64, 14},
      {u"s.f0", typeInt32, 3},
      {u"s.none", kNull, 0},
      {u"p[2]", typeInt32, 102 + 2},
      {u"p[2", typeInt32, 104},
      {u"*p", typeInt32, 102},
      {u"*(p + 1)", typeInt32, 103},
      {u"p[6]", kNull, 0},
      {u"p[-3]", kNull, 0},
      {u"p[9223372036854775807]", kNull, 0},
      {u"!p", typeBoolean, 0},
      {u"!a", typeBoolean, 1},
      {u"o.length", kNull, 0},
      {u"x[0]", kNull, 0},
      // Locals whose words are no object: a raw address shows nothing, an
      // array by value is read through its stack slot.
      {u"r", kNull, 0},
      {u"r.x", kNull, 0},
      {u"arr[2]", typeInt16, 3},
      {u"arr[3] * 10", typeInt64, 40},
      {u"arr[4]", kNull, 0},
  };
  RunStopped(Locals(), [&](LContext& context) {
    FillLocals(context);
    for (const Case& c : cases) {
      // Names the failing expression in the output. The narrowing copy is enough because the
      // expressions are plain ASCII.
      SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
      const EvalValue value = Eval(context, c.text);
      if (c.code == kNull) {
        EXPECT_TRUE(value.IsNull());
        continue;
      }
      // Stops here on an unexpected null, since the checks below would say nothing useful about
      // it.
      ASSERT_FALSE(value.IsNull());
      EXPECT_EQ(value.m_value.m_type.m_code, c.code);
      EXPECT_EQ(value.m_value.m_slot, c.bits);
      // Without asReference even a bare local such as p[2] or s.f0 must come back as a value, not
      // as a pointer to where it is stored.
      EXPECT_FALSE(value.IsReference());
    }
    // Nothing was assigned.
    EXPECT_EQ(Slot(context, 0).integer, 5);
    ClearLocals(context);
  });
}

TEST_F(VantorDebuggerEval, ObjectsPointersAndReferences) {
  RunStopped(Locals(), [&](LContext& context) {
    FillLocals(context);
    EvalValue text = Eval(context, u"\"a\\x62\"");
    auto* string = dynamic_cast<LStringObj*>(text.m_value.m_object.Ptr());
    ASSERT_NE(string, nullptr);
    EXPECT_EQ(std::u16string(string->m_text), u"ab");
    // A string literal without its closing quote gives null, unlike an unclosed parenthesis or
    // bracket, which is accepted.
    EXPECT_TRUE(Eval(context, u"\"open").IsNull());

    // p + 1 moves by one int; p - 1 back; the local's offset word counts.
    EvalValue moved = Eval(context, u"p + 1");
    auto* pointer = dynamic_cast<LPointerObj*>(moved.m_value.m_object.Ptr());
    ASSERT_NE(pointer, nullptr);
    EXPECT_EQ(pointer->m_offset, 12u);
    EXPECT_EQ(pointer->m_class, IntPointerClass());
    // Two ints back from byte 8 is byte 0, the start of the buffer.
    EXPECT_EQ(dynamic_cast<LPointerObj*>(Eval(context, u"p - 2").m_value.m_object.Ptr())->m_offset, 0u);
    // Each side computes its own p + 1, so equality here depends on where the pointers point.
    EXPECT_TRUE(Eval(context, u"p + 1 == p + 1").m_value.AsBoolean());
    EXPECT_FALSE(Eval(context, u"p == p + 1").m_value.AsBoolean());
    // Word 4 is the third word of p and holds a byte offset added to the object's own: 8 + 4 = 12,
    // the int 103.
    Slot(context, 4).bits = 4;
    EXPECT_EQ(Eval(context, u"*p").m_value.m_slot, 103u);
    Slot(context, 4).bits = 0;

    // As reference, a primitive local is a Pointer at its stack slot; a
    // store through it changes the local.
    EvalValue x = Eval(context, u"x", true);
    EXPECT_TRUE(x.IsReference());
    auto* slot = dynamic_cast<LPointerObj*>(x.m_value.m_object.Ptr());
    ASSERT_NE(slot, nullptr);
    // x is word 0 of the frame and a stack word has 8 bytes, so the offset is the frame's first
    // word times 8.
    EXPECT_EQ(slot->m_offset, uint32_t(context.m_stack->m_fp) * 8);
    // AsInteger reads through the reference, giving the local's value and not the pointer.
    EXPECT_EQ(x.AsInteger(), 5);
    EXPECT_TRUE(x.m_value.SetInteger(42));
    EXPECT_EQ(Slot(context, 0).integer, 42);
    // Puts x back to 5, which the following x + 1 checks rely on.
    Slot(context, 0).integer = 5;
    // A reference operand is read before the operator.
    EXPECT_EQ(Eval(context, u"x + 1", true).m_value.m_slot, 6u);
    EvalValue field = Eval(context, u"s.f1", true);
    EXPECT_TRUE(field.IsReference());
    EXPECT_EQ(field.AsInteger(), 7);
    // A string index on a structure selects the member of that name, as the dot does.
    EXPECT_EQ(Eval(context, u"s[\"f1\"]").m_value.m_slot, 7u);
    EXPECT_EQ(Eval(context, u"p[1]", true).AsInteger(), 103);
    // An index has to be an integer; a double is refused even when it is a whole number.
    EXPECT_TRUE(Eval(context, u"p[1.0]").IsNull());

    // x) with the terminator ")" stops before the parenthesis.
    uint32_t end = 0;
    EvalValue stopped = Eval(context, u"x + 1) * 3", false, u")", &end);
    EXPECT_EQ(stopped.m_value.m_slot, 6u);
    // The five characters of "x + 1" are consumed, and the index is left on the parenthesis
    // itself.
    EXPECT_EQ(end, 5u);
    EXPECT_TRUE(Eval(context, u")", false, u")").IsNull());
    // With no terminator given, a stray closing parenthesis makes the whole expression null
    // instead of yielding x.
    EXPECT_TRUE(Eval(context, u"x)").IsNull());
    ClearLocals(context);
  });
}

// A name is a local, else a member of this, else a member of the global
// namespace, else nothing.
TEST_F(VantorDebuggerEval, NamesResolveThroughLocalsThisAndGlobal) {
  LPtr<LGenericObj> self(new LGenericObj(m_vm->GetObjectClass()));
  // The same name y is set to 11 on this and 22 in the global namespace, so the result tells which
  // one was found.
  LPtr<LObject>::Release(self->SetElementAs(u"y", m_context->NewInteger(11)));
  LPtr<LNamespace> global(m_vm->GetGlobalNamespace());
  LPtr<LObject>::Release(global->SetElementAs(u"y", m_context->NewInteger(22)));
  LPtr<LObject>::Release(global->SetElementAs(u"g", m_context->NewInteger(33)));
  int32_t calls = 0;
  LFunctionObj* f = Native([&](LContext&) { calls++; });
  // The new integers have no other holder, but f does, so it gets a further reference before it
  // goes into the namespace.
  LPtr<LObject>::AddRef(f);
  LPtr<LObject>::Release(global->SetElementAs(u"f", f));

  auto withThis = std::make_shared<LLocalVarArray>();
  // "this" takes two words, which puts x at word 2 in this table and at word 0 in the other.
  withThis->AddLocalVar(u"this", LType(m_vm->GetObjectClass()));
  withThis->AddLocalVar(u"x", LType(typeInt64));
  auto withoutThis = std::make_shared<LLocalVarArray>();
  withoutThis->AddLocalVar(u"x", LType(typeInt64));
  struct Case {
    bool hasThis;
    const char16_t* text;
    // Since -1 stands for null, no row can expect a negative number.
    int64_t expected;  // -1: null
  };
  // The side an object stands on matters: 1 + g reads the boxed 33 and gives 34, while g + 1 is
  // null.
  const Case cases[] = {
      {true, u"x", 4}, {true, u"y", 11}, {true, u"g", 33}, {true, u"zz", -1},
      {false, u"y", 22}, {false, u"1 + g", 34}, {false, u"global.y", 22}, {false, u"f(1)", -1},
      // An object on the left compares by identity only.
      {false, u"g + 1", -1}, {false, u"g == g", 1}, {false, u"g != y", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    RunStopped(c.hasThis ? withThis : withoutThis, [&](LContext& context) {
      if (c.hasThis) {
        Slot(context, 0).object = self.Ptr();
        Slot(context, 2).integer = 4;
      } else {
        Slot(context, 0).integer = 4;
      }
      EvalValue value = Eval(context, c.text);
      if (c.expected < 0) {
        EXPECT_TRUE(value.IsNull());
      } else {
        ASSERT_FALSE(value.IsNull());
        EXPECT_EQ(value.AsInteger(), c.expected);
      }
      // Clears the borrowed pointer to self along with x before the frame is left.
      for (int32_t i = 0; i < kFrameWords; i++) Slot(context, i).bits = 0;
    });
  }
  // f(1) was among the expressions, so this shows that evaluating a call does not run the
  // function.
  EXPECT_EQ(calls, 0);
  // Replaces the test's entries with null so that the global namespace no longer refers to its
  // objects.
  LPtr<LObject>::Release(global->SetElementAs(u"y", nullptr));
  LPtr<LObject>::Release(global->SetElementAs(u"g", nullptr));
  LPtr<LObject>::Release(global->SetElementAs(u"f", nullptr));
}

// Scopes count only where they cover the current instruction, in the code
// buffer's order; a slot outside the frame in use reads as nothing.
TEST_F(VantorDebuggerEval, LocalsComeFromTheScopesCoveringTheInstruction) {
  // Builds a scope whose one named local sits at the given word, by first allocating that many
  // unnamed longs of one word each.
  auto table = [](int32_t offset, const char16_t* name) {
    auto scope = std::make_shared<LLocalVarArray>();
    for (int32_t i = 0; i < offset; i++) scope->AllocLocalVar(LType(typeInt64));
    scope->AddLocalVar(name, LType(typeInt64));
    return scope;
  };
  // No scope is passed, so the code starts without one and the list below is exactly what the
  // lookup sees.
  RunStopped(nullptr, [&](LContext& context) {
    // The native runs with the index after the call: 3.
    ASSERT_EQ(context.m_ip, 3);
    std::vector<LCodeBuffer::LocalScope>& scopes = context.m_pCode->m_localScopes;
    // The end of a range is exclusive: 0 to 3 does not cover instruction 3, so this x must be
    // passed over.
    scopes.push_back({table(0, u"x"), 0, 3});
    scopes.push_back({table(1, u"x"), 3, 4});
    scopes.push_back({table(2, u"x"), 0, 5});
    // Offset kFrameWords is the first word past the frame, which tests the bound exactly.
    scopes.push_back({table(kFrameWords, u"beyond"), 0, 5});
    for (int32_t i = 0; i < 3; i++) Slot(context, i).integer = 10 + i;
    // Both the second and third tables cover instruction 3; the earlier one in the list wins,
    // giving word 1, which holds 11.
    EXPECT_EQ(Eval(context, u"x").m_value.m_slot, 11u);
    EXPECT_TRUE(Eval(context, u"beyond").IsNull());
    EXPECT_TRUE(Eval(context, u"beyond", true).IsNull());
    // With that table gone the next covering one answers, from word 2, while the first still does
    // not apply.
    scopes.erase(scopes.begin() + 1);
    EXPECT_EQ(Eval(context, u"x").m_value.m_slot, 12u);
    // Without code there are no locals.
    LCodeBuffer* code = context.m_pCode;
    // The pointer is saved and put back because the context goes on executing this code once the
    // body returns.
    context.m_pCode = nullptr;
    EXPECT_TRUE(LDebugger::GetLocalVarAs(context, u"x", false).IsNull());
    context.m_pCode = code;
    scopes.clear();
    for (int32_t i = 0; i < 3; i++) Slot(context, i).bits = 0;
  });
}

// Deep nesting gives null instead of exhausting the stack; the bound is
// the same for parentheses, brackets and prefix operators.
TEST_F(VantorDebuggerEval, NestingDeeperThanTheBoundGivesNull) {
  struct Case {
    std::u16string open, close;
  };
  // Prefix operators spaced: a run of punctuation is one token.
  const Case cases[] = {{u"(", u")"}, {u"- ", u""}, {u"! ", u""}, {u"p[0*", u"]"}};
  // The bracket case needs the locals: p[0*p[0*0]] indexes p with 0 at every level, so only the
  // depth can make it null.
  RunStopped(Locals(), [&](LContext& context) {
    FillLocals(context);
    for (const Case& c : cases) {
      // Repeats the opening text depth times, then 0, then the closing text as often; at depth 2
      // the parentheses give ((0)).
      auto nest = [&](int32_t depth) {
        std::u16string text;
        for (int32_t i = 0; i < depth; i++) text += c.open;
        text += u"0";
        for (int32_t i = 0; i < depth; i++) text += c.close;
        return text;
      };
      SCOPED_TRACE(std::string(c.open.begin(), c.open.end()));
      // Together these place the bound at 100 or more but below 300; the last depth is there to
      // show that the parser gives up early instead of recursing all the way.
      EXPECT_FALSE(Eval(context, nest(100)).IsNull());
      EXPECT_TRUE(Eval(context, nest(300)).IsNull());
      EXPECT_TRUE(Eval(context, nest(100000)).IsNull());
    }
    ClearLocals(context);
  });
}

TEST_F(VantorDebuggerEval, FindOperatorMatchesWholeSymbols) {
  // A token has to match an operator completely: "+-" begins with one and "=== " only adds a
  // space, yet both give -1. A closing bracket is no operator either. The numbers pin the codes
  // the lookup returns.
  const std::pair<const char16_t*, int32_t> cases[] = {
      {u"+", 0}, {u"===", 17}, {u"!==", 18}, {u"[", 40}, {u"(", 39}, {u".", 37}, {u"instanceof", 41},
      {u"", -1}, {u"]", -1}, {u"+-", -1}, {u"=== ", -1},
  };
  for (const auto& [token, code] : cases) EXPECT_EQ(LDebugger::FindOperator(token), code);
}

TEST_F(VantorDebuggerEval, FormatValueByKind) {
  LPtr<LPointerObj> pointer(new LPointerObj(IntPointerClass(), std::make_shared<LArrayBufStorage>(8), 0));
  pointer->StoreInteger(0, typeInt32, 511);
  // One added reference for each LValue built on the object, besides the one the local pointer
  // holds.
  LPtr<LObject>::AddRef(pointer.Ptr());
  const LValue shownPointer(LType(IntPointerClass()), pointer.Ptr());
  LPtr<LObject>::AddRef(pointer.Ptr());
  // The same object under a ubyte pointer class: 511 is 0x1FF, whose low byte is 0xFF, so 255 is
  // shown.
  const LValue bytePointer(LType(m_vm->GetPointerClassOf(LType(typeUint8))), pointer.Ptr());
  const LValue text(LType(m_vm->GetStringClass()), m_context->NewString(u"q\""));
  const LValue null(LType(m_vm->GetStringClass()), nullptr);
  struct Case {
    LValue value;
    const char16_t* expected;
  };
  // The integer rows show that the base depends on the value: 255 and -1 appear in decimal,
  // 4278190080 in hexadecimal. A string is quoted with its inner quote escaped, and a null
  // reference reads null whatever its declared class.
  const Case cases[] = {
      {LValue(typeBoolean, 0), u"false"},
      {LValue(typeBoolean, 1), u"true"},
      {LValue(typeInt32, 255), u"255"},
      {LValue(typeInt64, 4278190080u), u"0xFF000000"},
      {LValue(typeInt64, uint64_t(-1)), u"-1"},
      {LValue(typeDouble, Bits(2.5)), u"2.5"},
      {shownPointer, u"511"},
      // Shown through the value's own pointer class: the low byte.
      {bytePointer, u"255"},
      {text, u"\"q\\\"\""},
      {null, u"null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::u16string(LDebugger::FormatValue(c.value)), c.expected);
  }
}

}  // namespace
}  // namespace VantorTest
