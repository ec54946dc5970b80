// class, struct and namespace declarations compiled from sources and run:
// bases and interfaces, paths, forward declarations, generic classes kept
// as text and compiled per instance, and the messages of bad declarations.
#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_class_definitions_test {

// The tests share one pattern: Source compiles a text and runs its top-level block, put calls in
// that block fill Trace, and the classes left in the global namespace are then examined by name.
class VantorClassDefinitions : public FunctionFixture {
 protected:
  LClass* GlobalClass(const char16_t* name) { return m_vm->m_globalNamespace->GetLocalClassAs(name); }
  // The first error, or 0.
  int32_t FirstError() const { return Errors().empty() ? 0 : Errors()[0]; }
};

TEST_F(VantorClassDefinitions, AnOverrideIsCalledThroughTheBaseType) {
  // The variable is typed A but holds a B, so the first put must give 2; passing a real A to call
  // gives 1, which shows that the choice follows the object and not the declared type.
  Source(
      u"class A { public long v() { return 1; } }\n"
      u"class B extends A { public long v() { return 2; } }\n"
      u"long call(A a) { return a.v(); }\n"
      u"{ A a = B(); put(a.v()); put(call(A())); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{2, 1}));
  LClass* a = GlobalClass(u"A");
  LClass* b = GlobalClass(u"B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetSuperClass(), a);
  EXPECT_EQ(a->GetSuperClass(), m_vm->GetObjectClass());
  EXPECT_TRUE(a->IsCompleted());
  ASSERT_NE(Global(u"call"), nullptr);
  // The result alone could not show how the call was emitted, so the code of the function is
  // searched for exactly one virtual call.
  EXPECT_EQ(CountOfIn(Global(u"call"), 20), 1);  // call.virtual
  // Instances are of their own class, cloned from the prototype.
  LPtr<LObject> prototype(b->GetPrototypeObject());
  ASSERT_TRUE(prototype);
  EXPECT_EQ(prototype->m_class, b);
}

TEST_F(VantorClassDefinitions, AnInterfaceIsCallableThroughItsType) {
  // Named is not the superclass of Square, so n.code() has to find its method through the
  // interface. The two results, 44 and 4, differ so that a mixed-up method table would show.
  Source(
      u"class Shape { public long sides() { return 0; } }\n"
      u"class Named { public long code() { return 0; } }\n"
      u"class Square extends Shape implements Named { public long sides() { return 4; } "
      u"public long code() { return 44; } }\n"
      u"{ Named n = Square(); put(n.code()); Shape s = Square(); put(s.sides()); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{44, 4}));
  LClass* square = GlobalClass(u"Square");
  ASSERT_NE(square, nullptr);
  // Only the interface is listed here; the class after extends is kept apart as the superclass.
  ASSERT_EQ(square->GetImplementClasses().size(), 1u);
  EXPECT_EQ(square->GetImplementClasses()[0], GlobalClass(u"Named"));
}

TEST_F(VantorClassDefinitions, AStructureExtendsOneAndEmbedsTheOthers) {
  // The first name after extends becomes the superclass, here SA, and SB is embedded as a further
  // part with its own offset. The members of both must be reachable in SS next to its own c.
  Source(u"struct SA { int a; }\nstruct SB { long b; }\nstruct SS extends SA, SB { int c; }\nstruct SN { int n; }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  auto* s = dynamic_cast<LStructureClass*>(GlobalClass(u"SS"));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->GetSuperClass(), GlobalClass(u"SA"));
  ASSERT_EQ(s->GetImplementClasses().size(), 1u);
  EXPECT_EQ(s->GetImplementClasses()[0], GlobalClass(u"SB"));
  EXPECT_NE(s->GetStructureOffset(GlobalClass(u"SB")), nullptr);
  EXPECT_TRUE(s->m_prototypeArrangement.IsMember(u"a"));
  EXPECT_TRUE(s->m_prototypeArrangement.IsMember(u"b"));
  EXPECT_TRUE(s->m_prototypeArrangement.IsMember(u"c"));
  // Without extends: the generic structure class.
  EXPECT_EQ(GlobalClass(u"SN")->GetSuperClass(), m_vm->GetStructureClass());
}

TEST_F(VantorClassDefinitions, NamespacePathsAreCreatedAndReopened) {
  // The path A::B is opened before A has been declared by itself, so A must come into being on the
  // way. Opening either again has to add to the existing namespace, or f would be lost once h is
  // declared.
  Source(
      u"namespace A::B { long f() { return 5; } }\n"
      u"namespace A { long g() { return 6; } }\n"
      u"namespace A::B { long h() { return 7; } }\n"
      u"{ put(A::B::f()); put(A::g()); put(A::B::h()); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{5, 6, 7}));
  LPtr<LNamespace> a(m_vm->m_globalNamespace->GetLocalObjectAs(u"A"));
  ASSERT_TRUE(a);
  // A namespace and a class can sit under the same kind of entry; the failed cast proves that A
  // was made as a plain namespace.
  EXPECT_EQ(dynamic_cast<LClass*>(a.Ptr()), nullptr);
  LPtr<LNamespace> b(a->GetLocalObjectAs(u"B"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->GetParent(), a.Ptr());
}

TEST_F(VantorClassDefinitions, AForwardDeclarationIsCompletedByItsBody) {
  // The body of use calls a method of C at a point where only the name C is known, so the call can
  // be settled only once the later class body has been read.
  Source(u"class C;\nlong use(C c) { return c.v(); }\nclass C { public long v() { return 3; } }\n{ put(use(C())); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{3});
  ASSERT_NE(GlobalClass(u"C"), nullptr);
  EXPECT_TRUE(GlobalClass(u"C")->IsCompleted());
}

TEST_F(VantorClassDefinitions, MethodBodiesSeeWhatIsDeclaredBelowThem) {
  // Each part adds its own digit: 1 from Q, 10 from helper and 100 from count make 111, so a wrong
  // sum tells which of the later declarations was not seen.
  Source(
      u"class P { public long v() { Q q = Q(); return q.w() + helper() + count; } }\n"
      u"class Q { public long w() { return 1; } }\n"
      u"long helper() { return 10; }\n"
      u"long count = 100;\n"
      u"{ P p = P(); put(p.v()); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), std::vector<int64_t>{111});
}

TEST_F(VantorClassDefinitions, CommentsGoToTheDeclaredObject) {
  Source(u"// the shape\nclass Shape { }\nnamespace Plain { }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  LClass* shape = GlobalClass(u"Shape");
  ASSERT_NE(shape, nullptr);
  ASSERT_TRUE(shape->m_comment);
  // Only the words are searched for, so the test does not depend on how the comment's marks and
  // spacing are stored.
  EXPECT_NE(std::u16string(*shape->m_comment).find(u"the shape"), std::u16string::npos);
}

TEST_F(VantorClassDefinitions, BadDeclarations) {
  struct Case {
    const char16_t* text;
    int32_t error;
  };
  // An error of 0 means that any message will do. The rows use different names because they run on
  // one machine, where a declaration left by an earlier row would otherwise collide. Order matters
  // within a row: a namespace after a class of that name gives 136, a class after a namespace
  // gives 133.
  const Case cases[] = {
      {u"class D1 { }\nclass D1 { }", 25},
      {u"struct D2 { int a; }\nstruct D2 { int b; }", 25},
      {u"struct D3s { int a; }\nclass D3 extends D3s { }", 133},
      {u"class D4c { }\nstruct D4 extends D4c { }", 135},
      {u"class D5 { }\nnamespace D5 { }", 136},
      {u"namespace D6 { }\nclass D6 { }", 133},
      {u"{ class D7 { } }", 46},
      {u"long d8() { class D8 { } return 1; }", 46},
      {u"class 9x { }", 57},
      {u"class D10 extends", 72},
      {u"class D11 extends int { }", 133},
      {u"class D12 extends Nowhere12 { }", 0},
      {u"class D13 extends Object", 129},
      {u"class D14 { long a; ", 62},
      {u"class D15<T U> { }", 79},
      {u"class D16<T> { }\nclass D16<U> { }", 25},
      {u"class D17<int> { }", 0},
      {u"class D18;\nclass D18x extends D18 { }", 15},
      {u"class D19 extends String { }", 134},
      {u"class ;", 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    Source(c.text);
    if (c.error == 0) {
      // Any message, but one.
      EXPECT_FALSE(Errors().empty());
    } else {
      // Only the first error is compared, since a broken declaration may bring further messages in
      // its wake.
      EXPECT_EQ(FirstError(), c.error) << LString(Text()).ToMultiByte();
    }
  }
}

TEST_F(VantorClassDefinitions, AGenericIsCompiledOncePerInstance) {
  // This first source has no instance, so the generic must be found only as a generic, and no
  // class may exist under G or G<int>.
  Source(u"class G<T> { public T v; public long size() { return sizeof(T); } }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_NE(m_vm->m_globalNamespace->GetLocalGenericAs(u"G"), nullptr);
  EXPECT_EQ(GlobalClass(u"G"), nullptr);
  // Nothing is compiled before an instance is asked for.
  EXPECT_EQ(GlobalClass(u"G<int>"), nullptr);
  // Asking for G<int> twice must be harmless. G<long> is printed first, so the sizes come out as 8
  // and then 4.
  Source(u"class G<int>;\nclass G<int>;\n{ G<long> a = G<long>(); G<long> b = G<long>(); put(a.size()); "
         u"G<int> c = G<int>(); put(c.size()); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{8, 4}));
  LClass* gi = GlobalClass(u"G<int>");
  LClass* gl = GlobalClass(u"G<long>");
  ASSERT_NE(gi, nullptr);
  ASSERT_NE(gl, nullptr);
  EXPECT_TRUE(gi->IsCompleted());
  // A second compilation of the same instance would leave two methods named size; one in each
  // class shows that later mentions reuse the first result.
  EXPECT_EQ(Methods(gi, u"size").size(), 1u);
  EXPECT_EQ(Methods(gl, u"size").size(), 1u);
  LArrangement::Element v;
  ASSERT_TRUE(gl->m_prototypeArrangement.GetElement(v, u"v"));
  // The field declared as T must have taken the type argument, long, in this instance.
  EXPECT_EQ(v.type.m_code, typeInt64);
}

TEST_F(VantorClassDefinitions, GenericStructuresNamespacesAndPaths) {
  // The values in order: 1 + 2 gives 3, two longs of 8 bytes give 16, a single long gives 8, then
  // the namespace variable's 2 and the method's 12.
  Source(
      u"struct Pair<T> { T a; T b; }\n"
      u"namespace Box<T> { T held = 2; long size() { return sizeof(T); } }\n"
      u"class Outer::Inner { public long v() { return 12; } }\n"
      u"{ Pair<int> p; p.a = 1; p.b = 2; put(p.a + p.b); put(sizeof(Pair<long>)); put(Box<long>::size()); "
      u"put(Box<long>::held); Outer::Inner i = Outer::Inner(); put(i.v()); }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  EXPECT_EQ(Trace(), (std::vector<int64_t>{3, 16, 8, 2, 12}));
  EXPECT_NE(dynamic_cast<LStructureClass*>(GlobalClass(u"Pair<int>")), nullptr);
  // The path's first name was made with the declared kind.
  EXPECT_NE(GlobalClass(u"Outer"), nullptr);
}

TEST_F(VantorClassDefinitions, AGenericWithoutEndStopsWithAnError) {
  // R<int> needs R<R<int>>, which needs R<R<R<int>>>, and so on without end. The compiler has to
  // stop by itself with a message; either of two codes is accepted for it.
  Source(u"class R<T> { R<R<T>> r; }\nR<int> x;");
  ASSERT_FALSE(Errors().empty());
  const int32_t first = Errors()[0];
  EXPECT_TRUE(first == 72 || first == 31) << first;
  // A generic structure and namespace too.
  Source(u"struct RS<T> { RS<RS<T>> r; }\nRS<int> y;");
  EXPECT_FALSE(Errors().empty());
}

TEST_F(VantorClassDefinitions, DeepNestingIsRefused) {
  std::u16string text;
  // The braces are balanced and the names N0 to N399 all differ, so the depth of 400 is the only
  // thing left to refuse. The expected code, 31, is also one of the two accepted for the endless
  // generic.
  for (int i = 0; i < 400; i++) text += u"namespace N" + std::u16string(LString().IntegerOf(int64_t(i))) + u" { ";
  for (int i = 0; i < 400; i++) text += u"} ";
  Source(text);
  EXPECT_EQ(FirstError(), 31);
}

}  // namespace
}  // namespace VantorCompilerTest
