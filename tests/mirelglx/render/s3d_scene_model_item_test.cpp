// The model item's collision operations under their names.
#include <gtest/gtest.h>

#include "common/mirelglx/render/s3d_scene_model_item.h"

namespace {

using namespace MirelGL;

TEST(SceneModelItem, BuildCollisionAnswersWhetherThereWasACollisionModel) {
  S3DScene::ModelItem item;
  EXPECT_EQ(item.GetDrawLayer(), S3DScene::phaseStaticItem1);
  EXPECT_EQ(item.GetCollisionGroup(), 3u);
  EXPECT_FALSE(item.BuildCollision());
  EXPECT_FALSE(item.IsCollisionBuilt());
  item.SetItemFlags(S3DScene::Item::itemRender | S3DScene::Item::itemCollision);
  // No collision model: flag 2 cleared and nothing built.
  item.SetCollisionModel(nullptr, true);
  EXPECT_EQ(item.GetItemFlags() & S3DScene::Item::itemCollision, 0u);
  EXPECT_FALSE(item.IsCollisionBuilt());
  // Nothing to add to a scene set.
  S3DCollision set;
  item.DrawCollision(nullptr, &set);
  EXPECT_EQ(set.GetEntryCount(), 0u);
}

}  // namespace
