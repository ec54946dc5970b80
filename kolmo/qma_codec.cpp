// The old layer's QMA coder over the newer one; see qma_codec.h.
#include "kolmo/qma_codec.h"

ZSL_IMPLEMENT_CLASS(QMAEncoder)
ZSL_IMPLEMENT_CLASS(QMADecoder)

int32_t QMAEncoder::Initialize(const QMASoundInfo& info) {
  m_parameter = QMA_ENCODE_PARAMETER();
  // What QMADecoder takes: no gamma coder.
  if (info.transformation != Kolmo::kQMATransformLossless && info.architecture == Kolmo::kQMACoderGamma) {
    m_encoder.Close();
    return 1;
  }
  return m_encoder.Open(&info) == 0 ? 0 : 1;
}

void QMAEncoder::Delete() { m_encoder.Close(); }

int32_t QMAEncoder::EncodeSound(KolmoEncodeContext* context, const QMABlockHeader& header, const void* samples) {
  if (context == nullptr || header.sampleCount > kQMAUnitSampleLimit) return 1;
  m_encoder.SetParameters(m_parameter);
  const int32_t result = m_encoder.EncodeBlock(context->BitStream(), &header, samples);
  return context->Flush() != 0 ? 1 : result;
}

int32_t QMADecoder::Initialize(const QMASoundInfo& info) {
  Delete();
  // The newer decoder also takes the gamma coder (-2); this one does not.
  if (info.transformation != Kolmo::kQMATransformLossless && info.architecture == Kolmo::kQMACoderGamma) return 1;
  m_decoder.SetHighestDivisionCode(2);
  m_bReady = m_decoder.Initialize(&info) == 0;
  if (!m_bReady) m_decoder.Release();
  return m_bReady ? 0 : 1;
}

void QMADecoder::Delete() {
  m_decoder.Release();
  m_bReady = false;
}

int32_t QMADecoder::DecodeSound(KolmoDecodeContext* context, const QMABlockHeader& header, void* output) {
  if (context == nullptr || !m_bReady || header.sampleCount > kQMAUnitSampleLimit) return 1;
  // A unit starts at a byte boundary of its own data.
  context->ResetInput();
  return m_decoder.DecodeSound(context->BitStream(), &header, output);
}
