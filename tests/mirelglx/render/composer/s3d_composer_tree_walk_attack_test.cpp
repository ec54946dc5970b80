// The tree's walks under hostile trees: a space serializer standing in for
// an ancestor (a loop through represented spaces), and chains 300,000 deep
// for every walk a user reaches (the notification, both broadcasts, the
// scene's attachment and detachment, the life-cycle messages).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "support/small_stack.h"

namespace s3d_composer_tree_walk_attack_test {
using namespace MirelGL;
using namespace composer_test;

// Notes every walk's call with its own number in a list shared by the tree.
class WalkController : public RecordingController {
 public:
  WalkController(std::vector<std::pair<int, char>>* log, int id) : m_log(log), m_id(id) { quiet = true; }
  uint32_t Notify(void*, ItemSerializer*, uint32_t) override {
    Note('n');
    return 1u << m_id;
  }
  void OnBroadcastPreOrder(intptr_t, ItemSerializer*, void*, ZSLObject*) override { Note('<'); }
  void OnBroadcastPostOrder(intptr_t, ItemSerializer*, intptr_t) override { Note('>'); }
  void OnExtendNotify(const char16_t*, const char16_t*, intptr_t, ZSLObject*) override { Note('m'); }
  void OnAttachScene(ItemSerializer*, S3DScene*, int32_t, int32_t) override { Note('a'); }
  void OnDetachScene(ItemSerializer*, S3DScene*) override { Note('d'); }
  int calls = 0;

 private:
  void Note(char walk) {
    // A loop would reach a controller without end: past a bound the log
    // stops growing so the test ends with a count.
    if (++calls <= 16) m_log->emplace_back(m_id, walk);
  }
  std::vector<std::pair<int, char>>* m_log;
  int m_id;
};

struct Walk {
  const char* name;
  char mark;
  void (*run)(SpaceSerializer& root, S3DScene& scene);
};

const Walk kWalks[] = {
    {"notify", 'n', [](SpaceSerializer& r, S3DScene&) { r.Notify(nullptr, 0); }},
    {"pre-order", '<', [](SpaceSerializer& r, S3DScene&) { r.BroadcastPreOrder(0, nullptr, nullptr); }},
    {"post-order", '>', [](SpaceSerializer& r, S3DScene&) { r.BroadcastPostOrder(0, 0); }},
    {"message", 'm', [](SpaceSerializer& r, S3DScene&) { r.OnExtendNotify(u"StartItem", nullptr, 0, nullptr); }},
    {"attach", 'a', [](SpaceSerializer& r, S3DScene& s) { r.AttachScene(&s, 64, 48); }},
    {"detach", 'd', [](SpaceSerializer& r, S3DScene& s) { r.DetachScene(&s); }},
};

// A root with an item, and a child space standing in for the root itself:
// every walk reaches the root's, the stand-in's and the item's controllers
// once each (the stand-in's represented space is on the walk's path
// already), in the per-level order.
TEST(ComposerTreeWalkAttack, AStandInForItsOwnAncestorIsWalkedOnce) {
  for (const Walk& walk : kWalks) {
    SCOPED_TRACE(walk.name);
    const uint32_t before = HeapBlocks();
    std::vector<std::pair<int, char>> log;
    std::vector<WalkController*> controllers;
    {
      S3DScene scene;
      auto* root = new SpaceSerializer;
      auto* standIn = new SpaceSerializer;
      auto* item = new TestItem;
      root->AddItemChildOf(root, standIn, nullptr);
      root->AddItemChildOf(root, item, nullptr);
      standIn->SetRepresentedSpace(root);
      int id = 0;
      for (ItemSerializer* s : {static_cast<ItemSerializer*>(root), static_cast<ItemSerializer*>(standIn),
                                static_cast<ItemSerializer*>(item)}) {
        controllers.push_back(new WalkController(&log, id++));
        s->AddController(controllers.back());
      }
      test_support::RunOnSmallStack([&] { walk.run(*root, scene); });
      standIn->SetRepresentedSpace(nullptr);
      // Post-order: the sub-serializers before their owner.
      const std::vector<std::pair<int, char>> expected =
          walk.mark == '>' ? std::vector<std::pair<int, char>>{{1, '>'}, {2, '>'}, {0, '>'}}
                           : std::vector<std::pair<int, char>>{{0, walk.mark}, {1, walk.mark}, {2, walk.mark}};
      EXPECT_EQ(log, expected);
      for (WalkController* c : controllers) EXPECT_EQ(c->calls, 1);
      delete root;
    }
    EXPECT_EQ(HeapBlocks(), before);
  }
}

// 300,000 space serializers (one of another class halfway) on a 256 KiB
// stack: every walk reaches the top's and the bottom's controllers once
// (pre-order top first, post-order bottom first), and the notification's
// bits are both controllers'.
TEST(ComposerTreeWalkAttack, EveryWalkReachesTheBottomOfAChainThreeHundredThousandDeep) {
  constexpr int kDepth = 300000;
  const uint32_t before = HeapBlocks();
  {
    std::vector<std::pair<int, char>> log;
    S3DScene scene;
    auto* root = new SpaceSerializer;
    SpaceSerializer* last = root;
    for (int i = 0; i < kDepth; ++i) {
      // A class the walks do not enter, halfway: it walks on by itself.
      SpaceSerializer* next = i == kDepth / 2 ? new EmbeddedSpace : new SpaceSerializer;
      last->AddItemChildOf(last, next, nullptr);
      last = next;
    }
    auto* top = new WalkController(&log, 0);
    root->AddController(top);
    auto* bottom = new WalkController(&log, 1);
    last->AddController(bottom);
    uint32_t bits = 0;
    test_support::RunOnSmallStack([&] {
      for (const Walk& walk : kWalks) walk.run(*root, scene);
      bits = root->Notify(nullptr, 0);
    });
    const std::vector<std::pair<int, char>> expected{{0, 'n'}, {1, 'n'}, {0, '<'}, {1, '<'}, {1, '>'}, {0, '>'},
                                                     {0, 'm'}, {1, 'm'}, {0, 'a'}, {1, 'a'}, {0, 'd'}, {1, 'd'},
                                                     {0, 'n'}, {1, 'n'}};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(bits, 3u);
    test_support::RunOnSmallStack([&] { delete root; });
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A controller that changes its composition's tree when the start message
// reaches it.
class ChangingController : public WalkController {
 public:
  using WalkController::WalkController;
  std::function<void()> change;
  void OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument, ZSLObject* object) override {
    WalkController::OnExtendNotify(message, text, argument, object);
    if (change) std::exchange(change, nullptr)();
  }
};

// A composition of four items and a space of two; the controller of the
// second item changes the tree as the start message reaches it. Every
// object still in the tree takes the message once (removed ones before
// their removal), an added one too, in the tree's order.
TEST(ComposerTreeWalkAttack, ATreeChangedFromInsideTheStartMessageIsWalkedWhole) {
  struct Case {
    const char* name;
    int change;  // 0 remove the first item, 1 the space, 2 the third item, 3 add an item, 4 queue its own removal
    std::vector<int> reached;
  };
  const Case cases[] = {
      {"an earlier sibling removed", 0, {4, 5, 6, 0, 1, 2, 3}},
      {"an earlier space removed", 1, {4, 5, 6, 0, 1, 2, 3}},
      {"a later sibling removed", 2, {4, 5, 6, 0, 1, 3}},
      {"a sibling added", 3, {4, 5, 6, 0, 1, 2, 3, 7}},
      {"its own removal queued", 4, {4, 5, 6, 0, 1, 2, 3}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const uint32_t before = HeapBlocks();
    std::vector<std::pair<int, char>> log;
    {
      TestComposer composer;
      S3DSceneComposer::CompositionInfo info;
      info.SetFrameRate(60, 1);
      info.SetTotalFrames(100);
      auto* root = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
      std::vector<ItemSerializer*> items;
      std::vector<ChangingController*> controllers;
      for (int i = 0; i < 4; ++i) {
        items.push_back(new TestItem);
        root->AddItemChildOf(root, items.back(), nullptr);
        controllers.push_back(new ChangingController(&log, i));
        items.back()->AddController(controllers.back());
      }
      auto* space = new SpaceSerializer;  // walked before the items
      root->AddItemChildOf(root, space, nullptr);
      space->AddController(new WalkController(&log, 4));
      for (int i = 5; i < 7; ++i) {
        auto* inner = new TestItem;
        space->AddItemChildOf(space, inner, nullptr);
        inner->AddController(new WalkController(&log, i));
      }
      controllers[1]->change = [&, root, space] {
        switch (k.change) {
          case 0:
            EXPECT_EQ(root->RemoveChild(root, items[0]), 0);
            break;
          case 1:
            EXPECT_EQ(root->RemoveChild(root, space), 0);
            break;
          case 2:
            EXPECT_EQ(root->RemoveChild(root, items[2]), 0);
            break;
          case 4:
            root->PostDelayRemoveItem(root, items[1]);
            break;
          default: {
            auto* added = new TestItem;
            root->AddItemChildOf(root, added, nullptr);
            added->AddController(new WalkController(&log, 7));
          }
        }
      };
      root->PlayComposition();
      std::vector<int> reached;
      for (const auto& entry : log) reached.push_back(entry.first);
      EXPECT_EQ(reached, k.reached);
      EXPECT_EQ(root->GetQueuedRemovalCount(), k.change == 4 ? 1u : 0u);
      root->FlushRemovalQueues();
      delete root;
    }
    EXPECT_EQ(HeapBlocks(), before);
  }
}

}  // namespace s3d_composer_tree_walk_attack_test
