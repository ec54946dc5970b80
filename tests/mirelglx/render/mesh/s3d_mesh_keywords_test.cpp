// The mesh rows reach every new composition manager: the built classes by
// their keywords, the rows still without a class not at all.
#include "common/mirelglx/render/mesh/s3d_mesh_keywords.h"

#include <gtest/gtest.h>

#include "common/mirelglx/render/composer/s3d_composer_item_creator.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/mesh/s3d_indirect_mesh_builder.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "common/mirelglx/render/mesh/s3d_mesh_generators.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_mesh_keywords_test {

using Kind = S3DCompositionManager::KeywordKind;

// Nothing is registered by the test itself: the rows must be there once the manager is
// constructed. The leak check is done by hand around a single item.
TEST(MeshKeywords, ANewManagerMakesTheMeshBufferItemByItsKeyword) {
  S3DCompositionManager manager;
  uint32_t count = 0;
  const S3DCompositionKeywordRow* rows = GetMeshKeywordRows(&count);
  ASSERT_GT(count, 0u);
  for (uint32_t i = 0; i < count; ++i) {
    // Items and controllers are looked up by separate functions, so the row's kind decides which
    // one is asked.
    S3DSceneComposer::ItemCreator* creator = rows[i].kind == Kind::item
                                                 ? manager.FindItemCreator(rows[i].registration.keyword)
                                                 : manager.FindControllerCreator(rows[i].registration.keyword);
    // Compares two conditions, so it works both ways: a row with a class must have a creator, and
    // a row without one must have none.
    EXPECT_EQ(creator != nullptr, rows[i].registration.runtimeClass != nullptr) << i;
  }
  S3DSceneComposer::ItemCreator* creator = manager.FindItemCreator(u"mesh_buffer");
  ASSERT_NE(creator, nullptr);
  // Taken after the lookups and with the manager alive, so the difference measured at the end is
  // that of creating and deleting one item.
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  S3DSceneComposer::Parameter* made = creator->Create();
  ASSERT_NE(made, nullptr);
  S3DMeshBufferItemSerializer* item = S3DMeshBufferItemSerializer::FromObject(made);
  ASSERT_NE(item, nullptr);
  // A new item starts with one material slot, not with none.
  EXPECT_EQ(item->GetMaterialCount(), 1);
  delete static_cast<S3DScene::Item*>(item);
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}


// The fixture compares the heap after each test, which here includes whatever the manager
// allocates and frees.
class MeshKeywordsTwice : public HeapBalancedTest {};

// Registered a second time (a second start-up over the same manager): the
// keyword still makes one working item, and the manager's end gives every
// block back.
TEST_F(MeshKeywordsTwice, RegisteringTheRowsAgainKeepsOneWorkingCreator) {
  S3DCompositionManager manager;
  // The constructor has registered the rows already, so these two calls are the second and third
  // registration of the same keywords.
  RegisterMeshKeywords(manager);
  RegisterMeshKeywords(manager);
  // The second round runs after the first item is deleted, which shows that the creator does not
  // depend on the objects it made.
  for (int round = 0; round < 2; ++round) {
    S3DSceneComposer::ItemCreator* creator = manager.FindItemCreator(u"mesh_buffer");
    ASSERT_NE(creator, nullptr);
    S3DSceneComposer::Parameter* made = creator->Create();
    ASSERT_NE(made, nullptr);
    S3DMeshBufferItemSerializer* item = S3DMeshBufferItemSerializer::FromObject(made);
    ASSERT_NE(item, nullptr);
    delete static_cast<S3DScene::Item*>(item);
  }
  // A row without a class stays unregistered.
  uint32_t count = 0;
  const S3DCompositionKeywordRow* rows = GetMeshKeywordRows(&count);
  // Looks at controller rows only; item rows without a class are covered by the first test, which
  // walks both kinds.
  for (uint32_t i = 0; i < count; ++i)
    if (!rows[i].registration.runtimeClass && rows[i].kind == Kind::controller) {
      EXPECT_EQ(manager.FindControllerCreator(rows[i].registration.keyword), nullptr) << i;
    }
}
// The generating controllers and the indirect builder by their keywords:
// each creator makes its class, which reads its keyword back and goes away
// whole.
TEST_F(MeshKeywordsTwice, TheGeneratorsAndTheIndirectBuilderAreMadeByKeyword) {
  S3DCompositionManager manager;
  // The keywords are matched literally, including the three e's of "treee_mesh_builder". A
  // spelling changed in the rows alone fails here.
  const struct {
    const char16_t* keyword;
    const char* className;
  } controllers[] = {{u"polyhedron", "MirelGL::S3DPolyhedronMeshController"},
                     {u"simple_mesh_builder", "MirelGL::S3DStandardMeshController"},
                     {u"ref_model_mesh", "MirelGL::S3DModelRefMeshController"},
                     {u"cascade_plane_mesh", "MirelGL::S3DCascadePlaneMeshController"},
                     {u"treee_mesh_builder", "MirelGL::S3DTreeMeshBuilderController"}};
  for (const auto& k : controllers) {
    S3DSceneComposer::ItemCreator* creator = manager.FindControllerCreator(k.keyword);
    ASSERT_NE(creator, nullptr) << k.className;
    S3DSceneComposer::Parameter* made = creator->Create();
    ASSERT_NE(made, nullptr);
    // Create answers a Parameter, and the five classes have only Controller in common for this
    // loop, so a checked cast to it serves them all.
    auto* controller = dynamic_cast<S3DSceneComposer::Controller*>(made);
    ASSERT_NE(controller, nullptr);
    EXPECT_STREQ(controller->GetClassName(), k.className);
    EXPECT_NE(S3DMeshInterfaceOf(controller), nullptr);
    // The strings are built to compare the characters; comparing the two pointers would ask only
    // whether they are the same array.
    EXPECT_EQ(std::u16string(controller->GetKeyword()), std::u16string(k.keyword));
    delete controller;
  }
  S3DSceneComposer::ItemCreator* creator = manager.FindItemCreator(u"mesh_indirect");
  ASSERT_NE(creator, nullptr);
  // FromObject receives the new object directly, so the builder pointer is the only one left to
  // delete it by.
  S3DIndirectMeshBuilderSerializer* builder = S3DIndirectMeshBuilderSerializer::FromObject(creator->Create());
  ASSERT_NE(builder, nullptr);
  // The builder must come out of its creator already assigned to the prerender phase, with no
  // property set.
  EXPECT_EQ(builder->GetDrawLayer(), S3DScene::phasePrerender);
  delete static_cast<S3DScene::Item*>(builder);
}

}  // namespace
}  // namespace MirelGL
