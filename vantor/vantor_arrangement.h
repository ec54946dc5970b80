// The byte layout of named members that lie by value in one block (the
// instance data of a class or structure, the static data of a namespace),
// and the layout with the shared buffer holding that data.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vantor/vantor_array_buffer.h"
#include "vantor/vantor_object.h"
#include "vantor/vantor_type.h"

namespace Vantor {

class LArrangement : public Object {
 public:
  struct Element {
    LType type;
    int32_t count = 1;
    int32_t offset = 0;
    int32_t bytes = 1;
  };

  LArrangement() = default;
  LArrangement(const LArrangement& other)
      : Object(), m_members(other.m_members), m_alignUnit(other.m_alignUnit), m_maxAlign(other.m_maxAlign), m_size(other.m_size) {}
  LArrangement& operator=(const LArrangement& other) {
    m_members = other.m_members;
    m_alignUnit = other.m_alignUnit;
    m_maxAlign = other.m_maxAlign;
    m_size = other.m_size;
    return *this;
  }

  // Removes every member; the alignments stay.
  virtual void Clear();
  bool IsMember(const std::u16string& name) const { return m_members.count(name) != 0; }
  bool GetElement(Element& element, const std::u16string& name) const;

  // Places the member after the others at its alignment (at least the unit).
  // A name already present keeps its element; size and largest alignment
  // still grow. False, with nothing changed, when the member would end past
  // 2^31-1 bytes (sizes and offsets are 32-bit) or its size is unknown.
  bool AddMember(const std::u16string& name, const LType& type);

  // The size rounded to the alignment unit, then to the largest alignment.
  int64_t GetStorageSize() const;
  // Rounds the size up to a multiple of unit; false, with the size
  // unchanged, when that would pass 2^31-1 bytes.
  bool RoundSize(int32_t unit) {
    const int64_t rounded = RoundUp(m_size, unit);
    if (rounded > INT32_MAX) return false;
    m_size = static_cast<int32_t>(rounded);
    return true;
  }
  static int64_t RoundUp(int64_t value, int32_t unit) { return unit > 1 ? (value + unit - 1) / unit * unit : value; }

  // Lays the other's members after this one's from its size rounded to the
  // other's largest alignment; returns the elements that they replace.
  // Nothing changes, and nothing is returned, when the merged size would
  // pass 2^31-1 bytes (FitsMerge tells beforehand).
  std::vector<Element> Merge(const LArrangement& other);
  bool FitsMerge(const LArrangement& other) const;

  std::map<std::u16string, Element> m_members;  // ordered by code units
  int32_t m_alignUnit = 1;
  int32_t m_maxAlign = 1;
  int32_t m_size = 0;
};

class LArrangementBuffer : public LArrangement {
 public:
  LArrangementBuffer() = default;
  // The copy shares the buffer.
  LArrangementBuffer(const LArrangementBuffer& other) = default;
  LArrangementBuffer& operator=(const LArrangementBuffer& other) = default;
  ~LArrangementBuffer() override { m_buffer.reset(); }

  // Also releases the buffer.
  void Clear() override;

  // The buffer, made or zero-grown to the storage size (its attached
  // Pointers refreshed); null when that size is beyond a buffer's cap or
  // memory runs out.
  std::shared_ptr<LArrayBufStorage> GetBuffer();

  // Merge, and the other's default bytes copied to where its members now
  // lie (this buffer made or zero-grown to hold them). False, with nothing
  // changed, when the buffer cannot grow so far.
  bool MergeWithBuffer(const LArrangementBuffer& other, std::vector<Element>* hidden = nullptr);

  std::shared_ptr<LArrayBufStorage> m_buffer;
};

}  // namespace Vantor
