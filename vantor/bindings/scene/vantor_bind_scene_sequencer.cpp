// SceneSequencer: the key frames of a time-varying composition parameter
// (16-byte records: frame, flags, two float speeds) and its values at a
// frame.
//
// Invariants:
// - Every Pointer is checked before anything is read or written.
// - Indices are unsigned to the engine; the key record reads and writes
//   answer false out of range, insertion clamps, removal ignores.
// - The engine's swap does not check its indices: this binding swaps
//   only when both are below the key count.
// - The evaluations of a sequencer of another kind give the neutral
//   values (identity, zero, 0, false, "").
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::Binding {

using Sequencer = MirelGL::S3DSceneComposer::Sequencer;
using MirelGL::S3DKeyFrame;

static_assert(sizeof(S3DKeyFrame) == 16, "a key crosses as frame, flags and two float speeds");

void Quillon4_SceneSequencer_getInterpolateMethod(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (sequencer) ReturnInteger(context, sequencer->GetInterpolateMethod());
}

// Without keys 0 and 0 are written and the answer is false.
void Quillon4_SceneSequencer_getKeyFrameRange(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (!sequencer) return;
  uint8_t* firstOut = arguments.NextPointer(4);
  uint8_t* lastOut = arguments.NextPointer(4);
  if (!firstOut || !lastOut) {
    ThrowNull(context);
    return;
  }
  int32_t first = 0;
  int32_t last = 0;
  const bool any = sequencer->GetKeyFrameCount() != 0 && sequencer->GetKeyFrameRange(first, last);
  if (!any) first = last = 0;
  std::memcpy(firstOut, &first, 4);
  std::memcpy(lastOut, &last, 4);
  ReturnBoolean(context, any);
}

void Quillon4_SceneSequencer_getKeyFrameParameter(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (!sequencer) return;
  const uint32_t index = uint32_t(arguments.NextInt32());
  uint8_t* out = arguments.NextPointer(int64_t(sizeof(S3DKeyFrame)));
  if (!out) {
    ThrowNull(context);
    return;
  }
  S3DKeyFrame key{};
  const bool found = index < sequencer->GetKeyFrameCount() && sequencer->GetKeyFrame(index, key);
  if (found) std::memcpy(out, &key, sizeof key);
  ReturnBoolean(context, found);
}

void Quillon4_SceneSequencer_setKeyFrameParameter(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (!sequencer) return;
  const uint32_t index = uint32_t(arguments.NextInt32());
  const uint8_t* data = arguments.NextPointer(int64_t(sizeof(S3DKeyFrame)));
  if (!data) {
    ThrowNull(context);
    return;
  }
  S3DKeyFrame key;
  std::memcpy(&key, data, sizeof key);
  ReturnBoolean(context, index < sequencer->GetKeyFrameCount() && sequencer->SetKeyFrame(index, key));
}

void Quillon4_SceneSequencer_getKeyFrameCount(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (sequencer) ReturnInteger(context, sequencer->GetKeyFrameCount());
}

void Quillon4_SceneSequencer_insertKeyFrame(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (!sequencer) return;
  uint32_t index = uint32_t(arguments.NextInt32());
  const uint8_t* data = arguments.NextPointer(int64_t(sizeof(S3DKeyFrame)));
  if (!data) {
    ThrowNull(context);
    return;
  }
  S3DKeyFrame key;
  std::memcpy(&key, data, sizeof key);
  const uint32_t count = sequencer->GetKeyFrameCount();
  if (index > count) index = count;
  sequencer->InsertKeyFrame(index, key);
}

void Quillon4_SceneSequencer_removeKeyFrame(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (!sequencer) return;
  const uint32_t index = uint32_t(arguments.NextInt32());
  if (index < sequencer->GetKeyFrameCount()) sequencer->RemoveKeyFrame(index);
}

void Quillon4_SceneSequencer_updateAllFrameValues(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (sequencer) sequencer->UpdateAllFrameValues();
}

void Quillon4_SceneSequencer_normalizeKeyFrameOrder(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (sequencer) ReturnBoolean(context, sequencer->NormalizeKeyFrameOrder());
}

void Quillon4_SceneSequencer_swapKeyFrame(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (!sequencer) return;
  const uint32_t first = uint32_t(arguments.NextInt32());
  const uint32_t second = uint32_t(arguments.NextInt32());
  const uint32_t count = sequencer->GetKeyFrameCount();
  if (first < count && second < count) sequencer->SwapKeyFrame(first, second);
}

void Quillon4_SceneSequencer_orderKeyFrameIndex(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (sequencer) ReturnInteger(context, sequencer->FindKeyIndex(arguments.NextInt32()));
}

void Quillon4_SceneSequencer_findKeyFrame(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (sequencer) ReturnInteger(context, sequencer->FindKeyFrame(arguments.NextInt32()));
}

// (progress, frame): the output first.
void Quillon4_SceneSequencer_getKeyFrameProgress(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (!sequencer) return;
  uint8_t* out = arguments.NextPointer(8);
  if (!out) {
    ThrowNull(context);
    return;
  }
  const int32_t frame = arguments.NextInt32();
  double progress = 0.0;
  const uint32_t index = sequencer->GetKeyFrameProgress(progress, double(frame));
  std::memcpy(out, &progress, 8);
  ReturnInteger(context, int32_t(index));
}

void Quillon4_SceneSequencer_getFrameMatrix(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (!sequencer) return;
  MirelGL::S3DMatrix matrix;
  sequencer->GetFrameMatrix(matrix, arguments.NextDouble());
  ReturnCopy(context, &matrix, int64_t(sizeof matrix));
}

void Quillon4_SceneSequencer_getFrameVector(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (!sequencer) return;
  MirelGL::S3DVector vector;
  sequencer->GetFrameVector(vector, arguments.NextDouble());
  ReturnCopy(context, &vector, int64_t(sizeof vector));
}

void Quillon4_SceneSequencer_getFrameScalar(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (sequencer) ReturnDouble(context, sequencer->GetFrameScalar(arguments.NextDouble()));
}

void Quillon4_SceneSequencer_getFrameInteger(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (sequencer) ReturnInteger(context, sequencer->GetFrameInteger(arguments.NextDouble()));
}

void Quillon4_SceneSequencer_getFrameBoolean(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (sequencer) ReturnBoolean(context, sequencer->GetFrameBoolean(arguments.NextDouble()));
}

void Quillon4_SceneSequencer_getFrameCommand(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Sequencer> sequencer = ResolveThis<Sequencer>(arguments);
  if (!sequencer) return;
  const double frame = arguments.NextDouble();
  ReturnText(context, sequencer->GetFrameCommand(frame, arguments.NextInt32()));
}

}  // namespace Vantor::Binding
