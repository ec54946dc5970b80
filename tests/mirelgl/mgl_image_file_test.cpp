#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "codec_test_support.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "fake_codecs.h"
#include "system/s_file.h"
#include "platform/special_file.h"
#include "support/fifo_guard.h"
#include "support/debug_capture.h"
#include "support/test_data.h"
#include "support/stub_environment.h"


namespace mgl_image_file_test {
using namespace MirelGL;
using namespace codec_test;
using codec_test::Bytes;  // over the heap balance's text Bytes
using DM = MGLImageDecoderManager;
using EM = MGLImageEncoderManager;

// A settings object serving a few paths from memory; writing outside them
// is allowed only when acceptAll is set.
class MemoryEnvironment : public test_support::StubEnvironment {
 public:
  std::map<std::u16string, Bytes> files;
  std::vector<std::u16string> opened;
  bool acceptAll = false;
  MSystem::SFileInterface* OpenFile(const char16_t* path, uint32_t) override {
    opened.push_back(path);
    auto it = files.find(path);
    return it == files.end() ? nullptr : new MemoryFile(it->second);
  }
  int32_t ListFiles(MSystem::SObjectArray<MSystem::SString>&, const char16_t*) override { return 0; }
  bool CanOpenAllFileForWriting() override { return acceptAll; }
  void AcceptAllFileForWriting(bool accept) override { acceptAll = accept; }
};

std::u16string Wide(const std::filesystem::path& path) {
  const std::string s = path.string();
  return std::u16string(s.begin(), s.end());
}

// Registries with the built-in codecs, a scratch folder, no settings object.
class ImageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    DM::Finalize();
    EM::Finalize();
    DM::Initialize();
    EM::Initialize();
    m_dir = std::filesystem::temp_directory_path() /
            ("quillon_image_file_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    m_saved = MSystem::SEnvironmentInterface::m_pDefault;
    MSystem::SEnvironmentInterface::m_pDefault = nullptr;
  }
  void TearDown() override {
    MSystem::SEnvironmentInterface::m_pDefault = m_saved;
    std::filesystem::remove_all(m_dir);
    DM::Finalize();
    EM::Finalize();
  }
  std::filesystem::path Put(const std::string& relative, const Bytes& data) {
    const auto path = m_dir / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
    return path;
  }
  static Bytes Fixture(const char* name) { return ReadTestData(std::string("images/") + name); }

  std::filesystem::path m_dir;
  MSystem::SEnvironmentInterface* m_saved = nullptr;
};

TEST_F(ImageFile, LoadByExtensionAndByTrial) {
  CodecImage bmp;
  EXPECT_EQ(bmp.LoadImage(Wide(Put("a.bmp", Fixture("bmp_rgb24.bmp"))).c_str(), nullptr, 0), 0);
  EXPECT_EQ(bmp.Info().width, 13);
  // A dot only in a folder name: no extension decoder, every decoder tries.
  CodecImage tga;
  EXPECT_EQ(tga.LoadImage(Wide(Put("d.bmp/picture", Fixture("tga_rgb24.tga"))).c_str(), u"", 0), 0);
  EXPECT_EQ(tga.Info().width, 13);
  EXPECT_EQ(tga.Info().depth, 24u);
  CodecImage missing;
  EXPECT_EQ(missing.LoadImage(Wide(m_dir / "none.bmp").c_str(), nullptr, 0), 1);
  EXPECT_EQ(missing.creates, 0);
  CodecImage junk;
  EXPECT_EQ(junk.LoadImage(Wide(Put("j.tga", "not a picture")).c_str(), nullptr, 0), 1);
}

// A picture a script names is read only from a regular file: a FIFO
// without a writer (also through a symbolic link), a folder and a device
// fail the load at once instead of holding the loading thread or reading
// endless bytes; a regular file beside them still loads.
TEST_F(ImageFile, OnlyRegularFilesLoadByName) {
  const std::filesystem::path fifo = m_dir / "fifo.bmp";
  ASSERT_TRUE(platform::MakeFifo(fifo.c_str()));
  std::filesystem::create_symlink(fifo, m_dir / "link.bmp");
  std::filesystem::create_directory(m_dir / "folder.bmp");
  for (const std::filesystem::path& path :
       {fifo, m_dir / "link.bmp", m_dir / "folder.bmp", std::filesystem::path("/dev/zero")}) {
    CodecImage image;
    int32_t result = 0;
    EXPECT_TRUE(test_support::ReturnsWithoutWaitingOn(
        fifo.string(), [&] { result = image.LoadImage(Wide(path).c_str(), nullptr, 0); }))
        << path;
    EXPECT_EQ(result, 1) << path;
    EXPECT_EQ(image.creates, 0) << path;
  }
  CodecImage plain;
  EXPECT_EQ(plain.LoadImage(Wide(Put("plain.bmp", Fixture("bmp_rgb24.bmp"))).c_str(), nullptr, 0), 0);
}

TEST_F(ImageFile, FailingExtensionDecoderRewinds) {
  std::vector<uint64_t> starts;
  (new FakeDecoder(u"XYZ", 1, &starts))->RegisterDecoder();
  CodecImage image;
  EXPECT_EQ(image.LoadImage(Wide(Put("p.xyz", Fixture("bmp_rgb16.bmp"))).c_str(), nullptr, 0), 0);
  // Once by extension, once in the trial, each from the start.
  EXPECT_EQ(starts, (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(image.Info().depth, 16u);
}

TEST_F(ImageFile, ReadImageByMIMETypeThenTrial) {
  std::vector<uint64_t> starts;
  auto* fake = new FakeDecoder(u"none", 1, &starts);
  fake->RegisterDecoder();
  MemoryFile file("xxxx" + Fixture("tga_pal8.tga"));
  file.Seek(4, 0);
  CodecImage image;
  EXPECT_EQ(image.ReadImage(&file, u"IMAGE/X-FAKE", 3), 0);
  EXPECT_EQ(starts, (std::vector<uint64_t>{4, 4}));
  EXPECT_EQ(fake->lastLimit, 3u);
  EXPECT_EQ(image.Info().format, formatRGB | formatFlagPalette);
}

TEST_F(ImageFile, SettingsObjectFirst) {
  MemoryEnvironment env;
  env.files[u"virtual/pic.bmp"] = Fixture("bmp_pal8.bmp");
  MSystem::SEnvironmentInterface::m_pDefault = &env;
  CodecImage image;
  EXPECT_EQ(image.LoadImage(u"virtual/pic.bmp", nullptr, 0), 0);
  EXPECT_EQ(env.opened, std::vector<std::u16string>{u"virtual/pic.bmp"});
  // A path the settings object does not serve reaches the plain file system.
  const auto path = Wide(Put("plain.tga", Fixture("tga_rgb24.tga")));
  CodecImage plain;
  EXPECT_EQ(plain.LoadImage(path.c_str(), nullptr, 0), 0);
  EXPECT_EQ(env.opened.back(), path);
}

TEST_F(ImageFile, SaveByExtensionTypeAndDefault) {
  CodecImage image;
  ASSERT_EQ(image.LoadImage(Wide(Put("in.bmp", Fixture("bmp_rgb24.bmp"))).c_str(), nullptr, 0), 0);
  const auto out = m_dir / "sub" / "out.BMP";
  EXPECT_EQ(image.SaveImage(Wide(out).c_str(), nullptr, nullptr), 0);
  CodecImage back;
  EXPECT_EQ(back.LoadImage(Wide(out).c_str(), nullptr, 0), 0);
  EXPECT_EQ(ToRGBA(back), ToRGBA(image));

  // An extension no encoder takes (TGA, PSD and WebP are only read):
  // refused, no file made, and a debug line that names the
  // extension and the file.
  for (const char* name : {"out.zzz", "out.tga", "out.psd", "out.webp", "d.bmp/out.tga"}) {
    DebugCapture debug;
    const auto path = m_dir / name;
    EXPECT_EQ(image.SaveImage(Wide(path).c_str(), nullptr, nullptr), 1) << name;
    EXPECT_FALSE(std::filesystem::exists(path)) << name;
    const std::string extension = path.extension().string().substr(1);
    EXPECT_NE(debug.Text().find("no encoder for \"" + extension + "\""), std::string::npos) << name << ": " << debug.Text();
    EXPECT_NE(debug.Text().find(path.string()), std::string::npos) << name << ": " << debug.Text();
  }
  // A name that claims no format (no extension in its last part, only a
  // leading or trailing dot) gets the default type, ZRI.
  for (const char* name : {"plain", "d.bmp/plain", ".hidden", "trailing."}) {
    EXPECT_EQ(image.SaveImage(Wide(m_dir / name).c_str(), nullptr, nullptr), 0) << name;
    EXPECT_EQ(ReadTestData((m_dir / name).string()).substr(0, 5), "Zelto") << name;
  }
  std::filesystem::remove_all(m_dir / "d.bmp");
  {
    // A named type or an extension with an encoder writes no such line.
    DebugCapture debug;
    EXPECT_EQ(image.SaveImage(Wide(m_dir / "typed").c_str(), u"image/bmp", nullptr), 0);
    EXPECT_EQ(image.SaveImage(Wide(m_dir / "again.bmp").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(debug.Text(), "");
  }
  EXPECT_EQ(ReadTestData((m_dir / "typed").string()).substr(0, 2), "BM");

  auto* fake = new FakeEncoder(u"image/x-fake", 0);
  fake->RegisterEncoder();
  const MGLImageEncodeParam record = {MGLImageEncodeParam::flagQuality, 42};
  EXPECT_EQ(image.SaveImage(Wide(m_dir / "f.fak").c_str(), nullptr, &record), 0);
  EXPECT_EQ(fake->lastType, u"image/x-fake");
  EXPECT_EQ(fake->param, &record);
  MemoryFile file;
  EXPECT_EQ(image.WriteImage(&file, u"image/x-fake", nullptr), 0);
  EXPECT_EQ(file.Data(), "FAKE-OUT");
}

// A save that fails leaves no file of that name, and an old file as it
// was: the encoder writes a temporary beside it that is removed.
TEST_F(ImageFile, AFailedSaveLeavesNoFile) {
  CodecImage image;
  ASSERT_EQ(image.LoadImage(Wide(Put("in.bmp", Fixture("bmp_rgb24.bmp"))).c_str(), nullptr, 0), 0);
  auto* failing = new FakeEncoder(u"image/x-fake", 1);
  failing->RegisterEncoder();
  Put("old.fak", "old bytes");
  struct Case {
    const char* name;
    const char16_t* type;
    bool existed;
  } cases[] = {
      {"new.fak", nullptr, false},
      {"old.fak", nullptr, true},
      {"typed.bmp", u"image/x-fake", false},
      {"unknown.bmp", u"image/x-none", false},
      {"picture.gif", nullptr, false},  // the GIF encoder has nothing to write with
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image.SaveImage(Wide(m_dir / c.name).c_str(), c.type, nullptr), 1) << c.name;
    if (c.existed) {
      EXPECT_EQ(ReadTestData((m_dir / c.name).string()), "old bytes") << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(m_dir / c.name)) << c.name;
    }
  }
  EXPECT_GT(failing->calls, 0);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in.bmp", "old.fak"}));
}

// Names outside ASCII and the BMP (and characters whose Shift-JIS trail
// byte is a backslash) save and load under exactly that name; a read-only
// file or a folder in the name's place stays as it is and the save answers
// 1, leaving nothing beside it.
TEST_F(ImageFile, NamesOutsideTheBMPAndTargetsThatStay) {
  CodecImage image;
  ASSERT_EQ(image.LoadImage(Wide(Put("in.bmp", Fixture("bmp_rgb24.bmp"))).c_str(), nullptr, 0), 0);
  const std::u16string folder = Wide(m_dir);
  for (const char16_t* name : {u"\u8868\u30bd\U0001D11E.bmp", u"\U0001F600/\u8868.BMP"}) {
    const std::u16string path = folder + u"/" + name;
    ASSERT_EQ(image.SaveImage(path.c_str(), nullptr, nullptr), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(path)));
    CodecImage back;
    ASSERT_EQ(back.LoadImage(path.c_str(), nullptr, 0), 0);
    EXPECT_EQ(ToRGBA(back), ToRGBA(image));
  }
  std::filesystem::remove_all(std::filesystem::path(folder + u"/\U0001F600"));
  std::filesystem::remove(std::filesystem::path(folder + u"/\u8868\u30bd\U0001D11E.bmp"));

  const auto locked = Put("locked.bmp", "old bytes");
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read);
  std::filesystem::create_directories(m_dir / "folder.bmp");
  {
    DebugCapture debug;
    EXPECT_EQ(image.SaveImage(Wide(locked).c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(image.SaveImage(Wide(m_dir / "folder.bmp").c_str(), nullptr, nullptr), 1);
    const std::string text = debug.Text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  }
  EXPECT_EQ(ReadTestData(locked.string()), "old bytes");
  EXPECT_TRUE(std::filesystem::is_directory(m_dir / "folder.bmp"));
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(m_dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder.bmp", "in.bmp", "locked.bmp"}));
}

// The temporary a save writes first is a name nothing stands under: a link
// someone left at the next temporary name is not written through (the
// file it leads to keeps its bytes), and the save goes to a free name.
TEST_F(ImageFile, ASaveNeverWritesThroughALinkAtItsTemporaryName) {
  // Learns the temporary's name, the last number of which counts saves.
  struct NamingEncoder : FakeEncoder {
    NamingEncoder() : FakeEncoder(u"image/x-fake", 0) {}
    int32_t EncodeImage(MSystem::SFileInterface* file, MGLImageObject* image, const char16_t* type,
                        const MGLImageEncodeParam* p) override {
      if (file->IsKindOf(&MSystem::SFile::m_RuntimeClass))
        name = static_cast<MSystem::SFile*>(file)->GetFileName().GetString();
      return FakeEncoder::EncodeImage(file, image, type, p);
    }
    std::u16string name;
  };
  CodecImage image;
  ASSERT_EQ(image.LoadImage(Wide(Put("in.bmp", Fixture("bmp_rgb24.bmp"))).c_str(), nullptr, 0), 0);
  auto* encoder = new NamingEncoder;
  encoder->RegisterEncoder();
  const auto path = m_dir / "x.fak";
  ASSERT_EQ(image.SaveImage(Wide(path).c_str(), nullptr, nullptr), 0);
  const std::string first(encoder->name.begin(), encoder->name.end());
  const size_t dot = first.rfind('.');
  ASSERT_NE(dot, std::string::npos) << first;
  const std::string next = first.substr(0, dot + 1) + std::to_string(std::stoul(first.substr(dot + 1)) + 1);
  const auto victim = Put("victim.txt", "someone's bytes");
  std::filesystem::create_symlink(victim, next);
  EXPECT_EQ(image.SaveImage(Wide(path).c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(ReadTestData(victim.string()), "someone's bytes");
  EXPECT_TRUE(std::filesystem::is_symlink(next));
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(ReadTestData(path.string()), "FAKE-OUT");
  std::filesystem::remove(next);
}

// A file being saved over is there for a reader all along: the new file
// takes the old one's place in one step, never leaving the name empty.
TEST_F(ImageFile, AFileSavedOverNeverGoesMissingForAReader) {
  CodecImage image;
  ASSERT_EQ(image.LoadImage(Wide(Put("in.bmp", Fixture("bmp_rgb24.bmp"))).c_str(), nullptr, 0), 0);
  const std::u16string path = Wide(m_dir / "shared.bmp");
  ASSERT_EQ(image.SaveImage(path.c_str(), nullptr, nullptr), 0);
  std::atomic<bool> saving{true};
  std::atomic<int> missing{0}, loads{0};
  std::thread reader([&] {
    while (saving.load()) {
      missing += !std::filesystem::exists(m_dir / "shared.bmp");
      ++loads;
    }
  });
  for (int i = 0; i < 50; ++i) ASSERT_EQ(image.SaveImage(path.c_str(), nullptr, nullptr), 0);
  saving = false;
  reader.join();
  EXPECT_GT(loads.load(), 0);
  EXPECT_EQ(missing.load(), 0) << "of " << loads.load() << " looks";
}

// Every failed load or save writes one debug line naming the file and
// the reason; a success writes none.
TEST_F(ImageFile, EachFailureWritesOneDebugLine) {
  CodecImage image;
  ASSERT_EQ(image.LoadImage(Wide(Put("in.bmp", Fixture("bmp_rgb24.bmp"))).c_str(), nullptr, 0), 0);
  (new FakeEncoder(u"image/x-fake", 1))->RegisterEncoder();
  const auto junk = Put("junk.png", "not a picture");
  struct Case {
    bool save;
    std::filesystem::path path;
    const char16_t* type;
    std::string reason;
  } cases[] = {
      {false, m_dir / "missing.png", nullptr, "cannot be opened"},
      {false, junk, nullptr, "no decoder reads it"},
      {false, junk, u"image/png", "no decoder reads it"},
      {true, m_dir / "x.tga", nullptr, "no encoder for \"tga\""},
      {true, m_dir / "x.fak", nullptr, "the encoder for \"image/x-fake\" failed"},
      {true, m_dir / "x.bmp", u"image/x-none", "the encoder for \"image/x-none\" failed"},
      {true, m_dir / "in.bmp" / "below.bmp", nullptr, "cannot be opened for writing"},
  };
  for (const Case& c : cases) {
    DebugCapture debug;
    CodecImage target;
    const int32_t result = c.save ? image.SaveImage(Wide(c.path).c_str(), c.type, nullptr)
                                  : target.LoadImage(Wide(c.path).c_str(), c.type, 0);
    EXPECT_EQ(result, 1) << c.path;
    EXPECT_EQ(debug.Text(), std::string(c.save ? "SaveImage" : "LoadImage") + ": \"" + c.path.string() + "\": " +
                                c.reason + "\n");
  }
  DebugCapture debug;
  EXPECT_EQ(image.SaveImage(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(image.LoadImage(nullptr, nullptr, 0), 1);
  EXPECT_EQ(debug.Text(), "SaveImage: \"\": no path\nLoadImage: \"\": no path\n");
  debug.Clear();
  EXPECT_EQ(image.SaveImage(Wide(m_dir / "ok.bmp").c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(image.LoadImage(Wide(m_dir / "ok.bmp").c_str(), nullptr, 0), 0);
  EXPECT_EQ(debug.Text(), "");
}

TEST_F(ImageFile, SettingsObjectGatesWriting) {
  CodecImage image;
  ASSERT_EQ(image.LoadImage(Wide(Put("in.bmp", Fixture("bmp_rgb24.bmp"))).c_str(), nullptr, 0), 0);
  MemoryEnvironment env;
  MSystem::SEnvironmentInterface::m_pDefault = &env;
  const auto out = m_dir / "gated.bmp";
  EXPECT_EQ(image.SaveImage(Wide(out).c_str(), nullptr, nullptr), 1);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(env.opened.size(), 1u);
  env.acceptAll = true;
  EXPECT_EQ(image.SaveImage(Wide(out).c_str(), nullptr, nullptr), 0);
  EXPECT_TRUE(std::filesystem::exists(out));
}

// The general image's forwarders, on the smart images inside it: grey and
// indexed pictures survive a bitmap round trip.
TEST_F(ImageFile, GeneralImageLoadsReadsAndWrites) {
  for (const char* name : {"bmp_grey8.bmp", "bmp_pal8.bmp", "tga_rgba32_rle.tga"}) {
    const std::string ext = std::string(name).substr(std::string(name).size() - 3);
    MGLImage image;
    ASSERT_EQ(image.LoadImage(Wide(Put(std::string("g.") + ext, Fixture(name))).c_str()), 0) << name;
    MemoryFile out;
    ASSERT_EQ(image.WriteImage(&out, u"image/bmp", nullptr), 0) << name;
    MemoryFile in(out.Data());
    MGLImage back;
    ASSERT_EQ(back.ReadImage(&in, nullptr), 0) << name;
    MGLImageInfo a, b;
    ASSERT_EQ(image.GetImageInfo(&a), 0);
    ASSERT_EQ(back.GetImageInfo(&b), 0);
    EXPECT_EQ(a.format & ~(formatFlagAlpha | formatFlagNoProductOfAlpha), b.format) << name;
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    uint32_t pa[256], pb[256];
    EXPECT_EQ(image.GetPaletteTable(pa, 256), back.GetPaletteTable(pb, 256));
    MGLImageBuffer* ba = image.GetBuffer();
    MGLImageBuffer* bb = back.GetBuffer();
    for (int32_t y = 0; y < a.height; ++y)
      EXPECT_EQ(std::memcmp(ba->pixels + int64_t(ba->info.pitchLine) * y, bb->pixels + int64_t(bb->info.pitchLine) * y,
                            size_t(a.width) * a.pitchPixel),
                0)
          << name << " line " << y;
  }
  MGLImage empty;
  MemoryFile out;
  EXPECT_EQ(empty.WriteImage(&out, u"image/bmp", nullptr), 1);
  EXPECT_EQ(empty.ReadImage(nullptr, nullptr), 1);
}

}  // namespace
