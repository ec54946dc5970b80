// The language class Vantor through the machine's function objects:
// compiling texts against a machine, including scripts, constant
// expressions, expression texts, the trace of a caller's locals and the
// machines "<init>" makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/classes/vantor_language_compiler.h"
#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_file.h"
#include "vantor/vantor_local_var.h"

namespace vantor_language_class_test {

using namespace Vantor;
using VantorTest::MachineFixture;

// The members of the language class are called as a script would call them: Member or Static finds
// the function object, Obj and Int box the arguments, Call runs it on the fixture's context.
// Helpers return raw pointers, and m_objects holds the references that keep those pointers valid
// until TearDown.
class VantorLanguageClass : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_context->SetCurrent();
  }
  void TearDown() override {
    // Kept objects go before the machines, while the classes and code they refer to are still
    // there. The base fixture comes last because m_vm and the context belong to it.
    m_objects.clear();
    for (LVirtualMachine* machine : m_machines) {
      // Release empties the machine, and the second call then drops the reference that came with
      // new in NewMachine. Machines go in the order they were made, so one that lends its classes
      // goes before the one sharing them.
      machine->Release();
      LPtr<LVirtualMachine>::Release(machine);
    }
    LContext::SetCurrent(nullptr);
    MachineFixture::TearDown();
  }

  LClass* Language() { return m_vm->GetClassAs(u"Vantor"); }
  // The table maps a name to a list of indexes into m_functions, and the first index, the first
  // overload, is taken. The result is null for an unknown name, which Call reports as a test
  // failure. Functions found here expect the receiver as their first argument.
  LFunctionObj* Member(const char16_t* name) {
    LFunctionTable& table = Language()->GetFunctionTable();
    auto found = table.m_names.find(name);
    if (found == table.m_names.end() || found->second.empty()) return nullptr;
    return table.m_functions[size_t(found->second[0])].Ptr();
  }
  // Static functions are kept in lists of their own, apart from the member table, and take no
  // receiver. Here too the first overload is used.
  LFunctionObj* Static(const char16_t* name) {
    LFunctionList* list = Language()->GetFunctionListAs(name);
    return list && !list->m_functions.empty() ? list->m_functions[0].Ptr() : nullptr;
  }
  template <class T>
  T* Keep(T* object) {
    // The LPtr made here takes over the caller's reference without adding one, so pass a fresh
    // object or a detached pointer, not a borrowed one.
    m_objects.emplace_back(object);
    return object;
  }
  LStringObj* Str(const std::u16string& text) { return Keep(new LStringObj(m_vm->GetStringClass(), LString(text))); }
  LStringBufObj* Buf() { return Keep(new LStringBufObj(m_vm->GetStringBufClass(), LString())); }
  // A machine the fixture releases at its end (not initialised).
  LVirtualMachine* NewMachine() {
    m_machines.push_back(new LVirtualMachine());
    return m_machines.back();
  }
  // The LValue takes over one reference, so one is added first. The caller's own reference stays
  // intact, and the same object can be passed to several calls.
  static LValue Obj(LObject* object) {
    LPtr<LObject>::AddRef(object);
    return LValue(object);
  }
  // The slot is unsigned, so the value travels as its bit pattern; results are read back with
  // int64_t(m_slot).
  static LValue Int(int64_t value) { return LValue(typeInt64, uint64_t(value)); }
  LContext::CallResult Call(LFunctionObj* function, std::initializer_list<LValue> arguments) {
    EXPECT_TRUE(function);
    std::vector<LValue> list(arguments);
    return m_context->SyncCallFunction(function, list.data(), int32_t(list.size()));
  }
  // The function object a compile returned, kept until the test ends.
  LFunctionObj* Compiled(const LContext::CallResult& result) {
    EXPECT_FALSE(result.exception);
    // A text that did not compile gives a null object rather than an exception. The cast then
    // yields null too, and the calling test decides whether that is right.
    auto* function = dynamic_cast<LFunctionObj*>(result.value.m_object.Ptr());
    // The result is often a temporary that ends with the calling statement, so a reference is
    // detached and kept. Without it the returned pointer could dangle before the function is run.
    if (function) Keep<LObject>(result.value.GetObject().Detach());
    return function;
  }
  // A null value gives "(null)" in brackets, so it can't be mistaken for a string object whose
  // text is "null", which express returns for a null argument.
  static std::u16string TextOf(const LValue& value) {
    LString text;
    if (!value.m_object) return u"(null)";
    value.m_object->AsString(text);
    return text;
  }
  // The name is empty when the call raised nothing, so comparing it with an expected class name
  // also fails if the exception is missing.
  static std::u16string ClassOf(const LContext::CallResult& result) {
    return result.exception ? std::u16string(result.exception->m_class->m_name) : u"";
  }

  std::vector<LPtr<LObject>> m_objects;
  std::vector<LVirtualMachine*> m_machines;
};

TEST_F(VantorLanguageClass, CompiledTextsRunAsFunctions) {
  const struct {
    const char16_t* method;
    const char16_t* text;
    bool compiles;
    int64_t integer;  // the result of a long function
  } cases[] = {
      {u"compileAsInteger", u"1 + 2", true, 3},
      {u"compileAsInteger", u"1 +", false, 0},
      // Compiled with "return " before it: two statements are no expression.
      {u"compileAsInteger", u"long a = 1; a = a + 1;", false, 0},
      {u"compileAsNumber", u"1.5 * 2", true, 0},
      {u"compileAsObject", u"\"ab\"", true, 0},
      {u"compileAsVoid", u"long a = 1; a = a + 1;", true, 0},
  };
  // The same two statements are refused by compileAsInteger and accepted by compileAsVoid. A
  // refused text must give both a null function and a message, an accepted one a function and no
  // message.
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    LStringBufObj* messages = Buf();
    LFunctionObj* function = Compiled(Call(Member(c.method), {Obj(m_vm), Obj(Str(c.text)), Obj(messages)}));
    if (!c.compiles) {
      EXPECT_EQ(function, nullptr);
      EXPECT_FALSE(messages->m_text.empty());
      continue;
    }
    ASSERT_NE(function, nullptr) << messages->m_text.ToMultiByte();
    EXPECT_TRUE(messages->m_text.empty());
    EXPECT_EQ(LCompiler::GetCurrent(), nullptr);  // put back after the compile
    LContext::CallResult run = Call(function, {});
    ASSERT_FALSE(run.exception);
    // Copied into a string so that == compares the characters; on the table's char16_t pointers it
    // would compare addresses.
    const std::u16string method = c.method;
    if (method == u"compileAsInteger") {
      EXPECT_EQ(int64_t(run.value.m_slot), c.integer);
    } else if (method == u"compileAsNumber") {
      // A double comes back as raw bits in the slot, so it is reinterpreted, not converted. 1.5 *
      // 2 is exactly 3.0 in binary, so no tolerance is needed.
      EXPECT_EQ(std::bit_cast<double>(run.value.m_slot), 3.0);
    } else if (method == u"compileAsObject") {
      EXPECT_EQ(TextOf(run.value), u"ab");
    }
  }
}

// A void function leaves no value to check, so an exception serves as the sign that it ran. The
// null third argument also shows that the message buffer may be left out.
TEST_F(VantorLanguageClass, StatementsRunWhenCalled) {
  LFunctionObj* function =
      Compiled(Call(Member(u"compileAsVoid"), {Obj(m_vm), Obj(Str(u"long a = 1; throw \"ran\";")), LValue()}));
  ASSERT_NE(function, nullptr);
  EXPECT_TRUE(Call(function, {}).exception);  // the second statement ran
}

// Compiled against the receiver, typed by the caller's function class.
TEST_F(VantorLanguageClass, CompiledAgainstAnotherMachine) {
  LVirtualMachine* other = NewMachine();
  // NewMachine leaves the machine without classes, so it is set up here before anything is
  // compiled against it.
  other->Initialize();
  LStringBufObj* messages = Buf();
  LFunctionObj* function =
      Compiled(Call(Member(u"compileAsInteger"), {Obj(other), Obj(Str(u"40 + 2")), Obj(messages)}));
  ASSERT_NE(function, nullptr) << messages->m_text.ToMultiByte();
  ASSERT_NE(function->m_class, nullptr);
  // Two machines take part: the code is compiled against other, yet the function object's class is
  // m_vm's Function<long()>, because m_vm's context makes the call.
  EXPECT_EQ(MachineOf(function->m_class), m_vm);
  EXPECT_EQ(function->m_class, m_vm->GetClassAs(u"Function<long()>"));
  EXPECT_EQ(int64_t(Call(function, {}).value.m_slot), 42);
}

TEST_F(VantorLanguageClass, NullReceiverRaises) {
  for (const char16_t* method :
       {u"compileAsInteger", u"compileAsNumber", u"compileAsObject", u"compileAsVoid", u"includeScript"}) {
    LContext::CallResult result = Call(Member(method), {LValue(), Obj(Str(u"1")), LValue()});
    EXPECT_EQ(ClassOf(result), u"NullPointerException") << LString(method).ToMultiByte();
  }
  // Not a machine either.
  LContext::CallResult result = Call(Member(u"compileAsInteger"), {Obj(Str(u"x")), Obj(Str(u"1")), LValue()});
  EXPECT_EQ(ClassOf(result), u"NullPointerException");
}

// A machine never initialised (or released) has no classes to compile
// against: the calls fail cleanly.
TEST_F(VantorLanguageClass, EmptyReceiverFailsCleanly) {
  LVirtualMachine* empty = NewMachine();
  LStringBufObj* messages = Buf();
  LContext::CallResult result = Call(Member(u"compileAsInteger"), {Obj(empty), Obj(Str(u"1 + 2")), Obj(messages)});
  EXPECT_FALSE(result.exception);
  // Either outcome is accepted here: null, or a function that really yields 3. What must not
  // happen is an exception, or a compiler left current afterwards.
  if (auto* function = Compiled(result)) {
    EXPECT_EQ(int64_t(Call(function, {}).value.m_slot), 3);
  }
  result = Call(Member(u"compileAsVoid"), {Obj(empty), Obj(Str(u"long a = 1;")), Obj(messages)});
  EXPECT_FALSE(result.exception);
  Compiled(result);
  result = Call(Member(u"includeScript"), {Obj(empty), Obj(Str(u"/nonexistent-folder-of-the-test/x.vtr")), LValue()});
  EXPECT_FALSE(result.exception);
  EXPECT_EQ(LCompiler::GetCurrent(), nullptr);
}

TEST_F(VantorLanguageClass, IncludeScriptCompilesEachFileOnce) {
  TempDir folder;
  const std::string path = folder.Path() + "/broken.vtr";
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  // The operand after + is missing, so the file yields at least one error. The test asks for 1 or
  // more, since one slip may be reported several times.
  std::fputs("long x = 1 +;\n", file);
  std::fclose(file);
  LString name;
  name.FromUTF8(reinterpret_cast<const uint8_t*>(path.data()), path.size());
  LStringBufObj* first = Buf();
  LContext::CallResult result = Call(Member(u"includeScript"), {Obj(m_vm), Obj(Str(name)), Obj(first)});
  ASSERT_FALSE(result.exception);
  EXPECT_GE(int64_t(result.value.m_slot), 1);
  EXPECT_FALSE(first->m_text.empty());
  // Known now: nothing is compiled again, no error counted.
  LStringBufObj* second = Buf();
  result = Call(Member(u"includeScript"), {Obj(m_vm), Obj(Str(name)), Obj(second)});
  // The count covers this call's errors, not the state of the file: the script is as broken as
  // before, but it is skipped and gives 0.
  EXPECT_EQ(int64_t(result.value.m_slot), 0);
  EXPECT_TRUE(second->m_text.empty());
  // A missing file is one error with one message.
  LStringBufObj* missing = Buf();
  result = Call(Member(u"includeScript"),
                {Obj(m_vm), Obj(Str(u"/nonexistent-folder-of-the-test/none.vtr")), Obj(missing)});
  EXPECT_EQ(int64_t(result.value.m_slot), 1);
  const std::u16string text = missing->m_text;
  EXPECT_NE(text.find(u"ソースファイルが見つかりません"), std::u16string::npos);
  // Each message ends with a line break, so exactly one break means exactly one message, matching
  // the count of 1.
  EXPECT_EQ(std::count(text.begin(), text.end(), u'\n'), 1);
  // Without a message buffer the count is the same.
  result = Call(Member(u"includeScript"), {Obj(m_vm), Obj(Str(u"/nonexistent-folder-of-the-test/none.vtr")), LValue()});
  EXPECT_EQ(int64_t(result.value.m_slot), 1);
  EXPECT_EQ(LCompiler::GetCurrent(), nullptr);
}

// The class depends on the kind of constant: true comes back as an Integer showing 1. An unknown
// name, an incomplete expression and an empty text all give null without raising.
TEST_F(VantorLanguageClass, ConstantExpressionsComeBackBoxed) {
  const struct {
    const char16_t* text;
    const char16_t* className;  // null: a null result
    const char16_t* shown;
  } cases[] = {
      {u"5", u"Integer", u"5"},
      {u"2.5", u"Double", u"2.5"},
      {u"\"x\"", u"String", u"x"},
      {u"true", u"Integer", u"1"},
      {u"undefinedName", nullptr, nullptr},
      {u"1 +", nullptr, nullptr},
      {u"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    LContext::CallResult result = Call(Static(u"evalConstExpr"), {Obj(Str(c.text))});
    ASSERT_FALSE(result.exception);
    LObject* object = result.value.m_object.Ptr();
    if (!c.className) {
      EXPECT_EQ(object, nullptr);
      continue;
    }
    ASSERT_NE(object, nullptr);
    ASSERT_NE(object->m_class, nullptr);
    EXPECT_EQ(std::u16string(object->m_class->m_name), c.className);
    EXPECT_EQ(TextOf(result.value), c.shown);
  }
}

TEST_F(VantorLanguageClass, ExpressionTexts) {
  LContext::CallResult result = Call(Static(u"express"), {LValue(), Int(0)});
  EXPECT_EQ(TextOf(result.value), u"null");
  LString messages;
  // An object with two members is built by compiled script, so there is something whose text
  // differs between the two flag values. The result in made keeps it alive while map points to it.
  LPtr<LFunctionObj> make = LCompiler::CompileStatementsAsFunc(*m_vm, LString(u"return {a: 1, b: \"t\"};"),
                                                               LType(m_vm->GetObjectClass()), nullptr, &messages);
  ASSERT_TRUE(make) << messages.ToMultiByte();
  LContext::CallResult made = Call(make.Ptr(), {});
  ASSERT_NE(made.value.m_object.Ptr(), nullptr);
  LObject* map = made.value.m_object.Ptr();
  LString plain, json;
  LObject::ToExpression(plain, map, 0, 0);
  LObject::ToExpression(json, map, 0, 1);
  // If both forms were equal, the checks below could not tell whether express passes its flag on.
  ASSERT_NE(plain, json);
  EXPECT_EQ(TextOf(Call(Static(u"express"), {Obj(map), Int(0)}).value), plain);
  EXPECT_EQ(TextOf(Call(Static(u"express"), {Obj(map), Int(1)}).value), json);
  // Bits above the low 32 ask for nothing more.
  EXPECT_EQ(TextOf(Call(Static(u"express"), {Obj(map), Int(int64_t(1) | (int64_t(1) << 40))}).value), json);
}

TEST_F(VantorLanguageClass, GetCurrentIsTheCallingMachine) {
  LContext::CallResult result = Call(Static(u"getCurrent"), {});
  EXPECT_EQ(result.value.m_object.Ptr(), m_vm);
}

// A script's locals: one line per live variable, name, type and value.
TEST_F(VantorLanguageClass, TraceOfAScriptsLocals) {
  LString messages;
  LPtr<LFunctionObj> function = LCompiler::CompileStatementsAsFunc(
      *m_vm, LString(u"int count = 7; Vantor::traceLocalVars(); return count;"), LType(typeInt64), nullptr,
      &messages);
  ASSERT_TRUE(function) << messages.ToMultiByte();
  testing::internal::CaptureStdout();
  LContext::CallResult result = Call(function.Ptr(), {});
  // The capture is ended before the assertions, so a failing one can't return from the test with
  // stdout still redirected.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result.exception);
  EXPECT_EQ(int64_t(result.value.m_slot), 7);
  EXPECT_EQ(out, "count: int: 7\n");
}

// Scope records may name slots that are not on the stack: they are passed
// over, never read.
TEST_F(VantorLanguageClass, TraceSkipsSlotsOutsideTheLiveStack) {
  // The code and its scope record are built by hand. near takes slot 0, 5000 unnamed variables
  // take slots 1 to 5000, and far gets slot 5001, well beyond the single word pushed below.
  auto code = std::make_shared<LCodeBuffer>();
  code->AddCode(LCodeBuffer::Word{});
  code->AddCode(LCodeBuffer::Word{});
  auto variables = std::make_shared<LLocalVarArray>();
  variables->AddLocalVar(u"near", LType(typeInt64));
  for (int i = 0; i < 5000; i++) variables->AllocLocalVar(LType(typeInt64));
  variables->AddLocalVar(u"far", LType(typeInt64));
  code->AddLocalScope(variables, 0, 2);
  LStackBuffer& stack = *m_context->m_stack;
  LContext::Registers saved;
  m_context->SaveRegisters(saved);
  LCodeBuffer* savedCode = m_context->m_pCode;
  const int32_t savedIp = m_context->m_ip;
  LStackWord word;
  word.integer = 42;
  // Asserted before the frame registers are changed, so a failed push leaves the context as it
  // was.
  ASSERT_TRUE(stack.PushWord(word));
  const int32_t fp = stack.m_fp;
  const int32_t lp = stack.m_lp;
  // The frame starts at the word just pushed, so slot 0 is the 42 and the live stack ends right
  // behind it.
  stack.m_fp = stack.m_sp - 1;
  stack.m_lp = stack.m_sp;
  m_context->m_pCode = code.get();
  // Instruction 1 lies within the scope recorded for words 0 to 2, so both variables count as in
  // scope; far is left out because of its slot alone.
  m_context->m_ip = 1;
  testing::internal::CaptureStdout();
  // The native function is called directly with the context, so it finds the frame, code and
  // position set above.
  LVantorClass::method_traceLocalVars(*m_context);
  const std::string out = testing::internal::GetCapturedStdout();
  // The frame registers, the pushed word and the code position are all put back. Otherwise the
  // context would still point into code, which is freed when this test returns.
  stack.m_fp = fp;
  stack.m_lp = lp;
  stack.PopWords(1);
  m_context->m_pCode = savedCode;
  m_context->m_ip = savedIp;
  EXPECT_EQ(out, "near: long: 42\n");
}

TEST_F(VantorLanguageClass, MessagesGoToTheGivenText) {
  LString text;
  {
    LVantorClass::Compiler compiler(m_vm, &text);
    compiler.OutputMessage(LString(u"one\n"));
    compiler.OutputMessage(LString(u"two\n"));
  }
  EXPECT_EQ(text, u"one\ntwo\n");
  // The cast chooses the constructor for a string buffer object; a bare nullptr would fit the
  // LString pointer used above equally well.
  LVantorClass::Compiler silent(m_vm, static_cast<LStringBufObj*>(nullptr));
  silent.OutputMessage(LString(u"nowhere\n"));  // no text: nothing written, nothing fails
  EXPECT_EQ(silent.messageOutput, nullptr);
}

TEST_F(VantorLanguageClass, InitMakesMachines) {
  LDirectories& directories = m_vm->GetSourceProducer().m_directories;
  const size_t before = directories.m_directories.size();
  auto include = std::make_shared<LSubDirectory>(nullptr, u"include");
  directories.AddDirectory(include);
  // Without a reference: built afresh, of the caller's language class,
  // with the caller's include directories.
  LVirtualMachine* fresh = NewMachine();
  ASSERT_FALSE(Call(Member(u"<init>"), {Obj(fresh), LValue()}).exception);
  // The added directory is taken out of the caller's list again. The new machine must still have
  // before + 1 entries, which shows that its list is its own, while the entry itself is the same
  // shared object.
  directories.m_directories.pop_back();
  ASSERT_NE(fresh->m_globalNamespace.Ptr(), nullptr);
  EXPECT_EQ(fresh->m_class, Language());
  ASSERT_EQ(fresh->GetSourceProducer().m_directories.m_directories.size(), before + 1);
  EXPECT_EQ(fresh->GetSourceProducer().m_directories.m_directories.back(), include);
  EXPECT_NE(fresh->GetStringClass(), m_vm->GetStringClass());
  // With one: its classes are shared, a class the other defined is seen
  // in the new machine.
  LNamespace* global = fresh->m_globalNamespace.Ptr();
  // The class is added to fresh before sharing is made, so finding this very pointer through
  // sharing shows that the classes are shared, not rebuilt.
  LPtr<LClass> defined(new LClass(fresh, global, fresh->GetClassClass(), u"DefinedThere"));
  ASSERT_TRUE(global->AddClassAs(u"DefinedThere", defined.Ptr()));
  LVirtualMachine* sharing = NewMachine();
  ASSERT_FALSE(Call(Member(u"<init>"), {Obj(sharing), Obj(fresh)}).exception);
  EXPECT_EQ(sharing->GetStringClass(), fresh->GetStringClass());
  EXPECT_EQ(sharing->GetClassAs(u"DefinedThere"), defined.Ptr());
  EXPECT_EQ(sharing->m_class, fresh->m_class);
  // The machine running the call keeps its classes.
  LClass* strings = m_vm->GetStringClass();
  // The receiver here is the machine that runs the call. The call must return without an exception
  // and leave the string class the same object, since the fixture still uses it.
  EXPECT_FALSE(Call(Member(u"<init>"), {Obj(m_vm), LValue()}).exception);
  EXPECT_EQ(m_vm->GetStringClass(), strings);
}

}  // namespace
