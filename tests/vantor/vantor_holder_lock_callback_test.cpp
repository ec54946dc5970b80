// Script code never runs under the native holders' lock: an object's string
// form written to an OutputStream and a finalizer run around the holders'
// natives run with the lock free, so a script thread they wait on may use
// the holders (else both would wait for ever).
#include <string>
#include <thread>

#include "compiler/vantor_function_test.h"
#include "vantor/classes/vantor_holder_lock.h"

namespace VantorCompilerTest {
namespace vantor_holder_lock_callback_test {

// put(1) when this thread holds the holders' lock (another thread cannot
// take it), put(0) when it is free.
void HeldPut(LContext& context) {
  LNativeArguments arguments(context);
  bool taken = false;
  std::thread([&] {
    taken = NativeHolderMutex().try_lock();
    if (taken) NativeHolderMutex().unlock();
  }).join();
  Trace().push_back(taken ? 0 : 1);
}

class VantorHolderLockCallbacks : public FunctionFixture {
 protected:
  void SetUp() override {
    FunctionFixture::SetUp();
    m_vm->AddNativeFunction(u"held", HeldPut);
  }
};

TEST_F(VantorHolderLockCallbacks, ScriptCodeReachedFromHolderNativesRunsWithTheLockFree) {
  const char16_t* const uses[] = {
      u"File g = File.makeBuffer(File.modeReadWrite); OutputStream s = g.outStream(); s << f;",
      u"XMLDocument d = new XMLDocument(); new C(); d.setTag(\"t\"); C k = new C(); k = null; d.setTag(\"u\");",
  };
  int32_t round = 0;
  for (const char16_t* use : uses) {
    Trace().clear();
    // A class of its own per round (the machine keeps the last round's).
    std::u16string text = u"class C { String toString() { held(); return \"x\"; } void finalize() { held(); } }\n"
                          u"{ C f = new C(); " + std::u16string(use) + u" f = null; }\n";
    const std::u16string name = u"C" + std::u16string(1, char16_t(u'a' + round++));
    for (size_t at = text.find(u'C'); at != std::u16string::npos; at = text.find(u'C', at + name.size()))
      text.replace(at, 1, name);
    Source(u"native void held();\n" + text);
    EXPECT_TRUE(Errors().empty()) << LString(use).ToMultiByte() << "\n" << LString(Text()).ToMultiByte();
    for (int64_t held : Trace()) EXPECT_EQ(held, 0) << LString(use).ToMultiByte();
    EXPECT_FALSE(Trace().empty()) << LString(use).ToMultiByte();
  }
}

}  // namespace
}  // namespace VantorCompilerTest
