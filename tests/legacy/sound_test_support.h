// Shared by the old sound layer's tests: a PCM format record, and a fixture
// that plays on a mixing server's stream output (22.05 kHz mono 16-bit),
// stepped by the test; the heaps end each test as they began.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "legacy/sound/e_wave_mixing_server.h"
#include "simd/zsl_pcm.h"
#include "support/heap_balance.h"
#include "zsl/e_stream_buffer.h"

namespace sound_test {

inline WAVEFORMATEX Pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  f.wBitsPerSample = bits;
  return f;
}

class StreamOutputTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    HeapBalancedTest::SetUp();
    m_output = new EStreamBuffer;
    m_server = new EWaveMixingServer;
    ASSERT_EQ(m_server->OpenStreamOutput(m_output, 100, 33, 22050, 1, 16), 0u);
  }
  void TearDown() override {
    delete m_server;
    delete m_output;
    HeapBalancedTest::TearDown();
  }
  // The samples the next `frames` frames render.
  std::vector<int16_t> Render(uint32_t frames) {
    m_server->RenderFrames(frames);
    std::vector<int16_t> v(m_output->GetLength() / 2);
    m_output->Read(v.data(), static_cast<uint32_t>(v.size() * 2));
    return v;
  }
  EStreamBuffer* m_output = nullptr;
  EWaveMixingServer* m_server = nullptr;
};

}  // namespace sound_test
