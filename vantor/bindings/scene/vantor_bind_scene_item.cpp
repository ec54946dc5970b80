// SceneItem: an item's transform halves (rotation and zoom kept by the
// serializer, the record's matrix rebuilt from them), position,
// transparency, colour effect and visibility; its place in the
// composition; its child items and controllers.
//
// Invariants:
// - The transform and look methods need a CommonSerializer; the place,
//   child and controller methods any ItemSerializer (spaces and
//   compositions included). A failed cast is a missing receiver.
// - Every Pointer a method takes is checked before anything is written
//   (the generated opening, by the sizes the description gives).
// - Every method runs under the scene call lock (the opening's), so a
//   getter never sees a transform a scene's step writes half way; the
//   reals a setter stores pass the engine's gate first: a NaN, infinity
//   or magnitude past the scene's limit raises IllegalArgumentException
//   and changes nothing.
// - Handed-out objects are new script objects of the class the object
//   names itself by (ScriptClassPathOf), or of the row's fixed class; an
//   unknown class gives null.
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "vantor/bindings/scene/vantor_scene_gate.h"
#include "vantor/bindings/scene/vantor_scene_script_call.h"
#include "vantor/bindings/vantor_binding_frame.h"

#include "openings/quillon4_SceneItem.h"

namespace Vantor::Binding::SceneItemBody {

using Common = MirelGL::S3DSceneComposer::CommonSerializer;
using MirelGL::S3DMatrix;
using MirelGL::S3DVector;

namespace {

// The object wrapped by the class it names itself by.
void ReturnNamed(LContext& context, MSystem::SObject* object) {
  if (!object) {
    ReturnNull(context);
    return;
  }
  const std::u16string path = ScriptClassPathOf(object);
  ReturnEngineObject(context, path.c_str(), object);
}

// A space or composition through its item part (its other bases are
// no parameters).
void ReturnItem(LContext& context, Self* item) { ReturnNamed(context, item); }

// The checked block's value as a T, copied (a Pointer's bytes need not be
// aligned).
template <class T>
T Read(const uint8_t* data) {
  T value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// The two buffers of a transform, both checked before either is written.
void WriteTransform(Self& item, void (Self::*read)(S3DMatrix&, S3DVector&), uint8_t* matrixOut,
                    uint8_t* positionOut) {
  S3DMatrix matrix;
  S3DVector position;
  (item.*read)(matrix, position);
  std::memcpy(matrixOut, &matrix, sizeof matrix);
  std::memcpy(positionOut, &position, sizeof position);
}

MirelGL::S3DSceneComposer::Composition* CompositionOf(Self& item) {
  return dynamic_cast<MirelGL::S3DSceneComposer::Composition*>(item.GetComposition());
}

}  // namespace

void getItemRotation(LContext& context, Common& item) {
  ReturnCopy(context, &item.GetRotation(), int64_t(sizeof(S3DMatrix)));
}

void setItemRotation(LContext& context, Common& item, uint8_t* data) {
  const S3DMatrix rotation = Read<S3DMatrix>(data);
  WriteReals(context, &rotation, 9, [&] { item.SetRotation(rotation); });
}

void getItemZoom(LContext& context, Common& item) { ReturnCopy(context, &item.GetZoom(), int64_t(sizeof(S3DVector))); }

void setItemZoom(LContext& context, Common& item, uint8_t* data) {
  const S3DVector zoom = Read<S3DVector>(data);
  WriteReals(context, &zoom, 3, [&] { item.SetZoom(zoom); });
}

// Without a record the position is the origin, the transparency 0 and
// the colour effect the neutral one.
void getItemPosition(LContext& context, Common& item) {
  const MirelGL::S3DScene::LocalTransform* record = item.GetItemTransform();
  const S3DVector position = record ? record->position : S3DVector{};
  ReturnCopy(context, &position, int64_t(sizeof position));
}

int64_t getItemTransparency(LContext&, Common& item) {
  const MirelGL::S3DScene::LocalTransform* record = item.GetItemTransform();
  return record ? record->transparency : int32_t(0);
}

void getItemColorEffect(LContext& context, Common& item) {
  const MirelGL::S3DScene::LocalTransform* record = item.GetItemTransform();
  const uint32_t effect[2] = {record ? record->color : 0x00FFFFFFu, record ? record->colorAdd : 0u};
  ReturnCopy(context, effect, int64_t(sizeof effect));
}

bool getVisibleParameter(LContext&, Common& item) { return item.IsItemVisible(); }

void setVisibleParameter(LContext&, Common& item, bool visible) { item.SetItemVisible(visible); }

void setItemMatrix(LContext& context, Common& item, uint8_t* data) {
  const S3DMatrix matrix = Read<S3DMatrix>(data);
  WriteReals(context, &matrix, 9, [&] { item.SetScaleFromMatrix(matrix); });
}

void setItemPositioin(LContext& context, Common& item, uint8_t* data) {
  const S3DVector position = Read<S3DVector>(data);
  WriteReals(context, &position, 3, [&] { item.SetItemPosition(position); });
}

void getParentSpaceItem(LContext& context, Common& item) { ReturnItem(context, item.GetParentSpace()); }

void getComposition(LContext& context, Common& item) { ReturnItem(context, item.GetComposition()); }

void getComposer(LContext& context, Common& item) {
  ReturnEngineObject(context, u"Quillon4.SceneComposer", item.GetComposer());
}

void getManager(LContext& context, Common& item) {
  ReturnEngineObject(context, u"Quillon4.SceneManager", item.GetCompositionManager());
}

void getScene(LContext& context, Common& item) { ReturnNamed(context, item.GetCompositionScene()); }

void getSceneItemAs(LContext& context, Self& item, const LString& path) {
  MirelGL::S3DSceneComposer::Composition* composition = CompositionOf(item);
  ReturnNamed(context, composition ? composition->FindItemByPath(path.c_str()) : nullptr);
}

void getItemLinkTransformation(LContext&, Self& item, uint8_t* matrix, uint8_t* position) {
  WriteTransform(item, &Self::GetParentTransform, matrix, position);
}

void getGlobalTransformation(LContext&, Self& item, uint8_t* matrix, uint8_t* position) {
  WriteTransform(item, &Self::GetGlobalTransform, matrix, position);
}

void getGlobalColorEffect(LContext&, Self& item, uint8_t* out) {
  MirelGL::S3DColor color{0x00FFFFFFu, 0u};
  item.GetItemColor(color);
  const uint32_t effect[2] = {color.rgbMul, color.rgbAdd};
  std::memcpy(out, effect, sizeof effect);
}

int64_t getChildItemCount(LContext&, Self& item) { return item.GetSubItemCount(); }

void getChildItemAt(LContext& context, Self& item, int32_t index) {
  ReturnNamed(context, item.GetSubItem(uint32_t(index)));
}

int64_t findChildItem(LContext&, Self& item, Self& child) { return item.IndexOfSubItem(&child); }

int64_t getControllerCount(LContext&, Self& item) { return item.GetControllerCount(); }

int64_t findControllerID(LContext&, Self& item, const LString& name) { return item.FindControllerIndex(name.c_str()); }

int64_t findController(LContext&, Self& item, MirelGL::S3DSceneComposer::Controller& controller) {
  return item.IndexOfController(&controller);
}

void getControllerAt(LContext& context, Self& item, int32_t index) {
  ReturnNamed(context, item.GetController(uint32_t(index)));
}

void getControllerAs(LContext& context, Self& item, const LString& name) {
  ReturnNamed(context, item.FindController(name.c_str()));
}

// The engine answers 0 for a removal (under the item's own lock, taken
// after the scene call lock).
bool removeControllerAt(LContext&, Self& item, int32_t index) { return item.RemoveController(uint32_t(index)) == 0; }

bool removeControllerAs(LContext&, Self& item, const LString& name) {
  return item.RemoveControllerByName(name.c_str()) == 0;
}

bool isEditMode(LContext&, Self& item) {
  MirelGL::S3DSceneComposer::Composition* composition = CompositionOf(item);
  return composition && composition->IsEditMode();
}

}  // namespace Vantor::Binding::SceneItemBody
