// The engine's small random generator: a 32-bit linear congruential
// generator (seed = seed * 251 + 9685387, modulo 2^32) whose state Next stirs
// with the performance counter, so two generators seeded alike drift apart;
// NextSequence, NextFloat and NextDouble step without stirring and repeat
// for a repeated seed. A plain value class, cheap to embed and copy.
#pragma once
#include <cstdint>

#include "zsl/zsl_object.h"

namespace MirelCL {

class MCLRandomizer {
 public:
  MCLRandomizer() = default;
  explicit MCLRandomizer(uint32_t s) { Seed(s); }

  // Scrambles s into the seed; the counter restarts.
  void Seed(uint32_t s);
  // Seeds from the millisecond clock and the performance counter.
  void Randomize();
  uint32_t GetSeed() const { return m_seed; }
  void SetSeed(uint32_t v) { m_seed = v; }

  // One draw after stirring the seed. n = 0 gives the raw seed; n at or above
  // 2^24 gives seed mod n; a smaller n drops the weak low 8 bits first.
  uint32_t Next(uint32_t n);
  // The same draw without stirring.
  uint32_t NextSequence(uint32_t n);
  // Uniform in [0, scale).
  float NextFloat(float scale);
  // Uniform in [-scale, scale).
  double NextDouble(double scale);
  // The scene items' draws: one plain step (never stirred, so a seed repeats
  // on every machine), read as (int32)seed * 2^-31 in [-1, 1) or as
  // (seed >> 8) * 2^-24 in [0, 1).
  double NextSpread() {
    Step();
    return static_cast<double>(static_cast<int32_t>(m_seed)) * (1.0 / 2147483648.0);
  }
  double NextFraction() {
    Step();
    return static_cast<double>(m_seed >> 8) * (1.0 / 16777216.0);
  }

  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const { return &m_RuntimeClass; }
  const char* GetClassName() const { return m_RuntimeClass.m_pszClassName; }
  bool IsKindOf(const ZSLRuntimeClass* rc) const { return rc == &m_RuntimeClass; }
  MCLRandomizer* DynamicCast(const ZSLRuntimeClass* rc);

 private:
  void Step() { m_seed = m_seed * 251u + 9685387u; }
  uint32_t Result(uint32_t n) const;

  uint32_t m_seed = 1;
  // Draws since the last clock stirring; the performance counter is always
  // available here, so Next never uses it and only Seed and Randomize clear it.
  uint32_t m_counter = 0;
};

}  // namespace MirelCL
