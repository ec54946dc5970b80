// The collision queries against Bullet: rays of radius 0 on random meshes
// (hit or miss, distance, triangle) and sphere contacts with spheres, boxes
// and tubes.
#include <btBulletCollisionCommon.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/render3d/s3d_collision.h"
#include "support/heap_balance.h"

namespace s3d_collision_bullet_test {

using namespace MirelGL;
using V = S3DFloatVector;

// A Bullet world holding one object.
struct BulletWorld {
  // The order of these members matters: each Bullet object takes the address of ones declared
  // above it, and destruction runs backwards, so the world dies before the broadphase and
  // dispatcher it points to.
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher{&config};
  btDbvtBroadphase broadphase;
  btCollisionWorld world{&dispatcher, &broadphase, &config};
  std::unique_ptr<btCollisionShape> shape;
  btCollisionObject object;
  // Takes ownership of the shape. The origin is set before the object is added, because adding
  // computes the bounds that the broadphase uses; moving it afterwards would leave them stale.
  explicit BulletWorld(btCollisionShape* s, const btVector3& at = btVector3(0, 0, 0)) : shape(s) {
    object.setCollisionShape(s);
    object.getWorldTransform().setOrigin(at);
    world.addCollisionObject(&object);
  }
  // Runs before any member is destroyed, so the object leaves the world while both still exist.
  ~BulletWorld() { world.removeCollisionObject(&object); }
  // True when a sphere overlaps the object (penetration, not the margin).
  bool SphereContact(const btVector3& centre, float radius) {
    btSphereShape sphere(radius);
    btCollisionObject probe;
    probe.setCollisionShape(&sphere);
    probe.getWorldTransform().setOrigin(centre);
    struct Callback : btCollisionWorld::ContactResultCallback {
      bool hit = false;
      btScalar addSingleResult(btManifoldPoint& p, const btCollisionObjectWrapper*, int, int,
                               const btCollisionObjectWrapper*, int, int) override {
        // Bullet also reports points that are merely close, with a positive distance. Only zero or
        // negative counts here, so exact touching is a contact.
        if (p.getDistance() <= 0) hit = true;
        return 0;
      }
    } callback;
    world.contactTest(&probe, callback);
    return callback.hit;
  }
};

// Keeps the index of the nearest triangle along with Bullet's closest hit. It stays -1 when the
// ray meets nothing.
struct ClosestTriangle : btCollisionWorld::ClosestRayResultCallback {
  int triangle = -1;
  ClosestTriangle(const btVector3& a, const btVector3& b) : ClosestRayResultCallback(a, b) {}
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& r, bool normalInWorld) override {
    // Has to come before the base call, which lowers m_closestHitFraction to this hit's fraction;
    // afterwards the comparison could not succeed. Being strict, it keeps the earlier triangle on
    // a tie.
    if (r.m_hitFraction < m_closestHitFraction && r.m_localShapeInfo) triangle = r.m_localShapeInfo->m_triangleIndex;
    return ClosestRayResultCallback::addSingleResult(r, normalInWorld);
  }
};

class CollisionBulletTest : public HeapBalancedTest {};

TEST_F(CollisionBulletTest, RaysMatchBulletOnRandomMeshes) {
  struct Mesh {
    const char* name;
    bool grid;
  } meshes[] = {{"random blob", false}, {"terrain grid", true}};
  for (const Mesh& m : meshes) {
    SCOPED_TRACE(m.name);
    // Seeded again for each mesh, so a failure repeats with the same vertices and rays.
    std::mt19937 rng(1712);
    std::uniform_real_distribution<float> u(-10, 10);
    std::vector<S4DFloatVector> v;
    std::vector<uint32_t> idx;
    if (m.grid) {
      const int n = 24;
      for (int y = 0; y <= n; ++y)
        for (int x = 0; x <= n; ++x)
          v.push_back(S4DFloatVector{-10 + 20.0f * x / n, -10 + 20.0f * y / n, u(rng) * 0.2f, 1});
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          // The lower left corner of a cell in rows of n + 1 vertices. For x = 0, y = 1 it is 25,
          // giving triangles (25, 26, 50) and (26, 51, 50), which share the diagonal 26-50.
          const uint32_t a = y * (n + 1) + x;
          idx.insert(idx.end(), {a, a + 1, a + n + 1, a + 1, a + n + 2, a + n + 1});
        }
    } else {
      for (int i = 0; i < 400; ++i) v.push_back(S4DFloatVector{u(rng), u(rng), u(rng) * 0.5f, 1});
      std::uniform_int_distribution<uint32_t> pick(0, 399);
      // Makes 300 triangles that may cut through each other, and one may name the same vertex
      // twice. Both sides receive the same list.
      for (int i = 0; i < 900; ++i) idx.push_back(pick(rng));
    }
    auto* set = new S3DCollision;
    ASSERT_EQ(set->AddIndexedPrimitive(nullptr, 0, primitiveTriangle, static_cast<uint32_t>(idx.size()),
                                       static_cast<uint32_t>(v.size()), v.data(), nullptr, nullptr, nullptr,
                                       idx.data()),
              0);
    btTriangleMesh* triangles = new btTriangleMesh;
    // Triangles are added in index order, so Bullet's triangle number is t / 3 and can be compared
    // with iPrimitive.
    for (size_t t = 0; t < idx.size(); t += 3) {
      const auto at = [&](uint32_t i) { return btVector3(v[i].x, v[i].y, v[i].z); };
      triangles->addTriangle(at(idx[t]), at(idx[t + 1]), at(idx[t + 2]), false);
    }
    // The Bullet shape does not own its triangle mesh. Declared before the world, this pointer
    // frees the mesh only after the shape is gone.
    std::unique_ptr<btTriangleMesh> keep(triangles);
    BulletWorld world(new btBvhTriangleMeshShape(triangles, true));
    int compared = 0, differ = 0;
    for (int q = 0; q < 600; ++q) {
      // Vertices stay within 5 of z = 0 in the blob and 2 in the grid, so each ray starts above
      // the whole mesh and ends below it.
      const S3DVector a{u(rng), u(rng), 12}, b{u(rng), u(rng), -12};
      const btVector3 ba(a.x, a.y, a.z), bb(b.x, b.y, b.z);
      ClosestTriangle callback(ba, bb);
      world.world.rayTest(ba, bb, callback);
      S3DColliderHitInfo info;
      info.fpDistance = static_cast<float>((b - a).Length());
      const bool ours = set->IsSegmentCrossing(a, b, 0, info);
      if (ours != callback.hasHit()) {
        ++differ;  // an edge grazed within single-precision rounding
        continue;
      }
      if (!ours) continue;
      ++compared;
      // Bullet gives a fraction of the segment, ours a distance from a. A vertical ray is 24 long,
      // so a fraction of 0.5 means 12, compared to within about 0.0012.
      const double theirs = callback.m_closestHitFraction * (b - a).Length();
      EXPECT_NEAR(info.fpDistance, theirs, 1e-4 * theirs + 1e-5);
      // Different triangles are accepted only if the distances agree about ten times more closely
      // than above, about 0.00013 at a distance of 12.
      if (callback.triangle != info.iPrimitive) {
        // Only a tie: both triangles at the same distance.
        EXPECT_NEAR(info.fpDistance, theirs, 1e-5 * theirs + 1e-5) << q;
      }
    }
    // At most 3 of the 600 rays may disagree on hit or miss. The second check keeps the test from
    // passing with hardly any hits compared.
    EXPECT_LE(differ, 3);
    EXPECT_GT(compared, 100);
    delete set;
  }
}

TEST_F(CollisionBulletTest, SphereContactsMatchBullet) {
  struct Solid {
    const char* name;
    int kind;  // 0 sphere, 1 box, 2 tube
  } solids[] = {{"sphere", 0}, {"box", 1}, {"tube", 2}};
  for (const Solid& s : solids) {
    SCOPED_TRACE(s.name);
    auto* set = new S3DCollision;
    std::unique_ptr<BulletWorld> world;
    // Analytic distance from the solid's surface, to leave out centres on
    // the boundary (and, for the box, those off the faces: its contact
    // region has square corners).
    std::function<double(const btVector3&, bool&)> distance;
    switch (s.kind) {
      case 0:
        ASSERT_EQ(set->AddSolidSphere(V{1, 2, 3}, 1.5f, 0), 0);
        world = std::make_unique<BulletWorld>(new btSphereShape(1.5f), btVector3(1, 2, 3));
        distance = [](const btVector3& p, bool& comparable) {
          comparable = true;
          return (p - btVector3(1, 2, 3)).length() - 1.5;
        };
        break;
      case 1: {
        // Equal half extents: the query radius is scaled by the entry's mean
        // scale, which is exact only for a cube.
        ASSERT_EQ(set->AddSolidCube(V{1, 2, 3}, V{1.25f, 1.25f, 1.25f}, 0), 0);
        auto* box = new btBoxShape(btVector3(1.25f, 1.25f, 1.25f));
        box->setMargin(0);
        world = std::make_unique<BulletWorld>(box, btVector3(1, 2, 3));
        distance = [](const btVector3& p, bool& comparable) {
          const btVector3 d = p - btVector3(1, 2, 3);
          // Signed distances from the three pairs of faces, negative inside. For p = (3, 2, 3)
          // they are 0.75, -1.25 and -1.25: one is outside, so the distance is 0.75. For p = (3,
          // 4, 3) two are outside, where the largest value is no longer the true distance, and the
          // centre is skipped.
          const double e[3] = {std::fabs(d.x()) - 1.25, std::fabs(d.y()) - 1.25, std::fabs(d.z()) - 1.25};
          int outside = 0;
          double out = -1e9;
          for (double x : e) {
            outside += x > 0;
            out = std::max(out, x);
          }
          comparable = outside <= 1;
          return out;
        };
        break;
      }
      case 2: {
        const V tube[] = {V{1, 0, 3}, V{1, 4, 3}};
        ASSERT_EQ(set->AddSolidTubeList(tube, 2, 0.75f), 0);
        // Bullet's capsule lies along y and its height leaves out the round caps, so height 4
        // centred at y = 2 has the tube's axis from y = 0 to 4.
        world = std::make_unique<BulletWorld>(new btCapsuleShape(0.75f, 4), btVector3(1, 2, 3));
        distance = [](const btVector3& p, bool& comparable) {
          comparable = true;
          // The nearest point of the axis: p = (1, 5, 3) is clamped to y = 4, so its distance is 1
          // - 0.75 = 0.25.
          const double y = std::clamp<double>(p.y(), 0, 4);
          return (p - btVector3(1, y, 3)).length() - 0.75;
        };
        break;
      }
    }
    std::mt19937 rng(99 + s.kind);
    std::uniform_real_distribution<float> u(-4, 6);
    int compared = 0;
    for (int q = 0; q < 1500; ++q) {
      // The range reaches well past each solid on all sides, so both contacts and misses occur.
      const btVector3 c(u(rng), u(rng), u(rng) + 1);
      const float r = 0.5f;
      bool comparable = false;
      // The gap between the two surfaces, negative when they overlap. Gaps under 0.01 are skipped,
      // since rounding could decide them either way.
      const double d = distance(c, comparable) - r;
      if (!comparable || std::fabs(d) < 1e-2) continue;
      ++compared;
      S3DColliderHitInfo info;
      EXPECT_EQ(set->IsHitAgainstSphere(S3DVector{c.x(), c.y(), c.z()}, r, info), world->SphereContact(c, r))
          << c.x() << " " << c.y() << " " << c.z();
    }
    EXPECT_GT(compared, 100);
    delete set;
  }
}

}  // namespace
