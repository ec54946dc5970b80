// The scope guards of the thread's current manager and composer, and what
// a program without the engine bindings gets from the scene-script hooks.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <typeinfo>

#include "common/mirelglx/render/composer/s3d_composer_scene_scripts.h"
#include "common/mirelglx/render/composer/s3d_current_guards.h"
#include "vantor/compiler/vantor_compiler.h"
#include "vantor/vantor_virtual_machine.h"


namespace s3d_current_guards_test {
using namespace MirelGL;

struct Current {
  S3DCompositionManager* manager;
  S3DSceneComposer* composer;
  bool operator==(const Current&) const = default;
};
Current Now() { return {S3DCompositionManager::GetCurrentManager(), S3DSceneComposer::GetCurrentComposer()}; }

TEST(CurrentGuards, GuardsRestoreInOrderAlsoWhenAnExceptionLeaves) {
  S3DCompositionManager first, second;
  S3DSceneComposer a(&first), b(&second);
  ASSERT_EQ(Now(), (Current{nullptr, nullptr}));
  {
    CurrentManagerGuard m1(&first);
    CurrentComposerGuard c1(&a);
    EXPECT_EQ(Now(), (Current{&first, &a}));
    {
      CurrentManagerGuard m2(&second);
      CurrentComposerGuard c2(&b);
      EXPECT_EQ(Now(), (Current{&second, &b}));
      {
        CurrentComposerGuard none(nullptr);
        EXPECT_EQ(Now(), (Current{&second, nullptr}));
      }
      EXPECT_EQ(Now(), (Current{&second, &b}));
    }
    EXPECT_EQ(Now(), (Current{&first, &a}));
    // An exception leaving the scope of two further guards.
    EXPECT_THROW(
        {
          CurrentManagerGuard m3(&second);
          CurrentComposerGuard c3(&b);
          throw std::runtime_error("leaves");
        },
        std::runtime_error);
    EXPECT_EQ(Now(), (Current{&first, &a}));
    // Another thread sees none of them, before, inside its own guards'
    // scope for another value, and after.
    Current seen[3] = {};
    std::thread other([&seen, &second, &b] {
      seen[0] = Now();
      {
        CurrentManagerGuard m(&second);
        CurrentComposerGuard c(&b);
        seen[1] = Now();
      }
      seen[2] = Now();
    });
    other.join();
    EXPECT_EQ(seen[0], (Current{nullptr, nullptr}));
    EXPECT_EQ(seen[1], (Current{&second, &b}));
    EXPECT_EQ(seen[2], (Current{nullptr, nullptr}));
    EXPECT_EQ(Now(), (Current{&first, &a}));  // untouched by the other thread
  }
  EXPECT_EQ(Now(), (Current{nullptr, nullptr}));
}

// Without the bindings' layer linked: the plain compiler, and no engine
// native on the manager's machine.
TEST(CurrentGuards, WithoutTheBindingsTheHooksGiveThePlainCompilerAndNoEngineNatives) {
  S3DCompositionManager manager;
  ASSERT_TRUE(manager.InitializeScripts(nullptr, nullptr, 0, nullptr));
  Vantor::LVirtualMachine* machine = manager.GetVantorMachine().get();
  ASSERT_NE(machine, nullptr);
  S3DSceneComposer composer(&manager);
  std::unique_ptr<Vantor::LCompiler> compiler(S3DCompositionManager::NewSceneCompiler(machine, nullptr, &composer));
  ASSERT_NE(compiler, nullptr);
  EXPECT_EQ(typeid(*compiler), typeid(Vantor::LCompiler));
  for (const auto& entry : machine->m_nativeFunctions)
    EXPECT_NE(entry.first.rfind(u"Quillon4", 0), 0u) << std::string(entry.first.begin(), entry.first.end());
  compiler.reset();
  manager.Close();
}

}  // namespace
