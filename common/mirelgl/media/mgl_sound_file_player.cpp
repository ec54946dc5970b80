#include "common/mirelgl/media/mgl_sound_file_player.h"
#include "system/s_limits.h"

#include <cstring>

namespace Kolmo {

ZSL_IMPLEMENT_NAMED_CLASS(MGLSoundFilePlayer, "Kolmo::MGLSoundFilePlayer")
SFILE_IMPLEMENT_NAMED_CLASS(MGLSoundFilePlayer::PreloadBuffer, "Kolmo::MGLSoundFilePlayer::PreloadBuffer")

MGLSoundFilePlayer::PreloadBuffer::PreloadBuffer(uint32_t size) {
  SetLength(size);
  if (size) std::memset(GetData(), 0, size);
}

MGLSoundFilePlayer::PreloadBuffer::PreloadBuffer(const PreloadBuffer& other)
    : SByteBuffer(other), header(other.header), start(other.start) {}

MGLSoundFilePlayer::PreloadBuffer::~PreloadBuffer() = default;

MGLSoundFilePlayer::~MGLSoundFilePlayer() { Close(); }

int32_t MGLSoundFilePlayer::Open(MSystem::SFileInterface* file, bool ownFile) {
  Close();
  if (!file) return 1;
  if (m_mediaFile.Open(file, false) != 0 || !(m_mediaFile.readFlags & MGLMediaFile::readSoundInfo) ||
      m_decoder.Initialize(&m_mediaFile.soundInfo) != 0) {
    Close();
    return 1;
  }
  m_pBits = new MGLDecodeBitStream(kBitStreamBuffer);
  m_bBits = true;
  m_nCapacity = kReadAhead;
  m_nCursor = 0;
  m_bOpen = true;
  PreloadBuffer* first = nullptr;
  if (ReadNextRecord(true, &first) == readDamaged) {
    Close();
    return 1;
  }
  if (first) AddRecord(first);
  if (ownFile) m_mediaFile.TakeOverFile();
  return 0;
}

void MGLSoundFilePlayer::Close() {
  DeleteRecords();
  m_keyPoints.FreeStorage();
  m_scratch.FreeStorage();
  m_decoder.Release();
  delete m_pBits;
  m_pBits = nullptr;
  m_bBits = false;
  m_mediaFile.Close();
  m_mediaFile.readFlags = 0;
  m_mediaFile.soundInfo = {};
  m_mediaFile.description = MSystem::SString();
  m_nCursor = 0;
  m_bOpen = false;
}

void MGLSoundFilePlayer::DeleteRecords() {
  for (uint32_t i = 0; i < m_readAhead.GetLength(); ++i) delete m_readAhead[i];
  m_readAhead.SetLength(0);
}

MGLSoundFilePlayer::ReadResult MGLSoundFilePlayer::ReadNextRecord(bool wrap, PreloadBuffer** record) {
  *record = nullptr;
  if (!m_bOpen) return readNone;
  for (;;) {
    const uint64_t noted = m_mediaFile.GetPosition();
    if (m_mediaFile.Descend(kZRITagSoundStream) != 0) {
      if (!wrap || m_nCursor == 0) return readNone;
      // The end of the sound becomes a key point, then record 0 follows.
      if (!FindKeyPoint(m_nCursor)) InsertKeyPoint(m_nCursor, noted);
      m_nCursor = 0;
      m_mediaFile.Seek(0, 0);
      continue;
    }
    const uint64_t length = m_mediaFile.GetLength();  // cut to what the file holds
    uint8_t head[QMABlockHeader::kSize];
    if (length < QMABlockHeader::kSize || length - QMABlockHeader::kSize > MSystem::Limits::kMaxWholeBlockBytes ||
        m_mediaFile.Read(head, sizeof(head)) != sizeof(head)) {
      m_mediaFile.Ascend();
      return readDamaged;
    }
    QMABlockHeader header;
    header.Load(head);
    if (header.sampleCount > kQMAMaxRecordSamples) {
      m_mediaFile.Ascend();
      return readDamaged;
    }
    const uint32_t bytes = static_cast<uint32_t>(length - QMABlockHeader::kSize);
    auto* buffer = new PreloadBuffer(bytes);
    const bool whole = bytes == 0 || m_mediaFile.Read(buffer->GetData(), bytes) == bytes;
    m_mediaFile.Ascend();
    if (!whole) {
      delete buffer;
      return readDamaged;
    }
    buffer->header = header;
    buffer->start = m_nCursor;
    // The stream's first record is a key point even when its flag is lost:
    // the coder state starts there (see Decode).
    if ((header.IsKeyBlock() || m_nCursor == 0) && !FindKeyPoint(m_nCursor)) InsertKeyPoint(m_nCursor, noted);
    m_nCursor += header.sampleCount;
    *record = buffer;
    return readRecord;
  }
}

const MGLSoundFilePlayer::KeyPoint* MGLSoundFilePlayer::FindKeyPoint(uint64_t sample) const {
  const uint32_t n = m_keyPoints.GetLength();
  if (n == 0 || sample < m_keyPoints[0].sample || sample > m_keyPoints[n - 1].sample) return nullptr;
  // The last entry not above the sample.
  uint32_t low = 0, high = n;
  while (high - low > 1) {
    const uint32_t middle = low + (high - low) / 2;
    if (m_keyPoints[middle].sample <= sample)
      low = middle;
    else
      high = middle;
  }
  return &m_keyPoints[low];
}

void MGLSoundFilePlayer::InsertKeyPoint(uint64_t sample, uint64_t filePosition) {
  // Usually an append; a file whose first record is no key point can meet
  // a smaller one later, which keeps the table sorted too.
  uint32_t i = m_keyPoints.GetLength();
  while (i > 0 && m_keyPoints[i - 1].sample > sample) --i;
  if (i > 0 && m_keyPoints[i - 1].sample == sample) return;
  m_keyPoints.Insert(i, KeyPoint{sample, filePosition});
}

int32_t MGLSoundFilePlayer::Decode(PreloadBuffer* record, MSystem::SArray<uint8_t>& out) {
  if (!m_pBits) return 1;
  out.SetLength(record->header.sampleCount * FrameBytes());
  if (out.IsNull()) out.Reserve(8);  // an empty record still gives a pointer
  record->Seek(0, 0);
  m_pBits->AttachInputStream(record);
  // The coder state starts over at the stream's first record, whether or
  // not its key flag survived.
  QMABlockHeader header = record->header;
  if (record->start == 0) header.flags |= QMABlockHeader::flagKeyBlock;
  return m_decoder.DecodeSound(m_pBits, &header, out.GetData()) == 0 ? 0 : 1;
}

void MGLSoundFilePlayer::AddRecord(PreloadBuffer* record) {
  if (!record) return;
  if (m_readAhead.GetLength() < m_nCapacity)
    m_readAhead.Add(record);
  else
    delete record;
}

void MGLSoundFilePlayer::FillReadAhead() {
  while (m_readAhead.GetLength() < m_nCapacity) {
    PreloadBuffer* record = nullptr;
    ReadNextRecord(true, &record);
    if (!record) break;
    AddRecord(record);
  }
}

MGLSoundFilePlayer::PreloadBuffer* MGLSoundFilePlayer::TakeNextRecord() {
  FillReadAhead();
  if (m_readAhead.GetLength() == 0) return nullptr;
  PreloadBuffer* record = m_readAhead[0];
  m_readAhead.RemoveAt(0);
  return record;
}

bool MGLSoundFilePlayer::IsAtStart() {
  if (m_readAhead.GetLength() == 0) FillReadAhead();
  return m_readAhead.GetLength() != 0 && m_readAhead[0]->start == 0;
}

uint8_t* MGLSoundFilePlayer::DecodeNext(MSystem::SArray<uint8_t>& out) {
  PreloadBuffer* record = TakeNextRecord();
  if (!record) return nullptr;
  const int32_t status = Decode(record, out);
  delete record;
  return status == 0 ? out.GetData() : nullptr;
}

uint8_t* MGLSoundFilePlayer::DecodeAt(uint64_t sample, MSystem::SArray<uint8_t>& out, uint32_t* offset) {
  if (!m_bOpen) return nullptr;
  SeekSample(sample);
  PreloadBuffer* record = TakeNextRecord();
  if (!record) return nullptr;
  uint8_t* result = nullptr;
  if (record->Holds(sample) && Decode(record, out) == 0) {
    if (offset) *offset = static_cast<uint32_t>((sample - record->start) * FrameBytes());
    result = out.GetData();
  }
  delete record;
  return result;
}

void MGLSoundFilePlayer::SeekSample(uint64_t sample) {
  // 1. Already read ahead: decode from the last key record before it.
  const uint32_t n = m_readAhead.GetLength();
  uint32_t key = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (m_readAhead[i]->header.IsKeyBlock()) key = i;
    if (!m_readAhead[i]->Holds(sample)) continue;
    for (uint32_t k = 0; k < key; ++k) delete m_readAhead[k];
    m_readAhead.RemoveBetween(0, key);
    for (uint32_t k = key; k < i; ++k) {
      PreloadBuffer* skipped = m_readAhead[0];
      m_readAhead.RemoveAt(0);
      Decode(skipped, m_scratch);  // only the decoder's state counts
      delete skipped;
    }
    return;
  }
  // 2. A known key point at or below it.
  DeleteRecords();
  if (const KeyPoint* point = FindKeyPoint(sample)) {
    const KeyPoint from = *point;
    SeekFromKeyPoint(from, sample);
    return;
  }
  // 3. Beyond the table: scan the record headers on from the last key
  // point, noting the key records met. Below the table, or with no key
  // point known, the scan starts at the start of the stream, and a target
  // met before any key record is decoded from there.
  KeyPoint current = {};
  const uint32_t count = m_keyPoints.GetLength();
  if (count && m_keyPoints[count - 1].sample <= sample) current = m_keyPoints[count - 1];
  m_mediaFile.Seek(static_cast<int64_t>(current.filePosition), 0);
  m_nCursor = current.sample;
  for (;;) {
    const uint64_t noted = m_mediaFile.GetPosition();
    if (m_mediaFile.Descend(kZRITagSoundStream) != 0) return;
    uint8_t head[QMABlockHeader::kSize];
    const bool read = m_mediaFile.GetLength() >= QMABlockHeader::kSize && m_mediaFile.Read(head, sizeof(head)) == sizeof(head);
    m_mediaFile.Ascend();
    if (!read) return;
    QMABlockHeader header;
    header.Load(head);
    if (header.sampleCount > kQMAMaxRecordSamples) return;
    if (header.IsKeyBlock()) {
      InsertKeyPoint(m_nCursor, noted);
      current = {m_nCursor, noted};
    }
    if (m_nCursor <= sample && sample - m_nCursor < header.sampleCount) {
      SeekFromKeyPoint(current, sample);
      return;
    }
    m_nCursor += header.sampleCount;
  }
}

void MGLSoundFilePlayer::SeekFromKeyPoint(const KeyPoint& point, uint64_t sample) {
  // 4. The records before the target only bring the decoder's state on.
  m_nCursor = point.sample;
  m_mediaFile.Seek(static_cast<int64_t>(point.filePosition), 0);
  for (;;) {
    PreloadBuffer* record = nullptr;
    if (ReadNextRecord(false, &record) != readRecord) return;
    if (record->Holds(sample)) {
      AddRecord(record);
      return;
    }
    Decode(record, m_scratch);
    delete record;
  }
}

}  // namespace Kolmo
