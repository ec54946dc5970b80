#include "system/mcl_md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using MirelCL::MD5Context;

std::string Text(const MSystem::SString& s) {
  std::string out;
  for (const char16_t* p = s.GetString(); *p; ++p) out += char(*p);
  return out;
}

TEST(MD5Context, Rfc1321Vectors) {
  struct Case {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) {
    MD5Context md5;
    md5.Update(c.message, uint32_t(std::strlen(c.message)));
    md5.Finish();
    EXPECT_EQ(Text(md5.GetDigestText()), c.digest) << c.message;

    // Fed one byte at a time, across block edges, the result is the same.
    md5.Reset();
    for (const char* p = c.message; *p; ++p) md5.Update(p, 1);
    md5.Finish();
    EXPECT_EQ(Text(md5.GetDigestText()), c.digest) << c.message;
  }
}

TEST(MD5Context, PaddingEdges) {
  // 55, 56, 63 and 64 bytes take one or two padding blocks.
  struct Case {
    uint32_t n;
    const char* digest;
  } cases[] = {
      {55, "EF1772B6DFF9A122358552954AD0DF65"},
      {56, "3B0C8AC703F828B04C6C197006D17218"},
      {63, "B06521F39153D618550606BE297466D5"},
      {64, "014842D480B571495A4A0363793F7367"},
  };
  for (const Case& c : cases) {
    std::string message(c.n, 'a');
    uint8_t digest[16];
    MD5Context::Compute(message.data(), c.n, digest);
    MSystem::SString text;
    MD5Context::WriteDigestText(digest, text);
    EXPECT_EQ(Text(text), c.digest) << c.n;
  }
}

}  // namespace
