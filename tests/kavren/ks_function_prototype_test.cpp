/*
 * Checks the parameter lists, bindings and ownership of function prototypes, first alone, then
 * gathered in function objects, then under the methods of a class. Prototypes are built by hand or
 * parsed from text, asked which arguments they accept, and formatted back so that one string shows
 * types, names and defaults together. Reference counts and owner pointers are read between the
 * steps, so the order of releases inside a test is part of what it checks. A prototype handed to a
 * function object or class belongs to it from then on, while one that stays alone is deleted by
 * the test or lives on the stack.
 */
#include "kavren/ks_function_prototype.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/ks_function_object.h"
#include "kavren/ks_number.h"
#include "kavren/ks_reference.h"
#include "kavren_test_support.h"


namespace ks_function_prototype_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::Text;

class PrototypeTest : public MachineTest {
 protected:
  KSClass* Double() { return vm->FindClass(u"double"); }
  KSClass* Int() { return vm->FindClass(u"int"); }
  // double y, double x = 0
  KSFunctionPrototype* Atan2() {
    // The caller gets the prototype without an owner and must delete it or hand it to a function
    // object. Each call builds new parameters and a new default object, so two results are equal
    // in content but share nothing.
    auto* p = new KSFunctionPrototype;
    p->AddParameter(Double(), u"y");
    p->AddParameter(Double(), u"x");
    // The index counts from 0, so this is x, and the parameter has to be added first. The
    // prototype takes over the new integer's reference; nobody releases it here.
    p->SetDefaultValue(1, ctx->NewInteger(0, kIntegerInt64));
    return p;
  }
  std::u16string Format(const KSFunctionPrototype& p) {
    MSystem::SString text;
    return Text(p.FormatParameters(text));
  }
};

TEST_F(PrototypeTest, DefaultsDecideTheArgumentCounts) {
  ASSERT_NE(Double(), nullptr);
  KSFunctionPrototype* p = Atan2();
  KSObject* args[3] = {ctx->NewNumber(1.0), ctx->NewNumber(2.0), ctx->NewNumber(3.0)};
  // y has no default, so an empty call fails; one argument leaves x to its default, two fill the
  // list, and a third has no parameter to go to.
  EXPECT_FALSE(p->AcceptsArguments(args, 0));
  EXPECT_TRUE(p->AcceptsArguments(args, 1));
  EXPECT_TRUE(p->AcceptsArguments(args, 2));
  EXPECT_FALSE(p->AcceptsArguments(args, 3));
  EXPECT_EQ(Format(*p), u"double y, double x = 0");
  // With no compiled code set, the getter answers with all 64 bits set, not with 0.
  EXPECT_EQ(p->GetCompiledCode(), ~uint64_t{0});
  // AcceptsArguments only looks at the arguments; their references stay with the test.
  for (KSObject* a : args) ctx->ReleaseObject(a);
  delete p;
}

TEST_F(PrototypeTest, VariadicListsAndTheirText) {
  ASSERT_NE(Int(), nullptr);
  KSFunctionPrototype p;
  p.AddParameter(Int(), u"a");
  p.SetFlags(KSFunctionPrototype::kVariadic);
  KSObject* args[3] = {ctx->NewInteger(1, kIntegerInt32), ctx->NewString(u"s"), ctx->NewNumber(2.5)};
  EXPECT_FALSE(p.AcceptsArguments(args, 0));
  EXPECT_TRUE(p.AcceptsArguments(args, 1));
  // The string and the 2.5 fall under the "..." and are not held against int; only the argument
  // for a is.
  EXPECT_TRUE(p.AcceptsArguments(args, 3));
  EXPECT_FALSE(p.AcceptsArguments(args + 1, 2));  // the first must pass int's test
  EXPECT_EQ(Format(p), u"int a, ...");
  KSFunctionPrototype empty;
  // With no parameter before it, the "..." is printed without a leading comma.
  empty.SetFlags(KSFunctionPrototype::kVariadic);
  EXPECT_EQ(Format(empty), u"...");
  KSFunctionPrototype untyped;
  untyped.AddParameter(nullptr, u"v");
  EXPECT_EQ(Format(untyped), u"v");
  // A parameter without a type prints as its bare name and takes the string that int refused
  // above.
  EXPECT_TRUE(untyped.AcceptsArguments(args + 1, 1));
  for (KSObject* a : args) ctx->ReleaseObject(a);
}

TEST_F(PrototypeTest, InitialValueTexts) {
  struct Case {
    KSObject* value;
    const char16_t* text;
  };
  // Small values print in decimal alone, others with a hex form padded to 4, 8 or 16 digits. 42
  // fits four digits (0x002a), 70000 is 0x11170 and needs eight. For a negative value the
  // integer's own width decides: -17 shows 16 digits as int64 but 8 as int32.
  const Case cases[] = {
      {ctx->NewInteger(5, kIntegerInt64), u"5"},
      {ctx->NewInteger(42, kIntegerInt64), u"42 /* 0x002a */"},
      {ctx->NewInteger(70000, kIntegerInt64), u"70000 /* 0x00011170 */"},
      {ctx->NewInteger(-17, kIntegerInt64), u"-17 /* 0xffffffffffffffef */"},
      {ctx->NewInteger(-17, kIntegerInt32), u"-17 /* 0xffffffef */"},
      {ctx->NewString(u"a b"), u"\"a b\""},
      {new KSPointer(nullptr, nullptr), u"null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Text(KSClass::FormatInitialValue(c.value)), c.text);
    // The table holds the only reference to each value, so each row gives its own back once its
    // text is compared.
    ctx->ReleaseObject(c.value);
  }
  // No value at all gives an empty text, unlike the pointer to nothing in the table, which prints
  // as null.
  EXPECT_TRUE(KSClass::FormatInitialValue(nullptr).IsEmpty());
}

TEST_F(PrototypeTest, SignaturesAndBindings) {
  KSFunctionPrototype* a = Atan2();
  KSFunctionPrototype* b = Atan2();
  // The two come from separate calls, so their default objects differ; equality here can't rest on
  // comparing those pointers.
  EXPECT_TRUE(a->IsSameSignature(*b));
  EXPECT_TRUE(a->IsSameBinding(*b));
  b->SetFlags(KSFunctionPrototype::kVariadic);
  EXPECT_FALSE(a->IsSameSignature(*b));
  // The flag is taken back so that the compiled code set next is the only difference left for the
  // binding check.
  b->SetFlags(0);
  b->SetCompiledCode(1);
  EXPECT_FALSE(a->IsSameBinding(*b));
  KSFunctionPrototype copy(*a);
  EXPECT_TRUE(copy.IsSameSignature(*a));
  // Copying shares the default object and adds a reference instead of cloning it, hence the count
  // of 2: one for a, one for copy.
  EXPECT_EQ(copy.GetDefaultValue(1), a->GetDefaultValue(1));
  EXPECT_EQ(a->GetDefaultValue(1)->GetRefCount(), 2);
  // Both go before the last check, so copy has to format from what it holds itself, its share of
  // the default included.
  delete a;
  delete b;
  EXPECT_EQ(Format(copy), u"double y, double x = 0");
}

TEST_F(PrototypeTest, AddPrototypeReplacesOrKeeps) {
  auto* function = new KSFunctionObject(Atan2(), ctx->GetFunctionClass());
  KSFunctionPrototype* first = function->GetPrimaryPrototype();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetOwner(), function);
  // Same signature without replace: the old one stays.
  EXPECT_EQ(function->AddPrototype(Atan2(), false), 0);
  EXPECT_EQ(function->GetPrototypeCount(), 1);
  EXPECT_EQ(function->GetPrototype(0), first);
  // Adding a prototype it already holds changes nothing, either way.
  EXPECT_EQ(function->AddPrototype(first, false), 0);
  // Replacing an entry by itself must not destroy it first, or the parameter count read below
  // would come from a freed object.
  EXPECT_EQ(function->AddPrototype(first, true), 0);
  EXPECT_EQ(function->GetPrototype(0), first);
  EXPECT_EQ(function->GetPrototype(0)->GetParameterCount(), 2u);
  // With replace: the count stays, the new one is primary.
  KSFunctionPrototype* second = Atan2();
  second->SetCompiledCode(7);
  // The result is the index at which the prototype now stands, here the place of the one it
  // replaced.
  EXPECT_EQ(function->AddPrototype(second, true), 0);
  EXPECT_EQ(function->GetPrototypeCount(), 1);
  EXPECT_EQ(function->GetPrimaryPrototype(), second);
  // Copied in from a base first, then the class's own overloads go ahead
  // of the inherited ones.
  auto* inherited = new KSFunctionPrototype;
  // The defining class is what tells inherited from own: this one names Object, the two added
  // below name String.
  inherited->SetDefiningClass(ctx->GetObjectClass());
  auto* methods = new KSFunctionObject(inherited, ctx->GetFunctionClass());
  auto* own = new KSFunctionPrototype;
  own->AddParameter(nullptr, u"a");
  own->SetDefiningClass(ctx->GetStringClass());
  EXPECT_EQ(methods->AddPrototype(own, false), 0);
  auto* own2 = new KSFunctionPrototype;
  own2->AddParameter(nullptr, u"a");
  own2->AddParameter(nullptr, u"b");
  own2->SetDefiningClass(ctx->GetStringClass());
  // Own overloads keep their order among themselves, so the list is now own, own2, inherited. The
  // primary prototype doesn't follow the index: it is still inherited, though that moved from 0 to
  // 2.
  EXPECT_EQ(methods->AddPrototype(own2, false), 1);
  EXPECT_EQ(methods->GetPrototype(2), inherited);
  EXPECT_EQ(methods->GetPrimaryPrototype(), inherited);
  KSObject* one = ctx->NewNumber(1.0);
  // The three take exactly 1, 2 and 0 arguments, so the count alone picks the match. With a count
  // of 0 the argument array may be null.
  EXPECT_EQ(methods->FindPrototypeForArguments(&one, 1), own);
  EXPECT_EQ(methods->FindPrototypeForArguments(nullptr, 0), inherited);
  // One argument is enough for the two-parameter list because x has its default.
  EXPECT_EQ(function->FindPrototypeForArguments(&one, 1), second);
  ctx->ReleaseObject(methods);
  ctx->ReleaseObject(one);

  // A duplicate deep-copies the prototypes and keeps the bindings.
  auto* copy = static_cast<KSFunctionObject*>(function->Duplicate(ctx));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetPrototypeCount(), 1);
  EXPECT_NE(copy->GetPrototype(0), function->GetPrototype(0));
  EXPECT_EQ(copy->GetPrototype(0)->GetOwner(), copy);
  // The primary link must point into the duplicate's own list; left on the original's prototype,
  // it would dangle once function is released.
  EXPECT_EQ(copy->GetPrimaryPrototype(), copy->GetPrototype(0));
  EXPECT_TRUE(copy->IsSameBindings(*function));
  EXPECT_TRUE(copy->HasSameBinding(second));
  EXPECT_EQ(std::u16string(copy->GetTypeName()), u"Function");
  ctx->ReleaseObject(copy);
  ctx->ReleaseObject(function);
}

TEST_F(PrototypeTest, CapturedScopesAreReleased) {
  KSObject* scope = ctx->NewObject();
  auto* p = new KSFunctionPrototype;
  // The prototype takes over the reference added here, while the test keeps the one from
  // NewObject, making two.
  p->SetCapturedScope(KSObject::AddRef(scope));
  auto* function = new KSFunctionObject(p, ctx->GetFunctionClass());
  auto* copy = static_cast<KSFunctionObject*>(function->Clone(ctx));
  // The clone's prototype holds the scope by a reference of its own: test, function and copy make
  // three.
  EXPECT_EQ(scope->GetRefCount(), 3);
  // Drops only this function's hold; the clone keeps its scope until it is released itself.
  function->ReleaseCapturedScopes();
  EXPECT_EQ(scope->GetRefCount(), 2);
  ctx->ReleaseObject(copy);
  EXPECT_EQ(scope->GetRefCount(), 1);
  ctx->ReleaseObject(function);
  ctx->ReleaseObject(scope);
}

}  // namespace

namespace ks_function_prototype_test {

class ClassMethodTest : public MachineTest {
 protected:
  // Returns a class whose one reference belongs to the caller. The tests clear its members before
  // they release it.
  KSClass* Make(const char16_t* name) {
    auto* cls = new KSClass(ctx->GetClassClass(), name, 0);
    cls->Initialize(ctx);
    return cls;
  }
  // Parameters are untyped and all named alike, so lists made here differ in signature only by
  // their count.
  static KSFunctionPrototype* WithParameters(int32_t n) {
    auto* p = new KSFunctionPrototype;
    for (int32_t i = 0; i < n; ++i) p->AddParameter(nullptr, u"a");
    return p;
  }
  // GetMethod hands out a counted reference, which is given back at once. The result is therefore
  // borrowed: good only while the class still holds the method, so not after ClearMembers.
  static KSFunctionObject* Method(KSClass* cls, const char16_t* name) {
    KSObject* found = cls->GetMethod(name);
    KSObject::ReleaseWithoutContext(found);  // the class keeps it
    return static_cast<KSFunctionObject*>(found);
  }
};

TEST_F(ClassMethodTest, PrototypesGatherUnderOneFunctionObject) {
  KSClass* cls = Make(u"Shape");
  EXPECT_EQ(cls->AddFunctionPrototype(ctx, u"area", WithParameters(0), false), 0);
  EXPECT_EQ(cls->AddFunctionPrototype(ctx, u"area", WithParameters(1), false), 1);
  KSFunctionPrototype* replacement = WithParameters(1);
  // The replacement has the same single untyped parameter as the overload at index 1, so it takes
  // that place and the count stays 2.
  EXPECT_EQ(cls->AddFunctionPrototype(ctx, u"area", replacement, true), 1);
  KSFunctionObject* area = Method(cls, u"area");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->GetPrototypeCount(), 2);
  EXPECT_EQ(area->GetPrototype(1), replacement);
  EXPECT_EQ(Text(area->GetName()), u"area");
  EXPECT_EQ(area->GetOwnerClass(), cls);
  // The constructor link follows "<init>".
  cls->AddFunctionPrototype(ctx, u"<init>", WithParameters(0), false);
  EXPECT_EQ(cls->GetConstructor(), Method(cls, u"<init>"));
  auto* finalizer = new KSFunctionObject(WithParameters(0), ctx->GetFunctionClass());
  // The class takes over the function object's reference and gives it the method's name, which it
  // was not created with.
  cls->AddMethod(ctx, u"finalize", finalizer);
  EXPECT_EQ(cls->GetFinalizer(), finalizer);
  EXPECT_EQ(Text(finalizer->GetName()), u"finalize");
  cls->ClearMembers();
  ctx->ReleaseObject(cls);
}

TEST_F(ClassMethodTest, AnInterfaceLendsItsPrototypesButNotOverOwnOnes) {
  KSClass* face = Make(u"Face");
  face->AddFunctionPrototype(ctx, u"draw", WithParameters(0), false);
  face->AddFunctionPrototype(ctx, u"draw", WithParameters(1), false);
  KSClass* cls = Make(u"Impl");
  KSFunctionPrototype* own = WithParameters(1);
  own->SetCompiledCode(5);
  // Has the same signature as the interface's one-parameter draw. The compiled code marks it as
  // the class's own.
  cls->AddFunctionPrototype(ctx, u"draw", own, false);
  cls->AddInterface(ctx, face);
  KSFunctionObject* draw = Method(cls, u"draw");
  ASSERT_NE(draw, nullptr);
  // Only the overload without parameters comes over from the interface; the one-parameter place is
  // already taken by own. That makes 2, not 3.
  EXPECT_EQ(draw->GetPrototypeCount(), 2);
  EXPECT_EQ(draw->FindSamePrototype(own), own);
  EXPECT_NE(draw->GetPrototype(0), Method(face, u"draw")->GetPrototype(0));
  cls->ClearMembers();
  face->ClearMembers();
  ctx->ReleaseObject(cls);
  ctx->ReleaseObject(face);
}

TEST_F(ClassMethodTest, ClearingAClassBreaksTheCycleThroughCapturedScopes) {
  KSClass* cls = Make(u"Loop");
  KSFunctionPrototype* p = WithParameters(0);
  p->SetCapturedScope(KSObject::AddRef(cls));  // the scope refers back to the class
  cls->AddFunctionPrototype(ctx, u"f", p, false);
  KSObject* held = cls->GetMethod(u"f");  // someone else keeps the function
  // One reference is the test's, the other the captured scope's. Class, function, prototype and
  // scope form a ring that releasing the test's reference alone would not open.
  EXPECT_EQ(cls->GetRefCount(), 2);
  // Since held keeps the function alive, the scope can't go by way of the function's destruction;
  // clearing has to release it explicitly. That is also why p may still be read below.
  cls->ClearMembers();
  EXPECT_EQ(cls->GetRefCount(), 1);
  EXPECT_EQ(p->GetCapturedScope(), nullptr);
  ctx->ReleaseObject(held);
  ctx->ReleaseObject(cls);
}

}  // namespace

#include "kavren/ks_script.h"

namespace ks_function_prototype_test {

using ScriptLifetimeTest = MachineTest;

// A function's body keeps its script: the compiler's own hold may go first.
TEST_F(ScriptLifetimeTest, APrototypeKeepsTheScriptOfItsBody) {
  auto* script = new KSScript;
  script->CompileText(ctx, u"f { a; { b } }", nullptr);
  // The script's top level is f, then the outer braces at index 1. Inside those stand a, the
  // semicolon and the inner braces at index 2.
  auto* body = static_cast<KSParenthesis*>(script->GetCodeAt(1));
  auto* inner = static_cast<KSParenthesis*>(body->GetCodeAt(2));
  auto* p = new KSFunctionPrototype;
  p->SetBody(inner);
  EXPECT_EQ(KSScript::GetRootScript(inner), script);
  auto* copy = new KSFunctionPrototype(*p);
  // One hold is the test's, and p and copy have one each through their body, although that body is
  // a nested block and not the script itself.
  EXPECT_EQ(script->GetRefCount(), 3);
  script->Release();  // the compiler's hold
  delete p;
  KSCodeStream stream(copy->GetBody(), 0, -1);
  KSCodeSymbol* b = stream.NextSymbol(u"b");
  ASSERT_NE(b, nullptr);
  // Positions count characters from the start of the whole script text, not of the block: in "f {
  // a; { b } }" the b stands at 9.
  EXPECT_EQ(b->GetPosition(), 9);
  EXPECT_EQ(script->GetRefCount(), 1);
  delete copy;  // the last hold: the script goes (the heap check sees it)
}

}  // namespace

namespace ks_function_prototype_test {

class ParseErrors : public MSystem::SParserErrorInterface {
 public:
  // Stores a copy of the text, so the messages stay readable after the parser and its buffers are
  // gone.
  void OnError(MSystem::SStringParser&, const char16_t* message) override { messages.emplace_back(message); }
  std::vector<std::u16string> messages;
};

TEST_F(PrototypeTest, ParsedParameterTexts) {
  struct Case {
    const char16_t* text;
    const char16_t* formatted;  // null: the parse fails
    const char16_t* message;
    int accepted[4];  // 1 when 0, 1, 2, 3 int arguments are accepted
  };
  // Defaults are evaluated while parsing, so "1 + 2" is formatted as 3. "void" and an empty text
  // both give a list that takes no arguments.
  const Case cases[] = {
      {u"double y, double x = 0", u"double y, double x = 0", nullptr, {0, 1, 1, 0}},
      {u"int a, ...", u"int a, ...", nullptr, {0, 1, 1, 1}},
      {u"...", u"...", nullptr, {1, 1, 1, 1}},
      {u"void", u"", nullptr, {1, 0, 0, 0}},
      {u"", u"", nullptr, {1, 0, 0, 0}},
      {u"a, b = 1 + 2", u"a, b = 3", nullptr, {0, 1, 1, 0}},
      {u"String b", u"String b", nullptr, {0, 0, 0, 0}},
      {u"int[] v", u"int[] v", nullptr, {0, 0, 0, 0}},
      {u"void x", nullptr, u"void 指定の書式が不正です", {}},
      {u"a b", nullptr, u"引数が ',' で区切られていません", {}},
      {u"a, ..., b", nullptr, u"引数が ... で終わっていません", {}},
      {u"int", nullptr, u"引数名が指定されていません", {}},
      {u"int 5", nullptr, u"引数名が指定されていません", {}},
  };
  KSObject* ints[3] = {ctx->NewInteger(1, kIntegerInt64), ctx->NewInteger(2, kIntegerInt64),
                       ctx->NewInteger(3, kIntegerInt64)};
  for (const Case& c : cases) {
    // A new prototype and collector for each row, so neither parameters nor messages carry over
    // from the row before.
    KSFunctionPrototype p;
    ParseErrors errors;
    const int32_t result = p.ParsePrototype(ctx, c.text, &errors);
    if (!c.formatted) {
      EXPECT_EQ(result, 1) << (&c - cases);
      // A failed parse reports exactly one message; it stops at the first error.
      EXPECT_EQ(errors.messages, std::vector<std::u16string>{c.message}) << (&c - cases);
      continue;
    }
    EXPECT_EQ(result, 0) << (&c - cases);
    EXPECT_TRUE(errors.messages.empty()) << (&c - cases);
    EXPECT_EQ(Format(p), c.formatted) << (&c - cases);
    // For these two rows only the text is checked; their accepted columns are not read. Wrapping
    // one side in std::u16string makes this compare characters, not pointers.
    if (c.text == std::u16string(u"String b") || c.text == std::u16string(u"int[] v")) continue;
    for (int n = 0; n < 4; ++n) EXPECT_EQ(p.AcceptsArguments(ints, n), c.accepted[n] != 0) << (&c - cases) << " " << n;
  }
  for (KSObject* o : ints) ctx->ReleaseObject(o);
}

TEST_F(PrototypeTest, AParameterTypeMustBeAClass) {
  KSFunctionPrototype p;
  // The error receiver may be null, here and in the calls below.
  ASSERT_EQ(p.ParsePrototype(ctx, u"String b, double d", nullptr), 0);
  ASSERT_EQ(p.GetParameterCount(), 2u);
  EXPECT_EQ(p.GetParameterType(0), ctx->GetStringClass());
  EXPECT_EQ(p.GetParameterType(1), Double());
  EXPECT_EQ(Text(*p.GetParameterName(0)), u"b");
  // A null text leaves an empty list.
  EXPECT_EQ(p.ParsePrototype(ctx, nullptr, nullptr), 0);
  EXPECT_EQ(p.GetParameterCount(), 0u);
  // A default that raises is reported and leaves no default.
  ParseErrors errors;
  // The parse still succeeds: the parameter stays, only its default is missing. The exception
  // raised by the evaluation is turned into a message and taken off the context, so later calls
  // don't find it pending.
  EXPECT_EQ(p.ParsePrototype(ctx, u"a = nothing", &errors), 0);
  EXPECT_EQ(errors.messages, std::vector<std::u16string>{u"未定義シンボル 'nothing'"});
  EXPECT_EQ(p.GetDefaultValue(0), nullptr);
  EXPECT_FALSE(ctx->HasException());
}

}  // namespace

namespace ks_function_prototype_test {

// A list read again forgets the old one whole, its "..." included; other
// flags stay.
TEST_F(PrototypeTest, ReadingAgainForgetsTheOldList) {
  KSObject* ints[2] = {ctx->NewInteger(1, kIntegerInt64), ctx->NewInteger(2, kIntegerInt64)};
  KSFunctionPrototype p;
  // This is the bit IsConstMethod reads. It is set once, before any parsing, and has to survive
  // all six parses below.
  p.SetFlags(p.GetFlags() | 0x20);
  const char16_t* texts[] = {u"int a", nullptr, u"void"};
  for (size_t i = 0; i < std::size(texts); ++i) {
    // Each pass first makes the list variadic again, so every text in turn has to clear the flag
    // itself.
    ASSERT_EQ(p.ParsePrototype(ctx, u"int a, ...", nullptr), 0);
    EXPECT_TRUE(p.AcceptsArguments(ints, 2)) << i;
    ASSERT_EQ(p.ParsePrototype(ctx, texts[i], nullptr), 0);
    EXPECT_FALSE(p.IsVariadic()) << i;
    // "int a" takes one argument and the other two texts take none, so two are refused in each
    // pass unless the old "..." lingers.
    EXPECT_FALSE(p.AcceptsArguments(ints, 2)) << i;
    EXPECT_TRUE(p.IsConstMethod()) << i;
  }
  EXPECT_EQ(Format(p), u"");
  for (KSObject* o : ints) ctx->ReleaseObject(o);
}

}  // namespace
