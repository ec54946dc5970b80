// The process environment, with names and values as UTF-16 inside and
// UTF-8 at the OS.
#pragma once
#include <string>
#include <vector>

namespace platform {

// The variable's value; false (value emptied) when it is not set or the
// name is empty or holds '='.
bool GetEnvironmentVariable(const char16_t* name, std::u16string* value);

// The process environment's entries ("name=value") in their order.
std::vector<std::u16string> GetEnvironmentEntries();

}  // namespace platform
