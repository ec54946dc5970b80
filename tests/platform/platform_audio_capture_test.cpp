#include "platform/audio_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#if QUILLON_ASAN
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/clock.h"
#include "tests/support/scoped_env.h"

namespace platform_audio_capture_test {

TEST(PlatformAudioCaptureTest, DummyDriverListsACaptureDeviceAndNoMonitor) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  std::vector<std::u16string> names;
  ASSERT_TRUE(platform::ListAudioCaptureDevices(platform::AudioCaptureFlow::capture, &names));
  EXPECT_EQ(platform::CountAudioCaptureDevices(platform::AudioCaptureFlow::capture), names.size());
  EXPECT_EQ(platform::CountAudioCaptureDevices(platform::AudioCaptureFlow::monitor), 0u);
  // No monitor source: nothing to open for loopback.
  EXPECT_EQ(platform::OpenAudioCaptureDevice(platform::AudioCaptureFlow::monitor, 0, nullptr, nullptr, nullptr, nullptr),
            nullptr);
}

// SDL keeps a thread's error text in storage of its own, which it frees
// only for its own threads: a thread of ours that listed the devices and
// ended leaves none of it behind.
TEST(PlatformAudioCaptureTest, AThreadThatListedTheDevicesLeavesNothingBehind) {
#if QUILLON_ASAN
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  std::thread lister([] {
    std::vector<std::u16string> names;
    EXPECT_TRUE(platform::ListAudioCaptureDevices(platform::AudioCaptureFlow::capture, &names));
  });
  lister.join();
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#else
  GTEST_SKIP() << "needs the leak checker";
#endif
}

TEST(PlatformAudioCaptureTest, NoDriverFailsCleanly) {
  ScopedEnv driver("SDL_AUDIODRIVER", "quillon-no-such-driver");
  std::vector<std::u16string> names{u"stale"};
  EXPECT_FALSE(platform::ListAudioCaptureDevices(platform::AudioCaptureFlow::capture, &names));
  EXPECT_TRUE(names.empty());
  platform::AudioCaptureFormat format{44100, 2, 16, false};
  EXPECT_EQ(platform::OpenAudioCaptureDevice(platform::AudioCaptureFlow::capture, 0, &format, nullptr, nullptr, nullptr),
            nullptr);
}

TEST(PlatformAudioCaptureTest, OpensInTheRequestedOrTheDevicesOwnFormat) {
  const std::string path = testing::TempDir() + "capture_input.raw";
  std::vector<uint8_t> pcm(16384);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 7);
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(pcm.data(), 1, pcm.size(), f);
  std::fclose(f);
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv input("SDL_DISKAUDIOFILEIN", path);
  ScopedEnv delay("SDL_DISKAUDIODELAY", "1");

  // Formats the recorders cannot take are refused before any device opens.
  const platform::AudioCaptureFormat bad[] = {{44100, 2, 24, false}, {44100, 0, 16, false}, {0, 2, 16, false}};
  for (const auto& format : bad)
    EXPECT_EQ(platform::OpenAudioCaptureDevice(platform::AudioCaptureFlow::capture, 0, &format, nullptr, nullptr,
                                               nullptr),
              nullptr);

  platform::AudioCaptureFormat requested{22050, 1, 8, false};
  platform::AudioCaptureFormat obtained{};
  platform::AudioCaptureDevice* device = platform::OpenAudioCaptureDevice(
      platform::AudioCaptureFlow::capture, 0, &requested, nullptr, nullptr, &obtained);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(obtained.sampleRate, 22050u);
  EXPECT_EQ(obtained.channels, 1u);
  EXPECT_EQ(obtained.bitsPerSample, 8u);
  EXPECT_FALSE(obtained.isFloat);
  ASSERT_TRUE(platform::StartAudioCapture(device));
  std::vector<uint8_t> got;
  uint8_t piece[1024];
  for (int i = 0; i < 2000 && got.size() < 4096; ++i) {
    const uint32_t n = platform::DequeueAudioCapture(device, piece, sizeof piece);
    got.insert(got.end(), piece, piece + n);
    if (!n) platform::Sleep(2);
  }
  platform::StopAudioCapture(device);
  platform::CloseAudioCaptureDevice(device);
  ASSERT_GE(got.size(), 4096u);
  EXPECT_TRUE(std::equal(got.begin(), got.begin() + 4096, pcm.begin()));

  // The device's own format (the disk driver keeps what it is offered:
  // float stereo) is reported in the recorders' terms.
  device = platform::OpenAudioCaptureDevice(platform::AudioCaptureFlow::capture, 0, nullptr, nullptr, nullptr, &obtained);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(obtained.isFloat);
  EXPECT_EQ(obtained.bitsPerSample, 32u);
  EXPECT_GE(obtained.channels, 1u);
  EXPECT_GT(obtained.sampleRate, 0u);
  platform::CloseAudioCaptureDevice(device);
  std::remove(path.c_str());
}

TEST(PlatformAudioCaptureTest, TestSourceReplacesBothLists) {
  platform::SetAudioCaptureTestSource({u"Mic"}, {u"Monitor of Out", u"Monitor of HDMI"}, {8000, 1, 8, false},
                                      {1, 2, 3});
  std::vector<std::u16string> names;
  ASSERT_TRUE(platform::ListAudioCaptureDevices(platform::AudioCaptureFlow::monitor, &names));
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Monitor of Out", u"Monitor of HDMI"}));
  EXPECT_EQ(platform::CountAudioCaptureDevices(platform::AudioCaptureFlow::capture), 1u);
  platform::AudioCaptureDevice* device =
      platform::OpenAudioCaptureDevice(platform::AudioCaptureFlow::monitor, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(platform::GetQueuedAudioCaptureSize(device), 3u);
  uint8_t out[8];
  EXPECT_EQ(platform::DequeueAudioCapture(device, out, 8), 3u);
  platform::CloseAudioCaptureDevice(device);
  EXPECT_EQ(platform::OpenAudioCaptureDevice(platform::AudioCaptureFlow::monitor, 2, nullptr, nullptr, nullptr, nullptr),
            nullptr);
  platform::ClearAudioCaptureTestSource();
}

}  // namespace
