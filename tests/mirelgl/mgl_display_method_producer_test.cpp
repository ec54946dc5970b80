// The stereo display methods by name, the display-method producer that
// wraps a window's producer for them, and the window's stereo mode change
// that installs and removes the wrapper.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/window/mgl_display_method_producer.h"
#include "common/mirelgl/window/mgl_quillon3_window_producer.h"
#include "common/mirelgl/window/mgl_window.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "platform/ui_thread.h"
#include "support/eventually.h"
#include "support/heap_balance.h"


namespace mgl_display_method_producer_test {
using namespace MirelGL;

using Log = std::vector<std::string>;

// Names the images the wrapper hands on.
struct ImageNames {
  MGLImageObject* left = nullptr;
  MGLImageObject* right = nullptr;
  MGLImageObject* depth = nullptr;
  MGLImageObject* callerColor = nullptr;
  MGLImageObject* callerDepth = nullptr;
  // Compares addresses only. Capitals are the wrapper's own images, small letters the caller's,
  // and a question mark is an image from anywhere else. Null is answered first, so fields that are
  // still null match nothing.
  std::string Of(MGLImageObject* image) const {
    if (!image) return "-";
    if (image == left) return "L";
    if (image == right) return "R";
    if (image == depth) return "D";
    if (image == callerColor) return "c";
    if (image == callerDepth) return "d";
    return "?";
  }
};

class RecordingInner : public MGLWindowViewProducer {
 public:
  RecordingInner(Log* log, ImageNames* names, bool* deleted) : m_pLog(log), m_pNames(names), m_pDeleted(deleted) {}
  // Sets a flag in the fixture, which outlives the producer, so a test can tell whether the
  // wrapper deleted it.
  ~RecordingInner() override { *m_pDeleted = true; }
  S3DRenderContext context;
  void SetViewSize(MGLGenericWindow*, int32_t w, int32_t h) override { Note("view " + Size(w, h)); }
  void SetDisplaySize(MGLGenericWindow*, int32_t w, int32_t h) override { Note("display " + Size(w, h)); }
  void AttachWindow(MGLGenericWindow*) override { Note("attach"); }
  void DetachWindow(MGLGenericWindow*) override { Note("detach"); }
  void OnWindowMoved(MGLGenericWindow*) override { Note("moved"); }
  // Answers true, and EnableZBuffer below 1, while the wrapper is expected to give false and 0. A
  // call passed on by mistake would show in the result as well as in the log.
  bool EnterFullScreen(MGLGenericWindow*, int32_t, int32_t, bool, const char*) override {
    Note("full screen");
    return true;
  }
  int32_t EnableZBuffer(MGLGenericWindow*, bool) override {
    Note("z buffer");
    return 1;
  }
  // Logs the targets as they arrive from the wrapper and returns the member context, so a caller
  // can tell a forwarded call, which gives a pointer, from one that gives null.
  S3DRenderContext* GetRenderContext(MGLGenericWindow*, uint64_t flag, const MGLImageRect* clip,
                                     MGLImageObject* color, MGLImageObject* depth, MGLImageObject* rightColor,
                                     MGLImageObject* rightDepth) override {
    Note("render " + Targets(flag, clip, color, depth, rightColor, rightDepth));
    return &context;
  }
  S3DRenderContextInterface* GetPaintContext(MGLGenericWindow*, uint64_t flag, const MGLImageRect* clip,
                                             MGLImageObject* color, MGLImageObject* depth,
                                             MGLImageObject* rightColor, MGLImageObject* rightDepth) override {
    Note("paint " + Targets(flag, clip, color, depth, rightColor, rightDepth));
    return &context;
  }
  // No expected log holds this entry: with a method the method presents, and without one nothing
  // does.
  bool PresentView(MGLGenericWindow*, uint64_t, bool) override {
    Note("inner present");
    return true;
  }
  // These three answers differ from those of a wrapper without a method, which gives 1, false and
  // false. A wrapper that asked its inner producer would be found out.
  int32_t SetStereoDisplayMode(MGLGenericWindow*, const char16_t*, uint64_t) override { return 0; }
  bool IsSupportedStereoDisplayMode(MGLGenericWindow*, const char16_t*) override { return true; }
  bool IsStereoView() override { return true; }

 private:
  static std::string Size(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }
  // Builds the flag, an optional clip mark and four letters in the order color, depth, right
  // color, right depth. Flag 1 with a clip and only the caller's left pair reads "1 clip cd--".
  std::string Targets(uint64_t flag, const MGLImageRect* clip, MGLImageObject* color, MGLImageObject* depth,
                      MGLImageObject* rightColor, MGLImageObject* rightDepth) {
    return std::to_string(flag) + (clip ? " clip " : " ") + m_pNames->Of(color) + m_pNames->Of(depth) +
           m_pNames->Of(rightColor) + m_pNames->Of(rightDepth);
  }
  void Note(const std::string& s) { m_pLog->push_back(s); }
  Log* m_pLog;
  ImageNames* m_pNames;
  bool* m_pDeleted;
};

class RecordingMethod : public MGLWindowDisplayMethod {
 public:
  RecordingMethod(const char* name, Log* log, ImageNames* names, bool stereo)
      : m_name(name), m_pLog(log), m_pNames(names), m_bStereo(stereo) {}
  // Writes to the fixture's log on deletion, which lets a test check when the method goes in
  // relation to the other calls.
  ~RecordingMethod() override { Note("deleted"); }
  void SetDisplaySize(MGLGenericWindow*, int32_t w, int32_t h) override {
    Note("display " + std::to_string(w) + "x" + std::to_string(h));
  }
  void AttachWindow(MGLGenericWindow*) override { Note("attach"); }
  void DetachWindow(MGLGenericWindow*) override { Note("detach"); }
  void OnWindowMoved(MGLGenericWindow*) override { Note("moved"); }
  bool PresentView(MGLGenericWindow*, MGLImageObject* left, MGLImageObject* right) override {
    Note("present " + m_pNames->Of(left) + m_pNames->Of(right));
    return true;
  }
  // Hands the parameter back as the result, so a test can see that the wrapper returns the
  // method's answer: 7 in, 7 out.
  int32_t SetStereoDisplayMode(MGLGenericWindow*, const char16_t*, uint64_t parameter) override {
    return int32_t(parameter);
  }
  bool IsStereoView() override { return m_bStereo; }

 private:
  // The name comes first in each entry, which keeps two methods apart in one log and both apart
  // from the inner producer, whose entries have no name.
  void Note(const std::string& s) { m_pLog->push_back(m_name + " " + s); }
  std::string m_name;
  Log* m_pLog;
  ImageNames* m_pNames;
  bool m_bStereo;
};

class DisplayMethodProducerTest : public HeapBalancedTest {
 protected:
  // The wrapper owns the inner producer and the caller owns the wrapper. The inner producer gets
  // only the address of the name table, so it sees the image pointers filled in after the wrapper
  // is made.
  MGLWindowDisplayMethodProducer* MakeWrapper() {
    auto* wrapper = new MGLWindowDisplayMethodProducer(nullptr, new RecordingInner(&log, &names, &innerDeleted));
    names.left = &wrapper->GetLeftImage();
    names.right = &wrapper->GetRightImage();
    names.depth = &wrapper->GetDepthImage();
    names.callerColor = &callerColor;
    names.callerDepth = &callerDepth;
    return wrapper;
  }
  Log log;
  ImageNames names;
  bool innerDeleted = false;
  // Stay empty: the tests use only their addresses, to see whether the caller's targets were
  // passed on.
  MGLImage callerColor, callerDepth;
};

TEST_F(DisplayMethodProducerTest, MethodsAreMadeByTheirExactNamesOnly) {
  struct Case {
    const char16_t* name;
    const char* className;  // null: no method
  };
  // The names must match as a whole and in their letter case. The refused ones differ by case, a
  // trailing space, a missing or added ending or a leading character outside the basic plane; an
  // empty and a null name make no method either.
  const Case cases[] = {
      {u"AnaglyphView", "MirelGL::MGLAnaglyphGDIDisplayMethod"},
      {u"InterleavedView", "MirelGL::MGLInterleavedGDIDisplayMethod"},
      {u"NVStereoBLT", "MirelGL::MGLNvidia3DVisionDisplayMethod"},
      {u"anaglyphview", nullptr},
      {u"ANAGLYPHVIEW", nullptr},
      {u"AnaglyphView ", nullptr},
      {u"Anaglyph", nullptr},
      {u"NVStereoBLTX", nullptr},
      {u"", nullptr},
      {nullptr, nullptr},
      {u"\U0001F600AnaglyphView", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.className ? c.className : "none");
    MGLWindowDisplayMethod* method = MGLWindowDisplayMethodProducer::CreateDisplayMethod(c.name);
    if (!c.className) {
      EXPECT_EQ(method, nullptr);
      // Nothing was made, so there is nothing to check or delete.
      continue;
    }
    ASSERT_NE(method, nullptr);
    EXPECT_STREQ(method->GetClassName(), c.className);
    EXPECT_TRUE(method->IsKindOf(&MGLWindowDisplayMethod::m_RuntimeClass));
    // Each answers for its own name only; without a window nothing shows.
    EXPECT_TRUE(method->IsStereoView());
    // A method answers 0 for its own name and -1 for another, here the empty one. Neither call
    // needs a window.
    EXPECT_EQ(method->SetStereoDisplayMode(nullptr, c.name, 0), 0);
    EXPECT_EQ(method->SetStereoDisplayMode(nullptr, u"", 0), -1);
    EXPECT_TRUE(method->IsSupportedStereoDisplayMode(nullptr, c.name));
    EXPECT_FALSE(method->IsSupportedStereoDisplayMode(nullptr, u""));
    MGLImage left, right;
    EXPECT_FALSE(method->PresentView(nullptr, &left, &right));
    EXPECT_FALSE(method->EnterFullScreen(nullptr, 32, 60, false, nullptr));
    // CreateDisplayMethod gives the method to its caller. Only a method handed to a wrapper is
    // deleted by that wrapper.
    delete method;
  }
  // The members start cleared; the stereo blit never loads a library.
  MGLWindowDisplayMethod* made = MGLWindowDisplayMethodProducer::CreateDisplayMethod(u"InterleavedView");
  // The cast checks the run-time class and gives null for another one, so the assertion also
  // proves which method was made.
  auto* interleaved = zsl_cast<MGLInterleavedGDIDisplayMethod>(made);
  ASSERT_NE(interleaved, nullptr);
  EXPECT_EQ(interleaved->GetMode(), 0u);
  EXPECT_EQ(interleaved->GetPhase(), 0u);
  EXPECT_EQ(interleaved->GetImage().GetWidth(), 0);
  delete made;
  made = MGLWindowDisplayMethodProducer::CreateDisplayMethod(u"NVStereoBLT");
  auto* nvidia = zsl_cast<MGLNvidia3DVisionDisplayMethod>(made);
  ASSERT_NE(nvidia, nullptr);
  EXPECT_FALSE(nvidia->GetDisplayMode().IsModeChanged());
  EXPECT_EQ(nvidia->GetFlags(), 0u);
  EXPECT_EQ(nvidia->GetEyeSize(), MGLSize(0, 0));
  // Asked while the method exists and again after it is deleted, so neither making nor deleting it
  // may load the module.
  EXPECT_EQ(MGLNvidia3DVisionDisplayMethod::GetDirect3DModule(), nullptr);
  delete made;
  EXPECT_EQ(MGLNvidia3DVisionDisplayMethod::GetDirect3DModule(), nullptr);
}

TEST_F(DisplayMethodProducerTest, AWrapperWithoutAMethodForwardsTheTargetsAndPresentsNothing) {
  MGLWindowDisplayMethodProducer* wrapper = MakeWrapper();
  EXPECT_STREQ(wrapper->GetClassName(), "MirelGL::MGLWindowDisplayMethodProducer");
  // The run-time class chain must reach from the wrapper over the view producer to the common
  // base.
  for (const ZSLRuntimeClass* rc : {&MGLWindowDisplayMethodProducer::m_RuntimeClass,
                                    &MGLWindowViewProducer::m_RuntimeClass, &ZSLObject::m_RuntimeClass})
    EXPECT_TRUE(wrapper->IsKindOf(rc)) << rc->m_pszClassName;
  const MGLImageRect clip(1, 2, 3, 4);
  // Without a method the caller's images go through unchanged, with the flag and the clip: the log
  // must read "cd--", with none of the wrapper's images in it.
  wrapper->GetRenderContext(nullptr, 1, &clip, &callerColor, &callerDepth, nullptr, nullptr);
  wrapper->GetPaintContext(nullptr, 0, nullptr, &callerColor, nullptr, nullptr, nullptr);
  EXPECT_FALSE(wrapper->PresentView(nullptr, 0, true));
  // The name is a valid one, but the wrapper does not make a method from it. With none installed
  // the answer is 1.
  EXPECT_EQ(wrapper->SetStereoDisplayMode(nullptr, u"AnaglyphView", 0), 1);
  EXPECT_FALSE(wrapper->IsStereoView());  // the inner producer's answer is not asked
  EXPECT_FALSE(wrapper->IsSupportedStereoDisplayMode(nullptr, u""));
  EXPECT_FALSE(wrapper->EnterFullScreen(nullptr, 32, 60, true, nullptr));
  EXPECT_EQ(wrapper->EnableZBuffer(nullptr, true), 0);
  EXPECT_EQ(wrapper->EnableLayeredOutput(nullptr, 1), 0);
  // Two entries only: the calls for presenting, full screen and the z buffer did not reach the
  // inner producer, which would have logged them.
  EXPECT_EQ(log, (Log{"render 1 clip cd--", "paint 0 c---"}));
  delete wrapper;
  EXPECT_TRUE(innerDeleted);
}

TEST_F(DisplayMethodProducerTest, AMonoMethodGetsTheLeftAndDepthImagesOnly) {
  MGLWindowDisplayMethodProducer* wrapper = MakeWrapper();
  // The view size and the display size are kept apart. The images follow the display size, so they
  // become 64x48 and not 320x240.
  wrapper->SetViewSize(nullptr, 320, 240);
  wrapper->SetDisplaySize(nullptr, 64, 48);
  EXPECT_EQ(wrapper->GetStoredViewSize(), MGLSize(320, 240));
  EXPECT_EQ(wrapper->GetStoredDisplaySize(), MGLSize(64, 48));
  MGLImageInfo info{};
  ASSERT_EQ(wrapper->GetLeftImage().GetImageInfo(&info), 0);
  EXPECT_EQ(info.format, formatABGR);
  EXPECT_EQ(info.depth, 32u);
  EXPECT_EQ(info.width, 64);
  EXPECT_EQ(info.height, 48);
  ASSERT_EQ(wrapper->GetRightImage().GetImageInfo(&info), 0);
  EXPECT_EQ(info.width, 64);
  // Drops the inner producer's entries for the two size calls, so the next log starts with the new
  // method.
  log.clear();

  wrapper->SetDisplayMethod(new RecordingMethod("mono", &log, &names, false));
  // A method installed late is brought up to date: it is attached, then told the stored display
  // size, then the position. The inner producer hears nothing of this.
  EXPECT_EQ(log, (Log{"mono attach", "mono display 64x48", "mono moved"}));
  log.clear();
  // The caller passes all four targets, but a mono method makes the wrapper replace them with its
  // left and depth images and null for the right eye, logged as "LD--".
  wrapper->GetRenderContext(nullptr, 1, nullptr, &callerColor, &callerDepth, &callerColor, &callerDepth);
  wrapper->GetPaintContext(nullptr, 1, nullptr, &callerColor, &callerDepth, nullptr, nullptr);
  EXPECT_TRUE(wrapper->PresentView(nullptr, 0, true));
  EXPECT_FALSE(wrapper->IsStereoView());
  // The result is the method's own. Parameter 0 alone would not show this, since 0 also means
  // success; 7 does.
  EXPECT_EQ(wrapper->SetStereoDisplayMode(nullptr, u"x", 0), 0);  // the method's result
  EXPECT_EQ(wrapper->SetStereoDisplayMode(nullptr, u"x", 7), 7);
  EXPECT_EQ(log, (Log{"render 1 LD--", "paint 1 LD--", "mono present L-"}));
  log.clear();

  // A stereo method replaces it: the old one is detached and deleted.
  wrapper->SetDisplayMethod(new RecordingMethod("stereo", &log, &names, true));
  // All targets are null here and the wrapper still supplies its own. Both eyes share one depth
  // image, which gives "LDRD".
  wrapper->GetRenderContext(nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr);
  wrapper->PresentView(nullptr, 0, true);
  EXPECT_TRUE(wrapper->IsStereoView());
  // Notifications reach the inner producer and the method.
  wrapper->OnWindowMoved(nullptr);
  wrapper->SetDisplaySize(nullptr, 0, 0);
  EXPECT_EQ(wrapper->GetLeftImage().GetWidth(), 0);
  // The old method is detached and deleted before the new one is attached. For the move and the
  // new size the inner producer is told first and the method second.
  EXPECT_EQ(log, (Log{"mono detach", "mono deleted", "stereo attach", "stereo display 64x48", "stereo moved",
                      "render 1 LDRD", "stereo present LR", "moved", "stereo moved", "display 0x0",
                      "stereo display 0x0"}));
  log.clear();
  delete wrapper;
  // Deleting the wrapper deletes its method without detaching it first.
  EXPECT_EQ(log, (Log{"stereo deleted"}));
  EXPECT_TRUE(innerDeleted);
}

// Sizes the heap cannot hold (or that are no size) leave the images empty;
// a size that fits afterwards makes them again, and the heap balances.
TEST_F(DisplayMethodProducerTest, DisplaySizesWithoutImagesLeaveThemEmpty) {
  MGLWindowDisplayMethodProducer* wrapper = MakeWrapper();
  struct Case {
    int32_t w, h;
  };
  // The first sizes are no size at all, with a zero or negative side. Then come sizes whose bytes
  // overflow or exceed the heap: 2^20 by 2^20 at 4 bytes is 2^42 bytes. 64x48 must come last,
  // because it shows that the images recover after the failures.
  for (const Case c : {Case{0, 48}, Case{-1, -1}, Case{INT32_MIN, 5}, Case{INT32_MAX, INT32_MAX},
                       Case{1 << 20, 1 << 20}, Case{INT32_MAX, 1}, Case{64, 48}}) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    wrapper->SetDisplaySize(nullptr, c.w, c.h);
    // The size is stored as given even when no image could be made for it, negative values
    // included.
    EXPECT_EQ(wrapper->GetStoredDisplaySize(), MGLSize(c.w, c.h));
    const bool fits = c.w == 64;
    // All three images must agree: none may keep its old size or be made alone when the others
    // fail.
    for (MGLImage* image : {&wrapper->GetLeftImage(), &wrapper->GetRightImage(), &wrapper->GetDepthImage()})
      EXPECT_EQ(image->GetWidth(), fits ? 64 : 0);
  }
  delete wrapper;
}

TEST_F(DisplayMethodProducerTest, AnInnerProducerTakenOutSurvivesTheWrapper) {
  MGLWindowDisplayMethodProducer* wrapper = MakeWrapper();
  // Ownership passes to the test, but the wrapper keeps its pointer and goes on using it. The
  // producer must therefore stay alive until the wrapper is gone, and the test deletes them in
  // that order.
  MGLWindowViewProducer* inner = wrapper->TakeInnerProducer();
  EXPECT_FALSE(wrapper->OwnsInnerProducer());
  // It still forwards (a frame in progress gives its contexts back).
  EXPECT_EQ(wrapper->GetInnerProducer(), inner);
  EXPECT_NE(wrapper->GetRenderContext(nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
  delete wrapper;
  EXPECT_FALSE(innerDeleted);
  delete inner;
  EXPECT_TRUE(innerDeleted);
  // Without an inner producer a wrapper answers for none.
  MGLWindowDisplayMethodProducer empty(nullptr, nullptr);
  EXPECT_EQ(empty.GetRenderContext(nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(empty.GetPaintContext(nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(empty.BeginRender(nullptr), 1);
  MGLSize size;
  EXPECT_FALSE(empty.GetViewSize(&size));
  empty.SetDisplaySize(nullptr, 8, 8);
  // The display size was set before, so the method is installed with a size but no window. The
  // wrapper owns it and deletes it at the end of the test.
  empty.SetDisplayMethod(MGLWindowDisplayMethodProducer::CreateDisplayMethod(u"AnaglyphView"));
  // The answer comes from the method alone; there is no producer behind it.
  EXPECT_TRUE(empty.IsStereoView());
}

// ---- The window's mode change ----

class WindowStereoModeTest : public ::testing::Test {
 protected:
  // The windows need the UI thread, so it starts before each test and stops after it. A failed
  // start skips the test's body.
  void SetUp() override { ASSERT_TRUE(platform::StartUiThread("offscreen")); }
  void TearDown() override { platform::StopUiThread(); }
};

TEST_F(WindowStereoModeTest, AMethodModeWrapsTheProducerAndTheEmptyNameUnwrapsIt) {
  MGLWindow window;
  MGLQuillon3WindowProducer* own = window.GetQuillon3Producer();
  ASSERT_NE(own, nullptr);
  // Not created: nothing runs.
  EXPECT_EQ(window.SetStereoDisplayMode(u"AnaglyphView", 0), 1);
  // The refused call must leave the window's own producer in place, with no wrapper around it.
  EXPECT_EQ(window.GetViewProducer(), own);
  ASSERT_EQ(window.CreateWindow(u"stereo", 64, 48, 0, nullptr), 0);

  // The method's mode: the wrapper is in place around the producer.
  EXPECT_EQ(window.SetStereoDisplayMode(u"AnaglyphView", 0), 0);
  auto* wrapper = zsl_cast<MGLWindowDisplayMethodProducer>(window.GetViewProducer());
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->GetInnerProducer(), own);
  EXPECT_STREQ(wrapper->GetDisplayMethod()->GetClassName(), "MirelGL::MGLAnaglyphGDIDisplayMethod");
  // The wrapper is told the window's size when it is installed, so its images are ready before any
  // resize.
  EXPECT_EQ(wrapper->GetLeftImage().GetImageSize(), window.GetClientSize());
  // The window now owns the wrapper, and the wrapper owns the producer it took over.
  EXPECT_TRUE(window.GetViewFramework().OwnsMainProducer());

  EXPECT_EQ(window.SetStereoDisplayMode(u"InterleavedView", 0), 0);
  // Changing from one method to another keeps the same wrapper and only replaces its method, so
  // producers are not wrapped twice.
  EXPECT_EQ(window.GetViewProducer(), wrapper);
  EXPECT_STREQ(wrapper->GetDisplayMethod()->GetClassName(), "MirelGL::MGLInterleavedGDIDisplayMethod");
  EXPECT_EQ(window.SetStereoDisplayMode(u"NVStereoBLT", 0), 0);
  EXPECT_EQ(window.GetViewProducer(), wrapper);
  EXPECT_EQ(MGLNvidia3DVisionDisplayMethod::GetDirect3DModule(), nullptr);

  // The mono mode: unwrapped, the producer's own answer.
  EXPECT_EQ(window.SetStereoDisplayMode(u"", 0), 0);
  EXPECT_EQ(window.GetViewProducer(), own);
  // The producer comes back with its ownership: the wrapper gave it up instead of deleting it, and
  // the window is again the one to delete it.
  EXPECT_TRUE(window.GetViewFramework().OwnsMainProducer());
  EXPECT_EQ(window.GetQuillon3Producer(), own);
  // Another letter case makes no method: no wrapper.
  window.SetStereoDisplayMode(u"anaglyphview", 0);
  EXPECT_EQ(window.GetViewProducer(), own);

  // Without a producer: 1.
  window.SetViewProducer(nullptr, false);
  EXPECT_EQ(window.SetStereoDisplayMode(u"AnaglyphView", 0), 1);
  EXPECT_EQ(window.GetViewProducer(), nullptr);
  EXPECT_EQ(window.CloseWindow(), 0);
}

TEST_F(WindowStereoModeTest, AListenerChangingTheModeInsideFramesWrapsAndUnwrapsSafely) {
  MGLWindow window;
  // On the UI thread, inside the frame: the change runs at once, and the
  // producer it replaces is still the frame's.
  struct Toggler : MGLPaintInterface {
    // Counted on the UI thread and polled by the test's thread, hence atomic.
    std::atomic<int> changes{0};
    void OnPaint(MGLAbstractWindow* window, ZSLObject*) override {
      if (changes >= 6) return;
      // Even counts install the wrapper and odd ones remove it. Of the changes 0 to 5 the last is
      // odd, so the window ends unwrapped, as the last check expects.
      window->SetStereoDisplayMode(changes % 2 == 0 ? u"AnaglyphView" : u"", 0);
      // Raised only after the mode change has returned, so a count of 6 means that the sixth
      // change is complete.
      ++changes;
    }
  } toggler;
  // Set before the window is created, so that the first frame already reaches it.
  window.SetPaintInterface(&toggler);
  ASSERT_EQ(window.CreateWindow(u"toggling", 48, 32, 0, nullptr), 0);
  EXPECT_TRUE(test_support::Eventually("modes changed in frames", [&] { return toggler.changes >= 6; }));
  EXPECT_EQ(window.CloseWindow(), 0);
  // The toggler is declared after the window and is destroyed before it, so the window must let go
  // of the pointer here. It is already closed, so no frame is using it.
  window.SetPaintInterface(nullptr);
  EXPECT_EQ(window.GetViewProducer(), window.GetQuillon3Producer());
}

TEST_F(WindowStereoModeTest, AProducerNotOwnedByTheWindowIsNotDeletedByTheWrapper) {
  // Declared outside the inner block, so it outlives the window that borrows it.
  MGLQuillon3WindowProducer producer;
  {
    MGLGenericWindow window;
    // False means that the window only borrows the producer. The wrapper has to carry this over
    // and not delete it when it goes.
    window.SetViewProducer(&producer, false);
    ASSERT_EQ(window.CreateWindow(u"borrowed", 32, 32, 0, nullptr), 0);
    EXPECT_EQ(window.SetStereoDisplayMode(u"AnaglyphView", 0), 0);
    ASSERT_NE(zsl_cast<MGLWindowDisplayMethodProducer>(window.GetViewProducer()), nullptr);
    // The window goes with the wrapper in place.
    EXPECT_EQ(window.CloseWindow(), 0);
  }
  // Both calls use the producer after the window and its wrapper are gone. Had either of them
  // deleted it, this object on the stack would already be destroyed.
  EXPECT_STREQ(producer.GetClassName(), "MirelGL::MGLQuillon3WindowProducer");
  EXPECT_EQ(producer.GetViewSize(nullptr), true);
}

}  // namespace
