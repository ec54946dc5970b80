// The sprite animator: frame stepping and looping, copies, stream form and
// the sprite's animation operations.
#include "common/mirelglx/sprite/mgl_sprite_animator.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mirelgl/codec_test_support.h"

namespace MirelGL {
namespace mgl_sprite_animator_test {

// An animation image with a given frame count, total time and sequence
// table; its references share the record of selected frames.
class FakeAnimation : public MGLImageObject {
 public:
  // The state sits apart from the image object because the animator works on references of its
  // own. Through this record a test can set the frames and read the selections, whichever
  // reference made them.
  struct Shared {
    uint32_t frames = 1;
    int64_t total = 0;
    // Maps a step to a frame. When it is empty, steps and frames are the same.
    std::vector<int32_t> sequence;
    // Frame numbers in the order selected, by all references together.
    std::vector<uint32_t> selected;
    int references = 0;
  };
  explicit FakeAnimation(std::shared_ptr<Shared> s) : m_s(std::move(s)) {}
  uint32_t GetFrameCount() override { return m_s->frames; }
  uint32_t GetSequenceLength() override { return uint32_t(m_s->sequence.size()); }
  // Copies no more than the caller has room for and returns the number copied, which may be less
  // than the table's length.
  uint32_t GetSequenceTable(int32_t* table, uint32_t count) override {
    uint32_t n = std::min<uint32_t>(count, uint32_t(m_s->sequence.size()));
    for (uint32_t i = 0; i < n; ++i) table[i] = m_s->sequence[i];
    return n;
  }
  int64_t GetTotalTime() override { return m_s->total; }
  // The comma expression records the frame first and then returns 0 for success.
  int32_t SelectFrame(uint32_t frame, int32_t) override { return m_s->selected.push_back(frame), 0; }
  int32_t GetImageInfo(MGLImageInfo* info) override {
    *info = MGLImageInfo();
    info->width = 8;
    info->height = 8;
    return 0;
  }
  // Each call gives the caller a new object on the same record. The rectangle and the other
  // arguments are ignored.
  MGLImageObject* NewReference(const MGLImageRect*, uint32_t, int32_t) override {
    ++m_s->references;
    return new FakeAnimation(m_s);
  }
  int32_t CreateBuffer(const MGLImageInfo&, uint64_t, uint32_t, int64_t) override { return 1; }
  uint64_t GetBufferFlags() override { return 0; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MGLImageRect*, uint32_t) override { return 1; }

 private:
  std::shared_ptr<Shared> m_s;
};

// A step lasts the total time divided by the number of steps, here 1000 / 10 = 100 ms. An update
// of 250 ms makes two steps and carries 50. The loop end is exclusive: in 4..8 from 7, three steps
// go to 4, 5 and 6. A loop end of 0 stands for the whole animation.
TEST(SpriteAnimator, StepsAndLoops) {
  struct Case {
    const char* name;
    uint32_t frames;
    std::vector<int32_t> sequence;
    int64_t total;
    // A loop of -1 never runs out. Three passes of 10 steps last 3000 ms, so 3500 ends them: the
    // count falls to 0, the last step stays current and the remainder is cleared.
    int32_t loop, loopStart, loopEnd, current;
    std::vector<uint32_t> updates;
    int32_t wantCurrent;
    // In the wrapping row 500000000 * 10 leaves 705032704 modulo 2^32, and divided by 1000 that is
    // 705032 steps. They end on step 2, and the milliseconds not covered by them, 500000000 -
    // 70503200 = 429496800, remain.
    uint32_t wantRemainder;
    int32_t wantLoop;
    int32_t wantFrame;  // last frame selected, -1 none
  } cases[] = {
      {"50ms holds", 10, {}, 1000, -1, 0, 0, 0, {50}, 0, 50, -1, -1},
      {"two 50ms make a step", 10, {}, 1000, -1, 0, 0, 0, {50, 50}, 1, 0, -1, 1},
      {"250ms carries 50", 10, {}, 1000, -1, 0, 0, 0, {250}, 2, 50, -1, 2},
      {"one pass stops on 9", 10, {}, 1000, 1, 0, 0, 9, {100, 100, 500}, 9, 0, 0, 9},
      {"endless 4..8 from 7 by 3", 10, {}, 1000, -1, 4, 8, 7, {300}, 6, 0, -1, 6},
      {"3 passes overrun by 25", 10, {}, 1000, 3, 0, 10, 0, {3500}, 9, 0, 0, 9},
      {"sequence table steps", 3, {0, 0, 1, 1, 2, 2}, 600, -1, 0, 0, 2, {100}, 3, 0, -1, 1},
      {"single frame never advances", 1, {}, 1000, -1, 0, 0, 0, {1000}, 0, 0, -1, -1},
      {"product wraps at 2^32", 10, {}, 1000, -1, 0, 0, 0, {500000000}, 2, 429496800, -1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shared = std::make_shared<FakeAnimation::Shared>();
    shared->frames = c.frames;
    shared->total = c.total;
    shared->sequence = c.sequence;
    FakeAnimation source(shared);
    MGLSpriteAnimator animator;
    EXPECT_EQ(animator.m_iLoopEnd, -1);
    // Attaching sets the loop end to 0, so BeginAnimation has to come after it for the row's own
    // range to hold.
    animator.AttachAnimation(&source, nullptr);
    EXPECT_EQ(animator.m_iLoopEnd, 0);
    animator.BeginAnimation(c.loop, c.loopStart, c.loopEnd, c.current, 0);
    for (uint32_t ms : c.updates) animator.UpdateFrame(nullptr, ms);
    EXPECT_EQ(animator.m_iCurrent, c.wantCurrent);
    EXPECT_EQ(animator.m_msecRemainder, c.wantRemainder);
    EXPECT_EQ(animator.m_nLoop, c.wantLoop);
    // An empty record gives -1. That is the expected result where no step was completed, so
    // neither attaching nor beginning selects a frame by itself.
    const int64_t last = shared->selected.empty() ? -1 : int64_t(shared->selected.back());
    EXPECT_EQ(last, c.wantFrame);
  }
}

TEST(SpriteAnimator, AttachedImagesSaveAnEmptyPathAndComeBackEmpty) {
  auto shared = std::make_shared<FakeAnimation::Shared>();
  shared->frames = 4;
  shared->total = 400;
  FakeAnimation source(shared);
  MGLSpriteAnimator animator;
  animator.AttachAnimation(&source, nullptr);
  animator.BeginAnimation(2, 1, 3, 2, 800);
  // 50 ms is too short for a step, so the stream below carries a remainder of 50 while the current
  // step stays at 2.
  animator.UpdateFrame(nullptr, 50);
  codec_test::MemoryFile out;
  ASSERT_EQ(animator.WriteData(&out), 0u);
  // Seven little-endian values of 4 bytes: the empty path, then loop 2, start 1, end 3, duration
  // 0x320 = 800, remainder 0x32 = 50 and current 2. The length of 28 must be given, since the
  // string would otherwise end at its first zero byte.
  const std::string want("\0\0\0\0" "\2\0\0\0" "\1\0\0\0" "\3\0\0\0" "\x20\x03\0\0" "\x32\0\0\0" "\2\0\0\0", 28);
  EXPECT_EQ(out.Data(), want);
  codec_test::MemoryFile in(out.Data());
  MGLSpriteAnimator back;
  ASSERT_EQ(back.ReadData(&in), 0u);
  EXPECT_EQ(back.GetImage(), nullptr);
  EXPECT_EQ(back.m_nLoop, 2);
  EXPECT_EQ(back.m_msecDuration, 800);
  EXPECT_EQ(back.m_msecRemainder, 50u);
  EXPECT_EQ(back.m_iCurrent, 2);
  back.UpdateFrame(nullptr, 10000);  // no image: nothing
  EXPECT_EQ(back.m_iCurrent, 2);
  // Short counters and short writes are errors.
  codec_test::MemoryFile cut(out.Data().substr(0, 20));
  EXPECT_EQ(back.ReadData(&cut), 1u);
  codec_test::MemoryFile shortOut;
  shortOut.LimitWrites(10);
  EXPECT_EQ(animator.WriteData(&shortOut), 1u);
}

TEST(SpriteAnimator, FailedReloadTracesAndContinues) {
  codec_test::MemoryFile out;
  MSystem::SString path(u"/nonexistent/quillon/anim.png");
  ASSERT_EQ(out.WriteString(path), 0);
  // The loop count reads as -1, the start as 0 and the end as 5; the bytes not listed are zero.
  const uint8_t counters[24] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 5};
  out.Write(counters, 24);
  codec_test::MemoryFile in(out.Data());
  MGLSpriteAnimator animator;
  // An image that cannot be loaded does not fail the read, and the counters behind the path are
  // still taken over. LoadImage called directly does report the failure and leaves the stored path
  // empty.
  EXPECT_EQ(animator.ReadData(&in), 0u);
  EXPECT_EQ(animator.GetImage(), nullptr);
  EXPECT_EQ(animator.m_iLoopEnd, 5);
  EXPECT_NE(animator.LoadImage(u"/nonexistent/quillon/anim.png"), 0);
  EXPECT_TRUE(animator.GetImageFile().IsEmpty());
}

TEST(SpriteAnimator, DuplicateCopiesCountersAndSelectsTheFrame) {
  auto shared = std::make_shared<FakeAnimation::Shared>();
  shared->frames = 3;
  shared->total = 300;
  shared->sequence = {2, 1, 0, 0};
  FakeAnimation source(shared);
  MGLSpriteAnimator animator;
  animator.AttachAnimation(&source, nullptr);
  animator.BeginAnimation(4, 0, 3, 1, 1000);
  // Cleared so that the record afterwards holds only what Duplicate itself selected.
  shared->selected.clear();
  std::unique_ptr<MGLObject> copy(animator.Duplicate());
  auto* a = dynamic_cast<MGLSpriteAnimator*>(copy.get());
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->GetImage(), nullptr);
  // The copy has an image object of its own, so selecting a frame in one does not go through the
  // other's object.
  EXPECT_NE(a->GetImage(), animator.GetImage());
  EXPECT_EQ(a->m_nLoop, 4);
  EXPECT_EQ(a->m_iLoopEnd, 3);
  EXPECT_EQ(a->m_msecDuration, 1000);
  EXPECT_EQ(a->m_iCurrent, 1);
  ASSERT_EQ(shared->selected.size(), 2u);  // image and second image
  EXPECT_EQ(shared->selected.back(), 1u);  // table[1]
  // The step count is the length of the sequence table, 4, and not the 3 frames of the image.
  EXPECT_EQ(a->GetStepCount(), 4u);
}

TEST(SpriteAnimator, SpriteDrivesItsAnimator) {
  auto shared = std::make_shared<FakeAnimation::Shared>();
  shared->frames = 5;
  shared->total = 500;
  FakeAnimation source(shared);
  MGLSprite sprite;
  // Beginning an animation does not create an animator; only attaching one, below, gives the
  // sprite its imager.
  sprite.BeginAnimation(1, 0, 0, 0, 0);  // no animator: nothing
  EXPECT_EQ(sprite.GetImager(), nullptr);
  sprite.AttachAnimation(&source, nullptr);
  auto* animator = dynamic_cast<MGLSpriteAnimator*>(sprite.GetImager());
  ASSERT_NE(animator, nullptr);
  EXPECT_EQ(sprite.GetAttachedImage(), animator->GetImage());
  EXPECT_EQ(sprite.GetAttachedLeftImage(), animator->GetSecondImage());
  EXPECT_EQ(sprite.GetImageSize().w, 8);
  sprite.BeginAnimation(3, 1, 4, 2, 100);
  EXPECT_EQ(animator->m_nLoop, 3);
  EXPECT_EQ(animator->m_iCurrent, 2);
  // New loop limits replace the old ones without moving the current step.
  sprite.SetLoopAnimation(-1, 0, 0);
  EXPECT_EQ(animator->m_iLoopEnd, 0);
  EXPECT_EQ(animator->m_iCurrent, 2);
  // The last argument of BeginAnimation replaced the image's 500 ms by 100, so each of the five
  // steps lasts 20 ms and this update advances exactly one.
  sprite.GetImager()->UpdateFrame(&sprite, 20);
  EXPECT_EQ(animator->m_iCurrent, 3);
  // A failed load leaves the sprite as it was.
  EXPECT_NE(sprite.LoadImage(u"/nonexistent/quillon/x.png"), 0);
  EXPECT_EQ(sprite.GetImager(), animator);
  std::unique_ptr<ZSLObject> byName(MGLObject::CreateObjectByName(u"MirelGL::MGLSpriteAnimator"));
  EXPECT_NE(dynamic_cast<MGLSpriteAnimator*>(byName.get()), nullptr);
  std::unique_ptr<ZSLObject> imager(MGLObject::CreateObjectByName(u"MirelGL::MGLSprite::Imager"));
  EXPECT_NE(imager, nullptr);
}

}  // namespace
TEST(SpriteAnimator, UpdatesReachTheImagerFirstDownTheTree) {
  // Records the milliseconds of each update that arrives. The vector is declared before the
  // sprites and so outlives the imager that points to it.
  struct CountingImager : MGLSprite::Imager {
    std::vector<uint32_t>* calls;
    explicit CountingImager(std::vector<uint32_t>* c) : calls(c) {}
    void UpdateFrame(MGLSprite*, uint32_t ms) override { calls->push_back(ms); }
  };
  std::vector<uint32_t> calls;
  MGLSprite parent, child;
  child.SetImager(new CountingImager(&calls));
  parent.AddChild(&child);
  // The first update goes straight to the child. The second enters at the parent, which has no
  // imager, and must arrive once at the child with its time unchanged.
  child.UpdateFrame(16);
  parent.UpdateFrame(33);  // the walk reaches the child's imager
  EXPECT_EQ(calls, (std::vector<uint32_t>{16, 33}));
  // Both sprites are locals and the child is destroyed first, so it is detached before the parent
  // could be left listing it.
  parent.DetachChild(&child);
}

}  // namespace MirelGL
