// Caps and memory budgets of the scene item types: values that come from
// documents and scripts (track lengths, divisions, counts) and the bytes
// one item may hold because of them. One list, so that every check of the
// same fact uses the same number.
//
// A budget is checked before the memory is taken, in 64 bits
// (WithinBudget), so that no product of two capped values can wrap.
#pragma once
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace MirelGL::SceneLimits {

// --- bullets
// The longest track a bullet store keeps per bullet (track steps).
inline constexpr int32_t kMaxBulletTrack = 65536;
// The bytes of live bullet records one bullet store may hold (every record
// is its header and its whole track): past it new bullets are refused.
inline constexpr uint64_t kBulletStoreBudget = uint64_t{64} << 20;

// Live instances of one sub-composition item that bullet effects take
// (a bullet's own instance, fire and hit effects, trail drops): each is a
// whole composition, so a volley must not take one per bullet without end.
inline constexpr uint32_t kMaxBulletEffectInstances = 4096;

// --- beams
// Divisions around a tube beam and of its caps.
inline constexpr int32_t kMaxTubeDivisions = 1024;
inline constexpr int32_t kMaxTubeCapDivisions = 256;
// Vertices one beam render controller writes into its mesh buffer in one
// pass (bands and tubes of every bullet together).
inline constexpr uint64_t kBeamVertexBudget = uint64_t{1} << 20;

// --- particles
// Elements one particle emitter hands to its render target in one call
// (a blurred particle is several elements); a larger hand-over goes in
// chunks of this many, so its scratch arrays hold one chunk at most
// (about 52 bytes an element: some 3.4 MB).
inline constexpr uint32_t kParticleHandOverChunk = 1u << 16;
// Elements of one emitter's whole hand-over, particles and blur trails
// together: every particle keeps its own element, the trails share the
// rest.
inline constexpr uint64_t kParticleElementBudget = uint64_t{1} << 22;

// True when count items of size bytes each, added to used, stay within
// budget.
inline constexpr bool WithinBudget(uint64_t used, uint64_t count, uint64_t size, uint64_t budget) {
  if (used > budget) return false;
  if (size == 0 || count == 0) return true;
  return count <= (budget - used) / size;
}

// --- property values
// The one rule of the real properties of every scene item type: a setter
// refuses a value that is not finite (the document form writes it as NAN
// or INF and reads back the property's default), and the property keeps
// its value. A property held in single precision refuses, besides, what a
// float cannot hold (it would be stored as infinite).
inline bool Finite(double v) { return std::isfinite(v); }
template <class V>
bool FiniteVector(const V& v) {
  return Finite(v.x) && Finite(v.y) && Finite(v.z);
}
inline bool FiniteReals(const double* v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (!Finite(v[i])) return false;
  return true;
}
inline bool FitsFloat(double v) { return std::isfinite(v) && std::fabs(v) <= static_cast<double>(FLT_MAX); }
template <class V>
bool FitsFloatVector(const V& v) {
  return FitsFloat(v.x) && FitsFloat(v.y) && FitsFloat(v.z);
}
inline bool FitsFloatReals(const double* v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (!FitsFloat(v[i])) return false;
  return true;
}

}  // namespace MirelGL::SceneLimits
