#include "zsl/mgl_simple_crypt32.h"

#include <cstring>

#include "system/mcl_checksum.h"
#include "system/mcl_randomizer.h"
#include "system/s_array.h"
#include "zsl/mgl_cipher_constants.h"
#include "zsl/zsl_bytes.h"
#include "zsl/zsl_codepage.h"

namespace Kolmo {

ZSLRuntimeClass MGLSimpleCrypt32Context::m_RuntimeClass = {"Kolmo::MGLSimpleCrypt32Context", nullptr, nullptr};

MGLSimpleCrypt32Context* MGLSimpleCrypt32Context::DynamicCast(const ZSLRuntimeClass* rc) {
  return rc && rc->m_pszClassName && std::strcmp(rc->m_pszClassName, m_RuntimeClass.m_pszClassName) == 0
             ? this
             : nullptr;
}

void MGLSimpleCrypt32Context::InitKey(const char16_t* text) {
  uint32_t length = 0;
  if (text)
    while (text[length]) ++length;
  InitKey(text, length);
}

void MGLSimpleCrypt32Context::InitKey(const char16_t* text, uint32_t length) {
  // Three bytes at most per unit; the converter counts first.
  const int32_t units = static_cast<int32_t>(length > 0x10000000u ? 0x10000000u : length);
  int32_t size = text ? zslConvertWideToUTF8(text, units, nullptr, 0) : 0;
  MSystem::SArray<unsigned char> bytes;
  bytes.SetLength(static_cast<uint32_t>(size));
  if (size > 0) zslConvertWideToUTF8(text, units, reinterpret_cast<char*>(bytes.GetData()), size);
  const uint8_t* k = bytes.GetData();
  const uint32_t n = static_cast<uint32_t>(size);

  m_keyCheck = MirelCL::CRC32Context::Compute(k, n);

  uint8_t key[kBlockBytes] = {};
  for (uint32_t i = 0; i < n; ++i) key[i % kBlockBytes] ^= static_cast<uint8_t>(~k[i]);
  if (n > 0) {
    // The key text runs on over the rest of the block, scaled by a factor
    // that changes each time the text starts again.
    uint8_t factor = kCrypt32FactorStart;
    uint32_t i = 0;
    for (uint32_t j = n % kBlockBytes; j < kBlockBytes; ++j) {
      key[j] ^= static_cast<uint8_t>(static_cast<uint8_t>(~k[i]) * factor);
      if (++i == n) {
        i = 0;
        factor = static_cast<uint8_t>(factor * kCrypt32FactorMultiplier + kCrypt32FactorAddend);
      }
    }
  }
  for (int w = 0; w < 8; ++w) m_key[w] = zslLoad32(key + 4 * w);
  m_count = 0;
}

uint32_t MGLSimpleCrypt32Context::InverseModulo2To32(uint32_t value) {
  if ((value & 1) == 0) return 0;
  // Extended Euclid on (2^32, value), tracking the coefficient of value.
  int64_t r0 = int64_t{1} << 32, r1 = value;
  int64_t t0 = 0, t1 = 1;
  while (r1 != 0) {
    int64_t q = r0 / r1;
    int64_t r = r0 - q * r1;
    r0 = r1, r1 = r;
    // |t| never exceeds 2^32, so the product cannot overflow.
    int64_t t = t0 - q * t1;
    t0 = t1, t1 = t;
  }
  return static_cast<uint32_t>(t0);
}

uint32_t MGLSimpleCrypt32Context::GenerateMultiplier() {
  MirelCL::MCLRandomizer random;
  random.Randomize();
  uint32_t value = random.Next(0) | 1;
  uint32_t inverse = InverseModulo2To32(value);
  while (value * inverse != 1) {
    value += 2;
    inverse = InverseModulo2To32(value);
  }
  m_multiplier = inverse;
  return value ^ m_keyCheck;
}

void MGLSimpleCrypt32Context::CopyKey(const MGLSimpleCrypt32Context& other) {
  std::memcpy(m_key, other.m_key, sizeof m_key);
  m_keyCheck = other.m_keyCheck;
  m_multiplier = other.m_multiplier;
}

uint32_t MGLSimpleCrypt32Context::AppendData(const void* bytes, uint32_t n) {
  uint32_t take = kBlockBytes - m_count;
  if (take > n) take = n;
  if (take) std::memcpy(m_data + m_count, bytes, take);
  m_count += take;
  return take;
}

void MGLSimpleCrypt32Context::PadBlock() { std::memset(m_data + m_count, 0, kBlockBytes - m_count); }

uint32_t MGLSimpleCrypt32Context::EncryptBlock() {
  uint32_t words = Words();
  for (uint32_t i = 0; i < words; ++i)
    zslStore32(m_data + 4 * i, (zslLoad32(m_data + 4 * i) ^ m_key[i]) * m_multiplier);
  m_count = 0;
  return words * 4;
}

uint32_t MGLSimpleCrypt32Context::DecryptBlock() {
  uint32_t words = Words();
  for (uint32_t i = 0; i < words; ++i)
    zslStore32(m_data + 4 * i, (zslLoad32(m_data + 4 * i) * m_multiplier) ^ m_key[i]);
  m_count = 0;
  return words * 4;
}

uint32_t MGLSimpleCrypt32Context::FetchBlock(void* destination) const {
  std::memcpy(destination, m_data, kBlockBytes);
  return kBlockBytes;
}

}  // namespace Kolmo
