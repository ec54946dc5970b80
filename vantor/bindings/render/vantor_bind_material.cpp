// Material: a 3D material's surface attributes and texture slots as scripts
// see them.
//
// The generated opening resolves the receiver as S3DMaterial (else
// NullPointerException, nothing called). No lock, as in the Kavren
// material natives. Slot numbers outside 0..4 are no error: reads give null, 0 or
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
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/bindings/scene/vantor_scene_gate.h"
#include "vantor/bindings/vantor_bind_image.h"
#include "vantor/bindings/vantor_live_view.h"
#include "vantor/vantor_numeric.h"

#include "openings/quillon4_Material.h"

namespace Vantor::Binding::MaterialBody {

using MirelGL::MGLImageObject;

namespace {

// The attribute's data end at 124 (the engine's own assertion); its size is
// rounded up to the 64-bit flags' alignment, so the 128 bytes from its start
// are all its own (members never reuse another's tail padding).
constexpr int64_t kAttributeBlockBytes = 128;
static_assert(sizeof(MirelGL::S3DSurfaceAttribute) == kAttributeBlockBytes);

// The view over one side's attribute block, owned as the receiver's
// reference is (the opening's resolution, made again for its target).
void AttributeView(LContext& context, const MirelGL::S3DSurfaceAttribute& (Self::*side)() const) {
  LNativeArguments receiver(context);
  const auto material = ResolveThis<Self>(receiver);
  if (!material) return;
  // The material's own memory, written by scripts through the view.
  auto& attribute = const_cast<MirelGL::S3DSurfaceAttribute&>((material.object->*side)());
  ReturnLiveView(context, &attribute, kAttributeBlockBytes, OwnerOf(material));
}

void SetSide(Self& material, void (Self::*set)(MGLImageObject*, int32_t, uint32_t, float, float, const char16_t*),
             MGLImageObject* image, int32_t index, int32_t flags, double application, double parameter) {
  // A null argument or one that is no image empties the slot; an index out
  // of range changes nothing and notifies nobody (the engine's own rule);
  // the slot's name is cleared.
  (material.*set)(image, index, uint32_t(flags), DoubleToFloat(application), DoubleToFloat(parameter), nullptr);
}

}  // namespace

// Hand: the view's owner is the receiver's reference, which the typed
// receiver does not carry.
void faceAttr(LContext& context, Self&, LNativeArguments&) { AttributeView(context, &Self::SurfaceAttribute); }
void backAttr(LContext& context, Self&, LNativeArguments&) { AttributeView(context, &Self::BackSurfaceAttribute); }

bool isEnabledBackAttr(LContext&, Self& material) { return material.IsEnabledBackSurfaceAttribute(); }

// The switch is 8 bits wide: 256 switches it off.
void enableBackAttr(LContext&, Self& material, int32_t enable) {
  material.EnableBackSurfaceAttribute(uint8_t(enable) != 0);
}

// Non-owning: the script object's reference clears with the image.
void getTexture(LContext& context, Self& material, int32_t index) {
  ReturnEngineObject(context, ImageBinding::kImagePath, material.GetTexture(index));
}
void getBackTexture(LContext& context, Self& material, int32_t index) {
  ReturnEngineObject(context, ImageBinding::kImagePath, material.GetBackTexture(index));
}

int64_t getTextureType(LContext&, Self& material, int32_t index) { return material.GetTextureType(index); }
int64_t getBackTextureType(LContext&, Self& material, int32_t index) { return material.GetBackTextureType(index); }
double getTextureApply(LContext&, Self& material, int32_t index) { return material.GetTextureApplication(index); }
double getBackTextureApply(LContext&, Self& material, int32_t index) {
  return material.GetBackTextureApplication(index);
}
double getTextureParam(LContext&, Self& material, int32_t index) { return material.GetTextureParameter(index); }
double getBackTextureParam(LContext&, Self& material, int32_t index) {
  return material.GetBackTextureParameter(index);
}

// The engine compares the whole argument with a type byte, so a type above
// 255 never matches.
int64_t findTextureTypeOf(LContext&, Self& material, int32_t type) { return material.FindTextureTypeOf(type); }
int64_t findBackTextureTypeOf(LContext&, Self& material, int32_t type) {
  return material.FindBackTextureTypeOf(type);
}

// The application and parameter pass the engine's judgement of reals (as
// a render context's do): a NaN, an infinity or a magnitude past the
// scene's limit raises IllegalArgumentException and changes no slot.
void setTexture(LContext& context, Self& material, MGLImageObject* image, int32_t index, int32_t flags, double apply,
                double parameter) {
  const double reals[2] = {apply, parameter};
  if (!AcceptVerdict(context, MirelGL::S3DJudgeReals(reals, 2))) return;
  SetSide(material, &Self::SetTexture, image, index, flags, apply, parameter);
}
void setBackTexture(LContext& context, Self& material, MGLImageObject* image, int32_t index, int32_t flags,
                    double apply, double parameter) {
  const double reals[2] = {apply, parameter};
  if (!AcceptVerdict(context, MirelGL::S3DJudgeReals(reals, 2))) return;
  SetSide(material, &Self::SetBackTexture, image, index, flags, apply, parameter);
}

void updateBuffer(LContext&, Self& material) { material.NotifyModified(); }

}  // namespace Vantor::Binding::MaterialBody

namespace Vantor::Binding {

void Quillon4_Material_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MirelGL::S3DMaterial>(arguments);
}

}  // namespace Vantor::Binding
