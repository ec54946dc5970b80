/*
 * Keeps the named members of script objects in a table sorted by name and turns such tables into
 * text. MemberTable looks names up with a sorted search and owns one reference to each value;
 * RecordRow below it stores the record pointers with a movable gap, so that neighbouring inserts
 * shift little. KSGenericObject calls the plain table methods, while the Locked ones take the
 * global lock for tables that several threads use, and release values after leaving it. Methods
 * that answer a value hand the caller a reference to release.
 */
#include "kavren/ks_generic_object.h"

#include <cstring>

#include "kavren/ks_class.h"
#include "kavren/ks_context.h"
#include "kavren/ks_dynamic_object.h"
#include "kavren/ks_function_object.h"
#include "kavren/ks_limits.h"
#include "kavren/ks_messages.h"
#include "kavren/ks_reference.h"
#include "kavren/ks_sorted_search.h"
#include "platform/thread.h"
#include "system/s_critical_section.h"
#include "system/s_stream.h"
#include "system/s_text_encoding.h"

namespace Kavren {

using MSystem::SString;

ZSL_IMPLEMENT_NAMED_CLASS(KSScriptOwner, "Kavren::KSScriptOwner")

KSScriptOwner::~KSScriptOwner() { delete m_pOwnedScript; }

void KSScriptOwner::SetOwnedScript(ZSLObject* script) {
  // Setting the same script again must do nothing, or the delete below would leave the field
  // pointing at a deleted object.
  if (script == m_pOwnedScript) return;
  delete m_pOwnedScript;
  m_pOwnedScript = script;
}

// ---------------------------------------------------------------------------
// Member table

namespace {

// The tables whose text this thread is writing. A table met again (objects
// that hold each other) or a nesting past the limit, or a nearly used-up
// stack, ends the text there instead of recursing without end.
thread_local const void* t_pWriting[kMaxSerializedNesting];
// The entries below this count are the open tables of this thread, outermost first.
thread_local int32_t t_nWriting = 0;

}  // namespace

// When A holds B and B holds A, writing A enters A, then B, and the second meeting with A is
// refused. The entry is made here and taken back by the destructor, so the object must live as
// long as the table's text is being written.
KSGenericObject::TextNesting::TextNesting(const void* table) {
  m_bRefused = t_nWriting >= kMaxSerializedNesting || platform::GetStackRemaining() < kMinimumStackRemaining;
  for (int32_t i = 0; !m_bRefused && i < t_nWriting; ++i) m_bRefused = t_pWriting[i] == table;
  if (!m_bRefused) t_pWriting[t_nWriting++] = table;
}

KSGenericObject::TextNesting::~TextNesting() {
  // A refused nesting entered nothing, so it must not take back the entry of an outer one.
  if (!m_bRefused) --t_nWriting;
}

namespace {
// Counts the record pointers that ShiftGap moves on this thread.
thread_local uint64_t t_nRecordsMoved = 0;
}  // namespace

uint64_t KSGenericObject::RecordRow::GetRecordsMovedForTests() { return t_nRecordsMoved; }

// The slots hold the records before the gap, the gap, then the rest. With 64 records and no gap,
// an insert at 10 opens 8 free slots at the end, moves 54 pointers to bring the gap to 10 and
// fills one slot. An insert at 11 then finds the gap in place and moves nothing. An index past the
// end appends.
bool KSGenericObject::RecordRow::InsertAt(uint32_t index, MemberRecord* record) {
  if (index > m_nLength) index = m_nLength;
  if (m_nGap == 0) {
    // A new gap at the end: an eighth of the row, so a row filled in order
    // of places near each other moves it rarely.
    const uint32_t extra = m_nLength < 16 ? 1 : m_nLength / 8;
    const uint32_t before = m_slots.GetLength();
    const uint32_t capacity = m_slots.GetCapacity();
    if (before + extra > capacity) {
      // Capacity grows by half plus 8, so 16 becomes 32. The sum is made in 64 bits so that it
      // cannot wrap; for very large rows just the needed size is asked for.
      const uint64_t grown = uint64_t{capacity} + capacity / 2 + 8;
      const uint32_t wanted = grown > UINT32_MAX / 2 ? before + extra : static_cast<uint32_t>(grown);
      // If the generous size cannot be had, the exact one is tried. A false answer comes before
      // any change to the row, and the record stays with the caller.
      if (!m_slots.TryReserve(wanted > before + extra ? wanted : before + extra) &&
          !m_slots.TryReserve(before + extra))
        return false;
    }
    m_slots.SetLength(before + extra);
    m_nGapStart = m_nLength;
    m_nGap = extra;
  }
  MoveGap(index);
  m_slots[m_nGapStart] = record;
  ++m_nGapStart;
  --m_nGap;
  ++m_nLength;
  return true;
}

// Takes the pointer out of the row but does not delete the record, so the caller must have fetched
// it before.
void KSGenericObject::RecordRow::RemoveAt(uint32_t index) {
  if (index >= m_nLength) return;
  // The record is then the first slot after the gap, which takes it in.
  MoveGap(index);
  ++m_nGap;
  --m_nLength;
  // Together with the single-slot gap in InsertAt this keeps rows under 16 without a gap, which
  // lets SearchPosition work on the bare array.
  if (m_nLength < 16) {
    // A small row closes its gap at once.
    MoveGap(m_nLength);
    m_slots.SetLength(m_nLength);
    m_nGap = 0;
  }
}

// Moves just the pointers between the old and the new place of the gap. With the gap of 3 at slot
// 5, going to index 2 moves slots 2 to 4 into 5 to 7; going to index 7 moves slots 8 and 9 into 5
// and 6. The ranges can overlap, hence memmove. m_nGapStart is left for the caller to update.
void KSGenericObject::RecordRow::ShiftGap(uint32_t index) {
  MemberRecord** slots = m_slots.GetData();
  if (index < m_nGapStart) {
    std::memmove(slots + index + m_nGap, slots + index, (m_nGapStart - index) * sizeof *slots);
    t_nRecordsMoved += m_nGapStart - index;
  } else {
    std::memmove(slots + m_nGapStart, slots + m_nGapStart + m_nGap, (index - m_nGapStart) * sizeof *slots);
    t_nRecordsMoved += index - m_nGapStart;
  }
}

// Forgets the pointers without deleting the records, so the caller must already hold them
// elsewhere, as ResetAll does.
void KSGenericObject::RecordRow::Clear() {
  m_slots.Clear();
  m_nLength = m_nGapStart = m_nGap = 0;
}

void KSGenericObject::RecordRow::FreeStorage() {
  m_slots.FreeStorage();
  m_nLength = m_nGapStart = m_nGap = 0;
}

MSystem::SArray<KSGenericObject::MemberRecord*> KSGenericObject::RecordRow::TakeAll() {
  // With the gap at the end, cutting the length removes it, and the caller gets a plain array in
  // name order.
  MoveGap(m_nLength);
  m_slots.SetLength(m_nLength);
  MSystem::SArray<MemberRecord*> records(static_cast<MSystem::SArray<MemberRecord*>&&>(m_slots));
  m_slots.FreeStorage();
  m_nLength = m_nGapStart = m_nGap = 0;
  return records;
}

// Gives the place of the name or, when it is missing, the place where inserting it keeps the
// order. With a gap the search goes through the row's own indexing, which steps over the free
// slots; the bare array would show them as records.
int32_t KSGenericObject::MemberTable::SearchPosition(const char16_t* name, bool* found) const {
  if (!m_records.HasGap()) return SearchSortedByName(m_records.GetSlots(), name, found);
  return SearchSortedByName(m_records, name, found);
}

int32_t KSGenericObject::MemberTable::FindIndex(const char16_t* name) const {
  bool found;
  int32_t index = SearchPosition(name, &found);
  return found ? index : -1;
}

KSObject* KSGenericObject::MemberTable::Find(const char16_t* name) const {
  int32_t index = FindIndex(name);
  // The added reference belongs to the caller. Null means either that the name is missing or that
  // the member holds null; FindIndex tells the two apart.
  return index < 0 ? nullptr : KSObject::AddRef(m_records[static_cast<uint32_t>(index)]->value);
}

// Takes over the reference to value when it succeeds; after false the caller still has it. It does
// not look at whether the name exists, so callers check with FindIndex first, or the table would
// hold the name twice.
bool KSGenericObject::MemberTable::Insert(const char16_t* name, KSObject* value) {
  // The record that ResetAll may have put aside is used before a new one is made; its old name is
  // overwritten here.
  MemberRecord* record = m_pSpare;
  m_pSpare = nullptr;
  if (!record) record = new MemberRecord;
  if (!record) return false;
  record->name = name ? name : u"";
  record->value = value;
  bool found;
  int32_t position = SearchPosition(name, &found);
  if (!m_records.InsertAt(static_cast<uint32_t>(position), record)) {
    record->value = nullptr;
    delete record;
    return false;
  }
  Changed();
  return true;
}

// Takes over the reference to value on every path, also when the insert fails, and answers a
// second reference for the caller.
KSObject* KSGenericObject::MemberTable::Set(KSContext* context, const char16_t* name, KSObject* value) {
  int32_t index = FindIndex(name);
  if (index < 0) {
    if (!Insert(name, value)) {
      KSObject::ReleaseValue(context, value);
      return nullptr;
    }
  } else {
    MemberRecord* record = m_records[static_cast<uint32_t>(index)];
    KSObject* old = record->value;
    record->value = value;
    Changed();
    // The old value goes last: its release may run code that looks at this table, which by then
    // holds the new value.
    KSObject::ReleaseValue(context, old);
  }
  return KSObject::AddRef(value);
}

KSObject* KSGenericObject::MemberTable::GetValueAt(int64_t index) const {
  if (index < 0 || index >= m_records.GetLength()) return nullptr;
  return KSObject::AddRef(m_records[static_cast<uint32_t>(index)]->value);
}

const char16_t* KSGenericObject::MemberTable::GetNameAt(int64_t index) const {
  if (index < 0 || index >= m_records.GetLength()) return nullptr;
  // Points into the record, so it is good only while the member stays in the table and keeps its
  // name.
  return m_records[static_cast<uint32_t>(index)]->name.GetString();
}

// The table's own reference passes to the caller, who has to release it.
KSObject* KSGenericObject::MemberTable::RemoveAt(int64_t index) {
  if (index < 0 || index >= m_records.GetLength()) return nullptr;
  MemberRecord* record = m_records[static_cast<uint32_t>(index)];
  m_records.RemoveAt(static_cast<uint32_t>(index));
  Changed();
  KSObject* value = record->value;
  delete record;
  return value;
}

void KSGenericObject::MemberTable::ResetAll(KSContext* context) {
  // Release only: a value held elsewhere too keeps its contents, and one
  // that reaches zero is reset by its cache or its Finalize. The records
  // go first, so a finaliser that looks at this table sees it empty.
  // A table of a few members (a recycled scope) keeps its record array
  // and one record for the names bound next; a larger one lets them go.
  constexpr uint32_t kKeptRecords = 8;
  const uint32_t count = m_records.GetLength();
  Changed();
  // The capacity counts as well as the number of members, so a table that was once large does not
  // keep its big array. Without a context this branch is not taken and nothing is kept.
  if (context && count <= kKeptRecords && m_records.GetCapacity() <= kKeptRecords) {
    // The pointers are copied aside so that the row is empty before the first value is released.
    MemberRecord* records[kKeptRecords];
    for (uint32_t i = 0; i < count; ++i) records[i] = m_records[i];
    m_records.Clear();
    for (uint32_t i = 0; i < count; ++i) {
      KSObject* value = records[i]->value;
      records[i]->value = nullptr;
      // Asked anew for each record, because a release in this loop may bind a name in this table
      // and use up the spare.
      if (!m_pSpare) {
        m_pSpare = records[i];
      } else {
        delete records[i];
      }
      KSObject::ReleaseValue(context, value);
    }
    return;
  }
  MSystem::SArray<MemberRecord*> records(m_records.TakeAll());
  for (uint32_t i = 0; i < records.GetLength(); ++i) {
    KSObject* value = records[i]->value;
    delete records[i];
    KSObject::ReleaseValue(context, value);
  }
}

void KSGenericObject::MemberTable::ReleaseAll() {
  // The null context makes ResetAll give up every record; the storage and an earlier spare follow
  // here.
  ResetAll(nullptr);
  m_records.FreeStorage();
  delete m_pSpare;
  m_pSpare = nullptr;
}

void KSGenericObject::MemberTable::CopyFrom(KSContext* context, const MemberTable& source, bool clone) {
  ReleaseAll();
  if (&source == this) return;
  for (uint32_t i = 0; i < source.m_records.GetLength(); ++i) {
    const MemberRecord* from = source.m_records[i];
    KSObject* copy = nullptr;
    // A value that cannot be copied leaves a member with the right name that holds null.
    // Attributes are set separately, so the copy has those of the source whatever Clone or
    // Duplicate gave it.
    if (from->value) {
      copy = clone ? from->value->Clone(context) : from->value->Duplicate(context);
      if (copy) copy->SetAttributes(from->value->GetAttributes());
    }
    auto* record = new MemberRecord;
    if (!record) {
      KSObject::ReleaseValue(context, copy);
      continue;
    }
    record->name = from->name;
    record->value = copy;
    uint32_t before = m_records.GetLength();
    m_records.Add(record);  // the source is in order, so appending keeps it
    Changed();
    // An unchanged length means the record was not stored. It is dropped with its value, and
    // copying goes on with the next member.
    if (m_records.GetLength() != before + 1) {
      delete record;
      KSObject::ReleaseValue(context, copy);
    }
  }
}

void KSGenericObject::MemberTable::CloneFrom(KSContext* context, const MemberTable& source) {
  CopyFrom(context, source, true);
}

void KSGenericObject::MemberTable::DuplicateFrom(KSContext* context, const MemberTable& source) {
  CopyFrom(context, source, false);
}

// Writes each member on a line of its own, its contents one tab deeper. In locked mode the lock
// covers the reading of one member, not the writing, so a change by another thread between two
// turns can make the text skip or repeat a member.
void KSGenericObject::MemberTable::WriteText(MSystem::SOutputStream* output, int32_t depth, const SString& indent,
                                             bool locked) const {
  if (!output) return;
  TextNesting nesting(this);
  if (nesting.IsRefused()) return;
  SString inner = indent;
  inner.AppendChar(u'\t');
  for (uint32_t i = 0;; ++i) {
    SString line(u"\r\n");
    line += indent;
    KSObject* value;
    if (locked) {
      MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
      if (i >= m_records.GetLength()) break;
      line += m_records[i]->name;
      value = KSObject::AddRef(m_records[i]->value);
    } else {
      if (i >= m_records.GetLength()) break;
      line += m_records[i]->name;
      // Borrowed from the table, so the release at the end of the turn is for the locked mode
      // alone.
      value = m_records[i]->value;
    }
    line += u" = ";
    if (value) {
      if (const char16_t* type = value->GetTypeName()) line += type;
      line += u" : ";
      output->WriteText(line, 1);
      value->AppendText(output, depth, inner);
    } else {
      line += u" : null";
      output->WriteText(line, 1);
    }
    if (locked) KSObject::ReleaseWithoutContext(value);
  }
}

namespace {

// "name:" and the value's text and "," (strings escaped and quoted).
void AppendMemberText(SString& text, const SString& name, KSObject* value) {
  text += name;
  text.AppendChar(u':');
  SString valueText;
  // If the value gives no text, the name and colon stand with nothing after them.
  if (value->ToString(valueText)) {
    KSObject* object = value->GetObject();
    if (object && object->GetKind() == kKindString) {
      SString escaped;
      MSystem::EncodeCLangString(escaped, valueText);
      text.AppendChar(u'"');
      text += escaped;
      text.AppendChar(u'"');
    } else {
      text += valueText;
    }
  }
  text.AppendChar(u',');
}

}  // namespace

// For a member a with the text 1 and a member b holding the string x, the result is {a:1,b:"x",}
// with the comma after the last member too. Members that hold null are left out, except an empty
// holder in locked mode, which reads as null.
void KSGenericObject::MemberTable::AppendObjectText(SString& text, bool locked) const {
  TextNesting nesting(this);
  if (nesting.IsRefused()) {
    text += u"{...}";
    return;
  }
  text.AppendChar(u'{');
  if (!locked) {
    for (uint32_t i = 0; i < m_records.GetLength(); ++i)
      if (m_records[i]->value) AppendMemberText(text, m_records[i]->name, m_records[i]->value);
  } else {
    // Each member is read under the lock and printed after leaving it. A
    // holder may be re-pointed meanwhile, so its target is taken (with a
    // reference) under the lock, not read from the holder afterwards.
    for (uint32_t i = 0;; ++i) {
      SString name;
      KSObject* value = nullptr;
      bool emptyHolder = false;
      {
        MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
        if (i >= m_records.GetLength()) break;
        name = m_records[i]->name;
        KSObject* member = m_records[i]->value;
        if (auto* holder = ks_cast<KSPointer>(member)) {
          value = KSObject::AddRef(holder->GetTarget());
          emptyHolder = !value;
        } else {
          value = KSObject::AddRef(member);
        }
      }
      if (value) {
        AppendMemberText(text, name, value);
      } else if (emptyHolder) {
        text += name;
        text += u":null,";
      }
      KSObject::ReleaseWithoutContext(value);
    }
  }
  text.AppendChar(u'}');
}

// The reference is added before the lock is left, so the value survives even if another thread
// removes the member right after.
KSObject* KSGenericObject::MemberTable::LockedFind(const char16_t* name) const {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  return Find(name);
}

int32_t KSGenericObject::MemberTable::LockedGetCount() const {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  return GetCount();
}

KSObject* KSGenericObject::MemberTable::LockedGetValueAt(int64_t index) const {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  return GetValueAt(index);
}

bool KSGenericObject::MemberTable::LockedGetNameAt(int64_t index, SString& name) const {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  const char16_t* text = GetNameAt(index);
  if (!text) return false;
  // The name is copied while the lock is held, since the text from GetNameAt may go with the
  // record once another thread can remove it.
  name = m_records[static_cast<uint32_t>(index)]->name;
  return true;
}

// Answers the value instead of releasing it, so that the release, which may run other code,
// happens outside the lock.
KSObject* KSGenericObject::MemberTable::LockedRemoveValue(const char16_t* name) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  int32_t index = FindIndex(name);
  return index < 0 ? nullptr : RemoveAt(index);
}

void KSGenericObject::MemberTable::LockedRemove(KSContext* context, const char16_t* name) {
  KSObject::ReleaseValue(context, LockedRemoveValue(name));
}

void KSGenericObject::MemberTable::LockedTakeAll(MSystem::SPointerArray<KSObject>& values) {
  MSystem::SArray<MemberRecord*> records;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    // All members leave in one step: another thread sees the table either full or empty, not half
    // cleared.
    records = m_records.TakeAll();
    Changed();
  }
  values.Reserve(records.GetLength());
  for (uint32_t i = 0; i < records.GetLength(); ++i) {
    values.Add(records[i]->value);
    delete records[i];
  }
}

void KSGenericObject::MemberTable::LockedClear() {
  MSystem::SPointerArray<KSObject> values;
  LockedTakeAll(values);
  for (uint32_t i = 0; i < values.GetLength(); ++i) KSObject::ReleaseWithoutContext(values[i]);
}

// Takes over the reference to value and answers a reference to the holder, or null on failure. A
// new name gets the new holder, a name that already has a holder keeps it and has it re-pointed,
// and a plain value is replaced by the new holder.
KSObject* KSGenericObject::MemberTable::LockedSetPointer(KSContext* context, const char16_t* name, KSObject* value) {
  // Storing a reference stores what it refers to.
  KSObject* object = KSObject::TakeReferredObject(value);
  KSObject::ReleaseValue(context, value);
  // The holder is made before the lock: the lock never waits on a heap or a
  // cache, and an unused holder is released after leaving it.
  KSObject* made = context ? context->NewPointer(nullptr, nullptr) : new KSPointer(nullptr, nullptr);
  auto* holder = static_cast<KSPointer*>(made);
  if (!holder) {
    KSObject::ReleaseValue(context, object);
    return nullptr;
  }
  // Done before the holder enters the table, where other threads can reach it.
  holder->MarkShared();
  KSObject* asideTarget = nullptr;
  KSObject* asideValue = nullptr;
  KSObject* result = nullptr;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    int32_t index = FindIndex(name);
    if (index < 0) {
      holder->SetTarget(object);
      if (Insert(name, holder)) {
        result = KSObject::AddRef(holder);
      } else {
        asideValue = holder;  // the object goes with it
      }
      holder = nullptr;
    } else {
      MemberRecord* record = m_records[static_cast<uint32_t>(index)];
      auto* pointer = ks_cast<KSPointer>(record->value);
      if (pointer) {
        // The existing holder stays, so whoever obtained it earlier now reaches the new object.
        // The holder made above is not needed and is released at the end.
        asideTarget = pointer->DetachTarget();
        pointer->SetTarget(object);
        result = KSObject::AddRef(pointer);
      } else {
        holder->SetTarget(object);
        asideValue = record->value;
        record->value = holder;
        Changed();
        result = KSObject::AddRef(holder);
        holder = nullptr;
      }
    }
  }
  // What was displaced is released after the lock, and so is a holder left unused.
  KSObject::ReleaseValue(context, asideTarget);
  KSObject::ReleaseValue(context, asideValue);
  KSObject::ReleaseValue(context, holder);
  return result;
}

// ---------------------------------------------------------------------------
// Generic object

KS_IMPLEMENT_OWNER_CLASS(KSGenericObject, KSObject, "Kavren::KSGenericObject")

KSGenericObject::KSGenericObject(KSClass* cls, int32_t kind, uint32_t attributes) : KSObject(cls, kind, attributes) {}

KSGenericObject::~KSGenericObject() = default;

bool KSGenericObject::IsObject() { return true; }

bool KSGenericObject::ToString(SString& text) {
  // This reads without the lock, so no other thread may change the members meanwhile.
  text = u"";
  m_members.AppendObjectText(text, false);
  return true;
}

void KSGenericObject::AppendText(MSystem::SOutputStream* output, int32_t depth, const SString& indent) {
  m_members.WriteText(output, depth, indent);
}

void KSGenericObject::ResetForReuse(KSContext* context) {
  // The values are released with the context first. ReleaseAll alone would release them without
  // one; after this call it has just the kept storage and the spare record to free.
  m_members.ResetAll(context);
  m_members.ReleaseAll();
  KSObject::ResetForReuse(context);
}

// The copy has the same class but starts with no attributes of its own; each member is cloned.
// Duplicate differs only in calling Duplicate on the members.
KSObject* KSGenericObject::Clone(KSContext* context) {
  auto* copy = new KSGenericObject(m_pClass, kKindGenericObject, 0);
  if (copy) copy->m_members.CloneFrom(context, m_members);
  return copy;
}

KSObject* KSGenericObject::Duplicate(KSContext* context) {
  auto* copy = new KSGenericObject(m_pClass, kKindGenericObject, 0);
  if (copy) copy->m_members.DuplicateFrom(context, m_members);
  return copy;
}

KSObject* KSGenericObject::GetElementAt(KSContext*, int64_t index) { return m_members.GetValueAt(index); }
const char16_t* KSGenericObject::GetElementName(int64_t index) { return m_members.GetNameAt(index); }
int64_t KSGenericObject::GetElementCount() { return m_members.GetCount(); }
int64_t KSGenericObject::GetLength() { return m_members.GetCount(); }

KSObject* KSGenericObject::GetMember(KSContext*, const char16_t* name) { return m_members.Find(name); }

// Assigns to members that exist and raises for an unknown name; CreateMember is the way to add
// one. The reference to value is taken over on each path, and the caller gets one to the member.
KSObject* KSGenericObject::SetMember(KSContext* context, const char16_t* name, KSObject* value) {
  int32_t index = m_members.FindIndex(name);
  if (index < 0) {
    ReleaseValue(context, value);
    SString message(name ? name : u"");
    message += kMessageUndefinedMember;
    return Raise(context, message.GetString());
  }
  KSObject* member = m_members.GetValueAt(index);
  // Comes before the test for an empty member, so null is refused even where the member already
  // holds null.
  if (!value) {
    Raise(context, kMessageAssigningNull);
    return member;
  }
  if (!member) {
    // A member that holds null takes the value itself.
    return m_members.Set(context, name, value);
  }
  // The member keeps its identity and attributes; its class converts.
  KSObject* assigned = member->OpAssign(context, value);
  ReleaseValue(context, assigned);
  ReleaseValue(context, value);
  return member;
}

KSObject* KSGenericObject::CreateMember(KSContext* context, const char16_t* name, KSObject* value) {
  // Insert does not check for duplicates, so the name is refused here if it exists, even when its
  // member holds null.
  if (m_members.FindIndex(name) >= 0) {
    ReleaseValue(context, value);
    SString message(name ? name : u"");
    message += kMessageDoubleDefinition;
    return Raise(context, message.GetString());
  }
  if (!m_members.Insert(name, value)) {
    ReleaseValue(context, value);
    return nullptr;
  }
  // The table took over the caller's reference, so the answer needs one of its own.
  return AddRef(value);
}

KSObject* KSGenericObject::DeleteMember(KSContext*, const char16_t* name) {
  int32_t index = m_members.FindIndex(name);
  return index < 0 ? nullptr : m_members.RemoveAt(index);
}

KSObject* KSGenericObject::CloneForSerialization(KSContext* context) { return Duplicate(context); }

void KSGenericObject::ReadElements(KSContext* context, KSObject* source, MSystem::SObjectArray<SString>& names,
                                   MSystem::SPointerArray<KSObject>& values) {
  // A dynamic object, also one reached through a reference or a holder, is
  // read in one consistent view under the lock: read by index, another
  // thread's change between a value and its name would pair them wrongly.
  KSObject* object = TakeReferredObject(source);
  // Snapshot fills both arrays itself; the code below is for all other sources.
  if (auto* dynamic = ks_cast<KSDynamicObject>(object)) {
    dynamic->Snapshot(names, values);
    ReleaseValue(context, object);
    return;
  }
  ReleaseValue(context, object);
  int64_t count = source->GetElementCount();
  for (int64_t i = 0; i < count; ++i) {
    KSObject* value = source->GetElementAt(context, i);
    const char16_t* name = source->GetElementName(i);
    auto* key = name ? new SString(name) : nullptr;
    // An element without a name is left out of both arrays, as names and values are matched by
    // index.
    if (!key) {
      ReleaseValue(context, value);
      continue;
    }
    names.Add(key);
    values.Add(value);
  }
}

// Answers 1 when there is no source and 0 otherwise. Members of the same name are replaced, not
// assigned to as in SetMember, so the new value's class counts.
int32_t KSGenericObject::CopyMembersFrom(KSContext* context, KSObject* source) {
  if (!source) return 1;
  MSystem::SObjectArray<SString> names;
  MSystem::SPointerArray<KSObject> values;
  // Everything is read, with references held, before the first change, so the source may even be
  // this object.
  ReadElements(context, source, names, values);
  for (uint32_t i = 0; i < values.GetLength(); ++i) {
    KSObject* copy = values[i] ? values[i]->Duplicate(context) : nullptr;
    // Set takes over the copy, and the reference it answers is not needed here.
    ReleaseValue(context, m_members.Set(context, names[i]->GetString(), copy));
    ReleaseValue(context, values[i]);
  }
  return 0;
}

KSObject* KSGenericObject::AddFunction(KSContext* context, const char16_t* name, KSObject* prototype) {
  KSObject* member = GetMember(context, name);
  // A member of another kind is not replaced: CreateMember below finds the name in use, raises the
  // double definition and null is answered.
  if (!member || member->GetKind() != kKindFunction) {
    ReleaseValue(context, member);
    KSObject* function = new KSFunctionObject(context ? context->GetFunctionClass() : nullptr);
    if (!function) return nullptr;
    static_cast<KSFunctionObject*>(function)->SetName(name);
    member = CreateMember(context, name, function);
    if (!member) return nullptr;
  }
  // The prototype joins the function object's overloads with the function
  // prototypes; until then the member is made and the prototype answered.
  ReleaseValue(context, member);
  return prototype;
}

}  // namespace Kavren
