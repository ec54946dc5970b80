/*
 * Checks a memory buffer whose length is set explicitly or by a fill, and which cuts writes at
 * that length instead of growing. The tests cover clamped seeks, independent duplicates, access at
 * an offset, and filling from streams or other files, where the return value is the number of
 * bytes obtained.
 */
#include "system/s_byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace s_byte_buffer_test {

using MSystem::SByteBuffer;

// A stream without a length that hands out its bytes a few at a time.
class TrickleIn : public MSystem::SInputStream {
 public:
  explicit TrickleIn(std::string data) : m_data(std::move(data)) {}
  uint32_t Read(void* buffer, uint32_t bytes) override {
    // Handing out at most 7 bytes a call makes a fill of 200000 bytes loop over many short reads;
    // 0 marks the end.
    size_t n = std::min<size_t>({bytes, m_data.size() - m_pos, 7});
    std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return static_cast<uint32_t>(n);
  }

 private:
  std::string m_data;
  size_t m_pos = 0;
};

TEST(SystemByteBufferTest, NewBufferIsEmptyAndWritesNeedALength) {
  SByteBuffer* buffer = new SByteBuffer;
  EXPECT_EQ(buffer->GetLength(), 0u);
  EXPECT_EQ(buffer->GetPosition(), 0u);
  char out[4];
  EXPECT_EQ(buffer->Read(out, 4), 0u);
  EXPECT_EQ(buffer->Write("0123456789", 10), 0u);
  buffer->SetLength(4);
  EXPECT_EQ(buffer->Write("0123456789", 10), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer->GetData()), 4), "0123");
  EXPECT_STREQ(static_cast<MSystem::SFileOpener*>(buffer)->GetClassName(), "MSystem::SByteBuffer");
  delete buffer;
  delete new SByteBuffer;  // never held bytes
}

TEST(SystemByteBufferTest, SeeksClampAndDuplicatesCopy) {
  SByteBuffer buffer;
  buffer.SetLength(100);
  struct Case {
    int64_t distance;
    int32_t method;
    uint64_t position;
  };
  // Cases run in order, as method 1 starts from the previous result: 95 - 200 clamps to 0. The
  // INT64 extremes check that the sum does not overflow.
  const Case cases[] = {{150, 0, 100}, {-5, 2, 95}, {-200, 1, 0}, {INT64_MIN, 1, 0}, {INT64_MAX, 2, 100}};
  for (const Case& c : cases) EXPECT_EQ(buffer.Seek(c.distance, c.method), c.position);
  buffer.Seek(10, 0);
  ASSERT_EQ(buffer.Write("abc", 3), 3u);
  MSystem::SFileInterface* copy = buffer.Duplicate();
  EXPECT_EQ(copy->GetPosition(), 13u);
  EXPECT_EQ(copy->GetLength(), 100u);
  copy->Seek(10, 0);
  char out[3];
  EXPECT_EQ(copy->Read(out, 3), 3u);
  EXPECT_EQ(std::string(out, 3), "abc");
  delete copy;
  // Cuts at 13, the position after writing 3 bytes at 10; seeking in the copy did not move it.
  EXPECT_EQ(buffer.SetEndOfFile(), 0);
  EXPECT_EQ(buffer.GetLength(), 13u);
  EXPECT_EQ(buffer.ReadAt(11, out, 5), 2u);
  EXPECT_EQ(buffer.ReadAt(13, out, 5), 0u);
  // Only offset 12 lies below the length of 13, so one of the two bytes is taken.
  EXPECT_EQ(buffer.WriteAt(12, "XY", 2), 1u);
  EXPECT_EQ(buffer.GetPosition(), 13u);
}

TEST(SystemByteBufferTest, FillsFromStreamsAndFiles) {
  std::string data(200000, 'q');
  data[5] = 'z';
  SByteBuffer buffer;
  TrickleIn all(data);
  EXPECT_EQ(buffer.ReadFrom(&all), 200000);
  EXPECT_EQ(buffer.GetLength(), 200000u);
  EXPECT_EQ(buffer.GetData()[5], 'z');
  TrickleIn some(data);
  EXPECT_EQ(buffer.ReadFrom(&some, 10), 10);
  EXPECT_EQ(buffer.GetLength(), 10u);
  TrickleIn text(std::string("line one\x1A" "after", 14));
  // Stops before the 0x1A byte and leaves it out of the count.
  EXPECT_EQ(buffer.ReadTextFrom(&text), 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.GetData()), 8), "line one");

  SByteBuffer source;
  source.SetLength(5);
  source.Write("hello", 5);
  // Filling starts at the source's current position, which the write left at the end.
  source.Seek(0, 0);
  SByteBuffer target;
  EXPECT_EQ(target.ReadFromFile(&source), 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(target.GetData()), 5), "hello");
  EXPECT_EQ(target.GetPosition(), 0u);
  SByteBuffer empty;
  EXPECT_EQ(target.ReadFromFile(&empty), 0);
  EXPECT_EQ(target.GetLength(), 0u);
  // A short read leaves the requested length.
  source.Seek(3, 0);
  // From position 3 of 5 only two bytes remain, so the result, not the length, tells how many are
  // valid.
  EXPECT_EQ(target.ReadFromFile(&source, 4), 2);
  EXPECT_EQ(target.GetLength(), 4u);
}

}  // namespace
