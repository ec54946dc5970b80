// The media stream interfaces and the audio decoder stream over the
// registry's decoders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "kolmo/mgl_audio_decoder_stream.h"
#include "media_file_builder.h"
#include "mirelgl/wave_builder.h"
#include "support/temp_dir.h"
#include "system/s_memory_file.h"

namespace mgl_audio_decoder_stream_test {

using MirelGL::MGLAudioDecoderManager;
using MirelGL::MGLAudioDecoderStream;
using MirelGL::MGLAudioOptionalInfo;
using MirelGL::MGLMediaOptionalInfo;
using MirelGL::MGLSoundFormat;

// A decoder that hands out the given blocks in turn.
class ScriptedDecoder : public MirelGL::MGLAudioDecoderInterface {
 public:
  // One channel of 16 bits makes a frame of 2 bytes; ReadAudio counts in frames, the blocks below
  // in bytes.
  MGLSoundFormat format = {0, 8000, 1, 16};
  std::vector<std::vector<uint8_t>> blocks;
  size_t next = 0;
  // The block decoded last. ReadDecodedBuffer copies from it until DecodeNext replaces it.
  std::vector<uint8_t> block;
  MGLAudioOptionalInfo info = {};
  int32_t infoResult = 0;
  // Stays -1 until a seek arrives, so a test can tell whether the stream passed one on.
  int64_t seekedTo = -1;

  MGLAudioDecoderInterface* CreateDecoder() override { return nullptr; }
  // Open and Create refuse, so this decoder reaches a stream only through the stream's
  // constructor.
  int32_t Open(const char16_t*, MSystem::SEnvironmentInterface*) override { return 1; }
  int32_t Create(MSystem::SFileInterface*, bool) override { return 1; }
  int32_t Close() override { return 0; }
  int32_t GetFormat(MGLSoundFormat* out) override {
    *out = format;
    return 0;
  }
  // Fills the output even when infoResult reports a failure. The spelling of the name must match
  // the base class for the override to hold.
  int32_t GetOptinalInfo(MGLAudioOptionalInfo* out) override {
    *out = info;
    return infoResult;
  }
  int64_t GetTotalLength() override { return 1234; }
  // Notes the frame but restarts at the first block whatever it is. The current block is left as
  // it was, so the caller has to decode again before reading.
  int32_t SeekPosition(int64_t frame) override {
    seekedTo = frame;
    next = 0;
    return 0;
  }
  // After the last block this leaves an empty block and returns 0, which marks the end of the
  // sound.
  uint32_t DecodeNext() override {
    block = next < blocks.size() ? blocks[next++] : std::vector<uint8_t>();
    return static_cast<uint32_t>(block.size());
  }
  uint32_t ReadDecodedBuffer(void* destination, uint32_t bytes, uint32_t offset) override {
    // An offset at or past the end returns here, which also keeps the subtraction below from
    // wrapping.
    if (offset >= block.size()) return 0;
    uint32_t n = std::min<uint32_t>(bytes, static_cast<uint32_t>(block.size()) - offset);
    std::memcpy(destination, block.data() + offset, n);
    return n;
  }
};

// Opening by file needs the registry of decoders, so it is set up and torn down around each test.
// Tests that pass in their own decoder do without it.
class AudioDecoderStream : public ::testing::Test {
 protected:
  void SetUp() override { MGLAudioDecoderManager::Initialize(); }
  void TearDown() override { MGLAudioDecoderManager::Finalize(); }
};

TEST(MediaStreams, ClassesAndScriptNames) {
  MGLAudioDecoderStream stream;
  EXPECT_STREQ(stream.GetClassName(), "MirelGL::MGLAudioDecoderStream");
  EXPECT_TRUE(stream.IsKindOf(&MirelGL::MGLAudioInputStream::m_RuntimeClass));
  EXPECT_TRUE(stream.IsKindOf(&MSystem::SObject::m_RuntimeClass));
  EXPECT_FALSE(stream.IsKindOf(&MirelGL::MGLAudioOutputStream::m_RuntimeClass));
  EXPECT_STREQ(MirelGL::MGLAudioInputStream::m_RuntimeClass.m_pszClassName, "MirelGL::MGLAudioInputStream");
  EXPECT_STREQ(MirelGL::MGLAudioOutputStream::m_RuntimeClass.m_pszClassName, "MirelGL::MGLAudioOutputStream");
  EXPECT_STREQ(MirelGL::MGLVideoOutputStream::m_RuntimeClass.m_pszClassName, "MirelGL::MGLVideoOutputStream");
  EXPECT_STREQ(MirelGL::MGLVideoInputStream::m_RuntimeClass.m_pszClassName, "MirelGL::MGLVideoInputStream");
  // The spelling is part of the name scripts call, so the test pins it as it stands.
  EXPECT_STREQ(MirelGL::kMediaStreamScriptMethods[0].methods[1], "getAudioOptinalInfo");
  EXPECT_STREQ(MirelGL::kMediaStreamScriptMethods[2].methods[1], "getVideoOptinalInfo");
  EXPECT_STREQ(MirelGL::kMediaStreamScriptMethods[2].methods[5], "seekFrame");
  EXPECT_EQ(MirelGL::kMediaStreamScriptMethods[3].methods[2], nullptr);
}

TEST(MediaStreams, WithoutDecoder) {
  MGLAudioDecoderStream stream;
  MGLSoundFormat format;
  MGLMediaOptionalInfo info;
  uint8_t buffer[16];
  // With no decoder, calls that return a status give 1, and calls that return a length or count
  // give 0.
  EXPECT_EQ(stream.GetAudioFormat(&format), 1);
  EXPECT_EQ(stream.GetAudioOptionalInfo(&info), 1);
  EXPECT_EQ(stream.SeekAudio(0), 1);
  EXPECT_EQ(stream.GetAudioLength(), 0u);
  EXPECT_EQ(stream.ReadAudio(buffer, 4), 0u);
}

TEST_F(AudioDecoderStream, ReadsAndSeeksAWaveFile) {
  TempDir dir;
  // 40000 bytes at 4 bytes a frame, two channels of 16 bits, make 10000 frames.
  std::vector<uint8_t> data = wave_test::Samples(40000);
  wave_test::WriteFile(dir.Path() + "/X.WAV", wave_test::Riff({wave_test::Chunk("fmt ", wave_test::Format(1, 2, 44100, 16)),
                                                                wave_test::Chunk("data", data)}));
  MGLAudioDecoderStream stream;
  ASSERT_EQ(stream.OpenFile(wave_test::Wide(dir.Path() + "/X.WAV").c_str()), 0);
  EXPECT_EQ(stream.GetFormat().channels, 2u);
  EXPECT_EQ(stream.GetAudioLength(), 10000u);
  MGLSoundFormat format;
  ASSERT_EQ(stream.GetAudioFormat(&format), 0);
  EXPECT_EQ(format.frequency, 44100u);

  // Room for 16000 frames, more than the file holds, so the oversized request below still fits the
  // buffer.
  std::vector<uint8_t> got(16000 * 4);
  EXPECT_EQ(stream.ReadAudio(got.data(), 3000), 3000u);  // across no block edge
  EXPECT_EQ(std::memcmp(got.data(), data.data(), 12000), 0);
  // 10000 - 3000 = 7000 frames are left, and they start at byte 3000 x 4 = 12000.
  EXPECT_EQ(stream.ReadAudio(got.data(), 16000), 7000u);  // short at the end
  EXPECT_EQ(std::memcmp(got.data(), data.data() + 12000, 28000), 0);
  EXPECT_EQ(stream.ReadAudio(got.data(), 10), 0u);

  // A seek drops the rest of the decoded block.
  ASSERT_EQ(stream.SeekAudio(100), 0);
  ASSERT_EQ(stream.ReadAudio(got.data(), 1), 1u);
  EXPECT_EQ(std::memcmp(got.data(), data.data() + 400, 4), 0);
  ASSERT_EQ(stream.SeekAudio(5000), 0);
  ASSERT_EQ(stream.ReadAudio(got.data(), 2), 2u);
  EXPECT_EQ(std::memcmp(got.data(), data.data() + 20000, 8), 0);

  MGLMediaOptionalInfo info;
  // A value no flag set would give, to show that the call overwrites it with 0 for a file without
  // optional information.
  info.m_nFlags = 99;
  EXPECT_EQ(stream.GetAudioOptionalInfo(&info), 0);
  EXPECT_EQ(info.m_nFlags, 0u);
}

TEST_F(AudioDecoderStream, QmaFileFindsNoDecoderYet) {
  using namespace media_test;
  using media_test::Bytes;
  TempDir dir;
  Bytes qma = File(Cat({Record("FileHdr ", FileHeader(0x00020100, 0x100)), Record("SoundInf", Fill(40))}),
                   Record("SoundStm", Fill(8)));
  wave_test::WriteFile(dir.Path() + "/music.qma", qma);
  MGLAudioDecoderStream stream;
  // No registered decoder takes this file, and the result is the same 1 as for a file that does
  // not exist.
  EXPECT_EQ(stream.OpenFile(wave_test::Wide(dir.Path() + "/music.qma").c_str()), 1);
  EXPECT_EQ(stream.OpenFile(wave_test::Wide(dir.Path() + "/absent.wav").c_str()), 1);
  EXPECT_EQ(stream.GetDecoder(), nullptr);

  // An owned file that no decoder takes is deleted (the leak check reports it otherwise).
  auto* file = new MSystem::SMemoryReferenceFile;
  file->AttachMemory(qma.data(), static_cast<uint32_t>(qma.size()));
  EXPECT_EQ(stream.OpenStream(file, true), 1);

  // Six frames of one byte. The failed opens before must not keep the stream from opening a good
  // file, and false leaves the file object with the test.
  wave_test::Bytes wav = wave_test::Pcm(1, 8000, 8, 6);
  MSystem::SMemoryReferenceFile memory;
  memory.AttachMemory(wav.data(), static_cast<uint32_t>(wav.size()));
  ASSERT_EQ(stream.OpenStream(&memory, false), 0);
  EXPECT_EQ(stream.GetAudioLength(), 6u);
}

TEST(MediaStreams, OptionalInformationCopiedBitByBit) {
  struct Case {
    uint64_t flags;
  };
  // Covers no flag, each of the six alone, all together, the mix 0x15 (loop start, title,
  // composer) and 0x40, which lies outside the mask and must be dropped.
  for (uint64_t flags : {0x0ull, 0x1ull, 0x2ull, 0x4ull, 0x8ull, 0x10ull, 0x20ull, 0x3Full, 0x15ull, 0x40ull}) {
    auto* decoder = new ScriptedDecoder;
    decoder->info = {flags, 11, 22, u"t", u"v", u"c", u"a"};
    // True hands the heap decoder to the stream; the stack decoder further down is passed with
    // false and stays with the test.
    MGLAudioDecoderStream stream(decoder, true);
    MGLMediaOptionalInfo info;
    // Preset to -1 so that a loop point copied without its flag would show.
    info.m_nLoopStart = info.m_nLoopEnd = -1;
    ASSERT_EQ(stream.GetAudioOptionalInfo(&info), 0);
    EXPECT_EQ(info.m_nFlags, flags & 0x3F) << flags;
    EXPECT_EQ(info.m_nLoopStart, flags & 1 ? 11 : -1);
    EXPECT_EQ(info.m_nLoopEnd, flags & 2 ? 22 : -1);
    EXPECT_EQ(std::u16string(info.m_strTitle.GetString()), flags & 4 ? u"t" : u"");
    EXPECT_EQ(std::u16string(info.m_strPlayer.GetString()), flags & 8 ? u"v" : u"");
    EXPECT_EQ(std::u16string(info.m_strComposer.GetString()), flags & 16 ? u"c" : u"");
    EXPECT_EQ(std::u16string(info.m_strArranger.GetString()), flags & 32 ? u"a" : u"");
  }
  ScriptedDecoder failing;
  // The decoder's own status must come through unchanged, not turned into 1.
  failing.infoResult = 5;
  MGLAudioDecoderStream stream(&failing, false);
  MGLMediaOptionalInfo info;
  EXPECT_EQ(stream.GetAudioOptionalInfo(&info), 5);
}

TEST(MediaStreams, ReadAudioAcrossBlocksAndIn64Bits) {
  ScriptedDecoder decoder;
  decoder.format = {0, 8000, 1, 16};
  // Eight bytes make four frames, and the second frame, bytes 3 and 4, lies across the two blocks.
  decoder.blocks = {{1, 2, 3}, {4, 5, 6, 7, 8}};
  MGLAudioDecoderStream stream(&decoder, false);
  uint8_t out[8] = {};
  // 0x80000002 frames of 2 bytes overflow 32 bits; all 8 bytes still come.
  EXPECT_EQ(stream.ReadAudio(out, 0x80000002u), 4u);
  // 0x80000002 x 2 is 0x100000004. Cut to 32 bits it would ask for 4 bytes and stop after two
  // frames, so the eighth byte proves the wide product.
  EXPECT_EQ(out[7], 8);
  EXPECT_EQ(stream.ReadAudio(out, 1), 0u);
  ASSERT_EQ(stream.SeekAudio(7), 0);
  EXPECT_EQ(decoder.seekedTo, 7);
  // The script restarts at its first block after any seek, so the bytes 1 and 2 show that the
  // stream dropped its old position and decoded again.
  EXPECT_EQ(stream.ReadAudio(out, 1), 1u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(stream.GetAudioLength(), 1234u);

  // One channel of 4 bits gives 4 / 8 = 0 whole bytes a frame, and a read must then return 0
  // frames. A new stream is built after the change, so it cannot hold the earlier format.
  decoder.format = {0, 8000, 1, 4};  // fewer than 8 bits a frame
  MGLAudioDecoderStream narrow(&decoder, false);
  EXPECT_EQ(narrow.ReadAudio(out, 1), 0u);
}

}  // namespace
