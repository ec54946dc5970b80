#include "common/qlncs/jit/zcs_jit_code_buffer.h"

#include <cstring>

#include "platform/jit_arena.h"
#include "zsl/zsl_heap.h"

namespace ZCSMirel2JIT {

ZSL_IMPLEMENT_NAMED_CLASS(CodeBuffer, "ZCSMirel2JIT::CodeBuffer")

// A smaller margin could not hold the longest write and the link behind it.
CodeBuffer::CodeBuffer(uint32_t chunkSize, uint32_t margin)
    : m_chunkSize(chunkSize), m_margin(margin < kMaxWrite + kLinkBytes ? kMaxWrite + kLinkBytes : margin) {}

CodeBuffer::~CodeBuffer() { ReleaseChunks(); }

void CodeBuffer::ReleaseChunks() {
  CodeChunk* first = m_head;
  m_head = m_tail = nullptr;
  if (first) FreeChunks(first);
}

void* CodeBuffer::AllocatePages(uint32_t* size) {
  size_t committed = 0;
  void* p = platform::CommitJitPages(*size, &committed);
  if (p) *size = static_cast<uint32_t>(committed);
  return p;
}

void CodeBuffer::FreePages(void* address, uint32_t size) { platform::ReleaseJitPages(address, size); }

bool CodeBuffer::OnCodeFinished(void* address, uint32_t size) { return platform::SealJitPages(address, size); }

CodeChunk* CodeBuffer::NewChunk() {
  // A chunk must hold the margin, a link and some code (summed in 64 bits:
  // a margin near 2^32 must not wrap round to a small one).
  if (m_chunkSize < uint64_t{m_margin} + kLinkBytes + 16 || m_chunkSize > 0x40000000) return nullptr;
  auto* chunk = static_cast<CodeChunk*>(zslHeapAllocate(zslGetGlobalHeap(), sizeof(CodeChunk), 0));
  if (!chunk) return nullptr;
  uint32_t size = m_chunkSize;
  auto* base = static_cast<uint8_t*>(AllocatePages(&size));
  if (!base) {
    zslHeapFree(zslGetGlobalHeap(), chunk, 0);
    return nullptr;
  }
  uint8_t* start = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + 15) & ~uintptr_t{15});
  *chunk = CodeChunk{nullptr, base, start, size, size - static_cast<uint32_t>(start - base), 0, 0};
  return chunk;
}

void CodeBuffer::FreeChunks(CodeChunk* first) {
  while (first) {
    CodeChunk* next = first->next;
    FreePages(first->base, first->allocated);
    zslHeapFree(zslGetGlobalHeap(), first, 0);
    first = next;
  }
}

bool CodeBuffer::Grow() {
  // A finished buffer's chunks are read-execute: no link can be written.
  if (m_finished) m_failed = true;
  if (m_failed) return false;
  CodeChunk* chunk = NewChunk();
  if (!chunk) {
    m_failed = true;
    return false;
  }
  if (!m_tail) {
    m_head = m_tail = chunk;
    return true;
  }
  CodeChunk* old = m_tail;
  old->next = chunk;
  m_tail = chunk;
  // Every write left room for the link (see Write).
  if (FreeBytes(old) < kLinkBytes) {
    m_failed = true;
    return false;
  }
  // A link that cannot reach the new chunk fails the buffer.
  LinkChunks(old, chunk->start);
  return !m_failed;
}

uint8_t* CodeBuffer::GetPosition() {
  if (!m_failed && !m_finished && !m_tail) Grow();
  if (m_failed || m_finished || !m_tail) return m_scratch;
  return m_tail->start + m_tail->used;
}

void CodeBuffer::Write(const void* bytes, uint32_t count) {
  if (count == 0) return;
  if (m_finished) m_failed = true;
  if (!m_failed && !m_tail) Grow();
  // A write must leave room for the link jump; a longer one is an
  // assembler's fault, and the buffer fails rather than overrun the chunk.
  if (!m_failed && (count > kMaxWrite || count + kLinkBytes > FreeBytes(m_tail))) m_failed = true;
  if (m_failed) {
    std::memcpy(m_scratch, bytes, count < kScratchBytes ? count : kScratchBytes);
    return;
  }
  std::memcpy(m_tail->start + m_tail->used, bytes, count);
  m_tail->used += count;
  if (FreeBytes(m_tail) <= m_margin) Grow();
}

uint8_t* CodeBuffer::AllocateData(uint32_t size, uint32_t alignment) {
  if (m_finished) m_failed = true;
  if (!m_failed && !m_tail) Grow();
  if (alignment == 0 || (alignment & (alignment - 1)) || alignment > 4096) m_failed = true;
  // Data that would leave the margin or less for code goes into a new
  // chunk; if even a fresh chunk cannot hold it, the buffer fails.
  for (int attempt = 0; !m_failed && attempt < 2; ++attempt) {
    const uint64_t reserved = (uint64_t{m_tail->reserved} + size + alignment - 1) & ~uint64_t{alignment - 1};
    if (reserved + m_tail->used + m_margin < m_tail->usable) {
      m_tail->reserved = static_cast<uint32_t>(reserved);
      uint8_t* result = m_tail->start + m_tail->usable - m_tail->reserved;
      if (FreeBytes(m_tail) <= m_margin) Grow();
      return result;
    }
    if (attempt == 0 && m_tail->used + m_tail->reserved > 0) {
      Grow();
    } else {
      m_failed = true;
    }
  }
  return size <= kScratchBytes ? m_scratch : nullptr;
}

bool CodeBuffer::Finish() {
  if (m_finished) return !m_failed;
  m_finished = true;
  for (CodeChunk* c = m_head; c; c = c->next)
    if (!OnCodeFinished(c->base, c->usable)) m_failed = true;
  return !m_failed;
}

bool CodeBuffer::Contains(const void* address, uint32_t bytes) const {
  const auto* p = static_cast<const uint8_t*>(address);
  for (const CodeChunk* c = m_head; c; c = c->next)
    if (p >= c->start && static_cast<uint64_t>(p - c->start) + bytes <= c->usable) return true;
  return false;
}

int32_t X86CodeBuffer::LinkChunks(CodeChunk* old, uint8_t* newStart) {
  uint8_t* at = old->start + old->used;
  // Both chunks lie in the arena, so the distance fits 32 bits.
  const int64_t distance = newStart - (at + kLinkBytes);
  const int32_t rel32 = static_cast<int32_t>(distance);
  if (distance != rel32) {
    MarkFailed();
    return 0;
  }
  at[0] = 0xE9;
  std::memcpy(at + 1, &rel32, 4);
  old->used += kLinkBytes;
  return rel32;
}

}  // namespace ZCSMirel2JIT
