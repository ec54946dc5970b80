// The modifier base: its class records and casts, and the table of the
// modifiers' keywords against the mesh keyword rows.
#include "common/mirelglx/render/modifier/s3d_mesh_modifier.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/mirelglx/render/mesh/s3d_mesh_interface.h"
#include "common/mirelglx/render/mesh/s3d_mesh_keywords.h"
#include "common/mirelglx/render/meshedit/s3d_mesh_editor.h"
#include "mirelglx/render/composer/serializer_test_support.h"
#include "tests/support/heap_balance.h"

namespace MirelGL {
namespace s3d_mesh_modifier_test {

// Returns what it is given and counts the calls.
class PassModifier : public S3DMeshModifierController {
 public:
  PassModifier() : S3DMeshModifierController(MeshModifierKeywords::kNormal) {}
  // The return value is the work pointer itself, so a caller can tell by address that no other
  // mesh was substituted. The source mesh is ignored.
  S3DMeshEditor* ApplyToMesh(S3DMeshEditor* work, const S3DMeshEditor*) override {
    ++calls;
    return work;
  }
  int calls = 0;
};

class MeshModifierTest : public HeapBalancedTest {};

// A PassModifier is examined through a ZSLObject pointer, so the answers come from virtual calls.
// It declares no class record of its own and therefore reports the one inherited from
// S3DMeshModifierController.
TEST_F(MeshModifierTest, TheBaseAnswersItsSixRecordsAndNothingElse) {
  EXPECT_STREQ(S3DMeshModifierController::m_RuntimeClass.m_pszClassName,
               "MirelGL::S3DMeshEditorSerializer::MeshController");
  EXPECT_EQ(S3DMeshModifierController::m_RuntimeClass.m_pfnCreateObject, nullptr);  // abstract
  auto* modifier = new PassModifier;
  ZSLObject* object = modifier;
  EXPECT_STREQ(object->GetClassName(), "MirelGL::S3DMeshEditorSerializer::MeshController");
  EXPECT_EQ(modifier->GetKeyword(), MeshModifierKeywords::kNormal);  // kept, not copied
  EXPECT_EQ(std::u16string(modifier->GetKeyword()), u"mesh_normal");
  // Runs from the modifier's own record up to the root. The loop checks membership alone, so a
  // wrong order here would go unnoticed.
  const ZSLRuntimeClass* chain[] = {&S3DMeshModifierController::m_RuntimeClass,
                                    &S3DSceneComposer::Controller::m_RuntimeClass,
                                    &S3DSceneComposer::ParameterProperty::m_RuntimeClass,
                                    &S3DSceneComposer::Parameter::m_RuntimeClass,
                                    &MSystem::SObject::m_RuntimeClass, &ZSLObject::m_RuntimeClass};
  for (const ZSLRuntimeClass* rc : chain) {
    EXPECT_TRUE(object->IsKindOf(rc)) << rc->m_pszClassName;
    // Both sides are ZSLObject pointers, so a cast to any record of the chain must give back the
    // same root address.
    EXPECT_EQ(object->DynamicCast(rc), object) << rc->m_pszClassName;
  }
  // Neither a mesh-generating controller nor an editor.
  const ZSLRuntimeClass* others[] = {&S3DMeshController::m_RuntimeClass, &S3DMeshInterface::m_RuntimeClass,
                                     &S3DMeshEditor::m_RuntimeClass};
  for (const ZSLRuntimeClass* rc : others) {
    EXPECT_FALSE(object->IsKindOf(rc)) << rc->m_pszClassName;
    EXPECT_EQ(object->DynamicCast(rc), nullptr) << rc->m_pszClassName;
  }
  // Takes the root pointer and yields the typed modifier. A controller of another kind and a null
  // pointer both give null.
  EXPECT_EQ(S3DMeshModifierOf(object), modifier);
  composer_test::RecordingController plain;
  EXPECT_EQ(S3DMeshModifierOf(&plain), nullptr);
  EXPECT_EQ(S3DMeshModifierOf(nullptr), nullptr);

  // The one operation reaches the derived class through the base.
  S3DMeshEditor work, source;
  S3DMeshModifierController* base = modifier;
  EXPECT_EQ(base->ApplyToMesh(&work, &source), &work);
  EXPECT_EQ(modifier->calls, 1);
  // Deletes through the root pointer, after which modifier and base dangle too, so this has to
  // stay last.
  delete object;
}

TEST_F(MeshModifierTest, EightKeywordsEachAControllerRowOfTheMeshKeywords) {
  uint32_t count = 0;
  const S3DMeshModifierKeyword* rows = GetMeshModifierKeywords(&count);
  // Fatal on mismatch, since the loop below indexes rows by this count. Adding a keyword means
  // changing the number here.
  ASSERT_EQ(count, 8u);
  uint32_t meshCount = 0;
  const S3DCompositionKeywordRow* meshRows = GetMeshKeywordRows(&meshCount);
  std::set<std::u16string> keywords;
  for (uint32_t i = 0; i < count; ++i) {
    const std::u16string keyword = rows[i].keyword;
    // insert().second is false for a keyword already in the set, so a duplicate row fails at its
    // own index.
    EXPECT_TRUE(keywords.insert(keyword).second) << i;
    // Compares addresses: the lookup must return the table's own row, not merely one with equal
    // text.
    EXPECT_EQ(FindMeshModifierKeyword(rows[i].keyword), &rows[i]) << i;
    EXPECT_NE(std::string(rows[i].className).find("MirelGL::S3D"), std::string::npos) << i;
    bool listed = false;
    // Kind and keyword must match in the same row; a mesh row with the right keyword but another
    // kind doesn't count. As keyword is a u16string, the comparison is by text, not by pointer.
    for (uint32_t m = 0; m < meshCount; ++m)
      if (meshRows[m].kind == S3DCompositionManager::KeywordKind::controller &&
          keyword == meshRows[m].registration.keyword)
        listed = true;
    EXPECT_TRUE(listed) << i;
  }
  // The three with a second base hold a mesh of their own.
  const struct {
    const char16_t* keyword;
    const char* secondBase;
  } seconds[] = {{u"morph_mesh", "MirelGL::S3DMeshEditorBridge"},
                 {u"boolean_mesh", "MirelGL::S3DMeshEditorInterface"},
                 {u"baked_mesh", "MirelGL::S3DMeshEditorInterface"},
                 {u"mesh_mirror", nullptr}};
  for (const auto& row : seconds) {
    const S3DMeshModifierKeyword* found = FindMeshModifierKeyword(row.keyword);
    // Fatal, because the next line dereferences the row.
    ASSERT_NE(found, nullptr);
    // EXPECT_STREQ accepts null on both sides, so the mesh_mirror row passes only when its
    // secondBase is null, not when it is an empty string.
    EXPECT_STREQ(found->secondBase, row.secondBase);
  }
  EXPECT_EQ(FindMeshModifierKeyword(u"mesh_editor"), nullptr);
  // One letter short of mesh_mirror: a prefix must not match.
  EXPECT_EQ(FindMeshModifierKeyword(u"mesh_mirro"), nullptr);
  EXPECT_EQ(FindMeshModifierKeyword(u""), nullptr);
  EXPECT_EQ(FindMeshModifierKeyword(nullptr), nullptr);
}

}  // namespace
}  // namespace MirelGL
