// CGAL as the oracle of the boolean modifier's tests: the volume of the
// union, difference or intersection of two closed triangle meshes by
// PMP::corefine_and_compute_* with the Epick kernel. Kept apart from CGAL's
// headers, which need their own character set.
#pragma once
#include <cstdint>
#include <vector>

namespace cgal_oracle {

struct Soup {
  std::vector<double> points;      // x, y, z
  std::vector<uint32_t> triangles;  // three corners each
};

enum class Op { kUnion, kDifference, kIntersection };

// The enclosed volume of the result; negative when CGAL refuses the input.
double BooleanVolume(const Soup& a, const Soup& b, Op op);
double Volume(const Soup& a);

}  // namespace cgal_oracle
