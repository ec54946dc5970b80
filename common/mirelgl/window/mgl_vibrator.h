// MirelGL::UI::MGLVibrator: a device vibrator for scripts. It keeps the
// pattern it is given; this platform has no vibrator, so it reports none
// installed and starting or stopping does nothing.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_object.h"
#include "system/s_array.h"

namespace MirelGL {
namespace UI {

class MGLVibrator : public MGLObject {
  ZSL_DECLARE_CLASS(MGLVibrator, MGLObject)
 public:
  MGLVibrator() = default;

  // Replaces the pattern with count values (a negative count, or no
  // values, leaves it empty) and stores the flag and the integer.
  virtual void SetPattern(const int32_t* values, int32_t count, bool flag, int32_t parameter);
  // 1: no vibrator.
  virtual int32_t Start();
  virtual void Stop();
  virtual bool IsInstalled();

  const MSystem::SArray<int32_t>& GetPattern() const { return m_pattern; }
  bool GetOptionFlag() const { return m_bOptionFlag; }
  int32_t GetParameter() const { return m_nParameter; }

 private:
  MSystem::SArray<int32_t> m_pattern;
  bool m_bOptionFlag = true;
  int32_t m_nParameter = 0;
};

}  // namespace UI
}  // namespace MirelGL
