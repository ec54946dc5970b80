#include "vantor/vantor_instant_evaluator.h"

namespace Vantor {

ZSL_IMPLEMENT_NAMED_CLASS(LInstantEvaluator, "Vantor::LInstantEvaluator")

}  // namespace Vantor
