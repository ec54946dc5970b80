// The graphics library's start-up and close: nesting, what the first start
// builds, what the last close leaves, creation by name across a restart and
// the console streams.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_console_file.h"
#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/mgl_startup.h"
#include "common/mirelgl/window/mgl_virtual_input.h"
#include "common/qlncs/zcs_mirel2_processor.h"
#include "system/s_buffered_file.h"
#include "system/s_system.h"
#include "system/s_text_encoding.h"
#include "object_factory_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/utf8.h"

namespace mgl_startup_test {

using MirelGL::g_countRefMirelGL;
using MirelGL::MGLAudioDecoderManager;
using MirelGL::MGLAudioPlayer;
using MirelGL::MGLDirectSoundPlayer;
using MirelGL::MGLFont;
using MirelGL::MGLImageDecoderManager;
using MirelGL::MGLImageEncoderManager;
using MirelGL::MGLObject;

template <class Array>
std::vector<std::string> ClassNames(Array* array) {
  std::vector<std::string> names;
  if (array)
    for (uint32_t i = 0; i < array->GetLength(); ++i) names.push_back((*array)[i]->GetClassName());
  return names;
}

std::u16string Alias(const char16_t* name) {
  const MSystem::SString* face = MGLFont::m_pFontRemap ? MGLFont::m_pFontRemap->Find(name) : nullptr;
  return face ? std::u16string(face->GetString()) : u"(none)";
}

// Everything the first start builds, as pointers, to see that a nested
// start and close leave them alone.
struct StartedState {
  void* decoders = MGLImageDecoderManager::m_arrayImageDecoder;
  void* encoders = MGLImageEncoderManager::m_arrayImageEncoder;
  void* audioDecoders = MGLAudioDecoderManager::m_arrayAudioDecoder;
  void* out = MirelGL::cout.GetWrappedFile();
  void* in = MirelGL::cin.GetWrappedFile();
  void* audioLock = MGLAudioPlayer::m_pMutexAll;
  void* output = MGLDirectSoundPlayer::m_idsbPrimary;
  void* atomicLock = ZCSMirel2Processor::mutexGlobalAtomic;
  void* quickLock = ZCSMirel2Processor::mutexQuickLock;
  void* leave = ZCSMirel2Processor::signalLeave;
  void* unlocked = ZCSMirel2Processor::signalUnlocked;
  void* fonts = MGLFont::m_pFontRemap;
  bool operator==(const StartedState&) const = default;
};

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(g_countRefMirelGL.load(), 0); }
  void TearDown() override {
    while (g_countRefMirelGL.load() > 0) MGLShutdown();
  }
  ScopedEnv m_audio{"SDL_AUDIODRIVER", "dummy"};
};

TEST_F(StartupTest, FirstStartBuildsNestedStartsOnlyCount) {
  const int32_t systemBase = MSystem::GetInitializeCount();
  MGLStartup();
  EXPECT_EQ(g_countRefMirelGL.load(), 1);
  // One reference of the start, one of the virtual machine's globals.
  EXPECT_EQ(MSystem::GetInitializeCount(), systemBase + 2);

  // Registries in order of search: the system raster codecs (GDI+) first
  // among the decoders and last among the encoders, the ZRI decoder after
  // AVI, the ZRI encoder at the head.
  EXPECT_EQ(ClassNames(MGLImageDecoderManager::m_arrayImageDecoder),
            (std::vector<std::string>{"MirelGL::MGLGdiplusImageDecoder", "MirelGL::MGLAVIImageDecoder",
                                      "MirelGL::MGLZRImageDecoder", "MirelGL::MGLWindowsBitmapDecoder",
                                      "MirelGL::MGLTGAImageDecoder", "MirelGL::MGLPSDImageDecoder"}));
  EXPECT_EQ(ClassNames(MGLImageEncoderManager::m_arrayImageEncoder),
            (std::vector<std::string>{"MGLZRImageEncoder", "MirelGL::MGLWindowsBitmapEncoder",
                                      "MirelGL::MGLGdiplusImageEncoder"}));
  EXPECT_EQ(ClassNames(MGLAudioDecoderManager::m_arrayAudioDecoder),
            (std::vector<std::string>{"MirelGL::MGLWaveFormAudioDecoder", "MirelGL::MGLQMAAudioDecoder"}));

  // Console streams: owned console files, Shift-JIS on the engine's side.
  for (MSystem::SSyncBufferedFile* stream : {&MirelGL::cout, &MirelGL::cin}) {
    ASSERT_NE(stream->GetWrappedFile(), nullptr);
    EXPECT_TRUE(stream->GetWrappedFile()->IsKindOf(&MirelGL::MGLConsoleFile::m_RuntimeClass));
    EXPECT_EQ(stream->GetTextEncoding(), MSystem::encodingShiftJIS);
  }

  EXPECT_EQ(Alias(u"Default"), u"ＭＳ Ｐゴシック");
  EXPECT_EQ(Alias(u"FixedDefault"), u"ＭＳ ゴシック");

  // The sound device opens at the first sound, not here.
  EXPECT_EQ(MGLDirectSoundPlayer::m_idsound, nullptr);
  EXPECT_EQ(MGLDirectSoundPlayer::m_idsbPrimary, nullptr);

  ASSERT_NE(MGLAudioPlayer::m_pMutexAll, nullptr);
  ASSERT_NE(ZCSMirel2Processor::signalLeave, nullptr);
  ASSERT_NE(ZCSMirel2Processor::signalUnlocked, nullptr);
  EXPECT_EQ(ZCSMirel2Processor::signalLeave->GetValue(), 0);
  EXPECT_EQ(ZCSMirel2Processor::signalUnlocked->GetValue(), 0);

  const StartedState started;
  MGLStartup();
  EXPECT_EQ(g_countRefMirelGL.load(), 2);
  EXPECT_EQ(MSystem::GetInitializeCount(), systemBase + 3);
  EXPECT_EQ(StartedState(), started);
  MGLShutdown();
  EXPECT_EQ(g_countRefMirelGL.load(), 1);
  EXPECT_EQ(MSystem::GetInitializeCount(), systemBase + 2);
  EXPECT_EQ(StartedState(), started);

  MGLShutdown();
  EXPECT_EQ(g_countRefMirelGL.load(), 0);
  EXPECT_EQ(MSystem::GetInitializeCount(), systemBase);
  const StartedState none{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  EXPECT_EQ(StartedState(), none);
  EXPECT_EQ(MGLDirectSoundPlayer::m_idsound, nullptr);
  EXPECT_EQ(MGLFont::m_pFontStock, nullptr);
  EXPECT_EQ(MGLObject::s_pFirstObjectCreatorPair, nullptr);
}

TEST_F(StartupTest, UnmatchedCloseChangesNothing) {
  const int32_t systemBase = MSystem::GetInitializeCount();
  MGLShutdown();
  EXPECT_EQ(g_countRefMirelGL.load(), 0);
  EXPECT_EQ(MSystem::GetInitializeCount(), systemBase);
  // The next start is still a first one.
  MGLStartup();
  EXPECT_NE(MGLImageDecoderManager::m_arrayImageDecoder, nullptr);
  MGLShutdown();
  EXPECT_EQ(MGLImageDecoderManager::m_arrayImageDecoder, nullptr);
}

std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
  for (MGLObject::ObjectCreatorPair* p = MGLObject::s_pFirstObjectCreatorPair; p; p = p->pNext)
    names.push_back(p->pszClassName);
  return names;
}

bool Creates(const char16_t* name) {
  ZSLObject* object = MGLObject::CreateObjectByName(name);
  delete object;
  return object != nullptr;
}

TEST_F(StartupTest, CreationByNameSurvivesRestart) {
  // A class an application registered before the library started.
  MGLObject::RegisterObjectCreator("Test::Application", []() -> ZSLObject* { return new MGLObject; });
  MGLStartup();
  const std::vector<std::string> listed = ListedNames();
  EXPECT_EQ(listed.front(), "Test::Application");
  MGLShutdown();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    MGLStartup();
    for (const char16_t* name : {u"MirelGL::MGLVirtualInput", u"MirelGL::MGLSprite", u"Test::Application"})
      EXPECT_TRUE(Creates(name));
    MGLShutdown();
    EXPECT_EQ(MGLObject::s_pFirstObjectCreatorPair, nullptr);
    // The built-in table keeps its creators; a name only on the list waits
    // for the next start.
    EXPECT_TRUE(Creates(u"MirelGL::MGLVirtualInput"));
    EXPECT_FALSE(Creates(u"Test::Application"));
  }
  // No restart listed a pair twice or lost one.
  MGLStartup();
  EXPECT_EQ(ListedNames(), listed);
  MGLShutdown();
}

TEST_F(StartupTest, SoundDeviceOpensAtFirstUseInTheDefaultFormat) {
  MGLStartup();
  EXPECT_EQ(MGLDirectSoundPlayer::m_idsound, nullptr);
  platform::AudioOutputDevice* device = MGLDirectSoundPlayer::GetPrimaryDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(MGLDirectSoundPlayer::GetPrimaryDevice(), device);  // opened once
  ASSERT_NE(MGLDirectSoundPlayer::m_idsound, nullptr);
  EXPECT_STREQ(platform::GetAudioOutputDriverName(MGLDirectSoundPlayer::m_idsound), "dummy");
  platform::AudioOutputFormat format = platform::GetAudioOutputFormat(device);
  EXPECT_EQ(format.sampleRate, 44100u);
  EXPECT_EQ(format.channels, 2);
  EXPECT_EQ(format.bitsPerSample, 16);
  MGLShutdown();
  EXPECT_EQ(MGLDirectSoundPlayer::m_idsound, nullptr);
  EXPECT_EQ(MGLDirectSoundPlayer::m_idsbPrimary, nullptr);
}

// Threads making the first sound at once open one device and all get it;
// a released device is opened again by the next sound, and so is the one
// of a second start-up.
TEST_F(StartupTest, FirstSoundFromManyThreadsOpensOneDevice) {
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "first start-up" : "second start-up");
    MGLStartup();
    for (int round = 0; round < 2; ++round) {
      ASSERT_EQ(MGLDirectSoundPlayer::m_idsbPrimary, nullptr);
      constexpr int kThreads = 6;
      std::atomic<bool> go{false};
      std::vector<platform::AudioOutputDevice*> seen(kThreads, nullptr);
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
          while (!go.load()) std::this_thread::yield();
          seen[size_t(i)] = MGLDirectSoundPlayer::GetPrimaryDevice();
        });
      go = true;
      for (std::thread& t : threads) t.join();
      ASSERT_NE(seen[0], nullptr);
      for (platform::AudioOutputDevice* device : seen) EXPECT_EQ(device, seen[0]);
      EXPECT_EQ(MGLDirectSoundPlayer::m_idsbPrimary, seen[0]);
      EXPECT_EQ(MGLDirectSoundPlayer::ReleaseDirectSound(), 0);
      EXPECT_EQ(MGLDirectSoundPlayer::m_idsound, nullptr);
    }
    EXPECT_NE(MGLDirectSoundPlayer::GetPrimaryDevice(), nullptr);
    MGLShutdown();
    EXPECT_EQ(MGLDirectSoundPlayer::m_idsbPrimary, nullptr);
    EXPECT_EQ(MGLDirectSoundPlayer::m_idsound, nullptr);
  }
}

TEST_F(StartupTest, NoAudioDriverLeavesFormatUnset) {
  ScopedEnv none("SDL_AUDIODRIVER", "quillon-no-such-driver");
  MGLStartup();
  EXPECT_EQ(MGLDirectSoundPlayer::GetPrimaryDevice(), nullptr);
  EXPECT_EQ(MGLDirectSoundPlayer::m_idsound, nullptr);
  EXPECT_EQ(MGLDirectSoundPlayer::m_idsbPrimary, nullptr);
  // The rest of the library is up all the same.
  EXPECT_NE(MGLAudioPlayer::m_pMutexAll, nullptr);
  EXPECT_NE(MGLImageEncoderManager::m_arrayImageEncoder, nullptr);
  MGLShutdown();
  EXPECT_EQ(MGLAudioPlayer::m_pMutexAll, nullptr);
}

TEST_F(StartupTest, CoutWritesShiftJISAsUtf8) {
  // The console file takes the descriptor at start-up, so capture first.
  ::testing::internal::CaptureStdout();
  MGLStartup();
  MirelGL::cout << u"日本語" << u"\n";
  // Raw Shift-JIS with a character split between two flushed writes.
  const char* sjis = "表示";
  MirelGL::cout.Write(sjis, 1);
  MirelGL::cout.Flush();
  MirelGL::cout.Write(sjis + 1, 3);
  MirelGL::cout.Flush();
  MGLShutdown();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), U8(u8"日本語\n表示"));
}

// Pairs registered while the library is closed stay ahead of the parked
// ones when those are linked back.
TEST(ObjectCreatorList, RelinkKeepsNewerPairsFirst) {
  factory_test::SetAsideCreators aside;
  auto make = []() -> ZSLObject* { return nullptr; };
  MGLObject::RegisterObjectCreator("Test::Old", make);
  MGLObject::UnlinkObjectCreators();
  EXPECT_TRUE(ListedNames().empty());
  MGLObject::RegisterObjectCreator("Test::New", make);
  MGLObject::RelinkObjectCreators();
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"Test::New", "Test::Old"}));
  // Releasing takes parked pairs too.
  MGLObject::UnlinkObjectCreators();
  MGLObject::ReleaseObjectCreators();
  EXPECT_EQ(MGLObject::s_pFirstObjectCreatorPair, nullptr);
  EXPECT_EQ(MGLObject::s_pParkedObjectCreatorPairs, nullptr);
}

}  // namespace
