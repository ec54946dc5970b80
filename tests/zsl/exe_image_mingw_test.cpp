// Resource-only DLLs made at run time by a toolchain not written here
// (windres and ld of Debian's binutils-mingw-w64-x86-64: PE32+ images).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "zsl/e_memory_file.h"
#include "zsl/exe_image_file_object.h"

namespace {

bool HaveTools() {
  return std::system("command -v x86_64-w64-mingw32-windres >/dev/null 2>&1 && "
                     "command -v x86_64-w64-mingw32-ld >/dev/null 2>&1 && command -v cpp >/dev/null 2>&1") == 0;
}

// Builds dir/<stem>.dll holding payload as IDR_ARCHIVE of the given type
// text, language 1041 (Japanese).
bool BuildDll(const std::string& dir, const std::string& stem, const std::string& typeText,
              const std::string& payload) {
  std::ofstream(dir + "/payload.bin", std::ios::binary) << payload;
  std::ofstream(dir + "/" + stem + ".rc") << "LANGUAGE 0x11, 0x01\nIDR_ARCHIVE " << typeText << " \"payload.bin\"\n";
  std::string cmd = "cd '" + dir + "' && x86_64-w64-mingw32-windres --preprocessor=cpp -i " + stem + ".rc -o " + stem +
                    ".o && x86_64-w64-mingw32-ld -shared -e 0 -o " + stem + ".dll " + stem + ".o";
  return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string Message(ZSLResult r) { return r ? zslGetResultMessage(r) : ""; }

struct Languages : EXEImageFileObject {
  std::vector<uint16_t> seen;
  ZSLResult OnEnumResource(const char*, const char*, uint16_t language, const void*, uint32_t) override {
    seen.push_back(language);
    return 0;
  }
};

}  // namespace

TEST(EXEImageMingw, StringTypedAndNumericTypedPayloadsReadAsTheirTypesSay) {
  if (!HaveTools()) GTEST_SKIP() << "binutils-mingw-w64-x86-64 is not installed";
  TempDir dir;
  std::string payload;
  for (int i = 0; i < 5000; ++i) payload += static_cast<char>(i * 7 + i / 256);
  // Without windows.h, RT_RCDATA is no keyword: the type becomes the text.
  ASSERT_TRUE(BuildDll(dir.Path(), "text", "RT_RCDATA", payload));
  ASSERT_TRUE(BuildDll(dir.Path(), "numeric", "RCDATA", payload));

  struct Case {
    const char* dll;
    const char* type;
    const char* result;  // null: the payload
  };
  const Case cases[] = {
      {"text", "RT_RCDATA", nullptr},
      {"text", zslResourceId(10), "リソースタイプが見つかりません。"},
      {"numeric", zslResourceId(10), nullptr},
      {"numeric", "RT_RCDATA", "リソースタイプが見つかりません。"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> image = Slurp(dir.Path() + "/" + c.dll + ".dll");
    ASSERT_GT(image.size(), 512u);
    EMemoryFile file;
    file.Attach(image.data(), static_cast<uint32_t>(image.size()));
    Languages exe;
    ASSERT_EQ(Message(exe.OpenPEImageFile(&file)), "") << c.dll;
    ZSLResult r = exe.OpenResource(c.type, "IDR_ARCHIVE", 0);
    if (c.result) {
      EXPECT_EQ(Message(r), c.result) << c.dll;
      continue;
    }
    ASSERT_EQ(r, ZSL_SUCCESS) << c.dll;
    std::string read(exe.GetLength(), '\0');
    EXPECT_EQ(exe.Read(read.data(), static_cast<uint32_t>(read.size()) + 10), payload.size());
    EXPECT_EQ(read, payload) << c.dll;
    EXPECT_EQ(Message(exe.OpenResource(c.type, "IDR_ARCHIVE", 1033)), "言語識別子が見つかりません。");

    file.Seek(0, 0);
    ASSERT_EQ(exe.LoadPEImage(&file, false), ZSL_SUCCESS);
    ASSERT_EQ(exe.EnumResources(c.type, "IDR_ARCHIVE", 0), ZSL_SUCCESS);
    EXPECT_EQ(exe.seen, std::vector<uint16_t>{1041}) << c.dll;
  }
}
