// The bullet sound controller with sound items: volumes that silence, one
// wind noise per bullet, its place on a laser beam, in the sound item's
// space, and its end with the bullet; full attachment slots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_controllers.h"
#include "common/mirelglx/render/composition/bullets/s3d_bullet_item.h"
#include "common/mirelglx/render/composition/items/s3d_sound_item_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "mirelglx/render/composer/composer_test_support.h"
#include "mirelglx/render/composer/serializer_test_support.h"

namespace MirelGL {
namespace s3d_bullet_sound_controller_test {

using composer_test::HeapBlocks;
using Store = S3DBulletItemInterface;
using Bullet = Store::BulletRecord;
using Sound = S3DSoundItemSerializer;
using Holder = S3DBulletSoundController::SoundInstancePtr;

std::vector<double> V(const S3DVector& v) { return {v.x, v.y, v.z}; }

// Something else a bullet can hold.
class Filler : public ZSLObject {
 public:
  static inline ZSLRuntimeClass m_RuntimeClass = {"SoundTestFiller", &ZSLObject::m_RuntimeClass, nullptr};
  const ZSLRuntimeClass* GetRuntimeClass() const override { return &m_RuntimeClass; }
};

class BulletSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_before = HeapBlocks();
    item = new S3DBulletItemSerializer;
    item->SetInteger(30, 8);  // tracks of 8
    controller = new S3DBulletSoundController;
    ASSERT_GE(item->AddController(controller), 0);
    const char16_t* names[3] = {u"fire", u"hit", u"wind"};
    for (int i = 0; i < 3; ++i) {
      sounds[i] = new Sound;
      sounds[i]->SetInteger(25, 0);  // no instance limit
      controller->SetSoundItem(i, sounds[i], names[i]);
    }
  }
  void TearDown() override {
    delete item;
    for (Sound* s : sounds) delete s;
    EXPECT_EQ(HeapBlocks(), m_before);
  }
  Bullet* Fire(const S3DVector& at, const S3DVector& velocity = S3DVector{0, 0, 1}) {
    return item->FireBullet(at, velocity, 1.0f, nullptr, nullptr);
  }
  Sound::Instance* WindOf(Bullet* b) {
    auto* h = static_cast<Holder*>(item->FindBulletInstance(b, &Holder::m_RuntimeClass));
    return h ? h->GetInstance() : nullptr;
  }

  S3DBulletItemSerializer* item = nullptr;
  S3DBulletSoundController* controller = nullptr;
  Sound* sounds[3] = {};
  uint32_t m_before = 0;
};

TEST_F(BulletSoundTest, VolumesOfZeroOrLessSilenceTheirSound) {
  struct Case {
    uint32_t volumeRow;
    double volume;
    uint32_t fire, hit, wind;
  };
  const Case cases[] = {
      {1, 1.0, 1, 1, 1}, {1, 0.0, 0, 1, 1}, {3, -1.0, 1, 0, 1}, {5, 0.0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    for (int row : {1, 3, 5}) controller->SetScalar(row, 1.0);
    controller->SetScalar(c.volumeRow, c.volume);
    Bullet* b = Fire(S3DVector{1, 2, 3});
    controller->OnHitBullet(item, nullptr, nullptr, S3DFloatVector{}, S3DFloatVector{0, 1, 0}, b, 0);
    EXPECT_EQ(sounds[0]->GetInstanceCount(), c.fire) << c.volumeRow << " " << c.volume;
    EXPECT_EQ(sounds[1]->GetInstanceCount(), c.hit);
    EXPECT_EQ(sounds[2]->GetInstanceCount(), c.wind);
    item->ClearBullets();
    for (Sound* s : sounds)
      while (s->GetInstanceCount()) s->RemoveInstance(s->GetInstanceAt(0));
  }
  EXPECT_EQ(controller->GetScalar(5), 0.0);
  EXPECT_EQ(controller->GetScalar(0), 0.0);
}

TEST_F(BulletSoundTest, ASecondFireEventReplaysTheShotButKeepsOneWindNoise) {
  Bullet* b = Fire(S3DVector{});
  item->NotifyBulletFired(b);
  EXPECT_EQ(sounds[0]->GetInstanceCount(), 2u);
  EXPECT_EQ(sounds[2]->GetInstanceCount(), 1u);
  EXPECT_EQ(b->nAttachments, 1);
  // Freeing the bullet stops its wind noise at once.
  Sound::Instance* wind = WindOf(b);
  ASSERT_NE(wind, nullptr);
  EXPECT_TRUE(sounds[2]->HasInstance(wind));
  item->ClearBullets();
  EXPECT_FALSE(sounds[2]->HasInstance(wind));
  EXPECT_EQ(sounds[2]->GetInstanceCount(), 0u);
}

TEST_F(BulletSoundTest, ALaserWindSitsOnTheBeamNearestTheCamera) {
  item->SetBulletFlag(Store::flagLaser, true);
  Bullet* b = Fire(S3DVector{});
  b->nTrackCount = 1;
  b->Track()[1] = S3DVector{0, 0, 0};   // the muzzle end
  b->Track()[0] = S3DVector{10, 0, 0};  // the far end
  b->vHead = S3DVector{0, 0, 0};
  struct Case {
    S3DVector camera;
    S3DVector expected;
  };
  const Case cases[] = {
      {{5, 3, 0}, {5, 0, 0}},     // from the side: the foot
      {{-5, 1, 0}, {0, 0, 0}},    // behind the muzzle: the head end
      {{20, -1, 4}, {10, 0, 0}},  // beyond the far end
  };
  for (const Case& c : cases) {
    controller->MoveWindNoises(item, &b, 1, c.camera);
    EXPECT_EQ(V(WindOf(b)->m_vLocal), V(c.expected)) << c.camera.x;
  }
  // A beam shorter than 1e-5: the head.
  b->Track()[0] = S3DVector{1e-6, 0, 0};
  b->vHead = S3DVector{0, 0, 7};
  controller->MoveWindNoises(item, &b, 1, S3DVector{5, 3, 0});
  EXPECT_EQ(V(WindOf(b)->m_vLocal), V(S3DVector{0, 0, 7}));
  // The volume follows the bullet's alpha.
  b->alpha = 51;
  controller->SetScalar(5, 0.5);
  controller->MoveWindNoises(item, &b, 1, S3DVector{});
  EXPECT_DOUBLE_EQ(WindOf(b)->m_fpVolume, 0.1);
  // A laser's hit sound plays at the head, not where the beam hits.
  controller->OnHitBullet(item, nullptr, nullptr, S3DFloatVector{10, 0, 0}, S3DFloatVector{-1, 0, 0}, b, 0);
  ASSERT_EQ(sounds[1]->GetInstanceCount(), 1u);
  EXPECT_EQ(V(sounds[1]->GetInstanceAt(0)->m_vLocal), V(S3DVector{0, 0, 7}));
}

TEST_F(BulletSoundTest, PositionsAreInTheSoundItemsSpace) {
  for (Sound* s : sounds) s->SetItemPosition(S3DVector{10, 0, 0});
  Bullet* b = Fire(S3DVector{12, 0, 0});
  EXPECT_EQ(V(sounds[0]->GetInstanceAt(0)->m_vLocal), V(S3DVector{2, 0, 0}));
  EXPECT_EQ(V(WindOf(b)->m_vLocal), V(S3DVector{2, 0, 0}));
  b->vHead = S3DVector{15, 1, 0};
  controller->MoveWindNoises(item, &b, 1, S3DVector{});
  EXPECT_EQ(V(WindOf(b)->m_vLocal), V(S3DVector{5, 1, 0}));
}

TEST_F(BulletSoundTest, AWindNoiseTheItemEndedIsForgottenByItsBullet) {
  // The sound item ends a wind noise itself (removed, or pushed out by its
  // instance limit); its next instance may take the freed place, and the
  // bullet must then neither move nor stop that one.
  for (const bool byLimit : {false, true}) {
    SCOPED_TRACE(byLimit ? "pushed out by the limit" : "removed by the item");
    sounds[2]->SetInteger(25, byLimit ? 1 : 0);
    Bullet* first = Fire(S3DVector{});
    Sound::Instance* ended = WindOf(first);
    ASSERT_NE(ended, nullptr);
    if (byLimit)
      Fire(S3DVector{});  // its wind noise pushes out the first one's
    else
      sounds[2]->RemoveInstance(ended);
    EXPECT_EQ(WindOf(first), nullptr);
    Sound::Instance* other = sounds[2]->CreateAndPlayInstance(1.0, S3DVector{7, 0, 0});
    controller->MoveWindNoises(item, &first, 1, S3DVector{0, 5, 0});
    EXPECT_EQ(V(other->m_vLocal), V(S3DVector{7, 0, 0}));
    item->ClearBullets();
    EXPECT_TRUE(sounds[2]->HasInstance(other));
    sounds[2]->RemoveInstance(other);
  }
}

TEST_F(BulletSoundTest, ABulletWithoutAFreeSlotStartsNoWindNoise) {
  sounds[2]->SetInteger(25, 1);  // one wind noise at a time
  Bullet* first = Fire(S3DVector{});
  Sound::Instance* kept = WindOf(first);
  ASSERT_NE(kept, nullptr);
  controller->SetScalar(5, 0.0);  // the full bullet is fired silently ...
  Bullet* full = Fire(S3DVector{});
  controller->SetScalar(5, 1.0);
  for (int i = 0; i < Store::kMaxAttachments; ++i) ASSERT_TRUE(item->AttachBulletInstance(full, new Filler));
  item->NotifyBulletFired(full);  // ... and fired again with all slots taken
  EXPECT_EQ(WindOf(full), nullptr);
  EXPECT_TRUE(sounds[2]->HasInstance(kept));  // the other bullet's noise plays on
  EXPECT_EQ(sounds[2]->GetInstanceCount(), 1u);
  EXPECT_EQ(sounds[0]->GetInstanceCount(), 3u);  // the shots still sound
}

TEST(BulletSoundController, PathsResolveAndTheStepFollowsTheHeadThroughTheScene) {
  const uint32_t before = HeapBlocks();
  {
    S3DScene scene;
    S3DScene::Camera camera;
    scene.SetCurrentCamera(&camera);
    composer_test::TestComposer composer;
    S3DSceneComposer::CompositionInfo info;
    auto* composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    composition->SetBoundScene(&scene);
    auto* item = new S3DBulletItemSerializer;
    auto* wind = new Sound;
    wind->SetInteger(25, 0);
    composition->AddItemChildOf(composition, item, u"gun");
    composition->AddItemChildOf(composition, wind, u"whoosh");
    auto* controller = new S3DBulletSoundController;
    ASSERT_GE(item->AddController(controller), 0);
    MSystem::SObjectArray<MSystem::SString> paths;
    EXPECT_TRUE(controller->GetChoiceList(4, paths));
    ASSERT_EQ(paths.GetLength(), 1u);
    EXPECT_TRUE(*paths[0] == u"whoosh");
    EXPECT_FALSE(controller->GetChoiceList(1, paths));
    controller->SetString(4, u"whoosh");
    controller->SetString(0, u"gun");  // names no sound item: silent
    Bullet* b = item->FireBullet(S3DVector{}, S3DVector{0, 0, 10}, 1.0f, nullptr, nullptr);
    ASSERT_EQ(wind->GetInstanceCount(), 1u);
    Sound::Instance* noise = wind->GetInstanceAt(0);
    // The store tells its listeners before it moves the bullets: the
    // noise sits where the head was when the step began.
    item->OnTimer(static_cast<void*>(&scene), 100);
    const double head = b->vHead.z;
    EXPECT_GT(head, 0.0);
    item->OnTimer(static_cast<void*>(&scene), 100);
    ASSERT_TRUE(wind->HasInstance(noise));
    EXPECT_NEAR(noise->m_vLocal.z, head, 1e-9);
    // Without a camera the noise stays.
    scene.SetCurrentCamera(nullptr);
    item->OnTimer(static_cast<void*>(&scene), 100);
    EXPECT_NEAR(noise->m_vLocal.z, head, 1e-9);
    // Notify with bit 1 resolves the names again; the result is the base's.
    EXPECT_EQ(controller->Notify(nullptr, item, 0x2) & 0x2, 0u);
    delete composition;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

TEST(BulletSoundController, ManagersCreateItByKeyword) {
  const uint32_t before = HeapBlocks();
  {
    S3DCompositionManager manager;
    S3DSceneComposer::Controller* made = manager.CreateController(u"bullet_sound");
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetClassName(), "MirelGL::S3DBulletSoundController");
    EXPECT_EQ(made->GetScalar(3), 1.0);
    delete made;
  }
  EXPECT_EQ(HeapBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
