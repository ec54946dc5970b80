// The editor's records in a mesh data set and the vertex text form: layout
// of "mesh_info", reuse of bound records, round trips, hostile sets that
// must leave the editor as it was, layer reconciliation, and the text form.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_xml_document.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"
#include "zsl/zsl_heap.h"

namespace meshedit_test {
namespace s3d_mesh_editor_records_test {

using MirelGL::S3DMeshData;
using MirelGL::S3DMeshEditor;
using Mesh = S3DMeshData::Mesh;
using Bytes = MSystem::SArray<unsigned char>;

// Counts the blocks in use on the global heap. Tests read it before an inner brace block and again
// after it, so editors, sets and patches must be destroyed by that closing brace for the two
// counts to match.
uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// Puts four bytes together with the lowest first, whatever the host's byte order or the alignment
// of `at`: 10 00 00 00 gives 16. The caller makes sure that `at + 3` lies inside the array.
uint32_t Word(const Bytes& b, uint32_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
void PutWord(Bytes& b, uint32_t at, uint32_t value) {
  // Grows the array when the word would end past it, and otherwise overwrites in place and keeps
  // the length. A value of 0x20000 is stored as 00 00 02 00.
  if (b.GetLength() < at + 4) b.SetLength(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(value >> (8 * i));
}
// Casts away const so that a test can change or cut an attribute's bytes inside the record. The
// result of the lookup is dereferenced directly, so the attribute must already be in the mesh.
Bytes& Attribute(Mesh& mesh, const char16_t* name) {
  return *const_cast<Bytes*>(mesh.FindAttribute(name));
}

// After AddPatch the editor frees the patch. Tests delete only those patches that they never add.
void AddGridTo(S3DMeshEditor& editor) {
  Patch* patch = editor.CreatePatch();
  FillGrid(*patch, 2, 2);
  editor.AddPatch(patch);
}

// Two patches welded by a seam, two layers (the second a bone layer with a
// bind matrix), weights on both.
void FillEditor(S3DMeshEditor& editor) {
  // The layers go in before the patches are created, because the loop below sets weights on layer
  // 0 or 1 of each new patch without inserting layers into it.
  editor.InsertWeightLayer(0, u"a");
  editor.InsertWeightLayer(1, u"bc");
  Types::WeightLayerInfo bone;
  bone.m_flags = S3DMeshEditor::WEIGHT_LAYER_BONE;
  bone.m_reserved[1] = 77;
  bone.m_matBind[3] = 2.5f;
  editor.SetWeightLayerInfo(1, bone);
  for (uint32_t k = 0; k < 2; ++k) {
    Patch* patch = editor.CreatePatch();
    FillGrid(*patch, 3, 2);
    patch->SetName(MSystem::SString(k ? u"second" : u"first"));
    // Patch k gets weights on layer k alone. Point 3 of the second patch therefore holds 0.25 * 3
    // = 0.75 on layer 1, the value that later tests look up after reading.
    for (uint32_t p = 0; p < patch->GetPointCount(); ++p) patch->SetWeight(p, k, 0.25f * p);
    editor.AddPatch(patch);
  }
  // Seam entries hold patch pointers, so both patches must be in the editor by now. The 5 passed
  // below is the seam's flags, which the round trip reads back.
  const Types::PatchPoint seam[] = {Types::PatchPoint(editor.GetPatchAt(0), 2),
                                    Types::PatchPoint(editor.GetPatchAt(1), 0)};
  editor.GetSeams().AddSeam(5, seam, 2);
}

// What a reader of the editor sees, for comparing before and after.
std::string Describe(const S3DMeshEditor& editor) {
  // Covers layer names and flags, grid sizes, point and layer counts, the x of each position and
  // the number of seams. Weights, bind matrices, y, z and seam entries are left out, so a test
  // that depends on them has to check them itself.
  std::string out;
  for (uint32_t i = 0; i < editor.GetWeightLayerCount(); ++i) {
    // Each UTF-16 unit is cut to one char, which is enough for the ASCII layer names compared
    // here.
    for (const char16_t* n = editor.GetWeightLayerName(i); *n; ++n) out += char(*n);
    out += "/" + std::to_string(editor.GetWeightLayerInfo(i)->m_flags) + ";";
  }
  for (uint32_t i = 0; i < editor.GetPatchCount(); ++i) {
    const Patch& p = *editor.GetPatchAt(i);
    out += "[" + std::to_string(p.GetColumns()) + "x" + std::to_string(p.GetLines()) + " " +
           std::to_string(p.GetPointCount()) + " " + std::to_string(p.GetWeightLayerCount());
    for (uint32_t q = 0; q < p.GetPointCount(); ++q) out += " " + std::to_string(p.GetPosition(q)[0]);
    out += "]";
  }
  out += " seams " + std::to_string(editor.GetSeams().GetLength());
  return out;
}

TEST(MeshEditorRecordsTest, MeshInfoLayout) {
  S3DMeshEditor editor;
  editor.InsertWeightLayer(0, u"a");
  editor.InsertWeightLayer(1, u"bc");
  Mesh mesh;
  editor.WriteEditorAttributes(&mesh);
  const Bytes* info = mesh.FindAttribute(u"mesh_info");
  ASSERT_NE(info, nullptr);
  // 16 bytes of header, two layer records of 80 bytes and 10 bytes of names: 16 + 160 + 10 = 186.
  // The names take 4 bytes for "a" and 6 for "bc", each with its two-byte zero.
  ASSERT_EQ(info->GetLength(), 186u);
  // The header words checked here are the offset of the layer records (16), a zero, the number of
  // layers (2) and the offset of the names (16 + 2 * 80 = 176).
  EXPECT_EQ(Word(*info, 0), 16u);
  EXPECT_EQ(Word(*info, 4), 0u);
  EXPECT_EQ(Word(*info, 8), 2u);
  EXPECT_EQ(Word(*info, 12), 176u);
  // The first 16 skips the header, the second reaches the matrix inside the first layer record.
  // 0x3F800000 is 1.0f.
  EXPECT_EQ(Word(*info, 16 + 16), 0x3F800000u);  // the identity's first float
  const std::vector<uint8_t> names(info->GetData() + 176, info->GetData() + 186);
  EXPECT_EQ(names, (std::vector<uint8_t>{'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0}));
  ASSERT_NE(mesh.FindAttribute(u"seams_set"), nullptr);
  // An editor without seams still writes the attribute, as a block of 8 bytes.
  EXPECT_EQ(mesh.FindAttribute(u"seams_set")->GetLength(), 8u);
}

TEST(MeshEditorRecordsTest, EmptyEditorSavesOneRecordWithItsLayers) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor editor;
    editor.InsertWeightLayer(0, u"only");
    S3DMeshData set;
    editor.WriteMeshRecords(set);
    EXPECT_FALSE(editor.IsDataDirty());
    EXPECT_EQ(set.GetHeader()->format, 0x210u);
    // Without patches there would be no record to hold the layer list, so one is written just to
    // carry the editor's attributes.
    ASSERT_EQ(set.GetMeshCount(), 1u);
    EXPECT_EQ(set.GetMeshAt(0)->GetAttributeCount(), 2u);
    // Through the block and back.
    Bytes bytes;
    // The returned size, not the array's length, is what the reader is given as the end of the
    // block.
    const uint32_t size = set.WriteToBytes(bytes);
    S3DMeshData back;
    ASSERT_TRUE(back.ReadBlock(bytes.GetData(), size));
    S3DMeshEditor read;
    ASSERT_TRUE(read.ReadMeshRecords(back));
    // The record that only carries attributes must not come back as an empty patch.
    EXPECT_EQ(read.GetPatchCount(), 0u);
    EXPECT_EQ(read.FindWeightLayer(u"only"), 0);
    EXPECT_TRUE(read.IsModified());
    EXPECT_FALSE(read.IsDataDirty());
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorRecordsTest, RoundTripThroughTheBlock) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor editor;
    FillEditor(editor);
    S3DMeshData set;
    editor.WriteMeshRecords(set);
    ASSERT_EQ(set.GetMeshCount(), 2u);
    // Writing also binds each patch to its record, and a later write finds the record through this
    // binding.
    EXPECT_EQ(editor.GetPatchAt(1)->GetMeshRecord(), set.GetMeshAt(1));
    Bytes bytes;
    const uint32_t size = set.WriteToBytes(bytes);
    S3DMeshData back;
    ASSERT_TRUE(back.ReadBlock(bytes.GetData(), size));
    S3DMeshEditor read;
    // The reader starts with a patch of its own. Reading has to replace it, or Describe would list
    // three patches instead of two.
    AddGridTo(read);
    ASSERT_TRUE(read.ReadMeshRecords(back));
    EXPECT_EQ(Describe(read), Describe(editor));
    // The reserved word, bind matrix, weight, patch name and seam entries are checked one by one
    // because Describe leaves them out.
    EXPECT_EQ(read.GetWeightLayerInfo(1)->m_reserved[1], 77u);
    EXPECT_EQ(read.GetWeightLayerInfo(1)->m_matBind[3], 2.5f);
    EXPECT_EQ(read.GetPatchAt(1)->GetWeight(3, 1), 0.75f);
    EXPECT_EQ(read.GetPatchAt(1)->GetName(), MSystem::SString(u"second"));
    ASSERT_EQ(read.GetSeams().GetLength(), 1u);
    EXPECT_EQ(read.GetSeams()[0]->GetFlags(), 5u);
    // The entry must point to the patch just read, not to the one in the editor that was saved.
    EXPECT_EQ(read.GetSeams()[0]->Entries()[1].pPatch, read.GetPatchAt(1));
    EXPECT_EQ(read.GetPatchAt(0)->GetMeshRecord(), back.GetMeshAt(0));
    for (uint32_t i = 0; i < read.GetPatchCount(); ++i)
      EXPECT_TRUE(PatchInvariants(*read.GetPatchAt(i), &read.GetSeams()));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Bound records are reused; only modified patches are rewritten, and the
// records follow a new patch order.
TEST(MeshEditorRecordsTest, OnlyModifiedPatchesAreRewrittenAndRecordsFollowTheOrder) {
  S3DMeshEditor editor;
  FillEditor(editor);
  S3DMeshData set;
  editor.WriteMeshRecords(set);
  Mesh* first = set.GetMeshAt(0);
  Mesh* second = set.GetMeshAt(1);
  // Cleared by hand so that the next write sees only the flags set by the moves below.
  for (uint32_t i = 0; i < 2; ++i) editor.GetPatchAt(i)->ClearModified();
  // Moved without a modified flag: not rewritten. Moved with: rewritten.
  const float moved[3] = {40, 0, 0};
  editor.GetPatchAt(0)->SetPosition(0, moved);
  // The patch now has x = 40 while its record still has 0. If the next write copied this patch
  // anyway, the record would show 40.
  editor.GetPatchAt(0)->ClearModified();
  editor.GetPatchAt(1)->SetPosition(0, moved);
  editor.WriteMeshRecords(set);
  EXPECT_EQ(set.GetMeshAt(0), first);
  EXPECT_EQ(first->m_positions[0].x, 0.0f);
  EXPECT_EQ(second->m_positions[0].x, 40.0f);

  editor.GetPatchAt(1)->ClearModified();
  editor.SwapPatchOrder(0, 1);
  editor.WriteMeshRecords(set);
  ASSERT_EQ(set.GetMeshCount(), 2u);
  // The record pointers themselves change places. A writer that kept the records in place and
  // copied contents across would fail here.
  EXPECT_EQ(set.GetMeshAt(0), second);
  EXPECT_EQ(set.GetMeshAt(1), first);
  EXPECT_NE(second->FindAttribute(u"mesh_info"), nullptr);  // the first record carries them

  // Fewer patches: the surplus records go.
  editor.RemovePatchAt(1);
  editor.WriteMeshRecords(set);
  EXPECT_EQ(set.GetMeshCount(), 1u);
}

// The set has no "mesh_info". ReadMeshRecords still accepts it, but drops the layers the editor
// had and leaves the data dirty without marking the editor modified; a set with the attributes
// gives the opposite flags.
TEST(MeshEditorRecordsTest, PlainSetsLoadWithoutFlagsOrAttributes) {
  S3DMeshData set;
  Mesh* mesh = new Mesh;
  mesh->m_primitiveType = 4;
  mesh->m_vertexCount = 3;
  for (uint32_t i = 0; i < 3; ++i) {
    mesh->m_positions.Add(MirelGL::S4DFloatVector{float(i), 1, 0, 0});
    mesh->m_indices.Add(i);
  }
  mesh->m_indexCount = 3;
  set.AppendMesh(mesh);
  S3DMeshEditor editor;
  editor.InsertWeightLayer(0, u"kept by the plain reader");
  ASSERT_TRUE(editor.ReadMeshRecords(set));
  EXPECT_FALSE(editor.IsModified());
  EXPECT_TRUE(editor.IsDataDirty());
  ASSERT_EQ(editor.GetPatchCount(), 1u);
  EXPECT_EQ(editor.GetWeightLayerCount(), 0u);
  EXPECT_EQ(editor.GetPatchAt(0)->GetTriangleCount(), 1u);

  S3DMeshEditor plain;
  plain.InsertWeightLayer(0, u"w");
  plain.ReadPlainMeshRecords(set);
  ASSERT_EQ(plain.GetPatchCount(), 1u);
  // Unlike ReadMeshRecords, the plain reader keeps the editor's layer list, and the new patch is
  // given a weight layer to match.
  EXPECT_EQ(plain.GetPatchAt(0)->GetWeightLayerCount(), 1u);
  // 0x210 is the format that WriteMeshRecords puts in the header. The plain reader takes no
  // patches from such a set, and the patch from its earlier read is gone too.
  set.SetHeader(S3DMeshData::Header{0x210, 0});
  plain.ReadPlainMeshRecords(set);
  EXPECT_EQ(plain.GetPatchCount(), 0u);
}

// Hostile sets: every one is refused and leaves the editor as it was.
TEST(MeshEditorRecordsTest, HostileSetsLeaveTheEditorUnchanged) {
  // Each entry damages a set that was valid when written. The info is 186 bytes long, so 3 layers
  // need 16 + 3 * 80 = 256 and do not fit. Some values target 32-bit arithmetic: 0x33333334 * 80
  // wraps to 64, and 0xFFFFFFF0 + 160 wraps to 144, both of which would seem to fit.
  const struct {
    const char* what;
    void (*spoil)(S3DMeshData&);
  } cases[] = {
      {"more layers than the info holds", [](S3DMeshData& s) { PutWord(Attribute(*s.GetMeshAt(0), u"mesh_info"), 8, 3); }},
      {"a layer count that wraps",
       [](S3DMeshData& s) { PutWord(Attribute(*s.GetMeshAt(0), u"mesh_info"), 8, 0x33333334); }},
      {"records past the info",
       [](S3DMeshData& s) { PutWord(Attribute(*s.GetMeshAt(0), u"mesh_info"), 0, 0xFFFFFFF0); }},
      {"names past the info", [](S3DMeshData& s) { PutWord(Attribute(*s.GetMeshAt(0), u"mesh_info"), 12, 4000); }},
      {"a name without its end",
       [](S3DMeshData& s) {
         // Cutting two bytes takes away the zero that ends "bc", so a search for the end of that
         // name would run past the block.
         Bytes& info = Attribute(*s.GetMeshAt(0), u"mesh_info");
         info.SetLength(info.GetLength() - 2);
       }},
      {"an info shorter than its header",
       [](S3DMeshData& s) { Attribute(*s.GetMeshAt(0), u"mesh_info").SetLength(15); }},
      {"a seams block that lies",
       [](S3DMeshData& s) { PutWord(Attribute(*s.GetMeshAt(0), u"seams_set"), 0, 0x10000000); }},
      {"a grid past the vertices",
       [](S3DMeshData& s) { PutWord(Attribute(*s.GetMeshAt(1), u"patch_header"), 8, 0x20000); }},
      {"triangles past the indices",
       [](S3DMeshData& s) { PutWord(Attribute(*s.GetMeshAt(1), u"patch_header"), 16, 5000); }},
      {"a group past the points",
       [](S3DMeshData& s) {
         // The last word names point 99, but a 3 x 2 patch has only points 0 to 5.
         const uint32_t groups[] = {1, 2, 0, 2, 0, 0, 99};
         s.GetMeshAt(1)->SetAttribute(u"degenerate_set", groups, sizeof groups);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = UsedBlocks();
    {
      S3DMeshEditor source;
      FillEditor(source);
      S3DMeshData set;
      source.WriteMeshRecords(set);
      c.spoil(set);
      S3DMeshEditor editor;
      // The editor gets a layer and a patch of its own, so that anything taken over from the
      // refused set would show in Describe.
      editor.InsertWeightLayer(0, u"mine");
      AddGridTo(editor);
      // Starts from a cleared flag, so the check after the read shows that a refusal does not mark
      // the editor modified.
      editor.ClearModified();
      const std::string was = Describe(editor);
      EXPECT_FALSE(editor.ReadMeshRecords(set));
      EXPECT_EQ(Describe(editor), was);
      EXPECT_FALSE(editor.IsModified());
      // Describe cannot show which seam list a patch uses, so the pointer is compared here.
      EXPECT_EQ(editor.GetPatchAt(0)->GetSeams(), &editor.GetSeams());
    }
    EXPECT_EQ(UsedBlocks(), before);
  }
}

// Patches whose layer count disagrees with "mesh_info" are fitted to the
// editor's count, so every later per-layer walk stays inside the weights.
TEST(MeshEditorRecordsTest, PatchLayersAreFittedToTheEditorsLayers) {
  // The patches have two layers, so 0 and 1 make the reader drop layers and 4 makes it add some.
  for (uint32_t editorLayers : {0u, 1u, 4u}) {
    S3DMeshEditor source;
    FillEditor(source);  // patches with two layers
    S3DMeshData set;
    source.WriteMeshRecords(set);
    S3DMeshEditor other;
    for (uint32_t k = 0; k < editorLayers; ++k) other.InsertWeightLayer(k, u"x");
    // Replaces the attributes on the first record only; the patches' own weights in the set keep
    // two layers, which creates the mismatch. `other` has no seams, so the seam list is
    // overwritten with an empty one as well.
    other.WriteEditorAttributes(set.GetMeshAt(0));
    S3DMeshEditor read;
    ASSERT_TRUE(read.ReadMeshRecords(set));
    EXPECT_EQ(read.GetWeightLayerCount(), editorLayers);
    for (uint32_t i = 0; i < read.GetPatchCount(); ++i) {
      EXPECT_EQ(read.GetPatchAt(i)->GetWeightLayerCount(), editorLayers);
      EXPECT_TRUE(PatchInvariants(*read.GetPatchAt(i)));
    }
    // Layer 1 survives only when the editor has at least two layers. Growing from two to four must
    // not move the old weights to other points or layers.
    if (editorLayers >= 2) {
      EXPECT_EQ(read.GetPatchAt(1)->GetWeight(3, 1), 0.75f);
    }
  }
}

// A layer list gives every patch a weight per point and layer: the weights
// of all patches are counted against the budget before any patch grows.
// Past it the set is refused and the editor stays as it was.
TEST(MeshEditorRecordsTest, LayerListsPastTheWeightsBudgetAreRefused) {
  using MirelGL::MeshBudget::kMaxTableBytes;
  // The limit itself still fits and one element more does not. In the third check the product of
  // the two maxima wraps to 1 in 64 bits, so a plain multiplication would let it through.
  EXPECT_TRUE(MirelGL::MeshBudget::Fits(kMaxTableBytes / 4, 4, kMaxTableBytes));
  EXPECT_FALSE(MirelGL::MeshBudget::Fits(kMaxTableBytes / 4 + 1, 4, kMaxTableBytes));
  EXPECT_FALSE(MirelGL::MeshBudget::Fits(UINT64_MAX, UINT64_MAX, kMaxTableBytes));
  // The two patches have 32,768 points each. With 4097 layers one patch needs 537,001,984 bytes,
  // which is under 2^30, but both need 1,074,003,968, which is over it. So a check made patch by
  // patch would miss this case. With no points, 20,000 layers cost no weights at all.
  const struct {
    const char* what;
    uint32_t patches, lines, layers;
    bool taken;
  } cases[] = {
      {"a few layers", 1, 256, 3, true},
      {"one patch past the budget", 1, 256, 4097, false},  // 4097 x 65,536 x 4 > 2^30
      {"two patches past it together", 2, 128, 4097, false},
      {"many layers on no points", 0, 0, 20000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t before = UsedBlocks();
    {
      S3DMeshEditor source;
      for (uint32_t k = 0; k < c.patches; ++k) {
        Patch* patch = source.CreatePatch();
        FillGrid(*patch, 256, c.lines);
        source.AddPatch(patch);
      }
      S3DMeshData set;
      source.WriteMeshRecords(set);
      S3DMeshEditor layers;  // the list alone, on an editor without points
      for (uint32_t k = 0; k < c.layers; ++k) layers.InsertWeightLayer(k, u"w");
      // Record 0 exists even when the source has no patches, since an empty editor still writes
      // one record.
      layers.WriteEditorAttributes(set.GetMeshAt(0));

      S3DMeshEditor editor;
      FillEditor(editor);
      const std::string was = Describe(editor);
      // Taken right before the read, so a refusal must already have freed whatever it built,
      // without waiting for the editor to be destroyed.
      const uint64_t held = UsedBlocks();
      EXPECT_EQ(editor.ReadMeshRecords(set), c.taken);
      if (c.taken) {
        EXPECT_EQ(editor.GetWeightLayerCount(), c.layers);
        for (uint32_t i = 0; i < editor.GetPatchCount(); ++i)
          EXPECT_EQ(editor.GetPatchAt(i)->Weights().GetLength(), c.layers * editor.GetPatchAt(i)->GetPointCount());
      } else {
        EXPECT_EQ(Describe(editor), was);
        EXPECT_EQ(UsedBlocks(), held);
      }
    }
    EXPECT_EQ(UsedBlocks(), before);
  }
}

// --- vertex text

std::string Narrow(const MSystem::SString* s) {
  // A null string gives an empty result, so a missing attribute shows up as a failed comparison
  // and not as a crash.
  std::string out;
  if (s)
    for (uint32_t i = 0; i < s->GetTextLength(); ++i) out += char(s->GetCharAt(i));
  return out;
}

TEST(MeshEditorRecordsTest, VertexTextIsTheSameUnderAnyLocale) {
  // The system layer's formatter never asks the C library's locale; a comma
  // locale would show it. None may be installed here: then the C locale.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // setlocale returns null and changes nothing when a locale is not installed, so the chain stops
  // at the first one that can be set.
  std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "de_DE") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
  S3DMeshEditor editor;
  editor.InsertWeightLayer(0, u"a");
  editor.InsertWeightLayer(1, u"b");
  Patch* patch = editor.CreatePatch();
  FillGrid(*patch, 2, 1);
  // The third value is too small for six decimals: it is written as 0.000000 and comes back as
  // exactly 0.
  const float p[3] = {1.5f, -2.25f, 1.0e-7f};
  patch->SetPosition(1, p);
  const float uv[2] = {0.125f, 3};
  patch->SetUV(1, uv);
  patch->SetColor(1, MirelGL::S3DColor{0x80FF0000u, 0x0000FF00u});
  patch->SetWeight(1, 0, 0.5f);
  patch->SetWeight(1, 1, 1.0f / 3.0f);
  MSystem::SXMLDocument element;
  editor.WriteVertexText(element, *patch);
  // Restored before the first check, because a failed ASSERT returns from the test and would leave
  // the locale changed for the tests after it.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(Narrow(&element.GetTagName()), "vertex_elements");
  EXPECT_EQ(Narrow(element.GetAttribute(u"count")), "2");
  EXPECT_EQ(Narrow(element.GetAttribute(u"weight_layer")), "2");
  ASSERT_EQ(element.GetChildCount(), 2u);
  MSystem::SXMLDocument* v = element.GetChildAt(1);
  EXPECT_EQ(Narrow(&v->GetTagName()), "vertex");
  EXPECT_EQ(Narrow(v->GetAttribute(u"index")), "1");
  EXPECT_EQ(Narrow(v->GetAttribute(u"point")), "1.500000,-2.250000,0.000000");
  EXPECT_EQ(Narrow(v->GetAttribute(u"uv")), "0.125000,3.000000");
  // The first two parts are the low 24 bits of rgbMul and rgbAdd, and the last is the top byte of
  // rgbMul: 0x80FF0000 gives FF0000 and 80.
  EXPECT_EQ(Narrow(v->GetAttribute(u"color")), "FF0000,00FF00,80");
  // Weights have five decimals, so 1/3 does not survive the round trip exactly. Only the 0.5 is
  // compared after reading.
  EXPECT_EQ(Narrow(v->GetAttribute(u"weight")), "0.50000,0.33333");
  // The patch was never added to the editor, so the test frees it. The same holds for patches
  // returned by ReadVertexText.
  delete patch;

  Patch* back = editor.ReadVertexText(element);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetPointCount(), 2u);
  EXPECT_EQ(Position(*back, 1), (std::vector<float>{1.5f, -2.25f, 0}));  // six decimals
  EXPECT_EQ(back->GetColor(1)->rgbMul, 0x80FF0000u);
  EXPECT_EQ(back->GetColor(1)->rgbAdd, 0x0000FF00u);
  EXPECT_EQ(back->GetWeight(1, 0), 0.5f);
  EXPECT_TRUE(PatchInvariants(*back));
  delete back;
}

// With a null index the attribute is left out, and the reader then goes by the child's place. The
// child belongs to the element after AddChild; the returned pointer is only for setting more
// attributes.
MSystem::SXMLDocument* AddVertex(MSystem::SXMLDocument& element, const char16_t* index) {
  MSystem::SXMLDocument* child = element.CreateElement();
  child->SetTag(u"vertex");
  if (index) child->SetAttrString(u"index", index);
  element.AddChild(child);
  return child;
}

TEST(MeshEditorRecordsTest, ReadVertexTextTakesWhatParsesAndSkipsTheRest) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditor editor;
    for (uint32_t k = 0; k < 4; ++k) editor.InsertWeightLayer(k, nullptr);
    MSystem::SXMLDocument element;
    element.SetTag(u"vertex_elements");
    // Three points for five children, so the valid indexes are 0 to 2 and the index 3 used below
    // is the first one past the end.
    element.SetAttrInteger(u"count", 3);
    MSystem::SXMLDocument* a = AddVertex(element, nullptr);  // index 0 by its place
    a->SetAttrString(u"point", u"1, 2 ,3");
    a->SetAttrString(u"color", u"FF0000,00FF00,80");
    // Reading stops at the first part that is no number: 0.5 and 1 are taken, while the 7 after
    // the word is not, and layers 2 and 3 stay 0.
    a->SetAttrString(u"weight", u"0.5,1,word,7");
    MSystem::SXMLDocument* b = AddVertex(element, u"1");
    b->SetAttrString(u"point", u"4,5");  // two numbers: unchanged
    b->SetAttrString(u"uv", u"0.25,0.75");
    b->SetAttrString(u"color", u"1,2");
    AddVertex(element, u"-1")->SetAttrString(u"point", u"9,9,9");
    AddVertex(element, u"3")->SetAttrString(u"point", u"9,9,9");
    MSystem::SXMLDocument* other = element.CreateElement();
    other->SetTag(u"vertexx");
    other->SetAttrString(u"point", u"8,8,8");
    element.AddChild(other);
    Patch* patch = editor.ReadVertexText(element);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->GetPointCount(), 3u);
    // The text has no grid shape, so the points become a single line with one column per point.
    EXPECT_EQ(patch->GetColumns(), 3u);
    EXPECT_EQ(patch->GetLines(), 1u);
    EXPECT_EQ(Position(*patch, 0), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(patch->GetColor(0)->rgbMul, 0x80FF0000u);
    EXPECT_EQ(patch->GetColor(0)->rgbAdd, 0x0000FF00u);
    const std::vector<float> weights = {patch->GetWeight(0, 0), patch->GetWeight(0, 1), patch->GetWeight(0, 2),
                                        patch->GetWeight(0, 3)};
    EXPECT_EQ(weights, (std::vector<float>{0.5f, 1, 0, 0}));
    // A point with too few numbers is dropped as a whole; the result is 0,0,0 and not 4,5,0. The
    // uv of the same vertex is still taken.
    EXPECT_EQ(Position(*patch, 1), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(patch->GetUV(1)[1], 0.75f);
    // The two-part color is dropped too, which leaves the multiply color at its default with all
    // bits set.
    EXPECT_EQ(patch->GetColor(1)->rgbMul, 0xFFFFFFFFu);
    EXPECT_EQ(Position(*patch, 2), (std::vector<float>{0, 0, 0}));
    EXPECT_TRUE(PatchInvariants(*patch));
    delete patch;
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// A count past the children, or negative, cannot size the patch: it is
// held to the number of children (0 for a negative count).
TEST(MeshEditorRecordsTest, VertexTextCountsAreHeldToTheChildren) {
  // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits; the expected 2 shows that the
  // full value is compared with the number of children. The other long values are the two ends of
  // the signed 64-bit range.
  const struct {
    const char16_t* count;
    uint32_t points;
  } cases[] = {
      {u"-5", 0}, {u"9223372036854775807", 2}, {u"-9223372036854775808", 0}, {u"4294967297", 2}, {u"1", 1},
  };
  for (const auto& c : cases) {
    S3DMeshEditor editor;
    MSystem::SXMLDocument element;
    element.SetAttrString(u"count", c.count);
    // With a count of 1 the second vertex has place 1, past the only point, and must be skipped
    // without a write. The element has no tag here, and reading works without one.
    AddVertex(element, nullptr)->SetAttrString(u"point", u"1,1,1");
    AddVertex(element, nullptr)->SetAttrString(u"point", u"2,2,2");
    Patch* patch = editor.ReadVertexText(element);
    ASSERT_NE(patch, nullptr);
    EXPECT_EQ(patch->GetPointCount(), c.points) << Narrow(element.GetAttribute(u"count"));
    EXPECT_TRUE(PatchInvariants(*patch));
    delete patch;
  }
}

}  // namespace
}  // namespace meshedit_test
