// Pointers over data arrays and structures: their expression texts, whole
// script values stored through them, the typed setters, and the Pointer
// class's copy and copyTo run through the machine's function objects.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/vantor/vantor_machine_fixture.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_pointer.h"

namespace vantor_pointer_values_test {

using namespace Vantor;
using VantorTest::MachineFixture;

// Registers two structure classes before each test and keeps the objects the tests create alive
// until TearDown. The helpers build pointers over plain int buffers, so a test can store through a
// pointer and compare the raw memory afterwards.
class VantorPointerValues : public MachineFixture {
 protected:
  void SetUp() override {
    // The base class must run first, because Structure needs m_vm.
    MachineFixture::SetUp();
    // struct Pair { int a; int b; } and struct Outer { Pair p; uint8 c; }.
    m_pair = Structure(u"Pair", {{u"a", LType(typeInt32)}, {u"b", LType(typeInt32)}});
    // Outer uses m_pair as a field type, so Pair has to exist by now.
    m_outer = Structure(u"Outer", {{u"p", LType(m_pair)}, {u"c", LType(typeUint8)}});
  }
  void TearDown() override {
    // The objects refer to classes of the machine and must be released before the base class takes
    // it down.
    m_objects.clear();
    MachineFixture::TearDown();
  }

  LClass* Structure(const char16_t* name, std::vector<std::pair<const char16_t*, LType>> fields) {
    auto* cls = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), name);
    m_vm->m_globalNamespace->AddClassAs(name, cls);
    // The namespace keeps the class alive from here on; this drops the creator's reference, and
    // the returned pointer is a borrowed one.
    LPtr<LClass>::Release(cls);
    // The order of the fields sets the layout: in Pair, a lies at byte 0 and b at byte 4.
    for (const auto& [field, type] : fields) EXPECT_TRUE(cls->m_prototypeArrangement.AddMember(field, type));
    return cls;
  }
  LType IntArray(uint32_t count) { return LType(m_vm->GetDataArrayClassOf(LType(typeInt32), {count})); }

  template <class T>
  T* Make(T* object) {
    // m_objects becomes the owner, so the returned raw pointer stays valid until TearDown. Code
    // that hands it to an LValue must add a reference first.
    m_objects.emplace_back(object);
    return object;
  }
  // A Pointer to type over buffer, window [offset, offset + range).
  LPointerObj* PointerTo(const LType& type, std::shared_ptr<LArrayBufStorage> buffer, uint32_t offset,
                         uint32_t range) {
    auto* pointer = Make(new LPointerObj(m_vm->GetPointerClassOf(type)));
    pointer->SetPointer(std::move(buffer), offset, range);
    return pointer;
  }
  static std::shared_ptr<LArrayBufStorage> Ints(std::vector<int32_t> values) {
    auto buffer = std::make_shared<LArrayBufStorage>(values.size() * 4);
    std::memcpy(buffer->data(), values.data(), values.size() * 4);
    return buffer;
  }
  // Copies the bytes out as int32_t values; a tail of fewer than 4 bytes is dropped.
  static std::vector<int32_t> IntsOf(const LArrayBufStorage& buffer) {
    std::vector<int32_t> values(buffer.size() / 4);
    std::memcpy(values.data(), buffer.data(), values.size() * 4);
    return values;
  }
  // Options 0 gives the spaced form and 1 the JSON form. AsExpression must succeed even where the
  // text is "null".
  std::u16string Text(LPointerObj* pointer, int32_t options) {
    LString text;
    EXPECT_TRUE(pointer->AsExpression(text, 0, options));
    return text;
  }
  LValue Integer(int64_t value) { return LValue(new LIntegerObj(m_vm->GetIntegerClass(), value)); }
  // An Array of Integers; 0 stands for a null element.
  LValue Array(std::vector<int64_t> values) {
    auto* array = new LArrayObj(m_vm->GetArrayClass());
    for (size_t i = 0; i < values.size(); i++) {
      // The array takes over the reference of the new element, while the object that SetElementAt
      // returns is the caller's to release.
      LPtr<LObject>::Release(
          array->SetElementAt(int64_t(i), values[i] ? new LIntegerObj(m_vm->GetIntegerClass(), values[i]) : nullptr));
    }
    return LValue(array);
  }
  // Finds a method by name in the function table of cls, or of the general Pointer class when cls
  // is null. It takes the first entry under the name and gives null if there is none. The table
  // keeps the reference, so the result must not be released.
  LFunctionObj* PointerMethod(const char16_t* name, LClass* cls = nullptr) {
    LFunctionTable& table = (cls ? cls : m_vm->GetPointerClass())->GetFunctionTable();
    auto found = table.m_names.find(name);
    if (found == table.m_names.end() || found->second.empty()) return nullptr;
    return table.m_functions[size_t(found->second[0])].Ptr();
  }
  static std::u16string ClassOf(const LContext::CallResult& result) {
    // An empty text means no exception, or one without a class.
    return result.exception && result.exception->m_class ? std::u16string(result.exception->m_class->m_name) : u"";
  }

  LClass* m_pair = nullptr;
  LClass* m_outer = nullptr;
  std::vector<LPtr<LObject>> m_objects;
};

TEST_F(VantorPointerValues, ExpressionsOfArraysAndStructures) {
  auto three = Ints({1, 2, 3});
  auto pair = Ints({1, 2});
  // Outer: p.a = 7, p.b = -8, c = 255.
  auto outer = std::make_shared<LArrayBufStorage>(12);
  const int32_t fields[2] = {7, -8};
  std::memcpy(outer->data(), fields, 8);
  // The two ints of p fill bytes 0 to 7, so c is byte 8; the value as a whole takes 12 bytes.
  outer->data()[8] = 255;
  const struct {
    LType type;
    std::shared_ptr<LArrayBufStorage> buffer;
    uint32_t range;
    const char16_t* spaced;
    const char16_t* json;
  } cases[] = {
      {IntArray(3), three, 12, u"[ 1, 2, 3 ]", u"[1,2,3]"},
      {LType(m_pair), pair, 8, u"{ a: 1, b: 2 }", u"{\"a\":1,\"b\":2}"},
      {LType(m_outer), outer, 12, u"{ p: { a: 7, b: -8 }, c: 255 }", u"{\"p\":{\"a\":7,\"b\":-8},\"c\":255}"},
      // The window ends inside the value.
      {IntArray(3), three, 11, u"null", u"null"},
      {LType(m_pair), pair, 7, u"null", u"null"},
  };
  // Each value is written in both forms from the same pointer. A window one byte short, 11 of 12
  // or 7 of 8, makes the whole text "null" instead of leaving out the last part.
  for (const auto& c : cases) {
    LPointerObj* pointer = PointerTo(c.type, c.buffer, 0, c.range);
    EXPECT_EQ(Text(pointer, 0), c.spaced);
    EXPECT_EQ(Text(pointer, 1), c.json);
  }
  // An int pointer whose window ends at its position is "null" with no
  // elements.
  LPointerObj* end = PointerTo(LType(typeInt32), three, 0, 12);
  // Move counts bytes, so 12 passes three ints and reaches the end of the window.
  end->Move(12);
  EXPECT_EQ(Text(end, 0), u"null");
  EXPECT_EQ(end->GetElementCount(), 0);
}

TEST_F(VantorPointerValues, NestedDataArraysWriteEachLevel) {
  // Two dimensions of 2 give two rows of two ints, 16 bytes in all, with the rows outermost in the
  // text.
  LType grid(m_vm->GetDataArrayClassOf(LType(typeInt32), {2, 2}));
  LPointerObj* pointer = PointerTo(grid, Ints({1, 2, 3, 4}), 0, 16);
  EXPECT_EQ(Text(pointer, 0), u"[ [ 1, 2 ], [ 3, 4 ] ]");
}

TEST_F(VantorPointerValues, StoringArraysIntoDataArrays) {
  const struct {
    std::vector<int64_t> values;
    uint32_t range;
    bool stored;
    std::vector<int32_t> after;
  } cases[] = {
      {{1, 2, 3, 4}, 16, true, {1, 2, 3, 4}},
      // A null element is skipped but takes its place.
      {{5, 0, 7}, 16, true, {5, -1, 7, -1}},
      // An element past the window fails; the others are written.
      {{1, 2, 3, 4, 5}, 16, false, {1, 2, 3, 4}},
      {{9, 9}, 6, false, {9, -1, -1, -1}},
  };
  for (const auto& c : cases) {
    // The buffer starts at -1 so that a skipped slot can be told from a stored 0. In the row with
    // range 6 the first int ends at 4 and is written; the second would end at 8 and fails,
    // although the buffer itself has 16 bytes. A false result therefore does not mean that nothing
    // was written.
    auto buffer = Ints({-1, -1, -1, -1});
    LPointerObj* pointer = PointerTo(IntArray(4), buffer, 0, c.range);
    EXPECT_EQ(pointer->StoreValueAs(0, IntArray(4), Array(c.values)), c.stored);
    EXPECT_EQ(IntsOf(*buffer), c.after);
  }
  // A null array gives false.
  auto buffer = Ints({0});
  LPointerObj* pointer = PointerTo(LType(typeInt32), buffer, 0, 4);
  // The value has the Array type but holds no object.
  EXPECT_FALSE(pointer->StoreValueAs(0, IntArray(1), LValue(LType(m_vm->GetArrayClass()), nullptr)));
}

TEST_F(VantorPointerValues, StoringMapsIntoStructures) {
  const auto map = [&](std::vector<std::pair<const char16_t*, int64_t>> entries) {
    auto* object = new LMapObj(m_vm->GetMapClass());
    // An entry of 0 makes a real Integer here, not a null element as in Array.
    for (const auto& [name, value] : entries)
      LPtr<LObject>::Release(object->SetElementAs(name, new LIntegerObj(m_vm->GetIntegerClass(), value)));
    return LValue(object);
  };
  const struct {
    LValue value;
    bool stored;
    std::vector<int32_t> after;
  } cases[] = {
      {map({{u"b", 2}, {u"a", 1}}), true, {1, 2}},
      {map({{u"a", 3}}), true, {3, -1}},
      // An extra key fails; the fields are still written.
      {map({{u"a", 4}, {u"zz", 0}, {u"b", 5}}), false, {4, 5}},
      // No object at all.
      {LValue(LType(m_vm->GetMapClass()), nullptr), false, {-1, -1}},
      {LValue(typeInt32, 5), false, {-1, -1}},
  };
  // Fields are matched by name, so the map with b before a still gives {1, 2}. A field without a
  // key keeps its old value, here -1, and the store succeeds all the same.
  for (const auto& c : cases) {
    auto buffer = Ints({-1, -1});
    LPointerObj* pointer = PointerTo(LType(m_pair), buffer, 0, 8);
    EXPECT_EQ(pointer->StoreValue(c.value), c.stored);
    EXPECT_EQ(IntsOf(*buffer), c.after);
  }
  // An array of maps into an array of structures, one stride each.
  LType pairs(m_vm->GetDataArrayClassOf(LType(m_pair), {2}));
  auto* list = new LArrayObj(m_vm->GetArrayClass());
  // Detach takes the object out of the temporary LValue, so its reference passes to the list and
  // is not released with the temporary.
  LPtr<LObject>::Release(list->SetElementAt(0, map({{u"a", 1}, {u"b", 2}}).m_object.Detach()));
  LPtr<LObject>::Release(list->SetElementAt(1, map({{u"b", 4}, {u"a", 3}}).m_object.Detach()));
  auto buffer = Ints({-1, -1, -1, -1});
  EXPECT_TRUE(PointerTo(pairs, buffer, 0, 16)->StoreValue(LValue(list)));
  // The second structure starts at byte 8, and its map lists b first, yet the fields land as 3, 4.
  EXPECT_EQ(IntsOf(*buffer), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(VantorPointerValues, SelfContainingAndDeepArraysEnd) {
  // An array that holds itself.
  LValue looped = Array({1});
  auto* array = static_cast<LArrayObj*>(looped.m_object.Ptr());
  // SetElementAt takes over one reference and looped keeps its own, so the array needs a second
  // one before it can hold itself.
  LPtr<LObject>::AddRef(array);
  LPtr<LObject>::Release(array->SetElementAt(1, array));
  auto buffer = Ints({0, 0, 0, 0});
  LPointerObj* pointer = PointerTo(IntArray(4), buffer, 0, 16);
  EXPECT_FALSE(pointer->StoreValueAs(0, IntArray(4), looped));
  // Element 0 was written before the store reached the inner array.
  EXPECT_EQ(IntsOf(*buffer)[0], 1);
  // Breaks the cycle; otherwise the array's reference to itself would keep it alive after looped
  // is gone.
  LPtr<LObject>::Release(array->SetElementAt(1, nullptr));

  // 300 arrays nested one in the next; and 64 levels of one array shared
  // twice at every level (2^64 paths).
  LValue deep = Array({1});
  for (int i = 0; i < 300; i++) {
    auto* outer = new LArrayObj(m_vm->GetArrayClass());
    // Each round moves the previous array into a new one, so the nesting grows by one level and no
    // count has to be raised.
    LPtr<LObject>::Release(outer->SetElementAt(0, deep.m_object.Detach()));
    deep = LValue(outer);
  }
  EXPECT_FALSE(pointer->StoreValueAs(0, LType(typeInt32), deep));
  LValue shared = Array({2});
  for (int i = 0; i < 64; i++) {
    auto* outer = new LArrayObj(m_vm->GetArrayClass());
    LObject* inner = shared.m_object.Ptr();
    // Both slots take over a reference, and shared gives up its own when it is assigned below, so
    // two must be added.
    LPtr<LObject>::AddRef(inner);
    LPtr<LObject>::AddRef(inner);
    LPtr<LObject>::Release(outer->SetElementAt(0, inner));
    LPtr<LObject>::Release(outer->SetElementAt(1, inner));
    shared = LValue(outer);
  }
  // Only 65 arrays exist, but a walk along every path would practically never end. The store has
  // to stop early and report false, and a limit on depth alone would not be enough to bound the
  // work.
  EXPECT_FALSE(pointer->StoreValueAs(0, LType(typeInt32), shared));
}

TEST_F(VantorPointerValues, SettersStoreOnlyPrimitivesInsideTheWindow) {
  auto buffer = Ints({0, 0});
  LPointerObj* bytePointer = PointerTo(LType(typeUint8), buffer, 0, 8);
  EXPECT_TRUE(bytePointer->SetInteger(-1));
  // Only the low byte of -1 is stored, through a pointer to a one-byte type.
  EXPECT_EQ(buffer->data()[0], 255);
  LPointerObj* intPointer = PointerTo(LType(typeInt32), buffer, 4, 4);
  EXPECT_TRUE(intPointer->SetDouble(3.9));
  EXPECT_EQ(IntsOf(*buffer)[1], 3);
  // The position is now byte 6 and an int would end at 10, past the window's end at 8. Both
  // setters answer with false and leave the context without an exception.
  intPointer->Move(2);
  EXPECT_FALSE(intPointer->SetInteger(5));
  EXPECT_FALSE(intPointer->SetDouble(5));
  EXPECT_EQ(m_context->except, nullptr);
  LPointerObj* pairPointer = PointerTo(LType(m_pair), buffer, 0, 8);
  // The window has room for a Pair, but the pointee is a structure and not a primitive, so the
  // setter refuses it and the int at byte 4 stays 3.
  EXPECT_FALSE(pairPointer->SetInteger(1));
  EXPECT_EQ(IntsOf(*buffer)[1], 3);
  // CopyPointerFrom: the same memory through another pointee type.
  LPointerObj* view = PointerTo(LType(typeInt32), nullptr, 0, 0);
  // The buffer and the window are taken over while view stays a pointer to int.
  view->CopyPointerFrom(*bytePointer);
  EXPECT_EQ(view->m_buffer, buffer);
  EXPECT_EQ(view->m_upper, 8u);
  // Copying from itself must not let go of the buffer before it is taken again.
  view->CopyPointerFrom(*view);
  EXPECT_EQ(view->m_buffer, buffer);
}

TEST_F(VantorPointerValues, CopyAndCopyToMoveInsideBothWindows) {
  LFunctionObj* copy = PointerMethod(u"copy");
  LFunctionObj* copyTo = PointerMethod(u"copyTo");
  // The calls below need both functions, so the test stops here if one is missing.
  ASSERT_TRUE(copy && copyTo);
  // Typed pointer classes inherit the two, once.
  for (LClass* cls : {m_vm->GetPointerClassOf(LType(typeInt32)), m_vm->GetPointerClassOf(LType(m_pair))}) {
    // The typed class must list the very same function object, not a copy of it.
    EXPECT_EQ(PointerMethod(u"copy", cls), copy);
    EXPECT_EQ(PointerMethod(u"copyTo", cls), copyTo);
  }
  const auto bytes = [](const LArrayBufStorage& b) { return std::vector<uint8_t>(b.data(), b.data() + b.size()); };
  struct Case {
    bool to;            // copyTo instead of copy
    uint32_t dstOffset, dstRange, srcOffset, srcRange;
    int64_t count;
    bool thrown;
  };
  const Case cases[] = {
      {false, 0, 4, 0, 8, 4, false},
      {true, 0, 4, 0, 8, 4, false},
      // One byte past the destination window.
      {false, 0, 4, 0, 8, 5, true},
      {true, 0, 4, 0, 8, 5, true},
      // Past the source window.
      {false, 0, 8, 4, 4, 5, true},
      // A count near 2^32, and one whose high bits are dropped (low 32 bits: 2).
      {false, 0, 8, 0, 8, 0xFFFFFFF0, true},
      {false, 0, 8, 0, 8, (int64_t(1) << 32) + 2, false},
  };
  // Every row gets fresh buffers. The source holds 1 to 8 and the destination zeros, so copied
  // bytes differ from untouched ones.
  for (const Case& c : cases) {
    auto destination = std::make_shared<LArrayBufStorage>(8);
    auto source = std::make_shared<LArrayBufStorage>(8);
    for (int i = 0; i < 8; i++) source->data()[i] = uint8_t(i + 1);
    const auto destinationBefore = bytes(*destination), sourceBefore = bytes(*source);
    LPointerObj* d = PointerTo(LType(typeUint8), destination, c.dstOffset, c.dstRange);
    LPointerObj* s = PointerTo(LType(typeUint8), source, c.srcOffset, c.srcRange);
    // The argument values release one reference each when they go, and m_objects still needs its
    // own.
    LPtr<LObject>::AddRef(d);
    LPtr<LObject>::AddRef(s);
    const LValue count(typeInt64, uint64_t(c.count));
    // The first argument is the object the method runs on: the destination for copy, the source
    // for copyTo.
    std::vector<LValue> arguments = c.to ? std::vector<LValue>{LValue(s), LValue(d), count}
                                         : std::vector<LValue>{LValue(d), LValue(s), count};
    LContext::CallResult result =
        m_context->SyncCallFunction(c.to ? copyTo : copy, arguments.data(), int32_t(arguments.size()));
    const size_t row = size_t(&c - cases);
    if (c.thrown) {
      EXPECT_EQ(ClassOf(result), u"NullPointerException") << row;
      // A refused copy must not write even the part that would fit. In the source row the bytes 4
      // to 8 are asked for and the window ends before byte 8, though the destination has room for
      // all five.
      EXPECT_EQ(bytes(*destination), destinationBefore) << row;
    } else {
      EXPECT_FALSE(result.exception) << row;
      // The count is used modulo 2^32, so 2^32 + 2 copies 2 bytes, while 0xFFFFFFF0 stays far
      // larger than either window and raises.
      const uint32_t n = uint32_t(c.count);
      EXPECT_EQ(0, std::memcmp(destination->data() + c.dstOffset, source->data() + c.srcOffset, n)) << row;
    }
    EXPECT_EQ(bytes(*source), sourceBefore) << row;
  }
  // A missing pointer, and an overlapping copy that acts as memmove.
  auto buffer = std::make_shared<LArrayBufStorage>(8);
  for (int i = 0; i < 8; i++) buffer->data()[i] = uint8_t(i);
  LPointerObj* whole = PointerTo(LType(typeUint8), buffer, 0, 8);
  LPointerObj* shifted = PointerTo(LType(typeUint8), buffer, 2, 6);
  LPtr<LObject>::AddRef(whole);
  // The second argument has the Pointer type but no object, and the call raises instead of
  // copying.
  std::vector<LValue> missing{LValue(whole), LValue(LType(m_vm->GetPointerClass()), nullptr), LValue(typeInt64, 1)};
  EXPECT_EQ(ClassOf(m_context->SyncCallFunction(copy, missing.data(), 3)), u"NullPointerException");
  LPtr<LObject>::AddRef(whole);
  LPtr<LObject>::AddRef(shifted);
  // Bytes 0 to 5 move to 2 to 7 in the same buffer. A plain forward copy, byte by byte, would read
  // bytes it had already overwritten and end as 0, 1, 0, 1, 0, 1, 0, 1.
  std::vector<LValue> overlap{LValue(shifted), LValue(whole), LValue(typeInt64, 6)};
  EXPECT_FALSE(m_context->SyncCallFunction(copy, overlap.data(), 3).exception);
  EXPECT_EQ(std::vector<uint8_t>(buffer->data(), buffer->data() + 8), (std::vector<uint8_t>{0, 1, 0, 1, 2, 3, 4, 5}));
}

}  // namespace
