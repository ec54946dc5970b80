// Kolmo::MGLSoundEncoder: codes blocks of PCM as QMA sound records.
//
// Lossless (transform 0x03020000, coder -4): 8-bit byte differences, or
// 16-bit second differences split into a high plane (sign-adjusted, see
// qma_sound_layout.h) and a low plane, channel after channel, Huffman coded.
//
// Lossy (transforms 5 and 0x105, 16 bits): every L = 2^degree frames are
// tested for a transient and coded as one lapped transform of L or four of
// L / 4 per channel. Bit stream of one record: a 0 bit; per block and
// channel (per block in the stereo path) a 2-bit split code and the
// parameter sets of its transforms (stereo: angle codes first); the flush
// transforms' sets where they occur; a 0 bit; the coefficients through the
// chosen coder. A record starts and ends its lapped transforms, so it
// depends on earlier records only through the coder statistics, which the
// record header's restart flag clears.
#pragma once
#include <cstdint>

#include "kolmo/qma_sound_layout.h"
#include "system/s_array.h"
#include "zsl/zri_records.h"
#include "zsl/zsl_object.h"

namespace Kolmo {

// The quality parameters of the lossy code.
struct MGLSoundEncodeParameter {
  double shape = 4.0;
  double base = 3.0;
  double step = 0.5;
  int32_t emphasis = 1;
  int32_t transientRatio = 2;

  // Row index (0..8) of the preset table into these parameters, and the
  // coding fields of info (version, transform, coder, count, degree,
  // lapping); channels, frequency and depth stay the caller's. 1 for
  // another index, changing nothing.
  int32_t SetPreset(uint32_t index, QMASoundInfo* info);
};

constexpr uint32_t kQMAPresetCount = 9;

class MGLSoundEncoder : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLSoundEncoder, ZSLObject)
 public:
  MGLSoundEncoder() = default;
  ~MGLSoundEncoder() override;
  MGLSoundEncoder(const MGLSoundEncoder&) = delete;
  MGLSoundEncoder& operator=(const MGLSoundEncoder&) = delete;

  // Checks and copies the record, resets the quality parameters and sizes
  // the work arrays; 0, or 1 for a record it cannot code.
  virtual int32_t Open(const QMASoundInfo* info);
  // Frees the buffers; 0.
  virtual int32_t Close();
  // Codes header->sampleCount frames of interleaved samples into bits; 0,
  // or 1 when the encoder is not open or a coder stops early.
  virtual int32_t EncodeBlock(MGLEncodeBitStream* bits, const QMABlockHeader* header, const void* samples);

  void ResetParameters() { m_params = MGLSoundEncodeParameter(); }
  void SetParameters(const MGLSoundEncodeParameter& params) { m_params = params; }
  const MGLSoundEncodeParameter& Parameters() const { return m_params; }
  const QMASoundInfo& Info() const { return m_info; }

 private:
  int32_t EncodeLossless(MGLEncodeBitStream* bits, const QMABlockHeader* header, const void* samples);
  int32_t EncodeLossy(MGLEncodeBitStream* bits, const QMABlockHeader* header, const int16_t* samples);
  // Sets the sub-transform length 2^m.
  void Configure(uint32_t m);
  // Split code (0 or 2) of channel's L frames starting at frame.
  uint32_t DetectSplit(const int16_t* samples, uint32_t frames, uint32_t frame, uint32_t channel);
  // Steps 1..5 of one transform of N samples (null: zeros) at stride:
  // leaves the lapped, rotated coefficients in out and updates history.
  void Transform(const int16_t* samples, uint32_t stride, uint32_t available, float* history, float* out);
  // Quantises count channels of N coefficients (y, y + N) into q; returns
  // the code word and the scale.
  void Quantise(const float* y, uint32_t channels, double step, int16_t* q, uint32_t* codeWord, uint32_t* scale);
  // Channel's transform of N samples, quantised and collected; oddOnly
  // collects the N / 2 odd-index values (restart and flush).
  void CodeChannel(const int16_t* samples, uint32_t available, uint32_t channel, double step, bool oddOnly);
  void CodePair(const int16_t* samples, uint32_t available, double step, bool restart);
  void WriteSet(uint32_t codeWord, uint32_t scale);
  void Collect(const int16_t* values, uint32_t count, uint32_t stride);

  QMASoundInfo m_info = {};
  MGLSoundEncodeParameter m_params;
  bool m_bOpen = false;
  uint32_t m_nSubDegree = 0;  // m: the current transform is N = 2^m
  MSystem::SArray<float> m_input;      // N samples
  MSystem::SArray<float> m_work;       // N
  MSystem::SArray<float> m_spectrum;   // 2 x N: one or two channels' coefficients
  MSystem::SArray<float> m_weights;    // N
  MSystem::SArray<float> m_history;    // channels x L
  MSystem::SArray<int16_t> m_quantised;  // 2 x N
  MSystem::SArray<int16_t> m_values;   // collected coefficients of a record
  MSystem::SArray<uint8_t> m_bytes;    // planes
  uint32_t m_nCollected = 0;
  MGLEncodeBitStream* m_pBits = nullptr;
  QMAHuffmanEncoder m_huffman;
  QMAKolmoEncoder m_kolmo;
};

}  // namespace Kolmo
