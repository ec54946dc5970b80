// Prototypes, function tables and code buffers.
#include <gtest/gtest.h>

#include <algorithm>

#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_function_table.h"
#include "vantor_test_machine.h"


namespace vantor_function_obj_test {
using namespace Vantor;
using VantorTest::BalancedTest;
using VantorTest::TestMachine;

// Shared fixture for the tests on prototypes, function objects and tables. Prototype and Function
// build the pieces, and a test wraps each raw function in an LPtr, or keeps it in a list of the
// fixture, so that nothing outlives the machine m_vm.
class VantorFunctions : public BalancedTest {
 protected:
  // Kept objects must go while m_vm still stands. As a member it is destroyed only after TearDown,
  // so releasing here, ahead of the base class's TearDown, keeps the order right.
  void TearDown() override {
    m_vm.ReleaseKept();
    BalancedTest::TearDown();
  }
  // Each parameter is a value of the given type code with 0 stored in it. m_argNoDefault stays
  // empty, so a test that needs its arguments to be mandatory fills it in itself, as
  // VantorOverloads::Method does.
  std::shared_ptr<LPrototype> Prototype(int32_t returnCode, std::vector<int32_t> parameters, uint32_t modifiers = 1) {
    auto prototype = std::make_shared<LPrototype>();
    prototype->m_returnType = LType(returnCode);
    prototype->m_modifiers = modifiers;
    for (int32_t code : parameters) prototype->m_arguments.emplace_back(code, 0);
    return prototype;
  }
  // Returns a new object with its first reference not yet owned by anyone. The caller hands it to
  // an LPtr, which takes that reference over without adding one; the exact reference counts
  // checked below rest on this.
  LFunctionObj* Function(std::shared_ptr<LPrototype> prototype) {
    return new LFunctionObj(m_vm->GetFunctionClass(), std::move(prototype));
  }
  TestMachine m_vm;
};


TEST_F(VantorFunctions, CallableWithDefaultsAndConversions) {
  // An object parameter whose default is the null object of no class has
  // no default; the int parameter defaults to 5.
  auto prototype = std::make_shared<LPrototype>();
  prototype->m_arguments.emplace_back();
  prototype->m_arguments.emplace_back(typeInt32, 5);
  const LType object, integer(typeInt32);
  const struct {
    std::vector<LType> arguments;
    bool callable;
  } cases[] = {
      {{}, false},
      {{object}, true},
      {{object, integer}, true},
      {{object, LType(typeInt8)}, true},
      {{object, integer, integer}, false},
      {{integer}, false},
  };
  // A call fits when each given type converts to its parameter and what is left over has a
  // default. {object} passes because the int falls back to 5, {} fails because the object has
  // nothing to fall back to, and {integer} fails because a number does not convert to an object.
  for (const auto& k : cases) EXPECT_EQ(prototype->IsCallableWith(k.arguments), k.callable) << k.arguments.size();
}

TEST_F(VantorFunctions, PrototypeTextsAndEquivalence) {
  LClass* owner = m_vm.Keep(new LClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), u"Owner"));
  auto plain = Prototype(typeInt64, {});
  LString text;
  plain->GetPrototypeString(text);
  EXPECT_EQ(text, u"long()");
  auto method = Prototype(typeInt64, {typeInt32, typeDouble}, accessPublic | modifierConst);
  method->m_ownerClass = owner;
  method->m_captureTypes = {LType(typeInt8)};
  method->GetPrototypeString(text);
  // The order of the text is fixed: return type, parameters, captured types in square brackets,
  // then const and the owner class. The plain prototype above has neither captures nor owner, so
  // those parts vanish entirely.
  EXPECT_EQ(text, u"long(int,double)[byte]const Owner");
  auto copy = std::make_shared<LPrototype>(*method);
  EXPECT_TRUE(copy->IsEquivalent(*method));
  copy->m_modifiers &= ~modifierConst;
  // Clearing the const bit alone breaks equivalence, while the argument comparison below does not
  // look at the method's own modifiers and still succeeds.
  EXPECT_FALSE(copy->IsEquivalent(*method));
  EXPECT_TRUE(copy->IsEqualArguments({LType(typeInt32), LType(typeDouble)}));
  // The types must agree in their modifier word too: a const double is not equal to a double,
  // although the type codes are the same.
  EXPECT_FALSE(copy->IsEqualArguments({LType(typeInt32), LType(typeDouble, modifierConst)}));
  EXPECT_FALSE(copy->IsEqualArguments({LType(typeInt32)}));
}

TEST_F(VantorFunctions, TableAdditionsAndLookups) {
  LFunctionTable table;
  LPtr<LFunctionObj> a(Function(Prototype(typeInt64, {typeInt32})));
  LPtr<LFunctionObj> b(Function(Prototype(typeInt64, {typeDouble})));
  LPtr<LFunctionObj> secret(Function(Prototype(typeInt64, {}, accessPrivate)));
  LFunctionTable::AddResult result;
  table.AddFunction(result, u"f", a.Ptr());
  EXPECT_EQ(result.index, 0);
  table.AddFunction(result, u"f", b.Ptr());
  EXPECT_EQ(result.index, 1);
  // The index in the result is the position in the whole table; m_overloadIndex counts only among
  // functions of the same name. Here both are 1 because "f" is the only name so far.
  EXPECT_EQ(b->m_overloadIndex, 1u);
  EXPECT_EQ(table.AppendFunction(u"Secret", secret.Ptr()), 2);
  // Override-only without an exact match adds nothing.
  LPtr<LFunctionObj> stray(Function(Prototype(typeInt64, {typeInt8})));
  table.AddFunction(result, u"f", stray.Ptr(), nullptr, true);
  EXPECT_FALSE(result.replaced);
  // With nothing replaced, the index equals the table's length, one past the last entry. Callers
  // must look at result.replaced before using it as a position.
  EXPECT_EQ(result.index, 3);
  EXPECT_EQ(table.GetFunctionCount(), 3u);
  EXPECT_EQ(table.FindFunction(u"f", {LType(typeDouble)}, nullptr, accessPublic), 1);
  // FindFunction wants equal parameter types and does no conversion. A byte would widen to the int
  // of a, yet the answer is -1; FindCallableFunction is the lookup that converts.
  EXPECT_EQ(table.FindFunction(u"f", {LType(typeInt8)}, nullptr, accessPublic), -1);
  EXPECT_EQ(table.FindFunction(u"Secret", {}, nullptr, accessPublic), -1);
  EXPECT_EQ(table.FindFunction(u"Secret", {}, nullptr, accessPrivate), 2);
  // A null owner accepts functions of any class. Naming a class restricts the search to it, and b
  // has no owner, so the same types that gave 1 above give -1.
  EXPECT_EQ(table.FindFunction(u"f", {LType(typeDouble)}, m_vm->GetObjectClass(), accessPublic), -1);
  // GetFunctionAt hands out a reference of its own, which the LPtr must take over or the count of
  // b would stay too high.
  LPtr<LFunctionObj> at(table.GetFunctionAt(1));
  EXPECT_EQ(at.Ptr(), b.Ptr());
  EXPECT_EQ(table.GetFunctionAt(3), nullptr);
  EXPECT_EQ(table.GetFunctionAt(-1), nullptr);
  // Names are sorted by code unit, not in the order of insertion: "S" is 0x53 and comes before "f"
  // at 0x66.
  EXPECT_EQ(*table.GetFunctionNames(), (std::vector<LString>{u"Secret", u"f"}));
  LFunctionTable copy = table;
  copy.HidePrivateFunctions();
  // Copying a table shares its functions. Hiding therefore puts a changed copy into this table's
  // slot and leaves the shared object alone, which is why secret is still private in the next
  // check.
  EXPECT_EQ(copy.m_functions[2]->GetAccess(), accessHidden);
  EXPECT_EQ(secret->GetAccess(), accessPrivate);
  EXPECT_EQ(a->m_refCount.load(), 3);  // the test, the table and its copy
  // A list of the functions of indices, in their order, out of range skipped.
  auto list = table.MakeFunctionList({1, 7, -1, 0});
  ASSERT_EQ(list->m_functions.size(), 2u);
  EXPECT_EQ(list->m_functions[0].Ptr(), b.Ptr());
  EXPECT_EQ(list->m_functions[1].Ptr(), a.Ptr());
  // The list holds a reference to each function in it, so a goes from 3 to 4, and back to 3 once
  // the list is dropped.
  EXPECT_EQ(a->m_refCount.load(), 4);
  list.reset();
  EXPECT_EQ(a->m_refCount.load(), 3);
}

TEST(VantorCodeBuffer, WordsAndLocalScopes) {
  static_assert(sizeof(LCodeBuffer::Word) == 16);
  LCodeBuffer code;
  EXPECT_EQ(code.Begin(), code.End());
  auto outer = std::make_shared<LLocalVarArray>();
  auto inner = std::make_shared<LLocalVarArray>();
  // Each scope is given as variables, first index and end index, with the end excluded. Index 3 is
  // already inside the inner scope, 5 is outside it again, and 10 is past both.
  code.m_localScopes = {{outer, 0, 10}, {inner, 3, 5}};
  const struct {
    int32_t index;
    size_t count;
  } cases[] = {{0, 1}, {3, 2}, {4, 2}, {5, 1}, {9, 1}, {10, 0}, {-1, 0}};
  for (const auto& k : cases) {
    std::vector<LCodeBuffer::LocalScope> scopes;
    code.GetLocalVarArraysAt(k.index, scopes);
    EXPECT_EQ(scopes.size(), k.count) << k.index;
  }
  std::vector<LCodeBuffer::LocalScope> scopes;
  code.GetLocalVarArraysAt(4, scopes);
  // Scopes come out in the order of m_localScopes, so with the outer one stored first the
  // innermost is the last.
  EXPECT_EQ(scopes[1].variables, inner);
  // Three owners: the local pointer, the buffer's own scope list and the copy in scopes. The
  // result shares the variable array rather than duplicating it.
  EXPECT_EQ(inner.use_count(), 3);
}


// A class Cls in the package pkg, for the names and texts of methods.
class VantorFunctionNames : public VantorFunctions {
 protected:
  // The class is created inside the package, so its full name is pkg.Cls. The package is held by
  // the fixture's own LPtr, not by the machine, which is why it needs a step of its own in
  // TearDown.
  void SetUp() override {
    VantorFunctions::SetUp();
    m_pkgHold = LPtr<LNamespace>(new LNamespace(m_vm.Ptr(), m_vm.Global(), nullptr, u"pkg"));
    m_pkg = m_pkgHold.Ptr();
    m_cls = m_vm.Keep(new LClass(m_vm.Ptr(), m_pkg, m_vm->GetClassClass(), u"Cls"));
  }
  // The class goes first, then the package it was made in. The base TearDown calls ReleaseKept a
  // second time, so that call has to cope with nothing being left.
  void TearDown() override {
    m_vm.ReleaseKept();
    m_pkgHold.Reset();
    VantorFunctions::TearDown();
  }
  // Sets the name directly, since no table is involved that would assign it. The caller takes over
  // the only reference.
  LFunctionObj* Method(const char16_t* name, uint32_t modifiers = accessPublic) {
    auto prototype = std::make_shared<LPrototype>(m_cls, modifiers);
    LFunctionObj* function = Function(prototype);
    function->m_name = name;
    return function;
  }
  LPtr<LNamespace> m_pkgHold;
  LNamespace* m_pkg = nullptr;
  LClass* m_cls = nullptr;
};

LString Text(const LPrototype& prototype) {
  LString text;
  prototype.GetPrototypeString(text);
  return text;
}


TEST_F(VantorFunctions, IntAndDefaultedStringTakeOneOrTwoConvertibleArguments) {
  LClass* string = m_vm->GetStringClass();
  auto prototype = std::make_shared<LPrototype>();
  prototype->m_arguments = {LValue(typeInt32, 0), LValue(LType(string), nullptr)};
  // These flags, not the stored values, decide here what must be given: the int holds a 0 and is
  // required all the same.
  prototype->m_argNoDefault = {1, 0};  // the int has none, the String defaults to null
  prototype->m_argNames = {u"n", u"s"};
  LPtr<LFunctionObj> function(Function(prototype));
  // A default-made LType is the object type without a class, which is also the type of the null
  // literal. That is why {byte, null} can fill the String parameter.
  const LType null, integer(typeInt32), byte(typeInt8), wide(typeInt64), text(string);
  const struct {
    std::vector<LType> given;
    bool callable;
  } cases[] = {
      {{}, false},                        // the int must be given
      {{integer}, true},                  // the String from its default
      {{byte}, true},                     // byte widens to int
      {{integer, text}, true},
      {{byte, null}, true},               // the null literal for the String
      {{wide}, false},                    // long to int only explicitly
      {{text}, false},
      {{integer, integer}, false},        // a number becomes a String only explicitly
      {{integer, text, integer}, false},  // one too many
  };
  for (const auto& k : cases) {
    LArgumentList given;
    for (const LType& type : k.given) given.AddArgument(nullptr, type);
    // The same question is asked through the function with an argument list and through the
    // prototype with bare types; the two routes must not drift apart.
    EXPECT_EQ(function->IsCallableWith(given), k.callable) << given.GetCount();
    EXPECT_EQ(prototype->IsCallableWith(given.m_types), k.callable);
  }
  // The parameter list as the function shows it.
  const LArgumentList list = function->GetArgumentList();
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(*list.GetNameAt(1), u"s");
  EXPECT_EQ(list.GetTypeAt(1).m_class, string);
  LString joined;
  list.ToString(joined);
  // Only the types are written, joined by a comma without a space; the names n and s do not
  // appear.
  EXPECT_EQ(joined, u"int,String");
  LArgumentList same;
  same.AddArgument(u"x", integer);
  same.AddArgument(u"y", text);
  // Parameter names play no part in equality: x and y match n and s as long as the types agree.
  EXPECT_TRUE(function->IsEqualArgumentList(same));
  EXPECT_TRUE(list.IsEqual(same));
  same.SetTypeAt(1, LType(LType(string).m_class, modifierConst));
  EXPECT_FALSE(list.IsEqual(same));  // the modifier word counts
}

TEST_F(VantorFunctions, NullArgumentTypeConvertsToEveryObjectParameter) {
  const LType null;
  for (LClass* cls : {m_vm->GetStringClass(), m_vm->GetIntegerClass(), m_vm->GetArrayClass(), m_vm->GetObjectClass(),
                      m_vm->GetFunctionClass(), m_vm->GetTaskClass()}) {
    LArgumentList parameters, given;
    parameters.AddArgument(u"o", LType(cls));
    given.AddArgument(nullptr, null);
    // The receiver is the parameter list and the argument is what a caller supplies. Swapping the
    // two would ask whether an object of the class converts to null's type.
    EXPECT_TRUE(parameters.AcceptsAll(given)) << LString(cls->m_name).ToMultiByte();
  }
  // Not to a primitive, and only list against list of the same length.
  LArgumentList primitive, given;
  primitive.AddArgument(u"n", LType(typeInt32));
  given.AddArgument(nullptr, null);
  EXPECT_FALSE(primitive.AcceptsAll(given));
  given.AddArgument(nullptr, null);
  EXPECT_FALSE(primitive.AcceptsAll(given));
}

TEST_F(VantorFunctions, ArgumentListsGrowToTheIndexTheyAreGiven) {
  LArgumentList list;
  // Reading past the end is allowed and gives the plain object type for a type and null for a
  // name, so callers need no count check first.
  EXPECT_EQ(list.GetTypeAt(0).m_code, typeObject);
  EXPECT_EQ(list.GetTypeAt(0).m_class, nullptr);
  EXPECT_EQ(list.GetNameAt(0), nullptr);
  // Writing at index 2 of an empty list makes three entries; 0 and 1 are filled with the plain
  // object type.
  list.SetTypeAt(2, LType(typeDouble));
  ASSERT_EQ(list.GetCount(), 3u);
  EXPECT_TRUE(list.GetTypeAt(0).IsPlainObject());
  EXPECT_EQ(list.GetTypeAt(2).m_code, typeDouble);
  EXPECT_EQ(list.GetNameAt(2), nullptr);  // names not grown by a type
  // Setting a null name stores an empty one, which differs from having none: GetNameAt(1) now
  // returns a pointer to an empty string, while index 0, merely passed over, still returns null.
  list.SetNameAt(1, nullptr);
  ASSERT_NE(list.GetNameAt(1), nullptr);
  EXPECT_TRUE(list.GetNameAt(1)->empty());
  EXPECT_EQ(list.GetNameAt(0), nullptr);  // the entry made on the way stays empty
  LString text;
  list.ToString(text);
  EXPECT_EQ(text.find(u' '), std::u16string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), u','), 2);
}

TEST_F(VantorFunctionNames, ConstructorNamesUseTheClassName) {
  LPtr<LFunctionObj> init(Method(u"<init>"));
  LString name;
  init->GetPrintName(name);
  EXPECT_EQ(name, u"Cls");
  init->GetFullPrintName(name);
  EXPECT_EQ(name, u"pkg.Cls.Cls");
  init->GetFullName(name);
  // The full name keeps the internal <init>, whereas both print names replace it with the class
  // name. Code that looks a constructor up needs the former and messages the latter.
  EXPECT_EQ(name, u"pkg.Cls.<init>");
  // A namespace function takes its namespace's name; a free one its own.
  LPtr<LFunctionObj> free(Function(std::make_shared<LPrototype>()));
  free->m_name = u"run";
  free->GetFullPrintName(name);
  EXPECT_EQ(name, u"run");
  free->m_namespace = m_pkg;
  free->GetFullName(name);
  EXPECT_EQ(name, u"pkg.run");
  free->GetFullPrintName(name);
  EXPECT_EQ(name, u"pkg.run");
  // Without a name both forms are empty even though the namespace is set, so no "pkg." with a
  // dangling dot comes out.
  free->m_name.clear();
  free->GetFullName(name);
  EXPECT_TRUE(name.empty());
  free->GetFullPrintName(name);
  EXPECT_TRUE(name.empty());
}

TEST_F(VantorFunctionNames, MethodTextsNameConstAndTheOwner) {
  LPtr<LFunctionObj> method(Method(u"get", accessPublic | modifierConst));
  method->m_prototype->m_returnType = LType();  // void
  LString voidName;
  // The word for void is taken from the type itself, so this test checks the layout of the text
  // and does not fix the spelling.
  LType().GetTypeName(voidName);
  EXPECT_EQ(Text(*method->m_prototype), std::u16string(voidName) + u"()const pkg.Cls");
  EXPECT_TRUE(method->IsConst());
  LString asText;
  EXPECT_TRUE(method->AsString(asText));
  EXPECT_EQ(asText, Text(*method->m_prototype));
  // Access: a caller reaches levels up to its own (its low three bits).
  const struct {
    uint32_t access, caller;
    bool reaches;
  } cases[] = {{accessPublic, accessPublic, true},     {accessProtected, accessPublic, false},
               {accessProtected, accessPrivate, true}, {accessPrivate, accessPrivate, true},
               {accessHidden, accessPrivate, false},   {accessPrivate, 8 | accessPublic, false}};
  // The last case shows the masking: compared as a whole word, 8 | accessPublic would rank above
  // private, but its low three bits are just accessPublic, so the private method stays out of
  // reach.
  for (const auto& k : cases) {
    method->m_prototype->SetAccess(k.access);
    EXPECT_EQ(method->IsAccessibleAt(k.caller), k.reaches) << k.access << " " << k.caller;
  }
}

TEST_F(VantorFunctions, OwnCodeShowsANumberOfItsBuffer) {
  auto first = Prototype(typeInt64, {});
  auto second = Prototype(typeInt64, {});
  first->SetCode(std::make_shared<LCodeBuffer>(), 0);
  second->SetCode(std::make_shared<LCodeBuffer>(), 0);
  const LString a = Text(*first), b = Text(*second);
  // Both prototypes have the same signature and an empty buffer, so only the number between the
  // braces can tell them apart.
  EXPECT_NE(a, b);
  for (const LString* text : {&a, &b}) {
    ASSERT_EQ(text->substr(0, 7), u"long(){");
    EXPECT_EQ(text->back(), u'}');
  }
  // A copy of the prototype shares the buffer and its number; a copy of the
  // buffer is another buffer with a number of its own.
  EXPECT_EQ(Text(LPrototype(*first)), a);
  auto copied = std::make_shared<LPrototype>(*first);
  copied->SetCode(std::make_shared<LCodeBuffer>(*first->GetCode()), 0);
  EXPECT_NE(Text(*copied), a);
  // No address in the text.
  LString address;
  // The address is written in base 16 and searched for in the text, since a text that contained it
  // would change from run to run.
  address.IntegerOf(static_cast<int64_t>(reinterpret_cast<uintptr_t>(first->GetCode().get())), 0, 16);
  EXPECT_EQ(a.find(address), std::u16string::npos);
}

TEST_F(VantorFunctions, ClonedClosureKeepsItsValuesWhenTheCloneIsEmptied) {
  auto prototype = Prototype(typeInt64, {});
  prototype->m_captureTypes = {LType(m_vm->GetStringClass()), LType(typeInt64)};
  LPtr<LFunctionObj> closure(Function(prototype));
  closure->m_name = u"f";
  // Here the entry index comes first and the buffer second, the reverse of LPrototype::SetCode.
  closure->SetCode(3, std::make_shared<LCodeBuffer>());
  LPtr<LObject> text(new LStringObj(m_vm->GetStringClass(), u"kept"));
  // LValue takes over a reference rather than adding one. The extra AddRef pays for the captured
  // value, so the local LPtr and the closure own one each, 2 in all.
  LPtr<LObject>::AddRef(text.Ptr());
  closure->SetCapturedValues({LValue(text.Ptr()), LValue(typeInt64, 42)});
  // The argument is the very vector being assigned to. Clearing the member before copying would
  // lose both values.
  closure->SetCapturedValues(closure->m_captured);  // its own vector: unchanged
  ASSERT_EQ(closure->GetCapturedCount(), 2u);
  // DuplicateObject and CloneObject are held to the same result: prototype and code shared,
  // captured values in a vector of the copy's own.
  for (bool duplicate : {false, true}) {
    LPtr<LObject> made(duplicate ? closure->DuplicateObject() : closure->CloneObject());
    auto* copy = dynamic_cast<LFunctionObj*>(made.Ptr());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->m_prototype, closure->m_prototype);
    EXPECT_EQ(copy->m_code, closure->m_code);
    EXPECT_EQ(copy->GetEntryIndex(), 3);
    EXPECT_EQ(copy->GetCapturedValue(0).m_object.Ptr(), text.Ptr());
    // The local LPtr, the closure and the copy hold the string, so the count is 3. Emptying the
    // copy must give back exactly its one, down to 2.
    EXPECT_EQ(text->m_refCount.load(), 3);
    copy->ReleaseContents();
    EXPECT_EQ(copy->m_name, u"f");
    EXPECT_EQ(copy->GetCapturedCount(), 0u);
    EXPECT_FALSE(copy->m_prototype || copy->m_code || copy->m_native);
    // With the prototype gone, IsConst must answer false instead of reading through a null
    // pointer.
    EXPECT_FALSE(copy->IsConst());
    EXPECT_EQ(text->m_refCount.load(), 2);
    EXPECT_EQ(closure->GetCapturedValue(0).m_object.Ptr(), text.Ptr());
    EXPECT_EQ(int64_t(closure->GetCapturedValue(1).m_slot), 42);
    // Index 2 is one past the two captured values and reads as the null object, not as an error.
    EXPECT_TRUE(closure->GetCapturedValue(2).IsNullObject());
  }
  LString captured;
  closure->m_prototype->GetCaptureList().ToString(captured);
  EXPECT_EQ(captured, u"String,long");
}

TEST_F(VantorFunctions, OnlyPrivateFunctionsAreHidden) {
  for (uint32_t access : {accessPublic, accessProtected, accessPrivate, accessHidden}) {
    auto prototype = Prototype(typeInt64, {}, access | modifierConst);
    LPtr<LFunctionObj> function(Function(prototype));
    function->HidePrivateFunction();
    EXPECT_EQ(function->GetAccess(), access == accessPrivate ? accessHidden : access);
    // Changing the access in place would alter each function sharing this prototype, so a private
    // one gets a changed copy. For the other levels nothing changes and the pointer stays the
    // same.
    EXPECT_EQ(function->m_prototype != prototype, access == accessPrivate);  // a copy of its own
    EXPECT_TRUE(function->IsConst());
    EXPECT_EQ(prototype->GetAccess(), access);
    function->DumpCode();  // no code: nothing to list
  }
}


// Tables over classes Base <- Derived (implementing Face), with methods
// whose prototypes name their declaring class.
class VantorOverloads : public VantorFunctions {
 protected:
  void SetUp() override {
    VantorFunctions::SetUp();
    m_base = Class(u"Base");
    m_face = Class(u"Face");
    m_derived = Class(u"Derived");
    m_derived->m_superClass = m_base;
    m_derived->m_implementClasses = {m_face};
  }
  // The methods go before the classes their prototypes name; the base TearDown then releases those
  // classes.
  void TearDown() override {
    m_kept.clear();
    VantorFunctions::TearDown();
  }
  LClass* Class(const char16_t* name) {
    return m_vm.Keep(new LClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), name));
  }
  // A method of owner, kept until the test ends.
  LFunctionObj* Method(LClass* owner, int32_t returnCode, std::vector<int32_t> parameters,
                       uint32_t modifiers = accessPublic) {
    auto prototype = Prototype(returnCode, std::move(parameters), modifiers);
    prototype->m_ownerClass = owner;
    prototype->m_argNoDefault.assign(prototype->m_arguments.size(), 1);  // every argument must be given
    // The list takes over the reference, so the raw pointer returned stays good until TearDown,
    // even after a table has replaced the method.
    m_kept.emplace_back(Function(prototype));
    return m_kept.back().Ptr();
  }
  // For additions that replace nothing in place. That includes the case where an old entry is
  // hidden and the new function appended, because result.replaced stays empty there too.
  int32_t Add(LFunctionTable& table, const char16_t* name, LFunctionObj* function) {
    LFunctionTable::AddResult result;
    table.AddFunction(result, name, function);
    EXPECT_FALSE(result.replaced);
    return result.index;
  }
  std::vector<LPtr<LFunctionObj>> m_kept;
  LClass* m_base = nullptr;
  LClass* m_face = nullptr;
  LClass* m_derived = nullptr;
};

std::vector<LType> Types(std::vector<int32_t> codes) {
  std::vector<LType> types;
  for (int32_t code : codes) types.emplace_back(code);
  return types;
}


TEST_F(VantorOverloads, OverridingReplacesHidesOrAppends) {
  LFunctionTable table;
  LFunctionObj* first = Method(m_base, typeInt64, {typeInt32});
  LFunctionObj* other = Method(m_base, typeInt64, {typeDouble});
  ASSERT_EQ(Add(table, u"f", first), 0);
  ASSERT_EQ(Add(table, u"f", other), 1);
  // Same return type, const flag and parameters: replaced in place.
  LFunctionObj* same = Method(m_derived, typeInt64, {typeInt32});
  LFunctionTable::AddResult result;
  table.AddFunction(result, u"f", same);
  EXPECT_EQ(result.replaced.Ptr(), first);
  EXPECT_EQ(result.index, 0);
  EXPECT_EQ(same->m_overloadIndex, 0u);
  EXPECT_EQ(same->m_name, u"f");
  EXPECT_EQ(table.m_functions[0].Ptr(), same);
  // The name still has two indices: replacing in place reuses the slot, so code that already
  // dispatches by index 0 reaches the new method.
  EXPECT_EQ(table.FindVariation(u"f")->size(), 2u);
  // Another const flag is another method: appended beside it.
  LFunctionObj* constant = Method(m_derived, typeInt64, {typeInt32}, accessPublic | modifierConst);
  EXPECT_EQ(Add(table, u"f", constant), 2);
  EXPECT_EQ(constant->m_overloadIndex, 2u);
  EXPECT_EQ(table.m_functions[0].Ptr(), same);
  // Another return type: the old entry becomes a hidden copy at its index
  // (dispatch still reaches it), the new one is appended and is the only
  // one found by name.
  LFunctionObj* wider = Method(m_derived, typeDouble, {typeDouble});
  EXPECT_EQ(Add(table, u"f", wider), 3);
  EXPECT_EQ(wider->m_overloadIndex, 3u);
  ASSERT_NE(table.m_functions[1].Ptr(), other);
  EXPECT_EQ(table.m_functions[1]->GetAccess(), accessHidden);
  EXPECT_EQ(table.m_functions[1]->m_prototype->m_returnType.m_code, typeInt64);
  EXPECT_EQ(other->GetAccess(), accessPublic);  // the original is untouched
  // The caller has private access, the highest used for lookups here, and still gets 3 and not 1:
  // a hidden entry is beyond every caller's level.
  EXPECT_EQ(table.FindCallableFunction(u"f", Types({typeDouble}), nullptr, accessPrivate), 3);
  EXPECT_EQ(table.FindFunction(u"f", Types({typeDouble}), nullptr, accessPrivate), 3);
  // Replace-only without an exact match: nothing added, the table's length.
  for (const char16_t* name : {u"f", u"absent"}) {
    LFunctionObj* stray = Method(m_derived, typeInt64, {typeInt16});
    table.AddFunction(result, name, stray, nullptr, true);
    EXPECT_FALSE(result.replaced);
    EXPECT_EQ(result.index, 4);
    EXPECT_EQ(table.GetFunctionCount(), 4u);
  }
  EXPECT_EQ(table.FindVariation(u"absent"), nullptr);
  // Replace-only with a match (a copy of a base's table kept for dispatch):
  // replaced, the overload number left as it was.
  LFunctionTable copy = table;
  LFunctionObj* again = Method(m_derived, typeDouble, {typeDouble});
  // A number that no addition here would assign, so that a renumbering in replace-only mode would
  // show.
  again->m_overloadIndex = 9;
  copy.AddFunction(result, u"f", again, nullptr, true);
  EXPECT_EQ(result.replaced.Ptr(), wider);
  EXPECT_EQ(result.index, 3);
  EXPECT_EQ(again->m_overloadIndex, 9u);
  // A match prototype other than the function's own.
  LFunctionObj* matched = Method(m_derived, typeInt64, {typeInt16});
  // The search goes by the prototype passed in, not by the function's own. matched takes a short,
  // but the int prototype of same leads it to index 0.
  table.AddFunction(result, u"f", matched, same->m_prototype.get());
  EXPECT_EQ(result.replaced.Ptr(), same);
  EXPECT_EQ(result.index, 0);
  table.AddFunction(result, u"f", nullptr);
  EXPECT_EQ(result.index, -1);
}

TEST_F(VantorOverloads, ExactOverloadWinsWhereverItStands) {
  LFunctionTable table;
  Add(table, u"g", Method(m_base, typeInt64, {typeInt64}));    // 0: callable with int
  Add(table, u"g", Method(m_base, typeInt64, {typeDouble}));   // 1: callable with int
  Add(table, u"g", Method(m_base, typeInt64, {typeInt32}));    // 2: exact for int
  Add(table, u"g", Method(m_base, typeInt64, {typeInt16}));    // 3: exact for short
  Add(table, u"g", Method(m_base, typeInt64, {typeInt32, typeInt32}));
  const struct {
    std::vector<int32_t> given;
    int32_t selected;
  } cases[] = {
      {{typeInt32}, 2},  {{typeInt16}, 3},          {{typeInt8}, 0},         {{typeFloat}, 1},
      {{typeInt64}, 0},  {{typeInt32, typeInt8}, 4}, {{typeObject}, -1},     {{}, -1},
      {{typeDouble}, 1},
  };
  // An exact match is sought over the whole list first; only then does the first callable overload
  // in table order win. A byte also widens to the int at 2 but gets the long at 0, as closeness of
  // the conversion is not weighed.
  for (const auto& k : cases) {
    EXPECT_EQ(table.FindCallableFunction(u"g", Types(k.given), nullptr, accessPublic), k.selected) << k.given.size();
    EXPECT_EQ(table.SelectVariation(table.FindVariation(u"g"), Types(k.given), m_base, accessPublic), k.selected);
  }
  EXPECT_EQ(table.FindCallableFunction(u"none", Types({typeInt32}), nullptr, accessPublic), -1);
  EXPECT_EQ(table.SelectVariation(nullptr, Types({typeInt32}), nullptr, accessPublic), -1);
  EXPECT_EQ(table.GetVariationName(table.FindVariation(u"g")), u"g");
}

TEST_F(VantorOverloads, SelectionFallsBackToBasesThenToAnyOwner) {
  LFunctionTable table;
  const int32_t fromBase = Add(table, u"h", Method(m_base, typeInt64, {typeInt32}));
  const int32_t fromFace = Add(table, u"h", Method(m_face, typeInt64, {typeDouble}));
  const int32_t fromOther = Add(table, u"h", Method(m_vm->GetObjectClass(), typeInt64, {typeInt16, typeInt16}));
  const std::vector<int32_t>* h = table.FindVariation(u"h");
  const struct {
    LClass* owner;
    std::vector<int32_t> given;
    int32_t selected;
  } cases[] = {
      {m_derived, {typeInt32}, fromBase},              // the superclass's
      {m_derived, {typeDouble}, fromFace},             // the implemented class's
      {m_derived, {typeInt16, typeInt16}, fromOther},  // any owner at last
      {m_face, {typeInt8}, fromFace},                  // byte widens to its double
      {m_face, {typeInt16, typeInt16}, fromOther},     // not the face's own: any owner
      {m_base, {typeInt32}, fromBase},
      {nullptr, {typeInt32}, fromBase},
      {m_derived, {typeObject}, -1},
  };
  // Owners are tried before positions. For Face with a byte, the int method at fromBase stands
  // earlier and is callable, yet Face's own double method is chosen; methods of unrelated owners
  // come in only when the class and its bases have none that fits.
  for (const auto& k : cases)
    EXPECT_EQ(table.SelectVariation(h, Types(k.given), k.owner, accessPublic), k.selected) << k.selected;
  // Interfaces shared along two paths and a class naming itself end the walk.
  m_face->m_implementClasses = {m_face};
  LClass* left = Class(u"Left");
  LClass* right = Class(u"Right");
  left->m_implementClasses = {m_face};
  right->m_implementClasses = {m_face, left};
  right->m_superClass = left;
  EXPECT_EQ(table.SelectVariation(h, Types({typeDouble}), right, accessPublic), fromFace);
  // No overload takes an object, so nothing stops the search early and the whole looped graph has
  // to be walked to reach -1.
  EXPECT_EQ(table.SelectVariation(h, Types({typeObject}), right, accessPublic), -1);
}

TEST_F(VantorOverloads, PrivateMethodsOfTheBaseAreHiddenFromTheSubclass) {
  LFunctionTable base;
  const int32_t secret = Add(base, u"secret", Method(m_base, typeInt64, {}, accessPrivate));
  const int32_t shown = Add(base, u"shown", Method(m_base, typeInt64, {}, accessProtected));
  EXPECT_EQ(base.FindCallableFunction(u"secret", {}, m_base, accessPrivate), secret);
  LFunctionTable derived = base;  // taken over from the superclass
  derived.HidePrivateFunctions();
  // Even a caller with private access finds nothing, by owner or without one. The level is raised
  // in the entry itself, so no argument to the lookup can undo it.
  EXPECT_EQ(derived.FindCallableFunction(u"secret", {}, m_derived, accessPrivate), -1);
  EXPECT_EQ(derived.FindCallableFunction(u"secret", {}, nullptr, accessPrivate), -1);
  EXPECT_EQ(derived.FindFunction(u"secret", {}, nullptr, accessPrivate), -1);
  EXPECT_EQ(derived.FindCallableFunction(u"shown", {}, m_derived, accessPrivate), shown);
  // The index still dispatches to the same implementation.
  LPtr<LFunctionObj> hidden(derived.GetFunctionAt(secret));
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->GetAccess(), accessHidden);
  EXPECT_EQ(hidden->m_prototype->m_ownerClass, m_base);
  EXPECT_EQ(base.FindCallableFunction(u"secret", {}, m_base, accessPrivate), secret);  // the base's own table
  // Hiding twice changes nothing more.
  LFunctionObj* once = derived.m_functions[secret].Ptr();
  // A hidden entry is no longer private, so the second pass skips it and makes no further copy;
  // the pointer stays the same.
  derived.HidePrivateFunctions();
  EXPECT_EQ(derived.m_functions[secret].Ptr(), once);
}

TEST_F(VantorOverloads, NamesComeInCodeUnitOrder) {
  LFunctionTable table;
  for (const char16_t* name : {u"ab", u"b", u"Ab", u"a", u"abc", u"_", u"\u3042", u"B"})
    table.AppendFunction(name, Method(m_base, typeInt64, {}));
  // Plain comparison of code units: "Ab" (0x41) and "B" (0x42) precede "_" (0x5F), which precedes
  // the small letters, and a prefix such as "ab" comes before "abc".
  EXPECT_EQ(*table.GetFunctionNames(),
            (std::vector<LString>{u"Ab", u"B", u"_", u"a", u"ab", u"abc", u"b", u"\u3042"}));
  EXPECT_EQ(table.GetVariationName(nullptr), u"");
  // An empty list, an index beyond the eight functions and a negative one each give the empty name
  // instead of reading outside the table.
  const std::vector<int32_t> empty, outside{99}, negative{-1};
  for (const std::vector<int32_t>* list : {&empty, &outside, &negative})
    EXPECT_EQ(table.GetVariationName(list), u"");
  EXPECT_EQ(table.GetVariationName(table.FindVariation(u"abc")), u"abc");
}

TEST_F(VantorOverloads, NamespaceListsReplaceEqualParameterLists) {
  LFunctionList list;
  EXPECT_EQ(list.GetName(), u"");
  LFunctionObj* a = Method(nullptr, typeInt64, {typeInt32});
  LFunctionObj* b = Method(nullptr, typeInt64, {typeDouble});
  // This AddFunction takes no name, unlike the table's, so the functions must carry theirs
  // beforehand; GetName then reports it for the list.
  a->m_name = b->m_name = u"k";
  EXPECT_EQ(list.AddFunction(a), nullptr);
  EXPECT_EQ(list.AddFunction(b), nullptr);
  EXPECT_EQ(b->m_overloadIndex, 1u);
  EXPECT_EQ(list.GetName(), u"k");
  // The same parameters with another return type replace the first.
  LFunctionObj* c = Method(nullptr, typeDouble, {typeInt32});
  // The replaced function comes back with a reference for the caller to take over. A list drops it
  // where a table would keep a hidden copy, because only the parameters are compared and there is
  // no separate slot for the old return type.
  LPtr<LFunctionObj> old(list.AddFunction(c));
  EXPECT_EQ(old.Ptr(), a);
  EXPECT_EQ(c->m_overloadIndex, 0u);
  ASSERT_EQ(list.m_functions.size(), 2u);
  EXPECT_EQ(list.AddFunction(nullptr), nullptr);
  // The first callable in order, with a reference.
  LPtr<LFunctionObj> found(list.FindFunction(Types({typeInt8})));
  EXPECT_EQ(found.Ptr(), c);
  // The fixture's m_kept, the list and found each own one reference.
  EXPECT_EQ(c->m_refCount.load(), 3);
  // A float does not narrow to the int of c, so the search moves on to the double of b.
  LPtr<LFunctionObj> real(list.FindFunction(Types({typeFloat})));
  EXPECT_EQ(real.Ptr(), b);
  EXPECT_EQ(list.FindFunction(Types({typeObject})), nullptr);
}

}  // namespace vantor_function_obj_test
