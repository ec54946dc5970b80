#include "zsl/kolmo_huffman_context.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(MGLHuffmanDecodeContext, "Kolmo::MGLHuffmanDecodeContext")
ZSL_IMPLEMENT_NAMED_CLASS(MGLHuffmanEncodeContext, "Kolmo::MGLHuffmanEncodeContext")

// The tree pointers and the trees they point at. A table first prepared
// with update flag 0 holds only the two trees that flag uses (all bytes
// share one tree from then on, whatever flag comes later), 10 KB in place
// of 1.3 MB.
struct HuffmanTreeTable {
  AdaptiveHuffmanTree* entries[257];
  AdaptiveHuffmanTree trees[1];  // 2 or 257 in the allocation
};

namespace {

// The end of the run of zero bytes from `at`: the first non-zero byte's
// index, or `limit`. Sixteen bytes at a time.
inline uint32_t ZeroRunEnd(const uint8_t* in, uint32_t at, uint32_t limit) {
  const __m128i zero = _mm_setzero_si128();
  while (limit - at >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    const uint32_t nonZero = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) ^ 0xFFFFu;
    if (nonZero != 0) return at + static_cast<uint32_t>(__builtin_ctz(nonZero));
    at += 16;
  }
  while (at < limit && in[at] == 0) ++at;
  return at;
}

// Run lengths are kept below bit 31, which marks a leaf; 0x7FFFFFFF itself
// is the failure value.
constexpr uint32_t kLongestRun = 0x7FFFFFFE;

// Allocates the table on first use (entry i pointing at tree i) and resets
// the trees for the update flag. False when out of memory.
bool PrepareTrees(HuffmanTreeTable** table, uint32_t updateFlag, const KolmoMemory* memory) {
  if (!*table) {
    const uint32_t trees = updateFlag != 0 ? 257 : 2;
    const size_t bytes = offsetof(HuffmanTreeTable, trees) + trees * sizeof(AdaptiveHuffmanTree);
    auto* t = static_cast<HuffmanTreeTable*>(memory->allocate(bytes));
    if (!t) return false;
    if (trees == 257) {
      for (uint32_t i = 0; i < 257; ++i) t->entries[i] = &t->trees[i];
    } else {
      for (uint32_t i = 0; i < 256; ++i) t->entries[i] = &t->trees[0];
      t->entries[KOLMO_HUFFMAN_RUN_TREE] = &t->trees[1];
    }
    *table = t;
  }
  HuffmanTreeTable* t = *table;
  if (updateFlag != 0) {
    // Each distinct tree once (entries that share a tree follow each other).
    const AdaptiveHuffmanTree* last = nullptr;
    for (AdaptiveHuffmanTree* tree : t->entries) {
      if (tree != last) tree->Reset();
      last = tree;
    }
  } else {
    // All preceding bytes share tree 0 from now on.
    t->entries[0]->Reset();
    t->entries[KOLMO_HUFFMAN_RUN_TREE]->Reset();
    for (uint32_t i = 1; i < 256; ++i) t->entries[i] = t->entries[0];
  }
  return true;
}

inline bool HasEscape(const AdaptiveHuffmanTree* tree) { return tree->escapeIndex != KOLMO_HUFFMAN_NONE; }

// Counts a coded leaf: always with a non-zero update flag, else until the
// root weight reaches the freeze weight.
inline void Count(AdaptiveHuffmanTree* tree, uint32_t leaf, uint32_t updateFlag) {
  if (updateFlag != 0 || tree->nodes[KOLMO_HUFFMAN_ROOT].weight < KOLMO_HUFFMAN_FREEZE_WEIGHT)
    tree->IncreaseWeight(leaf);
}

}  // namespace

MGLHuffmanDecodeContext::~MGLHuffmanDecodeContext() {
  m_pMemory->release(m_pTreeTable);
  for (FrozenLeaves* f : m_pFrozen) m_pMemory->release(f);
}

uint32_t MGLHuffmanDecodeContext::PrepareToDecode(uint32_t updateFlag) {
  m_nRunLeft = 0;
  for (FrozenLeaves* f : m_pFrozen)
    if (f) f->tree = nullptr;
  m_nThawedReads[0] = m_nThawedReads[1] = 0;
  if (!PrepareTrees(&m_pTreeTable, updateFlag, m_pMemory)) {
    m_pCurrentTree = nullptr;
    return 1;
  }
  m_nUpdateFlag = updateFlag;
  m_pCurrentTree = m_pTreeTable->entries[0];
  return 0;
}

AdaptiveHuffmanTree* MGLHuffmanDecodeContext::Tree(uint32_t entry) const {
  return m_pTreeTable && entry < 257 ? m_pTreeTable->entries[entry] : nullptr;
}

void MGLHuffmanDecodeContext::CountLeaf(AdaptiveHuffmanTree* tree, uint32_t leaf, const LeafPath& path) {
  if (m_nUpdateFlag == 0 && tree->nodes[KOLMO_HUFFMAN_ROOT].weight >= KOLMO_HUFFMAN_FREEZE_WEIGHT) return;
  if (path.depth != 0) {
    tree->IncreaseWeightOnPath(path.places, path.depth);
  } else {
    tree->IncreaseWeight(leaf);
  }
}

const MGLHuffmanDecodeContext::FrozenLeaves* MGLHuffmanDecodeContext::FreezeLeaves(const AdaptiveHuffmanTree* tree) {
  if (m_nUpdateFlag != 0 || !m_pTreeTable || tree->nodes[KOLMO_HUFFMAN_ROOT].weight < KOLMO_HUFFMAN_FREEZE_WEIGHT)
    return nullptr;
  const uint32_t slot = tree == m_pTreeTable->entries[KOLMO_HUFFMAN_RUN_TREE] ? 1 : 0;
  if (slot == 0 && tree != m_pTreeTable->entries[0]) return nullptr;
  if (m_nThawedReads[slot] != 0) {
    --m_nThawedReads[slot];
    return nullptr;
  }
  FrozenLeaves* f = m_pFrozen[slot];
  if (!f) {
    f = static_cast<FrozenLeaves*>(m_pMemory->allocate(sizeof(FrozenLeaves)));
    if (!f) return nullptr;
    m_pFrozen[slot] = f;
  }
  // Codes from the root down (children lie below their parent); each leaf
  // with a short code fills the entries that begin with it.
  uint32_t code[513];
  uint8_t length[513];
  code[KOLMO_HUFFMAN_ROOT] = 0;
  length[KOLMO_HUFFMAN_ROOT] = 0;
  std::memset(f->entry, 0, sizeof f->entry);
  for (int32_t i = KOLMO_HUFFMAN_ROOT; i >= tree->freeIndex && i >= 0; --i) {
    const uint32_t child = tree->nodes[i].child;
    const uint32_t n = length[i];
    if (child & KOLMO_HUFFMAN_LEAF) {
      if (n == 0 || n > kFrozenBits) continue;
      const uint32_t first = code[i] << (kFrozenBits - n), count = 1u << (kFrozenBits - n);
      for (uint32_t k = 0; k < count; ++k) f->entry[first + k] = static_cast<uint16_t>((static_cast<uint32_t>(i) << 4) | n);
      continue;
    }
    // Below the table's reach, or under such a node: length 0.
    const bool deep = n >= kFrozenBits || (n == 0 && i != static_cast<int32_t>(KOLMO_HUFFMAN_ROOT));
    code[child] = code[i] << 1;
    code[child + 1] = (code[i] << 1) | 1;
    length[child] = length[child + 1] = deep ? 0 : static_cast<uint8_t>(n + 1);
  }
  f->tree = tree;
  return f;
}

uint32_t MGLHuffmanDecodeContext::ReadLeaf(AdaptiveHuffmanTree* tree, LeafPath* path) {
  // The whole code from the held bits when they suffice (nearly always):
  // for a frozen tree by one look-up, else noting the places it passes;
  // else bit by bit, reading the input as it runs out.
  MGLDecodeBitStream* bits = m_pBitStream;
  bits->Refill();
  uint64_t window = bits->PeekWindow();
  const uint32_t held = static_cast<uint32_t>(bits->BitsLeft());
  if (const FrozenLeaves* f = Frozen(tree)) {
    const uint32_t e = f->entry[window >> (64 - kFrozenBits)];
    const uint32_t n = e & 15;
    if (n != 0 && n <= held) {
      bits->SkipBits(static_cast<int32_t>(n));
      path->depth = 0;  // a frozen tree counts nothing
      return e >> 4;
    }
  }
  const uint32_t most = held < kPathPlaces ? held : kPathPlaces;
  const AdaptiveHuffmanNode* nodes = tree->nodes;
  uint32_t node = nodes[KOLMO_HUFFMAN_ROOT].child;
  for (uint32_t used = 0; used < most;) {
    const uint32_t next = node + static_cast<uint32_t>(window >> 63);
    window <<= 1;
    path->places[used++] = static_cast<uint16_t>(next);
    const uint32_t child = nodes[next].child;
    if (child & KOLMO_HUFFMAN_LEAF) {
      bits->SkipBits(static_cast<int32_t>(used));
      path->depth = used;
      return next;
    }
    node = child;
  }
  path->depth = 0;
  return ReadLeafByBits(tree);
}

uint32_t MGLHuffmanDecodeContext::ReadLeafByBits(AdaptiveHuffmanTree* tree) {
  // From the root down: the first child is bit 0, the second bit 1. The
  // tree is built here, so every index it holds is sound.
  uint32_t node = tree->nodes[KOLMO_HUFFMAN_ROOT].child;
  for (;;) {
    const int32_t bit = m_pBitStream->GetABit();
    if (bit == 1) return KOLMO_HUFFMAN_FAILED;
    const uint32_t next = node + (bit != 0 ? 1 : 0);
    const uint32_t child = tree->nodes[next].child;
    if (child & KOLMO_HUFFMAN_LEAF) return next;
    node = child;
  }
}

uint32_t MGLHuffmanDecodeContext::GetHuffmanCode(AdaptiveHuffmanTree* tree) {
  if (HasEscape(tree)) {
    LeafPath path;
    const uint32_t leaf = ReadLeaf(tree, &path);
    if (leaf == KOLMO_HUFFMAN_FAILED) return KOLMO_HUFFMAN_FAILED;
    const uint32_t code = tree->nodes[leaf].child;  // before the count moves it
    CountLeaf(tree, leaf, path);
    if (code != KOLMO_HUFFMAN_ESCAPE) return code & ~KOLMO_HUFFMAN_LEAF;
  }
  uint32_t symbol;
  if (!m_pBitStream->ReadBits(8, &symbol)) return KOLMO_HUFFMAN_FAILED;
  Thaw(tree);
  tree->AddSymbol(symbol);
  return symbol;
}

uint32_t MGLHuffmanDecodeContext::GetLengthHuffman(AdaptiveHuffmanTree* tree) {
  if (HasEscape(tree)) {
    LeafPath path;
    const uint32_t leaf = ReadLeaf(tree, &path);
    if (leaf == KOLMO_HUFFMAN_FAILED) return KOLMO_HUFFMAN_FAILED;
    const uint32_t code = tree->nodes[leaf].child;
    CountLeaf(tree, leaf, path);
    if (code != KOLMO_HUFFMAN_ESCAPE) return code & ~KOLMO_HUFFMAN_LEAF;
  }
  const uint32_t length = GetGammaCode();
  if (length == 0 || length > kLongestRun) return KOLMO_HUFFMAN_FAILED;  // ended, or no length a coder writes
  Thaw(tree);
  tree->AddSymbol(length);
  return length;
}

uint32_t MGLHuffmanDecodeContext::DecodeSymbols(uint8_t* out, uint32_t n) {
  if (!m_pCurrentTree) return 0;
  uint32_t count = n < m_nRunLeft ? n : m_nRunLeft;
  if (count != 0) std::memset(out, 0, count);  // out may be null for n = 0
  m_nRunLeft -= count;
  MGLDecodeBitStream* bits = m_pBitStream;
  while (count < n) {
    // A frozen byte tree's codes by one look-up each, in line while they
    // lead to symbols; an escape, a code longer than the table's reach or
    // the end of the held bits goes the general way (which reads the same
    // entry and so the same leaf).
    AdaptiveHuffmanTree* tree = m_pCurrentTree;
    const FrozenLeaves* f = m_pFrozen[0];
    if (f != nullptr && f->tree == tree && HasEscape(tree)) {
      const AdaptiveHuffmanNode* nodes = tree->nodes;
      bool general = false;
      while (count < n) {
        bits->Refill();
        const uint32_t e = f->entry[bits->PeekWindow() >> (64 - kFrozenBits)];
        const uint32_t length = e & 15;
        const uint32_t code = nodes[e >> 4].child;
        if (length == 0 || length > static_cast<uint32_t>(bits->BitsLeft()) || code == KOLMO_HUFFMAN_ESCAPE) {
          general = true;
          break;
        }
        bits->SkipBits(static_cast<int32_t>(length));
        const uint32_t symbol = code & ~KOLMO_HUFFMAN_LEAF;
        out[count++] = static_cast<uint8_t>(symbol);
        if (symbol == 0 || m_pTreeTable->entries[symbol] != tree) {
          if (symbol == 0) {
            const uint32_t run = GetLengthHuffman(m_pTreeTable->entries[KOLMO_HUFFMAN_RUN_TREE]);
            if (run == KOLMO_HUFFMAN_FAILED) return count;
            const uint32_t owed = run - 1;
            const uint32_t now = owed < n - count ? owed : n - count;
            std::memset(out + count, 0, now);
            count += now;
            m_nRunLeft = owed - now;
          }
          m_pCurrentTree = m_pTreeTable->entries[symbol];
          break;
        }
      }
      if (!general) continue;
    }
    const uint32_t symbol = GetHuffmanCode(m_pCurrentTree);
    if (symbol == KOLMO_HUFFMAN_FAILED) break;
    out[count++] = static_cast<uint8_t>(symbol);
    if (symbol == 0) {
      const uint32_t length = GetLengthHuffman(m_pTreeTable->entries[KOLMO_HUFFMAN_RUN_TREE]);
      if (length == KOLMO_HUFFMAN_FAILED) break;
      const uint32_t owed = length - 1;
      const uint32_t now = owed < n - count ? owed : n - count;
      std::memset(out + count, 0, now);
      count += now;
      m_nRunLeft = owed - now;
    }
    m_pCurrentTree = m_pTreeTable->entries[symbol & 0xFF];
  }
  return count;
}

MGLHuffmanEncodeContext::~MGLHuffmanEncodeContext() {
  m_pMemory->release(m_pTreeTable);
  for (FrozenCodes* f : m_pFrozen) m_pMemory->release(f);
}

uint32_t MGLHuffmanEncodeContext::PrepareToEncode(uint32_t updateFlag) {
  for (FrozenCodes* f : m_pFrozen)
    if (f) f->tree = nullptr;
  if (!PrepareTrees(&m_pTreeTable, updateFlag, m_pMemory)) {
    m_pCurrentTree = nullptr;
    return 1;
  }
  m_nUpdateFlag = updateFlag;
  m_pCurrentTree = m_pTreeTable->entries[0];
  return 0;
}

AdaptiveHuffmanTree* MGLHuffmanEncodeContext::Tree(uint32_t entry) const {
  return m_pTreeTable && entry < 257 ? m_pTreeTable->entries[entry] : nullptr;
}

void MGLHuffmanEncodeContext::CountLeaf(AdaptiveHuffmanTree* tree, uint32_t leaf) { Count(tree, leaf, m_nUpdateFlag); }

uint32_t MGLHuffmanEncodeContext::OutLeafCode(const AdaptiveHuffmanTree* tree, uint32_t leaf) {
  // Walking up, each step is bit 0 for a parent's first child and 1 for its
  // second; gathered right to left so that the root's choice comes first.
  uint32_t code = 0, length = 0;
  for (uint32_t i = leaf; i != KOLMO_HUFFMAN_ROOT; i = tree->nodes[i].parent) {
    const uint32_t parent = tree->nodes[i].parent;
    if (length < 32) code |= (i != tree->nodes[parent].child ? 1u : 0u) << length;
    ++length;
  }
  if (length <= 32) return length == 0 ? 0 : m_pBitStream->OutNBits(code << (32 - length), length);
  // Deeper than one word (the weight limits keep coded trees far shallower):
  // bit by bit from the root.
  for (uint32_t depth = length; depth-- > 0;) {
    uint32_t i = leaf;
    for (uint32_t up = 0; up < depth; ++up) i = tree->nodes[i].parent;
    const uint32_t parent = tree->nodes[i].parent;
    if (m_pBitStream->OutNBits(i != tree->nodes[parent].child ? 0x80000000u : 0, 1)) return 1;
  }
  return 0;
}

uint32_t MGLHuffmanEncodeContext::OutCode(AdaptiveHuffmanTree* tree, uint32_t leaf) {
  if (m_nUpdateFlag != 0 || tree->nodes[KOLMO_HUFFMAN_ROOT].weight < KOLMO_HUFFMAN_FREEZE_WEIGHT || !m_pTreeTable)
    return OutLeafCode(tree, leaf);
  const uint32_t slot = tree == m_pTreeTable->entries[KOLMO_HUFFMAN_RUN_TREE] ? 1 : 0;
  if (slot == 0 && tree != m_pTreeTable->entries[0]) return OutLeafCode(tree, leaf);
  FrozenCodes* f = m_pFrozen[slot];
  if (!f || f->tree != tree) {
    if (!f) {
      f = static_cast<FrozenCodes*>(m_pMemory->allocate(sizeof(FrozenCodes)));
      if (!f) return OutLeafCode(tree, leaf);
      m_pFrozen[slot] = f;
    }
    // From the root down: children lie below their parent, so every
    // parent's code is known before its children's.
    f->code[KOLMO_HUFFMAN_ROOT] = 0;
    f->length[KOLMO_HUFFMAN_ROOT] = 0;
    for (int32_t i = KOLMO_HUFFMAN_ROOT; i >= tree->freeIndex && i >= 0; --i) {
      const uint32_t child = tree->nodes[i].child;
      if (child & KOLMO_HUFFMAN_LEAF) continue;
      const uint32_t length = f->length[i];
      if (length >= 32 || (length == 0 && i != static_cast<int32_t>(KOLMO_HUFFMAN_ROOT))) {  // too long
        f->length[child] = f->length[child + 1] = 0;
        continue;
      }
      f->code[child] = f->code[i] << 1;
      f->code[child + 1] = (f->code[i] << 1) | 1;
      f->length[child] = f->length[child + 1] = static_cast<uint8_t>(length + 1);
    }
    f->tree = tree;
  }
  const uint32_t length = f->length[leaf];
  if (length == 0) return OutLeafCode(tree, leaf);
  return m_pBitStream->OutNBits(f->code[leaf] << (32 - length), length);
}

uint32_t MGLHuffmanEncodeContext::OutHuffmanSymbol(AdaptiveHuffmanTree* tree, uint32_t byte) {
  byte &= 0xFF;
  const uint32_t leaf = tree->symbolMap[byte];
  if (leaf != KOLMO_HUFFMAN_NONE) {
    if (OutCode(tree, leaf)) return 1;
    CountLeaf(tree, leaf);
    return 0;
  }
  if (HasEscape(tree)) {
    const uint32_t escape = tree->escapeIndex;
    if (OutCode(tree, escape)) return 1;
    CountLeaf(tree, escape);
  }
  if (m_pBitStream->OutNBits(byte << 24, 8)) return 1;
  Thaw(tree);
  tree->AddSymbol(byte);
  return 0;
}

uint32_t MGLHuffmanEncodeContext::OutLengthHuffman(AdaptiveHuffmanTree* tree, uint32_t length) {
  // Lengths above 255 share map entries: the entry counts only when its leaf
  // holds this length, else the used nodes are searched.
  const uint32_t code = length | KOLMO_HUFFMAN_LEAF;
  uint32_t leaf = tree->symbolMap[length & 0xFF];
  if (leaf > KOLMO_HUFFMAN_ROOT || tree->nodes[leaf].child != code) {
    leaf = KOLMO_HUFFMAN_NONE;
    for (int32_t i = 511; i >= tree->freeIndex && i >= 0; --i) {
      if (tree->nodes[i].child == code) {
        leaf = static_cast<uint32_t>(i);
        break;
      }
    }
  }
  if (leaf != KOLMO_HUFFMAN_NONE) {
    if (OutCode(tree, leaf)) return 1;
    CountLeaf(tree, leaf);
    return 0;
  }
  if (HasEscape(tree)) {
    const uint32_t escape = tree->escapeIndex;
    if (OutCode(tree, escape)) return 1;
    CountLeaf(tree, escape);
  }
  if (OutGammaCode(length)) return 1;
  Thaw(tree);
  tree->AddSymbol(length);
  return 0;
}

uint32_t MGLHuffmanEncodeContext::EncodeSymbols(const uint8_t* in, uint32_t n) {
  if (!m_pCurrentTree) return 0;
  uint32_t i = 0;
  MGLEncodeBitStream* bits = m_pBitStream;
  while (i < n) {
    const uint8_t c = in[i];
    // A held symbol of the frozen byte tree: its code straight from the table.
    const FrozenCodes* f = m_pFrozen[0];
    const uint32_t leaf = m_pCurrentTree->symbolMap[c];
    if (f && f->tree == m_pCurrentTree && leaf != KOLMO_HUFFMAN_NONE && f->length[leaf] != 0) {
      const uint32_t length = f->length[leaf];
      if (bits->OutNBits(f->code[leaf] << (32 - length), length)) return i + 1;
    } else if (OutHuffmanSymbol(m_pCurrentTree, c)) {
      return i + 1;
    }
    if (c == 0) {
      const uint32_t end = ZeroRunEnd(in, i + 1, n - i > kLongestRun ? i + kLongestRun : n);
      if (OutLengthHuffman(m_pTreeTable->entries[KOLMO_HUFFMAN_RUN_TREE], end - i)) return i + 1;
      i = end;
    } else {
      ++i;
    }
    m_pCurrentTree = m_pTreeTable->entries[c];
  }
  return n;
}

}  // namespace Kolmo
