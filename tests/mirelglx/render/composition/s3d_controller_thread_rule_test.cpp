// The controllers' thread rule: a setter on a script thread that replaces
// what the step reads (a curve, a record list, the records built from a
// model) waits for the step that the owner's dispatch runs on another
// thread, so the step sees each value whole. Both threads run a fixed
// number of rounds; the step's results and the heap counts are checked.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composition/camera/s3d_camera_controllers.h"
#include "common/mirelglx/render/composition/controllers/s3d_cyclic_controllers.h"
#include "common/mirelglx/render/composition/models/s3d_inertial_poser.h"
#include "common/mirelglx/render/composition/models/s3d_lod_instance_controllers.h"
#include "common/mirelglx/render/composition/controllers/s3d_path_mesh_controller.h"
#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "mirelglx/render/composition/instancing_test_support.h"
#include "mirelglx/render/composition/pose_fixture.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_controller_thread_rule_test {

constexpr int kRounds = 10000;

class ControllerThreadRule : public HeapBalancedTest {};

// The owner whose dispatch steps the controllers.
class Owner : public S3DSceneComposer::ItemBasicSerializer {
 public:
  Owner() : ItemBasicSerializer(u"test_item", &S3DSceneComposer::ItemCommonSerializer::kItemChain) {}
  void Step(uint32_t ms) { static_cast<S3DSceneComposer::ItemSerializer*>(this)->OnTimer(nullptr, ms); }
};

// A curve's two stored forms, its text and its block: n points one apart
// along the axis (0 x, 2 z), each control a third of the way to its
// neighbour, a straight line of length n - 1.
struct CurveForms {
  std::u16string text;
  std::vector<uint8_t> bytes;
  CurveForms(uint32_t n, int axis) {
    std::vector<S3DPathCurve::Point> points(n);
    for (uint32_t k = 0; k < n; ++k) {
      const float at = static_cast<float>(k);
      points[k] = {};
      points[k].fpWidthScale = points[k].fpHeightScale = points[k].fpLengthScale = 1.0f;
      points[k].rgbColor = 0xFFFFFFFFu;
      points[k].vPosition[axis] = at;
      points[k].vControlIn[axis] = at - 1.0f / 3.0f;
      points[k].vControlOut[axis] = at + 1.0f / 3.0f;
    }
    S3DPathCurve curve;
    curve.SetPoints(n, points.data());
    text = curve.GetString();
    bytes.resize(curve.GetVectorX(nullptr, 0));
    curve.GetVectorX(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
};

// Runs setter(round) kRounds times on a second thread while step(round)
// runs kRounds times here; both start together.
template <class Setter, class Step>
void Race(Setter setter, Step step) {
  std::atomic<bool> go{false};
  std::thread script([&] {
    while (!go.load()) std::this_thread::yield();
    for (int r = 0; r < kRounds; ++r) setter(r);
  });
  go = true;
  for (int r = 0; r < kRounds; ++r) step(r);
  script.join();
}

// The curve of the cyclic instance, the cyclic matrix and the path mesh
// replaced by text or by block, short and long in turn, while the owner's
// timer or mesh dispatch walks it: every step sees one whole curve.
TEST_F(ControllerThreadRule, ACurveReplacedOnAScriptThreadWhileTheStepWalksIt) {
  const CurveForms shortX(2, 0), longX(40, 0);
  const struct {
    const char* name;
    bool asText;
  } forms[] = {{"text", true}, {"block", false}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    auto set = [&](S3DSceneComposer::Controller* c, uint32_t index, const CurveForms& f) {
      if (form.asText)
        c->SetString(index, f.text.c_str());
      else
        c->SetVectorX(index, f.bytes.data(), static_cast<uint32_t>(f.bytes.size()));
    };
    {
      // The instance's place stays on the line: 0 .. 39 along x.
      Owner owner;
      auto* c = new S3DCyclicInstanceController;
      owner.AddController(c);
      c->SetScalar(12, 0.05);  // a cycle of 50 ms: every step moves
      int off = 0;
      Race([&](int r) { set(c, 13, r & 1 ? longX : shortX); },
           [&](int) {
             owner.Step(7);
             const float x = c->GetInstanceTransform().m[0][3];
             off += !(x >= 0.0f && x <= 39.0f);
           });
      EXPECT_EQ(off, 0);
      EXPECT_EQ(c->GetCurve().GetPointCount(), 40u);  // the last round's
    }
    {
      Owner owner;
      auto* c = new S3DCyclicMatrixController;
      owner.AddController(c);
      c->SetBoolean(8, true);
      c->SetScalar(12, 0.05);
      int off = 0;
      Race([&](int r) { set(c, 13, r & 1 ? longX : shortX); },
           [&](int) {
             owner.Step(7);
             const double x = owner.GetItemTransform()->position.x;
             off += !(x >= 0.0 && x <= 39.0);
           });
      EXPECT_EQ(off, 0);
      EXPECT_EQ(c->GetCurve().GetPointCount(), 40u);
    }
  }
}

// A script thread sets the curve while the controller moves back and forth
// between two owners that step it on this thread: the setter holds
// whichever owner has it when its lock is taken (or none between the two).
TEST_F(ControllerThreadRule, ACurveSetWhileTheControllerMovesBetweenOwners) {
  const CurveForms shortX(2, 0), longX(40, 0);
  Owner first, second;
  auto* c = new S3DCyclicMatrixController;
  first.AddController(c);
  c->SetScalar(12, 0.05);
  int off = 0;
  Race([&](int r) { c->SetString(13, (r & 1 ? longX : shortX).text.c_str()); },
       [&](int r) {
         Owner& from = r & 1 ? second : first;
         Owner& to = r & 1 ? first : second;
         ASSERT_EQ(from.DetachController(0), c);
         to.AddController(c);
         to.Step(7);
         const double x = to.GetItemTransform()->position.x;
         off += !(x >= 0.0 && x <= 39.0);
       });
  EXPECT_EQ(off, 0);
  EXPECT_EQ(c->GetCurve().GetPointCount(), 40u);
  // kRounds moves (an even number) bring it back to the first owner.
  EXPECT_EQ(first.GetController(0), c);
}

// Counts the copies laid into it.
class CountingMesh : public S3DVertexBuffer {
 public:
  int32_t AddPrimitiveBuffer(S3DMaterial* material, uint32_t flags, int32_t type, PrimitiveBuffer& prmbuf,
                             uint32_t countIndex, uint32_t countVertex) override {
    ++laid;
    return S3DVertexBuffer::AddPrimitiveBuffer(material, flags, type, prmbuf, countIndex, countVertex);
  }
  uint32_t laid = 0;
};

// A unit cube (z 0 .. 1) under the mesh names "cube" and "block".
S3DModelBuffer* CubeModel() {
  auto* model = new S3DModelBuffer;
  std::vector<S4DFloatVector> v, n;
  for (int i = 0; i < 8; ++i) {
    v.push_back({(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 1.0f : 0.0f, 1.0f});
    n.push_back({0, 0, 1, 0});
  }
  const uint32_t cube[36] = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                             2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
  EXPECT_EQ(model->AddIndexedTriangleList(nullptr, 0, 12, 8, v.data(), n.data(), nullptr, nullptr, cube), 0);
  for (const char16_t* name : {u"cube", u"block"}) {
    auto* group = new S3DModelBuffer::MeshGroup;
    group->iFirstMesh = 0;
    group->countMesh = 1;
    model->AddMeshGroupAs(name, group);
  }
  return model;
}

// The path mesh's curve (4 or 8 unit cubes long) and its reference mesh
// (the records built from the model, rebuilt at each name) replaced on a
// script thread while the owner's mesh dispatch lays copies from them.
TEST_F(ControllerThreadRule, APathMeshsCurveAndModelRecordsReplacedWhileCopiesAreLaid) {
  const CurveForms four(5, 2), eight(9, 2);
  S3DModelBuffer* model = CubeModel();
  const struct {
    const char* name;
    bool curve;
  } cases[] = {{"curve", true}, {"reference mesh", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Owner owner;
    auto* c = new S3DMeshBezierPathController;
    owner.AddController(c);
    c->SetScalar(2, 1.0);  // unit length
    c->SetString(5, u"cube");
    c->ResolveModelFrom(model);
    c->SetString(1, four.text.c_str());
    auto* mesh = new CountingMesh;
    S3DVertexBufferInterface* meshes[1] = {mesh};
    int off = 0;
    Race(
        [&](int r) {
          if (k.curve)
            c->SetString(1, (r & 1 ? eight : four).text.c_str());
          else
            c->SetString(5, r & 1 ? u"block" : u"cube");
        },
        [&](int) {
          mesh->laid = 0;
          S3DInvokeMeshControllers(nullptr, &owner, meshes, 1, false);
          off += !(mesh->laid == 4 || (k.curve && mesh->laid == 8));
          mesh->ClearBuffer();
        });
    EXPECT_EQ(off, 0);
    delete mesh;
  }
  delete model;
}

// Swing records added and cleared on a script thread while the owner's
// timer step ages them and removes those that are over.
TEST_F(ControllerThreadRule, WiggleRecordsAddedAndClearedWhileTheStepAgesThem) {
  Owner owner;
  auto* c = new S3DCameraWiggleController;
  owner.AddController(c);
  S3DCameraWiggleController::Wiggle record;
  record.amplitudeX = record.amplitudeY = 1.0f;
  record.frequencyX = record.frequencyY = 2.0f;
  int added = 0;
  Race(
      [&](int r) {
        record.duration = (r % 5) * 0.01;
        if (r % 7 == 6) {
          c->ClearWiggles();
        } else {
          c->AddWiggle(record);
          ++added;
        }
      },
      [&](int) { owner.Step(10); });
  EXPECT_GT(added, 0);
  // The last round cleared or added one record; the steps after it age
  // every record out.
  for (int s = 0; s < 10; ++s) owner.Step(10);
  EXPECT_EQ(c->GetWiggleCount(), 0u);
}

// The LOD renderer's model named anew on a script thread (its copy made
// from the store and the old one freed) while the item draws its far
// instances with it, holding the owner's lock as the multi-model draw does.
TEST_F(ControllerThreadRule, ALodModelReplacedWhileTheFarInstancesAreDrawn) {
  using Lod = S3DLODModelInstanceController;
  S3DCompositionManager manager;
  {
    composer_test::TestComposer composer;
    composer.SetCompositionManager(&manager);
    for (const char16_t* name : {u"near", u"far"}) {
      S3DModelBuffer* model = CubeModel();
      composer.GetAssets().AddResource(name, model->DynamicCast(model->GetRuntimeClass()), u"model", nullptr,
                                       nullptr, nullptr);
    }
    S3DSceneComposer::CompositionInfo info;
    auto* composition = new S3DSceneComposer::Composition(&composer, &info, nullptr, 0);
    auto* item = new composer_test::TestItem;
    composition->AddItemChildOf(composition, item, u"owner");
    S3DItemInstancingSerializer member;
    auto* lod = new Lod;
    item->AddController(lod);
    lod->SetString(Lod::propModel, u"near");
    ASSERT_NE(lod->GetLodModel(), nullptr);
    const std::vector<S4DFloatMatrix> instances(4, instancing_test::At(0, 0, 5000));
    const std::vector<S3DColor> colors(instances.size(), instancing_test::kIdentity);
    instancing_test::RecordingTarget target;
    S3DRenderContext pass;
    int drawn = 0;
    Race([&](int r) { lod->SetString(Lod::propModel, r & 1 ? u"far" : u"near"); },
         [&](int) {
           item->S3DSceneComposer::ItemSerializer::Lock();
           member.DrawInstances(nullptr, &pass, item, &target, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, -1,
                                               uint32_t(instances.size()), instances.data(), colors.data(),
                                               nullptr, 0);
           item->S3DSceneComposer::ItemSerializer::Unlock();
           ++drawn;
         });
    EXPECT_EQ(drawn, kRounds);
    EXPECT_NE(lod->GetLodModel(), nullptr);
    EXPECT_EQ(std::u16string(lod->GetString(Lod::propModel)), u"far");
    delete composition;
  }
  manager.Close();
}

class PoseThreadRule : public pose_fixture::PosedModel {};

// The IK track's bone name and the inertial poser's bones set on a script
// thread, and pose tracks added and removed there, while the item's pose
// pass runs here: the pass walks the list under the item's lock, so no
// controller goes and no name or bone table is replaced during a call.
TEST_F(PoseThreadRule, PoseControllersChangedOnAScriptThreadDuringThePosePass) {
  using IKBoneTrack = S3DDynamicModelSerializer::IKBoneTrack;
  using PoseTrack = S3DDynamicModelSerializer::PoseTrack;
  m_item->SetString(19, u"body");
  ASSERT_NE(Copy(), nullptr);
  auto* ik = new IKBoneTrack;
  m_item->AddController(ik);
  auto* inertial = new S3DInertialPoseController;
  m_item->AddController(inertial);
  const std::u16string farName(300, u'z');
  int passes = 0;
  Race(
      [&](int r) {
        ik->SetString(0, r & 1 ? farName.c_str() : u"a");
        inertial->SetInteger(4, r & 1 ? 2 : 1);
        inertial->SetString(S3DInertialPoseController::kFirstBoneIndex, r & 1 ? u"b" : u"a");
        if (r % 3 == 0) {
          auto* track = new PoseTrack;
          m_item->AddController(track);
          track->SetString(0, u"pa");
        } else if (r % 3 == 2) {
          EXPECT_EQ(m_item->RemoveController(2), 0);
        }
      },
      [&](int) {
        ResetBones();
        m_item->ApplyPoses(Copy());
        ++passes;
      });
  EXPECT_EQ(passes, kRounds);
  // The last round (r % 3 == 0) left one track after the two.
  EXPECT_EQ(m_item->GetControllerCount(), 3u);
  ResetBones();
  m_item->ApplyPoses(Copy());
  EXPECT_DOUBLE_EQ(X(u"a"), 4.0);
}

}  // namespace
}  // namespace MirelGL
