// RenderBuffer: the recording methods every render buffer answers (vertex
// buffers and render contexts alike: the generated opening resolves the
// receiver through the engine object's cast to S3DRenderBufferInterface).
// No lock, as in the Kavren render buffer natives: a buffer is recorded by
// its drawing thread.
//
// Records are copied out of script memory into engine records, never used
// in place: matrix 72 bytes (3 x 3 doubles), position 24 (3 doubles),
// colour 8 (multiplier, addend), instance matrix 64 (4 x 4 floats),
// vertex and normal 16, texture coordinate 8, index 4. Counted tables are
// sized by RequireBytes from their count, read once; the engine gets that
// checked count.
//
// Engine operations without a result answer true once called.
//
// Pointers never cross from script bytes into the engine:
//  - uniforms of the texture types (8 to 11) hold image pointers: refused
//    from raw bytes, images go through setCustomShaderUniformImage, whose
//    image the buffer keeps alive until the uniform is set again or reset;
//  - the environment map (feature 1) is built member by member from the
//    script object's "image", "typeMap" and "matMap" (none: a zero block);
//  - the context set (feature 6) keeps the script layout of 56 bytes whose
//    shader word is a host handle, resolved to the shader (null when
//    forged or stale) and written back as the shader's handle.
#include <cstring>
#include <iterator>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_optional_context_set.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/bindings/render/vantor_bind_vertex_buffer.h"
#include "vantor/bindings/vantor_bind_image.h"
#include "vantor/vantor_class.h"
#include "vantor/vantor_generic_obj.h"

#include "openings/quillon4_RenderBuffer.h"

namespace Vantor::Binding::RenderBufferBody {

using MirelGL::MGLImageObject;
using MirelGL::S3DColor;
using MirelGL::S3DMatrix;
using MirelGL::S3DRenderBufferInterface;
using MirelGL::S3DVector;
using MirelGL::S4DFloatMatrix;
using ImageBinding::NextOptionalPointer;
using ImageBinding::OptionalBytes;

namespace {

constexpr int64_t kMatrixBytes = 72;
constexpr int64_t kPositionBytes = 24;
constexpr int64_t kColorBytes = 8;
constexpr int64_t kInstanceMatrixBytes = 64;
constexpr int64_t kVertexBytes = 16;
constexpr int64_t kUVBytes = 8;
constexpr int64_t kIndexBytes = 4;
static_assert(sizeof(S3DMatrix) == kMatrixBytes);
static_assert(sizeof(S3DVector) == kPositionBytes);
static_assert(sizeof(S3DColor) == kColorBytes);
static_assert(sizeof(S4DFloatMatrix) == kInstanceMatrixBytes);
static_assert(sizeof(MirelGL::S4DFloatVector) == kVertexBytes);
static_assert(sizeof(MirelGL::S2DFloatVector) == kUVBytes);

// Bytes per element of the uniform types uniformInt .. uniformMatrix4x4;
// the texture types after them carry image pointers and are refused.
constexpr int64_t kUniformElementBytes[] = {4, 4, 8, 12, 16, 16, 36, 64};
static_assert(std::size(kUniformElementBytes) == MirelGL::uniformMatrix4x4 + 1);

// The environment map's script side: the matrix Pointer holds 3 x 3 floats.
constexpr int64_t kMapMatrixBytes = 36;

// The context set's script block (the layout with a 32-bit shader word).
constexpr int64_t kContextSetBytes = 56;
constexpr size_t kSetMaskAt = 0, kSetShadingAt = 8, kSetShaderAt = 16, kSetBorderAt = 20, kSetCullingAt = 32,
                 kSetDepthAt = 36, kSetBlendAt = 40, kSetPointAt = 44, kSetLineAt = 48, kSetLastAt = 52;
constexpr size_t kBorderBytes = 12;
static_assert(sizeof(MirelGL::OffsetBorderParam) == kBorderBytes);
static_assert(kSetLastAt + 4 == kContextSetBytes);

// The argument words of setOptionalFeature / getOptionalFeature.
constexpr int32_t kFeatureSizeWord = 4;

template <class T>
T Load(const uint8_t* block, size_t offset) {
  T value;
  std::memcpy(&value, block + offset, sizeof value);
  return value;
}
template <class T>
void Store(uint8_t* block, size_t offset, const T& value) {
  std::memcpy(block + offset, &value, sizeof value);
}

// ---- the transformation setters ----

struct Transformation {
  S3DMatrix matrix;
  S3DVector position;
  S3DColor color = {0, 0};
  const S3DColor* pColor = nullptr;
  int32_t transparency = 0;
};

// False (after NullPointerException) for a missing matrix or position or a
// given colour that is too short.
bool ReadTransformation(LContext& context, LNativeArguments& arguments, Transformation& out) {
  const uint8_t* matrix = arguments.NextPointer(kMatrixBytes);
  const uint8_t* position = matrix ? arguments.NextPointer(kPositionBytes) : nullptr;
  const OptionalBytes color = position ? NextOptionalPointer(arguments, kColorBytes) : OptionalBytes{};
  if (!matrix || !position || !color.ok) {
    ThrowNull(context);
    return false;
  }
  std::memcpy(&out.matrix, matrix, kMatrixBytes);
  std::memcpy(&out.position, position, kPositionBytes);
  if (color.data) {
    std::memcpy(&out.color, color.data, kColorBytes);
    out.pColor = &out.color;
  }
  out.transparency = arguments.NextInt32();
  return true;
}

template <class Apply>
void Transform(LContext& context, LNativeArguments& arguments, Apply apply) {
  Transformation t;
  if (!ReadTransformation(context, arguments, t)) return;
  apply(t);
  ReturnBoolean(context, true);
}

// ---- members of the environment map's script object ----

bool HasMember(LObject& object, const char16_t* name) {
  if (object.FindElementAs(name) >= 0) return true;
  LArrangement::Element member;
  return object.m_class && object.m_class->m_prototypeArrangement.GetElement(member, name);
}

MGLImageObject* ImageMember(LObject& script) {
  std::shared_ptr<Object> native;
  script.GetNativeObjectAs(native, u"image");
  std::shared_ptr<LReference> reference = ReferenceOf(std::move(native));
  return reference ? reference->GetObjectAs<MGLImageObject>() : nullptr;
}

// The block the engine takes, from the script object (none: zeros).
void ReadEnvironmentMap(LObject* script, MirelGL::S3DEnvironmentMapping& map) {
  std::memset(static_cast<void*>(&map.matTexture), 0, sizeof map.matTexture);
  if (!script) return;
  map.pImage = ImageMember(*script);
  map.flags = uint32_t(script->GetIntegerAs(u"typeMap", 0));
  if (const uint8_t* matrix = script->GetPointerAs(u"matMap", kMapMatrixBytes))
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 3; ++column)
        map.matTexture.m[row][column] = Load<float>(matrix, size_t(4 * (3 * row + column)));
}

// The block back into the script object: a non-owning image object (or
// null), the type, the matrix rows when "matMap" holds 36 bytes.
void WriteEnvironmentMap(LContext& context, LObject& script, const MirelGL::S3DEnvironmentMapping& map) {
  if (HasMember(script, u"image")) {
    LClass* imageClass = map.pImage ? FindClass(context, ImageBinding::kImagePath) : nullptr;
    LObject* image = imageClass ? NewEngineObject(imageClass, map.pImage) : nullptr;
    LPtr<LObject>::Release(script.SetElementAs(u"image", image));
  }
  if (HasMember(script, u"typeMap")) script.SetIntegerAs(u"typeMap", int64_t(int32_t(map.flags)));
  if (uint8_t* matrix = script.GetPointerAs(u"matMap", kMapMatrixBytes))
    for (int row = 0; row < 3; ++row)
      for (int column = 0; column < 3; ++column)
        Store<float>(matrix, size_t(4 * (3 * row + column)), map.matTexture.m[row][column]);
}

// ---- the context set's script block ----

void ReadContextSet(const uint8_t* block, MirelGL::OptionalContextSet& set) {
  set.nOptionMask = Load<uint32_t>(block, kSetMaskAt);
  set.nShadingFlags = Load<uint64_t>(block, kSetShadingAt);
  set.pShader = ResolveHandle<MirelGL::S3DCustomShader>(Load<int32_t>(block, kSetShaderAt));
  std::memcpy(&set.opbBorder, block + kSetBorderAt, kBorderBytes);
  set.faceCulling = Load<int32_t>(block, kSetCullingAt);
  set.depthMask = Load<int32_t>(block, kSetDepthAt);
  set.blendOp = Load<int32_t>(block, kSetBlendAt);
  set.pointSize = Load<float>(block, kSetPointAt);
  set.lineWidth = Load<float>(block, kSetLineAt);
  set.fpReserved = Load<float>(block, kSetLastAt);
}

void WriteContextSet(uint8_t* block, const MirelGL::OptionalContextSet& set) {
  Store<uint64_t>(block, kSetMaskAt, set.nOptionMask);
  Store<uint64_t>(block, kSetShadingAt, set.nShadingFlags);
  Store<int32_t>(block, kSetShaderAt, int32_t(HandleOf(set.pShader)));
  std::memcpy(block + kSetBorderAt, &set.opbBorder, kBorderBytes);
  Store<int32_t>(block, kSetCullingAt, set.faceCulling);
  Store<int32_t>(block, kSetDepthAt, set.depthMask);
  Store<int32_t>(block, kSetBlendAt, set.blendOp);
  Store<float>(block, kSetPointAt, set.pointSize);
  Store<float>(block, kSetLineAt, set.lineWidth);
  Store<float>(block, kSetLastAt, set.fpReserved);
}

// The arguments of the two feature methods and the block the engine gets.
struct FeatureCall {
  int32_t feature = 0;
  int32_t param1 = 0;
  uint8_t* script = nullptr;  // the script's block (sizeOfParam2 bytes), or null
  int32_t scriptSize = 0;
  LPtr<LObject> envParam;
  MirelGL::S3DEnvironmentMapping map;
  MirelGL::OptionalContextSet set;
  void* block = nullptr;
  uint32_t size = 0;
};

// Reads feature, param1, the block (sized by its later size word, read
// once), the size and envParam; false after NullPointerException for a
// size that sizes nothing or a block shorter than it.
bool ReadFeatureCall(LContext& context, LNativeArguments& arguments, FeatureCall& call, bool reading) {
  call.feature = arguments.NextInt32();
  call.param1 = arguments.NextInt32();
  const int32_t size = int32_t(arguments.PeekInt64(kFeatureSizeWord));
  const int64_t bytes = RequireBytes(size, 1);
  const OptionalBytes block = bytes >= 0 ? NextOptionalPointer(arguments, bytes) : OptionalBytes{nullptr, false};
  if (!block.ok) {
    ThrowNull(context);
    return false;
  }
  arguments.m_next++;  // the size word, already read
  call.script = block.data;
  call.scriptSize = size;
  call.envParam = LPtr<LObject>(arguments.NextObject());
  if (call.feature == MirelGL::featureEnvMap) {
    // Never the script's bytes: they would be an address.
    if (reading) ReadEnvironmentMap(call.envParam.Ptr(), call.map);
    call.block = &call.map;
    call.size = MirelGL::kS3DEnvironmentMappingSize;
  } else if (call.feature == MirelGL::featureContextSet) {
    // The script layout only; any other size reaches the engine as none.
    if (call.script && call.scriptSize == kContextSetBytes) {
      if (reading) ReadContextSet(call.script, call.set);
      call.block = &call.set;
      call.size = MirelGL::kOptionalContextSetSize;
    }
  } else {
    call.block = call.script;
    call.size = call.script ? uint32_t(call.scriptSize) : 0;
  }
  return true;
}

}  // namespace

void setShadingFlag(LContext&, Self& buffer, int64_t flags) { buffer.SetShadingFlag(uint64_t(flags)); }

int64_t getShadingFlag(LContext&, Self& buffer) { return int64_t(buffer.GetShadingFlag()); }

// Hand: the colour Pointer may be null (none), so no size is checked for it
// before the body.
void appendMatrixTransformation(LContext& context, Self& buffer, LNativeArguments& arguments) {
  Transform(context, arguments, [&](const Transformation& t) {
    buffer.AppendMatrixTransformation(t.matrix, t.position, t.pColor, t.transparency);
  });
}

// Hand: as appendMatrixTransformation.
void setMatrixTransformation(LContext& context, Self& buffer, LNativeArguments& arguments) {
  Transform(context, arguments, [&](const Transformation& t) {
    buffer.SetMatrixTransformation(t.matrix, t.position, t.pColor, t.transparency);
  });
}

bool pushTransformation(LContext&, Self& buffer) { return buffer.PushTransformation() == 0; }

bool popTransformation(LContext&, Self& buffer) { return buffer.PopTransformation() == 0; }

bool resetTransformation(LContext&, Self& buffer) { return buffer.ResetTransformation() == 0; }

// Hand: a shader is no engine class an opening reads (null detaches).
void attachCustomShader(LContext& context, Self& buffer, LNativeArguments& arguments) {
  // Null, or anything that is no shader, detaches.
  auto shader = ResolveArg<MirelGL::S3DCustomShader>(arguments);
  buffer.AttachCustomShader(shader.object);
  ReturnBoolean(context, true);
}

void getCustomShader(LContext& context, Self& buffer) {
  ReturnEngineObject(context, u"Quillon4.CustomShader", buffer.GetCustomShader());
}

// Hand: the later count sizes the block before it, by the type.
void setCustomShaderUniform(LContext& context, Self& buffer, LNativeArguments& arguments) {
  const LString name = arguments.NextString();
  const int32_t type = arguments.NextInt32();
  if (type < 0 || type >= int32_t(std::size(kUniformElementBytes))) {
    // Texture types carry image pointers; unknown codes size nothing.
    ReturnBoolean(context, false);
    return;
  }
  const int32_t count = int32_t(arguments.PeekInt64(arguments.m_next + 1));
  const uint8_t* data = arguments.NextPointer(RequireBytes(count, kUniformElementBytes[type]));
  if (!data) {
    ThrowNull(context);
    return;
  }
  arguments.m_next++;  // the count, already read
  buffer.SetCustomShaderUniform(name.c_str(), type, data, uint32_t(count));
  ReturnBoolean(context, true);
}

// Hand: the buffer keeps the image's owner, which a typed argument does not carry.
void setCustomShaderUniformImage(LContext& context, Self& buffer, LNativeArguments& arguments) {
  const LString name = arguments.NextString();
  const int32_t type = arguments.NextInt32();
  auto image = ResolveArg<MGLImageObject>(arguments);
  if (!image) {
    ThrowNull(context);
    return;
  }
  (void)type;  // the engine's texture form names its type itself
  buffer.SetCustomShaderUniformTexture(name.c_str(), image.object);
  // The uniform holds the image as a plain pointer: the buffer keeps the
  // script object's holder (or the engine's image) beside it.
  buffer.KeepCustomShaderUniformObject(name.c_str(), image.object, OwnerOf(image));
  ReturnBoolean(context, true);
}

bool resetCustomShaderUniform(LContext&, Self& buffer) {
  buffer.ResetCustomShaderUniform();
  return true;
}

// Hand: counts size the arrays, all but the vertices may be null.
void addIndexedPrimitive(LContext& context, Self& buffer, LNativeArguments& arguments) {
  auto material = ResolveArg<MirelGL::S3DMaterial>(arguments);
  const uint32_t flags = uint32_t(arguments.NextInt32());
  const int32_t type = arguments.NextInt32();
  const int32_t countIndex = arguments.NextInt32();
  const int32_t countVertex = arguments.NextInt32();
  const int64_t vertexBytes = RequireBytes(countVertex, kVertexBytes);
  const int64_t uvBytes = RequireBytes(countVertex, kUVBytes);
  const int64_t indexBytes = RequireBytes(countIndex, kIndexBytes);
  const uint8_t* vertices = arguments.NextPointer(vertexBytes);
  const OptionalBytes normals = NextOptionalPointer(arguments, vertexBytes);
  const OptionalBytes uv = NextOptionalPointer(arguments, uvBytes);
  const OptionalBytes colors = NextOptionalPointer(arguments, uvBytes);
  const OptionalBytes indices = NextOptionalPointer(arguments, indexBytes);
  if (!vertices || indexBytes < 0 || !normals.ok || !uv.ok || !colors.ok || !indices.ok) {
    ThrowNull(context);
    return;
  }
  // The buffer copies the arrays during the call.
  const int32_t code = buffer.AddIndexedPrimitive(
      material.object, flags, type, uint32_t(countIndex), uint32_t(countVertex),
      reinterpret_cast<const MirelGL::S4DFloatVector*>(vertices),
      reinterpret_cast<const MirelGL::S4DFloatVector*>(normals.data),
      reinterpret_cast<const MirelGL::S2DFloatVector*>(uv.data), reinterpret_cast<const S3DColor*>(colors.data),
      reinterpret_cast<const uint32_t*>(indices.data));
  // The entry names the material until it is played.
  if (code == 0 && material) KeepWithBuffer(&buffer, material.reference, KeptFor::recorded);
  ReturnBoolean(context, code == 0);
}

// Hand: counts size the arrays, the buffer keeps the vertex buffer's reference.
void addVertexBuffer(LContext& context, Self& buffer, LNativeArguments& arguments) {
  const uint32_t flags = uint32_t(arguments.NextInt32());
  auto vb = ResolveArg<MirelGL::S3DVertexBufferInterface>(arguments);
  if (!vb) {
    ThrowNull(context);
    return;
  }
  const int32_t first = arguments.NextInt32();
  const int32_t end = arguments.NextInt32();
  const int32_t instances = arguments.NextInt32();
  const int64_t matrixBytes = RequireBytes(instances, kInstanceMatrixBytes);
  const int64_t colorBytes = RequireBytes(instances, kColorBytes);
  const OptionalBytes matrices =
      matrixBytes >= 0 ? NextOptionalPointer(arguments, matrixBytes) : OptionalBytes{nullptr, false};
  const OptionalBytes colors = matrices.ok ? NextOptionalPointer(arguments, colorBytes) : OptionalBytes{};
  // Instances are drawn at their matrices: without them the engine
  // would read none.
  if (!matrices.ok || !colors.ok || (instances > 0 && !matrices.data)) {
    ThrowNull(context);
    return;
  }
  const int32_t code = buffer.AddVertexBuffer(nullptr, flags, vb.object, first, end, instances,
                                              reinterpret_cast<const S4DFloatMatrix*>(matrices.data),
                                              reinterpret_cast<const S3DColor*>(colors.data));
  // The entry names the vertex buffer until it is played.
  if (code == 0) KeepWithBuffer(&buffer, vb.reference, KeptFor::recorded);
  ReturnBoolean(context, code == 0);
}

bool flush(LContext&, Self& buffer) { return buffer.Flush() == 0; }

// Hand: the later size sizes the block before it, an Object argument.
void setOptionalFeature(LContext& context, Self& buffer, LNativeArguments& arguments) {
  FeatureCall call;
  if (!ReadFeatureCall(context, arguments, call, true)) return;
  ReturnBoolean(context, buffer.SetOptionalFeature(call.feature, call.param1, call.block, call.size) == 0);
}

// Hand: the later size sizes the block before it, an Object argument.
void getOptionalFeature(LContext& context, Self& buffer, LNativeArguments& arguments) {
  FeatureCall call;
  if (!ReadFeatureCall(context, arguments, call, false)) return;
  const int32_t code = buffer.GetOptionalFeature(call.feature, call.param1, call.block, call.size);
  if (code == 0) {
    if (call.feature == MirelGL::featureEnvMap && call.envParam) WriteEnvironmentMap(context, *call.envParam, call.map);
    if (call.feature == MirelGL::featureContextSet && call.block) WriteContextSet(call.script, call.set);
  }
  ReturnBoolean(context, code == 0);
}

}  // namespace Vantor::Binding::RenderBufferBody
