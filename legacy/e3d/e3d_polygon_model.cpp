/*
 * Stores a model's vertices and normals as pairs of equally long heap tables, source and
 * transformed, and its primitives as separately allocated records that refer to the transformed
 * tables. A reference is an address while the record is resolved and a table index while it is
 * not; both use the same pointer word. Resizing a table replaces its block, so records are
 * unresolved before it and resolved after it, or their addresses are moved by the caller. Changes
 * made in the transformed tables reach the source tables only through the commit methods.
 */
#include "legacy/e3d/e3d_polygon_model.h"

#include <cmath>
#include <cstring>

#include "zsl/zsl_heap.h"

ZSL_IMPLEMENT_CLASS(E3DPolygonModel)

namespace {

constexpr uint32_t kVectorBytes = sizeof(E3D_FLOAT_VECTOR);

// Blocks come zero-filled, which ResizeTables relies on for added entries. A request for 0 bytes
// or for more than the heap's limit gives null, so callers test the result.
void* HeapAllocate(uint64_t bytes) {
  if (bytes == 0 || bytes > ZSL_HEAP_MAX_PAYLOAD) return nullptr;
  return zslHeapAllocate(zslGetGlobalHeap(), static_cast<size_t>(bytes), ZSL_HEAP_ZERO_FILL | ZSL_HEAP_NO_MESSAGE);
}
void HeapFree(void* p) {
  if (p) zslHeapFree(zslGetGlobalHeap(), p, 0);
}

// Both tables of a pair become n vectors holding the first min(old, n) of
// theirs, the rest zero; false with both untouched when the heap has no
// room for either.
bool ResizeTables(E3D_FLOAT_VECTOR*& a, E3D_FLOAT_VECTOR*& b, uint32_t oldCount, uint32_t n) {
  E3D_FLOAT_VECTOR* grownA = nullptr;
  E3D_FLOAT_VECTOR* grownB = nullptr;
  // With n = 0 nothing is allocated: both new pointers stay null, the old tables are freed and the
  // call succeeds.
  if (n) {
    grownA = static_cast<E3D_FLOAT_VECTOR*>(HeapAllocate(uint64_t{n} * kVectorBytes));
    grownB = static_cast<E3D_FLOAT_VECTOR*>(HeapAllocate(uint64_t{n} * kVectorBytes));
    if (!grownA || !grownB) {
      HeapFree(grownA);
      HeapFree(grownB);
      return false;
    }
    // Growing from 4 to 6 vectors copies 4 * 16 = 64 bytes and leaves entries 4 and 5 zero.
    // Shrinking from 6 to 4 copies the same 64 bytes.
    uint64_t keep = uint64_t{oldCount < n ? oldCount : n} * kVectorBytes;
    if (a && keep) memcpy(grownA, a, keep);
    if (b && keep) memcpy(grownB, b, keep);
  }
  // Freed only once both new tables exist and are filled, which is what lets a failure leave the
  // old pair in use. From here on addresses into the old tables are dead.
  HeapFree(a);
  HeapFree(b);
  a = grownA;
  b = grownB;
  return true;
}

// References of an unresolved record are indices kept in the pointer words.
uintptr_t IndexOf(const E3D_FLOAT_VECTOR* p) { return reinterpret_cast<uintptr_t>(p); }
// The result is a number in a pointer's type and must not be dereferenced until ResolvePrimitive
// has turned it into an address.
E3D_FLOAT_VECTOR* AsIndex(uintptr_t i) { return reinterpret_cast<E3D_FLOAT_VECTOR*>(i); }
// With the base at 0x1000, address 0x1030 is entry 3. The subtraction is unsigned, so an address
// below the base gives a huge number, not a negative one; callers have to check the range.
uintptr_t Distance(const E3D_FLOAT_VECTOR* p, const E3D_FLOAT_VECTOR* base) {
  return (reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(base)) / kVectorBytes;
}

bool KnownKind(uint32_t kind) {
  return e3dIsPolygon(kind) || e3dIsMesh(kind) || kind == E3D_PRIM_PLANE || kind == E3D_PRIM_SPRITE;
}

// Total order of float patterns: negative patterns with their low 31 bits
// flipped, compared as signed integers.
int32_t OrderKey(float f) {
  int32_t bits;
  // Copying the bytes reads the pattern without breaking the aliasing rules. The flip puts
  // negative numbers in order: -1 becomes 0xC07FFFFF and -2 becomes 0xBFFFFFFF, which is smaller
  // as a signed integer. Minus zero sorts just below plus zero.
  memcpy(&bits, &f, 4);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}
float Pick(float a, float b, bool wantMax) {
  // Equal keys mean equal bit patterns, so it makes no difference which operand a tie returns. NaN
  // patterns have a place in the order too, so the result does not depend on how float comparisons
  // treat them.
  bool bIsMore = OrderKey(b) > OrderKey(a);
  return bIsMore == wantMax ? b : a;
}

int32_t BoundingBox(const E3D_FLOAT_VECTOR* table, uint32_t n, E3D_FLOAT_VECTOR* max, E3D_FLOAT_VECTOR* min) {
  if (!table) return 1;
  // Starts from entry 0, so n must be at least 1. Both callers pass a null table for an empty
  // model, which returns 1 and leaves the outputs unwritten.
  E3D_FLOAT_VECTOR hi = table[0], lo = table[0];
  for (uint32_t i = 1; i < n; ++i) {
    hi = {Pick(hi.x, table[i].x, true), Pick(hi.y, table[i].y, true), Pick(hi.z, table[i].z, true), 0.0f};
    lo = {Pick(lo.x, table[i].x, false), Pick(lo.y, table[i].y, false), Pick(lo.z, table[i].z, false), 0.0f};
  }
  // With a single vertex the loop does not run, and the w copied from the table would otherwise
  // remain in the result.
  hi.w = lo.w = 0.0f;
  if (max) *max = hi;
  if (min) *min = lo;
  return 0;
}

}  // namespace

E3DPolygonModel::~E3DPolygonModel() {
  // Frees the records through the primitive array, so it has to run before the array's own buffer
  // goes.
  DeleteContents();
  primitives.FreeBuffer();
}

// Leaves an empty model that can be filled again. The records go first, as they hold pointers to
// surfaces and table entries that are released next.
void E3DPolygonModel::DeleteContents() {
  DeleteAllPrimitives();
  textures.RemoveAll();
  surfaces.RemoveAll();
  for (E3D_FLOAT_VECTOR** table :
       {&sourceVertices, &transformedVertices, &sourceNormals, &transformedNormals, &extraVectors}) {
    // Each pointer is set to null after freeing, so a second call, such as the destructor's after
    // an explicit one, frees nothing twice.
    HeapFree(*table);
    *table = nullptr;
  }
  vertexCount = 0;
  normalCount = 0;
}

// Does not look at the records: resolved references still point into the freed table afterwards.
// Unresolve them first or move them, as ResizeKeepingReferences does. A failure gives 1 with
// tables and count unchanged.
int32_t E3DPolygonModel::SetVertexCount(uint32_t n) {
  if (!ResizeTables(sourceVertices, transformedVertices, vertexCount, n)) return 1;
  vertexCount = n;
  return 0;
}

// The same rule for references holds here, for polygon and mesh normals, plane axes and sprite
// sizes kept in the normal table.
int32_t E3DPolygonModel::SetNormalCount(uint32_t n) {
  if (!ResizeTables(sourceNormals, transformedNormals, normalCount, n)) return 1;
  normalCount = n;
  return 0;
}

// The extra table has no count of its own: its blocks are sized whole, and
// the old length is the heap's record of the block.
int32_t E3DPolygonModel::SetExtraVectorCount(uint32_t n) {
  uint32_t old = extraVectors ? static_cast<uint32_t>(zslHeapGetLength(zslGetGlobalHeap(), extraVectors)) / kVectorBytes : 0;
  E3D_FLOAT_VECTOR* grown = nullptr;
  if (n) {
    grown = static_cast<E3D_FLOAT_VECTOR*>(HeapAllocate(uint64_t{n} * kVectorBytes));
    if (!grown) return 1;
    if (extraVectors) memcpy(grown, extraVectors, uint64_t{old < n ? old : n} * kVectorBytes);
  }
  // Sprite sizes that point into the old block are not moved here, so they have to be set again
  // after a resize.
  HeapFree(extraVectors);
  extraVectors = grown;
  return 0;
}

void E3DPolygonModel::CommitVertices(uint32_t index, uint32_t count) {
  // A range that does not fit is ignored as a whole, not trimmed: with 4 vertices, index 3 and
  // count 2 copy nothing. The sum is 64 bits wide, so a large count cannot wrap past the test.
  if (index < vertexCount && uint64_t{index} + count <= vertexCount)
    memcpy(sourceVertices + index, transformedVertices + index, uint64_t{count} * kVectorBytes);
}

void E3DPolygonModel::CommitNormals(uint32_t index, uint32_t count) {
  if (index < normalCount && uint64_t{index} + count <= normalCount)
    memcpy(sourceNormals + index, transformedNormals + index, uint64_t{count} * kVectorBytes);
}

// Makes or resizes the record at a place in the list. A slot that already holds a record is
// reallocated, an empty one gets a new block. The caller fills in the header of a new record.
E3D_PRIMITIVE_HEADER* E3DPolygonModel::AllocatePrimitive(uint32_t index, uint32_t size) {
  if (size < sizeof(E3D_PRIMITIVE_HEADER) || size > ZSL_HEAP_MAX_PAYLOAD) return nullptr;
  E3D_PRIMITIVE_HEADER* old = primitives.GetAt(index);
  void* block = old ? zslHeapReallocate(zslGetGlobalHeap(), old, size, ZSL_HEAP_ZERO_FILL | ZSL_HEAP_NO_MESSAGE)
                    : HeapAllocate(size);
  if (!block) return nullptr;
  auto* record = static_cast<E3D_PRIMITIVE_HEADER*>(block);
  // Reallocation may move the block, so the slot is updated at once and callers must use the
  // returned pointer, not an older one.
  primitives.SetAt(index, record);
  return record;
}

E3D_PRIMITIVE_HEADER* E3DPolygonModel::AddQuadrangle(const E3D_SURFACE_ATTRIBUTE* surface,
                                                     const E3D_POLYGON_VERTEX entries[4]) {
  const uint32_t size = static_cast<uint32_t>(e3dMemoryPrimitiveSize(3, 4, 0));
  E3D_PRIMITIVE_HEADER* record = AllocatePrimitive(primitives.GetCount(), size);
  if (!record) return nullptr;
  *record = {3, surface, 4, 0};
  // The references are copied as given, so the caller decides whether the new record starts out
  // resolved or with indices.
  memcpy(reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(record)->vertices, entries, 4 * sizeof(E3D_POLYGON_VERTEX));
  return record;
}

E3D_PRIMITIVE_HEADER* E3DPolygonModel::AddPrimitive(const E3D_PRIMITIVE_HEADER* source) {
  uint32_t size = GetPrimitiveSize(source);
  if (size == 0) return nullptr;
  E3D_PRIMITIVE_HEADER* record = AllocatePrimitive(primitives.GetCount(), size);
  // A plain byte copy: references keep the source's form, and those resolved against another model
  // still point into that model's tables.
  if (record) memcpy(record, source, size);
  return record;
}

void E3DPolygonModel::RemovePrimitives(uint32_t index, uint32_t count) {
  uint32_t total = primitives.GetCount();
  if (index >= total) return;
  // Trimmed against the remainder, which also keeps index + count from overflowing. Of 5 records,
  // index 3 with count 10 removes 2.
  if (count > total - index) count = total - index;
  for (uint32_t i = index; i < index + count; ++i) HeapFree(primitives.GetAt(i));
  // The blocks are already freed, so their slots must go now. Later records move down, and
  // positions noted earlier no longer fit them.
  primitives.RemoveBetween(index, count);
}

void E3DPolygonModel::DeleteAllPrimitives() { RemovePrimitives(0, primitives.GetCount()); }

// Returns 0 for an unknown kind or a size beyond 32 bits, which AddPrimitive takes as a refusal.
// The record itself must not be null.
uint32_t E3DPolygonModel::GetPrimitiveSize(const E3D_PRIMITIVE_HEADER* record) {
  if (!KnownKind(record->kind)) return 0;
  uint64_t size = e3dPrimitiveSize(record);
  return size > UINT32_MAX ? 0 : static_cast<uint32_t>(size);
}

// Meaningful only for an address inside the current transformed table; nothing is checked here.
uint32_t E3DPolygonModel::GetVertexIndex(const E3D_FLOAT_VECTOR* p) const {
  return static_cast<uint32_t>(Distance(p, transformedVertices));
}
uint32_t E3DPolygonModel::GetNormalIndex(const E3D_FLOAT_VECTOR* p) const {
  return static_cast<uint32_t>(Distance(p, transformedNormals));
}

// Turns a record's indices into addresses in the transformed tables. The tests come before the
// first change, so a refused record, reported with 1, keeps its indices. The tables must have
// their final size by then, since a later resize moves them.
int32_t E3DPolygonModel::ResolvePrimitive(E3D_PRIMITIVE_HEADER* record, uint64_t recordBytes) {
  const uint32_t kind = record->kind;
  auto vertexOk = [&](const E3D_FLOAT_VECTOR* p) { return IndexOf(p) < vertexCount; };
  auto normalOk = [&](const E3D_FLOAT_VECTOR* p) { return IndexOf(p) < normalCount; };
  auto vertex = [&](E3D_FLOAT_VECTOR*& p) { p = transformedVertices + IndexOf(p); };
  auto normal = [&](E3D_FLOAT_VECTOR*& p) { p = transformedNormals + IndexOf(p); };
  // Without a bound from the caller the record's own size is the bound: an
  // extra size below what the kind and count need is refused, not read past.
  if (recordBytes == 0) recordBytes = e3dPrimitiveSize(record);
  if (e3dIsMesh(kind)) {
    auto* mesh = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(record);
    const uint64_t count = record->count;
    const bool withNormals = kind & E3D_PRIM_NORMALS;
    if (IndexOf(mesh->positions) + count > vertexCount) return 1;
    if (withNormals && IndexOf(mesh->normals) + count > normalCount) return 1;
    // The index block: head and every polygon inside the block, which lies
    // inside the record; every corner inside the mesh.
    const uint64_t blockStart = offsetof(E3D_PRIMITIVE_MESH_POLY, items) + count * sizeof(E3D_VERTEX_DATA);
    // The two head words have to lie inside the record before block[0] and block[1] may be read.
    if (blockStart + 8 > recordBytes) return 1;
    const uint32_t* block = e3dMeshIndexBlock(mesh);
    const uint64_t blockWords = block[0] / 4;
    if (block[0] < 8 || blockStart + block[0] > recordBytes) return 1;
    uint64_t at = 2;
    for (uint32_t polygon = 0; polygon < block[1]; ++polygon) {
      if (at >= blockWords) return 1;
      const uint64_t corners = block[at];
      // Since at is below blockWords, the subtraction cannot go under zero. The corner words are
      // read only after this test has placed them inside the block.
      if (corners > blockWords - at - 1) return 1;
      for (uint64_t k = 1; k <= corners; ++k)
        if (block[at + k] >= count) return 1;
      at += corners + 1;
    }
    vertex(mesh->positions);
    if (withNormals) {
      normal(mesh->normals);
    } else {
      // Whatever the word held is replaced by null, so code such as CommitPrimitive and
      // ComputeMeshNormals can test the pointer.
      mesh->normals = nullptr;
    }
    return 0;
  }
  // The other kinds have no index block, so their kind and count alone give the size needed. This
  // precedes the loops, which read as many vertices as the count says.
  if (e3dMemoryPrimitiveSize(kind, record->count, 0) > recordBytes) return 1;
  if (e3dIsPolygon(kind)) {
    auto* polygon = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(record);
    const bool withNormals = kind & E3D_PRIM_NORMALS;
    // Checked in a loop of its own. Converting along the way could stop halfway and leave
    // addresses and indices mixed in one record.
    for (uint32_t i = 0; i < record->count; ++i) {
      if (!vertexOk(polygon->vertices[i].position)) return 1;
      if (withNormals && !normalOk(polygon->vertices[i].normal)) return 1;
    }
    for (uint32_t i = 0; i < record->count; ++i) {
      vertex(polygon->vertices[i].position);
      if (withNormals) normal(polygon->vertices[i].normal);
    }
    return 0;
  }
  if (kind == E3D_PRIM_PLANE) {
    auto* plane = reinterpret_cast<E3D_PRIMITIVE_PLANE*>(record);
    // A plane's two axes are entries of the normal table; only its origin is a vertex.
    if (!vertexOk(plane->origin) || !normalOk(plane->uAxis) || !normalOk(plane->vAxis)) return 1;
    vertex(plane->origin);
    normal(plane->uAxis);
    normal(plane->vAxis);
    return 0;
  }
  if (kind == E3D_PRIM_SPRITE) {
    auto* sprite = reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(record);
    const bool extraSize = IsExtraVector(sprite->size);  // kept by unresolving
    if (!vertexOk(sprite->position) || (!extraSize && !normalOk(sprite->size))) return 1;
    vertex(sprite->position);
    // A size in the extra vectors is an address already; adding a table base to it would destroy
    // it.
    if (!extraSize) normal(sprite->size);
    return 0;
  }
  return 1;
}

// Only references that point into their tables turn into indices; a
// record with any other (one unresolved already, or resolved against other
// tables) stays as it is with 1, so a second call loses nothing. A sprite's
// size in the extra vectors (CreateSpriteModel) is no table reference: it
// stays, and resolving leaves it too.
int32_t E3DPolygonModel::UnresolvePrimitive(E3D_PRIMITIVE_HEADER* record) {
  const uint32_t kind = record->kind;
  // p and the n - 1 entries after it lie in the table.
  auto inside = [](const E3D_FLOAT_VECTOR* p, const E3D_FLOAT_VECTOR* base, uint32_t count, uint64_t n) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p), start = reinterpret_cast<uintptr_t>(base);
    // The address must hit the start of an entry, and the run must end inside the table. With 4
    // entries from 0x1000, address 0x1020 is entry 2: a run of 2 fits, a run of 3 does not.
    return base && at >= start && (at - start) % kVectorBytes == 0 && (at - start) / kVectorBytes + n <= count;
  };
  auto vertexIn = [&](const E3D_FLOAT_VECTOR* p, uint64_t n = 1) { return inside(p, transformedVertices, vertexCount, n); };
  auto normalIn = [&](const E3D_FLOAT_VECTOR* p, uint64_t n = 1) { return inside(p, transformedNormals, normalCount, n); };
  auto vertex = [&](E3D_FLOAT_VECTOR*& p) { p = AsIndex(Distance(p, transformedVertices)); };
  auto normal = [&](E3D_FLOAT_VECTOR*& p) { p = AsIndex(Distance(p, transformedNormals)); };
  if (e3dIsMesh(kind)) {
    auto* mesh = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(record);
    const bool withNormals = kind & E3D_PRIM_NORMALS;
    // The whole run is tested, not just its first entry, because the mesh uses as many entries as
    // it has vertices.
    if (!vertexIn(mesh->positions, record->count) || (withNormals && !normalIn(mesh->normals, record->count)))
      return 1;
    vertex(mesh->positions);
    if (withNormals) {
      normal(mesh->normals);
    } else {
      mesh->normals = nullptr;
    }
    return 0;
  }
  if (e3dIsPolygon(kind)) {
    auto* polygon = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(record);
    const bool withNormals = kind & E3D_PRIM_NORMALS;
    for (uint32_t i = 0; i < record->count; ++i)
      if (!vertexIn(polygon->vertices[i].position) || (withNormals && !normalIn(polygon->vertices[i].normal)))
        return 1;
    for (uint32_t i = 0; i < record->count; ++i) {
      vertex(polygon->vertices[i].position);
      if (withNormals) normal(polygon->vertices[i].normal);
    }
    return 0;
  }
  if (kind == E3D_PRIM_PLANE) {
    auto* plane = reinterpret_cast<E3D_PRIMITIVE_PLANE*>(record);
    if (!vertexIn(plane->origin) || !normalIn(plane->uAxis) || !normalIn(plane->vAxis)) return 1;
    vertex(plane->origin);
    normal(plane->uAxis);
    normal(plane->vAxis);
    return 0;
  }
  if (kind == E3D_PRIM_SPRITE) {
    auto* sprite = reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(record);
    const bool extraSize = IsExtraVector(sprite->size);
    if (!vertexIn(sprite->position) || (!extraSize && !normalIn(sprite->size))) return 1;
    vertex(sprite->position);
    if (!extraSize) normal(sprite->size);
    return 0;
  }
  return 1;
}

// Tells whether an address lies in the extra table's block, using the block's length in the heap
// because the table has no count. An address inside an entry counts as well.
bool E3DPolygonModel::IsExtraVector(const E3D_FLOAT_VECTOR* p) const {
  if (!extraVectors || !p) return false;
  const uintptr_t at = reinterpret_cast<uintptr_t>(p), start = reinterpret_cast<uintptr_t>(extraVectors);
  const int64_t length = zslHeapGetLength(zslGetGlobalHeap(), extraVectors);
  return at >= start && length > 0 && at - start < static_cast<uint64_t>(length);
}

int32_t E3DPolygonModel::ResolveAllPrimitives() {
  int32_t result = 0;
  for (uint32_t i = 0; i < primitives.GetCount(); ++i)
    if (ResolvePrimitive(primitives.GetAt(i))) result = 1;
  return result;
}

int32_t E3DPolygonModel::UnresolveAllPrimitives() {
  int32_t result = 0;
  for (uint32_t i = 0; i < primitives.GetCount(); ++i)
    if (UnresolvePrimitive(primitives.GetAt(i))) result = 1;
  return result;
}

// Copies the entries a record uses from the transformed tables to the source tables. The record
// must be resolved, because the indices are worked out from its addresses.
void E3DPolygonModel::CommitPrimitive(const E3D_PRIMITIVE_HEADER* record) {
  const uint32_t kind = record->kind;
  if (e3dIsMesh(kind)) {
    auto* mesh = reinterpret_cast<const E3D_PRIMITIVE_MESH_POLY*>(record);
    // A mesh owns one unbroken run, so a single copy is enough. A polygon's corners may lie
    // anywhere in the table and are copied one by one.
    CommitVertices(GetVertexIndex(mesh->positions), record->count);
    if ((kind & E3D_PRIM_NORMALS) && mesh->normals) CommitNormals(GetNormalIndex(mesh->normals), record->count);
  } else if (e3dIsPolygon(kind)) {
    auto* polygon = reinterpret_cast<const E3D_PRIMITIVE_POLYGON*>(record);
    for (uint32_t i = 0; i < record->count; ++i) {
      CommitVertices(GetVertexIndex(polygon->vertices[i].position), 1);
      if ((kind & E3D_PRIM_NORMALS) && polygon->vertices[i].normal)
        CommitNormals(GetNormalIndex(polygon->vertices[i].normal), 1);
    }
  } else if (kind == E3D_PRIM_PLANE) {
    auto* plane = reinterpret_cast<const E3D_PRIMITIVE_PLANE*>(record);
    CommitVertices(GetVertexIndex(plane->origin), 1);
    CommitNormals(GetNormalIndex(plane->uAxis), 1);
    CommitNormals(GetNormalIndex(plane->vAxis), 1);
  } else if (kind == E3D_PRIM_SPRITE) {
    auto* sprite = reinterpret_cast<const E3D_PRIMITIVE_SPRITE*>(record);
    CommitVertices(GetVertexIndex(sprite->position), 1);
    CommitNormals(GetNormalIndex(sprite->size), 1);
  }
}

// Covers every vertex in the source table, used by a record or not, so changes in the transformed
// table count only after a commit. An empty model gives 1.
int32_t E3DPolygonModel::GetBoundingBox(E3D_FLOAT_VECTOR* max, E3D_FLOAT_VECTOR* min) const {
  return BoundingBox(vertexCount ? sourceVertices : nullptr, vertexCount, max, min);
}
// Measures the transformed positions, committed or not, with the same result of 1 for an empty
// model.
int32_t E3DPolygonModel::GetTransformedBoundingBox(E3D_FLOAT_VECTOR* max, E3D_FLOAT_VECTOR* min) const {
  return BoundingBox(vertexCount ? transformedVertices : nullptr, vertexCount, max, min);
}
