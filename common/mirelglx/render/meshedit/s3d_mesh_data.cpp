// The mesh data set's lists, its block writer and reader, its text and its
// vertex-buffer output (layout and rules in the header).
#include "common/mirelglx/render/meshedit/s3d_mesh_data.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "system/s_limits.h"
#include "system/s_text_encoding.h"
#include "zsl/zsl_heap.h"

namespace MirelGL {

namespace {

// Turns a list of meshes into one binary block and its Base64 text, reads both back, and copies
// the meshes into vertex buffers. Writing takes two passes: MeasureBlock builds a cached head for
// each stale mesh and adds up the sizes, then WriteBlock copies the arrays to where those heads
// put them and refuses a set that was not measured. Reading goes from SetText through ReadBlock to
// ParseMesh, and the finished list replaces the old one in a single swap. The stale marks on the
// set and on each mesh join the two directions: a change that leaves them unset keeps the old text
// or head in use.
static_assert(sizeof(S4DFloatVector) == 16 && sizeof(S2DFloatVector) == 8 && sizeof(S3DColor) == 8,
              "the block's array elements are copied as they lie in memory");

// m need not be a power of two but must not be zero. RoundUp(20, 16) is 35 / 16 * 16 = 32, and a
// multiple of m stays as it is.
constexpr uint64_t RoundUp(uint64_t n, uint64_t m) { return (n + m - 1) / m * m; }
// The 8n + 4 bytes of count and entries, plus 15, cut down to a multiple of 16: one mesh gives 27
// & ~15 = 16, two give 35 & ~15 = 32.
constexpr uint32_t DirectorySize(uint32_t n) { return (8u * n + 19u) & ~15u; }

// Copied byte by byte because a word may lie at any address: a block's offsets need not be
// multiples of 4.
uint32_t ReadWord(const unsigned char* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
void PutWord(unsigned char* p, uint32_t w) { std::memcpy(p, &w, 4); }
void AppendWords(MSystem::SArray<unsigned char>& out, std::initializer_list<uint32_t> words) {
  for (uint32_t w : words) {
    // The data pointer is fetched again after each SetLength, as growing may move the array.
    const uint32_t at = out.GetLength();
    out.SetLength(at + 4);
    PutWord(out.GetData() + at, w);
  }
}
void AppendName(MSystem::SArray<unsigned char>& out, const MSystem::SString& name) {
  // The terminator counts as a unit and is copied with the name, so "ab" takes 6 bytes and an
  // empty name 2.
  const uint32_t units = name.GetLength() + 1;
  const uint32_t at = out.GetLength();
  out.SetLength(at + units * 2);
  std::memcpy(out.GetData() + at, name.GetString(), units * 2);
}
// The UTF-16 text at [at, end) up to its terminator into name; false when
// no terminator lies inside the range.
bool ReadName(const unsigned char* bytes, uint64_t at, uint64_t end, MSystem::SString& name, uint64_t& taken) {
  // The start comes from an offset in the block, so it can lie past the end.
  if (at > end) return false;
  // Steps in whole UTF-16 units from the start, whatever its alignment; a single byte left before
  // the end is not read.
  for (uint64_t p = at; p + 2 <= end; p += 2) {
    char16_t c;
    std::memcpy(&c, bytes + p, 2);
    if (c == 0) {
      const uint32_t units = static_cast<uint32_t>((p - at) / 2);
      char16_t* buffer = name.GetBuffer(units);
      if (units) std::memcpy(buffer, bytes + at, units * 2u);
      name.ReleaseBuffer(static_cast<int32_t>(units));
      // Counts the terminator too: for "ab" it is found at p - at = 4 and 6 bytes are added.
      // ParseMesh holds the total against the block's size.
      taken += p + 2 - at;
      return true;
    }
  }
  return false;
}
template <class T>
void CopyArray(MSystem::SArray<T>& out, const unsigned char* from, uint32_t count) {
  out.SetLength(count);
  if (count) std::memcpy(out.GetData(), from, static_cast<size_t>(count) * sizeof(T));
}
template <class T>
uint32_t CopyOut(unsigned char* to, const MSystem::SArray<T>& array) {
  const uint32_t bytes = array.GetLength() * static_cast<uint32_t>(sizeof(T));
  if (bytes) std::memcpy(to, array.GetData(), bytes);
  return bytes;
}

}  // namespace

// These allocators are noexcept, so when they return null the new expression yields null without
// running a constructor. That is why each new here is followed by a null test instead of a catch.
void* S3DMeshData::Attribute::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void S3DMeshData::Attribute::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }
void* S3DMeshData::Mesh::operator new(size_t size) noexcept { return zslHeapAllocate(nullptr, size, 0); }
void S3DMeshData::Mesh::operator delete(void* block) noexcept { zslHeapFree(nullptr, block, 0); }

// ---- meshes and attributes

const MSystem::SArray<unsigned char>* S3DMeshData::Mesh::FindAttribute(const char16_t* name) const {
  // The search relies on the list being sorted by Compare with no name twice, an order that
  // SetAttribute and OrderGatheredAttributes both keep.
  const MSystem::SString key(name);
  uint32_t lo = 0, hi = m_attributes.GetLength();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const int32_t c = m_attributes.GetAt(mid)->m_name.Compare(key);
    if (c == 0) return &m_attributes.GetAt(mid)->m_data;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

namespace {
// Shared by all meshes on all threads. Relaxed order is enough, because the number guards no other
// data.
std::atomic<uint64_t> g_attributeOrderingWork{0};
void CountOrderingWork(uint64_t n) { g_attributeOrderingWork.fetch_add(n, std::memory_order_relaxed); }
}  // namespace

// The reader gathers a mesh's attributes in block order and sorts them
// once (inserting each at its place would move the list for every name of
// a block written in descending order). Of equal names the later one's
// bytes are kept, as SetAttribute replaces them.
bool S3DMeshData::GatherAttribute(MSystem::SObjectArray<Attribute>& list, const MSystem::SString& name,
                                  const unsigned char* data, uint32_t length) {
  Attribute* attribute = new Attribute;
  if (!attribute) return false;
  attribute->m_name = name;
  if (length) CopyArray(attribute->m_data, data, length);
  // From here the list owns the attribute, so a later failure in ParseMesh needs only to delete
  // the mesh.
  list.Add(attribute);
  return true;
}

// Sorts pointers paired with their block position, then packs the survivors to the front of the
// list. Names b, a, b sort to a(1), b(0), b(2); b(0) is deleted and a, b remain. False comes back
// only when the scratch array cannot be reserved, and ParseMesh then drops the mesh.
bool S3DMeshData::OrderGatheredAttributes(MSystem::SObjectArray<Attribute>& list) {
  const uint32_t n = list.GetLength();
  if (n < 2) return true;
  struct Entry {
    Attribute* attribute;
    uint32_t order;
  };
  MSystem::SArray<Entry> entries;
  if (!entries.TryReserve(n)) return false;
  entries.SetLength(n);
  Attribute** slots = list.GetData();
  for (uint32_t i = 0; i < n; ++i) entries[i] = {slots[i], i};
  uint64_t work = n;
  std::sort(entries.GetData(), entries.GetData() + n, [&work](const Entry& a, const Entry& b) {
    ++work;
    const int32_t c = a.attribute->m_name.Compare(b.attribute->m_name);
    // std::sort does not keep equal elements in order, so the block position decides between equal
    // names. Without it, which duplicate survives would be left to chance.
    return c != 0 ? c < 0 : a.order < b.order;
  });
  // Each run of one name keeps its last entry; the others are deleted.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Attribute* attribute = entries[i].attribute;
    if (i + 1 < n) {
      ++work;
      // Looks only ahead: the next entry is not deleted yet, while the one before may be.
      if (attribute->m_name.Compare(entries[i + 1].attribute->m_name) == 0) {
        delete attribute;
        continue;
      }
    }
    // kept never passes i, and the pointers still to come are held in entries, so overwriting the
    // slots loses nothing.
    slots[kept++] = attribute;
  }
  // The tail still holds pointers that were moved forward or deleted. They are nulled before the
  // list is shortened, so that cutting it cannot delete an object that is in use or already gone.
  for (uint32_t i = kept; i < n; ++i) slots[i] = nullptr;
  list.SetLength(kept);
  CountOrderingWork(work + kept);
  return true;
}

uint64_t S3DMeshData::Mesh::AttributeOrderingWorkForTests() {
  return g_attributeOrderingWork.load(std::memory_order_relaxed);
}

void S3DMeshData::Mesh::SetAttribute(const char16_t* name, const void* data, uint32_t length) {
  const MSystem::SString key(name);
  uint32_t lo = 0, hi = m_attributes.GetLength();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const int32_t c = m_attributes.GetAt(mid)->m_name.Compare(key);
    CountOrderingWork(1);
    if (c == 0) {
      lo = mid;
      hi = mid + 1;
      break;
    }
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  // After the search lo is either the match or the place where the name belongs; comparing once
  // more tells which. lo equals the length when the name sorts after all others.
  Attribute* attribute = lo < m_attributes.GetLength() && m_attributes.GetAt(lo)->m_name.Compare(key) == 0
                             ? m_attributes.GetAt(lo)
                             : nullptr;
  if (!attribute) {
    attribute = new Attribute;
    // Without memory the mesh stays as it was and is not marked changed.
    if (!attribute) return;
    attribute->m_name = key;
    CountOrderingWork(m_attributes.GetLength() - lo + 1);
    // Inserting at lo keeps the list sorted, which the binary searches need.
    m_attributes.InsertAt(lo, attribute);
  }
  attribute->m_data.FreeStorage();  // replaced data gives its old buffer back
  // The old bytes are gone by now, so data must not point into this attribute's own array. A
  // length of 0 leaves the name in the list with its storage freed.
  if (length) CopyArray(attribute->m_data, static_cast<const unsigned char*>(data), length);
  // Marks only this mesh's head. The set that holds the mesh learns nothing here, so its text
  // stays as cached until NotifyMeshChanged is called.
  m_blockStale = true;
}

void S3DMeshData::AppendMesh(Mesh* mesh) {
  // A mesh held already (a set appended to itself) would be deleted twice.
  if (!mesh || m_meshes.IndexOf(mesh) >= 0) return;
  m_meshes.Add(mesh);
  m_textStale = true;
}

void S3DMeshData::SwapMeshes(uint32_t a, uint32_t b) {
  if (a >= m_meshes.GetLength() || b >= m_meshes.GetLength()) return;
  std::swap(m_meshes[a], m_meshes[b]);
  // Only the text depends on the order. The offsets in a mesh's head count from its own block, so
  // the cached heads stay valid.
  m_textStale = true;
}

void S3DMeshData::RemoveMeshAt(uint32_t index) {
  if (index >= m_meshes.GetLength()) return;
  m_meshes.RemoveAt(index);
  m_textStale = true;
}

void S3DMeshData::RemoveAllMeshes() {
  m_meshes.RemoveAll();
  m_textStale = true;
}

S3DMeshData::Mesh* S3DMeshData::NotifyMeshChanged(Mesh* mesh) {
  // A null mesh marks just the text; the argument is handed back either way.
  if (mesh) mesh->m_blockStale = true;
  m_textStale = true;
  return mesh;
}

// ---- writing

void S3DMeshData::BuildHead(Mesh& mesh) {
  // The size S of the head is known only once the names are in, so data offsets are first counted
  // from the start of the arrays and raised by S at the end. With V = 3, I = 3, no other arrays
  // and the name "ab": 28 + 16 + 6 = 50 bytes make S = 64, the indices start at 64 + 48 = 112, and
  // 112 + 12 = 124 gives a block of 128.
  MSystem::SArray<unsigned char>& head = mesh.m_blockHead;
  head.Clear();
  const uint32_t v = mesh.m_vertexCount;
  // The zeros at bytes 4 and 20 and the 1 at byte 24 are placeholders, filled in below. The last
  // four words are the descriptor of the positions.
  AppendWords(head, {static_cast<uint32_t>(mesh.m_primitiveType), 0, static_cast<uint32_t>(mesh.m_primitiveCount), v,
                     mesh.m_indexCount, 0, 1, kindPositions, 0, 0, v * 16});
  uint64_t running = uint64_t{v} * 16;
  uint32_t descriptors = 1;
  struct Optional {
    uint32_t kind, length, stride;
  } const optional[] = {{kindNormals, mesh.m_normals.GetLength(), 16},
                        {kindTexCoords, mesh.m_texCoords.GetLength(), 8},
                        {kindColors, mesh.m_colors.GetLength(), 8}};
  for (const Optional& o : optional) {
    // An array of another length counts as absent. With V = 0 the empty arrays match, and get
    // descriptors of size 0.
    if (o.length != v) continue;
    AppendWords(head, {o.kind, 0, static_cast<uint32_t>(running), v * o.stride});
    running += uint64_t{v} * o.stride;
    ++descriptors;
  }
  const uint32_t firstAttribute = descriptors;
  for (uint32_t j = 0; j < mesh.m_attributes.GetLength(); ++j) {
    const Attribute* a = mesh.m_attributes.GetAt(j);
    if (a->m_data.IsNull()) continue;
    // The name offset is not known yet, so its word holds the attribute's index j until the names
    // are appended.
    AppendWords(head, {kindAttribute, j, static_cast<uint32_t>(running), a->m_data.GetLength()});
    // The descriptor keeps the exact length while the next array starts on a multiple of 4: 5
    // bytes of data move running by 8.
    running += RoundUp(a->m_data.GetLength(), 4);
    ++descriptors;
  }
  PutWord(head.GetData() + 4, head.GetLength());
  AppendName(head, mesh.m_name);
  for (uint32_t d = firstAttribute; d < descriptors; ++d) {
    unsigned char* word = head.GetData() + kMeshHeadSize + d * kDescriptorSize + 4;
    // Takes back the index stored above and puts the real offset in its place. This must come
    // before AppendName, which may move the head and leave word dangling.
    const uint32_t j = ReadWord(word);
    PutWord(word, head.GetLength());
    AppendName(head, mesh.m_attributes.GetAt(j)->m_name);
  }
  const uint32_t s = static_cast<uint32_t>(RoundUp(head.GetLength(), 16));
  const uint32_t padFrom = head.GetLength();
  head.SetLength(s);
  std::memset(head.GetData() + padFrom, 0, s - padFrom);
  PutWord(head.GetData() + 24, descriptors);
  PutWord(head.GetData() + 20, static_cast<uint32_t>(s + running));
  for (uint32_t d = 0; d < descriptors; ++d) {
    unsigned char* word = head.GetData() + kMeshHeadSize + d * kDescriptorSize + 8;
    // Turns the offset into one from the mesh block's own start; the positions, at 0 until now,
    // end up at S.
    PutWord(word, ReadWord(word) + s);
  }
  const uint64_t size = RoundUp(s + running + uint64_t{mesh.m_indexCount} * 4, 16);
  // -1 marks a mesh too large to write. It counts as measured, so it is not built again until it
  // is marked changed.
  mesh.m_blockSize = size > MSystem::Limits::kMaxWholeBlockBytes ? -1 : static_cast<int32_t>(size);
  mesh.m_blockStale = false;
}

uint32_t S3DMeshData::MeasureBlock(uint32_t& directorySize) {
  const uint32_t n = m_meshes.GetLength();
  directorySize = DirectorySize(n);
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    Mesh* mesh = m_meshes.GetAt(i);
    // An empty slot takes no block, though it keeps its directory entry.
    if (!mesh) continue;
    if (mesh->m_blockStale) BuildHead(*mesh);
    // One mesh that is too large makes the whole set unwritable.
    if (mesh->m_blockSize < 0) return 0;
    sum += static_cast<uint32_t>(mesh->m_blockSize);
  }
  const uint64_t total = kHeaderSize + uint64_t{directorySize} + sum;
  return total > MSystem::Limits::kMaxWholeBlockBytes ? 0 : static_cast<uint32_t>(total);
}

// The arrays go where the measured head puts them, each cut to the bytes
// its descriptor was measured with: a mesh changed since (without
// NotifyMeshChanged) is written inside its block all the same.
void S3DMeshData::WriteMesh(const Mesh& mesh, unsigned char* block) {
  const unsigned char* head = mesh.m_blockHead.GetData();
  std::memcpy(block, head, mesh.m_blockHead.GetLength());
  const uint32_t k = ReadWord(head + 24);
  uint32_t attribute = 0;
  for (uint32_t j = 0; j < k; ++j) {
    const unsigned char* d = head + kMeshHeadSize + j * kDescriptorSize;
    // Offset and size come from the head and not from the mesh, whose arrays may have changed
    // length since.
    const uint32_t dataOffset = ReadWord(d + 8), dataSize = ReadWord(d + 12);
    const void* from = nullptr;
    uint64_t held = 0;
    switch (ReadWord(d)) {
      case kindPositions: from = mesh.m_positions.GetData(), held = mesh.m_positions.GetLength() * 16ull; break;
      case kindNormals: from = mesh.m_normals.GetData(), held = mesh.m_normals.GetLength() * 16ull; break;
      case kindTexCoords: from = mesh.m_texCoords.GetData(), held = mesh.m_texCoords.GetLength() * 8ull; break;
      case kindColors: from = mesh.m_colors.GetData(), held = mesh.m_colors.GetLength() * 8ull; break;
      default: {
        // The attributes with data, in order, as the head was built.
        const Attribute* a = nullptr;
        while (attribute < mesh.m_attributes.GetLength() && !a) {
          a = mesh.m_attributes.GetAt(attribute++);
          if (a && a->m_data.IsNull()) a = nullptr;
        }
        if (a) from = a->m_data.GetData(), held = a->m_data.GetLength();
      }
    }
    // When fewer bytes are held than were measured, the rest of the area keeps the zeros of the
    // buffer.
    const uint64_t bytes = held < dataSize ? held : dataSize;
    if (from && bytes) std::memcpy(block + dataOffset, from, static_cast<size_t>(bytes));
  }
  // The indices only when all are held (else their area stays zero).
  const uint32_t indices = ReadWord(head + 16);
  if (indices && mesh.m_indices.GetLength() == indices)
    std::memcpy(block + ReadWord(head + 20), mesh.m_indices.GetData(), indices * size_t{4});
}

bool S3DMeshData::WriteBlock(void* buffer, uint32_t size, uint32_t directorySize) const {
  const uint32_t n = m_meshes.GetLength();
  if (!buffer || size < kHeaderSize + DirectorySize(n) || directorySize != DirectorySize(n)) return false;
  uint64_t sum = kHeaderSize + uint64_t{directorySize};
  // All meshes are checked before the first byte is written, so a false result leaves the buffer
  // untouched.
  for (uint32_t i = 0; i < n; ++i) {
    const Mesh* mesh = m_meshes.GetAt(i);
    if (!mesh) continue;
    if (mesh->m_blockStale || mesh->m_blockSize < 0) return false;  // not measured
    sum += static_cast<uint32_t>(mesh->m_blockSize);
  }
  if (sum != size) return false;
  unsigned char* out = static_cast<unsigned char*>(buffer);
  PutWord(out, m_header.format);
  PutWord(out + 4, static_cast<uint32_t>(m_header.reserved));
  PutWord(out + 8, size - kHeaderSize);
  PutWord(out + 12, 0);
  PutWord(out + 16, n);
  uint32_t running = directorySize;
  for (uint32_t i = 0; i < n; ++i) {
    const Mesh* mesh = m_meshes.GetAt(i);
    if (!mesh) continue;
    // Offsets count from byte 16, after the header. With one mesh D is 16, so the entry says 16
    // and the mesh block begins at byte 32. An empty slot's entry stays zero, and the reader skips
    // it because its size is below a mesh head.
    PutWord(out + 20 + 8 * i, running);
    PutWord(out + 24 + 8 * i, static_cast<uint32_t>(mesh->m_blockSize));
    unsigned char* block = out + kHeaderSize + running;
    WriteMesh(*mesh, block);
    running += static_cast<uint32_t>(mesh->m_blockSize);
  }
  return true;
}

uint32_t S3DMeshData::WriteToBytes(MSystem::SArray<unsigned char>& bytes) {
  uint32_t directory = 0;
  const uint32_t size = MeasureBlock(directory);
  if (size == 0) return 0;
  const uint32_t allocated = static_cast<uint32_t>(RoundUp(size, 8));
  bytes.Clear();
  if (!bytes.TryReserve(allocated)) return 0;
  bytes.SetLength(allocated);
  // The zeros are needed: padding, entries of empty slots and arrays cut short are never written
  // afterwards.
  std::memset(bytes.GetData(), 0, allocated);
  return WriteBlock(bytes.GetData(), size, directory) ? size : 0;
}

const char16_t* S3DMeshData::GetText() {
  if (m_textStale) {
    MSystem::SArray<unsigned char> bytes;
    const uint32_t size = WriteToBytes(bytes);
    m_text = u"";
    if (size) MSystem::EncodeBase64(m_text, bytes.GetData(), size);
    // Cleared even when nothing could be written, so such a set gives an empty text until its next
    // change.
    m_textStale = false;
  }
  return m_text.GetString();
}

// ---- reading

S3DMeshData::Mesh* S3DMeshData::ParseMesh(const unsigned char* bytes, uint64_t base, uint64_t size) {
  if (size < kMeshHeadSize) return nullptr;
  const unsigned char* m = bytes + base;
  const uint64_t end = base + size;
  const uint32_t nameOffset = ReadWord(m + 4), v = ReadWord(m + 12), count = ReadWord(m + 16),
                 indexOffset = ReadWord(m + 20), k = ReadWord(m + 24);
  // The counts are checked before any array is sized by them.
  if (!SceneLimits::WithinCap(v, MeshLimits::kMaxPrimitiveVertices) ||
      !SceneLimits::WithinCap(count, MeshLimits::kMaxPrimitiveIndices))
    return nullptr;
  // Worked out in 64 bits so that a huge k cannot wrap. Once it passes, each descriptor read below
  // lies inside the block.
  if (k == 0 || kMeshHeadSize + uint64_t{k} * kDescriptorSize > size) return nullptr;
  // The positions come first, and their V x 16 bytes (checked below) bound
  // every array the mesh is written back with.
  if (ReadWord(m + kMeshHeadSize) != kindPositions) return nullptr;
  if (count && uint64_t{indexOffset} + uint64_t{count} * 4 > size) return nullptr;
  Mesh* mesh = new Mesh;
  if (!mesh) return nullptr;
  // What the mesh takes (head, names, arrays, indices) is at most its
  // block: the writer lays them side by side, and bytes named by several
  // descriptors must not be taken several times.
  uint64_t taken = kMeshHeadSize + uint64_t{k} * kDescriptorSize + uint64_t{count} * 4;
  bool ok = ReadName(bytes, base + nameOffset, end, mesh->m_name, taken);
  mesh->m_primitiveType = static_cast<int32_t>(ReadWord(m));
  mesh->m_primitiveCount = static_cast<int32_t>(ReadWord(m + 8));
  mesh->m_vertexCount = v;
  mesh->m_indexCount = count;
  for (uint32_t j = 0; ok && j < k; ++j) {
    const unsigned char* d = m + kMeshHeadSize + j * kDescriptorSize;
    const uint32_t kind = ReadWord(d), dataOffset = ReadWord(d + 8), dataSize = ReadWord(d + 12);
    // The bytes a kind copies, which must lie inside the mesh block.
    uint64_t copied = 0;
    switch (kind) {
      // For these kinds V decides the length and the descriptor's own byte size is not used: V = 3
      // copies 48 bytes of normals or 24 of texture coordinates.
      case kindPositions: case kindNormals: copied = uint64_t{v} * 16; break;
      case kindTexCoords: case kindColors: copied = uint64_t{v} * 8; break;
      case kindAttribute: copied = dataSize; break;
      default: continue;  // unknown kinds are skipped
    }
    taken += copied;
    // Two limits apply: this array must end inside the block, and everything taken so far must not
    // exceed the block's size.
    if (uint64_t{dataOffset} + copied > size || taken > size) {
      ok = false;
      break;
    }
    const unsigned char* data = m + dataOffset;
    switch (kind) {
      case kindPositions: CopyArray(mesh->m_positions, data, v); break;
      case kindNormals: CopyArray(mesh->m_normals, data, v); break;
      case kindTexCoords: CopyArray(mesh->m_texCoords, data, v); break;
      case kindColors: CopyArray(mesh->m_colors, data, v); break;
      default: {
        MSystem::SString name;
        ok = ReadName(bytes, base + ReadWord(d + 4), end, name, taken) && taken <= size;
        if (ok) ok = GatherAttribute(mesh->m_attributes, name, data, dataSize);
      }
    }
  }
  ok = ok && taken <= size && OrderGatheredAttributes(mesh->m_attributes);
  if (ok && count) CopyArray(mesh->m_indices, m + indexOffset, count);
  if (!ok) {
    delete mesh;
    return nullptr;
  }
  // The head is built afresh at the next measuring, since the writer's layout may differ from the
  // block just read, for one by leaving out unknown kinds.
  mesh->m_blockStale = true;
  return mesh;
}

bool S3DMeshData::ReadBlock(const void* buffer, uint32_t size) {
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
  // At least 28 bytes are present from here on: the header, the mesh count and one directory
  // entry.
  if (!bytes || size <= kShortestBlock) return false;
  const uint32_t format = ReadWord(bytes), length = ReadWord(bytes + 8);
  if (format != kFormat && format != kEditorFormat) return false;
  // length leaves out the 16 header bytes. Bytes after the block's end are allowed and ignored.
  if (uint64_t{length} + kHeaderSize > size) return false;
  const uint32_t n = ReadWord(bytes + 16);
  // The directory must lie inside the block.
  if (20 + uint64_t{n} * 8 > uint64_t{length} + kHeaderSize) return false;
  MSystem::SObjectArray<Mesh> read;
  // The mesh blocks taken add up to at most the block (one mesh block named
  // by many entries is taken once).
  uint64_t taken = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t offset = ReadWord(bytes + 20 + 8 * i), meshSize = ReadWord(bytes + 24 + 8 * i);
    // A bad entry is passed over and the rest are still read, so a true result may come with fewer
    // meshes than n, even none.
    if (uint64_t{offset} + meshSize > length || taken + meshSize > length) continue;
    if (Mesh* mesh = ParseMesh(bytes, kHeaderSize + uint64_t{offset}, meshSize)) {
      read.Add(mesh);
      taken += meshSize;
    }
  }
  // Swapped as plain pointer arrays, so no mesh is copied. The former meshes end up in read and
  // are deleted with it on return.
  std::swap(static_cast<MSystem::SArray<Mesh*>&>(m_meshes), static_cast<MSystem::SArray<Mesh*>&>(read));
  m_header.format = format;
  m_header.reserved = static_cast<int32_t>(ReadWord(bytes + 4));
  m_blockLength = length;
  m_reserved2 = ReadWord(bytes + 12);
  m_textStale = true;
  return true;
}

bool S3DMeshData::SetText(const char16_t* text) {
  // The text is read where it lies (a mesh text is tens of megabytes) and
  // copied once, into the cache, when it was taken.
  const char16_t* given = text ? text : u"";
  size_t length = 0;
  bool blank = true;
  // One pass finds both the length and whether any code unit lies above the space character.
  for (; given[length]; ++length) blank = blank && given[length] <= 32;
  bool ok = true;
  if (blank) {
    // An empty text (white space alone) is the empty set.
    m_meshes.RemoveAll();
    m_header = Header{kFormat, 0};
  } else if (length > 0x7FFFFFFFu) {
    ok = false;
  } else {
    MSystem::SArray<unsigned char> bytes;
    MSystem::DecodeBase64(bytes, given, static_cast<int32_t>(length));
    ok = ReadBlock(bytes.GetData(), bytes.GetLength());
  }
  if (ok) m_text.SetString(given, static_cast<int32_t>(length));
  // Stale in either case, so the next GetText encodes the meshes as they are held instead of
  // returning the given characters.
  m_textStale = true;
  return ok;
}

// ---- output

void S3DMeshData::AddToVertexBuffer(S3DVertexBufferInterface* buffer) const {
  if (!buffer) return;
  for (uint32_t i = 0; i < m_meshes.GetLength(); ++i) {
    const Mesh* mesh = m_meshes.GetAt(i);
    // The copy below reads V positions, so a mesh that holds another number of them is left out.
    if (!mesh || mesh->m_positions.GetLength() != mesh->m_vertexCount) continue;
    const uint32_t v = mesh->m_vertexCount, count = mesh->m_indexCount;
    S3DPrimitiveBufferScope scope(buffer, mesh->m_primitiveType, count, v);
    // A mesh whose buffer could not be allocated is skipped; the ones after it are still tried.
    if (scope.GetAllocateResult() != 0) continue;
    S3DVertexBufferInterface::PrimitiveBuffer& p = scope.Buffer();
    if (v && p.pvVertex) std::memcpy(p.pvVertex, mesh->m_positions.GetData(), v * 16u);
    // The optional arrays follow the writer's rule of presence: one whose length is not V is not
    // passed on.
    if (v && p.pvNormal && mesh->m_normals.GetLength() == v) std::memcpy(p.pvNormal, mesh->m_normals.GetData(), v * 16u);
    if (v && p.pvUVMap && mesh->m_texCoords.GetLength() == v)
      std::memcpy(p.pvUVMap, mesh->m_texCoords.GetData(), v * 8u);
    if (v && p.pColor && mesh->m_colors.GetLength() == v) std::memcpy(p.pColor, mesh->m_colors.GetData(), v * 8u);
    if (count && p.pIndexedList && mesh->m_indices.GetLength() == count)
      std::memcpy(p.pIndexedList, mesh->m_indices.GetData(), count * 4u);
    // Comes last, when the arrays are filled.
    scope.Add(nullptr, 0);
  }
}

}  // namespace MirelGL
