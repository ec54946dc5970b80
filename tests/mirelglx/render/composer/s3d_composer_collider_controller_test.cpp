// The collider controller: marker types and lead IDs, its element, and the
// collision event over a model's markers with the set's user classes
// restored.
#include <gtest/gtest.h>

#include <string>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/composer/s3d_composer_collider_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_model_serializer.h"
#include "mirelglx/render/composer/serializer_test_support.h"


namespace s3d_composer_collider_controller_test {
using namespace MirelGL;
using namespace composer_test;
using ColliderController = S3DSceneComposer::ColliderController;
using ModelSerializer = S3DSceneComposer::ModelSerializer;
using Marker = S3DModelData::MarkerInfo;
using MSystem::SXMLDocument;

// Returns the document even when the expectation fails. It must outlive the element taken from it
// with Root.
std::unique_ptr<SXMLDocument> Parse(const std::u16string& xml) {
  auto doc = std::make_unique<SXMLDocument>();
  EXPECT_EQ(doc->ParseText(xml.c_str(), nullptr), 0);
  return doc;
}

// Skips children whose tag type is not 1 and returns null if no element is found; callers use the
// result without a check.
SXMLDocument* Root(SXMLDocument& doc) {
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == 1) return doc.GetChildAt(i);
  return nullptr;
}

// Gives the controller's element as text, for comparing two controllers or searching for single
// properties.
std::u16string Written(Controller& c) {
  SXMLDocument element;
  EXPECT_EQ(c.WriteElement(0, element, 0), 0);
  return XmlText(element);
}

TEST(ComposerColliderController, MarkerTypesAndLeadIds) {
  ColliderController c;
  EXPECT_EQ(std::u16string(c.GetString(0)), u"every_marker");
  EXPECT_EQ(c.GetInteger(2), 16);
  EXPECT_EQ(c.GetControllerFlags() & Controller::ctrlRenderCollision, Controller::ctrlRenderCollision);
  // The last three rows are the fallbacks: every_marker itself, a name in the wrong case and a
  // null pointer all give -1, so matching is case sensitive.
  const struct {
    const char16_t* text;
    int32_t type;
  } cases[] = {{u"position", 0}, {u"bone_collider", 1}, {u"collision", 2}, {u"collider", 3},
               {u"effector", 4}, {u"every_marker", -1}, {u"Collider", -1}, {nullptr, -1}};
  for (const auto& k : cases) {
    // Starting each row from effector, type 4, shows that unknown text really sets -1 and does not
    // just leave the previous type in place.
    c.SetString(0, u"effector");
    c.SetString(0, k.text);
    EXPECT_EQ(c.GetMarkerType(), k.type);
    EXPECT_EQ(std::u16string(c.GetString(0)), k.type < 0 ? u"every_marker" : k.text);
  }
  c.SetString(1, u"arm");
  EXPECT_EQ(std::u16string(c.GetString(1)), u"arm");
  c.SetInteger(2, 0x300);
  EXPECT_EQ(c.GetColliderFlags(), 0x300u);
  // Asking for a property as the wrong kind gives an empty answer: 0 for the lead id as an
  // integer, null for the flags as a string.
  EXPECT_EQ(c.GetInteger(1), 0);
  EXPECT_EQ(c.GetString(2), nullptr);
  MSystem::SObjectArray<MSystem::SString> choices;
  ASSERT_TRUE(c.GetChoiceList(0, choices));
  // Five named types come in the order of their numbers 0 to 4, followed by every_marker. The lead
  // id is free text and offers no choices.
  ASSERT_EQ(choices.GetLength(), 6u);
  EXPECT_EQ(Text(*choices[0]), u"position");
  EXPECT_EQ(Text(*choices[5]), u"every_marker");
  EXPECT_FALSE(c.GetChoiceList(1, choices));
  // Three distinct document keys.
  EXPECT_EQ(c.FindProperty(u"marker_type"), 0);
  EXPECT_EQ(c.FindProperty(u"marker_lead_id"), 1);
  EXPECT_EQ(c.FindProperty(u"collider_flags"), 2);
}

TEST(ComposerColliderController, TheElementRoundTripsTypeLeadIdAndFlags) {
  const uint32_t before = HeapBlocks();
  {
    ColliderController fresh;
    // A controller nobody has touched still writes its defaults, including the flags value 16.
    const std::u16string defaults = Written(fresh);
    EXPECT_NE(defaults.find(u"every_marker"), std::u16string::npos);
    EXPECT_NE(defaults.find(u"<collider_flags value=\"16\"/>"), std::u16string::npos);

    TestComposer composer;
    auto doc = Parse(
        u"<collider_controller id=\"cc\"><marker_type value=\"collider\"/>"
        u"<marker_lead_id value=\"arm\"/><collider_flags value=\"260\"/></collider_controller>");
    ColliderController first;
    ASSERT_EQ(first.ReadElement(&composer, nullptr, *Root(*doc)), 0);
    EXPECT_EQ(first.GetMarkerType(), 3);
    EXPECT_EQ(std::u16string(first.GetString(1)), u"arm");
    EXPECT_EQ(first.GetColliderFlags(), 260u);
    const std::u16string text = Written(first);
    EXPECT_NE(text.find(u"marker_lead_id"), std::u16string::npos);
    ColliderController second;
    auto again = Parse(text);
    ASSERT_EQ(second.ReadElement(&composer, nullptr, *Root(*again)), 0);
    EXPECT_EQ(Written(second), text);
    EXPECT_EQ(std::u16string(second.GetString(1)), u"arm");
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A model item whose model holds markers of several types and names.
class ColliderEvent : public ::testing::Test {
 protected:
  // Three markers have type 3, one has type 0 and one type 1. The name armour begins with arm but
  // has another type, so filtering by type and filtering by lead give different counts.
  void SetUp() override {
    m_before = HeapBlocks();
    m_model = new S3DModelBuffer;
    Add(u"arm_l", 3);
    Add(u"arm_r", 3);
    Add(u"leg", 3);
    Add(u"armour", 0);
    Add(u"head", 1);
    m_item = std::make_unique<ModelSerializer>();
    m_item->SetModel(m_model->DynamicCast(&S3DModelBuffer::m_RuntimeClass));
  }
  void TearDown() override {
    // The item only refers to the model and goes first; the fixture owns the model and deletes it.
    // After a test that deleted the model itself, m_model is null and the delete does nothing.
    m_item.reset();
    delete m_model;
    EXPECT_EQ(HeapBlocks(), m_before);
  }
  // The marker is handed to the model under its name and is not deleted here.
  void Add(const char16_t* name, int32_t type) {
    auto* m = new Marker;
    m->type = type;
    m->shape = 0;
    m->radius = 0.5f;
    m_model->AddMarkerAs(name, m);
  }
  // The entries the event adds to a set whose user classes are 0x7, and
  // the classes those entries carry.
  uint32_t Run(ItemSerializer& serializer, const char16_t* type, const char16_t* lead, uint64_t* classes = nullptr) {
    auto* c = new ColliderController;
    c->SetString(0, type);
    c->SetString(1, lead);
    serializer.AddController(c);
    S3DCollision set;
    set.SetUserClassesMask(0x7);
    serializer.OnItemRenderCollision(nullptr, &set);
    EXPECT_EQ(set.GetUserClassesMask(), 0x7u);  // restored
    if (classes && set.GetEntryCount()) *classes = set.GetColliderEntry(0)->maskClasses;
    // Takes the controller off again, since one left on the item would add its own markers in the
    // next run. The test never deletes the controller itself.
    serializer.RemoveController(uint32_t(serializer.IndexOfController(c)));
    return set.GetEntryCount();
  }

  uint32_t m_before = 0;
  S3DModelBuffer* m_model = nullptr;
  std::unique_ptr<ModelSerializer> m_item;
};

TEST_F(ColliderEvent, AddsTheChosenMarkersUnderItsFlagsAndRestoresTheSet) {
  const struct {
    const char16_t* type;
    const char16_t* lead;
    uint32_t added;
  } cases[] = {
      {u"collider", u"", 3},      {u"collider", u"arm", 2}, {u"every_marker", u"arm", 3},
      {u"every_marker", u"", 5},  {u"position", u"", 1},    {u"effector", u"", 0},
      {u"collider", u"arm_l", 1}, {u"collider", u"x", 0},
  };
  for (const auto& k : cases) {
    uint64_t classes = 0;
    EXPECT_EQ(Run(*m_item, k.type, k.lead, &classes), k.added) << std::string(k.type, k.type + 3);
    if (k.added) {
      // User classes start at bit 22 of the mask. The controller's default flags, 16 or 0x10, must
      // stand there alone, without the set's own 0x7.
      EXPECT_EQ(classes >> 22, 0x10u);  // the controller's flags as user classes
    }
  }
}

TEST_F(ColliderEvent, ItemsWithoutAModelBufferAreLeftAlone) {
  TestItem plainItem;
  EXPECT_EQ(Run(plainItem, u"every_marker", u""), 0u);
  // A plain vertex buffer has no markers, so the event must pass over it just as it does an item
  // without a model.
  auto* vb = new S3DVertexBuffer;
  m_item->SetModel(vb->DynamicCast(vb->GetRuntimeClass()));
  EXPECT_EQ(Run(*m_item, u"every_marker", u""), 0u);
  // The item lets go of the buffer before it is deleted.
  m_item->SetModel(nullptr);
  delete vb;
}

// Many markers, names outside the basic plane and a lead cut inside a
// surrogate pair; the model deleted while the item still names it.
TEST_F(ColliderEvent, ManyMarkersAndNamesOutsideTheBasicPlane) {
  // Spread over a plane: markers at one point make the collision tree
  // as deep as their count.
  for (int i = 0; i < 30000; ++i) {
    const std::string n = std::to_string(i);
    auto* m = new Marker;
    m->type = 3;
    m->shape = 0;
    m->radius = 0.5f;
    // Puts the markers on a grid 173 wide with a spacing of 2, twice the sum of two radii of 0.5,
    // so that neighbours stay apart.
    m->x = float(i % 173) * 2.0f;
    m->y = float(i / 173) * 2.0f;
    m_model->AddMarkerAs(
        (u"m" + std::u16string(1, char16_t(u'a' + i % 26)) + u"\U0001F600" + std::u16string(n.begin(), n.end())).c_str(),
        m);
  }
  // The 30000 new markers plus the fixture's three colliders. Its position and bone collider
  // markers do not count.
  EXPECT_EQ(Run(*m_item, u"collider", u""), 30003u);
  // The second letter is i % 26. As 30000 is 26 * 1153 + 22, the first 22 letters occur 1154 times
  // each, b and c among them.
  EXPECT_EQ(Run(*m_item, u"collider", u"mb\U0001F600"), 1154u);
  const std::u16string cut = std::u16string(u"mc\U0001F600").substr(0, 3);  // a lone high surrogate
  // The cut lead still finds all the mc names, so names are compared by UTF-16 unit and not by
  // whole character.
  EXPECT_EQ(Run(*m_item, u"collider", cut.c_str()), 1154u);
  // Each new name contains this character, but none begins with it, and a lead matches only at the
  // start.
  EXPECT_EQ(Run(*m_item, u"collider", u"\U0001F600"), 0u);
}

TEST_F(ColliderEvent, AModelDeletedWhileTheItemNamesItAddsNothing) {
  delete m_model;
  // Keeps TearDown from deleting the model a second time.
  m_model = nullptr;
  // The item notices that its model is gone and answers null, so the event has nothing to go
  // through.
  EXPECT_EQ(m_item->GetModel(), nullptr);
  EXPECT_EQ(Run(*m_item, u"every_marker", u""), 0u);
}

}  // namespace
