// The native methods of the script class StringParser: a native-object
// holder whose native object is a shared LStringParser. The records are
// linked at start-up as "StringParser_<binding name>".
#pragma once
#include <cstddef>

#include "vantor/vantor_native_func.h"

namespace Vantor {

// The 31 records, in the order of the class's methods.
const LNativeFuncRecord* StringParserNativeRecords(size_t& count);

}  // namespace Vantor
