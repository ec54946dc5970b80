// "VertexBuffer", "VertexBuffer.MeshInfo" and "VertexBuffer.PrimitiveBuffer"
// over the engine's vertex buffer interface.
#include "kavren/natives/render3d/ks_vertex_buffer_class.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_float_vector.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "kavren/ks_array_buffer.h"
#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/render3d/ks_primitive_buffers.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::S3DVertexBufferInterface;
using MirelGL::S3DVertexVariantBuffer;

// Exposes the engine's vertex buffer to scripts as a wrapper class with two nested record types. A
// script call goes from the method table to a body that receives the resolved buffer, checks
// counts and arrays, calls the engine and turns the result into a script value. Array arguments
// are measured against their counts before a pointer to them is passed on, and a refused argument
// gives false without the engine's update being tried. Primitive buffer calls go through
// KSPrimitiveBuffers, and clearing the buffer ends an open allocation there first. Initialize sets
// the base class and interface, then DefineMembers builds the prototype, nested classes,
// constants, constructor and methods.
KS_IMPLEMENT_OWNER_CLASS(KSVertexBufferClass, RGenericNativeObjectClass, "Kavren::KSVertexBufferClass")
KS_IMPLEMENT_OWNER_CLASS(KSVertexBufferClass::MeshInfoClass, KSClass, "Kavren::KSVertexBufferClass::MeshInfoClass")
KS_IMPLEMENT_OWNER_CLASS(KSVertexBufferClass::PrimitiveBufferClass, KSClass,
                         "Kavren::KSVertexBufferClass::PrimitiveBufferClass")

namespace {

using Args = KSContext::SArgList;
using MeshInfo = S3DVertexBufferInterface::MeshInfo;

const KSWrapperReceiver kReceiver = {u"VertexBuffer", nullptr, nullptr};

// Indices per primitive by primitive type 0-5.
constexpr uint32_t kIndicesPerPrimitive[] = {1, 1, 2, 2, 3, 3};
// Weight maps one "setBoneWeightMap" may name: the address list is made
// from the count alone, which a mesh of no vertices does not bound.
constexpr int64_t kMaxBoneMaps = 65536;

// VertexBufferThis names this function as its lookup, so the method bodies below get their buffer
// argument from here. The check goes by runtime class, and FromCast turns the matched object into
// the interface pointer.
S3DVertexBufferInterface* FindVertexBuffer(KSContext* context, KSObject* self) {
  return S3DVertexBufferInterface::FromCast(
      CheckWrapperThis(context, self, &S3DVertexBufferInterface::m_RuntimeClass, kReceiver));
}
using VertexBufferThis = KSThisBy<S3DVertexBufferInterface, FindVertexBuffer>;

// Engine calls report 0 for success. Every other code becomes false, so a script learns that a
// call failed but not which code it gave.
KSObject* Status(KSContext* context, int32_t code) { return context->NewBoolean(code == 0 ? 1 : 0); }
// The answer for refused arguments. It is the same value Status gives for a failed engine call, so
// a script cannot tell the two apart.
KSObject* False(KSContext* context) { return context->NewBoolean(0); }

// count × size in 64 bits; false for a negative count or a product past
// 32 bits (no buffer holds it).
bool Bytes(int64_t count, uint64_t size, uint32_t& bytes) {
  // This must come before the cast below: -1 as an unsigned 64-bit number would be a huge count,
  // not a negative one.
  if (count < 0) return false;
  const uint64_t total = static_cast<uint64_t>(count) * size;
  // Dividing back detects a product that wrapped in 64 bits. A count of 2^60 with size 16 wraps to
  // 0, and 0 / 16 is not 2^60, so it is refused. A size of 0 skips the division and gives 0 bytes
  // for any count that is not negative.
  if (size && total / size != static_cast<uint64_t>(count)) return false;
  // With 16-byte records, 268435455 gives 4294967280 bytes and passes, while 268435456 gives
  // 4294967296, one past the limit, and fails.
  if (total > UINT32_MAX) return false;
  // The result is written on success alone; after false the caller's variable still holds its
  // earlier value.
  bytes = static_cast<uint32_t>(total);
  return true;
}
// The argument's bytes when count records are there; null for none asked
// (count 0), absent or short.
template <class T>
const T* Records(const Args& args, uint32_t index, int64_t count, uint64_t size) {
  uint32_t bytes = 0;
  // An overflowing count also ends as null here, just like an absent array. A caller that must
  // refuse such a count runs Bytes itself first, as UpdatePrimitiveList does.
  if (count <= 0 || !Bytes(count, size, bytes)) return nullptr;
  return reinterpret_cast<const T*>(args.GetBufferPointer(index, bytes));
}

// Null in gives null out, so callers can pass a missing argument straight through and test the one
// result.
MirelGL::S3DMaterial* MaterialOf(MSystem::SObject* object) {
  return object ? zsl_cast<MirelGL::S3DMaterial>(object) : nullptr;
}

// An owning wrapper of the class found by the name; the object is deleted
// when there is no such class.
KSObject* NewOwningWrapper(KSContext* context, ZSLObject* object, const char16_t* scriptName) {
  if (!object) return nullptr;
  KSClass* cls = context->GetClassByPath(scriptName);
  if (!cls) {
    // The caller has already given the object up, so this failure path has to delete it or it
    // would leak.
    delete object;
    return nullptr;
  }
  auto* wrapper = new KSNativeObject(nullptr, cls);
  // From here the wrapper owns the object, and neither this function nor its callers may delete
  // it.
  wrapper->SetNativeObject(object);
  return wrapper;
}

// The mesh's own counts (nothing copied); false for no such mesh.
bool ProbeMesh(S3DVertexBufferInterface* buffer, int32_t iMesh, MeshInfo& probe) {
  // The reset drops counts left from an earlier use. The record names no destination arrays, and
  // the call below asks for 0 vertices, so the probe brings back the mesh's description alone.
  probe = MeshInfo{};
  return buffer->GetMeshInfoAt(probe, iMesh, 0) == 0;
}

// ---- Construction, flags, default material ---------------------------------------------

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  // The buffer is created only after the receiver check returned a wrapper, so a failed check
  // allocates nothing. The cast names the base class through which the object is converted;
  // NewReferenceVariantBuffer goes through the same one.
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"VertexBuffer"))
    wrapper->SetNativeObject(static_cast<MirelGL::S3DRenderBufferInterface*>(new MirelGL::S3DVertexBuffer));
  return nullptr;
}
KS_METHOD_BODY(GetBufferControlFlags, VertexBufferThis, buffer) {
  return NewUnsigned32(context, buffer->GetBufferControlFlags());
}
KS_METHOD_BODY(SetBufferControlFlags, VertexBufferThis, buffer) {
  // Reading 64 bits and then narrowing keeps a flag in the top bit: 2147483648 arrives as
  // 0x80000000, and -1 as all 32 bits set.
  buffer->SetBufferControlFlags(static_cast<uint32_t>(args.GetInteger64(0, 0)));
  return nullptr;
}
KS_METHOD_BODY(GetDefaultMaterial, VertexBufferThis, buffer) {
  return WrapEngineObject(context, buffer->GetDefaultMaterial(), u"Material");
}
KS_METHOD_BODY(AttachDefaultMaterial, VertexBufferThis, buffer) {
  MirelGL::S3DMaterial* material = MaterialOf(args.GetNativeObject(0));
  // The engine receives a bare pointer, so the script's material object is first tied to this
  // receiver. Without that, the material could go away while the buffer still refers to it.
  if (material) KeepArgumentWithReceiver(context, self, args.GetObject(0));
  // The call is made with null as well, when the argument yields no material.
  buffer->AttachDefaultMaterial(material);
  return nullptr;
}

// ---- Primitive buffers ---------------------------------------------------------------------

KSObject* RecordArgument(const Args& args, uint32_t index) {
  // Two steps can each come out null, the argument and the object behind it. Callers test the
  // single result for both.
  KSObject* value = args.GetObject(index);
  return value ? value->GetObject() : nullptr;
}

KS_METHOD_BODY(AllocatePrimitiveBuffer, VertexBufferThis, buffer) {
  KSObject* record = RecordArgument(args, 0);
  if (!record) return False(context);
  auto* wrapper = ks_cast<KSNativeObject>(self->GetObject());
  // The type and both counts go on as 64-bit values. Narrowed here, a count of 4294967297 would
  // look like 1 and Allocate could not tell that it was out of range.
  return context->NewBoolean(KSPrimitiveBuffers::Allocate(context, buffer, wrapper, record, args.GetInteger64(1, 0),
                                                          args.GetInteger64(2, 0), args.GetInteger64(3, 0))
                                 ? 1
                                 : 0);
}
KS_METHOD_BODY(AddPrimitiveBuffer, VertexBufferThis, buffer) {
  // The record in argument 3 is a required argument, but it is only tested for presence: Add below
  // gets the buffer, material, flags, type and counts, not the record.
  if (args.GetCount() < 4 || !RecordArgument(args, 3)) return False(context);
  MirelGL::S3DMaterial* material = MaterialOf(args.GetNativeObject(0));
  if (material) KeepArgumentWithReceiver(context, self, args.GetObject(0));
  return context->NewBoolean(KSPrimitiveBuffers::Add(buffer, material,
                                                     static_cast<uint32_t>(args.GetInteger64(1, 0)),
                                                     args.GetInteger(2, 0), args.GetInteger64(4, 0),
                                                     args.GetInteger64(5, 0))
                                 ? 1
                                 : 0);
}
KS_METHOD_BODY(FreePrimitiveBuffer, VertexBufferThis, buffer) {
  // As in AddPrimitiveBuffer, the record only has to be there. Free works from the buffer alone,
  // which is why ClearBuffer can call it without a record.
  if (!RecordArgument(args, 0)) return False(context);
  return context->NewBoolean(KSPrimitiveBuffers::Free(buffer) ? 1 : 0);
}

// ---- Meshes -----------------------------------------------------------------------------------

KS_METHOD_BODY(GetMeshCount, VertexBufferThis, buffer) {
  return NewUnsigned32(context, buffer->GetMeshCount());
}

// A destination member of at least bytes, or null.
template <class T>
T* Destination(KSContext* context, KSObject* info, const char16_t* name, uint64_t bytes) {
  // The upper limit protects the narrowing cast below: 4294967312 bytes would be cut to 16, and a
  // far too small array would pass the size check.
  if (bytes == 0 || bytes > UINT32_MAX) return nullptr;
  return reinterpret_cast<T*>(context->GetBufferMember(info, name, static_cast<uint32_t>(bytes)));
}

// The engine copies a mesh's whole index list, whatever the script's own
// counts say: the destinations are sized from the mesh's counts, asked
// first.
KS_METHOD_BODY(GetMeshInfoAt, VertexBufferThis, buffer) {
  KSObject* info = RecordArgument(args, 0);
  if (!info) return False(context);
  const int32_t iMesh = args.GetInteger(1, 0);
  const int64_t nCopy = args.GetInteger64(2, 0);
  // A negative count has to be refused before it is converted to unsigned below, where -1 would
  // turn into the largest possible request.
  if (nCopy < 0) return False(context);
  MeshInfo probe;
  // The probe's counts, not the script's, decide how large the destination arrays must be, so it
  // runs before any destination is looked up.
  if (!ProbeMesh(buffer, iMesh, probe)) return False(context);
  // Reading or writing members of the script's record may raise an exception, for example over a
  // member it does not have. Such exceptions are dropped and the call goes on, but one that was
  // already pending on entry is left for its owner. This flag tells the two cases apart, here and
  // again after the results are written.
  const bool pendingBefore = context->HasException();
  MeshInfo record{};
  // The record goes in carrying the script's own material, type and counts. They play no part in
  // sizing the arrays, and the engine's values replace them in the script's object after a
  // successful call.
  record.pMaterial = MaterialOf(context->GetMaterialMember(info));
  record.typeMesh = static_cast<int32_t>(context->GetIntegerMember(info, u"typeMesh", 0, nullptr));
  record.countPrimitive = static_cast<uint32_t>(context->GetIntegerMember(info, u"countPrimitive", 0, nullptr));
  record.countVertex = static_cast<uint32_t>(context->GetIntegerMember(info, u"countVertex", 0, nullptr));
  // Another thread may replace or grow the mesh between the two calls: the
  // copy asks no more vertices, and no more indices, than the destinations
  // were checked for (the engine then copies fewer, or no index list).
  const uint32_t asked = static_cast<uint32_t>(std::min<int64_t>(nCopy, UINT32_MAX));
  // For a mesh of 100 vertices, a request for 500 becomes 100 and one for 30 stays 30. For a mesh
  // with no vertices the request stands as it is, so that the block below is still entered and the
  // index list can be fetched.
  const uint32_t copy = probe.countVertex ? std::min(asked, probe.countVertex) : asked;
  // A request for 0 vertices skips every array, the index list included, and returns only the
  // mesh's description.
  if (copy > 0) {
    // With no vertices in the mesh this is 0, and Destination then gives null for all four vertex
    // arrays.
    const uint64_t n = std::min(copy, probe.countVertex);
    // The factors are bytes per vertex: 100 vertices need 1600 bytes each for positions and
    // normals, and 800 each for UVs and colors. Each array is checked on its own, so one that is
    // short leaves just its own pointer null.
    record.pvVertex = Destination<MirelGL::S4DFloatVector>(context, info, u"pvVertex", n * 16);
    record.pvNormal = Destination<MirelGL::S4DFloatVector>(context, info, u"pvNormal", n * 16);
    record.pvUVMap = Destination<MirelGL::S2DFloatVector>(context, info, u"pvUVMap", n * 8);
    record.pColor = Destination<MirelGL::S3DColor>(context, info, u"pColor", n * 8);
    // A type without an entry has no index destination.
    if (probe.typeMesh >= 0 && probe.typeMesh < 6) {
      // The count is widened before multiplying, so the product cannot wrap in 32 bits. A mesh of
      // type 4 with 12 primitives gives 12 × 3 = 36 indices, a list of 144 bytes. The range test
      // above has to match the length of the table.
      const uint64_t indices = uint64_t{probe.countPrimitive} * kIndicesPerPrimitive[probe.typeMesh];
      if (indices > 0 && indices <= UINT32_MAX) {
        // The byte size is worked out in 64 bits, so an index count that fits 32 bits may still
        // give too many bytes; Destination then returns null.
        record.pIndexedList = Destination<uint32_t>(context, info, u"pIndexedList", indices * 4);
        record.countIndexCapacity = static_cast<uint32_t>(indices);
      }
    }
  }
  if (!pendingBefore && context->HasException()) context->ClearException();
  // The script's type, counts, center and radius are written only after this succeeds, so a failed
  // copy leaves those members as they were.
  if (buffer->GetMeshInfoAt(record, iMesh, copy) != 0) return False(context);
  if (KSClass* material = context->GetClassByPath(u"Material")) context->SetMaterialMember(info, record.pMaterial, material);
  context->SetIntegerMember(info, u"typeMesh", record.typeMesh);
  context->SetIntegerMember(info, u"countPrimitive", record.countPrimitive);
  context->SetIntegerMember(info, u"countVertex", record.countVertex);
  // A new MeshInfo has a null vCenter. Unless the script has assigned a vector to it, the center
  // is left out and the call still succeeds.
  KSObject* center = info->GetMember(context, u"vCenter");
  if (KSObject* target = center ? center->GetObject() : nullptr) {
    context->SetNumberMember(target, u"x", record.vCenter.x);
    context->SetNumberMember(target, u"y", record.vCenter.y);
    context->SetNumberMember(target, u"z", record.vCenter.z);
  }
  // Released last, because target was reached through this object and is in use until here.
  context->ReleaseObject(center);
  context->SetNumberMember(info, u"fpRadius", record.fpRadius);
  if (!pendingBefore && context->HasException()) context->ClearException();
  return context->NewBoolean(1);
}

KS_METHOD_BODY(UpdatePrimitiveList, VertexBufferThis, buffer) {
  const int64_t countIndex = args.GetInteger64(2, 0);
  const int64_t countVertex = args.GetInteger64(3, 0);
  uint32_t unused = 0;
  // Only the range matters here, not the byte count. The vertex test uses 16, the widest vertex
  // record, so a count that passes also fits the 8-byte arrays. Without this test a count too
  // large would be cut by the casts below while Records merely returned null.
  if (!Bytes(countIndex, 4, unused) || !Bytes(countVertex, 16, unused)) return False(context);
  const uint32_t nFlags = args.GetCount() >= 2 ? static_cast<uint32_t>(args.GetInteger64(1, 0)) : 0;
  return Status(context, buffer->UpdateIndexedPrimitiveList(
                             args.GetInteger(0, 0), nFlags, static_cast<uint32_t>(countIndex),
                             static_cast<uint32_t>(countVertex),
                             Records<MirelGL::S4DFloatVector>(args, 4, countVertex, 16),
                             Records<MirelGL::S4DFloatVector>(args, 5, countVertex, 16),
                             Records<MirelGL::S2DFloatVector>(args, 6, countVertex, 8),
                             Records<MirelGL::S3DColor>(args, 7, countVertex, 8),
                             Records<uint32_t>(args, 8, countIndex, 4)));
}

// One weight per vertex per map; n × countVertex floats in one array.
KS_METHOD_BODY(SetBoneWeightMap, VertexBufferThis, buffer) {
  const int32_t iMesh = args.GetInteger(0, 0);
  MeshInfo probe;
  // The script does not state the vertex count, so the array's required length has to come from
  // the mesh itself. An unknown mesh ends the call here.
  if (!ProbeMesh(buffer, iMesh, probe)) return False(context);
  const int64_t n = args.GetInteger64(1, 0);
  uint32_t bytes = 0;
  // Three maps for a mesh of 100 vertices need 3 × 400 = 1200 bytes. A negative count is refused
  // by Bytes.
  if (n > kMaxBoneMaps || !Bytes(n, uint64_t{probe.countVertex} * 4, bytes)) return False(context);
  const auto* data = reinterpret_cast<const float*>(args.GetBufferPointer(2, bytes));
  if (!data) return False(context);
  // The extra slot keeps the list from being empty when n is 0. The nothrow form turns a failed
  // allocation into a false result instead of a C++ exception.
  std::unique_ptr<const float*[]> maps(new (std::nothrow) const float*[static_cast<size_t>(n) + 1]);
  if (!maps) return False(context);
  // The maps lie one after another in the script's array: with 100 vertices, map 2 starts at float
  // 200. The entries point into that array and copy no weights.
  for (int64_t i = 0; i < n; ++i) maps[static_cast<size_t>(i)] = data + static_cast<size_t>(i) * probe.countVertex;
  return Status(context, buffer->SetBoneWeightMap(iMesh, static_cast<uint32_t>(n), maps.get()));
}
// The engine reads nJoint × countVertex joint numbers from one block; the
// block must hold that and the class's countVertex × nJoint × nBone words.
KS_METHOD_BODY(SetBoneJointMap, VertexBufferThis, buffer) {
  const int32_t iMesh = args.GetInteger(0, 0);
  MeshInfo probe;
  if (!ProbeMesh(buffer, iMesh, probe)) return False(context);
  const int64_t nBone = args.GetInteger64(1, 0);
  const int64_t nJoint = args.GetInteger64(2, 0);
  // The upper limits are needed beside Bytes: for a mesh of no vertices every product is 0, so a
  // joint count of 5000000000 would pass there and then be cut by the casts in the engine call.
  if (nBone < 0 || nJoint < 0 || nBone > UINT32_MAX || nJoint > UINT32_MAX) return False(context);
  uint32_t perJoint = 0;
  uint32_t bytes = 0;
  // For 100 vertices, 4 joints give 1600 bytes, and 3 bones raise that to 4800. A bone count of 0
  // is taken as 1 for the size, so the block still has to hold the 1600 bytes of joint numbers
  // that the engine reads.
  if (!Bytes(nJoint, uint64_t{probe.countVertex} * 4, perJoint) ||
      !Bytes(std::max<int64_t>(nBone, 1), perJoint, bytes))
    return False(context);
  const auto* data = reinterpret_cast<const uint32_t*>(args.GetBufferPointer(3, bytes));
  if (!data) return False(context);
  return Status(context, buffer->SetBoneJointMap(iMesh, static_cast<uint32_t>(nBone), static_cast<uint32_t>(nJoint),
                                                 data));
}
KS_METHOD_BODY(AllocateMorphing, VertexBufferThis, buffer) {
  const int64_t n = args.GetInteger64(1, 0);
  // Refused rather than narrowed, since 4294967296 would reach the engine as 0 targets.
  if (n < 0 || n > UINT32_MAX) return False(context);
  return Status(context, buffer->AllocateMorphing(args.GetInteger(0, 0), static_cast<uint32_t>(n)));
}
KS_METHOD_BODY(SetMorphingTargetMesh, VertexBufferThis, buffer) {
  const int64_t n = args.GetInteger64(2, 0);
  uint32_t unused = 0;
  // 16 is the size of the widest of the four record types, so one test covers all the arrays and
  // makes the narrowing of n below exact.
  if (!Bytes(n, 16, unused)) return False(context);
  return Status(context, buffer->SetMorphingTargetMesh(args.GetInteger(0, 0), args.GetInteger(1, 0),
                                                       static_cast<uint32_t>(n),
                                                       Records<MirelGL::S4DFloatVector>(args, 3, n, 16),
                                                       Records<MirelGL::S4DFloatVector>(args, 4, n, 16),
                                                       Records<MirelGL::S2DFloatVector>(args, 5, n, 8),
                                                       Records<MirelGL::S3DColor>(args, 6, n, 8)));
}
KS_METHOD_BODY(SetMorphingTargetWeight, VertexBufferThis, buffer) {
  const int64_t n = args.GetInteger64(2, 0);
  uint32_t unused = 0;
  // Weights are single floats, so the limit is 1073741823 vertices. As in the other updates, a
  // missing or short array reaches the engine as null.
  if (!Bytes(n, 4, unused)) return False(context);
  return Status(context, buffer->SetMorphingTargetWeight(args.GetInteger(0, 0), args.GetInteger(1, 0),
                                                         static_cast<uint32_t>(n), Records<float>(args, 3, n, 4)));
}

// ---- Variants ----------------------------------------------------------------------------------

// The engine hands the new variant over: the wrapper owns it.
KS_METHOD_BODY(CreateVariantBuffer, VertexBufferThis, buffer) {
  return NewOwningWrapper(context, buffer->CreateVariantBuffer(), u"VertexVariantBuffer");
}
// A new buffer drawing this one's meshes with its own variant: owned whole
// by the wrapper, which acts as its variant part.
KS_METHOD_BODY(NewReferenceVariantBuffer, VertexBufferThis, buffer) {
  S3DVertexBufferInterface* made = buffer->NewReferenceVariantBuffer();
  // A failed creation stays null through the cast, and NewOwningWrapper answers it with null.
  return NewOwningWrapper(context, made ? static_cast<MirelGL::S3DRenderBufferInterface*>(made) : nullptr,
                          u"VertexVariantBuffer");
}
KS_METHOD_BODY(UpdateVertexVariant, VertexBufferThis, buffer) {
  S3DVertexVariantBuffer* variant = VariantBufferOfObject(args.GetNativeObject(0));
  if (!variant) return False(context);
  // The fallbacks -1 and 0 repeat the defaults written in this method's signature in kMethods; a
  // change to one has to be made in the other.
  const int32_t iEnd = args.GetCount() >= 3 ? args.GetInteger(2, -1) : -1;
  const int32_t iFirst = args.GetCount() >= 2 ? args.GetInteger(1, 0) : 0;
  return Status(context, buffer->UpdateVertexVariant(variant, iFirst, iEnd));
}
// An allocation of this thread ends first: clearing gives its arrays back
// to the buffer's storage under the script's views.
KS_METHOD_BODY(ClearBuffer, VertexBufferThis, buffer) {
  // The result is ignored on purpose, as having no open allocation is no reason to stop the
  // clearing.
  KSPrimitiveBuffers::Free(buffer);
  buffer->ClearBuffer();
  return nullptr;
}
KS_METHOD_BODY(GetCircumscribedParallelepiped, VertexBufferThis, buffer) {
  uint8_t* min = args.GetBufferPointer(0, 12);
  uint8_t* max = args.GetBufferPointer(1, 12);
  // Both destinations must have room for three floats before the engine is asked, so the script
  // never gets one corner without the other.
  if (!min || !max) return False(context);
  MirelGL::S3DFloatVector vMin;
  MirelGL::S3DFloatVector vMax;
  const bool found = buffer->GetCircumscribedParallelepiped(vMin, vMax);
  // When the engine finds no box, the script's two vectors keep their old contents and the method
  // returns false.
  if (found) {
    const float a[3] = {vMin.x, vMin.y, vMin.z};
    const float b[3] = {vMax.x, vMax.y, vMax.z};
    // Copying from a plain array of three floats writes exactly 12 bytes, whatever the size or
    // layout of the engine's vector type, and asks no alignment of the script's memory.
    std::memcpy(min, a, 12);
    std::memcpy(max, b, 12);
  }
  return context->NewBoolean(found ? 1 : 0);
}
KS_METHOD_BODY(CountOfTotalPolygons, VertexBufferThis, buffer) {
  return NewUnsigned32(context, buffer->CountOfTotalPolygons());
}
KS_METHOD_BODY(CountOfTotalVertices, VertexBufferThis, buffer) {
  return NewUnsigned32(context, buffer->CountOfTotalVertices());
}
KS_METHOD_BODY(EnableMultiInstancingMode, VertexBufferThis, buffer) {
  return Status(context, buffer->EnableMultiInstancingMode(args.GetBoolean(0, false)));
}
KS_METHOD_BODY(IsMultiInstancingMode, VertexBufferThis, buffer) {
  return context->NewBoolean(buffer->IsMultiInstancingMode() ? 1 : 0);
}
KS_METHOD_BODY(ClearAllInstance, VertexBufferThis, buffer) {
  return Status(context, buffer->ClearAllInstance());
}
KS_METHOD_BODY(AddInstanceVariant, VertexBufferThis, buffer) {
  S3DVertexVariantBuffer* variant = VariantBufferOfObject(args.GetNativeObject(0));
  MirelGL::S4DFloatMatrix matrix;
  MirelGL::S3DColor color = {0, 0};
  // The matrix and color are copied into locals, and the engine is called only if the variant and
  // both copies are good. The tests stop at the first failure.
  if (!variant || !CopyRecordArgument(args, 1, matrix) || !CopyRecordArgument(args, 2, color)) return False(context);
  return Status(context, buffer->AddInstanceVariant(variant, matrix, color));
}

// ---- Declarations -------------------------------------------------------------------------------

const KSNativeConstant kConstants[] = {{u"bufferAutoMerge", 1}, {u"bufferKeepDeviceBuffer", 2}};
// Script construction leads to Construct, which takes no arguments and attaches a new engine
// buffer to the wrapper.
const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};
// The bodies read arguments by position, so the order in each signature text is binding: pIndex of
// updatePrimitiveList, for example, is read as argument 8. Moving or inserting a parameter means
// renumbering the reads in its body.
const KSNativeMember kMethods[] = {
    {u"getBufferControlFlags", u"int", u"", KSMethod<VertexBufferThis, KSNoLock, GetBufferControlFlags>, kMemberConst},
    {u"setBufferControlFlags", nullptr, u"int nFlags", KSMethod<VertexBufferThis, KSNoLock, SetBufferControlFlags>, 0},
    {u"getDefaultMaterial", u"Material", u"", KSMethod<VertexBufferThis, KSNoLock, GetDefaultMaterial>, kMemberConst},
    {u"attachDefaultMaterial", nullptr, u"Material material",
     KSMethod<VertexBufferThis, KSNoLock, AttachDefaultMaterial>, 0},
    {u"allocatePrimitiveBuffer", u"boolean",
     u"VertexBuffer.PrimitiveBuffer prmbuf, int typePrimitive, int countIndex, int countVertex",
     KSMethod<VertexBufferThis, KSNoLock, AllocatePrimitiveBuffer>, 0},
    {u"addPrimitiveBuffer", u"boolean",
     u"Material material, int nFlags, int typePrimitive, VertexBuffer.PrimitiveBuffer prmbuf, int countIndex, "
     u"int countVertex",
     KSMethod<VertexBufferThis, KSNoLock, AddPrimitiveBuffer>, 0},
    {u"freePrimitiveBuffer", u"boolean", u"VertexBuffer.PrimitiveBuffer prmbuf",
     KSMethod<VertexBufferThis, KSNoLock, FreePrimitiveBuffer>, 0},
    {u"getMeshCount", u"int", u"", KSMethod<VertexBufferThis, KSNoLock, GetMeshCount>, kMemberConst},
    {u"getMeshInfoAt", u"boolean", u"VertexBuffer.MeshInfo info, int iMesh, int nCopyVerteics",
     KSMethod<VertexBufferThis, KSNoLock, GetMeshInfoAt>,
     kMemberConst},
    {u"updatePrimitiveList", u"boolean",
     u"int iMesh, int nFlags, int countIndex, int countVertex, Vector3D4 vVertex, Vector3D4 vNormal, "
     u"Vector2D vUVMap, Color3D pColor, Uint32Pointer pIndex",
     KSMethod<VertexBufferThis, KSNoLock, UpdatePrimitiveList>, 0},
    {u"setBoneWeightMap", u"boolean", u"int iMesh, int nCount, Float32Pointer pWeightMaps",
     KSMethod<VertexBufferThis, KSNoLock, SetBoneWeightMap>, 0},
    {u"setBoneJointMap", u"boolean", u"int iMesh, int nBoneCount, int nJointCount, Uint32Pointer pJointMaps",
     KSMethod<VertexBufferThis, KSNoLock, SetBoneJointMap>, 0},
    {u"allocateMorphing", u"boolean", u"int iMesh, int nTargetCount",
     KSMethod<VertexBufferThis, KSNoLock, AllocateMorphing>, 0},
    {u"setMorphingTargetMesh", u"boolean",
     u"int iMesh, int iMorphTarget, int countVertex, Vector3D4 vVertex, Vector3D4 vNormal, Vector2D vUVMap, "
     u"Color3D pColor",
     KSMethod<VertexBufferThis, KSNoLock, SetMorphingTargetMesh>, 0},
    {u"setMorphingTargetWeight", u"boolean", u"int iMesh, int iMorphTarget, int countVertex, Float32Pointer pWeight",
     KSMethod<VertexBufferThis, KSNoLock, SetMorphingTargetWeight>, 0},
    {u"createVariantBuffer", u"VertexVariantBuffer", u"", KSMethod<VertexBufferThis, KSNoLock, CreateVariantBuffer>, 0},
    {u"newReferenceVariantBuffer", u"VertexVariantBuffer", u"",
     KSMethod<VertexBufferThis, KSNoLock, NewReferenceVariantBuffer>, 0},
    {u"updateVertexVariant", u"boolean", u"VertexVariantBuffer vvb, int iFirst = 0, int iEnd = -1",
     KSMethod<VertexBufferThis, KSNoLock, UpdateVertexVariant>, 0},
    {u"clearBuffer", nullptr, u"", KSMethod<VertexBufferThis, KSNoLock, ClearBuffer>, 0},
    {u"getCircumscribedParallelepiped", u"boolean", u"Vector3D vMin, Vector3D vMax",
     KSMethod<VertexBufferThis, KSNoLock, GetCircumscribedParallelepiped>,
     kMemberConst},
    {u"countOfTotalPolygons", u"int", u"", KSMethod<VertexBufferThis, KSNoLock, CountOfTotalPolygons>, kMemberConst},
    {u"countOfTotalVertices", u"int", u"", KSMethod<VertexBufferThis, KSNoLock, CountOfTotalVertices>, kMemberConst},
    {u"enableMultiInstancingMode", u"boolean", u"boolean flagEnable",
     KSMethod<VertexBufferThis, KSNoLock, EnableMultiInstancingMode>, 0},
    {u"isMultiInstancingMode", u"boolean", u"",
     KSMethod<VertexBufferThis, KSNoLock, IsMultiInstancingMode>, kMemberConst},
    {u"clearAllInstance", u"boolean", u"", KSMethod<VertexBufferThis, KSNoLock, ClearAllInstance>, 0},
    {u"addInstanceVariant", u"boolean", u"VertexVariantBuffer vvb, Matrix4D matrix, Color3D color",
     KSMethod<VertexBufferThis, KSNoLock, AddInstanceVariant>, 0},
};

// A member of the prototype: a typed null pointer or a number.
void AddMember(KSContext* context, KSObject* prototype, const char16_t* name, KSObject* value) {
  // CreateMember hands back an object that has to be released here. A null value adds no member at
  // all.
  if (value) context->ReleaseObject(prototype->CreateMember(context, name, value));
}
KSObject* NullPointerOf(KSContext* context, const char16_t* className) {
  return context->NewPointer(nullptr, context->GetClassByPath(className));
}
// The element type matches the 32-bit indices that GetMeshInfoAt writes through this member.
KSObject* NullIndexList(KSContext* context) { return context->NewTypedArrayPointer(nullptr, kElementUint32, 0, -1); }

}  // namespace

// Null for a null object or one of another runtime class, so callers need only a single test.
S3DVertexBufferInterface* VertexBufferOfObject(MSystem::SObject* object) {
  return object ? S3DVertexBufferInterface::FromCast(object->DynamicCast(&S3DVertexBufferInterface::m_RuntimeClass))
                : nullptr;
}

S3DVertexVariantBuffer* VariantBufferOfObject(MSystem::SObject* object) {
  // The static cast below relies on this check: it is done only after the object has matched the
  // variant's runtime class.
  ZSLObject* cast = object ? object->DynamicCast(&S3DVertexVariantBuffer::m_RuntimeClass) : nullptr;
  return cast ? static_cast<S3DVertexVariantBuffer*>(cast) : nullptr;
}

// The pointer converts to bool: an object is accepted exactly when VertexBufferOfObject finds a
// vertex buffer in it.
bool KSVertexBufferClass::AcceptsNativeObject(MSystem::SObject* object) { return VertexBufferOfObject(object); }

void KSVertexBufferClass::Initialize(KSContext* context) {
  // The base is looked up only with a context and while none is set, so a class that already has
  // its base takes the generic path below.
  KSClass* base = context && !GetBaseClass() ? context->GetClassByPath(u"RenderBuffer") : nullptr;
  // Also taken when "RenderBuffer" is not found or turns out to be this very class, which would
  // make the class its own base.
  if (!base || base == this) {
    RGenericNativeObjectClass::Initialize(context);
    return;
  }
  SetBaseClass(context, base);
  // The interface lets a VertexBuffer stand where a script expects a VertexVariantBuffer. It is
  // optional: when that class is not found, the setup goes on without it.
  if (KSClass* variant = context->GetClassByPath(u"VertexVariantBuffer")) AddInterface(context, variant);
  if (context->HasException()) context->ClearException();
  DefineMembers(context);
  // Marked as defined last, after the base, the interface and all members are in place.
  SetDefined();
}

void KSVertexBufferClass::MeshInfoClass::DefineMembers(KSContext* context) {
  if (!context) return;
  // The names given to the members below are a contract with GetMeshInfoAt, which looks them up by
  // text. A member renamed on one side only would no longer be filled, and the exception clearing
  // there could hide it.
  KSObject* prototype = SetRecordPrototype(this, context);
  AddMember(context, prototype, u"pMaterial", NullPointerOf(context, u"Material"));
  context->CreateIntegerMember(prototype, u"typeMesh", 0, 0);
  context->CreateIntegerMember(prototype, u"countPrimitive", 0, 0);
  context->CreateIntegerMember(prototype, u"countVertex", 0, 0);
  // Starts as null, so a script has to assign its own Vector3D to receive the center.
  AddMember(context, prototype, u"vCenter", NullPointerOf(context, u"Vector3D"));
  context->CreateNumberMember(prototype, u"fpRadius", 0.0, 0);
  AddMember(context, prototype, u"pvVertex", NullPointerOf(context, u"Vector3D4"));
  AddMember(context, prototype, u"pvNormal", NullPointerOf(context, u"Vector3D4"));
  AddMember(context, prototype, u"pvUVMap", NullPointerOf(context, u"Vector2D"));
  AddMember(context, prototype, u"pColor", NullPointerOf(context, u"Color3D"));
  AddMember(context, prototype, u"pIndexedList", NullIndexList(context));
  if (context->HasException()) context->ClearException();
}

// Holds the same five arrays as MeshInfo under the same names and types, but none of its counts,
// which scripts pass as separate arguments.
void KSVertexBufferClass::PrimitiveBufferClass::DefineMembers(KSContext* context) {
  if (!context) return;
  KSObject* prototype = SetRecordPrototype(this, context);
  AddMember(context, prototype, u"pvVertex", NullPointerOf(context, u"Vector3D4"));
  AddMember(context, prototype, u"pvNormal", NullPointerOf(context, u"Vector3D4"));
  AddMember(context, prototype, u"pvUVMap", NullPointerOf(context, u"Vector2D"));
  AddMember(context, prototype, u"pColor", NullPointerOf(context, u"Color3D"));
  AddMember(context, prototype, u"pIndexedList", NullIndexList(context));
  if (context->HasException()) context->ClearException();
}

void KSVertexBufferClass::DefineMembers(KSContext* context) {
  if (!context) return;
  // One tracer serves both the constructor and method declarations, whose signatures are given as
  // source text.
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  // Both nested classes are declared before the methods, whose signatures name
  // VertexBuffer.MeshInfo and VertexBuffer.PrimitiveBuffer as parameter types.
  DeclareNestedClass(this, context, new MeshInfoClass(GetClass(), u"MeshInfo"));
  DeclareNestedClass(this, context, new PrimitiveBufferClass(GetClass(), u"PrimitiveBuffer"));
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

}  // namespace Kavren
