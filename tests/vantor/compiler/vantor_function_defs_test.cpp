// Function, operator and constructor definitions in a class body,
// constructor initialiser lists over native bases that trace their
// constructors, parameter lists and constant initialisers, and function
// names converted to function types.
#include <cstring>

#include "vantor_function_test.h"

namespace VantorCompilerTest {
namespace vantor_function_defs_test {

// Each native constructor below pushes its own number, so a test reads from one shared list which
// constructor ran, with which arguments and in what order. This one takes no argument and leaves a
// plain 1.
void BaseMake(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LObject> self(arguments.NextObject());
  Trace().push_back(1);
}
// The object under construction is the first argument, so it has to be taken before the integer.
// The sum keeps the value readable: Base(5) leaves 1005, which can't be confused with the 1 of the
// constructor without arguments.
void BaseMakeWith(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LObject> self(arguments.NextObject());
  Trace().push_back(1000 + arguments.NextInt32());
}
// Packs both arguments into one entry: pos(3, 4) gives 2000 + 3 * 10 + 4 = 2034. Swapped arguments
// would show as 2043, as long as the tests keep to single digits.
void PairMake(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LObject> self(arguments.NextObject());
  const int32_t a = arguments.NextInt32();
  const int32_t b = arguments.NextInt32();
  Trace().push_back(2000 + a * 10 + b);
}
// Has nothing to do when run; the modifier test registers it as Point.f so that the declaration
// "native int f();" has an entry to bind to.
void PointF(LContext&) {}

// Sets up the native classes that script classes are built on: Base with two tracing constructors,
// Bare with none, and the structure Pair. A test usually calls Derived for an open class,
// ClassBody to compile source text into it, and then inspects the messages and methods or runs the
// constructor through Construct and compares Trace().
class VantorFunctionDefs : public FunctionFixture {
 protected:
  void SetUp() override {
    // The base fixture goes first, since the lines after it already use m_vm.
    FunctionFixture::SetUp();
    // The trace's native as a global function too, for class bodies.
    auto prototype = std::make_shared<LPrototype>(nullptr, accessPublic | modifierStatic);
    prototype->m_arguments.push_back(LValue(typeInt64, 0));
    // Runs parallel to m_arguments: the 1 marks the single int64 parameter as having no default,
    // so put must be given its value.
    prototype->m_argNoDefault.push_back(1);
    LPtr<LFunctionObj> put(new LFunctionObj(m_vm->GetFunctionClass(), prototype));
    put->SetNativeEntry(TracePut, 0);
    LPtr<LFunctionObj> replaced(m_vm->m_globalNamespace->AddFunctionAs(u"put", put.Ptr()));
    m_base = NativeClass(u"Base", true);
    m_bare = NativeClass(u"Bare", false);
    MakePair();
  }

  // Builds and completes a native class under the Object class and returns a borrowed pointer. The
  // constructors flag picks between a table with two overloads of <init> and one that holds just
  // the null row that ends a table.
  LClass* NativeClass(const char16_t* name, bool constructors) {
    auto* cls = new LClass(m_vm, nullptr, m_vm->GetClassClass(), name);
    m_vm->m_globalNamespace->AddClassAs(name, cls);
    // Gives up the creating reference once the global namespace has the class. The pointer stays
    // in use below and in the fixture's fields because the namespace keeps the class alive.
    LPtr<LClass>::Release(cls);
    EXPECT_TRUE(cls->AddSuperClass(m_vm->GetObjectClass()));
    static const LNativeFuncDesc functions[] = {
        {u"<init>", BaseMake, 0, u"public", u"void", u"", nullptr, nullptr},
        {u"<init>", BaseMakeWith, 0, u"public", u"void", u"int x", nullptr, nullptr},
        {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static const LNativeFuncDesc none[] = {{nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr}};
    const LNativeClassDesc description{constructors ? functions : none, nullptr, nullptr, nullptr, nullptr};
    cls->ImplementNativeClass(description);
    cls->CompleteClass();
    return cls;
  }
  // Pair is a structure class, so a member of that type can be built in an initialiser list and
  // its two ints can be filled by a constant initialiser. Its one constructor needs both
  // arguments, so there is none to run for a member that the list leaves out.
  void MakePair() {
    auto* s = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), u"Pair");
    m_vm->m_globalNamespace->AddClassAs(u"Pair", s);
    LPtr<LClass>::Release(s);
    ASSERT_TRUE(s->AddSuperClass(m_vm->GetStructureClass()));
    static const LNativeVariableDesc variables[] = {
        {u"a", u"public", u"int", nullptr, nullptr, nullptr},
        {u"b", u"public", u"int", nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    static const LNativeFuncDesc functions[] = {
        {u"<init>", PairMake, 0, u"public", u"void", u"int a, int b", nullptr, nullptr},
        {nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    const LNativeClassDesc description{functions, nullptr, variables, nullptr, nullptr};
    s->ImplementNativeClass(description);
    // The variables a and b have just been added, so the instance size is worked out again before
    // the class is completed.
    s->UpdateInstanceDataSize();
    s->CompleteClass();
    m_pair = s;
  }
  // A script class over base with the members of the table.
  LClass* Derived(const char16_t* name, LClass* base, const LNativeVariableDesc* members = nullptr) {
    LClass* cls = ScriptClass(name, base);
    if (members) cls->AddNativeVariables(members, nullptr);
    cls->UpdateInstanceDataSize();
    return cls;
  }
  // The class's only constructor run on a new instance.
  void Construct(LClass* cls, std::vector<LValue> arguments = {}) {
    cls->CompleteClass();
    const std::vector<LFunctionObj*> constructors = Own(cls, u"<init>");
    ASSERT_EQ(constructors.size(), 1u);
    LPtr<LObject> object(cls->NewInstance());
    ASSERT_TRUE(object);
    // The object goes in as argument zero, typed as the class being built, which is where the
    // native constructors also expect to find it. For D1 the call receives the object and then 5.
    arguments.insert(arguments.begin(), LValue(LType(cls), object));
    const auto run = Run(constructors[0], arguments.data(), int32_t(arguments.size()));
    EXPECT_FALSE(run.exception);
  }

  // The class's own overloads of a name (inherited ones left out).
  static std::vector<LFunctionObj*> Own(LClass* cls, const char16_t* name) {
    std::vector<LFunctionObj*> own;
    for (LFunctionObj* function : Methods(cls, name))
      if (function->m_prototype && function->m_prototype->m_ownerClass == cls) own.push_back(function);
    return own;
  }

  LClass* m_base = nullptr;
  LClass* m_bare = nullptr;
  LClass* m_pair = nullptr;
};

// The two members differ in what an initialiser list may do with them: pos has a constructor and
// can be named there, while count is a plain int and naming it is error 140.
const LNativeVariableDesc kHolderMembers[] = {
    {u"pos", u"public", u"Pair", nullptr, nullptr, nullptr},
    {u"count", u"public", u"int", nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Listed entries run in the order written, then a base that the list left out gets its constructor
// without arguments, and the body comes last. D4 shows all three: pos(1, 2) leaves 2012, the
// unlisted Base leaves 1, and put(9) leaves 9. In D5 Base is listed after pos, so 1006 follows
// 2034 and no extra 1 appears.
TEST_F(VantorFunctionDefs, InitialiserListsAndRemainingBasesConstructInOrder) {
  struct Case {
    const char16_t* name;
    bool bare;
    const char16_t* body;
    std::vector<LValue> arguments;
    std::vector<int64_t> trace;
  };
  const Case cases[] = {
      {u"D1", false, u"D1(int x) : Base(x) { put(7); }", {LValue(typeInt32, 5)}, {1005, 7}},
      {u"D2", false, u"D2() { put(7); }", {}, {1, 7}},
      {u"D3", true, u"D3() { put(7); }", {}, {7}},
      {u"D4", false, u"D4() : pos(1, 2) { put(9); }", {}, {2012, 1, 9}},
      {u"D5", false, u"D5() : pos(3, 4), Base(6) { put(9); }", {}, {2034, 1006, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.body).ToMultiByte());
    // The trace is shared by all cases, so entries of the previous constructor would otherwise
    // lead the next comparison.
    Trace().clear();
    // With Bare as the base there is no constructor to call, so D3 expects only the 7 from its
    // body. The unlisted member pos leaves no entry in D1 to D3 either.
    LClass* cls = Derived(c.name, c.bare ? m_bare : m_base, kHolderMembers);
    ClassBody(cls, c.body);
    EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
    Construct(cls, c.arguments);
    EXPECT_EQ(Trace(), c.trace);
  }
}

// Covers entries that can't be initialised (140), a base listed twice (28), broken syntax after a
// name (129 and 60), arguments that fit no constructor (100) and something that is no name at all
// (31).
TEST_F(VantorFunctionDefs, InitialiserListErrors) {
  struct Case {
    const char16_t* body;
    int32_t code;
  };
  const Case cases[] = {
      {u"E() : count(0) {}", 140},
      {u"E() : Base(1), Base(2) {}", 28},
      {u"E() : nothing(1) {}", 140},
      {u"E() : Base {}", 129},
      {u"E() : Base(1 {}", 60},
      {u"E() : Base(\"x\") {}", 100},
      {u"E() : 5 {}", 31},
      // The rest of the list is passed over; the body still compiles.
      {u"E() : Base(1), Base(2), pos(1, 2) { put(1); }", 28},
      {u"E() : Base(\"x\"), pos(1, 2) { put(1); }", 100},
  };
  // Each case has a class of its own: the global namespace keeps them.
  std::u16string name = u"E0";
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.body).ToMultiByte());
    // Steps the digit from E1 up to E9, which exactly serves the nine cases. A tenth would turn it
    // into a colon and no longer give a usable class name.
    name[1]++;
    std::u16string body = c.body;
    // A constructor must carry the name of its class, so the leading E of the text is swapped for
    // the current name: "E() : 5 {}" becomes "E1() : 5 {}" in the first such position.
    body.replace(0, 1, name);
    LClass* cls = Derived(name.c_str(), m_base, kHolderMembers);
    ClassBody(cls, body);
    ASSERT_FALSE(Errors().empty());
    EXPECT_EQ(Errors()[0], c.code) << LString(Text()).ToMultiByte();
    // Code 105 is what a function head without a body gets. Its absence shows that the compiler
    // still found the body after giving up on the list.
    EXPECT_EQ(std::count(Errors().begin(), Errors().end(), 105), 0) << LString(Text()).ToMultiByte();
  }
}

// A definition has two results, a method named "operator" plus the sign and an entry in the
// class's operator table. The table entry must point at the same function object as the method.
TEST_F(VantorFunctionDefs, OperatorDefinitionsRegisterTheirOperators) {
  LClass* point = Derived(u"Point", m_base);
  ClassBody(point,
            u"public int operator + (Point p) { return 1; }\n"
            u"public Point operator - () { return null; }\n"
            u"public int operator / () { return 1; }\n"
            u"public int operator [] (int i) { return i; }\n");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  const std::vector<LFunctionObj*> plus = Methods(point, u"operator +");
  ASSERT_EQ(plus.size(), 1u);
  LBinaryOperator* binary = point->FindBinaryOperator(C().FindOperator(u"+"), LType(point), 3);
  ASSERT_NE(binary, nullptr);
  EXPECT_EQ(binary->function, plus[0]);
  EXPECT_EQ(binary->rightType.m_class, point);
  const std::vector<LFunctionObj*> minus = Methods(point, u"operator -");
  ASSERT_EQ(minus.size(), 1u);
  LUnaryOperator* unary = point->FindUnaryOperator(C().FindOperator(u"-"), 3);
  ASSERT_NE(unary, nullptr);
  EXPECT_EQ(unary->function, minus[0]);
  // Division has no unary form, so the definition without parameters compiles and stays reachable
  // as a method, but no unary operator is recorded for it.
  EXPECT_EQ(Methods(point, u"operator /").size(), 1u);
  EXPECT_EQ(point->FindUnaryOperator(C().FindOperator(u"/"), 3), nullptr);
  EXPECT_EQ(Methods(point, u"operator []").size(), 1u);
}

TEST_F(VantorFunctionDefs, ConstructorsAreTheirClassesOwn) {
  LClass* point = Derived(u"Point", m_base);
  ClassBody(point, u"Point(int x, int y) { }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  const std::vector<LFunctionObj*> constructors = Own(point, u"<init>");
  ASSERT_EQ(constructors.size(), 1u);
  // A constructor is written without a return type, and its prototype then holds the plain object
  // type. The object itself is not among the parameters, so Point(int x, int y) counts two.
  EXPECT_TRUE(constructors[0]->m_prototype->m_returnType.IsPlainObject());
  EXPECT_EQ(constructors[0]->m_prototype->m_arguments.size(), 2u);
  EXPECT_EQ(constructors[0]->m_prototype->m_argNames[1], u"y");

  // The same text in a class called Other names no constructor of that class, so it must fail and
  // leave nothing under <init>. Bare is the base here, which adds no constructors of its own.
  LClass* other = Derived(u"Other", m_bare);
  ClassBody(other, u"Point(int x, int y) { }");
  EXPECT_FALSE(Errors().empty());
  EXPECT_TRUE(Own(other, u"<init>").empty());
}

TEST_F(VantorFunctionDefs, HeadsAndTheirModifiers) {
  // Has to be registered before the first case is compiled, because that case declares f as native
  // in the class Point.
  m_vm->AddNativeFunction(u"Point.f", PointF);
  struct Case {
    const char16_t* text;
    std::vector<int32_t> errors;
    std::vector<int32_t> warnings;
  };
  const Case cases[] = {
      {u"native int f();", {}, {}},
      {u"int g();", {105}, {}},
      {u"abstract int h() { return 1; }", {106}, {}},
      {u"abstract int h2();", {}, {}},
      {u"native int n() { return 1; }", {106}, {}},
      {u"fetch_addr int k() { return 1; }", {}, {173}},
      {u"@override int z() { return 1; }", {}, {174}},
      {u"int operator @ () { return 1; }", {31}, {}},
      {u"int operator [ ) (int i) { return 1; }", {129}, {}},
      {u"int operator + { return 1; }", {78}, {}},
      {u"int operator % % () { return 1; }", {78}, {}},
  };
  // One class collects the definitions of the whole table. The checks after the loop rely on this
  // when they look for f, k and z.
  LClass* point = Derived(u"Point", m_base);
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    ClassBody(point, c.text);
    // After a broken head its body stands as a statement of its own.
    if (c.errors.empty()) {
      EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
    } else {
      ASSERT_FALSE(Errors().empty());
      EXPECT_EQ(Errors().front(), c.errors.front()) << LString(Text()).ToMultiByte();
    }
    // Warnings are compared as a complete list, unlike errors, where the first one decides. A
    // stray warning in any case therefore fails the test.
    EXPECT_EQ(m_compiler->warnings, c.warnings);
  }
  const std::vector<LFunctionObj*> bound = Methods(point, u"f");
  ASSERT_EQ(bound.size(), 1u);
  EXPECT_TRUE(bound[0]->m_native);
  ASSERT_EQ(Methods(point, u"k").size(), 1u);
  EXPECT_NE(Methods(point, u"k")[0]->m_prototype->m_modifiers & modifierFetchAddr, 0u);
  // Registered all the same.
  EXPECT_EQ(Methods(point, u"z").size(), 1u);
  // An override of an inherited method needs no warning (a private one is
  // not inherited).
  ClassBody(point, u"public int w() { return 1; }");
  // Completed before Deeper is derived from it, so that w is in place as an inherited method when
  // the override is checked.
  point->CompleteClass();
  LClass* derived = Derived(u"Deeper", point);
  ClassBody(derived, u"@override public int w() { return 2; }");
  EXPECT_TRUE(m_compiler->warnings.empty()) << LString(Text()).ToMultiByte();
}

TEST_F(VantorFunctionDefs, ParameterLists) {
  // An ordinary function gives the default "= g()" something that resolves but is no constant,
  // which yields 88 instead of a message about an unknown name.
  LFunctionObj* callee = MakeFunction(u"g", LType(typeInt32), {});
  LPtr<LFunctionObj> replaced(m_vm->m_globalNamespace->AddFunctionAs(u"g", callee));

  // Parses up to the closing bracket and returns the character the parser stands on. The first
  // check expects ')', so the list ends at its terminator without consuming it.
  const auto read = [&](const char16_t* text, LPrototype& prototype) {
    Restart();
    LStringParser parser(text);
    C().ParseArgumentList(parser, prototype, nullptr, u")");
    return parser.CurrentChar();
  };
  {
    LPrototype prototype;
    EXPECT_EQ(read(u"int a, String b = null, double c = 1.5)", prototype), u')');
    EXPECT_TRUE(Errors().empty());
    ASSERT_EQ(prototype.m_arguments.size(), 3u);
    EXPECT_EQ(prototype.m_argNames, (std::vector<LString>{u"a", u"b", u"c"}));
    EXPECT_FALSE(prototype.HasDefaultAt(0));
    EXPECT_TRUE(prototype.HasDefaultAt(1));
    // A default of null leaves no object in the value, so the object can't tell whether a default
    // exists. HasDefaultAt is the test for that.
    EXPECT_FALSE(prototype.m_arguments[1].m_object);
    EXPECT_EQ(prototype.m_arguments[1].m_type.m_class, m_vm->GetStringClass());
    ASSERT_TRUE(prototype.HasDefaultAt(2));
    double c = 0;
    // The slot holds the bits of the double, so they are copied out rather than converted as an
    // integer.
    std::memcpy(&c, &prototype.m_arguments[2].m_slot, sizeof c);
    EXPECT_EQ(c, 1.5);
  }
  struct Case {
    const char16_t* text;
    size_t arguments;
    std::vector<int32_t> errors;
  };
  const Case cases[] = {
      {u"int a = g())", 1, {88}},
      {u"int a int b)", 1, {79}},
      {u"int)", 1, {}},
      {u"void)", 0, {}},
      {u")", 0, {}},
      {u"int a, 5)", 1, {}},
      {u"int a, int b, )", 2, {}},
      {u"TVec v, int[4] w)", 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    LPrototype prototype;
    read(c.text, prototype);
    EXPECT_EQ(prototype.m_arguments.size(), c.arguments);
    // Names and parameters stay parallel even when a parameter has no name, as in "int)", which
    // still yields one entry in each list.
    EXPECT_EQ(prototype.m_argNames.size(), prototype.m_arguments.size());
    // A case with an empty list leaves its messages unchecked; for "int a, 5)" only the parameter
    // count of 1 is asserted.
    if (!c.errors.empty()) {
      EXPECT_EQ(Errors(), c.errors);
    }
  }
  {
    // Structures and data arrays are passed as pointers.
    LPrototype prototype;
    read(u"TVec v, int[4] w)", prototype);
    ASSERT_EQ(prototype.m_arguments.size(), 2u);
    EXPECT_TRUE(prototype.m_arguments[0].m_type.IsPointer());
    EXPECT_TRUE(prototype.m_arguments[1].m_type.IsPointer());
  }
}

// The comment stands after the comma, yet it belongs to the parameter before it: a gets the text
// and b gets none. The line break in the source ends the comment so that b is still parsed.
TEST_F(VantorFunctionDefs, AParameterCommentReachesItsType) {
  LClass* point = Derived(u"Point", m_base);
  ClassBody(point, u"void m(int a, // the first\n int b) { }");
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  const std::vector<LFunctionObj*> methods = Methods(point, u"m");
  ASSERT_EQ(methods.size(), 1u);
  const LType::LComment* comment = methods[0]->m_prototype->m_arguments[0].m_type.GetComment();
  ASSERT_NE(comment, nullptr);
  EXPECT_NE(std::u16string(*comment).find(u"the first"), std::u16string::npos);
  EXPECT_EQ(methods[0]->m_prototype->m_arguments[1].m_type.GetComment(), nullptr);
}

// The buffer has room for six ints and starts with every byte 0xFF, so an untouched word reads as
// -1. That makes short lists, early stops and writes past the type visible: "[1, 2, 3, 4]" for
// int[3] reports 40 and leaves the fourth word at -1, and "[1 ; 2]" reports 80 after the 1 is
// already stored.
TEST_F(VantorFunctionDefs, ConstantInitialisersWriteThroughAPointer) {
  const auto typeOf = [&](const char16_t* text) {
    LStringParser parser(text);
    LType type;
    EXPECT_TRUE(parser.NextTypeExpr(type, true, m_vm, nullptr, true, true));
    return type;
  };
  struct Case {
    const char16_t* type;
    const char16_t* text;
    std::vector<int32_t> words;  // the buffer's int words afterwards
    std::vector<int32_t> errors;
  };
  const Case cases[] = {
      {u"int[3]", u"[1, 2, 3]", {1, 2, 3, -1, -1, -1}, {}},
      {u"int[3]", u"[1, 2,]", {1, 2, -1, -1, -1, -1}, {}},
      {u"int[3]", u"[1, 2, 3, 4]", {1, 2, 3, -1, -1, -1}, {40}},
      {u"int[3]", u"[]", {-1, -1, -1, -1, -1, -1}, {}},
      {u"int[3]", u"1", {-1, -1, -1, -1, -1, -1}, {39}},
      {u"int[3]", u"[1 ; 2]", {1, -1, -1, -1, -1, -1}, {80}},
      {u"Pair", u"{1}", {1, -1, -1, -1, -1, -1}, {}},
      {u"Pair", u"{1, 2, 3}", {1, 2, -1, -1, -1, -1}, {40}},
      {u"Pair[2]", u"[{1, 2}, {3, 4}]", {1, 2, 3, 4, -1, -1}, {}},
      {u"int", u"7 * 6", {42, -1, -1, -1, -1, -1}, {}},
      {u"int", u"g()", {-1, -1, -1, -1, -1, -1}, {88}},
      {u"String", u"\"x\"", {-1, -1, -1, -1, -1, -1}, {39}},
      {u"int[2][2]", u"[[1, 2], [3, 4]]", {1, 2, 3, 4, -1, -1}, {}},
  };
  // Makes g() a valid call, so the case that uses it fails for not being constant (88) and writes
  // nothing.
  LFunctionObj* callee = MakeFunction(u"g", LType(typeInt32), {});
  LPtr<LFunctionObj> replaced(m_vm->m_globalNamespace->AddFunctionAs(u"g", callee));
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    Restart();
    auto buffer = std::make_shared<LArrayBufStorage>(24);
    std::memset(buffer->data(), 0xFF, 24);
    // The pointer starts at offset 0 and is typed as int for all cases; the layout comes from the
    // type passed to the parser. In Pair[2] the second element therefore lands in words 2 and 3.
    LPtr<LPointerObj> pointer(new LPointerObj(m_vm->GetPointerClassOf(LType(typeInt32)), buffer, 0));
    LStringParser parser(c.text);
    C().ParseConstInitializer(parser, typeOf(c.type), pointer.Ptr(), nullptr, u";");
    std::vector<int32_t> words(6);
    std::memcpy(words.data(), buffer->data(), 24);
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(Errors(), c.errors);
  }
}

// A name with several overloads is resolved by the exact signature of the target type. The second
// overload is the one asked for first, so picking by position would not pass.
TEST_F(VantorFunctionDefs, FunctionNamesMeetFunctionTypes) {
  LFunctionObj* byInt = MakeFunction(u"f", LType(), {Param(typeInt32)});
  LFunctionObj* byDouble = MakeFunction(u"f", LType(), {Param(typeDouble)});
  LFunctionList list;
  list.AddFunction(byInt);
  list.AddFunction(byDouble);
  const auto typeOf = [&](const char16_t* text) {
    LStringParser parser(text);
    LType type;
    EXPECT_TRUE(parser.NextTypeExpr(type, true, m_vm, nullptr, true, true));
    return type;
  };
  const auto cast = [&](const char16_t* type) {
    Restart();
    auto set = std::make_shared<LExprValue>(m_vm->GetFunctionClass(), &list);
    return C().CastFunctionValueTo(set, typeOf(type));
  };
  XValue chosen = cast(u"Function<void(double)>");
  EXPECT_TRUE(Errors().empty());
  EXPECT_EQ(chosen->GetConstFunction(), byDouble);
  // The bare type gives no signature to choose by, so 104 is reported with the name and the first
  // function added is used.
  chosen = cast(u"Function");
  EXPECT_EQ(Errors(), std::vector<int32_t>{104});
  EXPECT_TRUE(Said(u"'f'"));
  EXPECT_EQ(chosen->GetConstFunction(), byInt);
  // None of these matches an overload exactly: long is neither int nor double, int is the wrong
  // result type, and two parameters are one too many. No conversion is tried, and the result
  // carries no function.
  for (const char16_t* type : {u"Function<void(long)>", u"Function<int(double)>", u"Function<void(int,int)>"}) {
    SCOPED_TRACE(LString(type).ToMultiByte());
    chosen = cast(type);
    EXPECT_EQ(Errors(), std::vector<int32_t>{102});
    EXPECT_EQ(chosen->GetConstFunction(), nullptr);
  }
  // A null constant becomes a null constant of the type.
  Restart();
  const LType target = typeOf(u"Function<void(int)>");
  XValue null = C().CastFunctionValueTo(std::make_shared<LExprValue>(), target);
  EXPECT_TRUE(Errors().empty());
  EXPECT_TRUE(null->IsConstExpr());
  EXPECT_EQ(null->m_value.m_type.m_class, target.m_class);
  EXPECT_FALSE(null->m_value.m_object);
  // A member operator function is no function object.
  Restart();
  // A record on the stack is enough, since the message is made from the operator code and the
  // owner class. The value below keeps a plain pointer to it, so it has to outlive the conversion.
  LBinaryOperator record;
  record.code = C().FindOperator(u"+");
  record.ownerClass = m_cmp;
  auto operatorValue = std::make_shared<LExprValue>(LType(m_vm->GetFunctionClass()), nullptr, true, false,
                                                    LExprValue::exprOperatorDef);
  operatorValue->m_pOperatorDef = &record;
  C().CastFunctionValueTo(operatorValue, target);
  EXPECT_EQ(Errors(), std::vector<int32_t>{124});
  EXPECT_TRUE(Said(u"Cmp::operator +"));
}

}  // namespace
}  // namespace VantorCompilerTest
