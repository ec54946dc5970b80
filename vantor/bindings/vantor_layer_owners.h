// The call gate an ImageComposition.Layer's calls take: the gate of the
// composition that lists it, whose calls change and free its layers (the
// composition does not lock them), else the layer's own (a layer its
// script object owns, with the members of a group taken out with it).
//
// A layer does not know its composition, so the composition's calls note
// it: a layer handed out (getLayerAt, getTreeLayerAt, and a sub-layer
// from a layer's getSubLayerAt) and the layers moved into a composition
// take the composition's gate; the layers moved out take the gate of the
// group they left with. An entry goes when its layer dies (GateOwners).
//
// ReceiveLayer is the layers' receiver form (receiver "layer" of the
// generated openings): it resolves `this`, takes the gate and holds it
// for the call, so the layer's openings take no other lock.
#pragma once
#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

#include "common/mirelgl/mgl_image_composition.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_call_gate.h"
#include "vantor/bindings/vantor_gate_owners.h"

namespace Vantor::Binding::LayerOwners {

using Layer = MirelGL::MGLImageComposition::Layer;

// A layer's own call-gate key, from the pointer alone (it may be dead).
inline const void* KeyOf(Layer* layer) {
  return static_cast<const ZSLObject*>(static_cast<MSystem::SObject*>(layer));
}
// A composition's call-gate key, as its openings' ObjectCallGate has it.
inline const void* KeyOf(MirelGL::MGLImageComposition& composition) { return CallGate::KeyOf(&composition); }

// Never destroyed: an entry is not let go after the engine's global lock
// at the process's end.
inline GateOwners& Owners() {
  static auto* owners = new GateOwners;
  return *owners;
}

// Calls on layer take the gate keyed owner while it lives.
inline void Note(Layer* layer, const void* owner) {
  if (layer) Owners().Note(static_cast<MSystem::SObject*>(layer), KeyOf(layer), owner);
}
// The key whose gate a call on the layer keyed key takes.
inline const void* GateKeyOf(const void* key) { return Owners().OwnerOf(key); }
// For tests: the layers with an entry.
inline size_t OwnerCount() { return Owners().Count(); }

// The gate of the layer's keeper, taken again when the keeper changed
// while it was awaited (the layer moved in or out meanwhile).
inline std::unique_ptr<CallGate> GateOf(Layer* layer) {
  const void* key = KeyOf(layer);
  for (;;) {
    const void* owner = GateKeyOf(key);
    auto gate = std::make_unique<CallGate>(owner);
    if (GateKeyOf(key) == owner) return gate;
  }
}

// A composition's flat list of layers, to note what a move changed.
inline std::vector<Layer*> ListOf(MirelGL::MGLImageComposition& composition) {
  std::vector<Layer*> layers(composition.GetLayerCount());
  for (uint32_t i = 0; i < layers.size(); ++i) layers[i] = composition.GetLayerAt(i);
  return layers;
}
// Each layer of from that is not in to takes the gate keyed owner.
inline void NoteMoved(const std::vector<Layer*>& from, std::vector<Layer*> to, const void* owner) {
  std::sort(to.begin(), to.end());
  for (Layer* layer : from)
    if (!std::binary_search(to.begin(), to.end(), layer)) Note(layer, owner);
}

}  // namespace Vantor::Binding::LayerOwners

namespace Vantor::Binding {

struct ReceiveLayer {
  // The receiver with its keeper's call gate held while this lives.
  template <class T>
  struct Gated : Resolved<T> {
    std::unique_ptr<CallGate> gate;
  };

  // NullPointerException (and nothing else) for a receiver that is no
  // layer, and for one its composition freed while the gate was awaited;
  // the wait-ring error when the wait for the gate was refused.
  template <class T>
  static Gated<T> Open(LNativeArguments& arguments) {
    static_assert(std::is_same_v<T, LayerOwners::Layer>);
    Gated<T> layer;
    static_cast<Resolved<T>&>(layer) = ResolveThis<T>(arguments);
    if (!layer) return layer;
    layer.gate = LayerOwners::GateOf(layer.object);
    if (layer.gate->Refused()) {
      layer.object = nullptr;
      ThrowWaitRing(*arguments.m_context);
      return layer;
    }
    if (!layer.reference->GetTarget()) {
      layer.object = nullptr;
      ThrowNull(*arguments.m_context);
    }
    return layer;
  }
};

}  // namespace Vantor::Binding
