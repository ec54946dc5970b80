// A program that names no sprite class: the classes of both graphics
// libraries are still made by name, because their registrars are linked in
// whatever the program uses, and stay so across a close and a restart.
#include <gtest/gtest.h>

#include <string>

#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/mgl_startup.h"

namespace mgl_registry_link_test {

using MirelGL::MGLObject;

std::string Made(const char16_t* name) {
  ZSLObject* object = MGLObject::CreateObjectByName(name);
  std::string made = object ? object->GetClassName() : "(null)";
  delete object;
  return made;
}

TEST(RegistryLink, ClassesOfBothLibrariesAreMadeByName) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    MGLStartup();
    EXPECT_EQ(Made(u"MirelGL::MGLSprite"), "MirelGL::MGLSprite");
    EXPECT_EQ(Made(u"MirelGL::MGLWindowSprite"), "MirelGL::MGLWindowSprite");
    EXPECT_EQ(Made(u"MirelGL::MGLSpriteTimer"), "MirelGL::MGLSpriteTimer");
    EXPECT_EQ(Made(u"MirelGL::UI::MGLJoyStick"), "MirelGL::UI::MGLJoyStick");
    EXPECT_EQ(Made(u"MirelGL::UI::MGLPostureSensor"), "MirelGL::UI::MGLPostureSensor");
    EXPECT_EQ(Made(u"MirelGL::UI::MGLVibrator"), "MirelGL::UI::MGLVibrator");
    EXPECT_EQ(Made(u"MirelGL::MGLVirtualInput"), "MirelGL::MGLVirtualInput");
    bool listed = false;
    for (MGLObject::ObjectCreatorPair* p = MGLObject::s_pFirstObjectCreatorPair; p; p = p->pNext)
      listed |= std::string(p->pszClassName) == "MirelGL::MGLSprite";
    EXPECT_TRUE(listed);
    MGLShutdown();
    // Closed: the built-in table still makes them.
    EXPECT_EQ(MGLObject::s_pFirstObjectCreatorPair, nullptr);
    EXPECT_EQ(Made(u"MirelGL::MGLSpriteTimer"), "MirelGL::MGLSpriteTimer");
    MGLStartup();
    EXPECT_EQ(Made(u"MirelGL::MGLSprite"), "MirelGL::MGLSprite");
    MGLShutdown();
  }
}

}  // namespace
