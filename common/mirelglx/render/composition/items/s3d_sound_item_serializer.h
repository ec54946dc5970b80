// S3DSoundItemSerializer ("sound_item", script type
// "Quillon4.SceneSoundItem"): a scene sound item and its item-common
// serializer in one object, with a main playback and any number of
// instances (further playbacks of the same sound at their own places).
//
// Rules that hold throughout:
// - Players are clones of the audio resource's player. An idle player
//   waits in the pool; a player is owned by exactly one of the pool, an
//   instance or the item (the main player, owned by the item's holder).
// - m_lock (recursive) guards the pool and the instance list; the timer
//   step holds it while it walks the instances, and deletes the finished
//   ones only after the walk, outside the lock.
// - Instances are newest first; with a non-zero max count the list never
//   grows past it (the oldest goes).
// - Auto play keeps a band: the main sound starts below reach + latitude
//   and stops above reach + latitude + 1; in between it stays as it is.
// - The start sample of a playback is the seek time x the player's
//   frequency, clamped to the sound's length (a negative time is 0).
// - A resource name the store does not hold changes nothing.
#pragma once
#include <cstdint>

#include "common/mirelgl/media/mgl_sound_player_interface.h"
#include "common/mirelglx/render/composer/s3d_composer_scene_item_serializer.h"
#include "common/mirelglx/render/s3d_scene_sound_item.h"
#include "system/s_array.h"
#include "system/s_critical_section.h"
#include "system/s_object.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"

namespace MirelGL {

class S3DSoundItemSerializer : public S3DSceneComposer::SceneItemSerializer<S3DScene::SoundItem> {
  ZSL_DECLARE_CLASS(S3DSoundItemSerializer, S3DScene::SoundItem)
 public:
  static constexpr uint32_t kFirstOwnProperty = 19;
  static constexpr uint32_t kOwnPropertyCount = 19;  // 19 .. 37
  static const PROPERTY_DESCRIPTOR kSoundProperties[kOwnPropertyCount];
  static const PROPERTY_DESCRIPTOR_LIST kSoundChain;
  static const MSystem::KEYWORD_ENTRY kVolumeLines[];

  // Instance flags.
  static constexpr uint32_t instanceReleaseOnStop = 0x1;
  static constexpr uint32_t instanceReleaseWithOwner = 0x2;

  class Instance : public MSystem::SObject {
   public:
    Instance() = default;
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    ~Instance() override;
    void AttachPlayer(MGLAudioPlayerInterface* player) {
      m_pPlayer = player;
      m_nHasPlayer = player ? 1 : 0;
    }
    MGLAudioPlayerInterface* DetachPlayer() {
      MGLAudioPlayerInterface* player = m_pPlayer;
      m_pPlayer = nullptr;
      m_nHasPlayer = 0;
      return player;
    }

    S3DMatrix m_matLocal;
    S3DVector m_vLocal{0.0, 0.0, 0.0};
    double m_fpVolume = 1.0;
    uint32_t m_nFlags = 0;
    MGLAudioPlayerInterface* m_pPlayer = nullptr;
    uint32_t m_nHasPlayer = 0;
    MSystem::SSmartReference<S3DSceneComposer::ItemSerializer> m_owner;
  };

  S3DSoundItemSerializer();
  ~S3DSoundItemSerializer() override;

  // --- properties
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  double GetScalar(uint32_t index) override;
  void SetScalar(uint32_t index, double value) override;
  int32_t GetInteger(uint32_t index) override;
  void SetInteger(uint32_t index, int32_t value) override;
  bool GetBoolean(uint32_t index) override;
  void SetBoolean(uint32_t index, bool value) override;
  const char16_t* GetString(uint32_t index) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  bool IsPropertyEnabled(uint32_t index) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  const char16_t* GetTypeName() override { return u"Quillon4.SceneSoundItem"; }
  uint32_t Notify(void* context, uint32_t flags) override;
  void OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument, ZSLObject* object) override;
  void OnUpdateFrame(double time, intptr_t mode) override;
  using SceneItemSerializer::OnUpdateFrame;
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  using SceneItemSerializer::OnTimer;

  // --- resource and players
  void SetSoundResource();
  // The resource directly (a store object or any player; not owned);
  // replacing it drops every pooled player, every instance and the main
  // player. It is also held by a reference that its death clears: a
  // resource deleted while held (the store removing it) is never cloned
  // again, and one made later at its address counts as another.
  void ReplaceResource(MGLAudioPlayerInterface* resource);
  MGLAudioPlayerInterface* GetResource() const { return m_refResource.Get(); }
  MGLAudioPlayerInterface* GetPlayer();
  void ReleasePlayer(MGLAudioPlayerInterface* player);
  uint32_t GetPooledPlayerCount() const { return m_pool.GetLength(); }

  // --- instances
  Instance* CreateInstance(double volume, uint32_t flags, S3DSceneComposer::ItemSerializer* owner,
                           const S3DMatrix* matrix, const S3DVector* position);
  void RemoveInstance(Instance* instance);
  void PlayInstance(Instance* instance);
  Instance* CreateAndPlayInstance(double volume, const S3DVector& position);
  bool IsValidInstance(Instance* instance);
  bool HasInstance(Instance* instance) { return IsValidInstance(instance); }
  void SetInstancePosition(Instance* instance, const S3DVector& position);
  bool GetPlayingTimeOfInstance(Instance* instance, double& seconds);
  uint32_t GetInstanceCount() const { return m_instances.GetLength(); }
  Instance* GetInstanceAt(uint32_t i) const { return m_instances.GetAt(i); }
  // The instance lock (the object base has Lock and Unlock of its own).
  void LockInstances() { m_lock.Lock(); }
  void UnlockInstances() { m_lock.Unlock(); }

  // --- main playback
  void PlayMain();
  void UpdatePlayState();
  void SetActive(bool on);
  bool IsActive() const { return m_bActive; }
  bool IsMainPlaying() const { return m_bMainPlaying; }
  // The start sample of a playback on player (see the rules above).
  int64_t StartSample(MGLAudioPlayerInterface* player) const;

 private:
  S3DSceneComposer::ResourceAssets* ComposerAssets();
  // The two channel volumes for a source at (matrix, position).
  void ApplyPositionalVolume(const S3DMatrix& matrix, const S3DVector& position, MGLAudioPlayerInterface* player,
                             double volume);
  // The instance's global transform: its owner's (an item serializer) or
  // this item's, composed with its local transform.
  void InstanceTransform(Instance* instance, S3DMatrix& matrix, S3DVector& position);
  // Player to the pool, instance deleted (the lock held).
  void DiscardInstance(Instance* instance);
  void DropAllPlayers();
  void StopMain();

  MSystem::SString m_strSound;
  MGLAudioPlayerInterface* m_pResource = nullptr;
  MSystem::SSmartReference<MGLAudioPlayerInterface> m_refResource;
  int32_t m_nVolumeLine = -1;
  bool m_bActive = false;
  bool m_bPlay = false;
  bool m_bMainPlaying = false;
  bool m_bLoop = false;
  bool m_bAutoPlay = false;
  double m_fpSeek = 0.0;
  int32_t m_nMaxInstances = 4;
  double m_fpConeAngle = 90.0;
  double m_fpAngleGradation = 90.0;
  MSystem::SCriticalSection m_lock;
  MSystem::SArray<MGLAudioPlayerInterface*> m_pool;
  MSystem::SArray<Instance*> m_instances;
};

}  // namespace MirelGL
