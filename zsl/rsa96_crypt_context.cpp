/*
 * Holds one side of a 96-bit RSA exchange, with two XOR masks laid over the plain arithmetic.
 * SetKey comes first, with the same text on both sides, since the masks and the public exponent
 * come from it. The receiving side then runs GenerateKeyPair and hands over the masked modulus,
 * which the sending side stores through SetPublicKey. EncryptBlock and DecryptBlock only read
 * these fields. A later SetKey replaces masks and exponent but keeps the old pair, so a changed
 * text needs a new pair.
 */
#include "zsl/rsa96_crypt_context.h"

#include <cstring>

#include "platform/clock.h"
#include "system/mcl_checksum.h"
#include "system/mcl_randomizer.h"
#include "system/s_array.h"
#include "zsl/mgl_cipher_constants.h"
#include "zsl/zsl_codepage.h"

namespace Kolmo {

namespace {

constexpr int kKeyBits = 96;
constexpr uint64_t kPrimeTopBit = uint64_t{1} << 47;
constexpr uint64_t kPrimeMask = (uint64_t{1} << 48) - 1;

// A prime of exactly 48 bits: a random odd candidate with bit 47 set, raised
// by 2 until the test accepts it (drawn again should it outgrow 48 bits).
UInt192 RandomPrime48(MirelCL::MCLRandomizer& random) {
  for (;;) {
    uint64_t high = random.Next(0);
    uint64_t low = random.Next(0) ^ static_cast<uint32_t>(platform::PerformanceCounter());
    uint64_t candidate = (((high << 32) | low) & kPrimeMask) | kPrimeTopBit | 1;
    for (; candidate <= kPrimeMask; candidate += 2) {
      UInt192 p = UInt192::FromUint64(candidate);
      if (p.IsPrime()) return p;
    }
  }
}

}  // namespace

ZSLRuntimeClass RSA96CryptContext::m_RuntimeClass = {"Kolmo::RSA96CryptContext", nullptr, nullptr};

// Matches by class name, where IsKindOf compares addresses, so another record with the same name
// is accepted too.
RSA96CryptContext* RSA96CryptContext::DynamicCast(const ZSLRuntimeClass* rc) {
  return rc && rc->m_pszClassName && std::strcmp(rc->m_pszClassName, m_RuntimeClass.m_pszClassName) == 0
             ? this
             : nullptr;
}

void RSA96CryptContext::SetKey(const char16_t* text) {
  uint32_t length = 0;
  if (text)
    while (text[length]) ++length;
  SetKey(text, length);
}

void RSA96CryptContext::SetKey(const char16_t* text, uint32_t length) {
  m_blockMask.Clear();
  m_keyMask.Clear();
  // An empty text leaves both masks zero, and XORing them then changes nothing.
  if (!text || length == 0) {
    m_publicExponent.Set(0x10001);
    return;
  }
  uint32_t x = 0;
  for (uint32_t i = 0; i < length; ++i) x ^= text[i];

  // Three bytes at most per unit; the converter counts first.
  const int32_t units = static_cast<int32_t>(length > 0x10000000u ? 0x10000000u : length);
  int32_t size = zslConvertWideToUTF8(text, units, nullptr, 0);
  MSystem::SArray<unsigned char> bytes;
  bytes.SetLength(static_cast<uint32_t>(size));
  if (size > 0) zslConvertWideToUTF8(text, units, reinterpret_cast<char*>(bytes.GetData()), size);
  uint32_t word = MirelCL::CRC32Context::Compute(bytes.GetData(), static_cast<uint32_t>(size));
  // Each step works on the word the previous one left, so the table order matters. Words 3 to 5 of
  // both masks stay zero from Clear.
  for (int i = 0; i < 6; ++i) {
    const RSA96MaskStep& step = kRSA96MaskChain[i];
    word = (step.complement ? ~word : word) * step.multiplier;
    (i < 3 ? m_blockMask : m_keyMask).SetWord(i % 3, word);
  }

  // The text "A" gives x = 0x41 and starts at 65601; that, 65603, 65605 and 65607 are composite,
  // so E becomes 65609.
  UInt192 e(x | 0x10001u);
  while (!e.IsPrime()) e.AddSmall(2);
  m_publicExponent = e;
}

bool RSA96CryptContext::HasExponent() const {
  const UInt192 three(3);
  // phi is a product of two even numbers, so an even exponent has no inverse.
  return m_publicExponent.IsOdd() && !(m_publicExponent < three);
}

UInt192 RSA96CryptContext::GenerateKeyPair() {
  // Without SetKey the exponent is 0, which no phi inverts.
  if (!HasExponent()) return UInt192();
  MirelCL::MCLRandomizer random;
  random.Randomize();
  const UInt192 one(1);
  // A prime exponent of 17 bits or more divides a phi about once in 30,000
  // draws; the bound only stops an exponent no draw can serve.
  constexpr int kMaxDraws = 4096;
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    UInt192 p = RandomPrime48(random);
    UInt192 q = RandomPrime48(random);
    // Equal primes would make N a square, for which (p - 1)(q - 1) is the wrong exponent modulus.
    if (p == q) continue;
    UInt192 phi = (p - one) * (q - one);
    UInt192 d;
    if (!UInt192::InverseMod(m_publicExponent, phi, &d)) continue;
    if (UInt192::MulMod(m_publicExponent, d, phi) != one) continue;
    m_modulus = p * q;
    m_privateExponent = d;
    return (m_modulus ^ m_keyMask).LowBits(kKeyBits);
  }
  return UInt192();
}

void RSA96CryptContext::SetPublicKey(const UInt192& masked) { m_modulus = (masked ^ m_keyMask).LowBits(kKeyBits); }

void RSA96CryptContext::EncryptBlock(const uint8_t* plain, uint8_t* cipher) const {
  UInt192 m = UInt192::FromBytes(plain, kPlainBytes);
  UInt192 c = UInt192::PowMod(m, m_publicExponent, m_modulus) ^ m_blockMask;
  c.ToBytes(cipher, kCipherBytes);
}

void RSA96CryptContext::DecryptBlock(const uint8_t* cipher, uint8_t* plain) const {
  // The mask comes off before the power, the reverse of EncryptBlock.
  UInt192 c = UInt192::FromBytes(cipher, kCipherBytes) ^ m_blockMask;
  UInt192 m = UInt192::PowMod(c, m_privateExponent, m_modulus);
  m.ToBytes(plain, kPlainBytes);
}

}  // namespace Kolmo
