/*
 * Mirrors a render buffer's meshes into GL vertex and index buffers, with one GLResource record
 * per context. Notices from the render buffer reserve byte ranges in shared MeshSlots and mark
 * mesh ranges dirty in each record; nothing reaches GL until Commit runs for a context, grows its
 * buffers and uploads what is dirty. Offsets are common to all contexts, while index width,
 * interleaving and vertex arrays belong to the record. Deformed meshes may keep their morph and
 * bone data in a vertex texture instead. Locks are taken in the order render buffer, global, then
 * m_cs.
 */
#include "common/mirelgl/gl/mgl_opengl_vertex_buffer.h"

#include <cmath>
#include <cstring>

#include "common/mirelgl/gl/mgl_gl_check.h"
#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "system/s_trace.h"
#include "zsl/zsl_scoped_locks.h"

namespace MirelGL {

namespace gl = platform::gl;
using MSystem::SCriticalSection;
using Entry = S3DRenderBuffer::RenderEntry;

ZSL_IMPLEMENT_NAMED_CLASS(MGLOpenGLVertexBuffer, "MirelGL::MGLOpenGLVertexBuffer")

namespace {

// Rounds up, so 5 gives 8 and an exact power stays as it is; 0 gives 1. The result is capped at
// 2^31, the largest power a uint32_t holds.
uint32_t NextPowerOfTwo(uint64_t x) {
  uint64_t p = 1;
  while (p < x) p <<= 1;
  return p > 0x80000000u ? 0x80000000u : static_cast<uint32_t>(p);
}

// Rounds up, so 5 over 4 gives 2. A zero divisor gives 0 rather than a division fault.
uint32_t CeilDiv(uint64_t a, uint64_t b) { return b ? static_cast<uint32_t>((a + b - 1) / b) : 0; }

// Writes into the bound vertex or index buffer (target names which).
void SubData(gl::GLenum target, uint64_t offset, uint64_t bytes, const void* data) {
  // Callers lean on the null test: UploadMesh passes morph arrays a mesh may lack, and their fixed
  // places in the block are then simply not written.
  if (!bytes || !data) return;
  const auto at = static_cast<gl::GLintptr>(offset);
  const auto size = static_cast<gl::GLsizeiptr>(bytes);
  if (target == gl::ELEMENT_ARRAY_BUFFER)
    MGL_GL_CHECK(glBufferSubData(gl::ELEMENT_ARRAY_BUFFER, at, size, data));
  else
    MGL_GL_CHECK(glBufferSubData(gl::ARRAY_BUFFER, at, size, data));
}

// The context's byte count is 32 bits wide while capacities are 64, so the sum stops at the
// maximum instead of wrapping to a small number.
void AddSaturated(uint32_t& total, uint64_t bytes) {
  const uint64_t sum = uint64_t{total} + bytes;
  total = sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
}

// Stops at 0, since a total that was saturated earlier can be smaller than the bytes now given
// back.
void SubtractClamped(uint32_t& total, uint64_t bytes) {
  total = bytes < total ? static_cast<uint32_t>(total - bytes) : 0;
}

// One morph target's arrays: the record keeps every target's n elements one
// target after the other; a target without per-vertex weights has weight 1.
struct MorphArrays {
  // Each pointer is null when the mesh has no such array; otherwise it points at the target's
  // first vertex inside the mesh's own memory, so it lasts no longer than that memory.
  const S4DFloatVector* pvVertex;
  const S4DFloatVector* pvNormal;
  const S2DFloatVector* pvUVMap;
  const S3DColor* pColor;
  const S4DFloatVector* pvAxisX;
  const S4DFloatVector* pvAxisY;
  const float* pWeight;
};

// Target t starts t x countVertex elements in: with 100 vertices, target 2 begins at element 200.
// The product is taken in 64 bits so that many targets on a large mesh do not wrap. A target
// flagged in pTargetFullWeight gets a null pWeight even when the mesh is weighted.
MorphArrays MorphArraysOf(const Entry& mesh, uint32_t t) {
  const uint64_t at = uint64_t{t} * mesh.countVertex;
  const bool weighted = mesh.fPerVertexWeighted && mesh.pTargetWeight &&
                        !(mesh.pTargetFullWeight && mesh.pTargetFullWeight[t]);
  return {mesh.pvTargetVertex ? mesh.pvTargetVertex + at : nullptr,
          mesh.pvTargetNormal ? mesh.pvTargetNormal + at : nullptr,
          mesh.pvTargetUVMap ? mesh.pvTargetUVMap + at : nullptr,
          mesh.pTargetColor ? mesh.pTargetColor + at : nullptr,
          mesh.pvTargetAxisU ? mesh.pvTargetAxisU + at : nullptr,
          mesh.pvTargetAxisV ? mesh.pvTargetAxisV + at : nullptr,
          weighted ? mesh.pTargetWeight + at : nullptr};
}

// The render buffer's lock for a scope.
using BufferLock = ZSLLockHold<S3DRenderBuffer>;

// The back surface counts only while it is enabled, so its flag alone does not switch a material
// over.
bool UsesWideShading(const S3DMaterial* material) {
  if (!material) return false;
  if (material->SurfaceAttribute().flagsShading & 0x8000) return true;
  return material->IsEnabledBackSurfaceAttribute() && (material->BackSurfaceAttribute().flagsShading & 0x8000);
}

}  // namespace

// ---- Layout ----

MGLOpenGLVertexBuffer::VertexTextureLayout MGLOpenGLVertexBuffer::ComputeVertexTextureLayout(uint32_t n, uint32_t e,
                                                                                             uint32_t m, uint32_t b) {
  // Here n is the vertex count, e the extend words per vertex, m the morph targets and b the
  // bones. Worked example, followed below: n = 100, e = 4, m = 2, b = 10.
  VertexTextureLayout l;
  const uint32_t a = CeilDiv(e, 4);
  const uint64_t x = uint64_t{n} * a;
  // Counts a position and a normal array for each target, a weight and an index array, and the
  // extend texels. The example gives 100 + 3 x 100 x 2 = 700, whose root 26 aims at a roughly
  // square texture.
  const uint64_t estimate = x + (uint64_t{m} + 1) * n * 2;
  const uint64_t s = static_cast<uint64_t>(std::sqrt(static_cast<double>(estimate)));
  // The width is also at least three texels per bone where the 2048 cap allows it. In the example
  // 30 beats 26, and rounding up gives a width of 32.
  const uint64_t wish = s > uint64_t{3} * b ? s : uint64_t{3} * b;
  uint32_t w = NextPowerOfTwo(wish);
  w = w < 4 ? 4 : w > 2048 ? 2048 : w;
  l.width = w;
  l.extendTexels = a;
  // Each array starts on a fresh row, so a vertex is found from its array's first row alone. 100
  // vertices at width 32 take 4 rows.
  l.rowsPerArray = CeilDiv(n, w);
  const uint64_t r1 = l.rowsPerArray;
  // Arrays are stacked in this order: all target positions, all target normals, bone weights, bone
  // indices, extend words. In the example they start at rows 0, 8, 16, 20 and 24.
  // FillVertexTexture writes by these same rows.
  l.morphPositionRow = 0;
  l.morphNormalRow = static_cast<uint32_t>(m * r1);
  l.boneWeightRow = static_cast<uint32_t>(2 * m * r1);
  l.boneIndexRow = static_cast<uint32_t>(2 * m * r1 + r1);
  l.extendRow = static_cast<uint32_t>(2 * m * r1 + 2 * r1);
  // One spare row follows the extend words: 24 + 4 + 1 = 29 in the example.
  l.firstFreeRow = l.extendRow + CeilDiv(x, w) + 1;
  const uint64_t f = l.firstFreeRow;
  // Without bones the rest of the texture is the area, counted in pairs of texels. The example
  // with b = 0 keeps width 32, gets height 32 and has 3 x 32 / 2 = 48 places from row 29.
  if (!b) {
    l.height = NextPowerOfTwo(f + 1);
    l.areaRow = l.firstFreeRow;
    l.areaCapacity = static_cast<uint32_t>((l.height - f) * w / 2);
  } else {
    // With bones at least 17 rows are asked for beyond the first free one. The example asks for 46
    // and gets a height of 64.
    l.height = NextPowerOfTwo(f + 17);
    uint64_t start = f + 1;
    uint64_t room = l.height - start;
    const uint64_t half = w / 2;
    // With morph targets and more rows than half the width, some rows are moved in front of the
    // area. In the example start is 30, room 34 and half 16, so t = 18 / 17 = 1; the area then
    // starts at row 31 and its capacity is limited to 16 x 2 = 32.
    if (m && half < room) {
      const uint64_t t = (room - half) / (half + 1);
      start += t;
      room -= t;
      const uint64_t most = half * (t + 1);
      room = room < most ? room : most;
    }
    l.areaRow = static_cast<uint32_t>(start);
    l.areaCapacity = static_cast<uint32_t>(room);
  }
  return l;
}

// Takes the smallest known limit of all contexts, because one layout and one image serve every
// context. With no context that knows its limit, 2048 is assumed, which is also the widest layout
// made. This takes the global lock, so it must not be called while m_cs is held.
uint32_t MGLOpenGLVertexBuffer::VertexTextureLimit() {
  SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  int32_t limit = 0;
  for (MGLOpenGLContext* c = MGLOpenGLContext::GetChainFirst(); c; c = c->GetChainNext())
    if (c->m_maxTextureSize > 0 && (limit == 0 || c->m_maxTextureSize < limit)) limit = c->m_maxTextureSize;
  return limit > 0 ? static_cast<uint32_t>(limit) : 2048;
}

// ---- Records ----

MGLOpenGLVertexBuffer::GLResource::GLResource(MGLOpenGLVertexBuffer* o, MGLOpenGLContext* c)
    : owner(o), context(c), indexType(c && c->m_bElementIndexUint ? gl::UNSIGNED_INT : gl::UNSIGNED_SHORT) {
  // Joining the notices lets OnNotify remove this record when its context sends one, while the
  // owner lives on.
  if (context) context->AddNotify(this);
}

// GL names must be deleted where the context is usable, and this destructor can run on another
// thread. So the names move to a BufferDestroyer, which either runs at once or is queued, and the
// record itself can go immediately.
MGLOpenGLVertexBuffer::GLResource::~GLResource() {
  S3DRenderDevice::RemoveNotify(this);
  if (vertexBuffer || indexBuffer || instanceBuffer || m_setCount) {
    auto* destroyer = new BufferDestroyer(context, this, vertexBuffer, indexBuffer, instanceBuffer);
    // The vertex array names are copied out now, because the sets holding them are deleted below,
    // possibly before a queued destroyer runs.
    for (uint32_t s = 0; s < m_setCount; ++s) {
      const VertexArraySet* set = m_sets[s];
      for (uint32_t i = 0; i < set->entries.GetLength(); ++i)
        if (set->entries[i].vertexArray) {
          const uint32_t k = destroyer->vertexArrays.GetLength();
          destroyer->vertexArrays.SetLength(k + 1);
          destroyer->vertexArrays[k] = set->entries[i].vertexArray;
        }
    }
    if (context) {
      // The bytes leave the context's count here, at the moment of release, even when the GL
      // deletion itself is queued for later.
      SubtractClamped(context->m_vertexBufferBytes, vertexCapacity + indexCapacity + instanceCapacity);
      // On the context's own thread (its teardown among others) the queue
      // may not run again: the objects go now.
      if (context->IsOnRenderThread()) {
        destroyer->Run();
        delete destroyer;
      } else if (context->Procedure(destroyer, S3DRenderDevice::procedureDelayable) != 0) {
        delete destroyer;
      }
    } else {
      MGLOpenGLContext::RunProcedureOnDevice(destroyer);
    }
  }
  for (uint32_t i = 0; i < keptObjects.GetLength(); ++i) delete keptObjects[i];
  for (uint32_t s = 0; s < m_setCount; ++s) delete m_sets[s];
  m_setCount = 0;
}

void MGLOpenGLVertexBuffer::GLResource::OnNotify(S3DRenderDevice* device) {
  // The lock taken below is the owner's and not part of this record, so it can still be released
  // after the record has deleted itself.
  if (device != context) return;
  MGLOpenGLVertexBuffer* o = owner;
  SCriticalSection::AutoLock lock(&o->m_cs);
  // A record already taken from the list (a clear or the owner's end on
  // another thread) is deleted by whoever took it.
  if (o->Unlink(this)) delete this;
}

// The record may be gone by the time this runs, so m_record is only compared as an address and not
// followed. A bound record is unbound and cleared in the context first, so the context does not go
// on naming buffers that no longer exist.
int32_t MGLOpenGLVertexBuffer::BufferDestroyer::Run() {
  if (m_context && m_context->GetBoundVertexRecord() == m_record) {
    MGL_GL_CHECK(glBindBuffer(gl::ARRAY_BUFFER, 0));
    MGL_GL_CHECK(glBindBuffer(gl::ELEMENT_ARRAY_BUFFER, 0));
    m_context->SetBoundVertexRecord(nullptr, nullptr);
  }
  // Names of 0 were never generated and are skipped. Each one is zeroed after deletion, so a
  // second run would not delete it again.
  for (uint32_t* name : {&m_vertexBuffer, &m_indexBuffer, &m_instanceBuffer}) {
    if (!*name) continue;
    MGL_GL_CHECK(glDeleteBuffers(1, name));
    *name = 0;
  }
  // The entry point is a pointer that may be null where the GL offers no vertex arrays.
  if (vertexArrays.GetLength() && glDeleteVertexArrays) {
    MGL_GL_CHECK(glDeleteVertexArrays(static_cast<gl::GLsizei>(vertexArrays.GetLength()), vertexArrays.GetData()));
  }
  return 0;
}

void MGLOpenGLVertexBuffer::GLResource::BindBuffers() {
  // GL keeps the element array binding in the current vertex array but the array buffer binding
  // outside it, so the second call changes whichever vertex array is current.
  MGL_GL_CHECK(glBindBuffer(gl::ARRAY_BUFFER, vertexBuffer));
  MGL_GL_CHECK(glBindBuffer(gl::ELEMENT_ARRAY_BUFFER, indexBuffer));
}

void MGLOpenGLVertexBuffer::GLResource::UnbindBuffers() {
  MGL_GL_CHECK(glBindBuffer(gl::ARRAY_BUFFER, 0));
  MGL_GL_CHECK(glBindBuffer(gl::ELEMENT_ARRAY_BUFFER, 0));
}

void MGLOpenGLVertexBuffer::GLResource::UploadBaseArrays(uint64_t offset, const S4DFloatVector* positions,
                                                         const S4DFloatVector* normals,
                                                         const S2DFloatVector* texCoords, const S3DColor* colors,
                                                         uint32_t n) {
  if (!n) return;
  // The interleaved form needs positions, normals and colors; texture coordinates may be missing
  // and are then filled from one shared value. UploadMesh tests the same three arrays before it
  // advances its offset by the stride, so the two conditions have to stay alike.
  if (interleaved && positions && normals && colors) {
    const uint64_t bytes = uint64_t{kInterleavedStride} * n;
    interleaveScratch.SetLength(static_cast<uint32_t>(bytes));
    uint8_t* out = interleaveScratch.GetData();
    // Element by element into the scratch: a record built on the stack and
    // copied as a block stalls on store forwarding.
    static const S2DFloatVector kNoTexCoord;
    const bool withTexCoords = texCoords != nullptr;
    for (uint32_t v = 0; v < n; ++v, out += kInterleavedStride) {
      const S2DFloatVector& t = withTexCoords ? texCoords[v] : kNoTexCoord;
      // Keeps x, y and z of position and normal and drops their fourth element. These 32 bytes and
      // the 8 of the color make up a vertex's data.
      float f[8] = {positions[v].x, positions[v].y, positions[v].z, normals[v].x,
                    normals[v].y,   normals[v].z,   t.x,            t.y};
      std::memcpy(out, f, 32);
      std::memcpy(out + 32, &colors[v], 8);
    }
    SubData(gl::ARRAY_BUFFER, offset, bytes, interleaveScratch.GetData());
    return;
  }
  // Separate arrays are packed one after the other and a missing one takes no space. For 100
  // vertices with positions, normals and colors only, they start at 0, 1600 and 3200 bytes from
  // offset.
  if (positions) {
    SubData(gl::ARRAY_BUFFER, offset, 16ull * n, positions);
    offset += 16ull * n;
  }
  if (normals) {
    SubData(gl::ARRAY_BUFFER, offset, 16ull * n, normals);
    offset += 16ull * n;
  }
  if (texCoords) {
    SubData(gl::ARRAY_BUFFER, offset, 8ull * n, texCoords);
    offset += 8ull * n;
  }
  if (colors) SubData(gl::ARRAY_BUFFER, offset, 8ull * n, colors);
}

// Leaves the instance buffer bound to ARRAY_BUFFER whatever it returns, and UploadInstances relies
// on that binding. True means only that the storage was replaced; false covers both enough room
// and a failed allocation.
bool MGLOpenGLVertexBuffer::GLResource::ReserveInstances(uint32_t count) {
  if (!instanceBuffer) {
    MGL_GL_CHECK(glGenBuffers(1, &instanceBuffer));
  }
  MGL_GL_CHECK(glBindBuffer(gl::ARRAY_BUFFER, instanceBuffer));
  const uint64_t bytes = uint64_t{kInstanceBytes} * count;
  if (instanceCapacity >= bytes) return false;
  if (!MGL_GL_CHECK(glBufferData(gl::ARRAY_BUFFER, static_cast<gl::GLsizeiptr>(bytes), nullptr, gl::DYNAMIC_DRAW)))
    return false;
  if (context) {
    // Only the growth is added, as the old capacity is already in the count: going from 1000 to
    // 1500 bytes adds 500.
    AddSaturated(context->m_vertexBufferBytes, bytes - instanceCapacity);
    if (context->m_vertexBufferBytes > context->m_vertexBufferPeakBytes)
      context->m_vertexBufferPeakBytes = context->m_vertexBufferBytes;
  }
  instanceCapacity = bytes;
  // Vertex arrays set up against the earlier storage are specified again before their next use.
  MarkAllVertexArrays();
  return true;
}

void MGLOpenGLVertexBuffer::GLResource::UploadInstances(const S4DFloatMatrix* matrices, const S3DColor* colors,
                                                        uint32_t count) {
  if (!matrices || !count) return;
  // The scratch words are counted in 32 bits: a count whose words do not
  // fit, or whose memory cannot be had, uploads nothing.
  const uint64_t words = uint64_t{count} * (kInstanceBytes / 4);
  // The memory is reserved before any GL call, so a refused count leaves the instance buffer as it
  // was.
  if (words > 0x7FFFFFFFu || !instanceScratch.TryReserve(static_cast<uint32_t>(words))) return;
  ReserveInstances(count);
  instanceScratch.SetLength(static_cast<uint32_t>(words));
  float* out = instanceScratch.GetData();
  for (uint32_t i = 0; i < count; ++i, out += kInstanceBytes / 4) {
    const S4DFloatMatrix& m = matrices[i];
    // A zero last element counts as 1, as elsewhere for such matrices.
    const float w = m.m[3][3] != 0.0f ? m.m[3][3] : 1.0f;
    // Sends the first three rows, each divided by the last element, so the fourth row need not be
    // sent: with m[3][3] = 2 every sent element is halved. The 12 floats are followed by 8 bytes
    // of color.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) out[4 * r + c] = m.m[r][c] / w;
    const S3DColor color = colors ? colors[i] : S3DColor{0xFFFFFFFFu, 0};
    std::memcpy(out + 12, &color, 8);
  }
  SubData(gl::ARRAY_BUFFER, 0, uint64_t{kInstanceBytes} * count, instanceScratch.GetData());
}

// The sets are kept in order of last use, newest first. A hit moves to the front: asking for C in
// A, B, C shifts two pointers and gives C, A, B. The shift overwrites the slot the hit came from,
// so its pointer is saved first.
MGLOpenGLVertexBuffer::VertexArraySet* MGLOpenGLVertexBuffer::GLResource::GetVertexArraySet(
    MGLOpenGLShaderProgram* program, uint64_t serial) {
  for (uint32_t s = 0; s < m_setCount; ++s) {
    if (m_sets[s]->program != program) continue;
    VertexArraySet* found = m_sets[s];
    std::memmove(&m_sets[1], &m_sets[0], s * sizeof(m_sets[0]));
    m_sets[0] = found;
    // A program's address can be used again by a later program, so the address alone is no proof
    // of identity; the serial tells the two apart.
    if (found->serial != serial) {
      // A deleted program's arrays: specified for its attribute locations.
      for (uint32_t i = 0; i < found->entries.GetLength(); ++i) found->entries[i].needsSetup = true;
      found->serial = serial;
    }
    return found;
  }
  VertexArraySet* set;
  // While there is room a new set is made and the others move back by one place.
  if (m_setCount < kMaxVertexArraySets) {
    set = new VertexArraySet;
    std::memmove(&m_sets[1], &m_sets[0], m_setCount * sizeof(m_sets[0]));
    ++m_setCount;
  } else {
    // The least recently used set goes to the new program.
    set = m_sets[m_setCount - 1];
    std::memmove(&m_sets[1], &m_sets[0], (m_setCount - 1) * sizeof(m_sets[0]));
    // The entries keep their GL vertex arrays and are only marked, so the new program specifies
    // them afresh instead of creating others.
    for (uint32_t i = 0; i < set->entries.GetLength(); ++i) set->entries[i].needsSetup = true;
  }
  m_sets[0] = set;
  set->program = program;
  set->serial = serial;
  return set;
}

// Grows the set to count entries but never shrinks it. The returned pointer leads into the set's
// array, so it should not be kept across a call that may grow it. An index at or beyond the length
// gives null.
MGLOpenGLVertexBuffer::VertexArrayEntry* MGLOpenGLVertexBuffer::GLResource::GetVertexArrays(
    MGLOpenGLShaderProgram* program, uint32_t index, uint32_t count, uint64_t serial) {
  VertexArraySet* set = GetVertexArraySet(program, serial);
  const uint32_t had = set->entries.GetLength();
  if (had < count) {
    set->entries.SetLength(count);
    for (uint32_t i = had; i < count; ++i) set->entries[i] = VertexArrayEntry{};
  }
  return index < set->entries.GetLength() ? &set->entries[index] : nullptr;
}

void MGLOpenGLVertexBuffer::GLResource::MarkAllVertexArrays() {
  for (uint32_t s = 0; s < m_setCount; ++s)
    for (uint32_t i = 0; i < m_sets[s]->entries.GetLength(); ++i) m_sets[s]->entries[i].needsSetup = true;
}

// Matches the rule in WriteIndices: a mesh needing 32-bit indices has none uploaded for a 16-bit
// context, so drawing it there would read index bytes that were not written.
bool MGLOpenGLVertexBuffer::GLResource::IsMeshDrawable(uint32_t mesh) const {
  // Under the owner's lock: a flush on another thread may move the slots.
  SCriticalSection::AutoLock lock(&owner->m_cs);
  const MeshSlot* slot = owner->GetSlot(mesh);
  if (!slot) return false;
  return !(slot->needsWideIndices && indexType != gl::UNSIGNED_INT);
}

// ---- The vertex buffer ----

MGLOpenGLVertexBuffer::MGLOpenGLVertexBuffer(S3DRenderBuffer* renderBuffer) : m_pRenderBuffer(renderBuffer) {}

// The list is detached under the lock and deleted outside it. A context notice arriving meanwhile
// finds the list empty, so Unlink fails and no record is deleted twice. Deleting also leaves the
// context's notices, which should not happen while m_cs is held.
MGLOpenGLVertexBuffer::~MGLOpenGLVertexBuffer() {
  GLResource* first;
  {
    SCriticalSection::AutoLock lock(&m_cs);
    first = m_pFirstResource;
    m_pFirstResource = nullptr;
  }
  DeleteRecords(first);
  for (uint32_t i = 0; i < m_images.GetLength(); ++i) delete m_images[i];
  m_images.SetLength(0);
}

void MGLOpenGLVertexBuffer::DeleteRecords(GLResource* first) {
  while (first) {
    // The next pointer is read before the delete, since it lives in the record being deleted.
    GLResource* next = first->next;
    delete first;
    first = next;
  }
}

// The caller holds m_cs. Whoever gets true owns the record and must delete it; false means another
// thread took it first. Walking by the address of each link removes the head and later records
// alike.
bool MGLOpenGLVertexBuffer::Unlink(GLResource* record) {
  for (GLResource** p = &m_pFirstResource; *p; p = &(*p)->next) {
    if (*p != record) continue;
    *p = record->next;
    record->next = nullptr;
    return true;
  }
  return false;
}

// Finds the buffer attached to this render buffer or makes one. Search and attach happen under a
// single lock, so two threads cannot each attach their own. A buffer of another class gives null.
MGLOpenGLVertexBuffer* MGLOpenGLVertexBuffer::FromRenderBuffer(S3DVertexBufferInterface* buffer) {
  if (!buffer || !buffer->IsKindOf(&S3DRenderBuffer::m_RuntimeClass)) return nullptr;
  auto* renderBuffer = static_cast<S3DRenderBuffer*>(buffer);
  BufferLock lock(renderBuffer);
  if (S3DVertexDeviceBufferInterface* found = renderBuffer->FindDeviceBufferOf(&m_RuntimeClass))
    return static_cast<MGLOpenGLVertexBuffer*>(found);
  auto* made = new MGLOpenGLVertexBuffer(renderBuffer);
  if (!made) return nullptr;
  // Meshes added before this object existed sent it no notice, so they are taken in here, before
  // it is attached. OnAddMeshes takes the render buffer's lock again, so that lock has to be
  // re-entrant.
  made->OnAddMeshes(renderBuffer);
  renderBuffer->AttachDeviceBuffer(made);
  return made;
}

MGLOpenGLVertexBuffer::GLResource* MGLOpenGLVertexBuffer::GetResource(MGLOpenGLContext* context) {
  if (!context) return nullptr;
  {
    SCriticalSection::AutoLock lock(&m_cs);
    for (GLResource* r = m_pFirstResource; r; r = r->next)
      if (r->context == context) return r;
  }
  // Made outside the lock: joining the context's notices takes the global
  // lock, which a context's teardown holds while it takes this one.
  auto* record = new GLResource(this, context);
  if (!record) return nullptr;
  // Fixed when the record is made. UploadMesh picks the byte layout from it, so changing it later
  // would leave uploaded meshes in the other layout.
  record->interleaved =
      context->m_bMultiVariantDraw && !(m_pRenderBuffer->GetBufferControlFlags() & kBufferNoInterleave);
  GLResource* found = nullptr;
  {
    // The list is searched a second time, because another thread may have added a record for this
    // context while the lock was free. If none is found, tail ends on the last null link and the
    // new record is appended there.
    SCriticalSection::AutoLock lock(&m_cs);
    GLResource** tail = &m_pFirstResource;
    for (; *tail && !found; tail = &(*tail)->next)
      if ((*tail)->context == context) found = *tail;
    if (!found) {
      // Covers the slots known so far; meshes added afterwards reach the record through MarkDirty
      // once it is in the list.
      record->dirtyEnd = m_slots.GetLength();
      *tail = record;
      return record;
    }
  }
  // Another thread won: the spare record goes outside the lock and has no GL names yet.
  delete record;
  return found;
}

// Each record has one range and one set of flags, not one per mesh. Colors of mesh 2 followed by
// positions of mesh 7 give the range 2 to 8 with both flags, so meshes 3 to 6 are sent too. That
// costs bytes but loses no change.
void MGLOpenGLVertexBuffer::MarkDirty(uint32_t first, uint32_t end, uint32_t flags) {
  SCriticalSection::AutoLock lock(&m_cs);
  for (GLResource* r = m_pFirstResource; r; r = r->next) {
    if (!r->dirtyFlags) {
      r->dirtyFirst = first;
      r->dirtyEnd = end;
      r->dirtyFlags = flags;
    } else {
      r->dirtyFlags |= flags;
      r->dirtyFirst = first < r->dirtyFirst ? first : r->dirtyFirst;
      r->dirtyEnd = end > r->dirtyEnd ? end : r->dirtyEnd;
    }
  }
}

// Called with m_cs held. Space is appended at the running totals and never reused until a clear
// resets them. The order, base arrays and then texture axes, must match the way UploadMesh steps
// its offset. For 100 vertices, positions, normals, texture coordinates and colors take 1600 +
// 1600 + 800 + 800 = 4800 bytes.
void MGLOpenGLVertexBuffer::ReserveSpace(MeshSlot& slot) {
  const Entry& mesh = *slot.mesh;
  const uint64_t n = mesh.countVertex;
  slot.reservedVertices = mesh.countVertex;
  slot.reservedIndices = mesh.pIndex ? mesh.countIndex : 0;
  // 65536 vertices still fit 16-bit indices, as the highest index is 65535; one more vertex needs
  // 32 bits.
  slot.needsWideIndices = mesh.countVertex > 0x10000;
  slot.vertexOffset = m_vertexBytes;
  slot.indexOffset = m_indexBytes;
  if (mesh.pvVertex) m_vertexBytes += 16 * n;
  if (mesh.pvNormal) m_vertexBytes += 16 * n;
  if (mesh.pvUVMap) m_vertexBytes += 8 * n;
  if (mesh.pColor) m_vertexBytes += 8 * n;
  // Four bytes per index are kept even for contexts that write two, because the offsets are shared
  // by records of both index widths.
  if (mesh.pIndex && mesh.countIndex) m_indexBytes += 4ull * mesh.countIndex;
  if (mesh.pvTexAxisU) m_vertexBytes += 16 * n;
  if (mesh.pvTexAxisV) m_vertexBytes += 16 * n;
  for (int k = 0; k < 4; ++k) {
    // A sub-list that is the main index array itself needs no second copy, so its reserved bit
    // stays clear and UploadMesh skips it.
    if (!mesh.pSubIndex[k] || mesh.pSubIndex[k] == mesh.pIndex) continue;
    slot.subIndexOffset[k] = m_indexBytes;
    slot.subIndexReserved |= uint8_t(1u << k);
    m_indexBytes += 4ull * mesh.countSubIndex[k];
  }
  // Processor-deformed meshes and those with a vertex texture keep no morph or bone space in the
  // vertex buffer; UploadMesh branches on the same two flags.
  if (slot.cpuOnly || slot.vertexTexture) return;
  if (mesh.countMorphTarget) {
    slot.morphOffset = m_vertexBytes;
    m_vertexBytes += uint64_t{kMorphBytesPerVertex} * n * mesh.countMorphTarget;
  }
  if (mesh.countBone) {
    slot.boneWeightOffset = m_vertexBytes;
    // Weights are stored in groups of four bones: 5 bones take 2 groups, so 32 bytes per vertex.
    slot.reservedBoneGroups = CeilDiv(mesh.countBone, 4);
    m_vertexBytes += 16 * n * slot.reservedBoneGroups;
  }
}

// A merged part makes the render buffer's last mesh longer without a
// notice: its old space would spill over the next mesh's bytes.
void MGLOpenGLVertexBuffer::ReserveGrownMeshes(uint32_t end) {
  // The caller holds m_cs. A grown mesh gets entirely new space at the end, and its old bytes stay
  // unused until the buffer is cleared.
  if (end > m_slots.GetLength()) end = m_slots.GetLength();
  for (uint32_t i = 0; i < end; ++i) {
    MeshSlot& slot = m_slots[i];
    if (!slot.mesh) continue;
    const uint32_t indices = slot.mesh->pIndex ? slot.mesh->countIndex : 0;
    if (slot.mesh->countVertex <= slot.reservedVertices && indices <= slot.reservedIndices) continue;
    // The old places are forgotten first, since ReserveSpace sets only those the mesh now needs; a
    // leftover bit or offset would point into the old range.
    for (uint64_t& offset : slot.subIndexOffset) offset = 0;
    slot.subIndexReserved = 0;
    slot.morphOffset = slot.boneWeightOffset = 0;
    slot.narrowTraced = false;
    ReserveSpace(slot);
    // Widens each record's range in place because the lock is already held. All the mesh's data
    // must go again, not just the added part, as its offsets have moved.
    for (GLResource* r = m_pFirstResource; r; r = r->next) {
      if (!r->dirtyFlags) {
        r->dirtyFirst = i;
        r->dirtyEnd = i + 1;
      } else {
        r->dirtyFirst = i < r->dirtyFirst ? i : r->dirtyFirst;
        r->dirtyEnd = i + 1 > r->dirtyEnd ? i + 1 : r->dirtyEnd;
      }
      r->dirtyFlags = uploadAll;
    }
  }
}

void MGLOpenGLVertexBuffer::OnAddMeshes(S3DVertexBufferInterface* vb) {
  // A null vb counts as the own render buffer, while a notice for a different buffer is ignored.
  if (!m_pRenderBuffer || (vb && vb != m_pRenderBuffer)) return;
  BufferLock bufferLock(m_pRenderBuffer);
  const uint32_t end = m_pRenderBuffer->GetMeshCount();
  // Asked before the lock: the contexts' chain lock is taken before this
  // buffer's when a context tears down.
  const uint32_t limit = VertexTextureLimit();
  uint32_t first;
  {
    SCriticalSection::AutoLock lock(&m_cs);
    first = m_slots.GetLength();
    // Runs before the early return, so that growth of existing meshes is handled even when no mesh
    // was added.
    ReserveGrownMeshes(first);
    if (first >= end) return;
    // Slots and images share the render buffer's mesh numbers. Skipped entries therefore keep an
    // empty slot, which Commit recognises by its null mesh.
    m_slots.SetLength(end);
    m_images.SetLength(end);
    for (uint32_t i = first; i < end; ++i) {
      m_slots[i] = MeshSlot{};
      m_images[i] = nullptr;
      Entry* mesh = m_pRenderBuffer->GetEntryAt(static_cast<int32_t>(i));
      // Entries that draw other vertex buffers hold no vertices of their own.
      if (!mesh || mesh->typePrimitive < 0) continue;
      MeshSlot& slot = m_slots[i];
      slot.shadingFlags = UsesWideShading(mesh->pMaterial) ? 0x700 : 0x300;
      slot.mesh = mesh;
      const bool deformed = mesh->countBone || mesh->countMorphTarget || mesh->nExtendAttributes;
      if (g_enableMultiVariantDraw && deformed) {
        // The vertex texture holds one weight texel and one index texel per vertex, so four
        // influences at most. A mesh with more than four bones fits only when a joint map names
        // the bones and there are no more than four weight maps.
        const bool fits = mesh->countBone < 5 || (mesh->ppJointRows && mesh->countWeightMap < 5);
        if (fits) {
          slot.layout = ComputeVertexTextureLayout(mesh->countVertex, mesh->nExtendAttributes,
                                                   mesh->countMorphTarget, mesh->countBone);
          // A texture the GL cannot make leaves the mesh to the processor.
          if (slot.layout.width > limit || slot.layout.height > limit) {
            MSystem::Trace("vertex texture of %u x %u texels is too large; mesh %u deformed on the CPU.\n",
                           slot.layout.width, slot.layout.height, i);
            slot.layout = VertexTextureLayout{};
            slot.cpuOnly = true;
          } else {
            // The image is the texture's processor-side copy. FillVertexTexture writes it and
            // Commit hands it to the context, so it has to exist before the first upload.
            auto* image = new MGLSmartImage;
            if (image && image->CreateImage(static_cast<int32_t>(slot.layout.width),
                                            static_cast<int32_t>(slot.layout.height), kVertexTextureFormat, 128,
                                            MGLImageObject::bufferSampleNoSmooth) == 0) {
              image->SetImageName(u"texture for vertex");
              m_images[i] = image;
              slot.vertexTexture = true;
            } else {
              delete image;
              slot.layout = VertexTextureLayout{};
              slot.cpuOnly = true;
            }
          }
        } else {
          slot.cpuOnly = true;
        }
      }
      // Must follow the choices above: ReserveSpace reads cpuOnly and vertexTexture to decide
      // whether morph and bone data get space.
      ReserveSpace(slot);
    }
  }
  MarkDirty(first, end, uploadAll);
}

void MGLOpenGLVertexBuffer::OnFlush(S3DVertexBufferInterface* vb) {
  // Picks up new or grown meshes before the base class handles the flush.
  OnAddMeshes(vb);
  S3DVertexDeviceBufferInterface::OnFlush(vb);
}

void MGLOpenGLVertexBuffer::OnUpdatePrimitive(S3DVertexBufferInterface* vb, int32_t iMesh, uint32_t nFlags,
                                              uint32_t countIndex, uint32_t countVertex,
                                              const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                              const S2DFloatVector* vUVMap, const S3DColor* pColor,
                                              const uint32_t* pIndex) {
  // Only notes which arrays changed; the pointers are tested, not read. Commit later takes the
  // data from the mesh entry itself. A negative mesh number skips the marking but still reaches
  // the base class.
  if (iMesh >= 0) {
    uint32_t flags = 0;
    if (vVertex) flags |= uploadPositions;
    if (vNormal) flags |= uploadNormals;
    if (vUVMap) flags |= uploadTexCoords;
    if (pColor) flags |= uploadColors;
    if (pIndex) flags |= uploadIndices;
    MarkDirty(static_cast<uint32_t>(iMesh), static_cast<uint32_t>(iMesh) + 1, flags);
  }
  S3DVertexDeviceBufferInterface::OnUpdatePrimitive(vb, iMesh, nFlags, countIndex, countVertex, vVertex, vNormal,
                                                    vUVMap, pColor, pIndex);
}

void MGLOpenGLVertexBuffer::OnUpdateSubIndices(S3DVertexBufferInterface* vb, int32_t iMesh, int32_t iSubList,
                                               uint32_t nReserved, uint32_t countTriangle, const uint32_t* pIndex) {
  if (iMesh >= 0) {
    {
      SCriticalSection::AutoLock lock(&m_cs);
      // Space is kept only for a list that has none yet. Each triangle takes 12 bytes, three
      // indices of 4. It is appended to the index total, so the next Commit may have to grow the
      // index buffer and then uploads every mesh again.
      if (static_cast<uint32_t>(iMesh) < m_slots.GetLength() && iSubList >= 0 && iSubList < 4 &&
          !(m_slots[static_cast<uint32_t>(iMesh)].subIndexReserved & (1u << iSubList))) {
        m_slots[static_cast<uint32_t>(iMesh)].subIndexOffset[iSubList] = m_indexBytes;
        m_slots[static_cast<uint32_t>(iMesh)].subIndexReserved |= uint8_t(1u << iSubList);
        m_indexBytes += 12ull * countTriangle;
      }
    }
    MarkDirty(static_cast<uint32_t>(iMesh), static_cast<uint32_t>(iMesh) + 1, uploadSubIndices);
  }
  S3DVertexDeviceBufferInterface::OnUpdateSubIndices(vb, iMesh, iSubList, nReserved, countTriangle, pIndex);
}

void MGLOpenGLVertexBuffer::OnSetExtendVertexAttribute(S3DVertexBufferInterface* vb, int32_t iMesh,
                                                       uint32_t nWordsPerVertex, uint32_t countVertex,
                                                       const uint32_t* pData) {
  if (iMesh >= 0) MarkDirty(static_cast<uint32_t>(iMesh), static_cast<uint32_t>(iMesh) + 1, uploadExtendAttributes);
  S3DVertexDeviceBufferInterface::OnSetExtendVertexAttribute(vb, iMesh, nWordsPerVertex, countVertex, pData);
}

void MGLOpenGLVertexBuffer::OnSetBoneWeightMap(S3DVertexBufferInterface* vb, int32_t iMesh, uint32_t nCount,
                                               const float* const* pWeightMaps) {
  if (iMesh >= 0) {
    {
      SCriticalSection::AutoLock lock(&m_cs);
      if (static_cast<uint32_t>(iMesh) < m_slots.GetLength()) {
        MeshSlot& slot = m_slots[static_cast<uint32_t>(iMesh)];
        // Every bone's group is uploaded: a joint map may name more bones
        // than it has rows, and the bones may have grown since the space
        // was kept (new space then, after the rest).
        const uint32_t bones = slot.mesh && slot.mesh->countBone > nCount ? slot.mesh->countBone : nCount;
        const uint32_t groups = CeilDiv(bones, 4);
        // The new block goes to the end of the vertex data. With 4 bones one group was kept; a
        // count of 6 needs two, so offset and group count are replaced together, which UploadMesh
        // relies on when it compares them.
        if (slot.mesh && (!slot.boneWeightOffset || groups > slot.reservedBoneGroups)) {
          slot.boneWeightOffset = m_vertexBytes;
          slot.reservedBoneGroups = groups;
          m_vertexBytes += uint64_t{groups} * slot.mesh->countVertex * 16;
        }
      }
    }
    MarkDirty(static_cast<uint32_t>(iMesh), static_cast<uint32_t>(iMesh) + 1, uploadBoneWeights);
  }
  S3DVertexDeviceBufferInterface::OnSetBoneWeightMap(vb, iMesh, nCount, pWeightMaps);
}

void MGLOpenGLVertexBuffer::OnAllocateMorphing(S3DVertexBufferInterface* vb, int32_t iMesh, uint32_t nTargetCount) {
  if (iMesh >= 0) {
    {
      SCriticalSection::AutoLock lock(&m_cs);
      if (static_cast<uint32_t>(iMesh) < m_slots.GetLength()) {
        MeshSlot& slot = m_slots[static_cast<uint32_t>(iMesh)];
        // Offset 0 means no space was kept yet. An existing block keeps its place.
        if (!slot.morphOffset && slot.mesh) {
          slot.morphOffset = m_vertexBytes;
          m_vertexBytes += uint64_t{nTargetCount} * slot.mesh->countVertex * kMorphBytesPerVertex;
        }
      }
    }
    // 0xF0 joins the four morph bits that OnSetMorphingTargetMesh sets one by one.
    MarkDirty(static_cast<uint32_t>(iMesh), static_cast<uint32_t>(iMesh) + 1, 0xF0);
  }
  S3DVertexDeviceBufferInterface::OnAllocateMorphing(vb, iMesh, nTargetCount);
}

void MGLOpenGLVertexBuffer::OnSetMorphingTargetMesh(S3DVertexBufferInterface* vb, int32_t iMesh,
                                                    int32_t iMorphTarget, uint32_t countVertex,
                                                    const S4DFloatVector* vVertex, const S4DFloatVector* vNormal,
                                                    const S2DFloatVector* vUVMap, const S3DColor* pColor) {
  if (iMesh >= 0) {
    uint32_t flags = 0;
    // Bit 0x10 stands for target positions, 0x20 normals, 0x40 texture coordinates and 0x80
    // colors. Null arrays leave their bits clear, so data not given is not marked.
    if (vVertex) flags |= vNormal ? 0x30 : 0x10;
    else if (vNormal) flags |= 0x20;
    if (vUVMap) flags |= 0x40;
    if (pColor) flags |= 0x80;
    MarkDirty(static_cast<uint32_t>(iMesh), static_cast<uint32_t>(iMesh) + 1, flags);
  }
  S3DVertexDeviceBufferInterface::OnSetMorphingTargetMesh(vb, iMesh, iMorphTarget, countVertex, vVertex, vNormal,
                                                          vUVMap, pColor);
}

void MGLOpenGLVertexBuffer::OnClearBuffer(S3DVertexBufferInterface* vb) {
  GLResource* dropped = nullptr;
  {
    SCriticalSection::AutoLock lock(&m_cs);
    // With bufferKeepDeviceBuffer set, the records and their GL buffers survive for refilling;
    // slots and images go in either case, as they describe meshes that are being cleared.
    if (!m_pRenderBuffer || !(m_pRenderBuffer->GetBufferControlFlags() & bufferKeepDeviceBuffer)) {
      dropped = m_pFirstResource;
      m_pFirstResource = nullptr;
    }
    m_slots.SetLength(0);
    for (uint32_t i = 0; i < m_images.GetLength(); ++i) delete m_images[i];
    m_images.SetLength(0);
    // Offsets start from 0 again, so a kept buffer is filled from its beginning and grows only if
    // the new meshes need more than its capacity.
    m_vertexBytes = m_indexBytes = 0;
  }
  // Done after m_cs is released, for the same lock order as in the destructor.
  DeleteRecords(dropped);
  S3DVertexDeviceBufferInterface::OnClearBuffer(vb);
}

// ---- Commit ----

MGLOpenGLVertexBuffer::GLResource* MGLOpenGLVertexBuffer::Commit(MGLOpenGLContext* context) {
  // Brings one context's buffers up to date and returns its record. The GL calls are issued
  // directly, so the context has to be current on the calling thread.
  if (!context) return nullptr;
  // The meshes' arrays and the vertex images belong to the render buffer:
  // a clear or an update on another thread waits until the upload is done.
  BufferLock bufferLock(m_pRenderBuffer);
  GLResource* r = GetResource(context);
  if (!r) return nullptr;
  uint32_t first, end, flags;
  uint64_t vertexBytes, indexBytes;
  {
    SCriticalSection::AutoLock lock(&m_cs);
    // Comes before the dirty test, because a mesh that grew without a notice sets the flags only
    // here.
    ReserveGrownMeshes(m_slots.GetLength());
    if (!r->dirtyFlags) return r;
    first = r->dirtyFirst;
    end = r->dirtyEnd;
    flags = r->dirtyFlags;
    // Cleared before the upload, so a change marked while it runs sets the flags anew and is sent
    // by the next Commit.
    r->dirtyFlags = 0;
    vertexBytes = m_vertexBytes;
    indexBytes = m_indexBytes;
  }
  // Reserve.
  if (!r->vertexBuffer && !r->indexBuffer) {
    uint32_t names[2] = {};
    MGL_GL_CHECK(glGenBuffers(2, names));
    r->vertexBuffer = names[0];
    r->indexBuffer = names[1];
  }
  // One binding serves the reservation and the uploads.
  r->BindBuffers();
  bool grown = false;
  if (r->vertexCapacity < vertexBytes) {
    // Null data allocates without filling. The capacity is recorded only when the check passes, so
    // after a failure the next Commit with dirty flags tries the allocation again.
    if (MGL_GL_CHECK(
            glBufferData(gl::ARRAY_BUFFER, static_cast<gl::GLsizeiptr>(vertexBytes), nullptr, gl::DYNAMIC_DRAW))) {
      AddSaturated(context->m_vertexBufferBytes, vertexBytes - r->vertexCapacity);
      r->vertexCapacity = vertexBytes;
    }
    grown = true;
  }
  if (r->indexCapacity < indexBytes) {
    if (MGL_GL_CHECK(glBufferData(gl::ELEMENT_ARRAY_BUFFER, static_cast<gl::GLsizeiptr>(indexBytes), nullptr,
                                  gl::DYNAMIC_DRAW))) {
      AddSaturated(context->m_vertexBufferBytes, indexBytes - r->indexCapacity);
      r->indexCapacity = indexBytes;
    }
    grown = true;
  }
  if (grown && context->m_vertexBufferBytes > context->m_vertexBufferPeakBytes)
    context->m_vertexBufferPeakBytes = context->m_vertexBufferBytes;
  // A reallocated buffer lost its contents: everything goes again.
  if (grown) {
    first = 0;
    end = GetSlotCount();
    flags = uploadAll;
  }
  // A clear may have shortened the slot array since the range was marked.
  if (end > GetSlotCount()) end = GetSlotCount();
  for (uint32_t i = first; i < end; ++i) {
    // A copy: notices on other threads may grow the slot array meanwhile.
    MeshSlot slot;
    MGLImageObject* image;
    {
      SCriticalSection::AutoLock lock(&m_cs);
      if (i >= m_slots.GetLength()) break;
      slot = m_slots[i];
      image = m_images[i];
    }
    if (!slot.mesh) continue;
    UploadMesh(r, image, slot, flags);
    // UploadMesh worked on the copy, so the traced mark is written back or the message would
    // repeat. The mesh is compared first, as the slot may describe another mesh by now.
    if (slot.narrowTraced) {
      SCriticalSection::AutoLock lock(&m_cs);
      if (i < m_slots.GetLength() && m_slots[i].mesh == slot.mesh) m_slots[i].narrowTraced = true;
    }
    // FillVertexTexture changed only the image's own pixels; this passes them on to the context's
    // texture.
    if (slot.vertexTexture && image) context->CommitImage(image, 0);
    // This mesh's vertex arrays in every program's set are marked, since its offsets or buffer
    // storage may have changed.
    for (uint32_t s = 0; s < r->GetVertexArraySetCount(); ++s) {
      VertexArraySet* set = r->GetVertexArraySetAt(s);
      if (i < set->entries.GetLength()) set->entries[i].needsSetup = true;
    }
  }
  // Leaves no buffer of this record bound, so later GL calls elsewhere cannot write into it by
  // accident.
  r->UnbindBuffers();
  return r;
}

void MGLOpenGLVertexBuffer::WriteIndices(GLResource* r, MeshSlot& slot, uint64_t offset, const uint32_t* indices,
                                         uint32_t count) {
  if (!indices || !count) return;
  // The offset is in bytes and the same for both widths; a 16-bit list just fills the first half
  // of its space.
  if (r->indexType == gl::UNSIGNED_INT) {
    SubData(gl::ELEMENT_ARRAY_BUFFER, offset, 4ull * count, indices);
    return;
  }
  // 16-bit indices cannot reach the mesh's vertices: cut indices would
  // draw other vertices, so the mesh is left undrawn instead.
  if (slot.needsWideIndices) {
    if (!slot.narrowTraced) {
      MSystem::Trace("mesh of %u vertices needs 32-bit indices; not drawn.\n", slot.mesh->countVertex);
      slot.narrowTraced = true;
    }
    return;
  }
  r->shortIndexScratch.SetLength(count);
  uint16_t* out = r->shortIndexScratch.GetData();
  // The cast loses nothing for indices that name the mesh's own vertices: at most 65536 exist
  // here, so the highest is 65535.
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(indices[i]);
  SubData(gl::ELEMENT_ARRAY_BUFFER, offset, 2ull * count, out);
}

// Sends one block per group of four bones, each holding four floats per vertex. Bone 6 lies in
// group 1, element 2; with 100 vertices that block starts 1600 bytes after offset. The scratch
// holds a single group, so the weight rows are read again for each one.
void MGLOpenGLVertexBuffer::UploadBoneWeights(GLResource* r, uint64_t offset, const Entry& mesh) {
  const uint32_t n = mesh.countVertex;
  const uint32_t groups = CeilDiv(mesh.countBone, 4);
  r->boneScratch.SetLength(n * 4);
  float* out = r->boneScratch.GetData();
  for (uint32_t g = 0; g < groups; ++g) {
    if (mesh.ppJointRows && mesh.ppWeightRows) {
      // Weight row r of vertex v belongs to the bone joint row r names: each
      // lands on its bone's place (the block holds one weight per bone).
      for (uint32_t k = 0; k < 4 * n; ++k) out[k] = 0.0f;
      for (uint32_t row = 0; row < mesh.countWeightMap; ++row) {
        const float* weights = mesh.ppWeightRows[row];
        const uint32_t* joints = mesh.ppJointRows[row];
        if (!weights || !joints) continue;
        for (uint32_t v = 0; v < n; ++v) {
          const uint32_t bone = joints[v];
          // Bones outside the mesh's count are dropped. Adding rather than assigning keeps the
          // full weight when two rows name the same bone for a vertex.
          if (bone < mesh.countBone && bone / 4 == g) out[4 * v + bone % 4] += weights[v];
        }
      }
    } else {
      // Without a joint map the row number is the bone number. Bones without a row get weight 0,
      // so the block is always fully written.
      for (uint32_t v = 0; v < n; ++v)
        for (uint32_t j = 0; j < 4; ++j) {
          const uint32_t bone = 4 * g + j;
          const float* weights = bone < mesh.countBone && bone < mesh.countWeightMap && mesh.ppWeightRows
                                     ? mesh.ppWeightRows[bone]
                                     : nullptr;
          out[4 * v + j] = weights ? weights[v] : 0.0f;
        }
    }
    SubData(gl::ARRAY_BUFFER, offset + 16ull * n * g, 16ull * n, out);
  }
}

void MGLOpenGLVertexBuffer::FillVertexTexture(MGLImageObject* image, const MeshSlot& slot, uint32_t flags) {
  const Entry& mesh = *slot.mesh;
  const VertexTextureLayout& l = slot.layout;
  MGLImageInfo info;
  // Locked for reading and writing, as only the flagged arrays are rewritten and the other texels
  // must keep their contents.
  auto* pixels = static_cast<uint8_t*>(image->LockBuffer(&info, MGLImageObject::lockReadWrite, nullptr));
  if (!pixels) return;
  const uint64_t n = mesh.countVertex;
  // A negative pitch or height counts as 0, which leaves no room for a texel.
  const uint64_t limit = uint64_t(info.pitchLine > 0 ? info.pitchLine : 0) * uint64_t(info.height > 0 ? info.height : 0);
  // Gives the address of a 16-byte texel, or null beyond the locked pixels, which is why each
  // writer tests the pointer. The helper after it wraps long arrays: at width 32, vertex 70 lies 2
  // rows below the array's first row, in column 6.
  auto texel = [&](uint32_t row, uint64_t v) -> float* {
    const uint64_t at = uint64_t(row) * uint64_t(info.pitchLine) + v * 16;
    // The layout fits the image; a shorter lock writes nothing past it.
    return at + 16 <= limit ? reinterpret_cast<float*>(pixels + at) : nullptr;
  };
  // Texel v of an array counted from its first row.
  auto at = [&](uint32_t firstRow, uint64_t v) { return texel(firstRow + uint32_t(v / l.width), v % l.width); };
  for (uint32_t t = 0; t < mesh.countMorphTarget; ++t) {
    const MorphArrays target = MorphArraysOf(mesh, t);
    for (uint64_t v = 0; v < n; ++v) {
      const float w = target.pWeight ? target.pWeight[v] : 1.0f;
      // Stores the weighted difference from the base mesh: base x 1, target x 3 and weight 0.5
      // give 1. The vertex buffer's morph blocks differ, as UploadMesh sends the target values
      // there unchanged and without the per-vertex weight. The texel's fourth float is not
      // written.
      if ((flags & uploadMorphPositions) && target.pvVertex && mesh.pvVertex) {
        if (float* p = at(l.morphPositionRow + t * l.rowsPerArray, v)) {
          p[0] = (target.pvVertex[v].x - mesh.pvVertex[v].x) * w;
          p[1] = (target.pvVertex[v].y - mesh.pvVertex[v].y) * w;
          p[2] = (target.pvVertex[v].z - mesh.pvVertex[v].z) * w;
        }
      }
      if ((flags & uploadMorphNormals) && target.pvNormal && mesh.pvNormal) {
        if (float* p = at(l.morphNormalRow + t * l.rowsPerArray, v)) {
          p[0] = (target.pvNormal[v].x - mesh.pvNormal[v].x) * w;
          p[1] = (target.pvNormal[v].y - mesh.pvNormal[v].y) * w;
          p[2] = (target.pvNormal[v].z - mesh.pvNormal[v].z) * w;
        }
      }
    }
  }
  if ((flags & uploadBoneWeights) && mesh.countBone && mesh.ppWeightRows) {
    // Never more rows than weight maps, as in the vertex buffer's blocks.
    uint32_t maps = mesh.ppJointRows ? mesh.countWeightMap : mesh.countBone;
    // Limits the rows read to the weight maps that exist and to the four floats of a texel;
    // elements beyond that get weight 0.
    if (maps > mesh.countWeightMap) maps = mesh.countWeightMap;
    if (maps > 4) maps = 4;
    for (uint64_t v = 0; v < n; ++v) {
      if (float* p = at(l.boneWeightRow, v))
        for (uint32_t j = 0; j < 4; ++j) p[j] = j < maps && mesh.ppWeightRows[j] ? mesh.ppWeightRows[j][v] : 0.0f;
      // Bone numbers are stored as floats, because the texture has a float format. Without a joint
      // map element j simply names bone j.
      if (float* p = at(l.boneIndexRow, v))
        for (uint32_t j = 0; j < 4; ++j)
          p[j] = mesh.ppJointRows && j < maps && mesh.ppJointRows[j] ? float(mesh.ppJointRows[j][v]) : float(j);
    }
  }
  if ((flags & uploadExtendAttributes) && mesh.nExtendAttributes && mesh.pExtendAttribute) {
    const uint32_t e = mesh.nExtendAttributes;
    for (uint64_t v = 0; v < n; ++v)
      for (uint32_t k = 0; k < l.extendTexels; ++k) {
        // A vertex's texels follow one another, so with 6 words each vertex takes 2 texels and
        // vertex 3 starts at texel 6. The run may wrap onto the next row between two texels of a
        // vertex.
        float* p = at(l.extendRow, v * l.extendTexels + k);
        if (!p) continue;
        for (uint32_t j = 0; j < 4; ++j) {
          const uint32_t word = 4 * k + j;
          // Words past the last one are filled with 0: for 6 words, elements 2 and 3 of the second
          // texel. The bits are copied as they are, so a word is not converted to a float value.
          uint32_t value = word < e ? mesh.pExtendAttribute[v * e + word] : 0;
          std::memcpy(&p[j], &value, 4);
        }
      }
  }
  image->UnlockBuffer(MGLImageObject::lockReadWrite);
}

// Walks the mesh's reserved space in the order ReserveSpace laid it out. The offset moves on past
// every array the mesh has, whether or not its flag is set, so a partial update still lands in the
// right place.
void MGLOpenGLVertexBuffer::UploadMesh(GLResource* r, MGLImageObject* image, MeshSlot& slot, uint32_t flags) {
  const Entry& mesh = *slot.mesh;
  const uint32_t n = mesh.countVertex;
  const uint64_t n64 = n;
  uint64_t offset = slot.vertexOffset;
  r->context->FrameCounters().transmittedVertices += n;
  // 1. Base arrays.
  if (r->interleaved && mesh.pvVertex && mesh.pvNormal && mesh.pColor) {
    // The fields of a vertex alternate in memory, so one changed array rewrites the whole
    // interleaved block.
    if (flags & 0xF) r->UploadBaseArrays(offset, mesh.pvVertex, mesh.pvNormal, mesh.pvUVMap, mesh.pColor, n);
    offset += uint64_t{kInterleavedStride} * n;
  } else {
    struct Array {
      const void* data;
      uint64_t size;
      uint32_t flag;
    } arrays[] = {{mesh.pvVertex, 16, uploadPositions},
                  {mesh.pvNormal, 16, uploadNormals},
                  {mesh.pvUVMap, 8, uploadTexCoords},
                  {mesh.pColor, 8, uploadColors}};
    for (const Array& a : arrays) {
      // A missing array got no space in ReserveSpace, so it must not move the offset either.
      if (!a.data) continue;
      if (flags & a.flag) SubData(gl::ARRAY_BUFFER, offset, a.size * n64, a.data);
      offset += a.size * n64;
    }
  }
  // 2. Texture axes.
  for (const S4DFloatVector* axis : {static_cast<const S4DFloatVector*>(mesh.pvTexAxisU), static_cast<const S4DFloatVector*>(mesh.pvTexAxisV)}) {
    if (!axis) continue;
    // The axes have no flag of their own and go along whenever positions or texture coordinates
    // change.
    if (flags & (uploadPositions | uploadTexCoords)) SubData(gl::ARRAY_BUFFER, offset, 16 * n64, axis);
    offset += 16 * n64;
  }
  // 3. The vertex texture.
  if (slot.vertexTexture && image) {
    // The mask limits locking and filling the image to changes that concern it; a change of colors
    // or indices alone leaves it untouched.
    if (flags & 0x60F0) FillVertexTexture(image, slot, flags);
  } else if (!slot.cpuOnly) {
    // 4. Morph blocks and bone weights in the vertex buffer.
    if (mesh.countMorphTarget && slot.morphOffset) {
      for (uint32_t t = 0; t < mesh.countMorphTarget; ++t) {
        const MorphArrays target = MorphArraysOf(mesh, t);
        // Each target has a block of its own, with full-length arrays one behind the other:
        // positions at 0, normals at 16, texture coordinates at 32, colors at 40 and the two axes
        // at 48 and 64, each times the vertex count. With 100 vertices the colors start 4000 bytes
        // into the block. Places are fixed even when an array is missing.
        const uint64_t base = slot.morphOffset + uint64_t{kMorphBytesPerVertex} * n64 * t;
        if (flags & uploadMorphPositions) SubData(gl::ARRAY_BUFFER, base, 16 * n64, target.pvVertex);
        if (flags & uploadMorphNormals) SubData(gl::ARRAY_BUFFER, base + 16 * n64, 16 * n64, target.pvNormal);
        if (flags & uploadMorphTexCoords) SubData(gl::ARRAY_BUFFER, base + 32 * n64, 8 * n64, target.pvUVMap);
        if (flags & uploadMorphColors) SubData(gl::ARRAY_BUFFER, base + 40 * n64, 8 * n64, target.pColor);
        // As with the base axes, the target's axes follow its positions and texture coordinates.
        if (flags & (uploadMorphPositions | uploadMorphTexCoords)) {
          SubData(gl::ARRAY_BUFFER, base + 48 * n64, 16 * n64, target.pvAxisX);
          SubData(gl::ARRAY_BUFFER, base + 64 * n64, 16 * n64, target.pvAxisY);
        }
      }
    }
    // Bones grown past the space kept for their weights wait for new space.
    if (mesh.countBone && slot.boneWeightOffset && (flags & uploadBoneWeights) &&
        CeilDiv(mesh.countBone, 4) <= slot.reservedBoneGroups)
      UploadBoneWeights(r, slot.boneWeightOffset, mesh);
  }
  // 5. Indices.
  if (mesh.pIndex && (flags & uploadIndices))
    WriteIndices(r, slot, slot.indexOffset, mesh.pIndex, mesh.countIndex);
  // 6. Sub-index lists.
  if (flags & uploadSubIndices)
    for (int k = 0; k < 4; ++k)
      if ((slot.subIndexReserved & (1u << k)) && mesh.pSubIndex[k])
        WriteIndices(r, slot, slot.subIndexOffset[k], mesh.pSubIndex[k], mesh.countSubIndex[k]);
}

}  // namespace MirelGL
