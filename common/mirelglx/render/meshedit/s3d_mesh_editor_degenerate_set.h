// A patch's degenerate groups: group headers over one member array.
//
// A header {flags, count, first} owns the members [first, first + count) of
// the member array. Runs may lie in any order; the members of a new group
// keep the order they were given in. The set alone does not know the
// patch's map (point -> group + 1); the patch keeps both in step and checks
// them together (Patch::IsDegenerateSetValid).
//
// A weld dissolves groups often: KillGroup only marks a group dead (its slot
// and run stay), so later slots keep their numbers; Compact drops the dead
// groups and runs and renumbers a map of slot + 1 values in one pass. Until
// then the counts, headers and members include the dead ones; the patch
// compacts before it hands the set out.
//
// Blob form ("degenerate_set", little-endian): {G, M, G x {flags, count,
// first}, M x member}. ReadBlob takes a block only when it holds both
// counts, and every header's run within the M members; otherwise the set
// is left as it was and false is returned.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/mirelglx/render/meshedit/s3d_mesh_editor_types.h"
#include "system/s_array.h"

namespace MirelGL {

class S3DMeshEditorTypes::DegenerateSet {
 public:
  static constexpr uint32_t DEGENERATE_KEEP_NORMALS = 1;

  struct Group {
    uint32_t flags;
    uint32_t count;
    uint32_t first;
  };

  uint32_t AddGroup(uint32_t flags, const uint32_t* members, uint32_t count);
  uint32_t AddEmptyGroup(uint32_t flags) { return AddGroup(flags, nullptr, 0); }
  void InsertMember(uint32_t group, uint32_t point);
  void RemoveGroup(uint32_t group);
  void ClearMembers();
  void Clear();
  void RemovePoints(uint32_t first, uint32_t count);
  // The group's header and its members; null past the end.
  const uint32_t* GetGroup(Group* out, uint32_t group) const;
  // The group whose run holds the point; null when the point is no member.
  const uint32_t* GetGroupOfMember(Group* out, uint32_t point) const;
  uint32_t GetFlags(uint32_t group) const { return group < GetGroupCount() ? m_groups[group].flags : 0; }
  bool SetFlags(uint32_t group, uint32_t flags);
  void ShiftMembers(uint32_t from, uint32_t to, int32_t delta);
  void SwapMemberRanges(uint32_t a, uint32_t b, uint32_t count);
  void WriteBlob(MSystem::SArray<uint8_t>& out) const;
  bool ReadBlob(const uint8_t* data, size_t size);
  void CopyFrom(const DegenerateSet& other) {
    m_groups = other.m_groups;
    m_members = other.m_members;
    m_dead = other.m_dead;
    m_deadCount = other.m_deadCount;
    m_deadMembers = other.m_deadMembers;
    m_emptyAdded = other.m_emptyAdded;
  }

  // Whether killing keeps the numbers and runs removal gives: not while a
  // group without members lies among the others (removal moves its first
  // by the removed run's length even when it lies inside that run).
  bool CanKillLazily() const;
  void KillGroup(uint32_t slot);
  bool IsLive(uint32_t slot) const { return slot >= m_dead.GetLength() || !m_dead[slot]; }
  uint32_t GetDeadCount() const { return m_deadCount; }
  uint32_t GetDeadMembers() const { return m_deadMembers; }
  // Drops the dead groups and their runs (a live header's first becomes the
  // number of live members before it) and turns each nonzero map value v
  // into v less the dead slots below slot v - 1: the numbers removing the
  // groups one by one would have left.
  void Compact(uint32_t* map, uint32_t mapLength);

  uint32_t GetGroupCount() const { return m_groups.GetLength(); }
  uint32_t GetMemberCount() const { return m_members.GetLength(); }
  const Group* GetGroups() const { return m_groups.GetData(); }
  const uint32_t* GetMembers() const { return m_members.GetData(); }
  uint32_t* GetMembers() { return m_members.GetData(); }

 private:
  MSystem::SArray<Group> m_groups;
  MSystem::SArray<uint32_t> m_members;
  MSystem::SArray<uint8_t> m_dead;  // by slot; shorter than the groups when the last are live
  uint32_t m_deadCount = 0;
  uint32_t m_deadMembers = 0;
  uint8_t m_emptyAdded = 0;  // a group without members was added while some were dead
};

}  // namespace MirelGL
