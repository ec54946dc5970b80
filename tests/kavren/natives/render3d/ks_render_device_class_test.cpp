// RenderDevice, its nested classes and CustomShader through scripts, on
// the software device: the failure values of a gone device, procedures on
// the render thread, shader lookups and builds, shader descriptions.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/render3d/mgl_software_render_device.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "platform/ui_thread.h"
#include "support/software_gl.h"
#include "kavren/ks_thread.h"
#include "kavren/natives/render3d/render3d_test_support.h"
#include "kavren/natives/sprite/sprite_test_support.h"
#include "support/temp_dir.h"

using render3d_test::TableShader;

namespace ks_render_device_class_test {
using Kavren::RowCount;
using kavren_test::ScriptCase;

// A Uint8Pointer p over the bytes of the text t (ASCII).
#define BYTES \
  u"function bytes(t) { ArrayBuffer a = new ArrayBuffer(t.length()); Uint8Pointer p = new Uint8Pointer(1); p = a; " \
  u"for (var i = 0; i < t.length(); i++) p[i] = t.charCodeAt(i); return p; } "

// Fixture that owns a software render device and publishes it to scripts as the global "dev". The
// device is created and deleted here in C++, so the script wrapper only refers to it. A test may
// end the device early, provided it also nulls the pointer, which TearDown reads to decide what is
// left to undo.
class RenderDeviceClass : public sprite_test::SpriteMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
  void SetUp() override {
    SpriteMachineTest::SetUp();
    device = new MirelGL::MGLSoftwareRenderDevice;
    // CreateMember hands back a reference that this code doesn't need, so it is released at once.
    // Scripts go on reaching the wrapper through the name "dev".
    ctx->ReleaseObject(vm->CreateMember(ctx, u"dev", Kavren::WrapEngineObject(ctx, device, u"RenderDevice")));
  }
  void TearDown() override {
    // A null device means the test has already forgotten "dev" and deleted the device. Otherwise
    // the global goes first, so no script name refers to the device while it is destroyed.
    if (device) Forget(u"dev");
    delete device;
    SpriteMachineTest::TearDown();
  }
  MirelGL::MGLSoftwareRenderDevice* device = nullptr;
};

TEST_F(RenderDeviceClass, ConstantsAndSoftwareDeviceAnswers) {
  // The leading empty string makes each + join text instead of adding numbers: the constants 0, 1,
  // 2, 3 and 4 give "01234", where a sum would give 10. This pins each value and not just their
  // total.
  const ScriptCase cases[] = {
      {u"return \"\" + RenderDevice.procedureAsync + RenderDevice.procedureSync + RenderDevice.procedureDelayable + "
       u"RenderDevice.procedureLater + RenderDevice.procedureNoRender;",
       u"01234"},
      {u"return RenderDevice.DefaultShaderId.NonShading + \",\" + RenderDevice.DefaultShaderId.Gouraud + \",\" + "
       u"RenderDevice.DefaultShaderId.Phong;",
       u"DEFAULT_NON_SHADING,DEFAULT_GOURAUD,DEFAULT_PHONG"},
      {u"return \"\" + CustomShader.uniformInt + CustomShader.uniformMatrix4x4 + CustomShader.uniformTexture;", u"078"},
      {u"return dev.isOnRenderThread();", u"true"},
      // No image: false without calling the device.
      {u"return dev.commitDeviceImage(null) + \",\" + dev.releaseDeviceImage(null, 5);", u"false,false"},
      // The software device has no standard programs.
      {u"return dev.getCustomShaderAs(RenderDevice.DefaultShaderId.Phong) == null;", u"true"},
      {u"dev.removeCustomShaderAs(\"unknown\"); return dev.getCustomShaderAs(\"unknown\") == null;", u"true"},
      {u"return dev.waitUntilAsyncAllProcedures(0);", u"true"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(RenderDeviceClass, AGoneDeviceAnswersFailureValues) {
  // A second global holds the same wrapper, so it outlives the removal of "dev" and can still be
  // called once the engine object is deleted.
  ASSERT_TRUE(Keep(u"gone", u"return dev;"));
  Forget(u"dev");
  delete device;
  // Tells TearDown that nothing is left to forget or delete.
  device = nullptr;
  // Each call must answer false or null without raising. The last case differs from a live device,
  // where the same empty description raises BuildShaderException.
  const ScriptCase after[] = {
      {u"return gone.isOnRenderThread();", u"false"},
      {u"return gone.getCustomShaderAs(\"DEFAULT_PHONG\") == null;", u"true"},
      {u"return gone.procedure(null, 0) + \",\" + gone.commitDeviceImage(new Image());", u"false,false"},
      {u"return gone.buildCustomShader(\"x\", new RenderDevice.ShaderDesc()) == null;", u"true"},
  };
  ExpectResults(after, RowCount(after));
  // TearDown knows nothing of this extra global, so the test removes it itself.
  Forget(u"gone");
}

TEST_F(RenderDeviceClass, ProcedureRunsTheRunnableOnce) {
  // The counter starts at 0, so "1" rules out both a skipped and a repeated run. The script reads
  // it straight after the call, which relies on procedureSync having finished the job by then.
  EXPECT_EQ(Run(u"class Job implements Runnable { public int n = 0; public void run() { n++; } } "
                u"var job = new Job(); var ok = dev.procedure(job, RenderDevice.procedureSync); "
                u"return ok + \",\" + job.n;"),
            u"true,1");
  // The native object that carries the Runnable must already be freed when the synchronous call is
  // over.
  EXPECT_EQ(Kavren::KSThread::RunnableProcedure::GetLiveCount(), 0);
}

TEST_F(RenderDeviceClass, FailedBuildRaisesBuildShaderException) {
  // r keeps its initial 1 only if the exception leaves the call before the assignment, hence
  // "build:true". A build that quietly returned null would end in "none".
  const ScriptCase cases[] = {
      {u"var r = 1; try { r = dev.buildCustomShader(\"mine\", new RenderDevice.ShaderDesc()); } "
       u"catch (RenderDevice.BuildShaderException e) { return \"build:\" + (r == 1); } return \"none\";",
       u"build:true"},
      {u"try { dev.buildCustomShader(\"mine\", null); } catch (Exception e) { return \"caught\"; } return \"none\";",
       u"caught"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(RenderDeviceClass, RegisteredShadersAreFoundNotBuilt) {
  auto* shader = new TableShader;
  ASSERT_EQ(device->RegisterCustomShader(u"mine", shader), 0);
  // The cases share one registration, so the removal of "mine" has to stay last. In the first case
  // a null description is accepted because the name is already registered; with an unregistered
  // name the same null raises an exception.
  const ScriptCase cases[] = {
      {u"var a = dev.getCustomShaderAs(\"mine\"); var b = dev.buildCustomShader(\"mine\", null); "
       u"return (a != null) + \",\" + (a == b);",
       u"true,true"},
      // A shader reaches a context set by its handle.
      {u"var sh = dev.getCustomShaderAs(\"mine\"); var b = new RenderBuffer(); var s = new RenderBuffer.OptionalContextSet(); "
       u"s.nOptionMask = RenderBuffer.optionCustomShader; s.pShader = sh.getNativePointer(); "
       u"var ok = b.setOptionalFeature(RenderBuffer.featureContextSet, 0, s, 56); "
       u"var g = b.getCustomShader(); return ok + \",\" + (g == sh);",
       u"true,true"},
      {u"var b = new RenderBuffer(); var ok = b.attachCustomShader(dev.getCustomShaderAs(\"mine\")); "
       u"var r = b.getCustomShader() != null; b.attachCustomShader(null); return ok + \",\" + r + \",\" + (b.getCustomShader() == null);",
       u"true,true,true"},
      {u"dev.removeCustomShaderAs(\"mine\"); return dev.getCustomShaderAs(\"mine\") == null;", u"true"},
  };
  ExpectResults(cases, RowCount(cases));
}

TEST_F(RenderDeviceClass, ShaderDescriptions) {
  TempDir dir;
  const std::string path = dir.Path() + "/noshader.xml";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a script opens it.
  std::ofstream(path) << "<?xml version=\"1.0\"?><other/>";
  // Widens byte by byte, which is right for an ASCII path only.
  const std::u16string wide(path.begin(), path.end());
  // Joins two loads in one result: a well-formed file with an unrelated root element, then a path
  // that doesn't exist. Both must give false.
  const std::u16string load =
      u"return new RenderDevice.ShaderDesc().loadDescriptor(\"" + wide + u"\") + \",\" + "
      u"new RenderDevice.ShaderDesc().loadDescriptor(\"/nonexistent/x.xml\");";
  EXPECT_EQ(Run(load.c_str()), u"false,false");
  // A leading "!" in an expected value marks the message of a raised exception.
  // parseDescriptor(null) gives false on a live description but raises on a disposed one, so the
  // receiver is checked before the argument.
  const ScriptCase cases[] = {
      {u"return new RenderDevice.ShaderDesc().parseDescriptor(null);", u"false"},
      {BYTES u"return new RenderDevice.ShaderDesc().parseDescriptor(bytes(\"<other/>\"));", u"false"},
      {u"var d = new RenderDevice.ShaderDesc(); d.dispose(); return d.loadDescriptor(\"x\");",
       u"!RenderDeivce.ShaderDesc.loadDescriptor の this が null です"},
      {u"var d = new RenderDevice.ShaderDesc(); d.dispose(); return d.parseDescriptor(null);",
       u"!RenderDeivce.ShaderDesc.parseDescriptor の this が null です"},
  };
  ExpectResults(cases, RowCount(cases));
}

// The same class on an OpenGL render-thread device over Mesa's software
// rasteriser.
class GlRenderDeviceClass : public natives_test::NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return -1; }
  // Runs once for the whole suite. Software GL is chosen before the UI thread starts.
  static void SetUpTestSuite() {
    test_support::UseSoftwareGl();
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
  }
  static void TearDownTestSuite() { platform::StopUiThread(); }
  void SetUp() override {
    NativesMachineTest::SetUp();
    device = new MirelGL::MGLOpenGLRenderThreadContext;
    // The device is started before it is published, so scripts never see one that isn't running.
    ASSERT_EQ(device->Start(), 0);
    ctx->ReleaseObject(vm->CreateMember(ctx, u"dev", Kavren::WrapEngineObject(ctx, device, u"RenderDevice")));
  }
  void TearDown() override {
    kavren_test::RunScript(ctx, u"return 0;");
    // Teardown reverses SetUp: the script global goes first, then the device is stopped, and only
    // then deleted.
    ctx->ReleaseObject(vm->DeleteMember(ctx, u"dev"));
    device->Stop();
    delete device;
    NativesMachineTest::TearDown();
  }
  MirelGL::MGLOpenGLRenderThreadContext* device = nullptr;
};

TEST_F(GlRenderDeviceClass, StandardShadersProceduresAndBuildFailures) {
  // The script runs on the test's thread while this device has its own render thread, so
  // isOnRenderThread is false here, though the software device answers true. Inside run() the same
  // call gives true, which proves where the job ran.
  const ScriptCase cases[] = {
      {u"var a = dev.getCustomShaderAs(RenderDevice.DefaultShaderId.Phong); "
       u"return (a != null) + \",\" + (a == dev.getCustomShaderAs(\"DEFAULT_PHONG\")) + \",\" + dev.isOnRenderThread();",
       u"true,true,false"},
      // "run" once, on the render thread.
      {u"class Job implements Runnable { public int n = 0; public boolean there = false; "
       u"public void run() { n++; there = dev.isOnRenderThread(); } } "
       u"var job = new Job(); var ok = dev.procedure(job, RenderDevice.procedureSync); "
       u"return ok + \",\" + job.n + \",\" + job.there;",
       u"true,1,true"},
      {u"var r = 1; try { r = dev.buildCustomShader(\"broken\", new RenderDevice.ShaderDesc()); } "
       u"catch (Exception e) { return \"caught:\" + (e instanceof RenderDevice.BuildShaderException) + (r == 1); } "
       u"return \"none\";",
       u"caught:truetrue"},
  };
  ExpectResults(cases, RowCount(cases));
  // As on the software device, no procedure object may remain, even though this one crossed to
  // another thread.
  EXPECT_EQ(Kavren::KSThread::RunnableProcedure::GetLiveCount(), 0);
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef BYTES
