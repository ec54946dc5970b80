// The drawing and collision passes of spaces and items, seen through a
// render context that records what it is asked.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "scene_test_support.h"
#include "stand_in_filters.h"

namespace s3d_scene_render_test {

// A program that does nothing: only its identity counts.
using NamedShader = scene_test::PlainShader;

using namespace MirelGL;
using Space = S3DScene::Space;
using Item = S3DScene::Item;

// %g drops trailing zeros, so a coordinate of 1.0 prints as 1 and the expected logs can be written
// with plain integers. It keeps six significant digits, so three numbers with their punctuation
// fit in 64 characters.
std::string Vec(const S3DVector& v) {
  char text[64];
  std::snprintf(text, sizeof text, "(%g,%g,%g)", v.x, v.y, v.z);
  return text;
}

// Records the calls of the passes as text, one word each, and keeps its
// own transform stack (the distance tests read it back).
class RecordingContext : public S3DRenderContext {
 public:
  // The current place is saved but not reset, so an append after a push builds on the parent's
  // place.
  int32_t PushTransformation() override {
    log += "push ";
    stack.push_back(current);
    return 0;
  }
  // The word is logged even when the stack is empty; the current place then stays as it was. An
  // unmatched pop therefore shows up in the log rather than crashing the test.
  int32_t PopTransformation() override {
    log += "pop ";
    if (!stack.empty()) {
      current = stack.back();
      stack.pop_back();
    }
    return 0;
  }
  void AppendMatrixTransformation(const S3DMatrix& m, const S3DVector& p, const S3DColor* color = nullptr,
                                  int32_t transparency = 0) override {
    // The log gets the local position as passed in, not the accumulated one. That is why a child
    // space at (0,2,0) under a parent at (1,0,0) still logs append(0,2,0).
    log += "append" + Vec(p) + " ";
    // A null colour leaves the last one in place, so a test reads the colour of the latest append
    // that carried one.
    if (color) lastColor = *color;
    lastTransparency = transparency;
    // The position must be computed before the matrix changes, because p is given in the parent's
    // frame. With an identity matrix at (1,0,0), appending (0,2,0) gives (1,2,0).
    current.position = current.matrix * p + current.position;
    current.matrix = current.matrix * m;
  }
  void SetMatrixTransformation(const S3DMatrix& m, const S3DVector& p, const S3DColor* = nullptr,
                               int32_t = 0) override {
    // A set replaces the accumulated place instead of composing with it. The surrounding push and
    // pop still bring the parent's place back.
    log += "set" + Vec(p) + " ";
    setMatrix = m;
    current = Place{m, p};
  }
  // Only the place is tracked. The colour and transparency returned are constants, whatever
  // earlier appends passed in.
  void GetMatrixTransformation(S3DMatrix& m, S3DVector& p, S3DColor& color, int32_t& transparency) override {
    m = current.matrix;
    p = current.position;
    color = S3DColor{0xFFFFFFFF, 0};
    transparency = 0;
  }
  struct Place {
    S3DMatrix matrix;
    S3DVector position{0, 0, 0};
  };
  Place current;
  std::vector<Place> stack;
  void SetShadingFlag(uint64_t flags) override {
    char text[32];
    std::snprintf(text, sizeof text, "shading=%llx ", static_cast<unsigned long long>(flags));
    log += text;
    shading = flags;
  }
  uint64_t GetShadingFlag() override { return shading; }
  // The log tells only null from non-null. A test that cares which program is current has to
  // compare the shader field as well.
  void AttachCustomShader(MSystem::SObject* s) override {
    log += s ? "shader " : "noshader ";
    shader = s;
  }
  MSystem::SObject* GetCustomShader() override { return shader; }
  // Each 16-bit character is narrowed to a char, which keeps ASCII names readable. The element
  // count is logged but the values are not, so gain with one element reads uniform:gainx1.
  void SetCustomShaderUniform(const char16_t* name, int32_t, const void*, uint32_t count) override {
    log += "uniform:" + std::string(name, name + std::char_traits<char16_t>::length(name)) + "x" +
           std::to_string(count) + " ";
  }
  int32_t SetOptionalFeature(int32_t feature, int32_t param, const void*, uint32_t) override {
    log += "feature" + std::to_string(feature) + "=" + std::to_string(param) + " ";
    return 0;
  }
  std::string log;
  uint64_t shading = 0;
  MSystem::SObject* shader = nullptr;
  // Kept apart from the current place because the pop at the end of a draw restores that one; this
  // copy can still be read after Render returns.
  S3DMatrix setMatrix;
  S3DColor lastColor{};
  int32_t lastTransparency = 0;
};

// Writes the listener's events into the context's log.
struct Listener : S3DScene::ItemEventListener {
  // Pointing the listener at the context's own log puts events and context calls into one
  // sequence, so their relative order can be checked.
  explicit Listener(std::string* log, const char* tag) : m_log(log), m_tag(tag) {}
  void Say(const char* what) { *m_log += m_tag + std::string(".") + what + " "; }
  void OnItemEvent0(intptr_t) override { Say("event0"); }
  void OnPrepareToRender(intptr_t, intptr_t) override { Say("prepare"); }
  void OnItemRenderEvent(S3DScene*, int32_t) override { Say("layer"); }
  void OnItemRenderCollision(S3DScene*, S3DCollision*) override { Say("collision"); }
  void OnItemRenderModel(S3DScene*, S3DRenderContextInterface*, int32_t, int32_t) override { Say("model"); }
  void BeforeItemRenderModel(S3DScene*, S3DRenderContextInterface*, int32_t, int32_t) override { Say("before"); }
  void AfterItemRenderModel(S3DScene*, S3DRenderContextInterface*, int32_t, int32_t) override { Say("after"); }
  std::string* m_log;
  std::string m_tag;
};

// A space whose listener is set from outside (the serializers' way).
struct ListenedSpace : Space {
  void Listen(S3DScene::ItemEventListener* listener) { m_pListener = listener; }
};

// A scene whose camera state the test sets.
struct ViewScene : S3DScene {
  void SetView(const S3DMatrix& inverseView, const S3DVector& eye, const S3DVector& origin) {
    m_matInverseView = inverseView;
    m_vEye = eye;
    m_vOriginOffset = origin;
    m_vCamera = eye;
  }
};

TEST(SceneSpaceRender, OneLayerInOrderWithShaderAndStateRestored) {
  RecordingContext rc;
  ListenedSpace space;
  Listener spaceListener(&rc.log, "space");
  space.Listen(&spaceListener);
  space.SetLocalPosition(S3DVector{1, 0, 0});
  NamedShader shader;
  space.SetCustomShader(&shader);
  const float gain = 2.0f;
  space.SetParameter(u"gain", S3DShaderUniformValue::typeFloat, &gain, 1);
  space.GetLocalTransformForWrite().shadingOverride = 0x1;  // low 0x8 on
  Space child;
  child.SetLocalPosition(S3DVector{0, 2, 0});
  child.SetEffectiveLayerMask(1u << 9);
  Space otherLayer;
  otherLayer.SetEffectiveLayerMask(1u << 10);
  ASSERT_TRUE(space.AddSpace(&child));
  ASSERT_TRUE(space.AddSpace(&otherLayer));
  Item drawn, elsewhere, excluded, masked;
  Listener itemListener(&rc.log, "item");
  drawn.SetEventListener(&itemListener);
  // No draw layer is set here, yet the pass for layer 9 draws this item, so 9 is the layer an item
  // starts with.
  drawn.SetLocalPosition(S3DVector{0, 0, 3});
  elsewhere.SetDrawLayer(10);
  excluded.SetItemFlags(Item::itemRender | Item::itemExcluded);
  // The draw layer is 2, but the mask names layer 9, and that is enough for the pass at 9 to draw
  // it. Its render option of 6 appears as feature7=6, which tells it apart from the items that log
  // 4.
  masked.SetDrawLayer(2);
  masked.SetLayerMask(1u << 9);
  masked.SetRenderOption(6);
  space.AddItem(&drawn);
  space.AddItem(&elsewhere);
  space.AddItem(&excluded);
  child.AddItem(&masked);
  rc.shader = &shader;  // already current: not attached again
  rc.log.clear();
  space.Render(nullptr, &rc, 0, 9, 0, 0);
  // Child spaces come before the space's own items: the second line is the child with its masked
  // item, the third is the item called drawn. Neither the space masked to layer 10 nor the two
  // rejected items leave even a push. The uniforms are sent although the shader is not attached
  // again, and the shading flags return to 0 before the last pop.
  EXPECT_EQ(rc.log,
            "push append(1,0,0) shading=8 uniform:gainx1 space.before "
            "push append(0,2,0) push append(0,0,0) feature7=6 pop pop "
            "push append(0,0,3) feature7=4 item.before item.model item.after pop "
            "space.model space.after shading=0 pop ");
  // Another shader was current: attached for the contents, then put back.
  NamedShader previous;
  rc.shader = &previous;
  rc.log.clear();
  space.GetLocalTransformForWrite().shadingOverride = 0;
  space.Render(nullptr, &rc, 0, 10, 0, 0);
  // At layer 10 the first inner push and pop belong to the empty space called otherLayer, the
  // second pair to the item called elsewhere. With the override cleared there are no shading
  // words, and the second shader word is the earlier program going back.
  EXPECT_EQ(rc.log,
            "push append(1,0,0) shader uniform:gainx1 space.before push append(0,0,0) pop "
            "push append(0,0,0) feature7=4 pop space.model space.after shader pop ");
  EXPECT_EQ(rc.shader, &previous);
  // Hidden or excluded: nothing at all.
  for (uint32_t flag : {Space::spaceHidden, Space::spaceExcluded}) {
    // The first argument names the bits to set and the second the bits to clear, so each flag is
    // tested alone and removed again before the next.
    space.SetFlags(flag, 0);
    rc.log.clear();
    space.Render(nullptr, &rc, 0, 9, 0, 0);
    EXPECT_EQ(rc.log, "");
    space.SetFlags(0, flag);
  }
  // These are all locals, and the items go out of scope before the spaces that list them. Emptying
  // the lists first means no list outlives its members.
  child.ClearItems();
  space.ClearItems();
  space.ClearSpaces();
}

TEST(SceneSpaceRender, ANearTestThatRejectsDrawsNothingInside) {
  ViewScene scene;
  scene.SetView(S3DMatrix(), S3DVector{0, 0, 0}, S3DVector{0, 0, 0});
  RecordingContext rc;
  Space space;
  NamedShader shader;
  space.SetCustomShader(&shader);
  space.SetFlags(Space::spaceNearTest, 0);
  space.SetLocalPosition(S3DVector{0, 0, 100});  // within 300
  Item item;
  space.AddItem(&item);
  space.Render(&scene, &rc, 0, 9, 0, 0);
  // The space is placed before the distance is tested, so a rejection still logs a push and an
  // append and must still pop. The shader is not attached, because the test comes before any of
  // the contents.
  EXPECT_EQ(rc.log, "push append(0,0,100) pop ");
  // Far enough: drawn.
  rc.log.clear();
  space.SetLocalPosition(S3DVector{0, 0, 1000});
  space.Render(&scene, &rc, 0, 9, 0, 0);
  EXPECT_NE(rc.log.find("feature7=4"), std::string::npos) << rc.log;
  space.ClearItems();
}

TEST(SceneSpaceRender, ShadingOverridesComposeByTable) {
  // These two flags lie in the upper 32 bits of the shading word. In the cases below, override
  // bits from own and bits are combined: bit 0 gives 0x8 and bit 1 gives 0x80000. A bit in the
  // upper 16 cancels its partner 16 places lower, so own 0x10000 defeats bits 0x1 and the incoming
  // 0x8 is dropped too.
  constexpr uint64_t kHigh10 = uint64_t{0x10} << 32, kHigh20 = uint64_t{0x20} << 32;
  struct Case {
    uint64_t flags;
    uint32_t own, bits;
    uint64_t expected;
  } cases[] = {
      {0, 0, 0, 0},
      {0x8 | 0x80000 | kHigh10 | kHigh20 | 0x3, 0, 0, 0x3},  // the four bits follow the overrides only
      {0, 0x1, 0, 0x8},
      {0, 0, 0x2, 0x80000},
      {0, 0x4, 0x10, kHigh10 | kHigh20},
      {0x8, 0x10000, 0x1, 0},  // switched off by the high half
      {0x100, 0x8, 0x20, 0x100},  // bits 3 and 5 drive nothing
  };
  for (const Case& c : cases)
    EXPECT_EQ(Space::ComposeShadingFlags(c.flags, c.own, c.bits), c.expected)
        << std::hex << c.flags << " " << c.own << " " << c.bits;
}

TEST(SceneItemRender, FlagsCameraFormsAndDistanceTests) {
  ViewScene scene;
  // Turns (1,0,0) into (0,1,0), so a rotated offset is easy to tell from an unrotated one in the
  // log.
  const S3DMatrix quarter(0, -1, 0, 1, 0, 0, 0, 0, 1);
  scene.SetView(quarter, S3DVector{10, 0, 0}, S3DVector{0, 0, 5});
  RecordingContext rc;
  Item item;
  item.SetLocalPosition(S3DVector{1, 0, 0});
  item.GetLocalTransformForWrite().transparency = 56;
  // With the item at (1,0,0), the eye at (10,0,0) and the origin offset (0,0,5), flag 0x20 adds
  // all three to give (11,0,5). Flag 0x40 turns the item's offset by the inverse view first,
  // giving (10,1,5). Flag 0x10 adds only the origin offset, giving (1,0,5). For 0x201 the item is
  // 9 units from the camera and is rejected after its append.
  struct Case {
    uint32_t flags;
    const char* log;
  } cases[] = {
      {0x0, ""},  // not drawn: no push either
      {0x1, "push append(1,0,0) feature7=4 pop "},
      {0x21, "push set(11,0,5) feature7=4 pop "},
      {0x41, "push set(10,1,5) feature7=4 pop "},
      {0x11, "push set(1,0,5) feature7=4 pop "},
      {0x201, "push append(1,0,0) pop "},  // within the near distance of the camera at (10, 0, 0)
      {0x221, "push set(11,0,5) feature7=4 pop "},  // camera-relative: no near test
  };
  for (const Case& c : cases) {
    item.SetItemFlags(c.flags);
    rc.log.clear();
    item.Render(&scene, &rc, 0, 0);
    EXPECT_EQ(rc.log, c.log) << std::hex << c.flags;
  }
  // The item's own colour record, the alpha from its transparency.
  item.SetItemFlags(0x1);
  item.Render(&scene, &rc, 0, 0);
  // The alpha byte is 255 - 56 = 199, which is 0xC7; the other three bytes stay at full.
  EXPECT_EQ(rc.lastColor.rgbMul, 0xC7FFFFFFu);
  EXPECT_EQ(rc.lastTransparency, 56);
  // Facing the view turns the matrix too.
  item.SetItemFlags(0x41);
  item.Render(&scene, &rc, 0, 0);
  // The item's own matrix is still the identity, so the matrix that was set equals the inverse
  // view itself.
  scene_test::ExpectNear(rc.setMatrix, quarter);
}

// Keeps the collector's place when it is asked to draw its collision.
struct CollisionItem : Item {
  // Reads the place accumulated by the spaces and the item at the moment of the call, which is
  // gone once the pass has popped it.
  void DrawCollision(S3DScene*, S3DCollision* collector) override {
    S3DColor color{};
    int32_t transparency = 0;
    collector->GetMatrixTransformation(matrix, position, color, transparency);
    ++calls;
  }
  S3DMatrix matrix;
  S3DVector position;
  int calls = 0;
};

TEST(SceneCollisionPass, ItemsAndSpacesPlaceTheCollector) {
  S3DCollision collector;
  Space space;
  space.SetLocalPosition(S3DVector{0, 5, 0});
  space.SetEffectiveLayerMask(1u << 9);
  Space child;
  child.SetLocalPosition(S3DVector{1, 0, 0});
  child.SetEffectiveFlags(Item::itemCollision);
  child.SetEffectiveLayerMask(1u << 9);
  ASSERT_TRUE(space.AddSpace(&child));
  CollisionItem item, other, off;
  item.SetItemFlags(Item::itemCollision);
  item.SetLocalPosition(S3DVector{0, 0, 2});
  other.SetItemFlags(Item::itemCollision);
  other.SetDrawLayer(11);  // not in the mask asked for
  // Its layer would match, but it lacks the collision flag, so this item checks the flag test
  // apart from the layer test.
  off.SetItemFlags(Item::itemRender);
  child.AddItem(&item);
  child.AddItem(&other);
  child.AddItem(&off);
  space.RenderCollision(nullptr, &collector, S3DScene::kStaticCollisionLayers);
  EXPECT_EQ(item.calls, 1);
  EXPECT_EQ(other.calls, 0);
  EXPECT_EQ(off.calls, 0);
  // The three offsets add up: (0,5,0) from the outer space, (1,0,0) from the child and (0,0,2)
  // from the item.
  scene_test::ExpectNear(item.position, S3DVector{1, 5, 2});
  // The collector's stack is back where it was.
  S3DMatrix m;
  S3DVector p;
  S3DColor color{};
  int32_t transparency = 0;
  collector.GetMatrixTransformation(m, p, color, transparency);
  scene_test::ExpectNear(p, S3DVector{0, 0, 0});
  child.ClearItems();
  space.ClearSpaces();
}

TEST(ScenePreparation, LayersReachChildrenItemsAndListeners) {
  std::string log;
  ListenedSpace space, child;
  Listener spaceListener(&log, "space"), childListener(&log, "child"), itemListener(&log, "item");
  space.Listen(&spaceListener);
  child.Listen(&childListener);
  child.SetEffectiveLayerMask(1u << 4);
  ASSERT_TRUE(space.AddSpace(&child));
  Item item, masked;
  item.SetEventListener(&itemListener);
  item.SetDrawLayer(4);
  item.SetItemFlags(0);  // item flags are not tested here
  masked.SetLayerMask(1u << 4);
  masked.SetEventListener(&itemListener);
  space.AddItem(&item);
  child.AddItem(&masked);
  space.PrepareToRender(nullptr, 4);
  // Each space handles its child spaces first, then its own items, then its own listener. The
  // first item.layer is therefore the masked item inside the child, and the second is the item
  // held by the outer space.
  EXPECT_EQ(log, "item.layer child.layer item.layer space.layer ");
  log.clear();
  space.PrepareToRender(nullptr, 5);
  // The child's mask and the item's layer both leave out 5, but the listener of the space the call
  // starts from is told regardless.
  EXPECT_EQ(log, "space.layer ");
  log.clear();
  space.BroadcastEvent0(7);
  EXPECT_EQ(log, "item.event0 child.event0 item.event0 space.event0 ");
  child.ClearItems();
  space.ClearItems();
  space.ClearSpaces();
}

// Both drawing passes down a chain 100,000 deep: each space placed once
// and its state undone, the item at the bottom reached, no call nesting.
struct DrawnItem : Item {
  void Draw(S3DScene*, S3DRenderContextInterface*, int32_t, int32_t) override { ++draws; }
  int draws = 0;
};

TEST(SceneSpaceRender, DeepChainsDrawWithoutNesting) {
  constexpr int kDepth = 100000;
  std::vector<Space*> chain;
  chain.reserve(kDepth);
  for (int i = 0; i < kDepth; ++i) {
    chain.push_back(new Space);
    chain.back()->SetLocalPosition(S3DVector{1, 0, 0});
    // Both passes run over the same chain, so every space carries the render bit and the collision
    // bit.
    chain.back()->SetEffectiveFlags(1 | Item::itemCollision);
    chain.back()->SetEffectiveLayerMask(1u << 9);
    if (i) {
      ASSERT_TRUE(chain[i - 1]->AddSpace(chain.back()));
    }
  }
  // Changes the shading flags halfway down, so the lower half is drawn under an override that has
  // to be undone on the way back up; the check for 0 below depends on it.
  chain[kDepth / 2]->GetLocalTransformForWrite().shadingOverride = 0x1;
  DrawnItem drawn;
  CollisionItem hit;
  hit.SetItemFlags(Item::itemCollision);
  chain.back()->AddItem(&drawn);
  chain.back()->AddItem(&hit);
  RecordingContext context;
  chain.front()->Render(nullptr, &context, 0, 9, 0, 0);
  EXPECT_EQ(drawn.draws, 1);
  EXPECT_TRUE(context.stack.empty());
  EXPECT_EQ(context.GetShadingFlag(), 0u);
  S3DCollision collector;
  chain.front()->RenderCollision(nullptr, &collector, 1u << 9);
  EXPECT_EQ(hit.calls, 1);
  // Each space adds one unit along x, the first included, and the item adds none, so x equals the
  // depth.
  scene_test::ExpectNear(hit.position, S3DVector{kDepth, 0, 0}, 1e-6);
  chain.back()->ClearItems();
  // The two items are locals and were taken out of the list above. The spaces were made with new
  // and are deleted here one by one, parents before children.
  for (Space* s : chain) delete s;
}

}  // namespace
