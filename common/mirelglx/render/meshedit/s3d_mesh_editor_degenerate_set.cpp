// The degenerate set's own operations (header array over a member array).
#include "common/mirelglx/render/meshedit/s3d_mesh_editor_degenerate_set.h"

#include <cstring>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_words.h"

namespace MirelGL {

using meshedit::GetWord;
using meshedit::PutWord;
using DegenerateSet = S3DMeshEditorTypes::DegenerateSet;

// The run goes at the end of the member array, so existing headers keep their first. With count 0
// members is not read and may be null.
uint32_t DegenerateSet::AddGroup(uint32_t flags, const uint32_t* members, uint32_t count) {
  const uint32_t first = m_members.GetLength();
  if (count) {
    // The members may lie in this set's own array, which growing moves.
    const MSystem::SArray<uint32_t> given = [&] {
      MSystem::SArray<uint32_t> copy;
      copy.SetLength(count);
      std::memcpy(copy.GetData(), members, size_t{count} * sizeof(uint32_t));
      return copy;
    }();
    m_members.SetLength(first + count);
    std::memcpy(m_members.GetData() + first, given.GetData(), size_t{count} * sizeof(uint32_t));
  }
  // An empty group added while others are dead makes CanKillLazily answer false until Compact,
  // Clear or a successful ReadBlob resets the mark.
  if (!count && m_deadCount) m_emptyAdded = 1;
  return m_groups.Add(Group{flags, count, first});
}

// The point goes behind the group's last member. With runs {count 2, first 0} and {count 3, first
// 2}, inserting into group 0 fills place 2 and the second first becomes 3.
void DegenerateSet::InsertMember(uint32_t group, uint32_t point) {
  if (group >= GetGroupCount()) return;
  const uint32_t start = m_groups[group].first;
  m_members.Insert(start + m_groups[group].count, point);
  ++m_groups[group].count;
  // The test is >= because an empty group can share its start with a run that the insertion pushes
  // up.
  for (uint32_t g = 0; g < GetGroupCount(); ++g)
    if (g != group && m_groups[g].first >= start) ++m_groups[g].first;
}

void DegenerateSet::RemoveGroup(uint32_t group) {
  if (group >= GetGroupCount()) return;
  const Group removed = m_groups[group];
  m_members.RemoveBetween(removed.first, removed.count);
  m_groups.RemoveAt(group);
  for (uint32_t g = 0; g < GetGroupCount(); ++g)
    if (m_groups[g].first > removed.first) m_groups[g].first -= removed.count;
}

void DegenerateSet::ClearMembers() {
  for (uint32_t g = 0; g < GetGroupCount(); ++g) m_groups[g].count = m_groups[g].first = 0;
  m_members.Clear();
}

void DegenerateSet::Clear() {
  m_groups.Clear();
  m_members.Clear();
  m_dead.Clear();
  m_deadCount = m_deadMembers = 0;
  m_emptyAdded = 0;
}

// The headers are scanned only while nothing is dead; after that m_emptyAdded alone decides, so
// ask once before the first KillGroup.
bool DegenerateSet::CanKillLazily() const {
  if (m_deadCount) return !m_emptyAdded;
  for (uint32_t g = 0; g < GetGroupCount(); ++g)
    if (!m_groups[g].count) return false;
  return true;
}

void DegenerateSet::KillGroup(uint32_t slot) {
  if (slot >= GetGroupCount() || !IsLive(slot)) return;
  if (m_dead.GetLength() <= slot) m_dead.SetLength(slot + 1);  // zero-filled
  m_dead[slot] = 1;
  ++m_deadCount;
  m_deadMembers += m_groups[slot].count;
}

// With runs A {count 2, first 0}, B {3, 2} and C {1, 5} and B dead, liveBefore is 0 1 2 2 2 2 3,
// so C's first goes from 5 to 2 and its map value from 3 to 2. Points of a dead group must already
// be 0 in the map, since B's value 2 would stay and then name C.
void DegenerateSet::Compact(uint32_t* map, uint32_t mapLength) {
  if (!m_deadCount) return;
  const uint32_t slots = GetGroupCount(), total = GetMemberCount();
  MSystem::SArray<uint8_t> gone;
  gone.SetLength(total);
  for (uint32_t s = 0; s < slots; ++s) {
    if (IsLive(s)) continue;
    const Group& g = m_groups[s];
    for (uint64_t at = g.first; at < uint64_t{g.first} + g.count && at < total; ++at) gone[static_cast<uint32_t>(at)] = 1;
  }
  MSystem::SArray<uint32_t> liveBefore;  // by member place, one past the end included
  liveBefore.SetLength(total + 1);
  uint32_t live = 0;
  for (uint32_t at = 0; at < total; ++at) {
    liveBefore[at] = live;
    // live never exceeds at, so packing in place overwrites only places already read.
    if (!gone[at]) m_members[live++] = m_members[at];
  }
  liveBefore[total] = live;
  m_members.SetLength(live);
  MSystem::SArray<uint32_t> deadBelow;
  deadBelow.SetLength(slots);
  uint32_t kept = 0, dead = 0;
  for (uint32_t s = 0; s < slots; ++s) {
    deadBelow[s] = dead;
    if (!IsLive(s)) {
      ++dead;
      continue;
    }
    Group g = m_groups[s];
    g.first = liveBefore[g.first < total ? g.first : total];
    m_groups[kept++] = g;
  }
  m_groups.SetLength(kept);
  for (uint32_t p = 0; p < mapLength; ++p)
    if (const uint32_t v = map[p]) map[p] = v - (v - 1 < slots ? deadBelow[v - 1] : dead);
  // The marks go last, because both slot loops above ask IsLive by old slot number.
  m_dead.Clear();
  m_deadCount = m_deadMembers = 0;
  m_emptyAdded = 0;
}

// Drops members in [first, first + count) and lowers those above: RemovePoints(4, 2) keeps 3,
// drops 5 and turns 7 into 5. A group that loses all its members keeps its header, so slot numbers
// hold. The old array is replaced only after every run has been read from it.
void DegenerateSet::RemovePoints(uint32_t first, uint32_t count) {
  const uint64_t end = uint64_t{first} + count;
  MSystem::SArray<uint32_t> packed;
  for (uint32_t g = 0; g < GetGroupCount(); ++g) {
    Group& group = m_groups[g];
    const uint32_t start = packed.GetLength();
    for (uint32_t i = 0; i < group.count; ++i) {
      uint32_t m = m_members[group.first + i];
      if (m >= first && m < end) continue;
      packed.Add(m >= end ? m - count : m);
    }
    group.first = start;
    group.count = packed.GetLength() - start;
  }
  m_members = packed;
}

const uint32_t* DegenerateSet::GetGroup(Group* out, uint32_t group) const {
  if (group >= GetGroupCount()) return nullptr;
  *out = m_groups[group];
  return m_members.GetData() + out->first;
}

// The first place holding the point decides; if no run covers that place the result is null, even
// if the point occurs again later.
const uint32_t* DegenerateSet::GetGroupOfMember(Group* out, uint32_t point) const {
  for (uint32_t at = 0; at < GetMemberCount(); ++at) {
    if (m_members[at] != point) continue;
    for (uint32_t g = 0; g < GetGroupCount(); ++g)
      if (at >= m_groups[g].first && at - m_groups[g].first < m_groups[g].count) return GetGroup(out, g);
    return nullptr;
  }
  return nullptr;
}

bool DegenerateSet::SetFlags(uint32_t group, uint32_t flags) {
  if (group >= GetGroupCount()) return false;
  m_groups[group].flags = flags;
  return true;
}

// A negative delta works through unsigned wraparound: 5 with delta -2 becomes 3.
void DegenerateSet::ShiftMembers(uint32_t from, uint32_t to, int32_t delta) {
  for (uint32_t i = 0; i < GetMemberCount(); ++i)
    if (m_members[i] >= from && m_members[i] < to) m_members[i] += static_cast<uint32_t>(delta);
}

// The ranges must not overlap. With a = 2, b = 10 and count = 3, point 4 becomes 12 and 11 becomes
// 3; the else keeps a moved point from being moved back.
void DegenerateSet::SwapMemberRanges(uint32_t a, uint32_t b, uint32_t count) {
  for (uint32_t i = 0; i < GetMemberCount(); ++i) {
    uint32_t& m = m_members[i];
    if (m >= a && m - a < count) m = m - a + b;
    else if (m >= b && m - b < count) m = m - b + a;
  }
}

void DegenerateSet::WriteBlob(MSystem::SArray<uint8_t>& out) const {
  const uint32_t g = GetGroupCount(), m = GetMemberCount();
  out.SetLength(8 + 12 * g + 4 * m);
  uint8_t* p = out.GetData();
  PutWord(p, g);
  PutWord(p + 4, m);
  p += 8;
  for (uint32_t i = 0; i < g; ++i, p += 12) {
    PutWord(p, m_groups[i].flags);
    PutWord(p + 4, m_groups[i].count);
    PutWord(p + 8, m_groups[i].first);
  }
  for (uint32_t i = 0; i < m; ++i, p += 4) PutWord(p, m_members[i]);
}

// All checks come before the first write, which is what leaves the set untouched on failure. The
// sums are 64-bit so that large counts cannot wrap past the size test; 2 groups with 5 members
// need 52 bytes, and extra bytes are ignored.
bool DegenerateSet::ReadBlob(const uint8_t* data, size_t size) {
  if (size < 8) return false;
  const uint64_t g = GetWord(data), m = GetWord(data + 4);
  if (uint64_t{size} < 8 + 12 * g + 4 * m) return false;
  const uint8_t* p = data + 8;
  for (uint64_t i = 0; i < g; ++i)
    if (uint64_t{GetWord(p + 12 * i + 4)} + GetWord(p + 12 * i + 8) > m) return false;
  m_groups.SetLength(static_cast<uint32_t>(g));
  for (uint32_t i = 0; i < g; ++i, p += 12)
    m_groups[i] = Group{GetWord(p), GetWord(p + 4), GetWord(p + 8)};
  m_members.SetLength(static_cast<uint32_t>(m));
  for (uint32_t i = 0; i < m; ++i, p += 4) m_members[i] = GetWord(p);
  m_dead.Clear();
  m_deadCount = m_deadMembers = 0;
  m_emptyAdded = 0;
  return true;
}

}  // namespace MirelGL
