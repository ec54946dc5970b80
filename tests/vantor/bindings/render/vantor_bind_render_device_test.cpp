// RenderDevice and SoftwareRenderDevice from scripts: procedures run in a
// task of their own and end whatever the device does with them, features,
// commitment, renderers and the device's custom shaders. The fixture
// checks that both heaps return to their starting counts.
#include <atomic>
#include <thread>
#include <vector>

#include "tests/vantor/bindings/render/render_binding_fixture.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_thread_state.h"

namespace VantorCompilerTest {
namespace vantor_bind_render_device_test {

// The thread's current task, seen by a native the script calls.
std::atomic<uintptr_t> g_taskSeen{0};
// The script's procedure raises this once per run, so it shows both a run that never happened and
// a second one.
std::atomic<int> g_runs{0};
// Keeps the task's address as a plain number. The tests compare it after the procedure has ended
// and never follow it, so the task need not still exist.
void SeeTask(LContext&) {
  g_taskSeen = reinterpret_cast<uintptr_t>(CurrentThreadState().task);
  g_runs++;
}

// A device that refuses or takes (without running) every procedure.
class RefusingDevice : public S3DRenderDevice {
 public:
  // Counts the call before looking at the argument, so even a null procedure would show in calls.
  // It neither runs nor deletes what it is given.
  int32_t Procedure(MSystem::SProcedure* procedure, int32_t) override {
    calls++;
    return procedure ? answer : 1;
  }
  int calls = 0;
  // Nonzero is a refusal, which the script sees as false; a null procedure gets 1 whatever this
  // holds.
  int32_t answer = 1;
};

class DeviceScript : public RenderScript {
 protected:
  void SetUp() override {
    RenderScript::SetUp();
    m_vm->AddNativeFunction(u"seeTask", SeeTask);
    // These are globals that outlive a test, so values from the previous one must be cleared here.
    g_taskSeen = 0;
    g_runs = 0;
  }
};

// The function passed by run calls seeTask, which lets C++ tell whether, how often and in which
// task it ran.
constexpr char16_t kProcedures[] =
    u"native void seeTask();\n"
    u"boolean run(long mode) { return device().procedure(function () : long { seeTask(); return 0; }, (int)mode); }\n"
    u"boolean runNull() { Function f = null; return device().procedure(f, 0); }\n"
    u"boolean onThread() { return device().isOnRenderThread(); }\n"
    u"boolean waitAll() { return device().waitUntilAsyncAllProcedures(-1); }\n";

TEST_F(DeviceScript, TheSoftwareDeviceRunsAProcedureAtOnceInATaskOfItsOwn) {
  MakeSoftwareDevice();
  Script(kProcedures);
  // Read before the first procedure runs, so the loop can tell a task that was switched from one
  // that was also put back.
  const uintptr_t callerBefore = reinterpret_cast<uintptr_t>(CurrentThreadState().task);
  // Every mode; the delayable one is deleted by the device, once.
  for (int64_t mode : {0, 1, 2, 3, 4}) {
    // Cleared for each mode; otherwise the run of an earlier mode would satisfy the checks below.
    g_runs = 0;
    g_taskSeen = 0;
    EXPECT_EQ(Value(u"run", mode), 1) << mode;
    // Nothing waits between the call and this check, so a procedure merely queued would still read
    // 0.
    EXPECT_EQ(g_runs.load(), 1) << "ran before the call returned, mode " << mode;
    EXPECT_NE(g_taskSeen.load(), 0u);
    EXPECT_NE(g_taskSeen.load(), callerBefore) << "not the caller's task";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(CurrentThreadState().task), callerBefore) << "the caller's task is back";
  }
  EXPECT_EQ(Value(u"onThread"), 1);
  EXPECT_EQ(Value(u"waitAll"), 1);
}

TEST_F(DeviceScript, ANullFunctionIsRefusedAndARefusedProcedureIsDeleted) {
  auto* device = new RefusingDevice;
  Objects().device = device;
  Script(kProcedures);
  EXPECT_EQ(Raised(u"runNull"), kNullText);
  // The device counts null procedures too, so 0 means the exception came before the device was
  // reached.
  EXPECT_EQ(device->calls, 0) << "nothing handed over";
  // Taken after the script is loaded and the first exception raised, so the comparison covers just
  // the refused run.
  const int64_t live = Object::LiveBlocks();
  EXPECT_EQ(Value(u"run", 0), 0) << "refused";
  EXPECT_EQ(device->calls, 1);
  EXPECT_EQ(g_runs.load(), 0);
  EXPECT_EQ(Object::LiveBlocks(), live) << "the refused procedure and its task are gone";
  // The base device answers not on the render thread.
  EXPECT_EQ(Value(u"onThread"), 0);
}

// whole and wider pack two fields into one result: w[4] is expected to be 32767, below the factor
// 100000, so flags of 3 give 332767 and neither field can hide an error in the other. The arrays
// are 34 * 4 = 136, 40 * 4 = 160 and 135 bytes long.
constexpr char16_t kDevice[] =
    u"long whole() { int32 w[34]; if (!device().getDeviceFeatures(w)) return -1; return w[0] * 100000 + w[4]; }\n"
    u"long wider() { int32 w[40]; if (!device().getDeviceFeatures(w)) return -1; return w[0] * 100000 + w[4]; }\n"
    u"long cut() { uint8 b[135]; device().getDeviceFeatures(b); return 0; }\n"
    u"long none() { device().getDeviceFeatures(null); return 0; }\n"
    u"boolean commit(long withImage) { Quillon4.Image i = withImage != 0 ? new Quillon4.Image() : null;\n"
    u"  return device().commitImage(i, 10) && device().releaseImage(i, 10); }\n"
    u"boolean commitBuffer() { return device().commitVertexBuffer(vertexBuffer(), 10) && "
    u"device().releaseVertexBuffer(vertexBuffer(), 10); }\n"
    u"Quillon4.RenderContext made;\n"
    u"long renderer() { made = device().newRenderer(); return made == null ? 0 : made.currentParallaxView(); }\n"
    u"long drop() { made = null; return 0; }\n"
    u"long make() { Quillon4.SoftwareRenderDevice d = new Quillon4.SoftwareRenderDevice();\n"
    u"  Quillon4.RenderContext r = d.newRenderer(); return d.isOnRenderThread() && r != null ? 1 : 0; }\n";

TEST_F(DeviceScript, FeaturesCommitmentAndRenderers) {
  MakeSoftwareDevice();
  Script(kDevice);
  // 136 bytes or more: flags 3 and the texture size 0x7FFF; fewer raise.
  EXPECT_EQ(Value(u"whole"), 3 * 100000 + 0x7FFF);
  EXPECT_EQ(Value(u"wider"), 3 * 100000 + 0x7FFF);
  // One byte short of 136 raises, rather than filling part of the array.
  EXPECT_EQ(Raised(u"cut"), kNullText);
  EXPECT_EQ(Raised(u"none"), kNullText);
  EXPECT_EQ(Value(u"commit", 1), 1);
  EXPECT_EQ(Raised(u"commit", 0), kNullText);
  EXPECT_EQ(Raised(u"commitBuffer"), kNullText) << "no vertex buffer";
  // Must follow the check above, which needs vertexBuffer() to be null still.
  MakeBuffer();
  EXPECT_EQ(Value(u"commitBuffer"), 1);
  // An owned renderer, gone with its script object (the heap counts).
  EXPECT_EQ(Value(u"renderer"), -1);
  // made is a script global and holds the renderer until it is cleared here.
  Value(u"drop");
  EXPECT_EQ(Value(u"make"), 1) << "a script-made device and its renderer";
}

// kept is a global too, so the object found by one call is still there for keepIt in the next.
constexpr char16_t kShaders[] =
    u"Quillon4.CustomShader kept;\n"
    u"long find(long which) { kept = device().getCustomShaderAs(which == 0 ? \"none\" : \"table\");\n"
    u"  return kept == null ? 0 : 1; }\n"
    u"long remove(long which) { device().removeCustomShader(which == 0 ? \"none\" : \"table\"); return 0; }\n"
    u"long keepIt() { keep(kept); return 0; }\n"
    u"long build() { Quillon4.RenderDevice.ShaderDesc d = new Quillon4.RenderDevice.ShaderDesc();\n"
    u"  return device().buildCustomShader(\"table\", d) == null ? 0 : 1; }\n"
    u"long buildNull() { Quillon4.RenderDevice.ShaderDesc d = null; device().buildCustomShader(\"x\", d); return 0; }\n";

TEST_F(DeviceScript, CustomShadersAreTheDevicesAndClearWhenItDeletesThem) {
  S3DRenderDevice* device = MakeSoftwareDevice();
  Script(kShaders);
  EXPECT_EQ(Value(u"find", 0), 0) << "unknown name";
  auto* shader = new TableShader;
  ASSERT_EQ(device->RegisterCustomShader(u"table", shader), 0);
  // remove returns 0 whether or not the name exists, so the lookup after it is the real check.
  EXPECT_EQ(Value(u"remove", 0), 0);
  EXPECT_EQ(device->GetCustomShaderAs(u"table"), shader) << "an unknown name changes nothing";
  EXPECT_EQ(Value(u"find", 1), 1);
  Value(u"keepIt");
  // The script object must refer to the registered shader itself, not to a copy.
  EXPECT_EQ(KeptEngine<MirelGL::S3DCustomShader>(), shader);
  EXPECT_EQ(Value(u"build"), 1) << "the registered shader of the name";
  EXPECT_EQ(Raised(u"buildNull"), kNullText);
  EXPECT_EQ(Value(u"remove", 1), 0);
  EXPECT_EQ(device->GetCustomShaderAs(u"table"), nullptr);
  // The fixture still holds the script object while the shader is gone, so its reference has to
  // read null instead of the old address.
  EXPECT_EQ(KeptEngine<MirelGL::S3DCustomShader>(), nullptr) << "the script object's reference cleared";
  EXPECT_EQ(Value(u"find", 1), 0);
}

// Eight threads each make and delete 200 devices in turn, so up to nine, counting kept, are linked
// at once while neighbours come and go.
TEST(SoftwareRenderDevices, MadeAndDroppedOnEightThreadsLeaveTheChainWhole) {
  MGLSoftwareRenderDevice kept;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        auto* device = new MGLSoftwareRenderDevice;
        delete device;
      }
    });
  for (std::thread& thread : threads) thread.join();
  int chained = 0;
  bool found = false;
  // Walked after every thread has joined, so nothing changes the chain meanwhile. A lost link
  // would miss kept, and a device left behind would raise the count above 1; so would one still
  // alive from an earlier test.
  for (MGLSoftwareRenderDevice* d = MGLSoftwareRenderDevice::GetFirstDevice(); d; d = d->GetNextDevice()) {
    chained++;
    found = found || d == &kept;
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(chained, 1);
}

}  // namespace
}  // namespace VantorCompilerTest
