// Hostile uses of the language class Vantor: odd texts to compile, odd
// machines to release, jumps whose fix inserts code into compiled words.
#include <gtest/gtest.h>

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
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_task_obj.h"

namespace vantor_language_attack_test {

using namespace Vantor;
using VantorTest::MachineFixture;

class VantorLanguageAttack : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_context->SetCurrent();
  }
  void TearDown() override {
    m_objects.clear();
    for (LVirtualMachine* machine : m_machines) {
      machine->Release();
      LPtr<LVirtualMachine>::Release(machine);
    }
    LContext::SetCurrent(nullptr);
    MachineFixture::TearDown();
  }

  LClass* Language() { return m_vm->GetClassAs(u"Vantor"); }
  LFunctionObj* Member(const char16_t* name) {
    LFunctionTable& table = Language()->GetFunctionTable();
    auto found = table.m_names.find(name);
    if (found == table.m_names.end() || found->second.empty()) return nullptr;
    return table.m_functions[size_t(found->second[0])].Ptr();
  }
  LFunctionObj* Static(const char16_t* name) {
    LFunctionList* list = Language()->GetFunctionListAs(name);
    return list && !list->m_functions.empty() ? list->m_functions[0].Ptr() : nullptr;
  }
  static LValue Int(int64_t value) { return LValue(typeInt64, uint64_t(value)); }
  static std::u16string TextOf(const LValue& value) {
    LString text;
    if (!value.m_object) return u"(null)";
    value.m_object->AsString(text);
    return text;
  }
  template <class T>
  T* Keep(T* object) {
    m_objects.emplace_back(object);
    return object;
  }
  LStringObj* Str(const std::u16string& text) { return Keep(new LStringObj(m_vm->GetStringClass(), LString(text))); }
  LStringBufObj* Buf() { return Keep(new LStringBufObj(m_vm->GetStringBufClass(), LString())); }
  LVirtualMachine* NewMachine() {
    m_machines.push_back(new LVirtualMachine());
    return m_machines.back();
  }
  static LValue Obj(LObject* object) {
    LPtr<LObject>::AddRef(object);
    return LValue(object);
  }
  LContext::CallResult Call(LFunctionObj* function, std::initializer_list<LValue> arguments) {
    EXPECT_TRUE(function);
    std::vector<LValue> list(arguments);
    return m_context->SyncCallFunction(function, list.data(), int32_t(list.size()));
  }
  LFunctionObj* Compiled(const LContext::CallResult& result) {
    EXPECT_FALSE(result.exception);
    auto* function = dynamic_cast<LFunctionObj*>(result.value.m_object.Ptr());
    if (function) Keep<LObject>(result.value.GetObject().Detach());
    return function;
  }
  // Compiles statements against this machine; null (messages printed) when
  // they do not compile.
  LFunctionObj* CompileVoid(const std::u16string& text) {
    LStringBufObj* messages = Buf();
    LFunctionObj* function = Compiled(Call(Member(u"compileAsVoid"), {Obj(m_vm), Obj(Str(text)), Obj(messages)}));
    if (!function) ADD_FAILURE() << messages->m_text.ToMultiByte();
    return function;
  }

  std::vector<LPtr<LObject>> m_objects;
  std::vector<LVirtualMachine*> m_machines;
};

int64_t NowMs() { return Ticks100ns() / 10000; }

// "release" ends the threads running on the released machine and comes
// back only after they finished.
TEST_F(VantorLanguageAttack, ReleaseWithARunningThreadReturnsAfterItFinished) {
  LVirtualMachine* other = NewMachine();
  ASSERT_FALSE(Call(Member(u"<init>"), {Obj(other), LValue()}).exception);
  {
    LPtr<LFunctionObj> sleep(new LFunctionObj(other->GetFunctionClass(), std::make_shared<LPrototype>()));
    sleep->SetNativeEntry(LThreadObj::method_sleep, 0);
    const LValue length(typeInt64, 100000);
    LPtr<LThreadObj> thread(other->NewThread());
    ASSERT_EQ(thread->StartThread(sleep.Ptr(), &length, 1), LThreadObj::StartResult::started);
    EXPECT_FALSE(thread->IsFinished());
  }
  // Only the machine's list and the thread's own procedure hold it now.
  ASSERT_NE(other->m_firstThread, nullptr);
  const int64_t start = NowMs();
  EXPECT_FALSE(Call(Member(u"release"), {Obj(other)}).exception);
  EXPECT_LT(NowMs() - start, 10000);  // the sleep of 100 s was cut short
  EXPECT_EQ(other->m_firstThread, nullptr);
  EXPECT_EQ(other->m_threadProcedures, 0);
  EXPECT_EQ(other->m_globalNamespace.Ptr(), nullptr);
}

// A jump leaving a try or finally block gets its way out inserted in front
// of it once its destination is known. Statements compiled before that
// (behind the jump in the code) keep their source ranges and local scopes
// on their own words: each is compared with the same statement compiled
// after the loop, where nothing was inserted.
TEST_F(VantorLanguageAttack, InsertedJumpCodeKeepsLaterStatementsRanges) {
  const struct {
    const char* name;
    std::u16string text;
  } cases[] = {
      {"break from try", u"long n = 0;\nwhile (true) {\n  try {\n    n = n + 1;\n    break;\n  } finally {\n"
                         u"    long m = 10;\n    n = n + m;\n  }\n}\nlong k = 10;\nn = n + k;\n"},
      {"break from nested try", u"long n = 0;\nwhile (true) {\n  try {\n    try {\n      n = n + 1;\n      break;\n"
                                u"    } finally {\n      n = n + 2;\n    }\n  } finally {\n"
                                u"    long m = 10;\n    n = n + m;\n  }\n}\nlong k = 10;\nn = n + k;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LFunctionObj* function = CompileVoid(c.text);
    ASSERT_NE(function, nullptr);
    const LCodeBuffer& code = *function->m_code;
    const auto* late = code.FindCodeRange(uint32_t(c.text.find(u"n = n + m;")));
    const auto* reference = code.FindCodeRange(uint32_t(c.text.find(u"n = n + k;")));
    ASSERT_NE(late, nullptr);
    ASSERT_NE(reference, nullptr);
    ASSERT_EQ(late->codeEnd - late->codeBegin, reference->codeEnd - reference->codeBegin);
    ASSERT_LE(late->codeEnd, code.m_code.size());
    ASSERT_LE(reference->codeEnd, code.m_code.size());
    for (uint32_t i = 0; i < late->codeEnd - late->codeBegin; i++)
      EXPECT_EQ(code.m_code[late->codeBegin + i].code, code.m_code[reference->codeBegin + i].code) << "word " << i;
    // m stays live over its statement's every word and ends before the
    // loop is left.
    auto scopesAt = [&code](uint32_t index) {
      std::vector<LCodeBuffer::LocalScope> scopes;
      code.GetLocalVarArraysAt(index, scopes);
      return scopes.size();
    };
    const size_t inside = scopesAt(late->codeBegin);
    for (uint32_t index = late->codeBegin; index < late->codeEnd; index++) EXPECT_EQ(scopesAt(index), inside) << index;
    EXPECT_GT(inside, scopesAt(reference->codeBegin));
  }
}


// Texts a hostile script may hand over: outside the BMP, lone surrogates,
// deep nesting, long sums, constant faults, declarations. Each compiles to
// a function that runs, or to none with messages, never more.
TEST_F(VantorLanguageAttack, OddTextsCompileOrFailCleanly) {
  std::u16string longSum = u"1";
  for (int i = 0; i < 100000; i++) longSum += u"+1";
  const struct {
    const char* name;
    std::u16string text;
    bool compiles;  // as compileAsInteger
    int64_t value;
  } cases[] = {
      {"text outside the BMP", u"\"\U0001F600\".length()", true, 2},
      {"lone surrogate literal", u"\"\xD800\".length()", true, 1},
      {"lone surrogate name", u"\xD800", false, 0},
      {"name outside the BMP", u"\U0001F600", false, 0},
      {"deep parentheses", std::u16string(100000, u'(') + u"1" + std::u16string(100000, u')'), false, 0},
      {"deep signs", std::u16string(100000, u'-') + u"1", false, 0},
      {"long sum", longSum, true, 100001},
      {"constant division by zero", u"1/0", false, 0},
      {"empty", u"", false, 0},
      {"class declaration", u"class A { }", false, 0},
      {"function declaration", u"long f() { return 1; } f()", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LStringBufObj* messages = Buf();
    LContext::CallResult made = Call(Member(u"compileAsInteger"), {Obj(m_vm), Obj(Str(c.text)), Obj(messages)});
    ASSERT_FALSE(made.exception);
    auto* function = dynamic_cast<LFunctionObj*>(made.value.m_object.Ptr());
    EXPECT_EQ(function != nullptr, c.compiles) << messages->m_text.ToMultiByte();
    if (function) {
      LContext::CallResult run = Call(function, {});
      EXPECT_FALSE(run.exception);
      EXPECT_EQ(int64_t(run.value.m_slot), c.value);
    } else {
      EXPECT_FALSE(messages->m_text.empty());
    }
    EXPECT_EQ(LCompiler::GetCurrent(), nullptr);
    // The constant evaluator holds too: a value or null.
    EXPECT_FALSE(Call(Static(u"evalConstExpr"), {Obj(Str(c.text))}).exception);
  }
}

// A function compiled against a machine that shares another's classes
// calls that other machine's functions. Releasing the other machine
// afterwards empties them; running the function then raises or still
// answers, but never calls freed objects.
TEST_F(VantorLanguageAttack, CompiledFunctionOutlivesTheReleasedMachine) {
  LVirtualMachine* owner = NewMachine();
  ASSERT_FALSE(Call(Member(u"<init>"), {Obj(owner), LValue()}).exception);
  LVirtualMachine* target = NewMachine();
  ASSERT_FALSE(Call(Member(u"<init>"), {Obj(target), Obj(owner)}).exception);
  LStringBufObj* messages = Buf();
  const std::u16string text = u"\"abc\".length() + (Vantor.getCurrent().compileAsInteger(\"4\", null) == null ? 100 : 7)";
  LFunctionObj* function = Compiled(Call(Member(u"compileAsInteger"), {Obj(target), Obj(Str(text)), Obj(messages)}));
  ASSERT_NE(function, nullptr) << messages->m_text.ToMultiByte();
  EXPECT_FALSE(Call(Member(u"release"), {Obj(owner)}).exception);
  LContext::CallResult after = Call(function, {});
  if (!after.exception) { EXPECT_EQ(int64_t(after.value.m_slot), 10); }
}


// Names a script may include: a folder, the file itself (included from
// inside), names outside the BMP, a lone surrogate, an empty name. Each
// ends with a count of errors; the file including itself is compiled once.
TEST_F(VantorLanguageAttack, OddIncludesEndWithACount) {
  TempDir folder;
  const std::string path = folder.Path() + "/self.vtr";
  LString name;
  name.FromUTF8(reinterpret_cast<const uint8_t*>(path.data()), path.size());
  const std::string body = "@include \"" + path + "\"\nlong selfIncluded = 1;\n";
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  std::fputs(body.c_str(), file);
  std::fclose(file);
  LString dir;
  dir.FromUTF8(reinterpret_cast<const uint8_t*>(folder.Path().data()), folder.Path().size());
  const struct {
    const char* name;
    std::u16string file;
    bool fails;
  } cases[] = {
      {"the file including itself", name, false},
      {"a folder", dir, true},
      {"outside the BMP", u"/nonexistent-folder-of-the-test/\U0001F600.vtr", true},
      {"lone surrogate", u"/nonexistent-folder-of-the-test/\xDC00.vtr", true},
      {"empty", u"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LStringBufObj* messages = Buf();
    LContext::CallResult result = Call(Member(u"includeScript"), {Obj(m_vm), Obj(Str(c.file)), Obj(messages)});
    ASSERT_FALSE(result.exception);
    if (c.fails) {
      EXPECT_GE(int64_t(result.value.m_slot), 1);
      EXPECT_FALSE(messages->m_text.empty());
    } else {
      EXPECT_EQ(int64_t(result.value.m_slot), 0) << messages->m_text.ToMultiByte();
    }
    EXPECT_EQ(LCompiler::GetCurrent(), nullptr);
  }
}

}  // namespace
