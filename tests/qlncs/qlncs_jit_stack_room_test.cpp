// Blocks whose stack room is checked once at their start: their pushes,
// pops, "add.sp", call and return run without checks of their own inside
// that room. Driven to the room's bound and one slot past it (where the
// stack must grow mid-call), and past what the check could see (sp written
// otherwise inside the block), both back ends agree with the interpreter.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/qlncs/qlncs_executable_module_maker.h"
#include "common/qlncs/zcs_mirel2_context.h"
#include "common/qlncs/zcs_mirel2_processor.h"
#include "support/heap_balance.h"
#include "system/s_system.h"
#include "common/qlncs/zcs_mirel2_std_vm.h"
#include "tests/qlncs/processor_test_support.h"
#include "tests/qlncs/vm_test_support.h"

namespace qlncs_jit_stack_room_test {

using ZCSMirel2::ExecutableModuleMaker;
using ZCSMirel2Processor::REG_SP;
using vm_test::CodeWriter;

constexpr uint8_t kLoadSp = REG_SP << 3;  // M byte: 64-bit load through sp

class QuietVM : public ZCSMirel2::StandardVM {
 public:
  ZCSMirel2::Object* NewObject(ZCSMirel2Processor::Context*, uint32_t) override { return nullptr; }
  const char16_t* CallNakedFunction(ZCSMirel2Processor::Context*, uint32_t, uint64_t*) override {
    return u"no such native";
  }
  uint64_t AllocateBuffer(uint32_t, uint32_t) override { return 0; }
  uint64_t ReallocateBuffer(uint64_t, uint32_t) override { return 0; }
  void FreeBuffer(uint64_t, ZCSMirel2Processor::Context*) override {}
  void ReportException(ZCSMirel2Processor::Context*, const char16_t*) override { ++reports; }
  uint32_t reports = 0;
};

struct Engine {
  const char* name;
  bool compiled;
  uint64_t features;
};
constexpr Engine kEngines[] = {{"interpreter", false, 0}, {"generic", true, 0}, {"sse2", true, 0x73}};

// How the recursion's block puts n on the stack three times.
enum class Form { kPushes, kRange, kSpRewritten };

// frames(n) = 3n + frames(n - 1), frames(0) = 0, n at [sp + 8]: each level
// keeps five slots (three copies of n, the argument, the return address).
// The block after the branch and the one after the call each check their
// room once. kSpRewritten writes sp with a move pair between the pushes,
// which ends the checked room: the pushes after it take their own checks.
void EmitFrames(ExecutableModuleMaker& m, Form form) {
  m.BeginFunction(u"frames");
  const uint32_t start = m.GetCodePosition();
  CodeWriter body;  // at 30
  body.B({0x90, 2, 1}).B({0x90, 3, 1});  // r2 = r3 = n
  switch (form) {
    case Form::kPushes: body.B({0xDC, 1}).B({0xDC, 2}).B({0xDC, 3}); break;
    case Form::kRange: body.B({0xDE, 1, 3}); break;
    case Form::kSpRewritten:
      body.B({0xDC, 1}).B({0x90, 9, REG_SP}).B({0x90, REG_SP, 9}).B({0xDC, 2}).B({0xDC, 3});
      break;
  }
  body.B({0x98, 4, 1}).D(-1u).B({0xDC, 4});  // push n - 1
  body.B({0xD4}).D(start);                    // call frames
  body.B({0x9A}).D(8);                        // drop the argument
  body.B({0xDD, 5}).B({0xDD, 6}).B({0xDD, 7});
  body.B({0xA0, 0, 5}).B({0xA0, 0, 6}).B({0xA0, 0, 7});
  body.B({0xD8});
  CodeWriter c;
  c.B({0x81, kLoadSp, 1}).D(8);  // 0: r1 = n
  c.B({0x90, 3, 1});             // 7: r3 = n
  c.B({0xC0, 3, 240});           // 10: r3 = n != 0
  c.B({0xD3, 3}).D(30 - 19);     // 13: to 30 when n != 0
  c.B({0x9B, 0}).Q(0);           // 19: acc = 0
  c.B({0xD8});                   // 29: ret
  EXPECT_EQ(c.Size(), 30u);
  m.EmitBytes(c.Bytes().data(), c.Size());
  m.EmitBytes(body.Bytes().data(), body.Size());
  m.EndFunction();

  // outer(n) moves sp down by `pad` slots before it calls frames(n): the
  // levels' blocks then meet the stack block's end at every slot of their
  // five-slot frames, right at their room's bound and past it.
  for (uint32_t pad = 0; pad < 5; ++pad) {
    const std::u16string name = u"outer" + std::u16string(1, static_cast<char16_t>(u'0' + pad));
    m.BeginFunction(name.c_str());
    CodeWriter o;
    o.B({0x81, kLoadSp, 1}).D(8);
    if (pad) o.B({0x9A}).D(-8 * static_cast<int32_t>(pad));
    o.B({0xDC, 1}).B({0xD4}).D(start);
    o.B({0x9A}).D(8 + 8 * static_cast<int32_t>(pad));
    o.B({0xD8});
    m.EmitBytes(o.Bytes().data(), o.Size());
    m.EndFunction();
  }
}

class StackRoomTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    MSystem::Initialize();
    HeapBalancedTest::SetUp();
  }
  bool Make(const Engine& engine, Form form) {
    vm.reset();
    vm = std::make_unique<QuietVM>();
    module = std::make_unique<ExecutableModuleMaker>();
    EmitFrames(*module, form);
    if (module->FinishImages() != 0 || vm->LoadModule(module.get(), -1) != nullptr) return false;
    if (engine.compiled && (module->CompileNativeCode(0, engine.features) != 0 || module->GetPatchedEntryCount() == 0))
      return false;
    return true;
  }
  uint64_t Call(const std::u16string& name, uint64_t argument) {
    return vm->CallFunction(vm->FindFunction(name.c_str()), &argument, 1);
  }
  void TearDown() override {
    vm.reset();
    module.reset();
    HeapBalancedTest::TearDown();
    MSystem::Finalize();
  }
  std::unique_ptr<QuietVM> vm;
  std::unique_ptr<ExecutableModuleMaker> module;
};

// Depths that end inside the first stack block, cross its end once and
// grow the stack several times, each after every padding: the results and
// a second run on the same machine agree with the interpreter's.
TEST_F(StackRoomTest, RecursionsAcrossTheStackBlocksEndAgreeWithTheInterpreter) {
  struct Case {
    Form form;
    const char* name;
  };
  const Case forms[] = {{Form::kPushes, "pushes"}, {Form::kRange, "range push"}, {Form::kSpRewritten, "sp rewritten"}};
  const uint64_t depths[] = {1, 60, 101, 102, 103, 150, 700};
  for (const Case& f : forms) {
    for (const Engine& engine : kEngines) {
      ASSERT_TRUE(Make(engine, f.form)) << engine.name;
      for (uint32_t pad = 0; pad < 5; ++pad) {
        const std::u16string name = u"outer" + std::u16string(1, static_cast<char16_t>(u'0' + pad));
        for (const uint64_t n : depths) {
          SCOPED_TRACE(std::string(engine.name) + ", " + f.name + ", pad " + std::to_string(pad) + ", n " +
                       std::to_string(n));
          EXPECT_EQ(Call(name, n), 3 * n * (n + 1) / 2);
        }
      }
      EXPECT_EQ(vm->reports, 0u);
    }
  }
}

}  // namespace qlncs_jit_stack_room_test
