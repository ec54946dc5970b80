// Shared by the model file tests: a fixture that also balances the image
// heap, a result as text, a model written to or read from memory, a file
// that fills up, and wide text from a literal.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kolmo/kolmo_signal_helpers.h"
#include "legacy/e3d/e3d_polygon_model.h"
#include "support/heap_balance.h"
#include "zsl/e_memory_file.h"
#include "zsl/e_string.h"
#include "zsl/qln_library.h"

namespace e3d_test {

using FileBytes = std::vector<uint8_t>;

// A result: "0" or "1", else the message it points at.
inline std::string Text(uintptr_t r) { return r > 1 ? reinterpret_cast<const char*>(r) : std::to_string(r); }

// Both heaps, the image heap too, end each test as they began.
class ImageHeapBalancedTest : public HeapBalancedTest {
 protected:
  void SetUp() override {
    kolmoInitializeTransformTables();
    HeapBalancedTest::SetUp();
    m_imageBlocks = zslHeapGetStatistics(qlnGetImageGlobalHeap()).usedBlocks;
  }
  void TearDown() override {
    EXPECT_EQ(zslHeapGetStatistics(qlnGetImageGlobalHeap()).usedBlocks, m_imageBlocks);
    HeapBalancedTest::TearDown();
  }
  uint32_t m_imageBlocks = 0;
};

inline FileBytes Write(E3DPolygonModel& model) {
  EMemoryFile file;
  file.Create(0);
  EXPECT_EQ(Text(model.WriteModelFile(&file)), "0");
  return FileBytes(file.GetBuffer(), file.GetBuffer() + file.GetLength());
}

inline uintptr_t Read(E3DPolygonModel& model, FileBytes bytes) {
  EMemoryFile file;
  file.Attach(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return model.ReadModelFile(&file);
}

// A file that takes only its first `room` bytes.
class FullFile : public EMemoryFile {
 public:
  uint32_t Write(const void* buffer, uint32_t bytes) override {
    const uint32_t at = GetPosition();
    if (at >= room) return 0;
    return EMemoryFile::Write(buffer, bytes < room - at ? bytes : room - at);
  }
  uint32_t room = UINT32_MAX;
};

inline EWideString W(const char16_t* s) { return EWideString(s, int32_t(std::char_traits<char16_t>::length(s))); }

// The data offset of the first record with tag.
inline size_t RecordData(const FileBytes& bytes, const char* tag) {
  for (size_t i = 0; i + 16 <= bytes.size(); ++i)
    if (memcmp(bytes.data() + i, tag, 8) == 0) return i + 16;
  ADD_FAILURE() << "no record " << tag;
  return 0;
}

}  // namespace e3d_test
