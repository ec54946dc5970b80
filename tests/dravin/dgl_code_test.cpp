// The code document: element class, code blocks, labels, paths and the
// handler cache.
#include "common/dravin/dgl_code.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/dravin/dgl_module.h"
#include "common/dravin/dgl_thread.h"
#include "dravin/dravin_test_support.h"
#include "support/memory_file.h"

namespace dgl_code_test {

using test_support::MemoryFile;

using DravinGL::DGLCode;
using DravinGL::DGLModule;
using MSystem::SXMLDocument;

// code: 0 label a, 1 if { 0 nop, 1 label inner, 2 while { 0 label deep } },
// 2 label a (again), 3 nop, 4 text "x", 5 label without id
const char kScript[] =
    "<label id=\"a\"/>"
    "<if cond=\"1\"><nop/><label id=\"inner\"/><while><label id=\"deep\"/></while></if>"
    "<label id=\"a\"/>"
    "<nop/>"
    "x"
    "<label/>";

void LoadModule(DGLModule& module, const std::string& code) {
  const std::string text = dravin_test::ModuleText(code);
  MemoryFile in(std::vector<uint8_t>(text.begin(), text.end()));
  ASSERT_EQ(module.LoadFromFile(&in, u"test.xmldgl"), 0);
}

TEST(DGLCode, EveryParsedNodeIsACodeElementAnsweringItsTypes) {
  DGLModule module;
  LoadModule(module, kScript);
  DGLCode* code = module.GetMainCode();
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(dravin_test::Narrow(code->GetTagName()), "code");
  EXPECT_EQ(dravin_test::Narrow(module.GetRoot()->GetTagName()), "dglx_script");
  for (uint32_t i = 0; i < code->GetChildCount(); ++i) EXPECT_NE(code->GetCodeAt(int32_t(i)), nullptr) << i;
  EXPECT_EQ(code->GetCodeAt(-1), nullptr);
  EXPECT_EQ(code->GetCodeAt(int32_t(code->GetChildCount())), nullptr);
  const ZSLRuntimeClass* kinds[] = {&DGLCode::m_RuntimeClass, &SXMLDocument::m_RuntimeClass,
                                    &MSystem::SObject::m_RuntimeClass, &ZSLObject::m_RuntimeClass,
                                    &MSystem::SParserErrorInterface::m_RuntimeClass};
  for (const ZSLRuntimeClass* rc : kinds) EXPECT_TRUE(code->IsKindOf(rc)) << rc->m_pszClassName;
  EXPECT_EQ(reinterpret_cast<MSystem::SParserErrorInterface*>(code->DynamicCast(&MSystem::SParserErrorInterface::m_RuntimeClass)),
            code->GetErrorReceiver());
  EXPECT_EQ(std::string(code->GetClassName()), "DravinGL::DGLCode");
  // Copies and new children are code elements too.
  SXMLDocument* made = code->CreateElement();
  EXPECT_TRUE(made->IsKindOf(&DGLCode::m_RuntimeClass));
  delete made;
}

TEST(DGLCode, LabelsBelongOnlyToTheBlockThatDirectlyHoldsThem) {
  DGLModule module;
  LoadModule(module, kScript);
  DGLModule::CodeBlock* main = module.GetMainCodeBlock();
  ASSERT_NE(main, nullptr);
  DGLCode* ifElement = main->GetCodeAt(1);
  DGLModule::CodeBlock* ifBlock = module.FindCodeBlock(ifElement);
  ASSERT_NE(ifBlock, nullptr);
  DGLModule::CodeBlock* whileBlock = module.FindCodeBlock(ifElement->GetCodeAt(2));
  ASSERT_NE(whileBlock, nullptr);
  const struct {
    DGLModule::CodeBlock* block;
    const char16_t* id;
    int32_t index;
  } cases[] = {
      {main, u"inner", -1}, {main, u"deep", -1},   {ifBlock, u"inner", 1}, {ifBlock, u"deep", -1},
      {ifBlock, u"a", -1},  {whileBlock, u"deep", 0}, {main, u"A", -1},  {main, u"", -1},
      {main, nullptr, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(c.block->FindLabel(c.id), c.index) << (c.id ? dravin_test::Narrow(c.id) : "null");
  // Both "a" labels are kept; either may answer.
  EXPECT_EQ(main->GetLabelCount(), 2u);
  const int32_t a = main->FindLabel(u"a");
  EXPECT_TRUE(a == 0 || a == 2) << a;
  // A label without id is not registered; text and leaves have no block.
  EXPECT_EQ(module.FindCodeBlock(main->GetCodeAt(3)), nullptr);
  EXPECT_EQ(module.FindCodeBlock(nullptr), nullptr);
  EXPECT_EQ(module.GetCodeBlockCount(), 3u);
  EXPECT_EQ(dravin_test::Narrow(main->GetPathText()), "0");
  EXPECT_EQ(dravin_test::Narrow(ifBlock->GetPathText()), "0,1");
  EXPECT_EQ(dravin_test::Narrow(whileBlock->GetPathText()), "0,1,2");
  EXPECT_EQ(whileBlock->GetModule(), &module);
}

// Many blocks and labels, in whatever order their elements lie in memory:
// every block and every label is found.
TEST(DGLCode, EveryBlockAndLabelOfALargeModuleIsFound) {
  constexpr int kSteps = 400;
  std::string code;
  for (int i = kSteps - 1; i >= 0; --i) {
    const std::string n = std::to_string(i);
    code += "<label id=\"m" + n + "\"/><if><nop/><label id=\"in" + n + "\"/></if>";
  }
  DGLModule module;
  LoadModule(module, code);
  DGLModule::CodeBlock* main = module.GetMainCodeBlock();
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(module.GetCodeBlockCount(), uint32_t(kSteps + 1));
  for (int k = 0; k < kSteps; ++k) {
    const int i = kSteps - 1 - k;  // written in reverse
    const std::u16string n = dravin_test::Wide(std::to_string(i));
    EXPECT_EQ(main->FindLabel((u"m" + n).c_str()), 2 * k) << i;
    DGLModule::CodeBlock* block = module.FindCodeBlock(main->GetCodeAt(2 * k + 1));
    ASSERT_NE(block, nullptr) << i;
    EXPECT_EQ(block->FindLabel((u"in" + n).c_str()), 1) << i;
    EXPECT_EQ(main->FindLabel((u"in" + n).c_str()), -1) << i;
  }
}

TEST(DGLCode, PathTextsLeadToElementsOrToNothing) {
  DGLModule module;
  LoadModule(module, kScript);
  DGLCode* main = module.GetMainCode();
  DGLCode* ifElement = main->GetCodeAt(1);
  const struct {
    const char16_t* path;
    DGLCode* expected;
  } cases[] = {
      {nullptr, main},
      {u"", main},
      {u"0", main},
      {u"0,1", ifElement},
      {u" 0 , 1 , 2", ifElement->GetCodeAt(2)},
      {u"0,1,2,0", ifElement->GetCodeAt(2)->GetCodeAt(0)},
      {u"0,99", nullptr},
      {u"0,1,99,0", nullptr},
      {u"0,-1", nullptr},
      {u"0,1,", ifElement},
      // Before, numbers too large for 64 bits wrapped around to a child.
      {u"0,18446744073709551617", nullptr},
      {u"0,1,-18446744073709551614", nullptr},
      {u"0,0x10000000000000001", nullptr},
      {u"0,4294967297", nullptr},
      {u"0,2147483648", nullptr},
      {u"0,0000000000000000000001", ifElement},
  };
  for (const auto& c : cases)
    EXPECT_EQ(module.GetCodeByPath(c.path), c.expected) << (c.path ? dravin_test::Narrow(c.path) : "null");
  // A block's path text leads back to its element.
  DGLModule::CodeBlock* deep = module.FindCodeBlock(ifElement->GetCodeAt(2));
  EXPECT_EQ(module.GetCodeByPath(deep->GetPathText().GetString()), deep->GetElement());
}

// Label ids in a Shift-JIS module whose trail byte is 0x5C (a backslash
// in ASCII), and ids outside the BMP, are found as written.
TEST(DGLCode, LabelIdsInOtherEncodingsAndOutsideTheBmpAreFound) {
  const struct {
    const char* what;
    std::string text;
    std::u16string ids[2];
  } cases[] = {
      {"Shift-JIS",
       "<?xml version=\"1.0\" encoding=\"shift_jis\"?>\r\n<dglx_script><code><label id=\"\x95\x5c\"/>"
       "<label id=\"\x83\x5c\"/></code></dglx_script>",
       {u"\u8868", u"\u30bd"}},
      {"UTF-8 outside the BMP",
       dravin_test::ModuleText("<label id=\"\xF0\x9F\x98\x80\"/><label id=\"\xEE\x80\x80\"/>"),
       {u"\U0001F600", u"\uE000"}},
  };
  for (const auto& c : cases) {
    DGLModule module;
    MemoryFile in(std::vector<uint8_t>(c.text.begin(), c.text.end()));
    ASSERT_EQ(module.LoadFromFile(&in, u"x"), 0) << c.what;
    DGLModule::CodeBlock* main = module.GetMainCodeBlock();
    EXPECT_EQ(main->FindLabel(c.ids[0].c_str()), 0) << c.what;
    EXPECT_EQ(main->FindLabel(c.ids[1].c_str()), 1) << c.what;
    EXPECT_EQ(main->FindLabel(c.ids[0].substr(0, 1).c_str()), c.ids[0].size() > 1 ? -1 : 0) << c.what;
  }
}

// Deep nesting: within the XML reader's depth every block and its path are
// made; beyond it the module is refused, without recursion growing with it.
TEST(DGLCode, DeeplyNestedBlocksLoadWithinTheReadersDepthAndAreRefusedBeyond) {
  const struct {
    int depth;
    bool loads;
  } cases[] = {{200, true}, {100000, false}};
  for (const auto& c : cases) {
    std::string code;
    for (int i = 0; i < c.depth; ++i) code += "<if>";
    code += "<label id=\"bottom\"/>";
    for (int i = 0; i < c.depth; ++i) code += "</if>";
    const std::string text = dravin_test::ModuleText(code);
    DGLModule module;
    MemoryFile in(std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_EQ(module.LoadFromFile(&in, u"deep") == 0, c.loads) << c.depth;
    if (!c.loads) {
      EXPECT_EQ(module.GetCodeBlockCount(), 0u);
      continue;
    }
    EXPECT_EQ(module.GetCodeBlockCount(), uint32_t(c.depth + 1));
    std::u16string path = u"0";
    for (int i = 0; i <= c.depth; ++i) path += u",0";  // through every "if" to the label
    DGLCode* bottom = module.GetCodeByPath(path.c_str());
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(dravin_test::Narrow(bottom->GetTagName()), "label");
    path.resize(path.size() - 2);
    DGLModule::CodeBlock* block = module.FindCodeBlock(module.GetCodeByPath(path.c_str()));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->FindLabel(u"bottom"), 0);
    EXPECT_EQ(block->GetPath().GetLength(), uint32_t(c.depth + 1));
  }
}

TEST(DGLCode, DocumentsWithoutRootOrCodeAreNoModules) {
  const char* texts[] = {"<other><code/></other>", "<dglx_script><codes/></dglx_script>", "", "<dglx_script>"};
  for (const char* text : texts) {
    DGLModule module;
    std::string bytes(text);
    MemoryFile in(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_NE(module.LoadFromFile(&in, u"x"), 0) << text;
    EXPECT_EQ(module.GetMainCode(), nullptr) << text;
    EXPECT_EQ(module.GetMainCodeBlock(), nullptr) << text;
  }
}

// Kernels are compared by address only: any two distinct addresses serve.
int g_kernelA, g_kernelB;
DravinGL::DGLKernel* const kKernelA = reinterpret_cast<DravinGL::DGLKernel*>(&g_kernelA);
DravinGL::DGLKernel* const kKernelB = reinterpret_cast<DravinGL::DGLKernel*>(&g_kernelB);

class TestThread : public DravinGL::DGLThread {
 public:
  explicit TestThread(DravinGL::DGLKernel* kernel) { SetKernel(kernel); }
  int32_t SaveState(SXMLDocument*, DravinGL::DGLKernel*) override { return 0; }
  int32_t LoadState(SXMLDocument*, DravinGL::DGLKernel*) override { return 0; }
  int32_t ResetState(DravinGL::DGLKernel*) override { return 0; }
};

int g_calls;
int32_t AnswersMinusOne(DravinGL::DGLEpicProcessor*, DravinGL::DGLThread*, DGLCode*) {
  ++g_calls;
  return -1;
}
int32_t Waits(DravinGL::DGLEpicProcessor*, DravinGL::DGLThread*, DGLCode*) {
  ++g_calls;
  return DravinGL::EPIC_WAIT;
}

TEST(DGLCode, TheHandlerCacheAnswersOnlyForTheKernelThatFilledIt) {
  DGLCode element;
  TestThread threadA(kKernelA), threadB(kKernelB), orphan(nullptr);
  g_calls = 0;
  int32_t result = 123;
  EXPECT_EQ(element.InvokeHandler(&threadA), DravinGL::EPIC_NO_HANDLER);
  EXPECT_FALSE(element.TryInvokeHandler(&threadA, result));
  element.SetHandler(kKernelA, nullptr, &Waits);
  EXPECT_EQ(element.InvokeHandler(&threadA), DravinGL::EPIC_WAIT);
  EXPECT_EQ(element.InvokeHandler(&threadB), DravinGL::EPIC_NO_HANDLER);
  EXPECT_EQ(element.InvokeHandler(&orphan), DravinGL::EPIC_NO_HANDLER);
  EXPECT_EQ(element.InvokeHandler(nullptr), DravinGL::EPIC_NO_HANDLER);
  EXPECT_EQ(g_calls, 1);
  // The second kernel resolves again and overwrites the cache.
  element.SetHandler(kKernelB, nullptr, &AnswersMinusOne);
  EXPECT_EQ(element.InvokeHandler(&threadA), DravinGL::EPIC_NO_HANDLER);
  EXPECT_EQ(g_calls, 1);
  // A handler's own -1 is a result, not "not cached".
  EXPECT_TRUE(element.TryInvokeHandler(&threadB, result));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(g_calls, 2);
  result = 5;
  EXPECT_FALSE(element.TryInvokeHandler(&threadA, result));
  EXPECT_EQ(result, 5);
}

// Each kernel's processor, as its handler checks it.
int g_processorA, g_processorB;
DravinGL::DGLEpicProcessor* const kProcessorA = reinterpret_cast<DravinGL::DGLEpicProcessor*>(&g_processorA);
DravinGL::DGLEpicProcessor* const kProcessorB = reinterpret_cast<DravinGL::DGLEpicProcessor*>(&g_processorB);
std::atomic<int> g_mixed{0};
int32_t HandlerOfA(DravinGL::DGLEpicProcessor* processor, DravinGL::DGLThread* thread, DGLCode*) {
  if (processor != kProcessorA || thread->GetKernel() != kKernelA) ++g_mixed;
  return DravinGL::EPIC_NEXT;
}
int32_t HandlerOfB(DravinGL::DGLEpicProcessor* processor, DravinGL::DGLThread* thread, DGLCode*) {
  if (processor != kProcessorB || thread->GetKernel() != kKernelB) ++g_mixed;
  return DravinGL::EPIC_NEXT;
}

// Before, two kernels running one shared module on two threads could read
// an element's cache half written by the other: a handler then ran with
// the other kernel's processor. A cache read while it changes is "not
// cached" (the kernel resolves again), never a mix.
TEST(DGLCode, TwoKernelsOnTwoThreadsNeverRunAMixedCache) {
  constexpr int kRounds = 20000;
  DGLCode element;
  g_mixed = 0;
  std::atomic<bool> go{false};
  auto run = [&](DravinGL::DGLKernel* kernel, DravinGL::DGLEpicProcessor* processor, DravinGL::EpicFunction handler) {
    TestThread thread(kernel);
    while (!go.load()) {
    }
    for (int i = 0; i < kRounds; ++i) {
      int32_t result = 0;
      if (!element.TryInvokeHandler(&thread, result)) element.SetHandler(kernel, processor, handler);
    }
  };
  std::thread a(run, kKernelA, kProcessorA, &HandlerOfA), b(run, kKernelB, kProcessorB, &HandlerOfB);
  go.store(true);
  a.join();
  b.join();
  EXPECT_EQ(g_mixed.load(), 0);
}

}  // namespace
