// ImageComposition: a layered picture read from and written to PSD
// documents, and the moving of layers between scripts and compositions.
//
// A layer belongs either to its script object (through an SSmartObject
// holder, when the script made it or took it out) or to one composition
// (its flat list); a script object of a composition's layer refers to it
// straight, and that reference clears when the layer dies. Insertion takes
// a layer out of its holder; removal gives it a new one (a group with
// everything below it). A layer its script object does not own is left
// alone.
//
// Every method runs under the composition's call gate (the generated
// openings' "gate": one call at a time on one engine composition, whatever
// script object stands for it), as the Kavren natives run a composition's
// calls one at a time: the composition does not lock its layer lists, and
// two script threads may share it. A layer it hands out or takes in
// takes its gate too (vantor_layer_owners.h); one it gives out takes the
// gate of the group it left with. The methods that move layers and read
// files read their own arguments (they need the layer's reference, or a
// script file).
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image_composition.h"
#include "vantor/bindings/vantor_bind_file_argument.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_layer_owners.h"
#include "vantor/vantor_engine_file.h"

#include "openings/quillon4_ImageComposition.h"

namespace Vantor::Binding {

namespace {

using MirelGL::MGLImageComposition;
using Layer = MGLImageComposition::Layer;

constexpr const char16_t* kLayerPath = u"Quillon4.ImageComposition.Layer";
// The largest canvas side a script may set.
constexpr int32_t kMaxCanvasSide = 16384;

// A document through a script file argument, read or written whole.
template <int32_t (MGLImageComposition::*Operation)(MSystem::SFileInterface*)>
void FileDocument(LContext& context, MGLImageComposition& composition, LNativeArguments& arguments) {
  std::shared_ptr<LPureFile> file = NextFile(context, arguments);
  if (!file) return;
  SVantorFile served(std::move(file));
  ReturnBoolean(context, (composition.*Operation)(&served) == 0);
}

// The layer of an argument with the reference that stands for it.
Resolved<Layer> NextLayer(LNativeArguments& arguments) { return ResolveArg<Layer>(arguments); }

// The layer's own call gate, beside the composition's (the opening's): a
// layer moving between its script object and a composition moves once,
// whichever compositions two script threads move it into. Taken after the
// composition's, never before (layers take no other gate).
struct LayerGate : CallGate {
  explicit LayerGate(const Resolved<Layer>& layer) : CallGate(CallGate::KeyOf(layer.object)) {}
};

// Takes the layer out of its script object's holder, the reference then
// pointing straight at it; false when the script object does not own it.
bool TakeFromScript(const Resolved<Layer>& layer) {
  auto* holder = dynamic_cast<MSystem::SSmartObject*>(layer.reference->GetTarget());
  if (!holder || holder->GetObject() != static_cast<ZSLObject*>(layer.object)) return false;
  holder->DetachObject();
  // The emptied holder dies with its last reference.
  layer.reference->SetReference(layer.object);
  return true;
}

// A layer of the composition, handed out under its gate.
void ReturnLayerAt(LContext& context, MGLImageComposition& composition, Layer* layer) {
  if (!layer) return ReturnNull(context);
  LayerOwners::Note(layer, LayerOwners::KeyOf(composition));
  ReturnEngineObject(context, kLayerPath, layer);
}

// A parent for a layer moved in: a layer listed in this composition (read
// under its gate), else none. A layer of another composition is changed
// and freed under that one's gate, so it is not read here at all; the
// layer then goes where it goes without a parent.
Layer* ListedParent(MGLImageComposition& composition, const Resolved<Layer>& parent) {
  if (!parent || !parent.reference->GetTarget()) return nullptr;
  const std::vector<Layer*> listed = LayerOwners::ListOf(composition);
  return std::find(listed.begin(), listed.end(), parent.object) != listed.end() ? parent.object : nullptr;
}

// The layers a move added to the composition's list take its gate.
void NoteTakenIn(MGLImageComposition& composition, const std::vector<Layer*>& before) {
  LayerOwners::NoteMoved(LayerOwners::ListOf(composition), before, LayerOwners::KeyOf(composition));
}

}  // namespace

void Quillon4_ImageComposition_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLImageComposition>(arguments);
}

namespace ImageCompositionBody {

void getCanvasSize(LContext& context, Self& composition) {
  const int32_t size[2] = {composition.GetWidth(), composition.GetHeight()};
  ReturnCopy(context, size, sizeof size);
}

int64_t getImageMode(LContext&, Self& composition) { return composition.GetColorMode(); }

int64_t getChannelCount(LContext&, Self& composition) { return composition.GetChannels(); }

void setCanvasInfo(LContext&, Self& composition, uint8_t* record, int32_t channels, int32_t mode) {
  int32_t size[2];
  std::memcpy(size, record, sizeof size);
  // A canvas no document could hold is refused before anything depends
  // on it (a write would allocate by it); nothing changes.
  for (int32_t side : size)
    if (side <= 0 || side > kMaxCanvasSide) return;
  composition.SetCanvas(size[0], size[1], uint32_t(channels));
  composition.SetColorMode(uint32_t(mode));
}

bool loadPSDFile(LContext&, Self& composition, const LString& path) {
  return composition.LoadPSDFile(path.c_str()) == 0;
}

// Hand (and writePSDFile): a script file, served to the engine for the call.
void readPSDFile(LContext& context, Self& composition, LNativeArguments& arguments) {
  FileDocument<&MGLImageComposition::ReadPSDFile>(context, composition, arguments);
}

bool savePSDFile(LContext&, Self& composition, const LString& path) {
  return composition.SavePSDFile(path.c_str()) == 0;
}

void writePSDFile(LContext& context, Self& composition, LNativeArguments& arguments) {
  FileDocument<&MGLImageComposition::WritePSDFile>(context, composition, arguments);
}

int64_t getLayerCount(LContext&, Self& composition) { return composition.GetLayerCount(); }

// The layer at an index of the flat list; null past its end.
void getLayerAt(LContext& context, Self& composition, int32_t index) {
  const uint32_t at = uint32_t(index);
  ReturnLayerAt(context, composition, at < composition.GetLayerCount() ? composition.GetLayerAt(at) : nullptr);
}

int64_t getTreeLayerCount(LContext&, Self& composition) { return composition.GetTreeLayerCount(); }

// The layer at an index of the top-level list; null past its end.
void getTreeLayerAt(LContext& context, Self& composition, int32_t index) {
  const uint32_t at = uint32_t(index);
  ReturnLayerAt(context, composition, at < composition.GetTreeLayerCount() ? composition.GetTreeLayerAt(at) : nullptr);
}

// Hand (and appendLayer, removeLayer): the layer's reference changes with
// its owner.
void insertLayerAt(LContext& context, Self& composition, LNativeArguments& arguments) {
  const uint32_t index = uint32_t(arguments.NextInt32());
  auto layer = NextLayer(arguments);
  if (!layer) return ThrowNull(context);
  auto parent = NextLayer(arguments);
  const LayerGate gate(layer);
  if (gate.Refused()) return ThrowWaitRing(context);
  if (!TakeFromScript(layer)) return;
  Layer* const under = ListedParent(composition, parent);
  const std::vector<Layer*> before = LayerOwners::ListOf(composition);
  composition.InsertLayerAt(index, layer.object, under);
  NoteTakenIn(composition, before);
}

void appendLayer(LContext& context, Self& composition, LNativeArguments& arguments) {
  auto layer = NextLayer(arguments);
  if (!layer) return ThrowNull(context);
  auto parent = NextLayer(arguments);
  const LayerGate gate(layer);
  if (gate.Refused()) return ThrowWaitRing(context);
  if (!TakeFromScript(layer)) return;
  Layer* const under = ListedParent(composition, parent);
  const std::vector<Layer*> before = LayerOwners::ListOf(composition);
  composition.AppendLayer(layer.object, under);
  NoteTakenIn(composition, before);
}

int64_t localIndexToGlobal(LContext&, Self& composition, Layer* parent, int32_t index) {
  return composition.LocalIndexToGlobal(parent, uint32_t(index));
}

void removeLayer(LContext& context, Self& composition, LNativeArguments& arguments) {
  auto layer = NextLayer(arguments);
  if (!layer) return ThrowNull(context);
  const LayerGate gate(layer);
  if (gate.Refused()) return ThrowWaitRing(context);
  if (!layer.reference->GetTarget()) return ThrowNull(context);
  // A group goes with its members and its closing record, the links
  // inside kept: what stays behind points at nothing removed, and the
  // group owns the rest until it goes back into a composition.
  const std::vector<Layer*> before = LayerOwners::ListOf(composition);
  if (composition.RemoveSubtree(layer.object) != 0) return ReturnBoolean(context, false);
  // The group and its members take the group's own gate from now on.
  LayerOwners::NoteMoved(before, LayerOwners::ListOf(composition), LayerOwners::KeyOf(layer.object));
  // The script object owns the layer now; other script objects of it keep
  // their straight references.
  auto* holder = new MSystem::SSmartObject(layer.object);
  if (!holder) {
    const std::vector<Layer*> out = LayerOwners::ListOf(composition);
    composition.AppendLayer(layer.object, nullptr);
    NoteTakenIn(composition, out);
    return ReturnBoolean(context, false);
  }
  layer.reference->SetReference(holder);
  ReturnBoolean(context, true);
}

}  // namespace ImageCompositionBody

}  // namespace Vantor::Binding
