// What a frame keeps from PrepareToRender to Render: effectors and private
// render spaces that die or leave in between are skipped, not read; a
// second Render, a Render without preparation and EndRender twice are safe.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_light.h"

namespace s3d_scene_frame_lifetime_test {

using namespace MirelGL;
using Space = S3DScene::Space;
using Item = S3DScene::Item;
using Camera = S3DScene::Camera;

// The effectors and spaces alive now; a draw on one not listed is a read
// of a dead object.
std::vector<const void*> g_alive;
// Names in draw order; a draw by an object that is not in g_alive is noted with "dead " in front,
// so a comparison with the expected names fails.
std::vector<std::string> g_draws;

// Objects are listed by address, so a new object that gets the memory of a deleted one is alive
// again as soon as its constructor has run.
void Born(const void* p) { g_alive.push_back(p); }
void Died(const void* p) { g_alive.erase(std::remove(g_alive.begin(), g_alive.end(), p), g_alive.end()); }
// Compares the pointer with the list and never reads through it, so it can judge an object that is
// already gone.
void Drawn(const void* p, const std::string& name) {
  const bool alive = std::find(g_alive.begin(), g_alive.end(), p) != g_alive.end();
  g_draws.push_back(alive ? name : "dead " + name);
}

// Lists itself for as long as it lives. The layer number becomes part of the noted name, so the
// tests can tell two effectors apart.
struct NoteEffector : S3DScene::Effector {
  explicit NoteEffector(int32_t layer) {
    SetDrawLayer(layer);
    Born(this);
  }
  ~NoteEffector() override { Died(this); }
  int32_t DrawLayer(intptr_t, MGLPaintContextInterface*, MGLImageObject* const*, uint32_t, int32_t) override {
    Drawn(this, "effector" + std::to_string(m_nDrawLayer));
    return 0;
  }
};

// The space counterpart of NoteEffector. Its notes all read "space", so the tests count the draws
// or keep a single space alive to know which one drew.
struct NoteSpace : Space {
  NoteSpace() { Born(this); }
  ~NoteSpace() override { Died(this); }
  int32_t DrawLayer(intptr_t, MGLPaintContextInterface*, MGLImageObject* const*, uint32_t, int32_t) override {
    Drawn(this, "space");
    return 0;
  }
};

struct ItemInLayer : Item {
  explicit ItemInLayer(int32_t layer) { SetDrawLayer(layer); }
};

class SceneFrameLifetime : public ::testing::Test {
 protected:
  // The two lists are globals and outlive a test, so they are emptied before anything is built on
  // them.
  void SetUp() override {
    g_alive.clear();
    g_draws.clear();
    scene.SetRenderContexts(&own, &layer, &copy);
    scene.SetTargetImages(&target, nullptr, 0, nullptr, nullptr);
    scene.SetLayerBuffers(nullptr, nullptr, &work, nullptr);
    scene.GetRootSpace().AddItem(&camera);
    // A post effector runs between the two last effect phases.
    scene.GetRootSpace().AddItem(&effect);
  }
  // camera and effect are declared after scene and therefore destroyed before it. Emptying the
  // root space first keeps it from listing members that are already gone.
  void TearDown() override { scene.GetRootSpace().ClearItems(); }
  MGLImage target, work;
  S3DRenderContext own, layer, copy;
  S3DScene scene;
  Camera camera;
  ItemInLayer effect{S3DScene::phaseEffect2};
};

TEST_F(SceneFrameLifetime, EffectorsDeletedOrRemovedAfterPreparingAreNotDrawn) {
  struct Case {
    bool post, remove;
  };
  // Four passes: layered or post effectors, and for each of them deletion or removal of the second
  // one.
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    g_draws.clear();
    auto* kept = new NoteEffector(1);
    auto* gone = new NoteEffector(2);
    if (c.post) {
      scene.AddPostEffector(kept);
      scene.AddPostEffector(gone);
    } else {
      scene.AddEffector(kept);
      scene.AddEffector(gone);
    }
    ASSERT_EQ(scene.PrepareToRender(&camera, 0), 0);
    // Both effectors must be listed before one leaves; otherwise its missing draw would show
    // nothing about the prepared frame.
    ASSERT_EQ((c.post ? scene.GetSortedPostEffectors() : scene.GetSortedEffectors()).GetLength(), 2u);
    if (c.remove)
      (c.post ? scene.RemovePostEffector(gone) : scene.RemoveEffector(gone));
    else
      delete gone;
    scene.Render(nullptr, -1);
    scene.EndRender();
    // On a failure the two digits name the pass: "10" is a post effector that was deleted, "01" a
    // layered one that was removed.
    EXPECT_EQ(g_draws, (std::vector<std::string>{"effector1"})) << c.post << c.remove;
    // A removed effector still belongs to the test. In the other passes it was deleted above, and
    // a second delete here would be undefined.
    if (c.remove) delete gone;
    // Both lists are emptied while kept is still alive, so the next pass starts with none and
    // again expects exactly two.
    scene.ClearEffectors();
    scene.ClearPostEffectors();
    delete kept;
  }
}

TEST_F(SceneFrameLifetime, PrivateSpacesDeletedOrRemovedAfterPreparingAreNotDrawn) {
  for (const bool remove : {false, true}) {
    g_draws.clear();
    auto* kept = new NoteSpace;
    auto* gone = new NoteSpace;
    for (NoteSpace* s : {kept, gone}) {
      // Enabling this layer is what brings the space into the private render spaces counted below.
      s->EnableLayer(S3DScene::phaseLayeredSpace);
      scene.AddSpace(s);
    }
    ASSERT_EQ(scene.PrepareToRender(&camera, 0), 0);
    // In the second pass the count of two also shows that the space deleted at the end of the
    // first pass has left the scene.
    ASSERT_EQ(scene.GetPrivateRenderSpaces().GetLength(), 2u);
    if (remove)
      scene.GetRootSpace().RemoveSpace(gone);
    else
      delete gone;
    scene.Render(nullptr, -1);
    // A second view of the same frame sees the same.
    scene.Render(nullptr, -1);
    scene.EndRender();
    // One note for each of the two Render calls, both from kept. A draw of gone would add "space"
    // if it was removed and "dead space" if it was deleted.
    EXPECT_EQ(g_draws, (std::vector<std::string>{"space", "space"})) << remove;
    if (remove) delete gone;
    delete kept;
  }
}

TEST_F(SceneFrameLifetime, RenderWithoutPreparingAndEndRenderTwiceAreHarmless) {
  auto* effector = new NoteEffector(1);
  scene.AddEffector(effector);
  // Nothing prepared: no effector is listed, the frame draws the phases.
  scene.Render(nullptr, -1);
  EXPECT_TRUE(g_draws.empty());
  ASSERT_EQ(scene.PrepareToRender(&camera, 0), 0);
  // Preparing again without EndRender rebuilds the list instead of adding to it: the effector is
  // counted once, not twice.
  ASSERT_EQ(scene.PrepareToRender(&camera, 0), 0);
  EXPECT_EQ(scene.GetSortedEffectors().GetLength(), 1u);
  scene.Render(nullptr, -1);
  scene.EndRender();
  scene.EndRender();
  EXPECT_EQ(scene.GetCurrentCamera(), nullptr);
  scene.Render(nullptr, -1);
  // The Render before EndRender gives the first note and the one after it the second, so EndRender
  // drops the camera but leaves the prepared effectors drawable.
  EXPECT_EQ(g_draws, (std::vector<std::string>{"effector1", "effector1"}));
  scene.ClearEffectors();
  delete effector;
}

// Deletes the effector it is given when drawn.
struct DeletingItem : Item {
  explicit DeletingItem(int32_t layer) { SetDrawLayer(layer); }
  void Draw(S3DScene*, S3DRenderContextInterface*, int32_t, int32_t) override {
    delete victim;
    // Cleared so that a further Draw deletes null, which does nothing, and so that the test can
    // see that the item was drawn.
    victim = nullptr;
  }
  NoteEffector* victim = nullptr;
};

TEST_F(SceneFrameLifetime, AnEffectorDeletedByAnItemDrawnBeforeItIsNotDrawn) {
  // Layered effectors run after the item phases, post effectors after the
  // first effect phase.
  for (const bool post : {false, true}) {
    g_draws.clear();
    // The item's phase is chosen to come before the effector's turn: the first effect phase for a
    // post effector, a dynamic item phase for a layered one.
    DeletingItem item(post ? S3DScene::phaseEffect1 : S3DScene::phaseDynamicItem1);
    scene.GetRootSpace().AddItem(&item);
    item.victim = new NoteEffector(3);
    post ? scene.AddPostEffector(item.victim) : scene.AddEffector(item.victim);
    ASSERT_EQ(scene.PrepareToRender(&camera, 0), 0);
    scene.Render(nullptr, -1);
    scene.EndRender();
    EXPECT_EQ(item.victim, nullptr);
    // The message is built only when the check fails, so g_draws[0] is not read from an empty
    // list.
    EXPECT_TRUE(g_draws.empty()) << post << " " << g_draws[0];
    // The item is local to this pass and must leave the root space before it goes out of scope.
    scene.GetRootSpace().RemoveItem(&item);
    scene.ClearEffectors();
    scene.ClearPostEffectors();
  }
}

// Deletes a space when drawn.
struct SpaceDrawDeletingItem : Item {
  // The static item phase is the one the test below hides in its spaces, so the item is drawn in
  // the private pass of the space that holds it.
  SpaceDrawDeletingItem() { SetDrawLayer(S3DScene::phaseStaticItem1); }
  void Draw(S3DScene*, S3DRenderContextInterface*, int32_t, int32_t) override {
    delete victim;
    victim = nullptr;
  }
  Space* victim = nullptr;
};

TEST_F(SceneFrameLifetime, APrivateSpaceDeletedByAnotherPrivateSpacesItemIsNotDrawn) {
  auto* first = new NoteSpace;
  auto* second = new NoteSpace;
  // The spaces are expected in the list with layer 20 before layer 10, which gives first its turn
  // while second is still waiting.
  first->SetDrawLayer(20);
  second->SetDrawLayer(10);
  for (NoteSpace* s : {first, second}) {
    s->EnableLayer(S3DScene::phaseLayeredSpace);
    s->HideLayer(S3DScene::phaseStaticItem1);
    scene.AddSpace(s);
  }
  SpaceDrawDeletingItem item;
  item.victim = second;
  first->AddItem(&item);
  ASSERT_EQ(scene.PrepareToRender(&camera, 0), 0);
  ASSERT_EQ(scene.GetPrivateRenderSpaces().GetLength(), 2u);
  // The order is a precondition: if second came first, it would be drawn before the item could
  // delete it.
  ASSERT_EQ(scene.GetPrivateRenderSpaces()[0], first);
  scene.Render(nullptr, -1);
  scene.EndRender();
  EXPECT_EQ(item.victim, nullptr);
  // The one note comes from first; second died while the items of first were drawn.
  EXPECT_EQ(g_draws, (std::vector<std::string>{"space"}));
  // The item lives on the stack and first on the heap, so the item is taken out before its space
  // is deleted. The item has already deleted second.
  first->RemoveItem(&item);
  delete first;
}

// Deletes a space when its prerender event comes.
struct SpaceDeletingItem : Item {
  SpaceDeletingItem() { SetDrawLayer(S3DScene::phasePrerender2); }
  void OnRenderEvent(S3DScene*, int32_t layer) override {
    // Events of other layers are passed over, so the deletion happens at one known point of the
    // preparation.
    if (layer != S3DScene::phasePrerender2) return;
    delete victim;
    victim = nullptr;
  }
  Space* victim = nullptr;
};

// Tells room for shadow maps, so the preparation draws them.
struct ShadowContext : S3DRenderContext {
  int32_t GetRenderingCapacity(void* record) override {
    // The record is treated as an array of 32-bit words and just the shadow map word is written.
    // Four leaves room for the one map this test needs.
    static_cast<uint32_t*>(record)[S3DScene::kCapacityShadowMapWord] = 4;
    return 0;
  }
};

// A plain TEST under its own suite name, since GoogleTest does not allow TEST and TEST_F to share
// one. Without the fixture it empties the global lists itself.
TEST(SceneFrameLifetimeShadows, APrivateSpaceDeletedByAPrerenderEventIsLeftOutOfTheShadowMaps) {
  g_alive.clear();
  g_draws.clear();
  S3DScene scene;
  ShadowContext own;
  scene.SetRenderContexts(&own, nullptr, nullptr);
  Camera camera;
  S3DScene::Light light;
  S3DLightEntry entry;
  entry.typeLight = lightTypeVector | lightShadowMapping;
  entry.fpBrightness = 1.0f;
  entry.vecDirection = {0, 0, 1, 0};
  light.SetLightEntry(entry);
  S3DScene::ShadowMapBuffer::Parameters parameters;
  parameters.width = 8;
  parameters.height = 8;
  light.SetShadowParameters(parameters);
  SpaceDeletingItem item;
  auto* kept = new NoteSpace;
  auto* gone = new NoteSpace;
  for (NoteSpace* s : {kept, gone}) {
    s->EnableLayer(S3DScene::phaseLayeredSpace);
    scene.AddSpace(s);
  }
  item.victim = gone;
  for (Item* i : std::initializer_list<Item*>{&camera, &light, &item}) scene.GetRootSpace().AddItem(i);
  ASSERT_EQ(scene.PrepareToRender(&camera, 0), 0);
  // A null victim right after the preparation proves that the event came during it and not during
  // a later Render.
  EXPECT_EQ(item.victim, nullptr);
  // The shadow map was still drawn after the space had gone, so the preparation went on with the
  // remaining space.
  EXPECT_EQ(light.GetCascadesRendered(), 1);
  EXPECT_EQ(scene.GetPrivateRenderSpaces().GetLength(), 1u);
  scene.EndRender();
  scene.GetRootSpace().ClearItems();
  delete kept;
}

TEST_F(SceneFrameLifetime, ACameraDeletedAfterPreparingIsNoLongerTheFramesCamera) {
  for (const bool named : {false, true}) {
    auto* view = new Camera;
    scene.GetRootSpace().AddItem(view);
    // Named, or found as the first camera of the tree.
    scene.GetRootSpace().RemoveItem(&camera);
    // With a name the camera is handed in; with null the scene has to find it in the tree. The
    // fixture's camera was taken out so that view is the one to be found.
    ASSERT_EQ(scene.PrepareToRender(named ? view : nullptr, 0), 0);
    ASSERT_EQ(scene.GetCurrentCamera(), view);
    delete view;
    EXPECT_EQ(scene.GetCurrentCamera(), nullptr) << named;
    scene.Render(nullptr, -1);
    scene.EndRender();
    // Put back so that the next pass can remove it again and starts from the same tree.
    scene.GetRootSpace().AddItem(&camera);
  }
}

}  // namespace
