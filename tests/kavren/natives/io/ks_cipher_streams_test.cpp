// The cipher stream classes over files and over each other.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "folder_script_test.h"
#include "system/s_string.h"

namespace ks_cipher_streams_test {

using natives_test::FolderScriptTest;

// Writes through enciphering streams into files of a fresh folder and reads the data back through
// the matching deciphering streams, all from script. In the round trips both sides are first
// initialised with a text; then the Crypt32 key goes from writer to reader, while the RSA96 public
// key goes from reader to writer. The writer is flushed before the stream below it is closed.
// Results that begin with "!" are messages of raised errors.
class CipherStreamTest : public FolderScriptTest {
 protected:
  int32_t GroupMask() const override { return 0x01 | 0x04; }
};

TEST_F(CipherStreamTest, Crypt32RoundTrip) {
  // An int and a byte make 5 bytes, yet the file has 8, so its length does not tell how much was
  // written. The second reader has the right key but another text and gets a different number:
  // both must match.
  ASSERT_EQ(RunIn("var o = new OutputStream(\"$/c.bin\"); var e = new Encrypt32OutputStream(o); e.initialize(\"pw\"); "
                  "var k = e.generateKey(); e.writeInt(0x12345678); e.writeByte(9); e.flushData(); o.close(); "
                  "var i = new InputStream(\"$/c.bin\"); var d = new Decrypt32InputStream(i); d.initialize(\"pw\"); "
                  "d.setDecryptKey(k); var v = d.readInt(); var b = d.readByte(); "
                  "var j = new InputStream(\"$/c.bin\"); var w = new Decrypt32InputStream(j); w.initialize(\"other\"); "
                  "w.setDecryptKey(k); return \"\" + v + \",\" + b + \",\" + (w.readInt() != 0x12345678) + \",\" + "
                  "new File(\"$/c.bin\").length();"),
            u"305419896,9,true,8");
}

TEST_F(CipherStreamTest, Rsa96RoundTripAndKeyChecks) {
  // The reader is built on an input stream, so an empty file is made for it first. This script
  // checks the key's length and reads nothing back.
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/k.bin\"); o.close(); var i = new InputStream(\"$/k.bin\"); "
                  "var d = new DecryptRSA96InputStream(i); d.initialize(\"pw\"); var key = d.generateKey(); "
                  "var o2 = new OutputStream(\"$/r.bin\"); var e = new EncryptRSA96OutputStream(o2); e.initialize(\"pw\"); "
                  "e.setPublicKey(key); e.writeInt(-5); e.writeUTF(\"hi\"); e.flushData(); o2.close(); "
                  "var i2 = new InputStream(\"$/r.bin\"); d.initialize(\"pw\"); "
                  "return \"\" + key.length();"),
            u"12");
  // The reader's key pair stays in the reader: the same reader object reads
  // what the writer enciphered with its public key.
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/r2.bin\"); o.close(); var i = new InputStream(\"$/r2.bin\"); "
                  "var d = new DecryptRSA96InputStream(i); d.initialize(\"pw\"); var key = d.generateKey(); "
                  "var o2 = new OutputStream(\"$/r2.bin\", true); var e = new EncryptRSA96OutputStream(o2); "
                  "e.initialize(\"pw\"); e.setPublicKey(key); e.writeInt(-5); e.writeUTF(\"hi\"); e.flushData(); "
                  "o2.close(); return \"\" + d.readInt() + d.readUTF();"),
            u"-5hi");
  // 11 bytes are one short of a public key. The writer has no stream below it, and the error is
  // still the one about the key.
  EXPECT_EQ(Run(u"var e = new EncryptRSA96OutputStream(null); ArrayBuffer a = new ArrayBuffer(11); "
                u"Uint8Pointer p = new Uint8Pointer(1); p = a; e.setPublicKey(p);"),
            u"!EncryptRSA96OutputStream.setPublicKey の引数が不正です");
}

// A key pair needs the exponent "initialize" derives: before it the
// reader answers null at once (the draw looked for ever for an inverse of
// 0); after it, with any text, 12 bytes.
TEST_F(CipherStreamTest, Rsa96KeyOnlyAfterInitialize) {
  // The first column is put between opening the reader and the final generateKey. The last row
  // shows that a call made too early does no lasting harm: after initialize the same reader gives
  // its 12 bytes.
  const char* const rows[][2] = {
      {"", "true"},
      {"d.initialize(\"pw\");", "12"},
      {"d.initialize(\"\");", "12"},
      {"d.generateKey(); d.initialize(\"pw\");", "12"},
  };
  for (const auto& row : rows) {
    const std::string text = std::string("var o = new OutputStream(\"$/g.bin\"); o.close(); var i = new InputStream(\"$/g.bin\"); "
                                         "var d = new DecryptRSA96InputStream(i); ") +
                             row[0] + " var key = d.generateKey(); i.close(); return key == null ? \"true\" : \"\" + key.length();";
    // The expected text is widened char by char, which holds for ASCII.
    EXPECT_EQ(RunIn(text.c_str()), std::u16string(row[1], row[1] + std::strlen(row[1]))) << row[0];
  }
}

// A Crypt32 stream over an RSA96 stream, and back.
TEST_F(CipherStreamTest, CipherStreamsChain) {
  // Data passes ec, er and o2 on the way out and i, dr and dc on the way back. ec is flushed first
  // so that its last bytes reach er before er is flushed, and o2 is closed last; with er flushed
  // first, those bytes could be left waiting in it. i is opened before the data is written and
  // still reads it.
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/n.bin\"); o.close(); var i = new InputStream(\"$/n.bin\"); "
                  "var dr = new DecryptRSA96InputStream(i); dr.initialize(\"a\"); var key = dr.generateKey(); "
                  "var dc = new Decrypt32InputStream(dr); dc.initialize(\"b\"); "
                  "var o2 = new OutputStream(\"$/n.bin\", true); var er = new EncryptRSA96OutputStream(o2); "
                  "er.initialize(\"a\"); er.setPublicKey(key); var ec = new Encrypt32OutputStream(er); "
                  "ec.initialize(\"b\"); dc.setDecryptKey(ec.generateKey()); ec.writeInt(424242); ec.flushData(); "
                  "er.flushData(); o2.close(); return dc.readInt();"),
            u"424242");
}

// The inner stream closed under a cipher stream: nothing passes any more.
TEST_F(CipherStreamTest, AClosedInnerStreamTakesNothing) {
  // The failure shows at the write itself, not at a later flush.
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/x.bin\"); var e = new Encrypt32OutputStream(o); e.initialize(\"pw\"); "
                  "e.generateKey(); o.close(); e.write(1);"),
            u"!write に失敗しました");
  // The file holds 4 bytes, so -1 comes from the closed stream and not from the end of the data.
  // Reading answers quietly where writing raises an error.
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/x.bin\"); o.writeInt(7); o.close(); var i = new InputStream(\"$/x.bin\"); "
                  "var d = new Decrypt32InputStream(i); d.initialize(\"pw\"); i.close(); return d.read();"),
            u"-1");
}

}  // namespace

namespace ks_cipher_streams_test {

// A cipher stream cannot seek: "skip" says so for every count, where a
// seekable stream answers 0 for 0 and below.
TEST_F(CipherStreamTest, SkipOnAnUnseekableStream) {
  // The second reader is not initialised and its file is empty, yet the error is the same. The
  // plain stream answers 0, 0 and 2, joined to 002; its file holds 4 bytes, enough for the skip of
  // 2.
  const struct {
    const char* script;
    const char16_t* result;
  } cases[] = {
      {"var o = new OutputStream(\"$/s.bin\"); o.writeInt(1); o.close(); var i = new InputStream(\"$/s.bin\"); "
       "var d = new Decrypt32InputStream(i); d.initialize(\"pw\"); return d.skip(2);",
       u"!シークできません"},
      {"var o = new OutputStream(\"$/s.bin\"); o.close(); var i = new InputStream(\"$/s.bin\"); "
       "var d = new Decrypt32InputStream(i); return d.skip(0);",
       u"!シークできません"},
      {"var o = new OutputStream(\"$/s.bin\"); o.writeInt(7); o.close(); var i = new InputStream(\"$/s.bin\"); "
       "return \"\" + i.skip(0) + i.skip(-1) + i.skip(2);",
       u"002"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunIn(c.script), c.result) << c.script;
}

}  // namespace
