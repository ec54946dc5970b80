// Script threads: positions, frames, jumps, interrupts, microcodes,
// suspension and the saved form.
#include "common/dravin/dgl_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "common/dravin/dgl_kernel.h"
#include "common/dravin/dravin_limits.h"
#include "dravin/dravin_kernel_support.h"
#include "kavren/ks_context.h"
#include "kavren/ks_object.h"
#include "kavren/ks_virtual_machine.h"
#include "support/memory_file.h"
#include "system/s_xml_document.h"
#include "vantor/vantor_boxed_values.h"
#include "vantor/vantor_object.h"
#include "vantor/vantor_virtual_machine.h"
#include "platform/clock.h"
#include "zsl/zsl_bytes.h"

namespace dgl_thread_test {

using DravinGL::DGL_FRAME_CALLED;
using DravinGL::DGL_FRAME_LOOP;
using DravinGL::DGL_FRAME_NO_INTERRUPT;
using DravinGL::DGL_FRAME_THREAD;
using DravinGL::DGL_THREAD_HALTED;
using DravinGL::DGL_THREAD_RUNNING;
using DravinGL::DGL_THREAD_SUSPENDED;
using DravinGL::DGLCode;
using DravinGL::DGLModule;
using DravinGL::DGLThread;
using DravinGL::ScriptValue;
using dravin_test::Narrow;

// main: 0 nop, 1 if{0 label in, 1 nop, 2 if{0 nop}}, 2 label top, 3 nop a,
// 4 nop b
const char* const kMain =
    "<nop/><if><label id=\"in\"/><nop/><if><nop/></if></if><label id=\"top\"/><nop id=\"a\"/><nop id=\"b\"/>";

class ThreadTest : public dravin_test::KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    AddModule(u"main", kMain);
    AddModule(u"other", "<nop id=\"o0\"/><label id=\"there\"/><nop id=\"o2\"/>");
  }
  DGLThread* Make() {
    auto ref = m_kernel->CreateThread(u"main", nullptr, ScriptValue(), u"t");
    return ref.Get();
  }
  static DGLModule::CodeBlock* Block(DGLThread* t, const char16_t* path) {
    DGLModule* module = t->GetCurrentModule();
    return module->FindCodeBlock(module->GetCodeByPath(path));
  }
  static std::string Id(DGLThread* t) {
    DGLCode* code = t->GetCurrentCode();
    return code ? Narrow(code->GetAttrString(u"id", u"")) : "(none)";
  }
};

TEST_F(ThreadTest, ANewThreadStartsRunningEverythingSkippableAndAtItsFirstElement) {
  const uint64_t before = platform::TickCount64();
  DGLThread fresh;
  EXPECT_EQ(fresh.GetStatus(), DGL_THREAD_RUNNING);
  EXPECT_EQ(fresh.GetSkippableMask(), 0xFFFFFFFFu);
  EXPECT_EQ(fresh.GetFrameTimeout(), 100);
  EXPECT_LE(fresh.GetTime(), int64_t(platform::TickCount64() - before) + 1);  // its clock starts with it
  EXPECT_EQ(fresh.GetCurrentCode(), nullptr);
  EXPECT_EQ(fresh.PushFrame(1), 1) << "no block";
  EXPECT_EQ(fresh.JumpToLabel(u"x", 0), 1);

  DGLThread* t = Make();
  EXPECT_EQ(t->GetCurrentFrame().nFlags, DGL_FRAME_THREAD);
  EXPECT_EQ(Narrow(t->GetCurrentCode()->GetTagName()), "nop");
  EXPECT_EQ(Narrow(MSystem::SString(t->GetCurrentModuleTitle())), "main");
}

TEST_F(ThreadTest, NextPopsFinishedBodiesAndHaltsAfterTheOutermostBlock) {
  DGLThread* t = Make();
  ASSERT_EQ(t->PushFrame(1), 0);
  t->EnterCode(Block(t, u"0,1,2"), 0, 0);
  EXPECT_EQ(t->GetFrameDepth(), 1u);
  t->Next();  // past the inner nop: back after the if
  EXPECT_EQ(t->GetFrameDepth(), 0u);
  EXPECT_EQ(t->GetCurrentFrame().nIndex, 1) << "the pushed position, the element after the first";
  t->JumpToLabel(u"top", 0);
  t->Next();
  EXPECT_EQ(Id(t), "a");
  t->Next();
  t->Next();
  EXPECT_EQ(t->GetStatus(), DGL_THREAD_HALTED);
  EXPECT_EQ(t->GetCurrentCode(), nullptr);
}

TEST_F(ThreadTest, AFailedLocalJumpChangesNothingAndAFoundOnePopsToItsBlock) {
  DGLThread* t = Make();
  t->PushFrame(1);
  t->EnterCode(Block(t, u"0,1"), 1, 0);
  t->PushFrame(1);
  t->EnterCode(Block(t, u"0,1,2"), 0, 0);
  ASSERT_EQ(t->GetFrameDepth(), 2u);
  // A call of a missing label: the frames stay, so the caller goes on.
  EXPECT_EQ(t->JumpToLabel(u"missing", DGL_FRAME_CALLED), 1);
  EXPECT_EQ(t->GetFrameDepth(), 2u);
  EXPECT_EQ(t->GetCurrentBlock(), Block(t, u"0,1,2"));
  EXPECT_EQ(t->GetCurrentFrame().nFlags, 0);
  EXPECT_EQ(t->GetStatus(), DGL_THREAD_RUNNING);
  // Found two blocks out: the frames in between are popped.
  EXPECT_EQ(t->JumpToLabel(u"top", DGL_FRAME_LOOP), 0);
  EXPECT_EQ(t->GetFrameDepth(), 0u);
  EXPECT_EQ(t->GetCurrentFrame().nIndex, 2);
  EXPECT_EQ(t->GetCurrentFrame().nFlags, DGL_FRAME_THREAD | DGL_FRAME_LOOP);
}

TEST_F(ThreadTest, ReturnToPopsUpToTheFrameWithTheMask) {
  DGLThread* t = Make();
  t->PushFrame(1);
  t->JumpTo(u"other", u"there", DGL_FRAME_CALLED);
  t->PushFrame(1);
  t->EnterCode(t->GetCurrentBlock(), 0, 0);
  EXPECT_EQ(t->ReturnTo(3), 0);
  EXPECT_EQ(Narrow(MSystem::SString(t->GetCurrentModuleTitle())), "main");
  EXPECT_EQ(t->GetCurrentFrame().nIndex, 1);
  EXPECT_EQ(t->ReturnTo(4), 0) << "no loop: every frame goes";
  EXPECT_EQ(t->GetStatus(), DGL_THREAD_HALTED);
}

TEST_F(ThreadTest, JumpsToOtherModulesEnterTheirMainBlockOrFailUnchanged) {
  DGLThread* t = Make();
  EXPECT_EQ(t->JumpTo(u"nowhere", u"x", 0), 1);
  EXPECT_EQ(Narrow(MSystem::SString(t->GetCurrentModuleTitle())), "main");
  EXPECT_EQ(t->JumpTo(u"other", u"lacking", 0), 0);
  EXPECT_EQ(Id(t), "o0") << "a missing label enters at the first element";
  EXPECT_EQ(t->JumpTo(u"main", u"top", 0), 0);
  t->Next();
  EXPECT_EQ(Id(t), "a");
}

TEST_F(ThreadTest, InterruptsAreRefusedWhileDisabledElseTakenClearingMicrocodesAndStorage) {
  DGLThread* t = Make();
  t->DisableInterrupt(true);
  EXPECT_EQ(t->QueueInterrupt(u"other", u"there", true), 1);
  EXPECT_EQ(t->GetInterruptCount(), 0u);
  t->DisableInterrupt(false);
  EXPECT_EQ(t->QueueInterrupt(u"other", u"there", true), 0);
  t->QueueMicrocode(u"nop", u"id", u"micro");
  t->GetLocalStorage(u"wait")->SetAttrInteger(u"left", 5);
  t->JumpToLabel(u"top", 0);
  t->Next();  // at "a": the call interrupt is taken first
  EXPECT_EQ(t->GetMicrocodeCount(), 0u);
  EXPECT_EQ(t->GetLocalStorageElement().GetChildCount(), 0u);
  EXPECT_EQ(Id(t), "o2") << "the label element itself is stepped over";
  EXPECT_EQ(t->GetCurrentFrame().nFlags, DGL_FRAME_CALLED);
  t->ReturnTo(DGL_FRAME_CALLED);
  EXPECT_EQ(Id(t), "top") << "saved with offset 0: the element run before the interrupt";
  t->Next();  // as after the return tag
  EXPECT_EQ(Id(t), "a");
}

// A calling interrupt taken where the thread has no block pushes no return
// frame, so its failed jump pops none either: the saved frame is resumed
// at its own position, not one element on.
TEST_F(ThreadTest, AFailedCallingInterruptWithoutABlockPopsNoFrame) {
  DGLThread* t = Make();
  ASSERT_EQ(t->JumpToLabel(u"top", 0), 0);
  ASSERT_EQ(t->PushFrame(1), 0);  // returns to "a"
  t->EnterCode(nullptr, 0, 0);
  ASSERT_EQ(t->QueueInterrupt(u"missing", nullptr, true), 0);
  t->Next();
  EXPECT_EQ(t->GetStatus(), DGL_THREAD_RUNNING);
  EXPECT_EQ(Id(t), "a");
  EXPECT_EQ(t->GetFrameDepth(), 0u);
}

// The frame stack holds at most kMaxFrameDepth saved positions: the push
// past them (a "call", an entered block, a calling interrupt) is refused
// with one trace line and halts the thread. A saved state with more frames
// than any thread saves loads halted, with the bound's frames only.
TEST_F(ThreadTest, PushesPastTheDepthBoundHaltTheThreadAndDeeperSavedStatesLoadHalted) {
  const uint32_t bound = DravinGL::kMaxFrameDepth;
  const std::string trace = "Dravin script thread halted: more than 1024 nested calls and blocks (thread:t)\n";
  for (bool interrupt : {false, true}) {
    SCOPED_TRACE(interrupt ? "a calling interrupt" : "a push");
    m_listener.m_texts.clear();
    DGLThread* t = Make();
    for (uint32_t i = 0; i < bound; ++i) ASSERT_EQ(t->PushFrame(0), 0) << i;
    EXPECT_EQ(t->GetStatus(), DGL_THREAD_RUNNING);
    if (interrupt) {
      ASSERT_EQ(t->QueueInterrupt(u"other", u"there", true), 0);
      t->Next();
    } else {
      EXPECT_EQ(t->PushFrame(1), DGLThread::kFrameRefused);
    }
    EXPECT_EQ(t->GetStatus(), DGL_THREAD_HALTED);
    EXPECT_EQ(t->GetFrameDepth(), bound);
    DGLModule* found = m_manager.FindModule(u"main");
    EXPECT_EQ(t->GetCurrentModule(), found) << "the refused call moved nowhere";
    m_manager.ReleaseModule(found);
    EXPECT_EQ(m_listener.m_texts, (std::vector<std::string>{trace}));
    EXPECT_EQ(m_kernel->ExecuteFrame(), 2) << "a halted thread is deleted";
  }
  DGLModule* main = m_manager.FindModule(u"main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->GetUseCount(), 1) << "the look-up's own: every frame's use was given back";
  m_manager.ReleaseModule(main);

  DGLThread* t = Make();
  t->PushFrame(1);
  MSystem::SXMLDocument saved;
  saved.SetTag(u"thread");
  ASSERT_EQ(t->SaveState(&saved, m_kernel), 0);
  MSystem::SXMLDocument* frame = saved.GetChildTag(MSystem::SXMLDocument::tagElement, u"stack");
  ASSERT_NE(frame, nullptr);
  for (uint32_t i = 0; i < 3 * bound; ++i) saved.AddChild(saved.CreateElement())->CopyFrom(*frame);
  m_listener.m_texts.clear();
  {
    DGLThread copy(&m_manager);
    ASSERT_EQ(copy.LoadState(&saved, m_kernel), 0);
    EXPECT_EQ(copy.GetStatus(), DGL_THREAD_HALTED);
    EXPECT_EQ(copy.GetFrameDepth(), bound);
    EXPECT_EQ(m_listener.m_texts,
              (std::vector<std::string>{"Dravin script thread halted: its saved state holds more than 1024 frames "
                                        "(thread:t)\n"}));
  }
  m_kernel->TerminateThread(t);
  m_kernel->ExecuteFrame();
  main = m_manager.FindModule(u"main");
  EXPECT_EQ(main->GetUseCount(), 1);
  m_manager.ReleaseModule(main);
}

TEST_F(ThreadTest, MicrocodesRunFirstAndClearingThemEndsTheRunningOne) {
  DGLThread* t = Make();
  t->QueueMicrocode(u"nop", u"id", u"m1");
  t->QueueMicrocode(u"nop", u"n", 1, u"m", 2);
  EXPECT_EQ(Id(t), "m1");
  EXPECT_EQ(t->GetRunningMicrocodeCount(), 1u);
  t->Next();
  EXPECT_EQ(t->GetCurrentFrame().nIndex, 0) << "the script position stays";
  EXPECT_EQ(t->GetCurrentCode()->GetAttrInteger(u"m", 0), 2);
  t->ClearMicrocodes();
  EXPECT_EQ(t->GetRunningMicrocodeCount(), 0u);
  t->Next();
  EXPECT_EQ(t->GetCurrentFrame().nIndex, 1) << "the script moves once the queue is gone";
}

TEST_F(ThreadTest, SuspensionIsCountedAndStopsTheClock) {
  DGLThread* t = Make();
  t->Suspend();
  const int64_t paused = t->GetTime();
  platform::Sleep(30);
  EXPECT_EQ(t->GetTime(), paused) << "the clock stands while suspended";
  t->Suspend();
  t->Resume();
  EXPECT_EQ(t->GetStatus(), DGL_THREAD_SUSPENDED);
  EXPECT_EQ(t->GetCurrentCode(), nullptr);
  const uint64_t resumed = platform::TickCount64();
  t->Resume();
  EXPECT_EQ(t->GetStatus(), DGL_THREAD_RUNNING);
  // It goes on from where it stood.
  const int64_t now = t->GetTime();
  EXPECT_GE(now, paused);
  EXPECT_LE(now, paused + int64_t(platform::TickCount64() - resumed) + 1);
}

TEST_F(ThreadTest, FrameFlagsReadFromBlanksCommasAndBars) {
  const struct {
    const char16_t* text;
    int32_t flags;
  } cases[] = {{u"thread called", 3}, {u"thread|loop", 5}, {u"thread,loop", 5}, {u"loop junk", 4}, {u"", 0}};
  for (const auto& c : cases) {
    MSystem::SXMLDocument element;
    element.SetAttrString(u"ctrl", c.text);
    EXPECT_EQ(element.GetAttrFlags(u"ctrl", DGLThread::s_frameKeywords, 0), c.flags) << Narrow(c.text);
  }
}

// The saved text of a thread. Its clock reading is checked apart (the
// clock runs between two saves) and left out of the text.
std::string SaveText(DGLThread& t, DravinGL::DGLKernel* kernel) {
  MSystem::SXMLDocument element;
  element.SetText(nullptr, MSystem::SXMLDocument::tagElement);
  element.SetTag(u"thread");
  const int64_t before = t.GetTime();
  t.SaveState(&element, kernel);
  const int64_t tick = element.GetAttrInteger(u"tick", -1);
  EXPECT_GE(tick, before);
  EXPECT_LE(tick, t.GetTime());
  element.RemoveAttribute(u"tick");
  MSystem::SString text;
  element.WriteToString(text);
  return Narrow(text);
}

TEST_F(ThreadTest, SaveLoadSaveGivesTheSameTextAndTheSamePositions) {
  DGLThread* t = Make();
  t->SetFrameTimeout(250);
  t->ProhibitSkipKind(1);
  t->PushFrame(1);
  t->EnterCode(Block(t, u"0,1"), 1, DGL_FRAME_LOOP | DGL_FRAME_NO_INTERRUPT);
  t->PushFrame(0);
  t->JumpTo(u"other", u"there", DGL_FRAME_CALLED);
  t->QueueMicrocode(u"nop", u"id", u"m1");
  t->GetCurrentCode();
  t->GetLocalStorage(u"wait")->SetAttrInteger(u"left", 5);
  t->QueueInterrupt(u"other", nullptr, false);
  const std::string first = SaveText(*t, m_kernel);
  EXPECT_NE(first.find("ctrl=\"called\""), std::string::npos) << first;
  EXPECT_NE(first.find("ctrl=\"loop\""), std::string::npos) << "0x10 is not written";
  EXPECT_NE(first.find("skippable=\"FFFFFFFD\""), std::string::npos) << first;

  MSystem::SXMLDocument element;
  element.ParseText(dravin_test::Wide(first).c_str(), nullptr);
  DGLThread copy(&m_manager);
  copy.LoadState(element.GetChildTag(MSystem::SXMLDocument::tagElement, u"thread"), m_kernel);
  EXPECT_EQ(copy.GetThreadId(), t->GetThreadId());
  EXPECT_EQ(copy.GetFrameDepth(), 2u);
  EXPECT_EQ(copy.GetFrameAt(0).pBlock, t->GetFrameAt(0).pBlock);
  EXPECT_EQ(copy.GetFrameAt(1).pBlock, t->GetFrameAt(1).pBlock);
  EXPECT_EQ(copy.GetFrameAt(1).nFlags, DGL_FRAME_LOOP);
  EXPECT_EQ(copy.GetRunningMicrocodeCount(), 1u);
  EXPECT_EQ(copy.GetInterruptCount(), 0u) << "queued interrupts are not saved";
  EXPECT_EQ(SaveText(copy, m_kernel), first);
}

// A second load into the same thread replaces what the first brought:
// the frames, microcodes and storage are not doubled and the module uses
// of the replaced positions are given back.
TEST_F(ThreadTest, ASecondLoadReplacesTheFirstAndGivesItsModuleUsesBack) {
  DGLThread* t = Make();
  t->PushFrame(1);
  t->EnterCode(Block(t, u"0,1"), 1, DGL_FRAME_LOOP);
  t->PushFrame(0);
  t->JumpTo(u"other", u"there", DGL_FRAME_CALLED);
  t->QueueMicrocode(u"nop", u"id", u"m1");
  t->GetLocalStorage(u"wait")->SetAttrInteger(u"left", 5);
  const std::string first = SaveText(*t, m_kernel);
  MSystem::SXMLDocument element;
  element.ParseText(dravin_test::Wide(first).c_str(), nullptr);
  MSystem::SXMLDocument* saved = element.GetChildTag(MSystem::SXMLDocument::tagElement, u"thread");
  DGLModule* main = m_manager.FindModule(u"main");
  DGLModule* other = m_manager.FindModule(u"other");
  ASSERT_NE(main, nullptr);
  ASSERT_NE(other, nullptr);
  {
    DGLThread copy(&m_manager);
    copy.LoadState(saved, m_kernel);
    const int32_t mainUses = main->GetUseCount(), otherUses = other->GetUseCount();
    copy.LoadState(saved, m_kernel);
    EXPECT_EQ(SaveText(copy, m_kernel), first);
    EXPECT_EQ(copy.GetFrameDepth(), 2u);
    EXPECT_EQ(main->GetUseCount(), mainUses);
    EXPECT_EQ(other->GetUseCount(), otherUses);
  }
  m_manager.ReleaseModule(main);
  m_manager.ReleaseModule(other);
  m_kernel->TerminateThread(t);
  m_kernel->ExecuteFrame();
  EXPECT_EQ(main->GetUseCount(), 0);
  EXPECT_EQ(other->GetUseCount(), 0);
}


// A saved clock reading the thread's clock cannot hold (the 64-bit ends,
// far past a lifetime of milliseconds) is held to the clock's range,
// suspended or running: before, the clock's start overflowed (undefined
// behaviour) and a suspended thread read 2^63-1 back as -2^63. A reading
// inside the range is kept to the millisecond (a negative one read one
// nearer 0: -1 saved again as 0), and the held one saves again as it reads.
TEST_F(ThreadTest, SavedClockReadingsPastTheClocksRangeAreHeldToIt) {
  constexpr int64_t kMost = MSystem::SStopWatch::kMaxTime;
  const struct {
    int64_t saved, held;
  } ticks[] = {{INT64_MAX, kMost},     {INT64_MIN, -kMost},        {(int64_t(1) << 53) + 1, kMost},
               {kMost + 1, kMost},     {-kMost - 1, -kMost},       {kMost - 1, kMost - 1},
               {1000000007, 1000000007}, {-1, -1},                 {-1000000007, -1000000007}};
  DGLThread* t = Make();
  for (bool suspended : {true, false}) {
    for (const auto& tick : ticks) {
      SCOPED_TRACE(std::to_string(suspended) + " " + std::to_string(tick.saved));
      MSystem::SXMLDocument element;
      element.SetText(nullptr, MSystem::SXMLDocument::tagElement);
      element.SetTag(u"thread");
      t->SaveState(&element, m_kernel);
      element.SetAttrInteger(u"tick", tick.saved);
      element.SetAttrString(u"status", suspended ? u"suspend" : u"execute");
      element.SetAttrInteger(u"suspended", suspended ? 1 : 0);
      DGLThread copy(&m_manager);
      copy.LoadState(&element, m_kernel);
      const int64_t now = copy.GetTime();
      if (suspended) {
        EXPECT_EQ(now, tick.held);
        MSystem::SXMLDocument again;
        again.SetText(nullptr, MSystem::SXMLDocument::tagElement);
        copy.SaveState(&again, m_kernel);
        EXPECT_EQ(again.GetAttrInteger(u"tick", 0), tick.held);
        copy.Resume();
      }
      // Running, the clock goes on from the held reading (toward the
      // present when it lies in the past).
      const int64_t running = copy.GetTime();
      EXPECT_LE(std::abs(running), kMost + 60000);
      if (tick.held >= 0) {
        EXPECT_GE(running, tick.held);
      } else {
        EXPECT_LE(running, tick.held + 60000);
      }
    }
  }
}

// The same with script instances of both languages.
class ThreadInstances : public ThreadTest {
 protected:
  void SetUp() override {
    ThreadTest::SetUp();
    m_live = Vantor::Object::LiveBlocks();
    m_kvm = new Kavren::KSVirtualMachine;
    m_kvm->Initialize(0);
    m_vvm = new Vantor::LVirtualMachine();
    m_vvm->Initialize();
    m_vvm->SetCurrent();
  }
  void TearDown() override {
    m_kernel->Close();
    Vantor::LPtr<Vantor::LVirtualMachine>::Release(m_vvm);
    m_kvm->Reset();
    delete m_kvm;
    ThreadTest::TearDown();
    EXPECT_EQ(Vantor::Object::LiveBlocks(), m_live);
  }
  // A thread holding the instance written by WriteData and read back by
  // ReadData into a new thread, which is written again.
  struct Trip {
    ZSLResult written = 1, read = 1;
    std::vector<uint8_t> bytes, again;
    int errors = -1;  // reports of the XML reader on the written text
    ScriptValue back;
  };
  Trip ThroughBytes(const ScriptValue& instance) {
    Trip trip;
    DGLThread original(&m_manager, instance);
    original.SetKernel(m_kernel);
    original.SetName(u"t");
    original.Suspend();  // its clock stands: the tick read back is the one written
    test_support::MemoryFile out;
    trip.written = original.WriteData(&out);
    trip.bytes = out.Contents();
    DGLThread copy(&m_manager);
    copy.SetKernel(m_kernel);
    test_support::MemoryFile in(trip.bytes);
    trip.read = copy.ReadData(&in);
    test_support::MemoryFile again;
    copy.WriteData(&again);
    trip.again = again.Contents();
    trip.back = copy.GetInstance();
    // The outer name holds "::", which the reader takes in no name.
    std::string text(trip.bytes.begin() + std::min<size_t>(4, trip.bytes.size()), trip.bytes.end());
    const std::string outer = "DravinGL::DGLThread";
    for (size_t at = text.find(outer); at != std::string::npos; at = text.find(outer)) text.replace(at, outer.size(), "t");
    dravin_test::TraceListener errors;
    MSystem::SXMLDocument parsed;
    parsed.ParseText(dravin_test::Wide(text).c_str(), &errors);
    trip.errors = static_cast<int>(errors.m_texts.size());
    return trip;
  }

  Kavren::KSVirtualMachine* m_kvm = nullptr;
  Vantor::LVirtualMachine* m_vvm = nullptr;
  int64_t m_live = 0;
};

// Every kind of Kavren value survives a saved state's bytes: before, a map
// whose members share one type ("{r: 0}", the type "HashMap<Integer>") was
// written with its type as the tag, the text was no XML and it read back as
// an empty map, with the write and the read both answering success; and a
// real that is no finite number read back as 0.
TEST_F(ThreadInstances, EveryKavrenValueKindComesBackThroughTheWrittenBytes) {
  m_kernel->AttachKavren(m_kvm);
  const char16_t* values[] = {u"0", u"-42", u"0.1", u"1.0 / 3.0", u"-0.0", u"1.0e-310", u"1.0 / 0.0", u"-1.0 / 0.0", u"0.0 / 0.0",
                              u"\"\u58f0 <&>\"", u"true", u"{}", u"{r: 0}", u"{a: 0, b: 0}", u"{a: [1]}",
                              u"{a: {b: 1.5, c: 0.0 / 0.0}}", u"[1, 2]", u"[{r: 0}, {r: 1}]", u"{s: \"x\", n: 7}"};
  for (const char16_t* value : values) {
    SCOPED_TRACE(Narrow(MSystem::SString(value)));
    ScriptValue instance = m_kernel->EvaluateKavren(value, nullptr);
    ASSERT_FALSE(instance.IsNull());
    const Trip trip = ThroughBytes(instance);
    EXPECT_EQ(trip.written, 0u);
    EXPECT_EQ(trip.errors, 0) << std::string(trip.bytes.begin(), trip.bytes.end());
    EXPECT_EQ(trip.read, 0u);
    ASSERT_EQ(trip.back.GetKind(), ScriptValue::kindKavren);
    ASSERT_FALSE(trip.back.IsNull());
    EXPECT_EQ(std::u16string(trip.back.GetKavrenObject()->GetTypeName()),
              std::u16string(instance.GetKavrenObject()->GetTypeName()));
    EXPECT_EQ(trip.back.GetElementCount(), instance.GetElementCount());
    EXPECT_EQ(std::string(trip.again.begin(), trip.again.end()), std::string(trip.bytes.begin(), trip.bytes.end()));
  }
  // The value the message tests configure: its member comes back.
  ScriptValue flags = m_kernel->EvaluateKavren(u"{r: 0}", nullptr);
  ASSERT_TRUE(flags.SetMember(m_kernel->GetScriptEngine(), u"r", m_kernel->EvaluateKavren(u"7", nullptr)));
  const Trip trip = ThroughBytes(flags);
  ScriptValue r = m_kernel->EvaluateKavren(u"this.r + 0", trip.back.GetKavrenObject());
  EXPECT_EQ(r.AsInteger(), 7);
}

// Names a hostile script or save may hold: outside the first plane, half
// of a pair, control units, markup, a unit that is no character. A thread's
// name and the member names and texts of its instance, in either language,
// come back through the written bytes as they were.
TEST_F(ThreadInstances, HostileNamesComeBackThroughTheWrittenBytes) {
  const std::u16string names[] = {u"\U0001F600\U00020BB7",
                                  std::u16string(1, char16_t(0xD800)) + u"x",
                                  u"x" + std::u16string(1, char16_t(0xDC00)),
                                  u"a\x01b\x1F",
                                  u"<&>\"' ]]>",
                                  u"\uFFFE\uFFFF",
                                  u"  edge  ",
                                  u"\u58f0\u30bd\u8868"};
  for (int kind : {0, 1}) {
    if (kind == 0)
      m_kernel->AttachKavren(m_kvm);
    else
      m_kernel->AttachVantor(m_vvm);
    DravinGL::ScriptEngine& engine = m_kernel->GetScriptEngine();
    for (const std::u16string& name : names) {
      SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(name.size()));
      ScriptValue map = engine.NewMap();
      ScriptValue text = engine.NewString();
      ASSERT_TRUE(text.SetString(name.c_str()));
      ASSERT_TRUE(map.SetMember(engine, name.c_str(), text));
      DGLThread original(&m_manager, map);
      original.SetKernel(m_kernel);
      original.SetName(name.c_str());
      original.Suspend();
      test_support::MemoryFile out;
      ASSERT_EQ(original.WriteData(&out), 0u);
      DGLThread copy(&m_manager);
      copy.SetKernel(m_kernel);
      test_support::MemoryFile in(out.Contents());
      ASSERT_EQ(copy.ReadData(&in), 0u);
      EXPECT_TRUE(std::u16string(copy.GetName().GetString(), copy.GetName().GetTextLength()) == name);
      ASSERT_EQ(copy.GetInstance().GetElementCount(), 1);
      const MSystem::SString member = copy.GetInstance().GetElementName(0);
      EXPECT_TRUE(std::u16string(member.GetString(), member.GetTextLength()) == name);
      const MSystem::SString value = copy.GetInstance().GetMember(engine, name.c_str()).AsString();
      EXPECT_TRUE(std::u16string(value.GetString(), value.GetTextLength()) == name);
    }
  }
}

// A saved state that lies about a value's type: a "typed" element naming a
// class the reader makes no instance of, one naming no class, one of a
// megabyte, and a map of integers holding a text. Each reads as null or as
// a value the script can use, and nothing faults.
TEST_F(ThreadInstances, ForgedValueTypesReadAsNullOrAsUsableValues) {
  m_kernel->AttachKavren(m_kvm);
  ScriptValue typed = m_kernel->EvaluateKavren(u"{r: 0}", nullptr);
  std::vector<uint8_t> bytes;
  {
    DGLThread original(&m_manager, typed);
    original.SetKernel(m_kernel);
    original.Suspend();
    test_support::MemoryFile out;
    ASSERT_EQ(original.WriteData(&out), 0u);
    bytes = out.Contents();
  }
  const std::string text(bytes.begin() + 4, bytes.end());
  const std::string member = "<Integer int64=\"0\" type=\"7\"/>";
  ASSERT_NE(text.find(member), std::string::npos) << text;
  ASSERT_NE(text.find("class=\"HashMap&lt;Integer&gt;\""), std::string::npos) << text;
  const struct {
    const char* what;
    std::string from, to;
    bool readsNull;
  } forgeries[] = {
      {"a text in a map of integers", member, "<String>x</String>", false},
      {"a native class", "class=\"HashMap&lt;Integer&gt;\"", "class=\"System\"", true},
      {"no class", "class=\"HashMap&lt;Integer&gt;\"", "", true},
      {"the tag's own words", "class=\"HashMap&lt;Integer&gt;\"", "class=\"null\"", true},
      {"a megabyte of name", "class=\"HashMap&lt;Integer&gt;\"", "class=\"" + std::string(1 << 20, '<') + "\"", true},
      {"a generic name nested deep", "class=\"HashMap&lt;Integer&gt;\"",
       "class=\"" + [] {
         std::string name;
         for (int i = 0; i < 20000; ++i) name += "HashMap&lt;";
         return name + "Integer";
       }() + "\"",
       true},
  };
  for (const auto& forgery : forgeries) {
    SCOPED_TRACE(forgery.what);
    std::string forged = text;
    forged.replace(forged.find(forgery.from), forgery.from.size(), forgery.to);
    std::vector<uint8_t> record(4);
    zslStore32(record.data(), static_cast<uint32_t>(forged.size()));
    record.insert(record.end(), forged.begin(), forged.end());
    DGLThread copy(&m_manager);
    copy.SetKernel(m_kernel);
    test_support::MemoryFile in(record);
    EXPECT_EQ(copy.ReadData(&in), 0u);
    EXPECT_EQ(copy.GetInstance().IsNull(), forgery.readsNull);
    if (!forgery.readsNull) {
      // Used by a script: a text where an integer was declared.
      ScriptValue sum = m_kernel->EvaluateKavren(u"this.r + 1", copy.GetInstance().GetKavrenObject());
      ScriptValue set = m_kernel->EvaluateKavren(u"this.r = 5", copy.GetInstance().GetKavrenObject());
      EXPECT_FALSE(m_kernel->GetKavrenContext()->HasException());
      test_support::MemoryFile again;
      EXPECT_EQ(copy.WriteData(&again), 0u);
    }
  }
}

// Vantor reals read back bit-equal from a saved state's bytes, alone (a
// primitive), boxed, and as members: before, they were written with 14
// significant digits (1/3 came back as 0.33333333333332998, 0.1 + 0.2 as
// 0.3) and -0.0 as 0.
TEST_F(ThreadInstances, VantorRealsComeBackBitEqualThroughTheWrittenBytes) {
  m_kernel->AttachVantor(m_vvm);
  DravinGL::ScriptEngine& engine = m_kernel->GetScriptEngine();
  const double reals[] = {1.0 / 3.0,
                          0.1 + 0.2,
                          1e-310,
                          std::numeric_limits<double>::max(),
                          -std::numeric_limits<double>::max(),
                          -0.0,
                          123456789.12345679,
                          std::numeric_limits<double>::denorm_min(),
                          std::numeric_limits<double>::min(),
                          18446744073709551616.0,
                          1e22,
                          123.0,
                          std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  auto bits = [](double d) { return std::bit_cast<uint64_t>(d); };
  for (double real : reals) {
    SCOPED_TRACE(real);
    const ScriptValue primitive(Vantor::LValue(Vantor::typeDouble, bits(real)));
    ScriptValue boxed(Vantor::LValue{});
    {
      Vantor::LPtr<Vantor::LObject> object(new Vantor::LDoubleObj(m_vvm->GetDoubleClass(), real));
      boxed.SetVantorObject(object.Ptr());
    }
    ScriptValue map = engine.NewMap();
    ASSERT_TRUE(map.SetMember(engine, u"x", boxed));
    ASSERT_TRUE(map.SetMember(engine, u"y", primitive));
    for (const ScriptValue* value : std::initializer_list<const ScriptValue*>{&primitive, &boxed, &map}) {
      const Trip trip = ThroughBytes(*value);
      EXPECT_EQ(trip.written, 0u);
      EXPECT_EQ(trip.read, 0u);
      EXPECT_EQ(trip.errors, 0);
      ASSERT_EQ(trip.back.GetKind(), ScriptValue::kindVantor);
      if (value == &map) {
        EXPECT_EQ(bits(trip.back.GetMember(engine, u"x").AsDouble()), bits(real));
        EXPECT_EQ(bits(trip.back.GetMember(engine, u"y").AsDouble()), bits(real));
      } else {
        EXPECT_EQ(bits(trip.back.AsDouble()), bits(real));
        EXPECT_TRUE(trip.back.GetVantorValue().m_type.IsFloating()) << "still a real";
      }
      EXPECT_EQ(std::string(trip.again.begin(), trip.again.end()), std::string(trip.bytes.begin(), trip.bytes.end()));
    }
  }
  // The text shown to a reader keeps its 14 digits.
  Vantor::LPtr<Vantor::LObject> third(new Vantor::LDoubleObj(m_vvm->GetDoubleClass(), 1.0 / 3.0));
  Vantor::LString shown;
  Vantor::LObject::ToExpression(shown, third.Ptr());
  EXPECT_TRUE(shown == u"0.33333333333333");
}

TEST_F(ThreadInstances, KavrenAndVantorInstancesComeBackThroughTheSavedForm) {
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    if (kind == 0)
      m_kernel->AttachKavren(m_kvm);
    else
      m_kernel->AttachVantor(m_vvm);
    DravinGL::ScriptEngine& engine = m_kernel->GetScriptEngine();
    ScriptValue map = engine.NewMap();
    ScriptValue number = engine.NewInteger();
    number.SetInteger(42);
    ASSERT_TRUE(map.SetMember(engine, u"score", number));
    auto t = m_kernel->CreateThread(u"main", nullptr, map, u"t");
    const std::string first = SaveText(*t.Get(), m_kernel);
    EXPECT_NE(first.find(kind == 0 ? "type=\"kavren\"" : "type=\"vantor\""), std::string::npos) << first;
    MSystem::SXMLDocument element;
    element.ParseText(dravin_test::Wide(first).c_str(), nullptr);
    DGLThread copy(&m_manager);
    copy.SetKernel(m_kernel);
    copy.LoadState(element.GetChildTag(MSystem::SXMLDocument::tagElement, u"thread"), m_kernel);
    EXPECT_EQ(copy.GetInstance().GetKind(), kind);
    EXPECT_EQ(copy.GetInstance().GetMember(engine, u"score").AsInteger(), 42);
    EXPECT_EQ(SaveText(copy, m_kernel), first);
    m_kernel->TerminateAllThreads();
    m_kernel->ExecuteFrame();
  }
}

}  // namespace
