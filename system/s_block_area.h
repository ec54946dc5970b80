// Variable-sized blocks inside one contiguous stretch of memory that the
// allocator does not own (a block area).
//
// Layout. Blocks tile the area from its start to its end without gaps. Each
// block is an 8-byte header and a body; a block is named by its body's byte
// offset from the area start, so an area stays valid when its bytes are
// copied elsewhere (LoadState then restores the free-list head).
//
//   header word 0: bits 0-27 body length in 8-byte units, bit 28 always set
//                  in a valid header, bit 29 first block, bit 30 last block,
//                  bit 31 free
//   header word 1: the previous block's body length in units (0 for the
//                  first block)
//   free body +0 / +4: signed links to the previous / next free body in
//                  list order, as byte distances from this body; 0 is none
//
// A block whose header lacks bit 28 (and bit 31) is held aside by the
// area's user: not free (it never merges) yet no allocated block either
// (Free, GetLength, Dump and ForEachBlock pass over it).
//
// Invariants: the header after block B lies at B's header + 8 + length * 8
// and its word 1 equals B's length; an allocated block has bit 28 set and
// bit 31 clear; every free block is on the free list (newest first); after
// each Free no two free blocks are adjacent, so an area is empty exactly
// when its first block is free and last. Bodies are at least 8 bytes and at
// most 2^28 - 1 units long.
//
// No lock is taken: users serialise access. Nothing outside the area is
// used besides this three-word state.
#pragma once
#include <cstdint>

namespace MSystem {

class SInputStream;
class SOutputStream;

struct SBlockArea {
  uint8_t* m_pStart = nullptr;      // 8-byte aligned
  uint32_t m_nSize = 0;             // a multiple of 8
  uint8_t* m_pFreeHead = nullptr;   // body of the first free block, or null

  static constexpr uint32_t kLengthMask = 0x0FFFFFFFu;
  static constexpr uint32_t kValid = 0x10000000u;
  static constexpr uint32_t kFirst = 0x20000000u;
  static constexpr uint32_t kLast = 0x40000000u;
  static constexpr uint32_t kFree = 0x80000000u;
  static constexpr uint32_t kHeaderSize = 8;
  // The longest body in bytes.
  static constexpr uint32_t kMaxBody = kLengthMask * 8u;
  // A split leaves a free remainder only when more than this many bytes
  // would be left over; smaller remainders stay with the block.
  static constexpr uint32_t kWholeBlockSlack = 32;

  // One free block over the whole area (size rounded down to a multiple of
  // 8, and cut to what one block can span). An area too small to hold a
  // block of 8 bytes holds no block at all.
  void Initialize(void* start, uint64_t size);

  // Offsets of bodies from the area start; -1 signals failure.
  int32_t Allocate(uint64_t length);
  // Same offset when the block suffices or grows in place, a new offset
  // when moved inside the area, -1 when the offset names no allocated block
  // or there is no room (the old block then stays as it was).
  int32_t Reallocate(int32_t offset, uint64_t length);
  // Reallocate without the move: -1 unless the block suffices or can grow
  // in place.
  int32_t Resize(int32_t offset, uint64_t length);
  // Ignored unless the offset names an allocated block. Returns the freed
  // body's length in bytes, 0 when nothing was freed.
  uint32_t Free(int32_t offset);
  // Body length in bytes of an allocated block, 0 otherwise.
  uint32_t GetLength(int32_t offset) const;
  bool IsEmpty() const;

  void* GetPointer(int32_t offset) const;
  int32_t GetOffset(const void* address) const;
  uint32_t GetSize() const { return m_nSize; }

  // Traces one line per allocated block, at most `greatest`; returns how
  // many were traced.
  int Dump(int greatest) const;
  // Calls visit for each allocated block's body and length in bytes.
  using BlockVisitor = void (*)(void* context, const void* body, uint32_t length);
  void ForEachBlock(BlockVisitor visit, void* context) const;

  // The free-list head as a little-endian offset (-1 for none) and four
  // zero bytes. 1 on a short write or read, else 0. LoadState also answers
  // 1, leaving the state as it was, when the offset names no free block.
  int SaveState(SOutputStream& file) const;
  int LoadState(SInputStream& file);

  // Block steps; headers are addresses inside the area.
  int32_t AllocateFrom(uint8_t* header, uint64_t length);
  bool MergeNext(uint8_t* header);
  void PushFree(uint8_t* body);
  void UnlinkFree(uint8_t* body);

 private:
  // The header of the allocated block at `offset`, or null.
  uint8_t* AllocatedHeader(int32_t offset) const;
};

}  // namespace MSystem
