/*
 * Reads an MZI movie as separate picture and sound streams over one movie file player. The player
 * hands its PCM to OutputSound, which fills the queue that ReadAudio empties, while frames are
 * taken straight from the player's current image. Delivery stays off until the first ReadAudio
 * sets m_bAudioUsed. Both faces share one position, so SeekFrame moves the sound as well. Close,
 * which Open runs first, empties the queue and resets the flags.
 */
#include "common/mirelgl/media/mgl_mzi_media_input_stream.h"

#include "kolmo/mgl_media_optional_info.h"
#include "kolmo/zri_tag_list.h"

namespace MirelGL {

ZSLObject* mglCreateMZIMediaInputStream() {
  auto* stream = new MGLMZIMediaInputStream;
  return stream ? static_cast<ZSLObject*>(static_cast<MGLAudioInputStream*>(stream)) : nullptr;
}

ZSLRuntimeClass MGLMZIMediaInputStream::m_RuntimeClass = {"MirelGL::MGLMZIMediaInputStream",
                                                          &MGLAudioInputStream::m_RuntimeClass,
                                                          &mglCreateMZIMediaInputStream};
const ZSLRuntimeClass* MGLMZIMediaInputStream::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLMZIMediaInputStream::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
bool MGLMZIMediaInputStream::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MGLVideoInputStream::m_RuntimeClass.IsDerivedFrom(rc) ||
         Kolmo::MGLMovieFilePlayer::m_RuntimeClass.IsDerivedFrom(rc);
}
// The inner cast picks the face whose ZSLObject part is returned. Audio is tested first, so a base
// class shared by the faces resolves to the audio part.
ZSLObject* MGLMZIMediaInputStream::DynamicCast(const ZSLRuntimeClass* rc) {
  if (m_RuntimeClass.IsDerivedFrom(rc)) return static_cast<ZSLObject*>(static_cast<MGLAudioInputStream*>(this));
  if (MGLVideoInputStream::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<MGLVideoInputStream*>(this));
  if (Kolmo::MGLMovieFilePlayer::m_RuntimeClass.IsDerivedFrom(rc))
    return static_cast<ZSLObject*>(static_cast<Kolmo::MGLMovieFilePlayer*>(this));
  return nullptr;
}

MGLMZIMediaInputStream::MGLMZIMediaInputStream() = default;

MGLMZIMediaInputStream::~MGLMZIMediaInputStream() { Close(); }

int32_t MGLMZIMediaInputStream::Open(const char16_t* path) {
  if (!path) return 1;
  MSystem::SFileInterface* file = MSystem::OpenFile(path, kOpenFlags);
  if (!file) return 1;
  const int32_t result = Open(file);
  if (result != 0) delete file;
  return result;
}

int32_t MGLMZIMediaInputStream::Open(MSystem::SFileInterface* file) {
  Close();
  if (Kolmo::MGLMovieFilePlayer::Open(file, true) != 0) return 1;
  // Sound is queued only once the audio face is read (StartDelivery).
  return 0;
}

// Delivery is stopped before the queue is cleared, so that no late PCM lands in the emptied queue,
// and the movie file is closed after that. m_bAudioUsed is reset too, so the next movie again
// waits for a ReadAudio.
int32_t MGLMZIMediaInputStream::Close() {
  if (m_bSoundOpen) {
    StopSound();
    m_bSoundOpen = false;
  }
  m_bAudioUsed = false;
  m_queue.Clear();
  Kolmo::MGLMovieFilePlayer::Close();
  m_bSoundOpen = false;
  return 0;
}

// The flag is raised before StartSound because OutputSound discards PCM while it is false. Later
// calls return at once, which lets ReadAudio call this on each read.
void MGLMZIMediaInputStream::StartDelivery() {
  if (m_bAudioUsed) return;
  m_bAudioUsed = true;
  if (m_bSoundOpen && HasSound()) StartSound();
}

// ---------------------------------------------------------------------------
// Audio face

int32_t MGLMZIMediaInputStream::GetAudioFormat(MGLSoundFormat* format) {
  if (!m_bSoundOpen) return 1;
  if (format) *format = m_format;
  return 0;
}

int32_t MGLMZIMediaInputStream::GetAudioOptionalInfo(MGLMediaOptionalInfo* info) {
  if (info) info->m_nFlags = 0;
  return 0;
}

uint64_t MGLMZIMediaInputStream::GetAudioLength() {
  const Kolmo::MGLMediaFile& media = GetMediaFile();
  return (media.readFlags & Kolmo::MGLMediaFile::readSoundInfo) ? media.soundInfo.sampleCount : 0;
}

uint32_t MGLMZIMediaInputStream::ReadAudio(void* buffer, uint32_t frames) {
  const uint32_t frameBytes = FrameBytes();
  if (!m_bSoundOpen || frameBytes == 0 || !buffer) return 0;
  StartDelivery();
  // The product is formed in 64 bits and then capped to whole frames that fit 32 bits: with 4-byte
  // frames the limit is 4294967292 bytes. The result counts the whole frames the queue gave, which
  // can be fewer than asked.
  uint64_t bytes = uint64_t{frames} * frameBytes;
  if (bytes > 0xFFFFFFFFu) bytes = 0xFFFFFFFFu / frameBytes * frameBytes;
  return m_queue.Read(buffer, static_cast<uint32_t>(bytes)) / frameBytes;
}

// Refuses every position: sound has none of its own here and follows SeekFrame.
int32_t MGLMZIMediaInputStream::SeekAudio(uint64_t) { return 1; }

// ---------------------------------------------------------------------------
// Video face

int32_t MGLMZIMediaInputStream::GetImageFormat(MGLImageInfo* info) {
  MGLImageObject* image = GetCurrentImage();
  if (!image || !info) return 1;
  return image->GetImageInfo(info);
}

int32_t MGLMZIMediaInputStream::GetVideoOptionalInfo(MGLMediaOptionalInfo* info) {
  if (!info) return 1;
  info->m_nFlags = 0;
  const Kolmo::MGLMediaFile& media = GetMediaFile();
  if (!(media.readFlags & Kolmo::MGLMediaFile::readDescription)) return 0;
  ZRITagList tags;
  tags.ParseText(media.description.GetString());
  // A negative loop point leaves its field and flag alone, while 0 counts as present.
  const int64_t start = tags.GetRewindPoint(0);
  if (start >= 0) {
    info->m_nLoopStart = start;
    info->m_nFlags |= MGLMediaOptionalInfo::flagLoopStart;
  }
  const int64_t end = tags.GetEndLoopPoint();
  if (end >= 0) {
    info->m_nLoopEnd = end;
    info->m_nFlags |= MGLMediaOptionalInfo::flagLoopEnd;
  }
  static constexpr struct {
    int32_t tag;
    uint64_t flag;
    MSystem::SString MGLMediaOptionalInfo::*text;
  } kTexts[] = {
      {zriTagTitle, MGLMediaOptionalInfo::flagTitle, &MGLMediaOptionalInfo::m_strTitle},
      {zriTagVocalPlayer, MGLMediaOptionalInfo::flagVocalPlayer, &MGLMediaOptionalInfo::m_strPlayer},
      {zriTagComposer, MGLMediaOptionalInfo::flagComposer, &MGLMediaOptionalInfo::m_strComposer},
      {zriTagArranger, MGLMediaOptionalInfo::flagArranger, &MGLMediaOptionalInfo::m_strArranger},
  };
  for (const auto& row : kTexts) {
    // A missing tag leaves the caller's old text in place, so readers must go by m_nFlags.
    if (const MSystem::SString* value = tags.FindValue(row.tag)) {
      info->*row.text = *value;
      info->m_nFlags |= row.flag;
    }
  }
  return 0;
}

uint64_t MGLMZIMediaInputStream::GetVideoLength() { return GetFrameCount(); }

uint64_t MGLMZIMediaInputStream::GetVideoDuration() { return GetTotalTime(); }

int32_t MGLMZIMediaInputStream::ReadFrame(const MGLImageInfo& info, void* pixels) {
  MGLImageObject* image = GetCurrentImage();
  if (!image || !pixels) return 1;
  const int32_t result = image->ReadFrameBuffer(info, pixels, image->GetSelectedFrame(nullptr), 0);
  // Advancing comes after the copy, so the caller gets the frame that was current on entry. It
  // also runs when the copy failed.
  AdvanceFrames(0);
  return result;
}

int32_t MGLMZIMediaInputStream::SeekFrame(uint64_t frame) {
  // Sound queued for the old position is thrown away before the move, with delivery stopped first
  // so that it cannot refill the queue.
  if (m_bSoundOpen) {
    StopSound();
    m_queue.Clear();
  }
  const int32_t result = Kolmo::MGLMovieFilePlayer::SeekFrame(frame);
  // Delivery resumes from the new frame once the audio face is in use.
  if (m_bSoundOpen && HasSound() && m_bAudioUsed) StartSound();
  return result == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------
// Movie player hooks

bool MGLMZIMediaInputStream::OpenSound(uint32_t channels, uint32_t frequency, uint32_t bits) {
  // Frame size and queue cap both derive from this format: 48000 Hz, 2 channels and 16 bits give 4
  // bytes a frame and a cap of 1920000 bytes.
  m_format = MGLSoundFormat{MGLSoundFormat::formatLinearPCM, frequency, channels, bits};
  m_bSoundOpen = true;
  m_queue.Clear();
  return true;
}

void MGLMZIMediaInputStream::CloseSound() { m_queue.Clear(); }

void MGLMZIMediaInputStream::OutputSound(const void* pcm, uint32_t bytes) {
  if (!m_bAudioUsed || !pcm || bytes == 0) return;
  m_queue.Write(pcm, bytes);
  // Sound nobody reads is dropped, oldest first, past the cap.
  const uint64_t cap = uint64_t{kMaxQueuedSeconds} * m_format.frequency * FrameBytes();
  const uint32_t queued = m_queue.GetQueuedBytes();
  if (queued <= cap) return;
  // The excess is rounded up to whole frames, since dropping part of one would shift the channels
  // for later reads. With 4-byte frames, an excess of 6 bytes drops 8.
  uint64_t drop = queued - cap;
  if (const uint32_t frameBytes = FrameBytes()) drop = (drop + frameBytes - 1) / frameBytes * frameBytes;
  uint8_t scrap[4096];
  while (drop > 0) {
    const uint32_t n = drop < sizeof(scrap) ? static_cast<uint32_t>(drop) : sizeof(scrap);
    const uint32_t got = m_queue.Read(scrap, n);
    // An empty read must end the loop, because drop would no longer shrink.
    if (got == 0) break;
    drop -= got;
  }
}

}  // namespace MirelGL
