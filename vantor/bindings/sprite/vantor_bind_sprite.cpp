// Sprite: making and duplicating sprites, the parameter block, the flag
// words, the identifier and the clickable rectangle; the results the other
// Sprite files share.
//
// Views over the sprite's own records ("getParameter" and the position,
// centre, zoom, image-centre and virtual-3D getters) are live views owned
// by the receiver's reference target: a script-made sprite's holder, which
// the view keeps alive, or an engine-owned sprite, whose death revokes it.
//
// Every Sprite method opens through the generated openings, with no lock of
// the opening's own, as the Kavren sprite natives: the engine's operations
// take the sprite's sync lock themselves, and the bindings that read or
// change its fields directly take it around that (MGLSprite::SyncLock).
#include "vantor/bindings/sprite/vantor_bind_sprite.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/s3d_render_device.h"
#include "vantor/bindings/sprite/vantor_sprite_adapters.h"
#include "vantor/bindings/vantor_live_view.h"
#include "vantor/bindings/vantor_native_structures.h"
#include "vantor/vantor_string.h"
#include "zsl/zsl_object.h"

#include "openings/quillon4_Sprite.h"

namespace Vantor::Binding {

using MirelGL::MGLImageRect;
using MirelGL::MGLSprite;

// The byte layouts scripts read and write in place.
using Parameter = MGLSprite::Parameter;
static_assert(std::is_trivially_copyable_v<Parameter>);
static_assert(offsetof(Parameter, nFlags) == 0 && offsetof(Parameter, nSpriteFlags) == 4);
static_assert(offsetof(Parameter, vDst) == 8 && offsetof(Parameter, vCenter) == 32);
static_assert(offsetof(Parameter, vZoom) == 48 && offsetof(Parameter, zAngle) == 64);
static_assert(offsetof(Parameter, xyCross) == 72 && offsetof(Parameter, nTransparency) == 80);
static_assert(offsetof(Parameter, paramFilter) == 84 && offsetof(Parameter, paramFilter2) == 88);
static_assert(offsetof(Parameter, rgbColorParam) == 92);
static_assert(offsetof(Parameter, nVertexCount) == kScriptParameterBytes && sizeof(Parameter) == 112);
using Virtual3D = MGLSprite::Virtual3DParam;
static_assert(sizeof(Virtual3D) == kVirtual3DBytes);
static_assert(offsetof(Virtual3D, vScreen) == 0 && offsetof(Virtual3D, zScale) == 12);
static_assert(offsetof(Virtual3D, pixelAspect) == 16 && offsetof(Virtual3D, xParallax) == 20);
static_assert(offsetof(Virtual3D, zFocusRate) == 24 && offsetof(Virtual3D, xScreenDelta) == 28);
static_assert(offsetof(Virtual3D, vEye) == 32 && offsetof(Virtual3D, vTarget) == 56);
static_assert(sizeof(MGLImageRect) == kScriptRectBytes);

MGLImageRect InclusiveFromScript(const uint8_t* block) {
  int32_t words[4];
  std::memcpy(words, block, sizeof words);
  return MGLImageRect(words[0], words[1], Saturate32(int64_t(words[0]) + words[2] - 1),
                      Saturate32(int64_t(words[1]) + words[3] - 1));
}

void WriteScriptRect(uint8_t* block, const MGLImageRect& inclusive) {
  const int32_t words[4] = {inclusive.x, inclusive.y, Saturate32(int64_t(inclusive.w) - inclusive.x + 1),
                            Saturate32(int64_t(inclusive.h) - inclusive.y + 1)};
  std::memcpy(block, words, sizeof words);
}

void ReturnSprite(LContext& context, MGLSprite* sprite) {
  LClass* cls = sprite ? GetSpriteClass(context.m_pVM, sprite) : nullptr;
  LObject* object = NewEngineObject(cls, sprite);
  if (!object) {
    ReturnNull(context);
    return;
  }
  // The value takes the one reference made for the caller.
  context.rval = LValue(object);
}

void Quillon4_Sprite_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLSprite>(arguments);
}

}  // namespace Vantor::Binding

namespace Vantor::Binding::SpriteBody {

void duplicate(LContext& context, Self& sprite) {
  MirelGL::MGLObject* copy = sprite.Duplicate();
  auto* duplicate = copy ? zsl_cast<MGLSprite>(copy) : nullptr;
  if (!duplicate) {
    delete copy;
    return ReturnNull(context);
  }
  const char* name = duplicate->GetScriptClassName();
  const LString path(name ? name : "Quillon4.Sprite");
  ReturnNewEngineObject(context, path.c_str(), duplicate);
}

void getParameter(LContext& context, const Resolved<Self>& sprite) {
  ReturnLiveView(context, sprite->GetParameterBlock(), kScriptParameterBytes, OwnerOf(sprite));
}

void setParameter(LContext&, Self& sprite, uint8_t* block) {
  // The vertex count and array stay the sprite's.
  Parameter merged = sprite.GetParameter();
  std::memcpy(static_cast<void*>(&merged), block, kScriptParameterBytes);
  sprite.SetParameter(merged);
}

int64_t getDrawParamFlags(LContext&, Self& sprite) { return sprite.GetDrawParamFlags(); }
int64_t getSpriteFlags(LContext&, Self& sprite) { return sprite.GetSpriteFlags(); }

void modifyDrawFlags(LContext&, Self& sprite, int32_t set, int32_t clear) {
  sprite.ModifyDrawFlags(uint32_t(set), uint32_t(clear));
}

void modifySpriteFlags(LContext&, Self& sprite, int32_t set, int32_t clear) {
  sprite.ModifySpriteFlags(uint32_t(set), uint32_t(clear));
}

int64_t getUIFlag(LContext&, Self& sprite) { return sprite.GetUIFlag(); }

// The engine's form takes the sprite's lock: kept.
int64_t modifyUIFlag(LContext&, Self& sprite, int64_t set, int64_t clear) {
  return sprite.ModifyUIFlag(uint64_t(set), uint64_t(clear));
}

// Copied under the sprite's lock: setID replaces the text under it (a
// read without it could meet the old text freed).
void getID(LContext& context, Self& sprite) {
  std::u16string id;
  {
    MGLSprite::SyncLock lock(&sprite);
    if (const char16_t* text = sprite.GetID().GetString()) id = text;
  }
  ReturnText(context, id.c_str());
}

void setID(LContext&, Self& sprite, const LString& id) { sprite.SetID(id.c_str()); }

void getClickableRect(LContext& context, Self& sprite) {
  // Under the sprite's lock, as setClickableRect writes it.
  MGLImageRect rect;
  {
    MGLSprite::SyncLock lock(&sprite);
    rect = sprite.GetClickableRect();
  }
  ReturnCopy(context, &rect, kScriptRectBytes);
}

void setClickableRect(LContext&, Self& sprite, uint8_t* block) {
  // Stored as given: no conversion of its form.
  MGLImageRect rect;
  std::memcpy(static_cast<void*>(&rect), block, kScriptRectBytes);
  sprite.SetClickableRect(rect);
}

}  // namespace Vantor::Binding::SpriteBody
