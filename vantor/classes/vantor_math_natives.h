// The Math class's random source, open to the tests: one MT19937 for the
// whole process, created once (seeded from the system's cryptographic
// source) and drawn under a lock.
#pragma once
#include <cstdint>

namespace Vantor {

// A value in [0, 1) with 53 random bits from two outputs u1, u2 of the
// generator: (u2 * 2^21 + (u1 >> 11)) * 2^-53.
double NextMathRandom();
// Restarts the generator with seed (the standard seeding of a 32-bit value).
void SeedMathRandom(uint32_t seed);

}  // namespace Vantor
