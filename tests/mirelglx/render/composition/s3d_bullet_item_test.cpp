// The bullet item and the battery: properties, casts, controllers as
// listeners, the render gates, creation by keyword, the element round
// trip, and the battery's timing, patterns, path and beams.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_item.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_controllers.h"
#include "bullet_test_support.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "support/child_run.h"
#include "support/temp_dir.h"
#include "system/mcl_randomizer.h"
#include "system/zsl_stub.h"
#include "mirelglx/render/composer/serializer_test_support.h"

namespace MirelGL {
namespace s3d_bullet_item_test {

using composer_test::HeapBlocks;
using composer_test::XmlText;
using Store = S3DBulletItemInterface;
using Bullet = Store::BulletRecord;
using Composition = S3DSceneComposer::Composition;
using Controller = S3DSceneComposer::Controller;
using MSystem::SXMLDocument;

// A bullet controller that records what reaches it.
class RecordingBulletController : public Store::BulletController {
 public:
  // The base class takes its event mask from m_nFlags. Without ctrlRenderEvent the controller
  // would still hear the store's bullet events but get no OnRenderEvent.
  explicit RecordingBulletController(uint32_t flags = ctrlRenderEvent) : BulletController(u"rec_bullets") {
    m_nFlags = flags;
  }
  void OnFireBullet(Store*, Bullet*) override { log += 'f'; }
  void OnHitBullet(Store*, S3DSceneComposer::ItemSerializer*, S3DCollision::MeshCollision*, const S3DFloatVector&,
                   const S3DFloatVector&, Bullet*, int32_t) override {
    log += 'h';
  }
  void OnPreUpdateBullets(Store*, float, Bullet* const*, uint32_t) override { log += 'p'; }
  void OnUpdateBullets(Store*, float, Bullet* const*, uint32_t) override { log += 'u'; }
  void OnRenderBulletCollision(void*, S3DCollision*, Store*, Bullet* const*, uint32_t) override { log += 'c'; }
  void OnRenderBullets(void*, Store*, Bullet* const*, uint32_t) override { log += 'r'; }
  void OnRenderEvent(S3DScene*, int32_t layer, S3DSceneComposer::ItemSerializer*) override {
    // Two characters for each event, the second being the last digit of the layer: layer 2 adds
    // "e2". Layers ten apart would look the same.
    log += 'e';
    log += static_cast<char>('0' + layer % 10);
  }
  // One letter for each event in order of arrival, so comparing the string checks both which
  // events came and their order.
  std::string log;
};

// A controller with no listener side, used to show that the item tells the two kinds apart.
class PlainController : public Controller {
 public:
  PlainController() : Controller(u"plain") {}
};

// Root returns a pointer into this document, so the caller must keep the document alive while
// reading from the element.
std::unique_ptr<SXMLDocument> Parse(const std::u16string& xml) {
  auto doc = std::make_unique<SXMLDocument>();
  EXPECT_EQ(doc->ParseText(xml.c_str(), nullptr), 0);
  return doc;
}

// The parsed element hangs below the document node. Children with another tag type are passed
// over, and without any element the result is null.
SXMLDocument* Root(SXMLDocument& doc) {
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == 1) return doc.GetChildAt(i);
  return nullptr;
}

// Comparing two items by their text covers every property they write, without a list of properties
// that would have to be kept up to date here.
std::u16string Written(S3DSceneComposer::ItemSerializer& s) {
  SXMLDocument element;
  EXPECT_EQ(s.WriteElement(0, element, 0), 0);
  return XmlText(element);
}

// ---------------------------------------------------------------- bullet item

TEST(BulletItem, ANewItemHasNoColliderNorCollisionAndItsOwnRows) {
  const uint32_t before = HeapBlocks();
  {
    S3DBulletItemSerializer item;
    EXPECT_FALSE(item.GetBoolean(19));
    EXPECT_FALSE(item.GetBoolean(21));
    EXPECT_EQ(item.GetBulletFlags(), 0u);
    // The item has two bases with their own flags and casts, the scene item and the serializer.
    // The qualified call picks the scene item's flags.
    EXPECT_FALSE(item.S3DScene::Item::GetItemFlags() & S3DScene::Item::itemCollision);
    EXPECT_TRUE(item.S3DScene::Item::GetItemFlags() & S3DScene::Item::itemTimer);
    EXPECT_EQ(item.GetDrawLayer(), S3DScene::phaseDynamicItem1);
    // Bit 2 of the mask stands for layer 2, the layer in which the bullets are rendered.
    EXPECT_TRUE(item.GetLayerMask() & 0x4u);
    EXPECT_EQ(std::u16string(item.GetTypeName()), u"Quillon4.SceneBulleteItem");
    EXPECT_EQ(std::u16string(item.GetKeyword()), u"bullet");
    // Rows 0 to 18 are shared with other items, and the bullet item's own 21 rows run from 19 to
    // 39.
    ASSERT_EQ(item.GetPropertyCount(), 40u);
    struct Row { uint32_t index; const char16_t* key; int32_t type; uint32_t flags; };
    for (Row r : {Row{19, u"enable_collider", typeBoolean, 0x1001}, Row{20, u"collider_classes", typeInteger, 0x1021},
                  Row{30, u"max_track_count", typeInteger, 0x1001}, Row{34, u"laser_pre_thickness", typeScalar, 0x1041},
                  Row{39, u"hit_interval", typeScalar, 0x1001}}) {
      EXPECT_EQ(std::u16string(item.GetPropertyKey(r.index)), r.key) << r.index;
      EXPECT_EQ(item.GetPropertyType(r.index), r.type) << r.index;
      EXPECT_EQ(item.GetPropertyFlags(r.index), r.flags) << r.index;
    }
    for (uint32_t i = 0; i < 40; ++i) {
      // Of the shared rows only 0, 1, 6, 12 to 14, 17 and 18 apply to bullets. All of the item's
      // own rows are enabled from the start.
      const bool enabled = i == 0 || i == 1 || i == 6 || (i >= 12 && i <= 14) || i >= 17;
      EXPECT_EQ(item.IsPropertyEnabled(i), enabled) << i;
    }
    EXPECT_EQ(std::u16string(item.GetGroupCaption(1)), u"弾設定");
    EXPECT_EQ(item.GetGroupCaption(2), nullptr);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(BulletItem, PropertiesReachTheStore) {
  S3DBulletItemSerializer item;
  // Pairs each property index with the field it must reach, so that an index wired to the wrong
  // field is caught even when reading it back would agree.
  struct Scalar { uint32_t index; double* field; } scalars[] = {
      {31, &item.m_fpBulletLife},     {32, &item.m_fpBeamMaxLength},       {33, &item.m_fpLaserPreTime},
      {34, &item.m_fpLaserPreThickness}, {35, &item.m_fpLaserPreAlpha},    {36, &item.m_fpLaserFlashTime},
      {37, &item.m_fpLaserFlashThickness}, {38, &item.m_fpBulletFadeout}, {39, &item.m_fpHitInterval}};
  // Each row gets another value, from 1.25 up to 5.25, so two swapped fields cannot pass. Steps of
  // 0.5 are exact in binary, which allows the comparison without a tolerance.
  double value = 1.25;
  for (const Scalar& s : scalars) {
    item.SetScalar(s.index, value);
    EXPECT_EQ(*s.field, value) << s.index;
    EXPECT_EQ(item.GetScalar(s.index), value) << s.index;
    value += 0.5;
  }
  item.SetScalar(24, 0.75);
  // The radius is kept as a float, and 0.75 survives the conversion from double exactly.
  EXPECT_EQ(item.GetColliderRadius(), 0.75f);
  item.SetScalar(40, 9.0);  // not a property: ignored
  EXPECT_EQ(item.GetScalar(40), 0.0);
  item.SetInteger(20, 0x101);
  item.SetInteger(22, 0x8);
  item.SetInteger(23, 3);
  EXPECT_EQ(item.GetColliderClasses(), 0x101u);
  EXPECT_EQ(item.GetCollisionClasses(), 0x8u);
  EXPECT_EQ(item.GetColliderTrackCount(), 3);
  // Each flag is switched on alone and off again before the next. The whole flag word must
  // therefore equal the one flag, which also shows that no switch touches its neighbours.
  struct Flag { uint32_t index, flag; } flags[] = {
      {19, Store::flagCollider}, {21, Store::flagCollision}, {25, Store::flagPierce}, {26, Store::flagDirection},
      {27, Store::flagLaser},    {28, Store::flagMultiHit},  {29, Store::flagTransform}};
  for (const Flag& f : flags) {
    item.SetBoolean(f.index, true);
    EXPECT_EQ(item.GetBulletFlags(), f.flag) << f.index;
    EXPECT_TRUE(item.GetBoolean(f.index));
    // The collision flag also switches the item's own collision bit.
    EXPECT_EQ((item.S3DScene::Item::GetItemFlags() & S3DScene::Item::itemCollision) != 0,
              f.flag == Store::flagCollision) << f.index;
    item.SetBoolean(f.index, false);
    EXPECT_EQ(item.GetBulletFlags(), 0u);
  }
  // The track length: a new non-zero value removes every bullet.
  item.FireBullet(S3DVector{}, S3DVector{}, 1.0f, nullptr, nullptr);
  // Zero is refused as a track length, so the bullet stays. The 2 that follows is the length
  // already in force and changes nothing either.
  item.SetInteger(30, 0);
  EXPECT_EQ(item.GetBulletCount(), 1u);
  item.SetInteger(30, 2);
  EXPECT_EQ(item.GetBulletCount(), 1u);
  // Records are sized for the track length, so those made for the old length cannot stay when it
  // changes to 6.
  item.SetInteger(30, 6);
  EXPECT_EQ(item.GetBulletCount(), 0u);
  EXPECT_EQ(item.GetInteger(30), 6);
}

TEST(BulletItem, CastsReachEveryPart) {
  S3DBulletItemSerializer item;
  S3DScene::Item* asItem = &item;
  S3DSceneComposer::ItemSerializer* asSerializer = &item;
  // The same object seen through its two roots. The pointers may differ in address, yet each cast
  // must lead to the same part from either of them.
  for (ZSLObject* root : {static_cast<ZSLObject*>(asItem), static_cast<ZSLObject*>(asSerializer)}) {
    EXPECT_EQ(S3DBulletItemSerializer::FromObject(root), &item);
    EXPECT_EQ(Store::FromObject(root), static_cast<Store*>(&item));
    EXPECT_TRUE(root->IsKindOf(&Store::m_RuntimeClass));
    EXPECT_TRUE(root->IsKindOf(&S3DSceneComposer::ItemSerializer::m_RuntimeClass));
    EXPECT_TRUE(root->IsKindOf(&S3DScene::Item::m_RuntimeClass));
    // A cast to a class the object does not have gives null, not a wrong pointer.
    EXPECT_EQ(S3DBatteryItemSerializer::FromObject(root), nullptr);
  }
  // A cast across from one root to the other, which a plain static_cast cannot do because neither
  // class derives from the other.
  EXPECT_EQ(zsl_cast<S3DSceneComposer::ItemSerializer>(asItem), asSerializer);
  EXPECT_STREQ(asItem->GetClassName(), "MirelGL::S3DBulletItemSerializer");
  EXPECT_STREQ(asSerializer->GetClassName(), "MirelGL::S3DBulletItemSerializer");
}

TEST(BulletItem, ControllersHearTheStoreWhileAttached) {
  const uint32_t before = HeapBlocks();
  {
    S3DBulletItemSerializer item;
    auto* c = new RecordingBulletController;
    auto* plain = new PlainController;
    // The item takes ownership of attached controllers; the heap count at the end covers the plain
    // one, which is never deleted here.
    ASSERT_GE(item.AddController(c), 0);
    ASSERT_GE(item.AddController(plain), 0);
    EXPECT_EQ(item.GetBulletListenerCount(), 1u) << "a plain controller is no listener";
    EXPECT_TRUE(c->IsKindOf(&Store::BulletListener::m_RuntimeClass));
    EXPECT_TRUE(c->IsKindOf(&Controller::m_RuntimeClass));
    // Listener and controller are separate parts of one object. ListenerOf finds the first from
    // the second and gives null where there is none.
    EXPECT_EQ(Store::BulletController::ListenerOf(static_cast<Controller*>(c)), static_cast<Store::BulletListener*>(c));
    EXPECT_EQ(Store::BulletController::ListenerOf(plain), nullptr);

    item.FireBullet(S3DVector{}, S3DVector{0, 0, 1}, 1.0f, nullptr, nullptr);
    EXPECT_EQ(c->log, "f");
    // Only the prerender layer renders the bullets; every layer reaches the
    // controllers that asked for render events.
    item.OnItemRenderEvent(nullptr, 2);
    item.OnItemRenderEvent(nullptr, 5);
    // Firing gives "f". Layer 2 gives "r" for the bullets and then "e2", and layer 5 gives "e5"
    // alone.
    EXPECT_EQ(c->log, "fre2e5");
    // A timer step: both update passes.
    c->log.clear();
    static_cast<S3DScene::Item&>(item).OnTimer(static_cast<S3DScene*>(nullptr), 16);
    // The pass before the bullets move and the pass after it, each once for a step.
    EXPECT_EQ(c->log, "pu");
    ASSERT_EQ(item.GetBulletCount(), 1u);
    // A speed of 1 for 16 ms moves the head by 0.016.
    EXPECT_NEAR(item.GetBullet(0)->vHead.z, 0.016, 1e-7);

    // Detached: no further event.
    Controller* detached = item.DetachController(static_cast<uint32_t>(item.IndexOfController(c)));
    ASSERT_EQ(detached, c);
    // Detaching also takes the controller off the store's listener list. Otherwise the store would
    // go on calling an object the item no longer owns.
    EXPECT_EQ(item.GetBulletListenerCount(), 0u);
    c->log.clear();
    item.FireBullet(S3DVector{}, S3DVector{}, 1.0f, nullptr, nullptr);
    item.OnItemRenderEvent(nullptr, 2);
    EXPECT_EQ(c->log, "");
    // Detaching hands ownership back to the caller, so the controller has to be deleted here.
    delete c;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(BulletItem, CollisionRenderingGoesThroughTheStore) {
  S3DBulletItemSerializer item;
  // Property 21 sets the store's collision flag and the item's own collision bit together. The one
  // bullet then adds exactly one entry to the set.
  item.SetBoolean(21, true);
  item.FireBullet(S3DVector{1, 2, 3}, S3DVector{}, 1.0f, nullptr, nullptr);
  S3DCollision set;
  item.OnItemRenderCollision(nullptr, &set);
  EXPECT_EQ(set.GetEntryCount(), 1u);
}

TEST(BulletItem, ManagersCreateBothItemsByKeyword) {
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    for (const char16_t* keyword : {u"bullet", u"battery"}) {
      S3DSceneComposer::ItemSerializer* made = manager.CreateItem(keyword);
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(std::u16string(made->GetKeyword()), keyword);
      // Deleted through the serializer root. The heap count shows that the scene item part goes
      // with it.
      delete made;
    }
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(BulletItem, ElementsRoundTrip) {
  const uint32_t before = HeapBlocks();
  {
    composer_test::TestComposer composer;
    S3DBulletItemSerializer bullet;
    bullet.SetName(u"shots");
    bullet.SetBoolean(19, true);
    bullet.SetBoolean(27, true);
    // The values set here should differ from what a new item holds, since a property lost on the
    // way would otherwise go unnoticed.
    bullet.SetInteger(20, 0x104);
    bullet.SetInteger(30, 5);
    bullet.SetScalar(33, 0.25);
    bullet.SetScalar(24, 0.5);
    S3DBatteryItemSerializer battery;
    battery.SetName(u"gun");
    battery.SetString(22, u"odd_x_way");
    battery.SetInteger(21, 5);
    battery.SetVector(24, S3DVector{0, 1, 0});
    battery.SetScalar(25, 4.5);
    for (S3DSceneComposer::ItemSerializer* first :
         {static_cast<S3DSceneComposer::ItemSerializer*>(&bullet), static_cast<S3DSceneComposer::ItemSerializer*>(&battery)}) {
      // The text of the first item is the reference. A fresh item reads it back and must write the
      // same, so a property that is written but not read, or read into another place, shows as a
      // difference.
      const std::u16string text = Written(*first);
      auto doc = Parse(text);
      std::unique_ptr<S3DSceneComposer::ItemSerializer> second;
      if (first == &bullet)
        second.reset(new S3DBulletItemSerializer);
      else
        second.reset(new S3DBatteryItemSerializer);
      ASSERT_EQ(second->ReadElement(&composer, nullptr, nullptr, *Root(*doc)), 0);
      EXPECT_EQ(Written(*second), text);
    }
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// ---------------------------------------------------------------- battery

// A composition at 60 frames a second holding a bullet item "shots" and a
// battery "gun" aimed at it.
class BatteryTest : public ::testing::Test {
 protected:
  // The order matters: the battery's path can only be resolved once both items are in the
  // composition, so it is set last. The frame rate is given to the info before the composition is
  // made from it.
  void SetUp() override {
    m_before = HeapBlocks();
    info.SetFrameRate(60, 1);
    composition = new Composition(&composer, &info, nullptr, 0);
    bullet = new S3DBulletItemSerializer;
    battery = new S3DBatteryItemSerializer;
    composition->AddItemChildOf(composition, bullet, u"shots");
    composition->AddItemChildOf(composition, battery, u"gun");
    battery->SetString(19, u"shots");
  }
  void TearDown() override {
    // The composition owns both items. It is deleted here, before the info and the composer it was
    // made with are destroyed as members.
    delete composition;
    EXPECT_EQ(HeapBlocks(), m_before);
  }
  // Steps of ms milliseconds; the step numbers (from 1) that fired.
  std::vector<int> FiringSteps(int steps, uint32_t ms) {
    // Only the battery is stepped. The bullets neither move nor end in between, so a change in
    // their number can only mean that the battery fired.
    std::vector<int> out;
    for (int i = 1; i <= steps; ++i) {
      const uint32_t before = bullet->GetBulletCount();
      battery->OnTimer(static_cast<void*>(nullptr), ms);
      if (bullet->GetBulletCount() != before) out.push_back(i);
    }
    return out;
  }
  // In the order of the store, which for a freshly cleared store is the order of firing.
  std::vector<S3DVector> Velocities() {
    std::vector<S3DVector> out;
    for (uint32_t i = 0; i < bullet->GetBulletCount(); ++i) out.push_back(bullet->GetBullet(i)->vVelocity);
    return out;
  }

  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  Composition* composition = nullptr;
  S3DBulletItemSerializer* bullet = nullptr;
  S3DBatteryItemSerializer* battery = nullptr;
  uint32_t m_before = 0;
};

// At 60 frames a second a frame lasts 16.67 ms. Steps of 16 and 17 ms are within 1.5 ms of that
// and count as one whole frame. 15 ms is 1.67 ms short and counts as 0.9: ten steps cover only 9
// of the 10 frames, so the next shot comes eleven steps after the last.
TEST_F(BatteryTest, DefaultsFireEveryIntervalFramesFromTheFirstStep) {
  EXPECT_EQ(battery->GetBulletItem(), bullet);
  struct Case {
    int32_t interval;
    uint32_t ms;
    std::vector<int> steps;
  } cases[] = {
      {10, 16, {1, 11, 21}},     // 0.96 frames: within 1.5 ms of one frame
      {10, 17, {1, 11, 21}},     // 1.02 frames
      {10, 15, {1, 12, 23}},     // 0.9 frames: counted as they are
      {1, 16, {1, 2, 3, 4, 5}},  // every frame
      {2, 16, {1, 3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.interval << " frames, " << c.ms << " ms");
    // Each case starts with no bullets and with the countdown at 0. A step with a fire count of 0
    // brings the countdown there without firing, and only then is the count set back to 1.
    bullet->ClearBullets();
    battery->SetInteger(20, c.interval);
    battery->SetInteger(21, 0);  // holds the countdown at 0
    battery->OnTimer(static_cast<void*>(nullptr), c.ms);
    battery->SetInteger(21, 1);
    std::vector<int> fired = FiringSteps(c.steps.back(), c.ms);
    EXPECT_EQ(fired, c.steps);
  }
  // A default bullet: speed 10 along +z, thickness 1.
  const Bullet* b = bullet->GetBullet(0);
  EXPECT_EQ(b->vVelocity.z, 10.0);
  EXPECT_EQ(b->fpThickness, 1.0f);
}

TEST_F(BatteryTest, WithoutACompositionEachStepIsOneFrame) {
  // Never added to a composition, so there is no frame rate to convert milliseconds with, nor a
  // place to look up a path. The bullet item is therefore handed over directly.
  S3DBatteryItemSerializer loose;
  loose.SetBulletItem(bullet, u"shots");
  loose.SetInteger(20, 3);
  std::vector<int> fired;
  for (int i = 1; i <= 7; ++i) {
    const uint32_t before = bullet->GetBulletCount();
    // A whole second counts as one frame here. With an interval of 3, the battery fires on steps
    // 1, 4 and 7.
    loose.OnTimer(static_cast<void*>(nullptr), 1000);
    if (bullet->GetBulletCount() != before) fired.push_back(i);
  }
  EXPECT_EQ(fired, (std::vector<int>{1, 4, 7}));
}

TEST_F(BatteryTest, PatternsFireTheirCountsInTheirPlane) {
  // Sine and cosine of 30 degrees. The angle between the main direction, +z, and the second
  // direction set below is the step between neighbouring bullets.
  const double s30 = 0.5, c30 = std::sqrt(3.0) / 2.0;
  battery->SetVector(24, S3DVector{s30, 0, c30});  // 30 degrees from +z toward +x
  // The single patterns ignore the count. The odd pattern brings 4 down to 3 and fires the middle
  // first, then pairs at one and two steps. The even one has no middle: 1 gives nothing, and 4
  // gives pairs at one and three steps, 30 and 90 degrees.
  struct Case {
    const char16_t* type;
    int32_t count;
    std::vector<double> degrees;  // angles from +z toward +x, in firing order
  } cases[] = {
      {u"1way", 5, {0}},
      {u"1way_beam", 3, {0}},
      {u"odd_x_way", 4, {0, 30, -30}},
      {u"odd_x_way", 5, {0, 30, -30, 60, -60}},
      {u"event_x_way", 1, {}},
      {u"event_x_way", 4, {30, -30, 90, -90}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    bullet->ClearBullets();
    battery->SetString(22, c.type);
    battery->SetInteger(21, c.count);
    // Fires at once, without the countdown, and returns how many bullets the pattern made.
    EXPECT_EQ(battery->FireVolley(), c.degrees.size());
    std::vector<S3DVector> v = Velocities();
    ASSERT_EQ(v.size(), c.degrees.size());
    for (size_t i = 0; i < v.size(); ++i) {
      EXPECT_NEAR(std::atan2(v[i].x, v[i].z) * 180.0 / 3.14159265358979323846, c.degrees[i], 1e-9) << i;
      // Both directions have y = 0, so every bullet of the fan must stay in that plane. Turning
      // may not change the speed either.
      EXPECT_NEAR(v[i].y, 0.0, 1e-12);
      EXPECT_NEAR(v[i].Length(), 10.0, 1e-12);
    }
  }
  // A volley is held to its limit whatever the document asks.
  bullet->ClearBullets();
  battery->SetString(22, u"odd_x_way");
  battery->SetInteger(21, INT32_MAX);
  // The count is first held to the limit and then brought down to an odd number, which makes it
  // one less than the limit.
  EXPECT_EQ(battery->FireVolley(), static_cast<uint32_t>(S3DBatteryItemSerializer::kVolleyLimit - 1));
  bullet->ClearBullets();
  // Equal directions: the step turn is none, every bullet flies one way.
  battery->SetVector(24, S3DVector{0, 0, 1});
  battery->SetString(22, u"odd_x_way");
  battery->SetInteger(21, 5);
  bullet->ClearBullets();
  ASSERT_EQ(battery->FireVolley(), 5u);
  // Two equal directions span no plane, so there is no axis to turn about. The bullets must come
  // out straight and not as NaN.
  for (const S3DVector& v : Velocities()) EXPECT_EQ(v.z, 10.0);
}

TEST_F(BatteryTest, ScatterNamesAndTheEnabledRows) {
  for (int32_t i = 0; i < S3DBatteryItemSerializer::kScatterTypeCount; ++i) {
    battery->SetString(22, S3DBatteryItemSerializer::kScatterNames[i]);
    EXPECT_EQ(battery->m_nScatterType, i);
    EXPECT_EQ(std::u16string(battery->GetString(22)), S3DBatteryItemSerializer::kScatterNames[i]);
    // The second direction is open only to the patterns that lie in a plane, types 2 to 4. The
    // other two rows open for types from 4 on and for type 6 alone.
    EXPECT_EQ(battery->IsPropertyEnabled(24), i >= 2 && i <= 4) << i;
    EXPECT_EQ(battery->IsPropertyEnabled(27), i >= 4) << i;
    EXPECT_EQ(battery->IsPropertyEnabled(28), i == 6) << i;
  }
  battery->SetString(22, u"3way");
  // The loop above ended on type 6, so that is the value that must be left. A null name is treated
  // in the same way.
  EXPECT_EQ(battery->m_nScatterType, 6) << "an unknown name keeps the type";
  battery->SetString(22, nullptr);
  EXPECT_EQ(battery->m_nScatterType, 6);
  MSystem::SObjectArray<MSystem::SString> choices;
  // Only bullet items are offered: the battery itself is in the same composition but not in the
  // list.
  EXPECT_TRUE(battery->GetChoiceList(19, choices));
  ASSERT_EQ(choices.GetLength(), 1u);
  EXPECT_TRUE(*choices[0] == u"shots");
  for (uint32_t i : {2u, 11u, 15u, 17u}) EXPECT_FALSE(battery->IsPropertyEnabled(i)) << i;
  for (uint32_t i : {0u, 1u, 12u, 18u, 19u, 23u}) EXPECT_TRUE(battery->IsPropertyEnabled(i)) << i;
}

TEST_F(BatteryTest, PathsThatDoNotResolveAreReported) {
  // Bit 0x2 reports a path that finds nothing. "shots" from SetUp is found, so the bit is clear.
  EXPECT_EQ(battery->Notify(nullptr, 0x2) & 0x2, 0u);
  battery->SetString(19, u"nothing_here");
  EXPECT_EQ(battery->GetBulletItem(), nullptr);
  EXPECT_EQ(battery->Notify(nullptr, 0x2) & 0x2, 0x2u);
  // Without a bullet item a volley makes nothing and returns 0.
  EXPECT_EQ(battery->FireVolley(), 0u);
  battery->SetString(19, u"");
  EXPECT_EQ(battery->Notify(nullptr, 0x2) & 0x2, 0u);
  // A path to an object that is no bullet item fires nothing.
  battery->SetString(19, u"gun");
  // The path does find an object, the battery itself, so nothing is reported. It is only the kind
  // of object that does not fit. The draw controller differs here: it reports such a path as well.
  EXPECT_EQ(battery->Notify(nullptr, 0x2) & 0x2, 0u);
  EXPECT_EQ(battery->GetBulletItem(), nullptr);
  EXPECT_EQ(battery->FireVolley(), 0u);
  // The reference dies with the bullet item.
  battery->SetString(19, u"shots");
  ASSERT_EQ(battery->GetBulletItem(), bullet);
  // This destroys the bullet item, so the fixture's pointer is cleared right after. The battery
  // must notice by itself, and its next step must get by without a target.
  composition->RemoveChild(composition, bullet);
  bullet = nullptr;
  EXPECT_EQ(battery->GetBulletItem(), nullptr);
  battery->OnTimer(static_cast<void*>(nullptr), 16);
  bullet = new S3DBulletItemSerializer;  // for the fixture's steps after this
  composition->AddItemChildOf(composition, bullet, u"other");
}

TEST_F(BatteryTest, RandomPatternsNeedAManager) {
  battery->SetString(22, u"2d_random");
  battery->SetInteger(21, 4);
  // The random patterns take their numbers from the composition manager's generator, and the
  // fixture's composer has no manager. A volley then fires nothing at all instead of falling back
  // to straight shots.
  EXPECT_EQ(battery->FireVolley(), 0u) << "no composition manager";
}

TEST_F(BatteryTest, BeamsFollowTheMuzzleWhileTheItemDirectsThem) {
  // Property 26 lets the item direct its bullets. Only while it is on does the battery keep a list
  // of the beams it fired and go on steering them.
  bullet->SetBoolean(26, true);
  battery->SetString(22, u"1way_beam");
  // An interval this long keeps the steps below from firing a second beam, so any change to the
  // first comes from steering.
  battery->SetInteger(20, 100);
  battery->OnTimer(static_cast<void*>(nullptr), 16);
  ASSERT_EQ(battery->GetBeamCount(), 1u);
  Bullet* beam = bullet->GetBullet(0);
  // Moves the muzzle and turns it to +y after the beam was fired. The next step must carry both
  // over to the living record, at the same speed of 10.
  battery->SetVector(0, S3DVector{3, 0, 0});
  battery->SetVector(23, S3DVector{0, 1, 0});
  battery->OnTimer(static_cast<void*>(nullptr), 16);
  EXPECT_EQ(beam->vHead.x, 3.0);
  EXPECT_NEAR(beam->vVelocity.y, 10.0, 1e-12);
  // The item stops directing its beams: the list is emptied.
  bullet->SetBoolean(26, false);
  battery->OnTimer(static_cast<void*>(nullptr), 16);
  EXPECT_EQ(battery->GetBeamCount(), 0u);
  // A beam that ended is dropped at the next step.
  bullet->SetBoolean(26, true);
  // A count of 0 for one step resets the countdown, so that the step after it fires at once
  // instead of waiting out the 100 frames.
  battery->SetInteger(21, 0);  // the countdown back to 0
  battery->OnTimer(static_cast<void*>(nullptr), 16);
  battery->SetInteger(21, 1);
  battery->OnTimer(static_cast<void*>(nullptr), 16);
  ASSERT_EQ(battery->GetBeamCount(), 1u);
  // The beam's record is gone now while the battery still lists it. The step below must find that
  // out and drop the entry without reading through the old pointer.
  bullet->ClearBullets();
  battery->SetInteger(21, 0);
  battery->OnTimer(static_cast<void*>(nullptr), 16);
  EXPECT_EQ(battery->GetBeamCount(), 0u);
}

// Hands the block freed last back to the next allocation of its size, as
// a heap may: a new record at a freed one's address.
class Recycler {
 public:
  // The state is static because the hooks are plain functions, so only one Recycler can exist at a
  // time.
  Recycler() { s_under = bullet_test::StubHooks::Install(Malloc, nullptr, Free); }
  // The hooks come off first, so no later call can reach them. The block still held back is then
  // released through the underlying free, or it would leak.
  ~Recycler() {
    s_under.Restore();
    if (s_last) s_under.free(s_last);
    s_last = nullptr;
    s_sizes.clear();
  }

 private:
  static void* Malloc(size_t n) {
    // Only an exact match in size is given back, and the slot is emptied so that the same block
    // cannot be handed out twice.
    if (s_last && s_lastSize == n) {
      void* p = s_last;
      s_last = nullptr;
      s_sizes[p] = n;
      return p;
    }
    void* p = s_under.malloc(n);
    // The size is noted for each block because Free gets only the address and needs the size for
    // the next match.
    if (p) s_sizes[p] = n;
    return p;
  }
  static void Free(void* p) {
    auto it = s_sizes.find(p);
    // A block allocated before the hooks were put in has no known size and goes straight to the
    // underlying free.
    if (it == s_sizes.end()) return s_under.free(p);
    // Only the latest block is held back. The one held before it is really freed now.
    if (s_last) s_under.free(s_last);
    s_last = p;
    s_lastSize = it->second;
    s_sizes.erase(it);
  }
  static inline bullet_test::StubHooks s_under;
  static inline std::map<void*, size_t> s_sizes;
  static inline void* s_last = nullptr;
  static inline size_t s_lastSize = 0;
};

// A beam that ended leaves its record to the heap; a bullet fired into the
// same block later is another bullet, which the battery leaves alone.
TEST_F(BatteryTest, ABeamsRecordReusedByAnotherBulletIsNotSteered) {
  Recycler recycler;
  bullet->SetBoolean(26, true);
  battery->SetString(22, u"1way_beam");
  battery->SetInteger(20, 100);
  battery->OnTimer(static_cast<void*>(nullptr), 16);
  ASSERT_EQ(battery->GetBeamCount(), 1u);
  Bullet* beam = bullet->GetBullet(0);
  // Frees the beam's record, which the Recycler holds back. The bullet fired next asks for the
  // same size and gets the same address.
  bullet->ClearBullets();
  Bullet* other = bullet->FireBullet(S3DVector{7, 7, 7}, S3DVector{0, 0, -1}, 1.0f, nullptr, nullptr);
  // Without this the test would prove nothing: the battery is only put to the trial when its old
  // pointer leads to a live record of another bullet.
  ASSERT_EQ(other, beam) << "the heap handed the block out again";
  battery->OnTimer(static_cast<void*>(nullptr), 16);
  // Steering would have moved the head to the muzzle and turned the flight to the battery's
  // direction. Both keep the values given on firing, and the beam is off the list.
  EXPECT_EQ(other->vHead.x, 7.0);
  EXPECT_EQ(other->vVelocity.z, -1.0);
  EXPECT_EQ(battery->GetBeamCount(), 0u);
  bullet->ClearBullets();
}

TEST_F(BatteryTest, ATurnedBatteryKeepsItsXWayPlane) {
  // A quarter turn about y: the battery's +z is the scene's +x. The step
  // turn (z toward x, in the battery's space) then gives the scene's -z and
  // +z beside it.
  S3DMatrix turn;
  // The arguments are the sine and the cosine of the angle, so 1 and 0 make a quarter turn.
  turn.RotateOnY(1.0, 0.0);
  battery->SetRotation(turn);
  battery->SetString(22, u"odd_x_way");
  // Three bullets: one straight on and one a step to each side. The battery's two directions are
  // at right angles by default, so a step is 90 degrees.
  battery->SetInteger(21, 3);
  ASSERT_EQ(battery->FireVolley(), 3u);
  const std::vector<S3DVector> v = Velocities();
  const S3DVector expected[] = {{10, 0, 0}, {0, 0, -10}, {0, 0, 10}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(v[i].x, expected[i].x, 1e-9) << i;
    EXPECT_NEAR(v[i].y, expected[i].y, 1e-9) << i;
    EXPECT_NEAR(v[i].z, expected[i].z, 1e-9) << i;
  }
}

// A composition whose composer has a manager: the random patterns draw
// from its generator, so a seed gives one exact volley.
// The store's records stay within its budget however the document sizes
// the track and the volley: the bullets past it are refused and counted,
// the first refusal after a clear is reported once, the steps go on, and
// room freed by a bullet's end takes a new one.
TEST_F(BatteryTest, BulletsPastTheStoresBudgetAreRefusedAndReportedOnce) {
  struct Case {
    const char* name;
    int32_t track;
  };
  const Case cases[] = {
      {"the longest track and the largest volley", Store::kTrackCountLimit},
      {"the default track, volley after volley", 2},
  };
  battery->SetString(22, u"odd_x_way");
  battery->SetInteger(21, INT32_MAX);  // held to the volley limit
  const uint64_t volley = S3DBatteryItemSerializer::kVolleyLimit - 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Setting the length already in force leaves the bullets in place. The length of 2 is
    // therefore reached by way of 3, which makes sure that the store is emptied.
    bullet->SetInteger(30, k.track == 2 ? 3 : k.track);
    bullet->SetInteger(30, k.track);
    ASSERT_EQ(bullet->GetMaxTrackCount(), k.track);
    ASSERT_EQ(bullet->GetBulletCount(), 0u);
    composer.errors.clear();
    // The division rounds down: a record that would only partly fit does not count. A longer track
    // makes larger records, so far fewer of them fit.
    const uint64_t fits = SceneLimits::kBulletStoreBudget / Store::RecordBytes(k.track);
    const uint64_t refusedBefore = bullet->GetRefusedBulletCount();
    uint64_t asked = 0;
    // Goes on until more than one full volley has been asked for beyond what fits. The budget is
    // then passed whatever the volley size is in relation to it.
    while (asked <= fits + volley) {
      battery->FireVolley();
      asked += volley;
      bullet->OnTimer(static_cast<void*>(nullptr), 16);  // the step goes on
    }
    EXPECT_EQ(bullet->GetBulletCount(), fits);
    EXPECT_EQ(bullet->GetLiveBulletBytes(), fits * Store::RecordBytes(k.track));
    EXPECT_LE(bullet->GetLiveBulletBytes(), SceneLimits::kBulletStoreBudget);
    // Each bullet asked for is either in the store or counted as refused. This sum fails if one is
    // lost or counted twice.
    EXPECT_EQ(bullet->GetRefusedBulletCount() - refusedBefore, asked - fits);
    // Thousands of refusals leave a single error with the composer, so a document over its budget
    // does not flood the log.
    EXPECT_EQ(composer.errors.size(), 1u);
    // One bullet gone makes room for one more.
    bullet->KillBullet(bullet->GetBullet(0));
    // The room is free again after the step that follows the kill. Exactly one bullet then fits,
    // and the one after it is refused.
    bullet->OnTimer(static_cast<void*>(nullptr), 16);
    EXPECT_EQ(bullet->GetBulletCount(), fits - 1);
    EXPECT_NE(bullet->FireBullet(S3DVector{0, 0, 0}, S3DVector{0, 0, 1}, 1.0f, nullptr, nullptr), nullptr);
    EXPECT_EQ(bullet->FireBullet(S3DVector{0, 0, 0}, S3DVector{0, 0, 1}, 1.0f, nullptr, nullptr), nullptr);
    EXPECT_EQ(composer.errors.size(), 1u) << "reported once";
    // A script that clears and refills every frame is not reported again.
    for (int frame = 0; frame < 3; ++frame) {
      bullet->ClearBullets();
      // The refused count is a running total that a clear does not reset. Its first change is the
      // sign that the store is full again.
      const uint64_t refused = bullet->GetRefusedBulletCount();
      while (bullet->GetRefusedBulletCount() == refused) battery->FireVolley();
    }
    // A clear by itself does not allow a second report. The next case does get one of its own,
    // after the track length has changed.
    EXPECT_EQ(composer.errors.size(), 1u) << "reported once";
    EXPECT_LE(bullet->GetLiveBulletBytes(), SceneLimits::kBulletStoreBudget);
  }
  bullet->ClearBullets();
  EXPECT_EQ(bullet->GetLiveBulletBytes(), 0u);
}

// The same volleys in a child whose address space is held to 4 GB: every
// frame ends and the child passes (the probe below).
TEST(BulletBudget, VolleysPastTheBudgetEndEveryFrameUnderAnAddressLimit) {
  // The limit is 4 << 30 bytes, 4 GiB. It holds for the child process alone, so the other tests in
  // this one are not affected.
  const test_support::ChildRun run = test_support::RunTestsInChildWithAddressLimit(
      "mirelglx_composition_tests", "BulletBudget.ProbeHugeVolleys", uint64_t{4} << 30);
  EXPECT_EQ(run.status, 0) << run.output;
  // The exit status alone is not enough: a run in which the filter matches no test also ends with
  // 0. The text shows that one test really ran and passed.
  EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

TEST(BulletBudget, ProbeHugeVolleys) {
  QUILLON_PROBE_ONLY();
  composer_test::TestComposer composer;
  S3DSceneComposer::CompositionInfo info;
  info.SetFrameRate(60, 1);
  auto* composition = new Composition(&composer, &info, nullptr, 0);
  auto* bullet = new S3DBulletItemSerializer;
  auto* battery = new S3DBatteryItemSerializer;
  composition->AddItemChildOf(composition, bullet, u"shots");
  composition->AddItemChildOf(composition, battery, u"gun");
  battery->SetString(19, u"shots");
  battery->SetString(22, u"odd_x_way");
  battery->SetInteger(21, INT32_MAX);
  // With a life this long, only the budget can hold the number of bullets down.
  bullet->SetScalar(31, 1e9);  // bullet_life: nothing ends by age
  for (int32_t track : {Store::kTrackCountLimit, 2}) {
    bullet->SetInteger(30, track);
    for (int frame = 0; frame < 80; ++frame) {
      // The battery fires before the bullet item steps, so each frame with a volley moves the full
      // load of bullets. 17 ms counts as one frame at 60 a second.
      battery->OnTimer(static_cast<void*>(nullptr), 17);
      bullet->OnTimer(static_cast<void*>(nullptr), 17);
    }
    EXPECT_LE(bullet->GetLiveBulletBytes(), SceneLimits::kBulletStoreBudget);
    EXPECT_GT(bullet->GetRefusedBulletCount(), 0u);
  }
  // Takes both items with it, and so all the bullets. The info and the composer on the stack go
  // after it.
  delete composition;
}

TEST(BatteryRandom, RandomPatternsRepeatForASeed) {
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    S3DSceneComposer composer(&manager);
    S3DSceneComposer::CompositionInfo info;
    auto* composition = new Composition(&composer, &info, nullptr, 0);
    auto* bullet = new S3DBulletItemSerializer;
    auto* battery = new S3DBatteryItemSerializer;
    composition->AddItemChildOf(composition, bullet, u"shots");
    composition->AddItemChildOf(composition, battery, u"gun");
    battery->SetString(19, u"shots");
    ASSERT_EQ(battery->GetCompositionManager(), &manager);
    // The default spread of 3 degrees, and below it the default cone offset of 15 degrees, in
    // radians as the expected angles are.
    const double width = 3.0 * 3.14159265358979323846 / 180.0;
    const double cone = 15.0 * 3.14159265358979323846 / 180.0;
    struct Case { const char16_t* type; bool polar; double offset; } cases[] = {
        {u"2d_random", false, 0.0}, {u"3d_random", true, 0.0}, {u"cone_3d_random", true, cone}};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
      bullet->ClearBullets();
      battery->SetString(22, c.type);
      battery->SetInteger(21, 4);
      // Both generators start from the same seed for every case. The replay then yields the very
      // numbers the battery drew, as long as it draws them in the same order and number.
      manager.GetRandomizer().SetSeed(12345);
      MirelCL::MCLRandomizer replay;
      replay.SetSeed(12345);
      ASSERT_EQ(battery->FireVolley(), 4u);
      ASSERT_EQ(bullet->GetBulletCount(), 4u);
      for (uint32_t i = 0; i < 4; ++i) {
        const S3DVector v = bullet->GetBullet(i)->vVelocity;
        EXPECT_NEAR(v.Length(), 10.0, 1e-9);
        // The first draw for a bullet is its angle from the main direction. The cone pattern adds
        // its offset, so its bullets scatter around a cone of 15 degrees and not around the axis.
        const double a = replay.NextSpread() * width + c.offset;
        // The flat pattern draws one number a bullet and the two others draw two. An extra draw
        // here would shift every later bullet of the replay.
        if (!c.polar) {
          // In the plane of direction (+z) and sub_direction (+x).
          EXPECT_NEAR(std::atan2(v.x, v.z), a, 1e-12) << i;
          EXPECT_EQ(v.y, 0.0);
        } else {
          const double b = replay.NextSpread() * 2.0 * 3.14159265358979323846;
          // The arc cosine loses the sign, hence the absolute angle. It is also imprecise near the
          // axis, which is why the tolerance is wider than in the flat case.
          EXPECT_NEAR(std::acos(v.z / 10.0), std::fabs(a), 1e-7) << i;
          // A bullet almost on the axis has no usable direction around it, so that check is left
          // out for tiny angles.
          if (std::fabs(a) > 1e-3) {
            // The sine of the angle stays in both arguments to keep its sign: a negative angle
            // puts the bullet on the opposite side, half a turn around the axis.
            const double azimuth = std::atan2(std::sin(b) * std::sin(a), std::cos(b) * std::sin(a));
            EXPECT_NEAR(std::atan2(v.y, v.x), azimuth, 1e-6) << i;
          }
        }
      }
    }
    // Deleted by hand while the info, the composer and the manager it depends on are still alive.
    // They go at the end of the block.
    delete composition;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A document's composition makes the bullet item, its draw controller and
// the battery by keyword; the battery finds its bullet item after the load,
// the controller listens to the store, and what each item writes reads
// back into the same text.
TEST(BulletDocument, ACompositionMakesBulletsAndBatteriesByKeyword) {
  TempDir dir;
  composer_test::WriteFile(
      dir.Path() + "/scene.xml",
      "<scene><compositions><composition id=\"main\"><space><children>"
      "<bullet id=\"shots\"><enable_collider value=\"true\"/><max_track_count value=\"6\"/>"
      "<controllers><bullet_drawer id=\"look\"><render_zoom value=\"2\"/></bullet_drawer></controllers></bullet>"
      "<battery id=\"gun\"><bullet_item value=\"shots\"/><scatter_type value=\"odd_x_way\"/>"
      "<fire_count value=\"3\"/></battery>"
      "</children></space></composition></compositions></scene>");
  // Counted after the file is written and before the manager is made, so the check covers
  // everything the load creates.
  const uint32_t before = HeapBlocks();
  {
    composer_test::RecordingManager manager;
    S3DSceneComposer* composer = manager.CreateComposer();
    const std::string path = dir.Path() + "/scene.xml";
    // The path is widened one char at a time, which is right as long as it is plain ASCII.
    ASSERT_EQ(composer->LoadComposeFile(std::u16string(path.begin(), path.end()).c_str()), 0);
    S3DSceneComposer::CompositionInfo* info = composer->FindComposition(u"main");
    ASSERT_NE(info, nullptr);
    // The load only makes the description; the items exist once a composition is created from it.
    // The caller owns the composition.
    Composition* composition = composer->CreateComposition(info, nullptr, 0);
    ASSERT_NE(composition, nullptr);
    auto* bullet = S3DBulletItemSerializer::FromObject(composition->FindItemByPath(u"shots"));
    auto* battery = S3DBatteryItemSerializer::FromObject(composition->FindItemByPath(u"gun"));
    ASSERT_NE(bullet, nullptr);
    ASSERT_NE(battery, nullptr);
    EXPECT_TRUE(bullet->GetBulletFlags() & Store::flagCollider);
    EXPECT_EQ(bullet->GetMaxTrackCount(), 6);
    ASSERT_EQ(bullet->GetControllerCount(), 1u);
    auto* drawer = dynamic_cast<S3DBulletDrawController*>(bullet->GetController(0));
    ASSERT_NE(drawer, nullptr);
    EXPECT_EQ(drawer->m_fpRenderZoom, 2.0);
    // A controller read from the document must become a listener in the same way as one added by
    // hand, or it would never be told of any bullets.
    EXPECT_EQ(bullet->GetBulletListenerCount(), 1u);
    EXPECT_EQ(battery->m_nScatterType, S3DBatteryItemSerializer::scatterOddXWay);
    EXPECT_EQ(battery->GetBulletItem(), bullet);
    EXPECT_EQ(battery->FireVolley(), 3u);
    for (S3DSceneComposer::ItemSerializer* first :
         {static_cast<S3DSceneComposer::ItemSerializer*>(bullet), static_cast<S3DSceneComposer::ItemSerializer*>(battery)}) {
      const std::u16string text = Written(*first);
      auto doc = Parse(text);
      // This copy is not part of the composition, so the battery's path has nothing to resolve
      // against. The text can only come out equal if the path is kept as it was read.
      S3DSceneComposer::ItemSerializer* second = manager.CreateItem(first->GetKeyword());
      ASSERT_NE(second, nullptr);
      ASSERT_EQ(second->ReadElement(composer, nullptr, nullptr, *Root(*doc)), 0);
      EXPECT_EQ(Written(*second), text);
      delete second;
    }
    // Taken down in the reverse order of creation: the composition, then its composer, and the
    // manager last at the end of the block.
    delete composition;
    delete composer;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

// A hit names the item serializer of the object hit: the collision entry's
// owner, through either root.
TEST(BulletItem, HitsNameTheItemSerializerOfTheObjectHit) {
  const uint32_t before = HeapBlocks();
  {
    S3DBulletItemSerializer item;
    S3DBatteryItemSerializer target;
    auto* c = new RecordingBulletController;
    // Keeps the hit item instead of writing to the log. That is why a second, plain recorder is
    // attached beside it to catch the "h".
    struct Seen : RecordingBulletController {
      S3DSceneComposer::ItemSerializer* hit = nullptr;
      void OnHitBullet(Store*, S3DSceneComposer::ItemSerializer* s, S3DCollision::MeshCollision*, const S3DFloatVector&,
                       const S3DFloatVector&, Bullet*, int32_t) override {
        hit = s;
      }
    };
    auto* seen = new Seen;
    item.AddController(c);
    item.AddController(seen);
    S3DCollision set;
    // The owner is attached as its scene item root, while the listener must get the serializer
    // root. The store has to cast between the two, since the addresses need not be the same.
    set.AttachMeshUserData(static_cast<S3DScene::Item*>(&target));
    // The sphere reaches from z = 0.5 to z = 1.5, right in the path of the bullet fired along +z.
    ASSERT_EQ(set.AddSolidSphere(S3DFloatVector{0, 0, 1}, 0.5f, 1), 0);
    item.SetBoolean(19, true);
    item.FireBullet(S3DVector{}, S3DVector{0, 0, 10}, 1.0f, nullptr, nullptr);
    // A speed of 10 for 0.1 seconds takes the head from 0 to z = 1, the middle of the sphere, so
    // this one update is sure to hit.
    item.UpdateBullets(&set, S3DMatrix(), S3DVector{}, 0.1f);
    EXPECT_EQ(seen->hit, static_cast<S3DSceneComposer::ItemSerializer*>(&target));
    // Both controllers hear the same hit; one listener does not use it up for the other.
    EXPECT_NE(c->log.find('h'), std::string::npos);
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
