/*
 * Reads a movie's records in file order and turns them into a read-ahead list, key-point tables
 * and sound output. Open sizes the frame images, fills the list and brings up the first frame;
 * after that the decoding half takes records out of the list while ReadNextRecord refills it.
 * SeekFrame either steps forward inside a key-frame interval or repositions through SeekKeyFrame.
 * Sound and frames share one file position, so m_cursor has to match that position whenever a
 * record is read.
 */
#include "kolmo/mgl_movie_file_player.h"

#include <cstring>

#include "common/mirelgl/mgl_smart_image.h"
#include "system/s_limits.h"

namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(MGLMovieFilePlayer, "Kolmo::MGLMovieFilePlayer")
SFILE_IMPLEMENT_NAMED_CLASS(MGLMovieFilePlayer::PreloadBuffer, "Kolmo::MGLMovieFilePlayer::PreloadBuffer")

namespace {

constexpr uint32_t kLosslessCode = 0x03020000;

// For these two codes Open rounds the frame sides up to multiples of 16.
bool IsPaddedCode(uint32_t transformation) { return transformation == 1 || transformation == 5; }

bool IsFrameTag(const MGLMediaFile& file) {
  return file.IsCurrentChunkID(kZRITagImageFrame) || file.IsCurrentChunkID(kZRITagDiffFrame);
}

}  // namespace

// ---------------------------------------------------------------------------
// PreloadBuffer

MGLMovieFilePlayer::PreloadBuffer::PreloadBuffer(uint32_t size) {
  // A size of 13 reserves 16 bytes, but the length stays 13.
  Reserve((size + 7) & ~7u);
  SetLength(size);
  if (size) std::memset(GetData(), 0, size);
}

MGLMovieFilePlayer::PreloadBuffer::PreloadBuffer(const PreloadBuffer& other)
    : SByteBuffer(other), frameIndex(other.frameIndex) {
  std::memcpy(tag, other.tag, sizeof(tag));
}

MGLMovieFilePlayer::PreloadBuffer::~PreloadBuffer() = default;

bool MGLMovieFilePlayer::PreloadBuffer::IsTag(const char* id) const {
  return MSystem::SChunkFile::MatchChunkID(reinterpret_cast<const uint8_t*>(tag), id);
}

// ---------------------------------------------------------------------------
// Construction, hooks

MGLMovieFilePlayer::MGLMovieFilePlayer() {
  // kNoFrame marks a slot that holds no decoded frame yet.
  for (uint64_t& index : m_nFrameIndex) index = kNoFrame;
}

MGLMovieFilePlayer::~MGLMovieFilePlayer() {
  // Virtual calls made from here reach this class's own hooks, so a subclass that opened sound has
  // to call Close in its own destructor.
  Close();
  // Close keeps the bit stream, so it is freed here.
  delete m_pBits;
  m_pBits = nullptr;
  m_bBits = false;
}

MirelGL::MGLImageObject* MGLMovieFilePlayer::CreateFrameImage(uint32_t format, int32_t width, int32_t height,
                                                              uint32_t bits) {
  // A 24-bit frame gets four bytes per pixel: a width of 100 gives a pitchLine of 400, not 300.
  if (bits == 24) bits = 32;
  MirelGL::MGLImageInfo info;
  info.format = format;
  info.depth = bits;
  info.width = width;
  info.height = height;
  info.pitchPixel = static_cast<int32_t>(bits / 8);
  info.pitchLine = static_cast<int32_t>(int64_t{width} * (bits / 8));
  auto* image = new MirelGL::MGLSmartImage;
  if (!image) return nullptr;
  if (image->CreateBuffer(info, 0, 1, 0) != 0) {
    delete image;
    return nullptr;
  }
  return image;
}

// Returning false keeps m_bHasSound off, so without an override no sound record is decoded.
bool MGLMovieFilePlayer::OpenSound(uint32_t, uint32_t, uint32_t) { return false; }
void MGLMovieFilePlayer::CloseSound() {}
void MGLMovieFilePlayer::OutputSound(const void*, uint32_t) {}

void MGLMovieFilePlayer::StartSound() {
  if (!m_bHasSound) return;
  // Set before the call, because SeekSound returns at once while delivery is off.
  m_bSoundDelivery = true;
  SeekSound(m_nCurrentFrame);
}

void MGLMovieFilePlayer::StopSound() { m_bSoundDelivery = false; }

// ---------------------------------------------------------------------------
// Open and close

int32_t MGLMovieFilePlayer::Open(MSystem::SFileInterface* file, bool ownFile) {
  // An earlier movie is closed even when the new file is null.
  Close();
  if (!file) return 1;
  // The file is taken over only once everything succeeded, so a failed
  // open leaves it with the caller.
  auto fail = [this] {
    Close();
    return 1;
  };
  constexpr uint32_t kNeeded = MGLMediaFile::readFileHeader | MGLMediaFile::readImageInfo;
  // Both parts must have been read, since the images and tables below are sized from them.
  if (m_mediaFile.Open(file, false) != 0 || (m_mediaFile.readFlags & kNeeded) != kNeeded) return fail();
  const ZRIImageInfo& image = m_mediaFile.imageInfo;
  // Frame sides and depth are checked before anything is sized by them.
  if (image.width <= 0 || image.width > kMaxFrameSide || image.height == 0 || image.height < -kMaxFrameSide ||
      image.height > kMaxFrameSide || image.bitsPerPixel == 0 || image.bitsPerPixel > 32 ||
      image.bitsPerPixel % 8 != 0)
    return fail();
  m_bOpen = true;
  if (m_imageDecoder.Initialize(image) != 0) return fail();

  m_bHasSound = false;
  if (m_mediaFile.readFlags & MGLMediaFile::readSoundInfo) {
    const QMASoundInfo& sound = m_mediaFile.soundInfo;
    // Sound is optional: a refused format leaves the movie to open without it. OpenSound stands
    // last, so the hook only sees a format that passed the other tests, with samples of whole
    // bytes as SoundFrameBytes needs.
    if (m_soundDecoder.Initialize(&sound) == 0 && sound.channelCount != 0 && sound.bitsPerSample % 8 == 0 &&
        sound.bitsPerSample != 0 && OpenSound(sound.channelCount, sound.samplesPerSecond, sound.bitsPerSample))
      m_bHasSound = true;
  }

  delete m_pBits;
  m_pBits = new MGLDecodeBitStream(kBitStreamBuffer);
  m_bBits = m_pBits != nullptr;
  if (!m_pBits) return fail();
  m_bTopDown = 1;
  m_nDecodeFlags = decodeTopDown;

  const int32_t width = image.width;
  const int32_t height = image.height < 0 ? -image.height : image.height;
  int32_t paddedWidth = width, paddedHeight = height;
  const bool padded = IsPaddedCode(image.transformation) && (width % 16 != 0 || height % 16 != 0);
  if (padded) {
    // A 100 x 50 frame becomes 112 x 64: 115 and 65 with their low four bits cleared.
    paddedWidth = (width + 15) & ~15;
    paddedHeight = (height + 15) & ~15;
  }
  // Slot 1 staying empty is what IsLossless tests for.
  const uint32_t slots = image.transformation == kLosslessCode ? 1 : kFrameSlots;
  const uint32_t normalizeFlags = image.height < 0 ? MirelGL::MGLImageObject::normalizeFormatCastSize
                                                   : MirelGL::MGLImageObject::normalizeFormatCastSize |
                                                         MirelGL::MGLImageObject::normalizeFormatCastSizeBottom;
  for (uint32_t i = 0; i < slots; ++i) {
    MirelGL::MGLImageObject* frame = CreateFrameImage(image.formatType, paddedWidth, paddedHeight, image.bitsPerPixel);
    if (!frame) return fail();
    m_pImages[i] = frame;
    if (padded) frame->NormalizeFormat(0, 0, normalizeFlags, width, height);
    // The image stays locked until Close, so the pixel pointer kept below can serve every decode.
    void* pixels = frame->LockBuffer(&m_buffers[i].info, MirelGL::MGLImageObject::lockReadWrite, nullptr);
    if (!pixels) {
      delete frame;
      m_pImages[i] = nullptr;
      return fail();
    }
    m_buffers[i].pixels = static_cast<uint8_t*>(pixels);
    m_nFrameIndex[i] = kNoFrame;
  }
  for (uint32_t i = slots; i < kFrameSlots; ++i) m_nFrameIndex[i] = kNoFrame;

  m_nReadAheadLimit = kReadAheadLimit;
  m_readAhead.Reserve(kReadAheadLimit);
  // The tables grow with what is read; the reservation is capped by what
  // the file can hold (a record head is 16 bytes).
  const uint64_t holdable = m_mediaFile.GetLength() / 16 + 1;
  // With a length of 1600 and a header count of 5000000, 101 entries are reserved.
  const uint64_t reserve = GetFrameCount() < holdable ? GetFrameCount() : holdable;
  m_keyFrames.Reserve(static_cast<uint32_t>(reserve < 0x100000 ? reserve : 0x100000));
  m_soundKeys.Reserve(static_cast<uint32_t>(reserve < 0x100000 ? reserve : 0x100000));

  m_nCurrentFrame = 0;
  m_nNewestReference = 0;
  // The -1 turns off the reordering in TakeNextFrame and the priming in SeekKeyFrame.
  m_nPendingBidirectional = slots == 1 ? -1 : 0;
  m_cursor = Cursor{};
  // NoteFrameRecord runs only after the count has moved past a frame, so it cannot index frame 0.
  // That entry is made here, while the file still stands before the first record.
  AddKeyPoint(m_keyFrames, MovieKeyPoint{0, 0, m_mediaFile.GetPosition()});
  FillReadAhead();
  if (ResetToFirstFrame() != 0) return fail();
  if (ownFile) m_mediaFile.TakeOverFile();
  return 0;
}

// Also cleans up a half-finished Open: empty slots are skipped, and an image is unlocked only if
// its lock had succeeded.
void MGLMovieFilePlayer::Close() {
  DeleteRecords(m_readAhead);
  m_keyFrames.SetLength(0);
  m_soundKeys.SetLength(0);
  for (uint32_t i = 0; i < kFrameSlots; ++i) {
    if (m_pImages[i]) {
      if (m_buffers[i].pixels) m_pImages[i]->UnlockBuffer(MirelGL::MGLImageObject::lockReadWrite);
      delete m_pImages[i];
      m_pImages[i] = nullptr;
    }
    m_buffers[i].pixels = nullptr;
  }
  m_soundDecoder.Release();
  m_imageDecoder.Delete();
  // m_bHasSound is set only after OpenSound returned true, so the two hooks stay paired.
  if (m_bHasSound) CloseSound();
  m_bHasSound = false;
  m_bSoundDelivery = false;
  m_mediaFile.Close();
  // The header copies are reset by hand; otherwise the accessors would go on reporting the closed
  // movie.
  m_mediaFile.readFlags = 0;
  m_mediaFile.fileHeader = {};
  m_mediaFile.imageInfo = {};
  m_mediaFile.soundInfo = {};
  m_mediaFile.palette.SetLength(0);
  m_mediaFile.description = MSystem::SString();
  m_soundBuffer.FreeStorage();
  m_nCurrentFrame = 0;
  m_nNewestReference = 0;
  m_nPendingBidirectional = 0;
  m_cursor = Cursor{};
  m_bOpen = false;
}

// The list owns its records, so they are deleted before the length drops to zero.
void MGLMovieFilePlayer::DeleteRecords(MSystem::SArray<PreloadBuffer*>& records) {
  for (uint32_t i = 0; i < records.GetLength(); ++i) delete records[i];
  records.SetLength(0);
}

// ---------------------------------------------------------------------------
// Records and key points

void MGLMovieFilePlayer::AddKeyPoint(MSystem::SArray<MovieKeyPoint>& table, const MovieKeyPoint& point) {
  // Nearly always an append; inserting keeps the table sorted should a
  // damaged file ever yield a smaller key.
  uint32_t i = table.GetLength();
  while (i > 0 && table[i - 1].key > point.key) --i;
  // The first entry for a key stays; a duplicate would break the unique keys that FindKeyPoint
  // relies on.
  if (i > 0 && table[i - 1].key == point.key) return;
  table.Insert(i, point);
}

// Binary search over the range from low up to, but not including, high. With keys 0, 30, 60 and
// 90, key 45 ends at low = high = 2 and gives null. The result points into the table, so use it
// before the next key point is added.
const MovieKeyPoint* MGLMovieFilePlayer::FindKeyPoint(const MSystem::SArray<MovieKeyPoint>& table, uint64_t key) {
  uint32_t low = 0, high = table.GetLength();
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (table[middle].key == key) return &table[middle];
    if (table[middle].key < key)
      low = middle + 1;
    else
      high = middle;
  }
  return nullptr;
}

// Call this after Ascend and after counting the frame: cursor.frame is then the next frame's
// index, and the position is where its records begin. With an interval of 30, leaving frame 29
// indexes frame 30 there, ahead of any palette that precedes it.
void MGLMovieFilePlayer::NoteFrameRecord(const Cursor& cursor) {
  if (IsKeyFrame(cursor.frame) && !FindKeyPoint(m_keyFrames, cursor.frame))
    AddKeyPoint(m_keyFrames, MovieKeyPoint{cursor.frame, cursor.sound, m_mediaFile.GetPosition()});
}

uint32_t MGLMovieFilePlayer::SoundFrameBytes() const {
  return m_mediaFile.soundInfo.channelCount * (m_mediaFile.soundInfo.bitsPerSample / 8);
}

// Consumes the header bytes, which leaves the file at the data DecodeSoundRecord reads next. The
// caller still has to ascend, also after a false result.
bool MGLMovieFilePlayer::ReadSoundHeader(QMABlockHeader& header) {
  uint8_t bytes[QMABlockHeader::kSize];
  if (m_mediaFile.GetLength() < sizeof(bytes) || m_mediaFile.Read(bytes, sizeof(bytes)) != sizeof(bytes))
    return false;
  header.Load(bytes);
  return header.sampleCount <= kQMAMaxRecordSamples;
}

bool MGLMovieFilePlayer::DecodeSoundRecord(const QMABlockHeader& header) {
  if (!m_pBits) return false;
  const uint64_t bytes = uint64_t{header.sampleCount} * SoundFrameBytes();
  // SetLength takes 32 bits, so a larger product is refused before the cast could cut it.
  if (bytes > 0xFFFFFFF0u) return false;
  m_soundBuffer.SetLength(static_cast<uint32_t>(bytes));
  if (m_soundBuffer.IsNull()) m_soundBuffer.Reserve(8);  // an empty record still gets a pointer
  // Clears what the previous record left in the reused buffer.
  if (bytes) std::memset(m_soundBuffer.GetData(), 0, static_cast<size_t>(bytes));
  // DecodeFrame points the same bit stream at its own records, so it is attached to the file again
  // for each sound record.
  m_pBits->AttachInputStream(&m_mediaFile);
  return m_soundDecoder.DecodeSound(m_pBits, &header, m_soundBuffer.GetData()) == 0;
}

// Each way out after a successful Descend ascends again, so the file stands between records on
// return. The caller owns the record. Null can also mean that the record limit was reached; a
// later call then continues from the position reached.
MGLMovieFilePlayer::PreloadBuffer* MGLMovieFilePlayer::ReadNextRecord(Cursor& cursor) {
  if (!m_bOpen) return nullptr;
  for (uint32_t examined = 0; examined < kMaxRecordsPerRead; ++examined) {
    // Taken before Descend, so that a sound key point leads back to the record's head.
    const uint64_t start = m_mediaFile.GetPosition();
    if (m_mediaFile.Descend(nullptr) != 0) return nullptr;
    const bool frame = IsFrameTag(m_mediaFile);
    if (frame || m_mediaFile.IsCurrentChunkID(kZRITagPalette)) {
      // The container cuts a record's length to what its parent holds, so
      // the body is bounded by the file; a short read ends the stream.
      const uint64_t length = m_mediaFile.GetLength();
      if (length > MSystem::Limits::kMaxWholeBlockBytes) {
        m_mediaFile.Ascend();
        return nullptr;
      }
      auto* record = new PreloadBuffer(static_cast<uint32_t>(length));
      const bool whole = length == 0 || m_mediaFile.Read(record->GetData(), static_cast<uint32_t>(length)) == length;
      // Copied before Ascend, while this record is still the current chunk.
      std::memcpy(record->tag, m_mediaFile.GetCurrentChunkID(), sizeof(record->tag));
      m_mediaFile.Ascend();
      if (!whole) {
        delete record;
        return nullptr;
      }
      // Stored before the increment: a frame gets its own index, a palette that of the frame
      // following it. SeekKeyFrame uses this to tell which palettes belong to a key frame.
      record->frameIndex = cursor.frame;
      if (frame) {
        ++cursor.frame;
        NoteFrameRecord(cursor);
      }
      return record;
    }
    if (m_mediaFile.IsCurrentChunkID(kZRITagSoundStream)) {
      QMABlockHeader header;
      if (ReadSoundHeader(header)) {
        if (header.IsKeyBlock() && !FindKeyPoint(m_soundKeys, cursor.sound))
          AddKeyPoint(m_soundKeys, MovieKeyPoint{cursor.sound, cursor.frame, start});
        // Sound goes out when its record is read, while earlier frames may still be waiting in the
        // list.
        if (m_bSoundDelivery && m_bHasSound && DecodeSoundRecord(header))
          OutputSound(m_soundBuffer.GetData(), m_soundBuffer.GetLength());
        // Counted even when nothing is delivered, so later key points keep the right sound
        // position.
        cursor.sound += header.sampleCount;
      }
    }
    m_mediaFile.Ascend();
  }
  return nullptr;
}

void MGLMovieFilePlayer::FillReadAhead() {
  while (m_readAhead.GetLength() < m_nReadAheadLimit) {
    PreloadBuffer* record = ReadNextRecord(m_cursor);
    if (!record) break;
    m_readAhead.Add(record);
  }
}

void MGLMovieFilePlayer::SeekKeyFrame(uint64_t index, Cursor& cursor) {
  // 1. The list may already start at the key frame.
  while (m_readAhead.GetLength() != 0) {
    PreloadBuffer* first = m_readAhead[0];
    // Seeking 30 with 28, 29, a palette and 30 in the list drops both frames, applies the palette
    // and keeps 30 at the front.
    if (first->frameIndex == index) {
      if (first->IsTag(kZRITagImageFrame)) break;
      if (first->IsTag(kZRITagPalette)) ApplyPalette(first);
    }
    delete first;
    m_readAhead.RemoveAt(0);
  }
  if (m_readAhead.GetLength() == 0) {
    if (const MovieKeyPoint* point = FindKeyPoint(m_keyFrames, index)) {
      // 2. Indexed already.
      m_mediaFile.Seek(static_cast<int64_t>(point->filePosition), 0);
      // The cursor must describe the new file position, so the sound count comes from the key
      // point as well.
      cursor = Cursor{index, point->second};
    } else if (cursor.frame != index) {
      // 3. Scan forward, indexing as the records pass; at the end the
      // reader starts again from the beginning.
      for (;;) {
        const uint64_t start = m_mediaFile.GetPosition();
        if (m_mediaFile.Descend(nullptr) != 0) {
          cursor = Cursor{};
          m_mediaFile.Seek(0, 0);
          break;
        }
        if (IsFrameTag(m_mediaFile)) {
          m_mediaFile.Ascend();
          ++cursor.frame;
          NoteFrameRecord(cursor);
          if (cursor.frame == index) break;
          continue;
        }
        // Sound is only counted and indexed during the scan, never decoded.
        if (m_mediaFile.IsCurrentChunkID(kZRITagSoundStream)) {
          QMABlockHeader header;
          if (ReadSoundHeader(header)) {
            if (header.IsKeyBlock() && !FindKeyPoint(m_soundKeys, cursor.sound))
              AddKeyPoint(m_soundKeys, MovieKeyPoint{cursor.sound, cursor.frame, start});
            cursor.sound += header.sampleCount;
          }
        }
        m_mediaFile.Ascend();
      }
    }
  }
  // 4. Prime the references with the key frame (palettes before it are
  // applied on the way).
  if (m_nPendingBidirectional != -1) {
    // The old count referred to the list as it was before the seek; zero makes TakeNextFrame look
    // for a reference first.
    m_nPendingBidirectional = 0;
    PreloadBuffer* record = TakeNextFrame();
    while (record && GetFrameKind(record) == -1) {
      ApplyPalette(record);
      delete record;
      record = TakeNextFrame();
    }
    if (record) {
      // This fills a reference slot only; m_nCurrentFrame changes when AdvanceFrames takes the
      // next frame.
      DecodeFrame(record, 0);
      delete record;
    }
  }
}

int32_t MGLMovieFilePlayer::SeekFrame(uint64_t index) {
  if (index == m_nCurrentFrame) return 0;
  const uint64_t interval = GetKeyFrameInterval();
  // From 40 to 45 with an interval of 30, both lie in interval 1, so AdvanceFrames(4) passes over
  // four frames and takes one more. An interval of 0 makes every forward move a step.
  if (index > m_nCurrentFrame && (interval == 0 || m_nCurrentFrame / interval == index / interval))
    return AdvanceFrames(index - m_nCurrentFrame - 1);
  if (m_bSoundDelivery) {
    StopSound();
    // Cleared here too, because an override of StopSound need not do it. Delivery stays off until
    // StartSound.
    m_bSoundDelivery = false;
  }
  // For index 75 and interval 30 the key is 60: AdvanceFrames(0) brings up 60, then
  // AdvanceFrames(14) moves on to 75. Without an interval the only key is frame 0.
  const uint64_t key = interval ? index - index % interval : 0;
  SeekKeyFrame(key, m_cursor);
  if (const int32_t result = AdvanceFrames(0)) return result;
  if (index > key) return AdvanceFrames(index - key - 1);
  return 0;
}

// ---------------------------------------------------------------------------
// Accessors

const uint32_t* MGLMovieFilePlayer::GetPalette() const {
  // A shorter table gives null, so a non-null result has at least 256 entries.
  if (!m_pImages[0] || m_mediaFile.palette.GetLength() < 256) return nullptr;
  return m_mediaFile.palette.GetData();
}

bool MGLMovieFilePlayer::IsKeyFrame(uint64_t index) const {
  const uint64_t interval = GetKeyFrameInterval();
  if (interval == 1 || index == 0) return true;
  // Tested before the modulo, which would otherwise divide by zero.
  if (interval == 0) return false;
  return index % interval == 0;
}

uint64_t MGLMovieFilePlayer::FrameToTime(uint64_t index) const {
  const uint64_t count = GetFrameCount();
  // Multiplying first keeps the precision: frame 50 of 200 in 10000 ms gives 2500.
  return count ? index * GetTotalTime() / count : 0;
}

uint64_t MGLMovieFilePlayer::TimeToFrame(uint64_t ms) const {
  const uint64_t total = GetTotalTime();
  // Rounds down: with the same movie, 2499 ms is still frame 49.
  return total ? ms * GetFrameCount() / total : 0;
}

}  // namespace Kolmo
