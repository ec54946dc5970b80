/*
 * Checks how the decoder and encoder managers keep their registries and choose a codec for a file.
 * Both managers are static, so the registry is shared state: the fixture drops it around each
 * test, and a test builds the one it needs through Initialize, by registering fakes or by setting
 * the array itself. Decoders are tried in turn until one answers 0, whereas writing picks one
 * encoder by MIME type and keeps to its answer. Fakes with a fixed answer record where they were
 * started or how often they were called, which shows the path taken. The registry owns the codecs
 * put into it, so no test deletes a fake.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "codec_test_support.h"
#include "fake_codecs.h"
#include "common/mirelgl/mgl_gdiplus_codec.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/mgl_tga_decoder.h"
#include "common/mirelgl/mgl_windows_bitmap.h"
#include "system/s_string.h"


namespace mgl_image_codec_registry_test {
using namespace MirelGL;
using namespace codec_test;
using codec_test::Bytes;  // over the heap balance's text Bytes
using DM = MGLImageDecoderManager;
using EM = MGLImageEncoderManager;

// Each test starts and ends without registries.
class CodecRegistry : public ::testing::Test {
 protected:
  // TearDown of one test and SetUp of the next call Finalize twice in a row, so it has to accept a
  // registry that is already gone.
  void SetUp() override {
    DM::Finalize();
    EM::Finalize();
  }
  void TearDown() override {
    DM::Finalize();
    EM::Finalize();
  }
};

// Nothing is registered here, so lookups must answer null and decoding or writing must answer 1
// without touching the missing arrays.
TEST_F(CodecRegistry, WithoutRegistries) {
  EXPECT_EQ(DM::m_arrayImageDecoder, nullptr);
  EXPECT_EQ(DM::FindDecoderByExtension(u"bmp"), nullptr);
  EXPECT_EQ(DM::FindDecoderByMIMEType(u"image/bmp"), nullptr);
  CodecImage image;
  MemoryFile file("BM");
  EXPECT_EQ(DM::DecodeImage(&image, &file, 0), 1);
  EXPECT_EQ(DM::DecodeInto(nullptr, &file), 1);
  MSystem::SString type;
  EXPECT_EQ(EM::FindEncoderByExtension(u"bmp", type), nullptr);
  EXPECT_EQ(EM::WriteImage(&file, &image, u"image/bmp", nullptr), 1);
}

TEST_F(CodecRegistry, InitializeOnceWithoutGdiplus) {
  // An empty codec table stands for a system without the raster codecs.
  GdiplusBinding::SetEmptyTableForTesting(true);
  // The flag is static and would outlast this test. Resetting it in a destructor also covers an
  // ASSERT that returns early; otherwise EncoderChoice could find no encoder for PNG.
  struct Restore {
    ~Restore() { GdiplusBinding::SetEmptyTableForTesting(false); }
  } restore;
  DM::Initialize();
  auto* array = DM::m_arrayImageDecoder;
  ASSERT_NE(array, nullptr);
  const uint32_t count = DM::GetDecoderCount();
  MGLImageDecoderInterface* first = DM::GetDecoderAt(0);
  // A second call must change nothing: the same array, the same count and the same first object,
  // so no decoder is listed twice.
  DM::Initialize();
  EXPECT_EQ(DM::m_arrayImageDecoder, array);
  EXPECT_EQ(DM::GetDecoderCount(), count);
  EXPECT_EQ(DM::GetDecoderAt(0), first);
  EXPECT_EQ(DM::GetDecoderAt(count), nullptr);
  // The GDI+ library is missing here: its decoder is left out.
  EXPECT_EQ(MGLGdiplusImageDecoder().GetLibraryHandle(), nullptr);
  for (uint32_t i = 0; i < count; ++i)
    EXPECT_FALSE(DM::GetDecoderAt(i)->IsKindOf(&MGLGdiplusImageDecoder::m_RuntimeClass)) << i;
  // The bitmap decoder comes before the TGA decoder.
  MGLImageDecoderInterface* bmp = DM::FindDecoderByExtension(u"bmp");
  MGLImageDecoderInterface* tga = DM::FindDecoderByMIMEType(u"IMAGE/TGA");
  ASSERT_NE(bmp, nullptr);
  ASSERT_NE(tga, nullptr);
  EXPECT_TRUE(bmp->IsKindOf(&MGLWindowsBitmapDecoder::m_RuntimeClass));
  EXPECT_TRUE(tga->IsKindOf(&MGLTGAImageDecoder::m_RuntimeClass));
  // Both indexes start at count, one past the last valid index, which stands for "not found".
  uint32_t ibmp = count, itga = count;
  for (uint32_t i = 0; i < count; ++i) {
    if (DM::GetDecoderAt(i) == bmp) ibmp = i;
    if (DM::GetDecoderAt(i) == tga) itga = i;
  }
  EXPECT_LT(ibmp, itga);

  EM::Initialize();
  auto* encoders = EM::m_arrayImageEncoder;
  const uint32_t encoderCount = EM::GetEncoderCount();
  EM::Initialize();
  EXPECT_EQ(EM::m_arrayImageEncoder, encoders);
  EXPECT_EQ(EM::GetEncoderCount(), encoderCount);
  for (uint32_t i = 0; i < encoderCount; ++i)
    EXPECT_FALSE(EM::GetEncoderAt(i)->IsKindOf(&MGLGdiplusImageEncoder::m_RuntimeClass)) << i;
}

// RegisterDecoder puts a decoder at index 0, so one registered after Initialize takes precedence
// over the built-in decoder for the same extension. Without a registry it makes one that holds
// only the new decoder, hence the count of 1. Lookups by extension ignore case.
TEST_F(CodecRegistry, RegisteredDecoderIsFoundFirst) {
  auto* late = new FakeDecoder(u"bmp", 1);
  late->RegisterDecoder();  // makes the registry
  ASSERT_NE(DM::m_arrayImageDecoder, nullptr);
  EXPECT_EQ(DM::GetDecoderCount(), 1u);
  DM::Finalize();
  DM::Initialize();
  auto* fake = new FakeDecoder(u"bmp", 1);
  fake->RegisterDecoder();
  EXPECT_EQ(DM::GetDecoderAt(0), fake);
  EXPECT_EQ(DM::FindDecoderByExtension(u"BMP"), fake);
  EXPECT_EQ(DM::FindDecoderByMIMEType(u"image/x-fake"), fake);
  EXPECT_EQ(DM::FindDecoderByExtension(u"xyz"), nullptr);
}

TEST_F(CodecRegistry, EveryDecoderStartsWhereTheCallerLeftTheFile) {
  std::vector<uint64_t> starts;
  DM::Initialize();
  const uint32_t builtIn = DM::GetDecoderCount();
  // Each registration goes to the front, so the list reads first, failing, succeeding, then the
  // built-in decoders. The answers 1 and 5 both just pass the file on to the next decoder.
  auto* succeeding = new FakeDecoder(u"c", 0, &starts);
  auto* failing = new FakeDecoder(u"b", 5, &starts);
  auto* first = new FakeDecoder(u"a", 1, &starts);
  succeeding->RegisterDecoder();
  failing->RegisterDecoder();
  first->RegisterDecoder();
  EXPECT_EQ(DM::GetDecoderCount(), builtIn + 3);
  MemoryFile file(Bytes(40, 'z'));
  // A start other than 0 tells "back to where the caller was" apart from "back to the beginning of
  // the file".
  file.Seek(9, 0);
  CodecImage image;
  EXPECT_EQ(DM::DecodeImage(&image, &file, 4), 0);
  EXPECT_EQ(starts, (std::vector<uint64_t>{9, 9, 9}));
  EXPECT_EQ(succeeding->lastLimit, 4u);
  // Every lock taken on the global mutex must be released again, after a success here and after a
  // failure below.
  EXPECT_EQ(MSystem::g_csmutexGlobal->GetLockCount(), 0);

  // Nothing succeeds: 1, whatever the decoders answered, and the file is
  // back where it was handed over.
  DM::Finalize();
  starts.clear();
  (new FakeDecoder(u"a", 7, &starts))->RegisterDecoder();
  (new FakeDecoder(u"b", 1, &starts))->RegisterDecoder();
  file.Seek(3, 0);
  EXPECT_EQ(DM::DecodeImage(&image, &file, 0), 1);
  EXPECT_EQ(starts, (std::vector<uint64_t>{3, 3}));
  EXPECT_EQ(file.GetPosition(), 3u);
  EXPECT_EQ(DM::DecodeInto(nullptr, &file), 1);
  EXPECT_EQ(MSystem::g_csmutexGlobal->GetLockCount(), 0);
}

TEST_F(CodecRegistry, WalkSurvivesARegistryThatShrinks) {
  std::vector<uint64_t> starts;
  auto* last = new FakeDecoder(u"c", 0, &starts);
  last->RegisterDecoder();
  (new FakeDecoder(u"b", 1, &starts))->RegisterDecoder();
  auto* first = new FakeDecoder(u"a", 1, &starts);
  first->RegisterDecoder();
  // The first decoder removes (deletes) the two behind it while it runs.
  first->onCall = [] { DM::m_arrayImageDecoder->RemoveBetween(1, 2); };
  MemoryFile file(Bytes(10, 'z'));
  CodecImage image;
  // The list shrinks from three decoders to one during the first call. A count taken before the
  // walk would lead on to deleted decoders; the walk has to end instead, with 1, although the last
  // decoder would have answered 0.
  EXPECT_EQ(DM::DecodeImage(&image, &file, 0), 1);
  EXPECT_EQ(starts.size(), 1u);
}

TEST_F(CodecRegistry, NonSeekableInputIsReadOnce) {
  std::vector<uint64_t> starts;
  auto* second = new FakeDecoder(u"b", 0, &starts);
  auto* first = new FakeDecoder(u"a", 1, &starts);
  second->RegisterDecoder();
  first->RegisterDecoder();
  const Bytes data(40000, 'q');  // more than one block of the memory copy
  MemoryFile stream(data, false);
  CodecImage image;
  // The input cannot be rewound for the second decoder, so it is copied to memory once and both
  // decoders get a seekable copy starting at 0. The stream gives 40000 bytes in total, not 40000
  // for each decoder, and is left at its end.
  EXPECT_EQ(DM::DecodeImage(&image, &stream, 0), 0);
  EXPECT_TRUE(first->seekable);
  EXPECT_TRUE(second->seekable);
  EXPECT_EQ(starts, (std::vector<uint64_t>{0, 0}));
  EXPECT_EQ(stream.bytesRead, data.size());
  EXPECT_EQ(stream.GetPosition(), data.size());
}

TEST_F(CodecRegistry, ArrayGrowth) {
  DM::m_arrayImageDecoder = new MSystem::SObjectArray<MGLImageDecoderInterface>;
  // Capacity after each insertion: it grows by 8 only when the array is full, so the 9th element
  // (i = 8) brings 16 and the 17th (i = 16) brings 24.
  const uint32_t expected[] = {8, 8, 8, 8, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 24};
  for (uint32_t i = 0; i < 17; ++i) {
    // Odd turns insert at the front and get index 0. Even turns append and get the old count: at i
    // = 2 two decoders are present, so the new index is 2.
    if (i % 2)
      EXPECT_EQ(DM::InsertDecoderAtFront(new FakeDecoder(u"x", 1)), 0u);
    else
      EXPECT_EQ(DM::AppendDecoder(new FakeDecoder(u"x", 1)), i);
    EXPECT_EQ(DM::m_arrayImageDecoder->GetCapacity(), expected[i]) << i;
  }
  EXPECT_EQ(DM::GetDecoderCount(), 17u);
}

TEST_F(CodecRegistry, EncoderChoice) {
  EM::Initialize();
  auto* late = new FakeEncoder(u"image/bmp", 0);
  // Encoders are appended, unlike decoders, so a built-in encoder keeps precedence over a later
  // one for the same type.
  late->RegisterEncoder();
  EXPECT_EQ(EM::GetEncoderAt(EM::GetEncoderCount() - 1), late);
  MSystem::SString type;
  // The lookup also fills type with the MIME type of the encoder it found.
  MGLImageEncoderInterface* bmp = EM::FindEncoderByExtension(u"BMP", type);
  ASSERT_NE(bmp, nullptr);
  EXPECT_TRUE(bmp->IsKindOf(&MGLWindowsBitmapEncoder::m_RuntimeClass));
  EXPECT_TRUE(type == u"image/bmp");
  EXPECT_EQ(EM::FindEncoderByMIMEType(u"image/bmp"), bmp);

  // Capital letters select the built-in bitmap encoder, not the late one.
  CodecImage image;
  MGLImageInfo info;
  info.format = formatRGB;
  info.depth = 24;
  info.width = 2;
  info.height = 2;
  ASSERT_EQ(image.CreateBuffer(info, 0, 1, 0), 0);
  MemoryFile file;
  EXPECT_EQ(EM::WriteImage(&file, &image, u"IMAGE/BMP", nullptr), 0);
  EXPECT_EQ(late->calls, 0);
  EXPECT_EQ(file.Data().substr(0, 2), "BM");

  // No type: the maker's raster format, by the built-in ZRI encoder ahead
  // of one registered later.
  auto* zri = new FakeEncoder(u"image/x-zri", 0);
  zri->RegisterEncoder();
  MemoryFile other;
  EXPECT_EQ(EM::WriteImage(&other, &image, nullptr, nullptr), 0);
  EXPECT_EQ(zri->calls, 0);
  EXPECT_EQ(other.Data().substr(0, 5), "Zelto");
  // A type no encoder takes fails; PNG goes to the system codecs' encoder,
  // which writes this one picture (an image without a frame list).
  EXPECT_EQ(EM::WriteImage(&other, &image, u"image/x-none", nullptr), 1);
  MemoryFile png;
  EXPECT_EQ(EM::WriteImage(&png, &image, u"image/png", nullptr), 0);
  // A PNG signature has one byte before the letters, so the comparison starts at offset 1.
  EXPECT_EQ(png.Data().substr(1, 3), "PNG");
}

TEST_F(CodecRegistry, OnlyTheFirstEncoderOfATypeIsTried) {
  auto* failing = new FakeEncoder(u"image/x-fake", 9);
  auto* second = new FakeEncoder(u"image/x-fake", 0);
  failing->RegisterEncoder();
  second->RegisterEncoder();
  CodecImage image;
  MemoryFile file;
  // The encoder's own error comes back unchanged, unlike DecodeImage, which turns any failure into
  // 1. The second encoder would have succeeded but is not asked.
  EXPECT_EQ(EM::WriteImage(&file, &image, u"image/x-fake", nullptr), 9);
  EXPECT_EQ(second->calls, 0);
}

// For an output that cannot seek, the encoder's result is held back and copied out in one write
// once the encoder has answered 0. After a failure the stream has received nothing.
TEST_F(CodecRegistry, NonSeekableOutputGetsTheFileAfterSuccess) {
  auto* good = new FakeEncoder(u"image/x-good", 0);
  auto* bad = new FakeEncoder(u"image/x-bad", 4);
  good->RegisterEncoder();
  bad->RegisterEncoder();
  CodecImage image;
  MemoryFile stream({}, false);
  EXPECT_EQ(EM::WriteImage(&stream, &image, u"image/x-good", nullptr), 0);
  EXPECT_EQ(stream.Data(), "FAKE-OUT");
  EXPECT_EQ(stream.writes, 1);  // one pass

  MemoryFile failed({}, false);
  EXPECT_EQ(EM::WriteImage(&failed, &image, u"image/x-bad", nullptr), 4);
  EXPECT_EQ(failed.writes, 0);

  // A short copy-out is a failure.
  MemoryFile shortStream({}, false);
  // The fake's output is 8 bytes and only 5 get through, so WriteImage must answer 1 even though
  // the encoder itself answered 0.
  shortStream.LimitWrites(5);
  EXPECT_EQ(EM::WriteImage(&shortStream, &image, u"image/x-good", nullptr), 1);
}

}  // namespace
