// VertexVariantBuffer: the per-instance state of a vertex buffer (bone
// matrices, active morph targets, per-mesh enable and material).
//
// The generated opening resolves the receiver as S3DVertexVariantBuffer: a
// variant made by createVariantBuffer, or the variant face of a vertex
// buffer; no lock, as in the Kavren variant natives. Counts that
// size Pointers are read once from their slot, checked by RequireBytes (a
// negative or oversized count raises the missing Pointer's
// NullPointerException, nothing changes) and that value is what the engine
// gets. Script rotations are 3 x 3 floats by rows (36 bytes); the engine's
// are three rows of four floats, so they are widened into (and narrowed
// out of) a temporary array of count entries.
//
// Materials are referred to, not owned: the variant follows a material it is
// given through a link and reads none once it is deleted.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/s3d_float_matrix.h"
#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/bindings/render/vantor_bind_vertex_buffer.h"

#include "openings/quillon4_VertexVariantBuffer.h"

namespace Vantor::Binding::VertexVariantBufferBody {

using MirelGL::S3DFloatMatrix;
using MirelGL::S3DFloatVector;
using MirelGL::S3DVertexVariantBuffer;

namespace {

constexpr int64_t kRotationBytes = 36;
constexpr int64_t kTranslationBytes = 12;
constexpr int64_t kTargetBytes = 8;
constexpr int64_t kWeightBytes = 4;
static_assert(sizeof(S3DFloatMatrix) == 48);
static_assert(sizeof(S3DFloatVector) == kTranslationBytes);

// Argument words (this is word 0).
constexpr int32_t kBoneCountWord = 2;
constexpr int32_t kMorphCountWord = 4;

// The next Pointer of bytes bytes; with bytes 0 any Pointer will do (its
// address is not used). False for none, a short one or a failed count (-1).
bool NextBlock(LNativeArguments& arguments, int64_t bytes, uint8_t*& data) {
  LObject* object = arguments.PeekObject(arguments.m_next);
  data = arguments.NextPointer(bytes);
  return data || (bytes == 0 && object && object->GetBufferPointer());
}

// The count slot, read once; -1 (refused by RequireBytes) when negative.
int64_t CountAt(LNativeArguments& arguments, int32_t word) { return arguments.PeekInt64(word); }

// The bone calls' arguments: the mesh, the count (its slot read once) and
// the rotation and translation blocks it sizes.
struct BoneArguments {
  int64_t count = 0;
  int32_t iMesh = 0;
  uint8_t* rotations = nullptr;
  uint8_t* translations = nullptr;
  // The engine's form, count entries.
  std::vector<S3DFloatMatrix> matrices;
  std::vector<S3DFloatVector> positions;
};

// False, after NullPointerException, when a block is missing or short.
bool NextBoneArguments(LContext& context, LNativeArguments& arguments, BoneArguments& out) {
  out.count = int64_t(int32_t(CountAt(arguments, kBoneCountWord)));
  out.iMesh = arguments.NextInt32();
  arguments.NextInt32();  // the count, read above
  if (NextBlock(arguments, RequireBytes(out.count, kRotationBytes), out.rotations) &&
      NextBlock(arguments, RequireBytes(out.count, kTranslationBytes), out.translations)) {
    out.matrices.resize(static_cast<size_t>(out.count));
    out.positions.resize(static_cast<size_t>(out.count));
    return true;
  }
  ThrowNull(context);
  return false;
}

}  // namespace

// Hand: the count sizes the blocks before it.
void setBoneMatrix(LContext& context, Self& variant, LNativeArguments& arguments) {
  BoneArguments b;
  if (!NextBoneArguments(context, arguments, b)) return;
  for (int64_t i = 0; i < b.count; ++i) {
    S3DFloatMatrix& m = b.matrices[size_t(i)];
    for (int row = 0; row < 3; ++row) {
      std::memcpy(m.m[row], b.rotations + i * kRotationBytes + row * 12, 12);
      m.m[row][3] = 0.0f;
    }
    std::memcpy(static_cast<void*>(&b.positions[size_t(i)]), b.translations + i * kTranslationBytes,
                kTranslationBytes);
  }
  ReturnBoolean(context,
                variant.SetBoneMatrix(b.iMesh, uint32_t(b.count), b.matrices.data(), b.positions.data()) == 0);
}

// Hand: the count sizes the blocks before it.
void getBoneMatrix(LContext& context, Self& variant, LNativeArguments& arguments) {
  BoneArguments b;
  if (!NextBoneArguments(context, arguments, b)) return;
  const uint32_t bones = variant.GetBoneMatrix(b.iMesh, uint32_t(b.count), b.count ? b.matrices.data() : nullptr,
                                               b.count ? b.positions.data() : nullptr);
  // Only the entries the engine copied are narrowed out.
  const int64_t copied = std::min<int64_t>(bones, b.count);
  for (int64_t i = 0; i < copied; ++i) {
    for (int row = 0; row < 3; ++row)
      std::memcpy(b.rotations + i * kRotationBytes + row * 12, b.matrices[size_t(i)].m[row], 12);
    std::memcpy(b.translations + i * kTranslationBytes, static_cast<const void*>(&b.positions[size_t(i)]),
                kTranslationBytes);
  }
  ReturnInteger(context, b.count == 0 ? int64_t(bones) : copied);
}

// Hand: the later count sizes the blocks before it.
void setMorphingApplication(LContext& context, Self& variant, LNativeArguments& arguments) {
  const int64_t count = CountAt(arguments, kMorphCountWord);
  const int32_t iMesh = arguments.NextInt32();
  uint8_t *targets = nullptr, *weights = nullptr;
  if (!NextBlock(arguments, RequireBytes(count, kTargetBytes), targets) ||
      !NextBlock(arguments, RequireBytes(count, kWeightBytes), weights)) {
    ThrowNull(context);
    return;
  }
  arguments.NextInt64();  // the count, read above
  // The low 32 bits of each 64-bit index, in the engine's form.
  std::vector<int32_t> indices(static_cast<size_t>(count));
  std::vector<float> rates(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    int64_t target;
    std::memcpy(&target, targets + i * kTargetBytes, kTargetBytes);
    indices[size_t(i)] = int32_t(target);
    std::memcpy(&rates[size_t(i)], weights + i * kWeightBytes, kWeightBytes);
  }
  ReturnBoolean(context, variant.SetMorphingApplication(iMesh, indices.data(), rates.data(), uint32_t(count)) == 0);
}

bool getMorphingApplication(LContext&, Self& variant, int32_t iMesh, uint8_t* target, uint8_t* weight, int64_t index) {
  // An index outside 32 bits names no entry (it is not cut short).
  int32_t found = 0;
  float rate = 0.0f;
  if (index < 0 || index > INT32_MAX || variant.GetMorphingApplication(iMesh, &found, &rate, int32_t(index)) != 0)
    return false;
  const int64_t wide = found;
  std::memcpy(target, &wide, kTargetBytes);
  std::memcpy(weight, &rate, kWeightBytes);
  return true;
}

bool enableToRenderMesh(LContext&, Self& variant, int32_t first, int32_t end, bool enable) {
  return variant.EnableToRenderMesh(first, end, enable) == 0;
}

bool isEnabledToRenderMesh(LContext&, Self& variant, int32_t iMesh) { return variant.IsEnabledToRenderMesh(iMesh); }

// Hand: the material's reference is noted, which a typed argument does not
// carry.
void setMaterialToRenderMesh(LContext& context, Self& variant, LNativeArguments& arguments) {
  const int32_t iMesh = arguments.NextInt32();
  auto material = ResolveArg<MirelGL::S3DMaterial>(arguments);
  if (!material) return ThrowNull(context);
  const bool set = variant.SetMaterialToRenderMesh(iMesh, material.object) == 0;
  // Noted only: a buffer the variant updates keeps it (its meshes then
  // name it by a plain pointer).
  if (set) NoteVariantMaterial(&variant, material.reference);
  ReturnBoolean(context, set);
}

void getMaterialToRenderMesh(LContext& context, Self& variant, int32_t iMesh) {
  ReturnEngineObject(context, kMaterialPath, variant.GetMaterialToRenderMesh(iMesh));
}

}  // namespace Vantor::Binding::VertexVariantBufferBody
