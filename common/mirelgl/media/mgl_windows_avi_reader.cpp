#include "common/mirelgl/media/mgl_windows_avi_reader.h"

#include <cstring>

#include "common/mirelgl/media/mgl_sound_pcm.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "platform/audio_converter.h"
#include "platform/clock.h"
#include "platform/video_decoder.h"

namespace MirelGL {

ZSLRuntimeClass MGLWindowsAVIReader::m_RuntimeClass = {"MirelGL::MGLWindowsAVIReader",
                                                       &MGLAudioInputStream::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLWindowsAVIReader::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLWindowsAVIReader::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool MGLWindowsAVIReader::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MGLVideoInputStream::m_RuntimeClass.IsDerivedFrom(rc);
}
ZSLObject* MGLWindowsAVIReader::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<MGLAudioInputStream*>(this));
  if (MGLVideoInputStream::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MGLVideoInputStream*>(this));
  return nullptr;
}

namespace {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | (uint32_t(uint8_t(s[1])) << 8) | (uint32_t(uint8_t(s[2])) << 16) |
         (uint32_t(uint8_t(s[3])) << 24);
}
constexpr uint32_t kRIFF = FourCC("RIFF"), kLIST = FourCC("LIST"), kAVI = FourCC("AVI "), kAVIX = FourCC("AVIX"),
                   kHdrl = FourCC("hdrl"), kAvih = FourCC("avih"), kStrl = FourCC("strl"), kStrh = FourCC("strh"),
                   kStrf = FourCC("strf"), kMovi = FourCC("movi"), kIdx1 = FourCC("idx1"), kVids = FourCC("vids"),
                   kAuds = FourCC("auds");
constexpr uint32_t kRec = FourCC("rec ");
constexpr uint32_t kVideoIds[] = {FourCC("00db"), FourCC("01db"), FourCC("00dc"), FourCC("01dc")};
constexpr uint32_t kAudioIds[] = {FourCC("00wb"), FourCC("01wb"), FourCC("02wb"), FourCC("03wb")};
constexpr uint32_t kKeyFrame = 0x10;
// Read-only, sharing reads, through the system layer's open sequence.
constexpr uint32_t kOpenFlags = MSystem::openRead | MSystem::openShareRead;
static_assert(kOpenFlags == 0x12);
// The largest "strf" block kept; the rest of a longer chunk is skipped.
constexpr uint32_t kMaxFormatBytes = 64 * 1024;
// Sizes of the structures read from "strf".
constexpr uint32_t kWaveFormatBytes = 16, kWaveFormatExBytes = 18, kWaveExtensibleBytes = 40;
constexpr uint16_t kWaveTagPCM = 1, kWaveTagExtensible = 0xFFFE;
// How long SeekFrame decodes its way from a key frame.
constexpr uint64_t kSeekDecodeMilliseconds = 500;
// The most PCM one audio chunk may turn into; a converter asking for more
// (or a source that never makes a whole block) fails the read.
constexpr uint64_t kMaxChunkOutputBytes = 64ull << 20;
// WAVEFORMATEXTENSIBLE: the sub-format's first word sits at byte 24.
constexpr uint32_t kSubFormatOffset = 24;
constexpr uint16_t kSubFormatPCM = 1, kSubFormatFloat = 3;
// The KSDATAFORMAT_SUBTYPE base after the first two bytes of a sub-format.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool g_refuseAudioConverter = false;

bool IsVideoId(uint32_t id) {
  for (uint32_t v : kVideoIds)
    if (v == id) return true;
  return false;
}
bool IsAudioId(uint32_t id) {
  for (uint32_t v : kAudioIds)
    if (v == id) return true;
  return false;
}
int64_t Even(uint32_t size) { return (int64_t(size) + 1) & ~int64_t(1); }
uint32_t Load32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
uint16_t Load16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// The bytes behind the file position, 0 at or past the end (a size cut by
// this must never wrap to a huge one).
uint64_t BytesLeft(MSystem::SFileInterface* file, uint64_t length) {
  const uint64_t position = file->GetPosition();
  return position < length ? length - position : 0;
}

// A BITMAPINFOHEADER needs its 40 bytes.
bool IsVideoFormat(MSystem::SByteBuffer& f) { return f.GetLength() >= sizeof(AVIBitmapInfoHeader); }

// WAVEFORMAT (16 bytes) for PCM; WAVEFORMATEX (18) plus its cbSize extra
// bytes for every other tag; WAVEFORMATEXTENSIBLE (40) for tag 0xFFFE.
bool IsAudioFormat(MSystem::SByteBuffer& f) {
  uint64_t n = f.GetLength();
  if (n < kWaveFormatBytes) return false;
  uint16_t tag = Load16(f.GetData());
  if (tag == kWaveTagPCM) return true;
  if (n < kWaveFormatExBytes || n < kWaveFormatExBytes + uint64_t(Load16(f.GetData() + 16))) return false;
  return tag != kWaveTagExtensible || n >= kWaveExtensibleBytes;
}

}  // namespace

MGLWindowsAVIReader::MGLWindowsAVIReader() = default;

void MGLWindowsAVIReader::RefuseAudioConverterForTesting(bool refuse) { g_refuseAudioConverter = refuse; }

MGLWindowsAVIReader::~MGLWindowsAVIReader() { Reset(); }

void MGLWindowsAVIReader::Reset() {
  if (m_ownFile) delete m_pFile;
  m_pFile = nullptr;
  m_ownFile = false;
  m_mainHeader = {};
  m_arraySegment.Clear();
  m_arrayIndex.FreeStorage();
  m_arrayFrameEntry.FreeStorage();
  m_arrayFramePos.Clear();
  m_nFramePos = 0;
  m_arrayChunk.Clear();
  delete m_pVideoStream;
  delete m_pAudioStream;
  m_pVideoStream = m_pAudioStream = nullptr;
  m_pVideoFormat = nullptr;
  m_pAudioFormat = nullptr;
  m_iCurrentFrame = 0;
  m_nAudioSamples = 0;
  m_indexBase = 0;
  // The decoding state: the decompressor is ended and closed once, the
  // audio queue emptied.
  platform::CloseVideoDecoder(m_hDecompressor);
  m_hDecompressor = nullptr;
  m_biOutput = {};
  m_bufDecoded.FreeStorage();
  m_bufChunk.FreeStorage();
  platform::CloseAudioConverter(m_hAcmStream);
  m_hAcmStream = nullptr;
  m_queueUndecoded.Clear();
  m_queueDecoded.Clear();
  std::memset(m_waveOutput, 0, sizeof(m_waveOutput));
  m_formatAudio = {};
  m_formatSource = {};
  m_convertSamples = false;
  m_startConversion = false;
  m_hasAudioFormat = false;
  m_lastChunkPosition = -1;
  m_lastChunkSize = 0;
  m_picturePosition = -1;
  m_pictureSize = 0;
}

bool MGLWindowsAVIReader::Seek(int64_t position) {
  return position >= 0 && m_pFile->Seek(position, 0) == uint64_t(position);
}

int32_t MGLWindowsAVIReader::Descend(uint32_t name) {
  for (;;) {
    uint8_t head[8];
    if (m_pFile->Read(head, 8) != 8) return 1;
    uint32_t id = Load32(head), size = Load32(head + 4);
    if (name == 0 || id == name) {
      m_arrayChunk.Add(Chunk{id, size, int64_t(m_pFile->GetPosition())});
      return 0;
    }
    if (int32_t(size) < 0 || !Seek(int64_t(m_pFile->GetPosition()) + Even(size))) return 1;
  }
}

int32_t MGLWindowsAVIReader::Ascend() {
  uint32_t n = m_arrayChunk.GetLength();
  if (n == 0) return 1;
  Chunk top = m_arrayChunk[n - 1];
  m_arrayChunk.SetLength(n - 1);
  return Seek(top.position + Even(top.size)) ? 0 : 1;
}

uint32_t MGLWindowsAVIReader::ReadChunk(void* buffer, uint32_t n) {
  uint32_t depth = m_arrayChunk.GetLength();
  if (depth == 0) return m_pFile->Read(buffer, n);
  const Chunk& top = m_arrayChunk[depth - 1];
  int64_t end = top.position + top.size, position = int64_t(m_pFile->GetPosition());
  if (position >= end) return 0;
  if (int64_t(n) > end - position) n = uint32_t(end - position);
  return m_pFile->Read(buffer, n);
}

int32_t MGLWindowsAVIReader::FindMovie() {
  uint32_t depth = m_arrayChunk.GetLength();
  if (depth == 0) return 1;
  int64_t end = m_arrayChunk[depth - 1].position + m_arrayChunk[depth - 1].size;
  while (int64_t(m_pFile->GetPosition()) < end && Descend(kLIST) == 0) {
    uint32_t type = 0;
    if (ReadChunk(&type, 4) == 4 && type == kMovi) return 0;
    Ascend();
  }
  return 1;
}

int32_t MGLWindowsAVIReader::Open(const char16_t* path) {
  Reset();
  MSystem::SFileInterface* file = path ? MSystem::OpenFile(path, kOpenFlags) : nullptr;
  if (!file) return 1;
  return Open(file, true);
}

uint64_t MGLWindowsAVIReader::GetChunkSize() const {
  uint32_t n = m_arrayChunk.GetLength();
  if (n > 0) return m_arrayChunk[n - 1].size;
  return m_pFile ? m_pFile->GetLength() : 0;
}

uint32_t MGLWindowsAVIReader::GetChunkId() const {
  uint32_t n = m_arrayChunk.GetLength();
  return n > 0 ? m_arrayChunk[n - 1].id : 0;
}

const AVIStreamHeader* MGLWindowsAVIReader::GetAudioStreamHeader() const {
  return m_pAudioStream ? &m_pAudioStream->header : nullptr;
}

int32_t MGLWindowsAVIReader::Open(MSystem::SFileInterface* file, bool ownsFile) {
  Reset();
  m_pFile = file;
  m_ownFile = ownsFile;
  if (!file) return 1;
  return Parse();
}

int32_t MGLWindowsAVIReader::Parse() {
  const uint64_t fileLength = m_pFile->GetLength();
  // Segments: "RIFF" chunks of form "AVI " or "AVIX" one after another.
  for (;;) {
    int64_t start = int64_t(m_pFile->GetPosition());
    uint8_t head[12];
    if (m_pFile->Read(head, 12) != 12 || Load32(head) != kRIFF) {
      if (m_arraySegment.GetLength() > 0) {
        Seek(start);
        break;
      }
      return 1;
    }
    uint32_t form = Load32(head + 8);
    if (form != kAVI && form != kAVIX) return 1;
    m_arraySegment.Add(start);
    int64_t next = start + 8 + Even(Load32(head + 4));
    if (uint64_t(next) >= fileLength || !Seek(next)) {
      Seek(int64_t(fileLength));
      break;
    }
  }
  m_arraySegment.Add(int64_t(m_pFile->GetPosition()));

  // Headers, from the first segment.
  uint32_t type = 0;
  if (!Seek(m_arraySegment[0]) || Descend() != 0 || !Seek(m_arraySegment[0] + 12)) return 1;
  if (Descend() != 0 || m_arrayChunk[1].id != kLIST || ReadChunk(&type, 4) != 4 || type != kHdrl) return 1;
  if (Descend() != 0 || m_arrayChunk[2].id != kAvih || m_arrayChunk[2].size < sizeof(AVIMainHeader)) return 1;
  m_mainHeader.id = m_arrayChunk[2].id;
  m_mainHeader.size = m_arrayChunk[2].size - 8;
  if (ReadChunk(&m_mainHeader.header, sizeof(AVIMainHeader)) != sizeof(AVIMainHeader)) return 1;

  // Stream lists: the first video and the first audio stream are kept.
  for (;;) {
    Ascend();
    if (Descend(kLIST) != 0) break;
    if (ReadChunk(&type, 4) != 4 || type != kStrl) continue;
    const Chunk list = m_arrayChunk[m_arrayChunk.GetLength() - 1];
    Stream* stream = new Stream;
    if (!stream) return 1;
    while (int64_t(m_pFile->GetPosition()) + 8 <= list.position + list.size && Descend() == 0) {
      const Chunk child = m_arrayChunk[m_arrayChunk.GetLength() - 1];
      if (child.id == kStrh) {
        stream->id = child.id;
        stream->size = child.size;
        if (ReadChunk(&stream->header, sizeof(AVIStreamHeader)) != sizeof(AVIStreamHeader)) stream->header = {};
      } else if (child.id == kStrf) {
        // No more than the file holds, and no more than any format needs.
        uint64_t n = child.size < kMaxFormatBytes ? child.size : kMaxFormatBytes;
        uint64_t left = BytesLeft(m_pFile, fileLength);
        if (n > left) n = left;
        uint32_t got = ReadChunk(stream->format.GetBuffer(uint32_t(n)), uint32_t(n));
        stream->format.SetLength(got);
      }
      Ascend();
    }
    if (stream->header.type == kVids && !m_pVideoStream && IsVideoFormat(stream->format)) {
      m_pVideoStream = stream;
    } else if (stream->header.type == kAuds && !m_pAudioStream && IsAudioFormat(stream->format)) {
      m_pAudioStream = stream;
    } else {
      delete stream;
    }
  }
  if (m_pVideoStream) m_pVideoFormat = reinterpret_cast<const AVIBitmapInfoHeader*>(m_pVideoStream->format.GetData());
  if (m_pAudioStream) m_pAudioFormat = m_pAudioStream->format.GetData();

  Ascend();  // out of "hdrl"
  bool found = false;
  while (Descend(kLIST) == 0) {
    if (ReadChunk(&type, 4) == 4 && type == kMovi) {
      found = true;
      break;
    }
    Ascend();
  }
  if (!found) return 1;

  int64_t movie = int64_t(m_pFile->GetPosition());
  m_iCurrentFrame = 0;
  m_nAudioSamples = 0;
  AppendFramePos(FramePos{movie, 0});
  if (m_pVideoStream) m_pVideoStream->nextSearch = movie;
  if (m_pAudioStream) m_pAudioStream->nextSearch = movie;

  PrepareVideo();
  PrepareAudio();

  const Chunk movi = m_arrayChunk[m_arrayChunk.GetLength() - 1];
  ReadIndex(movi.position + int64_t(movi.size));  // ends back at the start of "movi"'s data
  return 0;
}

void MGLWindowsAVIReader::ReadIndex(int64_t movieEnd) {
  const uint64_t fileLength = m_pFile->GetLength();
  const int64_t movie = int64_t(m_pFile->GetPosition());
  const Chunk movi = m_arrayChunk[m_arrayChunk.GetLength() - 1];
  // "idx1" follows "movi": skipping the list by its size reaches it without
  // reading the headers inside. Only when the chunks from there on do not
  // end exactly at the file's end is "movi" walked chunk by chunk.
  bool found = false, clean = false;
  for (int64_t at = movi.position + Even(movi.size); uint64_t(at) <= fileLength && Seek(at);) {
    uint8_t head[8];
    uint32_t got = m_pFile->Read(head, 8);
    if (got == 0 && uint64_t(at) == fileLength) {
      clean = true;
      break;
    }
    if (got != 8) break;
    if (Load32(head) == kIdx1) {
      m_arrayChunk.Add(Chunk{kIdx1, Load32(head + 4), at + 8});
      found = true;
      break;
    }
    if (int32_t(Load32(head + 4)) < 0) break;
    at += 8 + Even(Load32(head + 4));
  }
  if (!found && !clean) found = Seek(movie) && Descend(kIdx1) == 0;
  if (found) {
    uint64_t bytes = m_arrayChunk[m_arrayChunk.GetLength() - 1].size & ~uint32_t(15);
    uint64_t left = BytesLeft(m_pFile, fileLength);
    if (bytes > left) bytes = left & ~uint64_t(15);
    uint32_t count = uint32_t(bytes / 16);
    uint32_t got = ReadChunk(m_arrayIndex.GetBuffer(count), count * 16);
    m_arrayIndex.SetLength(got / 16);
    for (uint32_t i = 0; i < m_arrayIndex.GetLength(); ++i)
      if (IsVideoId(m_arrayIndex[i].id)) m_arrayFrameEntry.Add(i);
    Ascend();
    BuildIndexedFrameTable(movie, movieEnd);
  }
  Seek(movie);
}

bool MGLWindowsAVIReader::HasChunkAt(int64_t position, uint32_t id, uint32_t size) {
  const int64_t keep = int64_t(m_pFile->GetPosition());
  uint8_t head[8];
  bool match = Seek(position) && m_pFile->Read(head, 8) == 8 && Load32(head) == id && Load32(head + 4) == size;
  Seek(keep);
  return match;
}

void MGLWindowsAVIReader::BuildIndexedFrameTable(int64_t movie, int64_t movieEnd) {
  if (!m_pVideoStream || m_arrayFrameEntry.GetLength() == 0) return;
  // Offsets count from the "movi" type word, or from the file's start.
  const IndexEntry& first = m_arrayIndex[m_arrayFrameEntry[0]];
  if (HasChunkAt(movie - 4 + int64_t(first.offset), first.id, first.length)) {
    m_indexBase = movie - 4;
  } else if (HasChunkAt(int64_t(first.offset), first.id, first.length)) {
    m_indexBase = 0;
  } else {
    return;
  }
  // Each entry k + 1 as the scan would append it: behind video chunk k,
  // with the samples of the audio chunks listed before it.
  MSystem::SArray<FramePos> table;
  table.SetLength(m_arrayFrameEntry.GetLength() + 1);
  table[0] = m_arrayFramePos[0];
  uint32_t frames = 1;
  int64_t end = movie;
  uint64_t samples = 0, audioBytes = 0;
  for (uint32_t i = 0; i < m_arrayIndex.GetLength(); ++i) {
    const IndexEntry& e = m_arrayIndex[i];
    // Chunks inside lists are skipped by the scan: such an index does not
    // tell where the scan would stop.
    if (e.id == kLIST || e.id == kRec) return;
    const bool video = IsVideoId(e.id);
    if (!video && !IsAudioId(e.id)) continue;
    const int64_t position = m_indexBase + int64_t(e.offset);
    // In file order without overlap; a gap holds at least an unlisted
    // chunk's header.
    if (position < end || (position > end && position - end < 8) || position + 8 + Even(e.length) > movieEnd)
      return;
    end = position + 8 + Even(e.length);
    if (!video) {
      audioBytes += e.length;
      continue;
    }
    samples += SamplesOf(audioBytes);
    audioBytes = 0;
    table[frames++] = FramePos{end, int64_t(samples)};
  }
  m_arrayFramePos = static_cast<MSystem::SArray<FramePos>&&>(table);
}

void MGLWindowsAVIReader::ExtendFromIndex(uint64_t frame) {
  const uint32_t held = m_arrayFramePos.GetLength();
  if (m_nFramePos >= held) return;
  const uint32_t upto = uint32_t(frame < held - 1 ? frame : held - 1);
  if (upto < m_nFramePos) return;
  // The chunk of the last frame taken must be in the file where the index
  // says; otherwise the index's entries are dropped for the scan.
  const IndexEntry& e = m_arrayIndex[m_arrayFrameEntry[upto - 1]];
  if (!HasChunkAt(m_indexBase + int64_t(e.offset), e.id, e.length)) {
    m_arrayFramePos.SetLength(m_nFramePos);
    return;
  }
  m_nFramePos = upto + 1;
}

void MGLWindowsAVIReader::AppendFramePos(const FramePos& entry) {
  if (m_nFramePos < m_arrayFramePos.GetLength()) {
    const FramePos& held = m_arrayFramePos[m_nFramePos];
    if (held.position == entry.position && held.audioSamples == entry.audioSamples) {
      ++m_nFramePos;
      return;
    }
    // The index disagrees with the chunks read: its entries go.
    m_arrayFramePos.SetLength(m_nFramePos);
  }
  m_arrayFramePos.Add(entry);
  ++m_nFramePos;
}

void MGLWindowsAVIReader::PrepareVideo() {
  if (!m_pVideoFormat) return;
  const AVIBitmapInfoHeader& f = *m_pVideoFormat;
  int64_t width = f.width, height = f.height < 0 ? -int64_t(f.height) : f.height;
  bool compressed = f.compression != 0;
  uint32_t bits = compressed ? 24 : f.bitCount;
  if (width <= 0 || width > mglImageMaxSide || height <= 0 || height > mglImageMaxSide || bits == 0 || bits > 32)
    return;
  uint64_t stride = ((uint64_t(width) * bits + 31) / 8) & ~uint64_t(3);
  if (stride * uint64_t(height) > mglImageMaxBlockBytes) return;
  m_biOutput = {};
  m_biOutput.size = sizeof(AVIBitmapInfoHeader);
  m_biOutput.width = int32_t(width);
  m_biOutput.height = int32_t(height);
  m_biOutput.planes = 1;
  m_biOutput.bitCount = uint16_t(bits);
  m_biOutput.sizeImage = uint32_t(stride * uint64_t(height));
  if (!compressed) {
    // 8-bit frames: the colour table behind the header (clrUsed entries, 0
    // meaning 256), as far as "strf" holds it.
    if (bits == 8) {
      MSystem::SByteBuffer& format = m_pVideoStream->format;
      uint64_t at = f.size >= sizeof(AVIBitmapInfoHeader) ? f.size : sizeof(AVIBitmapInfoHeader);
      uint64_t count = f.clrUsed == 0 || f.clrUsed > 256 ? 256 : f.clrUsed;
      for (uint64_t i = 0; i < count && at + 4 * i + 4 <= format.GetLength(); ++i)
        m_palette[i] = 0xFF000000u | (Load32(format.GetData() + at + 4 * i) & 0xFFFFFF);
    }
    return;
  }
  const uint8_t* extra = m_pVideoStream->format.GetData() + sizeof(AVIBitmapInfoHeader);
  size_t extraSize = m_pVideoStream->format.GetLength() - sizeof(AVIBitmapInfoHeader);
  m_hDecompressor = platform::OpenVideoDecoder(f.compression, int32_t(width), int32_t(height), extra, extraSize);
  if (!m_hDecompressor)
    m_hDecompressor = platform::OpenVideoDecoder(m_pVideoStream->header.handler, int32_t(width), int32_t(height),
                                                 extra, extraSize);
}

const AVIStreamHeader* MGLWindowsAVIReader::GetVideoStreamHeader() const {
  return m_pVideoStream ? &m_pVideoStream->header : nullptr;
}

int32_t MGLWindowsAVIReader::GetImageFormat(MGLImageInfo* info) {
  if (!HasOutputFormat()) return 1;
  *info = MGLImageInfo();
  info->format = m_biOutput.bitCount == 32 ? formatARGB : formatRGB;
  info->depth = m_biOutput.bitCount;
  info->width = m_biOutput.width;
  info->height = m_biOutput.height;
  info->pitchPixel = (m_biOutput.bitCount + 7) / 8;
  info->pitchLine = int32_t(m_biOutput.sizeImage / uint32_t(m_biOutput.height));
  return 0;
}

// The optional information has nothing from this reader: its flags are
// cleared.
int32_t MGLWindowsAVIReader::GetVideoOptionalInfo(MGLMediaOptionalInfo* info) {
  if (info) info->m_nFlags = 0;
  return 0;
}

// ---- Audio face ----

void MGLWindowsAVIReader::PrepareAudio() {
  if (!m_pAudioFormat) return;
  // WAVEFORMATEX as stored; a 16-byte PCM format has no extra size (0).
  const uint32_t formatBytes = m_pAudioStream->format.GetLength();
  std::memcpy(m_waveOutput, m_pAudioFormat, formatBytes < sizeof(m_waveOutput) ? formatBytes : sizeof(m_waveOutput));
  m_startConversion = true;
  const uint16_t tag = Load16(m_pAudioFormat);
  const uint16_t channels = Load16(m_pAudioFormat + 2);
  const uint32_t rate = Load32(m_pAudioFormat + 4);
  const uint16_t bits = Load16(m_pAudioFormat + 14);
  m_formatAudio = {MGLSoundFormat::formatLinearPCM, rate, channels, bits};
  if (tag == kWaveTagPCM) {
    // ReadAudio writes whole blocks into a buffer its caller sizes by the
    // reported format: a block alignment that disagrees with it would write
    // past that buffer, so such a stream has no format.
    const uint32_t align = Load16(m_pAudioFormat + 12);
    m_hasAudioFormat = align != 0 && bits % 8 == 0 && align == m_formatAudio.GetFrameBytes();
    return;
  }
  // Everything else is delivered as 16-bit PCM of the same rate and
  // channels, whose block alignment must fit its 16-bit field.
  if (channels == 0 || rate == 0 || uint32_t(channels) * 2 > 0xFFFF) return;
  const uint16_t align = uint16_t(channels * 2);
  auto store16 = [&](uint32_t at, uint16_t v) {
    m_waveOutput[at] = uint8_t(v);
    m_waveOutput[at + 1] = uint8_t(v >> 8);
  };
  auto store32 = [&](uint32_t at, uint32_t v) {
    store16(at, uint16_t(v));
    store16(at + 2, uint16_t(v >> 16));
  };
  store16(0, kWaveTagPCM);
  store32(8, uint32_t(uint64_t(align) * rate));
  store16(12, align);
  store16(14, 16);
  store16(16, 0);
  m_formatAudio.bitsPerSample = 16;
  if (!g_refuseAudioConverter) m_hAcmStream = platform::OpenAudioConverter(m_pAudioFormat, formatBytes);
  if (m_hAcmStream) {
    m_hasAudioFormat = true;
    return;
  }
  if (tag != kWaveTagExtensible) return;  // no converter: no format
  // Extensible integer or float samples the reader converts itself, when
  // their container is whole bytes and the blocks hold nothing else.
  const uint8_t* sub = m_pAudioFormat + kSubFormatOffset;
  const uint16_t kind = Load16(sub);
  if (std::memcmp(sub + 2, kSubFormatTail, sizeof(kSubFormatTail)) != 0) return;
  const bool isFloat = kind == kSubFormatFloat && bits == 32;
  const bool isInt = kind == kSubFormatPCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  if (!isFloat && !isInt) return;
  if (Load16(m_pAudioFormat + 12) != uint32_t(channels) * bits / 8) return;
  m_formatSource = m_formatAudio;
  m_formatSource.format = isFloat ? MGLSoundFormat::formatFloat32 : MGLSoundFormat::formatLinearPCM;
  m_formatSource.bitsPerSample = bits;
  m_convertSamples = true;
  m_hasAudioFormat = true;
}

int32_t MGLWindowsAVIReader::GetAudioFormat(MGLSoundFormat* format) {
  if (!m_hasAudioFormat || !format) return 1;
  *format = m_formatAudio;
  return 0;
}

int32_t MGLWindowsAVIReader::GetAudioOptionalInfo(MGLMediaOptionalInfo* info) {
  if (info) info->m_nFlags = 0;
  return 0;
}

uint64_t MGLWindowsAVIReader::GetAudioLength() { return m_pAudioStream ? m_pAudioStream->header.length : 0; }

int32_t MGLWindowsAVIReader::ConvertAudioChunk() {
  const uint8_t* source = m_bufChunk.GetData();
  const uint32_t bytes = m_bufChunk.GetLength();
  if (!m_hAcmStream && !m_convertSamples) {
    if (bytes > 0) m_queueDecoded.Write(source, bytes);
    return 0;
  }
  if (!m_hAcmStream) {
    const uint64_t frames = m_formatSource.BytesToSamples(bytes);
    const uint64_t out = frames * m_formatSource.channels * 2;
    if (out > kMaxChunkOutputBytes) return 1;
    if (out == 0) return 0;
    auto* to = reinterpret_cast<int16_t*>(m_queueDecoded.PutBuffer(uint32_t(out)));
    if (!to) return 1;
    ConvertToInt16(to, m_formatSource, source, uint32_t(frames));
    m_queueDecoded.CommitBuffer(uint32_t(out));
    return 0;
  }
  // A new stream starts only with nothing left over from before.
  const bool start = m_queueUndecoded.GetQueuedBytes() == 0 && m_startConversion;
  m_startConversion = false;
  if (bytes > 0) m_queueUndecoded.Write(source, bytes);
  const uint32_t undecoded = m_queueUndecoded.GetQueuedBytes();
  if (undecoded == 0) return 0;
  // The converter sizes by whole blocks: ask for a larger source until it
  // names an output, within the cap.
  uint64_t asked = undecoded;
  uint64_t out = platform::AudioConverterOutputSize(m_hAcmStream, undecoded);
  while (out == 0) {
    asked *= 2;
    if (asked > kMaxChunkOutputBytes) return 1;
    out = platform::AudioConverterOutputSize(m_hAcmStream, uint32_t(asked));
  }
  if (out > kMaxChunkOutputBytes) return 1;
  uint32_t n = undecoded;
  const uint8_t* from = m_queueUndecoded.PeekContiguous(n);
  uint8_t* to = m_queueDecoded.PutBuffer(uint32_t(out));
  if (!from || !to) return 1;
  uint32_t used = 0, produced = 0;
  if (!platform::ConvertAudio(m_hAcmStream, from, n, to, uint32_t(out), start, &used, &produced)) {
    m_queueDecoded.CommitBuffer(0);
    return 1;
  }
  m_queueUndecoded.ConsumeBuffer(int32_t(used));
  m_queueDecoded.CommitBuffer(produced);
  return 0;
}

uint32_t MGLWindowsAVIReader::ReadAudio(void* buffer, uint32_t frames) {
  if (!m_pAudioStream || !m_hasAudioFormat || !buffer) return 0;
  const uint32_t align = Load16(m_waveOutput + 12);
  if (align == 0) return 0;
  uint64_t wanted = uint64_t(frames) * align, done = 0;
  auto* to = static_cast<uint8_t*>(buffer);
  while (wanted > 0) {
    uint32_t got = m_queueDecoded.Read(to, uint32_t(wanted < UINT32_MAX ? wanted : UINT32_MAX));
    to += got;
    done += got;
    wanted -= got;
    if (wanted == 0) break;
    if (ReadNextChunk(m_pAudioStream, false, nullptr) != 0 || ConvertAudioChunk() != 0) break;
  }
  return uint32_t(done / align);
}

int32_t MGLWindowsAVIReader::SeekAudio(uint64_t sample) {
  if (!m_pAudioStream || !m_hasAudioFormat) return 1;
  // The video frame whose time holds the sample; without a rate or a
  // video duration there is no such frame.
  const uint64_t rate = Load32(m_pAudioFormat + 4), duration = GetVideoDuration();
  if (rate == 0 || duration == 0) return 1;
  const uint64_t frame = (sample * 1000 / rate) * GetVideoLength() / duration;
  if (SeekToFrame(m_pAudioStream, frame) != 0) return 1;
  uint64_t back = frame;
  while (back > 0 && uint64_t(m_arrayFramePos[uint32_t(back)].audioSamples) >= sample) --back;
  if (back != frame && SeekToFrame(m_pAudioStream, back) != 0) return 1;
  m_queueUndecoded.Clear();
  m_queueDecoded.Clear();
  m_startConversion = true;
  return 0;
}

uint64_t MGLWindowsAVIReader::GetVideoLength() {
  return m_pVideoStream ? m_pVideoStream->header.length : m_mainHeader.header.totalFrames;
}

uint64_t MGLWindowsAVIReader::GetVideoDuration() {
  if (m_pVideoStream && m_pVideoStream->header.scale >= 1) {
    // A rate of 0 falls back on the main header's frame time.
    if (m_pVideoStream->header.rate != 0)
      return uint64_t(m_pVideoStream->header.length) * m_pVideoStream->header.scale * 1000 / m_pVideoStream->header.rate;
  }
  return GetVideoLength() * m_mainHeader.header.microSecPerFrame / 1000;
}

int32_t MGLWindowsAVIReader::FindNextChunk(Stream* s, bool video, uint64_t* passed) {
  // The stream's position may lie in another segment than the file's: the
  // stack is rebuilt there.
  int64_t position = int64_t(m_pFile->GetPosition());
  for (uint32_t i = 1; i < m_arraySegment.GetLength(); ++i) {
    int64_t a = m_arraySegment[i - 1], b = m_arraySegment[i];
    // A stack emptied by a scan that ran off the end is rebuilt too.
    if (a < s->nextSearch && b >= s->nextSearch && (!(position > a && position <= b) || m_arrayChunk.GetLength() < 2)) {
      m_arrayChunk.Clear();
      uint32_t form = 0;
      if (!Seek(a) || Descend(kRIFF) != 0 || ReadChunk(&form, 4) != 4 || FindMovie() != 0) return 1;
      break;
    }
  }
  if (!Seek(s->nextSearch)) return 1;
  if (passed) *passed = 0;
  for (;;) {
    while (Descend() == 0) {
      const Chunk& c = m_arrayChunk[m_arrayChunk.GetLength() - 1];
      bool isVideo = IsVideoId(c.id), isAudio = IsAudioId(c.id);
      if (video ? isVideo : isAudio) return 0;
      if (passed && (video ? isAudio : isVideo)) *passed += c.size;
      Ascend();
    }
    // The end of this segment's data: on to the "movi" of the next one.
    Ascend();
    Ascend();
    bool found = false;
    while (Descend(kRIFF) == 0) {
      uint32_t form = 0;
      if (ReadChunk(&form, 4) == 4 && (form == kAVI || form == kAVIX) && FindMovie() == 0) {
        found = true;
        break;
      }
      Ascend();
    }
    if (!found) return 1;
  }
}

int32_t MGLWindowsAVIReader::ReadNextChunk(Stream* s, bool video, uint64_t* passed) {
  if (FindNextChunk(s, video, passed) != 0) return 1;
  const Chunk& c = m_arrayChunk[m_arrayChunk.GetLength() - 1];
  m_lastChunkPosition = c.position - 8;
  m_lastChunkSize = c.size;
  uint64_t n = c.size;
  uint64_t left = BytesLeft(m_pFile, m_pFile->GetLength());
  if (n > left) n = left;  // a chunk cut by the file's end keeps what is there
  uint32_t got = ReadChunk(m_bufChunk.GetBuffer(uint32_t(n)), uint32_t(n));
  m_bufChunk.SetLength(got);
  Ascend();
  s->nextSearch = int64_t(m_pFile->GetPosition());
  return 0;
}

uint64_t MGLWindowsAVIReader::SamplesOf(uint64_t bytes) const {
  if (!m_pAudioFormat) return 0;
  uint32_t align = Load16(m_pAudioFormat + 12);
  return align != 0 ? bytes / align : 0;
}

int32_t MGLWindowsAVIReader::DecodeChunk(const MGLImageInfo& info, void* pixels) {
  const uint8_t* source = m_bufChunk.GetData();
  uint64_t bytes = m_bufChunk.GetLength();
  bool topDown = false;
  if (m_hDecompressor) {
    // Sized at the first frame, so that a header alone allocates nothing.
    if (m_bufDecoded.GetLength() < m_biOutput.sizeImage) m_bufDecoded.SetLength(m_biOutput.sizeImage);
    if (!platform::DecodeVideoFrame(m_hDecompressor, source, size_t(bytes), m_bufDecoded.GetData(),
                                    m_bufDecoded.GetLength()))
      return 1;
    source = m_bufDecoded.GetData();
    bytes = m_bufDecoded.GetLength();
  } else {
    // Compressed frames without a decompressor are not read as rows.
    if (m_pVideoFormat->compression != 0) return 1;
    topDown = m_pVideoFormat->height < 0;
  }
  return ConvertPicture(info, pixels, source, bytes, topDown);
}

int32_t MGLWindowsAVIReader::ConvertPicture(const MGLImageInfo& info, void* pixels, const uint8_t* source,
                                            uint64_t bytes, bool topDown) {
  uint32_t bits = m_biOutput.bitCount;
  uint32_t format;
  if (bits == 8 || bits == 16 || bits == 24) {
    format = formatRGB;
  } else if (bits == 32) {
    format = formatARGB;
  } else {
    return 1;
  }
  uint64_t stride = m_biOutput.sizeImage / uint32_t(m_biOutput.height);
  uint64_t rows = uint32_t(m_biOutput.height);
  if (bytes < stride * rows) rows = bytes / stride;
  if (rows == 0 || !source) return 1;
  MGLImageBuffer from;
  // 8-bit rows index the stream's colour table.
  if (bits == 8) {
    format |= formatFlagPalette;
    from.palette = m_palette;
  }
  from.info.format = format;
  from.info.depth = bits;
  from.info.width = m_biOutput.width;
  from.info.height = int32_t(rows);
  from.info.pitchPixel = int32_t(bits / 8);
  from.info.pitchLine = topDown ? int32_t(stride) : -int32_t(stride);
  from.pixels = const_cast<uint8_t*>(topDown ? source : source + stride * (rows - 1));
  MGLImageBuffer to;
  to.InitFromImageInfo(info);
  to.pixels = static_cast<uint8_t*>(pixels);
  return mglConvertImageBuffer(&to, &from, 0, 0, nullptr) == mglResultOK ? 0 : 1;
}

bool MGLWindowsAVIReader::FindPictureBefore() {
  Stream* s = m_pVideoStream;
  // The scan moves the file, the chunk stack and the stream's search
  // position; all three are put back.
  const int64_t keep = int64_t(m_pFile->GetPosition()), search = s->nextSearch;
  const MSystem::SArray<Chunk> stack = m_arrayChunk;
  for (uint64_t k = m_iCurrentFrame; k-- > 0 && m_picturePosition < 0;) {
    if (k >= m_nFramePos) continue;
    s->nextSearch = m_arrayFramePos[uint32_t(k)].position;
    if (FindNextChunk(s, true, nullptr) != 0) break;
    const Chunk& c = m_arrayChunk[m_arrayChunk.GetLength() - 1];
    if (c.size != 0) {
      // A chunk cut by the file's end keeps what is there, as when read.
      const uint64_t length = m_pFile->GetLength();
      const uint64_t left = uint64_t(c.position) < length ? length - uint64_t(c.position) : 0;
      m_picturePosition = c.position;
      m_pictureSize = c.size < left ? c.size : uint32_t(left);
    }
    Ascend();
  }
  m_arrayChunk = stack;
  s->nextSearch = search;
  Seek(keep);
  return m_picturePosition >= 0;
}

int32_t MGLWindowsAVIReader::RepeatPicture(const MGLImageInfo& info, void* pixels) {
  // After a seek the picture before is looked for behind the current frame
  // and decoded from its chunk.
  const bool found = m_picturePosition < 0;
  if (found && !FindPictureBefore()) return 1;
  // The decompressor's output still holds the picture; stored rows are
  // read from their chunk again.
  if (m_hDecompressor && !found)
    return ConvertPicture(info, pixels, m_bufDecoded.GetData(), m_bufDecoded.GetLength(), false);
  const int64_t keep = int64_t(m_pFile->GetPosition());
  const uint32_t n = m_pictureSize;
  const bool read = Seek(m_picturePosition) && m_pFile->Read(m_bufChunk.GetBuffer(n ? n : 1), n) == n;
  Seek(keep);
  m_bufChunk.SetLength(read ? n : 0);
  return read ? DecodeChunk(info, pixels) : 1;
}

int32_t MGLWindowsAVIReader::ReadFrame(const MGLImageInfo& info, void* pixels) {
  if (!m_pVideoStream || !pixels) return 1;
  uint64_t passed = 0;
  if (ReadNextChunk(m_pVideoStream, true, &passed) != 0) return 1;
  if (!HasOutputFormat()) return 1;
  int32_t result = 0;
  if (m_lastChunkSize == 0) {
    // An empty chunk is a dropped frame: it counts, and shows the picture
    // before it again.
    result = RepeatPicture(info, pixels);
  } else {
    if (DecodeChunk(info, pixels) != 0) return 1;
    m_picturePosition = m_lastChunkPosition + 8;
    m_pictureSize = m_bufChunk.GetLength();
  }
  ++m_iCurrentFrame;
  AddAudioBytes(passed);
  if (m_iCurrentFrame == m_nFramePos) AppendFramePos(FramePos{m_pVideoStream->nextSearch, int64_t(m_nAudioSamples)});
  return result;
}

int32_t MGLWindowsAVIReader::SeekToFrame(Stream* s, uint64_t frame) {
  if (!s) return 1;
  if (s == m_pVideoStream) m_picturePosition = -1;  // the picture before the target is not known
  // The scan runs from s's own position, so that seeking one stream leaves
  // the other's next-search position alone.
  if (frame >= m_nFramePos) ExtendFromIndex(frame);
  if (frame >= m_nFramePos) {
    const FramePos last = m_arrayFramePos[m_nFramePos - 1];
    s->nextSearch = last.position;
    m_nAudioSamples = uint64_t(last.audioSamples);
    m_iCurrentFrame = m_nFramePos - 1;
    while (m_nFramePos <= frame) {
      uint64_t passed = 0;
      if (FindNextChunk(s, true, &passed) != 0) return 1;
      Ascend();
      s->nextSearch = int64_t(m_pFile->GetPosition());
      ++m_iCurrentFrame;
      AddAudioBytes(passed);
      AppendFramePos(FramePos{s->nextSearch, int64_t(m_nAudioSamples)});
    }
  }
  s->nextSearch = m_arrayFramePos[uint32_t(frame)].position;
  m_nAudioSamples = uint64_t(m_arrayFramePos[uint32_t(frame)].audioSamples);
  return 0;
}

uint64_t MGLWindowsAVIReader::CountFrames(uint64_t most) {
  if (!m_pVideoStream || most == 0) return 0;
  SeekToFrame(m_pVideoStream, most);  // stops at the end of the data
  uint64_t count = m_nFramePos - 1;
  SeekToFrame(m_pVideoStream, 0);
  m_iCurrentFrame = 0;
  return count < most ? count : most;
}

uint64_t MGLWindowsAVIReader::KeyFrameFor(uint64_t frame) const {
  uint32_t listed = m_arrayFrameEntry.GetLength();
  if (listed == 0 || frame >= listed || !(m_arrayIndex[m_arrayFrameEntry[0]].flags & kKeyFrame))
    return frame;
  // An entry pointing past the file (its offset, movie-relative or
  // absolute, beyond the length) is no key frame to step back to.
  uint64_t length = m_pFile ? m_pFile->GetLength() : 0;
  auto isKey = [&](uint32_t i) {
    const IndexEntry& e = m_arrayIndex[m_arrayFrameEntry[i]];
    return (e.flags & kKeyFrame) && uint64_t(e.offset) + e.length <= length;
  };
  uint32_t i = uint32_t(frame);
  while (i > 0 && !isKey(i)) --i;
  return i;
}

int32_t MGLWindowsAVIReader::ReadStreamChunk(bool video) {
  Stream* s = video ? m_pVideoStream : m_pAudioStream;
  return s ? ReadNextChunk(s, video, nullptr) : 1;
}

int32_t MGLWindowsAVIReader::SeekFrame(uint64_t frame) {
  if (!m_pVideoStream) return 1;
  if (frame == m_iCurrentFrame) return 0;
  uint64_t key = KeyFrameFor(frame);
  if (key < frame) {
    if (m_iCurrentFrame < key || frame < m_iCurrentFrame) {
      if (SeekToFrame(m_pVideoStream, key) != 0) return 1;
      m_iCurrentFrame = key;
    }
    // Frames before the target are decoded into a 32-bit scratch image.
    const int32_t width = m_biOutput.width, height = m_biOutput.height;
    if (!HasOutputFormat()) return 1;
    if (m_imageScratch.GetWidth() != width || m_imageScratch.GetHeight() != height) {
      if (m_imageScratch.CreateImage(width, height, formatRGB, 32, 0) != 0) return 1;
    }
    MGLImageBuffer scratch;
    MGLImageBufferLock lock(&m_imageScratch, scratch, MGLImageObject::lockWrite);
    if (!lock.IsLocked()) return 1;
    const uint64_t start = platform::TickCount64();
    int32_t result = 0;
    // Cut short by the time limit, the stream stands before the target
    // (GetCurrentFrame tells where) and the last read's result is returned.
    while (m_iCurrentFrame < frame) {
      result = ReadFrame(scratch.info, scratch.pixels);
      if (result != 0 || platform::TickCount64() - start > kSeekDecodeMilliseconds) break;
    }
    return result;
  }
  if (SeekToFrame(m_pVideoStream, frame) != 0) return 1;
  m_iCurrentFrame = frame;
  return 0;
}

MGLWindowsAVIReader* OpenAVIReaderOnce(MGLWindowsAVIReader** reader, bool* made, const MSystem::SString& path) {
  if (!*reader && !path.IsEmpty()) {
    auto* opened = new MGLWindowsAVIReader;
    if (opened->Open(path.GetString()) != 0) {
      delete opened;
      return nullptr;
    }
    *reader = opened;
    *made = true;
  }
  return *reader;
}

}  // namespace MirelGL
