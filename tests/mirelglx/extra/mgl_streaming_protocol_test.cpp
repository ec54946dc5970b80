#include "common/mirelglx/extra/mgl_streaming_protocol.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "system/mcl_md5.h"

namespace mgl_streaming_protocol_test {

using namespace MirelGL;
using MSystem::SArray;
using MSystem::SString;
using MSystem::SXMLDocument;

std::string Narrow(const SString& s) {
  std::string out;
  for (const char16_t* p = s.GetString(); *p; ++p) out += char(*p);
  return out;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

TEST(StreamingProtocol, MediaPacketLayoutAndCrcMatchZlib) {
  std::mt19937 rng(7);
  for (uint32_t n : {0u, 1u, 17u, 1000u, 4119u}) {
    std::vector<uint8_t> payload(n);
    for (auto& b : payload) b = uint8_t(rng());
    SArray<unsigned char> packet;
    mglBuildStreamMediaPacket(packet, streamPacketVideo, payload.data(), n, 0x0102030405060708ull);
    ASSERT_EQ(packet.GetLength(), n + 24);
    const uint8_t* p = packet.GetData();
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(p[4] | p[5] << 8 | p[6] << 16 | uint32_t(p[7]) << 24, n);
    uint32_t crc = p[8] | p[9] << 8 | p[10] << 16 | uint32_t(p[11]) << 24;
    EXPECT_EQ(crc, uint32_t(crc32(0, payload.data(), n)));
    EXPECT_EQ(p[16], 0x08);
    EXPECT_EQ(p[23], 0x01);
    MGLStreamMediaHeader header;
    const uint8_t* body = nullptr;
    ASSERT_TRUE(mglParseStreamMediaPacket(p, packet.GetLength(), header, &body, true));
    EXPECT_EQ(header.sequence, 0x0102030405060708ull);
    EXPECT_EQ(body, p + 24);
  }
  SArray<unsigned char> ack;
  mglBuildStreamMediaPacket(ack, streamPacketAck, nullptr, 0, 0);
  ASSERT_EQ(ack.GetLength(), 24u);
  for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(ack.GetData()[i], 0) << i;
}

TEST(StreamingProtocol, AcceptRules) {
  std::vector<uint8_t> payload(10, 0x5A);
  SArray<unsigned char> built;
  mglBuildStreamMediaPacket(built, streamPacketSound, payload.data(), 10, 1);
  std::vector<uint8_t> good(built.GetData(), built.GetData() + built.GetLength());
  MGLStreamMediaHeader header;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool checkCRC;
    bool accepted;
  };
  std::vector<uint8_t> shortOne(good.begin(), good.begin() + 23);
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  std::vector<uint8_t> badCrc = good;
  badCrc[30] ^= 1;
  std::vector<uint8_t> hugeLength = good;
  Put32(hugeLength, 4, 0xFFFFFFF0u);
  Case cases[] = {
      {"good", good, true, true},
      {"length 23", shortOne, false, false},
      {"n + 24 mismatch", longer, false, false},
      {"huge n", hugeLength, false, false},
      {"bad CRC checked", badCrc, true, false},
      {"bad CRC unchecked (client)", badCrc, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mglParseStreamMediaPacket(c.bytes.data(), c.bytes.size(), header, nullptr, c.checkCRC), c.accepted)
        << c.name;
  }

  SArray<unsigned char> login;
  mglBuildStreamLoginDatagram(login, u"AAAABBBBCCCCDDDD");
  std::vector<uint8_t> datagram(login.GetData(), login.GetData() + login.GetLength());
  SXMLDocument document;
  EXPECT_TRUE(mglParseStreamCommandDatagram(datagram.data(), datagram.size(), document));
  EXPECT_FALSE(mglParseStreamCommandDatagram(datagram.data(), 7, document));
  std::vector<uint8_t> extra = datagram;
  extra.push_back(' ');
  EXPECT_FALSE(mglParseStreamCommandDatagram(extra.data(), extra.size(), document)) << "m + 8 mismatch";
  std::vector<uint8_t> flipped = datagram;
  flipped.back() ^= 0x20;
  EXPECT_FALSE(mglParseStreamCommandDatagram(flipped.data(), flipped.size(), document)) << "bad CRC";
}

TEST(StreamingProtocol, CommandXmlRoundTrips) {
  SArray<unsigned char> datagram;
  mglBuildStreamLoginDatagram(datagram, u"q+/9AAAABBBBCCCC");
  const char* text = reinterpret_cast<const char*>(datagram.GetData()) + 8;
  EXPECT_EQ(std::string(text, 40), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n");
  SXMLDocument document;
  ASSERT_TRUE(mglParseStreamCommandDatagram(datagram.GetData(), datagram.GetLength(), document));
  SXMLDocument* root = mglStreamCommandsRoot(document);
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->GetChildCount(), 1u);
  EXPECT_EQ(Narrow(root->GetChildAt(0)->GetTagName()), "login");
  EXPECT_EQ(Narrow(root->GetChildAt(0)->GetAttrString(u"token", u"")), "q+/9AAAABBBBCCCC");

  for (uint64_t id : {1ull, 0xABCull, 0xFFFFFFFFFFFFFFFFull}) {
    mglBuildStreamSentSoundDatagram(datagram, id);
    ASSERT_TRUE(mglParseStreamCommandDatagram(datagram.GetData(), datagram.GetLength(), document));
    root = mglStreamCommandsRoot(document);
    ASSERT_NE(root, nullptr);
    SString idText = root->GetChildAt(0)->GetAttrString(u"id", u"");
    uint64_t back = 0;
    ASSERT_TRUE(mglParseStreamSoundId(idText, &back));
    EXPECT_EQ(back, id);
    if (id == 0xABC) { EXPECT_EQ(Narrow(idText), "ABC"); }
  }
  uint64_t v;
  EXPECT_FALSE(mglParseStreamSoundId(SString(u"abc"), &v));
  EXPECT_FALSE(mglParseStreamSoundId(SString(u""), &v));
  EXPECT_FALSE(mglParseStreamSoundId(SString(u"0x10"), &v));
  EXPECT_FALSE(mglParseStreamSoundId(SString(u"10000000000000000"), &v));
}

TEST(StreamingProtocol, LoginDigest) {
  const uint8_t nonce[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // The digest of "secret" followed by the nonce bytes.
  std::vector<uint8_t> message = {'s', 'e', 'c', 'r', 'e', 't'};
  message.insert(message.end(), nonce, nonce + 12);
  uint8_t expected[16];
  MirelCL::MD5Context::Compute(message.data(), uint32_t(message.size()), expected);
  SString expectedText;
  MirelCL::MD5Context::WriteDigestText(expected, expectedText);
  char digest[33];
  mglStreamPassDigest(u"secret", nonce, digest);
  EXPECT_EQ(std::string(digest), Narrow(expectedText));
  EXPECT_EQ(std::string(digest), "3A600816112D72408D2C867B7DCEC38A") << "MD5(\"secret\" + 00..0B)";

  // Empty password: the digest of the nonce alone.
  uint8_t nonceOnly[16];
  MirelCL::MD5Context::Compute(nonce, 12, nonceOnly);
  SString nonceText;
  MirelCL::MD5Context::WriteDigestText(nonceOnly, nonceText);
  mglStreamPassDigest(u"", nonce, digest);
  EXPECT_EQ(std::string(digest), Narrow(nonceText));

  // Each UTF-16 unit on its own: U+3042 is E3 81 82.
  std::vector<uint8_t> kana = {0xE3, 0x81, 0x82};
  kana.insert(kana.end(), nonce, nonce + 12);
  MirelCL::MD5Context::Compute(kana.data(), uint32_t(kana.size()), expected);
  MirelCL::MD5Context::WriteDigestText(expected, expectedText);
  mglStreamPassDigest(u"\u3042", nonce, digest);
  EXPECT_EQ(std::string(digest), Narrow(expectedText));
}

TEST(StreamingProtocol, GreetingAndPassLine) {
  MGLStreamNonce nonce;
  mglMakeStreamNonce(nonce);
  SString greeting = mglStreamGreetingLine(nonce);
  std::string g = Narrow(greeting);
  ASSERT_EQ(g.size(), 10u + 16u + 1u);
  EXPECT_EQ(g.substr(0, 10), "100 hello ");
  EXPECT_EQ(g.back(), '\n');
  uint8_t decoded[12];
  ASSERT_TRUE(mglDecodeStreamNonce(nonce.text, decoded));
  EXPECT_EQ(std::memcmp(decoded, nonce.bytes, 12), 0);
  EXPECT_FALSE(mglDecodeStreamNonce(u"short", decoded));
  EXPECT_FALSE(mglDecodeStreamNonce(u"AAAAAAAAAAAAAAA*", decoded));

  SString pass = mglStreamPassLine(u"pw", nonce.bytes);
  std::string line = Narrow(pass);
  ASSERT_EQ(line.size(), 5u + 32u + 1u);
  line.pop_back();
  EXPECT_TRUE(mglCheckStreamPassLine(Wide(line).c_str(), u"pw", nonce.bytes));
  EXPECT_FALSE(mglCheckStreamPassLine(Wide(line).c_str(), u"pW", nonce.bytes));
  std::string lower = line;
  for (size_t i = 5; i < lower.size(); ++i) lower[i] = char(std::tolower(lower[i]));
  if (lower != line) { EXPECT_FALSE(mglCheckStreamPassLine(Wide(lower).c_str(), u"pw", nonce.bytes)); }
  EXPECT_FALSE(mglCheckStreamPassLine(Wide(line + "0").c_str(), u"pw", nonce.bytes));
  EXPECT_FALSE(mglCheckStreamPassLine(Wide(line.substr(0, line.size() - 1)).c_str(), u"pw", nonce.bytes));
  EXPECT_FALSE(mglCheckStreamPassLine(Wide("pass").c_str(), u"pw", nonce.bytes));
  EXPECT_FALSE(mglCheckStreamPassLine(Wide("login " + line.substr(5)).c_str(), u"pw", nonce.bytes));
  EXPECT_FALSE(mglCheckStreamPassLine(Wide(line + " extra").c_str(), u"pw", nonce.bytes));
}

TEST(StreamingProtocol, CommandLineDefaults) {
  MGLStreamCommandLine line;
  line.Parse(u"begin_sound freq=44100");
  MGLStreamSoundParams sound = mglStreamSoundParams(line);
  EXPECT_EQ(sound.frequency, 44100);
  EXPECT_EQ(sound.channels, 2);
  EXPECT_EQ(sound.rate, 40000);
  EXPECT_EQ(sound.buffer, 1024);
  line.Parse(u"begin_sound ch=1 rate=8000 buf=0 bogus=5 junk");
  sound = mglStreamSoundParams(line);
  EXPECT_EQ(sound.frequency, 22050);
  EXPECT_EQ(sound.channels, 1);
  EXPECT_EQ(sound.rate, 8000);
  EXPECT_EQ(sound.buffer, 1024);

  struct Scale {
    const char16_t* text;
    int32_t scale;
  } scales[] = {{u"video_scale scale=7", 1}, {u"video_scale scale=0", 0}, {u"video_scale", -1},
                {u"video_scale scale=x", -1}};
  for (const Scale& s : scales) {
    line.Parse(s.text);
    EXPECT_TRUE(line.Is(u"video_scale"));
    EXPECT_EQ(mglStreamVideoScale(line), s.scale);
  }
  line.Parse(u"update_video_dct");
  EXPECT_FALSE(line.Has(u"index"));
  line.Parse(u"mouse_event code=6");
  EXPECT_EQ(line.Get(u"delta", 99), 0);
  line.Parse(u"Begin_sound");
  EXPECT_FALSE(line.Is(u"begin_sound"));

  ASSERT_NE(mglFindStreamReply(u"update_video_dct"), nullptr);
  EXPECT_STREQ(mglFindStreamReply(u"update_video_dct")->failure, "900 failed to update DCT param.");
  EXPECT_STREQ(mglFindStreamReply(u"video_scale")->success, "100 successed to update video scale.");
  EXPECT_EQ(mglFindStreamReply(u"mouse_move"), nullptr);

  struct Result {
    const char* line;
    bool complete;
    int32_t result;
  } results[] = {{"100 successed.", true, 0}, {"900 failed.", true, 1}, {"999 bye", true, 3},
                 {"hello", true, 3},          {"100", false, 4}};
  for (const Result& r : results) EXPECT_EQ(mglStreamReplyResult(r.line, r.complete), r.result) << r.line;
}

TEST(StreamingProtocol, TableLineListsAndReport) {
  int32_t table[64];
  for (int i = 0; i < 64; ++i) table[i] = i * 3 - 5;
  std::string text = Narrow(mglStreamQuantTableLine(table));
  EXPECT_EQ(text.substr(0, 8), "-5 -2 1 ");
  EXPECT_EQ(text.substr(text.size() - 2), " \n");
  int32_t back[64];
  for (int& v : back) v = 32;
  EXPECT_EQ(mglParseStreamQuantTableLine(Wide(text).c_str(), back), 64u);
  EXPECT_EQ(std::memcmp(back, table, sizeof(table)), 0);
  for (int& v : back) v = 32;
  EXPECT_EQ(mglParseStreamQuantTableLine(u"1 2 3", back), 3u);
  EXPECT_EQ(back[2], 3);
  EXPECT_EQ(back[3], 32);

  EXPECT_EQ(Narrow(mglStreamDisplayLine(2)), "Display #2");
  EXPECT_EQ(Narrow(mglStreamWindowLine(u"Title\nsecond")), "Window: Title");
  EXPECT_EQ(Narrow(mglTrimStreamListLine(u"Window: x \r\t")), "Window: x");

  uint8_t bitmap[2] = {0, 0};
  mglStreamBitmapSet(bitmap, 2, 0);
  mglStreamBitmapSet(bitmap, 2, 9);
  mglStreamBitmapSet(bitmap, 2, 16);  // past the end: ignored
  EXPECT_EQ(bitmap[0], 0x80);
  EXPECT_EQ(bitmap[1], 0x40);
  EXPECT_TRUE(mglStreamBitmapTest(bitmap, 2, 9));
  EXPECT_FALSE(mglStreamBitmapTest(bitmap, 2, 99));
  SArray<unsigned char> report;
  mglBuildStreamReceptionReport(report, 1234, 56, bitmap, 2);
  std::string r(reinterpret_cast<const char*>(report.GetData()), report.GetLength());
  EXPECT_EQ(r, std::string("frame_rate bytes=1234 duration=56 req_iblock=2\n\x80\x40", 49));
}

TEST(StreamingProtocol, CursorAndSoundPayloads) {
  MGLStreamCursor cursor;
  cursor.x = -3, cursor.y = 7, cursor.flags = kStreamCursorVisible | kStreamCursorImage;
  cursor.handle = 5, cursor.width = 2, cursor.height = 2, cursor.hotX = 1;
  std::vector<uint8_t> payload(32 + 16, 0xEE);
  mglWriteStreamCursor(payload.data(), cursor);
  MGLStreamCursor back;
  const uint8_t* image = nullptr;
  ASSERT_TRUE(mglReadStreamCursor(payload.data(), payload.size(), back, &image));
  EXPECT_EQ(back.x, -3);
  EXPECT_EQ(image, payload.data() + 32);
  EXPECT_FALSE(mglReadStreamCursor(payload.data(), payload.size() - 1, back, &image)) << "image cut";
  cursor.width = 0x40000000, cursor.height = 0x40000000;
  mglWriteStreamCursor(payload.data(), cursor);
  EXPECT_FALSE(mglReadStreamCursor(payload.data(), payload.size(), back, &image)) << "size overflow";

  uint8_t sound[48] = {};
  MGLStreamSoundBlock block;
  block.flags = kStreamSoundLeadBlock, block.frames = 1024;
  mglWriteStreamSoundBlock(sound, block);
  EXPECT_EQ(sound[0], 1);
  EXPECT_EQ(sound[5], 4);
  size_t offset = 0;
  ASSERT_TRUE(mglReadStreamSoundBlock(sound, 48, block, &offset));
  EXPECT_EQ(offset, 48u);
  EXPECT_FALSE(mglReadStreamSoundBlock(sound, 47, block, &offset));
}

}  // namespace
