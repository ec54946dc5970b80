/*
 * Checks the behaviour that KSObject gives to types which override little or nothing: failed
 * conversions, operators that raise, identity comparison, compound assignment and refused member
 * changes. Small subclasses add a counter or a single operator, so that a test can see which
 * virtual calls the root makes. Reference counts are checked alongside the answers, because many
 * of these calls hand a reference over or back. The last tests follow an object through its
 * finaliser and its final release.
 */
#include "kavren/ks_object.h"

#include <gtest/gtest.h>

#include "kavren/ks_number.h"
#include "kavren/ks_reference.h"
#include "kavren_test_support.h"


namespace ks_object_test {
using namespace Kavren;
using kavren_test::PendingMessage;
using kavren_test::TextSink;

// A classless object of the "other" kind with the root behaviour, counting
// the assignments it receives.
class Plain : public KSObject {
 public:
  // The tests place these objects on the stack, so references added to one must be given back
  // before it goes out of scope, and its own first reference must not be released.
  Plain() : KSObject(nullptr, kKindOther, 0) {}
  KSObject* OpAssign(KSContext* context, KSObject* value) override {
    // Counted before the root raises, so a failed assignment is recorded too.
    ++assigned;
    return KSObject::OpAssign(context, value);
  }
  int assigned = 0;
};

// Adds by answering a new Integer, assigns by recording the value.
class Adder : public Plain {
 public:
  KSObject* OpAdd(KSContext* context, KSObject*) override { return context->NewInteger(41, kIntegerInt64); }
  // Reads the value out at once, because the intermediate result is released after the assignment.
  // It answers itself with a new reference, as the built-in assignments do.
  KSObject* OpAssign(KSContext*, KSObject* value) override {
    ++assigned;
    value->AsInteger(lastAssigned);
    return AddRef(this);
  }
  int64_t lastAssigned = 0;
};

class ContextTest : public ::testing::Test {
 protected:
  // Made without a machine; creating numbers and references and holding exceptions work on the
  // context alone here.
  KSContext context{nullptr, nullptr};
};

TEST_F(ContextTest, AnObjectWithoutClassAnswersNullToTypeQueries) {
  Plain object;
  EXPECT_EQ(object.GetTypeName(), nullptr);
  EXPECT_EQ(object.CastToTypeName(u"Object"), nullptr);
  EXPECT_EQ(object.CastToClass(nullptr), nullptr);
  EXPECT_EQ(object.GetObjectClass(), nullptr);
  // The starting 7 shows that a failed conversion still writes its output, setting it to zero.
  int64_t integer = 7;
  double real = 7;
  EXPECT_FALSE(object.AsInteger(integer));
  EXPECT_FALSE(object.AsDouble(real));
  EXPECT_EQ(integer, 0);
  EXPECT_EQ(real, 0.0);
  // An object without a numeric value is true as a condition, although both number conversions
  // fail.
  EXPECT_TRUE(object.AsBoolean());
  MSystem::SString text;
  // ToString answers false yet fills in a placeholder, so a caller has to look at the answer and
  // not at whether the text is empty.
  EXPECT_FALSE(object.ToString(text));
  EXPECT_EQ(kavren_test::Text(text), u"<abstract object>");
  EXPECT_EQ(object.SetInteger(1), 1);
  EXPECT_EQ(object.SerializeObject(&context, nullptr), -1);
}

TEST_F(ContextTest, UndefinedOperatorsRaiseTheirOwnMessage) {
  using Unary = KSObject* (KSObject::*)(KSContext*);
  using Binary = KSObject* (KSObject::*)(KSContext*, KSObject*);
  // Each row fills one of the two pointers. == and != are absent because the root defines them by
  // identity.
  const struct {
    Unary unary;
    Binary binary;
    const char16_t* message;
  } rows[] = {
      {&KSObject::OpUnaryPlus, nullptr, u"未定義の前置 + 演算子です"},
      {&KSObject::OpNegate, nullptr, u"未定義の前置 - 演算子です"},
      {&KSObject::OpBitNot, nullptr, u"未定義の前置 ~ 演算子です"},
      {&KSObject::OpIncrement, nullptr, u"未定義のインクリメント演算子です"},
      {&KSObject::OpDecrement, nullptr, u"未定義のデクリメント演算子です"},
      {nullptr, &KSObject::OpMultiply, u"未定義の * 演算子です"},
      {nullptr, &KSObject::OpDivide, u"未定義の / 演算子です"},
      {nullptr, &KSObject::OpModulo, u"未定義の % 演算子です"},
      {nullptr, &KSObject::OpAdd, u"未定義の + 演算子です"},
      {nullptr, &KSObject::OpSubtract, u"未定義の - 演算子です"},
      {nullptr, &KSObject::OpShiftLeft, u"未定義の << 演算子です"},
      {nullptr, &KSObject::OpShiftRight, u"未定義の >> 演算子です"},
      {nullptr, &KSObject::OpShiftRightUnsigned, u"未定義の >>> 演算子です"},
      {nullptr, &KSObject::OpBitAnd, u"未定義の & 演算子です"},
      {nullptr, &KSObject::OpBitOr, u"未定義の | 演算子です"},
      {nullptr, &KSObject::OpBitXor, u"未定義の ^ 演算子です"},
      {nullptr, &KSObject::OpGreaterEqual, u"未定義の >= 演算子です"},
      {nullptr, &KSObject::OpGreater, u"未定義の > 演算子です"},
      {nullptr, &KSObject::OpLessEqual, u"未定義の <= 演算子です"},
      {nullptr, &KSObject::OpLess, u"未定義の < 演算子です"},
      {nullptr, &KSObject::OpAssign, u"未定義の代入演算子です"},
  };
  Plain object;
  Plain operand;
  for (const auto& row : rows) {
    // The call through a member pointer is still virtual, so the OpAssign row passes through the
    // override in Plain before it reaches the root.
    KSObject* result = row.unary ? (object.*row.unary)(&context) : (object.*row.binary)(&context, &operand);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(PendingMessage(&context), row.message);
    // A message already pending would survive the next undefined operator, so without this the
    // following rows would see the first one.
    context.ClearException();
  }
}

TEST_F(ContextTest, TheFirstOfTwoUndefinedOperationsStaysPending) {
  Plain object;
  EXPECT_EQ(object.OpMultiply(&context, nullptr), nullptr);
  EXPECT_EQ(object.OpLess(&context, nullptr), nullptr);
  EXPECT_EQ(PendingMessage(&context), u"未定義の * 演算子です");
  context.ClearException();
}

TEST_F(ContextTest, CompoundAssignmentStopsAfterAFailedOperator) {
  Plain object;
  // Compound assignment runs the operator first and assigns its result; the null from the
  // undefined + must end it before OpAssign is reached.
  EXPECT_EQ(object.OpAddAssign(&context, &object), nullptr);
  EXPECT_EQ(object.assigned, 0);
  EXPECT_EQ(PendingMessage(&context), u"未定義の + 演算子です");
  context.ClearException();
}

TEST_F(ContextTest, CompoundAssignmentAssignsTheOperatorsResultAndReleasesIt) {
  Adder object;
  KSObject* result = object.OpAddAssign(&context, &object);
  EXPECT_EQ(result, &object);
  EXPECT_EQ(object.assigned, 1);
  EXPECT_EQ(object.lastAssigned, 41);
  // One reference is the object's own and one came with the returned result.
  EXPECT_EQ(object.GetRefCount(), 2);
  context.ReleaseObject(result);
  // The intermediate Integer went back to the context's cache.
  EXPECT_EQ(context.GetCachedCount(kKindInteger), 1);
}

TEST_F(ContextTest, IdentityComparesThroughReferences) {
  Plain object;
  Plain other;
  // NewReference takes over the reference it is given, hence the AddRef; without it, releasing the
  // reference object would use up the one that belongs to the stack object. The count of 1 at the
  // end confirms the balance.
  KSObject* reference = context.NewReference(KSObject::AddRef(&object));
  KSObject* same = object.OpEqual(&context, reference);
  KSObject* different = object.OpEqual(&context, &other);
  KSObject* notSame = object.OpNotEqual(&context, reference);
  EXPECT_TRUE(same->AsBoolean());
  EXPECT_FALSE(different->AsBoolean());
  EXPECT_FALSE(notSame->AsBoolean());
  EXPECT_TRUE(object.Equals(reference));
  EXPECT_FALSE(object.Equals(nullptr));
  for (KSObject* o : {same, different, notSame, reference}) context.ReleaseObject(o);
  EXPECT_EQ(object.GetRefCount(), 1);
}

TEST_F(ContextTest, MemberOperationsOfAMemberlessObjectReleaseTheValueAndRaise) {
  KSObject* number = context.NewNumber(int32_t{3});
  KSObject* value = context.NewInteger(5, kIntegerInt64);
  // SetMember consumes one reference even when it refuses. The second one keeps the value alive,
  // so its count can be read afterwards: 2 before the call, 1 after it.
  KSObject::AddRef(value);  // watched
  EXPECT_EQ(number->SetMember(&context, u"x", value), nullptr);
  EXPECT_EQ(value->GetRefCount(), 1);
  EXPECT_EQ(PendingMessage(&context), u"メンバの変更は禁止されています");
  context.ClearException();
  // Brings the count back to 2, as CreateMember consumes a reference in the same way.
  KSObject::AddRef(value);
  EXPECT_EQ(number->CreateMember(&context, u"x", value), nullptr);
  EXPECT_EQ(value->GetRefCount(), 1);
  EXPECT_EQ(PendingMessage(&context), u"メンバの作成は禁止されています");
  context.ClearException();
  EXPECT_EQ(number->DeleteMember(&context, u"x"), nullptr);
  EXPECT_EQ(PendingMessage(&context), u"メンバの削除は禁止されています");
  context.ClearException();
  context.ReleaseObject(value);
  context.ReleaseObject(number);
}

TEST_F(ContextTest, TextOfAnObjectWithoutTextWritesNothing) {
  Plain object;
  TextSink sink;
  // The placeholder that ToString supplies for such an object must not reach the sink.
  object.AppendText(&sink, 3, MSystem::SString());
  EXPECT_EQ(sink.Size(), 0u);
  KSObject* number = context.NewInteger(-12, kIntegerInt64);
  number->AppendText(&sink, 3, MSystem::SString());
  EXPECT_EQ(sink.Text(), u"-12");
  context.ReleaseObject(number);
}

// A finaliser that stores this somewhere (here: into `kept`), as a script
// finaliser may; it counts its runs.
class Resurrecting : public KSObject {
 public:
  // Both pointers lead to locals of the test, which must outlive the object.
  Resurrecting(KSObject** kept, int* runs) : KSObject(nullptr, kKindOther, 0), m_kept(kept), m_runs(runs) {}
  void Finalize(KSContext* context) override {
    // Without this check the second release would store the object again and it would not go away.
    if (!IsFinalized()) {
      ++*m_runs;
      *m_kept = AddRef(this);
    }
    // The root call comes after the check, since IsFinalized is expected to answer true once the
    // root has run.
    KSObject::Finalize(context);
  }

 private:
  KSObject** m_kept;
  int* m_runs;
};

TEST_F(ContextTest, AFinaliserThatStoresThisKeepsTheObjectAndRunsOnce) {
  KSObject* kept = nullptr;
  int runs = 0;
  auto* object = new Resurrecting(&kept, &runs);
  // Sets a mark that would be lost if the object were reset in spite of having been stored.
  object->SetAttributes(kAttributeConst);
  // Gives up the sole reference. The finaliser takes a new one during this call, and the release
  // has to notice that and leave the object alive.
  context.ReleaseObject(object);
  ASSERT_EQ(kept, object);
  EXPECT_EQ(runs, 1);
  // Still whole: one reference (the stored one), not reset.
  EXPECT_EQ(kept->GetRefCount(), 1);
  EXPECT_EQ(kept->GetAttributes(), static_cast<uint32_t>(kAttributeConst));
  context.ReleaseObject(kept);  // now it goes, without a second run
  EXPECT_EQ(runs, 1);
}

TEST_F(ContextTest, AKindFifteenObjectReleasedWithoutContextIsNotFinalised) {
  KSObject* kept = nullptr;
  int runs = 0;
  auto* object = new Resurrecting(&kept, &runs);
  // Finalize needs a context and this path has none, so the object goes without being stored and
  // nothing is left to release.
  KSObject::ReleaseWithoutContext(object);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(kept, nullptr);
}

}  // namespace
