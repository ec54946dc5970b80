// S3DScene::SoundItem: a sound placed in the scene.
//
// The item only sets the two channel volumes of its player from the
// listener (the scene's listener camera, else its main camera) on each
// timer step while the player plays; it never mixes audio. The player is
// held through a reference: SetAudioPlayer wraps it in a holder that owns
// it (the player dies with the holder's last reference); a player read
// from a saved form is the load run's object, referenced directly.
//
// Volumes (ComputeVolumes): direction d and distance u of the source in
// listener space; x = factor x volume; no-panning gives min(x, 1) on both
// channels; the cone scales x outside its inner angle; the distance law
// multiplies by (reference / u) ^ power; each ear gets
// min((max(d . ear, c) - c) x / (1 - c), 1) with c the ear cosine, kept
// at most 1 - 1e-6 so the quotient stays finite (and at least -1); the
// distance fade comes last. A channel that is not a number (settings
// without a real result) or below 0 (a negative volume) is 0.
//
// Saved form: the item part (128), the player's name (count and UTF-16
// units), volume, attenuation power (8 each), facing (24), inner cosine,
// cone term, outer gain (8 each). Sound flags, fade distances and the
// reference distance are not saved. Both directions need the thread's
// saving mapper (1 without one). A name that maps to the player held
// already keeps it as it is held.
//
// Whoever uses the player (the timer step, UpdateVolume, PlaySoundItem)
// holds a reference of its own for the call, so a release on another
// thread never deletes the player under it. An owned player ends outside
// the global lock, whether released, replaced or read over.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

class S3DScene::SoundItem : public S3DScene::Item {
  ZSL_DECLARE_CLASS(SoundItem, Item)
 public:
  static constexpr uint32_t soundCone = 0x1;
  static constexpr uint32_t soundNoPanning = 0x2;
  static constexpr uint32_t soundDistanceFade = 0x4;
  // The largest ear cosine used in the volume law.
  static constexpr double kMaxEarCosine = 1.0 - 1e-6;

  SoundItem();
  SoundItem(const SoundItem&) = delete;
  SoundItem& operator=(const SoundItem&) = delete;
  ~SoundItem() override;

  ZSLResult WriteData(MSystem::SFileInterface* file) override;
  ZSLResult ReadData(MSystem::SFileInterface* file) override;
  // While the player plays: UpdateVolume from the scene's listener camera.
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;

  // Takes ownership of player (null: no player); the player held already
  // is kept as it is.
  void SetAudioPlayer(MGLAudioPlayerInterface* player);
  void ReleaseAudioPlayer();
  MGLAudioPlayerInterface* GetAudioPlayer() const { return m_player.Get(); }
  // A reference of the caller's own to the player: a release on another
  // thread meanwhile leaves a player the item owned alive until it goes.
  MSystem::SSmartReference<MGLAudioPlayerInterface> HoldAudioPlayer() const { return m_player; }

  uint32_t GetSoundFlags() const { return m_nSoundFlags; }
  void SetSoundFlags(uint32_t flags) { m_nSoundFlags = flags; }
  double GetVolume() const { return m_fpVolume; }
  void SetVolume(double volume) { m_fpVolume = volume; }
  void SetDistanceFade(double start, double length) {
    m_fpFadeStart = start;
    m_fpFadeLength = length;
  }
  double GetFadeStart() const { return m_fpFadeStart; }
  double GetFadeLength() const { return m_fpFadeLength; }
  void SetAttenuation(double power, double referenceDistance) {
    m_fpAttenuationPower = power;
    m_fpReferenceDistance = referenceDistance;
  }
  double GetAttenuationPower() const { return m_fpAttenuationPower; }
  double GetReferenceDistance() const { return m_fpReferenceDistance; }
  void SetCone(const S3DVector& facing, double outerGain, double innerDegrees, double outerDegrees);
  double GetInnerAngle() const;
  double GetOuterAngle() const;
  double GetOuterGain() const { return m_fpOuterGain; }
  const S3DVector& GetFacing() const { return m_vFacing; }
  double GetInnerCosine() const { return m_fpInnerCosine; }
  double GetConeTerm() const { return m_fpConeTerm; }

  // out[0] left, out[1] right, from the listener's view (V, e), the item's
  // global transform (M, p), the camera's ears (default ears for null).
  void ComputeVolumes(float out[2], const S3DMatrix& view, const S3DVector& eye, const S3DMatrix& matrix,
                      const S3DVector& position, const Camera* camera, double factor) const;
  void ComputeVolumesFor(float out[2], Camera* camera, const S3DMatrix& matrix, const S3DVector& position,
                         double factor) const;
  // With a player and a camera: the volumes of the item's place handed to
  // the player.
  void UpdateVolume(Camera* camera);

 protected:
  // Points the player reference at target (a holder, a player or null);
  // a player let go ends after the global lock is left.
  void ReplacePlayerReference(MSystem::SObject* target);

  MSystem::SSmartReference<MGLAudioPlayerInterface> m_player;
  uint32_t m_nSoundFlags = 0;
  double m_fpVolume = 1.0;
  double m_fpFadeStart = 30.0;
  double m_fpFadeLength = 10.0;
  double m_fpAttenuationPower = 1.0;
  double m_fpReferenceDistance = 1.0;
  S3DVector m_vFacing{0.0, 0.0, 1.0};
  double m_fpInnerCosine = 0.0;
  double m_fpConeTerm = -1.0;
  double m_fpOuterGain = 0.1;
};

}  // namespace MirelGL
