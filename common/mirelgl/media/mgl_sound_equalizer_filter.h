// MirelGL::MGLSoundEqualizerFilter: a sound filter that cuts each channel
// into overlapping blocks of N = 2^log2Size frames, hop = N / overlap apart,
// windows them, takes their cosine transform, lets a list of spectrum
// processors change the coefficients, transforms back and overlap-adds.
// With no processors the output equals the input, re-quantised.
//
// Window: w[k] for k < N/2 is the cumulative Kaiser window (alpha =
// overlap), w[N/2 + k] = w[N/2 - 1 - k]; so w[k] + w[k + N/2] = 1. The
// analysis scale (2 / hop with overlap 1, else w[k] x 4 / (overlap^2 x hop))
// cancels the N / 2 of the inverse transform and the overlap of b windows.
//
// Timing: SetFormat queues hop frames of silence and withholds the first N
// frames of output; the two cancel, so the first frame out is the first
// frame in. Output lags input by N - hop frames plus any incomplete block;
// Flush releases them followed by hop frames of processed silence. Silence
// is 0x80 for 8-bit data, zero bytes otherwise.
//
// Nothing here locks: the line player calls the filter under its own lock.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_sound_filter_interface.h"
#include "system/s_array.h"
#include "system/s_queue_buffer.h"

namespace MirelGL {

class MGLSoundEqualizerProcessor : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLSoundEqualizerProcessor, ZSLObject)
 public:
  // Changes the count transform coefficients of one block of one channel.
  virtual void Process(uint32_t channel, float* coefficients, uint32_t count) = 0;
};

class MGLSoundEqualizerFilter : public MGLSoundFilterInterface {
  ZSL_DECLARE_CLASS(MGLSoundEqualizerFilter, MGLSoundFilterInterface)
 public:
  static constexpr uint32_t kMinLog2Size = 2;
  static constexpr uint32_t kMaxLog2Size = 12;
  // Per-channel arrays beyond this many floats are refused.
  static constexpr uint64_t kMaxChannelFloats = uint64_t{1} << 24;

  MGLSoundEqualizerFilter() = default;
  ~MGLSoundEqualizerFilter() override;
  MGLSoundEqualizerFilter(const MGLSoundEqualizerFilter&) = delete;
  MGLSoundEqualizerFilter& operator=(const MGLSoundEqualizerFilter&) = delete;

  // 0, or 1 (the transform kept) for a log2Size outside 2..12 or an overlap
  // of 0 or above N. With a format set, the stream restarts at once.
  int32_t SetTransform(uint32_t log2Size, uint32_t overlap);

  // 1 for a format of no frame size, an unsupported depth, or before
  // SetTransform; Input then takes nothing.
  int32_t SetFormat(const MGLSoundFormat* format) override;
  int32_t Flush() override;
  uint32_t Input(const void* data, uint32_t bytes) override;
  uint32_t GetOutputLength() override { return m_output.GetQueuedBytes(); }
  uint32_t Output(void* data, uint32_t bytes) override { return m_output.Read(data, bytes); }

  // Processors are not owned and run in list order.
  uint32_t AddProcessor(MGLSoundEqualizerProcessor* processor);
  uint32_t InsertProcessor(uint32_t index, MGLSoundEqualizerProcessor* processor);
  void RemoveProcessor(MGLSoundEqualizerProcessor* processor);
  void RemoveProcessorAt(uint32_t index);
  void RemoveAllProcessors();

  uint32_t GetSize() const { return m_size; }
  uint32_t GetHop() const { return m_hop; }
  const float* GetWindow() const { return m_window.GetData(); }

 private:
  void ProcessBlock(const uint8_t* block);
  void QueueSilence(uint32_t frames);

  MGLSoundFormat m_format = {};
  uint32_t m_frameBytes = 0;  // 0 while no usable format is set
  uint32_t m_log2Size = 0;
  uint32_t m_overlap = 1;
  uint32_t m_size = 1;
  uint32_t m_hop = 1;
  MSystem::SArray<float> m_window;
  MSystem::SArray<float> m_analysis;  // window x scale, per position
  MSystem::SArray<float> m_accumulators;
  MSystem::SArray<float> m_history;
  MSystem::SArray<float> m_coefficients;
  MSystem::SArray<float> m_synthesis;
  MSystem::SArray<float> m_work;
  MSystem::SArray<float> m_windowed;
  MSystem::SQueueBuffer m_input;
  MSystem::SQueueBuffer m_output;
  uint32_t m_latency = 0;
  MSystem::SPointerArray<MGLSoundEqualizerProcessor> m_processors;
  bool m_formatSet = false;
};

}  // namespace MirelGL
