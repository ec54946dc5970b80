// The scene classes' generated openings: every method, getters too, runs
// under the scene call lock, so a getter read while another thread steps
// the scene (holding that lock) sees whole vectors; and the camera's and
// items' transform setters pass the engine's gate, refusing reals that
// are not finite or past the scene's limit with the camera or item
// unchanged. The heaps' counts come back after every test (the fixture).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_light_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter_property.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "tests/support/eventually.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_call_lock_test {

using MirelGL::S3DScene;
using MirelGL::S3DVector;
using CameraSerializer = MirelGL::S3DSceneComposer::CameraSerializer;

constexpr char kRefusedText[] = "IllegalArgumentException: 値が不正です";

// A camera whose position is read and stepped one coordinate at a time
// with work between, so a read during a step sees it torn; it counts the
// reads made without the scene lock.
class SlowCamera : public CameraSerializer {
 public:
  static bool Locked() { return S3DScene::GetGlobalLockCount() > 0; }
  S3DVector GetCameraPosition() const override {
    ++reads;
    if (!Locked()) ++unlockedReads;
    S3DVector out;
    double* to[3] = {&out.x, &out.y, &out.z};
    for (int k = 0; k < 3; ++k) {
      *to[k] = coordinates[k];
      Spin();
    }
    return out;
  }
  void SetCameraPosition(const S3DVector& position) override {
    coordinates[0] = position.x;
    coordinates[1] = position.y;
    coordinates[2] = position.z;
  }
  // One step of the scene: the position moves to (k, k, k).
  void Step(double k) {
    for (volatile double& coordinate : coordinates) {
      coordinate = k;
      Spin();
    }
  }
  void Spin() const {
    for (int spin = 0; spin < 200; ++spin) spins.fetch_add(1, std::memory_order_relaxed);
  }

  volatile double coordinates[3] = {0.0, 0.0, 0.0};
  mutable std::atomic<int> spins{0};
  mutable std::atomic<int> reads{0};
  mutable std::atomic<int> unlockedReads{0};
};

// A sequencer (and so a parameter) whose value getters count the calls
// made without the calling thread holding the scene lock.
class Probe : public MirelGL::S3DSceneComposer::Sequencer {
 public:
  static bool Locked() { return S3DScene::GetGlobalLockCount() > 0; }
  void Count() {
    ++calls;
    if (!Locked()) ++unlockedCalls;
  }
  MirelGL::S3DMatrix& GetFrameMatrix(MirelGL::S3DMatrix& out, double) override {
    Count();
    return out;
  }
  S3DVector& GetFrameVector(S3DVector& out, double) override {
    Count();
    return out;
  }
  double GetFrameScalar(double) override {
    Count();
    return 0.0;
  }
  const char16_t* GetFrameCommand(double, int32_t) override {
    Count();
    return u"";
  }
  S3DVector& GetVector(S3DVector& out, uint32_t) override {
    Count();
    return out;
  }
  double GetScalar(uint32_t) override {
    Count();
    return 0.0;
  }
  bool GetBoolean(uint32_t) override {
    Count();
    return false;
  }
  Sequencer* Duplicate() override { return nullptr; }

  int calls = 0;
  int unlockedCalls = 0;
};

// A property model whose look-ups count the calls made without the
// calling thread holding the scene lock.
class PropertyProbe : public MirelGL::S3DSceneComposer::ParameterProperty {
 public:
  using Sequencer = MirelGL::S3DSceneComposer::Sequencer;
  void Count() {
    ++calls;
    if (!Probe::Locked()) ++unlockedCalls;
  }
  const char16_t* GetName() override {
    Count();
    return u"probe";
  }
  void SetName(const char16_t*) override {}
  uint32_t GetPropertyCount() override {
    Count();
    return 1;
  }
  const char16_t* GetPropertyKey(uint32_t) override {
    Count();
    return u"key";
  }
  const char16_t* GetPropertyLabel(uint32_t) override { return u""; }
  const char16_t* GetPropertyDescription(uint32_t) override { return u""; }
  int32_t FindProperty(const char16_t*) override { return -1; }
  int32_t GetPropertyType(uint32_t) override {
    Count();
    return 6;
  }
  uint32_t GetPropertyFlags(uint32_t) override { return 0; }
  bool GetPropertyRange(uint32_t, double&, double&) override { return false; }
  bool IsPropertyEnabled(uint32_t) override { return true; }
  Sequencer* GetParameter(uint32_t) override { return nullptr; }
  Sequencer* GetOrCreateParameter(uint32_t) override { return nullptr; }
  void ResetParameter(uint32_t) override {}
  bool SetParameter(uint32_t, Sequencer*) override { return false; }

  int calls = 0;
  int unlockedCalls = 0;
};

struct Reach {
  SlowCamera* camera = nullptr;
  PropertyProbe* property = nullptr;
  Probe* probe = nullptr;
  std::atomic<int> torn{0};
  std::atomic<int> checked{0};
};
Reach& Reached() {
  static Reach reach;
  return reach;
}
void CameraNative(LContext& context) {
  // Handed out through its composition item part, as a scene hands out its
  // cameras.
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneCamera",
                                      static_cast<MirelGL::S3DSceneComposer::ItemSerializer*>(Reached().camera));
}
void SequencerNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneSequencer", Reached().probe);
}
void PropertyNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneProperty", Reached().property);
}
void ParameterNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneParameter", Reached().probe);
}
// check(p): counts a 24-byte vector whose coordinates differ.
void CheckNative(LContext& context) {
  LNativeArguments arguments(context);
  const uint8_t* data = arguments.NextPointer(24);
  if (!data) return;
  double v[3];
  std::memcpy(v, data, sizeof v);
  ++Reached().checked;
  if (!(v[0] == v[1] && v[1] == v[2])) ++Reached().torn;
}

// pick(k): 0 NaN, 1 +inf, 2 -inf, 3 past the limit (1e31), 4 an ordinary
// value, 5 the limit's negative (-1e30). set(which, k) writes (1, pick, 1)
// through the camera's which-th setter.
constexpr char16_t kScript[] =
    u"native Quillon4.SceneCamera camera();\n"
    u"native void check(Pointer p);\n"
    u"native Quillon4.SceneSequencer sequencer();\n"
    u"native Quillon4.SceneParameter parameter();\n"
    u"native Quillon4.SceneProperty property();\n"
    u"long look(int which) { if (which == 0) property().getItemIdentity(); else if (which == 1) property().getParameterCount();\n"
    u"  else if (which == 2) property().getParameterID(0); else property().getParameterType(0);\n"
    u"  return 0; }\n"
    u"long get(int which) { if (which == 0) sequencer().getFrameMatrix(0.5); else if (which == 1) sequencer().getFrameVector(0.5);\n"
    u"  else if (which == 2) sequencer().getFrameScalar(0.5); else if (which == 3) sequencer().getFrameCommand(0.5, 0);\n"
    u"  else if (which == 4) parameter().getVectorParameter(1); else if (which == 5) parameter().getScalarParameter(1);\n"
    u"  else if (which == 6) parameter().getBooleanParameter(1); else camera().getCameraPosition();\n"
    u"  return 0; }\n"
    u"double pick(int k) { double z = 0; double e10 = 10000000000.0;\n"
    u"  if (k == 0) return z / z; if (k == 1) return 1.0 / z; if (k == 2) return -1.0 / z;\n"
    u"  if (k == 3) return e10 * e10 * e10 * 10.0; if (k == 4) return 0.5; return -(e10 * e10 * e10); }\n"
    u"long set(int which, int k) { double v[3]; v[0] = 1; v[1] = pick(k); v[2] = 1;\n"
    u"  if (which == 0) camera().setCameraPosition(v);\n"
    u"  else if (which == 1) camera().setCameraTarget(v);\n"
    u"  else camera().setCameraTop(v);\n"
    u"  return 0; }\n"
    u"Quillon4.SceneMultiModel item;\n"
    u"long makeItem() { item = new Quillon4.SceneMultiModel(); return 0; }\n"
    u"long itemSet(int which, int k) { double v[9]; for (int i = 0; i < 9; i++) v[i] = 1; v[1] = pick(k);\n"
    u"  if (which == 0) item.setItemRotation(v); else if (which == 1) item.setItemZoom(v);\n"
    u"  else if (which == 2) item.setItemMatrix(v); else item.setItemPositioin(v);\n"
    u"  return 0; }\n"
    u"long itemRead(int which) { if (which == 0) capture(item.getItemRotation(), 72);\n"
    u"  else if (which == 3) capture(item.getItemPosition(), 24); else capture(item.getItemZoom(), 24);\n"
    u"  return 0; }\n"
    u"long watch(int rounds) { Quillon4.SceneCamera c = camera();\n"
    u"  for (int r = 0; r < rounds; r++) check(c.getCameraPosition());\n"
    u"  return rounds; }\n";

class SceneCallLockScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    Reached().camera = new SlowCamera;
    Reached().probe = new Probe;
    Reached().property = new PropertyProbe;
    Reached().torn = 0;
    Reached().checked = 0;
    m_vm->AddNativeFunction(u"camera", CameraNative);
    m_vm->AddNativeFunction(u"check", CheckNative);
    m_vm->AddNativeFunction(u"sequencer", SequencerNative);
    m_vm->AddNativeFunction(u"parameter", ParameterNative);
    m_vm->AddNativeFunction(u"property", PropertyNative);
    Script(kScript);
  }
  void TearDown() override {
    ReleaseInstances();
    Kept().Reset();
    delete Reached().camera;
    Reached().camera = nullptr;
    delete Reached().probe;
    Reached().probe = nullptr;
    delete Reached().property;
    Reached().property = nullptr;
    StructureScript::TearDown();
  }
  LContext::CallResult Set(int64_t which, int64_t pick) {
    const LValue values[2] = {LValue(typeInt64, uint64_t(which)), LValue(typeInt64, uint64_t(pick))};
    return Run(Global(u"set"), values, 2);
  }
};

TEST_F(SceneCallLockScript, CameraVectorsNotFiniteOrPastTheLimitRaiseAndChangeNothing) {
  const struct {
    int64_t pick;
    bool refused;
    double held;  // the second coordinate afterwards, when written
  } picks[] = {
      {0, true, 0}, {1, true, 0}, {2, true, 0}, {3, true, 0}, {4, false, 0.5}, {5, false, -1.0e30},
  };
  const char* const names[] = {"position", "target", "top"};
  const S3DScene::Camera& camera = *Reached().camera;
  const auto held = [&](int64_t which) {
    return which == 0 ? camera.GetCameraPosition() : which == 1 ? camera.GetCameraTarget() : camera.GetCameraTop();
  };
  for (int64_t which = 0; which < 3; ++which) {
    for (const auto& p : picks) {
      SCOPED_TRACE(std::string(names[which]) + " pick " + std::to_string(p.pick));
      const S3DVector before = held(which);
      const auto run = Set(which, p.pick);
      const S3DVector after = held(which);
      if (p.refused) {
        EXPECT_EQ(ExceptionText(run), kRefusedText);
        EXPECT_EQ(after.x, before.x);
        EXPECT_EQ(after.y, before.y) << "unchanged";
        EXPECT_EQ(after.z, before.z);
      } else {
        EXPECT_EQ(ExceptionText(run), "");
        EXPECT_EQ(after.x, 1.0);
        EXPECT_EQ(after.y, p.held);
        EXPECT_EQ(after.z, 1.0);
      }
    }
  }
}

// Every getter of the opened classes reaches the engine with the calling
// thread holding the scene lock (the sequencer's and parameter's values,
// the camera's vectors, the property model's look-ups); the lock is given
// back after each call.
TEST_F(SceneCallLockScript, GettersReachTheEngineUnderTheSceneLock) {
  ASSERT_NE(MSystem::g_mutexGlobal, nullptr) << "the system layer provides the scene lock";
  const char* const getters[] = {"getFrameMatrix", "getFrameVector", "getFrameScalar", "getFrameCommand",
                                 "getVectorParameter", "getScalarParameter", "getBooleanParameter",
                                 "getCameraPosition"};
  for (int64_t which = 0; which < 8; ++which) {
    SCOPED_TRACE(getters[which]);
    const int probeCalls = Reached().probe->calls;
    const int cameraReads = Reached().camera->reads.load();
    const LValue value(typeInt64, uint64_t(which));
    EXPECT_EQ(ExceptionText(Run(Global(u"get"), &value, 1)), "");
    if (which < 7)
      EXPECT_EQ(Reached().probe->calls, probeCalls + 1);
    else
      EXPECT_EQ(Reached().camera->reads.load(), cameraReads + 1);
    EXPECT_EQ(S3DScene::GetGlobalLockCount(), 0) << "given back";
  }
  const char* const lookUps[] = {"getItemIdentity", "getParameterCount", "getParameterID", "getParameterType"};
  for (int64_t which = 0; which < 4; ++which) {
    SCOPED_TRACE(lookUps[which]);
    const int calls = Reached().property->calls;
    const LValue value(typeInt64, uint64_t(which));
    EXPECT_EQ(ExceptionText(Run(Global(u"look"), &value, 1)), "");
    EXPECT_EQ(Reached().property->calls, calls + 1);
    EXPECT_EQ(S3DScene::GetGlobalLockCount(), 0) << "given back";
  }
  EXPECT_EQ(Reached().probe->unlockedCalls, 0);
  EXPECT_EQ(Reached().camera->unlockedReads.load(), 0);
  EXPECT_EQ(Reached().property->unlockedCalls, 0);
}

// The item's transform setters: the matrix and vectors pass the gate
// whole, so one bad real refuses the value and the item keeps its own
// (the matrix setter's zoom is read back).
TEST_F(SceneCallLockScript, ItemTransformsNotFiniteOrPastTheLimitRaiseAndChangeNothing) {
  const struct {
    int64_t pick;
    bool refused;
  } picks[] = {{0, true}, {1, true}, {2, true}, {3, true}, {4, false}, {5, false}};
  const char* const names[] = {"rotation", "zoom", "matrix", "position"};
  Value(u"makeItem");
  for (int64_t which = 0; which < 4; ++which) {
    for (const auto& p : picks) {
      SCOPED_TRACE(std::string(names[which]) + " pick " + std::to_string(p.pick));
      const LValue read(typeInt64, uint64_t(which));
      Run(Global(u"itemRead"), &read, 1);
      const std::vector<uint8_t> before = Captured();
      const LValue values[2] = {LValue(typeInt64, uint64_t(which)), LValue(typeInt64, uint64_t(p.pick))};
      const auto run = Run(Global(u"itemSet"), values, 2);
      Run(Global(u"itemRead"), &read, 1);
      if (p.refused) {
        EXPECT_EQ(ExceptionText(run), kRefusedText);
        EXPECT_EQ(Captured(), before) << "unchanged";
      } else {
        EXPECT_EQ(ExceptionText(run), "");
      }
    }
  }
}

// A C++ thread steps the scene (holding the scene lock, as a scene's
// update does) while the script reads the camera's position round by
// round: with the getter under the same lock every read is one whole
// vector and none is made unlocked; a getter without it counts unlocked
// reads at once and torn ones as the threads meet.
TEST_F(SceneCallLockScript, AGetterReadWhileAnotherThreadStepsSeesWholeVectors) {
  ASSERT_NE(MSystem::g_mutexGlobal, nullptr) << "the system layer provides the scene lock";
  constexpr int kRounds = 3000;
  SlowCamera& camera = *Reached().camera;
  std::atomic<bool> done{false};
  std::atomic<int> steps{0};
  std::thread stepper([&] {
    for (int k = 1; !done.load(); ++k) {
      if (S3DScene::LockGlobal(-1) != 0) break;
      camera.Step(k);
      S3DScene::UnlockGlobal();
      ++steps;
    }
  });
  ASSERT_TRUE(test_support::Eventually("the scene's first step", [&] { return steps.load() > 0; }));
  const LValue rounds(typeInt64, uint64_t(kRounds));
  const auto run = Run(Global(u"watch"), &rounds, 1);
  done = true;
  stepper.join();
  EXPECT_EQ(ExceptionText(run), "");
  EXPECT_EQ(int64_t(run.value.m_slot), kRounds);
  EXPECT_EQ(Reached().checked.load(), kRounds);
  EXPECT_EQ(camera.reads.load(), kRounds);
  EXPECT_EQ(camera.unlockedReads.load(), 0) << "every read under the scene lock";
  EXPECT_EQ(Reached().torn.load(), 0) << "of " << kRounds << " reads, " << steps.load() << " steps";
}

}  // namespace vantor_bind_scene_call_lock_test
}  // namespace VantorCompilerTest
