// The editor object: interface answers, current patch and layer tracking,
// the lazily written saved form, and picking.
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/mirelgl/render3d/s3d_collider_hit_info.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "zsl/zsl_heap.h"

namespace meshedit_test {
namespace s3d_mesh_editor_object_test {

using MirelGL::S3DMeshEditor;
using MirelGL::S3DMeshEditorInterface;
using MirelGL::S3DMeshEditorObject;
using MirelGL::S3DVector;

// Counts the blocks in use on the global zsl heap. The tests take it before and after an inner
// scope, so every object of the scope is destroyed by the second count and a leaked block shows as
// a difference.
uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// Builds a grid through the object's own CreatePatch and hands it over with AddPatch. The returned
// pointer is only borrowed: the object deletes the patch. A test that changes the patch afterwards
// has to call SetModified itself if the change is to be noticed.
Patch* AddGrid(S3DMeshEditorObject& object, uint32_t columns, uint32_t lines, float z = 0.0f, uint32_t flags = 0) {
  Patch* patch = object.CreatePatch();
  FillGrid(*patch, columns, lines, flags);
  for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
    // x and y are read back from what FillGrid wrote and only z is replaced, so grids given
    // different z lie exactly above one another.
    float xyz[3] = {Position(*patch, p)[0], Position(*patch, p)[1], z};
    patch->SetPosition(p, xyz);
  }
  object.AddPatch(patch);
  return patch;
}

class Forwarder : public S3DMeshEditorInterface {
 public:
  const S3DMeshEditor* GetEditor() const override { return nullptr; }
  S3DMeshEditor* GetEditor() override { return nullptr; }
  int32_t UpdateMesh() override { return 0; }
  MirelGL::S3DMaterial* GetMaterial(uint32_t slot) override {
    // A made-up address that carries the slot number: slot 1 gives 0x101. It may be compared but
    // never dereferenced.
    return reinterpret_cast<MirelGL::S3DMaterial*>(uintptr_t{0x100} + slot);
  }
  void GetGlobalTransform(MirelGL::S3DMatrix& m, S3DVector& v) override {
    m = MirelGL::S3DMatrix(2, 2, 2);
    v = S3DVector{1, 2, 3};
  }
};

TEST(MeshEditorObjectTest, IdentityAndForwarding) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    EXPECT_STREQ(object.GetClassName(), "MirelGL::S3DMeshEditorObject");
    EXPECT_TRUE(object.IsKindOf(&S3DMeshEditor::m_RuntimeClass));
    EXPECT_TRUE(object.IsKindOf(&S3DMeshEditorInterface::m_RuntimeClass));
    // The object has two base parts, the editor and the interface, whose addresses can differ. The
    // cast has to get from one to the other, so it is checked against the compiler's own
    // conversion.
    EXPECT_EQ(zsl_cast<S3DMeshEditor>(static_cast<S3DMeshEditorInterface*>(&object)),
              static_cast<S3DMeshEditor*>(&object));
    EXPECT_EQ(object.GetOptions()->m_flags, 5u);
    EXPECT_EQ(object.GetMeshData().GetHeader()->format, MirelGL::S3DMeshData::kFormat);
    EXPECT_EQ(object.GetMaterial(1), nullptr);
    // Filled with values that are no defaults, so the checks below pass only if the unlinked
    // object really writes both outputs.
    MirelGL::S3DMatrix m(5, 5, 5);
    S3DVector v{4, 4, 4};
    object.GetGlobalTransform(m, v);
    EXPECT_EQ(m.m[0][0], 1.0);
    EXPECT_EQ(v.x, 0.0);
    Forwarder linked;
    object.SetLinkedInterface(&linked);
    EXPECT_EQ(object.GetMaterial(1), reinterpret_cast<MirelGL::S3DMaterial*>(uintptr_t{0x101}));
    object.GetGlobalTransform(m, v);
    EXPECT_EQ(m.m[1][1], 2.0);
    EXPECT_EQ(v.z, 3.0);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorObjectTest, CurrentPatchFollowsRemovesAndSwaps) {
  struct Case {
    const char* name;
    // The lambdas capture nothing, which lets them convert to this plain function pointer.
    void (*edit)(S3DMeshEditorObject&);
    int32_t current;
  };
  // Four patches with index 2 current. Removing index 0 moves it down to 1, removing index 2
  // itself leaves -1, and removing index 3 changes nothing. A swap takes the current index along
  // with the patch: 2 and 0 exchanged gives 0.
  const Case cases[] = {
      {"remove below", [](S3DMeshEditorObject& o) { o.RemovePatchAt(0); }, 1},
      {"remove it", [](S3DMeshEditorObject& o) { o.RemovePatchAt(2); }, -1},
      {"remove above", [](S3DMeshEditorObject& o) { o.RemovePatchAt(3); }, 2},
      {"swap it", [](S3DMeshEditorObject& o) { o.SwapPatchOrder(2, 0); }, 0},
      {"swap others", [](S3DMeshEditorObject& o) { o.SwapPatchOrder(0, 1); }, 2},
      {"swap out of range", [](S3DMeshEditorObject& o) { o.SwapPatchOrder(2, 9); }, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each row, so that one edit does not shift the indices of the next.
    S3DMeshEditorObject object;
    for (int i = 0; i < 4; ++i) AddGrid(object, 2, 2);
    object.SetCurrentPatch(2);
    c.edit(object);
    EXPECT_EQ(object.GetCurrentPatch(), c.current);
  }
}

TEST(MeshEditorObjectTest, CurrentLayerFollowsLayerEdits) {
  struct Case {
    const char* name;
    void (*edit)(S3DMeshEditorObject&);
    int32_t current;
  };
  // Layers a to e with c, index 2, current. An insert at or below 2 pushes c to 3. The second
  // argument of RemoveWeightLayers is a count: (1, 3) takes b, c and d, hence -1, while (0, 2)
  // takes a and b and leaves c at 0.
  const Case cases[] = {
      {"insert at it", [](S3DMeshEditorObject& o) { o.InsertWeightLayer(2, u"n"); }, 3},
      {"insert below", [](S3DMeshEditorObject& o) { o.InsertWeightLayer(0, u"n"); }, 3},
      {"insert above", [](S3DMeshEditorObject& o) { o.InsertWeightLayer(3, u"n"); }, 2},
      {"remove it", [](S3DMeshEditorObject& o) { o.RemoveWeightLayers(2, 1); }, -1},
      {"remove below", [](S3DMeshEditorObject& o) { o.RemoveWeightLayers(1, 1); }, 1},
      {"remove a range holding it", [](S3DMeshEditorObject& o) { o.RemoveWeightLayers(1, 3); }, -1},
      {"remove a range below it", [](S3DMeshEditorObject& o) { o.RemoveWeightLayers(0, 2); }, 0},
      {"swap it", [](S3DMeshEditorObject& o) { o.SwapWeightLayers(2, 4); }, 4},
      {"swap to it", [](S3DMeshEditorObject& o) { o.SwapWeightLayers(0, 2); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    S3DMeshEditorObject object;
    // Inserting at the current count appends, which gives a to e the indices 0 to 4.
    for (const char16_t* name : {u"a", u"b", u"c", u"d", u"e"}) object.InsertWeightLayer(object.GetWeightLayerCount(), name);
    object.SetCurrentLayer(2);
    c.edit(object);
    EXPECT_EQ(object.GetCurrentLayer(), c.current);
    // Without a current layer the index is -1, which as uint32_t would be a huge layer number, so
    // the name is looked up only for a real index. Checking for "c" shows that the index still
    // means the same layer, not just the expected number.
    if (c.current >= 0) {
      EXPECT_EQ(std::u16string(object.GetWeightLayerName(uint32_t(c.current))), u"c");
    }
  }
}

TEST(MeshEditorObjectTest, MeshTextIsWrittenOnceUntilTheNextChange) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* patch = AddGrid(object, 2, 2);
    // Copied into a string, so that the later rewrite cannot alter what is compared. This first
    // read also writes the text, which is why the object is no longer dirty on the next line.
    const std::u16string first = object.GetMeshText();
    EXPECT_FALSE(object.IsDataDirty());
    // A change nobody announced does not reach the text: it was not written again.
    const float moved[3] = {7, 7, 7};
    patch->SetPosition(0, moved);
    EXPECT_EQ(std::u16string(object.GetMeshText()), first);
    // Marks the saved form as old; the next GetMeshText writes it again and picks up the point
    // moved above.
    object.SetModified();
    const std::u16string second = object.GetMeshText();
    EXPECT_NE(second, first);

    S3DMeshEditorObject copy;
    ASSERT_TRUE(copy.SetMeshText(second.c_str()));
    ASSERT_EQ(copy.GetPatchCount(), 1u);
    EXPECT_EQ(Position(*copy.GetPatchAt(0), 0), (std::vector<float>{7, 7, 7}));
    // A refused text leaves the editor as it was.
    EXPECT_FALSE(copy.SetMeshText(u"!!not a mesh"));
    EXPECT_EQ(copy.GetPatchCount(), 1u);

    uint32_t directory = 0;
    // Measuring also fills in directory, and WriteMeshBlock needs that value together with the
    // size. Both must come from the same state of the object, so nothing may change it between the
    // two calls.
    const uint32_t size = object.MeasureMeshBlock(directory);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(object.WriteMeshBlock(block.data(), size, directory));
    S3DMeshEditorObject fromBlock;
    EXPECT_TRUE(fromBlock.ReadMeshBlock(block.data(), size));
    EXPECT_EQ(fromBlock.GetPatchCount(), 1u);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Down through z from above (or up from below) at (x, y).
bool Pick(S3DMeshEditorObject& object, float x, float y, uint32_t flags, S3DMeshEditorObject::HitResult& hit,
          bool fromBelow = false) {
  // The segment runs between z 5 and z -5, so a patch must lie between those heights to be hit.
  // From above, the patch with the larger z is met first.
  const S3DVector above{x, y, 5}, below{x, y, -5};
  return fromBelow ? object.HitTest(below, above, flags, hit, nullptr, 0, 0.0f)
                   : object.HitTest(above, below, flags, hit, nullptr, 0, 0.0f);
}

TEST(MeshEditorObjectTest, HitTestReportsTheFace) {
  S3DMeshEditorObject object;
  Patch* patch = AddGrid(object, 3, 2);  // two grid faces over x 0..2, y 0..1
  // Five points as x, y, z triples. The 3 x 2 grid already holds points 0 to 5, so these become 6
  // to 10.
  const float extra[15] = {10, 0, 0, 11, 0, 0, 10, 1, 0, 20, 0, 0, 21, 0, 0};
  patch->InsertExtraPoints(extra, 5);  // points 6 to 10
  // t0 and t1 share their corners in opposite winding. t2 joins (20, 0), (21, 0) and (10, 1), a
  // thin sliver: at y 0.3 it spans x 17 to 17.7, which is why the pick at 17.3 can only meet t2.
  const uint32_t t0[3] = {6, 7, 8}, t1[3] = {6, 8, 7}, t2[3] = {9, 10, 8};
  patch->InsertTriangle(0, 1, t0);
  patch->InsertTriangle(1, 1, t1);
  patch->InsertTriangle(2, 1, t2);
  object.SetModified();
  S3DMeshEditorObject::HitResult hit;
  ASSERT_TRUE(Pick(object, 1.5f, 0.5f, 0, hit));
  EXPECT_EQ(hit.pPatch, patch);
  EXPECT_EQ(hit.iFace, 1u);
  EXPECT_NEAR(hit.position[2], 0.0f, 1e-5f);
  EXPECT_NEAR(std::fabs(hit.normal[2]), 1.0f, 1e-4f);
  // The grid's u runs with x, so a hit at x 1.5 has u 1.5, interpolated inside the face and not
  // taken from a corner.
  EXPECT_NEAR(hit.uv[0], 1.5f, 1e-4f);
  // The third extra triangle of a 3 x 2 grid: face 6 + 2.
  ASSERT_TRUE(Pick(object, 17.3f, 0.3f, 0, hit));
  EXPECT_EQ(hit.iFace, 8u);
  // Each grid face gives two triangles, so the two faces own triangles 0 to 3 and the extra ones
  // follow as 4, 5 and 6. Face numbers of extra triangles start after the 6 grid points, so
  // triangle 6 is face 6 + 2.
  EXPECT_EQ(S3DMeshEditorObject::TriangleToFace(*patch, 6), 8u);
  EXPECT_EQ(S3DMeshEditorObject::TriangleToFace(*patch, 3), 1u);
  // x 5 lies in the gap between the grid, which ends at 2, and the extra triangles, which start at
  // 10.
  EXPECT_FALSE(Pick(object, 5.0f, 0.5f, 0, hit));
  EXPECT_FALSE(object.IsCollisionStale());
  // The sphere holds every triangle: from x 0 to 21.
  S3DVector centre;
  const double radius = object.GetBoundingSphere(centre);
  EXPECT_LE(centre.x - radius, 0.0);
  EXPECT_GE(centre.x + radius, 21.0);
  // Excluded patches are never hit.
  Patch* const excluded[1] = {patch};
  // The same segment hit face 1 above, so only the exclusion list can cause this miss.
  EXPECT_FALSE(object.HitTest(S3DVector{1.5, 0.5, 5}, S3DVector{1.5, 0.5, -5}, 0, hit, excluded, 1, 0.0f));

  // A wrapping patch: face numbers skip nothing (fc == columns).
  S3DMeshEditorObject wrap;
  Patch* w = AddGrid(wrap, 3, 3, 0.0f, Patch::PATCH_WRAP_COLUMNS);
  EXPECT_EQ(S3DMeshEditorObject::TriangleToFace(*w, 5), 2u);
  EXPECT_EQ(S3DMeshEditorObject::TriangleToFace(*w, 7), 3u);
  // An open 3 x 3: triangle 5 is the first face of line 1, face 3.
  Patch* open = AddGrid(wrap, 3, 3);
  EXPECT_EQ(S3DMeshEditorObject::TriangleToFace(*open, 5), 3u);
}

TEST(MeshEditorObjectTest, HoleBackFaceAndHiddenFilters) {
  S3DMeshEditorObject object;
  Patch* top = AddGrid(object, 3, 2, 1.0f);
  Patch* bottom = AddGrid(object, 3, 2, 0.0f);
  S3DMeshEditorObject::HitResult hit;
  ASSERT_TRUE(Pick(object, 0.5f, 0.5f, 0, hit));
  EXPECT_EQ(hit.pPatch, top);

  top->SetFaceMap(0, 0);  // a hole over x 0..1
  // The face map was changed directly on the patch, so the object must be told before the next
  // pick.
  object.SetModified();
  ASSERT_TRUE(Pick(object, 0.5f, 0.5f, S3DMeshEditorObject::HIT_SKIP_HOLES, hit));
  EXPECT_EQ(hit.pPatch, bottom);
  // The hole belongs to one face only: the neighbour over x 1..2 still stops the segment at the
  // top patch.
  ASSERT_TRUE(Pick(object, 1.5f, 0.5f, S3DMeshEditorObject::HIT_SKIP_HOLES, hit));
  EXPECT_EQ(hit.pPatch, top);

  // Faces looking away are skipped: exactly one of the two directions hits.
  S3DMeshEditorObject single;
  AddGrid(single, 2, 2);
  // The test does not assume which way the grid's winding faces; it only asks that the two
  // directions disagree.
  const bool down = Pick(single, 0.5f, 0.5f, S3DMeshEditorObject::HIT_SKIP_BACK_FACES, hit);
  const bool up = Pick(single, 0.5f, 0.5f, S3DMeshEditorObject::HIT_SKIP_BACK_FACES, hit, true);
  EXPECT_NE(down, up);
  EXPECT_TRUE(Pick(single, 0.5f, 0.5f, 0, hit, !down));

  // The flag is added to those already set. The pick below goes through x 1.5, where the top patch
  // has no hole, and passes no filter flags, so reaching the bottom patch is due to hiding alone.
  top->SetFlags(top->GetFlags() | Patch::PATCH_HIDDEN);
  object.SetModified();
  ASSERT_TRUE(Pick(object, 1.5f, 0.5f, 0, hit));
  EXPECT_EQ(hit.pPatch, bottom);
}

// The filter takes an entry's user value only as an index of this editor's
// patch list.
TEST(MeshEditorObjectTest, HitFilterRejectsForeignUserValues) {
  S3DMeshEditorObject object;
  AddGrid(object, 2, 2);
  // The filter is called directly, with the context it would otherwise get from a pick. The object
  // holds one patch, so 0 is the only user value that is a valid index.
  S3DMeshEditorObject::HitContext context{{0, 0, -1}, 0, nullptr, 0, &object};
  MirelGL::S3DColliderHitInfo info;
  info.pCallbackContext = &context;
  MirelGL::S3DCollision::MeshCollision entry{};
  const MirelGL::S3DFloatVector normal{0, 0, 1};
  for (int32_t value : {-1, 1, 99}) {
    entry.nUserValue = value;
    // A nonzero result rejects the entry and 0 accepts it. The values cover below the range, one
    // past the end and far beyond.
    EXPECT_NE(S3DMeshEditorObject::HitFilter(&info, nullptr, &normal, &entry, 0), 0) << value;
  }
  entry.nUserValue = 0;
  EXPECT_EQ(S3DMeshEditorObject::HitFilter(&info, nullptr, &normal, &entry, 0), 0);
  // A negative last argument is rejected even though the user value is valid.
  EXPECT_NE(S3DMeshEditorObject::HitFilter(&info, nullptr, &normal, &entry, -1), 0);
}

// A linked interface that leads back to the object (itself, or through a
// second object) answers the defaults instead of forwarding for ever.
TEST(MeshEditorObjectTest, LinkCyclesAnswerTheDefaults) {
  S3DMeshEditorObject a, b;
  const struct {
    S3DMeshEditorObject* aLink;
    S3DMeshEditorObject* bLink;
  } cases[] = {{&a, nullptr}, {&b, &a}};
  for (const auto& c : cases) {
    a.SetLinkedInterface(c.aLink);
    b.SetLinkedInterface(c.bLink);
    EXPECT_EQ(a.GetMaterial(3), nullptr);
    MirelGL::S3DMatrix m(2, 2, 2);
    // Starts nonzero, so the zeros expected below show that the default was written and the vector
    // was not merely left alone.
    S3DVector v{1, 2, 3};
    a.GetGlobalTransform(m, v);
    EXPECT_EQ(v.x, 0.0);
    EXPECT_EQ(v.z, 0.0);
  }
  // The guard does not stay set: a sound link still forwards.
  Forwarder forwarder;
  // b still links to a here, but a now leads to the forwarder, so there is no cycle on the way
  // from a.
  a.SetLinkedInterface(&forwarder);
  EXPECT_EQ(a.GetMaterial(1), reinterpret_cast<MirelGL::S3DMaterial*>(uintptr_t{0x101}));
}

// A text (or block) whose records lie is refused whole: the editor, its
// saved form and the records its patches point at stay as they were.
TEST(MeshEditorObjectTest, LyingRecordsLeaveTheSavedFormAsItWas) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor source;
    Patch* patch = source.CreatePatch();
    FillGrid(*patch, 2, 2);
    source.AddPatch(patch);
    MirelGL::S3DMeshData lying;
    source.WriteMeshRecords(lying);
    // FindAttribute returns a const array. The const is cast away to overwrite the header bytes in
    // place, and the text and block below are made afterwards so that both carry the altered
    // header.
    auto& header = *const_cast<MSystem::SArray<unsigned char>*>(lying.GetMeshAt(0)->FindAttribute(u"patch_header"));
    for (uint32_t k = 0; k < 4; ++k) header[4 + k] = 0xFF;  // billions of columns, no points
    for (uint32_t k = 0; k < 4; ++k) header[8 + k] = 0;
    const std::u16string lyingText = lying.GetText();
    uint32_t directory = 0;
    // MeasureBlock sets directory while the vector is being sized, so it has run before WriteBlock
    // uses the value.
    std::vector<uint8_t> lyingBlock(lying.MeasureBlock(directory));
    ASSERT_TRUE(lying.WriteBlock(lyingBlock.data(), uint32_t(lyingBlock.size()), directory));

    // The same refusal is checked through both ways in: the text on the first pass, the block on
    // the second.
    for (int viaBlock = 0; viaBlock < 2; ++viaBlock) {
      SCOPED_TRACE(viaBlock);
      S3DMeshEditorObject object;
      AddGrid(object, 3, 2);
      const std::u16string good = object.GetMeshText();
      // Loaded twice: the patches point at the records of the second load.
      ASSERT_TRUE(object.SetMeshText(good.c_str()));
      ASSERT_TRUE(object.SetMeshText(good.c_str()));
      EXPECT_FALSE(viaBlock ? object.ReadMeshBlock(lyingBlock.data(), uint32_t(lyingBlock.size()))
                            : object.SetMeshText(lyingText.c_str()));
      ASSERT_EQ(object.GetPatchCount(), 1u);
      EXPECT_EQ(std::u16string(object.GetMeshText()), good);
      // The comparison above could be met by the stored text alone. Marking the object and the
      // patch as changed forces a real rewrite, which matches only if the records behind the patch
      // survived the refused load.
      object.SetModified();
      object.GetPatchAt(0)->SetAllChanged();
      EXPECT_EQ(std::u16string(object.GetMeshText()), good);
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// A load replaces every patch: the picking set is built again (a plain
// mesh leaves the editor unmodified) and the current patch is gone.
TEST(MeshEditorObjectTest, LoadRebuildsPickingAndDropsTheCurrentPatch) {
  S3DMeshEditorObject source;
  AddGrid(source, 2, 2, 1.0f);
  MirelGL::S3DMeshData plain;
  source.WriteMeshRecords(plain);
  {
    // The header is copied, given the plain mesh format and set back, so its other fields stay as
    // WriteMeshRecords left them.
    MirelGL::S3DMeshData::Header h = *plain.GetHeader();
    h.format = MirelGL::S3DMeshData::kFormat;
    plain.SetHeader(h);
  }
  const std::u16string plainText = plain.GetText();
  S3DMeshEditorObject object;
  AddGrid(object, 3, 3, -2.0f);
  AddGrid(object, 3, 3, -3.0f);
  object.SetCurrentPatch(1);
  S3DMeshEditorObject::HitResult hit;
  // Picking before the load makes sure a picking set of the old patches exists. Without it the
  // later pick would build its first set anyway and prove nothing about rebuilding.
  ASSERT_TRUE(Pick(object, 0.5f, 0.5f, 0, hit));
  EXPECT_FLOAT_EQ(hit.position[2], -2.0f);
  ASSERT_TRUE(object.SetMeshText(plainText.c_str()));
  EXPECT_EQ(object.GetCurrentPatch(), -1);
  ASSERT_TRUE(Pick(object, 0.5f, 0.5f, 0, hit));
  // The old patches lay at z -2 and -3. A hit on the new patch at z 1 shows that no old triangle
  // was used.
  EXPECT_EQ(hit.pPatch, object.GetPatchAt(0));
  EXPECT_FLOAT_EQ(hit.position[2], 1.0f);
  EXPECT_LT(hit.iFace, hit.pPatch->GetFaceCount());
}

// Segments and patches that give nothing to hit: no hit, no crash.
TEST(MeshEditorObjectTest, HitTestOnEmptyDegenerateAndNonFiniteInput) {
  const float nan = std::nanf(""), inf = INFINITY;
  S3DMeshEditorObject object;
  S3DMeshEditorObject::HitResult hit;
  EXPECT_FALSE(Pick(object, 0.5f, 0.5f, 0, hit));  // no patch
  Patch* flat = AddGrid(object, 3, 3, 0.0f);
  // Three kinds of patch side by side: an ordinary grid, one without points, and one whose four
  // points are moved to a single spot so that its triangles have no area.
  Patch* empty = object.CreatePatch();
  object.AddPatch(empty);
  Patch* point = AddGrid(object, 2, 2, 1.0f);
  const float same[3] = {0.25f, 0.25f, 1.0f};
  for (uint32_t p = 0; p < point->GetPointCount(); ++p) point->SetPosition(p, same);
  object.SetModified();
  const struct {
    S3DVector from, to;
    float radius;
  } misses[] = {{{nan, 0.5, 5}, {0.5, 0.5, -5}, 0.0f},
                {{0.5, 0.5, 5}, {0.5, 0.5, nan}, 0.0f},
                {{0.5, 0.5, inf}, {0.5, 0.5, -inf}, 0.0f},
                {{0.5, 0.5, 5}, {0.5, 0.5, 5}, 0.0f},
                {{0.5, 0.5, 5}, {0.5, 0.5, 4}, nan},
                {{9, 9, 5}, {9, 9, -5}, 0.0f}};
  for (const auto& m : misses) {
    // Cleared for each row, so that the checks never look at the result of an earlier one. A hit
    // is tolerated, but it must have a finite position and name a face that exists.
    hit = {};
    bool got = object.HitTest(m.from, m.to, 0, hit, nullptr, 0, m.radius);
    if (got) {
      EXPECT_TRUE(std::isfinite(hit.position[2]));
      EXPECT_LT(hit.iFace, hit.pPatch->GetFaceCount());
    }
  }
  // A patch shrunk behind the object's back (nobody announced it): the
  // picking set is old, yet a hit names a face the patch has.
  ASSERT_TRUE(Pick(object, 1.5f, 1.5f, 0, hit));
  // Shrinks the grid from 3 x 3 to 2 x 2, now over 0..1, without SetModified. The segment at (1.5,
  // 1.5) still meets the old face 1 * 3 + 1 = 4 in the picking set, so either a miss or a face
  // within the new count is accepted.
  flat->RemoveLine(2);
  flat->RemoveColumn(2);
  if (Pick(object, 1.5f, 1.5f, 0, hit)) {
    EXPECT_LT(hit.iFace, hit.pPatch->GetFaceCount());
  }
  (void)empty;
}

}  // namespace
}  // namespace meshedit_test
