#include "kavren/ks_virtual_machine.h"

#include <gtest/gtest.h>

#include "kavren/ks_core_classes.h"
#include "kavren/ks_thread.h"
#include "kavren_test_support.h"
#include "support/heap_balance.h"

using namespace Kavren;
using kavren_test::MachineTest;

namespace {

using MachineLife = HeapBalancedTest;

TEST_F(MachineLife, InitialiseResetAndDestroyLeaveTheHeapBalanced) {
  auto* vm = new KSVirtualMachine;
  vm->Initialize(0);
  EXPECT_NE(vm->FindClass(u"Object"), nullptr);
  vm->Reset();
  vm->Initialize(0);
  EXPECT_NE(vm->FindClass(u"HashMap"), nullptr);
  // The machine's own contexts and main thread refer to it until a reset.
  EXPECT_EQ(vm->GetRefCount(), 4);
  vm->Reset();
  EXPECT_EQ(vm->GetRefCount(), 1);
  KSObject::ReleaseWithoutContext(vm);
}

TEST_F(MachineTest, CoreClassesAreDefinedWithObjectAsBase) {
  KSClass* object = vm->FindClass(u"Object");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetBaseClass(), nullptr);
  EXPECT_TRUE(object->IsDefined());
  KSClass* function = vm->FindClass(u"Function");
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(function->GetBaseClass(), vm->FindClass(u"HashMap"));
  EXPECT_EQ(vm->FindClass(u"Class")->GetBaseClass(), object);
  EXPECT_EQ(vm->FindClass(u"IOException")->GetBaseClass(), vm->FindClass(u"Exception"));
}

}  // namespace
