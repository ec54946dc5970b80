// Namespaces: names, definitions, function overloads, nested classes,
// generic instances, comments and the release of a whole tree.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vantor/compiler/vantor_package.h"
#include "vantor/vantor_buffer_classes.h"
#include "vantor/vantor_class.h"
#include "vantor_recording_compiler.h"
#include "vantor_test_machine.h"


namespace vantor_namespace_test {
using namespace Vantor;
using VantorTest::BalancedTest;
using VantorTest::RecordingCompiler;
using VantorTest::TestMachine;

// Checks the namespace tree: how names resolve through parents, how clashing definitions are
// refused, how generic instances are reused and how the tree is taken apart. A parent holds its
// members and a member holds its parent, so a tree does not go away by reference counts until
// ReleaseNamespace has cut the cycles. NewNamespace therefore records what it makes, and TearDown
// empties those namespaces before the kept objects are released and the base class finishes. Tests
// that check error codes create a RecordingCompiler, which collects the reports without being
// passed to the calls.
class VantorNamespace : public BalancedTest {
 protected:
  void TearDown() override {
    ReleaseMade();
    m_vm.ReleaseKept();
    BalancedTest::TearDown();
  }
  // A namespace under parent (the global one when null), released with the
  // fixture after its contents.
  LNamespace* NewNamespace(const char16_t* name, LNamespace* parent = nullptr) {
    // The namespace is created without a parent, and AddObjectAs sets it when the name is entered.
    // m_made holds a reference beside the one in the parent's map, so the raw pointer stays usable
    // even after a test removes the member.
    auto* ns = new LNamespace(m_vm.Ptr(), nullptr, m_vm->GetNamespaceClass(), name);
    (parent ? parent : m_vm.Global())->AddObjectAs(name, ns);
    m_made.emplace_back(ns);
    return ns;
  }
  LFunctionObj* NewFunction(int32_t returnCode, std::vector<int32_t> parameters) {
    // Builds a prototype from type codes alone, since overload tests depend on argument types and
    // not on code. The caller owns the function and wraps it in an LPtr.
    auto prototype = std::make_shared<LPrototype>();
    prototype->m_returnType = LType(returnCode);
    for (int32_t code : parameters) prototype->m_arguments.emplace_back(code, 0);
    return new LFunctionObj(m_vm->GetFunctionClass(), prototype);
  }
  // Empties every namespace made here, so the global namespace's objects
  // hold no cycles when the machine goes.
  void ReleaseMade() {
    // The namespaces are emptied while m_made still holds them, so one released early cannot
    // vanish under a later step. The global map and the list itself are dropped after that.
    for (auto& ns : m_made) ns->ReleaseNamespace();
    m_vm.Global()->m_objects.clear();
    m_made.clear();
  }
  TestMachine m_vm;
  // Declared after m_vm, so C++ destroys it first and no namespace held here outlives the machine.
  std::vector<LPtr<LNamespace>> m_made;
};


TEST_F(VantorNamespace, FullNamesAndTypeDefinitions) {
  LNamespace* a = NewNamespace(u"a");
  LNamespace* b = NewNamespace(u"b", a);
  LString name;
  b->GetFullName(name);
  EXPECT_EQ(name, u"a.b");
  m_vm.Global()->GetFullName(name);
  EXPECT_EQ(name, u"");
  EXPECT_EQ(b->GetParent(), a);

  LPackage package(2, u"module");
  {
    LPackage::Current scope(&package);
    EXPECT_TRUE(b->DefineTypeAs(u"T", LType(typeInt32), true));
    // A second definition of the same name is refused and the first type stays, so the lookup
    // below still gives typeInt32.
    EXPECT_FALSE(b->DefineTypeAs(u"T", LType(typeDouble), true));
    EXPECT_TRUE(m_vm.Global()->DefineTypeAs(u"U", LType(typeInt64, modifierConst), true));
    // Without the third argument the type gets no alias and is not listed in the package. Three
    // definitions succeed in this scope, yet m_definedTypes holds 2 entries.
    EXPECT_TRUE(b->DefineTypeAs(u"Plain", LType(typeInt8)));
  }
  EXPECT_EQ(LPackage::GetCurrent(), nullptr);
  const LType* t = b->GetLocalTypeAs(u"T");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->m_code, typeInt32);
  // The alias carries the full dotted name, while a type in the global namespace has the bare name
  // because the global name is empty.
  ASSERT_TRUE(t->GetAlias());
  EXPECT_EQ(*t->GetAlias(), u"a.b.T");
  const LType* u = m_vm.Global()->GetLocalTypeAs(u"U");
  ASSERT_TRUE(u && u->GetAlias());
  EXPECT_EQ(*u->GetAlias(), u"U");
  EXPECT_EQ(u->GetAlias()->m_modifiers, modifierConst);
  EXPECT_FALSE(b->GetLocalTypeAs(u"Plain")->GetAlias());
  ASSERT_EQ(package.m_definedTypes.size(), 2u);
  EXPECT_EQ(package.m_definedTypes[0].first, b);
  EXPECT_EQ(package.m_definedTypes[1].second, u"U");
  EXPECT_EQ(LNamespace::FindTypeIn({a, b}, u"T"), t);
  EXPECT_EQ(LNamespace::FindTypeIn({a}, u"T"), nullptr);  // types are not looked up through parents
}

TEST_F(VantorNamespace, ObjectsClassesAndVariables) {
  RecordingCompiler compiler;
  LNamespace* a = NewNamespace(u"a");
  LNamespace* b = NewNamespace(u"b", a);
  LClass* top = m_vm.Keep(new LClass(m_vm.Ptr(), nullptr, m_vm->GetClassClass(), u"Top"));
  EXPECT_TRUE(m_vm.Global()->AddClassAs(u"Top", top));
  // The name b already belongs to a namespace in a, so the class is refused and the first report,
  // code 25, is made.
  EXPECT_FALSE(a->AddClassAs(u"b", top));
  // The lookup climbs from b through a to the global namespace, while the local variant stays in b
  // and finds nothing.
  EXPECT_EQ(b->GetClassAs(u"Top"), top);
  EXPECT_EQ(b->GetLocalClassAs(u"Top"), nullptr);
  EXPECT_EQ(a->GetClassAs(u"b"), nullptr);  // a namespace, not a class
  EXPECT_EQ(LNamespace::FindClassIn({b}, u"Top"), top);
  LPtr<LNamespace> found(LNamespace::FindObjectIn({b}, u"a"));
  EXPECT_EQ(found.Ptr(), a);

  EXPECT_TRUE(b->DefineObjectAs(u"x", LType(typeInt32), nullptr));
  LPtr<LObject> value(new LObject(m_vm->GetObjectClass()));
  // DefineObjectAs takes over one reference even when it refuses the value. The count goes from 1
  // to 2 here and is back at 1 after the refusal.
  LPtr<LObject>::AddRef(value.Ptr());
  EXPECT_FALSE(b->DefineObjectAs(u"x", LType(typeObject), value.Ptr()));
  EXPECT_EQ(value->m_refCount.load(), 1);  // the refused reference was consumed
  ASSERT_NE(b->GetElementTypePtrAs(u"x"), nullptr);
  EXPECT_EQ(b->GetElementTypePtrAs(u"x")->m_code, typeInt32);
  EXPECT_EQ(b->GetElementTypePtrAs(u"y"), nullptr);
  EXPECT_EQ(compiler.Codes(), (std::vector<int32_t>{25, 24}));
  EXPECT_EQ(compiler.m_reports[1].param0, u"x");
}

TEST_F(VantorNamespace, FunctionOverloadsReplaceEquivalentPrototypes) {
  LNamespace* ns = NewNamespace(u"n");
  LPtr<LFunctionObj> first(NewFunction(typeInt64, {typeInt32}));
  LPtr<LFunctionObj> other(NewFunction(typeInt64, {typeDouble, typeDouble}));
  LPtr<LFunctionObj> same(NewFunction(typeInt64, {typeInt32}));
  EXPECT_EQ(ns->AddFunctionAs(u"f", first.Ptr()), nullptr);
  EXPECT_EQ(ns->AddFunctionAs(u"f", other.Ptr()), nullptr);
  EXPECT_EQ(other->m_overloadIndex, 1u);
  // The argument types equal those of the first function, so this one takes over slot 0 and the
  // old function is handed back to the caller, who must release it. The list stays at 2 entries.
  LPtr<LFunctionObj> replaced(ns->AddFunctionAs(u"f", same.Ptr()));
  EXPECT_EQ(replaced.Ptr(), first.Ptr());
  EXPECT_EQ(same->m_overloadIndex, 0u);
  EXPECT_EQ(same->m_namespace, ns);
  LString full;
  same->GetFullName(full);
  EXPECT_EQ(full, u"n.f");
  const LFunctionList* list = ns->GetFunctionListAs(u"f");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->m_functions.size(), 2u);
  EXPECT_EQ(list->m_functions[0].Ptr(), same.Ptr());
  // The call passes a double and an int32. The overload with one argument cannot fit, so the one
  // with two doubles is chosen even though its second type is not an exact match.
  LPrototype call;
  call.m_arguments.emplace_back(typeDouble, 0);
  call.m_arguments.emplace_back(typeInt32, 0);
  LPtr<LFunctionObj> chosen(ns->GetFunctionAs(u"f", call));
  EXPECT_EQ(chosen.Ptr(), other.Ptr());
  EXPECT_EQ(ns->GetFunctionListAs(u"g"), nullptr);
}

TEST_F(VantorNamespace, GenericInstancesAreMadeOnce) {
  RecordingCompiler compiler;
  LNamespace* scope = NewNamespace(u"lib");
  LGenericDecl generic;
  // The declaration's scope takes over a reference of its own, so one is added before the raw
  // pointer is assigned.
  LPtr<LNamespace>::AddRef(scope);
  generic.scope = scope;
  generic.name = u"G";
  generic.parameterNames = {u"A", u"B"};
  generic.kind = 5;
  ASSERT_TRUE(scope->DefineGenericAs(u"G", generic));
  EXPECT_FALSE(scope->DefineGenericAs(u"G", LGenericDecl()));
  // The refused declaration had no parameters, so a size of 2 shows that the first one was kept.
  EXPECT_EQ(LNamespace::FindGenericIn({scope}, u"G")->parameterNames.size(), 2u);

  const std::vector<LType> arguments{LType(typeInt32), LType(typeInt64)};
  LPtr<LNamespace> first(LNamespace::InstantiateGeneric(generic, arguments, &compiler));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->GetName(), u"G<int,long>");
  EXPECT_EQ(first->GetParent(), scope);
  auto* cls = dynamic_cast<LClass*>(first.Ptr());
  ASSERT_NE(cls, nullptr);
  EXPECT_EQ(cls->m_generated, 1);
  EXPECT_EQ(first->GetLocalTypeAs(u"B")->m_code, typeInt64);
  ASSERT_EQ(compiler.m_bodies.size(), 1u);
  // Names in the body are looked up in the instance first, where A and B are defined as int32 and
  // int64, and then in the namespace that declares the generic.
  EXPECT_EQ(compiler.m_bodies[0].searchList, (std::vector<LNamespace*>{first.Ptr(), scope}));
  LPtr<LNamespace> again(LNamespace::InstantiateGeneric(generic, arguments, &compiler));
  EXPECT_EQ(again.Ptr(), first.Ptr());
  // The second request with the same arguments finds the existing instance by its name, so the
  // body is not compiled again.
  EXPECT_EQ(compiler.m_bodies.size(), 1u);
  // One argument for two parameters gives null and code 75. As that is the only code recorded, the
  // refused second DefineGenericAs above made no report.
  EXPECT_EQ(LNamespace::InstantiateGeneric(generic, {LType(typeInt32)}, &compiler), nullptr);
  EXPECT_EQ(compiler.Codes(), (std::vector<int32_t>{75}));

  const struct {
    int32_t kind;
    bool structure, isClass;
  } kinds[] = {{6, true, true}, {7, false, false}, {5, false, true}};
  for (const auto& k : kinds) {
    generic.kind = k.kind;
    // Gives every kind its own name, K6, K7 and K5, so that a request cannot be answered with an
    // instance made for another kind or with G.
    generic.name = std::u16string(u"K") + char16_t(u'0' + k.kind);
    LPtr<LNamespace> made(LNamespace::InstantiateGeneric(generic, arguments, &compiler));
    ASSERT_TRUE(made);
    EXPECT_EQ(dynamic_cast<LStructureClass*>(made.Ptr()) != nullptr, k.structure) << k.kind;
    EXPECT_EQ(dynamic_cast<LClass*>(made.Ptr()) != nullptr, k.isClass) << k.kind;
    LPtr<LNamespace> second(LNamespace::InstantiateGeneric(generic, arguments, &compiler));
    EXPECT_EQ(second.Ptr(), made.Ptr()) << k.kind;
  }
}

TEST_F(VantorNamespace, Comments) {
  LNamespace* ns = NewNamespace(u"c");
  EXPECT_EQ(ns->AddComment(u""), nullptr);
  EXPECT_EQ(ns->AddComment(nullptr), nullptr);
  EXPECT_TRUE(ns->m_comments.empty());
  LType::LComment* comment = ns->AddComment(u"doc");
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(*comment, u"doc");
  ns->SetComment(u"own");
  auto* previous = ns->m_comment.get();
  // Unlike AddComment, which ignores an empty text, SetComment replaces the old comment with a new
  // empty one.
  ns->SetComment(u"");
  ASSERT_TRUE(ns->m_comment);
  EXPECT_NE(ns->m_comment.get(), previous);
  EXPECT_EQ(*ns->m_comment, u"");
}

TEST_F(VantorNamespace, CopyFromTakesVariablesFunctionsAndObjects) {
  LNamespace* from = NewNamespace(u"from");
  LNamespace* to = NewNamespace(u"to");
  LPtr<LObject> value(new LObject(m_vm->GetObjectClass()));
  LPtr<LObject>::AddRef(value.Ptr());
  from->DefineObjectAs(u"v", LType(typeObject), value.Ptr());
  LPtr<LFunctionObj> f(NewFunction(typeInt64, {}));
  from->AddFunctionAs(u"f", f.Ptr());
  from->DefineTypeAs(u"T", LType(typeInt32));
  to->DefineTypeAs(u"Mine", LType(typeInt8));
  to->CopyFrom(*from);
  // Copying a namespace onto itself must leave its contents as they were. The checks below also
  // show that types are not copied, while the target keeps the type it had.
  to->CopyFrom(*to);
  LPtr<LObject> copied(to->GetObjectAs(u"v"));
  EXPECT_EQ(copied.Ptr(), value.Ptr());
  EXPECT_NE(to->GetFunctionListAs(u"f"), nullptr);
  EXPECT_EQ(to->GetLocalTypeAs(u"T"), nullptr);
  EXPECT_NE(to->GetLocalTypeAs(u"Mine"), nullptr);
}

TEST_F(VantorNamespace, ATreeHoldingItsParentsIsFreedAfterRelease) {
  LPtr<LNamespace> root(new LNamespace(m_vm.Ptr(), nullptr, m_vm->GetNamespaceClass(), u"root"));
  LNamespace* parent = root.Ptr();
  for (int depth = 0; depth < 50; depth++) {
    // Odd depths add a class and even depths a plain namespace, so both kinds appear as parent and
    // as child in the chain of 50.
    LPtr<LNamespace> child(depth % 2 ? static_cast<LNamespace*>(new LClass(m_vm.Ptr(), nullptr, m_vm->GetClassClass(), u"C"))
                                     : new LNamespace(m_vm.Ptr(), nullptr, m_vm->GetNamespaceClass(), u"N"));
    EXPECT_TRUE(parent->AddObjectAs(u"child", child.Ptr()));
    LPtr<LFunctionObj> f(NewFunction(typeInt64, {}));
    child->AddFunctionAs(u"f", f.Ptr());
    // The raw pointer stays valid after child goes out of scope, because the map of the previous
    // parent holds the namespace.
    parent = child.Ptr();
  }
  // Looks two levels above the deepest namespace. The function added there also names it in
  // m_namespace, but that link adds no reference, or the count would be 3.
  EXPECT_EQ(parent->GetParent()->GetParent()->m_refCount.load(), 2);  // its parent's map and its child
  root->ReleaseNamespace();
  // The fixture's block count shows every namespace gone with the root.
}

TEST_F(VantorNamespace, MembersThatWouldCloseTheParentChainAreRefused) {
  LNamespace* a = NewNamespace(u"a");
  LNamespace* b = NewNamespace(u"b", a);
  // A member's parent becomes the namespace it is added to, so adding a, b itself or the global
  // namespace to b would make the parent chain a ring. Name building and lookups that climb the
  // chain would then never end.
  EXPECT_FALSE(b->AddObjectAs(u"a", a));
  EXPECT_FALSE(b->AddObjectAs(u"b2", b));
  EXPECT_FALSE(b->AddObjectAs(u"root", m_vm.Global()));
  EXPECT_FALSE(a->AddObjectAs(u"none", nullptr));
  EXPECT_EQ(b->GetLocalObjectAs(u"a"), nullptr);
  LString name;
  b->GetFullName(name);
  EXPECT_EQ(name, u"a.b");
  EXPECT_EQ(b->GetClassAs(u"missing"), nullptr);
}

TEST_F(VantorNamespace, ReleasingNamespacesThatHoldEachOtherEnds) {
  // b moves under c, then a goes under b: a and b hold each other as
  // members while the parents form no ring.
  LNamespace* a = NewNamespace(u"a");
  LNamespace* b = NewNamespace(u"b", a);
  LNamespace* c = NewNamespace(u"c");
  // Moving b changes its parent to c but leaves it in the map of a. The parent chain of b is now c
  // and then the global namespace, so a is no longer above b and the next line is allowed.
  ASSERT_TRUE(c->AddObjectAs(u"b", b));
  ASSERT_TRUE(b->AddObjectAs(u"a", a));
  LString name;
  a->GetFullName(name);
  EXPECT_EQ(name, u"c.b.a");
  a->ReleaseNamespace();
  b->ReleaseNamespace();
  a->ClearNamespace();
  EXPECT_EQ(a->GetLocalObjectAs(u"b"), nullptr);
}

TEST_F(VantorNamespace, NullMembersAreRefusedWithoutChange) {
  LNamespace* a = NewNamespace(u"a");
  EXPECT_EQ(a->AddFunctionAs(u"f", nullptr), nullptr);
  EXPECT_EQ(a->GetFunctionListAs(u"f"), nullptr);
  LFunctionList list;
  EXPECT_EQ(list.AddFunction(nullptr), nullptr);
  EXPECT_TRUE(list.m_functions.empty());
  LFunctionTable table;
  LFunctionTable::AddResult result;
  // A value that must be overwritten: the refusal has to set the index to -1, not leave the result
  // as it was.
  result.index = 7;
  table.AddFunction(result, u"f", nullptr);
  EXPECT_EQ(result.index, -1);
  EXPECT_EQ(table.AppendFunction(u"f", nullptr), -1);
  EXPECT_TRUE(table.m_functions.empty());
  EXPECT_EQ(table.FindVariation(u"f"), nullptr);
}

TEST_F(VantorNamespace, OneOfTwoThreadsDefiningANameGetsTheError) {
  LNamespace* a = NewNamespace(u"a");
  for (int round = 0; round < 50; round++) {
    // Gives each round a fresh name from a letter and a digit: round 1 is vB0 and round 27 is vB1.
    // A name left from an earlier round would make all four threads fail.
    const std::u16string name = u"v" + std::u16string(1, char16_t(u'A' + round % 26)) + char16_t(u'0' + round / 26);
    std::atomic<int> defined{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (a->DefineObjectAs(name, LType(typeInt64), nullptr)) defined++;
      });
    }
    // The threads spin on this flag until all four are started, which makes their definitions of
    // the same name likely to overlap. Exactly one may succeed, whichever comes first.
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(defined.load(), 1) << round;
  }
}

TEST_F(VantorNamespace, DeepNestingIsReleasedWithoutExhaustingTheStack) {
  // Built from the inside out, each namespace holding the next and held
  // back as its parent.
  LPtr<LNamespace> inner(new LNamespace(m_vm.Ptr(), nullptr, m_vm->GetNamespaceClass(), u"n"));
  for (int depth = 0; depth < 100000; depth++) {
    LPtr<LNamespace> outer(new LNamespace(m_vm.Ptr(), nullptr, m_vm->GetNamespaceClass(), u"n"));
    ASSERT_TRUE(outer->AddObjectAs(u"n", inner.Ptr()));
    // The old inner namespace stays alive as a member of the new one, so after the loop inner is
    // the outermost of a chain 100000 levels deep. Releasing that with one nested call per level
    // could use up the stack.
    inner = std::move(outer);
  }
  inner->ReleaseNamespace();
  // The member can still be found after the release, but its parent is null: ReleaseNamespace cuts
  // the links back to the parents, and the chain itself is freed when the last references to it
  // go.
  LPtr<LNamespace> child(inner->GetLocalObjectAs(u"n"));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->GetParent(), nullptr);
}

}  // namespace vantor_namespace_test
