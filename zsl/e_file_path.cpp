// Joining a folder and a file name, the rule every file opener of the old
// layer uses.
#include "zsl/e_string.h"

namespace {

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

EWideString EWideString::CombinePath(const char16_t* name) const {
  if (!name || !*name) return *this;
  // A ':' before any separator: a name with its own drive.
  for (const char16_t* p = name; *p && !IsSeparator(*p); ++p)
    if (*p == u':') return EWideString(name);
  const char16_t* base = GetString();
  if (IsSeparator(name[0])) {
    // Rooted: keep the folder's drive prefix, the text up to its first ':'
    // when no separator comes before it.
    EWideString result;
    for (uint32_t i = 0; i < m_nLength && !IsSeparator(base[i]); ++i)
      if (base[i] == u':') {
        result = Left(static_cast<int32_t>(i + 1));
        break;
      }
    result += name;
    return result;
  }
  EWideString result(*this);
  if (m_nLength && !IsSeparator(base[m_nLength - 1])) result += u'\\';
  result += name;
  return result;
}
