// A task that ends still holding script-taken levels of a Window or
// VirtualInput lock gives them back, with a trace line: the lock is free
// for another thread at once. Only that task's levels go: the engine's own
// level on the same thread, another task's level on the same thread and
// the levels of an object that died meanwhile stay untouched. The script
// heap and the engine heap come back to their counts (the fixture). A level
// taken on another thread is left to that thread.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/window/mgl_virtual_input.h"
#include "common/mirelglx/sprite/mgl_window_sprite.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_trace.h"

namespace VantorCompilerTest {
namespace vantor_script_lock_task_test {

struct Target {
  const char* name;
  const char16_t* path;
};
const Target kTargets[] = {{"Window", u"Quillon4.Window"}, {"VirtualInput", u"Quillon4.VirtualInput"}};

MSystem::SObject*& TargetObject() {
  static MSystem::SObject* object = nullptr;
  return object;
}
const char16_t*& TargetPath() {
  static const char16_t* path = nullptr;
  return path;
}
void TargetNative(LContext& context) { Vantor::Binding::ReturnEngineObject(context, TargetPath(), TargetObject()); }

std::atomic<bool> g_stop{false};
void StopNative(LContext& context) { context.rval = LValue(typeBoolean, g_stop.load() ? 1 : 0); }

std::vector<std::string>& Traced() {
  static std::vector<std::string> lines;
  return lines;
}
void RecordTrace(const std::string& text) { Traced().push_back(text); }

// Whether another thread takes the mutex at once (and lets it go again).
bool FreeForAnotherThread(MSystem::SSharableMutex& mutex) {
  bool taken = false;
  std::thread([&] {
    taken = mutex.Wait(0) == 0;
    if (taken) mutex.Release();
  }).join();
  return taken;
}

class TaskEndLock : public StructureScript, public ::testing::WithParamInterface<Target> {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_saved = SetTraceSink(RecordTrace);
    Traced().clear();
    g_stop = false;
    m_mutex.Create();
    if (std::string(GetParam().name) == "Window") {
      m_window = new MirelGL::MGLWindowSprite;
      m_window->SetSyncMutex(&m_mutex);
      TargetObject() = m_window->AsWindow();
    } else {
      m_input = new MirelGL::MGLVirtualInput;
      m_input->SetSyncMutex(&m_mutex);
      TargetObject() = m_input;
    }
    TargetPath() = GetParam().path;
    m_vm->AddNativeFunction(u"target", TargetNative);
    m_vm->AddNativeFunction(u"stop", StopNative);
    Script(u"native " + std::u16string(GetParam().path) + u" target();\nnative boolean stop();\n" +
           u"void lockOnce() { target().lock(-1); }\n"
           u"void lockTwice() { target().lock(-1); target().lock(-1); }\n"
           u"void lockAndUnlock() { target().lock(-1); target().unlock(); }\n"
           u"void lockTwiceUnlockOnce() { target().lock(-1); target().lock(-1); target().unlock(); }\n"
           u"void lockAndSpin() { target().lock(-1); while (!stop()) {} }\n");
  }
  void TearDown() override {
    while (m_mutex.GetLockCount() > 0) m_mutex.Release();
    DeleteTarget();
    TargetObject() = nullptr;
    SetTraceSink(m_saved);
    StructureScript::TearDown();
  }
  void DeleteTarget() {
    delete m_window;
    delete m_input;
    m_window = nullptr;
    m_input = nullptr;
  }
  // A new task begun on the global function name (driven by the caller).
  LPtr<LTaskObj> Begin(const char16_t* name) {
    LPtr<LTaskObj> task(new LTaskObj(m_vm->GetTaskClass()));
    LFunctionObj* function = Global(name);
    EXPECT_NE(function, nullptr) << LString(name).ToMultiByte();
    if (function) task->BeginCall(function);
    return task;
  }
  // Drives task to its end; fails on an exception.
  void Finish(LTaskObj& task) {
    for (int i = 0; i < 1000 && !task.ContinueCall(20);) i++;
    ASSERT_TRUE(task.IsFinished());
    LPtr<LObject> exception = task.GetUnhandledException();
    EXPECT_FALSE(exception) << (exception && exception->m_class ? LString(exception->m_class->m_name).ToMultiByte()
                                                                 : std::string());
  }
  // Drives task until its lock level is taken (it then spins).
  void UntilLocked(LTaskObj& task, int32_t count) {
    for (int i = 0; i < 1000 && m_mutex.GetLockCount() < count; i++) task.ContinueCall(5);
    ASSERT_EQ(m_mutex.GetLockCount(), count);
    ASSERT_FALSE(task.IsFinished());
  }
  size_t ReleasedLines() const {
    size_t lines = 0;
    for (const std::string& line : Traced())
      if (line.find(std::string("level(s) of a ") + GetParam().name + " lock; released") != std::string::npos) lines++;
    return lines;
  }

  LTraceSink m_saved = nullptr;
  MSystem::SSharableMutex m_mutex;
  MirelGL::MGLWindowSprite* m_window = nullptr;
  MirelGL::MGLVirtualInput* m_input = nullptr;
};

// The engine's own level on this thread is taken first: it must survive
// whatever the task gives back, so a level released twice shows.
TEST_P(TaskEndLock, AnEndedTaskGivesBackOnlyItsOwnLevels) {
  struct Case {
    const char16_t* function;
    size_t tracedLines;
  };
  const Case cases[] = {
      {u"lockOnce", 1},
      {u"lockTwice", 1},
      {u"lockAndUnlock", 0},
      {u"lockTwiceUnlockOnce", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LString(c.function).ToMultiByte());
    Traced().clear();
    ASSERT_EQ(m_mutex.Wait(-1), 0);
    {
      LPtr<LTaskObj> task = Begin(c.function);
      Finish(*task);
    }
    EXPECT_EQ(m_mutex.GetLockCount(), 1);
    EXPECT_EQ(ReleasedLines(), c.tracedLines);
    m_mutex.Release();
    EXPECT_TRUE(FreeForAnotherThread(m_mutex));
  }
}

// Two tasks on one thread: the one that ends leaves the other's level, which
// goes when that one ends in turn.
TEST_P(TaskEndLock, AnotherTasksLevelOnTheSameThreadStays) {
  LPtr<LTaskObj> spinner = Begin(u"lockAndSpin");
  UntilLocked(*spinner, 1);
  {
    LPtr<LTaskObj> task = Begin(u"lockTwice");
    Finish(*task);
  }
  EXPECT_EQ(m_mutex.GetLockCount(), 1);
  EXPECT_EQ(ReleasedLines(), 1u);
  EXPECT_FALSE(FreeForAnotherThread(m_mutex));
  g_stop = true;
  Finish(*spinner);
  EXPECT_EQ(m_mutex.GetLockCount(), 0);
  EXPECT_EQ(ReleasedLines(), 2u);
  EXPECT_TRUE(FreeForAnotherThread(m_mutex));
}

// An object that died while its task held a level is not touched when the
// task ends (the mutex outlives it here and keeps the level).
TEST_P(TaskEndLock, ADeadObjectIsSkipped) {
  LPtr<LTaskObj> spinner = Begin(u"lockAndSpin");
  UntilLocked(*spinner, 1);
  DeleteTarget();
  TargetObject() = nullptr;
  g_stop = true;
  Finish(*spinner);
  EXPECT_EQ(m_mutex.GetLockCount(), 1);
  EXPECT_EQ(ReleasedLines(), 0u);
}

// A task object destroyed with its call still going lets its levels go too.
TEST_P(TaskEndLock, ATaskDestroyedMidCallGivesBackItsLevels) {
  {
    LPtr<LTaskObj> spinner = Begin(u"lockAndSpin");
    UntilLocked(*spinner, 1);
  }
  EXPECT_EQ(m_mutex.GetLockCount(), 0);
  EXPECT_EQ(ReleasedLines(), 1u);
  EXPECT_TRUE(FreeForAnotherThread(m_mutex));
}

// A level taken on another thread is not this thread's to release: a task
// that locked there and ends here leaves it (with a trace line) for its
// own thread, which can still let it go.
TEST_P(TaskEndLock, ALevelTakenOnAnotherThreadIsLeftToIt) {
  LPtr<LTaskObj> spinner;
  std::atomic<int> stage{0};
  std::thread other([&] {
    spinner = Begin(u"lockAndSpin");
    UntilLocked(*spinner, 1);
    stage = 1;
    while (stage != 2) std::this_thread::yield();
    m_mutex.Release();
  });
  while (stage == 0) std::this_thread::yield();
  g_stop = true;
  Finish(*spinner);
  EXPECT_EQ(ReleasedLines(), 0u);
  ASSERT_EQ(Traced().size(), 1u);
  EXPECT_NE(Traced()[0].find("taken on another thread; left held"), std::string::npos) << Traced()[0];
  EXPECT_FALSE(FreeForAnotherThread(m_mutex));
  stage = 2;
  other.join();
  EXPECT_TRUE(FreeForAnotherThread(m_mutex));
}

INSTANTIATE_TEST_SUITE_P(BothClasses, TaskEndLock, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace VantorCompilerTest
