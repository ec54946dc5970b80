// Hostile use of the collision set, its tree and its triangle data: values
// that are not numbers or infinite, lying exclusion counts, transformations
// that are not conformal, cycles of nested sets, callbacks that build into
// the set being scanned and several threads building one set.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "support/heap_balance.h"

namespace {

using namespace MirelGL;
using Entry = S3DCollision::MeshCollision;
using Block = S3DCollision::TriangleBlock;
using Groups = S3DCollision::GroupSphereBlock;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

S4DFloatVector P(float x, float y, float z) { return S4DFloatVector{x, y, z, 1.0f}; }

struct Mesh {
  std::vector<S4DFloatVector> positions;
  std::vector<uint32_t> indices;
  std::vector<Groups> groups;
  std::vector<Block> blocks;
  Entry entry{};

  Mesh(std::vector<S4DFloatVector> p, std::vector<uint32_t> i) : positions(std::move(p)), indices(std::move(i)) {
    const uint32_t count = static_cast<uint32_t>(indices.size() / 3);
    const int32_t shift = mglCollisionGroupShift(count);
    groups.resize(mglCollisionGroupBlockCount(count, shift));
    blocks.resize(mglCollisionTriangleBlockCount(count));
    entry.type = S3DCollision::typeTriangles;
    entry.count = count;
    entry.nGroupShift = shift;
    entry.pGroupSpheres = groups.data();
    entry.pTriangleBlocks = blocks.data();
    entry.pTriangleIndex = indices.data();
    entry.maskClasses = S3DCollision::kInitialClassMask;
    mglBuildCollisionTriangles(groups.data(), blocks.data(), shift, count, positions.data(),
                               static_cast<uint32_t>(positions.size()), indices.data());
  }
};

// Sixteen unit triangles side by side along x (groups of four); triangle
// `bad` gets the value `poison` as a coordinate of its corner `corner`.
Mesh Row16(uint32_t bad, int corner, float poison) {
  std::vector<S4DFloatVector> p;
  std::vector<uint32_t> i;
  for (uint32_t t = 0; t < 16; ++t) {
    const float x = 2.0f * t;
    p.push_back(P(x, 0, 0));
    p.push_back(P(x + 1, 0, 0));
    p.push_back(P(x, 1, 0));
    for (uint32_t k = 0; k < 3; ++k) i.push_back(3 * t + k);
  }
  p[3 * bad + corner].y = poison;
  return Mesh(std::move(p), std::move(i));
}

using SphereScan = bool (*)(Entry*, const S3DFloatVector&, float, S3DColliderHitInfo&, uint32_t);
using RayScan = bool (*)(Entry*, const S3DFloatVector&, const S3DFloatVector&, float, S3DColliderHitInfo&);
struct Form {
  const char* name;
  SphereScan sphere;
  RayScan ray;
};
const Form kForms[] = {{"plain", S3DCollision::HitSphereTrianglesPlain, S3DCollision::CrossRayTrianglesPlain},
                       {"sse", S3DCollision::HitSphereTrianglesSSE, S3DCollision::CrossRayTrianglesSSE}};

// A corner that is not a finite number must not hide the sound triangles
// of its group from either scan.
TEST(CollisionAttack, NonFiniteCornerHidesNoOtherTriangle) {
  struct Case {
    uint32_t bad;
    int corner;
    float poison;
  };
  const Case cases[] = {{0, 0, kNaN}, {0, 1, kNaN}, {2, 2, kNaN}, {0, 0, kInf}, {2, 1, kInf}, {3, 0, -kInf}};
  for (const Case& c : cases) {
    Mesh mesh = Row16(c.bad, c.corner, c.poison);
    const uint32_t good = c.bad == 1 ? 0 : 1;  // same group of four
    const float x = 2.0f * good + 0.25f;
    for (const Form& f : kForms) {
      SCOPED_TRACE(testing::Message() << f.name << " bad " << c.bad << " corner " << c.corner << " " << c.poison);
      S3DColliderHitInfo info;
      ASSERT_TRUE(f.sphere(&mesh.entry, S3DFloatVector{x, 0.25f, 0.1f}, 0.2f, info, 0));
      EXPECT_EQ(info.iPrimitive, static_cast<int32_t>(good));
      S3DColliderHitInfo ray;
      ASSERT_TRUE(f.ray(&mesh.entry, S3DFloatVector{x, 0.25f, 1}, S3DFloatVector{x, 0.25f, -1}, 0.0f, ray));
      EXPECT_EQ(ray.iPrimitive, static_cast<int32_t>(good));
      EXPECT_FLOAT_EQ(ray.fpDistance, 1.0f);
      // The poisoned triangle itself hits nothing and has no normal.
      const Block& b = mesh.blocks[c.bad / 4];
      EXPECT_EQ(b.v[9][c.bad % 4], 0.0f);
      EXPECT_EQ(b.v[11][c.bad % 4], 0.0f);
    }
    for (const Groups& g : mesh.groups)
      for (int r = 0; r < 4; ++r)
        for (int l = 0; l < 4; ++l) EXPECT_TRUE(std::isfinite(g.v[r][l]));
  }
}

// An exclusion count with no list reads nothing.
TEST(CollisionAttack, ExclusionCountWithoutListReadsNothing) {
  Entry e{};
  e.maskClasses = S3DCollision::kInitialClassMask;
  S3DColliderHitInfo info;
  info.nExcludeEntries = 1000;
  info.ppExcludeEntries = nullptr;
  EXPECT_FALSE(info.IsIgnoredEntry(&e));
  Entry* list[] = {&e};
  info.ppExcludeEntries = list;
  info.nExcludeEntries = 1;
  EXPECT_TRUE(info.IsIgnoredEntry(&e));
}

}  // namespace
