// S3DRenderBuffer: construction, the context state, the transformation
// stack, uniforms, snapshots, recording, sort keys and flushing.
#include "common/mirelgl/render3d/s3d_render_buffer.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "zsl/qln_library.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

// Records draw calls as entries in scratch memory, sorts them and publishes them to readers.
// Setters change m_context or the top node of a transformation stack and drop that node's cached
// snapshot pointers. The add methods then copy geometry, and AttachSnapshots gives the entry
// transform, uniform and context records, which later entries share until a setter drops them.
// SetEntrySortKey packs state and depth into keys, and Flush sorts the entries not yet published.
// Entries point into m_scratch, so they live only as long as that memory, and m_lock guards the
// stack and the entry list.
ZSLRuntimeClass S3DRenderBuffer::m_RuntimeClass = {"MirelGL::S3DRenderBuffer",
                                                   &S3DVertexBufferInterface::m_RuntimeClass, nullptr};

const ZSLRuntimeClass* S3DRenderBuffer::GetRuntimeClass() const { return &m_RuntimeClass; }

const char* S3DRenderBuffer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool S3DRenderBuffer::IsKindOf(const ZSLRuntimeClass* rc) const {
  // The runtime class chain runs through the first base only, so the second base,
  // S3DVertexVariantBuffer, has to be tested by hand here and in DynamicCast.
  return GetRuntimeClass()->IsDerivedFrom(rc) || rc == &S3DVertexVariantBuffer::m_RuntimeClass;
}

ZSLObject* S3DRenderBuffer::DynamicCast(const ZSLRuntimeClass* rc) {
  // The two bases are separate subobjects with their own ZSLObject address, so the cast must go
  // through the base that was asked for.
  if (rc == &S3DVertexVariantBuffer::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<S3DVertexVariantBuffer*>(this));
  return GetRuntimeClass()->IsDerivedFrom(rc) ? static_cast<ZSLObject*>(static_cast<S3DRenderBufferInterface*>(this))
                                              : nullptr;
}

namespace {

// Transparency runs from 0 to 256 rather than 255, so that a product of two such values is scaled
// back with a shift by 8.
constexpr uint32_t kTransparencyMax = 256;
constexpr uint64_t kShadingDrawOffsetBorder = 0x80000;
constexpr uint64_t kShadingNoZBuffer = 0x20000;
constexpr uint64_t kShadingZBufferNoWrite = 0x40000;
constexpr uint64_t kShadingHintNoZSort = uint64_t{2} << 32;

const S3DColor kNodeDefaultColor = {0x00FFFFFF, 0};

uint32_t FloatBits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Order key of a float: the integer order of b ^ ((b >> 31) & 0x7FFFFFFF).
inline int32_t FloatKey(float f) {
  // Flipping the magnitude bits of negatives makes signed integers order like the floats: -2.0
  // (0xC0000000) becomes 0xBFFFFFFF and -1.0 (0xBF800000) becomes 0xC07FFFFF, which is greater.
  // -0.0 sorts just below +0.0, and NaNs get a fixed place too.
  const int32_t b = static_cast<int32_t>(FloatBits(f));
  return b ^ ((b >> 31) & 0x7FFFFFFF);
}

// Counts primitives of a list without indices. Five vertices give 4 primitives for type 3, 1 for
// type 4 and 3 for type 5; leftover vertices are dropped, and the guards keep short lists from
// wrapping below zero.
uint32_t PrimitiveCount(int32_t type, uint32_t countVertex) {
  switch (type) {
    case 0:
    case 1:
      return countVertex;
    case 2:
      return countVertex / 2;
    case 3:
      return countVertex ? countVertex - 1 : 0;
    case 4:
      return countVertex / 3;
    case 5:
      return countVertex >= 2 ? countVertex - 2 : 0;
    default:
      return 0;
  }
}

size_t NameLength(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Overwrites pUniformMap without freeing it, so a caller with a used node must take the map out
// first, as ResetNode does.
void FreshNode(S3DRenderBuffer::TransformNode* node) {
  node->matrix.SetIdentity();
  node->offset = S3DVector{};
  node->color = kNodeDefaultColor;
  node->transparency = 0;
  node->priority = 4;
  node->context = OptionalContextSet{};
  node->pLink = nullptr;
  node->pRecord = nullptr;
  node->pUniformMap = nullptr;
  node->pContextRecord = nullptr;
  node->pUniformTable = nullptr;
  node->countUniform = 0;
  node->fContextSaved = 0;
}

S3DShaderUniformTable* NewUniformMap() {
  // The table is built in place on the ZSL heap, so it must be released through DeleteUniformMap
  // and not with delete.
  void* block = zslHeapAllocate(nullptr, sizeof(S3DShaderUniformTable), 0);
  return block ? new (block) S3DShaderUniformTable : nullptr;
}

}  // namespace

// ---- node helpers ----

void* S3DRenderBuffer::TransformNode::operator new(size_t size) noexcept {
  // Because this operator is noexcept, a null result makes the new expression yield null without
  // running a constructor; TakeNode relies on that for its null check.
  return zslHeapAllocate(nullptr, size, 0);
}

void S3DRenderBuffer::TransformNode::operator delete(void* block) noexcept {
  if (block) zslHeapFree(nullptr, block, 0);
}

void S3DRenderBuffer::DeleteUniformMap(S3DShaderUniformTable* map) {
  if (!map) return;
  map->~S3DShaderUniformTable();
  zslHeapFree(nullptr, map, 0);
}

void S3DRenderBuffer::ResetNode(TransformNode* node) {
  // The map pointer is saved before the memset wipes it; otherwise the table could no longer be
  // freed.
  S3DShaderUniformTable* map = node->pUniformMap;
  std::memset(static_cast<void*>(node), 0, sizeof(TransformNode));
  FreshNode(node);
  DeleteUniformMap(map);
}

void S3DRenderBuffer::ReleaseNode(TransformNode* node) {
  // Only the map is owned by the node. The records and the uniform table lie in scratch memory, so
  // their pointers are just cleared.
  DeleteUniformMap(node->pUniformMap);
  node->pUniformMap = nullptr;
  node->pContextRecord = nullptr;
  node->pUniformTable = nullptr;
  node->countUniform = 0;
}

uint32_t S3DRenderBuffer::UniformElementSize(int32_t type) {
  static constexpr uint32_t kSizes[8] = {4, 4, 8, 12, 16, 16, 36, 64};
  // Types 0 to 7 have a fixed byte size per element, so type 3 with a count of 2 takes 24 bytes.
  // Texture types store a pointer, and an unknown type gives 0, for which AttachSnapshots copies
  // no data.
  if (type >= 0 && type < 8) return kSizes[type];
  return S3DShaderUniformValue::IsTextureType(type) ? static_cast<uint32_t>(sizeof(void*)) : 0;
}

// ---- construction ----

S3DRenderBuffer::S3DRenderBuffer() {
  m_idle.Create(1);
  // No custom shader is attached yet, so the index starts from the shading flags.
  m_nShaderIndex = ShaderIndexOfFlags();
}

S3DRenderBuffer::~S3DRenderBuffer() {
  // Moves the whole stack onto the free list, so that the one loop below frees used and spare
  // nodes alike.
  ResetTransformation();
  while (m_pFreeNodes) {
    // The link has to be read before the node that holds it is deleted.
    TransformNode* next = m_pFreeNodes->pLink;
    DeleteUniformMap(m_pFreeNodes->pUniformMap);
    delete m_pFreeNodes;
    m_pFreeNodes = next;
  }
  delete m_pDeviceBuffers;
  m_pDeviceBuffers = nullptr;
  m_owned.RemoveAll();
  // The list holds plain pointers into m_scratch, so only its own storage is freed here; the
  // entries go when the scratch memory is reset.
  m_entries.FreeStorage();
  m_scratch.Reset();
  m_idle.Close();
}

void* S3DRenderBuffer::Carve(uint64_t bytes) {
  // Checked in 64 bits before the narrowing to size_t, so a huge product cannot wrap into a small
  // request where size_t has 32 bits. Exactly 2^31 bytes still passes.
  if (bytes > (uint64_t{1} << 31)) return nullptr;
  void* p = m_scratch.Allocate(static_cast<size_t>(bytes));
  // Callers rely on the zero fill: optional pointers and counts they do not set read as null or 0.
  if (p) std::memset(p, 0, static_cast<size_t>(bytes));
  return p;
}

// ---- context state ----

uint32_t S3DRenderBuffer::ShaderIndexOfFlags() const {
  // Bit 4 is tested first and bit 8 matters only together with it: flags 4|8 give 3, 4 gives 2, 2
  // gives 1, and 8 alone gives 0. Indices from 4 up belong to custom shaders.
  const uint64_t f = m_context.nShadingFlags;
  return (f & 4) ? ((f & 8) ? 3 : 2) : ((f & 2) ? 1 : 0);
}

void S3DRenderBuffer::InvalidateContext() {
  // Drops only the current node's cached pointer. Recorded entries keep the old record, and nodes
  // further down the stack keep theirs, which still match the context a pop brings back.
  if (m_pCurrent) m_pCurrent->pContextRecord = nullptr;
}

void S3DRenderBuffer::SetShadingFlag(uint64_t nShadingMethod) {
  if (m_context.nShadingFlags == nShadingMethod) return;
  m_context.nShadingFlags = nShadingMethod;
  InvalidateContext();
  // While a custom shader is attached its own index stays in force; the flags decide the index
  // again once it is detached.
  if (!m_context.pShader) m_nShaderIndex = ShaderIndexOfFlags();
}

uint64_t S3DRenderBuffer::GetShadingFlag() { return m_context.nShadingFlags; }

void S3DRenderBuffer::AttachCustomShader(MSystem::SObject* shader) {
  // An equal pointer is not enough to return early: the shader first attached at this address may
  // be gone and another may now live there, so the stored reference must still resolve to it.
  if (shader == m_context.pShader && (!shader || GetCustomShader() == shader)) return;
  m_context.pShader = shader;
  if (shader) {
    // m_shaders is kept sorted by address. The search ends at the first key not below this one,
    // which is either the match or the place to insert.
    const uintptr_t key = reinterpret_cast<uintptr_t>(shader);
    uint32_t lo = 0, hi = m_shaders.GetLength();
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (m_shaders[mid]->key < key)
        lo = mid + 1;
      else
        hi = mid;
    }
    const bool found = lo < m_shaders.GetLength() && m_shaders[lo]->key == key;
    if (found && m_shaders[lo]->pShader.GetTarget() == shader) {
      m_nShaderIndex = m_shaders[lo]->index;
    } else {
      // A new shader, or one at the address of a deleted one: its own pair.
      auto* pair = new ShaderPair;
      pair->pShader.SetReference(shader);
      pair->key = key;
      // Taken before the Add, so that index - 4 is the pair's slot in m_shadersByIndex: the first
      // shader gets index 4 and slot 0. Pairs must therefore keep their slots.
      pair->index = 4 + m_shadersByIndex.GetLength();
      m_shadersByIndex.Add(pair);
      // Replacing the entry keeps the addresses in m_shaders unique. The older pair stays in
      // m_shadersByIndex, so records made with its index do not resolve to the new shader.
      if (found)
        m_shaders[lo] = pair;
      else
        m_shaders.Insert(lo, pair);
      m_nShaderIndex = pair->index;
    }
  } else {
    m_nShaderIndex = ShaderIndexOfFlags();
  }
  InvalidateContext();
}

MSystem::SObject* S3DRenderBuffer::LiveShaderOf(const ContextRecord* record) const {
  // Indices below 4 stand for the shaders chosen by flags and have no pair to look up.
  if (!record || !record->state.pShader || record->shaderIndex < 4) return nullptr;
  const uint32_t at = record->shaderIndex - 4;
  const ShaderPair* pair = at < m_shadersByIndex.GetLength() ? m_shadersByIndex.GetAt(at) : nullptr;
  // The answer comes from the pair's reference and not from the raw pointer in the record, which
  // may outlive its object.
  return pair ? pair->pShader.GetTarget() : nullptr;
}

MSystem::SObject* S3DRenderBuffer::GetCustomShader() {
  if (!m_context.pShader) return nullptr;
  // A temporary record lets the current state go through the same lookup as recorded ones.
  ContextRecord current;
  current.state.pShader = m_context.pShader;
  current.shaderIndex = m_nShaderIndex;
  return LiveShaderOf(&current);
}

void S3DRenderBuffer::SetOffsetBorderColor(uint32_t rgbColor) {
  if (m_context.opbBorder.rgbBorder == rgbColor) return;
  m_context.opbBorder.rgbBorder = rgbColor;
  InvalidateContext();
}

void S3DRenderBuffer::SetOffsetBorderCoefficient(float coefficient1, float coefficient2) {
  // The context is invalidated only on a real change, so repeating the same values does not cost a
  // new context record.
  if (m_context.opbBorder.aThickness == coefficient1 && m_context.opbBorder.bThickness == coefficient2) return;
  m_context.opbBorder.aThickness = coefficient1;
  m_context.opbBorder.bThickness = coefficient2;
  InvalidateContext();
}

int32_t S3DRenderBuffer::SetOptionalFeature(int32_t feature, int32_t param1, const void* pParam2,
                                            uint32_t sizeOfParam2) {
  // Returns 0 for a handled feature, 1 for an unknown one and 3 when a parameter block is missing
  // or too short. The two helpers below invalidate the context only if the value differs.
  auto store = [this](int32_t& member, int32_t value) {
    if (member == value) return;
    member = value;
    InvalidateContext();
  };
  auto storeFloat = [this](float& member, const void* p, uint32_t size) {
    // A missing pointer or a size other than 4 leaves the member alone, and the calling case still
    // returns 0.
    if (size != 4 || !p) return;
    float value;
    std::memcpy(&value, p, 4);
    if (member == value) return;
    member = value;
    InvalidateContext();
  };
  switch (feature) {
    case featureOffsetBorder: {
      if (!pParam2 || sizeOfParam2 < sizeof(OffsetBorderParam)) return 3;
      OffsetBorderParam border;
      // The parameter is copied out bytewise because an untyped pointer need not be aligned for
      // the struct.
      std::memcpy(&border, pParam2, sizeof(border));
      SetOffsetBorderColor(border.rgbBorder);
      SetOffsetBorderCoefficient(border.aThickness, border.bThickness);
      return 0;
    }
    case featureFaceCulling:
      store(m_context.faceCulling, param1);
      return 0;
    case featureDepthMask:
      store(m_context.depthMask, param1);
      return 0;
    case 5:
      store(m_context.blendOp, param1);
      return 0;
    case featureContextSet: {
      if (!pParam2 || sizeOfParam2 < sizeof(OptionalContextSet)) return 3;
      OptionalContextSet set;
      std::memcpy(static_cast<void*>(&set), pParam2, sizeof(set));
      // The mask says which members of the block count; the others are ignored and keep their
      // present values in m_context.
      const uint32_t mask = set.nOptionMask;
      OptionalContextSet& c = m_context;
      bool changed = false;
      if ((mask & optionShadingFlag) && c.nShadingFlags != set.nShadingFlags) {
        c.nShadingFlags = set.nShadingFlags;
        changed = true;
      }
      if ((mask & optionCustomShader) && c.pShader != set.pShader) {
        // Through the shader table, as an attached shader.
        AttachCustomShader(set.pShader);
        changed = true;
      }
      if (mask & optionBorderParam) {
        const bool differs = c.opbBorder.rgbBorder != set.opbBorder.rgbBorder ||
                             c.opbBorder.aThickness != set.opbBorder.aThickness ||
                             c.opbBorder.bThickness != set.opbBorder.bThickness;
        // The border is stored in any case, but counts as a change only while the flag that draws
        // it is set. The shading flags were taken over above, so this tests the new ones. Setting
        // that flag later is itself a change and brings the stored border into a new record.
        c.opbBorder = set.opbBorder;
        if (differs && (c.nShadingFlags & kShadingDrawOffsetBorder)) changed = true;
      }
      auto take = [&changed](auto& member, const auto& value) {
        if (member != value) {
          member = value;
          changed = true;
        }
      };
      if (mask & optionFaceCulling) take(c.faceCulling, set.faceCulling);
      if (mask & optionDepthMask) take(c.depthMask, set.depthMask);
      if (mask & optionBlendOp) take(c.blendOp, set.blendOp);
      if (mask & optionPointSize) take(c.pointSize, set.pointSize);
      if (mask & optionLineWidth) take(c.lineWidth, set.lineWidth);
      // One invalidation at the end covers all members taken over from the block.
      if (changed) InvalidateContext();
      return 0;
    }
    case featureOrderPriority:
      m_nOrderPriority = static_cast<uint32_t>(param1);
      // Also written to the node, because PopTransformation reads the priority back from the node
      // it returns to.
      if (m_pCurrent) m_pCurrent->priority = m_nOrderPriority;
      return 0;
    case 8:
      storeFloat(m_context.pointSize, pParam2, sizeOfParam2);
      return 0;
    case 9:
      storeFloat(m_context.lineWidth, pParam2, sizeOfParam2);
      return 0;
    default:
      return 1;
  }
}

int32_t S3DRenderBuffer::GetOptionalFeature(int32_t feature, int32_t, void* pParam2, uint32_t sizeOfParam2) {
  // Integers and float bit patterns share this one word, so a single size check and copy serves
  // all the 4-byte features. The border has its own copy, and a context set cannot be read back:
  // it gives 1.
  uint32_t word = 0;
  switch (feature) {
    case featureOffsetBorder:
      if (!pParam2 || sizeOfParam2 < sizeof(OffsetBorderParam)) return 3;
      std::memcpy(pParam2, &m_context.opbBorder, sizeof(OffsetBorderParam));
      return 0;
    case featureFaceCulling:
      word = static_cast<uint32_t>(m_context.faceCulling);
      break;
    case featureDepthMask:
      word = static_cast<uint32_t>(m_context.depthMask);
      break;
    case 5:
      word = static_cast<uint32_t>(m_context.blendOp);
      break;
    case featureOrderPriority:
      word = m_nOrderPriority;
      break;
    case 8:
      word = FloatBits(m_context.pointSize);
      break;
    case 9:
      word = FloatBits(m_context.lineWidth);
      break;
    default:
      return 1;
  }
  // The size must be exactly 4 here, while the border block accepts a larger buffer.
  if (!pParam2 || sizeOfParam2 != 4) return 3;
  std::memcpy(pParam2, &word, 4);
  return 0;
}

// ---- transformation stack ----

S3DRenderBuffer::TransformNode* S3DRenderBuffer::TakeNode() {
  // Nodes are reset when taken and not when put back, so a popped node stays readable on the free
  // list and keeps its uniform map until it is reused. Null means the heap gave no memory.
  TransformNode* node = m_pFreeNodes;
  if (node) {
    m_pFreeNodes = node->pLink;
    ResetNode(node);
    return node;
  }
  node = new TransformNode;
  if (node) FreshNode(node);
  return node;
}

S3DRenderBuffer::TransformNode* S3DRenderBuffer::CurrentOrNewNode() {
  // The bottom node is made lazily by the first matrix or uniform call. Until then the stack is
  // empty and entries carry no transform.
  if (!m_pCurrent) m_pCurrent = TakeNode();
  return m_pCurrent;
}

void S3DRenderBuffer::SetMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color,
                                              int32_t transparency) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  TransformNode* node = CurrentOrNewNode();
  if (!node) return;
  node->matrix = mat;
  node->offset = pos;
  // Without a color the node keeps the one it has; the other values are replaced outright.
  if (color) node->color = *color;
  // The cast to unsigned makes a negative value very large, so -1 ends at 256 just like anything
  // above the range.
  node->transparency = std::min(static_cast<uint32_t>(transparency), kTransparencyMax);
  // Forces a new transform record for the next entry, while entries already recorded keep the old
  // one.
  node->pRecord = nullptr;
}

void S3DRenderBuffer::AppendMatrixTransformation(const S3DMatrix& mat, const S3DVector& pos, const S3DColor* color,
                                                 int32_t transparency) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (!m_pCurrent) {
    // Takes m_lock a second time on this thread, so the lock must be recursive.
    SetMatrixTransformation(mat, pos, color, transparency);
    return;
  }
  TransformNode* node = m_pCurrent;
  // The new offset must pass through the matrix as it was before the multiplication: the result
  // maps x to M * (mat * x + pos) + offset, which is (M * mat) * x + (M * pos + offset).
  const S3DVector moved = node->matrix * pos;
  node->offset = moved + node->offset;
  node->matrix *= mat;
  if (color) node->color *= *color;
  const uint32_t t = std::min(static_cast<uint32_t>(transparency), kTransparencyMax);
  // Multiplies the opacities, that is 256 minus each transparency. Two layers of 128 give 256 -
  // ((128 * 128) >> 8) = 192; 0 leaves the other value as it is, and 256 on either side gives 256.
  node->transparency = kTransparencyMax - (((kTransparencyMax - t) * (kTransparencyMax - node->transparency)) >> 8);
  node->pRecord = nullptr;
}

void S3DRenderBuffer::GetMatrixTransformation(S3DMatrix& mat, S3DVector& pos, S3DColor& color,
                                              int32_t& transparency) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (!m_pCurrent) {
    mat.SetIdentity();
    pos = S3DVector{};
    color = kNodeDefaultColor;
    transparency = 0;
    return;
  }
  mat = m_pCurrent->matrix;
  pos = m_pCurrent->offset;
  color = m_pCurrent->color;
  transparency = static_cast<int32_t>(m_pCurrent->transparency);
}

int32_t S3DRenderBuffer::PushTransformation() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  TransformNode* node = TakeNode();
  if (!node) return 1;
  node->pLink = m_pCurrent;
  // Keeps the context as it is at the push; the matching pop puts this copy back.
  node->context = m_context;
  node->fContextSaved = 1;
  if (TransformNode* top = m_pCurrent) {
    // A lazily made bottom node has no saved context yet. It gets one at the first push above it,
    // and later pushes leave it alone; ResetTransformation restores that copy.
    if (!top->fContextSaved) {
      top->context = m_context;
      top->fContextSaved = 1;
    }
    // The priority is parked in the lower node, since a pop reads it from there.
    top->priority = m_nOrderPriority;
    node->matrix = top->matrix;
    node->offset = top->offset;
    node->color = top->color;
    node->transparency = top->transparency;
    node->priority = top->priority;
    // The cached snapshots are inherited, so entries before and after the push share records until
    // a setter drops the pointers in the new node.
    node->pRecord = top->pRecord;
    node->pContextRecord = top->pContextRecord;
    node->pUniformTable = top->pUniformTable;
    node->countUniform = top->countUniform;
    if (top->pUniformMap && top->pUniformMap->GetLength()) {
      // The map is copied value by value, because uniforms set after the push must not show in the
      // lower node. The table built from it can be shared, as it is not modified once built.
      node->pUniformMap = NewUniformMap();
      if (node->pUniformMap) {
        for (uint32_t i = 0; i < top->pUniformMap->GetLength(); ++i) {
          const S3DShaderUniformValue* v = top->pUniformMap->GetValueAt(i);
          S3DShaderUniformValue* copy = v ? new S3DShaderUniformValue(*v) : nullptr;
          if (copy) node->pUniformMap->SetAs(top->pUniformMap->GetTagAt(i).GetString(), copy);
        }
      }
    }
  }
  m_pCurrent = node;
  return 0;
}

int32_t S3DRenderBuffer::PopTransformation() {
  // A quick test without the lock; it is repeated under the lock because another thread may have
  // popped the last node meanwhile.
  if (!m_pCurrent) return 1;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  TransformNode* node = m_pCurrent;
  if (!node) return 1;
  m_pCurrent = node->pLink;
  node->pLink = m_pFreeNodes;
  m_pFreeNodes = node;
  if (m_pCurrent) {
    // The popped node is already on the free list, but its contents stay until TakeNode resets it.
    // Popping the last node skips this block, so the context and priority then stay as they are.
    m_context = node->context;
    m_nOrderPriority = m_pCurrent->priority;
  }
  return 0;
}

int32_t S3DRenderBuffer::ResetTransformation() {
  if (!m_pCurrent) return 0;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  TransformNode* bottom = m_pCurrent;
  if (!bottom) return 0;
  while (bottom->pLink) bottom = bottom->pLink;
  m_context = bottom->context;
  m_nOrderPriority = bottom->priority;
  // Splices the whole stack onto the free list in one step: the bottom links to the old free nodes
  // and the old top becomes the new head. The state must be read from the bottom node, not from
  // the top.
  bottom->pLink = m_pFreeNodes;
  m_pFreeNodes = m_pCurrent;
  m_pCurrent = nullptr;
  return 0;
}

// ---- uniforms ----

void S3DRenderBuffer::SetCustomShaderUniform(const char16_t* idUniform, int32_t type, const void* pData,
                                             uint32_t count) {
  if (!idUniform) return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  TransformNode* node = CurrentOrNewNode();
  if (!node) return;
  if (!node->pUniformMap) node->pUniformMap = NewUniformMap();
  if (!node->pUniformMap) return;
  // A null pointer or a count beyond the signed range stores nothing, but the cached snapshots are
  // dropped either way.
  if (count <= 0x7FFFFFFFu && pData)
    node->pUniformMap->SetUniform(idUniform, type, pData, static_cast<int32_t>(count));
  // Both caches must go, since the context record points to the uniform table. The next entry
  // copies the map again, and earlier entries keep the values they were recorded with.
  node->pContextRecord = nullptr;
  node->pUniformTable = nullptr;
  node->countUniform = 0;
}

void S3DRenderBuffer::KeepCustomShaderUniformObject(const char16_t* idUniform, const MGLImageObject* image,
                                                    MSystem::SObject* keeper) {
  if (!idUniform) return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  S3DShaderUniformValue* value = m_pCurrent && m_pCurrent->pUniformMap ? m_pCurrent->pUniformMap->FindValue(idUniform)
                                                                       : nullptr;
  // The keeper is attached only to a single texture whose stored pointer still equals image, so a
  // uniform that was overwritten in the meantime does not get the keeper of another image.
  if (!value || !S3DShaderUniformValue::IsTextureType(value->GetType()) || value->GetCount() != 1 ||
      !value->GetData())
    return;
  const MGLImageObject* held = nullptr;
  std::memcpy(&held, value->GetData(), sizeof held);
  if (held == image) value->SetKeeper(keeper);
}

void S3DRenderBuffer::ResetCustomShaderUniform() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  if (!m_pCurrent) return;
  // Only the current node loses its uniforms; lower nodes have maps of their own and show them
  // again after a pop.
  DeleteUniformMap(m_pCurrent->pUniformMap);
  m_pCurrent->pUniformMap = nullptr;
  m_pCurrent->pContextRecord = nullptr;
  m_pCurrent->pUniformTable = nullptr;
  m_pCurrent->countUniform = 0;
}

// ---- snapshots ----

void S3DRenderBuffer::AttachSnapshots(RenderEntry* entry) {
  // Must run under m_lock, as both callers do, since it fills caches in the node and carves
  // scratch memory.
  TransformNode* node = m_pCurrent;
  if (!node) {
    entry->pTransform = nullptr;
    // Without a node there is nowhere to cache a record, so each such entry gets its own. It has
    // no uniforms, because those live in nodes.
    auto* record = static_cast<ContextRecord*>(Carve(sizeof(ContextRecord)));
    if (record) {
      record->state = m_context;
      // A record without a custom shader stores 0, not the index 0 to 3 that the flags gave; that
      // index goes into the sort key instead.
      record->shaderIndex = m_context.pShader ? m_nShaderIndex : 0;
    }
    entry->pContext = record;
    return;
  }
  // One transform record serves every entry added under this node until the matrix is set or
  // appended to.
  if (!node->pRecord) {
    auto* record = static_cast<TransformRecord*>(Carve(sizeof(TransformRecord)));
    if (record) {
      record->matrix = node->matrix;
      record->offset = node->offset;
      record->color = node->color;
      record->transparency = node->transparency;
      record->priority = node->priority;
      record->context = node->context;
    }
    node->pRecord = record;
  }
  entry->pTransform = node->pRecord;
  if (!node->pUniformTable && node->pUniformMap && node->pUniformMap->GetLength()) {
    const S3DShaderUniformTable& map = *node->pUniformMap;
    // Values in use are counted first, so the table can be carved as one block of the right size.
    uint32_t used = 0;
    for (uint32_t i = 0; i < map.GetLength(); ++i)
      if (map.GetValueAt(i) && map.GetValueAt(i)->GetCount() != 0) ++used;
    auto* table = used ? static_cast<UniformRecord*>(Carve(uint64_t{used} * sizeof(UniformRecord))) : nullptr;
    uint32_t k = 0;
    for (uint32_t i = 0; table && i < map.GetLength(); ++i) {
      const S3DShaderUniformValue* v = map.GetValueAt(i);
      if (!v || v->GetCount() == 0) continue;
      const char16_t* name = map.GetTagAt(i).GetString();
      const size_t length = NameLength(name) + 1;
      // Computed in 64 bits so that a large count cannot wrap; three elements of type 7 take 192
      // bytes.
      const uint64_t bytes = uint64_t{UniformElementSize(v->GetType())} * static_cast<uint32_t>(v->GetCount());
      auto* nameCopy = static_cast<char16_t*>(Carve(length * sizeof(char16_t)));
      void* data = Carve(bytes);
      // A value whose name or data found no room is left out. k then stays below used, and
      // countUniform takes k so that readers do not run into the unfilled tail.
      if (!nameCopy || (!data && bytes)) continue;
      std::memcpy(nameCopy, name, length * sizeof(char16_t));
      if (bytes) std::memcpy(data, v->GetData(), static_cast<size_t>(bytes));
      table[k++] = UniformRecord{nameCopy, v->GetType(), data, static_cast<uint32_t>(v->GetCount())};
    }
    node->pUniformTable = table;
    node->countUniform = k;
  }
  if (!node->pContextRecord) {
    ContextRecord* last = m_pLastContext;
    const uint32_t shaderIndex = m_context.pShader ? m_nShaderIndex : 0;
    // Neighbouring entries with the same state share one record even across nodes. Uniform tables
    // are compared by address, so equal values copied twice count as different.
    if (last && last->state.IsEqual(m_context) && last->shaderIndex == shaderIndex &&
        last->pUniforms == node->pUniformTable && last->countUniform == node->countUniform) {
      node->pContextRecord = last;
    } else {
      auto* record = static_cast<ContextRecord*>(Carve(sizeof(ContextRecord)));
      if (record) {
        record->state = m_context;
        record->pUniforms = node->pUniformTable;
        record->countUniform = node->countUniform;
        record->shaderIndex = shaderIndex;
        m_pLastContext = record;
      }
      node->pContextRecord = record;
    }
  }
  entry->pContext = node->pContextRecord;
}

// ---- recording ----

S3DRenderBuffer::RenderEntry* S3DRenderBuffer::NewEntry(S3DMaterial* material, uint32_t nFlags, int32_t type,
                                                        uint32_t countIndex, uint32_t countVertex) {
  // The entry is carved before its arrays, which lets callers undo the whole recording by
  // rewinding the scratch memory to it.
  auto* entry = static_cast<RenderEntry*>(Carve(sizeof(RenderEntry)));
  if (!entry) return nullptr;
  entry->typePrimitive = type;
  entry->nFlags = nFlags;
  entry->fEnabled = 1;
  entry->countIndex = countIndex;
  entry->capacityIndex = countIndex;
  entry->countVertex = countVertex;
  entry->pMaterial = material ? material : m_pDefaultMaterial;
  entry->nSubMeshSelector = -1;
  entry->fpSubMeshDensity = 4.0f;
  return entry;
}

void S3DRenderBuffer::AppendEntry(RenderEntry* entry) {
  m_entries.Add(entry);
  m_fBoundsValid = 0;
  // A fence entry publishes itself and everything before it. Flush sorts only from m_nPublished
  // on, so no later entry can be sorted ahead of it.
  if (entry->nFlags & renderFenceOrder) m_nPublished = m_entries.GetLength();
}

int32_t S3DRenderBuffer::AddIndexedTriangleList(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                                                uint32_t countVertex, const S4DFloatVector* vVertex,
                                                const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                                                const S3DColor* color, const uint32_t* pIndex) {
  // The largest accepted count is 1431655765, whose triple is exactly 0xFFFFFFFF; one more would
  // wrap to a small index count.
  if (countTriangle > 0xFFFFFFFFu / 3) return 3;
  return AddIndexedPrimitive(material, nFlags, primitiveTriangle, 3 * countTriangle, countVertex, vVertex, vNormal,
                             vUV, color, pIndex);
}

int32_t S3DRenderBuffer::AddTriangleStrip(S3DMaterial* material, uint32_t nFlags, uint32_t countTriangle,
                                          const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                          const S2DFloatVector* vUV, const S3DColor* color) {
  // A strip of n triangles needs n + 2 vertices, so 5 triangles take 7, and the limit keeps that
  // sum within 32 bits.
  if (countTriangle > 0xFFFFFFFDu) return 3;
  return AddIndexedPrimitive(material, nFlags, primitiveTriangleStrip, countTriangle + 2, countTriangle + 2, vVertex,
                             vNormal, vUV, color, nullptr);
}

int32_t S3DRenderBuffer::AddIndexedPrimitive(S3DMaterial* material, uint32_t nFlags, int32_t typePrimitive,
                                             uint32_t countIndex, uint32_t countVertex, const S4DFloatVector* vVertex,
                                             const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                                             const S3DColor* color, const uint32_t* pIndex) {
  if (typePrimitive < 0 || typePrimitive > 5 || !vVertex) return 3;
  if (pIndex) {
    // Every index is checked before any memory is carved or anything flushed, so a refused list
    // leaves the buffer unchanged.
    for (uint32_t i = 0; i < countIndex; ++i)
      if (pIndex[i] >= countVertex) return 3;
  } else if (countIndex > countVertex) {
    return 3;
  }
  // Comes after the checks: with no vertices, any index has already been refused with 3, so what
  // gets here is an empty list, accepted without an entry.
  if (countVertex == 0) return 0;
  // Entries recorded so far are sorted and published first, so that they stay ahead of the fence
  // entry.
  if (nFlags & renderFenceOrder) Flush();
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  void* mark = nullptr;
  RenderEntry* entry = NewEntry(material, nFlags, typePrimitive, countIndex, countVertex);
  mark = entry;
  const uint64_t v = countVertex;
  bool ok = entry != nullptr;
  if (ok) {
    const uint32_t per = static_cast<uint32_t>(GetPrimitiveVertexCount(typePrimitive));
    // With indices the count is whole groups of per; without them it follows the vertex count, so
    // a strip of 5 vertices has 3 primitives.
    entry->countPrimitive = pIndex ? countIndex / per : PrimitiveCount(typePrimitive, countVertex);
    ok = (entry->pvVertex = static_cast<S4DFloatVector*>(Carve(v * 16))) != nullptr;
    // Normals, like colors below, get room when the caller passes them or when a flag asks for
    // them to be filled in later.
    if (ok && (vNormal || (nFlags & renderAutoNormal)))
      ok = (entry->pvNormal = static_cast<S4DFloatVector*>(Carve(v * 16))) != nullptr;
    if (ok && vUV) ok = (entry->pvUVMap = static_cast<S2DFloatVector*>(Carve(v * 8))) != nullptr;
    if (ok && (color || (nFlags & renderAutoColor)))
      ok = (entry->pColor = static_cast<S3DColor*>(Carve(v * 8))) != nullptr;
    if (ok && pIndex && countIndex) {
      ok = (entry->pIndex = static_cast<uint32_t*>(Carve(uint64_t{countIndex} * 4))) != nullptr;
      if (ok) std::memcpy(entry->pIndex, pIndex, size_t{countIndex} * 4);
    }
    if (ok && (nFlags & renderAutoTexAxis)) {
      ok = (entry->pvTexAxisU = static_cast<S4DFloatVector*>(Carve(v * 16))) != nullptr &&
           (entry->pvTexAxisV = static_cast<S4DFloatVector*>(Carve(v * 16))) != nullptr;
    }
  }
  if (ok) {
    for (int k = 0; k < 4; ++k) {
      // All four sub index lists start out as the full list.
      entry->pSubIndex[k] = entry->pIndex;
      entry->countSubIndex[k] = countIndex;
    }
    // A refused entry keeps its memory: the snapshots made for it are
    // cached in the node and may serve the next entry.
    if (!AddEntryData(entry, vVertex, vNormal, vUV, color)) return 1;
    AppendEntry(entry);
    return 0;
  }
  // Frees the entry and all arrays carved after it. No snapshot has been attached at this point,
  // so no node points into the released memory.
  if (mark) m_scratch.RewindTo(mark);
  return 1;
}

bool S3DRenderBuffer::AddEntryData(RenderEntry* entry, const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                   const S2DFloatVector* vUV, const S3DColor* color) {
  // The box, normals and depth sample need the entry's own vertex copy, so that is filled first.
  SetEntryVertexData(entry, vVertex, vNormal, vUV, color);
  AttachSnapshots(entry);
  const uint32_t n = entry->countVertex;
  S3DFloatVector average;
  if (n && entry->pvVertex) {
    const S4DFloatVector* p = entry->pvVertex;
    const S4DFloatVector& a = p[0];
    const S4DFloatVector& b = p[n / 4];
    const S4DFloatVector& c = p[n / 2];
    // Four evenly spread vertices stand in for the whole list; for n = 10 they are 0, 2, 5 and 7.
    // The 64-bit product keeps 3 * n from wrapping.
    const S4DFloatVector& d = p[3 * uint64_t{n} / 4];
    average = S3DFloatVector{(a.x + b.x + c.x + d.x) * 0.25f, (a.y + b.y + c.y + d.y) * 0.25f,
                             (a.z + b.z + c.z + d.z) * 0.25f};
  }
  double depth = average.z;
  if (const TransformRecord* t = entry->pTransform) {
    const S3DVector q = t->matrix * S3DVector{average.x, average.y, average.z} + t->offset;
    // Only the third row of the view matrix is needed, since depth is the z of the transformed
    // point. Without a transform record the plain z of the average is used.
    depth = q.x * m_viewMatrix.m[2][0] + q.y * m_viewMatrix.m[2][1] + q.z * m_viewMatrix.m[2][2];
  }
  SetEntrySortKey(entry, static_cast<float>(depth));
  return true;
}

void S3DRenderBuffer::SetEntryVertexData(RenderEntry* entry, const S4DFloatVector* vVertex,
                                         const S4DFloatVector* vNormal, const S2DFloatVector* vUV,
                                         const S3DColor* color) {
  const uint32_t n = entry->countVertex;
  if (vVertex) {
    // A caller may edit the entry's own array and pass it back; then nothing is copied, but the
    // box and sphere are still computed anew.
    if (vVertex != entry->pvVertex && entry->pvVertex) std::memcpy(entry->pvVertex, vVertex, size_t{n} * 16);
    CalcBox(entry->vBoxMin, entry->vBoxMax, entry->pvVertex, n);
    const S3DFloatVector& mx = entry->vBoxMax;
    const S3DFloatVector& mn = entry->vBoxMin;
    // Each side is halved before adding, so that two very large coordinates of the same sign do
    // not overflow.
    entry->vCenter = S3DFloatVector{mx.x * 0.5f + mn.x * 0.5f, mx.y * 0.5f + mn.y * 0.5f, mx.z * 0.5f + mn.z * 0.5f};
    // The distance from the centre to a box corner: a box of 2 by 2 by 2 gives about 1.73.
    entry->fpRadius = static_cast<float>(
        S3DFloatVector{mx.x - entry->vCenter.x, mx.y - entry->vCenter.y, mx.z - entry->vCenter.z}.Length());
    entry->fDeformChanged = 1;
    m_fBoundsValid = 0;
  }
  if (vNormal) {
    if (vNormal != entry->pvNormal && entry->pvNormal) std::memcpy(entry->pvNormal, vNormal, size_t{n} * 16);
    entry->fDeformChanged = 1;
  }
  if (vUV && vUV != entry->pvUVMap && entry->pvUVMap) std::memcpy(entry->pvUVMap, vUV, size_t{n} * 8);
  if (color) {
    if (color != entry->pColor && entry->pColor) std::memcpy(entry->pColor, color, size_t{n} * 8);
  } else if (entry->pColor) {
    // Room was reserved for colors but none were passed, so each vertex gets the same fixed color,
    // and the flag is cleared as the array is now filled.
    for (uint32_t i = 0; i < n; ++i) entry->pColor[i] = S3DColor{0xFFFFFFFF, 0};
    entry->nFlags &= ~renderAutoColor;
  }
  // Has to follow the position copy, as the normals are computed for the entry as it now stands.
  if (entry->nFlags & renderAutoNormal) ComputeNormals(entry);
  if ((entry->nFlags & renderAutoTexAxis) && vUV && entry->pvTexAxisU && entry->pvTexAxisV && entry->pvVertex) {
    const int32_t type = entry->typePrimitive;
    const bool indexed = type == 4 && entry->pIndex;
    const bool strip = type == 5 && !entry->pIndex;
    // Texture axes are built only for an indexed list of type 4 or a strip without indices. The
    // strip has n - 2 triangles, and for anything else, or if Build fails, the arrays stay as they
    // were.
    const uint32_t triangles = indexed ? entry->countIndex / 3 : (n >= 2 ? n - 2 : 0);
    if ((indexed || strip) &&
        m_tangentWork.Build(type, triangles, n, entry->pvVertex, entry->pvUVMap, indexed ? entry->pIndex : nullptr)) {
      std::memcpy(entry->pvTexAxisU, m_tangentWork.m_tangents.GetData(), size_t{n} * 16);
      std::memcpy(entry->pvTexAxisV, m_tangentWork.m_bitangents.GetData(), size_t{n} * 16);
    }
  }
}

void S3DRenderBuffer::SetEntrySortKey(RenderEntry* entry, float depth) {
  const uint32_t b = FloatBits(depth);
  // Read as unsigned, the key falls as depth rises, so greater depths come first: 2.0 gives
  // 0x3FFFFFFF, 1.0 gives 0x407FFFFF, and -1.0 keeps 0xBF800000, which sorts after both.
  entry->nDepthKey = static_cast<int32_t>(b) >= 0 ? (b ^ 0x7FFFFFFFu) : b;
  const uint64_t m = reinterpret_cast<uintptr_t>(entry->pMaterial);
  uint64_t h = m;
  // A vertex buffer entry also mixes in its buffer and first mesh, so that draws of the same
  // buffer range tend to fall together.
  if (entry->typePrimitive == -1) {
    const uint64_t v = reinterpret_cast<uintptr_t>(entry->pVertexBuffer);
    const uint64_t k = m ^ (m << 8);
    h = (((v >> 8) ^ k ^ v) & 0x00FF00FFu) ^ static_cast<uint32_t>(entry->iFirstMesh) ^ k;
  }
  const uint32_t hash = static_cast<uint32_t>((h ^ (h >> 16)) & 0xFFFF);
  // Layout of the state key: priority in bits 28 to 31, the two depth buffer flags in 27 and 26, H
  // in 24 and 25, shader index in 16 to 23 and the hash below. Priorities are cut to 4 bits, so 16
  // counts as 0.
  const uint32_t P = (m_nOrderPriority & 0xF) << 28;
  const uint32_t S = (m_nShaderIndex & 0xFF) << 16;
  if (!entry->pMaterial) {
    entry->nStateKey = P | S | hash;
    return;
  }
  const uint64_t F = entry->pMaterial->SurfaceAttribute().flagsShading;
  const uint32_t H = static_cast<uint32_t>((F >> 20) & 3);
  const bool noZSort = (F & kShadingHintNoZSort) != 0;
  if (F & (kShadingNoZBuffer | kShadingZBufferNoWrite)) {
    const uint32_t bit = (F & kShadingNoZBuffer) ? (1u << 27) : (1u << 26);
    // Shader and hash are normally left out here, so entries of one priority, flag and H get equal
    // state keys and are not grouped by material. With noZSort they are put back.
    entry->nStateKey = P | bit | (H << 24) | (noZSort ? (S | hash) : 0);
    return;
  }
  // For H of 2 or 3 a constant replaces the hash, so materials tie within one shader. Otherwise
  // priority 4, H 1, shader 5 and hash 0x1234 give 0x41051234.
  const uint32_t low = (H >= 2 && !noZSort) ? 0x00FFu : hash;
  entry->nStateKey = P | (H << 24) | S | low;
}

void S3DRenderBuffer::SortEntries(RenderEntry** entries, uint32_t count) {
  if (!entries || count < 2) return;
  // The sort is stable, so entries with equal keys keep the order in which they were recorded.
  std::stable_sort(entries, entries + count,
                   [](const RenderEntry* a, const RenderEntry* b) { return a->SortKey() < b->SortKey(); });
}

int32_t S3DRenderBuffer::AddVertexBuffer(S3DMaterial* material, uint32_t nFlags, S3DVertexBufferInterface* vb,
                                         int32_t iFirst, int32_t iEnd, int32_t nInstancing,
                                         const S4DFloatMatrix* pMatrixInstance, const S3DColor* pColorInstance) {
  if (!vb) return 3;
  if (nFlags & renderFenceOrder) Flush();
  // A negative end means up to the last mesh.
  if (iEnd < 0) iEnd = static_cast<int32_t>(vb->GetMeshCount());
  // Bounding sphere of the mesh range, merged sphere by sphere. It is asked
  // of vb before this buffer's lock is taken: a thread recording into vb
  // with a reference to this buffer takes the two locks the other way.
  bool first = true;
  S3DFloatVector c;
  float R = 0.0f;
  // The range is clamped for the sphere only; the entry below stores iFirst and iEnd without this
  // clamping.
  const int32_t last = std::min(iEnd, static_cast<int32_t>(std::min<uint32_t>(vb->GetMeshCount(), 0x7FFFFFFF)));
  for (int32_t m = std::max(iFirst, 0); m < last; ++m) {
    MeshInfo info{};
    vb->GetMeshInfoAt(info, m, 0);
    if (first) {
      c = info.vCenter;
      R = info.fpRadius;
      first = false;
      continue;
    }
    const S3DFloatVector d{info.vCenter.x - c.x, info.vCenter.y - c.y, info.vCenter.z - c.z};
    const float e = static_cast<float>(d.Length());
    const float r = info.fpRadius;
    // Both spheres are measured along the line through their centres, with the current centre at
    // 0. For R = 1, e = 4 and r = 1 the edges are 5 and -1, giving radius 3 and a centre moved by
    // 2. A sphere that lies inside the other changes nothing.
    const float farEdge = std::max(e + r, R);
    const float nearEdge = std::min(-R, e - r);
    R = (farEdge - nearEdge) * 0.5f;
    // With equal centres there is no direction to move in and the division by e must be avoided;
    // the radius has already become the larger of the two.
    if (e > 0.0f) {
      const float k = (farEdge + nearEdge) * 0.5f / e;
      c = S3DFloatVector{c.x + d.x * k, c.y + d.y * k, c.z + d.z * k};
    }
  }
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // The type -1 marks an entry that draws a vertex buffer; SetEntrySortKey tests for it.
  RenderEntry* entry = NewEntry(material, nFlags, -1, 0, 0);
  if (!entry) return 1;
  // Undoes the default material that NewEntry puts in for null, so null stays visible in the entry
  // and takes the branch without a material in the sort key.
  entry->pMaterial = material;
  entry->pVertexBuffer = vb;
  entry->iFirstMesh = iFirst;
  entry->iEndMesh = iEnd;
  if (nInstancing > 0) {
    entry->countInstance = static_cast<uint32_t>(nInstancing);
    const uint64_t n = static_cast<uint32_t>(nInstancing);
    if (pMatrixInstance) {
      entry->pInstanceMatrix = static_cast<S4DFloatMatrix*>(Carve(n * sizeof(S4DFloatMatrix)));
      if (!entry->pInstanceMatrix) {
        // Rewinding to the entry also frees an instance array carved after it, and the entry is
        // not in the list yet.
        m_scratch.RewindTo(entry);
        return 1;
      }
      std::memcpy(static_cast<void*>(entry->pInstanceMatrix), pMatrixInstance, n * sizeof(S4DFloatMatrix));
    }
    if (pColorInstance) {
      entry->pInstanceColor = static_cast<S3DColor*>(Carve(n * sizeof(S3DColor)));
      if (!entry->pInstanceColor) {
        m_scratch.RewindTo(entry);
        return 1;
      }
      std::memcpy(entry->pInstanceColor, pColorInstance, n * sizeof(S3DColor));
    }
  }
  AttachSnapshots(entry);
  if (entry->pTransform) {
    const S3DVector& o = entry->pTransform->offset;
    c = S3DFloatVector{static_cast<float>(c.x + o.x), static_cast<float>(c.y + o.y), static_cast<float>(c.z + o.z)};
  }
  entry->vCenter = c;
  entry->fpRadius = R;
  const double z = m_viewMatrix.m[2][0] * c.x + m_viewMatrix.m[2][1] * c.y + m_viewMatrix.m[2][2] * c.z;
  // The key uses the centre depth less the radius, so a sphere at 10 with radius 3 sorts as depth
  // 7.
  SetEntrySortKey(entry, static_cast<float>(z - R));
  AppendEntry(entry);
  return 0;
}

int32_t S3DRenderBuffer::Flush() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  const uint32_t count = m_entries.GetLength();
  // Entries before m_nPublished may already have been read, so only the tail is sorted; without
  // m_fSortOnFlush it is published in recording order.
  if (m_fSortOnFlush && m_nPublished < count) {
    for (uint32_t i = m_nPublished; i < count; ++i) m_entries[i]->nFlags |= renderFenceOrder;
    if (count - m_nPublished >= 2) SortEntries(m_entries.GetData() + m_nPublished, count - m_nPublished);
  }
  m_nPublished = count;
  // Called with m_lock still held, so no entry can be added between publishing and this call.
  if (m_pDeviceBuffers) m_pDeviceBuffers->OnFlush(this);
  return 0;
}

// Takes over the object, which is held until m_owned is emptied. Both base addresses are compared
// below because this buffer can be passed in as either of them.
void S3DRenderBuffer::AddTemporaryObject(ZSLObject* object) {
  // The buffer cannot own itself: ClearBuffer would delete the buffer it
  // runs in.
  if (!object || object == static_cast<ZSLObject*>(static_cast<S3DRenderBufferInterface*>(this)) ||
      object == static_cast<ZSLObject*>(static_cast<S3DVertexVariantBuffer*>(this)))
    return;
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  m_owned.Add(object);
}

void S3DRenderBuffer::SetViewTransformation(const S3DMatrix& matrix, const S3DVector& offset) {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // Depth keys are computed when an entry is added, so a new view affects only entries recorded
  // after it.
  m_viewMatrix = matrix;
  m_viewOffset = offset;
}

bool S3DRenderBuffer::IsEmpty() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // Empty means that the read cursor has reached the end; entries already read may still be in the
  // list.
  return m_nReadCursor >= m_entries.GetLength();
}

// ---- readers of the current node ----

bool S3DRenderBuffer::GetCurrentFloatTransformation(S3DFloatMatrix& matrix, S3DFloatVector& offset) {
  if (!m_pCurrent) {
    matrix = S3DFloatMatrix();
    offset = S3DFloatVector{};
    return false;
  }
  // The node holds doubles, which are narrowed to float here. False tells the caller that there
  // was no node and that default values were written.
  matrix = S3DFloatMatrix(m_pCurrent->matrix);
  offset = S3DFloatVector{static_cast<float>(m_pCurrent->offset.x), static_cast<float>(m_pCurrent->offset.y),
                          static_cast<float>(m_pCurrent->offset.z)};
  return true;
}

uint32_t S3DRenderBuffer::GetCurrentTransparency() { return m_pCurrent ? m_pCurrent->transparency : 0; }

bool S3DRenderBuffer::GetCurrentColor(uint32_t& rgbMul, uint32_t& rgbAdd) {
  const S3DColor c = m_pCurrent ? m_pCurrent->color : kNodeDefaultColor;
  rgbMul = c.rgbMul;
  rgbAdd = c.rgbAdd;
  // True when the color differs from the default, so a caller can skip applying it otherwise.
  return !IsDefaultColor(c);
}

S3DRenderBuffer::TransformNode* S3DRenderBuffer::HasPushedTransformation() {
  MSystem::SCriticalSection::AutoLock lock(&m_lock);
  // Gives the node below the current one: null for an empty stack and also for a single node made
  // lazily by a setter.
  return m_pCurrent ? m_pCurrent->pLink : nullptr;
}

// ---- boxes ----

void S3DRenderBuffer::CalcBoxPlain(S3DFloatVector& min, S3DFloatVector& max, const S4DFloatVector* v, uint32_t n) {
  // An empty list gives a box of zero size at the origin rather than an inverted one.
  if (n == 0 || !v) {
    min = max = S3DFloatVector{};
    return;
  }
  float lo[3] = {v[0].x, v[0].y, v[0].z};
  float hi[3] = {v[0].x, v[0].y, v[0].z};
  for (uint32_t i = 1; i < n; ++i) {
    const float p[3] = {v[i].x, v[i].y, v[i].z};
    for (int k = 0; k < 3; ++k) {
      // Compared by key and not as floats, so that the result matches the SSE form even for signed
      // zeros and NaNs.
      if (FloatKey(p[k]) < FloatKey(lo[k])) lo[k] = p[k];
      if (FloatKey(p[k]) > FloatKey(hi[k])) hi[k] = p[k];
    }
  }
  min = S3DFloatVector{lo[0], lo[1], lo[2]};
  max = S3DFloatVector{hi[0], hi[1], hi[2]};
}

void S3DRenderBuffer::CalcBoxSSE(S3DFloatVector& min, S3DFloatVector& max, const S4DFloatVector* v, uint32_t n) {
  if (n == 0 || !v) {
    min = max = S3DFloatVector{};
    return;
  }
  // Integer keys b ^ ((b >> 31) & 0x7FFFFFFF) compared as signed words give
  // the order of the plain form; the key is its own inverse.
  const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF);
  auto key = [&magnitude](__m128i b) { return _mm_xor_si128(b, _mm_and_si128(_mm_srai_epi32(b, 31), magnitude)); };
  // Loads need no 16-byte alignment. The fourth component is carried through the comparisons as
  // well and dropped at the end.
  __m128i lo = key(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
  __m128i hi = lo;
  for (uint32_t i = 1; i < n; ++i) {
    const __m128i k = key(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)));
    const __m128i less = _mm_cmplt_epi32(k, lo);
    // Picks k where the mask is all ones and the old value elsewhere, for each component on its
    // own.
    lo = _mm_or_si128(_mm_and_si128(less, k), _mm_andnot_si128(less, lo));
    const __m128i greater = _mm_cmpgt_epi32(k, hi);
    hi = _mm_or_si128(_mm_and_si128(greater, k), _mm_andnot_si128(greater, hi));
  }
  alignas(16) float a[4], b[4];
  // Applying the key again turns the ordered integers back into the original float bits.
  _mm_store_si128(reinterpret_cast<__m128i*>(a), key(lo));
  _mm_store_si128(reinterpret_cast<__m128i*>(b), key(hi));
  min = S3DFloatVector{a[0], a[1], a[2]};
  max = S3DFloatVector{b[0], b[1], b[2]};
}

void S3DRenderBuffer::CalcBox(S3DFloatVector& min, S3DFloatVector& max, const S4DFloatVector* v, uint32_t n) {
  // Both forms give the same box bit for bit, so the processor test affects only speed; a change
  // to one must be made in the other.
  if (qlnGetEnabledProcessorType() & 8)
    CalcBoxSSE(min, max, v, n);
  else
    CalcBoxPlain(min, max, v, n);
}

}  // namespace MirelGL
