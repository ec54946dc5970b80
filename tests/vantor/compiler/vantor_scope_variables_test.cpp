// Variables of namespaces and classes compiled from sources: static data
// written at once, namespace and prototype elements, initialisers that run
// with the top-level code, and the messages of misplaced declarations.
#include <cstring>

#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_scope_variables_test {

// Compiles variable declarations at namespace and class scope and checks where each one ends up.
// Plain data lands as bytes in an arrangement's buffer, read through ReadMember, while objects
// become elements of a namespace, class or prototype, read through ElementText. Tests call Source,
// then look at Errors, at the messages in Text and at Trace, which collects the numbers the
// compiled code hands to put. One machine serves a whole test, so sources compiled in a loop take
// names of their own from Apart.
class VantorScopeVariables : public FunctionFixture {
 protected:
  // The bytes of a member of an arrangement's buffer.
  template <class T>
  static bool ReadMember(LArrangementBuffer& arrangement, const char16_t* name, T& value) {
    LArrangement::Element element;
    if (!arrangement.GetElement(element, name)) return false;
    std::shared_ptr<LArrayBufStorage> data = arrangement.GetBuffer();
    // The whole of T has to fit: four bytes at offset 12 pass in a 16-byte buffer and fail at
    // offset 13. The sum is taken in 64 bits so that a large offset cannot wrap.
    if (!data || int64_t(element.offset) + int64_t(sizeof(T)) > int64_t(data->GetBufferBytes())) return false;
    // Copying bytes needs no alignment at the offset and also works when T is an array.
    std::memcpy(&value, data->GetBuffer() + element.offset, sizeof(T));
    return true;
  }
  LArrangementBuffer& GlobalData() { return m_vm->m_globalNamespace->m_staticArrangement; }
  // The text of a String element of an object, "?" when there is none.
  static std::u16string ElementText(LObject* holder, const char16_t* name) {
    LPtr<LObject> element(holder->GetElementAs(name));
    // The text stays "?" when there is no element or it is null, which keeps both apart from an
    // empty string.
    LString text(u"?");
    if (element) element->AsString(text);
    return text;
  }
  // The text with each "#" replaced by a number of its own, so that cases
  // compiled on one machine declare apart.
  static std::u16string Apart(const char16_t* text, size_t number) {
    std::u16string result(text);
    const std::u16string suffix(LString().IntegerOf(int64_t(number)));
    // The search resumes where the number was put in, and since that holds no "#" the loop ends.
    // Every mark in one text gets the same number: with 3, "int a#; int a#;" becomes "int a3; int
    // a3;" and is still a repeated declaration.
    for (size_t at = result.find(u'#'); at != std::u16string::npos; at = result.find(u'#', at))
      result.replace(at, 1, suffix);
    return result;
  }
  bool Warned(int32_t code) const {
    const auto& warnings = m_compiler->warnings;
    return std::find(warnings.begin(), warnings.end(), code) != warnings.end();
  }
};

TEST_F(VantorScopeVariables, DataAtTheTopLevelIsWrittenAtOnce) {
  Source(u"int n = 3;\ndouble d = 1;\nubyte u = 300;\nint z;\nauto k = 40000000000;\nconst int c = 9;");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  // The starting values differ from the expected ones, z above all: it begins at -1 so that the 0
  // of a variable without an initialiser is seen to be read.
  int32_t n = 0, z = -1, c = 0;
  double d = 0;
  uint8_t u = 0;
  int64_t k = 0;
  ASSERT_TRUE(ReadMember(GlobalData(), u"n", n));
  ASSERT_TRUE(ReadMember(GlobalData(), u"d", d));
  ASSERT_TRUE(ReadMember(GlobalData(), u"u", u));
  ASSERT_TRUE(ReadMember(GlobalData(), u"z", z));
  ASSERT_TRUE(ReadMember(GlobalData(), u"k", k));
  ASSERT_TRUE(ReadMember(GlobalData(), u"c", c));
  EXPECT_EQ(n, 3);
  EXPECT_EQ(d, 1.0);
  // The value is cut to the type's width: 300 becomes 44.
  EXPECT_EQ(u, 300 & 0xFF);
  EXPECT_EQ(z, 0);
  // This number does not fit 32 bits, so auto has to choose a 64-bit type.
  EXPECT_EQ(k, 40000000000);
  EXPECT_EQ(c, 9);
  // Namespace members are public and static.
  LArrangement::Element element;
  ASSERT_TRUE(GlobalData().GetElement(element, u"n"));
  // The low two bits are the access field. Private sets both, so the field is compared as a whole.
  EXPECT_EQ(element.type.m_modifiers & 3, uint32_t(accessPublic));
  EXPECT_TRUE(element.type.m_modifiers & modifierStatic);
  // Functions read and write them.
  Source(u"long m = 5;\nlong twice() { m = m * 2; return m; }\n{ put(twice()); put(twice()); put(c); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  // The data outlives the source that declared it: m goes from 5 to 10 to 20, and c still holds
  // the 9 of the first source.
  EXPECT_EQ(Trace(), (std::vector<int64_t>{10, 20, 9}));
}

TEST_F(VantorScopeVariables, ObjectsBecomeNamespaceElements) {
  Source(u"String s = \"a\";\nString t;\nauto w = \"b\";\n{ put(s.length()); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  LNamespace* global = m_vm->m_globalNamespace.Ptr();
  EXPECT_EQ(ElementText(global, u"s"), u"a");
  EXPECT_EQ(ElementText(global, u"w"), u"b");
  // The index shows that t is declared. Its value alone would not, as a null element looks like a
  // missing one.
  ASSERT_GE(global->FindElementAs(u"t"), 0);
  LPtr<LObject> t(global->GetElementAs(u"t"));
  EXPECT_FALSE(t);
  LType* type = global->GetElementTypePtrAs(u"s");
  ASSERT_NE(type, nullptr);
  EXPECT_TRUE(type->IsStringObject());
  EXPECT_EQ(Trace(), std::vector<int64_t>{1});
}

TEST_F(VantorScopeVariables, ANonConstantObjectInitialiserRunsWithTheTopLevel) {
  // Here g puts 7, the statement puts 1 and the block puts 2, the length of "xy", so the trace
  // shows the order in which they ran.
  const std::u16string source =
      u"String g#() { put(7); return \"xy\"; }\nString s# = g#();\nput(1);\n{ put(s#.length()); }";
  // The initialiser has to work the same at both levels. Only message 176 depends on the level,
  // appearing at 4 and not at 3.
  for (int32_t level : {3, 4}) {
    SCOPED_TRACE(level);
    m_compiler->m_nWarningLevel = level;
    // The trace carries over between rounds on the same machine, so it is emptied before each one.
    Trace().clear();
    Source(Apart(source.c_str(), size_t(level)));
    EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
    EXPECT_EQ(HasMessageIn(Text(), 176), level == 4);
    // g runs once, when the top level runs, before the statements after it.
    EXPECT_EQ(Trace(), (std::vector<int64_t>{7, 1, 2}));
    EXPECT_EQ(ElementText(m_vm->m_globalNamespace.Ptr(), Apart(u"s#", size_t(level)).c_str()), u"xy");
  }
}

TEST_F(VantorScopeVariables, TheCommentGoesToTheFirstDeclarator) {
  Source(u"// counts things\nint a, b = 2, c;");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  LArrangement::Element a, b, c;
  ASSERT_TRUE(GlobalData().GetElement(a, u"a"));
  ASSERT_TRUE(GlobalData().GetElement(b, u"b"));
  ASSERT_TRUE(GlobalData().GetElement(c, u"c"));
  ASSERT_NE(a.type.GetComment(), nullptr);
  EXPECT_NE(std::u16string(*a.type.GetComment()).find(u"counts things"), std::u16string::npos);
  // A null comment means that none was attached. The later names share the statement but not its
  // comment.
  EXPECT_EQ(b.type.GetComment(), nullptr);
  EXPECT_EQ(c.type.GetComment(), nullptr);
  int32_t value = 0;
  ASSERT_TRUE(ReadMember(GlobalData(), u"b", value));
  EXPECT_EQ(value, 2);
}

TEST_F(VantorScopeVariables, ClassMembers) {
  Source(u"class K { String s = \"a\";\nint n;\nstatic int count = 4;\nstatic String name = \"k\";\npublic Object o; }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  LClass* k = m_vm->m_globalNamespace->GetLocalClassAs(u"K");
  ASSERT_NE(k, nullptr);
  // Members: by value in the member layout, objects in the prototype.
  LArrangement::Element n;
  ASSERT_TRUE(k->m_prototypeArrangement.GetElement(n, u"n"));
  // No access word was written, and in a class that means private. In a namespace the same
  // declaration is public.
  EXPECT_EQ(n.type.m_modifiers & 3, uint32_t(accessPrivate));
  LPtr<LObject> prototype(k->GetPrototypeObject());
  ASSERT_TRUE(prototype);
  EXPECT_EQ(ElementText(prototype.Ptr(), u"s"), u"a");
  LType s;
  prototype->GetElementTypeAs(s, u"s");
  EXPECT_TRUE(s.IsStringObject());
  EXPECT_EQ(s.m_modifiers & 3, uint32_t(accessPrivate));
  LType o;
  prototype->GetElementTypeAs(o, u"o");
  EXPECT_EQ(o.m_modifiers & 3, uint32_t(accessPublic));
  // Statics: the class's own data and elements.
  int32_t count = 0;
  ASSERT_TRUE(ReadMember(k->m_staticArrangement, u"count", count));
  EXPECT_EQ(count, 4);
  EXPECT_EQ(ElementText(k, u"name"), u"k");
  // A static is kept once with the class and takes no room in the layout of its objects.
  EXPECT_FALSE(k->m_prototypeArrangement.IsMember(u"count"));
}

TEST_F(VantorScopeVariables, MemberAccessByScope) {
  // Private in classes, public in structures and namespaces.
  struct Case {
    const char16_t* text;
    int32_t error;
  };
  const Case cases[] = {
      {u"class A# { long v = 1; }\n{ A# a = A#(); put(a.v); }", 51},
      {u"class A# { public long v; }\n{ A# a = A#(); a.v = 3; put(a.v); }", 0},
      {u"struct P# { long v; }\n{ P# p; p.v = 4; put(p.v); }", 0},
      {u"namespace N# { long v = 5; }\n{ put(N#.v); }", 0},
      {u"class A# { static long v = 6; }\n{ put(A#.v); }", 51},
      {u"class A# { public static long v = 6; }\n{ put(A#.v); }", 0},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    Trace().clear();
    Source(Apart(c.text, i));
    // Errors holds only those of the latest source: the first case fails with 51 and the next
    // expects none. For a failing case just the first error is compared, so others may follow it.
    if (c.error == 0) {
      EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
      EXPECT_EQ(Trace().size(), 1u);
    } else {
      ASSERT_FALSE(Errors().empty());
      EXPECT_EQ(Errors()[0], c.error) << LString(Text()).ToMultiByte();
    }
  }
}

TEST_F(VantorScopeVariables, AStructureMemberHoldsTheStructuresImage) {
  Source(u"struct P { int x = 5; int y = 6; }\nclass K { P p; P q[3]; }\nP g;");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  LClass* k = m_vm->m_globalNamespace->GetLocalClassAs(u"K");
  ASSERT_NE(k, nullptr);
  // Reading into an array makes T the array type, so both integers are bounds-checked and copied
  // in one go.
  int32_t p[2] = {0, 0};
  ASSERT_TRUE(ReadMember(k->m_prototypeArrangement, u"p", p));
  EXPECT_EQ(p[0], 5);
  EXPECT_EQ(p[1], 6);
  // Each of the three array elements holds its own image of P, which gives six integers: 5, 6
  // three times over.
  int32_t q[6] = {};
  ASSERT_TRUE(ReadMember(k->m_prototypeArrangement, u"q", q));
  EXPECT_EQ((std::vector<int32_t>(q, q + 6)), (std::vector<int32_t>{5, 6, 5, 6, 5, 6}));
  int32_t g[2] = {0, 0};
  ASSERT_TRUE(ReadMember(GlobalData(), u"g", g));
  EXPECT_EQ(g[1], 6);
}

TEST_F(VantorScopeVariables, MisplacedAndRepeatedDeclarations) {
  struct Case {
    const char16_t* text;
    int32_t error;
  };
  // Error 26 is a repeated name, 56 an unknown one and 20 an object inside a structure. Error 88
  // is a call as the initialiser of plain data, which is written at once, while an object's
  // initialiser may run with the top level. A String accepts the number 5.
  const Case cases[] = {
      {u"class M# { int a; int a; }", 26},
      {u"class M# { String a; String a; }", 26},
      {u"class M# { int a; String a; }", 0},  // data and elements are apart
      {u"int a#; int a#;", 26},
      {u"String s#; String s#;", 26},
      {u"long x# = nothing_here;", 56},
      {u"long f#() { return 1; } long y# = f#();", 88},
      {u"String v# = 5;", 0},
      {u"struct S# { String t; }", 20},
  };
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    Source(Apart(c.text, i));
    if (c.error == 0) {
      EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
    } else {
      ASSERT_FALSE(Errors().empty());
      EXPECT_EQ(Errors()[0], c.error) << LString(Text()).ToMultiByte();
    }
  }
}

TEST_F(VantorScopeVariables, FetchAddrObjectsWarn) {
  Source(u"fetch_addr Object p;");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  // The declaration compiles, so 164 has to be looked up among the warnings.
  EXPECT_TRUE(Warned(164));
}

}  // namespace
}  // namespace VantorCompilerTest
