// QMAEncoder and QMADecoder: the old layer's QMA sound coder, thin classes
// over Kolmo::MGLSoundEncoder and Kolmo::MGLSoundDecoder, which code the
// same stream. They read and write through the old layer's Kolmo contexts:
// every unit starts at a byte boundary (the decoder empties the context's
// bit reader first, the encoder flushes after the unit).
#pragma once
#include <cstdint>

#include "kolmo/mgl_sound_decoder.h"
#include "kolmo/mgl_sound_encoder.h"
#include "zsl/kolmo_context.h"

// The quality parameters of the lossy code (32 bytes in the old layer):
// the newer coder's record, one list of fields and defaults (4.0, 3.0, 0.5,
// 1, 2) with its SetPreset over the nine preset rows.
using QMA_ENCODE_PARAMETER = Kolmo::MGLSoundEncodeParameter;

// Samples per channel in one unit: the writers split longer sound, the
// readers refuse more (so a unit header never sizes more than 4 MiB).
constexpr uint32_t kQMAUnitSampleLimit = 1u << 20;
static_assert(kQMAUnitSampleLimit <= Kolmo::kQMAMaxRecordSamples);

class QMAEncoder : public ZSLObject {
  ZSL_DECLARE_CLASS(QMAEncoder, ZSLObject)
 public:
  QMAEncoder() = default;
  ~QMAEncoder() override = default;

  // 0, or 1 for a record QMADecoder would refuse; resets the parameters.
  virtual int32_t Initialize(const QMASoundInfo& info);
  // Frees what Initialize made.
  virtual void Delete();
  // Takes effect only after Initialize, which resets the parameters.
  void SetParameter(const QMA_ENCODE_PARAMETER& parameter) { m_parameter = parameter; }
  // Codes header.sampleCount frames of interleaved samples into context,
  // flushed to a byte boundary; 0, or 1 (also for more than
  // kQMAUnitSampleLimit frames, which QMADecoder would refuse). The Kolmo-N
  // coder's registers restart with every unit (its models only at a lead
  // unit), as the decoder's do.
  virtual int32_t EncodeSound(KolmoEncodeContext* context, const QMABlockHeader& header, const void* samples);

  QMA_ENCODE_PARAMETER& Parameter() { return m_parameter; }
  const QMASoundInfo& Info() const { return m_encoder.Info(); }

 private:
  QMA_ENCODE_PARAMETER m_parameter;
  Kolmo::MGLSoundEncoder m_encoder;
};

class QMADecoder : public ZSLObject {
  ZSL_DECLARE_CLASS(QMADecoder, ZSLObject)
 public:
  QMADecoder() = default;
  ~QMADecoder() override { Delete(); }

  // 0, or 1 for parameters it does not support: differential PCM with
  // coder -4 (8 or 16 bits), the lapped transforms with coder -1, -4 or -16
  // (16 bits, degree 8..12, lapping 1); one or two channels.
  virtual int32_t Initialize(const QMASoundInfo& info);
  // Frees every buffer; DecodeSound fails until the next Initialize.
  virtual void Delete();
  // One unit from the context into output (sampleCount x channels samples);
  // 0, or 1 for damaged or unsupported data: a unit of more than
  // kQMAUnitSampleLimit samples, or one using division code 3 (eight
  // sub-blocks), which the encoder never writes.
  virtual int32_t DecodeSound(KolmoDecodeContext* context, const QMABlockHeader& header, void* output);

  const QMASoundInfo& Info() const { return m_decoder.Info(); }

 private:
  Kolmo::MGLSoundDecoder m_decoder;
  bool m_bReady = false;
};
