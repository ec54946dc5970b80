// The modifiers are made by their keywords through a new composition
// manager: each creator makes its class, which is a modifier, reads its
// keyword back and goes away whole.
#include "common/mirelglx/render/modifier/s3d_mesh_modifiers.h"

#include <gtest/gtest.h>

#include <string>

#include "common/mirelglx/render/composer/s3d_composer_item_creator.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_mesh_modifiers_keywords_test {

// Ties two lookups together for the modifier keywords: the modifier table gives the expected class
// name, and a new composition manager gives the creator. What the creator makes is held against
// the table row, so a keyword wired to the wrong class fails here. The manager outlives the
// objects made through it, since they are deleted inside the loop.
class MeshModifierKeywordsTest : public HeapBalancedTest {};

TEST_F(MeshModifierKeywordsTest, EachModifierIsMadeByItsKeyword) {
  S3DCompositionManager manager;
  const char16_t* keywords[] = {MeshModifierKeywords::kMirror, MeshModifierKeywords::kArray,
                                MeshModifierKeywords::kNormal, MeshModifierKeywords::kDisplacement, MeshModifierKeywords::kMorph,
                                MeshModifierKeywords::kBaked, MeshModifierKeywords::kReduction,
                                MeshModifierKeywords::kBoolean};
  for (const char16_t* keyword : keywords) {
    const S3DMeshModifierKeyword* row = FindMeshModifierKeyword(keyword);
    ASSERT_NE(row, nullptr);
    S3DSceneComposer::ItemCreator* creator = manager.FindControllerCreator(keyword);
    ASSERT_NE(creator, nullptr) << row->className;
    S3DSceneComposer::Parameter* made = creator->Create();
    ASSERT_NE(made, nullptr);
    // Create returns a plain Parameter, so the cast has to succeed before the controller's names
    // can be read.
    auto* controller = dynamic_cast<S3DSceneComposer::Controller*>(made);
    ASSERT_NE(controller, nullptr);
    EXPECT_STREQ(controller->GetClassName(), row->className);
    EXPECT_NE(S3DMeshModifierOf(controller), nullptr);
    EXPECT_EQ(std::u16string(controller->GetKeyword()), std::u16string(keyword));
    // The caller owns what Create made.
    delete controller;
  }
}

}  // namespace
}  // namespace MirelGL
