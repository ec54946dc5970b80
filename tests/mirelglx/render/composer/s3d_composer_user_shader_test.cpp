// User shaders: one program per device, failed builds cached as null, the
// device's release notification dropping the entry, and concurrent askers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelglx/render/composer/s3d_composer_user_shader.h"
#include "composer_test_support.h"
#include "system/s_procedure.h"

using MirelGL::S3DCustomShader;
using MirelGL::S3DRenderDevice;

namespace s3d_composer_user_shader_test {
using UserShader = MirelGL::S3DSceneComposer::UserShader;
using composer_test::HeapBlocks;

class FakeProgram : public S3DCustomShader {
 public:
  void ReleaseProgram() override {}
  const MSystem::SString& GetErrorLog() override { return log; }
  const MSystem::SString& GetErrorSource() override { return source; }
  void DeclareUniform(const char16_t*, int32_t, int32_t) override {}
  int32_t FindUniform(const char16_t*) override { return -1; }
  int32_t SetUniform(int32_t, int32_t, const void*, int32_t) override { return 1; }
  MSystem::SString log{u"0:1: syntax error"};
  MSystem::SString source{u"void main() {"};
};

// Runs every procedure at once on the asking thread, as a device does when
// asked on its own render thread; compiles answer compileCode.
class FakeDevice : public S3DRenderDevice {
 public:
  bool IsOnRenderThread() override { return true; }
  int32_t Procedure(MSystem::SProcedure* procedure, int32_t) override {
    procedure->BeginProcedure();
    procedure->Run();
    procedure->EndProcedure();
    return 0;
  }
  S3DCustomShader* CreateCustomShader(int32_t) override { return new FakeProgram; }
  int32_t CompileCustomShader(S3DCustomShader*, const ProgramDescription*, MirelGL::S3DShaderBuildListener*) override {
    ++compiles;
    return compileCode.load();
  }
  std::atomic<int> compiles{0};
  std::atomic<int32_t> compileCode{0};
};


TEST(ComposerUserShader, OneBuildPerDeviceAndARebuildAfterTheDeviceReleases) {
  const uint32_t before = HeapBlocks();
  {
    FakeDevice a, b;
    UserShader shader(u"glow");
    EXPECT_TRUE(shader.IsKindOf(&S3DRenderDevice::ShaderDescriptor::m_RuntimeClass));
    S3DCustomShader* onA = shader.GetCustomShader(&a);
    ASSERT_NE(onA, nullptr);
    EXPECT_EQ(shader.GetCustomShader(&a), onA);
    EXPECT_EQ(a.compiles, 1);
    EXPECT_NE(shader.GetCustomShader(&b), nullptr);
    EXPECT_EQ(b.compiles, 1);
    EXPECT_EQ(shader.GetDeviceCount(), 2u);

    // The device lets its resources go: its entry goes, the other stays.
    a.RemoveAllCustomShaders();
    a.NotifyAll();
    EXPECT_EQ(shader.GetDeviceCount(), 1u);
    EXPECT_NE(shader.GetCustomShader(&a), nullptr);
    EXPECT_EQ(a.compiles, 2);
    EXPECT_EQ(b.compiles, 1);

    shader.ReleaseAllDevices();
    EXPECT_EQ(shader.GetDeviceCount(), 0u);
    a.NotifyAll();  // nothing of the shader is left on the list
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerUserShader, AFailedBuildIsCachedAsNullWithItsLogs) {
  const uint32_t before = HeapBlocks();
  {
    FakeDevice device;
    device.compileCode = 3;
    UserShader shader(u"broken");
    MSystem::SString compileLog, linkLog;
    EXPECT_EQ(shader.GetCustomShader(&device, &compileLog, &linkLog), nullptr);
    EXPECT_NE(composer_test::Text(compileLog).find(u"syntax error"), std::u16string::npos);
    EXPECT_NE(composer_test::Text(linkLog).find(u"void main"), std::u16string::npos);
    EXPECT_EQ(shader.GetDeviceCount(), 1u);
    EXPECT_EQ(shader.GetCustomShader(&device), nullptr);
    EXPECT_EQ(device.compiles, 1) << "a failed build is not retried";
    // After the release notification the next request builds again.
    device.compileCode = 0;
    device.NotifyAll();
    EXPECT_NE(shader.GetCustomShader(&device), nullptr);
    EXPECT_EQ(device.compiles, 2);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerUserShader, AShaderDeletedBeforeItsDeviceLeavesNoNotificationBehind) {
  const uint32_t before = HeapBlocks();
  {
    FakeDevice device;
    {
      UserShader shader(u"short");
      ASSERT_NE(shader.GetCustomShader(&device), nullptr);
    }
    device.NotifyAll();  // would reach the deleted shader's entry
    EXPECT_EQ(device.GetCustomShaderAs(u"short") != nullptr, true);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(ComposerUserShader, ConcurrentAskersKeepOneEntryAndReleasesDoNotDeadlock) {
  const uint32_t before = HeapBlocks();
  {
    FakeDevice device;
    UserShader shader(u"shared");
    std::atomic<bool> go{false};
    std::vector<S3DCustomShader*> got(4, nullptr);
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; ++t)
      askers.emplace_back([&, t] {
        while (!go) std::this_thread::yield();
        got[t] = shader.GetCustomShader(&device);
      });
    go = true;
    for (auto& th : askers) th.join();
    EXPECT_EQ(shader.GetDeviceCount(), 1u);
    for (S3DCustomShader* p : got) EXPECT_EQ(p, got[0]);

    // The device tells its notifications under the global lock while other
    // threads ask and release: the two lock orders must agree.
    std::atomic<bool> stop{false};
    std::thread notifier([&] {
      while (!stop) device.NotifyAll();
    });
    std::thread releaser([&] {
      for (int i = 0; i < 300; ++i) shader.ReleaseDevice(&device);
    });
    for (int i = 0; i < 300; ++i) EXPECT_NE(shader.GetCustomShader(&device), nullptr);
    releaser.join();
    stop = true;
    notifier.join();
    EXPECT_LE(shader.GetDeviceCount(), 1u);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace s3d_composer_user_shader_test
