// Texture-coordinate mapping: the projection table, the grid unfolds and
// their islands, the layout on the texture (centred or packed), the
// selected-only flag, degenerate islands and the change notices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_object.h"
#include "tests/mirelglx/render/meshedit/linked_object_fixture.h"
#include "tests/mirelglx/render/meshedit/patch_fixtures.h"
#include "tests/mirelglx/render/meshedit/patch_invariants.h"
#include "zsl/zsl_heap.h"

namespace meshedit_test {
namespace s3d_mesh_editor_object_uv_mapping_test {

using MirelGL::S3DMeshEditor;
using MirelGL::S3DMeshEditorInterface;
using MirelGL::S3DMeshEditorObject;
using Param = S3DMeshEditor::UVMappingParam;
using Bounds = S3DMeshEditor::UVBounds;
using SelectPoint = Types::SelectPoint;
using SelectSet = Types::SelectSet;

constexpr double kPi = 3.14159265358979323846;

uint64_t UsedBlocks() { return zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }

// An editing interface over the object that answers a material and records
// every point it is told about.
class Recorder : public S3DMeshEditorInterface {
 public:
  explicit Recorder(S3DMeshEditorObject& o) : object(o) {}
  const S3DMeshEditor* GetEditor() const override { return &object; }
  S3DMeshEditor* GetEditor() override { return &object; }
  int32_t UpdateMesh() override { return 0; }
  MirelGL::S3DMaterial* GetMaterial(uint32_t slot) override { return slot == 0 ? material : nullptr; }
  void NotifyUpdateVertex(const SelectSet& points) override {
    for (uint32_t i = 0; i < points.GetLength(); ++i) notified.push_back({points[i].pPatch, points[i].iPoint});
  }
  bool Notified(const Patch* patch, uint32_t point) const {
    for (const auto& n : notified)
      if (n.first == patch && n.second == point) return true;
    return false;
  }
  S3DMeshEditorObject& object;
  MirelGL::S3DMaterial* material = nullptr;
  std::vector<std::pair<const Patch*, uint32_t>> notified;
};

Patch* AddPatch(S3DMeshEditorObject& object, uint32_t columns, uint32_t lines,
                const std::function<void(uint32_t c, uint32_t l, float out[3])>& at, uint32_t flags = 0) {
  Patch* patch = object.CreatePatch();
  FillGrid(*patch, columns, lines, flags);
  for (uint32_t l = 0; l < lines; ++l)
    for (uint32_t c = 0; c < columns; ++c) {
      float p[3];
      at(c, l, p);
      patch->SetPosition(patch->IndexOf(c, l), p);
    }
  object.AddPatch(patch);
  return patch;
}

// Flat in z = 0 at (c * sx + x0, l * sy + y0).
Patch* AddFlat(S3DMeshEditorObject& object, uint32_t columns, uint32_t lines, float sx = 1, float sy = 1,
               float x0 = 0, float y0 = 0) {
  return AddPatch(object, columns, lines, [=](uint32_t c, uint32_t l, float p[3]) {
    p[0] = c * sx + x0, p[1] = l * sy + y0, p[2] = 0;
  });
}

std::vector<float> UV(const Patch& patch, uint32_t p) { return {patch.GetUV(p)[0], patch.GetUV(p)[1]}; }

Param Request(uint32_t mode, uint32_t axis = 2) {
  Param r;
  r.m_mode = mode;
  r.m_axis = axis;
  return r;
}

TEST(MeshEditorUVMappingTest, ProjectionTable) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* patch = AddPatch(object, 1, 1, [](uint32_t, uint32_t, float p[3]) { p[0] = 1, p[1] = 2, p[2] = 3; });
    const double a = 1 - 0.5, b = 2 - 0.25, c = 3 - 1.0;  // relative to the centre
    const struct {
      uint32_t mode, axis;
      double u, v, distance;
    } rows[] = {
        {0, 0, 3, 2, 0},
        {0, 1, 1, -3, 0},
        {0, 2, 1, 2, 0},
        {1, 0, std::atan2(b, c) * std::sqrt(b * b + c * c), 1, std::sqrt(b * b + c * c)},
        {1, 1, std::atan2(c, a) * std::sqrt(c * c + a * a), 2, std::sqrt(c * c + a * a)},
        {1, 2, std::atan2(-b, a) * std::sqrt(b * b + a * a), 3, std::sqrt(b * b + a * a)},
        {2, 0, std::atan2(b, c), std::atan2(std::sqrt(b * b + c * c), -a), std::sqrt(a * a + b * b + c * c)},
        {2, 1, std::atan2(c, a), std::atan2(std::sqrt(c * c + a * a), -b), std::sqrt(a * a + b * b + c * c)},
        {2, 2, std::atan2(-b, a), std::atan2(std::sqrt(b * b + a * a), -c), std::sqrt(a * a + b * b + c * c)},
    };
    for (const auto& r : rows) {
      SCOPED_TRACE(::testing::Message() << "mode " << r.mode << " axis " << r.axis);
      Param request = Request(r.mode, r.axis);
      request.m_centre[0] = 0.5f, request.m_centre[1] = 0.25f, request.m_centre[2] = 1.0f;
      Bounds bounds;
      ASSERT_TRUE(object.ProjectPatchUV(patch, bounds, request, nullptr));
      EXPECT_NEAR(patch->GetUV(0)[0], r.u, 1e-5);
      EXPECT_NEAR(patch->GetUV(0)[1], r.v, 1e-5);
      EXPECT_NEAR(bounds.distance, r.mode ? r.distance : 0.0, 1e-9);
      EXPECT_EQ(bounds.umin, patch->GetUV(0)[0]);
      EXPECT_EQ(bounds.vmax, patch->GetUV(0)[1]);
    }
    // The transform applies first: x' = 2x + 1, y' = -y, z' = z.
    Param request = Request(0, 2);
    request.m_bUseTransform = 1;
    const float m[3][4] = {{2, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 0}};
    std::memcpy(request.m_matrix, m, sizeof m);
    request.m_translation[0] = 1;
    Bounds bounds;
    object.ProjectPatchUV(patch, bounds, request, nullptr);
    EXPECT_EQ(UV(*patch, 0), (std::vector<float>{3, -2}));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorUVMappingTest, PlanarZReproducesXYAndAUnitCylinderGetsRadians) {
  S3DMeshEditorObject object;
  Recorder recorder(object);
  Patch* flat = AddFlat(object, 4, 3, 0.5f, 2.0f, -1.0f, 3.0f);
  Bounds bounds;
  ASSERT_TRUE(object.ProjectPatchUV(flat, bounds, Request(0, 2), &recorder));
  for (uint32_t p = 0; p < flat->GetPointCount(); ++p) {
    EXPECT_EQ(flat->GetUV(p)[0], flat->GetPosition(p)[0]);
    EXPECT_EQ(flat->GetUV(p)[1], flat->GetPosition(p)[1]);
    EXPECT_TRUE(recorder.Notified(flat, p));
  }
  EXPECT_EQ(bounds.umin, -1.0f);
  EXPECT_EQ(bounds.umax, 0.5f);
  EXPECT_EQ(bounds.vmax, 7.0f);

  // Eight columns round a unit circle about z, three lines up.
  Patch* tube = AddPatch(object, 8, 3, [](uint32_t c, uint32_t l, float p[3]) {
    const double t = 2 * kPi * c / 8 - kPi * 0.9;
    p[0] = float(std::cos(t)), p[1] = float(std::sin(t)), p[2] = float(l);
  });
  ASSERT_TRUE(object.ProjectPatchUV(tube, bounds, Request(1, 2), &recorder));
  EXPECT_NEAR(bounds.distance, 1.0, 1e-6);
  for (uint32_t p = 0; p < tube->GetPointCount(); ++p) {
    const float* x = tube->GetPosition(p);
    EXPECT_NEAR(tube->GetUV(p)[0], std::atan2(-x[1], x[0]), 1e-5) << p;
    EXPECT_EQ(tube->GetUV(p)[1], x[2]);
  }
}

std::unique_ptr<MirelGL::MGLImage> NewImage(int32_t w, int32_t h) {
  std::unique_ptr<MirelGL::MGLImage> image(new MirelGL::MGLImage);
  EXPECT_EQ(image->CreateImage(w, h, MirelGL::formatARGB, 32, 0), 0);
  return image;
}

TEST(MeshEditorUVMappingTest, TextureSizeComesFromMaterialZero) {
  S3DMeshEditorObject object;
  Recorder recorder(object);
  int32_t w = 0, h = 0;
  object.GetMappingTextureSize(&recorder, &w, &h);  // no material
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  object.GetMappingTextureSize(nullptr, &w, &h);  // the object links nowhere
  EXPECT_EQ(w, 1);
  MirelGL::S3DMaterial material;
  recorder.material = &material;
  object.GetMappingTextureSize(&recorder, &w, &h);  // no image
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  auto second = NewImage(16, 8);
  material.SetTexture(second.get(), 2, MirelGL::textureMain, 1, 0, nullptr);
  object.GetMappingTextureSize(&recorder, &w, &h);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  auto first = NewImage(64, 32);
  material.SetTexture(first.get(), 0, MirelGL::textureMain, 1, 0, nullptr);
  object.GetMappingTextureSize(&recorder, &w, &h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 32);
  material.SetTexture(nullptr, 0, MirelGL::textureMain, 1, 0, nullptr);
  material.SetTexture(nullptr, 2, MirelGL::textureMain, 1, 0, nullptr);
}

TEST(MeshEditorUVMappingTest, LayoutCentresEveryIslandOrPacksThem) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Recorder recorder(object);
    MirelGL::S3DMaterial material;
    auto image = NewImage(64, 32);
    material.SetTexture(image.get(), 0, MirelGL::textureMain, 1, 0, nullptr);
    recorder.material = &material;
    Patch* big = AddFlat(object, 3, 3);               // 2 x 2
    Patch* small = AddFlat(object, 2, 2, 1, 1, 5, 5);  // 1 x 1 at (5, 5)
    // Centred: s = min(64 / 2, 32 / 2) = 16; both centres on (32, 16).
    object.MapUV(Request(0, 2), &recorder);
    EXPECT_EQ(UV(*big, 0), (std::vector<float>{16, 0}));
    EXPECT_EQ(UV(*big, 8), (std::vector<float>{48, 32}));
    EXPECT_EQ(UV(*small, 0), (std::vector<float>{24, 8}));
    EXPECT_EQ(UV(*small, 3), (std::vector<float>{40, 24}));

    // Packed: islands side by side without overlap, inside the texture.
    Param pack = Request(0, 2);
    pack.m_bPack = 1;
    object.MapUV(pack, &recorder);
    const float* b0 = big->GetUV(0);
    const float* b1 = big->GetUV(8);
    const float* s0 = small->GetUV(0);
    const float* s1 = small->GetUV(3);
    const bool apart = s0[0] >= b1[0] - 1e-4f || s1[0] <= b0[0] + 1e-4f || s0[1] >= b1[1] - 1e-4f ||
                       s1[1] <= b0[1] + 1e-4f;
    EXPECT_TRUE(apart);
    for (const float* uv : {b0, b1, s0, s1}) {
      EXPECT_GE(uv[0], 0.0f);
      EXPECT_LE(uv[0], 64.0f);
      EXPECT_GE(uv[1], 0.0f);
      EXPECT_LE(uv[1], 32.0f);
    }
    // The island keeps its shape: the small one is half the big one's size.
    EXPECT_NEAR((s1[0] - s0[0]) * 2, b1[0] - b0[0], 1e-3);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorUVMappingTest, OnePackedIslandKeepsOneCellOfMargin) {
  S3DMeshEditorObject object;
  Recorder recorder(object);
  MirelGL::S3DMaterial material;
  auto image = NewImage(100, 50);
  material.SetTexture(image.get(), 0, MirelGL::textureMain, 1, 0, nullptr);
  recorder.material = &material;
  Patch* patch = AddFlat(object, 3, 2, 1, 0.5f, 7, 7);  // 2 x 0.5
  Param pack = Request(0, 2);
  pack.m_bPack = 1;
  object.MapUV(pack, &recorder);
  // E = 500: a 1000 x 250 cell; X + 2 = 1001, Y + 2 = 251; the scale is
  // E x min(100 / 1001, 50 / 251).
  const double O = 500 * std::fmin(100.0 / 1001, 50.0 / 251);
  EXPECT_NEAR(patch->GetUV(0)[0], 0, 1e-4);
  EXPECT_NEAR(patch->GetUV(0)[1], 0, 1e-4);
  EXPECT_NEAR(patch->GetUV(5)[0], 2 * O, 1e-3);
  EXPECT_NEAR(patch->GetUV(5)[1], 0.5 * O, 1e-3);
  // One cell (100 / 1001 of the width) is left on the far side.
  EXPECT_NEAR(100 - patch->GetUV(5)[0], 100.0 / 1001, 1e-3);
  for (uint32_t p = 0; p < 6; ++p) EXPECT_TRUE(recorder.Notified(patch, p));
}

TEST(MeshEditorUVMappingTest, AnEmptyStripSplitsTheIslands) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    Patch* patch = AddFlat(object, 5, 2);
    patch->SetFaceMap(patch->IndexOf(2, 0), 0);  // column strip 2 has no face
    Bounds bounds;
    ASSERT_TRUE(object.UnfoldPatchUV(patch, bounds, Request(3), nullptr));
    // Island 1: columns 0-2 in cell u 0..2; island 2: columns 3-4 in u 2..3;
    // both in v 0..1, at 0.98 of the cell, centred.
    const float expectU[5] = {0.02f, 1.0f, 1.98f, 2.01f, 2.99f};
    for (uint32_t c = 0; c < 5; ++c) {
      EXPECT_NEAR(patch->GetUV(patch->IndexOf(c, 0))[0], expectU[c], 1e-5) << c;
      EXPECT_NEAR(patch->GetUV(patch->IndexOf(c, 0))[1], 0.01, 1e-5);
      EXPECT_NEAR(patch->GetUV(patch->IndexOf(c, 1))[1], 0.99, 1e-5);
    }
    EXPECT_NEAR(bounds.umin, 0.02, 1e-5);
    EXPECT_NEAR(bounds.umax, 2.99, 1e-5);
    EXPECT_EQ(bounds.distance, 1.0);
    // No face at all: no island.
    for (uint32_t c = 0; c < 4; ++c) patch->SetFaceMap(patch->IndexOf(c, 0), 0);
    EXPECT_FALSE(object.UnfoldPatchUV(patch, bounds, Request(3), nullptr));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(MeshEditorUVMappingTest, SelectedOnlyKeepsEveryOtherPoint) {
  const uint32_t modes[] = {0, 1, 3, 4, 5};
  for (uint32_t mode : modes) {
    SCOPED_TRACE(mode);
    S3DMeshEditorObject object;
    Recorder recorder(object);
    Patch* a = AddPatch(object, 4, 3, [](uint32_t c, uint32_t l, float p[3]) {
      p[0] = float(c), p[1] = float(l), p[2] = 0.1f * c * c;
    });
    Patch* b = AddFlat(object, 2, 2);
    for (Patch* patch : {a, b})
      for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
        const float uv[2] = {-7.0f, float(p)};
        patch->SetUV(p, uv);
      }
    SelectSet sel;
    for (uint32_t p : {1u, 5u, 6u}) sel.Add(SelectPoint(a, p, 1.0f));
    sel.Sort();
    object.SetSelectPoints(sel);
    object.UpdateSelectByPoints();
    Param request = Request(mode, 2);
    request.m_bSelectedOnly = 1;
    object.MapUV(request, &recorder);
    for (uint32_t p = 0; p < a->GetPointCount(); ++p) {
      const bool selected = p == 1 || p == 5 || p == 6;
      EXPECT_EQ(a->GetUV(p)[0] != -7.0f, selected) << p;
      EXPECT_EQ(recorder.Notified(a, p), selected) << p;
      if (!selected) {
        EXPECT_EQ(a->GetUV(p)[1], float(p));
      }
    }
    for (uint32_t p = 0; p < b->GetPointCount(); ++p) EXPECT_EQ(UV(*b, p), (std::vector<float>{-7.0f, float(p)}));
    EXPECT_TRUE(recorder.notified.size() >= 3);
  }
}

bool AllFinite(const Patch& patch) {
  for (uint32_t p = 0; p < patch.GetPointCount(); ++p)
    if (!std::isfinite(patch.GetUV(p)[0]) || !std::isfinite(patch.GetUV(p)[1])) return false;
  return true;
}

// One-line patches, patches seen edge-on, collapsed grids: every extent 0.
// The layout divided by zero and converted the infinite cell sizes to
// integers; now a zero extent counts as 1.
TEST(MeshEditorUVMappingTest, DegenerateIslandsGiveFiniteCoordinates) {
  const uint64_t before = UsedBlocks();
  {
    const struct {
      const char* name;
      uint32_t mode, axis;
      uint8_t pack;
    } rows[] = {
        {"planar z centred", 0, 2, 0}, {"planar z packed", 0, 2, 1}, {"planar x centred", 0, 0, 0},
        {"planar x packed", 0, 0, 1},  {"cylinder packed", 1, 2, 1}, {"sphere centred", 2, 1, 0},
        {"grid", 3, 2, 1},             {"cross", 4, 2, 0},           {"plane", 5, 2, 1},
    };
    for (const auto& r : rows) {
      SCOPED_TRACE(r.name);
      Param request = Request(r.mode, r.axis);
      request.m_bPack = r.pack;
      // Each shape alone, so that no other island gives the layout an extent.
      for (int shape = 0; shape < 3; ++shape) {
        SCOPED_TRACE(shape);
        S3DMeshEditorObject object;
        Patch* patch = shape == 0 ? AddFlat(object, 4, 1)  // one line
                       : shape == 1
                           ? AddPatch(object, 3, 3, [](uint32_t, uint32_t, float p[3]) { p[0] = p[1] = p[2] = 2; })
                           : AddPatch(object, 2, 3, [](uint32_t, uint32_t l, float p[3]) {
                               p[0] = 0, p[1] = float(l), p[2] = float(l);  // edge-on along x
                             });
        object.MapUV(request, nullptr);
        EXPECT_TRUE(AllFinite(*patch));
      }
    }
    // A position that is no number leaves its island as projected, and the
    // others are laid out as without it.
    S3DMeshEditorObject object;
    Patch* good = AddFlat(object, 3, 3);
    Patch* bad = AddFlat(object, 2, 2);
    const float nan[3] = {NAN, 0, 0};
    bad->SetPosition(1, nan);
    Param pack = Request(0, 2);
    pack.m_bPack = 1;
    object.MapUV(pack, nullptr);
    EXPECT_TRUE(AllFinite(*good));
    EXPECT_NEAR(good->GetUV(8)[0], 1000.0 / 1001, 1e-4);
    EXPECT_EQ(bad->GetUV(0)[0], 0.0f);  // as projected
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// The reference cross on a curved sheet: every island inside its cell, no
// number lost, and the reference line laid out with its 3D lengths (one
// scale for all its segments).
TEST(MeshEditorUVMappingTest, ReferenceCrossKeepsItsIslandInsideTheCell) {
  const uint64_t before = UsedBlocks();
  {
    S3DMeshEditorObject object;
    // A saddle, 7 x 5, with an empty column strip 4: two islands.
    Patch* patch = AddPatch(object, 7, 5, [](uint32_t c, uint32_t l, float p[3]) {
      const double x = c * 0.7, y = l * 0.5;
      p[0] = float(x), p[1] = float(y), p[2] = float(0.3 * (x - 2) * (y - 1));
    });
    for (uint32_t l = 0; l < 4; ++l) patch->SetFaceMap(patch->IndexOf(4, l), 0);
    Bounds bounds;
    ASSERT_TRUE(object.UnfoldPatchUV(patch, bounds, Request(4), nullptr));
    EXPECT_TRUE(AllFinite(*patch));
    // The cells: the runs' mean strip widths side by side (strips 0-3 and
    // 5), one line run.
    auto stripWidth = [&](uint32_t s) {
      double sum = 0;
      for (uint32_t l = 0; l < 5; ++l) {
        const float* a = patch->GetPosition(patch->IndexOf(s, l));
        const float* b = patch->GetPosition(patch->IndexOf(s + 1, l));
        sum += std::sqrt(std::pow(double(b[0]) - a[0], 2) + std::pow(double(b[1]) - a[1], 2) +
                         std::pow(double(b[2]) - a[2], 2));
      }
      return sum / 5;
    };
    auto lineHeight = [&](uint32_t s) {
      double sum = 0;
      for (uint32_t c = 0; c < 7; ++c) {
        const float* a = patch->GetPosition(patch->IndexOf(c, s));
        const float* b = patch->GetPosition(patch->IndexOf(c, s + 1));
        sum += std::sqrt(std::pow(double(b[0]) - a[0], 2) + std::pow(double(b[1]) - a[1], 2) +
                         std::pow(double(b[2]) - a[2], 2));
      }
      return sum / 7;
    };
    const double w1 = stripWidth(0) + stripWidth(1) + stripWidth(2) + stripWidth(3), w2 = stripWidth(5);
    double h = 0;
    for (uint32_t s = 0; s < 4; ++s) h += lineHeight(s);
    for (uint32_t l = 0; l < 5; ++l)
      for (uint32_t c = 0; c < 7; ++c) {
        const float* uv = patch->GetUV(patch->IndexOf(c, l));
        const double lo = c <= 4 ? 0 : w1, hi = c <= 4 ? w1 : w1 + w2;
        EXPECT_GE(uv[0], lo - 1e-5) << c << "," << l;
        EXPECT_LE(uv[0], hi + 1e-5) << c << "," << l;
        EXPECT_GE(uv[1], -1e-5);
        EXPECT_LE(uv[1], h + 1e-5);
      }
    // Island 1's reference line is laid out straight (one v) and keeps the
    // ratios of its 3D segment lengths (one scale for all of them).
    int32_t jr = -1;
    for (uint32_t l = 0; l < 5 && jr < 0; ++l) {
      bool straight = true;
      for (uint32_t c = 1; c <= 4; ++c)
        straight = straight && std::fabs(patch->GetUV(patch->IndexOf(c, l))[1] - patch->GetUV(patch->IndexOf(0, l))[1]) < 1e-5;
      if (straight) jr = int32_t(l);
    }
    ASSERT_GE(jr, 0);
    double ratio = -1;
    for (uint32_t c = 0; c < 4; ++c) {
      const float* a = patch->GetUV(patch->IndexOf(c, jr));
      const float* b = patch->GetUV(patch->IndexOf(c + 1, jr));
      const float* pa = patch->GetPosition(patch->IndexOf(c, jr));
      const float* pb = patch->GetPosition(patch->IndexOf(c + 1, jr));
      const double uvLen = std::hypot(double(b[0]) - a[0], double(b[1]) - a[1]);
      const double len = std::sqrt(std::pow(double(pb[0]) - pa[0], 2) + std::pow(double(pb[1]) - pa[1], 2) +
                                   std::pow(double(pb[2]) - pa[2], 2));
      if (ratio < 0) ratio = uvLen / len;
      EXPECT_NEAR(uvLen / len, ratio, 1e-4) << c;
    }
    EXPECT_GT(ratio, 0.0);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// A cap: line 0 collapsed into one point (a degenerate group), the patch
// wrapping round its columns. With pole handling the island becomes a fan
// round the pole, inside its cell.
TEST(MeshEditorUVMappingTest, PoleHandlingUnfoldsAFan) {
  for (uint8_t pole : {uint8_t{0}, uint8_t{1}}) {
    SCOPED_TRACE(int(pole));
    S3DMeshEditorObject object;
    const uint32_t C = 8, L = 4;
    Patch* patch = AddPatch(
        object, C, L,
        [](uint32_t c, uint32_t l, float p[3]) {
          const double t = 2 * kPi * c / 8, r = 0.4 * l;
          p[0] = float(r * std::cos(t)), p[1] = float(r * std::sin(t)), p[2] = float(-0.2 * l);
        },
        Patch::PATCH_WRAP_COLUMNS);
    std::vector<uint32_t> polePoints;
    for (uint32_t c = 0; c < C; ++c) polePoints.push_back(c);
    patch->MakeDegenerateGroup(0, polePoints.data(), C);
    Param request = Request(4);
    request.m_bPoleHandling = pole;
    Bounds bounds;
    ASSERT_TRUE(object.UnfoldPatchUV(patch, bounds, request, nullptr));
    EXPECT_TRUE(AllFinite(*patch));
    if (pole) {
      // Every pole point at one spot, the centre of the fan; the rings
      // round it at growing distances.
      for (uint32_t c = 1; c < C; ++c) EXPECT_EQ(UV(*patch, c), UV(*patch, 0));
      const float* centre = patch->GetUV(0);
      double last = 0;
      for (uint32_t l = 1; l < L; ++l) {
        const float* uv = patch->GetUV(patch->IndexOf(0, l));
        const double r = std::hypot(double(uv[0]) - centre[0], double(uv[1]) - centre[1]);
        EXPECT_GT(r, last);
        last = r;
        for (uint32_t c = 1; c < C; ++c) {
          const float* q = patch->GetUV(patch->IndexOf(c, l));
          EXPECT_NEAR(std::hypot(double(q[0]) - centre[0], double(q[1]) - centre[1]), r, 1e-4 * (1 + r));
        }
      }
    }
    // Inside the one cell: eight strips of the mean chord wide, three of
    // the slant high.
    double chord = 0;
    for (uint32_t l = 0; l < L; ++l) chord += 2 * 0.4 * l * std::sin(kPi / 8) / L;
    const double cellW = 8 * chord, cellH = 3 * std::sqrt(0.4 * 0.4 + 0.2 * 0.2);
    EXPECT_GE(bounds.umin, -1e-4);
    EXPECT_GE(bounds.vmin, -1e-4);
    EXPECT_LE(bounds.umax, cellW + 1e-4);
    EXPECT_LE(bounds.vmax, cellH + 1e-4);
  }
}

// The best-fit plane of a tilted flat sheet: distances keep one scale.
TEST(MeshEditorUVMappingTest, BestPlaneOfATiltedSheetIsAnIsometry) {
  S3DMeshEditorObject object;
  Patch* patch = AddPatch(object, 4, 6, [](uint32_t c, uint32_t l, float p[3]) {
    // Columns along (1, 1, 0) / sqrt 2, lines along (1, -1, 2) / sqrt 6.
    const double u = c * 1.0, v = l * 0.5;
    p[0] = float(u / std::sqrt(2) + v / std::sqrt(6));
    p[1] = float(u / std::sqrt(2) - v / std::sqrt(6));
    p[2] = float(2 * v / std::sqrt(6));
  });
  Bounds bounds;
  ASSERT_TRUE(object.UnfoldPatchUV(patch, bounds, Request(5), nullptr));
  double ratio = -1;
  for (uint32_t a = 0; a < patch->GetPointCount(); a += 5)
    for (uint32_t b = a + 1; b < patch->GetPointCount(); b += 3) {
      const float* pa = patch->GetPosition(a);
      const float* pb = patch->GetPosition(b);
      const double len = std::sqrt(std::pow(double(pb[0]) - pa[0], 2) + std::pow(double(pb[1]) - pa[1], 2) +
                                   std::pow(double(pb[2]) - pa[2], 2));
      const double uvLen = std::hypot(double(patch->GetUV(b)[0]) - patch->GetUV(a)[0],
                                      double(patch->GetUV(b)[1]) - patch->GetUV(a)[1]);
      if (ratio < 0) ratio = uvLen / len;
      EXPECT_NEAR(uvLen / len, ratio, 1e-4);
    }
  // Fitted at 0.95 into the 3 x 2.5 cell.
  EXPECT_NEAR(std::fmax(bounds.umax - bounds.umin, bounds.vmax - bounds.vmin) / 3.0, 0.95, 1e-4);
}

// Every mode through the item's bridge: the follower, told of every
// changed point, ends with the same coordinates.
TEST(MeshEditorUVMappingTest, MappingThroughABridgeKeepsALinkedEditorIdentical) {
  const uint64_t before = UsedBlocks();
  for (uint32_t mode = 0; mode < 6; ++mode)
    for (uint8_t pack : {uint8_t{0}, uint8_t{1}}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " pack " << int(pack));
      Item item;
      item.follower.owner = &item;
      for (int n = 0; n < 2; ++n) {
        Patch* patch = item.object.CreatePatch();
        FillGrid(*patch, 4, 3);
        for (uint32_t p = 0; p < patch->GetPointCount(); ++p) {
          const float xyz[3] = {float(p % 4) + n * 5.0f, float(p / 4), 0.2f * (p % 3)};
          patch->SetPosition(p, xyz);
        }
        item.AddPatch(patch);
      }
      item.object.S3DMeshEditor::GetPatchAt(1)->SetFaceMap(1, 0);
      Param request = Request(mode, 1);
      request.m_bPack = pack;
      item.object.MapUV(request, &item);
      ExpectSame(item.object, item.follower.editor);
      for (uint32_t i = 0; i < 2; ++i) EXPECT_TRUE(PatchInvariants(*item.object.S3DMeshEditor::GetPatchAt(i)));
    }
  EXPECT_EQ(UsedBlocks(), before);
}

}  // namespace
}  // namespace meshedit_test
