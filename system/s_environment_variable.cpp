/*
 * Copies a variable from the platform layer through a temporary UTF-16 string; failure, empty and
 * over-long values alike free the caller's buffer.
 */
#include "system/s_environment_variable.h"

#include <string>

#include "platform/environment.h"

namespace MSystem {

void GetEnvironmentVariableString(const char16_t* name, SString& value) {
  std::u16string text;
  if (!platform::GetEnvironmentVariable(name, &text) || text.empty() || text.size() > INT32_MAX) {
    value.FreeBuffer();
    return;
  }
  value.SetString(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace MSystem
