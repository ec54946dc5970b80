#include "system/s_stream.h"

#include <gtest/gtest.h>

#include <cstring>

#include "system/zsl_stub.h"

namespace {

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
  EXPECT_STREQ(stream->GetClassName(), "MSystem::SInputStream");
  EXPECT_TRUE(stream->IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_FALSE(stream->IsKindOf(&MSystem::SOutputStream::m_RuntimeClass));
  EXPECT_EQ(zsl_cast<MSystem::SInputStream>(static_cast<ZSLObject*>(&in)), stream);
  char buffer[8];
  EXPECT_EQ(stream->Read(buffer, 8), 3u);
}

TEST(SystemStreamTest, AllocatorHooksStartAsTheRunTimes) {
  void* block = zsl_stub_malloc(10);
  ASSERT_NE(block, nullptr);
  block = zsl_stub_relloc(block, 100);
  ASSERT_NE(block, nullptr);
  zsl_stub_free(block);
  zsl_stub_free(nullptr);
  void* fresh = zsl_stub_relloc(nullptr, 16);
  EXPECT_NE(fresh, nullptr);
  zsl_stub_free(fresh);
}

}  // namespace
