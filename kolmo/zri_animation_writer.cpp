// The old layer's ZRI and MZI writer; layout and rules in
// zri_animation_writer.h.
#include "kolmo/zri_animation_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "zsl/zsl_heap.h"
#include "zsl/zsl_processor.h"

// Turns images, palettes and PCM sound into the records of one ZRI or MZI container. Calls follow
// a state: Open, BeginFileHeader, the info records, EndFileHeader, BeginStream, frames and sound,
// EndStream, Close. A frame that may be a difference is coded both as a key frame and as a
// difference in memory, and the smaller result is written. In lossy movies the frames between two
// references wait in m_deferred until the later reference has been coded and decoded again. Sound
// of a movie with images waits in m_sound and goes out just before the next reference frame.
// EndStream returns to the header to fill in counts that are known only then.
ZSL_IMPLEMENT_CLASS(ZSLAnimationOutputInterface)
ZSL_IMPLEMENT_CLASS(ZRIAnimationWriter)

namespace {

const char kFileHeaderFailed[] = "ファイルヘッダの書き出しに失敗しました。";
const char kImageEncoderFailed[] = "画像エンコーダの初期化に失敗しました";
const char kSoundEncoderFailed[] = "音声エンコーダの初期化に失敗しました";

// The text's address itself is the result, so a caller can get ZSL_SUCCESS, ZSL_FAILURE or a
// pointer to a message. The texts are static arrays and stay valid for the life of the program.
ZSLResult Message(const char* text) { return reinterpret_cast<ZSLResult>(text); }

// Thread messages of the encoder thread.
constexpr uint32_t kJobMessage = platform::WM_USER;
constexpr uint32_t kQuitMessage = platform::WM_USER + 1;

constexpr uint32_t kSideBySide = 0x10000000;
constexpr uint32_t kBlockVersion = 1;

// A derived coded-size bound: the count taken unsigned, times the frame
// factor in float, times the record's constant in double, truncated. The
// bound is stored back as the record's 32-bit word; products beyond the
// unsigned range end at its top instead of overflowing.
int32_t ScaledByteCount(int32_t count, float factor, double constant) {
  // With count 1000, factor 0.5 and constant 0.65 this gives 500, then 325. A negative count is
  // read as a large unsigned one, so -1 starts from about 4.29 billion.
  const float scaled = static_cast<float>(static_cast<uint32_t>(count)) * factor;
  const double v = static_cast<double>(scaled) * constant;
  // Written as a negation so that a NaN product also ends as 0. Both range tests must stand before
  // the cast, because converting a floating value outside the target's range is undefined in C++.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return static_cast<int32_t>(UINT32_MAX);
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

// --- EEncodeContext ---

ZRIAnimationWriter::EEncodeContext::EEncodeContext() : KolmoEncodeContext(kContextBuffer) { m_stream.Create(0); }

ZRIAnimationWriter::EEncodeContext::~EEncodeContext() = default;

// Coded bytes land in memory rather than in the container, which lets EncodeImageFrame compare two
// finished codings by size before it writes one of them.
uint32_t ZRIAnimationWriter::EEncodeContext::WriteNextData(const void* data, uint32_t n) {
  return m_stream.Write(data, n);
}

// Closing and creating the stream again empties it, ready for the next frame's data.
void ZRIAnimationWriter::EEncodeContext::Clear() {
  m_stream.Close();
  m_stream.Create(0);
}

// --- set-up ---

ZRIAnimationWriter::ZRIAnimationWriter() { m_reconstructor.SetProcessorCount(1); }

// Close ends the encoder thread before the members that thread works on are destroyed.
ZRIAnimationWriter::~ZRIAnimationWriter() { Close(); }

KolmoEncoder* ZRIAnimationWriter::CreateImageEncoder() { return new KolmoEncoder; }

QMAEncoder* ZRIAnimationWriter::CreateSoundEncoder() { return new QMAEncoder; }

// Null until WriteSoundInfo has succeeded, and null again after the next Open or BeginFileHeader,
// since both clear the contained flags. The pointer refers to a member, so it must not outlive the
// writer.
const ZSL_WAVE_FORMAT* ZRIAnimationWriter::GetWaveFormat() {
  return (m_fileHeader.containedFlags & zriContainsSoundInfo) ? &m_waveFormat : nullptr;
}

// Closes whatever was open first, so one writer can produce several files in turn. The state
// becomes stateOpen only once the container has accepted the header; after a failure the other
// calls keep refusing.
ZSLResult ZRIAnimationWriter::Open(ZSLFileObject* file) {
  Close();
  if (file == nullptr) return ZSL_FAILURE;
  uint8_t header[ZMC_HEADER_SIZE];
  ZMCFile::SetFileHeader(header, kZRIFileFormat, kZRIDescriptions[zriKindImage]);
  if (m_container.Open(file, header) != ZSL_SUCCESS) return Message(kFileHeaderFailed);
  m_fileHeader = {};
  m_nState = stateOpen;
  return ZSL_SUCCESS;
}

// Writes one complete record. The record is closed even after a short write, so the container's
// nesting stays balanced for the records that follow. With length 0 an empty record is made and
// bytes is not read.
ZSLResult ZRIAnimationWriter::WriteRecord(const char* tag, const void* bytes, uint32_t length) {
  if (m_container.DescendFile(tag) != ZSL_SUCCESS) return ZSL_FAILURE;
  const uint32_t wrote = length ? m_container.Write(bytes, length) : 0;
  m_container.AscendFile();
  return wrote == length ? ZSL_SUCCESS : ZSL_FAILURE;
}

// Opens the header record, which stays open until EndFileHeader so that the info records nest
// inside it. The file header goes in with its counts at zero; EndStream overwrites it.
ZSLResult ZRIAnimationWriter::BeginFileHeader(uint32_t keyFrameInterval) {
  if (m_nState != stateOpen) return ZSL_FAILURE;
  if (m_container.DescendFile(kZRITagHeader) != ZSL_SUCCESS) return ZSL_FAILURE;
  m_fileHeader = {};
  m_fileHeader.version = kZRIFileVersion;
  m_fileHeader.keyFrameInterval = keyFrameInterval;
  uint8_t bytes[ZRIFileHeader::kSize];
  m_fileHeader.Store(bytes);
  if (m_container.DescendFile(kZRITagFileHeader) != ZSL_SUCCESS) return ZSL_FAILURE;
  // Taken after the descent, so it is the position of the record's body. EndStream seeks here to
  // store the final header over this one.
  m_nFileHeaderAt = m_container.GetSourceFile()->GetLargePosition();
  const uint32_t wrote = m_container.Write(bytes, sizeof bytes);
  m_container.AscendFile();
  if (wrote != sizeof bytes) return ZSL_FAILURE;
  // All counters of the previous movie restart here, along with the reference period and the sound
  // key interval; values those two held before this call are lost.
  m_nFramesWritten = m_nFramesSinceKey = m_nSoundBlocks = m_nSoundSamples = 0;
  m_nReferencePeriod = kReferencePeriod;
  m_nSoundKeyInterval = 0;
  m_bLeadSoundPending = true;
  m_sound.clear();
  m_nSoundPending = 0;
  m_nState = stateHeader;
  return ZSL_SUCCESS;
}

// The info is kept as well as written, because WritePreview sets up its encoder from
// m_previewInfo.
ZSLResult ZRIAnimationWriter::WritePreviewInfo(const ZRIImageInfo& info) {
  if (m_nState != stateHeader) return ZSL_FAILURE;
  uint8_t bytes[ZRIImageInfo::kSize];
  info.Store(bytes);
  if (WriteRecord(kZRITagPreviewInfo, bytes, sizeof bytes) != ZSL_SUCCESS) return ZSL_FAILURE;
  m_previewInfo = info;
  return ZSL_SUCCESS;
}

ZSLResult ZRIAnimationWriter::WriteImageInfo(const ZRIImageInfo& info) {
  if (m_nState != stateHeader) return ZSL_FAILURE;
  uint8_t bytes[ZRIImageInfo::kSize];
  info.Store(bytes);
  if (WriteRecord(kZRITagImageInfo, bytes, sizeof bytes) != ZSL_SUCCESS) return ZSL_FAILURE;
  m_imageInfo = info;
  // BeginStream creates the image encoders only when this flag is set, and WriteSound uses it to
  // choose between buffering and coding at once. The flag reaches the file when EndStream rewrites
  // the header.
  m_fileHeader.containedFlags |= zriContainsImageInfo;
  return ZSL_SUCCESS;
}

// Writes the sound record and notes its position, as the sample count is replaced in EndStream by
// the samples really coded. Must come before BeginStream, which sets up the sound encoder from
// m_soundInfo.
ZSLResult ZRIAnimationWriter::WriteSoundInfo(const QMASoundInfo& info) {
  if (m_nState != stateHeader) return ZSL_FAILURE;
  uint8_t bytes[QMASoundInfo::kSize];
  info.Store(bytes);
  if (m_container.DescendFile(kZRITagSoundInfo) != ZSL_SUCCESS) return ZSL_FAILURE;
  m_nSoundInfoAt = m_container.GetSourceFile()->GetLargePosition();
  const uint32_t wrote = m_container.Write(bytes, sizeof bytes);
  m_container.AscendFile();
  if (wrote != sizeof bytes) return ZSL_FAILURE;
  m_soundInfo = info;
  m_fileHeader.containedFlags |= zriContainsSoundInfo;
  ZSL_WAVE_FORMAT& w = m_waveFormat;
  w.formatTag = 1;
  w.channels = static_cast<uint16_t>(info.channelCount);
  w.samplesPerSecond = info.samplesPerSecond;
  w.bitsPerSample = static_cast<uint16_t>(info.bitsPerSample);
  // Bytes of one sample across all channels: 2 channels of 16 bits give 4, and at 44100 samples
  // per second the next line gives 176400 bytes per second.
  w.blockAlign = static_cast<uint16_t>(info.channelCount * info.bitsPerSample / 8);
  w.bytesPerSecond = w.blockAlign * info.samplesPerSecond;
  w.extraSize = 0;
  return ZSL_SUCCESS;
}

ZSLResult ZRIAnimationWriter::WriteCpyrightRecord(const void* bytes, uint32_t length) {
  if (m_nState != stateHeader) return ZSL_FAILURE;
  return WriteRecord(kZRITagCopyright, bytes, length);
}

ZSLResult ZRIAnimationWriter::WriteDescription(const void* bytes, uint32_t length) {
  if (m_nState != stateHeader) return ZSL_FAILURE;
  return WriteRecord(kZRITagDescription, bytes, length);
}

ZSLResult ZRIAnimationWriter::WriteSequence(const ZRISequenceEntry* entries, uint32_t count) {
  if (m_nState != stateHeader || (entries == nullptr && count != 0)) return ZSL_FAILURE;
  // Keeps the sequence's total byte length within 32 bits.
  if (count > UINT32_MAX / ZRISequenceEntry::kSize) return ZSL_FAILURE;
  if (m_container.DescendFile(kZRITagSequence) != ZSL_SUCCESS) return ZSL_FAILURE;
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; ++i) {
    uint8_t bytes[ZRISequenceEntry::kSize];
    entries[i].Store(bytes);
    ok = m_container.Write(bytes, sizeof bytes) == sizeof bytes;
  }
  m_container.AscendFile();
  // The header's frame count stays the frames written: the runs say
  // which frame each step shows, not how many frames the stream holds.
  return ok ? ZSL_SUCCESS : ZSL_FAILURE;
}

ZSLResult ZRIAnimationWriter::EndFileHeader() {
  if (m_nState != stateHeader) return ZSL_FAILURE;
  // Must be read before the ascent, while the position still stands behind the last header
  // record's data.
  m_nHeaderEnd = m_container.GetSourceFile()->GetLargePosition();
  m_container.AscendFile();
  // Back to stateOpen, the state BeginStream asks for. The contained flags gathered so far stay in
  // m_fileHeader and decide what BeginStream sets up.
  m_nState = stateOpen;
  return ZSL_SUCCESS;
}

void ZRIAnimationWriter::SetImageEncodeParameter(const Kolmo::IMAGE_ENCODE_PARAMETER& p) {
  m_keyParameter = p;
  Kolmo::IMAGE_ENCODE_PARAMETER& f = m_forwardParameter;
  f = p;
  f.lumaLowScale = p.lumaLowScale * p.forwardFactor;
  f.chromaLowScale = p.chromaLowScale * p.forwardFactor;
  f.lumaMiddleScale = 0.75f * f.lumaLowScale;
  f.chromaMiddleScale = 0.75f * f.chromaLowScale;
  f.lumaHighScale = 0.5f * f.lumaLowScale;
  f.chromaHighScale = 0.5f * f.chromaLowScale;
  // Moves the limit two thirds of the way towards 64: 34 becomes 64 - 30 / 3 = 54. The
  // bidirectional limit below then takes the midpoint of that and 64, here 59, so the forward set
  // must be complete first.
  f.lumaCoefficientLimit = 64 - (64 - p.lumaCoefficientLimit) / 3;
  f.chromaCoefficientLimit = 64 - (64 - p.chromaCoefficientLimit) / 3;
  f.maxCodedSize = ScaledByteCount(p.maxCodedSize, p.forwardFactor, 0.65);
  f.minCodedSize = ScaledByteCount(p.minCodedSize, p.forwardFactor, 0.4);
  Kolmo::IMAGE_ENCODE_PARAMETER& b = m_bidirectionalParameter;
  b = p;
  b.lumaLowScale = p.lumaLowScale * p.bidirectionalFactor;
  b.chromaLowScale = p.chromaLowScale * p.bidirectionalFactor;
  b.lumaMiddleScale = 0.75f * b.lumaLowScale;
  b.chromaMiddleScale = 0.75f * b.chromaLowScale;
  b.lumaHighScale = 0.5f * b.lumaLowScale;
  b.chromaHighScale = 0.5f * b.chromaLowScale;
  b.lumaCoefficientLimit = (f.lumaCoefficientLimit + 64) / 2;
  b.chromaCoefficientLimit = (f.chromaCoefficientLimit + 64) / 2;
  b.maxCodedSize = ScaledByteCount(p.maxCodedSize, p.bidirectionalFactor, 0.5);
  b.minCodedSize = ScaledByteCount(p.minCodedSize, p.bidirectionalFactor, 0.333);
  if (m_pKeyEncoder) m_pKeyEncoder->SetEncodeParameter(m_keyParameter);
  // The difference encoder may be coding on the thread; it takes the
  // forward parameters before its next frame.
  if (m_pDiffEncoder && m_pThread == nullptr) m_pDiffEncoder->SetEncodeParameter(m_forwardParameter);
}

// The parameters are stored in any case, so a call before BeginStream takes effect when the sound
// encoder is created.
void ZRIAnimationWriter::SetSoundEncodeParameter(const QMA_ENCODE_PARAMETER& parameter) {
  m_soundParameter = parameter;
  if (m_pSoundEncoder) m_pSoundEncoder->Parameter() = parameter;
}

// --- frames in memory ---

ZRIAnimationWriter::Frame* ZRIAnimationWriter::NewFrame() {
  const ZRIImageInfo& h = m_imageInfo;
  const uint32_t depth = h.bitsPerPixel;
  // INT32_MIN is refused because its magnitude does not fit the 32-bit height of the image info.
  if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN || (depth != 8 && depth != 16 && depth != 24 && depth != 32))
    return nullptr;
  const int64_t height = h.height < 0 ? -int64_t{h.height} : h.height;
  // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and get a pitch of
  // 16. The 64-bit arithmetic lets the test below catch sizes that the 32-bit pitch and imageBytes
  // could not hold.
  const int64_t pitch = (int64_t{h.width} * depth / 8 + 3) & ~int64_t{3};
  const uint64_t bytes = static_cast<uint64_t>(pitch) * static_cast<uint64_t>(height);
  if (pitch > INT32_MAX || bytes > INT32_MAX) return nullptr;
  // Frame and pixels share one heap block, with the pixels directly behind the struct. FreeFrame
  // therefore releases both at once, and the pixels must not be freed on their own.
  auto* f = static_cast<Frame*>(zslHeapAllocate(nullptr, sizeof(Frame) + bytes, 0));
  if (f == nullptr) return nullptr;
  f->info = {};
  f->info.size = ZGL_IMAGE_INFO_PLAIN;
  f->info.formatFlags = h.formatType;
  f->info.pixels = reinterpret_cast<uint8_t*>(f + 1);
  // Only the visible width is halved for this format; pitch and allocation keep the full width
  // from the image info.
  f->info.width = (h.formatType & kSideBySide) ? h.width / 2 : h.width;
  f->info.height = static_cast<int32_t>(height);
  f->info.bitsPerPixel = depth;
  f->info.pitch = static_cast<int32_t>(pitch);
  f->info.imageBytes = static_cast<int32_t>(bytes);
  f->flags = 0;
  // Zeroed so that row padding, and rows or columns a shorter copy does not reach, hold defined
  // bytes when whole buffers are subtracted or averaged.
  std::memset(f->info.pixels, 0, bytes);
  return f;
}

void ZRIAnimationWriter::FreeFrame(Frame* frame) {
  if (frame) zslHeapFree(nullptr, frame, 0);
}

// Copies row by row because the two pitches can differ in size and sign. Stepping by the source's
// signed pitch brings a bottom-up image into the frame's top-down order. On a null image, a height
// of zero or less or another depth, the frame keeps its old content without any error.
void ZRIAnimationWriter::CopyImage(Frame* frame, const ZGL_IMAGE_INFO& image) const {
  ZGL_IMAGE_INFO& d = frame->info;
  if (image.pixels == nullptr || image.height <= 0 || image.bitsPerPixel != d.bitsPerPixel) return;
  const int32_t lines = std::min(image.height, d.height);
  const int64_t sourceLine = image.pitch < 0 ? -int64_t{image.pitch} : image.pitch;
  const size_t bytes = static_cast<size_t>(std::min<int64_t>(sourceLine, d.pitch));
  for (int32_t y = 0; y < lines; ++y)
    std::memcpy(d.pixels + static_cast<ptrdiff_t>(d.pitch) * y, image.pixels + static_cast<ptrdiff_t>(image.pitch) * y,
                bytes);
}

void ZRIAnimationWriter::PlainDifference(Frame* current, const Frame* previous) const {
  const size_t n = static_cast<size_t>(current->info.imageBytes);
  uint8_t* c = current->info.pixels;
  const uint8_t* p = previous->info.pixels;
  // Halving makes the difference of two bytes, -255 to 255, fit a signed byte. 200 against 50 is
  // stored as 75, and 50 against 200 as -75, which is the byte 181. Division rounds towards zero,
  // so the lowest bit of a difference is lost. Both frames need the same layout, as NewFrame gives
  // them for one movie.
  for (size_t i = 0; i < n; ++i) c[i] = static_cast<uint8_t>(static_cast<int8_t>((int{c[i]} - int{p[i]}) / 2));
}

// --- the encoder thread ---

uint32_t ZRIAnimationWriter::EncoderThreadProc(ZSLThread*, uintptr_t value) {
  auto* self = reinterpret_cast<ZRIAnimationWriter*>(value);
  qlnResetFPU();
  // The message queue has to exist before the event below is set: StartThread returns on that
  // event, and the caller may post a job right afterwards.
  platform::EnsureMessageQueue();
  self->m_bThreadResult = false;
  self->m_threadDone.Set();
  platform::ThreadMessage message;
  while (platform::GetMessage(&message, nullptr, 0, 0) > 0) {
    if (message.message == kQuitMessage) break;
    if (message.message != kJobMessage) continue;
    const auto* image = reinterpret_cast<const ZGL_IMAGE_INFO*>(message.lParam);
    // The result is stored before the event is set, so whoever waits for the event reads the
    // result of this job. Until then the image, m_diffContext and m_pDiffEncoder belong to this
    // thread.
    self->m_bThreadResult =
        self->m_pDiffEncoder->EncodeImage(*image, &self->m_diffContext, static_cast<uint32_t>(message.wParam)) == 0;
    self->m_threadDone.Set();
  }
  return 0;
}

// Starts the encoder thread and returns once it can take messages. Does nothing when the thread
// already runs.
bool ZRIAnimationWriter::StartThread() {
  if (m_pThread) return true;
  if (m_threadDone.CreateManualEvent(0) != ZSL_SUCCESS) return false;
  m_pThread = new EncoderThread;
  if (m_pThread->Begin(0, 0, &EncoderThreadProc, reinterpret_cast<uintptr_t>(this)) != ZSL_SUCCESS) {
    delete m_pThread;
    m_pThread = nullptr;
    m_threadDone.Close();
    return false;
  }
  // Waiting on the thread's handle too keeps the caller from hanging if the thread ends before it
  // reports ready. The index starts at 2, which matches neither handle, so only a real signal of
  // the event counts as success.
  const platform::Handle both[] = {m_threadDone.GetHandle(), m_pThread->GetHandle()};
  size_t index = 2;
  if (platform::WaitForAny(both, 2, platform::kInfinite, &index) != platform::WAIT_SIGNALLED || index != 0) {
    delete m_pThread;  // it has ended
    m_pThread = nullptr;
    m_threadDone.Close();
    return false;
  }
  return true;
}

void ZRIAnimationWriter::StopThread() {
  if (!m_pThread) return;
  m_pThread->PostThreadMessage(kQuitMessage, 0, 0);
  // The thread must have ended before the event is closed, because a job still in progress sets
  // that event when it finishes.
  m_pThread->WaitForExit(ZSL_INFINITE, nullptr);
  delete m_pThread;
  m_pThread = nullptr;
  m_threadDone.Close();
}

// Switching on inside a stream starts the thread at once; if that fails, frames go on being coded
// on the caller's thread. Switching off leaves a running thread in use until the stream ends, and
// takes effect at the next BeginStream.
void ZRIAnimationWriter::EnableMultiThread(bool on) {
  m_bMultiThread = on;
  if (on && m_nState == stateStream && m_pThread == nullptr && m_pDiffEncoder != nullptr) StartThread();
}

// --- the stream ---

ZSLResult ZRIAnimationWriter::BeginStream() {
  if (m_nState != stateOpen) return ZSL_FAILURE;
  const bool images = (m_fileHeader.containedFlags & zriContainsImageInfo) != 0;
  if (images) {
    // Two image encoders are needed because one frame may be coded as key and as difference at the
    // same time, on two threads.
    m_pKeyEncoder = CreateImageEncoder();
    m_pDiffEncoder = CreateImageEncoder();
    if (!m_pKeyEncoder || !m_pDiffEncoder || m_pKeyEncoder->Initialize(m_imageInfo) != 0 ||
        m_pDiffEncoder->Initialize(m_imageInfo) != 0 || m_reconstructor.Initialize(m_imageInfo) != 0)
      return Message(kImageEncoderFailed);
    m_pKeyEncoder->SetEncodeParameter(m_keyParameter);
    m_pDiffEncoder->SetEncodeParameter(m_forwardParameter);
  }
  if (m_fileHeader.containedFlags & zriContainsSoundInfo) {
    m_pSoundContext = new KolmoEncodeContext(kContextBuffer);
    // Sound is coded straight into the container. It has no alternative coding to compare with, so
    // it needs no memory stream as the images do.
    m_pSoundContext->AttachFile(&m_container);
    m_pSoundEncoder = CreateSoundEncoder();
    if (!m_pSoundEncoder || m_pSoundEncoder->Initialize(m_soundInfo) != 0) return Message(kSoundEncoderFailed);
    m_pSoundEncoder->SetParameter(m_soundParameter);
  }
  if (images) {
    m_pPrevious = NewFrame();
    m_pReconstruction = NewFrame();
    m_pCurrent = NewFrame();
    if (!m_pPrevious || !m_pReconstruction || !m_pCurrent) return ZSL_FAILURE;
    if (m_bMultiThread && !StartThread()) return ZSL_FAILURE;
  }
  // Set before the descent because EndStream, called on failure, works only in stateStream.
  m_nState = stateStream;
  if (m_container.DescendFile(kZRITagStream) != ZSL_SUCCESS) {
    EndStream(0);
    return ZSL_FAILURE;
  }
  return ZSL_SUCCESS;
}

ZSLResult ZRIAnimationWriter::WritePalette(const uint32_t* entries, uint32_t count) {
  if (m_nState != stateStream || (entries == nullptr && count != 0) || count > UINT32_MAX / 4) return ZSL_FAILURE;
  if (m_container.DescendFile(kZRITagPalette) != ZSL_SUCCESS) return ZSL_FAILURE;
  bool ok = true;
  for (uint32_t i = 0; i < count && ok; ++i) {
    // Entries are stored low byte first whatever the machine's byte order: 0x11223344 becomes 44
    // 33 22 11.
    uint8_t b[4] = {uint8_t(entries[i]), uint8_t(entries[i] >> 8), uint8_t(entries[i] >> 16), uint8_t(entries[i] >> 24)};
    ok = m_container.Write(b, 4) == 4;
  }
  m_container.AscendFile();
  if (!ok) return ZSL_FAILURE;
  m_fileHeader.containedFlags |= zriContainsPalette;
  return ZSL_SUCCESS;
}

// Writes one sound record: the block header, then the coded samples. The counters advance only
// after both succeeded, as m_nSoundBlocks places the key blocks of sound-only files and
// m_nSoundSamples becomes the sample count in the header.
ZSLResult ZRIAnimationWriter::EncodeSoundBlock(const void* samples, uint32_t frames, bool key) {
  if (m_pSoundEncoder == nullptr || m_pSoundContext == nullptr) return ZSL_FAILURE;
  if (m_container.DescendFile(kZRITagSoundStream) != ZSL_SUCCESS) return ZSL_FAILURE;
  QMABlockHeader h{};
  h.version = kBlockVersion;
  h.flags = key ? QMABlockHeader::flagKeyBlock : 0;
  h.sampleCount = frames;
  uint8_t bytes[QMABlockHeader::kSize];
  h.Store(bytes);
  ZSLResult result = ZSL_FAILURE;
  if (m_container.Write(bytes, sizeof bytes) == sizeof bytes && m_pSoundEncoder->EncodeSound(m_pSoundContext, h, samples) == 0) {
    ++m_nSoundBlocks;
    m_nSoundSamples += frames;
    result = ZSL_SUCCESS;
  }
  m_container.AscendFile();
  return result;
}

ZSLResult ZRIAnimationWriter::WriteSound(const void* samples, uint32_t frames) {
  if (m_nState != stateStream || (samples == nullptr && frames != 0)) return ZSL_FAILURE;
  if (m_fileHeader.containedFlags & zriContainsImageInfo) {
    const uint64_t bytes = uint64_t{frames} * SoundFrameBytes();
    // Holds the buffered sound within 32 bits of bytes, counting what earlier calls have left in
    // the buffer.
    if (bytes > UINT32_MAX - m_sound.size()) return ZSL_FAILURE;
    const auto* p = static_cast<const uint8_t*>(samples);
    m_sound.insert(m_sound.end(), p, p + bytes);
    m_nSoundPending += frames;
    return ZSL_SUCCESS;
  }
  // Blocks of at most kQMAUnitSampleLimit frames, as readers take them.
  const auto* at = static_cast<const uint8_t*>(samples);
  do {
    const uint32_t part = std::min(frames, kQMAUnitSampleLimit);
    const uint32_t p = m_nSoundKeyInterval;
    // The first block is always a key block. With an interval of 4, blocks 0, 4 and 8 are keys;
    // with 0, block 0 alone.
    const bool key = m_nSoundBlocks == 0 || (p != 0 && m_nSoundBlocks % p == 0);
    if (EncodeSoundBlock(at, part, key) != ZSL_SUCCESS) return ZSL_FAILURE;
    at += size_t{part} * SoundFrameBytes();
    frames -= part;
  } while (frames != 0);
  return ZSL_SUCCESS;
}

// Codes the sound gathered since the last flush. Without pending sound it returns before touching
// m_bLeadSoundPending, so the key mark waits for the next sound that does arrive. The buffer is
// emptied after a failure as well.
ZSLResult ZRIAnimationWriter::WriteBufferedSound() {
  if (m_nSoundPending == 0) return ZSL_SUCCESS;
  // Blocks of at most kQMAUnitSampleLimit frames; the first is the key.
  bool key = m_bLeadSoundPending;
  m_bLeadSoundPending = false;
  const uint8_t* at = m_sound.data();
  uint32_t left = m_nSoundPending;
  ZSLResult result = ZSL_SUCCESS;
  while (result == ZSL_SUCCESS && left != 0) {
    const uint32_t part = std::min(left, kQMAUnitSampleLimit);
    result = EncodeSoundBlock(at, part, key);
    key = false;
    at += size_t{part} * SoundFrameBytes();
    left -= part;
  }
  m_sound.clear();
  m_nSoundPending = 0;
  return result;
}

ZSLResult ZRIAnimationWriter::WriteImageFrame(const ZGL_IMAGE_INFO& image) { return EncodeImageFrame(image, 0); }

// Decodes a frame just coded, so that later differences are taken from what a decoder obtains
// rather than from the input. The result is left in m_pReconstruction; m_pPrevious is only read.
ZSLResult ZRIAnimationWriter::Reconstruct(const uint8_t* coded, uint32_t size, bool difference) {
  EMemoryFile file;
  file.Attach(const_cast<uint8_t*>(coded), size);
  KolmoDecodeContext context;
  context.AttachFile(&file);
  if (difference) {
    // The decoder predicts from the previous reference; the
    // reconstruction holds the previous frame as its starting content.
    std::memcpy(m_pReconstruction->info.pixels, m_pPrevious->info.pixels,
                static_cast<size_t>(m_pPrevious->info.imageBytes));
    m_reconstructor.SetReferenceImages(&m_pPrevious->info, nullptr);
  } else {
    m_reconstructor.SetReferenceImages(nullptr, nullptr);
  }
  const int32_t r = m_reconstructor.DecodeImage(m_pReconstruction->info, &context, difference ? 0x2 : 0);
  // Drops the reference pointers, so the decoder does not hold on to frame buffers between calls.
  m_reconstructor.SetReferenceImages(nullptr, nullptr);
  return r == 0 ? ZSL_SUCCESS : ZSL_FAILURE;
}

// Takes one frame through to the file, or defers it. The order matters: choose key or not, code
// the difference, code the key version, wait for the thread, pick one, rebuild the reference, code
// the deferred frames, then write sound and the frame itself.
ZSLResult ZRIAnimationWriter::EncodeImageFrame(const ZGL_IMAGE_INFO& image, uint32_t flags) {
  if (m_nState != stateStream || m_pKeyEncoder == nullptr || image.pixels == nullptr) return ZSL_FAILURE;
  // Frames have the frame buffers' size, so none is deferred or copied
  // short.
  const ZGL_IMAGE_INFO& like = m_pCurrent->info;
  // Counts the pixels of a row without padding, so a tightly packed source is accepted: 5 pixels
  // of 24 bits need 15 bytes, not 16.
  const int64_t line = int64_t{like.width} * (like.bitsPerPixel / 8);
  if (image.width != like.width || image.height != like.height || image.bitsPerPixel != like.bitsPerPixel ||
      (image.pitch < 0 ? -int64_t{image.pitch} : int64_t{image.pitch}) < line)
    return ZSL_FAILURE;
  const uint32_t interval = m_fileHeader.keyFrameInterval;
  // With an interval of 5, frames 0, 5 and 10 are keys; with 0 only the first is forced. Others
  // may still turn into keys further down, by threshold or by size.
  bool key = interval > 0 ? m_nFramesWritten % interval == 0 : m_nFramesWritten == 0;
  const bool lossy = Lossy();
  // With a reference period of 3, the first two frames after a key are deferred and the third
  // becomes a reference. A deferred frame is counted at once, so the key interval keeps following
  // the order of input.
  if (!key && lossy && (m_nFramesSinceKey + 1) % m_nReferencePeriod != 0) {
    Frame* deferred = NewFrame();
    if (deferred == nullptr) return ZSL_FAILURE;
    CopyImage(deferred, image);
    deferred->flags = flags;
    m_deferred.push_back(deferred);
    ++m_nFramesWritten;
    ++m_nFramesSinceKey;
    return ZSL_SUCCESS;
  }

  bool differencePosted = false;
  if (!key) {
    // The difference is computed in place, so it works on a copy. The caller's image stays intact
    // for the key coding below, which may run at the same time.
    CopyImage(m_pCurrent, image);
    uint32_t differenceFlags = flags;
    const ZGL_IMAGE_INFO& c = m_pCurrent->info;
    const ZGL_IMAGE_INFO& p = m_pPrevious->info;
    bool haveDifference = true;
    if (!lossy) {
      if (c.width == p.width && c.height == p.height && c.bitsPerPixel == p.bitsPerPixel &&
          (c.bitsPerPixel == 24 || c.bitsPerPixel == 32)) {
        const size_t n = static_cast<size_t>(c.imageBytes);
        // Byte differences wrap modulo 256, so nothing is lost: 10 - 20 is stored as 246, and
        // adding 20 again gives 10.
        for (size_t i = 0; i < n; ++i) c.pixels[i] = static_cast<uint8_t>(c.pixels[i] - p.pixels[i]);
      }
    } else if (flags & ZRI_WRITER_PLAIN_DIFFERENCE) {
      PlainDifference(m_pCurrent, m_pPrevious);
      differenceFlags = flags | 0x2;
    } else {
      // The encoder thread is idle here, as each posted job is awaited before this method returns;
      // the difference encoder can be used directly.
      int32_t largest = 0;
      if (m_pDiffEncoder->AnalyzeDifferentialFrame(c, p, &largest, nullptr) != 0 ||
          largest >= m_keyParameter.keyFrameThreshold) {
        // Better coded as a key frame; the motion data goes unused.
        m_pDiffEncoder->Delete();
        m_pDiffEncoder->Initialize(m_imageInfo);
        key = true;
        haveDifference = false;
      } else {
        differenceFlags = flags | 0x2;
      }
    }
    if (haveDifference) {
      m_diffContext.Clear();
      m_pDiffEncoder->SetEncodeParameter(m_forwardParameter);
      if (m_pThread) {
        // The reset must come before the post. Afterwards it could wipe out the signal of a job
        // already done and the wait would not end; without it, the last job's signal would end the
        // wait too early.
        m_threadDone.Reset();
        if (!m_pThread->PostThreadMessage(kJobMessage, differenceFlags, reinterpret_cast<intptr_t>(&m_pCurrent->info)))
          return ZSL_FAILURE;
        differencePosted = true;
      } else if (m_pDiffEncoder->EncodeImage(c, &m_diffContext, differenceFlags) != 0) {
        return ZSL_FAILURE;
      }
    }
  }

  m_keyContext.Clear();
  m_pKeyEncoder->SetEncodeParameter(m_keyParameter);
  // The key version is coded even when a difference is under way, as its size is needed for the
  // comparison.
  const int32_t keyResult = m_pKeyEncoder->EncodeImage(image, &m_keyContext, flags);
  // Waits before keyResult is looked at, because leaving early would let the thread go on using
  // m_pCurrent and m_diffContext while the next call changes them.
  if (differencePosted) {
    const platform::Handle both[] = {m_threadDone.GetHandle(), m_pThread->GetHandle()};
    size_t index = 2;
    if (platform::WaitForAny(both, 2, platform::kInfinite, &index) != platform::WAIT_SIGNALLED || index != 0 ||
        !m_bThreadResult)
      return ZSL_FAILURE;
  }
  if (keyResult != 0) return keyResult;

  bool difference = false;
  if (key) {
    m_nFramesSinceKey = 0;
  } else {
    const uint32_t n = ++m_nFramesSinceKey;
    uint32_t d = m_diffContext.GetSize();
    // Weights the difference by its distance from the last key: n = 1 or 2 counts 7/8 of its size,
    // n = 3 the full size, n = 6 counts 9/8. 8000 bytes at n = 6 thus compare as 9000, so key
    // frames win more easily as the run grows. A tie keeps the difference. The product is taken in
    // 64 bits to avoid overflow.
    if (lossy) d = static_cast<uint32_t>(uint64_t{d} * (n / 3 + 7) / 8);
    if (m_keyContext.GetSize() < d) {
      key = true;
      m_nFramesSinceKey = 0;
    } else {
      difference = true;
    }
  }
  ++m_nFramesWritten;
  EEncodeContext& kept = difference ? m_diffContext : m_keyContext;

  ZSLResult result = ZSL_SUCCESS;
  if (!lossy) {
    // Lossless coding gives back the input exactly, so the input itself serves as the next
    // reference and no decoding is needed.
    CopyImage(m_pPrevious, image);
  } else {
    result = Reconstruct(kept.GetData(), kept.GetSize(), difference);
    // The reconstruction leans towards the input: floor of the mean.
    const size_t bytes = static_cast<size_t>(m_pReconstruction->info.imageBytes);
    // The difference has been coded by now, so m_pCurrent is free to hold the input again. A
    // decoded 101 and an input of 104 average to 102.
    Frame* input = m_pCurrent;
    CopyImage(input, image);
    for (size_t i = 0; i < bytes; ++i)
      m_pReconstruction->info.pixels[i] =
          static_cast<uint8_t>((uint32_t{m_pReconstruction->info.pixels[i]} + input->info.pixels[i]) >> 1);
    // Must run before m_pPrevious is overwritten: the deferred frames lie between the old
    // reference there and the new one in m_pReconstruction, and are coded against both.
    if (result == ZSL_SUCCESS) result = EncodeDeferredFrames();
    std::memcpy(m_pPrevious->info.pixels, m_pReconstruction->info.pixels, bytes);
  }
  // Marks the next sound block as a key block, so the sound flushed ahead of a key frame begins
  // with one.
  if (key) m_bLeadSoundPending = true;
  if (WriteBufferedSound() != ZSL_SUCCESS) result = ZSL_FAILURE;

  if (WriteRecord(difference ? kZRITagDiffFrame : kZRITagImageFrame, kept.GetData(), kept.GetSize()) != ZSL_SUCCESS)
    result = ZSL_FAILURE;
  m_keyContext.Clear();
  if (difference) m_diffContext.Clear();
  return result;
}

// Codes the waiting frames in the order they came and writes each as a difference record, ahead of
// the reference that follows them. Plain differences use only the older reference. The encoder
// thread has no job at this time, so the difference encoder is used on the caller's thread.
ZSLResult ZRIAnimationWriter::EncodeDeferredFrames() {
  ZSLResult result = ZSL_SUCCESS;
  // The encoder is shared with forward frames, so it gets the bidirectional set for this loop and
  // the forward set back at the end.
  m_pDiffEncoder->SetEncodeParameter(m_bidirectionalParameter);
  for (Frame* f : m_deferred) {
    bool ok = true;
    if (f->flags & ZRI_WRITER_PLAIN_DIFFERENCE) {
      PlainDifference(f, m_pPrevious);
    } else {
      int32_t largest = 0;
      ok = m_pDiffEncoder->AnalyzeDifferentialFrame(f->info, m_pPrevious->info, &largest,
                                                    &m_pReconstruction->info) == 0;
    }
    if (ok) {
      // Coding goes to memory first, so a frame that fails to encode leaves no partial record in
      // the stream.
      EEncodeContext context;
      ok = m_pDiffEncoder->EncodeImage(f->info, &context, f->flags | 0x2) == 0 &&
           WriteRecord(kZRITagDiffFrame, context.GetData(), context.GetSize()) == ZSL_SUCCESS;
    }
    // A frame that could not be coded is left out; the others still go in.
    if (!ok) result = ZSL_FAILURE;
    FreeFrame(f);
  }
  m_deferred.clear();
  m_pDiffEncoder->SetEncodeParameter(m_forwardParameter);
  return result;
}

// Codes a preview directly into its own record inside the stream record. It uses a separate
// encoder set up from m_previewInfo, so the encoders of the movie are left alone.
ZSLResult ZRIAnimationWriter::WritePreview(const ZGL_IMAGE_INFO& image, uint32_t flags) {
  if (m_nState != stateStream) return ZSL_FAILURE;
  if (m_container.DescendFile(kZRITagPreview) != ZSL_SUCCESS) return ZSL_FAILURE;
  ZSLResult result = ZSL_FAILURE;
  {
    KolmoEncoder encoder;
    if (encoder.Initialize(m_previewInfo) == 0) {
      KolmoEncodeContext context(kContextBuffer);
      context.AttachFile(&m_container);
      result = static_cast<ZSLResult>(static_cast<uint32_t>(encoder.EncodeImage(image, &context, flags)));
    }
  }
  m_container.AscendFile();
  return result;
}

ZSLResult ZRIAnimationWriter::EndStream(uint32_t totalTime) {
  if (m_nState != stateStream) return ZSL_FAILURE;
  ZSLResult result = ZSL_SUCCESS;
  if (!m_deferred.empty()) {
    // The last deferred frame closes the movie as a key frame; the others
    // are coded against it. It was counted when it was deferred.
    Frame* last = m_deferred.back();
    // Taken off the list first; otherwise EncodeDeferredFrames, reached through EncodeImageFrame,
    // would code this frame as a difference too and free it while it is in use.
    m_deferred.pop_back();
    const uint32_t interval = m_fileHeader.keyFrameInterval;
    // An interval of 1 makes every frame number a key, so EncodeImageFrame cannot defer this one
    // again. The count is lowered because that method raises it: 6 goes to 5 and back to 6. The
    // true interval is restored before the header is stored.
    m_fileHeader.keyFrameInterval = 1;
    --m_nFramesWritten;
    result = EncodeImageFrame(last->info, 0);
    m_fileHeader.keyFrameInterval = interval;
    FreeFrame(last);
  }
  // Writes sound that came after the last reference frame, while the stream record is still open.
  if (WriteBufferedSound() != ZSL_SUCCESS) result = ZSL_FAILURE;
  // The thread has to stop before its encoder, context and current frame are released below.
  StopThread();
  if (m_pKeyEncoder) m_pKeyEncoder->Delete();
  if (m_pDiffEncoder) m_pDiffEncoder->Delete();
  m_keyContext.Clear();
  m_diffContext.Clear();
  delete m_pSoundContext;
  m_pSoundContext = nullptr;
  FreeFrame(m_pPrevious);
  FreeFrame(m_pCurrent);
  m_pPrevious = m_pCurrent = nullptr;

  m_container.AscendFile();  // "Stream  "
  m_nState = stateOpen;
  // The header records take their final values in place.
  ZSLFileObject* source = m_container.GetSourceFile();
  // Remembered so that the file position can return to the end after the header is patched; data
  // written later would otherwise land on the header records.
  const uint64_t end = source->GetLargePosition();
  ZRIFileHeader h = m_fileHeader;
  h.frameCount = m_nFramesWritten;
  h.totalTime = totalTime;
  uint8_t bytes[ZRIFileHeader::kSize];
  h.Store(bytes);
  // Writes through the source file at the noted position, because the record already exists and
  // just its body changes. The contained flags set since BeginFileHeader, palette included, reach
  // the file here along with the counts.
  if (source->SeekLarge(static_cast<int64_t>(m_nFileHeaderAt), ZSLFileObject::seekStart) != m_nFileHeaderAt ||
      source->Write(bytes, sizeof bytes) != sizeof bytes)
    result = ZSL_FAILURE;
  if (m_fileHeader.containedFlags & zriContainsSoundInfo) {
    QMASoundInfo s = m_soundInfo;
    s.sampleCount = m_nSoundSamples;
    uint8_t sound[QMASoundInfo::kSize];
    s.Store(sound);
    if (source->SeekLarge(static_cast<int64_t>(m_nSoundInfoAt), ZSLFileObject::seekStart) != m_nSoundInfoAt ||
        source->Write(sound, sizeof sound) != sizeof sound)
      result = ZSL_FAILURE;
  }
  source->SeekLarge(static_cast<int64_t>(end), ZSLFileObject::seekStart);
  m_fileHeader.frameCount = h.frameCount;
  m_fileHeader.totalTime = totalTime;
  return result;
}

// Releases everything in any state and can be called repeatedly, as pointers are nulled after
// deletion. It does not finish a stream: deferred frames and buffered sound are discarded, and the
// header keeps its initial values unless EndStream ran before.
void ZRIAnimationWriter::Close() {
  StopThread();
  if (m_pKeyEncoder) m_pKeyEncoder->Delete();
  if (m_pDiffEncoder) m_pDiffEncoder->Delete();
  delete m_pKeyEncoder;
  delete m_pDiffEncoder;
  m_pKeyEncoder = m_pDiffEncoder = nullptr;
  delete m_pSoundContext;
  m_pSoundContext = nullptr;
  if (m_pSoundEncoder) m_pSoundEncoder->Delete();
  delete m_pSoundEncoder;
  m_pSoundEncoder = nullptr;
  m_reconstructor.Delete();
  FreeFrame(m_pPrevious);
  FreeFrame(m_pReconstruction);
  FreeFrame(m_pCurrent);
  m_pPrevious = m_pReconstruction = m_pCurrent = nullptr;
  for (Frame* f : m_deferred) FreeFrame(f);
  m_deferred.clear();
  m_sound.clear();
  m_sound.shrink_to_fit();
  m_nSoundPending = 0;
  m_keyContext.Clear();
  m_diffContext.Clear();
  // The container is closed only if Open succeeded in opening it.
  if (m_nState != stateClosed) m_container.Close();
  m_nState = stateClosed;
}
