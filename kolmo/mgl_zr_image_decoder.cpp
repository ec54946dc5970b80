/*
 * Decodes a ZRI file into an MGLImageObject, and adds or subtracts image buffers byte by byte.
 * MGLZRImageDecoder::DecodeImage checks the header, creates the image's frames, expands the play
 * sequence and then hands the remaining records to a FrameWalker. The walker numbers frames in
 * file order; for lossy streams it keeps the two newest reference frames and queues bidirectional
 * ones until the reference after them is decoded. A reference file named in the description is
 * added last, over finished frames.
 */
#include "kolmo/mgl_zr_image_decoder.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "kolmo/mgl_image_decoder.h"
#include "kolmo/mgl_media_file.h"
#include "kolmo/zri_image_layout.h"
#include "kolmo/zri_tag_list.h"
#include "system/s_memory_file.h"
#include "system/s_string.h"
#include "zsl/zsl_bytes.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLZRImageDecoder, "MirelGL::MGLZRImageDecoder")

namespace {

constexpr uint32_t kBitStreamBuffer = 0x10000;
// The reference file opens for reading, shared for reading.
constexpr uint32_t kReferenceOpenMode = MSystem::openRead | MSystem::openShareRead;
// All frames of one image together stay within what one pixel block may
// hold, as a layered picture's do.
constexpr uint64_t kMaxTotalFrameBytes = mglImageMaxBlockBytes;
// Reference images may be ZRI files naming references of their own.
constexpr int32_t kMaxReferenceDepth = 2;
// Counts the reference files being read on this thread, one inside the other. The outer picture
// tests it at 0 and its reference at 1, so a chain stops two files deep, even when a file names
// itself.
thread_local int32_t t_referenceDepth = 0;

// Bit 0x02 of a lossy stream's second byte: the frame also predicts from
// the reference after it.
constexpr uint8_t kStreamBackward = 0x02;

bool IsLossy(uint32_t transformation) {
  return transformation == Kolmo::kZRITransformDCT || transformation == Kolmo::kZRITransformLOT;
}

// Zero is a neutral start: Gcd(0, 100) gives 100, and Gcd(100, 150) then gives 50.
uint32_t Gcd(uint32_t a, uint32_t b) {
  while (b) {
    uint32_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// One decoded reference frame, kept in the frames' layout but packed.
struct Reference {
  std::vector<uint8_t> pixels;
  MGLImageInfo info;
  bool valid = false;

  // Goes row by row because the source pitch may be negative, while the copy runs forward at the
  // absolute pitch. A copy is needed since the source buffer is unlocked or reused before later
  // frames predict from it.
  void Take(const MGLImageInfo& from, const uint8_t* source) {
    info = from;
    const size_t line = size_t(from.pitchLine < 0 ? -int64_t(from.pitchLine) : from.pitchLine);
    const size_t rows = size_t(from.height);
    pixels.resize(line * rows);
    for (size_t y = 0; y < rows; ++y)
      std::memcpy(pixels.data() + y * line, source + ptrdiff_t(y) * from.pitchLine, line);
    info.pitchLine = int32_t(line);
    valid = true;
  }
};

// A bidirectional frame waiting for the reference after it.
struct PendingFrame {
  uint32_t index;
  std::vector<uint8_t> body;
  // The palette in force when the frame was read; another palette record may replace the walker's
  // before the reference arrives.
  std::vector<uint32_t> palette;
};

class FrameWalker {
 public:
  FrameWalker(MGLImageObject* image, Kolmo::MGLMediaFile& media, Kolmo::MGLImageDecoder& decoder, uint32_t count)
      : m_image(image), m_media(media), m_decoder(decoder), m_count(count), m_bits(kBitStreamBuffer) {
    m_lossy = IsLossy(media.imageInfo.transformation);
    m_palettized = (media.imageInfo.formatType & formatFlagPalette) != 0;
  }

  // Keeps reading past the frame limit while bidirectional frames wait. With a limit of 2 and the
  // file order key 0, bidirectional 1 and 2, reference 3: frame 1 is queued, 2 is skipped, 3 is
  // decoded to scratch, and then 1 can be decoded. Running out of records ends the walk without an
  // error, so a short file keeps the frames it has.
  int32_t Run() {
    while (m_next < m_count || !m_pending.empty()) {
      if (m_media.Descend(nullptr) != 0) break;
      int32_t result = 0;
      if (m_media.IsCurrentChunkID(kZRITagImageFrame) || m_media.IsCurrentChunkID(kZRITagDiffFrame))
        result = OnFrame(m_media.IsCurrentChunkID(kZRITagDiffFrame));
      else if (m_media.IsCurrentChunkID(kZRITagPalette))
        ReadPalette();
      m_media.Ascend();
      if (result != 0) return result;
    }
    // Bidirectional frames with no reference after them predict forward.
    std::vector<PendingFrame> pending;
    pending.swap(m_pending);
    for (PendingFrame& p : pending)
      if (int32_t r = DecodeBody(p, m_after.valid ? &m_after : nullptr, nullptr)) return r;
    return 0;
  }

 private:
  // Replaces the whole palette, so a shorter record also shrinks it. The length is cut to the
  // buffer size and down to whole 4-byte entries, and a short read keeps just the complete entries
  // that arrived.
  void ReadPalette() {
    uint64_t length = m_media.GetLength();
    if (length > MGLZRImageDecoder::kMaxPaletteBytes) length = MGLZRImageDecoder::kMaxPaletteBytes;
    uint8_t bytes[MGLZRImageDecoder::kMaxPaletteBytes];
    const uint32_t got = m_media.Read(bytes, uint32_t(length & ~uint64_t(3)));
    m_palette.resize(got / 4);
    for (uint32_t i = 0; i < got / 4; ++i) m_palette[i] = zslLoad32(bytes + 4 * i);
  }

  int32_t OnFrame(bool difference) {
    const uint32_t index = m_next++;
    if (!m_lossy) {
      if (index >= m_count) return 0;
      // A lossless difference is applied over the previous frame's pixels, which DecodeToFrame
      // copies in first. Frame 0 has no predecessor and is decoded as a key frame even from a
      // difference record.
      return DecodeToFrame(index, &m_media, difference && index > 0 ? 3 : 1, nullptr, nullptr, nullptr, difference);
    }
    bool backward = false;
    if (difference) {
      uint8_t head[2] = {};
      const uint64_t start = m_media.GetPosition();
      backward = m_media.Read(head, 2) == 2 && (head[1] & kStreamBackward);
      // Rewinds over the two bytes just examined, because the decoder or the queue must get the
      // stream from its start.
      m_media.Seek(int64_t(start), 0);
    }
    // Without an earlier reference, a bidirectional frame falls through and is decoded as a key
    // frame. One past the limit is dropped, since no other frame predicts from it.
    if (backward && m_after.valid) {
      if (index >= m_count) return 0;
      PendingFrame p{index, {}, m_palette};
      const uint64_t length = m_media.GetLength();
      // Read takes a 32-bit count, so a longer body could not be fetched in one call.
      if (length > 0xFFFFFFFFu) return 1;
      p.body.resize(size_t(length));
      if (length && m_media.Read(p.body.data(), uint32_t(length)) != length) return 1;
      m_pending.push_back(std::move(p));
      return 0;
    }
    // A reference frame: key when it is one or nothing precedes it.
    const bool predicted = difference && m_after.valid;
    // The newest reference becomes the older one, and m_after is left invalid until the decode
    // succeeds and Take fills it. The swap exchanges the pixel vectors instead of copying them.
    m_before.valid = false;
    std::swap(m_before, m_after);
    const Reference* forward = predicted ? &m_before : nullptr;
    int32_t result;
    if (index < m_count) {
      result = DecodeToFrame(index, &m_media, predicted ? 3 : 1, forward, nullptr, &m_after, false);
    } else {
      result = DecodeToScratch(predicted ? 3 : 1, forward);
    }
    if (result != 0) return result;
    // Both neighbours are now decoded, so the queued frames can be too: after reference 3, frames
    // 1 and 2 predict from 0 and 3. Emptying m_pending is also what lets Run stop once the limit
    // is reached.
    std::vector<PendingFrame> pending;
    pending.swap(m_pending);
    for (PendingFrame& p : pending)
      if (int32_t r = DecodeBody(p, m_before.valid ? &m_before : nullptr, &m_after)) return r;
    return 0;
  }

  int32_t DecodeBody(PendingFrame& p, const Reference* forward, const Reference* backward) {
    MSystem::SMemoryReferenceFile input;
    input.AttachMemory(p.body.data(), uint32_t(p.body.size()));
    std::vector<uint32_t> kept;
    // Swaps the frame's own palette in for this decode and the current one back afterwards, as
    // later frames still need the current one.
    kept.swap(m_palette);
    m_palette.swap(p.palette);
    int32_t r = DecodeToFrame(p.index, &input, 3, forward, backward, nullptr, false);
    m_palette.swap(kept);
    return r;
  }

  void SetReferences(const Reference* forward, const Reference* backward) {
    m_decoder.SetReferenceImages(forward ? &forward->info : nullptr, forward ? forward->pixels.data() : nullptr,
                                 backward ? &backward->info : nullptr,
                                 backward ? backward->pixels.data() : nullptr);
  }

  int32_t Decode(const MGLImageInfo& info, void* pixels, MSystem::SInputStream* input, uint32_t flags,
                 const Reference* forward, const Reference* backward) {
    SetReferences(forward, backward);
    m_bits.AttachInputStream(input);
    int32_t r = m_decoder.DecodeImage(info, pixels, &m_bits, flags);
    // The decoder was given bare pointers into the Reference vectors, which later swaps and Take
    // calls may move or resize, so they are withdrawn after each decode.
    m_decoder.SetReferenceImages(nullptr, nullptr, nullptr, nullptr);
    return r;
  }

  // Flags are 3 for a predicted frame and 1 for a key frame. From the lock onward errors are
  // carried in r instead of returned at once, so that UnlockBuffer is reached on each path.
  int32_t DecodeToFrame(uint32_t index, MSystem::SInputStream* input, uint32_t flags, const Reference* forward,
                        const Reference* backward, Reference* keep, bool copyPrevious) {
    if (int32_t r = m_image->SelectFrame(index, -1)) return r;
    if (m_palettized) m_image->SetPaletteTable(m_palette.data(), uint32_t(m_palette.size()));
    MGLImageInfo info;
    auto* pixels = static_cast<uint8_t*>(m_image->LockBuffer(&info, MGLImageObject::lockReadWrite, nullptr));
    if (!pixels) return 1;
    // Remembers the layout of the first frame locked, for DecodeToScratch, which has no image
    // frame to ask.
    if (!m_frameInfo.valid) m_frameInfo.info = info, m_frameInfo.valid = true;
    int32_t r = 0;
    // Flags of 3 come with copyPrevious only when index is above 0, so index - 1 cannot wrap.
    if (copyPrevious && flags == 3) r = m_image->ReadFrameBuffer(info, pixels, index - 1, -1) == 0 ? 0 : 1;
    if (r == 0) r = Decode(info, pixels, input, flags, forward, backward);
    // Must run before the unlock, while pixels may still be read.
    if (r == 0 && keep) keep->Take(info, pixels);
    m_image->UnlockBuffer(MGLImageObject::lockReadWrite);
    return r;
  }

  // A reference past the decode limit that frames within it predict from.
  int32_t DecodeToScratch(uint32_t flags, const Reference* forward) {
    if (!m_frameInfo.valid) return 1;
    MGLImageInfo info = m_frameInfo.info;
    const size_t line = size_t(info.pitchLine < 0 ? -int64_t(info.pitchLine) : info.pitchLine);
    info.pitchLine = int32_t(line);
    m_scratch.assign(line * size_t(info.height), 0);
    int32_t r = Decode(info, m_scratch.data(), &m_media, flags, forward, nullptr);
    if (r == 0) m_after.Take(info, m_scratch.data());
    return r;
  }

  MGLImageObject* m_image;
  Kolmo::MGLMediaFile& m_media;
  Kolmo::MGLImageDecoder& m_decoder;
  uint32_t m_count;
  Kolmo::MGLDecodeBitStream m_bits;
  bool m_lossy = false;
  bool m_palettized = false;
  uint32_t m_next = 0;
  std::vector<uint32_t> m_palette;
  // m_after is the newer of the two and the one the next reference frame predicts from.
  Reference m_before, m_after;  // the two newest reference frames
  Reference m_frameInfo;        // only its info: the frames' layout
  std::vector<PendingFrame> m_pending;
  std::vector<uint8_t> m_scratch;
};

// Adds the reference image to every frame both images have.
void ApplyReferenceFile(MGLImageObject* image, MSystem::SFileInterface* file, const MSystem::SString& name,
                        uint32_t frames) {
  // Each refusal or failure here just returns, so a picture whose reference cannot be used still
  // decodes, without the addition.
  if (t_referenceDepth >= kMaxReferenceDepth) return;
  const char16_t* text = name.GetString();
  if (!MGLZRImageDecoder::IsAcceptedReferenceName(text)) return;
  // Where the file's opener can tell, only a regular file is opened (a
  // pipe would block the open).
  MSystem::FILE_STATUS status;
  if (file->GetFileStatus(text, status) == 0 && (status.dwFlags & MSystem::statusHasAttribute) &&
      (status.dwAttribute & (MSystem::attributeDirectory | MSystem::attributeSpecial)))
    return;
  std::unique_ptr<MSystem::SFileInterface> opened(file->OpenFile(text, kReferenceOpenMode));
  if (!opened) return;
  MGLImage reference;
  ++t_referenceDepth;
  const int32_t read = reference.ReadImage(opened.get(), nullptr);
  --t_referenceDepth;
  if (read != 0) return;
  // Frames past the decode limit, or past the end of a shorter reference, fail SelectFrame and are
  // skipped.
  for (uint32_t f = 0; f < frames; ++f) {
    if (image->SelectFrame(f, -1) != 0 || reference.SelectFrame(f, -1) != 0) continue;
    MGLImageBuffer target, source;
    MGLImageBufferLock lockTarget(image, target, MGLImageObject::lockReadWrite);
    MGLImageBufferLock lockSource(&reference, source, MGLImageObject::lockRead);
    if (lockTarget.IsLocked() && lockSource.IsLocked()) mglAddImageBuffer(&target, &source);
  }
}

// Applies op to matching bytes of the area both buffers share, writing into destination. Returns 3
// for a null buffer or for pixels of one or two bytes, where bytes are not separate colour
// channels.
template <class Op>
int32_t CombineImageBuffers(MGLImageBuffer* destination, const MGLImageBuffer* source, Op op) {
  if (!destination || !source) return 3;
  if (destination->info.pitchPixel <= 2 || source->info.pitchPixel <= 2) return 3;
  MGLImageBuffer vd, vs;
  if (int32_t r = mglClipImageBuffers(&vd, &vs, destination, source, 0, 0, nullptr)) return r;
  if (!vd.pixels || !vs.pixels) return 3;
  const int32_t sd = vd.info.pitchPixel, ss = vs.info.pitchPixel;
  // The fourth byte takes part only when both sides have one; otherwise a 4-byte destination keeps
  // its own.
  const int32_t bytes = sd == 4 && ss == 4 ? 4 : 3;
  for (int32_t y = 0; y < vd.info.height; ++y) {
    uint8_t* d = vd.pixels + ptrdiff_t(y) * vd.info.pitchLine;
    const uint8_t* s = vs.pixels + ptrdiff_t(y) * vs.info.pitchLine;
    for (int32_t x = 0; x < vd.info.width; ++x, d += sd, s += ss)
      for (int32_t k = 0; k < bytes; ++k) d[k] = op(d[k], s[k]);
  }
  return 0;
}

}  // namespace

bool MGLZRImageDecoder::IsSupportedExtension(const char16_t* extension) {
  return extension && MSystem::SString::CompareTextNoCase(extension, u"zri") == 0;
}

bool MGLZRImageDecoder::IsSupportedMIMEType(const char16_t* mimeType) {
  return mimeType && MSystem::SString::CompareTextNoCase(mimeType, u"image/x-zri") == 0;
}

// Accepts relative paths that stay below the starting directory: "a/b.zri" passes, while "/a",
// "a//b", "a/", "a/../b" and "c:a" are refused. Both slash kinds separate components on every
// platform.
bool MGLZRImageDecoder::IsAcceptedReferenceName(const char16_t* name) {
  if (!name || !*name) return false;
  if (*name == u'/' || *name == u'\\') return false;
  // One name component after another: none empty, "." or "..", no drive
  // or scheme anywhere.
  const char16_t* start = name;
  for (const char16_t* p = name;; ++p) {
    if (*p == u':') return false;
    if (*p == u'/' || *p == u'\\' || *p == 0) {
      const ptrdiff_t n = p - start;
      if (n == 0) return false;
      // The length test keeps names that merely begin with dots, such as "..x", where n is 3.
      if (start[0] == u'.' && (n == 1 || (n == 2 && start[1] == u'.'))) return false;
      if (*p == 0) return true;
      start = p + 1;
    }
  }
}

// A limit of 0 decodes all frames. Returns 0 with frame 0 selected, or an error code; after a
// failure past CreateBuffer the image keeps its buffer with the frames decoded so far.
int32_t MGLZRImageDecoder::DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t limit) {
  if (!image || !file) return 1;
  Kolmo::MGLMediaFile media;
  if (int32_t r = media.Open(file, false)) return r;
  // Both records are required because the size, format and frame count come from them; the
  // description and the sequence are optional and tested by their own bits.
  constexpr uint32_t kNeeded = Kolmo::MGLMediaFile::readFileHeader | Kolmo::MGLMediaFile::readImageInfo;
  if ((media.readFlags & kNeeded) != kNeeded) return 1;

  const ZRIImageInfo& header = media.imageInfo;
  // INT32_MIN is refused because its negation below does not fit in 32 bits.
  if (header.height == INT32_MIN || header.width <= 0 || header.height == 0) return 1;
  MGLImageInfo info;
  info.format = header.formatType;
  info.width = header.width;
  info.height = header.height < 0 ? -header.height : header.height;
  info.depth = header.bitsPerPixel == 24 ? 32 : header.bitsPerPixel;
  info.colorClip = header.colorClip;
  if (info.depth == 0 || info.depth > 32) return 1;
  const int32_t realWidth = info.width, realHeight = info.height;
  bool raised = false;
  // Lossy frames are decoded at sides rounded up to multiples of 16, so 100 x 50 becomes 112 x 64.
  // The 64-bit sum keeps a width near INT32_MAX from overflowing before the side limit is tested.
  if (IsLossy(header.transformation) && (info.width % 16 != 0 || info.height % 16 != 0)) {
    info.width = int32_t((int64_t(info.width) + 15) & ~int64_t(15));
    info.height = int32_t((int64_t(info.height) + 15) & ~int64_t(15));
    raised = true;
  }
  if (info.width > mglImageMaxSide || info.height > mglImageMaxSide) return 1;
  info.pitchPixel = int32_t((info.depth + 7) >> 3);
  // Rows are padded to 4 bytes: 13 pixels of 8 bits take 16.
  const uint64_t pitch = (uint64_t(info.width) * uint32_t(info.pitchPixel) + 3) & ~uint64_t(3);
  const uint64_t frameBytes = pitch * uint64_t(info.height);
  if (frameBytes > mglImageMaxBlockBytes) return 1;
  info.pitchLine = int32_t(pitch);

  ZRITagList tags;
  MSystem::SString referenceName;
  if (media.readFlags & Kolmo::MGLMediaFile::readDescription) {
    tags.ParseText(media.description.GetString());
    tags.GetHotSpot(info.ptOrigin.x, info.ptOrigin.y);
    if (const MSystem::SString* value = tags.FindValue(zriTagReferenceFile)) referenceName = *value;
  }

  // A count of 0 reads as one frame. Every frame needs at least a record
  // head or a sequence entry in the file, 8 bytes or more.
  const uint32_t frameCount = media.fileHeader.frameCount ? media.fileHeader.frameCount : 1;
  uint32_t n = limit != 0 && limit < frameCount ? limit : frameCount;
  // A file of 80 bytes may thus claim at most 11 frames, which bounds the allocation before it is
  // made.
  if (uint64_t(n) > file->GetLength() / 8 + 1) return 1;
  if (uint64_t(n) * frameBytes > kMaxTotalFrameBytes) return 1;
  // Gives a limited decode its share of the playing time: 3 of 12 frames with a total of 3000 get
  // 750.
  const int64_t duration = int64_t(uint64_t(media.fileHeader.totalTime) * n / frameCount);
  if (int32_t r = image->CreateBuffer(info, 0, n, duration)) return r;
  // The buffer is created at the raised size first, since the decoder writes whole blocks; the
  // header's own size is handed over afterwards.
  if (raised) image->NormalizeFormat(0, 0, MGLImageObject::normalizeFormatCastSize, realWidth, realHeight);

  const uint32_t entries = media.sequence.GetLength();
  if ((media.readFlags & Kolmo::MGLMediaFile::readSequence) && entries) {
    uint32_t unit = 0;
    // The common divisor becomes the table's time step. The scan stops at a zero duration, and if
    // the first is zero, unit stays 0 and the minimum below supplies the divisor.
    for (uint32_t i = 0; i < entries && media.sequence[i].duration; ++i) unit = Gcd(unit, media.sequence[i].duration);
    if (unit < kMinSequenceUnit) unit = kMinSequenceUnit;
    std::vector<int32_t> table;
    for (uint32_t i = 0; i < entries && table.size() < kMaxSequenceTable; ++i) {
      // Repeats each entry for its duration in units, rounded up. Durations 100 and 150 with unit
      // 50 give 2 and 3 table slots. The table size is tested in both loops, so one huge duration
      // cannot exceed the cap.
      const uint64_t steps = (uint64_t(media.sequence[i].duration) + unit - 1) / unit;
      for (uint64_t k = 0; k < steps && table.size() < kMaxSequenceTable; ++k)
        table.push_back(int32_t(media.sequence[i].frameIndex));
    }
    image->SetSequenceTable(table.data(), uint32_t(table.size()));
  }

  Kolmo::MGLImageDecoder decoder;
  if (int32_t r = decoder.Initialize(header)) return r;
  FrameWalker walker(image, media, decoder, n);
  if (int32_t r = walker.Run()) return r;

  referenceName.TrimRight();
  // Has to follow the walk: lossless difference frames read the previous frame back from the
  // image, and an earlier addition would leak into them.
  if (!referenceName.IsEmpty()) ApplyReferenceFile(image, file, referenceName, frameCount);
  image->SelectFrame(0, -1);
  return 0;
}

// Sums wrap modulo 256 rather than saturate: 200 + 100 gives 44.
int32_t mglAddImageBuffer(MGLImageBuffer* destination, const MGLImageBuffer* source) {
  return CombineImageBuffers(destination, source, [](uint8_t a, uint8_t b) { return uint8_t(a + b); });
}

// Undoes mglAddImageBuffer on the bytes both process, because it wraps the same way: 44 - 100
// gives 200.
int32_t mglSubtractImageBuffer(MGLImageBuffer* destination, const MGLImageBuffer* source) {
  return CombineImageBuffers(destination, source, [](uint8_t a, uint8_t b) { return uint8_t(a - b); });
}

}  // namespace MirelGL
