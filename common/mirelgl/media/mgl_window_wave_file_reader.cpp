/*
 * Turns the decoder's byte blocks into reads counted in sample frames. ReadAudio serves from
 * m_queue and calls the decoder when less than one whole frame is left there. Opening, closing and
 * seeking clear the queue first, because its bytes belong to the old position. Format, tags and
 * length come from the decoder.
 */
#include "common/mirelgl/media/mgl_window_wave_file_reader.h"

#include <cstdint>

#include "kolmo/mgl_audio_decoder_stream.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLWindowWaveFileReader, "MirelGL::MGLWindowWaveFileReader")

// A new file starts with an empty queue: bytes of the previous one are
// never handed out as the new file's.
int32_t MGLWindowWaveFileReader::Open(const char16_t* path) {
  m_queue.Clear();
  return m_decoder.Open(path, nullptr);
}

int32_t MGLWindowWaveFileReader::Create(MSystem::SFileInterface* file, bool takeOwnership) {
  m_queue.Clear();
  return m_decoder.Create(file, takeOwnership);
}

int32_t MGLWindowWaveFileReader::Close() {
  m_queue.Clear();
  return m_decoder.Close();
}

int32_t MGLWindowWaveFileReader::GetAudioFormat(MGLSoundFormat* format) { return m_decoder.GetFormat(format); }

int32_t MGLWindowWaveFileReader::GetAudioOptionalInfo(MGLMediaOptionalInfo* info) {
  MGLAudioOptionalInfo tags = {};
  // The decoder's status takes precedence: a null info is reported as 1 only once the tags have
  // been obtained.
  if (int32_t status = m_decoder.GetOptinalInfo(&tags); status != 0) return status;
  if (!info) return 1;
  CopyAudioOptionalInfo(tags, info);
  return 0;
}

uint64_t MGLWindowWaveFileReader::GetAudioLength() {
  int64_t length = m_decoder.GetTotalLength();
  // A negative length must not reach the cast, where -1 would become an enormous unsigned count.
  return length > 0 ? static_cast<uint64_t>(length) : 0;
}

uint32_t MGLWindowWaveFileReader::ReadAudio(void* buffer, uint32_t frames) {
  MGLSoundFormat format;
  if (!buffer || m_decoder.GetFormat(&format) != 0) return 0;
  const uint64_t frameBytes = format.GetFrameBytes();
  if (frameBytes == 0 || frameBytes > 0xFFFFFFFFu) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t delivered = 0;
  uint32_t remaining = frames;
  while (remaining > 0) {
    // With 6-byte frames a block of 16384 bytes gives 2730 frames and leaves 4 bytes. The next
    // block is appended behind them, making 16388 bytes, or 2731 frames with 2 bytes left.
    const uint64_t whole = m_queue.GetQueuedBytes() / frameBytes;
    if (whole > 0) {
      const uint64_t take = whole < remaining ? whole : remaining;
      const uint32_t bytes = m_queue.Read(out, static_cast<uint32_t>(take * frameBytes));
      const uint32_t got = static_cast<uint32_t>(bytes / frameBytes);
      delivered += got;
      remaining -= got;
      out += bytes;
      continue;
    }
    // No further data ends the loop, so the caller gets fewer frames than requested, possibly 0.
    const uint32_t size = m_decoder.DecodeNext();
    if (size == 0) break;
    uint8_t* space = m_queue.PutBuffer(size);
    if (!space) break;
    // Commits the count actually copied, which may differ from the size announced.
    m_queue.CommitBuffer(m_decoder.ReadDecodedBuffer(space, size, 0));
  }
  return delivered;
}

int32_t MGLWindowWaveFileReader::SeekAudio(uint64_t frame) {
  m_queue.Clear();
  const uint64_t last = static_cast<uint64_t>(INT64_MAX);
  // Limited before the cast, as a frame number above INT64_MAX would turn negative.
  return m_decoder.SeekPosition(static_cast<int64_t>(frame < last ? frame : last));
}

}  // namespace MirelGL
