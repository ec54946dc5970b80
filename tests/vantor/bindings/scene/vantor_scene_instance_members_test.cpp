// A scene script instance bound to a Vantor class: the class's declared
// properties become the instance's member rows, values go to and come
// from the script object's members, and survive a rebinding. The heaps'
// counts come back after every test.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/controllers/s3d_scene_script_instance.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_xml_document.h"
#include "vantor/bindings/scene/vantor_scene_instance_members.h"
#include "vantor/vantor_object.h"

namespace vantor_scene_instance_members_test {

using namespace MirelGL;
using namespace composer_test;
using Instance = S3DSceneScriptInstance;

constexpr const char* kEngineFile =
    "struct Quaternion { float w; float x; float y; float z; }\n"
    "class Tuned {\n"
    "  /// <name>Speed</name><range min=\"0\" max=\"10\"/>\n"
    "  public double speed;\n"
    "  /// <name>Mode</name><selector><enum name=\"a\" num=\"1\"/><enum name=\"b\" num=\"5\"/></selector>\n"
    "  public int mode;\n"
    "  /// <name>Turn</name>\n"
    "  public Quaternion turn;\n"
    "  /// <name>Title</name>\n"
    "  public String title;\n"
    "  public int unpublished;\n"
    "}\n"
    "class Bare { public int n; }\n"
    "class Shadow {\n"
    "  /// <name>Class</name>\n"
    "  public String prototype;\n"
    "  /// <name>Weight</name>\n"
    "  public double weight;\n"
    "}\n";

class InstanceMembersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_blocks = HeapBlocks();
    m_objects = Vantor::Object::LiveBlocks();
    std::ofstream(m_include.Path() + "/quillon4.vtnx", std::ios::binary) << kEngineFile;
  }
  void TearDown() override {
    EXPECT_EQ(HeapBlocks(), m_blocks);
    EXPECT_EQ(Vantor::Object::LiveBlocks(), m_objects);
  }

  struct Scene {
    S3DCompositionManager manager;
    TestComposer composer;
    S3DSceneComposer::CompositionInfo info;
    S3DSceneComposer::Composition* c = nullptr;
    TestItem* item = new TestItem;
    Instance* instance = new Instance;
    Scene() {
      composer.SetCompositionManager(&manager);
      EXPECT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
      c = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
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

TEST_F(InstanceMembersTest, AVantorClassPublishesItsDeclaredPropertiesAsMemberRows) {
  Scene s;
  Instance& in = *s.instance;
  in.SetString(0, u"Tuned");
  ASSERT_NE(in.GetVantorObject(), nullptr);
  ASSERT_NE(in.GetVantorMembers(), nullptr);
  // The table is the bindings' property part over this very object, in
  // this composition.
  auto* table = dynamic_cast<Vantor::SceneInstanceMembers*>(in.GetVantorMembers());
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->GetScriptObject(), in.GetVantorObject());
  EXPECT_EQ(table->GetComposition(), s.c);
  EXPECT_EQ(table->GetComposer(), &s.composer);
  // The table's order: object members (elements) first, then the data
  // members by offset; undeclared members have no row.
  EXPECT_EQ(s.Keys(), (std::vector<std::u16string>{u"prototype", u"title", u"speed", u"mode", u"turn"}));
  const struct {
    const char16_t* key;
    int32_t type;
    uint32_t flags;
    const char16_t* label;
  } rows[] = {
      {u"speed", typeScalar, 0x7040, u"Speed"},
      {u"mode", typeSelector, 0x700C, u"Mode"},
      {u"turn", typeRotation, 0x7000, u"Turn"},
      {u"title", typeCommand, 0x7000, u"Title"},
  };
  for (const auto& r : rows) {
    const uint32_t i = s.Row(r.key);
    EXPECT_EQ(in.GetPropertyType(i), r.type) << i;
    EXPECT_EQ(in.GetPropertyFlags(i), r.flags) << i;
    EXPECT_EQ(std::u16string(in.GetPropertyLabel(i)), r.label) << i;
  }
  // Group 7 is the members' group.
  EXPECT_EQ(std::u16string(in.GetGroupCaption(7)), u"メンバ変数");
  MSystem::SObjectArray<MSystem::SString> choices;
  ASSERT_TRUE(in.GetChoiceList(s.Row(u"mode"), choices));
  ASSERT_EQ(choices.GetLength(), 2u);
  EXPECT_EQ(std::u16string(choices[1]->GetString()), u"b");
  // The prototype's choices keep the Vantor structures.
  MSystem::SObjectArray<MSystem::SString> classes;
  ASSERT_TRUE(in.GetChoiceList(0, classes));
  bool quaternion = false;
  for (uint32_t i = 0; i < classes.GetLength(); ++i) quaternion |= *classes[i] == u"Quaternion";
  EXPECT_TRUE(quaternion);
  // A Vantor class without declared properties has the prototype row only;
  // an unknown name drops the rows and the table.
  in.SetString(0, u"Bare");
  EXPECT_EQ(in.GetPropertyCount(), 1u);
  // A member declared under the instance's own key gets no row: the
  // prototype row stays the one "prototype".
  in.SetString(0, u"Shadow");
  EXPECT_EQ(s.Keys(), (std::vector<std::u16string>{u"prototype", u"weight"}));
  EXPECT_EQ(std::u16string(in.GetString(0)), u"Shadow");
  in.SetString(0, u"Nowhere");
  EXPECT_EQ(in.GetPropertyCount(), 1u);
  EXPECT_EQ(in.GetVantorMembers(), nullptr);
}

TEST_F(InstanceMembersTest, ValuesGoToTheScriptObjectAndSurviveARebinding) {
  Scene s;
  Instance& in = *s.instance;
  in.SetString(0, u"Tuned");
  ASSERT_NE(in.GetVantorMembers(), nullptr);
  in.SetScalar(s.Row(u"speed"), 2.5);
  in.SetString(s.Row(u"mode"), u"b");
  in.SetString(s.Row(u"title"), u"hello");
  // The values live in the script object: the table reads them.
  Instance::VantorMembers& table = *in.GetVantorMembers();
  const uint32_t first = in.GetFirstMemberRow();
  EXPECT_EQ(table.GetScalar(s.Row(u"speed") - first), 2.5);
  EXPECT_EQ(table.GetInteger(s.Row(u"mode") - first), 5);
  EXPECT_EQ(in.GetInteger(s.Row(u"mode")), 5);
  EXPECT_EQ(std::u16string(in.GetString(s.Row(u"mode"))), u"b");
  EXPECT_EQ(std::u16string(in.GetString(s.Row(u"title"))), u"hello");
  // Quaternion (1, 0, 0, 0) is the identity both ways; a quarter turn too.
  const uint32_t turn = s.Row(u"turn");
  in.SetMatrix(turn, S3DMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1));
  S3DMatrix m;
  in.GetMatrix(m, turn);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.m[r][k], r == k ? 1.0 : 0.0, 1e-6);
  const S3DMatrix quarter(0, -1, 0, 1, 0, 0, 0, 0, 1);
  in.SetMatrix(turn, quarter);

  // A full notification makes a new object and keeps the values by key.
  in.Notify(nullptr, s.item, 0xF);
  ASSERT_NE(in.GetVantorMembers(), nullptr);
  EXPECT_EQ(s.Keys().size(), 5u);
  EXPECT_EQ(dynamic_cast<Vantor::SceneInstanceMembers&>(*in.GetVantorMembers()).GetScriptObject(),
            in.GetVantorObject());
  EXPECT_EQ(in.GetScalar(s.Row(u"speed")), 2.5);
  EXPECT_EQ(in.GetInteger(s.Row(u"mode")), 5);
  EXPECT_EQ(std::u16string(in.GetString(s.Row(u"title"))), u"hello");
  in.GetMatrix(m, turn);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.m[r][k], quarter.m[r][k], 1e-6);
  // Setting the name again makes another object with fresh members.
  in.SetString(0, u"Tuned");
  EXPECT_EQ(in.GetScalar(s.Row(u"speed")), 0.0);
}

// Hostile use: one thread rebinds the class (rows and table replaced)
// while another saves the controller and reads its member rows, as an
// editor's save beside a script thread would. Every save is whole: the
// prototype written and only keys of one binding or the other.
TEST_F(InstanceMembersTest, ARebindOnAnotherThreadDuringASaveLeavesEachSaveWhole) {
  Scene s;
  Instance& in = *s.instance;
  in.SetString(0, u"Tuned");
  std::atomic<bool> done{false};
  std::thread rebinder([&] {
    const char16_t* names[] = {u"Bare", u"Tuned", u"Nowhere", u"Tuned"};
    for (int i = 0; i < 200; ++i) {
      in.SetString(0, names[i % 4]);
      if (i % 7 == 0) in.Notify(nullptr, s.item, 0x8);
    }
    done = true;
  });
  int saves = 0;
  while (!done || saves < 20) {
    MSystem::SXMLDocument element;
    EXPECT_EQ(in.WriteElement(0, element, 0), 0);
    Instance::Snapshots snapshots;
    in.SaveMemberValues(snapshots);
    for (uint32_t k = 0; k < snapshots.GetLength(); ++k) {
      const std::u16string key = snapshots[k]->key.GetString() ? snapshots[k]->key.GetString() : u"";
      EXPECT_TRUE(key == u"title" || key == u"speed" || key == u"mode" || key == u"turn") << k;
    }
    for (uint32_t row = 1; row < 6; ++row) {
      S3DMatrix m;
      in.GetMatrix(m, row);
      (void)in.GetScalar(row);
      (void)in.GetString(row);
    }
    ++saves;
  }
  rebinder.join();
  EXPECT_EQ(std::u16string(in.GetString(0)), u"Tuned");
  EXPECT_EQ(s.Keys().size(), 5u);
}

}  // namespace
