// Writes seed inputs of fuzz_zri_file: make_zri_seeds <seed dir>. ZRI files
// written through the record container, with every header record, tagged
// descriptions in both text forms, a palette and a frame.
#include <cstdio>
#include <string>
#include <vector>

#include "zsl/e_memory_file.h"
#include "zsl/zri_file.h"

namespace {

// Composes two ZRI files in memory through the nested records of ZMCFile and saves them. Write
// opens a header record and fills it with information records, closes it, then does the same for a
// stream record with a palette and a frame; Put handles one inner record. Each DescendFile needs
// its AscendFile, and the container is closed before Save reads the buffer. The two flags choose
// the text form of the description and whether a sound record is present.
void Save(const std::string& path, EMemoryFile& file) {
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(file.GetBuffer(), 1, file.GetLength(), f);
    fclose(f);
  }
}

// Writes one complete record inside the record now open. The tags passed are eight characters
// long, with spaces filling up shorter names.
void Put(ZMCFile& zmc, const char* tag, const void* data, uint32_t size) {
  zmc.DescendFile(tag);
  zmc.Write(data, size);
  zmc.AscendFile();
}

void Write(const std::string& path, bool utf16, bool sound) {
  EMemoryFile out;
  out.Create(0);
  uint8_t header[ZMC_HEADER_SIZE];
  ZMCFile::SetFileHeader(header, ZMC_KIND_RASTERIZED_IMAGE, nullptr);
  ZMCFile zmc;
  if (zmc.Open(&out, header)) return;
  zmc.DescendFile("Header  ");
  ZRIFileHeader file = {0x00020100, 1, 1, 2, 1000};
  // This buffer is reused for the file header, image and sound records, so the image record's size
  // must be no smaller than the other two.
  uint8_t bytes[ZRIImageInfo::kSize];
  file.Store(bytes);
  Put(zmc, "FileHdr ", bytes, ZRIFileHeader::kSize);
  ZRIImageInfo image = {};
  image.width = 4;
  image.height = -4;
  image.Store(bytes);
  Put(zmc, "ImageInf", bytes, ZRIImageInfo::kSize);
  // The buffer still holds the image record, so the preview information is an exact copy of it.
  Put(zmc, "PrevwInf", bytes, ZRIImageInfo::kSize);
  if (sound) {
    QMASoundInfo info = {};
    info.channelCount = 2;
    info.Store(bytes);
    Put(zmc, "SoundInf", bytes, QMASoundInfo::kSize);
  }
  uint8_t sequence[2 * ZRISequenceEntry::kSize];
  ZRISequenceEntry{0, 500}.Store(sequence);
  ZRISequenceEntry{1, 500}.Store(sequence + ZRISequenceEntry::kSize);
  Put(zmc, "Sequence", sequence, sizeof(sequence));
  const char16_t tags[] =
      u"#title\r\nSong\r\n#track\r\n3\r\n#release-date\r\n2025/11/25\r\n#rewind-point\r\n10,20\r\n"
      u"#hot-spot\r\n1,2\r\n#resolution\r\n1.5\r\n#comment\r\n##x\r\n";
  if (utf16) {
    // The text starts with the UTF-16 little-endian byte order mark, and each unit follows low
    // byte first: '#' becomes 0x23, 0x00. The loop stops at the terminating zero without writing
    // it.
    std::vector<uint8_t> text = {0xFF, 0xFE};
    for (const char16_t* p = tags; *p; ++p) text.insert(text.end(), {static_cast<uint8_t>(*p), static_cast<uint8_t>(*p >> 8)});
    Put(zmc, "descript", text.data(), static_cast<uint32_t>(text.size()));
  } else {
    const char ansi[] = "#title\r\n曲\r\n#genre\r\n##x\r\n";
    // The length leaves out the literal's terminating zero.
    Put(zmc, "descript", ansi, sizeof(ansi) - 1);
  }
  Put(zmc, "cpyright", "(c)", 3);
  // This closes the header record; without it the stream record would be nested inside the header
  // instead of following it.
  zmc.AscendFile();
  zmc.DescendFile("Stream  ");
  // Only the first four bytes are set; the other twelve are zero.
  uint8_t palette[16] = {1, 2, 3, 4};
  Put(zmc, "Palette ", palette, sizeof(palette));
  Put(zmc, "ImageFrm", "frame", 5);
  zmc.AscendFile();
  zmc.Close();
  Save(path, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s <seed dir>\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  Write(dir + "/utf16.zri", true, false);
  Write(dir + "/ansi.zri", false, true);
  return 0;
}
