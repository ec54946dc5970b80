#include "platform/sdl_audio_subsystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_capture.h"
#include "platform/audio_output.h"
#include "platform/ui_thread.h"
#include "tests/support/scoped_env.h"

namespace platform_sdl_audio_subsystem_test {

// Output and capture start and stop the one audio subsystem from many
// threads at once: it stays up while anyone holds it and goes down after
// the last user.
TEST(PlatformSdlAudioSubsystemTest, OutputAndCaptureOnManyThreadsShareOneCount) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  ASSERT_FALSE(platform::IsSdlAudioRunning());
  platform::AudioOutputSystem* holder = platform::OpenAudioOutputSystem();
  ASSERT_NE(holder, nullptr);

  std::atomic<int> downWhileHeld{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        if ((t + i) % 2 == 0) {
          platform::AudioOutputSystem* system = platform::OpenAudioOutputSystem();
          if (!system) {
            ++failures;
            continue;
          }
          if (!platform::IsSdlAudioRunning()) ++downWhileHeld;
          platform::CloseAudioOutputSystem(system);
        } else {
          std::vector<std::u16string> names;
          if (!platform::ListAudioCaptureDevices(platform::AudioCaptureFlow::capture, &names)) ++failures;
        }
        if (!platform::IsSdlAudioRunning()) ++downWhileHeld;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(downWhileHeld.load(), 0);
  EXPECT_TRUE(platform::IsSdlAudioRunning());

  platform::CloseAudioOutputSystem(holder);
  EXPECT_FALSE(platform::IsSdlAudioRunning());

  // A single user after all that starts and stops it again.
  std::vector<std::u16string> names;
  EXPECT_TRUE(platform::ListAudioCaptureDevices(platform::AudioCaptureFlow::capture, &names));
  EXPECT_FALSE(platform::IsSdlAudioRunning());
}

// A release without an acquire is ignored rather than stopping the
// subsystem under another user.
TEST(PlatformSdlAudioSubsystemTest, AnUnmatchedReleaseLeavesOtherUsersAlone) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  platform::ReleaseSdlAudio();
  ASSERT_TRUE(platform::AcquireSdlAudio());
  EXPECT_TRUE(platform::IsSdlAudioRunning());
  platform::ReleaseSdlAudio();
  EXPECT_FALSE(platform::IsSdlAudioRunning());
}

// Stopping the UI thread ends the video side only: sound that is playing
// keeps its subsystem.
TEST(PlatformSdlAudioSubsystemTest, StoppingTheUiThreadLeavesSoundRunning) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  platform::AudioOutputSystem* holder = platform::OpenAudioOutputSystem();
  ASSERT_NE(holder, nullptr);
  const bool wasRunning = platform::IsUiThreadRunning();
  if (!wasRunning) {
    ASSERT_TRUE(platform::StartUiThread("offscreen"));
    platform::StopUiThread();
    EXPECT_TRUE(platform::IsSdlAudioRunning());
  }
  platform::CloseAudioOutputSystem(holder);
  EXPECT_FALSE(platform::IsSdlAudioRunning());
}

}  // namespace
