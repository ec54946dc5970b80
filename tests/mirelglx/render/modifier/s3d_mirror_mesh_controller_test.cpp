// The mirror modifier: properties, the name rules, welding on the plane,
// mirrored weight layers and bind matrices, and patches left out.
#include "common/mirelglx/render/modifier/s3d_mirror_mesh_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/mirelglx/render/modifier/modifier_fixtures.h"

namespace MirelGL {
namespace s3d_mirror_mesh_controller_test {

using namespace modifier_test;

// Runs the mirror modifier on small meshes and checks what it leaves in the editor. ApplyToMesh
// works in place: it appends reflected copies of the patches that take part, welds points close
// enough to their images, and, for a controller attached to an item with weight mirroring on,
// exchanges the weights of paired layers, adding layers that lack a counterpart. Properties are
// addressed by index, so the numbers given to the setters follow the table in the first test. Str
// shows a null string as "(null)", so a missing text fails a comparison instead of crashing it.
std::u16string Str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"(null)"); }

TEST(MirrorMeshControllerTest, PropertiesDefaultsAndChoices) {
  // Counted outside the inner scope, so the controller, the list and the temporary strings are
  // gone when the count is compared.
  const uint64_t before = UsedBlocks();
  {
    S3DMirrorMeshController m;
    ASSERT_EQ(m.GetPropertyCount(), 8u);
    // The row number is the property index that the setters take, so row 3 makes SetScalar(3, ...)
    // the seam gap. Moving a row would break the calls by number in the other tests.
    const struct {
      const char16_t* key;
      int32_t type;
      uint32_t flags;
    } table[] = {{u"base_position", 1, 1},  {u"mirror_axis", 9, 0x0D},     {u"seam_flag", 8, 1},
                 {u"seam_gap", 6, 0x40},    {u"mirror_weight", 8, 0x11},   {u"weight_name_rule", 9, 0x0D},
                 {u"weight_right_name", 10, 1}, {u"weight_left_name", 10, 1}};
    for (uint32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(Str(m.GetPropertyKey(i)), table[i].key) << i;
      EXPECT_EQ(m.GetPropertyType(i), table[i].type) << i;
      EXPECT_EQ(m.GetPropertyFlags(i), table[i].flags) << i;
    }
    EXPECT_EQ(Str(m.GetString(1)), u"x");
    EXPECT_TRUE(m.GetBoolean(2));
    EXPECT_EQ(m.GetScalar(3), 0.0);
    EXPECT_TRUE(m.GetBoolean(4));
    EXPECT_EQ(Str(m.GetString(5)), u"inclusive");
    EXPECT_EQ(Str(m.GetString(6)), u"右");
    EXPECT_EQ(Str(m.GetString(7)), u"左");
    EXPECT_EQ(Str(m.GetGroupCaption(0)), u"鏡映反転");
    EXPECT_EQ(m.GetGroupCaption(1), nullptr);
    m.SetString(1, u"z");
    EXPECT_EQ(Str(m.GetString(1)), u"z");
    m.SetString(1, u"Y");  // not in the table: unchanged
    EXPECT_EQ(Str(m.GetString(1)), u"z");
    m.SetString(5, u"match_end");
    EXPECT_EQ(Str(m.GetString(5)), u"match_end");
    MSystem::SObjectArray<MSystem::SString> list;
    EXPECT_TRUE(m.GetChoiceList(5, list));
    ASSERT_EQ(list.GetLength(), 3u);
    EXPECT_EQ(Str(list.GetAt(1)->GetString()), u"match_lead");
    EXPECT_FALSE(m.GetChoiceList(2, list));
    // The naming properties follow "mirror_weight".
    for (uint32_t i = 0; i < 8; ++i) EXPECT_TRUE(m.IsPropertyEnabled(i)) << i;
    m.SetBoolean(4, false);
    // Switching property 4 off disables 5, 6 and 7, while 4 itself stays enabled so that it can be
    // switched on again.
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(m.IsPropertyEnabled(i), i < 5) << i;
    // Other indices give neutral answers and ignore sets.
    m.SetScalar(0, 5.0);
    // Property 0 is the base position, a vector, so the scalar 5.0 was dropped and the scalar read
    // gives 0.
    EXPECT_EQ(m.GetScalar(0), 0.0);
    EXPECT_EQ(m.GetString(0), nullptr);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// The rule decides where a name is looked for: anywhere, at the start or at the end. The right
// name is tried first and replaced by the left one; failing that, the left is replaced by the
// right. With right "R" and an empty left, "arm" holds no "R", but the empty text is found at 0,
// so "R" goes in there and gives "Rarm"; under match_end it is found at the end and gives "armR".
TEST(MirrorMeshControllerTest, NameRules) {
  const struct {
    const char16_t* rule;
    const char16_t* right;
    const char16_t* left;
    const char16_t* name;
    const char16_t* expected;
  } rows[] = {
      {u"inclusive", u"右", u"左", u"腕右", u"腕左"},
      {u"inclusive", u"右", u"左", u"左足先", u"右足先"},
      {u"inclusive", u"右", u"左", u"左右", u"左左"},  // the right name is looked for first
      {u"inclusive", u"右", u"左", u"body", u"body"},
      {u"inclusive", u"右", u"左", u"", u""},
      {u"inclusive", u"", u"L", u"arm", u"Larm"},  // an empty name is found at 0
      {u"inclusive", u"", u"L", u"", u""},         // but not in an empty name
      {u"inclusive", u"R", u"", u"aRb", u"ab"},
      {u"inclusive", u"R", u"", u"arm", u"Rarm"},
      {u"match_lead", u"右", u"左", u"右腕", u"左腕"},
      {u"match_lead", u"右", u"左", u"左腕", u"右腕"},
      {u"match_lead", u"右", u"左", u"腕右", u"腕右"},
      {u"match_lead", u"", u"左", u"腕", u"左腕"},  // every name begins with the empty text
      {u"match_lead", u"", u"左", u"", u"左"},
      {u"match_end", u"右", u"左", u"腕右", u"腕左"},
      {u"match_end", u"右", u"左", u"腕左", u"腕右"},
      {u"match_end", u"右", u"左", u"右腕", u"右腕"},
      {u"match_end", u"_R", u"_L", u"R", u"R"},  // shorter than the name looked for
      {u"match_end", u"R", u"", u"arm", u"armR"},
  };
  S3DMirrorMeshController m;
  // One controller serves the whole table. This works because each row sets the rule and both
  // names, leaving nothing over from the row before.
  for (const auto& row : rows) {
    m.SetString(5, row.rule);
    m.SetString(6, row.right);
    m.SetString(7, row.left);
    const MSystem::SString out = m.MirroredWeightName(MSystem::SString(row.name));
    // Built from pointer and length, so the length the string reports is checked along with its
    // characters.
    EXPECT_EQ(std::u16string(out.GetString(), out.GetLength()), row.expected)
        << std::string(row.rule, row.rule + 1) << " row " << (&row - rows);
  }
  // A rule value outside the table reads as inclusive.
  S3DMirrorMesh settings;
  settings.nameRule = 7;
  // The two names are left at their defaults, which is why 右 turns into 左.
  EXPECT_EQ(settings.MirroredWeightName(u"a右b"), u"a左b");
}

// A half cylinder x = cos t, z = sin t, t from -90 to 90 degrees in steps
// of 22.5: its two side columns lie on the plane x = 0 (exactly), and the
// faces that meet there across the plane differ by less than the default
// edge angle.
constexpr uint32_t kLast = 8;
// Nine columns by three lines, 27 points. The end columns get x = 0 outright because cos of 90
// degrees in floating point comes out near 6e-17, not 0, and with the default gap of 0 such a
// point and its image would lie apart and stay unwelded.
Patch* AddHalfCylinder(Editor& editor) {
  return AddGrid(editor, u"half", kLast + 1, 3, [](uint32_t c, uint32_t l) {
    const double t = (-90.0 + 22.5 * c) * M_PI / 180.0;
    const float x = (c == 0 || c == kLast) ? 0.0f : static_cast<float>(std::cos(t));
    return std::vector<float>{x, float(l), static_cast<float>(std::sin(t))};
  });
}

TEST(MirrorMeshControllerTest, AHalfCylinderIsClosedAndWeldedOnThePlane) {
  const uint64_t before = UsedBlocks();
  {
    Editor work, source;
    Patch* half = AddHalfCylinder(work);
    // One known value on the whole half, so that the change from 2 to 3 in the mirror can be
    // checked face by face.
    for (uint32_t f = 0; f < half->GetFaceCount(); ++f) half->SetFaceShifter(f, 2);
    work.Update(Editor::BuildOptions{});
    // Copied before the mirror is made, because the second Update below works out the normals
    // again with the seams in place.
    std::vector<std::vector<float>> normals;
    for (uint32_t p = 0; p < half->GetPointCount(); ++p) normals.push_back(Vec(half->GetNormal(p)));
    S3DMirrorMeshController m;
    // The returned editor is the one passed in: the result is built in work itself, and source is
    // not handed back.
    EXPECT_EQ(m.ApplyToMesh(&work, &source), &work);
    ASSERT_EQ(work.GetPatchCount(), 2u);
    Patch* mirror = work.GetPatchAt(1);
    EXPECT_EQ(Name(mirror), u"half_mirror");
    EXPECT_TRUE(work.IsModified());
    EXPECT_TRUE(work.IsDataDirty());
    for (uint32_t f = 0; f < mirror->GetFaceCount(); ++f) {
      // A map value of 1 is expected as 255 on the mirrored face; other values are expected
      // unchanged.
      EXPECT_EQ(mirror->GetFaceMap(f), half->GetFaceMap(f) == 1 ? 255 : half->GetFaceMap(f)) << f;
      EXPECT_EQ(mirror->GetFaceShifter(f), 3) << f;
    }
    for (uint32_t p = 0; p < half->GetPointCount(); ++p) {
      const std::vector<float> a = Vec(half->GetPosition(p)), b = Vec(mirror->GetPosition(p));
      // The base is at 0 here, so reflecting on x just negates it and the point numbers are kept.
      // On the plane this gives -0.0f, which compares equal to 0.0f.
      EXPECT_EQ(b, (std::vector<float>{-a[0], a[1], a[2]})) << p;
    }
    // Six points on the plane, each welded to its image.
    ASSERT_EQ(work.GetSeams().GetLength(), 6u);
    for (uint32_t s = 0; s < 6; ++s) {
      const Editor::Seam* seam = work.GetSeams().GetAt(s);
      ASSERT_EQ(seam->GetCount(), 2u);
      // The mirror numbers its points as the half does, so both entries of a seam carry the same
      // point index. Two side columns of three lines make the six seams.
      EXPECT_EQ(seam->Entries()[0].iPoint, seam->Entries()[1].iPoint);
      uint32_t column = 0, line = 0;
      half->ColumnLineOf(seam->Entries()[0].iPoint, &column, &line);
      EXPECT_TRUE(column == 0 || column == kLast) << column;
    }
    EXPECT_TRUE(EditorInvariants(work));
    work.Update(Editor::BuildOptions{});
    // One normal per seam point, and a closed surface. The mirror's faces
    // are reversed, so its stored normals are the turned-over ones (output
    // turns them back): at the plane the two stored normals are opposite,
    // shown as one normal along the cylinder's side (0, 0, +-1); away from
    // the plane the shown normals are the reflections of the half's.
    for (uint32_t s = 0; s < 6; ++s) {
      const Editor::Seam* seam = work.GetSeams().GetAt(s);
      const PatchPoint a = seam->Entries()[0], b = seam->Entries()[1];
      // The order of the two entries is not relied on: whichever one is not on the half has to be
      // on the mirror.
      ASSERT_EQ(a.pPatch == half ? b.pPatch : a.pPatch, mirror);
      const std::vector<float> na = Vec(half->GetNormal(a.iPoint)), nb = Vec(mirror->GetNormal(a.iPoint));
      EXPECT_EQ(na, (std::vector<float>{-nb[0], -nb[1], -nb[2]})) << s;
      EXPECT_NEAR(std::fabs(na[2]), 1.0f, 1e-6) << s;
      EXPECT_EQ(Vec(a.pPatch->GetPosition(a.iPoint)), Vec(b.pPatch->GetPosition(b.iPoint))) << s;
    }
    for (uint32_t p = 0; p < half->GetPointCount(); ++p) {
      uint32_t column = 0, line = 0;
      half->ColumnLineOf(p, &column, &line);
      // The normals in the side columns are shared across the weld and were checked above, so they
      // no longer match the ones saved before mirroring.
      if (column == 0 || column == kLast) continue;
      const std::vector<float> n = normals[p], r = Vec(mirror->GetNormal(p));
      // The stored normal is the reflection turned over. A normal (0.6, 0, 0.8) reflects to (-0.6,
      // 0, 0.8) and is stored as (0.6, 0, -0.8), so negating r has to give -n[0], n[1], n[2].
      EXPECT_NEAR(-r[0], -n[0], 1e-6) << p;
      EXPECT_NEAR(-r[1], n[1], 1e-6) << p;
      EXPECT_NEAR(-r[2], n[2], 1e-6) << p;
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MirrorMeshControllerTest, GapAxisAndSeamFlag) {
  // Points at x = 0, 0.25 and 1 mirrored on x about base x = 0.5 (images at
  // 1, 0.75, 0): distances 1, 0.5, 1; "y" and "z" mirror the other axes.
  const struct {
    const char16_t* axis;
    bool seamFlag;
    double gap;
    uint32_t welded;
  } rows[] = {{u"x", true, 0.0, 0},  {u"x", true, 0.5, 1}, {u"x", true, 1.0, 3},
              {u"x", false, 1.0, 0}, {u"y", true, 0.0, 0}, {u"z", true, 0.0, 3}};
  for (const auto& row : rows) {
    Editor work;
    Patch* a = AddGrid(work, u"a", 3, 1, [](uint32_t c, uint32_t) {
      const float xs[3] = {0.0f, 0.25f, 1.0f};
      return std::vector<float>{xs[c], 0.0f, 0.0f};
    });
    S3DMirrorMeshController m;
    // With base (0.5, 0.5, 0) an image lies at twice the base minus the point: on x it is 1 - x,
    // on y it is 1, and on z it stays at 0. That is why the z row welds all three points with a
    // gap of 0, while the y row, a distance of 1 apart, welds none.
    m.SetVector(0, S3DVector{0.5, 0.5, 0.0});
    m.SetString(1, row.axis);
    m.SetBoolean(2, row.seamFlag);
    m.SetScalar(3, row.gap);
    m.ApplyToMesh(&work, nullptr);
    ASSERT_EQ(work.GetPatchCount(), 2u);
    EXPECT_EQ(work.GetSeams().GetLength(), row.welded) << std::u16string(row.axis).size() << row.gap;
    Patch* b = work.GetPatchAt(1);
    const std::u16string axis = row.axis;
    for (uint32_t p = 0; p < 3; ++p) {
      const float xs[3] = {0.0f, 0.25f, 1.0f};
      const std::vector<float> pa = Vec(a->GetPosition(p)), pb = Vec(b->GetPosition(p));
      // The gap limit includes its own value: at 0.5 the middle point, exactly 0.5 from its image,
      // is welded, while the outer two at distance 1 are not.
      if (row.welded == 3 || (row.welded == 1 && p == 1)) {
        EXPECT_EQ(pa, pb) << p;
        if (axis == u"x") {
          // A welded pair meets on the plane, which is also halfway: 0.25 and 0.75 both go to 0.5,
          // as do 0 and 1.
          EXPECT_EQ(pa[0], 0.5f) << p;
        }
      } else {
        EXPECT_EQ(pa[0], xs[p]) << "the patch's own points never move unwelded";
        const std::vector<float> want = axis == u"x"   ? std::vector<float>{1.0f - xs[p], 0.0f, 0.0f}
                                        : axis == u"y" ? std::vector<float>{xs[p], 1.0f, 0.0f}
                                                       : std::vector<float>{xs[p], 0.0f, 0.0f};
        EXPECT_EQ(pb, want) << p;
      }
    }
    EXPECT_TRUE(EditorInvariants(work));
  }
}

// The reference bind matrix of a created layer, worked out in double.
std::vector<double> MirroredBind(const float w[16], const float g[16], int axis, const double base[3]) {
  // Product of 4 by 4 matrices stored row by row, for column vectors, so the move sits in elements
  // 3, 7 and 11.
  auto mul = [](const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r(16, 0.0);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int k = 0; k < 4; ++k) r[4 * i + j] += a[4 * i + k] * b[4 * k + j];
    return r;
  };
  std::vector<double> W(w, w + 16), G(g, g + 16);
  // W is where the item stands and G the layer's bind matrix. The reflection is done on their
  // product, because the plane's base is given in the space that the item is placed in.
  std::vector<double> X = mul(W, G);
  double s[3] = {1, 1, 1};
  s[axis] = -1;
  std::vector<double> Y(16, 0.0);
  for (int r = 0; r < 3; ++r) {
    // The sign is applied on both sides. Elements with one index on the mirror axis change sign
    // and the one with both keeps it, so a rotation stays a rotation instead of becoming a
    // reflection.
    for (int c = 0; c < 3; ++c) Y[4 * r + c] = s[r] * X[4 * r + c] * s[c];
    // A move t on the mirror axis becomes 2 * base - t, and the others stay. With the matrices of
    // the weight test, X has a move of 2 on x, so base 0.5 gives 1 - 2 = -1.
    Y[4 * r + 3] = s[r] * X[4 * r + 3] + (base[r] - s[r] * base[r]);
  }
  Y[15] = 1;
  // W is a rotation about z and a move: its inverse in closed form.
  std::vector<double> Wi(16, 0.0);
  // The inverse of a rotation is its transpose, which holds only while W has no scale or shear.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) Wi[4 * r + c] = W[4 * c + r];
  // The inverse move is minus the transposed rotation times the move. For the quarter turn with
  // move (1, 2, 3) this gives (-2, 1, -3).
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) Wi[4 * r + 3] -= Wi[4 * r + c] * W[4 * c + 3];
  Wi[15] = 1;
  // The inverse of W takes the reflected matrix back into the item's own space, where bind
  // matrices are kept.
  return mul(Wi, Y);
}

TEST(MirrorMeshControllerTest, WeightLayersArePairedAndTheirWeightsExchanged) {
  const uint64_t before = UsedBlocks();
  {
    auto* item = new PlacedItem;
    item->m_matrix = S3DMatrix(0, -1, 0, 1, 0, 0, 0, 0, 1);  // a quarter turn about z
    item->m_position = S3DVector{1.0, 2.0, 3.0};
    auto* m = new S3DMirrorMeshController;
    ASSERT_GE(item->AddController(m), 0);
    m->SetVector(0, S3DVector{0.5, 0.0, 0.0});

    Editor work;
    // The names cover three cases: 腕右 and 腕左 are already a pair, body maps to itself, and 脚右 lacks
    // a partner, so 脚左 has to be created as layer 4.
    const char16_t* names[] = {u"腕右", u"腕左", u"body", u"脚右"};
    for (uint32_t i = 0; i < 4; ++i) work.InsertWeightLayer(i, names[i]);
    Editor::WeightLayerInfo bind;
    bind.m_flags = Editor::WEIGHT_LAYER_BONE;
    // An arbitrary mark that shows the created layer takes over the rest of its partner's info and
    // not just the flags.
    bind.m_reserved[1] = 77;
    const float g[16] = {0, 0, 1, 2, 0, 1, 0, -1, -1, 0, 0, 0.5f, 0, 0, 0, 1};
    std::copy(g, g + 16, bind.m_matBind);
    work.SetWeightLayerInfo(3, bind);
    Patch* a = AddFlatGrid(work, u"a", 2, 2, 3.0f);
    for (uint32_t p = 0; p < 4; ++p)
      for (uint32_t l = 0; l < 4; ++l) a->SetWeight(p, l, 0.1f * l + 0.01f * p);
    m->ApplyToMesh(&work, nullptr);

    ASSERT_EQ(work.GetWeightLayerCount(), 5u);
    EXPECT_EQ(std::u16string(work.GetWeightLayerName(4)), u"脚左");
    const Editor::WeightLayerInfo* made = work.GetWeightLayerInfo(4);
    EXPECT_EQ(made->m_flags, Editor::WEIGHT_LAYER_BONE);
    EXPECT_EQ(made->m_reserved[1], 77u);
    // The item's quarter turn and position from above, written out as one matrix.
    const float w[16] = {0, -1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
    const double base[3] = {0.5, 0, 0};
    const std::vector<double> want = MirroredBind(w, g, 0, base);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(made->m_matBind[i], want[i], 1e-5) << i;

    ASSERT_EQ(work.GetPatchCount(), 2u);
    Patch* b = work.GetPatchAt(1);
    for (uint32_t p = 0; p < 4; ++p) {
      // 腕右 <-> 腕左 and 脚右 <-> 脚左 exchange, body stays.
      const float own[5] = {0.01f * p, 0.1f + 0.01f * p, 0.2f + 0.01f * p, 0.3f + 0.01f * p, 0.0f};
      // from[l] is the layer whose weight the mirror carries in layer l. For point 2 the patch has
      // 0.02, 0.12, 0.22, 0.32, 0 and the mirror 0.12, 0.02, 0.22, 0, 0.32. The created layer
      // holds 0 on the original patch.
      const uint32_t from[5] = {1, 0, 2, 4, 3};
      for (uint32_t l = 0; l < 5; ++l) {
        EXPECT_EQ(a->GetWeight(p, l), own[l]) << p << " " << l;
        EXPECT_EQ(b->GetWeight(p, l), own[from[l]]) << p << " " << l;
      }
    }
    // Run again on the result: every layer has its counterpart now, so
    // nothing is created.
    m->ApplyToMesh(&work, nullptr);
    EXPECT_EQ(work.GetWeightLayerCount(), 5u);
    EXPECT_TRUE(EditorInvariants(work));
    // The item owns its attached controller, so m goes away with it and must not be deleted here.
    delete static_cast<S3DScene::Item*>(item);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MirrorMeshControllerTest, WithoutAnItemOrMirrorWeightTheWeightsAreCopied) {
  // Two ways to switch the exchange off: a controller without an item, which still has property 4
  // on, and an attached one with property 4 off. In both cases 腕右 gets no partner and the 0.75 is
  // copied straight across.
  for (bool attached : {false, true}) {
    auto* item = new PlacedItem;
    auto* m = new S3DMirrorMeshController;
    if (attached) {
      ASSERT_GE(item->AddController(m), 0);
      m->SetBoolean(4, false);
    }
    Editor work;
    work.InsertWeightLayer(0, u"腕右");
    Patch* a = AddFlatGrid(work, u"a", 2, 1, 2.0f);
    a->SetWeight(1, 0, 0.75f);
    m->ApplyToMesh(&work, nullptr);
    EXPECT_EQ(work.GetWeightLayerCount(), 1u) << attached;
    ASSERT_EQ(work.GetPatchCount(), 2u);
    EXPECT_EQ(work.GetPatchAt(1)->GetWeight(1, 0), 0.75f);
    // An unattached controller still belongs to the test, while an attached one is deleted with
    // the item.
    if (!attached) delete static_cast<S3DSceneComposer::Controller*>(m);
    delete static_cast<S3DScene::Item*>(item);
  }
}

TEST(MirrorMeshControllerTest, PatchesWithoutCollisionAreLeftOutAndNoMirroredSeamNamesThem) {
  const uint64_t before = UsedBlocks();
  {
    Editor work;
    Patch* a = AddFlatGrid(work, u"a", 2, 2, 2.0f);
    // Placed between the two mirrored patches, so that c's image landing at index 4 shows that no
    // gap is left for the skipped one.
    Patch* skip = AddFlatGrid(work, u"skip", 2, 2, 2.0f, 0.0f, Patch::PATCH_NO_COLLIDER);
    Patch* c = AddFlatGrid(work, u"c", 2, 2, 4.0f);
    const PatchPoint ab[2] = {PatchPoint(a, 1), PatchPoint(skip, 0)};
    const PatchPoint abc[3] = {PatchPoint(a, 3), PatchPoint(skip, 2), PatchPoint(c, 2)};
    work.GetSeams().AddSeam(0, ab, 2);
    work.GetSeams().AddSeam(0, abc, 3);
    S3DMirrorMeshController m;
    m.ApplyToMesh(&work, nullptr);
    ASSERT_EQ(work.GetPatchCount(), 5u);
    EXPECT_EQ(Name(work.GetPatchAt(3)), u"a_mirror");
    EXPECT_EQ(Name(work.GetPatchAt(4)), u"c_mirror");
    Patch* am = work.GetPatchAt(3);
    Patch* cm = work.GetPatchAt(4);
    uint32_t skipEntries = 0;
    std::vector<std::vector<Patch*>> mirrored;
    for (uint32_t s = 0; s < work.GetSeams().GetLength(); ++s) {
      const Editor::Seam* seam = work.GetSeams().GetAt(s);
      std::vector<Patch*> patches;
      for (uint32_t e = 0; e < seam->GetCount(); ++e) patches.push_back(seam->Entries()[e].pPatch);
      for (Patch* p : patches) skipEntries += p == skip;
      // Both seams made above hold a point of a, so looking for a's image finds the mirrored
      // version of each.
      if (std::find(patches.begin(), patches.end(), am) != patches.end()) {
        EXPECT_EQ(std::find(patches.begin(), patches.end(), skip), patches.end()) << s;
        mirrored.push_back(patches);
      }
    }
    EXPECT_EQ(skipEntries, 2u);  // the original seams keep theirs
    // The three-point seam comes back as a' and c' only; the two-point one
    // as a' alone.
    ASSERT_EQ(mirrored.size(), 2u);
    // Compared in order: the mirrored seams follow the order of the originals, and so do the
    // entries within them.
    EXPECT_EQ(mirrored[0], (std::vector<Patch*>{am}));
    EXPECT_EQ(mirrored[1], (std::vector<Patch*>{am, cm}));
    EXPECT_TRUE(EditorInvariants(work));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MirrorMeshControllerTest, AnEmptyEditorStillGainsCounterpartLayers) {
  auto* item = new PlacedItem;
  auto* m = new S3DMirrorMeshController;
  ASSERT_GE(item->AddController(m), 0);
  Editor work;
  // Layers are paired without regard to patches. 手左 does not hold the right name, so the left one
  // is replaced and 手右 is added.
  work.InsertWeightLayer(0, u"手左");
  m->ApplyToMesh(&work, nullptr);
  EXPECT_EQ(work.GetPatchCount(), 0u);
  ASSERT_EQ(work.GetWeightLayerCount(), 2u);
  EXPECT_EQ(std::u16string(work.GetWeightLayerName(1)), u"手右");
  delete static_cast<S3DScene::Item*>(item);
}

}  // namespace
}  // namespace MirelGL
