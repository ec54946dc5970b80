// VertexBuffer: bone maps, morph targets, variants, drawing into a render
// context and the instance list.
//
// Bone maps: count is at least 0 and at most the array's length (else
// false, nothing passed). Each map is a Pointer holding at least the mesh's
// vertex count x 4 bytes, else that map is null (and the engine refuses
// the call), so the engine never reads past a map. The engine takes the
// joint maps as one block of count x vertices words: they are gathered into
// a temporary block first.
//
// Listed instance variants are kept with the buffer until its instances
// are cleared (the engine's list names them by plain pointers); so are the
// materials a variant hands the meshes it updates, as mesh materials.
//
// Variants and reference buffers belong to their new script objects. A
// reference buffer draws the meshes of its source: its script object also
// holds the source's reference, so the source lives as long as it does (an
// engine-owned source that dies first is let go of by the engine buffer,
// which then draws nothing).
#include <cstring>
#include <memory>
#include <vector>

#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/bindings/render/vantor_bind_vertex_buffer.h"
#include "vantor/bindings/vantor_bind_image.h"
#include "vantor/bindings/vantor_holders.h"
#include "vantor/vantor_array_obj.h"

namespace Vantor::Binding {

using ImageBinding::NextOptionalPointer;
using ImageBinding::OptionalBytes;
using MirelGL::S3DColor;
using MirelGL::S3DRenderContextInterface;
using MirelGL::S3DVertexBufferInterface;
using MirelGL::S3DVertexVariantBuffer;
using MirelGL::S4DFloatMatrix;

namespace {

constexpr int64_t kMapElementBytes = 4;
constexpr int64_t kVertexBytes = 16;
constexpr int64_t kUVBytes = 8;
constexpr int64_t kColorBytes = 8;
constexpr int64_t kWeightBytes = 4;
constexpr int64_t kInstanceMatrixBytes = 64;
static_assert(sizeof(S4DFloatMatrix) == kInstanceMatrixBytes);
static_assert(sizeof(S3DColor) == kColorBytes);

// The count word of getInstancingEntries (this is word 0).
constexpr int32_t kEntriesCountWord = 5;

// The maps of a bone-map call: count addresses of at least bytes bytes
// each (null where an element is no such Pointer). False for a count
// outside 0..length.
bool ReadMaps(LArrayObj& array, int64_t count, int64_t bytes, std::vector<const uint8_t*>& maps) {
  if (count < 0 || count > array.GetElementCount()) return false;
  maps.resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) maps[size_t(i)] = bytes < 0 ? nullptr : array.GetPointerAt(i, bytes);
  return true;
}

}  // namespace

}  // namespace Vantor::Binding

// The bodies the openings of vantor_bind_vertex_buffer.cpp call.
namespace Vantor::Binding::VertexBufferBody {

using Self = MirelGL::S3DVertexBufferInterface;

// Hand: an Array of maps.
void setBoneWeightMap(LContext& context, Self& buffer, LNativeArguments& arguments) {
  const int32_t iMesh = arguments.NextInt32();
  const int64_t count = arguments.NextInt64();
  LPtr<LArrayObj> array = arguments.NextArray();
  if (!array) {
    ThrowNull(context);
    return;
  }
  std::vector<const uint8_t*> maps;
  const int64_t bytes = RequireBytes(MeshVertexCount(buffer, iMesh), kMapElementBytes);
  if (!ReadMaps(*array, count, bytes, maps)) {
    ReturnBoolean(context, false);
    return;
  }
  std::vector<const float*> list(maps.size());
  for (size_t i = 0; i < maps.size(); ++i) list[i] = reinterpret_cast<const float*>(maps[i]);
  ReturnBoolean(context, buffer.SetBoneWeightMap(iMesh, uint32_t(count), list.empty() ? nullptr : list.data()) == 0);
}

// Hand: an Array of maps.
void setBoneJointMap(LContext& context, Self& buffer, LNativeArguments& arguments) {
  const int32_t iMesh = arguments.NextInt32();
  const uint32_t bones = uint32_t(arguments.NextInt32());
  const int64_t count = arguments.NextInt64();
  LPtr<LArrayObj> array = arguments.NextArray();
  if (!array) {
    ThrowNull(context);
    return;
  }
  const uint32_t vertices = MeshVertexCount(buffer, iMesh);
  std::vector<const uint8_t*> maps;
  const int64_t bytes = RequireBytes(vertices, kMapElementBytes);
  if (!ReadMaps(*array, count, bytes, maps) || RequireBytes(count, bytes) < 0) {
    ReturnBoolean(context, false);
    return;
  }
  // One block of count maps; a missing map passes no block at all.
  std::vector<uint32_t> block(static_cast<size_t>(count) * vertices);
  bool whole = true;
  for (size_t i = 0; i < maps.size(); ++i) {
    if (!maps[i]) whole = false;
    else if (vertices) std::memcpy(block.data() + i * vertices, maps[i], size_t(bytes));
  }
  ReturnBoolean(context, buffer.SetBoneJointMap(iMesh, bones, uint32_t(count),
                                                 whole && !block.empty() ? block.data() : nullptr) == 0);
}

bool allocateMorphing(LContext&, Self& buffer, int32_t iMesh, int32_t countTarget) {
  return buffer.AllocateMorphing(iMesh, uint32_t(countTarget)) == 0;
}

// Hand: the count sizes the arrays, all but the vertices may be null.
void setMorphingTargetMesh(LContext& context, Self& buffer, LNativeArguments& arguments) {
  const int32_t iMesh = arguments.NextInt32();
  const int32_t target = arguments.NextInt32();
  const int32_t countVertex = arguments.NextInt32();
  const uint8_t* vertex = arguments.NextPointer(RequireBytes(countVertex, kVertexBytes));
  const OptionalBytes normal = NextOptionalPointer(arguments, RequireBytes(countVertex, kVertexBytes));
  const OptionalBytes uv = NextOptionalPointer(arguments, RequireBytes(countVertex, kUVBytes));
  const OptionalBytes color = NextOptionalPointer(arguments, RequireBytes(countVertex, kColorBytes));
  if (!vertex || !normal.ok || !uv.ok || !color.ok) {
    ThrowNull(context);
    return;
  }
  ReturnBoolean(context, buffer.SetMorphingTargetMesh(iMesh, target, uint32_t(countVertex),
                                                       reinterpret_cast<const MirelGL::S4DFloatVector*>(vertex),
                                                       reinterpret_cast<const MirelGL::S4DFloatVector*>(normal.data),
                                                       reinterpret_cast<const MirelGL::S2DFloatVector*>(uv.data),
                                                       reinterpret_cast<const S3DColor*>(color.data)) == 0);
}

// Hand: the count sizes the block.
void setMorphingTargetWeight(LContext& context, Self& buffer, LNativeArguments& arguments) {
  const int32_t iMesh = arguments.NextInt32();
  const int32_t target = arguments.NextInt32();
  const int32_t countVertex = arguments.NextInt32();
  const uint8_t* weight = arguments.NextPointer(RequireBytes(countVertex, kWeightBytes));
  if (!weight) {
    ThrowNull(context);
    return;
  }
  ReturnBoolean(context, buffer.SetMorphingTargetWeight(iMesh, target, uint32_t(countVertex),
                                                         reinterpret_cast<const float*>(weight)) == 0);
}

void createVariantBuffer(LContext& context, Self& buffer) {
  ReturnNewEngineObject(context, kVertexVariantBufferPath, buffer.CreateVariantBuffer());
}

bool updateVertexVariant(LContext&, Self& buffer, S3DVertexVariantBuffer& variant, int64_t first, int64_t end) {
  const bool updated = buffer.UpdateVertexVariant(&variant, int32_t(first), int32_t(end)) == 0;
  // The meshes now name the variant's materials by plain pointers.
  if (updated) KeepVariantMaterials(&variant, BufferPartOf(&buffer));
  return updated;
}

// Hand: the new buffer holds the receiver's reference.
void newReferenceVariantBuffer(LContext& context, Self& buffer, LNativeArguments&) {
  S3DVertexBufferInterface* made = buffer.NewReferenceVariantBuffer();
  ZSLObject* part = made ? static_cast<MirelGL::S3DRenderBufferInterface*>(made) : nullptr;
  LClass* cls = part ? FindClass(context, kVertexBufferPath) : nullptr;
  // The source lives as long as the buffer's script object.
  auto* holder = cls ? new OwningHolder(part, ReceiverOf(context).reference) : nullptr;
  if (!holder) {
    delete part;
    ReturnNull(context);
    return;
  }
  context.rval = LValue(NewEngineObject(cls, holder));
}

// Hand: the count sizes the tables, which may be null; the context keeps the receiver's reference.
void renderBufferTo(LContext& context, Self& buffer, LNativeArguments& arguments) {
  auto renderer = ResolveArg<S3DRenderContextInterface>(arguments);
  if (!renderer) {
    ThrowNull(context);
    return;
  }
  const uint64_t flags = uint64_t(arguments.NextInt64());
  const int32_t first = int32_t(arguments.NextInt64());
  const int32_t end = int32_t(arguments.NextInt64());
  const int32_t instances = int32_t(arguments.NextInt64());
  const OptionalBytes matrices = NextOptionalPointer(arguments, RequireBytes(instances, kInstanceMatrixBytes));
  const OptionalBytes colors = NextOptionalPointer(arguments, RequireBytes(instances, kColorBytes));
  // Instances need both tables: the engine would read them.
  if (instances < 0 || !matrices.ok || !colors.ok || (instances > 0 && (!matrices.data || !colors.data))) {
    ThrowNull(context);
    return;
  }
  MirelGL::S3DRenderBufferInterface* target = renderer.object;
  const int32_t code = buffer.RenderBufferTo(target, uint32_t(flags), uint32_t(flags >> 32), first, end,
                                              instances, reinterpret_cast<const S4DFloatMatrix*>(matrices.data),
                                              reinterpret_cast<const S3DColor*>(colors.data));
  // A recording context names this buffer until it plays the entry.
  if (code == 0) KeepWithBuffer(target, ReceiverOf(context).reference, KeptFor::recorded);
  ReturnBoolean(context, code == 0);
}

// The engine's own form keeps the doubles.
bool isModelIntoView(LContext&, Self& buffer, S3DRenderContextInterface& renderer, double scale, double margin) {
  return buffer.IsModelIntoView(&renderer, scale, margin);
}

// The mode is declared an int: any word but 0 switches it on.
bool enableMultiInstancingMode(LContext&, Self& buffer, int32_t mode) {
  return buffer.EnableMultiInstancingMode(mode != 0) == 0;
}

bool isMultiInstancingMode(LContext&, Self& buffer) { return buffer.IsMultiInstancingMode(); }

int64_t getInstancingCount(LContext&, Self& buffer) { return buffer.GetInstancingCount(); }

// Hand: an Array, and the later count sizes the tables.
void getInstancingEntries(LContext& context, Self& buffer, LNativeArguments& arguments) {
  // The count slot, read once: it sizes both tables and the list.
  const int64_t count = int64_t(int32_t(arguments.PeekInt64(kEntriesCountWord)));
  LPtr<LArrayObj> array = arguments.NextArray();
  uint8_t* matrices = array ? arguments.NextPointer(RequireBytes(count, kInstanceMatrixBytes)) : nullptr;
  uint8_t* colors = matrices ? arguments.NextPointer(RequireBytes(count, kColorBytes)) : nullptr;
  if (!colors) {
    ThrowNull(context);
    return;
  }
  const uint32_t first = uint32_t(arguments.NextInt32());
  std::vector<S3DVertexVariantBuffer*> variants(static_cast<size_t>(count), nullptr);
  const uint32_t n = count ? buffer.GetInstancingEntries(variants.data(), reinterpret_cast<S4DFloatMatrix*>(matrices),
                                                         reinterpret_cast<S3DColor*>(colors), first, uint32_t(count))
                           : 0;
  LClass* cls = n ? FindClass(context, kVertexVariantBufferPath) : nullptr;
  for (uint32_t i = 0; i < n && i < variants.size(); ++i) {
    // Non-owning: the instance's variant stays the engine's.
    LObject* element = cls ? NewEngineObject(cls, variants[i]) : nullptr;
    LPtr<LObject>::Release(array->SetElementAt(i, element));
  }
  ReturnInteger(context, n);
}

bool clearAllInstance(LContext&, Self& buffer) {
  const bool cleared = buffer.ClearAllInstance() == 0;
  if (cleared) ReleaseKept(BufferPartOf(&buffer), KeptFor::instance);
  return cleared;
}

// Hand: the variant's reference is kept, which a typed argument does not carry.
void addInstanceVariant(LContext& context, Self& buffer, LNativeArguments& arguments) {
  auto variant = ResolveArg<S3DVertexVariantBuffer>(arguments);
  const uint8_t* matrix = variant ? arguments.NextPointer(kInstanceMatrixBytes) : nullptr;
  const uint8_t* color = matrix ? arguments.NextPointer(kColorBytes) : nullptr;
  if (!color) {
    ThrowNull(context);
    return;
  }
  S4DFloatMatrix m;
  std::memcpy(static_cast<void*>(&m), matrix, kInstanceMatrixBytes);
  S3DColor c;
  std::memcpy(static_cast<void*>(&c), color, kColorBytes);
  // The list names the variant by a plain pointer: it is kept with the
  // buffer until the instances are cleared.
  const bool added = buffer.AddInstanceVariant(variant.object, m, c) == 0;
  if (added) KeepWithBuffer(BufferPartOf(&buffer), variant.reference, KeptFor::instance);
  ReturnBoolean(context, added);
}

}  // namespace Vantor::Binding::VertexBufferBody
