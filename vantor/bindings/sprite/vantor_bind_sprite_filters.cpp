// The four sprite filters scripts make (blur, transparency, alpha-image
// blend, tone tables) and their options. Each script object owns its
// filter; a sprite's filter list only refers to it.
//
// loadAlphaImage: a failed load leaves the filter without a mask (the
// engine deletes the former one before loading); attachAlphaImage drops a
// loaded mask and refers to the image without owning it.
#include "common/mirelglx/sprite/mgl_sprite_filter_shading_off.h"
#include "common/mirelglx/sprite/mgl_sprite_simple_filters.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

using MirelGL::MGLSpriteFilterBlendAlpha;
using MirelGL::MGLSpriteFilterShadingOff;
using MirelGL::MGLSpriteFilterTone;
using MirelGL::MGLSpriteFilterTransparencyDrawer;

namespace {
constexpr int64_t kToneTableBytes = 256;
}  // namespace

void Quillon4_SpriteFilterShadingOff_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLSpriteFilterShadingOff>(arguments);
}

void Quillon4_SpriteFilterShadingOff_setTransitionOption(LContext& context) {
  LNativeArguments arguments(context);
  auto filter = ResolveThis<MGLSpriteFilterShadingOff>(arguments);
  if (!filter) return;
  // The flag is one byte.
  const bool transition = (arguments.NextInt32() & 0xFF) != 0;
  filter->SetTransitionOption(transition, uint32_t(arguments.NextInt32()));
}

void Quillon4_SpriteFilterTransparencyDrawer_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLSpriteFilterTransparencyDrawer>(arguments);
}

void Quillon4_SpriteFilterBlendAlpha_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLSpriteFilterBlendAlpha>(arguments);
}

void Quillon4_SpriteFilterBlendAlpha_loadAlphaImage(LContext& context) {
  LNativeArguments arguments(context);
  auto filter = ResolveThis<MGLSpriteFilterBlendAlpha>(arguments);
  if (!filter) return;
  const LString path = arguments.NextString();
  ReturnBoolean(context, filter->LoadAlphaImage(path.c_str()) == 0);
}

void Quillon4_SpriteFilterBlendAlpha_attachAlphaImage(LContext& context) {
  LNativeArguments arguments(context);
  auto filter = ResolveThis<MGLSpriteFilterBlendAlpha>(arguments);
  if (!filter) return;
  auto image = ResolveArg<MirelGL::MGLImageObject>(arguments);
  if (!image) {
    ThrowNull(context);
    return;
  }
  filter->AttachAlphaImage(image.object);
}

void Quillon4_SpriteFilterBlendAlpha_setAlphaParameter(LContext& context) {
  LNativeArguments arguments(context);
  auto filter = ResolveThis<MGLSpriteFilterBlendAlpha>(arguments);
  if (filter) filter->SetAlphaParameter(arguments.NextInt32());
}

void Quillon4_SpriteFilterTone_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLSpriteFilterTone>(arguments);
}

// All four tables are checked before any is copied.
void Quillon4_SpriteFilterTone_setToneFilter(LContext& context) {
  LNativeArguments arguments(context);
  auto filter = ResolveThis<MGLSpriteFilterTone>(arguments);
  if (!filter) return;
  const uint8_t* tables[4];
  for (const uint8_t*& table : tables) table = arguments.NextPointer(kToneTableBytes);
  for (const uint8_t* table : tables)
    if (!table) {
      ThrowNull(context);
      return;
    }
  filter->SetToneTables(tables[0], tables[1], tables[2], tables[3], uint32_t(arguments.NextInt32()));
}

void Quillon4_SpriteFilterTone_enableMorphing(LContext& context) {
  LNativeArguments arguments(context);
  auto filter = ResolveThis<MGLSpriteFilterTone>(arguments);
  if (filter) filter->EnableMorphing((arguments.NextInt32() & 0xFF) != 0);
}

}  // namespace Vantor::Binding
