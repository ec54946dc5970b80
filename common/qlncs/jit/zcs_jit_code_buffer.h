// Code buffers: the growable executable memory that compiled code is
// written into.
//
// A buffer is a list of chunks, each one run of the JIT arena
// (platform/jit_arena.h):
//
//   base   start (base rounded up to 16)                      base + allocated
//   |      |== code, upward: used ==>  ...free...  <== data: reserved ==|
//
// Rules that always hold for the tail chunk between two calls:
//   - used + reserved + kLinkBytes <= usable, and code never meets data:
//     as soon as margin or fewer bytes are free between them, a new chunk is
//     appended and the x86 buffer links the old one to it with a jump, so
//     code runs on from chunk to chunk;
//   - emitted code never moves: addresses from GetPosition and AllocateData
//     stay valid for the buffer's life.
// Chunks are writable until Finish and read-execute after it; never both.
//
// A buffer that cannot get memory (or is written after Finish) turns
// failed: it reports it (Failed, and false from Grow/Finish), stops writing
// into chunks and sends further bytes to a scratch area of its own, so that
// an assembler may go on emitting and binding fix-ups harmlessly until its
// driver stops. A failed buffer's code must never run.
#pragma once
#include <cstdint>

#include "zsl/zsl_object.h"

namespace ZCSMirel2JIT {

struct CodeChunk {
  CodeChunk* next;
  uint8_t* base;        // the allocation
  uint8_t* start;       // base rounded up to 16
  uint32_t allocated;   // chunkSize rounded up to whole pages
  uint32_t usable;      // allocated less the rounding of start
  uint32_t used;        // code bytes from start upward
  uint32_t reserved;    // data bytes from start + usable downward
};

class CodeBuffer : public ZSLObject {
  ZSL_DECLARE_CLASS(CodeBuffer, ZSLObject)

 public:
  static constexpr uint32_t kDefaultChunkSize = 0x10000;
  // The free bytes the tail chunk keeps after every write. One write is one
  // host instruction (at most 15 bytes on x86-64) or one short template;
  // kMaxWrite is the longest a single Write may be, the link jump fits
  // behind it.
  static constexpr uint32_t kDefaultMargin = 64;
  static constexpr uint32_t kLinkBytes = 5;
  static constexpr uint32_t kMaxWrite = kDefaultMargin - kLinkBytes;
  // Bytes the scratch area of a failed buffer takes per write.
  static constexpr uint32_t kScratchBytes = 256;

  // The margin is at least kMaxWrite + kLinkBytes.
  explicit CodeBuffer(uint32_t chunkSize = kDefaultChunkSize, uint32_t margin = kDefaultMargin);
  ~CodeBuffer() override;
  CodeBuffer(const CodeBuffer&) = delete;
  CodeBuffer& operator=(const CodeBuffer&) = delete;

  // --- the buffer's operations, in their order
  // Page-rounded read-write memory of at least *size (rounded in place);
  // null on failure.
  virtual void* AllocatePages(uint32_t* size);
  virtual void FreePages(void* address, uint32_t size);
  // Called by Finish for every chunk: makes it read-execute. False when the
  // switch failed.
  virtual bool OnCodeFinished(void* address, uint32_t size);
  // A new chunk record with its memory, or null.
  virtual CodeChunk* NewChunk();
  // Frees the list's memory and records.
  virtual void FreeChunks(CodeChunk* first);
  // Links the old chunk's code to the new start; returns the jump's rel32.
  virtual int32_t LinkChunks(CodeChunk* old, uint8_t* newStart) = 0;
  // Appends a chunk (the first becomes head and tail); false, and the
  // buffer failed, when none could be had.
  virtual bool Grow();
  // Where the next byte of code goes.
  virtual uint8_t* GetPosition();
  // Appends count bytes (at most kMaxWrite).
  virtual void Write(const void* bytes, uint32_t count);
  // size bytes aligned to alignment (a power of two up to 4096) from the
  // tail chunk's end.
  virtual uint8_t* AllocateData(uint32_t size, uint32_t alignment);
  // Makes every chunk read-execute; false when the buffer failed.
  virtual bool Finish();

  bool Failed() const { return m_failed; }
  bool Finished() const { return m_finished; }
  const CodeChunk* Head() const { return m_head; }
  // True when [address, address + bytes) lies in the code or data of one
  // of the buffer's chunks.
  bool Contains(const void* address, uint32_t bytes) const;

 protected:
  // Frees every chunk through FreeChunks; a derived class that overrides
  // FreePages calls it from its own destructor.
  void ReleaseChunks();
  uint32_t FreeBytes(const CodeChunk* chunk) const { return chunk->usable - chunk->reserved - chunk->used; }
  void MarkFailed() { m_failed = true; }

  // --- fields, in this order
  CodeChunk* m_head = nullptr;
  CodeChunk* m_tail = nullptr;
  uint32_t m_chunkSize;
  uint32_t m_margin;

 private:
  bool m_failed = false;
  bool m_finished = false;
  alignas(16) uint8_t m_scratch[kScratchBytes];
};

// Links chunks with an x86 jmp rel32 (E9).
class X86CodeBuffer : public CodeBuffer {
 public:
  using CodeBuffer::CodeBuffer;
  int32_t LinkChunks(CodeChunk* old, uint8_t* newStart) override;
};

}  // namespace ZCSMirel2JIT
