/*
 * Turns queued interleaved sound into spectra, block by block, and back into sound. Input collects
 * bytes and hands each full hop to ProcessBlock, which updates a sliding history and an
 * overlap-add accumulator for each channel and puts finished frames in the output queue. Both
 * SetTransform and SetFormat must have accepted their values before anything is processed; until
 * then m_frameBytes is 0 and Input and Flush do nothing. The history, accumulators and m_latency
 * carry over from block to block, so blocks must arrive in order.
 */
#include "common/mirelgl/media/mgl_sound_equalizer_filter.h"

#include <cstring>
#include <vector>

#include "common/mirelgl/media/mgl_sound_pcm.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "simd/zsl_float_transforms.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSoundEqualizerProcessor, "MirelGL::MGLSoundEqualizerProcessor")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSoundEqualizerFilter, "MirelGL::MGLSoundEqualizerFilter")

namespace {

bool SupportedDepth(uint32_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// Old contents must go as well: leftover accumulator values would be added into the first frames
// of the new stream.
void Zero(MSystem::SArray<float>& array, uint32_t n) {
  array.SetLength(n);
  std::memset(array.GetData(), 0, sizeof(float) * n);
}

}  // namespace

MGLSoundEqualizerFilter::~MGLSoundEqualizerFilter() = default;

// Arguments are checked before any member changes. The result speaks only for the transform: if
// the stored format is refused at the new size, m_frameBytes shows it by staying 0.
int32_t MGLSoundEqualizerFilter::SetTransform(uint32_t log2Size, uint32_t overlap) {
  if (log2Size < kMinLog2Size || log2Size > kMaxLog2Size) return 1;
  const uint32_t size = 1u << log2Size;
  if (overlap == 0 || overlap > size) return 1;
  m_log2Size = log2Size;
  m_overlap = overlap;
  m_size = size;
  m_hop = size / overlap;
  const uint32_t half = size / 2;
  m_window.SetLength(size);
  std::vector<float> scratch(half + 1);
  kolmoCumulativeKaiserWindow(m_window.GetData(), scratch.data(), static_cast<float>(overlap),
                              static_cast<int32_t>(half));
  // The second half mirrors the first: with N = 8, w[4] = w[3] and w[7] = w[0].
  for (uint32_t k = 0; k < half; ++k) m_window[half + k] = m_window[half - 1 - k];
  m_analysis.SetLength(size);
  if (overlap <= 1) {
    const float scale = static_cast<float>(2.0 / m_hop);
    for (uint32_t k = 0; k < size; ++k) m_analysis[k] = scale;
  } else {
    // With N = 1024 and overlap 4 the hop is 256 and the scale 4 / (16 x 256) = 1/1024. The four
    // windows over a sample sum to 2 and the inverse transform brings a factor of 512, so 2 x 512
    // / 1024 = 1. The window is applied on the analysis side only.
    const double scale = 4.0 / (static_cast<double>(overlap) * overlap * m_hop);
    for (uint32_t k = 0; k < size; ++k) m_analysis[k] = static_cast<float>(m_window[k] * scale);
  }
  // Arrays sized for another N would be overrun: restart the stream.
  if (m_formatSet) SetFormat(&m_format);
  return 0;
}

int32_t MGLSoundEqualizerFilter::SetFormat(const MGLSoundFormat* format) {
  // Cleared first so that each early return leaves the filter switched off.
  m_frameBytes = 0;
  if (!format) return 1;
  // Stored before the checks, so a format given ahead of SetTransform returns 1 here but is taken
  // up when SetTransform runs.
  m_format = *format;
  m_formatSet = true;
  const uint64_t frameBytes = m_format.GetFrameBytes();
  const uint64_t floats = uint64_t{m_size} * m_format.channels;
  // A m_log2Size of 0 means no transform has been set. The last test keeps the bytes of one hop
  // within the int32_t that ConsumeBuffer is given.
  if (m_log2Size < kMinLog2Size || frameBytes == 0 || !SupportedDepth(m_format.bitsPerSample) ||
      floats > kMaxChannelFloats || frameBytes * m_hop > INT32_MAX)
    return 1;
  m_frameBytes = static_cast<uint32_t>(frameBytes);
  Zero(m_accumulators, static_cast<uint32_t>(floats));
  Zero(m_history, static_cast<uint32_t>(floats));
  // Room for two channels: they are transformed in pairs.
  Zero(m_coefficients, 2 * m_size);
  Zero(m_synthesis, 2 * m_size);
  Zero(m_work, 2 * m_size);
  Zero(m_windowed, 2 * m_size);
  // With N = 1024 and hop 256, four blocks bring this from 1024 to 0 without output and the fifth
  // is the first to deliver. The 256 silent frames plus 1024 real ones make up those five blocks.
  m_latency = m_size;
  QueueSilence(m_hop);
  return 0;
}

void MGLSoundEqualizerFilter::QueueSilence(uint32_t frames) {
  const uint32_t bytes = frames * m_frameBytes;
  unsigned char* silence = m_input.PutBuffer(bytes);
  if (!silence) return;
  // Unsigned 8-bit samples have their midpoint at 0x80; zero bytes would be full negative swing.
  std::memset(silence, m_format.bitsPerSample == 8 ? 0x80 : 0, bytes);
  m_input.CommitBuffer(bytes);
}

int32_t MGLSoundEqualizerFilter::Flush() {
  if (!m_frameBytes) return 0;
  // N silent frames are enough to push the last real frame through the overlap. The return value
  // is the number of bytes fed.
  const uint32_t bytes = m_size * m_frameBytes;
  std::vector<uint8_t> silence(bytes, m_format.bitsPerSample == 8 ? 0x80 : 0);
  return static_cast<int32_t>(Input(silence.data(), bytes));
}

uint32_t MGLSoundEqualizerFilter::Input(const void* data, uint32_t bytes) {
  if (!m_frameBytes) return 0;  // no usable format yet
  m_input.Write(data, bytes);
  const uint32_t blockBytes = m_hop * m_frameBytes;
  // A remainder shorter than one hop stays queued for the next call.
  while (m_input.GetQueuedBytes() >= blockBytes) {
    uint32_t n = blockBytes;
    const unsigned char* block = m_input.PeekContiguous(n);
    ProcessBlock(block);
    // Consumed only after ProcessBlock, because block points into the queue's own storage.
    m_input.ConsumeBuffer(static_cast<int32_t>(blockBytes));
  }
  return bytes;
}

void MGLSoundEqualizerFilter::ProcessBlock(const uint8_t* block) {
  const uint32_t size = m_size, hop = m_hop, channels = m_format.channels;
  const uint32_t sampleBytes = m_format.bitsPerSample / 8;
  const int32_t degree = static_cast<int32_t>(m_log2Size);
  // Channels go two at a time through the transforms (their serial steps
  // overlap); the processors still see channel after channel.
  for (uint32_t first = 0; first < channels; first += 2) {
    // Three channels run as the pair 0 and 1, then channel 2 alone. The scratch arrays are indexed
    // by t, the lasting ones by channel.
    const uint32_t count = channels - first >= 2 ? 2 : 1;
    float* windowed[2];
    float* coefficients[2];
    float* synthesis[2];
    float* work[2];
    for (uint32_t t = 0; t < count; ++t) {
      const uint32_t c = first + t;
      float* history = m_history.GetData() + size_t{c} * size;
      // Drops the oldest hop frames and makes room for the new ones at the end. The ranges can
      // overlap, hence memmove; with overlap 1 nothing is kept.
      std::memmove(history, history + hop, sizeof(float) * (size - hop));
      DeinterleaveToFloat(history + size - hop, m_format, block + size_t{c} * sampleBytes, hop);
      windowed[t] = m_windowed.GetData() + size_t{t} * size;
      coefficients[t] = m_coefficients.GetData() + size_t{t} * size;
      synthesis[t] = m_synthesis.GetData() + size_t{t} * size;
      work[t] = m_work.GetData() + size_t{t} * size;
      // The window goes onto a copy, since later blocks need these samples again unwindowed.
      std::memcpy(windowed[t], history, sizeof(float) * size);
      zslMultiplyFloatArray(windowed[t], m_analysis.GetData(), static_cast<int32_t>(size));
    }
    if (count == 2) {
      zslFloatButterflyTransformPair(coefficients, windowed, work, degree);
    } else {
      zslFloatButterflyTransform(coefficients[0], 1, windowed[0], work[0], degree);
    }
    // Processors run between the two transforms and edit the coefficients in place, so each sees
    // the changes of those before it. Null entries are skipped.
    for (uint32_t t = 0; t < count; ++t)
      for (uint32_t i = 0; i < m_processors.GetLength(); ++i)
        if (MGLSoundEqualizerProcessor* processor = m_processors[i])
          processor->Process(first + t, coefficients[t], size);
    if (count == 2) {
      zslFloatInverseButterflyTransformPair(synthesis, coefficients, work, degree);
    } else {
      zslFloatInverseButterflyTransform(synthesis[0], coefficients[0], 1, work[0], degree);
    }
    for (uint32_t t = 0; t < count; ++t) {
      float* accumulator = m_accumulators.GetData() + size_t{first + t} * size;
      // Shifted in step with the history, so both describe the same N frames. After the addition
      // the first hop frames are final, as later blocks no longer reach them.
      std::memmove(accumulator, accumulator + hop, sizeof(float) * (size - hop));
      std::memset(accumulator + size - hop, 0, sizeof(float) * hop);
      zslAddFloatArray(accumulator, synthesis[t], static_cast<int32_t>(size));
    }
  }
  // Runs after the channel loop because interleaving needs the finished frames of every channel,
  // which lie size floats apart.
  if (m_latency < hop) {
    const uint32_t bytes = hop * m_frameBytes;
    unsigned char* out = m_output.PutBuffer(bytes);
    InterleaveFromFloat(m_format, out, m_accumulators.GetData(), 1, size, hop, channels);
    m_output.CommitBuffer(bytes);
  } else {
    m_latency -= hop;
  }
}

uint32_t MGLSoundEqualizerFilter::AddProcessor(MGLSoundEqualizerProcessor* processor) {
  return m_processors.Add(processor);
}

uint32_t MGLSoundEqualizerFilter::InsertProcessor(uint32_t index, MGLSoundEqualizerProcessor* processor) {
  // An index past the end appends instead.
  return m_processors.InsertAt(index < m_processors.GetLength() ? index : m_processors.GetLength(), processor);
}

void MGLSoundEqualizerFilter::RemoveProcessor(MGLSoundEqualizerProcessor* processor) {
  // Takes out one entry per call, so a processor added twice stays in the list once.
  const int32_t i = m_processors.IndexOf(processor);
  if (i >= 0) m_processors.RemoveAt(static_cast<uint32_t>(i));
}

void MGLSoundEqualizerFilter::RemoveProcessorAt(uint32_t index) {
  if (index < m_processors.GetLength()) m_processors.RemoveAt(index);
}

void MGLSoundEqualizerFilter::RemoveAllProcessors() { m_processors.SetLength(0); }

}  // namespace MirelGL
