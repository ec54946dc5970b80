// The input layout of fuzz_kolmo_coders, shared with its seed writer:
// byte 0 chooses the decoder, byte 1 the sizes of the read calls, the rest
// is coded data.
#pragma once
#include <cstdint>

namespace kolmo_fuzz {

enum Decoder : uint8_t {
  kGammaBytes,
  kGammaWords,
  kHuffmanShared,  // update flag 0
  kHuffman,        // update flag 1
  kKolmoBytes,
  kKolmoWords,
  kKolmoN,
  kDecoders
};

}  // namespace kolmo_fuzz
