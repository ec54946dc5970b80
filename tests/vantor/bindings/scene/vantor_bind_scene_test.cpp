// Scene from scripts over a scene built here (and over the scene part of a
// script-made scene sprite): the new scene's settings, parallax values
// against the view pair, checked Pointers that change nothing, the fog
// buffer's untouched bytes, root-space members listed once, the main
// camera by its composer class, and the sprite's own projection,
// parallax, lock and update request. The heaps' counts come back after
// every test (the fixture).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_own_call_hold.h"
#include "platform/clock.h"
#include "system/s_scoped_locks.h"
#include "tests/support/eventually.h"
#include "tests/vantor/bindings/scene/scene_binding_fixture.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {
void Quillon4_Scene_enableGlobalFog(LContext& context);
void Quillon4_Scene_setBackColor(LContext& context);
}  // namespace Vantor::Binding

namespace VantorCompilerTest {
namespace vantor_bind_scene_test {

using MirelGL::S3DScene;
using MirelGL::S3DSceneComposer;
using MirelGL::S3DSceneSprite;
using Space = S3DSceneComposer::SpaceSerializer;
using CameraSerializer = S3DSceneComposer::CameraSerializer;

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// A scene whose own lock notes, each time it is asked for, how many levels
// of the scene lock the asking thread holds (-1 marks a new call) and how
// long the ask may wait (waits, beside each level).
class WitnessScene : public S3DScene {
 public:
  int32_t Lock(int64_t timeoutMs, int64_t reserved) override {
    seen.push_back(S3DScene::GetGlobalLockCount());
    waits.push_back(timeoutMs);
    return S3DScene::Lock(timeoutMs, reserved);
  }
  std::vector<int32_t> seen;
  std::vector<int64_t> waits;
};

// What the natives hand out: the scene, two composition spaces, a
// composer camera and a plain scene camera; the witness scene.
struct Built {
  WitnessScene* witness = nullptr;
  S3DScene* scene = nullptr;
  Space* spaces[3] = {};
  CameraSerializer* composerCamera = nullptr;
  S3DScene::Camera* plainCamera = nullptr;
};
Built& World() {
  static Built built;
  return built;
}

void SceneNative(LContext& context) { Vantor::Binding::ReturnEngineObject(context, u"Quillon4.Scene", World().scene); }
void SpaceNative(LContext& context) {
  LNativeArguments arguments(context);
  const int64_t i = arguments.NextInt64();
  Vantor::Binding::ReturnEngineObject(
      context, u"Quillon4.SceneSpace",
      i >= 0 && i < 3 ? static_cast<S3DSceneComposer::ItemSerializer*>(World().spaces[i]) : nullptr);
}
void CameraNative(LContext& context) {
  LNativeArguments arguments(context);
  const int64_t i = arguments.NextInt64();
  MSystem::SObject* camera = i == 0 ? static_cast<S3DSceneComposer::ItemSerializer*>(World().composerCamera)
                                    : static_cast<MSystem::SObject*>(World().plainCamera);
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneItem", camera);
}
// The same engine object as a Quillon4.Scene (other bindings hand a scene
// sprite's scene out so).
void AsSceneNative(LContext& context) {
  LNativeArguments arguments(context);
  std::shared_ptr<LReference> reference = Vantor::Binding::ReferenceFrom(arguments.NextNativeObject());
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.Scene", reference ? reference->GetTarget() : nullptr);
}

void WitnessNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.Scene", static_cast<S3DScene*>(World().witness));
}
void MarkNative(LContext&) {
  World().witness->seen.push_back(-1);
  World().witness->waits.push_back(0);
}
void SceneLocksNative(LContext& context) { Vantor::Binding::ReturnInteger(context, S3DScene::GetGlobalLockCount()); }
// The script calls that began (the frame thread follows them).
std::atomic<int>& Ticks() {
  static std::atomic<int> ticks{0};
  return ticks;
}
void TickNative(LContext&) { ++Ticks(); }
void RootAsSpaceNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneSpace", &World().scene->GetRootSpace());
}

constexpr char16_t kScene[] =
    u"native Quillon4.Scene scene();\nnative Quillon4.SceneSpace space(long i);\n"
    u"native Quillon4.SceneItem camera(long i);\nnative Quillon4.Scene asScene(Object o);\n"
    u"class Box extends Quillon4.SceneCustomItem { public Box() : SceneCustomItem(\"box\") { } }\n"
    u"class Note { public long value; }\n"
    u"struct Fog { int colour; int pad; double start; double end; }\n"
    u"Box box; Quillon4.SceneSpace doomed; Quillon4.SceneSprite sprite; double d[3]; double first[1];\n"
    u"long shading() { return scene().getShadingMethod(); }\n"
    u"long setShading(long v) { scene().setShadingMethod((int)v); return scene().getShadingMethod(); }\n"
    u"long distances() { d[0] = scene().getVisibleNearDistance(); d[1] = scene().getVisibleFarDistance(); capture(d, 16); return 0; }\n"
    u"long setDistances() { scene().setVisibleDistance(1000.0, 10.0); return 0; }\n"
    u"long stage() { return scene().getCurrentRenderingStage() * 100 + scene().getCurrentRenderingPhase(); }\n"
    u"long back() { int c[1]; c[0] = 77; long r = scene().getBackColor(c) ? 1 : 0; capture(c, 4); return r; }\n"
    u"long setBack(long colour, long on) { int c[1]; c[0] = (int)colour; scene().setBackColor(c, on != 0); return 0; }\n"
    u"long shortBack() { uint8 c[2]; scene().setBackColor(c, true); return 0; }\n"
    u"long nullBack() { scene().getBackColor(null); return 0; }\n"
    u"long fog() { uint8 f[24]; for (int i = 0; i < 24; i++) f[i] = (uint8)170; long r = scene().getGlobalFog(f) ? 1 : 0;\n"
    u"  capture(f, 24); return r; }\n"
    u"long setFog(long on) { Fog f; f.colour = 0x112233; f.pad = 5; f.start = 2.5; f.end = 99.0; scene().setGlobalFog(f, on != 0); return 0; }\n"
    u"long enableFog(long on) { scene().enableGlobalFog(on != 0); return 0; }\n"
    u"long shortFog() { uint8 f[23]; scene().setGlobalFog(f, true); return 0; }\n"
    u"long parallaxOf(Quillon4.Scene s) { double a[1]; double b[1]; double c[1]; long r = s.getParallax(a, b, c) ? 1 : 0;\n"
    u"  d[0] = a[0]; d[1] = b[0]; d[2] = c[0]; capture(d, 24); return r; }\n"
    u"long parallax() { return parallaxOf(scene()); }\n"
    u"long setParallax() { scene().setParallax(0.25, 2.0, -0.5); return 0; }\n"
    u"long views() { uint8 a[112]; uint8 b[112]; return scene().getParallaxParam(a, b) ? 1 : 0; }\n"
    u"long setViews() { uint8 a[112]; uint8 b[112]; for (int i = 0; i < 112; i++) { a[i] = (uint8)i; b[i] = (uint8)(200 - i); }\n"
    u"  scene().setParallaxParam(a, b); return 0; }\n"
    u"long readView(long which) { uint8 a[112]; uint8 b[112]; long r = scene().getParallaxParam(a, b) ? 1 : 0;\n"
    u"  if (which == 0) capture(a, 112); else capture(b, 112); return r; }\n"
    u"long nullParallax() { first[0] = 42.0; double c[1]; scene().getParallax(first, null, c); return 0; }\n"
    u"long shortViews() { uint8 a[112]; uint8 b[111]; scene().setParallaxParam(a, b); return 0; }\n"
    u"long readFirst() { capture(first, 8); return 0; }\n"
    u"long projection() { capture(scene().getProjection(), 28); return 0; }\n"
    u"long projectOn(Quillon4.Scene s) { float p[7]; p[0] = 640; p[1] = 480; p[2] = 800; p[3] = 2; p[4] = 0.5; p[5] = 1; p[6] = 500;\n"
    u"  s.setProjection(p); capture(s.getProjection(), 28); return 0; }\n"
    u"long setProjection() { return projectOn(scene()); }\n"
    u"long shortProjection() { float p[6]; scene().setProjection(p); return 0; }\n"
    u"long addBox() { box = new Box(); keep(box); scene().addSceneItem(box); scene().addSceneItem(box); return 0; }\n"
    u"long newBox() { box = new Box(); return 0; }\n"
    u"long readdBox() { scene().addSceneItem(box); return 0; }\n"
    u"long detachBox() { scene().detachSceneItem(box); return 0; }\n"
    u"long dropBox() { box = null; return 0; }\n"
    u"long addSpace(long i) { scene().addSceneItem(space(i)); return 0; }\n"
    u"long detachSpace(long i) { scene().detachSceneItem(space(i)); return 0; }\n"
    u"long keepDoomed() { doomed = space(2); return 0; }\n"
    u"long others() { scene().addSceneItem(new Quillon4.Material()); scene().detachSceneItem(new Quillon4.Material());\n"
    u"  scene().addSceneItem(scene()); scene().addSceneItem(doomed); scene().detachSceneItem(doomed); return 0; }\n"
    u"long addNull() { scene().addSceneItem(null); return 0; }\n"
    u"long detachNull() { scene().detachSceneItem(null); return 0; }\n"
    u"long addPlain() { scene().addSceneItem(new Note()); return 0; }\n"
    u"long setCamera(long i) { scene().setMainCamera(camera(i)); return 0; }\n"
    u"long cameraOnly() { return scene().getMainCamera() == null ? 0 : 1; }\n"
    u"long clearCamera() { scene().setMainCamera(null); return 0; }\n"
    u"long materialCamera() { scene().setMainCamera(new Quillon4.Material()); return 0; }\n"
    u"long mainCamera() { Quillon4.SceneCamera c = scene().getMainCamera(); keep(c); if (c == null) return 0;\n"
    u"  return c == scene().getMainCamera() ? 2 : 1; }\n"
    u"long plainUpdate() { scene().postSceneUpdate(); return 0; }\n"
    u"long makeSprite() { sprite = new Quillon4.SceneSprite(); keep(sprite); return 0; }\n"
    u"long spriteParallax() { asScene(sprite).setParallax(0.1, 2.0, 0.3); return parallaxOf(asScene(sprite)); }\n"
    u"long spriteProjection() { return projectOn(asScene(sprite)); }\n"
    u"long spriteCamera() { asScene(sprite).setMainCamera(camera(0)); return 0; }\n"
    u"long spriteUpdate() { asScene(sprite).postSceneUpdate(); return 0; }\n"
    // The bindings under declarations that pass any int as the switch.
    u"native void fogSwitch(Quillon4.Scene s, int on);\nnative void backSwitch(Quillon4.Scene s, Pointer c, int on);\n"
    u"long rawFog(long on) { fogSwitch(scene(), (int)on); uint8 f[24]; return scene().getGlobalFog(f) ? 1 : 0; }\n"
    u"long rawBack(long on) { int c[1]; c[0] = 9; backSwitch(scene(), c, (int)on); return scene().getBackColor(c) ? 1 : 0; }\n"
    // The witness scene's calls, each after a mark; the scene lock levels
    // the script's thread holds outside them.
    u"native Quillon4.Scene witness();\nnative void mark();\nnative long sceneLocks();\n"
    u"native Quillon4.SceneSpace rootAsSpace();\n"
    u"long witnessed() { Quillon4.Scene w = witness(); float p[7]; double a[1]; int c[1];\n"
    u"  mark(); w.setShadingMethod(3); mark(); w.getProjection(); mark(); w.setProjection(p); mark(); w.getParallax(a, a, a);\n"
    u"  mark(); w.setBackColor(c, true); mark(); w.addSceneItem(space(0)); mark(); w.detachSceneItem(space(0));\n"
    u"  mark(); w.getMainCamera(); mark(); w.postSceneUpdate(); return sceneLocks(); }\n"
    u"long sceneOverSpace() { asScene(space(0)).getShadingMethod(); return 0; }\n"
    u"long nullScene() { Quillon4.Scene s = null; s.setShadingMethod(2); return 0; }\n"
    u"long nullSceneAdd() { Quillon4.Scene s = null; s.addSceneItem(space(0)); return 0; }\n"
    u"long spaceAdd(long to, long what) { return space(to).addChild(space(what)) ? 1 : 0; }\n"
    u"long spaceRemove(long from, long what) { return space(from).removeChild(space(what)) ? 1 : 0; }\n"
    u"long rootAdd() { return rootAsSpace().addChild(space(0)) ? 1 : 0; }\n"
    u"long nullSpaceAdd() { Quillon4.SceneSpace s = null; return s.addChild(space(0)) ? 1 : 0; }\n"
    u"long spaceAddNull() { return space(0).addChild(null) ? 1 : 0; }\n"
    u"native void tick();\n"
    u"long spriteCalls(long n) { float p[7]; p[0] = 640; p[1] = 480; p[2] = 800; p[3] = 1; p[4] = 1; p[5] = 1; p[6] = 500;\n"
    u"  for (long i = 0; i < n; i++) { tick(); asScene(sprite).setProjection(p); asScene(sprite).setParallax(0.1, 2.0, 0.3);\n"
    u"    asScene(sprite).addSceneItem(space(0)); asScene(sprite).detachSceneItem(space(0)); } return n; }\n";

class SceneScript : public scene_binding::LongCallScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    Built& world = World();
    world.scene = new S3DScene;
    world.witness = new WitnessScene;
    for (Space*& space : world.spaces) space = new Space;
    world.composerCamera = new CameraSerializer;
    world.plainCamera = new S3DScene::Camera;
    m_vm->AddNativeFunction(u"scene", SceneNative);
    m_vm->AddNativeFunction(u"space", SpaceNative);
    m_vm->AddNativeFunction(u"camera", CameraNative);
    m_vm->AddNativeFunction(u"asScene", AsSceneNative);
    m_vm->AddNativeFunction(u"witness", WitnessNative);
    m_vm->AddNativeFunction(u"mark", MarkNative);
    m_vm->AddNativeFunction(u"sceneLocks", SceneLocksNative);
    m_vm->AddNativeFunction(u"rootAsSpace", RootAsSpaceNative);
    m_vm->AddNativeFunction(u"tick", TickNative);
    m_vm->AddNativeFunction(u"fogSwitch", Vantor::Binding::Quillon4_Scene_enableGlobalFog);
    m_vm->AddNativeFunction(u"backSwitch", Vantor::Binding::Quillon4_Scene_setBackColor);
    Script(kScene);
  }
  void TearDown() override {
    ReleaseInstances();
    Built& world = World();
    delete world.scene;
    delete world.witness;
    for (Space* space : world.spaces) delete space;
    delete world.composerCamera;
    delete world.plainCamera;
    world = Built();
    StructureScript::TearDown();
  }
  std::vector<double> Doubles() const {
    std::vector<double> values(Captured().size() / 8);
    std::memcpy(values.data(), Captured().data(), values.size() * 8);
    return values;
  }
  std::vector<float> Floats() const {
    std::vector<float> values(Captured().size() / 4);
    std::memcpy(values.data(), Captured().data(), values.size() * 4);
    return values;
  }
  S3DScene& Scene() { return *World().scene; }
  S3DScene::Space& Root() { return World().scene->GetRootSpace(); }
  // The scene item of the script's box (kept when it was made).
  S3DScene::Item* BoxItem() {
    auto* common = KeptEngine<S3DSceneComposer::ItemCommonSerializer>();
    return common ? common->GetItem() : nullptr;
  }
};

TEST_F(SceneScript, ANewSceneShowsItsDefaults) {
  EXPECT_EQ(Value(u"shading"), 4);
  Value(u"distances");
  EXPECT_EQ(Doubles(), (std::vector<double>{300.0, 5000.0}));
  EXPECT_EQ(Value(u"stage"), 21);  // stage 0, phase 21
  EXPECT_EQ(Value(u"back"), 0);
  EXPECT_EQ(WordAt(Captured().data(), 0), 0u);
  EXPECT_EQ(Value(u"fog"), 0);
  ASSERT_EQ(Captured().size(), 24u);
  EXPECT_EQ(WordAt(Captured().data(), 0), 0u);
  double startEnd[2];
  std::memcpy(startEnd, Captured().data() + 8, 16);
  EXPECT_EQ(startEnd[0], 0.0);
  EXPECT_EQ(startEnd[1], 10000.0);
  EXPECT_EQ(Value(u"parallax"), 1);
  EXPECT_EQ(Doubles(), (std::vector<double>{0.0, 1.0, 0.0}));
  EXPECT_EQ(Value(u"views"), 0);
  Value(u"projection");
  EXPECT_EQ(Floats(), (std::vector<float>{320, 240, 1000, 1, 1, 10, 10000}));
  EXPECT_EQ(Value(u"cameraOnly"), 0);
}

TEST_F(SceneScript, ValuesAreStoredAsGiven) {
  // Shading: 32 bits read back without sign extension.
  for (const auto& c : {std::pair<int64_t, int64_t>{8, 8}, {-1, 4294967295}, {0x7FFFFFFF, 0x7FFFFFFF}})
    EXPECT_EQ(Value(u"setShading", {c.first}), c.second) << c.first;
  Value(u"setDistances");
  Value(u"distances");
  EXPECT_EQ(Doubles(), (std::vector<double>{1000.0, 10.0}));
  Value(u"setBack", {0xFF336699, 1});
  EXPECT_EQ(Value(u"back"), 1);
  EXPECT_EQ(WordAt(Captured().data(), 0), 0xFF336699u);
  Value(u"setBack", {5, 0});
  EXPECT_EQ(Value(u"back"), 0);
  EXPECT_EQ(WordAt(Captured().data(), 0), 5u);
  Value(u"setProjection");
  EXPECT_EQ(Floats(), (std::vector<float>{640, 480, 800, 2, 0.5f, 1, 500}));
  S3DScene::ScreenProjection current;
  Scene().GetCurrentProjection(current);
  EXPECT_EQ(current.x, 640.0f);  // the working copy too
  EXPECT_EQ(current.zFar, 500.0f);
}

// A switch is the low eight bits of the argument's low 32.
TEST_F(SceneScript, SwitchesAreTheirLowEightBits) {
  const struct {
    int64_t argument, on;
  } cases[] = {{1, 1}, {0x100, 0}, {0x101, 1}, {0x80, 1}, {-256, 0}, {0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(Value(u"rawFog", {c.argument}), c.on) << c.argument;
    EXPECT_EQ(Value(u"rawBack", {c.argument}), c.on) << c.argument;
  }
}

TEST_F(SceneScript, TheFogBufferKeepsItsReservedBytes) {
  Value(u"setFog", {1});
  EXPECT_EQ(Value(u"fog"), 1);
  const uint8_t* fog = Captured().data();
  EXPECT_EQ(WordAt(fog, 0), 0x112233u);
  EXPECT_EQ(WordAt(fog, 1), 0xAAAAAAAAu);  // neither read nor written
  double startEnd[2];
  std::memcpy(startEnd, fog + 8, 16);
  EXPECT_EQ(startEnd[0], 2.5);
  EXPECT_EQ(startEnd[1], 99.0);
  Value(u"enableFog", {0});
  EXPECT_EQ(Value(u"fog"), 0);
  EXPECT_EQ(WordAt(Captured().data(), 0), 0x112233u);  // only the switch changed
  Value(u"enableFog", {1});
  EXPECT_EQ(Value(u"fog"), 1);
}

TEST_F(SceneScript, TheParallaxValuesAndTheViewPairTakeTurns) {
  Value(u"setParallax");
  Value(u"setViews");
  // The values stay as last set, but the pair is in force.
  EXPECT_EQ(Value(u"parallax"), 0);
  EXPECT_EQ(Doubles(), (std::vector<double>{0.25, 2.0, -0.5}));
  for (int64_t which : {0, 1}) {
    EXPECT_EQ(Value(u"readView", {which}), 1);
    ASSERT_EQ(Captured().size(), 112u);
    for (size_t i = 0; i < 112; i++)
      ASSERT_EQ(Captured()[i], uint8_t(which == 0 ? i : 200 - i)) << which << " " << i;  // the tail words too
  }
  Value(u"setParallax");
  EXPECT_EQ(Value(u"views"), 0);
  EXPECT_EQ(Value(u"parallax"), 1);
}

TEST_F(SceneScript, NullOrShortPointersRaiseAndChangeNothing) {
  Value(u"setBack", {0x123456, 1});
  Value(u"setFog", {1});
  Value(u"setParallax");
  for (const char16_t* name : {u"shortBack", u"nullBack", u"shortFog", u"shortViews", u"shortProjection"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
  EXPECT_EQ(Value(u"back"), 1);
  EXPECT_EQ(WordAt(Captured().data(), 0), 0x123456u);
  EXPECT_EQ(Value(u"fog"), 1);
  EXPECT_EQ(WordAt(Captured().data(), 0), 0x112233u);
  EXPECT_EQ(Value(u"views"), 0);
  Value(u"projection");
  EXPECT_EQ(Floats(), (std::vector<float>{320, 240, 1000, 1, 1, 10, 10000}));
  // A missing second Pointer: the first is left as it was.
  EXPECT_EQ(Raised(u"nullParallax"), kNullText);
  Value(u"readFirst");
  EXPECT_EQ(Doubles(), (std::vector<double>{42.0}));
}

TEST_F(SceneScript, RootMembersAreListedOnceAndLeaveTheirFormerSpace) {
  Value(u"addBox");  // added twice
  S3DScene::Item* item = BoxItem();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Root().GetItemCount(), 1u);
  EXPECT_EQ(Root().GetItem(0), item);
  EXPECT_EQ(item->GetOwnerSpace(), &Root());
  Value(u"detachBox");
  EXPECT_EQ(Root().GetItemCount(), 0u);
  Value(u"detachBox");  // not there: nothing
  // From a space into the root: the space no longer lists it.
  Space* space = World().spaces[0];
  space->AddItem(item);
  Value(u"readdBox");
  EXPECT_EQ(space->GetItemCount(), 0u);
  EXPECT_EQ(Root().GetItemCount(), 1u);
  // A space moves the same way, and its own members come along.
  World().spaces[1]->AddSpace(space);
  Value(u"addSpace", {0});
  Value(u"addSpace", {0});
  EXPECT_EQ(World().spaces[1]->GetSpaceCount(), 0u);
  EXPECT_EQ(Root().GetSpaceCount(), 1u);
  EXPECT_EQ(space->GetOwnerSpace(), &Root());
  Value(u"detachSpace", {0});
  EXPECT_EQ(Root().GetSpaceCount(), 0u);
}

// The root would keep a pointer to the dead item otherwise.
TEST_F(SceneScript, ADroppedItemLeavesTheRootList) {
  Value(u"newBox");
  Value(u"readdBox");
  ASSERT_EQ(Root().GetItemCount(), 1u);
  Value(u"dropBox");
  EXPECT_EQ(Root().GetItemCount(), 0u);
}

TEST_F(SceneScript, OtherObjectsAreIgnoredAndNullRaises) {
  Value(u"keepDoomed");
  delete World().spaces[2];
  World().spaces[2] = nullptr;
  // A material, the scene itself and a space that died: nothing, no raise.
  Value(u"others");
  EXPECT_EQ(Root().GetItemCount() + Root().GetSpaceCount(), 0u);
  for (const char16_t* name : {u"addNull", u"detachNull", u"addPlain"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
}

TEST_F(SceneScript, TheMainCameraIsHandedOutByItsComposerClass) {
  Value(u"setCamera", {0});
  EXPECT_EQ(Scene().GetMainCamera(), static_cast<S3DScene::Camera*>(World().composerCamera));
  EXPECT_EQ(Value(u"mainCamera"), 1);  // a new object each call
  ASSERT_TRUE(Kept());
  EXPECT_EQ(std::u16string(Kept()->m_class->m_name), u"SceneCamera");
  EXPECT_EQ(KeptEngine<S3DScene::Camera>(), static_cast<S3DScene::Camera*>(World().composerCamera));
  Kept().Reset();
  // A scene camera that is no composer camera is kept but not handed out.
  Value(u"setCamera", {1});
  EXPECT_EQ(Scene().GetMainCamera(), World().plainCamera);
  EXPECT_EQ(Value(u"cameraOnly"), 0);
  // Null, or another kind of object, clears it.
  for (const char16_t* clear : {u"clearCamera", u"materialCamera"}) {
    Value(u"setCamera", {0});
    Value(clear);
    EXPECT_EQ(Scene().GetMainCamera(), nullptr) << LString(clear).ToMultiByte();
    EXPECT_EQ(Value(u"mainCamera"), 0);
  }
  // The camera's death clears the scene's reference.
  Value(u"setCamera", {0});
  delete World().composerCamera;
  World().composerCamera = nullptr;
  EXPECT_EQ(Value(u"cameraOnly"), 0);
  Value(u"plainUpdate");  // nothing on a plain scene
}

// Counts the whole-sprite updates its child posts.
struct CountingParent : MirelGL::MGLSprite {
  int updates = 0;
  void PostUpdate(const MirelGL::MGLImageRect* rect) override {
    ++updates;
    MirelGL::MGLSprite::PostUpdate(rect);
  }
};

TEST_F(SceneScript, ASceneSpritesOwnOperationsAreReached) {
  Value(u"makeSprite");
  auto* sprite = dynamic_cast<S3DSceneSprite*>(KeptEngine<S3DScene>());
  ASSERT_NE(sprite, nullptr);
  // The sprite keeps its parallax in single precision, sprite side too.
  Value(u"spriteParallax");
  EXPECT_EQ(Doubles(), (std::vector<double>{double(0.1f), 2.0, double(0.3f)}));
  EXPECT_EQ(sprite->MirelGL::MGLSprite::GetParallax(), double(0.1f));
  // The projection reaches the sprite's screen.
  Value(u"spriteProjection");
  EXPECT_EQ(Floats(), (std::vector<float>{640, 480, 800, 2, 0.5f, 1, 500}));
  float screen[3] = {};
  double scale = 0, aspect = 0;
  sprite->GetProjectionScreen(screen, &scale, &aspect);
  EXPECT_EQ(screen[0], 640.0f);
  EXPECT_EQ(screen[2], 800.0f);
  EXPECT_EQ(scale, 2.0);
  EXPECT_EQ(aspect, 0.5);
  // The main camera is set under the sprite's lock: held on another
  // thread, the call waits for it.
  std::atomic<bool> locked{false}, released{false};
  std::thread holder([&] {
    static_cast<S3DScene*>(sprite)->Lock();
    locked = true;
    platform::Sleep(30);
    released = true;
    static_cast<S3DScene*>(sprite)->Unlock();
  });
  while (!locked) std::this_thread::yield();
  Value(u"spriteCamera");
  EXPECT_TRUE(released);
  holder.join();
  EXPECT_EQ(sprite->GetDefaultCamera(), static_cast<S3DScene::Camera*>(World().composerCamera));
  // The update request becomes one whole update at the next frame.
  CountingParent parent;
  parent.AddChild(sprite);
  sprite->UpdateFrame(16);
  parent.updates = 0;
  Value(u"spriteUpdate");
  EXPECT_EQ(parent.updates, 0);
  sprite->UpdateFrame(16);
  EXPECT_EQ(parent.updates, 1);
  parent.DetachChild(sprite);
  static_cast<S3DScene*>(sprite)->SetMainCamera(nullptr);
}

// Each call into a scene finds its scene under the scene call lock (so a
// scene its owner deletes under that lock is found alive or not at all)
// and there only tries the scene's own lock, never waits for it: at the
// call's first ask the script's thread holds one more level of the scene
// lock than outside the call, and the ask waits for nothing. (A wait there
// would hold the scene lock while a scene sprite's frame, holding the
// sprite's own lock, waits for the scene lock.)
TEST_F(SceneScript, EachCallFindsItsSceneUnderTheSceneCallLockAndOnlyTriesTheOwnLockThere) {
  const int64_t outside = Value(u"witnessed");
  const std::vector<int32_t>& seen = World().witness->seen;
  const std::vector<int64_t>& waits = World().witness->waits;
  ASSERT_EQ(seen.size(), waits.size());
  int calls = 0;
  for (size_t i = 0; i + 1 < seen.size(); ++i) {
    if (seen[i] != -1) continue;
    ++calls;
    // The first request after a mark is the call's own; the engine's
    // setters may ask again inside it.
    if (seen[i + 1] == -1) continue;
    EXPECT_EQ(seen[i + 1], outside + 1) << "call " << calls;
    EXPECT_EQ(waits[i + 1], 0) << "call " << calls;
  }
  // No ask waits while the call holds more of the scene lock than outside.
  for (size_t i = 0; i < seen.size(); ++i) {
    if (seen[i] > outside + 1) {
      EXPECT_EQ(waits[i], 0) << "ask " << i;
    }
  }
  EXPECT_EQ(calls, 9);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), -1), 9);
}

// The receiver: null or an object of another class raises and changes
// nothing, on Scene and on SceneSpace; SceneSpace's main path.
TEST_F(SceneScript, ReceiversOfAnotherClassOrNoneRaise) {
  for (const char16_t* name : {u"sceneOverSpace", u"nullScene", u"nullSceneAdd", u"rootAdd", u"nullSpaceAdd",
                               u"spaceAddNull"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
  EXPECT_EQ(Scene().GetShadingMethod(), 4);
  EXPECT_EQ(Root().GetSpaceCount(), 0u);
  EXPECT_EQ(World().spaces[0]->GetSpaceCount(), 0u);
}

TEST_F(SceneScript, ASpaceTakesAndGivesBackItsChildSpaces) {
  const struct {
    const char16_t* name;
    int64_t to, what, answer;
    uint32_t inFirst;
  } cases[] = {
      {u"spaceAdd", 0, 1, 1, 1},
      {u"spaceAdd", 0, 1, 1, 1},  // listed once
      {u"spaceAdd", 1, 0, 0, 1},  // would close a loop
      {u"spaceRemove", 0, 1, 1, 0},
      {u"spaceRemove", 0, 1, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Value(c.name, {c.to, c.what}), c.answer) << LString(c.name).ToMultiByte() << " " << c.to << " " << c.what;
    EXPECT_EQ(World().spaces[0]->GetSpaceCount(), c.inFirst);
  }
}

// A frame's order on another thread (the scene sprite's own lock, a lock
// of its own here, then the scene lock, once per round of script calls)
// beside script calls into the sprite's scene: the frame never waits out
// its limit for the scene lock while it holds the sprite's, as it would if
// a call held the scene lock waiting for the sprite's. (The limit only ends
// a wait that would never end.)
TEST_F(SceneScript, ASceneSpritesFrameAndScriptCallsTakeTheLocksInOneOrder) {
  Value(u"makeSprite");
  auto* sprite = dynamic_cast<S3DSceneSprite*>(KeptEngine<S3DScene>());
  ASSERT_NE(sprite, nullptr);
  MSystem::SSharableMutex spriteLock;
  ASSERT_EQ(spriteLock.Create(), 0);
  sprite->SetSyncLock(&spriteLock);
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0}, stuck{0};
  Ticks() = 0;
  std::thread frame([&] {
    int followed = -1;
    while (!done) {
      // One round per round of calls, so neither side starves the other.
      if (Ticks() == followed) {
        std::this_thread::yield();
        continue;
      }
      followed = Ticks();
      MSystem::SObjectLockHold<S3DScene> own(static_cast<S3DScene*>(sprite));
      // Room for a call to come between the two, as a frame's work gives.
      for (int i = 0; i < 200; ++i) std::this_thread::yield();
      const MSystem::SSystemHold scene(int64_t(test_support::kWaitTimeoutMs / 20));
      ++rounds;
      if (!scene.Holds()) {
        ++stuck;
        return;  // the calls go on once the sprite's lock is let go
      }
    }
  });
  EXPECT_TRUE(test_support::Eventually("the frame's first round", [&] { return rounds > 0; }));
  EXPECT_EQ(Value(u"spriteCalls", {300}), 300);
  done = true;
  frame.join();
  sprite->SetSyncLock(MSystem::g_mutexGlobal);
  EXPECT_EQ(stuck, 0);
  EXPECT_GT(rounds, 0);
}

// While another thread keeps the scene sprite's own lock (and wants no
// scene lock), a call into the sprite's scene turns rounds without keeping
// the scene call lock: the scene lock stays free for other threads, and the
// call goes on once the own lock is let go.
TEST_F(SceneScript, ACallWaitingForABusyOwnLockKeepsNoSceneLock) {
  Value(u"makeSprite");
  auto* sprite = dynamic_cast<S3DSceneSprite*>(KeptEngine<S3DScene>());
  ASSERT_NE(sprite, nullptr);
  MSystem::SSharableMutex spriteLock;
  ASSERT_EQ(spriteLock.Create(), 0);
  sprite->SetSyncLock(&spriteLock);
  const int64_t before = MirelGL::S3DSceneOwnCallHold::Retries();
  std::atomic<bool> held{false}, retried{false}, sceneFree{false};
  std::thread holder([&] {
    MSystem::SObjectLockHold<S3DScene> own(static_cast<S3DScene*>(sprite));
    held = true;
    retried = static_cast<bool>(test_support::Eventually(
        "the call's rounds", [&] { return MirelGL::S3DSceneOwnCallHold::Retries() > before; }));
    sceneFree = static_cast<bool>(test_support::Eventually("the scene lock", [] {
      const MSystem::SSystemHold scene(int64_t(0));
      return scene.Holds();
    }));
  });
  EXPECT_TRUE(test_support::Eventually("the holder's own lock", [&] { return held.load(); }));
  EXPECT_EQ(Value(u"spriteCalls", {1}), 1);
  holder.join();
  sprite->SetSyncLock(MSystem::g_mutexGlobal);
  EXPECT_TRUE(retried);
  EXPECT_TRUE(sceneFree) << "the call kept the scene lock while it waited for the sprite's";
}

}  // namespace
}  // namespace VantorCompilerTest
