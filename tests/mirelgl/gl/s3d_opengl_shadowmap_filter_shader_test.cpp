// The shadow-map 5x5 depth filter: the stored parameters and what the apply
// operation writes, dispatch sizes, kind tests, and on llvmpipe the factory's
// program, its Gaussian kernel read back and a layered depth image filtered
// against a CPU 5x5 filter (clamped edges, zero neighbourhoods, texels past
// the input left alone).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"
#include "common/mirelgl/gl/s3d_opengl_shadowmap_filter_shader.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_multi_image.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "platform/leak_suppressions.h"
#include "support/gl_device_test.h"
#include "support/heap_balance.h"

namespace s3d_opengl_shadowmap_filter_shader_test {

using namespace MirelGL;
namespace gl = platform::gl;
using Value = S3DShaderUniformValue;
using Filter = S3DOpenGLShadowmapDepthFilter5x5Shader;

// Exposes SetLocalSize so a test can give an unlinked filter a work group size by hand; the
// dispatch size tests depend on this.
class TestFilter : public Filter {
 public:
  using Filter::Filter;
  using MGLOpenGLShaderProgram::SetLocalSize;
};

// A layered image of w x h x layers; every float of the frames set by f
// (layer, x, y, channel).
template <class F>
MGLMultiImage* Layered(int32_t w, int32_t h, int32_t layers, uint32_t format, uint32_t depth, F f) {
  // The caller owns the returned image and must delete it. CreateImage reports success as 0; on
  // any other result the half-made image is freed here and the caller gets null, which the tests
  // check before use.
  auto* image = new MGLMultiImage;
  if (image->CreateImage(w, h, format, depth, MGLImageObject::bufferLayeredTexture | 0x4000, uint32_t(layers)) != 0) {
    delete image;
    return nullptr;
  }
  // The root buffer holds all layers in one tall picture, stacked from top to bottom.
  MGLImageBuffer* root = mglGetRootImageBuffer(image->GetBuffer());
  // depth counts bits per pixel and a channel is a 32-bit float, so 32 gives one channel and 128
  // gives four. A depth below 32 would give none and leave the pixels unset.
  const int channels = int(depth / 32);
  for (int32_t l = 0; l < layers; ++l)
    for (int32_t y = 0; y < h; ++y) {
      // pitchLine is in bytes, so the offset is added to a byte pointer before the cast to float.
      // Layer l starts l * h rows down: with h = 13, row 3 of layer 1 is row 16 of the buffer.
      auto* row = reinterpret_cast<float*>(static_cast<uint8_t*>(root->pixels) +
                                           size_t(root->info.pitchLine) * size_t(l * h + y));
      for (int32_t x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c) row[x * channels + c] = f(l, x, y, c);
    }
  return image;
}

// Copies the value out, so the result stays usable after the table is gone. The size is in bytes:
// a 5x5 kernel of 100 bytes gives 25 floats. A null value gives an empty vector, which makes a
// later comparison fail instead of crashing.
std::vector<float> Floats(const S3DShaderUniformValue* value) {
  if (!value) return {};
  const auto* f = static_cast<const float*>(value->GetData());
  return std::vector<float>(f, f + value->GetDataSize() / 4);
}

// A negative index means the name is not in the table; that becomes an empty vector and so never
// equals a 25-entry kernel.
std::vector<float> Kernel(const S3DShaderUniformTable& table) {
  const int32_t i = table.FindIndex(u"u_filterKernel");
  return i < 0 ? std::vector<float>() : Floats(table.GetValueAt(uint32_t(i)));
}

// Tests on this fixture build the filter from nullptr and link no program, so they see the stored
// parameters alone.
class FilterParameterTest : public HeapBalancedTest {};

TEST_F(FilterParameterTest, ApplyWritesTheStoredValues) {
  TestFilter filter(nullptr);
  // Before linking: the box kernel, and no size ints without an input.
  S3DShaderUniformTable table;
  filter.ApplyToUniformTable(table);
  // Each weight is 1/25 = 0.04, so the box kernel sums to one. Exact comparison works because no
  // arithmetic is done on the values.
  EXPECT_EQ(Kernel(table), std::vector<float>(25, 0.04f));
  for (const char16_t* name : {u"u_nImageWidth", u"u_nImageHeight", u"u_nImageLayers"})
    EXPECT_LT(table.FindIndex(name), 0);
  // Unlike the sizes, the two image entries are written even when no image is set.
  for (const char16_t* name : {u"u_imageOutput", u"u_imageInput"}) EXPECT_GE(table.FindIndex(name), 0);
  EXPECT_EQ(table.GetValueAt(uint32_t(table.FindIndex(u"u_imageOutput")))->GetType(), Value::typeImageWrite);
  EXPECT_EQ(table.GetValueAt(uint32_t(table.FindIndex(u"u_imageInput")))->GetType(), Value::typeSampler);
  // All six uniform indices stay at -1 until a program is linked; the linking test below expects
  // each of them to be 0 or more.
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(filter.GetUniformIndices()[i], -1);

  // With an input: its width, height and frame count.
  MGLMultiImage* input = Layered(12, 7, 3, 0x4002, 32, [](int, int, int, int) { return 0.0f; });
  ASSERT_NE(input, nullptr);
  filter.SetInputImage(input);
  float kernel[25];
  for (int i = 0; i < 25; ++i) kernel[i] = float(i);
  filter.SetFilterKernel(kernel);
  // A null kernel must be ignored: the comparison below still expects the ramp 0 to 24 from the
  // call before.
  filter.SetFilterKernel(nullptr);
  // A fresh table, so nothing written by the first apply can satisfy the checks that follow.
  S3DShaderUniformTable sized;
  filter.ApplyToUniformTable(sized);
  EXPECT_EQ(Kernel(sized), std::vector<float>(kernel, kernel + 25));
  // Width, height and frame count all differ, so a mix-up between them would show.
  const struct {
    const char16_t* name;
    int32_t want;
  } ints[] = {{u"u_nImageWidth", 12}, {u"u_nImageHeight", 7}, {u"u_nImageLayers", 3}};
  for (const auto& c : ints) {
    const int32_t i = sized.FindIndex(c.name);
    ASSERT_GE(i, 0);
    const S3DShaderUniformValue* v = sized.GetValueAt(uint32_t(i));
    EXPECT_EQ(v->GetType(), Value::typeInt);
    EXPECT_EQ(*static_cast<const int32_t*>(v->GetData()), c.want);
  }
  EXPECT_EQ(filter.GetInputImage(), input);
  // Cleared before the delete, so this test does not rely on the filter noticing a deleted image;
  // the next test covers that.
  filter.SetInputImage(nullptr);
  EXPECT_EQ(filter.GetInputImage(), nullptr);
  delete input;
}

// Input and output deleted while set: the filter hands on neither (its
// table samples and writes nothing, no sizes are read from the gone input)
// and dispatches nothing; a new pair is taken as before.
TEST_F(FilterParameterTest, ImagesDeletedWhileSetAreNotUsed) {
  TestFilter filter(nullptr);
  // A missing entry returns the address of the table, which is never null. A check against nullptr
  // therefore passes only when the entry exists and holds a null image.
  const auto image = [](const S3DShaderUniformTable& table, const char16_t* name) -> const void* {
    const int32_t i = table.FindIndex(name);
    return i < 0 ? &table : *static_cast<void* const*>(table.GetValueAt(uint32_t(i))->GetData());
  };
  // The second round reuses the same filter, which shows that losing its images does not stop it
  // from taking a new pair.
  for (int round = 0; round < 2; ++round) {
    MGLMultiImage* input = Layered(12, 7, 3, 0x4002, 32, [](int, int, int, int) { return 0.0f; });
    MGLMultiImage* output = Layered(12, 7, 3, 0x4004003, 128, [](int, int, int, int) { return 0.0f; });
    ASSERT_TRUE(input && output);
    filter.SetInputImage(input);
    filter.SetOutputImage(output);
    S3DShaderUniformTable set;
    filter.ApplyToUniformTable(set);
    EXPECT_EQ(image(set, u"u_imageInput"), input);
    EXPECT_EQ(filter.GetDispatchSize().z, 3u);
    // Both images are deleted without being unset first, so the filter itself has to drop its
    // pointers.
    delete input;
    delete output;
    S3DShaderUniformTable gone;
    filter.ApplyToUniformTable(gone);
    EXPECT_EQ(image(gone, u"u_imageInput"), nullptr);
    EXPECT_EQ(image(gone, u"u_imageOutput"), nullptr);
    EXPECT_LT(gone.FindIndex(u"u_nImageWidth"), 0) << "no size of a gone input";
    const S3DDispatchSize groups = filter.GetDispatchSize();
    EXPECT_EQ(groups.x + groups.y + groups.z, 0u);
    EXPECT_EQ(filter.GetInputImage(), nullptr);
    EXPECT_EQ(filter.GetOutputImage(), nullptr);
  }
}

TEST_F(FilterParameterTest, DispatchSizes) {
  // Expected counts are size over local size, rounded up: 1000 / 16 = 62.5 needs 63 groups, 17 /
  // 16 needs 2, and 10 over 3 and 7 needs 4 and 2. The local depth is 1, so z equals the frame
  // count.
  struct Case {
    int32_t w, h, frames, lx, ly;
    uint32_t x, y, z;
  } cases[] = {
      {1024, 1000, 4, 16, 16, 64, 63, 4},
      {1, 1, 1, 16, 16, 1, 1, 1},
      {17, 16, 2, 16, 16, 2, 1, 2},
      {10, 10, 1, 3, 7, 4, 2, 1},
  };
  for (const Case& c : cases) {
    TestFilter filter(nullptr);
    const int32_t local[3] = {c.lx, c.ly, 1};
    filter.SetLocalSize(local);
    MGLMultiImage* output = Layered(c.w, c.h, c.frames, 0x4004003, 128, [](int, int, int, int) { return 0.0f; });
    ASSERT_NE(output, nullptr);
    // Only the output is set, so the group counts must come from it and not from an input.
    filter.SetOutputImage(output);
    const S3DDispatchSize groups = filter.GetDispatchSize();
    EXPECT_EQ(groups.x, c.x) << c.w << "x" << c.h;
    EXPECT_EQ(groups.y, c.y) << c.w << "x" << c.h;
    EXPECT_EQ(groups.z, c.z) << c.w << "x" << c.h;
    // Without an output: nothing to run.
    filter.SetOutputImage(nullptr);
    const S3DDispatchSize none = filter.GetDispatchSize();
    EXPECT_EQ(none.x | none.y | none.z, 0u);
    delete output;
  }
}

TEST_F(FilterParameterTest, KindsCastsAndDescription) {
  TestFilter filter(nullptr);
  for (const ZSLRuntimeClass* rc :
       {&Filter::m_RuntimeClass, &MGLOpenGLComputeShader::m_RuntimeClass, &MGLOpenGLShaderProgram::m_RuntimeClass,
        &S3DCustomShader::m_RuntimeClass, &ZSLObject::m_RuntimeClass, &S3DComputeShaderInterface::m_RuntimeClass,
        &S3DShadowmapDepthFilter5x5Interface::m_RuntimeClass, &S3DComputeShaderParameterInterface::m_RuntimeClass,
        &S3DShaderParameterInterface::m_RuntimeClass})
    EXPECT_TRUE(filter.IsKindOf(rc)) << rc->m_pszClassName;
  // An interface the filter does not implement must be refused, or the checks above would pass for
  // a test that accepts everything.
  EXPECT_FALSE(filter.IsKindOf(&S3DGaussianBlurShaderInterface::m_RuntimeClass));
  // With multiple inheritance the interface part can lie at another address than the object. The
  // static_cast moves the pointer to that part and the reinterpret_cast keeps the address while
  // changing the type, matching what DynamicCast returns. The result must be cast back to the
  // interface before use.
  auto* part = reinterpret_cast<ZSLObject*>(static_cast<S3DShadowmapDepthFilter5x5Interface*>(&filter));
  for (const ZSLRuntimeClass* rc : {&S3DShadowmapDepthFilter5x5Interface::m_RuntimeClass,
                                    &S3DComputeShaderParameterInterface::m_RuntimeClass,
                                    &S3DShaderParameterInterface::m_RuntimeClass})
    EXPECT_EQ(filter.DynamicCast(rc), part) << rc->m_pszClassName;
  // The compute shader interface is compared with its own base part, not with the one used for the
  // three interfaces above.
  EXPECT_EQ(filter.DynamicCast(&S3DComputeShaderInterface::m_RuntimeClass),
            reinterpret_cast<ZSLObject*>(static_cast<S3DComputeShaderInterface*>(&filter)));
  EXPECT_EQ(filter.DynamicCast(&Filter::m_RuntimeClass), static_cast<ZSLObject*>(&filter));
  EXPECT_EQ(filter.DynamicCast(&MGLOpenGLShaderProgram::m_RuntimeClass), static_cast<ZSLObject*>(&filter));
  EXPECT_STREQ(filter.GetClassName(), "MirelGL::S3DOpenGLShadowmapDepthFilter5x5Shader");

  S3DRenderDevice::ProgramDescription d;
  Filter::Describe(&d);
  EXPECT_EQ(d.programType, 1);
  EXPECT_EQ(d.language, 1);
  EXPECT_EQ(d.version, 420);
  EXPECT_EQ(d.localSize[0], 16);
  EXPECT_EQ(d.localSize[1], 16);
  EXPECT_EQ(d.localSize[2], 1);
  EXPECT_EQ(d.compute.text, effect_glsl::kShadowmapFilter5x5Text);
}

// The CPU form of the filter: clamped 5 x 5 neighbourhood of the red
// channel, first and second moments, zero moments as 1.
std::vector<float> Reference(const std::vector<float>& depth, int w, int h, int layers, const float* k) {
  // Four floats per pixel, laid out layer by layer and row by row, as glGetTexImage returns an
  // RGBA array texture.
  std::vector<float> out(size_t(w) * h * layers * 4);
  for (int l = 0; l < layers; ++l)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        float s1 = 0, s2 = 0;
        for (int dy = -2; dy <= 2; ++dy)
          for (int dx = -2; dx <= 2; ++dx) {
            // Clamping repeats edge pixels: at (0, 0) the offsets -2, -1 and 0 all land on 0 in
            // both directions, so 9 of the 25 samples read the corner. Only x and y are clamped,
            // and l stays fixed, so no sample crosses into another layer.
            const int qx = std::min(std::max(x + dx, 0), w - 1), qy = std::min(std::max(y + dy, 0), h - 1);
            const float d = depth[(size_t(l) * h + qy) * w + qx];
            // The kernel is stored row by row with dy choosing the row; offset (0, 0) is entry 2 *
            // 5 + 2 = 12, the centre.
            const float kk = k[(dy + 2) * 5 + dx + 2];
            s1 += d * kk;
            // The weighted mean of the squares, which in general differs from the square of s1.
            s2 += d * d * kk;
          }
        if (s1 <= 0 && s2 <= 0) s1 = s2 = 1;
        float* o = &out[((size_t(l) * h + y) * w + x) * 4];
        o[0] = s1;
        o[1] = s2;
        o[2] = o[3] = 1;
      }
  return out;
}

class FilterDispatchTest : public test_support::GlDeviceTest {
 protected:
  void SetUp() override {
    // Options are reset before the base class sets up the device and again after teardown, so
    // settings do not carry over between tests.
    ResetOpenGLOptions();
    GlDeviceTest::SetUp();
    // Both the context flag and the loaded entry points are needed for compute; without either,
    // the dispatch tests skip.
    OnDevice([&] { m_compute = m_context->m_bComputeShader && g_glHasCompute; });
  }
  void TearDown() override {
    RegisterOpenGLProgramMakers(false);
    GlDeviceTest::TearDown();
    ResetOpenGLOptions();
  }
  Filter* Make() {
    RegisterOpenGLProgramMakers();
    // This guard lives until Make returns, so it spans the shader lookup below.
    platform::LibraryStartupLeaks mesaCompile;
    S3DCustomShader* shader = m_context->GetStandardShader(u"SHADOWMAP_FILTER_5X5");
    EXPECT_NE(shader, nullptr);
    // The kind is checked before the static_cast, which does no check of its own. A failed check
    // does not stop Make, and callers test only for null.
    EXPECT_TRUE(shader && shader->IsKindOf(&Filter::m_RuntimeClass));
    return static_cast<Filter*>(shader);
  }
  // The whole layered texture of an image as RGBA floats.
  std::vector<float> ReadBack(MGLImageObject* image, int w, int h, int layers) {
    // Prefilled with -100, a value no test expects. An ASSERT inside the lambda leaves only the
    // lambda, so after a failed lookup this fill is returned and the caller's comparison fails.
    std::vector<float> out(size_t(w) * h * layers * 4, -100.0f);
    OnDevice([&] {
      glFinish();
      MGLOpenGLTextureBuffer::GLResource* r = MGLOpenGLTextureBuffer::GetResourceForImage(m_context, image, nullptr);
      ASSERT_NE(r, nullptr);
      ASSERT_EQ(r->target, gl::TEXTURE_2D_ARRAY);
      glBindTexture(gl::TEXTURE_2D_ARRAY, r->texture);
      // GL writes the whole of level 0 with no bound on the buffer, so w, h and layers must be the
      // texture's full size and not just the part of interest.
      glGetTexImage(gl::TEXTURE_2D_ARRAY, 0, gl::RGBA, gl::FLOAT, out.data());
      glBindTexture(gl::TEXTURE_2D_ARRAY, 0);
    });
    return out;
  }
  bool m_compute = false;
};

TEST_F(FilterDispatchTest, LinkingInstallsTheGaussianKernel) {
  if (!m_compute) GTEST_SKIP() << "no compute shaders";
  Filter* filter = Make();
  ASSERT_NE(filter, nullptr);
  ASSERT_NE(filter->GetProgram(), 0u);
  EXPECT_EQ(filter->GetLocalSize().x, 16u);
  EXPECT_EQ(filter->GetLocalSize().y, 16u);
  for (int32_t i = 0; i < 6; ++i) EXPECT_GE(filter->GetUniformIndices()[i], 0) << i;
  // Index 5 of the uniform indices is the filter kernel.
  const std::vector<float> k = Floats(filter->GetUniform(filter->GetUniformIndices()[5]));
  ASSERT_EQ(k.size(), 25u);
  // The kernel is the product of one row of weights with itself: the centre is 0.355928 squared =
  // 0.126685 and a corner is 0.093822 squared = 0.008803.
  EXPECT_NEAR(k[12], 0.126685f, 1e-6);
  for (int corner : {0, 4, 20, 24}) EXPECT_NEAR(k[corner], 0.008803f, 1e-6) << corner;
  // The five weights add up to one, so each row of the kernel sums to that row's own weight.
  const float rows[5] = {0.093822f, 0.228214f, 0.355928f, 0.228214f, 0.093822f};
  for (int r = 0; r < 5; ++r) {
    float sum = 0;
    for (int c = 0; c < 5; ++c) sum += k[r * 5 + c];
    EXPECT_NEAR(sum, rows[r], 1e-6) << r;
  }
  EXPECT_EQ(std::vector<float>(filter->GetFilterKernel(), filter->GetFilterKernel() + 25), k);
  // Stored and uploaded alike.
  float box[25];
  for (float& v : box) v = 0.04f;
  filter->SetFilterKernel(box);
  EXPECT_EQ(Floats(filter->GetUniform(filter->GetUniformIndices()[5])), std::vector<float>(25, 0.04f));
}

TEST_F(FilterDispatchTest, LayeredDepthMatchesTheCpuFilter) {
  if (!m_compute) GTEST_SKIP() << "no compute shaders";
  Filter* filter = Make();
  ASSERT_NE(filter, nullptr);
  // Input 19 x 13 x 2; layer 1 has a zero block of 9 x 9 in its corner. The
  // output is larger (24 x 16): texels past the input keep their sentinel.
  const int w = 19, h = 13, layers = 2, ow = 24, oh = 16;
  std::vector<float> depth(size_t(w) * h * layers);
  for (int l = 0; l < layers; ++l)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Pixels with x and y up to 6 see only zeros, since 6 + 2 = 8 is still inside the block.
        // From 7 on the window reaches beyond it, so both the replaced and the ordinary result
        // occur in this layer.
        const bool zero = l == 1 && x < 9 && y < 9;
        // The pattern stays within 0 to 96/97 and changes in x, y and layer, so swapped axes or
        // layers would show. For example x = 1, y = 2 in layer 0 gives 59/97.
        depth[(size_t(l) * h + y) * w + x] = zero ? 0.0f : float((x * 37 + y * 11 + l * 5) % 97) / 97.0f;
      }
  MGLMultiImage* input =
      Layered(w, h, layers, 0x4002, 32, [&](int l, int x, int y, int) { return depth[(size_t(l) * h + y) * w + x]; });
  // The filter cannot produce -7 from these depths and positive weights, so any pixel still
  // holding it was not written.
  MGLMultiImage* output = Layered(ow, oh, layers, 0x4004003, 128, [](int, int, int, int) { return -7.0f; });
  ASSERT_NE(input, nullptr);
  ASSERT_NE(output, nullptr);
  filter->SetInputImage(input);
  filter->SetOutputImage(output);
  const S3DDispatchSize groups = filter->GetDispatchSize();
  // Groups cover the larger output: 24 / 16 rounds up to 2, 16 / 16 is 1, and there is one per
  // layer. The shader therefore also runs for pixels beyond the input.
  EXPECT_EQ(groups.x, 2u);
  EXPECT_EQ(groups.y, 1u);
  EXPECT_EQ(groups.z, 2u);
  EXPECT_EQ(filter->DispatchEffect(m_context, 0x1 | 0x10), 0);
  const std::vector<float> got = ReadBack(output, ow, oh, layers);
  // The reference takes its kernel from the filter, so both sides use the Gaussian installed at
  // linking.
  const std::vector<float> want = Reference(depth, w, h, layers, filter->GetFilterKernel());
  int wrong = 0;
  for (int l = 0; l < layers; ++l)
    for (int y = 0; y < oh; ++y)
      for (int x = 0; x < ow; ++x)
        for (int c = 0; c < 4; ++c) {
          // The two arrays have different strides. Pixel (3, 3) of layer 1 is (16 + 3) * 24 + 3 =
          // 459 in the output but (13 + 3) * 19 + 3 = 307 in the reference.
          const float g = got[((size_t(l) * oh + y) * ow + x) * 4 + c];
          const bool inside = x < w && y < h;
          const float e = inside ? want[((size_t(l) * h + y) * w + x) * 4 + c] : -7.0f;
          // The count rises only on a mismatch, and only the first nine are printed; the total is
          // still checked after the loops.
          if (std::fabs(g - e) > 1e-6 && ++wrong < 10)
            ADD_FAILURE() << "layer " << l << " (" << x << ", " << y << ") channel " << c << ": " << g << " want " << e;
        }
  EXPECT_EQ(wrong, 0);
  // Layer 1's zero neighbourhood stores (1, 1, 1, 1).
  const float* zero = &got[((size_t(1) * oh + 3) * ow + 3) * 4];
  EXPECT_EQ(std::vector<float>(zero, zero + 4), std::vector<float>(4, 1.0f));
  // The images have GL textures by now, so they are deleted through OnDevice like the other GL
  // work.
  OnDevice([&] {
    delete input;
    delete output;
  });
}

TEST_F(FilterDispatchTest, WithoutImagesNothingRuns) {
  if (!m_compute) GTEST_SKIP() << "no compute shaders";
  Filter* filter = Make();
  ASSERT_NE(filter, nullptr);
  // No output: no groups, nothing dispatched, no error.
  EXPECT_EQ(filter->DispatchEffect(m_context, 0x1), 0);
  // An output but no input: the size ints keep 0, so nothing is stored.
  MGLMultiImage* output = Layered(4, 4, 1, 0x4004003, 128, [](int, int, int, int) { return -3.0f; });
  ASSERT_NE(output, nullptr);
  filter->SetOutputImage(output);
  EXPECT_EQ(filter->DispatchEffect(m_context, 0x1), 0);
  // All 64 floats must still hold the fill value, so a single stored pixel would fail the test.
  EXPECT_EQ(ReadBack(output, 4, 4, 1), std::vector<float>(4 * 4 * 4, -3.0f));
  OnDevice([&] { delete output; });
}

}  // namespace
