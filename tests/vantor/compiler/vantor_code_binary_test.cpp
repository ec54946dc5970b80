// Binary operators: the rules every operator shares (plain operands, data
// arrays refused, free operator functions) and the operators on primitive
// values: the common type of each pair of codes, folding and run results
// against C++, boxed right operands, enumeration flags, compound
// assignments' checks and folding errors.
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>

#include "vantor_code_emit_test.h"
#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_local_var.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_operator.h"
#include "vantor_primitive_words.h"

namespace VantorCompilerTest {
namespace vantor_code_binary_test {

// The operators compared with C++, by code.
enum : int32_t { kAdd = 0, kSub = 1, kMul = 2, kDiv = 3, kMod = 4, kAnd = 5, kOr = 6, kXor = 7, kEq = 11, kLess = 14 };

// These operators yield a boolean whatever the common type is, so callers use this to choose the
// result's type code.
bool IsComparison(int32_t op) { return op == kEq || op == kLess; }

// C++ in the common type C: the word of the result (booleans 0/1), or
// nothing when C++ has no such operator or divides by zero.
std::optional<uint64_t> CxxResult(int32_t common, int32_t op, uint64_t leftWord, int32_t leftCode, uint64_t rightWord,
                                  int32_t rightCode) {
  return VisitCode(common, [&](auto tag) -> std::optional<uint64_t> {
    using C = decltype(tag);
    // Each word is first read in its own type and then converted to C, in the order C++ does it.
    // An int8 of -1 meeting a uint16 becomes 65535, not 255.
    const C a = VisitCode(leftCode, [&](auto l) { return C(ValueOf<decltype(l)>(leftWord)); });
    const C b = VisitCode(rightCode, [&](auto r) { return C(ValueOf<decltype(r)>(rightWord)); });
    // The comparisons come before the split by type because they exist for each C, booleans
    // included.
    if (op == kEq) return a == b;
    if (op == kLess) return a < b;
    if constexpr (std::is_floating_point_v<C>) {
      switch (op) {
        case kAdd: return WordOf(C(a + b));
        case kSub: return WordOf(C(a - b));
        case kMul: return WordOf(C(a * b));
        // A floating division by zero is not a missing result: it yields an infinity or a NaN, and
        // the compiler's result is compared with that.
        case kDiv: return WordOf(C(a / b));
        default: return std::nullopt;
      }
    } else if constexpr (std::is_same_v<C, bool>) {
      switch (op) {
        case kAnd: return WordOf(bool(a & b));
        case kOr: return WordOf(bool(a | b));
        case kXor: return WordOf(bool(a ^ b));
        default: return std::nullopt;
      }
    } else {
      // Wrapping arithmetic where C++ would overflow: computed in 64 bits
      // of C's signedness, then cut to C.
      using W = std::conditional_t<std::is_signed_v<C>, int64_t, uint64_t>;
      const W x = W(a), y = W(b);
      switch (op) {
        // Unsigned addition wraps where signed addition would be undefined. For int32, 2147483647
        // + 1 is 2147483648 in 64 bits and becomes -2147483648 when cut to C.
        case kAdd: return WordOf(C(uint64_t(x) + uint64_t(y)));
        case kSub: return WordOf(C(uint64_t(x) - uint64_t(y)));
        case kMul: return WordOf(C(uint64_t(x) * uint64_t(y)));
        case kDiv:
          if (y == 0) return std::nullopt;
          // The one signed quotient that does not fit: INT64_MIN / -1 is undefined in C++ and is
          // taken here to wrap to INT64_MIN.
          if constexpr (std::is_signed_v<W>) if (x == INT64_MIN && y == -1) return WordOf(C(x));
          return WordOf(C(x / y));
        case kMod:
          if (y == 0) return std::nullopt;
          // Any x % -1 is 0, but computing INT64_MIN % -1 is undefined in C++, so the division is
          // skipped.
          if constexpr (std::is_signed_v<W>) if (y == -1) return WordOf(C(0));
          return WordOf(C(x % y));
        case kAnd: return WordOf(C(a & b));
        case kOr: return WordOf(C(a | b));
        case kXor: return WordOf(C(a ^ b));
        default: return std::nullopt;
      }
    }
  });
}

// A result word cut to the width of its code, as a store would.
uint64_t StoredWord(int32_t code, uint64_t word) {
  return VisitCode(code, [&](auto tag) { return WordOf(ValueOf<decltype(tag)>(word)); });
}

// Compares bits, except that a NaN equals every other NaN, since their bits may differ. Float
// words are read as doubles too, because both types keep their value in the word as a double.
// Zeros of different sign count as different.
bool SameWord(int32_t code, uint64_t a, uint64_t b) {
  if (code == typeFloat || code == typeDouble) {
    const double x = std::bit_cast<double>(a);
    const double y = std::bit_cast<double>(b);
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
  }
  return a == b;
}

// Builds operands in the three forms the compiler tells apart (local variables, values on the
// stack, constants), compiles one operator over them and looks at the code, the messages or the
// result of a run.
class VantorCodeBinary : public EmitFixture {
 protected:
  XValue Local(const char16_t* name, const LType& type) {
    return m_ctx->m_pNest->GetLocalVarArray()->AddLocalVar(name, type);
  }
  // Gives a value that counts as lying on the stack. For primitive types no instruction is
  // emitted, so a test that lists the codes sees just those of the operator; such a value cannot
  // be used in a run. Other types borrow the fixture's stack object and have its type replaced.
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
  // Ends the code with a move of the value into the result and a return, then runs it. The
  // function object is made at the first call and reused after that, so a test that needs a new
  // one must set m_function to null first, as the boxed Double case does.
  LContext::CallResult Return(int32_t code, const XValue& value) {
    C().AddCode(codeMoveRval, uint32_t(C().GetStackIndex(value)), 0, uint32_t(code), Stack().GetCount());
    C().AddCode(codeReturn);
    if (!m_function) m_function = Function();
    return Run(m_function);
  }
  // Brings code, stack and recorded messages back to empty, so one test can compile many cases.
  // Values made before it no longer lie on the stack and must not be used as stack operands.
  // m_function is left as it is.
  void Restart() {
    m_code->m_code.clear();
    Stack().clear();
    m_compiler->errors.clear();
    m_compiler->warnings.clear();
    m_compiler->warningLevels.clear();
    m_compiler->lines.clear();
    NextStatement();
  }
  // Looks for the text inside each recorded line, so a test can name just the part of a message it
  // cares about.
  bool Said(const std::u16string& text) const {
    for (const auto& line : m_compiler->lines)
      if (line.find(text) != std::u16string::npos) return true;
    return false;
  }
  XValue Binary(XValue left, int32_t op, XValue right) {
    return C().CompileBinaryOperator(std::move(left), op, std::move(right), nullptr);
  }
  // The address held in an operator instruction tells which C++ routine will compute it; the tests
  // compare it with the routine they expect.
  static const void* RoutineOf(const Word& word) { return word.imop.pointer; }

  LFunctionObj* m_function = nullptr;
};

// Eight words for each code: five chosen values and three random ones. Integers are cut to the
// type, so -1 becomes 255 in uint8 and INT64_MIN becomes 0 in the narrower types.
std::vector<uint64_t> OperandWords(int32_t code, std::mt19937_64& random) {
  std::vector<uint64_t> words;
  VisitCode(code, [&](auto tag) {
    using T = decltype(tag);
    if constexpr (std::is_floating_point_v<T>) {
      for (double d : {0.0, -1.5, 3.25, 1.0e10, -7.0}) words.push_back(WordOf(T(d)));
      std::uniform_real_distribution<double> spread(-1.0e6, 1.0e6);
      for (int i = 0; i < 3; i++) words.push_back(WordOf(T(spread(random))));
    } else {
      for (int64_t i : {int64_t(0), int64_t(1), int64_t(-1), int64_t(7), int64_t(INT64_MIN)}) words.push_back(WordOf(T(i)));
      for (int i = 0; i < 3; i++) words.push_back(WordOf(T(int64_t(random()))));
    }
    return 0;
  });
  return words;
}

TEST_F(VantorCodeBinary, CommonTypesOfEveryPair) {
  // The named pairs, then the rule over all of them.
  struct Case {
    int32_t left;
    int32_t right;
    int32_t common;
  };
  const Case named[] = {
      {typeInt32, typeUint32, typeInt64},   {typeInt16, typeUint16, typeInt32}, {typeInt8, typeUint8, typeInt16},
      {typeInt32, typeInt64, typeInt64},    {typeInt64, typeUint64, typeUint64}, {typeBoolean, typeInt32, typeInt32},
      {typeFloat, typeInt32, typeDouble},   {typeFloat, typeFloat, typeFloat},  {typeUint8, typeUint8, typeUint8},
      {typeUint32, typeInt16, typeUint32},  {typeInt8, typeUint16, typeUint16},
  };
  for (const Case& c : named) {
    // Each pair is tried in both orders, since the common type must not depend on which side an
    // operand stands.
    for (const bool swapped : {false, true}) {
      Restart();
      XValue a = StackOf(LType(swapped ? c.right : c.left));
      XValue b = StackOf(LType(swapped ? c.left : c.right));
      XValue sum = Binary(std::move(a), kAdd, std::move(b));
      ASSERT_FALSE(Code().empty());
      EXPECT_EQ(Code().back().code, codeOperator2) << c.left << "," << c.right;
      EXPECT_EQ(sum->m_value.m_type.m_code, c.common) << c.left << "," << c.right;
      EXPECT_TRUE(Errors().empty());
    }
  }
}

TEST_F(VantorCodeBinary, FoldedAndRunResultsEqualCxxInTheCommonType) {
  // The seed is fixed so that a failing operand pair comes up again in the next run.
  std::mt19937_64 random(20261219);
  const int32_t operators[] = {kAdd, kSub, kMul, kDiv, kMod, kAnd, kOr, kXor, kEq, kLess};
  // The loops rely on the type codes from typeBoolean to typeDouble being consecutive.
  for (int32_t left = typeBoolean; left <= typeDouble; left++) {
    for (int32_t right = typeBoolean; right <= typeDouble; right++) {
      const std::vector<uint64_t> lefts = OperandWords(left, random);
      const std::vector<uint64_t> rights = OperandWords(right, random);
      for (int32_t op : operators) {
        for (size_t i = 0; i < lefts.size(); i++) {
          const uint64_t l = lefts[i];
          // Pairs each left word with one right word instead of all eight. As 3 and 8 have no
          // common divisor, i * 3 + op reaches each right word once; for kDiv the zero at index 0
          // is met at i = 7, since 21 + 3 = 24.
          const uint64_t r = rights[(i * 3 + size_t(op)) % rights.size()];
          Restart();
          XValue folded = Binary(Constant(left, l), op, Constant(right, r));
          // After an error the type of the returned value says nothing, so -1 is kept instead. It
          // is read here, before the Restart further down clears the state.
          const int32_t common = C().m_errStatement == 0 ? folded->m_value.m_type.m_code : -1;
          // Every pair whose C++ operator exists compiles; the others are 92.
          int32_t commonCode = left == right ? left
                               : (left >= typeFloat || right >= typeFloat)
                                   ? int32_t(typeDouble)
                                   : -1;
          // For mixed integers the higher code wins, except that a signed and an unsigned type of
          // equal width meet in the next wider signed one: int8 with uint8 gives int16. The 64-bit
          // pair has no wider type and stays with the higher code, uint64.
          if (commonCode < 0) {
            const int32_t hi = std::max(left, right), lo = std::min(left, right);
            commonCode = (hi == typeUint32 && lo == typeInt32)   ? typeInt64
                         : (hi == typeUint16 && lo == typeInt16) ? typeInt32
                         : (hi == typeUint8 && lo == typeInt8)   ? typeInt16
                                                                 : hi;
          }
          const std::optional<uint64_t> expected = CxxResult(commonCode, op, l, left, r, right);
          const bool floating = commonCode >= typeFloat;
          // Arithmetic over two booleans computes in long words; C++ has
          // no such operator in bool.
          if (commonCode == typeBoolean && op <= kMod) continue;
          // A boolean does not convert to a floating type.
          if (commonCode >= typeFloat && (left == typeBoolean || right == typeBoolean)) {
            // This check comes before the one for undefined operators, because a boolean with a
            // double reports 124 even for an operator such as %, which has no floating form.
            EXPECT_EQ(Errors(), std::vector<int32_t>{124}) << left << " " << op << " " << right;
            continue;
          }
          const bool defined = !(floating && (op == kMod || op == kAnd || op == kOr || op == kXor));
          if (!defined) {
            EXPECT_EQ(Errors(), std::vector<int32_t>{92}) << left << " " << op << " " << right;
            continue;
          }
          // Undefined operators have been dealt with above, so an empty result can only be an
          // integer division or remainder by zero here.
          if (!expected) {  // a division by zero: 97, the constant 0
            EXPECT_EQ(Errors(), std::vector<int32_t>{97}) << left << " " << op << " " << right;
            EXPECT_TRUE(Said(u"ArithmeticException"));
            EXPECT_EQ(folded->m_value.m_slot, 0u);
            continue;
          }
          ASSERT_TRUE(Errors().empty()) << left << " " << op << " " << right;
          ASSERT_TRUE(folded->IsConstExpr());
          // Folding happens entirely in the compiler; an instruction here would mean that the
          // operands had been computed at run time.
          EXPECT_TRUE(Code().empty());
          const int32_t resultCode = IsComparison(op) ? int32_t(typeBoolean) : commonCode;
          EXPECT_EQ(common, resultCode) << left << " " << op << " " << right;
          // Bits above the width of the type do not matter, so the folded word is cut to its type
          // before it is compared.
          EXPECT_TRUE(SameWord(resultCode, StoredWord(resultCode, folded->m_value.m_slot), *expected))
              << left << " " << op << " " << right << ": " << l << ", " << r;

          // The same operands on the stack, computed by the run.
          Restart();
          // Pushing the operands as code stops them from being folded, so the same pair now goes
          // through the machine's routine and must give the same word as C++.
          XValue a = C().PushConstPrimitive(left, l);
          XValue b = C().PushConstPrimitive(right, r);
          XValue computed = Binary(std::move(a), op, std::move(b));
          ASSERT_TRUE(Errors().empty());
          ASSERT_EQ(Code().back().code, codeOperator2);
          EXPECT_EQ(computed->m_value.m_type.m_code, resultCode);
          const auto run = Return(resultCode, computed);
          ASSERT_FALSE(run.exception);
          EXPECT_TRUE(SameWord(resultCode, StoredWord(resultCode, run.value.m_slot), *expected))
              << left << " " << op << " " << right << ": " << l << ", " << r;
        }
      }
    }
  }
}

TEST_F(VantorCodeBinary, ConstantsFoldWithoutReducingTheirWidth) {
  XValue three = Binary(LExprValue::ConstInteger(1), kAdd, LExprValue::ConstInteger(2));
  // A constant made from an integer takes the smallest type that holds it: 3 is a uint8, while the
  // sum 300 below needs a uint16.
  EXPECT_EQ(three->m_value.m_type.m_code, typeUint8);
  EXPECT_EQ(three->m_value.AsInteger(), 3);
  // Constants by value fold to a constant typed by its value again.
  XValue big = Binary(LExprValue::ConstInteger(200), kAdd, LExprValue::ConstInteger(100));
  EXPECT_EQ(big->m_value.m_type.m_code, typeUint16);
  EXPECT_EQ(big->m_value.AsInteger(), 300);
  // The constant keeps its full value until it is cast: 300 becomes 300 - 256 = 44 in int8 and
  // stays 300 in int32.
  EXPECT_EQ(C().CastValueTo(big, LType(typeInt8))->m_value.AsInteger(), 44);
  EXPECT_EQ(C().CastValueTo(big, LType(typeInt32))->m_value.AsInteger(), 300);
  EXPECT_TRUE(Code().empty());
  // 1 / 0: 97 with the exception and its text, the constant 0.
  XValue quotient = Binary(LExprValue::ConstInteger(1), kDiv, LExprValue::ConstInteger(0));
  EXPECT_EQ(Errors(), std::vector<int32_t>{97});
  EXPECT_TRUE(Said(u"ArithmeticException"));
  EXPECT_TRUE(Said(u"ゼロで除算しています"));
  EXPECT_TRUE(quotient->IsConstExpr());
  EXPECT_EQ(quotient->m_value.m_slot, 0u);
}

TEST_F(VantorCodeBinary, OperandsMeetInTheCommonTypeOnTheStack) {
  // Besides the result type, each row fixes the exact instructions and the routine called, so an
  // extra or missing conversion is noticed.
  struct Case {
    int32_t left;
    int32_t op;
    int32_t right;
    bool rightConstant;
    std::vector<int32_t> codes;
    const void* routine;
    int32_t result;
  };
  // Integers of different types meet without a conversion instruction, and two floats use the
  // double routine yet keep the type float. An integer facing a floating operand gets
  // codeIntToFloat. In the row with the constant it stands before the push, while the integer is
  // still on top. Operator 9 picks its routine by signedness.
  const Case cases[] = {
      {typeInt32, kAdd, typeUint32, false, {codeOperator2}, reinterpret_cast<const void*>(&OpIntAdd), typeInt64},
      {typeFloat, kMul, typeFloat, false, {codeOperator2}, reinterpret_cast<const void*>(&OpDoubleMul), typeFloat},
      {typeFloat, kMul, typeInt32, false, {codeIntToFloat, codeOperator2}, reinterpret_cast<const void*>(&OpDoubleMul),
       typeDouble},
      {typeInt32, kLess, typeDouble, true, {codeIntToFloat, codePushImop, codeOperator2},
       reinterpret_cast<const void*>(&OpDoubleLess), typeBoolean},
      {typeUint32, 9, typeUint32, false, {codeOperator2}, reinterpret_cast<const void*>(&OpUIntShiftRight), typeUint32},
      {typeInt32, 9, typeInt32, false, {codeOperator2}, reinterpret_cast<const void*>(&OpIntShiftRight), typeInt32},
  };
  for (const Case& c : cases) {
    Restart();
    XValue a = StackOf(LType(c.left));
    XValue b = c.rightConstant ? Constant(c.right, std::bit_cast<uint64_t>(2.5)) : StackOf(LType(c.right));
    XValue result = Binary(std::move(a), c.op, std::move(b));
    EXPECT_EQ(Codes(), c.codes) << c.left << " " << c.op << " " << c.right;
    EXPECT_EQ(RoutineOf(Code().back()), c.routine);
    EXPECT_EQ(result->m_value.m_type.m_code, c.result);
    EXPECT_TRUE(Errors().empty());
  }
}

TEST_F(VantorCodeBinary, OperatorsWithoutARowOrOnDataArrays) {
  // 7 % 2.0: no floating "%".
  Binary(LExprValue::ConstInteger(7), kMod, LExprValue::ConstDouble(2.0));
  // The integer 7 meets the double 2.0 in double, where % has no row, so the error names the
  // operator and that type.
  EXPECT_EQ(Errors(), std::vector<int32_t>{92});
  EXPECT_TRUE(Said(u"'%' は定義されていない演算子です"));
  EXPECT_TRUE(Said(u"double"));
  // int + Map: 92 naming the operator with the Map's type.
  Restart();
  const LType mapType(m_vm->GetMapClassOf(m_vm->GetIntegerClass()));
  XValue map = StackOf(mapType);
  XValue empty = Binary(StackInt(), kAdd, map);
  LString mapName;
  mapType.GetTypeName(mapName);
  EXPECT_EQ(Errors(), std::vector<int32_t>{92});
  EXPECT_TRUE(Said(u"operator +(" + std::u16string(mapName) + u")"));
  // A failed operator still returns a constant instead of a null pointer, so a caller can go on
  // with the value.
  EXPECT_TRUE(empty->IsConstExpr());
  // A data array on either side: 92 once, nothing compiled.
  Restart();
  const LType arrayType(m_vm->GetDataArrayClassOf(LType(typeInt32), {3}));
  auto array = std::make_shared<LExprValue>(arrayType, nullptr, false, false, 0);
  auto second = std::make_shared<LExprValue>(arrayType, nullptr, false, false, 0);
  XValue none = Binary(array, kAdd, second);
  EXPECT_EQ(C().m_errStatement, 92);
  // Both operands are arrays, yet one message is expected: the check must stop at the first array
  // it finds.
  EXPECT_EQ(m_compiler->lines.size(), 1u);
  EXPECT_TRUE(Code().empty());
  EXPECT_TRUE(none->IsConstExpr());
  EXPECT_FALSE(none->m_value.m_object);
}

TEST_F(VantorCodeBinary, BoxedRightOperandsAreUnboxed) {
  XValue number = Local(u"n", LType(typeInt32));
  XValue boxed = Local(u"o", LType(m_vm->GetIntegerClass()));
  XValue sum = Binary(C().LoadValue(number), kAdd, boxed);
  // The first push loads n; the rest up to codeObjectToInt load the boxed object and turn it into
  // a plain integer, and the operator then works on two plain words.
  ASSERT_EQ(Codes(), (std::vector<int32_t>{codePushSlot, codePushSlot, codeAddRef, codePushChain, codePushImop,
                                           codeObjectToInt, codeOperator2}));
  // Unboxing an Integer gives an int64, so the common type with an int32 on the left is int64 too.
  EXPECT_EQ(Code()[4].op3, typeInt64);
  EXPECT_EQ(RoutineOf(Code()[6]), reinterpret_cast<const void*>(&OpIntAdd));
  EXPECT_EQ(sum->m_value.m_type.m_code, typeInt64);
  EXPECT_TRUE(Errors().empty());

  // Run: 40 + Integer(2) and 1.5 * Double(4).
  Restart();
  // The test holds its own reference to the boxed object through the run, as the code below refers
  // to that object.
  LPtr<LObject> two(new LIntegerObj(m_vm->GetIntegerClass(), 2));
  XValue left = C().PushConstPrimitive(typeInt32, 40);
  XValue right = C().PushConstObject(LType(m_vm->GetIntegerClass()), two.Ptr(), true, false);
  XValue total = Binary(left, kAdd, right);
  left.reset();
  right.reset();
  EXPECT_EQ(Return(typeInt64, total).value.AsInteger(), 42);
  Restart();
  // Dropping the cached function makes Return build a new one for the second program.
  m_function = nullptr;
  LPtr<LObject> four(new LDoubleObj(m_vm->GetDoubleClass(), 4.0));
  XValue l = C().PushConstPrimitive(typeDouble, std::bit_cast<uint64_t>(1.5));
  XValue r = C().PushConstObject(LType(m_vm->GetDoubleClass()), four.Ptr(), true, false);
  XValue product = Binary(l, kMul, r);
  l.reset();
  r.reset();
  EXPECT_EQ(Return(typeDouble, product).value.AsDouble(), 6.0);
}

TEST_F(VantorCodeBinary, EnumerationFlagsKeepTheirAlias) {
  auto* e = new LEnumerativeClass(m_vm, m_vm->m_globalNamespace.Ptr(), m_vm->GetClassClass(), u"E", LType(typeInt32));
  m_vm->m_globalNamespace->AddClassAs(u"E", e);
  // The test gives up its own reference; e stays usable below because the namespace now holds the
  // class.
  LPtr<LClass>::Release(e);
  e->m_mask = 7;
  auto alias = std::make_shared<LType::Alias>(u"E");
  // The alias ties a plain int32 to the enumeration class; the type flags carries it, and the rest
  // of the test follows whether it survives an operator.
  alias->m_enumClass = e;
  const LType flags(typeInt32, 0, alias);
  struct Case {
    int32_t op;
    bool kept;
  };
  for (const Case& c : {Case{kOr, true}, Case{kAnd, true}, Case{kAdd, false}, Case{kXor, false}}) {
    Restart();
    XValue result = Binary(StackOf(flags), c.op, StackOf(flags));
    // Compares the pointers: the result must carry the very same alias object, not one with an
    // equal name.
    EXPECT_EQ(result->m_value.m_type.GetAlias() == alias, c.kept) << c.op;
    // Given to an E: the kept alias needs no warning.
    C().CastValueTo(result, flags);
    // Giving a value without the alias back to the enumeration type costs one warning, so the
    // count shows the loss from the user's side as well.
    EXPECT_EQ(m_compiler->warnings.size(), c.kept ? 0u : 1u) << c.op;
  }
  // One side of another type: the alias goes.
  Restart();
  XValue mixed = Binary(StackOf(flags), kOr, StackInt());
  EXPECT_NE(mixed->m_value.m_type.GetAlias(), alias);
}

TEST_F(VantorCodeBinary, CompoundAssignmentsCheckTheirTarget) {
  // x += 1 on a const int: 94; 5 += 1: 93. The store that follows is the
  // assignment's own part.
  XValue constant = Local(u"c", LType(typeInt32, modifierConst));
  // Operator 26 is +=, as the message checked below names it.
  Binary(constant, 26, LExprValue::ConstInteger(1));
  EXPECT_EQ(C().m_errStatement, 94);
  ASSERT_FALSE(Errors().empty());
  // Only the first error is fixed, since the compile goes on after it and may report more.
  EXPECT_EQ(Errors().front(), 94);
  EXPECT_EQ(Code().front().code, codePushSlot);  // the target's value, computed on
  Restart();
  // The left side is a constant and no variable at all, so the error is 93 rather than the 94 of a
  // const variable.
  Binary(LExprValue::ConstInteger(5), 26, LExprValue::ConstInteger(1));
  EXPECT_EQ(C().m_errStatement, 93);
  EXPECT_TRUE(Said(u"'+=' 演算子は代入可能な変数のみ操作できます"));
}

TEST_F(VantorCodeBinary, FreeOperatorFunctionsAreFoundByTheirArguments) {
  // "operator +" over (int, Integer) in a namespace below the global one:
  // found through the listed namespaces, not without them.
  auto* scope = new LNamespace(m_vm, m_vm->m_globalNamespace.Ptr(), m_vm->GetNamespaceClass(), u"Ops");
  ASSERT_TRUE(m_vm->m_globalNamespace->AddObjectAs(u"Ops", scope));
  auto prototype = std::make_shared<LPrototype>();
  // The arguments serve as a pattern of types for the lookup; their values stay null.
  prototype->m_arguments = {LValue(LType(typeInt32), nullptr), LValue(LType(m_vm->GetIntegerClass()), nullptr)};
  prototype->m_argNames = {u"a", u"b"};
  auto* function = new LFunctionObj(m_vm->GetFunctionClass(), prototype);
  // AddFunctionAs hands back a reference, which is released at once; the test keeps its own
  // reference to function for the comparisons below.
  LPtr<LFunctionObj>::Release(scope->AddFunctionAs(u"operator +", function));
  const std::vector<LType> types = {LType(typeInt32), LType(m_vm->GetIntegerClass())};
  // The list holds plain pointers, so scope must stay alive until the last lookup that uses it.
  const LCompiler::NamespaceList list = {scope};
  struct Case {
    const char16_t* name;
    std::vector<LType> types;
    const LCompiler::NamespaceList* list;
    bool found;
  };
  const std::vector<LType> doubles = {LType(typeDouble), LType(typeDouble)};
  const Case cases[] = {
      {u"operator +", types, &list, true},
      {u"operator +", types, nullptr, false},
      {u"operator -", types, &list, false},
      {u"operator +", doubles, &list, false},
  };
  for (const Case& c : cases) {
    LPtr<LFunctionObj> got(C().FindFunction(c.name, c.types, c.list));
    // Compares with the very function added above, so another function that happened to fit would
    // not pass. On a failure the pointer difference prints the index of the case.
    EXPECT_EQ(got.Ptr() == function, c.found) << &c - cases;
    if (!c.found) { EXPECT_FALSE(got); }
  }
  // In the global namespace it is found from anywhere.
  auto* global = new LFunctionObj(m_vm->GetFunctionClass(), prototype);
  LPtr<LFunctionObj>::Release(m_vm->m_globalNamespace->AddFunctionAs(u"operator *", global));
  // No namespace list is given, so the search can succeed only through the global namespace.
  LPtr<LFunctionObj> anywhere(C().FindFunction(u"operator *", types, nullptr));
  EXPECT_EQ(anywhere.Ptr(), global);
  // The test's own references go last, after the lookups and comparisons that use these plain
  // pointers.
  LPtr<LFunctionObj>::Release(global);
  LPtr<LFunctionObj>::Release(function);
  LPtr<LNamespace>::Release(scope);
  EXPECT_TRUE(Errors().empty());
}

}  // namespace
}  // namespace VantorCompilerTest
