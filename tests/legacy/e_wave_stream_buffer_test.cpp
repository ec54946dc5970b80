/*
 * Checks how a stream buffer converts between bytes, samples and milliseconds, and how it owns the
 * format it converts with. The static calls take a format as an argument, while the member calls
 * read the one last given to SetFormat. PCM is tried first, then IMA blocks built by Ima, then
 * formats that cannot be converted at all. The last test takes one stream through PCM, compressed
 * and no format, hanging a new mixer channel on it before each change to see the channel go.
 */
#include "legacy/sound/e_wave_stream_buffer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "legacy/sound/e_wave_mixer_channel.h"
#include "support/heap_balance.h"
#include "tests/legacy/sound_test_support.h"

namespace e_wave_stream_buffer_test {

using sound_test::Pcm;

// IMA ADPCM with its extra word (samples per block): 4 header bytes per
// channel, then two samples per byte, plus the header's own sample.
#pragma pack(push, 1)
struct ImaFormat {
  // Packed so that the extra word lies directly behind the 18 header bytes, where cbSize of 2
  // announces it. The copy test relies on this when it compares 20 bytes.
  WAVEFORMATEX wfx;
  uint16_t samplesPerBlock;
};
#pragma pack(pop)

ImaFormat Ima(uint16_t channels, uint32_t rate, uint16_t blockAlign) {
  ImaFormat f{};
  f.wfx.wFormatTag = 0x11;
  f.wfx.nChannels = channels;
  f.wfx.nSamplesPerSec = rate;
  f.wfx.nBlockAlign = blockAlign;
  f.wfx.wBitsPerSample = 4;
  f.wfx.cbSize = 2;
  // Mono with 512-byte blocks gives (512 - 4) * 8 / 4 + 1 = 1017 samples; stereo with 1024 gives
  // (1024 - 8) * 8 / 8 + 1, also 1017.
  f.samplesPerBlock = static_cast<uint16_t>((blockAlign - 4 * channels) * 8 / (4 * channels) + 1);
  f.wfx.nAvgBytesPerSec = rate * blockAlign / f.samplesPerBlock;
  return f;
}

class WaveStreamBufferTest : public HeapBalancedTest {};

TEST_F(WaveStreamBufferTest, PcmSizesAndTimes) {
  struct Case {
    uint16_t channels, bits;
    uint32_t samples, bytes;
  } cases[] = {{1, 8, 1000, 1000}, {2, 8, 1000, 2000}, {1, 16, 1000, 2000}, {2, 16, 1000, 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.bits << " bits");
    WAVEFORMATEX f = Pcm(c.channels, 44100, c.bits);
    EXPECT_EQ(EWaveStreamBuffer::SamplesToBytes(&f, c.samples), c.bytes);
    EXPECT_EQ(EWaveStreamBuffer::BytesToSamples(&f, c.bytes), c.samples);
    // A partial frame is no sample.
    EXPECT_EQ(EWaveStreamBuffer::BytesToSamples(&f, c.bytes + f.nBlockAlign - 1), c.samples);
  }
  EWaveStreamBuffer stream;
  WAVEFORMATEX f = Pcm(2, 44100, 16);
  stream.SetFormat(&f);
  EXPECT_EQ(stream.SamplesToBytes(1000), 4000u);
  EXPECT_EQ(stream.BytesToSamples(4000), 1000u);
  EXPECT_EQ(stream.MillisecondsToSamples(1000), 44100u);
  EXPECT_EQ(stream.SamplesToMilliseconds(44100), 1000u);
  // 64-bit intermediates: an hour of samples and back.
  EXPECT_EQ(stream.MillisecondsToSamples(3600000), 158760000u);
  // The products reach 158760000 * 1000, far above the 32-bit limit of 4294967295, although both
  // results fit in 32 bits.
  EXPECT_EQ(stream.SamplesToMilliseconds(158760000), 3600000u);
}

TEST_F(WaveStreamBufferTest, CompressedSizesThroughTheConverter) {
  ImaFormat ima = Ima(1, 22050, 512);
  ASSERT_EQ(ima.samplesPerBlock, 1017);
  EXPECT_EQ(EWaveStreamBuffer::BytesToSamples(&ima.wfx, 512), 1017u);
  EXPECT_EQ(EWaveStreamBuffer::BytesToSamples(&ima.wfx, 1024), 2034u);
  // Whole blocks only: a partial block converts to nothing.
  EXPECT_EQ(EWaveStreamBuffer::BytesToSamples(&ima.wfx, 511), 0u);
  EXPECT_EQ(EWaveStreamBuffer::SamplesToBytes(&ima.wfx, 1017), 512u);
  EXPECT_EQ(EWaveStreamBuffer::SamplesToBytes(&ima.wfx, 2034), 1024u);
  ImaFormat stereo = Ima(2, 44100, 1024);
  EXPECT_EQ(EWaveStreamBuffer::BytesToSamples(&stereo.wfx, 1024), stereo.samplesPerBlock);
}

TEST_F(WaveStreamBufferTest, UnknownOrMissingFormatGivesZero) {
  WAVEFORMATEX unknown = Pcm(2, 44100, 16);
  unknown.wFormatTag = 0x7777;
  WAVEFORMATEX noChannels = Pcm(2, 44100, 16);
  // Cleared after Pcm has filled the other fields, so the zero results must come from the channel
  // count.
  noChannels.nChannels = 0;
  WAVEFORMATEX noRate = Pcm(2, 0, 16);
  const WAVEFORMATEX* formats[] = {nullptr, &unknown, &noChannels};
  for (const WAVEFORMATEX* f : formats) {
    EXPECT_EQ(EWaveStreamBuffer::SamplesToBytes(f, 1000), 0u);
    EXPECT_EQ(EWaveStreamBuffer::BytesToSamples(f, 1000), 0u);
  }
  // The rate would be the divisor here, so a rate of 0 has to be caught before the division.
  EXPECT_EQ(EWaveStreamBuffer::SamplesToMilliseconds(&noRate, 1000), 0u);
  EWaveStreamBuffer stream;
  EXPECT_EQ(stream.GetFormat(), nullptr);
  EXPECT_EQ(stream.SamplesToBytes(1000), 0u);
  EXPECT_EQ(stream.BytesToSamples(1000), 0u);
  EXPECT_EQ(stream.MillisecondsToSamples(1000), 0u);
  EXPECT_EQ(stream.SamplesToMilliseconds(1000), 0u);
}

TEST_F(WaveStreamBufferTest, SetFormatCopiesClearsAndDropsTheChannel) {
  EWaveStreamBuffer stream;
  EXPECT_EQ(stream.m_fVolume[0], 1.0f);
  EXPECT_EQ(stream.m_fVolume[1], 1.0f);
  EXPECT_EQ(stream.m_fPaused, 0u);

  // PCM: 18 bytes, whatever cbSize says.
  WAVEFORMATEX pcm = Pcm(2, 44100, 16);
  pcm.cbSize = 22;
  // The stream takes ownership: the test never deletes the channels it hangs here, and SetFormat
  // must free each one as well as reset the pointer.
  stream.m_pMixerChannel = new WAVE_MIXER_CHANNEL;
  EXPECT_EQ(stream.SetFormat(&pcm), 0u);
  EXPECT_EQ(stream.m_pMixerChannel, nullptr);
  EXPECT_EQ(stream.GetFormatSize(), 18u);
  ASSERT_NE(stream.GetFormat(), nullptr);
  EXPECT_NE(stream.GetFormat(), &pcm);
  EXPECT_EQ(std::memcmp(stream.GetFormat(), &pcm, 18), 0);

  // Compressed: 18 + cbSize, extra bytes included.
  ImaFormat ima = Ima(1, 22050, 512);
  stream.m_pMixerChannel = new WAVE_MIXER_CHANNEL;
  EXPECT_EQ(stream.SetFormat(&ima.wfx), 0u);
  EXPECT_EQ(stream.m_pMixerChannel, nullptr);
  EXPECT_EQ(stream.GetFormatSize(), 20u);
  EXPECT_EQ(std::memcmp(stream.GetFormat(), &ima, 20), 0);

  // None clears the format and still drops the channel.
  stream.m_pMixerChannel = new WAVE_MIXER_CHANNEL;
  EXPECT_EQ(stream.SetFormat(nullptr), 0u);
  EXPECT_EQ(stream.m_pMixerChannel, nullptr);
  EXPECT_EQ(stream.GetFormat(), nullptr);
  EXPECT_EQ(stream.GetFormatSize(), 0u);

  // The destructor frees a channel still held (the heap balance shows it).
  stream.SetFormat(&pcm);
  // The local stream is destroyed when the test body ends, before the fixture's TearDown, so its
  // destructor has run by then.
  stream.m_pMixerChannel = new WAVE_MIXER_CHANNEL;
}

}  // namespace
