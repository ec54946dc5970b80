// What the Sprite bindings share: sprite results, the script rectangle and
// the byte layouts scripts see of a sprite's records.
//
// Every Sprite method resolves its receiver as an MGLSprite (through the
// script object's reference, a holder or the sprite itself), so the script
// classes of derived sprites reach the same bindings. Sprites handed out
// are non-owning script objects of the sprite's own script class (null
// when that class is not loaded); duplicates are owned.
//
// Script rectangle: 16 bytes {x, y, width, height} (32-bit). The engine's
// rectangle is inclusive {left, top, right, bottom} in x, y, w, h; the
// conversions go through 64 bits and saturate to int32, so extreme script
// values never wrap.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_geometry.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

constexpr int64_t kScriptRectBytes = 16;
// What scripts see of the parameter record: the vertex count and pointer
// behind it stay the engine's.
constexpr int64_t kScriptParameterBytes = 96;
constexpr int64_t kVirtual3DBytes = 80;

// int32 range, saturated.
inline int32_t Saturate32(int64_t value) {
  return value < INT32_MIN ? INT32_MIN : value > INT32_MAX ? INT32_MAX : int32_t(value);
}

// {x, y, width, height} to the inclusive engine rectangle.
MirelGL::MGLImageRect InclusiveFromScript(const uint8_t* block);
// The inclusive engine rectangle to {x, y, width, height} at block.
void WriteScriptRect(uint8_t* block, const MirelGL::MGLImageRect& inclusive);

// A non-owning script object of the sprite's own script class; null for no
// sprite or a class not loaded.
void ReturnSprite(LContext& context, MirelGL::MGLSprite* sprite);

}  // namespace Vantor::Binding

// The Sprite methods' bodies, which the generated openings call
// (openings/quillon4_Sprite.h, included by vantor_bind_sprite.cpp alone,
// since it defines the openings): the files of the Sprite's parts define
// theirs against this receiver.
namespace Vantor::Binding::SpriteBody {
using Self = MirelGL::MGLSprite;
using MirelGL::MGLImageRect;
using MirelGL::MGLSprite;
}  // namespace Vantor::Binding::SpriteBody
