// A triangle entry of a collision set built straight from positions and
// indices, for the tests of the triangle data and its scans.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "common/mirelgl/render3d/s3d_collision.h"

namespace collision_test {

// Builds the group spheres, triangle blocks and boxes of a collision entry from plain positions
// and indices, then reads corners and normals back out of the blocks. The vectors own all the
// storage and entry only points into them, so they must keep their size and outlive any use of
// entry.
inline MirelGL::S4DFloatVector P(float x, float y, float z) { return MirelGL::S4DFloatVector{x, y, z, 1.0f}; }

struct Mesh {
  using Entry = MirelGL::S3DCollision::MeshCollision;
  std::vector<MirelGL::S4DFloatVector> positions;
  std::vector<uint32_t> indices;
  std::vector<MirelGL::S3DCollision::GroupSphereBlock> groups;
  std::vector<MirelGL::S3DCollision::TriangleBlock> blocks;
  std::vector<MirelGL::S3DCollision::BoxBlock> boxes;
  Entry entry{};

  Mesh(std::vector<MirelGL::S4DFloatVector> p, std::vector<uint32_t> i)
      : positions(std::move(p)), indices(std::move(i)) {
    using MirelGL::S3DCollision;
    // Three indices make a triangle; a remainder is dropped, so 7 indices give 2.
    const uint32_t count = static_cast<uint32_t>(indices.size() / 3);
    const int32_t shift = MirelGL::mglCollisionGroupShift(count);
    // All vectors get their final size before entry takes their addresses, as a later resize could
    // move them.
    groups.resize(MirelGL::mglCollisionGroupBlockCount(count, shift));
    blocks.resize(MirelGL::mglCollisionTriangleBlockCount(count));
    boxes.resize(MirelGL::mglCollisionBoxBlockCount(count));
    entry.type = S3DCollision::typeTriangles;
    entry.count = count;
    entry.nGroupShift = shift;
    entry.pGroupSpheres = groups.data();
    entry.pTriangleBlocks = blocks.data();
    entry.pBoxBlocks = boxes.data();
    entry.pTriangleIndex = indices.data();
    entry.maskClasses = S3DCollision::kInitialClassMask;
    MirelGL::mglBuildCollisionTriangles(groups.data(), blocks.data(), shift, count, positions.data(),
                                        static_cast<uint32_t>(positions.size()), indices.data());
    // Must follow the triangle build, because the boxes are computed from the filled blocks.
    MirelGL::mglBuildCollisionBoxes(boxes.data(), blocks.data(), count);
  }
  // Row r of triangle t in its block: corners in rows 0-8, the normal in 9-11.
  float Row(uint32_t t, int r) const { return blocks[t / 4].v[r][t % 4]; }
  // Corner k takes rows 3k to 3k + 2. Corner 2 of triangle 5 reads rows 6 to 8 in block 1, lane 1.
  MirelGL::S3DFloatVector Corner(uint32_t t, int k) const {
    return {Row(t, 3 * k), Row(t, 3 * k + 1), Row(t, 3 * k + 2)};
  }
  MirelGL::S3DFloatVector Normal(uint32_t t) const { return {Row(t, 9), Row(t, 10), Row(t, 11)}; }
};

}  // namespace collision_test
