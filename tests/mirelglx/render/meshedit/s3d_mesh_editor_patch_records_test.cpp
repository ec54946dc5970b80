// A patch as a mesh record, and the triangle loaders: record layout and
// round trip, hostile records, welding against the literal quadratic rule,
// vertex buffers and primitive data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_patch.h"
#include "common/mirelglx/render/meshedit/s3d_primitive_data.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"
#include "zsl/zsl_heap.h"

namespace meshedit_test {
namespace s3d_mesh_editor_patch_records_test {

using MirelGL::S2DFloatVector;
using MirelGL::S3DColor;
using MirelGL::S3DMeshData;
using MirelGL::S3DPrimitiveData;
using MirelGL::S4DFloatVector;
using Mesh = S3DMeshData::Mesh;

// Counts the blocks in use on the global zsl heap. Tests read it before and after an inner scope,
// so the scope's objects must be destroyed before the second reading or they would count as leaks.
uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// Copies by the array's own length and not by m_indexCount, so a record whose count disagrees with
// its list shows up when both are checked.
std::vector<uint32_t> Indices(const Mesh& mesh) {
  return std::vector<uint32_t>(mesh.m_indices.GetData(), mesh.m_indices.GetData() + mesh.m_indices.GetLength());
}

// Turns a typed array into raw bytes so that two arrays compare bit for bit. Floats must match
// exactly here, with no tolerance, and one comparison serves element types that have no
// operator==.
template <class T>
std::vector<uint8_t> Bytes(const MSystem::SArray<T>& a) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(a.GetData());
  // The length is widened to size_t before the multiplication, so the byte count is not computed
  // in 32 bits.
  return std::vector<uint8_t>(p, p + size_t{a.GetLength()} * sizeof(T));
}

// Overwrites one 32-bit word of an attribute block at byte offset at, low byte first. A block too
// short for the word is first grown to at + 4 bytes. The writes of 0x10000 and 0xFFFFFFFF in the
// hostile cases go through here, so those cases do not depend on the byte order of the machine.
void PutWord(MSystem::SArray<unsigned char>& block, uint32_t at, uint32_t value) {
  if (block.GetLength() < at + 4) block.SetLength(at + 4);
  for (int i = 0; i < 4; ++i) block[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A patch that fills every stored array: a 3 x 3 grid with a hole and a
// reversed face, two extra points, two extra triangles, two layers, three
// degenerate groups and sharp edges.
void FillRich(Patch& patch) {
  // Nine grid points give nine face slots, but with only the columns wrapping just slots 0 to 5
  // are real faces: three face columns times two face lines.
  FillGrid(patch, 3, 3, Patch::PATCH_WRAP_COLUMNS);
  patch.SetLayer(2);
  patch.SetName(MSystem::SString(u"rich"));
  const float extra[6] = {5, 5, 5, 6, 6, 6};
  patch.InsertExtraPoints(extra, 2);
  // Points 9 and 10 are the extra points just added after the nine grid points, so both triangles
  // mix extra and grid corners. The extra points must exist before these triangles name them.
  const uint32_t t0[3] = {9, 10, 0}, t1[3] = {10, 9, 8};
  patch.InsertTriangle(0, 1, t0);
  patch.InsertTriangle(1, 255, t1);
  patch.InsertWeightLayers(0, 2);
  for (uint32_t p = 0; p < patch.GetPointCount(); ++p) {
    // Both layers use multiples of 1/16, which a float holds exactly, and each point gets its own
    // values. A point or layer written to the wrong place therefore changes the bytes that are
    // compared later.
    patch.SetWeight(p, 0, 0.125f * p);
    patch.SetWeight(p, 1, 1.0f - 0.0625f * p);
    const float n[3] = {0.0f, float(p) / 16.0f, 1.0f};
    patch.SetNormal(p, n);
  }
  // Slot 1 becomes the hole, so the record leaves out its two triangles. Slot 3 gets 255, which is
  // still written as a face.
  patch.SetFaceMap(1, 0);
  patch.SetFaceMap(3, 255);
  patch.SetFaceShifter(4, 2);
  // The three groups share no point, and the last one joins the two extra points, so the map must
  // cover points beyond the grid too. The mix of group sizes, two and three, makes wrong run
  // lengths visible.
  const uint32_t g0[] = {0, 3}, g1[] = {1, 4, 7}, g2[] = {9, 10};
  patch.MakeDegenerateGroup(0, g0, 2);
  patch.MakeDegenerateGroup(1, g1, 3);
  patch.MakeDegenerateGroup(0, g2, 2);
  patch.SharpEdges().Add(Types::PointPair(0, 1));
  patch.SharpEdges().Add(Types::PointPair(4, 5));
}

// On a 2 x 2 grid, points 0 and 1 form the first line and 2 and 3 the second, so the one face
// splits along the diagonal 0-3 into 0, 2, 3 and 0, 3, 1. A map of 0 writes no indices, yet the
// four vertices and the header are still there.
TEST(MeshEditorPatchRecordTest, GridFacesWriteTwoTrianglesEach) {
  const struct {
    uint8_t map;
    std::vector<uint32_t> indices;
  } cases[] = {
      {1, {0, 2, 3, 0, 3, 1}},
      {255, {0, 2, 3, 0, 3, 1}},
      {0, {}},
  };
  for (const auto& c : cases) {
    Patch patch;
    FillGrid(patch, 2, 2);
    patch.SetFaceMap(0, c.map);
    Mesh mesh;
    patch.WriteMeshRecord(mesh);
    EXPECT_EQ(Indices(mesh), c.indices) << int(c.map);
    EXPECT_EQ(mesh.m_primitiveType, 4);
    EXPECT_EQ(mesh.m_vertexCount, 4u);
    EXPECT_EQ(mesh.m_indexCount, c.indices.size());
    EXPECT_EQ(mesh.m_primitiveCount, int32_t(c.indices.size() / 3));
    const auto* header = mesh.FindAttribute(u"patch_header");
    // An ASSERT and not an EXPECT, because the next line reads through the pointer.
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->GetLength(), 64u);
    EXPECT_EQ(mesh.FindAttribute(u"face_shifter")->GetLength(), mesh.FindAttribute(u"face_maps")->GetLength());
  }
}

// Writes the rich patch, passes it through a serialised block and reads it back, then compares the
// arrays byte for byte. The inner scope destroys the patches, meshes and sets before the heap
// count is read again.
TEST(MeshEditorPatchRecordTest, RoundTripRestoresEveryStoredArray) {
  const uint64_t before = UsedBlocks();
  {
    Patch patch;
    FillRich(patch);
    ASSERT_TRUE(PatchInvariants(patch));
    Mesh mesh;
    patch.WriteMeshRecord(mesh);
    // The extra triangles come first, then the grid faces (wrapping columns).
    const std::vector<uint32_t> head(mesh.m_indices.GetData(), mesh.m_indices.GetData() + 6);
    EXPECT_EQ(head, (std::vector<uint32_t>{9, 10, 0, 10, 9, 8}));
    EXPECT_EQ(mesh.m_indexCount, 6u + 6u * 5u);  // six faces, one of them a hole

    // Through the block, as a saved file would.
    S3DMeshData set;
    // This mesh is allocated because it is handed over to the set. The test never deletes it, and
    // the block count at the end checks that it is freed with the rest.
    Mesh* stored = new Mesh;
    patch.WriteMeshRecord(*stored);
    set.AppendMesh(stored);
    MSystem::SArray<unsigned char> bytes;
    const uint32_t size = set.WriteToBytes(bytes);
    S3DMeshData back;
    ASSERT_TRUE(back.ReadBlock(bytes.GetData(), size));
    Patch read;
    // An untouched record must answer true. The hostile cases below start from the same patch, so
    // their false comes from the one thing each of them spoils.
    EXPECT_TRUE(read.ReadMeshRecord(*back.GetMeshAt(0)));
    EXPECT_TRUE(PatchInvariants(read));
    EXPECT_EQ(read.GetName(), patch.GetName());
    EXPECT_EQ(read.GetFlags(), patch.GetFlags());
    EXPECT_EQ(read.GetLayer(), 2);
    EXPECT_EQ(read.GetColumns(), 3u);
    EXPECT_EQ(read.GetLines(), 3u);
    EXPECT_EQ(read.GetWeightLayerCount(), 2u);
    EXPECT_EQ(Bytes(read.Positions()), Bytes(patch.Positions()));
    EXPECT_EQ(Bytes(read.Normals()), Bytes(patch.Normals()));
    EXPECT_EQ(Bytes(read.UVs()), Bytes(patch.UVs()));
    EXPECT_EQ(Bytes(read.Colors()), Bytes(patch.Colors()));
    EXPECT_EQ(Bytes(read.Weights()), Bytes(patch.Weights()));
    EXPECT_EQ(Bytes(read.FaceMaps()), Bytes(patch.FaceMaps()));
    EXPECT_EQ(Bytes(read.FaceShifters()), Bytes(patch.FaceShifters()));
    EXPECT_EQ(Bytes(read.SharpEdges()), Bytes(patch.SharpEdges()));
    EXPECT_EQ(Bytes(read.DegenerateMap()), Bytes(patch.DegenerateMap()));
    EXPECT_EQ(read.GetDegenerateSet().GetGroupCount(), 3u);
    MSystem::SArray<uint8_t> a, b;
    // The groups are compared through their serialised form, which covers more than the group
    // count above can show.
    read.WriteDegenerateSetBlob(a);
    patch.WriteDegenerateSetBlob(b);
    EXPECT_EQ(Bytes(a), Bytes(b));
    EXPECT_EQ(Bytes(read.Triangles()), Bytes(patch.Triangles()));
    // Reading does not leave the patch looking up to date: face normals are marked for recomputing
    // and the patch counts as modified.
    EXPECT_TRUE(read.AreFaceNormalsStale());
    EXPECT_TRUE(read.IsModified());
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Records that lie about their sizes: a refused record leaves the patch
// empty (but named); bad corners, edges and groups are dropped or cleared.
// Every case answers false and keeps the patch whole.
TEST(MeshEditorPatchRecordTest, HostileRecordsAreRefusedOrCut) {
  // kEmpty means that the sizes in the header cannot be met, so no points or faces are taken. kCut
  // means that the grid and the points load and only the bad parts go.
  enum Expect { kEmpty, kCut };
  const struct {
    const char* what;
    // Edits a freshly written record in place. FindAttribute hands out a const block, hence the
    // const_casts. The header words touched below are the grid size at byte offsets 4 and 8, the
    // weight layers at 12 and the extra triangles at 16. Raising the word at 4 from 3 to 4 asks
    // for 4 * 3 = 12 grid points where the record has 11.
    void (*spoil)(Mesh&);
    Expect expect;
    // What must be left after a cut, out of two triangles, two edges and three groups. The kEmpty
    // rows leave these at zero, and the loop does not read them there.
    uint32_t triangles = 0, edges = 0, groups = 0;
  } cases[] = {
      {"grid past the vertices",
       [](Mesh& m) { PutWord(*const_cast<MSystem::SArray<unsigned char>*>(m.FindAttribute(u"patch_header")), 4, 4); },
       kEmpty},
      {"grid that wraps in 32 bits",
       [](Mesh& m) {
         // 0x10000 * 0x10000 is 2^32, which is 0 in 32 bits. A product taken in 32 bits would look
         // like an empty grid that fits into any vertex count.
         auto& h = *const_cast<MSystem::SArray<unsigned char>*>(m.FindAttribute(u"patch_header"));
         PutWord(h, 4, 0x10000);
         PutWord(h, 8, 0x10000);
       },
       kEmpty},
      {"huge columns of one line",
       [](Mesh& m) {
         // Here the product itself does not wrap, since 0xFFFFFFFF * 1 still fits in 32 bits. It
         // is simply far beyond the 11 vertices, and adding anything to it would wrap.
         auto& h = *const_cast<MSystem::SArray<unsigned char>*>(m.FindAttribute(u"patch_header"));
         PutWord(h, 4, 0xFFFFFFFF);
         PutWord(h, 8, 1);
       },
       kEmpty},
      {"triangles past the index list",
       [](Mesh& m) { PutWord(*const_cast<MSystem::SArray<unsigned char>*>(m.FindAttribute(u"patch_header")), 16, 0x40000000); },
       kEmpty},
      {"layers past the weights block",
       [](Mesh& m) { PutWord(*const_cast<MSystem::SArray<unsigned char>*>(m.FindAttribute(u"patch_header")), 12, 0x20000000); },
       kEmpty},
      {"a triangle corner past the points", [](Mesh& m) { m.m_indices[4] = 11; }, kCut, 1, 2, 3},
      {"a corner far past the points", [](Mesh& m) { m.m_indices[0] = 0xFFFFFFFF; }, kCut, 1, 2, 3},
      {"an edge past the points",
       [](Mesh& m) {
         // Two edges of two words each. The pair 0, 1 is good and stays, while the second end of
         // the other pair is out of range, so one edge is left.
         const uint32_t bad[4] = {0, 1, 3, 0x7FFFFFFF};
         m.SetAttribute(u"edge_set", bad, 16);
       },
       kCut, 2, 1, 3},
      {"a map naming a group that is not there",
       [](Mesh& m) { const_cast<MSystem::SArray<unsigned char>*>(m.FindAttribute(u"degenerate_map"))->GetData()[8] = 9; },
       kCut, 2, 2, 0},
      {"group members past the points",
       [](Mesh& m) {
         // The last word of the block belongs to the member list. One bad member clears all three
         // groups and not just the group it belongs to, because a map entry without its group
         // would break the patch.
         auto& g = *const_cast<MSystem::SArray<unsigned char>*>(m.FindAttribute(u"degenerate_set"));
         PutWord(g, g.GetLength() - 4, 0x80000000);
       },
       kCut, 2, 2, 0},
      {"a group run past the members",
       [](Mesh& m) { PutWord(*const_cast<MSystem::SArray<unsigned char>*>(m.FindAttribute(u"degenerate_set")), 12, 0xFFFFFFF0); },
       kCut, 2, 2, 0},
      {"counts of groups that wrap",
       [](Mesh& m) { PutWord(*const_cast<MSystem::SArray<unsigned char>*>(m.FindAttribute(u"degenerate_set")), 0, 0x55555556); },
       kCut, 2, 2, 0},
      {"a map without its groups",
       [](Mesh& m) {
         // The map still names groups while their block is cut down to a single byte, too short
         // for even one word. The map must be zeroed along with the groups.
         const uint8_t none[1] = {0};
         m.SetAttribute(u"degenerate_set", none, 1);
       },
       kCut, 2, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken afresh for each case, so that a block leaked on one refusal path is reported under
    // that case's name.
    const uint64_t before = UsedBlocks();
    {
      Patch patch;
      FillRich(patch);
      Mesh mesh;
      patch.WriteMeshRecord(mesh);
      c.spoil(mesh);
      Patch read;
      EXPECT_FALSE(read.ReadMeshRecord(mesh));
      EXPECT_TRUE(PatchInvariants(read));
      // The name is taken even from a refused record, so a caller can still tell which patch
      // failed.
      EXPECT_EQ(read.GetName(), patch.GetName());
      if (c.expect == kEmpty) {
        EXPECT_EQ(read.GetPointCount(), 0u);
        EXPECT_EQ(read.GetFaceCount(), 0u);
      } else {
        // Nine grid points and two extra ones: a cut never removes points, only what refers to
        // them wrongly.
        EXPECT_EQ(read.GetPointCount(), 11u);
        EXPECT_EQ(read.GetTriangleCount(), c.triangles);
        EXPECT_EQ(read.SharpEdges().GetLength(), c.edges);
        EXPECT_EQ(read.GetDegenerateSet().GetGroupCount(), c.groups);
        // The test on c.groups stands in the loop condition, so the loop runs only for cases that
        // lost their groups. There, not one point may keep a map entry.
        for (uint32_t p = 0; c.groups == 0 && p < read.GetPointCount(); ++p)
          EXPECT_EQ(read.GetDegenerateMap(p), 0u) << p;
      }
    }
    EXPECT_EQ(UsedBlocks(), before);
  }
  // Another primitive type, or no header, is no patch (ignored); a short
  // header is refused; either way nothing but the name is taken.
  Patch patch;
  FillRich(patch);
  Mesh mesh;
  patch.WriteMeshRecord(mesh);
  mesh.m_primitiveType = 5;
  Patch other;
  // True with an empty patch means "not a patch, nothing wrong", whereas a damaged record answers
  // false. Callers need both the answer and the point count to tell the outcomes apart.
  EXPECT_TRUE(other.ReadMeshRecord(mesh));
  EXPECT_EQ(other.GetPointCount(), 0u);
  Mesh bare;
  bare.m_primitiveType = 4;
  EXPECT_TRUE(other.ReadMeshRecord(bare));
  EXPECT_EQ(other.GetPointCount(), 0u);
  // The type is put back first, otherwise the record would be ignored for its type and the short
  // header would never be looked at.
  mesh.m_primitiveType = 4;
  // One byte less than the 64 that the writer produces.
  const uint8_t shortHeader[63] = {};
  mesh.SetAttribute(u"patch_header", shortHeader, 63);
  EXPECT_FALSE(other.ReadMeshRecord(mesh));
  EXPECT_EQ(other.GetName(), patch.GetName());
  EXPECT_EQ(other.GetPointCount(), 0u);
}

// --- welding

// The literal rule: i ascending and in no group yet; every later j in no
// group nearer than (float)1.0e-5 with a normal dot above 0.999f.
std::vector<std::vector<uint32_t>> QuadraticWeld(const Mesh& mesh) {
  // A slow reference for LoadPlainMesh: it compares each ungrouped vertex with all later ones, so
  // 400 vertices cost at most about 80,000 comparisons. It also fixes the order of the result:
  // groups by their lowest member, and members ascending.
  const uint32_t V = mesh.m_vertexCount;
  std::vector<std::vector<uint32_t>> groups;
  // Fewer normals than vertices means no welding at all, not welding by position alone.
  if (mesh.m_normals.GetLength() < V) return groups;
  std::vector<float> n(3 * V);
  for (uint32_t i = 0; i < V; ++i) {
    float v[3] = {mesh.m_normals[i].x, mesh.m_normals[i].y, mesh.m_normals[i].z};
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero normal is kept as it is instead of being divided by zero. Its dot product with
    // anything is 0, so such a vertex never welds.
    for (int k = 0; k < 3; ++k) n[3 * i + k] = l > 0 ? v[k] / l : v[k];
  }
  std::vector<bool> grouped(V);
  for (uint32_t i = 0; i < V; ++i) {
    if (grouped[i]) continue;
    std::vector<uint32_t> g{i};
    // Candidates are measured against i only, never against members already found, so nearness
    // does not chain. With x at 0, 0.8e-5 and 1.6e-5 and equal normals, the first two weld; the
    // third is too far from the first and stays alone, although it is near the second.
    for (uint32_t j = i + 1; j < V; ++j) {
      if (grouped[j]) continue;
      const float dx = mesh.m_positions[j].x - mesh.m_positions[i].x;
      const float dy = mesh.m_positions[j].y - mesh.m_positions[i].y;
      const float dz = mesh.m_positions[j].z - mesh.m_positions[i].z;
      // Written as a negated less-than so that a NaN distance counts as not near. The limit is
      // rounded to float first, because comparing with the double 1.0e-5 could decide borderline
      // pairs differently.
      if (!(std::sqrt(dx * dx + dy * dy + dz * dz) < static_cast<float>(1.0e-5))) continue;
      // Both normals are unit length by now, so 0.999 allows an angle of about 2.5 degrees. The
      // same negated form rejects a NaN dot product.
      if (!(n[3 * i] * n[3 * j] + n[3 * i + 1] * n[3 * j + 1] + n[3 * i + 2] * n[3 * j + 2] > 0.999f)) continue;
      g.push_back(j);
    }
    // A vertex without partners forms no group. It needs no mark either, since later rounds look
    // only at higher indices.
    if (g.size() > 1) {
      for (uint32_t p : g) grouped[p] = true;
      groups.push_back(g);
    }
  }
  return groups;
}

// Lists the patch's groups in their stored order, so a comparison with QuadraticWeld checks the
// numbering of groups and the order of members, not only which points belong together.
std::vector<std::vector<uint32_t>> Groups(const Patch& patch) {
  std::vector<std::vector<uint32_t>> out;
  const auto& set = patch.GetDegenerateSet();
  for (uint32_t g = 0; g < set.GetGroupCount(); ++g) {
    Patch::Group group;
    const uint32_t* m = set.GetGroup(&group, g);
    out.emplace_back(m, m + group.count);
  }
  return out;
}

// Keeps positions, normals and the vertex count in step. Coordinates come in by value, so a caller
// may pass those of a vertex in the same mesh even if Add moves the arrays.
void AddVertex(Mesh& mesh, float x, float y, float z, float nx, float ny, float nz) {
  mesh.m_positions.Add(S4DFloatVector{x, y, z, 0});
  mesh.m_normals.Add(S4DFloatVector{nx, ny, nz, 0});
  ++mesh.m_vertexCount;
}

// Extra triangles with a corner past the points are dropped in one pass:
// the kept ones move at most once each, keep their order and their face
// slots, and the set still answers false. Bad first, last, interleaved.
TEST(MeshEditorPatchRecordTest, BadTrianglesAreDroppedInOnePass) {
  // Being constexpr, it can be used in the lambdas below without a capture, and only captureless
  // lambdas convert to the function pointers in the table.
  constexpr uint32_t kTriangles = 6000;
  const struct {
    const char* what;
    bool (*bad)(uint32_t t);
  } cases[] = {
      {"bad first", [](uint32_t t) { return t < kTriangles / 2; }},
      {"bad last", [](uint32_t t) { return t >= kTriangles / 2; }},
      {"interleaved", [](uint32_t t) { return t % 3 != 1; }},
      {"none bad", [](uint32_t) { return false; }},
  };
  Patch patch;
  FillGrid(patch, 2, 2);
  const float extra[9] = {5, 5, 5, 6, 6, 6, 7, 7, 7};
  patch.InsertExtraPoints(extra, 3);
  for (uint32_t t = 0; t < kTriangles; ++t) {
    // The patch has seven points, 0 to 3 in the grid and 4 to 6 extra, and these formulas stay
    // within them. Corners vary with t, so a triangle that lands in the wrong place is noticed.
    const uint32_t corners[3] = {4 + t % 3, (5 + t) % 7, t % 4};
    // The cast keeps the low 8 bits, so some triangles get map 0. Unlike a hole in the grid they
    // are still written, which is why the index 3 * t further down holds for each t.
    patch.InsertTriangle(t, static_cast<uint8_t>(t), corners);
    // Face slots of extra triangles follow those of the grid, one per grid point. Triangle t
    // therefore uses slot 4 + t here.
    patch.SetFaceShifter(patch.GetGridPointCount() + t, static_cast<uint8_t>(t * 5));
  }
  Mesh written;
  patch.WriteMeshRecord(written);
  const uint32_t g = patch.GetGridPointCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Mesh mesh;
    patch.WriteMeshRecord(mesh);
    std::vector<uint32_t> kept;
    // Spoils one corner of each bad triangle, and t % 3 moves the damage through the three
    // corners. The value 7 + t is past the seven points for any t: triangle 4 gets 11 in index 13,
    // its second corner.
    for (uint32_t t = 0; t < kTriangles; ++t)
      if (c.bad(t)) mesh.m_indices[3 * t + t % 3] = 7 + t;  // the extra triangles lead the list
      else kept.push_back(t);
    const uint64_t before = UsedBlocks();
    {
      Patch read;
      // The counter belongs to the class and keeps running across reads, so only its difference
      // says what this read did.
      const uint64_t moves = Patch::DroppedTriangleMovesForTests();
      EXPECT_EQ(read.ReadMeshRecord(mesh), kept.size() == kTriangles);
      // Guards the cost and not the result: removing bad triangles one by one would shift the same
      // ones again and again. In the interleaved case 2000 are kept, so 2000 moves is the limit.
      EXPECT_LE(Patch::DroppedTriangleMovesForTests() - moves, kept.size());
      EXPECT_TRUE(PatchInvariants(read));
      ASSERT_EQ(read.GetTriangleCount(), kept.size());
      for (uint32_t k = 0; k < kept.size(); ++k) {
        uint32_t got[3], want[3];
        read.GetTriangle(k, got);
        patch.GetTriangle(kept[k], want);
        ASSERT_EQ(std::vector<uint32_t>(got, got + 3), std::vector<uint32_t>(want, want + 3)) << k;
        // Map and shifter must move together with the corners. A triangle that took over its
        // neighbour's slot would pass the corner check above and fail here.
        ASSERT_EQ(read.GetFaceMap(g + k), patch.GetFaceMap(g + kept[k])) << k;
        ASSERT_EQ(read.GetFaceShifter(g + k), patch.GetFaceShifter(g + kept[k])) << k;
        ASSERT_EQ(read.FaceNormals().GetAt(g + k).x, patch.FaceNormals().GetAt(g + kept[k]).x) << k;
      }
    }
    EXPECT_EQ(UsedBlocks(), before);
  }
}

TEST(MeshEditorPatchRecordTest, WeldingOfTwoTrianglesSharingAnEdge) {
  const struct {
    const char* what;
    float second[3];
    bool normals;
    size_t groups;
  } cases[] = {
      {"equal normals", {0, 0, 1}, true, 2},
      {"normals 90 degrees apart", {1, 0, 0}, true, 0},
      {"no normals", {0, 0, 1}, false, 0},
  };
  for (const auto& c : cases) {
    Mesh mesh;
    mesh.m_primitiveType = 4;
    // (0,0) (1,0) (0,1) and (1,0) (1,1) (0,1): two corners repeated.
    const float xy[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
    for (int v = 0; v < 6; ++v) {
      if (v < 3)
        AddVertex(mesh, xy[v][0], xy[v][1], 0, 0, 0, 2);
      else
        AddVertex(mesh, xy[v][0], xy[v][1], 0, c.second[0], c.second[1], c.second[2]);
    }
    // Five normals for six vertices: an array that is only one short already counts as having
    // none.
    if (!c.normals) mesh.m_normals.SetLength(5);
    for (uint32_t i = 0; i < 6; ++i) mesh.m_indices.Add(i);
    mesh.m_indexCount = 6;
    Patch patch;
    patch.LoadPlainMesh(mesh);
    EXPECT_EQ(patch.GetPointCount(), 6u) << c.what;
    EXPECT_EQ(patch.GetTriangleCount(), 2u) << c.what;
    // The mesh brings no colours, so the point gets a multiplier with all bits set.
    EXPECT_EQ(patch.GetColor(0)->rgbMul, 0xFFFFFFFFu);
    EXPECT_EQ(Groups(patch).size(), c.groups) << c.what;
    if (c.groups == 2) {
      EXPECT_EQ(Groups(patch), (std::vector<std::vector<uint32_t>>{{1, 3}, {2, 5}}));
    }
    if (c.normals) {
      // The first triangle was given normals of length 2, so 1.0 can only come from normalising
      // while loading.
      EXPECT_EQ(patch.GetNormal(0)[2], 1.0f);  // normalised
    }
    EXPECT_TRUE(PatchInvariants(patch));
  }
}

// Builds vertex soups close to the welding limits and expects exactly the groups of the literal
// rule, in the same order. The generator has a fixed seed, so it draws the same sequence on each
// run.
TEST(MeshEditorPatchRecordTest, WeldingEqualsTheQuadraticRuleOnRandomSoups) {
  std::mt19937 random(233);
  const float eps = static_cast<float>(1.0e-5);
  for (int round = 0; round < 20; ++round) {
    Mesh mesh;
    mesh.m_primitiveType = 4;
    std::uniform_real_distribution<float> place(-2.0f, 2.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    // Scales x and y but not z. Near 1000 neighbouring floats lie about 6e-5 apart, more than the
    // welding distance, so a small offset may vanish altogether. Around 1 the offsets survive and
    // land close to the limit.
    const float scale = round % 2 ? 1.0f : 1000.0f;  // large coordinates too
    while (mesh.m_vertexCount < 400) {
      const uint32_t V = mesh.m_vertexCount;
      const int kind = pick(random);
      if (V > 0 && kind < 3) {  // a duplicate
        const uint32_t j = random() % V;
        AddVertex(mesh, mesh.m_positions[j].x, mesh.m_positions[j].y, mesh.m_positions[j].z, mesh.m_normals[j].x,
                  mesh.m_normals[j].y, mesh.m_normals[j].z);
      } else if (V > 0 && kind < 6) {  // near: just below or just above the distance
        const uint32_t j = random() % V;
        // Kinds 3, 4 and 5 aim at 0.999, 1.001 and 0.5 times the limit, before x + d is rounded.
        // The source vertex may itself be a shifted copy, so chains arise in which the order of
        // grouping matters.
        const float d = (kind == 3 ? 0.999f : kind == 4 ? 1.001f : 0.5f) * eps;
        AddVertex(mesh, mesh.m_positions[j].x + d, mesh.m_positions[j].y, mesh.m_positions[j].z, mesh.m_normals[j].x,
                  mesh.m_normals[j].y, mesh.m_normals[j].z);
      } else if (V > 0 && kind < 8) {  // a hard edge: same place, another normal
        const uint32_t j = random() % V;
        // New vertices have normals in the y-z plane, at right angles to this one, so the pair
        // must stay apart. If the chosen vertex is itself such a hard edge, the normals agree and
        // the two do weld.
        AddVertex(mesh, mesh.m_positions[j].x, mesh.m_positions[j].y, mesh.m_positions[j].z, 1, 0, 0);
      } else {
        AddVertex(mesh, place(random) * scale, place(random) * scale, place(random), 0, kind == 9 ? 1.0f : 0.0f, 1);
      }
    }
    const auto want = QuadraticWeld(mesh);
    // Without this, two empty lists would compare equal and the test would prove nothing.
    ASSERT_GT(want.size(), 20u);  // the soup does weld
    Patch patch;
    patch.LoadPlainMesh(mesh);
    EXPECT_EQ(Groups(patch), want) << round;
    EXPECT_TRUE(PatchInvariants(patch));
  }
}

// --- vertex buffers and primitive data

TEST(MeshEditorPatchRecordTest, LoadVertexBufferOffsetsEachListsIndices) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshData set;
    // Lists of different sizes make a wrong offset visible. The size also goes into y, so a
    // position tells which list it came from.
    for (uint32_t V : {4u, 3u}) {
      Mesh* m = new Mesh;
      m->m_primitiveType = 4;
      m->m_vertexCount = V;
      for (uint32_t i = 0; i < V; ++i) {
        m->m_positions.Add(S4DFloatVector{float(i), float(V), 0, 0});
        m->m_normals.Add(S4DFloatVector{0, 0, 1, 0});
      }
      const uint32_t tri[3] = {0, 2, 1};
      for (uint32_t k : tri) m->m_indices.Add(k);
      m->m_indexCount = 3;
      m->m_primitiveCount = 1;
      set.AppendMesh(m);
    }
    MirelGL::S3DVertexBuffer vb;
    set.AddToVertexBuffer(&vb);
    ASSERT_EQ(vb.GetMeshCount(), 2u);
    Patch patch;
    patch.LoadVertexBuffer(&vb);
    EXPECT_EQ(patch.GetPointCount(), 7u);
    ASSERT_EQ(patch.GetTriangleCount(), 2u);
    std::vector<uint32_t> triangles(patch.Triangles().GetData(), patch.Triangles().GetData() + 6);
    // Each list counts its vertices from 0. The second starts after the four points of the first,
    // so its 0, 2, 1 becomes 4, 6, 5, and point 5 below is its vertex 1 at (1, 3, 0).
    EXPECT_EQ(triangles, (std::vector<uint32_t>{0, 2, 1, 4, 6, 5}));
    EXPECT_EQ(Position(patch, 5), (std::vector<float>{1, 3, 0}));
    EXPECT_TRUE(PatchInvariants(patch));
    // A null buffer must be accepted, and the heap count after the scope shows that the call leaks
    // nothing.
    patch.LoadVertexBuffer(nullptr);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorPatchRecordTest, LoadTriangleMeshTakesWeightsAndDropsBadCorners) {
  S3DPrimitiveData data;
  data.m_vertexCount = 3;
  // Three weights per vertex, but the patch has two layers, so the third weight has no place to
  // go.
  data.m_weightsPerVertex = 3;
  for (uint32_t i = 0; i < 3; ++i) {
    data.m_positions.Add(S4DFloatVector{float(i), 0, 0, 7});
    data.m_normals.Add(S4DFloatVector{0, 1, 0, 0});
    data.m_texCoords.Add(S2DFloatVector(0.5f, float(i)));
    data.m_colors.Add(S3DColor{0x80FF0000u + i, i});
    for (uint32_t k = 0; k < 3; ++k) data.m_weights.Add(float(10 * i + k));
  }
  // The second triangle names vertex 3 of a mesh that has only 0 to 2, so it is dropped and the
  // first one stays.
  const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
  for (uint32_t k : indices) data.m_indices.Add(k);
  data.m_indexCount = 6;
  Patch patch;
  // The layers are set up on the empty patch before loading. The load keeps this count and does
  // not take the three of the data.
  patch.InsertWeightLayers(0, 2);
  patch.LoadTriangleMesh(data);
  EXPECT_EQ(patch.GetPointCount(), 3u);
  EXPECT_EQ(patch.GetTriangleCount(), 1u);
  // Vertex 2 starts at weight 2 * 3 = 6, whose value is 20. Stepping by the patch's two layers
  // would read weight 4 instead and give 11.
  EXPECT_EQ(patch.GetWeight(2, 0), 20.0f);
  EXPECT_EQ(patch.GetWeight(2, 1), 21.0f);
  EXPECT_EQ(patch.GetColor(1)->rgbMul, 0x80FF0001u);
  EXPECT_EQ(patch.GetUV(2)[1], 2.0f);
  EXPECT_TRUE(PatchInvariants(patch));
  // Data that is otherwise the same but has another primitive type loads nothing, not even the
  // points.
  data.m_primitiveType = 5;
  Patch other;
  other.LoadTriangleMesh(data);
  EXPECT_EQ(other.GetPointCount(), 0u);
}

}  // namespace
}  // namespace meshedit_test
