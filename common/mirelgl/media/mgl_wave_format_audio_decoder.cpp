/*
 * Parses a RIFF WAVE file and serves its sample data block by block. Create checks the headers
 * before it replaces the file already open; then m_dataStart, m_dataSize and m_readOffset describe
 * the data chunk and the place reached in it. DecodeNext reads on from the file's current
 * position, passes formats other than PCM through m_acm and fills m_block, from which
 * ReadDecodedBuffer copies. SeekPosition moves the file and m_readOffset together, so nothing else
 * may move the file between calls.
 */
#include "common/mirelgl/media/mgl_wave_format_audio_decoder.h"

#include <cstring>

#include "zsl/zsl_bytes.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLWaveFormAudioDecoder, "MirelGL::MGLWaveFormAudioDecoder")

namespace {

// Reads chunk heads from the file's position until one with the id; its
// size in size. Skipped chunks (and their pad byte) must lie in the file.
bool FindChunk(MSystem::SFileInterface* file, const char id[4], uint32_t& size) {
  uint64_t length = file->GetLength();
  for (;;) {
    uint8_t head[8];
    if (file->Read(head, sizeof(head)) != sizeof(head)) return false;
    size = zslLoad32(head + 4);
    if (std::memcmp(head, id, 4) == 0) return true;
    uint64_t position = file->GetPosition();
    uint64_t rest = length > position ? length - position : 0;
    if (size > rest) return false;
    // A 5-byte chunk takes up 6 bytes, but if only 5 are left in the file the skip is cut to 5.
    uint64_t skip = uint64_t{size} + (size & 1);  // a missing last pad byte is forgiven
    if (skip > rest) skip = rest;
    file->Seek(static_cast<int64_t>(position + skip), 0);
  }
}

}  // namespace

MGLWaveFormAudioDecoder::~MGLWaveFormAudioDecoder() { Close(); }

uint16_t MGLWaveFormAudioDecoder::FormatTag() const { return zslLoad16(m_fileFormat.GetData()); }
uint16_t MGLWaveFormAudioDecoder::Channels() const { return zslLoad16(m_fileFormat.GetData() + 2); }
uint32_t MGLWaveFormAudioDecoder::Frequency() const { return zslLoad32(m_fileFormat.GetData() + 4); }
uint16_t MGLWaveFormAudioDecoder::BitsPerSample() const { return zslLoad16(m_fileFormat.GetData() + 14); }

bool MGLWaveFormAudioDecoder::IsSupportedFileType(const char16_t* extension) {
  if (!extension) return false;
  const char16_t* wav = u"wav";
  for (int i = 0; i < 3; ++i) {
    char16_t c = extension[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    // A shorter string fails here at its terminator, so nothing behind it is read.
    if (c != wav[i]) return false;
  }
  return extension[3] == 0;
}

int32_t MGLWaveFormAudioDecoder::Open(const char16_t* path, MSystem::SEnvironmentInterface* opener) {
  if (!path) return 1;
  MSystem::SFileInterface* file =
      opener ? opener->OpenFile(path, kOpenFlags) : MSystem::OpenFile(path, kOpenFlags);
  if (!file) return 1;
  int32_t status = Create(file, true);
  // Create takes the file over only on success, so after a failure it still has to be deleted
  // here.
  if (status != 0) delete file;
  return status;
}

int32_t MGLWaveFormAudioDecoder::Create(MSystem::SFileInterface* file, bool takeOwnership) {
  if (!file) return 1;
  uint8_t riff[12];
  if (file->Read(riff, sizeof(riff)) != sizeof(riff)) return 1;
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return 1;
  uint32_t size;
  if (!FindChunk(file, "fmt ", size)) return 1;
  uint64_t position = file->GetPosition();
  uint64_t length = file->GetLength();
  if (position > length || size > length - position || size > kMaxFormatBytes) return 1;
  MSystem::SArray<uint8_t> format;
  // A 16-byte chunk, which has no extra size field, thus gets one that reads as zero, and the
  // loads up to byte 17 stay inside the array.
  format.SetLength(size > kMinFormatBytes ? size : kMinFormatBytes);
  std::memset(format.GetData(), 0, format.GetLength());
  if (size && file->Read(format.GetData(), size) != size) return 1;
  if (size & 1) file->Seek(1, 1);
  const uint8_t* f = format.GetData();
  uint16_t tag = zslLoad16(f);
  uint16_t bits = zslLoad16(f + 14);
  // A 40-byte chunk may declare at most 22 extra bytes, and one of 16 or 18 bytes none.
  if (zslLoad16(f + 16) > (size >= kMinFormatBytes ? size - kMinFormatBytes : 0)) return 1;
  if (zslLoad16(f + 2) == 0 || zslLoad32(f + 4) == 0) return 1;
  if (tag == MGLWaveACMDecodeStream::kTagPcm && bits != 8 && bits != 16 && bits != 24 && bits != 32) return 1;
  bool converting = tag != MGLWaveACMDecodeStream::kTagPcm;
  if (!FindChunk(file, "data", size)) return 1;
  if (converting && m_acm.Open(f, format.GetLength()) != 0) {
    // The file open before keeps its conversion.
    if (m_converting) m_acm.Open(m_fileFormat.GetData(), m_fileFormat.GetLength());
    return 1;
  }

  // The file already open may be passed in again and must then survive. No step from here on
  // returns a failure.
  if (m_ownsFile && m_file != file) delete m_file;
  m_file = file;
  m_ownsFile = takeOwnership;
  m_fileFormat.SetLength(format.GetLength());
  std::memcpy(m_fileFormat.GetData(), format.GetData(), format.GetLength());
  m_converting = converting;
  if (!converting) m_acm.Close();
  m_dataStart = file->GetPosition();
  uint64_t held = length > m_dataStart ? length - m_dataStart : 0;
  // A header size of 0xFFFFFFFF with 1000 bytes behind it gives 1000. The narrowing loses nothing,
  // since held is then no larger than size.
  m_dataSize = size < held ? size : static_cast<uint32_t>(held);
  m_readOffset = 0;
  m_block.SetLength(0);
  return 0;
}

int32_t MGLWaveFormAudioDecoder::Close() {
  m_acm.Close();
  // The ownership flag is cleared along with the pointer, so a second Close, such as the
  // destructor's, deletes nothing.
  if (m_ownsFile) delete m_file;
  m_file = nullptr;
  m_ownsFile = false;
  m_converting = false;
  m_fileFormat.FreeStorage();
  m_block.FreeStorage();
  m_dataStart = 0;
  m_dataSize = 0;
  m_readOffset = 0;
  return 0;
}

int32_t MGLWaveFormAudioDecoder::GetFormat(MGLSoundFormat* format) {
  if (!format || m_fileFormat.GetLength() == 0) return 1;
  format->format = MGLSoundFormat::formatLinearPCM;
  format->frequency = Frequency();
  format->channels = Channels();
  // Converted data are 16-bit whatever the file's own sample size is.
  format->bitsPerSample = m_converting ? 16 : BitsPerSample();
  return 0;
}

int32_t MGLWaveFormAudioDecoder::GetOptinalInfo(MGLAudioOptionalInfo* info) {
  if (info) std::memset(info, 0, sizeof(*info));
  return 0;
}

int64_t MGLWaveFormAudioDecoder::GetTotalLength() {
  if (m_fileFormat.GetLength() == 0) return 0;
  if (m_converting) return m_acm.GetDestSize(m_dataSize) / zslLoad16(m_acm.GetDestFormat() + 12);
  uint64_t bits = uint64_t{Channels()} * BitsPerSample();
  // The product is taken in 64 bits. For 16-bit stereo, 176400 bytes are 1411200 bits, and 32 bits
  // a frame make that 44100 frames.
  return bits ? static_cast<int64_t>(uint64_t{m_dataSize} * 8 / bits) : 0;
}

int32_t MGLWaveFormAudioDecoder::SeekPosition(int64_t frame) {
  if (!m_file || m_fileFormat.GetLength() == 0) return 1;
  int64_t total = GetTotalLength();
  if (frame > total) frame = total;
  if (frame < 0) frame = 0;
  if (m_converting) {
    uint64_t bytes = static_cast<uint64_t>(frame) * zslLoad16(m_acm.GetDestFormat() + 12);
    // For plain samples this rounds down to a whole block, so decoding resumes at or before the
    // frame asked for: with 100 frames a block, frame 250 starts at 200.
    uint32_t source = m_acm.GetSourceSize(bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes));
    m_readOffset = source < m_dataSize ? source : m_dataSize;
    // Bytes still queued on either side of the conversion belong to the old position and would
    // otherwise come out first.
    m_acm.Reset();
    m_block.SetLength(0);
  } else {
    uint64_t bits = uint64_t{Channels()} * BitsPerSample();
    if (bits == 0) return 1;
    m_readOffset = static_cast<uint32_t>(static_cast<uint64_t>(frame) * (bits / 8));
    if (m_readOffset > m_dataSize) m_readOffset = m_dataSize;
  }
  m_file->Seek(static_cast<int64_t>(m_dataStart + m_readOffset), 0);
  return 0;
}

uint32_t MGLWaveFormAudioDecoder::DecodeNext() {
  if (!m_file) return 0;
  if (m_converting) return DecodeConverted();
  // This cannot wrap: SeekPosition caps m_readOffset at m_dataSize, and each read asks for no more
  // than what is left.
  uint32_t left = m_dataSize - m_readOffset;
  uint32_t n = left < kBlockBytes ? left : kBlockBytes;
  m_block.SetLength(n);
  uint32_t read = n ? m_file->Read(m_block.GetData(), n) : 0;
  m_block.SetLength(read);
  m_readOffset += read;
  return read;
}

uint32_t MGLWaveFormAudioDecoder::DecodeConverted() {
  // The source bytes for one block of PCM; a format whose blocks are larger
  // than the block asks for more, a bounded number of times.
  uint32_t want = kBlockBytes;
  uint32_t source = m_acm.GetSourceSize(want);
  // Sixteen doublings take 16384 to 1073741824, which still fits in 32 bits. If even that holds no
  // whole block, nothing is read.
  for (int i = 0; source == 0 && i < 16; ++i) {
    want *= 2;
    source = m_acm.GetSourceSize(want);
  }
  uint32_t left = m_dataSize - m_readOffset;
  uint32_t n = source < left ? source : left;
  if (n) {
    MSystem::SArray<uint8_t> input;
    input.SetLength(n);
    std::memset(input.GetData(), 0, n);
    uint32_t read = m_file->Read(input.GetData(), n);
    m_readOffset += read;
    m_acm.Convert(input.GetData(), read);
  }
  // All the PCM waiting is handed out at once, so a block may be larger than kBlockBytes.
  uint32_t length = m_acm.GetOutputLength();
  m_block.SetLength(length);
  if (length) m_acm.ReadOutput(m_block.GetData(), length);
  return length;
}

uint32_t MGLWaveFormAudioDecoder::ReadDecodedBuffer(void* destination, uint32_t bytes, uint32_t offset) {
  uint32_t length = m_block.GetLength();
  // Testing the offset first keeps length - offset from wrapping. At offset 90 of a 100-byte
  // block, a request for 20 bytes gets 10.
  if (offset >= length || !destination) return 0;
  uint32_t n = bytes < length - offset ? bytes : length - offset;
  std::memcpy(destination, m_block.GetData() + offset, n);
  return n;
}

}  // namespace MirelGL
