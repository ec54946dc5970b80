// Icon files for the generic window: ICO images as DIBs (with their AND
// masks) or PNG, plain BMP and PNG files, and the icon the settings name.
#include "common/mirelgl/window/mgl_window_icon.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "common/mirelgl/window/mgl_generic_window.h"
#include "platform/png_image.h"
#include "platform/ui_thread.h"
#include "platform/window_icon.h"
#include "system/s_file_interface.h"
#include "system/s_string.h"
#include "support/stub_environment.h"


namespace mgl_window_icon_test {
using namespace MirelGL;

using Bytes = std::vector<uint8_t>;

// Builds icon and bitmap files byte by byte in memory, feeds them to mglDecodeIconFile and
// compares the decoded pixels. Dib writes one image's header, palette, colour rows and mask
// through Put16 and Put32, and Ico puts such images behind a directory. PNG bytes come from a
// round trip through a temporary file instead. The last test writes an icon to disk and has a
// window load it through IconSettings, installed as the default environment for that time.
void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
// The low half goes first, as both formats are little-endian: 0x12345678 becomes 78 56 34 12.
void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A DIB of an icon: pixels given top row first as 0xAARRGGBB (a palette
// index for 1 to 8 bits), mask bits 1 for transparent.
Bytes Dib(int w, int h, int bits, const std::vector<uint32_t>& pixels, const std::vector<uint8_t>& mask,
          const std::vector<uint32_t>& palette = {}, int32_t heightField = 0) {
  Bytes b;
  Put32(b, 40);
  Put32(b, uint32_t(w));
  // An icon's DIB counts its colour rows and its mask rows together, hence twice the height. A
  // heightField other than 0 replaces that, for a DIB that is to have no mask.
  Put32(b, uint32_t(heightField ? heightField : 2 * h));
  Put16(b, 1);
  Put16(b, uint32_t(bits));
  // The rest of the 40-byte header. Only the fifth field, the number of palette colours, is filled
  // in; the first, at offset 16, is the compression and stays 0 for plain pixels.
  for (int i = 0; i < 6; ++i) Put32(b, i == 4 ? uint32_t(palette.size()) : 0);
  for (uint32_t c : palette) Put32(b, c);
  // Rows are padded to whole 32-bit units: two pixels of 24 bits are 48 bits, (48 + 31) / 32 = 2
  // units, so 8 bytes.
  const size_t pitch = (size_t(w) * bits + 31) / 32 * 4;
  // A positive height means the bottom row is stored first, so the rows given top first are
  // written backwards.
  for (int y = h - 1; y >= 0; --y) {
    Bytes row(pitch, 0);
    for (int x = 0; x < w; ++x) {
      const uint32_t p = pixels[size_t(y) * w + x];
      if (bits == 32) {
        for (int k = 0; k < 4; ++k) row[x * 4 + k] = uint8_t(p >> (8 * k));
      } else if (bits == 24) {
        for (int k = 0; k < 3; ++k) row[x * 3 + k] = uint8_t(p >> (8 * k));
      } else {
        // Indices are packed from the high bits down. With 4 bits, x = 0 is shifted by 4 and x = 1
        // by 0, both into byte 0. An index must fit its depth, or it spills into the pixel to its
        // left.
        const size_t bit = size_t(x) * bits;
        row[bit / 8] |= uint8_t(p << (8 - bits - bit % 8));
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  // The mask has one bit per pixel and its own padding to 4 bytes. It is written even when none is
  // given, as zeros, which mean opaque.
  const size_t maskPitch = (size_t(w) + 31) / 32 * 4;
  for (int y = h - 1; y >= 0; --y) {
    Bytes row(maskPitch, 0);
    for (int x = 0; x < w; ++x)
      if (!mask.empty() && mask[size_t(y) * w + x]) row[x / 8] |= uint8_t(0x80 >> (x % 8));
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

// The size and depth here go only into the directory entry. Nothing ties them to the header inside
// data, so a case must keep the two in step itself.
struct IcoImage {
  int w, h, bits;
  Bytes data;
};
Bytes Ico(const std::vector<IcoImage>& images) {
  Bytes b;
  Put16(b, 0);
  Put16(b, 1);
  Put16(b, uint32_t(images.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image: at 22 for one
  // image, at 38 for two.
  uint32_t offset = 6 + 16 * uint32_t(images.size());
  for (const IcoImage& i : images) {
    // Width and height have one byte each, and the format reads 0 as 256.
    b.push_back(uint8_t(i.w));
    b.push_back(uint8_t(i.h));
    b.push_back(0);
    b.push_back(0);
    Put16(b, 1);
    Put16(b, uint32_t(i.bits));
    Put32(b, uint32_t(i.data.size()));
    Put32(b, offset);
    offset += uint32_t(i.data.size());
  }
  // The data must follow in the order of the entries, since the offsets were added up in that
  // order.
  for (const IcoImage& i : images) b.insert(b.end(), i.data.begin(), i.data.end());
  return b;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The check is an EXPECT because ASSERT can't be used in a function that returns a value. The path
// is fixed, so each call replaces the file and removes it again.
Bytes PngOf(const platform::PixelImage& image) {
  const std::string path = ::testing::TempDir() + "mgl_icon_test.png";
  EXPECT_TRUE(platform::WritePngFile(path, image));
  Bytes bytes = ReadFile(path);
  std::remove(path.c_str());
  return bytes;
}

TEST(MGLWindowIconTest, DecodesIcoImagesAndFiles) {
  const uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, half = 0x80102030;
  platform::PixelImage png(3, 1);
  png.pixels = {R, 0x00000000, half};
  // A plain 24-bit BMP file: the file header and the DIB without a mask.
  Bytes bmp = {'B', 'M'};
  Put32(bmp, 0);
  Put32(bmp, 0);
  // The offset of the pixels: a 14-byte file header, then the 40-byte DIB header, with no palette
  // between.
  Put32(bmp, 14 + 40);
  {
    Bytes dib = Dib(2, 1, 24, {R, B}, {}, {}, 1);
    dib.resize(40 + 8);  // no mask rows in a bitmap file
    bmp.insert(bmp.end(), dib.begin(), dib.end());
  }
  struct Case {
    const char* what;
    Bytes file;
    int w, h;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {"32 bits with alpha", Ico({{2, 1, 32, Dib(2, 1, 32, {half, G}, {1, 1})}}), 2, 1, {half, G}},
      {"32 bits without alpha: the mask", Ico({{2, 1, 32, Dib(2, 1, 32, {0x00FF0000, 0x000000FF}, {0, 1})}}), 2, 1,
       {R, 0}},
      {"24 bits with mask", Ico({{2, 2, 24, Dib(2, 2, 24, {R, G, B, R}, {0, 0, 1, 0})}}), 2, 2, {R, G, 0, R}},
      {"4-bit palette", Ico({{3, 1, 4, Dib(3, 1, 4, {1, 0, 2}, {}, {0xFF000000, 0x00FF0000, 0x0000FF00})}}), 3, 1,
       {R, 0xFF000000, G}},
      {"1-bit palette", Ico({{9, 1, 1, Dib(9, 1, 1, {1, 0, 0, 0, 0, 0, 0, 0, 1}, {}, {0, 0x000000FF})}}), 9, 1,
       {B, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000, B}},
      {"the larger image", Ico({{1, 1, 32, Dib(1, 1, 32, {G}, {})}, {2, 1, 24, Dib(2, 1, 24, {B, B}, {})}}), 2, 1,
       {B, B}},
      {"PNG inside", Ico({{3, 1, 32, PngOf(png)}}), 3, 1, png.pixels},
      {"PNG file", PngOf(png), 3, 1, png.pixels},
      {"BMP file", bmp, 2, 1, {R, B}},
  };
  for (const Case& c : cases) {
    platform::PixelImage image;
    ASSERT_TRUE(mglDecodeIconFile(c.file.data(), c.file.size(), &image)) << c.what;
    EXPECT_EQ(image.width, c.w) << c.what;
    EXPECT_EQ(image.height, c.h) << c.what;
    EXPECT_EQ(image.pixels, c.expected) << c.what;
  }
}

TEST(MGLWindowIconTest, RefusesMalformedIcons) {
  const Bytes good = Ico({{2, 2, 24, Dib(2, 2, 24, {1, 2, 3, 4}, {})}});
  Bytes huge = Dib(2, 1, 32, {0, 0}, {});
  // Bytes 4 to 7 of the header are the width. The data still holds only two pixels.
  huge[4] = 0xFF;
  huge[5] = 0xFF;  // 65535 wide
  // The palette has two colours, so index 5 has no entry.
  Bytes badIndex = Dib(1, 1, 8, {5}, {}, {0, 0});
  Bytes compressed = Dib(1, 1, 32, {0}, {});
  compressed[16] = 1;
  Bytes badDepth = Dib(1, 1, 32, {0}, {});
  // Offset 14 is the depth; the directory entry below says 16 as well, so the two agree.
  badDepth[14] = 16;
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"truncated", Bytes(good.begin(), good.end() - 20)},
      {"header only", Bytes(good.begin(), good.begin() + 6)},
      {"image offset past the end", [&] {
         Bytes b = good;
         // Byte 18 is the low byte of the first entry's offset (6 + 12). It goes from 22 to 240,
         // beyond the 86 bytes of the file.
         b[18] = 0xF0;
         return b;
       }()},
      {"too wide", Ico({{0, 1, 32, huge}})},
      {"palette index outside", Ico({{1, 1, 8, badIndex}})},
      {"compressed", Ico({{1, 1, 32, compressed}})},
      {"16 bits", Ico({{1, 1, 16, badDepth}})},
      {"not an image", Bytes{'x', 'y', 'z', 'w', 1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    platform::PixelImage image;
    EXPECT_FALSE(mglDecodeIconFile(c.file.data(), c.file.size(), &image)) << c.what;
  }
  platform::PixelImage image;
  EXPECT_FALSE(mglDecodeIconFile(nullptr, 0, &image));
}

// Settings with a few strings.
class IconSettings : public test_support::StubEnvironment {
 public:
  std::map<std::u16string, std::u16string> strings;
  // A missing key returns false and leaves value alone, which is what the lookups without an icon
  // rely on.
  bool GetEnvironmentString(MSystem::SString& value, const char16_t* key) override {
    auto it = strings.find(key);
    if (it == strings.end()) return false;
    value = it->second.c_str();
    return true;
  }
  int32_t ListFiles(MSystem::SObjectArray<MSystem::SString>&, const char16_t*) override { return 0; }
};

std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(MGLWindowIconTest, TheWindowTakesTheIconTheSettingsName) {
  ASSERT_TRUE(platform::StartUiThread("offscreen"));
  const std::string path = ::testing::TempDir() + "mgl_window_icon_test.ico";
  WriteFile(path, Ico({{2, 1, 32, Dib(2, 1, 32, {0xFF112233, 0x80445566}, {})}}));
  IconSettings settings;
  MSystem::SEnvironmentInterface* saved = MSystem::SEnvironmentInterface::m_pDefault;
  // CreateWindow is given no settings, so these are made the default before the window exists.
  MSystem::SEnvironmentInterface::m_pDefault = &settings;
  EXPECT_EQ(mglLoadSettingsIcon(&settings), 0u);  // no key
  settings.strings[u"script\\icon\\src"] = u"/no/such/icon.ico";
  EXPECT_EQ(mglLoadSettingsIcon(&settings), 0u);
  settings.strings.clear();
  // The first key is gone by now, so the icon can only be found through this one. The failed loads
  // before it must not be remembered, or this one would fail too.
  settings.strings[u"vestrel\\icon\\src"] = Wide(path);  // the second key
  {
    // The block ends both windows before the default environment is put back and the UI thread
    // stops.
    MGLGenericWindow window;
    ASSERT_EQ(window.CreateWindow(u"icon", 64, 48, 0, nullptr), 0);
    platform::WindowHandle handle = window.GetPlatformWindow();
    const uintptr_t icon = platform::GetClassIcon(handle);
    ASSERT_NE(icon, 0u);
    EXPECT_EQ(uintptr_t(platform::SendToWindow(handle, platform::WM_GETICON, platform::ICON_BIG, 0)), icon);
    EXPECT_EQ(uintptr_t(platform::SendToWindow(handle, platform::WM_GETICON, platform::ICON_SMALL, 0)), icon);
    platform::PixelImage pixels;
    ASSERT_TRUE(platform::GetIconPixels(icon, &pixels));
    EXPECT_EQ(pixels.pixels, (std::vector<uint32_t>{0xFF112233, 0x80445566}));
    EXPECT_TRUE(platform::ShowWindowIcon(handle, icon));
    EXPECT_EQ(mglLoadSettingsIcon(&settings), icon);  // loaded once
    // A display shows the same icon.
    MGLGenericWindow display;
    ASSERT_EQ(display.CreateDisplay(u"icon display", 0, 64, 48, 0, 0), 0);
    EXPECT_EQ(platform::GetClassIcon(display.GetPlatformWindow()), icon);
    EXPECT_EQ(uintptr_t(platform::SendToWindow(display.GetPlatformWindow(), platform::WM_GETICON,
                                               platform::ICON_BIG, 0)),
              icon);
    EXPECT_EQ(display.CloseDisplay(), 0);
  }
  MSystem::SEnvironmentInterface::m_pDefault = saved;
  std::remove(path.c_str());
  platform::StopUiThread();
}

}  // namespace
