// Item serializers: the property chain, the controller list, its queues and
// the dispatch of timer steps, frame updates and item events.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>

#include "mirelglx/render/composer/serializer_test_support.h"


namespace s3d_composer_item_serializer_test {
using namespace MirelGL;
using namespace composer_test;

const PROPERTY_DESCRIPTOR kBaseEntries[3] = {
    {u"a", typeScalar, 0, u"a", nullptr, 0, 0},
    {u"shared", typeScalar, 0, u"base", nullptr, 0, 0},
    {u"c", typeScalar, 0x40, u"c", nullptr, -1.0, 2.0},
};
const PROPERTY_DESCRIPTOR_LIST kBaseNode = {nullptr, 3, kBaseEntries};
const PROPERTY_DESCRIPTOR kDerivedEntries[2] = {
    {u"shared", typeInteger, 0, u"derived", nullptr, 0, 0},
    {u"e", typeBoolean, 0, u"e", nullptr, 0, 0},
};
const PROPERTY_DESCRIPTOR_LIST kDerivedNode = {&kBaseNode, 2, kDerivedEntries};

// The serializer base over a given chain, with an item of its own.
class ChainItem : public S3DSceneComposer::ItemBasicSerializer {
 public:
  explicit ChainItem(const PROPERTY_DESCRIPTOR_LIST* chain) : ItemBasicSerializer(u"chain", chain) {}
};

std::vector<std::u16string> Names(ItemSerializer& s) {
  std::vector<std::u16string> out;
  for (uint32_t i = 0; i < s.GetControllerCount(); ++i) out.push_back(s.GetController(i)->GetName());
  return out;
}

// One timer step through the serializer's own form.
void Step(ItemSerializer& s) { s.OnTimer(nullptr, 16); }

RecordingController* Named(const char16_t* name, uint32_t flags = 0, bool quiet = false) {
  auto* c = new RecordingController(flags);
  c->SetName(name);
  c->quiet = quiet;
  return c;
}

TEST(ComposerItemSerializer, ChainIndexesRunFromTheBaseNodeAndTheDerivedKeyWins) {
  ChainItem s(&kDerivedNode);
  ASSERT_EQ(s.GetPropertyCount(), 5u);
  const char16_t* keys[5] = {u"a", u"shared", u"c", u"shared", u"e"};
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(std::u16string(s.GetPropertyKey(i)), keys[i]) << i;
  EXPECT_EQ(s.FindProperty(u"shared"), 3);
  EXPECT_EQ(std::u16string(s.GetPropertyLabel(3)), u"derived");
  EXPECT_EQ(s.FindProperty(u"none"), -1);
  EXPECT_EQ(s.GetPropertyType(5), typeInvalid);
  EXPECT_EQ(s.GetPropertyKey(5), nullptr);
  double lo = 0, hi = 0;
  EXPECT_TRUE(s.GetPropertyRange(2, lo, hi));
  EXPECT_EQ(lo, -1.0);
  EXPECT_EQ(hi, 2.0);
  EXPECT_FALSE(s.GetPropertyRange(0, lo, hi));
  EXPECT_EQ(s.GetOrCreateParameter(5), nullptr);  // out of range: nothing
}

TEST(ComposerItemSerializer, PendingRemovalsRemoveTheQueuedControllersAfterAnInsertion) {
  const uint32_t before = HeapBlocks();
  {
    TestItem s;
    for (const char16_t* n : {u"c0", u"c1", u"c2", u"c3", u"c4"}) s.AddController(Named(n));
    s.QueueControllerRemoval(1);
    s.QueueControllerRemoval(3);
    s.QueueControllerRemoval(3);  // once is enough
    // Indexes shift under the queue: the queued controllers must still go.
    EXPECT_EQ(s.InsertController(0, Named(u"new")), 0);
    s.ProcessPendingControllers();
    EXPECT_EQ(Names(s), (std::vector<std::u16string>{u"new", u"c0", u"c2", u"c4"}));
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerItemSerializer, InsertionBeyondTheCountAppendsAndRemovalOutOfRangeFails) {
  TestItem s;
  EXPECT_EQ(s.InsertController(7, Named(u"x")), 0);
  EXPECT_EQ(s.InsertController(9, Named(u"y")), 1);
  EXPECT_EQ(s.InsertController(0, Named(u"z")), 0);
  EXPECT_EQ(Names(s), (std::vector<std::u16string>{u"z", u"x", u"y"}));
  EXPECT_EQ(s.RemoveController(3), 1);
  EXPECT_EQ(s.RemoveControllerByName(u"absent"), 1);
  EXPECT_EQ(s.DetachControllerByName(u"absent"), nullptr);
  EXPECT_EQ(s.AddController(nullptr), -1);
  Controller* x = s.DetachControllerByName(u"x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->GetOwnerSerializer(), nullptr);
  EXPECT_EQ(Rec(x)->calls, (std::vector<std::string>{"attach", "detach"}));
  delete x;
  EXPECT_EQ(s.RemoveControllerByName(u"y"), 0);
  EXPECT_EQ(Names(s), (std::vector<std::u16string>{u"z"}));
}

TEST(ComposerItemSerializer, UniqueControllerNames) {
  struct Case {
    std::vector<std::u16string> taken;
    std::u16string asked;
    std::u16string expected;
  };
  const Case cases[] = {
      {{u"cam"}, u"free", u"free"},
      {{u"cam", u"cam1"}, u"cam", u"cam2"},
      {{u"cam7"}, u"cam7", u"cam1"},
      {{u"cam7", u"cam1", u"cam2"}, u"cam7", u"cam3"},
      {{u"cam", u"cam01"}, u"cam", u"cam1"},  // "cam01" is not "cam1"
      {{u"9"}, u"9", u"91"},                  // one character always stays
  };
  for (const Case& k : cases) {
    TestItem s;
    for (const auto& n : k.taken) s.AddController(Named(n.c_str()));
    MSystem::SString name(k.asked.c_str());
    s.MakeUniqueControllerName(name);
    EXPECT_EQ(Text(name), k.expected) << std::string(k.asked.begin(), k.asked.end());
  }
}

TEST(ComposerItemSerializer, UniqueNamesGoOnPastSixtyFiveThousand) {
  const uint32_t before = HeapBlocks();
  {
    TestItem s;
    s.AddController(Named(u"n"));
    MSystem::SString name;
    for (uint32_t i = 1; i <= 65535; ++i) {
      name.SetString(u"n");
      name += MSystem::SString(static_cast<int64_t>(i), 0, 10);
      s.AddController(Named(name.GetString()));
    }
    name.SetString(u"n");
    s.MakeUniqueControllerName(name);
    EXPECT_EQ(Text(name), u"n65536");
    EXPECT_EQ(s.FindControllerIndex(name.GetString()), -1);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerItemSerializer, ADisabledControllerGetsNoTimerUpdateNorRenderEvent) {
  TestItem s;
  auto* on = Named(u"on", Controller::ctrlRenderEvent);
  auto* off = Named(u"off", Controller::ctrlRenderEvent | Controller::ctrlDisabled);
  s.AddController(on);
  s.AddController(off);
  Step(s);
  s.UpdateControllers(0, UINT32_MAX, UINT32_MAX, 1.0);
  // The update puts the disabled one's bits into the summary too.
  EXPECT_TRUE(s.GetSummaryFlags() & Controller::ctrlDisabled);
  s.OnItemRenderEvent(nullptr, 9);
  s.OnItemEvent0(1);
  EXPECT_EQ(on->calls, (std::vector<std::string>{"attach", "timer", "update", "render", "event0"}));
  EXPECT_EQ(off->calls, (std::vector<std::string>{"attach"}));
}

TEST(ComposerItemSerializer, RenderEventsReachOnlyControllersThatAskForThem) {
  struct Case {
    uint32_t flags;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {0, {"event0", "prepare"}},
      {Controller::ctrlRenderEvent, {"event0", "prepare", "render"}},
      {Controller::ctrlRenderCollision, {"event0", "prepare", "collision"}},
      {Controller::ctrlRenderModel, {"event0", "prepare", "model"}},
      {Controller::ctrlAroundRenderModel, {"event0", "prepare", "before", "after"}},
  };
  for (const Case& k : cases) {
    TestItem s;
    auto* asking = Named(u"asking", k.flags);
    auto* other = Named(u"other", Controller::ctrlRenderEvent | Controller::ctrlRenderCollision |
                                      Controller::ctrlRenderModel | Controller::ctrlAroundRenderModel);
    s.AddController(asking);
    S3DScene::ItemEventListener* l = s.GetListenerInterface();
    l->OnItemEvent0(0);
    l->OnPrepareToRender(0, 0);
    l->OnItemRenderEvent(nullptr, 9);
    l->OnItemRenderCollision(nullptr, nullptr);
    l->OnItemRenderModel(nullptr, nullptr, 0, 0);
    l->BeforeItemRenderModel(nullptr, nullptr, 0, 0);
    l->AfterItemRenderModel(nullptr, nullptr, 0, 0);
    asking->calls.erase(asking->calls.begin());  // "attach"
    EXPECT_EQ(asking->calls, k.expected) << k.flags;
    delete other;
  }
}

TEST(ComposerItemSerializer, TheSummaryGatesTheRenderEvents) {
  TestItem s;
  auto* c = Named(u"c");
  s.AddController(c);
  // Asks for render events only after it was added: the summary still
  // says nobody does, so the event is not dispatched, until a timer step
  // rebuilds the summary.
  c->SetFlagsForTest(Controller::ctrlRenderEvent);
  c->SetRenderRequestForTest(0x200);
  s.OnItemRenderEvent(nullptr, 9);
  Step(s);
  EXPECT_EQ(s.GetSummaryRenderRequest(), 0x200u);
  s.OnItemRenderEvent(nullptr, 9);
  EXPECT_EQ(c->calls, (std::vector<std::string>{"attach", "timer", "render"}));
}

TEST(ComposerItemSerializer, AControllerRemovingItselfInItsTimerFinishesItsCall) {
  const uint32_t before = HeapBlocks();
  {
    TestItem s;
    auto* self = Named(u"self");
    auto* next = Named(u"next");
    self->onTimer = [&s](RecordingController& c) {
      EXPECT_EQ(s.RemoveController(static_cast<uint32_t>(s.IndexOfController(&c))), 0);
      // Asking twice queues it once.
      EXPECT_EQ(s.RemoveController(static_cast<uint32_t>(s.IndexOfController(&c))), 0);
    };
    s.AddController(self);
    s.AddController(next);
    Step(s);
    EXPECT_TRUE(self->finishedTimer);
    EXPECT_EQ(next->timerCalls, 1);  // the walk went on past it
    EXPECT_EQ(s.GetControllerCount(), 2u);
    Step(s);  // the next dispatch resolves the queue first
    EXPECT_EQ(Names(s), (std::vector<std::u16string>{u"next"}));
    EXPECT_EQ(next->timerCalls, 2);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerItemSerializer, ChangesDuringAWalkTakeEffectAtTheNextDispatch) {
  const uint32_t before = HeapBlocks();
  {
    TestItem s;
    auto* adder = Named(u"adder");
    auto* leaver = Named(u"leaver");
    auto* last = Named(u"last");
    RecordingController* added = nullptr;
    Controller* detached = nullptr;
    adder->onTimer = [&](RecordingController&) {
      if (added) return;
      added = Named(u"added");
      EXPECT_EQ(s.AddController(added), 3);  // its index once added
    };
    leaver->onTimer = [&](RecordingController& c) {
      if (!detached) detached = s.DetachController(static_cast<uint32_t>(s.IndexOfController(&c)));
    };
    s.AddController(adder);
    s.AddController(leaver);
    s.AddController(last);
    Step(s);
    ASSERT_EQ(detached, leaver);
    EXPECT_EQ(last->timerCalls, 1);  // the detached slot did not cut the walk short
    EXPECT_EQ(added->timerCalls, 0);
    EXPECT_EQ(Names(s), (std::vector<std::u16string>{u"adder", u"last"}));
    Step(s);
    EXPECT_EQ(Names(s), (std::vector<std::u16string>{u"adder", u"last", u"added"}));
    EXPECT_EQ(added->timerCalls, 1);
    delete detached;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A controller handed in twice, or to a second serializer, is listed once
// and owned once (else two deletes), both between walks and inside one.
TEST(ComposerItemSerializer, AControllerIsListedOnceAndOwnedByOneSerializer) {
  const uint32_t before = HeapBlocks();
  for (bool inWalk : {false, true}) {
    TestItem a;
    TestItem b;
    auto* host = Named(u"host");
    a.AddController(host);
    auto* c = Named(u"c");
    int32_t first = -2, again = -2, other = -2;
    auto add = [&] {
      first = a.AddController(c);
      again = a.InsertController(0, c);
      other = b.AddController(c);
    };
    if (inWalk) {
      host->onTimer = [&](RecordingController&) {
        if (first == -2) add();
      };
      Step(a);
      Step(a);  // resolves the queued addition
    } else {
      add();
    }
    EXPECT_EQ(first, 1) << inWalk;
    EXPECT_EQ(again, 1) << inWalk;
    EXPECT_EQ(other, -1) << inWalk;
    EXPECT_EQ(Names(a), (std::vector<std::u16string>{u"host", u"c"})) << inWalk;
    EXPECT_EQ(b.GetControllerCount(), 0u) << inWalk;
    EXPECT_EQ(c->GetOwnerSerializer(), &a) << inWalk;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// The index AddController answers during a walk works for removal and
// detachment before the queue is resolved.
TEST(ComposerItemSerializer, AQueuedAdditionCanBeRemovedOrDetachedByItsIndex) {
  const uint32_t before = HeapBlocks();
  {
    TestItem s;
    auto* host = Named(u"host");
    s.AddController(host);
    RecordingController* kept = nullptr;
    Controller* detached = nullptr;
    host->onTimer = [&](RecordingController&) {
      if (kept) return;
      EXPECT_EQ(s.RemoveController(static_cast<uint32_t>(s.AddController(Named(u"gone")))), 0);
      kept = Named(u"kept");
      const int32_t at = s.AddController(kept);
      EXPECT_EQ(at, 1);
      detached = s.DetachController(static_cast<uint32_t>(s.AddController(Named(u"out"))));
      EXPECT_EQ(s.RemoveController(5), 1);  // neither listed nor queued
    };
    Step(s);
    Step(s);
    EXPECT_EQ(Names(s), (std::vector<std::u16string>{u"host", u"kept"}));
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(std::u16string(detached->GetName()), u"out");
    EXPECT_EQ(detached->GetOwnerSerializer(), nullptr);
    EXPECT_EQ(Rec(detached)->calls, std::vector<std::string>{});  // never attached
    delete detached;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// Attach and detach calls are calls of the controller too: what they ask
// of the list is queued, so the controller is never deleted inside them
// and a removal from OnDetach does not recurse.
TEST(ComposerItemSerializer, ChangesAskedForByAttachAndDetachCallsAreQueued) {
  const uint32_t before = HeapBlocks();
  enum Hook { kAttachRemovesItself, kDetachRemovesItself, kDetachRemovesAnother, kAttachAddsAnother };
  struct Case {
    Hook hook;
    std::vector<std::u16string> afterStep;
  };
  const Case cases[] = {
      {kAttachRemovesItself, {u"other"}},
      {kDetachRemovesItself, {u"other"}},
      {kDetachRemovesAnother, {}},
      {kAttachAddsAnother, {u"other", u"probe", u"extra"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.hook);
    TestItem s;
    s.AddController(Named(u"other"));
    auto* probe = Named(u"probe");
    probe->onAttach = [&](RecordingController& c) {
      if (k.hook == kAttachRemovesItself) {
        EXPECT_EQ(s.RemoveController(static_cast<uint32_t>(s.IndexOfController(&c))), 0);
      }
      if (k.hook == kAttachAddsAnother) s.AddController(Named(u"extra"));
    };
    probe->onDetach = [&](RecordingController& c) {
      if (k.hook == kDetachRemovesItself) s.RemoveController(static_cast<uint32_t>(s.IndexOfController(&c)));
      if (k.hook == kDetachRemovesAnother) s.RemoveController(static_cast<uint32_t>(s.FindControllerIndex(u"other")));
    };
    EXPECT_EQ(s.AddController(probe), 1);
    EXPECT_TRUE(probe->finishedAttach);
    if (k.hook == kDetachRemovesItself || k.hook == kDetachRemovesAnother) {
      EXPECT_EQ(s.RemoveController(1), 0);
    }
    Step(s);  // resolves what the calls queued
    EXPECT_EQ(Names(s), k.afterStep);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// Frame updates resolve the queues too: a controller that removes itself
// in OnUpdateFrame is gone at the next update, also when no timer step
// runs in between, and one added there is updated from then on.
TEST(ComposerItemSerializer, FrameUpdatesResolveWhatTheirCallsQueued) {
  const uint32_t before = HeapBlocks();
  {
    TestItem s;
    auto* leaver = Named(u"leaver");
    RecordingController* added = nullptr;
    leaver->onUpdate = [&](RecordingController& c) {
      added = Named(u"added");
      s.AddController(added);
      s.RemoveController(static_cast<uint32_t>(s.IndexOfController(&c)));
    };
    s.AddController(leaver);
    s.UpdateControllers(0, UINT32_MAX, UINT32_MAX, 1.0);
    s.UpdateControllers(0, UINT32_MAX, UINT32_MAX, 2.0);
    EXPECT_EQ(Names(s), (std::vector<std::u16string>{u"added"}));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->updateCalls, 1);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerItemSerializer, UpdateControllersSelectsByMaskAndInverseMask) {
  struct Case {
    uint32_t select;
    uint32_t inverse;
    std::vector<int> updated;  // of controllers with flags 0, 0x10, 0x20
  };
  const Case cases[] = {
      {UINT32_MAX, UINT32_MAX, {1, 1, 1}},
      {0x10, 0, {0, 1, 0}},
      {0, 0x10, {1, 0, 1}},
      {0, 0, {0, 0, 0}},
  };
  for (const Case& k : cases) {
    TestItem s;
    RecordingController* c[3] = {Named(u"a", 0), Named(u"b", 0x10), Named(u"c", 0x20)};
    for (auto* x : c) s.AddController(x);
    s.UpdateControllers(0, k.select, k.inverse, 2.0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c[i]->updateCalls, k.updated[i]) << k.select << " " << k.inverse << " " << i;
    EXPECT_EQ(s.GetSummaryFlags(), 0x30u);
  }
}

// One thread adds and removes controllers while another dispatches item
// events, timer steps and frame updates; the list is never seen torn.
TEST(ComposerItemSerializer, ConcurrentChangesAndDispatchesAreSafe) {
  const uint32_t before = HeapBlocks();
  {
    TestItem s;
    s.AddController(Named(u"base", Controller::ctrlRenderEvent, true));
    std::atomic<bool> done{false};
    std::thread changer([&] {
      uint32_t n = 0;
      while (!done.load()) {
        s.AddController(Named(u"x", Controller::ctrlRenderEvent | Controller::ctrlRenderModel, true));
        if (++n % 2 == 0) s.RemoveController(1);
        if (n % 3 == 0) delete s.DetachController(1);
        if (s.GetControllerCount() > 8) s.RemoveController(s.GetControllerCount() - 1);
        std::this_thread::yield();
      }
    });
    for (int i = 0; i < 100000; ++i) {
      s.OnItemRenderEvent(nullptr, 9);
      s.OnItemRenderModel(nullptr, nullptr, 0, 0);
      s.UpdateControllers(0, UINT32_MAX, UINT32_MAX, i);
      if (i % 16 == 0) Step(s);
    }
    done = true;
    changer.join();
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerItemSerializer, GlobalTransformsAreSolvedThroughTheCofactorInverse) {
  TestItem parent;  // stands for the reference: its global transform
  struct Placed : TestItem {
    S3DMatrix m{2.0, 0.0, 0.0, 0.0, 4.0, 0.0, 0.0, 0.0, 1.0};
    S3DVector p{1.0, 2.0, 3.0};
    void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) override { matrix = m, position = p; }
  };
  Placed s;
  S3DMatrix m;
  S3DVector p;
  s.SetGlobalTransform(m, p, S3DMatrix(4.0, 8.0, 1.0), S3DVector{3.0, 6.0, 3.0});
  EXPECT_EQ(m.m[0][0], 2.0);
  EXPECT_EQ(m.m[1][1], 2.0);
  EXPECT_EQ(m.m[2][2], 1.0);
  EXPECT_EQ(p.x, 1.0);
  EXPECT_EQ(p.y, 1.0);
  EXPECT_EQ(p.z, 0.0);
  // A singular reference, or one without a finite inverse: the zero
  // inverse, so neither NaN nor infinity reaches the solved transform.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const S3DMatrix references[] = {
      S3DMatrix(0.0, 1.0, 1.0),
      S3DMatrix(nan, 1.0, 1.0),
      S3DMatrix(inf, 1.0, 1.0),
      S3DMatrix(1e-200, 1e-200, 1e-200),  // the determinant underflows
      S3DMatrix(1e200, 1e200, 1e-300),    // a cofactor overflows
  };
  for (const S3DMatrix& reference : references) {
    s.m = reference;
    s.p = S3DVector{1.0, nan, 3.0};
    s.ResetGlobalTransform(m, p, nullptr);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(m.m[i][j], 0.0) << reference.m[0][0] << " " << i << j;
    EXPECT_EQ(p.x, 0.0) << reference.m[0][0];
    EXPECT_EQ(p.y, 0.0) << reference.m[0][0];
  }
}

}  // namespace
