// Kolmo::MGLSoundDecoder: turns QMA sound records into interleaved PCM.
//
// Lossless records (0x03020000) hold Huffman-coded byte differences (8
// bits) or the two byte planes of second differences (16 bits), channel
// after channel. Lossy records (5, or 261 with a rotation between the two
// channels) hold, after a 0 bit, every block's subdivision code J and the
// parameter sets of its sub-blocks (a lead-out set at the old subdivision
// first when J changed, one final lead-out set per channel after the last
// block), a 0 bit, then the coefficients of all sub-blocks in
// reconstruction order through the record's coder. A record's first
// sub-block after a change of J is a lead block: it only fills the lapping
// buffer; every later one and the lead-outs output the samples of the
// transform before them.
//
// Every count a record gives is checked before it sizes anything: at most
// kQMAMaxRecordSamples samples per channel, at most 1 + 8 parameter sets per
// block and channel plus one, sub-blocks of at least 2^6 values.
#pragma once
#include <cstdint>

#include "kolmo/qma_sound_layout.h"
#include "system/s_array.h"
#include "zsl/zri_records.h"
#include "zsl/zsl_object.h"

namespace Kolmo {

class MGLSoundDecoder : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLSoundDecoder, ZSLObject)
 public:
  MGLSoundDecoder() = default;
  ~MGLSoundDecoder() override;
  MGLSoundDecoder(const MGLSoundDecoder&) = delete;
  MGLSoundDecoder& operator=(const MGLSoundDecoder&) = delete;

  // 0 when the record's parameters are supported, else 1.
  virtual int32_t Initialize(const QMASoundInfo* info);
  virtual void Release();
  // Decodes one record from bits (positioned after the record header) into
  // header->sampleCount x channels samples at output; 0, or 1 for damaged
  // or unsupported data (the output is then incomplete).
  virtual int32_t DecodeSound(MGLDecodeBitStream* bits, const QMABlockHeader* header, void* output);

  const QMASoundInfo& Info() const { return m_info; }
  // The highest division code a record may use (3 unless set; Initialize
  // keeps it): a higher one fails the record.
  void SetHighestDivisionCode(uint32_t code) { m_nHighestDivision = code; }

 private:
  struct ParameterSet {
    uint32_t code;
    uint16_t scale;
    uint8_t rotation;
  };
  enum StepKind { stepLead, stepInternal, stepLeadOut };

  int32_t DecodeLossless(MGLDecodeBitStream* bits, const QMABlockHeader* header, void* output);
  int32_t DecodeLossy(MGLDecodeBitStream* bits, const QMABlockHeader* header, int16_t* output);
  int32_t ReadParameters(MGLDecodeBitStream* bits, uint32_t blocks, bool stereo);
  int32_t ReadValues(MGLDecodeBitStream* bits, bool lead, uint32_t total, uint32_t period);
  // One sub-block step of every channel in `channels` (one, or both with
  // the shared set), taking the values at the cursor; outputs up to M
  // samples per channel (not for a lead block).
  void Step(StepKind kind, uint32_t firstChannel, uint32_t channels, const ParameterSet& set, int16_t* output,
            uint32_t count);
  void Dequantise(const ParameterSet& set, const int16_t* values, bool half, float* out);

  QMASoundInfo m_info = {};
  bool m_bReady = false;
  uint32_t m_nSubDegree = 0;
  uint32_t m_nHighestDivision = 3;
  MSystem::SArray<int16_t> m_values;   // decoded coefficients of a record
  MSystem::SArray<uint8_t> m_bytes;    // Huffman planes and lossless bytes
  MSystem::SArray<uint8_t> m_codes;    // J per block and channel
  MSystem::SArray<ParameterSet> m_sets;  // per channel (or shared), setCapacity each
  uint32_t m_nSetCapacity = 0;
  uint32_t m_nSetCount[2] = {};
  uint32_t m_nSetCursor[2] = {};
  uint32_t m_nValueCursor = 0;
  uint32_t m_nOutput[2] = {};  // samples written per channel
  MSystem::SArray<float> m_lapped;  // per channel, N each
  MSystem::SArray<float> m_work;    // per channel, N each
  MSystem::SArray<float> m_weights, m_sum, m_samples, m_scratch;  // N each
  // Each channel's lapping history and work buffer (within m_lapped and
  // m_work; they change roles after every internal step).
  float* m_pLapped[2] = {};
  float* m_pWork[2] = {};
  // The set m_weights was made for.
  bool m_bWeightsValid = false;
  uint32_t m_nWeightsSize = 0, m_nWeightsCode = 0, m_nWeightsScale = 0;
  QMAHuffmanDecoder m_huffman;
  QMAKolmoDecoder m_kolmo;
};

}  // namespace Kolmo
