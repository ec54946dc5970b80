#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <cstring>
#include <cstddef>
#include <vector>

#include "zsl/kolmo_adaptive_model.h"


namespace kolmo_adaptive_model_test {
using Kolmo::AdaptiveFrequencyModel;
using Kolmo::AdaptiveHuffmanTree;

constexpr uint32_t kEscape = 0xFFFFFFFFu;
constexpr uint32_t Leaf(uint32_t symbol) { return symbol | 0x80000000u; }

// The code of the node at `place`: bits from the root down.
std::string CodeOf(const AdaptiveHuffmanTree& t, uint32_t place) {
  std::string code;
  while (place != 512) {
    uint32_t parent = t.nodes[place].parent;
    code.insert(code.begin(), place == t.nodes[parent].child ? '0' : '1');
    place = parent;
  }
  return code;
}

struct ExpectedNode {
  uint32_t index;
  uint16_t weight;
  uint16_t parent;
  uint32_t child;
};

void ExpectNodes(const AdaptiveHuffmanTree& t, std::initializer_list<ExpectedNode> nodes) {
  for (const ExpectedNode& n : nodes) {
    EXPECT_EQ(t.nodes[n.index].weight, n.weight) << "node " << n.index;
    EXPECT_EQ(t.nodes[n.index].parent, n.parent) << "node " << n.index;
    EXPECT_EQ(t.nodes[n.index].child, n.child) << "node " << n.index;
  }
}

// Every invariant the coders and the weight walk rely on.
void ExpectTreeInvariants(const AdaptiveHuffmanTree& t) {
  const int32_t f = t.freeIndex;
  ASSERT_GE(f, 0);
  ASSERT_LE(f, 512);
  ASSERT_EQ(f % 2, 0);
  int leaves = 0;
  EXPECT_EQ(t.nodes[512].parent, 0x8000);
  for (uint32_t i = f; i <= 512; ++i) {
    const auto& n = t.nodes[i];
    if (i < 512) {
      ASSERT_LE(n.weight, t.nodes[i + 1].weight) << "sibling order at " << i;
      uint32_t p = n.parent;
      ASSERT_GT(p, i) << "parent of " << i;
      ASSERT_LE(p, 512u);
      ASSERT_TRUE(t.nodes[p].child == i || t.nodes[p].child + 1 == i) << "parent of " << i << " does not own it";
    }
    if (n.child == kEscape) {
      ++leaves;
      EXPECT_EQ(t.escapeIndex, i);
    } else if (n.child & 0x80000000u) {
      ++leaves;
      EXPECT_EQ(t.symbolMap[n.child & 0xFF], i) << "map of symbol " << (n.child & 0xFF);
    } else {
      ASSERT_GE(n.child, static_cast<uint32_t>(f));
      ASSERT_LT(n.child + 1, i) << "children of " << i;
      EXPECT_EQ(n.weight, static_cast<uint16_t>(t.nodes[n.child].weight + t.nodes[n.child + 1].weight)) << i;
    }
  }
  EXPECT_EQ(f, 514 - 2 * leaves);
}

std::unique_ptr<AdaptiveHuffmanTree> NewTree() {
  auto t = std::make_unique<AdaptiveHuffmanTree>();
  std::memset(t.get(), 0xCD, sizeof *t);  // nothing may depend on nodes the reset leaves alone
  t->Reset();
  return t;
}


TEST(AdaptiveHuffmanTree, FirstSymbolsBuildTheGivenNodes) {
  auto t = NewTree();
  EXPECT_EQ(t->freeIndex, 512);
  EXPECT_EQ(t->escapeIndex, 0x8000u);
  EXPECT_EQ(t->symbolMap[0x41], 0x8000u);
  ExpectNodes(*t, {{512, 0, 0x8000, 0x8000}});

  t->AddSymbol(0x41);
  EXPECT_EQ(t->freeIndex, 510);
  ExpectNodes(*t, {{510, 1, 512, Leaf(0x41)}, {511, 1, 512, kEscape}, {512, 2, 0x8000, 510}});
  EXPECT_EQ(t->symbolMap[0x41], 510u);
  EXPECT_EQ(t->escapeIndex, 511u);
  EXPECT_EQ(CodeOf(*t, t->symbolMap[0x41]), "0");
  EXPECT_EQ(CodeOf(*t, t->escapeIndex), "1");

  t->AddSymbol(0x42);
  EXPECT_EQ(t->freeIndex, 508);
  ExpectNodes(*t, {{508, 1, 511, Leaf(0x42)},
                   {509, 1, 511, Leaf(0x41)},
                   {510, 1, 512, kEscape},
                   {511, 2, 512, 508},
                   {512, 3, 0x8000, 510}});
  EXPECT_EQ(t->symbolMap[0x41], 509u);
  EXPECT_EQ(t->symbolMap[0x42], 508u);
  EXPECT_EQ(t->escapeIndex, 510u);
  EXPECT_EQ(CodeOf(*t, t->escapeIndex), "0");
  EXPECT_EQ(CodeOf(*t, t->symbolMap[0x42]), "10");
  EXPECT_EQ(CodeOf(*t, t->symbolMap[0x41]), "11");
  ExpectTreeInvariants(*t);

  for (int n = 0; n < 4; ++n) {
    t->IncreaseWeight(t->symbolMap[0x41]);
    ExpectTreeInvariants(*t);
  }
  ExpectNodes(*t, {{508, 1, 510, Leaf(0x42)},
                   {509, 1, 510, kEscape},
                   {510, 2, 512, 508},
                   {511, 5, 512, Leaf(0x41)},
                   {512, 7, 0x8000, 510}});

  // Halving: 0x41 goes to 3, the root to 5; every other weight, every place
  // and every code stays.
  EXPECT_EQ(t->HalveWeights(), 512u);
  ExpectNodes(*t, {{508, 1, 510, Leaf(0x42)},
                   {509, 1, 510, kEscape},
                   {510, 2, 512, 508},
                   {511, 3, 512, Leaf(0x41)},
                   {512, 5, 0x8000, 510}});
  EXPECT_EQ(t->freeIndex, 508);
  EXPECT_EQ(CodeOf(*t, t->symbolMap[0x41]), "1");
  EXPECT_EQ(CodeOf(*t, t->symbolMap[0x42]), "00");
  EXPECT_EQ(CodeOf(*t, t->escapeIndex), "01");
}

TEST(AdaptiveHuffmanTree, HalvingRoundsLeafWeightsUpAndRebuildsASoundTree) {
  auto t = NewTree();
  t->AddSymbol('a');
  t->AddSymbol('b');
  t->AddSymbol('c');
  // Leaf weights: escape 1, a 1, b 2, c 3.
  t->IncreaseWeight(t->symbolMap['b']);
  t->IncreaseWeight(t->symbolMap['c']);
  t->IncreaseWeight(t->symbolMap['c']);
  ExpectTreeInvariants(*t);
  EXPECT_EQ(t->nodes[t->symbolMap['a']].weight, 1);
  EXPECT_EQ(t->nodes[t->symbolMap['b']].weight, 2);
  EXPECT_EQ(t->nodes[t->symbolMap['c']].weight, 3);
  t->HalveWeights();
  ExpectTreeInvariants(*t);
  EXPECT_EQ(t->nodes[t->symbolMap['a']].weight, 1);
  EXPECT_EQ(t->nodes[t->symbolMap['b']].weight, 1);
  EXPECT_EQ(t->nodes[t->symbolMap['c']].weight, 2);
  EXPECT_EQ(t->nodes[t->escapeIndex].weight, 1);
  // A combined node goes before a leaf of equal weight (c).
  ExpectNodes(*t, {{506, 1, 509, kEscape},
                   {507, 1, 509, Leaf('a')},
                   {508, 1, 511, Leaf('b')},
                   {509, 2, 511, 506},
                   {510, 2, 512, Leaf('c')},
                   {511, 3, 512, 508},
                   {512, 5, 0x8000, 510}});
}

TEST(AdaptiveHuffmanTree, RandomCodingKeepsEveryInvariantThroughHalvings) {
  // Codes a skewed stream the way the coders do: a symbol with a leaf is
  // counted, a new one is added. The root passes the halving weight several
  // times; after each halving every leaf holds its old weight halved.
  auto t = NewTree();
  std::mt19937 rng(127);
  std::geometric_distribution<int> skew(0.05);
  int halvings = 0;
  for (int step = 0; step < 40000; ++step) {
    uint32_t s = static_cast<uint32_t>(skew(rng)) % 256;
    if (t->symbolMap[s] == 0x8000) {
      t->AddSymbol(s);
    } else {
      // Leaf weights by symbol (256 for the escape), taken when this count
      // is the one that reaches the halving weight.
      const bool halving = t->nodes[512].weight == 0x3FFF;
      uint32_t before[257] = {};
      for (uint32_t i = t->freeIndex; halving && i < 512; ++i) {
        uint32_t child = t->nodes[i].child;
        if (child & 0x80000000u) before[child == kEscape ? 256 : child & 0xFF] = t->nodes[i].weight;
      }
      before[s] += 1;
      t->IncreaseWeight(t->symbolMap[s]);
      if (halving) {
        ++halvings;
        for (uint32_t i = t->freeIndex; i < 512; ++i) {
          uint32_t child = t->nodes[i].child;
          if (child & 0x80000000u) {
            ASSERT_EQ(t->nodes[i].weight, (before[child == kEscape ? 256 : child & 0xFF] + 1) >> 1);
          }
        }
        ExpectTreeInvariants(*t);
      }
    }
    if (step % 97 == 0 || t->nodes[512].weight < 40) ExpectTreeInvariants(*t);
    ASSERT_LT(t->nodes[512].weight, 0x4000);
  }
  ExpectTreeInvariants(*t);
  EXPECT_GE(halvings, 2);
}

TEST(AdaptiveHuffmanTree, FullTreeRenamesTheLowestLeafOnly) {
  for (bool escapeLowest : {false, true}) {
    auto t = NewTree();
    for (uint32_t s = 0; s < 256; ++s) {
      t->AddSymbol(s);
      if (s % 3 == 0) t->IncreaseWeight(t->symbolMap[s]);
    }
    ASSERT_EQ(t->freeIndex, 0);
    // Place the escape at node 0 or keep it away from it, by exchanging it
    // with a leaf of the same weight.
    uint32_t other = escapeLowest ? 0 : 2;
    ASSERT_EQ(t->nodes[other].weight, t->nodes[t->escapeIndex].weight);
    uint32_t symbol = t->nodes[other].child;
    ASSERT_NE(symbol, kEscape);
    std::swap(t->nodes[other].child, t->nodes[t->escapeIndex].child);
    t->symbolMap[symbol & 0xFF] = t->escapeIndex;
    t->escapeIndex = other;
    ExpectTreeInvariants(*t);

    const AdaptiveHuffmanTree before = *t;
    t->AddSymbol(0x1234);
    const uint32_t renamed = escapeLowest ? 1 : 0;
    for (uint32_t i = 0; i <= 512; ++i) {
      EXPECT_EQ(t->nodes[i].weight, before.nodes[i].weight);
      EXPECT_EQ(t->nodes[i].parent, before.nodes[i].parent);
      EXPECT_EQ(t->nodes[i].child, i == renamed ? Leaf(0x1234) : before.nodes[i].child) << i;
    }
    EXPECT_EQ(std::memcmp(t->symbolMap, before.symbolMap, sizeof before.symbolMap), 0);
    EXPECT_EQ(t->escapeIndex, before.escapeIndex);
    EXPECT_EQ(t->freeIndex, 0);
  }
}

TEST(AdaptiveHuffmanTree, SumChildWeightsAddsInSixteenBits) {
  auto t = NewTree();
  t->AddSymbol(1);
  t->nodes[510].weight = 0xFFFF;
  t->nodes[511].weight = 3;
  t->SumChildWeights(512);
  EXPECT_EQ(t->nodes[512].weight, 2);
}

TEST(AdaptiveFrequencyModel, ResetCostsAndSearch) {
  AdaptiveFrequencyModel m;
  std::memset(&m, 0xCD, sizeof m);
  m.Reset();
  EXPECT_EQ(m.total, 257u);
  EXPECT_EQ(m.entryCount, 257u);
  for (int s = 0; s < 256; ++s) {
    ASSERT_EQ(m.FindSymbol(s), s);
    ASSERT_EQ(m.SymbolCost(s), 9u);
  }
  EXPECT_EQ(m.FindSymbol(-1), 256);
  EXPECT_EQ(m.FindSymbol(0xFFFF), 256) << "only the low 16 bits count";
  EXPECT_EQ(m.FindSymbol(300), -1);
  for (const auto& e : m.subModel) {
    EXPECT_EQ(e.count, 0);
    EXPECT_EQ(e.symbol, -1);
  }

  // Costs: the smallest k with count * 2^k >= total.
  const struct {
    uint16_t count;
    uint32_t total;
    uint32_t cost;
  } costs[] = {{5, 5, 0}, {5, 6, 1}, {5, 10, 1}, {5, 11, 2}, {1, 8192, 13}, {1, 8193, 14}};
  for (const auto& c : costs) {
    m.entries[7].count = c.count;
    m.total = c.total;
    EXPECT_EQ(m.SymbolCost(7), c.cost) << c.count << "/" << c.total;
  }
  // An absent symbol costs what a count of 1 does; a broken count of 0 still
  // gives an answer.
  m.total = 257;
  EXPECT_EQ(m.SymbolCost(999), 9u);
  m.entries[7].count = 0;
  EXPECT_EQ(m.SymbolCost(7), 9u);

  // The first entry is compared even with no entries in use.
  m.entryCount = 0;
  EXPECT_EQ(m.FindSymbol(0), 0);
  EXPECT_EQ(m.FindSymbol(1), -1);
}

TEST(AdaptiveFrequencyModel, HalvingAppendingAndCounting) {
  AdaptiveFrequencyModel m;
  m.Reset();
  m.entryCount = 3;
  m.entries[0] = {5, 10};
  m.entries[1] = {4, 11};
  m.entries[2] = {1, 12};
  m.entries[3] = {6, 13};
  m.subModel[0].count = 1;
  m.subModel[1].count = 7;
  m.HalveCounts();
  EXPECT_EQ(m.entries[0].count, 3);
  EXPECT_EQ(m.entries[1].count, 2);
  EXPECT_EQ(m.entries[2].count, 1);
  EXPECT_EQ(m.entries[3].count, 6) << "entries beyond the count are not touched";
  EXPECT_EQ(m.total, 6u);
  EXPECT_EQ(m.subModel[0].count, 0);
  EXPECT_EQ(m.subModel[1].count, 3);

  m.AppendSymbol(-7);
  EXPECT_EQ(m.entryCount, 4u);
  EXPECT_EQ(m.total, 7u);
  EXPECT_EQ(m.entries[3].count, 1);
  EXPECT_EQ(m.entries[3].symbol, -7);

  // Counting moves an entry past every entry with a lower count only.
  m.CountSymbol(3);  // -7: 2, ties with 11 and stays behind it
  EXPECT_EQ(m.entries[2].symbol, -7);
  EXPECT_EQ(m.entries[3].symbol, 12);
  m.CountSymbol(2);  // -7: 3, passes 11, ties with 10
  EXPECT_EQ(m.entries[0].symbol, 10);
  EXPECT_EQ(m.entries[1].symbol, -7);
  EXPECT_EQ(m.entries[2].symbol, 11);
  EXPECT_EQ(m.total, 9u);

  // A full model takes no more entries (the sub-model behind them is safe).
  m.Reset();
  m.AppendSymbol(5);
  EXPECT_EQ(m.entryCount, 257u);
  EXPECT_EQ(m.total, 257u);
  EXPECT_EQ(m.subModel[0].symbol, -1);
}

TEST(AdaptiveFrequencyModel, CountingKeepsTheOrderAndHalvesAtTheLimit) {
  AdaptiveFrequencyModel m;
  m.Reset();
  std::mt19937 rng(8192);
  std::geometric_distribution<int> skew(0.03);
  int halvings = 0;
  for (int step = 0; step < 30000; ++step) {
    int s = skew(rng) % 256;
    int index = m.FindSymbol(s);
    ASSERT_GE(index, 0);
    uint32_t before = m.total;
    m.CountSymbol(static_cast<uint32_t>(index));
    if (m.total < before) ++halvings;
    ASSERT_LT(m.total, 8192u);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < m.entryCount; ++i) {
      ASSERT_GE(m.entries[i].count, 1);
      if (i > 0) {
        ASSERT_LE(m.entries[i].count, m.entries[i - 1].count) << "order at " << i;
      }
      sum += m.entries[i].count;
    }
    ASSERT_EQ(sum, m.total);
  }
  EXPECT_GE(halvings, 2);
  // Every symbol is still there exactly once.
  for (int s = -1; s < 256; ++s) EXPECT_GE(m.FindSymbol(s), 0) << s;
}

TEST(AdaptiveHuffmanTree, CountingTheFirstSymbolSwapsItWithTheEscape) {
  auto t = NewTree();
  t->AddSymbol(0x41);
  t->IncreaseWeight(t->symbolMap[0x41]);
  // The symbol becomes the second child, the escape the first; root 3.
  ExpectNodes(*t, {{510, 1, 512, kEscape}, {511, 2, 512, Leaf(0x41)}, {512, 3, 0x8000, 510}});
  EXPECT_EQ(t->symbolMap[0x41], 511u);
  EXPECT_EQ(t->escapeIndex, 510u);
  ExpectTreeInvariants(*t);

  // Halving that tree rounds 2 to 1 and 1 to 1 and rebuilds the same shape.
  EXPECT_EQ(t->HalveWeights(), 512u);
  ExpectNodes(*t, {{510, 1, 512, kEscape}, {511, 1, 512, Leaf(0x41)}, {512, 2, 0x8000, 510}});
  EXPECT_EQ(t->freeIndex, 510);
  ExpectTreeInvariants(*t);
}

TEST(AdaptiveFrequencyModel, CountingMatchesAStableSortAndReturnsTheNewIndex) {
  // Reference: after adding one to an entry, a stable sort by descending
  // count in which the counted entry goes in front of the entries whose
  // count it now equals only when they had a lower count before.
  AdaptiveFrequencyModel m;
  m.Reset();
  std::mt19937 rng(3123);
  for (int step = 0; step < 20000; ++step) {
    const uint32_t index = rng() % m.entryCount;
    std::vector<std::pair<int, int>> ref;  // {count, symbol}
    for (uint32_t i = 0; i < m.entryCount; ++i) ref.push_back({m.entries[i].count, m.entries[i].symbol});
    const int symbol = ref[index].second;
    ref[index].first += 1;
    // Moving past strictly lower counts only = stable sort of the others, the
    // counted entry placed before the first entry with a lower count.
    std::pair<int, int> counted = ref[index];
    ref.erase(ref.begin() + index);
    size_t place = 0;
    while (place < index && ref[place].first >= counted.first) ++place;
    ref.insert(ref.begin() + place, counted);
    const uint32_t total = m.total + 1;

    const uint32_t landed = m.CountSymbol(index);
    if (total >= 8192) continue;  // halved: covered elsewhere
    ASSERT_EQ(landed, place);
    ASSERT_EQ(m.entries[landed].symbol, symbol);
    ASSERT_EQ(m.total, total);
    for (uint32_t i = 0; i < m.entryCount; ++i) {
      ASSERT_EQ(m.entries[i].count, ref[i].first) << i;
      ASSERT_EQ(m.entries[i].symbol, ref[i].second) << i;
    }
  }

  // The last of several equal entries moves in front of all entries with the
  // old count, behind those with the new one.
  m.Reset();
  m.entries[0].count = 3;
  m.entries[1].count = 2;
  m.entries[2].count = 2;
  m.total = 257 + 2 + 1 + 1;
  for (uint32_t i = 3; i < 6; ++i) m.entries[i].count = 1;
  const uint32_t landed = m.CountSymbol(5);  // symbol 5: 1 -> 2
  EXPECT_EQ(landed, 3u);
  EXPECT_EQ(m.entries[3].symbol, 5);
  EXPECT_EQ(m.entries[4].symbol, 3);
  EXPECT_EQ(m.entries[2].symbol, 2);
}

TEST(AdaptiveFrequencyModel, RecordsKeepTheCodersStrides) {
  EXPECT_EQ(sizeof(AdaptiveFrequencyModel), 1568u);
  EXPECT_EQ(sizeof(AdaptiveHuffmanTree), 5136u);
  // The spare 258th entry lies before the sub-model.
  EXPECT_EQ(offsetof(AdaptiveFrequencyModel, subModel), 8u + 258u * 4u);
}

TEST(AdaptiveHuffmanTree, CountingAlongTheReadPathMatchesTheParentWalk) {
  // A decoder knows the places its code passed; counting along them must
  // leave every byte of the record as the walk through the parents does,
  // through moves, new symbols, a full tree and halvings.
  auto a = NewTree();
  auto b = NewTree();
  std::mt19937 rng(3123);
  std::geometric_distribution<int> skew(0.03);
  int halvings = 0;
  for (int step = 0; step < 60000; ++step) {
    const uint32_t s = step < 300 ? static_cast<uint32_t>(step) % 256 : static_cast<uint32_t>(skew(rng)) % 256;
    // As a coder counts: the symbol's leaf, or the escape and then a new
    // leaf for it.
    uint32_t leaf = a->symbolMap[s];
    const bool add = leaf == 0x8000;
    if (add) leaf = a->escapeIndex;
    if (leaf != 0x8000) {
      uint16_t path[64];
      uint32_t depth = 0;
      for (uint32_t place = leaf; place != 512; place = a->nodes[place].parent) path[depth++] = static_cast<uint16_t>(place);
      std::reverse(path, path + depth);
      if (a->nodes[512].weight == 0x3FFF) ++halvings;
      a->IncreaseWeightOnPath(path, depth);
      b->IncreaseWeight(leaf);
    }
    if (add) {
      a->AddSymbol(s);
      b->AddSymbol(s);
    }
    ASSERT_EQ(std::memcmp(a.get(), b.get(), sizeof *a), 0) << "step " << step;
  }
  ExpectTreeInvariants(*a);
  EXPECT_GE(halvings, 2);
  EXPECT_EQ(a->freeIndex, 0) << "the tree filled up";
}

}  // namespace kolmo_adaptive_model_test
