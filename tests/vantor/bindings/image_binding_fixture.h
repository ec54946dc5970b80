// Scripts over the engine's own declarations (quillon4.vtnx from the
// build's data folder) with the graphics library started: a native
// capture(Pointer, long) copies bytes out for the tests, and the engine
// heap's and the script heap's counts come back after every test.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_startup.h"
#include "support/build_paths.h"
#include "support/eventually.h"
#include "support/scoped_env.h"
#include "tests/vantor/compiler/vantor_function_test.h"
#include "vantor/bindings/vantor_call_gate.h"
#include "vantor/vantor_engine_file.h"
#include "zsl/zsl_heap.h"

namespace VantorCompilerTest {

inline std::vector<uint8_t>& Captured() {
  static std::vector<uint8_t> bytes;
  return bytes;
}

inline void CaptureBytes(LContext& context) {
  LNativeArguments arguments(context);
  const int64_t count = arguments.PeekInt64(1);
  const uint8_t* data = arguments.NextPointer(count);
  Captured().assign(data, data ? data + count : data);
}

class ImageScript : public FunctionFixture {
 protected:
  void SetUp() override {
    MGLStartup();
    m_engineBlocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
    m_liveObjects = Object::LiveBlocks();
    FunctionFixture::SetUp();
    m_vm->AddNativeFunction(u"capture", CaptureBytes);
    ScopedEnv env("VANTOR_INCLUDE_PATH", std::string(test_support::kBinDir) + "/vantor/include");
    AddIncludeDirectoriesFromEnvironment(m_vm);
    Captured().clear();
  }
  void TearDown() override {
    FunctionFixture::TearDown();
    EXPECT_EQ(Object::LiveBlocks(), m_liveObjects);
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_engineBlocks);
    MGLShutdown();
  }
  // The declarations, the capture native and text compiled; fails on any
  // message.
  void Script(const std::u16string& text) {
    Source(u"@include \"quillon4.vtnx\"\nnative void capture(Pointer p, long n);\n" + text);
    ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  }
  // The value of the global function name; fails on an exception.
  int64_t Value(const char16_t* name) {
    LFunctionObj* function = Global(name);
    if (!function) {
      ADD_FAILURE() << "no function " << LString(name).ToMultiByte();
      return 0;
    }
    const auto run = Run(function);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  // The class name and message of what the function raised ("" for none).
  std::string Raised(const char16_t* name) {
    LFunctionObj* function = Global(name);
    if (!function) return "no function";
    return ExceptionText(Run(function));
  }
  // Runs function on a script thread of its own while the test holds the
  // call gate of object: true when the call was seen waiting at the gate
  // (then let through); value is what it returned (-1: it raised).
  bool WaitsAtTheGate(const void* object, const char16_t* function, int64_t& value) {
    LFunctionObj* life = Global(function);
    if (!life) return false;
    auto gate = std::make_unique<Vantor::Binding::CallGate>(object);
    std::atomic<bool> done{false};
    std::thread caller([&] {
      LContext context(m_vm);
      LContext::SetCurrent(&context);
      const LContext::CallResult run = context.SyncCallFunction(life, nullptr, 0);
      value = run.exception ? -1 : int64_t(run.value.m_slot);
      LContext::SetCurrent(nullptr);
      done = true;
    });
    const bool waited = test_support::Eventually("the call to wait at the gate", [&] {
      return Vantor::Binding::CallGate::CallsOn(object) == 2 || done.load();
    }) && !done.load();
    gate.reset();
    caller.join();
    return waited;
  }
  // Runs life on a script thread of its own while the test holds the call
  // gate of object; once the call is seen waiting there, meanwhile runs,
  // then the gate is let go. What the call raised ("" for none).
  std::string RaisedWhileTheGateIsHeld(const void* object, LFunctionObj* life, const char* waiting,
                                       const std::function<void()>& meanwhile) {
    auto gate = std::make_unique<Vantor::Binding::CallGate>(object);
    std::string raised = "none";
    std::thread caller([&] {
      LContext context(m_vm);
      LContext::SetCurrent(&context);
      raised = ExceptionText(context.SyncCallFunction(life, nullptr, 0));
      LContext::SetCurrent(nullptr);
    });
    EXPECT_TRUE(test_support::Eventually(waiting, [&] { return Vantor::Binding::CallGate::CallsOn(object) == 2; }));
    meanwhile();
    gate.reset();
    caller.join();
    return raised;
  }
  static std::string ExceptionText(const LContext::CallResult& run) {
    if (!run.exception) return "";
    std::u16string text = run.exception->m_class ? std::u16string(run.exception->m_class->m_name) : u"?";
    if (auto* exception = dynamic_cast<LExceptionObj*>(run.exception.Ptr()))
      text += u": " + std::u16string(exception->m_message);
    return LString(text).ToMultiByte();
  }

  uint32_t m_engineBlocks = 0;
  int64_t m_liveObjects = 0;
};

}  // namespace VantorCompilerTest
