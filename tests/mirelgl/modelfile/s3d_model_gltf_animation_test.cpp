// glTF animations: channels sampled at 60 frames per second into poses,
// their frame matrices relative to the rest transform, morph weights with
// the base shape, the interpolations, and channels or clips that lie.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelgl/modelfile/s3d_gltf_document.h"
#include "tests/mirelgl/modelfile/gltf_test_support.h"

namespace MirelGL {
namespace s3d_model_gltf_animation_test {

using namespace gltf_test;

constexpr int kDouble = 5130;

// One animation under construction.
struct Clip {
  json a = {{"channels", json::array()}, {"samplers", json::array()}};
  explicit Clip(const char* name = nullptr) {
    if (name) a["name"] = name;
  }
  int Sampler(int input, int output, const char* interpolation = nullptr) {
    json s = {{"input", input}, {"output", output}};
    if (interpolation) s["interpolation"] = interpolation;
    a["samplers"].push_back(s);
    return int(a["samplers"].size()) - 1;
  }
  // Float times and values of elements of per components.
  int Keys(Glb& g, const std::vector<float>& times, const std::vector<float>& values, const char* type, size_t per,
           const char* interpolation = nullptr) {
    return Sampler(g.Floats(times, "SCALAR", 1), g.Floats(values, type, per), interpolation);
  }
  void Channel(int sampler, int node, const char* path) {
    a["channels"].push_back({{"sampler", sampler}, {"target", {{"node", node}, {"path", path}}}});
  }
  void AddTo(Glb& g) const { g.Add("animations", a); }
};

int Doubles(Glb& g, const std::vector<double>& v, const char* type, size_t per) {
  return g.Accessor(g.View(v.data(), v.size() * 8), kDouble, v.size() / per, type);
}

json Triangle(Glb& g, const std::vector<std::string>& targets) {
  json p = {{"attributes", {{"POSITION", g.Vec3({0, 0, 0, 1, 0, 0, 0, 1, 0})}}}, {"indices", g.Indices({0, 1, 2})},
            {"material", 0}};
  if (!targets.empty()) {
    p["targets"] = json::array();
    for (size_t k = 0; k < targets.size(); ++k)
      p["targets"].push_back({{"POSITION", g.Vec3({0, float(k + 1), 0, 0, 0, 0, 0, 0, 0})}});
    p["extras"] = {{"targetNames", targets}};
  }
  return p;
}

enum { kArm, kLeg, kFace, kPlain, kHand };

// arm at rest at the origin; leg at rest at (0, 2, 0) turned 90 degrees
// about z; face holds "Face" (two primitives, targets a and b); plain holds
// a mesh without targets; hand at rest at (1, 0, 0), turned 90 degrees
// about x and stretched twice along its x.
Glb Rig() {
  Glb g;
  g.Material();
  g.Mesh({Triangle(g, {"a", "b"}), Triangle(g, {"a", "b"})}, "Face");
  g.Mesh({Triangle(g, {})}, "Plain");
  g.Node({{"name", "arm"}});
  g.Node({{"name", "leg"}, {"translation", {0, 2, 0}}, {"rotation", {0, 0, std::sqrt(0.5), std::sqrt(0.5)}}});
  g.Node({{"name", "face"}, {"mesh", 0}});
  g.Node({{"name", "plain"}, {"mesh", 1}});
  g.Node({{"name", "hand"}, {"translation", {1, 0, 0}}, {"rotation", {std::sqrt(0.5), 0, 0, std::sqrt(0.5)}},
          {"scale", {2, 1, 1}}});
  g.Scene({kArm, kLeg, kFace, kPlain, kHand});
  return g;
}

class GLTFAnimationTest : public GLTFReadTest {
 protected:
  S3DModelPose* Pose(const char16_t* name) { return model->GetPoseLibrary().GetPoseAs(name, true); }
  const MSystem::SArray<S4DFloatMatrix>* Frames(const char16_t* pose, const char16_t* bone) {
    S3DModelPose* p = Pose(pose);
    JointPose* entry = p ? p->GetJointPoseAs(bone) : nullptr;
    return entry ? &entry->matrix_frames : nullptr;
  }
};

TEST_F(GLTFAnimationTest, ClipLengthGivesFramesAndDuration) {
  struct Case {
    const char* name;
    std::vector<double> times;
    bool doubles;
    uint32_t frames, duration;
  } cases[] = {
      // Frames from 0 up to and including the first at or past the last key.
      {"one second", {0.0, 1.0}, false, 61, 1000},
      {"a hundredth", {0.0, 0.01}, false, 2, 10},
      {"two and a half", {0.5, 2.5}, false, 151, 2500},
      {"single key", {0.0}, false, 1, 0},
      {"double times", {0.0, 1.0}, true, 61, 1000},
      // 25 frames at 24 per second: the float time of the last key lies
      // just below frame 25 of 60 per second.
      {"film", {0.0, 25.0 / 24.0}, false, 64, 1042},
  };
  Glb g = Rig();
  for (const Case& c : cases) {
    Clip clip(c.name);
    std::vector<float> times(c.times.begin(), c.times.end()), values(3 * times.size(), 0.0f);
    const int input = c.doubles ? Doubles(g, c.times, "SCALAR", 1) : g.Floats(times, "SCALAR", 1);
    clip.Channel(clip.Sampler(input, g.Floats(values, "VEC3", 3)), kArm, "translation");
    clip.AddTo(g);
  }
  ASSERT_EQ(Read(g), 0);
  for (const Case& c : cases) {
    const std::u16string name(c.name, c.name + std::strlen(c.name));
    S3DModelPose* pose = Pose(name.c_str());
    ASSERT_NE(pose, nullptr) << c.name;
    EXPECT_EQ(pose->GetMetaInfo().duration, c.duration) << c.name;
    EXPECT_EQ(pose->GetMetaInfo().frame_ratio, 3932160u) << c.name;
    ASSERT_NE(Frames(name.c_str(), u"arm"), nullptr) << c.name;
    EXPECT_EQ(Frames(name.c_str(), u"arm")->GetLength(), c.frames) << c.name;
  }
  EXPECT_TRUE(importer->errors.empty());
  EXPECT_TRUE(importer->warnings.empty());
}

// The turn from rest and the position below the parent, in engine axes.
TEST_F(GLTFAnimationTest, FrameMatricesHoldTheTurnFromRestAndThePosition) {
  Glb g = Rig();
  Clip clip("move");
  clip.Channel(clip.Keys(g, {0, 1}, {0, 1, 0, 0, 1, 0}, "VEC3", 3), kArm, "translation");
  // The leg moved 1 along x from its rest, its rest rotation kept.
  clip.Channel(clip.Keys(g, {0, 1}, {1, 2, 0, 1, 2, 0}, "VEC3", 3), kLeg, "translation");
  const float h = std::sqrt(0.5f);
  clip.Channel(clip.Keys(g, {0, 1}, {0, 0, h, h, 0, 0, h, h}, "VEC4", 4), kLeg, "rotation");
  // Only the hand's translation moves: its turn and stretch stay at rest.
  clip.Channel(clip.Keys(g, {0, 1}, {1, 1, 0, 1, 1, 0}, "VEC3", 3), kHand, "translation");
  clip.AddTo(g);
  ASSERT_EQ(Read(g), 0);
  const auto* arm = Frames(u"move", u"arm");
  const auto* leg = Frames(u"move", u"leg");
  const auto* hand = Frames(u"move", u"hand");
  ASSERT_TRUE(arm && leg && hand);
  ASSERT_EQ(hand->GetLength(), 61u);
  ASSERT_EQ(arm->GetLength(), 61u);
  ASSERT_EQ(leg->GetLength(), 61u);
  const float armWant[4][4] = {{1, 0, 0, 0}, {0, 1, 0, -1}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  const float legWant[4][4] = {{1, 0, 0, 1}, {0, 1, 0, -2}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  for (uint32_t f = 0; f <= 60; f += 12)
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(arm->GetAt(f).m[r][c], armWant[r][c], 1e-6) << f << " " << r << c;
        EXPECT_NEAR(leg->GetAt(f).m[r][c], legWant[r][c], 1e-6) << f << " " << r << c;
        EXPECT_NEAR(hand->GetAt(f).m[r][c], r == 0 && c == 3 ? 1.0f : armWant[r][c], 1e-6) << f << " " << r << c;
      }
}

// A joint turned a little under a parent stretched along y: its frame
// carries a small shear (P R P^-1 with P = diag(1, 2, 1)), which the posed
// bone keeps rather than taking the nearest rotation times scale.
TEST_F(GLTFAnimationTest, APosedJointKeepsTheSmallShearOfItsFrame) {
  Glb g;
  g.Material();
  g.Node({{"name", "body"}, {"scale", {1, 2, 1}}, {"children", {1}}});
  g.Node({{"name", "joint"}});
  g.Scene({0});
  Clip clip("bend");
  const float s = std::sin(0.00025f), c = std::cos(0.00025f);
  clip.Channel(clip.Keys(g, {0, 1}, {0, 0, 0, 1, 0, 0, s, c}, "VEC4", 4), 1, "rotation");
  clip.AddTo(g);
  ASSERT_EQ(Read(g), 0);
  S3DModelPose* pose = Pose(u"bend");
  ASSERT_NE(pose, nullptr);
  JointPose* joint = pose->GetJointPoseAs(u"joint");
  ASSERT_NE(joint, nullptr);
  ASSERT_EQ(joint->matrix_frames.GetLength(), 61u);
  const S4DFloatMatrix& last = joint->matrix_frames[60];
  // The frame: a turn of 0.0005 about z seen through the stretch.
  EXPECT_NEAR(std::fabs(last.m[0][1]), std::sin(0.0005) / 2, 1e-7);
  EXPECT_NEAR(std::fabs(last.m[1][0]), 2 * std::sin(0.0005), 1e-7);
  S3DModelPose::JointState state;
  pose->EvaluateJointPose(state, *joint, pose->GetMetaInfo().duration / 1000.0);
  S3DMatrix posed;
  state.decomposition.GetMatrix(posed);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(posed.m[r][k], last.m[r][k], 1e-6) << r << k;
}

// LINEAR rotations take the shortest arc at constant speed: keys far
// apart, keys on opposite sides of the quaternion sphere (the same turns as
// far apart, the short way round), and keys so close that plain blending
// would do as well.
TEST_F(GLTFAnimationTest, LinearRotationIsTheSlerpOnTheShortestArc) {
  struct Case {
    const char* name;
    double from, to;  // angles about z
    bool flip;        // the second key stored as its negative
  } cases[] = {
      {"quarter", 0.0, M_PI / 2, false},
      {"wide", 0.2, 2.9, false},
      {"flipped", 0.3, 1.9, true},
      {"close", 1.0, 1.0 + 1e-3, false},
  };
  Glb g = Rig();
  for (const Case& c : cases) {
    Clip clip(c.name);
    const float s = c.flip ? -1.0f : 1.0f;
    clip.Channel(clip.Keys(g, {0, 1},
                           {0, 0, float(std::sin(c.from / 2)), float(std::cos(c.from / 2)), 0, 0,
                            s * float(std::sin(c.to / 2)), s * float(std::cos(c.to / 2))},
                           "VEC4", 4),
                 kArm, "rotation");
    clip.AddTo(g);
  }
  ASSERT_EQ(Read(g), 0);
  for (const Case& c : cases) {
    const std::u16string name(c.name, c.name + std::strlen(c.name));
    const auto* arm = Frames(name.c_str(), u"arm");
    ASSERT_TRUE(arm && arm->GetLength() == 61u) << c.name;
    // Keys held as floats: the angles they hold.
    const double from = 2 * std::atan2(double(float(std::sin(c.from / 2))), double(float(std::cos(c.from / 2))));
    const double to = 2 * std::atan2(double(float(std::sin(c.to / 2))), double(float(std::cos(c.to / 2))));
    for (uint32_t f : {0u, 7u, 15u, 30u, 44u, 60u}) {
      const double u = f / 60.0, angle = from + u * (to - from);
      // Turning about z, with y and z reversed: the sine changes sides.
      const S4DFloatMatrix& m = arm->GetAt(f);
      EXPECT_NEAR(m.m[0][0], std::cos(angle), 1e-6) << c.name << " " << f;
      EXPECT_NEAR(m.m[0][1], std::sin(angle), 1e-6) << c.name << " " << f;
      EXPECT_NEAR(m.m[1][0], -std::sin(angle), 1e-6) << c.name << " " << f;
      EXPECT_NEAR(m.m[2][2], 1.0, 1e-6) << c.name << " " << f;
    }
  }
}

// Rotation keys stored as normalized bytes decode to slightly more or less
// than unit length: the arc between them is the one between the turns they
// stand for, at constant speed.
TEST_F(GLTFAnimationTest, SlerpOfNormalizedKeysFollowsTheArcOfTheirTurns) {
  struct Case {
    const char* name;
    int componentType;
    std::vector<uint32_t> keys;  // x, y, z, w of two keys
    double to;                   // the second key's angle about z
  } cases[] = {
      // (0, 0, 90, 90) / 127: a quarter turn, of length 1.0022.
      {"bytes", kByte, {0, 0, 0, 127, 0, 0, 90, 90}, M_PI / 2},
      // Keys of length 0.5 and 2 as floats would give the same turns.
      {"shorts", kShort, {0, 0, 0, 16384, 0, 0, 23170, 23170}, M_PI / 2},
  };
  Glb g = Rig();
  for (const Case& c : cases) {
    Clip clip(c.name);
    const int values = g.Integers(c.keys, c.componentType, "VEC4", 4);
    g.doc["accessors"][values]["normalized"] = true;
    clip.Channel(clip.Sampler(g.Floats({0, 1}, "SCALAR", 1), values), kArm, "rotation");
    clip.AddTo(g);
  }
  ASSERT_EQ(Read(g), 0);
  for (const Case& c : cases) {
    const std::u16string name(c.name, c.name + std::strlen(c.name));
    const auto* arm = Frames(name.c_str(), u"arm");
    ASSERT_TRUE(arm && arm->GetLength() == 61u) << c.name;
    for (uint32_t f : {0u, 7u, 15u, 30u, 44u, 60u}) {
      const double angle = f / 60.0 * c.to;
      EXPECT_NEAR(arm->GetAt(f).m[0][0], std::cos(angle), 1e-6) << c.name << " " << f;
      EXPECT_NEAR(arm->GetAt(f).m[0][1], std::sin(angle), 1e-6) << c.name << " " << f;
    }
  }
}

// Rotation keys of huge but finite components (doubles up to 1e300) stand
// for the turns of their directions: the quarter turn about z stays one,
// rather than a zero matrix when their squares pass the double range.
TEST_F(GLTFAnimationTest, HugeRotationKeysKeepTheirTurn) {
  Glb g = Rig();
  for (const char* kind : {"LINEAR", "STEP", "CUBICSPLINE"}) {
    Clip clip(kind);
    const bool cubic = std::string(kind) == "CUBICSPLINE";
    std::vector<double> values;
    for (int k = 0; k < 2; ++k) {
      if (cubic) values.insert(values.end(), {0, 0, 0, 0});
      values.insert(values.end(), {0, 0, 1e300, 1e300});
      if (cubic) values.insert(values.end(), {0, 0, 0, 0});
    }
    clip.Channel(clip.Sampler(g.Floats({0, 1}, "SCALAR", 1), Doubles(g, values, "VEC4", 4), kind), kArm, "rotation");
    clip.AddTo(g);
  }
  ASSERT_EQ(Read(g), 0);
  for (const char16_t* kind : {u"LINEAR", u"STEP", u"CUBICSPLINE"}) {
    const auto* arm = Frames(kind, u"arm");
    ASSERT_TRUE(arm && arm->GetLength() == 61u);
    for (uint32_t f : {0u, 30u, 60u}) {
      EXPECT_NEAR(arm->GetAt(f).m[0][0], 0.0, 1e-6) << f;
      EXPECT_NEAR(arm->GetAt(f).m[0][1], 1.0, 1e-6) << f;
      EXPECT_NEAR(arm->GetAt(f).m[2][2], 1.0, 1e-6) << f;
    }
  }
}

// The last frame is sampled at the last key's own time, also when that
// float time lies a little past a frame's: a STEP channel shows its last
// key there, and a channel ending there gives its last value.
TEST_F(GLTFAnimationTest, TheLastFrameShowsTheLastKey) {
  struct Case {
    const char* name;
    float last;
    const char* interpolation;
    uint32_t frames;
  } cases[] = {
      {"tenth frame", 1.0f / 6.0f, "STEP", 11},  // 10.0000003 frames
      {"exact", 0.5f, "STEP", 31},
      {"linear", 1.0f / 6.0f, "LINEAR", 11},
      {"film", 25.0f / 24.0f, "STEP", 64},  // just below frame 62.5
  };
  Glb g = Rig();
  for (const Case& c : cases) {
    Clip clip(c.name);
    clip.Channel(clip.Keys(g, {0, c.last}, {0, 0, 0, 1, 0, 0}, "VEC3", 3, c.interpolation), kArm, "translation");
    clip.AddTo(g);
  }
  ASSERT_EQ(Read(g), 0);
  for (const Case& c : cases) {
    const std::u16string name(c.name, c.name + std::strlen(c.name));
    const auto* arm = Frames(name.c_str(), u"arm");
    ASSERT_TRUE(arm) << c.name;
    ASSERT_EQ(arm->GetLength(), c.frames) << c.name;
    EXPECT_EQ(arm->GetAt(c.frames - 1).m[0][3], 1.0f) << c.name;
    EXPECT_EQ(arm->GetAt(c.frames - 2).m[0][3], std::string(c.interpolation) == "STEP" ? 0.0f : arm->GetAt(c.frames - 2).m[0][3])
        << c.name;
  }
}

// CUBICSPLINE rotations follow the standard's Hermite form through the
// tangents, normalised: zero tangents ease in and out between the keys.
TEST_F(GLTFAnimationTest, CubicSplineRotationsUseTheirTangents) {
  Glb g = Rig();
  Clip clip("ease");
  const float h = std::sqrt(0.5f);
  // in-tangent, value, out-tangent per key; a second key a quarter turn on.
  clip.Channel(clip.Keys(g, {0, 1}, {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, h, h, 0, 0, 0, 0},
                         "VEC4", 4, "CUBICSPLINE"),
               kArm, "rotation");
  clip.AddTo(g);
  ASSERT_EQ(Read(g), 0);
  const auto* arm = Frames(u"ease", u"arm");
  ASSERT_TRUE(arm && arm->GetLength() == 61u);
  for (uint32_t f : {0u, 10u, 30u, 50u, 60u}) {
    const double u = f / 60.0, blend = 3 * u * u - 2 * u * u * u;
    const double qz = blend * h, qw = (1 - blend) + blend * h;
    const double angle = 2 * std::atan2(qz, qw);
    EXPECT_NEAR(arm->GetAt(f).m[0][0], std::cos(angle), 1e-6) << f;
    EXPECT_NEAR(arm->GetAt(f).m[0][1], std::sin(angle), 1e-6) << f;
  }
}

TEST_F(GLTFAnimationTest, InterpolationsBetweenKeys) {
  struct Case {
    const char* name;
    const char* interpolation;
    std::vector<std::pair<uint32_t, float>> frames;  // frame, x
  } cases[] = {
      {"step", "STEP", {{0, 0}, {29, 0}, {30, 0}, {31, 1}, {59, 1}, {60, 2}}},
      {"linear", "LINEAR", {{0, 0}, {15, 0.5f}, {30, 1}, {45, 1.5f}, {60, 2}}},
      {"unnamed", nullptr, {{15, 0.5f}, {45, 1.5f}}},
      {"smooth", "SMOOTH", {{15, 0.5f}, {45, 1.5f}}},
  };
  Glb g = Rig();
  for (const Case& c : cases) {
    Clip clip(c.name);
    clip.Channel(clip.Keys(g, {0, 0.5f, 1}, {0, 0, 0, 1, 0, 0, 2, 0, 0}, "VEC3", 3, c.interpolation), kArm,
                 "translation");
    clip.AddTo(g);
  }
  ASSERT_EQ(Read(g), 0);
  for (const Case& c : cases) {
    const std::u16string name(c.name, c.name + std::strlen(c.name));
    const auto* arm = Frames(name.c_str(), u"arm");
    ASSERT_TRUE(arm && arm->GetLength() == 61u) << c.name;
    for (const auto& [frame, x] : c.frames) EXPECT_NEAR(arm->GetAt(frame).m[0][3], x, 1e-6) << c.name << " " << frame;
  }
  EXPECT_EQ(importer->warnings, std::vector<std::u16string>{u"smooth：不明な補完法です SMOOTH"});
}

TEST_F(GLTFAnimationTest, SplineKindsGiveOneCurveThroughTheKeyValues) {
  const std::vector<float> times = {0, 0.25f, 0.5f, 0.75f, 1, 1.25f, 1.5f};
  const std::vector<float> xs = {0, 1, 0, 2, 1, 3, 0};
  std::vector<float> plain, tangents;
  for (float x : xs) {
    plain.insert(plain.end(), {x, 0, 0});
    tangents.insert(tangents.end(), {99, 99, 99, x, 0, 0, -99, -99, -99});
  }
  Glb g = Rig();
  Clip catmull("catmull"), cubic("cubic");
  catmull.Channel(catmull.Keys(g, times, plain, "VEC3", 3, "CATMULLROMSPLINE"), kArm, "translation");
  cubic.Channel(cubic.Keys(g, times, tangents, "VEC3", 3, "CUBICSPLINE"), kArm, "translation");
  catmull.AddTo(g);
  cubic.AddTo(g);
  ASSERT_EQ(Read(g), 0);
  const auto* a = Frames(u"catmull", u"arm");
  const auto* b = Frames(u"cubic", u"arm");
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->GetLength(), 91u);
  ASSERT_EQ(b->GetLength(), 91u);
  bool curved = false;
  for (uint32_t f = 0; f <= 90; ++f) {
    EXPECT_EQ(a->GetAt(f).m[0][3], b->GetAt(f).m[0][3]) << f;
    EXPECT_NEAR(b->GetAt(f).m[1][3], 0.0, 1e-9) << f;
    if (f % 15 == 0) {
      EXPECT_NEAR(a->GetAt(f).m[0][3], xs[f / 15], 1e-6) << f;
    }
    if (f == 90) break;
    // Between keys the curve is not the straight line.
    const uint32_t k = f / 15;
    const float line = xs[k] + (xs[k + 1] - xs[k]) * float(f % 15) / 15.0f;
    curved = curved || std::fabs(a->GetAt(f).m[0][3] - line) > 0.01;
  }
  EXPECT_TRUE(curved);
}

TEST_F(GLTFAnimationTest, WeightsChannelsGiveTheBaseShapeFirst) {
  Glb g = Rig();
  Clip clip("blink");
  clip.Channel(clip.Keys(g, {0, 1}, {0, 0, 1, 0.5f}, "SCALAR", 1), kFace, "weights");
  clip.AddTo(g);
  ASSERT_EQ(Read(g), 0);
  S3DModelPose* pose = Pose(u"blink");
  ASSERT_NE(pose, nullptr);
  EXPECT_EQ(pose->GetJointPoseCount(), 0u);
  struct Case {
    const char16_t* mesh;
    std::vector<std::u16string> names;
  } cases[] = {{u"Face", {u"", u"a", u"b"}}, {u"Face1", {u"", u"a1", u"b1"}}};
  for (const Case& c : cases) {
    const MorphTarget* entry = pose->GetMorphTargetAs(c.mesh);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->target_names.GetLength(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(std::u16string(entry->target_names.GetAt(i)->GetString()), c.names[i]);
    ASSERT_EQ(entry->weights.GetLength(), 183u);
    for (uint32_t f = 0; f <= 60; ++f) {
      const double u = f / 60.0;
      EXPECT_NEAR(entry->weights[3 * f], 1 - 1.5 * u, 1e-6) << f;
      EXPECT_NEAR(entry->weights[3 * f + 1], u, 1e-6) << f;
      EXPECT_NEAR(entry->weights[3 * f + 2], 0.5 * u, 1e-6) << f;
    }
  }
}

// A weights channel holds one weight per target of the file: where a
// target moves only normals (no model target) or is damaged, the weights
// of the kept targets are still the file's, at rest and in every frame.
TEST_F(GLTFAnimationTest, WeightsOfTargetsNotKeptKeepTheOthersInPlace) {
  struct Case {
    const char* name;
    json first;  // the first of three targets
  } cases[] = {
      {"normals only", {{"NORMAL", 0}}},
      {"damaged", {{"POSITION", 999}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    delete model;
    model = new S3DModelBuffer;
    Glb g;
    g.Material();
    json p = Triangle(g, {"a", "b", "c"});
    json first = c.first;
    if (first.contains("NORMAL")) first["NORMAL"] = p["targets"][0]["POSITION"];
    p["targets"][0] = first;
    g.Scene({g.Node({{"name", "face"}, {"mesh", g.Mesh({p}, "Face")}, {"weights", {0.5, 0.25, 0.125}}})});
    Clip clip("blink");
    // (a, b, c) per key; the second channel starts late, so b and c stay
    // at rest until then.
    clip.Channel(clip.Keys(g, {0.5f, 1}, {0.9f, 0.2f, 0.4f, 0.8f, 0.6f, 0.0f}, "SCALAR", 1), 0, "weights");
    clip.AddTo(g);
    ASSERT_EQ(Read(g), 0);
    S3DModelPose* pose = Pose(u"blink");
    ASSERT_NE(pose, nullptr);
    const MorphTarget* entry = pose->GetMorphTargetAs(u"Face");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->target_names.GetLength(), 3u);
    EXPECT_EQ(std::u16string(entry->target_names.GetAt(1)->GetString()), u"b");
    EXPECT_EQ(std::u16string(entry->target_names.GetAt(2)->GetString()), u"c");
    ASSERT_EQ(entry->weights.GetLength(), 3u * 61);
    const struct {
      uint32_t frame;
      float b, c;
    } frames[] = {{0, 0.25f, 0.125f}, {29, 0.25f, 0.125f}, {30, 0.2f, 0.4f}, {45, 0.4f, 0.2f}, {60, 0.6f, 0.0f}};
    for (const auto& f : frames) {
      EXPECT_NEAR(entry->weights[3 * f.frame + 1], f.b, 1e-6) << f.frame;
      EXPECT_NEAR(entry->weights[3 * f.frame + 2], f.c, 1e-6) << f.frame;
      EXPECT_NEAR(entry->weights[3 * f.frame], 1.0 - f.b - f.c, 1e-6) << f.frame;
    }
  }
}

TEST_F(GLTFAnimationTest, PoseNamesAndNodeStateAcrossAnimations) {
  Glb g = Rig();
  // Two unnamed clips: the second turns the arm only, so its translation
  // stays at rest, whatever the first left; the leg, turned by the first,
  // keeps its rest turn in the second.
  Clip first, second;
  first.Channel(first.Keys(g, {0, 1}, {0, 3, 0, 0, 3, 0}, "VEC3", 3), kArm, "translation");
  first.Channel(first.Keys(g, {0, 1}, {0, 0, 0, 1, 1, 0, 0, 0}, "VEC4", 4), kLeg, "rotation");
  second.Channel(second.Keys(g, {0, 1}, {0, 0, 0, 1, 0, 0, 0, 1}, "VEC4", 4), kArm, "rotation");
  second.Channel(second.Keys(g, {0, 1}, {0, 2, 0, 0, 2, 0}, "VEC3", 3), kLeg, "translation");
  // The hand, moved by the first clip, has only a channel without keys in
  // the second: its entry's frames still start from rest.
  first.Channel(first.Keys(g, {0, 1}, {5, 0, 0, 5, 0, 0}, "VEC3", 3), kHand, "translation");
  const float none = 0.0f;
  second.Channel(second.Sampler(g.Accessor(g.View(&none, 4), kFloat, 0, "SCALAR"), g.Floats({0, 0, 0}, "VEC3", 3)), kHand,
                 "translation");
  first.AddTo(g);
  second.AddTo(g);
  ASSERT_EQ(Read(g), 0);
  const auto* a = Frames(u"", u"arm");
  const auto* b = Frames(u"1", u"arm");
  const auto* leg = Frames(u"1", u"leg");
  const auto* hand = Frames(u"1", u"hand");
  ASSERT_TRUE(a && b && leg && hand);
  ASSERT_EQ(hand->GetLength(), 61u);
  EXPECT_NEAR(hand->GetAt(30).m[0][3], 1.0, 1e-6);
  ASSERT_EQ(b->GetLength(), 61u);
  EXPECT_NEAR(a->GetAt(60).m[1][3], -3.0, 1e-6);
  for (uint32_t f : {0u, 30u, 60u}) {
    EXPECT_NEAR(b->GetAt(f).m[1][3], 0.0, 1e-6) << f;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(leg->GetAt(f).m[r][c], r == c ? 1.0 : 0.0, 1e-6) << f << r << c;
  }
  EXPECT_EQ(importer->warnings, std::vector<std::u16string>{u"：アニメーション名が重複しています"});
}

TEST_F(GLTFAnimationTest, BrokenChannelsAreReportedAndDropped) {
  Glb g = Rig();
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const int values = g.Floats({0, 0, 0, 0, 0, 0}, "VEC3", 3);
  const int twoKeys = g.Floats({0, 1}, "SCALAR", 1);
  Clip clip("bad");
  const int good = clip.Sampler(twoKeys, values);
  struct Case {
    int sampler, node;
    const char* path;
    const char16_t* message;
  } cases[] = {
      {99, kArm, "translation", u"bad：サンプラー指標が不正です"},
      {good, 99, "translation", u"bad：ターゲット指標が不正です"},
      {good, kArm, "weights", u"bad：モーフィング対象がメッシュではありません"},
      {good, kPlain, "weights", u"bad：メッシュにモーフィング対象がありません"},
      {good, kArm, "pointer", u"bad：未対応のターゲットパス pointer"},
      {clip.Sampler(999, values), kArm, "translation", u"bad：キーフレーム時間を取得できません"},
      {clip.Sampler(g.Floats({0, nan}, "SCALAR", 1), values), kArm, "translation", u"bad：キーフレーム時間を取得できません"},
      {clip.Sampler(g.Floats({0, inf}, "SCALAR", 1), values), kArm, "translation", u"bad：キーフレーム時間を取得できません"},
      {clip.Sampler(g.Floats({-1, 1}, "SCALAR", 1), values), kArm, "translation", u"bad：キーフレーム時間を取得できません"},
      {clip.Sampler(g.Floats({1, 0.5f}, "SCALAR", 1), values), kArm, "translation", u"bad：キーフレーム時間を取得できません"},
      {clip.Sampler(twoKeys, 999), kArm, "translation", u"bad：キーフレーム値を取得できません"},
      {clip.Sampler(twoKeys, g.Floats({0, 0, 0}, "VEC3", 3)), kArm, "translation",
       u"bad：キーフレーム値の数がキーフレームと一致しません"},
      {clip.Sampler(twoKeys, values, "CUBICSPLINE"), kArm, "translation",
       u"bad：キーフレーム値の数がキーフレームと一致しません"},
      {good, kArm, "rotation", u"bad：キーフレーム値の数がキーフレームと一致しません"},
      {clip.Sampler(twoKeys, g.Floats({0, 0, 0, 0, nan, 0}, "VEC3", 3)), kArm, "translation",
       u"bad：キーフレーム値を取得できません"},
      {clip.Sampler(twoKeys, g.Floats({nan, 0, 0, 0, inf, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "VEC3", 3), "CUBICSPLINE"),
       kArm, "translation", u"bad：キーフレーム値を取得できません"},
  };
  std::vector<std::u16string> expected;
  for (const Case& c : cases) {
    clip.Channel(c.sampler, c.node, c.path);
    expected.push_back(c.message);
  }
  clip.Channel(good, kLeg, "translation");
  clip.AddTo(g);
  ASSERT_EQ(Read(g), 0);
  EXPECT_EQ(importer->errors, expected);
  const auto* list = importer->GetChannelList(u"bad");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->channels.GetLength(), 1u);
  S3DModelPose* pose = Pose(u"bad");
  ASSERT_NE(pose, nullptr);
  EXPECT_EQ(pose->GetJointPoseCount(), 1u);
  EXPECT_EQ(pose->GetMorphTargetCount(), 0u);
  ASSERT_NE(Frames(u"bad", u"leg"), nullptr);
  EXPECT_EQ(Frames(u"bad", u"leg")->GetLength(), 61u);
}

// Key times far out ask for more frames than any clip needs: the clip is
// cut to an hour, and to what the decoding budget holds when many bones
// move or many channels are sampled; nothing near times x bones x 64 bytes
// is allocated, nor are frames x channels samples taken.
TEST_F(GLTFAnimationTest, LongClipsAreCut) {
  struct Case {
    const char* name;
    float last;
    int bones;
    int channelsPerBone;
  } cases[] = {{"long", 1e9f, 1, 1}, {"wide", 3600.0f, 60, 1}, {"crowded", 3600.0f, 1, 5000}};
  for (const Case& c : cases) {
    delete model;
    model = new S3DModelBuffer;
    Glb g;
    Clip clip(c.name);
    const int sampler = clip.Keys(g, {0, c.last}, {0, 1, 0, 0, 1, 0}, "VEC3", 3);
    for (int i = 0; i < c.bones; ++i) {
      g.Node({{"name", "b" + std::to_string(i)}});
      for (int k = 0; k < c.channelsPerBone; ++k) clip.Channel(sampler, i, "translation");
    }
    std::vector<int> roots(size_t(c.bones));
    for (int i = 0; i < c.bones; ++i) roots[size_t(i)] = i;
    g.Scene(roots);
    clip.AddTo(g);
    const uint64_t fileBytes = g.Bytes().size();
    ASSERT_EQ(Read(g), 0) << c.name;
    const std::u16string name(c.name, c.name + std::strlen(c.name));
    S3DModelPose* pose = Pose(name.c_str());
    ASSERT_NE(pose, nullptr);
    ASSERT_NE(Frames(name.c_str(), u"b0"), nullptr);
    const uint64_t frames = Frames(name.c_str(), u"b0")->GetLength();
    EXPECT_LE(frames, 216001u) << c.name;
    EXPECT_GT(frames, 0u) << c.name;
    const uint64_t perFrame = uint64_t(c.bones) * 64 + uint64_t(c.bones) * c.channelsPerBone * 40;
    EXPECT_LE(frames * perFrame, S3DGLTFDocument::DecodeBudgetFor(fileBytes)) << c.name;
    EXPECT_EQ(pose->GetMetaInfo().duration, uint32_t(std::llround((frames - 1) * 1000.0 / 60.0))) << c.name;
    EXPECT_EQ(importer->warnings, std::vector<std::u16string>{name + u"：アニメーションが長すぎるため切り詰めました"});
    EXPECT_NEAR(Frames(name.c_str(), u"b0")->GetAt(uint32_t(frames - 1)).m[1][3], -1.0, 1e-6);
  }
}

// The pose library inserts in sorted order: a file of thousands of
// animations gives the first maxAnimations of them.
TEST_F(GLTFAnimationTest, AnimationsPastTheLimitAreNotRead) {
  Glb g = Rig();
  for (uint32_t i = 0; i < S3DModelGLTFImporter::maxAnimations + 50; ++i)
    g.Add("animations", {{"name", "clip" + std::to_string(i)}, {"channels", json::array()}, {"samplers", json::array()}});
  ASSERT_EQ(Read(g), 0);
  EXPECT_EQ(model->GetPoseLibrary().GetPoseCount(), S3DModelGLTFImporter::maxAnimations);
  const std::string last = "clip" + std::to_string(S3DModelGLTFImporter::maxAnimations - 1);
  EXPECT_NE(model->GetPoseLibrary().GetPoseAs(std::u16string(last.begin(), last.end()).c_str(), true), nullptr);
}

TEST_F(GLTFAnimationTest, KeyAccessorsOfEveryForm) {
  Glb g = Rig();
  struct Case {
    const char* what;
    int accessor;
    bool readable;
    std::vector<double> values;
  } cases[] = {
      {"float vec3", g.Floats({1, 2, 3, 4, 5, 6}, "VEC3", 3), true, {1, 2, 3, 4, 5, 6}},
      {"double scalar", Doubles(g, {0.1, 1e300}, "SCALAR", 1), true, {0.1, 1e300}},
      {"float mat2", g.Floats({1, 2, 3, 4}, "MAT2", 4), true, {1, 2, 3, 4}},
      {"byte vec2", g.Integers({1, 2, 3, 4}, kUByte, "VEC2", 2), true, {0, 0, 0, 0}},
      {"short mat3", g.Integers(std::vector<uint32_t>(9, 7), kShort, "MAT3", 9), true, std::vector<double>(9, 0.0)},
      {"missing", 999, false, {}},
  };
  std::vector<float> mat4(32);
  for (size_t i = 0; i < mat4.size(); ++i) mat4[i] = float(i);
  const int mat4Accessor = g.Floats(mat4, "MAT4", 16);
  ASSERT_EQ(Read(g), 0);
  MSystem::SArray<double> out;
  for (const Case& c : cases) {
    EXPECT_EQ(importer->ReadKeyAccessor(c.accessor, out), c.readable) << c.what;
    ASSERT_EQ(out.GetLength(), c.values.size()) << c.what;
    for (uint32_t i = 0; i < out.GetLength(); ++i) EXPECT_EQ(out[i], c.values[i]) << c.what << " " << i;
  }
  ASSERT_TRUE(importer->ReadKeyAccessor(mat4Accessor, out));
  ASSERT_EQ(out.GetLength(), 32u);
  EXPECT_EQ(out[31], 31.0);
  out.FreeStorage();
}

// Importers on four threads, each into its own model, sample the same
// frames.
TEST_F(GLTFAnimationTest, ThreadsImportingAtOnceAgree) {
  Glb g = Rig();
  Clip clip("walk");
  const float h = std::sqrt(0.5f);
  clip.Channel(clip.Keys(g, {0, 0.5f, 2}, {0, 0, 0, 1, 0, 0, h, h, 0, h, 0, h}, "VEC4", 4), kArm, "rotation");
  clip.Channel(clip.Keys(g, {0, 2}, {0, 0, 1, 0.5f}, "SCALAR", 1, "CATMULLROMSPLINE"), kFace, "weights");
  clip.Channel(clip.Keys(g, {0, 1}, {0, 0, 0, 1, 2, 3}, "VEC3", 3, "STEP"), kLeg, "scale");
  clip.AddTo(g);
  const Blob bytes = g.Bytes();
  std::vector<std::vector<float>> seen(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&bytes, &seen, i] {
      auto* model = new S3DModelBuffer;
      auto* importer = new RecordingImporter;
      test_support::MemoryFile file(bytes);
      if (importer->ReadModel(model, &file) == 0)
        if (S3DModelPose* pose = model->GetPoseLibrary().GetPoseAs(u"walk", true)) {
          for (const char16_t* bone : {u"arm", u"leg"})
            if (JointPose* entry = pose->GetJointPoseAs(bone))
              for (uint32_t f = 0; f < entry->matrix_frames.GetLength(); ++f)
                for (const auto& row : entry->matrix_frames[f].m) seen[i].insert(seen[i].end(), row, row + 4);
          if (MorphTarget* entry = pose->GetMorphTargetAs(u"Face"))
            seen[i].insert(seen[i].end(), entry->weights.GetData(), entry->weights.GetData() + entry->weights.GetLength());
        }
      delete importer;
      delete model;
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(seen[0].size(), 2u * 121 * 16 + 121 * 3);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[0]) << i;
}

}  // namespace
}  // namespace MirelGL
