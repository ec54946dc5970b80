#include "zsl/kolmo_adaptive_model.h"

#include <emmintrin.h>

#include <cstring>

#include "zsl/zsl_processor.h"

namespace Kolmo {

namespace {

// Points whatever refers to the contents now at `place` back at it: the
// children of an inner node, the map entry of a symbol's leaf, or the escape
// index.
inline void Rehome(AdaptiveHuffmanTree* t, uint32_t place) {
  uint32_t child = t->nodes[place].child;
  if (child == KOLMO_HUFFMAN_ESCAPE) {
    t->escapeIndex = place;
  } else if (child & KOLMO_HUFFMAN_LEAF) {
    t->symbolMap[child & 0xFF] = place;
  } else {
    t->nodes[child].parent = static_cast<uint16_t>(place);
    t->nodes[child + 1].parent = static_cast<uint16_t>(place);
  }
}

inline bool IsLeaf(const AdaptiveHuffmanNode& n) { return (n.child & KOLMO_HUFFMAN_LEAF) != 0; }

// The weight walk: from a node whose weight was just raised by one, move it
// above the run of lighter nodes that follows it (so weights stay sorted),
// then raise its parent, and so on up to the root. A node only ever changes
// places with a node of its old weight, so the sums above stay right until
// the walk reaches them.
void Walk(AdaptiveHuffmanTree* t, uint32_t current) {
  AdaptiveHuffmanNode* nodes = t->nodes;
  // The weight of the node at `current`, kept at hand: a move takes it
  // along, and the next one up is its parent's raised weight.
  uint16_t w = nodes[current].weight;
  while (current < KOLMO_HUFFMAN_ROOT) {
    if (nodes[current + 1].weight < w) {
      uint32_t j = current + 1;
      while (j + 1 < KOLMO_HUFFMAN_ROOT && nodes[j + 1].weight < w) ++j;
      // Weights and children change places; parents stay with the places.
      AdaptiveHuffmanNode a = nodes[current], b = nodes[j];
      nodes[current].weight = b.weight;
      nodes[current].child = b.child;
      nodes[j].weight = a.weight;
      nodes[j].child = a.child;
      Rehome(t, current);
      Rehome(t, j);
      current = j;
    }
    const uint32_t parent = nodes[current].parent;
    w = static_cast<uint16_t>(nodes[parent].weight + 1);
    nodes[parent].weight = w;
    current = parent;
  }
}

}  // namespace

void AdaptiveHuffmanTree::Reset() {
  for (uint32_t& entry : symbolMap) entry = KOLMO_HUFFMAN_NONE;
  escapeIndex = KOLMO_HUFFMAN_NONE;
  freeIndex = KOLMO_HUFFMAN_ROOT;
  nodes[KOLMO_HUFFMAN_ROOT] = {0, KOLMO_HUFFMAN_NONE, KOLMO_HUFFMAN_NONE};
}

void AdaptiveHuffmanTree::AddSymbol(uint32_t symbol) {
  const int32_t f = freeIndex;
  if (f <= 0) {
    // Full: the lowest leaf that is not the escape takes the symbol's name;
    // weights, places and the map stay as they are.
    uint32_t leaf = nodes[0].child == KOLMO_HUFFMAN_ESCAPE ? 1 : 0;
    nodes[leaf].child = symbol | KOLMO_HUFFMAN_LEAF;
    return;
  }
  const uint32_t top = static_cast<uint32_t>(f);
  const uint32_t leaf = top - 2;
  freeIndex = f - 2;
  nodes[leaf].weight = 1;
  nodes[leaf].child = symbol | KOLMO_HUFFMAN_LEAF;
  symbolMap[symbol & 0xFF] = leaf;

  if (nodes[KOLMO_HUFFMAN_ROOT].child == KOLMO_HUFFMAN_NONE) {
    // First symbol: it and the escape become the root's two children.
    nodes[510].parent = KOLMO_HUFFMAN_ROOT;
    nodes[511] = {1, KOLMO_HUFFMAN_ROOT, KOLMO_HUFFMAN_ESCAPE};
    escapeIndex = 511;
    nodes[KOLMO_HUFFMAN_ROOT].weight = 2;
    nodes[KOLMO_HUFFMAN_ROOT].child = 510;
    return;
  }

  // The lowest leaf moves down one place and its old place becomes the
  // parent of it and the new leaf.
  nodes[top - 1] = nodes[top];
  Rehome(this, top - 1);
  nodes[top].weight = static_cast<uint16_t>(nodes[top - 1].weight + nodes[leaf].weight);
  nodes[top].child = leaf;
  nodes[top - 1].parent = static_cast<uint16_t>(top);
  nodes[leaf].parent = static_cast<uint16_t>(top);
  PropagateWeight(top);
}

uint32_t AdaptiveHuffmanTree::HalveWeights() {
  const uint32_t first = static_cast<uint32_t>(freeIndex);

  // Pack the halved leaves at the top, keeping their order (which stays
  // sorted: halving with rounding up keeps a <= b).
  uint32_t cursor = KOLMO_HUFFMAN_ROOT;
  for (uint32_t i = KOLMO_HUFFMAN_ROOT; i-- > first;) {
    if (!IsLeaf(nodes[i])) continue;
    AdaptiveHuffmanNode n = nodes[i];
    n.weight = static_cast<uint16_t>((n.weight + 1u) >> 1);
    nodes[cursor--] = n;
  }
  const uint32_t leaves = KOLMO_HUFFMAN_ROOT - cursor;
  if (leaves < 2) return KOLMO_HUFFMAN_ROOT;  // an empty tree has nothing to rebuild

  // Rebuild bottom-up: take the two lightest of the sorted list out to the
  // output places, insert their parent back into the list by weight (before
  // nodes of equal weight), until only the root is left.
  uint32_t i = KOLMO_HUFFMAN_ROOT + 1 - leaves;
  uint32_t j = first;
  for (;;) {
    nodes[j] = nodes[i];
    Rehome(this, j);
    nodes[j + 1] = nodes[i + 1];
    Rehome(this, j + 1);
    const uint16_t w = static_cast<uint16_t>(nodes[j].weight + nodes[j + 1].weight);
    if (i + 2 > KOLMO_HUFFMAN_ROOT) {
      nodes[KOLMO_HUFFMAN_ROOT] = {w, KOLMO_HUFFMAN_NONE, j};
      nodes[j].parent = KOLMO_HUFFMAN_ROOT;
      nodes[j + 1].parent = KOLMO_HUFFMAN_ROOT;
      return KOLMO_HUFFMAN_ROOT;
    }
    // The list is sorted: find the parent's place, then move the lighter
    // nodes down one in a block.
    uint32_t k = i + 2;
    while (k <= KOLMO_HUFFMAN_ROOT && nodes[k].weight < w) ++k;
    std::memmove(&nodes[i + 1], &nodes[i + 2], (k - (i + 2)) * sizeof(AdaptiveHuffmanNode));
    nodes[k - 1] = {w, KOLMO_HUFFMAN_NONE, j};  // its parent is set when it is taken out
    i += 1;
    j += 2;
  }
}

void AdaptiveHuffmanTree::SumChildWeights(uint32_t node) {
  uint32_t child = nodes[node].child;
  nodes[node].weight = static_cast<uint16_t>(nodes[child].weight + nodes[child + 1].weight);
}

void AdaptiveHuffmanTree::IncreaseWeight(uint32_t node) {
  nodes[node].weight = static_cast<uint16_t>(nodes[node].weight + 1);
  Walk(this, node);
  if (nodes[KOLMO_HUFFMAN_ROOT].weight >= KOLMO_HUFFMAN_HALVING_WEIGHT) HalveWeights();
}

void AdaptiveHuffmanTree::IncreaseWeightOnPath(const uint16_t* path, uint32_t depth) {
  // The walk up the known places while none has to move: each is raised by
  // one with no parent to look up; from the first that moves on, the full
  // walk.
  for (uint32_t i = depth; i-- > 0;) {
    const uint32_t place = path[i];
    const uint16_t w = static_cast<uint16_t>(nodes[place].weight + 1);
    nodes[place].weight = w;
    if (nodes[place + 1].weight < w) {
      Walk(this, place);
      if (nodes[KOLMO_HUFFMAN_ROOT].weight >= KOLMO_HUFFMAN_HALVING_WEIGHT) HalveWeights();
      return;
    }
  }
  nodes[KOLMO_HUFFMAN_ROOT].weight = static_cast<uint16_t>(nodes[KOLMO_HUFFMAN_ROOT].weight + 1);
  if (nodes[KOLMO_HUFFMAN_ROOT].weight >= KOLMO_HUFFMAN_HALVING_WEIGHT) HalveWeights();
}

void AdaptiveHuffmanTree::PropagateWeight(uint32_t node) { Walk(this, node); }

// The reset with 8-byte non-temporal stores (SSE processors): the same bytes
// as the plain form, spare entry included, for a model on an 8-byte
// boundary. Entries are {count, symbol} in the low and high 16 bits.
static void StreamReset(AdaptiveFrequencyModel* m) {
  long long* to = reinterpret_cast<long long*>(m);
  _mm_stream_si64(to++, static_cast<long long>(257ull | (257ull << 32)));
  for (uint32_t i = 0; i < 256; i += 2)
    _mm_stream_si64(to++, static_cast<long long>((1ull | (uint64_t(i) << 16)) | ((1ull | (uint64_t(i + 1) << 16)) << 32)));
  const uint64_t escape = 1ull | (0xFFFFull << 16);  // {1, -1}
  _mm_stream_si64(to++, static_cast<long long>(escape | (escape << 32)));
  const uint64_t none = 0xFFFFull << 16;  // {0, -1}
  for (uint32_t i = 0; i < 128; i += 2) _mm_stream_si64(to++, static_cast<long long>(none | (none << 32)));
  _mm_sfence();
}

void AdaptiveFrequencyModel::Reset() {
  if ((g_qlnProcessorFlags & QLN_PROCESSOR_SSE) && (reinterpret_cast<uintptr_t>(this) & 7) == 0) {
    StreamReset(this);
    return;
  }
  total = 257;
  entryCount = 257;
  for (int i = 0; i < 256; ++i) entries[i] = {1, static_cast<int16_t>(i)};
  entries[256] = {1, KOLMO_FREQUENCY_ESCAPE};
  entries[257] = {1, KOLMO_FREQUENCY_ESCAPE};  // spare; the vector form writes it too
  for (AdaptiveFrequencyEntry& e : subModel) e = {0, -1};
}

int32_t AdaptiveFrequencyModel::FindSymbol(int32_t symbol) const {
  const int16_t key = static_cast<int16_t>(symbol);
  if (entries[0].symbol == key) return 0;
  const uint32_t count = entryCount < 257 ? entryCount : 257;
  for (uint32_t i = 1; i < count; ++i)
    if (entries[i].symbol == key) return static_cast<int32_t>(i);
  return -1;
}

uint32_t AdaptiveFrequencyModel::SymbolCost(int32_t symbol) const {
  // A symbol the model does not hold costs as much as the rarest one (count
  // 1); a count of 0 is taken as 1 so that the loop ends.
  int32_t index = FindSymbol(symbol);
  uint64_t c = index >= 0 ? entries[index].count : 1;
  if (c == 0) c = 1;
  uint32_t k = 0;
  while (c < total) {
    c <<= 1;
    ++k;
  }
  return k;
}

void AdaptiveFrequencyModel::HalveCounts() {
  total = 0;
  const uint32_t count = entryCount < 257 ? entryCount : 257;
  for (uint32_t i = 0; i < count; ++i) {
    entries[i].count = static_cast<uint16_t>((entries[i].count + 1u) >> 1);
    total += entries[i].count;
  }
  for (AdaptiveFrequencyEntry& e : subModel) e.count = static_cast<uint16_t>(e.count >> 1);
}

void AdaptiveFrequencyModel::AppendSymbol(int32_t symbol) {
  if (entryCount >= 257) return;
  entries[entryCount] = {1, static_cast<int16_t>(symbol)};
  ++entryCount;
  ++total;
}

uint32_t AdaptiveFrequencyModel::CountSymbol(uint32_t entry) {
  AdaptiveFrequencyEntry e = entries[entry];
  e.count = static_cast<uint16_t>(e.count + 1);
  uint32_t place = entry;
  while (place > 0 && entries[place - 1].count < e.count) --place;
  std::memmove(&entries[place + 1], &entries[place], (entry - place) * sizeof(AdaptiveFrequencyEntry));
  entries[place] = e;
  ++total;
  if (total >= KOLMO_FREQUENCY_HALVING_TOTAL) HalveCounts();
  return place;
}

}  // namespace Kolmo
