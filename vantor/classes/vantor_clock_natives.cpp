// The Clock class and the DateTime structure.
#include "vantor/classes/vantor_standard_classes.h"

namespace Vantor {

void LClockClass::ImplementClass() {}

void LDateTimeStructure::ImplementClass() {}

}  // namespace Vantor
