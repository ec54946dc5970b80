// SceneMeshBuffer from scripts over an item made here: the lock held across
// calls and nested, given back only by the thread (and task) that took it,
// the VertexBuffer objects of a level detached at its unlock, a task ending
// with the lock held, and a script locking while another thread
// regenerates the item's buffers. The heaps' counts come back after every
// test (the fixture).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelglx/render/mesh/s3d_mesh_buffer_item.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_task_obj.h"
#include "vantor/vantor_trace.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_mesh_buffer_test {

using MeshItem = MirelGL::S3DMeshBufferItemSerializer;
using Item = MirelGL::S3DSceneComposer::ItemSerializer;

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

MeshItem*& Target() {
  static MeshItem* item = nullptr;
  return item;
}
void MeshNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneMeshBuffer",
                                      Target() ? static_cast<Item*>(Target()) : nullptr);
}
std::atomic<bool> g_stop{false};
void StopNative(LContext& context) { context.rval = LValue(typeBoolean, g_stop.load() ? 1 : 0); }

std::vector<std::string>& Traced() {
  static std::vector<std::string> lines;
  return lines;
}
void RecordTrace(const std::string& text) { Traced().push_back(text); }

constexpr char16_t kMeshes[] =
    u"native Quillon4.SceneMeshBuffer mesh();\nnative boolean stop();\n"
    u"Quillon4.VertexBuffer outer; Quillon4.VertexBuffer inner;\n"
    u"long lock() { Array a = mesh().lockMeshBuffer(); return a.length(); }\n"
    u"long unlock() { mesh().unlockMeshBuffer(); return 0; }\n"
    u"long lockOuter() { Array a = mesh().lockMeshBuffer(); outer = (Quillon4.VertexBuffer) a[0]; return 0; }\n"
    u"long lockInner() { Array a = mesh().lockMeshBuffer(); inner = (Quillon4.VertexBuffer) a[0]; return 0; }\n"
    u"long useOuter() { return outer.getBufferControlFlags(); }\n"
    u"long useInner() { return inner.getBufferControlFlags(); }\n"
    u"long made() { Quillon4.SceneMeshBuffer m = new Quillon4.SceneMeshBuffer(); Array a = m.lockMeshBuffer();\n"
    u"  long n = a.length(); Quillon4.VertexBuffer v = (Quillon4.VertexBuffer) a[0]; if (v != null) n += 10;\n"
    u"  m.unlockMeshBuffer(); return n; }\n"
    u"void lockTwiceAndEnd() { mesh().lockMeshBuffer(); mesh().lockMeshBuffer(); }\n"
    u"void dropLocked() { Quillon4.SceneMeshBuffer m = new Quillon4.SceneMeshBuffer(); m.lockMeshBuffer();\n"
    u"  m.lockMeshBuffer(); }\n"
    u"void lockAndSpin() { mesh().lockMeshBuffer(); while (!stop()) {} }\n"
    u"long churn() { long seen = 0; for (long i = 0; i < 200; i++) { Array a = mesh().lockMeshBuffer();\n"
    u"  for (long j = 0; j < a.length(); j++) { Quillon4.VertexBuffer v = (Quillon4.VertexBuffer) a[j];\n"
    u"    if (v != null) { v.getBufferControlFlags(); seen++; } }\n"
    u"  mesh().unlockMeshBuffer(); } return seen; }\n";

// Whether another thread takes the item's buffer lock at once (and gives
// it back).
bool FreeForAnotherThread(MeshItem& item) {
  bool taken = false;
  std::thread([&] {
    taken = item.GetLock().TryLock();
    if (taken) item.GetLock().Unlock();
  }).join();
  return taken;
}

class SceneMeshBufferScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    m_saved = SetTraceSink(RecordTrace);
    Traced().clear();
    g_stop = false;
    Target() = new MeshItem;
    m_vm->AddNativeFunction(u"mesh", MeshNative);
    m_vm->AddNativeFunction(u"stop", StopNative);
    Script(kMeshes);
  }
  void TearDown() override {
    // Whatever a failed test left held goes back first.
    while (Target()->GetLock().GetLockCount() > 0) Value(u"unlock");
    delete Target();
    Target() = nullptr;
    SetTraceSink(m_saved);
    StructureScript::TearDown();
  }
  // name run on another thread in a context of its own: its exception text.
  std::string OnAnotherThread(const char16_t* name) {
    std::string raised;
    LFunctionObj* function = Global(name);
    std::thread([&] {
      LContext context(m_vm);
      LContext::SetCurrent(&context);
      raised = ExceptionText(context.SyncCallFunction(function, nullptr, 0));
      LContext::SetCurrent(nullptr);
    }).join();
    return raised;
  }
  LPtr<LTaskObj> Begin(const char16_t* name) {
    LPtr<LTaskObj> task(new LTaskObj(m_vm->GetTaskClass()));
    LFunctionObj* function = Global(name);
    EXPECT_NE(function, nullptr) << LString(name).ToMultiByte();
    if (function) task->BeginCall(function);
    return task;
  }
  void Finish(LTaskObj& task) {
    for (int i = 0; i < 1000 && !task.ContinueCall(20);) i++;
    ASSERT_TRUE(task.IsFinished());
  }
  size_t ReleasedLines() const {
    size_t lines = 0;
    for (const std::string& line : Traced())
      if (line.find("level(s) of a SceneMeshBuffer lock; released") != std::string::npos) lines++;
    return lines;
  }
  MeshItem& M() { return *Target(); }

  LTraceSink m_saved = nullptr;
};

TEST_F(SceneMeshBufferScript, TheLockIsHeldAcrossCallsAndNests) {
  // One element per slot buffer: a new item has one slot, its buffer set.
  EXPECT_EQ(Value(u"made"), 11);
  EXPECT_EQ(Value(u"lock"), 1);
  EXPECT_EQ(M().GetLock().GetLockCount(), 1);
  EXPECT_FALSE(FreeForAnotherThread(M())) << "held after the call returned";
  EXPECT_EQ(Value(u"lock"), 1);
  Value(u"unlock");
  EXPECT_FALSE(FreeForAnotherThread(M())) << "two nested locks need two unlocks";
  Value(u"unlock");
  EXPECT_TRUE(FreeForAnotherThread(M()));
  Value(u"unlock");  // one too many: nothing
  EXPECT_EQ(M().GetLock().GetLockCount(), 0);
  EXPECT_TRUE(FreeForAnotherThread(M()));
}

TEST_F(SceneMeshBufferScript, AnUnlockFromAnotherThreadChangesNothing) {
  EXPECT_EQ(Value(u"lock"), 1);
  EXPECT_EQ(OnAnotherThread(u"unlock"), "");
  EXPECT_EQ(M().GetLock().GetLockCount(), 1) << "still held here";
  EXPECT_FALSE(FreeForAnotherThread(M()));
  Value(u"unlock");
  EXPECT_TRUE(FreeForAnotherThread(M()));
}

TEST_F(SceneMeshBufferScript, BuffersHandedOutByALevelAreDetachedAtItsUnlock) {
  Value(u"lockOuter");
  const int64_t flags = Value(u"useOuter");
  Value(u"lockInner");
  EXPECT_EQ(Value(u"useInner"), flags);
  Value(u"unlock");
  EXPECT_EQ(Raised(u"useInner"), kNullText) << "the inner level's buffer is gone";
  EXPECT_EQ(Value(u"useOuter"), flags) << "the outer level still holds the lock and its buffer";
  Value(u"unlock");
  EXPECT_EQ(Raised(u"useOuter"), kNullText);
  EXPECT_TRUE(FreeForAnotherThread(M()));
}

TEST_F(SceneMeshBufferScript, ATaskEndingWithTheLockHeldGivesItBack) {
  {
    LPtr<LTaskObj> task = Begin(u"lockTwiceAndEnd");
    Finish(*task);
  }
  EXPECT_EQ(M().GetLock().GetLockCount(), 0);
  EXPECT_EQ(ReleasedLines(), 1u);
  EXPECT_TRUE(FreeForAnotherThread(M()));
  // One still running keeps it until it ends.
  {
    LPtr<LTaskObj> spinner = Begin(u"lockAndSpin");
    for (int i = 0; i < 1000 && M().GetLock().GetLockCount() == 0; i++) spinner->ContinueCall(5);
    ASSERT_EQ(M().GetLock().GetLockCount(), 1);
    EXPECT_FALSE(FreeForAnotherThread(M()));
    g_stop = true;
    Finish(*spinner);
  }
  EXPECT_EQ(M().GetLock().GetLockCount(), 0);
  EXPECT_EQ(ReleasedLines(), 2u);
}

// A task that drops its own item while holding two levels: the levels go
// with the item, so the task's end finds nothing to give back (the heaps'
// counts, the fixture's).
TEST_F(SceneMeshBufferScript, ATaskDroppingALockedItemOfItsOwnEndsHoldingNothing) {
  {
    LPtr<LTaskObj> task = Begin(u"dropLocked");
    Finish(*task);
  }
  EXPECT_EQ(ReleasedLines(), 0u);
  EXPECT_TRUE(FreeForAnotherThread(M()));
}

TEST_F(SceneMeshBufferScript, AScriptLockingWhileTheItemRegeneratesSeesWholeBuffers) {
  std::atomic<bool> done{false};
  std::thread scene([&] {
    for (int round = 0; !done.load(); round++) {
      M().SetMaterialCount(1 + round % 4);
      M().RefillVertexBuffers();
      M().GenerateControllerMeshes(nullptr);
    }
  });
  const int64_t seen = Value(u"churn");
  done = true;
  scene.join();
  EXPECT_GE(seen, 200);
  EXPECT_TRUE(FreeForAnotherThread(M()));
}

}  // namespace
}  // namespace VantorCompilerTest
