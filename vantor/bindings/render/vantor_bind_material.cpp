// Material: a 3D material's surface attributes and texture slots as scripts
// see them.
//
// The receiver resolves as S3DMaterial (else NullPointerException, nothing
// called). Slot numbers outside 0..4 are no error: reads give null, 0 or
// 0.0, writes change nothing and notify nobody.
//
// faceAttr/backAttr are live views of the 128-byte attribute blocks (the
// 124-byte attribute and the 4 bytes after it, all the material's own). A
// view keeps a script-made material alive (its owner is the holder) and
// is revoked when an engine-owned material dies. Writes through a view
// notify nobody; updateBuffer does.
//
// Slot images are followed by the material's synchronised references: an
// image the script drops reads as an empty slot, never as freed memory.
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/bindings/vantor_bind_image.h"
#include "vantor/bindings/vantor_live_view.h"

namespace Vantor::Binding {

using MirelGL::MGLImageObject;
using MirelGL::S3DMaterial;

namespace {

// The attribute's data end at 124 (the engine's own assertion); its size is
// rounded up to the 64-bit flags' alignment, so the 128 bytes from its start
// are all its own (members never reuse another's tail padding).
constexpr int64_t kAttributeBlockBytes = 128;
static_assert(sizeof(MirelGL::S3DSurfaceAttribute) == kAttributeBlockBytes);

template <class Call>
void WithMaterial(LContext& context, Call call) {
  LNativeArguments arguments(context);
  auto material = ResolveThis<S3DMaterial>(arguments);
  if (material) call(arguments, material);
}

// One side's slot operations, so that front and back share one body.
struct Side {
  MGLImageObject* (S3DMaterial::*texture)(int32_t) const;
  int32_t (S3DMaterial::*type)(int32_t) const;
  float (S3DMaterial::*application)(int32_t) const;
  float (S3DMaterial::*parameter)(int32_t) const;
  int32_t (S3DMaterial::*find)(int32_t) const;
  void (S3DMaterial::*set)(MGLImageObject*, int32_t, uint32_t, float, float, const char16_t*);
  const MirelGL::S3DSurfaceAttribute& (S3DMaterial::*attribute)() const;
};
constexpr Side kFront = {&S3DMaterial::GetTexture,         &S3DMaterial::GetTextureType,
                         &S3DMaterial::GetTextureApplication, &S3DMaterial::GetTextureParameter,
                         &S3DMaterial::FindTextureTypeOf,  &S3DMaterial::SetTexture,
                         &S3DMaterial::SurfaceAttribute};
constexpr Side kBack = {&S3DMaterial::GetBackTexture,         &S3DMaterial::GetBackTextureType,
                        &S3DMaterial::GetBackTextureApplication, &S3DMaterial::GetBackTextureParameter,
                        &S3DMaterial::FindBackTextureTypeOf,  &S3DMaterial::SetBackTexture,
                        &S3DMaterial::BackSurfaceAttribute};

void AttributeView(LContext& context, const Side& side) {
  WithMaterial(context, [&](LNativeArguments&, const Resolved<S3DMaterial>& material) {
    // The material's own memory, written by scripts through the view.
    auto& attribute = const_cast<MirelGL::S3DSurfaceAttribute&>((material.object->*side.attribute)());
    ReturnLiveView(context, &attribute, kAttributeBlockBytes, OwnerOf(material));
  });
}

void Texture(LContext& context, const Side& side) {
  WithMaterial(context, [&](LNativeArguments& arguments, const Resolved<S3DMaterial>& material) {
    // Non-owning: the script object's reference clears with the image.
    ReturnEngineObject(context, ImageBinding::kImagePath, (material.object->*side.texture)(arguments.NextInt32()));
  });
}

void TextureType(LContext& context, const Side& side) {
  WithMaterial(context, [&](LNativeArguments& arguments, const Resolved<S3DMaterial>& material) {
    ReturnInteger(context, (material.object->*side.type)(arguments.NextInt32()));
  });
}

void TextureFloat(LContext& context, float (S3DMaterial::*get)(int32_t) const) {
  WithMaterial(context, [&](LNativeArguments& arguments, const Resolved<S3DMaterial>& material) {
    ReturnDouble(context, double((material.object->*get)(arguments.NextInt32())));
  });
}

void FindType(LContext& context, const Side& side) {
  WithMaterial(context, [&](LNativeArguments& arguments, const Resolved<S3DMaterial>& material) {
    // The engine compares the whole argument with a type byte, so a type
    // above 255 never matches.
    ReturnInteger(context, (material.object->*side.find)(arguments.NextInt32()));
  });
}

void SetTexture(LContext& context, const Side& side) {
  WithMaterial(context, [&](LNativeArguments& arguments, const Resolved<S3DMaterial>& material) {
    // A null argument or one that is no image empties the slot.
    auto image = ResolveArg<MGLImageObject>(arguments);
    const int32_t index = arguments.NextInt32();
    const uint32_t flags = uint32_t(arguments.NextInt32());
    const float application = arguments.NextFloat();
    const float parameter = arguments.NextFloat();
    // An index out of range changes nothing and notifies nobody (the
    // engine's own rule); the slot's name is cleared.
    (material.object->*side.set)(image.object, index, flags, application, parameter, nullptr);
  });
}

}  // namespace

void Quillon4_Material_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<S3DMaterial>(arguments);
}

void Quillon4_Material_faceAttr(LContext& context) { AttributeView(context, kFront); }
void Quillon4_Material_backAttr(LContext& context) { AttributeView(context, kBack); }

void Quillon4_Material_isEnabledBackAttr(LContext& context) {
  WithMaterial(context, [&](LNativeArguments&, const Resolved<S3DMaterial>& material) {
    ReturnBoolean(context, material->IsEnabledBackSurfaceAttribute());
  });
}

void Quillon4_Material_enableBackAttr(LContext& context) {
  WithMaterial(context, [&](LNativeArguments& arguments, const Resolved<S3DMaterial>& material) {
    // The switch is 8 bits wide: 256 switches it off.
    material->EnableBackSurfaceAttribute(uint8_t(arguments.NextInt32()) != 0);
  });
}

void Quillon4_Material_getTexture(LContext& context) { Texture(context, kFront); }
void Quillon4_Material_getBackTexture(LContext& context) { Texture(context, kBack); }
void Quillon4_Material_getTextureType(LContext& context) { TextureType(context, kFront); }
void Quillon4_Material_getBackTextureType(LContext& context) { TextureType(context, kBack); }
void Quillon4_Material_getTextureApply(LContext& context) { TextureFloat(context, kFront.application); }
void Quillon4_Material_getBackTextureApply(LContext& context) { TextureFloat(context, kBack.application); }
void Quillon4_Material_getTextureParam(LContext& context) { TextureFloat(context, kFront.parameter); }
void Quillon4_Material_getBackTextureParam(LContext& context) { TextureFloat(context, kBack.parameter); }
void Quillon4_Material_findTextureTypeOf(LContext& context) { FindType(context, kFront); }
void Quillon4_Material_findBackTextureTypeOf(LContext& context) { FindType(context, kBack); }
void Quillon4_Material_setTexture(LContext& context) { SetTexture(context, kFront); }
void Quillon4_Material_setBackTexture(LContext& context) { SetTexture(context, kBack); }

void Quillon4_Material_updateBuffer(LContext& context) {
  WithMaterial(context, [&](LNativeArguments&, const Resolved<S3DMaterial>& material) {
    material->NotifyModified();
  });
}

}  // namespace Vantor::Binding
