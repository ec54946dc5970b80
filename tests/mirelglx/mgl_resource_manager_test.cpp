// The resource manager: an owning, name-sorted table of images and sounds.
#include <gtest/gtest.h>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/sprite/mgl_resource_manager.h"

namespace mgl_resource_manager_test {

using MirelGL::MGLAudioPlayer;
using MirelGL::MGLImage;
using MirelGL::MGLImageObject;
using MirelGL::MGLResourceManager;
using MirelGL::MGLResourceProducer;
using MSystem::SSmartReference;
using MSystem::SSyncReference;

TEST(ResourceManager, ImagesAndSoundsAnswerTheirOwnCasts) {
  MGLResourceManager manager;
  auto* sound = new MGLAudioPlayer;
  auto* image = new MGLImage;
  EXPECT_EQ(manager.AddResource(u"se", sound), 0);
  EXPECT_EQ(manager.AddResource(u"bg", image), 0);

  EXPECT_EQ(manager.GetImage(u"se"), nullptr);
  EXPECT_EQ(manager.GetResource(u"se"), sound);
  EXPECT_EQ(manager.GetSound(u"se"), sound);
  EXPECT_EQ(manager.GetImage(u"bg"), image);
  EXPECT_EQ(manager.GetSound(u"bg"), nullptr);
  EXPECT_EQ(manager.GetResource(u"none"), nullptr);
  EXPECT_EQ(manager.GetResource(nullptr), nullptr);
  ASSERT_EQ(manager.GetResourceTable().GetLength(), 2u);
  EXPECT_TRUE(manager.GetResourceTable().GetTagAt(0) == u"bg");
}

TEST(ResourceManager, RemovalAndReplacementDeleteTheObjects) {
  MGLResourceManager manager;
  auto* first = new MGLImage;
  SSyncReference watchFirst(first);
  manager.AddResource(u"a", first);
  manager.AddResource(u"b", new MGLImage);

  EXPECT_EQ(manager.RemoveResource(u"absent"), 0);
  EXPECT_EQ(manager.GetResourceTable().GetLength(), 2u);

  // The very object again: kept alive, nothing changes.
  manager.AddResource(u"a", first);
  EXPECT_EQ(watchFirst.GetTarget(), first);
  EXPECT_EQ(manager.GetImage(u"a"), first);

  auto* second = new MGLImage;
  manager.AddResource(u"a", second);
  EXPECT_EQ(watchFirst.GetTarget(), nullptr);  // the first object died
  EXPECT_EQ(manager.GetImage(u"a"), second);
  EXPECT_EQ(manager.GetResourceTable().GetLength(), 2u);

  SSyncReference watchSecond(second);
  EXPECT_EQ(manager.RemoveResource(u"a"), 0);
  EXPECT_EQ(watchSecond.GetTarget(), nullptr);
  manager.RemoveAllResources();
  EXPECT_EQ(manager.GetResourceTable().GetLength(), 0u);
}

TEST(ResourceManager, ReleaseUnusedKeepsReferencedObjects) {
  MGLResourceManager manager;
  const char16_t* names[] = {u"a", u"b", u"c", u"d", u"e"};
  for (const char16_t* name : names) manager.AddResource(name, new MGLImage);
  SSmartReference<MGLImageObject> keepB(manager.GetImage(u"b"));
  SSmartReference<MGLImageObject> keepE(manager.GetImage(u"e"));
  manager.ReleaseUnusedResources();
  ASSERT_EQ(manager.GetResourceTable().GetLength(), 2u);
  EXPECT_EQ(manager.GetImage(u"b"), keepB.Get());
  EXPECT_EQ(manager.GetImage(u"e"), keepE.Get());
  keepB.ReleaseReference();
  manager.ReleaseUnusedResources();
  EXPECT_EQ(manager.GetImage(u"b"), nullptr);
  EXPECT_NE(manager.GetImage(u"e"), nullptr);
}

// An entry's object counts the last-reference calls it gets.
class CountingObject : public MSystem::SObject {
 public:
  explicit CountingObject(int* calls) : m_calls(calls) { HearLastReference(); }
  void OnReleasedLastReference() override { ++*m_calls; }

 private:
  int* m_calls;
};

// A user's reference let go is never the last one while the table holds
// the object: the last-reference call would reach an object that the
// table may be deleting on another thread at that moment.
TEST(ResourceManager, AUsersReleaseNeverCallsIntoATableObject) {
  int calls = 0;
  auto* object = new CountingObject(&calls);
  {
    MGLResourceManager manager;
    manager.AddResource(u"x", object);
    SSyncReference user(object);
    user.ReleaseReference();
    EXPECT_EQ(calls, 0);
    // Entered again, under another name, then replaced: still the table's.
    manager.AddResource(u"x", object);
    SSyncReference second(object);
    manager.AddResource(u"y", new MGLImage);
    second.ReleaseReference();
    EXPECT_EQ(calls, 0);
    manager.ReleaseUnusedResources();
    EXPECT_EQ(manager.GetResourceTable().GetLength(), 0u);
  }
  EXPECT_EQ(calls, 0);
}

TEST(ResourceManager, MadeByNameAndSeenAsProducer) {
  ZSLObject* made = MirelGL::MGLObject::CreateObjectByName(u"MirelGL::MGLResourceManager");
  ASSERT_NE(made, nullptr);
  // Two ZSLObject bases: the cast answers the MGLObject part.
  auto* manager = static_cast<MGLResourceManager*>(
      static_cast<MirelGL::MGLObject*>(made->DynamicCast(&MGLResourceManager::m_RuntimeClass)));
  ASSERT_NE(manager, nullptr);
  EXPECT_TRUE(made->IsKindOf(&MGLResourceProducer::m_RuntimeClass));
  EXPECT_TRUE(made->IsKindOf(&MirelGL::MGLObject::m_RuntimeClass));
  EXPECT_FALSE(made->IsKindOf(&MGLImageObject::m_RuntimeClass));
  auto* producer = reinterpret_cast<MGLResourceProducer*>(made->DynamicCast(&MGLResourceProducer::m_RuntimeClass));
  EXPECT_EQ(producer, static_cast<MGLResourceProducer*>(manager));

  auto* image = new MGLImage;
  manager->AddResource(u"x", image);
  {
    // A smart reference held through the producer interface reaches the
    // same manager, and the producer hands out the stored object.
    SSmartReference<MGLResourceProducer> ref(producer);
    ASSERT_EQ(ref.Get(), producer);
    EXPECT_EQ(ref->GetResource(u"x"), image);
    EXPECT_EQ(ref.GetTarget(), static_cast<MSystem::SObject*>(static_cast<MirelGL::MGLObject*>(manager)));
  }
  delete manager;
}

}  // namespace
