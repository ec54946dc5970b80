/*
 * Writes one audio and one video stream into a RIFF AVI file that may span several segments. Open
 * reserves a zeroed header area and starts "movi"; PrepareAudio and PrepareVideo then number their
 * streams in call order, and WriteAudio and WriteFrame append chunks through WriteChunk, which
 * starts a new segment when the current one is full. Sizes, lengths and the header list are known
 * only afterwards, so Close patches them into the reserved places. The write path shares
 * m_position, the logical end of the file including buffered bytes, and m_failed, which stops
 * further writing once set.
 */
#include "common/mirelgl/media/mgl_windows_avi_writer.h"

#include <cstring>
#include <string>

#include "platform/dialog.h"
#include "platform/file.h"
#include "platform/text.h"
#include "platform/video_encoder.h"
#include "system/mgl_abstract_window.h"
#include "system/s_procedure.h"

namespace MirelGL {

ZSLRuntimeClass MGLWindowsAVIWriter::m_RuntimeClass = {"MirelGL::MGLWindowsAVIWriter",
                                                       &MGLAudioOutputStream::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLWindowsAVIWriter::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLWindowsAVIWriter::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The class record links to the audio face alone, so the video face's chain has to be asked
// separately.
bool MGLWindowsAVIWriter::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MGLVideoOutputStream::m_RuntimeClass.IsDerivedFrom(rc);
}
// The two faces are separate base parts at different addresses, so the cast must pass through the
// face that was asked for. A class common to both chains gets the audio part, because that chain
// is tested first.
ZSLObject* MGLWindowsAVIWriter::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<MGLAudioOutputStream*>(this));
  if (MGLVideoOutputStream::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MGLVideoOutputStream*>(this));
  return nullptr;
}

namespace {

// The first character lands in the lowest byte, so a little-endian u32 write puts the four
// characters into the file in reading order.
constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}
// As a handler this value selects the uncompressed path: PrepareVideo opens no encoder for it.
constexpr uint32_t kDIB = FourCC("DIB ");
// Bytes kept for "hdrl" and the "JUNK" behind it, between the first RIFF
// header and the first "movi" list.
constexpr uint32_t kHeaderArea = 4096;
// The most codec bytes kept behind a stream format, so that the headers
// always fit the area.
constexpr size_t kMaxExtraBytes = 2048;
// Buffered writes go out in pieces of this size; larger data goes directly.
constexpr size_t kBufferBytes = 1 << 20;
// The largest single chunk written (sound or frame).
constexpr uint64_t kMaxChunkBytes = 256ull << 20;
constexpr uint16_t kTagPCM = 1;
constexpr uint32_t kAudioHandler = 1;
constexpr uint32_t kVideoScale = 65536;
constexpr char kTitle[] = "圧縮選択";
constexpr char kCancelText[] = "キャンセル";
constexpr int kCancelId = 2;
constexpr int kFirstRowId = 100;

// Byte builder for little-endian RIFF data. The calls chain, and nested structures are built
// inside out, since a chunk needs its finished content to know its size.
struct Out : std::vector<uint8_t> {
  Out& u16(uint32_t v) {
    push_back(uint8_t(v));
    push_back(uint8_t(v >> 8));
    return *this;
  }
  // u16 drops everything above its 16 bits, so the whole value can be passed for the low half.
  Out& u32(uint32_t v) { return u16(v).u16(v >> 16); }
  Out& raw(const void* p, size_t n) {
    insert(end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    return *this;
  }
  // The size field holds the unpadded length, while the data is filled up to an even count: 3 data
  // bytes are stored with size 3 and take 8 + 3 + 1 = 12 bytes.
  Out& chunk(uint32_t id, const std::vector<uint8_t>& data) {
    u32(id).u32(uint32_t(data.size())).raw(data.data(), data.size());
    if (data.size() & 1) push_back(0);
    return *this;
  }
  // The list type belongs to the content, so the stored size is 4 larger than the data.
  Out& list(uint32_t type, const std::vector<uint8_t>& data) {
    Out inner;
    inner.u32(type).raw(data.data(), data.size());
    return chunk(FourCC("LIST"), inner);
  }
};

// Two decimal digits and the kind, in file order: stream 0 with "wb" gives "00wb". Numbers must
// stay below 100; this writer hands out at most 0 and 1.
uint32_t StreamChunkId(uint32_t number, const char* kind) {
  return uint32_t('0' + number / 10) | (uint32_t('0' + number % 10) << 8) | (uint32_t(uint8_t(kind[0])) << 16) |
         (uint32_t(uint8_t(kind[1])) << 24);
}

// One push button per compressor and Cancel; a button ends the dialog with
// its row chosen.
class CompressorDialog : public platform::Dialog {
 public:
  CompressorDialog() : platform::Dialog(MakeTemplate()) {}
  void OnControl(int id, platform::ControlEvent event) override {
    size_t count = 0;
    platform::VideoCompressors(&count);
    // The ids from kFirstRowId upward are the rows, so id 103 is row 3. The bounds test keeps
    // Cancel and unknown ids from setting a row.
    if (event == platform::ControlEvent::Clicked && id >= kFirstRowId && size_t(id - kFirstRowId) < count) {
      m_row = id - kFirstRowId;
      EndDialog(1);
    }
  }
  void OnOK() override {}  // only the rows choose
  int Row() const { return m_row; }

 private:
  static platform::DialogTemplate MakeTemplate() {
    size_t count = 0;
    const platform::VideoCompressorInfo* rows = platform::VideoCompressors(&count);
    platform::DialogTemplate t;
    t.caption = kTitle;
    t.fontFace = "MS Shell Dlg";
    t.width = 200;
    // Each row takes 18 units and the rest is for Cancel: with 3 rows the height is 88, and Cancel
    // covers 66 to 80.
    t.height = int(count) * 18 + 34;
    for (size_t i = 0; i < count; ++i)
      t.controls.push_back({kFirstRowId + int(i), platform::ControlKind::PushButton, rows[i].name, 8, 8 + int(i) * 18,
                            184, 14});
    t.controls.push_back(
        {kCancelId, platform::ControlKind::PushButton, kCancelText, 142, 12 + int(count) * 18, 50, 14});
    t.focusId = kFirstRowId;
    return t;
  }
  // Stays -1 until a row is clicked, which is how a cancelled dialog is recognised.
  int m_row = -1;
};

// The dialog's handler, or 0 when cancelled.
uint32_t RunCompressorDialog() {
  CompressorDialog dialog;
  dialog.DoModal();
  size_t count = 0;
  const platform::VideoCompressorInfo* rows = platform::VideoCompressors(&count);
  // The row is an index into the table as queried here, so the platform must list the same
  // compressors in the same order as when the buttons were made.
  return dialog.Row() >= 0 ? rows[dialog.Row()].fourcc : 0;
}

// Carries the dialog over to the UI thread. Run leaves its result in m_handler, where 0 means
// cancelled, and the caller may read it only after waiting.
class ChooseCompressorProcedure : public MSystem::SSyncProcedure {
 public:
  ChooseCompressorProcedure() : MSystem::SSyncProcedure(nullptr, false) {}
  int32_t Run() override {
    m_handler = RunCompressorDialog();
    return 0;
  }
  uint32_t m_handler = 0;
};

}  // namespace

MGLWindowsAVIWriter::MGLWindowsAVIWriter() : m_compvars{kDIB, 0, -1, 0} {}

MGLWindowsAVIWriter::~MGLWindowsAVIWriter() { Close(); }

// Takes effect at the next PrepareVideo; an encoder that is already open keeps the settings it was
// opened with.
void MGLWindowsAVIWriter::SetCompressorSettings(const MGLAVICompressorSettings& settings) {
  m_compvars = settings;
  m_chosenCompressor = true;
}

int32_t MGLWindowsAVIWriter::ChooseCompressor(MGLAbstractWindow* owner, uint32_t, const MGLImageInfo&) {
  // The choice starts from the previous settings: a cancelled dialog keeps
  // them as they are.
  if (owner) {
    ChooseCompressorProcedure procedure;
    if (owner->PostUIThread(&procedure) != 0) return 1;
    // The procedure lives on this stack frame, so the function must not return while the UI thread
    // may still be using it.
    procedure.Wait(-1);
    m_chosenCompressor = true;
    if (procedure.m_handler == 0) return 1;
    m_compvars.handler = procedure.m_handler;
    return 0;
  }
  uint32_t handler = RunCompressorDialog();
  if (handler == 0) return 1;
  m_compvars.handler = handler;
  m_chosenCompressor = true;
  return 0;
}

// Refuses a second open while a file is open. The per-file state is reset here, but the compressor
// choice and the fixed rate are left alone, so they may be set before this call.
int32_t MGLWindowsAVIWriter::Open(const char16_t* path) {
  if (IsOpen() || !path) return 1;
  platform::FileHandle file =
      platform::OpenFileUtf8(platform::Utf16ToUtf8(path), platform::FILE_ACCESS_WRITE, platform::FILE_CREATE_ALWAYS);
  if (file == platform::kInvalidFile) return 1;
  m_file = file;
  m_video = Stream();
  m_audio = Stream();
  m_biVideo = {};
  std::memset(m_wfAudio, 0, sizeof(m_wfAudio));
  m_iFrame = 0;
  m_iAudioSample = 0;
  m_streams = 0;
  m_position = 0;
  m_buffer.clear();
  m_segments = 0;
  m_index.clear();
  m_failed = false;
  if (!BeginSegment(true)) {
    Release();
    return 1;
  }
  return 0;
}

// Empties the buffer even when the write fails; the lost bytes are accounted for by m_failed,
// which makes later WriteBytes calls refuse.
bool MGLWindowsAVIWriter::Flush() {
  if (m_buffer.empty()) return true;
  size_t done = 0;
  bool ok = platform::WriteFile(m_file, m_buffer.data(), m_buffer.size(), &done) && done == m_buffer.size();
  m_buffer.clear();
  if (!ok) m_failed = true;
  return ok;
}

bool MGLWindowsAVIWriter::WriteBytes(const void* data, size_t n) {
  if (m_failed) return false;
  // Data of 256 KiB or more skips the buffer. What is buffered must go out first, or the chunks
  // would reach the file out of order.
  if (n >= kBufferBytes / 4) {
    if (!Flush()) return false;
    size_t done = 0;
    if (!platform::WriteFile(m_file, data, n, &done) || done != n) {
      m_failed = true;
      return false;
    }
  } else {
    if (m_buffer.capacity() < kBufferBytes) m_buffer.reserve(kBufferBytes);
    const auto* p = static_cast<const uint8_t*>(data);
    m_buffer.insert(m_buffer.end(), p, p + n);
    if (m_buffer.size() >= kBufferBytes && !Flush()) return false;
  }
  // Counts buffered bytes as well, so offsets taken from m_position are right before the data has
  // reached the file.
  m_position += n;
  return true;
}

// Overwrites bytes already written and returns to the end. The flush comes first because the
// target may still be in the buffer, and because afterwards the file's end equals m_position,
// where the last seek must land for appending to continue. m_position itself does not change.
bool MGLWindowsAVIWriter::WriteAt(uint64_t position, const void* data, size_t n) {
  if (!Flush()) return false;
  uint64_t at = 0;
  size_t done = 0;
  bool ok = platform::SeekFile(m_file, int64_t(position), platform::SEEK_FROM_START, &at) &&
            platform::WriteFile(m_file, data, n, &done) && done == n &&
            platform::SeekFile(m_file, int64_t(m_position), platform::SEEK_FROM_START, &at);
  if (!ok) m_failed = true;
  return ok;
}

// Writes both size fields as 0 for EndSegment to fill in. Only the first segment gets the header
// area, at bytes 12 to 4107 of the file.
bool MGLWindowsAVIWriter::BeginSegment(bool first) {
  Out head;
  m_segment = m_position;
  head.u32(FourCC("RIFF")).u32(0).u32(first ? FourCC("AVI ") : FourCC("AVIX"));
  if (first) head.resize(head.size() + kHeaderArea, 0);
  head.u32(FourCC("LIST")).u32(0);
  // Position of the "movi" type itself, 4116 in the first segment. The list's size field lies 4
  // bytes before it, and index offsets count from here.
  m_movie = m_position + head.size();
  head.u32(FourCC("movi"));
  ++m_segments;
  return WriteBytes(head.data(), head.size());
}

// The order matters: the end of "movi" is noted before the index is appended, so the list size
// excludes the index, while the RIFF size is taken afterwards and includes it.
bool MGLWindowsAVIWriter::EndSegment() {
  // "movi" ends here; the first segment carries the index behind it.
  const uint64_t movieEnd = m_position;
  if (m_segments == 1) {
    Out idx;
    idx.u32(FourCC("idx1")).u32(uint32_t(m_index.size() * 16));
    if (!WriteBytes(idx.data(), idx.size())) return false;
    for (const IndexEntry& e : m_index) {
      Out entry;
      entry.u32(e.id).u32(e.flags).u32(e.offset).u32(e.size);
      if (!WriteBytes(entry.data(), entry.size())) return false;
    }
  }
  Out size;
  // The list size counts the "movi" type but not the 8-byte list header; a list without chunks has
  // size 4.
  size.u32(uint32_t(movieEnd - m_movie));
  if (!WriteAt(m_movie - 4, size.data(), 4)) return false;
  size.clear();
  // A RIFF size leaves out the segment's own 8-byte header.
  size.u32(uint32_t(m_position - m_segment - 8));
  return WriteAt(m_segment + 4, size.data(), 4);
}

// Appends one chunk to the current segment and returns false once a write has failed. Both streams
// come through here, so chunks lie in the file in the order of the caller's writes.
bool MGLWindowsAVIWriter::WriteChunk(Stream& s, const void* data, uint32_t size, uint32_t flags) {
  if (m_failed) return false;
  // Room taken in the file: header plus data rounded up to even, so 5 bytes of data need 8 + 6 =
  // 14.
  const uint64_t bytes = 8 + ((uint64_t(size) + 1) & ~uint64_t(1));
  // A chunk that would take the segment past its limit opens the next one
  // (a segment holds at least one chunk).
  if (m_position - m_segment + bytes > m_segmentLimit && m_position > m_movie + 4) {
    if (!EndSegment() || !BeginSegment(false)) return false;
  }
  // Must follow the segment switch, since it records where the chunk really goes. The first chunk
  // has offset 4, just behind the "movi" type; if it holds 5 bytes, the next one has offset 18.
  // Chunks of later segments are not indexed.
  if (m_segments == 1) m_index.push_back({s.chunkId, flags, uint32_t(m_position - m_movie), size});
  Out head;
  head.u32(s.chunkId).u32(size);
  static const uint8_t pad = 0;
  if (!WriteBytes(head.data(), 8) || !WriteBytes(data, size) || ((size & 1) && !WriteBytes(&pad, 1))) return false;
  if (size > s.largest) s.largest = size;
  return true;
}

// Registers the PCM stream, once per open file. It writes nothing yet; the headers follow at
// Close.
int32_t MGLWindowsAVIWriter::PrepareAudio(const MGLSoundFormat& format, int64_t frames, const MGLMediaOptionalInfo*) {
  if (!IsOpen() || m_audio.present) return 1;
  const uint16_t channels = uint16_t(format.channels), bits = uint16_t(format.bitsPerSample);
  // Bytes of one sample over all channels: 2 channels of 16 bits give 4.
  const uint16_t align = uint16_t(channels * bits / 8);
  // A block of no bytes would divide every later size by zero.
  if (channels == 0 || bits == 0 || align == 0) return 1;
  const uint32_t bytesPerSecond = uint32_t(align) * format.frequency;
  Out wf;
  wf.u16(kTagPCM).u16(channels).u32(format.frequency).u32(bytesPerSecond).u16(align).u16(bits).u16(0);
  std::memcpy(m_wfAudio, wf.data(), sizeof(m_wfAudio));
  Stream& s = m_audio;
  s = Stream();
  s.present = true;
  s.number = m_streams++;
  s.chunkId = StreamChunkId(s.number, "wb");
  s.header.type = FourCC("auds");
  s.header.handler = kAudioHandler;
  // Rate over scale is the sample frequency: at 44100 Hz with 4-byte blocks, 176400 / 4 = 44100.
  s.header.scale = align;
  s.header.rate = bytesPerSecond;
  // Only the announced length; WriteHeaders replaces it with the number of samples written.
  s.header.length = frames >= 0 ? uint32_t(frames) : 0;
  s.header.quality = 0xFFFFFFFFu;
  s.header.sampleSize = align;
  s.format.assign(m_wfAudio, m_wfAudio + sizeof(m_wfAudio));
  s.name = "Audio stream";
  m_iAudioSample = 0;
  return 0;
}

// Stores the whole buffer as one chunk and returns the frames taken, which is all of them or 0.
uint32_t MGLWindowsAVIWriter::WriteAudio(const void* buffer, uint32_t frames) {
  if (!IsOpen() || !m_audio.present || !buffer || frames == 0) return 0;
  const uint64_t bytes = uint64_t(frames) * m_audio.header.sampleSize;
  if (bytes > kMaxChunkBytes) return 0;
  if (!WriteChunk(m_audio, buffer, uint32_t(bytes), kKeyFrame)) return 0;
  m_iAudioSample += int32_t(frames);
  return frames;
}

int32_t MGLWindowsAVIWriter::PrepareVideo(const MGLImageInfo& format, uint64_t frames, uint64_t duration,
                                         const MGLMediaOptionalInfo*) {
  if (!IsOpen() || m_video.present) return 1;
  // Frames per second = rate / 65536, from the caller's count and duration.
  if (int64_t(frames) <= 0 || int64_t(duration) <= 0 || frames > (1ull << 40)) return 1;
  // The duration is in milliseconds: 300 frames in 10000 ms give 1966080, which is 30 * 65536. A
  // result of 0 or above 32 bits cannot be stored and is refused.
  const uint64_t rate = frames * 65536000ull / duration;
  if (rate == 0 || rate > UINT32_MAX) return 1;
  const int64_t width = format.width, height = format.height;
  const uint32_t bits = format.depth;
  if (width <= 0 || height <= 0 || width > mglImageMaxSide || height > mglImageMaxSide ||
      (bits != 8 && bits != 16 && bits != 24 && bits != 32))
    return 1;
  // Rows are padded to 4 bytes: 101 pixels of 24 bits need 303 bytes and take 304.
  const uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
  if (stride * uint64_t(height) > kMaxChunkBytes) return 1;
  const uint32_t handler = m_chosenCompressor ? m_compvars.handler : kDIB;
  platform::CloseVideoEncoder(m_encoder);
  m_encoder = nullptr;
  if (handler != kDIB) {
    if (bits != 24 && bits != 32) return 1;
    platform::VideoEncoderSettings settings;
    settings.fourcc = handler;
    settings.width = int32_t(width);
    settings.height = int32_t(height);
    settings.keyFrameEvery = m_compvars.keyFrameEvery;
    settings.quality = m_compvars.quality;
    settings.dataRate = m_compvars.dataRate;
    settings.rate = uint32_t(rate);
    settings.scale = kVideoScale;
    // Opened before the stream gets its number, so a refusal here leaves the stream count
    // unchanged.
    m_encoder = platform::OpenVideoEncoder(settings);
    if (!m_encoder) return 1;
  }
  m_biVideo = {};
  m_biVideo.size = sizeof(AVIBitmapInfoHeader);
  m_biVideo.width = int32_t(width);
  m_biVideo.height = int32_t(height);
  m_biVideo.planes = 1;
  m_biVideo.bitCount = uint16_t(bits);
  m_biVideo.sizeImage = uint32_t(stride * uint64_t(height));
  Stream& s = m_video;
  s = Stream();
  s.present = true;
  s.number = m_streams++;
  // "dc" marks compressed frames and "db" plain bitmaps.
  s.chunkId = StreamChunkId(s.number, m_encoder ? "dc" : "db");
  s.header.type = FourCC("vids");
  s.header.handler = handler;
  // A preset pair counts only when both parts are set, which also keeps zero out of the divisions
  // in WriteHeaders. It changes the stored rate only; the encoder got the derived one.
  const bool fixed = m_nFixedScale != 0 && m_nFixedRate != 0;
  s.header.scale = fixed ? m_nFixedScale : kVideoScale;
  s.header.rate = fixed ? m_nFixedRate : uint32_t(rate);
  // Taken by this stream only: a later file derives its own again.
  m_nFixedScale = m_nFixedRate = 0;
  s.header.quality = 0xFFFFFFFFu;
  s.header.frame[2] = int16_t(width);
  s.header.frame[3] = int16_t(height);
  s.name = "Video stream";
  // The stored format: the rows', or the compressor's output with its bytes.
  AVIBitmapInfoHeader stored = m_biVideo;
  if (m_encoder) {
    stored.compression = handler;
    // Describes the compressed stream. m_biVideo keeps the caller's depth, which WriteFrame
    // compares against.
    stored.bitCount = 24;
    stored.sizeImage = uint32_t(((uint64_t(width) * 24 + 31) / 32) * 4 * uint64_t(height));
  }
  s.format.assign(reinterpret_cast<const uint8_t*>(&stored), reinterpret_cast<const uint8_t*>(&stored) + 40);
  if (m_encoder) {
    const std::vector<uint8_t>& extra = platform::VideoEncoderExtra(m_encoder);
    if (extra.size() > kMaxExtraBytes) {
      platform::CloseVideoEncoder(m_encoder);
      m_encoder = nullptr;
      // Undoes the registration, so the number is free again and WriteHeaders does not describe a
      // stream that was never set up.
      s = Stream();
      --m_streams;
      return 1;
    }
    s.format.insert(s.format.end(), extra.begin(), extra.end());
    // The size field has to cover the codec bytes behind the 40-byte header, since that is how a
    // reader finds them.
    reinterpret_cast<AVIBitmapInfoHeader*>(s.format.data())->size = uint32_t(s.format.size());
  }
  m_iFrame = 0;
  return 0;
}

// Copies the picture into a bottom-up buffer, encodes it if needed and appends it as one chunk.
// The frame counts only when the chunk was written.
int32_t MGLWindowsAVIWriter::WriteFrame(const MGLImageInfo& info, const void* pixels) {
  if (!IsOpen() || !m_video.present || !pixels) return 1;
  // Frames of another size or depth would not match the stream's format.
  if (info.width != m_biVideo.width || info.height != m_biVideo.height || info.depth != m_biVideo.bitCount) return 1;
  const uint32_t bits = m_biVideo.bitCount;
  const size_t stride = m_biVideo.sizeImage / uint32_t(m_biVideo.height);
  const size_t rowBytes = (size_t(info.width) * bits + 7) / 8;
  // Allocated and cleared at the first frame only. Later copies touch just rowBytes of each row,
  // so the padding stays zero.
  if (m_bufFrame.GetLength() != m_biVideo.sizeImage) {
    m_bufFrame.SetLength(m_biVideo.sizeImage);
    std::memset(m_bufFrame.GetData(), 0, m_biVideo.sizeImage);  // the row padding
  }
  // The source's first row becomes the buffer's last one.
  const auto* from = static_cast<const uint8_t*>(pixels);
  // With height 3, source row 0 goes to buffer row 2. The source offset is computed in 64 bits
  // from the caller's own pitch, which may differ from the stride.
  for (int32_t y = 0; y < info.height; ++y)
    std::memcpy(m_bufFrame.GetData() + stride * size_t(info.height - 1 - y),
                from + int64_t(y) * int64_t(info.pitchLine), rowBytes);
  bool ok;
  if (m_encoder) {
    bool key = false;
    ok = platform::EncodeVideoFrame(m_encoder, m_bufFrame.GetData(), bits, stride, &m_encoded, &key) &&
         m_encoded.size() <= kMaxChunkBytes &&
         WriteChunk(m_video, m_encoded.data(), uint32_t(m_encoded.size()), key ? kKeyFrame : 0);
  } else {
    // Uncompressed frames stand alone, so each is marked as a key frame.
    ok = WriteChunk(m_video, m_bufFrame.GetData(), m_biVideo.sizeImage, kKeyFrame);
  }
  if (!ok) return 1;
  ++m_iFrame;
  return 0;
}

// Fills the reserved area once all counts are final. Returns false when the header list and the
// "JUNK" header do not fit into it.
bool MGLWindowsAVIWriter::WriteHeaders() {
  Out avih;
  const AVIStreamHeader& v = m_video.header;
  // With scale 65536 and rate 1966080 this is 33333 microseconds, rounded down.
  const uint32_t microSecPerFrame = m_video.present ? uint32_t(uint64_t(v.scale) * 1000000 / v.rate) : 0;
  const uint64_t perSecond = (m_audio.present ? m_audio.header.rate : 0) +
                             (m_video.present ? uint64_t(m_video.largest) * v.rate / v.scale : 0);
  const uint32_t largest = m_video.largest > m_audio.largest ? m_video.largest : m_audio.largest;
  avih.u32(microSecPerFrame).u32(uint32_t(perSecond > UINT32_MAX ? UINT32_MAX : perSecond)).u32(0).u32(kHasIndex);
  avih.u32(uint32_t(m_iFrame)).u32(0).u32(m_streams).u32(largest);
  avih.u32(uint32_t(m_biVideo.width)).u32(uint32_t(m_biVideo.height)).u32(0).u32(0).u32(0).u32(0);
  Out hdrl;
  hdrl.chunk(FourCC("avih"), avih);
  for (uint32_t n = 0; n < m_streams; ++n) {
    // Streams are described in number order, because the digits in a chunk id refer to the
    // position in this list.
    Stream& s = m_video.present && m_video.number == n ? m_video : m_audio;
    s.header.length = uint32_t(&s == &m_video ? m_iFrame : m_iAudioSample);
    s.header.suggestedBufferSize = s.largest;
    Out strh, strn, strl;
    strh.raw(&s.header, sizeof(s.header));
    strn.raw(s.name, std::strlen(s.name) + 1);
    strl.chunk(FourCC("strh"), strh).chunk(FourCC("strf"), s.format).chunk(FourCC("strn"), strn);
    hdrl.list(FourCC("strl"), strl);
  }
  Out area;
  area.list(FourCC("hdrl"), hdrl);
  if (area.size() + 8 > kHeaderArea) return false;
  // The filler makes list and "JUNK" chunk together exactly kHeaderArea bytes, so the "movi" list
  // follows without a gap.
  std::vector<uint8_t> junk(kHeaderArea - area.size() - 8, 0);
  area.chunk(FourCC("JUNK"), junk);
  // Byte 12 is just behind "RIFF", its size and the form type.
  return WriteAt(12, area.data(), area.size());
}

// Drops the file, encoder and buffers without writing; bytes still buffered are lost, so Close
// flushes first. Open uses it to back out.
void MGLWindowsAVIWriter::Release() {
  if (IsOpen()) platform::CloseFile(m_file);
  m_file = -1;
  platform::CloseVideoEncoder(m_encoder);
  m_encoder = nullptr;
  m_buffer.clear();
  m_buffer.shrink_to_fit();
  m_index.clear();
  m_index.shrink_to_fit();
  m_bufFrame.FreeStorage();
  m_video = Stream();
  m_audio = Stream();
}

int32_t MGLWindowsAVIWriter::Close() {
  if (IsOpen()) {
    // A write that failed leaves the file as far as it went.
    if (!m_failed && EndSegment()) WriteHeaders();
    Flush();
  }
  Release();
  return 0;
}

}  // namespace MirelGL
