// A small writer of standard model files for the tests: chunk trees whose
// records are encoded by the format's own record coders, string tables,
// and nodes filled by a callback (a pose library writing its chunks).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_bone_physics.h"
#include "common/mirelgl/modelfile/s3d_std_model_format.h"
#include "support/memory_file.h"
#include "system/s_chunk_file.h"
#include "tests/mirelgl/modelfile/mdf_test_support.h"

namespace MirelGL {
namespace std_test {

namespace F = StdModelFormat;
using mdf_test::Blob;
using mdf_test::Put32;
using mdf_test::PutF;

inline void Put64(Blob& b, uint64_t v) {
  for (int k = 0; k < 8; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
inline void PutD(Blob& b, double d) {
  uint64_t v;
  std::memcpy(&v, &d, 8);
  Put64(b, v);
}
inline void Append(Blob& b, const Blob& more) { b.insert(b.end(), more.begin(), more.end()); }
inline Blob Concat(Blob a, const Blob& b) {
  Append(a, b);
  return a;
}

// A chunk: a body, children, or a callback writing into it.
struct Node {
  std::string tag;
  Blob body;
  std::vector<Node> children;
  std::function<void(MSystem::SChunkFile&)> fill;
};

inline void WriteNode(MSystem::SChunkFile& w, const Node& n) {
  ASSERT_EQ(w.Descend(n.tag.c_str()), 0);
  if (!n.body.empty()) {
    ASSERT_EQ(w.Write(n.body.data(), uint32_t(n.body.size())), n.body.size());
  }
  for (const Node& child : n.children) WriteNode(w, child);
  if (n.fill) n.fill(w);
  ASSERT_EQ(w.Ascend(), 0);
}

inline Blob File(const std::vector<Node>& chunks, uint32_t format = F::formatStandard) {
  test_support::MemoryFile out;
  MSystem::SChunkFile w;
  MSystem::SChunkFile::Header header;
  header.Initialize(format, F::description);
  EXPECT_EQ(w.Open(&out, false, 1, &header), 0);
  for (const Node& c : chunks) WriteNode(w, c);
  w.Close();
  return out.Contents();
}

// "strings ": each text in UTF-16LE with one zero unit.
inline Node Strings(const std::vector<std::u16string>& texts) {
  Node n{F::tagStrings, {}, {}, {}};
  for (const auto& t : texts) mdf_test::PutText16(n.body, t, true);
  return n;
}

template <class Record>
Blob Encoded(const Record& r) {
  Blob b(Record::size, 0);
  r.Encode(b.data());
  return b;
}

inline Blob Floats(const std::vector<float>& v) {
  Blob b;
  for (float f : v) PutF(b, f);
  return b;
}
inline Blob Words(const std::vector<uint32_t>& v) {
  Blob b;
  for (uint32_t w : v) Put32(b, w);
  return b;
}

// n vertices along x at height z, four floats each.
inline Blob Positions(uint32_t n, float z = 0.0f) {
  std::vector<float> f;
  for (uint32_t i = 0; i < n; ++i) f.insert(f.end(), {float(i % 4), float(i / 4), z, 1.0f});
  return Floats(f);
}
inline Blob Normals(uint32_t n) {
  std::vector<float> f;
  for (uint32_t i = 0; i < n; ++i) f.insert(f.end(), {0.0f, 0.0f, 1.0f, 0.0f});
  return Floats(f);
}

// A mesh chunk of the tag: material text 0, a header, positions, normals
// and the extra sub-chunks given.
inline Node Mesh(const char* tag, const std::u16string& material, uint32_t primitives, uint32_t vertices,
                 uint32_t type, const std::vector<Node>& extra = {}, uint32_t flags = 0, float density = 0.0f,
                 uint32_t attributes = 0) {
  F::MeshInfo h;
  h.iMaterialName = 0;
  h.countPrimitive = primitives;
  h.countVertex = vertices;
  h.flags = flags;
  h.density = density;
  h.typePrimitive = type;
  h.countExtendedAttribute = attributes;
  Node n{tag, {}, {Strings({material}), {F::tagMeshInfo, Encoded(h), {}, {}}, {F::tagVertex, Positions(vertices), {}, {}},
                   {F::tagNormal, Normals(vertices), {}, {}}},
         {}};
  for (const Node& e : extra) n.children.push_back(e);
  return n;
}

// A material of the name with its front attribute flags and optional back
// side; slots name texts of the surface's string table.
inline Node Surface(const std::vector<std::u16string>& texts, uint32_t frontFlags,
                    const std::vector<F::TextureSlotRecord::Slot>& frontSlots, bool back = false,
                    const std::vector<F::TextureSlotRecord::Slot>& backSlots = {}) {
  auto attribute = [](uint32_t flags) {
    S3DSurfaceAttribute a;
    a.flagsShading = flags;
    Blob b(F::SurfaceAttributeRecord::size, 0);
    F::SurfaceAttributeRecord::Encode(a, b.data());
    return b;
  };
  auto slots = [](const std::vector<F::TextureSlotRecord::Slot>& list) {
    F::TextureSlotRecord r;
    r.count = uint32_t(list.size());
    for (size_t i = 0; i < list.size() && i < F::TextureSlotRecord::slotCount; ++i) r.slots[i] = list[i];
    return Encoded(r);
  };
  Node n{F::tagSurface, {}, {Strings(texts), {F::tagFaceAttribute, attribute(frontFlags), {}, {}},
                             {F::tagFaceTextures, slots(frontSlots), {}, {}}},
         {}};
  if (back) {
    n.children.push_back({F::tagBackAttribute, attribute(frontFlags | 0x10000), {}, {}});
    n.children.push_back({F::tagBackTextures, slots(backSlots), {}, {}});
  }
  return n;
}

inline Node Materials(const std::vector<Node>& surfaces) { return {F::tagMaterial, {}, surfaces, {}}; }
inline Node Meshes(const std::vector<Node>& meshes) { return {F::tagMesh, {}, meshes, {}}; }

// A bone record; the physics material holds the defaults unless given.
inline F::BoneInfo BoneRecord(uint32_t name, int32_t parent) {
  F::BoneInfo b;
  b.iName = name;
  b.iParent = parent;
  S3DBonePhysicsParameters defaults;
  F::PhysicsMaterialRecord::Encode(defaults, b.physics);
  return b;
}

// A weight map: dense (weights per vertex) or sparse (weights and their
// vertex indices).
inline Blob WeightMap(uint32_t mesh, const std::vector<float>& weights, const std::vector<uint32_t>& sparseIndices = {},
                      bool sparse = false, double translation = 0.0) {
  F::WeightMapHeader h;
  h.iMesh = mesh;
  h.count = uint32_t(weights.size());
  h.flags = sparse ? F::WeightMapHeader::flagSparse : 0;
  for (int k = 0; k < 4; ++k) {
    h.inverseMatrix[5 * k] = 1.0;
    h.relativeMatrix[5 * k] = 1.0;
  }
  h.inverseMatrix[3] = translation;
  Blob b = Encoded(h);
  Append(b, Floats(weights));
  if (sparse) Append(b, Words(sparseIndices));
  return b;
}

inline Blob EffectiveBone(int32_t name, double weight, uint32_t length = F::EffectivePhysicsBoneRecord::size) {
  Blob b;
  Put32(b, length);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, static_cast<uint32_t>(name));
  PutD(b, weight);
  if (length > b.size()) b.resize(length, 0);
  return b;
}

// The 32-byte list header of morph meshes and divisions, then its words.
inline Blob ListHeader(uint32_t name, uint32_t second, uint32_t third, const std::vector<uint32_t>& words) {
  F::ListHeader h;
  h.iName = name;
  h.second = second;
  h.third = third;
  Blob b = Encoded(h);
  Append(b, Words(words));
  return b;
}

inline Blob Utf8(const std::string& s) { return Blob(s.begin(), s.end()); }

}  // namespace std_test
}  // namespace MirelGL
