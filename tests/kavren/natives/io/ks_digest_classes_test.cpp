// "CRC32Context", "MD5DigestContext" and "Randomizer" from script.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <zlib.h>

#include <random>
#include <string>

#include "../natives_test_support.h"
#include "kavren/natives/io/ks_digest_classes.h"
#include "kavren/ks_array_buffer.h"
#include "kavren/natives/ks_native_frame.h"

namespace ks_digest_classes_test {

using natives_test::NativesMachineTest;

// Checks the checksum, digest and random number classes from script with fixed answers, then the
// first two against zlib and OpenSSL. Data goes in through stream as a pointer and a byte count,
// in one or more pieces; the CRC can be read between pieces, while the MD5 digest needs flush
// first. One test uses the native objects directly to see what a duplicate carries over. The last
// fills a buffer from C++, lets a script and the C++ libraries work on the same bytes, and
// compares the results as text.
class DigestClassTest : public NativesMachineTest {
 protected:
  int32_t GroupMask() const override { return 0x04; }
};

// A Uint8Pointer p over the bytes of the text t (ASCII).
constexpr char16_t kBytes[] =
    u"function bytes(t) { ArrayBuffer a = new ArrayBuffer(t.length()); Uint8Pointer p = new Uint8Pointer(1); p = a; "
    u"for (var i = 0; i < t.length(); i++) p[i] = t.charCodeAt(i); return p; } ";

TEST_F(DigestClassTest, Crc32) {
  // 3421780262 is 0xCBF43926, the well-known CRC-32 check value of "123456789". The second row
  // reaches it in two pieces with a read in between, so getCRC32 does not end the sum. A count of
  // 0 is accepted with a valid pointer but not with null, and 3 bytes from a 2-byte buffer are
  // refused.
  const kavren_test::ScriptCase cases[] = {
      {u"var c = new CRC32Context(); c.stream(bytes(\"123456789\"), 9); return c.getCRC32();", u"3421780262"},
      {u"var c = new CRC32Context(); c.stream(bytes(\"1234\"), 4); var mid = c.getCRC32(); c.stream(bytes(\"56789\"), 5); "
       u"return \"\" + (mid != 0) + \",\" + c.getCRC32() + \",\" + new CRC32Context().getCRC32();",
       u"true,3421780262,0"},
      {u"return new CRC32Context().getCRC32();", u"0"},
      {u"var c = new CRC32Context(); c.stream(bytes(\"12\"), 0); return c.getCRC32();", u"0"},
      {u"var c = new CRC32Context(); c.stream(bytes(\"12\"), -1);", u"!stream 引数が無効なポインタ、又は範囲です"},
      {u"var c = new CRC32Context(); c.stream(bytes(\"12\"), 3);", u"!stream 引数が無効なポインタ、又は範囲です"},
      {u"var c = new CRC32Context(); c.stream(null, 0);", u"!stream 引数が無効なポインタ、又は範囲です"},
      {u"var o = new Object(); o.f = new CRC32Context().getCRC32; return o.f();",
       u"!this が CRC32Context ではありません"},
  };
  std::u16string prefix = kBytes;
  // Each script gets the helper function in front; the length of the row's own text labels it in
  // the message.
  for (const auto& c : cases) EXPECT_EQ(Run((prefix + c.text).c_str()), c.result) << std::u16string(c.text).size();
}

TEST_F(DigestClassTest, Md5) {
  // Without flush the three bytes wait for a full 64-byte block, so the digest still shows MD5's
  // starting state. After flush, "abc" gives 0x90 = 144 as its first byte and 0x72 = 114 as its
  // last. getDigest needs room for 16 bytes and refuses a pointer with 5 behind it.
  const kavren_test::ScriptCase cases[] = {
      {u"var m = new MD5DigestContext(); m.flush(); return m.getDigestHex();", u"D41D8CD98F00B204E9800998ECF8427E"},
      {u"var m = new MD5DigestContext(); m.stream(bytes(\"message digest\"), 14); m.flush(); return m.getDigestHex();",
       u"F96B697D7CB7938D525A2F31AAF161D0"},
      {u"var m = new MD5DigestContext(); m.stream(bytes(\"abc\"), 3); return m.getDigestHex();",
       u"0123456789ABCDEFFEDCBA9876543210"},
      {u"var m = new MD5DigestContext(); m.stream(bytes(\"abc\"), 3); m.flush(); Uint8Pointer d = bytes(\"0123456789abcdef\"); "
       u"m.getDigest(d); return \"\" + d[0] + \",\" + d[15];",
       u"144,114"},
      {u"var m = new MD5DigestContext(); m.getDigest(bytes(\"short\"));", u"!getDigest 引数が無効なポインタ、又は範囲です"},
      {u"var m = new MD5DigestContext(); m.stream(bytes(\"abc\"), -3);", u"!stream 引数が無効なポインタ、又は範囲です"},
      // Each new object starts afresh from the class's prototype.
      {u"var m = new MD5DigestContext(); m.stream(bytes(\"abc\"), 3); var d = new MD5DigestContext(); d.flush(); "
       u"return d.getDigestHex();",
       u"D41D8CD98F00B204E9800998ECF8427E"},
  };
  std::u16string prefix = kBytes;
  for (const auto& c : cases) EXPECT_EQ(Run((prefix + c.text).c_str()), c.result) << std::u16string(c.text).size();
}

TEST_F(DigestClassTest, Randomizer) {
  // Equal seeds must give equal series, whatever the limits. In the third row -1 acts as the
  // unsigned limit 4294967295 and 0 as no limit, so the first draw equals the second modulo
  // 4294967295. For randomize one unequal pair out of eight is enough, so a chance match does not
  // fail the row.
  const kavren_test::ScriptCase cases[] = {
      {u"var a = new Randomizer(); var b = new Randomizer(); a.initSeed(7); b.initSeed(7); var same = true; "
       u"for (var i = 0; i < 50; i++) { if (a.quickInt(i * 977) != b.quickInt(i * 977)) same = false; "
       u"if (a.quickFloat(3.5) != b.quickFloat(3.5)) same = false; } return same;",
       u"true"},
      {u"var a = new Randomizer(); a.initSeed(1); var ok = true; for (var i = 0; i < 20; i++) "
       u"{ if (a.quickInt(1) != 0 || a.quickFloat(0) != 0) ok = false; var v = a.quickInt(10); if (v < 0 || v >= 10) ok = false; } "
       u"return ok;",
       u"true"},
      {u"var a = new Randomizer(); var b = new Randomizer(); a.initSeed(3); b.initSeed(3); "
       u"return a.quickInt(-1) == b.quickInt(0) % 4294967295;", u"true"},
      {u"var a = new Randomizer(); var s = false; for (var i = 0; i < 8; i++) if (a.randomize(1000000) != a.randomize(1000000)) s = true; "
       u"return s;",
       u"true"},
      {u"var o = new Object(); o.f = new Randomizer().quickInt; return o.f(3);", u"!this が Randomizer ではありません"},
  };
  ExpectResults(cases, Kavren::RowCount(cases));
}

}  // namespace

namespace ks_digest_classes_test {

// A CRC32Context's duplicate carries its register; an MD5DigestContext's
// and a Randomizer's start afresh.
TEST_F(DigestClassTest, Duplicates) {
  auto* crc = new Kavren::KSCRC32Context(vm->FindClass(u"CRC32Context"));
  crc->GetContext().Update("123456789", 9);
  auto* crcCopy = Kavren::ks_cast<Kavren::KSCRC32Context>(crc->Duplicate(ctx));
  ASSERT_NE(crcCopy, nullptr);
  // Nothing is streamed into the copy, so this value can come from the duplicated register alone.
  EXPECT_EQ(crcCopy->GetContext().GetCRC32(), 0xCBF43926u);
  auto* md5 = new Kavren::KSMD5DigestContext(vm->FindClass(u"MD5DigestContext"));
  md5->GetContext().Update("abc", 3);
  auto* md5Copy = Kavren::ks_cast<Kavren::KSMD5DigestContext>(md5->Duplicate(ctx));
  ASSERT_NE(md5Copy, nullptr);
  // The copy gets no data, so this must give the digest of empty input; had "abc" come along, the
  // text would start with 9001.
  md5Copy->GetContext().Flush();
  MSystem::SString hex;
  md5Copy->GetContext().GetDigestHex(hex);
  EXPECT_EQ(std::u16string(hex.GetString()), u"D41D8CD98F00B204E9800998ECF8427E");
  // new and Duplicate each leave a reference with the test, so all four objects are released.
  for (Kavren::KSObject* o : {static_cast<Kavren::KSObject*>(crc), static_cast<Kavren::KSObject*>(crcCopy),
                              static_cast<Kavren::KSObject*>(md5), static_cast<Kavren::KSObject*>(md5Copy)})
    ctx->ReleaseObject(o);
}

}  // namespace

// zlib's crc32 and OpenSSL's MD5 as oracles of the script classes: 10^3
// inputs of random lengths at random places of a random buffer, each
// streamed in pieces of a varying size.
namespace ks_digest_classes_test {

// The literal 65536 in the script below must stay equal to this. The largest place is 62534 and
// the largest length 3000, so a range ends at 65534 at most, inside the buffer.
constexpr uint32_t kOracleBytes = 1u << 16;

// Writes upper-case digits, the high half of each byte first, because the result is compared with
// getDigestHex char by char.
std::string Md5Hex(const uint8_t* bytes, size_t n) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  EVP_Digest(bytes, n, digest, nullptr, EVP_md5(), nullptr);
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

TEST_F(DigestClassTest, AgreeWithZlibAndOpenSslOnRandomInputs) {
  Kavren::KSObject* value = nullptr;
  {
    // Run gives back text, but here the returned object itself is needed, so the script is
    // compiled and run by hand.
    auto* script = new Kavren::KSScript;
    Kavren::KSSourceParser parser(u"Uint8Pointer p = new Uint8Pointer(1); p = new ArrayBuffer(65536); return p;");
    MSystem::SParserErrorTracer tracer;
    ASSERT_EQ(script->CompileParser(ctx, parser, &tracer), 0);
    Kavren::KSCodeStream stream(script, 0, -1);
    value = ctx->RunCode(stream, nullptr);
    script->Release();
  }
  auto* pointer = Kavren::ks_cast<Kavren::KSTypedArrayPointer>(value ? value->GetObject() : nullptr);
  // Asks for an address with the whole buffer behind it, as the loop below writes all of it.
  uint8_t* bytes = pointer ? pointer->GetAddress(kOracleBytes) : nullptr;
  ASSERT_NE(bytes, nullptr);
  // A fixed seed gives the same bytes in each run, so a difference can be reproduced.
  std::mt19937 rng(2024);
  for (uint32_t i = 0; i < kOracleBytes; ++i) bytes[i] = static_cast<uint8_t>(rng());
  ctx->ReleaseObject(vm->CreateMember(ctx, u"p", value));  // takes the reference over
  // Lengths 0 ... 3000 (the padding edges among them), pieces 1 ... 701.
  const std::u16string result =
      Run(u"var out = \"\"; for (var i = 0; i < 1000; i++) { "
          u"var len = (i * 7919) % 3001; var off = (i * 104729) % 62535; var step = 1 + (i * 31) % 701; "
          u"var c = new CRC32Context(); var m = new MD5DigestContext(); var done = 0; "
          u"while (done < len) { var k = len - done; if (k > step) k = step; Uint8Pointer q = p + (off + done); "
          u"c.stream(q, k); m.stream(q, k); done += k; } m.flush(); "
          u"out += c.getCRC32() + \",\" + m.getDigestHex() + \";\"; } return out;");
  std::string expected;
  for (uint32_t i = 0; i < 1000; ++i) {
    // These formulas must match the ones in the script. For i = 1 the length is 7919 % 3001 = 1917
    // and the place 104729 % 62535 = 42194; the script takes pieces of 1 + 31 = 32 bytes, 59 full
    // ones and one of 29. For i = 0 the length is 0 and nothing is streamed.
    const uint32_t len = (i * 7919) % 3001;
    const uint32_t off = (i * 104729) % 62535;
    // The range goes in at once here, so equal texts also show that cutting it into pieces changes
    // nothing. The inner crc32 call with a null pointer gives zlib's start value.
    expected += std::to_string(crc32(crc32(0, nullptr, 0), bytes + off, len)) + "," + Md5Hex(bytes + off, len) + ";";
  }
  // This has to stop the test, since the loop indexes both texts by the size of one.
  ASSERT_EQ(result.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    if (result[i] != char16_t(expected[i])) {
      // Reports the first difference with up to 60 chars before it, instead of two very long
      // texts.
      ADD_FAILURE() << "first difference at " << i << " of " << expected.substr(i < 60 ? 0 : i - 60, 120);
      break;
    }
  }
}

}  // namespace
