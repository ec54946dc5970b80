// Exceptions, native holders and generic objects: the natives of the
// Exception and NativeObject classes called through the machine's function
// objects, the thrown place read back through source ranges, object
// literals with layout fields, merges by name and clones.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/classes/vantor_container_natives.h"
#include "vantor/compiler/vantor_code_buffer.h"
#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_namespace.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_text_file.h"

namespace vantor_object_kinds_test {

using namespace Vantor;
using VantorTest::MachineFixture;

class VantorObjectKinds : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_context->SetCurrent();
  }
  void TearDown() override {
    // Newest first: instances go before the classes they were made of.
    while (!m_objects.empty()) m_objects.pop_back();
    m_context->ClearException();
    LContext::SetCurrent(nullptr);
    MachineFixture::TearDown();
  }

  LFunctionObj* Method(LClass* cls, const char16_t* name) {
    LFunctionTable& table = cls->GetFunctionTable();
    auto found = table.m_names.find(name);
    if (found == table.m_names.end() || found->second.empty()) return nullptr;
    return table.m_functions[size_t(found->second[0])].Ptr();
  }
  LContext::CallResult Call(LClass* cls, const char16_t* method, std::initializer_list<LValue> arguments) {
    LFunctionObj* function = Method(cls, method);
    EXPECT_TRUE(function);
    std::vector<LValue> list(arguments);
    return m_context->SyncCallFunction(function, list.data(), int32_t(list.size()));
  }
  template <class T>
  T* Keep(T* object) {
    m_objects.emplace_back(object);
    return object;
  }
  LObject* Int(int64_t value) { return new LIntegerObj(m_vm->GetIntegerClass(), value); }
  LObject* Str(const std::u16string& text) { return new LStringObj(m_vm->GetStringClass(), LString(text)); }
  static LValue Obj(LObject* object) {
    LPtr<LObject>::AddRef(object);
    return LValue(object);
  }
  static uint64_t Word(LObject* object) { return reinterpret_cast<uint64_t>(object); }
  static std::u16string Text(LObject* object, int32_t flags) {
    LString text;
    LObject::ToExpression(text, object, 0, flags);
    return text;
  }
  static std::u16string ExceptionClass(const LContext::CallResult& result) {
    return result.exception ? std::u16string(result.exception->m_class->m_name) : u"";
  }
  // A class (in no namespace) with the given by-value int fields, the
  // image holding the initial int values.
  LClass* ClassWithFields(const char16_t* name, std::initializer_list<std::pair<const char16_t*, int32_t>> ints) {
    auto* cls = Keep(new LClass(m_vm, nullptr, m_vm->GetClassClass(), name));
    cls->m_superClass = m_vm->GetObjectClass();
    auto& layout = cls->m_prototypeArrangement;
    for (const auto& [field, value] : ints) layout.AddMember(field, LType(typeInt32));
    auto image = layout.GetBuffer();
    for (const auto& [field, value] : ints) {
      LArrangement::Element element;
      layout.GetElement(element, field);
      std::memcpy(image->data() + element.offset, &value, 4);
    }
    return cls;
  }
  // A Pointer over 8 bytes holding sentinel.
  LPointerObj* LongCell(int64_t sentinel) {
    auto buffer = std::make_shared<LArrayBufStorage>(8);
    std::memcpy(buffer->data(), &sentinel, 8);
    return Keep(new LPointerObj(m_vm->GetPointerClassOf(LType(typeInt64)), buffer, 0));
  }
  static int64_t CellValue(LPointerObj* cell) {
    int64_t value = 0;
    std::memcpy(&value, cell->m_data, 8);
    return value;
  }

  std::vector<LPtr<LObject>> m_objects;
};

// Code of six words from "a\nb\nthrow x;\n" of the file t.vs: words 0-1
// line 1, 2-3 line 2, 4-5 line 3.
std::shared_ptr<LCodeBuffer> ThreeLineCode() {
  auto code = std::make_shared<LCodeBuffer>();
  code->m_code.resize(6);
  auto source = std::make_shared<LSourceFile>(u"a\nb\nthrow x;\n");
  source->m_fileName = u"t.vs";
  code->SetSourceFile(source);
  code->AddSourceRange({0, 2, 0, 1});
  code->AddSourceRange({2, 4, 2, 3});
  code->AddSourceRange({4, 6, 4, 12});
  return code;
}

TEST_F(VantorObjectKinds, ExceptionNativesAreWiredAndSetTheMessage) {
  LClass* exceptions = m_vm->GetExceptionClass();
  for (const char16_t* name : {u"<init>", u"getThrownSource"}) {
    LFunctionObj* function = Method(exceptions, name);
    ASSERT_TRUE(function) << LString(name).ToMultiByte();
    EXPECT_TRUE(function->m_native) << LString(name).ToMultiByte();
  }
  auto* exception = Keep(new LExceptionObj(exceptions, u"old"));
  EXPECT_FALSE(Call(exceptions, u"<init>", {Obj(exception), Obj(Keep(Str(u"new \"one\"")))}).exception);
  EXPECT_EQ(exception->m_message, u"new \"one\"");
  EXPECT_FALSE(Call(exceptions, u"<init>", {Obj(exception), LValue()}).exception);
  EXPECT_EQ(exception->m_message, u"");
  // A receiver that is no exception, or null.
  for (LObject* receiver : {static_cast<LObject*>(nullptr), Keep(Str(u"s"))}) {
    EXPECT_EQ(ExceptionClass(Call(exceptions, u"<init>", {Obj(receiver), Obj(Keep(Str(u"m")))})),
              u"NullPointerException");
    EXPECT_EQ(ExceptionClass(Call(exceptions, u"getThrownSource", {Obj(receiver), LValue()})),
              u"NullPointerException");
  }
}

TEST_F(VantorObjectKinds, ThrownSourceComesFromTheRangeOfTheRaisingInstruction) {
  LClass* exceptions = m_vm->GetExceptionClass();
  auto* exception = Keep(new LExceptionObj(exceptions, u"x"));
  LPointerObj* cell = LongCell(77);
  // Never raised: null, the line untouched.
  auto run = Call(exceptions, u"getThrownSource", {Obj(exception), Obj(cell)});
  EXPECT_FALSE(run.exception);
  EXPECT_TRUE(run.value.IsNullObject());
  EXPECT_EQ(CellValue(cell), 77);

  // Raised after word 4 (the position is the index after it): line 3.
  std::shared_ptr<LCodeBuffer> code = ThreeLineCode();
  exception->SetThrownPlace(code.get(), 5);
  LString name;
  LStringParser::LineInfo line{};
  ASSERT_TRUE(exception->GetThrownSource(name, line));
  EXPECT_EQ(name, u"t.vs");
  EXPECT_EQ(line.line, 3);
  EXPECT_EQ(line.start, 4);
  EXPECT_EQ(line.end, 13);
  run = Call(exceptions, u"getThrownSource", {Obj(exception), Obj(cell)});
  ASSERT_FALSE(run.exception);
  LString text;
  ASSERT_FALSE(run.value.IsNullObject());
  run.value.AsString(text);
  EXPECT_EQ(text, u"t.vs");
  EXPECT_EQ(CellValue(cell), 3);
  // Without a place for the line the name still comes back.
  run = Call(exceptions, u"getThrownSource", {Obj(exception), LValue()});
  run.value.AsString(text);
  EXPECT_EQ(text, u"t.vs");

  // Raised by the last word of line 2 (a throw statement ends its range):
  // the position after it is the first word of line 3, the line is 2.
  {
    auto* last = Keep(new LExceptionObj(exceptions, u"x"));
    last->SetThrownPlace(code.get(), 4);
    ASSERT_TRUE(last->GetThrownSource(name, line));
    EXPECT_EQ(line.line, 2);
  }

  // A rethrow keeps the first place; a copy keeps it too.
  std::shared_ptr<LCodeBuffer> other = ThreeLineCode();
  exception->SetThrownPlace(other.get(), 1);
  EXPECT_EQ(exception->m_thrownCode.lock(), code);
  EXPECT_EQ(exception->m_thrownPosition, 5u);
  auto* copy = static_cast<LExceptionObj*>(Keep(exception->CloneObject()));
  ASSERT_TRUE(copy->GetThrownSource(name, line));
  EXPECT_EQ(line.line, 3);

  // Once the code is freed neither has a source to tell (nothing is read
  // from the freed code).
  code.reset();
  EXPECT_FALSE(exception->GetThrownSource(name, line));
  EXPECT_FALSE(copy->GetThrownSource(name, line));
  cell = LongCell(77);
  run = Call(exceptions, u"getThrownSource", {Obj(copy), Obj(cell)});
  EXPECT_TRUE(run.value.IsNullObject());
  EXPECT_EQ(CellValue(cell), 77);
}

TEST_F(VantorObjectKinds, ThrownSourceWithoutSourceInformation) {
  const struct {
    const char* what;
    bool withSource;
    bool withRanges;
    uint32_t sourceBegin;
  } cases[] = {
      {"no source file", false, true, 0},
      {"no source ranges", true, false, 0},
      {"range past the text", true, true, 400},
      {"range at the text's end", true, true, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto code = std::make_shared<LCodeBuffer>();
    code->m_code.resize(2);
    if (c.withSource) code->SetSourceFile(std::make_shared<LSourceFile>(u"a\nb\nthrow x;\n"));
    if (c.withRanges) code->AddSourceRange({0, 2, c.sourceBegin, c.sourceBegin + 1});
    auto* exception = Keep(new LExceptionObj(m_vm->GetExceptionClass(), u"x"));
    exception->SetThrownPlace(code.get(), 1);
    LString name = std::u16string(u"kept");
    LStringParser::LineInfo line{9, 9, 9};
    EXPECT_FALSE(exception->GetThrownSource(name, line));
  }
  // Code not held by shared pointers has no weak reference to give.
  LCodeBuffer loose;
  auto* exception = Keep(new LExceptionObj(m_vm->GetExceptionClass(), u"x"));
  exception->SetThrownPlace(&loose, 1);
  EXPECT_TRUE(exception->m_thrown);
  LString name;
  LStringParser::LineInfo line{};
  EXPECT_FALSE(exception->GetThrownSource(name, line));
}

// One exception object raised on several threads at once (a shared
// object thrown by two tasks): one place wins and every reader sees either
// none or that one.
TEST_F(VantorObjectKinds, ThreadsRaisingOneException) {
  for (int round = 0; round < 50; round++) {
    auto* exception = Keep(new LExceptionObj(m_vm->GetExceptionClass(), u"x"));
    std::vector<std::shared_ptr<LCodeBuffer>> codes;
    for (int t = 0; t < 4; t++) codes.push_back(ThreeLineCode());
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
      threads.emplace_back([&, t] {
        exception->SetThrownPlace(codes[size_t(t)].get(), uint32_t(t % 2 ? 3 : 5));
        LString name;
        LStringParser::LineInfo line{};
        if (!exception->GetThrownSource(name, line) || name != u"t.vs" || (line.line != 2 && line.line != 3))
          torn = true;
        LPtr<LObject> copy(exception->CloneObject());
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(torn);
    EXPECT_TRUE(exception->m_thrown);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), exception->m_thrownCode.lock()), 1);
  }
}

struct CountedNative : Vantor::Object {
  explicit CountedNative(std::atomic<int>* destroyed) : m_destroyed(destroyed) {}
  ~CountedNative() override { ++*m_destroyed; }
  std::atomic<int>* m_destroyed;
};

TEST_F(VantorObjectKinds, NativeHoldersDisposeAndCompareTheirNativeObjects) {
  LClass* holders = m_vm->GetNativeObjectClass();
  ASSERT_TRUE(Method(holders, u"dispose"));
  int32_t wired = 0;
  for (const LBinaryOperator& op : holders->m_binaryOperators) wired += op.routine ? 1 : 0;
  EXPECT_EQ(wired, 2);

  std::atomic<int> destroyed{0};
  auto first = std::make_shared<CountedNative>(&destroyed);
  auto second = std::make_shared<CountedNative>(&destroyed);
  auto* holder = Keep(new LNativeObj(holders));
  auto* sameNative = Keep(new LNativeObj(holders));
  auto* otherNative = Keep(new LNativeObj(holders));
  auto* empty = Keep(new LNativeObj(holders));
  holder->SetNativeObject(first);
  sameNative->SetNativeObject(first);
  otherNative->SetNativeObject(second);
  LObject* clone = Keep(holder->CloneObject());
  first.reset();
  second.reset();

  // dispose twice: the second call finds nothing to drop; the clone keeps
  // the native object alive and still equals the other holder of it.
  for (int i = 0; i < 2; i++) EXPECT_FALSE(Call(holders, u"dispose", {Obj(holder)}).exception);
  EXPECT_FALSE(holder->GetNativeObject());
  EXPECT_EQ(destroyed.load(), 0);
  LObject* integer = Keep(Int(1));
  const struct {
    LObject* left;
    LObject* right;
    uint64_t equal;
  } cases[] = {
      {clone, sameNative, 1},   {clone, otherNative, 0}, {holder, empty, 1}, {empty, nullptr, 1},
      {nullptr, nullptr, 1},    {empty, integer, 1},     {otherNative, nullptr, 0},
      {sameNative, sameNative, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpNativeObjectEqual(Word(c.left), Word(c.right), 0), c.equal);
    EXPECT_EQ(OpNativeObjectNotEqual(Word(c.left), Word(c.right), 0), 1 - c.equal);
    EXPECT_EQ(OpNativeObjectEqual(Word(c.right), Word(c.left), 0), c.equal);
  }
  EXPECT_EQ(ExceptionClass(Call(holders, u"dispose", {LValue()})), u"NullPointerException");
  EXPECT_EQ(ExceptionClass(Call(holders, u"dispose", {Obj(integer)})), u"NullPointerException");

  // The elements stay with a disposed holder.
  sameNative->SetElementAs(u"kept", Int(5));
  EXPECT_FALSE(Call(holders, u"dispose", {Obj(sameNative)}).exception);
  EXPECT_EQ(sameNative->GetIntegerAs(u"kept", 0), 5);
  EXPECT_EQ(destroyed.load(), 0);
  LNativeObj::SetNativeObject(clone, nullptr);
  EXPECT_EQ(destroyed.load(), 1);
  otherNative->ReleaseContents();
  EXPECT_EQ(destroyed.load(), 2);
}

// Threads swapping, reading and disposing one holder's native object: each
// object is destroyed once, none while a reader holds it.
TEST_F(VantorObjectKinds, ThreadsSharingOneHolder) {
  std::atomic<int> destroyed{0};
  std::atomic<int> made{0};
  auto* holder = Keep(new LNativeObj(m_vm->GetNativeObjectClass()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5000; i++) {
        if ((i + t) % 3 == 0) {
          made++;
          holder->SetNativeObject(std::make_shared<CountedNative>(&destroyed));
        } else if ((i + t) % 3 == 1) {
          std::shared_ptr<Object> seen = holder->GetNativeObject();
          if (seen) { EXPECT_NE(dynamic_cast<CountedNative*>(seen.get()), nullptr); }
          LPtr<LObject> clone(holder->CloneObject());
        } else {
          holder->SetNativeObject(nullptr);
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  holder->SetNativeObject(nullptr);
  EXPECT_EQ(destroyed.load(), made.load());
}

TEST_F(VantorObjectKinds, ObjectLiteralsWriteElementsThenFields) {
  LClass* cls = ClassWithFields(u"WithN", {{u"n", 7}});
  auto* object = Keep(new LGenericObj(cls));
  object->SetElementAs(u"b", Int(2));
  object->SetElementAs(u"a", Str(u"x"));
  EXPECT_EQ(Text(object, 0), u"{ a: \"x\", b: 2, n: 7 }");
  EXPECT_EQ(Text(object, 1), u"{\"a\":\"x\",\"b\":2,\"n\":7}");
  LString plain;
  object->AsString(plain);
  EXPECT_EQ(plain, u"{ a: \"x\", b: 2, n: 7 }");

  // Names that are no identifiers are quoted in both forms; nested values
  // keep their spaced form inside a compact literal.
  auto* names = Keep(new LGenericObj(m_vm->GetObjectClass()));
  names->SetElementAs(u"my key", Int(1));
  names->SetElementAs(u"1x", Int(2));
  names->SetElementAs(u"a?b", nullptr);
  auto* inner = new LMapObj(m_vm->GetMapClass());
  inner->SetElementAs(u"k", Int(3));
  names->SetElementAs(u"m", inner);
  EXPECT_EQ(Text(names, 0), u"{ \"1x\": 2, a?b: null, m: { k: 3 }, \"my key\": 1 }");
  EXPECT_EQ(Text(names, 1), u"{\"1x\":2,\"a?b\":null,\"m\":{ k: 3 },\"my key\":1}");

  // Fields in offset order, not name order; without instance data they
  // read "null".
  LClass* two = ClassWithFields(u"Two", {{u"z", 1}, {u"a", -4}});
  auto* fields = Keep(new LGenericObj(two));
  EXPECT_EQ(Text(fields, 0), u"{ z: 1, a: -4 }");
  fields->ReleaseContents();
  EXPECT_EQ(Text(fields, 1), u"{\"z\":null,\"a\":null}");
  // A class without fields writes only the elements.
  EXPECT_EQ(Text(Keep(new LGenericObj(m_vm->GetObjectClass())), 0), u"{  }");
}

TEST_F(VantorObjectKinds, ObjectsHoldingThemselvesWriteNull) {
  LClass* cls = ClassWithFields(u"Loop", {{u"n", 7}});
  auto* a = Keep(new LGenericObj(cls));
  auto* b = Keep(new LGenericObj(cls));
  LPtr<LObject>::AddRef(a);
  a->SetElementAs(u"self", a);
  EXPECT_EQ(Text(a, 0), u"{ self: null, n: 7 }");
  LPtr<LObject>::AddRef(b);
  a->SetElementAs(u"b", b);
  LPtr<LObject>::AddRef(a);
  b->SetElementAs(u"a", a);
  EXPECT_EQ(Text(a, 1), u"{\"b\":{ a: null, n: 7 },\"self\":null,\"n\":7}");
  // Merging the object into itself ends (its elements find themselves).
  EXPECT_TRUE(a->MergeFrom(a));
  EXPECT_EQ(Text(b, 0), u"{ a: { b: null, self: null, n: 7 }, n: 7 }");
  a->RemoveAll();
  b->RemoveAll();
}

// Appending names grows the elements geometrically: 200,000 distinct
// names (an object or map filled by a script) take moments, where a room
// of one more per append copied every element each time.
TEST_F(VantorObjectKinds, ManyNamesAppendWithoutCopyingAllEachTime) {
  auto* map = Keep(new LMapObj(m_vm->GetMapClass()));
  LObject* value = Keep(Int(1));
  std::u16string name = u"k";
  for (int i = 0; i < 200000; i++) {
    name.resize(1);
    for (int v = i; v; v /= 26) name.push_back(char16_t(u'a' + v % 26));
    LPtr<LObject>::AddRef(value);
    ASSERT_EQ(map->SetElementAs(name, value), nullptr);
  }
  EXPECT_EQ(map->GetElementCount(), 200000);
  EXPECT_EQ(map->FindElementAs(u"k"), 0);
  EXPECT_EQ(value->m_refCount.load(), 200001);
}

TEST_F(VantorObjectKinds, ElementTypesPastTheList) {
  auto* object = Keep(new LGenericObj(m_vm->GetObjectClass()));
  for (const char16_t* name : {u"a", u"b", u"c"}) object->SetElementAs(name, nullptr);
  const LType strings(m_vm->GetStringClass());
  const struct {
    int64_t index;
    size_t listAfter;
  } cases[] = {{5, 0}, {3, 0}, {-1, 0}, {2, 3}, {0, 3}};
  for (const auto& c : cases) {
    object->SetElementTypeAt(c.index, strings);
    EXPECT_EQ(object->m_elementTypes.size(), c.listAfter) << c.index;
  }
  LType type;
  for (int64_t index : {0, 2}) {
    object->GetElementTypeAt(type, index);
    EXPECT_EQ(type.m_class, m_vm->GetStringClass()) << index;
  }
  for (int64_t index : {1, 3, 99, -1}) {
    object->GetElementTypeAt(type, index);
    EXPECT_TRUE(type.IsPlainObject()) << index;
  }
}

TEST_F(VantorObjectKinds, MergeByNameIntoElementsAndFields) {
  LClass* cls = ClassWithFields(u"Merged", {{u"n", 7}});
  auto* object = Keep(new LGenericObj(cls));
  object->SetElementAs(u"a", nullptr);
  object->SetElementTypeAs(u"a", LType(m_vm->GetStringClass()));
  object->SetElementAs(u"i", nullptr);
  object->SetElementTypeAs(u"i", LType(m_vm->GetIntegerClass()));
  object->SetElementAs(u"any", nullptr);

  auto* source = Keep(new LMapObj(m_vm->GetMapClass()));
  source->SetElementAs(u"a", Int(1));
  source->SetElementAs(u"z", Int(2));
  // a becomes the String of the Integer's text; z is neither element nor
  // field, so the merge is false, a merged all the same.
  EXPECT_FALSE(object->MergeFrom(source));
  LPtr<LObject> a(object->GetElementAs(u"a"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->m_class, m_vm->GetStringClass());
  EXPECT_EQ(Text(a.Ptr(), 0), u"\"1\"");

  // A key naming a field stores into the instance data; a value whose
  // cast fails stores null; an untyped element takes the value itself.
  auto* fields = Keep(new LMapObj(m_vm->GetMapClass()));
  fields->SetElementAs(u"n", Int(41));
  fields->SetElementAs(u"i", Str(u"not a number"));
  LObject* kept = Int(5);
  LPtr<LObject>::AddRef(kept);
  fields->SetElementAs(u"any", kept);
  object->SetElementAs(u"i", Int(9));
  EXPECT_TRUE(object->MergeFrom(fields));
  EXPECT_EQ(object->GetIntegerAs(u"n", 0), 41);
  LPtr<LObject> i(object->GetElementAs(u"i"));
  EXPECT_FALSE(i);
  LPtr<LObject> any(object->GetElementAs(u"any"));
  EXPECT_EQ(any.Ptr(), kept);
  LPtr<LObject>::Release(kept);

  // Without instance data a field key is passed over, not a failure.
  auto* bare = Keep(new LGenericObj(cls));
  bare->ReleaseContents();
  auto* onlyField = Keep(new LMapObj(m_vm->GetMapClass()));
  onlyField->SetElementAs(u"n", Int(41));
  EXPECT_TRUE(bare->MergeFrom(onlyField));
  EXPECT_FALSE(bare->m_instanceData);

  // Sources without names.
  auto* array = Keep(new LArrayObj(m_vm->GetArrayClass()));
  EXPECT_FALSE(object->MergeFrom(nullptr));
  EXPECT_TRUE(object->MergeFrom(array));
  array->SetElementAt(0, Int(1));
  EXPECT_FALSE(object->MergeFrom(array));
  auto big = std::make_shared<LArrayBufStorage>(size_t(1) << 20);
  auto* pointer = Keep(new LPointerObj(m_vm->GetPointerClass(), big, 0));
  EXPECT_FALSE(object->MergeFrom(pointer));
  EXPECT_EQ(object->GetIntegerAs(u"n", 0), 41);
}

TEST_F(VantorObjectKinds, ClonesHoldTheirOwnFieldsAndElements) {
  LClass* cls = ClassWithFields(u"Cloned", {{u"n", 7}});
  auto* object = Keep(new LGenericObj(cls));
  auto* buffer = new LStringBufObj(m_vm->GetStringBufClass(), LString(u"x"));
  object->SetElementAs(u"s", buffer);
  auto* clone = static_cast<LGenericObj*>(Keep(object->CloneObject()));
  clone->SetIntegerAs(u"n", 9);
  EXPECT_EQ(object->GetIntegerAs(u"n", 0), 7);
  EXPECT_EQ(clone->GetIntegerAs(u"n", 0), 9);
  LPtr<LObject> cloned(clone->GetElementAs(u"s"));
  EXPECT_NE(cloned.Ptr(), buffer);
  EXPECT_EQ(Text(clone, 0), u"{ s: \"x\", n: 9 }");
  // A duplicate shares the elements but not the bytes.
  auto* duplicate = static_cast<LGenericObj*>(Keep(object->DuplicateObject()));
  LPtr<LObject> shared(duplicate->GetElementAs(u"s"));
  EXPECT_EQ(shared.Ptr(), buffer);
  duplicate->SetIntegerAs(u"n", 3);
  EXPECT_EQ(object->GetIntegerAs(u"n", 0), 7);
}

// Growing the instance data may move its bytes: every Pointer attached to
// them, not only the object's own, follows.
TEST_F(VantorObjectKinds, GrowingInstanceDataRefreshesAttachedPointers) {
  LClass* cls = ClassWithFields(u"Grown", {{u"n", 7}});
  auto* object = Keep(new LGenericObj(cls));
  auto* field = Keep(new LPointerObj(m_vm->GetPointerClassOf(LType(typeInt32)), object->m_instanceData, 0));
  LPtr<LPointerObj> own(object->GetBufferPointer());
  for (int i = 0; i < 64; i++) cls->m_prototypeArrangement.AddMember(u"f" + std::u16string(LString().IntegerOf(i)), LType(typeInt64));
  cls->m_prototypeArrangement.GetBuffer();
  object->UpdateInstanceData();
  ASSERT_EQ(object->m_instanceData->size(), 4u + 4u + 64u * 8u);
  EXPECT_EQ(field->m_data, object->m_instanceData->data());
  EXPECT_EQ(own->m_data, object->m_instanceData->data());
  int64_t n = 0;
  EXPECT_TRUE(field->AsInteger(n));
  EXPECT_EQ(n, 7);
  EXPECT_EQ(own->m_upper, object->m_instanceData->size());
}

}  // namespace
