// Start-up statics of the runtime that cannot be constant data, in their
// order of construction: the URL schemer first, then the File constants.
#include "vantor/vantor_file.h"

namespace Vantor {

LURLSchemer LURLSchemer::s_schemer{LURLSchemer::InitialSchemes{}};

}  // namespace Vantor
