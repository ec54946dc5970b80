// The object root: casts, element values with their Pointer fallbacks, and
// the overrides of boxed values and Pointers that need the machine's
// classes.
#include <gtest/gtest.h>

#include <cstring>

#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_pointer.h"
#include "vantor_test_machine.h"


namespace vantor_script_object_test {
using namespace Vantor;
using VantorTest::BalancedTest;
using VantorTest::TestMachine;

class VantorObjectRoot : public BalancedTest {
 protected:
  void TearDown() override {
    m_vm.ReleaseKept();
    BalancedTest::TearDown();
  }
  LClass* PointerClass(int32_t code) const { return m_vm->GetBuiltInClassAt(builtInPrimitivePointer + code); }
  // A Pointer of the class of code over bytes bytes.
  LPtr<LPointerObj> NewPointer(int32_t code, uint32_t bytes) {
    auto storage = std::make_shared<LArrayBufStorage>(bytes);
    return LPtr<LPointerObj>(new LPointerObj(PointerClass(code), storage, 0));
  }
  static std::u16string TextOf(LObject* object) {
    LString text;
    LObject::ToExpression(text, object);
    return text;
  }
  TestMachine m_vm;
};

// Counts its disposals and destructions.
class Counting : public LObject {
 public:
  Counting(int* disposed, int* destroyed) : m_disposed(disposed), m_destroyed(destroyed) {}
  ~Counting() override {
    EXPECT_EQ(*m_disposed, 1);
    ++*m_destroyed;
  }
  void Dispose() override { ++*m_disposed; }
  int* m_disposed;
  int* m_destroyed;
};


TEST_F(VantorObjectRoot, CastsFollowTheRuleOrder) {
  LClass* object = m_vm->GetObjectClass();
  auto* own = m_vm.Keep(new LClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), u"Own"));
  own->m_superClass = object;
  auto* unrelated = m_vm.Keep(new LClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), u"Unrelated"));
  LPtr<LObject> plain(new LObject(own));

  LPtr<LObject> same(plain->CastClass(own));
  EXPECT_EQ(same.Ptr(), plain.Ptr());
  EXPECT_EQ(plain->m_refCount.load(), 2);
  LPtr<LObject> base(plain->CastClass(object));
  EXPECT_EQ(base.Ptr(), plain.Ptr());
  EXPECT_EQ(plain->CastClass(unrelated), nullptr);
  EXPECT_EQ(plain->CastClass(nullptr), nullptr);
  // A plain object has the empty text but no number.
  LPtr<LObject> text(plain->CastClass(m_vm->GetStringClass()));
  ASSERT_NE(dynamic_cast<LStringObj*>(text.Ptr()), nullptr);
  EXPECT_EQ(dynamic_cast<LStringBufObj*>(text.Ptr()), nullptr);
  EXPECT_EQ(static_cast<LStringObj*>(text.Ptr())->m_text, u"");
  EXPECT_EQ(text->m_class, m_vm->GetStringClass());
  LPtr<LObject> buf(plain->CastClass(m_vm->GetStringBufClass()));
  ASSERT_NE(dynamic_cast<LStringBufObj*>(buf.Ptr()), nullptr);
  EXPECT_EQ(buf->m_class, m_vm->GetStringBufClass());
  EXPECT_EQ(plain->CastClass(m_vm->GetIntegerClass()), nullptr);
  EXPECT_EQ(plain->CastClass(m_vm->GetDoubleClass()), nullptr);
  EXPECT_EQ(plain->CastClass(PointerClass(typeInt32)), nullptr);

  // Boxed values convert to each other's classes.
  LPtr<LObject> number(new LStringObj(m_vm->GetStringClass(), u"42"));
  LPtr<LObject> asInteger(number->CastClass(m_vm->GetIntegerClass()));
  ASSERT_NE(dynamic_cast<LIntegerObj*>(asInteger.Ptr()), nullptr);
  EXPECT_EQ(static_cast<LIntegerObj*>(asInteger.Ptr())->m_value, 42);
  LPtr<LObject> asDouble(asInteger->CastClass(m_vm->GetDoubleClass()));
  ASSERT_NE(dynamic_cast<LDoubleObj*>(asDouble.Ptr()), nullptr);
  EXPECT_EQ(static_cast<LDoubleObj*>(asDouble.Ptr())->m_value, 42.0);
  // A StringBuf is a String by derivation: cast to String it is itself.
  LPtr<LObject> stringOfBuf(buf->CastClass(m_vm->GetStringClass()));
  EXPECT_EQ(stringOfBuf.Ptr(), buf.Ptr());
}

TEST_F(VantorObjectRoot, PlainObjectsHaveNoElementValues) {
  LPtr<LObject> plain(new LObject(m_vm->GetObjectClass()));
  EXPECT_EQ(plain->GetIntegerAt(0, -7), -7);
  EXPECT_EQ(plain->GetDoubleAt(3, 2.5), 2.5);
  EXPECT_EQ(plain->GetIntegerAs(u"x", 9), 9);
  LString text;
  plain->GetStringAt(text, 0, u"fallback");
  EXPECT_EQ(text, u"fallback");
  plain->GetStringAs(text, u"x", nullptr);
  EXPECT_EQ(text, u"");
  EXPECT_EQ(plain->GetPointerAt(0, 1), nullptr);
  EXPECT_EQ(plain->GetPointerAs(u"x", 1), nullptr);
  // The stores make boxed values that the plain object hands back: they
  // die at once (the balance of the fixture shows it).
  plain->SetIntegerAt(0, 5);
  plain->SetDoubleAt(0, 5.5);
  plain->SetStringAt(0, LString(u"s"));
  plain->SetIntegerAs(u"x", 5);
  plain->SetPointerAs(u"p", std::make_shared<LArrayBufStorage>(4));
  LType type;
  plain->GetElementTypeAt(type, 0);
  EXPECT_TRUE(type.IsPlainObject());
  EXPECT_EQ(TextOf(nullptr), u"null");
  EXPECT_EQ(TextOf(plain.Ptr()), u"");
}

TEST_F(VantorObjectRoot, StoresMakeTheMachinesBoxedValues) {
  LPtr<LArrayObj> array(new LArrayObj(m_vm->GetArrayClass()));
  array->SetIntegerAt(0, 7);
  array->SetDoubleAt(1, 0.5);
  array->SetStringAt(2, LString(u"text"));
  LPtr<LObject> a(array->GetElementAt(0)), b(array->GetElementAt(1)), c(array->GetElementAt(2));
  EXPECT_EQ(a->m_class, m_vm->GetIntegerClass());
  EXPECT_EQ(b->m_class, m_vm->GetDoubleClass());
  ASSERT_NE(dynamic_cast<LStringBufObj*>(c.Ptr()), nullptr);
  EXPECT_EQ(c->m_class, m_vm->GetStringBufClass());
  EXPECT_EQ(array->GetIntegerAt(0, 0), 7);
  EXPECT_EQ(array->GetDoubleAt(1, 0), 0.5);
  EXPECT_EQ(array->GetIntegerAt(2, -1), -1);  // "text" is no number
  LType type;
  // An array's element type is its class's element class: Object for the
  // generic class, whatever the element holds.
  array->GetElementTypeAt(type, 0);
  EXPECT_EQ(type.m_class, m_vm->GetObjectClass());

  LPtr<LMapObj> map(new LMapObj(m_vm->GetMapClass()));
  map->SetIntegerAs(u"n", 3);
  map->SetPointerAs(u"p", std::make_shared<LArrayBufStorage>(8));
  map->SetPointerAs(u"q", nullptr);
  EXPECT_EQ(map->GetIntegerAs(u"n", 0), 3);
  EXPECT_NE(map->GetPointerAs(u"p", 8), nullptr);
  EXPECT_EQ(map->GetPointerAs(u"p", 9), nullptr);
  EXPECT_EQ(map->GetPointerAs(u"q", 0), nullptr);
  EXPECT_EQ(map->GetElementCount(), 3);
}

TEST_F(VantorObjectRoot, PointerObjectsReadAndWriteThroughTheirPointee) {
  LPtr<LPointerObj> ints = NewPointer(typeInt32, 12);
  ints->SetIntegerAt(1, -5);
  ints->SetDoubleAt(2, 3.9);
  EXPECT_EQ(ints->GetIntegerAt(1, 99), -5);
  EXPECT_EQ(ints->GetIntegerAt(2, 99), 3);
  EXPECT_EQ(ints->GetDoubleAt(1, 99), -5.0);
  // Outside the window nothing is read or written (0 until contexts raise
  // the exception), also for indices whose byte offset would wrap.
  const int64_t far[] = {-1, 3, INT64_MAX / 2, INT64_MIN / 4, INT64_MAX};
  for (int64_t index : far) {
    EXPECT_EQ(ints->GetIntegerAt(index, 99), 0) << index;
    ints->SetIntegerAt(index, 1);
  }
  int32_t values[3];
  std::memcpy(values, ints->m_data, sizeof values);
  EXPECT_EQ(values[0], 0);
  EXPECT_EQ(values[1], -5);
  EXPECT_EQ(values[2], 3);

  // A Pointer element gives its address, checked against its window.
  LPtr<LArrayObj> array(new LArrayObj(m_vm->GetArrayClass()));
  LPtr<LPointerObj>::AddRef(ints.Ptr());
  LPtr<LObject>::Release(array->SetElementAt(0, ints.Ptr()));
  EXPECT_EQ(array->GetPointerAt(0, 12), ints->m_data);
  EXPECT_EQ(array->GetPointerAt(0, 13), nullptr);
  ints->m_offset = 8;
  EXPECT_EQ(array->GetPointerAt(0, 4), ints->m_data + 8);
  EXPECT_EQ(array->GetPointerAt(0, 5), nullptr);
}

TEST_F(VantorObjectRoot, PointerTextsAndConversions) {
  const struct {
    int32_t code;
    uint64_t bits;
    const char16_t* text;
  } cases[] = {
      {typeBoolean, 1, u"true"},       {typeBoolean, 0, u"false"},     {typeUint8, 255, u"255"},
      {typeInt32, 256, u"0x100"},      {typeInt32, 0xFFFFFF00, u"-256"}, {typeUint32, 0xFF000000, u"0xFF000000"},
      {typeInt64, 10, u"10"},          {typeDouble, 0x3FF8000000000000, u"1.5"},
  };
  for (const auto& c : cases) {
    LPtr<LPointerObj> pointer = NewPointer(c.code, 8);
    std::memcpy(pointer->m_data, &c.bits, 8);
    LString text;
    EXPECT_TRUE(pointer->AsString(text));
    EXPECT_EQ(text, c.text) << c.code;
  }
  // Without data, or with the value not fitting the window: "null".
  LPtr<LPointerObj> empty(new LPointerObj(PointerClass(typeInt32)));
  EXPECT_EQ(TextOf(empty.Ptr()), u"null");
  LPtr<LPointerObj> shortWindow = NewPointer(typeInt32, 8);
  shortWindow->m_offset = 6;
  EXPECT_EQ(TextOf(shortWindow.Ptr()), u"null");
  int64_t value = 0;
  EXPECT_FALSE(shortWindow->AsInteger(value));
  shortWindow->m_offset = 4;
  EXPECT_TRUE(shortWindow->AsInteger(value));
  // An untyped pointer has no text of its own and no number.
  LPtr<LPointerObj> untyped(new LPointerObj(m_vm->GetBuiltInClassAt(builtInVoidPointer),
                                            std::make_shared<LArrayBufStorage>(4), 0));
  LString text;
  EXPECT_FALSE(untyped->AsExpression(text, 0, 0));
  EXPECT_EQ(TextOf(untyped.Ptr()), u"null");
  EXPECT_FALSE(untyped->AsInteger(value));

  // Cast to another pointer class: the same window, read another way.
  LPtr<LPointerObj> bytes = NewPointer(typeUint8, 4);
  bytes->m_data[0] = 0x80;
  LPtr<LObject> signedBytes(bytes->CastClass(PointerClass(typeInt8)));
  ASSERT_TRUE(signedBytes);
  EXPECT_EQ(signedBytes->m_class, PointerClass(typeInt8));
  EXPECT_TRUE(signedBytes->AsInteger(value));
  EXPECT_EQ(value, -128);
  EXPECT_EQ(bytes->CastClass(m_vm->GetStringClass()), nullptr);
  EXPECT_EQ(bytes->m_buffer->m_pFirstPointer, static_cast<LPointerObj*>(signedBytes.Ptr()));
  LPtr<LObject> clone(bytes->CloneObject());
  EXPECT_EQ(static_cast<LPointerObj*>(clone.Ptr())->m_data, bytes->m_data);
  EXPECT_EQ(bytes->m_buffer->m_pFirstPointer, static_cast<LPointerObj*>(clone.Ptr()));
  LPtr<LPointerObj> self(bytes->GetBufferPointer());
  EXPECT_EQ(self.Ptr(), bytes.Ptr());
}

TEST_F(VantorObjectRoot, StringsAreSequencesOfCodeUnits) {
  LPtr<LStringObj> text(new LStringObj(m_vm->GetStringClass(), u"a\"\n\U0001F600"));
  EXPECT_EQ(text->GetElementCount(), 5);
  LPtr<LObject> unit(text->GetElementAt(3));
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->m_class, m_vm->GetIntegerClass());
  EXPECT_EQ(text->GetIntegerAt(3, 0), 0xD83D);
  EXPECT_EQ(text->GetElementAt(5), nullptr);
  EXPECT_EQ(text->GetElementAt(-1), nullptr);
  LType type;
  text->GetElementTypeAt(type, 0);
  EXPECT_EQ(type.m_code, typeUint32);
  EXPECT_EQ(TextOf(text.Ptr()), u"\"a\\\"\\n\U0001F600\"");
  // Strings are shared, never copied.
  LPtr<LObject> clone(text->CloneObject());
  EXPECT_EQ(clone.Ptr(), text.Ptr());

  LPtr<LStringBufObj> buf(new LStringBufObj(m_vm->GetStringBufClass(), u"abc"));
  LPtr<LObject> code(new LIntegerObj(m_vm->GetIntegerClass(), 0x10041));
  LObject* back = buf->SetElementAt(1, code.Ptr());
  EXPECT_EQ(back, code.Ptr());
  EXPECT_EQ(buf->m_text, u"aAc");
  buf->SetElementAt(3, code.Ptr());
  buf->SetElementAt(-1, code.Ptr());
  EXPECT_EQ(buf->m_text, u"aAc");
  LPtr<LObject> bufClone(buf->CloneObject());
  ASSERT_NE(bufClone.Ptr(), buf.Ptr());
  buf->m_text = u"changed";
  EXPECT_EQ(static_cast<LStringBufObj*>(bufClone.Ptr())->m_text, u"aAc");
}

TEST(VantorObjectLifetime, LastReleaseDisposesOnceThenDestroys) {
  int disposed = 0, destroyed = 0;
  {
    LPtr<LObject> first(new Counting(&disposed, &destroyed));
    LPtr<LObject> second(first);
    first = first;
    EXPECT_EQ(first->m_refCount.load(), 2);
    first.Reset();
    EXPECT_EQ(disposed, 0);
  }
  EXPECT_EQ(disposed, 1);
  EXPECT_EQ(destroyed, 1);
}

}  // namespace vantor_script_object_test
