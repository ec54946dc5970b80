#include "common/mirelglx/sprite/mgl_sprite_filter.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteFilter, "MirelGL::MGLSpriteFilter")

MGLObject* MGLSpriteFilter::Duplicate() { return new MGLSpriteFilter; }

}  // namespace MirelGL
