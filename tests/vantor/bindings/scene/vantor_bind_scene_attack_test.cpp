// Scene, SceneSpace, SceneSubComposition and SceneCamera under hostile use:
// values no scene expects (NaN, infinities, zero and reversed ranges)
// drawn by a scene sprite, a script camera dropped while the frame that
// shows it is still going, cameras handed out and then deleted with their
// composition, and a composition hung under one of its own
// sub-composition's instances. The heaps' counts come back after every
// test (the fixture).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/composition/subcomposition/s3d_sub_composition.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/sprite/s3d_scene_item_sprite.h"
#include "platform/clock.h"
#include "support/temp_dir.h"
#include "system/s_thread.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_attack_test {

using MirelGL::S3DScene;
using MirelGL::S3DSceneComposer;
using MirelGL::S3DSceneSprite;
using MirelGL::S3DSubCompositionSerializer;
using Composition = S3DSceneComposer::Composition;

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// The bytes the next load(p, n) copies into a script block.
std::vector<uint8_t>& Staged() {
  static std::vector<uint8_t> staged;
  return staged;
}
void LoadNative(LContext& context) {
  LNativeArguments arguments(context);
  const int64_t count = arguments.PeekInt64(1);
  uint8_t* data = arguments.NextPointer(count);
  if (data && size_t(count) <= Staged().size()) std::memcpy(data, Staged().data(), size_t(count));
}
template <class T>
void Stage(std::initializer_list<T> values) {
  Staged().resize(values.size() * sizeof(T));
  std::memcpy(Staged().data(), values.begin(), Staged().size());
}

S3DSceneSprite*& TheSprite() {
  static S3DSceneSprite* sprite = nullptr;
  return sprite;
}
void SpriteNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.Scene", static_cast<S3DScene*>(TheSprite()));
}

constexpr char16_t kAttack[] =
    u"native void load(Pointer p, long n);\nnative Quillon4.Scene scene();\n"
    u"Quillon4.SceneCamera camera;\n"
    u"long project() { float p[7]; load(p, 28); scene().setProjection(p); return 0; }\n"
    u"long parallax() { double v[3]; load(v, 24); scene().setParallax(v[0], v[1], v[2]); return 0; }\n"
    u"long views() { uint8 a[112]; uint8 b[112]; load(a, 112); load(b, 112); scene().setParallaxParam(a, b); return 0; }\n"
    u"long distances() { double v[2]; load(v, 16); scene().setVisibleDistance(v[0], v[1]); return 0; }\n"
    u"long fog() { uint8 f[24]; load(f, 24); scene().setGlobalFog(f, true); return 0; }\n"
    u"long look() { double v[3]; load(v, 24); camera.setCameraPosition(v); camera.setCameraTarget(v); camera.setCameraTop(v);\n"
    u"  return 0; }\n"
    u"long makeCamera() { camera = new Quillon4.SceneCamera(); double p[3]; p[0] = 0; p[1] = 0; p[2] = 0;\n"
    u"  camera.setCameraPosition(p); scene().setMainCamera(camera); return 0; }\n"
    u"long dropCamera() { camera = null; return 0; }\n"
    u"long hasMain() { return scene().getMainCamera() == null ? 0 : 1; }\n"
    u"class Node { public Quillon4.SceneSpace space; public Node next; }\n"
    u"Node deep;\n"
    u"long nest(long depth, long downwards) { deep = new Node(); deep.space = new Quillon4.SceneSpace(); scene().addSceneItem(deep.space);\n"
    u"  Node top = deep; for (long i = 1; i < depth; i++) { Node n = new Node(); n.space = new Quillon4.SceneSpace(); n.next = deep;\n"
    u"    if (downwards != 0) { deep.space.addChild(n.space); deep = n; } else { n.space.addChild(top.space); top = n; } }\n"
    u"  if (downwards == 0) { scene().addSceneItem(top.space); deep = top; } return 0; }\n"
    u"long dropDeep() { deep = null; return 0; }\n"
    u"class Seen { public Quillon4.SceneCamera camera; public Seen next; }\n"
    u"Seen seen;\n"
    u"long readMain(long rounds) { for (long r = 0; r < rounds; r++) { Seen s = new Seen(); s.camera = scene().getMainCamera();\n"
    u"  s.next = seen; seen = s; } return 0; }\n"
    u"long dropSeen() { seen = null; return 0; }\n"
    u"long churn(long rounds) { for (long r = 0; r < rounds; r++) { Node head = null;\n"
    u"  for (int i = 0; i < 64; i++) { Node n = new Node(); n.space = new Quillon4.SceneSpace(); n.next = head; head = n;\n"
    u"    scene().addSceneItem(n.space); }\n"
    u"  for (Node n = head; n != null; n = n.next) scene().detachSceneItem(n.space); }\n"
    u"  return 0; }\n";

// A scene sprite with a buffer, drawing one image plane in front of the
// script's camera.
class SceneAttackScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"load", LoadNative);
    m_vm->AddNativeFunction(u"scene", SpriteNative);
    Script(kAttack);
  }
  void TearDown() override {
    Value(u"dropCamera");
    DropSprite();
    MSystem::SThread::ReleaseStockThreads();
    StructureScript::TearDown();
  }
  void MakeSprite() {
    DropSprite();
    m_red = new MirelGL::MGLImage;
    ASSERT_EQ(m_red->CreateImage(4, 4, MirelGL::formatARGB, 32, 0), 0);
    uint32_t argb = 0xFFFF0000u;
    const MirelGL::MGLImageRect all(0, 0, 4, 4);
    ASSERT_EQ(m_red->FillImage(&argb, &all), 0);
    TheSprite() = new S3DSceneSprite;
    ASSERT_EQ(TheSprite()->CreateBuffer(32, 16, MirelGL::formatARGB, 32, 0, true, false, 1), 0);
    TheSprite()->SetProjection(S3DScene::ScreenProjection{16, 8, 512, 1, 1, 10, 10000});
    m_item = new MirelGL::S3DSceneItemSprite;
    m_item->AttachImage(m_red, nullptr);
    m_item->SetLocalPosition(MirelGL::S3DVector{-8, -4, 512});
    TheSprite()->GetRootSpace().AddItem(m_item);
    Value(u"makeCamera");
  }
  void DropSprite() {
    delete m_item;
    m_item = nullptr;
    delete TheSprite();
    TheSprite() = nullptr;
    delete m_red;
    m_red = nullptr;
  }
  // One whole frame; between begins the script's own code of the frame.
  void Frame(const char16_t* during = nullptr) {
    S3DSceneSprite& sprite = *TheSprite();
    sprite.OnBeginPaint();
    sprite.UpdateFrame(16);
    if (during) Value(during);
    sprite.FlushImage(-1);
    sprite.OnAfterPaint(-1);
  }

  // The buffer's pixels that show the plane.
  int32_t RedPixels() {
    MirelGL::MGLImageBuffer pixels;
    MirelGL::MGLImageBufferLock lock(TheSprite()->GetBuffer()->GetImage(), pixels, MirelGL::MGLImageObject::lockRead);
    if (!pixels.pixels) return -1;
    int32_t count = 0;
    for (int32_t y = 0; y < pixels.info.height; ++y)
      for (int32_t x = 0; x < pixels.info.width; ++x) {
        uint32_t p;
        std::memcpy(&p, pixels.pixels + y * pixels.info.pitchLine + x * 4, 4);
        count += (p & 0x00FFFFFFu) == 0x00FF0000u;
      }
    return count;
  }

  MirelGL::MGLImage* m_red = nullptr;
  MirelGL::S3DSceneItemSprite* m_item = nullptr;
};

TEST_F(SceneAttackScript, ValuesNoSceneExpectsAreDrawnWithoutFault) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const float fnan = std::numeric_limits<float>::quiet_NaN();
  const float finf = std::numeric_limits<float>::infinity();
  const struct {
    const char* what;
    const char16_t* setter;
    std::vector<uint8_t> bytes;
    // The engine's gate refuses the value (the camera keeps its own); the
    // frames are drawn all the same.
    bool refused = false;
  } cases[] = {
      {"projection NaN", u"project", {}},
      {"projection infinite", u"project", {}},
      {"projection zero", u"project", {}},
      {"projection reversed", u"project", {}},
      {"projection huge", u"project", {}},
      {"parallax NaN", u"parallax", {}},
      {"parallax infinite", u"parallax", {}},
      {"view pair of NaN", u"views", std::vector<uint8_t>(224, 0xFF)},
      {"view pair huge", u"views", std::vector<uint8_t>(224, 0x7F)},
      {"distances NaN", u"distances", {}},
      {"distances reversed", u"distances", {}},
      {"fog NaN", u"fog", {}},
      {"camera NaN", u"look", {}, true},
      {"camera infinite", u"look", {}, true},
      {"camera on itself", u"look", {}},
  };
  // The scene as made draws the plane (so the cases reach the drawing).
  MakeSprite();
  for (int frame = 0; frame < 2; ++frame) Frame();
  EXPECT_GT(RedPixels(), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeSprite();
    const std::string what = c.what;
    if (what == "projection NaN") Stage<float>({fnan, fnan, fnan, fnan, fnan, fnan, fnan});
    if (what == "projection infinite") Stage<float>({finf, -finf, finf, finf, -finf, -finf, finf});
    if (what == "projection zero") Stage<float>({0, 0, 0, 0, 0, 0, 0});
    if (what == "projection reversed") Stage<float>({-16, -8, -512, -1, -1, 10000, 10});
    if (what == "projection huge") Stage<float>({3e38f, 3e38f, 3e38f, 3e38f, 3e38f, 1e-38f, 3e38f});
    if (what == "parallax NaN") Stage<double>({nan, nan, nan});
    if (what == "parallax infinite") Stage<double>({inf, -inf, inf});
    if (!c.bytes.empty()) Staged() = c.bytes;
    if (what == "distances NaN") Stage<double>({nan, nan});
    if (what == "distances reversed") Stage<double>({1e300, -1e300});
    if (what == "fog NaN") {
      Staged().assign(24, 0xFF);
      const double start = nan, end = -inf;
      std::memcpy(Staged().data() + 8, &start, 8);
      std::memcpy(Staged().data() + 16, &end, 8);
    }
    if (what == "camera NaN") Stage<double>({nan, nan, nan});
    if (what == "camera infinite") Stage<double>({inf, -inf, inf});
    if (what == "camera on itself") Stage<double>({0, 0, 0});
    if (c.refused)
      EXPECT_EQ(Raised(c.setter), "IllegalArgumentException: 値が不正です");
    else
      Value(c.setter);
    for (int frame = 0; frame < 2; ++frame) Frame();
  }
}

// The script's code of a frame runs between the frame's begin and its
// drawing; the frame must not draw through a camera that code let go.
// The script's thread changes the root's lists while another thread draws
// frames, which walk them under the scene's lock.
TEST_F(SceneAttackScript, TheRootChangesWhileAnotherThreadDraws) {
  MakeSprite();
  std::atomic<bool> done{false};
  std::thread painter([&] {
    while (!done) {
      Frame();
      platform::Sleep(1);  // lets the script's thread in
    }
  });
  const LValue rounds(typeInt64, uint64_t(100));
  const auto run = Run(Global(u"churn"), &rounds, 1);
  done = true;
  painter.join();
  EXPECT_FALSE(run.exception) << ExceptionText(run);
  EXPECT_EQ(TheSprite()->GetRootSpace().GetSpaceCount(), 0u);
}

// Chains thousands of spaces deep, built from the top down and from the
// bottom up, are drawn, and die, without a walk going level by level down
// the thread's stack.
TEST_F(SceneAttackScript, DeepChainsAreDrawnAndDropped) {
  for (int64_t downwards : {1, 0}) {
    SCOPED_TRACE(downwards);
    MakeSprite();
    const LValue arguments[] = {LValue(typeInt64, uint64_t(3000)), LValue(typeInt64, uint64_t(downwards))};
    const auto run = Run(Global(u"nest"), arguments, 2);
    ASSERT_FALSE(run.exception) << ExceptionText(run);
    EXPECT_EQ(TheSprite()->GetRootSpace().GetSpaceCount(), 1u);
    Frame();
    Value(u"dropDeep");
    EXPECT_EQ(TheSprite()->GetRootSpace().GetSpaceCount(), 0u);
    Frame();
  }
}

// Cameras made, set as the main camera and deleted on another thread
// under the scene's lock (as a frame deletes what it releases), while the
// script asks for the main camera: it is handed out alive or not at all.
// The script keeps what it got until the other thread is done (a
// reference let go while its target dies elsewhere is the system layer's
// own race, not this one).
TEST_F(SceneAttackScript, TheMainCameraIsNeverHandedOutHalfDeleted) {
  MakeSprite();
  Value(u"dropCamera");
  S3DScene* scene = TheSprite();
  std::atomic<bool> done{false};
  std::thread churn([&] {
    while (!done) {
      auto* camera = new S3DSceneComposer::CameraSerializer;
      scene->SetMainCamera(camera);
      scene->Lock(-1, -1);
      delete camera;
      scene->Unlock();
    }
  });
  const LValue rounds(typeInt64, uint64_t(3000));
  const auto run = Run(Global(u"readMain"), &rounds, 1);
  done = true;
  churn.join();
  EXPECT_FALSE(run.exception) << ExceptionText(run);
  Value(u"dropSeen");
}

TEST_F(SceneAttackScript, ACameraDroppedDuringAFrameIsNotDrawnThrough) {
  MakeSprite();
  Frame();
  EXPECT_EQ(Value(u"hasMain"), 1);
  Frame(u"dropCamera");
  EXPECT_EQ(Value(u"hasMain"), 0);
  EXPECT_EQ(TheSprite()->GetCurrentCamera(), nullptr);
  Frame();
}

// "main" holds the camera "cam" and the sub-composition item "sc" playing
// "sub", which itself holds "back", playing "main": a loop through
// sub-compositions.
constexpr char kDocument[] =
    "<scene><compositions>"
    "<composition id=\"sub\" total_frames=\"100\"><space><children>"
    "<sub_composition id=\"back\"><ref_composition value=\"main\"/></sub_composition>"
    "</children></space></composition>"
    "<composition id=\"main\" total_frames=\"100\"><space><children>"
    "<camera id=\"cam\"/>"
    "<sub_composition id=\"sc\"><ref_composition value=\"sub\"/></sub_composition>"
    "</children></space></composition>"
    "</compositions></scene>";

struct Composed {
  MirelGL::S3DCompositionManager* manager = nullptr;
  S3DSceneComposer* composer = nullptr;
  Composition* main = nullptr;
  S3DScene* scenes[2] = {};
  S3DSceneSprite* sprite = nullptr;
};
Composed& Made() {
  static Composed made;
  return made;
}
S3DSceneComposer::ItemSerializer* InMain(const char16_t* path) {
  return Made().main ? Made().main->FindItemByPath(path) : nullptr;
}
void Hand(LContext& context, const char16_t* path, S3DSceneComposer::ItemSerializer* object) {
  Vantor::Binding::ReturnEngineObject(context, path, object);
}
void CamNative(LContext& context) { Hand(context, u"Quillon4.SceneCamera", InMain(u"cam")); }
void SubNative(LContext& context) { Hand(context, u"Quillon4.SceneSubComposition", InMain(u"sc")); }
void MainNative(LContext& context) {
  Hand(context, u"Quillon4.SceneComposition", static_cast<S3DSceneComposer::ItemSerializer*>(Made().main));
}
void SceneAtNative(LContext& context) {
  LNativeArguments arguments(context);
  const int64_t i = arguments.NextInt64();
  S3DScene* scene = i == 2 ? static_cast<S3DScene*>(Made().sprite) : i == 0 || i == 1 ? Made().scenes[i] : nullptr;
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.Scene", scene);
}

constexpr char16_t kComposed[] =
    u"native Quillon4.SceneCamera cam();\nnative Quillon4.SceneSubComposition sub();\n"
    u"native Quillon4.SceneComposition main();\nnative Quillon4.Scene sceneAt(long i);\n"
    u"Quillon4.SceneCamera held; Quillon4.SceneComposition inst; Quillon4.SceneComposition inner;\n"
    u"long holdMain() { sceneAt(0).setMainCamera(cam()); held = sceneAt(0).getMainCamera(); return held == null ? 0 : 1; }\n"
    u"Quillon4.SceneComposition heldMain; Quillon4.SceneSubComposition heldSub;\n"
    u"long holdAll() { heldMain = main(); heldSub = sub(); inst = heldSub.createInstance(null); return holdMain(); }\n"
    u"long heldMainChild() { return heldMain.addChild(new Quillon4.SceneSpace()) ? 1 : 0; }\n"
    u"long heldSubCreate() { heldSub.createInstance(null); return 0; }\n"
    u"long heldInstValid() { return heldSub.isValidInstance(inst) ? 1 : 0; }\n"
    u"long heldIntoScene() { sceneAt(0).addSceneItem(heldMain); sceneAt(0).addSceneItem(inst); sceneAt(0).detachSceneItem(heldMain);\n"
    u"  return new Quillon4.SceneSpace().addChild(heldMain) ? 1 : 0; }\n"
    u"long useHeld() { held.getCameraTop(); return 0; }\n"
    u"long setHeld() { double p[3]; held.setCameraTop(p); return 0; }\n"
    u"long mainOf0() { return sceneAt(0).getMainCamera() == null ? 0 : 1; }\n"
    u"long create() { inst = sub().createInstance(null); return inst == null ? 0 : 1; }\n"
    u"long mainUnderInstance() { return inst.addChild(main()) ? 1 : 0; }\n"
    u"long instanceUnderMain() { return main().addChild(inst) ? 1 : 0; }\n"
    u"long intoScene() { sceneAt(0).addSceneItem(main()); sceneAt(1).addSceneItem(main()); return 0; }\n"
    u"long instanceIntoScene() { sceneAt(0).addSceneItem(inst); return 0; }\n"
    u"long release() { sub().releaseInstance(inst); return 0; }\n"
    u"long delay() { sub().delayReleaseInstance(inst); sub().delayReleaseInstance(inst); return 0; }\n"
    u"long releaseTwiceAndCreate() { release(); release(); return create(); }\n"
    u"long valid() { return sub().isValidInstance(inst) ? 1 : 0; }\n"
    u"long foreign() { sub().releaseInstance(main()); sub().delayReleaseInstance(main()); return sub().isValidInstance(main()) ? 1 : 0; }\n"
    u"long instanceIntoSprite() { Quillon4.Scene s = sceneAt(2); s.setMainCamera(cam()); s.addSceneItem(inst); return 0; }\n"
    u"long itemUnderInstance() { return inst.addChild(sub()) ? 1 : 0; }\n"
    u"long dropAll() { held = null; inst = null; inner = null; heldMain = null; heldSub = null; return 0; }\n";

class SceneComposedAttack : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    Composed& made = Made();
    const std::string path = m_dir.Path() + "/scene.xml";
    std::ofstream(path, std::ios::binary) << kDocument;
    made.manager = new MirelGL::S3DCompositionManager;
    made.composer = made.manager->CreateComposer();
    ASSERT_EQ(made.composer->LoadComposeFile(std::u16string(path.begin(), path.end()).c_str()), 0);
    S3DSceneComposer::CompositionInfo* info = made.composer->FindComposition(u"main");
    ASSERT_NE(info, nullptr);
    made.main = made.composer->CreateComposition(info, nullptr, 0);
    ASSERT_NE(InMain(u"cam"), nullptr);
    ASSERT_NE(InMain(u"sc"), nullptr);
    for (S3DScene*& scene : made.scenes) scene = new S3DScene;
    made.sprite = new S3DSceneSprite;
    ASSERT_EQ(made.sprite->CreateBuffer(32, 16, MirelGL::formatARGB, 32, 0, true, false, 1), 0);
    m_vm->AddNativeFunction(u"cam", CamNative);
    m_vm->AddNativeFunction(u"sub", SubNative);
    m_vm->AddNativeFunction(u"main", MainNative);
    m_vm->AddNativeFunction(u"sceneAt", SceneAtNative);
    Script(kComposed);
  }
  void TearDown() override {
    Value(u"dropAll");
    Composed& made = Made();
    DropMain();
    for (S3DScene* scene : made.scenes) delete scene;
    delete made.sprite;
    delete made.composer;
    delete made.manager;
    made = Composed();
    MSystem::SThread::ReleaseStockThreads();  // the drawing's parked workers
    StructureScript::TearDown();
  }
  void DropMain() {
    delete Made().main;
    Made().main = nullptr;
  }

  TempDir m_dir;
};

TEST_F(SceneComposedAttack, HandedOutObjectsDieWithTheirComposition) {
  EXPECT_EQ(Value(u"holdAll"), 1);
  EXPECT_EQ(Value(u"useHeld"), 0);
  DropMain();
  EXPECT_EQ(Value(u"mainOf0"), 0);
  // Every object the composition took with it: the receivers raise, as
  // arguments they are nothing.
  for (const char16_t* name : {u"useHeld", u"setHeld", u"heldMainChild", u"heldSubCreate", u"heldInstValid"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
  EXPECT_EQ(Value(u"heldIntoScene"), 0);
  EXPECT_EQ(Made().scenes[0]->GetRootSpace().GetSpaceCount(), 0u);
}

TEST_F(SceneComposedAttack, AnInstanceUnderItsCompositionAndACompositionInTwoScenes) {
  ASSERT_EQ(Value(u"create"), 1);
  EXPECT_EQ(Value(u"instanceUnderMain"), 1);  // no loop: the instance follows its item there too
  // Into two scenes: listed by the second only.
  Value(u"intoScene");
  EXPECT_EQ(Made().scenes[0]->GetRootSpace().GetSpaceCount(), 0u);
  EXPECT_EQ(Made().scenes[1]->GetRootSpace().GetSpaceCount(), 1u);
  DropMain();  // the instance dies with main's item, the scene lists nothing
  EXPECT_EQ(Made().scenes[1]->GetRootSpace().GetSpaceCount(), 0u);
}

// An instance placed on its sub-composition item takes its transform from
// that item: the composition holding the item, or the item itself, hung
// under the instance would make the frame's transform walk go round for
// ever. Either is refused, and frames over the instance end.
TEST_F(SceneComposedAttack, NothingTheInstanceHangsFromGoesUnderIt) {
  for (const char16_t* loop : {u"mainUnderInstance", u"itemUnderInstance"}) {
    SCOPED_TRACE(LString(loop).ToMultiByte());
    ASSERT_EQ(Value(u"create"), 1);
    Value(u"instanceIntoSprite");
    EXPECT_EQ(Value(loop), 0);
    EXPECT_EQ(Made().main->GetOwnerSpace(), nullptr);
    auto* sc = dynamic_cast<S3DSceneComposer::ItemCommonSerializer*>(InMain(u"sc"));
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->GetItem()->GetOwnerSpace(), static_cast<S3DScene::Space*>(Made().main));
    S3DSceneSprite& sprite = *Made().sprite;
    for (int frame = 0; frame < 2; ++frame) {
      sprite.OnBeginPaint();
      sprite.UpdateFrame(16);
      sprite.FlushImage(-1);
      sprite.OnAfterPaint(-1);
    }
    Value(u"release");
  }
}

// Released (at once, later, twice) between a frame's update and its
// drawing, and created again there: the frame draws on.
TEST_F(SceneComposedAttack, InstancesReleasedDuringAFrame) {
  S3DSceneSprite& sprite = *Made().sprite;
  for (const char16_t* during : {u"release", u"delay", u"releaseTwiceAndCreate"}) {
    SCOPED_TRACE(LString(during).ToMultiByte());
    ASSERT_EQ(Value(u"create"), 1);
    Value(u"instanceIntoSprite");
    for (int frame = 0; frame < 3; ++frame) {
      sprite.OnBeginPaint();
      sprite.UpdateFrame(16);
      if (frame == 1) Value(during);
      Made().main->OnUpdateFrame(frame, 0);
      sprite.FlushImage(-1);
      sprite.OnAfterPaint(-1);
    }
    if (auto* sc = dynamic_cast<S3DSubCompositionSerializer*>(InMain(u"sc"))) sc->ProcessPendingReleases();
    Value(u"release");
  }
  EXPECT_EQ(Value(u"valid"), 0);
}

TEST_F(SceneComposedAttack, AnInstanceMovedIntoASceneLeavesItWhenItDies) {
  ASSERT_EQ(Value(u"create"), 1);
  Value(u"instanceIntoScene");
  EXPECT_EQ(Made().scenes[0]->GetRootSpace().GetSpaceCount(), 1u);
  Value(u"release");
  EXPECT_EQ(Value(u"valid"), 0);
  Value(u"release");
  EXPECT_EQ(Value(u"foreign"), 0);  // main is nobody's instance: nothing
  ASSERT_EQ(Value(u"create"), 1);
  Value(u"instanceIntoScene");
  DropMain();
  EXPECT_EQ(Made().scenes[0]->GetRootSpace().GetSpaceCount(), 0u);
}

}  // namespace
}  // namespace VantorCompilerTest
