#include "system/s_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "system/s_synchronism.h"
#include "system_lock_support.h"
#include "zsl/zsl_heap.h"

namespace s_object_test {

using MSystem::SObject;
using MSystem::SReference;
using MSystem::SSmartObject;
using MSystem::SSmartReference;
using MSystem::SSyncReference;

// Counts the last-reference calls and records what the chain looked like.
class Counted : public SObject {
 public:
  Counted() { HearLastReference(); }
  void OnReleasedLastReference() override {
    ++released;
    heldGlobal = MSystem::g_csmutexGlobal && MSystem::g_csmutexGlobal->GetLockCount() > 0;
  }
  int released = 0;
  bool heldGlobal = false;
};

// A held object that reports its deletion.
class Probe : public ZSLObject {
 public:
  explicit Probe(int* deleted) : m_deleted(deleted) {}
  ~Probe() override { ++*m_deleted; }

 private:
  int* m_deleted;
};

std::vector<SReference*> Chain(const SObject& o) {
  std::vector<SReference*> out;
  SReference* prev = nullptr;
  for (SReference* r = o.GetFirstReference(); r; r = r->GetNext()) {
    EXPECT_EQ(r->GetTarget(), &o);
    EXPECT_EQ(r->GetPrevious(), prev);
    prev = r;
    out.push_back(r);
  }
  return out;
}

TEST(SReference, ChainKeepsNewestFirstAndCallsLastReleaseOnce) {
  Counted o;
  SReference a, b, c;
  a.SetReference(&o);
  b.SetReference(&o);
  c.SetReference(&o);
  EXPECT_EQ(Chain(o), (std::vector<SReference*>{&c, &b, &a}));
  c.SetReference(&o);  // the current target: nothing changes
  EXPECT_EQ(Chain(o), (std::vector<SReference*>{&c, &b, &a}));

  b.ReleaseReference();
  EXPECT_EQ(Chain(o), (std::vector<SReference*>{&c, &a}));
  EXPECT_EQ(b.GetTarget(), nullptr);
  EXPECT_EQ(b.GetNext(), nullptr);
  EXPECT_EQ(b.GetPrevious(), nullptr);
  c.ReleaseReference();
  EXPECT_EQ(Chain(o), (std::vector<SReference*>{&a}));
  EXPECT_EQ(o.released, 0);
  a.ReleaseReference();
  EXPECT_EQ(o.GetFirstReference(), nullptr);
  EXPECT_EQ(o.released, 1);
  a.ReleaseReference();
  EXPECT_EQ(o.released, 1);
}

TEST(SReference, RetargetingTheOnlyReferenceReleasesTheOldTargetFirst) {
  struct Watch : Counted {
    SReference* ref = nullptr;
    SObject* seenTarget = reinterpret_cast<SObject*>(1);
    void OnReleasedLastReference() override {
      Counted::OnReleasedLastReference();
      seenTarget = ref->GetTarget();
    }
  } o;
  Counted p;
  SReference r;
  o.ref = &r;
  r.SetReference(&o);
  r.SetReference(&p);
  EXPECT_EQ(o.released, 1);
  EXPECT_EQ(o.seenTarget, nullptr);  // not yet in P's chain
  EXPECT_EQ(Chain(p), (std::vector<SReference*>{&r}));
}

TEST(SReference, DyingTargetClearsItsReferencesWithoutACall) {
  SReference a, b;
  {
    Counted o;
    a.SetReference(&o);
    b.SetReference(&o);
    // o's destructor runs here; it must not call its own release.
  }
  for (SReference* r : {&a, &b}) {
    EXPECT_EQ(r->GetTarget(), nullptr);
    EXPECT_EQ(r->GetNext(), nullptr);
    EXPECT_EQ(r->GetPrevious(), nullptr);
  }
}

// A reference that records the deletion notice and what it saw then.
class NoticedReference : public SSyncReference {
 public:
  void OnTargetDeleted() override {
    ++notices;
    emptyAtNotice = GetTarget() == nullptr && GetNext() == nullptr;
  }
  int notices = 0;
  bool emptyAtNotice = false;
};

TEST(SReference, EveryReferenceOfADyingTargetHearsOnceAfterItIsCleared) {
  NoticedReference head, middle;
  SReference plain;
  NoticedReference tail;
  {
    Counted o;
    tail.SetReference(&o);
    plain.SetReference(&o);
    middle.SetReference(&o);
    head.SetReference(&o);
    EXPECT_EQ(o.GetFirstReference(), &head);
  }
  for (NoticedReference* r : {&head, &middle, &tail}) {
    EXPECT_EQ(r->notices, 1);
    EXPECT_TRUE(r->emptyAtNotice);
  }
  EXPECT_EQ(plain.GetTarget(), nullptr);
  // A release is no deletion.
  Counted other;
  head.SetReference(&other);
  head.ReleaseReference();
  EXPECT_EQ(head.notices, 1);
}

// An object that ends its references early (before its destructor frees
// what they lead to).
class EarlyDetached : public Counted {
 public:
  void DetachNow() { DetachAllReferences(); }
};

TEST(SReference, AnObjectEndsItsReferencesBeforeItDies) {
  NoticedReference head, tail;
  {
    EarlyDetached o;
    tail.SetReference(&o);
    head.SetReference(&o);
    o.DetachNow();
    EXPECT_EQ(o.GetFirstReference(), nullptr);
    for (NoticedReference* r : {&head, &tail}) {
      EXPECT_EQ(r->notices, 1);
      EXPECT_TRUE(r->emptyAtNotice);
    }
    // The chain is empty, not stale: a released head is never reached again,
    // and a new reference links as the only one.
    o.DetachNow();
    NoticedReference later;
    later.SetReference(&o);
    EXPECT_EQ(Chain(o), std::vector<SReference*>{&later});
    later.ReleaseReference();
    EXPECT_EQ(o.released, 1);
    head.SetReference(&o);
  }
  EXPECT_EQ(head.notices, 2);
  EXPECT_EQ(tail.notices, 1);
}

TEST(SReference, DestroyingAReferenceClearsReferencesToIt) {
  Counted o;
  SReference outer;
  {
    SReference inner;
    inner.SetReference(&o);
    outer.SetReference(&inner);
  }
  EXPECT_EQ(outer.GetTarget(), nullptr);
  EXPECT_EQ(o.released, 1);  // the inner reference's destructor released O
}

TEST(SReference, TypeQuestionsGoToTheTargetNeverToItself) {
  SReference r;
  EXPECT_TRUE(r.IsKindOf(&SReference::m_RuntimeClass));
  EXPECT_FALSE(r.IsKindOf(&SSmartObject::m_RuntimeClass));
  int deleted = 0;
  auto* smart = new SSmartObject(new Probe(&deleted));
  r.SetReference(smart);
  EXPECT_TRUE(r.IsKindOf(&SSmartObject::m_RuntimeClass));
  EXPECT_EQ(r.DynamicCast(&SSmartObject::m_RuntimeClass), smart);
  EXPECT_EQ(r.DynamicCast(&SReference::m_RuntimeClass), &r);
  r.ReleaseReference();  // deletes the smart object
  EXPECT_EQ(deleted, 1);

  r.SetReference(&r);  // a reference to itself
  EXPECT_FALSE(r.IsKindOf(&SSmartObject::m_RuntimeClass));
  EXPECT_EQ(r.DynamicCast(&SSmartObject::m_RuntimeClass), nullptr);
  EXPECT_STREQ(r.GetClassName(), "MSystem::SReference");
  r.ReleaseReference();
}

TEST(SSmartObject, DiesWithTheLastOfItsReferences) {
  EnsureGlobalLock();
  int deleted = 0;
  auto* smart = new SSmartObject(new Probe(&deleted));
  EXPECT_STREQ(smart->GetClassName(), "MSystem::SSmartObject");
  auto* a = new SSyncReference(smart);
  {
    SSyncReference b(smart);
    a->ReleaseReference();
    EXPECT_EQ(deleted, 0);
    a->SetReference(smart);
    delete a;
    EXPECT_EQ(deleted, 0);
  }
  EXPECT_EQ(deleted, 1);
}

// A held object that notes, as its destructor starts, whether anything
// still refers to it.
class Whole : public SObject {
 public:
  explicit Whole(bool* referredAtDeath) : m_referred(referredAtDeath) {}
  ~Whole() override { *m_referred = GetFirstReference() != nullptr; }

 private:
  bool* m_referred;
};

// Notes whether the tree lock was held by its thread when it was cleared.
class TreeNoticedReference : public SSyncReference {
 public:
  void OnTargetDeleted() override {
    ++notices;
    underTreeLock = MSystem::g_mutexGlobal && MSystem::g_mutexGlobal->GetLockCount() > 0;
  }
  int notices = 0;
  bool underTreeLock = false;
};

// The holder clears what refers to its object before deleting it, under the
// tree lock; a thread holding the reference lock while the tree lock is
// taken elsewhere does not wait for it (walks take the two the other way
// round) and unlinks all the same.
TEST(SSmartObject, UnlinksItsObjectUnderTheTreeLockBeforeDeletingIt) {
  EnsureGlobalLock();
  MSystem::SSharableMutex tree;
  tree.Create();
  MSystem::SSharableMutex* saved = MSystem::g_mutexGlobal;
  MSystem::g_mutexGlobal = &tree;
  for (const bool treeBusy : {false, true}) {
    SCOPED_TRACE(treeBusy ? "tree lock held by another thread" : "tree lock free");
    bool referredAtDeath = true;
    TreeNoticedReference user;
    auto* holder = new SSmartObject(new Whole(&referredAtDeath));
    user.SetReference(static_cast<SObject*>(holder->GetObject()->DynamicCast(&SObject::m_RuntimeClass)));
    std::atomic<int> stage{0};
    std::thread other;
    if (treeBusy) {
      other = std::thread([&] {
        EXPECT_EQ(tree.Wait(-1), 0);
        stage = 1;
        EXPECT_TRUE(test_support::Eventually("the holder to be deleted", [&] { return stage.load() == 2; }));
        tree.Release();
      });
      ASSERT_TRUE(test_support::Eventually("the tree lock to be taken", [&] { return stage.load() == 1; }));
      MSystem::SCriticalSection::AutoLock references(MSystem::g_csmutexGlobal);
      delete holder;
    } else {
      delete holder;
    }
    stage = 2;
    if (other.joinable()) other.join();
    EXPECT_FALSE(referredAtDeath);
    EXPECT_EQ(user.notices, 1);
    EXPECT_EQ(user.GetTarget(), nullptr);
    EXPECT_EQ(user.underTreeLock, !treeBusy);
  }
  MSystem::g_mutexGlobal = saved;
}

TEST(SSyncReference, CopyAssignAndTypedAccess) {
  EnsureGlobalLock();
  Counted o1, o2;
  SSmartReference<SObject> a(&o1);
  SSmartReference<SObject> b(a);
  EXPECT_EQ(b.Get(), &o1);
  EXPECT_EQ(Chain(o1), (std::vector<SReference*>{&b, &a}));
  SSmartReference<SObject> c(&o2);
  b = c;
  EXPECT_EQ(Chain(o1), (std::vector<SReference*>{&a}));
  EXPECT_EQ(Chain(o2), (std::vector<SReference*>{&b, &c}));
  b = b;
  EXPECT_EQ(Chain(o2), (std::vector<SReference*>{&b, &c}));
  EXPECT_STREQ(b.GetClassName(), "MSystem::SSyncReference");
  EXPECT_EQ(o1.released + o2.released, 0);
  // Typed access through a target that is not a T gives null.
  SSmartReference<SSmartObject> wrong;
  wrong.SetReference(&o1);
  EXPECT_EQ(wrong.Get(), nullptr);
  SSmartReference<SSmartObject> empty(nullptr);
  EXPECT_EQ(empty.Get(), nullptr);
}

// Releases inside assignment happen while the caller holds the global
// lock; a plain release makes its call after the lock is left.
TEST(SSyncReference, LastReleaseCallIsMadeOutsideTheLockExceptInAssignment) {
  EnsureGlobalLock();
  Counted o, p;
  SSyncReference r(&o);
  r.ReleaseReference();
  EXPECT_EQ(o.released, 1);
  EXPECT_FALSE(o.heldGlobal);
  r.SetReference(&o);
  SSyncReference other(&p);
  r = other;
  EXPECT_EQ(o.released, 2);
  EXPECT_TRUE(o.heldGlobal);
}

TEST(SSyncReference, EightThreadsAttachAndReleaseOneTarget) {
  EnsureGlobalLock();
  Counted o;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&o] {
      for (int i = 0; i < 2000; ++i) {
        SSyncReference a(&o);
        SSyncReference b(a);
        b.ReleaseReference();
        b.SetReference(&o);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(o.GetFirstReference(), nullptr);
  EXPECT_GE(o.released, 1);
}

// A target dies on one thread while another releases and frees the
// synchronised reference at the head of its chain: the dying target never
// walks a reference that has already left (and been freed).
TEST(SSyncReference, ATargetDiesWhileAnotherThreadFreesItsHeadReference) {
  EnsureGlobalLock();
  constexpr int kRounds = 20000;
  std::atomic<SSyncReference*> handed{nullptr};
  std::atomic<int> freed{0};
  std::thread releaser([&] {
    for (int round = 0; round < kRounds; ++round) {
      SSyncReference* reference;
      while (!(reference = handed.exchange(nullptr, std::memory_order_acq_rel))) std::this_thread::yield();
      delete reference;
      freed.fetch_add(1, std::memory_order_release);
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    auto* target = new Counted;
    // A second reference: the freed one is never the last (a last release
    // racing an explicit delete is the deleting owner's fault).
    SSyncReference kept(target);
    auto* reference = new SSyncReference(target);
    handed.store(reference, std::memory_order_release);
    delete target;  // races the release of its only reference
    while (freed.load(std::memory_order_acquire) <= round) std::this_thread::yield();
  }
  releaser.join();
  EXPECT_EQ(freed.load(), kRounds);
}

// An object that its owner deletes (it does not live by its references).
// Its destructor may first let its last reference go on another thread,
// as a script thread may while the owner deletes it.
class OwnedElsewhere : public SObject {
 public:
  ~OwnedElsewhere() override {
    dying = true;
    if (SSyncReference* r = reference) std::thread([r] { delete r; }).join();
    if (reachedOut) *reachedOut = reached;
  }
  void OnReleasedLastReference() override {
    reached += dying ? 1 : 0;
    s_calls.fetch_add(1, std::memory_order_relaxed);
  }
  SSyncReference* reference = nullptr;
  int* reachedOut = nullptr;
  bool dying = false;
  int reached = 0;
  static std::atomic<int> s_calls;
};
std::atomic<int> OwnedElsewhere::s_calls{0};

// The last synchronised reference let go on another thread while the
// owner's delete is under way (the derived part going, the base chain
// still linked): the release only unlinks, nothing calls the half
// destroyed object, and neither it nor the reference is left behind.
TEST(SSyncReference, TheLastReleaseDuringTheOwnersDeleteOnlyUnlinks) {
  EnsureGlobalLock();
  const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  int reached = -1;
  auto* target = new OwnedElsewhere;
  target->reference = new SSyncReference(target);
  target->reachedOut = &reached;
  delete target;
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
}

// Many rounds of that race with no hook: the owner's delete and the
// release of the object's only reference run at once on two threads.
TEST(SSyncReference, AnOwnersDeleteRacesTheReleaseOfTheOnlyReference) {
  EnsureGlobalLock();
  const uint32_t blocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  OwnedElsewhere::s_calls.store(0);
  constexpr int kRounds = 20000;
  std::atomic<SSyncReference*> handed{nullptr};
  std::atomic<int> taken{0};
  std::atomic<int> freed{0};
  std::thread releaser([&] {
    for (int round = 0; round < kRounds; ++round) {
      SSyncReference* reference;
      while (!(reference = handed.exchange(nullptr, std::memory_order_acq_rel))) std::this_thread::yield();
      taken.fetch_add(1, std::memory_order_release);
      delete reference;
      freed.fetch_add(1, std::memory_order_release);
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    auto* target = new OwnedElsewhere;
    handed.store(new SSyncReference(target), std::memory_order_release);
    while (taken.load(std::memory_order_acquire) <= round) {
    }
    delete target;  // races the release of its only reference
    while (freed.load(std::memory_order_acquire) <= round) std::this_thread::yield();
  }
  releaser.join();
  EXPECT_EQ(freed.load(), kRounds);
  EXPECT_EQ(OwnedElsewhere::s_calls.load(), 0);
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, blocks);
}

}  // namespace
