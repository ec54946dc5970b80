// The CGAL oracle (cgal_oracle.h).
#include "tests/mirelglx/render/modifier/cgal_oracle.h"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/measure.h>
#include <CGAL/Surface_mesh.h>

namespace cgal_oracle {
namespace {

using Kernel = CGAL::Exact_predicates_inexact_constructions_kernel;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace PMP = CGAL::Polygon_mesh_processing;

// Vertices are added in soup order, so triangle corner k means the point at points[3k] to
// points[3k + 2]. Corner numbers are not checked and must be below the number of whole point
// triples. A trailing incomplete triple is ignored in both lists.
Mesh Make(const Soup& s) {
  Mesh m;
  std::vector<Mesh::Vertex_index> v;
  for (size_t i = 0; i + 2 < s.points.size(); i += 3)
    v.push_back(m.add_vertex(Kernel::Point_3(s.points[i], s.points[i + 1], s.points[i + 2])));
  for (size_t i = 0; i + 2 < s.triangles.size(); i += 3) m.add_face(v[s.triangles[i]], v[s.triangles[i + 1]], v[s.triangles[i + 2]]);
  return m;
}

}  // namespace

double Volume(const Soup& a) {
  Mesh m = Make(a);
  return CGAL::to_double(PMP::volume(m));
}

// Corefinement cuts the input meshes in place, so both are built anew for each call and the soups
// stay reusable.
double BooleanVolume(const Soup& a, const Soup& b, Op op) {
  Mesh ma = Make(a), mb = Make(b), out;
  bool ok = false;
  switch (op) {
    case Op::kUnion: ok = PMP::corefine_and_compute_union(ma, mb, out); break;
    case Op::kDifference: ok = PMP::corefine_and_compute_difference(ma, mb, out); break;
    case Op::kIntersection: ok = PMP::corefine_and_compute_intersection(ma, mb, out); break;
  }
  // An empty but valid result has volume 0, so -1 stays free to mark a refusal.
  return ok ? CGAL::to_double(PMP::volume(out)) : -1.0;
}

}  // namespace cgal_oracle
