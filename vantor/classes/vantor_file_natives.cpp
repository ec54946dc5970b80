// The File and OutputStream classes.
#include "vantor/classes/vantor_standard_classes.h"

namespace Vantor {

void LFileClass::ImplementClass() {}

void LOutputStreamClass::ImplementClass() {}

}  // namespace Vantor
