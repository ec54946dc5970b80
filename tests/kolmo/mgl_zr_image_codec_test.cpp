// The image registries' ZRI decoder and encoder: the encoder's header,
// quality blending, description and sequence; the decoder's sizes,
// sequence table, frame references (lossless differences, lossy
// bidirectional frames waiting for the reference after them), reference
// file and bounds; round trips through files, and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "kolmo/mgl_image_encoder.h"
#include "kolmo/mgl_media_file_writer.h"
#include "kolmo/mgl_zr_image_decoder.h"
#include "kolmo/mgl_zr_image_encoder.h"
#include "kolmo/zri_image_layout.h"
#include "kolmo/zri_tag_list.h"
#include "support/temp_dir.h"
#include "system/s_smart_buffer.h"
#include "zsl/zsl_bytes.h"

namespace mgl_zr_image_codec_test {

using Kolmo::IMAGE_ENCODE_PARAMETER;
using Kolmo::MGLMediaFileWriter;
using MirelGL::MGLImage;
using MirelGL::MGLImageBuffer;
using MirelGL::MGLImageBufferLock;
using MirelGL::MGLImageInfo;
using MirelGL::MGLImageObject;
using MirelGL::MGLZRIEncodeParam;
using MirelGL::MGLZRImageDecoder;
using MirelGL::MGLZRImageEncoder;

using Pixels = std::vector<uint8_t>;

// The frame's pixels, packed, top line first.
Pixels FramePixels(MGLImageObject* image, uint32_t frame) {
  // An empty result stands for a frame that can't be selected or locked, so a comparison with the
  // expected pixels fails and nothing is read through an unset pointer. The image is left on the
  // selected frame.
  Pixels out;
  if (image->SelectFrame(frame, -1) != 0) return out;
  MGLImageBuffer b;
  MGLImageBufferLock lock(image, b, MGLImageObject::lockRead);
  if (!lock.IsLocked()) return out;
  // Bytes of one line without padding; pitchLine is the step between lines and may be larger.
  const size_t line = size_t(b.info.width) * b.info.pitchPixel;
  for (int32_t y = 0; y < b.info.height; ++y) {
    // The signed offset also fits a negative line pitch.
    const uint8_t* p = b.pixels + ptrdiff_t(y) * b.info.pitchLine;
    out.insert(out.end(), p, p + line);
  }
  return out;
}

// The counterpart of FramePixels, with the same packed layout. The size check comes before the
// copy, which would otherwise read past the end of a short vector.
void SetFramePixels(MGLImageObject* image, uint32_t frame, const Pixels& pixels) {
  ASSERT_EQ(image->SelectFrame(frame, -1), 0);
  MGLImageBuffer b;
  MGLImageBufferLock lock(image, b, MGLImageObject::lockReadWrite);
  ASSERT_TRUE(lock.IsLocked());
  const size_t line = size_t(b.info.width) * b.info.pitchPixel;
  ASSERT_EQ(pixels.size(), line * b.info.height);
  for (int32_t y = 0; y < b.info.height; ++y)
    std::copy_n(pixels.data() + y * line, line, b.pixels + ptrdiff_t(y) * b.info.pitchLine);
}

// A smooth scene with texture; (dx, dy) moves the view, so content moves
// up as dy grows.
uint8_t Scene(int x, int y, int k) {
  // The two waves swing by 50 and 30 around 128, so v stays between 48 and 208. k shifts the
  // phase, which gives each colour byte its own pattern.
  const double v = 128 + 50 * std::sin(x * 0.19 + k * 1.1) * std::cos(y * 0.23 - k) +
                   30 * std::sin((x * 0.5 + y * y * 0.01) * 0.3 + k);
  return uint8_t(std::lround(std::clamp(v, 0.0, 255.0)));
}

// bpp is in bytes. The fourth byte of a pixel is a constant 255, seed moves the scene by 7 columns
// a step and adds itself to each colour value, and dy moves it by lines. A seed of 1 gives at most
// 209, so nothing wraps.
Pixels Picture(int w, int h, int bpp, int dy = 0, int seed = 0) {
  Pixels p(size_t(w) * h * bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < bpp; ++k)
        p[(size_t(y) * w + x) * bpp + k] = k == 3 ? 255 : uint8_t(Scene(x + seed * 7, y + dy, k) + seed);
  return p;
}

// Pixels no prediction helps: every lossless coding keeps them.
Pixels Noise(size_t n, uint32_t seed) {
  // The seed alone decides the bytes: Noise(64, 1) is one fixed 4 x 4 picture of 32 bits, the same
  // at each run, and another seed gives another picture.
  Pixels p(n);
  for (auto& v : p) {
    seed = seed * 1103515245u + 12345u;
    v = uint8_t(seed >> 16);
  }
  return p;
}

// Peak signal-to-noise ratio in dB over the colour bytes. A mean squared error of 1 gives 48.1;
// the limit of 33 used below stands for an error of about 32.6, or 5.7 steps a byte.
double Psnr(const Pixels& a, const Pixels& b, int bpp) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Skips the fourth byte of 32-bit pixels, whose constant 255 would lift the result. With bpp 3
    // the remainder stays below 3 and nothing is skipped.
    if (int(i % bpp) >= 3) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
    ++n;
  }
  // Equal pixels would divide by zero, so they give 99; the same happens when no bytes are
  // compared.
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / se);
}

std::vector<int32_t> SequenceOf(MGLImageObject* image) {
  std::vector<int32_t> table(image->GetSequenceLength());
  image->GetSequenceTable(table.data(), uint32_t(table.size()));
  return table;
}

// Widens byte by byte, which is right for ASCII names.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The records of a file, in order, with the header records read.
struct FileRecords {
  Kolmo::MGLMediaFile file;
  std::vector<std::string> tags;
  std::vector<Pixels> bodies;
};

void ReadRecords(MSystem::SSmartBuffer& buffer, FileRecords& out) {
  buffer.Seek(0, 0);
  // Open reads the header records, so the loop that follows sees what the stream holds.
  ASSERT_EQ(out.file.Open(&buffer, false), 0);
  while (out.file.Descend(nullptr) == 0) {
    out.tags.emplace_back(reinterpret_cast<const char*>(out.file.GetCurrentChunkID()), 8);
    Pixels body(out.file.GetLength());
    if (!body.empty()) out.file.Read(body.data(), uint32_t(body.size()));
    out.bodies.push_back(body);
    // Without it the next Descend would look inside the record just read.
    out.file.Ascend();
  }
}

// The rewind lets a test read and decode one buffer several times. A limit of 0 means that all
// frames are decoded.
int32_t Decode(MSystem::SSmartBuffer& buffer, MGLImageObject* image, uint32_t limit = 0) {
  buffer.Seek(0, 0);
  MGLZRImageDecoder decoder;
  return decoder.DecodeImage(image, &buffer, limit);
}

// The height is stored negative, as the encoder does it. A caller that wants INT32_MIN sets the
// field afterwards, since -h can't give that value without overflow.
ZRIImageInfo LosslessHeader(int32_t w, int32_t h, uint32_t format = MirelGL::formatARGB, uint32_t bpp = 32) {
  ZRIImageInfo i = {};
  i.version = 0x00020100;
  i.transformation = Kolmo::kZRITransformLossless;
  i.architecture = Kolmo::kZRIArchitectureGamma;
  i.formatType = format;
  i.width = w;
  i.height = -h;
  i.bitsPerPixel = bpp;
  i.blockingDegree = 3;
  return i;
}

// Writes frames with the media-file writer: lossless, no key interval,
// the given sequence and description.
void WriteMovie(MSystem::SSmartBuffer& buffer, const std::vector<Pixels>& frames, int32_t w, int32_t h,
                const std::vector<ZRISequenceEntry>& sequence, uint32_t totalTime, const char16_t* description) {
  MGLMediaFileWriter writer;
  ASSERT_EQ(writer.Open(&buffer, zriKindMovie, false), 0);
  // A key interval of 0 forces no key after the first frame, so a movie of similar pictures turns
  // into one key and difference frames.
  ASSERT_EQ(writer.BeginFileHeader(0, 0, 3), 0);
  ASSERT_EQ(writer.WriteImageInfo(LosslessHeader(w, h)), 0);
  if (description) {
    ASSERT_EQ(writer.WriteDescription(description), 0);
  }
  if (!sequence.empty()) {
    ASSERT_EQ(writer.WriteSequence(sequence.data(), uint32_t(sequence.size())), 0);
  }
  ASSERT_EQ(writer.EndFileHeader(), 0);
  ASSERT_EQ(writer.BeginStream(), 0);
  for (const Pixels& p : frames) {
    // The image lives for one pass of the loop, so the writer can't rely on it once the call has
    // returned.
    MGLImage frame;
    ASSERT_EQ(frame.CreateImage(w, h, MirelGL::formatARGB, 32, 0), 0);
    SetFramePixels(&frame, 0, p);
    ASSERT_EQ(writer.WriteImageFrame(&frame), 0);
  }
  ASSERT_EQ(writer.EndStream(totalTime), 0);
  writer.Close();
}

class ZRImageCodec : public ::testing::Test {
 protected:
  // Builds the tables before each test, so that a test can run alone or in another order.
  void SetUp() override { kolmoInitializeTransformTables(); }
};

// ---------------------------------------------------------------- encoder

TEST_F(ZRImageCodec, EncoderTypesAndExtension) {
  MGLZRImageEncoder encoder;
  MSystem::SString type;
  EXPECT_TRUE(encoder.GetMIMETypeOfExtension(u"ZRI", type));
  EXPECT_EQ(std::u16string(type.GetString()), u"image/x-zri");
  EXPECT_FALSE(encoder.GetMIMETypeOfExtension(u"bmp", type));
  EXPECT_FALSE(encoder.GetMIMETypeOfExtension(nullptr, type));
  // The encoder takes three types, in any letter case and as whole strings: an extra character or
  // an empty string is refused.
  for (const char16_t* t : {u"image/x-zri", u"IMAGE/X-VELKA", u"image/x-Kolmo"}) EXPECT_TRUE(encoder.IsSupportedMIMEType(t));
  for (const char16_t* t : {u"image/png", u"image/x-zri2", u""}) EXPECT_FALSE(encoder.IsSupportedMIMEType(t));
  EXPECT_STREQ(encoder.GetClassName(), "MGLZRImageEncoder");

  MGLZRImageDecoder decoder;
  EXPECT_TRUE(decoder.IsSupportedExtension(u"zRi"));
  EXPECT_FALSE(decoder.IsSupportedExtension(u"mzi"));
  EXPECT_TRUE(decoder.IsSupportedMIMEType(u"Image/X-ZRI"));
  // The decoder's list differs: it refuses a type that the encoder accepts.
  EXPECT_FALSE(decoder.IsSupportedMIMEType(u"image/x-velka"));
}

// Each MIME type's header, the negative height and the hot spot; every
// type reads back pixel for pixel.
TEST_F(ZRImageCodec, EncoderHeaderPerType) {
  struct Case {
    const char16_t* type;
    uint32_t version;
    int32_t architecture;
  };
  // A null type must give the same header as image/x-zri. The architecture is what tells the three
  // types apart, since the last two share a version.
  const Case cases[] = {{u"image/x-zri", 0x00020100, -1},
                        {u"IMAGE/X-VELKA", 0x00020200, -4},
                        {u"image/x-kolmo", 0x00020200, -16},
                        {nullptr, 0x00020100, -1}};
  // An odd size in both directions, so the picture doesn't fill a whole number of blocks.
  MGLImage image;
  ASSERT_EQ(image.CreateImage(21, 13, MirelGL::formatARGB, 32, 0), 0);
  const Pixels pixels = Picture(21, 13, 4);
  SetFramePixels(&image, 0, pixels);
  // The origin travels as the hot-spot tag in the description text. The negative value checks that
  // the sign survives the way through text.
  image.SetImageOrigin(12, -34);
  for (const Case& c : cases) {
    MSystem::SSmartBuffer buffer;
    MGLZRImageEncoder encoder;
    ASSERT_EQ(encoder.EncodeImage(&buffer, &image, c.type, 0), 0);
    FileRecords back;
    ReadRecords(buffer, back);
    const ZRIImageInfo& h = back.file.imageInfo;
    EXPECT_EQ(h.version, c.version);
    EXPECT_EQ(h.architecture, c.architecture);
    EXPECT_EQ(h.transformation, 0x03020000u);
    EXPECT_EQ(h.width, 21);
    EXPECT_EQ(h.height, -13);
    EXPECT_EQ(h.bitsPerPixel, 32u);
    EXPECT_EQ(h.formatType, MirelGL::formatARGB);
    EXPECT_EQ(h.blockingDegree, 3u);
    EXPECT_EQ(back.file.fileHeader.frameCount, 1u);
    EXPECT_EQ(back.file.fileHeader.containedFlags, 0x1u);
    // One frame needs no sequence, so the record must be missing.
    EXPECT_FALSE(back.file.readFlags & Kolmo::MGLMediaFile::readSequence);
    ZRITagList tags;
    tags.ParseText(back.file.description.GetString());
    ASSERT_NE(tags.FindValue(u"hot-spot"), nullptr);
    int32_t x = 0, y = 0;
    EXPECT_EQ(tags.GetHotSpot(x, y), 0);
    EXPECT_EQ(x, 12);
    EXPECT_EQ(y, -34);
    EXPECT_EQ(back.tags, (std::vector<std::string>{"ImageFrm"}));

    MGLImage out;
    ASSERT_EQ(Decode(buffer, &out), 0);
    EXPECT_EQ(FramePixels(&out, 0), pixels);
    MGLImageInfo info;
    ASSERT_EQ(out.GetImageInfo(&info), 0);
    EXPECT_EQ(info.ptOrigin.x, 12);
    EXPECT_EQ(info.ptOrigin.y, -34);
  }
}

TEST_F(ZRImageCodec, QualityBlendsTwoPresets) {
  IMAGE_ENCODE_PARAMETER p1, p2, blended;
  ZRIImageInfo h1 = {}, h = {};
  p1.LoadPreset(1, &h1);
  p2.LoadPreset(2, nullptr);
  // At 128 the weight lies wholly on one side: the six scales equal those of preset 2. The fields
  // that are not blended, such as the key-frame threshold and the size limit, come from preset 1,
  // and so does the transformation.
  MGLZRImageEncoder::MakeQualityParameters(128, blended, h);
  EXPECT_EQ(blended.lumaLowScale, p2.lumaLowScale);
  EXPECT_EQ(blended.chromaLowScale, p2.chromaLowScale);
  EXPECT_EQ(blended.lumaMiddleScale, p2.lumaMiddleScale);
  EXPECT_EQ(blended.chromaMiddleScale, p2.chromaMiddleScale);
  EXPECT_EQ(blended.lumaHighScale, p2.lumaHighScale);
  EXPECT_EQ(blended.chromaHighScale, p2.chromaHighScale);
  EXPECT_EQ(blended.keyFrameThreshold, p1.keyFrameThreshold);
  EXPECT_EQ(blended.lumaCoefficientLimit, p1.lumaCoefficientLimit);
  EXPECT_EQ(blended.maxCodedSize, p1.maxCodedSize);
  EXPECT_EQ(blended.forwardFactor, p1.forwardFactor);
  EXPECT_EQ(h.transformation, h1.transformation);
  EXPECT_EQ(h.samplingFlags, 0x00040101u);
  EXPECT_EQ(h.version, 0x00020300u);

  // Halfway between: quality 32 is level 3 with weight 0.5.
  IMAGE_ENCODE_PARAMETER p3, p4, half;
  p3.LoadPreset(3, nullptr);
  p4.LoadPreset(4, nullptr);
  MGLZRImageEncoder::MakeQualityParameters(32, half, h);
  // Presets 3 and 4 count equally, so a scale is the mean of the two. The blend is computed in
  // floating point, hence the comparison with a tolerance of a few units in the last place.
  EXPECT_FLOAT_EQ(half.lumaLowScale, 0.5f * (p3.lumaLowScale + p4.lumaLowScale));
  EXPECT_FLOAT_EQ(half.chromaHighScale, 0.5f * (p3.chromaHighScale + p4.chromaHighScale));
}

// No save form takes a number for its parameter, so no number, large or
// small, is ever read as the address of a record.
template <typename T>
concept SavesWithANumber = requires(T& t, MSystem::SFileInterface* file, uintptr_t number) {
  // Either save form is enough to make the concept true, so both have to refuse the number for the
  // assertion below to hold.
  t.WriteImage(file, nullptr, number);
} || requires(T& t, uintptr_t number) { t.SaveImage(u"a.zri", nullptr, number); };
// The number is a uintptr_t variable. The literal 0 that some tests pass still compiles, because
// it is a null pointer constant.
template <typename T>
concept EncodesWithANumber = requires(T& t, MSystem::SFileInterface* file, MGLImageObject* image, uintptr_t number) {
  t.EncodeImage(file, image, nullptr, number);
};
// Checked at compile time: an added overload that takes an integer stops the build here.
static_assert(!SavesWithANumber<MGLImageObject> && !SavesWithANumber<MGLImage>);
static_assert(!EncodesWithANumber<MGLZRImageEncoder>);
template <typename M>
concept WritesWithANumber = requires(MSystem::SFileInterface* file, MGLImageObject* image, uintptr_t number) {
  M::WriteImage(file, image, nullptr, number);
};
static_assert(!WritesWithANumber<MirelGL::MGLImageEncoderManager>);

// Only a record with flag bit 0 and a quality below 256 codes lossily.
TEST_F(ZRImageCodec, EncoderParameterSelectsCoding) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(32, 32, MirelGL::formatRGB, 32, 0), 0);
  SetFramePixels(&image, 0, Picture(32, 32, 4));
  IMAGE_ENCODE_PARAMETER p1;
  ZRIImageInfo h1 = {};
  p1.LoadPreset(1, &h1);
  struct Case {
    MGLZRIEncodeParam record;
    bool lossy;
  };
  // Quality 300 is out of range and flag value 0 lacks bit 0, so both stay lossless. In {3, 255}
  // the other flag bit makes no difference, and 255 is the highest quality that still codes
  // lossily.
  for (const Case& c : {Case{{1, 128}, true}, Case{{1, 300}, false}, Case{{0, 128}, false}, Case{{3, 255}, true}}) {
    MSystem::SSmartBuffer buffer;
    MGLZRImageEncoder encoder;
    ASSERT_EQ(encoder.EncodeImage(&buffer, &image, u"image/x-zri", &c.record), 0);
    FileRecords back;
    ReadRecords(buffer, back);
    if (c.lossy) {
      EXPECT_NE(back.file.imageInfo.transformation, 0x03020000u);
      EXPECT_EQ(back.file.imageInfo.version, 0x00020300u);
    } else {
      EXPECT_EQ(back.file.imageInfo.transformation, 0x03020000u);
      EXPECT_EQ(back.file.imageInfo.version, 0x00020100u);
    }
    // Compared at 128 alone, the quality whose header values come from preset 1.
    if (c.lossy && c.record.quality == 128) {
      EXPECT_EQ(back.file.imageInfo.samplingFlags, h1.samplingFlags);
    }
  }
  MSystem::SSmartBuffer buffer;
  MGLZRImageEncoder encoder;
  // No record at all means lossless, here with the default type as well.
  ASSERT_EQ(encoder.EncodeImage(&buffer, &image, nullptr, nullptr), 0);
  FileRecords back;
  ReadRecords(buffer, back);
  EXPECT_EQ(back.file.imageInfo.transformation, 0x03020000u);
}

TEST_F(ZRImageCodec, EncoderSequenceDurations) {
  struct Case {
    std::vector<int32_t> table;
    int64_t total;
    std::vector<uint32_t> durations;
  };
  // A step gets the total divided by the number of steps, rounded down, and the last one takes the
  // rest: 1000 / 3 = 333, and 1000 - 2 * 333 = 334.
  const Case cases[] = {
      {{0, 1, 2, 1}, 1000, {250, 250, 250, 250}},
      {{2, 0, 1}, 1000, {333, 333, 334}},
      {{0}, 1000, {}},  // one step: no record
  };
  for (const Case& c : cases) {
    MGLImage image;
    ASSERT_EQ(image.CreateImage(8, 8, MirelGL::formatARGB, 32, 0, 3, c.total), 0);
    for (uint32_t f = 0; f < 3; ++f) SetFramePixels(&image, f, Noise(8 * 8 * 4, f + 1));
    image.SetSequenceTable(c.table.data(), uint32_t(c.table.size()));
    // Selects neither the first nor the last frame, so that an encoder leaving the image on the
    // last frame it coded would show.
    ASSERT_EQ(image.SelectFrame(1, -1), 0);
    MSystem::SSmartBuffer buffer;
    MGLZRImageEncoder encoder;
    ASSERT_EQ(encoder.EncodeImage(&buffer, &image, u"image/x-zri", 0), 0);
    EXPECT_EQ(image.GetSelectedFrame(nullptr), 1u);  // restored
    FileRecords back;
    ReadRecords(buffer, back);
    std::vector<uint32_t> durations;
    for (uint32_t i = 0; i < back.file.sequence.GetLength(); ++i) {
      durations.push_back(back.file.sequence[i].duration);
      EXPECT_EQ(int32_t(back.file.sequence[i].frameIndex), c.table[i]);
    }
    EXPECT_EQ(durations, c.durations);
    EXPECT_EQ(bool(back.file.readFlags & Kolmo::MGLMediaFile::readSequence), !c.durations.empty());
    // With a sequence the header counts its steps, four in the first case for three frames;
    // without one it counts the frames.
    EXPECT_EQ(back.file.fileHeader.frameCount, c.durations.empty() ? 3u : uint32_t(c.durations.size()));
    EXPECT_EQ(back.file.fileHeader.totalTime, uint32_t(c.total));
  }
}

// An image whose frame 1 cannot be read: the file is finished without it
// and the first failure is the result.
class FailingFrameImage : public MGLImage {
 public:
  // Off while the test fills the frames, since that locks frame 1 too.
  bool failing = false;
  // Refuses the lock for frame 1 and leaves the rest to the base class, so the encoder meets the
  // failure in the middle of a file.
  void* LockBuffer(MGLImageInfo* info, int32_t mode, const MirelGL::MGLImageRect* rect) override {
    if (failing && GetSelectedFrame(nullptr) == 1) return nullptr;
    return MGLImage::LockBuffer(info, mode, rect);
  }
};

TEST_F(ZRImageCodec, EncoderFinishesFileAfterFailedFrame) {
  FailingFrameImage image;
  ASSERT_EQ(image.CreateImage(8, 8, MirelGL::formatARGB, 32, 0, 3, 300), 0);
  std::vector<Pixels> frames;
  for (uint32_t f = 0; f < 3; ++f) {
    frames.push_back(Noise(8 * 8 * 4, f + 7));
    SetFramePixels(&image, f, frames.back());
  }
  image.failing = true;
  MSystem::SSmartBuffer buffer;
  MGLZRImageEncoder encoder;
  // The frame after the failed one still has to be written, so the error comes back at the end and
  // not at once.
  EXPECT_EQ(encoder.EncodeImage(&buffer, &image, u"image/x-zri", 0), 1);
  image.failing = false;
  FileRecords back;
  ReadRecords(buffer, back);
  // Two frames are left, but the time stays the 300 of the whole image. Source frame 2 moves up to
  // index 1.
  EXPECT_EQ(back.file.fileHeader.frameCount, 2u);
  EXPECT_EQ(back.file.fileHeader.totalTime, 300u);
  MGLImage out;
  ASSERT_EQ(Decode(buffer, &out), 0);
  ASSERT_EQ(out.GetFrameCount(), 2u);
  EXPECT_EQ(FramePixels(&out, 0), frames[0]);
  EXPECT_EQ(FramePixels(&out, 1), frames[2]);
}

// ---------------------------------------------------------------- decoder

TEST_F(ZRImageCodec, DecoderSequenceTable) {
  // The decoder turns durations into a table of equal steps. The unit in the first case is the
  // greatest common divisor 40, and a frame is listed once per unit, so a duration of 120 gives
  // three entries.
  struct Case {
    std::vector<ZRISequenceEntry> entries;
    std::vector<int32_t> table;
  };
  // The expected tables agree with rounding up: 50 over a unit of 30 takes two steps and 3 over a
  // unit of 8 takes one, while a duration of 0 takes none.
  const Case cases[] = {
      {{{0, 40}, {1, 40}, {2, 120}}, {0, 1, 2, 2, 2}},
      {{{0, 3}, {1, 5}}, {0, 1}},                  // unit 8
      {{{1, 30}, {0, 0}, {2, 50}}, {1, 2, 2}},  // the divisor stops at the 0: unit 30
  };
  for (const Case& c : cases) {
    MSystem::SSmartBuffer buffer;
    WriteMovie(buffer, {Noise(64, 1), Noise(64, 2), Noise(64, 3)}, 4, 4, c.entries, 200, nullptr);
    MGLImage out;
    ASSERT_EQ(Decode(buffer, &out), 0);
    EXPECT_EQ(SequenceOf(&out), c.table);
  }
}

// A long sequence is cut at the table's bound.
TEST_F(ZRImageCodec, DecoderSequenceTableBound) {
  MSystem::SSmartBuffer buffer;
  // The unit is 8, so the two entries ask for 1 + 70000 steps.
  WriteMovie(buffer, {Noise(64, 1)}, 4, 4, {{0, 8}, {0, 8u * 70000}}, 200, nullptr);
  MGLImage out;
  ASSERT_EQ(Decode(buffer, &out), 0);
  EXPECT_EQ(out.GetSequenceLength(), MGLZRImageDecoder::kMaxSequenceTable);
}

// Lossless difference frames add to the frame before; the decode limit
// cuts the frames and their time.
TEST_F(ZRImageCodec, DecoderLosslessFramesAndLimit) {
  std::vector<Pixels> frames;
  // Frame f differs from this picture in the first byte of pixel f, so two neighbouring frames
  // differ in two bytes.
  Pixels base = Picture(16, 16, 4);
  for (int f = 0; f < 30; ++f) {
    Pixels p = base;
    p[size_t(f) * 4] ^= 0x5A;  // a small change: coded as a difference
    frames.push_back(p);
  }
  MSystem::SSmartBuffer buffer;
  WriteMovie(buffer, frames, 16, 16, {}, 3000, nullptr);
  FileRecords back;
  ReadRecords(buffer, back);
  // Makes sure that the file does hold difference frames; with key frames alone the comparison
  // below would not cover the adding.
  EXPECT_NE(std::count(back.tags.begin(), back.tags.end(), "DiffeFrm"), 0);

  MGLImage all;
  ASSERT_EQ(Decode(buffer, &all), 0);
  ASSERT_EQ(all.GetFrameCount(), 30u);
  EXPECT_EQ(all.GetTotalTime(), 3000);
  for (uint32_t f = 0; f < 30; ++f) EXPECT_EQ(FramePixels(&all, f), frames[f]) << f;

  MGLImage one;
  // One frame out of 30 keeps its share of the time, 3000 / 30 = 100.
  ASSERT_EQ(Decode(buffer, &one, 1), 0);
  EXPECT_EQ(one.GetFrameCount(), 1u);
  EXPECT_EQ(one.GetTotalTime(), 100);
  EXPECT_EQ(FramePixels(&one, 0), frames[0]);
}

// A file that starts with a "DiffeFrm" and whose frame count is 0.
TEST_F(ZRImageCodec, DecoderLeadingDifferenceFrameIsKey) {
  const Pixels pixels = Picture(16, 8, 4);
  const ZRIImageInfo header = LosslessHeader(16, 8);
  MSystem::SSmartBuffer buffer;
  {
    MGLMediaFileWriter writer;
    ASSERT_EQ(writer.Open(&buffer, zriKindImage, false), 0);
    ASSERT_EQ(writer.BeginFileHeader(0, 0, 3), 0);
    ASSERT_EQ(writer.WriteImageInfo(header), 0);
    ASSERT_EQ(writer.EndFileHeader(), 0);
    ASSERT_EQ(writer.BeginStream(), 0);
    // WriteImageFrame would make the first frame a key, so the record is opened by hand and the
    // coder writes into it through the writer.
    ASSERT_EQ(writer.Descend(kZRITagDiffFrame), 0);
    Kolmo::MGLImageEncoder encoder;
    ASSERT_EQ(encoder.Initialize(header), 0);
    // The pixels are packed, 16 * 4 = 64 bytes a line. The height is positive here although the
    // header has it as -8.
    MGLImageInfo info;
    info.format = header.formatType;
    info.depth = 32;
    info.width = 16;
    info.height = 8;
    info.pitchPixel = 4;
    info.pitchLine = 64;
    Kolmo::MGLEncodeBitStream bits(4096);
    bits.AttachOutputStream(&writer);
    ASSERT_EQ(encoder.EncodeImage(info, pixels.data(), &bits, 0), 0);
    // Bits still held in the stream have to reach the record before Ascend closes it.
    ASSERT_EQ(bits.Flush(), 0);
    ASSERT_EQ(writer.Ascend(), 0);
    // No frame went through WriteImageFrame, so the count in the file header stays 0 and the
    // decoder has to go by the records it finds.
    ASSERT_EQ(writer.EndStream(0), 0);
  }
  FileRecords back;
  ReadRecords(buffer, back);
  EXPECT_EQ(back.file.fileHeader.frameCount, 0u);
  MGLImage out;
  // There is no earlier frame to add to, so the decoder has to take the record's content as the
  // picture itself.
  ASSERT_EQ(Decode(buffer, &out), 0);
  EXPECT_EQ(out.GetFrameCount(), 1u);
  EXPECT_EQ(FramePixels(&out, 0), pixels);
}

// Records what the decoder asks of the image.
class RecordingImage : public MGLImage {
 public:
  // Notes the request and passes it on, so the image works as usual. After several calls the last
  // request is the one kept.
  int32_t CreateBuffer(const MGLImageInfo& info, uint64_t flags, uint32_t count, int64_t msec) override {
    created = info;
    return MGLImage::CreateBuffer(info, flags, count, msec);
  }
  int32_t NormalizeFormat(uint32_t format, uint32_t depth, uint32_t flags, int32_t w, int32_t h) override {
    // Format and depth are not kept. A vector left empty means that the decoder asked for no
    // conversion.
    normalized = {int32_t(flags), w, h};
    return MGLImage::NormalizeFormat(format, depth, flags, w, h);
  }
  MGLImageInfo created;
  std::vector<int32_t> normalized;
};

TEST_F(ZRImageCodec, Decoder24BitBecomes32WithOpaqueAlpha) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(10, 6, MirelGL::formatRGB, 24, 0), 0);
  const Pixels pixels = Picture(10, 6, 3);
  SetFramePixels(&image, 0, pixels);
  MSystem::SSmartBuffer buffer;
  MGLZRImageEncoder encoder;
  ASSERT_EQ(encoder.EncodeImage(&buffer, &image, u"image/x-zri", 0), 0);
  RecordingImage out;
  ASSERT_EQ(Decode(buffer, &out), 0);
  // The file holds 24 bits a pixel, but the decoder asks for a 32-bit buffer from the start, so no
  // conversion follows.
  EXPECT_EQ(out.created.depth, 32u);
  EXPECT_TRUE(out.normalized.empty());
  const Pixels got = FramePixels(&out, 0);
  ASSERT_EQ(got.size(), 10u * 6 * 4);
  // 10 * 6 = 60 pixels, four bytes apart in the result and three in the source.
  for (size_t i = 0; i < 60; ++i) {
    EXPECT_EQ(got[i * 4 + 3], 255);
    EXPECT_TRUE(std::equal(got.begin() + i * 4, got.begin() + i * 4 + 3, pixels.begin() + i * 3)) << i;
  }
}

// A lossy 100 x 60 image of 7 frames with upward motion: frames of
// 112 x 64 cast to 100 x 60, the bidirectional frames after their
// references in the file and close to the originals once decoded.
TEST_F(ZRImageCodec, LossyMovingFramesRoundTrip) {
  // Seven frames make one key frame and two groups of three, each group with two frames between
  // references. Neither 100 nor 60 is a multiple of 16, which brings in the cut to size.
  constexpr int kW = 100, kH = 60, kFrames = 7;
  MGLImage image;
  ASSERT_EQ(image.CreateImage(kW, kH, MirelGL::formatRGB, 32, 0, kFrames, 700), 0);
  std::vector<Pixels> frames;
  for (int f = 0; f < kFrames; ++f) {
    frames.push_back(Picture(kW, kH, 4, 3 * f));
    SetFramePixels(&image, f, frames.back());
  }
  MSystem::SSmartBuffer buffer;
  MGLZRImageEncoder encoder;
  const MGLZRIEncodeParam quality = {MGLZRIEncodeParam::flagQuality, 200};
  ASSERT_EQ(encoder.EncodeImage(&buffer, &image, u"image/x-zri", &quality), 0);

  FileRecords back;
  ReadRecords(buffer, back);
  EXPECT_EQ(back.file.fileHeader.frameCount, uint32_t(kFrames));
  std::vector<int> backward;  // file positions of bidirectional frames
  // Counts frame records alone, so that other records in the stream don't shift the positions.
  int position = 0;
  for (size_t i = 0; i < back.tags.size(); ++i) {
    if (back.tags[i] != "ImageFrm" && back.tags[i] != "DiffeFrm") continue;
    // The value 2 in the second byte of a coded frame is taken as the mark of a bidirectional
    // frame. The size check keeps a short body from being read past its end.
    if (back.tags[i] == "DiffeFrm" && back.bodies[i].size() > 1 && (back.bodies[i][1] & 2)) backward.push_back(position);
    ++position;
  }
  // Frames 0, 3 and 6 serve as references; the two frames between a pair of them refer to both.
  EXPECT_EQ(backward, (std::vector<int>{1, 2, 4, 5}));

  RecordingImage out;
  ASSERT_EQ(Decode(buffer, &out), 0);
  // The sides are rounded up to multiples of 16: 7 * 16 = 112 and 4 * 16 = 64. The decoder fills a
  // buffer of that size and then has it cut to the picture.
  EXPECT_EQ(out.created.width, 112);
  EXPECT_EQ(out.created.height, 64);
  EXPECT_EQ(out.normalized, (std::vector<int32_t>{2, kW, kH}));
  MGLImageInfo info;
  ASSERT_EQ(out.GetImageInfo(&info), 0);
  EXPECT_EQ(info.width, kW);
  EXPECT_EQ(info.height, kH);
  ASSERT_EQ(out.GetFrameCount(), uint32_t(kFrames));
  for (int f = 0; f < kFrames; ++f) {
    const double psnr = Psnr(FramePixels(&out, f), frames[f], 4);
    // Measured 37.8 for the key frame, 33.7 to 35.9 for the others.
    EXPECT_GT(psnr, 33.0) << "frame " << f;
  }
}

TEST_F(ZRImageCodec, AddAndSubtractImageBuffers) {
  uint8_t a[2 * 4] = {250, 1, 2, 3, 10, 20, 30, 40};
  uint8_t b[2 * 4] = {10, 255, 0, 200, 1, 1, 1, 1};
  uint8_t c[2 * 3] = {1, 2, 3, 4, 5, 6};
  auto record = [](uint8_t* p, uint32_t depth) {
    MGLImageBuffer r;
    r.info.format = MirelGL::formatRGB;
    r.info.depth = depth;
    r.info.width = 2;
    r.info.height = 1;
    r.info.pitchPixel = int32_t(depth / 8);
    // Two pixels a line: 8 bytes at 32 bits, 6 at 24.
    r.info.pitchLine = int32_t(2 * depth / 8);
    r.pixels = p;
    return r;
  };
  MGLImageBuffer ra = record(a, 32), rb = record(b, 32), rc = record(c, 24);
  ASSERT_EQ(MirelGL::mglAddImageBuffer(&ra, &rb), 0);
  // Bytes wrap at 256 with no carry into the next one: 250 + 10 gives 4 and 1 + 255 gives 0. The
  // fourth byte is added like the others.
  EXPECT_EQ(Pixels(a, a + 8), (Pixels{4, 0, 2, 203, 11, 21, 31, 41}));
  // Because adding wraps, subtracting the same buffer gives back the first values exactly.
  ASSERT_EQ(MirelGL::mglSubtractImageBuffer(&ra, &rb), 0);
  EXPECT_EQ(Pixels(a, a + 8), (Pixels{250, 1, 2, 3, 10, 20, 30, 40}));
  // 24-bit source: three bytes a pixel, each buffer with its own step.
  ASSERT_EQ(MirelGL::mglAddImageBuffer(&ra, &rc), 0);
  // The fourth bytes, 3 and 40, stay as they are, since a 24-bit source has none to add.
  EXPECT_EQ(Pixels(a, a + 8), (Pixels{251, 3, 5, 3, 14, 25, 36, 40}));
  uint8_t g[2] = {};
  MGLImageBuffer rg = record(g, 8);
  // An 8-bit source doesn't match a 32-bit target and gets the result 3, as does a source without
  // pixels below.
  EXPECT_EQ(MirelGL::mglAddImageBuffer(&ra, &rg), 3);
  MGLImageBuffer none = record(nullptr, 32);
  EXPECT_EQ(MirelGL::mglAddImageBuffer(&ra, &none), 3);
}

TEST_F(ZRImageCodec, ReferenceNameRule) {
  // A name is judged by its parts between slashes of either kind. In a..b the dots sit inside a
  // part, which is accepted.
  for (const char16_t* ok : {u"ref.zri", u"sub/ref.zri", u"sub\\ref.zri", u"a..b"})
    EXPECT_TRUE(MGLZRImageDecoder::IsAcceptedReferenceName(ok)) << std::string(ok, ok + 3);
  // Refused are an empty name, a part that is empty or made of one or two dots, a leading slash
  // and a colon.
  for (const char16_t* bad : {u"", u"../ref.zri", u"sub/../../x", u"..", u"/etc/passwd", u"\\x", u"C:x",
                              u"c:\\x", u"http://host/x", u"a//b", u"./x", u"a/"})
    EXPECT_FALSE(MGLZRImageDecoder::IsAcceptedReferenceName(bad));
}

// ------------------------------------------------------- through the files

class ZRImageFiles : public ZRImageCodec {
 protected:
  void SetUp() override {
    // The override replaces the base class's SetUp, which builds the tables, so that one is called
    // by name.
    ZRImageCodec::SetUp();
    // Finalizing first gives the registries the same start whatever ran before. SaveImage and
    // LoadImage find their codecs through them.
    MirelGL::MGLImageDecoderManager::Finalize();
    MirelGL::MGLImageEncoderManager::Finalize();
    MirelGL::MGLImageDecoderManager::Initialize();
    MirelGL::MGLImageEncoderManager::Initialize();
  }
  void TearDown() override {
    MirelGL::MGLImageDecoderManager::Finalize();
    MirelGL::MGLImageEncoderManager::Finalize();
  }
  std::string Path(const std::string& name) const { return m_dir.Path() + "/" + name; }
  void WriteFile(const std::string& name, MSystem::SSmartBuffer& buffer) {
    Pixels bytes(buffer.GetLength());
    buffer.Seek(0, 0);
    buffer.Read(bytes.data(), uint32_t(bytes.size()));
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // when the method returns.
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // Holds the files of one test: GoogleTest makes a new fixture object for each.
  TempDir m_dir;
};

// Frames, sequence, palette and hot spot come back as saved.
TEST_F(ZRImageFiles, LosslessSaveAndLoad) {
  MGLImage image;
  ASSERT_EQ(image.CreateImage(19, 11, MirelGL::formatARGB, 32, 0, 3, 200), 0);
  std::vector<Pixels> frames = {Picture(19, 11, 4, 0, 1), Picture(19, 11, 4, 2, 1), Noise(19 * 11 * 4, 5)};
  for (uint32_t f = 0; f < 3; ++f) SetFramePixels(&image, f, frames[f]);
  // Five steps over three frames take 200 / 5 = 40 each. The unit found on loading is 40 again, so
  // the table comes back step for step.
  const std::vector<int32_t> sequence = {0, 1, 2, 2, 2};
  image.SetSequenceTable(sequence.data(), 5);
  image.SetImageOrigin(-3, 7);
  const std::u16string path = Wide(Path("x.zri"));
  // The type is null, so the path is what names the format.
  ASSERT_EQ(image.SaveImage(path.c_str(), nullptr, nullptr), 0);

  MGLImage loaded;
  ASSERT_EQ(loaded.LoadImage(path.c_str()), 0);
  ASSERT_EQ(loaded.GetFrameCount(), 5u);  // one frame per step, as saved
  for (uint32_t f = 0; f < 3; ++f) EXPECT_EQ(FramePixels(&loaded, f), frames[f]) << f;
  EXPECT_EQ(SequenceOf(&loaded), sequence);
  EXPECT_EQ(loaded.GetTotalTime(), 200);
  MGLImageInfo info;
  ASSERT_EQ(loaded.GetImageInfo(&info), 0);
  EXPECT_EQ(info.ptOrigin.x, -3);
  EXPECT_EQ(info.ptOrigin.y, 7);
}

// A quality given to SaveImage codes lossily; LoadImage finds the frames
// through the extension.
TEST_F(ZRImageFiles, LossySaveAndLoad) {
  constexpr int kW = 48, kH = 40, kFrames = 4;
  MGLImage image;
  ASSERT_EQ(image.CreateImage(kW, kH, MirelGL::formatRGB, 32, 0, kFrames, 400), 0);
  std::vector<Pixels> frames;
  for (int f = 0; f < kFrames; ++f) {
    frames.push_back(Picture(kW, kH, 4, 2 * f));
    SetFramePixels(&image, f, frames.back());
  }
  const MGLZRIEncodeParam quality = {MGLZRIEncodeParam::flagQuality, 220};
  const std::u16string path = Wide(Path("lossy.zri"));
  ASSERT_EQ(image.SaveImage(path.c_str(), nullptr, &quality), 0);
  MGLImage loaded;
  ASSERT_EQ(loaded.LoadImage(path.c_str()), 0);
  ASSERT_EQ(loaded.GetFrameCount(), uint32_t(kFrames));
  EXPECT_EQ(loaded.GetTotalTime(), 400);
  for (int f = 0; f < kFrames; ++f) {
    const Pixels got = FramePixels(&loaded, f);
    // Equal pixels would mean that the quality record was lost on its way to the encoder.
    EXPECT_NE(got, frames[f]);  // lossy
    EXPECT_GT(Psnr(got, frames[f], 4), 33.0) << f;
  }
}

TEST_F(ZRImageFiles, PaletteSaveAndLoad) {
  MGLImage image;
  const uint32_t format = MirelGL::formatRGB | MirelGL::formatFlagPalette;
  ASSERT_EQ(image.CreateImage(9, 5, format, 8, 0), 0);
  uint32_t palette[256];
  // Entry 1 is 0xFF010203. For 255 the product is 0x010100FD, whose carry falls on a bit that 0xFF
  // already has, so the top byte is 0xFF in each entry.
  for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i * 0x010203u);
  image.SetPaletteTable(palette, 256);
  // At 8 bits a byte is a palette index, so the smallest error would pick another colour; the
  // pixels have to come back exactly.
  const Pixels pixels = Noise(9 * 5, 3);
  SetFramePixels(&image, 0, pixels);
  const std::u16string path = Wide(Path("p.zri"));
  ASSERT_EQ(image.SaveImage(path.c_str(), nullptr, nullptr), 0);
  MGLImage loaded;
  ASSERT_EQ(loaded.LoadImage(path.c_str()), 0);
  EXPECT_EQ(FramePixels(&loaded, 0), pixels);
  uint32_t got[256] = {};
  ASSERT_EQ(loaded.GetPaletteTable(got, 256), 256u);
  EXPECT_TRUE(std::equal(got, got + 256, palette));
}

// The reference image is added to the decoded frame when the name passes
// the rule and names a regular file beside the image.
TEST_F(ZRImageFiles, ReferenceFile) {
  // main.zri holds the difference. When the reference is accepted, the loaded frame is the sum of
  // the two, each byte wrapping at 256.
  const Pixels difference = Noise(8 * 4 * 4, 11), reference = Noise(8 * 4 * 4, 12);
  MGLImage ref;
  ASSERT_EQ(ref.CreateImage(8, 4, MirelGL::formatARGB, 32, 0), 0);
  SetFramePixels(&ref, 0, reference);
  ASSERT_EQ(ref.SaveImage(Wide(Path("ref.zri")).c_str(), nullptr, nullptr), 0);
  // A directory with a fitting name: it passes the name rule but isn't a regular file.
  std::filesystem::create_directory(Path("folder.zri"));
  Pixels sum(difference.size());
  for (size_t i = 0; i < sum.size(); ++i) sum[i] = uint8_t(difference[i] + reference[i]);

  struct Case {
    const char16_t* name;
    bool added;
  };
  // The first name has a space and a line end after it, which the decoder has to trim. A reference
  // that is refused or missing is no error: the load succeeds and gives the difference alone.
  for (const Case& c : {Case{u"ref.zri \r\n", true}, Case{u"../ref.zri", false}, Case{u"folder.zri", false},
                        Case{u"missing.zri", false}, Case{u"   ", false}}) {
    ZRITagList tags;
    tags.AddTag(zriTagReferenceFile, c.name);
    MSystem::SString text;
    tags.FormatText(text);
    MSystem::SSmartBuffer buffer;
    WriteMovie(buffer, {difference}, 8, 4, {}, 0, text.GetString());
    WriteFile("main.zri", buffer);
    MGLImage loaded;
    ASSERT_EQ(loaded.LoadImage(Wide(Path("main.zri")).c_str()), 0);
    EXPECT_EQ(FramePixels(&loaded, 0), c.added ? sum : difference);
  }
}

// A reference file naming itself is followed only to a fixed depth.
TEST_F(ZRImageFiles, SelfReferenceEnds) {
  ZRITagList tags;
  tags.AddTag(zriTagReferenceFile, u"self.zri");
  MSystem::SString text;
  tags.FormatText(text);
  MSystem::SSmartBuffer buffer;
  // Each byte of the picture is 1, so a byte of the result counts how many times the picture was
  // added up.
  WriteMovie(buffer, {Pixels(4 * 4 * 4, 1)}, 4, 4, {}, 0, text.GetString());
  WriteFile("self.zri", buffer);
  MGLImage loaded;
  ASSERT_EQ(loaded.LoadImage(Wide(Path("self.zri")).c_str()), 0);
  const Pixels got = FramePixels(&loaded, 0);
  // Checked before the first byte is read, since FramePixels gives an empty vector on failure.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], 3);  // itself, plus the reference twice over
}

// ------------------------------------------------------------ bad input

// Header sizes that the bounds refuse.
TEST_F(ZRImageCodec, DecoderRefusesBadSizes) {
  struct Case {
    int32_t width, height;
    uint32_t bpp, frameCount;
  };
  // 30000 x 30000 stays below the refused side of 40000 but makes 900 million pixels. 8192 x 8192
  // at 4 bytes is 256 MiB a frame, so nine frames already come to 2.25 GiB.
  const Case cases[] = {{0, 4, 32, 1},          {4, 0, 32, 1},      {4, INT32_MIN, 32, 1},
                        {40000, 4, 32, 1},      {4, -40000, 32, 1}, {30000, 30000, 32, 1},
                        {4, 4, 64, 1},          {4, 4, 0, 1},       {4, 4, 32, 0xFFFFFFFFu},
                        {8192, 8192, 32, 200},  {8192, 8192, 32, 9}};
  for (const Case& c : cases) {
    MSystem::SSmartBuffer buffer;
    {
      MGLMediaFileWriter writer;
      ASSERT_EQ(writer.Open(&buffer, zriKindImage, false), 0);
      ASSERT_EQ(writer.BeginFileHeader(0, 0, 3), 0);
      // Built with height 1 and then overwritten, because the helper negates its argument and the
      // negative of INT32_MIN overflows.
      ZRIImageInfo h = LosslessHeader(c.width, 1, MirelGL::formatARGB, c.bpp);
      h.height = c.height;
      ASSERT_EQ(writer.WriteImageInfo(h), 0);
      ASSERT_EQ(writer.EndFileHeader(), 0);
      // The stream record is left empty, so the file holds no frame data and the refusal has to
      // come from what the header says.
      ASSERT_EQ(writer.Descend(kZRITagStream), 0);
      ASSERT_EQ(writer.Ascend(), 0);
      writer.Close();
    }
    // frameCount sits in "FileHdr ": container header, two record heads,
    // then the fourth word.
    uint8_t word[4];
    zslStore32(word, c.frameCount);
    // The offset is 64 + 16 + 16 + 12 = 108. The count is patched in the finished file, since the
    // writer has no call that takes such a value as it is.
    buffer.Seek(64 + 16 + 16 + 12, 0);
    ASSERT_EQ(buffer.Write(word, 4), 4u);
    MGLImage out;
    EXPECT_EQ(Decode(buffer, &out), 1) << c.width << "x" << c.height << "x" << c.bpp << " " << c.frameCount;
  }
}

// Truncated and damaged files end with an error or a picture, never
// outside their buffers; files cut inside the header records fail.
TEST_F(ZRImageCodec, DamagedFiles) {
  std::vector<Pixels> files;
  {
    MGLImage image;
    ASSERT_EQ(image.CreateImage(40, 24, MirelGL::formatARGB, 32, 0, 2, 100), 0);
    SetFramePixels(&image, 0, Picture(40, 24, 4));
    SetFramePixels(&image, 1, Picture(40, 24, 4, 2));
    // Both codings are damaged below, as they take different paths through the decoder.
    for (bool lossy : {false, true}) {
      const MGLZRIEncodeParam record = {1, 150};
      MSystem::SSmartBuffer buffer;
      MGLZRImageEncoder encoder;
      ASSERT_EQ(encoder.EncodeImage(&buffer, &image, u"image/x-zri", lossy ? &record : nullptr), 0);
      Pixels bytes(buffer.GetLength());
      buffer.Seek(0, 0);
      buffer.Read(bytes.data(), uint32_t(bytes.size()));
      files.push_back(bytes);
    }
  }
  // A new buffer and a new image for each call, so one damaged file can't affect the next.
  auto decode = [](const Pixels& bytes) {
    MSystem::SSmartBuffer buffer;
    if (!bytes.empty()) buffer.Write(bytes.data(), uint32_t(bytes.size()));
    MGLImage out;
    return Decode(buffer, &out);
  };
  for (const Pixels& file : files) {
    ASSERT_EQ(decode(file), 0);
    for (size_t cut = 0; cut < 200 && cut < file.size(); cut += 5) EXPECT_NE(decode(Pixels(file.begin(), file.begin() + cut)), 0) << cut;
    // Later cuts may still give a picture, so the result is not looked at; the call just has to
    // return.
    for (size_t cut = 200; cut < file.size(); cut += 37) decode(Pixels(file.begin(), file.begin() + cut));
    uint32_t seed = 99;
    for (int trial = 0; trial < 150; ++trial) {
      Pixels damaged = file;
      for (int k = 0; k < 3; ++k) {
        seed = seed * 1103515245u + 12345u;
        // Flips one bit at a place behind the first 64 bytes, so the container header stays whole
        // and the damage lands in the records. The fixed seed makes a failing trial repeatable.
        damaged[64 + (seed >> 8) % (damaged.size() - 64)] ^= uint8_t(1u << (seed % 8));
      }
      decode(damaged);
    }
  }
  // Bytes with no valid header at all are refused with 1.
  EXPECT_EQ(decode(Pixels(300, 0xAB)), 1);
}

}  // namespace
