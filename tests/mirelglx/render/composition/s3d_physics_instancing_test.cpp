// The physics instancing controller: actors made from placements, collider
// spheres (cube, mesh points, markers), the valid box, the reflection of
// created and removed instances, and the registration with a physics scene.
#include "common/mirelglx/render/composition/instancing/s3d_physics_instancing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_marker.h"
#include "instancing_test_support.h"
#include "platform/clock.h"
#include "support/heap_balance.h"

namespace MirelGL {
namespace instancing_test {
namespace s3d_physics_instancing_test {

using Physics = S3DOPhysicsInstancingController;
using Sphere = S3DPhysicsScene::CollisionSphere;

class PhysicsInstancingTest : public HeapBalancedTest {
 protected:
  static void Place(Physics& c, std::initializer_list<S4DFloatMatrix> list) {
    // Counting from 0 keeps the list order, so actor i comes from the i-th matrix on a controller
    // that has no placements yet.
    uint32_t i = 0;
    for (const S4DFloatMatrix& m : list) c.GetPlacements().InsertInstance(i++, m, kIdentity, nullptr);
  }
};

TEST_F(PhysicsInstancingTest, PlacementsBecomeActorsWithUnitOrientationAndTheirScale) {
  Physics c;
  // Read as rows of four: the first column is zero, and the translation 5, 6, 7 stands in the
  // fourth.
  const S4DFloatMatrix zeroColumn(0, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1);
  Place(c, {At(1, 2, 3, 2, 3, 4), zeroColumn});
  c.OnUpdateFrame(nullptr, 0.0, 2);  // not a reset
  EXPECT_EQ(c.GetActorCount(), 0u);
  c.OnUpdateFrame(nullptr, 0.0, 3);
  ASSERT_EQ(c.GetActorCount(), 2u);
  const S3DPhysicsScene::Actor* a = c.GetActorAt(0);
  EXPECT_EQ(a->m_vScale.x, 2.0f);
  EXPECT_EQ(a->m_vScale.y, 3.0f);
  EXPECT_EQ(a->m_vScale.z, 4.0f);
  EXPECT_FLOAT_EQ(a->m_qOrientation.q0, 1.0f);
  EXPECT_EQ(a->m_vPosition.z, 3.0);
  EXPECT_EQ(a->m_vPrevPosition.y, 2.0);
  EXPECT_EQ(a->m_pProperty, &c.GetActorProperty());
  // A base class pointer may differ in address from the object, so the expected owner is reached
  // through the dynamic instancing interface.
  EXPECT_EQ(a->m_pOwner, static_cast<ZSLObject*>(static_cast<S3DOPhysicsDynamicInstancingInterface*>(&c)));
  const S3DPhysicsScene::Actor* z = c.GetActorAt(1);
  EXPECT_EQ(z->m_vScale.x, 0.0f);
  EXPECT_FLOAT_EQ(z->m_qOrientation.q0, 1.0f) << "the zero column became the unit x axis";
  // Defaults of the parameter block.
  EXPECT_EQ(c.GetScalar(Physics::propWeight), 1.0);
  EXPECT_EQ(c.GetScalar(Physics::propRotWeight), 1.5);
  EXPECT_EQ(c.GetScalar(Physics::propStillFriction), 2.0);
  EXPECT_FLOAT_EQ(float(c.GetScalar(Physics::propResistance)), 0.3f);

  // The timer step reads the poses back as the supplied instances.
  c.GetActorAt(0)->m_vPosition = S3DVector{10, 20, 30};
  c.OnTimer(nullptr, nullptr, 16);
  const S4DFloatMatrix* m = nullptr;
  const S3DColor* col = nullptr;
  ASSERT_EQ(c.GetInstances(m, col), 2u);
  EXPECT_EQ(m[0], At(10, 20, 30, 2, 3, 4));
  EXPECT_EQ(col[1], kIdentity);
  c.OnUpdateFrame(nullptr, 0.0, 3);  // a second reset frees the first actors
  // The replaced actors are kept on a free list until the next RegisterActors deletes them.
  EXPECT_EQ(c.GetFreeActorCount(), 2u);
  EXPECT_EQ(c.GetActorCount(), 2u);
}

TEST_F(PhysicsInstancingTest, CubeAndMeshShapesGiveTheirSpheres) {
  MSystem::SArray<Sphere> cube;
  S3DOPhysicsDynamicInstancingInterface::AddCubeSpheres(cube, S3DFloatVector{0, 0, 0}, S3DFloatVector{1, 1, 1});
  ASSERT_EQ(cube.GetLength(), 9u);
  EXPECT_EQ(cube[0].radius, 1.0f);
  // The corner radius is a thousandth of the length of the size vector: for 1, 1, 1 about 0.00173.
  // Each corner centre is drawn in by that radius, to about 0.99827, so the sphere ends flush with
  // the faces.
  const float r = 0.001f * std::sqrt(3.0f);
  // The corner order is part of the check: the sign of z flips at each step, x every two and y
  // every four.
  const float s[8][3] = {{1, 1, 1}, {1, 1, -1}, {-1, 1, 1}, {-1, 1, -1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, 1}, {-1, -1, -1}};
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_FLOAT_EQ(cube[i + 1].radius, r);
    EXPECT_FLOAT_EQ(cube[i + 1].x, (1 - r) * s[i][0]);
    EXPECT_FLOAT_EQ(cube[i + 1].z, (1 - r) * s[i][2]);
  }

  // Points in one direction: the farthest is picked, then every other one
  // is as similar as can be.
  const S3DFloatVector line[] = {{1, 0, 0}, {3, 0, 0}, {2, 0, 0}};
  MSystem::SArray<Sphere> picked;
  S3DOPhysicsDynamicInstancingInterface::AddMeshSpheres(picked, line, 3);
  ASSERT_EQ(picked.GetLength(), 1u);
  EXPECT_EQ(picked[0].x, 3.0f);
  // A mesh sphere's radius is a thousandth of the distance to the farthest point, here 3.
  EXPECT_FLOAT_EQ(picked[0].radius, 0.003f);
  // Six axis points: all six, the farthest first.
  const S3DFloatVector axes[] = {{1, 0, 0}, {-1, 0, 0}, {0, 2, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  picked.Clear();
  S3DOPhysicsDynamicInstancingInterface::AddMeshSpheres(picked, axes, 6);
  ASSERT_EQ(picked.GetLength(), 6u);
  EXPECT_EQ(picked[0].y, 2.0f);
  picked.Clear();
  S3DOPhysicsDynamicInstancingInterface::AddMeshSpheres(picked, axes, 0);
  EXPECT_EQ(picked.GetLength(), 0u);

  // The sphere list reaches the actors when it is rebuilt.
  Physics c;
  Place(c, {At(0, 0, 0)});
  c.SetString(Physics::propShape, u"cube");
  EXPECT_TRUE(c.AreCollidersDirty());
  c.OnUpdateFrame(nullptr, 0.0, 3);
  // The actor already exists from the reset, so the rebuild has to hand it the new list and count.
  c.RebuildColliderSpheres(nullptr);
  EXPECT_EQ(c.GetActorAt(0)->m_nSphereCount, 9u);
  EXPECT_FALSE(c.IsPropertyEnabled(Physics::propRadius));
  EXPECT_TRUE(c.IsPropertyEnabled(Physics::propSize));
}

TEST_F(PhysicsInstancingTest, MarkerTypeNamesAndDirtiness) {
  Physics c;
  EXPECT_EQ(std::u16string(c.GetString(Physics::propMarkerType)), u"nothing");
  struct Case {
    const char16_t* name;
    int32_t type;
    bool dirty;
  } cases[] = {{u"nothing", -1, false}, {u"collider", 3, true}, {u"collider", 3, false},
               {u"Collider", -1, true}, {u"effector", 4, true}, {nullptr, -1, true}};
  for (const Case& k : cases) {
    // Rebuilding clears the dirty mark, so what is read after SetString is due to that one change.
    // A repeated collider keeps type 3 and stays clean; Collider with a capital is not known and
    // falls to -1, which is a change.
    c.RebuildColliderSpheres(nullptr);
    c.SetString(Physics::propMarkerType, k.name);
    EXPECT_EQ(c.GetMarkerType(), k.type);
    EXPECT_EQ(c.AreCollidersDirty(), k.dirty);
  }
  c.SetString(Physics::propShape, u"no_such_shape");
  EXPECT_EQ(std::u16string(c.GetString(Physics::propShape)), u"sphere");
}

TEST_F(PhysicsInstancingTest, TheValidBoxRemovesActorsAndOnlyReflectionTouchesTheItem) {
  for (const bool reflect : {false, true}) {
    InstancingItem item;
    // The item's own instance takes index 0, which moves the controller's three to 1, 2 and 3 in
    // the item's numbering.
    item.member.InsertInstance(0, At(9, 9, 9), kIdentity, nullptr);
    auto* modifier = new ModifierController;
    auto* c = new Physics;
    item.AddController(modifier);
    item.AddController(c);
    Place(*c, {At(0, 0, 0), At(5, 0, 0), At(0, 0, 0)});
    c->SetBoolean(Physics::propReflect, reflect);
    c->SetBoolean(Physics::propValidBox, true);
    c->OnUpdateFrame(&item, 0.0, 3);
    // The map is reset after the collection so that it covers all four instances, 1 + 3, each
    // standing for itself before the removal.
    item.member.CollectInstances(&item);
    item.member.ResetIndexMap();
    const uint32_t mapLength = item.member.GetIndexMapLength();
    ASSERT_EQ(mapLength, 4u);
    S3DPhysicsScene physics;
    // PrepareCollision takes out the actor at x = 5, which lies outside the box, so it must run
    // before RegisterActors for only two to reach the scene.
    c->PrepareCollision(&item);
    c->RegisterActors(&physics);
    EXPECT_EQ(c->GetActorCount(), 2u) << "the one away from the origin is gone";
    EXPECT_EQ(physics.GetActorCount(), 2u);
    const S4DFloatMatrix* m = nullptr;
    const S3DColor* col = nullptr;
    // The supplied list shrinks with or without reflection; the setting decides only what the item
    // and its other controllers are told.
    EXPECT_EQ(c->GetInstances(m, col), 2u);
    if (reflect) {
      EXPECT_EQ(modifier->inserted, (std::vector<uint32_t>{1, 2, 3}));  // after the item's own instance
      EXPECT_EQ(modifier->removed, (std::vector<uint32_t>{2}));
      EXPECT_EQ(item.member.GetIndexMapEntry(2), -1);
    } else {
      EXPECT_TRUE(modifier->inserted.empty());
      EXPECT_TRUE(modifier->removed.empty());
      EXPECT_EQ(item.member.GetIndexMapEntry(2), 2) << "the index map is left alone";
    }
    physics.ClearActors();
  }
}

TEST_F(PhysicsInstancingTest, RegistrationAddsTheActorsShapesAndDeletesTheFreedActors) {
  Physics c;
  Place(c, {At(0, 0, 0), At(1, 0, 0)});
  c.OnUpdateFrame(nullptr, 0.0, 3);
  c.RemoveActor(0);  // without an item: removed, nobody told
  EXPECT_EQ(c.GetActorCount(), 1u);
  EXPECT_EQ(c.GetFreeActorCount(), 1u);
  S3DPhysicsScene physics;
  const uint32_t classes = physics.GetCollision().GetUserClassesMask();
  c.RegisterActors(&physics);
  EXPECT_EQ(physics.GetCollision().GetUserClassesMask(), classes) << "the set's classes are given back";
  EXPECT_EQ(physics.GetCollision().GetMeshUserData(), nullptr);
  EXPECT_EQ(c.GetFreeActorCount(), 0u);
  EXPECT_EQ(physics.GetActorCount(), 1u);
  EXPECT_GT(physics.GetCollision().GetEntryCount() + physics.GetCollision().GetPendingCount(), 0u) << "a collider sphere for the actor";
  physics.ClearActors();

  // The binary property as the instance list's: a wrong format changes nothing.
  S3DItemInstancingSerializer source;
  source.InsertInstance(0, At(1, 2, 3), kIdentity, nullptr);
  // The call with a null buffer gives the size, the second one fills the bytes.
  std::vector<uint8_t> bytes(source.GetBinaryProperty(nullptr, 0));
  source.GetBinaryProperty(bytes.data(), uint32_t(bytes.size()));
  bytes[0] = 0x01;  // format 0x101
  EXPECT_EQ(c.SetVectorX(Physics::propInstancing, bytes.data(), uint32_t(bytes.size())), 0u);
  // Both placements remain: the refused block replaced nothing, and RemoveActor above took out the
  // actor, not its placement.
  EXPECT_EQ(c.GetPlacements().GetInstanceCount(), 2u);
}

// The mesh shape draws the item's model into its own collision set once
// per model; without a model there is no collider.
TEST_F(PhysicsInstancingTest, TheMeshColliderIsDrawnOncePerModel) {
  class ModelItem : public InstancingItem {
   public:
    ZSLObject* GetModelObject() override {
      return model ? static_cast<ZSLObject*>(static_cast<S3DRenderBufferInterface*>(model)) : nullptr;
    }
    RecordingTarget* model = nullptr;
  } item;
  RecordingTarget first, second;
  auto* c = new Physics;
  item.AddController(c);
  c->SetString(Physics::propShape, u"mesh");
  c->PrepareCollision(&item);
  EXPECT_EQ(c->GetMeshCollider(), nullptr);
  item.model = &first;
  // The earlier call already used up the shape change although there was no model, so a model that
  // appears later is not looked at until the shape is set again.
  c->PrepareCollision(&item);
  EXPECT_TRUE(first.draws.empty()) << "only a shape change rebuilds";
  c->SetString(Physics::propShape, u"mesh");
  c->PrepareCollision(&item);
  ASSERT_EQ(first.draws.size(), 1u);
  EXPECT_EQ(first.draws[0].n, 0);
  EXPECT_NE(c->GetMeshCollider(), nullptr);
  // Setting the same shape again asks for a rebuild, yet the collider remembers which model it was
  // drawn from and is kept.
  c->SetString(Physics::propShape, u"mesh");
  c->PrepareCollision(&item);
  EXPECT_EQ(first.draws.size(), 1u) << "the same model is not drawn again";
  item.model = &second;
  c->SetString(Physics::propShape, u"mesh");
  c->PrepareCollision(&item);
  EXPECT_EQ(second.draws.size(), 1u);
  item.model = nullptr;
  c->SetString(Physics::propShape, u"mesh");
  c->PrepareCollision(&item);
  EXPECT_EQ(c->GetMeshCollider(), nullptr);
}

// Spheres from the model: the foot marker first, then the markers of the
// type (the foot left out), or the model's points for the mesh shape.
TEST_F(PhysicsInstancingTest, MarkersAndModelPointsGiveTheColliderSpheres) {
  class ModelItem : public InstancingItem {
   public:
    ZSLObject* GetModelObject() override { return static_cast<ZSLObject*>(static_cast<S3DRenderBufferInterface*>(&model)); }
    S3DModelBuffer model;
  };
  auto* item = new ModelItem;
  auto addMarker = [&](const char16_t* name, int32_t type, float x, float radius) {
    auto* m = new S3DModelData::MarkerInfo;
    m->type = type;
    m->x = x;
    m->radius = radius;
    item->model.AddMarkerAs(name, m);
  };
  // Each marker has its own x, so the x values of the spheres show which markers were taken and in
  // which order. The foot marker is itself of type 3, collider.
  addMarker(u"foot", 3, 1, 0.5f);
  addMarker(u"c1", 3, 2, 0.25f);
  addMarker(u"e", 4, 3, 1.0f);
  auto* c = new Physics;
  item->AddController(c);
  struct Case {
    const char16_t* marker;
    const char16_t* foot;
    std::vector<float> xs;
  } cases[] = {
      {u"collider", u"foot", {1, 2}},
      {u"collider", u"", {2, 1}},  // table order, by name
      {u"collider", u"no_such_marker", {2, 1}},
      {u"effector", u"foot", {1, 3}},
      {u"position", u"foot", {1}},
  };
  // With foot named, the collider case gives foot at x = 1 and then c1 at 2, without foot a second
  // time. With no such marker, foot is an ordinary collider and comes after c1 by name. Type
  // position matches no marker, which leaves the foot alone.
  for (const Case& k : cases) {
    c->SetString(Physics::propMarkerType, k.marker);
    c->SetString(Physics::propFootMarker, k.foot);
    c->RebuildColliderSpheres(item);
    uint32_t n = 0;
    const Sphere* spheres = c->GetSpheres(n);
    std::vector<float> xs;
    for (uint32_t i = 0; i < n; ++i) xs.push_back(spheres[i].x);
    EXPECT_EQ(xs, k.xs) << &k - cases;
  }
  c->SetString(Physics::propFootMarker, u"");
  c->SetString(Physics::propMarkerType, u"nothing");
  c->SetString(Physics::propShape, u"mesh");
  c->RebuildColliderSpheres(item);  // a model without points: nothing
  // Starts at 99 so that the 0 must be written by GetSpheres.
  uint32_t n = 99;
  c->GetSpheres(n);
  EXPECT_EQ(n, 0u);
  item->model.SetPositionCount(2);
  *item->model.GetPosition(0) = S4DFloatVector{0, 4, 0, 1};
  *item->model.GetPosition(1) = S4DFloatVector{0, 0, 1, 1};
  c->RebuildColliderSpheres(item);
  const Sphere* spheres = c->GetSpheres(n);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(spheres[0].y, 4.0f);
  // The second point is only 1 away, but its radius comes from the farthest distance: 0.001 * 4.
  EXPECT_FLOAT_EQ(spheres[1].radius, 0.004f);
  delete item;
}

// Columns whose squares overflow a float keep their axis and length (the
// length was infinite and the orientation taken from a zero matrix); tiny
// ones keep their length; a column that is not finite is a zero column.
// Sphere sizes from huge extents and points stay finite.
TEST_F(PhysicsInstancingTest, HugeTinyAndNonFiniteColumnsGiveUnitOrientations) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // 1e30 squared is 1e60, beyond the float maximum of about 3.4e38, and 1e-30 squared falls to 0,
  // so a plain float length would be infinite or zero.
  struct Case {
    S4DFloatMatrix placement;
    float scaleX, scaleY;
  } const cases[] = {
      {At(0, 0, 0, 1e30f, 1e30f, 1e30f), 1e30f, 1e30f},
      {At(0, 0, 0, 3e38f, 1, 1), 3e38f, 1},
      {At(0, 0, 0, 1e-30f, 1e-30f, 1e-30f), 1e-30f, 1e-30f},
      {At(0, 0, 0, nan, 1, 1), 0, 1},
      {At(0, 0, 0, 1, inf, 1), 1, 0},
  };
  Physics c;
  uint32_t i = 0;
  for (const Case& k : cases) c.GetPlacements().InsertInstance(i++, k.placement, kIdentity, nullptr);
  c.OnUpdateFrame(nullptr, 0.0, 3);
  ASSERT_EQ(c.GetActorCount(), std::size(cases));
  // The orientation must be the identity in every case. A column that is not finite gives a scale
  // of 0 but still a unit axis, so only the scale shows the difference.
  for (i = 0; i < std::size(cases); ++i) {
    const S3DPhysicsScene::Actor* a = c.GetActorAt(i);
    EXPECT_FLOAT_EQ(a->m_qOrientation.q0, 1.0f) << i;
    EXPECT_EQ(a->m_qOrientation.q1, 0.0f) << i;
    EXPECT_FLOAT_EQ(a->m_vScale.x, cases[i].scaleX) << i;
    EXPECT_FLOAT_EQ(a->m_vScale.y, cases[i].scaleY) << i;
  }
  MSystem::SArray<Sphere> spheres;
  S3DOPhysicsDynamicInstancingInterface::AddCubeSpheres(spheres, S3DFloatVector{0, 0, 0},
                                                        S3DFloatVector{1e20f, 1e20f, 1e20f});
  const S3DFloatVector far[] = {{1e20f, 0, 0}, {0, 3e19f, 0}};
  S3DOPhysicsDynamicInstancingInterface::AddMeshSpheres(spheres, far, 2);
  // The cube gives spheres 0 to 8; the mesh points follow at 9 and 10, as they lie in different
  // directions.
  ASSERT_EQ(spheres.GetLength(), 11u);
  for (uint32_t s = 0; s < spheres.GetLength(); ++s) {
    EXPECT_TRUE(std::isfinite(spheres[s].radius)) << s;
    EXPECT_TRUE(std::isfinite(spheres[s].x)) << s;
  }
  EXPECT_FLOAT_EQ(spheres[1].radius, 0.001f * 1e20f * std::sqrt(3.0f));
  // 0.001 * 1e20, from the farther point. The squares of both lengths, 1e40 and 9e38, overflow a
  // float.
  EXPECT_FLOAT_EQ(spheres[9].radius, 1e17f);
}

// A reset and a valid-box removal change the supplied list under the item's
// member lock, as the timer step does (the item's collection reads the
// list on a frame job): while another thread holds the lock they wait.
TEST_F(PhysicsInstancingTest, ResetAndRemovalWaitForTheMembersLock) {
  InstancingItem item;
  auto* c = new Physics;
  item.AddController(c);
  Place(*c, {At(0, 0, 0), At(50, 0, 0)});
  c->SetBoolean(Physics::propValidBox, true);
  // The rounds build on each other: step 0 makes the two actors, step 1 removes the one at x = 50.
  for (const int step : {0, 1}) {
    // Both live outside the inner block because join has to come after the lock is released;
    // joined inside, the thread would wait for the lock and this one for the thread.
    std::atomic<bool> done{false};
    std::thread other;
    {
      S3DItemInstancingSerializer::ScopedLock hold(&item.member);
      other = std::thread([&] {
        if (step == 0)
          c->OnUpdateFrame(&item, 0.0, 3);
        else
          c->PrepareCollision(&item);
        done = true;
      });
      // The pause gives the thread time to reach the lock; done must still be false while the lock
      // is held.
      platform::Sleep(30);
      EXPECT_FALSE(done) << step;
    }
    other.join();
    EXPECT_TRUE(done);
  }
  EXPECT_EQ(c->GetActorCount(), 1u) << "the actor outside the box is gone";
}

// A script thread sets the placement list (by text and by block, short and
// long in turn) while the item's frame update makes the actors from it on
// this thread: each reset sees one whole list. Both threads run a fixed
// number of rounds.
TEST_F(PhysicsInstancingTest, APlacementListSetOnAScriptThreadWhileTheFrameUpdateResetsTheActors) {
  constexpr int kRounds = 3000;
  struct Form {
    std::u16string text;
    std::vector<uint8_t> block;
  };
  auto form = [](uint32_t n) {
    // One controller writes the block, a second one reads it and gives the text, so both forms
    // describe the same list.
    Physics source;
    for (uint32_t i = 0; i < n; ++i) source.GetPlacements().InsertInstance(i, At(float(i), 0, 0), kIdentity, nullptr);
    Form f;
    f.block.resize(source.GetVectorX(nullptr, 0, Physics::propInstancing));
    source.GetVectorX(f.block.data(), uint32_t(f.block.size()), Physics::propInstancing);
    Physics copy;
    copy.SetVectorX(Physics::propInstancing, f.block.data(), uint32_t(f.block.size()));
    f.text = copy.GetString(Physics::propInstancing);
    return f;
  };
  const Form forms[2] = {form(2), form(100)};
  InstancingItem item;
  auto* c = new Physics;
  item.AddController(c);
  // The long list goes first, so the short one is in place when the threads start; each count also
  // shows that the text form works alone.
  for (const int k : {1, 0}) {
    c->SetString(Physics::propInstancing, forms[k].text.c_str());
    item.UpdateControllers(3, ~0u, ~0u, 0.0);
    ASSERT_EQ(c->GetActorCount(), k ? 100u : 2u);
  }
  std::atomic<bool> go{false};
  std::thread script([&] {
    while (!go.load()) std::this_thread::yield();
    for (int r = 0; r < kRounds; ++r) {
      // The low bit of the round picks the list, the next bit the way it is set: rounds 0 to 3 are
      // short block, long block, short text, long text.
      const Form& f = forms[r & 1];
      if (r & 2)
        c->SetString(Physics::propInstancing, f.text.c_str());
      else
        c->SetVectorX(Physics::propInstancing, f.block.data(), uint32_t(f.block.size()));
    }
  });
  go = true;
  // Counted here and checked after the join: leaving the test early with the thread still joinable
  // would end the process.
  int torn = 0;
  for (int r = 0; r < kRounds; ++r) {
    item.UpdateControllers(3, ~0u, ~0u, 0.0);
    const uint32_t n = c->GetActorCount();
    // Any count but 2 or 100 means that the actors came from a half-written list.
    torn += !(n == 2 || n == 100);
  }
  script.join();
  EXPECT_EQ(torn, 0);
  // The loop may have ended before the script's last set, so one more update picks it up. Round
  // 2999 has both low bits set: the long list as text.
  item.UpdateControllers(3, ~0u, ~0u, 0.0);
  EXPECT_EQ(c->GetActorCount(), 100u);  // the last round's
}

TEST_F(PhysicsInstancingTest, ChoiceListsCaptionsAndEnabledRows) {
  Physics c;
  auto names = [&](uint32_t index, bool* answered = nullptr) {
    MSystem::SObjectArray<MSystem::SString> list;
    const bool ok = c.GetChoiceList(index, list);
    if (answered) *answered = ok;
    std::vector<std::u16string> out;
    for (uint32_t i = 0; i < list.GetLength(); ++i) out.push_back(list[i]->GetString());
    return out;
  };
  EXPECT_EQ(names(Physics::propShape), (std::vector<std::u16string>{u"mesh", u"sphere", u"cube"}));
  EXPECT_EQ(names(Physics::propMarkerType), (std::vector<std::u16string>{u"position", u"bone_collider", u"collision",
                                                                         u"collider", u"effector", u"nothing"}));
  // Starts as true so that false can only come from the call.
  bool answered = true;
  EXPECT_TRUE(names(Physics::propFootMarker, &answered).empty());
  EXPECT_FALSE(answered) << "no item, no model";
  struct Row {
    const char16_t* shape;
    bool center, radius, size;
  } const rows[] = {{u"mesh", false, false, false}, {u"sphere", true, true, false}, {u"cube", true, false, true}};
  for (const Row& r : rows) {
    c.SetString(Physics::propShape, r.shape);
    EXPECT_EQ(c.IsPropertyEnabled(Physics::propCenter), r.center);
    EXPECT_EQ(c.IsPropertyEnabled(Physics::propRadius), r.radius);
    EXPECT_EQ(c.IsPropertyEnabled(Physics::propSize), r.size);
  }
  EXPECT_EQ(std::u16string(c.GetGroupCaption(2)), u"被当たり判定形状");
  EXPECT_EQ(std::u16string(c.GetGroupCaption(9)), u"インスタンス");
  c.SetBoolean(Physics::propNoMove, true);
  EXPECT_EQ(c.GetActorProperty().nFlags, 2u);
  EXPECT_TRUE(c.GetBoolean(Physics::propNoMove));
  // No move sets flag value 2 alone; the rotation setting reads another bit and stays off.
  EXPECT_FALSE(c.GetBoolean(Physics::propNoRotation));
}

}  // namespace
}  // namespace instancing_test
}  // namespace MirelGL
