// Fixtures for tests that run GL code on a render-thread context over
// Mesa's software rasteriser on the offscreen UI thread.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "common/mirelgl/gl/mgl_opengl_render_thread_context.h"
#include "platform/ui_thread.h"
#include "support/heap_balance.h"
#include "support/software_gl.h"
#include "system/s_system.h"

namespace test_support {

// Runs a function as a procedure.
class FunctionProcedure : public MSystem::SProcedure {
 public:
  explicit FunctionProcedure(std::function<void()> f) : m_f(std::move(f)) {}
  int32_t Run() override {
    m_f();
    return 0;
  }

 private:
  std::function<void()> m_f;
};

// Software GL and the offscreen UI thread for the whole suite.
class SoftwareGlTest : public HeapBalancedTest {
 protected:
  static void SetUpTestSuite() {
    UseSoftwareGl();
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
  }
  static void TearDownTestSuite() { platform::StopUiThread(); }
  // Runs f on the context's device thread and waits for it.
  static void OnDevice(MirelGL::MGLOpenGLContext* context, const std::function<void()>& f) {
    FunctionProcedure call(f);
    ASSERT_EQ(context->Procedure(&call, MirelGL::S3DRenderDevice::procedureSync), 0);
  }
};

// A started render-thread context for each test, made and destroyed inside
// the heap balance.
class GlDeviceTest : public SoftwareGlTest {
 protected:
  void SetUp() override {
    SoftwareGlTest::SetUp();
    m_owned = std::make_unique<MirelGL::MGLOpenGLRenderThreadContext>();
    m_context = m_owned.get();
    ASSERT_EQ(m_context->Start(), 0);
  }
  void TearDown() override {
    m_context->Stop();
    m_owned.reset();
    SoftwareGlTest::TearDown();
  }
  using SoftwareGlTest::OnDevice;
  void OnDevice(const std::function<void()>& f) { OnDevice(m_context, f); }

  std::unique_ptr<MirelGL::MGLOpenGLRenderThreadContext> m_owned;
  MirelGL::MGLOpenGLRenderThreadContext* m_context = nullptr;
};

}  // namespace test_support
