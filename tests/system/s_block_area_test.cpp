#include "system/s_block_area.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/debug_capture.h"
#include "system/s_stream.h"

namespace s_block_area_test {

using MSystem::SBlockArea;

// 8-byte aligned memory for an area.
struct Memory {
  explicit Memory(size_t bytes) : words((bytes + 7) / 8 + 1, 0) {}
  uint8_t* data() { return reinterpret_cast<uint8_t*>(words.data()); }
  std::vector<uint64_t> words;
};

uint32_t WordAt(const SBlockArea& a, uint32_t headerOffset) {
  uint32_t w;
  std::memcpy(&w, a.m_pStart + headerOffset, 4);
  return w;
}
uint32_t PrevAt(const SBlockArea& a, uint32_t headerOffset) {
  uint32_t w;
  std::memcpy(&w, a.m_pStart + headerOffset + 4, 4);
  return w;
}
int32_t LinkAt(const uint8_t* body, int which) {
  int32_t v;
  std::memcpy(&v, body + 4 * which, 4);
  return v;
}

struct Block {
  uint32_t offset, length;
  bool free;
};

// Walks the area and checks every invariant of the layout; returns the
// blocks in address order.
std::vector<Block> CheckArea(const SBlockArea& a) {
  std::vector<Block> blocks;
  std::set<uint32_t> freeBodies;
  uint32_t at = 0, prevUnits = 0;
  bool prevFree = false;
  for (;;) {
    SCOPED_TRACE("header at " + std::to_string(at));
    EXPECT_LE(at + 16, a.m_nSize);
    if (at + 16 > a.m_nSize) return blocks;
    uint32_t w = WordAt(a, at);
    EXPECT_TRUE(w & SBlockArea::kValid);
    EXPECT_EQ((w & SBlockArea::kFirst) != 0, at == 0);
    EXPECT_EQ(PrevAt(a, at), prevUnits);
    uint32_t units = w & SBlockArea::kLengthMask;
    EXPECT_GE(units, 1u);
    bool isFree = (w & SBlockArea::kFree) != 0;
    EXPECT_FALSE(isFree && prevFree) << "adjacent free blocks";
    blocks.push_back({at + 8, units * 8, isFree});
    if (isFree) freeBodies.insert(at + 8);
    uint32_t next = at + 8 + units * 8;
    if (w & SBlockArea::kLast) {
      EXPECT_EQ(next, a.m_nSize);
      break;
    }
    EXPECT_LT(next, a.m_nSize);
    if (next >= a.m_nSize) return blocks;
    prevUnits = units;
    prevFree = isFree;
    at = next;
  }
  // The free list holds exactly the free blocks, doubly linked.
  std::set<uint32_t> listed;
  const uint8_t* prev = nullptr;
  for (const uint8_t* body = a.m_pFreeHead; body;) {
    uint32_t offset = static_cast<uint32_t>(body - a.m_pStart);
    EXPECT_TRUE(freeBodies.count(offset)) << "listed body " << offset << " is not free";
    EXPECT_TRUE(listed.insert(offset).second) << "free list loops";
    if (!freeBodies.count(offset) || listed.size() > freeBodies.size()) return blocks;
    EXPECT_EQ(LinkAt(body, 0), prev ? static_cast<int32_t>(prev - body) : 0);
    int32_t n = LinkAt(body, 1);
    prev = body;
    body = n ? body + n : nullptr;
  }
  EXPECT_EQ(listed, freeBodies);
  return blocks;
}

class MemoryStream : public MSystem::SInputStream {
 public:
  uint32_t Read(void* buffer, uint32_t bytes) override {
    uint32_t n = std::min<uint32_t>(bytes, static_cast<uint32_t>(data.size() - pos));
    std::memcpy(buffer, data.data() + pos, n);
    pos += n;
    return n;
  }
  std::string data;
  size_t pos = 0;
};

class Sink : public MSystem::SOutputStream {
 public:
  uint32_t Write(const void* bytes, uint32_t count) override {
    uint32_t n = std::min(count, room);
    data.append(static_cast<const char*>(bytes), n);
    room -= n;
    return n;
  }
  std::string data;
  uint32_t room = 1000;
};

TEST(SBlockArea, StartsAsOneFreeBlockAndTakesItWhole) {
  Memory m(65504);
  SBlockArea a;
  a.Initialize(m.data(), 65504 + 5);  // rounded down to a multiple of 8
  EXPECT_EQ(a.GetSize(), 65504u);
  EXPECT_EQ(WordAt(a, 0), (65496u / 8) | 0xF0000000u);
  EXPECT_EQ(a.m_pFreeHead, m.data() + 8);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.Allocate(65497), -1);
  EXPECT_EQ(a.Allocate(65496), 8);
  EXPECT_EQ(a.GetLength(8), 65496u);
  EXPECT_EQ(a.Allocate(1), -1);
  EXPECT_EQ(a.m_pFreeHead, nullptr);
  EXPECT_FALSE(a.IsEmpty());
  a.Free(8);
  EXPECT_TRUE(a.IsEmpty());
  CheckArea(a);

  SBlockArea cleared;
  EXPECT_EQ(cleared.m_pStart, nullptr);
  EXPECT_EQ(cleared.GetSize(), 0u);
  EXPECT_EQ(cleared.Allocate(0), -1);
  EXPECT_TRUE(cleared.IsEmpty());
}

TEST(SBlockArea, SplitsFromTheUpperEndUnlessAtMost32BytesWouldRemain) {
  struct Case {
    uint32_t length, offset, blockLength, freeLength;  // freeLength 0: no free block left
  } cases[] = {
      {0, 64, 8, 48},   // the smallest body is 8 bytes
      {1, 64, 8, 48},
      {8, 64, 8, 48},
      {24, 48, 24, 32},  // 64 - 24 = 40 > 32: cut 24 + 8 from the top
      {25, 8, 64, 0},    // 64 - 32 = 32: the whole block
      {32, 8, 64, 0},
      {64, 8, 64, 0},
      {65, -1u, 0, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Memory m(72);
    SBlockArea a;
    a.Initialize(m.data(), 72);  // one free body of 64 bytes at offset 8
    int32_t offset = a.Allocate(c.length);
    EXPECT_EQ(offset, static_cast<int32_t>(c.offset));
    if (offset < 0) continue;
    EXPECT_EQ(a.GetLength(offset), c.blockLength);
    auto blocks = CheckArea(a);
    if (c.freeLength) {
      ASSERT_EQ(blocks.size(), 2u);
      EXPECT_TRUE(blocks[0].free);
      EXPECT_EQ(blocks[0].length, c.freeLength);
      EXPECT_EQ(a.m_pFreeHead, m.data() + 8);
      EXPECT_EQ(WordAt(a, offset - 8) & SBlockArea::kLast, SBlockArea::kLast);
    } else {
      ASSERT_EQ(blocks.size(), 1u);
      EXPECT_EQ(a.m_pFreeHead, nullptr);
    }
  }
}

// Three adjacent blocks, freed in every order, end as one free block.
TEST(SBlockArea, FreeingAdjacentBlocksInAnyOrderMerges) {
  int order[3] = {0, 1, 2};
  do {
    SCOPED_TRACE(std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
    Memory m(256);
    SBlockArea a;
    a.Initialize(m.data(), 256);
    int32_t guard = a.Allocate(16);  // keeps the area from emptying
    int32_t b[3] = {a.Allocate(24), a.Allocate(40), a.Allocate(8)};
    for (int32_t x : b) ASSERT_GE(x, 0);
    for (int i : order) {
      a.Free(b[i]);
      CheckArea(a);
    }
    auto blocks = CheckArea(a);
    // The remaining free space below the three merged with them too.
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(blocks[0].free);
    EXPECT_EQ(blocks[1].offset, static_cast<uint32_t>(guard));
    EXPECT_FALSE(a.IsEmpty());
    a.Free(guard);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(CheckArea(a).size(), 1u);
  } while (std::next_permutation(order, order + 3));
}

TEST(SBlockArea, ReallocateKeepsMovesOrFails) {
  Memory m(512);
  SBlockArea a;
  a.Initialize(m.data(), 512);
  int32_t x = a.Allocate(40);
  int32_t y = a.Allocate(16);  // cut below x, so x is y's follower
  ASSERT_LT(y, x);
  // Smaller or equal: same block, same length.
  EXPECT_EQ(a.Reallocate(x, 8), x);
  EXPECT_EQ(a.GetLength(x), 40u);
  // y cannot grow into x: it moves and keeps its bytes.
  std::memset(m.data() + y, 0xAB, 16);
  EXPECT_EQ(a.Resize(y, 100), -1);
  int32_t y2 = a.Reallocate(y, 100);
  ASSERT_GE(y2, 0);
  EXPECT_NE(y2, y);
  EXPECT_GE(a.GetLength(y2), 100u);
  EXPECT_EQ(m.data()[y2], 0xAB);
  EXPECT_EQ(m.data()[y2 + 15], 0xAB);
  EXPECT_EQ(a.GetLength(y), 0u);
  CheckArea(a);
  // No room anywhere: -1 and the block stays.
  EXPECT_EQ(a.Reallocate(y2, 1000), -1);
  EXPECT_EQ(a.GetLength(y2), 104u);
  EXPECT_EQ(m.data()[y2], 0xAB);
  // Offsets that name no allocated block.
  EXPECT_EQ(a.Reallocate(y, 8), -1);  // freed
  EXPECT_EQ(a.Reallocate(y2 + 8, 8), -1);
  EXPECT_EQ(a.Reallocate(3, 8), -1);
  EXPECT_EQ(a.Reallocate(-8, 8), -1);
  CheckArea(a);
}

TEST(SBlockArea, ResizeIntoTheNextFreeBlockSplitsOrTakesItWhole) {
  // low (40) | free (184) | top (16): growing low can use 40 + 8 + 184 = 232.
  struct Case {
    uint32_t grow, length;
    size_t blocks;
  } cases[] = {
      {40, 40, 3},    // asks for no more: unchanged
      {41, 48, 3},    // 232 > 48 + 32: a free rest of 176
      {192, 192, 3},  // 232 > 224: a free rest of 32
      {193, 232, 2},  // 232 <= 200 + 32: the whole space
      {232, 232, 2},
      {233, 0, 3},    // no room
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grow);
    Memory m(264);
    SBlockArea a;
    a.Initialize(m.data(), 264);
    ASSERT_EQ(a.Allocate(16), 248);
    int32_t mid = a.Allocate(184);
    ASSERT_EQ(mid, 56);
    ASSERT_EQ(a.Allocate(40), 8);
    std::memset(m.data() + 8, 0x5A, 40);
    a.Free(mid);
    int32_t r = a.Resize(8, c.grow);
    EXPECT_EQ(r, c.length ? 8 : -1);
    EXPECT_EQ(a.GetLength(8), c.length ? c.length : 40);
    EXPECT_EQ(m.data()[47], 0x5A);
    EXPECT_EQ(CheckArea(a).size(), c.blocks);
  }
}

TEST(SBlockArea, FreeIgnoresWhatIsNotAnAllocatedBlock) {
  Memory m(256);
  SBlockArea a;
  a.Initialize(m.data(), 256);
  int32_t x = a.Allocate(16);
  int32_t y = a.Allocate(16);
  a.Free(x);
  std::vector<uint64_t> before = m.words;
  uint8_t* head = a.m_pFreeHead;
  a.Free(x);  // already free
  // A header without bit 28.
  uint32_t w = WordAt(a, y - 8);
  uint32_t broken = w & ~SBlockArea::kValid;
  std::memcpy(m.data() + y - 8, &broken, 4);
  std::vector<uint64_t> brokenBytes = m.words;
  a.Free(y);
  EXPECT_EQ(a.GetLength(y), 0u);
  EXPECT_EQ(m.words, brokenBytes);
  std::memcpy(m.data() + y - 8, &w, 4);
  EXPECT_EQ(m.words, before);
  for (int32_t bad : {-8, 0, 4, 3, y + 1, 256, 1 << 30}) a.Free(bad);
  EXPECT_EQ(m.words, before);
  EXPECT_EQ(a.m_pFreeHead, head);
  EXPECT_EQ(a.GetPointer(255), m.data() + 255);
  EXPECT_EQ(a.GetPointer(256), nullptr);
  EXPECT_EQ(a.GetPointer(-1), nullptr);
  EXPECT_EQ(a.GetOffset(m.data() + 17), 17);
  EXPECT_EQ(a.GetOffset(m.data() + 256), -1);
}

TEST(SBlockArea, SavedStateRestoresTheHeadOfACopiedArea) {
  Memory m(1024);
  SBlockArea a;
  a.Initialize(m.data(), 1024);
  std::mt19937 rng(7);
  std::vector<int32_t> live;
  for (int i = 0; i < 40; ++i) {
    int32_t x = a.Allocate(rng() % 40);
    if (x >= 0) {
      std::memset(m.data() + x, i, a.GetLength(x));
      live.push_back(x);
    }
    if (i % 3 == 0 && !live.empty()) {
      size_t k = rng() % live.size();
      a.Free(live[k]);
      live.erase(live.begin() + k);
    }
  }
  Sink sink;
  EXPECT_EQ(a.SaveState(sink), 0);
  ASSERT_EQ(sink.data.size(), 8u);
  int32_t head = static_cast<int32_t>(a.m_pFreeHead - a.m_pStart);
  EXPECT_EQ(sink.data, std::string(reinterpret_cast<const char*>(&head), 4) + std::string(4, '\0'));

  Memory copy(1024);
  std::memcpy(copy.data(), m.data(), 1024);
  SBlockArea b;
  b.m_pStart = copy.data();
  b.m_nSize = 1024;
  MemoryStream in;
  in.data = sink.data;
  EXPECT_EQ(b.LoadState(in), 0);
  EXPECT_EQ(b.m_pFreeHead, copy.data() + head);
  auto blocksA = CheckArea(a);
  auto blocksB = CheckArea(b);
  ASSERT_EQ(blocksA.size(), blocksB.size());
  for (int32_t x : live) EXPECT_EQ(b.GetLength(x), a.GetLength(x));
  // The copy works on its own.
  for (int32_t x : live) b.Free(x);
  EXPECT_TRUE(b.IsEmpty());
  CheckArea(b);
  CheckArea(a);
}

TEST(SBlockArea, StateWithoutFreeBlocksAndBadStates) {
  Memory m(64);
  SBlockArea a;
  a.Initialize(m.data(), 64);
  int32_t x = a.Allocate(56);
  ASSERT_EQ(x, 8);
  Sink sink;
  EXPECT_EQ(a.SaveState(sink), 0);
  EXPECT_EQ(sink.data, std::string("\xFF\xFF\xFF\xFF\0\0\0\0", 8));
  Sink full;
  full.room = 5;
  EXPECT_EQ(a.SaveState(full), 1);

  a.Free(x);
  ASSERT_NE(a.m_pFreeHead, nullptr);
  MemoryStream in;
  in.data = sink.data;
  EXPECT_EQ(a.LoadState(in), 0);
  EXPECT_EQ(a.m_pFreeHead, nullptr);

  struct Bad {
    const char* name;
    std::string bytes;
  } bad[] = {
      {"short", std::string("\x08\0\0\0\0\0\0", 7)},
      {"beyond the area", std::string("\x40\0\0\0\0\0\0\0", 8)},
      {"unaligned", std::string("\x09\0\0\0\0\0\0\0", 8)},
      {"inside the first header", std::string("\x00\0\0\0\0\0\0\0", 8)},
      {"negative", std::string("\xF8\xFF\xFF\xFF\0\0\0\0", 8)},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    MemoryStream s;
    s.data = b.bytes;
    EXPECT_EQ(a.LoadState(s), 1);
    EXPECT_EQ(a.m_pFreeHead, nullptr);
  }
  // An allocated block is no head either.
  a.Initialize(m.data(), 64);
  int32_t y = a.Allocate(8);
  ASSERT_GT(y, 8);
  MemoryStream s;
  s.data = std::string(reinterpret_cast<const char*>(&y), 4) + std::string(4, '\0');
  EXPECT_EQ(a.LoadState(s), 1);
}

// A block whose header lacks the valid bit is held aside by the area's
// user: walks pass over it, it is no block to free or measure, and its
// free neighbours do not merge into it; with the bit back it frees as any.
TEST(SBlockArea, ABlockHeldAsideIsNeitherAllocatedNorFree) {
  Memory m(512);
  SBlockArea a;
  a.Initialize(m.data(), 512);
  int32_t top = a.Allocate(24);
  int32_t aside = a.Allocate(16);
  int32_t low = a.Allocate(32);
  ASSERT_TRUE(top >= 0 && aside >= 0 && low >= 0);
  uint8_t* header = m.data() + aside - SBlockArea::kHeaderSize;
  uint32_t word;
  std::memcpy(&word, header, 4);
  const uint32_t cleared = word & ~SBlockArea::kValid;
  std::memcpy(header, &cleared, 4);
  std::vector<int32_t> seen;
  struct Visit {
    static void Add(void* v, const void* body, uint32_t) {
      auto* self = static_cast<std::pair<std::vector<int32_t>*, uint8_t*>*>(v);
      self->first->push_back(static_cast<int32_t>(static_cast<const uint8_t*>(body) - self->second));
    }
  };
  std::pair<std::vector<int32_t>*, uint8_t*> context{&seen, m.data()};
  a.ForEachBlock(Visit::Add, &context);
  EXPECT_EQ(seen, (std::vector<int32_t>{low, top}));
  DebugCapture capture;
  EXPECT_EQ(a.Dump(10), 2);
  EXPECT_EQ(a.GetLength(aside), 0u);
  EXPECT_EQ(a.Free(aside), 0u);
  EXPECT_EQ(a.Resize(aside, 8), -1);
  // Both neighbours freed: each stays apart from the block held aside.
  EXPECT_EQ(a.Free(top), 24u);
  EXPECT_EQ(a.Free(low), 32u);
  EXPECT_FALSE(a.IsEmpty());
  EXPECT_EQ(WordAt(a, static_cast<uint32_t>(aside) - SBlockArea::kHeaderSize), cleared);
  std::memcpy(header, &word, 4);
  EXPECT_EQ(a.Free(aside), 16u);
  EXPECT_TRUE(a.IsEmpty());
  CheckArea(a);
}

TEST(SBlockArea, DumpTracesEachAllocatedBlock) {
  Memory m(256);
  SBlockArea a;
  a.Initialize(m.data(), 256);
  int32_t big = a.Allocate(40);
  int32_t small = a.Allocate(8);
  std::memcpy(m.data() + small, "a%b\0\0\0\0\0", 8);
  for (int i = 0; i < 40; ++i) m.data()[big + i] = static_cast<uint8_t>(0x1E + i * 3);
  DebugCapture capture;
  EXPECT_EQ(a.Dump(0), 0);
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(a.Dump(1), 1);
  char address[32];
  snprintf(address, sizeof(address), "[%016llX] (00000008) ",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(m.data() + small)));
  std::string expected = std::string(address) + " 61 25 62 00 00 00 00 00" + std::string(24 * 3, ' ') + "  " +
                         "a%b.....\n";
  EXPECT_EQ(capture.Text(), expected);  // the lower block (cut later) comes first
  capture.Clear();
  EXPECT_EQ(a.Dump(10), 2);
  size_t lf = capture.Text().find('\n');
  ASSERT_NE(lf, std::string::npos);
  std::string second = capture.Text().substr(lf + 1);
  EXPECT_NE(second.find("(00000028)  1E 21 24"), std::string::npos) << second;
  // 32 bytes shown, then two spaces and the characters: 0x1E and 0x21 ...
  EXPECT_NE(second.find("  .!$'*-0369<?BEHKNQTWZ]`cfilorux{\n"), std::string::npos) << second;
}

// Random allocate, reallocate and free, checking the invariants and the
// contents after each step.
TEST(SBlockArea, RandomRunKeepsInvariantsAndContents) {
  const uint32_t size = 8192;
  Memory m(size);
  SBlockArea a;
  a.Initialize(m.data(), size);
  std::mt19937 rng(12345);
  std::map<int32_t, std::pair<uint32_t, uint8_t>> live;  // offset -> (bytes, fill)
  auto fill = [&](int32_t x, uint32_t n, uint8_t v) { std::memset(m.data() + x, v, n); };
  auto check = [&](int32_t x) {
    auto [n, v] = live[x];
    for (uint32_t i = 0; i < n; ++i)
      if (m.data()[x + i] != v) {
        ADD_FAILURE() << "block " << x << " byte " << i;
        return;
      }
  };
  for (int step = 0; step < 3000; ++step) {
    int op = rng() % 3;
    uint32_t n = rng() % 3 == 0 ? rng() % 600 : rng() % 64;
    uint8_t v = static_cast<uint8_t>(step);
    if (op == 0 || live.empty()) {
      int32_t x = a.Allocate(n);
      if (x >= 0) {
        ASSERT_FALSE(live.count(x));
        ASSERT_GE(a.GetLength(x), std::max(n, 8u));
        fill(x, n, v);
        live[x] = {n, v};
      }
    } else {
      auto it = live.begin();
      std::advance(it, rng() % live.size());
      int32_t x = it->first;
      check(x);
      if (op == 1) {
        a.Free(x);
        live.erase(x);
      } else {
        uint32_t old = it->second.first;
        int32_t y = a.Reallocate(x, n);
        if (y < 0) {
          check(x);
        } else {
          uint8_t keep = it->second.second;
          live.erase(x);
          for (uint32_t i = 0; i < std::min(old, n); ++i) ASSERT_EQ(m.data()[y + i], keep);
          fill(y, n, v);
          live[y] = {n, v};
        }
      }
    }
    auto blocks = CheckArea(a);
    size_t allocated = 0;
    for (const Block& b : blocks) allocated += !b.free;
    ASSERT_EQ(allocated, live.size()) << "step " << step;
    if (HasFailure()) break;
  }
  for (auto& [x, info] : live) check(x);
}

}  // namespace
