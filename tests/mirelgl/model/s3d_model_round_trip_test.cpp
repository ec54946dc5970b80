// Every kind of mesh a model record holds, saved in both model formats and
// read back whole: kind, counts, indices, positions, normals, texture
// coordinates, colours, morph targets and the bone's weights. Each case
// follows an indexed, lit triangle mesh, so its vertices start past the
// pools' beginnings and its normals (if any) at another place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "support/heap_balance.h"
#include "support/temp_dir.h"
#include "system/s_string.h"
#include "tests/mirelgl/modelfile/codec_test_scope.h"

namespace MirelGL {
namespace s3d_model_round_trip_test {

using MSystem::SString;

// Build turns each value into one Add call. IndexedTriangles, IndexedStrip and Lines pass an index
// array, PlainTriangles and Points pass null for it, and Strip goes through AddTriangleStrip,
// which takes no indices at all.
enum class Kind { IndexedTriangles, PlainTriangles, Strip, IndexedStrip, Lines, Points };

// The case table fills this by position, so the order of the five flags matters. The first three
// decide whether Build passes an array or null for that attribute; the last two add a morph target
// and bone weights once the mesh exists.
struct MeshCase {
  const char* name;
  Kind kind;
  bool normals, uvs, colors, morph, weights;
};

// 6 vertices: two indexed or plain triangles, a strip of 4 triangles, an
// indexed strip of 5 triangles, 3 lines, 6 points.
constexpr uint32_t kVertices = 6;

class ModelRoundTripTest : public HeapBalancedTest {
 protected:
  // The codecs are cleared before the base class starts and started after it, so what Start sets
  // up lies inside the span the base class covers. TearDown keeps the mirror order and clears them
  // before the base class ends.
  void SetUp() override {
    codec_test::Clear();
    HeapBalancedTest::SetUp();
    codec_test::Start();
  }
  void TearDown() override {
    codec_test::Clear();
    HeapBalancedTest::TearDown();
  }

  // A failing ASSERT here only returns from Build and leaves a half-built model, so the caller has
  // to test HasFatalFailure before it saves.
  static void Build(S3DModelBuffer& model, const MeshCase& c) {
    // Meshes of materials the model's library holds (others are not
    // written).
    auto* material = new S3DMaterial;
    ASSERT_EQ(model.GetMaterialLibrary().AddNewMaterialAs(u"m", material), 0);
    {
      const S4DFloatVector p[3] = {{-5, 0, 0, 1}, {-4, 0, 0, 1}, {-5, 1, 0, 1}};
      const S4DFloatVector n[3] = {{0, 0, 1, 0}, {0, 0, 1, 0}, {0, 0, 1, 0}};
      const uint32_t index[3] = {0, 1, 2};
      ASSERT_EQ(model.AddIndexedTriangleList(material, 0, 1, 3, p, n, nullptr, nullptr, index), 0);
    }
    std::vector<S4DFloatVector> p(kVertices), n(kVertices);
    std::vector<S2DFloatVector> uv(kVertices);
    std::vector<S3DColor> color(kVertices);
    for (uint32_t i = 0; i < kVertices; ++i) {
      // The x steps of 0.4375 are exact in binary, but 0.1f is not. Since ExpectSame compares
      // without a tolerance, the text format passes only if it writes enough digits to get the
      // very same float back.
      p[i] = {0.4375f * float(i), float(i % 2), 0.1f * float(i), 1};
      n[i] = {0, float(i % 2) * 0.6f, 0.8f, 0};
      // The second coordinate runs 1, 0.75, 0.5, 0.25, 0, -0.25, so the last vertex also checks a
      // negative value outside the unit square.
      uv[i] = {0.125f * float(i), 1.0f - 0.25f * float(i)};
      // The top bit of the first colour is set for every vertex, so it does not fit a signed
      // 32-bit number. For i = 5 the pair is 0x8060C120 and 0x050A0F.
      color[i] = {0x80000000u | (0x102030u * (i + 1)), 0x010203u * i};
    }
    const S4DFloatVector* np = c.normals ? n.data() : nullptr;
    const S2DFloatVector* uvp = c.uvs ? uv.data() : nullptr;
    const S3DColor* cp = c.colors ? color.data() : nullptr;
    // The second triangle is 3, 5, 4 and not 3, 4, 5, so a reader that dropped the indices and
    // counted the vertices in order would fail the corner comparison.
    const uint32_t triangles[6] = {0, 1, 2, 3, 5, 4};
    const uint32_t lines[6] = {0, 1, 2, 3, 5, 4};
    switch (c.kind) {
      case Kind::IndexedTriangles:
        ASSERT_EQ(model.AddIndexedTriangleList(material, 0, 2, kVertices, p.data(), np, uvp, cp, triangles), 0);
        break;
      case Kind::PlainTriangles:
        // AddIndexedPrimitive counts corners, here 6, where AddIndexedTriangleList above counts
        // triangles, here 2.
        ASSERT_EQ(model.AddIndexedPrimitive(material, 0, primitiveTriangle, kVertices, kVertices, p.data(), np, uvp,
                                            cp, nullptr),
                  0);
        break;
      case Kind::Strip:
        ASSERT_EQ(model.AddTriangleStrip(material, 0, kVertices - 2, p.data(), np, uvp, cp), 0);
        break;
      case Kind::IndexedStrip: {
        // Seven indices over six vertices give the triangles 5-0-4, 0-4-1, 4-1-3, 1-3-2 and 3-2-0.
        // Vertex 0 is used twice, so the index count differs from the vertex count and the two
        // cannot be swapped unnoticed.
        const uint32_t strip[7] = {5, 0, 4, 1, 3, 2, 0};
        ASSERT_EQ(model.AddIndexedPrimitive(material, 0, primitiveTriangleStrip, 7, kVertices, p.data(), np, uvp, cp,
                                            strip),
                  0);
        break;
      }
      case Kind::Lines:
        ASSERT_EQ(
            model.AddIndexedPrimitive(material, 0, primitiveLine, 6, kVertices, p.data(), np, uvp, cp, lines), 0);
        break;
      case Kind::Points:
        ASSERT_EQ(model.AddIndexedPrimitive(material, 0, primitivePoint, kVertices, kVertices, p.data(), np, uvp, cp,
                                            nullptr),
                  0);
        break;
    }
    ASSERT_EQ(model.GetPrimitiveRecordCount(), 2u);
    S3DModelBuffer::PrimitiveRecord* record = model.GetPrimitiveRecord(1);
    // The mesh refers to its morph target by name only, so the target is added to the model and
    // the same name to the record. Both have to survive the save for ExpectSame to find the
    // deltas.
    if (c.morph) {
      auto* target = new S3DModelBuffer::MorphTarget;
      target->countVertex = kVertices;
      target->positionDeltas.SetLength(kVertices);
      target->weights.SetLength(kVertices);
      for (uint32_t i = 0; i < kVertices; ++i) {
        target->positionDeltas[i] = S4DFloatVector{0.5f * float(i), -0.25f, 0, 0};
        target->weights[i] = 0.125f * float(i);
      }
      model.AddMorphTargetAs(u"bend", target);
      record->morphTargetNames.Add(new SString(u"bend"));
    }
    auto* bone = new S3DModelBoneSpace;
    model.AddBoneAs(u"b", bone);
    bone->SetOwnerModel(&model);
    model.GetRootBone().AddSpace(bone);
    if (c.weights) {
      // 0.25, 0.5, ... over the case's mesh: 5.25 in all.
      const uint32_t first = uint32_t(record->iFirstPosition);
      // The weights are indexed by place in the shared position pool, not by vertex of the mesh.
      // With the leading mesh at 0 to 2, the array has 9 entries: three zeros, then 0.25 at 3 up
      // to 1.5 at 8.
      std::vector<float> w(first + kVertices, 0.0f);
      for (uint32_t i = 0; i < kVertices; ++i) w[first + i] = 0.25f * float(i + 1);
      bone->SetWeightMap(&model, 0, 0, uint32_t(w.size()), w.data());
    }
    // The bones are bound to the meshes last, when the weights are in place and before the model
    // is saved.
    model.FinishBones();
  }

  // The case's mesh of a and b, compared whole.
  static void ExpectSame(S3DModelBuffer& a, S3DModelBuffer& b, const std::string& what) {
    ASSERT_EQ(b.GetPrimitiveRecordCount(), 2u) << what;
    // Only what a mesh means is compared, not where it lies: the first position and normal may
    // differ between the two models, so each side is read through its own offsets.
    const S3DModelBuffer::PrimitiveRecord* ra = a.GetPrimitiveRecord(1);
    const S3DModelBuffer::PrimitiveRecord* rb = b.GetPrimitiveRecord(1);
    EXPECT_EQ(ra->typePrimitive, rb->typePrimitive) << what;
    EXPECT_EQ(ra->countPrimitive, rb->countPrimitive) << what;
    ASSERT_EQ(ra->countVertex, rb->countVertex) << what;
    // The corners drawn: a list without indices names its vertices in
    // order (the text form writes that order out).
    const auto corners = [](const S3DModelBuffer::PrimitiveRecord* r) {
      // A point list of six vertices without indices yields 0 to 5 and so equals one read back
      // with those indices written out. A strip without indices stays empty, so it has to come
      // back without them.
      std::vector<uint32_t> out(r->indices.GetData(), r->indices.GetData() + r->indices.GetLength());
      if (out.empty() && r->typePrimitive != primitiveTriangleStrip)
        for (uint32_t v = 0; v < r->countVertex; ++v) out.push_back(v);
      return out;
    };
    EXPECT_EQ(corners(ra), corners(rb)) << what;
    EXPECT_EQ(ra->iFirstNormal >= 0, rb->iFirstNormal >= 0) << what << ": normals";
    EXPECT_EQ(ra->uvs.GetLength(), rb->uvs.GetLength()) << what << ": uvs";
    EXPECT_EQ(ra->colors.GetLength(), rb->colors.GetLength()) << what << ": colours";
    for (uint32_t v = 0; v < ra->countVertex; ++v) {
      const S4DFloatVector* pa = a.GetPosition(uint32_t(ra->iFirstPosition) + v);
      const S4DFloatVector* pb = b.GetPosition(uint32_t(rb->iFirstPosition) + v);
      ASSERT_TRUE(pa && pb) << what;
      EXPECT_TRUE(pa->x == pb->x && pa->y == pb->y && pa->z == pb->z) << what << ": position " << v;
      if (ra->iFirstNormal >= 0 && rb->iFirstNormal >= 0) {
        const S4DFloatVector* na = a.GetNormal(uint32_t(ra->iFirstNormal) + v);
        const S4DFloatVector* nb = b.GetNormal(uint32_t(rb->iFirstNormal) + v);
        ASSERT_TRUE(na && nb) << what;
        EXPECT_TRUE(na->x == nb->x && na->y == nb->y && na->z == nb->z) << what << ": normal " << v;
      }
      // A length mismatch was reported above but did not stop the test, so the loop must not read
      // past the shorter array. The colours are guarded the same way.
      if (v < ra->uvs.GetLength() && v < rb->uvs.GetLength()) {
        EXPECT_TRUE(ra->uvs[v].x == rb->uvs[v].x && ra->uvs[v].y == rb->uvs[v].y) << what << ": uv " << v;
      }
      if (v < ra->colors.GetLength() && v < rb->colors.GetLength()) {
        EXPECT_EQ(ra->colors[v].rgbMul, rb->colors[v].rgbMul) << what << ": colour " << v;
        EXPECT_EQ(ra->colors[v].rgbAdd, rb->colors[v].rgbAdd) << what << ": colour " << v;
      }
    }
    EXPECT_EQ(ra->morphTargetNames.GetLength(), rb->morphTargetNames.GetLength()) << what << ": morphs";
    if (ra->morphTargetNames.GetLength() && rb->morphTargetNames.GetLength()) {
      // The result is the place of the name in the mesh's list. Build adds one name, so it has to
      // be 0.
      EXPECT_EQ(rb->FindMorphTargetName(u"bend"), 0) << what;
      const S3DModelBuffer::MorphTarget* ta = a.GetMorphTargetAs(u"bend");
      const S3DModelBuffer::MorphTarget* tb = b.GetMorphTargetAs(u"bend");
      ASSERT_TRUE(ta && tb) << what;
      ASSERT_EQ(ta->countVertex, tb->countVertex) << what;
      for (uint32_t v = 0; v < ta->countVertex; ++v) {
        EXPECT_EQ(ta->positionDeltas[v].x, tb->positionDeltas[v].x) << what << ": delta " << v;
        EXPECT_EQ(ta->positionDeltas[v].y, tb->positionDeltas[v].y) << what << ": delta " << v;
        EXPECT_EQ(ta->weights[v], tb->weights[v]) << what << ": morph weight " << v;
      }
    }
    S3DModelBoneSpace* ba = a.GetBoneAs(u"b");
    S3DModelBoneSpace* bb = b.GetBoneAs(u"b");
    ASSERT_TRUE(ba && bb) << what;
    // The weights are multiples of 0.25 and add up to at most 5.25, so the float sums are exact
    // and can be compared with ==. In the case without weights both sums are 0.
    float sumA = 0, sumB = 0;
    for (uint32_t v = 0; v < ra->countVertex; ++v) {
      const float wa = ba->GetWeight(uint32_t(ra->iFirstPosition) + v);
      const float wb = bb->GetWeight(uint32_t(rb->iFirstPosition) + v);
      EXPECT_EQ(wa, wb) << what << ": weight " << v;
      sumA += wa;
      sumB += wb;
    }
    EXPECT_EQ(sumA, sumB) << what << ": weight sum";
    // The leading mesh stays unweighted.
    for (uint32_t v = 0; v < 3; ++v) EXPECT_EQ(bb->GetWeight(uint32_t(b.GetPrimitiveRecord(0)->iFirstPosition) + v), 0.0f) << what;
  }
};

// Fifteen cases in two formats make thirty round trips, each with new models, so nothing read in
// one round can stand in for data lost in another.
TEST_F(ModelRoundTripTest, EveryMeshKindSurvivesBothFormatsWhole) {
  const MeshCase cases[] = {
      {"indexed triangles, lit, all attributes", Kind::IndexedTriangles, true, true, true, true, true},
      {"indexed triangles, unlit, weighted", Kind::IndexedTriangles, false, false, false, false, true},
      {"indexed triangles, unlit, uvs and morph", Kind::IndexedTriangles, false, true, false, true, true},
      {"plain triangles, lit", Kind::PlainTriangles, true, false, true, false, true},
      {"plain triangles, unlit", Kind::PlainTriangles, false, true, false, false, true},
      {"strip, lit, all attributes", Kind::Strip, true, true, true, true, true},
      {"strip, unlit, weighted", Kind::Strip, false, false, true, false, true},
      {"indexed strip, lit, all attributes", Kind::IndexedStrip, true, true, true, true, true},
      {"indexed strip, unlit, weighted", Kind::IndexedStrip, false, false, false, false, true},
      {"line list, weighted", Kind::Lines, false, false, false, false, true},
      {"line list with normals and colours", Kind::Lines, true, false, true, false, true},
      {"line list, morphed", Kind::Lines, false, true, false, true, true},
      {"point list, weighted", Kind::Points, false, false, false, false, true},
      {"point list with normals, colours and morph", Kind::Points, true, true, true, true, true},
      {"point list, no weights", Kind::Points, false, false, false, false, false},
  };
  // The type is given to SaveModel only. LoadModel gets just the path, so the reader has to find
  // the format without being told.
  struct Format {
    const char* file;
    const char16_t* type;
  } formats[] = {{"m.mdfx", u"application/x-mdfx"}, {"m.xmlmdf", u"application/x-xmlmdf"}};
  for (const MeshCase& c : cases) {
    for (const Format& f : formats) {
      // A new folder for every round ensures that LoadModel cannot pick up a file left by the
      // round before.
      TempDir folder;
      const std::string path8 = folder.Path() + "/" + f.file;
      // Each byte is widened to one char16_t, which gives the right path only while it is plain
      // ASCII.
      const std::u16string path(path8.begin(), path8.end());
      const std::string what = std::string(c.name) + " in " + f.file;
      S3DModelBuffer model;
      Build(model, c);
      // gtest keeps this state for the whole test, so the check stops after a failed Build and
      // also after a fatal failure in the ExpectSame of the round before.
      if (HasFatalFailure()) return;
      ASSERT_EQ(model.SaveModel(path.c_str(), f.type, nullptr), 0) << what;
      S3DModelBuffer back;
      ASSERT_EQ(back.LoadModel(path.c_str(), nullptr), 0) << what;
      ExpectSame(model, back, what);
    }
  }
}

}  // namespace
}  // namespace MirelGL
