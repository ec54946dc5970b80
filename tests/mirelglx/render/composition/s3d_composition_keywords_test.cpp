// The composition keyword rows reach every new composition manager, each in
// the table of its kind, and the particle target interface answers its
// runtime class.
#include <gtest/gtest.h>

#include <string>

#include "common/mirelglx/render/composer/s3d_composer_collider_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/s3d_composition_keywords.h"
#include "common/mirelglx/render/composition/particles/s3d_particle_render_target.h"

namespace MirelGL {
namespace s3d_composition_keywords_test {

using Kind = S3DCompositionManager::KeywordKind;

// Searches only the table of the given kind, so a keyword registered under another kind comes back
// as null. The procedure case leaves the switch to share the final return, which gives the
// function a result on every path.
S3DSceneComposer::ItemCreator* FindCreator(const S3DCompositionManager& manager, Kind kind, const char16_t* keyword) {
  switch (kind) {
    case Kind::item: return manager.FindItemCreator(keyword);
    case Kind::controller: return manager.FindControllerCreator(keyword);
    case Kind::procedure: break;
  }
  return manager.FindProcedureCreator(keyword);
}

TEST(CompositionKeywords, ProcedureKeywordsComeFirstInTheirOrder) {
  const char16_t* const expected[] = {u"bump_normal",  u"image_inverser", u"comp_baker",       u"perlin_image",
                                      u"image_rep",    u"atlas_texture",  u"texture3d_builder"};
  uint32_t count = 0;
  const S3DCompositionKeywordRow* rows = S3DGetCompositionKeywordRows(&count);
  // The table may be longer than the expected list, but it must not be shorter, since the loop
  // indexes the rows by the expected position.
  ASSERT_GE(count, std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(rows[i].kind, Kind::procedure) << i;
    // Wrapped in strings so that the characters are compared and not the addresses of the
    // literals.
    EXPECT_EQ(std::u16string(rows[i].registration.keyword), std::u16string(expected[i])) << i;
  }
}

// Every new manager holds a creator of its class for each row that has
// one, in the table of the row's kind, and nothing for a row still without
// class (the start-up registration runs without being asked).
TEST(CompositionKeywords, EveryNewManagerRegistersTheRowsWithAClass) {
  S3DCompositionManager manager;
  uint32_t count = 0;
  const S3DCompositionKeywordRow* rows = S3DGetCompositionKeywordRows(&count);
  for (uint32_t i = 0; i < count; ++i) {
    // The cast is unchecked and relies on row keywords being registered through a ZSLItemCreator.
    // A null result stays null through it, so the checks below still work.
    const auto* creator = static_cast<const S3DSceneComposer::ZSLItemCreator*>(
        FindCreator(manager, rows[i].kind, rows[i].registration.keyword));
    // A creator found for a row without a class would mean that the keyword was registered with
    // nothing to create.
    if (!rows[i].registration.runtimeClass) {
      EXPECT_EQ(creator, nullptr) << i;
      continue;
    }
    ASSERT_NE(creator, nullptr) << i;
    EXPECT_EQ(creator->GetCreatedClass(), rows[i].registration.runtimeClass) << i;
  }
}

// The hook itself: a registrar linked after the manager's built-in rows runs
// in each manager made afterwards, once, and a node linked twice stays one.
int g_hookRuns = 0;
// Existing classes are enough here, since only the keywords have to be new. The item and the
// controller go to different tables, which the test tells apart.
void RegisterTestKeywords(S3DCompositionManager& manager) {
  ++g_hookRuns;
  manager.RegisterItemClass({u"test_keyword_item", &S3DSceneComposer::SpaceSerializer::m_RuntimeClass});
  manager.RegisterControllerClass(
      {u"test_keyword_controller", &S3DSceneComposer::ColliderController::m_RuntimeClass});
}
// Static storage keeps the node valid after its test. The test does not unlink it, so managers
// made later in the process may run it as well.
S3DCompositionManager::KeywordRegistrar g_testRegistrar = {&RegisterTestKeywords, nullptr};

TEST(CompositionKeywords, ALinkedRegistrarRunsOnceInEachNewManager) {
  S3DCompositionManager::AddKeywordRegistrar(g_testRegistrar);
  S3DCompositionManager::AddKeywordRegistrar(g_testRegistrar);
  // Read after both links and compared as a difference, so earlier runs do not matter. A node
  // linked twice would show here as before + 2.
  const int before = g_hookRuns;
  S3DCompositionManager manager;
  EXPECT_EQ(g_hookRuns, before + 1);
  EXPECT_NE(manager.FindItemCreator(u"test_keyword_item"), nullptr);
  EXPECT_NE(manager.FindControllerCreator(u"test_keyword_controller"), nullptr);
  EXPECT_EQ(manager.FindProcedureCreator(u"test_keyword_item"), nullptr);
}

// The smallest concrete target: the two Add methods sum their counts and never look at the arrays,
// so null may be passed for those.
class StandInTarget : public S3DParticleRenderTarget {
 public:
  bool GetAnimationDuration(double& seconds) override {
    seconds = 0;
    return false;
  }
  int32_t GetFrameCount() override { return 1; }
  void GetInverseTransform(S3DMatrix& matrix, S3DVector& position) override {
    matrix.SetIdentity();
    position = {};
  }
  void AddBillboards(uint32_t count, const float*, const int32_t*, const S3DColor*, const float*, const float*,
                     const float*) override {
    billboards += count;
  }
  bool IsInstanceTarget() override { return false; }
  void AddInstances(uint32_t count, const float*, const S3DParticleRenderTarget::Trail*, const int32_t*,
                    const S3DColor*, const float*) override {
    instances += count;
  }
  uint32_t billboards = 0;
  uint32_t instances = 0;
};

TEST(ParticleRenderTarget, AnswersItsRuntimeClassAndCastsFromTheRoot) {
  StandInTarget target;
  ZSLObject* root = &target;
  // The qualified call asks this class itself and not an override. The registered name is nested
  // under S3DParticleSerializer and differs from the C++ name.
  EXPECT_STREQ(target.S3DParticleRenderTarget::GetClassName(), "MirelGL::S3DParticleSerializer::RenderTarget");
  EXPECT_TRUE(root->IsKindOf(&MSystem::SObject::m_RuntimeClass));
  EXPECT_EQ(zsl_cast<S3DParticleRenderTarget>(root), &target);
  // A cast to an unrelated class has to answer null, which shows that zsl_cast checks the class.
  EXPECT_EQ(zsl_cast<S3DSceneComposer::ItemCreator>(root), nullptr);
  S3DParticleRenderTarget& asTarget = target;
  const float points[4] = {1, 2, 3, 0};
  asTarget.AddBillboards(1, points, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(target.billboards, 1u);
}

}  // namespace
}  // namespace MirelGL
