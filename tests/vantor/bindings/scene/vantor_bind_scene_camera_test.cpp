// SceneCamera from scripts over a camera the script makes: the defaults,
// values stored as given, structures and Pointers measured from their
// position, copies handed out, and a scene's main camera handed back over
// the same camera. The heaps' counts come back after every test (the
// fixture).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_camera_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_camera_test {

using MirelGL::S3DScene;

// The tests expect this one text both for a null argument and for a buffer too short to hold a
// vector.
constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// Returns a reference to the static pointer, so the fixture can assign and clear it while the
// plain native function, which has no fixture to ask, reads the same slot.
S3DScene*& TheScene() {
  static S3DScene* scene = nullptr;
  return scene;
}
// Reads the slot at call time, so a script's scene() gets the scene of the test now running.
void SceneNative(LContext& context) { Vantor::Binding::ReturnEngineObject(context, u"Quillon4.Scene", TheScene()); }

// The script's camera is a global, so separate calls from C++ work on the same object. Results are
// coded: twice() adds 1 if both getters gave one address and 10 if a write through the first shows
// in the second; asMain() gives 0 for null, 1 for a different script object, 2 for the same one.
constexpr char16_t kCameras[] =
    u"native Quillon4.Scene scene();\n"
    u"struct Wide { double x; double y; double z; double w; }\n"
    u"Quillon4.SceneCamera camera; double v[3];\n"
    u"long make() { camera = new Quillon4.SceneCamera(); keep(camera); return 0; }\n"
    u"long position() { capture(camera.getCameraPosition(), 24); return 0; }\n"
    u"long target() { capture(camera.getCameraTarget(), 24); return 0; }\n"
    u"long top() { capture(camera.getCameraTop(), 24); return 0; }\n"
    u"long store(long which, long x, long y, long z) { double p[3]; p[0] = x / 1000.0; p[1] = y / 1000.0; p[2] = z / 1000.0;\n"
    u"  if (which == 0) camera.setCameraPosition(p);\n"
    u"  if (which == 1) camera.setCameraTarget(p);\n"
    u"  if (which == 2) camera.setCameraTop(p);\n"
    u"  return 0; }\n"
    u"long wide() { Wide w; w.x = 1.5; w.y = -2.5; w.z = 3.5; w.w = 99.0; camera.setCameraTarget(w); return 0; }\n"
    u"long shortTop() { double d[3]; double* p = d; camera.setCameraTop(p + 2); return 0; }\n"
    u"long shortPosition() { uint8 b[23]; camera.setCameraPosition(b); return 0; }\n"
    u"long nullTarget() { camera.setCameraTarget(null); return 0; }\n"
    u"long twice() { double* a = camera.getCameraTop(); double* b = camera.getCameraTop(); a[0] = 7.0;\n"
    u"  return (a == b ? 1 : 0) + (b[0] == 7.0 ? 10 : 0); }\n"
    u"long written() { double* a = camera.getCameraTop(); a[1] = 5.0; capture(camera.getCameraTop(), 24); return 0; }\n"
    u"long asMain() { scene().setMainCamera(camera); Quillon4.SceneCamera c = scene().getMainCamera(); keep(c);\n"
    u"  return c == camera ? 2 : (c == null ? 0 : 1); }\n"
    u"long mainTop() { Quillon4.SceneCamera c = scene().getMainCamera(); capture(c.getCameraTop(), 24); return 0; }\n";

class SceneCameraScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    // The scene is in place before any script function can call scene().
    TheScene() = new S3DScene;
    m_vm->AddNativeFunction(u"scene", SceneNative);
    Script(kCameras);
    // make() passes the new camera to keep(), and KeptEngine on the next line reads what was kept,
    // so the order matters.
    Value(u"make");
    m_camera = KeptEngine<S3DScene::Camera>();
    ASSERT_NE(m_camera, nullptr);
  }
  void TearDown() override {
    delete TheScene();
    // The static outlives the fixture, so it must not go on pointing at the deleted scene.
    TheScene() = nullptr;
    StructureScript::TearDown();
  }
  using StructureScript::Value;
  // The vector in thousandths (exact for the values the tests use).
  static LValue Milli(double value) { return LValue(typeInt64, uint64_t(int64_t(value * 1000))); }
  // Reals travel as integers: -2.5 goes in as -2500 and the script divides by 1000.0. Milli's cast
  // cuts off anything beyond three decimals, so new test values must fit that.
  void Put(int64_t which, double x, double y, double z) {
    const LValue arguments[] = {LValue(typeInt64, uint64_t(which)), Milli(x), Milli(y), Milli(z)};
    const auto run = Run(Global(u"store"), arguments, 4);
    EXPECT_FALSE(run.exception) << ExceptionText(run);
  }
  // The named script function must call capture(). The length comes from the bytes captured, so 24
  // bytes give three doubles and a different size fails the comparison with a three-element
  // vector.
  std::vector<double> Read(const char16_t* name) {
    Value(name);
    std::vector<double> values(Captured().size() / 8);
    std::memcpy(values.data(), Captured().data(), values.size() * 8);
    return values;
  }

  // Borrowed from the script's camera object; the fixture does not delete it.
  S3DScene::Camera* m_camera = nullptr;
};

using Vector = std::vector<double>;

TEST_F(SceneCameraScript, ANewCameraLooksAlongZWithYDown) {
  EXPECT_EQ(Read(u"target"), (Vector{0, 0, 1}));
  EXPECT_EQ(Read(u"top"), (Vector{0, -1, 0}));
  // No fixed default is assumed for the position: the script's view is compared with the engine's
  // own value.
  const MirelGL::S3DVector position = m_camera->GetCameraPosition();
  EXPECT_EQ(Read(u"position"), (Vector{position.x, position.y, position.z}));
}

TEST_F(SceneCameraScript, ValuesAreStoredAsGiven) {
  // Order matters: the position is stored first, so the second case makes the target equal to it.
  // In the last case normalising would turn (0, 3, 4) into (0, 0.6, 0.8).
  const struct {
    int64_t which;
    const char16_t* getter;
    Vector value;
  } cases[] = {
      {0, u"position", {1.25, -2, 300}},
      {1, u"target", {1.25, -2, 300}},  // the same as the position: kept
      {2, u"top", {0, 0, 0}},           // no normalisation
      {2, u"top", {0, 3, 4}},
  };
  for (const auto& c : cases) {
    Put(c.which, c.value[0], c.value[1], c.value[2]);
    EXPECT_EQ(Read(c.getter), c.value) << LString(c.getter).ToMultiByte();
  }
  // Looks past the script getters to show that the last case reached the engine's camera.
  EXPECT_EQ(m_camera->GetCameraTop().z, 4.0);
  // A 32-byte structure gives its first 24 bytes.
  Value(u"wide");
  EXPECT_EQ(Read(u"target"), (Vector{1.5, -2.5, 3.5}));
}

TEST_F(SceneCameraScript, ShortOrNullBuffersRaiseAndChangeNothing) {
  // Nine different values, so a partial write or one into the wrong vector would show below.
  Put(0, 1, 2, 3);
  Put(1, 4, 5, 6);
  Put(2, 7, 8, 9);
  // A Pointer 8 bytes before the end of its buffer, 23 bytes, null.
  for (const char16_t* name : {u"shortTop", u"shortPosition", u"nullTarget"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
  EXPECT_EQ(Read(u"position"), (Vector{1, 2, 3}));
  EXPECT_EQ(Read(u"target"), (Vector{4, 5, 6}));
  EXPECT_EQ(Read(u"top"), (Vector{7, 8, 9}));
}

TEST_F(SceneCameraScript, GettersHandOutIndependentCopies) {
  // Zero means two separate buffers, with the 7.0 written to one not seen in the other.
  EXPECT_EQ(Value(u"twice"), 0);
  // The 5.0 written into a returned copy is lost, so the default top is read again.
  EXPECT_EQ(Read(u"written"), (Vector{0, -1, 0}));
}

TEST_F(SceneCameraScript, TheMainCameraComesBackOverTheSameCamera) {
  EXPECT_EQ(Value(u"asMain"), 1);  // another script object...
  EXPECT_EQ(std::u16string(Kept()->m_class->m_name), u"SceneCamera");
  // asMain() kept the object from getMainCamera(), so this reads the engine behind the second
  // script object, while m_camera came from the first.
  EXPECT_EQ(KeptEngine<S3DScene::Camera>(), m_camera);  // ...over the same camera
  EXPECT_EQ(TheScene()->GetMainCamera(), m_camera);
  // Written through the script's own camera and read back through a newly fetched main camera,
  // which shows that both share one state.
  Put(2, 0, 0, -1);
  EXPECT_EQ(Read(u"mainTop"), (Vector{0, 0, -1}));
}

}  // namespace
}  // namespace VantorCompilerTest
