/*
 * Checks the run-time class records of ZSLObject on a small tree: Puppy derives from Dog, while
 * Dog and Cat derive from Animal. Each class declares its record in its body and defines it at
 * namespace scope. The tests then ask objects about their class, or read the records directly. Dog
 * counts its destructions in a static shared by all the tests, so the heap test sets it to zero
 * before it counts.
 */
#include <gtest/gtest.h>

#include "zsl/zsl_heap.h"
#include "zsl/zsl_object.h"

namespace zsl_object_test {

class Animal : public ZSLObject {
  ZSL_DECLARE_CLASS(Animal, ZSLObject)
 public:
  int legs = 4;
};
class Dog : public Animal {
  ZSL_DECLARE_CLASS(Dog, Animal)
 public:
  // Also runs when a Puppy is destroyed, since every Puppy contains a Dog.
  ~Dog() override { ++s_destroyed; }
  static int s_destroyed;
};
class Puppy : public Dog {
  ZSL_DECLARE_CLASS(Puppy, Dog)
};
class Cat : public Animal {
  ZSL_DECLARE_CLASS(Cat, Animal)
};
int Dog::s_destroyed = 0;


// Only Dog uses the creatable form, which fills m_pfnCreateObject in its record. Puppy uses the
// plain form and has a null there, although its base can be created by record.
ZSL_IMPLEMENT_CLASS(Animal)
ZSL_IMPLEMENT_CREATABLE_CLASS(Dog)
ZSL_IMPLEMENT_CLASS(Puppy)
ZSL_IMPLEMENT_CLASS(Cat)

TEST(ZslObject, KindOfFollowsTheChainByRecordAndByName) {
  Puppy puppy;
  ZSLObject* o = &puppy;
  EXPECT_EQ(o->GetRuntimeClass(), &Puppy::m_RuntimeClass);
  EXPECT_STREQ(o->GetClassName(), "Puppy");
  for (const ZSLRuntimeClass* rc : {&Puppy::m_RuntimeClass, &Dog::m_RuntimeClass, &Animal::m_RuntimeClass,
                                     &ZSLObject::m_RuntimeClass}) {
    EXPECT_TRUE(o->IsKindOf(rc)) << rc->m_pszClassName;
    EXPECT_EQ(o->DynamicCast(rc), o);
    EXPECT_TRUE(o->IsKindOfClass(rc->m_pszClassName));
  }
  EXPECT_FALSE(o->IsKindOf(&Cat::m_RuntimeClass));
  EXPECT_EQ(o->DynamicCast(&Cat::m_RuntimeClass), nullptr);
  EXPECT_FALSE(o->IsKindOfClass("Cat"));
  EXPECT_FALSE(o->IsKindOfClass("puppy"));  // case-sensitive
  EXPECT_FALSE(o->IsKindOfClass(nullptr));
  EXPECT_FALSE(ZSLObject::IsKindOfClass(nullptr, "ZSLObject"));

  Dog dog;
  // The relation runs only towards the root: a Puppy is a Dog, but a Dog is not a Puppy.
  EXPECT_FALSE(static_cast<ZSLObject&>(dog).IsKindOf(&Puppy::m_RuntimeClass));
  EXPECT_EQ(zsl_cast<Dog>(o), &puppy);
  EXPECT_EQ(zsl_cast<Cat>(o), nullptr);
  EXPECT_EQ(zsl_cast<Cat>(static_cast<ZSLObject*>(nullptr)), nullptr);

  ZSLObject plain;
  EXPECT_TRUE(plain.IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_FALSE(plain.IsKindOf(&Dog::m_RuntimeClass));
  EXPECT_TRUE(plain.IsKindOfClass("ZSLObject"));
}

TEST(ZslObject, SameClassComparesClassNames) {
  Dog a, b;
  Cat c;
  EXPECT_TRUE(a.IsSameClass(&b));
  EXPECT_FALSE(a.IsSameClass(&c));
  EXPECT_FALSE(a.IsSameClass(nullptr));
  // Two null objects count as the same class, while a null and a real object do not.
  EXPECT_TRUE(ZSLObject::IsSameClass(nullptr, nullptr));
}

TEST(ZslObject, RecordsChainToTheirBasesAndCreateByName) {
  EXPECT_EQ(Puppy::m_RuntimeClass.m_pBaseClass, &Dog::m_RuntimeClass);
  EXPECT_EQ(ZSLObject::m_RuntimeClass.m_pBaseClass, nullptr);
  EXPECT_EQ(Puppy::m_RuntimeClass.m_pfnCreateObject, nullptr);
  ASSERT_NE(Dog::m_RuntimeClass.m_pfnCreateObject, nullptr);
  // The caller owns the created object and deletes it through the root pointer.
  ZSLObject* made = Dog::m_RuntimeClass.m_pfnCreateObject();
  EXPECT_TRUE(made->IsKindOf(&Dog::m_RuntimeClass));
  delete made;
}

TEST(ZslObject, ObjectsLiveOnTheDefaultHeapAndDeleteReturnsThem) {
  Dog::s_destroyed = 0;
  Dog* dog = new Dog;
  ASSERT_NE(dog, nullptr);
  // A lower bound, since the heap may report more than was asked for.
  EXPECT_GE(zslHeapGetLength(zslGetGlobalHeap(), dog), static_cast<int32_t>(sizeof(Dog)));
  ZSLObject* asRoot = dog;
  delete asRoot;  // the virtual destructor frees through the default heap
  EXPECT_EQ(Dog::s_destroyed, 1);
  EXPECT_EQ(zslHeapGetLength(zslGetGlobalHeap(), dog), -1);

  // Destruction without freeing: placement.
  alignas(16) unsigned char storage[sizeof(Dog)];
  // The storage is on the stack, so the destructor is called directly; a delete would hand the
  // heap a block it never gave out.
  Dog* placed = new (storage) Dog;
  placed->~Dog();
  EXPECT_EQ(Dog::s_destroyed, 2);
}

}  // namespace zsl_object_test
