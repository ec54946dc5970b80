/*
 * Warps a sprite's image by drawing it through a grid of movable points. Source points say where
 * each grid point lies in the image, vertices where it is drawn. On each tick UpdateFilter lets
 * the effectors advance, resets the vertices to the source points and has the effectors displace
 * them again. The result is used in one of two ways: Draw sends the mesh to the context when the
 * filter is a drawing one, otherwise ApplyFilter rewrites the image in place. Both arrays must
 * hold (columns + 1) * (rows + 1) points before a mesh is used.
 */
#include "common/mirelglx/sprite/mgl_sprite_filter_mesh_warp.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelgl/mgl_paint_context_interface.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_stream_io.h"
#include "system/s_file_interface.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteFilterMeshWarp, "MirelGL::MGLSpriteFilterMeshWarp")
ZSL_IMPLEMENT_NAMED_CLASS(MGLSpriteFilterMeshWarp::Effector, "MirelGL::MGLSpriteFilterMeshWarp::Effector")

namespace {

using MSystem::SFileInterface;

using sprite_io::BytesLeft;
using sprite_io::ReadWatcher;
using sprite_io::ReadU32;
using sprite_io::WriteU32;

bool ReadI32(SFileInterface* f, int32_t* v) {
  uint32_t u;
  if (!ReadU32(f, &u)) return false;
  *v = static_cast<int32_t>(u);
  return true;
}

// Writes the count, then the raw bits of x and y for each point, so a list takes 4 + 8 * count
// bytes and floats come back bit for bit.
bool WritePoints(SFileInterface* f, const S2DFloatVector* points, uint32_t count) {
  if (!WriteU32(f, count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t x, y;
    std::memcpy(&x, &points[i].x, 4);
    std::memcpy(&y, &points[i].y, 4);
    if (!WriteU32(f, x) || !WriteU32(f, y)) return false;
  }
  return true;
}

// A point list of exactly `expected` points, or none when `orNone`.
bool ReadPoints(SFileInterface* f, MSystem::SArray<S2DFloatVector>& to, uint32_t expected, bool orNone) {
  uint32_t count;
  // The count is checked against the grid and the bytes left before anything is allocated. A 1 x 1
  // grid expects 4 points and so needs 32 more bytes in the file.
  if (!ReadU32(f, &count) || (count != expected && !(orNone && count == 0)) || uint64_t(count) * 8 > BytesLeft(f))
    return false;
  to.SetLength(count);
  if (to.GetLength() != count) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t x, y;
    if (!ReadU32(f, &x) || !ReadU32(f, &y)) return false;
    std::memcpy(&to[i].x, &x, 4);
    std::memcpy(&to[i].y, &y, 4);
  }
  return true;
}

// floor(v) held to the 32-bit range (NaN gives 0).
int32_t FloorToInt(double v) {
  // NaN is the one value that differs from itself. It has to leave here, since it would pass both
  // range tests below and reach the cast.
  if (!(v == v)) return 0;
  const double f = std::floor(v);
  if (f >= 2147483647.0) return INT32_MAX;
  if (f <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(f);
}


bool ValidGrid(int32_t columns, int32_t rows) {
  return columns >= 0 && rows >= 0 && columns <= kMaxMeshCells && rows <= kMaxMeshCells;
}

}  // namespace

// ---- Effector ----

MGLObject* MGLSpriteFilterMeshWarp::Effector::Duplicate() { return new Effector; }
void MGLSpriteFilterMeshWarp::Effector::Initialize(int32_t, int32_t, int32_t, int32_t) {}
// True means finished: UpdateFilter then deletes the effector. A derived effector that keeps this
// version is therefore gone after its first tick.
bool MGLSpriteFilterMeshWarp::Effector::Update(MGLSprite*, MGLSpriteFilterMeshWarp*, uint32_t) { return true; }
void MGLSpriteFilterMeshWarp::Effector::Apply(MGLSpriteFilterMeshWarp*, S2DFloatVector*, const S2DFloatVector*,
                                              int32_t, int32_t) {}

// ---- Filter ----

MGLSpriteFilterMeshWarp::~MGLSpriteFilterMeshWarp() = default;

// Copies the mesh, the flags and the effectors but not m_workImage, which the copy creates when
// its own ApplyFilter first needs it.
MGLObject* MGLSpriteFilterMeshWarp::Duplicate() {
  auto* copy = new MGLSpriteFilterMeshWarp;
  if (!copy) return nullptr;
  std::memcpy(copy->m_transform, m_transform, sizeof(m_transform));
  copy->m_p0 = m_p0;
  copy->m_p1 = m_p1;
  copy->m_source = m_source;
  copy->m_vertices = m_vertices;
  copy->m_bCustomSource = m_bCustomSource;
  copy->m_bDrawing = m_bDrawing;
  copy->m_bPinEdges = m_bPinEdges;
  copy->m_nSourceWidth = m_nSourceWidth;
  copy->m_nSourceHeight = m_nSourceHeight;
  copy->m_nColumns = m_nColumns;
  copy->m_nRows = m_nRows;
  copy->m_rectBounds = m_rectBounds;
  for (uint32_t i = 0; i < m_effectors.GetLength(); ++i) {
    Effector* e = nullptr;
    if (Effector* from = m_effectors[i]) {
      MGLObject* dup = from->Duplicate();
      // A duplicate of another class is deleted and a null entry takes its place. UpdateFilter
      // drops null entries on the next tick.
      e = dup ? static_cast<Effector*>(dup->DynamicCast(&Effector::m_RuntimeClass)) : nullptr;
      if (!e) delete dup;
    }
    copy->m_effectors.Add(e);
  }
  return copy;
}

void MGLSpriteFilterMeshWarp::SizePoints() {
  // There is one more point than cells in each direction: 4 columns by 3 rows take 5 * 4 = 20
  // points, and a 0 x 0 grid takes one.
  const uint32_t n = uint32_t(m_nColumns + 1) * uint32_t(m_nRows + 1);
  m_source.SetLength(n);
  m_vertices.SetLength(n);
}

// Drops the grid, its points and the effector list. The source size, the bounds and the drawing
// and pin-edges flags stay as they were.
void MGLSpriteFilterMeshWarp::Clear() {
  m_nColumns = m_nRows = 0;
  m_source.SetLength(0);
  m_vertices.SetLength(0);
  m_bCustomSource = false;
  m_effectors.RemoveAll();
}

int32_t MGLSpriteFilterMeshWarp::SetMeshSize(int32_t columns, int32_t rows) {
  if (!ValidGrid(columns, rows)) return 1;
  m_nColumns = columns;
  m_nRows = rows;
  // The arrays must have their new size before ResetMesh fills them. For a grid with no columns or
  // no rows ResetMesh does nothing.
  SizePoints();
  ResetMesh();
  return 0;
}

void MGLSpriteFilterMeshWarp::SetSourceSize(int32_t width, int32_t height) {
  m_nSourceWidth = width;
  m_nSourceHeight = height;
  ResetMesh();
}

void MGLSpriteFilterMeshWarp::CopyPoints(MSystem::SArray<S2DFloatVector>& to, const S2DFloatVector* points) {
  const uint32_t n = uint32_t(m_nColumns + 1) * uint32_t(m_nRows + 1);
  to.SetLength(n);
  // The copy needs the full length, so an array that could not be resized is left uncopied. The
  // caller must supply at least n points, as no count is passed.
  if (to.GetLength() == n) std::memcpy(to.GetData(), points, sizeof(S2DFloatVector) * n);
}

void MGLSpriteFilterMeshWarp::SetSourcePoints(const S2DFloatVector* points) {
  if (!points) {
    // The old custom points stay in m_source until the next ResetMesh writes the regular grid over
    // them.
    m_bCustomSource = false;
    return;
  }
  CopyPoints(m_source, points);
  // The vertices do not follow at once; the next ResetMesh copies these points into them.
  m_bCustomSource = true;
}

void MGLSpriteFilterMeshWarp::SetVertices(const S2DFloatVector* points) {
  if (!points) return;
  CopyPoints(m_vertices, points);
  const uint32_t n = m_vertices.GetLength();
  if (n == 0) return;
  double minX = m_vertices[0].x, maxX = minX, minY = m_vertices[0].y, maxY = minY;
  for (uint32_t i = 1; i < n; ++i) {
    // fmin and fmax return the other operand when one is NaN, so a NaN vertex, even the first,
    // does not spoil the bounds.
    minX = std::fmin(minX, m_vertices[i].x);
    maxX = std::fmax(maxX, m_vertices[i].x);
    minY = std::fmin(minY, m_vertices[i].y);
    maxY = std::fmax(maxY, m_vertices[i].y);
  }
  // The rectangle covers whole pixels: x from 1.2 to 5.5 gives x = 1 and w = floor(6.5) - 1 = 5,
  // which is pixels 1 to 5. GetImageRect reports it.
  m_rectBounds.x = FloorToInt(minX);
  m_rectBounds.y = FloorToInt(minY);
  // A mesh wider than 32 bits gets the widest width, not a wrapped one.
  m_rectBounds.w = static_cast<int32_t>(std::min<int64_t>(int64_t(FloorToInt(maxX + 1.0)) - m_rectBounds.x, INT32_MAX));
  m_rectBounds.h = static_cast<int32_t>(std::min<int64_t>(int64_t(FloorToInt(maxY + 1.0)) - m_rectBounds.y, INT32_MAX));
}

// Takes over an effector made with new, since UpdateFilter deletes it when it finishes. Initialize
// sees the grid and source size of this moment; a later SetMeshSize or SetSourceSize does not call
// it again.
void MGLSpriteFilterMeshWarp::AddEffector(Effector* effector) {
  if (!effector) return;
  effector->Initialize(m_nColumns, m_nRows, m_nSourceWidth, m_nSourceHeight);
  m_effectors.Add(effector);
}

void MGLSpriteFilterMeshWarp::ResetMesh() {
  if (m_nColumns == 0 || m_nRows == 0) return;
  const uint32_t n = uint32_t(m_nColumns + 1) * uint32_t(m_nRows + 1);
  if (m_source.GetLength() != n || m_vertices.GetLength() != n) SizePoints();
  // Checked again because SizePoints may have failed to get the memory, and the writes below run
  // over n points.
  if (m_source.GetLength() != n || m_vertices.GetLength() != n) return;
  if (!m_bCustomSource) {
    // Repeated addition, as the grid has always been made.
    const double stepX = double(m_nSourceWidth) / m_nColumns;
    // A height of 100 with 4 rows steps by 25 and gives 0, 25, 50, 75, 100. The sums are kept in
    // double and narrowed to float only when stored.
    const double stepY = double(m_nSourceHeight) / m_nRows;
    S2DFloatVector* p = m_source.GetData();
    double y = 0.0;
    for (int32_t j = 0; j <= m_nRows; ++j, y += stepY) {
      double x = 0.0;
      for (int32_t i = 0; i <= m_nColumns; ++i, x += stepX) *p++ = S2DFloatVector(float(x), float(y));
    }
  }
  // Vertices restart from the source points, so effector displacements of earlier ticks do not add
  // up.
  std::memcpy(m_vertices.GetData(), m_source.GetData(), sizeof(S2DFloatVector) * n);
}

void MGLSpriteFilterMeshWarp::UpdateFilter(MGLSprite* sprite, uint32_t msecElapsed) {
  for (uint32_t i = 0; i < m_effectors.GetLength(); ++i) {
    Effector* e = m_effectors[i];
    if (e && e->Update(sprite, this, msecElapsed)) {
      // The entry is cleared rather than removed, which keeps the loop's indices valid, and
      // cleared before the delete so that the list does not hold a dead pointer.
      m_effectors[i] = nullptr;
      delete e;
    }
  }
  // Runs from the back so that a removal does not shift entries still to be visited.
  for (uint32_t i = m_effectors.GetLength(); i-- > 0;)
    if (!m_effectors[i]) m_effectors.RemoveAt(i);
  // Must come after the updates, which may change the mesh, and before Apply, which displaces the
  // fresh vertices.
  ResetMesh();
  const uint32_t n = uint32_t(m_nColumns + 1) * uint32_t(m_nRows + 1);
  const bool grid = m_nColumns != 0 && m_nRows != 0 && m_vertices.GetLength() == n && m_source.GetLength() == n;
  if (grid) {
    // Effectors work in list order on the same vertex array, so each one sees what those before it
    // have moved.
    for (uint32_t i = 0; i < m_effectors.GetLength(); ++i)
      if (Effector* e = m_effectors[i])
        e->Apply(this, m_vertices.GetData(), m_source.GetData(), m_nColumns, m_nRows);
  }
  // Comes after the effectors so that it overrides them along the border. In a 4 x 3 grid the
  // stride is 5: points 0 to 4 and 15 to 19 are restored as whole rows, and 5, 9, 10 and 14
  // singly.
  if (m_bPinEdges && grid) {
    const int32_t stride = m_nColumns + 1;
    S2DFloatVector* v = m_vertices.GetData();
    const S2DFloatVector* s = m_source.GetData();
    std::memcpy(v, s, sizeof(S2DFloatVector) * stride);
    for (int32_t j = 1; j < m_nRows; ++j) {
      v[j * stride] = s[j * stride];
      v[j * stride + m_nColumns] = s[j * stride + m_nColumns];
    }
    std::memcpy(v + m_nRows * stride, s + m_nRows * stride, sizeof(S2DFloatVector) * stride);
  }
  // Counted after the finished effectors were removed, so a filter with none left asks for no
  // update.
  if (m_effectors.GetLength() != 0 && sprite) {
    if (m_bDrawing)
      sprite->PostUpdateSelf();
    else
      sprite->PostUpdate(nullptr);
  }
}

bool MGLSpriteFilterMeshWarp::IsDrawingFilter() { return m_bDrawing; }

bool MGLSpriteFilterMeshWarp::GetImageRect(MGLImageRect* rect, MGLImageObject*) {
  if (rect) *rect = m_rectBounds;
  return true;
}

void MGLSpriteFilterMeshWarp::Draw(MGLPaintContextInterface* context, const MGLPaintParam& param,
                                   MGLImageObject* image) {
  if (!context) return;
  if (!m_bDrawing) {
    if (image) context->DrawImage(param, image, nullptr);
    return;
  }
  MGLPaintParam copy = param;
  if (m_p1 > 0) {
    // The unsigned cast catches negative and too large values in one test; either transparency out
    // of range draws nothing. With p1 = 64 and a parameter of 128 the result is 256 - 192 * 128 /
    // 256 = 160.
    if (m_p1 > 255 || static_cast<uint32_t>(param.nTransparency) > 255) return;
    copy.nTransparency = CombineTransparency(m_p1, param.nTransparency);
  }
  // A grid whose arrays did not get their size draws nothing.
  const uint32_t n = uint32_t(m_nColumns + 1) * uint32_t(m_nRows + 1);
  const bool sized = m_vertices.GetLength() == n && (!m_bCustomSource || m_source.GetLength() == n);
  context->DrawMesh(m_vertices.GetData(), m_bCustomSource ? m_source.GetData() : nullptr,
                    sized ? m_nColumns : 0, sized ? m_nRows : 0, copy, image, nullptr);
}

void MGLSpriteFilterMeshWarp::ApplyFilter(MGLPaintContextInterface* context, MGLImageObject* image) {
  // A drawing filter leaves the image alone here, because Draw already warps it and the effect
  // would otherwise be applied twice.
  if (m_bDrawing || !image || !context || m_nColumns == 0 || m_nRows == 0) return;
  const uint32_t n = uint32_t(m_nColumns + 1) * uint32_t(m_nRows + 1);
  if (m_vertices.GetLength() != n || (m_bCustomSource && m_source.GetLength() != n)) return;
  MGLImageInfo info, have;
  if (image->GetImageInfo(&info) != 0) return;
  if (m_workImage.GetImageInfo(&have) != 0 || have.format != info.format || have.depth != info.depth ||
      have.width != info.width || have.height != info.height) {
    if (m_workImage.CreateImage(info.width, info.height, info.format, info.depth, 0) != 0) return;
  }
  {
    // The image is both the source and the target of the warp, so its pixels are first copied to
    // the work image. The block ends both locks before the image is attached as a target.
    MGLImageBuffer work, source;
    MGLImageBufferLock lockWork(&m_workImage, work, MGLImageObject::lockReadWrite);
    if (!lockWork.IsLocked()) return;
    MGLImageBufferLock lockSource(image, source, MGLImageObject::lockRead);
    if (!lockSource.IsLocked()) return;
    mglCopyImageBuffer(&work, &source, 0, 0, nullptr);
  }
  if (context->AttachTargetImage(image, nullptr, nullptr) != 0) return;
  // Clears the old picture, which would otherwise show wherever the warped mesh does not cover the
  // image.
  context->FillClearTarget(0, clearTargetColor);
  MGLPaintParam param;
  param.nTransparency = m_p1;
  context->DrawMesh(m_vertices.GetData(), m_bCustomSource ? m_source.GetData() : nullptr, m_nColumns, m_nRows,
                    param, &m_workImage, nullptr);
  context->DetachTargetImage();
}

ZSLResult MGLSpriteFilterMeshWarp::WriteData(SFileInterface* file) {
  if (MGLSpriteFilter::WriteData(file) != 0) return 1;
  const uint32_t flags = (m_bCustomSource ? kFlagCustomSource : 0) | (m_bDrawing ? kFlagDrawing : 0) |
                         (m_bPinEdges ? kFlagPinEdges : 0);
  // These nine words follow the base filter's 32 bytes, and ReadData must take them in the same
  // order.
  const int32_t words[] = {int32_t(flags), m_nSourceWidth, m_nSourceHeight, m_nColumns, m_nRows,
                           m_rectBounds.x, m_rectBounds.y, m_rectBounds.w, m_rectBounds.h};
  for (int32_t w : words)
    if (!WriteU32(file, static_cast<uint32_t>(w))) return 1;
  // A regular grid is not stored, since ResetMesh can compute it again from the source size and
  // the cell counts.
  if (m_bCustomSource && !WritePoints(file, m_source.GetData(), m_source.GetLength())) return 1;
  if (!WritePoints(file, m_vertices.GetData(), m_vertices.GetLength())) return 1;
  if (!WriteU32(file, m_effectors.GetLength())) return 1;
  for (uint32_t i = 0; i < m_effectors.GetLength(); ++i)
    if (MGLObject::WriteObject(m_effectors[i], file) != 0) return 1;
  return 0;
}

ZSLResult MGLSpriteFilterMeshWarp::ReadData(SFileInterface* file) {
  if (MGLSpriteFilter::ReadData(file) != 0) return 1;
  // Starts from an empty mesh. The grid members then stay 0 until both point lists have been read,
  // so the cell counts do not run ahead of the arrays.
  Clear();
  uint32_t flags;
  if (ReadU32(file, &flags)) {
    m_bCustomSource = (flags & kFlagCustomSource) != 0;
    m_bDrawing = (flags & kFlagDrawing) != 0;
    m_bPinEdges = (flags & kFlagPinEdges) != 0;
  }
  int32_t columns, rows;
  MGLImageRect bounds;
  if (!ReadI32(file, &m_nSourceWidth) || !ReadI32(file, &m_nSourceHeight) || !ReadI32(file, &columns) ||
      !ReadI32(file, &rows) || !ReadI32(file, &bounds.x) || !ReadI32(file, &bounds.y) ||
      !ReadI32(file, &bounds.w) || !ReadI32(file, &bounds.h) || !ValidGrid(columns, rows)) {
    Clear();
    return 1;
  }
  const uint32_t n = uint32_t(columns + 1) * uint32_t(rows + 1);
  // A 0 x 0 grid never set has no points yet, or only those given.
  const bool unset = columns == 0 && rows == 0;
  if ((m_bCustomSource && !ReadPoints(file, m_source, n, unset)) || !ReadPoints(file, m_vertices, n, unset)) {
    Clear();
    return 1;
  }
  // Without custom source the next ResetMesh fills these in.
  if (!m_bCustomSource) m_source.SetLength(n);
  m_nColumns = columns;
  m_nRows = rows;
  m_rectBounds = bounds;
  uint32_t count;
  if (!ReadU32(file, &count)) {
    Clear();
    return 1;
  }
  // Each record takes at least its 4-byte class-name count.
  const uint64_t most = BytesLeft(file) / 4;
  // A count larger than the file can hold is cut down, which bounds the loop: with 40 bytes left
  // at most 10 records are tried.
  if (count > most) count = static_cast<uint32_t>(most);
  ReadWatcher reader(file);
  for (uint32_t i = 0; i < count; ++i) {
    MGLObject* object = MGLObject::ReadObject(&reader);
    // A record cut off before its class-name count is a short count.
    if (!reader.TakeMoved()) {
      delete object;
      Clear();
      return 1;
    }
    Effector* e = object ? static_cast<Effector*>(object->DynamicCast(&Effector::m_RuntimeClass)) : nullptr;
    // An object that is not an effector is deleted and its place filled with null, so reading goes
    // on with the next record.
    if (!e) delete object;
    m_effectors.Add(e);
  }
  return 0;
}

}  // namespace MirelGL
