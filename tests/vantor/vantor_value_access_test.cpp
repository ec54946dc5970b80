// Reaching through values: elements and members as Pointers bounded to
// exactly the item, dereference, and stores through a value.
#include <bit>
#include <cstring>
#include <limits>

#include "tests/vantor/vantor_debugger_fixture.h"
#include "vantor/vantor_array_obj.h"

namespace VantorTest {
namespace vantor_value_access_test {

class VantorValueAccess : public StoppedContextFixture {
 protected:
  void SetUp() override {
    StoppedContextFixture::SetUp();
    m_buffer = std::make_shared<LArrayBufStorage>(32);
    for (int32_t i = 0; i < 8; i++) {
      const int32_t value = 100 + i;
      std::memcpy(m_buffer->data() + 4 * i, &value, 4);
    }
  }
  void TearDown() override {
    m_buffer.reset();
    StoppedContextFixture::TearDown();
  }
  // A value of the pointer class of pointee over the buffer's window
  // [offset, offset + range).
  LValue PointerValue(const LType& pointee, uint32_t offset, uint32_t range = 0xFFFFFFFF) {
    LClass* cls = m_vm->GetPointerClassOf(pointee);
    auto* pointer = new LPointerObj(cls);
    pointer->SetPointer(m_buffer, offset, range);
    return LValue(LType(cls), pointer);
  }
  static LPointerObj* PointerOf(const LValue& value) { return dynamic_cast<LPointerObj*>(value.m_object.Ptr()); }
  std::shared_ptr<LArrayBufStorage> m_buffer;
};

TEST_F(VantorValueAccess, ElementOfBoundsTheNewPointerToTheElement) {
  const LValue p = PointerValue(LType(typeInt32), 8);
  const LValue element = p.ElementOf(m_vm, 2, true);
  LPointerObj* pointer = PointerOf(element);
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(pointer->m_offset, 16u);
  EXPECT_EQ(pointer->m_class, m_vm->GetPointerClassOf(LType(typeInt32)));
  EXPECT_NE(pointer->GetPointer(0, 4), nullptr);
  EXPECT_EQ(pointer->GetPointer(0, 5), nullptr);
  EXPECT_EQ(pointer->GetPointer(-1, 1), nullptr);
  EXPECT_EQ(pointer->GetBuffer(), m_buffer);
  // Without asPointer: the element read.
  const LValue read = p.ElementOf(m_vm, 2, false);
  EXPECT_EQ(read.m_type.m_code, typeInt32);
  EXPECT_EQ(read.m_slot, 104u);

  struct Case {
    int64_t index;
    bool found;
  };
  // The window is [8, 32): elements 0 to 5.
  const Case cases[] = {{0, true}, {-1, false}, {5, true}, {6, false}, {INT64_MAX, false}, {INT64_MIN, false},
                        {int64_t(1) << 62, false}, {(int64_t(1) << 62) + 1, false}};
  for (const Case& c : cases) {
    for (bool asPointer : {false, true}) {
      SCOPED_TRACE(c.index);
      EXPECT_EQ(!p.ElementOf(m_vm, c.index, asPointer).IsNullObject(), c.found);
    }
  }
  // A pointer to a data array steps by its elements.
  LClass* ints = m_vm->GetDataArrayClassOf(LType(typeInt16), {4});
  const LValue array = PointerValue(LType(ints), 0);
  EXPECT_EQ(PointerOf(array.ElementOf(m_vm, 3, true))->m_offset, 6u);
}

TEST_F(VantorValueAccess, ItemsOfValuesThatHoldNoPointer) {
  LClass* intPointer = m_vm->GetPointerClassOf(LType(typeInt32));
  struct Case {
    const char* name;
    LValue value;
  };
  Case cases[] = {
      {"pointer type holding an Integer", LValue(LType(intPointer), m_context->NewInteger(4))},
      {"pointer type holding null", LValue(LType(intPointer), nullptr)},
      {"primitive", LValue(typeInt64, 9)},
      {"null object", LValue()},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool asPointer : {false, true}) {
      EXPECT_TRUE(c.value.ElementOf(m_vm, 0, asPointer).IsNullObject());
      EXPECT_TRUE(c.value.MemberOf(m_vm, u"x", asPointer).IsNullObject());
    }
    EXPECT_FALSE(c.value.SetString(u"no"));
  }
  EXPECT_EQ(cases[0].value.GetElementCount(), 0);
}

TEST_F(VantorValueAccess, MembersOfStructurePointersAndObjects) {
  const LValue s = PointerValue(LType(PairClass()), 8, 8);
  const LValue f1 = s.MemberOf(m_vm, u"f1", true);
  LPointerObj* pointer = PointerOf(f1);
  ASSERT_NE(pointer, nullptr);
  EXPECT_EQ(pointer->m_offset, 12u);
  EXPECT_NE(pointer->GetPointer(0, 4), nullptr);
  EXPECT_EQ(pointer->GetPointer(0, 5), nullptr);
  EXPECT_EQ(s.MemberOf(m_vm, u"f1", false).m_slot, 103u);
  EXPECT_TRUE(s.MemberOf(m_vm, u"x", true).IsNullObject());
  EXPECT_TRUE(s.MemberOf(m_vm, u"x", false).IsNullObject());
  // A structure pointer whose window cannot hold the member.
  EXPECT_TRUE(PointerValue(LType(PairClass()), 8, 6).MemberOf(m_vm, u"f1", true).IsNullObject());
  // An int pointer has no members.
  EXPECT_TRUE(PointerValue(LType(typeInt32), 8).MemberOf(m_vm, u"f0", true).IsNullObject());

  // An object's named element, typed by its element type.
  LPtr<LGenericObj> object(new LGenericObj(m_vm->GetObjectClass()));
  LPtr<LObject>::Release(object->SetElementAs(u"n", m_context->NewInteger(6)));
  LPtr<LObject>::AddRef(object.Ptr());
  const LValue holder(LType(m_vm->GetObjectClass()), object.Ptr());
  const LValue n = holder.MemberOf(m_vm, u"n", false);
  EXPECT_EQ(n.AsInteger(), 6);
  EXPECT_EQ(holder.ElementOf(m_vm, 0, false).AsInteger(), 6);
  EXPECT_TRUE(holder.ElementOf(m_vm, 5, false).IsNullObject());
  EXPECT_EQ(holder.GetElementCount(), 1);
  LString name;
  EXPECT_TRUE(holder.GetElementNameAt(name, 0));
  EXPECT_EQ(std::u16string(name), u"n");
  EXPECT_TRUE(holder.MemberOf(m_vm, u"missing", false).IsNullObject());
}

TEST_F(VantorValueAccess, DereferenceReadsPrimitivesOnly) {
  const LValue inside = PointerValue(LType(typeInt32), 28);
  EXPECT_EQ(inside.Dereference().m_slot, 107u);
  EXPECT_EQ(inside.Dereference().m_type.m_code, typeInt32);
  // One element past the range: the pointer value itself.
  const LValue past = PointerValue(LType(typeInt32), 32);
  EXPECT_EQ(past.Dereference().m_object.Ptr(), past.m_object.Ptr());
  EXPECT_EQ(past.Dereference().m_type.m_class, past.m_type.m_class);
  const LValue floats = PointerValue(LType(typeFloat), 0);
  const float f = 1.5f;
  std::memcpy(m_buffer->data(), &f, 4);
  EXPECT_EQ(floats.Dereference().m_type.m_code, typeFloat);
  EXPECT_EQ(std::bit_cast<double>(floats.Dereference().m_slot), 1.5);
  const LValue structure = PointerValue(LType(PairClass()), 0);
  EXPECT_EQ(structure.Dereference().m_object.Ptr(), structure.m_object.Ptr());

  const LValue integer(m_context->NewInteger(5));
  EXPECT_EQ(integer.Dereference().m_type.m_code, typeInt64);
  EXPECT_EQ(integer.Dereference().m_slot, 5u);
  const LValue number(m_context->NewDouble(2.25));
  EXPECT_EQ(number.Dereference().m_type.m_code, typeDouble);
  EXPECT_EQ(std::bit_cast<double>(number.Dereference().m_slot), 2.25);
  const LValue plain(typeInt16, 3);
  EXPECT_EQ(plain.Dereference().m_slot, 3u);
}

TEST_F(VantorValueAccess, StoresThroughValues) {
  // Through a Pointer: only inside the window, only primitive pointees.
  LValue p = PointerValue(LType(typeInt32), 8, 8);
  EXPECT_TRUE(p.SetInteger(-5));
  EXPECT_EQ(p.Dereference().AsInteger(), -5);
  EXPECT_TRUE(p.SetDouble(7.9));
  EXPECT_EQ(p.Dereference().AsInteger(), 7);
  LValue atUpper = PointerValue(LType(typeInt32), 8, 8);
  PointerOf(atUpper)->Move(8);
  EXPECT_FALSE(atUpper.SetInteger(1));
  EXPECT_FALSE(atUpper.SetDouble(1));
  PointerOf(atUpper)->Move(-4);
  EXPECT_TRUE(atUpper.SetInteger(9));
  EXPECT_EQ(PointerOf(atUpper)->LoadInteger(0, typeInt32), 9);
  LValue structure = PointerValue(LType(PairClass()), 0);
  const std::vector<uint8_t> before(m_buffer->begin(), m_buffer->end());
  EXPECT_FALSE(structure.SetInteger(1));
  EXPECT_FALSE(structure.SetDouble(1));
  EXPECT_FALSE(structure.StoreValue(LValue(typeInt32, 1)));
  EXPECT_EQ(std::vector<uint8_t>(m_buffer->begin(), m_buffer->end()), before);
  EXPECT_TRUE(p.StoreValue(LValue(typeDouble, std::bit_cast<uint64_t>(-3.5))));
  EXPECT_EQ(p.Dereference().AsInteger(), -3);
  LValue doubles = PointerValue(LType(typeDouble), 16);
  EXPECT_TRUE(doubles.StoreValue(LValue(typeInt32, 4)));
  EXPECT_EQ(std::bit_cast<double>(doubles.Dereference().m_slot), 4.0);

  // Into the value's own slot, by code.
  struct Case {
    int32_t code;
    double x;
    uint64_t expected;
  };
  const Case doubleCases[] = {
      {typeInt64, 1e300, uint64_t(INT64_MIN)},
      {typeInt64, -2.9, uint64_t(-2)},
      {typeInt64, std::numeric_limits<double>::quiet_NaN(), uint64_t(INT64_MIN)},
      {typeUint64, 1e19, 10000000000000000000ull},
      {typeInt32, 3.5, 3},
      {typeDouble, 0.25, std::bit_cast<uint64_t>(0.25)},
  };
  for (const Case& c : doubleCases) {
    LValue value(c.code, 0);
    EXPECT_TRUE(value.SetDouble(c.x));
    EXPECT_EQ(value.m_slot, c.expected);
  }
  LValue flag(typeBoolean, 0);
  EXPECT_FALSE(flag.SetInteger(1));
  EXPECT_FALSE(flag.SetDouble(1));
  LValue real(typeFloat, 0);
  EXPECT_TRUE(real.SetInteger(3));
  EXPECT_EQ(std::bit_cast<double>(real.m_slot), 3.0);

  // Boxed objects and Strings.
  LValue integer(m_context->NewInteger(1));
  EXPECT_TRUE(integer.SetInteger(77));
  EXPECT_EQ(integer.AsInteger(), 77);
  EXPECT_FALSE(integer.SetString(u"x"));
  EXPECT_TRUE(integer.StoreValue(LValue(typeDouble, std::bit_cast<uint64_t>(8.7))));
  EXPECT_EQ(integer.AsInteger(), 8);
  LValue number(m_context->NewDouble(1));
  EXPECT_TRUE(number.SetDouble(0.5));
  EXPECT_EQ(number.AsDouble(), 0.5);
  EXPECT_TRUE(number.StoreValue(LValue(typeInt32, 2)));
  EXPECT_EQ(number.AsDouble(), 2.0);
  LValue text(LType(m_vm->GetStringClass()), m_context->NewString(u"old"));
  EXPECT_TRUE(text.SetString(u"new"));
  LString read;
  text.AsString(read);
  EXPECT_EQ(std::u16string(read), u"new");
  EXPECT_TRUE(text.SetString(nullptr));
  text.AsString(read);
  EXPECT_EQ(std::u16string(read), u"");
  EXPECT_TRUE(text.StoreValue(LValue(typeInt32, 12)));
  text.AsString(read);
  EXPECT_EQ(std::u16string(read), u"12");
  // Arrays have no merge yet: refused, unchanged.
  LValue array(m_context->NewArray());
  EXPECT_FALSE(array.StoreValue(LValue(m_context->NewArray())));
  EXPECT_FALSE(LValue().StoreValue(LValue(typeInt32, 1)));
  EXPECT_FALSE(LValue(typeInt32, 0).StoreValue(LValue(typeInt32, 1)));
}

TEST_F(VantorValueAccess, ObjectReferencesAndClones) {
  LPtr<LObject> object(m_context->NewInteger(3));
  {
    const LValue held(LType(m_vm->GetIntegerClass()), object);
    EXPECT_EQ(object->m_refCount.load(), 2);
    EXPECT_EQ(held.m_slot, reinterpret_cast<uintptr_t>(object.Ptr()));
    LPtr<LObject> again = held.GetObject();
    EXPECT_EQ(object->m_refCount.load(), 3);
    const LValue clone = held.CloneValue();
    EXPECT_NE(clone.m_object.Ptr(), object.Ptr());
    EXPECT_EQ(clone.AsInteger(), 3);
    EXPECT_EQ(clone.m_type.m_class, m_vm->GetIntegerClass());
  }
  EXPECT_EQ(object->m_refCount.load(), 1);
  EXPECT_TRUE(LValue().GetObject().Ptr() == nullptr);
  EXPECT_EQ(LValue(typeInt32, 4).CloneValue().m_slot, 4u);
  const LValue p = PointerValue(LType(typeInt32), 8);
  const LValue copy = p.CloneValue();
  EXPECT_NE(copy.m_object.Ptr(), p.m_object.Ptr());
  EXPECT_EQ(PointerOf(copy)->m_offset, 8u);
  EXPECT_TRUE(LType(typeFloat).IsFloating());
  EXPECT_TRUE(LType(typeDouble).IsFloating());
  EXPECT_FALSE(LType(typeInt64).IsFloating());
  EXPECT_FALSE(LType(m_vm->GetDoubleClass()).IsFloating());
}

}  // namespace
}  // namespace VantorTest
