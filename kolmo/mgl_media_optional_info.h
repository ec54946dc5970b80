// MirelGL::MGLMediaOptionalInfo: the optional information media streams
// exchange (loop points and four texts; the flags say which hold a value).
// Copies are deep.
#pragma once
#include <cstdint>

#include "system/s_string.h"
#include "zsl/zsl_object.h"

namespace MirelGL {

class MGLMediaOptionalInfo : public ZSLObject {
  ZSL_DECLARE_CLASS(MGLMediaOptionalInfo, ZSLObject)
 public:
  enum : uint64_t {
    flagLoopStart = 1,
    flagLoopEnd = 2,
    flagTitle = 4,
    flagVocalPlayer = 8,
    flagComposer = 16,
    flagArranger = 32,
  };

  MGLMediaOptionalInfo() = default;
  MGLMediaOptionalInfo(const MGLMediaOptionalInfo& other);
  MGLMediaOptionalInfo& operator=(const MGLMediaOptionalInfo& other);
  ~MGLMediaOptionalInfo() override = default;

  uint64_t m_nFlags = 0;
  int64_t m_nLoopStart = 0;
  int64_t m_nLoopEnd = 0;
  MSystem::SString m_strTitle;
  MSystem::SString m_strPlayer;
  MSystem::SString m_strComposer;
  MSystem::SString m_strArranger;
};

}  // namespace MirelGL
