// Writes seed inputs for the fuzz targets: make_seeds <archive dir> <pe dir>.
#include <cstdio>
#include <string>
#include <vector>

#include "pe_image_builder.h"
#include "qiv_builder.h"
#include "zsl/e_memory_file.h"
#include "zsl/kolmo_archive.h"

namespace {

// Builds archives and PE images in memory and saves them under two folders, passing over a path
// that cannot be opened. The archives come from the qiv_test builders, except the one made by
// EveryEncoding, which drives KolmoArchive itself: it declares the entries in a directory, opens
// the archive on it, then opens, writes and closes the entries one at a time. If an open fails it
// returns no bytes, and encodings.qiv is then created empty.
void Save(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
}

// An archive written by the archive itself holding one entry of every
// encoding, keyed with the fuzz target's password.
std::vector<uint8_t> EveryEncoding() {
  // Entry i is named "e" plus i and takes encodings[i]. Both loops below run to a literal 6, so a
  // change in this list needs both bounds changed too.
  const uint32_t encodings[] = {KolmoArchive::encodeRaw,  KolmoArchive::encodeCrypt32,
                                KolmoArchive::encodeBlockShuffle, KolmoArchive::encodeKolmo,
                                KolmoArchive::encodeCrypt32KolmoN, KolmoArchive::encodeShuffleKolmo};
  KolmoArchive::EDirectory root;
  for (uint32_t i = 0; i < 6; ++i) {
    KolmoArchive::FILE_INFO e;
    std::string name = "e" + std::to_string(i);
    e.SetName(name.c_str());
    e.encoding = encodings[i];
    root.AddEntry(e);
  }
  EMemoryFile out;
  out.Create(0);
  KolmoArchive a;
  if (a.Open(&out, &root)) return {};
  const std::string data = "the fuzz target reads every encoding; the fuzz target reads every encoding.";
  for (uint32_t i = 0; i < 6; ++i) {
    std::string name = "e" + std::to_string(i);
    if (a.OpenEntry(name.c_str(), "fuzz", 0)) return {};
    a.Write(data.data(), static_cast<uint32_t>(data.size()));
    a.CloseEntry();
  }
  // The archive is closed before the buffer is copied, so that anything Close still writes is part
  // of the result.
  a.Close();
  return std::vector<uint8_t>(out.GetBuffer(), out.GetBuffer() + out.GetLength());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s <archive seed dir> <pe seed dir>\n", argv[0]);
    return 2;
  }
  using namespace qiv_test;
  std::string a = argv[1], p = argv[2];
  Save(a + "/payload.qiv", Archive({File("patch1.qiv", std::string(100, 'p')), File("script.qiv", "script")}));
  // The file a.txt and the folder a share the start of their names, c.txt lies two folders deep,
  // and x has no content.
  Save(a + "/nested.qiv",
       Archive({File("a.txt", "alpha"), Folder("a", {Folder("b", {File("c.txt", "gamma")}), File("x", "")}),
                File("odd.bin", "xxxx", 0x12345678)}));
  Save(a + "/empty.qiv", Archive({}));
  Save(a + "/encodings.qiv", EveryEncoding());

  using namespace pe_test;
  // Type and name may each be a string or a number, and the rows mix the forms. The last two share
  // type 10 but differ in name and language, so the resource tree branches below that type.
  std::vector<Resource> resources = {{u"RT_RCDATA", u"IDR_ARCHIVE", 1041, "payload bytes"},
                                     {10, 1, 1041, "numeric"},
                                     {10, u"NAME", 1033, "english"}};
  Options plus;
  plus.pe32plus = true;
  Save(p + "/pe32.dll", BuildImage(resources));
  // The same resources go into both images, so the two seeds differ only through the pe32plus
  // option.
  Save(p + "/pe32plus.dll", BuildImage(resources, plus));
  Options none;
  none.withResources = false;
  Save(p + "/plain.exe", BuildImage({}, none));
  return 0;
}
