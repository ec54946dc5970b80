// The codec kernels of KolmoDecodeContext: bit reading, the gamma, Huffman
// and Kolmo decoders, and the block-shuffle decoding step.
//
// The decoders are the newer contexts' cores working on this context's bit
// reader; what differs here is only what the end of the data returns
// (GetGammaCode -1, GetNBits 0). The run-length gamma decoder has a staged
// store path for SSE processors (a 16-aligned destination and a multiple of
// 32 values): 32 values at a time are decoded into an aligned block and
// written with two non-temporal 16-byte stores, then one store fence. It
// writes exactly the bytes of the plain path; only a short end (at most 31
// values) is copied plainly.
#include <emmintrin.h>

#include <cstring>

#include "zsl/kolmo_context.h"
#include "zsl/zsl_processor.h"

uint32_t KolmoDecodeContext::PrefetchBits() { return m_bits.PrefetchBuffer(); }

int32_t KolmoDecodeContext::GetABit() { return m_bits.GetABit(); }

uint32_t KolmoDecodeContext::GetNBits(uint32_t n) {
  if (n > 32) n = 32;
  uint32_t value;
  return m_bits.ReadBits(n, &value) ? value : 0;
}

int32_t KolmoDecodeContext::GetGammaCode() {
  const uint32_t value = m_gamma.GetGammaCode();
  return value == 0 ? KOLMO_GAMMA_FAILED : static_cast<int32_t>(value);
}

uint32_t KolmoDecodeContext::DecodeGammaCodes(int8_t* out, uint32_t n) {
  Kolmo::MGLGammaDecodeContext& gamma = m_gamma;
  if (!(g_qlnProcessorFlags & QLN_PROCESSOR_SSE) || (reinterpret_cast<uintptr_t>(out) & 15) != 0 || n % 32 != 0)
    return gamma.DecodeGammaCodes(out, n);
  // Decoding in pieces of 32 reads the same bits as one call: a piece that
  // ends on a run's end leaves the next run's length to the next piece.
  alignas(16) int8_t stage[32];
  uint32_t count = 0;
  while (count < n) {
    const uint32_t got = gamma.DecodeGammaCodes(stage, 32);
    if (got < 32) {
      std::memcpy(out + count, stage, got);
      count += got;
      break;
    }
    __m128i* to = reinterpret_cast<__m128i*>(out + count);
    _mm_stream_si128(to, _mm_load_si128(reinterpret_cast<const __m128i*>(stage)));
    _mm_stream_si128(to + 1, _mm_load_si128(reinterpret_cast<const __m128i*>(stage + 16)));
    count += 32;
  }
  _mm_sfence();
  return count;
}

uint32_t KolmoDecodeContext::GetHuffmanCode(Kolmo::AdaptiveHuffmanTree* tree) { return m_gamma.GetHuffmanCode(tree); }

uint32_t KolmoDecodeContext::GetLengthHuffman(Kolmo::AdaptiveHuffmanTree* tree) {
  return m_gamma.GetLengthHuffman(tree);
}

uint32_t KolmoDecodeContext::DecodeHuffmanCodes(uint8_t* out, uint32_t n) { return m_gamma.DecodeSymbols(out, n); }

int32_t KolmoDecodeContext::DecodeKolmoCodeIndex(Kolmo::AdaptiveFrequencyModel* model) {
  return m_kolmo.DecodeKolmoCodeIndex(model);
}

int32_t KolmoDecodeContext::DecodeKolmoCode(Kolmo::AdaptiveFrequencyModel* model) {
  return m_kolmo.DecodeKolmoCode(model);
}

void ZRIBshfBuffer::DecodeBlock() {
  if (m_key.IsEmpty()) PrepareKey(nullptr);
  uint32_t s = BeginBlock(), a = 0;
  for (uint32_t n = 0; n < 256; ++n) {
    const uint32_t p = NextPosition(&s, &a);
    if (m_input[n >> 3] & (0x80 >> (n & 7))) m_output[p >> 3] |= static_cast<uint8_t>(0x80 >> (p & 7));
  }
}
