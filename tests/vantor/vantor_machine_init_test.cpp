// Machine initialisation: the built-in class table, the global namespace,
// the class hierarchy, the standard classes and the release of it all;
// and the classes the machine derives on demand.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "vantor/classes/vantor_standard_classes.h"
#include "vantor/compiler/vantor_package.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_function_obj.h"
#include "vantor/vantor_native_class.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_virtual_machine.h"
#include "vantor_recording_compiler.h"
#include "vantor_test_machine.h"


namespace vantor_machine_init_test {
using namespace Vantor;
using VantorTest::BalancedTest;
using VantorTest::RecordingCompiler;

// Checks what a machine holds right after Initialize and which classes it derives later on
// request, mostly by comparing class pointers, so that identity is proved and not just an equal
// name. The fixture makes a new machine for each test, initialises it, makes it current, and
// releases it before the base TearDown, so its whole life lies between the two base calls. Tests
// reach one class by several routes (table index, getter, name, path, cache field) and expect the
// same object. The lifetime test stands outside the fixture because it makes and counts its own
// machines.
class VantorMachineInit : public BalancedTest {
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
  // A null class yields the text "(null)", so a failed lookup shows up as a readable mismatch and
  // not as a crash inside the test.
  std::u16string NameOf(LClass* cls) { return cls ? std::u16string(cls->m_name) : u"(null)"; }
  LVirtualMachine* m_vm = nullptr;
};

TEST_F(VantorMachineInit, TableNamesAndHierarchy) {
  // The position of each name is its table index, so the order matters: "boolean*" at 17 begins
  // the primitive pointers, "const boolean*" at 28 the const ones, and the two void pointers close
  // the list at 39 and 40.
  static const char16_t* const kNames[41] = {
      u"Class",          u"Namespace",     u"Object",        u"NativeObject",  u"Structure",     u"DataArray",
      u"Pointer",        u"Integer",       u"Double",        u"Array",         u"Map",           u"String",
      u"StringBuf",      u"Function",      u"Exception",     u"Task",          u"Thread",        u"boolean*",
      u"byte*",          u"uint8*",        u"short*",        u"uint16*",       u"int*",          u"uint*",
      u"long*",          u"ulong*",        u"float*",        u"double*",       u"const boolean*", u"const byte*",
      u"const uint8*",   u"const short*",  u"const uint16*", u"const int*",    u"const uint*",   u"const long*",
      u"const ulong*",   u"const float*",  u"const double*", u"void*",         u"const void*"};
  for (int32_t i = 0; i < builtInClassCount; i++) {
    LClass* cls = m_vm->GetBuiltInClassAt(i);
    ASSERT_NE(cls, nullptr) << i;
    EXPECT_EQ(NameOf(cls), kNames[i]) << i;
    // The table and the global namespace are filled separately as far as a caller can see; the
    // name must lead to the very object the index gives.
    EXPECT_EQ(m_vm->GetClassAs(kNames[i]), cls) << i;
    EXPECT_EQ(cls->m_class, m_vm->GetClassClass()) << i;
    EXPECT_TRUE(cls->IsCompleted()) << i;
    // Object is the default base and the conditions below override it. The last one also covers
    // indices 39 and 40, so void* and const void* derive from Pointer like the typed pointers.
    LClass* expectedBase = m_vm->GetObjectClass();
    if (i == builtInObject) expectedBase = nullptr;
    if (i == builtInStringBuf) expectedBase = m_vm->GetStringClass();
    if (i == builtInThread) expectedBase = m_vm->GetTaskClass();
    if (i >= builtInPrimitivePointer) expectedBase = m_vm->GetPointerClass();
    EXPECT_EQ(cls->GetSuperClass(), expectedBase) << i;
    EXPECT_EQ(cls->m_generated, i >= builtInPrimitivePointer ? 1 : 0) << i;
  }
  // One past the end and one before the start: the lookup checks its range and answers null, which
  // callers can rely on to detect a bad index.
  EXPECT_EQ(m_vm->GetBuiltInClassAt(41), nullptr);
  EXPECT_EQ(m_vm->GetBuiltInClassAt(-1), nullptr);
  // The chain of classes closes on itself here: Class is an instance of Class, so following
  // m_class ends in a loop and not in null.
  EXPECT_EQ(m_vm->GetClassClass()->m_class, m_vm->GetClassClass());
  // The pointer rows are addressed as row start plus primitive type number. With typeInt32 at 5,
  // the const row gives 28 + 5 = 33, the place of "const int*" in the list above.
  EXPECT_EQ(m_vm->GetBuiltInClassAt(builtInConstPrimitivePointer + int32_t(typeInt32)), m_vm->GetClassAs(u"const int*"));
  EXPECT_EQ(NameOf(m_vm->GetBuiltInClassAt(39)), u"void*");
  // The getters are the first 17 entries in order.
  LClass* getters[17] = {m_vm->GetClassClass(),     m_vm->GetNamespaceClass(), m_vm->GetObjectClass(),
                         m_vm->GetNativeObjectClass(), m_vm->GetStructureClass(), m_vm->GetDataArrayClass(),
                         m_vm->GetPointerClass(),   m_vm->GetIntegerClass(),   m_vm->GetDoubleClass(),
                         m_vm->GetArrayClass(),     m_vm->GetMapClass(),       m_vm->GetStringClass(),
                         m_vm->GetStringBufClass(), m_vm->GetFunctionClass(),  m_vm->GetExceptionClass(),
                         m_vm->GetTaskClass(),      m_vm->GetThreadClass()};
  for (int32_t i = 0; i < 17; i++) EXPECT_EQ(getters[i], m_vm->GetBuiltInClassAt(i)) << i;
}

TEST_F(VantorMachineInit, GlobalNamespaceHoldsTheFortyEightClasses) {
  LNamespace* global = m_vm->m_globalNamespace.Ptr();
  ASSERT_NE(global, nullptr);
  // The 41 table classes and the 7 standard ones; anything else was
  // derived from a type text of the native tables (String[] for the
  // result of String's "/").
  std::set<LNamespace*> named;
  // A set counts distinct objects, so two names leading to one object would leave it short of 41 +
  // 7 = 48.
  for (int32_t i = 0; i < builtInClassCount; i++) named.insert(m_vm->GetBuiltInClassAt(i));
  for (const char16_t* name : {u"Console", u"DateTime", u"Clock", u"Math", u"File", u"OutputStream", u"Vantor"}) {
    named.insert(m_vm->GetClassAs(name));
  }
  EXPECT_EQ(named.size(), 48u);
  // The classes declared in script at initialisation.
  for (const char16_t* name : {u"StringParser", u"XMLDocument", u"XMLDocParser"}) {
    LClass* declared = m_vm->GetClassAs(name);
    EXPECT_NE(declared, nullptr);
    named.insert(declared);
  }
  EXPECT_EQ(named.size(), 51u);
  // Entries not named so far must be generated classes; each is added to the set as it is met. The
  // sizes compared afterwards then agree only if every named class is in the namespace and no
  // object is entered under two names. With k derived classes both sides come to 51 + k.
  for (const auto& entry : global->m_objects) {
    if (named.count(entry.second.Ptr())) continue;
    auto* derived = dynamic_cast<LClass*>(entry.second.Ptr());
    ASSERT_NE(derived, nullptr);
    EXPECT_EQ(derived->m_generated, 1);
    named.insert(derived);
  }
  EXPECT_EQ(named.size(), global->m_objects.size());
  EXPECT_NE(m_vm->GetClassAs(u"String[]"), nullptr);
  // The root has neither parent nor name, and full names carry nothing for it: a class C in the
  // namespace Outer is "Outer.C" in the tests below.
  EXPECT_EQ(global->GetParent(), nullptr);
  EXPECT_TRUE(global->GetName().empty());
  EXPECT_EQ(global->m_class, m_vm->GetNamespaceClass());
  struct Standard {
    const char16_t* name;
    LClass* base;
  } standards[] = {{u"Console", m_vm->GetObjectClass()},   {u"DateTime", m_vm->GetStructureClass()},
                   {u"Clock", m_vm->GetObjectClass()},     {u"Math", m_vm->GetObjectClass()},
                   {u"File", m_vm->GetObjectClass()},      {u"OutputStream", m_vm->GetObjectClass()},
                   {u"Vantor", m_vm->GetObjectClass()}};
  for (const Standard& s : standards) {
    LClass* cls = m_vm->GetClassAs(s.name);
    // The failure message takes the first three characters of the name. The shortest names in the
    // list have four, so the range stays inside the text.
    ASSERT_NE(cls, nullptr) << std::string(s.name, s.name + 3);
    EXPECT_EQ(cls->GetSuperClass(), s.base);
    EXPECT_TRUE(cls->IsCompleted());
    EXPECT_EQ(cls->m_generated, 0);
  }
  // The base class alone would not show which C++ type implements DateTime; the cast does.
  EXPECT_NE(dynamic_cast<LDateTimeStructure*>(m_vm->GetClassAs(u"DateTime")), nullptr);
  // Every class registered belongs to the package "system", the machine's
  // first package.
  ASSERT_FALSE(m_vm->GetPackages().empty());
  LPackage* system = m_vm->GetPackages().front().get();
  EXPECT_EQ(system->m_kind, 0);
  EXPECT_EQ(std::u16string(system->m_name), u"system");
  // Compares the package by address for each entry, so classes derived during initialisation, such
  // as String[], must carry the system package as well.
  for (const auto& entry : global->m_objects) EXPECT_EQ(entry.second->m_package, system);
}

TEST_F(VantorMachineInit, LanguageClassAndPrototypes) {
  LClass* language = m_vm->GetClassAs(u"Vantor");
  ASSERT_NE(dynamic_cast<LVantorClass*>(language), nullptr);
  // The machine is itself a script object, and its class is the one registered under the name
  // "Vantor" in its own namespace.
  EXPECT_EQ(m_vm->m_class, language);
  LPtr<LObject> prototype(language->GetPrototypeObject());
  auto* inner = dynamic_cast<LVirtualMachine*>(prototype.Ptr());
  ASSERT_NE(inner, nullptr);
  // The prototype is a machine that was never initialised: no global namespace and no class table.
  // An instance has to be initialised before its classes can be used.
  EXPECT_EQ(inner->m_globalNamespace.Ptr(), nullptr);
  EXPECT_EQ(inner->GetClassClass(), nullptr);
  // Prototypes of the tabled classes are instances of their class.
  for (int32_t index : std::initializer_list<int32_t>{builtInObject, builtInNativeObject, builtInPointer, builtInInteger, builtInDouble,
                        builtInArray, builtInMap, builtInString, builtInStringBuf, builtInFunction,
                        builtInException, builtInPrimitivePointer + 5, builtInConstVoidPointer}) {
    LPtr<LObject> object(m_vm->GetBuiltInClassAt(index)->GetPrototypeObject());
    ASSERT_NE(object.Ptr(), nullptr) << index;
    EXPECT_EQ(object->m_class, m_vm->GetBuiltInClassAt(index)) << index;
  }
  // Task and thread prototypes own a 256-word context; the null exception
  // is of the machine's Exception class.
  for (int32_t index : {int32_t(builtInTask), int32_t(builtInThread)}) {
    LPtr<LObject> object(m_vm->GetBuiltInClassAt(index)->GetPrototypeObject());
    auto* task = dynamic_cast<LTaskObj*>(object.Ptr());
    ASSERT_NE(task, nullptr);
    EXPECT_EQ(task->m_class, m_vm->GetBuiltInClassAt(index));
    ASSERT_NE(task->m_context, nullptr);
    EXPECT_EQ(task->m_context->m_stack->m_capacity, 256u);
    EXPECT_EQ(task->m_context->m_pVM, m_vm);
    // -1 is no instruction index: the prototype's context has a stack and a machine but no
    // position in any code yet.
    EXPECT_EQ(task->m_context->m_ip, -1);
    ASSERT_NE(task->m_context->m_pNullException, nullptr);
    EXPECT_EQ(task->m_context->m_pNullException->m_class, m_vm->GetExceptionClass());
  }
  {
    LPtr<LObject> thread(m_vm->GetThreadClass()->GetPrototypeObject());
    EXPECT_NE(dynamic_cast<LThreadObj*>(thread.Ptr()), nullptr);
    LPtr<LObject> clone(thread->CloneObject());
    auto* copy = dynamic_cast<LThreadObj*>(clone.Ptr());
    ASSERT_NE(copy, nullptr);
    // The clone must own a context of its own. With a shared one, two threads would push to the
    // same stack. The running system thread is not cloned either, hence the null m_thread below.
    EXPECT_NE(copy->m_context.get(), static_cast<LThreadObj*>(thread.Ptr())->m_context.get());
    EXPECT_EQ(copy->m_thread, nullptr);
  }
  for (const char16_t* name : {u"File", u"OutputStream"}) {
    LPtr<LObject> object(m_vm->GetClassAs(name)->GetPrototypeObject());
    EXPECT_NE(dynamic_cast<LNativeObj*>(object.Ptr()), nullptr);
  }
}

TEST(VantorMachineLifetime, CurrentPackageKeptAndMachinesLeaveNothing) {
  const int64_t live = Object::LiveBlocks();
  // This package is made after the count was taken and still exists when the count is compared at
  // the end, so the balance also relies on it adding nothing to LiveBlocks.
  LPackage outer(3, u"outer");
  // Initialisation registers classes under the package "system", so it has to put the caller's
  // current package back. Inside the loop, outer must be current again after each Initialize.
  LPackage::Current scope(&outer);
  for (int32_t i = 0; i < 10; i++) {
    auto* vm = new LVirtualMachine();
    vm->Initialize();
    EXPECT_EQ(LPackage::GetCurrent(), &outer);
    // Runs for i = 1, 3, 5, 7 and 9, so half of the ten machines reach their destructor already
    // released and the other half do not.
    if (i % 2) vm->Release();  // an explicit release, then the destructor's
    LPtr<LVirtualMachine>::Release(vm);
  }
  // A machine never initialised releases as well.
  auto* empty = new LVirtualMachine();
  empty->Release();
  LPtr<LVirtualMachine>::Release(empty);
  EXPECT_EQ(Object::LiveBlocks(), live);
}

// --- derived classes ---

TEST_F(VantorMachineInit, ArrayAndMapClasses) {
  // No element type and Object as element type both give the plain Array class; there is no
  // separate class for an array of Object.
  EXPECT_EQ(m_vm->GetArrayClassOf(nullptr), m_vm->GetArrayClass());
  EXPECT_EQ(m_vm->GetArrayClassOf(m_vm->GetObjectClass()), m_vm->GetArrayClass());
  EXPECT_EQ(m_vm->GetMapClassOf(nullptr), m_vm->GetMapClass());
  // A class inside a namespace: the array class is named after its full name.
  auto* outer = new LNamespace(m_vm, nullptr, m_vm->GetNamespaceClass(), u"Outer");
  m_vm->m_globalNamespace->AddObjectAs(u"Outer", outer);
  LPtr<LNamespace>::Release(outer);
  auto* c = new LClass(m_vm, nullptr, m_vm->GetClassClass(), u"C");
  // The namespace holds its own reference to the class, which is why the local one can be released
  // on the next line while the raw pointer c stays in use.
  outer->AddClassAs(u"C", c);
  LPtr<LClass>::Release(c);
  // The base is added before CompleteClass, the same order the structure class in the pointer test
  // follows.
  c->AddSuperClass(m_vm->GetObjectClass());
  c->CompleteClass();
  LClass* array = m_vm->GetArrayClassOf(c);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(NameOf(array), u"Outer.C[]");
  EXPECT_EQ(array->GetSuperClass(), m_vm->GetArrayClass());
  // The element class remembers its array class, and the second request below must return that
  // same object, not build another class of the same name.
  EXPECT_EQ(c->m_arrayClassCache, array);
  EXPECT_EQ(array->m_generated, 1);
  EXPECT_EQ(m_vm->GetArrayClassOf(c), array);
  EXPECT_EQ(static_cast<LArrayClass*>(array)->GetElementClass(), c);
  LClass* map = m_vm->GetMapClassOf(c);
  EXPECT_EQ(NameOf(map), u"Map<Outer.C>");
  EXPECT_EQ(map->GetSuperClass(), m_vm->GetMapClass());
  EXPECT_EQ(m_vm->GetMapClassOf(c), map);
  EXPECT_EQ(m_vm->GetClassByPath(u"Outer.C"), c);
  // The two misses fail at different steps: here the first component is unknown, in the next line
  // the namespace is found but holds no such class.
  EXPECT_EQ(m_vm->GetClassByPath(u"Missing.C"), nullptr);
  EXPECT_EQ(m_vm->GetClassByPath(u"Outer.Missing"), nullptr);
  EXPECT_EQ(m_vm->GetClassByPath(u"String"), m_vm->GetStringClass());
  EXPECT_EQ(m_vm->GetClassAs(u"C"), nullptr);  // not a path search
}

TEST_F(VantorMachineInit, PointerClasses) {
  EXPECT_EQ(m_vm->GetPointerClassOf(LType(typeInt32)), m_vm->GetBuiltInClassAt(builtInPrimitivePointer + 5));
  EXPECT_EQ(m_vm->GetPointerClassOf(LType(typeInt32, modifierConst)),
            m_vm->GetBuiltInClassAt(builtInConstPrimitivePointer + 5));
  // A type made without arguments counts as void here and gives void*; a const typeObject gives
  // const void*.
  EXPECT_EQ(m_vm->GetPointerClassOf(LType()), m_vm->GetBuiltInClassAt(builtInVoidPointer));
  EXPECT_EQ(m_vm->GetPointerClassOf(LType(typeObject, modifierConst)), m_vm->GetBuiltInClassAt(builtInConstVoidPointer));
  // A pointer to a script class other than a structure has none.
  EXPECT_EQ(m_vm->GetPointerClassOf(LType(m_vm->GetStringClass())), nullptr);
  auto* s = new LStructureClass(m_vm, nullptr, m_vm->GetClassClass(), u"S");
  m_vm->m_globalNamespace->AddClassAs(u"S", s);
  LPtr<LClass>::Release(s);
  s->AddSuperClass(m_vm->GetStructureClass());
  s->CompleteClass();
  LClass* plain = m_vm->GetPointerClassOf(LType(s));
  // The plain and the const pointer class are separate objects with a cache field each. One shared
  // cache would hand out whichever of the two was asked for first.
  LClass* constant = m_vm->GetPointerClassOf(LType(s, modifierConst));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(constant, nullptr);
  EXPECT_NE(plain, constant);
  EXPECT_EQ(NameOf(plain), u"S*");
  EXPECT_EQ(NameOf(constant), u"const S*");
  EXPECT_EQ(s->m_pointerClassCache, plain);
  EXPECT_EQ(s->m_constPointerClassCache, constant);
  EXPECT_EQ(plain->GetSuperClass(), m_vm->GetPointerClass());
  EXPECT_EQ(m_vm->GetPointerClassOf(LType(s)), plain);
}

TEST_F(VantorMachineInit, DataArrayExceptionFunctionTaskClasses) {
  // The dimensions appear in the name in the order given, and asking again with equal dimensions
  // finds the same class even though the list is a new one.
  LClass* data = m_vm->GetDataArrayClassOf(LType(typeInt32), {4, 3});
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(NameOf(data), u"int[4][3]");
  EXPECT_EQ(data->GetSuperClass(), m_vm->GetDataArrayClass());
  EXPECT_EQ(m_vm->GetDataArrayClassOf(LType(typeInt32), {4, 3}), data);
  // Zero dimensions and wholes beyond 32-bit layouts have no class.
  EXPECT_EQ(m_vm->GetDataArrayClassOf(LType(typeInt32), {0}), nullptr);
  // 65536 * 65536 is 2^32 elements, which wraps to 0 in 32-bit arithmetic. The size must therefore
  // be worked out in a wider type, or this would pass as an empty array.
  EXPECT_EQ(m_vm->GetDataArrayClassOf(LType(typeInt32), {65536, 65536}), nullptr);
  // One-byte elements make this exactly 2^31 - 1 bytes, the largest signed 32-bit value, so the
  // limit must not reject the maximum itself.
  EXPECT_EQ(m_vm->GetDataArrayClassOf(LType(typeInt8), {0x7FFFFFFF}) != nullptr, true);

  EXPECT_EQ(m_vm->GetExceptionClassAs(nullptr), m_vm->GetExceptionClass());
  EXPECT_EQ(m_vm->GetExceptionClassAs(u""), m_vm->GetExceptionClass());
  LClass* io = m_vm->GetExceptionClassAs(u"IOException");
  ASSERT_NE(io, nullptr);
  EXPECT_NE(io, m_vm->GetExceptionClass());
  EXPECT_EQ(io->GetSuperClass(), m_vm->GetExceptionClass());
  // Unlike array, map and pointer classes, an exception class made on demand is not marked as
  // generated. It cannot date from initialisation, since the unnamed entries found there all have
  // m_generated set to 1.
  EXPECT_EQ(io->m_generated, 0);
  EXPECT_EQ(m_vm->GetExceptionClassAs(u"IOException"), io);

  auto prototype = std::make_shared<LPrototype>();
  prototype->m_returnType = LType(typeInt64);
  LClass* function = m_vm->GetFunctionClassAs(nullptr, prototype);
  EXPECT_EQ(NameOf(function), u"Function<long()>");
  EXPECT_EQ(function->GetSuperClass(), m_vm->GetFunctionClass());
  // The copied prototype is another object with equal content, so function classes are matched by
  // signature and not by the address of the prototype.
  EXPECT_EQ(m_vm->GetFunctionClassAs(nullptr, std::make_shared<LPrototype>(*prototype)), function);

  // A default type means no result, and gives the plain Task and Thread classes, not a "Task<...>"
  // of its own.
  EXPECT_EQ(m_vm->GetTaskClassAs(LType()), m_vm->GetTaskClass());
  EXPECT_EQ(m_vm->GetThreadClassAs(LType()), m_vm->GetThreadClass());
  LClass* task = m_vm->GetTaskClassAs(LType(typeInt32));
  EXPECT_EQ(NameOf(task), u"Task<int>");
  EXPECT_EQ(task->GetSuperClass(), m_vm->GetTaskClass());
  LClass* thread = m_vm->GetThreadClassAs(LType(typeInt32));
  EXPECT_EQ(NameOf(thread), u"Thread<int>");
  EXPECT_EQ(thread->GetSuperClass(), m_vm->GetThreadClass());
}

TEST_F(VantorMachineInit, TakenGeneratedNameReportsAndIsReleased) {
  // Declared before the names clash, so that the reports made by the lookups below reach it.
  RecordingCompiler compiler;
  auto* squatter = new LNamespace(m_vm, nullptr, m_vm->GetNamespaceClass(), u"Task<long>");
  m_vm->m_globalNamespace->AddObjectAs(u"Task<long>", squatter);
  LPtr<LNamespace>::Release(squatter);
  LClass* task = m_vm->GetTaskClassAs(LType(typeInt64));
  ASSERT_NE(task, nullptr);
  // The name leads to an object that is not a class, so the machine must build a real Task class
  // beside it and not return the entry it found.
  EXPECT_NE(static_cast<LNamespace*>(task), squatter);
  EXPECT_EQ(task->GetSuperClass(), m_vm->GetTaskClass());
  ASSERT_FALSE(compiler.m_reports.empty());
  EXPECT_EQ(compiler.m_reports.back().code, 18);
  EXPECT_EQ(compiler.m_reports.back().param0, u"Task<long>");
  // Asked again: the same class, no second report.
  const size_t reports = compiler.m_reports.size();
  EXPECT_EQ(m_vm->GetTaskClassAs(LType(typeInt64)), task);
  EXPECT_EQ(compiler.m_reports.size(), reports);
  // Cached array class of a name taken: held by the machine until release.
  auto* taken = new LNamespace(m_vm, nullptr, m_vm->GetNamespaceClass(), u"Integer[]");
  // The assertion also shows that "Integer[]" was not derived during initialisation; otherwise the
  // array class would already hold the name and no clash would arise.
  ASSERT_TRUE(m_vm->m_globalNamespace->AddObjectAs(u"Integer[]", taken));
  LPtr<LNamespace>::Release(taken);
  LClass* array = m_vm->GetArrayClassOf(m_vm->GetIntegerClass());
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(m_vm->GetIntegerClass()->m_arrayClassCache, array);
  // The two are Task<long> and Integer[]. Neither could enter the namespace under its taken name,
  // and the repeated request for Task<long> added no third.
  EXPECT_EQ(m_vm->m_orphanClasses.size(), 2u);
}

TEST_F(VantorMachineInit, ThreadsRacingForOneClassGetOneObject) {
  LClass* element = m_vm->GetExceptionClassAs(u"RaceElement");
  std::vector<LClass*> arrays(8), datas(8);
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < 8; t++) {
    // The index t is captured by value because the loop changes it while threads start. Everything
    // else is captured by reference and outlives the threads, which are joined before the function
    // ends.
    threads.emplace_back([&, t] {
      LClass* array = nullptr;
      LClass* data = nullptr;
      bool same = true;
      for (int32_t i = 0; i < 1000; i++) {
        LClass* a = m_vm->GetArrayClassOf(element);
        LClass* d = m_vm->GetDataArrayClassOf(LType(typeInt16), {7, 5});
        // The first round sets the pointers that the other 999 must match, so a class replaced
        // later in the run is noticed as well as a difference between threads.
        if (i == 0) array = a, data = d;
        same = same && a == array && d == data;
      }
      // A thread that saw two different objects reports null. Each thread writes only its own
      // slot, so no lock is needed, and the slots are read after the joins.
      arrays[t] = same ? array : nullptr;
      datas[t] = same ? data : nullptr;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int32_t t = 0; t < 8; t++) {
    EXPECT_NE(arrays[t], nullptr);
    EXPECT_EQ(arrays[t], arrays[0]);
    EXPECT_NE(datas[t], nullptr);
    EXPECT_EQ(datas[t], datas[0]);
  }
  // Losing the race must not be treated like a taken name: the class that came second is not put
  // among the orphans.
  EXPECT_TRUE(m_vm->m_orphanClasses.empty());
}

}  // namespace

namespace vantor_machine_init_test {

// The built-in classes carry their native members after initialisation.
TEST_F(VantorMachineInit, BuiltInDescriptionsAreLoaded) {
  ASSERT_NE(m_vm->GetStringClass()->m_comment, nullptr);
  EXPECT_EQ(std::u16string(*m_vm->GetStringClass()->m_comment), u"静的な文字列を保持するクラスです");
  // Counts the overloads listed under a name in the class's function table. An absent name counts
  // as 0, so it fails as a wrong number.
  auto count = [](LClass* cls, const char16_t* name) {
    auto found = cls->GetFunctionTable().m_names.find(name);
    return found == cls->GetFunctionTable().m_names.end() ? 0 : int32_t(found->second.size());
  };
  EXPECT_EQ(count(m_vm->GetObjectClass(), u"wait"), 2);
  EXPECT_EQ(count(m_vm->GetStringClass(), u"<init>"), 4);
  EXPECT_EQ(count(m_vm->GetStringBufClass(), u"length"), 1);  // inherited from String
  EXPECT_EQ(count(m_vm->GetClassClass(), u"getName"), 1);
  EXPECT_NE(m_vm->GetStringClass()->GetFunctionListAs(u"integerOf"), nullptr);
  // Array's "@Type" is Object's type; a derived array's is its element's.
  LType* element = m_vm->GetArrayClass()->GetLocalTypeAs(u"@Type");
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->m_class, m_vm->GetObjectClass());
  LClass* strings = m_vm->GetArrayClassOf(m_vm->GetStringClass());
  ASSERT_NE(strings->GetLocalTypeAs(u"@Type"), nullptr);
  // The derived array replaces what "@Type" means to its members: for String[] it is String, while
  // "@ArrayType" is String[] itself.
  EXPECT_EQ(strings->GetLocalTypeAs(u"@Type")->m_class, m_vm->GetStringClass());
  EXPECT_EQ(strings->GetLocalTypeAs(u"@ArrayType")->m_class, strings);
  // String's "==" replaced Object's: one "==" record, String's own.
  int32_t equals = 0;
  // The list of a class also holds operators taken over from its base, so ownerClass tells an own
  // record from an inherited one. Two "==" records would make the choice between them depend on
  // their order.
  for (const LBinaryOperator& op : m_vm->GetStringClass()->m_binaryOperators) {
    if (op.code == OperatorCodeOfSymbol(u"==")) {
      equals++;
      EXPECT_EQ(op.ownerClass, m_vm->GetStringClass());
    }
  }
  EXPECT_EQ(equals, 1);
}

}  // namespace

namespace vantor_machine_init_test {

// Hostile uses: repeated initialisation, lying counts, odd paths and names
// outside the BMP.
TEST_F(VantorMachineInit, InitialisedAgainLeavesOneSetOfClasses) {
  // A derived class is made first so that the second Initialize meets more than the tabled
  // classes. The pointer is not used after that call.
  LClass* before = m_vm->GetArrayClassOf(m_vm->GetStringClass());
  ASSERT_NE(before, nullptr);
  m_vm->Initialize();
  // Name lookup and getter must agree after the second run; a mix of classes from both runs would
  // make them differ.
  EXPECT_EQ(m_vm->GetClassAs(u"Object"), m_vm->GetObjectClass());
  EXPECT_EQ(m_vm->GetObjectClass()->GetSuperClass(), nullptr);
  EXPECT_EQ(m_vm->GetStringBufClass()->GetSuperClass(), m_vm->GetStringClass());
  EXPECT_EQ(m_vm->m_class, m_vm->GetClassAs(u"Vantor"));
}

TEST_F(VantorMachineInit, LyingOperatorCountReservesOnlyTheTable) {
  LClass* cls = m_vm->GetExceptionClassAs(u"Lying");
  const size_t before = cls->m_binaryOperators.size();
  LBinaryOperator records[3];
  records[0].code = OperatorCodeOfSymbol(u"*");
  records[1].code = OperatorCodeOfSymbol(u"%");
  records[2].code = -1;
  // The record with code -1 ends the table, so two operators are added although the count claims
  // INT32_MAX. Reserving room by the count alone would ask for an enormous block.
  cls->AddNativeBinaryOperatorTable(records, INT32_MAX);
  ASSERT_EQ(cls->m_binaryOperators.size(), before + 2);
  EXPECT_EQ(cls->m_binaryOperators.back().ownerClass, cls);
  LUnaryOperator unary[2];
  unary[0].code = 3;
  unary[1].code = -1;
  cls->AddNativeUnaryOperatorTable(unary, INT32_MAX);
  // A null table with a count, and a real table with count 0, both add nothing; the final size is
  // still before + 2.
  cls->AddNativeUnaryOperatorTable(nullptr, 5);
  cls->AddNativeBinaryOperatorTable(records, 0);
  EXPECT_EQ(cls->m_binaryOperators.size(), before + 2);
}

TEST_F(VantorMachineInit, OddPathsAndNamesOutsideTheBmp) {
  // Empty components anywhere make a path fail. "String.Object" fails too: Object exists globally,
  // but the search inside String does not fall back to the outer namespace.
  for (const char16_t* path : {u"", u".", u"..", u".String", u"String.", u"String.Object", u"a.b.c.d.e"}) {
    EXPECT_EQ(m_vm->GetClassByPath(path), nullptr);
  }
  // A class named with a character outside the BMP: its array class and
  // exception class keep the name whole.
  const std::u16string name = u"C\U0001D49C";
  LClass* c = m_vm->GetExceptionClassAs(name.c_str());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::u16string(c->m_name), name);
  EXPECT_EQ(std::u16string(m_vm->GetArrayClassOf(c)->m_name), name + u"[]");
  EXPECT_EQ(m_vm->GetClassByPath(name), c);
}

}  // namespace
