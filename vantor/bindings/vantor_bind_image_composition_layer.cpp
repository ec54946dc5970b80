// ImageComposition.Layer: one layer's attributes, its sub-layers and the
// bounding box of its pixels. The receiver is the layer behind the
// script object's reference (straight, or through the holder that owns it).
// Attribute values are 32-bit and reach scripts zero-extended.
//
// The generated openings resolve `this` under the call gate of the layer's
// keeper (ReceiveLayer, vantor_layer_owners.h: the composition that lists
// it, whose calls change and free its layers, else the layer's own) and
// hold it for the call. The visibility setter takes a declared int and
// keeps any nonzero value as visible.
#include <cstring>

#include "common/mirelgl/mgl_image_composition.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_layer_owners.h"

#include "openings/quillon4_ImageComposition_Layer.h"

namespace Vantor::Binding {

namespace {

using Layer = MirelGL::MGLImageComposition::Layer;

constexpr const char16_t* kLayerPath = u"Quillon4.ImageComposition.Layer";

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
  // The source is read under its keeper's gate, as its own calls are.
  const std::unique_ptr<CallGate> gate = LayerOwners::GateOf(source.object);
  if (gate->Refused()) return ThrowWaitRing(context);
  if (!source.reference->GetTarget()) return ThrowNull(context);
  // Image, name and attributes; no parent and no sub-layers.
  auto* copy = new Layer(*source.object);
  if (!AttachOwnedTo(*self, copy)) ThrowNull(context);
}

namespace ImageComposition_LayerBody {

int64_t getTotalLayerCount(LContext&, Self& layer) { return layer.GetTotalLayerCount(); }

void getLayerName(LContext& context, Self& layer) { ReturnText(context, layer.GetName().GetString()); }

void setLayerName(LContext&, Self& layer, const LString& name) { layer.SetName(name.c_str()); }

int64_t getLayerType(LContext&, Self& layer) { return layer.GetKind(); }

void setLayerType(LContext&, Self& layer, int32_t type) { layer.SetKind(uint32_t(type)); }

void getLayerPosition(LContext& context, Self& layer) {
  const MirelGL::MGLPoint position = layer.GetPosition();
  const int32_t words[2] = {position.x, position.y};
  ReturnCopy(context, words, sizeof words);
}

void setLayerPosition(LContext&, Self& layer, uint8_t* position) {
  int32_t words[2];
  std::memcpy(words, position, sizeof words);
  layer.SetPosition(words[0], words[1]);
}

int64_t getLayerBlendMode(LContext&, Self& layer) { return layer.GetBlendMode(); }

void setLayerBlendMode(LContext&, Self& layer, int32_t mode) { layer.SetBlendMode(uint32_t(mode)); }

bool isLayerVisible(LContext&, Self& layer) { return layer.IsVisible(); }

void setLayerVisible(LContext&, Self& layer, int32_t visible) { layer.SetVisible(visible != 0); }

int64_t getLayerTransparency(LContext&, Self& layer) { return uint32_t(layer.GetTransparency()); }

void setLayerTransparency(LContext&, Self& layer, int32_t transparency) { layer.SetTransparency(transparency); }

int64_t getSubLayerCount(LContext&, Self& layer) { return layer.GetChildCount(); }

// The sub-layer at an index; null past the end. It has the layer's keeper.
void getSubLayerAt(LContext& context, Self& layer, int32_t index) {
  const uint32_t at = uint32_t(index);
  Layer* sub = at < layer.GetChildCount() ? layer.GetChildAt(at) : nullptr;
  if (!sub) return ReturnNull(context);
  LayerOwners::Note(sub, LayerOwners::GateKeyOf(LayerOwners::KeyOf(&layer)));
  ReturnEngineObject(context, kLayerPath, sub);
}

bool layerSizeOf(LContext&, Self& layer, uint8_t* size, int32_t threshold) {
  MirelGL::MGLImageBounds bounds;
  const bool found = layer.LayerSizeOf(&bounds, uint32_t(threshold));
  // Inclusive bounds to {x, y, width, height}: none counting gives zeros.
  const int32_t words[4] = {bounds.left, bounds.top, int32_t(int64_t(bounds.right) - bounds.left + 1),
                            int32_t(int64_t(bounds.bottom) - bounds.top + 1)};
  std::memcpy(size, words, sizeof words);
  return found;
}

}  // namespace ImageComposition_LayerBody

}  // namespace Vantor::Binding
