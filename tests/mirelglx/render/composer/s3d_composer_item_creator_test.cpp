// Item creators: objects made by runtime class, kept only when they are
// parameters.
#include <gtest/gtest.h>

#include "common/mirelglx/render/composer/s3d_composer_item_creator.h"
#include "mirelglx/render/composer/composer_test_support.h"


namespace s3d_composer_item_creator_test {
using namespace MirelGL;

class CreatableParameter : public S3DSceneComposer::Parameter {
  ZSL_DECLARE_CLASS(CreatableParameter, S3DSceneComposer::Parameter)
};
ZSL_IMPLEMENT_CREATABLE_CLASS(CreatableParameter)

class NotAParameter : public MSystem::SObject {
  ZSL_DECLARE_CLASS(NotAParameter, MSystem::SObject)
 public:
  // Static, since the count is read after the object is gone.
  static int s_deleted;
  ~NotAParameter() override { ++s_deleted; }
};
int NotAParameter::s_deleted = 0;
ZSL_IMPLEMENT_CREATABLE_CLASS(NotAParameter)

ZSLRuntimeClass g_noCreator = {"NoCreator", &S3DSceneComposer::Parameter::m_RuntimeClass, nullptr};
// Has a creator function that yields null, where g_noCreator has no function at all.
ZSLRuntimeClass g_nullCreator = {"NullCreator", &S3DSceneComposer::Parameter::m_RuntimeClass,
                                 []() -> ZSLObject* { return nullptr; }};

TEST(ComposerItemCreator, CreatesParametersOnly) {
  const uint32_t before = composer_test::HeapBlocks();
  {
    S3DSceneComposer::ZSLItemCreator creator(&CreatableParameter::m_RuntimeClass);
    S3DSceneComposer::Parameter* made = creator.Create();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(&CreatableParameter::m_RuntimeClass));
    // The made object belongs to the caller; without this delete the heap counts would differ at
    // the end.
    delete made;
  }
  {
    // Not a parameter: made, deleted again, null.
    NotAParameter::s_deleted = 0;
    // Built from a name and class pair this time. NotAParameter derives from SObject and not from
    // Parameter, so its object must not come out of Create.
    S3DSceneComposer::ZSLItemCreator creator(S3DSceneComposer::ZSLItemCreator::Registration{
        u"thing", &NotAParameter::m_RuntimeClass});
    EXPECT_EQ(creator.Create(), nullptr);
    EXPECT_EQ(NotAParameter::s_deleted, 1);
  }
  // Three ways to get no object: a class without a creator function, one whose function returns
  // null, and no class at all.
  const ZSLRuntimeClass* classes[] = {&g_noCreator, &g_nullCreator, nullptr};
  for (const ZSLRuntimeClass* rc : classes) {
    S3DSceneComposer::ZSLItemCreator creator(rc);
    EXPECT_EQ(creator.Create(), nullptr);
  }
  EXPECT_EQ(composer_test::HeapBlocks(), before);
}

}  // namespace
