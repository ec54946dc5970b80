// The movie-player contract's records: kind and cast answers through the
// audio player chain, the listener interface's name-address cast, and the
// script error table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/mirelgl/media/mgl_media_player_interface.h"
#include "stub_players.h"

namespace mgl_media_player_interface_test {

using MirelGL::MGLAudioPlayerInterface;
using MirelGL::MGLMediaPlayerFrameNotification;
using MirelGL::MGLMediaPlayerInterface;

// Passes 1 to the stub base. The listener swap test below expects that same 1 back from
// GetVideoSize and DrawVideo.
class EmptyMediaPlayer : public test_support::StubMediaPlayer {
 public:
  EmptyMediaPlayer() : StubMediaPlayer(1) {}
};

// Both callbacks ignore the player pointer and just count. The tests here need the object for its
// address: casts and listener swaps are checked by comparing pointers.
class CountingListener : public MGLMediaPlayerFrameNotification {
 public:
  void OnUpdateFrame(MGLMediaPlayerInterface*) override { ++frames; }
  void OnEndOfStream(MGLMediaPlayerInterface*) override { ++ends; }
  int frames = 0;
  int ends = 0;
};

// IsKindOf and DynamicCast have to agree: a yes from the first goes with the object's own address
// from the second, and a no goes with null.
TEST(MediaPlayerInterface, KindAndCastFollowTheAudioPlayerChain) {
  EmptyMediaPlayer player;
  EXPECT_STREQ(MGLMediaPlayerInterface::m_RuntimeClass.m_pszClassName, "MirelGL::MGLMediaPlayerInterface");
  EXPECT_EQ(MGLMediaPlayerInterface::m_RuntimeClass.m_pBaseClass, &MGLAudioPlayerInterface::m_RuntimeClass);
  EXPECT_EQ(MGLMediaPlayerInterface::m_RuntimeClass.m_pfnCreateObject, nullptr);
  // Runs from the media interface down to the root object. The loop streams the class name into
  // its checks, because a failure in a shared line would not tell which kind broke it.
  const ZSLRuntimeClass* kinds[] = {&MGLMediaPlayerInterface::m_RuntimeClass,
                                    &MGLAudioPlayerInterface::m_RuntimeClass, &MSystem::SObject::m_RuntimeClass,
                                    &ZSLObject::m_RuntimeClass};
  for (const ZSLRuntimeClass* rc : kinds) {
    EXPECT_TRUE(player.IsKindOf(rc)) << rc->m_pszClassName;
    EXPECT_EQ(player.DynamicCast(rc), &player) << rc->m_pszClassName;
  }
  // The negative case: a cast that handed back the object for whatever class it was asked about
  // would pass the loop above and fail here.
  EXPECT_FALSE(player.IsKindOf(&MirelGL::MGLSoundPlayerInterface::m_RuntimeClass));
  EXPECT_EQ(player.DynamicCast(&MirelGL::MGLSoundPlayerInterface::m_RuntimeClass), nullptr);
}

TEST(MediaPlayerInterface, ListenerRecordAndNameAddressCast) {
  CountingListener listener;
  const ZSLRuntimeClass* rc = MGLMediaPlayerFrameNotification::GetInterfaceClass();
  EXPECT_STREQ(rc->m_pszClassName, "MirelGL::MGLMediaPlayerFrameNotification");
  EXPECT_EQ(rc->m_pBaseClass, nullptr);
  EXPECT_TRUE(MGLMediaPlayerFrameNotification::IsInterfaceClass(rc));
  EXPECT_FALSE(MGLMediaPlayerFrameNotification::IsInterfaceClass(&MGLMediaPlayerInterface::m_RuntimeClass));
  // The name pointer has to come from GetInterfaceClassName. A literal with the same letters typed
  // here might or might not share that address.
  EXPECT_EQ(MGLMediaPlayerFrameNotification::FromClassName(
                &listener, MGLMediaPlayerFrameNotification::GetInterfaceClassName()),
            &listener);
  // An equal text elsewhere is not the name: the cast compares addresses.
  std::string copy = "MirelGL::MGLMediaPlayerFrameNotification";
  // The string keeps its characters in its own buffer, so c_str() differs from the interface's
  // name pointer even though strcmp would find the two equal.
  EXPECT_EQ(MGLMediaPlayerFrameNotification::FromClassName(&listener, copy.c_str()), nullptr);
}

// SetNotificationListener returns the listener it replaces: null at first, then a, then b. The
// last call passes null, so the player, which is declared first and destroyed last, holds no
// pointer to a or b once they are gone.
TEST(MediaPlayerInterface, ListenerSwapAnswersThePreviousOne) {
  EmptyMediaPlayer player;
  CountingListener a, b;
  // Calling through the base reference checks the contract as a client holding just the interface
  // would use it.
  MGLMediaPlayerInterface& contract = player;
  EXPECT_EQ(contract.SetNotificationListener(&a), nullptr);
  EXPECT_EQ(contract.SetNotificationListener(&b), &a);
  EXPECT_EQ(contract.SetNotificationListener(nullptr), &b);
  MirelGL::MGLSize size;
  EXPECT_EQ(contract.GetVideoSize(&size), 1);
  EXPECT_EQ(contract.DrawVideo(nullptr, nullptr, 0, 0), 1);
}

TEST(MediaPlayerInterface, ScriptErrorTable) {
  using E = MirelGL::MGLMediaPlayerScriptError;
  const std::pair<E, const char*> rows[] = {
      {E::GetVideoSizeThis, "invalid this pointer at MediaPlayer::GetVideoSize"},
      {E::GetVideoSizeSize, "invalid pointer for sizeVideo at MediaPlayer::GetVideoSize"},
      {E::SetVideoViewThis, "invalid this pointer at MediaPlayer::SetVideoView"},
      {E::SetVideoViewRect, "invalid pointer for rectVideo at MediaPlayer::SetVideoView"},
      {E::DrawVideoThis, "invalid this pointer at MediaPlayer::DrawVideo"},
      {E::DrawVideoRect, "invalid pointer for rectDst at MediaPlayer::DrawVideo"},
      {E::SetNotificationListenerThis, "invalid this pointer at MediaPlayer::SetNotificationListener"},
  };
  // The texts are compared by content, so the table may return a pointer other than the literals
  // listed here.
  for (const auto& [error, text] : rows) EXPECT_STREQ(MirelGL::GetMediaPlayerScriptError(error), text);
}

}  // namespace
