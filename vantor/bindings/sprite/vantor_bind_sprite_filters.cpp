// The four sprite filters scripts make (blur, transparency, alpha-image
// blend, tone tables) and their options. Each script object owns its
// filter; a sprite's filter list only refers to it.
//
// loadAlphaImage: a failed load leaves the filter without a mask (the
// engine deletes the former one before loading); attachAlphaImage drops a
// loaded mask and refers to the image without owning it.
//
// The methods open through the generated openings with no lock: a filter
// belongs to no sprite tree until a sprite draws it, and its setters are
// single stores the engine makes (no Kavren class binds them).
#include "common/mirelglx/sprite/mgl_sprite_filter_shading_off.h"
#include "common/mirelglx/sprite/mgl_sprite_simple_filters.h"
#include "vantor/bindings/vantor_binding_frame.h"

#include "openings/quillon4_SpriteFilterBlendAlpha.h"
#include "openings/quillon4_SpriteFilterShadingOff.h"
#include "openings/quillon4_SpriteFilterTone.h"

namespace Vantor::Binding::SpriteFilterShadingOffBody {

void setTransitionOption(LContext&, Self& filter, bool transition, int32_t colour) {
  filter.SetTransitionOption(transition, uint32_t(colour));
}

}  // namespace Vantor::Binding::SpriteFilterShadingOffBody

namespace Vantor::Binding::SpriteFilterBlendAlphaBody {

bool loadAlphaImage(LContext&, Self& filter, const LString& path) { return filter.LoadAlphaImage(path.c_str()) == 0; }

void attachAlphaImage(LContext&, Self& filter, MirelGL::MGLImageObject& image) { filter.AttachAlphaImage(&image); }

void setAlphaParameter(LContext&, Self& filter, int32_t parameter) { filter.SetAlphaParameter(parameter); }

}  // namespace Vantor::Binding::SpriteFilterBlendAlphaBody

namespace Vantor::Binding::SpriteFilterToneBody {

// The opening checks all four tables before the body copies any.
void setToneFilter(LContext&, Self& filter, uint8_t* red, uint8_t* green, uint8_t* blue, uint8_t* alpha,
                   int32_t flags) {
  filter.SetToneTables(red, green, blue, alpha, uint32_t(flags));
}

void enableMorphing(LContext&, Self& filter, bool enable) { filter.EnableMorphing(enable); }

}  // namespace Vantor::Binding::SpriteFilterToneBody

namespace Vantor::Binding {

using MirelGL::MGLSpriteFilterBlendAlpha;
using MirelGL::MGLSpriteFilterShadingOff;
using MirelGL::MGLSpriteFilterTone;
using MirelGL::MGLSpriteFilterTransparencyDrawer;

void Quillon4_SpriteFilterShadingOff_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLSpriteFilterShadingOff>(arguments);
}

void Quillon4_SpriteFilterTransparencyDrawer_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLSpriteFilterTransparencyDrawer>(arguments);
}

void Quillon4_SpriteFilterBlendAlpha_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLSpriteFilterBlendAlpha>(arguments);
}

void Quillon4_SpriteFilterTone_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLSpriteFilterTone>(arguments);
}

}  // namespace Vantor::Binding
