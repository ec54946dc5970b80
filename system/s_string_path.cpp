// Path operations of MSystem::SString, purely textual. '/', '\' and the
// caller's extra separator character all separate; units compare exactly.
#include "system/s_string.h"

namespace MSystem {

namespace {

bool IsSeparator(char16_t unit, char16_t sep) { return unit == u'/' || unit == u'\\' || unit == sep; }

// The units of a text up to and including its first ':' when that comes
// before any separator, else 0.
uint32_t DriveLength(const char16_t* text, uint32_t length, char16_t sep) {
  for (uint32_t i = 0; i < length; ++i) {
    if (IsSeparator(text[i], sep)) return 0;
    if (text[i] == u':') return i + 1;
  }
  return 0;
}

}  // namespace

uint32_t SString::FindFileNameIndex(char16_t sep) const {
  for (uint32_t i = m_nLength; i > 0; --i)
    if (IsSeparator(GetData()[i - 1], sep)) return i;
  return 0;
}

uint32_t SString::FindFileExtensionIndex(char16_t sep) const {
  uint32_t result = m_nLength;
  for (uint32_t i = FindFileNameIndex(sep); i < m_nLength && GetData()[i]; ++i)
    if (GetData()[i] == u'.') result = i + 1;
  return result;
}

const char16_t* SString::GetFileNamePointer(char16_t sep) const {
  return IsNull() ? nullptr : GetData() + FindFileNameIndex(sep);
}

const char16_t* SString::GetFileExtensionPointer(char16_t sep) const {
  return IsNull() ? nullptr : GetData() + FindFileExtensionIndex(sep);
}

SString SString::GetFileDirectoryPart(char16_t sep) const { return Left(FindFileNameIndex(sep)); }

SString SString::GetFileTitlePart(char16_t sep) const {
  uint32_t n = FindFileNameIndex(sep);
  uint32_t x = FindFileExtensionIndex(sep);
  if (x <= n) return Middle(n);
  return Middle(n, static_cast<int32_t>(x - n - (GetData()[x - 1] == u'.' ? 1 : 0)));
}

SString SString::GetFileDrivePart(char16_t sep) const {
  return Left(DriveLength(GetString(), m_nLength, sep));
}

SString SString::CombinePath(const char16_t* relative, char16_t sep) const {
  uint32_t n = GetTextLength(relative);
  if (n == 0) return *this;
  // A drive or scheme, or a network or URL path, stands on its own.
  if (DriveLength(relative, n, sep) || (n >= 2 && IsSeparator(relative[0], sep) && IsSeparator(relative[1], sep)))
    return SString(relative);
  const char16_t* path = GetString();
  if (IsSeparator(relative[0], sep)) {
    // Rooted: the drive (or scheme) of this path, then the text; a URL's
    // "scheme://" keeps its double slash.
    uint32_t drive = DriveLength(path, m_nLength, u'\\');
    SString result(path, static_cast<int32_t>(drive));
    if (relative[0] == u'/' && drive + 2 <= m_nLength && path[drive] == u'/' && path[drive + 1] == u'/')
      result.AppendChar(u'/');
    result.Append(relative, n);
    return result;
  }
  SString result(*this);
  if (m_nLength && !IsSeparator(path[m_nLength - 1], sep)) result.AppendChar(sep);
  result.Append(relative, n);
  return result;
}

SString SString::CombinePath(const char* relative, char16_t sep) const {
  SString wide(relative);
  return CombinePath(wide.IsNull() ? nullptr : wide.GetData(), sep);
}

SString SString::GetRelativePath(const char16_t* target, int32_t maxLevels, char16_t sep) const {
  uint32_t n = GetTextLength(target);
  if (n == 0) return SString();
  const char16_t* base = GetString();
  uint32_t length = m_nLength;
  // Common leading segments.
  uint32_t common = 0;
  bool whole = false;
  for (uint32_t start = 0; start < n;) {
    uint32_t end = start;
    while (end < n && !IsSeparator(target[end], sep)) ++end;
    if (end > length) break;
    bool same = true;
    for (uint32_t i = start; i < end && same; ++i) same = base[i] == target[i];
    if (!same || !(end == length || IsSeparator(base[end], sep))) break;
    if (end == n) {
      common = n;
      whole = true;
      break;
    }
    if (end < length && base[end] != target[end]) break;  // the same separator character only
    common = end + 1;
    start = end + 1;
  }
  // One level up for each of this path's segments after the common part.
  SString result;
  uint32_t p = common;
  if (whole && p < length && IsSeparator(base[p], sep)) ++p;
  int32_t levels = 0;
  while (p < length) {
    if (levels >= maxLevels) return SString(target);
    while (p < length && !IsSeparator(base[p], sep)) ++p;
    result.Append(u"..", 2);
    result.AppendChar(sep);
    ++levels;
    ++p;
  }
  result.Append(target + common, n - common);
  if (result.IsNull()) result.SetString(u"");
  return result;
}

SString& SString::NormalizePath(char16_t sep) {
  uint32_t s = 0;
  uint32_t p = 0;
  while (p < m_nLength) {
    char16_t* units = GetData();
    if (!IsSeparator(units[p], sep)) {
      ++p;
    } else if (p == s + 1 && units[s] == u'.') {
      RemoveBetween(s, 2);
      p = s;
    } else if (p == s + 2 && units[s] == u'.' && units[s + 1] == u'.') {
      // Back to the start of the segment before, or to the start.
      uint32_t t = s == 0 ? 0 : s - 1;
      while (t > 0 && !IsSeparator(units[t - 1], sep)) --t;
      RemoveBetween(t, p + 1 - t);
      p = t;
      s = t;
    } else {
      s = ++p;
    }
  }
  if (!IsNull()) Terminate(m_nLength);
  return *this;
}

}  // namespace MSystem
