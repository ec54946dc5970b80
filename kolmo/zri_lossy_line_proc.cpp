// Line jobs of lossy decoding; rules in zri_lossy_line_proc.h.
#include "kolmo/zri_lossy_line_proc.h"

#include "kolmo/mgl_image_decoder.h"
#include "zsl/kolmo_huffman_context.h"

namespace Kolmo {

DecodeLossyLineProc::DecodeLossyLineProc(MGLImageDecoder* decoder, MGLHuffmanDecodeContext* huffman)
    : m_pDecoder(decoder), m_pNextParameters(decoder->m_parameters.data()), m_pHuffman(huffman) {}

bool DecodeLossyLineProc::PrepareProcedure(void* context) {
  auto* c = static_cast<LossyLineContext*>(context);
  const MGLImageDecoder& d = *m_pDecoder;
  // Once a read has failed the flag stays set, so no later row is taken from a stream whose
  // position is no longer known.
  if (m_bFailed || m_nNextRow >= d.m_frame.rows) return false;
  // One read covers the whole row: 6 blocks per macroblock and 10 macroblocks a row give 6 x 64 x
  // 10 = 3840 symbols.
  const uint32_t n = d.m_layout.blocksPerMacroblock * 64 * d.m_frame.perRow;
  // Symbols decoded from the zero padding after the data are missing ones.
  if (m_pHuffman->DecodeSymbols(c->coefficients, n) < n || m_pHuffman->GetBitStream()->ReadPastEnd()) {
    m_bFailed = true;
    return false;
  }
  c->row = m_nNextRow;
  c->parameters = m_pNextParameters;
  c->destination = d.RowDestination(m_nNextRow);
  c->prediction = d.RowPrediction(m_nNextRow);
  ++m_nNextRow;
  // Each macroblock has two exponent bytes; this pointer must advance in step with the row number.
  m_pNextParameters += size_t{2} * d.m_frame.perRow;
  return true;
}

void DecodeLossyLineProc::RunProcedure(void* context) {
  m_pDecoder->DecodeLossyRow(*static_cast<LossyLineContext*>(context));
}

}  // namespace Kolmo
