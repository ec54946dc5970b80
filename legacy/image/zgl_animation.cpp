// ZGLAnimation: frames, steps, ZRI/MZI load and save. Rules in
// zgl_animation.h.
#include "legacy/image/zgl_animation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kolmo/zri_animation_writer.h"
#include "kolmo/zri_image_layout.h"
#include "simd/zgl_convert.h"
#include "zsl/e_raw_file.h"
#include "zsl/e_stream_wide_string.h"
#include "zsl/zri_file.h"

// Keeps an animation as a list of frame buffers plus a sequence that names one frame per step, and
// shows one frame at a time through the inherited image. The frames belong to this object while
// the image only borrows the shown one, so code that frees or replaces a frame first detaches it
// if it is shown. LoadAnimation empties the object, copies the decoded frames out of a reader,
// then fills in tags, timing, steps and an optional reference picture before it attaches the frame
// of step 0. SaveAnimation goes the other way: it packs equal steps into runs and writes header,
// frames and total time in a fixed order.
ZSL_IMPLEMENT_CLASS(ZGLAnimation)

namespace {

// Read, shared for reading; the name comes from the file, so only a plain
// file is opened (a FIFO there would hold the load).
constexpr uint32_t kOpenRelativeRead = 0x12 | ERawFile::modeRegularOnly;

// Results travel as one integer: 0, 1 or the address of a message text.
uintptr_t Message(const char* text) { return reinterpret_cast<uintptr_t>(text); }

// Format flags and pitch are left out: AddReference steps each picture by its own pitch and needs
// only equal width, height and pixel size to stay inside both buffers.
bool SameShape(const ZGL_IMAGE_INFO* a, const ZGL_IMAGE_INFO* b) {
  return a->width == b->width && a->height == b->height && a->bitsPerPixel == b->bitsPerPixel;
}

// frame += reference byte by byte (mod 256), line by line over each
// record's own pitch; 24- and 32-bit pictures only.
void AddReference(ZGL_IMAGE_INFO* frame, const ZGL_IMAGE_INFO* reference) {
  // All channels are summed, alpha included in 32-bit pictures; 200 + 100 gives 44.
  const size_t bytes = size_t{frame->bitsPerPixel / 8} * static_cast<size_t>(frame->width);
  for (int32_t y = 0; y < frame->height; ++y) {
    uint8_t* d = frame->pixels + static_cast<intptr_t>(y) * frame->pitch;
    const uint8_t* s = reference->pixels + static_cast<intptr_t>(y) * reference->pitch;
    for (size_t i = 0; i < bytes; ++i) d[i] = static_cast<uint8_t>(d[i] + s[i]);
  }
}

}  // namespace

KolmoDecoder* ZGL_ZRIAnimation::CreateImageDecoder() {
  return new ZGLImage::ZGLImageDecoder(m_pOwner, m_pfnProgress, m_nUserValue);
}

// In a destructor the virtual call resolves to this class's DeleteAnimation, so a derived class
// must free what it adds in its own destructor.
ZGLAnimation::~ZGLAnimation() { DeleteAnimation(); }

void ZGLAnimation::DeleteAnimation() {
  for (uint32_t i = 0; i < m_frames.GetCount(); ++i)
    if (ZGL_IMAGE_INFO* f = m_frames.GetAt(i)) {
      // The shown frame is forgotten before its buffer goes.
      if (f == GetInfo() && GetOwnership() == ownerForeign) Hold(nullptr, ownerForeign);
      zglDeleteImageBuffer(f);
    }
  m_frames.RemoveAll();
  m_frames.FreeBuffer();
  m_sequence.RemoveAll();
  m_sequence.FreeBuffer();
  m_nTotalTime = m_nPosition = 0;
  m_nHotSpotX = m_nHotSpotY = m_nResolution = 0;
  m_strReferenceFile = u"";
  // Drops what the inherited image still holds, such as the view SetFrameImage makes while frames
  // are present. A shown frame was detached in the loop above, so its freed buffer is not reached
  // again from here.
  Release();
}

// Adds a step without clearing the sequence, so callers run DeleteAnimation and add frame 0 first;
// otherwise the new step would land behind old ones.
void ZGLAnimation::ShowStep0() {
  m_sequence.Add(0);
  AttachImage(m_frames.GetAt(0));
}

void ZGLAnimation::SetFrameImage(ZGL_IMAGE_INFO* source, const ZGL_RECT* rect) {
  if (m_frames.GetCount() != 0) {
    // The qualified call is needed: this class's CreateImageView override leads back to
    // SetFrameImage and would recurse without end.
    ZGLImage::CreateImageView(source, rect);
    return;
  }
  DeleteAnimation();
  if (source == nullptr) return;
  if (ZGL_IMAGE_INFO* view = zglCreateImageBufferView(source, rect, ZGL_IMAGE_CREATE_NO_CONVERT)) {
    m_frames.Add(view);
    ShowStep0();
  }
}

ZGL_IMAGE_INFO* ZGLAnimation::CreateFrame(uint32_t formatType, int32_t width, int32_t height, uint32_t bitsPerPixel,
                                          uint32_t creationFlags) {
  // The old frames go before the new buffer is made, so a failed allocation leaves an empty
  // animation.
  DeleteAnimation();
  ZGL_IMAGE_INFO* made = zglCreateImageBuffer(formatType, width, height, bitsPerPixel, creationFlags);
  if (made == nullptr) return nullptr;
  m_frames.Add(made);
  ShowStep0();
  return made;
}

ZGL_IMAGE_INFO* ZGLAnimation::DuplicateFrame(const ZGL_IMAGE_INFO* source, uint32_t creationFlags) {
  // Copied before the frames go: the source may be one of them.
  ZGL_IMAGE_INFO* made = source ? zglDuplicateImageBuffer(source, creationFlags) : nullptr;
  // Runs for a null source or a failed copy too: the animation ends up empty in both cases.
  DeleteAnimation();
  if (made == nullptr) return nullptr;
  m_frames.Add(made);
  ShowStep0();
  return made;
}

// --- steps ---

uint32_t ZGLAnimation::GetFrameOfStep(uint64_t step) const {
  // Steps past the end wrap round: with 3 steps, step 7 reads entry 1.
  const uint32_t steps = m_sequence.GetCount();
  return steps ? m_sequence.GetAt(static_cast<uint32_t>(step % steps)) : 0;
}

uint64_t ZGLAnimation::GetStepAtTime(uint64_t ms) const {
  // Rounds down and does not wrap: with 10 steps over 1000 ms, 250 ms is step 2 and 1250 ms is
  // step 12, which GetFrameOfStep then folds back to entry 2.
  return m_nTotalTime ? ms * m_sequence.GetCount() / m_nTotalTime : 0;
}

uint64_t ZGLAnimation::GetTimeOfStep(uint64_t step) const {
  const uint32_t steps = m_sequence.GetCount();
  return steps ? step * m_nTotalTime / steps : 0;
}

int32_t ZGLAnimation::Rewind() {
  m_nPosition = 0;
  const uint32_t frame = m_sequence.GetCount() ? m_sequence.GetAt(0) : 0;
  // The position is already 0 when the lookup fails; the image shown before then stays attached.
  ZGL_IMAGE_INFO* image = m_frames.GetAt(frame);
  if (image == nullptr) return 1;
  AttachImage(image);
  return 0;
}

// With 3 frames, position 5 becomes 2 while position 3 appends. The sequence is not renumbered, so
// step entries from the insertion index on refer to the frame that has moved into that place.
void ZGLAnimation::InsertFrame(int32_t position, ZGL_IMAGE_INFO* frame) {
  const uint32_t count = m_frames.GetCount();
  uint32_t at = position < 0 ? 0 : static_cast<uint32_t>(position);
  if (at > count) at = count ? count - 1 : 0;
  m_frames.InsertAt(at, frame);
}

void ZGLAnimation::RemoveFrame(uint32_t frame) {
  if (frame >= m_frames.GetCount()) return;
  ZGL_IMAGE_INFO* f = m_frames.GetAt(frame);
  // When the shown frame is removed nothing is attached in its place; Rewind shows a frame again.
  // As in InsertFrame, the step entries keep their numbers.
  if (f != nullptr && f == GetInfo() && GetOwnership() == ownerForeign) Hold(nullptr, ownerForeign);
  if (f != nullptr) zglDeleteImageBuffer(f);
  m_frames.RemoveAt(frame);
}

int32_t ZGLAnimation::ConvertFrames(uint32_t formatType, uint32_t bitsPerPixel) {
  for (uint32_t i = 0; i < m_frames.GetCount(); ++i) {
    ZGL_IMAGE_INFO* f = m_frames.GetAt(i);
    if (f == nullptr) continue;
    // Asking for plain alpha converts no pixels: 32-bit frames of format 1 are just marked as
    // having alpha, and the others stay as they are.
    if (formatType == ZGL_IMAGE_ALPHA) {
      if (f->bitsPerPixel == 32 && f->formatFlags == 1) f->formatFlags = ZGL_IMAGE_ALPHA | 1;
      continue;
    }
    if ((formatType == 0 || formatType == f->formatFlags) && (bitsPerPixel == 0 || bitsPerPixel == f->bitsPerPixel))
      continue;
    // 0 keeps each frame's own format (never the first converted frame's).
    const uint32_t format = formatType ? formatType : f->formatFlags;
    const uint32_t bits = bitsPerPixel ? bitsPerPixel : f->bitsPerPixel;
    ZGL_IMAGE_INFO* made = zglCreateImageBuffer(format, f->width, f->height, bits, 0);
    // A frame whose new buffer cannot be made keeps its old format, and the result is still 0.
    if (made == nullptr) continue;
    // Gives the new buffer the line order of the old one before the pixels are converted into it.
    if (f->pitch < 0) zglFlipImageRows(made);
    zglConvertImageFormat(made, f, nullptr);
    // The image moves to the new buffer before the old one is freed, so it does not point at
    // released memory in between.
    if (f == GetInfo()) {
      Hold(nullptr, ownerForeign);
      AttachImage(made);
    }
    zglDeleteImageBuffer(f);
    m_frames.SetAt(i, made);
  }
  return 0;
}

// --- names and texts ---

bool ZGLAnimation::IsSafeReferenceName(const char16_t* name) {
  if (name == nullptr || name[0] == 0) return false;
  if (name[0] == u'/' || name[0] == u'\\') return false;
  size_t partStart = 0;
  for (size_t i = 0;; ++i) {
    const char16_t c = name[i];
    if (c == u':') return false;  // a scheme or a drive
    // The end of the text closes a part just like a separator, so a trailing ".." is caught before
    // true is returned. In "img/../x" the second part starts at 4 and ends at 6, giving n = 2 and
    // a refusal; "a..b" and "..." pass.
    if (c == 0 || c == u'/' || c == u'\\') {
      const size_t n = i - partStart;
      if (n == 2 && name[partStart] == u'.' && name[partStart + 1] == u'.') return false;
      if (c == 0) return true;
      partStart = i + 1;
    }
  }
}

void ZGLAnimation::FormatReal(double value, EWideString& out) {
  char text[40] = "0";
  // Tries 1, 2, 3 and more significant digits until the text parses back to the same double; 17
  // digits are enough for any finite one. For 72.5 the first two tries read back as 70 and 72, the
  // third as 72.5.
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  char16_t wide[40] = {};
  for (size_t i = 0; i < sizeof text && text[i]; ++i) wide[i] = static_cast<char16_t>(text[i]);
  out = wide;
}

// --- load ---

void ZGLAnimation::ApplyReference(ZSLFileObject* file, const char16_t* name) {
  if (!IsSafeReferenceName(name)) return;
  ZSLFileObject* other = file->OpenRelativeFile(name, kOpenRelativeRead);
  if (other == nullptr) return;
  {
    // The inner scope destroys the reference image before the file it was loaded from is deleted.
    ZGLImage reference;
    if (reference.LoadImage(other, nullptr, 0) == 0) {
      const ZGL_IMAGE_INFO* r = reference.GetInfo();
      if (r->bitsPerPixel == 24 || r->bitsPerPixel == 32)
        for (uint32_t i = 0; i < m_frames.GetCount(); ++i)
          if (ZGL_IMAGE_INFO* f = m_frames.GetAt(i); f != nullptr && SameShape(f, r)) AddReference(f, r);
    }
  }
  delete other;
}

uintptr_t ZGLAnimation::LoadAnimation(ZSLFileObject* file, LoadProgress progress, uintptr_t userValue) {
  DeleteAnimation();
  ZGL_ZRIAnimation reader(this, progress, userValue);
  if (file == nullptr || reader.Open(file, 0, 0) != ZSL_SUCCESS) return Message(kCannotOpenFile);
  const uint32_t count = reader.GetFrameCount();
  for (uint32_t i = 0; i < count; ++i) {
    // Stops when the reader is not on the expected frame. This and a failed advance end the loop
    // without an error: the frames copied so far are kept and the load goes on.
    if (reader.GetCurrentFrameIndex() != i) break;
    if (const ZGL_IMAGE_INFO* b = reader.GetCurrentImage())
      if (ZGL_IMAGE_INFO* copy = zglDuplicateImageBuffer(b, 0)) {
        copy->key = reader.File().m_imageInfo.colorClip;  // the transparent index of every frame
        m_frames.Add(copy);
      }
    if (i + 1 < count && (reader.AdvanceFrames(0) != ZSL_SUCCESS || reader.RanOutOfFrames())) break;
  }
  // SaveAnimation flips each frame back around its write unless option bit 0 is set.
  for (uint32_t i = 0; i < m_frames.GetCount(); ++i) zglFlipImageRows(m_frames.GetAt(i));

  const ZRIFile& f = reader.File();
  ZRIFile::ETagInfo tags;
  if (f.m_dwReadFlags & ZRIFile::readDescription) tags.ParseText(f.m_strDescription.GetString());
  // The text is "x,y". A missing or unreadable part keeps the 0 set by DeleteAnimation: "12" gives
  // 12 and 0.
  if (const EWideString* hot = tags.FindKnownTag(ZRIFile::tagHotSpot)) {
    EStreamWideString s(*hot);
    if (s.GetNumberRadix() >= 0) {
      m_nHotSpotX = s.ReadInteger32();
      if (s.PeekChar() == u',') {
        s.GetNextChar();
        if (s.GetNumberRadix() >= 0) m_nHotSpotY = s.ReadInteger32();
      }
    }
  }
  if (const EWideString* res = tags.FindKnownTag(ZRIFile::tagResolution)) {
    EStreamWideString s(*res);
    const double v = s.ReadReal() * 100.0;
    // The range is tested before the cast because converting an out-of-range double is undefined;
    // a NaN fails both comparisons and gives 0. A text of 72.5 is stored as 7250.
    m_nResolution = v > -2147483648.0 && v < 2147483648.0 ? static_cast<int32_t>(v) : 0;
  }
  m_nTotalTime = reader.GetTotalTime();

  uint32_t runs = 0;
  const ZRISequenceEntry* sequence = reader.File().GetSequence(&runs);
  const uint32_t frames = m_frames.GetCount();
  if (sequence != nullptr && (f.m_dwReadFlags & ZRIFile::readSequence)) {
    // Counts come from the file: their sum is checked before anything grows.
    uint64_t steps = 0;
    // Summed in 64 bits so that large durations cannot wrap past the limit: two runs of 0x80000000
    // steps would add up to 0 in 32 bits.
    for (uint32_t r = 0; r < runs; ++r) steps += sequence[r].duration;
    if (steps > kMaxSteps) {
      DeleteAnimation();
      return 1;
    }
    m_sequence.SetSize(0, static_cast<uint32_t>(steps ? steps : 1));
    for (uint32_t r = 0; r < runs; ++r) {
      // A frame index outside the loaded frames falls back to frame 0. A run of frame 2 with
      // duration 3 becomes the steps 2, 2, 2.
      const uint32_t frame = sequence[r].frameIndex < frames ? sequence[r].frameIndex : 0;
      for (uint32_t k = 0; k < sequence[r].duration; ++k) m_sequence.Add(frame);
    }
  } else {
    for (uint32_t i = 0; i < frames; ++i) m_sequence.Add(i);
  }

  if (const EWideString* name = tags.FindKnownTag(ZRIFile::tagReferenceFile))
    ApplyReference(file, name->GetString());

  m_nPosition = 0;
  ZGL_IMAGE_INFO* first = m_frames.GetAt(GetFrameOfStep(0));
  if (first == nullptr) return 1;
  AttachImage(first);
  return 0;
}

// --- save ---

uintptr_t ZGLAnimation::SaveAnimation(ZSLFileObject* file, uint32_t mode, uint32_t options,
                                      const KOLMO_ENCODE_SETTINGS* parameter) {
  const ZGL_IMAGE_INFO* shown = GetInfo();
  if (m_frames.GetCount() == 0 || shown == nullptr) return 1;
  // The header gives one format and one transparent index for all the
  // frames: a frame it cannot describe (another alpha or key flag, another
  // key) fails the save before anything is written, rather than being
  // stored as something else.
  for (uint32_t i = 0; i < m_frames.GetCount(); ++i)
    if (const ZGL_IMAGE_INFO* f = m_frames.GetAt(i);
        f != nullptr && (f->formatFlags != shown->formatFlags ||
                         ((f->formatFlags & ZGL_IMAGE_KEYED) && f->key != shown->key)))
      return 1;
  ZRIAnimationWriter writer;
  if (const ZSLResult r = writer.Open(file)) return r;
  ZRIImageInfo info{};
  info.version = mode == 0 ? 0x00020100 : 0x00020200;
  info.transformation = Kolmo::kZRITransformLossless;
  info.architecture = mode == 0 ? -1 : mode == 1 ? -4 : -16;
  info.formatType = shown->formatFlags;
  info.width = shown->width;
  info.height = (options & 1) ? -shown->height : shown->height;
  info.bitsPerPixel = shown->bitsPerPixel;
  info.colorClip = shown->key;
  info.blockingDegree = 3;
  // Encode settings select the DCT transform and override the architecture picked by mode; the
  // version chosen from mode stays.
  if (parameter != nullptr) {
    info.transformation = Kolmo::kZRITransformDCT;
    info.architecture = -1;
    info.samplingFlags = 0x00040101;
    writer.SetImageEncodeParameter(*parameter);
  }
  // From here on r holds the first failure and each later stage is skipped once it is set, while
  // Close still runs at the end. The stages have to stay in this order: image info, description
  // and sequence inside the file header, then the stream with the frames.
  ZSLResult r = writer.BeginFileHeader(0);
  if (r == 0) r = writer.WriteImageInfo(info);
  if (r == 0) {
    ZRIFile::ETagInfo tags;
    char16_t hot[32] = {};
    char text[32];
    // Two 32-bit numbers and the comma take at most 23 characters, so both 32-element buffers hold
    // the text and its terminator.
    std::snprintf(text, sizeof text, "%d,%d", m_nHotSpotX, m_nHotSpotY);
    for (size_t i = 0; text[i]; ++i) hot[i] = static_cast<char16_t>(text[i]);
    tags.AddTag(ZRIFile::tagHotSpot, hot);
    EWideString resolution;
    FormatReal(m_nResolution / 100.0, resolution);
    tags.AddTag(ZRIFile::tagResolution, resolution.GetString());
    if (!m_strReferenceFile.IsEmpty()) tags.AddTag(ZRIFile::tagReferenceFile, m_strReferenceFile.GetString());
    EWideString description;
    tags.FormatText(description);
    // UTF-16LE units, no terminator.
    const uint32_t units = description.GetLength();
    // The extra byte keeps the request above zero for an empty description.
    uint8_t* bytes = static_cast<uint8_t*>(EPtrArray::AllocateElement(size_t{units} * 2 + 1));
    for (uint32_t i = 0; i < units; ++i) {
      bytes[2 * i] = static_cast<uint8_t>(description.GetString()[i]);
      bytes[2 * i + 1] = static_cast<uint8_t>(description.GetString()[i] >> 8);
    }
    r = writer.WriteDescription(bytes, units * 2) ? 1 : 0;
    EPtrArray::FreeElement(bytes);
  }
  if (r == 0) {
    // Runs of equal steps, 8 bytes each.
    const uint32_t steps = m_sequence.GetCount();
    // Counts the runs first so that the array can be sized exactly; the filling loop must use the
    // same test or it would write past the end. Steps 0, 0, 1, 0 give three runs: frame 0 twice,
    // frame 1 once, frame 0 once.
    uint32_t runs = 0;
    for (uint32_t s = 0; s < steps; ++s)
      if (s == 0 || m_sequence.GetAt(s) != m_sequence.GetAt(s - 1)) ++runs;
    ZRISequenceEntry* entries =
        static_cast<ZRISequenceEntry*>(EPtrArray::AllocateElement(sizeof(ZRISequenceEntry) * (runs ? runs : 1)));
    uint32_t n = 0;
    for (uint32_t s = 0; s < steps; ++s) {
      if (s == 0 || m_sequence.GetAt(s) != m_sequence.GetAt(s - 1)) entries[n++] = {m_sequence.GetAt(s), 0};
      ++entries[n - 1].duration;
    }
    r = writer.WriteSequence(entries, runs) ? 1 : 0;
    EPtrArray::FreeElement(entries);
  }
  if (r == 0) r = writer.EndFileHeader();
  if (r == 0) r = writer.BeginStream();
  for (uint32_t i = 0; r == 0 && i < m_frames.GetCount(); ++i) {
    ZGL_IMAGE_INFO* f = m_frames.GetAt(i);
    if (f == nullptr) {
      r = 1;
      break;
    }
    if ((f->formatFlags & ZGL_IMAGE_PALETTED) && f->palette != nullptr)
      r = writer.WritePalette(f->palette, f->paletteCount);
    if (r != 0) break;
    if (options & 1) {
      r = writer.WriteImageFrame(*f);
    } else {
      // The frame is flipped in place for the write and flipped back whether or not the write
      // worked, so the animation in memory keeps its line order.
      zglFlipImageRows(f);
      r = writer.WriteImageFrame(*f);
      zglFlipImageRows(f);
    }
  }
  if (r == 0) r = writer.EndStream(m_nTotalTime);
  writer.Close();
  return r;
}
