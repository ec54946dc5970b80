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
#include <cstring>

#include "common/mirelgl/mgl_image_composition.h"
#include "vantor/bindings/vantor_bind_file_argument.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_engine_file.h"

namespace Vantor::Binding {

namespace {

using MirelGL::MGLImageComposition;
using Layer = MGLImageComposition::Layer;

constexpr const char16_t* kLayerPath = u"Quillon4.ImageComposition.Layer";
// The largest canvas side a script may set.
constexpr int32_t kMaxCanvasSide = 16384;

// A document named by a path argument, loaded or saved whole.
template <int32_t (MGLImageComposition::*Operation)(const char16_t*)>
void PathDocument(LContext& context) {
  LNativeArguments arguments(context);
  auto composition = ResolveThis<MGLImageComposition>(arguments);
  if (!composition) return;
  const LString path = arguments.NextString();
  ReturnBoolean(context, (composition.object->*Operation)(path.c_str()) == 0);
}

// A document through a script file argument, read or written whole.
template <int32_t (MGLImageComposition::*Operation)(MSystem::SFileInterface*)>
void FileDocument(LContext& context) {
  LNativeArguments arguments(context);
  auto composition = ResolveThis<MGLImageComposition>(arguments);
  if (!composition) return;
  std::shared_ptr<LPureFile> file = NextFile(context, arguments);
  if (!file) return;
  SVantorFile served(std::move(file));
  ReturnBoolean(context, (composition.object->*Operation)(&served) == 0);
}

// The layer of an argument with the reference that stands for it.
Resolved<Layer> NextLayer(LNativeArguments& arguments) { return ResolveArg<Layer>(arguments); }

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

void ReturnLayerAt(LContext& context, Layer* layer) {
  if (!layer) return ReturnNull(context);
  ReturnEngineObject(context, kLayerPath, layer);
}

// The layer at an index of one of the composition's lists; null past its
// end.
template <uint32_t (MGLImageComposition::*Count)() const, Layer* (MGLImageComposition::*At)(uint32_t) const>
void IndexedLayer(LContext& context) {
  LNativeArguments arguments(context);
  auto composition = ResolveThis<MGLImageComposition>(arguments);
  if (!composition) return;
  const uint32_t index = uint32_t(arguments.NextInt32());
  MGLImageComposition* const list = composition.object;
  ReturnLayerAt(context, index < (list->*Count)() ? (list->*At)(index) : nullptr);
}

}  // namespace

void Quillon4_ImageComposition_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLImageComposition>(arguments);
}

void Quillon4_ImageComposition_getCanvasSize(LContext& context) {
  LNativeArguments arguments(context);
  auto composition = ResolveThis<MGLImageComposition>(arguments);
  if (!composition) return;
  const int32_t size[2] = {composition->GetWidth(), composition->GetHeight()};
  ReturnCopy(context, size, sizeof size);
}

void Quillon4_ImageComposition_getImageMode(LContext& context) {
  LNativeArguments arguments(context);
  auto composition = ResolveThis<MGLImageComposition>(arguments);
  if (composition) ReturnInteger(context, composition->GetColorMode());
}

void Quillon4_ImageComposition_getChannelCount(LContext& context) {
  LNativeArguments arguments(context);
  auto composition = ResolveThis<MGLImageComposition>(arguments);
  if (composition) ReturnInteger(context, composition->GetChannels());
}

void Quillon4_ImageComposition_setCanvasInfo(LContext& context) {
  LNativeArguments arguments(context);
  auto composition = ResolveThis<MGLImageComposition>(arguments);
  if (!composition) return;
  const uint8_t* record = arguments.NextPointer(8);
  if (!record) return ThrowNull(context);
  int32_t size[2];
  std::memcpy(size, record, sizeof size);
  const uint32_t channels = uint32_t(arguments.NextInt32());
  const uint32_t mode = uint32_t(arguments.NextInt32());
  // A canvas no document could hold is refused before anything depends
  // on it (a write would allocate by it); nothing changes.
  for (int32_t side : size)
    if (side <= 0 || side > kMaxCanvasSide) return;
  composition->SetCanvas(size[0], size[1], channels);
  composition->SetColorMode(mode);
}

void Quillon4_ImageComposition_loadPSDFile(LContext& context) {
  PathDocument<&MGLImageComposition::LoadPSDFile>(context);
}

void Quillon4_ImageComposition_readPSDFile(LContext& context) {
  FileDocument<&MGLImageComposition::ReadPSDFile>(context);
}

void Quillon4_ImageComposition_savePSDFile(LContext& context) {
  PathDocument<&MGLImageComposition::SavePSDFile>(context);
}

void Quillon4_ImageComposition_writePSDFile(LContext& context) {
  FileDocument<&MGLImageComposition::WritePSDFile>(context);
}

void Quillon4_ImageComposition_getLayerCount(LContext& context) {
  LNativeArguments arguments(context);
  auto composition = ResolveThis<MGLImageComposition>(arguments);
  if (composition) ReturnInteger(context, composition->GetLayerCount());
}

void Quillon4_ImageComposition_getLayerAt(LContext& context) {
  IndexedLayer<&MGLImageComposition::GetLayerCount, &MGLImageComposition::GetLayerAt>(context);
}

void Quillon4_ImageComposition_getTreeLayerCount(LContext& context) {
  LNativeArguments arguments(context);
  auto composition = ResolveThis<MGLImageComposition>(arguments);
  if (composition) ReturnInteger(context, composition->GetTreeLayerCount());
}

void Quillon4_ImageComposition_getTreeLayerAt(LContext& context) {
  IndexedLayer<&MGLImageComposition::GetTreeLayerCount, &MGLImageComposition::GetTreeLayerAt>(context);
}

void Quillon4_ImageComposition_insertLayerAt(LContext& context) {
  LNativeArguments arguments(context);
  auto composition = ResolveThis<MGLImageComposition>(arguments);
  if (!composition) return;
  const uint32_t index = uint32_t(arguments.NextInt32());
  auto layer = NextLayer(arguments);
  if (!layer) return ThrowNull(context);
  auto parent = NextLayer(arguments);
  if (!TakeFromScript(layer)) return;
  composition->InsertLayerAt(index, layer.object, parent.object);
}

void Quillon4_ImageComposition_appendLayer(LContext& context) {
  LNativeArguments arguments(context);
  auto composition = ResolveThis<MGLImageComposition>(arguments);
  if (!composition) return;
  auto layer = NextLayer(arguments);
  if (!layer) return ThrowNull(context);
  auto parent = NextLayer(arguments);
  if (!TakeFromScript(layer)) return;
  composition->AppendLayer(layer.object, parent.object);
}

void Quillon4_ImageComposition_localIndexToGlobal(LContext& context) {
  LNativeArguments arguments(context);
  auto composition = ResolveThis<MGLImageComposition>(arguments);
  if (!composition) return;
  auto parent = NextLayer(arguments);
  const uint32_t index = uint32_t(arguments.NextInt32());
  ReturnInteger(context, composition->LocalIndexToGlobal(parent.object, index));
}

void Quillon4_ImageComposition_removeLayer(LContext& context) {
  LNativeArguments arguments(context);
  auto composition = ResolveThis<MGLImageComposition>(arguments);
  if (!composition) return;
  auto layer = NextLayer(arguments);
  if (!layer) return ThrowNull(context);
  // A group goes with its members and its closing record, the links
  // inside kept: what stays behind points at nothing removed, and the
  // group owns the rest until it goes back into a composition.
  if (composition->RemoveSubtree(layer.object) != 0) return ReturnBoolean(context, false);
  // The script object owns the layer now; other script objects of it keep
  // their straight references.
  auto* holder = new MSystem::SSmartObject(layer.object);
  if (!holder) {
    composition->AppendLayer(layer.object, nullptr);
    return ReturnBoolean(context, false);
  }
  layer.reference->SetReference(holder);
  ReturnBoolean(context, true);
}

}  // namespace Vantor::Binding
