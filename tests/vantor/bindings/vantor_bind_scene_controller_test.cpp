// The controller constructors and flag words on frames built by hand:
// a receiver that is no native object raises before the keyword is read
// and makes nothing; a missing keyword is the empty one; missing masks
// count as 0; the plain constructors attach their engine objects.
#include <gtest/gtest.h>

#include "common/mirelglx/render/composition/models/s3d_multi_model_serializer.h"
#include "common/mirelglx/render/mglx3d_scene_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "tests/vantor/bindings/binding_test_engine.h"
#include "vantor/bindings/scene/vantor_scene_custom_controller.h"

namespace Vantor::Binding {
// These entry points are declared by hand, so their names and signatures have to match the
// definitions or the test stops linking. Each one takes nothing but the context: arguments are
// read from the frame that Call builds, and results are left in the context's rval.
void Quillon4_SceneCustomController_init_1(LContext& context);
void Quillon4_ScenePoseController_init_1(LContext& context);
void Quillon4_SceneMeshController_init_1(LContext& context);
void Quillon4_SceneCustomController_modifyBehaviorFlags(LContext& context);
void Quillon4_SceneCustomController_getBehaviorFlags(LContext& context);
void Quillon4_SceneSprite_init(LContext& context);
void Quillon4_SceneMultiModel_init(LContext& context);
}  // namespace Vantor::Binding

namespace BindingTest {
namespace vantor_bind_scene_controller_test {

using namespace Vantor::Binding;

class SceneControllerFrame : public BindingFixture {};

TEST_F(SceneControllerFrame, ConstructorsCheckTheReceiverFirstAndKeepTheKeyword) {
  using Init = void (*)(LContext&);
  // The class name does double duty as the expected runtime name and as the label on a failed
  // check, which tells the three passes of the loop apart.
  const struct {
    Init init;
    const char* className;
  } cases[] = {
      {Quillon4_SceneCustomController_init_1, "Vantor::SceneCustomController"},
      {Quillon4_ScenePoseController_init_1, "Vantor::ScenePoseController"},
      {Quillon4_SceneMeshController_init_1, "Vantor::SceneMeshController"},
  };
  for (const auto& c : cases) {
    // Not a native object: the keyword argument is a word that would be
    // read as a dangling object.
    LObject* notNative = String(u"x");
    // Word 0 of the frame is the receiver and word 1 the keyword.
    Call(c.init, {Word(notNative), Word(int64_t(0x10))});
    EXPECT_TRUE(RaisedNull()) << c.className;
    // A pending exception would otherwise still be set when the next call's m_context->except is
    // checked.
    ClearException();

    // With a null init the script object is made without an engine object, so whatever EngineOf
    // finds later was attached by c.init.
    LNativeObj* made = Made(m_probeClass, nullptr);
    Call(c.init, {Word(made)});
    EXPECT_FALSE(m_context->except) << c.className;
    auto* controller = EngineOf<Vantor::SceneCustomController>(made);
    ASSERT_NE(controller, nullptr) << c.className;
    // All three objects are fetched through the same SceneCustomController type, so the class name
    // is what shows that each init made its own kind.
    EXPECT_STREQ(static_cast<MirelGL::S3DSceneComposer::Controller*>(controller)->GetClassName(), c.className);
    EXPECT_EQ(std::u16string(controller->GetKeyword()), u"");
    EXPECT_EQ(controller->GetScriptObject(), made);

    LNativeObj* named = Made(m_probeClass, nullptr);
    Call(c.init, {Word(named), Word(String(u"walker"))});
    controller = EngineOf<Vantor::SceneCustomController>(named);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(std::u16string(controller->GetKeyword()), u"walker");
  }
}

TEST_F(SceneControllerFrame, MissingMasksCountAsZero) {
  LNativeObj* made = Made(m_probeClass, nullptr);
  Call(Quillon4_SceneCustomController_init_1, {Word(made), Word(String(u"k"))});
  auto* controller = EngineOf<Vantor::SceneCustomController>(made);
  ASSERT_NE(controller, nullptr);
  // A known non-zero start shows that a call without masks neither sets nor clears a bit: 0x21
  // stays 0x21. With 0x100 as the only mask the result is 0x21 | 0x100 = 0x121, the absent second
  // mask clearing nothing.
  controller->SetControllerFlags(0x21);
  Call(Quillon4_SceneCustomController_modifyBehaviorFlags, {Word(made)});
  EXPECT_EQ(m_context->rval.AsInteger(), 0x21);
  Call(Quillon4_SceneCustomController_modifyBehaviorFlags, {Word(made), Word(int64_t(0x100))});
  EXPECT_EQ(m_context->rval.AsInteger(), 0x121);
  // Zero-extended.
  controller->SetControllerFlags(0x80000000u);
  // Bit 31 is the telling case: sign extension to 64 bits would give -2147483648, while the
  // expected value is 2147483648.
  Call(Quillon4_SceneCustomController_getBehaviorFlags, {Word(made)});
  EXPECT_EQ(m_context->rval.AsInteger(), 0x80000000LL);
}

TEST_F(SceneControllerFrame, ASceneSpriteIsASpriteAndASceneOnOneObject) {
  LNativeObj* sprite = Made(m_probeClass, Quillon4_SceneSprite_init);
  std::shared_ptr<LReference> reference = ReferenceOf(sprite->GetNativeObject());
  ASSERT_TRUE(reference);
  MSystem::SObject* target = reference->GetTarget();
  ASSERT_NE(target, nullptr);
  auto* asScene = reference->GetObjectAs<MirelGL::S3DScene>();
  auto* asSprite = reference->GetObjectAs<MirelGL::MGLSprite>();
  // The downcast is valid only if the target really is an S3DSceneSprite, which the IsKindOf check
  // below confirms. The casts back up from whole adjust the address for each base, so the
  // comparisons would catch a lookup that returned the object's start unadjusted.
  auto* whole = static_cast<MirelGL::S3DSceneSprite*>(reference->GetObjectAs<MirelGL::MGLSpriteMultiView>());
  ASSERT_NE(whole, nullptr);
  EXPECT_TRUE(target->IsKindOf(&MirelGL::S3DSceneSprite::m_RuntimeClass));
  EXPECT_EQ(asScene, static_cast<MirelGL::S3DScene*>(whole));
  EXPECT_EQ(asSprite, static_cast<MirelGL::MGLSprite*>(whole));

  LNativeObj* multi = Made(m_probeClass, Quillon4_SceneMultiModel_init);
  // The multi model is looked up by its composer parameter base here, and its concrete class is
  // then checked through the reference's target.
  EXPECT_NE(EngineOf<MirelGL::S3DSceneComposer::Parameter>(multi), nullptr);
  std::shared_ptr<LReference> item = ReferenceOf(multi->GetNativeObject());
  ASSERT_TRUE(item);
  EXPECT_TRUE(item->GetTarget()->IsKindOf(&MirelGL::S3DMultiModelSerializer::m_RuntimeClass));
}

}  // namespace
}  // namespace BindingTest
