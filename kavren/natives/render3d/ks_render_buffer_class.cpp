// "RenderBuffer": its records, constants and methods over the engine's
// render buffer interface.
#include "kavren/natives/render3d/ks_render_buffer_class.h"

#include <cstring>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_optional_context_set.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/render3d/s3d_vertex_buffer.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "kavren/natives/ks_native_method.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::S3DRenderBufferInterface;

// Exposes the engine's render buffer to scripts, turning script arguments into the pointers,
// counts and engine records that the interface takes. A call first finds the engine buffer behind
// the receiver, then checks counts against the bytes supplied, and calls the engine once these
// checks pass. Settings blocks whose script layout differs from the engine's are converted on the
// way in and, for queries, on the way back. Pointers inside such records travel as integer handles
// through a global handle table. The declaration tables tie script signatures to the bodies, and
// the shared method set is registered by a function that can serve another class too.
KS_IMPLEMENT_OWNER_CLASS(KSRenderBufferClass, RGenericNativeObjectClass, "Kavren::KSRenderBufferClass")
KS_IMPLEMENT_OWNER_CLASS(KSRenderBufferClass::EnvMappingParamClass, KSStructuredPointerClass,
                         "Kavren::KSRenderBufferClass::EnvMappingParamClass")
KS_IMPLEMENT_OWNER_CLASS(KSRenderBufferClass::OffsetBorderParamClass, KSStructuredPointerClass,
                         "Kavren::KSRenderBufferClass::OffsetBorderParamClass")
KS_IMPLEMENT_OWNER_CLASS(KSRenderBufferClass::OptionalContextSetClass, KSStructuredPointerClass,
                         "Kavren::KSRenderBufferClass::OptionalContextSetClass")

namespace {

using Args = KSContext::SArgList;

const KSWrapperReceiver kBufferReceiver = {u"RenderBuffer", nullptr, nullptr};

// Script record sizes.
constexpr uint32_t kEnvMappingBytes = 44;
// Three four-byte fields. The block also sits inside the context set record, at bytes 20 to 31.
constexpr uint32_t kOffsetBorderBytes = 12;
// Two 8-byte fields, the 4-byte shader handle, the 12-byte border block and six more 4-byte
// fields: 16 + 4 + 12 + 24 = 56.
constexpr uint32_t kContextSetBytes = 56;
constexpr uint32_t kMatrix3Bytes = 36;
// This and the next constant repeat the script values featureEnvMap and featureContextSet in
// kConstants; a change in one place needs the same change in the other.
constexpr int32_t kFeatureEnvMap = 1;
constexpr int32_t kFeatureContextSet = 6;
// Also the highest type accepted by SetCustomShaderUniform, so the size table below must have an
// entry for every type from 0 to this one.
constexpr int32_t kUniformTexture = 8;
// Bytes of one element of each uniform type.
constexpr uint32_t kUniformElementBytes[] = {4, 4, 8, 12, 16, 16, 36, 64, 4};

// The border block is copied whole between script and engine, so the engine structure must have
// exactly the script's size.
static_assert(sizeof(MirelGL::OffsetBorderParam) == kOffsetBorderBytes);

// Goes from the script object to its native object and then to the render buffer interface, and
// raises an error when there is none. The method bodies below use their buffer without a null test
// and rely on this lookup.
S3DRenderBufferInterface* FindBuffer(KSContext* context, KSObject* self) {
  S3DRenderBufferInterface* buffer = RenderBufferOfObject(KSNativeObject::GetNativeObjectOf(self));
  if (!buffer) RaiseOnce(context, FormatReceiverError(KSReceiverForm::kBare, u"RenderBuffer", nullptr).GetString());
  return buffer;
}
using BufferThis = KSThisBy<S3DRenderBufferInterface, FindBuffer>;

// The engine reports success as 0, so the sense is inverted for scripts: code 0 becomes true, any
// other code false.
KSObject* Status(KSContext* context, int32_t code) { return context->NewBoolean(code == 0 ? 1 : 0); }

// count × size in 64 bits; false for a negative count or one past 32 bits.
bool RecordBytes(int64_t count, uint64_t size, uint32_t& bytes) {
  // Tested before the cast, since -1 taken as unsigned would be a huge count.
  if (count < 0) return false;
  const uint64_t total = static_cast<uint64_t>(count) * size;
  // With 16-byte records, 268,435,455 of them take 4,294,967,280 bytes and pass; one more makes
  // 4,294,967,296 and is refused. On refusal bytes keeps its old value.
  if (total > UINT32_MAX) return false;
  bytes = static_cast<uint32_t>(total);
  return true;
}
// The argument's data when count records of size bytes are there (null
// for none asked, absent or short).
const uint8_t* RecordsArgument(const Args& args, uint32_t index, int64_t count, uint64_t size) {
  // Null stands both for "none asked" and for "too short", so a caller that cannot do without the
  // data must also test its count, as the vertex and instance matrix checks below do.
  uint32_t bytes = 0;
  if (count <= 0 || !RecordBytes(count, size, bytes)) return nullptr;
  return args.GetBufferPointer(index, bytes);
}

// A script number naming an engine object, as that object, and back.
template <class T>
T* HandleObject(int64_t handle) {
  return EngineObjectOfHandle<T>(handle);
}
// Registers the object in the global handle table and returns the handle as the 32-bit integer
// that script records have room for. Null maps to 0.
int32_t HandleOf(MSystem::SObject* object) {
  return object ? static_cast<int32_t>(MSystem::SHostHandleTable::Global().Register(object)) : 0;
}

// ---- Records ------------------------------------------------------------------------

void ReadMatrix3(const uint8_t* bytes, MirelGL::S3DFloatMatrix& out) {
  // Copied through a local array, so the script bytes need not be aligned for float access.
  float m[9];
  std::memcpy(m, bytes, sizeof m);
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out.m[r][c] = m[r * 3 + c];
    // The script supplies three floats a row and the engine row has a fourth, which would
    // otherwise keep whatever out held. Script element 5 lands in row 1, column 2.
    out.m[r][3] = 0.0f;
  }
}
// The reverse of ReadMatrix3: the fourth float of each engine row is dropped.
void WriteMatrix3(uint8_t* bytes, const MirelGL::S3DFloatMatrix& in) {
  float m[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r * 3 + c] = in.m[r][c];
  std::memcpy(bytes, m, sizeof m);
}

// "EnvMappingParam" → the engine record: the image by its handle, the
// 3 x 3 matrix spread to rows of four floats.
void ReadEnvMapping(const uint8_t* record, MirelGL::S3DEnvironmentMapping& out) {
  int32_t image = 0;
  uint32_t type = 0;
  std::memcpy(&image, record, 4);
  std::memcpy(&type, record + 4, 4);
  // The script field is a four-byte handle and the engine field a pointer, so the one has to be
  // looked up and cannot be copied over the other.
  out.pImage = HandleObject<MirelGL::MGLImageObject>(image);
  out.flags = type;
  ReadMatrix3(record + 8, out.matTexture);
}
void WriteEnvMapping(uint8_t* record, const MirelGL::S3DEnvironmentMapping& in) {
  // The image goes back as a handle, so a script can pass the record it got from
  // getOptionalFeature to setOptionalFeature.
  const int32_t image = HandleOf(in.pImage);
  std::memcpy(record, &image, 4);
  std::memcpy(record + 4, &in.flags, 4);
  WriteMatrix3(record + 8, in.matTexture);
}

// "OptionalContextSet" (56 bytes) ↔ the engine's set (its shader an
// object, its mask 32 bits): field by field at the script offsets.
void ReadContextSet(const uint8_t* record, MirelGL::OptionalContextSet& out) {
  uint64_t mask = 0;
  int32_t shader = 0;
  std::memcpy(&mask, record, 8);
  // The script mask has 64 bits and the engine's 32, so the upper half is dropped: 511 arrives
  // whole, a bit 32 does not.
  out.nOptionMask = static_cast<uint32_t>(mask);
  std::memcpy(&out.nShadingFlags, record + 8, 8);
  std::memcpy(&shader, record + 16, 4);
  out.pShader = HandleObject<MirelGL::S3DCustomShader>(shader);
  std::memcpy(&out.opbBorder, record + 20, kOffsetBorderBytes);
  std::memcpy(&out.faceCulling, record + 32, 4);
  std::memcpy(&out.depthMask, record + 36, 4);
  std::memcpy(&out.blendOp, record + 40, 4);
  std::memcpy(&out.pointSize, record + 44, 4);
  std::memcpy(&out.lineWidth, record + 48, 4);
  // The declared script fields end at byte 52; these last four bytes complete the 56-byte record.
  std::memcpy(&out.fpReserved, record + 52, 4);
}
// Must keep the same offsets as ReadContextSet; moving a field in one of them without the other
// would scramble a record that is read back and set again.
void WriteContextSet(uint8_t* record, const MirelGL::OptionalContextSet& in) {
  // Widened first, so that all eight bytes of the script field are written and its upper half
  // becomes zero.
  const uint64_t mask = in.nOptionMask;
  const int32_t shader = HandleOf(in.pShader);
  std::memcpy(record, &mask, 8);
  std::memcpy(record + 8, &in.nShadingFlags, 8);
  std::memcpy(record + 16, &shader, 4);
  std::memcpy(record + 20, &in.opbBorder, kOffsetBorderBytes);
  std::memcpy(record + 32, &in.faceCulling, 4);
  std::memcpy(record + 36, &in.depthMask, 4);
  std::memcpy(record + 40, &in.blendOp, 4);
  std::memcpy(record + 44, &in.pointSize, 4);
  std::memcpy(record + 48, &in.lineWidth, 4);
  std::memcpy(record + 52, &in.fpReserved, 4);
}

// ---- Methods --------------------------------------------------------------------------

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  // A script "RenderBuffer" is backed by a vertex buffer seen through the render buffer interface.
  // The buffer is created after the receiver check has passed, so a failed check allocates
  // nothing.
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"RenderBuffer"))
    wrapper->SetNativeObject(static_cast<S3DRenderBufferInterface*>(new MirelGL::S3DVertexBuffer));
  return nullptr;
}
KS_METHOD_BODY(SetShadingFlag, BufferThis, buffer) {
  // Script integers are signed, but the flags are a plain 64-bit pattern. The casts here and in
  // the getter keep the bits, so a value with the top bit set reads back as a negative number.
  buffer->SetShadingFlag(static_cast<uint64_t>(args.GetInteger64(0, 0)));
  return nullptr;
}
KS_METHOD_BODY(GetShadingFlag, BufferThis, buffer) {
  return context->NewInteger(static_cast<int64_t>(buffer->GetShadingFlag()), 7);
}

// The matrix, offset, colour and transparency arguments of the two
// transformation setters.
struct Transformation {
  MirelGL::S3DMatrix matrix;
  MirelGL::S3DVector offset;
  MirelGL::S3DColor color = {0, 0};
  const MirelGL::S3DColor* pColor = nullptr;
  int32_t transparency = 0;
};
// A part is filled when its argument has enough bytes: 36 for the matrix, 12 for the offset, 8 for
// the colour. Otherwise the member keeps its initial value and the call still goes ahead, so a
// short argument acts like an omitted one.
Transformation ReadTransformation(const Args& args, int32_t count) {
  Transformation t;
  if (const uint8_t* bytes = args.GetBufferPointer(0, kMatrix3Bytes)) {
    float m[9];
    std::memcpy(m, bytes, sizeof m);
    // The nine script floats are handed over row by row, matching the r * 3 + c order in which
    // GetMatrixTransformation writes them back.
    t.matrix = MirelGL::S3DMatrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
  }
  if (count >= 2)
    if (const uint8_t* bytes = args.GetBufferPointer(1, 12)) {
      float v[3];
      std::memcpy(v, bytes, sizeof v);
      t.offset.x = v[0];
      t.offset.y = v[1];
      t.offset.z = v[2];
    }
  if (count >= 3)
    if (const uint8_t* bytes = args.GetBufferPointer(2, 8)) {
      std::memcpy(&t.color, bytes, 8);
      t.pColor = &t.color;
    }
  if (count >= 4) t.transparency = args.GetInteger(3, 0);
  return t;
}
KS_METHOD_BODY(AppendMatrixTransformation, BufferThis, buffer) {
  const Transformation t = ReadTransformation(args, static_cast<int32_t>(args.GetCount()));
  buffer->AppendMatrixTransformation(t.matrix, t.offset, t.pColor, t.transparency);
  return nullptr;
}
KS_METHOD_BODY(SetMatrixTransformation, BufferThis, buffer) {
  const Transformation t = ReadTransformation(args, static_cast<int32_t>(args.GetCount()));
  buffer->SetMatrixTransformation(t.matrix, t.offset, t.pColor, t.transparency);
  return nullptr;
}
// Each destination written only when given (and long enough).
KS_METHOD_BODY(GetMatrixTransformation, BufferThis, buffer) {
  MirelGL::S3DMatrix matrix;
  MirelGL::S3DVector offset;
  MirelGL::S3DColor color = {0, 0};
  int32_t transparency = 0;
  // The engine fills four references at once, so it gets locals; the script's destinations are
  // then served one by one and may be left out independently.
  buffer->GetMatrixTransformation(matrix, offset, color, transparency);
  if (uint8_t* bytes = args.GetBufferPointer(0, kMatrix3Bytes)) {
    float m[9];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m[r * 3 + c] = static_cast<float>(matrix.m[r][c]);
    std::memcpy(bytes, m, sizeof m);
  }
  if (uint8_t* bytes = args.GetBufferPointer(1, 12)) {
    const float v[3] = {static_cast<float>(offset.x), static_cast<float>(offset.y), static_cast<float>(offset.z)};
    std::memcpy(bytes, v, sizeof v);
  }
  if (uint8_t* bytes = args.GetBufferPointer(2, 8)) std::memcpy(bytes, &color, 8);
  // The transparency argument is a pointer here, not a number as in the setters, so four bytes are
  // written through it.
  if (uint8_t* bytes = args.GetBufferPointer(3, 4)) std::memcpy(bytes, &transparency, 4);
  return nullptr;
}
KS_METHOD_BODY(PushTransformation, BufferThis, buffer) {
  buffer->PushTransformation();
  return nullptr;
}
KS_METHOD_BODY(PopTransformation, BufferThis, buffer) {
  buffer->PopTransformation();
  return nullptr;
}
KS_METHOD_BODY(ResetTransformation, BufferThis, buffer) {
  buffer->ResetTransformation();
  return nullptr;
}
KS_METHOD_BODY(AttachCustomShader, BufferThis, buffer) {
  MSystem::SObject* object = args.GetNativeObject(0);
  // With no native object the shader is null and is still passed to the engine; the script gets
  // true in both cases.
  MirelGL::S3DCustomShader* shader = object ? zsl_cast<MirelGL::S3DCustomShader>(object) : nullptr;
  buffer->AttachCustomShader(shader);
  return context->NewBoolean(1);
}
KS_METHOD_BODY(GetCustomShader, BufferThis, buffer) {
  MSystem::SObject* shader = buffer->GetCustomShader();
  // Without a shader the script gets null; otherwise the engine object is wrapped as a
  // "CustomShader".
  return shader ? WrapEngineObject(context, shader, u"CustomShader") : nullptr;
}
// Refused (false, engine not called) for an unknown type, a negative
// count or data shorter than count elements; a texture passes the image
// its handle names (null for any other number).
KS_METHOD_BODY(SetCustomShaderUniform, BufferThis, buffer) {
  MSystem::SString name;
  args.GetString(name, 0, nullptr);
  const int32_t type = args.GetInteger(1, 0);
  const int64_t n = args.GetInteger64(3, 0);
  // Has to come before the size table is indexed with type further down.
  if (type < 0 || type > kUniformTexture) return context->NewBoolean(0);
  uint32_t available = 0;
  const uint8_t* data = args.GetCount() >= 3 ? args.GetBuffer(2, &available) : nullptr;
  // A texture is a single four-byte handle. It takes its own engine call, and the count argument
  // plays no part.
  if (type == kUniformTexture) {
    if (!data || available < 4) return context->NewBoolean(0);
    int32_t handle = 0;
    std::memcpy(&handle, data, 4);
    buffer->SetCustomShaderUniformTexture(name.GetString(), HandleObject<MirelGL::MGLImageObject>(handle));
    return context->NewBoolean(1);
  }
  uint32_t bytes = 0;
  // For type 3 and a count of 2 this asks for 12 * 2 = 24 bytes, which the next test compares with
  // what the script buffer really holds.
  if (!RecordBytes(n, kUniformElementBytes[type], bytes)) return context->NewBoolean(0);
  // A count of 0 needs no data: the engine is then called with a null pointer and zero elements.
  if (bytes && (!data || available < bytes)) return context->NewBoolean(0);
  buffer->SetCustomShaderUniform(name.GetString(), type, bytes ? data : nullptr, static_cast<uint32_t>(n));
  return context->NewBoolean(1);
}
KS_METHOD_BODY(ResetCustomShaderUniform, BufferThis, buffer) {
  buffer->ResetCustomShaderUniform();
  return context->NewBoolean(1);
}

// The feature's block as the engine takes it: the environment map and the
// context set converted to the engine records, other blocks as given.
struct FeatureBlock {
  // The converted records live inside the block, and data may point at one of them. The block is
  // therefore filled through a reference and must stay in place until the engine call has
  // returned.
  MirelGL::S3DEnvironmentMapping env;
  MirelGL::OptionalContextSet set;
  void* data = nullptr;
  uint32_t size = 0;
  uint8_t* record = nullptr;  // the script record to write back, or null
};
// With read false, as the getter calls it, the script bytes are not decoded; the function just
// sets up where the engine writes and which script record receives the result.
void ReadFeatureBlock(const Args& args, int32_t feature, bool read, FeatureBlock& block) {
  const int64_t size = args.GetInteger64(3, 0);
  // The environment map goes by the feature number alone and ignores the size argument. The engine
  // record is passed even when the script record is missing or short, in which case it keeps its
  // initial contents.
  if (feature == kFeatureEnvMap) {
    block.record = args.GetBufferPointer(2, kEnvMappingBytes);
    if (block.record && read) ReadEnvMapping(block.record, block.env);
    block.data = &block.env;
    block.size = MirelGL::kS3DEnvironmentMappingSize;
    return;
  }
  // Conversion applies to a size of exactly 56 bytes. If the buffer is shorter than the size
  // claims, data stays null and size 0.
  if (feature == kFeatureContextSet && size == kContextSetBytes) {
    block.record = args.GetBufferPointer(2, kContextSetBytes);
    if (!block.record) return;
    if (read) ReadContextSet(block.record, block.set);
    block.data = &block.set;
    block.size = MirelGL::kOptionalContextSetSize;
    return;
  }
  // A zero, negative or over-large size leaves data null and size 0, and the engine call is still
  // made with these.
  if (size <= 0 || size > UINT32_MAX) return;
  // Other features use the script's memory directly. A query's results land there without a
  // write-back, which is why record stays null on this path.
  block.data = args.GetBufferPointer(2, static_cast<uint32_t>(size));
  if (block.data) block.size = static_cast<uint32_t>(size);
}
KS_METHOD_BODY(SetOptionalFeature, BufferThis, buffer) {
  const int32_t feature = args.GetInteger(0, 0);
  FeatureBlock block;
  ReadFeatureBlock(args, feature, true, block);
  // The engine's size is sent, not the script's, since for the converted features data points at
  // an engine record.
  return Status(context, buffer->SetOptionalFeature(feature, args.GetInteger(1, 0), block.data, block.size));
}
KS_METHOD_BODY(GetOptionalFeature, BufferThis, buffer) {
  const int32_t feature = args.GetInteger(0, 0);
  FeatureBlock block;
  ReadFeatureBlock(args, feature, false, block);
  const int32_t code = buffer->GetOptionalFeature(feature, args.GetInteger(1, 0), block.data, block.size);
  // The script record is written after success alone, so a failed query leaves it as it was. The
  // two converters match the features for which ReadFeatureBlock sets record.
  if (code == 0 && block.record) {
    if (feature == kFeatureEnvMap) WriteEnvMapping(block.record, block.env);
    if (feature == kFeatureContextSet) WriteContextSet(block.record, block.set);
  }
  return Status(context, code);
}
KS_METHOD_BODY(AddPrimitiveList, BufferThis, buffer) {
  MSystem::SObject* object = args.GetNativeObject(0);
  MirelGL::S3DMaterial* material = object ? zsl_cast<MirelGL::S3DMaterial>(object) : nullptr;
  // A recording buffer's mesh points at the material for the buffer's life
  // (a render context's draw ends with its pass, and is not kept).
  if (material && !KSNativeObject::GetNativeObjectOf(self)->DynamicCast(&MirelGL::S3DRenderContextInterface::m_RuntimeClass))
    KeepArgumentWithReceiver(context, self, args.GetObject(0));
  // Read as 64-bit numbers so that a negative or oversized count is still recognisable at the
  // check below, before the casts to 32 bits in the engine call.
  const int64_t countIndex = args.GetInteger64(3, 0);
  const int64_t countVertex = args.GetInteger64(4, 0);
  uint32_t unused = 0;
  // The byte totals themselves are not used, just whether they fit. Sixteen bytes is the largest
  // record per vertex, so a vertex count that passes here also fits for the 8-byte UVs and
  // colours.
  if (!RecordBytes(countIndex, 4, unused) || !RecordBytes(countVertex, 16, unused)) return context->NewBoolean(0);
  const uint8_t* vertices = RecordsArgument(args, 5, countVertex, 16);
  // The engine would read countVertex positions from nowhere.
  if (countVertex > 0 && !vertices) return context->NewBoolean(0);
  // Normals, UVs and colours are optional: one that is absent or too short for countVertex becomes
  // null and the call continues, unlike the positions above.
  const auto* normals = reinterpret_cast<const MirelGL::S4DFloatVector*>(RecordsArgument(args, 6, countVertex, 16));
  const auto* uv = reinterpret_cast<const MirelGL::S2DFloatVector*>(RecordsArgument(args, 7, countVertex, 8));
  const auto* colors = reinterpret_cast<const MirelGL::S3DColor*>(RecordsArgument(args, 8, countVertex, 8));
  const auto* indices = reinterpret_cast<const uint32_t*>(RecordsArgument(args, 9, countIndex, 4));
  return Status(context, buffer->AddIndexedPrimitive(
                             material, static_cast<uint32_t>(args.GetInteger64(1, 0)), args.GetInteger(2, 0),
                             static_cast<uint32_t>(countIndex), static_cast<uint32_t>(countVertex),
                             reinterpret_cast<const MirelGL::S4DFloatVector*>(vertices), normals, uv, colors, indices));
}
KS_METHOD_BODY(AddVertexBuffer, BufferThis, buffer) {
  // The argument order differs from addPrimitiveList: the flags come first and the object second,
  // and there is no material.
  MSystem::SObject* object = args.GetNativeObject(1);
  // DynamicCast checks the type at run time but returns a ZSLObject pointer. The static casts then
  // step down through the render buffer interface to the vertex buffer one. Another kind of object
  // gives null.
  ZSLObject* cast = object ? object->DynamicCast(&MirelGL::S3DVertexBufferInterface::m_RuntimeClass) : nullptr;
  auto* vb = cast ? static_cast<MirelGL::S3DVertexBufferInterface*>(static_cast<S3DRenderBufferInterface*>(cast))
                  : nullptr;
  const int64_t instances = args.GetInteger64(4, 0);
  uint32_t unused = 0;
  // 64 bytes is the larger of the two instance records, so the 8-byte colours fit as well. The
  // limit of 67,108,863 instances also keeps the later cast to a signed 32-bit count in range.
  if (!RecordBytes(instances, 64, unused)) return context->NewBoolean(0);
  const auto* matrices = reinterpret_cast<const MirelGL::S4DFloatMatrix*>(RecordsArgument(args, 5, instances, 64));
  const auto* colors = reinterpret_cast<const MirelGL::S3DColor*>(RecordsArgument(args, 6, instances, 8));
  // Instances need their matrices: without them the engine would read none.
  if (instances > 0 && !matrices) return context->NewBoolean(0);
  // The script gives no material, so the engine's first default material is passed. The fallbacks
  // 0 and -1 for the range repeat the defaults declared in kAddVertexBufferTail.
  return Status(context, buffer->AddVertexBuffer(&MirelGL::g_defaultMaterials[0],
                                                 static_cast<uint32_t>(args.GetInteger64(0, 0)), vb,
                                                 args.GetInteger(2, 0), args.GetInteger(3, -1),
                                                 static_cast<int32_t>(instances), matrices, colors));
}
KS_METHOD_BODY(Flush, BufferThis, buffer) {
  buffer->Flush();
  return nullptr;
}

// ---- Declarations -----------------------------------------------------------------------

const KSNativeField kEnvMappingFields[] = {{u"pImage", u"int"}, {u"typeMap", u"int"}, {u"matMap", u"Matrix3D"}};
// The type and order of these fields must match the 12-byte engine block that the context set
// converters copy whole.
const KSNativeField kOffsetBorderFields[] = {
    {u"rgbBorder", u"int"}, {u"aThickness", u"float"}, {u"bThickness", u"float"}};
// Declaration order sets the layout: the fields fall at 0, 8, 16, 20, 32, 36, 40, 44 and 48, the
// offsets that ReadContextSet and WriteContextSet use. Inserting or reordering a field here means
// changing both.
const KSNativeField kContextSetFields[] = {
    {u"nOptionMask", u"long"}, {u"nShadingFlags", u"long"}, {u"pShader", u"int"},
    {u"opbBorder", u"RenderBuffer.OffsetBorderParam"}, {u"faceCulling", u"int"}, {u"depthMask", u"int"},
    {u"blendOp", u"int"}, {u"pointSize", u"float"}, {u"lineWidth", u"float"},
};

// Scripts pass these numbers on to the engine calls, so the values matter as much as the names.
// Some combine as bits: envMappingRefraction is the first bit above envMappingTypeMask, so 256 + 2
// masked with 255 gives the type 2 again. optionContextAll sets nine bits, five of which are named
// here.
const KSNativeConstant kConstants[] = {
    {u"featureSRGB", 0}, {u"featureEnvMap", 1}, {u"featureOffsetBorder", 2}, {u"featureFaceCulling", 3},
    {u"featureDepthMask", 4}, {u"featureContextSet", 6}, {u"featureOrderPriority", 7},
    {u"faceCullingDefault", 0}, {u"faceCullingBack", 1}, {u"faceCullingFront", 2}, {u"faceCullingNo", 3},
    {u"depthMaskDefault", 0}, {u"depthMaskEnable", 1}, {u"depthMaskNoWrite", 2}, {u"depthMaskNoWriteGT", 3},
    {u"depthMaskNoTest", 4},
    {u"blendDefault", 0}, {u"blendProductedSrc", 1}, {u"blendAdd", 2}, {u"blendUnproductedSrc", 3},
    {u"blendCopy", 4}, {u"blendDstMasked", 5}, {u"blendMulColor", 6},
    {u"envMappingHemisphere", 0}, {u"envMappingSphere", 1}, {u"envMappingCube", 2}, {u"envMappingViewport", 3},
    {u"envMappingTypeMask", 255}, {u"envMappingRefraction", 256},
    {u"optionShadingFlag", 1}, {u"optionCustomShader", 2}, {u"optionBorderParam", 4}, {u"optionFaceCulling", 8},
    {u"optionDepthMask", 16}, {u"optionContextAll", 511},
    {u"primitivePoint", 0}, {u"primitiveLine", 2}, {u"primitiveLineStrip", 3}, {u"primitiveTriangle", 4},
    {u"primitiveTriangleStrip", 5},
    {u"renderFenceOrder", 1}, {u"renderAutoNormal", 256}, {u"renderAutoColor", 512}, {u"renderAutoTexAxis", 1024},
};

const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};

// Shared by the append and set rows, as both bodies use ReadTransformation. Its defaults agree
// with the null colour and zero transparency that the reader starts from.
constexpr char16_t kTransformationParameters[] = u"Matrix3D mat, Vector3D pos, Color3D color = null, int transparency = 0";
// addVertexBuffer is absent because its parameter text is chosen at run time.
// DeclareRenderBufferMethods adds it after this table.
const KSNativeMember kMethodsBeforeVertexBuffer[] = {
    {u"setShadingFlag", nullptr, u"long nShadingMethod", KSMethod<BufferThis, KSNoLock, SetShadingFlag>, 0},
    {u"getShadingFlag", u"long", u"", KSMethod<BufferThis, KSNoLock, GetShadingFlag>, kMemberConst},
    {u"appendMatrixTransformation", nullptr, kTransformationParameters,
     KSMethod<BufferThis, KSNoLock, AppendMatrixTransformation>, 0},
    {u"setMatrixTransformation", nullptr, kTransformationParameters,
     KSMethod<BufferThis, KSNoLock, SetMatrixTransformation>, 0},
    {u"getMatrixTransformation", nullptr, u"Matrix3D mat, Vector3D pos, Color3D color, Uint32Pointer transparency",
     KSMethod<BufferThis, KSNoLock, GetMatrixTransformation>, kMemberConst},
    {u"pushTransformation", nullptr, u"", KSMethod<BufferThis, KSNoLock, PushTransformation>, 0},
    {u"popTransformation", nullptr, u"", KSMethod<BufferThis, KSNoLock, PopTransformation>, 0},
    {u"resetTransformation", nullptr, u"", KSMethod<BufferThis, KSNoLock, ResetTransformation>, 0},
    {u"attachCustomShader", u"boolean", u"CustomShader shader", KSMethod<BufferThis, KSNoLock, AttachCustomShader>, 0},
    {u"getCustomShader", u"CustomShader", u"", KSMethod<BufferThis, KSNoLock, GetCustomShader>, kMemberConst},
    {u"setCustomShaderUniform", u"boolean", u"String idUniform, int type, Uint8Pointer pData, int count",
     KSMethod<BufferThis, KSNoLock, SetCustomShaderUniform>, 0},
    {u"resetCustomShaderUniform", u"boolean", u"", KSMethod<BufferThis, KSNoLock, ResetCustomShaderUniform>, 0},
    {u"setOptionalFeature", u"boolean", u"int feature, int param1, Uint8Pointer pParam2, int sizeOfParam2",
     KSMethod<BufferThis, KSNoLock, SetOptionalFeature>, 0},
    {u"getOptionalFeature", u"boolean", u"int feature, int param1, Uint8Pointer pParam2, int sizeOfParam2",
     KSMethod<BufferThis, KSNoLock, GetOptionalFeature>, kMemberConst},
    {u"addPrimitiveList", u"boolean",
     u"Material material, int nFlags, int typePrimitive, int countIndex, int countVertex, Vector3D4 vVertex, "
     u"Vector3D4 vNormal, Vector2D vUV, Color3D color, Uint32Pointer pIndex",
     KSMethod<BufferThis, KSNoLock, AddPrimitiveList>, 0},
};
// Follows a prefix that ends in a comma and a space, so it has to start directly with the next
// parameter.
constexpr char16_t kAddVertexBufferTail[] =
    u"int iFirst = 0, int iEnd = -1, int nInstancing = 0, Matrix4D pMatrixInstance = null, "
    u"Color3D pColorInstance = null";
// A table of its own, so that flush is declared after addVertexBuffer.
const KSNativeMember kFlush[] = {{u"flush", nullptr, u"", KSMethod<BufferThis, KSNoLock, Flush>, 0}};

}  // namespace

// Gives null for a null object and for one of another type, so callers need a single test.
// FindBuffer turns that null into a script error.
S3DRenderBufferInterface* RenderBufferOfObject(MSystem::SObject* object) {
  ZSLObject* cast = object ? object->DynamicCast(&S3DRenderBufferInterface::m_RuntimeClass) : nullptr;
  return cast ? static_cast<S3DRenderBufferInterface*>(cast) : nullptr;
}

// Takes the target class as a parameter, so the same set can be declared on a class other than
// this one.
void DeclareRenderBufferMethods(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors) {
  DeclareMethods(cls, context, errors, kMethodsBeforeVertexBuffer, RowCount(kMethodsBeforeVertexBuffer));
  // "VertexBuffer vb" once the machine has the class; untyped before.
  MSystem::SString parameters(context->GetClassByPath(u"VertexBuffer") ? u"int nFlags, VertexBuffer vb, "
                                                                        : u"int nFlags, Object vb, ");
  // With the class known, the text now reads "int nFlags, VertexBuffer vb, int iFirst = 0, ..."
  // and so on. AddVertexBuffer checks the object's type itself, so the untyped form works with the
  // same body.
  parameters += kAddVertexBufferTail;
  // The row points into the text of parameters, so it is declared while that string is still
  // alive.
  const KSNativeMember add = {u"addVertexBuffer", u"boolean", parameters.GetString(),
                               KSMethod<BufferThis, KSNoLock, AddVertexBuffer>, 0};
  DeclareMethods(cls, context, errors, &add, 1);
  DeclareMethods(cls, context, errors, kFlush, 1);
}

// The nested record classes declare fields and no methods: scripts fill the bytes, and the
// converters above read them when a feature is set.
void KSRenderBufferClass::EnvMappingParamClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kEnvMappingFields, RowCount(kEnvMappingFields));
}
void KSRenderBufferClass::OffsetBorderParamClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kOffsetBorderFields, RowCount(kOffsetBorderFields));
}
void KSRenderBufferClass::OptionalContextSetClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kContextSetFields, RowCount(kContextSetFields));
}

void KSRenderBufferClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  // RenderBuffer objects wrap an engine object, so they get the wrapper prototype, where the
  // nested parameter classes take the structure prototype for plain records.
  SetWrapperPrototype(this, context);
  DeclareNestedClass(this, context, new EnvMappingParamClass(GetClass(), u"EnvMappingParam"));
  // Declared ahead of OptionalContextSet, whose opbBorder field names this class as its type.
  DeclareNestedClass(this, context, new OffsetBorderParamClass(GetClass(), u"OffsetBorderParam"));
  DeclareNestedClass(this, context, new OptionalContextSetClass(GetClass(), u"OptionalContextSet"));
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareRenderBufferMethods(this, context, &tracer);
}

}  // namespace Kavren
