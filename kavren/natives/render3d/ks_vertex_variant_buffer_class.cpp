// "VertexVariantBuffer": bone matrices, morphing and the meshes drawn, over
// the engine's variant state (a vertex buffer's own variant part, or one
// made by "createVariantBuffer").
//
// A "Matrix4D" bone is split into the engine's linear part (rows 0-2,
// columns 0-2, as rows of four floats with a zero fourth) and translation
// (column 3 of rows 0-2); reading joins them back into rows 0-2 and leaves
// row 3 of the destination as it was.
#include <cstring>
#include <memory>
#include <new>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/render3d/ks_vertex_buffer_class.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::S3DVertexVariantBuffer;

// Exposes an engine variant buffer to scripts: setting and reading bones and morph values,
// switching meshes on and off, and choosing the material a mesh is drawn with. Array arguments are
// fetched with the byte size that follows from the script's count, then copied between the
// script's memory and arrays in the engine's own types that live for one call. A refused argument
// or a non-zero engine status becomes a false result, with no exception raised by the method
// bodies. DefineMembers puts the method table on the script class.
KS_IMPLEMENT_OWNER_CLASS(KSVertexVariantBufferClass, RGenericNativeObjectClass, "Kavren::KSVertexVariantBufferClass")

namespace {

using Args = KSContext::SArgList;

// Used as a template argument of KSWrapperThis below, so it must stay an object with static
// storage and cannot become a local.
const KSWrapperReceiver kReceiver = {u"VertexVariantBuffer", nullptr, nullptr};
using VariantThis = KSWrapperThis<S3DVertexVariantBuffer, kReceiver>;
// Sixteen floats of 4 bytes. It serves as the unit of the size test and as the stride between
// bones: bone 2 starts at byte 128.
constexpr uint64_t kMatrix4DBytes = 64;

// The engine answers 0 for success, so 0 becomes true and another code false; the code itself is
// not passed on to the script.
KSObject* Status(KSContext* context, int32_t code) { return context->NewBoolean(code == 0 ? 1 : 0); }
KSObject* False(KSContext* context) { return context->NewBoolean(0); }

// The n bones of a Matrix4D array argument: its bytes (n × 64, formed in 64
// bits) and the engine's two arrays.
struct Bones {
  // Points into the script's own buffer and is not owned; GetBoneMatrix writes its results through
  // it.
  uint8_t* bytes = nullptr;
  uint32_t n = 0;
  // Owned here, so both arrays are freed on each return path. The engine reads them in
  // SetBoneMatrix and fills them in GetBoneMatrix.
  std::unique_ptr<MirelGL::S3DFloatMatrix[]> linear;
  std::unique_ptr<MirelGL::S3DFloatVector[]> offset;
};
// Takes the count from argument 1 and the matrices from argument 2; argument 0, the mesh, is left
// to the callers. It allocates linear and offset but converts nothing. A negative count, an absent
// or short array and a failed allocation each give false.
bool ReadBoneArgument(const Args& args, Bones& bones) {
  const int64_t n = args.GetInteger64(1, 0);
  if (n < 0 || static_cast<uint64_t>(n) * kMatrix4DBytes > UINT32_MAX) return false;
  bones.n = static_cast<uint32_t>(n);
  bones.bytes = args.GetBufferPointer(2, static_cast<uint32_t>(n * kMatrix4DBytes));
  if (!bones.bytes) return false;
  // The nothrow form gives null when memory runs out, which the return below turns into false. One
  // element beyond n keeps the arrays non-empty for a count of 0.
  bones.linear.reset(new (std::nothrow) MirelGL::S3DFloatMatrix[bones.n + 1]);
  bones.offset.reset(new (std::nothrow) MirelGL::S3DFloatVector[bones.n + 1]);
  return bones.linear && bones.offset;
}

KS_METHOD_BODY(SetBoneMatrix, VariantThis, variant) {
  Bones bones;
  if (!ReadBoneArgument(args, bones)) return False(context);
  for (uint32_t i = 0; i < bones.n; ++i) {
    float m[16];
    // Copied out first because the record may start at an odd offset of the script's buffer, where
    // reading floats in place could be misaligned.
    std::memcpy(m, bones.bytes + size_t{i} * kMatrix4DBytes, sizeof m);
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) bones.linear[i].m[r][c] = m[r * 4 + c];
      bones.linear[i].m[r][3] = 0.0f;
    }
    // Element (r, c) sits at r * 4 + c, so 3, 7 and 11 are column 3 of rows 0 to 2. Elements 12 to
    // 15 are copied but not used.
    bones.offset[i].x = m[3];
    bones.offset[i].y = m[7];
    bones.offset[i].z = m[11];
  }
  return Status(context, variant->SetBoneMatrix(args.GetInteger(0, 0), bones.n, bones.linear.get(),
                                                bones.offset.get()));
}
// True when the engine gave every bone asked for.
KS_METHOD_BODY(GetBoneMatrix, VariantThis, variant) {
  Bones bones;
  if (!ReadBoneArgument(args, bones)) return False(context);
  // The engine answers with the number of bones it gave. Testing it before the loop means that a
  // short answer leaves the script's array as it was.
  if (variant->GetBoneMatrix(args.GetInteger(0, 0), bones.n, bones.linear.get(), bones.offset.get()) != bones.n)
    return False(context);
  for (uint32_t i = 0; i < bones.n; ++i) {
    uint8_t* record = bones.bytes + size_t{i} * kMatrix4DBytes;
    const float offset[3] = {bones.offset[i].x, bones.offset[i].y, bones.offset[i].z};
    for (int r = 0; r < 3; ++r) {
      const float row[4] = {bones.linear[i].m[r][0], bones.linear[i].m[r][1], bones.linear[i].m[r][2], offset[r]};
      // Rows are 16 bytes apart: for bone 1, row 2 goes to bytes 96 to 111, and bytes 112 to 127
      // stay untouched.
      std::memcpy(record + r * 16, row, sizeof row);
    }
  }
  return context->NewBoolean(1);
}
// The two arrays hold 4-byte elements paired by index, target i with rate i. They are fetched with
// the same byte size, and either one missing refuses the call.
KS_METHOD_BODY(SetMorphingApplication, VariantThis, variant) {
  const int64_t n = args.GetInteger64(3, 0);
  if (n < 0 || static_cast<uint64_t>(n) * 4 > UINT32_MAX) return False(context);
  const uint32_t bytes = static_cast<uint32_t>(n * 4);
  const uint8_t* targets = args.GetBufferPointer(1, bytes);
  const uint8_t* rates = args.GetBufferPointer(2, bytes);
  if (!targets || !rates) return False(context);
  // Copies: a buffer position need not be aligned for the engine's arrays.
  const size_t capacity = (static_cast<size_t>(n) + 7) / 8 * 8 + 8;
  // The capacity is the count rounded up to a multiple of 8, plus 8: 0 gives 8, 5 gives 16 and 9
  // gives 24. Just the first n elements are filled, and n is the count the engine is told.
  std::unique_ptr<int32_t[]> indices(new (std::nothrow) int32_t[capacity]);
  std::unique_ptr<float[]> values(new (std::nothrow) float[capacity]);
  if (!indices || !values) return False(context);
  std::memcpy(indices.get(), targets, bytes);
  std::memcpy(values.get(), rates, bytes);
  return Status(context, variant->SetMorphingApplication(args.GetInteger(0, 0), indices.get(), values.get(),
                                                         static_cast<uint32_t>(n)));
}
KS_METHOD_BODY(GetMorphingApplication, VariantThis, variant) {
  uint8_t* target = args.GetBufferPointer(1, 4);
  uint8_t* rate = args.GetBufferPointer(2, 4);
  if (!target || !rate) return False(context);
  int32_t index = 0;
  float value = 0.0f;
  // The engine writes into locals, so a refusal leaves both script buffers unchanged.
  if (variant->GetMorphingApplication(args.GetInteger(0, 0), &index, &value, args.GetInteger(3, 0)) != 0)
    return False(context);
  std::memcpy(target, &index, 4);
  std::memcpy(rate, &value, 4);
  return context->NewBoolean(1);
}
KS_METHOD_BODY(EnableToRenderMesh, VariantThis, variant) {
  // Omitted and null both mean true. A call with just the first mesh therefore passes iEnd -1 and
  // enable true to the engine.
  const bool enable = args.GetCount() >= 3 && args.GetObject(2) ? args.GetBoolean(2, true) : true;
  const int32_t iEnd = args.GetCount() >= 2 ? args.GetInteger(1, -1) : -1;
  return Status(context, variant->EnableToRenderMesh(args.GetInteger(0, 0), iEnd, enable));
}
KS_METHOD_BODY(IsEnabledToRenderMesh, VariantThis, variant) {
  return context->NewBoolean(variant->IsEnabledToRenderMesh(args.GetInteger(0, 0)) ? 1 : 0);
}
KS_METHOD_BODY(SetMaterialToRenderMesh, VariantThis, variant) {
  MSystem::SObject* object = args.GetNativeObject(1);
  // An argument that is no material ends as a null pointer, which is still passed to the engine.
  MirelGL::S3DMaterial* material = object ? zsl_cast<MirelGL::S3DMaterial>(object) : nullptr;
  // The engine gets a bare pointer, so the script's material object is first tied to the receiver;
  // otherwise nothing here would hold it once the script lets go.
  if (material) KeepArgumentWithReceiver(context, self, args.GetObject(1));
  return Status(context, variant->SetMaterialToRenderMesh(args.GetInteger(0, 0), material));
}
KS_METHOD_BODY(GetMaterialToRenderMesh, VariantThis, variant) {
  return WrapEngineObject(context, variant->GetMaterialToRenderMesh(args.GetInteger(0, 0)), u"Material");
}

// The parameter text must keep the order in which the bodies read arguments by index, such as
// iMesh 0, nCount 1 and pMatrix 2.
const KSNativeMember kMethods[] = {
    {u"setBoneMatrix", u"boolean", u"int iMesh, int nCount, Matrix4D pMatrix",
     KSMethod<VariantThis, KSNoLock, SetBoneMatrix>, 0},
    {u"getBoneMatrix", u"boolean", u"int iMesh, int nCount, Matrix4D pMatrix",
     KSMethod<VariantThis, KSNoLock, GetBoneMatrix>, kMemberConst},
    {u"setMorphingApplication", u"boolean",
     u"int iMesh, Int32Pointer pTarget, Float32Pointer pApplication, int nTargetCount",
      KSMethod<VariantThis, KSNoLock, SetMorphingApplication>, 0},
    {u"getMorphingApplication", u"boolean",
     u"int iMesh, Int32Pointer pTarget, Float32Pointer pApplication, int iTargetIndex",
      KSMethod<VariantThis, KSNoLock, GetMorphingApplication>,
     kMemberConst},
    {u"enableToRenderMesh", u"boolean", u"int iFirst = 0, int iEnd = -1, boolean fEnable = true",
     KSMethod<VariantThis, KSNoLock, EnableToRenderMesh>,
     0},
    {u"isEnabledToRenderMesh", u"boolean", u"int iMesh",
     KSMethod<VariantThis, KSNoLock, IsEnabledToRenderMesh>, kMemberConst},
    {u"setMaterialToRenderMesh", u"boolean", u"int iMesh, Material material",
     KSMethod<VariantThis, KSNoLock, SetMaterialToRenderMesh>, 0},
    {u"getMaterialToRenderMesh", u"Material", u"int iMesh",
     KSMethod<VariantThis, KSNoLock, GetMaterialToRenderMesh>, kMemberConst},
};

}  // namespace

bool KSVertexVariantBufferClass::AcceptsNativeObject(MSystem::SObject* object) {
  return VariantBufferOfObject(object) != nullptr;
}

void KSVertexVariantBufferClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
