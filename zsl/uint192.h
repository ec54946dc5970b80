// A 192-bit unsigned integer for the RSA96 cipher: six 32-bit words, least
// significant first. Keys use the low 96 bits; products before reduction use
// all 192. Arithmetic wraps modulo 2^192, except the modular operations,
// which work on the full product and hold for any modulus.
#pragma once
#include <cstdint>

namespace Kolmo {

class UInt192 {
 public:
  static constexpr int kWords = 6;

  UInt192() = default;
  UInt192(uint32_t value) { Set(value); }  // NOLINT: small values convert freely

  void Clear();
  void Set(uint32_t value);
  static UInt192 FromUint64(uint64_t value);
  // Little-endian bytes; up to 24 are read or written, the rest are zero.
  static UInt192 FromBytes(const uint8_t* bytes, int n);
  void ToBytes(uint8_t* bytes, int n) const;

  uint32_t Word(int i) const { return m_words[i]; }
  void SetWord(int i, uint32_t value) { m_words[i] = value; }
  bool IsZero() const;
  bool IsOdd() const { return m_words[0] & 1; }
  // Bits up to and including the highest set one (0 for zero).
  int BitLength() const;
  bool Bit(int i) const { return (m_words[i / 32] >> (i % 32)) & 1; }

  friend bool operator==(const UInt192& a, const UInt192& b);
  friend bool operator!=(const UInt192& a, const UInt192& b) { return !(a == b); }
  // -1, 0 or 1.
  static int Compare(const UInt192& a, const UInt192& b);
  friend bool operator<(const UInt192& a, const UInt192& b) { return Compare(a, b) < 0; }

  UInt192& AddSmall(uint32_t value);
  friend UInt192 operator+(const UInt192& a, const UInt192& b);
  friend UInt192 operator-(const UInt192& a, const UInt192& b);
  // The low 192 bits of the product.
  friend UInt192 operator*(const UInt192& a, const UInt192& b);
  friend UInt192 operator^(const UInt192& a, const UInt192& b);
  friend UInt192 operator<<(const UInt192& a, int bits);
  friend UInt192 operator>>(const UInt192& a, int bits);
  // Keeps the low `bits` bits.
  UInt192 LowBits(int bits) const;

  // q = a / b, r = a mod b (either may be null); false for b = 0, which
  // leaves both untouched.
  static bool DivMod(const UInt192& a, const UInt192& b, UInt192* q, UInt192* r);
  // (a * b) mod m over the full 384-bit product; 0 for m = 0.
  static UInt192 MulMod(const UInt192& a, const UInt192& b, const UInt192& m);
  // base^exponent mod m; 0 for m = 0 or 1.
  static UInt192 PowMod(const UInt192& base, const UInt192& exponent, const UInt192& m);
  // The x in [0, m) with a * x = 1 (mod m), by the extended Euclidean
  // algorithm; false when there is none (gcd(a, m) > 1, or m < 2).
  static bool InverseMod(const UInt192& a, const UInt192& m, UInt192* inverse);
  // Miller-Rabin with the 20 primes 2 to 71 as witnesses.
  bool IsPrime() const;

 private:
  uint32_t m_words[kWords] = {};
};

}  // namespace Kolmo
