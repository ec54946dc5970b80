#include "zsl/uint192.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

namespace uint192_test {

using Kolmo::UInt192;

class Mpz {
 public:
  Mpz() { mpz_init(z); }
  explicit Mpz(const UInt192& x) {
    mpz_init(z);
    uint32_t w[6];
    for (int i = 0; i < 6; ++i) w[i] = x.Word(i);
    mpz_import(z, 6, -1, 4, 0, 0, w);
  }
  ~Mpz() { mpz_clear(z); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  std::string Hex() const {
    char* s = mpz_get_str(nullptr, 16, z);
    std::string r(s);
    void (*freeFunction)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &freeFunction);
    freeFunction(s, r.size() + 1);
    return r;
  }
  mpz_t z;
};

std::string Hex(const UInt192& x) { return Mpz(x).Hex(); }

// Operands of a random bit length whose words are drawn from the values that
// stress long division (0, 1, all ones, top bit alone) as well as random ones.
UInt192 RandomOperand(std::mt19937& rng, int maxBits = 192) {
  static const uint32_t kSpecial[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xFFFF0000u};
  UInt192 x;
  for (int i = 0; i < 6; ++i) x.SetWord(i, rng() % 3 == 0 ? kSpecial[rng() % 6] : static_cast<uint32_t>(rng()));
  return x.LowBits(1 + static_cast<int>(rng() % maxBits));
}

TEST(UInt192Test, ArithmeticAgreesWithGMP) {
  std::mt19937 rng(192);
  Mpz two192;
  mpz_setbit(two192.z, 192);
  for (int round = 0; round < 20000; ++round) {
    UInt192 a = RandomOperand(rng), b = RandomOperand(rng);
    Mpz za(a), zb(b), expected;

    mpz_mul(expected.z, za.z, zb.z);
    mpz_mod(expected.z, expected.z, two192.z);
    ASSERT_EQ(Hex(a * b), expected.Hex()) << Hex(a) << " * " << Hex(b);

    mpz_add(expected.z, za.z, zb.z);
    mpz_mod(expected.z, expected.z, two192.z);
    ASSERT_EQ(Hex(a + b), expected.Hex());
    mpz_sub(expected.z, za.z, zb.z);
    mpz_mod(expected.z, expected.z, two192.z);
    ASSERT_EQ(Hex(a - b), expected.Hex());

    if (!b.IsZero()) {
      UInt192 q, r;
      ASSERT_TRUE(UInt192::DivMod(a, b, &q, &r));
      Mpz zq, zr;
      mpz_tdiv_qr(zq.z, zr.z, za.z, zb.z);
      ASSERT_EQ(Hex(q), zq.Hex()) << Hex(a) << " / " << Hex(b);
      ASSERT_EQ(Hex(r), zr.Hex()) << Hex(a) << " % " << Hex(b);

      // The modular product works on the whole 384-bit product.
      UInt192 m = RandomOperand(rng);
      if (!m.IsZero()) {
        Mpz zm(m);
        mpz_mul(expected.z, za.z, zb.z);
        mpz_mod(expected.z, expected.z, zm.z);
        ASSERT_EQ(Hex(UInt192::MulMod(a, b, m)), expected.Hex());
      }
    }
    int shift = static_cast<int>(rng() % 200);
    mpz_mul_2exp(expected.z, za.z, shift);
    mpz_mod(expected.z, expected.z, two192.z);
    ASSERT_EQ(Hex(a << shift), expected.Hex()) << shift;
    mpz_tdiv_q_2exp(expected.z, za.z, shift);
    ASSERT_EQ(Hex(a >> shift), expected.Hex()) << shift;
    mpz_xor(expected.z, za.z, zb.z);
    ASSERT_EQ(Hex(a ^ b), expected.Hex());
    ASSERT_EQ(UInt192::Compare(a, b), mpz_cmp(za.z, zb.z) < 0 ? -1 : mpz_cmp(za.z, zb.z) > 0 ? 1 : 0);
    ASSERT_EQ(a.BitLength(), a.IsZero() ? 0 : static_cast<int>(mpz_sizeinbase(za.z, 2)));
  }
  UInt192 q, r;
  EXPECT_FALSE(UInt192::DivMod(UInt192(5), UInt192(), &q, &r));
}

TEST(UInt192Test, ModularPowerAndInverseAgreeWithGMP) {
  std::mt19937 rng(96);
  for (int round = 0; round < 3000; ++round) {
    // RSA96 sizes mostly, any size sometimes.
    int bits = round % 4 == 0 ? 192 : 96;
    UInt192 base = RandomOperand(rng, bits), exponent = RandomOperand(rng, bits), m = RandomOperand(rng, bits);
    if (m.IsZero()) continue;
    Mpz zb(base), ze(exponent), zm(m), expected;
    mpz_powm(expected.z, zb.z, ze.z, zm.z);
    ASSERT_EQ(Hex(UInt192::PowMod(base, exponent, m)), expected.Hex())
        << Hex(base) << " ^ " << Hex(exponent) << " mod " << Hex(m);

    UInt192 inverse;
    bool has = UInt192::InverseMod(base, m, &inverse);
    int gmpHas = mpz_invert(expected.z, zb.z, zm.z);
    // GMP calls 0 the inverse of anything modulo 1; here a modulus below 2
    // has none.
    if (m == UInt192(1)) {
      EXPECT_FALSE(has);
      continue;
    }
    ASSERT_EQ(has, gmpHas != 0) << Hex(base) << " mod " << Hex(m);
    if (has) {
      ASSERT_EQ(Hex(inverse), expected.Hex());
    }
  }
  EXPECT_EQ(Hex(UInt192::PowMod(UInt192(3), UInt192(5), UInt192(1))), "0");
  EXPECT_EQ(Hex(UInt192::PowMod(UInt192(3), UInt192(5), UInt192())), "0");
  EXPECT_EQ(Hex(UInt192::PowMod(UInt192(3), UInt192(), UInt192(7))), "1");
  EXPECT_EQ(Hex(UInt192::MulMod(UInt192(3), UInt192(5), UInt192())), "0");
}

bool GmpPrime(const UInt192& x) { return mpz_probab_prime_p(Mpz(x).z, 40) != 0; }

TEST(UInt192Test, PrimalityAgreesWithGMP) {
  for (uint32_t n = 0; n < 100000; n += (n < 2 ? 1 : 2)) {
    UInt192 x(n | (n >= 2 ? 1 : 0));
    ASSERT_EQ(x.IsPrime(), GmpPrime(x)) << n;
  }
  for (uint32_t even : {2u, 4u, 100u, 65536u}) EXPECT_EQ(UInt192(even).IsPrime(), even == 2) << even;

  // Strong pseudoprimes to the smallest bases fall to the later witnesses.
  auto parse = [](const char* decimal) {
    Mpz z;
    mpz_set_str(z.z, decimal, 10);
    uint32_t w[6] = {};
    mpz_export(w, nullptr, -1, 4, 0, 0, z.z);
    UInt192 x;
    for (int i = 0; i < 6; ++i) x.SetWord(i, w[i]);
    return x;
  };
  for (const char* spsp : {"2047", "1373653", "3215031751", "3825123056546413051",
                           "318665857834031151167461", "3317044064679887385961981"}) {
    EXPECT_FALSE(parse(spsp).IsPrime()) << spsp;
  }
  // Random odd numbers of the key sizes, prime or not.
  std::mt19937 rng(7);
  int primes = 0;
  for (int round = 0; round < 4000; ++round) {
    UInt192 x = RandomOperand(rng, round % 2 ? 48 : 96);
    x.SetWord(0, x.Word(0) | 1);
    bool prime = x.IsPrime();
    primes += prime;
    ASSERT_EQ(prime, GmpPrime(x)) << Hex(x);
  }
  EXPECT_GT(primes, 10);
}

TEST(UInt192Test, BytesAndSmallOperations) {
  const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x80};
  UInt192 x = UInt192::FromBytes(bytes, 12);
  EXPECT_EQ(x.Word(0), 0x04030201u);
  EXPECT_EQ(x.Word(2), 0x800B0A09u);
  EXPECT_EQ(x.Word(3), 0u);
  uint8_t back[14];
  x.ToBytes(back, 14);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 12), std::string(reinterpret_cast<const char*>(bytes), 12));
  EXPECT_EQ(back[12], 0);
  EXPECT_EQ(x.BitLength(), 96);
  EXPECT_EQ(Hex(x.LowBits(88)), "b0a090807060504030201");
  UInt192 y = UInt192::FromUint64(0xFFFFFFFFFFFFFFFFull);
  y.AddSmall(2);
  EXPECT_EQ(Hex(y), "10000000000000001");
  UInt192 top = UInt192(1) << 191;
  EXPECT_EQ(Hex(top.AddSmall(0)), "8" + std::string(47, '0'));
  EXPECT_TRUE((UInt192() - UInt192(1)) == (UInt192(1) << 192) - UInt192(1));
  EXPECT_EQ(UInt192(5), UInt192(5));
  EXPECT_NE(UInt192(5), UInt192(6));
}

}  // namespace
