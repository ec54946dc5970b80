// SceneSequencer: the key frames of a time-varying composition parameter
// (16-byte records: frame, flags, two float speeds) and its values at a
// frame.
//
// Invariants:
// - Every Pointer is checked before anything is read or written (the
//   generated opening, by the sizes the description gives).
// - Every method runs under the scene call lock, the one the Kavren
//   sequencer natives take: a key frame is never read or changed while a
//   scene's step evaluates the sequencer.
// - Indices are unsigned to the engine; the key record reads and writes
//   answer false out of range, insertion clamps, removal ignores.
// - The engine's swap does not check its indices: this binding swaps
//   only when both are below the key count.
// - A key written or inserted passes the engine's rule for a key's
//   speeds (the Kavren natives' too): a speed that is not finite or past
//   the scene's limit raises IllegalArgumentException, no key changing.
// - The evaluations of a sequencer of another kind give the neutral
//   values (identity, zero, 0, false, "").
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "vantor/bindings/scene/vantor_scene_gate.h"
#include "vantor/bindings/vantor_binding_frame.h"

#include "openings/quillon4_SceneSequencer.h"

namespace Vantor::Binding::SceneSequencerBody {

using MirelGL::S3DKeyFrame;

static_assert(sizeof(S3DKeyFrame) == 16, "a key crosses as frame, flags and two float speeds");

int64_t getInterpolateMethod(LContext&, Self& sequencer) { return sequencer.GetInterpolateMethod(); }

// Without keys 0 and 0 are written and the answer is false.
bool getKeyFrameRange(LContext&, Self& sequencer, uint8_t* firstOut, uint8_t* lastOut) {
  int32_t first = 0;
  int32_t last = 0;
  const bool any = sequencer.GetKeyFrameCount() != 0 && sequencer.GetKeyFrameRange(first, last);
  if (!any) first = last = 0;
  std::memcpy(firstOut, &first, 4);
  std::memcpy(lastOut, &last, 4);
  return any;
}

bool getKeyFrameParameter(LContext&, Self& sequencer, int32_t at, uint8_t* out) {
  const uint32_t index = uint32_t(at);
  S3DKeyFrame key{};
  const bool found = index < sequencer.GetKeyFrameCount() && sequencer.GetKeyFrame(index, key);
  if (found) std::memcpy(out, &key, sizeof key);
  return found;
}

bool setKeyFrameParameter(LContext& context, Self& sequencer, int32_t at, uint8_t* data) {
  const uint32_t index = uint32_t(at);
  S3DKeyFrame key;
  std::memcpy(&key, data, sizeof key);
  if (!AcceptVerdict(context, MirelGL::S3DJudgeKeyFrame(key))) return false;
  return index < sequencer.GetKeyFrameCount() && sequencer.SetKeyFrame(index, key);
}

int64_t getKeyFrameCount(LContext&, Self& sequencer) { return sequencer.GetKeyFrameCount(); }

void insertKeyFrame(LContext& context, Self& sequencer, int32_t at, uint8_t* data) {
  S3DKeyFrame key;
  std::memcpy(&key, data, sizeof key);
  if (!AcceptVerdict(context, MirelGL::S3DJudgeKeyFrame(key))) return;
  const uint32_t count = sequencer.GetKeyFrameCount();
  const uint32_t index = uint32_t(at) > count ? count : uint32_t(at);
  sequencer.InsertKeyFrame(index, key);
}

void removeKeyFrame(LContext&, Self& sequencer, int32_t at) {
  if (uint32_t(at) < sequencer.GetKeyFrameCount()) sequencer.RemoveKeyFrame(uint32_t(at));
}

void updateAllFrameValues(LContext&, Self& sequencer) { sequencer.UpdateAllFrameValues(); }

bool normalizeKeyFrameOrder(LContext&, Self& sequencer) { return sequencer.NormalizeKeyFrameOrder(); }

void swapKeyFrame(LContext&, Self& sequencer, int32_t index1, int32_t index2) {
  const uint32_t first = uint32_t(index1);
  const uint32_t second = uint32_t(index2);
  const uint32_t count = sequencer.GetKeyFrameCount();
  if (first < count && second < count) sequencer.SwapKeyFrame(first, second);
}

int64_t orderKeyFrameIndex(LContext&, Self& sequencer, int32_t frame) { return sequencer.FindKeyIndex(frame); }

int64_t findKeyFrame(LContext&, Self& sequencer, int32_t frame) { return sequencer.FindKeyFrame(frame); }

// (progress, frame): the output first.
int64_t getKeyFrameProgress(LContext&, Self& sequencer, uint8_t* out, int32_t frame) {
  double progress = 0.0;
  const uint32_t index = sequencer.GetKeyFrameProgress(progress, double(frame));
  std::memcpy(out, &progress, 8);
  return int32_t(index);
}

void getFrameMatrix(LContext& context, Self& sequencer, double frame) {
  MirelGL::S3DMatrix matrix;
  sequencer.GetFrameMatrix(matrix, frame);
  ReturnCopy(context, &matrix, int64_t(sizeof matrix));
}

void getFrameVector(LContext& context, Self& sequencer, double frame) {
  MirelGL::S3DVector vector;
  sequencer.GetFrameVector(vector, frame);
  ReturnCopy(context, &vector, int64_t(sizeof vector));
}

double getFrameScalar(LContext&, Self& sequencer, double frame) { return sequencer.GetFrameScalar(frame); }

int64_t getFrameInteger(LContext&, Self& sequencer, double frame) { return sequencer.GetFrameInteger(frame); }

bool getFrameBoolean(LContext&, Self& sequencer, double frame) { return sequencer.GetFrameBoolean(frame); }

void getFrameCommand(LContext& context, Self& sequencer, double frame, int32_t mode) {
  ReturnText(context, sequencer.GetFrameCommand(frame, mode));
}

}  // namespace Vantor::Binding::SceneSequencerBody
