// The receiver form of the model buffer (receiver "model"): a model buffer
// has two ZSLObject bases, so the reference's plain cast cannot name it; it
// resolves as a vertex buffer first and must then be a model buffer.
#pragma once
#include <type_traits>
#include <utility>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

struct ReceiveModelBuffer {
  // The engine object behind an argument or a receiver reference as a
  // model buffer: null for one of another class.
  static MirelGL::S3DModelBuffer* FromVertexBuffer(MirelGL::S3DVertexBufferInterface* buffer) {
    return buffer && buffer->IsKindOf(&MirelGL::S3DModelBuffer::m_RuntimeClass)
               ? static_cast<MirelGL::S3DModelBuffer*>(buffer)
               : nullptr;
  }

  // NullPointerException (and nothing else) for a receiver that is no
  // model buffer; the result keeps the reference share for the call.
  template <class T>
  static Resolved<T> Open(LNativeArguments& arguments) {
    static_assert(std::is_same_v<T, MirelGL::S3DModelBuffer>);
    Resolved<MirelGL::S3DVertexBufferInterface> buffer = ResolveThis<MirelGL::S3DVertexBufferInterface>(arguments);
    Resolved<T> resolved;
    if (!buffer) return resolved;
    resolved.object = FromVertexBuffer(buffer.object);
    if (!resolved.object) {
      ThrowNull(*arguments.m_context);
      return resolved;
    }
    resolved.reference = std::move(buffer.reference);
    return resolved;
  }
};

}  // namespace Vantor::Binding
