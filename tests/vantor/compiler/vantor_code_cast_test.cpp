// Conversions of expression values: the numeric grid folded and run against
// C++, the code of each cast kind, class casts, boxing and unboxing,
// enumerations, pointer casts with their alignment checks, and conditions.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "support/test_data.h"
#include "vantor_code_emit_test.h"
#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_numeric.h"
#include "vantor/vantor_operator.h"
#include "vantor/vantor_pointer.h"
#include "vantor_primitive_words.h"

namespace VantorCompilerTest {
namespace vantor_code_cast_test {

// What a store into a variable of the code keeps of a word.
uint64_t StoredWord(int32_t code, uint64_t word) {
  // The tag the lambda receives serves only for its type: decltype(tag) selects the C++ type for
  // the code, and the word goes through that type and back. Stored as ubyte, 300 comes back as 44,
  // since 300 = 256 + 44. For a float the trip rounds a double to float precision.
  return VisitCode(code, [&](auto tag) { return WordOf(ValueOf<decltype(tag)>(word)); });
}

// C++'s conversion of a source word to the target code, floating to
// integer through the machine's helpers where C++ leaves it undefined.
uint64_t ExpectedConversion(int32_t from, int32_t to, uint64_t word) {
  // Two nested visits turn the run-time codes into C++ types: the outer one fixes the source type
  // S, the inner one the target type D. The compile-time branches then pick the rule for that
  // pair, so the expectation comes from C++ arithmetic and not from the compiler under test.
  return VisitCode(from, [&](auto s) {
    using S = decltype(s);
    const S source = ValueOf<S>(word);
    return VisitCode(to, [&](auto d) {
      using D = decltype(d);
      if constexpr (std::is_floating_point_v<D>) {
        // Going through double first matters for large integers: a long converted straight to
        // float rounds once, while long to double to float can round twice and end on another
        // value.
        return WordOf(D(double(source)));  // computed in double, kept as the target
      } else if constexpr (std::is_floating_point_v<S>) {
        const double x = double(source);
        // The signedness of the target picks the helper, and D(integer) below then cuts the 64-bit
        // result to the width. So 300.7 to ubyte becomes 300 and then 44. NaN to int becomes the
        // smallest long, whose low 32 bits are zero, and so 0.
        const int64_t integer = std::is_unsigned_v<D> ? int64_t(DoubleToUInt64(x)) : DoubleToInt64(x);
        if (x > -1.0e18 && x < 1.0e18 && double(D(x)) == std::trunc(x)) {
          EXPECT_EQ(D(integer), D(x)) << x;  // where C++ defines it, the same value
        }
        return WordOf(D(integer));
      } else {
        return WordOf(D(source));
      }
    });
  });
}

bool IsUnsigned(int32_t code) {
  return code == typeUint8 || code == typeUint16 || code == typeUint32 || code == typeUint64;
}

// NaN has many bit patterns, so two floating words count as equal when both are NaN, whatever
// their bits. Everything else is compared bit by bit, which keeps 0.0 and -0.0 apart. A float's
// word is read as a double here too, because that is the form in which the word holds it.
bool SameWord(int32_t code, uint64_t a, uint64_t b) {
  if (code == typeFloat || code == typeDouble) {
    const double x = std::bit_cast<double>(a);
    const double y = std::bit_cast<double>(b);
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  }
  return a == b;
}

// Fixture with builders for operands on the stack, constants, locals and enumeration types, and
// with Return to execute what a cast emitted. A test usually casts, checks the emitted words and
// messages, and calls Restart before its next case.
class VantorCodeCast : public EmitFixture {
 protected:
  XValue Local(const char16_t* name, const LType& type) {
    return m_ctx->m_pNest->GetLocalVarArray()->AddLocalVar(name, type);
  }
  // Puts a value of any type on the compile-time stack. Numbers take the path through
  // PushExprValue, and the other types start as a stack object that is then relabelled. The full
  // type is assigned after construction because the code alone would lose modifiers such as const
  // and the enumeration alias.
  XValue StackOf(const LType& type) {
    if (type.m_code <= typeDouble) {
      auto value = std::make_shared<LExprValue>(type.m_code, 0, false);
      value->m_value.m_type = type;
      C().PushExprValue(value);
      return value;
    }
    XValue value = StackObject();
    value->m_value.m_type = type;
    return value;
  }
  XValue Constant(int32_t code, uint64_t word) { return std::make_shared<LExprValue>(code, word, true); }
  LType PointerTo(const LType& type, uint32_t modifiers = 0) {
    return LType(m_vm->GetPointerClassOf(type), modifiers);
  }
  // Ends the code returning value as code, every word popped; runs it.
  LContext::CallResult Return(int32_t code, const XValue& value) {
    // The operand is the value's distance from the top of the stack at this moment, so the value
    // must still be on the stack and nothing may be pushed before this word is added. The last
    // argument is the whole stack depth, which leaves no word behind when the code returns.
    C().AddCode(codeMoveRval, uint32_t(C().GetStackIndex(value)), 0, uint32_t(code), Stack().GetCount());
    C().AddCode(codeReturn);
    // The function object is made on the first run and kept for the rest of the test, so the
    // conversion grid, which comes here once per source word, does not create one for each.
    if (!m_function) m_function = Function();
    return Run(m_function);
  }
  // Resets the code, the compile-time stack and the recorded messages between cases. Local
  // variables, registered classes and m_function survive, so class and variable names must stay
  // distinct within a test. Stack values made earlier have no slot after this; constants can be
  // used again.
  void Restart() {
    m_code->m_code.clear();
    Stack().clear();
    m_compiler->errors.clear();
    m_compiler->warnings.clear();
    m_compiler->warningLevels.clear();
    m_compiler->lines.clear();
    NextStatement();
  }
  // Looks for a fragment in the recorded message lines, so a test can check the inserted word,
  // such as "boolean", without fixing the whole wording.
  bool Said(const char16_t* text) const {
    for (const auto& line : m_compiler->lines)
      if (line.find(text) != std::u16string::npos) return true;
    return false;
  }
  // The class is registered in the global namespace before the creating reference is released.
  // From then on the namespace keeps it alive, and the returned pointer is borrowed. Releasing
  // first would leave nothing to hold the class. The mask holds the bits a constant may use
  // without a warning.
  LEnumerativeClass* NewEnumeration(const char16_t* name, uint64_t mask) {
    auto* e = new LEnumerativeClass(m_vm, m_vm->m_globalNamespace.Ptr(), m_vm->GetClassClass(), name, LType(typeInt32));
    m_vm->m_globalNamespace->AddClassAs(name, e);
    LPtr<LClass>::Release(e);
    e->m_mask = mask;
    return e;
  }
  // Builds an int type whose alias names the enumeration. Each call makes a new alias object, so a
  // test that compares aliases has to keep one type and use it for both the cast and the check.
  static LType EnumType(LEnumerativeClass* e) {
    auto alias = std::make_shared<LType::Alias>(e->GetName().c_str());
    alias->m_enumClass = e;
    return LType(typeInt32, 0, alias);
  }

  // Null until Return first needs it.
  LFunctionObj* m_function = nullptr;
};

// Edges of every code and random words; each source code holds its value
// as a loaded value of that code would.
std::vector<uint64_t> SourceWords(int32_t code) {
  std::vector<uint64_t> words;
  // The values sit around the places where conversions change behaviour: fractions that truncate
  // towards zero, 2147483648.0 one past the int range, 9.2e18 just inside long, -9.3e18 just
  // outside it, 1.8e19 inside ulong only, and 16777217.0, which a float cannot hold exactly.
  const double doubles[] = {0.0, 1.0, -1.0, 2.9, -2.9, 0.5, 300.7, -300.7, 44.0, 65535.9, 2147483648.0,
                            -2147483649.0, 4294967296.5, 9.2e18, -9.3e18, 1.8e19, 1e300, -1e300,
                            std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(),
                            1.0e-300, 16777217.0};
  // Both sides of the 8, 16 and 32 bit limits, the ends of long, and 2^53 + 1, the first positive
  // integer that a double has to round. Narrow source types cut these through T(i) below, so some
  // words occur more than once.
  const int64_t integers[] = {0, 1, -1, 300, -300, 127, 128, 255, 256, 32767, 32768, 65535, 65536, INT32_MAX,
                              int64_t(INT32_MAX) + 1, INT32_MIN, UINT32_MAX, INT64_MAX, INT64_MIN,
                              (int64_t(1) << 53) + 1, (int64_t(1) << 62) + 3};
  // The seed depends only on the code, so each source type gets its own sequence and a failure
  // shows up again with the same words on the next run.
  std::mt19937_64 random(uint64_t(code) * 7919 + 1);
  VisitCode(code, [&](auto tag) {
    using T = decltype(tag);
    if constexpr (std::is_floating_point_v<T>) {
      for (double d : doubles) words.push_back(WordOf(T(d)));
      std::uniform_real_distribution<double> spread(-3.0e9, 3.0e9);
      for (int i = 0; i < 12; i++) words.push_back(WordOf(T(spread(random))));
    } else {
      for (int64_t i : integers) words.push_back(WordOf(T(i)));
      for (int i = 0; i < 12; i++) words.push_back(WordOf(T(int64_t(random()))));
    }
    return 0;
  });
  return words;
}

TEST_F(VantorCodeCast, NumericConversionsFoldAndRunAsCxxConverts) {
  // The loops rely on the order of the type codes, from boolean through the integers to float and
  // double. Boolean is left out as a target, since conditions go through CastToBoolean and have
  // their own test below.
  for (int32_t from = typeBoolean; from <= typeDouble; from++) {
    for (int32_t to = typeInt8; to <= typeDouble; to++) {
      const int32_t kind = LType(from).GetConversion(LType(to));
      if (kind == 0) {
        // Kind 0 means that no conversion exists. In this grid that may happen only for boolean to
        // float or double; any other missing pair fails here instead of being skipped unnoticed.
        EXPECT_TRUE(from == typeBoolean && to >= typeFloat) << from << "->" << to;
        continue;
      }
      for (uint64_t word : SourceWords(from)) {
        const uint64_t expected = ExpectedConversion(from, to, word);
        Restart();
        XValue folded = C().CastValueTo(Constant(from, word), LType(to), true);
        ASSERT_TRUE(folded->IsConstExpr());
        EXPECT_EQ(folded->m_value.m_type.m_code, to);
        EXPECT_TRUE(Code().empty());
        // Integers are cut to the width now; floating targets keep the
        // double until a store narrows a float.
        EXPECT_TRUE(SameWord(to, StoredWord(to, folded->m_value.m_slot), expected))
            << from << "->" << to << " word " << word << " folded " << folded->m_value.m_slot;
        if (to <= typeUint64) {
          EXPECT_EQ(folded->m_value.m_slot, expected) << from << "->" << to;
        }

        // The same value on the stack: the cvt word in place, then the store.
        Restart();
        XValue pushed = C().PushConstPrimitive(from, word);
        XValue converted = C().CastValueTo(pushed, LType(to), true);
        ASSERT_TRUE(Errors().empty()) << from << "->" << to;
        const bool floatingFrom = from >= typeFloat;
        const bool floatingTo = to >= typeFloat;
        // A widening that changes signedness below 64 bits brings the word
        // to the target's form: a mask, or two shifts for equal widths.
        const bool signChange = !floatingFrom && !floatingTo && from != typeBoolean && kind == 9 &&
                                LType(to).GetDataBytes() < 8 && IsUnsigned(from) != IsUnsigned(to);
        // An explicit cast to an integer below 64 bits from a wider integer
        // or a floating value is cut the same way.
        const bool cut = !floatingTo && LType(to).GetDataBytes() < 8 && (floatingFrom || (kind == 10 && from != typeBoolean));
        // Counts the words that bring an integer to its target's form. A mask takes two, a push
        // and an operator; a pair of shifts takes four. Double to short therefore expects 1 push +
        // 1 conversion + 4 = 6 words. A sign change into a wider signed type needs none: the 0 to
        // 255 of a ubyte already fit a short.
        const size_t normalising = !signChange && !cut ? 0
                                   : IsUnsigned(to) ? 2
                                   : cut || LType(from).GetDataBytes() == LType(to).GetDataBytes() ? 4 : 0;
        const size_t words = (floatingFrom != floatingTo ? 2u : 1u) + normalising;
        ASSERT_EQ(Code().size(), words) << from << "->" << to;
        // Both operands are 0 because the conversion reads the top of the stack and writes its
        // result to the same place, so the value keeps its slot.
        if (floatingFrom != floatingTo) {
          EXPECT_EQ(Code()[1].sop1, 0);
          EXPECT_EQ(Code()[1].sop2, 0);
        }
        const auto run = Return(to, converted);
        ASSERT_FALSE(run.exception);
        // The run word passes through StoredWord first, because a float result may still carry the
        // precision of a double until it is stored. Integer targets must match even without that
        // step, as the next check demands.
        EXPECT_TRUE(SameWord(to, StoredWord(to, run.value.m_slot), expected))
            << from << "->" << to << " word " << word << " ran " << run.value.m_slot;
        // Integer targets hold the target's word already.
        if (!floatingTo) {
          EXPECT_EQ(run.value.m_slot, expected) << from << "->" << to;
        }
      }
    }
  }
}

// Fixed expectations for the folded path, written out by hand so that they do not depend on
// ExpectedConversion. The last two rows start from a word wider than its type, which SourceWords
// does not produce: 300 held as ubyte is cut to 44 by the cast to byte, but the widening to int
// leaves it at 300.
TEST_F(VantorCodeCast, NamedEdgesOfTheGrid) {
  struct Case {
    int32_t from;
    uint64_t word;
    int32_t to;
    uint64_t expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {typeInt32, 300, typeInt8, 44},
      {typeInt32, 300, typeUint8, 44},
      {typeInt32, uint64_t(-1), typeUint32, 4294967295u},
      {typeInt32, uint64_t(-1), typeUint64, uint64_t(-1)},
      {typeDouble, std::bit_cast<uint64_t>(2.9), typeInt32, 2},
      {typeDouble, std::bit_cast<uint64_t>(-2.9), typeInt32, uint64_t(-2)},
      {typeDouble, std::bit_cast<uint64_t>(nan), typeInt64, uint64_t(INT64_MIN)},
      {typeDouble, std::bit_cast<uint64_t>(nan), typeInt32, 0},
      {typeDouble, std::bit_cast<uint64_t>(1e300), typeInt64, uint64_t(INT64_MIN)},
      {typeDouble, std::bit_cast<uint64_t>(1e300), typeUint32, 0},
      {typeUint64, uint64_t(-1), typeDouble, std::bit_cast<uint64_t>(18446744073709551615.0)},
      // 200 + 100 folded as ubyte holds 300: the conversion cuts it.
      {typeUint8, 300, typeInt8, 44},
      {typeUint8, 300, typeInt32, 300},
  };
  for (const Case& c : cases) {
    Restart();
    XValue folded = C().CastValueTo(Constant(c.from, c.word), LType(c.to), true);
    EXPECT_EQ(folded->m_value.m_slot, c.expected) << c.from << "->" << c.to;
  }
}

// Shows which words a cast emits and when it warns. An implicit long to int emits nothing and
// leaves the wide word as it is, with warning 165; the explicit form gives no warning but cuts the
// word at once with two shifts.
TEST_F(VantorCodeCast, IntegerWideningAndNarrowingOnTheStack) {
  struct Case {
    int32_t from;
    int32_t to;
    bool explicitCast;
    std::vector<int32_t> codes;
    std::vector<int32_t> warnings;
  };
  const Case cases[] = {
      {typeInt32, typeInt64, false, {}, {}},
      {typeInt64, typeInt32, false, {}, {165}},
      // Explicit narrowing is cut at once: "<<" then ">>" by 32.
      {typeInt64, typeInt32, true, {codePushImop, codeOperator2, codePushImop, codeOperator2}, {}},
      {typeInt32, typeDouble, false, {codeIntToFloat}, {}},
      {typeUint32, typeDouble, false, {codeUIntToFloat}, {}},
      {typeDouble, typeUint32, false, {codeFloatToUInt}, {165}},
      {typeDouble, typeInt16, true, {codeFloatToInt, codePushImop, codeOperator2, codePushImop, codeOperator2}, {}},
      {typeInt64, typeFloat, false, {codeIntToFloat}, {165}},
  };
  for (const Case& c : cases) {
    Restart();
    // A second word under the operand makes the index check below meaningful: after the cast, the
    // converted value must still be the top entry, at index 0.
    XValue below = StackInt();
    XValue value = StackOf(LType(c.from, modifierConst));
    XValue converted = C().CastValueTo(value, LType(c.to), c.explicitCast);
    EXPECT_EQ(Codes(), c.codes) << c.from << "->" << c.to;
    EXPECT_EQ(m_compiler->warnings, c.warnings) << c.from << "->" << c.to;
    if (!c.warnings.empty()) {
      EXPECT_EQ(m_compiler->warningLevels, std::vector<int32_t>{2});
    }
    EXPECT_EQ(converted->m_value.m_type.m_code, c.to);
    EXPECT_TRUE(converted->m_value.m_type.IsConst());  // the value keeps its own modifiers
    EXPECT_EQ(C().GetStackIndex(converted), 0);
    EXPECT_TRUE(Errors().empty());
  }
}

TEST_F(VantorCodeCast, BoxingAndStringsOfPrimitives) {
  // A stack int to Integer, then to String.
  XValue i = StackInt();
  XValue boxed = C().CastValueTo(i, LType(m_vm->GetIntegerClass()));
  // A boxed object takes two stack entries, the object itself and a chain slot above it. That is
  // why later words address an object at index 1 and not 0.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{codePushIntegerObject, codePushChain}));
  EXPECT_EQ(boxed->m_value.m_type.m_class, m_vm->GetIntegerClass());
  EXPECT_TRUE(m_compiler->warnings.empty());
  Restart();
  XValue n = C().PushConstPrimitive(typeInt32, 12);
  XValue text = C().CastValueTo(n, LType(m_vm->GetStringClass()));
  // A number becomes a String in two steps, first boxed and then asked for its text, which leaves
  // the Integer on the stack under the new String. Unlike plain boxing, the step to String warns
  // with 165 when it is implicit.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{codePushImop, codePushIntegerObject, codePushChain, codePushAsString,
                                           codePushChain}));
  EXPECT_EQ(Code()[3].sop1, 1);  // the boxed value under its chain slot
  EXPECT_EQ(m_compiler->warnings, std::vector<int32_t>{165});
  const auto run = Return(typeObject, text);
  ASSERT_TRUE(run.value.m_object);
  LString held;
  run.value.m_object->AsString(held);
  EXPECT_EQ(std::u16string(held), u"12");
  // A double on the stack boxes into a Double.
  Restart();
  XValue d = C().PushConstPrimitive(typeDouble, std::bit_cast<uint64_t>(0.25));
  C().CastValueTo(d, LType(m_vm->GetDoubleClass()));
  EXPECT_EQ(Code()[1].code, codePushDoubleObject);

  // Constants: no code, a text of the number or a new boxed object.
  struct Case {
    XValue value;
    LClass* target;
    const char16_t* text;
  };
  // A null text marks the double rows, whose spelling is not fixed here. For the String row the
  // expected text is computed with NumberOf(2.5); for the Double row only the class of the object
  // is checked.
  const Case cases[] = {
      {LExprValue::ConstInteger(12), m_vm->GetStringClass(), u"12"},
      {LExprValue::ConstInteger(-7), m_vm->GetStringClass(), u"-7"},
      {LExprValue::ConstDouble(2.5), m_vm->GetStringClass(), nullptr},
      {LExprValue::ConstInteger(40000), m_vm->GetIntegerClass(), u"40000"},
      {LExprValue::ConstDouble(0.5), m_vm->GetDoubleClass(), nullptr},
  };
  for (const Case& c : cases) {
    Restart();
    XValue folded = C().CastValueTo(c.value, LType(c.target));
    EXPECT_TRUE(Code().empty());
    ASSERT_TRUE(folded->IsConstExpr());
    // The folded object was created for this result, so it must not be marked as shared with
    // another owner.
    EXPECT_FALSE(folded->m_flagShareObject);
    ASSERT_TRUE(folded->m_value.m_object);
    EXPECT_EQ(folded->m_value.m_object->m_class, c.target);
    LString got;
    folded->m_value.m_object->AsString(got);
    if (c.text) {
      EXPECT_EQ(std::u16string(got), c.text);
    } else if (c.target == m_vm->GetStringClass()) {
      LString number;
      number.NumberOf(2.5);
      EXPECT_EQ(std::u16string(got), std::u16string(number));
    }
    EXPECT_EQ(m_compiler->warnings.size(), c.target == m_vm->GetStringClass() ? 1u : 0u);
  }
}

TEST_F(VantorCodeCast, UnboxingIntoANewSlot) {
  XValue object = Local(u"o", LType(m_vm->GetIntegerClass()));
  // The variable's slot is looked up before the cast, because it is needed to check the first
  // emitted word, which loads from that slot.
  const int32_t slot = C().FindLocalVarOf(object);
  XValue unboxed = C().CastValueTo(object, LType(typeInt32));
  // The variable is loaded first (made a private value), then the zero.
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushSlot, codeAddRef, codePushChain, codePushImop, codeObjectToInt}));
  EXPECT_EQ(Code()[0].imop.integer, slot);
  // The pushed zero is the destination and not an operand: it reserves a word of the target type,
  // which the conversion then overwrites. Counted from the top, the zero is at 0, the chain slot
  // at 1 and the object at 2.
  EXPECT_EQ(Code()[3].op3, typeInt32);
  EXPECT_EQ(Code()[3].imop.word, 0u);
  EXPECT_EQ(Code()[4].sop1, 2);  // the Integer under its chain slot
  EXPECT_EQ(Code()[4].sop2, 0);  // into the zero on top
  EXPECT_EQ(unboxed->m_value.m_type.m_code, typeInt32);
  EXPECT_EQ(C().GetStackIndex(unboxed), 0);

  // A Double on the stack into a double: cvt.o2float.
  Restart();
  XValue d = StackOf(LType(m_vm->GetDoubleClass()));
  C().CastValueTo(d, LType(typeDouble));
  EXPECT_EQ(Codes(), (std::vector<int32_t>{codePushChain, codePushImop, codeObjectToFloat}));

  // Run: an Integer pushed, then unboxed into a long.
  Restart();
  // The value needs more than 32 bits, so a conversion that dropped the upper half of the word
  // would be noticed.
  LPtr<LObject> integer(new LIntegerObj(m_vm->GetIntegerClass(), -123456789012));
  XValue pushed = C().PushConstObject(LType(m_vm->GetIntegerClass()), integer.Ptr(), true, false);
  XValue value = C().CastValueTo(pushed, LType(typeInt64));
  EXPECT_EQ(Return(typeInt64, value).value.AsInteger(), -123456789012);

  // Constants fold: an integer of the target's code, a float-typed double.
  Restart();
  auto constant = std::make_shared<LExprValue>(LType(m_vm->GetIntegerClass()),
                                               new LIntegerObj(m_vm->GetIntegerClass(), 7), true, false, 0);
  auto real = std::make_shared<LExprValue>(LType(m_vm->GetDoubleClass()),
                                           new LDoubleObj(m_vm->GetDoubleClass(), 7.25), true, false, 0);
  XValue seven = C().CastValueTo(real, LType(typeDouble));
  ASSERT_TRUE(seven->IsConstExpr());
  // The folded constant carries the code typeFloat although double was asked for. Its word still
  // holds the full double, so 7.25 is read back from the bits and not by the type.
  EXPECT_EQ(seven->m_value.m_type.m_code, typeFloat);
  EXPECT_EQ(std::bit_cast<double>(seven->m_value.m_slot), 7.25);
  XValue asLong = C().CastValueTo(constant, LType(typeInt64));
  EXPECT_EQ(asLong->m_value.m_type.m_code, typeInt64);
  EXPECT_EQ(asLong->m_value.AsInteger(), 7);
  EXPECT_TRUE(Code().empty());
  EXPECT_TRUE(Errors().empty());
  // Integers unbox only to integer types (the cast table has no Integer to
  // double).
  C().CastValueTo(constant, LType(typeDouble));
  EXPECT_EQ(Errors(), std::vector<int32_t>{124});
}

TEST_F(VantorCodeCast, ClassCastsOfConstantsAndStackObjects) {
  LClass* stringClass = m_vm->GetStringClass();
  // A const object constant given to a non-const parameter of its class:
  // cloned, no warning; explicitly retyped.
  LClass* objectClass = m_vm->GetObjectClass();
  LPtr<LObject> buffer(objectClass->NewInstance());
  const LType constObject(objectClass, modifierConst);
  // The constant gets a reference of its own, next to the one buffer holds. Without this call two
  // owners would release the same reference.
  LPtr<LObject>::AddRef(buffer.Ptr());
  auto constant = std::make_shared<LExprValue>(constObject, buffer.Ptr(), true, true, 0);
  ASSERT_EQ(constObject.GetConversion(LType(objectClass)), 15);
  XValue implicit = C().CastValueTo(constant, LType(objectClass));
  EXPECT_TRUE(m_compiler->warnings.empty());
  ASSERT_TRUE(implicit->IsConstExpr());
  // The implicit cast drops const from a shared object, so it has to hand out a clone; otherwise a
  // write through the new type would change the constant itself. The explicit cast further down
  // keeps the same object and its shared mark, and only the type changes.
  EXPECT_NE(implicit->m_value.m_object.Ptr(), buffer.Ptr());
  EXPECT_FALSE(implicit->m_flagShareObject);
  EXPECT_FALSE(implicit->m_value.m_type.IsConst());
  Restart();
  XValue explicitly = C().CastValueTo(constant, LType(objectClass), true);
  EXPECT_EQ(explicitly->m_value.m_object.Ptr(), buffer.Ptr());
  EXPECT_TRUE(explicitly->m_flagShareObject);
  EXPECT_TRUE(m_compiler->warnings.empty());

  // A constant whose object the class refuses: 125 and a null constant.
  Restart();
  auto object = std::make_shared<LExprValue>(LType(m_vm->GetObjectClass()), m_vm->GetObjectClass()->NewInstance(),
                                             true, false, 0);
  // A refused constant cast still yields a usable value, a null constant of the requested class,
  // so the caller has a typed result to go on with after error 125.
  XValue refused = C().CastValueTo(object, LType(m_vm->GetIntegerClass()), true);
  EXPECT_EQ(Errors(), std::vector<int32_t>{125});
  EXPECT_TRUE(refused->IsConstExpr());
  EXPECT_FALSE(refused->m_value.m_object);
  EXPECT_EQ(refused->m_value.m_type.m_class, m_vm->GetIntegerClass());

  // A stack Object cast down to String: push.cast, free, move; the value
  // keeps its slot.
  Restart();
  XValue below = StackInt();
  XValue onStack = StackObject();
  XValue cast = C().CastValueTo(onStack, LType(stringClass), true);
  // The cast result is pushed on top at index 0, which moves the original object from index 1 to
  // 2. The original is freed there, then the result is moved down into index 2 and the top word is
  // dropped. The value thus ends in the slot where it began, and the int below is not disturbed.
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushChain, codePushCast, codeFree, codeMoveStack}));
  EXPECT_EQ(Code()[1].sop1, 1);
  EXPECT_EQ(Code()[1].imop.pointer, stringClass);
  EXPECT_EQ(Code()[2].sop1, 2);
  EXPECT_EQ(Code()[3].sop1, 0);
  EXPECT_EQ(Code()[3].sop2, 2);
  EXPECT_EQ(Code()[3].imm, 1);
  EXPECT_EQ(cast, onStack);
  EXPECT_EQ(cast->m_value.m_type.m_class, stringClass);
  EXPECT_TRUE(m_compiler->warnings.empty());
  // Implicitly it warns at level 2.
  Restart();
  XValue other = StackObject();
  C().CastValueTo(other, LType(stringClass));
  EXPECT_EQ(m_compiler->warnings, std::vector<int32_t>{165});
  EXPECT_EQ(m_compiler->warningLevels, std::vector<int32_t>{2});

  // Run: an Integer cast to Object then back to Integer keeps its value.
  Restart();
  // The static type is Object but the object itself is an Integer, so the cast back succeeds at
  // run time: the check looks at the object's own class.
  LPtr<LObject> integer(new LIntegerObj(m_vm->GetIntegerClass(), 5));
  XValue pushed = C().PushConstObject(LType(m_vm->GetObjectClass()), integer.Ptr(), true, false);
  XValue back = C().CastValueTo(pushed, LType(m_vm->GetIntegerClass()), true);
  const auto run = Return(typeObject, back);
  ASSERT_TRUE(run.value.m_object);
  EXPECT_EQ(run.value.m_object->m_class, m_vm->GetIntegerClass());
}

TEST_F(VantorCodeCast, RefusedConversionsKeepTheValue) {
  LType fetched = PointerTo(LType(typeInt32), modifierFetchAddr);
  struct Case {
    XValue value;
    LType to;
    bool explicitCast;
    int32_t error;
    const char16_t* text;
  };
  // The values in the table are pushed while the table is built, and Restart then empties the
  // stack for each row. The code size is therefore taken after Restart, and a refusal must return
  // the very same value and add no word.
  const LType bytePointer = PointerTo(LType(typeInt8));
  const LType intPointer = PointerTo(LType(typeInt32));
  const Case cases[] = {
      {StackOf(fetched), intPointer, true, 124, nullptr},
      {StackOf(bytePointer), intPointer, true, 124, nullptr},
      {StackInt(), LType(typeBoolean), false, 124, u"boolean"},
      {StackOf(LType(m_vm->GetStringClass())), LType(typeInt32), false, 124, nullptr},
      {StackOf(LType(m_vm->GetObjectClass())), LType(m_vm->GetStringClass()), false, 0, nullptr},
      {StackInt(), PointerTo(LType(typeInt32)), false, 119, nullptr},
  };
  for (const Case& c : cases) {
    Restart();
    const size_t before = Code().size();
    XValue got = C().CastValueTo(c.value, c.to, c.explicitCast);
    if (c.error == 0) continue;
    EXPECT_EQ(Errors(), std::vector<int32_t>{c.error});
    EXPECT_EQ(got, c.value);
    EXPECT_EQ(Code().size(), before);
    if (c.text) {
      EXPECT_TRUE(Said(c.text));
    }
  }
}

TEST_F(VantorCodeCast, DataArraysBecomePointersOnlyFromStorage) {
  // Four ints of 4 bytes make 16 bytes, the size expected in the immediate operand of the stack
  // pointer word further down.
  LClass* arrayClass = m_vm->GetDataArrayClassOf(LType(typeInt32), {4});
  const LType voidPointer = PointerTo(LType());
  // A data-array value that is no reference: 87 once, unchanged, no loop.
  XValue value = std::make_shared<LExprValue>(LType(arrayClass), nullptr, false, false, 0);
  EXPECT_EQ(C().CastValueTo(value, voidPointer), value);
  EXPECT_EQ(Errors(), std::vector<int32_t>{87});
  EXPECT_TRUE(Said(u"データ配列はオブジェクトに変換できません"));
  EXPECT_TRUE(Code().empty());
  // A local data array converts through the pointer to its elements.
  Restart();
  XValue local = Local(u"a", LType(arrayClass));
  XValue pointer = C().CastValueTo(local, voidPointer);
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(Code()[0].code, codePushStackPointer);
  EXPECT_EQ(Code()[0].imm, 16);
  EXPECT_TRUE(pointer->m_value.m_type.IsPointer());
}

TEST_F(VantorCodeCast, EnumerationsCarryTheirAliasAndTestConstants) {
  LEnumerativeClass* flags = NewEnumeration(u"Flags", 1 | 2 | 4);
  LEnumerativeClass* other = NewEnumeration(u"Other", 3);
  const LType flagsType = EnumType(flags);
  struct Case {
    int64_t value;
    bool warns;
  };
  // With the mask 7, the values 0, 3 and 7 use only allowed bits. 8 sets a bit outside the mask
  // and -1 sets all bits, so both warn. The warning does not stop the conversion: the result keeps
  // the number and takes the alias.
  for (const Case& c : {Case{3, false}, Case{7, false}, Case{0, false}, Case{8, true}, Case{-1, true}}) {
    Restart();
    XValue got = C().CastValueTo(LExprValue::ConstInteger(c.value), flagsType);
    EXPECT_EQ(m_compiler->warnings, c.warns ? std::vector<int32_t>{165} : std::vector<int32_t>{}) << c.value;
    EXPECT_EQ(got->m_value.m_type.GetAlias(), flagsType.GetAlias());
    EXPECT_EQ(got->m_value.AsInteger(), c.value);
  }
  // A variable of another enumeration warns in an explicit cast too; one of
  // the same enumeration does not.
  Restart();
  // The two enumerations share the same int code, so only the alias can tell them apart. An
  // explicit cast normally silences 165, but not between different enumerations.
  XValue foreign = StackOf(EnumType(other));
  XValue converted = C().CastValueTo(foreign, flagsType, true);
  EXPECT_EQ(m_compiler->warnings, std::vector<int32_t>{165});
  EXPECT_EQ(m_compiler->warningLevels, std::vector<int32_t>{2});
  EXPECT_EQ(converted->m_value.m_type.GetAlias(), flagsType.GetAlias());
  Restart();
  XValue same = StackOf(flagsType);
  XValue copy = C().CastValueTo(same, flagsType, true);
  EXPECT_EQ(copy->m_value.m_type.GetAlias(), flagsType.GetAlias());
  EXPECT_TRUE(m_compiler->warnings.empty());
  // A plain int variable of the same code takes the alias by a stack copy.
  Restart();
  XValue plain = StackInt();
  XValue aliased = C().CastValueTo(plain, flagsType);
  EXPECT_EQ(m_compiler->warnings, std::vector<int32_t>{165});
  EXPECT_EQ(aliased->m_value.m_type.GetAlias(), flagsType.GetAlias());
  // The copy gives the result a slot of its own, so the plain int and the aliased value are
  // separate entries on the stack.
  EXPECT_EQ(Codes(), std::vector<int32_t>{codePushStack});
}

TEST_F(VantorCodeCast, EnumerationValuesByKind) {
  // Floating and String enumerations test by their enumerators.
  auto* real = new LEnumerativeClass(m_vm, m_vm->m_globalNamespace.Ptr(), m_vm->GetClassClass(), u"Real",
                                     LType(typeDouble));
  m_vm->m_globalNamespace->AddClassAs(u"Real", real);
  LPtr<LClass>::Release(real);
  ASSERT_TRUE(real->m_staticArrangement.AddMember(u"Half", LType(typeDouble)));
  ASSERT_TRUE(real->m_staticArrangement.AddMember(u"Tenth", LType(typeFloat)));
  // The buffer and the offsets are fetched only after both members exist, since adding a member
  // changes the arrangement. The enumerator values are then written straight to their offsets.
  auto data = real->m_staticArrangement.GetBuffer();
  LArrangement::Element half, tenth;
  ASSERT_TRUE(real->m_staticArrangement.GetElement(half, u"Half"));
  ASSERT_TRUE(real->m_staticArrangement.GetElement(tenth, u"Tenth"));
  const double halfValue = 0.5;
  // This enumerator is stored in 4 bytes. 0.1f widened to double is not the double 0.1, so the
  // matching row below uses double(0.1f).
  const float tenthValue = 0.1f;
  std::memcpy(data->data() + half.offset, &halfValue, 8);
  std::memcpy(data->data() + tenth.offset, &tenthValue, 4);

  auto* names = new LEnumerativeClass(m_vm, m_vm->m_globalNamespace.Ptr(), m_vm->GetClassClass(), u"Names",
                                      LType(m_vm->GetStringClass()));
  m_vm->m_globalNamespace->AddClassAs(u"Names", names);
  LPtr<LClass>::Release(names);
  ASSERT_TRUE(names->DefineObjectAs(u"A", LType(m_vm->GetStringClass()), new LStringObj(m_vm->GetStringClass(), u"alpha")));

  LEnumerativeClass* flags = NewEnumeration(u"Bits", 0x30);
  const auto text = [&](const char16_t* t) {
    return LValue(LType(m_vm->GetStringClass()), new LStringObj(m_vm->GetStringClass(), t));
  };
  struct Case {
    LEnumerativeClass* enumeration;
    LValue value;
    bool accepted;
  };
  // The bit mask 0x30 accepts 0x10 but refuses 0x31, whose lowest bit lies outside it. The
  // floating and String rows have to equal one of the enumerators, so 0.25 and "beta" are refused.
  const Case cases[] = {
      {real, LValue(typeDouble, std::bit_cast<uint64_t>(0.5)), true},
      {real, LValue(typeDouble, std::bit_cast<uint64_t>(double(0.1f))), true},
      {real, LValue(typeDouble, std::bit_cast<uint64_t>(0.25)), false},
      {names, text(u"alpha"), true},
      {names, text(u"beta"), false},
      {flags, LValue(typeInt32, 0x10), true},
      {flags, LValue(typeInt32, 0x31), false},
      {flags, LValue(typeInt64, uint64_t(-1)), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.enumeration->IsEnumValue(c.value), c.accepted) << &c - cases;
}

TEST_F(VantorCodeCast, PointerCastsCheckAlignment) {
  const LType voidPointer = PointerTo(LType());
  const LType intPointer = PointerTo(LType(typeInt32));
  struct Case {
    int64_t offset;
    bool explicitCast;
    std::vector<int32_t> warnings;
    bool check;
  };
  // An offset of 2 is no multiple of 4, so the explicit cast already warns with 168 while
  // compiling. The run-time check is emitted even for offset 0, because the address in the base
  // pointer is known only at run time. Implicit casts get warning 165 and no check.
  const Case cases[] = {
      {0, true, {}, true},
      {2, true, {168}, true},
      {0, false, {165}, false},
      {2, false, {165}, false},
  };
  for (const Case& c : cases) {
    Restart();
    XValue p = StackOf(voidPointer);
    XValue value = p;
    if (c.offset) {
      value = std::make_shared<LExprValue>(voidPointer, nullptr, false, false, 0);
      // The operand is an address expression, a base pointer plus a constant, not yet added up.
      // The check word must therefore carry the offset itself, in its immediate operand, with the
      // alignment of 4 in op3.
      value->SetKindWith(LExprValue::exprAddress, p, LExprValue::ConstInteger(c.offset));
    }
    XValue cast = C().CastValueTo(value, intPointer, c.explicitCast);
    EXPECT_EQ(m_compiler->warnings, c.warnings) << c.offset << c.explicitCast;
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(cast->m_value.m_type.m_class, intPointer.m_class);
    if (c.check) {
      ASSERT_EQ(Code().back().code, codeCheckAlignStack);
      EXPECT_EQ(Code().back().imm, c.offset);
      EXPECT_EQ(Code().back().op3, 4);
    } else {
      EXPECT_NE(Code().back().code, codeCheckAlignStack);
    }
  }
  // A constant void pointer at byte 6 cast explicitly: 90.
  Restart();
  auto buffer = std::make_shared<LArrayBufStorage>(16);
  LClass* voidClass = voidPointer.m_class;
  // Here the whole position is known while compiling: 6 leaves a remainder of 2 when divided by 4,
  // so the fault is reported as error 90 and not left to a run-time check.
  auto constant = std::make_shared<LExprValue>(voidPointer, new LPointerObj(voidClass, buffer, 6), true, false, 0);
  XValue moved = C().CastValueTo(constant, intPointer, true);
  EXPECT_EQ(Errors(), std::vector<int32_t>{90});
  EXPECT_TRUE(moved->IsConstExpr());
  // Run: a misaligned Pointer raises at the check.
  Restart();
  LPtr<LPointerObj> held(new LPointerObj(voidClass, buffer, 2));
  XValue pushed = C().PushConstObject(voidPointer, held.Ptr(), true, false);
  C().CastValueTo(pushed, intPointer, true);
  ASSERT_EQ(Code().back().code, codeCheckAlignStack);
  // Nothing is returned, so the remaining words are popped and freed instead of moved. The check
  // before this raises the exception, because the Pointer stands at byte 2.
  C().AddCode(codePopFree, 0, 0, 0, Stack().GetCount());
  C().AddCode(codeReturn);
  const auto run = Run(Function());
  ASSERT_TRUE(run.exception);
  LString name;
  run.exception->m_class->GetFullName(name);
  EXPECT_EQ(std::u16string(name), u"AlignmentMismatchException");
}

TEST_F(VantorCodeCast, StructurePointersMoveToTheirBase) {
  auto* base = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), u"Base");
  m_vm->m_globalNamespace->AddClassAs(u"Base", base);
  LPtr<LClass>::Release(base);
  ASSERT_TRUE(base->AddSuperClass(m_vm->GetStructureClass()));
  base->m_prototypeArrangement.AddMember(u"b", LType(typeInt32));
  base->UpdateInstanceDataSize();
  base->CompleteClass();
  auto* filler = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), u"Filler");
  m_vm->m_globalNamespace->AddClassAs(u"Filler", filler);
  LPtr<LClass>::Release(filler);
  ASSERT_TRUE(filler->AddSuperClass(m_vm->GetStructureClass()));
  filler->m_prototypeArrangement.AddMember(u"f", LType(typeInt64));
  filler->UpdateInstanceDataSize();
  filler->CompleteClass();
  auto* derived = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), u"Derived");
  m_vm->m_globalNamespace->AddClassAs(u"Derived", derived);
  LPtr<LClass>::Release(derived);
  // Filler is the super class and Base an implemented one, so the Base part does not start at the
  // beginning of Derived. The test needs that non-zero offset; with an offset of 0 the casts would
  // not have to move the pointer. Both parents are completed before Derived is laid out.
  ASSERT_TRUE(derived->AddSuperClass(filler));
  ASSERT_TRUE(derived->AddImplementClass(base));
  derived->UpdateInstanceDataSize();
  derived->CompleteClass();
  const int32_t* offset = derived->GetStructureOffset(base);
  ASSERT_TRUE(offset);
  ASSERT_NE(*offset, 0);
  const LType derivedPointer = PointerTo(LType(derived));
  const LType basePointer = PointerTo(LType(base));
  ASSERT_EQ(derivedPointer.GetConversion(basePointer), 3);

  XValue p = StackOf(derivedPointer);
  XValue up = C().CastValueTo(p, basePointer);
  // The cast up adds no load; it returns an address expression made of the original pointer and
  // the constant offset. The explicit cast down builds the same form with the offset negated, so
  // the two cancel out.
  ASSERT_EQ(up->m_kind, LExprValue::exprAddress);
  EXPECT_EQ(up->m_spOperand1, p);
  EXPECT_EQ(up->m_spOperand2->m_value.AsInteger(), *offset);
  EXPECT_EQ(up->m_value.m_type.m_class, basePointer.m_class);
  XValue down = C().CastValueTo(StackOf(basePointer), derivedPointer, true);
  ASSERT_EQ(down->m_kind, LExprValue::exprAddress);
  EXPECT_EQ(down->m_spOperand2->m_value.AsInteger(), -*offset);
  EXPECT_TRUE(Errors().empty());
}

TEST_F(VantorCodeCast, ConditionsCompareWithZeroOrNull) {
  // float: warning 165 at level 3, then "!= 0" in double.
  XValue f = StackOf(LType(typeFloat));
  XValue condition = C().CastToBoolean(f);
  EXPECT_EQ(m_compiler->warnings, std::vector<int32_t>{165});
  EXPECT_EQ(m_compiler->warningLevels, std::vector<int32_t>{3});
  ASSERT_FALSE(Code().empty());
  EXPECT_EQ(Code().back().code, codeOperator2);
  // The operator word holds the address of the function that carries it out, so comparing pointers
  // proves which comparison was chosen. A float is compared as a double, the form its word already
  // has.
  EXPECT_EQ(Code().back().imop.pointer, reinterpret_cast<void*>(&OpDoubleNotEqual));
  EXPECT_EQ(condition->m_value.m_type.m_code, typeBoolean);
  // An integer constant folds.
  Restart();
  XValue folded = C().CastToBoolean(LExprValue::ConstInteger(5));
  EXPECT_TRUE(folded->IsConstExpr());
  EXPECT_EQ(folded->m_value.m_slot, 1u);
  EXPECT_EQ(folded->m_value.m_type.m_code, typeBoolean);
  EXPECT_TRUE(Code().empty());
  // An object: a long 0 as a null fetched address, the object's fetched
  // address, the fetched-address "!=".
  Restart();
  XValue object = StackObject();
  XValue nonNull = C().CastToBoolean(object);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushChain, codePushImop, codePushFieldAddr, codeOperator2}));
  EXPECT_EQ(Code()[1].op3, typeInt64);
  // With the long 0 on top and the chain slot beneath it, the object is at index 2. Both sides are
  // then plain addresses, which is why the integer comparison serves for the null test.
  EXPECT_EQ(Code()[2].sop1, 2);
  EXPECT_EQ(Code()[3].imop.pointer, reinterpret_cast<void*>(&OpIntNotEqual));
  EXPECT_EQ(nonNull->m_value.m_type.m_code, typeBoolean);
  EXPECT_TRUE(Errors().empty());
  // Run it over a null and a live pointer.
  const LType intPointer = PointerTo(LType(typeInt32));
  auto storage = std::make_shared<LArrayBufStorage>(8);
  for (const bool live : {false, true}) {
    Restart();
    LPtr<LObject> held(live ? new LPointerObj(intPointer.m_class, storage, 4) : nullptr);
    XValue pushed = C().PushConstObject(intPointer, held.Ptr(), true, !live);
    XValue test = C().CastToBoolean(pushed);
    const auto run = Return(typeBoolean, test);
    ASSERT_FALSE(run.exception);
    EXPECT_EQ(run.value.m_slot, live ? 1u : 0u);
  }
  // A structure: 124 with "boolean".
  Restart();
  auto* s = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), u"S");
  m_vm->m_globalNamespace->AddClassAs(u"S", s);
  LPtr<LClass>::Release(s);
  ASSERT_TRUE(s->AddSuperClass(m_vm->GetStructureClass()));
  XValue structure = std::make_shared<LExprValue>(LType(s), nullptr, false, false, 0);
  // A structure has no truth value: the cast reports the error and hands back the same value
  // instead of a boolean, so callers must not take the result's type for granted.
  EXPECT_EQ(C().CastToBoolean(structure), structure);
  EXPECT_EQ(Errors(), std::vector<int32_t>{124});
  EXPECT_TRUE(Said(u"boolean"));
}

TEST_F(VantorCodeCast, LiteralElementsAndConstantCollections) {
  XValue boxed = C().ToObjectElement(LExprValue::ConstInteger(3));
  EXPECT_EQ(boxed->m_value.m_type.m_class, m_vm->GetIntegerClass());
  XValue real = C().ToObjectElement(LExprValue::ConstDouble(1.5));
  EXPECT_EQ(real->m_value.m_type.m_class, m_vm->GetDoubleClass());
  XValue text = LExprValue::ConstString(m_vm, u"t");
  EXPECT_EQ(C().ToObjectElement(text), text);
  EXPECT_TRUE(m_compiler->warnings.empty());

  LClass* integerClass = m_vm->GetIntegerClass();
  LPtr<LObject> array(new LArrayObj(m_vm->GetArrayClassOf(integerClass)));
  // The result goes into an LPtr, so the test treats it as a reference of its own to release, even
  // when it is the object that was passed in. A null element class asks for no particular element
  // type and leaves the array as it is. A mismatch gives null and error 125.
  LPtr<LObject> same(C().CastConstArrayTo(array.Ptr(), integerClass));
  EXPECT_EQ(same.Ptr(), array.Ptr());
  LPtr<LObject> unchanged(C().CastConstArrayTo(array.Ptr(), nullptr));
  EXPECT_EQ(unchanged.Ptr(), array.Ptr());
  EXPECT_TRUE(Errors().empty());
  // An Object is no Array of Integer, nor a Map.
  LPtr<LObject> plain(m_vm->GetObjectClass()->NewInstance());
  EXPECT_EQ(C().CastConstArrayTo(plain.Ptr(), integerClass), nullptr);
  EXPECT_EQ(Errors(), std::vector<int32_t>{125});
  NextStatement();
  EXPECT_EQ(C().CastConstMapTo(array.Ptr(), integerClass), nullptr);
  LPtr<LObject> map(new LMapObj(m_vm->GetMapClassOf(integerClass)));
  LPtr<LObject> mapped(C().CastConstMapTo(map.Ptr(), integerClass));
  EXPECT_EQ(mapped.Ptr(), map.Ptr());
}

// Values a faulty caller may hand over: missing, a variable no frame knows,
// an address: an error or a computed pointer, never a loop or a crash.
TEST_F(VantorCodeCast, OddValuesEndInAnErrorOrAValue) {
  // The two casts pass a missing value through as null, while the operator returns a value that
  // merely holds no object. Code that calls them has to expect both forms.
  EXPECT_EQ(C().CastValueTo(nullptr, LType(typeInt32)), nullptr);
  EXPECT_EQ(C().CastToBoolean(nullptr), nullptr);
  XValue none = C().CompileBinaryOperator(nullptr, 0, LExprValue::ConstInteger(1), nullptr);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->m_value.m_object);
  EXPECT_TRUE(C().CompilePrimitiveOperator(LExprValue::ConstInteger(1), 0, nullptr, nullptr));

  // An int "variable" no frame holds, to an int pointer: its address
  // cannot be taken (152) and the conversion stops.
  auto stray = std::make_shared<LExprValue>(typeInt32, 0, false);
  // The value claims to be a variable but was never added to a frame's variables. That leads to
  // error 152, unlike the plain stack int in the table of refused conversions, which gets 119.
  stray->m_flagVariable = true;
  EXPECT_EQ(C().CastValueTo(stray, PointerTo(LType(typeInt32))), stray);
  EXPECT_EQ(Errors(), std::vector<int32_t>{152});
  EXPECT_TRUE(Code().empty());

  // An address resolves into a pointer by the pointer addition.
  Restart();
  XValue p = StackOf(PointerTo(LType(typeInt32)));
  auto address = std::make_shared<LExprValue>(p->m_value.m_type, nullptr, false, false, 0);
  address->SetKindWith(LExprValue::exprAddress, p, LExprValue::ConstInteger(8));
  p.reset();
  XValue resolved = C().ResolveValue(address);
  EXPECT_TRUE(Errors().empty());
  ASSERT_GE(Code().size(), 2u);
  // The addition is the second word from the end, because the new Pointer is an object and gets
  // its chain slot pushed afterwards. For the same reason the result is found at index 1.
  const Word& add = Code()[Code().size() - 2];  // then the new Pointer's chain slot
  EXPECT_EQ(add.code, codeOperator2);
  EXPECT_EQ(add.imop.pointer, reinterpret_cast<void*>(&OpPointerAdd));
  EXPECT_EQ(Code().back().code, codePushChain);
  EXPECT_EQ(C().GetStackIndex(resolved), 1);
  EXPECT_TRUE(resolved->m_value.m_type.IsPointer());
}

// int + uint in long, the sum as a String, the String as a condition:
// against the listing written from the instruction table.
TEST_F(VantorCodeCast, ListingOfConversionsEqualsTheHandWrittenOne) {
  XValue a = C().PushConstPrimitive(typeInt32, 40);
  XValue b = C().PushConstPrimitive(typeUint32, 2);
  // int and uint meet in long, which holds the values of both, so the sum has to be a long before
  // it becomes a String. The operands are moved in so that the test keeps no hold on them.
  XValue sum = C().CompileBinaryOperator(std::move(a), 0, std::move(b), nullptr);
  ASSERT_EQ(sum->m_value.m_type.m_code, typeInt64);
  XValue text = C().CastValueTo(sum, LType(m_vm->GetStringClass()));
  sum.reset();
  XValue condition = C().CastToBoolean(text);
  ASSERT_EQ(condition->m_value.m_type.m_code, typeBoolean);
  EXPECT_TRUE(Errors().empty());
  const std::string expected = ReadTestData("vantor/compiler/listing_conversions.txt");
  ASSERT_FALSE(expected.empty());
  // The whole listing is compared as text, so a change in the order, number or printed operands of
  // the words fails here. After an intended change to the emitted code, the data file has to be
  // brought in line.
  EXPECT_EQ(LString(Listing()).ToMultiByte(), expected);
}

}  // namespace
}  // namespace VantorCompilerTest
