/*
 * Copies the optional info field by field; each text passes through one helper, so an empty source
 * text releases the target's storage instead of being assigned.
 */
#include "kolmo/mgl_media_optional_info.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLMediaOptionalInfo, "MirelGL::MGLMediaOptionalInfo")

namespace {

// An empty source frees the target's buffer.
void CopyText(MSystem::SString& to, const MSystem::SString& from) {
  if (from.IsEmpty())
    to.FreeBuffer();
  else
    to = from;
}

}  // namespace

// The members take their default values first, so the assignment works on a valid object.
MGLMediaOptionalInfo::MGLMediaOptionalInfo(const MGLMediaOptionalInfo& other) : ZSLObject() { *this = other; }

MGLMediaOptionalInfo& MGLMediaOptionalInfo::operator=(const MGLMediaOptionalInfo& other) {
  if (&other == this) return *this;
  m_nFlags = other.m_nFlags;
  m_nLoopStart = other.m_nLoopStart;
  m_nLoopEnd = other.m_nLoopEnd;
  CopyText(m_strTitle, other.m_strTitle);
  CopyText(m_strPlayer, other.m_strPlayer);
  CopyText(m_strComposer, other.m_strComposer);
  CopyText(m_strArranger, other.m_strArranger);
  return *this;
}

}  // namespace MirelGL
