// A cyclic controller's path curve set by a script through SceneParameter
// (as text and as a block, short and long in turn) while another thread
// runs the timer step of the item that owns it: every step sees one whole
// curve, and the last one set stays. The script runs a fixed number of
// rounds; the stepping thread a fixed number of steps.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composition/controllers/s3d_cyclic_controllers.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_native_arguments.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_controller_thread_test {

using Controller = MirelGL::S3DSceneComposer::Controller;
using MirelGL::S3DCyclicInstanceController;
using MirelGL::S3DPathCurve;

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// The owner whose timer dispatch steps the controller.
class Owner : public MirelGL::S3DSceneComposer::ItemBasicSerializer {
 public:
  Owner()
      : ItemBasicSerializer(u"test_item", &MirelGL::S3DSceneComposer::ItemCommonSerializer::kItemChain) {}
  void Step(uint32_t ms) { static_cast<MirelGL::S3DSceneComposer::ItemSerializer*>(this)->OnTimer(nullptr, ms); }
};

// n points one apart along x: a straight line of length n - 1.
void SetStraight(S3DPathCurve& curve, uint32_t n) {
  std::vector<S3DPathCurve::Point> points(n);
  for (uint32_t k = 0; k < n; ++k) {
    points[k] = {};
    points[k].vPosition = {float(k), 0, 0};
    points[k].vControlIn = {float(k) - 1.0f / 3.0f, 0, 0};
    points[k].vControlOut = {float(k) + 1.0f / 3.0f, 0, 0};
  }
  curve.SetPoints(n, points.data());
}

// The stepped controller and the two that hold the curves the script
// copies (2 and 40 points).
Controller* g_controllers[3] = {};

void TargetNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneParameter", g_controllers[0]);
}
void SourceNative(LContext& context) {
  LNativeArguments arguments(context);
  const int32_t which = arguments.NextInt32();
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneParameter", g_controllers[which == 0 ? 1 : 2]);
}

constexpr char16_t kChurn[] =
    u"native Quillon4.SceneParameter target();\n"
    u"native Quillon4.SceneParameter source(int which);\n"
    u"uint8 block0[152]; uint8 block1[2432];\n"
    u"long churn(int rounds) {\n"
    u"  String t0 = source(0).getCommandParameter(13); String t1 = source(1).getCommandParameter(13);\n"
    u"  long got = source(0).getBinaryParameter(block0, 152, 13) + source(1).getBinaryParameter(block1, 2432, 13);\n"
    u"  for (int r = 0; r < rounds; r++) {\n"
    u"    if ((r & 2) != 0) { if ((r & 1) != 0) target().setCommandParameter(13, t1); else target().setCommandParameter(13, t0); }\n"
    u"    else if ((r & 1) != 0) target().setBinaryParameter(13, block1, 2432);\n"
    u"    else target().setBinaryParameter(13, block0, 152);\n"
    u"  }\n"
    u"  return got;\n"
    u"}\n"
    u"Quillon4.SceneParameter held;\n"
    u"long hold() { held = target(); return 0; }\n"
    u"long setHeld() { held.setCommandParameter(13, source(1).getCommandParameter(13)); return 1; }\n";

class ControllerThreadScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_vm->AddNativeFunction(u"target", TargetNative);
    m_vm->AddNativeFunction(u"source", SourceNative);
    Script(kChurn);
  }
  void TearDown() override {
    for (Controller*& c : g_controllers) c = nullptr;
    StructureScript::TearDown();
  }
  int64_t RunNamed(const char16_t* name) {
    const auto run = Run(Global(name));
    EXPECT_FALSE(run.exception) << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  int64_t Churn(int64_t rounds) {
    const LValue value(typeInt64, uint64_t(rounds));
    const auto run = Run(Global(u"churn"), &value, 1);
    EXPECT_FALSE(run.exception) << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
};

TEST_F(ControllerThreadScript, ACurveSetFromAScriptWhileAnotherThreadStepsIsSeenWhole) {
  constexpr int kRounds = 2000;
  {
    Owner owner;
    auto* stepped = new S3DCyclicInstanceController;
    owner.AddController(stepped);
    stepped->SetScalar(12, 0.05);  // a cycle of 50 ms: every step moves
    S3DCyclicInstanceController shortCurve, longCurve;
    SetStraight(shortCurve.GetCurve(), 2);
    SetStraight(longCurve.GetCurve(), 40);
    g_controllers[0] = stepped;
    g_controllers[1] = &shortCurve;
    g_controllers[2] = &longCurve;
    std::atomic<bool> go{false};
    int off = 0;
    std::thread timer([&] {
      while (!go.load()) std::this_thread::yield();
      for (int s = 0; s < kRounds; ++s) {
        owner.Step(7);
        const float x = stepped->GetInstanceTransform().m[0][3];
        off += !(x >= 0.0f && x <= 39.0f);
      }
    });
    go = true;
    EXPECT_EQ(Churn(kRounds), 152 + 2432);
    timer.join();
    EXPECT_EQ(off, 0);
    // The last round (an odd one) set the long curve.
    EXPECT_EQ(stepped->GetCurve().GetPointCount(), 40u);
    ReleaseInstances();
    Kept().Reset();
  }
}

// A script keeps the controller and sets its curve after the item that
// owned it (and so the controller) is gone: no engine memory is touched.
TEST_F(ControllerThreadScript, ASetterOnAControllerItsItemDeletedTouchesNothing) {
  S3DCyclicInstanceController longCurve;
  SetStraight(longCurve.GetCurve(), 40);
  g_controllers[2] = &longCurve;
  {
    auto* owner = new Owner;
    auto* stepped = new S3DCyclicInstanceController;
    owner->AddController(stepped);
    g_controllers[0] = stepped;
    RunNamed(u"hold");
    EXPECT_EQ(RunNamed(u"setHeld"), 1);
    EXPECT_EQ(stepped->GetCurve().GetPointCount(), 40u);
    delete owner;
    g_controllers[0] = nullptr;
  }
  // The held handle names a deleted object: the call raises the null
  // pointer's exception, and the heaps' counts (the fixture) come back.
  EXPECT_EQ(ExceptionText(Run(Global(u"setHeld"))), kNullText);
  ReleaseInstances();
  Kept().Reset();
}

}  // namespace
}  // namespace VantorCompilerTest
