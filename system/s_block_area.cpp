#include "system/s_block_area.h"

#include <cstdio>
#include <cstring>

#include "system/s_stream.h"
#include "system/s_trace.h"
#include "zsl/zsl_poison.h"

// The paged heap poisons its headers and free bodies under AddressSanitizer
// and lets this allocator work on them, so every routine that reads or
// writes headers or links is left uninstrumented.

namespace MSystem {

namespace {

using Area = SBlockArea;

ZSL_NO_ASAN inline uint32_t& Word(uint8_t* header) { return *reinterpret_cast<uint32_t*>(header); }
ZSL_NO_ASAN inline uint32_t& PrevLength(uint8_t* header) { return *reinterpret_cast<uint32_t*>(header + 4); }
ZSL_NO_ASAN inline uint32_t Units(uint8_t* header) { return Word(header) & Area::kLengthMask; }
ZSL_NO_ASAN inline uint32_t Flags(uint8_t* header) { return Word(header) & ~Area::kLengthMask; }
ZSL_NO_ASAN inline bool Is(uint8_t* header, uint32_t bit) { return (Word(header) & bit) != 0; }
ZSL_NO_ASAN inline uint8_t* Body(uint8_t* header) { return header + Area::kHeaderSize; }
ZSL_NO_ASAN inline uint8_t* HeaderOf(uint8_t* body) { return body - Area::kHeaderSize; }
ZSL_NO_ASAN inline uint8_t* NextHeader(uint8_t* header) { return header + Area::kHeaderSize + uint64_t{Units(header)} * 8; }
ZSL_NO_ASAN inline uint8_t* PrevHeader(uint8_t* header) { return header - Area::kHeaderSize - uint64_t{PrevLength(header)} * 8; }
ZSL_NO_ASAN inline int32_t& PrevLink(uint8_t* body) { return *reinterpret_cast<int32_t*>(body); }
ZSL_NO_ASAN inline int32_t& NextLink(uint8_t* body) { return *reinterpret_cast<int32_t*>(body + 4); }
ZSL_NO_ASAN inline int32_t Distance(const uint8_t* to, const uint8_t* from) { return static_cast<int32_t>(to - from); }

// The follower's back link after the block's length changed.
ZSL_NO_ASAN inline void UpdateBackLink(uint8_t* header) {
  if (!Is(header, Area::kLast)) PrevLength(NextHeader(header)) = Units(header);
}

// Units for a request; 0 when no body can hold it.
ZSL_NO_ASAN inline uint32_t UnitsFor(uint64_t length) {
  if (length > Area::kMaxBody) return 0;
  uint32_t units = static_cast<uint32_t>((length + 7) / 8);
  return units ? units : 1;
}

}  // namespace

ZSL_NO_ASAN void SBlockArea::Initialize(void* start, uint64_t size) {
  size &= ~uint64_t{7};
  if (size > kHeaderSize + uint64_t{kMaxBody}) size = kHeaderSize + uint64_t{kMaxBody};
  m_pStart = static_cast<uint8_t*>(start);
  m_pFreeHead = nullptr;
  if (size < kHeaderSize + 8) {
    m_nSize = 0;
    return;
  }
  m_nSize = static_cast<uint32_t>(size);
  Word(m_pStart) = static_cast<uint32_t>((size - kHeaderSize) / 8) | kValid | kFirst | kLast | kFree;
  PrevLength(m_pStart) = 0;
  PrevLink(Body(m_pStart)) = 0;
  NextLink(Body(m_pStart)) = 0;
  m_pFreeHead = Body(m_pStart);
}

ZSL_NO_ASAN void SBlockArea::PushFree(uint8_t* body) {
  PrevLink(body) = 0;
  NextLink(body) = 0;
  if (m_pFreeHead) {
    PrevLink(m_pFreeHead) = Distance(body, m_pFreeHead);
    NextLink(body) = Distance(m_pFreeHead, body);
  }
  m_pFreeHead = body;
}

ZSL_NO_ASAN void SBlockArea::UnlinkFree(uint8_t* body) {
  int32_t p = PrevLink(body);
  int32_t n = NextLink(body);
  if (p != 0) {
    uint8_t* prev = body + p;
    if (n != 0) {
      NextLink(prev) += n;
      PrevLink(body + n) += p;
    } else {
      NextLink(prev) = 0;
    }
  } else if (n != 0) {
    m_pFreeHead = body + n;
    PrevLink(m_pFreeHead) = 0;
  } else {
    m_pFreeHead = nullptr;
  }
}

ZSL_NO_ASAN bool SBlockArea::MergeNext(uint8_t* header) {
  if (Is(header, kLast)) return false;
  uint8_t* next = NextHeader(header);
  if (!Is(next, kFree)) return false;
  UnlinkFree(Body(next));
  Word(header) = (Units(header) + Units(next) + 1) | Flags(header) | Flags(next);
  UpdateBackLink(header);
  return true;
}

ZSL_NO_ASAN int32_t SBlockArea::AllocateFrom(uint8_t* header, uint64_t length) {
  uint32_t units = UnitsFor(length);
  uint32_t body = Units(header) * 8;
  if (units == 0 || body < uint64_t{units} * 8) return -1;
  if (body - units * 8 <= kWholeBlockSlack) {
    UnlinkFree(Body(header));
    Word(header) &= ~kFree;
    return Distance(Body(header), m_pStart);
  }
  // Cut the new block from the upper end; the free block keeps its place
  // on the free list.
  uint32_t last = Word(header) & kLast;
  uint32_t keep = (body - units * 8 - kHeaderSize) / 8;
  Word(header) = keep | (Flags(header) & ~kLast);
  uint8_t* cut = NextHeader(header);
  Word(cut) = units | kValid | last;
  PrevLength(cut) = keep;
  UpdateBackLink(cut);
  return Distance(Body(cut), m_pStart);
}

ZSL_NO_ASAN int32_t SBlockArea::Allocate(uint64_t length) {
  if (UnitsFor(length) == 0) return -1;
  for (uint8_t* body = m_pFreeHead; body;) {
    uint8_t* header = HeaderOf(body);
    if (uint64_t{Units(header)} * 8 >= length) return AllocateFrom(header, length);
    int32_t n = NextLink(body);
    body = n ? body + n : nullptr;
  }
  return -1;
}

ZSL_NO_ASAN uint8_t* SBlockArea::AllocatedHeader(int32_t offset) const {
  // Bodies lie on 8-byte boundaries after their header and end inside the
  // area.
  if (offset < static_cast<int32_t>(kHeaderSize) || (offset & 7) || static_cast<uint32_t>(offset) >= m_nSize)
    return nullptr;
  uint8_t* header = m_pStart + offset - kHeaderSize;
  if ((Word(header) & (kValid | kFree)) != kValid) return nullptr;
  if (uint64_t(offset) + uint64_t{Units(header)} * 8 > m_nSize) return nullptr;
  return header;
}

ZSL_NO_ASAN int32_t SBlockArea::Resize(int32_t offset, uint64_t length) {
  uint8_t* header = AllocatedHeader(offset);
  if (!header) return -1;
  uint64_t body = uint64_t{Units(header)} * 8;
  if (body >= length) return offset;  // blocks never shrink
  if (UnitsFor(length) == 0 || Is(header, kLast)) return -1;
  uint8_t* next = NextHeader(header);
  if (!Is(next, kFree)) return -1;
  uint64_t combined = body + kHeaderSize + uint64_t{Units(next)} * 8;
  if (combined < length) return -1;
  UnlinkFree(Body(next));
  uint64_t rounded = (length + 7) & ~uint64_t{7};
  if (combined > rounded + kWholeBlockSlack) {
    uint32_t nextFlags = Flags(next);
    Word(header) = static_cast<uint32_t>(rounded / 8) | Flags(header);
    uint8_t* rest = NextHeader(header);
    Word(rest) = static_cast<uint32_t>((combined - rounded - kHeaderSize) / 8) | nextFlags;
    PrevLength(rest) = static_cast<uint32_t>(rounded / 8);
    UpdateBackLink(rest);
    PushFree(Body(rest));
  } else {
    Word(header) = static_cast<uint32_t>(combined / 8) | Flags(header) | (Word(next) & kLast);
    UpdateBackLink(header);
  }
  return offset;
}

ZSL_NO_ASAN int32_t SBlockArea::Reallocate(int32_t offset, uint64_t length) {
  uint8_t* header = AllocatedHeader(offset);
  if (!header) return -1;
  int32_t same = Resize(offset, length);
  if (same >= 0) return same;
  int32_t moved = Allocate(length);
  if (moved < 0) return -1;
  std::memcpy(m_pStart + moved, m_pStart + offset, uint64_t{Units(header)} * 8);
  Free(offset);
  return moved;
}

ZSL_NO_ASAN uint32_t SBlockArea::Free(int32_t offset) {
  uint8_t* header = AllocatedHeader(offset);
  if (!header) return 0;
  uint32_t length = Units(header) * 8;
  Word(header) |= kFree;
  PushFree(Body(header));
  while (MergeNext(header)) {
  }
  if (!Is(header, kFirst)) {
    header = PrevHeader(header);
    while (Is(header, kFree) && MergeNext(header) && !Is(header, kFirst)) header = PrevHeader(header);
  }
  return length;
}

ZSL_NO_ASAN uint32_t SBlockArea::GetLength(int32_t offset) const {
  uint8_t* header = AllocatedHeader(offset);
  return header ? Units(header) * 8 : 0;
}

ZSL_NO_ASAN bool SBlockArea::IsEmpty() const {
  if (m_nSize == 0) return true;
  for (uint8_t* header = m_pStart;; header = NextHeader(header)) {
    if (Is(header, kLast)) return Is(header, kFree);
    if (!Is(header, kFree)) return false;
  }
}

void* SBlockArea::GetPointer(int32_t offset) const {
  return offset >= 0 && static_cast<uint32_t>(offset) < m_nSize ? m_pStart + offset : nullptr;
}

int32_t SBlockArea::GetOffset(const void* address) const {
  const uint8_t* p = static_cast<const uint8_t*>(address);
  return m_pStart && p >= m_pStart && p < m_pStart + m_nSize ? Distance(p, m_pStart) : -1;
}

ZSL_NO_ASAN int SBlockArea::Dump(int greatest) const {
  if (greatest <= 0 || m_nSize == 0) return 0;
  int reported = 0;
  for (uint8_t* header = m_pStart; reported < greatest; header = NextHeader(header)) {
    if ((Word(header) & (kValid | kFree)) == kValid) {
      const uint8_t* body = Body(header);
      uint32_t length = Units(header) * 8;
      uint32_t shown = length < 32 ? length : 32;
      // 30 + 32 * 3 + 2 + 32 + 1 bytes at most.
      char line[512];
      int n = snprintf(line, sizeof(line), "[%016llX] (%08X) ",
                       static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(body)), length);
      for (uint32_t i = 0; i < shown; ++i) n += snprintf(line + n, sizeof(line) - n, " %02X", body[i]);
      for (uint32_t i = shown; i < 32; ++i) n += snprintf(line + n, sizeof(line) - n, "   ");
      n += snprintf(line + n, sizeof(line) - n, "  ");
      for (uint32_t i = 0; i < shown; ++i) line[n++] = body[i] >= 0x20 && body[i] <= 0x7F ? char(body[i]) : '.';
      line[n++] = '\n';
      line[n] = 0;
      // A per cent sign stays itself: the line is an argument, not a format.
      Trace("%s", line);
      ++reported;
    }
    if (Is(header, kLast)) break;
  }
  return reported;
}

ZSL_NO_ASAN void SBlockArea::ForEachBlock(BlockVisitor visit, void* context) const {
  if (m_nSize == 0) return;
  for (uint8_t* header = m_pStart;; header = NextHeader(header)) {
    if ((Word(header) & (kValid | kFree)) == kValid) visit(context, Body(header), Units(header) * 8);
    if (Is(header, kLast)) break;
  }
}

int SBlockArea::SaveState(SOutputStream& file) const {
  int32_t head = m_pFreeHead ? Distance(m_pFreeHead, m_pStart) : -1;
  uint8_t bytes[8] = {};
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint32_t>(head) >> (8 * i));
  return file.Write(bytes, 8) < 8 ? 1 : 0;
}

ZSL_NO_ASAN int SBlockArea::LoadState(SInputStream& file) {
  uint8_t bytes[8];
  if (file.Read(bytes, 8) < 8) return 1;
  uint32_t raw = 0;
  for (int i = 0; i < 4; ++i) raw |= uint32_t{bytes[i]} << (8 * i);
  int32_t head = static_cast<int32_t>(raw);
  if (head == -1) {
    m_pFreeHead = nullptr;
    return 0;
  }
  // The head must name a free block of this area with no predecessor.
  if (head < static_cast<int32_t>(kHeaderSize) || (head & 7) || static_cast<uint32_t>(head) >= m_nSize) return 1;
  uint8_t* header = m_pStart + head - kHeaderSize;
  if ((Word(header) & (kValid | kFree)) != (kValid | kFree) || PrevLink(Body(header)) != 0) return 1;
  m_pFreeHead = Body(header);
  return 0;
}

}  // namespace MSystem
