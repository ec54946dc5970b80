// The modifiers as a hostile user drives them: reaches as large as the mesh
// and crowded points in the array's anchor search (the literal search is the
// oracle, and the work stays n log n), point totals no primitive holds,
// properties at NaN, infinities and extremes, saved forms read back and
// written again, a chain run a second time and after a reload.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/mirelglx/render/modifier/s3d_mesh_editor_item.h"
#include "common/mirelglx/render/modifier/s3d_mesh_modifiers.h"
#include "common/mirelglx/render/modifier/s3d_point_welder.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_xml_document.h"
#include "tests/mirelglx/render/modifier/modifier_fixtures.h"
#include "tests/support/cpu_clock.h"

namespace MirelGL {
namespace s3d_modifier_misuse_test {

using namespace modifier_test;

// Points of one of several shapes: spread, in one tight cluster (many
// repeated), all at scales so small that gap 0 keys them alike.
std::vector<float> Points(std::mt19937& random, int shape, size_t n) {
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  std::uniform_int_distribution<int> pick(0, 7);
  std::vector<float> out;
  for (size_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      float v = unit(random);
      if (shape == 1) v = pick(random) < 6 ? 0.5f : 0.5f + 1e-6f * v;
      if (shape == 2) v *= 1e-16f;
      if (shape == 3) v = float(pick(random)) * 0.25f;  // a lattice: ties
      out.push_back(v);
    }
  return out;
}

TEST(ModifierMisuseTest, AnchorsAtEveryReachAreTheLiteralSearchs) {
  std::mt19937 random(2380);
  const float inf = std::numeric_limits<float>::infinity();
  for (float g : {0.0f, 1e-3f, 0.0625f, 4.0f, 1e6f, 1e30f, inf})
    for (int shape = 0; shape < 4; ++shape) {
      std::vector<float> anchors = Points(random, shape, 300), targets = Points(random, shape, 200);
      anchors.insert(anchors.end(), anchors.begin(), anchors.begin() + 150);  // repeated anchors
      targets.insert(targets.end(), anchors.begin() + 30, anchors.begin() + 90);  // targets on anchors
      std::vector<int32_t> found;
      S3DArrayMesh::FindAnchors(anchors, targets, g, found);
      ASSERT_EQ(found, LiteralAnchors(anchors, targets, g)) << "g " << g << " shape " << shape;
    }
}

// The processor time of this thread: the bounds below guard against
// quadratic work, and other programs on the machine do not move it.
double Seconds() { return test_support::ThreadCpuSeconds(); }

TEST(ModifierMisuseTest, AnchorSearchIsNotQuadraticForAnyReachOrCrowding) {
  // 40,000 points against each other: the quadratic form is 1.6e9 distance
  // tests (seconds, minutes under the sanitizer).
  std::mt19937 random(238);
  const struct {
    int shape;
    float g;
  } rows[] = {{0, 1e4f}, {0, std::numeric_limits<float>::infinity()}, {1, 1e-2f}, {2, 0.0f}, {2, 1.0f}, {3, 1.0f}};
  for (const auto& row : rows) {
    const std::vector<float> anchors = Points(random, row.shape, 40000);
    std::vector<float> targets = anchors;
    for (float& v : targets) v += 1e-3f;
    const double start = Seconds();
    std::vector<int32_t> found;
    S3DArrayMesh::FindAnchors(anchors, targets, row.g, found);
    const double seconds = Seconds() - start;
    EXPECT_LT(seconds, 2.0) << "shape " << row.shape << " g " << row.g;
    // Spot checks against the literal search on a few targets: the same
    // anchor, or (where thousands of anchors lie within the rounding of one
    // distance) one at the same distance to 1e-6.
    for (size_t t : {size_t{0}, size_t{17}, size_t{39999}}) {
      const std::vector<float> one(targets.begin() + 3 * t, targets.begin() + 3 * t + 3);
      const int32_t literal = LiteralAnchors(anchors, one, row.g)[0];
      ASSERT_EQ(found[t] >= 0, literal >= 0) << "shape " << row.shape << " target " << t;
      if (found[t] == literal || literal < 0) continue;
      auto d = [&](int32_t a) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += (double(one[k]) - anchors[3 * a + k]) * (double(one[k]) - anchors[3 * a + k]);
        return s;
      };
      EXPECT_NEAR(d(found[t]), d(literal), 1e-6 * d(literal)) << "shape " << row.shape << " target " << t;
    }
  }
}

TEST(ModifierMisuseTest, ArrayCopiesHoldNoMorePointsThanOnePrimitive) {
  // (Through the modifier this needs more than 2^24 points: the rule is
  // checked on its own.)
  const uint64_t limit = MeshLimits::kMaxPrimitiveVertices;
  const struct {
    int32_t count;
    uint64_t points;
    uint32_t copies;
  } rows[] = {{3, 0, 3},           {-7, 10, 0},          {1 << 20, 4, 1024},   {1 << 20, limit / 1000, 1000},
              {2, limit, 1},       {5, limit + 1, 1},    {1024, 16512, uint32_t(limit / 16512)},
              {std::numeric_limits<int32_t>::max(), 1, 1024}, {std::numeric_limits<int32_t>::min(), 1, 0}};
  for (const auto& row : rows)
    EXPECT_EQ(S3DArrayMesh::CopyCount(row.count, row.points), row.copies) << row.count << " x " << row.points;
}

// A small editor: a bent 4 x 3 grid with one weight layer, updated.
void Fill(Editor& e) {
  e.InsertWeightLayer(0, u"腕右");
  Patch* p = AddGrid(e, u"strip", 4, 3, [](uint32_t c, uint32_t l) {
    return std::vector<float>{0.5f * c, 0.25f * l, 0.125f * c * c};
  });
  for (uint32_t k = 0; k < p->GetPointCount(); ++k) p->SetWeight(k, 0, 0.0625f * k);
  e.Update(Editor::BuildOptions{});
}

bool AllFinite(const Editor& e) {
  for (uint32_t i = 0; i < e.GetPatchCount(); ++i) {
    const Patch* p = e.GetPatchAt(i);
    for (uint32_t k = 0; k < p->GetPointCount(); ++k)
      for (int c = 0; c < 3; ++c)
        if (!std::isfinite(p->GetPosition(k)[c]) || !std::isfinite(p->GetNormal(k)[c])) return false;
  }
  return true;
}

TEST(ModifierMisuseTest, PropertiesAtNoNumberInfinityAndExtremesKeepTheMeshValid) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double values[] = {nan, inf, -inf, 1e308, -1e308, 1e-320, 0.0, -1.0};
  const uint64_t before = UsedBlocks();
  {
    auto* item = new S3DMeshEditorSerializer;
    Fill(item->GetEditorObject());
    struct Row {
      const char* name;
      std::function<S3DSceneComposer::Controller*(double)> make;
    };
    const Row rows[] = {
        {"mirror base", [](double v) {
           auto* c = new S3DMirrorMeshController;
           c->SetVector(0, S3DVector{v, v, v});
           return c;
         }},
        {"mirror gap", [](double v) {
           auto* c = new S3DMirrorMeshController;
           c->SetScalar(3, v);
           return c;
         }},
        {"array angle and gap", [](double v) {
           auto* c = new S3DArrayMeshController;
           c->SetInteger(3, 3);
           c->SetScalar(9, v);
           c->SetScalar(12, v);
           return c;
         }},
        {"array steps", [](double v) {
           auto* c = new S3DArrayMeshController;
           c->SetInteger(3, 3);
           c->SetVector(6, S3DVector{v, 0.0, v});
           c->SetVector(10, S3DVector{v, v, 1.0});
           c->SetVector(7, S3DVector{v, v, v});
           c->SetScalar(12, 1.0);
           return c;
         }},
        {"morph blend", [](double v) {
           auto* c = new S3DMorphMeshController;
           Fill(c->GetTarget());
           c->SetScalar(1, v);
           return c;
         }},
        {"normal coverage", [](double v) {
           auto* c = new S3DNormalMeshController;
           c->SetScalar(2, v);
           return c;
         }},
        {"displacement scale and base", [](double v) {
           auto* c = new S3DDisplacementMeshController;
           c->SetScalar(1, v);
           c->SetScalar(2, v);
           return c;
         }},
        {"reduction strength", [](double v) {
           auto* c = new S3DSimpleMeshReductionController;
           c->SetScalar(0, v);
           c->SetInteger(1, std::isnan(v) ? std::numeric_limits<int32_t>::max() : -5);
           return c;
         }},
    };
    for (const Row& row : rows)
      for (double v : values) {
        S3DSceneComposer::Controller* c = row.make(v);
        ASSERT_EQ(item->GetControllerCount(), 0u);
        item->AddController(c);
        item->ProcessPendingControllers();
        S3DMeshEditor* work = item->GetEditor();
        S3DMeshEditor* holder = nullptr;
        EXPECT_TRUE(item->RunControllerChain(nullptr, work, holder)) << row.name << " " << v;
        ASSERT_NE(work, nullptr);
        work->Update(Editor::BuildOptions{});
        EXPECT_TRUE(EditorInvariants(*work)) << row.name << " " << v;
        if (std::isfinite(v) && std::fabs(v) <= 1.0) {
          EXPECT_TRUE(AllFinite(*work)) << row.name << " " << v;
        }
        delete holder;
        item->RemoveController(0);
        item->ProcessPendingControllers();
      }
    delete static_cast<S3DScene::Item*>(item);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

std::unique_ptr<MSystem::SXMLDocument> Parse(const std::u16string& xml) {
  auto doc = std::make_unique<MSystem::SXMLDocument>();
  EXPECT_EQ(doc->ParseText(xml.c_str(), nullptr), 0);
  return doc;
}

MSystem::SXMLDocument* Root(MSystem::SXMLDocument& doc) {
  for (uint32_t i = 0; i < doc.GetChildCount(); ++i)
    if (doc.GetChildAt(i)->GetTagType() == 1) return doc.GetChildAt(i);
  return nullptr;
}

std::u16string Written(S3DSceneComposer::Controller& c) {
  MSystem::SXMLDocument element;
  EXPECT_EQ(c.WriteElement(0, element, 0), 0);
  return composer_test::XmlText(element);
}

// The saved form read into a fresh controller of the same class.
S3DSceneComposer::Controller* Reloaded(S3DSceneComposer::Controller& c) {
  ZSLObject* made = c.GetRuntimeClass()->m_pfnCreateObject ? c.GetRuntimeClass()->m_pfnCreateObject() : nullptr;
  auto* fresh = made ? static_cast<S3DSceneComposer::Controller*>(made->DynamicCast(&S3DSceneComposer::Controller::m_RuntimeClass))
                     : nullptr;
  if (!fresh) return nullptr;
  composer_test::TestComposer composer;
  auto doc = Parse(Written(c));
  EXPECT_EQ(fresh->ReadElement(&composer, nullptr, *Root(*doc)), 0);
  return fresh;
}

// A closed box of six 3 x 3 faces, outward.
void AddBox(Editor& e, const float lo[3], const float hi[3]) {
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      const int b = (axis + 1) % 3, c = (axis + 2) % 3;
      AddGrid(e, u"box", 3, 3, [&](uint32_t i, uint32_t j) {
        std::vector<float> x(3);
        x[axis] = side ? hi[axis] : lo[axis];
        const float s = float(i) / 2, t = float(j) / 2;
        x[b] = lo[b] + (hi[b] - lo[b]) * (side ? t : s);
        x[c] = lo[c] + (hi[c] - lo[c]) * (side ? s : t);
        return x;
      });
    }
}

// Every modifier with non-default settings, names outside the basic plane
// and characters whose second Shift-JIS byte is a backslash.
std::vector<S3DSceneComposer::Controller*> EveryModifier() {
  const float lo[3] = {0.3f, 0.2f, 0.1f}, hi[3] = {1.4f, 1.3f, 1.2f};
  auto* mirror = new S3DMirrorMeshController;
  mirror->SetVector(0, S3DVector{0.25, 0.0, 0.0});
  mirror->SetScalar(3, 0.125);
  mirror->SetString(5, u"match_end");
  mirror->SetString(6, u"\U00020BB7表");
  mirror->SetString(7, u"\U0001F600ソ");
  auto* array = new S3DArrayMeshController;
  array->SetInteger(3, 2);
  array->SetString(8, u"z");
  array->SetScalar(9, 7.5);
  array->SetVector(6, S3DVector{0.0, 0.75, 0.0});
  array->SetScalar(12, 0.01);
  auto* morph = new S3DMorphMeshController;
  Fill(morph->GetTarget());
  morph->SetScalar(1, -0.375);
  morph->SetBoolean(2, false);
  auto* normal = new S3DNormalMeshController;
  normal->SetString(0, u"\U00020BB7表");
  normal->SetVector(1, S3DVector{0.0, 1.0, 0.0});
  normal->SetScalar(2, 0.5);
  auto* displacement = new S3DDisplacementMeshController;
  displacement->SetString(0, u"腕右");
  displacement->SetScalar(1, 0.25);
  displacement->SetScalar(2, 0.125);
  auto* boolean = new S3DBooleanMeshController;
  AddBox(boolean->GetOperand(), lo, hi);
  boolean->SetString(1, u"cut");
  boolean->SetInteger(3, 2);
  auto* reduction = new S3DSimpleMeshReductionController;
  reduction->SetScalar(0, 0.25);
  reduction->SetInteger(1, 2);
  auto* baked = new S3DBakedMeshController;
  Fill(baked->GetBaked());
  return {mirror, array, morph, normal, displacement, boolean, reduction, baked};
}

TEST(ModifierMisuseTest, EverySavedFormReadsBackAndWritesTheSame) {
  const uint64_t before = UsedBlocks();
  {
    for (S3DSceneComposer::Controller* c : EveryModifier()) {
      const std::u16string first = Written(*c);
      S3DSceneComposer::Controller* again = Reloaded(*c);
      ASSERT_NE(again, nullptr) << c->GetClassName();
      EXPECT_EQ(Written(*again), first) << c->GetClassName();
      // And once more from the copy (a second reload).
      S3DSceneComposer::Controller* third = Reloaded(*again);
      EXPECT_EQ(Written(*third), first) << c->GetClassName();
      delete third;
      delete again;
      delete c;
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// What a chain leaves: names, sizes, positions and texture coordinates.
uint64_t Digest(const Editor& e) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](const void* data, size_t size) {
    for (size_t i = 0; i < size; ++i) h = (h ^ static_cast<const unsigned char*>(data)[i]) * 0x100000001b3ull;
  };
  for (uint32_t i = 0; i < e.GetPatchCount(); ++i) {
    const Patch* p = e.GetPatchAt(i);
    mix(p->GetName().GetString(), p->GetName().GetLength() * sizeof(char16_t));
    const uint32_t sizes[4] = {p->GetColumns(), p->GetLines(), p->GetPointCount(), p->GetFlags()};
    mix(sizes, sizeof sizes);
    mix(p->Positions().GetData(), p->Positions().GetLength() * sizeof(float) * 3);
    mix(p->UVs().GetData(), p->UVs().GetLength() * sizeof(float) * 2);
  }
  return h;
}

TEST(ModifierMisuseTest, AChainRunTwiceAndAfterAReloadGivesTheSameMesh) {
  const uint64_t before = UsedBlocks();
  {
    const float lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    auto run = [](S3DMeshEditorSerializer& item, uint32_t* patches) {
      S3DMeshEditor* work = item.GetEditor();
      S3DMeshEditor* holder = nullptr;
      EXPECT_TRUE(item.RunControllerChain(nullptr, work, holder));
      const uint64_t d = work ? Digest(*work) : 0;
      if (patches) *patches = work ? work->GetPatchCount() : 0;
      if (work) {
        EXPECT_TRUE(EditorInvariants(*work));
      }
      delete holder;
      return d;
    };
    auto* item = new S3DMeshEditorSerializer;
    AddBox(item->GetEditorObject(), lo, hi);
    std::vector<S3DSceneComposer::Controller*> all = EveryModifier();
    // mirror -> array -> boolean -> reduction.
    for (size_t k : {size_t{0}, size_t{1}, size_t{5}, size_t{6}}) item->AddController(all[k]);
    for (size_t k : {size_t{2}, size_t{3}, size_t{4}, size_t{7}}) delete all[k];
    item->ProcessPendingControllers();
    uint32_t patches = 0;
    const uint64_t first = run(*item, &patches);
    EXPECT_GT(patches, 0u);
    EXPECT_EQ(run(*item, nullptr), first) << "a second frame";
    auto* reloaded = new S3DMeshEditorSerializer;
    AddBox(reloaded->GetEditorObject(), lo, hi);
    for (uint32_t i = 0; i < item->GetControllerCount(); ++i) reloaded->AddController(Reloaded(*item->GetController(i)));
    reloaded->ProcessPendingControllers();
    EXPECT_EQ(run(*reloaded, nullptr), first) << "after a reload";
    delete static_cast<S3DScene::Item*>(reloaded);
    delete static_cast<S3DScene::Item*>(item);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(ModifierMisuseTest, HeldMeshBlocksThatAreCutOrLieAboutSizesAreRefused) {
  const uint64_t before = UsedBlocks();
  {
    std::vector<S3DSceneComposer::Controller*> all = EveryModifier();
    for (size_t k : {size_t{2}, size_t{5}, size_t{7}}) {  // morph, boolean, baked
      S3DSceneComposer::Controller* c = all[k];
      const uint32_t size = c->GetVectorX(nullptr, 0, 0);
      ASSERT_GT(size, 16u) << c->GetClassName();
      std::vector<unsigned char> block(size);
      ASSERT_EQ(c->GetVectorX(block.data(), size, 0), size);
      const std::u16string saved = Written(*c);
      S3DSceneComposer::Controller* other = Reloaded(*c);
      // Every cut of the block, and every 32-bit word of its header and
      // directory set to lying values.
      auto tryBlock = [&](const std::vector<unsigned char>& b, const char* what) {
        other->SetVectorX(0, b.data(), uint32_t(b.size()));
        S3DMeshEditor* work = nullptr;
        ZSLObject* part = other->DynamicCast(&S3DMeshEditorInterface::m_RuntimeClass);
        if (part) work = static_cast<S3DMeshEditorInterface*>(part)->GetEditor();
        if (work) {
          EXPECT_TRUE(EditorInvariants(*work)) << c->GetClassName() << " " << what;
        }
      };
      for (uint32_t cut = 0; cut < size; cut += (cut < 256 ? 1 : 37))
        tryBlock(std::vector<unsigned char>(block.begin(), block.begin() + cut), "cut");
      for (uint32_t w = 0; w + 4 <= std::min<uint32_t>(size, 512); w += 4)
        for (uint32_t lie : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu, size, size + 1, 0x10000000u}) {
          std::vector<unsigned char> b = block;
          std::memcpy(&b[w], &lie, 4);
          tryBlock(b, "lie");
        }
      // The good block still reads and writes what was saved.
      ASSERT_EQ(other->SetVectorX(0, block.data(), size), size);
      EXPECT_EQ(Written(*other), saved) << c->GetClassName();
      delete other;
    }
    for (S3DSceneComposer::Controller* c : all) delete c;
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(ModifierMisuseTest, MorphTargetsOfOtherShapesChangeOnlyWhatMatches) {
  const uint64_t before = UsedBlocks();
  {
    Editor source;
    AddFlatGrid(source, u"a", 3, 3);
    AddFlatGrid(source, u"b", 2, 2, 5.0f);
    const struct {
      const char* name;
      std::function<void(Editor&)> target;
      bool aMoves, bMoves;
    } rows[] = {
        {"no patches", [](Editor&) {}, false, false},
        {"fewer patches", [](Editor& t) { AddFlatGrid(t, u"a", 3, 3, 0.0f, 1.0f); }, true, false},
        {"more patches", [](Editor& t) {
           AddFlatGrid(t, u"a", 3, 3, 0.0f, 1.0f);
           AddFlatGrid(t, u"b", 2, 2, 5.0f, 1.0f);
           AddFlatGrid(t, u"c", 4, 4);
         }, true, true},
        {"other point counts", [](Editor& t) { AddFlatGrid(t, u"a", 4, 2, 0.0f, 1.0f); }, false, false},
    };
    for (const auto& row : rows) {
      S3DMorphMeshController morph;
      row.target(morph.GetTarget());
      morph.SetScalar(1, 1.0);
      Editor work;
      work.CopyFrom(source);
      morph.ApplyToMesh(&work, &source);
      EXPECT_TRUE(EditorInvariants(work)) << row.name;
      ASSERT_EQ(work.GetPatchCount(), 2u);
      EXPECT_EQ(work.GetPatchAt(0)->GetPosition(4)[1], row.aMoves ? 2.0f : 1.0f) << row.name;
      EXPECT_EQ(work.GetPatchAt(1)->GetPosition(0)[1], row.bMoves ? 1.0f : 0.0f) << row.name;
      EXPECT_TRUE(EditorInvariants(morph.GetTarget())) << row.name;
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(ModifierMisuseTest, MirrorWeightNamesOutsideTheBasicPlaneAndBackslashTrailBytes) {
  // 表 and ソ are the characters whose second Shift-JIS byte is 0x5C.
  const std::u16string hi = u"\U00020BB7", smile = u"\U0001F600";
  const struct {
    int32_t rule;
    std::u16string right, left, name, mirrored;
  } rows[] = {
      {S3DMirrorMesh::kInclusive, hi, smile, u"腕" + hi + u"表", u"腕" + smile + u"表"},
      {S3DMirrorMesh::kInclusive, u"表", u"ソ", u"ソ\\表", u"ソ\\ソ"},
      {S3DMirrorMesh::kMatchLead, hi, u"左", hi + hi, u"左" + hi},
      {S3DMirrorMesh::kMatchEnd, u"右", smile, u"表" + smile, u"表右"},
      {S3DMirrorMesh::kMatchEnd, u"\\", u"/", u"ソ\\", u"ソ/"},
      {S3DMirrorMesh::kMatchLead, u"右", u"左", smile, smile},
  };
  for (const auto& row : rows) {
    S3DMirrorMesh m;
    m.nameRule = row.rule;
    m.rightName = row.right;
    m.leftName = row.left;
    EXPECT_EQ(m.MirroredWeightName(row.name), row.mirrored);
  }
  // Through the controller and a saved form: the layer pair is made once,
  // on every run, with the names as they stand.
  const uint64_t before = UsedBlocks();
  {
    auto* item = new S3DMeshEditorSerializer;
    Editor& own = item->GetEditorObject();
    own.InsertWeightLayer(0, (u"腕" + hi + u"表").c_str());
    AddFlatGrid(own, u"p", 2, 2, 1.0f);
    auto* mirror = new S3DMirrorMeshController;
    mirror->SetString(6, hi.c_str());
    mirror->SetString(7, smile.c_str());
    item->AddController(mirror);
    item->ProcessPendingControllers();
    for (int frame = 0; frame < 2; ++frame) {
      S3DMeshEditor* work = item->GetEditor();
      S3DMeshEditor* holder = nullptr;
      EXPECT_TRUE(item->RunControllerChain(nullptr, work, holder));
      ASSERT_EQ(work->GetWeightLayerCount(), 2u);
      EXPECT_EQ(std::u16string(work->GetWeightLayerName(1)), u"腕" + smile + u"表");
      delete holder;
    }
    EXPECT_EQ(own.GetWeightLayerCount(), 1u);
    delete static_cast<S3DScene::Item*>(item);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

TEST(ModifierMisuseTest, BooleansOfCoincidentFoldedAndDenseOperandsFinishQuickly) {
  const uint64_t before = UsedBlocks();
  {
    auto* item = new S3DMeshEditorSerializer;
    auto* boolean = new S3DBooleanMeshController;
    item->AddController(boolean);
    item->ProcessPendingControllers();
    const struct {
      const char* name;
      std::function<void(Editor&)> work, operand;
    } rows[] = {
        {"coincident sheets", [](Editor& e) { AddFlatGrid(e, u"w", 60, 60); },
         [](Editor& e) { AddFlatGrid(e, u"o", 60, 60); }},
        {"sheets crossing everywhere", [](Editor& e) { AddFlatGrid(e, u"w", 60, 60); },
         [](Editor& e) {
           AddGrid(e, u"o", 60, 60, [](uint32_t c, uint32_t l) {
             return std::vector<float>{float(c) + 0.5f, float(l) + 0.5f, (c + l) % 2 ? 0.5f : -0.5f};
           });
         }},
        {"folded onto itself", [](Editor& e) {
           AddGrid(e, u"w", 40, 40, [](uint32_t c, uint32_t l) {
             return std::vector<float>{float(c % 8), float(l), float(c / 8) * 0.01f};
           });
         },
         [](Editor& e) {
           const float lo[3] = {1.5f, 1.5f, -1.0f}, hi[3] = {5.5f, 30.5f, 1.0f};
           AddBox(e, lo, hi);
         }},
        {"a mesh with itself", [](Editor& e) { AddFlatGrid(e, u"w", 60, 60); },
         [](Editor& e) { AddFlatGrid(e, u"w", 60, 60); }},
    };
    for (const auto& row : rows)
      for (const char16_t* type : {u"cut", u"and", u"or"}) {
        Editor work;
        row.work(work);
        boolean->GetOperand().Clear();
        row.operand(boolean->GetOperand());
        boolean->SetString(1, type);
        const double start = Seconds();
        boolean->ApplyToMesh(&work, item->GetEditor());
        EXPECT_LT(Seconds() - start, 5.0) << row.name;
        EXPECT_TRUE(EditorInvariants(work)) << row.name;
      }
    delete static_cast<S3DScene::Item*>(item);
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Welding every point of a 100 x 100 grid to the next copy took 10-17 s
// optimised: each weld searched the whole seam list for every point. Where a
// reach gives one anchor two targets of a copy, those two become a
// degenerate group and every later weld of them still goes through the
// editor's own search (4 s for 100 x 100): those rows are kept small.
TEST(ModifierMisuseTest, ArraysWeldingEveryPointFinishQuickly) {
  const uint64_t before = UsedBlocks();
  {
    const struct {
      const char* name;
      double gap, move;
      int32_t count;
      uint32_t side;
    } rows[] = {{"a gap as large as the mesh, two targets an anchor", 1e6, 0.5, 4, 30},
                {"a gap as large as the mesh", 1e6, 1.0, 4, 30},
                {"unmoved copies welded at gap 0", 0.0, 0.0, 4, 70},
                {"an infinite gap", std::numeric_limits<double>::infinity(), 3.0, 3, 30}};
    for (const auto& row : rows) {
      Editor work;
      AddFlatGrid(work, u"p", row.side, row.side);
      S3DArrayMeshController a;
      a.SetInteger(3, row.count);
      a.SetScalar(12, row.gap);
      a.SetVector(6, S3DVector{row.move, 0.0, 0.0});
      const double start = Seconds();
      a.ApplyToMesh(&work, &work);
      EXPECT_LT(Seconds() - start, 5.0) << row.name;
      EXPECT_EQ(work.GetPatchCount(), 1u + uint32_t(row.count)) << row.name;
      EXPECT_TRUE(EditorInvariants(work)) << row.name;
      work.Update(Editor::BuildOptions{});
      EXPECT_LT(Seconds() - start, 8.0) << row.name;
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// 1,024 copies of two 10 x 10 patches welded along a column took 5 s (30 x
// 30: 53 s): the source's seams were merged into the seams of every copy
// before, one search of the whole list per point.
TEST(ModifierMisuseTest, AThousandCopiesOfAMeshWithSeamsFinishQuickly) {
  const uint64_t before = UsedBlocks();
  {
    Editor work;
    Patch* a = AddFlatGrid(work, u"a", 10, 10);
    Patch* b = AddFlatGrid(work, u"b", 10, 10, 9.0f);
    for (uint32_t l = 0; l < 10; ++l) {
      S3DMeshEditor::PointSet set;
      set.Add(PatchPoint(a, a->IndexOf(9, l)));
      set.Add(PatchPoint(b, b->IndexOf(0, l)));
      set.Sort();
      work.ShrinkPoints(set, 0);
    }
    S3DArrayMeshController m;
    m.SetInteger(3, 1024);
    m.SetVector(6, S3DVector{0.0, 9.0, 0.0});
    const double start = Seconds();
    m.ApplyToMesh(&work, &work);
    EXPECT_LT(Seconds() - start, 2.0);
    EXPECT_EQ(work.GetPatchCount(), 2u + 2048u);
    // Every copy's column seam, and every copy welded to the next along a
    // line of 19 points (the shared column point once): 10 + 1024 x 10 seams
    // for the columns and 1023 x 19 for the lines, less those merged.
    EXPECT_GT(work.GetSeams().GetLength(), 1024u * 10u);
    // (The invariants are checked on the smaller arrays above: here they
    // would take seconds under the sanitizer.)
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// Mirror welds on the plane went the same way: a 80 x 80 sheet in the plane
// took 0.75 s, four times the points seventeen times as long.
TEST(ModifierMisuseTest, AMirrorWeldingEveryPointFinishesQuickly) {
  const uint64_t before = UsedBlocks();
  {
    Editor work;
    AddGrid(work, u"p", 160, 160, [](uint32_t c, uint32_t l) { return std::vector<float>{0.0f, float(c), float(l)}; });
    S3DMirrorMeshController m;
    const double start = Seconds();
    m.ApplyToMesh(&work, &work);
    EXPECT_LT(Seconds() - start, 3.0);
    ASSERT_EQ(work.GetPatchCount(), 2u);
    EXPECT_EQ(work.GetSeams().GetLength(), 160u * 160u);
    EXPECT_TRUE(EditorInvariants(work));
  }
  EXPECT_EQ(UsedBlocks(), before);
}

// The editor's welds as the welder leaves them: per seam in list order its
// flags and its (patch index, point) entries sorted; per patch every
// point's degenerate group as sorted members.
std::vector<std::vector<int64_t>> WeldState(const Editor& e) {
  std::vector<std::vector<int64_t>> out;
  for (uint32_t s = 0; s < e.GetSeams().GetLength(); ++s) {
    const S3DMeshEditor::Seam* seam = e.GetSeams().GetAt(s);
    std::vector<int64_t> row = {-1, seam ? int64_t(seam->GetFlags()) : -2};
    std::vector<int64_t> entries;
    for (uint32_t i = 0; seam && i < seam->GetCount(); ++i)
      entries.push_back(int64_t(e.IndexOfPatch(seam->Entries()[i].pPatch)) * 1000 + seam->Entries()[i].iPoint);
    std::sort(entries.begin(), entries.end());
    row.insert(row.end(), entries.begin(), entries.end());
    out.push_back(row);
  }
  for (uint32_t i = 0; i < e.GetPatchCount(); ++i) {
    const Patch* p = e.GetPatchAt(i);
    for (uint32_t k = 0; k < p->GetPointCount(); ++k) {
      Patch::Group group;
      const uint32_t* members = p->GetDegenerateGroup(&group, k);
      std::vector<int64_t> row = {int64_t(i), int64_t(k), members ? int64_t(group.flags) : -1};
      for (uint32_t m = 0; members && m < group.count; ++m) row.push_back(members[m]);
      std::sort(row.begin() + 3, row.end());
      out.push_back(row);
    }
    out.push_back({-3, int64_t(p->GetDegenerateSet().GetGroupCount())});
  }
  return out;
}

TEST(ModifierMisuseTest, TheWelderLeavesWhatTheEditorsOwnWeldsAndMergesLeave) {
  const uint64_t before = UsedBlocks();
  {
    std::mt19937 random(2381);
    for (int round = 0; round < 60; ++round) {
      Editor own, mine;
      // The editor's welds visit points in patch-address order, so both
      // editors hold their patches in address order: patch i of one then
      // plays the part of patch i of the other.
      for (Editor* e : {&own, &mine}) {
        std::vector<Patch*> made;
        for (int i = 0; i < 5; ++i) made.push_back(new Patch(&e->GetSeams()));
        std::sort(made.begin(), made.end(), [](Patch* l, Patch* r) { return PatchPoint(l, 0) < PatchPoint(r, 0); });
        for (uint32_t i = 0; i < 5; ++i) {
          made[i]->SetSize(3, 3);
          for (uint32_t k = 0; k < 9; ++k) {
            const float xyz[3] = {float(4 * i + k % 3), float(k / 3), 0.0f};
            made[i]->SetPosition(k, xyz);
          }
          e->AddPatch(made[i]);
        }
      }
      // Seams and degenerate groups made beforehand, some points in two
      // seams.
      std::uniform_int_distribution<uint32_t> patch(0, 4), point(0, 8), size(2, 4), kind(0, 9);
      auto pick = [&](Editor& e, const std::vector<std::pair<uint32_t, uint32_t>>& ids) {
        S3DMeshEditor::PointSet set;
        for (const auto& [i, k] : ids) set.AddUnique(PatchPoint(e.GetPatchAt(i), k));
        set.Sort();
        return set;
      };
      auto randomIds = [&](bool samePatchAllowed) {
        std::vector<std::pair<uint32_t, uint32_t>> ids;
        const uint32_t n = size(random);
        for (uint32_t m = 0; m < n; ++m) {
          uint32_t i = patch(random);
          if (!samePatchAllowed)
            for (const auto& id : ids)
              if (id.first == i) i = (i + 1) % 5;
          ids.emplace_back(i, point(random));
        }
        return ids;
      };
      std::vector<std::vector<std::pair<uint32_t, uint32_t>>> early;
      for (int m = 0; m < 3; ++m) early.push_back(randomIds(kind(random) < 3));
      const bool twiceSeamed = kind(random) < 3;
      for (Editor* e : {&own, &mine}) {
        for (const auto& ids : early) e->ShrinkPoints(pick(*e, ids), 0);
        if (twiceSeamed) {
          const PatchPoint twice[2] = {PatchPoint(e->GetPatchAt(0), 0), PatchPoint(e->GetPatchAt(1), 0)};
          e->GetSeams().AddSeam(4, twice, 2);
          S3DMeshEditor::Seam* extra = new S3DMeshEditor::Seam(2);
          extra->Add(PatchPoint(e->GetPatchAt(0), 0));
          extra->Add(PatchPoint(e->GetPatchAt(2), 0));
          e->GetSeams().Add(extra);
        }
      }
      ASSERT_EQ(WeldState(mine), WeldState(own));
      S3DPointWelder welder(mine);
      for (int step = 0; step < 30; ++step) {
        const auto ids = randomIds(kind(random) < 2);
        if (kind(random) < 3) {
          // Seams merged in, as the array repeats a source's seams.
          const auto more = randomIds(true);
          auto list = [&](Editor& e) {
            auto seams = std::make_unique<S3DMeshEditor::SeamList>();
            for (const auto* part : {&ids, &more}) {
              auto* seam = new S3DMeshEditor::Seam(uint32_t(part->size()));
              for (const auto& [i, k] : *part) seam->Add(PatchPoint(e.GetPatchAt(i), k));
              seams->Add(seam);
            }
            return seams;
          };
          own.GetSeams().MergeSeams(*list(own));
          welder.Merge(*list(mine));
          if (kind(random) < 5) {
            welder.Flush();
            ASSERT_EQ(WeldState(mine), WeldState(own)) << "round " << round << " step " << step << " merged";
          }
          continue;
        }
        own.ShrinkPoints(pick(own, ids), 0);
        welder.Weld(pick(mine, ids));
        // The welder puts its seams into the list when flushed: some steps
        // are compared at once, others after the welds that follow.
        if (kind(random) < 5) {
          welder.Flush();
          ASSERT_EQ(WeldState(mine), WeldState(own)) << "round " << round << " step " << step;
        }
      }
      welder.Flush();
      ASSERT_EQ(WeldState(mine), WeldState(own)) << "round " << round;
      EXPECT_TRUE(EditorInvariants(mine));
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

}  // namespace
}  // namespace MirelGL

namespace MirelGL {
namespace s3d_modifier_misuse_test {

// The welder's owner may weld on the editor itself between two of the
// welder's welds (after a Flush, telling it with Touched): the list ends as
// the editor's own welds one by one leave it, whatever the order, with
// pending groups welded again after the editor's weld took their points.
TEST(ModifierMisuseTest, TheWelderFollowsWeldsMadeOnTheEditorBetweenItsOwn) {
  const uint64_t before = UsedBlocks();
  {
    std::mt19937 random(9127);
    for (int round = 0; round < 60; ++round) {
      Editor own, mine;
      for (Editor* e : {&own, &mine}) {
        std::vector<Patch*> made;
        for (int i = 0; i < 4; ++i) made.push_back(new Patch(&e->GetSeams()));
        std::sort(made.begin(), made.end(), [](Patch* l, Patch* r) { return PatchPoint(l, 0) < PatchPoint(r, 0); });
        for (uint32_t i = 0; i < 4; ++i) {
          made[i]->SetSize(3, 3);
          for (uint32_t k = 0; k < 9; ++k) {
            const float xyz[3] = {float(4 * i + k % 3), float(k / 3), 0.0f};
            made[i]->SetPosition(k, xyz);
          }
          e->AddPatch(made[i]);
        }
      }
      std::uniform_int_distribution<uint32_t> patch(0, 3), point(0, 8), size(2, 3), kind(0, 9);
      auto ids = [&] {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        const uint32_t n = size(random);
        for (uint32_t m = 0; m < n; ++m) out.emplace_back(patch(random), point(random));
        return out;
      };
      auto pick = [](Editor& e, const std::vector<std::pair<uint32_t, uint32_t>>& at) {
        S3DMeshEditor::PointSet set;
        for (const auto& [i, k] : at) set.AddUnique(PatchPoint(e.GetPatchAt(i), k));
        set.Sort();
        return set;
      };
      S3DPointWelder welder(mine);
      for (int step = 0; step < 24; ++step) {
        const auto at = ids();
        const uint32_t what = kind(random);
        own.ShrinkPoints(pick(own, at), 0);
        if (what < 3) {
          // The owner's own weld: the list brought up to date first.
          welder.Flush();
          mine.ShrinkPoints(pick(mine, at), 0);
          welder.Touched();
        } else {
          welder.Weld(pick(mine, at));
        }
        if (what == 9) {
          welder.Flush();
          ASSERT_EQ(WeldState(mine), WeldState(own)) << "round " << round << " step " << step;
        }
      }
      welder.Flush();
      ASSERT_EQ(WeldState(mine), WeldState(own)) << "round " << round;
      EXPECT_TRUE(EditorInvariants(mine));
    }
  }
  EXPECT_EQ(UsedBlocks(), before);
}

}  // namespace
}  // namespace MirelGL
