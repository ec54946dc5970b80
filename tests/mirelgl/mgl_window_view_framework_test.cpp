// The window view framework with a recording window (its lock, paint
// interfaces and internal display position), recording producers and
// recording contexts: the order of one frame, stereo and mono painting,
// the main view replaced by a secondary producer, the exterior background
// frame, the selection of secondary producers and the producer base's
// position mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_secondary_view_producer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/window/mgl_generic_window.h"
#include "common/mirelgl/window/mgl_quillon3_window_producer.h"
#include "common/mirelgl/window/mgl_window.h"
#include "common/mirelgl/window/mgl_window_interfaces.h"
#include "common/mirelgl/window/mgl_window_producer.h"
#include "platform/thread.h"
#include "platform/ui_thread.h"
#include "support/eventually.h"
#include "support/heap_balance.h"
#include "tests/mirelgl/fake_atlas_image.h"


namespace mgl_window_view_framework_test {
using namespace MirelGL;

using Log = std::vector<std::string>;

// Unused arguments are harmless, since snprintf ignores those beyond the format's conversions. %g
// prints whole numbers without decimals, which keeps the expected strings short, but it keeps six
// significant digits, so larger integers must not go through here.
std::string Format(const char* format, double a = 0, double b = 0, double c = 0, double d = 0, double e = 0,
                   double f = 0) {
  char text[200];
  snprintf(text, sizeof text, format, a, b, c, d, e, f);
  return text;
}

// A context that records the calls the framework makes on it.
class RecordingContext : public S3DRenderContext {
 public:
  // The log is borrowed and shared by the recorders of a test. One common list is what makes the
  // order between contexts, paint interfaces and the window visible.
  RecordingContext(const char* name, Log* log) : m_name(name), m_pLog(log) {}
  int32_t SelectParallaxView(int32_t view) override {
    m_pLog->push_back(m_name + " view " + std::to_string(view));
    m_view = view;
    return 0;
  }
  int32_t CurrentParallaxView() override { return m_view; }
  int32_t ResetTransformation() override {
    m_pLog->push_back(m_name + " reset");
    return 0;
  }
  int32_t FillRectangle(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb, double z,
                        uint64_t flags) override {
    // Colour and flags are appended as integers: through %g a colour such as 4279312947 would be
    // rounded to 4.27931e+09 and different colours would compare equal.
    m_pLog->push_back(m_name + Format(" fill %g %g %g %g %g", x, y, w, h, z) + " " + std::to_string(argb) + " " +
                      std::to_string(flags));
    return 0;
  }
  int32_t DrawImage(const MGLPaintParam& param, MGLImageObject*, const MGLImageRect* clip) override {
    const MGLAffine* a = param.pAffine;
    // Counting replaces the log text here, so a test that expects very many draws does not build a
    // string for each of them.
    if (countDraws) {
      ++draws;
      if (a) {
        drawnLeft = std::min(drawnLeft, double(a->a13));
        drawnRight = std::max(drawnRight, double(a->a13));
      }
      return 0;
    }
    // The framework is expected to pass nothing but a transform. Anything else set leaves a line
    // that no expected log contains, so the comparison fails without a check of its own.
    if (!a || param.nFlags || param.nTransparency || param.rgbColorParam || param.ptPaint != MGLPoint() || clip) {
      m_pLog->push_back(m_name + " draw with unexpected parameters");
      return 0;
    }
    // The order is by column, a11 a21 a12 a22, then the shift. "draw 15 0 0 15 -800 0" is
    // therefore a scale of 15 moved 800 pixels to the left.
    m_pLog->push_back(m_name + Format(" draw %g %g %g %g %g %g", a->a11, a->a21, a->a12, a->a22, a->a13, a->a23));
    return 0;
  }
  const std::string& Name() const { return m_name; }
  // Draws counted, not logged, with the range of their x.
  bool countDraws = false;
  uint64_t draws = 0;
  // The infinities are the neutral start of min and max, so the first counted draw sets both ends.
  double drawnLeft = HUGE_VAL, drawnRight = -HUGE_VAL;

 private:
  std::string m_name;
  Log* m_pLog;
  // -1 is also the view the framework selects for mono, so a log line with view -1 comes from the
  // call and not from this start value.
  int32_t m_view = -1;
};

// A paint interface that records what it paints into.
class RecordingPaint : public MGLPaintInterface {
 public:
  RecordingPaint(const char* name, Log* log) : m_name(name), m_pLog(log) {}
  std::vector<const RecordingContext*> contexts;
  // Stays -1 until the first paint, which tells a paint that never happened from one without a
  // lock.
  int32_t lockHoldsWhilePainting = -1;
  void OnPaint(MGLAbstractWindow* window, ZSLObject* target) override {
    lockHoldsWhilePainting = window->GetLockCount();
    std::string into = "?";
    // The target arrives as a ZSLObject pointer, so each known context is converted to the same
    // base, by way of its paint context interface, before the addresses are compared. A context
    // missing from the list is logged as "?", which is why tests register extra ones with Watch.
    for (const RecordingContext* c : contexts)
      if (static_cast<const ZSLObject*>(static_cast<const MGLPaintContextInterface*>(c)) == target) into = c->Name();
    // The cast gives null for a target without the render interface. 99 marks that case, as it
    // can't be mistaken for the views -1, 0 and 1.
    auto* rc = zsl_cast<S3DRenderContextInterface>(target);
    m_pLog->push_back(m_name + " paint " + into + " " + std::to_string(rc ? rc->CurrentParallaxView() : 99));
  }
  void OnBeginPaint(MGLAbstractWindow*) override { m_pLog->push_back(m_name + " begin"); }
  void OnEndPaint(MGLAbstractWindow*) override { m_pLog->push_back(m_name + " end"); }

 private:
  std::string m_name;
  Log* m_pLog;
};

// A window never created: its lock, and the display position the test gives.
class RecordingWindow : public MGLGenericWindow {
 public:
  explicit RecordingWindow(Log* log) : m_pLog(log) {}
  // Tests that are not about locking switch this off. The lock is still taken and released, it
  // just leaves no lines in the log.
  bool recordLock = true;
  int32_t positionResult = 0;
  MGLImageRect display{0, 0, 640, 480}, view{0, 0, 640, 480};
  int32_t LockWindow(int64_t timeoutMs) override {
    if (recordLock) m_pLog->push_back("lock");
    return MGLGenericWindow::LockWindow(timeoutMs);
  }
  int32_t LockWindow(const char* file, int32_t line, int64_t timeoutMs) override {
    if (recordLock) m_pLog->push_back(std::string("lock ") + file + ":" + std::to_string(line));
    // The qualified call goes straight to the base overload without a place. An unqualified one
    // would come back into the override above and log the same hold twice.
    return MGLGenericWindow::LockWindow(timeoutMs);
  }
  int32_t UnlockWindow() override {
    if (recordLock) m_pLog->push_back("unlock");
    return MGLGenericWindow::UnlockWindow();
  }
  int32_t GetInternalDisplayPosition(MGLImageRect* displayRect, MGLImageRect* viewRect) override {
    // A result other than 0 stands for an unknown position. The output rectangles are then left as
    // they were, so a caller must look at the result before using them.
    if (positionResult != 0) return positionResult;
    *displayRect = display;
    *viewRect = view;
    return 0;
  }

 private:
  Log* m_pLog;
};

class RecordingMainProducer : public MGLWindowViewProducer {
 public:
  explicit RecordingMainProducer(Log* log, bool* deleted = nullptr)
      : deletedFlag(deleted), render("3d", log), paint("2d", log), m_pLog(log) {}
  ~RecordingMainProducer() override {
    // The flag belongs to the test and must outlive the producer, whose deletion may come as late
    // as the window's own.
    if (deletedFlag) *deletedFlag = true;
  }

  bool* deletedFlag;
  bool stereo = false;
  bool giveRender = true, givePaint = true;
  // A marker address that is never dereferenced. It differs from null, so a null colour image
  // passed by the framework can be told from a call that never came.
  MGLImageObject* colorSeen = reinterpret_cast<MGLImageObject*>(1);
  RecordingContext render, paint;
  S3DRenderContext* GetRenderContext(MGLGenericWindow*, uint64_t flag, const MGLImageRect* clip,
                                     MGLImageObject* color, MGLImageObject*, MGLImageObject* rightColor,
                                     MGLImageObject* rightDepth) override {
    // A clip or a right-eye image adds " targets". The plain "main get render 1" in the expected
    // logs thus also says that these three were null.
    m_pLog->push_back("main get render " + std::to_string(flag) + (clip || rightColor || rightDepth ? " targets" : ""));
    colorSeen = color;
    return giveRender ? &render : nullptr;
  }
  void ReleaseRenderContext(MGLGenericWindow*, S3DRenderContext* context, uint64_t flag) override {
    // Each producer compares against its own member, so " other" shows up when a context goes back
    // to a producer that did not hand it out.
    m_pLog->push_back("main release render " + std::to_string(flag) + (context == &render ? "" : " other"));
  }
  S3DRenderContextInterface* GetPaintContext(MGLGenericWindow*, uint64_t flag, const MGLImageRect*,
                                             MGLImageObject*, MGLImageObject*, MGLImageObject*,
                                             MGLImageObject*) override {
    m_pLog->push_back("main get paint " + std::to_string(flag));
    return givePaint ? &paint : nullptr;
  }
  void ReleasePaintContext(MGLGenericWindow*, S3DRenderContextInterface* context, uint64_t flag) override {
    m_pLog->push_back("main release paint " + std::to_string(flag) + (context == &paint ? "" : " other"));
  }
  bool PresentView(MGLGenericWindow*, uint64_t flags, bool primary) override {
    m_pLog->push_back("main present " + std::to_string(flags) + (primary ? " primary" : ""));
    return true;
  }
  bool IsStereoView() override { return stereo; }

 private:
  Log* m_pLog;
};

class RecordingSecondary : public MGLSecondaryViewProducer {
 public:
  RecordingSecondary(const char* name, Log* log) : context(name, log), m_name(name), m_pLog(log) {}
  // Switches for the answers the framework asks for. With giveContext off the producer is still
  // asked, but has nothing to paint into.
  bool active = true, stereo = false, replaces = false, giveContext = true;
  RecordingContext context;
  S3DRenderContext* GetRenderContext(MGLAbstractWindow*) override {
    // The current producer is a static of the base class that the framework has to set before
    // asking for a context and keep until the release. Both calls record whether it points here.
    m_pLog->push_back(m_name + " get" + (GetCurrent() == this ? " current" : " not current"));
    return giveContext ? &context : nullptr;
  }
  void ReleaseRenderContext(MGLAbstractWindow*, S3DRenderContext* c) override {
    m_pLog->push_back(m_name + " release" + (c == &context ? "" : " other") +
                      (GetCurrent() == this ? " current" : " not current"));
  }
  void ReservedOperation() override {}
  bool IsStereoView() override { return stereo; }
  bool ReplacesMainView() override { return replaces; }
  bool IsActive() override { return active; }

 private:
  std::string m_name;
  Log* m_pLog;
};

class WindowViewFrameworkTest : public HeapBalancedTest {
 protected:
  WindowViewFrameworkTest()
      : window(&log), main(new RecordingMainProducer(&log)), paint("paint", &log), direct("direct", &log) {
    window.SetViewProducer(main, true);
    window.SetPaintInterface(&paint);
    window.SetDirectPaintInterface(&direct);
    // Both interfaces know both contexts. If the framework mixed them up, the log would name the
    // wrong context instead of showing a bare "?".
    for (RecordingPaint* p : {&paint, &direct}) p->contexts = {&main->render, &main->paint};
  }
  void Frame(MGLImageObject* color = nullptr) {
    // Clearing first leaves exactly one frame in the log, without the locks taken while the test
    // was being set up.
    log.clear();
    window.GetViewFramework().RenderFrame(&window, 7, 8, color, nullptr);
  }
  void Watch(RecordingSecondary& s) {
    paint.contexts.push_back(&s.context);
    direct.contexts.push_back(&s.context);
  }
  MGLWindowViewFramework& Framework() { return window.GetViewFramework(); }

  // Declared first and so destroyed last: the window and the recorders below hold its address and
  // may still write to it while they go.
  Log log;
  RecordingWindow window;
  RecordingMainProducer* main;  // owned by the window
  RecordingPaint paint, direct;
};

TEST_F(WindowViewFrameworkTest, AMonoFrameRunsInTheWindowsOrderUnderOneRecursiveLock) {
  RecordingSecondary a("A", &log), inactive("B", &log), c("C", &log);
  // The three secondary producers cover the three ways through the loop: A renders both eyes, B is
  // inactive and must leave no trace, C is asked for a context but gives none.
  a.stereo = true;
  inactive.active = false;
  c.giveContext = false;
  Watch(a);
  ASSERT_EQ(Framework().AddSecondaryViewProducer(&a, false), 0);
  ASSERT_EQ(Framework().AddSecondaryViewProducer(&inactive, false), 0);
  ASSERT_EQ(Framework().AddSecondaryViewProducer(&c, false), 0);
  MGLImage target;
  // The test holds the lock itself, so the frame's lock is the second hold on the same thread. A
  // lock that is not recursive would block here.
  window.LockWindow(-1);
  Frame(&target);
  // Copied before UnlockWindow, which would add one more "unlock" to the log.
  const Log frame = log;
  window.UnlockWindow();
  // Secondary producers come before the main view. The paint interface goes into render contexts
  // and the direct one into the 2D context, yet begin and end come once per frame, however many
  // views are painted between them.
  const Log expected = {
      "lock common/mirelgl/window/mgl_window_producer:244",
      "paint begin",
      "direct begin",
      // A stereo secondary producer: once per eye.
      "A get current",
      "A view 0",
      "A reset",
      "paint paint A 0",
      "A view 1",
      "A reset",
      "paint paint A 1",
      "A release current",
      // Without a context nothing is painted or released.
      "C get current",
      "main get render 1",
      "3d view -1",
      "3d reset",
      "paint paint 3d -1",
      "main release render 1",
      "main get paint 1",
      "2d view -1",
      "2d reset",
      "direct paint 2d -1",
      "main release paint 1",
      "paint end",
      "direct end",
      "unlock",
  };
  EXPECT_EQ(frame, expected);
  EXPECT_EQ(main->colorSeen, &target);
  EXPECT_EQ(paint.lockHoldsWhilePainting, 2);  // the caller's hold and the frame's
  // The current producer is global state, so a frame must leave it null; otherwise code running
  // later would believe a secondary view is still being rendered.
  EXPECT_EQ(MGLSecondaryViewProducer::GetCurrent(), nullptr);
  // The framework's present is the main producer's.
  log.clear();
  EXPECT_TRUE(Framework().PresentView(&window, 5));
  EXPECT_EQ(log, Log{"main present 5 primary"});
}

TEST_F(WindowViewFrameworkTest, AStereoMainProducerPaintsViewZeroThenOne) {
  // One get and one release enclose both eyes. The transformation is reset after each change of
  // view, so nothing set while painting view 0 carries over to view 1.
  main->stereo = true;
  window.recordLock = false;
  Frame();
  const Log expected = {
      "paint begin",  "direct begin",      "main get render 1",  "3d view 0",          "3d reset",
      "paint paint 3d 0", "3d view 1",     "3d reset",           "paint paint 3d 1",   "main release render 1",
      "main get paint 1", "2d view 0",     "2d reset",           "direct paint 2d 0",  "2d view 1",
      "2d reset",     "direct paint 2d 1", "main release paint 1", "paint end",        "direct end",
  };
  EXPECT_EQ(log, expected);
}

TEST_F(WindowViewFrameworkTest, WithoutInterfacesOrContextsTheFrameSkipsTheirSteps) {
  window.recordLock = false;
  window.SetPaintInterface(nullptr);
  // The producer now returns null for the 2D context, and no release may follow, since nothing was
  // handed out.
  main->givePaint = false;
  Frame();
  // The render context is still had and given back; nothing paints into it.
  EXPECT_EQ(log, (Log{"direct begin", "main get render 1", "main release render 1", "main get paint 1",
                      "direct end"}));
  window.SetDirectPaintInterface(nullptr);
  // With the render context null as well, the two requests are all that is left of the frame.
  main->giveRender = false;
  Frame();
  EXPECT_EQ(log, (Log{"main get render 1", "main get paint 1"}));
}

TEST_F(WindowViewFrameworkTest, OnlyAnActiveSelectedReplacingProducerSuppressesTheMainView) {
  window.recordLock = false;
  RecordingSecondary vr("VR", &log);
  Watch(vr);
  vr.replaces = true;
  // The second argument selects the producer as it is added; without the selection its wish to
  // replace the main view would count for nothing.
  ASSERT_EQ(Framework().AddSecondaryViewProducer(&vr, true), 0);
  EXPECT_EQ(Framework().GetSelectedProducer(), &vr);
  Frame();
  EXPECT_EQ(log, (Log{"paint begin", "direct begin", "VR get current", "VR view -1", "VR reset", "paint paint VR -1",
                      "VR release current", "paint end", "direct end"}));
  struct Case {
    bool active, replaces, selected;
  };
  // Each row turns off one of the three conditions and leaves the other two on, so a rule that
  // forgot one of them fails on its own row.
  for (const Case c : {Case{false, true, true}, Case{true, false, true}, Case{true, true, false}}) {
    SCOPED_TRACE(testing::Message() << c.active << c.replaces << c.selected);
    vr.active = c.active;
    vr.replaces = c.replaces;
    Framework().SelectSecondaryViewProducer(&vr, c.selected);
    Frame();
    // Searched for rather than compared whole, because an active producer still paints its own
    // view and the logs differ from row to row.
    EXPECT_NE(std::find(log.begin(), log.end(), "main get render 1"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "main get paint 1"), log.end());
  }
}

TEST_F(WindowViewFrameworkTest, SelectionOfSecondaryProducers) {
  RecordingSecondary a("A", &log), b("B", &log);
  MGLWindowViewFramework& f = Framework();
  // Setting up the fixture went through the window too, so its lines are dropped before the lock
  // pairs are counted.
  log.clear();
  EXPECT_EQ(f.AddSecondaryViewProducer(nullptr, true), 1);
  EXPECT_EQ(f.AddSecondaryViewProducer(&a, false), 0);
  // A duplicate is refused as a whole: asking to select it in the same call does not change the
  // selection either.
  EXPECT_EQ(f.AddSecondaryViewProducer(&a, true), 1);
  EXPECT_EQ(f.GetSelectedProducer(), nullptr);
  EXPECT_EQ(f.AddSecondaryViewProducer(&b, true), 0);
  EXPECT_EQ(f.GetSelectedProducer(), &b);
  // The log below holds three lock pairs for four add calls: null is turned away before the lock
  // is taken, while the duplicate is found under it. Reading the selection or the list takes no
  // lock.
  EXPECT_EQ(f.GetSecondaryViewProducers(), (std::vector<MGLSecondaryViewProducer*>{&a, &b}));
  // Each listed operation ran under the window lock.
  EXPECT_EQ(log, (Log{"lock", "unlock", "lock", "unlock", "lock", "unlock"}));

  // Null with false is an error that changes nothing, whereas null with true, further down, is the
  // way to clear the selection.
  EXPECT_EQ(f.SelectSecondaryViewProducer(nullptr, false), 1);
  EXPECT_EQ(f.GetSelectedProducer(), &b);
  EXPECT_EQ(f.SelectSecondaryViewProducer(&a, false), 0);  // not the selected one: unchanged
  EXPECT_EQ(f.GetSelectedProducer(), &b);
  EXPECT_EQ(f.SelectSecondaryViewProducer(&b, false), 0);
  EXPECT_EQ(f.GetSelectedProducer(), nullptr);
  EXPECT_EQ(f.SelectSecondaryViewProducer(&a, true), 0);
  EXPECT_EQ(f.GetSelectedProducer(), &a);
  EXPECT_EQ(f.SelectSecondaryViewProducer(nullptr, true), 0);
  EXPECT_EQ(f.GetSelectedProducer(), nullptr);

  RecordingSecondary unlisted("U", &log);
  EXPECT_EQ(f.SelectSecondaryViewProducer(&unlisted, true), 1);
  EXPECT_EQ(f.RemoveSecondaryViewProducer(&unlisted), 1);
  EXPECT_EQ(f.RemoveSecondaryViewProducer(nullptr), 1);

  // Removing the selected producer clears both selections; the order of
  // the rest stays.
  RecordingSecondary c("C", &log);
  f.AddSecondaryViewProducer(&c, false);
  f.SelectSecondaryViewProducer(&a, true);
  // The second selection is a separate pointer that has to be cleared on removal too, or it would
  // go on pointing at a producer no longer in the list.
  f.SetOtherSelectedProducer(&a);
  EXPECT_EQ(f.RemoveSecondaryViewProducer(&a), 0);
  EXPECT_EQ(f.GetSelectedProducer(), nullptr);
  EXPECT_EQ(f.GetOtherSelectedProducer(), nullptr);
  EXPECT_EQ(f.GetSecondaryViewProducers(), (std::vector<MGLSecondaryViewProducer*>{&b, &c}));
  EXPECT_EQ(f.RemoveSecondaryViewProducer(&a), 1);

  // A producer that dies drops out of the list and the selection.
  auto* dying = new RecordingSecondary("D", &log);
  EXPECT_EQ(window.AddSecondaryView(dying, true), 0);
  // The list holds plain pointers and does not own them. The destructor must take the producer
  // out, otherwise the next frame would call into freed memory.
  delete dying;
  EXPECT_EQ(f.GetSelectedProducer(), nullptr);
  EXPECT_EQ(f.GetSecondaryViewProducers(), (std::vector<MGLSecondaryViewProducer*>{&b, &c}));
  window.recordLock = false;
  // Inactive producers are passed over, so the one render request counted below can come from
  // nothing but the main view.
  b.active = c.active = false;
  Frame();
  EXPECT_EQ(std::count(log.begin(), log.end(), "main get render 1"), 1);
  // The window forwards to its framework.
  EXPECT_EQ(window.RemoveSecondaryView(&b), 0);
  EXPECT_EQ(window.SelectSecondaryView(&c), 0);
  EXPECT_EQ(f.GetSelectedProducer(), &c);
}

TEST_F(WindowViewFrameworkTest, ASecondaryProducerRemovedWhileAnotherRendersIsSkipped) {
  window.recordLock = false;
  RecordingSecondary first("A", &log), second("B", &log);
  // V stands between A and B in the list and is deleted while A is being painted. The frame must
  // neither touch V afterwards nor lose its place and miss B.
  struct Remover : MGLPaintInterface {
    MGLWindowViewFramework* framework = nullptr;
    MGLSecondaryViewProducer* victim = nullptr;
    void OnPaint(MGLAbstractWindow*, ZSLObject*) override {
      if (victim) delete victim;
      // OnPaint runs again for B and for the main view in the same frame; without this the second
      // call would delete the producer twice.
      victim = nullptr;
    }
  } remover;
  auto* victim = new RecordingSecondary("V", &log);
  remover.victim = victim;
  window.SetPaintInterface(&remover);
  Framework().AddSecondaryViewProducer(&first, false);
  Framework().AddSecondaryViewProducer(victim, false);
  Framework().AddSecondaryViewProducer(&second, false);
  Frame();
  EXPECT_EQ(log, (Log{"direct begin", "A get current", "A view -1", "A reset", "A release current", "B get current",
                      "B view -1", "B reset", "B release current", "main get render 1", "3d view -1", "3d reset",
                      "main release render 1", "main get paint 1", "2d view -1", "2d reset", "direct paint 2d -1",
                      "main release paint 1", "direct end"}));
  // The remover is a local that dies before the fixture's window, so the window must let go of it
  // first.
  window.SetPaintInterface(nullptr);
}

TEST_F(WindowViewFrameworkTest, AProducerReplacedByAListenerDuringTheFrameLivesToTheFramesEnd) {
  window.recordLock = false;
  bool oldDeleted = false, newDeleted = false;
  main->deletedFlag = &oldDeleted;
  struct Replacer : MGLPaintInterface {
    RecordingWindow* window = nullptr;
    MGLWindowViewProducer* next = nullptr;
    bool* oldDeleted = nullptr;
    bool deletedInFrame = false;
    void OnPaint(MGLAbstractWindow*, ZSLObject*) override {
      // Runs while the main producer's render context is handed out. Deleting the old producer at
      // this point would destroy the context the frame is painting into.
      if (next) window->SetViewProducer(next, true);
      next = nullptr;
      // Read in the same callback, right after the swap, so a deletion done at once by
      // SetViewProducer would be seen.
      deletedInFrame = *oldDeleted;
    }
  } replacer;
  replacer.window = &window;
  replacer.next = new RecordingMainProducer(&log, &newDeleted);
  replacer.oldDeleted = &oldDeleted;
  window.SetPaintInterface(&replacer);
  Frame();
  // The old producer gave its contexts back and finished the frame, and
  // went only then.
  EXPECT_FALSE(replacer.deletedInFrame);
  // Both producers log under the same names, but the new one would add " other" when given a
  // foreign context. The plain release lines show that the old one took its contexts back.
  EXPECT_EQ(log, (Log{"direct begin", "main get render 1", "3d view -1", "3d reset", "main release render 1",
                      "main get paint 1", "2d view -1", "2d reset", "direct paint 2d -1", "main release paint 1",
                      "direct end"}));
  EXPECT_TRUE(oldDeleted);
  EXPECT_FALSE(newDeleted);
  // Outside a frame a replaced producer goes at once.
  window.SetViewProducer(new RecordingMainProducer(&log), true);
  // No frame is running now, so there is nothing to wait for and the deletion happens inside the
  // call.
  EXPECT_TRUE(newDeleted);
  window.SetPaintInterface(nullptr);
}

TEST_F(WindowViewFrameworkTest, AProducerGivenUpAndTakenBackInOneFrameStays) {
  window.recordLock = false;
  bool mainDeleted = false, otherDeleted = false;
  main->deletedFlag = &mainDeleted;
  struct Swapper : MGLPaintInterface {
    RecordingWindow* window = nullptr;
    MGLWindowViewProducer* first = nullptr;
    MGLWindowViewProducer* other = nullptr;
    void OnPaint(MGLAbstractWindow*, ZSLObject*) override {
      if (!other) return;
      window->SetViewProducer(other, true);  // first given up
      window->SetViewProducer(first, true);  // other given up, first back
      other = nullptr;
    }
  } swapper;
  swapper.window = &window;
  swapper.first = main;
  swapper.other = new RecordingMainProducer(&log, &otherDeleted);
  window.SetPaintInterface(&swapper);
  // Both producers are given up during this frame, but the main one is in use again by the end.
  // Whatever is kept for later deletion must be checked against the current producer, or the
  // window would be left with a deleted one.
  Frame();
  EXPECT_FALSE(mainDeleted);
  EXPECT_TRUE(otherDeleted);
  EXPECT_EQ(window.GetViewProducer(), main);
  Frame();  // the producer taken back still renders
  EXPECT_EQ(std::count(log.begin(), log.end(), "main get render 1"), 1);
  window.SetPaintInterface(nullptr);
}

// ---- The exterior background frame ----

class ExteriorFrameTest : public WindowViewFrameworkTest {
 protected:
  // With locks unrecorded and no paint interfaces, the log holds just the main producer's calls,
  // and the border can be picked out by its text.
  void SetUp() override {
    WindowViewFrameworkTest::SetUp();
    window.recordLock = false;
    window.SetPaintInterface(nullptr);
    window.SetDirectPaintInterface(nullptr);
  }
  // The 2D pass's calls, without the bracket around them.
  Log Border() {
    Frame();
    Log border;
    // rfind with position 0 can match at the start only, so it serves as a starts-with test. The
    // border is drawn in the context named "2d".
    for (const std::string& entry : log)
      if (entry.rfind("2d fill", 0) == 0 || entry.rfind("2d draw", 0) == 0) border.push_back(entry);
    return border;
  }
};

TEST_F(ExteriorFrameTest, AViewFillingTheDisplayOrAnUnknownPositionDrawsNoBorder) {
  FakeAtlasImage image(64, 48);
  // Bit 1 of the flags fills the border with the colour and bit 2 scales the tile. The first image
  // is the general one; those after it belong to single sides and may be null.
  Framework().SetExteriorBackgroundFrame(3, 0xFF112233, &image, nullptr, nullptr, nullptr, nullptr);
  window.display = window.view = MGLImageRect(0, 0, 1280, 720);
  EXPECT_EQ(Border(), Log{});
  window.view = MGLImageRect(160, 0, 960, 720);
  // The same letterboxed view gives borders when its position is known. Here the failed query
  // alone must keep them from being drawn.
  window.positionResult = 1;
  EXPECT_EQ(Border(), Log{});
}

TEST_F(ExteriorFrameTest, ALetterboxedViewIsFilledAndTiledScaledToTheDisplayHeight) {
  FakeAtlasImage image(64, 48);
  Framework().SetExteriorBackgroundFrame(3, 0xFF112233, &image, nullptr, nullptr, nullptr, nullptr);
  // These rectangles are x, y, width, height: the view ends at 160 + 960 = 1120 and leaves 160
  // pixels on either side.
  window.display = MGLImageRect(0, 0, 1280, 720);
  window.view = MGLImageRect(160, 0, 960, 720);
  // Scale 720 / 48 = 15: one 960 x 720 tile per side, the left one ending
  // at the view's left edge, the right one starting at its right edge.
  EXPECT_EQ(Border(), (Log{"2d fill 0 0 160 720 0 4279312947 0", "2d draw 15 0 0 15 -800 0",
                           "2d fill 1120 0 160 720 0 4279312947 0", "2d draw 15 0 0 15 1120 0"}));
  // Top and bottom borders scale to the view's width: 1280 / 64 = 20.
  window.view = MGLImageRect(0, 90, 1280, 540);
  // A scaled tile is 48 * 20 = 960 high. Above the view it must end at 90, so it starts at 90 -
  // 960 = -870; below, it starts at the view's bottom, 90 + 540 = 630.
  EXPECT_EQ(Border(), (Log{"2d fill 0 0 1280 90 0 4279312947 0", "2d draw 20 0 0 20 0 -870",
                           "2d fill 0 630 1280 90 0 4279312947 0", "2d draw 20 0 0 20 0 630"}));
}

TEST_F(ExteriorFrameTest, UnscaledTilesAreAnchoredAtTheViewAndSideImagesComeFirst) {
  FakeAtlasImage image(64, 48), left(100, 300);
  window.display = MGLImageRect(0, 0, 1280, 720);
  window.view = MGLImageRect(160, 0, 960, 720);
  Framework().SetExteriorBackgroundFrame(0, 0, &image, nullptr, nullptr, nullptr, nullptr);
  const Log border = Border();
  // Left: columns at -32, 32 and 96 (the last ends at 160), 15 rows;
  // right: columns from 1120 while they start before 1280, 15 rows.
  ASSERT_EQ(border.size(), 15u * 3 + 15u * 3);
  // 160 / 64 = 2.5 needs three columns, so the first starts at 160 - 3 * 64 = -32. Draws go row by
  // row: entry 2 ends the first row, entry 44 ends row 15 at 14 * 48 = 672, and entry 45 is the
  // first on the right.
  EXPECT_EQ(border.front(), "2d draw 1 0 0 1 -32 0");
  EXPECT_EQ(border[2], "2d draw 1 0 0 1 96 0");
  EXPECT_EQ(border[44], "2d draw 1 0 0 1 96 672");
  EXPECT_EQ(border[45], "2d draw 1 0 0 1 1120 0");
  EXPECT_EQ(border.back(), "2d draw 1 0 0 1 1248 672");

  // The side's own image wins; anchored at the view's edge, its first
  // column starts left of the area.
  Framework().SetExteriorBackgroundFrame(0, 0, &image, &left, nullptr, nullptr, nullptr);
  const Log withLeft = Border();
  ASSERT_GE(withLeft.size(), 6u);
  // Two columns of 100 cover 160 pixels, the first at 160 - 200 = -40, and three rows of 300 cover
  // 720. That makes six draws, so entry 6 is already the right side, which has no image of its own
  // and uses the general one.
  EXPECT_EQ(withLeft[0], "2d draw 1 0 0 1 -40 0");
  EXPECT_EQ(withLeft[1], "2d draw 1 0 0 1 60 0");
  EXPECT_EQ(withLeft[5], "2d draw 1 0 0 1 60 600");
  EXPECT_EQ(withLeft[6], "2d draw 1 0 0 1 1120 0");
}

TEST_F(ExteriorFrameTest, ATileWithoutExtentEndsTheSideInsteadOfLoopingForever) {
  window.display = MGLImageRect(0, 0, 1280, 720);
  window.view = MGLImageRect(160, 0, 960, 720);
  MGLImage empty;  // reads as 0 x 0
  // A tile loop advances by the tile's size, so a size of 0 would never reach the end of the
  // border. Scaling does not help: flat would divide 720 by 0, and thin is 0 wide at any scale.
  FakeAtlasImage flat(64, 0), thin(0, 48);
  struct Case {
    const char* name;
    MGLImageObject* image;
    uint32_t flags;
  };
  for (const Case& c : {Case{"empty", &empty, 1}, Case{"empty scaled", &empty, 3}, Case{"no height", &flat, 1},
                        Case{"no height scaled", &flat, 3}, Case{"no width scaled", &thin, 2}}) {
    SCOPED_TRACE(c.name);
    Framework().SetExteriorBackgroundFrame(c.flags, 0xFF000000, c.image, nullptr, nullptr, nullptr, nullptr);
    const Log border = Border();
    // The fills still happen; no tile is drawn, and the frame ends.
    for (const std::string& entry : border) EXPECT_EQ(entry.rfind("2d fill", 0), 0u) << entry;
    // One fill for the left border and one for the right when bit 1 is set. The image has no
    // influence on them.
    EXPECT_EQ(std::count_if(border.begin(), border.end(), [](const std::string& e) { return e.rfind("2d fill", 0) == 0; }),
              (c.flags & 1) ? 2 : 0);
    // The release is the last entry of a complete frame here, so finding it proves that the
    // drawing came to an end.
    EXPECT_EQ(log.back(), "main release paint 1");
  }
}

// A tile narrower or lower than a pixel, or an area reaching far past the
// display, would take hundreds of millions of draws: a 1 x 2^30 image
// scaled to the display height is 2^-20 pixels wide.
TEST_F(ExteriorFrameTest, TheDrawsOfASideAreBoundedByTheDisplaysPixels) {
  // Scaled to 720 high, the tall image is 720 / 2^30 of a pixel wide, and a border of 160 pixels
  // would need over 200 million columns. The wide image does the same to the rows.
  FakeAtlasImage tall(1, 1 << 30), wide(1 << 30, 1), pixel(1, 1);
  struct Case {
    const char* name;
    MGLImageObject* image;
    uint32_t flags;
    MGLImageRect display, view;
  };
  // In the last two rows the view lies about two billion pixels away, so the border between it and
  // the display is that long. Drawing has to be cut to the display before the tiles are counted.
  const Case cases[] = {
      {"1 x 2^30 scaled to the height", &tall, 2, {0, 0, 1280, 720}, {160, 0, 960, 720}},
      {"2^30 x 1 scaled to the width", &wide, 2, {0, 0, 1280, 720}, {0, 90, 1280, 540}},
      {"a view far left of the display", &pixel, 0, {0, 0, 64, 48}, {-2000000000, 0, 100, 48}},
      {"a view far right of the display", &pixel, 0, {0, 0, 64, 48}, {2000000000, 0, 100, 48}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Framework().SetExteriorBackgroundFrame(c.flags, 0, c.image, nullptr, nullptr, nullptr, nullptr);
    window.display = c.display;
    window.view = c.view;
    main->paint.countDraws = true;
    main->paint.draws = 0;
    main->paint.drawnLeft = HUGE_VAL;
    main->paint.drawnRight = -HUGE_VAL;
    Frame();
    // The limit is one tile per display pixel with a margin of one on every side: for 1280 x 720
    // that is 1282 * 722 = 925604 draws.
    EXPECT_LE(main->paint.draws, uint64_t(c.display.w + 2) * uint64_t(c.display.h + 2));
    // Without a draw the two ends are still infinite and say nothing about position.
    if (main->paint.draws) {
      // Only tiles reaching into the display are drawn.
      EXPECT_GT(main->paint.drawnLeft, -c.display.w - 2.0);
      EXPECT_LT(main->paint.drawnRight, c.display.w + 2.0);
    }
    EXPECT_EQ(log.back(), "main release paint 1");
  }
  // A one-pixel tile still covers a border whole.
  Framework().SetExteriorBackgroundFrame(0, 0, &pixel, nullptr, nullptr, nullptr, nullptr);
  window.display = MGLImageRect(0, 0, 64, 48);
  window.view = MGLImageRect(16, 0, 32, 48);
  main->paint.draws = 0;
  Frame();
  // The view leaves 16 columns on the left and 16 on the right, each 48 rows high: 2 * 16 * 48 =
  // 1536 draws of one pixel, with no gap and no overlap.
  EXPECT_EQ(main->paint.draws, 2u * 16 * 48);
}

// ---- Secondary producers changing while a real window renders ----

class CountingSecondary : public MGLSecondaryViewProducer {
 public:
  // Atomic because frames are rendered on another thread while the test thread reads the count.
  std::atomic<int> frames{0};
  S3DRenderContext* GetRenderContext(MGLAbstractWindow*) override {
    ++frames;
    // Null means there is nothing to paint or release, so being asked is the only trace a frame
    // leaves on this producer.
    return nullptr;
  }
  void ReleaseRenderContext(MGLAbstractWindow*, S3DRenderContext*) override {}
  void ReservedOperation() override {}
  bool IsStereoView() override { return false; }
  bool ReplacesMainView() override { return true; }
  bool IsActive() override { return true; }
};

TEST(WindowViewFrameworkThreads, ProducersAddedAndRemovedByAnotherThreadWhileFramesRender) {
  ASSERT_TRUE(platform::StartUiThread("offscreen"));
  {
    // The inner block destroys the window before the UI thread it depends on is stopped.
    MGLWindow window;
    ASSERT_EQ(window.CreateWindow(u"secondary views", 48, 32, 0, nullptr), 0);
    CountingSecondary watched;
    // Stays in the list the whole time and is never selected. It shows that frames kept running
    // and that removing its neighbours did not remove it.
    ASSERT_EQ(window.AddSecondaryView(&watched, false), 0);
    std::thread changer([&] {
      for (int i = 0; i < 200; ++i) {
        auto* producer = new CountingSecondary;
        window.AddSecondaryView(producer, true);
        window.PostUpdate(nullptr);
        // Waits of 0, 1 and 2 in turn move the removal to different points of the frame that
        // PostUpdate asked for.
        platform::Sleep(i % 3);
        window.RemoveSecondaryView(producer);
        // Removed under the window lock: no frame uses it any more.
        delete producer;
      }
    });
    // After the join no thread changes the list any more, so the list and the selection below can
    // be compared exactly.
    changer.join();
    EXPECT_TRUE(test_support::Eventually("frames rendered", [&] { return watched.frames > 0; }));
    EXPECT_EQ(window.GetViewFramework().GetSecondaryViewProducers(),
              std::vector<MGLSecondaryViewProducer*>{&watched});
    // Every producer added in the loop was selected, so the last removal must have cleared the
    // selection along with the list entry.
    EXPECT_EQ(window.GetViewFramework().GetSelectedProducer(), nullptr);
    EXPECT_EQ(window.CloseWindow(), 0);
  }
  platform::StopUiThread();
}

// A listener that changes the display size inside a frame: the producer
// would remake its images while the frame's contexts still draw into them
// (the images' pixels are in the engine's heap, out of the sanitizer's
// sight). The sizes reach the producer when the frame ends.
class SizeWatchingProducer : public MGLQuillon3WindowProducer {
 public:
  // contextsOut is above zero from the moment a context is handed out until it is given back; the
  // size calls use it to decide whether they fell inside a frame.
  std::atomic<int> contextsOut{0}, sizesInFrame{0}, sizesAfter{0};
  std::atomic<int32_t> viewWidth{0};
  void SetViewSize(MGLGenericWindow* window, int32_t width, int32_t height) override {
    // Picks the counter first and then passes the call on, so the real producer still changes its
    // images and a call at the wrong moment would have its real effect.
    ++(contextsOut ? sizesInFrame : sizesAfter);
    viewWidth = width;
    MGLQuillon3WindowProducer::SetViewSize(window, width, height);
  }
  void SetDisplaySize(MGLGenericWindow* window, int32_t width, int32_t height) override {
    ++(contextsOut ? sizesInFrame : sizesAfter);
    MGLQuillon3WindowProducer::SetDisplaySize(window, width, height);
  }
  S3DRenderContext* GetRenderContext(MGLGenericWindow* window, uint64_t flag, const MGLImageRect* clip,
                                     MGLImageObject* color, MGLImageObject* depth, MGLImageObject* rightColor,
                                     MGLImageObject* rightDepth) override {
    S3DRenderContext* context =
        MGLQuillon3WindowProducer::GetRenderContext(window, flag, clip, color, depth, rightColor, rightDepth);
    // Null is not counted, because the framework does not give it back; counting it would leave
    // the number above zero for good.
    if (context) ++contextsOut;
    return context;
  }
  void ReleaseRenderContext(MGLGenericWindow* window, S3DRenderContext* context, uint64_t flag) override {
    MGLQuillon3WindowProducer::ReleaseRenderContext(window, context, flag);
    // Counted down after the base has finished, so a size arriving during the release itself would
    // still be booked as inside the frame.
    --contextsOut;
  }
  S3DRenderContextInterface* GetPaintContext(MGLGenericWindow* window, uint64_t flag, const MGLImageRect* clip,
                                             MGLImageObject* color, MGLImageObject* depth,
                                             MGLImageObject* rightColor, MGLImageObject* rightDepth) override {
    S3DRenderContextInterface* context =
        MGLQuillon3WindowProducer::GetPaintContext(window, flag, clip, color, depth, rightColor, rightDepth);
    if (context) ++contextsOut;
    return context;
  }
  void ReleasePaintContext(MGLGenericWindow* window, S3DRenderContextInterface* context, uint64_t flag) override {
    MGLQuillon3WindowProducer::ReleasePaintContext(window, context, flag);
    --contextsOut;
  }
};

TEST(WindowViewFrameworkThreads, ADisplaySizeChangedByAListenerInsideAFrameReachesTheProducerAfterIt) {
  ASSERT_TRUE(platform::StartUiThread("offscreen"));
  {
    MGLWindow window;
    auto* producer = new SizeWatchingProducer;
    window.SetViewProducer(producer, true);
    struct Resizer : MGLPaintInterface {
      MGLWindow* window = nullptr;
      std::atomic<int> paints{0};
      void OnPaint(MGLAbstractWindow*, ZSLObject* target) override {
        // Odd paints ask for 96 x 64 and even ones for 24 x 16, so consecutive requests always
        // differ and none can be dismissed as no change.
        const int n = ++paints;
        // Larger, then smaller, each inside a frame; the frame draws on.
        window->ChangeDisplaySize(n % 2 ? 96 : 24, n % 2 ? 64 : 16, 32, 0);
        // Painting goes on after the size request. This needs the context and its image to be as
        // they were, which is exactly what a resize inside the frame would break.
        if (auto* context = zsl_cast<S3DRenderContextInterface>(target))
          context->FillRectangle(0, 0, 48, 32, 0xFF336699, 0, 0);
      }
    } resizer;
    resizer.window = &window;
    window.SetPaintInterface(&resizer);
    window.SetDirectPaintInterface(&resizer);
    ASSERT_EQ(window.CreateWindow(u"resized in a frame", 48, 32, 0, nullptr), 0);
    for (const char16_t* mode : {u"", u"AnaglyphView"}) {
      SCOPED_TRACE(mode[0] ? "wrapped" : "plain");
      window.SetStereoDisplayMode(mode, 0);
      // Taken per mode, so the wait below counts paints made under this mode. One object serves
      // both interfaces, so a single frame adds more than one paint.
      const int before = resizer.paints;
      for (int i = 0; i < 6; ++i) window.PostUpdate(nullptr);
      EXPECT_TRUE(test_support::Eventually("frames rendered", [&] { return resizer.paints >= before + 6; }));
      EXPECT_EQ(producer->sizesInFrame, 0);
      EXPECT_GT(producer->sizesAfter, 0);
    }
    // The last size asked for is the producer's.
    window.SetPaintInterface(nullptr);
    window.SetDirectPaintInterface(nullptr);
    window.PostUpdate(nullptr);
    // With the interfaces gone the paint count stands still, and its parity tells which size was
    // asked for last: odd 96, even 24.
    const int32_t last = resizer.paints % 2 ? 96 : 24;
    EXPECT_TRUE(test_support::Eventually("the last size", [&] { return producer->viewWidth == last; }));
    EXPECT_EQ(window.CloseWindow(), 0);
  }
  platform::StopUiThread();
}

// Display sizes that are no size, or more than any screen or heap holds:
// the window keeps rendering frames.
TEST(WindowViewFrameworkThreads, DisplaySizesWithoutImagesStillRenderFrames) {
  ASSERT_TRUE(platform::StartUiThread("offscreen"));
  {
    MGLWindow window;
    struct Counter : MGLPaintInterface {
      std::atomic<int> paints{0};
      void OnPaint(MGLAbstractWindow*, ZSLObject*) override { ++paints; }
    } counter;
    window.SetPaintInterface(&counter);
    ASSERT_EQ(window.CreateWindow(u"odd display sizes", 48, 32, 0, nullptr), 0);
    struct Case {
      int32_t w, h;
    };
    // Covers zero, negative, the int32_t limits, 2^20 x 2^20 = 2^40 pixels, and a huge width with
    // height 1. The ordinary 48 x 32 comes last and shows that the window recovers.
    for (const Case c : {Case{0, 0}, Case{-1, -7}, Case{INT32_MIN, INT32_MIN}, Case{INT32_MAX, INT32_MAX},
                         Case{1 << 20, 1 << 20}, Case{INT32_MAX, 1}, Case{48, 32}}) {
      SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
      window.ChangeDisplaySize(c.w, c.h, 32, 0);
      // Read after the size change and before the update, so one more paint is enough to show a
      // frame at or after the new size.
      const int before = counter.paints;
      window.PostUpdate(nullptr);
      EXPECT_TRUE(test_support::Eventually("a frame", [&] { return counter.paints > before; }));
    }
    EXPECT_EQ(window.CloseWindow(), 0);
    // The counter is declared after the window and is destroyed before it, so the window must not
    // keep its address.
    window.SetPaintInterface(nullptr);
  }
  platform::StopUiThread();
}

// ---- The producer base ----

TEST(WindowViewProducer, MappingRoundTripsThroughTheViewTransform) {
  MGLQuillon3WindowProducer producer;
  producer.SetViewSize(nullptr, 640, 480);
  // The smaller of 1280 / 640 = 2 and 720 / 480 = 1.5 is the scale. 640 * 1.5 = 960, and half of
  // the 320 left over gives the x of 160.
  producer.SetDisplaySize(nullptr, 1280, 720);  // view {160, 0, 960, 720}: scale 1.5
  const MGLAbstractWindow::RealPoint points[] = {{0, 0}, {640, 480}, {10.25, -3.5}, {1e6, 2e-3}};
  for (const MGLAbstractWindow::RealPoint& p : points) {
    MGLAbstractWindow::RealPoint q = p;
    // The point is changed in place and the same pointer comes back, so a call can be used
    // directly in an expression. Null comes back as null.
    EXPECT_EQ(producer.MapViewToDisplay(nullptr, &q), &q);
    EXPECT_DOUBLE_EQ(q.x, 1.5 * p.x + 160);
    EXPECT_DOUBLE_EQ(q.y, 1.5 * p.y);
    producer.MapDisplayToView(nullptr, &q);
    // The tolerance grows with the value: about 1e-9 near zero, but about 1e-3 for an x of 1e6.
    EXPECT_NEAR(q.x, p.x, 1e-9 * (1 + std::fabs(p.x)));
    EXPECT_NEAR(q.y, p.y, 1e-9 * (1 + std::fabs(p.y)));
  }
  EXPECT_EQ(producer.MapViewToDisplay(nullptr, nullptr), nullptr);
}

TEST(WindowViewProducer, ASingularTransformMultipliesByItsDeterminant) {
  // Overriding the transform alone is enough, as the base's mapping asks for it through the
  // virtual call. The matrix can then be one that no real view size produces.
  struct Fixed : MGLWindowViewProducer {
    MGLAffine m;
    void GetViewTransform(MGLGenericWindow*, MGLAffine* affine) override { *affine = m; }
  };
  struct Case {
    MGLAffine m;
    MGLAbstractWindow::RealPoint in;
  };
  // The last row has determinant 1 and inverts normally: (7, 9) less the shift (1, -1) is (6, 10),
  // which gives (0.5 * 6, 2 * 10) = (3, 20). The first has determinant 4e-10, below the limit, so
  // its x becomes 4e-10 * 2e-5 * 2 = 1.6e-14.
  const Case cases[] = {
      {MGLAffine(2e-5f, 0, 0, 2e-5f, 3, 4), {5, 8}},
      {MGLAffine(0, 0, 0, 0, 3, 4), {5, 8}},
      {MGLAffine(1, 2, 2, 4, 0, 0), {1, 1}},  // det 0
      {MGLAffine(2, 0, 0, 0.5f, 1, -1), {7, 9}},
  };
  for (const Case& c : cases) {
    Fixed producer;
    producer.m = c.m;
    const MGLAffine& m = c.m;
    const double det = double(m.a11) * m.a22 - double(m.a12) * m.a21;
    // Same rule as the producer's: divide by the determinant when it is larger than 1e-8 in size,
    // otherwise multiply by it. A zero determinant thus maps every point to (0, 0) instead of
    // infinity or NaN.
    const double k = std::fabs(det) > 1e-8 ? 1 / det : det;
    const double dx = c.in.x - m.a13, dy = c.in.y - m.a23;
    MGLAbstractWindow::RealPoint p = c.in;
    producer.MapDisplayToView(nullptr, &p);
    EXPECT_DOUBLE_EQ(p.x, k * (m.a22 * dx - m.a12 * dy));
    EXPECT_DOUBLE_EQ(p.y, k * (m.a11 * dy - m.a21 * dx));
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
  }
  // The base's own transform without a window is the identity.
  MGLWindowViewProducer plain;
  MGLAbstractWindow::RealPoint p{3.25, -7};
  plain.MapViewToDisplay(nullptr, &p);
  plain.MapDisplayToView(nullptr, &p);
  // Exact comparison is right here, since the identity multiplies by 1 and adds 0 and leaves no
  // rounding.
  EXPECT_EQ(p.x, 3.25);
  EXPECT_EQ(p.y, -7);
  EXPECT_FALSE(plain.IsStereoView());
}

TEST(WindowViewProducer, ClassRecordsOfTheFrameworkAndTheSynchronizer) {
  EXPECT_STREQ(MGLWindowViewFramework::m_RuntimeClass.m_pszClassName, "MirelGL::MGLWindowViewFramework");
  EXPECT_EQ(MGLWindowViewFramework::m_RuntimeClass.m_pBaseClass, &ZSLObject::m_RuntimeClass);
  const ZSLRuntimeClass& rc = MGLWindowViewSynchronizer::m_RuntimeClass;
  // This record stands apart from the framework's: its name carries no namespace, it has no base
  // record, and it has no function to create an object.
  EXPECT_STREQ(rc.m_pszClassName, "MGLWindowViewSynchronizer");
  EXPECT_EQ(rc.m_pBaseClass, nullptr);
  EXPECT_EQ(rc.m_pfnCreateObject, nullptr);
  MGLWindowViewSynchronizer synchronizer;
  EXPECT_STREQ(synchronizer.GetClassName(), "MGLWindowViewSynchronizer");
  EXPECT_EQ(synchronizer.GetRuntimeClass(), &rc);
  EXPECT_TRUE(synchronizer.IsKindOf(&rc));
  EXPECT_FALSE(synchronizer.IsKindOf(&ZSLObject::m_RuntimeClass));
  // DynamicCast gives null even for the class's own record, although IsKindOf says yes to it. Code
  // that needs the type must ask IsKindOf here and not rely on the cast.
  EXPECT_EQ(synchronizer.DynamicCast(&rc), nullptr);
  EXPECT_EQ(synchronizer.DynamicCast(&ZSLObject::m_RuntimeClass), nullptr);
}

}  // namespace
