// ModelBone: one bone of a model (the model owns it; script objects refer
// to it and raise NullPointerException once it is gone).
//
// Pointers are read in their listed order and the first one missing or too
// short raises NullPointerException before any engine call. Matrices are
// 72 bytes (nine doubles by rows), vectors 24 (three doubles); results are
// new 24-byte copies. The inverse-kinematics count passes its low 32 bits,
// and a negative count (four billion iterations as unsigned) passes as 0.
// No lock: a bone is its model's, a script-made object whose calls the
// script orders (the Kavren model natives take none either).
#include <cstring>

#include "common/mirelgl/model/s3d_model_bone_space.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "vantor/bindings/vantor_binding_frame.h"

#include "openings/quillon4_ModelBone.h"

namespace Vantor::Binding::ModelBoneBody {

using MirelGL::S3DMatrix;
using MirelGL::S3DVector;

namespace {

constexpr int64_t kMatrixBytes = 72;
constexpr int64_t kVectorBytes = 24;
static_assert(sizeof(S3DMatrix) == kMatrixBytes);
static_assert(sizeof(S3DVector) == kVectorBytes);

void ReturnVector(LContext& context, const S3DVector& v) { ReturnCopy(context, &v, kVectorBytes); }

template <class T>
T Read(const uint8_t* bytes) {
  T value;
  std::memcpy(static_cast<void*>(&value), bytes, sizeof value);
  return value;
}

// A transformation written into a matrix and a vector block.
void Store(const S3DMatrix& m, const S3DVector& v, uint8_t* matrix, uint8_t* vector) {
  std::memcpy(matrix, static_cast<const void*>(&m), kMatrixBytes);
  std::memcpy(vector, static_cast<const void*>(&v), kVectorBytes);
}

}  // namespace

void calcBoneTransformation(LContext&, Self& bone, uint8_t* matrix, uint8_t* vector) {
  S3DMatrix m;
  S3DVector v;
  bone.CalcBoneTransformation(m, v);
  Store(m, v, matrix, vector);
}

void calcBoneBasePosition(LContext& context, Self& bone) {
  S3DVector v;
  ReturnVector(context, bone.CalcBoneBasePosition(v));
}

void calcBoneNormalizedPosition(LContext& context, Self& bone) {
  S3DVector v;
  ReturnVector(context, bone.CalcBoneNormalizedPosition(v));
}

void calcGlobalTransformation(LContext&, Self& bone, uint8_t* matrix, uint8_t* vector) {
  S3DMatrix m;
  S3DVector v;
  bone.GetGlobalTransform(m, v);
  Store(m, v, matrix, vector);
}

void calcGlobalPosition(LContext& context, Self& bone) { ReturnVector(context, bone.GetGlobalPosition()); }

// A new non-owning object per call; null for a root or a parent that is no
// bone.
void getParentBone(LContext& context, Self& bone) {
  ReturnEngineObject(context, u"Quillon4.ModelBone", bone.GetParentBone());
}

int64_t getBoneFlags(LContext&, Self& bone) { return bone.GetBoneFlags(); }

void setTransformation(LContext&, Self& bone, uint8_t* matrix) { bone.SetLocalMatrix(Read<S3DMatrix>(matrix)); }

void applyTransformation(LContext&, Self& bone, uint8_t* matrix, uint8_t* vector) {
  bone.ApplyTransformation(Read<S3DMatrix>(matrix), Read<S3DVector>(vector));
}

void getBoneOffset(LContext& context, Self& bone) { ReturnVector(context, bone.GetBoneOffset()); }

void setBoneOffset(LContext&, Self& bone, uint8_t* vector) { bone.SetBoneOffset(Read<S3DVector>(vector)); }

void getBoneHandle(LContext& context, Self& bone) { ReturnVector(context, bone.GetBoneHandle()); }

void operateInverseKinematics(LContext&, Self& bone, uint8_t* target, uint8_t* matrix, uint8_t* vector, double a,
                              double b, double c, int64_t count) {
  // The low 32 bits; a negative count is no four billion iterations.
  const int32_t low = int32_t(count);
  bone.OperateInverseKinematics(Read<S3DVector>(target), Read<S3DMatrix>(matrix), Read<S3DVector>(vector), a, b, c,
                                low < 0 ? 0u : uint32_t(low));
}

}  // namespace Vantor::Binding::ModelBoneBody
