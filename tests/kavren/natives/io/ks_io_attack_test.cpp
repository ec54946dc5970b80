// Hostile use of the file and thread classes: streams shared by script
// threads, a stream closed under a reader, threads whose targets change
// while they run.
#include <gtest/gtest.h>

#include <string>

#include "folder_script_test.h"
#include "system/s_date_time.h"
#include "system/s_string.h"

namespace ks_io_attack_test {

using natives_test::FolderScriptTest;

class IoAttackTest : public FolderScriptTest {
 protected:
  int32_t GroupMask() const override { return 0x01 | 0x02 | 0x04; }
};

// Two threads write ints into one stream: every byte arrives, none is
// lost or doubled by the buffer the threads share.
TEST_F(IoAttackTest, TwoThreadsWriteOneStream) {
  EXPECT_EQ(RunIn("class W implements Runnable { var s; var id = 0; function run() { "
                  "  for (var i = 0; i < 3000; i++) s.writeInt(id); } } "
                  "var o = new OutputStream(\"$/w.bin\"); var a = new W(); a.s = o; a.id = 1; "
                  "var b = new W(); b.s = o; b.id = 2; var ta = new Thread(a); var tb = new Thread(b); "
                  "ta.start(); tb.start(); ta.join(); tb.join(); o.close(); "
                  "var i = new InputStream(\"$/w.bin\"); var ones = 0; var twos = 0; "
                  "for (var k = 0; k < 6000; k++) { var v = i.readInt(); if (v == 1) ones++; else if (v == 2) twos++; } "
                  "return \"\" + new File(\"$/w.bin\").length() + \",\" + ones + \",\" + twos;"),
            u"24000,3000,3000");
}

// Two threads read one stream: each int is read once.
TEST_F(IoAttackTest, TwoThreadsReadOneStream) {
  EXPECT_EQ(RunIn("var o = new OutputStream(\"$/r.bin\"); for (var k = 0; k < 4000; k++) o.writeInt(k); o.close(); "
                  "class R implements Runnable { var s; var sum = 0; var n = 0; function run() { "
                  "  for (var i = 0; i < 2000; i++) { sum += s.readInt(); n++; } } } "
                  "var i = new InputStream(\"$/r.bin\"); var a = new R(); a.s = i; var b = new R(); b.s = i; "
                  "var ta = new Thread(a); var tb = new Thread(b); ta.start(); tb.start(); ta.join(); tb.join(); "
                  "return \"\" + (a.n + b.n) + \",\" + (a.sum + b.sum) + \",\" + i.read();"),
            u"4000,7998000,-1");
}

// A stream closed by one thread while another reads and writes through it:
// the reader ends with the stream's receiver text, nothing reaches freed
// memory (ASan) and nothing stays on the heap (the fixture).
TEST_F(IoAttackTest, AStreamClosedWhileAnotherThreadUsesIt) {
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(RunIn("var o = new OutputStream(\"$/c.bin\"); for (var k = 0; k < 5000; k++) o.writeInt(k); o.close(); "
                    "class R implements Runnable { var s; var n = 0; function run() { "
                    "  for (var i = 0; i < 5000; i++) { s.readInt(); s.skip(0); n++; } } } "
                    "class W implements Runnable { var s; function run() { "
                    "  for (var i = 0; i < 5000; i++) s.writeInt(i); } } "
                    "var i = new InputStream(\"$/c.bin\"); var r = new R(); r.s = i; "
                    "var w2 = new OutputStream(\"$/d.bin\"); var w = new W(); w.s = w2; "
                    "var tr = new Thread(r); var tw = new Thread(w); tr.start(); tw.start(); Thread.sleep(2); "
                    "i.close(); w2.close(); tr.join(); tw.join(); return r.n <= 5000;"),
              u"true")
        << round;
  }
}

}  // namespace

namespace ks_io_attack_test {

// The buffered file ends a read at a byte 0x1A (the end-of-text mark of
// text files); binary reads go on past it. Each row writes its values,
// among them bytes 0x1A, and reads them back.
TEST_F(IoAttackTest, BinaryReadsGoPastTheEndOfTextByte) {
  const struct {
    const char* script;
    const char16_t* result;
  } cases[] = {
      {"var o = new OutputStream(\"$/e.bin\"); for (var k = 0; k < 300; k++) o.writeInt(k); o.close(); "
       "var i = new InputStream(\"$/e.bin\"); var bad = -1; "
       "for (var k = 0; k < 300; k++) { int v = i.readInt(); if (v != k && bad < 0) bad = k; } return bad;",
       u"-1"},
      {"var o = new OutputStream(\"$/e.bin\"); o.writeLong(0x1A1A1A1A1A1A1A1A); o.writeShort(0x1A1A); o.close(); "
       "var i = new InputStream(\"$/e.bin\"); return \"\" + (i.readLong() == 0x1A1A1A1A1A1A1A1A) + i.readShort();",
       u"true6682"},
      {"var o = new OutputStream(\"$/e.bin\"); o.writeByte(0x1A); o.writeInt(3); o.writeByte(97); o.writeByte(26); "
       "o.writeByte(98); o.close(); "
       "var i = new InputStream(\"$/e.bin\"); i.readByte(); var s = i.readUTF(); return \"\" + s.length() + s.charCodeAt(1);",
       u"326"},
      {"var o = new OutputStream(\"$/e.bin\"); for (var k = 0; k < 64; k++) o.writeByte(k); o.close(); "
       "var i = new InputStream(\"$/e.bin\"); var b = new byte[64]; var n = i.read(b); return \"\" + n + \",\" + b[63];",
       u"64,63"},
      {"var o = new OutputStream(\"$/e.bin\"); for (var k = 0; k < 64; k++) o.writeByte(k); o.close(); "
       "var i = new InputStream(\"$/e.bin\"); ArrayBuffer a = new ArrayBuffer(64); var n = i.read(a, 0, 64); "
       "Uint8Pointer p = new Uint8Pointer(1); p = a; return \"\" + n + \",\" + p[63];",
       u"64,63"},
      // A cipher stream over such a stream reads its inner bytes whole.
      {"var o = new OutputStream(\"$/e.bin\"); var e = new Encrypt32OutputStream(o); e.initialize(\"pw\"); "
       "var key = e.generateKey(); for (var k = 0; k < 400; k++) e.writeInt(k); e.flushData(); o.close(); "
       "var i = new InputStream(\"$/e.bin\"); var d = new Decrypt32InputStream(i); d.initialize(\"pw\"); "
       "d.setDecryptKey(key); var bad = -1; for (var k = 0; k < 400; k++) { int v = d.readInt(); "
       "if (v != k && bad < 0) bad = k; } return bad;",
       u"-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunIn(c.script), c.result) << c.script;
}

}  // namespace

namespace ks_io_attack_test {

// FileInfo sizes that lie: an entry declared far larger (or negative)
// than what is written into it reads back as what was written.
TEST_F(IoAttackTest, FileInfoSizesThatLie) {
  EXPECT_EQ(RunIn("function info(name, attr, n) { var f = new QivFileArchiver.FileInfo(); f.strFilename = name; "
                  "  f.nAttribute = attr; f.nEncodeType = 0; f.nBytes = n; return f; } "
                  "var raf = new RandomAccessFile(\"$/l.qiv\", \"rw\"); var q = new QivFileArchiver(); "
                  "QivFileArchiver.FileInfo[] root = new QivFileArchiver.FileInfo[2]; "
                  "root[0] = info(\"big\", 0, 0x7FFFFFFFFFFF); root[1] = info(\"neg\", 0, -5); "
                  "var ok = q.createArchive(raf, root); "
                  "ok = ok && q.descendFile(\"big\"); q.writeByte(1); q.writeByte(2); q.writeByte(3); ok = ok && q.ascendFile(); "
                  "ok = ok && q.descendFile(\"neg\"); q.writeByte(4); ok = ok && q.ascendFile(); q.close(); raf = null; "
                  "var r = new RandomAccessFile(\"$/l.qiv\", \"r\"); var a = new QivFileArchiver(); a.openArchive(r); r = null; "
                  "var got = a.descendFile(\"big\"); var i = a.getCurrentFileInfo(); var b = new byte[16]; var n = a.read(b); "
                  "a.ascendFile(); var got2 = a.descendFile(\"neg\"); var j = a.getCurrentFileInfo(); var m = a.read(b); "
                  "return \"\" + ok + got + i.nBytes + \",\" + n + \",\" + got2 + j.nBytes + \",\" + m;"),
            u"truetrue3,3,true1,1");
}

}  // namespace

namespace ks_io_attack_test {

// A thread that waits for itself, and one that waits for a thread that
// waits for it: a reset still ends both at once.
TEST_F(IoAttackTest, ThreadsWaitingForThemselvesEndAtAReset) {
  EXPECT_EQ(RunIn("class S implements Runnable { function run() { Thread.currentThread().join(); } } "
                  "class P implements Runnable { var other; function run() { other.join(); } } "
                  "new Thread(new S()).start(); var p = new P(); var q = new P(); var tp = new Thread(p); "
                  "var tq = new Thread(q); p.other = tq; q.other = tp; tp.start(); tq.start(); Thread.sleep(20); "
                  "return 1;"),
            u"1");
  delete ctx;
  ctx = nullptr;
  // A wait for the joining threads would last for ever: the reset returns
  // with none of them left.
  vm->Reset();
  EXPECT_EQ(vm->GetFirstThread(), nullptr);
}

}  // namespace

namespace ks_io_attack_test {

// Two threads print objects whose toString writes into the other thread's
// stream: formatting runs outside the stream's lock, so neither waits for
// the other for ever.
TEST_F(IoAttackTest, PrintfOfObjectsThatWriteToTheOtherStream) {
  EXPECT_EQ(RunIn("class T { var s; function toString() { s.writeByte(49); return \"t\"; } } "
                  "class P implements Runnable { var out; var obj; var done = false; function run() { "
                  "  for (var i = 0; i < 300; i++) out.printf(\"%s\", obj); done = true; } } "
                  "var o1 = new OutputStream(\"$/p1.txt\"); var o2 = new OutputStream(\"$/p2.txt\"); "
                  "var t1 = new T(); t1.s = o2; var t2 = new T(); t2.s = o1; "
                  "var a = new P(); a.out = o1; a.obj = t1; var b = new P(); b.out = o2; b.obj = t2; "
                  "var ta = new Thread(a); var tb = new Thread(b); ta.start(); tb.start(); ta.join(5000); tb.join(5000); "
                  "var ok = a.done && b.done; o1.close(); o2.close(); "
                  "var n1 = new File(\"$/p1.txt\").length(); var n2 = new File(\"$/p2.txt\").length(); "
                  "return \"\" + ok + (n1 == n2) + (n1 >= 600);"),
            u"truetruetrue");
}

}  // namespace

namespace ks_io_attack_test {

// The inner stream of a cipher stream closed by one thread while another
// reads and writes through the cipher stream: the bridge's pin keeps the
// inner file for the call in progress, later calls pass nothing.
TEST_F(IoAttackTest, AnInnerStreamClosedWhileACipherStreamUsesIt) {
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(RunIn("var o = new OutputStream(\"$/i.bin\"); var e = new Encrypt32OutputStream(o); e.initialize(\"pw\"); "
                    "var key = e.generateKey(); for (var k = 0; k < 4000; k++) e.writeInt(k); e.flushData(); o.close(); "
                    "class R implements Runnable { var d; var n = 0; function run() { "
                    "  for (var i = 0; i < 4000; i++) { d.readInt(); n++; } } } "
                    "class W implements Runnable { var e; function run() { for (var i = 0; i < 4000; i++) e.writeInt(i); } } "
                    "var i = new InputStream(\"$/i.bin\"); var d = new Decrypt32InputStream(i); d.initialize(\"pw\"); "
                    "d.setDecryptKey(key); var r = new R(); r.d = d; "
                    "var o2 = new OutputStream(\"$/j.bin\"); var e2 = new Encrypt32OutputStream(o2); e2.initialize(\"pw\"); "
                    "var w = new W(); w.e = e2; var tr = new Thread(r); var tw = new Thread(w); tr.start(); tw.start(); "
                    "Thread.sleep(2); i.close(); o2.close(); tr.join(); tw.join(); return r.n <= 4000;"),
              u"true")
        << round;
  }
}

}  // namespace

namespace ks_io_attack_test {

// Offsets and lengths near the 64-bit limit, whose sum wraps, and ones
// above 2^32 that a 32-bit read turns into small numbers: each is out of
// range, for every form of "read" and "write"; nothing is written.
TEST_F(IoAttackTest, OffsetsAndLengthsThatWrapAreOutOfRange) {
  struct Case {
    const char* call;
    const char16_t* result;
  };
  const Case cases[] = {
      {"i.read(b, 4611686018427387904, 4611686018427387904)", u"!read 引数の指標が範囲外です"},
      {"i.read(b, 2, 9223372036854775807)", u"!read 引数の指標が範囲外です"},
      {"i.read(p, 4611686018427387904, 4611686018427387904)", u"!read 引数の指標が範囲外です"},
      {"o.write(b, 4611686018427387904, 4611686018427387904)", u"!write 引数の指標が範囲外です"},
      {"o.write(p, 9223372036854775807, 9223372036854775807)", u"!write 引数の指標が範囲外です"},
      {"i.read(a, 4294967296, 4)", u"!read 引数の指標が範囲外です"},
      {"i.read(a, 0, 4294967300)", u"!read 引数の指標が範囲外です"},
      {"o.write(a, 4294967296, 4)", u"!write 引数の指標が範囲外です"},
      {"i.read(b, 1, 3)", u"3"},
  };
  for (const Case& c : cases) {
    const std::string script = std::string("var o = new OutputStream(\"$/w.bin\"); o.writeInt(67305985); o.close(); "
                                           "var i = new InputStream(\"$/w.bin\"); o = new OutputStream(\"$/x.bin\"); "
                                           "var b = new ArrayBuffer(4); var a = new byte[4]; "
                                           "Uint8Pointer p = new Uint8Pointer(1); p = b; return ") +
                               c.call + ";";
    const std::u16string got = RunIn(script);
    EXPECT_EQ(got, c.result) << c.call;
  }
  EXPECT_EQ(RunIn("return new File(\"$/x.bin\").length();"), u"0");
}

}  // namespace

namespace ks_io_attack_test {

// Two script threads stream odd pieces of the same bytes into one digest
// (and read it between): the pending block is never torn, and
// as the pieces are alike the digest is that of all of them in a row.
TEST_F(IoAttackTest, TwoThreadsStreamIntoOneDigest) {
  const std::string fill =
      "ArrayBuffer a = new ArrayBuffer(61); Uint8Pointer p = new Uint8Pointer(1); p = a; "
      "for (var i = 0; i < 61; i++) p[i] = i * 7; ";
  const std::u16string alone = RunIn(fill +
                                     "var m = new MD5DigestContext(); var c = new CRC32Context(); "
                                     "for (var k = 0; k < 3000; k++) { m.stream(p, 61); c.stream(p, 61); } "
                                     "return m.getDigestHex() + \",\" + c.getCRC32();");
  const std::u16string shared =
      RunIn("class S implements Runnable { var m; var c; function run() { "
            "  ArrayBuffer a = new ArrayBuffer(61); Uint8Pointer p = new Uint8Pointer(1); p = a; "
            "  for (var i = 0; i < 61; i++) p[i] = i * 7; "
            "  for (var k = 0; k < 1500; k++) { m.stream(p, 61); c.stream(p, 61); "
            "    if (k % 100 == 0) m.getDigestHex(); } } } "
            "var m = new MD5DigestContext(); var c = new CRC32Context(); "
            "var s1 = new S(); s1.m = m; s1.c = c; var s2 = new S(); s2.m = m; s2.c = c; "
            "var t1 = new Thread(s1); var t2 = new Thread(s2); t1.start(); t2.start(); t1.join(); t2.join(); "
            "return m.getDigestHex() + \",\" + c.getCRC32();");
  EXPECT_EQ(shared, alone);
  EXPECT_EQ(alone.size(), 32u + 1u + 10u) << std::string(alone.begin(), alone.end());
}

}  // namespace

namespace ks_io_attack_test {

// "setLength" with a length the file cannot take (negative, beyond what
// a seek reaches) keeps every byte and the position; a real one still
// cuts and grows.
TEST_F(IoAttackTest, SetLengthThatCannotBeReachedKeepsTheFile) {
  struct Case {
    const char* length;
    const char16_t* result;
  };
  const Case cases[] = {
      {"-1", u"8,2,6"},
      {"-9223372036854775807", u"8,2,6"},
      {"9223372036854775807", u"8,2,6"},
      {"3", u"3,2,-1"},
      {"12", u"12,2,6"},
  };
  for (const Case& c : cases) {
    const std::string script = std::string("var r = new RandomAccessFile(\"$/s.bin\", \"rw\"); r.setLength(0); "
                                           "r.writeInt(5); r.writeInt(6); r.seek(2); r.setLength(") +
                               c.length +
                               "); var a = \"\" + r.length() + \",\" + r.getFilePointer() + \",\"; r.seek(4); "
                               "return a + r.read();";
    EXPECT_EQ(RunIn(script), c.result) << c.length;
  }
}

}  // namespace

namespace ks_io_attack_test {

// The RandomAccessFile under an archive closed by the script while the
// archive is open (writing, then reading): the archive keeps the file
// until its own close, writes and reads the whole entry (no freed file
// is reached, ASan), and nothing stays on the heap (the fixture).
TEST_F(IoAttackTest, TheFileUnderAnArchiveClosedByTheScript) {
  EXPECT_EQ(RunIn("function info(name) { var f = new QivFileArchiver.FileInfo(); f.strFilename = name; return f; } "
                  "var raf = new RandomAccessFile(\"$/c.qiv\", \"rw\"); var q = new QivFileArchiver(); "
                  "QivFileArchiver.FileInfo[] root = new QivFileArchiver.FileInfo[1]; root[0] = info(\"e\"); "
                  "var ok = q.createArchive(raf, root); raf.close(); "
                  "ok = ok && q.descendFile(\"e\"); q.writeInt(67305985); ok = ok && q.ascendFile(); q.close(); "
                  "var r = new RandomAccessFile(\"$/c.qiv\", \"r\"); var a = new QivFileArchiver(); "
                  "ok = ok && a.openArchive(r); r.close(); var f = a.openFile(\"e\"); "
                  "var got = \"\" + ok + \",\" + f.readInt() + \",\" + a.isExisting(\"e\"); a.close(); "
                  "return got + \",\" + a.isExisting(\"e\");"),
            u"true,67305985,true,false");
}

}  // namespace

namespace ks_io_attack_test {

// One script thread writes through a cipher stream (and one through a
// cipher stream over that one) while another writes straight into the
// inner stream they share: every byte arrives (the chain shares one lock),
// and a chain used from both ends never deadlocks.
TEST_F(IoAttackTest, ACipherChainAndItsInnerStreamWrittenByTwoThreads) {
  struct Case {
    const char* outer;
    const char16_t* length;
  };
  const Case cases[] = {
      {"var e = new Encrypt32OutputStream(o); e.initialize(\"pw\"); var f = e;", u"160000"},
      {"var e = new Encrypt32OutputStream(o); e.initialize(\"pw\"); var f = new Encrypt32OutputStream(e); "
       "f.initialize(\"qq\");",
       u"160000"},
  };
  for (const Case& c : cases) {
    const std::string script =
        std::string("class A implements Runnable { var s; function run() { for (var i = 0; i < 20000; i++) "
                    "s.writeInt(i); } } var o = new OutputStream(\"$/cc.bin\"); ") +
        c.outer +
        " var a = new A(); a.s = f; var b = new A(); b.s = o; var ta = new Thread(a); var tb = new Thread(b); "
        "ta.start(); tb.start(); ta.join(); tb.join(); f.flushData(); if (f != e) e.flushData(); o.close(); "
        "return new File(\"$/cc.bin\").length();";
    EXPECT_EQ(RunIn(script), c.length) << c.outer;
  }
}

}  // namespace

namespace ks_io_attack_test {

// One script thread reads the open entry of an archive while another
// closes and opens entries and lists the archive: the archive's own lock
// keeps each entry whole under a read (ASan), and nothing stays on the heap.
TEST_F(IoAttackTest, AnArchiveSharedByTwoThreads) {
  EXPECT_EQ(RunIn("function info(name) { var f = new QivFileArchiver.FileInfo(); f.strFilename = name; return f; } "
                  "var raf = new RandomAccessFile(\"$/t.qiv\", \"rw\"); var q = new QivFileArchiver(); "
                  "QivFileArchiver.FileInfo[] root = new QivFileArchiver.FileInfo[2]; root[0] = info(\"a\"); "
                  "root[1] = info(\"b\"); var ok = q.createArchive(raf, root); "
                  "ok = ok && q.descendFile(\"a\"); for (var i = 0; i < 4000; i++) q.writeByte(i); q.ascendFile(); "
                  "ok = ok && q.descendFile(\"b\"); for (var i = 0; i < 4000; i++) q.writeByte(i); q.ascendFile(); "
                  "q.close(); raf.close(); "
                  "var r = new RandomAccessFile(\"$/t.qiv\", \"r\"); var a = new QivFileArchiver(); "
                  "ok = ok && a.openArchive(r); a.descendFile(\"a\"); "
                  "class R implements Runnable { var q; var n = 0; function run() { "
                  "  for (var i = 0; i < 6000; i++) if (q.read() >= 0) n++; } } "
                  "class S implements Runnable { var q; function run() { for (var i = 0; i < 150; i++) { "
                  "  q.ascendFile(); q.descendFile(i % 2 == 0 ? \"a\" : \"b\"); q.listFiles(\"\"); "
                  "  q.getCurrentFileInfo(); } } } "
                  "var x = new R(); x.q = a; var y = new S(); y.q = a; var tx = new Thread(x); var ty = new Thread(y); "
                  "tx.start(); ty.start(); tx.join(); ty.join(); a.close(); return ok;"),
            u"true");
}

}  // namespace

namespace ks_io_attack_test {

// An archive written from script in every encoding, entries opened plain
// and streaming, read back from script both ways: every byte, the entry
// size, and the end.
TEST_F(IoAttackTest, AnArchiveInEveryModeReadsBack) {
  for (const char* writeStreaming : {"false", "true"}) {
    for (const char* readStreaming : {"false", "true"}) {
      const std::string script =
          std::string("function info(name, enc) { var f = new QivFileArchiver.FileInfo(); f.strFilename = name; "
                      "  f.nEncodeType = enc; return f; } "
                      "var raf = new RandomAccessFile(\"$/m.qiv\", \"rw\"); raf.setLength(0); var q = new QivFileArchiver(); "
                      "QivFileArchiver.FileInfo[] root = new QivFileArchiver.FileInfo[4]; root[0] = info(\"r\", 0); "
                      "root[1] = info(\"k\", QivFileArchiver.encodeKolmo); root[2] = info(\"c\", QivFileArchiver.encodeCrypt32); "
                      "root[3] = info(\"kc\", QivFileArchiver.encodeKolmoCrypt32); var ok = q.createArchive(raf, root); "
                      "var names = [\"r\", \"k\", \"c\", \"kc\"]; for (var n = 0; n < 4; n++) { "
                      "  ok = ok && q.descendFile(names[n], \"pw\", ") +
          writeStreaming +
          "); for (var i = 0; i < 700; i++) q.writeByte(i * 31 + n); ok = ok && q.ascendFile(); } "
          "q.close(); raf.close(); var res = \"\" + ok; "
          "raf = new RandomAccessFile(\"$/m.qiv\", \"r\"); q = new QivFileArchiver(); res += q.openArchive(raf); "
          "for (var n = 0; n < 4; n++) { var good = q.descendFile(names[n], \"pw\", " +
          readStreaming +
          "); var bad = 0; var info = q.getCurrentFileInfo(); for (var i = 0; i < 700; i++) "
          "  if (q.read() != ((i * 31 + n) & 255)) bad++; "
          "  res += \",\" + good + bad + q.read() + \":\" + info.nBytes; q.ascendFile(); } q.close(); return res;";
      EXPECT_EQ(RunIn(script), u"truetrue,true0-1:700,true0-1:700,true0-1:700,true0-1:700")
          << writeStreaming << readStreaming;
    }
  }
}

}  // namespace
