// ImageComposition.Layer: one layer's attributes, its sub-layers and the
// bounding box of its pixels. The receiver is the layer behind the
// script object's reference (straight, or through the holder that owns it).
// Attribute values are 32-bit and reach scripts zero-extended.
#include <cstring>

#include "common/mirelgl/mgl_image_composition.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

namespace {

using MirelGL::MGLImageComposition;
using Layer = MGLImageComposition::Layer;

constexpr const char16_t* kLayerPath = u"Quillon4.ImageComposition.Layer";

// Getters of the shape "nothing -> long" over a 32-bit attribute.
template <class V, V (Layer::*Getter)() const>
void AttributeGetter(LContext& context) {
  LNativeArguments arguments(context);
  auto layer = ResolveThis<Layer>(arguments);
  if (layer) ReturnInteger(context, uint32_t((layer.object->*Getter)()));
}

}  // namespace

void Quillon4_ImageComposition_Layer_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<Layer>(arguments);
}

void Quillon4_ImageComposition_Layer_init_1(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LNativeObj> self = arguments.NextNativeObj();
  if (!self) return ThrowNull(context);
  auto source = ResolveArg<Layer>(arguments);
  if (!source) return ThrowNull(context);
  // Image, name and attributes; no parent and no sub-layers.
  auto* copy = new Layer(*source.object);
  if (!AttachOwnedTo(*self, copy)) ThrowNull(context);
}

void Quillon4_ImageComposition_Layer_getTotalLayerCount(LContext& context) {
  AttributeGetter<uint32_t, &Layer::GetTotalLayerCount>(context);
}

void Quillon4_ImageComposition_Layer_getLayerName(LContext& context) {
  LNativeArguments arguments(context);
  auto layer = ResolveThis<Layer>(arguments);
  if (layer) ReturnText(context, layer->GetName().GetString());
}

void Quillon4_ImageComposition_Layer_setLayerName(LContext& context) {
  LNativeArguments arguments(context);
  auto layer = ResolveThis<Layer>(arguments);
  if (!layer) return;
  const LString name = arguments.NextString();
  layer->SetName(name.c_str());
}

void Quillon4_ImageComposition_Layer_getLayerType(LContext& context) {
  AttributeGetter<uint32_t, &Layer::GetKind>(context);
}

void Quillon4_ImageComposition_Layer_setLayerType(LContext& context) {
  LNativeArguments arguments(context);
  auto layer = ResolveThis<Layer>(arguments);
  if (layer) layer->SetKind(uint32_t(arguments.NextInt32()));
}

void Quillon4_ImageComposition_Layer_getLayerPosition(LContext& context) {
  LNativeArguments arguments(context);
  auto layer = ResolveThis<Layer>(arguments);
  if (!layer) return;
  const MirelGL::MGLPoint position = layer->GetPosition();
  const int32_t words[2] = {position.x, position.y};
  ReturnCopy(context, words, sizeof words);
}

void Quillon4_ImageComposition_Layer_setLayerPosition(LContext& context) {
  LNativeArguments arguments(context);
  auto layer = ResolveThis<Layer>(arguments);
  if (!layer) return;
  const uint8_t* record = arguments.NextPointer(8);
  if (!record) return ThrowNull(context);
  int32_t words[2];
  std::memcpy(words, record, sizeof words);
  layer->SetPosition(words[0], words[1]);
}

void Quillon4_ImageComposition_Layer_getLayerBlendMode(LContext& context) {
  AttributeGetter<uint32_t, &Layer::GetBlendMode>(context);
}

void Quillon4_ImageComposition_Layer_setLayerBlendMode(LContext& context) {
  LNativeArguments arguments(context);
  auto layer = ResolveThis<Layer>(arguments);
  if (layer) layer->SetBlendMode(uint32_t(arguments.NextInt32()));
}

void Quillon4_ImageComposition_Layer_isLayerVisible(LContext& context) {
  LNativeArguments arguments(context);
  auto layer = ResolveThis<Layer>(arguments);
  if (layer) ReturnBoolean(context, layer->IsVisible());
}

void Quillon4_ImageComposition_Layer_setLayerVisible(LContext& context) {
  LNativeArguments arguments(context);
  auto layer = ResolveThis<Layer>(arguments);
  if (layer) layer->SetVisible(arguments.NextInt32() != 0);
}

void Quillon4_ImageComposition_Layer_getLayerTransparency(LContext& context) {
  AttributeGetter<int32_t, &Layer::GetTransparency>(context);
}

void Quillon4_ImageComposition_Layer_setLayerTransparency(LContext& context) {
  LNativeArguments arguments(context);
  auto layer = ResolveThis<Layer>(arguments);
  if (layer) layer->SetTransparency(arguments.NextInt32());
}

void Quillon4_ImageComposition_Layer_getSubLayerCount(LContext& context) {
  AttributeGetter<uint32_t, &Layer::GetChildCount>(context);
}

void Quillon4_ImageComposition_Layer_getSubLayerAt(LContext& context) {
  LNativeArguments arguments(context);
  auto layer = ResolveThis<Layer>(arguments);
  if (!layer) return;
  const uint32_t index = uint32_t(arguments.NextInt32());
  Layer* sub = index < layer->GetChildCount() ? layer->GetChildAt(index) : nullptr;
  if (!sub) return ReturnNull(context);
  ReturnEngineObject(context, kLayerPath, sub);
}

void Quillon4_ImageComposition_Layer_layerSizeOf(LContext& context) {
  LNativeArguments arguments(context);
  auto layer = ResolveThis<Layer>(arguments);
  if (!layer) return;
  uint8_t* record = arguments.NextPointer(16);
  if (!record) return ThrowNull(context);
  const uint32_t threshold = uint32_t(arguments.NextInt32());
  MirelGL::MGLImageBounds bounds;
  const bool found = layer->LayerSizeOf(&bounds, threshold);
  // Inclusive bounds to {x, y, width, height}: none counting gives zeros.
  const int32_t words[4] = {bounds.left, bounds.top, int32_t(int64_t(bounds.right) - bounds.left + 1),
                            int32_t(int64_t(bounds.bottom) - bounds.top + 1)};
  std::memcpy(record, words, sizeof words);
  ReturnBoolean(context, found);
}

}  // namespace Vantor::Binding
