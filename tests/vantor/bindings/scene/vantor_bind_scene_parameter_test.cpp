// SceneParameter from scripts over a parameter that holds one value per
// index (the base's neutral values elsewhere): packed colours, the
// fixed-size raw reads' defaults, the counted raw pair (count read first,
// checked, results zero-extended), short Pointers refused before the
// engine is called, and the choice list. The heaps' counts come back
// after every test (the fixture).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_array_obj.h"
#include "vantor/vantor_boxed_values.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_parameter_test {

using MirelGL::S3DMatrix;
using MirelGL::S3DVector;

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// Index 0 a scalar, 1 an integer, 2 a vector, 3 text, 4 choices, 6 a raw
// value of 16 bytes, 8 a raw value whose counts are all ones.
class Values : public MirelGL::S3DSceneComposer::Parameter {
 public:
  double GetScalar(uint32_t index) override { return index == 0 ? scalar : Parameter::GetScalar(index); }
  int32_t GetInteger(uint32_t index) override { return index == 1 ? integer : Parameter::GetInteger(index); }
  S3DVector& GetVector(S3DVector& out, uint32_t index) override {
    if (index != 2) return Parameter::GetVector(out, index);
    out = vector;
    return out;
  }
  void SetVector(uint32_t index, const S3DVector& value) override {
    if (index == 2) vector = value;
  }
  const char16_t* GetString(uint32_t index) override { return index == 3 ? text.c_str() : nullptr; }
  void SetString(uint32_t index, const char16_t* value) override {
    if (index == 3) text = value ? value : u"<null>";
  }
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override {
    rawCalls++;
    lastSize = size;
    if (index == 8) return 0xFFFFFFFFu;
    if (index != 6 || size != sizeof raw) return 0;
    std::memcpy(buffer, raw, sizeof raw);
    return size;
  }
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override {
    rawCalls++;
    lastSize = size;
    if (index == 8) return 0xFFFFFFFFu;
    if (index != 6 || size != sizeof raw) return 0;
    std::memcpy(raw, buffer, sizeof raw);
    return size;
  }
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override {
    if (index != 4) return false;
    for (const char16_t* choice : {u"low", u"middle", u"high"}) out.SetAt(out.GetLength(), new MSystem::SString(choice));
    return true;
  }

  double scalar = 0.25;
  int32_t integer = -1;
  S3DVector vector{1.0, 2.0, 3.0};
  std::u16string text = u"walk";
  uint8_t raw[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  int32_t rawCalls = 0;
  uint32_t lastSize = 12345;
};

Values*& Held() {
  static Values* values = nullptr;
  return values;
}
void ParamNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneParameter", Held());
}

// A String where the script expects an Array.
void NotAnArrayNative(LContext& context) {
  context.rval = LValue(context.NewString(u"x"));
}

constexpr char16_t kParameters[] =
    u"native Quillon4.SceneParameter param();\n"
    u"long pack(double x, double y, double z) { double v[3]; v[0] = x; v[1] = y; v[2] = z;\n"
    u"  return Quillon4.SceneParameter.colorFromVector(v); }\n"
    u"long warm() { return pack(255.5, 0.4, -3); }\n"
    u"long ones() { return pack(1, 1, 1); }\n"
    u"long notANumber() { double z = 0; return pack(z / z, 1, 2); }\n"
    u"long huge() { double big = 10000000000.0 * 10000000000.0; return pack(big, -big, 254.4); }\n"
    u"long unpack() { capture(Quillon4.SceneParameter.vectorFromColor(-15584170), 24); return 0; }\n"
    u"long roundTrip() { return Quillon4.SceneParameter.colorFromVector(Quillon4.SceneParameter.vectorFromColor(-15584170)); }\n"
    u"long shortColor() { double v[2]; return Quillon4.SceneParameter.colorFromVector(v); }\n"
    u"long vector2(int i) { capture(param().getVector2dParameter(i), 16); return 0; }\n"
    u"long vector4(int i) { capture(param().getVector4dParameter(i), 32); return 0; }\n"
    u"long matrix4(int i) { capture(param().getMatrix4dParameter(i), 128); return 0; }\n"
    u"long matrix(int i) { capture(param().getMatrixParameter(i), 72); return 0; }\n"
    u"long vector(int i) { capture(param().getVectorParameter(i), 24); return 0; }\n"
    u"long integer(int i) { return param().getIntegerParameter(i); }\n"
    u"uint8 b8[8]; uint8 b16[16];\n"
    u"long fillBuffers() { for (int i = 0; i < 8; i++) b8[i] = 200; uint8 v = 100; for (int i = 0; i < 16; i++) { b16[i] = v; v += 1; } return 0; }\n"
    u"long buffer8() { capture(b8, 8); return 0; }\n"
    u"long buffer16() { capture(b16, 16); return 0; }\n"
    u"long getBinary8(int count) { return param().getBinaryParameter(b8, count, 6); }\n"
    u"long getBinary16(int count) { return param().getBinaryParameter(b16, count, 6); }\n"
    u"long setBinary8(int count) { return param().setBinaryParameter(6, b8, count); }\n"
    u"long setBinary16(int count) { return param().setBinaryParameter(6, b16, count); }\n"
    u"long allOnes() { return param().getBinaryParameter(b16, 16, 8) + 10 * param().setBinaryParameter(8, b16, 16); }\n"
    u"long nullBinary() { return param().getBinaryParameter(null, 0, 6); }\n"
    u"long shortVector() { double v[2]; v[0] = 9; v[1] = 9; param().setVectorParameter(2, v); return 0; }\n"
    u"long setVector() { double v[3]; v[0] = 7; v[1] = 8; v[2] = 9; param().setVectorParameter(2, v); return 0; }\n"
    u"long shortVector4() { double v[3]; param().setVector4dParameter(6, v); return 0; }\n"
    u"long copyText(int from) { param().setCommandParameter(3, param().getCommandParameter(from)); return 0; }\n"
    u"long choices(int i) { Array a = [\"x\", \"y\", \"z\", \"w\"]; keep(a); return param().enumerateStringSet(i, a) ? 1 : 0; }\n"
    u"native Array notAnArray();\n"
    u"long notArray() { return param().enumerateStringSet(4, notAnArray()) ? 1 : 0; }\n";

class SceneParameterScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    Held() = new Values;
    m_vm->AddNativeFunction(u"param", ParamNative);
    m_vm->AddNativeFunction(u"notAnArray", NotAnArrayNative);
    Script(kParameters);
    Value(u"fillBuffers");
  }
  void TearDown() override {
    ReleaseInstances();
    Kept().Reset();
    delete Held();
    Held() = nullptr;
    StructureScript::TearDown();
  }
  using StructureScript::Raised;
  using StructureScript::Value;
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  std::string Raised(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    return ExceptionText(Run(Global(name), &value, 1));
  }
  std::vector<double> Doubles() {
    std::vector<double> values(Captured().size() / 8);
    std::memcpy(values.data(), Captured().data(), values.size() * 8);
    return values;
  }
  std::vector<uint8_t> Bytes(const char16_t* buffer) {
    Value(buffer);
    return Captured();
  }
};

TEST_F(SceneParameterScript, ColoursPackRoundedAndClampedChannels) {
  const struct {
    const char16_t* name;
    int64_t color;
  } cases[] = {
      // 255.5 rounds to 256 and clamps, 0.4 rounds down, negatives clamp.
      {u"warm", 0x00FF0000},
      // Channels count from 0 to 255: (1, 1, 1) is no white.
      {u"ones", 0x00010101},
      // Not a number gives 0; beyond the integer range clamps.
      {u"notANumber", 0x00000102},
      {u"huge", 0x00FF00FE},
      // The top byte is dropped both ways.
      {u"roundTrip", 0x00123456},
  };
  for (const auto& c : cases) EXPECT_EQ(Value(c.name), c.color) << LString(c.name).ToMultiByte();
  Value(u"unpack");
  EXPECT_EQ(Doubles(), (std::vector<double>{18, 52, 86}));
  EXPECT_EQ(Raised(u"shortColor"), kNullText);
}

TEST_F(SceneParameterScript, FixedSizeReadsGiveTheirDefaultsWhereNothingIsProvided) {
  const std::vector<double> zeros16(16, 0.0);
  const struct {
    const char16_t* name;
    std::vector<double> expected;
  } cases[] = {
      {u"vector2", {0, 0}},
      {u"vector4", {0, 0, 0, 1.0}},
      // No identity: the engine writes only what the property has.
      {u"matrix4", zeros16},
      // The whole-value getters: the held vector at 2, else the base's.
      {u"matrix", {1, 0, 0, 0, 1, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    Value(c.name, 0);  // a scalar property
    EXPECT_EQ(Doubles(), c.expected) << LString(c.name).ToMultiByte();
  }
  Value(u"vector", 2);
  EXPECT_EQ(Doubles(), (std::vector<double>{1, 2, 3}));
  Value(u"vector", 9);
  EXPECT_EQ(Doubles(), (std::vector<double>{0, 0, 0}));
  // Sign-extended.
  EXPECT_EQ(Value(u"integer", 1), -1);
}

TEST_F(SceneParameterScript, TheCountedRawPairChecksTheCountAgainstThePointerFirst) {
  const std::vector<uint8_t> b8Before = Bytes(u"buffer8");
  // Counts beyond the Pointer, negative or far too large: nothing reaches
  // the engine and nothing is written.
  for (int64_t count : {int64_t(16), int64_t(-1), int64_t(0x80000000)}) {
    EXPECT_EQ(Raised(u"getBinary8", count), kNullText) << count;
    EXPECT_EQ(Raised(u"setBinary8", count), kNullText) << count;
  }
  EXPECT_EQ(Raised(u"nullBinary"), kNullText);
  EXPECT_EQ(Held()->rawCalls, 0);
  EXPECT_EQ(Bytes(u"buffer8"), b8Before);
  EXPECT_EQ(Held()->raw[0], 1);

  // A count of 0 with a Pointer present is the engine's to answer.
  EXPECT_EQ(Value(u"getBinary8", 0), 0);
  EXPECT_EQ(Held()->rawCalls, 1);
  EXPECT_EQ(Held()->lastSize, 0u);

  EXPECT_EQ(Value(u"getBinary16", 16), 16);
  EXPECT_EQ(Bytes(u"buffer16"), std::vector<uint8_t>(Held()->raw, Held()->raw + 16));
  Value(u"fillBuffers");
  EXPECT_EQ(Value(u"setBinary16", 16), 16);
  EXPECT_EQ(Held()->raw[0], 100);
  EXPECT_EQ(Held()->raw[15], 115);
  // The engine's 32-bit counts come back zero-extended.
  EXPECT_EQ(Value(u"allOnes"), int64_t(0xFFFFFFFFLL) * 11);
}

TEST_F(SceneParameterScript, ShortPointersToSettersChangeNothing) {
  EXPECT_EQ(Raised(u"shortVector"), kNullText);
  EXPECT_EQ(Held()->vector.x, 1.0);
  EXPECT_EQ(Raised(u"shortVector4"), kNullText);
  EXPECT_EQ(Held()->rawCalls, 0);
  Value(u"setVector");
  EXPECT_EQ(Held()->vector.z, 9.0);
}

TEST_F(SceneParameterScript, TextsAndChoices) {
  // The text round-trips; a missing text reads as "", never null.
  Held()->text = u"run";
  Value(u"copyText", 3);
  EXPECT_EQ(Held()->text, u"run");
  Value(u"copyText", 9);
  EXPECT_EQ(Held()->text, u"");

  const auto keptTexts = [] {
    std::vector<std::u16string> texts;
    auto* array = dynamic_cast<LArrayObj*>(Kept().Ptr());
    if (!array) return texts;
    for (int64_t i = 0; i < array->GetElementCount(); ++i) {
      LPtr<LObject> element(array->GetElementAt(i));
      auto* text = dynamic_cast<LStringObj*>(element.Ptr());
      texts.push_back(text ? std::u16string(text->m_text.c_str()) : u"<none>");
    }
    return texts;
  };
  // No choices: false and the array emptied all the same.
  EXPECT_EQ(Value(u"choices", 0), 0);
  ASSERT_NE(dynamic_cast<LArrayObj*>(Kept().Ptr()), nullptr);
  EXPECT_TRUE(keptTexts().empty());
  // Four former elements, three choices in order: none of the old left.
  EXPECT_EQ(Value(u"choices", 4), 1);
  EXPECT_EQ(keptTexts(), (std::vector<std::u16string>{u"low", u"middle", u"high"}));
  EXPECT_EQ(Raised(u"notArray"), kNullText);
}

}  // namespace
}  // namespace VantorCompilerTest
