// The cloth object (ZGLClothModelMorphObject) against Bullet's soft bodies:
// square cloths of 32 x 32, 64 x 64 and 128 x 128 vertices pinned along one
// edge, falling under gravity onto one body mesh collider (a lat-long
// sphere of 24 x 12 cells under the cloth), 16 ms steps. The two are
// different models (a tree of rest offsets with springs against a
// position-based mass-spring solver), so only the cost of a step is
// compared: vertex-steps per second. Run without arguments.
#include <BulletCollision/CollisionShapes/btSphereShape.h>
#include <BulletDynamics/Dynamics/btRigidBody.h>
#include <BulletSoftBody/btSoftBody.h>
#include <BulletSoftBody/btSoftBodyHelpers.h>
#include <BulletSoftBody/btSoftBodyRigidBodyCollisionConfiguration.h>
#include <BulletSoftBody/btSoftRigidDynamicsWorld.h>
#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>
#include <BulletDynamics/ConstraintSolver/btSequentialImpulseConstraintSolver.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "legacy/e3d/zgl_cloth_model_morph.h"
#include "platform/clock.h"
#include "simd/zgl_cloth_collision.h"
#include "tests/legacy/e3d_mesh_record.h"
#include "zsl/qln_library.h"

namespace {

constexpr double kSecondsPerCase = 1.0;
constexpr float kDt = 0.016f;
const int kSizes[] = {32, 64, 128};

double Now() { return double(platform::PerformanceCounter()) / double(platform::PerformanceFrequency()); }

using Vec = E3D_FLOAT_VECTOR;
using e3d_test::MeshRecord;

// side x side vertices spanning [-1, 1] in x and z at height 1.2.
std::vector<Vec> ClothVertices(int side) {
  std::vector<Vec> v;
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i)
      v.push_back({-1.0f + 2.0f * i / (side - 1), 1.2f, -1.0f + 2.0f * j / (side - 1), 0.0f});
  return v;
}
std::vector<uint32_t> ClothTriangles(int side) {
  std::vector<uint32_t> t;
  for (int j = 0; j + 1 < side; ++j)
    for (int i = 0; i + 1 < side; ++i) {
      const uint32_t a = uint32_t(j * side + i), b = a + 1, c = a + uint32_t(side), d = c + 1;
      t.insert(t.end(), {a, b, d, a, d, c});
    }
  return t;
}

MeshRecord Sphere() {
  const int around = 24, down = 12;
  std::vector<Vec> v;
  for (int j = 0; j <= down; ++j)
    for (int i = 0; i <= around; ++i) {
      const double t = 3.14159265358979 * j / down, p = 2 * 3.14159265358979 * i / around;
      v.push_back({float(0.8 * std::sin(t) * std::cos(p)), float(0.8 * std::cos(t)), float(0.8 * std::sin(t) * std::sin(p)), 0.0f});
    }
  std::vector<uint32_t> t;
  for (int j = 0; j < down; ++j)
    for (int i = 0; i < around; ++i) {
      const uint32_t a = uint32_t(j * (around + 1) + i), b = a + 1, c = a + uint32_t(around) + 1, d = c + 1;
      if (j != 0) t.insert(t.end(), {a, b, c});
      if (j + 1 != down) t.insert(t.end(), {b, d, c});
    }
  MeshRecord sphere(v, t);
  // Outward normals: the collision mesh turns each face towards its first
  // corner's normal.
  for (size_t i = 0; i < sphere.v.size(); ++i)
    sphere.n[i] = {sphere.v[i].x / 0.8f, sphere.v[i].y / 0.8f, sphere.v[i].z / 0.8f, 0.0f};
  return sphere;
}

double Ours(int side) {
  MeshRecord cloth(ClothVertices(side), ClothTriangles(side));
  MeshRecord sphere = Sphere();
  ClothCollisionMesh* collider = zglCreateClothCollisionMesh();
  const void* list[1] = {sphere.Mesh()};
  collider->SetMesh(collider, list, 1);
  const ZGL_CLOTH_COLLIDER records[1] = {{collider, 0, 0.02f, 0}};
  std::vector<float> weights(size_t(side) * side, 0.0f);
  for (int i = 0; i < side; ++i) weights[size_t(i)] = 1.0f;
  const ZGL_CLOTH_PARAMETERS parameters{0, 0.5f, 0.5f, 0.5f, 0.0f, 0, 0, 0};
  const uint32_t seed = 1;
  ZGL_CLOTH_MODEL_MORPH* m = ZGLClothModelMorphObject::Create(&seed);
  m->AddClothMesh(m, &parameters, cloth.Mesh(), weights.data(), 0, uint32_t(weights.size()));
  m->SetColliders(m, records, 1);
  ZGL_CLOTH_MORPH_STEP step{};
  step.gravity[1] = -9.8f;
  step.dt = kDt;
  step.gustTimeScale = 1.0f;
  int steps = 0;
  const double start = Now();
  double elapsed = 0;
  do {
    m->Simulate(m, &step);
    ++steps;
    elapsed = Now() - start;
  } while (elapsed < kSecondsPerCase);
  m->Release(m);
  collider->Release(collider);
  return double(steps) * side * side / elapsed;
}

double Peer(int side) {
  btSoftBodyRigidBodyCollisionConfiguration configuration;
  btCollisionDispatcher dispatcher(&configuration);
  btDbvtBroadphase broadphase;
  btSequentialImpulseConstraintSolver solver;
  btSoftRigidDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
  world.setGravity(btVector3(0, -9.8f, 0));
  btSoftBodyWorldInfo& info = world.getWorldInfo();
  info.m_gravity = btVector3(0, -9.8f, 0);
  info.m_sparsesdf.Initialize();
  btSphereShape ball(0.8f);
  btRigidBody body(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, &ball));
  world.addRigidBody(&body);
  // Pinned along the edge z = -1 (corners 00 and 10 fixed, as our pinned row).
  btSoftBody* cloth = btSoftBodyHelpers::CreatePatch(info, btVector3(-1, 1.2f, -1), btVector3(1, 1.2f, -1),
                                                    btVector3(-1, 1.2f, 1), btVector3(1, 1.2f, 1), side, side,
                                                    1 + 2, true);
  for (int i = 0; i < side; ++i) cloth->setMass(i, 0);
  cloth->m_cfg.piterations = 2;
  cloth->m_cfg.collisions = btSoftBody::fCollision::SDF_RS;
  world.addSoftBody(cloth);
  int steps = 0;
  const double start = Now();
  double elapsed = 0;
  do {
    world.stepSimulation(kDt, 0);
    ++steps;
    elapsed = Now() - start;
  } while (elapsed < kSecondsPerCase);
  world.removeSoftBody(cloth);
  delete cloth;
  world.removeRigidBody(&body);
  return double(steps) * side * side / elapsed;
}

}  // namespace

int main() {
  qlnInitializeLibrary();
  std::printf("%-9s %16s %16s %7s\n", "cloth", "ours v-steps/s", "Bullet v-steps/s", "ratio");
  for (int side : kSizes) {
    const double ours = Ours(side), peer = Peer(side);
    std::printf("%4dx%-4d %16.0f %16.0f %7.3f\n", side, side, ours, peer, peer > 0 ? ours / peer : 0.0);
    std::fflush(stdout);
  }
  qlnCloseLibrary();
  return 0;
}
