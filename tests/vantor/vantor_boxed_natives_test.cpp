// Integer and Double objects made through their classes' "<init>" natives
// (run as the machine's function objects), their texts and clones, and the
// enumeration classes' value test and copies.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_pointer.h"

namespace vantor_boxed_natives_test {

using namespace Vantor;
using VantorTest::MachineFixture;

// Runs the constructors of the Integer and Double classes as function objects of the machine, then
// checks boxed values and enumeration classes without running any script. Init looks a constructor
// up through Constructor and calls it synchronously with a receiver and one 64-bit word, and a
// failure comes back as an exception in the result. The enumeration tests use a second fixture
// that registers classes in the global namespace of the machine and asks them which values they
// accept.
class VantorBoxedNatives : public MachineFixture {
 protected:
  // The name leads to a list of indexes into m_functions, of which the first is used. The pointer
  // is borrowed from the table, and null means that the class has no such function.
  LFunctionObj* Constructor(LClass* cls) {
    LFunctionTable& table = cls->GetFunctionTable();
    auto found = table.m_names.find(u"<init>");
    if (found == table.m_names.end() || found->second.empty()) return nullptr;
    return table.m_functions[size_t(found->second[0])].Ptr();
  }
  LContext::CallResult Init(LClass* cls, LObject* self, uint64_t word) {
    // The argument value takes over a reference to the receiver, so one is added for it and the
    // caller keeps its own. The receiver may be null here.
    LPtr<LObject>::AddRef(self);
    // The word is passed as an Int64 for both classes. For a Double it holds the bits of the
    // number, not a number to be converted.
    LValue arguments[2] = {LValue(self), LValue(typeInt64, word)};
    return m_context->SyncCallFunction(Constructor(cls), arguments, 2);
  }
  static std::u16string Text(LObject& object) {
    LString text;
    EXPECT_TRUE(object.AsString(text));
    return text;
  }
};

TEST_F(VantorBoxedNatives, ConstructorsSetTheValueOfTheirOwnKindOnly) {
  LClass* integers = m_vm->GetIntegerClass();
  LClass* doubles = m_vm->GetDoubleClass();
  ASSERT_TRUE(Constructor(integers) && Constructor(doubles));
  EXPECT_EQ(Constructor(integers)->m_constExpr, 1);

  LPtr<LIntegerObj> integer(new LIntegerObj(integers, 0));
  EXPECT_FALSE(Init(integers, integer.Ptr(), uint64_t(INT64_MIN)).exception);
  EXPECT_EQ(integer->m_value, INT64_MIN);
  EXPECT_EQ(Text(*integer), u"-9223372036854775808");
  LPtr<LDoubleObj> number(new LDoubleObj(doubles, 0));
  // Were the word converted as an integer, the result would be a huge whole number instead of
  // -2.25.
  EXPECT_FALSE(Init(doubles, number.Ptr(), std::bit_cast<uint64_t>(-2.25)).exception);
  EXPECT_EQ(number->m_value, -2.25);

  // Another receiver, or none: NullPointerException, nothing changed, no
  // result.
  const struct {
    LClass* cls;
    LObject* receiver;
  } refused[] = {{integers, number.Ptr()}, {doubles, integer.Ptr()}, {integers, nullptr}, {doubles, nullptr}};
  for (const auto& r : refused) {
    // No object here holds 77, so a store made before the receiver check would show in the two
    // comparisons after the loop.
    LContext::CallResult result = Init(r.cls, r.receiver, 77);
    ASSERT_TRUE(result.exception);
    EXPECT_EQ(result.exception->m_class->m_name, u"NullPointerException");
    LString message;
    result.exception->AsString(message);
    EXPECT_EQ(message, u"null ポインタを参照しています");
  }
  EXPECT_EQ(integer->m_value, INT64_MIN);
  EXPECT_EQ(number->m_value, -2.25);
}

TEST_F(VantorBoxedNatives, ClonesAreDistinctWithEqualValues) {
  LPtr<LIntegerObj> integer(new LIntegerObj(m_vm->GetIntegerClass(), 42));
  LPtr<LDoubleObj> number(new LDoubleObj(m_vm->GetDoubleClass(), 0.5));
  // The casts give both pointers one type, which the braced list needs to be deduced.
  for (LObject* original : {static_cast<LObject*>(integer.Ptr()), static_cast<LObject*>(number.Ptr())}) {
    for (bool duplicate : {false, true}) {
      LPtr<LObject> copy(duplicate ? original->DuplicateObject() : original->CloneObject());
      ASSERT_TRUE(copy);
      EXPECT_NE(copy.Ptr(), original);
      EXPECT_EQ(copy->m_class, original->m_class);
      // The copy starts with a single reference, which the LPtr takes over; a higher count would
      // leak it.
      EXPECT_EQ(copy->m_refCount, 1);
      EXPECT_EQ(Text(*copy), Text(*original));
    }
  }
  LPtr<LIntegerObj> copy(static_cast<LIntegerObj*>(integer->CloneObject()));
  copy->m_value = 7;
  EXPECT_EQ(integer->m_value, 42);
}

TEST(VantorDoubleText, FourteenDigitsWithExponentAndTheOpenRange) {
  // Finite texts keep their point even without a fraction, so 100 reads "100." and 0 reads "0.".
  // Small values change to an exponent between 0.001 and 0.0005.
  const struct {
    double value;
    const char16_t* text;
  } cases[] = {
      {100.0, u"100."},
      {0.001, u"0.001"},
      {0.0005, u"5.E-4"},
      {1e8, u"1.E+8"},
      {1.5e10, u"1.5E+10"},
      {-2.25, u"-2.25"},
      {0.0, u"0."},
      // Where 14 fraction digits leave 64 bits.
      {100000.0, u"100000."},
      {9.5e6, u"9.5E+6"},
      {-123456.5, u"-123456.5"},
      {std::numeric_limits<double>::infinity(), u"inf"},
      {-std::numeric_limits<double>::infinity(), u"-inf"},
      {std::numeric_limits<double>::quiet_NaN(), u"nan"},
  };
  for (const auto& c : cases) {
    LDoubleObj number(nullptr, c.value);
    LString text;
    EXPECT_TRUE(number.AsString(text));
    EXPECT_EQ(text, c.text) << c.value;
  }
  // Every finite value between 1e4 and 1e9 has digits.
  for (double value = 1e4; value < 1e9; value *= 1.37) {
    LDoubleObj number(nullptr, value);
    LString text;
    number.AsString(text);
    EXPECT_NE(text, u"nan") << value;
  }
}

TEST(VantorDoubleText, IntegersTruncateTowardZero) {
  const struct {
    double value;
    int64_t integer;
  } cases[] = {{2.9, 2}, {-2.9, -2}, {std::numeric_limits<double>::quiet_NaN(), INT64_MIN}, {1e19, INT64_MIN}};
  for (const auto& c : cases) {
    LDoubleObj number(nullptr, c.value);
    int64_t integer = 0;
    // The conversion reports success even for NaN and for 1e19, which exceeds the Int64 range of
    // about 9.22e18. Only the value INT64_MIN marks them.
    EXPECT_TRUE(number.AsInteger(integer));
    EXPECT_EQ(integer, c.integer) << c.value;
  }
}

class VantorEnumerations : public MachineFixture {
 protected:
  LEnumerativeClass* Enumeration(const char16_t* name, const LType& type) {
    auto* e = new LEnumerativeClass(m_vm, m_vm->m_globalNamespace.Ptr(), m_vm->GetClassClass(), name, type);
    m_vm->m_globalNamespace->AddClassAs(name, e);
    // The namespace keeps its own reference, so the one from new is dropped here. The returned
    // pointer is borrowed and lives as long as the class stays registered.
    LPtr<LClass>::Release(e);
    return e;
  }
  LValue Text(const char16_t* text) {
    return LValue(LType(m_vm->GetStringClass()), new LStringObj(m_vm->GetStringClass(), text));
  }
  // The word holds the bits of a double whichever code is given, so a typeFloat value is not
  // narrowed first.
  static LValue Real(int32_t code, double value) { return LValue(code, std::bit_cast<uint64_t>(value)); }
};

TEST_F(VantorEnumerations, ValuesByKind) {
  LEnumerativeClass* flags = Enumeration(u"Flags", LType());
  // An integer is accepted when it has no bits outside the mask: 3 fits within 7, 8 does not, and
  // 0 always fits. With all its bits set, -1 is refused.
  flags->SetValueMask(7);
  LEnumerativeClass* small = Enumeration(u"Small", LType(typeUint8));
  small->SetValueMask(0x30);
  LEnumerativeClass* halves = Enumeration(u"Halves", LType(typeDouble));
  // For reals the defined objects decide instead of a mask: 1.5 equals a member, while 1.0 lies
  // between two members and is refused.
  halves->DefineObjectAs(u"Half", LType(m_vm->GetDoubleClass()), new LDoubleObj(m_vm->GetDoubleClass(), 0.5));
  halves->DefineObjectAs(u"OneAndHalf", LType(m_vm->GetDoubleClass()), new LDoubleObj(m_vm->GetDoubleClass(), 1.5));
  LEnumerativeClass* names = Enumeration(u"Names", LType(m_vm->GetStringClass()));
  names->DefineObjectAs(u"A", LType(m_vm->GetStringClass()), new LStringObj(m_vm->GetStringClass(), u"Alpha"));
  // With no members defined, not even 0.0 is a value of this enumeration.
  LEnumerativeClass* empty = Enumeration(u"Empty", LType(typeFloat));
  LEnumerativeClass* other = Enumeration(u"Other", LType(typeBoolean));
  // Even a mask with every bit set does not make an integer acceptable to a Boolean enumeration.
  other->SetValueMask(~0ull);

  const struct {
    LEnumerativeClass* enumeration;
    LValue value;
    bool accepted;
  } cases[] = {
      {flags, LValue(typeInt32, 0), true},
      {flags, LValue(typeInt32, 3), true},
      {flags, LValue(typeInt64, 7), true},
      {flags, LValue(typeInt32, 8), false},
      {flags, LValue(typeInt32, uint64_t(-1)), false},
      {flags, LValue(typeUint8, 1), true},
      // Kinds that differ.
      {flags, LValue(typeBoolean, 1), false},
      {flags, Real(typeDouble, 1.0), false},
      {flags, Text(u"1"), false},
      {small, LValue(typeInt32, 0x20), true},
      {small, LValue(typeInt32, 0x40), false},
      {halves, Real(typeDouble, 1.5), true},
      {halves, Real(typeFloat, 0.5), true},
      {halves, Real(typeDouble, 1.0), false},
      {halves, LValue(typeInt32, 1), false},
      {empty, Real(typeDouble, 0.0), false},
      {names, Text(u"Alpha"), true},
      {names, Text(u"alpha"), false},
      {names, Text(u"Alph"), false},
      {names, Text(u"Alpha "), false},
      {names, LValue(LType(m_vm->GetStringClass()), nullptr), false},
      {names, LValue(typeInt32, 0), false},
      {other, LValue(typeInt32, 0), false},
  };
  // c is a reference into the array, so the pointer difference gives the row number for the
  // message.
  for (const auto& c : cases)
    EXPECT_EQ(c.enumeration->IsEnumValue(c.value), c.accepted) << "row " << (&c - cases);
}

TEST_F(VantorEnumerations, ValueTypeUsingAndMaskSurviveCopies) {
  LEnumerativeClass* plain = Enumeration(u"Plain", LType());
  // A default LType turns into Int32 as the value type.
  EXPECT_EQ(plain->GetElementTypeRef().m_code, typeInt32);
  EXPECT_FALSE(plain->IsUsingScope());
  EXPECT_EQ(plain->GetValueMask(), 0u);
  LEnumerativeClass* bytes = Enumeration(u"Bytes", LType(typeUint8));
  bytes->SetUsingScope(true);
  bytes->SetValueMask(0x81);
  for (bool duplicate : {false, true}) {
    LPtr<LObject> copy(duplicate ? bytes->DuplicateObject() : bytes->CloneObject());
    auto* e = dynamic_cast<LEnumerativeClass*>(copy.Ptr());
    ASSERT_TRUE(e);
    EXPECT_NE(e, bytes);
    EXPECT_EQ(e->GetElementTypeRef().m_code, typeUint8);
    EXPECT_TRUE(e->IsUsingScope());
    EXPECT_EQ(e->GetValueMask(), 0x81u);
    // Bit 0x80 is part of 0x81, so this shows that the copy also tests values with the mask it
    // carries.
    EXPECT_TRUE(e->IsEnumValue(LValue(typeInt32, 0x80)));
  }
}

TEST_F(VantorEnumerations, LayoutMemberTestIsExact) {
  LArrangementBuffer layout;
  ASSERT_TRUE(layout.AddMember(u"Value", LType(typeInt32)));
  // A difference in case, a missing last letter, a trailing space and an empty name must each fail
  // to match.
  for (const char16_t* name : {u"value", u"Valu", u"Value ", u""}) EXPECT_FALSE(layout.IsMember(name));
  EXPECT_TRUE(layout.IsMember(u"Value"));
}

}  // namespace
