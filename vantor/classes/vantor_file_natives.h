// The native objects behind the File and OutputStream script classes.
#pragma once
#include <memory>

#include "vantor/vantor_file.h"

namespace Vantor {

class LObject;

// The file a File object holds: the native object of a native holder when
// it is a file, else null.
std::shared_ptr<LPureFile> GetNativeFile(LObject* object);

}  // namespace Vantor
