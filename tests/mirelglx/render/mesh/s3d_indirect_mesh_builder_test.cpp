// The indirect mesh builder: the target by path, the transform and
// transparency it pushes on the target's buffers around its controllers'
// meshes, notifications, and the cases that draw nothing.
#include "common/mirelglx/render/mesh/s3d_indirect_mesh_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "platform/clock.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_indirect_mesh_builder_test {

using Builder = S3DIndirectMeshBuilderSerializer;
using MeshItem = S3DMeshBufferItemSerializer;

// What a mesh controller of the builder sees of the first buffer while it
// generates, and a triangle written there.
struct Seen {
  S3DSceneComposer::ItemSerializer* item = nullptr;
  uint32_t count = 0;
  S3DMatrix matrix;
  S3DVector position{0, 0, 0};
  S3DColor color{0, 0};
  int32_t transparency = -1;
};
class SpyController : public S3DMeshController {
 public:
  explicit SpyController(std::vector<Seen>* log) : S3DMeshController(u"spy"), m_log(log) {}
  void GenerateMesh(S3DScene*, S3DSceneComposer::ItemSerializer* item, S3DVertexBufferInterface* const* buffers,
                    uint32_t count) override {
    Seen s;
    s.item = item, s.count = count;
    buffers[0]->GetMatrixTransformation(s.matrix, s.position, s.color, s.transparency);
    m_log->push_back(s);
    S3DPrimitiveBufferScope scope(buffers[0], 4, 3, 3);
    if (scope.GetAllocateResult() != 0) return;
    for (uint32_t i = 0; i < 3; ++i) {
      scope.Buffer().pvVertex[i] = S4DFloatVector{float(i), 0, 0, 0};
      scope.Buffer().pIndexedList[i] = i;
    }
    scope.Add(nullptr, 0);
  }
  void UpdateMesh(S3DScene*, S3DSceneComposer::ItemSerializer*, S3DVertexBufferInterface* const*, uint32_t) override {}

 private:
  std::vector<Seen>* m_log;
};

class IndirectBuilderTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    target = new MeshItem;
    composition->AddItemChildOf(composition, target, u"mesh");
    builder = new Builder;
    composition->AddItemChildOf(composition, builder, u"builder");
    ASSERT_GE(builder->AddController(new SpyController(&log)), 0);
  }
  void TearDown() override {
    delete composition;
    HeapBalancedTest::TearDown();
  }
  uint32_t TargetMeshes() { return target->GetVertexBufferAt(0)->GetMeshCount(); }
  void Frame() { builder->OnItemRenderEvent(nullptr, S3DScene::phasePrerender); }

  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  S3DSceneComposer::Composition* composition = nullptr;
  MeshItem* target = nullptr;
  Builder* builder = nullptr;
  std::vector<Seen> log;
};

TEST_F(IndirectBuilderTest, ACoLocatedBuilderPushesTheIdentityAndItsTransparency) {
  EXPECT_EQ(builder->GetDrawLayer(), S3DScene::phasePrerender);
  EXPECT_EQ(std::u16string(builder->GetString(17)), u"prerender");
  Frame();  // no target yet: only the base event
  EXPECT_TRUE(log.empty());
  builder->SetString(Builder::kTargetProperty, u"mesh");
  ASSERT_EQ(builder->GetTargetMeshBuffer(), target);
  struct Case {
    int32_t itemTransparency;  // of the builder's own colour
    int32_t pushed;
  };
  const Case cases[] = {{255, 256}, {127, 127}, {0, 0}};
  for (const Case& k : cases) {
    log.clear();
    builder->GetLocalTransformForWrite().transparency = k.itemTransparency;
    const uint32_t before = TargetMeshes();
    Frame();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].item, static_cast<S3DSceneComposer::ItemSerializer*>(target));
    EXPECT_EQ(log[0].count, 1u);
    EXPECT_EQ(log[0].transparency, k.pushed) << k.itemTransparency;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_EQ(log[0].matrix.m[i][j], i == j ? 1.0 : 0.0);
    EXPECT_EQ(log[0].position.x, 0.0);
    EXPECT_EQ(TargetMeshes(), before + 1);  // the builder's triangle, in the target
    // Popped again: the buffer's transformation is what it was.
    S3DMatrix m;
    S3DVector p;
    S3DColor c;
    int32_t t = -1;
    target->GetVertexBufferAt(0)->GetMatrixTransformation(m, p, c, t);
    EXPECT_EQ(t, 0);
  }
}

TEST_F(IndirectBuilderTest, TheBuilderIsPlacedInTheTargetsFrame) {
  builder->SetString(Builder::kTargetProperty, u"mesh");
  builder->GetLocalTransformForWrite().position = S3DVector{1.0, 2.0, 3.0};
  target->GetLocalTransformForWrite().position = S3DVector{1.0, 0.0, 0.0};
  Frame();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].position.x, 0.0);
  EXPECT_EQ(log[0].position.y, 2.0);
  EXPECT_EQ(log[0].position.z, 3.0);
}

TEST_F(IndirectBuilderTest, PathsNotificationsAndTheCasesThatDrawNothing) {
  // Unknown path: nothing drawn, the notification reports bit 1.
  builder->SetString(Builder::kTargetProperty, u"nowhere");
  EXPECT_EQ(builder->GetTargetMeshBuffer(), nullptr);
  EXPECT_EQ(builder->Notify(nullptr, 2) & 2, 2u);
  Frame();
  EXPECT_TRUE(log.empty());
  // A later unknown path keeps the target found before.
  builder->SetString(Builder::kTargetProperty, u"mesh");
  EXPECT_EQ(builder->Notify(nullptr, 2) & 2, 0u);
  builder->SetString(Builder::kTargetProperty, u"gone");
  EXPECT_EQ(builder->GetTargetMeshBuffer(), target);
  // The same text again is not resolved again.
  builder->SetTarget(nullptr, u"mesh");
  builder->SetString(Builder::kTargetProperty, u"mesh");
  EXPECT_EQ(builder->GetTargetMeshBuffer(), nullptr);
  builder->SetString(Builder::kTargetProperty, u"");
  EXPECT_EQ(builder->GetTargetMeshBuffer(), nullptr);
  // A target that is no mesh-buffer item, an invisible builder, another pass.
  builder->SetString(Builder::kTargetProperty, u"builder");
  Frame();
  EXPECT_TRUE(log.empty());
  builder->SetString(Builder::kTargetProperty, u"mesh");
  builder->SetItemFlags(builder->S3DScene::Item::GetItemFlags() & ~S3DScene::Item::itemRender);
  Frame();
  builder->SetItemFlags(builder->S3DScene::Item::GetItemFlags() | S3DScene::Item::itemRender);
  builder->OnItemRenderEvent(nullptr, S3DScene::phasePrerender2);
  EXPECT_TRUE(log.empty());
  Frame();
  EXPECT_EQ(log.size(), 1u);
  // The choice list names the mesh-buffer items only.
  MSystem::SObjectArray<MSystem::SString> names;
  ASSERT_TRUE(builder->GetChoiceList(Builder::kTargetProperty, names));
  ASSERT_EQ(names.GetLength(), 1u);
  EXPECT_EQ(std::u16string(names[0]->GetString()), u"mesh");
  // Enabled properties and captions.
  for (uint32_t i = 0; i <= 19; ++i) {
    const bool enabled = i <= 2 || i == 6 || i == 12 || i == 13 || i == 14 || i == 18 || i == 19;
    EXPECT_EQ(builder->IsPropertyEnabled(i), enabled) << i;
  }
  EXPECT_EQ(std::u16string(builder->GetGroupCaption(1)), u"メッシュ出力");
  EXPECT_EQ(builder->GetGroupCaption(2), nullptr);
  EXPECT_EQ(std::u16string(builder->GetPropertyKey(19)), u"mesh_target");
}

// Names outside the basic plane and with the characters whose Shift-JIS
// trail byte is the separator's code find their target; the choice list
// names them as they are.
TEST_F(IndirectBuilderTest, TargetsNamedOutsideTheBasicPlaneAreFound) {
  const char16_t* names[] = {u"\U0001F332\U0002000B", u"\u30BD\u8868\u80FD"};
  for (const char16_t* name : names) {
    auto* other = new MeshItem;
    composition->AddItemChildOf(composition, other, name);
    builder->SetString(Builder::kTargetProperty, name);
    EXPECT_EQ(builder->GetTargetMeshBuffer(), other);
    MSystem::SObjectArray<MSystem::SString> choices;
    ASSERT_TRUE(builder->GetChoiceList(Builder::kTargetProperty, choices));
    bool listed = false;
    for (uint32_t i = 0; i < choices.GetLength(); ++i) listed = listed || std::u16string(choices[i]->GetString()) == name;
    EXPECT_TRUE(listed);
    log.clear();
    Frame();
    EXPECT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].item, static_cast<S3DSceneComposer::ItemSerializer*>(other));
  }
}

TEST_F(IndirectBuilderTest, ATargetThatDiesIsLetGo) {
  builder->SetString(Builder::kTargetProperty, u"mesh");
  ASSERT_EQ(composition->RemoveChild(composition, target), 0);  // deletes it
  target = nullptr;
  EXPECT_EQ(builder->GetTargetMeshBuffer(), nullptr);
  Frame();
  EXPECT_TRUE(log.empty());
}

// A static or updatable target keeps its buffers between frames: the
// builder's mesh is there once however many frames pass, and once again
// after each refill; a dynamic target gets it every frame after its refill.
TEST_F(IndirectBuilderTest, AKeptTargetHoldsTheBuildersMeshOnceUntilItsNextRefill) {
  builder->SetString(Builder::kTargetProperty, u"mesh");
  auto vertices = [&] {
    uint32_t n = 0;
    S3DVertexBufferInterface* vb = target->GetVertexBufferAt(0);
    for (uint32_t i = 0; i < vb->GetMeshCount(); ++i) {
      S3DVertexBufferInterface::MeshInfo counts{};
      EXPECT_EQ(vb->GetMeshInfoAt(counts, int32_t(i), 0), 0);
      n += counts.countVertex;
    }
    return n;
  };
  for (const char16_t* mode : {u"static", u"updatable", u"dynamic"}) {
    SCOPED_TRACE(std::string(mode[0] == u's' ? "static" : mode[0] == u'u' ? "updatable" : "dynamic"));
    target->SetString(MeshItem::propDynamicMesh, mode);
    target->RequestMeshUpdate();
    log.clear();
    for (int frame = 0; frame < 3; ++frame) {
      target->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
      Frame();
      EXPECT_EQ(vertices(), 3u) << frame;
    }
    EXPECT_EQ(log.size(), mode[0] == u'd' ? 3u : 1u);
    target->RequestMeshUpdate();  // a refill: written once more
    target->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    Frame();
    Frame();
    EXPECT_EQ(vertices(), mode[0] == u'd' ? 6u : 3u);
  }
  // Another target is written at once, even right after the same count of
  // refills.
  auto* other = new MeshItem;
  composition->AddItemChildOf(composition, other, u"other");
  other->SetString(MeshItem::propDynamicMesh, u"static");
  other->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
  log.clear();
  builder->SetString(Builder::kTargetProperty, u"other");
  Frame();
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_indirect_mesh_builder_test {

// The builder's frames beside the target's own (refill, its prerender
// pass) and edits of the builder's controller list on other threads: the
// builder takes the target's lock before its own walk, the target its walk
// before its lock, and neither waits on the other for good. A watchdog ends
// the process if they do; afterwards every mesh in the target is whole.
TEST_F(IndirectBuilderTest, BuilderAndTargetFramesOnThreeThreadsNeverWaitOnEachOther) {
  builder->SetString(Builder::kTargetProperty, u"mesh");
  target->SetString(MeshItem::propDynamicMesh, u"dynamic");
  std::atomic<int> done{0};
  std::thread watchdog([&] {
    for (int waited = 0; done < 3; ++waited) {
      if (waited > 3000) {
        std::fprintf(stderr, "the builder and its target wait on each other\n");
        std::abort();
      }
      platform::Sleep(10);
    }
  });
  std::thread targetFrames([&] {
    for (int i = 0; i < 200; ++i) {
      target->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
      target->OnItemRenderEvent(nullptr, S3DScene::phasePrerender);
    }
    ++done;
  });
  std::vector<Seen> otherLog;
  std::thread edits([&] {
    for (int i = 0; i < 200; ++i) {
      auto* extra = new SpyController(&otherLog);
      if (builder->AddController(extra) < 0) delete extra;
    }
    ++done;
  });
  for (int i = 0; i < 200; ++i) Frame();
  ++done;
  targetFrames.join();
  edits.join();
  watchdog.join();
  EXPECT_EQ(log.size(), 200u);
  Frame();  // the target's last refill may have come after the builder's last frame
  uint32_t vertices = 0;
  S3DVertexBufferInterface* vb = target->GetVertexBufferAt(0);
  for (uint32_t i = 0; i < vb->GetMeshCount(); ++i) {
    S3DVertexBufferInterface::MeshInfo counts{};
    ASSERT_EQ(vb->GetMeshInfoAt(counts, int32_t(i), 0), 0);
    EXPECT_EQ(counts.countVertex % 3, 0u);  // whole triangles (the slot buffer merges them)
    vertices += counts.countVertex;
  }
  EXPECT_GT(vertices, 0u);
}

// One builder rendered by two threads while a third switches the target's
// mode and slot count and refills it, and a fourth clears and sets the
// path and notifies: nothing waits for good, and every mesh the target
// holds afterwards is whole.
TEST_F(IndirectBuilderTest, OneBuilderOnTwoThreadsWhileTheTargetAndThePathChange) {
  builder->SetString(Builder::kTargetProperty, u"mesh");
  std::atomic<int> running{4};
  auto frames = [&] {
    for (int i = 0; i < 150; ++i) Frame();
    --running;
  };
  std::thread a(frames), b(frames);
  std::thread modes([&] {
    const char16_t* names[] = {u"static", u"updatable", u"dynamic"};
    for (int i = 0; i < 150; ++i) {
      target->SetString(MeshItem::propDynamicMesh, names[i % 3]);
      target->SetMaterialCount(1 + i % 3);
      target->RequestMeshUpdate();
      target->OnUpdateFrame(static_cast<S3DScene*>(nullptr));
    }
    --running;
  });
  std::thread paths([&] {
    for (int i = 0; i < 150; ++i) {
      builder->SetString(Builder::kTargetProperty, i & 1 ? u"mesh" : u"");
      builder->Notify(nullptr, 2);
    }
    --running;
  });
  for (int waited = 0; running > 0; ++waited) {
    if (waited > 3000) {
      std::fprintf(stderr, "a builder frame waits for good\n");
      std::abort();
    }
    platform::Sleep(10);
  }
  a.join(), b.join(), modes.join(), paths.join();
  for (uint32_t slot = 0; slot < uint32_t(target->GetMaterialCount()); ++slot) {
    S3DVertexBufferInterface* vb = target->GetVertexBufferAt(slot);
    for (uint32_t i = 0; i < vb->GetMeshCount(); ++i) {
      S3DVertexBufferInterface::MeshInfo counts{};
      ASSERT_EQ(vb->GetMeshInfoAt(counts, int32_t(i), 0), 0);
      EXPECT_EQ(counts.countVertex % 3, 0u);
    }
  }
}

}  // namespace
}  // namespace MirelGL
