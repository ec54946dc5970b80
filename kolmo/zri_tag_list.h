// ZRITagList: the tagged description text of ZRI, MZI and QMA files.
//
// Text form: each entry is a line "#" + name, then its value as lines; a
// value line that begins with "#" is written with a second "#" in front,
// and the text ends with a line break. Reading: "##" at a line start is
// one "#" of the value, a single "#" at a line start begins the next
// entry, and a value keeps its line breaks (the one before the next tag
// too). A text that does not begin with "#" is one "comment" entry.
// Names are those of kZRITagNames (zsl/zri_records.h) or any other word.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_string.h"
#include "zsl/zri_records.h"

struct ZRITagEntry {
  MSystem::SString name;
  MSystem::SString value;
};

// "release-date" as 16-bit words 0 year, 1 month, 2 day; the rest zero.
struct ZRIReleaseDate {
  static constexpr uint32_t kSize = 16;
  uint16_t words[8];
};

class ZRITagList {
 public:
  ZRITagList() = default;
  ZRITagList(const ZRITagList&) = delete;
  ZRITagList& operator=(const ZRITagList&) = delete;

  // Empties the list, then fills it from the text (null: stays empty).
  void ParseText(const char16_t* text);
  void FormatText(MSystem::SString& out) const;
  // Appends an entry named by the table's index; null for an index out of
  // range.
  ZRITagEntry* AddTag(int32_t index, const char16_t* value);
  void Clear() { m_entries.RemoveAll(); }

  uint32_t GetCount() const { return m_entries.GetLength(); }
  const ZRITagEntry* GetAt(uint32_t i) const { return i < m_entries.GetLength() ? m_entries[i] : nullptr; }
  // The first entry's value whose name equals exactly; null when none.
  const MSystem::SString* FindValue(const char16_t* name) const;
  const MSystem::SString* FindValue(int32_t index) const;
  ZRITagEntry* FindTag(const char16_t* name) const;

  // -1 when missing or not a number.
  int64_t GetTrackNumber() const;
  // 0, or 1 when the tag or a number is missing or a separator is not "/".
  int32_t GetReleaseDate(ZRIReleaseDate& date) const;
  // Element n of "rewind-point"; -1 when missing.
  int64_t GetRewindPoint(uint32_t n) const;
  // "end-loop-point", else element 1 of "rewind-point".
  int64_t GetEndLoopPoint() const;
  // When the tag exists x and y are cleared, then set; 0 when both numbers
  // were read, else 1.
  int32_t GetHotSpot(int32_t& x, int32_t& y) const;
  // The number times 100, truncated; -1 when missing or not a number.
  int32_t GetResolution() const;

 private:
  MSystem::SObjectArray<ZRITagEntry> m_entries;
};
