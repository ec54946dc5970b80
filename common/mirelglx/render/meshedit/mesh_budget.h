// The one rule for operations that multiply a mesh or a table (subdivision,
// modifier steps, instances, pose and visibility tables, weight layers):
// the output size is computed in 64 bits and checked here before any
// memory is taken. Past the budget, or when a reservation within it fails,
// the operation fails with its input unchanged; it never answers success
// with a partial result.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/meshedit/mesh_limits.h"

namespace MirelGL::MeshBudget {

// Points of one working mesh (a modifier chain's, a subdivision's) and of
// one baked model.
inline constexpr uint64_t kMaxPoints = MeshLimits::kMaxPrimitiveVertices;
// Bytes of a bake's pose and visibility tables and of an editor's weights.
inline constexpr uint64_t kMaxTableBytes = uint64_t{1} << 30;

// A running total of count x each against a limit; once past, it stays
// past (no later term can bring it back under).
class Tally {
 public:
  explicit constexpr Tally(uint64_t limit) : m_limit(limit) {}
  // False once the total passes the limit.
  constexpr bool Add(uint64_t count, uint64_t each = 1) {
    if (m_past) return false;
    if (each && count > (m_limit - m_total) / each) {
      m_past = true;
      return false;
    }
    m_total += count * each;
    return true;
  }
  constexpr bool Fits() const { return !m_past; }
  constexpr uint64_t Total() const { return m_total; }

 private:
  uint64_t m_limit;
  uint64_t m_total = 0;
  bool m_past = false;
};

constexpr bool Fits(uint64_t count, uint64_t each, uint64_t limit) { return Tally(limit).Add(count, each); }

}  // namespace MirelGL::MeshBudget
