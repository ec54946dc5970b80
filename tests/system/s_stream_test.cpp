/*
 * Checks the stream base classes through two small subclasses, and the global allocation hooks
 * against the C run time. One subclass delivers short reads and the other reports short writes, so
 * the tests can see that the base class passes such counts on unchanged.
 */
#include "system/s_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "system/s_string.h"
#include "system/s_system.h"
#include "system/zsl_stub.h"

namespace s_stream_test {

class BytesIn : public MSystem::SInputStream {
 public:
  uint32_t Read(void* buffer, uint32_t bytes) override {
    uint32_t n = bytes < 3 ? bytes : 3;
    std::memset(buffer, 'x', n);
    return n;
  }
};

TEST(SystemStreamTest, StreamsAnswerTheirRuntimeClasses) {
  BytesIn in;
  MSystem::SInputStream* stream = &in;
  // BytesIn declares no runtime class of its own, so it answers with that of its base.
  EXPECT_STREQ(stream->GetClassName(), "MSystem::SInputStream");
  EXPECT_TRUE(stream->IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_FALSE(stream->IsKindOf(&MSystem::SOutputStream::m_RuntimeClass));
  EXPECT_EQ(zsl_cast<MSystem::SInputStream>(static_cast<ZSLObject*>(&in)), stream);
  char buffer[8];
  EXPECT_EQ(stream->Read(buffer, 8), 3u);
}

TEST(SystemStreamTest, AllocatorHooksStartAsTheRunTimes) {
  // Outside start-up the hooks are the C run time's own functions, not
  // merely something that hands out memory.
  ASSERT_EQ(MSystem::GetInitializeCount(), 0);
  EXPECT_EQ(zsl_stub_malloc, &std::malloc);
  EXPECT_EQ(zsl_stub_relloc, &std::realloc);
  EXPECT_EQ(zsl_stub_free, &std::free);
  void* block = zsl_stub_malloc(10);
  ASSERT_NE(block, nullptr);
  block = zsl_stub_relloc(block, 100);
  ASSERT_NE(block, nullptr);
  zsl_stub_free(block);
  zsl_stub_free(nullptr);
  // Reallocating null acts as a plain allocation.
  void* fresh = zsl_stub_relloc(nullptr, 16);
  EXPECT_NE(fresh, nullptr);
  zsl_stub_free(fresh);
}



class BytesOut : public MSystem::SOutputStream {
 public:
  std::string written;
  int calls = 0;
  uint32_t Write(const void* data, uint32_t bytes) override {
    ++calls;
    written.append(static_cast<const char*>(data), bytes);
    return bytes > 2 ? bytes - 1 : bytes;  // a short write shows through
  }
};


TEST(SystemStreamTest, WriteTextEncodesAndWritesOnce) {
  BytesOut out;
  // The length -1 takes the text up to its terminator. The encoded text has 1 + 3 = 4 bytes, of
  // which the sink reports 3; the single call shows that the missing byte is not retried.
  EXPECT_EQ(out.WriteText(u"a\u3042", -1, 1), 3u);
  EXPECT_EQ(out.written, "a\xE3\x81\x82");
  EXPECT_EQ(out.calls, 1);
  out.written.clear();
  // Encoding 4 puts a byte order mark before the little-endian UTF-16 text: 2 + 4 = 6 bytes,
  // reported as 5.
  EXPECT_EQ(out.WriteText(MSystem::SString(u"AB"), 4), 5u);
  // The literal is split because A is a hex digit and would otherwise join the \xFE escape.
  EXPECT_EQ(out.written, std::string("\xFF\xFE" "A\0B\0", 6));
  out.written.clear();
  EXPECT_EQ(out.WriteText(u"xyz", 2, 0), 2u);
  EXPECT_EQ(out.written, "xy");
}

}  // namespace s_stream_test
