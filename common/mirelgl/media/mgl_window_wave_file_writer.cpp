/*
 * Writes the headers with zero lengths and returns to fill them in once the sizes are known. The
 * calls must run Open or Create, PrepareAudio once, WriteAudio as often as needed, then Close,
 * which the destructor also calls. Sizes are derived from the file position, so nothing else may
 * move it between calls.
 */
#include "common/mirelgl/media/mgl_window_wave_file_writer.h"

#include <cstring>

#include "zsl/zsl_bytes.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLWindowWaveFileWriter, "MirelGL::MGLWindowWaveFileWriter")

namespace {

constexpr uint8_t kRiffHeader[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};

// Saturates instead of wrapping: a file shorter than 8 bytes would give a negative RIFF length,
// stored as 0.
uint32_t Clamp32(int64_t n) {
  if (n < 0) return 0;
  return n > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

}  // namespace

MGLWindowWaveFileWriter::~MGLWindowWaveFileWriter() { Close(); }

int32_t MGLWindowWaveFileWriter::Open(const char16_t* path) {
  if (!path) return 1;
  // The new file is opened before Start closes the current one, so a path that fails leaves the
  // current file open and usable.
  MSystem::SFileInterface* file = MSystem::OpenFile(path, kOpenFlags);
  if (!file) return 1;
  return Start(file);
}

int32_t MGLWindowWaveFileWriter::Create(MSystem::SFileInterface* file) {
  if (!file) return 1;
  return Start(file);
}

int32_t MGLWindowWaveFileWriter::Start(MSystem::SFileInterface* file) {
  // Without this, Close would delete the very object that is written to next.
  if (file == m_pFile) m_ownFile = false;  // the same object again: finished, not released
  Close();
  if (file->Write(kRiffHeader, sizeof(kRiffHeader)) != sizeof(kRiffHeader)) {
    delete file;
    return 1;
  }
  m_pFile = file;
  m_ownFile = true;
  m_prepared = false;
  m_chunkOpen = false;
  m_posChunkData = 0;
  std::memset(m_format, 0, sizeof(m_format));
  return 0;
}

int32_t MGLWindowWaveFileWriter::Close() {
  if (!m_pFile) return 0;
  // Must come first: CloseChunk takes the current position as the end of the chunk, and the seeks
  // below move it.
  CloseChunk();
  const uint64_t end = m_pFile->GetPosition();
  uint8_t length[4];
  // For 1000 data bytes the file is 44 + 1000 = 1044 bytes long and the stored length is 1036.
  zslStore32(length, Clamp32(static_cast<int64_t>(m_pFile->GetLength()) - 8));
  m_pFile->Seek(4, 0);
  m_pFile->Write(length, sizeof(length));
  m_pFile->Seek(static_cast<int64_t>(end), 0);
  if (m_ownFile) delete m_pFile;
  m_pFile = nullptr;
  m_ownFile = false;
  m_prepared = false;
  return 0;
}

int32_t MGLWindowWaveFileWriter::OpenChunk(const char id[4]) {
  uint8_t head[8] = {};
  std::memcpy(head, id, 4);
  if (m_pFile->Write(head, sizeof(head)) != sizeof(head)) return 1;
  m_chunkOpen = true;
  // Remembers where the content begins; the length field is the 4 bytes before it. For the data
  // chunk, whose header starts at 36, that means content at 44 and length at 40.
  m_posChunkData = static_cast<int64_t>(m_pFile->GetPosition());
  return 0;
}

void MGLWindowWaveFileWriter::CloseChunk() {
  if (!m_chunkOpen) return;
  const int64_t end = static_cast<int64_t>(m_pFile->GetPosition());
  uint8_t length[4];
  zslStore32(length, Clamp32(end - m_posChunkData));
  m_pFile->Seek(m_posChunkData - 4, 0);
  m_pFile->Write(length, sizeof(length));
  // Returns to the end so that the next chunk follows this one instead of overwriting it.
  m_pFile->Seek(end, 0);
  m_chunkOpen = false;
}

int32_t MGLWindowWaveFileWriter::PrepareAudio(const MGLSoundFormat& format, int64_t, const MGLMediaOptionalInfo*) {
  if (!m_pFile || m_prepared) return 1;
  if (OpenChunk("fmt ") != 0) return 1;
  const uint16_t channels = static_cast<uint16_t>(format.channels);
  const uint16_t bits = static_cast<uint16_t>(format.bitsPerSample);
  // Signed division of the 16-bit product, as the format block stores it.
  const uint16_t blockAlign = static_cast<uint16_t>(static_cast<int32_t>(channels) * bits / 8);
  zslStore16(m_format, kTagPcm);
  zslStore16(m_format + 2, channels);
  zslStore32(m_format + 4, format.frequency);
  zslStore32(m_format + 8, uint32_t{blockAlign} * format.frequency);
  zslStore16(m_format + 12, blockAlign);
  zslStore16(m_format + 14, bits);
  if (m_pFile->Write(m_format, sizeof(m_format)) != sizeof(m_format)) return 1;
  // The format chunk has to be closed before the next one opens, because m_posChunkData tracks a
  // single chunk.
  CloseChunk();
  if (OpenChunk("data") != 0) return 1;
  m_prepared = true;
  return 0;
}

uint32_t MGLWindowWaveFileWriter::WriteAudio(const void* buffer, uint32_t frames) {
  if (!m_pFile || !m_prepared || !buffer) return 0;
  const uint32_t blockAlign = zslLoad16(m_format + 12);
  // Sizes under one byte a frame, such as 4-bit mono (4 / 8 = 0), are refused here, before the
  // divisions below.
  if (blockAlign == 0) return 0;
  // Only whole frames that keep the data within kMaxDataBytes.
  const int64_t written = static_cast<int64_t>(m_pFile->GetPosition()) - m_posChunkData;
  const uint64_t used = written <= 0 ? 0 : static_cast<uint64_t>(written);
  const uint64_t room = used < kMaxDataBytes ? kMaxDataBytes - used : 0;
  uint64_t n = frames;
  // In an empty data chunk with 4-byte frames, room is 4294967259 bytes, so at most 1073741814
  // frames go in. Staying within room also makes the 32-bit cast below exact.
  if (n > room / blockAlign) n = room / blockAlign;
  if (n == 0) return 0;
  const uint32_t bytes = m_pFile->Write(buffer, static_cast<uint32_t>(n * blockAlign));
  // A short write counts its complete frames: 10 bytes of 4-byte frames are reported as 2.
  return bytes / blockAlign;
}

}  // namespace MirelGL
