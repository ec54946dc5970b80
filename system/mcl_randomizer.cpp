/*
 * Steps a 32-bit linear congruential state and turns it into integers, floats and doubles. Seed
 * and Randomize scramble their input into m_seed; the draws advance it with Step and then read it.
 * Among the draws here, only Next mixes in the performance counter first.
 */
#include "system/mcl_randomizer.h"

#include <cstring>

#include "platform/clock.h"
#include "system/s_date_time.h"
#include "system/s_system.h"

namespace MirelCL {

namespace {
uint32_t Scramble(uint32_t x) { return x * 15813251u - 1550539417u; }
}  // namespace

ZSLRuntimeClass MCLRandomizer::m_RuntimeClass = {"MirelCL::MCLRandomizer", nullptr, nullptr};

MCLRandomizer* MCLRandomizer::DynamicCast(const ZSLRuntimeClass* rc) {
  return rc && rc->m_pszClassName && std::strcmp(rc->m_pszClassName, m_RuntimeClass.m_pszClassName) == 0
             ? this
             : nullptr;
}

void MCLRandomizer::Seed(uint32_t s) {
  m_counter = 0;
  m_seed = s ^ Scramble(s);
}

void MCLRandomizer::Randomize() {
  uint64_t t = MSystem::GetMillisecondTicks();
  MSystem::SDateTime d;
  d.SetCurrentLocalTime();
  m_counter = 0;
  uint32_t low = static_cast<uint32_t>(t);
  uint32_t x = (low ^ static_cast<uint32_t>(t >> 32)) + d.month +
               (((static_cast<uint32_t>(d.second) + d.millisecond) * 256 + d.minute + d.hour) * 256 + d.day) +
               static_cast<uint32_t>(static_cast<int32_t>(d.year));
  uint64_t count = static_cast<uint64_t>(platform::PerformanceCounter());
  x ^= static_cast<uint32_t>(count >> 32) ^ static_cast<uint32_t>(count);
  m_seed = low ^ Scramble(x);
}

uint32_t MCLRandomizer::Result(uint32_t n) const {
  if (n == 0) return m_seed;
  // The shifted value below stays under 2^24 and could not cover a range this large.
  if (n >= 0x1000000u) return m_seed % n;
  // The state's lowest bit merely alternates from step to step. Seed 0x12345678 with n = 10 gives
  // 1193046 % 10 = 6.
  return (m_seed >> 8) % n;
}

uint32_t MCLRandomizer::Next(uint32_t n) {
  m_seed ^= static_cast<uint32_t>(platform::PerformanceCounter());
  Step();
  return Result(n);
}

uint32_t MCLRandomizer::NextSequence(uint32_t n) {
  Step();
  return Result(n);
}

float MCLRandomizer::NextFloat(float scale) {
  Step();
  // 24 bits fit a float exactly; converting all 32 could round the largest seeds up to 2^32.
  return static_cast<float>(m_seed >> 8) * scale * (1.0f / 16777216.0f);
}

double MCLRandomizer::NextDouble(double scale) {
  Step();
  // Read as signed, 0x80000000 gives -scale and 0x40000000 gives scale / 2.
  return static_cast<double>(static_cast<int32_t>(m_seed)) * scale * (1.0 / 2147483648.0);
}

}  // namespace MirelCL
