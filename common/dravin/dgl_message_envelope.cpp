// The loudness envelope of a voice recording: the samples as 16-bit mono,
// per slice the mean absolute step between neighbours, taken to the power
// 0.25 and scaled so that the loudest slice is 1.
#include <cmath>

#include "common/dravin/dgl_message_processor.h"
#include "common/mirelgl/media/mgl_audio_buffer_reader.h"
#include "common/mirelgl/media/mgl_sound_pcm.h"

namespace DravinGL {

void DGLMessageProcessor::VoiceLevelEnvelope::Clear() {
  m_levels.SetLength(0);
  // Zero marks the envelope as empty, and GetLevel tests it before dividing. Compute clears first
  // and sets this only after its last failure return, so after a failure every level reads 0.
  m_nSamplesPerLevel = 0;
}

float DGLMessageProcessor::VoiceLevelEnvelope::GetLevel(uint64_t position) const {
  if (m_nSamplesPerLevel == 0) return 0.0f;
  // The position counts samples of one channel, not bytes. With 4 samples per level, position 9
  // falls in level 2. The index is compared at 64 bits before it is narrowed, so a far position
  // gives 0 and does not wrap.
  const uint64_t index = position / m_nSamplesPerLevel;
  return index < m_levels.GetLength() ? m_levels[static_cast<uint32_t>(index)] : 0.0f;
}

bool DGLMessageProcessor::VoiceLevelEnvelope::Compute(double sliceSeconds, ZSLObject* source) {
  Clear();
  ZSLObject* cast = source ? source->DynamicCast(&MirelGL::MGLAudioBufferReader::m_RuntimeClass) : nullptr;
  if (!cast) return false;
  auto* reader = static_cast<MirelGL::MGLAudioBufferReader*>(cast);
  const uint32_t bytes = reader->GetBufferLength();
  if (bytes == 0) return false;
  MirelGL::MGLSoundFormat format{0, 0, 0, 0};
  if (reader->GetFormat(&format) != 0) return false;
  m_format = format;
  // The sample count is taken from whole frames of a depth the converter
  // reads: a 4-bit (ADPCM) or channel-less format has no such frame.
  const uint64_t frameBytes = format.GetFrameBytes();
  const uint32_t bits = format.bitsPerSample;
  if (frameBytes == 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) return false;
  // The division drops an incomplete last frame: 1003 bytes of 4-byte frames make 250 frames.
  const uint32_t frames = static_cast<uint32_t>(bytes / frameBytes);
  if (frames == 0) return false;
  MSystem::SArray<uint8_t> raw;
  raw.SetLength(static_cast<uint32_t>(frames * frameBytes));
  const uint32_t read = reader->ReadBuffer(raw.GetData(), 0, raw.GetLength());
  // The reader may deliver less than was asked for, so from here on only the frames really read
  // count.
  const uint32_t samples = static_cast<uint32_t>(read / frameBytes);
  if (samples == 0) return false;
  MSystem::SArray<int16_t> wide, mono;
  wide.SetLength(samples * format.channels);
  MirelGL::ConvertToInt16(wide.GetData(), format, raw.GetData(), samples);
  mono.SetLength(samples);
  if (format.channels == 1)
    mono = wide;
  else
    MirelGL::RemapChannels(mono.GetData(), 1, wide.GetData(), samples, format.channels);
  double scaled = format.frequency * sliceSeconds;
  // Written as a negation so that it catches a NaN as well as a negative product.
  if (!(scaled >= 0)) scaled = 0;
  // The limit keeps d + 1 within 32 bits; a wrap to 0 would mark the envelope as empty and make
  // the slice loop divide by zero. A frequency of 8000 and slices of 0.125 s give d = 1000 and
  // 1001 samples per level.
  if (scaled > 4294967294.0) scaled = 4294967294.0;
  const uint32_t d = static_cast<uint32_t>(scaled);
  m_nSamplesPerLevel = d + 1;
  // Rounds up, so a shorter last slice gets its own level: 10 samples with d = 3 make 13 / 4 = 3
  // levels, of 4, 4 and 2 samples.
  const uint32_t count = static_cast<uint32_t>((uint64_t{samples} + d) / (uint64_t{d} + 1));
  m_levels.SetLength(count);
  // Carried from slice to slice, so a step across a border counts in the later slice. The first
  // sample is measured against 0.
  int32_t previous = 0;
  float largest = 0.0f;
  for (uint32_t level = 0; level < count; ++level) {
    const uint64_t first = uint64_t{level} * m_nSamplesPerLevel;
    const uint64_t end = first + m_nSamplesPerLevel < samples ? first + m_nSamplesPerLevel : samples;
    double sum = 0;
    for (uint64_t i = first; i < end; ++i) {
      const int32_t x = mono[static_cast<uint32_t>(i)];
      sum += std::abs(x - previous);
      previous = x;
    }
    // Divides by the slice's real length, which is at least 1 because of the rounding above. The
    // samples 16, 0, 16, 0 give steps of 16 each, a mean of 16 and a level of 2 before scaling.
    double value = sum / static_cast<double>(end - first);
    if (value > 0) value = std::pow(value, 0.25);
    m_levels[level] = static_cast<float>(value);
    if (m_levels[level] > largest) largest = m_levels[level];
  }
  // A recording of pure silence has no peak to divide by; its levels stay 0 and the result is
  // still true.
  if (largest > 0)
    for (uint32_t level = 0; level < count; ++level) m_levels[level] *= 1.0f / largest;
  return true;
}

}  // namespace DravinGL
