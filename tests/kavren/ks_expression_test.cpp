/*
 * Runs expression texts and short scripts through the evaluator and compares the resulting value,
 * class name or error message with tables of expected ones. A text is compiled, evaluated in a
 * context and returned as a counted reference; a failure returns null and leaves an exception
 * pending on that context. Most tests share the fixture's vm and ctx, where globals set up first
 * are read and changed by later rows, so the row order matters in such tables. The ExpressionLife
 * tests build their own machine and context instead and take them down again, to show that
 * function bodies live exactly as long as something holds them. Later tests cover threads,
 * operands that are skipped, and statements that start with a name.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kavren/ks_array.h"
#include "kavren/ks_code.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_expression_script.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_number.h"
#include "kavren/ks_script.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"


namespace ks_expression_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::PendingMessage;
using kavren_test::Text;

// Collects the message texts in the order they are reported and ignores the parser's position. An
// empty list after a run means that nothing was reported to this sink.
class ErrorList : public MSystem::SParserErrorInterface {
 public:
  void OnError(MSystem::SStringParser&, const char16_t* message) override { messages.emplace_back(message); }
  std::vector<std::u16string> messages;
};

std::u16string ClassName(KSObject* value) {
  KSObject* object = value ? value->GetObject() : nullptr;
  KSClass* cls = object ? object->GetObjectClass() : nullptr;
  return cls ? Text(cls->GetName()) : u"<none>";
}

// CreateMember takes over the reference to the value passed in and returns another one, which the
// caller has to release. Global therefore lets a caller pass a newly made object and forget about
// it. Eval marks a raised error with a leading "!", which is how the tables below tell a message
// from a value.
class ExpressionTest : public MachineTest {
 protected:
  // A global variable of the machine holding the value.
  void Global(const char16_t* name, KSObject* value) { ctx->ReleaseObject(vm->CreateMember(ctx, name, value)); }
  // The text of the value of the text; the pending exception's message
  // (cleared) when it raised one.
  std::u16string Eval(const char16_t* text) {
    KSObject* value = ctx->EvaluateText(text, nullptr, nullptr);
    std::u16string out;
    if (!value) {
      // The message has to be read before the clear, which lets go of the exception. Without the
      // clear, the error would still be pending when the next row is evaluated.
      out = u"!" + PendingMessage(ctx);
      ctx->ClearException();
    } else {
      out = ObjectText(value);
    }
    ctx->ReleaseObject(value);
    return out;
  }
};

// The rows run in order on shared globals. The assignment a = b = 5 is checked by the two rows
// after it, and -x++ gives -3 from the old value while the next row finds x at 4. The skipped
// operands all try to change z, so the later row that reads z as 0 proves that none of them ran.
TEST_F(ExpressionTest, OperatorsGroupByPrecedenceAndSide) {
  Global(u"a", ctx->NewInteger(0, kIntegerInt64));
  Global(u"b", ctx->NewInteger(0, kIntegerInt64));
  Global(u"x", ctx->NewInteger(3, kIntegerInt64));
  Global(u"t", ctx->NewBoolean(1));
  Global(u"f", ctx->NewBoolean(0));
  Global(u"z", ctx->NewInteger(0, kIntegerInt64));
  // Three int elements, maximum length 3.
  KSObject* arr = ctx->NewArray(3, ctx->GetBuiltinClass(kBuiltinInt));
  // Each write lands at the current end and lengthens the array by one, so afterwards index 2 is
  // the last element, 3 equals the length and 4 lies beyond it. The rows on arr use these three
  // places.
  for (int64_t i = 0; i < 3; ++i) ctx->ReleaseObject(arr->SetElementAt(ctx, i, ctx->NewInteger(i, kIntegerInt64)));
  Global(u"arr", arr);
  struct Case {
    const char16_t* text;
    const char16_t* result;
  };
  // Grouping shows in the numbers: 1 | 2 is 3 and 3 ^ 3 is 0, while 2 & 3 is 2 and 1 << 2 is 4.
  // The conditional groups from the left, so t ? 1 : f yields 1, which counts as true and selects
  // 2.
  const Case cases[] = {
      {u"1 + 2 * 3", u"7"},
      {u"1 | 2 ^ 3", u"0"},    // (1 | 2) ^ 3
      {u"1 << 2 & 3", u"4"},   // 1 << (2 & 3)
      {u"10 - 3 - 2", u"5"},
      {u"a = b = 5", u"5"},
      {u"a", u"5"},
      {u"b", u"5"},
      {u"-{y: 4}.y", u"-4"},
      {u"-x++", u"-3"},
      {u"x", u"4"},
      {u"t ? 1 : f ? 2 : 3", u"2"},  // (t ? 1 : f) ? 2 : 3
      {u"f ? 1 : z ? 2 : 3", u"3"},
      {u"f && (z = 1)", u"false"},
      {u"t || (z = 1)", u"true"},
      {u"t ? 1 : nothing", u"1"},
      // Skipped operands are walked construct by construct, never run.
      {u"t ? 1 : new Nothing(z = 2)[0]", u"1"},
      {u"f ? function(a): int -> Nothing { z = 3; } : 2", u"2"},
      {u"t ? 1 : (int) nothing.y[3]++ * - !z", u"1"},
      {u"f && nothing(z = 4) ? 1 : 2", u"2"},
      {u"t || {a: z = 5, b: [z = 6]}.a ? 7 : 8", u"7"},
      {u"f ? Function<void,Object,int>.x : z", u"0"},
      {u"f ? HashMap<HashMap<int>>.x : z", u"0"},
      // A ">" left over is no type: the text is read as operators.
      {u"HashMap<int>> 1", u"!未定義の >> 演算子です"},
      {u"z", u"0"},
      {u"!t", u"false"},
      {u"~0", u"-1"},
      {u"(int) 2.5", u"2"},
      {u"(1 + 2)", u"3"},
      {u"(1, 2)", u"2"},
      {u"1 === 1", u"false"},
      {u"null === null", u"true"},
      {u"1 instanceof Integer", u"true"},
      {u"\"s\" instanceof Integer", u"false"},
      {u"[1, 2, 3][2]", u"3"},
      {u"{k: 7}[\"k\"]", u"7"},
      {u"nothing", u"!未定義シンボル 'nothing'"},
      {u"arr[2]", u"2"},
      // At the length the index is handed on to the array's element access.
      {u"arr[3]", u"!配列の指標が範囲を超えています"},
      {u"arr[4]", u"!指標が範囲を超えています"},
      {u"arr[-1]", u"!指標が範囲を超えています"},
      {u"[1, 2, 3][null]", u"!要素の参照で指標が null です"},
      {u"null[0]", u"!null の要素を参照しようとしています"},
      {u"null.y", u"!null ポインタに対して y メンバを参照しています"},
      {u"true.w", u"!w メンバが見つかりません"},
      {u"1 2", u"!数式の書式エラー：項間に演算子がありません"},
      {u"1 {}", u"!数式の書式エラー：{} 括弧が不正です"},
      {u"1 !", u"!数式の書式エラー：二項演算子の用法が不正です"},
      {u"* 2", u"!* 演算子には左辺が必要です"},
      {u"t ? 1", u"!数式の書式エラー：? に対応する : が見つかりません"},
      {u"1 .", u"!数式の書式エラー：メンバが指定されていません"},
      {u"1 + null", u"!+ 演算子は評価されませんでした"},
      {u"1 instanceof 2", u"!instanceof の右辺が型指定ではありません"},
      {u"1 : 2", u"!: は定義されない二項演算子です"},
      {u"this", u"!this は存在しません"},
      {u"if", u"!数式中に不正な予約語が含まれています"},
      {u"[1; 2]", u"!配列要素が ',' が区切られていません"},
      {u"{1; 2}", u"!連想配列キーが ':' で値と区切られていません"},
      {u"{a: 1; b: 2}", u"!連想配列要素が ',' が区切られていません"},
      {u"1(2)", u"!関数ではないオブジェクトの関数の呼び出しです"},
      {u"null(2)", u"!null を関数として呼び出そうとしています"},
      {u"function", u"!関数に引数がありません"},
      {u"function(a)", u"!関数の実装がありません"},
      {u"function(void x){}", u"!void 指定の書式が不正です"},
      {u"new 1", u"!new 演算子の型指定が不正です"},
      {u"", u"!数式の解釈中に文末に到達しました"},
      {u"(HashMap) [1]", u"!Array から HashMap へキャストできません"},
      // A forced cast to String takes the value's text.
      {u"(String) [1]", u"[1]"},
  };
  // The pointer difference is the row's index, printed when a row fails because the loop itself
  // has no counter.
  for (const Case& c : cases) EXPECT_EQ(Eval(c.text), c.result) << (&c - cases);
}

// The table above compares the message of this error; here its class is checked, which a script
// needs in order to tell one error from another.
TEST_F(ExpressionTest, NullMemberRaisesANullPointerException) {
  KSObject* value = ctx->EvaluateText(u"null.y", nullptr, nullptr);
  EXPECT_EQ(value, nullptr);
  KSObject* exception = ctx->GetPendingException();
  ASSERT_NE(exception, nullptr);
  EXPECT_EQ(ClassName(exception), u"NullPointerException");
  ctx->ClearException();
}

TEST_F(ExpressionTest, LiteralsAndNewGiveTypedValues) {
  struct Case {
    const char16_t* text;
    const char16_t* className;
  };
  // A literal takes a typed class when its values share one class, and stays a plain Array or
  // HashMap when they differ or there are none. A function type lists the return type, then an
  // Object, then the parameters: function(a, b) without types becomes void, Object and two more
  // Objects. A type written as Function<int> is completed with that Object, as the nested row
  // shows.
  const Case cases[] = {
      {u"[1, 2, 3]", u"Integer[]"},
      {u"[1, \"a\"]", u"Array"},
      {u"[]", u"Array"},
      {u"{a: 1, b: 2}", u"HashMap<Integer>"},
      {u"{a: 1, b: \"x\"}", u"HashMap"},
      {u"new int[10]", u"int[]"},
      {u"new int[2][]", u"int[][]"},
      {u"Function<void,Object,int,String>", u"Function<void,Object,int,String>"},
      {u"HashMap<String>", u"HashMap<String>"},
      {u"HashMap<HashMap<int>>", u"HashMap<HashMap<int>>"},
      {u"HashMap<HashMap<HashMap<int>>>", u"HashMap<HashMap<HashMap<int>>>"},
      {u"HashMap<HashMap<int>[]>", u"HashMap<HashMap<int>[]>"},
      {u"HashMap<HashMap<int>>[]", u"HashMap<HashMap<int>>[]"},
      {u"Function<void,Object,HashMap<int>,int>", u"Function<void,Object,HashMap<int>,int>"},
      {u"Function<HashMap<Function<int>>,Object>", u"Function<HashMap<Function<int,Object>>,Object>"},
      {u"String[]", u"String[]"},
      {u"function(a, b){ a; }", u"Function<void,Object,Object,Object>"},
      {u"function(int a): String { a; }", u"Function<String,Object,int>"},
  };
  for (const Case& c : cases) {
    KSObject* value = ctx->EvaluateText(c.text, nullptr, nullptr);
    ASSERT_NE(value, nullptr) << (&c - cases);
    KSObject* object = value->GetObject();
    // A class value names itself; anything else by its class.
    std::u16string name = object->GetKind() == kKindClass ? Text(static_cast<KSClass*>(object)->GetName())
                                                           : ClassName(value);
    EXPECT_EQ(name, c.className) << (&c - cases);
    ctx->ReleaseObject(value);
  }
  // The first bracket gives the maximum length; no length, a negative or
  // huge one or a text allow any length. Nothing is allocated for it.
  const std::pair<const char16_t*, uint32_t> limits[] = {
      {u"new int[10]", 10u},          {u"new int[0]", 0u},
      {u"new int[]", 0x7FFFFFFFu},    {u"new int[-1]", 0x7FFFFFFFu},
      {u"new int[1 << 40]", 0x7FFFFFFFu}, {u"new int[\"x\"]", 0x7FFFFFFFu},
  };
  // The bracket sets a limit and no length, so the count is 0 even for new int[10]. 0x7FFFFFFF is
  // the largest signed 32-bit value; 1 << 40 does not fit below it and is treated like a missing
  // length, while 0 is kept as a real limit of no elements.
  for (const auto& [text, limit] : limits) {
    KSObject* array = ctx->EvaluateText(text, nullptr, nullptr);
    ASSERT_NE(ks_cast<KSArray>(array), nullptr);
    EXPECT_EQ(ks_cast<KSArray>(array)->GetLimit(), limit);
    EXPECT_EQ(ks_cast<KSArray>(array)->GetCount(), 0u);
    EXPECT_EQ(ks_cast<KSArray>(array)->GetElementClass(), ctx->GetBuiltinClass(kBuiltinInt));
    ctx->ReleaseObject(array);
  }
  KSObject* hash = ctx->EvaluateText(u"{a: 1, b: 2}", nullptr, nullptr);
  ASSERT_NE(ks_cast<KSDynamicObject>(hash), nullptr);
  EXPECT_EQ(ks_cast<KSDynamicObject>(hash)->GetValueClass(), ctx->GetIntegerClass());
  // The typed HashMap<Integer> is a class of its own that derives from HashMap, so code that asks
  // for a map by the base class accepts typed maps too.
  EXPECT_TRUE(ks_cast<KSClass>(hash->GetObjectClass())->IsDerivedFrom(ctx->GetHashMapClass()));
  ctx->ReleaseObject(hash);
}

// Calling a class like a function constructs an instance without new, and the result can be used
// as an operand at once: Integer(5) + 1 is 6.
TEST_F(ExpressionTest, ClassCallMakesAnInstance) {
  EXPECT_EQ(Eval(u"Integer(5) + 1"), u"6");
  KSObject* value = ctx->EvaluateText(u"HashMap()", nullptr, nullptr);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(ClassName(value), u"HashMap");
  ctx->ReleaseObject(value);
}

// Two limits are exercised. Brackets are refused while the text is compiled, with the message
// going to the sink, whereas operators, assignments and type arguments nest without brackets and
// are stopped by the evaluator's own depth count. Both must end in an ordinary error, since
// unbounded recursion would exhaust the native stack.
TEST_F(ExpressionTest, DeepNestingIsRefusedWithoutCrashing) {
  ErrorList errors;
  std::u16string parens(2000, u'(');
  parens += u"1";
  KSObject* value = ctx->EvaluateText(parens.c_str(), nullptr, &errors);
  ctx->ReleaseObject(value);
  ASSERT_FALSE(errors.messages.empty());
  EXPECT_EQ(errors.messages[0], kMessageBracketNesting);

  std::u16string nots;
  for (int i = 0; i < 10000; ++i) nots += u"! ";
  EXPECT_EQ(Eval((nots + u"x").c_str()), std::u16string(u"!") + kMessageExpressionNesting);
  // A skipped operand is walked with the same limit.
  EXPECT_EQ(Eval((u"false && " + nots + u"x").c_str()), std::u16string(u"!") + kMessageExpressionNesting);
  Global(u"a", ctx->NewInteger(0, kIntegerInt64));
  std::u16string assignments;
  // Assignment groups to the right, so each "a = " has to evaluate the rest of the text first and
  // adds a level. The 3000 assignments go past the limit although the text holds no bracket.
  for (int i = 0; i < 3000; ++i) assignments += u"a = ";
  EXPECT_EQ(Eval((assignments + u"1").c_str()), std::u16string(u"!") + kMessageExpressionNesting);
  // Type arguments nest without brackets.
  std::u16string types;
  for (int i = 0; i < 20000; ++i) types += u"HashMap<";
  EXPECT_EQ(Eval((types + u"int").c_str()), std::u16string(u"!") + kMessageExpressionNesting);
  // A refusal leaves from deep inside the nesting, and every level has to give its count back on
  // the way out. A count that stayed above 0 would make later expressions in this context hit the
  // limit too early.
  EXPECT_EQ(ctx->ExpressionDepth(), 0);
}

TEST_F(ExpressionTest, ArrayTypesHaveBoundedDimensions) {
  // Taken before the first attempt, so the check further down covers the three refused texts
  // together. However many brackets are written, they may add no more than kMaxArrayDimensions
  // classes to the machine.
  const int32_t classes = vm->GetClassCount();
  std::u16string suffix;
  for (int i = 0; i < 5000; ++i) suffix += u"[]";
  // Each dimension would be one more class with a longer name.
  EXPECT_EQ(Eval((u"int" + suffix).c_str()), std::u16string(u"!") + kMessageArrayDimensions);
  EXPECT_EQ(Eval((u"new int" + suffix).c_str()), std::u16string(u"!") + kMessageArrayDimensions);
  KSFunctionPrototype p;
  MSystem::SString text(u"int");
  text += MSystem::SString(suffix.c_str());
  text += u" a";
  EXPECT_EQ(p.ParsePrototype(ctx, text.GetString(), nullptr), 0);
  EXPECT_LE(vm->GetClassCount(), classes + kMaxArrayDimensions);
  std::u16string most;
  // Exactly the maximum is still accepted, so the limit is inclusive. The same suffix is used
  // below as the expected class name of the deepest typed literal.
  for (int i = 0; i < kMaxArrayDimensions; ++i) most += u"[]";
  KSObject* cls = ctx->EvaluateText((u"int" + most).c_str(), nullptr, nullptr);
  ASSERT_NE(cls, nullptr);
  ctx->ReleaseObject(cls);
  // Array literals nested as deep as the brackets allow: the innermost 255
  // levels are typed, the one around them stays a plain Array.
  const std::u16string nested =
      std::u16string(kMaxArrayDimensions + 1, u'[') + u"1" + std::u16string(kMaxArrayDimensions + 1, u']');
  // With one bracket pair more than the dimension limit, the outer literal cannot get a typed
  // class and falls back to Array instead of raising. Its element 0 has the full number of
  // dimensions, Integer followed by every pair in the suffix.
  KSObject* outer = ctx->EvaluateText(nested.c_str(), nullptr, nullptr);
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(ClassName(outer), u"Array");
  KSObject* inner = outer->GetElementAt(ctx, 0);
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(ClassName(inner), u"Integer" + most);
  ctx->ReleaseObject(inner);
  ctx->ReleaseObject(outer);
}

// EvaluateBinary and EvaluateUnary only borrow their operands and return new objects. The caller
// still holds one reference to each operand afterwards, so all four objects are released at the
// end. kSub given to the unary call means negation, which makes -2 out of 2 and leaves the operand
// itself at 2.
TEST_F(ExpressionTest, ConstantOperandsStayTheCallers) {
  KSObject* two = ctx->NewInteger(2, kIntegerInt64);
  KSObject* three = ctx->NewInteger(3, kIntegerInt64);
  KSObject* sum = ctx->EvaluateBinary(two, three, KSCodeOperator::kMul);
  KSObject* negated = ctx->EvaluateUnary(two, KSCodeOperator::kSub);
  EXPECT_EQ(ObjectText(sum), u"6");
  EXPECT_EQ(ObjectText(negated), u"-2");
  EXPECT_EQ(ObjectText(two), u"2");
  EXPECT_EQ(two->GetRefCount(), 1);
  EXPECT_EQ(three->GetRefCount(), 1);
  for (KSObject* o : {two, three, sum, negated}) ctx->ReleaseObject(o);
}

TEST_F(ExpressionTest, ConstValuesRefuseChange) {
  KSObject* c = ctx->NewInteger(1, kIntegerInt64);
  // The flag is added to the attributes already there, so the object keeps its others. It belongs
  // to the value object, and assignment, increment and decrement through the variable all look at
  // it before they write.
  c->SetAttributes(c->GetAttributes() | kAttributeConst);
  Global(u"c", c);
  EXPECT_EQ(Eval(u"c = 2"), u"!const オブジェクトへの代入です");
  EXPECT_EQ(Eval(u"c++"), u"!const オブジェクトへのインクリメントです");
  EXPECT_EQ(Eval(u"--c"), u"!const オブジェクトへのデクリメントです");
  EXPECT_EQ(Eval(u"c"), u"1");
}

TEST_F(ExpressionTest, ClassScopeResolvesNamesAsInsideTheClass) {
  // Serves as a quick source of a class with a name the machine does not know yet. The member k is
  // put on the class itself and not on an instance, so the lookups below find it through the
  // class.
  KSClass* cls = vm->GetExceptionClass(u"ScopeTestClass");
  ASSERT_NE(cls, nullptr);
  ctx->ReleaseObject(cls->CreateMember(ctx, u"k", ctx->NewInteger(9, kIntegerInt64)));
  KSObject* member = cls->FindClassMember(u"k");
  EXPECT_EQ(ObjectText(member), u"9");
  ctx->ReleaseObject(member);
  EXPECT_EQ(cls->FindClassMember(u"absent"), nullptr);

  KSObject* instance = ctx->NewObject();
  // While the scope is open, a bare name is looked up in the class as it would be inside one of
  // its methods, and the instance is the current this. Enter and leave must be paired.
  ctx->EnterClassScope(cls, instance);
  EXPECT_EQ(ctx->GetCurrentMethodClass(), cls);
  KSObject* found = ctx->FindVariable(u"k");
  EXPECT_EQ(ObjectText(found), u"9");
  ctx->ReleaseObject(found);
  // A frame left open inside the scope goes with it.
  ctx->PushFrame(nullptr, ctx->NewObject(), 0, false, nullptr);
  // Leaving takes away the frame pushed above as well, so the frame count is back at 0 without a
  // pop. The name k is unknown again, and the instance is left with the test's own reference and
  // no other.
  ctx->LeaveClassScope();
  EXPECT_EQ(ctx->GetFrameCount(), 0);
  EXPECT_EQ(ctx->GetCurrentThis(), nullptr);
  EXPECT_EQ(ctx->GetCurrentMethodClass(), nullptr);
  EXPECT_EQ(ctx->FindVariable(u"k"), nullptr);
  EXPECT_EQ(instance->GetRefCount(), 1);
  ctx->ReleaseObject(instance);
}

TEST_F(ExpressionTest, PositionsPointIntoTheSource) {
  KSObject* value = ctx->EvaluateText(u"1 +\n  nothing", nullptr, nullptr);
  EXPECT_EQ(value, nullptr);
  MSystem::SString file, line;
  int32_t offset = -1, number = 0;
  // The pending exception keeps the evaluated text readable; the current
  // position is the one from before the evaluation.
  ASSERT_EQ(ctx->GetExceptionPosition(file, line, offset, number), 0);
  EXPECT_EQ(Text(line), u"  nothing");
  EXPECT_EQ(number, 2);
  EXPECT_EQ(ctx->GetCurrentPosition(file, line, offset, number), 1);
  ctx->ClearException();
  EXPECT_EQ(ctx->GetExceptionPosition(file, line, offset, number), 1);

  auto* script = new KSScript;
  script->SetFileName(u"f.ks");
  script->CompileText(ctx, u"1 +\n  nothing", nullptr);
  KSCodeStream stream(script, 0, -1);
  EXPECT_EQ(ctx->Evaluate(stream, nullptr), nullptr);
  ASSERT_EQ(ctx->GetExceptionPosition(file, line, offset, number), 0);
  EXPECT_EQ(Text(file), u"f.ks");
  EXPECT_EQ(Text(line), u"  nothing");
  EXPECT_EQ(number, 2);
  EXPECT_EQ(offset, 6);
  // A report points the parser at the exception in the script's text.
  struct Where : MSystem::SParserErrorInterface {
    // The sink receives a parser standing at the error, so offset and text are read from it during
    // the call and copied, rather than kept as a reference to the parser.
    void OnError(MSystem::SStringParser& parser, const char16_t*) override {
      position = static_cast<int32_t>(parser.GetPosition());
      text = Text(parser);
    }
    int32_t position = -1;
    std::u16string text;
  } where;
  ctx->ReportException(&where);
  EXPECT_EQ(where.position, 6);
  EXPECT_EQ(where.text, u"1 +\n  nothing");
  EXPECT_FALSE(ctx->HasException());
  script->Release();
}

// The evaluator's objects live in the engine heap; a whole evaluation with
// function literals, typed literals and errors gives every block back.
class ExpressionLife : public HeapBalancedTest {};

TEST_F(ExpressionLife, AFunctionLiteralKeepsItsBodyUntilTheFunctionGoes) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new KSContext(vm, nullptr);
  // Assigning to an unknown name is an error in an expression, so g has to exist first. A null
  // pointer value gives the assignment something to fill.
  ctx->ReleaseObject(vm->CreateMember(ctx, u"g", ctx->NewPointer(nullptr, nullptr)));
  KSObject* result = ctx->EvaluateText(u"g = function(a){ a; 1 + 2; }", nullptr, nullptr);
  ASSERT_NE(result, nullptr);
  ctx->ReleaseObject(result);
  KSObject* g = vm->GetMember(ctx, u"g");
  auto* function = ks_cast<KSFunctionObject>(g ? g->GetObject() : nullptr);
  ASSERT_NE(function, nullptr);
  KSFunctionPrototype* prototype = function->GetPrimaryPrototype();
  ASSERT_NE(prototype, nullptr);
  KSParenthesis* body = prototype->GetBody();
  ASSERT_NE(body, nullptr);
  // Walked node by node after the evaluation's script was let go.
  std::u16string dump;
  // Spaces leave no nodes behind but the semicolons do, so the body dumps as a;1+2; with six
  // nodes. Reading names and literal values touches the memory that would be gone if the script
  // had been freed with the evaluation.
  for (uint32_t i = 0; i < body->GetCodeCount(); ++i) {
    KSCode* code = body->GetCodeAt(i);
    if (code->GetKind() == KSCode::kSymbol) dump += Text(static_cast<KSCodeSymbol*>(code)->GetName());
    if (code->GetKind() == KSCode::kOperator) dump += static_cast<KSCodeOperator*>(code)->GetOperatorText();
    if (code->GetKind() == KSCode::kLiteral) dump += ObjectText(static_cast<KSCodeLiteral*>(code)->GetValue());
  }
  EXPECT_EQ(dump, u"a;1+2;");
  KSScript* script = KSScript::GetRootScript(body);
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->GetRefCount(), 1);  // the prototype's hold only
  ctx->ReleaseObject(g);
  // Deleting the member returns its value, and releasing that drops the last hold on the function.
  // The prototype goes with it, then the body's script.
  ctx->ReleaseObject(vm->DeleteMember(ctx, u"g"));
  // A pending exception holds the text it points into until it is cleared.
  ctx->ReleaseObject(ctx->EvaluateText(u"[1, 2][5]", nullptr, nullptr));
  ctx->ReleaseObject(ctx->EvaluateText(u"(1 +\n nothing)", nullptr, nullptr));
  ctx->ClearException();
  // This exception is left pending on purpose of the check: deleting the context has to release it
  // together with the text it holds.
  ctx->ReleaseObject(ctx->EvaluateText(u"nothing", nullptr, nullptr));
  delete ctx;
  // The context goes first because it works on the machine, then Reset empties the machine. After
  // that no context is left to release through, so the last reference needs ReleaseWithoutContext.
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

// An expression script's text may define functions that outlive it: its
// maker's Discard leaves the script to them, and it goes with the last.
TEST_F(ExpressionLife, AnExpressionScriptOutlivesItsMakerWhileItsFunctionsLive) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  auto* ctx = new KSContext(vm, nullptr);
  ctx->ReleaseObject(vm->CreateMember(ctx, u"g", ctx->NewPointer(nullptr, nullptr)));
  struct Case {
    const char16_t* text;
    int32_t result;
  };
  // Stored and kept; stored, then the evaluation fails; kept only.
  const Case cases[] = {
      {u"g = function(a){ a; 1 + 2; }", 0},
      {u"(g = function(a){ a; 1 + 2; }) + nothing", 1},
      {u"function(a){ a; 1 + 2; }", 0},
  };
  // In the second row the assignment is done before the unknown name raises, so Prepare returns 1
  // and g holds the function all the same. In the third nothing is stored: g is still a null
  // pointer, the cast gives null and the body checks are skipped.
  for (const Case& c : cases) {
    auto* script = new KSExpressionScript;
    EXPECT_EQ(script->Prepare(vm, c.text, nullptr), c.result);
    // The maker lets go before the body is read below. From here on the script lives through the
    // function in g alone, which is why its reference count is then 1.
    script->Discard();
    KSObject* g = vm->GetMember(ctx, u"g");
    if (auto* function = ks_cast<KSFunctionObject>(g ? g->GetObject() : nullptr)) {
      KSParenthesis* body = function->GetPrimaryPrototype()->GetBody();
      ASSERT_EQ(body->GetCodeCount(), 6u);
      EXPECT_EQ(Text(static_cast<KSCodeSymbol*>(body->GetCodeAt(0))->GetName()), u"a");
      EXPECT_EQ(KSScript::GetRootScript(body)->GetRefCount(), 1);
    }
    ctx->ReleaseObject(g);
    ctx->ReleaseObject(vm->DeleteMember(ctx, u"g"));
    // The next row needs g as an empty variable again, since the one before it was deleted with
    // its function.
    ctx->ReleaseObject(vm->CreateMember(ctx, u"g", ctx->NewPointer(nullptr, nullptr)));
  }
  delete ctx;
  vm->Reset();
  KSObject::ReleaseWithoutContext(vm);
}

}  // namespace

namespace ks_expression_test {

TEST_F(ExpressionTest, InstancesByTypeText) {
  struct Case {
    const char16_t* text;
    const char16_t* className;  // null: refused
  };
  const Case cases[] = {
      {u"HashMap", u"HashMap"},
      {u"HashMap<String>", u"HashMap<String>"},
      {u"HashMap<HashMap<int>>", u"HashMap<HashMap<int>>"},
      {u"HashMap<HashMap<HashMap<int>>>", u"HashMap<HashMap<HashMap<int>>>"},
      {u"HashMap<HashMap<int>[]>", u"HashMap<HashMap<int>[]>"},
      {u"HashMap<HashMap<int>>[]", u"HashMap<HashMap<int>>[]"},
      {u"Function<void,Object,HashMap<int>,int>", u"Function<void,Object,HashMap<int>,int>"},
      {u"Function<HashMap<Function<int>>,Object>", u"Function<HashMap<Function<int,Object>>,Object>"},
      {u"int[]", u"int[]"},
      {u"Nothing", nullptr},
      {u"HashMap<Nothing>", nullptr},
      {u"int 5", nullptr},
  };
  // A refusal names the whole text that was asked for, not the part that failed: HashMap<Nothing>
  // is reported in full although just the inner name is unknown. Text left over after a complete
  // type, as in "int 5", is refused the same way.
  for (const Case& c : cases) {
    KSObject* value = ctx->CreateInstanceByTypeName(c.text);
    if (!c.className) {
      EXPECT_EQ(value, nullptr) << (&c - cases);
      EXPECT_EQ(PendingMessage(ctx), std::u16string(c.text) + u" クラスは未定義です");
      ctx->ClearException();
      continue;
    }
    ASSERT_NE(value, nullptr) << (&c - cases);
    EXPECT_EQ(ClassName(value), c.className);
    ctx->ReleaseObject(value);
  }
  // A type read that raised makes nothing: the read's own message stays.
  const char16_t* raising[] = {u"int[5]", u"Function<void,Object,int[3]>", u"HashMap<int[2]>"};
  for (size_t i = 0; i < std::size(raising); ++i) {
    KSObject* value = ctx->CreateInstanceByTypeName(raising[i]);
    EXPECT_EQ(value, nullptr) << i;
    EXPECT_EQ(PendingMessage(ctx), u"配列型の記述に配列長が含まれています");
    ctx->ReleaseObject(value);
    ctx->ClearException();
  }
}

// Prepare returns 1 when the evaluation raises and reports the message once to the sink. The value
// of a successful run belongs to the script, so the test reads it without releasing it, and must
// do so before Discard.
TEST_F(ExpressionTest, ExpressionScriptsKeepTheirValue) {
  ErrorList errors;
  auto* script = new KSExpressionScript;
  EXPECT_EQ(script->Prepare(vm, u"[1, 2].noSuchMember", &errors), 1);
  EXPECT_EQ(script->GetValue(), nullptr);
  EXPECT_EQ(errors.messages.size(), 1u);
  script->Discard();
  script = new KSExpressionScript;
  EXPECT_EQ(script->Prepare(vm, u"6 * 7", nullptr), 0);
  EXPECT_EQ(ObjectText(script->GetValue()), u"42");
  script->Discard();
}

TEST_F(ExpressionTest, CompiledExpressionsEvaluateAgainAndKeepFunctionsAlive) {
  Global(u"n", ctx->NewInteger(1, kIntegerInt64));
  KSCompiledExpression expression;
  KSObject* value = expression.CompileAndEvaluate(vm, u"n += 1", nullptr, nullptr);
  EXPECT_EQ(ObjectText(value), u"2");
  ctx->ReleaseObject(value);
  // Runs the code compiled by the call above once more. The global n goes from 1 to 2 and then to
  // 3, which shows that the value is computed anew and not remembered.
  value = expression.Evaluate(nullptr, nullptr);
  EXPECT_EQ(ObjectText(value), u"3");
  ctx->ReleaseObject(value);

  KSObject* function = expression.CompileAndEvaluate(vm, u"function(a){ a * 2; }", nullptr, nullptr);
  auto* object = ks_cast<KSFunctionObject>(function);
  ASSERT_NE(object, nullptr);
  KSParenthesis* body = object->GetPrimaryPrototype()->GetBody();
  // Compiling again lets go of the old script; the function keeps it.
  EXPECT_EQ(expression.Compile(vm, u"n"), 0);
  // The four nodes are a, *, 2 and the semicolon. They are read after the expression has moved on
  // to another text, so the function must hold the old script by itself.
  ASSERT_EQ(body->GetCodeCount(), 4u);
  EXPECT_EQ(Text(static_cast<KSCodeSymbol*>(body->GetCodeAt(0))->GetName()), u"a");
  EXPECT_EQ(KSScript::GetRootScript(body)->GetRefCount(), 1);
  ctx->ReleaseObject(function);

  ErrorList errors;
  // With a sink the error is handed over and nothing stays pending; without one the exception is
  // kept in the expression, where HasException finds it.
  EXPECT_EQ(expression.CompileAndEvaluate(vm, u"nothing", nullptr, &errors), nullptr);
  EXPECT_EQ(errors.messages, std::vector<std::u16string>{u"未定義シンボル 'nothing'"});
  EXPECT_FALSE(expression.HasException());
  EXPECT_EQ(expression.CompileAndEvaluate(vm, u"nothing", nullptr, nullptr), nullptr);
  EXPECT_TRUE(expression.HasException());
}

}  // namespace

namespace ks_expression_test {

// Contexts of one machine on several threads compile and evaluate at once:
// the compiling context is shared under the machine's lock, generated
// classes are made by whichever thread comes first.
TEST_F(ExpressionTest, ThreadsEvaluateAtOnce) {
  constexpr int kThreads = 4;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The lambda copies t because the loop goes on changing it while the thread runs; the rest is
    // captured by reference and outlives the threads, which are joined below. Each thread
    // evaluates in a context of its own and shares just the machine.
    threads.emplace_back([&, t] {
      KSContext context(vm, nullptr);
      for (int i = 0; i < 100; ++i) {
        // For t = 1 the text adds [1, 2][1], which is 2, to 1 and expects "3". With four threads
        // the results run from 2 to 5, so one character is enough for them. The function under f
        // is never called, but building the map around it makes the threads ask for the same
        // generated classes.
        std::u16string text = u"{a: [1, 2][1] + " + std::u16string(1, static_cast<char16_t>(u'0' + t)) +
                              u", f: function(int x): int { x; }}.a";
        KSObject* value = context.EvaluateText(text.c_str(), nullptr, nullptr);
        // Mismatches are counted in an atomic and checked once after the joins, when no thread can
        // still change the number.
        if (ObjectText(value) != std::u16string(1, static_cast<char16_t>(u'2' + t))) wrong.fetch_add(1);
        context.ReleaseObject(value);
        context.ClearException();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace

namespace ks_expression_test {

// A skipped operand ends exactly where the evaluated one would: each text
// below is a valid operand, so taken or skipped, the element after it in
// the list is read as the list's second element.
TEST_F(ExpressionTest, SkippedOperandsEndWhereEvaluatedOnesEnd) {
  // x starts at 1 and the taken operands step it to 2, back to 1 and to 2 again, the value read at
  // the end. One skipped operand that ran by mistake would shift that result.
  Global(u"x", ctx->NewInteger(1, kIntegerInt64));
  Global(u"t", ctx->NewBoolean(1));
  Global(u"f", ctx->NewBoolean(0));
  const char16_t* operands[] = {
      u"(int) ++x",
      u"(int) --x",
      u"(int) new Integer(1)",
      u"(int) -x",
      u"(int) !x",
      u"(HashMap) {a: 1}",
      u"(Integer[]) [1, 2]",
      u"(x)++ + 1",
      u"function(a): Function<void,Object,int,int> { a; }",
      u"function(a): Function<int,Object> -> Object { a; }",
      u"new Integer < 3",
      u"new Integer(2) < 3 ? 4 : 5",
      u"new HashMap<int>()",
      u"new Function<void,Object,int>()",
      u"HashMap<int> === HashMap<int>",
  };
  for (size_t i = 0; i < std::size(operands); ++i) {
    const std::u16string text(operands[i]);
    // The first form evaluates the operand and the other four skip it. If a skip stopped early or
    // ran past the comma, the list would break or its second element would no longer be 9.
    EXPECT_EQ(Eval((u"[t && " + text + u", 9][1]").c_str()), u"9") << "taken: " << i;
    EXPECT_EQ(Eval((u"[f && " + text + u", 9][1]").c_str()), u"9") << "&&: " << i;
    EXPECT_EQ(Eval((u"[t || " + text + u", 9][1]").c_str()), u"9") << "||: " << i;
    EXPECT_EQ(Eval((u"[t ? 7 : " + text + u", 9][1]").c_str()), u"9") << "?: " << i;
    EXPECT_EQ(Eval((u"[f ? " + text + u" : 7, 9][1]").c_str()), u"9") << "?: " << i;
  }
  // Only the taken forms changed x (++x, --x and (x)++ once each); the
  // skipped ones ran nothing.
  EXPECT_EQ(Eval(u"x"), u"2");
}

// A statement that starts with a name is a declaration only when a type
// can stand there: followed by another operator it runs as an expression
// at once, with the same values and errors as when the type was read first.
TEST_F(ExpressionTest, StatementsStartingWithANameDeclareOrEvaluateAsBefore) {
  // Rows such as K2 k and String t are declarations, because a second name follows the type. In a
  // += 2, K.v += 2 or i < 3 an operator follows the first name, so the statement is an expression;
  // the value of i < 3 is dropped and i stays 5.
  const struct {
    const char16_t* script;
    const char16_t* result;
  } cases[] = {
      {u"var a = 1; a += 2; a++; return a;", u"4"},
      {u"class K { static var v = 1; } K.v += 2; return K.v;", u"3"},
      {u"class K2 { } K2 k = new K2(); k = null; return k == null;", u"true"},
      {u"q = 1;", u"!未定義シンボル 'q'"},
      {u"var f = function(x) { return x * 2; }; var r = f(3); return r;", u"6"},
      {u"var s = \"a\"; s = s + \"b\"; s += 1; return s;", u"ab1"},
      {u"String t; t = \"x\"; return t;", u"x"},
      {u"var i = 5; i < 3; return i;", u"5"},
      {u"class K3 { } K3 = 1;", u"!未定義の代入演算子です"},
      {u"class M { var n = 1; function up() { n++; } } var m = new M(); m.up(); m.up(); return m.n;", u"3"},
      // A class's static function through its name; a map's missing
      // member called.
      {u"class N { static function f() { return 4; } } N.f(); return N.f();", u"4"},
      {u"var o = {a: {b: 1}}; o.a.b += 5; return o.a.b;", u"6"},
      {u"var o2 = {}; o2.missing();", u"!null を関数として呼び出そうとしています"},
      {u"var z = null; z.f();", u"!null ポインタに対して f メンバを参照しています"},
      {u"class P2 { class Q { } } P2.Q q = new P2.Q(); return q != null;", u"true"},
      {u"class C4 { var v = 2; C4() { v = 9; } } return new C4().v;", u"9"},
  };
  int row = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(kavren_test::RunScript(ctx, c.script), c.result) << "row " << row;
    ++row;
  }
}

// A lone "name++" or "name--" whose value nobody reads (a statement, a for
// step) changes the variable as the full postfix expression does, with the
// same errors.
TEST_F(ExpressionTest, StepsWhoseValueIsUnusedChangeTheVariableAsPostfixDoes) {
  // A step changes the value object in place. After var y = x both names refer to one Integer, so
  // x++ shows through y and the row gives 2,2, while r = e++ receives the old value and gives 1,2.
  // A byte wraps within its 8 bits, from 127 to -128.
  const struct {
    const char16_t* script;
    const char16_t* result;
  } cases[] = {
      {u"var i = 0; i++; return i;", u"1"},
      {u"var i = 0; i--; return i;", u"-1"},
      {u"var i = 0; ++i; return i;", u"1"},
      {u"var i = 0; i++; i++; i--; return i;", u"1"},
      // A Number steps as the interpreter has it, the same in every form.
      {u"var d = 0.5; --d; return d;", u"-1"},
      {u"var d = 0.5; var e = d--; return d + \",\" + e;", u"-1,0.5"},
      {u"var d = 0.5; d--; return d;", u"-1"},
      {u"int j = 3; j++; return j;", u"4"},
      {u"byte b = 127; b++; return b;", u"-128"},
      {u"var x = 1; var y = x; x++; return y + \",\" + x;", u"2,2"},
      {u"var n = 0; for (var k = 0; k < 3; k++) n += k; return n;", u"3"},
      {u"var m = 0; for (var k = 5; k > 0; k--) m++; return m;", u"5"},
      {u"var s = \"a\"; s++; return s;", u"!未定義のインクリメント演算子です"},
      {u"var c = null; c--;", u"!-- 単項演算子は評価されませんでした"},
      {u"q++;", u"!未定義シンボル 'q'"},
      {u"var e = 1; var r = e++; return r + \",\" + e;", u"1,2"},
      {u"var a = [1]; a[0]++; return a[0];", u"2"},
  };
  int row = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(kavren_test::RunScript(ctx, c.script), c.result) << "row " << row;
    ++row;
  }
}

}  // namespace
