// SceneLight from scripts over a light the script makes: the defaults and
// the shadow block, the kind word from type and shadow switch, the
// effective colour of an ambient light, the spot cosines, the vector
// conversions and the checked Pointers. The heaps' counts come back after
// every test (the fixture).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_light_serializer.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_light_test {

using Light = MirelGL::S3DSceneComposer::LightSerializer;

// The tests share one pattern: SetUp has the script make a light in the global variable light, and
// the script functions then act on that same object, so the calls within a test build on each
// other. What the script sees is checked through returned longs and captured bytes. What the
// engine holds is checked through Own(), which reaches the same light natively, above all its
// light entry with the kind word, effective colour and cone cosines.
constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// Doubles are passed out through d and capture(), since Value() returns only an integer. setType()
// returns the type read back afterwards, so a refused type shows as the old one. The short buffers
// are uint8 arrays to set the length to the byte: 16 where a vector needs 24, 3 where a colour
// needs 4, 71 where the block needs 72.
constexpr char16_t kLights[] =
    u"Quillon4.SceneLight light; int col[1]; double vec[3]; int block[18]; double d[2];\n"
    u"long make() { light = new Quillon4.SceneLight(); keep(light); return 0; }\n"
    u"long type() { return light.getLightType(); }\n"
    u"long setType(long t) { light.setLightType((int)t); return light.getLightType(); }\n"
    u"long color() { capture(light.getLightColor(), 4); return 0; }\n"
    u"long setColor(long c) { col[0] = (int)c; light.setLightColor(col); return 0; }\n"
    u"long half() { light.setLightBrightness(0.5); d[0] = light.getLightBrightness(); capture(d, 8); return 0; }\n"
    u"long double2() { light.setLightBrightness(2.0); return 0; }\n"
    u"long atten() { light.setAttenuationPower(2.25); d[0] = light.getAttenuationPower(); capture(d, 8); return 0; }\n"
    u"long angles() { d[0] = light.getLightAngle(); d[1] = light.getLightGradation(); capture(d, 16); return 0; }\n"
    u"long cone() { light.setLightAngle(60.0); light.setLightGradation(30.0); return 0; }\n"
    u"long shadow(long on) { light.enableShadowMapping(on != 0); return light.IsEnabledShadowMapping() ? 1 : 0; }\n"
    u"long params() { light.getShadowMappingParam(block); capture(block, 72); return 0; }\n"
    u"long setZero() { int z[18]; light.setShadowMappingParam(z); return 0; }\n"
    u"long dirUnit() { vec[0] = 1.0; vec[1] = 0.0; vec[2] = 0.0; light.setLightDirection(vec); capture(light.getLightDirection(), 24); return 0; }\n"
    u"long dirFine() { vec[0] = 0.1; vec[1] = 0.2; vec[2] = 0.3; light.setLightDirection(vec); capture(light.getLightDirection(), 24); return 0; }\n"
    u"long pos() { vec[0] = 1.5; vec[1] = 2.5; vec[2] = -3.25; light.setLightPosition(vec); capture(light.getLightPosition(), 24); return 0; }\n"
    u"long readPos() { capture(light.getLightPosition(), 24); return 0; }\n"
    u"long shortPos() { uint8 b[16]; light.setLightPosition(b); return 0; }\n"
    u"long shortDir() { uint8 b[16]; light.setLightDirection(b); return 0; }\n"
    u"long shortColor() { uint8 b[3]; light.setLightColor(b); return 0; }\n"
    u"long shortGet() { uint8 b[71]; light.getShadowMappingParam(b); return 0; }\n"
    u"long shortSet() { uint8 b[71]; light.setShadowMappingParam(b); return 0; }\n"
    u"long nullSet() { light.setShadowMappingParam(null); return 0; }\n";

class SceneLightScript : public StructureScript {
 protected:
  // make() must run before any other script function, as they all use the light it creates. The
  // fatal check stops the test body from running without a light, so the tests can use Own()
  // without checking it again.
  void SetUp() override {
    StructureScript::SetUp();
    Script(kLights);
    Value(u"make");
    ASSERT_NE(Own(), nullptr);
  }
  // Finds the light through the object the script passed to keep(). The result is null if that
  // object is some other kind of item.
  Light* Own() { return dynamic_cast<Light*>(KeptEngine<MirelGL::S3DSceneComposer::ItemSerializer>()); }
  using StructureScript::Value;
  // Runs a function with one integer argument and fails the test if it raises. Declaring this
  // overload hides the inherited Value(name), which is why the using line above is needed.
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  // Gives -999.0 when the capture is too short for the index (index 1 needs 16 bytes). No test
  // expects that value, so a missing capture fails the comparison instead of reading past the end.
  double DoubleAt(size_t index) {
    double value = -999.0;
    if (Captured().size() >= 8 * (index + 1)) std::memcpy(&value, Captured().data() + 8 * index, 8);
    return value;
  }
  uint32_t Kind() { return Own()->GetLightEntry().typeLight; }
};

TEST_F(SceneLightScript, ANewLightShowsItsDefaults) {
  EXPECT_EQ(Value(u"type"), 2);
  Value(u"color");
  ASSERT_EQ(Captured().size(), 4u);
  // The bytes of the word 0x00FFFFFF, lowest first: white, with the top byte 0.
  EXPECT_EQ(Captured(), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x00}));
  Value(u"angles");
  EXPECT_EQ(DoubleAt(0), 30.0);
  EXPECT_EQ(DoubleAt(1), 30.0);
  EXPECT_EQ(Value(u"shadow", 0), 0);
  Value(u"params");
  ASSERT_EQ(Captured().size(), 72u);
  // This points into the captured bytes, so no script function that captures may run while it is
  // in use.
  const uint8_t* block = Captured().data();
  const uint32_t words[] = {1, 1024, 1024};
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(WordAt(block, i), words[i]) << i;
  EXPECT_EQ(WordAt(block, 12), 0u);  // cascade count
  // Indexes count 32-bit words. Word 12 is an integer among floats, so it is checked on its own
  // above and left out here; with words 0 to 2 the checks cover all 18 words of the block.
  const struct {
    size_t index;
    float value;
  } floats[] = {{3, 0.01f}, {4, 1.0f},   {5, 10.0f},  {6, 10.0f}, {7, -100.0f}, {8, 300.0f}, {9, -12.0f},
                {10, -12.0f}, {11, 2.0f}, {13, 3.0f}, {14, 2.0f}, {15, 20.0f}, {16, 1.0f},   {17, 0.0f}};
  for (const auto& f : floats) EXPECT_EQ(FloatAt(block, f.index), f.value) << f.index;
}

TEST_F(SceneLightScript, TheKindWordFollowsTypeAndShadowSwitch) {
  EXPECT_EQ(Value(u"setType", 4), 4);
  // The kind word has its own numbering: type 4 is kind 6. The shadow switch adds only the top
  // bit, giving 0x80000006, and switching it off restores the plain kind.
  EXPECT_EQ(Kind(), 6u);
  EXPECT_EQ(Value(u"shadow", 1), 1);
  EXPECT_EQ(Kind(), 0x80000006u);
  EXPECT_EQ(Value(u"shadow", 0), 0);
  EXPECT_EQ(Kind(), 6u);
  // Every type's kind.
  const uint32_t kinds[] = {1, 9, 2, 4, 6, 8};
  // The shadow switch is off from the step above, so the whole word can be compared with the
  // table. The loop ends on type 5, kind 8, which the refused types below must leave in place.
  for (int64_t type = 0; type < 6; type++) {
    EXPECT_EQ(Value(u"setType", type), type);
    EXPECT_EQ(Kind(), kinds[type]) << type;
  }
  // Outside 0..5: refused, the type and kind word stay.
  for (int64_t type : {6, -1, 0x7FFFFFFF}) {
    EXPECT_EQ(Value(u"setType", type), 5) << type;
    EXPECT_EQ(Kind(), 8u) << type;
  }
}

TEST_F(SceneLightScript, AnAmbientLightScalesItsColourByTheBrightness) {
  Value(u"setType", 0);
  Value(u"setColor", 0x00804020);
  Value(u"half");
  EXPECT_EQ(DoubleAt(0), 0.5);
  // Each channel is halved: 0x80 to 0x40, 0x40 to 0x20, 0x20 to 0x10.
  EXPECT_EQ(Own()->GetLightEntry().rgbColor, 0x00402010u);
  Value(u"double2");  // clamped to 1
  EXPECT_EQ(Own()->GetLightEntry().rgbColor, 0x00804020u);
  // Back to half brightness first, so that the full colour seen after the change to type 3 comes
  // from the type and not from a brightness of 1.
  Value(u"half");
  Value(u"setType", 3);
  EXPECT_EQ(Own()->GetLightEntry().rgbColor, 0x00804020u);
  Value(u"color");
  // The script reads the stored colour, which the scaling never altered.
  EXPECT_EQ(WordAt(Captured().data(), 0), 0x00804020u);
}

TEST_F(SceneLightScript, TheSpotConeCosines) {
  Value(u"cone");
  Value(u"angles");
  EXPECT_EQ(DoubleAt(0), 60.0);
  EXPECT_EQ(DoubleAt(1), 30.0);
  const double pi = 3.141592653589793;
  // Exact equality holds only while the light computes the cosine in double and narrows it to
  // float at the end, as done here. The angle goes in whole, not halved: cos 60° is 0.5.
  EXPECT_EQ(Own()->GetLightEntry().fpAngle, float(std::cos(60.0 * pi / 180.0)));
  EXPECT_FLOAT_EQ(Own()->GetLightEntry().fpAngle, 0.5f);
  // The gradation entry is a difference of cosines, about 0.866 - 0.5 = 0.366, and not the cosine
  // of the gradation angle.
  EXPECT_EQ(Own()->GetLightEntry().fpGradation, float(std::cos(30.0 * pi / 180.0) - std::cos(60.0 * pi / 180.0)));
}

TEST_F(SceneLightScript, VectorsAndStoredValues) {
  Value(u"dirUnit");
  EXPECT_EQ(DoubleAt(0), 1.0);
  EXPECT_EQ(DoubleAt(1), 0.0);
  EXPECT_EQ(DoubleAt(2), 0.0);
  Value(u"dirFine");
  const double fine[] = {0.1, 0.2, 0.3};
  for (size_t i = 0; i < 3; i++) {
    // The direction is held as float, so 0.1 comes back as the double nearest to 0.1f. The second
    // check makes sure the loss is real. The vector is not of unit length and comes back unscaled.
    EXPECT_EQ(DoubleAt(i), double(float(fine[i]))) << i;
    EXPECT_NE(DoubleAt(i), fine[i]) << i;
  }
  Value(u"pos");
  EXPECT_EQ(DoubleAt(0), 1.5);
  EXPECT_EQ(DoubleAt(1), 2.5);
  EXPECT_EQ(DoubleAt(2), -3.25);
  Value(u"atten");
  EXPECT_EQ(DoubleAt(0), 2.25);
  // A block with flags 0 reads back with bit 0 set.
  Value(u"setZero");
  Value(u"params");
  EXPECT_EQ(WordAt(Captured().data(), 0), 1u);
  // Only the flag word is adjusted; a size of 0 is returned as it was given.
  EXPECT_EQ(WordAt(Captured().data(), 1), 0u);
}

TEST_F(SceneLightScript, ShortOrNullPointersRaiseAndChangeNothing) {
  // Position and colour are first moved off their defaults, so that a refused call which reset the
  // light would be noticed as well as one that wrote to it.
  Value(u"pos");
  const std::vector<uint8_t> position = Captured();
  Value(u"setColor", 0x123456);
  Value(u"params");
  const std::vector<uint8_t> block = Captured();
  for (const char16_t* name : {u"shortPos", u"shortDir", u"shortColor", u"shortGet", u"shortSet", u"nullSet"})
    EXPECT_EQ(Raised(name), kNullText) << LString(name).ToMultiByte();
  // readPos only reads; calling pos again would store the position anew and hide a change.
  Value(u"readPos");
  EXPECT_EQ(Captured(), position);
  Value(u"params");
  EXPECT_EQ(Captured(), block);
  EXPECT_EQ(Own()->GetLightColor(), 0x123456u);
}

}  // namespace
}  // namespace VantorCompilerTest
