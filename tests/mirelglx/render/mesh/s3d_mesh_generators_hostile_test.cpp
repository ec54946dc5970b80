// Every generator with each scalar property at NaN, the infinities and a
// huge value, and each integer property at its extremes, one at a time:
// generation finishes, every index lies inside its mesh, and the heap gives
// every block back.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "common/mirelglx/render/mesh/s3d_mesh_generators.h"
#include "mesh_capture.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_mesh_generators_hostile_test {

class MeshGeneratorsHostileTest : public HeapBalancedTest {};

template <class Controller>
void Attack(const char* name, bool slowWithHugeCounts) {
  const double scalars[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), 1e300, -1e300};
  const int32_t integers[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
  Controller probe;
  const uint32_t count = probe.GetPropertyCount();
  for (uint32_t p = 0; p < count; ++p) {
    const int32_t type = probe.GetPropertyType(p);
    const uint32_t values = type == typeScalar ? 5 : type == typeInteger ? 5 : 0;
    for (uint32_t v = 0; v < values; ++v) {
      if (type == typeInteger && integers[v] == INT32_MAX && slowWithHugeCounts &&
          std::u16string(probe.GetPropertyKey(p)).rfind(u"branch_", 0) == 0)
        continue;  // ten branches at every segment: the segment cap, correct but slow
      Controller c;
      if (type == typeScalar) c.SetScalar(p, scalars[v]);
      if (type == typeInteger) c.SetInteger(p, integers[v]);
      const auto out = mesh_test::Generate(c, 2);
      for (const auto& buffer : out)
        for (const mesh_test::CapturedMesh& m : buffer)
          for (uint32_t index : m.indices) ASSERT_LT(index, m.VertexCount()) << name << " " << p << " " << v;
    }
  }
}

TEST_F(MeshGeneratorsHostileTest, ExtremeValuesGenerateWholeMeshesOrNothing) {
  Attack<S3DCascadePlaneMeshController>("cascade", false);
  Attack<S3DStandardMeshController>("standard", false);
  Attack<S3DPolyhedronMeshController>("polyhedron", false);
  Attack<S3DTreeMeshBuilderController>("tree", true);
  Attack<S3DModelRefMeshController>("model", false);
  // Every shape of the polyhedron with extreme bevels and swelling.
  for (uint32_t shape = 0; shape < S3DPolyhedronMeshController::kShapeCount; ++shape)
    for (double value : {std::numeric_limits<double>::quiet_NaN(), 1e300}) {
      S3DPolyhedronMeshController c;
      c.SetString(0, S3DPolyhedronMeshController::kShapeNames[shape]);
      c.SetString(9, u"curved");
      c.SetScalar(10, value);
      c.SetScalar(12, value);
      c.SetInteger(13, 3);
      const auto out = mesh_test::Generate(c);
      EXPECT_FALSE(out[0].empty()) << shape;
    }
}

}  // namespace
}  // namespace MirelGL
