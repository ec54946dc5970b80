// The scenario kernel: frames, slices, dispatch, ids, broadcasts,
// diagnostics and saved state.
#include "common/dravin/dgl_kernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dravin/dravin_kernel_support.h"
#include "kavren/ks_context.h"
#include "kavren/ks_virtual_machine.h"
#include "platform/clock.h"
#include "support/debug_capture.h"

namespace dgl_kernel_test {

using DravinGL::DGLKernel;
using DravinGL::DGLThread;
using DravinGL::ScriptValue;
using dravin_test::KernelTest;
using dravin_test::TestProcessor;
using Log = std::vector<std::string>;

// Both processors know "nop", yet just "a" logs it: a tag goes to the first processor, in the
// order they were added, that takes it. ExecuteFrame answers 0 while threads remain after the
// frame, 2 when none is left and 1 when it ran nothing.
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

// Without threads the processors still get their OnFrame, so the answer 2 does not mean an idle
// frame. A suspended kernel stops earlier: it answers 1 before any OnFrame, which is why the log
// stays empty.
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

// "spawn" adds a thread to the list while the frame is running that list, so the frame must also
// pick up entries appended behind the current one.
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

// The module has 21 elements. The first frame runs "tick" and ten "nop" (11 steps, 10 log entries,
// as "tick" writes none) before the slice ends; the second frame runs the other ten and the thread
// halts, hence 2.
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
  // Puts the counter at the highest 32-bit value, so that "b" takes it and the wrap shows at "c":
  // the next id is 100, neither 0 nor one of the low ids given out first.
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
  // Processor "b" claims kind 2, so the question ends there and "c" is not asked. For kind 1
  // nobody answers true, and all three are asked.
  b->m_skippingKind = 2;
  EXPECT_TRUE(m_kernel->IsSkipping(2));
  EXPECT_EQ(m_log, (Log{"skipping:a", "skipping:b"}));
  m_log.clear();
  EXPECT_FALSE(m_kernel->IsSkipping(1));
  EXPECT_EQ(m_log, (Log{"skipping:a", "skipping:b", "skipping:c"}));
  a->m_adjust = 1;
  c->m_adjust = 5;
  // Each processor gets the result of the one before. The test processor doubles the time and adds
  // its m_adjust, so 10 becomes 21 at "a", 42 at "b" and 89 at "c"; another order of adding would
  // give another result.
  EXPECT_EQ(m_kernel->AdjustWaitTime(10, 0), ((10 * 2 + 1) * 2) * 2 + 5);
  // position is both input and output: the search starts at it and leaves it one past the hit.
  // From 0 it finds "a" and becomes 1, then "b" and becomes 2, so repeated calls walk over
  // processors of the same class.
  int32_t position = 0;
  EXPECT_EQ(m_kernel->FindProcessor(&TestProcessor::m_RuntimeClass, position), a);
  EXPECT_EQ(m_kernel->FindProcessor(&TestProcessor::m_RuntimeClass, position), b);
  EXPECT_EQ(position, 2);
}

TEST_F(KernelTest, TheFirstProcessorKnowingATagWinsAndTheTagCacheAsksNoMore) {
  TestProcessor* a = AddProcessor("a");
  TestProcessor* b = AddProcessor("b");
  // A hit is cached by tag, a miss is not: each of the two unknown elements asks both processors
  // again, and the thread then goes on to the last "nop".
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
  // The answer is 0 for a thread that was found, although this one stood at index 1. Terminating
  // takes it out of the list at once, so the second call finds nothing and answers the number of
  // threads left, here 1.
  EXPECT_EQ(m_kernel->TerminateThread(other.Get()), 0);
  EXPECT_EQ(m_kernel->TerminateThread(other.Get()), 1) << "not in the list: its length";
  EXPECT_TRUE(other) << "retired, not yet deleted";
  // The terminated thread is deleted in this frame, not by TerminateThread, so references to it
  // stay usable until then. Its code does not run: the log has no entry for "u".
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  EXPECT_FALSE(other);
  EXPECT_EQ(m_log, (Log{"frame:a", "a:t"}));
}

TEST_F(KernelTest, DetachingAManagerRetiresItsThreadsWithTheirModuleUsesGivenBack) {
  AddProcessor("a");
  AddModule(u"m", "<hold/>");
  DravinGL::DGLModuleManager other;
  auto mine = m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"mine");
  // This thread belongs to another manager, so detaching m_manager must leave it in the list. The
  // kernel takes it over: the frame below removes it once it halts, before the local manager goes
  // out of scope.
  DGLThread* foreign = new DGLThread(&other);
  m_kernel->AddThread(foreign);
  // FindModule takes a use of its own, which ReleaseModule gives back below; until then the count
  // is one higher than the number of threads using the module.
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
  // Suspended before saving, so that a count of 1 goes into the state. No thread is suspended by
  // itself here, yet the loaded one reports DGL_THREAD_SUSPENDED.
  m_kernel->Suspend();
  MSystem::SXMLDocument saved;
  saved.SetText(nullptr, MSystem::SXMLDocument::tagElement);
  saved.SetTag(u"kernel");
  EXPECT_EQ(m_kernel->SaveState(&saved), 0);
  MSystem::SString first;
  saved.WriteToString(first);

  DGLKernel copy;
  // The saved positions name their module, so the copy gets the manager before LoadState. The new
  // processor has the saved one's name, "a", and takes over its value 9.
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
  // Local objects die in reverse order, so "b" is gone before "copy". Closing here makes the
  // kernel let go of the processor while it still exists.
  copy.Close();
}

// Saved states that lie: ids of 0 or past 32 bits, negative or huge
// suspension counts, positions outside their block. After the load no
// thread has id 0, the next id is not 0, one Suspend stops the frame and
// one Resume lets it run, and every thread halts cleanly or waits.
TEST_F(KernelTest, ASavedStateThatLiesLoadsIntoAKernelThatStillKeepsItsRules) {
  AddProcessor("a")->m_logFrames = false;
  AddModule(u"m", "<nop/><hold/>");
  // The numbers sit past a limit: 4294967296 is 2^32 and would become 0 if cut to 32 bits,
  // 4294967295 would become -1 and 2147483648 a negative count. Among the positions are negative
  // ones, ones past the block's end and one without a module.
  const char* const cases[] = {
      "<threads next_thread_id=\"0\" suspended=\"-3\"><thread thread_id=\"0\" suspended=\"-2\">"
      "<stack ip=\"0\" module=\"m\"/></thread></threads>",
      "<threads next_thread_id=\"4294967296\" suspended=\"99999999999\"><thread thread_id=\"4294967296\" "
      "suspended=\"4294967295\"><stack ip=\"1\" module=\"m\"/></thread></threads>",
      "<threads next_thread_id=\"-1\" suspended=\"2147483648\"><thread thread_id=\"-7\">"
      "<stack ip=\"2147483647\" module=\"m\"/></thread><thread><stack ip=\"2147483647\"/></thread>"
      "<thread><stack ip=\"-5\" module=\"m\"/><stack ip=\"99999999999\" module=\"m\"/></thread></threads>",
  };
  for (const char* text : cases) {
    MSystem::SXMLDocument saved;
    const std::string whole = std::string("<kernel>") + text + "</kernel>";
    ASSERT_EQ(saved.ParseText(dravin_test::Wide(whole).c_str(), nullptr), 0) << text;
    MSystem::SXMLDocument* root = saved.GetChildTag(MSystem::SXMLDocument::tagElement, u"kernel");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(m_kernel->LoadState(root), 0) << text;
    EXPECT_NE(m_kernel->GetNextThreadId(), 0u) << text;
    EXPECT_GE(m_kernel->GetSuspendCount(), 0) << text;
    for (uint32_t i = 0; i < m_kernel->GetThreadCount(); ++i) {
      DGLThread* t = m_kernel->GetThreadAt(i);
      EXPECT_NE(t->GetThreadId(), 0u) << text;
      EXPECT_GE(t->GetSuspendCount(), 0) << text;
    }
    // One Suspend and one Resume must be enough. A loaded count of -3 would let the frame run
    // after Suspend, and a large one would keep it refused after Resume.
    m_kernel->Suspend();
    EXPECT_EQ(m_kernel->ExecuteFrame(), 1) << text;
    m_kernel->Resume();
    for (uint32_t i = 0; i < m_kernel->GetThreadCount(); ++i) {
      DGLThread* t = m_kernel->GetThreadAt(i);
      t->Suspend();
      EXPECT_EQ(t->GetStatus(), DravinGL::DGL_THREAD_SUSPENDED) << text;
      t->Resume();
      EXPECT_EQ(t->GetStatus(), DravinGL::DGL_THREAD_RUNNING) << text;
    }
    // Both 0 and 2 are allowed, since a thread may wait at "hold" or halt for lack of a valid
    // position; 1 would mean that the kernel is still suspended.
    EXPECT_NE(m_kernel->ExecuteFrame(), 1) << text;
    EXPECT_NE(m_kernel->ExecuteFrame(), 1) << text;
  }
  EXPECT_EQ(m_kernel->Close(), 0);
}

// A second run: after Close (or RemoveProcessor) the processors that
// handled the module's tags may be gone; neither the kernel's tag cache
// nor the elements' caches may still send a tag to them.
TEST_F(KernelTest, ASecondRunSendsTagsOnlyToTheProcessorsItHasNow) {
  // Both rounds, and both runs in each, use this one module, so its elements are met again after
  // their first processor is gone. The ids tell the two elements apart in the log.
  AddModule(u"m", "<nop id=\"x\"/><nop id=\"y\"/>");
  const struct {
    bool close;  // else the old processor is removed
  } cases[] = {{true}, {false}};
  for (const auto& c : cases) {
    Log log;
    // Made on the heap so that it can be deleted between the two runs, after the kernel has let go
    // of it; a cached pointer to it would then dangle.
    auto* old = new TestProcessor("old", &log);
    old->m_logFrames = false;
    m_kernel->SetModuleManager(&m_manager);
    m_kernel->AddProcessor(old);
    m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"t");
    EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
    if (c.close)
      EXPECT_EQ(m_kernel->Close(), 0);
    else
      m_kernel->RemoveProcessor(old);
    delete old;
    TestProcessor fresh("new", &log);
    fresh.m_logFrames = false;
    m_kernel->SetModuleManager(&m_manager);
    m_kernel->AddProcessor(&fresh);
    m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"t");
    EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
    EXPECT_EQ(log, (Log{"old:t:x", "old:t:y", "new:t:x", "new:t:y"})) << c.close;
    EXPECT_EQ(m_kernel->Close(), 0);
  }
}

// Close on another thread: a frame that begins while Close is under way
// waits for it and then finds nothing to run (no processor's OnFrame, no
// thread), instead of running beside the deletion.
TEST_F(KernelTest, AFrameBegunDuringACloseOnAnotherThreadWaitsForIt) {
  struct SlowDetach : TestProcessor {
    using TestProcessor::TestProcessor;
    void OnFrame() override { ++m_frames; }
    void OnDetach() override {
      // Close calls this, and the sleep keeps it busy for 30 ms. m_inClose goes up first so that
      // the test can start its frame inside that time; m_closeDone goes up last, so a frame that
      // did not wait would see it false.
      m_inClose = true;
      platform::Sleep(30);
      m_closeDone = true;
    }
    std::atomic<int> m_frames{0};
    std::atomic<bool> m_inClose{false}, m_closeDone{false};
  };
  Log log;
  SlowDetach slow("s", &log);
  m_kernel->AddProcessor(&slow);
  AddModule(u"m", "<hold/>");
  m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"t");
  std::atomic<int32_t> closed{-1};
  std::thread closer([&] { closed = m_kernel->Close(); });
  while (!slow.m_inClose) std::this_thread::yield();
  const int32_t frame = m_kernel->ExecuteFrame();
  // Read before the join: afterwards Close has finished in any case and the flag would prove
  // nothing.
  const bool closeWasDone = slow.m_closeDone;
  closer.join();
  EXPECT_EQ(closed.load(), 0);
  EXPECT_TRUE(closeWasDone) << "the frame ran while Close was under way";
  EXPECT_EQ(frame, 2);
  EXPECT_EQ(slow.m_frames.load(), 0);
}

// One frame at a time: a frame asked for while one runs (from a handler,
// or from another thread) runs nothing and answers 1; the running frame
// goes on. A nested frame would run the handler's own thread again.
TEST_F(KernelTest, AFrameAskedForWhileOneRunsRunsNothing) {
  static std::atomic<int32_t> s_nested{-1};
  struct Nesting {
    static int32_t epic_nested(DravinGL::DGLEpicProcessor* p, DGLThread*, DravinGL::DGLCode*) {
      s_nested = p->GetKernel()->ExecuteFrame();
      return DravinGL::EPIC_NEXT;
    }
  };
  struct BlockingFrame : TestProcessor {
    using TestProcessor::TestProcessor;
    void OnFrame() override {
      // The first frame has to pass straight through; the second is held inside OnFrame until
      // m_release, so the test can act while that frame is surely running.
      if (!m_block) return;
      m_inFrame = true;
      while (!m_release) std::this_thread::yield();
    }
    std::atomic<bool> m_block{false}, m_inFrame{false}, m_release{false};
  };
  Log log;
  BlockingFrame p("a", &log);
  p.m_tags.push_back({u"nested", &Nesting::epic_nested});
  m_kernel->AddProcessor(&p);
  AddModule(u"m", "<nested/><nop id=\"after\"/><hold/>");
  m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"t");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  EXPECT_EQ(s_nested.load(), 1);
  EXPECT_EQ(log, (Log{"a:t:after"}));

  p.m_block = true;
  std::atomic<int32_t> other{-1};
  std::thread runner([&] { other = m_kernel->ExecuteFrame(); });
  while (!p.m_inFrame) std::this_thread::yield();
  // This falls between m_inFrame and m_release, so the other thread's frame is open for certain.
  // The call must return without waiting for that frame, or m_release would never be set.
  const int32_t second = m_kernel->ExecuteFrame();
  p.m_release = true;
  runner.join();
  EXPECT_EQ(second, 1);
  EXPECT_EQ(other.load(), 0);
  // The processor is a local and the kernel outlives it, so it has to be removed before the test
  // returns.
  m_kernel->RemoveProcessor(&p);
}

// A save from another thread while a frame runs its threads unlocked read
// their frames and storage as they changed (a copy of storage freed
// meanwhile). It is refused (1, the element untouched) until the frame
// ends; a handler of the frame itself (the message log's snapshot) saves.
TEST_F(KernelTest, ASaveFromAnotherThreadWhileAFrameRunsIsRefused) {
  static std::atomic<int32_t> s_inFrame{-1};
  struct Saving {
    static int32_t epic_save(DravinGL::DGLEpicProcessor* p, DGLThread*, DravinGL::DGLCode*) {
      MSystem::SXMLDocument element;
      element.SetText(nullptr, MSystem::SXMLDocument::tagElement);
      s_inFrame = p->GetKernel()->SaveState(&element);
      if (!element.GetChildTag(MSystem::SXMLDocument::tagElement, u"threads")) s_inFrame = -2;
      return DravinGL::EPIC_NEXT;
    }
  };
  struct BlockingFrame : TestProcessor {
    using TestProcessor::TestProcessor;
    void OnFrame() override {
      if (!m_block) return;
      m_inFrame = true;
      while (!m_release) std::this_thread::yield();
    }
    std::atomic<bool> m_block{false}, m_inFrame{false}, m_release{false};
  };
  Log log;
  BlockingFrame p("a", &log);
  p.m_tags.push_back({u"save", &Saving::epic_save});
  m_kernel->AddProcessor(&p);
  AddModule(u"m", "<save/><hold/>");
  m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"t");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  EXPECT_EQ(s_inFrame.load(), 0) << "a handler of the frame saves";

  p.m_block = true;
  std::thread runner([&] { m_kernel->ExecuteFrame(); });
  while (!p.m_inFrame) std::this_thread::yield();
  MSystem::SXMLDocument beside;
  beside.SetText(nullptr, MSystem::SXMLDocument::tagElement);
  // The runner sits in OnFrame, so a frame is open on another thread. The element must stay empty,
  // so that a refused save cannot leave half a state behind.
  EXPECT_EQ(m_kernel->SaveState(&beside), 1);
  EXPECT_EQ(beside.GetChildCount(), 0u);
  p.m_release = true;
  runner.join();
  MSystem::SXMLDocument after;
  after.SetText(nullptr, MSystem::SXMLDocument::tagElement);
  EXPECT_EQ(m_kernel->SaveState(&after), 0);
  EXPECT_NE(after.GetChildTag(MSystem::SXMLDocument::tagElement, u"threads"), nullptr);
  m_kernel->RemoveProcessor(&p);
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
  // All three threads wait at "hold", each with one use of the module; Close must delete them for
  // the uses and the heap blocks to return to their start values.
  EXPECT_EQ(module->GetUseCount(), 3);
  EXPECT_EQ(m_kernel->Close(), 0);
  EXPECT_EQ(module->GetUseCount(), 0);
  EXPECT_EQ(dravin_test::UsedBlocks(), before);
}

}  // namespace

namespace dgl_kernel_test {

using DravinGL::ScriptValue;

TEST(KernelClose, TheDefaultInstanceKeepsItsKindAndNoPointerToTheDeletedContext) {
  // The kernel is attached to the machine but does not delete it: the inner scope ends the kernel
  // first, then the machine is reset and deleted here.
  auto* machine = new Kavren::KSVirtualMachine;
  machine->Initialize(0);
  {
    DravinGL::DGLKernel kernel;
    ASSERT_TRUE(kernel.AttachKavren(machine));
    // The instance is an object of the kernel's script context. Close deletes that context, so the
    // value keeps its kind but both pointers must be null, else later use would follow them into
    // freed memory.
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
