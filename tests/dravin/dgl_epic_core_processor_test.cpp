// The core tags: flow control, calls across modules, threads, waits kept
// across saving and loading, skips, timers, statements and trace output.
#include "common/dravin/dgl_epic_core_processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "system/s_date_time.h"
#include <vector>

#include "common/dravin/dgl_kernel.h"
#include "common/mirelgl/mgl_object.h"
#include "dravin/dravin_kernel_support.h"
#include "support/eventually.h"
#include "kavren/ks_context.h"
#include "kavren/ks_virtual_machine.h"
#include "vantor/vantor_object.h"
#include "vantor/vantor_virtual_machine.h"

namespace dgl_epic_core_processor_test {

using DravinGL::DGLEpicCoreProcessor;
using DravinGL::DGLThread;
using DravinGL::ScriptValue;
using Log = std::vector<std::string>;

// A kernel with a logging test processor (its "nop" logs "p:thread:id")
// before the core processor, on a Kavren machine whose default instance is
// an object the scripts keep their counters in.
class CoreTags : public dravin_test::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    m_test = AddProcessor("p");
    m_test->m_logFrames = false;
    m_kernel->AddProcessor(&m_core);
    m_kvm = new Kavren::KSVirtualMachine;
    m_kvm->Initialize(0);
    m_kernel->AttachKavren(m_kvm);
    m_kernel->SetDefaultInstance(m_kernel->EvaluateKavren(u"{}", nullptr));
  }
  void TearDown() override {
    m_kernel->Close();
    m_kvm->Reset();
    delete m_kvm;
    KernelTest::TearDown();
  }
  // Runs frames until no thread is left (at most limit).
  int Run(int limit = 20) {
    for (int frame = 1; frame <= limit; ++frame)
      if (m_kernel->ExecuteFrame() == 2) return frame;
    return -1;
  }
  MSystem::SSmartRef<DGLThread> Start(const std::string& code, const char16_t* name = u"t") {
    AddModule(u"main", code);
    return m_kernel->CreateThread(u"main", nullptr, ScriptValue(), name);
  }

  DGLEpicCoreProcessor m_core;
  dravin_test::TestProcessor* m_test = nullptr;
  Kavren::KSVirtualMachine* m_kvm = nullptr;
};

TEST_F(CoreTags, TheProcessorIsCoreWithItsTwentyTwoTags) {
  EXPECT_EQ(std::u16string(m_core.GetName()), u"core");
  EXPECT_EQ(m_core.GetTagCount(), 22u);
  for (const char16_t* tag : {u"jump", u"call", u"return", u"if", u"elseif", u"else", u"while", u"break", u"continue",
                              u"thread", u"terminate", u"eval", u"fwait", u"wait", u"wait_for", u"start_timer",
                              u"wait_timer", u"permit_skip", u"prohibit_skip", u"dis_interrupt", u"trace", u"nop"})
    EXPECT_NE(m_core.FindTagHandler(tag), nullptr) << dravin_test::Narrow(MSystem::SString(tag));
  ZSLObject* made = MirelGL::MGLObject::CreateObjectByName(u"DravinGL::DGLEpicCoreProcessor");
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(&DGLEpicCoreProcessor::m_RuntimeClass));
  delete made;
}

TEST_F(CoreTags, IfElseifElseRunOneBranchAndPassTheOthers) {
  const struct {
    const char* code;
    Log ran;
  } cases[] = {
      {"<if cond=\"1 == 0\"><nop id=\"if\"/></if><elseif cond=\"2 == 2\"><nop id=\"elseif\"/></elseif>"
       "<else><nop id=\"else\"/></else><nop id=\"after\"/>",
       {"p:t:elseif", "p:t:after"}},
      {"<if cond=\"1 == 1\"><nop id=\"if\"/></if><else><nop id=\"else\"/></else><nop id=\"after\"/>",
       {"p:t:if", "p:t:after"}},
      {"<if cond=\"1 == 0\"><nop id=\"if\"/></if><elseif><nop id=\"bare\"/></elseif><else><nop id=\"else\"/></else>",
       {"p:t:else"}},
      {"<if cond=\"1 == 0\"><nop id=\"if\"/></if><nop id=\"after\"/>", {"p:t:after"}},
      {"<if><nop id=\"if\"/></if><nop id=\"after\"/>", {"p:t:after"}},
      // A comment ends the search: the else is reached in sequence and passed.
      {"<if cond=\"1 == 0\"><nop id=\"if\"/></if><!-- c --><else><nop id=\"else\"/></else><nop id=\"after\"/>",
       {"p:t:after"}},
  };
  for (const auto& c : cases) {
    m_log.clear();
    Start(c.code);
    EXPECT_EQ(Run(), 1) << c.code;
    EXPECT_EQ(m_log, c.ran) << c.code;
  }
}

TEST_F(CoreTags, WhileLoopsWithBreakAndContinueFromNestedBlocks) {
  Start(
      "<eval src=\"this.n = 0\"/>"
      "<while><eval src=\"this.n = this.n + 1\"/>"
      "<if cond=\"this.n == 2\"><continue/></if>"
      "<nop id=\"body\"/>"
      "<if cond=\"this.n >= 4\"><break/></if></while>"
      "<while cond=\"this.n &lt; 6\"><eval src=\"this.n = this.n + 1\"/></while>"
      "<nop id=\"end\"/><trace text=\"n=%(this.n) 100%%\"/>");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(m_log, (Log{"p:t:body", "p:t:body", "p:t:body", "p:t:end"}));
  EXPECT_EQ(m_listener.m_texts, (Log{"n=6 100%"}));
}

TEST_F(CoreTags, CallsReturnAcrossModulesAndFailedJumpsAndCallsMoveOn) {
  AddModule(u"sub", "<nop id=\"s0\"/><label id=\"entry\"/><nop id=\"s2\"/><return/><nop id=\"never\"/>");
  Start(
      "<call file=\"sub\" label=\"entry\"/><nop id=\"back\"/>"
      "<call label=\"local\"/><nop id=\"back2\"/>"
      "<call label=\"missing\"/><nop id=\"after-call\"/>"
      "<jump label=\"missing\"/><nop id=\"after-jump\"/>"
      "<jump/><jump label=\"out\"/><nop id=\"skipped\"/>"
      "<label id=\"out\"/><nop id=\"end\"/><return/>"
      "<label id=\"local\"/><nop id=\"l\"/><return/>");
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(m_log, (Log{"p:t:s2", "p:t:back", "p:t:l", "p:t:back2", "p:t:after-call", "p:t:after-jump", "p:t:end"}));
  EXPECT_EQ(m_listener.m_texts, (Log{"failed to .jump: #missing\n", "failed to .jump: #\n"}));
}

// A label that calls itself, or modules calling each other, added a frame
// a step until the host's memory ran out. Past kMaxFrameDepth saved frames
// the call (or the block) is refused with one trace line and the thread
// halts; every module use it held is given back. Calls that stay under the
// bound return as before.
TEST_F(CoreTags, CallsPastTheDepthBoundHaltTheThreadWithOneTrace) {
  AddModule(u"ping", "<eval src=\"this.n = this.n + 1\"/><call file=\"pong\"/>");
  AddModule(u"pong", "<call file=\"ping\" label=\"entry\"/>");
  AddModule(u"deep", "<label id=\"entry\"/><eval src=\"this.n = this.n + 1\"/><call file=\"deep\" label=\"entry\"/>");
  const std::string halted = "Dravin script thread halted: more than 1024 nested calls and blocks (thread:t)\n";
  const struct {
    const char* what;
    const char* code;
    int64_t calls;  // "this.n" at the end, -1 when not counted
    bool halts;
  } cases[] = {
      {"a label calling itself", "<label id=\"again\"/><eval src=\"this.n = this.n + 1\"/><call label=\"again\"/>",
       1025, true},
      {"two modules calling each other", "<call file=\"ping\"/>", 512, true},
      {"a module calling itself by label", "<call file=\"deep\" label=\"entry\"/>", 1024, true},
      {"a call inside a block", "<label id=\"r\"/><if cond=\"1 == 1\"><call file=\"main\" label=\"r\"/></if>", -1,
       true},
      {"a loop entered in every call", "<label id=\"w\"/><while><call file=\"main\" label=\"w\"/></while>", -1, true},
      {"deep calls that return", "<label id=\"r\"/><eval src=\"this.n = this.n + 1\"/>"
                                 "<if cond=\"this.n &lt; 500\"><call file=\"main\" label=\"r\"/></if>"
                                 "<nop id=\"back\"/><return/>",
       500, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_log.clear();
    m_listener.m_texts.clear();
    m_kernel->SetDefaultInstance(m_kernel->EvaluateKavren(u"{n: 0}", nullptr));
    Start(c.code);
    EXPECT_EQ(Run(3), 1);
    if (c.halts) {
      EXPECT_EQ(m_listener.m_texts, (Log{halted}));
      EXPECT_TRUE(m_log.empty());
    } else {
      EXPECT_TRUE(m_listener.m_texts.empty());
      EXPECT_EQ(m_log.size(), 500u);
    }
    if (c.calls >= 0) {
      ScriptValue n = m_kernel->EvaluateKavren(u"this.n", m_kernel->GetDefaultInstance().GetKavrenObject());
      EXPECT_EQ(n.AsInteger(), c.calls);
    }
    for (const char16_t* name : {u"main", u"ping", u"pong", u"deep"}) {
      DravinGL::DGLModule* module = m_manager.LoadModule(name);
      ASSERT_NE(module, nullptr);
      EXPECT_EQ(module->GetUseCount(), 1) << "only this look-up's use";
      m_manager.ReleaseModule(module);
    }
  }
}

TEST_F(CoreTags, AWaitKeepsItsRemainingTimeAcrossSaveAndLoadAndATimeSkipEndsIt) {
  Start("<wait time=\"60000\"/><nop id=\"done\"/>");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  // Read before saving: the time the save keeps is at most this.
  DGLThread* before = m_kernel->GetThreadAt(0);
  const int64_t left = before->GetLocalStorage(u"wait")->GetAttrInteger(u"timeout_tick", 0) - before->GetTime();
  EXPECT_GT(left, 59000);
  MSystem::SXMLDocument saved;
  m_kernel->SaveState(&saved);

  EXPECT_EQ(m_kernel->LoadState(&saved), 0);
  DGLThread* after = m_kernel->GetThreadAt(0);
  ASSERT_NE(after, nullptr);
  const int64_t stillLeft = after->GetLocalStorage(u"wait")->GetAttrInteger(u"timeout_tick", 0) - after->GetTime();
  EXPECT_LE(stillLeft, left);
  EXPECT_GT(stillLeft, left - 1000);
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0) << "still waiting after the load";
  EXPECT_TRUE(m_log.empty());
  m_test->m_skippingKind = DravinGL::DGL_SKIP_TIME;
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
  EXPECT_EQ(m_log, (Log{"skipped:0", "p:t:done"}));
}

// A wait longer than the clock can count keeps waiting (the end tick
// saturates instead of wrapping into the past); a negative or not-a-number
// wait ends at once.
TEST_F(CoreTags, HugeWaitsKeepWaitingAndNegativeOrNanOnesEndAtOnce) {
  const struct {
    const char* code;
    bool waits;
  } cases[] = {
      {"<wait time=\"9223372036854775807\"/>", true},
      {"<start_timer/><wait_timer time=\"9223372036854775807\"/>", true},
      {"<wait_for timeout=\"9223372036854775807\" cond=\"1 == 0\"/>", true},
      {"<wait time=\"-9223372036854775807\"/>", false},
      {"<start_timer/><wait_timer time=\"-9223372036854775807\"/>", false},
      {"<wait_for timeout=\"-9223372036854775807\" cond=\"1 == 0\"/>", false},
      {"<wait time=\"0/0\"/>", false},
  };
  for (const auto& c : cases) {
    m_log.clear();
    m_kernel->TerminateAllThreads();
    m_kernel->ExecuteFrame();
    Start(std::string(c.code) + "<nop id=\"done\"/>");
    platform::Sleep(2);  // the thread's clock is past 0
    EXPECT_EQ(m_kernel->ExecuteFrame(), c.waits ? 0 : 2) << c.code;
    EXPECT_EQ(m_log, c.waits ? Log{} : Log{"p:t:done"}) << c.code;
  }
  m_kernel->TerminateAllThreads();
}

// A saved state is outside input: a start tick past the thread's clock in
// the storage of "wait_for" or of a timer (no thread saves one) made the
// wait last until that tick, at the 64-bit end for ever. The wait starts
// at the load instead; a start at the far past ends it at once.
TEST_F(CoreTags, SavedStartTicksPastTheClockRestartTheWait) {
  const struct {
    const char* code;
    const char16_t* storage;
  } waits[] = {
      {"<wait_for timeout=\"200\" cond=\"1 == 0\"/>", u"wait"},
      {"<start_timer/><wait_timer time=\"200\"/>", u"timer"},
  };
  for (const auto& wait : waits) {
    for (int64_t start : {INT64_MAX, INT64_MIN}) {
      SCOPED_TRACE(std::string(wait.code) + " " + std::to_string(start));
      m_log.clear();
      m_kernel->TerminateAllThreads();
      m_kernel->ExecuteFrame();
      MSystem::SSmartRef<DGLThread> thread = Start(std::string(wait.code) + "<nop id=\"done\"/>");
      ASSERT_EQ(m_kernel->ExecuteFrame(), 0);
      MSystem::SXMLDocument saved;
      saved.SetTag(u"thread");
      ASSERT_EQ(thread.Get()->SaveState(&saved, m_kernel), 0);
      MSystem::SXMLDocument* storage = saved.GetChildTag(MSystem::SXMLDocument::tagElement, u"local_storage")
                                           ->GetChildTag(MSystem::SXMLDocument::tagElement, wait.storage);
      ASSERT_NE(storage, nullptr);
      storage->SetAttrInteger(u"start_tick", start);
      ASSERT_EQ(thread.Get()->LoadState(&saved, m_kernel), 0);
      EXPECT_TRUE(test_support::Eventually("the wait to end", [&] { return m_kernel->ExecuteFrame() == 2; }, 5000));
      EXPECT_EQ(m_log, (Log{"p:t:done"}));
    }
  }
}

// Every thread makes another before it waits: threads made during a frame
// run in it, but only up to a bound, so the frame returns and the next one
// goes on with the rest.
TEST_F(CoreTags, ThreadsThatEachMakeAnotherLetTheFrameEnd) {
  Start("<thread file=\"main\" name=\"kid\"/><hold/>");
  const uint32_t bound = DravinGL::DGLKernel::kMaxThreadsMadeInAFrame;
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  const uint32_t first = m_kernel->GetThreadCount();
  EXPECT_GE(first, bound);
  EXPECT_LE(first, bound + 2);
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  EXPECT_GT(m_kernel->GetThreadCount(), first) << "the next frame runs the threads left waiting";
  EXPECT_LE(m_kernel->GetThreadCount(), first + bound + 2);
  m_kernel->TerminateAllThreads();
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
}

TEST_F(CoreTags, AnEventSkipCutsWaitForOnlyWherePermittedAndTimeoutsEndIt) {
  m_test->m_skippingKind = DravinGL::DGL_SKIP_EVENT;
  Start(
      "<thread name=\"kid\"><wait_for/><nop id=\"kid\"/></thread>"
      "<thread name=\"kid2\"><permit_skip flags=\"event\"/><wait_for/><nop id=\"kid2\"/></thread>"
      "<wait_for/><nop id=\"main\"/>");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  EXPECT_EQ(m_log, (Log{"skipped:3", "p:t:main", "skipped:3", "p:kid2:kid2"}));
  ASSERT_NE(m_kernel->FindThreadByName(u"kid"), nullptr);
  EXPECT_EQ(m_kernel->FindThreadByName(u"kid")->GetSkippableMask(), 0u) << "a started thread permits no skip";
  m_test->m_skippingKind = -1;
  m_log.clear();
  AddModule(u"timed", "<wait_for timeout=\"20\" cond=\"1 == 0\"/><nop id=\"timed\"/><terminate name=\"kid\"/>");
  m_kernel->CreateThread(u"timed", nullptr, ScriptValue(), u"w");
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0);
  platform::Sleep(25);
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2) << "the timeout ended the wait, then kid was terminated";
  EXPECT_EQ(m_log, (Log{"p:w:timed"}));
}

TEST_F(CoreTags, TimersMeasureFromTheirStartAndSkipMasksAndInterruptsFollowTheirTags) {
  auto t = Start(
      "<prohibit_skip flags=\"all\"/><permit_skip flags=\"time|message\"/><dis_interrupt/>"
      "<start_timer/><fwait/><wait_timer time=\"20\"/><nop id=\"timed\"/><wait_timer time=\"0\"/>"
      "<dis_interrupt flag=\"0\"/><wait/><nop id=\"end\"/>");
  MSystem::SStopWatch watch;
  EXPECT_EQ(m_kernel->ExecuteFrame(), 0) << "fwait";
  EXPECT_EQ(t->GetSkippableMask(), 0xFFFFFFE3u);
  EXPECT_EQ(t->QueueInterrupt(nullptr, u"x", false), 1) << "disabled in the frame";
  int frames = 1;
  while (m_log.empty() && frames < 2000) {
    platform::Sleep(2);
    m_kernel->ExecuteFrame();
    ++frames;
  }
  EXPECT_GE(watch.GetTime(), 20);
  EXPECT_GT(frames, 2);
  EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
  EXPECT_EQ(m_log, (Log{"p:t:timed", "p:t:end"}));
}

// "eval" on Vantor: a call that does not finish in one slice goes on in
// the next frames; an interrupt abandons it.
class VantorEval : public dravin_test::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    m_live = Vantor::Object::LiveBlocks();
    m_kernel->AddProcessor(&m_core);
    m_vvm = new Vantor::LVirtualMachine();
    m_vvm->Initialize();
    m_vvm->SetCurrent();
    m_kernel->AttachVantor(m_vvm);
    m_kernel->SetDefaultInstance(ScriptValue(Vantor::LValue()));
  }
  void TearDown() override {
    m_kernel->Close();
    Vantor::LPtr<Vantor::LVirtualMachine>::Release(m_vvm);
    KernelTest::TearDown();
    EXPECT_EQ(Vantor::Object::LiveBlocks(), m_live);
  }
  DGLEpicCoreProcessor m_core;
  Vantor::LVirtualMachine* m_vvm = nullptr;
  int64_t m_live = 0;
};

const char* const kLongEval =
    "<eval src=\"long s = 0; for (long i = 0; i &lt; 400000; i++) { s += i % 7; } throw &quot;sum &quot; + s;\"/>"
    "<trace text=\"after\"/>";

// Vantor wait times at the edges: not-a-number, a real far below 64 bits,
// the largest integer, a negative one; the largest keeps waiting, the
// others end at once. (A real past 64 bits follows the language's integer
// conversion.)
TEST_F(VantorEval, WaitTimesAtTheEdgesEndOrHoldWithoutFault) {
  const struct {
    const char* time;
    bool waits;
  } cases[] = {
      {"0.0 / 0.0", false},
      {"-1000000.0 * 1000000.0 * 1000000.0 * 1000000.0", false},
      {"9223372036854775807", true},
      {"-5", false},
  };
  for (const auto& c : cases) {
    m_kernel->TerminateAllThreads();
    m_kernel->ExecuteFrame();
    m_listener.m_texts.clear();
    AddModule(u"m", std::string("<wait time=\"") + c.time + "\"/><trace text=\"done\"/>");
    m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"t");
    platform::Sleep(2);
    m_kernel->ExecuteFrame();
    EXPECT_EQ(m_listener.m_texts, c.waits ? Log{} : Log{"done"}) << c.time;
  }
  m_kernel->TerminateAllThreads();
  m_kernel->ExecuteFrame();
}

TEST_F(VantorEval, ACallLongerThanASliceGoesOnOverSeveralFramesAndReportsItsException) {
  AddModule(u"m", kLongEval);
  m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"t");
  int frames = 0;
  while (m_kernel->ExecuteFrame() == 0 && frames < 100000) ++frames;
  EXPECT_GT(frames, 0) << "the call waited at least one frame";
  ASSERT_EQ(m_listener.m_texts.size(), 2u);
  EXPECT_EQ(m_listener.m_texts[0].rfind("exception: sum ", 0), 0u) << m_listener.m_texts[0];
  EXPECT_EQ(m_listener.m_texts[1], "after");
}

TEST_F(VantorEval, AnInterruptAbandonsTheUnfinishedCall) {
  AddModule(u"m", std::string(kLongEval) + "<label id=\"away\"/><trace text=\"away\"/>");
  auto t = m_kernel->CreateThread(u"m", nullptr, ScriptValue(), u"t");
  ASSERT_EQ(m_kernel->ExecuteFrame(), 0);
  ASSERT_TRUE(t->HasPendingCall()) << "the loop outlasts one slice";
  EXPECT_FALSE(t->IsSaveable());
  EXPECT_FALSE(m_kernel->IsSaveable());
  m_kernel->SetThreadStateExcluded(true);
  EXPECT_TRUE(m_kernel->IsSaveable()) << "thread state left out";
  m_kernel->SetThreadStateExcluded(false);
  EXPECT_EQ(t->QueueInterrupt(nullptr, u"away", false), 0);
  int frames = 0;
  while (m_kernel->ExecuteFrame() == 0 && frames < 100000) ++frames;
  EXPECT_EQ(m_listener.m_texts, (Log{"away"})) << "the abandoned call reported nothing";
}

}  // namespace

namespace dgl_epic_core_processor_test {

// A kernel holds at most kMaxThreads threads: threads that each make
// another, threads made in a loop, and threads the host makes are refused
// past it, with one trace; a thread ended makes room again. Before, each
// frame added up to 4096 threads for ever.
TEST_F(CoreTags, ThreadsPastTheKernelsBoundAreRefusedWithOneTrace) {
  const uint32_t bound = DravinGL::DGLKernel::kMaxThreads;
  const std::string refused = "Dravin script threads: more than 16384, a new one is refused\n";
  const struct {
    const char* what;
    const char* code;
  } cases[] = {
      {"threads that each make another", "<thread file=\"main\" name=\"kid\"/><hold/>"},
      {"inner threads made in a loop", "<label id=\"top\"/><thread><hold/></thread><eval src=\"this.n = this.n + 1\"/>"
                                       "<if cond=\"this.n &lt; 20000\"><jump label=\"top\"/></if><hold/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_listener.m_texts.clear();
    m_kernel->SetDefaultInstance(m_kernel->EvaluateKavren(u"{n: 0}", nullptr));
    Start(c.code);
    for (int frame = 0; frame < 8; ++frame) m_kernel->ExecuteFrame();
    EXPECT_EQ(m_kernel->GetThreadCount(), bound);
    EXPECT_EQ(m_listener.m_texts, (Log{refused}));
    EXPECT_EQ(m_kernel->CreateThread(u"main", nullptr, ScriptValue(), u"host").Get(), nullptr);
    // One thread ended: the next one is taken, and the one after it is
    // refused and traced again.
    m_kernel->TerminateThread(m_kernel->GetThreadAt(bound - 1));
    m_kernel->ExecuteFrame();
    ASSERT_LT(m_kernel->GetThreadCount(), bound);
    while (m_kernel->GetThreadCount() < bound)
      ASSERT_NE(m_kernel->CreateThread(u"main", nullptr, ScriptValue(), u"host").Get(), nullptr);
    m_listener.m_texts.clear();
    EXPECT_EQ(m_kernel->CreateThread(u"main", nullptr, ScriptValue(), u"host").Get(), nullptr);
    EXPECT_EQ(m_listener.m_texts, (Log{refused}));
    m_kernel->TerminateAllThreads();
    EXPECT_EQ(m_kernel->ExecuteFrame(), 2);
  }
}

// A saved state of more threads than the bound loads the bound's threads
// and traces once a load.
TEST_F(CoreTags, SavedStatesOfMoreThreadsThanTheBoundLoadTheBound) {
  MSystem::SXMLDocument state;
  state.SetText(nullptr, MSystem::SXMLDocument::tagElement);
  state.SetTag(u"kernel");
  MSystem::SXMLDocument* threads = state.AddChild(state.CreateElement());
  threads->SetTag(u"threads");
  for (uint32_t i = 0; i < DravinGL::DGLKernel::kMaxThreads + 100; ++i)
    threads->AddChild(threads->CreateElement())->SetTag(u"thread");
  const std::string refused = "Dravin script threads: more than 16384, a new one is refused\n";
  EXPECT_EQ(m_kernel->LoadState(&state, m_kernel), 0);
  EXPECT_EQ(m_kernel->GetThreadCount(), DravinGL::DGLKernel::kMaxThreads);
  EXPECT_EQ(m_listener.m_texts, (Log{refused}));
  // A second load replaces the threads and is traced again.
  EXPECT_EQ(m_kernel->LoadState(&state, m_kernel), 0);
  EXPECT_EQ(m_kernel->GetThreadCount(), DravinGL::DGLKernel::kMaxThreads);
  EXPECT_EQ(m_listener.m_texts, (Log{refused, refused}));
}

}  // namespace

namespace dgl_epic_core_processor_test {

// Saves from another thread beside a frame whose thread calls, enters
// blocks and makes and drops wait storage at every step: each is refused
// or whole, never a read of what the frame frees (the sanitizer saw a copy
// of freed storage before).
TEST_F(CoreTags, SavesBesideAFrameThatChangesItsThreadsAreRefusedOrWhole) {
  m_kernel->SetDefaultInstance(m_kernel->EvaluateKavren(u"{n: 0}", nullptr));
  Start("<label id=\"a\"/><call label=\"f\"/><wait time=\"0\"/><eval src=\"this.n = this.n + 1\"/>"
        "<if cond=\"this.n &lt; 3000\"><jump label=\"a\"/></if><hold/>"
        "<label id=\"f\"/><if cond=\"1 == 1\"><wait time=\"0\"/><nop id=\"x\"/></if><return/>");
  std::atomic<bool> done{false};
  std::thread frame([&] {
    m_kernel->ExecuteFrame();
    done = true;
  });
  int refused = 0, whole = 0;
  while (!done) {
    MSystem::SXMLDocument element;
    element.SetText(nullptr, MSystem::SXMLDocument::tagElement);
    element.SetTag(u"kernel");
    if (m_kernel->SaveState(&element) == 0) {
      ++whole;
      EXPECT_NE(element.GetChildTag(MSystem::SXMLDocument::tagElement, u"threads"), nullptr);
    } else {
      ++refused;
      EXPECT_EQ(element.GetChildCount(), 0u);
    }
  }
  frame.join();
  ScriptValue n = m_kernel->EvaluateKavren(u"this.n", m_kernel->GetDefaultInstance().GetKavrenObject());
  EXPECT_EQ(n.AsInteger(), 3000);
  EXPECT_GT(refused + whole, 0);
}

}  // namespace
