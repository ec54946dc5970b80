// ModelPose: a pose of a model (joint transformations by bone name).
//
// The landed application order has the model first: (model, rate, time).
// The model is read before the doubles; a missing model or one that is no
// model buffer raises NullPointerException before anything else is read.
// No lock (as in the Kavren pose natives): a pose and the model it is
// applied to are script-made objects, whose calls the script orders.
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/model/s3d_model_pose.h"
#include "vantor/bindings/model/vantor_model_buffer_receiver.h"
#include "vantor/bindings/vantor_binding_frame.h"

#include "openings/quillon4_ModelPose.h"

namespace Vantor::Binding::ModelPoseBody {

using MirelGL::S3DModelBuffer;

namespace {

constexpr int64_t kMetaInfoBytes = 12;
static_assert(sizeof(Self::MetaInfo) == kMetaInfoBytes);

// The model argument, then the rate and the time.
template <class Apply>
void ApplyTo(LContext& context, LNativeArguments& arguments, Apply apply) {
  // A model buffer has two ZSLObject bases: it resolves as a vertex buffer
  // first, then must be a model buffer (as a model buffer receiver does).
  auto buffer = ResolveArg<MirelGL::S3DVertexBufferInterface>(arguments);
  S3DModelBuffer* model = buffer ? ReceiveModelBuffer::FromVertexBuffer(buffer.object) : nullptr;
  if (!model) {
    ThrowNull(context);
    return;
  }
  const double rate = arguments.NextDouble();
  const double time = arguments.NextDouble();
  apply(model, rate, time);
}

}  // namespace

void getMetaInfo(LContext& context, Self& pose) {
  const Self::MetaInfo info = pose.GetMetaInfo();
  ReturnCopy(context, &info, kMetaInfoBytes);
}

void resetPoseTarget(LContext&, Self& pose) { pose.ResetPoseTarget(); }

void applyPoseTo(LContext& context, Self& pose, LNativeArguments& arguments) {
  ApplyTo(context, arguments, [&](S3DModelBuffer* model, double rate, double time) { pose.ApplyPoseTo(model, rate, time); });
}

void productPoseTo(LContext& context, Self& pose, LNativeArguments& arguments) {
  ApplyTo(context, arguments,
          [&](S3DModelBuffer* model, double rate, double time) { pose.ProductPoseTo(model, rate, time); });
}

}  // namespace Vantor::Binding::ModelPoseBody

namespace Vantor::Binding {

void Quillon4_ModelPose_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MirelGL::S3DModelPose>(arguments);
}

}  // namespace Vantor::Binding
