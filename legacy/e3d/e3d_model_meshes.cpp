// The generators, the mesh data operations and the numbered surfaces of
// E3DPolygonModel.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "legacy/e3d/e3d_polygon_model.h"
#include "zsl/zsl_heap.h"

namespace {

E3D_FLOAT_VECTOR Sub(const E3D_FLOAT_VECTOR& a, const E3D_FLOAT_VECTOR& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f};
}
// Operand order sets the sign: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapped it gives (0,
// 0, -1). ComputeMeshNormals therefore takes the side a face points to from the corner order in
// the index block.
E3D_FLOAT_VECTOR Cross(const E3D_FLOAT_VECTOR& a, const E3D_FLOAT_VECTOR& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
// A vector too short to turn into a direction stays as it is.
E3D_FLOAT_VECTOR Normalized(const E3D_FLOAT_VECTOR& v) {
  float square = v.x * v.x + v.y * v.y + v.z * v.z;
  // Written negated so that a NaN square also returns early. The bound is the smallest normal
  // float, so lengths up to about 1.1e-19 come back unscaled and a zero vector is never divided by
  // its own length.
  if (!(square > std::numeric_limits<float>::min())) return v;
  float k = 1.0f / std::sqrt(square);
  return {v.x * k, v.y * k, v.z * k, 0.0f};
}

// The normals bit is set even when the normals are still to be computed, because AppendMesh
// reserves normal entries by this bit before ComputeMeshNormals runs.
uint32_t MeshKind(uint32_t flags, const E3D_FLOAT_VECTOR* normals, const E3D_TEXTURE_COORD* coords,
                  const E3D_VERTEX_COLOR* colours) {
  uint32_t kind = E3D_PRIM_MESH;
  if (normals || (flags & E3DPolygonModel::meshComputeNormals)) kind |= E3D_PRIM_NORMALS;
  // A mesh carries texture coordinates or colours per vertex, not both. Coordinates win when both
  // are given, and the colours are then not stored.
  if (coords) {
    kind |= E3D_PRIM_TEXCOORDS;
  } else if (colours) {
    kind |= E3D_PRIM_COLORS;
  }
  return kind;
}

// Largest meshes the generators make: the record must fit one heap block.
constexpr int64_t kMaxMeshVertices = 1 << 24;

// Triangles of a grid, or empty when the counts give none. With rows
// closed the ring after the last one is ring 0 and the end cap's pole is
// vertex 0; any ring past those that exist wraps the same way.
std::vector<uint32_t> GridTriangles(int32_t c, uint32_t f, const E3DPolygonModel::GridCounts& n) {
  std::vector<uint32_t> t;
  // A start cap puts its pole at vertex 0, so ring 0 starts at vertex 1; without one it starts at
  // 0. Each ring has c + 1 vertices. With c = 3, 2 rows and both caps there are 6 vertices: pole
  // 0, ring 1 to 4, pole 5.
  const int64_t s = (f & E3DPolygonModel::gridStartCap) ? 1 : 0;
  const int64_t e = (f & E3DPolygonModel::gridEndCap) ? 1 : 0;
  const int64_t w = int64_t{c} + 1;
  const bool around = f & E3DPolygonModel::gridCloseAround;
  const bool closed = f & E3DPolygonModel::gridCloseRows;
  // The division drops the lone pole of an end cap: in the example (6 - 1) / 4 = 1 ring.
  const int64_t rings = (n.vertices - s) / w;  // full rings
  // The rings test keeps the modulo from dividing by zero when the vertices do not fill one ring.
  auto ring = [&](int64_t k) { return s + (rings > 0 ? k % rings : 0) * w; };
  auto tri = [&](int64_t a, int64_t b, int64_t d) {
    t.push_back(uint32_t(a));
    t.push_back(uint32_t(b));
    t.push_back(uint32_t(d));
  };
  if (s) {
    for (int64_t i = 0; i < c; ++i) tri(0, i + 1, i + 2);
    // Closes the fan from the ring's last vertex, c + 1, back to its first, 1.
    if (around) tri(0, c + 1, 1);
  }
  // quadRows still counts the rows that the caps turn into fans, so they come off here. Two rows
  // with both caps leave no quad row, only the two fans.
  const int64_t rows = n.quadRows - s - e;
  for (int64_t k = 0; k < rows; ++k) {
    const int64_t a = ring(k);
    const int64_t b = (closed || k + 1 < rings) ? ring(k + 1) : s + (k + 1) * w;
    for (int64_t i = 0; i < c; ++i) {
      // Both triangles share the diagonal from a + i + 1 to b + i and turn the same way. For c = 3
      // without caps the first quad is (1, 0, 4) and (1, 4, 5). Edges shared with the fans and the
      // neighbouring quads run in opposite directions, which keeps the whole grid facing one side.
      tri(a + i + 1, a + i, b + i);
      tri(a + i + 1, b + i, b + i + 1);
    }
    if (around) {
      // The quad between column c and column 0 reuses existing vertices, so closing around adds
      // triangles but no vertices.
      tri(a, a + c, b + c);
      tri(a, b + c, b);
    }
  }
  if (e) {
    // Unless the rows are closed, l is the start of the last ring and the pole q is the vertex
    // right after that ring.
    const int64_t l = closed ? ring(rows) : s + rows * w;
    const int64_t q = closed ? 0 : l + w;
    for (int64_t i = 0; i < c; ++i) tri(l + i + 1, l + i, q);
    if (around) tri(l, l + c, q);
  }
  return t;
}

// Every reference word of a resolved record, by kind.
template <class Visit>
void VisitReferences(E3D_PRIMITIVE_HEADER* record, Visit visit) {
  const uint32_t kind = record->kind;
  if (e3dIsMesh(kind)) {
    auto* m = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(record);
    // A mesh stores only the first entry of each run, so changing these two words moves all its
    // vertices. The normals word may be null, and the visitor has to accept that.
    visit(m->positions);
    visit(m->normals);
  } else if (e3dIsPolygon(kind)) {
    auto* p = reinterpret_cast<E3D_PRIMITIVE_POLYGON*>(record);
    for (uint32_t i = 0; i < record->count; ++i) {
      visit(p->vertices[i].position);
      visit(p->vertices[i].normal);
    }
  } else if (kind == E3D_PRIM_PLANE) {
    auto* p = reinterpret_cast<E3D_PRIMITIVE_PLANE*>(record);
    visit(p->origin);
    visit(p->uAxis);
    visit(p->vAxis);
  } else if (kind == E3D_PRIM_SPRITE) {
    auto* p = reinterpret_cast<E3D_PRIMITIVE_SPRITE*>(record);
    visit(p->position);
    visit(p->size);
  }
}

// Resizes one table pair and moves every reference into its old
// transformed table to the same entry of the new one. References to other
// blocks (a sprite's size in the extra vectors) stay: unresolving them
// against the tables and resolving again would lose them. The old block is
// freed by then, so it is compared by address value only.
int32_t ResizeKeepingReferences(E3DPolygonModel& model, bool vertices, uint32_t n) {
  // Bound to the model's member, not to a copy, so after the resize it reads the new address while
  // oldBase keeps the old one.
  E3D_FLOAT_VECTOR* const& table = vertices ? model.transformedVertices : model.transformedNormals;
  const uintptr_t oldBase = reinterpret_cast<uintptr_t>(table);
  // Taken before the setter runs, since the setter replaces the count.
  const uint64_t oldBytes = uint64_t{vertices ? model.vertexCount : model.normalCount} * sizeof(E3D_FLOAT_VECTOR);
  if ((vertices ? model.SetVertexCount(n) : model.SetNormalCount(n)) != 0) return 1;
  if (!oldBase || !table || reinterpret_cast<uintptr_t>(table) == oldBase) return 0;
  for (uint32_t i = 0; i < model.GetPrimitiveCount(); ++i) {
    // The visitor sees vertex and normal references alike, and the range test picks out those of
    // the table that moved. With the table going from 0x1000 to 0x5000, a reference to 0x1020
    // (entry 2) becomes 0x5020.
    VisitReferences(model.GetPrimitive(i), [&](E3D_FLOAT_VECTOR*& p) {
      const uintptr_t at = reinterpret_cast<uintptr_t>(p);
      if (p && at >= oldBase && at - oldBase < oldBytes)
        p = reinterpret_cast<E3D_FLOAT_VECTOR*>(reinterpret_cast<uintptr_t>(table) + (at - oldBase));
    });
  }
  return 0;
}

}  // namespace

E3DPolygonModel::GridCounts E3DPolygonModel::GetGridMeshCounts(int32_t columns, int32_t rows, uint32_t flags) {
  GridCounts n{};
  const int64_t c = columns, r = rows;
  // A plain grid of 3 columns and 2 rows has 3 * 4 = 12 vertices and 6 * 2 = 12 triangles. The
  // sizes are widened to 64 bits first, so adding 1 to the largest int32 does not overflow.
  n.vertices = (r + 1) * (c + 1);
  n.trianglesPerRow = 2 * c;
  n.quadColumns = c;
  n.quadRows = r;
  // One more quad per row joins the last column to the first. The 3 by 2 grid then has 8 triangles
  // per row and 16 in all, still on 12 vertices.
  if (flags & gridCloseAround) {
    n.quadColumns = c + 1;
    n.trianglesPerRow = 2 * c + 2;
  }
  // Near the ends of the int32 range the triangle count leaves int64 (more
  // than 2^63 with both sizes about 2^31): it wraps instead of being
  // undefined, and no generator takes a count below 1.
  auto times = [](int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); };
  auto less = [](int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); };
  n.triangles = times(n.trianglesPerRow, r);
  if (flags & gridCloseRows) {
    n.triangles = times(n.trianglesPerRow, r + 1);
    n.quadRows = r + 1;
  }
  // A cap shrinks a ring of c + 1 vertices to one pole, which saves c vertices, and its row keeps
  // one triangle per quad instead of two. The 3 by 2 grid closed around with a start cap has 12 -
  // 3 = 9 vertices and 16 - 4 = 12 triangles. This must follow the closing flags, which set
  // trianglesPerRow and the full triangle count.
  for (uint32_t cap : {uint32_t{gridStartCap}, uint32_t{gridEndCap}}) {
    if (flags & cap) {
      n.vertices -= c;
      n.triangles = less(n.triangles, n.trianglesPerRow / 2);
    }
  }
  return n;
}

// Builds a mesh record at the end of the primitive list and gives it fresh runs at the end of the
// vertex and normal tables. Null means failure, and the table counts are then wound back. The
// triangle indices count from the mesh's own first vertex, not from the start of the table.
E3D_PRIMITIVE_HEADER* E3DPolygonModel::AppendMesh(const E3D_SURFACE_ATTRIBUTE* surface, uint32_t meshVertices,
                                                  const uint32_t* triangles, uint32_t triangleCount, uint32_t flags,
                                                  const E3D_FLOAT_VECTOR* positions, const E3D_FLOAT_VECTOR* normals,
                                                  const E3D_TEXTURE_COORD* coords, const E3D_VERTEX_COLOR* colours) {
  const uint32_t kind = MeshKind(flags, normals, coords, colours);
  // Two head words of 4 bytes each, then four words per triangle: the corner count and three
  // corners. Two triangles take 40 bytes.
  const uint64_t blockBytes = uint64_t{triangleCount} * 16 + 8;
  const uint64_t size = e3dMemoryPrimitiveSize(kind, meshVertices, static_cast<uint32_t>(blockBytes));
  // The narrowed block size used in the line above is exact only if blockBytes fits 32 bits, so
  // that is tested before size is relied on.
  if (blockBytes > UINT32_MAX || size > ZSL_HEAP_MAX_PAYLOAD) return nullptr;
  const uint32_t oldVertices = vertexCount, oldNormals = normalCount;
  const uint32_t newNormals = (kind & E3D_PRIM_NORMALS) ? meshVertices : 0;
  if (uint64_t{oldVertices} + meshVertices > UINT32_MAX || uint64_t{oldNormals} + newNormals > UINT32_MAX)
    return nullptr;

  // The tables grow before the record is made, because the record stores addresses inside them.
  // Existing records are moved along with their tables.
  if (ResizeKeepingReferences(*this, true, oldVertices + meshVertices) != 0) return nullptr;
  if (ResizeKeepingReferences(*this, false, oldNormals + newNormals) != 0) {
    ResizeKeepingReferences(*this, true, oldVertices);  // shrinking keeps the old entries
    return nullptr;
  }
  E3D_PRIMITIVE_HEADER* record = AllocatePrimitive(primitives.GetCount(), static_cast<uint32_t>(size));
  if (!record) {
    // No record refers to the added entries yet, so cutting them off leaves no reference past the
    // end.
    ResizeKeepingReferences(*this, false, oldNormals);
    ResizeKeepingReferences(*this, true, oldVertices);
    return nullptr;
  }
  auto* mesh = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(record);
  *record = {kind, surface, meshVertices, static_cast<uint32_t>(size - sizeof(E3D_PRIMITIVE_HEADER))};
  // Both words are addresses, so the new record is resolved from the start and needs no
  // ResolvePrimitive.
  mesh->positions = transformedVertices + oldVertices;
  mesh->normals = newNormals ? transformedNormals + oldNormals : nullptr;
  uint32_t* block = e3dMeshIndexBlock(mesh);
  block[0] = static_cast<uint32_t>(blockBytes);
  block[1] = triangleCount;
  for (uint32_t i = 0; i < triangleCount; ++i) {
    // Each triangle is stored as a general polygon with its corner count in front, the form that
    // ComputeMeshNormals and ResolvePrimitive walk.
    block[2 + i * 4] = 3;
    memcpy(block + 3 + i * 4, triangles + i * 3, 12);
  }
  SetMeshVertexData(record, meshVertices, positions, normals, coords, colours);
  // Needs the positions and the index block in place, so it comes after both. Normals given by the
  // caller take precedence over the compute flag.
  if (!normals && (flags & meshComputeNormals)) ComputeMeshNormals(record);
  // Everything so far went to the transformed tables; this copies the new runs into the source
  // tables.
  CommitPrimitive(record);
  return record;
}

E3D_PRIMITIVE_HEADER* E3DPolygonModel::AddGridMesh(const E3D_SURFACE_ATTRIBUTE* surface, int32_t columns,
                                                   int32_t rows, uint32_t flags, const E3D_FLOAT_VECTOR* positions,
                                                   const E3D_FLOAT_VECTOR* normals, const E3D_TEXTURE_COORD* coords,
                                                   const E3D_VERTEX_COLOR* colours) {
  const GridCounts n = GetGridMeshCounts(columns, rows, flags);
  // The limits are tested before the triangle list is built, so its memory stays bounded. Zero
  // rows pass only if the flags still give at least one triangle; a plain grid with no rows gives
  // none and is refused.
  if (columns < 1 || rows < 0 || n.vertices < 1 || n.triangles < 1 || n.vertices > kMaxMeshVertices ||
      n.triangles > kMaxMeshVertices)
    return nullptr;
  std::vector<uint32_t> t = GridTriangles(columns, flags, n);
  // The list and the counts are worked out separately, so they are compared here. A difference, or
  // an index at or past the vertex count, gives null before any table has grown.
  if (int64_t(t.size()) != n.triangles * 3) return nullptr;
  for (uint32_t index : t)
    if (index >= n.vertices) return nullptr;
  return AppendMesh(surface, uint32_t(n.vertices), t.data(), uint32_t(n.triangles), flags, positions, normals,
                    coords, colours);
}

E3D_PRIMITIVE_HEADER* E3DPolygonModel::AddTriangleStrip(const E3D_SURFACE_ATTRIBUTE* surface, int32_t n,
                                                        uint32_t flags, const E3D_FLOAT_VECTOR* positions,
                                                        const E3D_FLOAT_VECTOR* normals,
                                                        const E3D_TEXTURE_COORD* coords,
                                                        const E3D_VERTEX_COLOR* colours) {
  if (n < 1 || n > kMaxMeshVertices) return nullptr;
  std::vector<uint32_t> t;
  for (uint32_t h = 0; h < uint32_t(n); ++h) {
    const bool odd = h & 1;
    // Odd triangles swap their last two corners so that all turn the same way: 0 1 2, then 1 3 2,
    // then 2 3 4.
    t.insert(t.end(), {h, odd ? h + 2 : h + 1, odd ? h + 1 : h + 2});
  }
  return AppendMesh(surface, uint32_t(n) + 2, t.data(), uint32_t(n), flags, positions, normals, coords, colours);
}

E3D_PRIMITIVE_HEADER* E3DPolygonModel::AddTriangleList(const E3D_SURFACE_ATTRIBUTE* surface, int32_t n,
                                                       uint32_t flags, const E3D_FLOAT_VECTOR* positions,
                                                       const E3D_FLOAT_VECTOR* normals,
                                                       const E3D_TEXTURE_COORD* coords,
                                                       const E3D_VERTEX_COLOR* colours) {
  // The limit is divided, not n multiplied, so the test cannot overflow. At most 5592405 triangles
  // pass, which is 16777215 vertices.
  if (n < 1 || n > kMaxMeshVertices / 3) return nullptr;
  std::vector<uint32_t> t;
  for (uint32_t i = 0; i < uint32_t(n) * 3; ++i) t.push_back(i);
  return AppendMesh(surface, uint32_t(n) * 3, t.data(), uint32_t(n), flags, positions, normals, coords, colours);
}

// Puts new vertex data into an existing mesh without touching its triangles. The record must be
// resolved, since the commit works out table indices from its addresses.
int32_t E3DPolygonModel::RefillMesh(E3D_PRIMITIVE_HEADER* record, int64_t expected, uint32_t flags,
                                    const E3D_FLOAT_VECTOR* positions, const E3D_FLOAT_VECTOR* normals,
                                    const E3D_TEXTURE_COORD* coords, const E3D_VERTEX_COLOR* colours) {
  if (expected < 1) return 1;
  if (!record) return 1;
  int32_t result = 1;
  if (e3dIsMesh(record->kind) && record->count == expected)
    result = SetMeshVertexData(record, uint32_t(expected), positions, normals, coords, colours);
  // Runs even when the data was not taken over. A record of another kind or count gives 1, and its
  // present vectors are still committed.
  if (!normals && (flags & meshComputeNormals)) ComputeMeshNormals(record);
  CommitPrimitive(record);
  return result;
}

int32_t E3DPolygonModel::SetGridMeshData(E3D_PRIMITIVE_HEADER* record, int32_t columns, int32_t rows,
                                         uint32_t flags, const E3D_FLOAT_VECTOR* positions,
                                         const E3D_FLOAT_VECTOR* normals, const E3D_TEXTURE_COORD* coords,
                                         const E3D_VERTEX_COLOR* colours) {
  // Only the vertex count is compared, so columns, rows and flags should be those the mesh was
  // made with. A 3 by 1 and a 1 by 3 grid both have 8 vertices and would pass for each other, with
  // the old triangles kept.
  return RefillMesh(record, GetGridMeshCounts(columns, rows, flags).vertices, flags, positions, normals, coords,
                    colours);
}
int32_t E3DPolygonModel::SetTriangleStripData(E3D_PRIMITIVE_HEADER* record, int32_t n, uint32_t flags,
                                              const E3D_FLOAT_VECTOR* positions, const E3D_FLOAT_VECTOR* normals,
                                              const E3D_TEXTURE_COORD* coords, const E3D_VERTEX_COLOR* colours) {
  // A count below 1 becomes 0, which RefillMesh refuses. The sum is 64 bits wide, so the largest n
  // does not wrap.
  return RefillMesh(record, n < 1 ? 0 : int64_t{n} + 2, flags, positions, normals, coords, colours);
}
int32_t E3DPolygonModel::SetTriangleListData(E3D_PRIMITIVE_HEADER* record, int32_t n, uint32_t flags,
                                             const E3D_FLOAT_VECTOR* positions, const E3D_FLOAT_VECTOR* normals,
                                             const E3D_TEXTURE_COORD* coords, const E3D_VERTEX_COLOR* colours) {
  return RefillMesh(record, n < 1 ? 0 : int64_t{n} * 3, flags, positions, normals, coords, colours);
}

int32_t E3DPolygonModel::SetMeshVertexData(E3D_PRIMITIVE_HEADER* record, uint32_t n,
                                           const E3D_FLOAT_VECTOR* positions, const E3D_FLOAT_VECTOR* normals,
                                           const E3D_TEXTURE_COORD* coords, const E3D_VERTEX_COLOR* colours) {
  if (!record || !e3dIsMesh(record->kind) || record->count != n) return 1;
  auto* mesh = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(record);
  // Each array is optional, and a null one leaves that part of the mesh as it was. Only the
  // transformed tables are written; the callers here commit afterwards.
  if (positions && mesh->positions) memcpy(mesh->positions, positions, uint64_t{n} * 16);
  if (normals && (record->kind & E3D_PRIM_NORMALS) && mesh->normals) memcpy(mesh->normals, normals, uint64_t{n} * 16);
  // The record's kind decides what an item holds, not the arguments: coordinates given for a
  // coloured mesh are ignored, and so are colours for any other.
  if (!(record->kind & E3D_PRIM_COLORS)) {
    if (coords)
      for (uint32_t i = 0; i < n; ++i) mesh->items[i].uv = coords[i];
  } else if (colours) {
    for (uint32_t i = 0; i < n; ++i) mesh->items[i].color = colours[i];
  }
  return 0;
}

// Adds up the unit normals of the faces around each vertex and scales the sum to length 1. Faces
// count equally whatever their area. The result goes to the transformed normals only.
int32_t E3DPolygonModel::ComputeMeshNormals(E3D_PRIMITIVE_HEADER* record) {
  if (!record || !e3dIsMesh(record->kind)) return 1;
  auto* mesh = reinterpret_cast<E3D_PRIMITIVE_MESH_POLY*>(record);
  if (!mesh->normals) return 1;
  const uint32_t count = record->count;
  for (uint32_t i = 0; i < count; ++i) mesh->normals[i] = {0.0f, 0.0f, 0.0f, 0.0f};
  const uint32_t* block = e3dMeshIndexBlock(mesh);
  const uint64_t words = block[0] / 4;
  // Words 0 and 1 are the block's byte length and its polygon count. With two triangles the block
  // has 10 words, polygons start at words 2 and 6, and the walk ends at 10.
  uint64_t at = 2;
  // The resolved record's block was checked on resolving; the walk keeps
  // to it all the same.
  for (uint32_t polygon = 0; polygon < block[1] && at < words; ++polygon) {
    const uint32_t k = block[at];
    if (k > words - at - 1) break;
    const uint32_t* corner = block + at + 1;
    if (k >= 3 && corner[0] < count && corner[1] < count && corner[2] < count) {
      const E3D_FLOAT_VECTOR& p0 = mesh->positions[corner[0]];
      // The first three corners set the direction for the whole polygon, even with more corners.
      // If they lie on one line the cross product is zero and the polygon adds nothing.
      E3D_FLOAT_VECTOR face =
          Normalized(Cross(Sub(mesh->positions[corner[1]], p0), Sub(mesh->positions[corner[2]], p0)));
      for (uint32_t j = 0; j < k; ++j) {
        if (corner[j] >= count) continue;
        E3D_FLOAT_VECTOR& v = mesh->normals[corner[j]];
        v = {v.x + face.x, v.y + face.y, v.z + face.z, 0.0f};
      }
    }
    at += uint64_t{k} + 1;
  }
  // A vertex without any usable face keeps a zero normal, because Normalized returns it unchanged.
  for (uint32_t i = 0; i < count; ++i) mesh->normals[i] = Normalized(mesh->normals[i]);
  return 0;
}

E3D_SURFACE_ATTRIBUTE* E3DPolygonModel::InsertNumberedSurface(E3DSurfaceBlock* block) {
  // Starts at the number of surfaces and counts up until the name is free. With 3 surfaces the
  // first try is attr3, and if that name is taken the next is attr4.
  for (uint32_t n = surfaces.GetCount();; ++n) {
    EWideString name = EWideString(u"attr") + EWideString(static_cast<int32_t>(n));
    if (surfaces.FindFirst(name) < 0) {
      surfaces.InsertSurface(name.GetString(), block);
      return block;
    }
  }
}

E3D_SURFACE_ATTRIBUTE* E3DPolygonModel::AddColorSurface(uint32_t colour, uint32_t secondColour, uint32_t flags,
                                                        const int32_t p[6], uint32_t param, float fparam) {
  auto* block = new E3DSurfaceBlock();
  block->flags = flags & ~E3D_SURF_TEXTURED;
  block->color = colour;
  block->color2 = secondColour;
  // Copies six 32-bit values over ambientLevel and the fields behind it, so those six fields must
  // stay adjacent and in the order of p.
  memcpy(&block->ambientLevel, p, 6 * sizeof(int32_t));
  block->parameter = param;
  block->floatParameter = fparam;
  return InsertNumberedSurface(block);
}

E3D_SURFACE_ATTRIBUTE* E3DPolygonModel::AddTextureSurface(const ZGL_IMAGE_INFO* texture, uint32_t flags,
                                                          const int32_t p[6], uint32_t param, float fparam) {
  auto* block = new E3DSurfaceBlock();
  // The textured bit is forced on here and forced off in AddColorSurface, whatever the caller
  // passes, so the flag agrees with the presence of a texture.
  block->flags = flags | E3D_SURF_TEXTURED;
  block->color = 0xFFFFFF;
  block->color2 = 0;
  block->texture1 = block->texture3 = texture;
  memcpy(&block->ambientLevel, p, 6 * sizeof(int32_t));
  block->parameter = param;
  block->floatParameter = fparam;
  return InsertNumberedSurface(block);
}
