// SceneDynamicModel: a dynamic model item's model and collision model,
// given as engine objects or by their identifiers in the composition's
// model library, its dynamic-collision switch and its variant-draw target.
//
// Invariants:
// - The identifier and path setters are the item's: the same text twice
//   does nothing (no reload), a text is kept even where nothing resolves.
// - A model argument of another class, or null, is none: it detaches; the
//   identifiers stay as they were.
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelglx/render/composition/models/s3d_dynamic_model_serializer.h"
#include "vantor/bindings/scene/vantor_scene_item_part.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

namespace Vantor::Binding {

using MirelGL::S3DDynamicModelSerializer;
using MirelGL::S3DModelBuffer;
using MirelGL::S3DVertexBufferInterface;
using ThisModel = ThisItem<S3DDynamicModelSerializer>;

namespace {

ThisModel ResolveModel(LContext& context, LNativeArguments& arguments) {
  return ResolveThisItem<S3DDynamicModelSerializer>(context, arguments);
}

}  // namespace

void Quillon4_SceneDynamicModel_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThisItem<S3DDynamicModelSerializer>(arguments);
}

void Quillon4_SceneDynamicModel_attachModelRef(LContext& context) {
  LNativeArguments arguments(context);
  ThisModel item = ResolveModel(context, arguments);
  if (!item) return;
  // A model buffer is reached through its vertex buffer part.
  Resolved<S3DVertexBufferInterface> buffer = ResolveArg<S3DVertexBufferInterface>(arguments);
  ZSLObject* model = buffer ? buffer->DynamicCast(&S3DModelBuffer::m_RuntimeClass) : nullptr;
  item->SetModel(model);
}

void Quillon4_SceneDynamicModel_setModelID(LContext& context) {
  LNativeArguments arguments(context);
  ThisModel item = ResolveModel(context, arguments);
  if (item) item->LoadModel(arguments.NextString().c_str());
}

void Quillon4_SceneDynamicModel_getModelID(LContext& context) {
  LNativeArguments arguments(context);
  ThisModel item = ResolveModel(context, arguments);
  if (item) ReturnText(context, item->GetModelName().GetString());
}

void Quillon4_SceneDynamicModel_attachCollisionModel(LContext& context) {
  LNativeArguments arguments(context);
  ThisModel item = ResolveModel(context, arguments);
  if (!item) return;
  Resolved<S3DVertexBufferInterface> model = ResolveArg<S3DVertexBufferInterface>(arguments);
  item->SetCollisionModel(model ? model->DynamicCast(&S3DVertexBufferInterface::m_RuntimeClass) : nullptr, true);
}

void Quillon4_SceneDynamicModel_setCollisionID(LContext& context) {
  LNativeArguments arguments(context);
  ThisModel item = ResolveModel(context, arguments);
  if (item) item->LoadCollision(arguments.NextString().c_str());
}

void Quillon4_SceneDynamicModel_getCollisionID(LContext& context) {
  LNativeArguments arguments(context);
  ThisModel item = ResolveModel(context, arguments);
  if (item) ReturnText(context, item->GetCollisionName().GetString());
}

void Quillon4_SceneDynamicModel_isDynamicCollision(LContext& context) {
  LNativeArguments arguments(context);
  ThisModel item = ResolveModel(context, arguments);
  if (item) ReturnBoolean(context, item->IsDynamicCollision());
}

// The flag is the low byte of the argument's low 32 bits.
void Quillon4_SceneDynamicModel_setDynamicCollisionFlag(LContext& context) {
  LNativeArguments arguments(context);
  ThisModel item = ResolveModel(context, arguments);
  if (item) item->SetDynamicCollision(uint8_t(arguments.NextInt32()) != 0);
}

void Quillon4_SceneDynamicModel_setVariantDrawTaregt(LContext& context) {
  LNativeArguments arguments(context);
  ThisModel item = ResolveModel(context, arguments);
  if (item) item->SetVariantDrawTarget(arguments.NextString().c_str());
}

void Quillon4_SceneDynamicModel_getVariantDrawTarget(LContext& context) {
  LNativeArguments arguments(context);
  ThisModel item = ResolveModel(context, arguments);
  if (item) ReturnText(context, item->GetVariantDrawTargetPath().GetString());
}

}  // namespace Vantor::Binding
