// Constants of the stored formats of the Kolmo stream ciphers. Data already
// enciphered depends on every value here: never change one.
#pragma once
#include <cstdint>

namespace Kolmo {

// MGLSimpleCrypt32Context::InitKey, second pass over the key block: the
// 8-bit factor starts at kCrypt32FactorStart and, each time the key text
// wraps around, becomes factor * kCrypt32FactorMultiplier +
// kCrypt32FactorAddend (mod 256). The multiplier is 1 mod 4 and the addend
// odd, so the factor runs through all 256 values before it repeats.
inline constexpr uint8_t kCrypt32FactorStart = 0x6B;
inline constexpr uint8_t kCrypt32FactorMultiplier = 13;
inline constexpr uint8_t kCrypt32FactorAddend = 7;

// RSA96CryptContext::SetKey: the mask words M1[0], M1[1], M1[2], M2[0],
// M2[1], M2[2] in this order, each made from the previous one (the first from
// the key text's CRC-32): word = (complement ? ~previous : previous) *
// multiplier (mod 2^32). The multipliers are odd, so no step loses bits.
struct RSA96MaskStep {
  uint32_t multiplier;
  bool complement;
};
inline constexpr RSA96MaskStep kRSA96MaskChain[6] = {
    {0x6A09u, true}, {0xBB67u, false}, {0x3C6Fu, true},
    {0xA54Fu, false}, {0x510Fu, true}, {0x9B05u, false},
};

}  // namespace Kolmo
