/*
 * Reads the process environment through getenv and environ, converting names to UTF-8 on the way
 * in and results to UTF-16 on the way out.
 */
#include "platform/environment.h"

#include <cstdlib>

#include "platform/text.h"

extern char** environ;

namespace platform {

bool GetEnvironmentVariable(const char16_t* name, std::u16string* value) {
  value->clear();
  if (!name || !*name) return false;
  std::string utf8 = Utf16ToUtf8(name);
  if (utf8.find('=') != std::string::npos) return false;
  const char* found = std::getenv(utf8.c_str());
  if (!found) return false;
  *value = Utf8ToUtf16(found);
  return true;
}

std::vector<std::u16string> GetEnvironmentEntries() {
  std::vector<std::u16string> entries;
  // environ itself can be null, for example after clearenv.
  for (char** entry = environ; entry && *entry; ++entry) entries.push_back(Utf8ToUtf16(*entry));
  return entries;
}

}  // namespace platform
