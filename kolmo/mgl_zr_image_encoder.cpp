/*
 * Writes an image object, still or animated, as one ZRI file. EncodeImage fills a header from the
 * image's own info and drives a single media file writer through a fixed sequence: open, file
 * header records, stream, frames, end of stream, close. With a usable quality,
 * MakeQualityParameters adjusts both the header and the writer's parameters before either is used.
 * The image is not read-only here: its selected frame moves during the loop and is selected again
 * afterwards.
 */
#include "kolmo/mgl_zr_image_encoder.h"

#include <vector>

#include "common/mirelgl/mgl_image_object.h"
#include "kolmo/mgl_media_file_writer.h"
#include "kolmo/zri_image_layout.h"
#include "kolmo/zri_tag_list.h"
#include "system/s_string.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLZRImageEncoder, "MGLZRImageEncoder")

namespace {

constexpr uint32_t kLosslessVersion = 0x00020100;  // gamma-coded runs
constexpr uint32_t kAdaptiveVersion = 0x00020200;  // Huffman and arithmetic
constexpr uint32_t kMaxPaletteEntries = 256;
constexpr uint32_t kReferenceDistance = 3;

struct MIMEType {
  const char16_t* name;
  int32_t architecture;
};
constexpr MIMEType kMIMETypes[] = {
    {u"image/x-zri", Kolmo::kZRIArchitectureGamma},
    {u"image/x-velka", Kolmo::kZRIArchitectureHuffman},
    {u"image/x-kolmo", Kolmo::kZRIArchitectureArithmetic},
};

// Null for a matches nothing, so callers may pass an unchecked type or extension.
bool SameText(const char16_t* a, const char16_t* b) {
  return a && MSystem::SString::CompareTextNoCase(a, b) == 0;
}

// The decimal text of a number.
void AppendNumber(MSystem::SString& text, int64_t value) {
  char16_t digits[24];
  int n = 0;
  // Negating in unsigned arithmetic also works for the lowest int64_t, whose positive value does
  // not fit the signed type.
  uint64_t v = value < 0 ? uint64_t(0) - uint64_t(value) : uint64_t(value);
  // Digits come out lowest first and are appended in reverse below; the do loop makes 0 give "0"
  // rather than an empty text.
  do {
    digits[n++] = char16_t(u'0' + v % 10);
    v /= 10;
  } while (v);
  if (value < 0) text += u"-";
  while (n) {
    const char16_t one[2] = {digits[--n], 0};
    text += one;
  }
}

}  // namespace

bool MGLZRImageEncoder::GetMIMETypeOfExtension(const char16_t* extension, MSystem::SString& mimeType) {
  if (!SameText(extension, u"zri")) return false;
  mimeType = kMIMETypes[0].name;
  return true;
}

bool MGLZRImageEncoder::IsSupportedMIMEType(const char16_t* mimeType) {
  for (const MIMEType& t : kMIMETypes)
    if (SameText(mimeType, t.name)) return true;
  return false;
}

void MGLZRImageEncoder::MakeQualityParameters(uint32_t quality, Kolmo::IMAGE_ENCODE_PARAMETER& parameter,
                                              ZRIImageInfo& header) {
  // Quality 100 gives level 3 - 1 = 2 and f = (256 - 4 * 36) / 256 = 0.4375, so each scale is
  // 56.25% preset 2 and 43.75% preset 3. Quality 0 gives level 3 and f = 1, which is wholly preset
  // 4. From 256 up the unsigned subtraction would wrap.
  const uint32_t level = 3 - (quality >> 6);
  const double f = (256.0 - 4.0 * (quality % 64)) / 256.0;
  parameter.LoadPreset(level, &header);
  Kolmo::IMAGE_ENCODE_PARAMETER next;
  // The null header keeps the neighbouring preset from touching the fields just set for level.
  next.LoadPreset(level + 1, nullptr);
  auto blend = [f](float a, float b) { return float((1.0 - f) * a + f * b); };
  parameter.lumaLowScale = blend(parameter.lumaLowScale, next.lumaLowScale);
  parameter.chromaLowScale = blend(parameter.chromaLowScale, next.chromaLowScale);
  parameter.lumaMiddleScale = blend(parameter.lumaMiddleScale, next.lumaMiddleScale);
  parameter.chromaMiddleScale = blend(parameter.chromaMiddleScale, next.chromaMiddleScale);
  parameter.lumaHighScale = blend(parameter.lumaHighScale, next.lumaHighScale);
  parameter.chromaHighScale = blend(parameter.chromaHighScale, next.chromaHighScale);
}

int32_t MGLZRImageEncoder::EncodeImage(MSystem::SFileInterface* file, MGLImageObject* image,
                                       const char16_t* mimeType, const MGLImageEncodeParam* param) {
  if (!file || !image) return 1;
  MGLImageInfo info;
  if (image->GetImageInfo(&info) != 0) return 1;

  ZRIImageInfo header = {};
  header.transformation = Kolmo::kZRITransformLossless;
  // A null type means gamma coding; a name matching neither of the first two entries gets
  // arithmetic coding.
  if (!mimeType || SameText(mimeType, kMIMETypes[0].name)) {
    header.version = kLosslessVersion;
    header.architecture = Kolmo::kZRIArchitectureGamma;
  } else {
    header.version = kAdaptiveVersion;
    header.architecture =
        SameText(mimeType, kMIMETypes[1].name) ? Kolmo::kZRIArchitectureHuffman : Kolmo::kZRIArchitectureArithmetic;
  }
  header.formatType = info.format;
  header.width = info.width;
  header.height = -info.height;
  header.bitsPerPixel = info.depth;
  header.colorClip = info.colorClip;
  header.blockingDegree = 3;

  Kolmo::MGLMediaFileWriter writer;
  // A quality of 256 or more falls back to lossless, which keeps MakeQualityParameters within its
  // range.
  const bool lossy = param && (param->flags & MGLImageEncodeParam::flagQuality) && param->quality < 256;
  if (int32_t r = writer.Open(file, zriKindImage, false)) return r;
  if (lossy) {
    Kolmo::IMAGE_ENCODE_PARAMETER parameter;
    // Must run before WriteImageInfo, because loading the preset also changes the header.
    MakeQualityParameters(param->quality, parameter, header);
    writer.SetEncodeParameters(parameter);
  }

  auto fail = [&writer](int32_t r) {
    writer.Close();
    return r;
  };
  if (int32_t r = writer.BeginFileHeader(0, 0, kReferenceDistance)) return fail(r);
  if (int32_t r = writer.WriteImageInfo(header)) return fail(r);

  ZRITagList tags;
  MSystem::SString hotSpot;
  // An origin of (-3, 12) is stored as "-3,12".
  AppendNumber(hotSpot, info.ptOrigin.x);
  hotSpot += u",";
  AppendNumber(hotSpot, info.ptOrigin.y);
  tags.AddTag(zriTagHotSpot, hotSpot.GetString());
  MSystem::SString description;
  tags.FormatText(description);
  if (int32_t r = writer.WriteDescription(description.GetString())) return fail(r);

  const uint32_t steps = image->GetSequenceLength();
  if (steps > 1) {
    std::vector<int32_t> table(steps);
    const uint32_t got = image->GetSequenceTable(table.data(), steps);
    // The image may hand over fewer steps than it announced; the times are then shared among those
    // received.
    if (got < steps) table.resize(got);
    const uint32_t n = uint32_t(table.size());
    const int64_t total = image->GetTotalTime();
    const unsigned __int128 t = total > 0 ? uint64_t(total) : 0;
    std::vector<ZRISequenceEntry> entries(n);
    for (uint32_t i = 0; i < n; ++i) {
      // Taking differences of rounded-down end points makes the steps add up to the total: 100
      // over 3 steps gives 33, 33 and 34. The 128-bit type keeps the product from overflowing.
      const unsigned __int128 end = (i + 1) * t / n, start = i * t / n;
      entries[i].frameIndex = uint32_t(table[i]);
      entries[i].duration = uint32_t(uint64_t(end - start));
    }
    if (n > 1)
      if (int32_t r = writer.WriteSequence(entries.data(), n)) return fail(r);
  }

  if (int32_t r = writer.EndFileHeader()) return fail(r);
  if (int32_t r = writer.BeginStream()) return fail(r);

  int32_t side = 0;
  const uint32_t selected = image->GetSelectedFrame(&side);
  int32_t firstFailure = 0;
  const uint32_t frames = image->GetFrameCount();
  for (uint32_t i = 0; i < frames; ++i) {
    // A failing frame does not end the loop: its code is kept if it is the first, and later frames
    // are still tried.
    int32_t r = image->SelectFrame(i, side);
    if (r == 0) {
      uint32_t palette[kMaxPaletteEntries];
      uint32_t count = image->GetPaletteTable(palette, kMaxPaletteEntries);
      // The clamp keeps WritePalette from reading past the local array.
      if (count > kMaxPaletteEntries) count = kMaxPaletteEntries;
      if (count && writer.state == Kolmo::MGLMediaFileWriter::stateStream) r = writer.WritePalette(palette, count);
      if (r == 0) r = writer.WriteImageFrame(image);
    }
    if (r != 0 && firstFailure == 0) firstFailure = r;
  }
  image->SelectFrame(selected, side);
  const int64_t total = image->GetTotalTime();
  // Clamped to the 32-bit range, so an overlong total is stored as the maximum instead of
  // wrapping.
  const uint32_t totalTime = total <= 0 ? 0 : total > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(total);
  const int32_t ended = writer.EndStream(totalTime);
  writer.Close();
  return firstFailure != 0 ? firstFailure : ended;
}

}  // namespace MirelGL
