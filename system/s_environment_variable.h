// Environment variables read into the system layer's strings.
#pragma once

#include "system/s_string.h"

namespace MSystem {

// The variable's value; an absent or empty variable leaves the string
// empty with its buffer freed. The platform converts the name and value
// between UTF-16 and the OS's UTF-8.
void GetEnvironmentVariableString(const char16_t* name, SString& value);

}  // namespace MSystem
