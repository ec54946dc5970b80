// The instance list of instancing items: forms, editing, generated lists,
// index map, render list and draw dispatch (see the header).
#include "common/mirelglx/render/composition/instancing/s3d_item_instancing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelglx/render/s3d_limits.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "system/s_text_encoding.h"

namespace MirelGL {

// Keeps an item's instances in two lists, its own and a generated one, and turns the own list into
// a binary block or Base64 text and back. Own instances hold a raw 3x3 part beside the drawn one,
// which has the base transform multiplied in. CollectInstances walks the item's controllers:
// entries append to the generated list, and the first modifier copies the own list to its front
// and sets m_fGenerated, after which the generated list alone counts as drawn. Pick numbers reach
// instances through a sorted index map, which inserting and removing shift together with the index
// objects that outside references hold. ClearGeneratedInstances has to run before a new
// collection, because CollectInstances adds to whatever the list still holds.
ZSL_IMPLEMENT_NAMED_CLASS(S3DInstancingEntryInterface, "MirelGL::S3DInstancingEntryInterface")
ZSL_IMPLEMENT_NAMED_CLASS(S3DInstancingEntryEditInterface, "MirelGL::S3DInstancingEntryEditInterface")
ZSL_IMPLEMENT_NAMED_CLASS(S3DPotentialInstancingInterface, "MirelGL::S3DPotentialInstancingInterface")
ZSL_IMPLEMENT_NAMED_CLASS(S3DInstancingItemInterface, "MirelGL::S3DInstancingItemInterface")
ZSL_IMPLEMENT_NAMED_CLASS(S3DItemInstancingSerializer::MultiRenderer,
                          "MirelGL::S3DItemInstancingSerializer::MultiRenderer")
ZSL_IMPLEMENT_NAMED_CLASS(S3DItemInstancingSerializer::RefIndex, "MirelGL::S3DItemInstancingSerializer::RefIndex")

void S3DPotentialInstancingInterface::OnInstancesUpdated(const S4DFloatMatrix*, const S3DColor*, uint32_t) {}
// False tells CollectInstances to go on with the list it already has; GetModifiedInstances is then
// not called.
bool S3DPotentialInstancingInterface::ModifyInstances(const S4DFloatMatrix*, const S3DColor*, uint32_t) {
  return false;
}
// A controller whose ModifyInstances answers true has to override this as well: the count returned
// here becomes the new list length, so the 0 would empty the list.
uint32_t S3DPotentialInstancingInterface::GetModifiedInstances(const S4DFloatMatrix*&, const S3DColor*&) { return 0; }
void S3DPotentialInstancingInterface::OnInsertInstance(S3DItemInstancingSerializer*, uint32_t, const S4DFloatMatrix&,
                                                       const S3DColor&) {}
void S3DPotentialInstancingInterface::OnRemoveInstance(S3DItemInstancingSerializer*, uint32_t) {}

const MSystem::KEYWORD_ENTRY S3DItemInstancingSerializer::kSortModeNames[] = {
    {u"no_sorting", sortNone}, {u"only_transparenct", sortOnlyTransparent}, {u"all_items", sortAll}, {nullptr, 0}};
const MSystem::KEYWORD_ENTRY S3DItemInstancingSerializer::kCullingModeNames[] = {
    {u"no_culling", cullNone}, {u"by_z", cullByZ}, {u"by_frustum", cullByFrustum}, {nullptr, 0}};

namespace {

using ItemSerializer = S3DSceneComposer::ItemSerializer;
using Controller = S3DSceneComposer::Controller;

// Multiplier half of the colour given to instances that come without one; the add half beside it
// is 0.
constexpr uint32_t kIdentityMul = 0xFFFFFFFFu;

// Bytes are combined lowest first, so the stored form does not depend on the byte order of the
// machine. Bytes 01 02 00 00 read as 1 + 2 * 256 = 513.
uint32_t ReadWord(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void WriteWord(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
float ReadFloat(const uint8_t* p) {
  // The bits are copied rather than converted, so a float comes back from WriteFloat and ReadFloat
  // with the same bit pattern.
  const uint32_t w = ReadWord(p);
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}
void WriteFloat(uint8_t* p, float f) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  WriteWord(p, w);
}

// The block size of count records, in 64 bits.
uint64_t BlockSize(uint64_t count) { return 4 + uint64_t{S3DItemInstancingSerializer::kRecordSize} * count; }


void SetLinear(S4DFloatMatrix& m, const S3DFloatMatrix& l) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] = l.m[i][j];
}
S3DFloatMatrix LinearOf(const S4DFloatMatrix& m) {
  return S3DFloatMatrix(m.m[0][0], m.m[0][1], m.m[0][2], m.m[1][0], m.m[1][1], m.m[1][2], m.m[2][0], m.m[2][1],
                        m.m[2][2]);
}

// Rotation times scale of a quaternion that is not normalised, in double.
S3DFloatMatrix QuaternionMatrix(const S3DQuaternion& q, const S3DVector& s) {
  // The squared length of the quaternion stays in the result as an extra scale: (2, 0, 0, 0) with
  // scale 1 gives 4 on the diagonal, not 1. The scale factors multiply the columns, so scaling
  // acts before the rotation.
  const double w = q.q0, x = q.q1, y = q.q2, z = q.q3;
  return S3DFloatMatrix(
      float((w * w + x * x - y * y - z * z) * s.x), float(2 * (x * y - w * z) * s.y), float(2 * (x * z + w * y) * s.z),
      float(2 * (x * y + w * z) * s.x), float((w * w - x * x + y * y - z * z) * s.y), float(2 * (y * z - w * x) * s.z),
      float(2 * (x * z - w * y) * s.x), float(2 * (y * z + w * x) * s.y), float((w * w - x * x - y * y + z * z) * s.z));
}

template <class I>
I* ControllerAs(Controller* c) {
  // Disabled controllers count as not having the interface, so CollectInstances passes over them,
  // while ForEachPotential below still reaches them.
  if (!c || (c->GetControllerFlags() & Controller::ctrlDisabled)) return nullptr;
  return S3DInstancingInterfaceOf<I>(c);
}

// Every potential-instancing controller of the item (disabled ones too: the
// notifications keep their lists in step).
template <class F>
void ForEachPotential(ItemSerializer* item, F f) {
  if (!item) return;
  for (uint32_t i = 0; i < item->GetControllerCount(); ++i) {
    if (auto* p = S3DInstancingInterfaceOf<S3DPotentialInstancingInterface>(item->GetController(i))) f(p);
  }
}

// Copies in which source and target may overlap (a pending list that is
// the generated list itself).
template <class T>
void MoveInto(T* to, const T* from, uint32_t n) {
  // Elements are moved as plain bytes, so T has to be a type that can be copied that way. An empty
  // list or one already in place is skipped.
  if (n && to != from) std::memmove(static_cast<void*>(to), from, sizeof(T) * n);
}

}  // namespace

S3DItemInstancingSerializer::S3DItemInstancingSerializer() = default;

S3DItemInstancingSerializer::~S3DItemInstancingSerializer() = default;

// ---- base transform

S3DFloatMatrix S3DItemInstancingSerializer::BaseTimes(const S3DFloatMatrix& raw) const { return raw * m_matBase; }

void S3DItemInstancingSerializer::SetBaseRotation(const S3DQuaternion& q) {
  // An unchanged rotation returns early, which saves recomputing the 3x3 part of the whole own
  // list.
  if (q.q0 == m_qBaseRotation.q0 && q.q1 == m_qBaseRotation.q1 && q.q2 == m_qBaseRotation.q2 &&
      q.q3 == m_qBaseRotation.q3)
    return;
  m_qBaseRotation = q;
  UpdateBaseMatrix();
}

void S3DItemInstancingSerializer::SetBaseScale(const S3DVector& s) {
  if (s.x == m_vBaseScale.x && s.y == m_vBaseScale.y && s.z == m_vBaseScale.z) return;
  m_vBaseScale = s;
  UpdateBaseMatrix();
}

void S3DItemInstancingSerializer::UpdateBaseMatrix() {
  m_matBase = QuaternionMatrix(m_qBaseRotation, m_vBaseScale);
  // Drawn parts are rebuilt from the raw ones, never from the previous drawn ones, so repeated
  // base changes do not pile up. Instances past the raw list keep their drawn part until
  // SaveInstanceText gives them a raw one. Translations and generated instances are not touched.
  const uint32_t n = std::min(m_arrayRawLinear.GetLength(), m_arrayMatrix.GetLength());
  for (uint32_t i = 0; i < n; ++i) SetLinear(m_arrayMatrix[i], BaseTimes(m_arrayRawLinear[i]));
}

// ---- modes

bool S3DItemInstancingSerializer::SetSortModeByName(const char16_t* name) {
  // The index tells an unknown name from a known one; the returned value could not, since the
  // current mode is passed in as the fallback.
  int32_t index = -1;
  const int64_t v = MSystem::GetKeywordValue(kSortModeNames, name, m_iSortMode, &index);
  if (index < 0) return false;
  m_iSortMode = int32_t(v);
  return true;
}

bool S3DItemInstancingSerializer::SetCullingModeByName(const char16_t* name) {
  int32_t index = -1;
  const int64_t v = MSystem::GetKeywordValue(kCullingModeNames, name, m_iCullingMode, &index);
  if (index < 0) return false;
  m_iCullingMode = int32_t(v);
  return true;
}

// ---- instances

bool S3DItemInstancingSerializer::GetInstance(uint32_t index, S4DFloatMatrix& matrix, S3DColor& color) const {
  // Without m_fGenerated the index counts in the own list alone. With 3 own and 2 pushed
  // instances, index 1 is the second own one and index 4 fails, although both lists are drawn.
  if (m_fGenerated && index < m_arrayGenMatrix.GetLength()) {
    matrix = m_arrayGenMatrix[index];
    color = m_arrayGenColor.GetAt(index);
    return true;
  }
  if (index < m_arrayMatrix.GetLength()) {
    matrix = m_arrayMatrix[index];
    color = m_arrayColor.GetAt(index);
    return true;
  }
  return false;
}

bool S3DItemInstancingSerializer::GetInstanceAt(uint32_t index, S4DFloatMatrix& matrix, S3DColor& color) const {
  // The generated list comes first here whatever m_fGenerated says: with 3 own and 2 pushed
  // instances, index 1 is the second pushed one and index 2 falls through to the third own one.
  if (index < m_arrayGenMatrix.GetLength()) {
    matrix = m_arrayGenMatrix[index];
    color = m_arrayGenColor.GetAt(index);
    return true;
  }
  if (index < m_arrayMatrix.GetLength()) {
    matrix = m_arrayMatrix[index];
    color = m_arrayColor.GetAt(index);
    return true;
  }
  return false;
}

uint32_t S3DItemInstancingSerializer::GetOwnInstances(const S4DFloatMatrix*& matrices, const S3DColor*& colors) const {
  matrices = m_arrayMatrix.GetData();
  colors = m_arrayColor.GetData();
  // In generated mode the own instances are already copied into the generated list, so a count of
  // 0 keeps a caller that walks both lists from handling them twice. The pointers are still set;
  // go by the count.
  return m_fGenerated ? 0 : m_arrayMatrix.GetLength();
}

uint32_t S3DItemInstancingSerializer::GetGeneratedInstances(const S4DFloatMatrix*& matrices,
                                                            const S3DColor*& colors) const {
  matrices = m_arrayGenMatrix.GetData();
  colors = m_arrayGenColor.GetData();
  return m_arrayGenMatrix.GetLength();
}

uint32_t S3DItemInstancingSerializer::GetRenderList(const S4DFloatMatrix*& matrices, const S3DColor*& colors) const {
  matrices = m_arrayRenderMatrix.GetData();
  colors = m_arrayRenderColor.GetData();
  return m_arrayRenderMatrix.GetLength();
}

uint32_t S3DItemInstancingSerializer::GetSortKeys(const SortKey*& keys, int32_t& transparentStart) const {
  keys = m_arraySortKey.GetData();
  transparentStart = m_iTransparentStart;
  return m_arraySortKey.GetLength();
}

uint32_t S3DItemInstancingSerializer::GetDrawnInstanceCount() const {
  // Own instances are left out once their copies lead the generated list: 3 own and 2 pushed give
  // 3 + 2 = 5 before the copy and 0 + 5 = 5 after it. The sum is made in 64 bits so that it is
  // capped instead of wrapping.
  const uint64_t n = (m_fGenerated ? 0 : uint64_t{m_arrayMatrix.GetLength()}) + m_arrayGenMatrix.GetLength();
  return n > UINT32_MAX ? UINT32_MAX : uint32_t(n);
}

// ---- binary and text forms

uint32_t S3DItemInstancingSerializer::GetInstanceBlockSize() const {
  return uint32_t(BlockSize(m_arrayMatrix.GetLength()));
}

// One record per own instance: the raw linear part where there is one (an
// instance inserted since the last save has none yet: its drawn 3x3 part),
// the translation column and fourth row of the instance matrix.
uint32_t S3DItemInstancingSerializer::WriteInstances(void* out) const {
  uint8_t* p = static_cast<uint8_t*>(out);
  const uint32_t n = m_arrayMatrix.GetLength();
  WriteWord(p, n);
  p += 4;
  for (uint32_t i = 0; i < n; ++i, p += kRecordSize) {
    S4DFloatMatrix m = m_arrayMatrix[i];
    if (i < m_arrayRawLinear.GetLength()) SetLinear(m, m_arrayRawLinear[i]);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) WriteFloat(p + 16 * r + 4 * c, m.m[r][c]);
    // The two colour words follow the sixteen floats, at byte offsets 64 and 68 of the record.
    // ReadInstances uses the same offsets, so both have to change together.
    const S3DColor color = i < m_arrayColor.GetLength() ? m_arrayColor[i] : S3DColor{kIdentityMul, 0};
    WriteWord(p + 64, color.rgbMul);
    WriteWord(p + 68, color.rgbAdd);
  }
  return GetInstanceBlockSize();
}

bool S3DItemInstancingSerializer::ReadInstances(const void* block, uint64_t size) {
  if (!block || size < 4) return false;
  const uint8_t* p = static_cast<const uint8_t*>(block);
  const uint32_t n = ReadWord(p);
  // The cap and the size are checked before the lists are resized, so a refused block leaves the
  // current instances as they were and a huge count allocates nothing. Bytes beyond the counted
  // records are accepted and ignored.
  if (!SceneLimits::WithinCap(n, SceneLimits::kMaxInstances) || size < BlockSize(n)) return false;
  m_arrayRawLinear.SetLength(n);
  m_arrayMatrix.SetLength(n);
  m_arrayColor.SetLength(n);
  p += 4;
  for (uint32_t i = 0; i < n; ++i, p += kRecordSize) {
    S4DFloatMatrix& m = m_arrayMatrix[i];
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) m.m[r][c] = ReadFloat(p + 16 * r + 4 * c);
    // The raw part has to be taken before the next statement, which overwrites the 3x3 part of the
    // same matrix with the base multiplied in.
    m_arrayRawLinear[i] = LinearOf(m);
    SetLinear(m, BaseTimes(m_arrayRawLinear[i]));
    m_arrayColor[i] = S3DColor{ReadWord(p + 64), ReadWord(p + 68)};
  }
  return true;
}

bool S3DItemInstancingSerializer::EncodeInstances(const void* block, uint64_t size) {
  if (!block || size < 4) return false;
  const uint32_t n = ReadWord(static_cast<const uint8_t*>(block));
  if (!SceneLimits::WithinCap(n, SceneLimits::kMaxInstances) || size < BlockSize(n)) return false;
  // The size is worked out from the count, not taken from the caller, so trailing bytes of the
  // input do not get into the text.
  const uint32_t blockSize = uint32_t(BlockSize(n));
  MSystem::SArray<uint8_t> bytes;
  bytes.SetLength(kHeaderSize + blockSize);
  uint8_t* out = bytes.GetData();
  WriteWord(out, kFormat);
  WriteWord(out + 4, 0);
  WriteWord(out + 8, blockSize);
  WriteWord(out + 12, 0);
  std::memcpy(out + kHeaderSize, block, blockSize);
  MSystem::EncodeBase64(m_strInstances, out, kHeaderSize + blockSize);
  return true;
}

bool S3DItemInstancingSerializer::SetInstanceBlock(const void* block, uint64_t size) {
  // Encoding makes the same checks as reading, so a refused block changes neither the text nor the
  // lists.
  if (!EncodeInstances(block, size)) return false;
  return ReadInstances(block, size);
}

void S3DItemInstancingSerializer::WriteInstanceText() {
  MSystem::SArray<uint8_t> block;
  block.SetLength(GetInstanceBlockSize());
  WriteInstances(block.GetData());
  EncodeInstances(block.GetData(), block.GetLength());
}

// An instance keeps its raw part (the drawn one has the base in it, and
// taking it as raw would apply the base again on the next read or base
// change); only instances without one take their drawn part.
void S3DItemInstancingSerializer::SaveInstanceText() {
  const uint32_t n = m_arrayMatrix.GetLength();
  const uint32_t had = std::min(m_arrayRawLinear.GetLength(), n);
  // From here on the raw list is as long as the matrix list, so a later base change reaches
  // inserted instances too. With 5 instances and 3 raw parts, numbers 3 and 4 are filled in.
  m_arrayRawLinear.SetLength(n);
  for (uint32_t i = had; i < n; ++i) m_arrayRawLinear[i] = LinearOf(m_arrayMatrix[i]);
  WriteInstanceText();
}

void S3DItemInstancingSerializer::DecodeInstanceText(const char16_t* text) {
  // When the member's own string is passed in, it is not assigned from its own buffer; the text is
  // just decoded again.
  if (text != m_strInstances.GetString()) m_strInstances.SetString(text ? text : u"");
  ReloadInstanceText();
}

// The decoder's buffer is bounded by the text (three bytes per four
// units), never by the count the data claim.
void S3DItemInstancingSerializer::ReloadInstanceText() {
  // The lists are emptied first, so a text that is too short, has another format word or fails in
  // ReadInstances leaves no instances rather than the old ones.
  m_arrayRawLinear.SetLength(0);
  m_arrayMatrix.SetLength(0);
  m_arrayColor.SetLength(0);
  MSystem::SArray<unsigned char> bytes;
  MSystem::DecodeBase64(bytes, m_strInstances.GetString());
  const uint64_t size = bytes.GetLength();
  if (size < kShortestText) return;
  const uint8_t* p = bytes.GetData();
  if (ReadWord(p) != kFormat) return;
  ReadInstances(p + kHeaderSize, size - kHeaderSize);
}

uint32_t S3DItemInstancingSerializer::GetBinaryProperty(void* buffer, uint32_t size) const {
  const uint64_t whole = kHeaderSize + BlockSize(m_arrayMatrix.GetLength());
  if (whole > UINT32_MAX) return 0;
  if (!buffer) return uint32_t(whole);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // Two buffer sizes are accepted: the header alone, for a caller that wants just the block size
  // first, or exactly the size answered for a null buffer. Other sizes get 0 and nothing is
  // written.
  if (size != kHeaderSize && size != whole) return 0;
  WriteWord(out, kFormat);
  WriteWord(out + 4, 0);
  WriteWord(out + 8, GetInstanceBlockSize());
  WriteWord(out + 12, 0);
  if (size == kHeaderSize) return kHeaderSize;
  return kHeaderSize + WriteInstances(out + kHeaderSize);
}

// The answer is the size taken, header + the block its count needs.
uint32_t S3DItemInstancingSerializer::SetBinaryProperty(const void* buffer, uint32_t size) {
  if (!buffer || size < kHeaderSize + 4) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  if (ReadWord(p) != kFormat) return 0;
  // The count in the block decides how much is taken; the size word in the header is not
  // consulted. A block with count 0 is valid and answers kHeaderSize + 4.
  const uint32_t n = ReadWord(p + kHeaderSize);
  if (!SceneLimits::WithinCap(n, SceneLimits::kMaxInstances) || uint64_t{size} < kHeaderSize + BlockSize(n)) return 0;
  if (!SetInstanceBlock(p + kHeaderSize, size - kHeaderSize)) return 0;
  return uint32_t(kHeaderSize + BlockSize(n));
}

// ---- editing

void S3DItemInstancingSerializer::ShiftForInsert(uint32_t index) {
  // Widened to 64 bits so that an index above INT32_MAX compares correctly with the signed
  // entries. Inserting at 2 turns the entries 1, 2, 3 into 1, 3, 4; an entry at INT32_MAX stays,
  // as it cannot grow.
  const int64_t at = index;
  for (uint32_t i = 0; i < m_arrayIndexMap.GetLength(); ++i) {
    int32_t& e = m_arrayIndexMap[i].index;
    if (e >= at && e < INT32_MAX) ++e;
  }
  // Walks backwards so that removing a slot does not make the loop skip the next one. The index
  // objects are changed in place, so references that hold them still name the same instance after
  // the shift.
  for (uint32_t i = m_arrayRefIndex.GetLength(); i-- > 0;) {
    RefIndex* r = m_arrayRefIndex.GetAt(i);
    if (!r) {
      m_arrayRefIndex.RemoveAt(i);
      continue;
    }
    if (r->m_nIndex >= at) ++r->m_nIndex;
  }
}

bool S3DItemInstancingSerializer::ShiftForRemove(uint32_t index) {
  const int64_t at = index;
  bool cleared = false;
  // The entry that named the removed instance leaves the storage (its pick
  // number reads -1 from now on); the rest keep their pick numbers.
  uint32_t kept = 0;
  // Compacts in place: kept never passes i, so no record is overwritten before it is read.
  // Removing index 1 from picks 0 to 3 on indexes 0 to 3 leaves 0 on 0, 2 on 1 and 3 on 2, still
  // sorted by pick number.
  for (uint32_t i = 0; i < m_arrayIndexMap.GetLength(); ++i) {
    IndexMapRecord e = m_arrayIndexMap[i];
    if (e.index == at) {
      cleared = true;
      continue;
    }
    if (e.index > at) --e.index;
    m_arrayIndexMap[kept++] = e;
  }
  m_arrayIndexMap.SetLength(kept);
  for (uint32_t i = m_arrayRefIndex.GetLength(); i-- > 0;) {
    RefIndex* r = m_arrayRefIndex.GetAt(i);
    if (!r || r->m_nIndex == at) {
      m_arrayRefIndex.RemoveAt(i);  // deletes the object, clearing its references
      continue;
    }
    if (r->m_nIndex > at) --r->m_nIndex;
  }
  return cleared;
}

void S3DItemInstancingSerializer::InsertInstance(uint32_t index, const S4DFloatMatrix& matrix, const S3DColor& color,
                                                 ItemSerializer* item) {
  // The raw parts stay beside their instances (an instance inside the raw
  // range takes its own 3x3 part as raw; past it, it has none yet).
  if (index < m_arrayRawLinear.GetLength() && index < m_arrayMatrix.GetLength())
    m_arrayRawLinear.Insert(index, LinearOf(matrix));
  // An index past the end appends. The matrix is stored as given, as the drawn one; the base is
  // not multiplied in here.
  m_arrayMatrix.Insert(std::min(index, m_arrayMatrix.GetLength()), matrix);
  m_arrayColor.Insert(std::min(index, m_arrayColor.GetLength()), color);
  // This has to run before the new record goes into the map, or the record would be shifted along
  // with the old ones and name the next instance.
  ShiftForInsert(index);
  // The new entry takes pick number min(index, length); entries from there
  // on move one pick number up (one past the last pick number is dropped).
  const uint32_t pick = std::min(index, m_nIndexMapLength);
  // Example: inserting at 1 with picks 0, 1, 2 on indexes 0, 1, 2. The shift makes the indexes 0,
  // 2, 3, raising the picks makes the pairs 0 on 0, 2 on 2, 3 on 3, and the new pair 1 on 1 fills
  // the gap.
  const uint32_t from = LowerIndexMapRecord(pick);
  uint32_t end = m_arrayIndexMap.GetLength();
  // A record at the highest pick number would wrap to 0 when raised and break the ascending order
  // that the binary search needs.
  if (end > from && m_arrayIndexMap[end - 1].pick == UINT32_MAX) m_arrayIndexMap.SetLength(--end);
  for (uint32_t i = from; i < end; ++i) ++m_arrayIndexMap[i].pick;
  if (pick < UINT32_MAX)
    m_arrayIndexMap.Insert(from, IndexMapRecord{pick, index > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(index)});
  if (m_nIndexMapLength < UINT32_MAX) ++m_nIndexMapLength;
  ForEachPotential(item, [&](S3DPotentialInstancingInterface* p) { p->OnInsertInstance(this, index, matrix, color); });
}

void S3DItemInstancingSerializer::RemoveInstance(uint32_t index, ItemSerializer* item) {
  ShiftForRemove(index);
  // The raw part goes first because the test needs the old matrix count: with 3 instances and
  // index 2, removing the matrix first would leave 2, the test would fail and a stray raw part
  // would stay.
  if (index < m_arrayRawLinear.GetLength() && index < m_arrayMatrix.GetLength()) m_arrayRawLinear.RemoveAt(index);
  if (index < m_arrayMatrix.GetLength()) m_arrayMatrix.RemoveAt(index);
  if (index < m_arrayColor.GetLength()) m_arrayColor.RemoveAt(index);
  ForEachPotential(item, [&](S3DPotentialInstancingInterface* p) { p->OnRemoveInstance(this, index); });
}

// ---- generated instances

void S3DItemInstancingSerializer::ClearGeneratedInstances() {
  m_arrayGenMatrix.SetLength(0);
  m_arrayGenColor.SetLength(0);
  m_arrayGenSource.SetLength(0);
  m_arrayGenIndex.SetLength(0);
  // Only the count of slots in use is reset; the reference objects stay, so SourceSlotOf can find
  // the same item in the same slot when the list is filled again.
  m_nSourceSlots = 0;
}

uint32_t S3DItemInstancingSerializer::SourceSlotOf(ItemSerializer* source) {
  if (!source) return 0;
  // The last few slots are searched: items that push in turn (one push a
  // view) share their slots instead of adding one a push.
  for (uint32_t k = 0; k < kSourceSlotSearch && k < m_nSourceSlots; ++k)
    if (m_sourceSlots[m_nSourceSlots - 1 - k]->Get() == source) return m_nSourceSlots - k;
  if (m_nSourceSlots == m_sourceSlots.GetLength())
    m_sourceSlots.Add(new MSystem::SSmartReference<ItemSerializer>());
  MSystem::SSmartReference<ItemSerializer>* slot = m_sourceSlots[m_nSourceSlots];
  // The same item as in the last frame takes no lock.
  if (slot->Get() != source) *slot = source;
  // Slots are numbered from 1, since 0 means no source; GetInstanceSource subtracts 1 again.
  return ++m_nSourceSlots;
}

void S3DItemInstancingSerializer::AddGeneratedInstances(const S4DFloatMatrix* matrices, const S3DColor* colors,
                                                        uint32_t count, ItemSerializer* source) {
  if (!count || !matrices) return;
  const uint32_t at = m_arrayGenMatrix.GetLength();
  if (uint64_t{at} + count > UINT32_MAX) return;
  // Growing may move the buffer, so the matrices and colours passed in must not lie in the
  // generated lists.
  m_arrayGenMatrix.SetLength(at + count);
  m_arrayGenColor.SetLength(at + count);
  m_arrayGenSource.SetLength(at + count);
  m_arrayGenIndex.SetLength(at + count);
  const uint32_t slot = SourceSlotOf(source);
  for (uint32_t i = 0; i < count; ++i) {
    S4DFloatMatrix m = matrices[i];
    // Pushed matrices arrive without this member's base, which is multiplied in here, once; the
    // own instances copied by CopyOwnToGenerated already have it.
    SetLinear(m, BaseTimes(LinearOf(m)));
    m_arrayGenMatrix[at + i] = m;
    m_arrayGenColor[at + i] = colors ? colors[i] : S3DColor{kIdentityMul, 0};
    m_arrayGenSource[at + i] = slot;
    // Numbering restarts with each call: pushes of 3 and 2 instances store 0, 1, 2, 0, 1. The
    // number thus belongs to the source's list, not to this one.
    m_arrayGenIndex[at + i] = int32_t(i);
  }
}

void S3DItemInstancingSerializer::SetGeneratedInstances(const S4DFloatMatrix* matrices, const S3DColor* colors,
                                                        uint32_t count) {
  const uint32_t was = m_arrayGenMatrix.GetLength();
  if (count != was) {
    m_arrayGenMatrix.SetLength(count);
    m_arrayGenColor.SetLength(count);
    m_arrayGenSource.SetLength(count);
    m_arrayGenIndex.SetLength(count);
    // Instances a modifier added name no source.
    for (uint32_t i = was; i < count; ++i) m_arrayGenSource[i] = 0;
  }
  // A modifier's matrices are stored as they are, without the base, because it worked on matrices
  // that already contained it. Sources stay by position, so an instance keeps the source of the
  // place it ends up in.
  if (matrices) MoveInto(m_arrayGenMatrix.GetData(), matrices, count);
  if (colors) MoveInto(m_arrayGenColor.GetData(), colors, count);
}

void S3DItemInstancingSerializer::CopyOwnToGenerated(ItemSerializer* item) {
  const uint32_t n = m_arrayMatrix.GetLength();
  if (n) {
    // Own instances go in front of those already pushed, so index numbers that counted own
    // instances first and pushed ones after them still name the same instances.
    m_arrayGenMatrix.InsertSpace(0, n);
    m_arrayGenColor.InsertSpace(0, n);
    m_arrayGenSource.InsertSpace(0, n);
    m_arrayGenIndex.InsertSpace(0, n);
    const uint32_t slot = SourceSlotOf(item);
    for (uint32_t i = 0; i < n; ++i) {
      m_arrayGenMatrix[i] = m_arrayMatrix[i];
      m_arrayGenColor[i] = m_arrayColor.GetAt(i);
      m_arrayGenSource[i] = slot;
      m_arrayGenIndex[i] = int32_t(i);
    }
  }
  // Set even when there are no own instances, so that the copy is made once per collection and
  // NotifyInstanceModifiers knows a modifier took part.
  m_fGenerated = true;
}

void S3DItemInstancingSerializer::CollectInstances(ItemSerializer* item) {
  m_fGenerated = false;
  if (!item) return;
  bool pending = false;
  const S4DFloatMatrix* pm = nullptr;
  const S3DColor* pc = nullptr;
  uint32_t pn = 0;
  // Controller order matters: a modifier sees the instances of entries before it, and those of
  // later entries are appended unmodified.
  for (uint32_t i = 0; i < item->GetControllerCount(); ++i) {
    Controller* c = item->GetController(i);
    if (auto* entry = ControllerAs<S3DInstancingEntryInterface>(c)) {
      // A pending result has to be stored before the entry appends, as it may still lie in the
      // modifier's buffers or point into the list about to grow.
      if (pending) {
        SetGeneratedInstances(pm, pc, pn);
        pending = false;
      }
      const S4DFloatMatrix* em = nullptr;
      const S3DColor* ec = nullptr;
      const uint32_t en = entry->GetInstances(em, ec);
      AddGeneratedInstances(em, ec, en, item);
    } else if (auto* modifier = ControllerAs<S3DPotentialInstancingInterface>(c)) {
      if (!m_fGenerated) CopyOwnToGenerated(item);
      if (!pending) {
        // Modifiers in a row hand pointers on from one to the next and the list is written back
        // once, at the next entry or at the end. Buffers returned by a modifier therefore have to
        // stay valid until then.
        pm = m_arrayGenMatrix.GetData();
        pc = m_arrayGenColor.GetData();
        pn = m_arrayGenMatrix.GetLength();
        pending = true;
      }
      if (modifier->ModifyInstances(pm, pc, pn)) pn = modifier->GetModifiedInstances(pm, pc);
    }
  }
  if (pending) SetGeneratedInstances(pm, pc, pn);
}

void S3DItemInstancingSerializer::NotifyInstanceModifiers(ItemSerializer* item) {
  // The flag is set during collection when an enabled modifier is met; without one there is
  // nothing to report. Once it is set, disabled modifiers are told as well.
  if (!m_fGenerated) return;
  ForEachPotential(item, [&](S3DPotentialInstancingInterface* p) {
    p->OnInstancesUpdated(m_arrayGenMatrix.GetData(), m_arrayGenColor.GetData(), m_arrayGenMatrix.GetLength());
  });
}

// ---- index map and index objects

uint32_t S3DItemInstancingSerializer::ResetIndexMap() {
  // Capped at INT32_MAX because map entries hold signed indexes. Until the next edit, each pick
  // number equals its index.
  const uint32_t n = std::min<uint32_t>(GetDrawnInstanceCount(), INT32_MAX);
  m_arrayIndexMap.SetLength(n);
  for (uint32_t i = 0; i < n; ++i) m_arrayIndexMap[i] = IndexMapRecord{i, int32_t(i)};
  m_nIndexMapLength = n;
  return n;
}

uint32_t S3DItemInstancingSerializer::LowerIndexMapRecord(uint32_t n) const {
  // Binary search for the first record whose pick number is not below n; it relies on records
  // being sorted by pick. With picks 0, 2, 3 and n = 1 the answer is position 1, where a record
  // for 1 would be inserted.
  uint32_t lo = 0;
  uint32_t hi = m_arrayIndexMap.GetLength();
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (m_arrayIndexMap[mid].pick < n)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int32_t S3DItemInstancingSerializer::GetIndexMapEntry(uint32_t n) const {
  const uint32_t i = LowerIndexMapRecord(n);
  return i < m_arrayIndexMap.GetLength() && m_arrayIndexMap[i].pick == n ? m_arrayIndexMap[i].index : -1;
}

int32_t S3DItemInstancingSerializer::FindIndexMapEntry(int32_t value) const {
  // Indexes need not be in order, so a real value is searched for one by one. The value -1 asks
  // instead for a pick number whose record has been removed.
  if (value != -1) {
    for (uint32_t i = 0; i < m_arrayIndexMap.GetLength(); ++i)
      if (m_arrayIndexMap[i].index == value) return int32_t(m_arrayIndexMap[i].pick);
    return -1;
  }
  // The first pick number below the length that has no stored entry.
  uint32_t n = 0;
  // Stops at the first gap: picks 0, 2, 3 with a map length of 4 give n = 1, which is returned.
  for (uint32_t i = 0; i < m_arrayIndexMap.GetLength() && m_arrayIndexMap[i].pick == n; ++i) ++n;
  return n < m_nIndexMapLength ? int32_t(n) : -1;
}

bool S3DItemInstancingSerializer::RemoveIndexMapEntry(uint32_t n) {
  const uint32_t i = LowerIndexMapRecord(n);
  if (i >= m_arrayIndexMap.GetLength() || m_arrayIndexMap[i].pick != n) return false;
  const int32_t old = m_arrayIndexMap[i].index;
  m_arrayIndexMap.RemoveAt(i);
  // The record itself is already gone; this lowers the later indexes and deletes the index objects
  // of the removed one. The instance lists are not changed here, nor is the map length, so the
  // pick number now reads -1.
  ShiftForRemove(uint32_t(old));
  return true;
}

int32_t S3DItemInstancingSerializer::GetIndexOfRenderPosition(uint32_t p) const {
  if (p >= m_arraySortKey.GetLength()) return -1;
  const int32_t i = m_arraySortKey[p].index;
  return GetIndexMapEntry(uint32_t(i));
}

ItemSerializer* S3DItemInstancingSerializer::GetInstanceSource(int32_t& sourceIndex, uint32_t n, bool* gone) const {
  if (gone) *gone = false;
  const int32_t v = GetIndexMapEntry(n);
  const uint32_t own = m_arrayMatrix.GetLength();
  if (v < 0 || uint32_t(v) < own) return nullptr;
  // The generated list starts with the own instances only in generated mode. With 3 own and 2
  // pushed, index 4 is place 4 there, but place 4 - 3 = 1 otherwise.
  const uint32_t g = m_fGenerated ? uint32_t(v) : uint32_t(v) - own;
  if (g >= m_arrayGenSource.GetLength() || g >= m_arrayGenIndex.GetLength()) return nullptr;
  sourceIndex = m_arrayGenIndex[g];
  const uint32_t slot = m_arrayGenSource[g];
  if (!slot || slot > m_nSourceSlots) return nullptr;
  ItemSerializer* source = m_sourceSlots[slot - 1]->Get();
  // Tells a source that has died from an instance that never had one; both return null.
  if (!source && gone) *gone = true;
  return source;
}

S3DItemInstancingSerializer::RefIndex* S3DItemInstancingSerializer::GetRefIndex(int32_t index) {
  // The lock makes searching and adding one step, so two threads cannot create separate objects
  // for one index. References to the same instance share an object, which is what
  // InstanceRef::IsEqual compares.
  ScopedLock hold(this);
  for (uint32_t i = 0; i < m_arrayRefIndex.GetLength(); ++i) {
    RefIndex* r = m_arrayRefIndex.GetAt(i);
    if (r && r->m_nIndex == index) return r;
  }
  RefIndex* r = new RefIndex(index);
  m_arrayRefIndex.Add(r);
  return r;
}

int32_t S3DItemInstancingSerializer::IndexOfRef(const RefIndex* ref) {
  ScopedLock hold(this);
  // The pointer is looked up in the list before it is read, so one that is no longer in this
  // member's list gives -1 without being touched.
  if (!ref || m_arrayRefIndex.IndexOf(ref) < 0) return -1;
  return ref->m_nIndex;
}

// ---- lock

int32_t S3DItemInstancingSerializer::UnlockAll() {
  // A lock taken several times stays held after a single Unlock, so it is released as often as it
  // was taken. The depth returned goes to Relock: a depth of 2 means two unlocks now and two locks
  // later.
  const int32_t depth = m_lock.GetLockCount();
  for (int32_t i = 0; i < depth; ++i) m_lock.Unlock();
  return depth;
}

void S3DItemInstancingSerializer::Relock(int32_t depth) {
  // Between UnlockAll and this call other threads may have changed the lists, so pointers and
  // indexes read before have to be fetched again.
  for (int32_t i = 0; i < depth; ++i) m_lock.Lock();
}

}  // namespace MirelGL
