// Kolmo::MGLMediaFile on files assembled record by record.
#include <gtest/gtest.h>

#include <string>

#include "kolmo/mgl_media_file.h"
#include "media_file_builder.h"
#include "system/s_memory_file.h"

namespace mgl_media_file_test {

using namespace media_test;
using media_test::Bytes;  // over the heap balance's text Bytes

// Keeps the data, the file over it and the reader together. The order of members matters: they are
// destroyed in reverse, so media goes before the file it reads and the file before its bytes.
struct Opened {
  explicit Opened(Bytes data) : bytes(std::move(data)) {
    file.AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // With false the reader does not own the file, which is a member here and must not be deleted.
    result = media.Open(&file, false);
  }
  // Opens other data with the same reader, to show what carries over. The file must be attached
  // again once bytes has changed, since it still refers to the former buffer, and rewound before
  // the container is read from its start.
  int32_t Reopen(Bytes data) {
    bytes = std::move(data);
    file.AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
    file.Seek(0, 0);
    return result = media.Open(&file, false);
  }
  Bytes bytes;
  MSystem::SMemoryReferenceFile file;
  Kolmo::MGLMediaFile media;
  int32_t result = -1;
};

// 68 bytes is the shortest image record that counts; 67 is ignored, as the table below shows.
Bytes Image() { return Record("ImageInf", Fill(68, 1)); }
// 0x00020100 is the highest version in the tests that opens; 0x00020101 is refused.
Bytes Head() { return Record("FileHdr ", FileHeader(0x00020100)); }

TEST(MGLMediaFile, ClassAndKinds) {
  Kolmo::MGLMediaFile media;
  EXPECT_STREQ(media.GetClassName(), "Kolmo::MGLMediaFile");
  EXPECT_TRUE(media.IsKindOf(&MSystem::SChunkFile::m_RuntimeClass));
  EXPECT_TRUE(media.IsKindOf(&MSystem::SFileDomainInterface::m_RuntimeClass));
  EXPECT_TRUE(media.IsKindOf(&MSystem::SInputStream::m_RuntimeClass));
  EXPECT_FALSE(media.IsKindOf(&MSystem::SChunkFileEditor::m_RuntimeClass));
  EXPECT_EQ(media.readFlags, 0u);
}

TEST(MGLMediaFile, OpensAndReadsEveryInformationRecord) {
  Bytes image = Fill(68, 0);
  image[16] = 8;  // width 8
  Bytes sound = Fill(40, 0);
  sound[12] = 2;
  Bytes sequence;
  // Two entries of eight bytes, a frame index and a duration: (0, 100) and (1, 200).
  for (uint32_t v : {0u, 100u, 1u, 200u}) Put32(sequence, v);
  // FF FE marks little-endian UTF-16, so 42 30 is read as U+3042.
  Bytes copy = {0xFF, 0xFE, 'C', 0, 0x42, 0x30};
  Opened o(File(Cat({Record("Junk    ", Fill(5)), Record("FileHdr ", FileHeader(0x00020000, 0x101, 15, 2, 300)),
                     Record("PrevwInf", Fill(68, 2)), Record("ImageInf", image), Record("Other   ", Fill(3)),
                     Record("SoundInf", sound), Record("Sequence", sequence), Record("cpyright", copy),
                     Record("descript", Bytes{'#', 't', 'i', 't', 'l', 'e', '\r', '\n', 0xE3, 0x81, 0x82})}),
                Record("ImageFrm", Fill(4))));
  ASSERT_EQ(o.result, 0);
  EXPECT_EQ(o.media.readFlags, 0xBFu);
  EXPECT_EQ(o.media.fileHeader.keyFrameInterval, 15u);
  EXPECT_EQ(o.media.fileHeader.totalTime, 300u);
  EXPECT_EQ(o.media.imageInfo.width, 8);
  EXPECT_EQ(o.media.previewInfo.version, 0x02020202u);
  EXPECT_EQ(o.media.soundInfo.channelCount, 2u);
  ASSERT_EQ(o.media.sequence.GetLength(), 2u);
  EXPECT_EQ(o.media.sequence[1].frameIndex, 1u);
  EXPECT_EQ(o.media.sequence[1].duration, 200u);
  EXPECT_EQ(std::u16string(o.media.copyright.GetString()), u"C\u3042");
  // Without FF FE the text is UTF-8, not Shift-JIS.
  EXPECT_EQ(std::u16string(o.media.description.GetString()), u"#title\r\n\u3042");
  // Left inside "Stream  ".
  EXPECT_EQ(o.media.GetDepth(), 2u);
  // Open stops at the start of the stream, so the next chunk entered is the first frame.
  ASSERT_EQ(o.media.Descend(nullptr), 0);
  EXPECT_TRUE(o.media.IsCurrentChunkID("ImageFrm"));
}

// A file opens with an acceptable file header, an image or a sound record, and a stream. A short
// image or sound record is skipped without failing the file, while a short or too new file header
// ends the reading: the image behind it raises no flag.
TEST(MGLMediaFile, HeaderRules) {
  struct Case {
    const char* name;
    Bytes file;
    bool opens;
    uint32_t flags;
  };
  const Case cases[] = {
      {"image only", File(Cat({Head(), Image()})), true, 0x5},
      {"sound only", File(Cat({Head(), Record("SoundInf", Fill(40))})), true, 0x9},
      {"file header only", File(Head()), false, 0x1},
      {"image 67 bytes", File(Cat({Head(), Record("ImageInf", Fill(67))})), false, 0x1},
      {"image 67 bytes with sound", File(Cat({Head(), Record("ImageInf", Fill(67)), Record("SoundInf", Fill(40))})),
       true, 0x9},
      {"image 69 bytes", File(Cat({Head(), Record("ImageInf", Fill(69))})), true, 0x5},
      {"sound 39 bytes", File(Cat({Head(), Image(), Record("SoundInf", Fill(39))})), true, 0x5},
      {"version 0x00020101", File(Cat({Record("FileHdr ", FileHeader(0x00020101)), Image()})), false, 0x1},
      {"version 0x00020100", File(Cat({Record("FileHdr ", FileHeader(0x00020100)), Image()})), true, 0x5},
      {"version 0", File(Cat({Record("FileHdr ", FileHeader(0)), Image()})), true, 0x5},
      {"short file header", File(Cat({Record("FileHdr ", Fill(19)), Image()})), false, 0x0},
      {"no stream", Cat({ContainerHeader(), Record("Header  ", Cat({Head(), Image()}))}), false, 0x5},
      {"no header", Cat({ContainerHeader(), Record("Stream  ", {})}), false, 0x0},
      {"bad magic", [] { Bytes b = File(Cat({Head(), Image()})); b[0] = 'X'; return b; }(), false, 0x0},
      {"sequence 20 bytes", File(Cat({Head(), Image(), Record("Sequence", Fill(20))})), true, 0x85},
      {"sequence 12 bytes", File(Cat({Head(), Image(), Record("Sequence", Fill(12))})), true, 0x85},
      {"empty sequence", File(Cat({Head(), Image(), Record("Sequence", {})})), true, 0x85},
  };
  for (const Case& c : cases) {
    Opened o(c.file);
    EXPECT_EQ(o.result == 0, c.opens) << c.name;
    // The flags are compared for refused files too: records read before the failure stay marked,
    // as with 0x5 when the stream is absent.
    EXPECT_EQ(o.media.readFlags, c.flags) << c.name;
  }
  Opened twenty(File(Cat({Head(), Image(), Record("Sequence", Fill(20))})));
  // Only whole entries of eight bytes count: 20 / 8 gives 2 and 12 / 8 gives 1, with the last four
  // bytes dropped.
  EXPECT_EQ(twenty.media.sequence.GetLength(), 2u);
  Opened twelve(File(Cat({Head(), Image(), Record("Sequence", Fill(12))})));
  EXPECT_EQ(twelve.media.sequence.GetLength(), 1u);
}

TEST(MGLMediaFile, TextRecordBodies) {
  struct Case {
    Bytes body;
    std::u16string text;
  };
  const Case cases[] = {
      {{0xFF, 0xFE}, u""},
      {{0xFF, 0xFE, 'a', 0, 'b'}, u"a"},  // an odd trailing byte is dropped
      {{'x'}, u"x"},
      {{0xFF}, u"\uFFFD"},
      {{0xE6, 0x97, 0xA5, 'z'}, u"\u65E5z"},
      {{}, u""},
  };
  for (const Case& c : cases) {
    Opened o(File(Cat({Head(), Image(), Record("cpyright", c.body)})));
    ASSERT_EQ(o.result, 0);
    // The flag means that the record was present, so it is set even for an empty body.
    EXPECT_EQ(o.media.readFlags & 0x10, 0x10u);
    // A lone FF is too short for the mark and is no valid UTF-8, so just the length of the result
    // is pinned.
    if (c.body.size() == 1 && c.body[0] == 0xFF) {
      EXPECT_EQ(o.media.copyright.GetTextLength(), 1u);  // one 8-bit character, however it maps
    } else {
      EXPECT_EQ(std::u16string(o.media.copyright.GetString()), c.text);
    }
  }
}

// Because the strings outlive a reopening, a caller has to look at flags 0x10 and 0x20 to know
// whether a text belongs to the current file.
TEST(MGLMediaFile, ReopeningClearsFlagsAndArraysButKeepsStrings) {
  Bytes seq;
  for (uint32_t v : {4u, 5u}) Put32(seq, v);
  Opened o(File(Cat({Head(), Image(), Record("Sequence", seq), Record("cpyright", {'c'}),
                     Record("descript", {'d'})})));
  ASSERT_EQ(o.result, 0);
  // Added by hand, to give the next Open a palette to clear.
  o.media.palette.Add(0x11223344);
  ASSERT_EQ(o.Reopen(File(Cat({Head(), Record("SoundInf", Fill(40))}))), 0);
  EXPECT_EQ(o.media.readFlags, 0x9u);
  EXPECT_EQ(o.media.palette.GetLength(), 0u);
  EXPECT_EQ(o.media.sequence.GetLength(), 0u);
  EXPECT_EQ(std::u16string(o.media.copyright.GetString()), u"c");
  EXPECT_EQ(std::u16string(o.media.description.GetString()), u"d");
  ASSERT_EQ(o.Reopen(File(Cat({Head(), Image(), Record("descript", {'n'})}))), 0);
  // Still the text of the first file, two openings later.
  EXPECT_EQ(std::u16string(o.media.copyright.GetString()), u"c");
  EXPECT_EQ(std::u16string(o.media.description.GetString()), u"n");
}

TEST(MGLMediaFile, FirstFramePalette) {
  Bytes big = Fill(1100, 7);
  // Reading stops at the first image frame: the palette of nines is the last one before it, and
  // the large palette behind it must not be used.
  Opened o(File(Cat({Head(), Image()}), Cat({Record("Palette ", Fill(8, 1)), Record("Preview ", Fill(3)),
                                            Record("Palette ", {9, 9, 9, 9}), Record("ImageFrm", Fill(2)),
                                            Record("Palette ", big)})));
  ASSERT_EQ(o.result, 0);
  // Left uninitialised, so the zero expected at index 4 has to be written by ReadFirstPalette.
  uint8_t table[1024];
  ASSERT_EQ(o.media.ReadFirstPalette(table), 0);
  EXPECT_EQ(table[0], 9);
  EXPECT_EQ(table[3], 9);
  EXPECT_EQ(table[4], 0);  // the later palette replaced the earlier one whole
  EXPECT_TRUE(o.media.IsCurrentChunkID("ImageFrm"));

  Opened capped(File(Cat({Head(), Image()}), Cat({Record("Palette ", big), Record("ImageFrm", {})})));
  // The record has 1100 bytes and the table 1024; the surplus is cut off and may not run past the
  // array.
  ASSERT_EQ(capped.media.ReadFirstPalette(table), 0);
  EXPECT_EQ(table[1023], 7);
  Opened none(File(Cat({Head(), Image()}), Record("Palette ", Fill(4, 3))));
  // A palette without an image frame after it is a failure, although the palette itself was there.
  EXPECT_EQ(none.media.ReadFirstPalette(table), 1);
}

// Lengths stored far beyond the file: allocations follow what the file
// holds, and the short records follow the reading rules.
TEST(MGLMediaFile, HugeStoredLengthsAllocateOnlyWhatTheFileHolds) {
  struct Case {
    const char* tag;
    uint64_t length;
  };
  // 0x100000000 would become 0 if cut to 32 bits, and the all-ones length would overflow if
  // anything were added to it. Sizes must be bounded by the data present before memory is
  // reserved.
  for (Case c : {Case{"Sequence", 0xFFFFFFFFFFFFFFF0ull}, Case{"Sequence", 0x100000000ull},
                 Case{"cpyright", 0xFFFFFFFFFFFFFFFFull}, Case{"descript", 0x7FFFFFFFFFull}}) {
    // Ten bytes are really there, whatever length is stored.
    Bytes inner = Cat({Head(), Image(), Record(c.tag, {0xFF, 0xFE, 'a', 0, 'b', 0, 'c', 0, 'd', 0}, c.length)});
    Opened o(Cat({ContainerHeader(), Record("Header  ", inner)}));
    EXPECT_NE(o.result, 0) << c.tag;  // the record swallowed "Stream  "
    EXPECT_EQ(o.media.readFlags & 0x5, 0x5u) << c.tag;
    if (c.tag[0] == 'S') {
      EXPECT_EQ(o.media.readFlags & 0x80, 0u) << c.tag;
      // Ten bytes hold one whole entry, which is kept, yet the flag stays clear because the record
      // came up short.
      EXPECT_EQ(o.media.sequence.GetLength(), 1u) << c.tag;
    } else {
      // After the two-byte mark eight bytes remain, four characters.
      EXPECT_EQ(std::u16string((c.tag[0] == 'c' ? o.media.copyright : o.media.description).GetString()), u"abcd");
    }
  }
}

TEST(MGLMediaFile, OwnedFileIsDeletedWhenTheContainerRefusesIt) {
  Bytes bytes = Fill(10);
  // Ownership passes with the call to Open, even when it fails, so deleting the file here as well
  // would free it twice.
  auto* file = new MSystem::SMemoryReferenceFile;
  file->AttachMemory(bytes.data(), static_cast<uint32_t>(bytes.size()));
  Kolmo::MGLMediaFile media;
  EXPECT_NE(media.Open(file, true), 0);  // the leak check reports it otherwise
}

}  // namespace
