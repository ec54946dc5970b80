// The interface of native classes: method definitions from source texts,
// argument lists, formatting with script values and the null-safe element
// and member accessors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kavren/ks_array.h"
#include "kavren/ks_core_classes.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_function_prototype.h"
#include "kavren/ks_native_object.h"
#include "kavren_test_support.h"
#include "system/s_parser_error.h"

namespace ks_native_interface_test {

using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::PendingMessage;
using kavren_test::RunScript;
using kavren_test::Text;

// Callback for tests that look at definitions and do not care what a call gives.
KSObject* Nothing(KSContext*, uintptr_t, KSObject*, KSObject**, int32_t) { return nullptr; }

// Answers twice its first argument, or "this" when this was given.
KSObject* Twice(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSContext::SArgList args(arguments, static_cast<uint32_t>(count));
  (void)self;
  // A missing or null argument counts as 0, so the answer is then 0 as well.
  return context->NewInteger(args.GetInteger64(0, 0) * 2, 7);
}

// Gives each test a class that is not registered yet, and a logger that counts the errors traced
// by its definitions. The fixture owns the class until a test hands it to the machine and sets cls
// to null.
class DefinitionTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    cls = new KSClass(ctx->GetClassClass(), u"Probe", 0);
  }
  void TearDown() override {
    // A null here means the test has registered the class with the machine, which then holds it.
    if (cls) ctx->ReleaseObject(cls);
    MachineTest::TearDown();
  }
  KSFunctionObject* Method(const char16_t* name) {
    KSObject* method = cls->GetMethod(name);
    // GetMethod hands out a reference. Dropping it at once leaves a borrowed pointer that is good
    // as long as the class keeps the method. For an unknown name the helper gives null, which
    // several tests rely on.
    ctx->ReleaseObject(method);  // the class keeps it
    return ks_cast<KSFunctionObject>(method);
  }

  KSClass* cls = nullptr;
  MSystem::SParserErrorLogger logger;
};

TEST_F(DefinitionTest, ReturnTypesAreClassPathsOrTypeTexts) {
  struct Case {
    const char16_t* returnType;
    KSClass* expected;
  };
  KSClass* string = ctx->GetStringClass();
  // The expected classes are compared by address, so asking the machine twice for the same array
  // or map class must give the same object. A null return type is valid and means no return class.
  const Case cases[] = {
      {u"String", string},
      {u"String[]", vm->GetArrayClass(string, 1)},
      {u"String[][]", vm->GetArrayClass(string, 2)},
      {u"HashMap<String>", vm->GetHashMapClass(string)},
      {u"int", ctx->GetBuiltinClass(kBuiltinInt)},
      {nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Each round defines the same name with the same empty parameter list and so replaces the
    // prototype of the round before; that is why p is checked at once and not kept.
    KSFunctionPrototype* p = cls->AddNativeMethod(ctx, &logger, u"m", c.returnType, u"", Nothing, 0, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetReturnType(), c.expected);
    EXPECT_EQ(p->GetDefiningClass(), cls);
    EXPECT_EQ(p->GetUserWord(), 0u);
    // A native prototype has a callback in place of a script body.
    EXPECT_EQ(p->GetBody(), nullptr);
  }
  EXPECT_EQ(logger.GetErrorCount(), 0u);
  EXPECT_FALSE(ctx->HasException());
}

TEST_F(DefinitionTest, KeysIsAConstMethodReturningAStringArray) {
  KSFunctionPrototype* p = cls->AddNativeMethod(ctx, &logger, u"keys", u"String[]", u"", Nothing, 32, nullptr);
  ASSERT_NE(p, nullptr);
  // The const property comes from the flags argument, 32, since neither text says anything about
  // it.
  EXPECT_TRUE(p->IsConstMethod());
  EXPECT_EQ(p->GetReturnType(), vm->GetArrayClass(ctx->GetStringClass(), 1));
  ASSERT_NE(Method(u"keys"), nullptr);
  EXPECT_EQ(Method(u"keys")->GetPrimaryPrototype(), p);
}

TEST_F(DefinitionTest, FlagsAreOredOntoTheParsedOnes) {
  struct Case {
    const char16_t* parameters;
    int32_t flags;
    int32_t expected;
  };
  // The ellipsis alone sets flag 1 while the parameters are parsed. The last row adds 0x200 and
  // 0x20, that is 0x220, and ends at 0x221, so given flags join the parsed one instead of
  // replacing it.
  const Case cases[] = {
      {u"String fmt, ...", 0, 1},
      {u"", 0x10, 0x10},
      {u"int a", 0x40 | 0x100, 0x140},
      {u"String fmt, ...", 0x200 | 0x20, 0x221},
  };
  for (const Case& c : cases) {
    KSFunctionPrototype* p = cls->AddNativeMethod(ctx, &logger, u"f", nullptr, c.parameters, Nothing, c.flags, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetFlags(), c.expected);
  }
}

TEST_F(DefinitionTest, OverloadsShareOneFunctionAndSameParametersReplace) {
  KSFunctionPrototype* first = cls->AddNativeMethod(ctx, &logger, u"wait", nullptr, u"", Nothing, 0, nullptr);
  KSFunctionPrototype* timed = cls->AddNativeMethod(ctx, &logger, u"wait", nullptr, u"long timeout", Nothing, 0, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(timed, nullptr);
  KSFunctionObject* function = Method(u"wait");
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(function->GetPrototypeCount(), 2);
  // The parameter list equals that of the first prototype, so this one takes over slot 0 and the
  // count stays at 2. The pointer in first must not be used after this call.
  KSFunctionPrototype* again = cls->AddNativeMethod(ctx, &logger, u"wait", nullptr, u"", Twice, 0, nullptr);
  ASSERT_NE(again, nullptr);
  // Replacing a prototype keeps the function object, so pointers to the function stay good.
  EXPECT_EQ(Method(u"wait"), function);
  EXPECT_EQ(function->GetPrototypeCount(), 2);
  EXPECT_EQ(function->GetPrototype(0), again);
  EXPECT_EQ(function->GetPrototype(0)->GetCallback(), &Twice);
  EXPECT_EQ(function->GetPrototype(1), timed);
}

TEST_F(DefinitionTest, BadTextsDefineNothingAndAreTraced) {
  struct Case {
    const char16_t* returnType;
    const char16_t* parameters;
  };
  // The first two rows break the parameter text, with an empty parameter and an open parenthesis;
  // the third breaks the return type with an open bracket.
  const Case cases[] = {
      {nullptr, u"int a,, int b"},
      {nullptr, u"int a = (1"},
      {u"String[", u""},
  };
  // Defined before the failures, to show at the end that they leave other methods alone.
  cls->AddNativeMethod(ctx, &logger, u"kept", u"int", u"", Nothing, 0, nullptr);
  for (const Case& c : cases) {
    uint32_t before = logger.GetErrorCount();
    EXPECT_EQ(cls->AddNativeMethod(ctx, &logger, u"broken", c.returnType, c.parameters, Nothing, 0, nullptr), nullptr);
    // One bad text gives exactly one traced error, and the lines below check that it leaves
    // neither an empty function nor a pending exception.
    EXPECT_EQ(logger.GetErrorCount(), before + 1);
    EXPECT_EQ(Method(u"broken"), nullptr);
    EXPECT_FALSE(ctx->HasException());
  }
  EXPECT_NE(Method(u"kept"), nullptr);
}

// A native function that raises makes the script expression give nothing.
KSObject* Raising(KSContext* context, uintptr_t, KSObject*, KSObject**, int32_t) {
  // The exception is recorded in the context and does not unwind the C++ stack, so the function
  // still has to return; its null is no result.
  context->ThrowException(u"raised here");
  return nullptr;
}

TEST_F(DefinitionTest, ARaisingNativeFunctionLeavesItsException) {
  KSClass* registered = cls;
  // The machine takes the class over on registration. Without this line TearDown would release it
  // too.
  cls = nullptr;
  vm->RegisterClass(registered, 0);
  vm->InitializePendingClasses();
  ASSERT_NE(registered->AddNativeFunction(ctx, &logger, u"fail", u"int", u"", Raising, 0), nullptr);
  // RunScript reports an uncaught exception as an exclamation mark followed by its message.
  EXPECT_EQ(RunScript(ctx, u"var r = 1; r = Probe.fail(); return r;"), u"!raised here");
  // The call raises before the assignment happens, so r keeps its old value 1.
  EXPECT_EQ(RunScript(ctx, u"var r = 1; try { r = Probe.fail(); } catch (e) { } return r;"), u"1");
}

TEST_F(DefinitionTest, UnknownReturnTypeLeavesTheMethodWithoutReturnClass) {
  // The text is well formed and merely names no known class. Unlike a syntax error this still
  // defines the method, and its return class is null just as if no type had been given.
  KSFunctionPrototype* p = cls->AddNativeMethod(ctx, &logger, u"m", u"NoSuchType", u"", Nothing, 0, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetReturnType(), nullptr);
}

TEST_F(DefinitionTest, TablesStopAtANullNameAndSkipFailingRows) {
  // The null name ends the table although the rest of that row is filled in, so the row behind it
  // is not reached.
  const KSClass::NativeMethod empty[] = {{nullptr, u"int", u"", Twice}, {u"after", nullptr, u"", Twice}};
  cls->AddNativeMethods(ctx, empty);
  EXPECT_EQ(cls->GetMethodTable().GetCount(), 0);

  // The double comma makes row b fail, and reading goes on with row c. The row of nulls at the end
  // is the stop mark, as the call is given no row count.
  const KSClass::NativeMethod rows[] = {
      {u"a", u"int", u"int x", Twice},
      {u"b", nullptr, u"int x,,", Twice},
      {u"c", u"String", u"", Nothing},
      {nullptr, nullptr, nullptr, nullptr},
  };
  cls->AddNativeMethods(ctx, rows);
  EXPECT_NE(Method(u"a"), nullptr);
  EXPECT_EQ(Method(u"b"), nullptr);
  EXPECT_NE(Method(u"c"), nullptr);
  EXPECT_EQ(Method(u"a")->GetPrimaryPrototype()->GetFlags(), 0);
}

TEST_F(DefinitionTest, DocumentationPointsAtTheClassCopy) {
  std::u16string text = u"<desc>Doubles.</desc>";
  KSFunctionPrototype* p = cls->AddNativeMethod(ctx, &logger, u"m", u"int", u"int x", Twice, 0, text.c_str());
  ASSERT_NE(p, nullptr);
  auto* doc = static_cast<const MSystem::SString*>(p->GetDocumentation());
  ASSERT_NE(doc, nullptr);
  // Changes the caller's buffer after the definition. A prototype that merely pointed at this
  // buffer would now show the X.
  text[1] = u'X';
  EXPECT_EQ(Text(*doc), u"<desc>Doubles.</desc>");
}

TEST_F(DefinitionTest, StaticFunctionsAreCalledFromScriptAndIgnoreThis) {
  KSClass* registered = cls;
  cls = nullptr;
  vm->RegisterClass(registered, 0);
  vm->InitializePendingClasses();
  // Functions can be added after the class is registered and initialized; the script finds them
  // through the class name.
  ASSERT_NE(registered->AddNativeFunction(ctx, &logger, u"f", u"long", u"int x", Twice, 0), nullptr);
  // A second prototype joins the same function member.
  ASSERT_NE(registered->AddNativeFunction(ctx, &logger, u"f", u"long", u"int x, int y", Twice, 0), nullptr);
  EXPECT_EQ(RunScript(ctx, u"return Probe.f(2);"), u"4");
  // The callback doubles its first argument and ignores the second, so 5 and 1 give 10. Both
  // prototypes share this callback, so the result shows that two arguments are accepted, not which
  // prototype ran.
  EXPECT_EQ(RunScript(ctx, u"return Probe.f(5, 1);"), u"10");
  EXPECT_EQ(registered->AddNativeFunction(ctx, &logger, u"g", nullptr, u"int x,,", Twice, 0), nullptr);
  // The failed definition left no member behind, so reading it raises, and the text starts with
  // the exclamation mark.
  EXPECT_EQ(RunScript(ctx, u"return Probe.g;").substr(0, 1), u"!");
}

// A static function whose name an existing value member holds defines
// nothing: the clash is traced and no exception is left to the caller.
TEST_F(DefinitionTest, StaticFunctionOverAValueMemberIsTracedNotLeftPending) {
  // CreateMember hands back a reference that is not needed here; the class keeps the member
  // itself.
  ctx->ReleaseObject(cls->CreateMember(ctx, u"v", ctx->NewInteger(7, 7)));
  ASSERT_FALSE(ctx->HasException());
  const uint32_t before = logger.GetErrorCount();
  EXPECT_EQ(cls->AddNativeFunction(ctx, &logger, u"v", u"long", u"int x", Twice, 0), nullptr);
  EXPECT_FALSE(ctx->HasException());
  EXPECT_EQ(logger.GetErrorCount(), before + 1);
  // The old member must survive the clash with its value 7. The reference got here is the test's
  // to release.
  KSObject* member = cls->GetMember(ctx, u"v");
  int64_t value = 0;
  EXPECT_TRUE(member && member->AsInteger(value));
  EXPECT_EQ(value, 7);
  ctx->ReleaseObject(member);
}

// ---------------------------------------------------------------------------
// Argument lists

class ArgListTest : public MachineTest {
 protected:
  void TearDown() override {
    for (KSObject* object : objects) ctx->ReleaseObject(object);
    MachineTest::TearDown();
  }
  // Takes over the caller's reference and gives the same pointer back, so a new object can be
  // written straight into an argument array. TearDown releases it while ctx can still be used.
  KSObject* Keep(KSObject* object) {
    objects.push_back(object);
    return object;
  }
  std::vector<KSObject*> objects;
};

TEST_F(ArgListTest, IndexedAccessorsConvertOrGiveTheDefault) {
  // The first value is 2^32 + 1. Read as a 32-bit integer it keeps its low half, 1, while the
  // 64-bit accessor gives all of it.
  KSObject* arguments[] = {Keep(ctx->NewInteger(4294967297LL, 7)), Keep(ctx->NewString(u"12")), nullptr,
                           Keep(ctx->NewNumber(2.5))};
  KSContext::SArgList args(arguments, 4);
  EXPECT_EQ(args.GetInteger(0, -1), 1);
  EXPECT_EQ(args.GetInteger64(0, -1), 4294967297LL);
  // A null argument and an index past the end are treated alike: both give the default.
  EXPECT_EQ(args.GetInteger(2, -1), -1);
  EXPECT_EQ(args.GetInteger(4, -1), -1);
  EXPECT_EQ(args.GetInteger64(4, -7), -7);
  EXPECT_EQ(args.GetNumber(3, 0.0), 2.5);
  EXPECT_EQ(args.GetNumber(2, -1.5), -1.5);
  EXPECT_TRUE(args.GetBoolean(2, true));
  EXPECT_FALSE(args.GetBoolean(9, false));
  EXPECT_TRUE(args.GetBoolean(0, false));
  // The buffer starts with old text to show that it is overwritten in every case; a null default
  // leaves it empty instead of stale.
  MSystem::SString text(u"stale");
  EXPECT_EQ(Text(args.GetString(text, 1, u"x")), u"12");
  EXPECT_EQ(Text(args.GetString(text, 2, nullptr)), u"");
  EXPECT_EQ(Text(args.GetString(text, 2, u"abc")), u"abc");
  EXPECT_EQ(Text(args.GetString(text, 7, u"abc")), u"abc");
  EXPECT_EQ(args.GetObject(1), arguments[1]);
  EXPECT_EQ(args.GetObject(2), nullptr);
  // A string is an object but no wrapper of an engine object, so this accessor gives null where
  // GetObject gives the string.
  EXPECT_EQ(args.GetNativeObject(1), nullptr);
  EXPECT_EQ(args.GetNativeObject(2), nullptr);

  KSContext::SArgList two(arguments, 2);
  EXPECT_EQ(two.GetInteger(2, -1), -1);
  EXPECT_EQ(two.GetInteger64(2, -1), -1);
}

TEST_F(ArgListTest, ReferencesConvertLikeTheirValues) {
  KSObject* value = ctx->NewInteger(42, 7);
  // The pointer takes over the reference to the value, so the pointer alone is kept for release.
  KSObject* arguments[] = {Keep(ctx->NewPointer(value, nullptr))};
  KSContext::SArgList args(arguments, 1);
  EXPECT_EQ(args.GetInteger(0, 0), 42);
  // GetObject also looks through the pointer and gives the value behind it.
  EXPECT_EQ(args.GetObject(0), value);
  MSystem::SString text;
  EXPECT_EQ(Text(args.GetString(text, 0, nullptr)), u"42");
}

TEST_F(ArgListTest, SequentialAccessorsAlwaysAdvance) {
  KSObject* arguments[] = {Keep(ctx->NewInteger(3, 7)), Keep(ctx->NewInteger(4, 7))};
  KSContext::SArgList args(arguments, 2);
  EXPECT_EQ(args.NextInteger(-1), 3);
  EXPECT_EQ(args.NextInteger(-1), 4);
  EXPECT_EQ(args.NextInteger(-1), -1);
  // Three calls on two arguments leave the cursor at 3: a call past the end gives its default and
  // still moves on, so later accessors do not read an argument twice.
  EXPECT_EQ(args.GetCursor(), 3u);
  KSContext::SArgList mixed(arguments, 2);
  MSystem::SString text;
  EXPECT_EQ(Text(mixed.NextString(text, nullptr)), u"3");
  EXPECT_EQ(mixed.NextNumber(0.0), 4.0);
  EXPECT_EQ(mixed.NextObject(), nullptr);
  EXPECT_EQ(mixed.NextNativeObject(), nullptr);
  EXPECT_FALSE(mixed.NextBoolean(false));
  EXPECT_EQ(mixed.NextInteger64(-2), -2);
  // Each kind of accessor advances by one, so six calls end at 6 even though four of them found no
  // argument.
  EXPECT_EQ(mixed.GetCursor(), 6u);
}

TEST_F(ArgListTest, FormattingTakesThePlaceholdersFromTheArguments) {
  struct Case {
    const char16_t* format;
    std::vector<KSObject*> arguments;
    const char16_t* expected;
  };
  // Placeholders without an argument print 0 or (null), so three numbers fed with a single 1 give
  // 100. A map given as a number prints 0. The character placeholder keeps the low 16 bits, making
  // 0x10042 the letter B (0x42). Hexadecimal digits are upper case, and 1.5 is not padded with
  // zeros as printf would do.
  const Case cases[] = {
      {u"%d %s", {}, u"0 (null)"},
      {u"%d %s", {Keep(ctx->NewInteger(7, 7)), Keep(ctx->NewString(u"seven"))}, u"7 seven"},
      {u"%s|%s|%d", {nullptr, Keep(ctx->NewString(u"b")), Keep(ctx->NewInteger(9, 7))}, u"(null)|b|9"},
      {u"%c%c", {Keep(ctx->NewInteger(0x41, 7)), Keep(ctx->NewInteger(0x10042, 7))}, u"AB"},
      {u"%x %f", {Keep(ctx->NewInteger(255, 7)), Keep(ctx->NewNumber(1.5))}, u"FF 1.5"},
      {u"%d|%s", {Keep(ctx->CreateInstance(ctx->GetHashMapClass())), nullptr}, u"0|(null)"},
      {u"%d%d%d", {Keep(ctx->NewInteger(1, 7))}, u"100"},
  };
  for (const Case& c : cases) {
    MSystem::SString out;
    // The table is const and FormatArguments takes a plain pointer array, so each row's list is
    // copied. The copy holds bare pointers and changes no reference counts.
    std::vector<KSObject*> arguments = c.arguments;
    // An empty list goes in as a null pointer with count 0.
    KSContext::FormatArguments(out, c.format, arguments.empty() ? nullptr : arguments.data(),
                               static_cast<uint32_t>(arguments.size()));
    EXPECT_EQ(Text(out), c.expected);
  }
}

TEST_F(ArgListTest, ElementAndMemberAccessorsAcceptNullAndReportFailures) {
  bool failed = false;
  MSystem::SString text;
  EXPECT_EQ(ctx->GetIntegerElement(nullptr, 0, 5, &failed), 5);
  EXPECT_TRUE(failed);
  EXPECT_EQ(Text(ctx->GetStringElement(text, nullptr, 0, u"d", &failed)), u"d");
  EXPECT_TRUE(failed);
  // The setters answer 1 for failure and 0 for success, the reverse of a truth value.
  EXPECT_EQ(ctx->SetIntegerElement(nullptr, 0, 1), 1);
  EXPECT_EQ(ctx->SetStringMember(nullptr, u"a", u"x"), 1);

  // The array starts empty and grows as the stores at 0, 1 and 2 reach new positions.
  KSObject* array = Keep(ctx->NewArray(KSArray::kGrowableLimit, nullptr));
  EXPECT_EQ(ctx->SetIntegerElement(array, 0, 4294967297LL), 0);
  EXPECT_EQ(ctx->SetNumberElement(array, 1, 0.5), 0);
  EXPECT_EQ(ctx->SetStringElement(array, 2, u"two"), 0);
  EXPECT_EQ(ctx->GetIntegerElement(array, 0, -1, &failed), 4294967297LL);
  EXPECT_FALSE(failed);
  EXPECT_EQ(ctx->GetNumberElement(array, 1, -1, &failed), 0.5);
  EXPECT_EQ(Text(ctx->GetStringElement(text, array, 2, nullptr, &failed)), u"two");
  // Reading past the end gives the default and sets the flag, and raises nothing that would
  // disturb the later calls.
  EXPECT_EQ(ctx->GetIntegerElement(array, 9, -3, &failed), -3);
  EXPECT_TRUE(failed);
  KSObject* inner = ctx->CreateInstance(ctx->GetHashMapClass());
  // Creates position 3 with a string first; the map then replaces it. The array takes over the
  // reference to the map, and the test releases what SetElementAt hands back.
  EXPECT_EQ(ctx->SetStringElement(array, 3, u"x"), 0);
  ctx->ReleaseObject(array->SetElementAt(ctx, 3, inner));
  // The element exists but has no number value, which counts as a failure just like a missing one.
  EXPECT_EQ(ctx->GetIntegerElement(array, 3, -4, &failed), -4);
  EXPECT_TRUE(failed);
  EXPECT_EQ(ctx->GetNumberElement(array, 3, -4.5, &failed), -4.5);
  EXPECT_TRUE(failed);

  KSObject* map = Keep(ctx->CreateInstance(ctx->GetHashMapClass()));
  EXPECT_EQ(ctx->SetIntegerMember(map, u"i", 3), 0);
  EXPECT_EQ(ctx->SetNumberMember(map, u"n", 1.25), 0);
  EXPECT_EQ(ctx->SetStringMember(map, u"s", u"text"), 0);
  // The flag is still true from the reads above, so finding it false afterwards shows that a
  // successful read resets it.
  EXPECT_EQ(ctx->GetIntegerMember(map, u"i", 0, &failed), 3);
  EXPECT_EQ(ctx->GetNumberMember(map, u"n", 0, &failed), 1.25);
  EXPECT_EQ(Text(ctx->GetStringMember(text, map, u"s", nullptr, &failed)), u"text");
  EXPECT_FALSE(failed);
  EXPECT_EQ(ctx->GetIntegerMember(map, u"missing", 8, &failed), 8);
  EXPECT_TRUE(failed);

  // A store that raises is cleared and answers 1; one pending before stays.
  auto* frozen = ks_cast<KSDynamicObject>(map);
  // The frozen map refuses a new member but still lets the existing one be changed.
  frozen->SetFreezeWord(1);
  EXPECT_EQ(ctx->SetIntegerMember(map, u"new", 1), 1);
  EXPECT_FALSE(ctx->HasException());
  EXPECT_EQ(ctx->SetIntegerMember(map, u"i", 4), 0);
  ctx->ThrowException(u"earlier");
  // The store works although an exception is pending, and it must not clear an exception it did
  // not raise.
  EXPECT_EQ(ctx->SetIntegerMember(map, u"i", 5), 0);
  EXPECT_EQ(PendingMessage(ctx), u"earlier");
  ctx->ClearException();
}

}  // namespace
