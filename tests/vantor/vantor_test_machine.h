// A machine with the 41 built-in class objects made by their constructors
// (without their native members), current while the fixture lives.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_virtual_machine.h"

namespace VantorTest {

using namespace Vantor;

// Builds an LVirtualMachine by hand for tests. Derive sets a class's base and passes it to Add,
// which enters the class in the machine's table and keeps a reference in m_classes. Class is made
// first because the other classes take it in their constructors, and Object second because the
// rest derive from it directly or through Pointer, String or Task. Tests reach the machine through
// operator-> or Ptr and hand over classes of their own through Keep.
class TestMachine {
 public:
  TestMachine() {
    m_machine = new LVirtualMachine();
    LPtr<LNamespace> global(new LNamespace(m_machine, nullptr, nullptr, u""));
    m_machine->SetGlobalNamespace(global.Ptr());
    LNamespace* g = global.Ptr();
    auto* classClass = Add(builtInClass, new LClassClass(m_machine, g, nullptr, u"Class"));
    // No class exists yet when Class is constructed, so it gets nullptr and is made its own class
    // here. Its base is also set late, since Object needs Class first.
    classClass->m_class = classClass;
    LClass* c = classClass;
    auto* object = Add(builtInObject, new LGenericObjClass(m_machine, g, c, u"Object"));
    classClass->m_superClass = object;
    Derive(builtInNamespace, new LClass(m_machine, g, c, u"Namespace"), object);
    Derive(builtInNativeObject, new LNativeObjClass(m_machine, g, c, u"NativeObject"), object);
    Derive(builtInStructure, new LStructureClass(m_machine, g, c, u"Structure"), object);
    Derive(builtInDataArray, new LDataArrayClass(m_machine, c, u"DataArray", LType(), {}), object);
    auto* pointer = Derive(builtInPointer, new LPointerClass(m_machine, g, c, u"Pointer", LType()), object);
    Derive(builtInInteger, new LIntegerClass(m_machine, g, c, u"Integer"), object);
    Derive(builtInDouble, new LDoubleClass(m_machine, g, c, u"Double"), object);
    Derive(builtInArray, new LArrayClass(m_machine, g, c, u"Array", nullptr), object);
    Derive(builtInMap, new LMapClass(m_machine, g, c, u"Map", nullptr), object);
    auto* string = Derive(builtInString, new LStringClass(m_machine, g, c, u"String"), object);
    Derive(builtInStringBuf, new LStringBufClass(m_machine, g, c, u"StringBuf"), string);
    Derive(builtInFunction, new LFunctionClass(m_machine, g, c, u"Function", nullptr), object);
    Derive(builtInException, new LExceptionClass(m_machine, g, c, u"Exception"), object);
    auto* task = Derive(builtInTask, new LTaskClass(m_machine, g, c, u"Task", LType()), object);
    Derive(builtInThread, new LThreadClass(m_machine, g, c, u"Thread", LType()), task);
    static const char16_t* const kNames[11] = {u"boolean*", u"byte*", u"uint8*", u"short*", u"uint16*", u"int*",
                                               u"uint*",    u"long*", u"ulong*", u"float*", u"double*"};
    static const char16_t* const kConstNames[11] = {
        u"const boolean*", u"const byte*", u"const uint8*", u"const short*", u"const uint16*", u"const int*",
        u"const uint*",    u"const long*", u"const ulong*", u"const float*", u"const double*"};
    // The type code indexes both name tables and is the offset into both table ranges, so the
    // names must stay in code order and typeDouble may not exceed 10. Code 5, for example, makes
    // "int*" at builtInPrimitivePointer + 5 and "const int*" at builtInConstPrimitivePointer + 5.
    for (int32_t code = 0; code <= typeDouble; code++) {
      Derive(builtInPrimitivePointer + code, new LPointerClass(m_machine, g, c, kNames[code], LType(code)), pointer);
      Derive(builtInConstPrimitivePointer + code,
             new LPointerClass(m_machine, g, c, kConstNames[code], LType(code, modifierConst)), pointer);
    }
    Derive(builtInVoidPointer, new LPointerClass(m_machine, g, c, u"void*", LType()), pointer);
    Derive(builtInConstVoidPointer, new LPointerClass(m_machine, g, c, u"const void*", LType(typeObject, modifierConst)),
           pointer);
    m_machine->SetCurrent();
  }

  // The classes go in the reverse of their making: Class, the class of
  // them all, goes last.
  ~TestMachine() {
    // Kept classes may have built-in ones as class or base, so they go before the table's classes.
    ReleaseKept();
    while (!m_classes.empty()) m_classes.pop_back();
    LPtr<LVirtualMachine>::Release(m_machine);
  }

  // Releases the classes that Keep holds.
  void ReleaseKept() {
    while (!m_owned.empty()) m_owned.pop_back();
  }

  LVirtualMachine* operator->() const { return m_machine; }
  LVirtualMachine* Ptr() const { return m_machine; }
  LNamespace* Global() const { return m_machine->m_globalNamespace.Ptr(); }

  // A class kept alive by the fixture.
  template <class T>
  T* Keep(T* cls) {
    // Takes over the reference that came with new; the returned pointer is good until ReleaseKept
    // or the destructor runs.
    m_owned.emplace_back(cls);
    return cls;
  }

 private:
  template <class T>
  T* Add(int32_t index, T* cls) {
    m_machine->m_builtInClasses[index] = cls;
    m_classes.emplace_back(cls);
    return cls;
  }
  template <class T>
  T* Derive(int32_t index, T* cls, LClass* base) {
    cls->m_superClass = base;
    return Add(index, cls);
  }

  LVirtualMachine* m_machine;
  // In order of making, which the destructor relies on when it pops from the back.
  std::vector<LPtr<LClass>> m_classes;
  std::vector<LPtr<LClass>> m_owned;
};

// A test that leaves as many runtime blocks live as it found.
class BalancedTest : public ::testing::Test {
 protected:
  void SetUp() override { m_live = Object::LiveBlocks(); }
  // Runs after the test body's locals are destroyed, so a TestMachine declared in the body is
  // already gone, while one held as a fixture member would still count as live.
  void TearDown() override { EXPECT_EQ(Object::LiveBlocks(), m_live); }
  int64_t m_live = 0;
};

}  // namespace VantorTest
