// Deep chains of space serializers: the global transform, the update, the
// save, the deletion and the timer step (with compositions in the chain)
// walk the chain without nesting a call per level, and the transform
// equals the per-level recursive form bit for bit.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "system/s_thread.h"
#include "support/small_stack.h"


namespace s3d_composer_deep_space_chain_test {
using namespace MirelGL;
using namespace composer_test;

// The per-level form: the space's own walk over plain spaces, a parent of
// another class asked for its global transform (a serializer through the
// space it represents).
void RecursiveGlobal(S3DScene::Space* space, S3DMatrix& matrix, S3DVector& position) {
  if (auto* serializer = dynamic_cast<SpaceSerializer*>(space)) {
    space = serializer->GetRepresentedSpace();
    if (!space) {
      matrix.SetIdentity();
      position = S3DVector();
      return;
    }
  }
  const S3DScene::Space* s = space;
  matrix = s->GetLocalMatrix();
  position = s->GetLocalPosition();
  for (;;) {
    S3DScene::Space* parent = s->GetParentSpace();
    if (!parent || (s->GetEffectiveFlags() & S3DScene::Space::kCameraRelative)) return;
    position = s->GetBaseMatrix() * position + s->GetBasePosition();
    matrix = s->GetBaseMatrix() * matrix;
    if (parent->GetRuntimeClass() != &S3DScene::Space::m_RuntimeClass) {
      S3DMatrix mp;
      S3DVector vp;
      RecursiveGlobal(parent, mp, vp);
      position = mp * position + vp;
      matrix = mp * matrix;
      return;
    }
    const S3DScene::Space& p = *parent;
    position = p.GetLocalMatrix() * position + p.GetLocalPosition();
    matrix = p.GetLocalMatrix() * matrix;
    s = parent;
  }
}

bool SameBits(const S3DMatrix& a, const S3DVector& p, const S3DMatrix& b, const S3DVector& q) {
  return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(&p.x, &q.x, sizeof(double)) == 0 &&
         std::memcmp(&p.y, &q.y, sizeof(double)) == 0 && std::memcmp(&p.z, &q.z, sizeof(double)) == 0;
}

void RandomLocal(S3DScene::Space& s, std::mt19937& rng) {
  std::uniform_real_distribution<double> d(-1.5, 1.5);
  S3DMatrix m;
  for (auto& row : m.m)
    for (double& v : row) v = d(rng);
  s.SetLocalMatrix(m);
  s.SetLocalPosition(S3DVector{d(rng), d(rng), d(rng)});
}

// A chain of space serializers, each the only child of the one above
// (linked as a document's "children" link them); the deepest is returned.
SpaceSerializer* BuildChain(SpaceSerializer& root, std::size_t depth) {
  SpaceSerializer* last = &root;
  for (std::size_t i = 0; i < depth; ++i) {
    auto* next = new SpaceSerializer;
    last->AddItemChildOf(last, next, nullptr);
    last = next;
  }
  return last;
}

// Chains mixing serializers, plain spaces (linked by AddSpace) and
// serializers standing for another serializer, with random local
// transforms: every member's global transform is the recursive form's.
TEST(ComposerDeepSpaceChain, GlobalTransformsEqualTheRecursiveFormBitForBit) {
  const uint32_t before = HeapBlocks();
  std::mt19937 rng(20261230);
  for (int chain = 0; chain < 40; ++chain) {
    auto* root = new SpaceSerializer;
    RandomLocal(*root, rng);
    std::vector<S3DScene::Space*> members{root};
    std::vector<SpaceSerializer*> standIns;
    std::vector<S3DScene::Space*> loose;  // linked by AddSpace: no serializer owns them
    S3DScene::Space* last = root;
    const int depth = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < depth; ++i) {
      const unsigned kind = rng() % 3;
      S3DScene::Space* next = nullptr;
      if (kind == 0) {
        next = new S3DScene::Space;
        ASSERT_TRUE(last->AddSpace(next));
        loose.push_back(next);
      } else {
        auto* serializer = new SpaceSerializer;
        if (auto* owner = dynamic_cast<SpaceSerializer*>(last)) {
          owner->AddItemChildOf(owner, serializer, nullptr);
        } else {
          ASSERT_TRUE(last->AddSpace(serializer));
          loose.push_back(serializer);
        }
        next = serializer;
        if (kind == 2) {  // another serializer stands for this one
          auto* standIn = new SpaceSerializer;
          RandomLocal(*standIn, rng);
          standIn->SetRepresentedSpace(serializer);
          standIns.push_back(standIn);
        }
      }
      RandomLocal(*next, rng);
      members.push_back(next);
      last = next;
    }
    for (S3DScene::Space* s : members) {
      S3DMatrix m, rm;
      S3DVector p, rp;
      s->GetGlobalTransform(m, p);
      RecursiveGlobal(s, rm, rp);
      EXPECT_TRUE(SameBits(m, p, rm, rp)) << "chain " << chain;
    }
    for (SpaceSerializer* s : standIns) {
      S3DMatrix m, rm;
      S3DVector p, rp;
      s->GetGlobalTransform(m, p);
      RecursiveGlobal(s, rm, rp);
      EXPECT_TRUE(SameBits(m, p, rm, rp)) << "stand-in of chain " << chain;
      delete s;
    }
    delete root;
    for (auto it = loose.rbegin(); it != loose.rend(); ++it) delete *it;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// An item asks through its space: the item's transform over the chain.
TEST(ComposerDeepSpaceChain, AnItemAtTheBottomOfADeepChainIsPlaced) {
  const uint32_t before = HeapBlocks();
  test_support::RunOnSmallStack([&] {
    auto* root = new SpaceSerializer;
    root->SetLocalPosition(S3DVector{1.0, 0.0, 0.0});
    SpaceSerializer* bottom = BuildChain(*root, 10000);
    auto* item = new TestItem;
    bottom->AddItemChildOf(bottom, item, u"leaf");
    S3DMatrix m;
    S3DVector p;
    item->GetGlobalTransform(m, p);
    EXPECT_EQ(p.x, 1.0);
    EXPECT_EQ(m.m[1][1], 1.0);
    delete root;
  });
  EXPECT_EQ(HeapBlocks(), before);
}

// 10,000 and 100,000 levels on a 256 KiB stack: the transform, an update
// frame, a save and the deletion. The saved document is freed on the
// test's own thread (its tree frees itself a level at a time).
TEST(ComposerDeepSpaceChain, DeepChainsAreTransformedUpdatedSavedAndDeleted) {
  for (const std::size_t depth : {std::size_t{10000}, std::size_t{100000}}) {
    const uint32_t before = HeapBlocks();
    auto saved = std::make_unique<MSystem::SXMLDocument>();
    test_support::RunOnSmallStack([&] {
      auto* root = new SpaceSerializer;
      root->SetLocalPosition(S3DVector{0.0, 2.0, 0.0});
      SpaceSerializer* bottom = BuildChain(*root, depth);
      bottom->SetLocalPosition(S3DVector{0.5, 0.0, 0.0});
      S3DMatrix m;
      S3DVector p;
      bottom->GetGlobalTransform(m, p);
      EXPECT_EQ(p.x, 0.5);
      EXPECT_EQ(p.y, 2.0);
      auto* counter = new RecordingController;
      counter->quiet = true;
      bottom->AddController(counter);
      root->OnUpdateFrame(0.0, 0);
      EXPECT_EQ(counter->updateCalls, 1);
      root->ApplyTreeParameters(0.0, 0);
      if (depth == 10000) {
        EXPECT_EQ(root->WriteElement(0, *saved, 0), 0);
        // The deepest element under its chain of "children" elements.
        const MSystem::SXMLDocument* e = saved.get();
        std::size_t levels = 0;
        while (e) {
          const MSystem::SXMLDocument* children = nullptr;
          for (uint32_t i = 0; i < e->GetChildCount() && !children; ++i)
            if (e->GetChildAt(i)->GetTagName() == u"children") children = e->GetChildAt(i);
          e = children && children->GetChildCount() ? children->GetChildAt(0) : nullptr;
          if (e) ++levels;
        }
        EXPECT_EQ(levels, depth);
      }
      delete root;
    });
    saved.reset();
    EXPECT_EQ(HeapBlocks(), before) << depth;
  }
}

// Counts its steps and their milliseconds (from any thread).
class CountingTimer : public S3DScene::Timer {
 public:
  CountingTimer() { SetOwned(false); }
  bool OnTimer(S3DScene*, S3DScene::Space*, uint32_t ms) override {
    ++steps;
    total += ms;
    return false;
  }
  std::atomic<int> steps{0};
  std::atomic<uint32_t> total{0};
};

// 300,000 space serializers under a composition, two more compositions in
// the chain (one at 60 frames a second, one at 120), stepped twice by 16 ms
// on a 256 KiB stack: serially and inside the scene's update section with
// workers. Every composition's timeline moves on and the bottom steps with
// the innermost composition's milliseconds: 1 step, then 2 (the late rule
// keeps one back of the first call's two).
TEST(ComposerDeepSpaceChain, AChainThreeHundredThousandDeepIsSteppedThroughItsCompositions) {
  constexpr int kDepth = 300000;
  struct Case {
    int32_t workers;
    bool section;
  };
  for (const Case k : {Case{0, false}, Case{0, true}, Case{3, true}}) {
    SCOPED_TRACE(testing::Message() << k.workers << " workers, section " << k.section);
    const uint32_t before = HeapBlocks();
    {
      TestComposer composer;
      S3DSceneComposer::CompositionInfo outerInfo, middleInfo, innerInfo;
      for (auto* info : {&outerInfo, &middleInfo}) info->SetFrameRate(60, 1);
      innerInfo.SetFrameRate(120, 1);
      for (auto* info : {&outerInfo, &middleInfo, &innerInfo}) info->SetTotalFrames(1000);
      auto* outer = new S3DSceneComposer::Composition(&composer, &outerInfo, nullptr, 0);
      outer->PlayComposition();
      S3DSceneComposer::Composition* middle = nullptr;
      S3DSceneComposer::Composition* inner = nullptr;
      CountingTimer top, bottomTimer;
      SpaceSerializer* last = outer;
      std::vector<SpaceSerializer*> timed;
      for (int i = 0; i < kDepth; ++i) {
        SpaceSerializer* next = nullptr;
        if (i == kDepth / 3) {
          next = middle = new S3DSceneComposer::Composition(&composer, &middleInfo, outer, 0);
        } else if (i == 2 * kDepth / 3) {
          next = inner = new S3DSceneComposer::Composition(&composer, &innerInfo, middle, 0);
        } else {
          next = new SpaceSerializer;
        }
        // Each composition is played by its own call (the play message
        // reaches the controllers below, not the compositions' state).
        if (next == middle || next == inner) static_cast<S3DSceneComposer::Composition*>(next)->PlayComposition();
        last->AddItemChildOf(last, next, nullptr);
        last = next;
        if (i == 0) {
          next->AddTimer(&top);
          timed.push_back(next);
        }
      }
      last->AddTimer(&bottomTimer);
      timed.push_back(last);
      auto* counter = new RecordingController;
      counter->quiet = true;
      last->AddController(counter);
      S3DScene scene;
      scene.SetWorkerLimit(k.workers);
      test_support::RunOnSmallStack([&] {
        if (k.section) scene.BeginUpdate();
        outer->OnTimer(&scene, 16);
        outer->OnTimer(&scene, 16);
        if (k.section) scene.EndUpdate();
      });
      EXPECT_EQ(top.steps.load(), 2);
      EXPECT_EQ(top.total.load(), 32u);
      EXPECT_EQ(bottomTimer.steps.load(), 3);
      EXPECT_EQ(bottomTimer.total.load(), 24u);
      EXPECT_EQ(counter->timerCalls, 3);
      EXPECT_EQ(counter->lastTimerMs, 8u);
      EXPECT_EQ(outer->GetCurrentPlayingFrame(), 2.0);
      EXPECT_EQ(middle->GetCurrentPlayingFrame(), 2.0);
      EXPECT_EQ(inner->GetCurrentPlayingFrame(), 3.0);
      for (SpaceSerializer* s : timed) s->ClearTimers();
      delete outer;
    }
    MSystem::SThread::ReleaseStockThreads();
    EXPECT_EQ(HeapBlocks(), before);
  }
}

// Notes each life-cycle message it takes, with its own number, in a list
// shared by the tree.
class MessageController : public RecordingController {
 public:
  MessageController(std::vector<std::pair<int, std::u16string>>* log, int id) : m_log(log), m_id(id) {
    quiet = true;
  }
  void OnExtendNotify(const char16_t* message, const char16_t*, intptr_t, ZSLObject*) override {
    if (m_log) m_log->emplace_back(m_id, message ? message : u"");
  }

 private:
  std::vector<std::pair<int, std::u16string>>* m_log;
  int m_id;
};

// The per-level form of a message's walk: the object's controllers, then
// each sub-serializer in turn (child spaces, then items).
void RecursiveMessage(ItemSerializer* s, std::vector<int>& order, const std::vector<ItemSerializer*>& owners) {
  for (std::size_t i = 0; i < owners.size(); ++i)
    if (owners[i] == s) order.push_back(static_cast<int>(i));
  if (auto* space = dynamic_cast<SpaceSerializer*>(s))
    for (uint32_t i = 0; i < space->GetSubItemCount(); ++i)
      if (ItemSerializer* sub = space->GetSubItem(i)) RecursiveMessage(sub, order, owners);
}

// Trees mixing plain space serializers, compositions, spaces of another
// class and items, each with a controller: a play and a stop reach every
// controller once each, in the per-level form's order.
TEST(ComposerDeepSpaceChain, PlayAndStopReachTheTreeInThePerLevelOrder) {
  const uint32_t before = HeapBlocks();
  std::mt19937 rng(20261231);
  for (int tree = 0; tree < 20; ++tree) {
    SCOPED_TRACE(testing::Message() << "tree " << tree);
    std::vector<std::pair<int, std::u16string>> log;
    std::vector<MessageController*> controllers;
    std::vector<ItemSerializer*> owners;
    {
      TestComposer composer;
      S3DSceneComposer::CompositionInfo info;
      info.SetFrameRate(60, 1);
      info.SetTotalFrames(100);
      auto* root = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
      auto equip = [&](ItemSerializer* s) {
        auto* c = new MessageController(&log, static_cast<int>(controllers.size()));
        s->AddController(c);
        controllers.push_back(c);
        owners.push_back(s);
      };
      equip(root);
      std::vector<SpaceSerializer*> spaces{root};
      const int count = 2 + static_cast<int>(rng() % 25);
      for (int i = 0; i < count; ++i) {
        SpaceSerializer* parent = spaces[rng() % spaces.size()];
        ItemSerializer* next = nullptr;
        switch (rng() % 4) {
          case 0:
            next = new SpaceSerializer;
            break;
          case 1:
            next = new S3DSceneComposer::Composition(&composer, &info, root, 0);
            break;
          case 2:
            next = new EmbeddedSpace;
            break;
          default:
            next = new TestItem;
            break;
        }
        parent->AddItemChildOf(parent, next, nullptr);
        if (auto* space = dynamic_cast<SpaceSerializer*>(next)) spaces.push_back(space);
        equip(next);
      }
      std::vector<int> expected;
      RecursiveMessage(root, expected, owners);
      ASSERT_EQ(expected.size(), controllers.size());
      root->PlayComposition();
      root->StopComposition();
      ASSERT_EQ(log.size(), 2 * expected.size());
      for (std::size_t i = 0; i < log.size(); ++i) {
        const bool first = i < expected.size();
        EXPECT_EQ(log[i].first, expected[first ? i : i - expected.size()]) << i;
        EXPECT_EQ(log[i].second, first ? u"StartItem" : u"StopItem") << i;
      }
      delete root;
    }
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A composition over 300,000 levels (another composition and a space of
// another class in the chain, an item at the bottom) is played and stopped
// on a 256 KiB stack: the bottom's controller takes both messages.
TEST(ComposerDeepSpaceChain, AChainThreeHundredThousandDeepIsPlayedAndStopped) {
  constexpr int kDepth = 300000;
  const uint32_t before = HeapBlocks();
  {
    std::vector<std::pair<int, std::u16string>> log;
    TestComposer composer;
    S3DSceneComposer::CompositionInfo info;
    info.SetFrameRate(60, 1);
    info.SetTotalFrames(100);
    auto* outer = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    S3DSceneComposer::Composition* middle = nullptr;
    SpaceSerializer* last = outer;
    for (int i = 0; i < kDepth; ++i) {
      SpaceSerializer* next = nullptr;
      if (i == kDepth / 2)
        next = middle = new S3DSceneComposer::Composition(&composer, &info, outer, 0);
      else if (i == kDepth - 2)
        next = new EmbeddedSpace;
      else
        next = new SpaceSerializer;
      last->AddItemChildOf(last, next, nullptr);
      last = next;
    }
    middle->AddController(new MessageController(&log, 1));
    auto* bottom = new TestItem;
    last->AddItemChildOf(last, bottom, nullptr);
    bottom->AddController(new MessageController(&log, 2));
    test_support::RunOnSmallStack([&] {
      outer->PlayComposition();
      outer->StopComposition();
    });
    const std::vector<std::pair<int, std::u16string>> expected{
        {1, u"StartItem"}, {2, u"StartItem"}, {1, u"StopItem"}, {2, u"StopItem"}};
    EXPECT_EQ(log, expected);
    EXPECT_FALSE(outer->IsPlayingComposition());
    delete outer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
