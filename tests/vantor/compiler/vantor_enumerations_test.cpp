// Enumerations compiled from sources: their values and masks read back by
// running code, the types they declare, "using" placing the enumerators in
// the namespace, and the errors of the declaration.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "vantor_function_test.h"
#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/vantor_namespace.h"

namespace VantorCompilerTest {
namespace vantor_enumerations_test {

// Each test compiles a declaration, lets put record what running code sees, and then often fetches
// the class from the global namespace to check its mask, element type or scope flag. Declarations
// outlive the Source call that made them, so a later script can use an enumeration or function of
// an earlier one. For the same reason the tables, which reuse the name E, remove it from the
// namespace after each case.
class VantorEnumDeclarations : public FunctionFixture {
 protected:
  // Gives null both when the name is missing and when it belongs to another kind of class, so
  // callers check the result before they use it.
  LEnumerativeClass* Enumeration(const char16_t* name) {
    return dynamic_cast<LEnumerativeClass*>(m_vm->m_globalNamespace->GetLocalClassAs(name));
  }
  // Entries at the same index in warnings and warningLevels belong together. The result holds one
  // level for each warning with this code, so its size is also their number.
  std::vector<int32_t> WarningsOf(int32_t code) const {
    std::vector<int32_t> levels;
    for (size_t i = 0; i < m_compiler->warnings.size(); i++)
      if (m_compiler->warnings[i] == code) levels.push_back(m_compiler->warningLevels[i]);
    return levels;
  }
};

TEST_F(VantorEnumDeclarations, ValuesCountUpAndTheMaskHoldsTheirBits) {
  struct Case {
    const char16_t* source;
    std::vector<int64_t> values;
    // The values joined by bitwise or: 4 and 5 give 5, 0x40 and 2 give 0x42. A negative value is
    // sign-extended to 64 bits first, so -1 sets every bit, even with a short base.
    uint64_t mask;
  };
  // An enumerator without a value takes the one before it plus 1, and an expression may use
  // earlier enumerators by their bare names: with A = 1, B = A << 2 is 4 and C becomes 5.
  const Case cases[] = {
      {u"enum E { A, B, C } put(E.A); put(E.B); put(E.C);", {0, 1, 2}, 3},
      {u"enum E { A = 4, B } put(E.A); put(E.B);", {4, 5}, 5},
      {u"enum E { A = -1, B } put(E.A); put(E.B);", {-1, 0}, ~uint64_t(0)},
      {u"enum E { A, B, } put(E.B);", {1}, 1},
      {u"enum E { A = 1, B = A << 2, C } put(E.B); put(E.C);", {4, 5}, 5},
      {u"enum E { A = 0x40, B = 2 } put(E.A | E.B);", {0x42}, 0x42},
      {u"enum E<long> { A = 0x100000000, B } put(E.B);", {0x100000001}, 0x100000001},
      {u"enum E<void> { A, B } put(E.B);", {1}, 1},  // no type named: int
      {u"enum E { A = 1.5, B } put(E.A); put(E.B);", {1, 2}, 3},  // converted to int
      {u"enum E<const short> { A = -2, B } put(E.A); put(E.B);", {-2, -1}, ~uint64_t(0)},
      {u"enum E<uint8> { A = 250, B } put(E.B);", {251}, 251},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.source).ToMultiByte());
    Trace().clear();
    Source(c.source);
    EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
    EXPECT_EQ(Trace(), c.values);
    LEnumerativeClass* cls = Enumeration(u"E");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->GetValueMask(), c.mask);
    // The object and the type are separate entries and both must go, as a second enum E in the
    // same namespace is refused with 25.
    m_vm->m_globalNamespace->m_objects.erase(u"E");
    m_vm->m_globalNamespace->m_types.erase(u"E");
  }
}

TEST_F(VantorEnumDeclarations, TheBaseTypeSetsSizeAndRange) {
  // Without a base type the enumeration holds int (signed, 4 bytes); with
  // <uint8> one unsigned byte, so a step below 0 wraps to 255.
  Source(
      u"enum E { A }\n"
      u"enum U<uint8> { A }\n"
      u"long down(long which) { if (which == 0) { E e = E.A; --e; return e; } U u = U.A; --u; return u; }\n"
      u"put(sizeof(E)); put(sizeof(U)); put(down(0)); put(down(1));");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{4, 1, -1, 255}));
  ASSERT_NE(Enumeration(u"E"), nullptr);
  ASSERT_NE(Enumeration(u"U"), nullptr);
  EXPECT_EQ(Enumeration(u"E")->GetElementTypeRef().m_code, typeInt32);
  EXPECT_EQ(Enumeration(u"U")->GetElementTypeRef().m_code, typeUint8);
  // Every type name of the enumeration is its alias, marked with the class.
  const LType* type = m_vm->m_globalNamespace->GetLocalTypeAs(u"U");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->m_code, typeUint8);
  ASSERT_TRUE(type->GetAlias());
  EXPECT_EQ(type->GetAlias()->m_enumClass, Enumeration(u"U"));
}

TEST_F(VantorEnumDeclarations, UsingPlacesTheEnumeratorsInTheNamespace) {
  Source(u"enum using F { P, Q } put(Q); put(F.Q);");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{1, 1}));
  ASSERT_NE(Enumeration(u"F"), nullptr);
  EXPECT_TRUE(Enumeration(u"F")->IsUsingScope());
  // Without it the bare name is unknown.
  Source(u"enum G { R } put(R);");
  // Stops the test here if nothing was reported, since front() needs a vector that is not empty.
  ASSERT_FALSE(Errors().empty());
  EXPECT_EQ(Errors().front(), 56);
  ASSERT_NE(Enumeration(u"G"), nullptr);
  EXPECT_FALSE(Enumeration(u"G")->IsUsingScope());
}

TEST_F(VantorEnumDeclarations, FlagValuesConvertWithoutWarningOthersWarn) {
  // The mask is 1 | 2 | 4 = 7. The value 3 has no enumerator of its own, but its bits all lie
  // within the mask, so it converts without a warning.
  Source(u"enum F { A = 1, B = 2, C = 4 }\nvoid g() { F f = 3; F h = F.C; }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_TRUE(WarningsOf(165).empty());
  // 8 has a bit outside the mask 7, which gives one warning 165 and no error. F is still known
  // from the script before.
  Source(u"void k() { F f = 8; }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(WarningsOf(165).size(), 1u);
}

TEST_F(VantorEnumDeclarations, NonIntegralBasesNeedValues) {
  // D.Y * 2 is 5.0, which the long return type turns into 5.
  Source(u"enum D<double> { X = 1.5, Y = 2.5 }\nlong twice() { return D.Y * 2; }\nput(twice());");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{5});
  ASSERT_NE(Enumeration(u"D"), nullptr);
  // A double base has no bit mask, so the checks below depend on the enumerators' values
  // themselves.
  EXPECT_EQ(Enumeration(u"D")->GetValueMask(), 0u);
  double number = 2.5;
  uint64_t bits;
  // LValue takes the raw 64 bits of the double, so they are copied as bytes; a cast would convert
  // 2.5 to the integer 2.
  std::memcpy(&bits, &number, sizeof bits);
  EXPECT_TRUE(Enumeration(u"D")->IsEnumValue(LValue(typeDouble, bits)));
  // 2.0 lies between X and Y but equals neither, so it must be refused.
  number = 2.0;
  std::memcpy(&bits, &number, sizeof bits);
  EXPECT_FALSE(Enumeration(u"D")->IsEnumValue(LValue(typeDouble, bits)));
  Source(u"enum S<String> { HI = \"hi\", LO = \"lo\" }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  ASSERT_NE(Enumeration(u"S"), nullptr);
  LPtr<LObject> lo(Enumeration(u"S")->GetObjectAs(u"LO"));
  ASSERT_TRUE(lo);
  LString text;
  lo->AsString(text);
  EXPECT_EQ(std::u16string(text), u"lo");
}

TEST_F(VantorEnumDeclarations, DeclarationErrors) {
  struct Case {
    const char16_t* source;
    int32_t code;
  };
  // X fails because a double base does not count up and needs a value. The call g() is refused as
  // a value even though g is already compiled and just returns 1.
  const Case cases[] = {
      {u"enum E<double> { X }", 41},
      {u"void f() { enum E { A } }", 46},
      {u"long g() { return 1; } enum E { A = g() }", 42},
      {u"enum E { A B }", 129},
      {u"enum E A }", 129},
      {u"enum E<int { A }", 63},
      {u"enum int { A }", 57},
      {u"enum E { A, A }", 26},
      {u"enum E { A = }", 67},  // the expression's own message
      {u"enum E { 5 }", 57},
      {u"enum E { A,", 62},
      {u"enum", 31},
      {u"enum E { A } enum E { B }", 25},
      {u"enum E<nosuchtype> { A }", 55},
      {u"enum E { A } void f() { E.A = 3; }", 108},
      {u"enum E { A = \"text\" }", 124},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.source).ToMultiByte());
    Source(c.source);
    ASSERT_FALSE(Errors().empty());
    // Only the first code is compared, so further errors that follow from the same text do not
    // matter.
    EXPECT_EQ(Errors().front(), c.code) << LString(Text()).ToMultiByte();
    m_vm->m_globalNamespace->m_objects.erase(u"E");
    m_vm->m_globalNamespace->m_types.erase(u"E");
  }
  // After an error in the list the statements that follow still compile.
  Source(u"enum E { A B }\nlong after() { return 3; }");
  EXPECT_NE(Global(u"after"), nullptr);
}

TEST_F(VantorEnumDeclarations, GrowingStaticDataKeepsEarlierCodeReadingIt) {
  // A static int of the global namespace, read by a compiled function
  // through a Pointer into the namespace's data.
  LNamespace* global = m_vm->m_globalNamespace.Ptr();
  {
    // Held while the member is added and its bytes are written. The block ends before Source is
    // called, so the lock is not kept during compilation.
    std::lock_guard<std::recursive_mutex> lock(global->GetLock());
    ASSERT_TRUE(global->m_staticArrangement.AddMember(u"counter", LType(typeInt32, accessPublic | modifierStatic)));
    // Fetched after AddMember, so that the buffer already has room for counter.
    std::shared_ptr<LArrayBufStorage> buffer = global->m_staticArrangement.GetBuffer();
    ASSERT_TRUE(buffer);
    LArrangement::Element element;
    ASSERT_TRUE(global->m_staticArrangement.GetElement(element, u"counter"));
    const int32_t value = 41;
    std::memcpy(buffer->data() + element.offset, &value, sizeof value);
  }
  // Compiled while the static data is still small. It is not compiled again, so the later call
  // runs this same code.
  Source(u"long get() { return counter; }");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  // Thousands of enumerators placed in the same data move its bytes.
  std::u16string list = u"enum using Many { ";
  // Gives M0 to M3999, where each value equals the number in its name. The comma left after the
  // last one is allowed in an enumerator list.
  for (int i = 0; i < 4000; i++) list += u"M" + std::u16string(LString().IntegerOf(int64_t(i))) + u", ";
  Source(list + u"}");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  // get() can return 41 only if its Pointer still reaches counter after the data has moved, and
  // M3999 shows that the last enumerator was placed as well.
  Source(u"put(get()); put(M3999);");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{41, 3999}));
}

TEST_F(VantorEnumDeclarations, CommentsGoToTheClassAndTheNamespace) {
  // The comment before the enum belongs to the class, while the one before A inside the list is
  // kept by the namespace that holds the enumeration.
  Source(u"// colours\nenum E {\n// the first\nA, B }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  LEnumerativeClass* cls = Enumeration(u"E");
  ASSERT_NE(cls, nullptr);
  ASSERT_TRUE(cls->m_comment);
  EXPECT_NE(std::u16string(*cls->m_comment).find(u"colours"), std::u16string::npos);
  bool found = false;
  // The namespace may hold other comments too, so one match anywhere in its list is enough.
  for (const auto& comment : m_vm->m_globalNamespace->m_comments)
    found = found || std::u16string(*comment).find(u"the first") != std::u16string::npos;
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace VantorCompilerTest
