// Adaptive statistical models of the entropy coders: the adaptive Huffman
// tree of the Huffman coders and the adaptive frequency model of the
// arithmetic coders. Both are fixed-size plain records, allocated in blocks
// by the coders and worked on in place; the codec kernels share these
// layouts and invariants, so both sides must keep them exactly.
//
// AdaptiveHuffmanTree
//   nodes[513]     {weight u16, parent u16, child u32}; node 512 is the root
//                  (parent 0x8000). child: at an inner node the index of the
//                  first child (the second is at the next index); at a leaf
//                  symbol | 0x80000000; at the escape leaf 0xFFFFFFFF; at the
//                  root of an empty tree 0x8000.
//   symbolMap[256] leaf index of each symbol (low 8 bits), 0x8000 when none.
//   escapeIndex    index of the escape leaf, 0x8000 while there is none.
//   freeIndex      lowest node in use: 512 when empty, 2 lower per symbol.
// Invariants:
//   - the nodes in use are exactly freeIndex..512; with L leaves (escape
//     included) there are 2L - 1, so freeIndex = 514 - 2L;
//   - weights never decrease from a lower index to a higher one;
//   - both children of an inner node lie below it, and its weight is the
//     sum of theirs (16-bit);
//   - symbolMap and escapeIndex name the leaves' places;
//   - a code is read from the root down: the first child (lower index) is
//     bit 0, the second bit 1. Nothing reads a node below freeIndex.
//
// AdaptiveFrequencyModel
//   total          sum of the counts of the entries in use;
//   entryCount     entries in use (257 after a reset);
//   entries[258]   {count u16, symbol s16}, kept in non-increasing count
//                  order; every count in use is at least 1; the escape
//                  symbol is -1. At most 257 are in use; the 258th is room
//                  that the vector reset of the codec kernels writes;
//   subModel[128]  {count u16, symbol s16}, used by the coders (the
//                  Kolmo-N context tree keeps its child links here);
//   reserved[4]    pads the record to its 1,568-byte stride.
#pragma once
#include <cstdint>

namespace Kolmo {

constexpr uint32_t KOLMO_HUFFMAN_ROOT = 512;
constexpr uint32_t KOLMO_HUFFMAN_NONE = 0x8000;       // no node, no parent, no leaf
constexpr uint32_t KOLMO_HUFFMAN_LEAF = 0x80000000u;  // child field bit of a leaf
constexpr uint32_t KOLMO_HUFFMAN_ESCAPE = 0xFFFFFFFFu;
constexpr uint32_t KOLMO_HUFFMAN_HALVING_WEIGHT = 0x4000;  // root weight that triggers halving
constexpr uint32_t KOLMO_FREQUENCY_HALVING_TOTAL = 8192;
constexpr int16_t KOLMO_FREQUENCY_ESCAPE = -1;
constexpr uint32_t KOLMO_FREQUENCY_ENTRIES = 257;  // entries in use at most

struct AdaptiveHuffmanNode {
  uint16_t weight;
  uint16_t parent;
  uint32_t child;
};

struct AdaptiveHuffmanTree {
  AdaptiveHuffmanNode nodes[513];
  uint32_t symbolMap[256];
  uint32_t escapeIndex;
  int32_t freeIndex;

  // Empties the tree.
  void Reset();
  // Gives a symbol without a leaf a leaf of weight 1 (on a full tree: renames
  // the lowest leaf that is not the escape).
  void AddSymbol(uint32_t symbol);
  // Halves the leaf weights (rounding up) and rebuilds the inner nodes;
  // returns the root index. Only for a tree with at least one symbol.
  uint32_t HalveWeights();
  // Sets an inner node's weight to the sum of its children's.
  void SumChildWeights(uint32_t node);

  // Counts one occurrence of a node: adds 1 to it, restores the weight order
  // upwards and adds 1 to every ancestor; halves the tree when the root
  // reaches KOLMO_HUFFMAN_HALVING_WEIGHT.
  void IncreaseWeight(uint32_t node);
  // IncreaseWeight of the leaf path[depth - 1], where path[0..depth - 1]
  // are the places from the root's child down to it (as a code read from
  // the root passes them): the same result, without looking up parents.
  void IncreaseWeightOnPath(const uint16_t* path, uint32_t depth);
  // The same walk from a node whose weight already counts the occurrence,
  // without the halving test.
  void PropagateWeight(uint32_t node);
};

struct AdaptiveFrequencyEntry {
  uint16_t count;
  int16_t symbol;
};

struct AdaptiveFrequencyModel {
  uint32_t total;
  uint32_t entryCount;
  AdaptiveFrequencyEntry entries[258];
  AdaptiveFrequencyEntry subModel[128];
  uint32_t reserved[4];

  // Symbols 0..255 and the escape, each with count 1; sub-model cleared.
  void Reset();
  // Index of the entry of a symbol (compared in its low 16 bits), or -1.
  int32_t FindSymbol(int32_t symbol) const;
  // Code length in whole bits: the smallest k with count * 2^k >= total.
  uint32_t SymbolCost(int32_t symbol) const;
  // Halves every count in use (rounding up) and the sub-model's (rounding
  // down); the order does not change.
  void HalveCounts();
  // Appends an entry of count 1; ignored when all 257 entries are in use.
  void AppendSymbol(int32_t symbol);
  // Counts one occurrence of an entry, keeping the entries in count order;
  // halves the counts when the total reaches KOLMO_FREQUENCY_HALVING_TOTAL.
  // Returns the entry's new index.
  uint32_t CountSymbol(uint32_t entry);
};

static_assert(sizeof(AdaptiveHuffmanNode) == 8, "a node is two 32-bit words");
static_assert(sizeof(AdaptiveHuffmanTree) == 513 * 8 + 256 * 4 + 4 + 4, "tree record");
static_assert(sizeof(AdaptiveHuffmanTree) == 5136, "tree stride of the coders' blocks");
static_assert(sizeof(AdaptiveFrequencyModel) == 1568, "model stride of the coders' blocks");

}  // namespace Kolmo
