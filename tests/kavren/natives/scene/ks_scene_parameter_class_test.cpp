// "SceneParameter": the value forms on both sides (float structures over
// doubles, the fourth value of a 4-vector, sign of integers), the neutral
// answers of a holder that holds nothing, binary counts cut to what the
// pointer offers, and the two colour helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "kavren/natives/scene/ks_scene_classes.h"
#include "scene_test_support.h"

namespace ks_scene_parameter_class_test {

using kavren_test::ScriptCase;
using MirelGL::S3DMatrix;
using MirelGL::S3DVector;
using scene_test::SceneClassTest;

// Holds one value of each kind whatever the index; raw values by index
// with the exact byte count of their form (13: 128, 14: 32, 15: 16, 12:
// 16), and counts the raw calls.
class ValueHolder : public MirelGL::S3DSceneComposer::Parameter {
 public:
  S3DMatrix matrix;
  S3DVector vector;
  double scalar = 0.0;
  int32_t integer = 0;
  bool flag = false;
  MSystem::SString text;
  std::vector<uint8_t> raw[16];
  int rawCalls = 0;

  static uint32_t RawBytes(uint32_t index) {
    switch (index) {
      case 13: return 128;
      case 14: return 32;
      case 15: return 16;
      case 12: return 16;
      default: return 0;
    }
  }
  S3DMatrix& GetMatrix(S3DMatrix& out, uint32_t) override { return out = matrix; }
  S3DVector& GetVector(S3DVector& out, uint32_t) override { return out = vector; }
  double GetScalar(uint32_t) override { return scalar; }
  int32_t GetInteger(uint32_t) override { return integer; }
  bool GetBoolean(uint32_t) override { return flag; }
  const char16_t* GetString(uint32_t) override { return text.GetString(); }
  uint32_t GetVectorX(void* buffer, uint32_t size, uint32_t index) override {
    ++rawCalls;
    if (index >= 16 || size != RawBytes(index) || raw[index].size() != size) return 0;
    std::memcpy(buffer, raw[index].data(), size);
    return size;
  }
  void SetMatrix(uint32_t, const S3DMatrix& value) override { matrix = value; }
  void SetVector(uint32_t, const S3DVector& value) override { vector = value; }
  void SetScalar(uint32_t, double value) override { scalar = value; }
  void SetInteger(uint32_t, int32_t value) override { integer = value; }
  void SetBoolean(uint32_t, bool value) override { flag = value; }
  void SetString(uint32_t, const char16_t* value) override { text.SetString(value); }
  uint32_t SetVectorX(uint32_t index, const void* buffer, uint32_t size) override {
    ++rawCalls;
    if (index >= 16 || size != RawBytes(index) || !size) return 0;
    raw[index].assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + size);
    return size;
  }
  double RawReal(uint32_t index, uint32_t i) const {
    double d = 0.0;
    if (raw[index].size() >= 8 * (i + 1)) std::memcpy(&d, raw[index].data() + 8 * i, 8);
    return d;
  }
};

class SceneParameterClassTest : public SceneClassTest {
 protected:
  void SetUp() override {
    SceneClassTest::SetUp();
    holder = new ValueHolder;
    bare = new MirelGL::S3DSceneComposer::Parameter;
    scene = new MirelGL::S3DScene;
    AtTearDown([this] {
      delete holder;
      delete bare;
      delete scene;
    });
    KeepBorrowed(u"h", u"SceneParameter", holder);
    KeepBorrowed(u"bare", u"SceneParameter", bare);
    // A wrapper whose engine object is no value holder.
    KeepBorrowed(u"notOne", u"SceneParameter", scene);
  }
  ValueHolder* holder = nullptr;
  MirelGL::S3DSceneComposer::Parameter* bare = nullptr;
  MirelGL::S3DScene* scene = nullptr;
};

#define FLOATS(v, n) u"var t = \"\"; for (var k = 0; k < " #n u"; k++) { t += " v u"[k]; t += \" \"; } "

TEST_F(SceneParameterClassTest, AHolderOfNothingGivesTheNeutralValues) {
  const ScriptCase cases[] = {
      {FLOATS(u"bare.getMatrix4DParameter(13).m", 16) u"return t;",
       u"1. 0. 0. 0. 0. 1. 0. 0. 0. 0. 1. 0. 0. 0. 0. 1. "},
      {u"var v = bare.getVector4DParameter(14); return \"\" + v.x + \" \" + v.y + \" \" + v.z + \" \" + v.w;",
       u"0. 0. 0. 1."},
      {u"var v = bare.getVector2DParameter(15); return \"\" + v.x + \" \" + v.y;", u"0. 0."},
      {FLOATS(u"bare.getMatrixParameter(0).m", 9) u"return t;", u"1. 0. 0. 0. 1. 0. 0. 0. 1. "},
      {u"var v = bare.getVectorParameter(1); return \"\" + v.x + \" \" + v.y + \" \" + v.z;", u"0. 0. 0."},
      {u"return bare.getScalarParameter(6) + \",\" + bare.getIntegerParameter(7) + \",\" + "
       u"bare.getBooleanParameter(8) + \",[\" + bare.getCommandParameter(10) + \"]\";",
       u"0.,0,false,[]"},
      {u"return notOne.getScalarParameter(0);", u"!this が SceneParameter ではありません"},
      {u"return notOne.setScalarParameter(0, 1.0);", u"!this が SceneParameter ではありません"},
  };
  ExpectResults(cases, std::size(cases));
}

TEST_F(SceneParameterClassTest, ValuesCrossInTheirForms) {
  const ScriptCase cases[] = {
      {u"var a = new Matrix4D(new Vector3D4(1, 2, 3, 4), new Vector3D4(5, 6, 7, 8), new Vector3D4(9, 10, 11, 12), "
       u"new Vector3D4(13, 14, 15, 16.5)); h.setMatrix4DParameter(13, a); "
       FLOATS(u"h.getMatrix4DParameter(13).m", 16) u"return t;",
       u"1. 2. 3. 4. 5. 6. 7. 8. 9. 10. 11. 12. 13. 14. 15. 16.5 "},
      // Whatever w was set, the engine gets 1 and the script reads 1.
      {u"h.setVector4DParameter(14, new Vector3D4(0.5, -2, 3, 5)); var v = h.getVector4DParameter(14); "
       u"return \"\" + v.x + \" \" + v.y + \" \" + v.z + \" \" + v.w;",
       u"0.5 -2. 3. 1."},
      {u"h.setVector2DParameter(15, new Vector2D(7, -8)); var v = h.getVector2DParameter(15); return \"\" + v.x + \" \" + v.y;",
       u"7. -8."},
      {u"h.setIntegerParameter(7, -5); return h.getIntegerParameter(7);", u"-5"},
      {u"h.setIntegerParameter(7, -1); return h.getIntegerParameter(7);", u"-1"},
      {u"h.setScalarParameter(6, 0.25); h.setBooleanParameter(8, true); h.setCommandParameter(10, \"go\"); "
       u"return h.getScalarParameter(6) + \",\" + h.getBooleanParameter(8) + \",\" + h.getCommandParameter(10);",
       u"0.25,true,go"},
      {u"var m = new Matrix3D(new Vector3D(2, 0, 0), new Vector3D(0.5, 3, 0), new Vector3D(0, 0, 4)); "
       u"h.setMatrixParameter(0, m); "
       FLOATS(u"h.getMatrixParameter(0).m", 9) u"return t;",
       u"2. 0.5 0. 0. 3. 0. 0. 0. 4. "},
      // A missing record changes nothing and raises nothing.
      {u"h.setMatrixParameter(0, null); return h.getMatrixParameter(0).m[0];", u"2."},
      {u"h.setVectorParameter(1, new Vector3D(1, 2, 3)); var v = h.getVectorParameter(1); "
       u"return \"\" + v.x + \" \" + v.y + \" \" + v.z;",
       u"1. 2. 3."},
  };
  ExpectResults(cases, std::size(cases));
  EXPECT_EQ(holder->RawReal(14, 3), 1.0) << "the fourth double is 1 whatever the script's w";
  EXPECT_EQ(holder->RawReal(14, 0), 0.5);
  EXPECT_EQ(holder->RawReal(13, 15), 16.5);
  EXPECT_EQ(holder->matrix.m[0][1], 0.5);
}

// A pointer shorter than the count: before, its missing address reached
// the engine (a write past the script's buffer, or null); now nothing is
// read or written and the engine is not called.
TEST_F(SceneParameterClassTest, BinaryCountsBeyondThePointersBytesReachNothing) {
  holder->raw[12].assign(16, 0xAB);
  const ScriptCase cases[] = {
      {u"Uint8Pointer p = new Uint8Pointer(1); p = new ArrayBuffer(16); p[0] = 7; "
       u"return h.getBinaryParameter(p, 64, 12) + \",\" + p[0] + \",\" + p[15];",
       u"0,7,0"},
      {u"Uint8Pointer p = new Uint8Pointer(1); p = new ArrayBuffer(16); return h.getBinaryParameter(p, -16, 12);",
       u"0"},
      {u"Uint8Pointer p = new Uint8Pointer(1); p = new ArrayBuffer(16); return h.setBinaryParameter(12, p, 64);",
       u"0"},
      {u"Uint8Pointer p = new Uint8Pointer(1); p = new ArrayBuffer(16); return h.setBinaryParameter(12, p, -1);",
       u"0"},
  };
  ExpectResults(cases, std::size(cases));
  EXPECT_EQ(holder->rawCalls, 0) << "the engine is not called";
  EXPECT_EQ(holder->raw[12], std::vector<uint8_t>(16, 0xAB));
  const ScriptCase whole[] = {
      {u"Uint8Pointer p = new Uint8Pointer(1); p = new ArrayBuffer(16); "
       u"return h.getBinaryParameter(p, 16, 12) + \",\" + p[0] + \",\" + p[15];",
       u"16,171,171"},
      // The engine's count comes back though the declaration names none.
      {u"Uint8Pointer p = new Uint8Pointer(1); p = new ArrayBuffer(16); p[3] = 9; return h.setBinaryParameter(12, p, 16);",
       u"16"},
      // The engine's refusal of another size is its own: 0.
      {u"Uint8Pointer p = new Uint8Pointer(1); p = new ArrayBuffer(16); return h.getBinaryParameter(p, 8, 12);", u"0"},
  };
  ExpectResults(whole, std::size(whole));
  EXPECT_EQ(holder->raw[12][3], 9);
  EXPECT_EQ(holder->rawCalls, 3);
}

// The setters write through the engine's gate: a value that is not finite
// or past the scene's limit raises IllegalArgumentException naming the
// method and leaves the held value as it was; the limit itself passes.
TEST_F(SceneParameterClassTest, ValuesNotFiniteOrPastTheLimitAreRefusedAndChangeNothing) {
  const ScriptCase ordinary[] = {
      {u"h.setScalarParameter(6, 0.5); h.setVectorParameter(1, new Vector3D(1, 2, 3)); "
       u"h.setMatrixParameter(0, new Matrix3D(new Vector3D(2, 0, 0), new Vector3D(0, 3, 0), new Vector3D(0, 0, 4))); "
       u"h.setVector2DParameter(15, new Vector2D(7, -8)); h.setVector4DParameter(14, new Vector3D4(5, 6, 7, 1)); "
       u"h.setMatrix4DParameter(13, new Matrix4D(new Vector3D4(9, 0, 0, 0), new Vector3D4(0, 1, 0, 0), "
       u"new Vector3D4(0, 0, 1, 0), new Vector3D4(0, 0, 0, 1))); return 1;",
       u"1"},
  };
  ExpectResults(ordinary, std::size(ordinary));
  const ScriptCase refused[] = {
      {u"h.setScalarParameter(6, 0.0 / 0.0);", u"!SceneParameter.setScalarParameter の引数が不正です"},
      {u"h.setScalarParameter(6, 1.0 / 0.0);", u"!SceneParameter.setScalarParameter の引数が不正です"},
      {u"h.setScalarParameter(6, -1.0 / 0.0);", u"!SceneParameter.setScalarParameter の引数が不正です"},
      {u"h.setScalarParameter(6, 1e31);", u"!SceneParameter.setScalarParameter の引数が不正です"},
      {u"h.setVectorParameter(1, new Vector3D(1, 0.0 / 0.0, 3));", u"!SceneParameter.setVectorParameter の引数が不正です"},
      {u"h.setVectorParameter(1, new Vector3D(1, 2, -1e35));", u"!SceneParameter.setVectorParameter の引数が不正です"},
      {u"h.setMatrixParameter(0, new Matrix3D(new Vector3D(1.0 / 0.0, 0, 0), new Vector3D(0, 1, 0), "
       u"new Vector3D(0, 0, 1)));",
       u"!SceneParameter.setMatrixParameter の引数が不正です"},
      {u"h.setVector2DParameter(15, new Vector2D(-1.0 / 0.0, 0));", u"!SceneParameter.setVector2DParameter の引数が不正です"},
      {u"h.setVector4DParameter(14, new Vector3D4(0.0 / 0.0, 0, 0, 1));",
       u"!SceneParameter.setVector4DParameter の引数が不正です"},
      {u"h.setMatrix4DParameter(13, new Matrix4D(new Vector3D4(1e35, 0, 0, 0), new Vector3D4(0, 1, 0, 0), "
       u"new Vector3D4(0, 0, 1, 0), new Vector3D4(0, 0, 0, 1)));",
       u"!SceneParameter.setMatrix4DParameter の引数が不正です"},
  };
  const int before = holder->rawCalls;
  ExpectResults(refused, std::size(refused));
  EXPECT_EQ(holder->rawCalls, before) << "the setter is not called";
  EXPECT_EQ(holder->scalar, 0.5);
  EXPECT_EQ(holder->vector.y, 2.0);
  EXPECT_EQ(holder->vector.z, 3.0);
  EXPECT_EQ(holder->matrix.m[0][0], 2.0);
  EXPECT_EQ(holder->RawReal(15, 0), 7.0);
  EXPECT_EQ(holder->RawReal(14, 0), 5.0);
  EXPECT_EQ(holder->RawReal(13, 0), 9.0);
  // The limit itself is a value a scene takes.
  const ScriptCase limit[] = {{u"h.setScalarParameter(6, -1e30); return 1;", u"1"}};
  ExpectResults(limit, std::size(limit));
  EXPECT_EQ(holder->scalar, -1.0e30);
}

TEST_F(SceneParameterClassTest, ColourHelpers) {
  const ScriptCase cases[] = {
      {u"return SceneParameter.colorFromVector(SceneParameter.vectorFromColor(0x804020));", u"8405024"},
      {u"var v = SceneParameter.vectorFromColor(0x123456); return \"\" + v.x + \" \" + v.y + \" \" + v.z;", u"18. 52. 86."},
      // Clamped, and rounded to nearest.
      {u"return SceneParameter.colorFromVector(new Vector3D(300, -4, 127.5));", u"16711808"},
      {u"return SceneParameter.colorFromVector(null);", u"0"},
      // Bits above the colour are not part of it.
      {u"var v = SceneParameter.vectorFromColor(0xFF010203); return \"\" + v.x + \" \" + v.y + \" \" + v.z;", u"1. 2. 3."},
  };
  ExpectResults(cases, std::size(cases));
}

}  // namespace

namespace ks_scene_parameter_class_test {

// A factory answer that is no structure of the record's size is released,
// never written into.
TEST_F(SceneParameterClassTest, StructureResultsOfTheWrongKindAreReleased) {
  const struct {
    const char16_t* name;
    uint32_t bytes;
    bool made;
  } rows[] = {
      {u"Vector3D", 12, true}, {u"Vector3D", 13, false}, {u"SceneManager", 4, false}, {u"NoSuchClass", 4, false}};
  for (const auto& row : rows) {
    uint8_t* record = reinterpret_cast<uint8_t*>(1);
    Kavren::KSObject* value = Kavren::scene_natives::NewStructure(ctx, row.name, row.bytes, record);
    EXPECT_EQ(value != nullptr, row.made) << row.bytes;
    EXPECT_EQ(record != nullptr, row.made) << row.bytes;
    ctx->ReleaseObject(value);
  }
}

}  // namespace

// The file's macros end with it: test files are compiled several to a unit.
#undef FLOATS
