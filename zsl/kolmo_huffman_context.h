// Order-1 adaptive Huffman coding of bytes with zero runs.
//
// Tree table: 257 adaptive Huffman trees behind a table of 257 tree
// pointers, allocated once per context as one block (only the two trees in
// use when first prepared with update flag 0). Entry i (0..255) is the
// tree that codes the byte after the byte i; entry 256 codes the lengths of
// zero runs. With update flag 0 the entries 1..255 point at tree 0, so all
// bytes share one tree, and a tree stops adapting once its root weight
// reaches 0x3FFF. (The original 32-bit block held 260 4-byte pointers and the
// trees in 1,320,992 bytes; the pointers are 8 bytes here.)
//
// Block format (EncodeSymbols): each byte c is coded with the current tree;
// a zero is followed by the length of the run of zeros it starts (itself
// included) in the run-length tree. The next current tree is entry c (entry
// 0 after a run). A symbol new to a tree is sent as the escape's code and
// then as itself (8 raw bits, or the gamma code of a length); in an empty
// tree, without the escape. The trees carry over between calls.
#pragma once
#include <cstdint>

#include "zsl/kolmo_adaptive_model.h"
#include "zsl/kolmo_gamma_context.h"

namespace Kolmo {

struct HuffmanTreeTable;

constexpr uint32_t KOLMO_HUFFMAN_FAILED = 0x7FFFFFFF;       // what a read returns when the data ends
constexpr uint32_t KOLMO_HUFFMAN_RUN_TREE = 256;            // table entry of the run-length tree
constexpr uint32_t KOLMO_HUFFMAN_FREEZE_WEIGHT = 0x3FFF;    // update flag 0: trees stop adapting here

class MGLHuffmanDecodeContext : public MGLGammaDecodeContext {
  ZSL_DECLARE_CLASS(MGLHuffmanDecodeContext, MGLGammaDecodeContext)
 public:
  explicit MGLHuffmanDecodeContext(MGLDecodeBitStream* bits) : MGLGammaDecodeContext(bits) {}
  ~MGLHuffmanDecodeContext() override;

  // Allocates the tree table once and resets the trees; 0, or 1 when out of
  // memory (Read then delivers nothing).
  uint32_t PrepareToDecode(uint32_t updateFlag);
  // A byte, or KOLMO_HUFFMAN_FAILED when the data ends inside the code.
  uint32_t GetHuffmanCode(AdaptiveHuffmanTree* tree);
  // A run length, or KOLMO_HUFFMAN_FAILED.
  uint32_t GetLengthHuffman(AdaptiveHuffmanTree* tree);
  uint32_t DecodeSymbols(uint8_t* out, uint32_t n);

  uint32_t Read(void* buffer, uint32_t bytes) override {
    return DecodeSymbols(static_cast<uint8_t*>(buffer), bytes);
  }

  // The table entry's tree (test access).
  AdaptiveHuffmanTree* Tree(uint32_t entry) const;

 private:
  // The places a code passed from the root's child down to its leaf; depth
  // 0 when not noted (a code read across a refill of the input, or longer
  // than kPathPlaces).
  static constexpr uint32_t kPathPlaces = 32;
  struct LeafPath {
    uint32_t depth;
    uint16_t places[kPathPlaces];
  };

  // The leaf the code bits lead to, or KOLMO_HUFFMAN_FAILED.
  uint32_t ReadLeaf(AdaptiveHuffmanTree* tree, LeafPath* path);
  uint32_t ReadLeafByBits(AdaptiveHuffmanTree* tree);
  void CountLeaf(AdaptiveHuffmanTree* tree, uint32_t leaf, const LeafPath& path);

  // The leaves of a tree that no longer adapts (update flag 0, root weight
  // at the freeze weight), looked up by the next kFrozenBits bits: place << 4
  // | code length, 0 for codes longer than kFrozenBits. Valid while `tree`
  // is the tree it was taken from and no symbol was added since.
  static constexpr uint32_t kFrozenBits = 11;
  struct FrozenLeaves {
    const AdaptiveHuffmanTree* tree;
    uint16_t entry[1u << kFrozenBits];
  };
  // The table of a frozen tree of the table (made when needed), or null.
  const FrozenLeaves* Frozen(const AdaptiveHuffmanTree* tree) {
    for (const FrozenLeaves* f : m_pFrozen)
      if (f && f->tree == tree) return f;
    return FreezeLeaves(tree);
  }
  const FrozenLeaves* FreezeLeaves(const AdaptiveHuffmanTree* tree);
  // Forgets the table of a tree that is about to change. The table is made
  // again only after some codes were read the slow way, so that a tree
  // still learning symbols does not rebuild it for each one.
  void Thaw(const AdaptiveHuffmanTree* tree) {
    for (uint32_t slot = 0; slot < 2; ++slot)
      if (m_pFrozen[slot] && m_pFrozen[slot]->tree == tree) {
        m_pFrozen[slot]->tree = nullptr;
        m_nThawedReads[slot] = kThawedReads;
      }
  }
  static constexpr uint32_t kThawedReads = 64;

  uint32_t m_nUpdateFlag = 0;
  AdaptiveHuffmanTree* m_pCurrentTree = nullptr;
  HuffmanTreeTable* m_pTreeTable = nullptr;
  FrozenLeaves* m_pFrozen[2] = {nullptr, nullptr};  // the byte tree's, the run tree's
  uint32_t m_nThawedReads[2] = {0, 0};              // reads left before a table is made again
};

class MGLHuffmanEncodeContext : public MGLGammaEncodeContext {
  ZSL_DECLARE_CLASS(MGLHuffmanEncodeContext, MGLGammaEncodeContext)
 public:
  explicit MGLHuffmanEncodeContext(MGLEncodeBitStream* bits) : MGLGammaEncodeContext(bits) {}
  ~MGLHuffmanEncodeContext() override;

  uint32_t PrepareToEncode(uint32_t updateFlag);
  // 0, or 1 when the bit stream failed.
  uint32_t OutHuffmanSymbol(AdaptiveHuffmanTree* tree, uint32_t byte);
  uint32_t OutLengthHuffman(AdaptiveHuffmanTree* tree, uint32_t length);
  // n, or the count reached at a failed write (the failing byte included).
  uint32_t EncodeSymbols(const uint8_t* in, uint32_t n);

  uint32_t Write(const void* data, uint32_t bytes) override {
    return EncodeSymbols(static_cast<const uint8_t*>(data), bytes);
  }

  AdaptiveHuffmanTree* Tree(uint32_t entry) const;

 private:
  // The codes of every place of a tree that no longer adapts (update flag
  // 0, root weight at the freeze weight): bits right-aligned, length 0 for
  // the root and for codes longer than 32 bits. Valid while `tree` is the
  // tree they were taken from and no symbol was added since.
  struct FrozenCodes {
    const AdaptiveHuffmanTree* tree;
    uint32_t code[513];
    uint8_t length[513];
  };

  uint32_t OutLeafCode(const AdaptiveHuffmanTree* tree, uint32_t leaf);
  // The leaf's code from the frozen codes when the tree is frozen (taking
  // them first if needed), else from the walk up the tree.
  uint32_t OutCode(AdaptiveHuffmanTree* tree, uint32_t leaf);
  void CountLeaf(AdaptiveHuffmanTree* tree, uint32_t leaf);
  // Forgets the frozen codes taken from a tree that is about to change.
  void Thaw(const AdaptiveHuffmanTree* tree) {
    for (FrozenCodes* f : m_pFrozen)
      if (f && f->tree == tree) f->tree = nullptr;
  }

  uint32_t m_nUpdateFlag = 0;
  AdaptiveHuffmanTree* m_pCurrentTree = nullptr;
  HuffmanTreeTable* m_pTreeTable = nullptr;
  FrozenCodes* m_pFrozen[2] = {nullptr, nullptr};  // the byte tree's, the run tree's
};

}  // namespace Kolmo
