// Fixtures and helpers shared by the tests of the old layer's texts.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "zsl/e_string.h"
#include "zsl/zsl_heap.h"

// A test after which the default heap holds as many blocks as before:
// whatever the code under test allocated, it gave back.
class HeapBalancedTest : public ::testing::Test {
 protected:
  void SetUp() override { m_used = zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks; }
  void TearDown() override { EXPECT_EQ(zslHeapGetStatistics(zslGetGlobalHeap()).usedBlocks, m_used); }
  uint32_t m_used = 0;
};

// The contents of the old layer's strings as standard strings.
inline std::u16string Wide(const EWideString& s) { return std::u16string(s.GetString(), s.GetLength()); }
inline std::string Bytes(const EString& s) { return std::string(s.GetString(), s.GetLength()); }
