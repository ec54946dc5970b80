// The render device's custom shader registry and the making of shaders:
// cache hits and misses, compile failures with their logs, building from
// the render thread and from others, and a refusing device.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "platform/ui_thread.h"
#include "support/debug_capture.h"
#include "support/heap_balance.h"
#include "support/gl_device_test.h"
#include "support/software_gl.h"

namespace s3d_custom_shader_registry_test {

using MirelGL::S3DCustomShader;
using MirelGL::S3DRenderDevice;
using MirelGL::S3DShaderBinary;
using MirelGL::S3DShaderBinaryLibrary;

// Runs the device's registry, MakeCustomShader and BuildCustomShader against fakes whose results
// the tests choose, so the fakes only record calls and compile no program. This counter goes up in
// TestShader's constructor and down in its destructor; comparing it before and after a step shows
// whether a shader was kept or deleted. TestDevice runs procedures on the caller's thread,
// RacedDevice registers a rival shader just before the procedure runs, and ShaderContext puts the
// same fake shaders on the real OpenGL render thread. The cache test also needs a global binary
// library, which the fixture clears again.
std::atomic<int> g_liveShaders{0};

// A shader without a program: it finds no uniform, refuses to set one, and keeps declared names in
// call order so that a test can compare the whole list. Its error texts are fixed, whatever the
// compile result.
class TestShader : public S3DCustomShader {
 public:
  TestShader() { ++g_liveShaders; }
  ~TestShader() override { --g_liveShaders; }
  void ReleaseProgram() override { ++released; }
  const MSystem::SString& GetErrorLog() override { return log; }
  const MSystem::SString& GetErrorSource() override { return source; }
  void DeclareUniform(const char16_t* name, int32_t, int32_t) override { declared.push_back(name); }
  int32_t FindUniform(const char16_t*) override { return -1; }
  int32_t SetUniform(int32_t, int32_t, const void*, int32_t) override { return 1; }
  int released = 0;
  std::vector<std::u16string> declared;
  MSystem::SString log{u"0:1: error"};
  MSystem::SString source{u"void main() {"};
};

// Runs every procedure at once, as if it were the render thread; or
// refuses them all.
class TestDevice : public S3DRenderDevice {
 public:
  bool IsOnRenderThread() override { return true; }
  // Counts the call even when it refuses. A refusal returns before BeginProcedure, so no step of
  // the procedure runs; the mode is ignored because the work is done before the return anyway.
  int32_t Procedure(MSystem::SProcedure* procedure, int32_t) override {
    ++procedures;
    if (refuse) return 1;
    procedure->BeginProcedure();
    procedure->Run();
    procedure->EndProcedure();
    return 0;
  }
  S3DCustomShader* CreateCustomShader(int32_t) override { return new TestShader; }
  // Hands out the address of a member, so the caller must not delete it.
  S3DCustomShader* GetStandardShader(const char16_t* name) override {
    return std::u16string(name) == u"DEFAULT_PHONG" ? &standard : nullptr;
  }
  int32_t CompileCustomShader(S3DCustomShader*, const ProgramDescription*, MirelGL::S3DShaderBuildListener*) override {
    ++compiles;
    return compileCode;
  }
  int32_t LoadCustomShader(S3DCustomShader*, S3DShaderBinary*, MirelGL::S3DShaderBuildListener*) override {
    ++loads;
    return loadCode;
  }
  // Fills the binary with storedByte, so the first byte of a cached binary tells which store wrote
  // it: 5 for the first, 9 after the test changes the field.
  int32_t StoreCustomShaderBinary(S3DShaderBinary* binary, S3DCustomShader*) override {
    const uint8_t key[16] = {1};
    const uint8_t data[3] = {storedByte, storedByte, storedByte};
    binary->SetKeyAndData(key, data, 3);
    return 0;
  }
  bool refuse = false;
  int procedures = 0, compiles = 0, loads = 0;
  int32_t compileCode = 0, loadCode = 0;
  uint8_t storedByte = 5;
  // Counted in g_liveShaders like the others, so a fresh device already accounts for one live
  // shader.
  TestShader standard;
};

class CustomShaderRegistryTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    // Starts each test from zero, so shaders left by an earlier test can't shift the counts.
    g_liveShaders = 0;
  }
  void TearDown() override {
    // The library is a local of the test body and is already destroyed here; the global pointer
    // must not outlast it into the next test.
    S3DShaderBinaryLibrary::SetGlobal(nullptr);
    HeapBalancedTest::TearDown();
  }
};

TEST_F(CustomShaderRegistryTest, RegistryKeepsEqualNamesAndOwnsItsShaders) {
  {
    TestDevice device;
    // Base is 1, the device's own standard shader. With a, b and those of y and z the count
    // reaches 5.
    const int base = g_liveShaders;
    auto* a = new TestShader;
    auto* b = new TestShader;
    EXPECT_EQ(device.RegisterCustomShader(u"x", a), 0);
    EXPECT_EQ(device.RegisterCustomShader(u"x", b), 0);
    device.RegisterCustomShader(u"y", new TestShader);
    device.RegisterCustomShader(u"z", new TestShader);
    EXPECT_NE(device.GetCustomShaderAs(u"x"), nullptr);
    device.RemoveCustomShader(u"unknown");
    EXPECT_EQ(g_liveShaders, base + 4);
    // Removing a name takes out one element, not all that share it: the count falls by one and the
    // name is still found.
    device.RemoveCustomShader(u"x");
    EXPECT_EQ(g_liveShaders, base + 3);
    EXPECT_NE(device.GetCustomShaderAs(u"x"), nullptr) << "the other element of the name stays";
    device.RemoveCustomShader(u"y");
    EXPECT_EQ(device.GetCustomShaderAs(u"y"), nullptr);
    EXPECT_EQ(g_liveShaders, base + 2);
  }
  // The device's destruction deleted the rest (its standard one too).
  EXPECT_EQ(g_liveShaders, 0);
}

TEST_F(CustomShaderRegistryTest, MakeUsesTheCacheOrCompilesAndStores) {
  S3DShaderBinaryLibrary cache;
  S3DShaderBinaryLibrary::SetGlobal(&cache);
  TestDevice device;
  S3DRenderDevice::ProgramDescription glsl;
  // Registered name: 1, no compile.
  device.RegisterCustomShader(u"have", new TestShader);
  // Lives on the stack, so it must never get into the registry, which deletes what it holds. The
  // name is taken, so the call returns 1 and leaves the shader to the caller.
  TestShader spare;
  EXPECT_EQ(device.MakeCustomShader(u"have", &spare, &glsl, nullptr), 1);
  EXPECT_EQ(device.compiles, 0);
  // No binary: compiled, registered, its binary cached.
  {
    DebugCapture debug;
    // Allocated with new because a successful make passes ownership to the registry; the test
    // doesn't delete it.
    auto* shader = new TestShader;
    ASSERT_EQ(device.MakeCustomShader(u"fresh", shader, &glsl, nullptr), 0);
    EXPECT_EQ(device.GetCustomShaderAs(u"fresh"), shader);
    EXPECT_EQ(device.compiles, 1);
    EXPECT_NE(debug.Text().find("compiling custom shader 'fresh'...\n"), std::string::npos);
    ASSERT_NE(cache.Find(u"fresh", 1), nullptr);
    EXPECT_TRUE(cache.IsModified());
  }
  // A binary that loads: registered without compiling.
  device.RemoveAllCustomShaders();
  {
    // Emptying the registry left the library alone, so the binary stored for the name above is
    // found and loaded. The compile count therefore stays at 1.
    auto* shader = new TestShader;
    ASSERT_EQ(device.MakeCustomShader(u"fresh", shader, &glsl, nullptr), 0);
    EXPECT_EQ(device.compiles, 1);
    EXPECT_EQ(device.loads, 1);
    EXPECT_EQ(shader->released, 0);
  }
  // One that fails: released, compiled, replaced by a new binary.
  device.RemoveAllCustomShaders();
  // Any nonzero load code counts as a failure. The new byte value lets the test tell the
  // replacement binary from the first one, which holds 5.
  device.loadCode = 7;
  device.storedByte = 9;
  {
    auto* shader = new TestShader;
    ASSERT_EQ(device.MakeCustomShader(u"fresh", shader, &glsl, nullptr), 0);
    EXPECT_EQ(shader->released, 1);
    EXPECT_EQ(device.compiles, 2);
    uint32_t n;
    EXPECT_EQ(cache.Find(u"fresh", 1)->GetData(&n)[0], 9);
    cache.Lock();
    // Still one binary: the new one took the place of the one that failed to load, under the same
    // name.
    EXPECT_EQ(cache.GetBinaryCount(), 1u);
    cache.Unlock();
  }
  // A compile failure: its code, the trace, not registered.
  device.compileCode = 3;
  {
    DebugCapture debug;
    // May be a local because a failed make doesn't register the shader; it stays with the caller.
    TestShader shader;
    EXPECT_EQ(device.MakeCustomShader(u"broken", &shader, &glsl, nullptr), 3);
    EXPECT_EQ(device.GetCustomShaderAs(u"broken"), nullptr);
    EXPECT_NE(debug.Text().find("failed to make custom shader 'broken'\n"), std::string::npos);
  }
}

TEST_F(CustomShaderRegistryTest, BuildDeclaresUniformsHandsBackLogsAndNeverWaitsOnARefusal) {
  TestDevice device;
  S3DRenderDevice::ShaderDescriptor descriptor;
  EXPECT_TRUE(descriptor.AddUniform(4, 1, u"color"));
  EXPECT_TRUE(descriptor.AddUniform(8, 2, u"maps"));
  // A negative count and one of 0x8000 are refused, and neither adds an entry, so the count below
  // stays 2.
  EXPECT_FALSE(descriptor.AddUniform(0, -5, u"bad"));
  EXPECT_FALSE(descriptor.AddUniform(7, 0x8000, u"huge"));
  EXPECT_EQ(descriptor.GetUniformCount(), 2u);
  S3DCustomShader* built = device.BuildCustomShader(u"s", &descriptor, 0, nullptr, nullptr);
  ASSERT_NE(built, nullptr);
  const auto* shader = static_cast<TestShader*>(built);
  EXPECT_EQ(shader->declared, (std::vector<std::u16string>{u"color", u"maps"}));
  const int posted = device.procedures;
  EXPECT_EQ(device.BuildCustomShader(u"s", &descriptor, 0, nullptr, nullptr), built);
  EXPECT_EQ(device.procedures, posted) << "a registered name posts nothing";
  // Null descriptor: the standard shader of the name, or null.
  EXPECT_EQ(device.BuildCustomShader(u"DEFAULT_PHONG", nullptr, 0, nullptr, nullptr), &device.standard);
  EXPECT_EQ(device.BuildCustomShader(u"NO_SUCH", nullptr, 0, nullptr, nullptr), nullptr);
  // A failing compile: both logs appended, the shader deleted.
  device.compileCode = 2;
  // Taken before the failing build. Since the build creates its own shader, an equal count
  // afterwards shows that it deleted it.
  const int live = g_liveShaders;
  // The log starts with text of its own, so the check can tell appending from overwriting.
  MSystem::SString log(u"> "), source;
  EXPECT_EQ(device.BuildCustomShader(u"bad", &descriptor, 0, &log, &source), nullptr);
  EXPECT_EQ(std::u16string(log.GetString()), u"> 0:1: error");
  EXPECT_EQ(std::u16string(source.GetString()), u"void main() {");
  EXPECT_EQ(g_liveShaders, live);
  // A device that refuses: null at once.
  device.refuse = true;
  EXPECT_EQ(device.BuildCustomShader(u"other", &descriptor, 0, &log, nullptr), nullptr);
}

// Two threads build one name: the second build's procedure runs after the
// first registered it, and must hand back that shader, not null.
class RacedDevice : public TestDevice {
 public:
  int32_t Procedure(MSystem::SProcedure* procedure, int32_t mode) override {
    // Runs only when a build has already got as far as posting its procedure, so its earlier look
    // at the registry found nothing. Registering now forces the procedure itself to look again.
    if (!first) first = new TestShader, RegisterCustomShader(u"s", first);
    return TestDevice::Procedure(procedure, mode);
  }
  TestShader* first = nullptr;
};

TEST_F(CustomShaderRegistryTest, ABuildOvertakenByAnotherOfTheNameGetsItsShader) {
  {
    RacedDevice device;
    S3DRenderDevice::ShaderDescriptor descriptor;
    const int live = g_liveShaders;
    EXPECT_EQ(device.BuildCustomShader(u"s", &descriptor, 0, nullptr, nullptr), device.first);
    // The procedure finds the registered shader before compiling. Of the new shaders only the
    // rival remains, hence live + 1; one created for the losing build would have to be gone.
    EXPECT_EQ(device.compiles, 0);
    EXPECT_EQ(g_liveShaders, live + 1);
  }
  EXPECT_EQ(g_liveShaders, 0);
}

// The OpenGL render-thread context with test shaders: from the render
// thread the build runs in place, from another thread it waits for it.
class ShaderContext : public MirelGL::MGLOpenGLRenderThreadContext {
 public:
  S3DCustomShader* CreateCustomShader(int32_t) override { return new TestShader; }
  int32_t CompileCustomShader(S3DCustomShader*, const ProgramDescription*, MirelGL::S3DShaderBuildListener*) override {
    // Written on the thread that compiles and read by the test's thread, which is why the flag is
    // atomic.
    onRenderThread = IsOnRenderThread();
    return 0;
  }
  std::atomic<bool> onRenderThread{false};
};

using Call = test_support::FunctionProcedure;

class ContextShaderTest : public CustomShaderRegistryTest {
 protected:
  static void SetUpTestSuite() {
    test_support::UseSoftwareGl();
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
  }
  static void TearDownTestSuite() { platform::StopUiThread(); }
};

TEST_F(ContextShaderTest, BuildFromAnyThreadRunsOnTheRenderThread) {
  ShaderContext context;
  ASSERT_EQ(context.Start(), 0);
  S3DRenderDevice::ShaderDescriptor descriptor;
  S3DCustomShader* outside = nullptr;
  std::thread other([&] { outside = context.BuildCustomShader(u"a", &descriptor, 0, nullptr, nullptr); });
  // The build waits for the render thread, so the result is written before this thread ends, and
  // the join makes it visible here.
  other.join();
  EXPECT_NE(outside, nullptr);
  EXPECT_TRUE(context.onRenderThread);
  // Cleared so that the second check can't pass on what the first build left.
  context.onRenderThread = false;
  S3DCustomShader* inside = nullptr;
  // This build starts on the render thread itself. It must run in place, since waiting there for a
  // queued procedure would block the one thread able to run it.
  Call call([&] { inside = context.BuildCustomShader(u"b", &descriptor, 0, nullptr, nullptr); });
  ASSERT_EQ(context.Procedure(&call, S3DRenderDevice::procedureSync), 0);
  EXPECT_NE(inside, nullptr);
  EXPECT_TRUE(context.onRenderThread);
  EXPECT_EQ(context.GetCustomShaderAs(u"b"), inside);
  // The context object is still alive at the checks below, so a count of zero shows that stopping
  // deleted the shaders, not the destructor.
  context.Stop();
  // Teardown removed every registered shader.
  EXPECT_EQ(context.GetCustomShaderAs(u"a"), nullptr);
  EXPECT_EQ(g_liveShaders, 0);
}

}  // namespace
