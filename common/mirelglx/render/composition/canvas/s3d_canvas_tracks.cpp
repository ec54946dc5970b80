// The canvas audio and movie tracks.
#include "common/mirelglx/render/composition/canvas/s3d_canvas_tracks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/media/mgl_media_player.h"
#include "common/mirelgl/media/mgl_media_player_interface.h"
#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_container.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_controller_class.h"
#include "common/mirelglx/render/s3d_limits.h"
#include "kolmo/mgl_media_streams.h"
#include "kolmo/mgl_video_input_stream.h"

namespace MirelGL {

// Plays media as canvas tracks: sound through an audio output, movies as frame images with their
// sound, and whole compositions rendered into an image. The media callbacks drive each track:
// opening resolves the source name, starting sets the position, and each sync step brings the
// track to the timeline's seconds. The movie track builds on the audio track and shares its
// player, output and sample queues. The composition track keeps a scene, camera and render targets
// of its own and draws the image last rendered until a step asks for a new one.
CANVAS_CONTROLLER_CLASS(S3DCanvasAudioTrackController, "MirelGL::S3DCanvasAudioTrackController",
                        []() -> ZSLObject* {
                          // The upcast goes through the Controller base, so the ZSLObject handed
                          // out is the controller side of the track.
                          return static_cast<S3DSceneComposer::Controller*>(new S3DCanvasAudioTrackController);
                        })
CANVAS_CONTROLLER_CLASS(S3DCanvasMovieTrackController, "MirelGL::S3DCanvasMovieTrackController",
                        []() -> ZSLObject* {
                          return static_cast<S3DSceneComposer::Controller*>(new S3DCanvasMovieTrackController);
                        })

namespace {

// A controller without an owner serializer has no composer to ask, so the owner is tested first.
// Callers take null as "no names can be resolved now".
S3DSceneComposer* ComposerOf(S3DSceneComposer::Controller& c) {
  return c.GetOwnerSerializer() ? c.GetComposer() : nullptr;
}

}  // namespace

// ---- S3DCanvasAudioTrackController ----

const PROPERTY_DESCRIPTOR S3DCanvasAudioTrackController::kProperties[kPropertyCount] = {
    {u"volume", typeScalar, attrCategory1 | attrUIScalarSlider, u"音量", nullptr, 0.0, 1.0},
    {u"pan", typeScalar, attrCategory1 | attrUIScalarSlider, u"パン", nullptr, -1.0, 1.0},
    {u"pitch", typeScalar, attrCategory1 | attrUIScalarSlider, u"ピッチ", u"再生速度比", 0.125, 8.0},
};

S3DCanvasAudioTrackController::S3DCanvasAudioTrackController(const char16_t* keyword)
    : S3DCanvasBasicMediaController(keyword ? keyword : u"audio_track") {
  // The rows go in after those of the base class and in table order; the prop indices the
  // accessors switch on rely on that order, so a new row belongs at the end with its index.
  for (const PROPERTY_DESCRIPTOR& row : kProperties) AddProperty(row);
}

S3DCanvasAudioTrackController::~S3DCanvasAudioTrackController() {
  CloseAudio();
  m_samples.Clear();
  m_resampled.Clear();
}

double S3DCanvasAudioTrackController::GetScalar(uint32_t index) {
  switch (index) {
    case propVolume: return m_fpVolume;
    case propPan: return m_fpPan;
    case propPitch: return m_fpSpeed;
    default: return S3DCanvasBasicMediaController::GetScalar(index);
  }
}

// Infinite and NaN values are dropped and the old value stays. Volume and pan reach the output at
// the next ApplyVolume, the pitch at the next Fill.
void S3DCanvasAudioTrackController::SetScalar(uint32_t index, double value) {
  if (!SceneLimits::Finite(value)) return;
  switch (index) {
    case propVolume: m_fpVolume = value; break;
    case propPan: m_fpPan = value; break;
    // Stored as given: the resampler holds it to its own range.
    case propPitch: m_fpSpeed = value; break;
    default: S3DCanvasBasicMediaController::SetScalar(index, value); break;
  }
}

bool S3DCanvasAudioTrackController::IsPropertyEnabled(uint32_t index) {
  // The 2D placement means nothing to a track that draws nothing.
  return index > propTransparency && Controller::IsPropertyEnabled(index);
}

// True says the property has a choice list, even when no composer is there to fill it; the list
// then stays as the caller passed it.
bool S3DCanvasAudioTrackController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != propMediaSource) return false;
  if (S3DSceneComposer* composer = ComposerOf(*this))
    composer->GetAssets().EnumNamesOfClass(out, &MGLAudioPlayerInterface::m_RuntimeClass);
  return true;
}

void S3DCanvasAudioTrackController::DrawContent(MGLDrawImageParamList&) {}

// Takes ownership of the player. The stream belongs to the old player, so it is given back before
// that player is deleted; the caller fetches the new stream itself.
void S3DCanvasAudioTrackController::ReplacePlayer(MGLAudioPlayerInterface* player) {
  if (m_pPlayer && m_pAudioStream) m_pPlayer->ReleaseAudioStream(m_pAudioStream);
  m_pAudioStream = nullptr;
  delete m_pPlayer;
  m_pPlayer = player;
}

// Keeps the player and its stream, so StartMedia can open the output again after a stop without
// OpenMedia.
void S3DCanvasAudioTrackController::CloseOutput() {
  if (m_bOutputOpen) m_output.Close();
  m_bOutputOpen = false;
  m_bStarted = false;
  // Both queues: speed-changed bytes of before a stop are never played.
  m_samples.Clear();
  m_resampled.Clear();
}

void S3DCanvasAudioTrackController::CloseAudio() {
  ReplacePlayer(nullptr);
  CloseOutput();
}

// The track plays a clone and owns it, so seeking and deleting act on the clone and not on the
// asset. An empty name, a missing composer or an unknown asset leaves the track closed and silent.
void S3DCanvasAudioTrackController::OpenMedia() {
  CloseAudio();
  S3DSceneComposer* composer = ComposerOf(*this);
  if (m_strMediaSource.IsEmpty() || !composer) return;
  MGLAudioPlayer* resource = composer->GetAssets().GetAudio(m_strMediaSource.GetString());
  MGLAudioPlayerInterface* clone = resource ? resource->ClonePlayer() : nullptr;
  if (!clone) return;
  m_pPlayer = clone;
  m_pAudioStream = clone->GetAudioStream();
  SetSeekMaximum();
}

// The length is in samples, so 480000 samples at 48000 Hz give a maximum of 10 seconds. Without a
// player or a frequency it is 0, which GetPropertyRange reads as "length unknown".
void S3DCanvasAudioTrackController::SetSeekMaximum() {
  const uint32_t frequency = m_pPlayer ? m_pPlayer->GetSampleFrequency() : 0;
  m_fpSeekMaximum = frequency ? static_cast<double>(m_pPlayer->GetTotalLength()) / frequency : 0.0;
}

// The base class fills the range first; its maximum for the seek position is replaced only once a
// media length is known. The answer stays the base's.
bool S3DCanvasAudioTrackController::GetPropertyRange(uint32_t index, double& minimum, double& maximum) {
  const bool slider = S3DCanvasBasicMediaController::GetPropertyRange(index, minimum, maximum);
  if (index == propSeekPos && m_fpSeekMaximum > 0.0) maximum = m_fpSeekMaximum;
  return slider;
}

// Rounds to the nearest millisecond: 1.2346 s gives 1235. The upper bound is tested before the
// cast because converting a double outside the int64_t range is undefined; infinity ends there as
// well.
int64_t S3DCanvasAudioTrackController::SecondsToMilliSec(double seconds) {
  const double ms = std::round(seconds * 1000.0);
  if (!(ms > 0.0)) return 0;  // negative, zero or NaN
  return ms >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(ms);
}

void S3DCanvasAudioTrackController::StartMedia(double seconds) {
  // A start begins a new stream: an output still open from a start before
  // is closed and nothing queued for it is played.
  if (m_bOutputOpen) m_output.Close();
  m_bOutputOpen = false;
  m_samples.Clear();
  m_resampled.Clear();
  if (!m_pAudioStream || m_pAudioStream->GetAudioFormat(&m_format) != 0) return;
  m_bOutputOpen = m_output.Open(&m_format) == 0;
  m_output.PrepareStream(0);
  // The decode position is set from the same milliseconds the seek uses. At 48000 Hz a start at
  // 2.0 s gives 96000, and the Fill to 2.1 s below then asks for the 4800 frames up to 100800.
  m_nDecoded = m_format.MilliSecToSamples(SecondsToMilliSec(seconds));
  m_pAudioStream->SeekAudio(m_nDecoded);
  ApplyVolume();
  m_output.Play(0);
  Fill(seconds + 0.1);
}

// A track without an audio stream, such as a silent movie, leaves the output untouched.
void S3DCanvasAudioTrackController::PauseMedia() {
  if (m_pAudioStream) m_output.Pause();
}

void S3DCanvasAudioTrackController::ResumeMedia() {
  if (m_pAudioStream) m_output.Restart();
}

void S3DCanvasAudioTrackController::StopMedia() { CloseOutput(); }

// Runs at each step: volume and pan changed while playing are heard from here on, and decoding is
// kept 0.2 s ahead of the timeline.
void S3DCanvasAudioTrackController::SyncMedia(double seconds) {
  if (!m_bOutputOpen || !m_pAudioStream) return;
  ApplyVolume();
  Fill(seconds + 0.2);
}

// The length of the source audio at its own rate; the pitch does not enter. The format is read
// afresh into a local, so m_format, which describes the open output, is left alone.
double S3DCanvasAudioTrackController::GetMediaLength() {
  MGLSoundFormat format{0, 0, 0, 0};
  if (!m_pAudioStream || m_pAudioStream->GetAudioFormat(&format) != 0 || format.frequency == 0) return 0.0;
  return static_cast<double>(m_pAudioStream->GetAudioLength()) / format.frequency;
}

// Pan lowers the far side and leaves the near one at full volume. Volume 0.8 with pan 0.5 gives
// left 0.8 * 0.5 = 0.4 and right 0.8, since 1.5 is held to 1; at pan 0 both sides get the whole
// volume.
void S3DCanvasAudioTrackController::GetChannelVolumes(float& left, float& right) const {
  left = static_cast<float>(m_fpVolume * std::min(1.0, std::max(0.0, 1.0 - m_fpPan)));
  right = static_cast<float>(m_fpVolume * std::min(1.0, std::max(0.0, 1.0 + m_fpPan)));
}

void S3DCanvasAudioTrackController::ApplyVolume() {
  float volumes[2];
  GetChannelVolumes(volumes[0], volumes[1]);
  m_output.SetVolume(volumes, 2);
}

// Decodes up to the given timeline position and passes on what is queued. m_nDecoded counts frames
// of the source, before any change of speed, so it compares directly with the target.
void S3DCanvasAudioTrackController::Fill(double seconds) {
  if (!m_bOutputOpen || !m_pAudioStream) return;
  const uint64_t frameBytes = m_format.GetFrameBytes();
  const uint64_t target = m_format.MilliSecToSamples(SecondsToMilliSec(seconds));
  // The timeline jumped (a jump while playing keeps the track started):
  // more than a second off, the stream seeks to where the step's position
  // is instead of playing the gap or running ahead; what was queued before
  // the jump is dropped.
  const uint64_t second = m_format.MilliSecToSamples(1000);
  // A second of the output's time: at a pitch above 1 the timeline moves
  // that many seconds of the audio per second played, which is no jump.
  const double pitch = ResamplingPitch(m_fpSpeed);
  const uint64_t heard = pitch > 1.0 ? m_format.MilliSecToSamples(static_cast<int64_t>(1000.0 * pitch)) : second;
  // The sums stand on the side that grows, since a difference of unsigned counts would wrap. At
  // 48000 Hz and pitch 1, a target of 480000 with 96000 decoded is past 96000 + 48000 and seeks;
  // at pitch 2 the allowance is 96000 frames.
  if (target > m_nDecoded + heard || m_nDecoded > target + heard) {
    const uint64_t lead = m_format.MilliSecToSamples(kResyncLeadMs);
    // Decoding resumes a little before the target, so this same fill already has frames to read. A
    // target inside the lead starts at 0 instead of wrapping below it.
    m_nDecoded = target > lead ? target - lead : 0;
    m_samples.Clear();
    m_resampled.Clear();
    m_pAudioStream->SeekAudio(m_nDecoded);
  }
  // An output that stopped taking bytes: decoding waits once about a
  // second is queued (memory holds a short stretch); a timeline that runs
  // on meanwhile is met by the seek above once it is a second ahead.
  const uint64_t queueLimit = std::min<uint64_t>(second * frameBytes, kMaxFillBytes);
  if (target > m_nDecoded && frameBytes > 0 && m_samples.GetQueuedBytes() < queueLimit) {
    // One block at most kMaxFillBytes: the rest follows at the next fills.
    const uint64_t n = std::min(target - m_nDecoded, uint64_t{kMaxFillBytes} / frameBytes);
    const uint32_t bytes = static_cast<uint32_t>(n * frameBytes);
    uint32_t got = 0;
    if (unsigned char* block = m_samples.PutBuffer(bytes)) {
      got = m_pAudioStream->ReadAudio(block, static_cast<uint32_t>(n));
      // The reader's answer is held to the frames asked for, so the commit cannot exceed the
      // reserved block. A short read advances the position by what came, and the next fill goes on
      // from there.
      got = static_cast<uint32_t>(std::min<uint64_t>(got, n));
      m_samples.CommitBuffer(static_cast<uint32_t>(got * frameBytes));
      m_nDecoded += got;
    }
    if (got == 0) {
      // The end of the audio: silence, so the output never starves.
      if (unsigned char* block = m_samples.PutBuffer(bytes)) {
        std::memset(block, 0, bytes);
        m_samples.CommitBuffer(bytes);
      }
      // The position moves on although nothing was read, so the silence keeps pace with the
      // timeline and the jump test above does not fire after the end of the audio.
      m_nDecoded += n;
    }
  }
  WriteQueued();
}

// Answers 0 for "play unchanged": for a pitch that is not finite, not positive or within 0.001 of
// 1, such as 1.0005. Other values are held to kMinPitch and kMaxPitch. Test the result for 0
// before dividing by it.
double S3DCanvasAudioTrackController::ResamplingPitch(double pitch) {
  if (!std::isfinite(pitch) || !(pitch > 0.0) || std::fabs(pitch - 1.0) < 0.001) return 0.0;
  return std::min(kMaxPitch, std::max(kMinPitch, pitch));
}

// Output frames for a block of input, rounded down: 1000 frames give 500 at pitch 2 and 2000 at
// pitch 0.5. The pitch must not be 0. Buffer size and loop count both come from here, so they
// agree.
uint64_t S3DCanvasAudioTrackController::ResampledFrames(uint64_t frames, double pitch) {
  return static_cast<uint64_t>(static_cast<double>(frames) / pitch);
}

// Interpolates linearly between neighbouring frames, with positions in 1/256 of a frame. At pitch
// 1.5 the step is 384: output frame 1 lies at 384, which is input frame 1 with weight 128, halfway
// to frame 2; output frame 2 lies at 768, exactly input frame 3. Needs at least one input frame
// and room for ResampledFrames frames in out.
void S3DCanvasAudioTrackController::Resample16(const int16_t* in, uint64_t frames, uint32_t channels, double pitch,
                                               int16_t* out) {
  const uint64_t m = ResampledFrames(frames, pitch);
  const double step = pitch * 256.0;
  for (uint64_t f = 0; f < m; ++f, out += channels) {
    const uint64_t q = static_cast<uint64_t>(static_cast<double>(f) * step);
    const uint64_t i = q >> 8;
    const int32_t w = static_cast<int32_t>(q & 0xFF);
    if (i + 1 < frames) {
      const int16_t* a = in + i * channels;
      const int16_t* b = a + channels;
      for (uint32_t c = 0; c < channels; ++c) out[c] = static_cast<int16_t>(a[c] + (w * (b[c] - a[c])) / 256);
    } else {
      // No following frame to blend with: the last one is repeated, so nothing past the block is
      // read.
      std::memcpy(out, in + (frames - 1) * channels, channels * sizeof(int16_t));
    }
  }
}

void S3DCanvasAudioTrackController::WriteQueued() {
  // Resampled bytes the output refused before go first: nothing decoded
  // later overtakes them, whatever the pitch is now.
  WriteResampled();
  // The output is still full. The decoded samples wait, which lets m_samples grow up to the limit
  // at which Fill stops decoding.
  if (m_resampled.GetQueuedBytes() != 0) return;
  uint32_t n = m_samples.GetQueuedBytes();
  if (n == 0) return;
  unsigned char* bytes = m_samples.PeekContiguous(n);
  const double pitch = ResamplingPitch(m_fpSpeed);
  if (!bytes || pitch == 0.0 || m_format.bitsPerSample != 16 || m_format.channels == 0) {
    // What the output did not take stays queued.
    m_samples.ConsumeBuffer(static_cast<int32_t>(m_output.Write(bytes, n)));
    return;
  }
  // Two bytes per sample, as only 16-bit audio gets this far.
  const uint32_t frameBytes = m_format.channels * 2;
  // The queue holds whole frames but for the head, when the output took
  // part of a frame unchanged: its rest goes out unchanged too, so the
  // resampler reads from a frame boundary.
  if (const uint32_t partial = n % frameBytes) {
    // With 4-byte frames, an output that took 6 of 4000 bytes leaves 3994; 3994 % 4 = 2 bytes
    // finish the broken frame. If they are not all taken, resampling would start in mid-frame, so
    // the rest waits for the next call.
    const uint32_t taken = m_output.Write(bytes, partial);
    m_samples.ConsumeBuffer(static_cast<int32_t>(taken));
    if (taken < partial) return;
    n = m_samples.GetQueuedBytes();
    bytes = m_samples.PeekContiguous(n);
    if (!bytes) return;
  }
  uint64_t frames = n / frameBytes;
  if (frames > 0) {
    // The output of one block stays within kMaxFillBytes; the rest of the
    // input waits for the next call.
    const uint64_t most = std::max<uint64_t>(1, static_cast<uint64_t>(kMaxFillBytes / frameBytes * pitch));
    frames = std::min(frames, most);
    const uint64_t m = ResampledFrames(frames, pitch);
    if (m > 0) {
      if (unsigned char* out = m_resampled.PutBuffer(static_cast<uint32_t>(m * frameBytes))) {
        Resample16(reinterpret_cast<const int16_t*>(bytes), frames, m_format.channels, pitch,
                   reinterpret_cast<int16_t*>(out));
        m_resampled.CommitBuffer(static_cast<uint32_t>(m * frameBytes));
      }
    }
    // Consumed even when the block rounds down to no output, as one frame at pitch 2 does;
    // otherwise that frame would stay at the head of the queue.
    m_samples.ConsumeBuffer(static_cast<int32_t>(frames * frameBytes));
  }
  WriteResampled();
}

// Only the bytes the output accepted leave the queue; the rest keep their order for the next call.
void S3DCanvasAudioTrackController::WriteResampled() {
  uint32_t queued = m_resampled.GetQueuedBytes();
  if (unsigned char* out = m_resampled.PeekContiguous(queued))
    m_resampled.ConsumeBuffer(static_cast<int32_t>(m_output.Write(out, queued)));
}

// ---- S3DCanvasMovieTrackController ----

const PROPERTY_DESCRIPTOR S3DCanvasMovieTrackController::kProperties[kPropertyCount] = {
    {u"cut_left", typeInteger, attrCategory1, u"左辺切り落とし", nullptr, 0.0, 0.0},
    {u"cut_top", typeInteger, attrCategory1, u"上辺切り落とし", nullptr, 0.0, 0.0},
    {u"cut_right", typeInteger, attrCategory1, u"右辺切り落とし", nullptr, 0.0, 0.0},
    {u"cut_bottom", typeInteger, attrCategory1, u"下辺切り落とし", nullptr, 0.0, 0.0},
    {u"keep_visible", typeBoolean, attrCategory1, u"再生終了後も表示", nullptr, 0.0, 0.0},
};

S3DCanvasMovieTrackController::S3DCanvasMovieTrackController() : S3DCanvasAudioTrackController(u"movie_track") {
  for (const PROPERTY_DESCRIPTOR& row : kProperties) AddProperty(row);
}

// Runs before the audio track's destructor, which deletes the player: the video stream has to go
// back while that player still exists.
S3DCanvasMovieTrackController::~S3DCanvasMovieTrackController() { CloseVideo(); }

// The four cut indices are consecutive and map to m_cut as left, top, right, bottom; GetSourceRect
// reads the array in the same order.
int32_t S3DCanvasMovieTrackController::GetInteger(uint32_t index) {
  if (index >= propCutLeft && index <= propCutBottom) return m_cut[index - propCutLeft];
  return S3DCanvasAudioTrackController::GetInteger(index);
}

bool S3DCanvasMovieTrackController::GetBoolean(uint32_t index) {
  return index == propKeepVisible ? m_bKeepVisible : S3DCanvasAudioTrackController::GetBoolean(index);
}

void S3DCanvasMovieTrackController::SetInteger(uint32_t index, int32_t value) {
  if (index >= propCutLeft && index <= propCutBottom)
    m_cut[index - propCutLeft] = value;
  else
    S3DCanvasAudioTrackController::SetInteger(index, value);
}

void S3DCanvasMovieTrackController::SetBoolean(uint32_t index, bool value) {
  if (index == propKeepVisible)
    m_bKeepVisible = value;
  else
    S3DCanvasAudioTrackController::SetBoolean(index, value);
}

// Goes past the audio track's override, which disables the placement rows: a movie does draw, so
// they apply to it.
bool S3DCanvasMovieTrackController::IsPropertyEnabled(uint32_t index) { return Controller::IsPropertyEnabled(index); }

bool S3DCanvasMovieTrackController::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != propMediaSource) return false;
  if (S3DSceneComposer* composer = ComposerOf(*this))
    composer->GetAssets().EnumNamesOfClass(out, &MGLMediaPlayerInterface::m_RuntimeClass);
  return true;
}

// The track owns its frame image; the old one is deleted here. Null means there is nothing to
// draw.
void S3DCanvasMovieTrackController::ReplaceFrame(MGLImage* image) {
  delete m_pFrame;
  m_pFrame = image;
}

// m_pMediaPlayer is a second pointer to the player that m_pPlayer owns, so it is only cleared.
// Call this before CloseAudio, which deletes that player and would leave the video stream without
// one to return to.
void S3DCanvasMovieTrackController::CloseVideo() {
  if (m_pMediaPlayer && m_pVideoStream) m_pMediaPlayer->ReleaseVideoStream(m_pVideoStream);
  m_pVideoStream = nullptr;
  m_pMediaPlayer = nullptr;
  m_pMediaResource = nullptr;
  m_resourceHold.ReleaseReference();
  ReplaceFrame(nullptr);
}

// Opening the resource already open changes nothing, so the player, the frame shown and the sound
// carry on. An empty or unknown name closes both halves, while a missing composer leaves them as
// they are.
void S3DCanvasMovieTrackController::OpenMedia() {
  if (m_strMediaSource.IsEmpty()) {
    CloseVideo();
    CloseAudio();
    return;
  }
  S3DSceneComposer* composer = ComposerOf(*this);
  if (!composer) return;
  S3DSceneComposer::ResourceAssets& assets = composer->GetAssets();
  MGLMediaPlayer* resource = assets.GetMovie(m_strMediaSource.GetString());
  if (!resource) {
    CloseVideo();
    CloseAudio();
    return;
  }
  // The resource held is alive, so no other can have its address.
  if (resource == m_pMediaResource) return;
  // The previous media goes first: its streams released before its player
  // is deleted, the sound output closed.
  CloseVideo();
  CloseAudio();
  m_pMediaResource = resource;
  S3DSceneComposer::ResourceContainer* container = assets.FindResource(m_strMediaSource.GetString());
  // Holding the reference is what makes the address comparison above valid: a freed resource could
  // have its address used again by another.
  m_resourceHold.SetReference(container ? container->GetTarget() : nullptr);
  MGLAudioPlayerInterface* clone = resource->ClonePlayer();
  if (!clone) return;
  auto* player = zsl_cast<MGLMediaPlayerInterface>(clone);
  if (!player) {
    // Not yet handed to ReplacePlayer, so the clone is still this method's to delete.
    delete clone;
    return;
  }
  m_pMediaPlayer = player;
  // Ownership goes to the audio half, whose output, queues and seek code then serve the movie's
  // sound.
  ReplacePlayer(player);
  m_pAudioStream = player->GetAudioStream();
  m_pVideoStream = player->GetVideoStream();
  if (m_pVideoStream && m_pVideoStream->GetImageFormat(&m_imageFormat) == 0) {
    // A frame size past the buffer limits (a lying header) gets no image.
    const int64_t w = m_imageFormat.width, h = m_imageFormat.height;
    auto* image = w <= kMaxBufferSide && h <= kMaxBufferSide && w * h <= kMaxBufferPixels ? new MGLImage : nullptr;
    if (image && image->CreateBuffer(m_imageFormat, 0, 1, 0) != 0) {
      delete image;
      image = nullptr;
    }
    ReplaceFrame(image);
    // With -1 as the current frame, frame 0 counts as the next one and is read without a seek.
    m_nCurrentFrame = -1;
    ShowFrameAt(m_fpSeekPosition);
  }
  SetSeekMaximum();
  m_bStarted = false;
  m_bPaused = false;
  m_fpMediaPosition = m_fpSeekPosition;
}

// The buffer is unlocked only when the lock gave pixels. Frames are read in stream order, so
// ShowFrameAt has to place the stream first.
void S3DCanvasMovieTrackController::ReadFrameIntoImage() {
  if (!m_pFrame || !m_pVideoStream) return;
  MGLImageInfo info;
  if (void* pixels = m_pFrame->LockBuffer(&info, 2, nullptr)) {
    m_pVideoStream->ReadFrame(info, pixels);
    m_pFrame->UnlockBuffer(2);
  }
}

// Maps the time to a frame by count over duration, the duration being in milliseconds: 300 frames
// in 10000 ms at 2.5 s give frame 75. Also sets m_bEnded, which DrawContent uses to hide a
// finished movie; a missing or empty stream counts as ended.
void S3DCanvasMovieTrackController::ShowFrameAt(double seconds) {
  m_bEnded = true;
  if (!m_pVideoStream) return;
  const uint64_t n = m_pVideoStream->GetVideoLength();
  const uint64_t d = m_pVideoStream->GetVideoDuration();
  if (n == 0 || d == 0) return;
  // In double, compared with the count before any conversion: a negative
  // or non-finite position is frame 0, one past the end shows the last.
  const double exact = static_cast<double>(n) * seconds * 1000.0 / static_cast<double>(d);
  const double whole = std::isfinite(seconds) && exact > 0.0 ? std::floor(exact) : 0.0;
  if (whole < static_cast<double>(n)) {
    // A count past the signed range: the frame is held to it.
    const int64_t f = whole >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(whole);
    // The same frame is not decoded twice, however many steps fall on it. The direct successor is
    // read on without a seek; any other frame seeks first.
    if (f != m_nCurrentFrame) {
      if (f - 1 != m_nCurrentFrame) m_pVideoStream->SeekFrame(static_cast<uint64_t>(f));
      m_nCurrentFrame = f;
      ReadFrameIntoImage();
    }
  }
  // Ended only strictly past the duration, so a position exactly at the end still shows the
  // picture.
  m_bEnded = seconds * 1000.0 > static_cast<double>(d);
}

void S3DCanvasMovieTrackController::StartMedia(double seconds) {
  if (m_pVideoStream) ShowFrameAt(seconds);
  S3DCanvasAudioTrackController::StartMedia(seconds);
}

void S3DCanvasMovieTrackController::SyncMedia(double seconds) {
  if (m_pVideoStream) ShowFrameAt(seconds);
  S3DCanvasAudioTrackController::SyncMedia(seconds);
}

// The picture's duration decides when there is a video stream; the sound's length counts only
// without one.
double S3DCanvasMovieTrackController::GetMediaLength() {
  if (m_pVideoStream) return static_cast<double>(m_pVideoStream->GetVideoDuration()) / 1000.0;
  return S3DCanvasAudioTrackController::GetMediaLength();
}

// The cuts come off the image's current size: 1920 x 1080 with cuts 10, 20, 30, 40 gives x 10, y
// 20, 1880 x 1020. The sums are 64-bit because cuts are stored unchecked and could overflow
// int32_t. False when nothing is left to draw.
bool S3DCanvasMovieTrackController::GetSourceRect(MGLImageRect& rect) const {
  if (!m_pFrame) return false;
  MGLImageInfo info;
  if (m_pFrame->GetImageInfo(&info) != 0) return false;
  const int64_t w = info.width, h = info.height;
  const int64_t width = w - m_cut[2] - m_cut[0], height = h - m_cut[3] - m_cut[1];
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
  rect.x = m_cut[0];
  rect.y = m_cut[1];
  rect.w = static_cast<int32_t>(width);
  rect.h = static_cast<int32_t>(height);
  return true;
}

// A finished movie disappears unless keep_visible is set, and so does one whose cuts leave no
// area.
void S3DCanvasMovieTrackController::DrawContent(MGLDrawImageParamList& list) {
  if (!m_pFrame || (!m_bKeepVisible && m_bEnded)) return;
  MGLImageRect rect;
  if (!GetSourceRect(rect)) return;
  MGLPaintParam param;
  param.nFlags = paintDelayable | paintSmoothStretch;
  list.AddImage(param, m_pFrame, &rect);
}

}  // namespace MirelGL

namespace MirelGL {

// ---- S3DCanvasCompositionTrackController ----

CANVAS_CONTROLLER_CLASS(S3DCanvasCompositionTrackController, "MirelGL::S3DCanvasCompositionTrackController",
                        []() -> ZSLObject* {
                          return static_cast<S3DSceneComposer::Controller*>(new S3DCanvasCompositionTrackController);
                        })

const PROPERTY_DESCRIPTOR S3DCanvasCompositionTrackController::kProperties[kPropertyCount] = {
    {u"play_speed", typeScalar, attrCategory1 | attrUIScalarSlider, u"再生速度", u"再生速度比", 0.125, 8.0},
    {u"keep_visible", typeBoolean, attrCategory1, u"再生終了後も表示", nullptr, 0.0, 0.0},
};

S3DCanvasCompositionTrackController::S3DCanvasCompositionTrackController()
    : S3DCanvasBasicMediaController(u"comp_track") {
  for (const PROPERTY_DESCRIPTOR& row : kProperties) AddProperty(row);
}

// The scene holds pointers to the track's images. They are cleared after the composition is gone
// and before the member images are destroyed.
S3DCanvasCompositionTrackController::~S3DCanvasCompositionTrackController() {
  CloseComposition();
  m_scene.SetTargetImages(nullptr, nullptr, 0, nullptr, nullptr);
  m_scene.SetMultiTargetImages(nullptr, 0, nullptr);
  m_scene.SetLayerBuffers(nullptr, nullptr, nullptr, nullptr);
}

double S3DCanvasCompositionTrackController::GetScalar(uint32_t index) {
  return index == propPlaySpeed ? m_fpSpeed : S3DCanvasBasicMediaController::GetScalar(index);
}

bool S3DCanvasCompositionTrackController::GetBoolean(uint32_t index) {
  return index == propKeepVisible ? m_bKeepVisible : S3DCanvasBasicMediaController::GetBoolean(index);
}

void S3DCanvasCompositionTrackController::SetScalar(uint32_t index, double value) {
  if (!SceneLimits::Finite(value)) return;
  // Stored as given: the range only serves the editor's slider.
  if (index == propPlaySpeed)
    m_fpSpeed = value;
  else
    S3DCanvasBasicMediaController::SetScalar(index, value);
}

void S3DCanvasCompositionTrackController::SetBoolean(uint32_t index, bool value) {
  if (index == propKeepVisible)
    m_bKeepVisible = value;
  else
    S3DCanvasBasicMediaController::SetBoolean(index, value);
}

bool S3DCanvasCompositionTrackController::GetChoiceList(uint32_t index,
                                                        MSystem::SObjectArray<MSystem::SString>& out) {
  if (index != propMediaSource) return false;
  if (S3DSceneComposer* composer = ComposerOf(*this)) composer->EnumCompositionNames(out, true);
  return true;
}

// Converts seconds to frames of the definition, fractions included: 2 s at 30000 / 1001 give about
// 59.94. Without a definition or a denominator the answer is 0.
double S3DCanvasCompositionTrackController::ToTicks(double seconds) const {
  const S3DSceneComposer::CompositionInfo* definition = Definition();
  if (!definition || definition->GetFrameScale() == 0) return 0.0;
  return seconds * definition->GetFramesPerSec() / definition->GetFrameScale();
}

void S3DCanvasCompositionTrackController::SendItemEvent(const char16_t* message) {
  if (m_pComposition) m_pComposition->OnExtendNotify(message, nullptr, 0, nullptr);
}

// The order matters: the composition finishes while still attached, then leaves the scene. The
// main camera is cleared because it may be one of the composition's own items, and the deletion
// comes last, when the scene no longer refers to it.
void S3DCanvasCompositionTrackController::CloseComposition() {
  if (!m_pComposition) return;
  m_pComposition->FinishComposition();  // the finished state and "FinishItem"
  m_pComposition->DetachScene(&m_scene);
  m_scene.RemoveSpace(m_pComposition);
  m_scene.SetMainCamera(nullptr);
  m_pComposition->SetBoundScene(nullptr);
  m_definition = nullptr;
  delete m_pComposition;
  m_pComposition = nullptr;
}

// The old composition is closed and the play state reset before the name is looked at, so an empty
// or unknown name leaves an idle track that draws nothing.
void S3DCanvasCompositionTrackController::OpenMedia() {
  CloseComposition();
  m_bNeedsRender = true;
  m_bPlaying = m_bPausedTrack = m_bFinished = false;
  m_fpCurrentTime = 0.0;
  S3DSceneComposer* composer = ComposerOf(*this);
  if (m_strMediaSource.IsEmpty() || !composer) return;
  S3DSceneComposer::CompositionInfo* definition = composer->FindComposition(m_strMediaSource.GetString(), true);
  // A rate without a denominator has no tick of any time.
  if (!definition || definition->GetFrameScale() == 0) return;
  // Made under the canvas's composition, whose chain refuses a definition
  // that is already being played above: nothing contains itself.
  auto* owner = dynamic_cast<S3DSceneComposer::Composition*>(GetOwnerSerializer()->GetComposition());
  S3DSceneComposer::Composition* made = composer->CreateComposition(definition, owner, 0);
  if (!made) return;
  m_pComposition = made;
  m_definition = definition;
  // Its scene is the track's own, not the canvas's.
  made->SetBoundScene(&m_scene);
  SetupRenderTargets();
  // Targets of the same size are kept, but the scene settings are this
  // definition's (another of that size played before may differ).
  if (m_bTargets) definition->ApplyToScene(m_scene, definition->GetScreenSize());
  // The definition's default camera is used when its path leads to a camera item; otherwise the
  // track's own camera takes over, so the scene has one to render with.
  auto* camera = dynamic_cast<S3DScene::Camera*>(made->FindItemByPath(definition->GetDefaultCamera()));
  m_scene.AddSpace(made);
  m_scene.SetMainCamera(camera ? camera : &m_camera);
  made->SetTimerMode(false, true);  // the track sets its time
  made->ResetParameters();
  made->InitializeItems(&m_scene);
  made->AttachScene(&m_scene, m_nWidth, m_nHeight);
  // Puts the items at time 0, so there is a defined state to draw before the first start or sync.
  made->ApplyTreeParameters(0.0, modeReset);
}

// Called on opening and at each draw, and does work only when the definition's screen size differs
// from the one built last.
void S3DCanvasCompositionTrackController::SetupRenderTargets() {
  S3DSceneComposer::CompositionInfo* definition = Definition();
  if (!definition) return;
  const S3DSceneComposer::CompositionInfo::ScreenSize size = definition->GetScreenSize();
  if (size.width == m_nWidth && size.height == m_nHeight) return;
  // Stored before the size is judged, so a size that cannot be drawn is not tried again at each
  // draw.
  m_nWidth = size.width;
  m_nHeight = size.height;
  ++m_nTargetBuilds;
  m_bTargets = HasDrawableSize();
  if (!m_bTargets) {
    // No image can have that size (or it is past the buffer limits): the
    // old targets go and nothing is drawn until a size that can.
    for (MGLImage& target : m_targets) target.ReleaseBuffer();
    for (MGLImage& depth : m_depth) depth.ReleaseBuffer();
    return;
  }
  for (MGLImage& target : m_targets)
    target.CreateImage(m_nWidth, m_nHeight, formatARGB, 32, MGLImageObject::bufferForRenderTarget);
  for (MGLImage& depth : m_depth)
    depth.CreateImage(m_nWidth, m_nHeight, formatDepth, 32,
                      MGLImageObject::bufferOnDeviceOnly | MGLImageObject::bufferForRenderTarget);
  definition->ApplyToScene(m_scene, size);
  // Image 0 is left out of the scene's own buffers: it is the final picture DrawContent renders
  // into, with depth 0. Images 1 to 5 are the multi targets, 6 and 7 the layer buffers and 8 the
  // scene's target; the layers and the scene's target share depth 1.
  m_scene.SetTargetImages(&m_targets[8], &m_depth[1], 0, &m_targets[8], &m_depth[1]);
  MGLImageObject* multi[5] = {&m_targets[1], &m_targets[2], &m_targets[3], &m_targets[4], &m_targets[5]};
  m_scene.SetMultiTargetImages(multi, 5, nullptr);
  m_scene.SetLayerBuffers(&m_targets[6], &m_depth[1], &m_targets[7], &m_depth[1]);
  m_bNeedsRender = true;
}

// The product is taken in 64 bits, as two sides could multiply past int32_t before the comparison.
bool S3DCanvasCompositionTrackController::HasDrawableSize() const {
  return m_nWidth > 0 && m_nHeight > 0 && m_nWidth <= kMaxBufferSide && m_nHeight <= kMaxBufferSide &&
         int64_t{m_nWidth} * m_nHeight <= kMaxBufferPixels;
}

void S3DCanvasCompositionTrackController::StartMedia(double seconds) {
  const S3DSceneComposer::CompositionInfo* definition = Definition();
  if (!m_pComposition || !definition) return;
  const double t = ToTicks(seconds);
  // Written as a negated comparison so that NaN counts as finished too. The frame count itself is
  // already outside: with 300 frames, 299.5 plays and 300 does not.
  m_bFinished = !(t >= 0.0) || t >= static_cast<double>(definition->GetTotalFrames());
  m_pComposition->ApplyTreeParameters(t, modeReset);
  // Sent after the parameters are applied, so whoever receives it finds the items at the start
  // position.
  SendItemEvent(u"StartItem");
  m_bNeedsRender = true;
  m_bPlaying = true;
  m_bPausedTrack = false;
  m_fpCurrentTime = t;
}

// Applies the last time synced once more, then tells the items to stop. Only a playing track
// becomes paused, so a pause before any start leaves nothing for ResumeMedia to undo.
void S3DCanvasCompositionTrackController::PauseMedia() {
  if (!m_pComposition) return;
  m_pComposition->ApplyTreeParameters(m_fpCurrentTime, modeReset);
  SendItemEvent(u"StopItem");
  m_bPausedTrack = m_bPlaying;
}

// Does not move the time; the next SyncMedia brings the new position and plays on from it.
void S3DCanvasCompositionTrackController::ResumeMedia() {
  if (!m_pComposition || !m_bPlaying) return;
  SendItemEvent(u"StartItem");
  m_bPausedTrack = false;
}

void S3DCanvasCompositionTrackController::StopMedia() {
  if (!m_pComposition) return;
  m_pComposition->StopComposition();  // the play state cleared and "StopItem"
  m_bPlaying = m_bPausedTrack = false;
}

void S3DCanvasCompositionTrackController::SyncMedia(double seconds) {
  const S3DSceneComposer::CompositionInfo* definition = Definition();
  if (!m_pComposition || !definition) return;
  const double t = ToTicks(seconds);
  // Outside the range nothing is applied: the items keep their last state, which is the picture
  // keep_visible goes on showing.
  if (!(t >= 0.0) || t >= static_cast<double>(definition->GetTotalFrames())) {
    m_bFinished = true;
    return;
  }
  m_bFinished = false;
  // A position set on a stopped track resets the items, one set during a pause only sets them, and
  // a running track plays on to it.
  const int32_t mode = !m_bPlaying ? modeReset : m_bPausedTrack ? modeSet : modePlay;
  m_pComposition->ApplyTreeParameters(t, mode);
  m_bNeedsRender = true;
  m_fpCurrentTime = t;
}

// The inverse of ToTicks: 300 frames at 30000 / 1001 last 300 * 1001 / 30000 = 10.01 s. The first
// factor is a double, so the product cannot overflow an integer.
double S3DCanvasCompositionTrackController::GetMediaLength() {
  const S3DSceneComposer::CompositionInfo* definition = Definition();
  if (!definition || definition->GetFramesPerSec() == 0) return 0.0;
  return static_cast<double>(definition->GetTotalFrames()) * definition->GetFrameScale() /
         definition->GetFramesPerSec();
}

void S3DCanvasCompositionTrackController::DrawContent(MGLDrawImageParamList& list) {
  const S3DSceneComposer::CompositionInfo* definition = Definition();
  if (!m_pComposition || !definition || (!m_bKeepVisible && m_bFinished)) return;
  SetupRenderTargets();
  if (!m_bTargets) return;
  // Drawing without a step in between reuses the finished image; opening, starting, syncing or new
  // targets ask for another render.
  if (m_bNeedsRender) {
    m_context.AttachTargetImage(&m_targets[0], &m_depth[0], nullptr);
    // The target is cleared even when the scene has no main camera, so the image then shows the
    // background colour and no old picture.
    m_context.FillClearTarget(definition->GetBackColor(), clearTargetColor | clearTargetZBuffer);
    if (S3DScene::Camera* camera = m_scene.GetMainCamera()) m_scene.RenderScene(camera, &m_context);
    m_context.DetachTargetImage();
    m_bNeedsRender = false;
    ++m_nRenders;
  }
  MGLPaintParam param;
  param.nFlags = paintDelayable | paintSmoothStretch;
  list.AddImage(param, &m_targets[0], nullptr);
}

}  // namespace MirelGL
