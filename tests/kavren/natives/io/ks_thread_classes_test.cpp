// "Runnable" and "Thread" from script, KSThread's target and the
// procedure that runs a Runnable on an engine thread.
#include <gtest/gtest.h>

#include <string>

#include "../natives_test_support.h"
#include "kavren/ks_context.h"
#include "kavren/ks_thread.h"
#include "kavren/natives/ks_native_frame.h"
#include "support/debug_capture.h"
#include "support/eventually.h"
#include "system/s_date_time.h"
#include "system/s_system.h"

namespace ks_thread_classes_test {

using Kavren::KSObject;
using Kavren::KSThread;
using natives_test::NativesMachineTest;

// A Runnable that counts its runs and can sleep first; "done" once ended.
constexpr char16_t kCounter[] =
    u"class R implements Runnable { var n = 0; var ms = 0; var done = false; var same = false; var t = null; "
    u"function run() { if (ms != 0) Thread.sleep(ms); n++; same = Thread.currentThread() == t; done = true; } } ";

class ThreadClassTest : public NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x01; }
  std::u16string RunWith(const char16_t* text) { return Run((std::u16string(kCounter) + text).c_str()); }
  // The value of the script's return, with one reference, or null.
  KSObject* Evaluate(const char16_t* text) {
    std::u16string source = std::u16string(kCounter) + text;
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(source.c_str());
    MSystem::SParserErrorTracer tracer;
    if (script->CompileParser(ctx, parser, &tracer) != 0) {
      script->Release();
      return nullptr;
    }
    Kavren::KSCodeStream stream(script, 0, -1);
    KSObject* value = ctx->RunCode(stream, nullptr);
    script->Release();
    EXPECT_FALSE(ctx->HasException());
    ctx->ClearException();
    return value;
  }
  int64_t Member(KSObject* object, const char16_t* name) {
    KSObject* value = object ? object->GetObject()->GetMember(ctx, name) : nullptr;
    int64_t n = -1;
    if (!value || !value->AsInteger(n)) n = -1;
    ctx->ReleaseObject(value);
    return n;
  }
};

TEST_F(ThreadClassTest, RunsTheTargetOrTheSubclassOnce) {
  const kavren_test::ScriptCase cases[] = {
      {u"var r = new R(); var t = new Thread(r); t.start(); t.join(); return r.n;", u"1"},
      // A second start, and one after the end, run nothing.
      {u"var r = new R(); var t = new Thread(r); t.start(); t.start(); t.join(); t.start(); t.join(); return r.n;",
       u"1"},
      {u"var box = new Object(); box.hit = 0; class T extends Thread { function run() { box.hit += 7; } } "
       u"var t = new T(); t.start(); t.join(); return box.hit;",
       u"7"},
      // The subclass's run calls the native one, which calls the target's.
      {u"var box = new Object(); box.hit = 0; class T extends Thread { function run() { box.hit = 1; super.run(); } } "
       u"var r = new R(); var t = new T(r); t.start(); t.join(); return \"\" + box.hit + r.n;",
       u"11"},
      {u"var t = new Thread(); t.start(); t.join(); t.run(); return 5;", u"5"},
      {u"var r = new R(); var t = new Thread(r); t.run(); t.run(); return r.n;", u"2"},
      {u"var r = new R(); var t = new Thread(r); r.t = t; t.start(); t.join(); return r.same;", u"true"},
      {u"return Thread.currentThread() == null;", u"true"},
      {u"var o = new Object(); o.f = new Thread().start; o.f();", u"!Thread.start の this が Thread ではありません"},
      {u"var o = new Object(); o.f = new Thread().join; o.f();", u"!Thread.join の this が Thread ではありません"},
      {u"var o = new Object(); o.f = new Thread().run; o.f(); return 1;", u"1"},
  };
  for (size_t i = 0; i < Kavren::RowCount(cases); ++i) EXPECT_EQ(RunWith(cases[i].text), cases[i].result) << i;
}

TEST_F(ThreadClassTest, JoinAndSleepTimes) {
  // The upper bounds are far above what each takes and far below what a
  // wrong wait would (a minute's join, a thread of 2 s, a negative sleep
  // read as a huge one).
  struct Case {
    const char16_t* text;
    int64_t atLeast;
    int64_t below;
  } const cases[] = {
      {u"var t = new Thread(new R()); t.join(); t.join(60000); return 1;", 0, 5000},
      {u"var r = new R(); r.ms = 2000; var t = new Thread(r); t.start(); var s = System.currentTimeMillis(); "
       u"t.join(50); var d = System.currentTimeMillis() - s; int early = r.n; t.join(); "
       u"return \"\" + early + (d >= 45 && d < 1500) + r.n;",
       45, 60000},
      {u"var r = new R(); r.ms = 60; var t = new Thread(r); t.start(); t.join(0); return r.n;", 55, 2000},
      {u"var r = new R(); r.ms = 60; var t = new Thread(r); t.start(); t.join(-1); return r.n;", 55, 2000},
      {u"Thread.sleep(0); Thread.sleep(-5); Thread.sleep(-9223372036854775807); return 1;", 0, 5000},
      {u"Thread.sleep(30); return 1;", 28, 1000},
  };
  const char16_t* results[] = {u"1", u"0true1", u"1", u"1", u"1", u"1"};
  for (size_t i = 0; i < Kavren::RowCount(cases); ++i) {
    MSystem::SStopWatch watch;
    EXPECT_EQ(RunWith(cases[i].text), results[i]) << i;
    const int64_t took = watch.GetTime();
    EXPECT_GE(took, cases[i].atLeast) << i;
    EXPECT_LT(took, cases[i].below) << i;
  }
}

TEST_F(ThreadClassTest, AnExceptionInRunReachesOnlyTheTrace) {
  DebugCapture trace;
  EXPECT_EQ(Run(u"class B implements Runnable { function run() { throw new Exception(\"thread boom\"); } } "
                u"var t = new Thread(new B()); t.start(); t.join(); return 3;"),
            u"3");
  EXPECT_NE(trace.Text().find("thread boom"), std::string::npos) << trace.Text();
}

TEST_F(ThreadClassTest, DumpStackWritesTheCallsToTheTrace) {
  DebugCapture trace;
  EXPECT_EQ(Run(u"function inner(x) { Thread.dumpStack(); return x; } return inner(4);"), u"4");
  EXPECT_NE(trace.Text().find("inner"), std::string::npos) << trace.Text();
}

// Nothing but its own context holds the running thread: it runs on.
TEST_F(ThreadClassTest, AThreadWithoutReferencesRunsOn) {
  EXPECT_EQ(RunWith(u"var r = new R(); r.ms = 20; new Thread(r).start(); "
                    u"for (var i = 0; i < 2000 && !r.done; i++) Thread.sleep(1); return r.n;"),
            u"1");
}

// Each start sleeps in script; a reset stops all of them and waits for
// them: nothing runs on and nothing stays on the heap (the fixture).
TEST_F(ThreadClassTest, AResetEndsEverySleepingThread) {
  EXPECT_EQ(RunWith(u"for (var i = 0; i < 8; i++) { var r = new R(); r.ms = 100000; new Thread(r).start(); } "
                    u"Thread.sleep(20); return 8;"),
            u"8");
  EXPECT_NE(vm->GetFirstThread(), nullptr);
  delete ctx;
  ctx = nullptr;
  // The sleeps would last 100 s: the reset cuts each one short.
  ASSERT_TRUE(test_support::Eventually("the threads to sleep", [] { return Kavren::KSContext::SleepsUnderwayForTests() >= 8; }));
  const uint64_t cut = Kavren::KSContext::SleepsCutShortForTests();
  vm->Reset();
  EXPECT_EQ(Kavren::KSContext::SleepsCutShortForTests() - cut, 8u);
  EXPECT_EQ(vm->GetFirstThread(), nullptr);
}

// A stop request to a sleeping thread ends its sleep at the next slice.
TEST_F(ThreadClassTest, AStopEndsASleepSoon) {
  KSObject* runnable = Evaluate(u"var r = new R(); r.ms = 100000; return r;");
  ASSERT_NE(runnable, nullptr);
  auto* thread = new KSThread(vm, runnable->GetObject(), vm->FindClass(u"Thread"));
  ASSERT_EQ(thread->StartOnce([](KSThread* t, Kavren::KSContext* c, void*) {
    c->ReleaseObject(c->CallMethod(t, u"run", nullptr, 0, 0, nullptr));
  }, nullptr), 0);
  // The sleep would last 100 s: the stop cuts it short.
  ASSERT_TRUE(test_support::Eventually("the thread to sleep", [] { return Kavren::KSContext::SleepsUnderwayForTests() >= 1; }));
  const uint64_t cut = Kavren::KSContext::SleepsCutShortForTests();
  thread->Stop();
  EXPECT_EQ(Kavren::KSContext::SleepsCutShortForTests() - cut, 1u);
  EXPECT_FALSE(thread->IsRunning());
  EXPECT_EQ(Member(runnable, u"n"), 0);
  ctx->ReleaseObject(thread);
  ctx->ReleaseObject(runnable);
}

// The target replaced (and so released) while its run goes on: the run
// holds its own reference and ends whole; the replacement is released with
// the thread's end.
TEST_F(ThreadClassTest, ATargetReplacedWhileItRuns) {
  KSObject* runnable = Evaluate(u"var r = new R(); r.ms = 40; return r;");
  ASSERT_NE(runnable, nullptr);
  KSObject* thread = Evaluate(u"return new Thread();");
  ASSERT_NE(thread, nullptr);
  auto* native = Kavren::ks_cast<KSThread>(thread->GetObject());
  ASSERT_NE(native, nullptr);
  native->SetTarget(ctx, runnable->GetObject());
  KSObject* arguments[] = {thread};
  KSObject* start = native->GetClass()->GetMethod(u"start");
  ASSERT_NE(start, nullptr);
  ctx->ReleaseObject(ctx->InvokeFunction(start, thread, nullptr, 0, 0, nullptr));
  ctx->ReleaseObject(start);
  (void)arguments;
  MSystem::SleepMilliSec(10);
  KSObject* other = Evaluate(u"return new R();");
  native->SetTarget(ctx, other->GetObject());
  ctx->ReleaseObject(other);
  ctx->ReleaseObject(runnable);  // only the running call holds it now
  EXPECT_EQ(native->WaitForEnd(ctx, 5000), 0);
  for (int i = 0; i < 500 && native->IsRunning(); ++i) MSystem::SleepMilliSec(1);
  EXPECT_EQ(native->TakeTarget(), nullptr);  // released at the end
  ctx->ReleaseObject(thread);
}

// The procedure that runs a Runnable on an engine thread.
TEST_F(ThreadClassTest, ARunnableProcedureRunsOnceAndNotAfterAReset) {
  KSObject* runnable = Evaluate(u"return new R();");
  ASSERT_NE(runnable, nullptr);
  const int32_t live = KSThread::RunnableProcedure::GetLiveCount();
  {
    KSThread::RunnableProcedure procedure(vm, nullptr, runnable->GetObject(), false);
    EXPECT_TRUE(procedure.IsKindOf(&MSystem::SProcedure::m_RuntimeClass));
    EXPECT_EQ(MSystem::SProcedure::FromObject(&procedure), static_cast<MSystem::SProcedure*>(&procedure));
    EXPECT_STREQ(procedure.GetClassName(), "Kavren::KSThread::RunnableProcedure");
    procedure.BeginProcedure();
    procedure.Run();
    procedure.EndProcedure();
    EXPECT_TRUE(procedure.HasCalled());
  }
  EXPECT_EQ(Member(runnable, u"n"), 1);
  // Self-deleting, run on another thread.
  auto* posted = new KSThread::RunnableProcedure(vm, nullptr, runnable->GetObject());
  MSystem::SThread engine;
  ASSERT_EQ(engine.BeginThread(posted), 0);
  EXPECT_EQ(engine.SSynchronism::Wait(5000), 0);
  EXPECT_EQ(Member(runnable, u"n"), 2);
  EXPECT_EQ(KSThread::RunnableProcedure::GetLiveCount(), live);
  // Made before a reset, run after it (the machine initialised again):
  // nothing runs, and what it held is let go.
  auto* stale = new KSThread::RunnableProcedure(vm, nullptr, runnable->GetObject(), false);
  KSThread::RunnableProcedure* unrun = new KSThread::RunnableProcedure(vm, nullptr, runnable->GetObject());
  ctx->ReleaseObject(runnable);
  delete ctx;
  ctx = nullptr;
  vm->Reset();
  vm->Initialize(GroupMask());
  ctx = new Kavren::KSContext(vm, nullptr);
  stale->Run();
  stale->EndProcedure();
  EXPECT_FALSE(stale->HasCalled());
  delete stale;
  delete unrun;  // a queue deleted before its procedures ran
  EXPECT_EQ(KSThread::RunnableProcedure::GetLiveCount(), live);
}

// A machine stopped (its main context in the sticky abort) runs nothing.
TEST_F(ThreadClassTest, ARunnableProcedureOfAStoppedMachineRunsNothing) {
  KSObject* runnable = Evaluate(u"return new R();");
  ASSERT_NE(runnable, nullptr);
  vm->GetMainContext()->Abort();
  KSThread::RunnableProcedure procedure(vm, nullptr, runnable->GetObject(), false);
  procedure.Run();
  EXPECT_FALSE(procedure.HasCalled());
  EXPECT_EQ(Member(runnable, u"n"), 0);
  vm->GetMainContext()->ClearAbort();
  ctx->ReleaseObject(runnable);
}

// A script subclass's prototype changes its class: the class reference a
// thread holds is the one it took (a reset frees the subclass whole).
TEST_F(ThreadClassTest, SubclassesOfThreadAreCountedRight) {
  for (int round = 0; round < 3; ++round)
    EXPECT_EQ(Run(u"class U extends Thread { function run() {} } var u = new U(); var v = new U(); "
                  u"u.start(); u.join(); return 2;"),
              u"2");
}

}  // namespace

namespace ks_thread_classes_test {

// The help texts the machine attaches to these classes, as the classes
// give them.
class IoDescriptionTest : public NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x01 | 0x04; }
};

TEST_F(IoDescriptionTest, ClassesCarryTheirTexts) {
  const struct {
    const char16_t* name;
    const char16_t* text;
  } rows[] = {
      {u"Runnable", u"　Runnable は run 関数のためのインターフェースです。"},
      {u"Thread", u"　Thread はスレッドを提供します。"},
      {u"CRC32Context", u"　CRC32Context は CRC32 を計算するクラスです。"},
      {u"MD5DigestContext", u"　MD5DigestContext は MD5 ダイジェストを計算するクラスです。"},
      {u"Randomizer",
       u"　Randomizer は擬似乱数を発生するクラスです。\n"
       u"　quickInt、quickFloat 関数は、initSeed で設定された同一の初期値に対し、同じ数列を出力します。"
       u"randomize 関数は同じ数列を出力するとは限りません。\n"
       u"　Randomizer は initSeed 関数を呼び出さない場合、ランダムな初期値で初期化されています。"},
  };
  for (const auto& row : rows) {
    Kavren::KSClass* cls = vm->FindClass(row.name);
    ASSERT_NE(cls, nullptr) << std::u16string(row.name).size();
    auto* text = static_cast<const MSystem::SString*>(cls->GetDocumentation());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text->GetString()), row.text) << std::u16string(row.name).size();
  }
}

}  // namespace
