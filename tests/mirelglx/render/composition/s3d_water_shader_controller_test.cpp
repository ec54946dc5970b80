// The simple water shader controller: waves from a seed (golden values of
// the generator), the simple mode's rows, the three time methods and the
// block handed to the device's water shader.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_parameter_interface.h"
#include "common/mirelgl/gl/mgl_opengl_water_shader.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/controllers/s3d_shader_controllers.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/support/drawless_context.h"

namespace MirelGL {
namespace s3d_water_shader_controller_test {

using composer_test::HeapBlocks;
using Water = S3DSimpleWaterShaderController;

// A null string turns into a visible text, because building a std::u16string from a null pointer
// is undefined; a missing key or label then shows up as a failed comparison.
std::u16string Str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"(null)"); }

// The device's water program: keeps the last block, checks the lock.
class FakeWaterShader : public S3DCustomShader, public S3DSimpleWaterShaderInterface {
 public:
  // IsKindOf and DynamicCast have to agree: both answer for the water interface first and leave
  // every other class to S3DCustomShader.
  bool IsKindOf(const ZSLRuntimeClass* rc) const override {
    return rc == &S3DSimpleWaterShaderInterface::m_RuntimeClass || S3DCustomShader::IsKindOf(rc);
  }
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override {
    // The interface is a second base with its own subobject, so the pointer is converted to that
    // base before it is handed out as an object.
    if (rc == &S3DSimpleWaterShaderInterface::m_RuntimeClass)
      return static_cast<S3DSimpleWaterShaderInterface*>(this)->AsObjectPointer();
    return S3DCustomShader::DynamicCast(rc);
  }
  void ReleaseProgram() override {}
  const MSystem::SString& GetErrorLog() override { return empty; }
  const MSystem::SString& GetErrorSource() override { return empty; }
  void DeclareUniform(const char16_t*, int32_t, int32_t) override {}
  int32_t FindUniform(const char16_t*) override { return -1; }
  int32_t SetUniform(int32_t, int32_t, const void*, int32_t) override { return 0; }
  void ApplyToUniformTable(S3DShaderUniformTable&) override {}
  void ApplyToRenderBuffer(S3DRenderContext*) override {}
  void SetWaves(const WaterParameter& waves) override {
    // Copies sizeof block bytes, 51 floats, out of the parameter, so WaterParameter must be at
    // least that large and laid out as plain floats.
    std::memcpy(block, &waves, sizeof block);
    ++sets;
  }
  void SetWaveTimes(const float*, const float*) override {}
  MSystem::SString empty;
  // Floats 0 to 39 are eight waves of five floats, so field f of wave w is at 5 * w + f; 40 to 45
  // come from the matrix, and 46 to 50 hold single values.
  float block[51] = {};
  int sets = 0;
};

class WaterDevice : public S3DRenderDevice {
 public:
  S3DCustomShader* GetStandardShader(const char16_t* name) override {
    // Counted before the name is looked at, so a request that ends in null counts too.
    ++asked;
    return hasWater && name && std::u16string(name) == u"SIMPLE_WATER" ? &shader : nullptr;
  }
  FakeWaterShader shader;
  bool hasWater = true;
  int asked = 0;
};

class DeviceContext : public test_support::DrawlessParameterContext {
 public:
  explicit DeviceContext(S3DRenderDevice* device) : m_device(device) {}
  int32_t DrawMesh(const S2DFloatVector*, const S2DFloatVector*, int32_t, int32_t, const MGLPaintParam&,
                   MGLImageObject*, const MGLImageRect*) override {
    return 0;
  }
  S3DRenderDevice* GetRenderDevice(uint64_t) override { return m_device; }

 private:
  S3DRenderDevice* m_device;
};

class WaterTest : public ::testing::Test {
 protected:
  // The test body runs between SetUp and TearDown, so its locals are already destroyed when the
  // counts are compared. An object made with new and not released by then makes the test fail.
  void SetUp() override { m_blocks = HeapBlocks(); }
  void TearDown() override { EXPECT_EQ(HeapBlocks(), m_blocks); }
  uint32_t m_blocks = 0;
};

// The generator's waves for three seeds, from an independent computation of
// the same arithmetic (as floats).
TEST_F(WaterTest, EqualSeedsGiveTheGoldenWaves) {
  // In these tables waves 0 to 3 have frequencies from about 1 to 3, and waves 4 to 7 from about
  // 4.3 to 11.8 with higher phase speeds. Each direction is a unit vector.
  struct Case {
    int32_t seed;
    Water::Wave waves[8];
  };
  const Case cases[] = {
      {42,
       {{0.930000007f, 1.75438595f, 1.0053097f, 0.694658399f, 0.719339788f},
        {0.649999976f, 1.3574661f, 1.26449108f, 0.0697564706f, -0.997564077f},
        {0.939999998f, 2.22222233f, 1.41371667f, -0.99862951f, -0.0523359552f},
        {0.949999988f, 1.5625f, 1.36659276f, -0.874619722f, 0.484809607f},
        {0.405000001f, 6.89655161f, 2.23053074f, 0.990268052f, -0.139173105f},
        {0.625f, 11.7647057f, 2.1991148f, -0.529919267f, -0.848048091f},
        {0.569999993f, 9.52380943f, 2.71747756f, -0.965925813f, 0.258819044f},
        {0.155000001f, 6.38297892f, 1.83783174f, 0.544639051f, 0.838670552f}}},
      {0,
       {{0.389999986f, 1.67597771f, 1.51581848f, 0.906307817f, 0.42261827f},
        {0.519999981f, 1.19047618f, 1.48440254f, 0.241921902f, -0.970295727f},
        {0.920000017f, 2.94117641f, 1.24092913f, -0.190808997f, -0.981627166f},
        {0.970000029f, 1.02040815f, 1.36659276f, -0.0871557444f, 0.99619472f},
        {0.289999992f, 5.50458717f, 2.96880507f, 0.777145982f, -0.629320383f},
        {0.560000002f, 5.71428585f, 2.79601741f, -0.0348994955f, -0.999390841f},
        {0.589999974f, 5.55555534f, 2.04203534f, -0.974370062f, 0.224951059f},
        {0.204999998f, 4.31654692f, 2.95309711f, -0.629320383f, 0.777145982f}}},
      {99,
       {{0.600000024f, 3.0f, 0.942477822f, 0.788010776f, 0.615661502f},
        {0.920000017f, 1.73410404f, 1.22522116f, 0.0174524058f, -0.99984771f},
        {0.540000021f, 1.94805193f, 1.15453529f, -0.656059027f, -0.754709601f},
        {0.949999988f, 1.00334454f, 1.31946886f, -0.681998372f, 0.7313537f},
        {0.444999993f, 5.71428585f, 2.0106194f, 0.920504868f, 0.390731126f},
        {0.174999997f, 8.82352924f, 2.87455726f, 0.406736642f, -0.91354543f},
        {0.275000006f, 6.060606f, 3.12588477f, -0.74314481f, 0.669130623f},
        {0.620000005f, 7.31707335f, 1.93207943f, 0.139173105f, 0.990268052f}}},
  };
  for (const Case& c : cases) {
    // Two controllers get the same seed through row 2, so a dependence on anything but the seed
    // would show as a difference between them.
    Water a, b;
    a.SetInteger(2, c.seed);
    b.SetInteger(2, c.seed);
    for (uint32_t w = 0; w < 8; ++w) {
      const float got[5] = {a.GetWave(w).amplitude, a.GetWave(w).frequency, a.GetWave(w).phaseSpeed,
                            a.GetWave(w).directionX, a.GetWave(w).directionY};
      const float want[5] = {c.waves[w].amplitude, c.waves[w].frequency, c.waves[w].phaseSpeed,
                             c.waves[w].directionX, c.waves[w].directionY};
      // The tolerance is absolute near zero and grows with the value: for 11.7647 it is 2e-7 *
      // 12.7647, about 2.6e-6, a few float steps.
      for (int i = 0; i < 5; ++i) EXPECT_NEAR(got[i], want[i], 2e-7f * (1 + std::abs(want[i]))) << c.seed << "/" << w;
      // Between the two controllers no tolerance is allowed: the waves must match byte for byte.
      EXPECT_EQ(std::memcmp(&a.GetWave(w), &b.GetWave(w), sizeof(Water::Wave)), 0);
    }
  }
  // The seed at construction is below 100.
  Water fresh;
  // No exact value is expected for a fresh controller, only the range 0 to 99.
  EXPECT_GE(fresh.GetSeed(), 0);
  EXPECT_LT(fresh.GetSeed(), 100);
}

TEST_F(WaterTest, SimpleModeOffGivesWaveRowsAndOnAgainRegenerates) {
  Water water;
  water.SetInteger(2, 42);
  ASSERT_EQ(water.GetPropertyCount(), 12u);
  EXPECT_EQ(Str(water.GetPropertyKey(0)), u"target_class");
  EXPECT_EQ(Str(water.GetPropertyKey(3)), u"master_amplitube");
  EXPECT_EQ(Str(water.GetPropertyKey(11)), u"time");
  EXPECT_FALSE(water.IsSkippingShadow());
  // Both bits of the mask must be set; the other flags are left open.
  EXPECT_EQ(water.GetControllerFlags() & 0x28u, 0x28u);
  // With 12 rows the last index is 11, so asking about row 12 is out of range and must answer
  // false.
  EXPECT_FALSE(water.IsPropertyEnabled(12));
  const float first = water.GetWave(0).amplitude;
  water.SetBoolean(1, false);
  // The 12 fixed rows are followed by 8 waves of 4 rows. Row 12 + 4 * w + k is field k of wave w:
  // row 42 is 12 + 28 + 2, the phase speed of wave 7, and row 43 its direction.
  ASSERT_EQ(water.GetPropertyCount(), 44u);
  EXPECT_EQ(Str(water.GetPropertyKey(12)), u"amplitube0");
  EXPECT_EQ(Str(water.GetPropertyKey(15)), u"direction0");
  EXPECT_EQ(Str(water.GetPropertyKey(43)), u"direction7");
  EXPECT_EQ(Str(water.GetPropertyLabel(42)), u"位相速度[7]");
  EXPECT_EQ(water.GetPropertyType(43), typeVector2);
  EXPECT_EQ(water.GetPropertyFlags(43), 0x1001u);
  EXPECT_TRUE(water.IsPropertyEnabled(12));
  EXPECT_EQ(water.GetWave(0).amplitude, first) << "the waves stay";
  // 0.125, like 0.5 and -0.25 below, is exact as a float, so the value can be compared without a
  // tolerance after being stored in one.
  water.SetScalar(12, 0.125);
  EXPECT_EQ(water.GetScalar(12), 0.125);
  const double d[2] = {0.5, -0.25};
  // Sizes are in bytes and the result is the number of bytes handled: a direction is two doubles,
  // 16 bytes.
  EXPECT_EQ(water.SetVectorX(15, d, 16), 16u);
  double back[2] = {};
  EXPECT_EQ(water.GetVectorX(back, 16, 15), 16u);
  EXPECT_EQ(back[1], -0.25);
  // A null buffer asks for the size needed. A buffer of 8 bytes is too small and gives 0, and so
  // does row 14, which is a scalar.
  EXPECT_EQ(water.GetVectorX(nullptr, 0, 15), 16u);
  EXPECT_EQ(water.GetVectorX(back, 8, 15), 0u);
  EXPECT_EQ(water.GetVectorX(back, 16, 14), 0u);
  water.SetInteger(2, 7);  // outside the simple mode: the waves stay
  EXPECT_EQ(water.GetScalar(12), 0.125);
  // The seed 7 was kept although the waves did not follow it at the time. Going back to the simple
  // mode uses it now and drops the 0.125 written by hand.
  water.SetBoolean(1, true);
  EXPECT_EQ(water.GetPropertyCount(), 12u);
  Water::Wave seven[8];
  Water::GenerateWaves(7, seven);
  EXPECT_EQ(water.GetWave(0).amplitude, seven[0].amplitude) << "regenerated from the seed";
}

TEST_F(WaterTest, TimeMethods) {
  Water water;
  EXPECT_EQ(Str(water.GetString(10)), u"by_timer");
  EXPECT_FALSE(water.IsPropertyEnabled(11));
  // One second is put on the clock first, so that the zero after the frame update proves a reset
  // and not just an untouched start value.
  water.OnTimer(nullptr, nullptr, 1000);
  water.OnUpdateFrame(nullptr, 5.0, 3);
  EXPECT_EQ(water.GetTime(), 0.0) << "mode 3 resets";
  // Timer steps are milliseconds and add up in seconds: 1500 and 1000 give 2.5.
  water.OnTimer(nullptr, nullptr, 1500);
  water.OnTimer(nullptr, nullptr, 1000);
  EXPECT_DOUBLE_EQ(water.GetTime(), 2.5);
  // Names are matched with their case, so this one is unknown and the method stays as it was.
  water.SetString(10, u"By_Frame");
  EXPECT_EQ(water.GetTimeMethod(), Water::byTimer);
  water.SetString(10, u"by_parameter");
  EXPECT_TRUE(water.IsPropertyEnabled(11));
  // Neither the timer nor the reset of mode 3 reaches the time under this method.
  water.OnTimer(nullptr, nullptr, 1000);
  water.OnUpdateFrame(nullptr, 5.0, 3);
  EXPECT_DOUBLE_EQ(water.GetTime(), 2.5) << "the parameter alone moves it";
  water.SetScalar(11, 4.0);
  EXPECT_EQ(water.GetScalar(11), 4.0);
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(water.GetChoiceList(10, names));
  EXPECT_EQ(names.GetLength(), 3u);
  EXPECT_EQ(Str(water.GetGroupCaption(1)), u"詳細設定");
  // A null caption marks the index after the last group.
  EXPECT_EQ(water.GetGroupCaption(2), nullptr);
}

TEST_F(WaterTest, ByFrameFollowsTheCompositionsRate) {
  S3DCompositionManager manager;
  composer_test::TestComposer composer;
  composer.SetCompositionManager(&manager);
  S3DSceneComposer::CompositionInfo info;  // 60 frames a second, scale 1
  auto* c = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
  auto* item = new composer_test::TestItem;
  // The item is put into the composition before the controller is used, since the frame rate comes
  // from there.
  c->AddItemChildOf(c, item, u"owner");
  auto* water = new Water;
  item->AddController(water);
  water->SetString(10, u"by_frame");
  // The frame number is divided by the rate: 120 frames at 60 a second are 2 seconds.
  water->OnUpdateFrame(item, 120.0, 0);
  EXPECT_DOUBLE_EQ(water->GetTime(), 2.0);
  // The item and the controller are not deleted here: they go with the composition, which the
  // block count in TearDown confirms. The time therefore has to be read before this line.
  delete c;
  manager.Close();
}

TEST_F(WaterTest, TheBlockGoesToTheDevicesWaterShader) {
  WaterDevice device;
  DeviceContext context(&device);
  Water water;
  water.SetInteger(2, 42);
  water.SetScalar(4, 2.0);   // master scale
  water.SetScalar(5, 0.5);   // master time speed
  water.SetScalar(3, 0.75);  // master amplitude
  water.OnTimer(nullptr, nullptr, 2000);
  S3DMatrix turn;
  // A quarter turn has different rows and columns, so the block shows which of them is passed on.
  turn.m[0][0] = 0; turn.m[0][2] = 1; turn.m[2][0] = -1; turn.m[2][2] = 0;
  water.SetMatrix(9, turn);
  // Derived only to set the stage directly, without running a render pass.
  struct StagedScene : S3DScene {
    void SetStage(int32_t s) { m_nCurrentStage = s; }
  } scene;
  scene.SetStage(S3DScene::stageShadowMap);  // applied in the shadow map too
  water.BeforeRenderModel(&scene, 8, nullptr, &context, 0, 0);
  // The shader has more than one base, so both sides are compared as SObject pointers.
  EXPECT_EQ(context.GetCustomShader(), static_cast<MSystem::SObject*>(&device.shader));
  ASSERT_EQ(device.shader.sets, 1);
  const float* b = device.shader.block;
  const Water::Wave& w0 = water.GetWave(0);
  // The amplitude arrives unscaled; the master amplitude 0.75 travels on its own in float 46. The
  // master scale 2 doubles the frequency, while the phase speed is expected unchanged with scale 2
  // and time speed 0.5.
  EXPECT_EQ(b[0], w0.amplitude);
  EXPECT_FLOAT_EQ(b[1], w0.frequency * 2.0f);
  EXPECT_FLOAT_EQ(b[2], w0.phaseSpeed * 1.0f);
  EXPECT_EQ(b[3], w0.directionX);
  // Float 39 is 5 * 7 + 4, the last field of the last wave.
  EXPECT_EQ(b[39], water.GetWave(7).directionY);
  // These match columns 0 and 2 of the matrix, (0, 0, -1) and (1, 0, 0); row 0 would have been (0,
  // 0, 1).
  EXPECT_EQ(std::vector<float>(b + 40, b + 46), std::vector<float>({0, 0, -1, 1, 0, 0}));
  EXPECT_EQ(std::vector<float>(b + 46, b + 51), std::vector<float>({0.75f, 1.0f, 300.0f, 0.05f, 0.5f}));
  water.BeforeRenderModel(&scene, 8, nullptr, &context, 0, 0);
  EXPECT_EQ(device.asked, 2) << "asked at every render: a released device deletes its programs";
  EXPECT_EQ(device.shader.sets, 2);
  // A device without the shader leaves the model's own shading.
  WaterDevice plain;
  plain.hasWater = false;
  DeviceContext other(&plain);
  Water second;
  second.BeforeRenderModel(&scene, 8, nullptr, &other, 0, 0);
  EXPECT_EQ(other.GetCustomShader(), nullptr);
}

// Outside the simple mode the wave rows are written, and reading
// simple_param first makes them in time for their elements.
TEST_F(WaterTest, WaveRowsRoundTripOutsideTheSimpleMode) {
  Water water;
  // Row 13 exists only outside the simple mode, so the mode is switched before the row is written.
  water.SetBoolean(1, false);
  water.SetScalar(13, 2.5);  // wave 0's frequency
  MSystem::SXMLDocument element;
  ASSERT_EQ(water.WriteElement(0, element, 0), 0);
  const std::u16string text = composer_test::XmlText(element);
  EXPECT_NE(text.find(u"<simple_param value=\"false\"/>"), std::u16string::npos);
  // The closing quote is left out of the search, so further digits after 2.5 do not matter.
  EXPECT_NE(text.find(u"<frequency0 value=\"2.5"), std::u16string::npos);
  Water back;
  ASSERT_EQ(back.ReadElement(nullptr, nullptr, element), 0);
  EXPECT_FALSE(back.IsSimpleMode());
  EXPECT_EQ(back.GetPropertyCount(), 44u);
  EXPECT_EQ(back.GetScalar(13), 2.5);
  EXPECT_EQ(back.GetKeptElementCount(), 0u);
  // In the simple mode no wave rows are written.
  Water simple;
  MSystem::SXMLDocument plain;
  ASSERT_EQ(simple.WriteElement(0, plain, 0), 0);
  EXPECT_EQ(composer_test::XmlText(plain).find(u"amplitube0"), std::u16string::npos);
}

TEST(WaterShaderClass, MadeByKeywordAndClassName) {
  // This test has no fixture and counts the blocks itself; the inner scope ends the manager before
  // the second count.
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    S3DSceneComposer::Controller* made = manager.CreateController(u"wave8_shader");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetClassName(), "MirelGL::S3DSimpleWaterShaderController");
    // A controller from CreateController that was attached to nothing belongs to the caller.
    delete made;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A device that lets its programs go and builds them again hands out a new
// water program: the controller asks for it at every render, never keeping
// a freed one.
TEST_F(WaterTest, AReleasedDevicesNewProgramIsUsed) {
  class RebuildingDevice : public S3DRenderDevice {
   public:
    S3DCustomShader* GetStandardShader(const char16_t* name) override {
      return name && std::u16string(name) == u"SIMPLE_WATER" ? program.get() : nullptr;
    }
    std::unique_ptr<FakeWaterShader> program = std::make_unique<FakeWaterShader>();
  } device;
  DeviceContext context(&device);
  Water water;
  // A null scene is accepted here, as the null model is.
  water.BeforeRenderModel(nullptr, 8, nullptr, &context, 0, 0);
  EXPECT_EQ(device.program->sets, 1);
  for (int round = 0; round < 2; ++round) {
    // Detached first, so the context does not hold on to the program that the next line frees.
    context.AttachCustomShader(nullptr);
    // The new program is built before the old one is destroyed, so the two addresses differ and a
    // stale pointer cannot pass the comparison below by chance.
    device.program = std::make_unique<FakeWaterShader>();  // the old one is freed
    water.BeforeRenderModel(nullptr, 8, nullptr, &context, 0, 0);
    // Each program starts with its own count, so 1 means that this very program received the
    // waves.
    EXPECT_EQ(device.program->sets, 1) << round;
    EXPECT_EQ(context.GetCustomShader(), static_cast<MSystem::SObject*>(device.program.get())) << round;
  }
  // Without the program after a release: nothing attached.
  context.AttachCustomShader(nullptr);
  device.program.reset();
  water.BeforeRenderModel(nullptr, 8, nullptr, &context, 0, 0);
  EXPECT_EQ(context.GetCustomShader(), nullptr);
}

// Hostile values and seeds: a value a float cannot hold is refused, so the
// block stays finite and the text written, read back and written again
// stays the same.
TEST_F(WaterTest, HostileValuesSurviveWriteReadWrite) {
  const double inf = std::numeric_limits<double>::infinity();
  // -3.5e38 lies just beyond the float range, which ends near 3.4e38, while 1e300 is far outside
  // it. 0.0 is the one value here that a float can hold.
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -3.5e38, 0.0};
  const int32_t seeds[] = {std::numeric_limits<int32_t>::min(), -1, 0, std::numeric_limits<int32_t>::max()};
  for (const double v : values) {
    for (const int32_t seed : seeds) {
      Water water;
      water.SetInteger(2, seed);
      // Must come before the wave rows are set, as they are absent in the simple mode.
      water.SetBoolean(1, false);
      for (uint32_t r = 3; r <= 8; ++r) water.SetScalar(r, v);
      for (uint32_t r = Water::kFirstWaveRow; r < Water::kFirstWaveRow + 4 * Water::kWaveCount; ++r) {
        // Every wave row gets both a scalar and a vector, so each setter also meets rows of the
        // other type and has to cope with them.
        water.SetScalar(r, v);
        const double d[2] = {v, -v};
        water.SetVectorX(r, d, sizeof d);
      }
      water.SetString(10, u"by_parameter");
      water.SetScalar(11, v);
      S3DMatrix turn;
      turn.m[1][1] = v;
      water.SetMatrix(9, turn);
      float block[51];
      // Fills the 51 floats directly, with no device or context needed.
      water.FillWaterParameter(block);
      for (const float f : block) EXPECT_TRUE(std::isfinite(f)) << v << " " << seed;
      MSystem::SXMLDocument first;
      ASSERT_EQ(water.WriteElement(0, first, 0), 0);
      Water back;
      ASSERT_EQ(back.ReadElement(nullptr, nullptr, first), 0);
      EXPECT_EQ(back.GetSeed(), seed);
      EXPECT_EQ(back.GetTimeMethod(), Water::byParameter);
      MSystem::SXMLDocument second;
      ASSERT_EQ(back.WriteElement(0, second, 0), 0);
      // Comparing the texts covers all written rows at once and catches a value that changes on
      // its way through reading.
      EXPECT_EQ(composer_test::XmlText(second), composer_test::XmlText(first)) << v << " " << seed;
    }
  }
}

}  // namespace
}  // namespace MirelGL
