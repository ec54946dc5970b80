// The audio output's primary format: opened on demand, changed in place, a
// refused format leaves the one before, no driver leaves it unset.
#include <gtest/gtest.h>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "tests/support/scoped_env.h"

namespace mgl_audio_player_test {

using MirelGL::MGLDirectSoundPlayer;
using MirelGL::MGLSoundFormat;

// Reads the shared static on each call, so it reports the format in force after a reopen or a
// refusal.
platform::AudioOutputFormat Current() { return platform::GetAudioOutputFormat(MGLDirectSoundPlayer::m_idsbPrimary); }

TEST(PrimaryAudioFormat, SetChangeRefuseRelease) {
  // Set before the first open, because SDL picks its driver from this variable when audio starts;
  // the dummy driver needs no sound hardware.
  ScopedEnv audio("SDL_AUDIODRIVER", "dummy");
  ASSERT_EQ(MGLDirectSoundPlayer::m_idsbPrimary, nullptr);
  ASSERT_EQ(MGLDirectSoundPlayer::InitializeDirectSound({0, 44100, 2, 16}), 0);
  ASSERT_NE(MGLDirectSoundPlayer::m_idsound, nullptr);
  platform::AudioOutputDevice* device = MGLDirectSoundPlayer::m_idsbPrimary;
  ASSERT_NE(device, nullptr);

  EXPECT_EQ(MGLDirectSoundPlayer::InitializeDirectSound({0, 22050, 1, 8}), 0);
  EXPECT_EQ(MGLDirectSoundPlayer::m_idsbPrimary, device);  // the same output, reopened
  EXPECT_EQ(Current().sampleRate, 22050u);
  EXPECT_EQ(Current().channels, 1);
  EXPECT_EQ(Current().bitsPerSample, 8);

  // Each entry breaks one field of an otherwise plausible format: 24 bits, a rate of 0, no
  // channels, nine channels. The result must be 1, with the 22050 Hz, 8-bit format still in force.
  const MGLSoundFormat refused[] = {{0, 44100, 2, 24}, {0, 0, 2, 16}, {0, 44100, 0, 16}, {0, 44100, 9, 16}};
  for (const MGLSoundFormat& format : refused) {
    SCOPED_TRACE(format.bitsPerSample);
    EXPECT_EQ(MGLDirectSoundPlayer::InitializeDirectSound(format), 1);
    EXPECT_EQ(Current().sampleRate, 22050u);
    EXPECT_EQ(Current().bitsPerSample, 8);
  }

  // Both pointers are static and outlive the test, so without this release the null checks of
  // another test in the same process could meet an open device.
  MGLDirectSoundPlayer::ReleaseDirectSound();
  EXPECT_EQ(MGLDirectSoundPlayer::m_idsbPrimary, nullptr);
  EXPECT_EQ(MGLDirectSoundPlayer::m_idsound, nullptr);
}

TEST(PrimaryAudioFormat, NoDriverLeavesBothUnset) {
  ScopedEnv audio("SDL_AUDIODRIVER", "quillon-no-such-driver");
  EXPECT_EQ(MGLDirectSoundPlayer::InitializeDirectSound({0, 44100, 2, 16}), 1);
  EXPECT_EQ(MGLDirectSoundPlayer::m_idsound, nullptr);
  EXPECT_EQ(MGLDirectSoundPlayer::m_idsbPrimary, nullptr);
}

}  // namespace
