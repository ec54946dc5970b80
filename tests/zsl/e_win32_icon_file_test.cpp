/*
 * Checks that EWin32IconFile turns bitmap files into one-image icons, reads and writes icon files
 * and answers bad input with the right message. BmpFile and IconImage build the input and the
 * expected icon image from one Bitmap description, without help from the class under test. The
 * bytes go through a Reader into ReadIcon, and by AddImage and WriteIcon out to a memory file. The
 * last two tests exchange icon files with the icotool program and are skipped where it is not
 * installed.
 */
#include "zsl/e_win32_icon_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "platform/png_image.h"
#include "zsl/e_memory_file.h"
#include "zsl/zsl_bytes.h"

namespace e_win32_icon_file_test {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// The tests fill this by position, so the order of the fields matters: {32, 32, 8, 0, 16} means 8
// bits a pixel, compression 0 and 16 colours used.
struct Bitmap {
  int32_t width, height;
  uint16_t bitCount;
  uint32_t compression = 0;
  uint32_t coloursUsed = 0;
  uint32_t imageSize = 0;  // 0: computed
};

// Rows are padded to whole 32-bit words. Width 5 at 8 bits is 40 bits, and (40 + 31) / 32 * 4
// gives 8 bytes.
uint32_t RowBytes(int32_t width, uint32_t bitCount) { return (bitCount * width + 31) / 32 * 4; }

// The 40-byte information header of a bitmap.
Bytes InfoHeader(const Bitmap& b, int32_t height) {
  Bytes h;
  Put32(h, 40);
  Put32(h, static_cast<uint32_t>(b.width));
  Put32(h, static_cast<uint32_t>(height));
  Put16(h, 1);
  Put16(h, b.bitCount);
  Put32(h, b.compression);
  Put32(h, b.imageSize);
  // These are the two resolution fields. IconImage uses this header too, so they are expected to
  // pass into the icon unchanged.
  Put32(h, 2835);
  Put32(h, 2835);
  Put32(h, b.coloursUsed);
  Put32(h, 0);
  return h;
}
Bytes Palette(const Bitmap& b) {
  Bytes p;
  if (b.bitCount > 8) return p;
  // Zero colours used stands for the full palette, which is 16 entries at 4 bits.
  uint32_t n = b.coloursUsed ? b.coloursUsed : 1u << b.bitCount;
  for (uint32_t i = 0; i < n; ++i) Put32(p, 0x00102030u * (i + 1));
  return p;
}
Bytes Pixels(const Bitmap& b) {
  Bytes p(static_cast<size_t>(RowBytes(b.width, b.bitCount)) * b.height);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 37 + 11);
  if (b.bitCount == 8 && b.coloursUsed)
    for (uint8_t& v : p) v %= b.coloursUsed;
  return p;
}
// A whole BMP file.
Bytes BmpFile(const Bitmap& b) {
  Bytes body = InfoHeader(b, b.height), palette = Palette(b), pixels = Pixels(b);
  Bytes f;
  // Stored low byte first, this gives the letters BM.
  Put16(f, 0x4D42);
  Put32(f, static_cast<uint32_t>(14 + body.size() + palette.size() + pixels.size()));
  Put32(f, 0);
  Put32(f, static_cast<uint32_t>(14 + body.size() + palette.size()));
  f.insert(f.end(), body.begin(), body.end());
  f.insert(f.end(), palette.begin(), palette.end());
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}
// The icon image ReadBitmap makes of a bitmap.
Bytes IconImage(const Bitmap& b) {
  // The header of an icon image gives twice the height, for the pixels and the mask that follows
  // them. A 5 by 3 bitmap at 8 bits with 4 colours makes 40 + 16 + 24 + 12 = 92 bytes, the last 12
  // being the zero mask.
  Bytes image = InfoHeader(b, b.height * 2), palette = Palette(b), pixels = Pixels(b);
  image.insert(image.end(), palette.begin(), palette.end());
  image.insert(image.end(), pixels.begin(), pixels.end());
  image.resize(image.size() + static_cast<size_t>(RowBytes(b.width, 1)) * b.height, 0);
  return image;
}

// A memory file reading a copy of the bytes.
struct Reader {
  // Attaches the member and not the parameter, whose bytes have been moved away. The file reads
  // from data, so data is declared first and outlives it.
  explicit Reader(Bytes bytes) : data(std::move(bytes)) { file.Attach(data.data(), static_cast<uint32_t>(data.size())); }
  Bytes data;
  EMemoryFile file;
};

// A result other than ZSL_SUCCESS is taken as the address of its message text, so this must not be
// given plain numeric codes.
std::string Message(ZSLResult r) { return r == ZSL_SUCCESS ? "(success)" : reinterpret_cast<const char*>(r); }

TEST(Win32IconFileTest, ABitmapIsReadAsAOneImageIcon) {
  Bitmap bitmap{5, 3, 8, 0, 4};
  Reader r(BmpFile(bitmap));
  EWin32IconFile icon;
  ASSERT_EQ(icon.ReadIcon(&r.file), ZSL_SUCCESS);
  ASSERT_EQ(icon.GetImageCount(), 1u);
  EXPECT_EQ(icon.GetHeader()[1], 1u);
  EXPECT_EQ(icon.GetHeader()[2], 1u);
  Bytes expected = IconImage(bitmap);
  ASSERT_EQ(icon.GetImageSize(0), expected.size());
  EXPECT_EQ(Bytes(icon.GetImageData(0), icon.GetImageData(0) + icon.GetImageSize(0)), expected);
  const EWin32IconFile::ICON_ENTRY* entry = icon.GetEntry(0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->bWidth, 5);
  EXPECT_EQ(entry->bHeight, 3);  // the icon's own height, not the doubled field
  EXPECT_EQ(entry->bColorCount, 0);
  EXPECT_EQ(entry->wBitCount, 0);
  EXPECT_EQ(entry->dwBytesInRes, expected.size());
  EXPECT_EQ(icon.GetEntry(1), nullptr);
  EXPECT_EQ(icon.GetImageData(1), nullptr);
  EXPECT_EQ(icon.GetImageSize(1), 0u);
  // Colour counts of images below 8 bits.
  Reader four(BmpFile({4, 4, 4}));
  // The same object is read into again: the new image takes the place of the earlier one at index
  // 0.
  ASSERT_EQ(icon.ReadIcon(&four.file), ZSL_SUCCESS);
  EXPECT_EQ(icon.GetEntry(0)->bColorCount, 16);
}

TEST(Win32IconFileTest, FailuresGiveTheirMessages) {
  Bitmap good{8, 8, 24};
  Bytes bmp = BmpFile(good);
  // Patches a copy of the good 24-bit file at a file offset. The information header starts at 14,
  // so 18 is the width, 22 the height, 28 the bits a pixel and 34 the image size. A value of 53 at
  // offset 10 puts the pixels inside the headers, which end at 54.
  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes b = bmp;
    std::copy(bytes.begin(), bytes.end(), b.begin() + at);
    return b;
  };
  Bytes icoHeader = {0, 0, 1, 0, 2, 0};
  Bytes badEntry = icoHeader;
  // The table ends at 6 + 2 * 16 = 38, where the four image bytes lie. The first entry claims
  // 0xFFFFFFFF bytes from there and has to fail the whole read, although the second entry fits.
  badEntry.insert(badEntry.end(), {16, 16, 0, 0, 1, 0, 32, 0, 0xFF, 0xFF, 0xFF, 0xFF, 38, 0, 0, 0});
  badEntry.insert(badEntry.end(), {16, 16, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0, 38, 0, 0, 0, 1, 2, 3, 4});
  Bytes pastEnd = icoHeader;
  pastEnd[4] = 1;
  pastEnd.insert(pastEnd.end(), {16, 16, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF});
  Bytes rle = BmpFile({8, 8, 8, 1});
  Bytes hugeDims = with(18, {0xFF, 0xFF, 0xFF, 0x3F});  // width near 2^30
  Bytes hugeSize = with(34, {0xFF, 0xFF, 0xFF, 0xFF});  // image size field
  Bytes overflowing = with(18, {1, 0, 0, 0x80, 1, 0, 0x3A, 0});  // row bytes x height beyond 64 bits
  overflowing[28] = 0;
  overflowing[29] = 0x3A;
  struct Case {
    Bytes bytes;
    const char* message;
  } cases[] = {
      {overflowing, "ビットマップの読み込みに失敗しました。"},
      {{0, 0, 1}, "ファイルヘッダを読み込めませんでした。"},
      {{1, 0, 1, 0, 1, 0}, "アイコンファイルではありません。"},
      {Bytes{0, 0, 1, 0, 2, 0, 1, 2, 3}, "アイコンエントリテーブルを読み込めませんでした。"},
      {badEntry, "画像データの読み込みに失敗しました。"},
      {pastEnd, "画像データの読み込みに失敗しました。"},
      {Bytes(bmp.begin(), bmp.begin() + 10), "ファイルヘッダの読み込みに失敗しました。"},
      {with(6, {1}), "ビットマップファイルではありません。"},
      {with(8, {1}), "ビットマップファイルではありません。"},
      {with(10, {53, 0, 0, 0}), "ビットマップファイルではありません。"},
      {Bytes(bmp.begin(), bmp.begin() + 50), "ビットマップヘッダの読み込みに失敗しました。"},
      {with(14, {41}), "有効なビットマップではありません。"},
      {rle, "有効なビットマップではありません。"},
      {BmpFile({8, 8, 8, 0, 2}), "(success)"},
      {Bytes(rle.begin(), rle.end()), "有効なビットマップではありません。"},
      {with(22, {0xFF, 0xFF, 0xFF, 0xFF}), "ビットマップの読み込みに失敗しました。"},  // negative height
      {hugeDims, "ビットマップの読み込みに失敗しました。"},
      {hugeSize, "ビットマップの読み込みに失敗しました。"},
      {with(14 + 4, {1, 0, 0, 0x80}), "ビットマップの読み込みに失敗しました。"},  // negative width
      {with(14 + 8, {0, 0, 0, 0x3F}), "ビットマップの読み込みに失敗しました。"},  // tall
      {with(14 + 14, {0xFF, 0xFF}), "ビットマップの読み込みに失敗しました。"},  // 65,535 bits a pixel
      {Bytes(bmp.begin(), bmp.end() - 1), "ビットマップの読み込みに失敗しました。"},
      {with(34, {1, 0, 0, 0}), "有効なビットマップではありません。"},  // too few pixel bytes for its mask
      {with(22, {0, 0, 0, 0x40}), "有効なビットマップではありません。"},  // doubled height overflows
  };
  for (const Case& c : cases) {
    Reader r(c.bytes);
    EWin32IconFile icon;
    EXPECT_EQ(Message(icon.ReadIcon(&r.file)), c.message) << testing::PrintToString(c.bytes.size());
  }
  Bytes hugePalette = BmpFile({8, 8, 8, 0, 2});
  // The file now claims 0xFFFFFFFF palette entries while it holds 2, so the palette is the part
  // that fails.
  for (int i = 0; i < 4; ++i) hugePalette[14 + 32 + i] = 0xFF;  // colours used
  Reader r(hugePalette);
  EWin32IconFile icon;
  EXPECT_EQ(Message(icon.ReadBitmap(&r.file)), "パレットテーブルの読み込みに失敗しました。");
}

TEST(Win32IconFileTest, WritingPlacesImagesAfterTheTable) {
  EWin32IconFile icon;
  EMemoryFile out;
  out.Create(0);
  EXPECT_EQ(Message(icon.WriteIcon(&out, 1)), "アイコンデータがありません。");
  Bytes images[3] = {IconImage({16, 16, 24}), IconImage({32, 32, 8}), IconImage({8, 8, 4})};
  // No entry is passed, so the sizes found in the table below have to come from the images.
  for (const Bytes& image : images) icon.AddImage(image.data(), static_cast<uint32_t>(image.size()), nullptr);
  ASSERT_EQ(icon.WriteIcon(&out, 2), ZSL_SUCCESS);
  Bytes written(out.GetBuffer(), out.GetBuffer() + out.GetLength());
  EXPECT_EQ(zslLoad16(written.data() + 2), 2u);
  EXPECT_EQ(zslLoad16(written.data() + 4), 3u);
  // The images begin behind the 6-byte header and three 16-byte entries. With sizes of 872, 2216
  // and 168 they start at 54, 926 and 3142, and the file ends at 3310 without gaps.
  uint32_t offset = 54;
  for (int i = 0; i < 3; ++i) {
    const uint8_t* entry = written.data() + 6 + 16 * i;
    EXPECT_EQ(zslLoad32(entry + 8), images[i].size());
    EXPECT_EQ(zslLoad32(entry + 12), offset);
    EXPECT_EQ(Bytes(written.begin() + offset, written.begin() + offset + images[i].size()), images[i]);
    offset += static_cast<uint32_t>(images[i].size());
  }
  EXPECT_EQ(written.size(), offset);
  // Read back: the same entries and images.
  Reader r(written);
  EWin32IconFile again;
  ASSERT_EQ(again.ReadIcon(&r.file), ZSL_SUCCESS);
  ASSERT_EQ(again.GetImageCount(), 3u);
  for (uint32_t i = 0; i < 3; ++i) {
    // The entries are compared whole, offsets included, so WriteIcon has to leave the offsets it
    // wrote in the icon's own entries too.
    EXPECT_EQ(std::memcmp(again.GetEntry(i), icon.GetEntry(i), sizeof(EWin32IconFile::ICON_ENTRY)), 0);
    EXPECT_EQ(Bytes(again.GetImageData(i), again.GetImageData(i) + again.GetImageSize(i)), images[i]);
  }
  // Short writes: header, entries, images.
  for (uint32_t room : {5u, 6u + 16 + 3, 54u + 100}) {
    // An attached buffer does not grow. 5 bytes cut the header, 25 cut the second entry after 3
    // bytes, and 154 cut the first image after 100.
    Bytes buffer(room);
    EMemoryFile small;
    small.Attach(buffer.data(), room);
    ZSLResult result = icon.WriteIcon(&small, 1);
    const char* expected = room < 6 ? "ファイルヘッダの書き出しに失敗しました。"
                           : room < 54 ? "アイコンエントリの書き出しに失敗しました。"
                                       : "画像データの書き出しに失敗しました。";
    EXPECT_EQ(Message(result), expected) << room;
  }
}

// --- icoutils as the peer

// Colours in a DIB's palette, as icotool counts them.
uint32_t PaletteSize(const uint8_t* dib) {
  uint32_t bitCount = zslLoad16(dib + 14), used = zslLoad32(dib + 32);
  return bitCount > 8 ? 0 : used ? used : 1u << bitCount;
}

bool HaveIcotool() { return std::system("command -v icotool >/dev/null 2>&1") == 0; }

// The command's standard output, with its error output when asked.
std::string RunCommand(const std::string& command, bool withErrors = true) {
  std::string out;
  FILE* p = popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!p) return out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof(buffer), p)) out.append(buffer, n);
  pclose(p);
  return out;
}
void Save(const std::string& path, const Bytes& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // icotool opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
Bytes Load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TEST(Win32IconFileTest, IcotoolListsAndExtractsWhatWeWrite) {
  if (!HaveIcotool()) GTEST_SKIP() << "icotool (icoutils) is not installed";
  TempDir dir;
  // Three bitmaps read one by one and gathered into one icon.
  Bitmap bitmaps[] = {{16, 16, 24}, {32, 32, 8, 0, 16}, {48, 48, 32}};
  EWin32IconFile icon;
  for (const Bitmap& b : bitmaps) {
    Reader r(BmpFile(b));
    EWin32IconFile one;
    ASSERT_EQ(one.ReadIcon(&r.file), ZSL_SUCCESS);
    // The icon is written after one has gone, so it needs its own copy of the image and the entry.
    icon.AddImage(one.GetImageData(0), one.GetImageSize(0), one.GetEntry(0));
  }
  EMemoryFile out;
  out.Create(0);
  ASSERT_EQ(icon.WriteIcon(&out, 1), ZSL_SUCCESS);
  std::string path = dir.Path() + "/ours.ico";
  Save(path, Bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength()));
  // (icotool also warns on stderr that the bitmaps' resolution fields,
  // kept from the BMP files as they were, are not zero.)
  EXPECT_EQ(RunCommand("icotool -l " + path, false),
            "--icon --index=1 --width=16 --height=16 --bit-depth=24 --palette-size=0\n"
            "--icon --index=2 --width=32 --height=32 --bit-depth=8 --palette-size=16\n"
            "--icon --index=3 --width=48 --height=48 --bit-depth=32 --palette-size=0\n");
  // The 24-bit image comes out with the pixels it went in with, all opaque.
  std::string extracted = RunCommand("cd " + dir.Path() + " && icotool -x -i 1 ours.ico && ls");
  platform::DialogIcon png;
  ASSERT_TRUE(platform::LoadPngIcon(dir.Path() + "/ours_1_16x16x24.png", &png)) << extracted;
  Bytes pixels = Pixels(bitmaps[0]);
  ASSERT_EQ(png.width, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // A bitmap stores its bottom row first, and blue before green and red. The top row, y = 0,
      // is therefore stored row 15, at 15 * 48 = 720.
      const uint8_t* bgr = pixels.data() + (15 - y) * RowBytes(16, 24) + 3 * x;
      uint32_t expected = 0xFF000000u | uint32_t{bgr[2]} << 16 | uint32_t{bgr[1]} << 8 | bgr[0];
      ASSERT_EQ(png.pixels[static_cast<size_t>(y) * 16 + x], expected) << x << "," << y;
    }
}

TEST(Win32IconFileTest, WeReadWhatIcotoolMakes) {
  if (!HaveIcotool()) GTEST_SKIP() << "icotool (icoutils) is not installed";
  TempDir dir;
  std::string inputs;
  // The sizes stay below 256, because an icon entry keeps width and height in one byte each.
  for (int size : {16, 24, 64}) {
    platform::PixelImage image(size, size);
    // The multiplication comes before the mask, so the low 24 bits of the product colour the
    // pixel, under an alpha of 0x80.
    for (int i = 0; i < size * size; ++i) image.pixels[i] = 0x80000000u | static_cast<uint32_t>(i * 2654435761u & 0xFFFFFF);
    std::string png = dir.Path() + "/p" + std::to_string(size) + ".png";
    ASSERT_TRUE(platform::WritePngFile(png, image));
    inputs += " " + png;
  }
  std::string path = dir.Path() + "/theirs.ico";
  // icotool is expected to be silent here, and its error output is merged in, so a complaint fails
  // the test.
  ASSERT_EQ(RunCommand("icotool -c -o " + path + inputs), "");
  std::string listing = RunCommand("icotool -l " + path);
  Bytes file = Load(path);
  Reader r(file);
  EWin32IconFile icon;
  ASSERT_EQ(icon.ReadIcon(&r.file), ZSL_SUCCESS);
  ASSERT_EQ(icon.GetImageCount(), 3u);
  std::string ours;
  for (uint32_t i = 0; i < icon.GetImageCount(); ++i) {
    const EWin32IconFile::ICON_ENTRY* e = icon.GetEntry(i);
    const uint8_t* dib = icon.GetImageData(i);
    // Written in icotool's own listing format, so that one comparison covers count, order, sizes,
    // depths and palettes.
    ours += "--icon --index=" + std::to_string(i + 1) + " --width=" + std::to_string(e->bWidth) +
            " --height=" + std::to_string(e->bHeight) + " --bit-depth=" + std::to_string(e->wBitCount) +
            " --palette-size=" + std::to_string(PaletteSize(dib)) + "\n";
    EXPECT_EQ(Bytes(dib, dib + e->dwBytesInRes), Bytes(file.begin() + e->dwImageOffset, file.begin() + e->dwImageOffset + e->dwBytesInRes));
    EXPECT_EQ(zslLoad32(dib + 8), 2u * e->bHeight);  // the DIB holds the doubled height
  }
  EXPECT_EQ(ours, listing);
}

}  // namespace
