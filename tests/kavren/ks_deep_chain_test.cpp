// Long chains of classes and scopes: a lookup or a dump must not take a
// stack frame per level. The lookups run on a thread with a small stack,
// as a script thread may have, so that a recursion per level overflows it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kavren/ks_namespace.h"
#include "kavren_test_support.h"
#include "support/small_stack.h"
#include "system/s_date_time.h"
#include "tests/support/cpu_clock.h"


namespace ks_deep_chain_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::TextSink;

using test_support::RunOnSmallStack;

class DeepChains : public MachineTest {
 protected:
  KSClass* Make(const char16_t* name, KSClass* base) {
    auto* cls = new KSClass(ctx->GetClassClass(), name, 0);
    if (base) cls->SetBaseClass(ctx, base);
    cls->Initialize(ctx);
    made.Add(cls);
    return cls;
  }
  void TearDown() override {
    for (uint32_t i = 0; i < made.GetLength(); ++i) made[i]->ClearMembers();
    for (uint32_t i = 0; i < made.GetLength(); ++i) ctx->ReleaseObject(made[i]);
    made.FreeStorage();
    MachineTest::TearDown();
  }
  MSystem::SPointerArray<KSClass> made;
};

TEST_F(DeepChains, AMemberIsFoundUpALongBaseChain) {
  constexpr int kLevels = 4000;
  KSClass* root = Make(u"Root", nullptr);
  ctx->ReleaseObject(root->CreateMember(ctx, u"top", ctx->NewString(u"root's")));
  KSClass* last = root;
  for (int i = 1; i < kLevels; ++i) last = Make(u"Level", last);
  std::u16string found;
  bool missing = false;
  RunOnSmallStack([&] {
    KSContext context(vm, nullptr);
    KSObject* top = last->GetMember(&context, u"top");
    found = ObjectText(top);
    context.ReleaseObject(top);
    missing = last->GetMember(&context, u"none") == nullptr;
  });
  EXPECT_EQ(found, u"root's");
  EXPECT_TRUE(missing);
}

// The order stays: own members, the whole base chain (with its
// interfaces), then the class's own interfaces in the order added.
TEST_F(DeepChains, BaseChainBeforeInterfacesInTheirOrder) {
  KSClass* base = Make(u"B", nullptr);
  KSClass* baseInterface = Make(u"BI", nullptr);
  KSClass* first = Make(u"I1", nullptr);
  KSClass* second = Make(u"I2", nullptr);
  base->AddInterface(ctx, baseInterface);
  KSClass* derived = Make(u"C", base);
  derived->AddInterface(ctx, first);
  derived->AddInterface(ctx, second);
  ASSERT_FALSE(ctx->HasException());
  struct Member {
    KSClass* owner;
    const char16_t* name;
    const char16_t* value;
  } members[] = {
      {base, u"m", u"base"},           {first, u"m", u"first"},     {baseInterface, u"n", u"base interface"},
      {first, u"n", u"first"},         {first, u"o", u"first"},     {second, u"o", u"second"},
      {second, u"p", u"second"},       {derived, u"q", u"own"},     {base, u"q", u"base"},
  };
  for (const Member& m : members) ctx->ReleaseObject(m.owner->CreateMember(ctx, m.name, ctx->NewString(m.value)));
  struct Expected {
    const char16_t* name;
    const char16_t* value;
  } table[] = {{u"m", u"base"}, {u"n", u"base interface"}, {u"o", u"first"}, {u"p", u"second"}, {u"q", u"own"}};
  for (const Expected& e : table) {
    KSObject* member = derived->GetMember(ctx, e.name);
    EXPECT_EQ(ObjectText(member), e.value) << std::string(e.name, e.name + 1);
    ctx->ReleaseObject(member);
  }
  EXPECT_EQ(derived->GetMember(ctx, u"none"), nullptr);
}

// Interfaces that each implement both interfaces of the level below: a
// class reaches the lowest ones by 2^levels paths. A lookup visits each
// class once, not once per path.
TEST_F(DeepChains, ALookupVisitsSharedInterfacesOnce) {
  constexpr int kLevels = 40;
  KSClass* left = Make(u"L0", nullptr);
  KSClass* right = Make(u"R0", nullptr);
  ctx->ReleaseObject(right->CreateMember(ctx, u"bottom", ctx->NewString(u"R0's")));
  for (int level = 1; level <= kLevels; ++level) {
    KSClass* nextLeft = Make(u"L", nullptr);
    KSClass* nextRight = Make(u"R", nullptr);
    for (KSClass* next : {nextLeft, nextRight}) {
      next->AddInterface(ctx, left);
      next->AddInterface(ctx, right);
    }
    left = nextLeft;
    right = nextRight;
  }
  ASSERT_FALSE(ctx->HasException());
  KSClass* top = Make(u"Top", nullptr);
  top->AddInterface(ctx, left);
  top->AddInterface(ctx, right);
  const uint64_t start = test_support::ThreadCpuMs();
  EXPECT_EQ(top->GetMember(ctx, u"none"), nullptr);
  KSObject* bottom = top->GetMember(ctx, u"bottom");
  EXPECT_EQ(ObjectText(bottom), u"R0's");
  ctx->ReleaseObject(bottom);
  EXPECT_LT(test_support::ThreadCpuMs() - start, 1000u);
}

// Each untyped pointer assigned the one before ("m.k1 = m.k0; m.k2 =
// m.k1; ..." through the members' holders): a use of the last must not
// forward once per pointer.
TEST_F(DeepChains, AChainOfPointersEachAssignedTheOneBefore) {
  constexpr int kLength = 100000;
  KSObject* object = ctx->NewString(u"end");
  MSystem::SPointerArray<KSObject> pointers;
  KSObject* previous = object;
  for (int i = 0; i < kLength; ++i) {
    KSObject* pointer = ctx->NewPointer(nullptr, nullptr);
    ctx->ReleaseObject(pointer->OpAssign(ctx, previous));
    pointers.Add(pointer);
    previous = pointer;
  }
  std::u16string text;
  bool same = false;
  RunOnSmallStack([&] {
    text = ObjectText(previous);
    same = previous->GetObject() == object;
  });
  EXPECT_EQ(text, u"end");
  EXPECT_TRUE(same);
  for (uint32_t i = pointers.GetLength(); i-- > 0;) ctx->ReleaseObject(pointers[i]);
  pointers.FreeStorage();
  ctx->ReleaseObject(object);
}

TEST_F(DeepChains, ANameIsFoundThroughALongChainOfScopes) {
  constexpr int kLevels = 20000;
  KSObject* scope = ctx->NewObject();
  ctx->ReleaseObject(scope->CreateMember(ctx, u"x", ctx->NewString(u"outermost")));
  for (int i = 0; i < kLevels; ++i) scope = ctx->NewNamespace(nullptr, 0, scope);
  std::u16string found;
  size_t dumped = 0;
  RunOnSmallStack([&] {
    KSContext context(vm, nullptr);
    KSObject* x = scope->GetMember(&context, u"x");
    found = ObjectText(x);
    context.ReleaseObject(x);
  });
  // A text is written only while 256 KiB of stack remain: this one has
  // room for the nesting limit, not for one level per scope.
  RunOnSmallStack(
      [&] {
        TextSink sink;
        scope->AppendText(&sink, 2, MSystem::SString());
        dumped = sink.Size();
      },
      4 * 1024 * 1024);
  EXPECT_EQ(found, u"outermost");
  // The dump ends at the nesting limit, not after a line per level with
  // an indent as deep as the chain.
  EXPECT_GT(dumped, 0u);
  EXPECT_LT(dumped, size_t{1} << 20);
  ctx->ReleaseObject(scope);
}

}  // namespace
