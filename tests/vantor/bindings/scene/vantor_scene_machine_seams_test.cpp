// The seams between a script machine, the machines made from it and the
// engine holders that outlive them: a manager's machine made from the
// script's, let go in either order or from another thread, leaves no
// script object behind once it has compiled something (the classes it made
// into the copy of its parent's namespace).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>

#include "common/mirelglx/render/composer/s3d_composer_scene_scripts.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/vantor_object.h"
#include "vantor/vantor_virtual_machine.h"

namespace VantorCompilerTest {
namespace vantor_scene_machine_seams_test {

using MirelGL::S3DCompositionManager;

class MachineSeams : public StructureScript {};

// Each order the host may let a parent machine and a manager's machine made
// from it go, after one expression on the manager: the script objects both
// held are all freed (Object::LiveBlocks counts them).
TEST_F(MachineSeams, AManagersMachineMadeFromAnotherLeavesNothingInEitherOrder) {
  enum class Order { parentFirst, managerFirst, parentOnAnotherThread };
  const struct {
    const char* name;
    Order order;
  } kOrders[] = {
      {"the parent first", Order::parentFirst},
      {"the manager first", Order::managerFirst},
      {"the parent from another thread", Order::parentOnAnotherThread},
  };
  for (const auto& row : kOrders) {
    SCOPED_TRACE(row.name);
    const int64_t before = Object::LiveBlocks();
    auto* parent = new LVirtualMachine();
    parent->Initialize();
    auto manager = std::make_unique<S3DCompositionManager>();
    manager->InitializeScripts(nullptr, nullptr, 0, parent, false);
    EXPECT_EQ(manager->EvaluateExpression(u"6 * 7", nullptr).AsInteger(), 42);
    const auto releaseParent = [parent] {
      parent->Release();
      LPtr<LVirtualMachine>::Release(parent);
    };
    switch (row.order) {
      case Order::parentFirst:
        releaseParent();
        EXPECT_EQ(manager->GetVantorMachine(), nullptr);
        manager.reset();
        break;
      case Order::managerFirst:
        manager.reset();
        releaseParent();
        break;
      case Order::parentOnAnotherThread: {
        std::thread releasing(releaseParent);
        releasing.join();
        EXPECT_EQ(manager->EvaluateExpression(u"1 + 1", nullptr).AsInteger(), 0) << "nothing runs once it went";
        manager.reset();
        break;
      }
    }
    EXPECT_EQ(Object::LiveBlocks(), before) << "script objects left";
  }
}

}  // namespace vantor_scene_machine_seams_test
}  // namespace VantorCompilerTest
