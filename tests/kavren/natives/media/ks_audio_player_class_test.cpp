// "AudioPlayer" from script on SDL's dummy output: a WAVE fixture through
// the landed decoders, volume arrays shorter than the channel count, the
// line table and its out-of-range lines, fades, clones and the mask.
#include <gtest/gtest.h>

#include <string>

#include "../natives_test_support.h"
#include "kavren/ks_native_object.h"
#include "system/s_parser_error.h"
#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/media/mgl_direct_sound_player.h"
#include "platform/clock.h"
#include "support/test_data.h"
#include "tests/support/scoped_env.h"

namespace ks_audio_player_class_test {

using natives_test::NativesMachineTest;
using MirelGL::MGLAudioPlayer;

class AudioPlayerClassTest : public NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x08 | 0x01; }
  void SetUp() override {
    // What earlier tests left in the process's pools goes before the count
    // (the device here, its parked worker thread in the fixture).
    MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();
    MGLAudioPlayer::CreateMutexAll();
    MirelGL::MGLAudioDecoderManager::Initialize();
    NativesMachineTest::SetUp();
  }
  void TearDown() override {
    for (int i = 0; i < 5; ++i) MGLAudioPlayer::SetLineVolume(uint32_t(i), 1.0);
    // The fade procedure, the device and the pooled worker threads are the
    // process's: ended before the heap count.
    for (int waited = 0; waited < 2000 && MGLAudioPlayer::IsFadeProcedureRunning(); waited += 5) platform::Sleep(5);
    MirelGL::MGLDirectSoundPlayer::ReleaseDirectSound();
    NativesMachineTest::TearDown();
    MirelGL::MGLAudioDecoderManager::Finalize();
    MGLAudioPlayer::DeleteMutexAll();
  }
  std::u16string Wave() const {
    const std::string path = TestDataPath("wave/pcm16.wav").string();
    return u"\"" + std::u16string(path.begin(), path.end()) + u"\"";
  }
  ScopedEnv m_driver{"SDL_AUDIODRIVER", "dummy"};
};

TEST_F(AudioPlayerClassTest, OpensAWaveAndPlaysClonesIndependently) {
  const std::u16string wave = Wave();
  const kavren_test::ScriptCase cases[] = {
      {u"var a = new AudioPlayer(); return \"\" + a.open(W) + \",\" + a.getSampleFrequency() + \",\" + "
       u"a.getTotalLength() + \",\" + a.getPosition();",
       u"true,8000,12000,0"},
      {u"var a = new AudioPlayer(); return \"\" + a.open(\"/no/such/file.wav\") + a.isPlaying() + a.play();",
       u"falsefalsefalse"},
      // A clone has a source of its own: stopping one leaves the other.
      {u"var a = new AudioPlayer(); a.open(W); var b = a.clonePlayer(); "
       u"return \"\" + (b != null) + b.getTotalLength() + \",\" + a.play() + b.play() + a.stop() + a.isPlaying() + "
       u"b.isPlaying() + b.stop();",
       u"true12000,truetruetruefalsetruetrue"},
      {u"var b = new AudioPlayer().clonePlayer(); return \"\" + (b != null) + b.getTotalLength() + b.play();",
       u"true0false"},
      {u"var a = new AudioPlayer(); a.open(W); return \"\" + a.setLoop(true, 100, 2000) + a.play() + a.pause() + "
       u"a.isPaused() + a.restart() + a.close() + a.isPlaying();",
       u"truetruetruetruetruetruefalse"},
  };
  for (const auto& c : cases) {
    std::u16string text = c.text;
    for (size_t at; (at = text.find(u"W)")) != std::u16string::npos;) text.replace(at, 1, wave);
    EXPECT_EQ(Run(text.c_str()), c.result) << std::u16string(c.text).size();
  }
}

TEST_F(AudioPlayerClassTest, VolumesLinesAndFades) {
  const kavren_test::ScriptCase cases[] = {
      // Two elements, four channels: two written, none added.
      {u"var a = new AudioPlayer(); float[] v = new float[](); v.add(0.25); v.add(0.5); a.setVolume(v, 2); "
       u"float[] w = new float[](); w.add(9.0); w.add(9.0); var ok = a.getVolume(w, 4); "
       u"return \"\" + ok + \",\" + w.length() + \",\" + w[0] + \",\" + w[1];",
       u"true,2,0.25,0.5"},
      {u"var a = new AudioPlayer(); float[] v = new float[](); return \"\" + a.getVolume(v, -1) + a.getVolume(v, 257) + "
       u"a.setVolume(v, 300) + v.length();",
       u"falsefalsefalse0"},
      {u"var a = new AudioPlayer(); var m = a.getVolumeLineMask(); a.setVolumeLineMask(0); var z = a.getVolumeLineMask(); "
       u"a.resetVolumeLine(0); var r = a.getVolumeLineMask(); a.setVolumeLine(4); "
       u"return \"\" + m + \",\" + z + \",\" + r + \",\" + a.getVolumeLineMask();",
       u"3,3,3,19"},
      {u"AudioPlayer.setLineVolume(5, 0.25); AudioPlayer.setLineVolume(40, 0.5); AudioPlayer.setLineVolume(-1, 0.5); "
       u"return \"\" + AudioPlayer.getLineVolume(5) + \",\" + AudioPlayer.getLineVolume(40) + \",\" + "
       u"AudioPlayer.getLineVolume(-1) + \",\" + AudioPlayer.getLineVolume(31);",
       u"0.25,0.,0.,1."},
      // A long fade ends at its targets at once when flushed.
      {u"var a = new AudioPlayer(); float[] t = new float[](); t.add(0.0); t.add(0.5); a.beginFadeVolume(t, 2, 60000); "
       u"var f = a.isVolumeFading(); a.flushFadeVolume(); float[] w = new float[](); w.add(9.0); w.add(9.0); "
       u"a.getVolume(w, 2); return \"\" + f + a.isVolumeFading() + \",\" + w[0] + \",\" + w[1];",
       u"truefalse,0.,0.5"},
      {u"var a = new AudioPlayer(); float[] t = new float[](); t.add(0.5); a.beginFadeVolume(t, 2, 0); "
       u"float[] w = new float[](); w.add(9.0); w.add(9.0); a.getVolume(w, 2); "
       u"return \"\" + a.isVolumeFading() + \",\" + w[0] + \",\" + w[1];",
       u"false,0.5,0."},
  };
  ExpectResults(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(AudioPlayerClassTest, AFadeReachesItsTargets) {
  // Fades advance for players that play.
  const std::u16string wave = Wave();
  EXPECT_EQ(Run((u"var a = new AudioPlayer(); a.open(" + wave + u"); a.setLoop(true); a.play(); "
                u"float[] t = new float[](); t.add(0.25); t.add(0.75); "
                u"a.beginFadeVolume(t, 2, 90); var f = a.isVolumeFading(); "
                u"for (var i = 0; i < 400 && a.isVolumeFading(); i++) Thread.sleep(5); "
                u"float[] w = new float[](); w.add(9.0); w.add(9.0); a.getVolume(w, 2); "
                u"a.stop(); return \"\" + f + a.isVolumeFading() + \",\" + w[0] + \",\" + w[1];").c_str()),
            u"truefalse,0.25,0.75");
}

}  // namespace

namespace ks_audio_player_class_test {

// The file objects a kept player's wrapper holds (-1: no such member).
int32_t AttachmentsOf(Kavren::KSVirtualMachine* vm, Kavren::KSContext* ctx, const char16_t* name) {
  Kavren::KSObject* kept = vm->GetMember(ctx, name);
  auto* wrapper = Kavren::ks_cast<Kavren::KSNativeObject>(kept ? kept->GetObject() : nullptr);
  const int32_t count = wrapper ? wrapper->GetAttachmentCount() : -1;
  ctx->ReleaseObject(kept);
  return count;
}

std::u16string WithWave(std::u16string text, const std::u16string& wave) {
  for (size_t at; (at = text.find(u"#W")) != std::u16string::npos;) text.replace(at, 2, wave);
  return text;
}

// A player made from a script file: its clone outlives the source and the
// file object; creating again lets the earlier file go.
TEST_F(AudioPlayerClassTest, CreatedFromAFileClonedAndCreatedAgain) {
  const std::u16string wave = Wave();
  EXPECT_EQ(Run(WithWave(u"function make() { var a = new AudioPlayer(); var f = new RandomAccessFile(#W, \"r\"); "
                         u"if (!a.create(f)) return null; var b = a.clonePlayer(); a.close(); return b; } "
                         u"var b = make(); return \"\" + b.getTotalLength() + \",\" + b.play() + \",\" + "
                         u"b.isPlaying() + \",\" + b.stop();",
                         wave)
                    .c_str()),
            u"12000,true,true,true");
  // Each create of one player: only the file it reads from is kept.
  auto* script = new Kavren::KSScript;
  Kavren::KSSourceParser parser(WithWave(u"var a = new AudioPlayer(); for (var i = 0; i < 3; i++) "
                                         u"a.create(new RandomAccessFile(#W, \"r\")); return a;",
                                         wave)
                                    .c_str());
  MSystem::SParserErrorTracer tracer;
  Kavren::KSObject* value = nullptr;
  if (script->CompileParser(ctx, parser, &tracer) == 0) {
    Kavren::KSCodeStream stream(script, 0, -1);
    value = ctx->RunCode(stream, nullptr);
  }
  script->Release();
  ASSERT_FALSE(ctx->HasException());
  ASSERT_NE(value, nullptr);
  ctx->ReleaseObject(vm->CreateMember(ctx, u"ga", value));
  EXPECT_EQ(AttachmentsOf(vm, ctx, u"ga"), 1);
  EXPECT_EQ(Run(u"return \"\" + ga.getTotalLength() + \",\" + ga.play() + \",\" + ga.stop();"), u"12000,true,true");
  Run(u"ga = null; return 0;");
}

}  // namespace
