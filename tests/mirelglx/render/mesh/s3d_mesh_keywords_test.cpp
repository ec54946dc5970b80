// The mesh rows reach every new composition manager: the built classes by
// their keywords, the rows still without a class not at all.
#include "common/mirelglx/render/mesh/s3d_mesh_keywords.h"

#include <gtest/gtest.h>

#include "common/mirelglx/render/composer/s3d_composer_item_creator.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace {

using Kind = S3DCompositionManager::KeywordKind;

TEST(MeshKeywords, ANewManagerMakesTheMeshBufferItemByItsKeyword) {
  S3DCompositionManager manager;
  uint32_t count = 0;
  const S3DCompositionKeywordRow* rows = GetMeshKeywordRows(&count);
  ASSERT_GT(count, 0u);
  for (uint32_t i = 0; i < count; ++i) {
    S3DSceneComposer::ItemCreator* creator = rows[i].kind == Kind::item
                                                 ? manager.FindItemCreator(rows[i].registration.keyword)
                                                 : manager.FindControllerCreator(rows[i].registration.keyword);
    EXPECT_EQ(creator != nullptr, rows[i].registration.runtimeClass != nullptr) << i;
  }
  S3DSceneComposer::ItemCreator* creator = manager.FindItemCreator(u"mesh_buffer");
  ASSERT_NE(creator, nullptr);
  const uint32_t before = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  S3DSceneComposer::Parameter* made = creator->Create();
  ASSERT_NE(made, nullptr);
  S3DMeshBufferItemSerializer* item = S3DMeshBufferItemSerializer::FromObject(made);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->GetMaterialCount(), 1);
  delete static_cast<S3DScene::Item*>(item);
  EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, before);
}


class MeshKeywordsTwice : public HeapBalancedTest {};

// Registered a second time (a second start-up over the same manager): the
// keyword still makes one working item, and the manager's end gives every
// block back.
TEST_F(MeshKeywordsTwice, RegisteringTheRowsAgainKeepsOneWorkingCreator) {
  S3DCompositionManager manager;
  RegisterMeshKeywords(manager);
  RegisterMeshKeywords(manager);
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
  for (uint32_t i = 0; i < count; ++i)
    if (!rows[i].registration.runtimeClass && rows[i].kind == Kind::controller) {
      EXPECT_EQ(manager.FindControllerCreator(rows[i].registration.keyword), nullptr) << i;
    }
}
}  // namespace
}  // namespace MirelGL
