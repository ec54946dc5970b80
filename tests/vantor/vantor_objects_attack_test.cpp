// Hostile uses of generic objects and exceptions: classes that grew after
// their instances were made, fields of every primitive type merged from
// values of the wrong kind, exception texts with lone surrogates and huge
// messages, and the thrown place read while another thread frees the code.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_text_file.h"

namespace vantor_objects_attack_test {

using namespace Vantor;
using VantorTest::MachineFixture;

class VantorObjectsAttack : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_context->SetCurrent();
  }
  void TearDown() override {
    while (!m_objects.empty()) m_objects.pop_back();
    m_context->ClearException();
    LContext::SetCurrent(nullptr);
    MachineFixture::TearDown();
  }
  template <class T>
  T* Keep(T* object) {
    m_objects.emplace_back(object);
    return object;
  }
  LClass* NewClass(const char16_t* name) {
    auto* cls = Keep(new LClass(m_vm, nullptr, m_vm->GetClassClass(), name));
    cls->m_superClass = m_vm->GetObjectClass();
    return cls;
  }
  LObject* Int(int64_t value) { return new LIntegerObj(m_vm->GetIntegerClass(), value); }
  LObject* Str(const std::u16string& text) { return new LStringObj(m_vm->GetStringClass(), LString(text)); }
  static std::u16string Text(LObject* object, int32_t flags) {
    LString text;
    LObject::ToExpression(text, object, 0, flags);
    return text;
  }
  std::vector<LPtr<LObject>> m_objects;
};

// Fields added to the class after the object was made lie past its
// instance data: they read "null", merges into them fail, and nothing is
// written outside the bytes; once the data grows they take the image.
TEST_F(VantorObjectsAttack, FieldsPastTheInstanceData) {
  LClass* cls = NewClass(u"Grows");
  cls->m_prototypeArrangement.AddMember(u"a", LType(typeInt32));
  cls->m_prototypeArrangement.GetBuffer();
  auto* object = Keep(new LGenericObj(cls));
  const size_t before = object->m_instanceData->size();
  cls->m_prototypeArrangement.AddMember(u"b", LType(typeInt64));
  cls->m_prototypeArrangement.AddMember(u"c", LType(typeDouble));
  cls->m_prototypeArrangement.GetBuffer();
  EXPECT_EQ(Text(object, 0), u"{ a: 0, b: null, c: null }");
  auto* source = Keep(new LMapObj(m_vm->GetMapClass()));
  source->SetElementAs(u"c", Int(3));
  EXPECT_FALSE(object->MergeFrom(source));
  EXPECT_EQ(object->m_instanceData->size(), before);
  LPtr<LObject> clone(object->CloneObject());
  EXPECT_EQ(Text(clone.Ptr(), 0), u"{ a: 0, b: null, c: null }");
  object->UpdateInstanceData();
  EXPECT_TRUE(object->MergeFrom(source));
  EXPECT_EQ(Text(object, 0), u"{ a: 0, b: 0, c: 3. }");
}

// Every primitive field type, merged from integers, texts, nulls and
// objects of no number kind: a store either lands or reports false, and the
// literal always holds a value for every field.
TEST_F(VantorObjectsAttack, MergesIntoFieldsOfEveryPrimitiveType) {
  LClass* cls = NewClass(u"AllKinds");
  const int32_t codes[] = {typeBoolean, typeInt8,   typeUint8, typeInt16, typeUint16, typeInt32,
                           typeUint32,  typeInt64, typeUint64, typeFloat, typeDouble};
  for (int32_t code : codes) cls->m_prototypeArrangement.AddMember(u"f" + std::u16string(LString().IntegerOf(code)), LType(code));
  cls->m_prototypeArrangement.GetBuffer();
  auto* object = Keep(new LGenericObj(cls));
  LObject* values[] = {Int(INT64_MIN), Int(-1), Str(u"12"), Str(u"\xD800"), nullptr,
                       new LMapObj(m_vm->GetMapClass()), object};
  for (LObject* value : values) {
    auto* source = new LMapObj(m_vm->GetMapClass());
    for (int32_t code : codes) {
      LPtr<LObject>::AddRef(value);
      source->SetElementAs(u"f" + std::u16string(LString().IntegerOf(code)), value);
    }
    object->MergeFrom(source);
    LPtr<LObject>::Release(source);
    const std::u16string text = Text(object, 0);
    EXPECT_EQ(text.find(u": ,"), std::u16string::npos) << std::string(text.begin(), text.end());
    EXPECT_EQ(text.find(u":  }"), std::u16string::npos);
  }
  for (LObject* value : values) {
    if (value != object) LPtr<LObject>::Release(value);
  }
}

// A merge from a map of 100,000 names reads each name once: it ends in a
// moment, merges what matches and reports the names that match nothing.
TEST_F(VantorObjectsAttack, MergeFromAHundredThousandNames) {
  LClass* cls = NewClass(u"ManyNames");
  cls->m_prototypeArrangement.AddMember(u"n", LType(typeInt32));
  cls->m_prototypeArrangement.GetBuffer();
  auto* object = Keep(new LGenericObj(cls));
  object->SetElementAs(u"a", nullptr);
  auto* source = Keep(new LMapObj(m_vm->GetMapClass()));
  for (int i = 0; i < 100000; i++) source->SetElementAs(u"k" + std::u16string(LString().IntegerOf(i)), Int(i));
  source->SetElementAs(u"n", Int(12));
  source->SetElementAs(u"a", Str(u"\xDFFF"));
  EXPECT_FALSE(object->MergeFrom(source));
  EXPECT_EQ(object->GetIntegerAs(u"n", 0), 12);
  LPtr<LObject> a(object->GetElementAs(u"a"));
  ASSERT_TRUE(a);
  LString text;
  a->AsString(text);
  EXPECT_EQ(std::u16string(text), u"\xDFFF");
  EXPECT_EQ(object->GetElementCount(), 1);
}

// A value stored as a structure is read by name only when it is a map: a
// Pointer over many bytes is refused at once, and a map of 100,000 names
// is read in one pass.
TEST_F(VantorObjectsAttack, StructureStoresFromLargeValues) {
  auto cell = std::make_shared<LArrayBufStorage>(8);
  LPtr<LPointerObj> target(new LPointerObj(m_vm->GetPointerClass(), cell, 0));
  auto big = std::make_shared<LArrayBufStorage>(size_t(1) << 24);
  auto* bytes = Keep(new LPointerObj(m_vm->GetPointerClass(), big, 0));
  LPtr<LObject>::AddRef(bytes);
  EXPECT_FALSE(target->StoreValueAs(0, LType(typeStructure), LValue(static_cast<LObject*>(bytes))));
  auto* names = Keep(new LMapObj(m_vm->GetMapClass()));
  for (int i = 0; i < 100000; i++) names->SetElementAs(u"k" + std::u16string(LString().IntegerOf(i)), Int(i));
  LPtr<LObject>::AddRef(names);
  EXPECT_FALSE(target->StoreValueAs(0, LType(typeStructure), LValue(static_cast<LObject*>(names))));
  auto* empty = Keep(new LMapObj(m_vm->GetMapClass()));
  LPtr<LObject>::AddRef(empty);
  EXPECT_TRUE(target->StoreValueAs(0, LType(typeStructure), LValue(static_cast<LObject*>(empty))));
}

// Exception texts: a lone surrogate and a huge message are kept whole in
// the message and escaped in the expression.
TEST_F(VantorObjectsAttack, ExceptionMessagesWithLoneSurrogatesAndHugeTexts) {
  const std::u16string messages[] = {u"\xD800", u"a\xDC00z", u"\xDBFF\xDFFF", std::u16string(1 << 20, u'\xD83D')};
  for (const auto& message : messages) {
    auto* exception = Keep(new LExceptionObj(m_vm->GetExceptionClass(), message.c_str()));
    LString text;
    ASSERT_TRUE(exception->AsString(text));
    EXPECT_EQ(std::u16string(text), message);
    LString expression;
    ASSERT_TRUE(exception->AsExpression(expression, 0, 0));
    EXPECT_EQ(expression.rfind(u"new ", 0), 0u);
    LPtr<LObject> clone(exception->CloneObject());
    LString cloned;
    clone->AsString(cloned);
    EXPECT_EQ(std::u16string(cloned), message);
  }
}

// One thread reads the thrown place while another drops the last share of
// the code: the read sees the whole source or nothing, never freed bytes.
TEST_F(VantorObjectsAttack, ThrownSourceWhileTheCodeIsFreed) {
  for (int round = 0; round < 40; round++) {
    auto code = std::make_shared<LCodeBuffer>();
    code->m_code.resize(4);
    auto source = std::make_shared<LSourceFile>(u"x\nthrow y;\n");
    source->m_fileName = u"f.vs";
    code->SetSourceFile(source);
    source.reset();
    code->AddSourceRange({0, 2, 0, 1});
    code->AddSourceRange({2, 4, 2, 9});
    auto* exception = Keep(new LExceptionObj(m_vm->GetExceptionClass(), u"e"));
    exception->SetThrownPlace(code.get(), 3);
    std::atomic<bool> go{false};
    std::atomic<bool> bad{false};
    std::thread reader([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 200; i++) {
        LString name;
        LStringParser::LineInfo line{};
        if (exception->GetThrownSource(name, line) && (name != u"f.vs" || line.line != 2)) bad = true;
        LPtr<LObject> copy(exception->CloneObject());
      }
    });
    go = true;
    std::this_thread::yield();
    code.reset();
    reader.join();
    EXPECT_FALSE(bad);
    LString name;
    LStringParser::LineInfo line{};
    EXPECT_FALSE(exception->GetThrownSource(name, line));
  }
}

}  // namespace

#include "tests/vantor/compiler/vantor_statements_test.h"

namespace VantorCompilerTest {
namespace vantor_objects_attack_test {

using VantorTypedArrayStores = StatementFixture;

// A typed array reached through an Array variable, an argument, a closure's
// variable or a map refuses elements of another class on every way in.
TEST_F(VantorTypedArrayStores, EveryWayInChecksTheElementClass) {
  const struct {
    const char16_t* text;
    int64_t expected;  // -1: ClassCastException
  } cases[] = {
      {u"Integer[] t = [4, 5]; Array a = t; a.add(\"x\"); return 0;", -1},
      {u"Integer[] t = [4, 5]; Array a = t; a.insert(0, \"x\"); return 0;", -1},
      {u"Integer[] t = [4, 5]; Array a = t; Array s = [\"x\"]; a.merge(0, s, 0, -1); Integer v = t[0]; return 0 + v;", -1},
      {u"Integer[] t = [4, 5]; Array a = t; a.merge(0, [\"x\", 7], 1, 1); Integer v = t[0]; return 0 + v;", 7},
      {u"Integer[] t = [4, 5]; Array a = t; Array s = [\"x\"]; a := s; Integer v = t[0]; return 0 + v;", -1},
      {u"Integer[] t = [4, 5]; Array a = t; Array s = [6]; a := s; Integer v = t[0]; return 0 + v + t.length();", 7},
      {u"Integer[] t = [4, 5]; Array a = t; try { a := [\"x\"]; } catch (ClassCastException e) {} "
       u"Integer v = t[1]; return 0 + v;",
       5},
      {u"Integer[] t = [4, 5]; Array a = t; a += [\"x\"]; return a.length();", -1},
      {u"Integer[] t = [4, 5]; Map m = {k: t}; Array a = m[\"k\"]; a[0] = \"x\"; return 0;", -1},
      {u"Integer[] t = [4, 5]; Object o = t; Array a = (Array) o; a[1] = \"x\"; return 0;", -1},
      {u"Integer[] t = [4, 5]; Function<long(Array)> f = function (Array a) : long { a[0] = \"x\"; return 0; }; "
       u"return f(t);",
       -1},
      {u"Integer[] t = [4, 5]; Array a = t; Integer n = 9; a[0] = n; Integer v = t[0]; return 0 + v;", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(LString(c.text).ToMultiByte());
    LFunctionObj* function = Statements(c.text);
    ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
    const auto run = Run(function);
    if (c.expected < 0) {
      EXPECT_TRUE(run.exception);
      if (!run.exception) continue;
      EXPECT_EQ(run.exception->m_class->m_name, u"ClassCastException");
      m_context->ClearException();
    } else {
      ASSERT_FALSE(run.exception) << LString(run.exception->m_class->m_name).ToMultiByte();
      EXPECT_EQ(int64_t(run.value.m_slot), c.expected);
    }
  }
  // A literal with run-time elements given to Array: whatever class it
  // keeps, a store of a text either lands or raises ClassCastException.
  LFunctionObj* function = Statements(u"long x = 4; Array a = [x, 5]; a[0] = \"xyz\"; return sizeof a[0];");
  ASSERT_NE(function, nullptr) << LString(m_messages).ToMultiByte();
  const auto run = Run(function);
  if (run.exception) {
    EXPECT_EQ(run.exception->m_class->m_name, u"ClassCastException");
    m_context->ClearException();
  } else {
    EXPECT_EQ(int64_t(run.value.m_slot), 3);
  }
}

}  // namespace
}  // namespace VantorCompilerTest
