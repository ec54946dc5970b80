#include "common/mirelgl/window/mgl_vibrator.h"

#include <cstring>

namespace MirelGL {
namespace UI {

ZSL_IMPLEMENT_NAMED_CLASS(MGLVibrator, "MirelGL::UI::MGLVibrator")

void MGLVibrator::SetPattern(const int32_t* values, int32_t count, bool flag, int32_t parameter) {
  // A script's count may be negative; it must not reach SetLength as a huge
  // unsigned length.
  const uint32_t n = values && count > 0 ? static_cast<uint32_t>(count) : 0;
  m_pattern.Clear();
  m_pattern.SetLength(n);
  if (n) std::memcpy(m_pattern.GetData(), values, n * sizeof(int32_t));
  m_bOptionFlag = flag;
  m_nParameter = parameter;
}

int32_t MGLVibrator::Start() { return 1; }

void MGLVibrator::Stop() {}

bool MGLVibrator::IsInstalled() { return false; }

}  // namespace UI
}  // namespace MirelGL
