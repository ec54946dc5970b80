// The frame from scripts: a Quillon4 class declared in source binds its
// native methods to the records by name; constructors attach engine
// objects, results widen, a disposed object raises the catchable
// NullPointerException, and a view read after its unlock raises
// PointerOutOfBoundsException. The heaps' counts come back.
#include <gtest/gtest.h>

#include <thread>

#include "tests/vantor/bindings/binding_test_engine.h"
#include "tests/vantor/compiler/vantor_function_test.h"
#include "zsl/zsl_heap.h"

namespace VantorCompilerTest {
namespace vantor_binding_script_test {

const char16_t kProbeClass[] =
    u"namespace Quillon4 {\n"
    u"class Shared extends NativeObject {\n"
    u"  public native uint8* view();\n"
    u"}\n"
    u"class Probe extends NativeObject {\n"
    u"  public native Probe();\n"
    u"  public native long getSigned();\n"
    u"  public native long getUnsigned();\n"
    u"  public native String getText();\n"
    u"  public native uint8* lockBuffer();\n"
    u"  public native void unlockBuffer();\n"
    u"  public native Shared getShared();\n"
    u"}\n"
    u"}\n";

class BindingScript : public FunctionFixture {
 protected:
  void SetUp() override {
    FunctionFixture::SetUp();
    BindingTest::Count() = BindingTest::Counters();
    m_engineBlocks = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks;
  }
  void TearDown() override {
    FunctionFixture::TearDown();
    EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_engineBlocks);
  }
  // The value of the global function name; fails on an exception.
  int64_t RunValue(const char16_t* name) {
    LFunctionObj* function = Global(name);
    if (!function) {
      ADD_FAILURE() << "no function";
      return 0;
    }
    const auto run = Run(function);
    EXPECT_FALSE(run.exception) << (run.exception && run.exception->m_class
                                        ? LString(run.exception->m_class->m_name).ToMultiByte()
                                        : std::string());
    return int64_t(run.value.m_slot);
  }
  uint32_t m_engineBlocks = 0;
};

TEST_F(BindingScript, NativesBindByTheirRecordNames) {
  const struct {
    const char16_t* name;
    const char16_t* body;
    int64_t value;
  } cases[] = {
      {u"unsignedGetter", u"{ Quillon4.Probe p = new Quillon4.Probe(); return p.getUnsigned(); }", 4294967295},
      {u"signedGetter", u"{ Quillon4.Probe p = new Quillon4.Probe(); return p.getSigned(); }", -1},
      {u"nullText",
       u"{ Quillon4.Probe p = new Quillon4.Probe(); String s = p.getText(); return s.length() + 7; }", 7},
      {u"disposedObject",
       u"{ Quillon4.Probe p = new Quillon4.Probe(); p.dispose();\n"
       u"  try { p.getSigned(); } catch (Exception e) { return 1; } return 0; }",
       1},
      {u"viewAfterUnlock",
       u"{ Quillon4.Probe p = new Quillon4.Probe(); uint8* b = p.lockBuffer(); b[3] = 5; long v = b[3];\n"
       u"  p.unlockBuffer(); try { v = b[3]; } catch (Exception e) { return v + 100; } return -1; }",
       105},
  };
  std::u16string source = kProbeClass;
  for (const auto& c : cases) source += std::u16string(u"long ") + c.name + u"() " + c.body + u"\n";
  Source(source);
  ASSERT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  for (const auto& c : cases) EXPECT_EQ(RunValue(c.name), c.value) << LString(c.name).ToMultiByte();
  // Every engine object made died with its script object.
  EXPECT_EQ(BindingTest::Count().constructed, 5);
  EXPECT_EQ(BindingTest::Count().destroyed, 5);
}

// The engine deletes the object behind a view on another thread while the
// script holds the view: the script's next reads and writes through it, in
// the interpreter's own loads and stores, raise a catchable exception.
void DropSharedElsewhere(LContext&) {
  std::thread([] {
    delete BindingTest::g_shared;
    BindingTest::g_shared = nullptr;
  }).join();
}

TEST_F(BindingScript, AViewOfAnObjectDeletedElsewhereRaisesInTheScript) {
  m_vm->AddNativeFunction(u"dropShared", DropSharedElsewhere);
  BindingTest::g_shared = new BindingTest::Shared;
  BindingTest::g_shared->bytes[2] = 9;
  std::u16string source = kProbeClass;
  source +=
      u"native void dropShared();\n"
      u"long readAfter() { Quillon4.Probe p = new Quillon4.Probe(); Quillon4.Shared s = p.getShared();\n"
      u"  uint8* b = s.view(); long v = b[2]; dropShared();\n"
      u"  try { v = b[2]; } catch (Exception e) { v = v + 100; }\n"
      u"  try { b[1] = 4; } catch (Exception e) { return v + 1000; } return -1; }\n";
  Source(source);
  EXPECT_TRUE(Errors().empty()) << LString(Text()).ToMultiByte();
  BindingTest::g_sharedPath = u"Quillon4.Shared";
  if (Errors().empty()) {
    EXPECT_EQ(RunValue(u"readAfter"), 1109);
  }
  BindingTest::g_sharedPath = u"Shared";
  EXPECT_EQ(BindingTest::g_shared, nullptr);
  delete BindingTest::g_shared;
  BindingTest::g_shared = nullptr;
}

}  // namespace
}  // namespace VantorCompilerTest
