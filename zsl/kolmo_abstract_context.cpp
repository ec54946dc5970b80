#include "zsl/kolmo_abstract_context.h"

namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(MGLAbstractDecodeContext, "Kolmo::MGLAbstractDecodeContext")
ZSL_IMPLEMENT_NAMED_CLASS(MGLAbstractEncodeContext, "Kolmo::MGLAbstractEncodeContext")

}  // namespace Kolmo
