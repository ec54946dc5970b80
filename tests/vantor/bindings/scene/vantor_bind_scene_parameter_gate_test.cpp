// SceneParameter setters from scripts through the engine's gate: values
// that are not finite or past the scene's limit raise
// IllegalArgumentException and leave the held value as it was, ordinary
// ones (the limit itself among them) pass; and every write is made under
// the scene lock, so a thread stepping the scene under it never sees half
// a vector. The heaps' counts come back after every test (the fixture).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_parameter_gate_test {

using MirelGL::S3DMatrix;
using MirelGL::S3DScene;
using MirelGL::S3DVector;

constexpr char kRefusedText[] = "IllegalArgumentException: 値が不正です";

// Index 0 a scalar, 2 a vector, 5 a matrix, 6, 7 and 9 raw values of 16,
// 32 and 128 bytes. Counts the writes and those made without the scene
// lock; the vector is written one coordinate at a time with work between,
// so a step that reads it during a write sees it torn.
class Values : public MirelGL::S3DSceneComposer::Parameter {
 public:
  static bool Locked() { return S3DScene::GetGlobalLockCount() > 0; }
  void Count() {
    ++writes;
    if (!Locked()) ++unlockedWrites;
  }
  void SetScalar(uint32_t index, double value) override {
    Count();
    if (index == 0) scalar = value;
  }
  void SetVector(uint32_t index, const S3DVector& value) override {
    Count();
    if (index != 2) return;
    volatile double* to[3] = {&vector[0], &vector[1], &vector[2]};
    const double from[3] = {value.x, value.y, value.z};
    for (int k = 0; k < 3; ++k) {
      *to[k] = from[k];
      for (int spin = 0; spin < 200; ++spin) spins.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void SetMatrix(uint32_t index, const S3DMatrix& value) override {
    Count();
    if (index == 5) matrix = value;
  }
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override {
    Count();
    std::vector<uint8_t>* to = index == 6 ? &raw16 : index == 7 ? &raw32 : index == 9 ? &raw128 : nullptr;
    if (!to || to->size() != size) return 0;
    std::memcpy(to->data(), buffer, size);
    return size;
  }
  double Raw(const std::vector<uint8_t>& raw, size_t i) const {
    double d = 0.0;
    std::memcpy(&d, raw.data() + 8 * i, 8);
    return d;
  }

  double scalar = 0.25;
  volatile double vector[3] = {1.0, 2.0, 3.0};
  S3DMatrix matrix;
  std::vector<uint8_t> raw16 = std::vector<uint8_t>(16, 0);
  std::vector<uint8_t> raw32 = std::vector<uint8_t>(32, 0);
  std::vector<uint8_t> raw128 = std::vector<uint8_t>(128, 0);
  std::atomic<int> spins{0};
  std::atomic<int> writes{0};
  std::atomic<int> unlockedWrites{0};
};

Values*& Held() {
  static Values* values = nullptr;
  return values;
}
void ParamNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneParameter", Held());
}

// pick(k): 0 NaN, 1 +inf, 2 -inf, 3 past the limit (1e31), 4 an ordinary
// value, 5 the limit's negative (-1e30). set(form, k) writes all ones with
// the second real picked (the scalar: the pick itself).
constexpr char16_t kGate[] =
    u"native Quillon4.SceneParameter param();\n"
    u"double pick(int k) { double z = 0; double e10 = 10000000000.0;\n"
    u"  if (k == 0) return z / z; if (k == 1) return 1.0 / z; if (k == 2) return -1.0 / z;\n"
    u"  if (k == 3) return e10 * e10 * e10 * 10.0; if (k == 4) return 0.5; return -(e10 * e10 * e10); }\n"
    u"long set(int form, int k) { double v[16]; for (int i = 0; i < 16; i++) v[i] = 1; v[1] = pick(k);\n"
    u"  if (form == 0) param().setScalarParameter(0, v[1]);\n"
    u"  else if (form == 1) param().setVectorParameter(2, v);\n"
    u"  else if (form == 2) param().setMatrixParameter(5, v);\n"
    u"  else if (form == 3) param().setVector2dParameter(6, v);\n"
    u"  else if (form == 4) param().setVector4dParameter(7, v);\n"
    u"  else param().setMatrix4dParameter(9, v);\n"
    u"  return 0; }\n"
    u"long churn(int rounds) { double v[3];\n"
    u"  for (int r = 0; r < rounds; r++) { v[0] = r; v[1] = r; v[2] = r; param().setVectorParameter(2, v); }\n"
    u"  return rounds; }\n";

class SceneParameterGateScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    Held() = new Values;
    m_vm->AddNativeFunction(u"param", ParamNative);
    Script(kGate);
  }
  void TearDown() override {
    ReleaseInstances();
    Kept().Reset();
    delete Held();
    Held() = nullptr;
    StructureScript::TearDown();
  }
  LContext::CallResult Set(int64_t form, int64_t pick) {
    const LValue values[2] = {LValue(typeInt64, uint64_t(form)), LValue(typeInt64, uint64_t(pick))};
    return Run(Global(u"set"), values, 2);
  }
  // The second real of the form's value as held (the scalar itself).
  double Second(int64_t form) {
    Values& v = *Held();
    switch (form) {
      case 0: return v.scalar;
      case 1: return v.vector[1];
      case 2: return v.matrix.m[0][1];
      case 3: return v.Raw(v.raw16, 1);
      case 4: return v.Raw(v.raw32, 1);
      default: return v.Raw(v.raw128, 1);
    }
  }
};

TEST_F(SceneParameterGateScript, ValuesNotFiniteOrPastTheLimitRaiseAndChangeNothing) {
  const struct {
    int64_t pick;
    bool refused;
    double held;  // the second real afterwards, when written
  } picks[] = {
      {0, true, 0}, {1, true, 0}, {2, true, 0}, {3, true, 0}, {4, false, 0.5}, {5, false, -1.0e30},
  };
  const char* const forms[] = {"scalar", "vector", "matrix", "vector2", "vector4", "matrix4"};
  for (int64_t form = 0; form < 6; ++form) {
    for (const auto& p : picks) {
      SCOPED_TRACE(std::string(forms[form]) + " pick " + std::to_string(p.pick));
      const double before = Second(form);
      const int writesBefore = Held()->writes.load();
      const auto run = Set(form, p.pick);
      if (p.refused) {
        EXPECT_EQ(ExceptionText(run), kRefusedText);
        EXPECT_EQ(Second(form), before) << "unchanged";
        EXPECT_EQ(Held()->writes.load(), writesBefore) << "the setter is not called";
      } else {
        EXPECT_EQ(ExceptionText(run), "");
        EXPECT_EQ(Second(form), p.held);
        EXPECT_EQ(Held()->writes.load(), writesBefore + 1);
      }
    }
  }
  EXPECT_EQ(Held()->unlockedWrites.load(), 0) << "every write under the scene lock";
}

// A C++ thread steps the scene (holding the scene lock, as a scene's
// update does) and reads the vector while the script writes it round by
// round: with the setter under the same lock, every step sees one whole
// vector; without it, steps see torn ones and the writes count unlocked.
TEST_F(SceneParameterGateScript, AVectorWrittenWhileAnotherThreadStepsIsSeenWhole) {
  ASSERT_NE(MSystem::g_mutexGlobal, nullptr) << "the system layer provides the scene lock";
  constexpr int kRounds = 3000;
  std::atomic<bool> go{false};
  std::atomic<bool> done{false};
  int torn = 0;
  int steps = 0;
  Values& values = *Held();
  std::thread stepper([&] {
    while (!go.load()) std::this_thread::yield();
    while (!done.load()) {
      if (S3DScene::LockGlobal(-1) != 0) break;
      const double x = values.vector[0], y = values.vector[1], z = values.vector[2];
      S3DScene::UnlockGlobal();
      torn += !(x == y && y == z);
      ++steps;
    }
  });
  // A whole vector to start from.
  for (volatile double& coordinate : values.vector) coordinate = -1.0;
  go = true;
  const LValue rounds(typeInt64, uint64_t(kRounds));
  const auto run = Run(Global(u"churn"), &rounds, 1);
  done = true;
  stepper.join();
  EXPECT_EQ(ExceptionText(run), "");
  EXPECT_EQ(int64_t(run.value.m_slot), kRounds);
  EXPECT_EQ(torn, 0) << "of " << steps << " steps";
  EXPECT_EQ(values.writes.load(), kRounds);
  EXPECT_EQ(values.unlockedWrites.load(), 0);
  EXPECT_EQ(values.vector[0], kRounds - 1.0);
}

}  // namespace vantor_bind_scene_parameter_gate_test
}  // namespace VantorCompilerTest
