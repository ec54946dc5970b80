// ModelBone: one bone of a model (the model owns it; script objects refer
// to it and raise NullPointerException once it is gone).
//
// Pointers are read in their listed order and the first one missing or too
// short raises NullPointerException before any engine call. Matrices are
// 72 bytes (nine doubles by rows), vectors 24 (three doubles); results are
// new 24-byte copies. The inverse-kinematics count passes its low 32 bits,
// and a negative count (four billion iterations as unsigned) passes as 0.
#include <cstring>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "vantor/bindings/vantor_binding_frame.h"

namespace Vantor::Binding {

using MirelGL::S3DMatrix;
using MirelGL::S3DModelBoneSpace;
using MirelGL::S3DVector;

namespace {

constexpr int64_t kMatrixBytes = 72;
constexpr int64_t kVectorBytes = 24;
static_assert(sizeof(S3DMatrix) == kMatrixBytes);
static_assert(sizeof(S3DVector) == kVectorBytes);
constexpr const char16_t* kModelBonePath = u"Quillon4.ModelBone";

template <class Call>
void WithBone(LContext& context, Call call) {
  LNativeArguments arguments(context);
  auto bone = ResolveThis<S3DModelBoneSpace>(arguments);
  if (bone) call(arguments, *bone);
}

void ReturnVector(LContext& context, const S3DVector& v) { ReturnCopy(context, &v, kVectorBytes); }

template <class T>
T Read(const uint8_t* bytes) {
  T value;
  std::memcpy(static_cast<void*>(&value), bytes, sizeof value);
  return value;
}

// A transformation written into a matrix and a vector Pointer.
template <class Compute>
void Transformation(LContext& context, Compute compute) {
  WithBone(context, [&](LNativeArguments& arguments, S3DModelBoneSpace& bone) {
    uint8_t* matrix = arguments.NextPointer(kMatrixBytes);
    uint8_t* vector = matrix ? arguments.NextPointer(kVectorBytes) : nullptr;
    if (!vector) {
      ThrowNull(context);
      return;
    }
    S3DMatrix m;
    S3DVector v;
    compute(bone, m, v);
    std::memcpy(matrix, static_cast<const void*>(&m), kMatrixBytes);
    std::memcpy(vector, static_cast<const void*>(&v), kVectorBytes);
  });
}

}  // namespace

void Quillon4_ModelBone_calcBoneTransformation(LContext& context) {
  Transformation(context, [](S3DModelBoneSpace& bone, S3DMatrix& m, S3DVector& v) { bone.CalcBoneTransformation(m, v); });
}

void Quillon4_ModelBone_calcBoneBasePosition(LContext& context) {
  WithBone(context, [&](LNativeArguments&, S3DModelBoneSpace& bone) {
    S3DVector v;
    ReturnVector(context, bone.CalcBoneBasePosition(v));
  });
}

void Quillon4_ModelBone_calcBoneNormalizedPosition(LContext& context) {
  WithBone(context, [&](LNativeArguments&, S3DModelBoneSpace& bone) {
    S3DVector v;
    ReturnVector(context, bone.CalcBoneNormalizedPosition(v));
  });
}

void Quillon4_ModelBone_calcGlobalTransformation(LContext& context) {
  Transformation(context, [](S3DModelBoneSpace& bone, S3DMatrix& m, S3DVector& v) { bone.GetGlobalTransform(m, v); });
}

void Quillon4_ModelBone_calcGlobalPosition(LContext& context) {
  WithBone(context, [&](LNativeArguments&, S3DModelBoneSpace& bone) { ReturnVector(context, bone.GetGlobalPosition()); });
}

void Quillon4_ModelBone_getParentBone(LContext& context) {
  WithBone(context, [&](LNativeArguments&, S3DModelBoneSpace& bone) {
    // A new non-owning object per call; null for a root or a parent that is
    // no bone.
    ReturnEngineObject(context, kModelBonePath, bone.GetParentBone());
  });
}

void Quillon4_ModelBone_getBoneFlags(LContext& context) {
  WithBone(context, [&](LNativeArguments&, S3DModelBoneSpace& bone) { ReturnInteger(context, bone.GetBoneFlags()); });
}

void Quillon4_ModelBone_setTransformation(LContext& context) {
  WithBone(context, [&](LNativeArguments& arguments, S3DModelBoneSpace& bone) {
    const uint8_t* matrix = arguments.NextPointer(kMatrixBytes);
    if (!matrix) {
      ThrowNull(context);
      return;
    }
    bone.SetLocalMatrix(Read<S3DMatrix>(matrix));
  });
}

void Quillon4_ModelBone_applyTransformation(LContext& context) {
  WithBone(context, [&](LNativeArguments& arguments, S3DModelBoneSpace& bone) {
    const uint8_t* matrix = arguments.NextPointer(kMatrixBytes);
    const uint8_t* vector = matrix ? arguments.NextPointer(kVectorBytes) : nullptr;
    if (!vector) {
      ThrowNull(context);
      return;
    }
    bone.ApplyTransformation(Read<S3DMatrix>(matrix), Read<S3DVector>(vector));
  });
}

void Quillon4_ModelBone_getBoneOffset(LContext& context) {
  WithBone(context, [&](LNativeArguments&, S3DModelBoneSpace& bone) { ReturnVector(context, bone.GetBoneOffset()); });
}

void Quillon4_ModelBone_setBoneOffset(LContext& context) {
  WithBone(context, [&](LNativeArguments& arguments, S3DModelBoneSpace& bone) {
    const uint8_t* vector = arguments.NextPointer(kVectorBytes);
    if (!vector) {
      ThrowNull(context);
      return;
    }
    bone.SetBoneOffset(Read<S3DVector>(vector));
  });
}

void Quillon4_ModelBone_getBoneHandle(LContext& context) {
  WithBone(context, [&](LNativeArguments&, S3DModelBoneSpace& bone) { ReturnVector(context, bone.GetBoneHandle()); });
}

void Quillon4_ModelBone_operateInverseKinematics(LContext& context) {
  WithBone(context, [&](LNativeArguments& arguments, S3DModelBoneSpace& bone) {
    const uint8_t* target = arguments.NextPointer(kVectorBytes);
    const uint8_t* matrix = target ? arguments.NextPointer(kMatrixBytes) : nullptr;
    const uint8_t* vector = matrix ? arguments.NextPointer(kVectorBytes) : nullptr;
    if (!vector) {
      ThrowNull(context);
      return;
    }
    const double a = arguments.NextDouble();
    const double b = arguments.NextDouble();
    const double c = arguments.NextDouble();
    // The low 32 bits; a negative count is no four billion iterations.
    const int32_t count = int32_t(arguments.NextInt64());
    bone.OperateInverseKinematics(Read<S3DVector>(target), Read<S3DMatrix>(matrix), Read<S3DVector>(vector), a, b, c,
                                  count < 0 ? 0u : uint32_t(count));
  });
}

}  // namespace Vantor::Binding
