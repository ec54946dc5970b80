// SceneSequencer from scripts over a scalar sequencer whose keys the test
// sets: key search and progress (the easing between keys, extreme frames
// in doubles), key records by index, insertion clamped, one normalising
// pass per call, an unchecked swap kept inside the keys, and the neutral
// evaluations of another kind. The heaps' counts come back after every
// test (the fixture).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/mirelglx/render/composer/s3d_composer_scalar_sequencer.h"
#include "tests/vantor/bindings/structure_binding_fixture.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace VantorCompilerTest {
namespace vantor_bind_scene_sequencer_test {

using MirelGL::S3DKeyFrame;
using MirelGL::S3DSceneComposer;

constexpr char kNullText[] = "NullPointerException: null ポインタを参照しています";

// The sequencer the script sees. SeqNative is a plain function with no access to the fixture, so
// the pointer lives in a static that SetUp fills and TearDown empties.
S3DSceneComposer::Sequencer*& Held() {
  static S3DSceneComposer::Sequencer* held = nullptr;
  return held;
}
// Looks up Held() at each call, so seq() in the script gives the sequencer of the running test.
void SeqNative(LContext& context) {
  Vantor::Binding::ReturnEngineObject(context, u"Quillon4.SceneSequencer",
                                      static_cast<S3DSceneComposer::Parameter*>(Held()));
}

// Buffers are filled with marks before a call (9, -1 or 55), so a value left alone differs from
// one written. A key is four words: the frame, a second integer, then the in and out speeds as
// float bits. at adds a different weight for each evaluation that isn't neutral, and its s - s
// test catches infinities as well as NaN. extremes sums at over seven frames: NaN, both
// infinities, plus and minus 2^128, and one just past either 32-bit end.
constexpr char16_t kSequencers[] =
    u"native Quillon4.SceneSequencer seq();\n"
    u"int ra[1]; int rb[1]; double pr[1]; int key[4];\n"
    u"long range() { ra[0] = 9; rb[0] = 9; long r = seq().getKeyFrameRange(ra, rb) ? 1 : 0; capture(ra, 4); return r; }\n"
    u"long rangeLast() { capture(rb, 4); return 0; }\n"
    u"long order(int f) { return seq().orderKeyFrameIndex(f); }\n"
    u"long find(int f) { return seq().findKeyFrame(f); }\n"
    u"long progress(int f) { pr[0] = -1; return seq().getKeyFrameProgress(pr, f); }\n"
    u"long progressValue() { capture(pr, 8); return 0; }\n"
    u"long shortProgress() { uint8 b[4]; return seq().getKeyFrameProgress(b, 1); }\n"
    u"long getKey(int i) { key[0] = 55; key[1] = 55; key[2] = 55; key[3] = 55; long r = seq().getKeyFrameParameter(i, key) ? 1 : 0;\n"
    u"  capture(key, 16); return r; }\n"
    u"long insertAt(int i) { key[0] = 77; key[1] = 1; key[2] = 0; key[3] = 0; seq().insertKeyFrame(i, key); return seq().getKeyFrameCount(); }\n"
    u"long shortInsert() { int k[3]; seq().insertKeyFrame(0, k); return 0; }\n"
    u"long setKey(int i) { key[0] = 5; key[1] = 0; key[2] = 0; key[3] = 0; return seq().setKeyFrameParameter(i, key) ? 1 : 0; }\n"
    u"long speedKey(int set, int inSpeed, int outSpeed) { key[0] = 5; key[1] = 0; key[2] = inSpeed; key[3] = outSpeed;\n"
    u"  if (set != 0) return seq().setKeyFrameParameter(0, key) ? 1 : 0; seq().insertKeyFrame(0, key); return seq().getKeyFrameCount(); }\n"
    u"long removeAt(int i) { seq().removeKeyFrame(i); return seq().getKeyFrameCount(); }\n"
    u"long normalize() { return seq().normalizeKeyFrameOrder() ? 1 : 0; }\n"
    u"long swap(int a) { seq().swapKeyFrame(a, 99); seq().swapKeyFrame(-1, 0); return 0; }\n"
    u"long swapFirst() { seq().swapKeyFrame(0, 2); return 0; }\n"
    u"long command() { return sizeof seq().getFrameCommand(3, 0); }\n"
    u"long matrix() { capture(seq().getFrameMatrix(3), 72); return seq().getFrameBoolean(3) ? 1 : 0; }\n"
    u"long vector() { capture(seq().getFrameVector(3), 24); return seq().getFrameInteger(3); }\n"
    u"long method() { return seq().getInterpolateMethod(); }\n"
    u"long at(double f) { long r = seq().getFrameInteger(f); if (seq().getFrameBoolean(f)) r += 1000;\n"
    u"  r += 10 * sizeof seq().getFrameCommand(f, 0); double s = seq().getFrameScalar(f); if (s != s || s - s != 0.0) r += 100000;\n"
    u"  pr[0] = -1; long i = seq().getKeyFrameProgress(pr, -2147483648); if (i != 0 || pr[0] != 0.0) r += 1000000; return r; }\n"
    u"long extremes() { double zero = 0.0; double inf = 1.0 / zero; double big = 4294967296.0 * 4294967296.0; big = big * big;\n"
    u"  return at(zero / zero) + at(inf) + at(-inf) + at(big) + at(-big)\n"
    u"  + at(-2147483649.5) + at(2147483648.5); }\n";

class SceneSequencerScript : public StructureScript {
 protected:
  void SetUp() override {
    StructureScript::SetUp();
    // The test owns this sequencer; the scripts get at it through seq() and TearDown deletes it.
    Held() = new S3DSceneComposer::ScalarSequencer;
    m_vm->AddNativeFunction(u"seq", SeqNative);
    Script(kSequencers);
  }
  void TearDown() override {
    delete Held();
    // Cleared so that no pointer to the deleted sequencer stays in the static for the next test.
    Held() = nullptr;
    StructureScript::TearDown();
  }
  // Replaces the keys with the given ones in the given order. Insertion goes by index and doesn't
  // sort, which the normalising test relies on to start from descending frames.
  void Keys(std::initializer_list<S3DKeyFrame> keys) {
    while (Held()->GetKeyFrameCount()) Held()->RemoveKeyFrame(0);
    uint32_t i = 0;
    for (const S3DKeyFrame& key : keys) Held()->InsertKeyFrame(i++, key);
  }
  // Lists the frames in stored order, with -999 for a key that could not be read.
  std::vector<int32_t> Frames() {
    std::vector<int32_t> frames;
    for (uint32_t i = 0; i < Held()->GetKeyFrameCount(); ++i) {
      S3DKeyFrame key;
      frames.push_back(Held()->GetKeyFrame(i, key) ? key.frame : -999);
    }
    return frames;
  }
  using StructureScript::Value;
  // The argument's bits go into the slot unchanged, so -1 arrives as a negative index or frame.
  int64_t Value(const char16_t* name, int64_t argument) {
    const LValue value(typeInt64, uint64_t(argument));
    const auto run = Run(Global(name), &value, 1);
    EXPECT_FALSE(run.exception) << LString(name).ToMultiByte() << ": " << ExceptionText(run);
    return int64_t(run.value.m_slot);
  }
  // Takes two script calls: the first returns the key index and leaves the progress in the global
  // pr, the second captures pr. A result of -2.0 means nothing was captured, while -1.0 means the
  // binding left the buffer as it was.
  double Progress(int64_t frame, int64_t& index) {
    index = Value(u"progress", frame);
    Value(u"progressValue");
    double value = -2.0;
    if (Captured().size() == 8) std::memcpy(&value, Captured().data(), 8);
    return value;
  }
};

// Frames that are no number, infinite or beyond 32 bits, over keys at the
// integer ends: the neutral values, a finite scalar, no fault.
TEST_F(SceneSequencerScript, FramesBeyondTheIntegerEnds) {
  // No key, one key at the lowest frame, and two keys spanning the whole 32-bit range.
  for (const auto& keys : {std::vector<S3DKeyFrame>{}, std::vector<S3DKeyFrame>{{INT32_MIN, 0, 1.0f, 1.0f}},
                           std::vector<S3DKeyFrame>{{INT32_MIN, 0, 0.0f, 0.0f}, {INT32_MAX, 0, 0.0f, 0.0f}}}) {
    while (Held()->GetKeyFrameCount()) Held()->RemoveKeyFrame(0);
    for (uint32_t i = 0; i < keys.size(); ++i) Held()->InsertKeyFrame(i, keys[i]);
    // One 0 covers the seven frames. at also asks for the progress at -2147483648, which falls on
    // the first key where there is one, and expects index 0 and progress 0.0 in all three sets.
    EXPECT_EQ(Value(u"extremes"), 0) << keys.size();
  }
}

TEST_F(SceneSequencerScript, WithoutKeys) {
  EXPECT_EQ(Value(u"range"), 0);
  // Without keys the call returns false but still writes: the 9 set by the script has become 0.
  // getKeyFrameParameter, by contrast, leaves its buffer alone when it fails.
  EXPECT_EQ(WordAt(Captured().data(), 0), 0u);
  Value(u"rangeLast");
  EXPECT_EQ(WordAt(Captured().data(), 0), 0u);
  // The order index is a place to insert, so it is 0 in an empty sequencer, while find reports a
  // missing key with -1.
  EXPECT_EQ(Value(u"order", 17), 0);
  EXPECT_EQ(Value(u"find", 0), -1);
  int64_t index = -5;
  EXPECT_EQ(Progress(3, index), 0.0);
  EXPECT_EQ(index, 0);
}

TEST_F(SceneSequencerScript, ProgressEasesBetweenKeys) {
  // The index is that of the key at or before the frame, and the progress runs from 0 to 1 towards
  // the next key. On or past the last key the progress is 0.0. At a quarter of the way, speeds 0
  // give 3t^2 - 2t^3 = 0.1875 - 0.03125 = 0.15625. The linear case sets the first key's out speed
  // and the second key's in speed to 1.
  const struct {
    std::vector<S3DKeyFrame> keys;
    int64_t frame;
    int64_t index;
    double progress;
  } cases[] = {
      {{{0, 0, 0.0f, 0.0f}, {10, 0, 0.0f, 0.0f}}, 5, 0, 0.5},
      {{{0, 0, 0.0f, 0.0f}, {10, 0, 0.0f, 0.0f}}, 10, 1, 0.0},
      {{{0, 0, 0.0f, 0.0f}, {10, 0, 0.0f, 0.0f}}, 20, 1, 0.0},
      // Slow at first with speeds 0, linear with speeds 1.
      {{{0, 0, 0.0f, 0.0f}, {4, 0, 0.0f, 0.0f}}, 1, 0, 0.15625},
      {{{0, 0, 0.0f, 1.0f}, {4, 0, 1.0f, 0.0f}}, 1, 0, 0.25},
      // The widest keys: the span is taken in doubles.
      {{{INT_MIN, 0, 0.0f, 0.0f}, {INT_MAX, 0, 0.0f, 0.0f}}, 0, 0, -1.0},
  };
  for (const auto& c : cases) {
    while (Held()->GetKeyFrameCount()) Held()->RemoveKeyFrame(0);
    for (uint32_t i = 0; i < c.keys.size(); ++i) Held()->InsertKeyFrame(i, c.keys[i]);
    int64_t index = -5;
    const double progress = Progress(c.frame, index);
    EXPECT_EQ(index, c.index) << c.frame;
    // A negative expected value marks the widest keys, checked by a range instead: 2147483648 /
    // 4294967295 is a hair above 0.5. A span taken in 32-bit integers would overflow.
    if (c.progress >= 0.0)
      EXPECT_DOUBLE_EQ(progress, c.progress) << c.frame;
    else
      EXPECT_TRUE(progress > 0.49 && progress < 0.51) << progress;
  }
  // A four-byte buffer can't take the eight bytes of a double.
  EXPECT_EQ(Raised(u"shortProgress"), kNullText);
}

TEST_F(SceneSequencerScript, KeyRecordsByIndex) {
  Keys({{10, 1, 0.5f, 0.25f}, {20, 0, 0.0f, 0.0f}, {30, 0, 0.0f, 0.0f}});
  EXPECT_EQ(Value(u"range"), 1);
  EXPECT_EQ(WordAt(Captured().data(), 0), 10u);
  Value(u"rangeLast");
  EXPECT_EQ(WordAt(Captured().data(), 0), 30u);
  EXPECT_EQ(Value(u"getKey", 0), 1);
  EXPECT_EQ(WordAt(Captured().data(), 0), 10u);
  EXPECT_EQ(WordAt(Captured().data(), 1), 1u);
  EXPECT_EQ(FloatAt(Captured().data(), 2), 0.5f);
  EXPECT_EQ(FloatAt(Captured().data(), 3), 0.25f);
  // The indices on either side of the valid 0 to 2. The script sets the key to 55 before the call,
  // so the first word shows whether a failed read wrote there.
  for (int64_t index : {int64_t(-1), int64_t(3)}) {
    EXPECT_EQ(Value(u"getKey", index), 0) << index;
    EXPECT_EQ(WordAt(Captured().data(), 0), 55u) << "untouched";
    EXPECT_EQ(Value(u"setKey", index), 0) << index;
  }
  // Frame 25 belongs after 10 and 20, hence 2. find wants an exact frame, so 20 is at index 1 and
  // 25 gives -1.
  EXPECT_EQ(Value(u"order", 25), 2);
  EXPECT_EQ(Value(u"find", 20), 1);
  EXPECT_EQ(Value(u"find", 25), -1);
  // Inserting past the end appends; removing out of range is ignored.
  EXPECT_EQ(Value(u"insertAt", 100), 4);
  // Index 100 was clamped to 3, the end of the three keys.
  EXPECT_EQ(Frames(), (std::vector<int32_t>{10, 20, 30, 77}));
  EXPECT_EQ(Value(u"removeAt", -1), 4);
  // Index 3 is the key with frame 77 added above, so the three first keys are back.
  EXPECT_EQ(Value(u"removeAt", 3), 3);
  // Three integers are 12 bytes, short of the 16 a key record takes. The count below shows that
  // the call raised before it inserted a key.
  EXPECT_EQ(Raised(u"shortInsert"), kNullText);
  EXPECT_EQ(Held()->GetKeyFrameCount(), 3u);
  EXPECT_EQ(Value(u"setKey", 2), 1);
  EXPECT_EQ(Frames(), (std::vector<int32_t>{10, 20, 5})) << "set as given, unordered";
}

// A key's speeds pass the rule for reals the Kavren sequencer natives
// apply, written or inserted, the in speed or the out speed: a NaN (quiet,
// signalling, with a payload, negative), an infinity or a float past the
// scene's limit raises IllegalArgumentException and no key changes; -0,
// the smallest subnormal and the largest float within the limit are keys
// like any other.
TEST_F(SceneSequencerScript, KeySpeedsNotFiniteOrPastTheLimitRaiseAndChangeNoKey) {
  // Speeds are given as bit patterns, since the NaN kinds and payloads have to reach the binding
  // exactly.
  const struct {
    uint32_t bits;
    bool refused;
  } speeds[] = {
      {0x7FC00000u, true},  {0x7F800001u, true},  {0x7FBFFFFFu, true}, {0xFFC00000u, true},
      {0x7F800000u, true},  {0xFF800000u, true},  {0x7F7FFFFFu, true},  // FLT_MAX, past 1e30
      {0x7149F2CAu, true},                                              // the float nearest 1e30 lies above it
      {0x7149F2C9u, false},                                             // the float below it
      {0x80000000u, false}, {0x00000001u, false}, {0x3F800000u, false},
  };
  constexpr char kRefused[] = "IllegalArgumentException: 値が不正です";
  // Twelve patterns go through inserting and setting, as in speed and as out speed, which makes 48
  // runs.
  for (const int64_t set : {int64_t(0), int64_t(1)}) {
    for (const int64_t out : {int64_t(0), int64_t(1)}) {
      for (const auto& c : speeds) {
        SCOPED_TRACE((set ? "set " : "insert ") + std::string(out ? "out " : "in ") + std::to_string(c.bits));
        // Starts over for each pattern, because an accepted one changes or adds a key.
        Keys({{10, 1, 0.5f, 0.25f}});
        // The sign is extended so that the script's int parameter holds the same 32 bits:
        // 0xFFC00000 goes in as -4194304.
        const int64_t bits = int64_t(int32_t(c.bits));
        // Only one speed carries the pattern and the other is 0, so a refusal can be put down to
        // that speed.
        const LValue values[3] = {LValue(typeInt64, uint64_t(set)), LValue(typeInt64, uint64_t(out ? 0 : bits)),
                                  LValue(typeInt64, uint64_t(out ? bits : 0))};
        const auto run = Run(Global(u"speedKey"), values, 3);
        S3DKeyFrame first;
        // Both ways work at index 0, so the first key shows the outcome: frame 5 if the key was
        // taken, frame 10 if it was refused.
        ASSERT_TRUE(Held()->GetKeyFrame(0, first));
        if (c.refused) {
          EXPECT_EQ(ExceptionText(run), kRefused);
          EXPECT_EQ(Held()->GetKeyFrameCount(), 1u) << "no key inserted";
          EXPECT_EQ(first.frame, 10) << "the key kept";
          EXPECT_EQ(first.in_speed, 0.5f);
          EXPECT_EQ(first.out_speed, 0.25f);
        } else {
          EXPECT_EQ(ExceptionText(run), "");
          // Setting replaces the one key, inserting puts a second in front of it.
          EXPECT_EQ(Held()->GetKeyFrameCount(), set ? 1u : 2u);
          EXPECT_EQ(first.frame, 5);
        }
      }
    }
  }
  // A refused key leaves the sequencer's values what they were.
  Keys({{0, 0, 0.0f, 0.0f}, {10, 0, 0.0f, 0.0f}});
  const LValue values[3] = {LValue(typeInt64, uint64_t(1)), LValue(typeInt64, uint64_t(0x7FC00000)),
                            LValue(typeInt64, uint64_t(0))};
  EXPECT_EQ(ExceptionText(Run(Global(u"speedKey"), values, 3)), kRefused);
  // Frame 5 lies halfway between the two keys, so the value is interpolated and not read from a
  // single key.
  EXPECT_TRUE(std::isfinite(Held()->GetFrameScalar(5.0)));
}

TEST_F(SceneSequencerScript, OneNormalisingPassPerCallAndSafeSwaps) {
  Keys({{30, 0, 0.0f, 0.0f}, {20, 0, 0.0f, 0.0f}, {10, 0, 0.0f, 0.0f}});
  // One pass compares neighbours from the front and swaps those out of order: 30 20 10 becomes 20
  // 30 10, then 20 10 30. The result says whether the pass swapped something, so a caller repeats
  // it until it returns 0.
  EXPECT_EQ(Value(u"normalize"), 1);
  EXPECT_EQ(Frames(), (std::vector<int32_t>{20, 10, 30}));
  EXPECT_EQ(Value(u"normalize"), 1);
  EXPECT_EQ(Frames(), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_EQ(Value(u"normalize"), 0);
  // Outside the keys nothing happens (nothing read or written beyond them).
  Value(u"swap", 0);
  // The script tried 0 with 99 and -1 with 0, one index out of range in either pair, and the order
  // stayed.
  EXPECT_EQ(Frames(), (std::vector<int32_t>{10, 20, 30}));
  Value(u"swapFirst");
  // A swap within the keys exchanges 0 and 2 and leaves the result unsorted.
  EXPECT_EQ(Frames(), (std::vector<int32_t>{30, 20, 10}));
}

// The held sequencer is a scalar one. Asked for the other kinds it gives an empty command, false,
// 0, the identity matrix and a zero vector.
TEST_F(SceneSequencerScript, EvaluationsOfAnotherKindAreNeutral) {
  Keys({{0, 0, 0.0f, 0.0f}, {10, 0, 0.0f, 0.0f}});
  EXPECT_EQ(Value(u"command"), 0);
  EXPECT_EQ(Value(u"matrix"), 0);
  std::vector<double> matrix(9);
  // Must stop the test if it fails, since the copy below reads 72 bytes, nine doubles, from the
  // capture.
  ASSERT_EQ(Captured().size(), 72u);
  std::memcpy(matrix.data(), Captured().data(), 72);
  EXPECT_EQ(matrix, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(Value(u"vector"), 0);
  // Compared as bytes, so the three components must be positive zeros; a -0.0 has its sign bit set
  // and would differ.
  EXPECT_EQ(Captured(), std::vector<uint8_t>(24, 0));
}

}  // namespace
}  // namespace VantorCompilerTest
