// The canvas controllers: the basic controller's placement and fading of
// the draw list, the media controller's timeline state machine and loop
// folding, and the image controller's look-up, colour effects and origin
// command.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_affine.h"
#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_letterer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_scalar_sequencer.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_controllers.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"
#include "system/s_byte_buffer.h"
#include "mirelglx/render/composer/scene_composer_test_support.h"
#include "support/utf8.h"
#include "mirelglx/render/composer/serializer_test_support.h"


namespace s3d_canvas_controllers_test {
using namespace MirelGL;
using namespace composer_test;
using Composition = S3DSceneComposer::Composition;
using Info = S3DSceneComposer::CompositionInfo;
using Drawer = S3DCanvasSerializer::ImageDrawer;

// A basic controller that records what the list carries while it draws.
class ProbeController : public S3DCanvasBasicController {
 public:
  ProbeController() : S3DCanvasBasicController(u"probe") {}
  // The transformation and transparency that Draw puts on the list are in force only during this
  // call, because the list gets its old values back afterwards. Copying them here is how the tests
  // can see them.
  void DrawContent(MGLDrawImageParamList& list) override {
    ++draws;
    seen = list.Transformation();
    transparency = list.GetTransparency();
  }
  int draws = 0;
  MGLAffine seen;
  // The value -1 means that DrawContent was not reached; the transparency cases expect it wherever
  // no draw takes place.
  int32_t transparency = -1;
};

// A media track of a given length that logs its player calls.
class ProbeTrack : public S3DCanvasBasicMediaController {
 public:
  // The media length is fixed by the test and no real player is involved. The player calls go to
  // the log in the order they arrive.
  explicit ProbeTrack(double length = 4.0) : S3DCanvasBasicMediaController(u"probe_track"), m_length(length) {}
  void DrawContent(MGLDrawImageParamList&) override {}
  void OpenMedia() override { log.push_back("open"); }
  void StartMedia(double s) override { log.push_back("start " + Seconds(s)); }
  void PauseMedia() override { log.push_back("pause"); }
  void ResumeMedia() override { log.push_back("resume"); }
  void StopMedia() override { log.push_back("stop"); }
  void SyncMedia(double s) override { log.push_back("sync " + Seconds(s)); }
  double GetMediaLength() override { return m_length; }
  // Writes the speed field directly, without going through a property, so values that are not
  // finite reach the timeline unaltered.
  void SetSpeed(double speed) { m_fpSpeed = speed; }
  // Whole milliseconds keep the expected texts free of floating-point tails: ten frames at 60 a
  // second are 0.1666... s and are logged as "167".
  static std::string Seconds(double s) { return std::to_string(static_cast<int>(std::lround(s * 1000))); }
  std::vector<std::string> log;

 private:
  double m_length;
};

// Compares the heap blocks before and after each test. Objects local to the test body are gone by
// the time TearDown runs, so a difference points to a block that the controllers, the composition
// or the list did not release.
class CanvasControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { m_blocks = HeapBlocks(); }
  void TearDown() override { EXPECT_EQ(HeapBlocks(), m_blocks); }
  uint32_t m_blocks = 0;
};

// A composition (60 fps) whose item owns the controller.
struct Owned {
  // The composition is made from the composer and the info, so both are declared before it, and
  // they outlive it because the destructor body deletes the composition before any member goes.
  TestComposer composer;
  Info info;
  Composition* c = nullptr;
  TestItem* item = new TestItem;
  explicit Owned(S3DSceneComposer::Controller* controller) {
    c = new Composition(&composer, &info, nullptr, 0);
    // The controller finds its composition, and through it the frame rate and the editor, by way
    // of this item. A controller that belongs to no item ignores timeline calls and range
    // commands.
    c->AddItemChildOf(c, item, u"owner");
    item->AddController(controller);
  }
  // Deleting the composition also deletes the item and its controller. A controller handed to
  // Owned is therefore made with new and must not be deleted by the test.
  ~Owned() { delete c; }
};

// The transparency is rounded to a step of 256: 0.998 gives 255.49, so 255 and still drawn, while
// 0.999 gives 255.74, so 256 and skipped. Opacities multiply: 0.5 on a list already at 128 leaves
// 128 * 128 / 256 = 64 opaque steps, so 192. The last column is what the list carries during the
// draw.
TEST_F(CanvasControllerTest, TransparencyRoundsToAStepOfTheListAndOpacitiesMultiply) {
  struct Case {
    double transparency;
    bool visible;
    int32_t listBefore;
    int draws;
    int32_t during;
  } cases[] = {
      {0.0, true, 0, 1, 0},       {0.998, true, 0, 1, 255},  {0.999, true, 0, 0, -1},
      {1.5, true, 0, 0, -1},      {-0.5, true, 0, 1, 0},     {0.5, true, 128, 1, 192},
      {0.0, false, 0, 0, -1},     {0.25, true, 256, 1, 256},
      // Past the step's integer range: still not drawn.
      {16777216.0, true, 0, 0, -1}, {1e300, true, 0, 0, -1},
      // Not finite: refused, the transparency stays 0.
      {std::numeric_limits<double>::infinity(), true, 0, 1, 0},
      {std::numeric_limits<double>::quiet_NaN(), true, 0, 1, 0},
  };
  for (const Case& k : cases) {
    ProbeController probe;
    probe.SetScalar(S3DCanvasBasicController::propTransparency, k.transparency);
    probe.SetBoolean(S3DCanvasBasicController::propVisible, k.visible);
    MGLDrawImageParamList list;
    list.SetTransparency(k.listBefore);
    probe.Draw(list);
    EXPECT_EQ(probe.draws, k.draws) << k.transparency;
    EXPECT_EQ(probe.transparency, k.during) << k.transparency;
    // The list must carry its earlier transparency again, whether or not anything was drawn, since
    // it is shared with whatever is drawn next.
    EXPECT_EQ(list.GetTransparency(), k.listBefore) << k.transparency;
  }
}

// The point is taken relative to the reference point, zoomed, rotated, moved to the position and
// then put through the list's own transform. For (11, 0): relative (1, 0), zoomed to (2, 0),
// turned to (0, 2), moved to (300, 202) and finally to (305, 209). Rotating before zooming would
// give 208, so the case also fixes the order.
TEST_F(CanvasControllerTest, PlacementRotatesAndZoomsAboutTheReferencePointInsideTheListTransform) {
  ProbeController probe;
  probe.SetScalar(S3DCanvasBasicController::propRotation, 90.0);
  probe.SetVector(S3DCanvasBasicController::propZoom, S3DVector{2.0, 1.0, 1.0});
  const double center[2] = {10.0, 0.0};
  EXPECT_EQ(probe.SetVectorX(S3DCanvasBasicController::propCenter, center, sizeof center), 16u);
  probe.SetVector(S3DCanvasBasicController::propPosition, S3DVector{300.0, 200.0, 9.0});
  MGLDrawImageParamList list;
  const MGLAffine outer(1.0f, 0.0f, 0.0f, 1.0f, 5.0f, 7.0f);  // moved by (5, 7)
  list.SetTransformation(outer);
  probe.Draw(list);
  ASSERT_EQ(probe.draws, 1);
  struct Map {
    float x, y, ex, ey;
  } maps[] = {{10, 0, 305, 207}, {11, 0, 305, 209}, {10, 1, 304, 207}};
  for (const Map& m : maps) {
    const S2DFloatVector p = probe.seen.Transform(S2DFloatVector{m.x, m.y});
    EXPECT_NEAR(p.x, m.ex, 1e-4) << m.x << "," << m.y;
    EXPECT_NEAR(p.y, m.ey, 1e-4) << m.x << "," << m.y;
  }
  // The old transform is compared exactly, not within a tolerance. Undoing the placement by
  // calculation could leave small rounding errors that add up over many draws.
  const MGLAffine& after = list.Transformation();
  EXPECT_EQ(after.a11, 1.0f);
  EXPECT_EQ(after.a12, 0.0f);
  EXPECT_EQ(after.a21, 0.0f);
  EXPECT_EQ(after.a22, 1.0f);
  EXPECT_EQ(after.a13, 5.0f);
  EXPECT_EQ(after.a23, 7.0f);
}

// A reference point is two doubles, so 8 bytes or a buffer of 24 are refused with 0. Sixteen bytes
// sent to the rotation row are reported as taken, yet the reference point stays at 0: the row
// index decides what is written.
TEST_F(CanvasControllerTest, RawReferencePointTakesSixteenBytesOnly) {
  ProbeController probe;
  double xy[2] = {3.0, 4.0};
  EXPECT_EQ(probe.SetVectorX(S3DCanvasBasicController::propCenter, xy, 8), 0u);
  EXPECT_EQ(probe.SetVectorX(S3DCanvasBasicController::propRotation, xy, 16), 16u);
  EXPECT_EQ(probe.GetCenter().x, 0.0);
  EXPECT_EQ(probe.SetVectorX(S3DCanvasBasicController::propCenter, xy, 16), 16u);
  double back[2] = {0, 0};
  EXPECT_EQ(probe.GetVectorX(back, 24, S3DCanvasBasicController::propCenter), 0u);
  EXPECT_EQ(probe.GetVectorX(back, 16, S3DCanvasBasicController::propCenter), 16u);
  EXPECT_EQ(back[0], 3.0);
  EXPECT_EQ(back[1], 4.0);
  EXPECT_EQ(probe.GetPropertyCount(), S3DCanvasBasicController::kPropertyCount);
}

TEST_F(CanvasControllerTest, TheDrawerPartIsHandedOutForTheInterfaceOnly) {
  ZSLObject* made = S3DCanvasImageController::m_RuntimeClass.m_pfnCreateObject();
  ASSERT_NE(made, nullptr);
  // The factory returns the root object type, so the cast goes down in two steps, first to
  // Controller and then to the image controller.
  auto* image = static_cast<S3DCanvasImageController*>(static_cast<S3DSceneComposer::Controller*>(made));
  EXPECT_STREQ(made->GetClassName(), "MirelGL::S3DCanvasImageController");
  // The drawer interface is a second base, so its address differs from that of the controller, and
  // a cast must return that part. Classes on the main line of inheritance return the object
  // itself, and a class it does not derive from, such as the media controller, returns null.
  EXPECT_EQ(made->DynamicCast(&Drawer::m_RuntimeClass), static_cast<Drawer*>(image));
  EXPECT_EQ(made->DynamicCast(&S3DSceneComposer::Controller::m_RuntimeClass), made);
  EXPECT_EQ(made->DynamicCast(&S3DCanvasBasicController::m_RuntimeClass), made);
  EXPECT_EQ(made->DynamicCast(&S3DCanvasBasicMediaController::m_RuntimeClass), nullptr);
  EXPECT_TRUE(made->IsKindOf(&Drawer::m_RuntimeClass));
  EXPECT_EQ(image->GetKeyword(), std::u16string(u"canvas_image"));
  delete image;
}

// A keyword selects the class through the manager, and the object read back carries the same
// keyword, which ties creation and identification together. The caller owns what the manager
// makes.
TEST_F(CanvasControllerTest, ManagersCreateTheControllersByKeyword) {
  struct Case {
    const char16_t* keyword;
    const char* className;
  } cases[] = {{u"canvas_image", "MirelGL::S3DCanvasImageController"},
               {u"canvas_text", "MirelGL::S3DCanvasTextController"},
               {u"canvas_form", "MirelGL::S3DCanvasBasicFormController"}};
  S3DCompositionManager manager;
  for (const Case& k : cases) {
    S3DSceneComposer::Controller* made = manager.CreateController(k.keyword);
    ASSERT_NE(made, nullptr) << k.className;
    EXPECT_EQ(std::u16string(made->GetKeyword()), k.keyword);
    EXPECT_STREQ(made->GetClassName(), k.className);
    EXPECT_NE(made->DynamicCast(&Drawer::m_RuntimeClass), nullptr);
    delete made;
  }
}

// With 2 loops of 4 s the medium ends at 8 s, so 9 s is held at the end, 4.0, while 5 s folds to
// 1.0. A count of 0 or -1 repeats without end: 13 s folds to 1.0. One loop at exactly 4 s gives
// 4.0 and not 0. A length of 0 means no medium, and the position passes through unchanged.
TEST_F(CanvasControllerTest, MediaPositionsFoldIntoTheLoopsAndStopAtTheEnd) {
  struct Case {
    int32_t loops;
    double length, in, out;
  } cases[] = {{2, 4.0, 9.0, 4.0}, {0, 4.0, 9.0, 1.0}, {-1, 4.0, 13.0, 1.0}, {2, 4.0, 5.0, 1.0},
               {1, 4.0, 3.5, 3.5}, {1, 4.0, 4.0, 4.0}, {1, 0.0, 9.0, 9.0}};
  for (const Case& k : cases) {
    ProbeTrack track(k.length);
    track.SetInteger(S3DCanvasBasicMediaController::propLoopCount, k.loops);
    EXPECT_DOUBLE_EQ(track.WrapMediaPosition(k.in), k.out) << k.loops << " " << k.in;
  }
}

// At 60 frames a second each step is one second. Frames 120 and 180 are paused: the first logs
// "pause", the second nothing, and the position stays at 1 s. Frame 240 resumes and advances just
// the one second since frame 180, giving 2000. After the stop at frame 300 the position is still
// reported, unchanged.
TEST_F(CanvasControllerTest, PlayingStepsStartPauseResumeAndStopThePlayer) {
  auto* track = new ProbeTrack(100.0);
  Owned o(track);
  track->OnUpdateFrame(o.item, 0.0, 0);
  track->OnUpdateFrame(o.item, 60.0, 0);
  track->SetBoolean(S3DCanvasBasicMediaController::propPause, true);
  track->OnUpdateFrame(o.item, 120.0, 0);
  track->OnUpdateFrame(o.item, 180.0, 0);
  track->SetBoolean(S3DCanvasBasicMediaController::propPause, false);
  track->OnUpdateFrame(o.item, 240.0, 0);
  track->SetBoolean(S3DCanvasBasicMediaController::propPlaying, false);
  track->OnUpdateFrame(o.item, 300.0, 0);
  const std::vector<std::string> expected = {"start 0", "sync 1000", "pause", "resume", "sync 2000", "stop",
                                             "sync 2000"};
  EXPECT_EQ(track->log, expected);
  EXPECT_FALSE(track->IsStarted());
}

// A time that is not a number or infinite is no frame: it is ignored, so
// the next sound frame still advances from the last sound one. A jump to a
// time past the frame range stays finite.
TEST_F(CanvasControllerTest, HostileTimesNeitherStallNorPoisonThePosition) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double hostile : {nan, inf, -inf}) {
    // The same bad time is tried with each of the four update modes, since the modes take
    // different paths. The frame remembered before it is 0, so the step to frame 60 still gives
    // exactly one second.
    for (const intptr_t mode : {intptr_t(0), intptr_t(1), intptr_t(2), intptr_t(3)}) {
      auto* track = new ProbeTrack(100.0);
      Owned o(track);
      track->OnUpdateFrame(o.item, 0.0, 0);
      track->OnUpdateFrame(o.item, hostile, mode);
      track->OnUpdateFrame(o.item, 60.0, 0);
      const std::vector<std::string> expected = {"start 0", "sync 1000"};
      EXPECT_EQ(track->log, expected) << hostile << " mode " << mode;
      EXPECT_DOUBLE_EQ(track->GetMediaPosition(), 1.0) << hostile << " mode " << mode;
    }
  }
  // These frames are finite but do not fit a 32-bit frame number, whose largest value is
  // 2147483647. Only a finite result is required, not a particular position.
  for (const double far : {1e300, -1e300, 3e9}) {
    auto* track = new ProbeTrack(100.0);
    Owned o(track);
    track->OnUpdateFrame(o.item, far, 2);
    EXPECT_TRUE(std::isfinite(track->GetMediaPosition())) << far;
  }
}

// A speed that is no number or infinite (a pitch or play speed is stored
// as given) does not move the position: the step is skipped, and the next
// one at a usable speed goes on from where it was.
TEST_F(CanvasControllerTest, AHostileSpeedLeavesThePositionWhereItWas) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double speed : {nan, inf, -inf}) {
    auto* track = new ProbeTrack(100.0);
    Owned o(track);
    track->OnUpdateFrame(o.item, 0.0, 0);
    track->SetSpeed(speed);
    track->OnUpdateFrame(o.item, 60.0, 0);
    EXPECT_DOUBLE_EQ(track->GetMediaPosition(), 0.0) << speed;
    track->SetSpeed(1.0);
    track->OnUpdateFrame(o.item, 120.0, 0);
    // The position is 1.0 and not 2.0: the step from frame 0 to 60 is lost, but frame 60 is still
    // remembered, so the usable speed is applied to frames 60 to 120 alone.
    EXPECT_DOUBLE_EQ(track->GetMediaPosition(), 1.0) << speed;
    const std::vector<std::string> expected = {"start 0", "sync 0", "sync 1000"};
    EXPECT_EQ(track->log, expected) << speed;
  }
}

// Mode 1 moves the timeline without telling the player. Frames 0 to 90 add up to 1.5 s, and the
// track still counts as started, so a later normal update continues from there.
TEST_F(CanvasControllerTest, SettingTheTimeAdvancesThePositionWithoutTouchingThePlayer) {
  auto* track = new ProbeTrack(100.0);
  Owned o(track);
  track->OnUpdateFrame(o.item, 0.0, 0);
  track->log.clear();
  track->OnUpdateFrame(o.item, 30.0, 1);
  track->OnUpdateFrame(o.item, 90.0, 1);
  EXPECT_TRUE(track->log.empty());
  EXPECT_TRUE(track->IsStarted());
  EXPECT_DOUBLE_EQ(track->GetMediaPosition(), 1.5);
}

// On a jump the position is counted from the playing key, not from the last update: (90 - 30) / 60
// = 1 s, plus the seek position of 2 s, gives 3 s. The player is told once, with the final
// position.
TEST_F(CanvasControllerTest, AJumpResyncsFromThePlayingKeyAndTheSeekPosition) {
  auto* track = new ProbeTrack(100.0);
  Owned o(track);
  S3DSceneComposer::Sequencer* playing = track->GetOrCreateParameter(S3DCanvasBasicMediaController::propPlaying);
  ASSERT_NE(playing, nullptr);
  S3DKeyFrame key;
  key.frame = 30;
  // The key is inserted at index 0 and its value is then written by that index, so the two calls
  // belong together in this order.
  playing->InsertKeyFrame(0, key);
  playing->SetBoolean(0, true);
  track->SetScalar(S3DCanvasBasicMediaController::propSeekPos, 2.0);
  track->OnUpdateFrame(o.item, 90.0, 2);
  EXPECT_DOUBLE_EQ(track->GetMediaPosition(), 3.0);
  ASSERT_EQ(track->log.size(), 1u);
  EXPECT_EQ(track->log[0], "start 3000");
}

// An editor at a given frame that records its edit steps.
class FrameEditor : public S3DCompositionEditorInterface {
 public:
  ~FrameEditor() override = default;
  // The frame is written even when the answer is false. A caller must therefore go by the return
  // value and not by the frame it received.
  bool GetEditFrame(int32_t& f) override {
    f = frame;
    return hasFrame;
  }
  // Begin and end are logged as separate entries, so one complete edit step shows as two entries,
  // and an unclosed or nested step would show up in the log.
  void BeginEditStep(const char16_t* label) override { steps.push_back(U8(u8"begin ") + Utf8(label)); }
  void EndEditStep() override { steps.push_back("end"); }
  int32_t frame = 0;
  bool hasFrame = true;
  std::vector<std::string> steps;

 protected:
  // Parameter changes reported to the editor are ignored; the tests read the resulting keys from
  // the track's own sequences.
  void SetMatrixParameter(uint32_t, const S3DMatrix&) override {}
  void SetScalarParameter(uint32_t, double) override {}
  void SetIntegerParameter(uint32_t, int32_t) override {}
  void SetBooleanParameter(uint32_t, bool) override {}
  void SetTextParameter(uint32_t, const char16_t*) override {}
  void SetRealsParameter(uint32_t, const double*, uint32_t) override {}
  void SetVectorParameter(uint32_t, const S3DVector&) override {}
};

// The keys of a sequence as "frame:value" texts.
std::vector<std::string> BooleanKeys(S3DSceneComposer::Sequencer* s) {
  std::vector<std::string> out;
  // A null sequence gives an empty list. A parameter that no command has touched therefore
  // compares equal to {} in the tables below.
  for (uint32_t i = 0; s && i < s->GetKeyFrameCount(); ++i) {
    S3DKeyFrame key;
    s->GetKeyFrame(i, key);
    out.push_back(std::to_string(key.frame) + (s->GetBoolean(i) ? ":on" : ":off"));
  }
  return out;
}
std::vector<std::string> TextKeys(S3DSceneComposer::Sequencer* s) {
  std::vector<std::string> out;
  for (uint32_t i = 0; s && i < s->GetKeyFrameCount(); ++i) {
    S3DKeyFrame key;
    s->GetKeyFrame(i, key);
    out.push_back(std::to_string(key.frame) + ":" + Utf8(s->GetString(i)));
  }
  return out;
}

// The range commands key the media's span from the edit frame (4 s at 60
// frames a second: 240 frames) in one labelled edit step.
TEST_F(CanvasControllerTest, RangeCommandsKeyTheMediasSpanFromTheEditFrame) {
  using Media = S3DCanvasBasicMediaController;
  // Four seconds at 60 frames a second are 240 frames, so a range from frame 30 ends at 270. A
  // start at 30 also gets an "off" key at frame 0, so that the time before it is not on; a start
  // at 0 or 1 gets no such key. The play range keys the source too: empty, then the file name,
  // then empty at the end.
  struct Case {
    const char* name;
    uint32_t command;
    int32_t frame;
    std::vector<std::string> visible, playing, source;
  };
  const Case cases[] = {
      {"view range from frame 30", Media::propFitViewPos, 30, {"0:off", "30:on", "270:off"}, {}, {}},
      {"view range from frame 0", Media::propFitViewPos, 0, {"0:on", "240:off"}, {}, {}},
      {"play range from frame 30", Media::propSetPlayRange, 30, {}, {"0:off", "30:on", "270:off"},
       {"0:", "30:clip.wav", "270:"}},
      {"play range from frame 1", Media::propSetPlayRange, 1, {}, {"1:on", "241:off"}, {"1:clip.wav", "241:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* track = new ProbeTrack(4.0);
    Owned o(track);
    FrameEditor editor;
    editor.frame = c.frame;
    o.c->SetEditor(&editor);
    track->SetString(Media::propMediaSource, u"clip.wav");
    // The value passed to a command row is not looked at; the write itself triggers it.
    track->SetBoolean(c.command, false);  // a command runs whatever the value
    EXPECT_EQ(BooleanKeys(track->GetParameter(Media::propVisible)), c.visible);
    EXPECT_EQ(BooleanKeys(track->GetParameter(Media::propPlaying)), c.playing);
    EXPECT_EQ(TextKeys(track->GetParameter(Media::propMediaSource)), c.source);
    ASSERT_EQ(editor.steps.size(), 2u);
    EXPECT_EQ(editor.steps[0], c.command == Media::propFitViewPos ? U8(u8"begin メディア表示区間を設定")
                                                                   : U8(u8"begin メディア再生区間を生成"));
    // The editor was declared after the composition's owner and so is destroyed first. It has to
    // be taken off here, or the composition would keep a pointer to a dead editor while it is torn
    // down.
    o.c->SetEditor(nullptr);
  }
}

// A second view range keys from the playing key at or before the edit
// frame; the track's getters read the keys back frame by frame.
TEST_F(CanvasControllerTest, AViewRangeStartsAtThePlayingKeyAndReadsBackThroughTheGetters) {
  using Media = S3DCanvasBasicMediaController;
  // Two seconds are 120 frames, so the play range covers 100 to 220. The view command is given at
  // frame 150 but uses the playing key at 100, so both ranges match instead of the view starting
  // 50 frames late.
  auto* track = new ProbeTrack(2.0);
  Owned o(track);
  FrameEditor editor;
  o.c->SetEditor(&editor);
  editor.frame = 100;
  track->SetBoolean(Media::propSetPlayRange, true);  // playing 100 .. 220
  editor.frame = 150;
  track->SetBoolean(Media::propFitViewPos, true);  // from the playing key at 100
  EXPECT_EQ(BooleanKeys(track->GetParameter(Media::propVisible)),
            (std::vector<std::string>{"0:off", "100:on", "220:off"}));
  struct Row {
    double frame;
    bool visible;
    bool playing;
  };
  // The end of a range is exclusive: frame 219 is still on and frame 220 is off.
  for (const Row& r : {Row{50, false, false}, Row{100, true, true}, Row{219, true, true}, Row{220, false, false}}) {
    track->ApplyParameters(r.frame, 1);
    EXPECT_EQ(track->GetBoolean(Media::propVisible), r.visible) << r.frame;
    EXPECT_EQ(track->GetBoolean(Media::propPlaying), r.playing) << r.frame;
  }
  o.c->SetEditor(nullptr);
}

// Playback follows the keyed play range: started at its first frame,
// stopped at its end.
TEST_F(CanvasControllerTest, APlayRangeStartsAndStopsThePlayer) {
  using Media = S3DCanvasBasicMediaController;
  // The keys put the playing state at frames 60 to 120. Before the start the position stays at 0
  // and is only synchronised; frame 90 is half a second in.
  auto* track = new ProbeTrack(1.0);
  Owned o(track);
  FrameEditor editor;
  editor.frame = 60;
  o.c->SetEditor(&editor);
  track->SetBoolean(Media::propSetPlayRange, true);  // playing 60 .. 120
  for (double frame : {0.0, 30.0, 60.0, 90.0, 120.0, 150.0}) {
    // The keyed values must be applied before the update of the same frame. In the other order the
    // update would see the playing state of the frame before, and the start and stop would come
    // one step late.
    track->ApplyParameters(frame, 0);
    track->OnUpdateFrame(o.item, frame, 0);
  }
  // Stopped at frame 120 where it was: half a second in.
  const std::vector<std::string> expected = {"sync 0", "sync 0", "start 0", "sync 500", "stop", "sync 500",
                                             "sync 500"};
  EXPECT_EQ(track->log, expected);
  o.c->SetEditor(nullptr);
}

// Spans at the ends of the frame range and media far longer than it: the
// keys stay inside the range (the end held to its last frame), in order.
TEST_F(CanvasControllerTest, RangeCommandsAtTheEndsOfTheFrameRangeStayInsideIt) {
  using Media = S3DCanvasBasicMediaController;
  // An end past the range is held at 2147483647. When the start is already that frame, the end key
  // lands on the same frame and takes the start's place, so just "off" remains there. From the
  // lowest frame the end is -2147483648 + 240 = -2147483408, and no "off" key at frame 0 is added,
  // as the start lies before it.
  struct Case {
    const char* name;
    int32_t frame;
    double length;
    std::vector<std::string> playing;
  };
  const Case cases[] = {
      {"a medium longer than the range", 10, 1e300, {"0:off", "10:on", "2147483647:off"}},
      {"the last frame", INT32_MAX, 4.0, {"0:off", "2147483647:off"}},
      {"the first frame", INT32_MIN, 4.0, {"-2147483648:on", "-2147483408:off"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* track = new ProbeTrack(c.length);
    Owned o(track);
    FrameEditor editor;
    editor.frame = c.frame;
    o.c->SetEditor(&editor);
    track->SetBoolean(Media::propSetPlayRange, true);
    EXPECT_EQ(BooleanKeys(track->GetParameter(Media::propPlaying)), c.playing);
    EXPECT_EQ(editor.steps.size(), 2u);
    o.c->SetEditor(nullptr);
  }
}

// A medium shorter than one frame (a click of 10 ms at 60 frames a second)
// still gets a span of one frame: its end key never takes the place of its
// start key, which would leave it hidden and silent.
TEST_F(CanvasControllerTest, RangeCommandsGiveAMediumShorterThanAFrameOneFrame) {
  using Media = S3DCanvasBasicMediaController;
  // A length of 0.01 s at 60 frames a second is 0.6 of a frame, which is raised to one: from frame
  // 30 the end is 31, and from frame -5 it is -4.
  struct Case {
    const char* name;
    uint32_t command;
    int32_t frame;
    std::vector<std::string> visible, playing;
  };
  const Case cases[] = {
      {"view range from frame 30", Media::propFitViewPos, 30, {"0:off", "30:on", "31:off"}, {}},
      {"view range from frame 0", Media::propFitViewPos, 0, {"0:on", "1:off"}, {}},
      {"play range from frame 30", Media::propSetPlayRange, 30, {}, {"0:off", "30:on", "31:off"}},
      {"play range from frame -5", Media::propSetPlayRange, -5, {}, {"-5:on", "-4:off"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto* track = new ProbeTrack(0.01);
    Owned o(track);
    FrameEditor editor;
    editor.frame = c.frame;
    o.c->SetEditor(&editor);
    track->SetString(Media::propMediaSource, u"click.wav");
    track->SetBoolean(c.command, true);
    EXPECT_EQ(BooleanKeys(track->GetParameter(Media::propVisible)), c.visible);
    EXPECT_EQ(BooleanKeys(track->GetParameter(Media::propPlaying)), c.playing);
    // Reading the value at the first frame shows that the start key really takes effect there,
    // beyond just being present in the list.
    if (c.command == Media::propSetPlayRange) {
      track->ApplyParameters(double(c.frame), 1);
      EXPECT_TRUE(track->GetBoolean(Media::propPlaying)) << "on at its first frame";
    }
    o.c->SetEditor(nullptr);
  }
}

// Without an editor, an edit frame or a media length the commands change
// nothing and open no step.
TEST_F(CanvasControllerTest, RangeCommandsNeedAnEditorWithAFrameAndAMediaLength) {
  using Media = S3DCanvasBasicMediaController;
  // Each case lacks exactly one requirement: the editor, its frame, or a usable media length (0
  // and not-a-number both count as none).
  struct Case {
    const char* name;
    bool editor;
    bool frame;
    double length;
  };
  for (const Case& c : {Case{"no editor", false, true, 4.0}, Case{"no edit frame", true, false, 4.0},
                        Case{"no media", true, true, 0.0}, Case{"a length that is no number", true, true, NAN}}) {
    SCOPED_TRACE(c.name);
    auto* track = new ProbeTrack(c.length);
    Owned o(track);
    FrameEditor editor;
    editor.hasFrame = c.frame;
    if (c.editor) o.c->SetEditor(&editor);
    track->SetBoolean(Media::propFitViewPos, true);
    track->SetBoolean(Media::propSetPlayRange, true);
    // Null means that the parameter's sequence was not even created, so a refused command leaves
    // no empty sequence behind.
    EXPECT_EQ(track->GetParameter(Media::propVisible), nullptr);
    EXPECT_EQ(track->GetParameter(Media::propPlaying), nullptr);
    EXPECT_TRUE(editor.steps.empty());
    o.c->SetEditor(nullptr);
  }
  // A controller of no item: nothing either.
  ProbeTrack alone(4.0);
  // The editor is reached through the item and its composition, so a controller on its own has
  // nowhere to take an edit frame from.
  alone.SetBoolean(Media::propSetPlayRange, true);
  EXPECT_EQ(alone.GetParameter(Media::propPlaying), nullptr);
}

// A stop is passed on only while the track is running, so the first StopItem logs nothing, and
// StartItem does not start the player itself. As the playing state is still set, the update at
// frame 10 starts it again at 10 / 60 s, logged as 167. Mode 3 at frame 20 stops it and
// synchronises to 20 / 60 s, logged as 333.
TEST_F(CanvasControllerTest, ResetStopsAndSyncsAndStopItemStopsOnlyARunningTrack) {
  auto* track = new ProbeTrack(100.0);
  Owned o(track);
  track->OnExtendNotify(u"StopItem", nullptr, 0, nullptr);
  EXPECT_TRUE(track->log.empty());
  track->OnUpdateFrame(o.item, 0.0, 0);
  track->OnExtendNotify(u"StartItem", nullptr, 0, nullptr);
  track->OnExtendNotify(u"StopItem", nullptr, 0, nullptr);
  EXPECT_FALSE(track->IsStarted());
  // Without a playing key a resync counts from frame 0 at the seek position.
  track->OnUpdateFrame(o.item, 10.0, 0);
  track->OnUpdateFrame(o.item, 20.0, 3);
  const std::vector<std::string> expected = {"start 0", "stop", "start 167", "stop", "sync 333"};
  EXPECT_EQ(track->log, expected);
}

TEST_F(CanvasControllerTest, WithoutACompositionTheTimelineIsIgnoredAndSourcesReopenOnChange) {
  ProbeTrack track;
  track.OnUpdateFrame(nullptr, 60.0, 0);
  EXPECT_TRUE(track.log.empty());
  track.SetString(S3DCanvasBasicMediaController::propMediaSource, u"a.wav");
  // Setting the same source again does not open the medium a second time, so the log holds one
  // entry. Of the three notifications that follow, two open it again, which makes three in all.
  track.SetString(S3DCanvasBasicMediaController::propMediaSource, u"a.wav");
  EXPECT_EQ(track.log.size(), 1u);
  track.Notify(nullptr, nullptr, 0x2);
  track.Notify(nullptr, nullptr, 0x4);
  track.Notify(nullptr, nullptr, 0x1);
  EXPECT_EQ(track.log.size(), 3u);
  EXPECT_EQ(std::u16string(track.GetString(S3DCanvasBasicMediaController::propMediaSource)), u"a.wav");
}

// An image resource of a size with an origin.
MGLImage* MakeImage(int32_t w, int32_t h, int32_t ox, int32_t oy) {
  auto* image = new MGLImage;
  // A non-fatal check is used because a fatal one returns without a value and does not compile in
  // a function that returns a pointer. The caller passes the image on to the resources, which then
  // own it.
  EXPECT_EQ(image->CreateImage(w, h, formatARGB, 32, 0), 0);
  image->SetImageOrigin(ox, oy);
  return image;
}

// The effect adds its bits to a common base of 0x100: multiply adds 0x820000, add adds 0x800000,
// and smoothing adds 0x10. Only an effect sets the colour parameter, so "no" and an unknown
// keyword leave it at 0 even though an effect colour is set.
TEST_F(CanvasControllerTest, ColourEffectsSetThePaintFlagsAndColour) {
  struct Case {
    const char16_t* effect;
    bool smoothing;
    uint32_t flags, colour;
  } cases[] = {{u"mul", true, 0x820110, 0xFF0000}, {u"add", true, 0x800110, 0xFF0000},
               {u"no", true, 0x110, 0},           {u"mul", false, 0x820100, 0xFF0000},
               {u"bogus", false, 0x100, 0}};
  for (const Case& k : cases) {
    auto* controller = new S3DCanvasImageController;
    Owned o(controller);
    o.composer.GetAssets().AddResource(u"pic", MakeImage(8, 8, 0, 0), u"image", u"", u"", nullptr);
    controller->SetString(S3DCanvasImageController::propImage, u"pic");
    controller->SetString(S3DCanvasImageController::propColorEffect, k.effect);
    controller->SetBoolean(S3DCanvasImageController::propSmoothing, k.smoothing);
    controller->SetVector(S3DCanvasImageController::propEffectColor, S3DVector{255.0, 0.0, 0.0});
    MGLDrawImageParamList list;
    static_cast<Drawer*>(controller)->Draw(list);
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.Params()[0].nFlags, k.flags) << std::u16string(k.effect).size();
    EXPECT_EQ(list.Params()[0].rgbColorParam, k.colour);
    // The list refers to the very image the controller holds, not to a copy.
    EXPECT_EQ(list.Images()[0], controller->GetImage());
  }
}

// The controller remembers the name it last resolved and compares it before looking up again, so
// an equal name keeps the old image. Notification bit 0x1 forces a new look-up and bit 0x2 does
// not. A name that is not found clears the image, and the draw then adds nothing to the list.
TEST_F(CanvasControllerTest, TheSameNameIsNotLookedUpAgainAndOnlyBitOneResolvesAnew) {
  auto* controller = new S3DCanvasImageController;
  Owned o(controller);
  S3DSceneComposer::ResourceAssets& assets = o.composer.GetAssets();
  assets.AddResource(u"pic", MakeImage(4, 4, 0, 0), u"image", u"", u"", nullptr);
  controller->SetString(S3DCanvasImageController::propImage, u"pic");
  MGLImageObject* first = controller->GetImage();
  ASSERT_NE(first, nullptr);
  // The name now holds another image; only a new look-up finds it.
  assets.AddResource(u"pic", MakeImage(6, 6, 0, 0), u"image", u"", u"", nullptr);
  MGLImageObject* second = assets.GetImage(u"pic");
  ASSERT_NE(second, first);
  controller->SetString(S3DCanvasImageController::propImage, u"pic");
  EXPECT_EQ(controller->GetImage(), first);
  controller->Notify(nullptr, o.item, 0x2);
  EXPECT_EQ(controller->GetImage(), first);
  controller->Notify(nullptr, o.item, 0x1);
  EXPECT_EQ(controller->GetImage(), second);
  controller->SetString(S3DCanvasImageController::propImage, u"missing");
  EXPECT_EQ(controller->GetImage(), nullptr);
  MGLDrawImageParamList list;
  static_cast<Drawer*>(controller)->Draw(list);
  EXPECT_EQ(list.GetCount(), 0u);
}

// A resource removed or replaced while the controller shows it: the image
// stays alive until the controller resolves its name anew, so a draw never
// hands the list a freed image.
TEST_F(CanvasControllerTest, AnImageRemovedFromTheResourcesStaysAliveUntilResolvedAnew) {
  struct Case {
    bool replace;  // else removed
  } cases[] = {{false}, {true}};
  for (const Case& k : cases) {
    auto* controller = new S3DCanvasImageController;
    Owned o(controller);
    S3DSceneComposer::ResourceAssets& assets = o.composer.GetAssets();
    assets.AddResource(u"pic", MakeImage(4, 4, 0, 0), u"image", u"", u"", nullptr);
    controller->SetString(S3DCanvasImageController::propImage, u"pic");
    ASSERT_NE(controller->GetImage(), nullptr);
    if (k.replace) {
      assets.AddResource(u"pic", MakeImage(6, 6, 0, 0), u"image", u"", u"", nullptr);
    } else {
      assets.RemoveResource(u"pic");
    }
    MGLDrawImageParamList list;
    static_cast<Drawer*>(controller)->Draw(list);
    ASSERT_EQ(list.GetCount(), 1u);
    MGLImageInfo info;
    ASSERT_EQ(list.Images()[0]->GetImageInfo(&info), 0);
    // A width of 4 shows that the list still got the first image: in the replacing case the name
    // already stands for the one of 6 x 6.
    EXPECT_EQ(info.width, 4);
    // Only the new look-up lets the removed image go.
    const uint32_t held = HeapBlocks();
    controller->Notify(nullptr, o.item, 0x1);
    EXPECT_LT(HeapBlocks(), held) << "the shown image went with its resource";
    EXPECT_EQ(controller->GetImage() != nullptr, k.replace);
  }
}

// The command puts the reference point at the image's origin and moves the position by the same
// amount: the origin (16, 8) turns (100, 50) into (116, 58). Changing only one of the two would
// make the picture jump. Without an image there is no origin, and the command does nothing.
TEST_F(CanvasControllerTest, ReferenceCentreCommandKeepsTheImageInPlace) {
  auto* controller = new S3DCanvasImageController;
  Owned o(controller);
  o.composer.GetAssets().AddResource(u"pic", MakeImage(32, 16, 16, 8), u"image", u"", u"", nullptr);
  controller->SetBoolean(S3DCanvasImageController::propRefCenter, true);  // no image yet: nothing
  EXPECT_EQ(controller->GetCenter().x, 0.0);
  controller->SetString(S3DCanvasImageController::propImage, u"pic");
  controller->SetVector(S3DCanvasBasicController::propPosition, S3DVector{100.0, 50.0, 0.0});
  controller->SetBoolean(S3DCanvasImageController::propRefCenter, false);
  EXPECT_EQ(controller->GetCenter().x, 16.0);
  EXPECT_EQ(controller->GetCenter().y, 8.0);
  S3DVector p;
  controller->GetVector(p, S3DCanvasBasicController::propPosition);
  EXPECT_EQ(p.x, 116.0);
  EXPECT_EQ(p.y, 58.0);
  EXPECT_EQ(p.z, 0.0);
}

TEST_F(CanvasControllerTest, EffectKeywordsAndColourReadBack) {
  S3DCanvasImageController controller;
  EXPECT_EQ(std::u16string(controller.GetString(S3DCanvasImageController::propColorEffect)), u"no");
  controller.SetString(S3DCanvasImageController::propColorEffect, u"add");
  // An unknown keyword is ignored and the effect stays at "add"; it does not fall back to "no".
  controller.SetString(S3DCanvasImageController::propColorEffect, u"none of them");
  EXPECT_EQ(std::u16string(controller.GetString(S3DCanvasImageController::propColorEffect)), u"add");
  S3DVector c;
  controller.GetVector(c, S3DCanvasImageController::propEffectColor);
  EXPECT_EQ(c.x, 128.0);
  controller.SetVector(S3DCanvasImageController::propEffectColor, S3DVector{300.0, 10.4, -5.0});
  // Each channel is rounded and held within 0 to 255: 300 gives 0xFF, 10.4 gives 0x0A and -5 gives
  // 0.
  EXPECT_EQ(controller.GetEffectColor(), 0xFF0A00u);
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(controller.GetChoiceList(S3DCanvasImageController::propColorEffect, names));
  ASSERT_EQ(names.GetLength(), 3u);
  EXPECT_TRUE(*names[1] == u"mul");
  EXPECT_TRUE(controller.GetChoiceList(S3DCanvasImageController::propImage, names));
  EXPECT_FALSE(controller.GetChoiceList(S3DCanvasImageController::propSmoothing, names));
}

}  // namespace

namespace s3d_canvas_controllers_test {

using Text = S3DCanvasTextController;

// The letterer's own box of a text in the controller's default layout.
MGLImageRect LetteredBox(const char16_t* text, int32_t lineWidth = 10000) {
  MGLFont font;
  // Font, line width and decoration repeat the controller's default values. If those defaults
  // change, these have to follow, or the size comparisons below fail for no fault of the layout.
  font.CreateFont(MGLFontStyle{0, 16, u"Default"});
  MGLLetteringContext context;
  context.rectWritable = MGLImageBounds{0, 0, lineWidth, 32767};
  MGLLetterer letterer;
  letterer.Layout(&font, &context, text);
  MGLLetterer::Decoration decoration;
  decoration.rgbaBorder = 0xFF000000;
  decoration.rgbaBorder2 = 0xFFFFFFFF;
  decoration.ptShadow = MGLPoint(1, 1);
  // The decoration is applied to the laid-out letters before the box is read, so the box includes
  // whatever the decoration adds to it.
  letterer.DecorateLetters(decoration, 0, -1);
  return letterer.GetLettersRect();
}

MGLImageInfo InfoOf(MGLImageObject* image) {
  MGLImageInfo info;
  // A null image gives an info in its initial state, so a caller can compare sizes without
  // checking the pointer first.
  if (image) image->GetImageInfo(&info);
  return info;
}

// Draws through the drawer; the list's draw count.
uint32_t DrawOnce(Text& text) {
  MGLDrawImageParamList list;
  // Drawing is also what builds the text image when something has changed. A test that looks at
  // the image has to draw first.
  static_cast<Drawer&>(text).Draw(list);
  return list.GetCount();
}

// Setting up the controller builds nothing, and with an empty text a draw does not either, so the
// build count is still 0 after it. The values read back are the defaults that LetteredBox relies
// on.
TEST_F(CanvasControllerTest, ANewTextControllerDrawsNothing) {
  Text text;
  EXPECT_EQ(DrawOnce(text), 0u);
  EXPECT_EQ(text.GetBuildCount(), 0u);
  EXPECT_EQ(std::u16string(text.GetString(Text::propFont)), u"Default");
  EXPECT_EQ(std::u16string(text.GetString(Text::propTextUsage)), u"plain");
  EXPECT_EQ(std::u16string(text.GetString(Text::propTextAlign)), u"left");
  EXPECT_EQ(text.GetInteger(Text::propLineWidth), 10000);
  EXPECT_EQ(text.GetInteger(Text::propShadowOffsetX), 1);
  EXPECT_TRUE(text.GetBoolean(Text::propVertCenter));
  EXPECT_DOUBLE_EQ(text.GetScalar(Text::propPitchScale), 1.0);
  S3DVector c;
  text.GetVector(c, Text::propGradationColor);
  EXPECT_EQ(c.x, 0.0);
  EXPECT_EQ(c.y, 255.0);
  EXPECT_EQ(c.z, 255.0);
  EXPECT_EQ(text.GetPropertyCount(), 30u);
}

// The image is the box with one pixel added on each side, hence the 2 in width and height. For a
// box at x = 0 that is 8 wide, the image is 10 wide, and the horizontal origin is 1 for left, 10
// for right and 4 for centre.
TEST_F(CanvasControllerTest, OneLetterGivesItsBoxPlusAPixelEachWayWithTheOriginAtTheLeftMiddle) {
  const MGLImageRect box = LetteredBox(u"A");
  ASSERT_GT(box.w, 0);
  ASSERT_GT(box.h, 0);
  struct Case {
    const char16_t* align;
    bool centre;
    int32_t ox, oy;
  } cases[] = {{u"left", true, 1 - box.x, box.h / 2},
               {u"right", true, box.w + 2, box.h / 2},
               {u"center", false, box.w / 2, 1 - box.y}};
  for (const Case& k : cases) {
    Text text;
    text.SetString(Text::propText, u"A");
    text.SetString(Text::propTextAlign, k.align);
    text.SetBoolean(Text::propVertCenter, k.centre);
    MGLDrawImageParamList list;
    static_cast<Drawer&>(text).Draw(list);
    ASSERT_EQ(list.GetCount(), 1u);
    const MGLImageInfo info = InfoOf(text.GetTextImage());
    EXPECT_EQ(info.width, box.w + 2);
    EXPECT_EQ(info.height, box.h + 2);
    EXPECT_EQ(info.ptOrigin.x, k.ox) << std::u16string(k.align).size();
    EXPECT_EQ(info.ptOrigin.y, k.oy);
    EXPECT_EQ(list.Params()[0].nFlags, uint32_t(paintDelayable | paintSmoothStretch));
    // The image is painted at minus its origin, which puts the origin at the controller's own zero
    // point. Placement and alignment therefore stay independent of the size of the text.
    EXPECT_EQ(list.Params()[0].ptPaint.x, -k.ox);
    EXPECT_EQ(list.Params()[0].ptPaint.y, -k.oy);
  }
}

TEST_F(CanvasControllerTest, ShadowAlphaRoundsHalfToEvenAndOnlyANonZeroShadowSetsItsFlag) {
  struct Case {
    double alpha;
    S3DVector colour;
    uint32_t stored;
    bool flag;
  } cases[] = {{0.5, {0, 0, 0}, 128, true},   {2.0, {0, 0, 0}, 255, true}, {-1.0, {0, 0, 0}, 0, false},
               {0.0, {0, 0, 1}, 0, true},     {0.0, {0, 0, 0}, 0, false},  {0.5 / 255, {0, 0, 0}, 0, false},
               {1.5 / 255, {0, 0, 0}, 2, true}};
  for (const Case& k : cases) {
    Text text;
    text.SetVector(Text::propShadowColor, k.colour);
    text.SetScalar(Text::propShadowAlpha, k.alpha);
    EXPECT_EQ(text.GetDecoration().rgbaShadow >> 24, k.stored) << k.alpha;
    // The value read back is the stored step, not the number given: 0.5 returns as 128 / 255,
    // about 0.502.
    EXPECT_DOUBLE_EQ(text.GetScalar(Text::propShadowAlpha), k.stored / 255.0);
    EXPECT_EQ((text.GetDecorationFlags() & MGLLetterer::Decoration::flagShadow) != 0, k.flag) << k.alpha;
  }
  Text text;  // the colour keeps the alpha and the alpha keeps the colour
  text.SetScalar(Text::propShadowAlpha, 1.0);
  text.SetVector(Text::propShadowColor, S3DVector{16, 32, 48});
  EXPECT_EQ(text.GetDecoration().rgbaShadow, 0xFF102030u);
  text.SetVector(Text::propBorderColor1, S3DVector{1, 2, 3});
  EXPECT_EQ(text.GetDecoration().rgbaBorder, 0xFF010203u);
  text.SetInteger(Text::propBorderWidth2, 2);
  text.SetBoolean(Text::propUseGradation, true);
  // The first border has been given a colour but no width, so its flag stays off; the second
  // border has a width of 2 and is flagged.
  EXPECT_EQ(text.GetDecorationFlags(), uint32_t(MGLLetterer::Decoration::flagShadow |
                                                MGLLetterer::Decoration::flagBorder2 |
                                                MGLLetterer::Decoration::flagGradation));
}

// The texts are compared by the size of their images, using the box of the text they should turn
// into. An escape that is not known, \q, keeps its backslash, and "plain" leaves \n as two visible
// characters.
TEST_F(CanvasControllerTest, EscapesAreDecodedOnlyForCStrings) {
  struct Case {
    const char16_t* text;
    const char16_t* usage;
    const char16_t* laidOut;
  } cases[] = {{u"a\\nb", u"c_string", u"a\nb"},
               {u"a\\nb", u"plain", u"a\\nb"},
               {u"\\x263a\\q", u"c_string", u"\u263A\\q"}};
  for (const Case& k : cases) {
    Text text;
    text.SetString(Text::propText, k.text);
    text.SetString(Text::propTextUsage, k.usage);
    DrawOnce(text);
    const MGLImageRect box = LetteredBox(k.laidOut);
    const MGLImageInfo info = InfoOf(text.GetTextImage());
    EXPECT_EQ(info.width, box.w + 2) << std::u16string(k.usage).size();
    EXPECT_EQ(info.height, box.h + 2) << std::u16string(k.usage).size();
  }
  // Two lines stand higher than one.
  EXPECT_GT(LetteredBox(u"a\nb").h, LetteredBox(u"a\\nb").h);
}

// Texts outside the common plane, lone halves of a pair and escapes cut
// short, with hostile sizes: each draws at most once and leaves no block.
TEST_F(CanvasControllerTest, HostileTextsAndSizesDrawAtMostOnce) {
  // The lone halves are put together character by character, as a string literal cannot name them.
  // The closing 0 is needed because the text is passed as a terminated string.
  const char16_t lone[] = {u'a', char16_t(0xD800), u'b', char16_t(0xDC00), 0};
  const char16_t* texts[] = {u"\\U0001F600\\u00e9 \U0001F600", lone, u"\\", u"a\\x", u"\\u12", u"\\U0011FFFF",
                             u"\\777\\x\\", u"\\\\\\"};
  const int32_t sizes[] = {16, 0, -40};
  const int32_t widths[] = {400, 0, -1};
  for (const char16_t* t : texts)
    for (const char16_t* usage : {u"c_string", u"plain"})
      for (const int32_t size : sizes)
        for (const int32_t width : widths) {
          Text text;
          text.SetString(Text::propTextUsage, usage);
          text.SetInteger(Text::propFontSize, size);
          text.SetInteger(Text::propLineWidth, width);
          text.SetString(Text::propText, t);
          EXPECT_LE(DrawOnce(text), 1u) << size << " " << width;
          // Sizes and widths of zero or less may or may not give an image, and both are accepted.
          // If there is one, it must have a width between 1 and 16384.
          if (MGLImage* image = text.GetTextImage()) {
            const MGLImageInfo info = InfoOf(image);
            EXPECT_GT(info.width, 0);
            EXPECT_LE(info.width, 16384);
          }
        }
}

TEST_F(CanvasControllerTest, UnchangedValuesDoNotRebuildAndAnEmptyTextRemovesTheImage) {
  Text text;
  text.SetString(Text::propText, u"A");
  DrawOnce(text);
  EXPECT_EQ(text.GetBuildCount(), 1u);
  // Each setter is given the value it already holds, or one it refuses, such as the alignment
  // "nowhere". None of them may mark the text as changed. Visibility affects the draw but not the
  // picture, so switching it off and on costs no rebuild either.
  text.SetString(Text::propText, u"A");
  text.SetString(Text::propFont, u"Default");
  text.SetInteger(Text::propFontSize, 16);
  text.SetVector(Text::propTextColor, S3DVector{255, 255, 255});
  text.SetScalar(Text::propShadowAlpha, 0.0);
  text.SetScalar(Text::propPitchScale, 1.0);
  text.SetString(Text::propTextAlign, u"nowhere");
  text.SetBoolean(Text::propVisible, false);
  text.SetBoolean(Text::propVisible, true);
  EXPECT_FALSE(text.IsDirty());
  EXPECT_EQ(DrawOnce(text), 1u);
  EXPECT_EQ(text.GetBuildCount(), 1u);
  text.SetInteger(Text::propFontSize, 24);
  EXPECT_EQ(DrawOnce(text), 1u);
  EXPECT_EQ(text.GetBuildCount(), 2u);
  // The image is dropped at the draw after the text became empty, not in the setter, so the
  // pointer must be read after the draw.
  text.SetString(Text::propText, u"");
  EXPECT_EQ(DrawOnce(text), 0u);
  EXPECT_EQ(text.GetTextImage(), nullptr);
}

TEST_F(CanvasControllerTest, ATextBoxPastTheBufferLimitMakesNoImage) {
  // A short text on a very wide line still fits; a long one on it does not,
  // even where the image layer would still make the image (its own limit is
  // twice as wide).
  Text fits;
  fits.SetInteger(Text::propLineWidth, 100000);
  fits.SetString(Text::propText, u"A");
  EXPECT_EQ(DrawOnce(fits), 1u);
  std::u16string longText(1200, u'W');
  const MGLImageRect box = LetteredBox(longText.c_str(), 100000);
  // These two checks make sure the case tests the right limit: the box has to be wider than 16384,
  // and the image layer must still accept it, so the refusal can only come from the controller.
  ASSERT_GT(box.w, 16384);
  MGLImage image;
  ASSERT_EQ(image.CreateImage(box.w + 2, box.h + 2, formatARGB, 32, 0), 0);
  Text wide;
  wide.SetInteger(Text::propLineWidth, 100000);
  wide.SetString(Text::propText, longText.c_str());
  EXPECT_EQ(DrawOnce(wide), 0u);
  EXPECT_EQ(wide.GetTextImage(), nullptr);
  // An attempt that produces no image still counts as a build.
  EXPECT_EQ(wide.GetBuildCount(), 1u);
}

// The two built-in font names come first, and fonts after them may vary, so only a minimum length
// is checked. The list is emptied in between, so that the count of three belongs to the alignments
// alone.
TEST_F(CanvasControllerTest, TextChoiceListsAndCaptions) {
  Text text;
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(text.GetChoiceList(Text::propFont, names));
  ASSERT_GE(names.GetLength(), 2u);
  EXPECT_TRUE(*names[0] == u"Default");
  EXPECT_TRUE(*names[1] == u"FixedDefault");
  names.SetLength(0);
  EXPECT_TRUE(text.GetChoiceList(Text::propTextAlign, names));
  ASSERT_EQ(names.GetLength(), 3u);
  EXPECT_TRUE(*names[2] == u"center");
  EXPECT_FALSE(text.GetChoiceList(Text::propText, names));
  EXPECT_EQ(std::u16string(text.GetGroupCaption(3)), u"文字配置設定");
  EXPECT_EQ(text.GetGroupCaption(4), nullptr);
}

}  // namespace

namespace s3d_canvas_controllers_test {

using Form = S3DCanvasBasicFormController;

// Records what reaches a form item.
class ItemProbe : public MGLBasicForm::ItemInteractive {
 public:
  // The item and the position are not recorded, only the kind of event and the button, so the log
  // shows what was delivered and in which order. The two button handlers return true, meaning
  // handled.
  void OnMouseMove(MGLBasicForm::Item*, const S2DFloatVector&) override { log.push_back("move"); }
  void OnMouseLeave(MGLBasicForm::Item*) override { log.push_back("leave"); }
  bool OnButtonDown(MGLBasicForm::Item*, const S2DFloatVector&, int32_t b) override {
    log.push_back("down " + std::to_string(b));
    return true;
  }
  bool OnButtonUp(MGLBasicForm::Item*, const S2DFloatVector&, int32_t b) override {
    log.push_back("up " + std::to_string(b));
    return true;
  }
  std::vector<std::string> log;
};

// A composition whose composer holds the form resource "forms" with the
// description "F" (at (10, 20), 48 x 32) holding one hit-enabled image item.
struct FormScene {
  // The form controller is made first because the next member takes it; from then on the
  // composition owns it, and the plain pointer is just for access.
  Form* form = new Form;
  Owned owned{form};
  MGLImage picture;
  ItemProbe probe;
  FormScene() {
    auto* parser = new MGLBasicFormParser;
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<qln4_basic_form><forms>"
        "<form id=\"F\" x=\"10\" y=\"20\" width=\"48\" height=\"32\"><image id=\"i\" x=\"0\" y=\"0\"/></form>"
        "<form id=\"G\"/></forms></qln4_basic_form>";
    MSystem::SByteBuffer file;
    // The length has to be set before the bytes are written, so that the buffer has room for the
    // whole text.
    file.SetLength(static_cast<uint32_t>(xml.size()));
    file.WriteAt(0, xml.data(), static_cast<uint32_t>(xml.size()));
    EXPECT_EQ(parser->LoadForm(&file), 0);
    owned.composer.GetAssets().AddResource(u"forms", parser, u"basic_form", u"", u"", nullptr);
    picture.CreateImage(12, 10, formatARGB, 32, 0);
  }
  // Builds "F" and readies its item for input.
  void Build() {
    // The form is built once both the resource and the id are known. Its item has no picture at
    // first, and it must also be enabled for hits, or the input tests would not reach the
    // listener.
    form->SetString(Form::propFormResource, u"forms");
    form->SetString(Form::propFormId, u"F");
    ASSERT_NE(form->GetForm(), nullptr);
    auto* item = zsl_cast<MGLBasicForm::Image>(form->GetForm()->FindItem(u"i"));
    ASSERT_NE(item, nullptr);
    item->SetImage(&picture);
    item->EnableHit(true);
    item->SetListener(&probe);
  }
  Drawer& drawer() { return *form; }
};

TEST_F(CanvasControllerTest, AFormStopsDrawingBeforeItStopsTakingInput) {
  struct Case {
    double transparency;
    bool visible;
    uint32_t drawn;
    bool hit;
  } cases[] = {{0.0, true, 1, true}, {0.9985, true, 0, true}, {0.999, true, 0, false}, {0.0, false, 0, false}};
  for (const Case& k : cases) {
    FormScene scene;
    scene.Build();
    scene.form->SetScalar(S3DCanvasBasicController::propTransparency, k.transparency);
    scene.form->SetBoolean(S3DCanvasBasicController::propVisible, k.visible);
    MGLDrawImageParamList list;
    scene.drawer().Draw(list);
    EXPECT_EQ(list.GetCount(), k.drawn) << k.transparency;
    const MGLDoublePoint at{2.0, 2.0};
    EXPECT_EQ(scene.drawer().HitTest(&at), k.hit) << k.transparency;
    EXPECT_EQ(scene.drawer().OnMouseButtonDown(S2DFloatVector{2, 2}, 1), k.hit) << k.transparency;
    // The picture is 12 x 10, so (2, 2) is on it and (40, 40) is not, although that point is still
    // within the form's width of 48.
    const MGLDoublePoint off{40.0, 40.0};
    EXPECT_FALSE(scene.drawer().HitTest(&off));
  }
}

// The move puts the pointer on the item, so that there is something to leave. Once the form is
// hidden, the release of button 1 is refused and does not show in the log, but the leave is passed
// on, so the item does not stay in its hovered state.
TEST_F(CanvasControllerTest, AReleaseReachesTheReleaseHandlingAndAHiddenFormStillHearsTheLeave) {
  FormScene scene;
  scene.Build();
  const S2DFloatVector at{2, 2};
  EXPECT_TRUE(scene.drawer().OnMouseMove(&at));
  EXPECT_TRUE(scene.drawer().OnMouseButtonUp(at, 2));
  scene.form->SetBoolean(S3DCanvasBasicController::propVisible, false);
  EXPECT_FALSE(scene.drawer().OnMouseButtonUp(at, 1));
  scene.drawer().OnMouseLeave();
  const std::vector<std::string> expected = {"move", "up 2", "leave"};
  EXPECT_EQ(scene.probe.log, expected);
}

TEST_F(CanvasControllerTest, FormGeometryIsReadOnlyAndTheCommandMovesToIt) {
  FormScene scene;
  EXPECT_EQ(scene.form->GetInteger(Form::propFormX), 0);
  scene.form->SetBoolean(Form::propRefPos, true);  // no form: nothing
  EXPECT_EQ(scene.form->GetPosition().x, 0.0);
  scene.Build();
  // The write is ignored: the position still reads 10 afterwards. The four geometry rows follow
  // one another in the order x, y, width, height, which the loop relies on.
  scene.form->SetInteger(Form::propFormX, 99);
  const int32_t expected[] = {10, 20, 48, 32};
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(scene.form->GetInteger(Form::propFormX + i), expected[i]);
  // As with the other command rows, false triggers it too. The controller's position becomes the
  // one from the form's description, (10, 20).
  scene.form->SetBoolean(Form::propRefPos, false);
  EXPECT_EQ(scene.form->GetPosition().x, 10.0);
  EXPECT_EQ(scene.form->GetPosition().y, 20.0);
  MSystem::SObjectArray<MSystem::SString> names;
  EXPECT_TRUE(scene.form->GetChoiceList(Form::propFormResource, names));
  ASSERT_EQ(names.GetLength(), 1u);
  EXPECT_TRUE(*names[0] == u"forms");
  names.SetLength(0);
  EXPECT_TRUE(scene.form->GetChoiceList(Form::propFormId, names));
  ASSERT_EQ(names.GetLength(), 2u);
  EXPECT_TRUE(*names[0] == u"F");
}

// The form resource removed or replaced under a built form: its parser
// stays alive for the id list until the controller rebuilds.
TEST_F(CanvasControllerTest, AFormResourceRemovedUnderTheFormLeavesItsParserUsable) {
  struct Case {
    bool replace;
  } cases[] = {{false}, {true}};
  for (const Case& k : cases) {
    FormScene scene;
    scene.Build();
    S3DSceneComposer::ResourceAssets& assets = scene.owned.composer.GetAssets();
    if (k.replace) {
      // The replacing parser has no descriptions at all, so an id list of two entries can only
      // come from the old one.
      assets.AddResource(u"forms", new MGLBasicFormParser, u"basic_form", u"", u"", nullptr);
    } else {
      assets.RemoveResource(u"forms");
    }
    MSystem::SObjectArray<MSystem::SString> ids;
    EXPECT_TRUE(scene.form->GetChoiceList(Form::propFormId, ids));
    EXPECT_EQ(ids.GetLength(), 2u);
    MGLDrawImageParamList list;
    scene.drawer().Draw(list);
    EXPECT_EQ(list.GetCount(), 1u);
    const uint32_t held = HeapBlocks();
    scene.form->Notify(nullptr, scene.owned.item, 0x1);
    if (!k.replace) {
      EXPECT_LT(HeapBlocks(), held) << "the form's parser went with its resource";
    }
    // After a replacement there is a parser again, and so a form, even though the new parser does
    // not describe "F". After a removal there is neither.
    EXPECT_EQ(scene.form->GetParser() != nullptr, k.replace);
    EXPECT_EQ(scene.form->GetForm() != nullptr, k.replace);
  }
}

// An unknown id in a known resource still gives a form, but an empty one: its width is 0 and it
// answers no input. Without a resource or an id there is no form object, and input calls and the
// leave must cope with that.
TEST_F(CanvasControllerTest, WithoutAResourceOrIdThereIsNoFormAndNothingAnswers) {
  struct Case {
    const char16_t* resource;
    const char16_t* id;
    bool form;
  } cases[] = {{u"", u"F", false}, {u"missing", u"F", false}, {u"forms", u"", false}, {u"forms", u"nope", true}};
  for (const Case& k : cases) {
    FormScene scene;
    scene.form->SetString(Form::propFormResource, k.resource);
    scene.form->SetString(Form::propFormId, k.id);
    EXPECT_EQ(scene.form->GetForm() != nullptr, k.form);
    const MGLDoublePoint at{2.0, 2.0};
    EXPECT_FALSE(scene.drawer().HitTest(&at));
    EXPECT_FALSE(scene.drawer().OnMouseButtonDown(S2DFloatVector{2, 2}, 1));
    EXPECT_EQ(scene.form->GetInteger(Form::propFormWidth), 0);
    scene.drawer().OnMouseLeave();
  }
  // Rebuilt on notification bit 0x1 only; the new form is another object.
  FormScene scene;
  scene.Build();
  MGLBasicForm* first = scene.form->GetForm();
  // Comparing the pointers is meaningful here because bit 0x2 leaves the form alone. After bit 0x1
  // the old pointer must not be used any more; the new form is checked by its geometry.
  scene.form->Notify(nullptr, scene.owned.item, 0x2);
  EXPECT_EQ(scene.form->GetForm(), first);
  scene.form->Notify(nullptr, scene.owned.item, 0x1);
  ASSERT_NE(scene.form->GetForm(), nullptr);
  EXPECT_EQ(scene.form->GetInteger(Form::propFormX), 10);
}

// Every controller kind written, read back and written again with hostile
// texts (outside the BMP, lone surrogates, backslashes and the characters
// whose Shift-JIS trail byte is 0x5C) and hostile numbers: the second
// writing equals the first and the texts come back unchanged.
TEST_F(CanvasControllerTest, EveryKindWritesReadsAndWritesAgainUnchanged) {
  const char16_t lone[] = {u'a', char16_t(0xD800), u'\\', char16_t(0xDC00), u'b', char16_t(0xDFFF), 0};
  const char16_t* texts[] = {u"\U0001F600x\\n\\x263a", lone, u"\u30bd\u8868\u80fd\\", u"<&\"'>", u""};
  // Not infinity: the value texts write "INF" and read it as 0 (left to them).
  const double numbers[] = {0.5, 1e300, -0.0, 1e-300};
  for (const char16_t* t : texts)
    for (const double number : numbers) {
      S3DCanvasImageController image;
      S3DCanvasTextController text;
      S3DCanvasBasicFormController form;
      image.SetString(S3DCanvasImageController::propImage, t);
      text.SetString(S3DCanvasTextController::propText, t);
      text.SetString(S3DCanvasTextController::propFont, t);
      text.SetString(S3DCanvasTextController::propTextUsage, u"c_string");
      text.SetScalar(S3DCanvasTextController::propShadowAlpha, number);
      form.SetString(Form::propFormResource, t);
      form.SetString(Form::propFormId, t);
      S3DSceneComposer::Controller* kinds[] = {&image, &text, &form};
      for (S3DSceneComposer::Controller* c : kinds) {
        c->SetScalar(S3DCanvasBasicController::propTransparency, number);
        c->SetScalar(S3DCanvasBasicController::propRotation, number);
      }
      TestComposer composer;
      S3DCanvasImageController image2;
      S3DCanvasTextController text2;
      S3DCanvasBasicFormController form2;
      S3DSceneComposer::Controller* again[] = {&image2, &text2, &form2};
      for (int i = 0; i < 3; ++i) {
        MSystem::SXMLDocument element;
        ASSERT_EQ(kinds[i]->WriteElement(0, element, 0), 0);
        const std::u16string first = XmlText(element);
        MSystem::SString written;
        element.WriteToString(written);
        MSystem::SXMLDocument doc;
        ASSERT_EQ(doc.ParseText(written.GetString(), nullptr), 0) << i;
        // Parsing yields a document whose children may include more than the element, so the child
        // with tag type 1 is picked out as the root to read from.
        MSystem::SXMLDocument* root = nullptr;
        for (uint32_t j = 0; j < doc.GetChildCount(); ++j)
          if (doc.GetChildAt(j)->GetTagType() == 1) root = doc.GetChildAt(j);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(again[i]->ReadElement(&composer, nullptr, *root), 0) << i;
        MSystem::SXMLDocument second;
        ASSERT_EQ(again[i]->WriteElement(0, second, 0), 0);
        // The written forms are compared as text, which covers every property the controller
        // writes, including those the test does not set.
        EXPECT_EQ(XmlText(second), first) << i << " " << number;
      }
      // The strings are also compared with the originals, because two equal writings could both
      // have lost the same characters.
      EXPECT_EQ(std::u16string(image2.GetString(S3DCanvasImageController::propImage)), std::u16string(t));
      EXPECT_EQ(std::u16string(text2.GetString(S3DCanvasTextController::propText)), std::u16string(t));
      EXPECT_EQ(std::u16string(text2.GetString(S3DCanvasTextController::propFont)), std::u16string(t));
      EXPECT_EQ(std::u16string(form2.GetString(Form::propFormId)), std::u16string(t));
      // The alpha compares exactly because both sides hold one of 256 steps: 0.5 is stored as 128,
      // written as 128 / 255 and read back as 128.
      EXPECT_EQ(text2.GetScalar(S3DCanvasTextController::propShadowAlpha),
                text.GetScalar(S3DCanvasTextController::propShadowAlpha));
      EXPECT_LE(DrawOnce(text2), 1u);
    }
}

// Decoration and pitch rows at hostile values: the image stays within the
// buffer limits (or is not made), nothing hangs and nothing leaks.
TEST_F(CanvasControllerTest, HostileDecorationAndPitchesKeepTheImageWithinTheLimits) {
  const int32_t big = std::numeric_limits<int32_t>::max(), small = std::numeric_limits<int32_t>::min();
  const uint32_t rows[] = {Text::propBorderWidth1, Text::propBorderWidth2, Text::propShadowOffsetX,
                           Text::propShadowOffsetY, Text::propCharPitch,   Text::propPitchOffset,
                           Text::propInHalfOffset,  Text::propOutHalfOffset, Text::propLinePitch};
  // The two extremes can overflow when a width or an offset is added to them, the values of 100000
  // are representable but far beyond the image limit, and 40 is an ordinary value that should
  // simply work.
  const int32_t values[] = {big, small, 100000, -100000, 40};
  for (const uint32_t row : rows)
    for (const int32_t value : values) {
      Text text;
      // The text holds a real line break, so the line pitch has an effect. The shadow is given a
      // colour and full alpha below, as its offsets would not matter without a visible shadow.
      text.SetString(Text::propText, u"ab\ncd");
      text.SetString(Text::propTextUsage, u"c_string");
      text.SetVector(Text::propShadowColor, S3DVector{255.0, 0.0, 0.0});
      text.SetScalar(Text::propShadowAlpha, 1.0);
      text.SetInteger(row, value);
      EXPECT_LE(DrawOnce(text), 1u) << row << " " << value;
      if (MGLImage* image = text.GetTextImage()) {
        const MGLImageInfo info = InfoOf(image);
        EXPECT_LE(info.width, 16384) << row << " " << value;
        EXPECT_LE(info.height, 16384) << row << " " << value;
      }
    }
  for (const double scale : {1e9, -1e9, 0.0, std::numeric_limits<double>::quiet_NaN()}) {
    Text text;
    text.SetString(Text::propText, u"abc");
    text.SetScalar(Text::propPitchScale, scale);
    EXPECT_LE(DrawOnce(text), 1u) << scale;
  }
}

// Folding far from the start or into a tiny length: the folded position
// stays a number within the media (rounding never lands it outside).
TEST_F(CanvasControllerTest, FoldedPositionsStayWithinTheMediaForHostileTimesAndLengths) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double length, in;
  } cases[] = {{4.0, 1e20}, {3.0, 1e308}, {1e-300, 9.0}, {4.0, -1e-30}, {0.1, 0.3}, {3.0, -1e17},
               {4.0, inf},  {4.0, -inf},  {4.0, nan},    {1e300, -1e300}};
  // The end of the media is allowed as a result. A tiny negative time such as -1e-30 folded into 4
  // s is 4 - 1e-30, which rounds to exactly 4.0. For times that are not finite, any number within
  // the length will do.
  for (const Case& k : cases)
    for (const int32_t loops : {0, -1, 2, std::numeric_limits<int32_t>::max()}) {
      ProbeTrack track(k.length);
      track.SetInteger(S3DCanvasBasicMediaController::propLoopCount, loops);
      const double out = track.WrapMediaPosition(k.in);
      EXPECT_TRUE(out >= 0.0 && out <= k.length) << out << " from " << k.in << " in " << k.length << " loops " << loops;
    }
}

// Colour rows at values no colour has: each channel reads back within
// 0..255 and the text still draws at most once.
TEST_F(CanvasControllerTest, HostileColoursReadBackAsChannelsOfAColour) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The value 4294967296 is 2 to the 32nd, which would turn into 0 if it were cut to 32 bits, and
  // 127.5 lies exactly between two steps. Not-a-number fails every comparison, so a plain range
  // check might let it through.
  const S3DVector colours[] = {{nan, nan, nan}, {inf, -inf, 1e300}, {-5.0, 300.0, 127.5}, {4294967296.0, -1e9, 0.0}};
  const uint32_t textRows[] = {Text::propTextColor, Text::propGradationColor, Text::propBorderColor1,
                               Text::propBorderColor2, Text::propShadowColor};
  for (const S3DVector& colour : colours) {
    S3DCanvasImageController image;
    image.SetVector(S3DCanvasImageController::propEffectColor, colour);
    Text text;
    text.SetString(Text::propText, u"a");
    for (const uint32_t row : textRows) text.SetVector(row, colour);
    S3DVector out;
    image.GetVector(out, S3DCanvasImageController::propEffectColor);
    for (const double c : {out.x, out.y, out.z}) EXPECT_TRUE(c >= 0.0 && c <= 255.0) << c;
    for (const uint32_t row : textRows) {
      text.GetVector(out, row);
      for (const double c : {out.x, out.y, out.z}) EXPECT_TRUE(c >= 0.0 && c <= 255.0) << row << " " << c;
    }
    EXPECT_LE(DrawOnce(text), 1u);
  }
}

// A form item whose handler makes the controller rebuild its form (a
// reload asked for from a click): the handler's own form must outlive the
// call that reached it.
class RebuildingProbe : public ItemProbe {
 public:
  // The event is logged before the rebuild, since the item passed in belongs to the form that
  // Notify replaces. After that call only the probe's own members are used; the probe belongs to
  // the test, not to the form.
  bool OnButtonDown(MGLBasicForm::Item* item, const S2DFloatVector& p, int32_t b) override {
    ItemProbe::OnButtonDown(item, p, b);
    if (form) form->Notify(nullptr, owner, 0x1);
    return true;
  }
  void OnMouseLeave(MGLBasicForm::Item* item) override {
    ItemProbe::OnMouseLeave(item);
    if (form) form->Notify(nullptr, owner, 0x1);
  }
  // While this is null the probe merely records, like its base class.
  Form* form = nullptr;
  S3DSceneComposer::ItemSerializer* owner = nullptr;
};

TEST_F(CanvasControllerTest, AFormRebuiltFromItsOwnItemsHandlerIsNotUsedAfterItGoes) {
  for (const bool leave : {false, true}) {
    FormScene scene;
    scene.Build();
    RebuildingProbe probe;
    probe.form = scene.form;
    probe.owner = scene.owned.item;
    // The listener is set on the item of the first form only. The rebuilt form has a new item
    // without a listener, so the handler does not run again and cannot rebuild a second time.
    zsl_cast<MGLBasicForm::Image>(scene.form->GetForm()->FindItem(u"i"))->SetListener(&probe);
    const S2DFloatVector at{2, 2};
    if (leave) {
      // The leave goes to the item the pointer was on, so a move has to come first.
      EXPECT_TRUE(scene.drawer().OnMouseMove(&at));
      scene.drawer().OnMouseLeave();
    } else {
      scene.drawer().OnMouseButtonDown(at, 1);
    }
    ASSERT_FALSE(probe.log.empty());
    ASSERT_NE(scene.form->GetForm(), nullptr);  // the new form
    MGLDrawImageParamList list;
    // Drawing after the handler has returned shows that the controller goes on with the new form
    // and keeps no pointer into the old one.
    scene.drawer().Draw(list);
  }
}

}  // namespace
