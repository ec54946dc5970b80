// Frames compressed by the platform's encoders and decoded again into a
// buffer of exactly the size the decoder asks for, which ends (or starts)
// at a page no one may touch: the scaler's wide stores must stay inside
// the rows, whatever the width. The lossless codec gives the rows back.
#include "platform/video_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/video_encoder.h"
#include "platform/virtual_memory.h"

namespace platform_video_decoder_test {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}

// size bytes placed against an inaccessible page: behind them (atEnd) or
// before them.
class GuardedBuffer {
 public:
  GuardedBuffer(size_t size, bool atEnd) {
    const size_t page = platform::PageSize();
    const size_t body = (size + page - 1) / page * page;
    m_bytes = body + 2 * page;
    m_base = static_cast<uint8_t*>(platform::CommitMemory(m_bytes));
    if (!m_base) return;
    if (!platform::ProtectNoAccess(m_base, page) || !platform::ProtectNoAccess(m_base + page + body, page)) return;
    data = atEnd ? m_base + page + body - size : m_base + page;
  }
  ~GuardedBuffer() {
    if (m_base) platform::ReleaseMemory(m_base, m_bytes);
  }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  uint8_t* data = nullptr;

 private:
  uint8_t* m_base = nullptr;
  size_t m_bytes = 0;
};

size_t Stride(int32_t width) { return size_t((int64_t(width) * 24 + 31) / 32) * 4; }

// A picture of bottom-up 24-bit rows whose every byte tells where it is.
std::vector<uint8_t> Picture(int32_t width, int32_t height) {
  std::vector<uint8_t> rows(Stride(width) * size_t(height), 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width * 3; ++x) rows[size_t(y) * Stride(width) + size_t(x)] = uint8_t(x * 7 + y * 31);
  return rows;
}

TEST(VideoDecoderTest, DecodedRowsStayInsideTheOutput) {
  const uint32_t codecs[] = {FourCC("MJPG"), FourCC("FMP4"), FourCC("FFV1")};
  struct Size {
    int32_t width, height;
  };
  const Size sizes[] = {{1, 1}, {3, 2}, {7, 5}, {13, 9}, {17, 3}, {33, 8}, {2, 17}};
  for (uint32_t fourcc : codecs) {
    for (const Size& s : sizes) {
      for (bool atEnd : {true, false}) {
        SCOPED_TRACE(testing::Message() << std::hex << fourcc << std::dec << " " << s.width << "x" << s.height
                                        << (atEnd ? " guard behind" : " guard before"));
        platform::VideoEncoderSettings settings;
        settings.fourcc = fourcc;
        settings.width = s.width;
        settings.height = s.height;
        platform::VideoEncoder* encoder = platform::OpenVideoEncoder(settings);
        ASSERT_NE(encoder, nullptr);
        const std::vector<uint8_t> rows = Picture(s.width, s.height);
        std::vector<uint8_t> stored;
        bool key = false;
        const bool encoded = platform::EncodeVideoFrame(encoder, rows.data(), 24, Stride(s.width), &stored, &key);
        const std::vector<uint8_t> extra = platform::VideoEncoderExtra(encoder);
        platform::CloseVideoEncoder(encoder);
        ASSERT_TRUE(encoded);
        platform::VideoDecoder* decoder =
            platform::OpenVideoDecoder(fourcc, s.width, s.height, extra.data(), extra.size());
        ASSERT_NE(decoder, nullptr);
        const size_t size = Stride(s.width) * size_t(s.height);
        GuardedBuffer output(size, atEnd);
        ASSERT_NE(output.data, nullptr);
        EXPECT_TRUE(platform::DecodeVideoFrame(decoder, stored.data(), stored.size(), output.data, size));
        if (fourcc == FourCC("FFV1")) {
          for (int32_t y = 0; y < s.height; ++y)
            ASSERT_EQ(std::memcmp(output.data + size_t(y) * Stride(s.width), rows.data() + size_t(y) * Stride(s.width),
                                  size_t(s.width) * 3),
                      0)
                << "row " << y;
        }
        platform::CloseVideoDecoder(decoder);
      }
    }
  }
}

// The encoder reads the caller's bottom-up rows, 24 or 32 bits a pixel,
// from a buffer of exactly the rows' size against an inaccessible page:
// the scaler's wide loads must stay inside them, whatever the width. One
// encoder takes both depths in turn (wider pixels on a second frame).
TEST(VideoEncoderTest, RowsAreReadOnlyInsideTheInput) {
  const uint32_t codecs[] = {FourCC("MJPG"), FourCC("FMP4"), FourCC("FFV1")};
  struct Size {
    int32_t width, height;
  };
  const Size sizes[] = {{1, 1}, {3, 2}, {7, 5}, {13, 9}, {17, 3}, {33, 8}, {2, 17}, {301, 2}};
  for (uint32_t fourcc : codecs) {
    for (const Size& s : sizes) {
      for (bool atEnd : {true, false}) {
        platform::VideoEncoderSettings settings;
        settings.fourcc = fourcc;
        settings.width = s.width;
        settings.height = s.height;
        platform::VideoEncoder* encoder = platform::OpenVideoEncoder(settings);
        ASSERT_NE(encoder, nullptr);
        for (uint32_t bits : {24u, 32u, 24u}) {
          SCOPED_TRACE(testing::Message() << std::hex << fourcc << std::dec << " " << s.width << "x" << s.height << " "
                                          << bits << (atEnd ? " guard behind" : " guard before"));
          const size_t stride = size_t((int64_t(s.width) * bits + 31) / 32) * 4;
          const size_t size = stride * size_t(s.height);
          GuardedBuffer input(size, atEnd);
          ASSERT_NE(input.data, nullptr);
          for (size_t i = 0; i < size; ++i) input.data[i] = uint8_t(i * 13);
          std::vector<uint8_t> stored;
          bool key = false;
          EXPECT_TRUE(platform::EncodeVideoFrame(encoder, input.data, bits, stride, &stored, &key));
          EXPECT_FALSE(stored.empty());
          // Rows shorter than the picture's are refused.
          EXPECT_FALSE(platform::EncodeVideoFrame(encoder, input.data, bits, size_t(s.width) * (bits / 8) - 1,
                                                  &stored, &key));
        }
        platform::CloseVideoEncoder(encoder);
      }
    }
  }
}

}  // namespace
