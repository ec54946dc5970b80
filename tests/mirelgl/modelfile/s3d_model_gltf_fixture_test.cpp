// glTF files as other tools write them (tests/data/mirelgl/gltf, remade by
// make.sh there): Blender's exporter, assimp's export of the same scenes,
// and generated files with sparse morph targets and normalized integer
// attributes. Each is read and compared with what the file holds, read by
// tinygltf and an independent sampler here: positions and morph targets to
// 1e-5, posed vertices against the standard's skinning of the animated
// joints (LINEAR slerped, paths not animated at rest) at key and mid-key
// frames to 5e-4.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "common/mirelgl/modelfile/s3d_gltf_document.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/test_data.h"
#include "tests/mirelgl/modelfile/gltf_test_support.h"

namespace MirelGL {
namespace s3d_model_gltf_fixture_test {

using namespace gltf_test;

Blob Fixture(const std::string& name) {
  const std::string bytes = ReadTestData("mirelgl/gltf/" + name);
  return Blob(bytes.begin(), bytes.end());
}

// The document of GLB bytes, as tinygltf reads it.
tinygltf::Model Parse(const Blob& bytes) {
  tinygltf::Model m;
  tinygltf::TinyGLTF loader;
  std::string error, warning;
  EXPECT_TRUE(loader.LoadBinaryFromMemory(&m, &error, &warning, bytes.data(), unsigned(bytes.size()), "")) << error;
  return m;
}

// An accessor's components as the standard defines them: floats as
// stored, normalized integers scaled, other integers as they are, sparse
// elements put over the base (or zeros).
std::vector<double> Values(const tinygltf::Model& m, int index) {
  const tinygltf::Accessor& a = m.accessors.at(size_t(index));
  const size_t n = tinygltf::GetNumComponentsInType(uint32_t(a.type));
  const size_t size = tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType));
  auto component = [&](const uint8_t* p) -> double {
    switch (a.componentType) {
      case kFloat: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
      }
      case kUByte:
        return a.normalized ? *p / 255.0 : *p;
      case kUShort: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return a.normalized ? v / 65535.0 : v;
      }
      case kShort: {
        int16_t v;
        std::memcpy(&v, p, 2);
        return a.normalized ? std::max(v / 32767.0, -1.0) : v;
      }
      case kUInt: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
      }
      default:
        ADD_FAILURE() << "component type " << a.componentType;
        return 0;
    }
  };
  auto bytesOf = [&m](int view, size_t offset) {
    const tinygltf::BufferView& v = m.bufferViews.at(size_t(view));
    return m.buffers.at(size_t(v.buffer)).data.data() + v.byteOffset + offset;
  };
  std::vector<double> out(a.count * n, 0.0);
  if (a.bufferView >= 0) {
    const size_t stride = a.ByteStride(m.bufferViews[size_t(a.bufferView)]);
    for (size_t i = 0; i < a.count; ++i)
      for (size_t c = 0; c < n; ++c) out[i * n + c] = component(bytesOf(a.bufferView, a.byteOffset + i * stride + c * size));
  }
  if (a.sparse.isSparse) {
    const int indexSize = tinygltf::GetComponentSizeInBytes(uint32_t(a.sparse.indices.componentType));
    for (int k = 0; k < a.sparse.count; ++k) {
      const uint8_t* p = bytesOf(a.sparse.indices.bufferView, size_t(a.sparse.indices.byteOffset + k * indexSize));
      const size_t at = indexSize == 1 ? *p : indexSize == 2 ? size_t(p[0] | p[1] << 8) : size_t(p[0] | p[1] << 8 | p[2] << 16 | size_t(p[3]) << 24);
      for (size_t c = 0; c < n; ++c)
        out[at * n + c] = component(bytesOf(a.sparse.values.bufferView, a.sparse.values.byteOffset + (k * n + c) * size));
    }
  }
  return out;
}

using Quat = std::vector<double>;  // x, y, z, w

Quat Slerp(const Quat& a, Quat b, double u) {
  double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  if (dot < 0) {
    for (double& v : b) v = -v;
    dot = -dot;
  }
  double wa = 1 - u, wb = u;
  if (dot < 1 - 1e-12) {
    const double theta = std::acos(std::min(dot, 1.0));
    wa = std::sin((1 - u) * theta) / std::sin(theta);
    wb = std::sin(u * theta) / std::sin(theta);
  }
  Quat q(4);
  double length = 0;
  for (int i = 0; i < 4; ++i) length += (q[size_t(i)] = wa * a[size_t(i)] + wb * b[size_t(i)]) * q[size_t(i)];
  for (double& v : q) v /= std::sqrt(length);
  return q;
}

// A node's animated state: translation, rotation (x, y, z, w), scale and
// morph weights.
struct State {
  std::vector<double> t = {0, 0, 0}, r = {0, 0, 0, 1}, s = {1, 1, 1}, weights;
};

// The file's rest state of every node, then animation's channels sampled
// at t (LINEAR, slerp for rotations, STEP), clamped to each key range.
std::vector<State> Sample(const tinygltf::Model& m, int animation, double t) {
  std::vector<State> states(m.nodes.size());
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    const tinygltf::Node& n = m.nodes[i];
    if (n.translation.size() == 3) states[i].t = n.translation;
    if (n.rotation.size() == 4) states[i].r = n.rotation;
    if (n.scale.size() == 3) states[i].s = n.scale;
    states[i].weights = n.weights;
    if (n.weights.empty() && n.mesh >= 0) states[i].weights = m.meshes[size_t(n.mesh)].weights;
  }
  if (animation < 0) return states;
  const tinygltf::Animation& a = m.animations.at(size_t(animation));
  for (const tinygltf::AnimationChannel& c : a.channels) {
    const tinygltf::AnimationSampler& s = a.samplers.at(size_t(c.sampler));
    const std::vector<double> times = Values(m, s.input), values = Values(m, s.output);
    const size_t per = values.size() / times.size();
    size_t i = 0;
    while (i + 2 < times.size() && t > times[i + 1]) ++i;
    double u = times.size() < 2 ? 0.0 : (t - times[i]) / (times[i + 1] - times[i]);
    u = std::min(std::max(u, 0.0), 1.0);
    if (s.interpolation == "STEP") u = u >= 1.0 ? 1.0 : 0.0;
    auto key = [&](size_t k) { return std::vector<double>(values.begin() + long(k * per), values.begin() + long((k + 1) * per)); };
    const std::vector<double> a0 = key(i), a1 = key(std::min(i + 1, times.size() - 1));
    std::vector<double> v(per);
    for (size_t k = 0; k < per; ++k) v[k] = (1 - u) * a0[k] + u * a1[k];
    State& state = states.at(size_t(c.target_node));
    if (c.target_path == "translation") state.t = v;
    if (c.target_path == "scale") state.s = v;
    if (c.target_path == "rotation") state.r = Slerp(a0, a1, u);
    if (c.target_path == "weights") state.weights = v;
  }
  return states;
}

S4DMatrix Local(const tinygltf::Node& n, const State& s) {
  S4DMatrix out;
  if (n.matrix.size() == 16) {
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) out.m[r][c] = n.matrix[size_t(c * 4 + r)];
    return out;
  }
  const double x = s.r[0], y = s.r[1], z = s.r[2], w = s.r[3];
  const double rot[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.m[r][c] = rot[r][c] * s.s[size_t(c)];
    out.m[r][3] = s.t[size_t(r)];
  }
  return out;
}

void Globals(const tinygltf::Model& m, const std::vector<State>& states, int node, const S4DMatrix& parent,
             std::vector<S4DMatrix>& out) {
  out[size_t(node)] = parent * Local(m.nodes[size_t(node)], states[size_t(node)]);
  for (int child : m.nodes[size_t(node)].children) Globals(m, states, child, out[size_t(node)], out);
}

// The standard's posed vertices of primitive p of node's mesh, in the
// engine's axes: morph targets weighted, then skinned by the joints
// (global x inverse bind), the mesh node at the origin.
std::vector<double> Posed(const tinygltf::Model& m, int node, size_t p, const std::vector<State>& states) {
  std::vector<S4DMatrix> globals(m.nodes.size());
  for (int root : m.scenes.at(size_t(std::max(m.defaultScene, 0))).nodes) Globals(m, states, root, S4DMatrix(), globals);
  const tinygltf::Node& n = m.nodes[size_t(node)];
  const tinygltf::Primitive& prim = m.meshes.at(size_t(n.mesh)).primitives.at(p);
  std::vector<double> pos = Values(m, prim.attributes.at("POSITION"));
  const std::vector<double>& w = states[size_t(node)].weights;
  for (size_t k = 0; k < prim.targets.size() && k < w.size(); ++k) {
    const std::vector<double> d = Values(m, prim.targets[k].at("POSITION"));
    for (size_t i = 0; i < pos.size(); ++i) pos[i] += w[k] * d[i];
  }
  std::vector<double> out(pos.size());
  if (n.skin < 0) {
    for (size_t v = 0; v < pos.size() / 3; ++v)
      for (int r = 0; r < 3; ++r) {
        const S4DMatrix& g = globals[size_t(node)];
        out[v * 3 + size_t(r)] = g.m[r][0] * pos[v * 3] + g.m[r][1] * pos[v * 3 + 1] + g.m[r][2] * pos[v * 3 + 2] + g.m[r][3];
      }
  } else {
    const tinygltf::Skin& skin = m.skins[size_t(n.skin)];
    const std::vector<double> ibm = Values(m, skin.inverseBindMatrices);
    const std::vector<double> joints = Values(m, prim.attributes.at("JOINTS_0")), weights = Values(m, prim.attributes.at("WEIGHTS_0"));
    std::vector<S4DMatrix> skinning(skin.joints.size());
    for (size_t j = 0; j < skin.joints.size(); ++j) {
      S4DMatrix inverse;
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) inverse.m[r][c] = ibm[j * 16 + size_t(c * 4 + r)];
      skinning[j] = globals[size_t(skin.joints[j])] * inverse;
    }
    for (size_t v = 0; v < pos.size() / 3; ++v)
      for (int i = 0; i < 4; ++i) {
        const S4DMatrix& s = skinning.at(size_t(joints[v * 4 + size_t(i)]));
        for (int r = 0; r < 3; ++r)
          out[v * 3 + size_t(r)] += weights[v * 4 + size_t(i)] * (s.m[r][0] * pos[v * 3] + s.m[r][1] * pos[v * 3 + 1] +
                                                                 s.m[r][2] * pos[v * 3 + 2] + s.m[r][3]);
      }
  }
  for (size_t v = 0; v < out.size() / 3; ++v) {
    out[v * 3 + 1] = -out[v * 3 + 1];
    out[v * 3 + 2] = -out[v * 3 + 2];
  }
  return out;
}

class GLTFFixtureTest : public GLTFReadTest {
 protected:
  int32_t ReadBytes(const Blob& bytes) {
    delete importer;
    importer = new RecordingImporter;
    delete model;
    model = new S3DModelBuffer;
    test_support::MemoryFile file(bytes);
    return importer->ReadModel(model, &file);
  }
  // The model's vertices of mesh k as posed now.
  std::vector<S4DFloatVector> Vertices(uint32_t k) {
    const S3DModelBuffer::PrimitiveRecord* record = model->GetPrimitiveRecord(int32_t(k));
    std::vector<S4DFloatVector> out(record ? record->countVertex : 0), normals(out.size());
    S3DVertexBufferInterface::MeshInfo info{};
    info.pvVertex = out.data();
    info.pvNormal = normals.data();
    EXPECT_EQ(model->Rebuild(), 0);
    EXPECT_EQ(model->GetMeshInfoAt(info, k, uint32_t(out.size()), 0, 2), 0);
    return out;
  }
  // Frame f of the pose applied as the pose animator plays it.
  void ApplyFrame(S3DModelPose* pose, uint32_t f, uint32_t frames) {
    for (const char16_t* bone : {u"Root", u"Tip", u"Jaw"}) {
      if (const JointPose* entry = pose->GetJointPoseAs(bone)) {
        EXPECT_EQ(entry->matrix_frames.GetLength(), frames);
      }
    }
    const double duration = pose->GetMetaInfo().duration / 1000.0;
    pose->ApplyPoseTo(model, 1.0, frames > 1 ? (f + 1e-6) * duration / double(frames - 1) : 0.0);
    model->UpdateBoneMatrices();
  }
  void ExpectPosed(const tinygltf::Model& doc, int node, uint32_t mesh, size_t primitive, const std::vector<State>& states,
                   const std::string& what) {
    const std::vector<double> want = Posed(doc, node, primitive, states);
    const std::vector<S4DFloatVector> got = Vertices(mesh);
    ASSERT_EQ(got.size() * 3, want.size()) << what;
    for (size_t v = 0; v < got.size(); ++v) {
      EXPECT_NEAR(got[v].x, want[v * 3], 5e-4) << what << " vertex " << v;
      EXPECT_NEAR(got[v].y, want[v * 3 + 1], 5e-4) << what << " vertex " << v;
      EXPECT_NEAR(got[v].z, want[v * 3 + 2], 5e-4) << what << " vertex " << v;
    }
  }
  // Frames of every joint entry of a pose, bone name -> matrices.
  std::map<std::u16string, std::vector<float>> JointFrames(const char16_t* pose) {
    std::map<std::u16string, std::vector<float>> out;
    S3DModelPose* p = model->GetPoseLibrary().GetPoseAs(pose, true);
    if (!p) return out;
    for (const char16_t* bone : {u"Root", u"Tip", u"Jaw", u"Neck"})
      if (JointPose* entry = p->GetJointPoseAs(bone))
        for (uint32_t f = 0; f < entry->matrix_frames.GetLength(); ++f)
          for (const auto& row : entry->matrix_frames[f].m) out[bone].insert(out[bone].end(), row, row + 4);
    return out;
  }
};

int NodeNamed(const tinygltf::Model& m, const std::string& name) {
  for (size_t i = 0; i < m.nodes.size(); ++i)
    if (m.nodes[i].name == name) return int(i);
  return -1;
}

// The skinned bar, three clips each animating one path of one bone, as
// Blender writes them (only the animated path) and as assimp writes them
// (every path of the bone, the others held at one key).
TEST_F(GLTFFixtureTest, SkinnedClipsPoseAsTheStandardSkinsTheJoints) {
  for (const char* file : {"blender_skin.glb", "assimp_skin.glb"}) {
    SCOPED_TRACE(file);
    const Blob bytes = Fixture(file);
    const tinygltf::Model doc = Parse(bytes);
    ASSERT_EQ(ReadBytes(bytes), 0);
    EXPECT_EQ(importer->errors, std::vector<std::u16string>{});
    const int bar = NodeNamed(doc, "Bar");
    ASSERT_GE(bar, 0);
    ASSERT_EQ(model->GetMeshCount(), 1u);
    // At rest the baked vertices are the file's positions.
    ExpectPosed(doc, bar, 0, 0, Sample(doc, -1, 0), "rest");
    const std::vector<double> raw = Values(doc, doc.meshes[0].primitives[0].attributes.at("POSITION"));
    const S3DModelBuffer::PrimitiveRecord* record = model->GetPrimitiveRecord(0);
    ASSERT_NE(record, nullptr);
    for (uint32_t v = 0; v < record->countVertex; ++v) {
      const S4DFloatVector* p = model->GetPosition(uint32_t(record->iFirstPosition) + v);
      ASSERT_NE(p, nullptr);
      EXPECT_NEAR(p->x, raw[v * 3], 1e-5);
      EXPECT_NEAR(p->y, -raw[v * 3 + 1], 1e-5);
      EXPECT_NEAR(p->z, -raw[v * 3 + 2], 1e-5);
    }
    ASSERT_EQ(doc.animations.size(), 3u);
    for (size_t a = 0; a < doc.animations.size(); ++a) {
      // A fresh model for each clip: a pose moves only the bones it holds.
      ASSERT_EQ(ReadBytes(bytes), 0);
      const std::string& name = doc.animations[a].name;
      S3DModelPose* pose = model->GetPoseLibrary().GetPoseAs(std::u16string(name.begin(), name.end()).c_str(), true);
      ASSERT_NE(pose, nullptr) << name;
      EXPECT_EQ(pose->GetMetaInfo().duration, 1000u) << name;
      // Keys at 0, 1/3 (Move) or 1/2 and 1 second: frames 0, 20 or 30, 60;
      // the others between keys.
      for (uint32_t f : {0u, 11u, 20u, 30u, 47u, 60u}) {
        ApplyFrame(pose, f, 61);
        ExpectPosed(doc, bar, 0, 0, Sample(doc, int(a), f / 60.0), name + " frame " + std::to_string(f));
      }
    }
  }
}

// Clips read one after another give the frames each gives when it is the
// only clip of the file.
TEST_F(GLTFFixtureTest, ClipsInSequenceGiveTheFramesOfEachAlone) {
  const Blob bytes = Fixture("blender_skin.glb");
  ASSERT_EQ(ReadBytes(bytes), 0);
  std::map<std::string, std::map<std::u16string, std::vector<float>>> together;
  const tinygltf::Model doc = Parse(bytes);
  for (const tinygltf::Animation& a : doc.animations)
    together[a.name] = JointFrames(std::u16string(a.name.begin(), a.name.end()).c_str());
  // The same document with one clip left.
  const uint32_t jsonLength = uint32_t(bytes[12] | bytes[13] << 8 | bytes[14] << 16 | uint32_t(bytes[15]) << 24);
  const json whole = json::parse(bytes.begin() + 20, bytes.begin() + 20 + jsonLength);
  const uint32_t binLength = uint32_t(bytes[20 + jsonLength] | bytes[21 + jsonLength] << 8 | bytes[22 + jsonLength] << 16 |
                                      uint32_t(bytes[23 + jsonLength]) << 24);
  const Blob bin(bytes.begin() + 28 + jsonLength, bytes.begin() + 28 + jsonLength + binLength);
  for (size_t a = 0; a < whole["animations"].size(); ++a) {
    json one = whole;
    one["animations"] = json::array({whole["animations"][a]});
    ASSERT_EQ(ReadBytes(test_support::PackGlb(one.dump(), bin)), 0);
    const std::string name = whole["animations"][a]["name"];
    const auto alone = JointFrames(std::u16string(name.begin(), name.end()).c_str());
    ASSERT_FALSE(alone.empty()) << name;
    EXPECT_EQ(alone, together[name]) << name;
  }
}

// Shape keys with animated weights and their names on the mesh, and an
// object without material slots, as Blender and assimp write them.
TEST_F(GLTFFixtureTest, ShapeKeysAndAnObjectWithoutMaterial) {
  struct Case {
    const char* file;
    std::vector<std::u16string> targets;
    bool animated;  // assimp drops the weights clip
  } cases[] = {{"blender_shapes.glb", {u"Smile", u"Blink"}, true},
               {"assimp_shapes.glb", {u"Face_morph1", u"Face_morph2"}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Blob bytes = Fixture(c.file);
    const tinygltf::Model doc = Parse(bytes);
    ASSERT_EQ(ReadBytes(bytes), 0);
    EXPECT_EQ(importer->errors, std::vector<std::u16string>{});
    ASSERT_NE(model->GetMeshGroupAs(u"Face"), nullptr);
    ASSERT_NE(model->GetMeshGroupAs(u"Box"), nullptr);
    const uint32_t face = model->GetMeshGroupAs(u"Face")->iFirstMesh, box = model->GetMeshGroupAs(u"Box")->iFirstMesh;
    const int faceNode = NodeNamed(doc, "Face"), boxNode = NodeNamed(doc, "Box");
    ExpectPosed(doc, faceNode, face, 0, Sample(doc, -1, 0), "face");
    ExpectPosed(doc, boxNode, box, 0, Sample(doc, -1, 0), "box");
    const S3DModelBuffer::PrimitiveRecord* record = model->GetPrimitiveRecord(int32_t(face));
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->morphTargetNames.GetLength(), c.targets.size());
    // Each target's absolute positions: the base moved by the target.
    for (size_t k = 0; k < c.targets.size(); ++k) {
      EXPECT_EQ(std::u16string(record->morphTargetNames.GetAt(uint32_t(k))->GetString()), c.targets[k]);
      const S3DModelBuffer::MorphTarget* target = model->GetMorphTargetAs(c.targets[k].c_str());
      ASSERT_NE(target, nullptr);
      std::vector<State> states = Sample(doc, -1, 0);
      states[size_t(faceNode)].weights.assign(c.targets.size(), 0.0);
      states[size_t(faceNode)].weights[k] = 1.0;
      const std::vector<double> want = Posed(doc, faceNode, 0, states);
      ASSERT_EQ(target->positionDeltas.GetLength() * 3, want.size());
      for (uint32_t v = 0; v < target->positionDeltas.GetLength(); ++v) {
        EXPECT_NEAR(target->positionDeltas[v].x, want[v * 3], 1e-5) << k << " " << v;
        EXPECT_NEAR(target->positionDeltas[v].y, want[v * 3 + 1], 1e-5) << k << " " << v;
        EXPECT_NEAR(target->positionDeltas[v].z, want[v * 3 + 2], 1e-5) << k << " " << v;
      }
    }
    const S3DModelBuffer::PrimitiveRecord* boxRecord = model->GetPrimitiveRecord(int32_t(box));
    ASSERT_NE(boxRecord, nullptr);
    ASSERT_NE(boxRecord->pMaterial, nullptr);
    // assimp gives the box a material of its own; Blender none.
    if (!c.animated) continue;
    // The box takes the file's default material: base colour 1, metallic
    // and roughness 1.
    EXPECT_EQ(boxRecord->pMaterial, model->GetMaterialLibrary().GetMaterialAs(u"material", true));
    const S3DSurfaceAttribute& a = boxRecord->pMaterial->SurfaceAttribute();
    EXPECT_EQ(a.colorBase.rgbAdd, 0x00FFFFFFu);
    EXPECT_EQ(a.colorBase.rgbMul & 0x00FFFFFFu, 0u);
    EXPECT_EQ(a.nSpecular, 256);
    EXPECT_EQ(a.nSpecularSize, 256);
    S3DModelPose* pose = model->GetPoseLibrary().GetPoseAs(u"Talk", true);
    ASSERT_NE(pose, nullptr);
    const MorphTarget* entry = pose->GetMorphTargetAs(u"Face");
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->weights.GetLength(), 61u * 3);
    for (uint32_t f : {0u, 10u, 20u, 35u, 60u}) {
      const std::vector<double> w = Sample(doc, 0, f / 60.0)[size_t(faceNode)].weights;
      EXPECT_NEAR(entry->weights[f * 3], 1 - w[0] - w[1], 1e-6) << f;
      EXPECT_NEAR(entry->weights[f * 3 + 1], w[0], 1e-6) << f;
      EXPECT_NEAR(entry->weights[f * 3 + 2], w[1], 1e-6) << f;
    }
  }
}

// Sparse morph targets (with and without a base view), texture
// coordinates and weights as normalized bytes and shorts, names in the
// mesh's extras, a primitive without material, and a clip whose rotation
// keys are normalized shorts 150 degrees apart.
TEST_F(GLTFFixtureTest, SparseTargetsAndNormalizedAttributes) {
  const Blob bytes = Fixture("generated_sparse_normalized.glb");
  const tinygltf::Model doc = Parse(bytes);
  ASSERT_EQ(ReadBytes(bytes), 0);
  EXPECT_EQ(importer->errors, std::vector<std::u16string>{});
  ASSERT_EQ(model->GetMeshCount(), 2u);
  const int head = NodeNamed(doc, "Head");
  const std::vector<std::u16string> names[2] = {{u"Open", u"Wide"}, {u"Open1", u"Wide1"}};
  for (uint32_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const tinygltf::Primitive& prim = doc.meshes[0].primitives[k];
    const S3DModelBuffer::PrimitiveRecord* record = model->GetPrimitiveRecord(int32_t(k));
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->pMaterial, nullptr);
    // Texture coordinates decoded (no base texture: not scaled).
    const std::vector<double> uv = Values(doc, prim.attributes.at("TEXCOORD_0"));
    ASSERT_EQ(record->uvs.GetLength() * 2, uv.size());
    for (uint32_t v = 0; v < record->uvs.GetLength(); ++v) {
      EXPECT_NEAR(record->uvs[v].x, uv[v * 2], 1e-6) << v;
      EXPECT_NEAR(record->uvs[v].y, uv[v * 2 + 1], 1e-6) << v;
    }
    const S3DModelGLTFImporter::SkinWeightRecord* skin = importer->GetSkinWeightRecord(k);
    ASSERT_NE(skin, nullptr);
    const std::vector<double> weights = Values(doc, prim.attributes.at("WEIGHTS_0"));
    ASSERT_EQ(skin->weights.GetLength(), weights.size());
    for (uint32_t i = 0; i < weights.size(); ++i) EXPECT_NEAR(skin->weights[i], weights[i], 1e-6) << i;
    ASSERT_EQ(record->morphTargetNames.GetLength(), 2u);
    for (uint32_t t = 0; t < 2; ++t) {
      EXPECT_EQ(std::u16string(record->morphTargetNames.GetAt(t)->GetString()), names[k][t]);
      const S3DModelBuffer::MorphTarget* target = model->GetMorphTargetAs(names[k][t].c_str());
      ASSERT_NE(target, nullptr);
      std::vector<State> states = Sample(doc, -1, 0);
      states[size_t(head)].weights = {t == 0 ? 1.0 : 0.0, t == 1 ? 1.0 : 0.0};
      // Skinned at rest: the joints' globals times their inverse binds
      // are the identity, so the posed target is the morphed shape.
      const std::vector<double> want = Posed(doc, head, k, states);
      ASSERT_EQ(target->positionDeltas.GetLength() * 3, want.size());
      for (uint32_t v = 0; v < target->positionDeltas.GetLength(); ++v) {
        EXPECT_NEAR(target->positionDeltas[v].x, want[v * 3], 1e-5) << t << " " << v;
        EXPECT_NEAR(target->positionDeltas[v].y, want[v * 3 + 1], 1e-5) << t << " " << v;
        EXPECT_NEAR(target->positionDeltas[v].z, want[v * 3 + 2], 1e-5) << t << " " << v;
      }
    }
  }
  // The primitive without material has the default one.
  EXPECT_NE(model->GetPrimitiveRecord(0)->pMaterial, model->GetPrimitiveRecord(1)->pMaterial);
  EXPECT_EQ(model->GetPrimitiveRecord(1)->pMaterial, model->GetMaterialLibrary().GetMaterialAs(u"material", true));

  S3DModelPose* pose = model->GetPoseLibrary().GetPoseAs(u"Nod", true);
  ASSERT_NE(pose, nullptr);
  const JointPose* jaw = pose->GetJointPoseAs(u"Jaw");
  ASSERT_NE(jaw, nullptr);
  ASSERT_EQ(jaw->matrix_frames.GetLength(), 61u);
  const MorphTarget* mouth = pose->GetMorphTargetAs(u"Head");
  ASSERT_NE(mouth, nullptr);
  ASSERT_EQ(mouth->weights.GetLength(), 61u * 3);
  for (uint32_t f : {0u, 13u, 30u, 60u}) {
    const std::vector<State> states = Sample(doc, 0, f / 60.0);
    EXPECT_NEAR(mouth->weights[f * 3 + 1], states[size_t(head)].weights[0], 1e-6) << f;
    // The model's posed vertices are skinned only (morphing is the
    // renderer's): the oracle leaves the weights at rest.
    std::vector<State> turned = states;
    turned[size_t(head)].weights = {0, 0};
    ApplyFrame(pose, f, 61);
    for (uint32_t k = 0; k < 2; ++k) ExpectPosed(doc, head, k, k, turned, "Nod frame " + std::to_string(f));
  }
}

}  // namespace
}  // namespace MirelGL
