// Fuzzes the Kolmo decoders: any bytes are coded data for one of them (see
// kolmo_coder_input.h), read in calls of varying size. A decoder may turn a
// few bytes into much output (runs, copies), so the harness stops reading
// after a fixed amount; the decoder itself must stop at the data's end.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/kolmo_coder_input.h"
#include "system/s_stream.h"
#include "zsl/kolmo_gamma_context.h"
#include "zsl/kolmo_huffman_context.h"
#include "zsl/kolmo_n_context.h"

namespace {

class Source : public MSystem::SInputStream {
 public:
  Source(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint32_t Read(void* buffer, uint32_t n) override {
    const size_t k = n < m_size - m_at ? n : m_size - m_at;
    if (k) std::memcpy(buffer, m_data + m_at, k);
    m_at += k;
    return static_cast<uint32_t>(k);
  }

 private:
  const uint8_t* m_data;
  size_t m_size, m_at = 0;
};

constexpr size_t kOutputLimit = 4 << 20;

// The contexts live across inputs, as their large tables are meant to be
// reused; each input prepares them afresh.
struct Decoders {
  Kolmo::MGLDecodeBitStream bits{4096};
  Kolmo::MGLGammaDecodeContext gamma{&bits};
  Kolmo::MGLHuffmanDecodeContext huffman{&bits};
  Kolmo::MGLKolmoDecodeContext kolmo{&bits};
  Kolmo::MGLKolmoNDecodeContext kolmoN{&bits};
};

template <class Read>
void Drain(uint8_t sizes, Read read) {
  static uint8_t buffer[70000];
  size_t total = 0;
  for (uint32_t call = 0; total < kOutputLimit && call < 100000; ++call) {
    const uint32_t pattern[] = {1, 3, 255, 4096, 65536, 17, 2, 1000};
    const uint32_t n = pattern[(sizes + call) % 8];
    const uint32_t got = read(buffer, n, call);
    if (got > n) __builtin_trap();
    total += got;
    if (got == 0 && call > 8) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Decoders* d = new Decoders;
  if (size < 2) return 0;
  const uint8_t kind = data[0] % kolmo_fuzz::kDecoders, sizes = data[1];
  Source source(data + 2, size - 2);
  d->bits.AttachInputStream(&source);
  switch (kind) {
    case kolmo_fuzz::kGammaBytes:
    case kolmo_fuzz::kGammaWords:
      // A block per prepare: prepare again whenever a read falls short.
      Drain(sizes, [&](uint8_t* out, uint32_t n, uint32_t) {
        if (n == 1) d->gamma.PrepareToDecode();
        return kind == kolmo_fuzz::kGammaBytes ? d->gamma.DecodeGammaCodes(reinterpret_cast<int8_t*>(out), n)
                                               : d->gamma.DecodeGammaCodes(reinterpret_cast<int16_t*>(out), n / 2);
      });
      break;
    case kolmo_fuzz::kHuffmanShared:
    case kolmo_fuzz::kHuffman:
      if (d->huffman.PrepareToDecode(kind == kolmo_fuzz::kHuffman)) return 0;
      Drain(sizes, [&](uint8_t* out, uint32_t n, uint32_t) { return d->huffman.Read(out, n); });
      break;
    case kolmo_fuzz::kKolmoBytes:
    case kolmo_fuzz::kKolmoWords:
      if (d->kolmo.PrepareToDecode()) return 0;
      Drain(sizes, [&](uint8_t* out, uint32_t n, uint32_t call) {
        // A restart allows another 256 bits past the end: only a few.
        if (n == 2 && call < 64) d->kolmo.RestartDecoding();
        return kind == kolmo_fuzz::kKolmoBytes ? d->kolmo.DecodeSymbols(out, n)
                                               : d->kolmo.DecodeSymbols(reinterpret_cast<int16_t*>(out), n / 2);
      });
      break;
    default:
      if (d->kolmoN.PrepareToDecode()) return 0;
      Drain(sizes, [&](uint8_t* out, uint32_t n, uint32_t) { return d->kolmoN.Read(out, n); });
      break;
  }
  return 0;
}
