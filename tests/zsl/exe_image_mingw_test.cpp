// Resource-only DLLs made at run time by a toolchain not written here
// (windres and ld of Debian's binutils-mingw-w64-x86-64: PE32+ images).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "zsl/e_memory_file.h"
#include "zsl/e_raw_file.h"
#include "zsl/exe_image_file_object.h"

namespace exe_image_mingw_test {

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


std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof(buffer), p)) out.append(buffer, n);
  pclose(p);
  return out;
}


TEST(EXEImageMingw, RewrittenImageReadsBackHereAndInTheToolchain) {
  if (!HaveTools()) GTEST_SKIP() << "binutils-mingw-w64-x86-64 is not installed";
  TempDir dir;
  ASSERT_TRUE(BuildDll(dir.Path(), "orig", "RT_RCDATA", "old payload"));
  std::string in = dir.Path() + "/orig.dll", out = dir.Path() + "/new.dll";

  ERawFile source;
  ASSERT_EQ(source.Open(in.c_str(), ZSLFileObject::modeRead | ZSLFileObject::shareRead), ZSL_SUCCESS);
  EXEImageFileObject exe;
  ASSERT_EQ(exe.LoadPEImage(&source, true), ZSL_SUCCESS);  // mapped
  const void* data;
  uint32_t size;
  ASSERT_EQ(exe.FindResourceData(&data, &size, "RT_RCDATA", "IDR_ARCHIVE", 0), ZSL_SUCCESS);
  EXPECT_EQ(std::string(static_cast<const char*>(data), size), "old payload");

  std::string payload(70000, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i % 251);
  ASSERT_EQ(exe.AddResource("RT_RCDATA", "IDR_ARCHIVE", 1041, static_cast<uint32_t>(payload.size())), ZSL_SUCCESS);
  ASSERT_EQ(exe.AddResource(zslResourceId(10), zslResourceId(101), 1033, 4), ZSL_SUCCESS);
  ERawFile target;
  ASSERT_EQ(target.Open(out.c_str(), ZSLFileObject::modeCreate | ZSLFileObject::modeRead | ZSLFileObject::modeWrite),
            ZSL_SUCCESS);
  ASSERT_EQ(exe.BeginWritingPEImage(&target), ZSL_SUCCESS);
  ASSERT_EQ(exe.WriteResource("RT_RCDATA", "IDR_ARCHIVE", 1041, payload.data(), static_cast<uint32_t>(payload.size())),
            ZSL_SUCCESS);
  ASSERT_EQ(exe.WriteResource(zslResourceId(10), zslResourceId(101), 1033, "\x01\x02\x03\x04", 4), ZSL_SUCCESS);
  exe.EndWritingPEImage();
  target.Close();

  // The toolchain's own reader sees both resources.
  std::string rc = Output("x86_64-w64-mingw32-windres -J coff -O rc -i '" + out + "'");
  EXPECT_NE(rc.find("\"IDR_ARCHIVE\" \"RT_RCDATA\""), std::string::npos) << rc.substr(0, 400);
  EXPECT_NE(rc.find("LANGUAGE 17, 1"), std::string::npos);
  EXPECT_NE(rc.find("101 RCDATA"), std::string::npos) << rc.substr(0, 400);
  EXPECT_NE(rc.find("LANGUAGE 9, 1"), std::string::npos);
  std::string headers = Output("x86_64-w64-mingw32-objdump -h '" + out + "'");
  EXPECT_NE(headers.find(".rsrc"), std::string::npos) << headers;

  ERawFile reread;
  ASSERT_EQ(reread.Open(out.c_str(), 0x12), ZSL_SUCCESS);
  EXEImageFileObject back;
  ASSERT_EQ(back.OpenPEImageFile(&reread), ZSL_SUCCESS);
  ASSERT_EQ(back.OpenResource("RT_RCDATA", "IDR_ARCHIVE", 0), ZSL_SUCCESS);
  std::string read(payload.size(), '\0');
  EXPECT_EQ(back.Read(read.data(), static_cast<uint32_t>(read.size())), payload.size());
  EXPECT_EQ(read, payload);
}

}  // namespace exe_image_mingw_test
