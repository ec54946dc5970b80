// Sprite copying and the sprite's stream body.
#include <cstring>
#include <type_traits>
#include <utility>

#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "common/mirelglx/sprite/mgl_sprite_drawer.h"
#include "common/mirelglx/sprite/mgl_sprite_filter.h"
#include "common/mirelglx/sprite/mgl_sprite_listeners.h"
#include "common/mirelglx/sprite/mgl_sprite_stream_io.h"
#include "system/s_file_interface.h"

namespace MirelGL {

namespace {

using MSystem::SFileInterface;
using MSystem::SObject;
using MSystem::SSmartObject;
using MSystem::SSyncReference;

// WriteData and ReadData pass points to the stream as raw 8-byte blocks, so padding or a wider
// member would change the record layout.
static_assert(sizeof(S2DFloatVector) == 8, "two 32-bit floats per point");

// Eight floats take 32 bytes and six doubles take 48, which makes 80. WriteData and ReadData also
// use a buffer of this size for their 32-byte block of flags, so it must not drop below 32.
constexpr uint32_t kVirtual3DBytes = 80;
// The most children a read reserves room for before it has seen them.
constexpr uint32_t kChildReserveLimit = 1024;

// Asks the target's runtime class, so the caller need not know whether the entry owns the object
// or only refers to it. The result is null for a null entry, an empty one, or a target of another
// class.
template <class T>
T* EntryAs(const SSyncReference* entry) {
  SObject* target = entry ? entry->GetTarget() : nullptr;
  return target ? static_cast<T*>(target->DynamicCast(&T::m_RuntimeClass)) : nullptr;
}

// The entry itself must not be null here. A null result means there is no holder, and so nothing
// to detach.
SSmartObject* HolderOf(const SSyncReference* entry) {
  SObject* target = entry->GetTarget();
  return target ? static_cast<SSmartObject*>(target->DynamicCast(&SSmartObject::m_RuntimeClass)) : nullptr;
}

// An entry owning object (a holder around it), or an empty entry for null.
SSyncReference* NewOwnedEntry(SObject* object) {
  // The empty entry holds a place, so later entries keep their positions and a drawer index stored
  // for the filters still fits.
  if (!object) return new SSyncReference(nullptr);
  auto* holder = new SSmartObject(object);
  auto* entry = new SSyncReference(holder);
  return entry;
}

// Takes over the object in every case: one of the wrong class is deleted here, so callers can pass
// a fresh result of Duplicate or ReadObject straight in.
template <class T>
T* Keep(MGLObject* object) {
  if (!object) return nullptr;
  T* kept = static_cast<T*>(object->DynamicCast(&T::m_RuntimeClass));
  if (!kept) delete object;
  return kept;
}

// Lowest byte first, whatever the machine's own order: 0x11223344 becomes 44 33 22 11.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

using sprite_io::BytesLeft;
using sprite_io::ReadU32;
using sprite_io::WriteU32;

// A list count, capped by the null records (4 bytes each) the stream can hold.
bool ReadCount(SFileInterface* f, uint32_t* count) {
  if (!ReadU32(f, count)) return false;
  // A count with the top bit set reads as negative and gives an empty list. With 40 bytes left at
  // most 10 records can follow, so a count of 5,000 becomes 10.
  if (static_cast<int32_t>(*count) < 0) *count = 0;
  const uint64_t most = BytesLeft(f) / 4;
  if (*count > most) *count = static_cast<uint32_t>(most);
  return true;
}

// The floats fill bytes 0 to 31 and the doubles bytes 32 to 79. ReadVirtual3D relies on the same
// order, so a change here needs its counterpart there.
void WriteVirtual3D(uint8_t* b, const MGLSprite::Virtual3DParam& v) {
  const float f[8] = {v.vScreen[0], v.vScreen[1], v.vScreen[2], v.zScale,
                      v.pixelAspect, v.xParallax, v.zFocusRate, v.xScreenDelta};
  const double d[6] = {v.vEye.x, v.vEye.y, v.vEye.z, v.vTarget.x, v.vTarget.y, v.vTarget.z};
  std::memcpy(b, f, 32);
  std::memcpy(b + 32, d, 48);
}

void ReadVirtual3D(const uint8_t* b, MGLSprite::Virtual3DParam* v) {
  float f[8];
  double d[6];
  // Goes through local arrays because a byte buffer promises no alignment for float or double.
  std::memcpy(f, b, 32);
  std::memcpy(d, b + 32, 48);
  v->vScreen[0] = f[0];
  v->vScreen[1] = f[1];
  v->vScreen[2] = f[2];
  v->zScale = f[3];
  v->pixelAspect = f[4];
  v->xParallax = f[5];
  v->zFocusRate = f[6];
  v->xScreenDelta = f[7];
  v->vEye = {d[0], d[1], d[2]};
  v->vTarget = {d[3], d[4], d[5]};
}

}  // namespace

// ---- Copying -------------------------------------------------------------

MGLObject* MGLSprite::Duplicate() {
  auto* t = new MGLSprite;
  if (!t) return nullptr;
  CopySpriteTo(t);
  return t;
}

// Entries are added to the lists of t with nothing cleared first, so t has to be a newly made
// sprite. Only the source is locked.
void MGLSprite::CopySpriteTo(MGLSprite* t) {
  SyncLock lock(this);
  // A filter that yields no copy still takes an entry, so index i stands for the same filter in
  // both sprites when the drawer is looked up below.
  for (uint32_t i = 0; i < m_filters.GetLength(); ++i) {
    MGLSpriteFilter* f = EntryAs<MGLSpriteFilter>(m_filters[i]);
    t->m_filters.Add(NewOwnedEntry(f ? Keep<MGLSpriteFilter>(f->Duplicate()) : nullptr));
  }
  for (uint32_t i = 0; i < m_timers.GetLength(); ++i) {
    MGLSpriteTimer* timer = EntryAs<MGLSpriteTimer>(m_timers[i]);
    t->m_timers.Add(NewOwnedEntry(timer ? Keep<MGLSpriteTimer>(timer->Duplicate()) : nullptr));
  }
  // Unlike filters and timers, an action that gives no copy leaves no gap in the list.
  for (uint32_t i = 0; i < m_actions.GetLength(); ++i)
    if (Action* a = m_actions[i] ? Keep<Action>(m_actions[i]->Duplicate()) : nullptr) t->m_actions.Add(a);

  // A drawer that is one of the filters stays that filter in the copy.
  int32_t drawerIndex = -1;
  // The test of m_pDrawer matters: without a drawer, an empty filter entry would give null as well
  // and compare equal to it.
  for (uint32_t i = 0; m_pDrawer && i < m_filters.GetLength(); ++i)
    if (EntryAs<MGLSpriteFilter>(m_filters[i]) == m_pDrawer) {
      drawerIndex = static_cast<int32_t>(i);
      break;
    }
  // Duplicating such a drawer separately would give the copy two objects where the source has one
  // filter in both roles. A negative index means the drawer stands on its own and needs its own
  // duplicate.
  if (drawerIndex >= 0)
    t->TakeFilterAsDrawer(static_cast<uint32_t>(drawerIndex));
  else if (m_pDrawer)
    t->m_pDrawer = Keep<MGLSpriteDrawer>(m_pDrawer->Duplicate());
  // Taken from the pointer, because the duplicate may have failed or the filter entry may be
  // empty.
  t->m_bHasDrawer = t->m_pDrawer != nullptr;
  if (t->m_pDrawer) t->m_pDrawer->OnAttach(t);

  t->m_paramStart = m_paramStart;
  if (m_pImager) t->SetImager(Keep<Imager>(m_pImager->Duplicate()));
  if (m_pBuffer) {
    t->m_pBuffer = Keep<Buffer>(m_pBuffer->Duplicate());
    t->m_bHasBuffer = t->m_pBuffer != nullptr;
    t->ShowBufferImages();
  }
  t->m_param = m_param;
  const uint32_t n = m_vertices.GetLength();
  t->m_vertices.SetLength(n);
  // All or nothing: if the array did not reach the full length, the copy goes on without an
  // outline.
  if (t->m_vertices.GetLength() != n) t->m_vertices.SetLength(0);
  const uint32_t got = t->m_vertices.GetLength();
  for (uint32_t i = 0; i < got; ++i) t->m_vertices[i] = m_vertices[i];
  // Both records were copied with pointers into the source's outline, so they are moved to the
  // copy's own storage. With four points copied, a count of 6 is cut to 4; a negative count,
  // compared as unsigned, is cut too.
  for (Parameter* p : {&t->m_param, &t->m_paramStart}) {
    if (!p->pVertices) continue;
    if (got == 0) {
      p->pVertices = nullptr;
      p->nVertexCount = 0;
    } else {
      p->pVertices = t->m_vertices.GetData();
      if (static_cast<uint32_t>(p->nVertexCount) > got) p->nVertexCount = static_cast<int32_t>(got);
    }
  }
  t->m_nUIFlags = m_nUIFlags;
  t->m_bVisible = m_bVisible;
  t->m_nPriority = m_nPriority;
  t->m_strID = m_strID;
  t->m_nUpdateState = 2;
  if (m_pVirtual3D) {
    t->m_pVirtual3D = new Virtual3DParam(*m_pVirtual3D);
  }
  for (uint32_t i = 0; i < m_children.GetLength(); ++i) {
    MGLSprite* child = EntrySprite(m_children[i]);
    if (!child) continue;
    if (MGLSprite* copy = Keep<MGLSprite>(child->Duplicate())) {
      t->AddChildDuplicate(copy);
      // A copy whose parent is not t was not taken in and has no other owner, so it is deleted
      // here.
      if (copy->GetParent() != t) delete copy;
    }
  }
}

// The sprite shows its buffer: its image reference on the buffer's image,
// its left one on the buffer's left image when the buffer is stereo.
void MGLSprite::ShowBufferImages() {
  Buffer* buffer = GetBuffer();
  if (!buffer) return;
  m_refImage = buffer->GetImage();
  // Released first, so that a buffer that is not stereo leaves no left image from an earlier one.
  m_refLeftImage.ReleaseReference();
  if (buffer->IsStereo()) m_refLeftImage = buffer->GetLeftImage();
}

// The filter at index leaves its owned entry and becomes the drawer; a plain
// reference to it takes the entry's place. False when it is no drawer.
bool MGLSprite::TakeFilterAsDrawer(uint32_t index) {
  // Any earlier drawer has to be gone before the call, since m_pDrawer is simply overwritten.
  // ReadData calls DeleteDrawer first, and CopySpriteTo works on a new sprite.
  if (index >= m_filters.GetLength()) return false;
  SSyncReference* entry = m_filters[index];
  MGLSpriteFilter* filter = EntryAs<MGLSpriteFilter>(entry);
  if (!filter) return false;
  SSyncReference* plain = new MGLSpriteUse<SSyncReference>(this);
  if (!plain) return false;
  plain->SetReference(filter);
  // The holder has to let go before its entry is deleted; otherwise the filter would go with it,
  // leaving the plain reference and m_pDrawer on freed memory.
  if (SSmartObject* holder = HolderOf(entry)) holder->DetachObject();
  delete entry;
  m_filters[index] = plain;
  m_pDrawer = filter;
  m_bHasDrawer = true;
  return true;
}

// ---- Stream form ---------------------------------------------------------

ZSLResult MGLSprite::WriteData(MSystem::SFileInterface* file) {
  if (!file) return 1;
  SyncLock lock(this);
  // From here ok carries the first failure to the end: once it is false, the conditions skip every
  // later write.
  bool ok = m_param.Write(file) == 0;
  const uint32_t n = m_param.nVertexCount > 0 ? static_cast<uint32_t>(m_param.nVertexCount) : 0;
  for (uint32_t i = 0; ok && i < n; ++i) {
    // Without an outline array the record still gets as many points as its count says, all zero,
    // because ReadData expects 8 bytes for each: a count of 3 takes 24 bytes.
    S2DFloatVector v{};
    if (m_param.pVertices) v = m_param.pVertices[i];
    ok = file->Write(&v, 8) == 8;
  }
  uint8_t b[kVirtual3DBytes];
  // Eight 32-bit words: the flags with their low half first, the clickable rectangle, the
  // visibility bit and the priority. ReadData takes them back at the same offsets.
  PutU32(b, static_cast<uint32_t>(m_nUIFlags));
  PutU32(b + 4, static_cast<uint32_t>(m_nUIFlags >> 32));
  PutU32(b + 8, static_cast<uint32_t>(m_rectClickable.x));
  PutU32(b + 12, static_cast<uint32_t>(m_rectClickable.y));
  PutU32(b + 16, static_cast<uint32_t>(m_rectClickable.w));
  PutU32(b + 20, static_cast<uint32_t>(m_rectClickable.h));
  PutU32(b + 24, m_bVisible & 1);
  PutU32(b + 28, static_cast<uint32_t>(m_nPriority));
  ok = ok && file->Write(b, 32) == 32;
  ok = ok && file->WriteString(m_strID) == 0;

  // Each list stops at its first record that fails.
  auto writeList = [&](const MSystem::SPointerArray<SSyncReference>& list, auto* tag) {
    using T = std::remove_pointer_t<decltype(tag)>;
    // The tag is a null pointer that only carries the entry type into the lambda. An entry without
    // such a target is written as a null object, so the count still matches the records that
    // follow.
    if (!ok) return;
    ok = WriteU32(file, list.GetLength());
    for (uint32_t i = 0; ok && i < list.GetLength(); ++i)
      ok = WriteObject(EntryAs<T>(list[i]), file) == 0;
  };
  writeList(m_filters, static_cast<MGLSpriteFilter*>(nullptr));
  writeList(m_timers, static_cast<MGLSpriteTimer*>(nullptr));
  if (ok) {
    ok = WriteU32(file, m_actions.GetLength());
    for (uint32_t i = 0; ok && i < m_actions.GetLength(); ++i) ok = WriteObject(m_actions[i], file) == 0;
  }
  int32_t drawerIndex = -1;
  for (uint32_t i = 0; m_pDrawer && i < m_filters.GetLength(); ++i)
    if (EntryAs<MGLSpriteFilter>(m_filters[i]) == m_pDrawer) {
      drawerIndex = static_cast<int32_t>(i);
      break;
    }
  // Without a match, -1 goes out as 0xFFFFFFFF, which ReadData turns negative again. The drawer's
  // own record follows only then, so a filter that is also the drawer is not stored twice.
  ok = ok && WriteU32(file, static_cast<uint32_t>(drawerIndex));
  if (drawerIndex < 0) ok = ok && WriteObject(m_pDrawer, file) == 0;
  ok = ok && m_paramStart.Write(file) == 0;
  ok = ok && WriteObject(m_pImager, file) == 0;
  // The flag tells ReadData whether a buffer record follows at all.
  ok = ok && WriteU32(file, m_pBuffer ? 1 : 0);
  if (m_pBuffer) ok = ok && WriteObject(m_pBuffer, file) == 0;
  ok = ok && WriteU32(file, m_pVirtual3D ? 1 : 0);
  if (m_pVirtual3D) {
    WriteVirtual3D(b, *m_pVirtual3D);
    ok = ok && file->Write(b, kVirtual3DBytes) == kVirtual3DBytes;
  }
  writeList(m_children, static_cast<MGLSprite*>(nullptr));
  return ok ? 0 : 1;
}

// Takes the fields in the order WriteData puts them. A failure returns 1 without undoing what was
// already replaced, such as the ID and the lists, while the parameters, flags and priority change
// together further down. A list whose count cannot be read stays as it was.
ZSLResult MGLSprite::ReadData(MSystem::SFileInterface* file) {
  if (!file) return 1;
  SyncLock lock(this);
  Parameter param;
  if (param.Read(file) != 0) return 1;
  if (param.nVertexCount < 0) param.nVertexCount = 0;
  uint32_t n = static_cast<uint32_t>(param.nVertexCount);
  // The outline is read aside and becomes the sprite's together with the
  // parameter records that point into it, so a read that fails on the way
  // leaves both records on the storage they had.
  MSystem::SArray<S2DFloatVector> vertices;
  if (n) {
    // Checked before memory is taken, and by division, since 8 * n could wrap in 32 bits. With 100
    // bytes left, at most 12 points are accepted.
    if (n > kMaxSpriteVertices || n > BytesLeft(file) / 8) return 1;
    vertices.SetLength(n);
    if (vertices.GetLength() != n) return 1;
    if (file->Read(vertices.GetData(), 8 * n) != 8 * n) return 1;
    param.pVertices = vertices.GetData();
  }
  // The array m_vertices will hold in the end: the new points, or the present ones when the record
  // brings none. The start parameters below are tied to it.
  const MSystem::SArray<S2DFloatVector>& outline = n ? vertices : m_vertices;
  uint8_t b[kVirtual3DBytes];
  if (file->Read(b, 32) != 32) return 1;
  const uint64_t uiFlags = uint64_t(GetU32(b)) | uint64_t(GetU32(b + 4)) << 32;
  MGLImageRect clickable;
  clickable.x = static_cast<int32_t>(GetU32(b + 8));
  clickable.y = static_cast<int32_t>(GetU32(b + 12));
  clickable.w = static_cast<int32_t>(GetU32(b + 16));
  clickable.h = static_cast<int32_t>(GetU32(b + 20));
  const uint8_t visible = GetU32(b + 24) & 1;
  const int32_t priority = static_cast<int32_t>(GetU32(b + 28));
  MSystem::SString id;
  if (file->ReadString(id) != 0) return 1;
  m_strID = std::move(id);

  uint32_t count;
  if (ReadCount(file, &count)) {
    // The drawer may be one of these filters, held by an entry that does not own it, so it is
    // dropped before the entries go.
    DeleteDrawer();
    for (uint32_t i = 0; i < m_filters.GetLength(); ++i) delete m_filters[i];
    m_filters.SetLength(0);
    for (uint32_t i = 0; i < count; ++i)
      m_filters.Add(NewOwnedEntry(Keep<MGLSpriteFilter>(ReadObject(file))));
  }
  if (ReadCount(file, &count)) {
    for (uint32_t i = 0; i < m_timers.GetLength(); ++i) delete m_timers[i];
    m_timers.SetLength(0);
    for (uint32_t i = 0; i < count; ++i)
      m_timers.Add(NewOwnedEntry(Keep<MGLSpriteTimer>(ReadObject(file))));
  }
  if (ReadCount(file, &count)) {
    // Foreign records leave no slot: the queue holds actions only.
    ForgetReplay();
    m_actions.SetLength(0);
    for (uint32_t i = 0; i < count; ++i)
      if (Action* a = Keep<Action>(ReadObject(file))) m_actions.Add(a);
  }
  uint32_t rawIndex;
  const int32_t drawerIndex = ReadU32(file, &rawIndex) ? static_cast<int32_t>(rawIndex) : -1;
  // A negative index means the drawer's own record comes next. It has to be read even if it gives
  // no drawer, or the start parameters would be read from the wrong place.
  if (drawerIndex < 0) {
    MGLSpriteDrawer* drawer = Keep<MGLSpriteDrawer>(ReadObject(file));
    DeleteDrawer();
    m_pDrawer = drawer;
    m_bHasDrawer = drawer != nullptr;
  } else {
    // Only a filter that is there becomes the drawer.
    DeleteDrawer();
    TakeFilterAsDrawer(static_cast<uint32_t>(drawerIndex));
  }

  Parameter start;
  if (start.Read(file) != 0) return 1;
  if (start.nVertexCount > 0 && outline.GetLength()) {
    // The start record shares the outline and cannot count more points than it has: 6 becomes 4
    // for an outline of four.
    if (static_cast<uint32_t>(start.nVertexCount) > outline.GetLength())
      start.nVertexCount = static_cast<int32_t>(outline.GetLength());
    start.pVertices = const_cast<S2DFloatVector*>(outline.GetData());
  } else {
    start.nVertexCount = 0;
    start.pVertices = nullptr;
  }

  Imager* imager = Keep<Imager>(ReadObject(file));
  if (imager)
    SetImager(imager);
  else {
    delete m_pImager;
    m_pImager = nullptr;
  }

  uint32_t flag;
  if (!ReadU32(file, &flag)) return 1;
  delete m_pBuffer;
  // Cleared before the next record is read, so no pointer to the deleted buffer remains whatever
  // ReadObject gives.
  m_pBuffer = nullptr;
  m_bHasBuffer = false;
  if (flag) {
    m_pBuffer = Keep<Buffer>(ReadObject(file));
    m_bHasBuffer = m_pBuffer != nullptr;
    ShowBufferImages();
  }

  m_nUpdateState = 2;
  if (n) m_vertices = std::move(vertices);  // the storage moves over as it is
  m_param = param;
  m_paramStart = start;
  ForgetReplay();
  m_bVisible = visible;
  m_nUIFlags = uiFlags;
  m_nPriority = priority;
  m_rectClickable = clickable;

  if (!ReadU32(file, &flag)) return 1;
  delete m_pVirtual3D;
  // A short read of the block below returns with this already null, so the sprite is left without
  // the block and not with a deleted one.
  m_pVirtual3D = nullptr;
  if (flag) {
    if (file->Read(b, kVirtual3DBytes) != kVirtual3DBytes) return 1;
    m_pVirtual3D = new Virtual3DParam;
    ReadVirtual3D(b, m_pVirtual3D);
  }

  if (ReadCount(file, &count)) {
    DropAllChildren(true);
    // Room for the listed children at once (records that give no sprite
    // leave no slot, so a long list of empty ones is not trusted in full).
    m_children.Reserve(count < kChildReserveLimit ? count : kChildReserveLimit);
    for (uint32_t i = 0; i < count; ++i) {
      MGLSprite* child = Keep<MGLSprite>(ReadObject(file));
      if (!child) continue;
      // Each child gets both halves of the link: an entry that owns it, and its own reference back
      // to this sprite.
      SSyncReference* entry = NewOwnedEntry(child);
      m_children.Add(entry);
      child->m_refParent = this;
    }
  }
  return 0;
}

}  // namespace MirelGL
