// Instance rules of the container, function and pointer classes; data
// arrays; structures: instances, base offsets and embedding.
#include <gtest/gtest.h>

#include <cstring>

#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_pointer.h"
#include "vantor/vantor_virtual_machine.h"
#include "vantor_recording_compiler.h"
#include "vantor_test_machine.h"


namespace vantor_class_kinds_test {
using namespace Vantor;
using VantorTest::BalancedTest;

// Asks an initialised machine for its array, map, function, pointer and data array classes and
// checks how IsInstanceOf relates them, then builds structures and follows their bytes from the
// default image to instances and to derived or embedding classes. IsInstanceOf answers 0 for no
// match, 1 for a match and, among pointers, 2 when the match would drop a const. The fixture owns
// a reference to the machine from SetUp to TearDown, and the tests use the class pointers they get
// from it without releasing them.
class VantorClassKinds : public BalancedTest {
 protected:
  void SetUp() override {
    BalancedTest::SetUp();
    m_vm = new LVirtualMachine();
    m_vm->Initialize();
    m_vm->SetCurrent();
  }
  void TearDown() override {
    LPtr<LVirtualMachine>::Release(m_vm);
    BalancedTest::TearDown();
  }
  // A structure registered in the global namespace, with int or short
  // fields, derived from base (Structure when null) and completed.
  LStructureClass* NewStructure(const char16_t* name, int32_t code, int32_t fields, LClass* base = nullptr) {
    auto* s = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), name);
    m_vm->m_globalNamespace->AddClassAs(name, s);
    // AddClassAs leaves the namespace holding a reference, so the creator's can go and s stays
    // valid as long as the namespace keeps it.
    LPtr<LClass>::Release(s);
    // The base goes in before the fields, so its data starts at offset 0 and the new fields follow
    // it.
    EXPECT_TRUE(s->AddSuperClass(base ? base : m_vm->GetStructureClass()));
    for (int32_t i = 0; i < fields; i++) {
      std::u16string field = u"f";
      field += char16_t(u'0' + i);
      s->m_prototypeArrangement.AddMember(field, LType(code));
    }
    // The fields went straight into the arrangement, so the instance size has to be brought up to
    // date before the class is completed.
    s->UpdateInstanceDataSize();
    s->CompleteClass();
    return s;
  }
  LVirtualMachine* m_vm = nullptr;
};

TEST_F(VantorClassKinds, ArraysAndMapsAreCovariant) {
  LClass* strings = m_vm->GetArrayClassOf(m_vm->GetStringClass());
  LClass* objects = m_vm->GetArrayClassOf(m_vm->GetObjectClass());
  LClass* buffers = m_vm->GetArrayClassOf(m_vm->GetStringBufClass());
  EXPECT_EQ(strings->IsInstanceOf(objects), 1);
  EXPECT_EQ(objects->IsInstanceOf(strings), 0);
  // An array of StringBuf passes for an array of String because its element class does; the
  // reverse fails for the same reason.
  EXPECT_EQ(buffers->IsInstanceOf(strings), 1);
  EXPECT_EQ(strings->IsInstanceOf(buffers), 0);
  EXPECT_EQ(strings->IsInstanceOf(m_vm->GetArrayClass()), 1);
  EXPECT_EQ(m_vm->GetArrayClass()->IsInstanceOf(strings), 0);
  EXPECT_EQ(strings->IsInstanceOf(m_vm->GetObjectClass()), 1);
  LClass* stringMap = m_vm->GetMapClassOf(m_vm->GetStringClass());
  LClass* bufferMap = m_vm->GetMapClassOf(m_vm->GetStringBufClass());
  EXPECT_EQ(bufferMap->IsInstanceOf(stringMap), 1);
  EXPECT_EQ(stringMap->IsInstanceOf(bufferMap), 0);
  EXPECT_EQ(stringMap->IsInstanceOf(strings), 0);
}

TEST_F(VantorClassKinds, FunctionClassesByPrototype) {
  auto make = [&](int32_t returnCode) {
    auto prototype = std::make_shared<LPrototype>();
    prototype->m_returnType = LType(returnCode);
    prototype->m_arguments.emplace_back(typeInt32, 0);
    return m_vm->GetFunctionClassAs(nullptr, prototype);
  };
  LClass* returnsInt = make(typeInt32);
  LClass* returnsLong = make(typeInt64);
  EXPECT_EQ(returnsInt->IsInstanceOf(m_vm->GetFunctionClass()), 1);
  // The two differ in return type alone, and int does not widen to long here, so neither passes
  // for the other.
  EXPECT_EQ(returnsInt->IsInstanceOf(returnsLong), 0);
  EXPECT_EQ(returnsLong->IsInstanceOf(returnsInt), 0);
  EXPECT_EQ(m_vm->GetFunctionClass()->IsInstanceOf(returnsInt), 0);
  EXPECT_EQ(returnsInt->IsInstanceOf(returnsInt), 1);
  // The class's own prototype object is a function of the class.
  LPtr<LObject> prototype(returnsInt->GetPrototypeObject());
  EXPECT_EQ(prototype->m_class, returnsInt);
}

TEST_F(VantorClassKinds, PointerInstanceRules) {
  auto at = [&](int32_t index) { return m_vm->GetBuiltInClassAt(index); };
  // The built-in pointer classes lie in runs, one place per type code, so the index is the start
  // of the run plus the code.
  LClass* intP = at(builtInPrimitivePointer + int32_t(typeInt32));
  LClass* constIntP = at(builtInConstPrimitivePointer + int32_t(typeInt32));
  LClass* uintP = at(builtInPrimitivePointer + int32_t(typeUint32));
  LClass* voidP = at(builtInVoidPointer);
  EXPECT_EQ(intP->IsInstanceOf(voidP), 1);
  // Dropping const gives 2 and adding it gives 1, so a caller has to compare with 1 if const must
  // stay intact.
  EXPECT_EQ(constIntP->IsInstanceOf(intP), 2);
  EXPECT_EQ(intP->IsInstanceOf(constIntP), 1);
  EXPECT_EQ(intP->IsInstanceOf(uintP), 0);
  EXPECT_EQ(constIntP->IsInstanceOf(voidP), 2);
  EXPECT_EQ(constIntP->IsInstanceOf(at(builtInConstVoidPointer)), 1);
  EXPECT_EQ(voidP->IsInstanceOf(intP), 0);
  EXPECT_EQ(intP->IsInstanceOf(m_vm->GetPointerClass()), 1);
  EXPECT_EQ(intP->IsInstanceOf(m_vm->GetStringClass()), 0);
  // A pointer to a derived structure is a pointer to its base.
  LStructureClass* a = NewStructure(u"A", typeInt32, 1);
  LStructureClass* b = NewStructure(u"B", typeInt32, 1, a);
  LClass* aP = m_vm->GetPointerClassOf(LType(a));
  LClass* bP = m_vm->GetPointerClassOf(LType(b));
  EXPECT_EQ(bP->IsInstanceOf(aP), 1);
  EXPECT_EQ(aP->IsInstanceOf(bP), 0);
  EXPECT_EQ(m_vm->GetPointerClassOf(LType(b, modifierConst))->IsInstanceOf(aP), 2);
  // Data arrays.
  LClass* data = m_vm->GetDataArrayClassOf(LType(typeInt32), {4});
  LClass* dataP = m_vm->GetPointerClassOf(LType(data));
  EXPECT_EQ(dataP->IsInstanceOf(m_vm->GetPointerClassOf(LType(data))), 1);
  // The elements are int, but the pointer leads to the whole array of 4, so it is no pointer to
  // int.
  EXPECT_EQ(dataP->IsInstanceOf(intP), 0);
}

TEST_F(VantorClassKinds, DataArrays) {
  LClass* inner = m_vm->GetDataArrayClassOf(LType(typeInt32), {3});
  // The array of arrays is described flat: element type int32 and dimensions {4, 3}, hence 4 * 3 *
  // 4 = 48 bytes. GetElementType peels off just the first dimension and gives the class inner
  // itself, while for inner, with its single dimension, it gives int32.
  auto* outer = dynamic_cast<LDataArrayClass*>(m_vm->GetDataArrayClassOf(LType(inner), {4}));
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->GetElementTypeRef().m_code, typeInt32);
  EXPECT_EQ(outer->GetDimensions(), (std::vector<uint32_t>{4, 3}));
  EXPECT_EQ(outer->GetDataBytes(), 48);
  EXPECT_EQ(outer->GetFirstDimension(), 4u);
  LType element;
  outer->GetElementType(element);
  EXPECT_EQ(element.m_class, inner);
  auto* innerArray = static_cast<LDataArrayClass*>(inner);
  innerArray->GetElementType(element);
  EXPECT_EQ(element.m_code, typeInt32);
  EXPECT_EQ(outer->GetElementPointerClass(), m_vm->GetPointerClassOf(LType(inner)));
  EXPECT_EQ(innerArray->GetElementPointerClass(), m_vm->GetBuiltInClassAt(builtInPrimitivePointer + int32_t(typeInt32)));
  // Not an instance of the generic class although derived from it.
  EXPECT_EQ(outer->GetSuperClass(), m_vm->GetDataArrayClass());
  EXPECT_EQ(outer->IsInstanceOf(m_vm->GetDataArrayClass()), 0);
  EXPECT_EQ(outer->IsInstanceOf(outer), 1);
  auto* generic = static_cast<LDataArrayClass*>(m_vm->GetDataArrayClass());
  EXPECT_EQ(generic->GetFirstDimension(), 0u);
  // Without dimensions there is nothing to multiply by, so the size is that of one element.
  EXPECT_EQ(generic->GetDataBytes(), generic->GetElementBytes());
  // A pointer element type gives the pointed type.
  auto* ofPointer = dynamic_cast<LDataArrayClass*>(
      m_vm->GetDataArrayClassOf(LType(m_vm->GetBuiltInClassAt(builtInPrimitivePointer + int32_t(typeInt16))), {2}));
  ASSERT_NE(ofPointer, nullptr);
  EXPECT_EQ(ofPointer->GetElementTypeRef().m_code, typeInt16);
}

TEST_F(VantorClassKinds, StructureInstancesCopyTheDefaults) {
  LStructureClass* s = NewStructure(u"Defaults", typeInt32, 3);
  auto image = s->m_prototypeArrangement.GetBuffer();
  ASSERT_NE(image, nullptr);
  ASSERT_GE(image->size(), 12u);
  const int32_t defaults[3] = {7, -1, 0x12345678};
  // The image is written after completion and still reaches the instance, since NewInstance copies
  // the bytes when it is called.
  std::memcpy(image->data(), defaults, sizeof defaults);
  LPtr<LObject> instance(s->NewInstance());
  auto* pointer = dynamic_cast<LPointerObj*>(instance.Ptr());
  ASSERT_NE(pointer, nullptr);
  // An instance of a structure is a Pointer object to its own bytes, so its class is the pointer
  // class and its element count is in bytes: 3 * 4 = 12.
  EXPECT_EQ(pointer->m_class, m_vm->GetPointerClassOf(LType(s)));
  EXPECT_EQ(pointer->GetElementCount(), 12);
  const uint8_t* bytes = pointer->GetPointer(0, 12);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::memcmp(bytes, defaults, sizeof defaults), 0);
  // A fresh copy: writing the instance leaves the image alone.
  const_cast<uint8_t*>(bytes)[0] = 99;
  EXPECT_EQ(image->data()[0], 7);
  // An empty structure gives an empty Pointer.
  LStructureClass* empty = NewStructure(u"Empty", typeInt32, 0);
  LPtr<LObject> nothing(empty->NewInstance());
  ASSERT_NE(nothing.Ptr(), nullptr);
  EXPECT_EQ(nothing->GetElementCount(), 0);
}

TEST_F(VantorClassKinds, StructureBaseAndEmbeddedOffsets) {
  LStructureClass* base = NewStructure(u"Base12", typeInt32, 3);
  EXPECT_EQ(base->m_prototypeArrangement.m_maxAlign, 4);
  LStructureClass* derived = NewStructure(u"Derived", typeInt32, 0, base);
  // The offset comes back by pointer because 0 is a valid offset; null means that there is none,
  // as for the class itself below.
  ASSERT_NE(derived->GetStructureOffset(base), nullptr);
  EXPECT_EQ(*derived->GetStructureOffset(base), 0);
  EXPECT_EQ(derived->GetStructureOffset(derived), nullptr);
  LStructureClass* shorts = NewStructure(u"Shorts6", typeInt16, 3);
  EXPECT_EQ(shorts->m_prototypeArrangement.m_size, 6);
  LStructureClass* ints = NewStructure(u"OneInt", typeInt32, 1);
  auto image = ints->m_prototypeArrangement.GetBuffer();
  const int32_t value = 0x0BADF00D;
  std::memcpy(image->data(), &value, 4);
  {
    // Embedding a structure with fields reports 17 and still embeds it.
    VantorTest::RecordingCompiler compiler;
    // shorts ends at 6 and ints needs 4-byte alignment, so the embedded part starts at 8 and the
    // size becomes 8 + 4 = 12. shorts was completed before this, and its instance size still
    // follows.
    ASSERT_TRUE(shorts->AddImplementClass(ints));
  }
  ASSERT_NE(shorts->GetStructureOffset(ints), nullptr);
  EXPECT_EQ(*shorts->GetStructureOffset(ints), 8);
  // The embedded field lies at the recorded offset, its default with it.
  ASSERT_TRUE(shorts->m_prototypeArrangement.IsMember(u"f0"));
  EXPECT_EQ(shorts->m_prototypeArrangement.m_size, 12);
  EXPECT_EQ(shorts->m_instanceDataSize, 12);
  auto shortsImage = shorts->m_prototypeArrangement.GetBuffer();
  int32_t embedded = 0;
  std::memcpy(&embedded, shortsImage->data() + 8, 4);
  EXPECT_EQ(embedded, value);
  // Embedding a class that derives from this one is refused.
  VantorTest::RecordingCompiler compiler;
  // derived already has base as its super class, so embedding it would make base a part of itself.
  EXPECT_FALSE(base->AddImplementClass(derived));
}

}  // namespace

namespace vantor_class_kinds_test {

TEST_F(VantorClassKinds, FunctionClassConstructorTakesTheCapturedTypes) {
  auto prototype = std::make_shared<LPrototype>();
  prototype->m_returnType = LType(typeInt32);
  prototype->m_captureTypes = {LType(typeInt64), LType(m_vm->GetStringClass())};
  prototype->m_captureNames = {LString(u""), LString(u"")};
  LClass* cls = m_vm->GetFunctionClassAs(nullptr, prototype);
  ASSERT_NE(cls, nullptr);
  LFunctionTable& table = cls->GetFunctionTable();
  // This has to hold before the next line: m_names[...] would insert an empty list for a missing
  // name, and its element 0 would be out of range.
  ASSERT_EQ(table.m_names.count(u"<init>"), 1u);
  LFunctionObj* init = table.m_functions[table.m_names[u"<init>"][0]].Ptr();
  // The constructor takes the captured types as its parameters, in order: int64, then String. It
  // belongs to cls, yet as an object it is of the generic Function class.
  ASSERT_EQ(init->m_prototype->m_arguments.size(), 2u);
  EXPECT_EQ(init->m_prototype->m_arguments[0].m_type.m_code, typeInt64);
  EXPECT_EQ(init->m_prototype->m_arguments[1].m_type.m_class, m_vm->GetStringClass());
  EXPECT_EQ(init->m_prototype->m_ownerClass, cls);
  EXPECT_TRUE(init->m_prototype->m_returnType.IsPlainObject());
  EXPECT_EQ(init->m_class, m_vm->GetFunctionClass());
  // The generic Function has none.
  EXPECT_EQ(m_vm->GetFunctionClass()->GetFunctionTable().m_names.count(u"<init>"), 0u);
}

TEST_F(VantorClassKinds, ClassBatchDerivesAllBeforeImplementingAny) {
  LClassBatch batch(m_vm->m_globalNamespace.Ptr());
  auto* first = new LClass(m_vm, nullptr, m_vm->GetClassClass(), u"BatchFirst");
  auto* second = new LClass(m_vm, nullptr, m_vm->GetClassClass(), u"BatchSecond");
  // Add registers the class under its name and derives it at once, but leaves it open. Completion
  // waits for CompleteAll, so both classes are known and derived before the first is completed.
  batch.Add(first, m_vm->GetObjectClass());
  LPtr<LClass>::Release(first);
  batch.Add(second, m_vm->GetObjectClass());
  LPtr<LClass>::Release(second);
  EXPECT_EQ(batch.GetClasses().size(), 2u);
  EXPECT_EQ(m_vm->GetClassAs(u"BatchSecond"), second);
  EXPECT_EQ(second->GetSuperClass(), m_vm->GetObjectClass());
  EXPECT_FALSE(first->IsCompleted());
  batch.CompleteAll();
  EXPECT_TRUE(first->IsCompleted());
  EXPECT_TRUE(second->IsCompleted());
  EXPECT_TRUE(batch.GetClasses().empty());
}

}  // namespace
