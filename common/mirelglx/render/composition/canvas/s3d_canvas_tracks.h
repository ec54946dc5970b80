// The canvas media tracks: players of composition resources kept in step
// with the composition's timeline by the media controller's state machine.
//
// S3DCanvasAudioTrackController ("audio_track") decodes an audio resource
// itself, a little ahead of the timeline, changes its speed by resampling
// when its pitch is not 1 and streams the PCM into a sound output player;
// it draws nothing. S3DCanvasMovieTrackController ("movie_track") is an
// audio track over a movie resource that also decodes the video frame of
// each timeline position into an image of its own and draws it, cropped.
// S3DCanvasCompositionTrackController ("comp_track") plays another
// composition of the same composer in a scene of its own, time-driven by
// the track, and draws that scene's image rendered at the definition's size.
//
// Invariants:
// - The player is a clone the track owns; its streams are released before
//   the player is deleted, and both queues are emptied whenever the output
//   is closed (no stale PCM is played after a stop).
// - Bytes leave a queue only as far as the output accepted them: what the
//   player did not take stays queued for the next call. Decoding waits
//   while a second of audio (at most kMaxFillBytes) is queued, so an
//   output that stops taking bytes never makes the queue grow without end.
// - The decoded position stays within a second of the output's time of
//   the timeline's target (a second of the audio, times the pitch when it
//   is above 1): a jump further seeks the stream (the gap is never played).
// - The resampler runs on 16-bit PCM only, with a pitch held to
//   kMinPitch..kMaxPitch; a pitch that is 0, negative or not finite, or
//   within 0.001 of 1, passes the bytes unchanged. So one resampled block
//   is at most 1 / kMinPitch = 64 times its input, and never more than
//   kMaxFillBytes.
// - The movie track holds the resource it opened, so "the same resource"
//   is never another one at a freed address.
// - A movie frame number is computed in double and compared with the frame
//   count before any conversion to an integer.
// - A composition track is open only with a definition whose rate has a
//   non-zero denominator, and plays only while that definition lives (a
//   definition deleted meanwhile is never read: the track draws nothing); its composition is made under the canvas's own,
//   so a definition that would contain itself is refused (the track stays
//   closed). Its targets are remade only when the definition's size
//   changes (none for a size no image can have: nothing is drawn then);
//   every opening applies the definition's scene settings,
//   and its scene is rendered at most once per in-range step.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_sound_player.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/composition/canvas/s3d_canvas_controllers.h"
#include "kolmo/mgl_sound_format.h"
#include "system/s_object.h"
#include "system/s_queue_buffer.h"

namespace MirelGL {

class MGLAudioInputStream;
class MGLAudioPlayerInterface;
class MGLImage;
class MGLMediaPlayer;
class MGLMediaPlayerInterface;
class MGLVideoInputStream;

class S3DCanvasAudioTrackController : public S3DCanvasBasicMediaController {
 public:
  using ZSLBaseClass = S3DCanvasBasicMediaController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  static constexpr uint32_t kPropertyCount = 3;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  enum : uint32_t { propVolume = 13, propPan, propPitch };
  // The resampler's pitch range; outside it the pitch is clamped.
  static constexpr double kMinPitch = 1.0 / 64.0;
  static constexpr double kMaxPitch = 64.0;
  // The largest block decoded by one fill (a jump far ahead of the decoded
  // position is not decoded into one giant block).
  static constexpr uint32_t kMaxFillBytes = 16u << 20;
  // A step's decoding runs this far ahead of its position; a fill whose
  // target is more than a second off the decoded position seeks to the
  // target less this lead.
  static constexpr int64_t kResyncLeadMs = 200;

  explicit S3DCanvasAudioTrackController(const char16_t* keyword = nullptr);
  ~S3DCanvasAudioTrackController() override;

  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  bool IsPropertyEnabled(uint32_t index) override;
  // seek_pos ends at the length of the opened audio.
  bool GetPropertyRange(uint32_t index, double& minimum, double& maximum) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  void DrawContent(MGLDrawImageParamList& list) override;

  void OpenMedia() override;
  void StartMedia(double seconds) override;
  void PauseMedia() override;
  void ResumeMedia() override;
  void StopMedia() override;
  void SyncMedia(double seconds) override;
  double GetMediaLength() override;

  // Releases the stream, deletes the player, closes the output and empties
  // both queues.
  void CloseAudio();
  // Decodes (or pads with silence) up to the time, then writes the queue.
  void Fill(double seconds);
  // Moves queued PCM into the output, resampled when the pitch asks.
  void WriteQueued();
  // Sets the two channel volumes from volume and pan.
  void ApplyVolume();

  // The pitch the resampler uses: 0 when the bytes pass unchanged (pitch 0,
  // negative, not finite or within 0.001 of 1), else the pitch held to
  // kMinPitch..kMaxPitch.
  static double ResamplingPitch(double pitch);
  // Output frames of frames input frames at a resampling pitch.
  static uint64_t ResampledFrames(uint64_t frames, double pitch);
  // Resamples 16-bit interleaved frames by linear interpolation in fixed
  // point (8 fraction bits): output frame f reads q = f x pitch x 256 (truncated), mixes
  // frames q >> 8 and the next by the low byte of q, the last frame alone.
  // out holds ResampledFrames(frames, pitch) frames.
  static void Resample16(const int16_t* in, uint64_t frames, uint32_t channels, double pitch, int16_t* out);

  // Milliseconds of a time in seconds, rounded; 0 for a negative time or
  // NaN, clamped to the 64-bit range.
  static int64_t SecondsToMilliSec(double seconds);

  MGLAudioPlayerInterface* GetPlayer() const { return m_pPlayer; }
  MGLAudioInputStream* GetAudioStream() const { return m_pAudioStream; }
  MGLSoundPlayer& GetOutput() { return m_output; }
  bool IsOutputOpen() const { return m_bOutputOpen; }
  uint64_t GetDecodedPosition() const { return m_nDecoded; }
  const MGLSoundFormat& GetSoundFormat() const { return m_format; }
  uint32_t GetQueuedBytes() const { return m_samples.GetQueuedBytes(); }
  uint32_t GetResampledBytes() const { return m_resampled.GetQueuedBytes(); }
  // The two channel volumes of the output.
  void GetChannelVolumes(float& left, float& right) const;

 protected:
  // Deletes the player (releasing its stream first) and takes another.
  void ReplacePlayer(MGLAudioPlayerInterface* player);
  // Closes the output and empties both queues.
  void CloseOutput();
  // The seek range's end from the player's length.
  void SetSeekMaximum();
  // Writes as much of the resample queue as the output takes.
  void WriteResampled();

  MGLAudioPlayerInterface* m_pPlayer = nullptr;
  MGLAudioInputStream* m_pAudioStream = nullptr;
  MGLSoundFormat m_format{0, 0, 0, 0};
  MGLSoundPlayer m_output;
  MSystem::SQueueBuffer m_samples;
  MSystem::SQueueBuffer m_resampled;
  bool m_bOutputOpen = false;
  uint64_t m_nDecoded = 0;
  double m_fpVolume = 1.0;
  double m_fpPan = 0.0;
  double m_fpSeekMaximum = 0.0;
};

class S3DCanvasMovieTrackController : public S3DCanvasAudioTrackController {
 public:
  using ZSLBaseClass = S3DCanvasAudioTrackController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  static constexpr uint32_t kPropertyCount = 5;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  enum : uint32_t { propCutLeft = 16, propCutTop, propCutRight, propCutBottom, propKeepVisible };

  S3DCanvasMovieTrackController();
  ~S3DCanvasMovieTrackController() override;

  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  bool IsPropertyEnabled(uint32_t index) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  void DrawContent(MGLDrawImageParamList& list) override;

  void OpenMedia() override;
  void StartMedia(double seconds) override;
  void SyncMedia(double seconds) override;
  double GetMediaLength() override;

  // Releases the video stream, forgets the media and deletes the frame.
  void CloseVideo();
  // Shows the frame of the position, decoding in order and seeking only
  // on a jump; sets the ended flag.
  void ShowFrameAt(double seconds);
  // Decodes the stream's next frame into the frame image.
  void ReadFrameIntoImage();

  MGLMediaPlayer* GetMediaResource() const { return m_pMediaResource; }
  MGLMediaPlayerInterface* GetMediaPlayer() const { return m_pMediaPlayer; }
  MGLVideoInputStream* GetVideoStream() const { return m_pVideoStream; }
  MGLImage* GetFrameImage() const { return m_pFrame; }
  int64_t GetCurrentFrame() const { return m_nCurrentFrame; }
  bool HasEnded() const { return m_bEnded; }
  // The source rectangle of the crops; false when it is empty.
  bool GetSourceRect(MGLImageRect& rect) const;

 private:
  void ReplaceFrame(MGLImage* image);

  MGLMediaPlayer* m_pMediaResource = nullptr;
  // Keeps the opened resource's holder alive (a reload frees the old one
  // otherwise, and its address may come back as another resource's).
  MSystem::SSyncReference m_resourceHold;
  MGLMediaPlayerInterface* m_pMediaPlayer = nullptr;
  MGLVideoInputStream* m_pVideoStream = nullptr;
  MGLImageInfo m_imageFormat;
  MGLImage* m_pFrame = nullptr;
  int64_t m_nCurrentFrame = -1;
  int32_t m_cut[4] = {0, 0, 0, 0};  // left, top, right, bottom
  bool m_bKeepVisible = true;
  bool m_bEnded = false;
};

class S3DCanvasCompositionTrackController : public S3DCanvasBasicMediaController {
 public:
  using ZSLBaseClass = S3DCanvasBasicMediaController;
  static ZSLRuntimeClass m_RuntimeClass;
  const ZSLRuntimeClass* GetRuntimeClass() const override;
  const char* GetClassName() const override;
  bool IsKindOf(const ZSLRuntimeClass* rc) const override;
  ZSLObject* DynamicCast(const ZSLRuntimeClass* rc) override;

  static constexpr uint32_t kPropertyCount = 2;
  static const PROPERTY_DESCRIPTOR kProperties[kPropertyCount];
  enum : uint32_t { propPlaySpeed = 13, propKeepVisible };
  static constexpr uint32_t kColourTargets = 9;

  S3DCanvasCompositionTrackController();
  ~S3DCanvasCompositionTrackController() override;

  double GetScalar(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  void SetBoolean(uint32_t index, bool value) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  void DrawContent(MGLDrawImageParamList& list) override;

  void OpenMedia() override;
  void StartMedia(double seconds) override;
  void PauseMedia() override;
  void ResumeMedia() override;
  void StopMedia() override;
  void SyncMedia(double seconds) override;
  double GetMediaLength() override;

  // Finishes, unbinds and deletes the played composition.
  void CloseComposition();
  // Remakes the targets when the definition's size differs from theirs.
  void SetupRenderTargets();

  S3DSceneComposer::Composition* GetPlayedComposition() const { return m_pComposition; }
  S3DScene& GetScene() { return m_scene; }
  MGLImage& GetColourTarget(uint32_t i) { return m_targets[i < kColourTargets ? i : 0]; }
  bool NeedsRender() const { return m_bNeedsRender; }
  bool IsFinished() const { return m_bFinished; }
  bool IsPlayingTrack() const { return m_bPlaying; }
  bool IsPausedTrack() const { return m_bPausedTrack; }
  double GetCurrentTime() const { return m_fpCurrentTime; }
  // How many times the scene was rendered, and the targets made.
  uint32_t GetRenderCount() const { return m_nRenders; }
  uint32_t GetTargetBuildCount() const { return m_nTargetBuilds; }

 private:
  // Ticks of a time in seconds at the definition's rate (0 when the rate's
  // denominator is 0).
  double ToTicks(double seconds) const;
  void SendItemEvent(const char16_t* message);
  // The played definition, or null (none opened, or it was deleted).
  S3DSceneComposer::CompositionInfo* Definition() const { return m_definition.Get(); }
  // A size an image can have, within the buffer limits.
  bool HasDrawableSize() const;

  S3DRenderContext m_context;
  S3DScene m_scene;
  S3DScene::Camera m_camera;
  MGLImage m_targets[kColourTargets];
  MGLImage m_depth[2];
  int32_t m_nWidth = 0, m_nHeight = 0;
  bool m_bTargets = false;  // the targets have the render size
  bool m_bNeedsRender = false;
  bool m_bPlaying = false;
  bool m_bPausedTrack = false;
  bool m_bFinished = false;
  bool m_bKeepVisible = false;
  double m_fpCurrentTime = 0.0;
  // The played definition, the composer's: a reference, which the
  // definition clears when it is deleted while the track plays it.
  MSystem::SSmartReference<S3DSceneComposer::CompositionInfo> m_definition;
  S3DSceneComposer::Composition* m_pComposition = nullptr;
  uint32_t m_nRenders = 0;
  uint32_t m_nTargetBuilds = 0;
};

}  // namespace MirelGL
