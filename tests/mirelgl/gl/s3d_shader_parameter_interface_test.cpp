// Compute dispatch through the render device and the 5x5 Gaussian kernel.
#include "common/mirelgl/s3d_shader_parameter_interface.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/mirelgl/s3d_custom_shader.h"
#include "support/heap_balance.h"

namespace s3d_shader_parameter_interface_test {

using namespace MirelGL;

class InlineDevice : public S3DRenderDevice {
 public:
  bool IsOnRenderThread() override { return !refuse; }
  int32_t Procedure(MSystem::SProcedure* procedure, int32_t mode) override {
    lastMode = mode;
    if (refuse) return 1;
    procedure->BeginProcedure();
    procedure->Run();
    procedure->EndProcedure();
    return 0;
  }
  bool refuse = false;
  int32_t lastMode = -1;
};

// A filter program with a compute interface: records what it was given.
class TestFilter : public S3DShadowmapDepthFilter5x5Interface, public S3DComputeShaderInterface {
 public:
  void ApplyToUniformTable(S3DShaderUniformTable& table) override { table.SetUniformInt(u"u_n", 7); }
  void ApplyToRenderBuffer(S3DRenderContext*) override {}
  S3DDispatchSize GetDispatchSize() override { return {4, 2, 1}; }
  void SetInputImage(MGLImageObject*) override {}
  void SetOutputImage(MGLImageObject*) override {}
  void SetFilterKernel(const float* k) override {
    for (int i = 0; i < 25; ++i) kernel[i] = k[i];
  }
  S3DDispatchSize GetLocalSize() override { return {8, 8, 1}; }
  int32_t Dispatch(S3DRenderDevice* device, const S3DDispatchRecord& r) override {
    ++dispatches;
    onRenderThread = device->IsOnRenderThread();
    groups = r.groupsX * 100 + r.groupsY * 10 + r.groupsZ;
    sawUniform = r.uniforms && r.uniforms->FindValue(u"u_n");
    flags = r.barrierFlags;
    return result;
  }
  float kernel[25] = {};
  int dispatches = 0;
  bool onRenderThread = false, sawUniform = false;
  uint32_t groups = 0, flags = 0;
  int32_t result = 0;
};

// A filter without a compute interface.
class PlainFilter : public S3DShadowmapDepthFilter5x5Interface {
 public:
  void ApplyToUniformTable(S3DShaderUniformTable&) override {}
  void ApplyToRenderBuffer(S3DRenderContext*) override {}
  S3DDispatchSize GetDispatchSize() override { return {}; }
  void SetInputImage(MGLImageObject*) override {}
  void SetOutputImage(MGLImageObject*) override {}
  void SetFilterKernel(const float*) override {}
};

class ComputeDispatchTest : public HeapBalancedTest {};

TEST_F(ComputeDispatchTest, EffectDispatchRunsOnTheRenderThreadWithItsParameters) {
  InlineDevice device;
  TestFilter filter;
  EXPECT_EQ(filter.DispatchEffect(&device, 0x20), 0);
  EXPECT_EQ(device.lastMode, S3DRenderDevice::procedureSync);
  EXPECT_TRUE(filter.onRenderThread);
  EXPECT_EQ(filter.groups, 421u);
  EXPECT_TRUE(filter.sawUniform);
  EXPECT_EQ(filter.flags, 0x20u);
  filter.result = -1;
  EXPECT_EQ(filter.DispatchEffect(&device, 0), -1) << "no compute support passes through";
  EXPECT_EQ(filter.DispatchGroups(&device, 3, 3, 3, nullptr, 0), -1);
  EXPECT_EQ(filter.groups, 333u);
  device.refuse = true;
  filter.dispatches = 0;
  EXPECT_EQ(filter.DispatchGroups(&device, 1, 1, 1, nullptr, 0), 1);
  EXPECT_EQ(filter.dispatches, 0);
  PlainFilter plain;
  device.refuse = false;
  device.lastMode = -1;
  EXPECT_EQ(plain.DispatchEffect(&device, 0), 1);
  EXPECT_EQ(device.lastMode, -1) << "nothing posted";
}

TEST_F(ComputeDispatchTest, GaussianKernel) {
  TestFilter filter;
  filter.SetGaussianFilter(3);
  double sum = 0;
  float largest = 0;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 5; ++c) {
      const float v = filter.kernel[5 * r + c];
      sum += v;
      largest = std::max(largest, v);
      EXPECT_EQ(v, filter.kernel[5 * c + r]);
      EXPECT_EQ(v, filter.kernel[5 * (4 - r) + c]);
    }
  EXPECT_NEAR(sum, 1.0, 1e-6);
  EXPECT_EQ(largest, filter.kernel[12]);
  EXPECT_GT(filter.kernel[12], filter.kernel[11]);
  for (double sigma : {0.0, std::nan("")}) {
    float k[25];
    S3DShadowmapDepthFilter5x5Interface::MakeGaussianKernel(sigma, k);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(k[i], i == 12 ? 1.0f : 0.0f) << sigma << " " << i;
  }
}

}  // namespace
