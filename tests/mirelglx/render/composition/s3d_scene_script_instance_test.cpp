// The scene script instance: a Kavren structure bound by name, its
// fields published as rows, values read and written both ways and kept
// across a rebinding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include <fstream>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/s3d_composition_keywords.h"
#include "common/mirelglx/render/composition/controllers/s3d_scene_script_instance.h"
#include "kavren/ks_object.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_string_parser.h"
#include "vantor/vantor_object.h"


namespace s3d_scene_script_instance_test {
using namespace MirelGL;
using namespace composer_test;
using Composition = S3DSceneComposer::Composition;
using Info = S3DSceneComposer::CompositionInfo;
using Instance = S3DSceneScriptInstance;

constexpr const char16_t* kScript =
    u"struct Point { int px; int py; }\n"
    u"struct Quaternion { float q0; float q1; float q2; float q3; }\n"
    u"struct Vector2D { float x; float y; }\n"
    u"struct Vector3D { float x; float y; float z; }\n"
    u"struct Sample {\n"
    u"  int b;\n"
    u"  float a;\n"
    u"  Point p;\n"
    u"  // <selector><enum name=\"low\" num=\"1\"/><item name=\"middle\" num=\"3\"/><enum num=\"4\"/>"
    u"<enum name=\"high\" num=\"5\"/><enum name=\"huge\" num=\"99999999999\"/></selector>\n"
    u"  int sel;\n"
    u"  /* <name>Radius</name><desc>how far</desc><range min=\"-1\"/> */\n"
    u"  double r;\n"
    u"  Quaternion q;\n"
    u"  Vector2D v;\n"
    u"  Vector3D d;\n"
    u"}\n"
    u"class Plain {\n"
    u"  var count = 3;\n"
    u"  var label = \"x\";\n"
    u"  var on = true;\n"
    u"  // <name>Width</name>\n"
    u"  var width = 1.5;\n"
    u"  var nothing = null;\n"
    u"}\n";

class ScriptInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_blocks = HeapBlocks();
    m_objects = Vantor::Object::LiveBlocks();
    std::ofstream(m_include.Path() + "/quillon4.vtnx", std::ios::binary)
        << "class Holder { public long n = 1; }\nstruct VPoint { float x; float y; }\n";
  }
  void TearDown() override {
    EXPECT_EQ(HeapBlocks(), m_blocks);
    EXPECT_EQ(Vantor::Object::LiveBlocks(), m_objects);
  }

  struct Scene {
    S3DCompositionManager manager;
    TestComposer composer;
    Info info;
    Composition* c = nullptr;
    TestItem* item = new TestItem;
    Instance* instance = new Instance;
    Scene() {
      composer.SetCompositionManager(&manager);
      EXPECT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
      MSystem::SStringParser text(kScript);
      manager.CompileKavrenScriptAsset(composer, text, nullptr, u"sample.ks");
      EXPECT_TRUE(composer.errors.empty());
      c = new Composition(&composer, &info, nullptr, 0);
      c->AddItemChildOf(c, item, u"owner");
      item->AddController(instance);
    }
    ~Scene() {
      delete c;
      manager.Close();
    }
    std::vector<std::u16string> Keys() {
      std::vector<std::u16string> keys;
      for (uint32_t i = 0; i < instance->GetPropertyCount(); ++i) keys.push_back(instance->GetPropertyKey(i));
      return keys;
    }
    uint32_t Row(const char16_t* key) { return static_cast<uint32_t>(instance->FindProperty(key)); }
  };

  TempDir m_include;
  ScopedEnv m_env{"VANTOR_INCLUDE_PATH", m_include.Path()};
  uint32_t m_blocks = 0;
  int64_t m_objects = 0;
};

TEST_F(ScriptInstanceTest, RowsOfAStructureAndTheirDescriptions) {
  Scene s;
  Instance& in = *s.instance;
  // A new controller: the prototype row alone, no class name.
  EXPECT_EQ(s.Keys(), std::vector<std::u16string>{u"prototype"});
  EXPECT_EQ(in.GetPropertyType(0), 9);
  EXPECT_EQ(in.GetPropertyFlags(0), 0x15u);
  EXPECT_EQ(std::u16string(in.GetPropertyLabel(0)), u"クラス");
  EXPECT_TRUE(in.GetString(0) == nullptr || *in.GetString(0) == 0);
  EXPECT_EQ(std::u16string(in.GetKeyword()), u"script_obj_instance");
  // An unknown name leaves one row.
  in.SetString(0, u"Nowhere");
  EXPECT_EQ(in.GetPropertyCount(), 1u);
  EXPECT_EQ(in.GetKavrenObject(), nullptr);

  in.SetString(0, u"Sample");
  ASSERT_NE(in.GetKavrenClass(), nullptr);
  // Rows by field offset; the Point member has no row and the next member
  // takes the next index.
  EXPECT_EQ(s.Keys(), (std::vector<std::u16string>{u"prototype", u"b", u"a", u"sel", u"r", u"q", u"v", u"d"}));
  struct Row {
    const char16_t* key;
    int32_t type;
    uint32_t flags;
  } rows[] = {{u"b", 7, 0x1000}, {u"a", 6, 0x1000},      {u"sel", 9, 0x100C}, {u"r", 6, 0x1040},
              {u"q", 4, 0x1000}, {u"v", 15, 0x1000},     {u"d", 2, 0x1000}};
  for (const Row& r : rows) {
    const uint32_t i = s.Row(r.key);
    EXPECT_EQ(in.GetPropertyType(i), r.type) << std::string(r.key, r.key + 1);
    EXPECT_EQ(in.GetPropertyFlags(i), r.flags) << std::string(r.key, r.key + 1);
  }
  double minimum = 9, maximum = 9;
  in.GetPropertyRange(s.Row(u"r"), minimum, maximum);
  EXPECT_EQ(minimum, -1.0);
  EXPECT_EQ(maximum, 0.0);
  EXPECT_EQ(std::u16string(in.GetPropertyLabel(s.Row(u"r"))), u"Radius");
  EXPECT_EQ(std::u16string(in.GetPropertyDescription(s.Row(u"r"))), u"how far");
  // The selector: enum elements with a name only, values held to 32 bits.
  const uint32_t sel = s.Row(u"sel");
  MSystem::SObjectArray<MSystem::SString> list;
  ASSERT_TRUE(in.GetChoiceList(sel, list));
  std::vector<std::u16string> names;
  for (uint32_t i = 0; i < list.GetLength(); ++i) names.push_back(list[i]->GetString());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"low", u"high", u"huge"}));
  in.SetString(sel, u"high");
  EXPECT_EQ(in.GetInteger(sel), 5);
  EXPECT_EQ(std::u16string(in.GetString(sel)), u"high");
  in.SetString(sel, u"middle");  // not a choice: nothing changes
  EXPECT_EQ(in.GetInteger(sel), 5);
  in.SetString(sel, u"huge");
  EXPECT_EQ(in.GetInteger(sel), 2147483647);
  // Captions of the member groups.
  EXPECT_EQ(std::u16string(in.GetGroupCaption(1)), u"メンバ変数");
  EXPECT_EQ(std::u16string(in.GetGroupCaption(7)), u"メンバ変数");
  EXPECT_EQ(in.GetGroupCaption(2), nullptr);
  // The prototype's choices: the structure classes.
  MSystem::SObjectArray<MSystem::SString> classes;
  ASSERT_TRUE(in.GetChoiceList(0, classes));
  std::vector<std::u16string> got;
  for (uint32_t i = 0; i < classes.GetLength(); ++i) got.push_back(classes[i]->GetString());
  for (const char16_t* name : {u"Point", u"Quaternion", u"Vector2D", u"Sample"})
    EXPECT_NE(std::find(got.begin(), got.end(), name), got.end());
  EXPECT_EQ(std::find(got.begin(), got.end(), u"String"), got.end());
  // Kavren structures first, then the Vantor ones.
  const auto vantor = std::find(got.begin(), got.end(), u"VPoint");
  ASSERT_NE(vantor, got.end());
  EXPECT_LT(std::find(got.begin(), got.end(), u"Sample"), vantor);
  EXPECT_LT(std::find(got.begin(), got.end(), u"Point"), std::find(got.begin(), got.end(), u"Sample"));
  EXPECT_EQ(std::find(got.begin(), got.end(), u"Holder"), got.end());
  // Setting the same name again with a Kavren class bound changes nothing.
  Kavren::KSObject* before = in.GetKavrenObject();
  in.SetString(0, u"Sample");
  Kavren::KSObject* after = in.GetKavrenObject();
  EXPECT_EQ(before, after);
  Kavren::KSObject::ReleaseWithoutContext(before);
  Kavren::KSObject::ReleaseWithoutContext(after);
}

TEST_F(ScriptInstanceTest, MemberValuesBothWaysAndAcrossARebinding) {
  Scene s;
  Instance& in = *s.instance;
  in.SetString(0, u"Sample");
  in.SetInteger(s.Row(u"b"), -7);
  in.SetScalar(s.Row(u"a"), 2.5);
  in.SetBoolean(s.Row(u"b"), true);
  EXPECT_EQ(in.GetInteger(s.Row(u"b")), 1);
  EXPECT_TRUE(in.GetBoolean(s.Row(u"b")));
  EXPECT_EQ(in.GetScalar(s.Row(u"a")), 2.5);
  // Quaternion (1, 0, 0, 0) is the identity both ways.
  const uint32_t q = s.Row(u"q");
  in.SetMatrix(q, S3DMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1));
  S3DMatrix m;
  in.GetMatrix(m, q);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.m[r][k], r == k ? 1.0 : 0.0, 1e-6);
  const S3DMatrix turn(0, -1, 0, 1, 0, 0, 0, 0, 1);
  in.SetMatrix(q, turn);
  in.GetMatrix(m, q);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.m[r][k], turn.m[r][k], 1e-6);
  // Raw values only at their exact sizes.
  const uint32_t v = s.Row(u"v");
  const double pair[3] = {3.0, -4.0, 9.0};
  EXPECT_EQ(in.SetVectorX(v, pair, 16), 16u);
  double back[3] = {0, 0, 0};
  EXPECT_EQ(in.GetVectorX(back, 16, v), 16u);
  EXPECT_EQ(back[0], 3.0);
  EXPECT_EQ(back[1], -4.0);
  EXPECT_EQ(in.GetVectorX(back, 24, v), 0u);  // as the base: no parameter
  // A real with no float (NaN, infinite, past the float range) is refused
  // with its whole record, read unaligned as a script's bytes may be.
  for (double bad : {std::nan("7"), HUGE_VAL, -HUGE_VAL, 1e39, -3.5e38}) {
    for (int at = 0; at < 2; ++at) {
      double raw[2] = {5.0, 6.0};
      raw[at] = bad;
      unsigned char bytes[17];
      std::memcpy(bytes + 1, raw, 16);
      EXPECT_EQ(in.SetVectorX(v, bytes + 1, 16), 0u) << bad << " at " << at;
      double kept[2] = {0, 0};
      ASSERT_EQ(in.GetVectorX(kept, 16, v), 16u);
      EXPECT_EQ(kept[0], 3.0);
      EXPECT_EQ(kept[1], -4.0);
    }
  }
  in.SetVector(s.Row(u"d"), S3DVector{1, 2, 3});
  S3DVector d;
  in.GetVector(d, s.Row(u"d"));
  EXPECT_EQ(d.z, 3.0);

  // A full notification rebinds and keeps the values by member name.
  in.Notify(nullptr, s.item, 0xF);
  EXPECT_EQ(s.Keys().size(), 8u);
  EXPECT_EQ(in.GetInteger(s.Row(u"b")), 1);
  EXPECT_EQ(in.GetScalar(s.Row(u"a")), 2.5);
  in.GetVector(d, s.Row(u"d"));
  EXPECT_EQ(d.y, 2.0);
  in.GetMatrix(m, q);
  EXPECT_NEAR(m.m[0][1], -1.0, 1e-6);
  // Unbound again: the rows go, the object too.
  in.SetString(0, u"Nowhere");
  EXPECT_EQ(in.GetPropertyCount(), 1u);
  EXPECT_EQ(in.GetKavrenObject(), nullptr);
}

// A class that is no structure publishes the elements of its prototype
// object, typed by their values; an element holding nothing has no row.
TEST_F(ScriptInstanceTest, APlainClassPublishesItsPrototypeElements) {
  Scene s;
  Instance& in = *s.instance;
  in.SetString(0, u"Plain");
  ASSERT_NE(in.GetKavrenClass(), nullptr);
  struct Row {
    const char16_t* key;
    int32_t type;
  } rows[] = {{u"count", 7}, {u"label", 9}, {u"on", 8}, {u"width", 6}};
  for (const Row& r : rows) {
    const int32_t i = in.FindProperty(r.key);
    ASSERT_GT(i, 0) << std::string(r.key, r.key + 2);
    EXPECT_EQ(in.GetPropertyType(static_cast<uint32_t>(i)), r.type) << std::string(r.key, r.key + 2);
  }
  EXPECT_LT(in.FindProperty(u"nothing"), 0);
  const uint32_t count = static_cast<uint32_t>(in.FindProperty(u"count"));
  EXPECT_EQ(in.GetInteger(count), 3);
  in.SetInteger(count, 11);
  EXPECT_EQ(in.GetInteger(count), 11);
  const uint32_t label = static_cast<uint32_t>(in.FindProperty(u"label"));
  in.SetString(label, u"named");
  EXPECT_EQ(std::u16string(in.GetString(label)), u"named");  // read back from the row's parameter
  EXPECT_EQ(std::u16string(in.GetPropertyLabel(static_cast<uint32_t>(in.FindProperty(u"width")))), u"Width");
  in.Notify(nullptr, s.item, 0xF);
  EXPECT_EQ(in.GetInteger(static_cast<uint32_t>(in.FindProperty(u"count"))), 11);
}

// A Vantor class is found first; setting its name again makes a new object.
TEST_F(ScriptInstanceTest, AVantorClassMakesANewObjectWhenItsNameIsSetAgain) {
  Scene s;
  Instance& in = *s.instance;
  in.SetString(0, u"Holder");
  ASSERT_NE(in.GetVantorClass(), nullptr);
  EXPECT_EQ(in.GetKavrenClass(), nullptr);
  Vantor::LPtr<Vantor::LObject> first(in.GetVantorObject());
  Vantor::LPtr<Vantor::LObject>::AddRef(first.Ptr());
  ASSERT_NE(first.Ptr(), nullptr);
  in.SetString(0, u"Holder");
  EXPECT_NE(in.GetVantorObject(), nullptr);
  EXPECT_NE(in.GetVantorObject(), first.Ptr());
  EXPECT_EQ(in.GetPropertyCount(), 1u);
}

// Member elements that match no row (no class could be bound) are kept
// and written back unchanged; with the class bound they set the members.
TEST_F(ScriptInstanceTest, MemberElementsRoundTrip) {
  Scene s;
  auto read = [&](Instance& into, const std::u16string& xml) {
    MSystem::SXMLDocument doc;
    EXPECT_EQ(doc.ParseText(xml.c_str(), nullptr), 0);
    MSystem::SXMLDocument* root = nullptr;
    for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
      if (doc.GetChildAt(i)->GetTagType() == 1) root = doc.GetChildAt(i);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(into.ReadElement(&s.composer, s.c, *root), 0);
  };
  auto written = [](Instance& from) {
    MSystem::SXMLDocument element;
    EXPECT_EQ(from.WriteElement(0, element, 0), 0);
    return XmlText(element);
  };
  const std::u16string unknown =
      u"<script_obj_instance><prototype value=\"Gone\"/><b value=\"3\"/><odd value=\"x\" extra=\"1\"/>"
      u"</script_obj_instance>";
  read(*s.instance, unknown);
  EXPECT_EQ(s.instance->GetPropertyCount(), 1u);
  const std::u16string text = written(*s.instance);
  EXPECT_NE(text.find(u"<b value=\"3\"/>"), std::u16string::npos);
  EXPECT_NE(text.find(u"<odd extra=\"1\" value=\"x\"/>"), std::u16string::npos);  // the writer orders attributes

  Instance* bound = new Instance;
  s.item->AddController(bound);
  read(*bound, u"<script_obj_instance><prototype value=\"Sample\"/><b value=\"3\"/></script_obj_instance>");
  EXPECT_EQ(bound->GetInteger(bound->FindProperty(u"b")), 3);
}

}  // namespace
