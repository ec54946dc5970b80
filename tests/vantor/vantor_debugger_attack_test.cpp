// Hostile use of the debugger, its evaluator and value access: texts that
// nest, lie or run out, indices and moves at the 64-bit edges, stores
// between mismatched types, break-point lists edited from inside the
// callbacks and from other threads while contexts run and step.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/vantor/vantor_debugger_fixture.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_numeric.h"

namespace VantorTest {
namespace vantor_debugger_attack_test {

using EvalValue = LDebugger::EvalValue;

EvalValue Eval(LContext& context, const std::u16string& text, bool asReference = false,
               const char16_t* terminators = nullptr) {
  LStringParser parser(LString(text.c_str()));
  EvalValue value;
  LDebugger::EvaluateExpression(context, value, parser, asReference, terminators, 1);
  EXPECT_LE(parser.GetIndex(), text.size());
  return value;
}

std::u16string Repeat(const std::u16string& piece, size_t count) {
  std::u16string text;
  for (size_t i = 0; i < count; i++) text += piece;
  return text;
}

// A value of the object's class holding a new reference to it.
LValue Hold(LObject* object) {
  LPtr<LObject>::AddRef(object);
  return LValue(LType(object->m_class), object);
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text.substr(0, 60)) out += c < 0x80 ? char(c) : '?';
  return out;
}

class VantorDebuggerAttack : public StoppedContextFixture {
 protected:
  void SetUp() override {
    StoppedContextFixture::SetUp();
    m_buffer = std::make_shared<LArrayBufStorage>(32);
    for (int32_t i = 0; i < 8; i++) {
      const int32_t value = 100 + i;
      std::memcpy(m_buffer->data() + 4 * i, &value, 4);
    }
  }
  void TearDown() override {
    m_buffer.reset();
    StoppedContextFixture::TearDown();
  }
  LValue PointerValue(const LType& pointee, uint32_t offset, uint32_t range = 0xFFFFFFFF) {
    LClass* cls = m_vm->GetPointerClassOf(pointee);
    auto* pointer = new LPointerObj(cls);
    pointer->SetPointer(m_buffer, offset, range);
    return LValue(LType(cls), pointer);
  }
  static LPointerObj* PointerOf(const LValue& value) { return dynamic_cast<LPointerObj*>(value.m_object.Ptr()); }
  // Locals: long x (0), int* p (1-3), Pair s (4), String n = null (5-6).
  std::shared_ptr<LLocalVarArray> Locals() {
    auto scope = std::make_shared<LLocalVarArray>();
    scope->AddLocalVar(u"x", LType(typeInt64));
    scope->AddLocalVar(u"p", LType(IntPointerClass()));
    scope->AddLocalVar(u"s", LType(PairClass()));
    scope->AddLocalVar(u"n", LType(m_vm->GetStringClass()));
    return scope;
  }

  std::shared_ptr<LArrayBufStorage> m_buffer;
};

// An item index whose byte displacement fits 64 bits but whose position
// (offset + displacement) does not is refused, without signed overflow.
TEST_F(VantorDebuggerAttack, ElementOfAtTheSixtyFourBitEdge) {
  struct Case {
    int32_t pointee;
    uint32_t offset;
    int64_t index;
  };
  const Case cases[] = {
      {typeInt32, 8, INT64_MAX / 4},
      {typeInt32, 8, INT64_MAX / 4 - 1},
      {typeInt32, 31, INT64_MAX / 4},
      {typeUint8, 8, INT64_MAX},
      {typeUint8, 1, INT64_MAX},
      {typeUint8, 8, INT64_MAX - 7},
      {typeInt64, 24, INT64_MAX / 8},
      {typeInt32, 8, int64_t(1) << 30},  // 2^32 bytes on: no 32-bit wrap back to the start
      {typeUint8, 8, int64_t(UINT32_MAX) + 1},
      {typeUint8, 8, INT32_MAX},
      {typeUint8, 8, int64_t(INT32_MAX) + 1},
      {typeUint8, 8, INT32_MIN},
      {typeInt32, 8, INT64_MIN / 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const LValue p = PointerValue(LType(c.pointee), c.offset);
    for (bool asPointer : {false, true}) EXPECT_TRUE(p.ElementOf(m_vm, c.index, asPointer).IsNullObject());
  }
  // Members of a structure pointer placed at the end of the window.
  const LValue s = PointerValue(LType(PairClass()), 28);
  EXPECT_EQ(s.MemberOf(m_vm, u"f0", false).m_slot, 107u);
  EXPECT_TRUE(s.MemberOf(m_vm, u"f1", true).IsNullObject());
  const LValue t = PointerValue(LType(PairClass()), 24);
  EXPECT_EQ(t.MemberOf(m_vm, u"f1", false).m_slot, 107u);
}

// Moves far away and back land where they started; a pointer out of its
// window reads, writes and formats nothing.
TEST_F(VantorDebuggerAttack, PointersMovedFarAndBack) {
  LValue p = PointerValue(LType(typeInt32), 8, 8);
  LPointerObj* pointer = PointerOf(p);
  // Each lands outside [8, 16) in 32-bit arithmetic: 7, 16, 16, 7, 2^31 + 8, 13.
  const int64_t moves[] = {INT64_MAX, INT64_MIN + 8, 8, -1, int64_t(INT32_MAX) + 1, 5};
  for (int64_t move : moves) {
    SCOPED_TRACE(move);
    pointer->Move(move);
    EXPECT_EQ(LDebugger::FormatValue(p), u"null");
    EXPECT_FALSE(p.SetInteger(1));
    EXPECT_FALSE(p.StoreValue(LValue(typeInt32, 1)));
    EXPECT_EQ(p.Dereference().m_type.m_code, p.m_type.m_code);
    pointer->Move(move == INT64_MIN + 8 ? INT64_MAX - 7 : -move);
    EXPECT_EQ(pointer->m_offset, 8u);
    EXPECT_EQ(p.Dereference().m_slot, 102u);
  }
  EXPECT_EQ(pointer->GetBuffer(), m_buffer);
  int32_t stored = 0;
  std::memcpy(&stored, m_buffer->data() + 8, 4);
  EXPECT_EQ(stored, 102);
}

// Stores between types that do not match: a conversion or a refusal,
// never a store outside the item or a trap.
TEST_F(VantorDebuggerAttack, StoresBetweenMismatchedTypes) {
  LPtr<LStringObj> text(new LStringObj(m_vm->GetStringClass(), u"12"));
  LPtr<LIntegerObj> integer(dynamic_cast<LIntegerObj*>(m_context->NewInteger(9)));
  struct Case {
    const char* name;
    int32_t pointee;
    LValue source;
    bool stored;
    uint64_t expected;  // the bytes of the item afterwards (its size)
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"double 1e300 into int", typeInt32, LValue(typeDouble, std::bit_cast<uint64_t>(1e300)), true, 0x80000000u},
      {"3e9 into int", typeInt32, LValue(typeDouble, std::bit_cast<uint64_t>(3e9)), true, 0x80000000u},
      {"-1e300 into byte", typeInt8, LValue(typeDouble, std::bit_cast<uint64_t>(-1e300)), true, 0},
      {"nan into long", typeInt64, LValue(typeDouble, std::bit_cast<uint64_t>(nan)), true, uint64_t(DoubleToInt64(nan))},
      {"-1e300 into ulong", typeUint64, LValue(typeDouble, std::bit_cast<uint64_t>(-1e300)), true,
       DoubleToUInt64(-1e300)},
      {"1e300 into ulong", typeUint64, LValue(typeDouble, std::bit_cast<uint64_t>(1e300)), true,
       DoubleToUInt64(1e300)},
      {"1e300 into float", typeFloat, LValue(typeDouble, std::bit_cast<uint64_t>(1e300)), true,
       std::bit_cast<uint32_t>(std::numeric_limits<float>::infinity())},
      {"long into bool", typeBoolean, LValue(typeInt64, 0x100), true, 1},
      {"null object into int", typeInt32, LValue(), true, 0},
      {"Integer object into short", typeInt16, Hold(integer.Ptr()), true, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(m_buffer->data(), 0xEE, 32);
    LValue p = PointerValue(LType(c.pointee), 8);
    EXPECT_EQ(p.StoreValue(c.source), c.stored);
    const int32_t bytes = TypeCodeBytes(c.pointee);
    uint64_t got = 0;
    std::memcpy(&got, m_buffer->data() + 8, size_t(bytes));
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(m_buffer->data()[7], 0xEE);
    EXPECT_EQ(m_buffer->data()[8 + bytes], 0xEE);
  }
  // Into objects: a String takes any source's text, an Integer its
  // integer; an object of no such kind, and a primitive value, refuse.
  LValue s = Hold(text.Ptr());
  EXPECT_TRUE(s.StoreValue(LValue(typeInt64, uint64_t(-5))));
  EXPECT_EQ(std::u16string(text->m_text), u"-5");
  EXPECT_TRUE(s.StoreValue(s));
  EXPECT_EQ(std::u16string(text->m_text), u"-5");
  LValue i = Hold(integer.Ptr());
  EXPECT_TRUE(i.StoreValue(LValue(typeDouble, std::bit_cast<uint64_t>(-1e300))));
  EXPECT_EQ(integer->m_value, INT64_MIN);
  EXPECT_FALSE(s.SetInteger(3));
  EXPECT_FALSE(i.SetString(u"x"));
  EXPECT_TRUE(s.SetString(nullptr));
  EXPECT_EQ(std::u16string(text->m_text), u"");
  LValue primitive(typeInt32, 4);
  EXPECT_FALSE(primitive.StoreValue(LValue(typeInt32, 5)));
  EXPECT_FALSE(primitive.SetString(u"5"));
  EXPECT_FALSE(LValue().StoreValue(LValue(typeInt32, 5)));
  // A pointer to an object type refuses every store and read.
  LValue objects = PointerValue(LType(m_vm->GetStringClass()), 8);
  EXPECT_FALSE(objects.StoreValue(LValue(typeInt32, 5)));
  EXPECT_FALSE(objects.SetInteger(5));
  EXPECT_FALSE(objects.SetDouble(5));
  m_context->ClearException();
}

// Texts that nest deeply, run out or lie give null (or their value), in
// bounded time, without touching the context.
TEST_F(VantorDebuggerAttack, TextsThatNestRunOutOrLie) {
  struct Case {
    std::u16string text;
    int32_t code;  // -1: null, -2: anything
    uint64_t bits;
  };
  const std::vector<Case> cases = {
      {Repeat(u"(", 10000), -1, 0},
      {Repeat(u"(", 10000) + u"1" + Repeat(u")", 10000), -1, 0},
      {Repeat(u"(", 200) + u"1" + Repeat(u")", 200), typeInt32, 1},
      {Repeat(u"[", 10000), -1, 0},
      {u"x" + Repeat(u"[x", 10000), -1, 0},
      {Repeat(u"!", 10000) + u"0", -1, 0},
      {Repeat(u"! ", 100) + u"0", typeBoolean, 0},
      {Repeat(u"- ", 10000) + u"1", -1, 0},
      {Repeat(u"* ", 10000) + u"p", -1, 0},
      {Repeat(u"~", 10001) + u"0", -1, 0},
      {u"1" + Repeat(u" + 1", 20000), typeInt64, 20001},
      {u"1" + Repeat(u" * 1 + 1", 5000), typeInt64, 5001},
      {u"1" + Repeat(u" + (1", 300) + Repeat(u")", 300), -1, 0},
      {Repeat(u"global.", 1000) + u"x", -1, 0},
      {u"global" + Repeat(u".", 1000), -1, 0},
      {Repeat(u"a", 100000), -1, 0},
      {u"\"", -1, 0},
      {u"'", -1, 0},
      {u"\"abc\\", -1, 0},
      {u"\"abc\\\"", -1, 0},
      {u"'\\", -1, 0},
      {u"'\xD800'", typeUint32, 0xD800},
      {u"'\xDFFF\xD800'", typeUint32, 0xDFFF},
      {u"'\U0001F600'", typeUint32, 0xD83D},
      {u"'\\777777777777'", typeUint32, 0xFFFF & 0xFFFFFFFFu},
      {u"'\\x1F600'", typeUint32, 0xF600},
      {u"18446744073709551615 + 1", typeInt64, 0},
      {u"9223372036854775807 * 9223372036854775807", typeInt64, 1},
      {u"1e999", typeDouble, std::bit_cast<uint64_t>(std::numeric_limits<double>::infinity())},
      {u"-1e999 * 0 == -1e999 * 0", typeBoolean, 0},
      {u"1 +", -1, 0},
      {u"+", -1, 0},
      {u"+-*/%", -1, 0},
      {u".", -1, 0},
      {u"x.", -1, 0},
      {u"x . . .", -1, 0},
      {u"x[", -1, 0},
      {u"x[0", -2, 0},
      {u"n.a.b.c", -1, 0},
      {u"n[0]", -1, 0},
      {u"n[\"a\"]", -1, 0},
      {u"*n", -1, 0},
      {u"!n", typeBoolean, 1},
      {u"-n", -1, 0},
      {u"n == n", -1, 0},
      {u"this", -1, 0},
      {u"this.x", -1, 0},
      {u"null", -1, 0},
      {u"new x", -1, 0},
      {u"sizeof x", -1, 0},
      {u"function", -1, 0},
      {u"x instanceof x", -1, 0},
      {u"x ? 1 : 2", -1, 0},
      {u"x, 1", -1, 0},
      {u"x;", -1, 0},
      {u"x++", -1, 0},
      {u"++x", -1, 0},
      {u"x += 1", -1, 0},
      {u"::x", -1, 0},
      {u"x::y", -1, 0},
      {u"s.*x", -1, 0},
      {u"@", -1, 0},
      {u"x @", -1, 0},
      {std::u16string(u"x\0+1", 4), -2, 0},
      {u"\xD800", -1, 0},
      {u"x \xDC00", -1, 0},
      {u"p[-9223372036854775808]", -1, 0},
      {u"p[9223372036854775807]", -1, 0},
      {u"p[2305843009213693951]", -1, 0},
      {u"*(p + 2305843009213693951)", -2, 0},
      {u"s.f0 + s[\"f1\"]", typeInt64, 10},
      {u"s[\"\"]", -1, 0},
      {u"s[s]", -1, 0},
      {u"x[x]", -1, 0},
      {u"true[0]", -1, 0},
      {u"1.5[0]", -1, 0},
  };
  RunStopped(Locals(), [&](LContext& context) {
    Slot(context, 0).integer = 5;
    LPtr<LPointerObj> pointer(new LPointerObj(IntPointerClass(), m_buffer, 8));
    Slot(context, 1).object = pointer.Ptr();
    Slot(context, 4).bits = (uint64_t(7) << 32) | 3;
    for (const Case& c : cases) {
      SCOPED_TRACE(Narrow(c.text));
      for (bool asReference : {false, true}) {
        EvalValue value = Eval(context, c.text, asReference);
        if (c.code == -2) continue;
        if (c.code < 0) {
          EXPECT_TRUE(value.IsNull()) << value.m_value.m_type.m_code;
          continue;
        }
        if (value.IsReference()) value = LDebugger::Dereference(value);
        EXPECT_EQ(value.m_value.m_type.m_code, c.code);
        EXPECT_EQ(value.m_value.m_slot, c.bits);
      }
      EXPECT_EQ(context.except, nullptr);
      EXPECT_EQ(context.GetState(), LContext::stateRunning);
    }
    Slot(context, 1).object = nullptr;
  });
}

// The display of values at the edges of their types: a finite double too
// large for fixed notation is no "nan", a ulong above the signed range is no
// negative number (also through a Pointer).
TEST_F(VantorDebuggerAttack, FormatValueAtTheEdges) {
  auto number = [](double x) { return LValue(typeDouble, std::bit_cast<uint64_t>(x)); };
  struct Case {
    LValue value;
    const char16_t* text;
  };
  const Case cases[] = {
      {number(1e20), u"1.E+20"},
      {number(-1e308), u"-1.E+308"},
      {number(12345678901.0), u"1.23456789E+10"},
      {number(0.1), u"0.1"},
      {number(-2.0), u"-2."},
      {number(std::numeric_limits<double>::quiet_NaN()), u"nan"},
      {LValue(typeFloat, std::bit_cast<uint64_t>(3e38)), u"3.E+38"},
      {LValue(typeUint64, ~uint64_t(0)), u"0xFFFFFFFFFFFFFFFF"},
      {LValue(typeUint64, uint64_t(1) << 63), u"0x8000000000000000"},
      {LValue(typeUint64, 10000000000000000001ull), u"10000000000000000001"},
      {LValue(typeUint64, 255), u"255"},
      {LValue(typeInt64, uint64_t(INT64_MIN)), u"-9223372036854775808"},
      {LValue(typeInt64, ~uint64_t(0)), u"-1"},
      {LValue(typeInt64, 4278190080u), u"0xFF000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(LDebugger::FormatValue(c.value), c.text);
  }
  const uint64_t big = 10000000000000000001ull;
  std::memcpy(m_buffer->data() + 8, &big, 8);
  EXPECT_EQ(LDebugger::FormatValue(PointerValue(LType(typeUint64), 8)), u"10000000000000000001");
  EXPECT_EQ(LDebugger::FormatValue(PointerValue(LType(typeInt64), 8)), u"-8446744073709551615");
}

// Elements of a primitive type (a text's code units) are their values,
// not the boxed element's address; an index outside gives null.
TEST_F(VantorDebuggerAttack, PrimitiveElementsOfObjectsAreTheirValues) {
  struct Case {
    const char16_t* text;
    int32_t code;  // -1: null
    uint64_t bits;
  };
  const Case cases[] = {
      {u"\"AB\"[0]", typeUint32, 65},
      {u"\"AB\"[1] + 1", typeInt64, 67},
      {u"\"AB\"[1] == 'B'", typeBoolean, 1},
      {u"\"\xD800\"[0]", typeUint32, 0xD800},
      {u"\"AB\"[2]", -1, 0},
      {u"\"AB\"[-1]", -1, 0},
      {u"\"AB\"[9223372036854775807]", -1, 0},
      {u"\"AB\"[4294967296]", -1, 0},
  };
  RunStopped(Locals(), [&](LContext& context) {
    for (const Case& c : cases) {
      SCOPED_TRACE(Narrow(c.text));
      const EvalValue value = Eval(context, c.text);
      if (c.code < 0) {
        EXPECT_TRUE(value.IsNull());
        continue;
      }
      EXPECT_EQ(value.m_value.m_type.m_code, c.code);
      EXPECT_EQ(value.m_value.m_slot, c.bits);
      EXPECT_EQ(value.m_value.m_object.Ptr(), nullptr);
    }
  });
  LPtr<LStringBufObj> buffer(new LStringBufObj(m_vm->GetStringBufClass(), u"xyz"));
  const LValue held = Hold(buffer.Ptr());
  const LValue unit = held.ElementOf(m_vm, 2, false);
  EXPECT_EQ(unit.m_type.m_code, typeUint32);
  EXPECT_EQ(unit.m_slot, uint64_t(u'z'));
  EXPECT_EQ(LDebugger::FormatValue(unit), u"122");
  EXPECT_TRUE(held.ElementOf(m_vm, 3, true).IsNullObject());
}

// The parser's own range and position bound the evaluation; priorities at
// the 32-bit edges stop at the primary or take every infix operator.
TEST_F(VantorDebuggerAttack, ParserRangesPositionsAndPriorityEdges) {
  struct Case {
    const char16_t* text;
    uint32_t begin, end, index;
    int32_t minPriority;
    int32_t code;  // -1: null
    uint64_t bits;
  };
  const Case cases[] = {
      {u"1 + 23", 0, 5, 0, 1, typeInt64, 3},
      {u"1 + 23", 0, 3, 0, 1, -1, 0},
      {u"1 + 23", 0, 1, 0, 1, typeInt32, 1},
      {u"1 + 23", 0, 6, 4, 1, typeInt32, 23},
      {u"\"abc\"", 0, 4, 0, 1, -1, 0},
      {u"'A'", 0, 2, 0, 1, -1, 0},
      {u"1", 0, 1, 100, 1, -1, 0},
      {u"1", 0, 1, UINT32_MAX, 1, -1, 0},
      {u"1 + 2", 0, 5, 0, INT32_MAX, typeInt32, 1},
      {u"1 + 2 * 3", 0, 9, 0, 12, typeInt32, 1},
      {u"1 + 2 * 3", 0, 9, 0, INT32_MIN, typeInt64, 7},
      {u"1 , 2", 0, 5, 0, INT32_MIN, -1, 0},
  };
  RunStopped(Locals(), [&](LContext& context) {
    for (const Case& c : cases) {
      SCOPED_TRACE(Narrow(c.text) + " " + std::to_string(c.end) + " " + std::to_string(c.minPriority));
      LStringParser parser(LString(c.text));
      parser.SetRange(c.begin, c.end);
      parser.SeekIndex(c.index);
      EvalValue value;
      LDebugger::EvaluateExpression(context, value, parser, false, u"", c.minPriority);
      EXPECT_LE(parser.GetIndex(), std::max(c.end, c.index));
      if (c.code < 0) {
        EXPECT_TRUE(value.IsNull());
        continue;
      }
      EXPECT_EQ(value.m_value.m_type.m_code, c.code);
      EXPECT_EQ(value.m_value.m_slot, c.bits);
    }
  });
}

// A client that records breaks and can act from inside the callbacks.
class ActingClient : public LDebugger {
 public:
  void OnInstruction(LContext& context, LCodeBuffer* code, int32_t index, const LCodeBuffer::Word* word) override {
    if (m_onInstruction) m_onInstruction(context, index);
    LDebugger::OnInstruction(context, code, index, word);
  }
  void OnBreak(LContext& context, int32_t reason) override {
    m_breaks.emplace_back(reason, context.m_ip);
    if (m_onBreak) m_onBreak(context, reason);
  }
  std::vector<std::pair<int32_t, int32_t>> m_breaks;
  std::function<void(LContext&, int32_t)> m_onBreak;
  std::function<void(LContext&, int32_t)> m_onInstruction;
};

// A break point whose condition runs a callback first.
class CallbackPoint : public LDebugger::BreakPoint {
 public:
  CallbackPoint(LCodeBuffer* code, int32_t first, int32_t last, std::function<bool(LContext&)> check)
      : BreakPoint(code, first, last), m_check(std::move(check)) {}
  bool CheckCondition(LContext& context) override { return m_check(context); }
  std::function<bool(LContext&)> m_check;
};

class VantorDebuggerAttackRun : public StoppedContextFixture {
 protected:
  void SetUp() override {
    StoppedContextFixture::SetUp();
    m_old = m_context;
    m_vm->SetDebugger(&m_client);
    m_context = new LContext(m_vm);
  }
  void TearDown() override {
    m_client.ClearBreakPoints();
    m_client.m_onBreak = nullptr;
    m_client.m_onInstruction = nullptr;
    delete m_old;
    StoppedContextFixture::TearDown();
  }
  int64_t Run(LContext& context, LFunctionObj* function) {
    LContext::CallResult result = context.SyncCallFunction(function);
    return result.exception ? -2 : int64_t(result.value.m_slot);
  }
  // for (x = 0; x < n; x++) { nop }: the nop is at m_body; returns x.
  LFunctionObj* CountingLoop(int64_t n) {
    CodeBuilder b;
    auto loop = b.NewLabel(), done = b.NewLabel();
    b.FncEnter(1);
    b.StoreSlotImm(0, typeInt64, 0);
    b.Bind(loop);
    b.PushSlot(0, typeInt64);
    b.PushInt(n);
    b.Op2(OpIntLess, 1, 0, 2);
    b.JumpZ(0, done, 1);
    m_body = b.Here();
    b.Nop();
    b.PushSlot(0, typeInt64);
    b.Op1(OpIntIncrement, 0, 1);
    b.StoreSlot(0, typeInt64, 0, 1);
    b.Jump(loop);
    b.Bind(done);
    b.PushSlot(0, typeInt64);
    b.MoveRval(0, typeInt64, 1);
    b.FncLeave();
    b.Return();
    std::shared_ptr<LCodeBuffer> code = b.Finish();
    m_end = int32_t(code->m_code.size());
    auto scope = std::make_shared<LLocalVarArray>();
    scope->AddLocalVar(u"x", LType(typeInt64));
    code->AddLocalScope(scope, 0, m_end);
    return Keep(MakeScriptFunction(m_vm, code));
  }
  LDebugger::BreakPointPtr BreakAt(LFunctionObj* function, int32_t first, int32_t last,
                                   const char16_t* condition = nullptr) {
    return std::make_shared<LDebugger::BreakPoint>(function->m_code.get(), first, last, condition);
  }

  ActingClient m_client;
  LContext* m_old = nullptr;
  int32_t m_body = 0;
  int32_t m_end = 0;
};

// Ranges past the end, reversed or at the 32-bit edges never break and
// never disturb the run; conditions that nest too deep are false.
TEST_F(VantorDebuggerAttackRun, RangesAndConditionsThatCannotHit) {
  LFunctionObj* loop = CountingLoop(3);
  const std::u16string deep = Repeat(u"(", 5000) + u"1";
  const std::u16string deepNot = Repeat(u"!", 5000) + u"0";
  struct Case {
    int32_t first;
    int32_t last;
    const char16_t* condition;
  };
  const Case cases[] = {
      {m_end, INT32_MAX, nullptr},
      {INT32_MAX, INT32_MAX, nullptr},
      {INT32_MIN, -1, nullptr},
      {m_body + 1, m_body, nullptr},
      {INT32_MAX, INT32_MIN, nullptr},
      {0, INT32_MAX, deep.c_str()},
      {0, INT32_MAX, deepNot.c_str()},
      {0, INT32_MAX, u"\"unterminated"},
      {0, INT32_MAX, u"x.y.z"},
      {0, INT32_MAX, u"global.global.global"},
      {0, INT32_MAX, u"x = 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    m_client.m_breaks.clear();
    m_client.AddBreakPoint(std::make_shared<LDebugger::BreakPoint>(loop->m_code.get(), c.first, c.last, c.condition));
    EXPECT_EQ(Run(*m_context, loop), 3);
    EXPECT_TRUE(m_client.m_breaks.empty());
    m_client.ClearBreakPoints();
  }
}

// Break points that edit the list from inside their own condition, and a
// client that edits it from OnInstruction and OnBreak: every snapshot
// stays whole, at most one break per instruction, edits count from the
// next instruction.
TEST_F(VantorDebuggerAttackRun, ListEditedFromInsideTheCallbacks) {
  LFunctionObj* loop = CountingLoop(4);
  LCodeBuffer* code = loop->m_code.get();
  // Removes itself and clears the rest on its first check.
  std::shared_ptr<CallbackPoint> self;
  int32_t checks = 0;
  self = std::make_shared<CallbackPoint>(code, m_body, m_body, [&](LContext&) {
    checks++;
    m_client.RemoveBreakPoint(self);
    m_client.ClearBreakPoints();
    for (int32_t i = 0; i < 50; i++) m_client.AddBreakPoint(std::make_shared<LDebugger::BreakPoint>(code, m_body + 1, m_body + 1, u"x == 2"));
    return true;
  });
  m_client.AddBreakPoint(self);
  m_client.AddBreakPoint(BreakAt(loop, m_body, m_body));
  EXPECT_EQ(Run(*m_context, loop), 4);
  EXPECT_EQ(checks, 1);
  const std::vector<std::pair<int32_t, int32_t>> expected{{0, m_body}, {0, m_body + 1}};
  EXPECT_EQ(m_client.m_breaks, expected);
  self->m_check = nullptr;
  self.reset();
  m_client.ClearBreakPoints();

  // OnInstruction adds and removes; OnBreak clears and steps.
  m_client.m_breaks.clear();
  std::vector<LDebugger::BreakPointPtr> added;
  int32_t steps = 0;
  m_client.m_onInstruction = [&](LContext&, int32_t index) {
    if (steps) return;
    LDebugger::BreakPointPtr point = std::make_shared<LDebugger::BreakPoint>(code, index, index, u"x == 1");
    m_client.AddBreakPoint(point);
    added.push_back(point);
    if (added.size() > 3) {
      m_client.RemoveBreakPoint(added.front());
      added.erase(added.begin());
    }
  };
  m_client.m_onBreak = [&](LContext& context, int32_t) {
    m_client.ClearBreakPoints();
    if (++steps < 3) m_client.StepInstruction(context);
    else m_client.Continue(context);
  };
  EXPECT_EQ(Run(*m_context, loop), 4);
  // The first instruction with x == 1 breaks, then two single steps.
  // x becomes 1 by the store; the jump after it breaks, then the loop
  // head's first two instructions.
  const std::vector<std::pair<int32_t, int32_t>> stepped{{0, m_body + 4}, {1, 2}, {1, 3}};
  EXPECT_EQ(m_client.m_breaks, stepped);
  m_client.m_onInstruction = nullptr;
  m_client.m_onBreak = nullptr;
  added.clear();
}

// Stepping requests left behind when the outermost frame returns, and
// stepping a context that has never run or has finished.
TEST_F(VantorDebuggerAttackRun, SteppingPastTheOutermostFrame) {
  LFunctionObj* loop = CountingLoop(2);
  // Step over the whole function from its first instruction: it returns
  // with the request still set; nothing breaks outside any code.
  m_client.AddBreakPoint(BreakAt(loop, 0, 0));
  m_client.m_onBreak = [&](LContext& context, int32_t reason) {
    if (reason == 0) m_client.StepOver(context, 0, m_end - 1, 0, m_end - 1);
    else m_client.Continue(context);
  };
  EXPECT_EQ(Run(*m_context, loop), 2);
  EXPECT_EQ(m_client.m_breaks.size(), 1u);
  m_client.ClearBreakPoints();
  // Step requests on a context with no code, then one that finished.
  LContext fresh(m_vm);
  m_client.StepInstruction(fresh);
  m_client.StepIn(fresh, INT32_MIN, INT32_MAX);
  m_client.StepOver(fresh, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX);
  m_client.Continue(fresh);
  m_client.m_breaks.clear();
  m_client.m_onBreak = [&](LContext& context, int32_t) { m_client.Continue(context); };
  m_client.StepInstruction(*m_context);
  EXPECT_EQ(Run(*m_context, loop), 2);
  // The request set after the finish breaks once at the next run's first
  // instruction outside its range, then the client continues.
  EXPECT_LE(m_client.m_breaks.size(), 1u);
  m_client.m_onBreak = nullptr;
}

// A client that acts from its notifications: it reads locals and asks for
// a single step while an exception passes (the handler's first instruction
// then breaks), and calls a function on the stopped context from OnBreak.
class ExceptionStepClient : public ActingClient {
 public:
  LPtr<LObject> OnThrowException(LContext& context, LPtr<LObject> exception) override {
    m_throws++;
    const EvalValue x = GetLocalVarAs(context, u"x", true);
    m_x = x.IsNull() ? -1 : x.AsInteger();
    StepInstruction(context);
    return exception;
  }
  int32_t m_throws = 0;
  int64_t m_x = 0;
};

TEST_F(VantorDebuggerAttackRun, ClientsActingFromTheirNotifications) {
  ExceptionStepClient client;
  m_vm->SetDebugger(&client);
  LContext* context = new LContext(m_vm);
  // x = 9; try { 1 / 0 } catch { rval = 7 }
  CodeBuilder b;
  auto handler = b.NewLabel(), fin = b.NewLabel(), after = b.NewLabel();
  b.FncEnter(1);
  b.StoreSlotImm(0, typeInt64, 9);
  b.PushLabel(handler);
  b.PushLabel(fin);
  b.TryEnter();
  b.PushInt(1);
  b.PushInt(0);
  b.Op2(OpIntDiv, 1, 0, 2);
  b.PopFree(1);
  b.Finally();
  b.Jump(after);
  b.Bind(handler);
  const int32_t handlerIndex = b.Here();
  b.ClearExcept();
  b.PushInt(7);
  b.MoveRval(0, typeInt64, 1);
  b.Finally();
  b.Jump(after);
  b.Bind(fin);
  b.FinallyRet();
  b.Bind(after);
  b.FncLeave();
  b.Return();
  std::shared_ptr<LCodeBuffer> code = b.Finish();
  auto scope = std::make_shared<LLocalVarArray>();
  scope->AddLocalVar(u"x", LType(typeInt64));
  code->AddLocalScope(scope, 0, int32_t(code->m_code.size()));
  LFunctionObj* function = Keep(MakeScriptFunction(m_vm, code));
  client.m_onBreak = [&](LContext& stopped, int32_t) { client.Continue(stopped); };
  EXPECT_EQ(Run(*context, function), 7);
  EXPECT_EQ(client.m_throws, 1);
  EXPECT_EQ(client.m_x, 9);
  const std::vector<std::pair<int32_t, int32_t>> expected{{1, handlerIndex}};
  EXPECT_EQ(client.m_breaks, expected);

  // A call made on the stopped context from OnBreak runs to its end and
  // leaves the interrupted run as it was.
  LFunctionObj* loop = CountingLoop(3);
  LFunctionObj* inner = CountingLoop(5);
  client.m_breaks.clear();
  client.AddBreakPoint(BreakAt(loop, m_body, m_body, u"x == 1"));
  int64_t innerResult = 0;
  client.m_onBreak = [&](LContext& stopped, int32_t) {
    if (innerResult == 0) innerResult = Run(stopped, inner);
  };
  EXPECT_EQ(Run(*context, loop), 3);
  EXPECT_EQ(innerResult, 5);
  client.ClearBreakPoints();
  client.m_onBreak = nullptr;
  delete context;
  m_vm->SetDebugger(&m_client);
}

// Many contexts run and step under the debugger while several threads add,
// remove and clear break points; contexts come and go meanwhile.
TEST_F(VantorDebuggerAttackRun, ThreadsEditWhileContextsRunAndStep) {
  constexpr int32_t kContexts = 4;
  constexpr int64_t kIterations = 300;
  LFunctionObj* loop = CountingLoop(kIterations);
  LCodeBuffer* code = loop->m_code.get();
  const int32_t body = m_body;
  std::atomic<int32_t> running{kContexts};
  std::atomic<bool> start{false};
  std::atomic<int64_t> breaks{0};
  m_client.m_onBreak = [&](LContext& context, int32_t reason) {
    breaks++;
    // Step a few instructions, then run on.
    auto state = context.GetDebuggerState();
    if (reason == 0) {
      m_client.StepInstruction(context);
    } else {
      m_client.Continue(context);
    }
    (void)state;
  };
  std::vector<std::thread> threads;
  std::vector<int64_t> results(kContexts * 2, -1);
  for (int32_t t = 0; t < kContexts; t++) {
    threads.emplace_back([&, t] {
      while (!start.load()) std::this_thread::yield();
      for (int32_t round = 0; round < 2; round++) {
        LContext context(m_vm);
        LContext::SetCurrent(&context);
        results[t * 2 + round] = Run(context, loop);
        LContext::SetCurrent(nullptr);
      }
      running--;
    });
  }
  std::vector<std::thread> writers;
  for (int32_t w = 0; w < 3; w++) {
    writers.emplace_back([&, w] {
      std::mt19937 random(uint32_t(w + 1));
      std::vector<LDebugger::BreakPointPtr> mine;
      while (!start.load()) std::this_thread::yield();
      while (running.load() > 0) {
        const int32_t at = body + int32_t(random() % 5);
        switch (random() % 4) {
          case 0:
          case 1:
            mine.push_back(std::make_shared<LDebugger::BreakPoint>(code, at, at, random() % 2 ? u"x % 97 == 3" : u"x > 100000"));
            m_client.AddBreakPoint(mine.back());
            break;
          case 2:
            if (!mine.empty()) {
              m_client.RemoveBreakPoint(mine.front());
              mine.erase(mine.begin());
            }
            break;
          default:
            if (w == 0 && random() % 8 == 0) m_client.ClearBreakPoints();
            (void)m_client.GetBreakPoints()->size();
            break;
        }
        std::this_thread::yield();
      }
    });
  }
  start = true;
  for (std::thread& thread : threads) thread.join();
  for (std::thread& writer : writers) writer.join();
  for (int64_t result : results) EXPECT_EQ(result, kIterations);
  m_client.m_onBreak = nullptr;
}

// Conditions that read globals and make texts on every instruction of four
// contexts while another thread replaces and removes those globals.
TEST_F(VantorDebuggerAttackRun, ConditionsReadGlobalsThatChangeMeanwhile) {
  constexpr int32_t kContexts = 4;
  constexpr int64_t kIterations = 200;
  LFunctionObj* loop = CountingLoop(kIterations);
  LPtr<LNamespace> global(m_vm->GetGlobalNamespace());
  LPtr<LObject>::Release(global->SetElementAs(u"g", m_context->NewInteger(0)));
  m_client.AddBreakPoint(BreakAt(loop, 0, m_end, u"g == -1 || \"ab\"[1] == 'c' || global.g.x"));
  std::atomic<int32_t> running{kContexts};
  std::vector<std::thread> threads;
  std::vector<int64_t> results(kContexts, -1);
  for (int32_t t = 0; t < kContexts; t++) {
    threads.emplace_back([&, t] {
      LContext context(m_vm);
      LContext::SetCurrent(&context);
      results[t] = Run(context, loop);
      LContext::SetCurrent(nullptr);
      running--;
    });
  }
  std::thread writer([&] {
    LContext own(m_vm);
    for (int64_t i = 0; running.load() > 0; i++) {
      LPtr<LObject>::Release(global->SetElementAs(u"g", i % 3 ? own.NewInteger(i) : own.NewString(u"text")));
      std::this_thread::yield();
    }
  });
  for (std::thread& thread : threads) thread.join();
  writer.join();
  for (int64_t result : results) EXPECT_EQ(result, kIterations);
  EXPECT_TRUE(m_client.m_breaks.empty());
  LPtr<LObject>::Release(global->SetElementAs(u"g", nullptr));
}

// At a function's first instruction (fnc.enter not yet run) and at its
// return after fnc.leave, the frame is still or again the caller's: the
// callee's locals are not there, whatever their scope covers. Reading a
// caller's number as the callee's String object would touch any address.
TEST_F(VantorDebuggerAttackRun, LocalsOutsideTheirFrameAreNotRead) {
  // callee: 0 fnc.enter 2, 1 nop, 2 fnc.leave, 3 return; String s at 0-1.
  CodeBuilder c;
  c.FncEnter(2);
  c.Nop();
  c.FncLeave();
  c.Return();
  std::shared_ptr<LCodeBuffer> calleeCode = c.Finish();
  auto calleeScope = std::make_shared<LLocalVarArray>();
  calleeScope->AddLocalVar(u"s", LType(m_vm->GetStringClass()));
  calleeCode->AddLocalScope(calleeScope, 0, int32_t(calleeCode->m_code.size()));
  LFunctionObj* callee = Keep(MakeScriptFunction(m_vm, calleeCode));
  // caller: long x = a number that is no object's address, then the call.
  CodeBuilder b;
  b.FncEnter(2);
  b.StoreSlotImm(0, typeInt64, 0x0000414141414141ull);
  b.StoreSlotImm(1, typeInt64, 0x0000424242424242ull);
  b.Call(callee);
  b.PushSlot(0, typeInt64);
  b.MoveRval(0, typeInt64, 1);
  b.FncLeave();
  b.Return();
  LFunctionObj* caller = Keep(MakeScriptFunction(m_vm, b.Finish()));
  std::vector<std::pair<int32_t, bool>> seen;  // index, s found
  m_client.m_onBreak = [&](LContext& context, int32_t) {
    const EvalValue value = LDebugger::GetLocalVarAs(context, u"s", false);
    const EvalValue reference = LDebugger::GetLocalVarAs(context, u"s", true);
    EXPECT_EQ(value.IsNull(), reference.IsNull());
    seen.emplace_back(context.m_ip, !value.m_value.m_type.IsPrimitive() && value.m_value.m_type.m_class != nullptr);
    m_client.StepInstruction(context);
  };
  m_client.AddBreakPoint(std::make_shared<LDebugger::BreakPoint>(calleeCode.get(), 0, 0, u"!s || s"));
  m_client.AddBreakPoint(std::make_shared<LDebugger::BreakPoint>(calleeCode.get(), 0, 0));
  EXPECT_EQ(Run(*m_context, caller), 0x0000414141414141ll);
  // Stepped from the callee's fnc.enter through its return, then the
  // caller's remaining instructions (no s there).
  const std::vector<std::pair<int32_t, bool>> expected{{0, false}, {1, true},  {2, true},  {3, false},
                                                       {4, false}, {5, false}, {6, false}, {7, false}};
  EXPECT_EQ(seen, expected);
  m_client.m_onBreak = nullptr;
}

}  // namespace
}  // namespace VantorTest
