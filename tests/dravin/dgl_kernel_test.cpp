// The scenario kernel: frames, slices, dispatch, ids, broadcasts,
// diagnostics and saved state.
#include "common/dravin/dgl_kernel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravin/dravin_kernel_support.h"
#include "kavren/ks_context.h"
#include "kavren/ks_virtual_machine.h"
#include "support/debug_capture.h"

namespace {

using DravinGL::DGLKernel;
using DravinGL::DGLThread;
using DravinGL::ScriptValue;
using dravin_test::KernelTest;
using dravin_test::TestProcessor;
using Log = std::vector<std::string>;

TEST_F(KernelTest, AFrameCallsEveryOnFrameThenRunsTheThreadsInTheirOrder) {
  AddProcessor("a");
  AddProcessor("b");
  AddModule(u"m", "<nop/><hold/>");
  m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"one");
  m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"two");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  EXPECT_EQ(m_log, (Log{"frame:a", "frame:b", "a:one", "a:two"}));
  m_log.clear();
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0) << "both wait on their second tag";
  EXPECT_EQ(m_log, (Log{"frame:a", "frame:b"}));
}

TEST_F(KernelTest, NoThreadsAnswersTwoAndASuspendedKernelOneRunningNothing) {
  AddProcessor("a");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
  EXPECT_EQ(m_log, (Log{"frame:a"}));
  m_log.clear();
  m_kernel->Suspend();
  EXPECT_EQ(m_kernel->ExecuteFrame(), 1);
  EXPECT_TRUE(m_log.empty());
  m_kernel->Resume();
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
}

TEST_F(KernelTest, AThreadMadeByAHandlerRunsInTheSameFrameAndHaltedThreadsGo) {
  AddProcessor("a");
  AddModule(u"main", "<nop/><spawn module=\"child\" name=\"kid\"/>");
  AddModule(u"child", "<nop/>");
  auto main = m_kernel->CreateThread(u"main", nullptr, ScriptValue(), u"main");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2) << "both threads ran to their end";
  EXPECT_EQ(m_log, (Log{"frame:a", "a:main", "a:kid"}));
  EXPECT_FALSE(main) << "a deleted thread clears its references";
  EXPECT_EQ(m_kernel->GetThreadCount(), 0u);
}

TEST_F(KernelTest, ASliceIsCutAfterTheEleventhStepOnceItOutlastsTheTimeout) {
  AddProcessor("a");
  std::string code = "<tick ms=\"150\"/>";
  for (int i = 0; i < 20; ++i) code += "<nop/>";
  AddModule(u"long", code);
  AddModule(u"short", "<tick ms=\"500\"/><nop/><nop/><nop/><nop/><nop/><nop/><nop/><nop/><nop/>");
  m_kernel->CreateThread(u"long", nullptr, ScriptValue(), u"main");
  DebugCapture capture;
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  ASSERT_EQ(m_listener.m_texts, (Log{"Dravin script frame timeout 150 [ms] (thread:main)\n"}));
  EXPECT_NE(capture.Text().find("Dravin script frame timeout 150 [ms] (thread:main)\n"), std::string::npos);
  EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "a:main"), 10) << "the tick and ten steps ran";
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2) << "it goes on at its next element in the next frame";
  EXPECT_EQ(std::count(m_log.begin(), m_log.end(), "a:main"), 20);

  // Ten steps are never cut, however long they take; an unnamed thread's
  // text has no name part.
  m_listener.m_texts.clear();
  m_kernel->CreateThread(u"short", nullptr, ScriptValue(), nullptr);
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
  EXPECT_TRUE(m_listener.m_texts.empty());
}

TEST_F(KernelTest, ATraceTextIsWrittenAsDataNotAsAFormat) {
  DebugCapture capture;
  m_kernel->Trace(u"100% %s %d done\n");
  EXPECT_EQ(capture.Text(), "100% %s %d done\n");
  EXPECT_EQ(m_listener.m_texts, (Log{"100% %s %d done\n"}));
}

TEST_F(KernelTest, ThreadIdsStartAtOneAndWrapFromTheLastToOneHundred) {
  auto first = m_kernel->CreateThread(nullptr, nullptr, ScriptValue(), u"a");
  EXPECT_EQ(first->GetThreadId(), 1u);
  m_kernel->SetNextThreadId(0xFFFFFFFFu);
  auto last = m_kernel->CreateThread(nullptr, nullptr, ScriptValue(), u"b");
  auto next = m_kernel->CreateThread(nullptr, nullptr, ScriptValue(), u"c");
  EXPECT_EQ(last->GetThreadId(), 0xFFFFFFFFu);
  EXPECT_EQ(next->GetThreadId(), 100u);
  EXPECT_EQ(m_kernel->FindThreadById(100), next.Get());
  EXPECT_EQ(m_kernel->FindThreadByName(u"b"), last.Get());
  EXPECT_EQ(m_kernel->FindThreadByName(u"bb"), nullptr);
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2) << "threads without a position halt in their first slice";
}

TEST_F(KernelTest, BroadcastsGoInAddOrderSkippingStopsAtTheFirstTrueWaitTimesChain) {
  TestProcessor* a = AddProcessor("a");
  TestProcessor* b = AddProcessor("b");
  TestProcessor* c = AddProcessor("c");
  m_kernel->AddProcessor(a);  // already there: nothing happens
  EXPECT_EQ(m_kernel->GetProcessorCount(), 3u);
  b->m_skippingKind = 2;
  EXPECT_TRUE(m_kernel->IsSkipping(2));
  EXPECT_EQ(m_log, (Log{"skipping:a", "skipping:b"}));
  m_log.clear();
  EXPECT_FALSE(m_kernel->IsSkipping(1));
  EXPECT_EQ(m_log, (Log{"skipping:a", "skipping:b", "skipping:c"}));
  a->m_adjust = 1;
  c->m_adjust = 5;
  EXPECT_EQ(m_kernel->AdjustWaitTime(10, 0), ((10 * 2 + 1) * 2) * 2 + 5);
  int32_t position = 0;
  EXPECT_EQ(m_kernel->FindProcessor(&TestProcessor::m_RuntimeClass, position), a);
  EXPECT_EQ(m_kernel->FindProcessor(&TestProcessor::m_RuntimeClass, position), b);
  EXPECT_EQ(position, 2);
}

TEST_F(KernelTest, TheFirstProcessorKnowingATagWinsAndTheTagCacheAsksNoMore) {
  TestProcessor* a = AddProcessor("a");
  TestProcessor* b = AddProcessor("b");
  AddModule(u"m", "<nop/><nop/><unknown/><unknown/><nop/>");
  m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"t");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
  EXPECT_EQ(m_log, (Log{"frame:a", "frame:b", "a:t", "a:t", "a:t"}));
  EXPECT_EQ(a->m_lookups, 3) << "once for nop, twice for the unknown tag";
  EXPECT_EQ(b->m_lookups, 2) << "only the unknown tag reached the second";
  EXPECT_EQ(m_kernel->GetTagCacheCount(), 1u);
}

TEST_F(KernelTest, CloseAndLoadStateFromAHandlerRefuseAndTheThreadGoesOn) {
  AddProcessor("a");
  AddModule(u"m", "<close/><nop/>");
  m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"t");
  TestProcessor::s_closeResult = TestProcessor::s_loadResult = 0;
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
  EXPECT_EQ(TestProcessor::s_closeResult, 1);
  EXPECT_EQ(TestProcessor::s_loadResult, 1);
  EXPECT_EQ(m_log, (Log{"frame:a", "a:t"}));
  EXPECT_EQ(m_kernel->GetProcessorCount(), 1u) << "the refused close detached nothing";
}

TEST_F(KernelTest, TerminatingTheRunningThreadFinishesItsSliceAndDeletesItAtTheEnd) {
  AddProcessor("a");
  AddModule(u"m", "<nop/><hold/>");
  auto thread = m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"t");
  auto other = m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"u");
  EXPECT_EQ(m_kernel->TerminateThread(other.Get()), 0);
  EXPECT_EQ(m_kernel->TerminateThread(other.Get()), 1) << "not in the list: its length";
  EXPECT_TRUE(other) << "retired, not yet deleted";
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  EXPECT_FALSE(other);
  EXPECT_EQ(m_log, (Log{"frame:a", "a:t"}));
}

TEST_F(KernelTest, DetachingAManagerRetiresItsThreadsWithTheirModuleUsesGivenBack) {
  AddProcessor("a");
  AddModule(u"m", "<hold/>");
  DravinGL::DGLModuleManager other;
  auto mine = m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"mine");
  DGLThread* foreign = new DGLThread(&other);
  m_kernel->AddThread(foreign);
  DravinGL::DGLModule* module = m_manager.FindModule(u"m");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(module->GetUseCount(), 2) << "the thread's and ours";
  m_kernel->DetachModuleManager(&m_manager);
  EXPECT_EQ(module->GetUseCount(), 1);
  EXPECT_EQ(mine->GetModuleManager(), nullptr);
  EXPECT_FALSE(m_kernel->HasThread(mine.Get()));
  EXPECT_TRUE(m_kernel->HasThread(foreign));
  m_manager.ReleaseModule(module);
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2) << "the retired one deleted, the other halted without a position";
  EXPECT_FALSE(mine);
  m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"a");
  m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"b");
  m_kernel->TerminateAllThreads();
  EXPECT_EQ(m_kernel->GetThreadCount(), 0u);
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
  EXPECT_EQ(module->GetUseCount(), 0);
}

TEST_F(KernelTest, SaveAndLoadBringBackIdsCountsAndProcessorStates) {
  TestProcessor* a = AddProcessor("a");
  AddModule(u"m", "<nop/><hold/>");
  auto t = m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"t");
  m_kernel->SetNextThreadId(77);
  m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"u");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  a->m_value = 9;
  m_kernel->Suspend();
  MSystem::SXMLDocument saved;
  saved.SetText(nullptr, MSystem::SXMLDocument::tagElement);
  saved.SetTag(u"kernel");
  EXPECT_EQ(m_kernel->SaveState(&saved), 0);
  MSystem::SString first;
  saved.WriteToString(first);

  DGLKernel copy;
  copy.SetModuleManager(&m_manager);
  TestProcessor b("a", &m_log);
  copy.AddProcessor(&b);
  EXPECT_EQ(copy.LoadState(&saved), 0);
  EXPECT_EQ(copy.GetThreadCount(), 2u);
  EXPECT_EQ(copy.GetNextThreadId(), 78u);
  EXPECT_EQ(copy.GetSuspendCount(), 1);
  EXPECT_EQ(b.m_value, 9);
  ASSERT_NE(copy.FindThreadById(77), nullptr);
  EXPECT_EQ(copy.FindThreadById(77)->GetStatus(), DravinGL::DGL_THREAD_SUSPENDED);
  MSystem::SXMLDocument again;
  again.SetText(nullptr, MSystem::SXMLDocument::tagElement);
  again.SetTag(u"kernel");
  copy.SaveState(&again);
  MSystem::SString second;
  again.WriteToString(second);
  EXPECT_EQ(dravin_test::Narrow(first), dravin_test::Narrow(second));
  copy.Resume();
  EXPECT_EQ(copy.ExecuteFrame(), 0) << "both threads wait again at their saved tag";

  // With thread state excluded only the processors are written and the
  // threads stay.
  copy.SetThreadStateExcluded(true);
  MSystem::SXMLDocument processorsOnly;
  copy.SaveState(&processorsOnly);
  EXPECT_EQ(processorsOnly.GetChildTag(MSystem::SXMLDocument::tagElement, u"threads"), nullptr);
  EXPECT_EQ(copy.LoadState(&processorsOnly), 0);
  EXPECT_EQ(copy.GetThreadCount(), 2u);
  copy.Close();
}

TEST_F(KernelTest, ThreadsAndTheirModuleUsesGoBackToTheHeapOnClose) {
  AddProcessor("a");
  AddModule(u"m", "<nop/><hold/>");
  DravinGL::DGLModule* module = m_manager.FindModule(u"m");
  ASSERT_NE(module, nullptr);
  m_manager.ReleaseModule(module);
  EXPECT_EQ(module->GetUseCount(), 0);
  m_kernel->ExecuteFrame();  // the tag cache is filled before counting
  const uint32_t before = dravin_test::UsedBlocks();
  for (int i = 0; i < 3; ++i) m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"t");
  m_kernel->ExecuteFrame();
  EXPECT_EQ(module->GetUseCount(), 3);
  EXPECT_EQ(m_kernel->Close(), 0);
  EXPECT_EQ(module->GetUseCount(), 0);
  EXPECT_EQ(dravin_test::UsedBlocks(), before);
}

}  // namespace

namespace {

using DravinGL::ScriptValue;

TEST(KernelClose, TheDefaultInstanceKeepsItsKindAndNoPointerToTheDeletedContext) {
  auto* machine = new Kavren::KSVirtualMachine;
  machine->Initialize(0);
  {
    DravinGL::DGLKernel kernel;
    ASSERT_TRUE(kernel.AttachKavren(machine));
    kernel.SetDefaultInstance(kernel.EvaluateKavren(u"{}", nullptr));
    ASSERT_NE(kernel.GetDefaultInstance().GetKavrenObject(), nullptr);
    EXPECT_EQ(kernel.Close(), 0);
    EXPECT_EQ(kernel.GetDefaultInstance().GetKind(), ScriptValue::kindKavren);
    EXPECT_EQ(kernel.GetDefaultInstance().GetKavrenObject(), nullptr);
    EXPECT_EQ(kernel.GetDefaultInstance().GetKavrenContext(), nullptr);
    EXPECT_EQ(kernel.GetKavrenContext(), nullptr);
    EXPECT_EQ(kernel.GetKavrenMachine(), nullptr);
  }  // the destructor closes again
  machine->Reset();
  delete machine;
}

}  // namespace
