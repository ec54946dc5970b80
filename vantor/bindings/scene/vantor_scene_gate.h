// The scene bindings' side of the engine's gate for values entering a
// scene: a refusal (a real that is NaN, infinite or past the scene's
// limit) raises IllegalArgumentException in the calling script, and the
// value stays as it was.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "vantor/vantor_context.h"

namespace Vantor::Binding {

inline constexpr char16_t kRefusedValueText[] = u"値が不正です";

// Raises for a verdict other than written; true when written.
inline bool AcceptVerdict(LContext& context, MirelGL::S3DWriteVerdict verdict) {
  if (verdict == MirelGL::S3DWriteVerdict::written) return true;
  context.ThrowException(kRefusedValueText, u"IllegalArgumentException");
  return false;
}

// count doubles at reals through the gate, set() storing them.
template <class Set>
bool WriteReals(LContext& context, const void* reals, uint32_t count, Set&& set) {
  return AcceptVerdict(context, MirelGL::S3DWriteReals(reals, count, set));
}

}  // namespace Vantor::Binding
