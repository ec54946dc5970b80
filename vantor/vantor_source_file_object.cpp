/*
 * Instantiates the class macro with the qualified name and anchors the destructor.
 */
#include "vantor/vantor_source_file_object.h"

namespace Vantor {

ZSL_IMPLEMENT_NAMED_CLASS(LSourceFilePtrObj, "Vantor::LSourceFilePtrObj")

LSourceFilePtrObj::~LSourceFilePtrObj() = default;

}  // namespace Vantor
