// A hash map shared by script threads: one thread keeps a member's holder
// (as the evaluator does for an assignment target) and works through it
// while another re-points the member and drops the old value. Run under
// the sanitizers: a value read after it was freed is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_number.h"
#include "kavren/ks_reference.h"
#include "kavren_test_support.h"


namespace ks_shared_map_test {
using namespace Kavren;
using kavren_test::MachineTest;
using kavren_test::ObjectText;
using kavren_test::TextSink;

class SharedMap : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    map = new KSDynamicObject(ctx->GetHashMapClass(), kKindDynamicObject);
    ctx->ReleaseObject(map->SetMember(ctx, u"x", NewValue(ctx, 0)));
  }
  void TearDown() override {
    ctx->ReleaseObject(map);
    MachineTest::TearDown();
  }

  // A map {v:n}: deleted (not pooled) when its last reference goes.
  static KSObject* NewValue(KSContext* context, int64_t n) {
    auto* value = new KSDynamicObject(context->GetHashMapClass(), kKindDynamicObject);
    context->ReleaseObject(value->SetMember(context, u"v", context->NewInteger(n, kIntegerInt64)));
    return value;
  }

  KSDynamicObject* map = nullptr;
};

// The reader works through the holder it keeps while the writer re-points
// it, by the map's assignment and by the holder's own assignment.
TEST_F(SharedMap, AHolderKeptByOneThreadSurvivesAnotherRePointingIt) {
  constexpr int kRounds = 4000;
  KSObject* holder = map->GetMember(ctx, u"x");
  ASSERT_NE(holder, nullptr);
  std::atomic<bool> done{false};
  std::thread writer([this, holder, &done] {
    KSContext context(vm, nullptr);
    for (int i = 1; i <= kRounds; ++i) {
      if (i % 2)
        context.ReleaseObject(map->SetMember(&context, u"x", NewValue(&context, i)));
      else {
        KSObject* value = NewValue(&context, i);
        context.ReleaseObject(holder->OpAssign(&context, value));
        context.ReleaseObject(value);
      }
    }
    done = true;
  });
  int64_t reads = 0;
  while (!done || reads < 100) {
    MSystem::SString text;
    holder->ToString(text);
    ctx->ReleaseObject(holder->GetMember(ctx, u"v"));
    TextSink sink;
    holder->AppendText(&sink, 2, MSystem::SString());
    KSObject* copy = holder->Duplicate(ctx);
    ctx->ReleaseObject(copy);
    // Never null meanwhile (two reads of the holder may see two values, so
    // it is compared with null, not with itself).
    KSObject* isNull = holder->OpEqual(ctx, nullptr);
    EXPECT_TRUE(isNull && !isNull->AsBoolean());
    ctx->ReleaseObject(isNull);
    ++reads;
  }
  writer.join();
  EXPECT_EQ(ObjectText(holder), u"{v:4000,}");
  ctx->ReleaseObject(holder);
}

// The holders of a map's clone and duplicate are shared as well.
TEST_F(SharedMap, HoldersOfCopiesAreSharedToo) {
  constexpr int kRounds = 2000;
  for (bool clone : {true, false}) {
    KSObject* copy = clone ? map->Clone(ctx) : map->Duplicate(ctx);
    KSObject* holder = copy->GetMember(ctx, u"x");
    ASSERT_NE(holder, nullptr);
    std::atomic<bool> done{false};
    std::thread writer([this, copy, holder, &done] {
      KSContext context(vm, nullptr);
      for (int i = 1; i <= kRounds; ++i) {
        KSObject* value = NewValue(&context, i);
        context.ReleaseObject(holder->OpAssign(&context, value));
        context.ReleaseObject(value);
        context.ReleaseObject(copy->SetMember(&context, u"x", NewValue(&context, i)));
      }
      done = true;
    });
    int64_t reads = 0;
    while (!done || reads < 100) {
      MSystem::SString text;
      holder->ToString(text);
      ctx->ReleaseObject(holder->GetMember(ctx, u"v"));
      ++reads;
    }
    writer.join();
    EXPECT_EQ(ObjectText(holder), u"{v:2000,}");
    ctx->ReleaseObject(holder);
    ctx->ReleaseObject(copy);
  }
}

// Storing what another thread's holder refers to, while that holder is
// re-pointed: the stored value is one of the values, never a freed one.
TEST_F(SharedMap, StoringFromAHolderThatIsReAssignedMeanwhile) {
  constexpr int kRounds = 4000;
  KSObject* holder = map->GetMember(ctx, u"x");
  auto* other = new KSDynamicObject(ctx->GetHashMapClass(), kKindDynamicObject);
  std::atomic<bool> done{false};
  std::thread writer([this, &done] {
    KSContext context(vm, nullptr);
    for (int i = 1; i <= kRounds; ++i) context.ReleaseObject(map->SetMember(&context, u"x", NewValue(&context, i)));
    done = true;
  });
  int64_t rounds = 0;
  while (!done || rounds < 100) {
    // "other.y = map.x": the value given is the holder itself.
    ctx->ReleaseObject(other->SetMember(ctx, u"y", KSObject::AddRef(holder)));
    ctx->SetReturnValue(KSObject::AddRef(holder));
    ctx->ReleaseObject(ctx->TakeReturnValue());
    ++rounds;
  }
  writer.join();
  ctx->ReleaseObject(other->SetMember(ctx, u"y", KSObject::AddRef(holder)));
  EXPECT_EQ(ObjectText(other), u"{y:{v:4000,},}");
  ctx->ReleaseObject(other);
  ctx->ReleaseObject(holder);
}

// Walking a map's elements by index while another thread adds and deletes
// members: every name read is one of the names, never freed text.
TEST_F(SharedMap, ElementNamesReadWhileMembersComeAndGo) {
  constexpr int kRounds = 4000;
  std::atomic<bool> done{false};
  std::thread writer([this, &done] {
    KSContext context(vm, nullptr);
    for (int i = 0; i < kRounds; ++i) {
      context.ReleaseObject(map->SetMember(&context, u"a", context.NewInteger(i, kIntegerInt64)));
      context.ReleaseObject(map->DeleteMember(&context, u"a"));
    }
    done = true;
  });
  int64_t rounds = 0;
  while (!done || rounds < 100) {
    const char16_t* name = map->GetElementName(0);
    if (name) {
      std::u16string copy(name);
      EXPECT_TRUE(copy == u"a" || copy == u"x") << std::string(copy.begin(), copy.end());
    }
    ++rounds;
  }
  writer.join();
}

// Copying from a holder of a map while another thread adds and deletes
// a member in front: every name keeps its own value.
TEST_F(SharedMap, CopiedThroughAHolderWhileAnotherThreadChangesIt) {
  constexpr int kRounds = 4000;
  auto* inner = new KSDynamicObject(ctx->GetHashMapClass(), kKindDynamicObject);
  ctx->ReleaseObject(inner->SetMember(ctx, u"b", ctx->NewInteger(2, kIntegerInt64)));
  ctx->ReleaseObject(inner->SetMember(ctx, u"c", ctx->NewInteger(3, kIntegerInt64)));
  ctx->ReleaseObject(map->SetMember(ctx, u"inner", inner));
  KSObject* holder = map->GetMember(ctx, u"inner");
  std::atomic<bool> done{false};
  std::thread writer([this, inner, &done] {
    KSContext context(vm, nullptr);
    for (int i = 0; i < kRounds; ++i) {
      context.ReleaseObject(inner->SetMember(&context, u"a", context.NewInteger(1, kIntegerInt64)));
      context.ReleaseObject(inner->DeleteMember(&context, u"a"));
    }
    done = true;
  });
  int64_t rounds = 0;
  while (!done || rounds < 100) {
    auto* copy = new KSGenericObject(nullptr, kKindGenericObject, 0);
    EXPECT_EQ(copy->CopyMembersFrom(ctx, holder), 0);
    std::u16string text = ObjectText(copy);
    EXPECT_TRUE(text == u"{b:2,c:3,}" || text == u"{a:1,b:2,c:3,}") << std::string(text.begin(), text.end());
    ctx->ReleaseObject(copy);
    ++rounds;
  }
  writer.join();
  ctx->ReleaseObject(holder);
}

// The default member replaced, and the map frozen and opened, by one
// thread while another reads missing names (each read duplicates the
// default member into a new member).
TEST_F(SharedMap, DefaultMemberAndFreezeChangedWhileAnotherThreadReads) {
  constexpr int kRounds = 4000;
  map->SetDefaultMember(ctx, NewValue(ctx, -1));
  std::atomic<bool> done{false};
  std::thread writer([this, &done] {
    KSContext context(vm, nullptr);
    for (int i = 0; i < kRounds; ++i) {
      map->SetDefaultMember(&context, NewValue(&context, i));
      map->SetFreezeWord(i % 7 == 0 ? 1 : 0);
    }
    map->SetFreezeWord(0);
    done = true;
  });
  int64_t rounds = 0;
  while (!done || rounds < 100) {
    KSObject* member = map->GetMember(ctx, u"missing");
    if (member) {
      std::u16string text = ObjectText(member);
      EXPECT_EQ(text.rfind(u"{v:", 0), 0u) << std::string(text.begin(), text.end());
    }
    ctx->ReleaseObject(member);
    ctx->ReleaseObject(map->DeleteMember(ctx, u"missing"));
    ++rounds;
  }
  writer.join();
  KSObject* last = map->GetMember(ctx, u"missing");
  EXPECT_EQ(ObjectText(last), u"{v:3999,}");
  ctx->ReleaseObject(last);
}

// Eight threads, each with its own context, on one map: they keep holders,
// assign through them and through the map, delete, copy and print. The
// shared value's count ends exact.
TEST_F(SharedMap, EightThreadsWorkThroughHoldersAndTheMap) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 3000;
  KSObject* shared = NewValue(ctx, 7);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, shared] {
      KSContext context(vm, nullptr);
      const char16_t* names[] = {u"p", u"q", u"r", u"x"};
      for (int i = 0; i < kRounds; ++i) {
        const char16_t* name = names[(i + t) % 4];
        switch ((i * 7 + t) % 6) {
          case 0:
            context.ReleaseObject(map->SetMember(&context, name, KSObject::AddRef(shared)));
            break;
          case 1: {
            KSObject* holder = map->GetMember(&context, name);
            if (holder) context.ReleaseObject(holder->OpAssign(&context, i % 2 ? shared : nullptr));
            context.ReleaseObject(holder);
            break;
          }
          case 2:
            context.ReleaseObject(map->DeleteMember(&context, name));
            break;
          case 3: {
            KSObject* holder = map->GetMember(&context, name);
            MSystem::SString text;
            if (holder) holder->ToString(text);
            context.ReleaseObject(holder);
            map->ToString(text);
            break;
          }
          case 4: {
            KSObject* copy = map->Duplicate(&context);
            context.ReleaseObject(copy);
            auto* generic = new KSGenericObject(nullptr, kKindGenericObject, 0);
            generic->CopyMembersFrom(&context, map);
            context.ReleaseObject(generic);
            break;
          }
          default: {
            TextSink sink;
            map->AppendText(&sink, 2, MSystem::SString());
            break;
          }
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const char16_t* name : {u"p", u"q", u"r", u"x"}) ctx->ReleaseObject(map->DeleteMember(ctx, name));
  EXPECT_EQ(map->GetElementCount(), 0);
  EXPECT_EQ(shared->GetRefCount(), 1);
  EXPECT_EQ(map->GetRefCount(), 1);
  ctx->ReleaseObject(shared);
}

// The debugging dump of a map read while another thread changes it.
TEST_F(SharedMap, DumpedWhileAnotherThreadChangesIt) {
  constexpr int kRounds = 4000;
  std::atomic<bool> done{false};
  std::thread writer([this, &done] {
    KSContext context(vm, nullptr);
    for (int i = 0; i < kRounds; ++i) {
      context.ReleaseObject(map->SetMember(&context, u"a", NewValue(&context, i)));
      context.ReleaseObject(map->SetMember(&context, u"x", NewValue(&context, i)));
      context.ReleaseObject(map->DeleteMember(&context, u"a"));
    }
    done = true;
  });
  int64_t rounds = 0;
  while (!done || rounds < 100) {
    TextSink sink;
    map->AppendText(&sink, 3, MSystem::SString());
    EXPECT_GT(sink.Size(), 0u);
    ++rounds;
  }
  writer.join();
}

}  // namespace
