/*
 * Supplies the default behaviour of the 3D recording interfaces, on which concrete vertex buffers
 * and device-side copies build. The vertex buffer part answers runtime type queries over its two
 * bases, hands out scratch arrays for filling a primitive, and works out bounds and totals by
 * querying the meshes one after another through GetMeshInfoAt. Optional features such as
 * instancing get neutral or failing answers that a subclass overrides. The device buffer part
 * keeps an owning linked chain and carries change notifications along it in a loop, whose state
 * sits in a thread-local record shared by the default handlers.
 */
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"

#include <cstring>
#include <tuple>

#include "common/mirelgl/render3d/mgl_vector_kernels.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "system/zsl_stub.h"

namespace MirelGL {

// S3DVertexBufferInterface is not listed here: with two bases, its class record and type queries
// are written out by hand below.
ZSL_IMPLEMENT_NAMED_CLASS(S3DRenderBufferInterface, "MirelGL::S3DRenderBufferInterface")
ZSL_IMPLEMENT_NAMED_CLASS(S3DVertexVariantBuffer, "MirelGL::S3DVertexVariantBuffer")
ZSL_IMPLEMENT_NAMED_CLASS(S3DVertexDeviceBufferInterface, "MirelGL::S3DVertexDeviceBufferInterface")

int32_t GetPrimitiveVertexCount(int32_t typePrimitive) {
  static constexpr int32_t kCounts[6] = {1, 1, 2, 2, 3, 3};
  // The range test runs before the table is indexed, so -1 or 6 gives 0 rather than a read outside
  // the six entries.
  return typePrimitive >= 0 && typePrimitive < 6 ? kCounts[typePrimitive] : 0;
}

// Element [i][j] of matrix k goes to k * 9 + i * 3 + j, so row 2, column 0 of the second matrix
// lands at 9 + 6 + 0 = 15. A count of 0 is still passed on, even with null matrices.
void S3DRenderBufferInterface::SetCustomShaderUniformMatrix3x3(const char16_t* id, const S3DFloatMatrix* matrices,
                                                               uint32_t count) {
  if (!matrices && count) return;
  // The extra byte keeps the request above zero for a count of 0, so a null result can be taken as
  // failure.
  float* scratch = static_cast<float*>(zsl_stub_malloc(size_t(count) * 9 * sizeof(float) + 1));
  if (!scratch) return;
  for (size_t k = 0; k < count; ++k) {
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) scratch[k * 9 + i * 3 + j] = matrices[k].m[i][j];
    }
  }
  SetCustomShaderUniform(id, uniformMatrix3x3, scratch, count);
  // The array is gone once the call returns, so an implementation of SetCustomShaderUniform has to
  // copy the floats instead of keeping the pointer.
  zsl_stub_free(scratch);
}

// The vertex buffer's class record: its base link is the render buffer, so
// the variant is answered here.
ZSLRuntimeClass S3DVertexBufferInterface::m_RuntimeClass = {"MirelGL::S3DVertexBufferInterface",
                                                           &S3DRenderBufferInterface::m_RuntimeClass, nullptr};

const ZSLRuntimeClass* S3DVertexBufferInterface::GetRuntimeClass() const { return &m_RuntimeClass; }

// The name is read through the virtual GetRuntimeClass, so a subclass that overrides that one
// method also reports its own name here.
const char* S3DVertexBufferInterface::GetClassName() const { return GetRuntimeClass()->m_pszClassName; }

// The record's single base link leads only to the render buffer, so walking it would miss the
// variant; the extra comparison adds it.
bool S3DVertexBufferInterface::IsKindOf(const ZSLRuntimeClass* rc) const {
  return GetRuntimeClass()->IsDerivedFrom(rc) || rc == &S3DVertexVariantBuffer::m_RuntimeClass;
}

ZSLObject* S3DVertexBufferInterface::DynamicCast(const ZSLRuntimeClass* rc) {
  // The variant sub-object lies at another address than the render buffer part and has its own
  // ZSLObject root. Each branch therefore names the base it goes through; a direct cast from this
  // to ZSLObject would be ambiguous.
  if (rc == &S3DVertexVariantBuffer::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DVertexVariantBuffer*>(this));
  return GetRuntimeClass()->IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<S3DRenderBufferInterface*>(this))
                                              : nullptr;
}

// The setter below drops its argument, so a flag such as bufferKeepDeviceBuffer takes effect only
// in a class that overrides both.
uint32_t S3DVertexBufferInterface::GetBufferControlFlags() { return 0; }

void S3DVertexBufferInterface::SetBufferControlFlags(uint32_t) {}

S3DMaterial* S3DVertexBufferInterface::GetDefaultMaterial() { return &g_defaultMaterials[0]; }

void S3DVertexBufferInterface::AttachDefaultMaterial(S3DMaterial*) {}

int32_t S3DVertexBufferInterface::AllocatePrimitiveBuffer(PrimitiveBuffer& prmbuf, int32_t, uint32_t countIndex,
                                                          uint32_t countVertex) {
  // Sizes are computed in 64 bits, where a 32-bit count times 48 cannot overflow. A block of
  // exactly 2^31 bytes passes: 536870912 indices are accepted, as are up to 44739242 vertices.
  constexpr uint64_t kLimit = uint64_t(1) << 31;
  const uint64_t vertexBytes = uint64_t(countVertex) * 48;
  const uint64_t indexBytes = uint64_t(countIndex) * 4;
  // Clearing before the checks leaves all five pointers null on failure. Arrays the structure held
  // before are not released here, so a filled one must go through FreePrimitiveBuffer first.
  prmbuf = PrimitiveBuffer();
  if (vertexBytes > kLimit || indexBytes > kLimit) return 1;
  // One byte more keeps a block of no vertices a real allocation.
  auto* block = static_cast<uint8_t*>(zsl_stub_malloc(size_t(vertexBytes) + 1));
  if (!block) return 1;
  uint32_t* indices = nullptr;
  if (countIndex) {
    indices = static_cast<uint32_t*>(zsl_stub_malloc(size_t(indexBytes)));
    if (!indices) {
      zsl_stub_free(block);
      return 1;
    }
  }
  const size_t n = countVertex;
  // With n = 10 the normals start at byte 160, the texture coordinates at 320 and the colours at
  // 400 of the 480. Only pvVertex is the address of the allocation itself.
  prmbuf.pvVertex = reinterpret_cast<S4DFloatVector*>(block);
  prmbuf.pvNormal = reinterpret_cast<S4DFloatVector*>(block + 16 * n);
  prmbuf.pvUVMap = reinterpret_cast<S2DFloatVector*>(block + 32 * n);
  prmbuf.pColor = reinterpret_cast<S3DColor*>(block + 40 * n);
  prmbuf.pIndexedList = indices;
  return 0;
}

int32_t S3DVertexBufferInterface::AddPrimitiveBuffer(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                                     PrimitiveBuffer& prmbuf, uint32_t countIndex,
                                                     uint32_t countVertex) {
  const int32_t result = AddIndexedPrimitive(material, nFlags, typePrimitive, countIndex, countVertex, prmbuf.pvVertex,
                                             prmbuf.pvNormal, prmbuf.pvUVMap, prmbuf.pColor, prmbuf.pIndexedList);
  // The arrays are released whether or not the add succeeded, so a caller cannot retry with the
  // same prmbuf, and the add must not keep pointers into it.
  FreePrimitiveBuffer(prmbuf);
  return result;
}

// Normals, texture coordinates and colours lie inside the vertex block, so two frees cover
// everything. This relies on pvVertex and pIndexedList still being the pointers
// AllocatePrimitiveBuffer stored.
int32_t S3DVertexBufferInterface::FreePrimitiveBuffer(PrimitiveBuffer& prmbuf) {
  zsl_stub_free(prmbuf.pvVertex);
  zsl_stub_free(prmbuf.pIndexedList);
  prmbuf = PrimitiveBuffer();
  return 0;
}

int32_t S3DVertexBufferInterface::RenderBufferTo(S3DRenderBufferInterface*, uint32_t, uint32_t, int32_t, int32_t,
                                                 int32_t, const S4DFloatMatrix*, const S3DColor*) {
  return 1;
}

bool S3DVertexBufferInterface::IsModelIntoView(S3DRenderContextInterface* rc, double scale, double margin) {
  if (!rc) return false;
  S3DFloatVector centre;
  const double radius = GetCircumscribedSphere(centre);
  // A scale of 0 keeps the model's own radius. With radius 2, scale 0.5 and margin 1 the tested
  // radius is 1.5 * 2 + 1 = 4.
  return rc->IsSphereIntoView(S3DVector{centre.x, centre.y, centre.z}, (scale + 1.0) * radius + margin);
}

void S3DVertexBufferInterface::ClearBuffer() {}

void S3DVertexBufferInterface::ReleaseAllDeviceResources() {}

void S3DVertexBufferInterface::SetBufferUnitSize(uint32_t) {}

// Each mesh is queried twice, first for its vertex count alone and then for its positions, copied
// into one scratch array that is reused from mesh to mesh.
bool S3DVertexBufferInterface::GetCircumscribedParallelepiped(S3DFloatVector& vMin, S3DFloatVector& vMax) {
  S4DFloatVector* scratch = nullptr;
  size_t capacity = 0;
  bool found = false;
  S4DFloatVector lo, hi;
  const uint32_t meshes = GetMeshCount();
  for (uint32_t i = 0; i < meshes; ++i) {
    MeshInfo info{};
    if (GetMeshInfoAt(info, int32_t(i), 0) != 0 || info.countVertex == 0) continue;
    if (info.countVertex > capacity) {
      // Capacity grows by half, rounded to a multiple of 8, or to the mesh's need if that is
      // larger. From 0, a mesh of 10 vertices gives 16; one of 20 then gives (16 + 8 + 7) rounded
      // down to 24.
      size_t grown = (capacity + capacity / 2 + 7) & ~size_t(7);
      const size_t least = (size_t(info.countVertex) + 7) & ~size_t(7);
      if (grown < least) grown = least;
      // The result goes into a separate pointer so that scratch still holds the old block for the
      // free at the end.
      auto* bigger = static_cast<S4DFloatVector*>(zsl_stub_relloc(scratch, grown * sizeof(S4DFloatVector)));
      if (!bigger) break;
      scratch = bigger;
      capacity = grown;
    }
    MeshInfo copy{};
    copy.pvVertex = scratch;
    if (GetMeshInfoAt(copy, int32_t(i), info.countVertex) != 0 || !copy.pvVertex) continue;
    // The count may differ between the two queries. Taking the smaller keeps the scan within what
    // was copied and within the scratch array.
    const uint32_t n = copy.countVertex < info.countVertex ? copy.countVertex : info.countVertex;
    if (n == 0) continue;
    S4DFloatVector meshLo, meshHi;
    mglCalcVectorBounds(&meshLo, &meshHi, scratch, n);
    // The first mesh sets the bounds outright, so the starting values of lo and hi never widen the
    // box.
    if (!found) {
      lo = meshLo;
      hi = meshHi;
      found = true;
      continue;
    }
    lo = {meshLo.x < lo.x ? meshLo.x : lo.x, meshLo.y < lo.y ? meshLo.y : lo.y, meshLo.z < lo.z ? meshLo.z : lo.z, 0};
    hi = {meshHi.x > hi.x ? meshHi.x : hi.x, meshHi.y > hi.y ? meshHi.y : hi.y, meshHi.z > hi.z ? meshHi.z : hi.z, 0};
  }
  zsl_stub_free(scratch);
  if (found) {
    vMin = {lo.x, lo.y, lo.z};
    vMax = {hi.x, hi.y, hi.z};
  }
  return found;
}

// Meshes whose query fails add nothing, and the 32-bit sum wraps if it passes 2^32 - 1.
uint32_t S3DVertexBufferInterface::CountOfTotalPolygons() {
  uint32_t total = 0;
  for (uint32_t i = 0, n = GetMeshCount(); i < n; ++i) {
    MeshInfo info{};
    if (GetMeshInfoAt(info, int32_t(i), 0) == 0) total += info.countPrimitive;
  }
  return total;
}

uint32_t S3DVertexBufferInterface::CountOfTotalVertices() {
  uint32_t total = 0;
  for (uint32_t i = 0, n = GetMeshCount(); i < n; ++i) {
    MeshInfo info{};
    if (GetMeshInfoAt(info, int32_t(i), 0) == 0) total += info.countVertex;
  }
  return total;
}

// The instancing defaults agree with each other: enabling, clearing and adding fail with -1, while
// the mode reads as off and the count as 0.
int32_t S3DVertexBufferInterface::EnableMultiInstancingMode(bool) { return -1; }

bool S3DVertexBufferInterface::IsMultiInstancingMode() { return false; }

bool S3DVertexBufferInterface::IsMultiRendererWanted() { return false; }

bool S3DVertexBufferInterface::DrawsWithoutInstances() { return false; }

uint32_t S3DVertexBufferInterface::GetInstancingCount() { return 0; }

uint32_t S3DVertexBufferInterface::GetInstancingEntries(S3DVertexVariantBuffer**, S4DFloatMatrix*, S3DColor*, uint32_t,
                                                        uint32_t) {
  return 0;
}

int32_t S3DVertexBufferInterface::ClearAllInstance() { return -1; }

int32_t S3DVertexBufferInterface::AddInstanceVariant(S3DVertexVariantBuffer*, const S4DFloatMatrix&,
                                                     const S3DColor&) {
  return -1;
}

S3DVertexBufferInterface* S3DVertexBufferInterface::GetRenderVertexBuffer() { return this; }

S3DVertexDeviceBufferInterface::~S3DVertexDeviceBufferInterface() {
  // Iteratively, so a long chain does not recurse once per node.
  S3DVertexDeviceBufferInterface* next = m_pNext;
  // Each node is unlinked before it is deleted, so its own destructor finds no next node and
  // returns at once. For A, B, C, deleting A deletes B alone and then C.
  m_pNext = nullptr;
  while (next) {
    S3DVertexDeviceBufferInterface* after = next->m_pNext;
    next->m_pNext = nullptr;
    delete next;
    next = after;
  }
}

bool S3DVertexDeviceBufferInterface::SetNext(S3DVertexDeviceBufferInterface* next) {
  // The walk ends because existing chains hold no cycle. With A, B, C linked, C.SetNext(A) reaches
  // C again and is refused; a node is likewise refused as its own next, and null simply ends the
  // chain.
  for (S3DVertexDeviceBufferInterface* node = next; node; node = node->m_pNext)
    if (node == this) return false;
  m_pNext = next;
  return true;
}

S3DVertexDeviceBufferInterface* S3DVertexDeviceBufferInterface::DetachNext() {
  S3DVertexDeviceBufferInterface* node = m_pNext;
  if (node) {
    // A, B, C becomes A, C with B returned. B is no longer deleted along with the chain, so the
    // caller now owns it.
    m_pNext = node->m_pNext;
    node->m_pNext = nullptr;
  }
  return node;
}

namespace {

// A notification goes down the chain in a loop rather than by each node
// calling the next, so a long chain does not nest one call per node: the
// default of the node the loop is calling gives its arguments and its next
// node back to the loop, which calls that node once the caller returns.
struct PassingWalk {
  // Number of the notification being walked, as given by the default handler that started the
  // walk.
  int method;
  // The node whose handler the loop is running now; null before the first one.
  const S3DVertexDeviceBufferInterface* calling;
  S3DVertexDeviceBufferInterface* next;
  // Set when the called node reaches its default handler. If an override never calls the default,
  // it stays false and the walk stops there.
  bool passed;
  // Points to the starter's argument tuple with its type erased; the method number is what makes
  // the cast back to the right tuple type valid.
  void* arguments;
};
// One per thread, so walks running on different threads do not see each other's state.
thread_local PassingWalk* t_passingWalk = nullptr;

// Plays two parts. Called from outside a walk, it starts one at the node after self; called by the
// node the loop is running, it only records where to go on. For A, B, C, A's default starts the
// loop, B's default records C and returns, and the loop then calls C.
template <typename... A>
void PassOn(S3DVertexDeviceBufferInterface* self, int method, void (S3DVertexDeviceBufferInterface::*slot)(A...),
            A... args) {
  PassingWalk* outer = t_passingWalk;
  // Both node and method must match. A different notification, or one for another node, raised
  // inside a handler starts a nested walk of its own.
  if (outer && outer->calling == self && outer->method == method) {
    *static_cast<std::tuple<A...>*>(outer->arguments) = std::tuple<A...>(args...);
    // The arguments were just replaced by those the override gave the default, so later nodes see
    // any change. Calling the default twice still tells the next node once, with the last
    // arguments.
    outer->next = self->GetNext();
    outer->passed = true;
    return;
  }
  std::tuple<A...> arguments(args...);
  // Passed starts as true so that the loop is entered for the first node.
  PassingWalk walk{method, nullptr, self->GetNext(), true, &arguments};
  t_passingWalk = &walk;
  while (walk.passed && walk.next) {
    S3DVertexDeviceBufferInterface* node = walk.next;
    walk.calling = node;
    // Both fields are reset before the call, so that only this node's own default handler can
    // continue the walk.
    walk.next = nullptr;
    walk.passed = false;
    // A call through a member pointer is still virtual, so the node's override runs. The lambda
    // takes copies, so rewriting the tuple during the call leaves the running handler's arguments
    // alone.
    std::apply([node, slot](A... a) { (node->*slot)(a...); }, arguments);
  }
  // Brings back the enclosing walk, if any, so its current node can still pass its notification
  // on.
  t_passingWalk = outer;
}

}  // namespace

void S3DVertexDeviceBufferInterface::OnFlush(S3DVertexBufferInterface* vb) {
  PassOn(this, 0, &S3DVertexDeviceBufferInterface::OnFlush, vb);
}

void S3DVertexDeviceBufferInterface::OnUpdatePrimitive(S3DVertexBufferInterface* vb, int32_t iMesh, uint32_t nFlags,
                                                       uint32_t countIndex, uint32_t countVertex,
                                                       const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                                       const S2DFloatVector* vUVMap, const S3DColor* pColor,
                                                       const uint32_t* pIndex) {
  // Only the pointers are copied, so the nodes all read the caller's arrays, which must stay valid
  // until the whole walk has returned.
  PassOn(this, 1, &S3DVertexDeviceBufferInterface::OnUpdatePrimitive, vb, iMesh, nFlags, countIndex, countVertex,
         vVertex, vNormal, vUVMap, pColor, pIndex);
}

void S3DVertexDeviceBufferInterface::OnUpdateSubIndices(S3DVertexBufferInterface* vb, int32_t iMesh, int32_t iSubList,
                                                        uint32_t nReserved, uint32_t countTriangle,
                                                        const uint32_t* pIndex) {
  PassOn(this, 2, &S3DVertexDeviceBufferInterface::OnUpdateSubIndices, vb, iMesh, iSubList, nReserved, countTriangle,
         pIndex);
}

void S3DVertexDeviceBufferInterface::OnSetExtendVertexAttribute(S3DVertexBufferInterface* vb, int32_t iMesh,
                                                                uint32_t nWordsPerVertex, uint32_t countVertex,
                                                                const uint32_t* pData) {
  PassOn(this, 3, &S3DVertexDeviceBufferInterface::OnSetExtendVertexAttribute, vb, iMesh, nWordsPerVertex,
         countVertex, pData);
}

void S3DVertexDeviceBufferInterface::OnSetBoneWeightMap(S3DVertexBufferInterface* vb, int32_t iMesh, uint32_t nCount,
                                                        const float* const* pWeightMaps) {
  PassOn(this, 4, &S3DVertexDeviceBufferInterface::OnSetBoneWeightMap, vb, iMesh, nCount, pWeightMaps);
}

void S3DVertexDeviceBufferInterface::OnAllocateMorphing(S3DVertexBufferInterface* vb, int32_t iMesh,
                                                        uint32_t nTargetCount) {
  PassOn(this, 5, &S3DVertexDeviceBufferInterface::OnAllocateMorphing, vb, iMesh, nTargetCount);
}

void S3DVertexDeviceBufferInterface::OnSetMorphingTargetMesh(S3DVertexBufferInterface* vb, int32_t iMesh,
                                                             int32_t iMorphTarget, uint32_t countVertex,
                                                             const S4DFloatVector* vVertex,
                                                             const S4DFloatVector* vNormal,
                                                             const S2DFloatVector* vUVMap, const S3DColor* pColor) {
  PassOn(this, 6, &S3DVertexDeviceBufferInterface::OnSetMorphingTargetMesh, vb, iMesh, iMorphTarget, countVertex,
         vVertex, vNormal, vUVMap, pColor);
}

void S3DVertexDeviceBufferInterface::OnClearBuffer(S3DVertexBufferInterface* vb) {
  // The numbers 0 to 7 must stay distinct, since two notifications sharing one could read each
  // other's tuple as the wrong type. A new notification needs an unused number.
  PassOn(this, 7, &S3DVertexDeviceBufferInterface::OnClearBuffer, vb);
}

}  // namespace MirelGL
