// Script-declared composition properties: members with an XML comment
// become properties whose values live in the script object's members.
// The script declares the value structures itself; the heaps' counts come
// back after every test (the fixtures check both heaps).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "common/mirelgl/s3d_quaternion.h"
#include "system/s_object.h"
#include "tests/vantor/compiler/vantor_function_test.h"
#include "vantor/bindings/scene/vantor_scene_custom_property.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_generic_obj.h"
#include "zsl/zsl_heap.h"

namespace VantorCompilerTest {
namespace vantor_scene_custom_property_test {

using Vantor::S3DSceneCustomProperty;

// A property table outside any composition.
class LoneProperty : public S3DSceneCustomProperty {
 public:
  MirelGL::S3DSceneComposer::SpaceSerializer* GetComposition() override { return nullptr; }
};

const char16_t kValueStructures[] =
    u"struct Vector3 { float x; float y; float z; }\n"
    u"struct Vector4 { float x; float y; float z; float w; }\n"
    u"struct Vector4d { double x; double y; double z; double w; }\n"
    u"struct ARGB8 { uint8 b; uint8 g; uint8 r; uint8 a; }\n"
    u"struct Quaterniond { double w; double x; double y; double z; }\n"
    u"struct Quaternion { float w; float x; float y; float z; }\n"
    u"struct Matrix3d { double m00; double m01; double m02; double m10; double m11; double m12;\n"
    u"  double m20; double m21; double m22; }\n"
    u"struct Matrix4 { float m00; float m01; float m02; float m03; float m10; float m11; float m12; float m13;\n"
    u"  float m20; float m21; float m22; float m23; float m30; float m31; float m32; float m33; }\n";

const char16_t kProps[] =
    u"class Props {\n"
    u"  /// <name>Speed</name><range min=\"0\" max=\"10\"/><desc>How fast</desc>\n"
    u"  public double speed;\n"
    u"  /// <name>Mode</name><selector><enum name=\"a\" num=\"1\"/><enum name=\"b\" num=\"5\"/>"
    u"<enum name=\"c\" num=\"99999999999999999999999\"/></selector>\n"
    u"  public int mode;\n"
    u"  /// <name>Count</name>\n"
    u"  public uint count;\n"
    u"  /// <name>Label</name><selector><enum name=\"one\" str=\"1\"/><enum name=\"two\" str=\"2\"/></selector>\n"
    u"  public String label;\n"
    u"  /// <name>Title</name>\n"
    u"  public String title;\n"
    u"  /// <name>Hidden</name>\n"
    u"  private int hidden;\n"
    u"  /// <desc>no name</desc>\n"
    u"  public int noName;\n"
    u"  /// <name>Empty key</name><id></id>\n"
    u"  public int emptyId;\n"
    u"  /// <name>Broken</nome>\n"
    u"  public int broken;\n"
    u"  public int uncommented;\n"
    u"  /// <name>Keyed</name><id>renamed</id>\n"
    u"  public int keyed;\n"
    u"  /// <name>Colour</name>\n"
    u"  public ARGB8 colour;\n"
    u"  /// <name>Direction</name><sub_type>direction</sub_type>\n"
    u"  public Vector3 heading;\n"
    u"  /// <name>Four</name>\n"
    u"  public Vector4 four;\n"
    u"  /// <name>Four d</name>\n"
    u"  public Vector4d fourd;\n"
    u"  /// <name>Turn d</name>\n"
    u"  public Quaterniond turnd;\n"
    u"  /// <name>Turn</name>\n"
    u"  public Quaternion turn;\n"
    u"  /// <name>Spin</name><sub_type>rotation</sub_type>\n"
    u"  public Matrix3d spin;\n"
    u"  /// <name>Basis</name>\n"
    u"  public Matrix3d basis;\n"
    u"  /// <name>Frame</name>\n"
    u"  public Matrix4 frame;\n"
    u"  /// <name>On</name>\n"
    u"  public boolean on;\n"
    u"}\n";

class SceneCustomProperty : public FunctionFixture {
 protected:
  void SetUp() override {
    FunctionFixture::SetUp();
    m_engineBlocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  }
  void TearDown() override {
    m_object.Reset();
    FunctionFixture::TearDown();
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_engineBlocks);
  }
  // A new object of the script class, bound to property.
  void Bind(S3DSceneCustomProperty& property, const std::u16string& source, const char16_t* className) {
    Source(source);
    ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
    LClass* cls = m_vm->GetClassByPath(className);
    ASSERT_NE(cls, nullptr);
    m_object = cls->NewInstance();
    ASSERT_TRUE(m_object);
    property.Bind(m_vm, m_object.Ptr());
  }
  static int32_t Index(S3DSceneCustomProperty& property, const char16_t* key) {
    for (uint32_t i = 0; i < property.GetEntryCount(); i++)
      if (property.GetEntry(i)->key == key) return int32_t(i);
    return -1;
  }
  LPtr<LObject> m_object;
  uint32_t m_engineBlocks = 0;
};

TEST_F(SceneCustomProperty, DeclarationsGiveTypesFlagsRangesAndKeys) {
  LoneProperty property;
  Bind(property, std::u16string(kValueStructures) + kProps, u"Props");
  const struct {
    const char16_t* key;
    int32_t type;
    uint32_t flags;
    const char16_t* label;
  } cases[] = {
      {u"speed", MirelGL::typeScalar, 0x7040, u"Speed"},
      {u"mode", MirelGL::typeSelector, 0x700C, u"Mode"},
      {u"count", MirelGL::typeInteger, 0x7020, u"Count"},
      {u"label", MirelGL::typeSelector, 0x700C, u"Label"},
      {u"title", MirelGL::typeCommand, 0x7000, u"Title"},
      {u"renamed", MirelGL::typeInteger, 0x7000, u"Keyed"},
      {u"colour", MirelGL::typeColor, 0x7000, u"Colour"},
      {u"heading", MirelGL::typeDirection, 0x7000, u"Direction"},
      {u"four", MirelGL::typeVector4, 0x7000, u"Four"},
      {u"turnd", MirelGL::typeRotation, 0x7000, u"Turn d"},
      {u"on", MirelGL::typeBoolean, 0x7000, u"On"},
      {u"frame", MirelGL::typeMatrix4, 0x7000, u"Frame"},
      {u"spin", MirelGL::typeRotation, 0x7000, u"Spin"},
      {u"basis", MirelGL::typeMatrix, 0x7000, u"Basis"},
  };
  for (const auto& c : cases) {
    const int32_t at = Index(property, c.key);
    ASSERT_GE(at, 0) << LString(c.key).ToMultiByte();
    const MirelGL::PROPERTY_DESCRIPTOR& d = property.GetDescriptors()[size_t(at)];
    EXPECT_EQ(d.type, c.type) << LString(c.key).ToMultiByte();
    EXPECT_EQ(d.flags, c.flags) << LString(c.key).ToMultiByte();
    EXPECT_EQ(std::u16string(d.label), c.label);
    EXPECT_EQ(std::u16string(d.key), c.key);
  }
  const MirelGL::PROPERTY_DESCRIPTOR& speed = property.GetDescriptors()[size_t(Index(property, u"speed"))];
  EXPECT_EQ(speed.minimum, 0.0);
  EXPECT_EQ(speed.maximum, 10.0);
  EXPECT_EQ(std::u16string(speed.description), u"How fast");
  // No property: private, no name, empty id, not XML, no comment; the key
  // of a renamed member is its id.
  for (const char16_t* key : {u"hidden", u"noName", u"emptyId", u"broken", u"uncommented", u"keyed"})
    EXPECT_EQ(Index(property, key), -1) << LString(key).ToMultiByte();
  EXPECT_EQ(property.GetEntryCount(), 16u);
  EXPECT_EQ(property.GetDescriptors().size(), 16u);
  EXPECT_EQ(property.GetScriptClassName(), u"Props");
}

TEST_F(SceneCustomProperty, ChoicesMapValuesAndNamesBothWays) {
  LoneProperty property;
  Bind(property, std::u16string(kValueStructures) + kProps, u"Props");
  const uint32_t mode = uint32_t(Index(property, u"mode"));
  const uint32_t label = uint32_t(Index(property, u"label"));
  property.SetInteger(mode, 5);
  EXPECT_EQ(std::u16string(property.GetString(mode)), u"b");
  property.SetString(mode, u"a");
  EXPECT_EQ(property.GetInteger(mode), 1);
  // An unknown name changes nothing; a value without a choice has no name.
  property.SetString(mode, u"zzz");
  EXPECT_EQ(property.GetInteger(mode), 1);
  property.SetInteger(mode, 4);
  EXPECT_EQ(property.GetString(mode), nullptr);
  // A number beyond 64 bits saturates.
  EXPECT_EQ(property.GetEntry(mode)->choices[2].number, INT64_MAX);

  property.SetString(label, u"two");
  LString text;
  m_object->GetStringAt(text, property.GetEntry(label)->elementIndex, u"");
  EXPECT_EQ(text, u"2");
  EXPECT_EQ(std::u16string(property.GetString(label)), u"two");
  property.SetString(label, u"none");
  EXPECT_EQ(std::u16string(property.GetString(label)), u"two");

  MSystem::SObjectArray<MSystem::SString> list;
  EXPECT_TRUE(property.GetChoiceList(mode, list));
  ASSERT_EQ(list.GetLength(), 3u);
  EXPECT_EQ(std::u16string(list.GetAt(2)->GetString()), u"c");
  // Without choices or a composer: no list.
  MSystem::SObjectArray<MSystem::SString> none;
  EXPECT_FALSE(property.GetChoiceList(uint32_t(Index(property, u"count")), none));
  EXPECT_FALSE(property.GetChoiceList(999, none));
}

TEST_F(SceneCustomProperty, NumbersAndTextsReachTheMembers) {
  LoneProperty property;
  Bind(property, std::u16string(kValueStructures) + kProps, u"Props");
  const uint32_t speed = uint32_t(Index(property, u"speed"));
  const uint32_t count = uint32_t(Index(property, u"count"));
  const uint32_t title = uint32_t(Index(property, u"title"));
  const uint32_t on = uint32_t(Index(property, u"on"));
  property.SetScalar(speed, 2.5);
  EXPECT_EQ(property.GetScalar(speed), 2.5);
  EXPECT_EQ(property.GetInteger(speed), 2);
  property.SetInteger(count, 0xFFFFFFFF);
  EXPECT_EQ(property.GetInteger(count), 0xFFFFFFFF);
  property.SetBoolean(on, true);
  EXPECT_TRUE(property.GetBoolean(on));
  EXPECT_EQ(property.GetInteger(on), 1);
  property.SetString(title, u"hello");
  EXPECT_EQ(std::u16string(property.GetString(title)), u"hello");
  // Out of range and unserved kinds: zero, nothing written.
  EXPECT_EQ(property.GetScalar(999), 0.0);
  EXPECT_EQ(property.GetInteger(title), 0);
  EXPECT_EQ(property.GetString(speed), nullptr);
  property.SetScalar(title, 4.0);
  EXPECT_EQ(std::u16string(property.GetString(title)), u"hello");
}

// A real member read as an integer saturates to 64 bits with its sign;
// NaN reads 0, fractions are cut toward zero. An integer member written
// from a real takes the same conversion.
TEST_F(SceneCustomProperty, ARealReadAsAnIntegerSaturates) {
  LoneProperty property;
  Bind(property, std::u16string(kValueStructures) + kProps, u"Props");
  const uint32_t speed = uint32_t(Index(property, u"speed"));
  const uint32_t mode = uint32_t(Index(property, u"mode"));
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    int64_t read;
  } cases[] = {{1e300, kMax},          {-1e300, kMin},        {3e9, 3000000000},
               {-3e9, -3000000000},    {2147483648.0, 2147483648}, {9223372036854775808.0, kMax},
               {-9223372036854775808.0, kMin}, {inf, kMax}, {-inf, kMin},
               {std::numeric_limits<double>::quiet_NaN(), 0}, {0.5, 0}, {-0.5, 0}};
  for (const auto& c : cases) {
    property.SetScalar(speed, c.value);
    EXPECT_EQ(property.GetInteger(speed), c.read) << c.value;
  }
  // The 32-bit member keeps what its store keeps of the saturated number.
  property.SetScalar(mode, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(property.GetInteger(mode), 0);
  property.SetScalar(mode, -0.5);
  EXPECT_EQ(property.GetInteger(mode), 0);
}

TEST_F(SceneCustomProperty, StructureValuesConvert) {
  LoneProperty property;
  Bind(property, std::u16string(kValueStructures) + kProps, u"Props");
  const uint32_t colour = uint32_t(Index(property, u"colour"));
  const uint32_t four = uint32_t(Index(property, u"four"));
  const uint32_t fourd = uint32_t(Index(property, u"fourd"));
  const uint32_t heading = uint32_t(Index(property, u"heading"));
  LPtr<LPointerObj> data(m_object->GetBufferPointer());
  ASSERT_TRUE(data);
  // ARGB8: bytes blue, green, red, alpha.
  uint8_t* pixel = data->GetPointer(property.GetEntry(colour)->member.offset, 4);
  ASSERT_NE(pixel, nullptr);
  const uint8_t stored[4] = {0x10, 0x20, 0x30, 0xFF};
  std::memcpy(pixel, stored, 4);
  MirelGL::S3DVector v = property.GetVector(colour);
  EXPECT_EQ(v.x, 48.0);
  EXPECT_EQ(v.y, 32.0);
  EXPECT_EQ(v.z, 16.0);
  property.SetVector(colour, MirelGL::S3DVector{255.5, -1.0, 0.4});
  EXPECT_EQ(pixel[2], 255);
  EXPECT_EQ(pixel[1], 0);
  EXPECT_EQ(pixel[0], 0);
  EXPECT_EQ(pixel[3], 0);

  // A 3 x 3 double matrix is copied as it stands; a vector kind serves
  // no matrix (the identity, nothing written).
  MirelGL::S3DMatrix basis;
  for (int r = 0; r < 3; r++)
    for (int k = 0; k < 3; k++) basis.m[r][k] = r * 3 + k + 0.25;
  property.SetMatrix(uint32_t(Index(property, u"basis")), basis);
  EXPECT_EQ(property.GetMatrix(uint32_t(Index(property, u"basis"))).m[2][1], 7.25);
  property.SetMatrix(heading, basis);
  EXPECT_EQ(property.GetMatrix(heading).m[0][0], 1.0);
  EXPECT_EQ(property.GetMatrix(heading).m[0][1], 0.0);
  property.SetVector(heading, MirelGL::S3DVector{1.5, -2.0, 3.25});
  v = property.GetVector(heading);
  EXPECT_EQ(v.x, 1.5);
  EXPECT_EQ(v.z, 3.25);

  // Vector4 keeps its fourth float; Vector4d copies four.
  float* f = reinterpret_cast<float*>(data->GetPointer(property.GetEntry(four)->member.offset, 16));
  ASSERT_NE(f, nullptr);
  f[3] = 7.0f;
  const double in[4] = {1, 2, 3, 4};
  double out[4] = {};
  EXPECT_EQ(property.SetVectorX(four, in, 32), 32u);
  EXPECT_EQ(f[3], 7.0f);
  EXPECT_EQ(property.GetVectorX(four, out, 32), 32u);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[2], 3.0);
  EXPECT_EQ(out[3], 1.0);
  EXPECT_EQ(property.SetVectorX(fourd, in, 32), 32u);
  EXPECT_EQ(property.GetVectorX(fourd, out, 32), 32u);
  EXPECT_EQ(out[3], 4.0);
  // Only the exact size moves anything.
  for (uint32_t size : {31u, 33u, 16u, 128u}) {
    EXPECT_EQ(property.GetVectorX(fourd, out, size), 0u) << size;
    EXPECT_EQ(property.SetVectorX(fourd, in, size), 0u) << size;
  }
  // A 4 x 4 float matrix crosses as 16 doubles, 128 bytes exactly.
  const uint32_t frame = uint32_t(Index(property, u"frame"));
  EXPECT_EQ(property.GetEntry(frame)->propertyType, MirelGL::typeMatrix4);
  double matrix[16], back[17] = {};
  for (int i = 0; i < 16; i++) matrix[i] = i + 0.5;
  for (uint32_t size : {127u, 129u, 64u}) {
    EXPECT_EQ(property.SetVectorX(frame, matrix, size), 0u) << size;
    EXPECT_EQ(property.GetVectorX(frame, back, size), 0u) << size;
  }
  EXPECT_EQ(property.SetVectorX(frame, matrix, 128), 128u);
  EXPECT_EQ(property.GetVectorX(frame, back, 128), 128u);
  for (int i = 0; i < 16; i++) EXPECT_EQ(back[i], i + 0.5) << i;
  EXPECT_EQ(back[16], 0.0);
  // A binary record's real that is not finite, or has no float for a float
  // member, is refused with the whole record (both members unchanged).
  for (double bad : {std::nan("3"), HUGE_VAL, -HUGE_VAL, 1e39}) {
    double m2[16];
    std::memcpy(m2, matrix, sizeof m2);
    m2[9] = bad;
    EXPECT_EQ(property.SetVectorX(frame, m2, 128), 0u) << bad;
    double d4[4] = {1, 2, 3, bad};
    const bool finite = std::isfinite(bad);
    EXPECT_EQ(property.SetVectorX(fourd, d4, 32), finite ? 32u : 0u) << bad;
  }
  EXPECT_EQ(property.GetVectorX(frame, back, 128), 128u);
  for (int i = 0; i < 16; i++) EXPECT_EQ(back[i], i + 0.5) << i;
  EXPECT_EQ(property.GetVectorX(fourd, out, 32), 32u);
  EXPECT_EQ(out[3], 1e39);  // a double member keeps every finite value
}

TEST_F(SceneCustomProperty, QuaternionsRoundTripAtTheirPrecision) {
  LoneProperty property;
  Bind(property, std::u16string(kValueStructures) + kProps, u"Props");
  // 90 degrees about an axis that is not a coordinate axis.
  const double s = std::sqrt(0.5);
  const double axis[3] = {0.6, 0.0, 0.8};
  const MirelGL::S3DQuaternion q(s, s * axis[0], s * axis[1], s * axis[2]);
  MirelGL::S3DMatrix rotation;
  {
    const double w = q.q0, x = q.q1, y = q.q2, z = q.q3;
    rotation.m[0][0] = w * w + x * x - y * y - z * z;
    rotation.m[0][1] = 2 * (x * y - w * z);
    rotation.m[0][2] = 2 * (x * z + w * y);
    rotation.m[1][0] = 2 * (x * y + w * z);
    rotation.m[1][1] = w * w - x * x + y * y - z * z;
    rotation.m[1][2] = 2 * (y * z - w * x);
    rotation.m[2][0] = 2 * (x * z - w * y);
    rotation.m[2][1] = 2 * (y * z + w * x);
    rotation.m[2][2] = w * w - x * x - y * y + z * z;
  }
  const struct {
    const char16_t* key;
    double tolerance;
  } cases[] = {{u"turnd", 1e-15}, {u"turn", 1e-6}};
  for (const auto& c : cases) {
    const uint32_t at = uint32_t(Index(property, c.key));
    property.SetMatrix(at, rotation);
    const MirelGL::S3DMatrix back = property.GetMatrix(at);
    for (int r = 0; r < 3; r++)
      for (int k = 0; k < 3; k++)
        EXPECT_NEAR(back.m[r][k], rotation.m[r][k], c.tolerance) << LString(c.key).ToMultiByte() << r << k;
  }
}

TEST_F(SceneCustomProperty, ABadCommentIsParsedAgainAndAGoodOneOnce) {
  LoneProperty property;
  Bind(property, std::u16string(kValueStructures) + kProps, u"Props");
  LClass* cls = m_vm->GetClassByPath(u"Props");
  LArrangement::Element broken, speed;
  ASSERT_TRUE(cls->GetPrototypeArrangement().GetElement(broken, u"broken"));
  ASSERT_TRUE(cls->GetPrototypeArrangement().GetElement(speed, u"speed"));
  ASSERT_NE(broken.type.GetComment(), nullptr);
  EXPECT_FALSE(broken.type.GetComment()->m_reference);
  const std::shared_ptr<Object> parsed = speed.type.GetComment()->m_reference;
  ASSERT_TRUE(parsed);
  property.BuildProperties();
  EXPECT_EQ(speed.type.GetComment()->m_reference, parsed);
  // Mended in place, the comment now parses.
  static_cast<LString&>(*broken.type.GetComment()) = u"<name>Broken</name>";
  property.BuildProperties();
  EXPECT_GE(Index(property, u"broken"), 0);
}

// Machines sharing classes bind one class on two threads at once: the
// comment is parsed on both, but one document is kept and both tables
// use it.
TEST_F(SceneCustomProperty, TwoThreadsBindingOneClassKeepOneParse) {
  Source(std::u16string(kValueStructures) + kProps);
  ASSERT_TRUE(Errors().empty());
  LClass* cls = m_vm->GetClassByPath(u"Props");
  LArrangement::Element speed;
  ASSERT_TRUE(cls->GetPrototypeArrangement().GetElement(speed, u"speed"));
  LType::LComment* comment = speed.type.GetComment();
  ASSERT_NE(comment, nullptr);
  LPtr<LObject> first(cls->NewInstance());
  LPtr<LObject> second(cls->NewInstance());
  for (int round = 0; round < 20; round++) {
    comment->m_reference.reset();
    LoneProperty a, b;
    std::atomic<int> ready{0};
    auto bind = [&](LoneProperty& property, LObject* object) {
      ready++;
      while (ready.load() < 2) {
      }
      property.Bind(m_vm, object);
    };
    std::thread one(bind, std::ref(a), first.Ptr());
    std::thread two(bind, std::ref(b), second.Ptr());
    one.join();
    two.join();
    const uint32_t at = uint32_t(Index(a, u"speed"));
    ASSERT_LT(at, a.GetEntryCount());
    EXPECT_EQ(a.GetEntry(at)->document, b.GetEntry(at)->document) << round;
    EXPECT_EQ(std::static_pointer_cast<Object>(a.GetEntry(at)->document), comment->m_reference) << round;
  }
}

// Comments a script writer (or a hostile one) may leave: nesting past the
// parser's depth, cut-off texts, selectors without usable choices, numbers
// and ranges in forms the reader does not take. Each gives no property or
// a property with neutral parts; none crashes or hangs.
TEST_F(SceneCustomProperty, HostileCommentsGiveNoPropertyOrNeutralParts) {
  std::u16string deep;
  for (int i = 0; i < 2000; i++) deep += u"<a>";
  const struct {
    std::u16string comment;
    const char16_t* type;
    bool property;
    size_t choices;
  } cases[] = {
      {u"<name>Deep</name>" + deep, u"int", false, 0},
      {u"<name>Cut</name><selector><enum name=\"a\" num=\"1\"", u"int", false, 0},
      {u"<name>Empty choices</name><selector>text<b/></selector>", u"int", true, 0},
      {u"<name>Unnamed choice</name><selector><enum num=\"x7\"/><ENUM name=\"b\"/></selector>", u"int", true, 1},
      {u"<name>Odd range</name><range min=\"1,5\" max=\"abc\"/>", u"double", true, 0},
      {u"<name></name>", u"int", false, 0},
      // White space alone is no text: an empty id.
      {u"<name>Label</name><id>  </id>", u"int", false, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    LoneProperty property;
    const std::u16string name = u"H" + std::u16string(1, char16_t(u'a' + n++));
    std::u16string source = u"class " + name + u" {\n  /// ";
    source += c.comment + u"\n  public " + c.type + u" v;\n}\n";
    Source(source);
    ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
    m_object = m_vm->GetClassByPath(name)->NewInstance();
    property.Bind(m_vm, m_object.Ptr());
    EXPECT_EQ(property.GetEntryCount(), c.property ? 1u : 0u) << LString(c.comment.substr(0, 40)).ToMultiByte();
    if (property.GetEntryCount() == 1) {
      const S3DSceneCustomProperty::Entry* entry = property.GetEntry(0);
      EXPECT_EQ(entry->choices.size(), c.choices);
      for (const auto& choice : entry->choices) EXPECT_EQ(choice.number, 0);
      EXPECT_EQ(entry->maximum, 0.0);
      EXPECT_TRUE(std::isfinite(entry->minimum));
      // A choice without a name has the empty one.
      for (const auto& choice : entry->choices) EXPECT_EQ(choice.name, u"");
    }
    m_object.Reset();
  }
}

TEST_F(SceneCustomProperty, MembersInOffsetOrderSkipOverlaps) {
  LArrangement arrangement;
  auto add = [&](const char16_t* name, int32_t offset, int32_t bytes) {
    LArrangement::Element element;
    element.offset = offset;
    element.bytes = bytes;
    arrangement.m_members[name] = element;
  };
  add(u"a", 8, 4);
  add(u"b", 0, 8);
  add(u"c", 4, 4);  // inside b
  add(u"d", 12, 2);
  const std::vector<std::u16string> names = S3DSceneCustomProperty::GetNamesInOrder(arrangement);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"b", u"a", u"d"}));
}

// A held script object: destroying the engine object cuts the script
// object's tie first, so its holder deletes nothing, and frees the
// script object.
TEST_F(SceneCustomProperty, AHeldScriptObjectIsFreedAndDeletesNothing) {
  Source(std::u16string(kValueStructures) +
         u"class Held extends NativeObject {\n  /// <name>N</name>\n  public int n;\n}\n");
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  LClass* cls = m_vm->GetClassByPath(u"Held");
  ASSERT_NE(cls, nullptr);
  {
    // The comments are parsed once and kept with the class.
    LoneProperty first;
    LPtr<LObject> warm(cls->NewInstance());
    first.Bind(m_vm, warm.Ptr());
  }
  const uint64_t live = Object::LiveBlocks();
  auto* object = dynamic_cast<LNativeObj*>(cls->NewInstance());
  ASSERT_NE(object, nullptr);
  auto* property = new LoneProperty;
  property->Bind(m_vm, object);
  auto* holder = new MSystem::SSmartObject(property);
  object->SetNativeObject(MakeReference(holder));
  property->HoldScriptObject();
  property->HoldScriptObject();  // once only
  LPtr<LObject>::Release(object);  // the creator's reference
  EXPECT_GT(Object::LiveBlocks(), live);
  // The owner deletes the engine object: the script object goes with it,
  // and the holder it held deleted nothing more.
  delete property;
  EXPECT_EQ(Object::LiveBlocks(), live);
}

}  // namespace
}  // namespace VantorCompilerTest
