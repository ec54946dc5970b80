// SceneDynamicModel: a dynamic model item's model and collision model,
// given as engine objects or by their identifiers in the composition's
// model library, its dynamic-collision switch and its variant-draw target.
//
// Invariants:
// - The identifier and path setters are the item's: the same text twice
//   does nothing (no reload), a text is kept even where nothing resolves.
// - A model argument of another class, or null, is none: it detaches; the
//   identifiers stay as they were.
// - Every method runs under the scene call lock (the opening's), the lock
//   the scene's step holds while it reads the models; the item's own
//   locks, where its setters take them, come after it.
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelglx/render/composition/models/s3d_dynamic_model_serializer.h"

#include "openings/quillon4_SceneDynamicModel.h"

namespace Vantor::Binding::SceneDynamicModelBody {

using MirelGL::S3DModelBuffer;
using MirelGL::S3DVertexBufferInterface;

// Reads its own argument: a model buffer is reached through its vertex
// buffer part, which the typed read of a ModelBuffer does not take.
void attachModelRef(LContext&, Self& item, LNativeArguments& arguments) {
  Resolved<S3DVertexBufferInterface> buffer = ResolveArg<S3DVertexBufferInterface>(arguments);
  item.SetModel(buffer ? buffer->DynamicCast(&S3DModelBuffer::m_RuntimeClass) : nullptr);
}

void setModelID(LContext&, Self& item, const LString& id) { item.LoadModel(id.c_str()); }

void getModelID(LContext& context, Self& item) { ReturnText(context, item.GetModelName().GetString()); }

void attachCollisionModel(LContext&, Self& item, S3DVertexBufferInterface* model) {
  item.SetCollisionModel(model ? model->DynamicCast(&S3DVertexBufferInterface::m_RuntimeClass) : nullptr, true);
}

void setCollisionID(LContext&, Self& item, const LString& id) { item.LoadCollision(id.c_str()); }

void getCollisionID(LContext& context, Self& item) { ReturnText(context, item.GetCollisionName().GetString()); }

bool isDynamicCollision(LContext&, Self& item) { return item.IsDynamicCollision(); }

void setDynamicCollisionFlag(LContext&, Self& item, bool on) { item.SetDynamicCollision(on); }

void setVariantDrawTaregt(LContext&, Self& item, const LString& path) { item.SetVariantDrawTarget(path.c_str()); }

void getVariantDrawTarget(LContext& context, Self& item) {
  ReturnText(context, item.GetVariantDrawTargetPath().GetString());
}

}  // namespace Vantor::Binding::SceneDynamicModelBody

namespace Vantor::Binding {

void Quillon4_SceneDynamicModel_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThisItem<MirelGL::S3DDynamicModelSerializer>(arguments);
}

}  // namespace Vantor::Binding
