// The public static constants of the script class File: their names, the
// types the class declares for them, and their values, every one held as a
// long whatever its declared type.
#pragma once
#include <cstdint>

#include "vantor/vantor_type.h"

namespace Vantor {

constexpr int kFileConstantCount = 40;

struct LFileConstantInfo {
  const char16_t* name;
  int32_t declaredCode;  // typeInt64 or typeUint32
};

extern const LFileConstantInfo g_fileConstantInfo[kFileConstantCount];
// Built at start-up after the URL schemer, destroyed before it.
extern const LValue g_fileConstantValues[kFileConstantCount];

}  // namespace Vantor
