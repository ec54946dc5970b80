/*
 * Does fixed-size arithmetic on six 32-bit words and builds modular operations on two kernels,
 * MultiplyFull for the twelve-word product and DivideWords for long division. MulMod joins them
 * through RemainderWords, PowMod and InverseMod repeat MulMod, and IsPrime rests on PowMod.
 * Nothing is shared between calls. Results are built in locals before they are stored, so an
 * output may be the same object as an input.
 */
#include "zsl/uint192.h"

#include <cstring>

namespace Kolmo {

namespace {

constexpr int kW = UInt192::kWords;

int Significant(const uint32_t* w, int n) {
  while (n > 0 && w[n - 1] == 0) --n;
  return n;
}

// __builtin_clz is undefined for 0, hence the separate case.
int LeadingZeros(uint32_t x) { return x ? __builtin_clz(x) : 32; }

// Long division of u (m words) by v (n words, v[n - 1] != 0, m >= n >= 1),
// base 2^32 (Knuth's algorithm D): q gets m - n + 1 words, r gets n words.
void DivideWords(const uint32_t* u, int m, const uint32_t* v, int n, uint32_t* q, uint32_t* r) {
  constexpr uint64_t b = uint64_t{1} << 32;
  // The general loop reads vn[n - 2], so a one-word divisor needs its own path. k stays below
  // v[0], which keeps each quotient digit within 32 bits.
  if (n == 1) {
    uint64_t k = 0;
    for (int j = m - 1; j >= 0; --j) {
      uint64_t cur = (k << 32) | u[j];
      q[j] = static_cast<uint32_t>(cur / v[0]);
      k = cur % v[0];
    }
    r[0] = static_cast<uint32_t>(k);
    return;
  }
  // Normalise so that the divisor's top bit is set.
  const int s = LeadingZeros(v[n - 1]);
  uint32_t vn[2 * kW];
  uint32_t un[2 * kW + 1];
  // The words are widened to 64 bits because s may be 0, and shifting a 32-bit value by 32 is
  // undefined.
  for (int i = n - 1; i > 0; --i)
    vn[i] = static_cast<uint32_t>((uint64_t{v[i]} << s) | (uint64_t{v[i - 1]} >> (32 - s)));
  vn[0] = v[0] << s;
  // The extra top word takes the bits that the shift pushes out of u.
  un[m] = static_cast<uint32_t>(uint64_t{u[m - 1]} >> (32 - s));
  for (int i = m - 1; i > 0; --i)
    un[i] = static_cast<uint32_t>((uint64_t{u[i]} << s) | (uint64_t{u[i - 1]} >> (32 - s)));
  un[0] = u[0] << s;

  for (int j = m - n; j >= 0; --j) {
    uint64_t top = (uint64_t{un[j + n]} << 32) | un[j + n - 1];
    uint64_t qhat = top / vn[n - 1];
    uint64_t rhat = top % vn[n - 1];
    // The estimate from the leading words can be too large; the second divisor word corrects it to
    // at most one too many. For 2^64 / (2^32 + 1), the last digit is first estimated as 2^32, one
    // pass lowers it to 0xFFFFFFFF, and the remainder is 1.
    while (qhat >= b || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
      --qhat;
      rhat += vn[n - 1];
      // From here rhat << 32 would overflow 64 bits, and the estimate needs no further lowering.
      if (rhat >= b) break;
    }
    // Multiply and subtract.
    int64_t borrow = 0;
    uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
      uint64_t p = qhat * vn[i] + carry;
      carry = p >> 32;
      int64_t t = int64_t{un[i + j]} - static_cast<int64_t>(p & 0xFFFFFFFFu) + borrow;
      un[i + j] = static_cast<uint32_t>(t);
      borrow = t >> 32;  // 0 or -1
    }
    int64_t t = int64_t{un[j + n]} - static_cast<int64_t>(carry) + borrow;
    un[j + n] = static_cast<uint32_t>(t);
    if (t < 0) {
      // qhat was one too large: add the divisor back.
      --qhat;
      uint64_t c = 0;
      for (int i = 0; i < n; ++i) {
        uint64_t sum = uint64_t{un[i + j]} + vn[i] + c;
        un[i + j] = static_cast<uint32_t>(sum);
        c = sum >> 32;
      }
      // The carry out of the add-back cancels the earlier borrow, so the wrap here is intended.
      un[j + n] = static_cast<uint32_t>(un[j + n] + c);
    }
    q[j] = static_cast<uint32_t>(qhat);
  }
  // Scaling both operands by 2^s left the quotient alone but scaled the remainder, so it is
  // shifted back.
  for (int i = 0; i < n - 1; ++i)
    r[i] = static_cast<uint32_t>((uint64_t{un[i]} >> s) | (uint64_t{un[i + 1]} << (32 - s)));
  r[n - 1] = un[n - 1] >> s;
}

// r = u mod v for u of m words; v must not be zero; r has kW words.
void RemainderWords(const uint32_t* u, int m, const UInt192& v, UInt192* r) {
  uint32_t vw[kW];
  for (int i = 0; i < kW; ++i) vw[i] = v.Word(i);
  int n = Significant(vw, kW);
  // Leading zero words are dropped, so u can become shorter than v; it is then its own remainder.
  m = Significant(u, m);
  UInt192 result;
  if (m < n) {
    for (int i = 0; i < m; ++i) result.SetWord(i, u[i]);
  } else {
    uint32_t q[2 * kW];
    uint32_t rw[kW] = {};
    DivideWords(u, m, vw, n, q, rw);
    for (int i = 0; i < n; ++i) result.SetWord(i, rw[i]);
  }
  *r = result;
}

// The primes up to 37 already decide every number below 2^64, so the answer is exact for the
// 48-bit primes and the 17-bit exponents of the cipher.
constexpr uint32_t kWitnesses[20] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71};

}  // namespace

void UInt192::Clear() { std::memset(m_words, 0, sizeof m_words); }

void UInt192::Set(uint32_t value) {
  Clear();
  m_words[0] = value;
}

UInt192 UInt192::FromUint64(uint64_t value) {
  UInt192 x;
  x.m_words[0] = static_cast<uint32_t>(value);
  x.m_words[1] = static_cast<uint32_t>(value >> 32);
  return x;
}

UInt192 UInt192::FromBytes(const uint8_t* bytes, int n) {
  UInt192 x;
  // Bytes 01 02 03 04 05 give word 0 = 0x04030201 and word 1 = 5.
  for (int i = 0; i < n && i < 4 * kW; ++i) x.m_words[i / 4] |= uint32_t{bytes[i]} << (8 * (i % 4));
  return x;
}

void UInt192::ToBytes(uint8_t* bytes, int n) const {
  for (int i = 0; i < n; ++i) bytes[i] = i < 4 * kW ? static_cast<uint8_t>(m_words[i / 4] >> (8 * (i % 4))) : 0;
}

bool UInt192::IsZero() const { return Significant(m_words, kW) == 0; }

int UInt192::BitLength() const {
  int n = Significant(m_words, kW);
  return n ? 32 * n - LeadingZeros(m_words[n - 1]) : 0;
}

bool operator==(const UInt192& a, const UInt192& b) { return std::memcmp(a.m_words, b.m_words, sizeof a.m_words) == 0; }

int UInt192::Compare(const UInt192& a, const UInt192& b) {
  for (int i = kW - 1; i >= 0; --i)
    if (a.m_words[i] != b.m_words[i]) return a.m_words[i] < b.m_words[i] ? -1 : 1;
  return 0;
}

UInt192& UInt192::AddSmall(uint32_t value) {
  uint64_t carry = value;
  // Stops as soon as nothing is left to carry; a carry out of the top word is dropped.
  for (int i = 0; i < kW && carry; ++i) {
    uint64_t sum = uint64_t{m_words[i]} + carry;
    m_words[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
  return *this;
}

UInt192 operator+(const UInt192& a, const UInt192& b) {
  UInt192 x;
  uint64_t carry = 0;
  for (int i = 0; i < kW; ++i) {
    uint64_t sum = uint64_t{a.m_words[i]} + b.m_words[i] + carry;
    x.m_words[i] = static_cast<uint32_t>(sum);
    carry = sum >> 32;
  }
  return x;
}

UInt192 operator-(const UInt192& a, const UInt192& b) {
  UInt192 x;
  uint64_t borrow = 0;
  for (int i = 0; i < kW; ++i) {
    uint64_t d = uint64_t{a.m_words[i]} - b.m_words[i] - borrow;
    x.m_words[i] = static_cast<uint32_t>(d);
    // A negative difference wraps in 64 bits and sets bit 32: 0 - 1 stores 0xFFFFFFFF and borrows
    // 1.
    borrow = (d >> 32) & 1;
  }
  return x;
}

namespace {
// The full product of two six-word numbers: twelve words.
void MultiplyFull(const UInt192& a, const UInt192& b, uint32_t* p) {
  std::memset(p, 0, 2 * kW * sizeof(uint32_t));
  for (int i = 0; i < kW; ++i) {
    uint64_t carry = 0;
    uint64_t ai = a.Word(i);
    if (ai == 0) continue;
    for (int j = 0; j < kW; ++j) {
      // Cannot overflow: (2^32 - 1)^2 + 2(2^32 - 1) is exactly 2^64 - 1.
      uint64_t t = ai * b.Word(j) + p[i + j] + carry;
      p[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    // No earlier row has reached this word, so it is assigned, not added to.
    p[i + kW] = static_cast<uint32_t>(carry);
  }
}
}  // namespace

UInt192 operator*(const UInt192& a, const UInt192& b) {
  uint32_t p[2 * kW];
  MultiplyFull(a, b, p);
  UInt192 x;
  std::memcpy(x.m_words, p, sizeof x.m_words);
  return x;
}

UInt192 operator^(const UInt192& a, const UInt192& b) {
  UInt192 x;
  for (int i = 0; i < kW; ++i) x.m_words[i] = a.m_words[i] ^ b.m_words[i];
  return x;
}

UInt192 operator<<(const UInt192& a, int bits) {
  UInt192 x;
  if (bits < 0 || bits >= 32 * kW) return x;
  int words = bits / 32, s = bits % 32;
  for (int i = kW - 1; i >= words; --i) {
    uint64_t v = uint64_t{a.m_words[i - words]} << s;
    // The test on s avoids a 32-bit shift by 32, which is undefined; whole-word shifts need no
    // bits from the neighbour.
    if (s && i - words - 1 >= 0) v |= a.m_words[i - words - 1] >> (32 - s);
    x.m_words[i] = static_cast<uint32_t>(v);
  }
  return x;
}

UInt192 operator>>(const UInt192& a, int bits) {
  UInt192 x;
  if (bits < 0 || bits >= 32 * kW) return x;
  int words = bits / 32, s = bits % 32;
  for (int i = 0; i + words < kW; ++i) {
    uint64_t v = a.m_words[i + words] >> s;
    if (s && i + words + 1 < kW) v |= uint64_t{a.m_words[i + words + 1]} << (32 - s);
    x.m_words[i] = static_cast<uint32_t>(v);
  }
  return x;
}

UInt192 UInt192::LowBits(int bits) const {
  UInt192 x = *this;
  for (int i = 0; i < kW; ++i) {
    // For bits = 96, words 0 to 2 have 96, 64 and 32 bits to keep and stay whole; words 3 to 5 are
    // cleared.
    int keep = bits - 32 * i;
    if (keep <= 0) x.m_words[i] = 0;
    else if (keep < 32) x.m_words[i] &= (uint32_t{1} << keep) - 1;
  }
  return x;
}

bool UInt192::DivMod(const UInt192& a, const UInt192& b, UInt192* q, UInt192* r) {
  int n = Significant(b.m_words, kW);
  if (n == 0) return false;
  int m = Significant(a.m_words, kW);
  UInt192 quotient, remainder;
  if (m < n) {
    remainder = a;
  } else {
    // DivideWords writes only m - n + 1 quotient words, so the rest must start at zero.
    uint32_t qw[kW] = {};
    DivideWords(a.m_words, m, b.m_words, n, qw, remainder.m_words);
    std::memcpy(quotient.m_words, qw, sizeof qw);
  }
  if (q) *q = quotient;
  if (r) *r = remainder;
  return true;
}

UInt192 UInt192::MulMod(const UInt192& a, const UInt192& b, const UInt192& m) {
  UInt192 r;
  // RemainderWords needs a nonzero divisor.
  if (m.IsZero()) return r;
  uint32_t p[2 * kW];
  MultiplyFull(a, b, p);
  RemainderWords(p, 2 * kW, m, &r);
  return r;
}

UInt192 UInt192::PowMod(const UInt192& base, const UInt192& exponent, const UInt192& m) {
  UInt192 result;
  if (Compare(m, UInt192(1)) <= 0) return result;
  UInt192 b;
  RemainderWords(base.m_words, kW, m, &b);
  result.Set(1);
  // Goes from the top exponent bit down, squaring each time and multiplying by b on a set bit.
  // Exponent 5 (binary 101) gives b, then b^2, then b^4 * b. Exponent 0 skips the loop and leaves
  // 1.
  for (int i = exponent.BitLength() - 1; i >= 0; --i) {
    result = MulMod(result, result, m);
    if (exponent.Bit(i)) result = MulMod(result, b, m);
  }
  return result;
}

bool UInt192::InverseMod(const UInt192& a, const UInt192& m, UInt192* inverse) {
  if (Compare(m, UInt192(1)) <= 0) return false;
  // Remainders r0, r1 and the coefficients of a, t0, t1, kept in [0, m).
  UInt192 r0 = m, r1, t0, t1(1);
  RemainderWords(a.m_words, kW, m, &r1);
  // Before each pass r0 = t0 * a and r1 = t1 * a (mod m). For a = 3, m = 10, the remainders run
  // 10, 3, 1, 0 and the coefficients 0, 1, 7, 0, so the inverse is 7.
  while (!r1.IsZero()) {
    UInt192 q, r;
    DivMod(r0, r1, &q, &r);
    r0 = r1, r1 = r;
    UInt192 qt = MulMod(q, t1, m);
    UInt192 t = t0 - qt;
    if (t0 < qt) t = t + m;  // wraps back into [0, m)
    t0 = t1, t1 = t;
  }
  // r0 now holds gcd(a, m); only a gcd of 1 gives an inverse.
  if (r0 != UInt192(1)) return false;
  if (inverse) *inverse = t0;
  return true;
}

bool UInt192::IsPrime() const {
  if (Compare(*this, UInt192(2)) < 0) return false;
  if (!IsOdd()) return *this == UInt192(2);
  const UInt192 minusOne = *this - UInt192(1);
  int s = 0;
  while (!minusOne.Bit(s)) ++s;
  // The number minus one is now d * 2^s with d odd. For 13 that is 3 * 2^2; witness 2 gives 2^3 =
  // 8, whose square is 12 (mod 13), so it passes.
  const UInt192 d = minusOne >> s;
  for (uint32_t witness : kWitnesses) {
    // A prime equal to the witness must be accepted here, as the witness would reduce to 0 and
    // fail the test below.
    if (*this == UInt192(witness)) return true;
    UInt192 x = PowMod(UInt192(witness), d, *this);
    if (x == UInt192(1) || x == minusOne) continue;
    bool passed = false;
    for (int i = 1; i < s && !passed; ++i) {
      x = MulMod(x, x, *this);
      passed = x == minusOne;
    }
    if (!passed) return false;
  }
  return true;
}

}  // namespace Kolmo
