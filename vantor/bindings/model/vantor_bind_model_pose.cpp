// ModelPose: a pose of a model (joint transformations by bone name).
//
// The landed application order has the model first: (model, rate, time).
// The model is read before the doubles; a missing model or one that is no
// model buffer raises NullPointerException before anything else is read.
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

using MirelGL::S3DModelBuffer;
using MirelGL::S3DModelPose;

namespace {

constexpr int64_t kMetaInfoBytes = 12;
static_assert(sizeof(S3DModelPose::MetaInfo) == kMetaInfoBytes);

template <class Apply>
void ApplyTo(LContext& context, Apply apply) {
  LNativeArguments arguments(context);
  auto pose = ResolveThis<S3DModelPose>(arguments);
  if (!pose) return;
  // A model buffer has two ZSLObject bases: it resolves as a vertex buffer
  // first.
  auto buffer = ResolveArg<MirelGL::S3DVertexBufferInterface>(arguments);
  S3DModelBuffer* model = buffer && buffer->IsKindOf(&S3DModelBuffer::m_RuntimeClass)
                              ? static_cast<S3DModelBuffer*>(buffer.object)
                              : nullptr;
  if (!model) {
    ThrowNull(context);
    return;
  }
  const double rate = arguments.NextDouble();
  const double time = arguments.NextDouble();
  apply(*pose, model, rate, time);
}

}  // namespace

void Quillon4_ModelPose_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<S3DModelPose>(arguments);
}

void Quillon4_ModelPose_getMetaInfo(LContext& context) {
  LNativeArguments arguments(context);
  auto pose = ResolveThis<S3DModelPose>(arguments);
  if (!pose) return;
  const S3DModelPose::MetaInfo info = pose->GetMetaInfo();
  ReturnCopy(context, &info, kMetaInfoBytes);
}

void Quillon4_ModelPose_resetPoseTarget(LContext& context) {
  LNativeArguments arguments(context);
  auto pose = ResolveThis<S3DModelPose>(arguments);
  if (pose) pose->ResetPoseTarget();
}

void Quillon4_ModelPose_applyPoseTo(LContext& context) {
  ApplyTo(context, [](S3DModelPose& pose, S3DModelBuffer* model, double rate, double time) {
    pose.ApplyPoseTo(model, rate, time);
  });
}

void Quillon4_ModelPose_productPoseTo(LContext& context) {
  ApplyTo(context, [](S3DModelPose& pose, S3DModelBuffer* model, double rate, double time) {
    pose.ProductPoseTo(model, rate, time);
  });
}

}  // namespace Vantor::Binding
