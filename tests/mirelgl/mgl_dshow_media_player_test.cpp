#include "common/mirelgl/media/mgl_dshow_media_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "audio_capture_route.h"
#include "counting_frame_listener.h"
#include "platform/clock.h"
#include "support/test_data.h"
#include "system/mgl_abstract_window.h"
#include "system/s_environment.h"
#include "system/s_synchronism.h"
#include "tests/mirelgl/codec_test_support.h"
#include "support/eventually.h"

namespace mgl_dshow_media_player_test {

using MirelGL::MGLAbstractWindow;
using MirelGL::MGLDirectShowAudioPlayer;
using MirelGL::MGLDirectShowMediaPlayer;
using MirelGL::MGLImageRect;
using MirelGL::MGLMediaPlayerFrameNotification;
using MirelGL::MGLMediaPlayerInterface;
using MirelGL::MGLSize;

constexpr MirelGL::MGLSoundFormat kStereo = {0, 44100, 2, 16};

std::u16string Movie() { return audio_test::Wide(TestDataPath("movie/mjpeg_pcm.avi").string()); }

// A view window whose UI thread is its own: posted procedures run there in
// order. Its display can be shown scaled inside the client area.
class UiWindow : public MGLAbstractWindow {
 public:
  UiWindow() : m_thread([this] { Loop(); }) {}
  // Loop leaves only when the queue is empty, so procedures already posted are still taken off
  // before the join returns.
  ~UiWindow() override {
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_quit = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  // The object's own address serves as the handle, which lets a test compare the video window's
  // owner with the window.
  void* GetWindowHandle() override { return this; }
  int32_t PostUIThread(MSystem::SProcedure* procedure) override {
    if (refuse) return 1;
    // Counted before the procedure is queued, so a reader may see the new count a moment before
    // the queue holds it. Refused procedures are not counted.
    ++posted;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_queue.push_back(procedure);
    }
    m_wake.notify_all();
    return 0;
  }
  int32_t GetDisplaySize(MGLSize* size) override {
    // Runs on the UI thread during a placement. The wait can succeed only if the poster has given
    // up its hold on the mutex; otherwise it runs out after 5 seconds and tookOnUi stays false.
    if (takeOnUi) tookOnUi = takeOnUi->Wait(5000) == 0 && takeOnUi->Release() == 0;
    *size = display;
    return 0;
  }
  int32_t GetInternalDisplayPosition(MGLImageRect* render, MGLImageRect* shown) override {
    *render = shownRect;
    *shown = shownRect;
    return 0;
  }
  bool OnUiThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

  std::atomic<bool> refuse{false};
  std::atomic<bool> drop{false};  // ends procedures unrun, as a window that went
  std::atomic<int> ran{0};
  std::atomic<int> posted{0};
  std::atomic<bool> ranOnUi{true};
  MGLSize display{640, 480};
  MGLImageRect shownRect{0, 0, 640, 480};
  MSystem::SSharableMutex* takeOnUi = nullptr;
  std::atomic<bool> tookOnUi{false};

 private:
  void Loop() {
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
      m_wake.wait(hold, [this] { return m_quit || !m_queue.empty(); });
      // Waking with an empty queue means m_quit is set, since the wait ends for nothing else.
      if (m_queue.empty()) return;
      MSystem::SProcedure* p = m_queue.front();
      m_queue.pop_front();
      // The lock is released while a procedure runs, so other threads, or the procedure itself,
      // can post meanwhile.
      hold.unlock();
      if (drop) {
        // Ending the procedure without Run still lets a poster waiting on it go on; ran is not
        // raised.
        p->EndProcedure();
        hold.lock();
        continue;
      }
      ++ran;
      p->BeginProcedure();
      p->Run();
      p->EndProcedure();
      hold.lock();
    }
  }
  std::mutex m_lock;
  std::condition_variable m_wake;
  std::deque<MSystem::SProcedure*> m_queue;
  bool m_quit = false;
  // Declared last: members are built in this order, and the thread uses the lock, the queue and
  // the quit flag as soon as it starts.
  std::thread m_thread;
};

using media_test::CountingListener;

TEST(DirectShowMediaPlayer, KindsAndCasts) {
  MGLDirectShowMediaPlayer player;
  // The checks go through the interface pointer, so they use the virtual class information and not
  // the static type.
  MGLMediaPlayerInterface* face = &player;
  EXPECT_STREQ(face->GetClassName(), "MirelGL::MGLDirectShowMediaPlayer");
  for (const ZSLRuntimeClass* rc :
       {&MGLDirectShowMediaPlayer::m_RuntimeClass, &MGLMediaPlayerInterface::m_RuntimeClass,
        &MirelGL::MGLAudioPlayerInterface::m_RuntimeClass, &MSystem::SObject::m_RuntimeClass,
        &ZSLObject::m_RuntimeClass}) {
    EXPECT_TRUE(face->IsKindOf(rc)) << rc->m_pszClassName;
    EXPECT_EQ(face->DynamicCast(rc), static_cast<ZSLObject*>(face)) << rc->m_pszClassName;
  }
  // The audio player is a second base, so the cast has to return the address of that part and not
  // of the interface.
  EXPECT_TRUE(face->IsKindOf(&MGLDirectShowAudioPlayer::m_RuntimeClass));
  EXPECT_EQ(face->DynamicCast(&MGLDirectShowAudioPlayer::m_RuntimeClass),
            static_cast<ZSLObject*>(static_cast<MGLDirectShowAudioPlayer*>(&player)));
  EXPECT_EQ(MSystem::SProcedure::FromObject(face), static_cast<MSystem::SProcedure*>(&player));
  EXPECT_EQ(MGLDirectShowMediaPlayer::m_RuntimeClass.m_pfnCreateObject, nullptr);
}

TEST(DirectShowMediaPlayer, PlacementMapsDisplayToClient) {
  // The view rectangle is scaled by shown size over display size and then moved by the shown
  // origin. In the third case the scale is 320 / 640 = 0.5, so x is 100 + 10 / 2 = 105 and y is 50
  // + 21 / 2 = 60, with the half dropped.
  struct Case {
    MGLSize display;
    MGLImageRect shown;
    MGLImageRect view;
    MGLImageRect placed;
  } cases[] = {
      {{320, 240}, {0, 0, 640, 480}, {10, 20, 320, 240}, {20, 40, 640, 480}},  // twice the size
      {{640, 480}, {0, 0, 640, 480}, {10, 20, 320, 240}, {10, 20, 320, 240}},  // unscaled
      {{640, 480}, {100, 50, 320, 240}, {10, 21, 320, 240}, {105, 60, 160, 120}},
      {{0, 0}, {5, 5, 10, 10}, {1, 2, 3, 4}, {0, 0, 0, 0}},  // no display: not moved
  };
  for (const Case& c : cases) {
    UiWindow window;
    window.display = c.display;
    window.shownRect = c.shown;
    MGLDirectShowMediaPlayer player;
    // With no movie open this only stores the view, so the single procedure counted at the end of
    // the case is the explicit placement.
    ASSERT_EQ(player.SetVideoView(&window, &c.view, 0, 0), 0);
    ASSERT_EQ(player.RunOnUiThread(&MGLDirectShowMediaPlayer::PlaceVideoWindow), 0);
    const MGLDirectShowMediaPlayer::VideoWindow& v = player.GetVideoWindow();
    EXPECT_EQ(v.x, c.placed.x);
    EXPECT_EQ(v.y, c.placed.y);
    EXPECT_EQ(v.width, c.placed.w);
    EXPECT_EQ(v.height, c.placed.h);
    // Expected for the case without a display too: the window is shown even though its rectangle
    // stays empty.
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.state, 5);
    EXPECT_EQ(v.style, 0x56000000u);
    EXPECT_EQ(v.owner, static_cast<void*>(&window));
    EXPECT_EQ(window.ran.load(), 1);
  }
}

TEST(DirectShowMediaPlayer, RunOnUiThreadGivesUpTheMutexAtDepth) {
  MSystem::SSharableMutex mutex;
  ASSERT_EQ(mutex.Create(), 0);
  UiWindow window;
  window.takeOnUi = &mutex;
  MGLDirectShowMediaPlayer player;
  player.SetSyncMutex(&mutex);
  MGLImageRect view{0, 0, 8, 8};
  ASSERT_EQ(player.SetVideoView(&window, &view, 0, 0), 0);
  // Takes the mutex three deep, so giving up one level would not be enough for the UI thread to
  // get it.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(mutex.Wait(-1), 0);
  EXPECT_EQ(player.RunOnUiThread(&MGLDirectShowMediaPlayer::PlaceVideoWindow), 0);
  EXPECT_TRUE(window.tookOnUi.load());
  // The full depth must be back when the call returns, or the caller's own releases would no
  // longer match.
  EXPECT_EQ(mutex.GetLockCount(), 3);
  for (int i = 0; i < 3; ++i) mutex.Release();
  EXPECT_EQ(mutex.GetLockCount(), 0);

  // A refused post is reported as a failure at once, as nothing will run that could be waited for.
  window.refuse = true;
  EXPECT_EQ(player.RunOnUiThread(&MGLDirectShowMediaPlayer::PlaceVideoWindow), 1);
}

// A procedure its window ends without running (the window went first) is
// a failure for the poster and is released (the leak check sees it).
TEST(DirectShowMediaPlayer, RunOnUiThreadFailsWhenTheWindowDropsTheProcedure) {
  UiWindow window;
  MGLDirectShowMediaPlayer player;
  MGLImageRect view{0, 0, 8, 8};
  ASSERT_EQ(player.SetVideoView(&window, &view, 0, 0), 0);
  window.drop = true;
  EXPECT_EQ(player.RunOnUiThread(&MGLDirectShowMediaPlayer::PlaceVideoWindow), 1);
  EXPECT_EQ(window.ran.load(), 0);
}

TEST(DirectShowMediaPlayer, OpenWithViewWindowRunsOnUiThreadAndPlaces) {
  audio_test::CaptureRoute route(kStereo);
  UiWindow window;
  MGLDirectShowMediaPlayer player;
  MGLImageRect view{1, 2, 30, 40};
  ASSERT_EQ(player.SetVideoView(&window, &view, 0, 0), 0);  // nothing open: stored only
  EXPECT_EQ(window.ran.load(), 0);
  ASSERT_EQ(player.Open(Movie().c_str(), 0, nullptr), 0);
  // Exactly one procedure went to the UI thread, and it came from Open.
  EXPECT_EQ(window.ran.load(), 1);
  ASSERT_TRUE(player.HasVideoWindow());
  EXPECT_FALSE(player.GetVideoWindow().visible);  // no auto-show
  MGLSize size{};
  ASSERT_EQ(player.GetVideoSize(&size), 0);
  EXPECT_GT(size.w, 0);
  EXPECT_GT(size.h, 0);

  MGLImageRect dst{3, 4, 50, 60};
  EXPECT_EQ(player.DrawVideo(nullptr, &dst, 0, 0), 0);
  // The display is shown unscaled at the origin here, so the rectangle passed to DrawVideo arrives
  // unchanged.
  EXPECT_EQ(player.GetVideoWindow().x, 3);
  EXPECT_EQ(player.GetVideoWindow().height, 60);
  EXPECT_TRUE(player.GetVideoWindow().visible);

  // Taking the view window away hides the video window at once, and later draws fail for want of a
  // window to place it in.
  EXPECT_EQ(player.SetVideoView(nullptr, &view, 0, 0), 0);
  EXPECT_FALSE(player.GetVideoWindow().visible);
  EXPECT_EQ(player.DrawVideo(nullptr, &dst, 0, 0), 1);  // no view window
  EXPECT_EQ(player.Close(), 0);
  EXPECT_EQ(player.GetVideoSize(&size), 1);
}

TEST(DirectShowMediaPlayer, CreateAndClone) {
  audio_test::CaptureRoute route(kStereo);
  MSystem::SSharableMutex mutex;  // outlives the players
  ASSERT_EQ(mutex.Create(), 0);
  MGLDirectShowMediaPlayer player;
  auto* memory = new codec_test::MemoryFile(ReadTestData("movie/mjpeg_pcm.avi"));
  EXPECT_EQ(player.Create(memory, true, 0), 1);  // not a file of the file system
  // The refused file stays with the caller, although true was passed to Create.
  delete memory;

  MSystem::SEnvironment opener;
  ASSERT_EQ(player.Open(Movie().c_str(), 0, &opener), 0);
  EXPECT_EQ(player.GetOpener(), &opener);
  player.SetSyncMutex(&mutex);
  auto* clone = static_cast<MGLMediaPlayerInterface*>(player.ClonePlayer());
  ASSERT_NE(clone, nullptr);
  auto* copy = static_cast<MGLDirectShowMediaPlayer*>(clone);
  // The clone takes over the media path and the sync mutex but not the opener, and it has a video
  // window of its own.
  EXPECT_EQ(copy->GetOpener(), nullptr);
  EXPECT_EQ(copy->GetMediaPath(), player.GetMediaPath());
  EXPECT_EQ(copy->GetSyncMutex(), &mutex);
  EXPECT_TRUE(copy->HasVideoWindow());
  delete clone;
  player.Close();
}

TEST(DirectShowMediaPlayer, NoListenerCallAfterSwapReturned) {
  audio_test::CaptureRoute route(kStereo);
  UiWindow window;
  MGLDirectShowMediaPlayer player;
  MGLImageRect view{0, 0, 16, 16};
  ASSERT_EQ(player.SetVideoView(&window, &view, 0, 0), 0);
  ASSERT_EQ(player.Open(Movie().c_str(), 0, nullptr), 0);
  for (int round = 0; round < 3; ++round) {
    auto* listener = new CountingListener;
    EXPECT_EQ(player.SetNotificationListener(listener), nullptr);
    if (round == 0) {
      // Looping keeps the movie going through the three rounds, so the later ones swap listeners
      // during play.
      ASSERT_EQ(player.SetLoop(true, 0, 0), 0);
      ASSERT_EQ(player.Play(0), 0);
    }
    // Gives up after 500 tries with a 10 ms sleep each, so a stalled player fails the check below
    // instead of hanging the test. The pull keeps the sound moving.
    for (int i = 0; i < 500 && listener->updates.load() < 2; ++i) {
      route.Pull(10);
      platform::Sleep(10);
    }
    EXPECT_GE(listener->updates.load(), 2);
    EXPECT_EQ(player.SetNotificationListener(nullptr), listener);
    // Read after the swap has returned. From here on even one more update is a failure, and about
    // 100 ms of further play gives a late call the chance to appear.
    int seen = listener->updates.load();
    for (int i = 0; i < 10; ++i) {
      route.Pull(10);
      platform::Sleep(10);
    }
    EXPECT_EQ(listener->updates.load(), seen);
    delete listener;  // the poll thread must not touch it any more
  }
  EXPECT_EQ(player.Stop(), 0);
  EXPECT_EQ(player.Close(), 0);
}

}  // namespace

namespace mgl_dshow_media_player_test {

TEST(DirectShowMediaPlayer, EndOfMediaReachesTheListenerOnce) {
  audio_test::CaptureRoute route(kStereo);
  UiWindow window;
  MGLDirectShowMediaPlayer player;
  CountingListener listener;
  MGLImageRect view{0, 0, 16, 16};
  ASSERT_EQ(player.SetVideoView(&window, &view, 0, 0), 0);
  ASSERT_EQ(player.Open(Movie().c_str(), 0, nullptr), 0);
  player.SetNotificationListener(&listener);
  int64_t length = player.GetTotalLength();
  ASSERT_GT(length, 0);
  ASSERT_EQ(player.Play(0), 0);
  // Play shows the video window, which Open alone leaves hidden.
  EXPECT_TRUE(player.GetVideoWindow().visible);
  // Pulls the whole movie and 200 ms more, so playback surely passes the end.
  route.Pull(static_cast<uint32_t>(length) + 200);
  test_support::Eventually("the end of the movie", [&] { return listener.ends.load() != 0; });
  EXPECT_EQ(listener.ends.load(), 1);
  EXPECT_FALSE(player.IsPlaying());
  // The listener is declared after the player and is destroyed before it, so it is detached first.
  player.SetNotificationListener(nullptr);
  EXPECT_EQ(player.Close(), 0);
}

// Closes the player on the UI thread once another procedure has been
// posted behind this one (the poll step's placement, which then waits).
class CloseBehindPlacement : public MSystem::SProcedure {
 public:
  CloseBehindPlacement(UiWindow* window, MGLDirectShowMediaPlayer* player) : m_window(window), m_player(player) {}
  int32_t Run() override {
    // This procedure is already counted, so the next rise comes from a later post. That one has to
    // wait in the queue, because the UI thread is busy here until Run returns.
    const int before = m_window->posted.load();
    test_support::Eventually("a placement posted", [&] { return m_window->posted.load() != before; });
    placementWaiting = m_window->posted.load() > before;
    // Close must not wait for the queued placement to run: it cannot start before this call is
    // over, so each would wait for the other.
    closed = m_player->Close();
    // Set last, so a test that sees done can rely on the two results above it.
    done = true;
    return 0;
  }
  std::atomic<bool> placementWaiting{false};
  std::atomic<int32_t> closed{-1};
  std::atomic<bool> done{false};

 private:
  UiWindow* m_window;
  MGLDirectShowMediaPlayer* m_player;
};

TEST(DirectShowMediaPlayer, CloseOnTheUiThreadWhileThePollStepWaitsOnIt) {
  audio_test::CaptureRoute route(kStereo);
  // Made on the heap: should Close hang, all are left to the hung threads
  // and the test fails instead of hanging.
  auto* window = new UiWindow;
  auto* player = new MGLDirectShowMediaPlayer;
  MGLImageRect view{0, 0, 16, 16};
  ASSERT_EQ(player->SetVideoView(window, &view, 0, 0), 0);
  ASSERT_EQ(player->Open(Movie().c_str(), 0, nullptr), 0);
  ASSERT_EQ(player->Play(0), 0);  // starts the poll step, which places once a second

  auto* closer = new CloseBehindPlacement(window, player);
  // From here the closer is used by the UI thread, which is why it too lives on the heap.
  ASSERT_EQ(window->PostUIThread(closer), 0);
  test_support::Eventually("the close on the UI thread", [&] { return closer->done.load(); });
  // On failure the test returns here without deleting anything, since the hung threads may still
  // use the objects.
  ASSERT_TRUE(closer->done.load()) << "Close on the UI thread hung";
  EXPECT_TRUE(closer->placementWaiting.load());
  EXPECT_EQ(closer->closed.load(), 0);
  EXPECT_FALSE(player->IsPlaying());
  EXPECT_FALSE(player->HasVideoWindow());
  delete player;
  delete window;  // runs the given-up placement, which does nothing
  // Deleted after the window, whose destructor joins the UI thread: that thread still calls
  // EndProcedure on the closer after done is set.
  delete closer;
}

}  // namespace
