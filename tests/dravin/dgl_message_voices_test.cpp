// Message voices on real files through the dummy audio driver: the ".qma"
// default, the ".wmk" marks beside the voice, the character's volume line,
// "voices" up to the first gap, and stops that fade.
#include <gtest/gtest.h>

#include <string>

#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dgl_message_processor.h"
#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "dravin/dravin_kernel_support.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_xml_document.h"
#include "tests/mirelgl/wave_builder.h"

namespace dgl_message_voices_test {

using DravinGL::DGLMessageProcessor;
using DravinGL::ScriptValue;

// Voices from files, no window.
class FileVoiceProcessor : public DGLMessageProcessor {
 public:
  // These three overrides leave the processor with no window and no clicks, so a test exercises
  // voices alone.
  UIMessage* GetMessageWindow(const char16_t*) override { return nullptr; }
  bool IsClickOn(int32_t) override { return false; }
  void ResetClick(int32_t) override {}
};

// Members are built in declared order before SetUp, so the audio driver variable is set before any
// audio code runs. m_voices is destroyed before m_dir, whose files it plays.
class MessageVoices : public dravin_test::KernelTest {
 protected:
  void SetUp() override {
    // The mutexes come first and the decoder manager second, and TearDown undoes them in reverse
    // once the kernel is closed.
    MirelGL::MGLAudioPlayer::CreateMutexAll();
    MirelGL::MGLAudioDecoderManager::Initialize();
    KernelTest::SetUp();
    AddProcessor("p")->m_logFrames = false;
    m_kernel->AddProcessor(&m_voices);
    // 20 s of 22.05 kHz mono: still playing while the test looks.
    for (const char* name : {"m001.qma", "m002.qma", "m003.qma"})
      wave_test::WriteFile(Path(name), wave_test::Pcm(1, 22050, 16, 22050 * 2 * 20));
    // "late" sits far beyond the end of a clip of 22050 * 20 = 441000 samples, so it cannot be
    // reached while the voice plays, whereas "start" is at 0.
    dravin_test::WriteFile(Path("m001.wmk"),
                           "<?xml version=\"1.0\"?><marks><mark name=\"start\" pos=\"0\"/>"
                           "<mark name=\"late\" pos=\"1000000000000\" length=\"5\"/></marks>");
    MSystem::SXMLDocument configuration;
    // The lead "m0" is a prefix of m001, m002 and m003, which ties those files to this character.
    // A parse failure ends SetUp here, and gtest then skips the test body but still runs TearDown.
    ASSERT_EQ(configuration.ParseText(u"<c><character_definition><character id=\"m\" voice_file_lead=\"m0\""
                                      u" volume_line=\"2\"><voice_file_filter><filter usage=\"%s\\\"/>"
                                      u"</voice_file_filter></character></character_definition></c>",
                                      nullptr),
              0);
    m_kernel->LoadConfiguration(configuration.GetChildTag(MSystem::SXMLDocument::tagElement, u"c"));
  }
  void TearDown() override {
    m_voices.StopAllVoices(0);
    m_voices.OnFrame();
    m_kernel->Close();
    KernelTest::TearDown();
    // Waits for the fade procedure before the mutexes are deleted. This is an EXPECT, so a timeout
    // is reported and the remaining cleanup still runs.
    EXPECT_TRUE(test_support::Eventually("the fade procedure to end",
                                         [] { return !MirelGL::MGLAudioPlayer::IsFadeProcedureRunning(); }));
    MirelGL::MGLAudioDecoderManager::Finalize();
    MirelGL::MGLAudioPlayer::DeleteMutexAll();
  }
  std::string Path(const std::string& name) { return m_dir.Path() + "/" + name; }
  void Start(const std::string& code) {
    AddModule(u"main", code);
    m_kernel->CreateThread(u"main", nullptr, ScriptValue(), u"t");
  }
  // Returns the 1-based frame on which ExecuteFrame first gave 2, or -1 if that did not happen
  // within the limit.
  int Run(int limit) {
    for (int frame = 1; frame <= limit; ++frame)
      if (m_kernel->ExecuteFrame() == 2) return frame;
    return -1;
  }

  ScopedEnv m_audio{"SDL_AUDIODRIVER", "dummy"};
  TempDir m_dir;
  FileVoiceProcessor m_voices;
};

TEST_F(MessageVoices, AVoiceWithoutExtensionPlaysItsQmaWithTheMarksBesideIt) {
  DGLMessageProcessor::Voice voice;
  m_voices.PlayVoice(voice, dravin_test::Wide(Path("m001")).c_str(), 0);
  ASSERT_TRUE(voice.Get());
  EXPECT_EQ(dravin_test::Narrow(voice.Get()->GetFile()), Path("m001.qma"));
  ASSERT_NE(voice.GetMarkTable(), nullptr);
  EXPECT_EQ(voice.GetMarkTable()->GetCount(), 2u);
  EXPECT_EQ(voice.FindMark(u"late")->length, 5);
  ASSERT_NE(voice.GetCharacter(), nullptr);
  // Line 2 + base 7 = line 9, with the fixed lines.
  EXPECT_EQ(voice.GetAudioPlayer()->GetVolumeLineMask(), 0x43u | (1u << 9));
  // Playback does not have to be running when PlayVoice returns, so this polls before the mark
  // checks, which depend on a playing voice.
  ASSERT_TRUE(test_support::Eventually("the voice to play", [&] { return voice.IsPlaying(); }));
  EXPECT_TRUE(m_voices.IsVoiceMarkReached(u"start"));
  EXPECT_FALSE(m_voices.IsVoiceMarkReached(u"late"));
  EXPECT_FALSE(m_voices.IsVoiceMarkReached(u"unknown"));  // held until the voice ends
  // A voice without a mark file has no table.
  DGLMessageProcessor::Voice other;
  m_voices.PlayVoice(other, dravin_test::Wide(Path("m002.qma")).c_str(), 0);
  ASSERT_TRUE(other.Get());
  EXPECT_EQ(other.GetMarkTable(), nullptr);
  m_voices.StopAllVoices(0);
  // Stopping through the processor also empties the Voice object the caller holds.
  EXPECT_FALSE(voice.Get());
  EXPECT_TRUE(m_voices.IsVoiceMarkReached(u"late"));  // nothing plays
}

TEST_F(MessageVoices, VoicesPlayUpToTheFirstGapAndAStopFadesThemOut) {
  // src1 is left out although the file for src2 exists, so only the gap can keep m003 from
  // playing. One fading voice below, not two, shows that it never started.
  Start("<voices src0=\"" + Path("m001") + "\" src2=\"" + Path("m003") + "\"/><voice_stop/><voice_sync/>");
  EXPECT_EQ(Run(2), 1);  // the fading voice does not hold "voice_sync"
  EXPECT_EQ(m_voices.GetPlayingVoiceCount(), 0u);
  EXPECT_EQ(m_voices.GetFadingVoiceCount(), 1u);
}

TEST_F(MessageVoices, AMissingFileGivesAnEmptyVoice) {
  DGLMessageProcessor::Voice voice;
  m_voices.PlayVoice(voice, dravin_test::Wide(Path("absent")).c_str(), 0);
  EXPECT_FALSE(voice.Get());
  EXPECT_EQ(voice.GetSampleFrequency(), 1);
  // With no player inside, start, stop and volume calls each return 1 instead of failing hard.
  EXPECT_EQ(m_voices.StartVoice(voice), 1);
  EXPECT_EQ(m_voices.StopVoice(voice, 0), 1);
  EXPECT_EQ(m_voices.SetVoiceVolume(voice, 0.5, 0.5), 1);
}

}  // namespace
