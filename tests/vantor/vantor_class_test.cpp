// Class objects, namespaces and the machine's built-in class table.
#include <gtest/gtest.h>

#include <thread>

#include "vantor/vantor_generic_obj.h"
#include "vantor/vantor_thread_state.h"
#include "vantor_test_machine.h"


namespace vantor_class_test {
using namespace Vantor;
using VantorTest::BalancedTest;
using VantorTest::TestMachine;

// Runs class objects, namespaces and the built-in class table against a live machine. The fixture
// owns one machine. NewClass builds a class whose metaclass is the machine's Class, hands it to
// m_vm.Keep and then links its superclass, so a test can wire inheritance, interfaces and
// prototypes by hand and read the results back. Reference counts are checked directly, which makes
// the order in which handles are taken and dropped part of what is tested. The machine test is a
// plain TEST with its own machine, because it also looks at the state before and after one exists.
class VantorClass : public BalancedTest {
 protected:
  void TearDown() override {
    // Kept classes go first, while the machine they were built with still exists: m_vm is a
    // member, so it is destroyed with the fixture, after both TearDowns.
    m_vm.ReleaseKept();
    BalancedTest::TearDown();
  }
  TestMachine m_vm;
  LClass* Object() const { return m_vm->GetObjectClass(); }
  // A null parent means the global namespace and a null base means Object. The superclass is
  // assigned after construction, so a class made without this helper must have it set separately,
  // as the last test does.
  LClass* NewClass(const char16_t* name, LClass* base = nullptr, LNamespace* parent = nullptr) {
    auto* cls = m_vm.Keep(new LClass(m_vm.Ptr(), parent ? parent : m_vm.Global(), m_vm->GetClassClass(), name));
    cls->m_superClass = base ? base : Object();
    return cls;
  }
};


TEST_F(VantorClass, InstanceTestFollowsSupersAndInterfaces) {
  LClass* a = NewClass(u"A");
  LClass* b = NewClass(u"B", a);
  LClass* c = NewClass(u"C", b);
  LClass* face = NewClass(u"Face");
  // The interface hangs on b, not on c, so the {c, face} case succeeds only when the interfaces of
  // each superclass are looked at as well. The pair {face, b} checks that the relation does not
  // run backwards.
  b->m_implementClasses.push_back(face);
  LClass* unrelated = NewClass(u"Unrelated");
  const struct {
    LClass* cls;
    LClass* other;
    int32_t result;
  } cases[] = {
      {c, c, 1}, {c, b, 1}, {c, a, 1}, {c, Object(), 1}, {c, face, 1}, {a, c, 0}, {c, unrelated, 0}, {face, b, 0},
  };
  // A failure prints the length of the class name, not the name: 1 for A, B and C, 4 for Face.
  for (const auto& k : cases) EXPECT_EQ(k.cls->IsInstanceOf(k.other), k.result) << k.cls->GetName().size();
}

TEST_F(VantorClass, FullNamesJoinTheNonEmptyNames) {
  LPtr<LNamespace> app(new LNamespace(m_vm.Ptr(), m_vm.Global(), nullptr, u"app"));
  // A null name adds neither text nor a dot, so the path app, unnamed, Err reads "app.Err" and not
  // "app..Err".
  LPtr<LNamespace> unnamed(new LNamespace(m_vm.Ptr(), app.Ptr(), nullptr, nullptr));
  LClass* err = NewClass(u"Err", nullptr, unnamed.Ptr());
  LString name;
  err->GetFullName(name);
  EXPECT_EQ(name, u"app.Err");
  // The same string is passed again while it still holds "app.Err": GetFullName has to replace the
  // text, not append to it.
  unnamed->GetFullName(name);
  EXPECT_EQ(name, u"app");
  LString text;
  EXPECT_TRUE(err->AsString(text));
  EXPECT_EQ(text, u"app.Err");
  m_vm.Global()->GetFullName(name);
  EXPECT_EQ(name, u"");

  // A deep chain prints without deepening the call stack.
  LPtr<LNamespace> scope(app);
  // Each new namespace takes the previous one as its parent before scope lets go of it, so
  // afterwards the test holds the innermost level and each level is held by its child.
  for (int i = 0; i < 500000; i++) scope = LPtr<LNamespace>(new LNamespace(m_vm.Ptr(), scope.Ptr(), nullptr, u"n"));
  scope->GetFullName(name);
  // "app" gives 3 units and each of the 500000 levels adds ".n", 2 units: 1000003 in total.
  EXPECT_EQ(name.size(), 3u + 2 * 500000);
  // The chain is released one level at a time as well.
  scope.Reset();
  // The two references left are the local handle and the one unnamed holds on its parent. A count
  // of 3 would mean the first level of the chain is still alive.
  EXPECT_EQ(app->m_refCount.load(), 2);
}

TEST_F(VantorClass, GenericNamesStopAtTheFirstAngle) {
  const struct {
    const char16_t* name;
    const char16_t* generic;
  } cases[] = {{u"List<int>", u"List"}, {u"Plain", u"Plain"}, {u"<odd>", u"<odd>"}, {u"", u""}};
  for (const auto& k : cases) {
    LString generic;
    // An angle at index 0 does not cut the name, so "<odd>" stays whole instead of becoming empty.
    NewClass(k.name)->GetGenericName(generic);
    EXPECT_EQ(generic, k.generic);
  }
}

TEST_F(VantorClass, CopiesShareThePrototypeAndStartIncomplete) {
  LClass* a = NewClass(u"A");
  // Both flags are set to 1 so that the zeros found in the copy show a reset and not values that
  // were never touched.
  a->m_completed = 1;
  a->m_generated = 1;
  LPtr<LObject> prototype(new LGenericObj(a));
  a->SetPrototypeObject(prototype.Ptr());
  // One reference is the local handle's, the other the class's own.
  EXPECT_EQ(prototype->m_refCount.load(), 2);
  a->m_prototypeArrangement.AddMember(u"x", LType(typeInt32));
  auto buffer = a->m_prototypeArrangement.GetBuffer();
  LPtr<LClass> copy(static_cast<LClass*>(a->CloneObject()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->m_completed, 0);
  EXPECT_EQ(copy->m_generated, 0);
  EXPECT_EQ(copy->m_superClass, Object());
  EXPECT_EQ(copy->m_prototypeObject.Ptr(), prototype.Ptr());
  // The same buffer address shows that the copy shares the arrangement's storage and does not
  // duplicate it.
  EXPECT_EQ(copy->m_prototypeArrangement.m_buffer, buffer);
  // The copy holds its own reference to the shared prototype, and resetting the copy must give
  // exactly that one back.
  EXPECT_EQ(prototype->m_refCount.load(), 3);
  copy.Reset();
  EXPECT_EQ(prototype->m_refCount.load(), 2);
  // Replacing the prototype releases the old one.
  a->SetPrototypeObject(nullptr);
  EXPECT_EQ(prototype->m_refCount.load(), 1);
}

TEST_F(VantorClass, KindCopiesKeepTheirOwnKindAndFields) {
  auto* array = m_vm.Keep(new LArrayClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), u"String[]",
                                          m_vm->GetStringClass()));
  // The array class is copied through DuplicateObject, the two kinds below through CloneObject;
  // both have to return the derived kind with its extra fields.
  LPtr<LObject> arrayCopy(array->DuplicateObject());
  auto* asArray = dynamic_cast<LArrayClass*>(arrayCopy.Ptr());
  ASSERT_NE(asArray, nullptr);
  EXPECT_EQ(asArray->m_elementClass, m_vm->GetStringClass());

  auto* stringBuf = m_vm->GetStringBufClass();
  LPtr<LObject> bufCopy(stringBuf->CloneObject());
  EXPECT_NE(dynamic_cast<LStringBufClass*>(bufCopy.Ptr()), nullptr);
  // The StringBuf class is not a kind of the String class, so this cast has to fail.
  EXPECT_EQ(dynamic_cast<LStringClass*>(bufCopy.Ptr()), nullptr);

  auto* task = m_vm.Keep(new LTaskClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), u"Task<int>",
                                        LType(typeInt32)));
  LPtr<LObject> taskCopy(task->CloneObject());
  EXPECT_EQ(static_cast<LTaskClass*>(taskCopy.Ptr())->m_resultType.m_code, typeInt32);
}

TEST_F(VantorClass, DataArraysFlattenNestedArraysAndPointers) {
  LClass* c = m_vm->GetClassClass();
  auto* inner = m_vm.Keep(new LDataArrayClass(m_vm.Ptr(), c, u"int[3]", LType(typeInt32), {3}));
  auto* outer = m_vm.Keep(new LDataArrayClass(m_vm.Ptr(), c, u"int[4][3]", LType(inner), {4}));
  // The outer array's element type is the inner array class. Flattening replaces it with the inner
  // element type and puts the outer dimension first: {4} and {3} become {4, 3}, and 4 * 3 * 4
  // bytes give 48.
  EXPECT_EQ(outer->m_elementType.m_code, typeInt32);
  EXPECT_EQ(outer->m_dimensions, (std::vector<uint32_t>{4, 3}));
  EXPECT_EQ(outer->GetFirstDimension(), 4u);
  EXPECT_EQ(outer->GetDataBytes(), 48);
  EXPECT_EQ(outer->GetParent(), m_vm.Global());
  auto* ofPointer = m_vm.Keep(new LDataArrayClass(m_vm.Ptr(), c, u"x[2]",
                                                  LType(m_vm->GetBuiltInClassAt(builtInPrimitivePointer + int32_t(typeInt16))), {2}));
  // A pointer class as element type is reduced to the type it points to.
  EXPECT_EQ(ofPointer->m_elementType.m_code, typeInt16);
  // The generic DataArray has no dimensions: its size is its element's.
  auto* generic = static_cast<LDataArrayClass*>(m_vm->GetDataArrayClass());
  EXPECT_EQ(generic->GetFirstDimension(), 0u);
  EXPECT_EQ(generic->GetDataBytes(), 8);
}

TEST_F(VantorClass, StructureOffsetsAreRecordedPerBase) {
  auto* base = m_vm.Keep(new LStructureClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), u"Base"));
  auto* s = m_vm.Keep(new LStructureClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), u"S"));
  // The offset comes back as a pointer so that "not a base", null, differs from a base at offset
  // 0.
  EXPECT_EQ(s->GetStructureOffset(base), nullptr);
  s->m_baseOffsets[base] = 8;
  ASSERT_NE(s->GetStructureOffset(base), nullptr);
  EXPECT_EQ(*s->GetStructureOffset(base), 8);
}

TEST(VantorMachine, CurrentMachineIsTheProcessWideOne) {
  // Taken before the machine exists and compared after its scope has closed, so a block the
  // machine leaves allocated shows up as a difference.
  const int64_t live = Object::LiveBlocks();
  EXPECT_EQ(LVirtualMachine::GetCurrent(), nullptr);
  {
    TestMachine vm;
    EXPECT_EQ(LVirtualMachine::GetCurrent(), vm.Ptr());
    // Every thread sees it, whatever its own state.
    LVirtualMachine* seen = nullptr;
    // The join comes before seen is read, so the two threads never touch it at the same time.
    std::thread([&] { seen = LVirtualMachine::GetCurrent(); }).join();
    EXPECT_EQ(seen, vm.Ptr());
    // Being the current machine does not give the thread a context.
    EXPECT_EQ(CurrentThreadState().context, nullptr);

    LPtr<LObject> copy(vm->CloneObject());
    auto* empty = dynamic_cast<LVirtualMachine*>(copy.Ptr());
    ASSERT_NE(empty, nullptr);
    // A cloned machine starts bare: no global namespace and null in each built-in slot.
    EXPECT_EQ(empty->m_globalNamespace.Ptr(), nullptr);
    for (LClass* cls : empty->m_builtInClasses) EXPECT_EQ(cls, nullptr);
    // Destroying another machine leaves the current one.
    copy.Reset();
    EXPECT_EQ(LVirtualMachine::GetCurrent(), vm.Ptr());

    const struct {
      LClass* cls;
      const char16_t* name;
    } table[] = {{vm->GetClassClass(), u"Class"},       {vm->GetNamespaceClass(), u"Namespace"},
                 {vm->GetObjectClass(), u"Object"},     {vm->GetNativeObjectClass(), u"NativeObject"},
                 {vm->GetStructureClass(), u"Structure"}, {vm->GetDataArrayClass(), u"DataArray"},
                 {vm->GetPointerClass(), u"Pointer"},   {vm->GetIntegerClass(), u"Integer"},
                 {vm->GetDoubleClass(), u"Double"},     {vm->GetArrayClass(), u"Array"},
                 {vm->GetMapClass(), u"Map"},           {vm->GetStringClass(), u"String"},
                 {vm->GetStringBufClass(), u"StringBuf"}, {vm->GetFunctionClass(), u"Function"},
                 {vm->GetExceptionClass(), u"Exception"}, {vm->GetTaskClass(), u"Task"},
                 {vm->GetThreadClass(), u"Thread"},     {vm->GetBuiltInClassAt(22), u"int*"},
                 {vm->GetBuiltInClassAt(33), u"const int*"}, {vm->GetBuiltInClassAt(40), u"const void*"}};
    for (const auto& row : table) {
      ASSERT_NE(row.cls, nullptr);
      EXPECT_EQ(row.cls->GetName(), row.name);
    }
    // Index 40 is the last slot checked above. One past it and a negative index both give null.
    EXPECT_EQ(vm->GetBuiltInClassAt(41), nullptr);
    EXPECT_EQ(vm->GetBuiltInClassAt(-1), nullptr);
  }
  // The machine that was current leaves none behind, and frees everything.
  EXPECT_EQ(LVirtualMachine::GetCurrent(), nullptr);
  EXPECT_EQ(Object::LiveBlocks(), live);
}

TEST_F(VantorClass, AClassHoldingTheLastReferenceToItsPrototypeIsDestroyedWhole) {
  // The prototype is an instance of the class that is being destroyed: its
  // release reaches back into that class.
  for (bool generic : {false, true}) {
    // Held in a local handle and not through Keep, because the reset below has to drop the last
    // reference to the class.
    LPtr<LClass> cls(new LIntegerClass(m_vm.Ptr(), m_vm.Global(), m_vm->GetClassClass(), u"Integer2"));
    cls->m_superClass = m_vm->GetObjectClass();
    LPtr<LObject> prototype(generic ? static_cast<LObject*>(new LGenericObj(cls.Ptr())) : new LObject(cls.Ptr()));
    cls->SetPrototypeObject(prototype.Ptr());
    // From here the class alone holds the prototype, so the next reset destroys the class and,
    // from inside that, the prototype.
    prototype.Reset();
    cls.Reset();
  }
}

}  // namespace vantor_class_test
