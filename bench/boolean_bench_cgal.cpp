// CGAL's side of bench/boolean_bench.cpp, built with its own character set
// (CGAL's headers pull in <chrono>).
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

#include <cstdint>
#include <vector>

namespace boolean_bench {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

static Mesh Make(const std::vector<double>& points, const std::vector<uint32_t>& triangles) {
  Mesh m;
  std::vector<Mesh::Vertex_index> v;
  for (size_t i = 0; i + 2 < points.size(); i += 3) v.push_back(m.add_vertex(Kernel::Point_3(points[i], points[i + 1], points[i + 2])));
  for (size_t i = 0; i + 2 < triangles.size(); i += 3) m.add_face(v[triangles[i]], v[triangles[i + 1]], v[triangles[i + 2]]);
  return m;
}

// The union (difference when !unite): false when CGAL refuses; the output's
// triangle count and volume.
bool CgalBoolean(const std::vector<double>& pa, const std::vector<uint32_t>& ta, const std::vector<double>& pb,
                 const std::vector<uint32_t>& tb, bool unite, size_t& triangles, double& volume) {
  Mesh a = Make(pa, ta), b = Make(pb, tb), out;
  const bool ok = unite ? PMP::corefine_and_compute_union(a, b, out) : PMP::corefine_and_compute_difference(a, b, out);
  triangles = out.number_of_faces();
  volume = ok ? CGAL::to_double(PMP::volume(out)) : 0.0;
  return ok;
}

}  // namespace boolean_bench
