// SceneItem: an item's transform halves (rotation and zoom kept by the
// serializer, the record's matrix rebuilt from them), position,
// transparency, colour effect and visibility; its place in the
// composition; its child items and controllers.
//
// Invariants:
// - The transform and look methods need a CommonSerializer; the place,
//   child and controller methods any ItemSerializer (spaces and
//   compositions included). A failed cast is a missing receiver.
// - Every Pointer a method takes is checked before anything is written.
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
#include "vantor/bindings/scene/vantor_scene_script_call.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::Binding {

using Common = MirelGL::S3DSceneComposer::CommonSerializer;
using Item = MirelGL::S3DSceneComposer::ItemSerializer;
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
void ReturnItem(LContext& context, Item* item) { ReturnNamed(context, item); }

template <class T>
bool ReadInto(LContext& context, LNativeArguments& arguments, T& out) {
  const uint8_t* data = arguments.NextPointer(int64_t(sizeof(T)));
  if (!data) {
    ThrowNull(context);
    return false;
  }
  std::memcpy(&out, data, sizeof(T));
  return true;
}

// The two buffers of a transform, both checked before either is written.
void WriteTransform(LContext& context, void (Item::*read)(S3DMatrix&, S3DVector&)) {
  LNativeArguments arguments(context);
  Resolved<Item> item = ResolveThis<Item>(arguments);
  if (!item) return;
  uint8_t* matrixOut = arguments.NextPointer(int64_t(sizeof(S3DMatrix)));
  uint8_t* positionOut = arguments.NextPointer(int64_t(sizeof(S3DVector)));
  if (!matrixOut || !positionOut) {
    ThrowNull(context);
    return;
  }
  S3DMatrix matrix;
  S3DVector position;
  (item.object->*read)(matrix, position);
  std::memcpy(matrixOut, &matrix, sizeof matrix);
  std::memcpy(positionOut, &position, sizeof position);
}

MirelGL::S3DSceneComposer::Composition* CompositionOf(Item& item) {
  return dynamic_cast<MirelGL::S3DSceneComposer::Composition*>(item.GetComposition());
}

}  // namespace

void Quillon4_SceneItem_getItemRotation(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  if (item) ReturnCopy(context, &item->GetRotation(), int64_t(sizeof(S3DMatrix)));
}

void Quillon4_SceneItem_setItemRotation(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  S3DMatrix rotation;
  if (item && ReadInto(context, arguments, rotation)) item->SetRotation(rotation);
}

void Quillon4_SceneItem_getItemZoom(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  if (item) ReturnCopy(context, &item->GetZoom(), int64_t(sizeof(S3DVector)));
}

void Quillon4_SceneItem_setItemZoom(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  S3DVector zoom;
  if (item && ReadInto(context, arguments, zoom)) item->SetZoom(zoom);
}

// Without a record the position is the origin, the transparency 0 and
// the colour effect the neutral one.
void Quillon4_SceneItem_getItemPosition(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  if (!item) return;
  const MirelGL::S3DScene::LocalTransform* record = item->GetItemTransform();
  const S3DVector position = record ? record->position : S3DVector{};
  ReturnCopy(context, &position, int64_t(sizeof position));
}

void Quillon4_SceneItem_getItemTransparency(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  if (!item) return;
  const MirelGL::S3DScene::LocalTransform* record = item->GetItemTransform();
  ReturnInteger(context, record ? record->transparency : int32_t(0));
}

void Quillon4_SceneItem_getItemColorEffect(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  if (!item) return;
  const MirelGL::S3DScene::LocalTransform* record = item->GetItemTransform();
  const uint32_t effect[2] = {record ? record->color : 0x00FFFFFFu, record ? record->colorAdd : 0u};
  ReturnCopy(context, effect, int64_t(sizeof effect));
}

void Quillon4_SceneItem_getVisibleParameter(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  if (item) ReturnBoolean(context, item->IsItemVisible());
}

void Quillon4_SceneItem_setVisibleParameter(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  if (item) item->SetItemVisible(arguments.NextInt32() != 0);
}

void Quillon4_SceneItem_setItemMatrix(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  S3DMatrix matrix;
  if (item && ReadInto(context, arguments, matrix)) item->SetScaleFromMatrix(matrix);
}

void Quillon4_SceneItem_setItemPositioin(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  S3DVector position;
  if (item && ReadInto(context, arguments, position)) item->SetItemPosition(position);
}

void Quillon4_SceneItem_getParentSpaceItem(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  if (item) ReturnItem(context, item->GetParentSpace());
}

void Quillon4_SceneItem_getComposition(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  if (item) ReturnItem(context, item->GetComposition());
}

void Quillon4_SceneItem_getComposer(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  if (item) ReturnEngineObject(context, u"Quillon4.SceneComposer", item->GetComposer());
}

void Quillon4_SceneItem_getManager(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  if (item) ReturnEngineObject(context, u"Quillon4.SceneManager", item->GetCompositionManager());
}

void Quillon4_SceneItem_getScene(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Common> item = ResolveThis<Common>(arguments);
  if (item) ReturnNamed(context, item->GetCompositionScene());
}

void Quillon4_SceneItem_getSceneItemAs(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Item> item = ResolveThis<Item>(arguments);
  if (!item) return;
  const LString path = arguments.NextString();
  MirelGL::S3DSceneComposer::Composition* composition = CompositionOf(*item);
  ReturnNamed(context, composition ? composition->FindItemByPath(path.c_str()) : nullptr);
}

void Quillon4_SceneItem_getItemLinkTransformation(LContext& context) {
  WriteTransform(context, &Item::GetParentTransform);
}

void Quillon4_SceneItem_getGlobalTransformation(LContext& context) {
  WriteTransform(context, &Item::GetGlobalTransform);
}

void Quillon4_SceneItem_getGlobalColorEffect(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Item> item = ResolveThis<Item>(arguments);
  if (!item) return;
  uint8_t* out = arguments.NextPointer(8);
  if (!out) {
    ThrowNull(context);
    return;
  }
  MirelGL::S3DColor color{0x00FFFFFFu, 0u};
  item->GetItemColor(color);
  const uint32_t effect[2] = {color.rgbMul, color.rgbAdd};
  std::memcpy(out, effect, sizeof effect);
}

void Quillon4_SceneItem_getChildItemCount(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Item> item = ResolveThis<Item>(arguments);
  if (item) ReturnInteger(context, item->GetSubItemCount());
}

void Quillon4_SceneItem_getChildItemAt(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Item> item = ResolveThis<Item>(arguments);
  if (item) ReturnNamed(context, item->GetSubItem(uint32_t(arguments.NextInt32())));
}

void Quillon4_SceneItem_findChildItem(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Item> item = ResolveThis<Item>(arguments);
  if (!item) return;
  Resolved<Item> child = ResolveArg<Item>(arguments);
  if (!child) {
    ThrowNull(context);
    return;
  }
  ReturnInteger(context, item->IndexOfSubItem(child.object));
}

void Quillon4_SceneItem_getControllerCount(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Item> item = ResolveThis<Item>(arguments);
  if (item) ReturnInteger(context, item->GetControllerCount());
}

void Quillon4_SceneItem_findControllerID(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Item> item = ResolveThis<Item>(arguments);
  if (!item) return;
  const LString name = arguments.NextString();
  ReturnInteger(context, item->FindControllerIndex(name.c_str()));
}

void Quillon4_SceneItem_findController(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Item> item = ResolveThis<Item>(arguments);
  if (!item) return;
  Resolved<MirelGL::S3DSceneComposer::Controller> controller =
      ResolveArg<MirelGL::S3DSceneComposer::Controller>(arguments);
  if (!controller) {
    ThrowNull(context);
    return;
  }
  ReturnInteger(context, item->IndexOfController(controller.object));
}

void Quillon4_SceneItem_getControllerAt(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Item> item = ResolveThis<Item>(arguments);
  if (item) ReturnNamed(context, item->GetController(uint32_t(arguments.NextInt32())));
}

void Quillon4_SceneItem_getControllerAs(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Item> item = ResolveThis<Item>(arguments);
  if (!item) return;
  const LString name = arguments.NextString();
  ReturnNamed(context, item->FindController(name.c_str()));
}

// The engine answers 0 for a removal (under the item's own lock).
void Quillon4_SceneItem_removeControllerAt(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Item> item = ResolveThis<Item>(arguments);
  if (item) ReturnBoolean(context, item->RemoveController(uint32_t(arguments.NextInt32())) == 0);
}

void Quillon4_SceneItem_removeControllerAs(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Item> item = ResolveThis<Item>(arguments);
  if (!item) return;
  const LString name = arguments.NextString();
  ReturnBoolean(context, item->RemoveControllerByName(name.c_str()) == 0);
}

void Quillon4_SceneItem_isEditMode(LContext& context) {
  LNativeArguments arguments(context);
  Resolved<Item> item = ResolveThis<Item>(arguments);
  if (!item) return;
  MirelGL::S3DSceneComposer::Composition* composition = CompositionOf(*item);
  ReturnBoolean(context, composition && composition->IsEditMode());
}

}  // namespace Vantor::Binding
