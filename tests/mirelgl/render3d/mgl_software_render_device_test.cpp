/*
 * Checks that software render devices join one shared chain when made and leave it when destroyed,
 * that a procedure given to a device runs at once on the calling thread, and that the remaining
 * calls give fixed answers. The chain is static state common to all the tests here, so each of
 * them lets its devices die before it ends, and a device left alive would upset the checks on the
 * chain's head. Chain() takes a snapshot under the global lock, and the tests compare its pointers
 * by value. StepProcedure writes to a log owned by the test, which stays readable after the
 * procedure is gone.
 */
#include "common/mirelgl/render3d/mgl_software_render_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/render3d/s3d_software_renderer.h"
#include "system/s_critical_section.h"
#include "system/s_procedure.h"


namespace mgl_software_render_device_test {
using namespace MirelGL;

// The devices of the chain, first to last, read under the chain's lock.
std::vector<MGLSoftwareRenderDevice*> Chain() {
  // Held for the whole walk, not per step, so that the links stay put between reading a device and
  // asking it for the next. Once the function returns the pointers are no longer protected:
  // compare them, but do not follow them unless the devices are known to be alive.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  std::vector<MGLSoftwareRenderDevice*> out;
  // The cap of 64 ends the walk even if a wrong link made the chain circular, so a comparison
  // fails instead of the test hanging.
  for (MGLSoftwareRenderDevice* d = MGLSoftwareRenderDevice::GetFirstDevice(); d && out.size() < 64;
       d = d->GetNextDevice())
    out.push_back(d);
  return out;
}

// Notes its three steps and the thread they ran on; marks its deletion.
class StepProcedure : public MSystem::SProcedure {
 public:
  // The log must outlive the procedure. The flag is optional because a procedure on the stack has
  // no deletion worth watching.
  StepProcedure(std::string* log, bool* deleted = nullptr) : m_pLog(log), m_pDeleted(deleted) {}
  ~StepProcedure() override {
    if (m_pDeleted) *m_pDeleted = true;
  }
  void BeginProcedure() override { Note("begin "); }
  int32_t Run() override {
    Note("run ");
    // Nonzero on purpose of the checks below: Procedure() is expected to return 0, so the result
    // of Run() does not come through it.
    return 7;
  }
  void EndProcedure() override { Note("end"); }
  std::thread::id thread;

 private:
  void Note(const char* step) {
    *m_pLog += step;
    // Overwritten by each step, so after a full pass it holds the thread of the last one.
    thread = std::this_thread::get_id();
  }
  std::string* m_pLog;
  bool* m_pDeleted;
};

TEST(MGLSoftwareRenderDeviceChain, DevicesJoinAtTheEndAndLeaveWhereverTheyStand) {
  // The checks on the head and on the count hold only from an empty chain, so the test stops here
  // if a device is still alive.
  ASSERT_EQ(MGLSoftwareRenderDevice::GetFirstDevice(), nullptr);
  {
    auto first = std::make_unique<MGLSoftwareRenderDevice>();
    auto second = std::make_unique<MGLSoftwareRenderDevice>();
    EXPECT_EQ(MGLSoftwareRenderDevice::GetFirstDevice(), first.get());
    EXPECT_EQ(Chain(), (std::vector<MGLSoftwareRenderDevice*>{first.get(), second.get()}));
    // Already in the chain: not added twice.
    first->AddToChain();
    EXPECT_EQ(Chain().size(), 2u);
    // Destroys the head, the case in which the static first pointer itself has to move on.
    first.reset();
    EXPECT_EQ(MGLSoftwareRenderDevice::GetFirstDevice(), second.get());
    EXPECT_EQ(Chain().size(), 1u);
  }
  EXPECT_EQ(MGLSoftwareRenderDevice::GetFirstDevice(), nullptr);

  // Removing any one of three keeps the others in order.
  for (int removed = 0; removed < 3; ++removed) {
    std::unique_ptr<MGLSoftwareRenderDevice> d[3];
    for (auto& p : d) p = std::make_unique<MGLSoftwareRenderDevice>();
    std::vector<MGLSoftwareRenderDevice*> expected;
    for (int i = 0; i < 3; ++i)
      if (i != removed) expected.push_back(d[i].get());
    d[removed].reset();
    EXPECT_EQ(Chain(), expected) << "removed " << removed;
    // Removing a device that is not in the chain changes nothing.
    d[removed == 0 ? 1 : 0]->RemoveFromChain();
    // Two survivors less the one just taken out leaves 1. That device is destroyed at the end of
    // the pass while already out of the chain.
    EXPECT_EQ(Chain().size(), 1u) << "removed " << removed;
  }
  EXPECT_EQ(MGLSoftwareRenderDevice::GetFirstDevice(), nullptr);
}

TEST(MGLSoftwareRenderDeviceChain, DevicesMadeAndDestroyedOnManyThreadsLeaveAnEmptyChain) {
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> seen{0};
  // Only compares the head with null: without the lock, the device behind the pointer may be gone
  // by the next instruction.
  std::thread reader([&] {
    while (!stop.load()) seen += MGLSoftwareRenderDevice::GetFirstDevice() != nullptr;
  });
  std::vector<std::thread> makers;
  for (int t = 0; t < 4; ++t)
    makers.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        MGLSoftwareRenderDevice a, b;
        // Two devices of this very thread are alive here, so the chain cannot be empty whatever
        // the other threads do.
        if (Chain().empty()) ADD_FAILURE() << "a living device is missing from the chain";
      }
    });
  for (auto& t : makers) t.join();
  // Set only after the makers are joined, so that the reader keeps running beside them until the
  // last device is gone.
  stop = true;
  reader.join();
  EXPECT_EQ(MGLSoftwareRenderDevice::GetFirstDevice(), nullptr);
}

TEST(MGLSoftwareRenderDeviceSlots, ProceduresRunAtOnceOnTheCallingThread) {
  MGLSoftwareRenderDevice device;
  EXPECT_TRUE(device.IsOnRenderThread());
  // The mode makes no difference to a device that runs everything at once; the bare 99 has to
  // behave like the named ones.
  for (int32_t mode : {int32_t(S3DRenderDevice::procedureAsync), int32_t(S3DRenderDevice::procedureSync),
                       int32_t(S3DRenderDevice::procedureLater), int32_t(S3DRenderDevice::procedureNoRender), 99}) {
    std::string log;
    StepProcedure procedure(&log);
    EXPECT_EQ(device.Procedure(&procedure, mode), 0) << mode;
    EXPECT_EQ(log, "begin run end") << mode;
    EXPECT_EQ(procedure.thread, std::this_thread::get_id()) << mode;
  }
  // A delayable procedure belongs to the device, which deletes it.
  std::string log;
  bool deleted = false;
  EXPECT_EQ(device.Procedure(new StepProcedure(&log, &deleted), S3DRenderDevice::procedureDelayable), 0);
  EXPECT_EQ(log, "begin run end");
  EXPECT_TRUE(deleted);
  EXPECT_EQ(device.Procedure(nullptr, S3DRenderDevice::procedureSync), 1);
  EXPECT_EQ(device.WaitUntilAsyncAllProcedures(0), 0);
}

TEST(MGLSoftwareRenderDeviceSlots, TrivialAnswersAndCapacity) {
  MGLSoftwareRenderDevice device;
  EXPECT_EQ(device.CommitImage(nullptr, 0), 0);
  EXPECT_EQ(device.CommitVertexBuffer(nullptr, 0), 0);
  EXPECT_EQ(device.ReleaseImage(nullptr, 0), 0);
  EXPECT_EQ(device.ReleaseVertexBuffer(nullptr, 0), 0);
  EXPECT_EQ(device.CreateCustomShader(0), nullptr);
  EXPECT_EQ(device.GetStandardShader(u"GAUSSIAN_BLUR_1X9"), nullptr);
  EXPECT_EQ(device.CompileCustomShader(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(device.LoadCustomShader(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(device.StoreCustomShaderBinary(nullptr, nullptr), 1);
  EXPECT_EQ(device.BeginFrame(), 0);
  EXPECT_EQ(device.EndFrame(), 0);
  device.GetStatistics(nullptr);

  S3DRenderDevice::DeviceFeatures features;
  // A word the device leaves unwritten would read 0xABABABAB, so the zeros expected below prove
  // that the whole structure is filled in.
  std::memset(&features, 0xAB, sizeof features);
  ASSERT_EQ(device.GetDeviceFeatures(&features), 0);
  const uint32_t* words = reinterpret_cast<const uint32_t*>(&features);
  for (uint32_t i = 0; i < sizeof features / 4; ++i) {
    const uint32_t expected = i == 0 ? 3u : i == 4 ? 0x7FFFu : i == 7 ? 1u : 0u;
    EXPECT_EQ(words[i], expected) << "word " << i;
  }
  EXPECT_EQ(device.GetDeviceFeatures(nullptr), 1);
}

TEST(MGLSoftwareRenderDeviceSlots, SoftwareRenderersNameTheChainsFirstDevice) {
  S3DSoftwareRenderer renderer;
  EXPECT_EQ(renderer.GetRenderDevice(0), nullptr);
  MGLSoftwareRenderDevice first, second;
  // The renderer was made before either device and answered null above, so the device is looked up
  // at the call and not kept from construction.
  EXPECT_EQ(renderer.GetRenderDevice(0), &first);
}

}  // namespace
