// The player contracts' own code: the two-channel volume forms, the
// listener swap, and the sound player front end without an output and
// with an attached one.
#include <gtest/gtest.h>

#include "common/mirelgl/media/mgl_sound_mixer_line_player.h"
#include "common/mirelgl/media/mgl_sound_player.h"
#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "stub_players.h"

namespace mgl_sound_player_interface_test {

using MirelGL::MGLAudioPlayerInterface;
using MirelGL::MGLSoundPlayer;

// An audio player that records SetVolume and answers GetVolume with a
// chosen status.
class VolumePlayer : public test_support::StubAudioPlayer {
 public:
  VolumePlayer() : test_support::StubAudioPlayer(1) {}
  int32_t GetVolume(float* volumes, uint32_t channels) override {
    asked = channels;
    presetLeft = volumes[0];
    volumes[0] = 0.25f;
    volumes[1] = 0.75f;
    return status;
  }
  int32_t SetVolume(const float* volumes, uint32_t channels) override {
    set.assign(volumes, volumes + channels);
    return 0;
  }

  int32_t status = 0;
  uint32_t asked = 0;
  float presetLeft = 0;
  std::vector<float> set;
};

TEST(SoundPlayerContracts, TwoChannelVolumeForms) {
  VolumePlayer concrete;
  MGLAudioPlayerInterface& player = concrete;  // the forms live on the interface
  EXPECT_EQ(player.SetVolume(0.5f, 0.125f), 0);
  EXPECT_EQ(concrete.set, (std::vector<float>{0.5f, 0.125f}));
  float left = 9, right = 9;
  EXPECT_EQ(player.GetVolume(left, right), 0);
  EXPECT_EQ(concrete.asked, 2u);
  EXPECT_EQ(concrete.presetLeft, 1.0f);
  EXPECT_EQ(left, 0.25f);
  EXPECT_EQ(right, 0.75f);
  concrete.status = 1;  // a failed answer is not written out
  left = right = 9;
  EXPECT_EQ(player.GetVolume(left, right), 1);
  EXPECT_EQ(left, 9.0f);
  EXPECT_EQ(right, 9.0f);
}

class NullListener : public MirelGL::MGLSoundPlayerListener {
 public:
  int32_t OnStream(MirelGL::MGLSoundPlayerInterface*) override { return 0; }
};

TEST(SoundPlayerContracts, FrontEndDefaultsListenerAndOutput) {
  MGLSoundPlayer player;
  NullListener a, b;
  EXPECT_EQ(player.Close(), 0);
  EXPECT_EQ(player.WriteStatic("x", 1), 1);
  EXPECT_EQ(player.PrepareStream(0), 1);
  EXPECT_EQ(player.Write("x", 1), 0u);
  EXPECT_EQ(player.Stop(), 1);
  EXPECT_EQ(player.SeekPosition(0), 1);
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_FALSE(player.IsPaused());
  EXPECT_EQ(player.GetPlayingPosition(), 0);
  EXPECT_EQ(player.SetListener(&a), nullptr);
  EXPECT_EQ(player.SetListener(&b), &a);  // without output: the previous one

  MirelGL::MGLSoundSoftwareMixer mixer;
  auto* line = new MirelGL::MGLSoundMixerLinePlayer(&mixer);
  line->SetListener(&a);
  player.AttachOutput(line, true);
  EXPECT_EQ(player.SetListener(&b), &a);  // with output: the output's previous one
  EXPECT_EQ(line->GetListener(), &b);
  EXPECT_TRUE(player.IsKindOf(&MirelGL::MGLSoundMixerLinePlayer::m_RuntimeClass));
  EXPECT_FALSE(player.IsKindOf(&MGLAudioPlayerInterface::m_RuntimeClass));
  MirelGL::MGLSoundMixerLinePlayer kept(&mixer);
  player.AttachOutput(&kept, false);  // deletes the owned line
  EXPECT_EQ(player.GetOutput(), &kept);
  player.AttachOutput(nullptr, false);  // leaves the unowned one alone
  EXPECT_STREQ(MirelGL::MGLSoundPlayerListener::GetInterfaceClassName(), "MirelGL::MGLSoundPlayerListener");
}

}  // namespace
