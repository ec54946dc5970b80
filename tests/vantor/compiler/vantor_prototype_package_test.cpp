// Prototypes and function objects as the compiler makes them, their
// signature matches, and packages made current while sources load.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "vantor/compiler/vantor_package.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_builtin_classes.h"
#include "vantor/vantor_namespace.h"
#include "vantor_compiler_fixture.h"

namespace VantorCompilerTest {
namespace vantor_prototype_package_test {

// Checks function prototypes, the function objects built from them, and the package that is
// current while classes are added. The prototype tests build an LPrototype directly, change it
// through its fields and setters, then compare two of them or hand one to an LFunctionObj, which
// takes over its code and entry index. They share the fixture's machine and its code buffer
// m_code, whose reference count shows who holds it. The package tests nest LPackage::Current
// guards, and the last one adds classes inside and outside such a guard.
class VantorPrototypes : public CompilerFixture {};

TEST_F(VantorPrototypes, NewPrototypesAreVoidAndEmpty) {
  LClass* owner = m_vm->GetStringClass();
  const LPrototype made(owner, accessPublic | modifierConst);
  EXPECT_EQ(made.m_ownerClass, owner);
  EXPECT_EQ(made.m_modifiers, accessPublic | modifierConst);
  EXPECT_TRUE(made.GetReturnType().IsPlainObject());  // void
  EXPECT_TRUE(made.m_arguments.empty() && made.m_argNames.empty());
  EXPECT_TRUE(made.m_captureTypes.empty() && made.m_captureNames.empty());
  EXPECT_FALSE(made.GetCode());
  EXPECT_EQ(made.GetCodeEntry(), 0);
  EXPECT_EQ(LPrototype(nullptr, 0).m_ownerClass, nullptr);
}

TEST_F(VantorPrototypes, CopiesShareTheCodeAndSettersChangeTheirFields) {
  LPrototype prototype(nullptr, accessPublic);
  // An argument is a value: its type is the parameter's type and its slot holds the default.
  prototype.m_arguments.emplace_back(typeInt32, 0);
  prototype.m_argNames.push_back(LString(u"n"));
  prototype.m_captureTypes.push_back(LType(typeInt64));
  prototype.m_captureNames.push_back(LString(u"c"));
  prototype.m_reserved = 77;
  prototype.SetCode(m_code, 3);
  const LPrototype copy(prototype);
  EXPECT_EQ(copy.GetCode(), m_code);
  EXPECT_EQ(m_code.use_count(), 3);  // the fixture, the prototype and its copy
  EXPECT_EQ(copy.GetCodeEntry(), 3);
  EXPECT_EQ(copy.m_argNames, prototype.m_argNames);
  EXPECT_EQ(copy.m_captureNames[0], u"c");
  EXPECT_EQ(copy.m_reserved, 77u);

  // The copy keeps its own reference, so the count falls from 3 to 2 and not to 1.
  prototype.SetCode(nullptr, 0);
  EXPECT_EQ(m_code.use_count(), 2);  // the old buffer lost a reference

  LClass* owner = m_vm->GetStringClass();
  // The second argument sets or clears the const bit. The access bits have to survive both calls.
  prototype.SetThisClass(owner, true);
  EXPECT_EQ(prototype.m_ownerClass, owner);
  EXPECT_EQ(prototype.m_modifiers, accessPublic | modifierConst);
  prototype.SetThisClass(nullptr, false);
  EXPECT_EQ(prototype.m_ownerClass, nullptr);
  EXPECT_EQ(prototype.m_modifiers, accessPublic);
}

TEST_F(VantorPrototypes, FunctionsTakeThePrototypesCode) {
  auto withCode = std::make_shared<LPrototype>(nullptr, accessPublic);
  withCode->SetCode(m_code, 0);
  LPtr<LFunctionObj> closure(new LFunctionObj(m_vm->GetFunctionClass(), withCode));
  EXPECT_EQ(closure->m_code, m_code);
  EXPECT_EQ(closure->GetEntryIndex(), 0);
  // The handle is the only holder. A count of two would keep the object alive after the handle is
  // gone.
  EXPECT_EQ(closure->m_refCount.load(), 1);

  // The entry index changes on the shared prototype, and a fresh function object is built
  // afterwards so that its constructor has to pick up the new value.
  withCode->m_iCodeEntry = 2;
  LPtr<LFunctionObj> entered(new LFunctionObj(m_vm->GetFunctionClass(), withCode));
  EXPECT_EQ(entered->GetEntryIndex(), 2);

  auto without = std::make_shared<LPrototype>(nullptr, accessPublic);
  LPtr<LFunctionObj> body(new LFunctionObj(m_vm->GetFunctionClass(), without));
  EXPECT_FALSE(body->m_code);
  // Here the entry index comes first and the buffer second, the reverse of LPrototype::SetCode.
  body->SetCode(0, m_code);
  EXPECT_EQ(body->m_code, m_code);
  EXPECT_FALSE(LPtr<LFunctionObj>(new LFunctionObj(m_vm->GetFunctionClass(), nullptr))->m_code);
}

// Exact signature matches: return type, const bit and argument types count;
// names, defaults, this-class, other bits, captures and code do not.
TEST_F(VantorPrototypes, EquivalenceTable) {
  LClass* text = m_vm->GetStringClass();
  LClass* other = m_vm->GetIntegerClass();
  // Each call builds a new prototype, so a change made to one side of a comparison cannot reach
  // the other.
  const auto base = [&] {
    LPrototype p(text, accessPublic);
    p.m_returnType = LType(typeInt32);
    p.m_arguments.emplace_back(typeInt64, 0);
    p.m_argNames.push_back(LString(u"a"));
    return p;
  };
  const struct {
    const char* name;
    // These are plain function pointers, so the lambdas capture nothing. The two classes and the
    // code buffer arrive as parameters, in the order text, other, code.
    void (*change)(LPrototype&, LClass*, LClass*, const std::shared_ptr<LCodeBuffer>&);
    bool equal;
  } cases[] = {
      {"nothing", [](LPrototype&, LClass*, LClass*, const std::shared_ptr<LCodeBuffer>&) {}, true},
      {"argument name", [](LPrototype& p, LClass*, LClass*, const std::shared_ptr<LCodeBuffer>&) { p.m_argNames[0] = LString(u"b"); }, true},
      {"default", [](LPrototype& p, LClass*, LClass*, const std::shared_ptr<LCodeBuffer>&) { p.m_arguments[0].m_slot = 5; }, true},
      {"this-class", [](LPrototype& p, LClass*, LClass* o, const std::shared_ptr<LCodeBuffer>&) { p.m_ownerClass = o; }, true},
      {"static", [](LPrototype& p, LClass*, LClass*, const std::shared_ptr<LCodeBuffer>&) { p.m_modifiers |= modifierStatic; }, true},
      {"access", [](LPrototype& p, LClass*, LClass*, const std::shared_ptr<LCodeBuffer>&) { p.SetAccess(accessPrivate); }, true},
      {"captures", [](LPrototype& p, LClass*, LClass*, const std::shared_ptr<LCodeBuffer>&) { p.m_captureTypes.push_back(LType(typeInt32)); }, true},
      {"code", [](LPrototype& p, LClass*, LClass*, const std::shared_ptr<LCodeBuffer>& c) { p.SetCode(c, 0); }, true},
      {"const", [](LPrototype& p, LClass*, LClass*, const std::shared_ptr<LCodeBuffer>&) { p.m_modifiers |= modifierConst; }, false},
      {"no argument", [](LPrototype& p, LClass*, LClass*, const std::shared_ptr<LCodeBuffer>&) { p.m_arguments.clear(); }, false},
      {"argument type", [](LPrototype& p, LClass*, LClass*, const std::shared_ptr<LCodeBuffer>&) { p.m_arguments[0].m_type = LType(typeInt32); }, false},
      {"argument modifiers", [](LPrototype& p, LClass*, LClass*, const std::shared_ptr<LCodeBuffer>&) { p.m_arguments[0].m_type.m_modifiers |= modifierConst; }, false},
      {"return code", [](LPrototype& p, LClass*, LClass*, const std::shared_ptr<LCodeBuffer>&) { p.m_returnType = LType(typeInt64); }, false},
  };
  for (const auto& c : cases) {
    const LPrototype a = base();
    LPrototype b = base();
    c.change(b, text, other, m_code);
    // Both directions are compared, because a match that depended on which side is asked would not
    // be an equivalence.
    EXPECT_EQ(a.IsEquivalent(b), c.equal) << c.name;
    EXPECT_EQ(b.IsEquivalent(a), c.equal) << c.name;
  }
  // Return types differing only in their class.
  LPrototype a(nullptr, 0), b(nullptr, 0);
  a.m_returnType = LType(text);
  b.m_returnType = LType(other);
  EXPECT_FALSE(a.IsEquivalent(b));
  EXPECT_TRUE(LPrototype(nullptr, 0).IsEquivalent(LPrototype(nullptr, 0)));  // both without arguments

  // A function object compares through the prototype it was made from, so it matches a and differs
  // from b just as the prototypes do.
  LPtr<LFunctionObj> function(new LFunctionObj(m_vm->GetFunctionClass(), std::make_shared<LPrototype>(a)));
  EXPECT_TRUE(function->IsEquivalent(a));
  EXPECT_FALSE(function->IsEquivalent(b));
  // Without a prototype there is nothing to match, so the answer is false and no null is followed.
  EXPECT_FALSE(LPtr<LFunctionObj>(new LFunctionObj(m_vm->GetFunctionClass(), nullptr))->IsEquivalent(a));
}

TEST(VantorPackages, KindsAndNames) {
  // A null name is stored as an empty one, so readers of m_name need no null check.
  EXPECT_EQ(LPackage(LPackage::kindInclude, nullptr).m_name, u"");
  const LPackage module(LPackage::kindModule, u"net");
  EXPECT_EQ(module.GetKind(), 2);
  EXPECT_EQ(module.m_name, u"net");
  EXPECT_EQ(LPackage::kindSystem, 0);
}

// The guard puts the previous package back on every way out.
TEST(VantorPackages, CurrentRestoresOnEveryWayOut) {
  LPackage outer(LPackage::kindModule, u"outer"), inner(LPackage::kindInclude, u"inner");
  // The outer guard gives the checks below a known package to return to that is not null.
  LPackage::Current outerGuard(&outer);
  const auto early = [&](bool leave) {
    LPackage::Current guard(&inner);
    // The return value is computed before the guard is destroyed, so the caller receives inner
    // although outer is current again once the call has ended.
    if (leave) return LPackage::GetCurrent();
    EXPECT_EQ(LPackage::GetCurrent(), &inner);
    return LPackage::GetCurrent();
  };
  EXPECT_EQ(early(true), &inner);
  EXPECT_EQ(LPackage::GetCurrent(), &outer);
  EXPECT_EQ(early(false), &inner);
  EXPECT_EQ(LPackage::GetCurrent(), &outer);
  try {
    LPackage::Current guard(&inner);
    // Unwinding destroys the guard before the handler is entered, so the previous package is back
    // by the time the exception is caught.
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(LPackage::GetCurrent(), &outer);
  {
    // Null is a valid current package. The guard has to restore outer after it as after any other.
    LPackage::Current none(nullptr);
    EXPECT_EQ(LPackage::GetCurrent(), nullptr);
  }
  EXPECT_EQ(LPackage::GetCurrent(), &outer);
}

// These tests need a machine to add classes to, while the guard tests above run without a fixture.
class VantorPackageContents : public CompilerFixture {};

TEST_F(VantorPackageContents, ClassesAddedWhileAnIncludeIsCurrent) {
  auto package = std::make_shared<LPackage>(LPackage::kindInclude, u"lib/util.src");
  m_vm->AddPackage(package);
  LNamespace* global = m_vm->m_globalNamespace.Ptr();
  // Both classes are made before the guard exists, so what ties a class to a package is adding it
  // to the namespace, not constructing it.
  LPtr<LClass> inside(new LGenericObjClass(m_vm, nullptr, m_vm->GetClassClass(), u"Inside"));
  LPtr<LClass> outside(new LGenericObjClass(m_vm, nullptr, m_vm->GetClassClass(), u"Outside"));
  {
    LPackage::Current guard(package.get());
    ASSERT_TRUE(global->AddClassAs(u"Inside", inside.Ptr()));
  }
  // The guard has ended and no package is current, so this class is recorded nowhere and its
  // m_package stays null.
  ASSERT_TRUE(global->AddClassAs(u"Outside", outside.Ptr()));
  ASSERT_EQ(package->m_definedClasses.size(), 1u);
  EXPECT_EQ(package->m_definedClasses[0], inside.Ptr());
  EXPECT_EQ(inside->m_package, package.get());
  EXPECT_EQ(outside->m_package, nullptr);
}

}  // namespace
}  // namespace VantorCompilerTest
