// S3DMeshShaper: the object, its work arrays and the grid every shape is
// built on.
#include "common/mirelgl/render3d/s3d_mesh_shaper.h"

#include "common/mirelgl/render3d/s3d_mesh_shaper_support.h"

namespace MirelGL {

// Sizes and indexes the ring grid behind every shape, and owns the arrays that rendered shapes are
// written into. CalcGridLayout turns flags and counts into a GridLayout, MakeGridIndices expands
// that layout into triangles, and RenderGrid or AddGridToVertexBuffer passes the result on. The
// flags and segments given to MakeGridIndices must be those the layout was calculated from, as it
// does not check them. The Prepare functions come before GetArrayBuffer, because growing an array
// replaces its storage and leaves earlier pointers stale.
ZSL_IMPLEMENT_NAMED_CLASS(S3DMeshShaper, "MirelGL::S3DMeshShaper")

S3DMeshShaper::~S3DMeshShaper() {
  m_frameRects.FreeStorage();
  m_pointValues.FreeStorage();
  m_indices.FreeStorage();
  m_colors.FreeStorage();
  m_uvs.FreeStorage();
  m_normals.FreeStorage();
  m_vertices.FreeStorage();
}

// ---- work arrays ----

namespace {

// Arrays 1 to 5: a shorter array is released and set to (n + 255) rounded
// down to 256, zero-filled; what it held is not kept.
template <class T>
bool GrowWorkArray(MSystem::SArray<T>& array, uint64_t n) {
  // An array that is already long enough keeps its old contents, so callers cannot count on zeros
  // here.
  if (array.GetLength() >= n) return true;
  // For example, n = 300 gives 555 & ~255 = 512, and n = 512 stays 512.
  const uint64_t length = (n + 255) & ~uint64_t{255};
  // Releasing first means old and new storage are never held together; the price is that a failed
  // reserve leaves the old contents gone.
  array.FreeStorage();
  if (!array.TryReserve(static_cast<uint32_t>(length))) return false;
  array.SetLength(static_cast<uint32_t>(length));
  return true;
}

}  // namespace

bool S3DMeshShaper::PrepareVertexArrays(uint64_t n) {
  // The busy test precedes any growth, since growing would free storage that is still being
  // written.
  if (m_fBusy || n > kMaxGridElements) return false;
  // The chain stops at the first failure, so arrays before it may already have grown while later
  // ones are untouched.
  return GrowWorkArray(m_vertices, n) && GrowWorkArray(m_normals, n) && GrowWorkArray(m_uvs, n) &&
         GrowWorkArray(m_colors, n);
}

bool S3DMeshShaper::PrepareIndexArray(uint64_t n) {
  return !m_fBusy && n <= kMaxGridElements && GrowWorkArray(m_indices, n);
}

bool S3DMeshShaper::PreparePointValues(uint64_t n) {
  if (m_fBusy || n > kMaxGridElements) return false;
  const uint32_t count = static_cast<uint32_t>(n);
  if (count > m_pointValues.GetCapacity() &&
      !m_pointValues.TryReserve(MSystem::SArrayStorage::GrownCapacity(m_pointValues.GetCapacity(), count)))
    return false;
  // Unlike the other arrays, the length becomes exactly n even when that is shorter; the capacity
  // stays for later calls.
  m_pointValues.SetLength(count);
  return true;
}

bool S3DMeshShaper::PrepareFrameRects(uint64_t n) {
  if (m_fBusy || n > kMaxGridElements) return false;
  if (m_frameRects.GetLength() >= n) return true;
  const uint64_t length = (n + 15) & ~uint64_t{15};
  m_frameRects.FreeStorage();
  if (!m_frameRects.TryReserve(static_cast<uint32_t>(length))) return false;
  m_frameRects.SetLength(static_cast<uint32_t>(length));
  return true;
}

S3DMeshShaper::PrimitiveBuffer S3DMeshShaper::GetArrayBuffer() {
  PrimitiveBuffer b;
  b.pvVertex = m_vertices.GetData();
  b.pvNormal = m_normals.GetData();
  b.pvUVMap = m_uvs.GetData();
  b.pColor = m_colors.GetData();
  b.pIndexedList = m_indices.GetData();
  return b;
}

// ---- grids ----

uint32_t S3DMeshShaper::CalcGridLayout(GridLayout& layout, uint32_t flags, uint32_t segments, uint32_t strips) {
  // Clearing first means each early return of 0 leaves an empty layout, which MakeGridIndices
  // ignores.
  layout = GridLayout{};
  // Counts from scripts: everything in 64 bits, checked against the limit
  // before it is stored.
  const uint64_t s = segments;
  // Each segment is a quad of two triangles, and a closed ring adds one more quad.
  const uint64_t perStrip = 2 * s + ((flags & gridClosedRing) ? 2 : 0);
  const uint64_t ring = s + 1;
  uint64_t r = strips;
  uint64_t first = 0, end, vertices, triangles, stripCount;
  if (flags & gridWrapped) {
    stripCount = r + 1;
    end = vertices = ring * (r + 1);
    triangles = perStrip * (r + 1);
  } else {
    // Each centre uses up one strip and adds a fan of half a strip's triangles. With flags 0x31, 3
    // segments and 3 strips, perStrip is 8, one quad strip remains, iEnd is 1 + 4 * 2 = 9, and
    // there are 10 vertices and 8 + 8 = 16 triangles.
    uint64_t caps = 0;
    if (flags & gridStartCentre) {
      if (r == 0) return 0;
      first = 1;
      --r;
      caps += perStrip / 2;
    }
    if (flags & gridEndCentre) {
      if (r == 0) return 0;
      --r;
      caps += perStrip / 2;
    }
    stripCount = r;
    end = first + ring * (r + 1);
    vertices = end + ((flags & gridEndCentre) ? 1 : 0);
    triangles = perStrip * r + caps;
  }
  if (triangles == 0 || vertices > kMaxGridElements || 3 * triangles > kMaxGridElements) return 0;
  layout.countTriangle = static_cast<uint32_t>(triangles);
  layout.countVertex = static_cast<uint32_t>(vertices);
  layout.iFirstRing = static_cast<uint32_t>(first);
  layout.iEnd = static_cast<uint32_t>(end);
  layout.countStrip = static_cast<uint32_t>(stripCount);
  return layout.countTriangle;
}

void S3DMeshShaper::MakeGridIndices(uint32_t flags, uint32_t segments, const GridLayout& layout, uint32_t* out) {
  if (!out || layout.countTriangle == 0) return;
  // A wrapped grid has no centres (CalcGridLayout does not count them).
  if (flags & gridWrapped) flags &= ~(gridStartCentre | gridEndCentre);
  const uint32_t s = segments;
  const bool closed = (flags & gridClosedRing) != 0;
  uint32_t* at = out;
  auto triangle = [&at](uint32_t a, uint32_t b, uint32_t c) {
    at[0] = a;
    at[1] = b;
    at[2] = c;
    at += 3;
  };
  if (flags & gridStartCentre) {
    // The first ring starts at index 1. The fan walks its edge backwards, opposite to the strip
    // that shares it, so both face the same way.
    for (uint32_t i = 0; i < s; ++i) triangle(0, i + 2, i + 1);
    if (closed) triangle(0, 1, s + 1);
  }
  uint32_t b = layout.iFirstRing;
  for (uint32_t strip = 0; strip < layout.countStrip; ++strip) {
    uint32_t c = b + s + 1;
    // Only the last strip of a wrapped grid gets here: with 2 segments and 2 strips, iEnd is 9,
    // the strips start at 0, 3 and 6, and the last one's c goes from 9 to 0.
    if (c >= layout.iEnd) c = c + layout.iFirstRing - layout.iEnd;
    for (uint32_t j = 0; j < s; ++j) {
      triangle(b + j, b + j + 1, c + j);
      triangle(b + j + 1, c + j + 1, c + j);
    }
    if (closed) {
      triangle(b + s, b, c + s);
      triangle(b, c, c + s);
    }
    b = c;
  }
  if (flags & gridEndCentre) {
    const uint32_t e = layout.iEnd;
    // After the loop b is the start of the last ring, also when there were no strips and the start
    // fan's ring serves both centres.
    for (uint32_t i = 0; i < s; ++i) triangle(b + i, b + i + 1, e);
    if (closed) triangle(b + s, b, e);
  }
  if (flags & gridReversed) {
    for (uint32_t* t = out; t < at; t += 3) {
      const uint32_t second = t[1];
      t[1] = t[2];
      t[2] = second;
    }
  }
}

int32_t S3DMeshShaper::RenderGrid(S3DRenderBufferInterface* rb, S3DMaterial* material, uint32_t flags,
                                  uint32_t segments, uint32_t strips, const S4DFloatVector* vVertex,
                                  const S4DFloatVector* vNormal, const S2DFloatVector* vUV, const S3DColor* color) {
  GridLayout layout;
  if (!rb || CalcGridLayout(layout, flags, segments, strips) == 0) return 1;
  // Only the index array can move here, so vertex pointers into this shaper's other arrays remain
  // valid.
  if (!PrepareIndexArray(uint64_t{3} * layout.countTriangle)) return 1;
  MakeGridIndices(flags, segments, layout, m_indices.GetData());
  return rb->AddIndexedTriangleList(material, 0, layout.countTriangle, layout.countVertex, vVertex, vNormal, vUV,
                                    color, m_indices.GetData());
}

int32_t S3DMeshShaper::AddGridToVertexBuffer(S3DVertexBufferInterface* vb, PrimitiveBuffer& prmbuf,
                                             const GridShape& shape, const GridLayout& layout) {
  if (!vb) return 1;
  const uint32_t countIndex = 3 * layout.countTriangle;
  // The buffer's index list needs room for three indices per triangle of this layout, as
  // AllocateGridBuffer requests.
  MakeGridIndices(shape.nFlags, shape.nSegments, layout, prmbuf.pIndexedList);
  return vb->AddPrimitiveBuffer(nullptr, 0, primitiveTriangle, prmbuf, countIndex, layout.countVertex);
}

namespace shaper {

int32_t AllocateGridBuffer(S3DVertexBufferInterface* vb, const S3DMeshShaper::GridLayout& layout,
                           S3DMeshShaper::PrimitiveBuffer& prmbuf) {
  prmbuf = S3DMeshShaper::PrimitiveBuffer{};
  const int32_t result =
      vb->AllocatePrimitiveBuffer(prmbuf, primitiveTriangle, 3 * layout.countTriangle, layout.countVertex);
  // Success needs all five arrays, so code filling the buffer can write each one without testing
  // it.
  if (result == 0 && prmbuf.pvVertex && prmbuf.pvNormal && prmbuf.pvUVMap && prmbuf.pColor && prmbuf.pIndexedList)
    return 0;
  // A buffer that was refused may still hold the vertex buffer (a render
  // buffer keeps its lock until the buffer is given back).
  vb->FreePrimitiveBuffer(prmbuf);
  // A zero result with an array missing becomes 1, so 0 always means a usable buffer.
  return result != 0 ? result : 1;
}

}  // namespace shaper

}  // namespace MirelGL
