// MGLSpriteFilter: the base of the filters a sprite applies in list order;
// a filter is a drawer too, and may be the sprite's drawer at once.
#pragma once
#include "common/mirelglx/sprite/mgl_sprite_drawer.h"

namespace MirelGL {

class MGLSpriteFilter : public MGLSpriteDrawer {
  ZSL_DECLARE_CLASS(MGLSpriteFilter, MGLSpriteDrawer)
 public:
  MGLObject* Duplicate() override;
};

}  // namespace MirelGL
