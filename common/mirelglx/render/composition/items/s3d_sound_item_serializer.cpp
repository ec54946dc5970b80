// The sound item serializer (s3d_sound_item_serializer.h).
#include "common/mirelglx/render/composition/items/s3d_sound_item_serializer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/s3d_scene_camera.h"

namespace MirelGL {

using Sound = S3DSoundItemSerializer;

MGLX_IMPLEMENT_SCENE_ITEM_SERIALIZER(S3DSoundItemSerializer, S3DScene::SoundItem, "MirelGL::S3DSoundItemSerializer")

// Group 1 ("サウンド設定").
const PROPERTY_DESCRIPTOR Sound::kSoundProperties[kOwnPropertyCount] = {
    {u"sound", typeSelector, 0x1005, u"サウンド", nullptr, 0, 0},
    {u"volume", typeScalar, 0x1040, u"音量", nullptr, 0, 1},
    {u"volume_line", typeSelector, 0x100D, u"音量ライン", nullptr, 0, 0},
    {u"loop", typeBoolean, 0x1000, u"ループ", nullptr, 0, 0},
    {u"play", typeBoolean, 0x1000, u"再生", nullptr, 0, 0},
    {u"seek", typeScalar, 0x1000, u"再生位置", u"再生開始時の時間[秒]", 0, 0},
    {u"max_instance", typeInteger, 0x1001, u"同時再生可能数", u"動的な同時再生可能最大数", 0, 0},
    {u"fade_volume", typeBoolean, 0x1011, u"有効距離指定",
     u"音源から有効距離範囲外（有効距離＋フェード距離）の時に音量を 0.0 にします。", 0, 0},
    {u"auto_play", typeBoolean, 0x1001, u"自動再生停止",
     u"音源から有効距離範囲内（有効距離＋フェード距離）で自動的に再生を開始し、範囲外で自動的に停止します。", 0, 0},
    {u"fade_reach", typeScalar, 0x1001, u"有効距離", nullptr, 0, 0},
    {u"fade_latitude", typeScalar, 0x1001, u"有効フェード距離",
     u"音源から有効距離以上離れた場合にフェード距離の区間で音量をフェードします。", 0, 0},
    {u"env_volume", typeBoolean, 0x1011, u"距離効果無効", u"距離と方角に応じた音量効果を無効化します", 0, 0},
    {u"attenuation_power", typeScalar, 0x1041, u"減衰指数",
     u"距離に対する減衰空間の次元。\n3次元空間では通常 2.0。\n0.0 の時は減衰しない。", 0, 2},
    {u"attenuation_distance", typeScalar, 0x1001, u"減衰基準距離",
     u"マイクからこの距離離れた時に音量が x1.0 倍になる距離。", 0, 0},
    {u"directional", typeBoolean, 0x1011, u"指向性音源", nullptr, 0, 0},
    {u"direction", typeDirection, 0x1001, u"指向性ベクトル", nullptr, 0, 0},
    {u"cone_angle", typeScalar, 0x1041, u"指向性範囲角", u"指向性音源の範囲角 [deg]", 0, 180},
    {u"angle_gradation", typeScalar, 0x1041, u"指向性ぼかし角", u"指向性音源の範囲角外のグラデーション角 [deg]", 0,
     180},
    {u"base_volume", typeScalar, 0x1041, u"指向性外音量", u"指向性音源の範囲外の音量", 0, 1},
};
// Entry n of the table is property 19 + n, from "sound" at 19 to "base_volume" at 37. The enum of
// prop constants below has to keep the same order.
const PROPERTY_DESCRIPTOR_LIST Sound::kSoundChain = {&ItemCommonSerializer::kItemChain, kOwnPropertyCount,
                                                     kSoundProperties};

// The value is the bit PlayInstance shifts into the line mask: "music" is 4 and gives (1 << 4) | 3
// = 19. The negative value of "default" leaves the player's mask alone. The null entry ends the
// walk in GetChoiceList.
const MSystem::KEYWORD_ENTRY Sound::kVolumeLines[] = {
    {u"default", -1}, {u"composition", 2}, {u"system", 3}, {u"music", 4},   {u"sound", 5},   {u"voice", 6},
    {u"user0", 7},    {u"user1", 8},       {u"user2", 9},  {u"user3", 10},  {u"user4", 11},  {u"user5", 12},
    {u"user6", 13},   {u"user7", 14},      {u"user8", 15}, {u"user9", 16},  {u"user10", 17}, {u"user11", 18},
    {u"user12", 19},  {u"user13", 20},     {u"user14", 21}, {u"user15", 22}, {nullptr, 0}};

namespace {

// Only the first value is written out and the rest count up in table order. SetScalar and
// IsPropertyEnabled compare whole ranges of these, so a value inserted in the middle changes what
// they cover.
enum : uint32_t {
  propSound = 19,
  propVolume,
  propVolumeLine,
  propLoop,
  propPlay,
  propSeek,
  propMaxInstance,
  propFadeVolume,
  propAutoPlay,
  propFadeReach,
  propFadeLatitude,
  propEnvVolume,
  propAttenuationPower,
  propAttenuationDistance,
  propDirectional,
  propDirection,
  propConeAngle,
  propAngleGradation,
  propBaseVolume,
};
// The bit that "fade_volume" switches. "auto_play" has an effect only while it is set, as a reach
// is needed to decide when to start and stop.
constexpr uint32_t kDistanceFadeAuto = S3DScene::SoundItem::soundDistanceFade;

}  // namespace

// Deletes a player that is still attached, as when DropAllPlayers deletes the instances. To keep
// the player for reuse it has to be detached first, which DiscardInstance does.
Sound::Instance::~Instance() {
  m_owner.ReleaseReference();
  delete m_pPlayer;
}

Sound::S3DSoundItemSerializer() : SceneItemSerializer(u"sound_item", &kSoundChain) {
  // OnTimer starts and stops by distance, updates the volumes and removes finished instances, so
  // the item needs the timer flag. The other flags are kept.
  S3DScene::SoundItem::SetItemFlags(S3DScene::SoundItem::GetItemFlags() | S3DScene::Item::itemTimer);
}

Sound::~S3DSoundItemSerializer() {
  // Has to come before the storage is freed, as both arrays own the objects they point at.
  DropAllPlayers();
  m_pool.FreeStorage();
  m_instances.FreeStorage();
}

// ---------------------------------------------------------------- resource and players

S3DSceneComposer::ResourceAssets* Sound::ComposerAssets() {
  S3DSceneComposer* composer = GetComposer();
  return composer ? &composer->GetAssets() : nullptr;
}

// Empties both lists under the lock and deletes their contents after letting go of it. Other
// threads then find empty lists and no half-deleted entries, and no player is destroyed while this
// method holds m_lock.
void Sound::DropAllPlayers() {
  MSystem::SArray<MGLAudioPlayerInterface*> pool;
  MSystem::SArray<Instance*> instances;
  {
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    pool = m_pool;
    instances = m_instances;
    m_pool.Clear();
    m_instances.Clear();
  }
  for (uint32_t i = 0; i < pool.GetLength(); ++i) delete pool[i];
  for (uint32_t i = 0; i < instances.GetLength(); ++i) delete instances[i];
}

// Changes the sound that players are cloned from. Pool, instances and main player all stem from
// the old sound and are dropped with it.
void Sound::ReplaceResource(MGLAudioPlayerInterface* resource) {
  // The pointer alone is not enough: a new object may sit at the address of a dead one, and then
  // only the cleared reference shows that the resource changed.
  if (resource == m_pResource && m_refResource.Get() == resource) return;
  DropAllPlayers();
  m_pResource = resource;
  m_refResource = resource;
  ReleaseAudioPlayer();
  // Makes the next UpdatePlayState see a difference if m_bPlay is set, so the new sound starts
  // without the property being touched.
  m_bMainPlaying = false;
}

// Reached from SetString and from Notify, so a name that was set while no store could be asked is
// looked up again at a later notification.
void Sound::SetSoundResource() {
  if (m_strSound.IsEmpty()) {
    ReleaseAudioPlayer();
    m_pResource = nullptr;
    m_refResource = nullptr;
    return;
  }
  S3DSceneComposer::ResourceAssets* store = ComposerAssets();
  MGLAudioPlayer* found = store ? store->GetAudio(m_strSound.GetString()) : nullptr;
  // A name the store does not hold keeps the resource, players and instances.
  if (!found) return;
  ReplaceResource(found);
}

// Hands out a pooled player or, when the pool is empty, a new clone; null when there is neither.
// The caller owns the result until ReleasePlayer, an instance or SetAudioPlayer takes it.
MGLAudioPlayerInterface* Sound::GetPlayer() {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (const uint32_t n = m_pool.GetLength()) {
    // Taken from the end, so no other entry has to move.
    MGLAudioPlayerInterface* player = m_pool[n - 1];
    m_pool.RemoveAt(n - 1);
    return player;
  }
  MGLAudioPlayerInterface* resource = m_refResource.Get();  // null once it died
  return resource ? resource->ClonePlayer() : nullptr;
}

// Puts a player back for reuse. It is stopped first, so GetPlayer never hands out one that still
// sounds from here; null is ignored.
void Sound::ReleasePlayer(MGLAudioPlayerInterface* player) {
  if (!player) return;
  player->Stop();
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  m_pool.Add(player);
}

int64_t Sound::StartSample(MGLAudioPlayerInterface* player) const {
  // A seek time of 0, below 0 or not a number starts at the beginning.
  if (!player || !(m_fpSeek > 0.0)) return 0;
  // 1.5 seconds at 44100 samples per second give 66150.
  const double sample = std::floor(double(player->GetSampleFrequency()) * m_fpSeek);
  // Past the end (or not a finite number) starts at the sound's end.
  const int64_t length = std::max<int64_t>(player->GetTotalLength(), 0);
  // The negated comparison also catches a value that is not a number.
  if (length > 0 && !(sample < double(length))) return length;
  // A value this large gets here only when the length is 0, so the result is 0. The limit lies
  // below the largest int64_t, about 9.22e18, beyond which the cast would be undefined.
  if (!(sample < 9.0e18)) return length;
  return static_cast<int64_t>(sample);
}

// ---------------------------------------------------------------- instances

void Sound::DiscardInstance(Instance* instance) {
  // Detached before the delete, or the destructor would take the player along instead of leaving
  // it in the pool. The instance must already be out of m_instances, because nothing here removes
  // it.
  ReleasePlayer(instance->DetachPlayer());
  delete instance;
}

// Makes an instance at the front of the list without starting it. Without a matrix or position it
// keeps its own defaults, and without an owner it follows the sound item.
Sound::Instance* Sound::CreateInstance(double volume, uint32_t flags, S3DSceneComposer::ItemSerializer* owner,
                                       const S3DMatrix* matrix, const S3DVector* position) {
  auto* instance = new Instance;
  instance->m_fpVolume = volume;
  instance->m_nFlags = flags;
  if (owner) instance->m_owner = owner;
  if (matrix) instance->m_matLocal = *matrix;
  if (position) instance->m_vLocal = *position;
  // May attach null when there is no sound yet; PlayInstance asks for a player again.
  instance->AttachPlayer(GetPlayer());
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  // The newest comes first, so the trimming below takes the oldest from the back.
  m_instances.Insert(0, instance);
  // A limit of 0 or less means no limit. With 3, a fourth instance drops the one at index 3. The
  // limit is at least 1 here, so the instance just made stays.
  if (m_nMaxInstances > 0 && m_instances.GetLength() > uint32_t(m_nMaxInstances)) {
    const uint32_t keep = uint32_t(m_nMaxInstances);
    while (m_instances.GetLength() > keep) {
      Instance* oldest = m_instances[keep];
      // Later entries move down to the same index, so the loop keeps removing at keep.
      m_instances.RemoveAt(keep);
      DiscardInstance(oldest);
    }
  }
  return instance;
}

// Compares addresses only, so an instance that the timer has already deleted is simply not found
// and the call does nothing.
void Sound::RemoveInstance(Instance* instance) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_instances.GetLength(); ++i)
    if (m_instances[i] == instance) {
      m_instances.RemoveAt(i);
      DiscardInstance(instance);
      return;
    }
}

// The answer holds only as long as the caller keeps m_lock, since OnTimer may delete the instance
// right afterwards. The methods below therefore take the recursive lock first and test inside it.
bool Sound::IsValidInstance(Instance* instance) {
  if (!instance) return false;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  for (uint32_t i = 0; i < m_instances.GetLength(); ++i)
    if (m_instances[i] == instance) return true;
  return false;
}

void Sound::SetInstancePosition(Instance* instance, const S3DVector& position) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (IsValidInstance(instance)) instance->m_vLocal = position;
}

// The result tells whether the player is running. The time is filled in for a stopped player as
// well: position 22050 at 44100 samples per second gives 0.5.
bool Sound::GetPlayingTimeOfInstance(Instance* instance, double& seconds) {
  seconds = 0.0;
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (!IsValidInstance(instance) || !instance->m_pPlayer) return false;
  const uint32_t frequency = instance->m_pPlayer->GetSampleFrequency();
  // A frequency of 0 leaves the time at 0 instead of dividing by it.
  if (frequency) seconds = double(instance->m_pPlayer->GetPosition()) / frequency;
  return instance->m_pPlayer->IsPlaying();
}

// Places the instance relative to its owner while that lives, otherwise relative to the sound
// item. The instance must be valid, which the callers see to.
void Sound::InstanceTransform(Instance* instance, S3DMatrix& matrix, S3DVector& position) {
  S3DSceneComposer::ItemSerializer* owner = instance->m_owner.Get();
  if (owner)
    owner->GetGlobalTransform(matrix, position);
  else
    S3DScene::SoundItem::GetGlobalTransform(matrix, position);
  // Must precede the next line: the local position is turned by the parent's matrix alone, and
  // afterwards matrix also holds the instance's own rotation.
  position = position + matrix * instance->m_vLocal;
  matrix = instance->m_matLocal * matrix;
}

// Sets the two channel volumes from where the source lies relative to the listener camera; without
// one both channels get the same value. The volume given here is the instance's own, 1.0 for the
// main playback.
void Sound::ApplyPositionalVolume(const S3DMatrix& matrix, const S3DVector& position, MGLAudioPlayerInterface* player,
                                  double volume) {
  if (!player) return;
  float out[2];
  S3DScene* scene = GetCompositionScene();
  S3DScene::Camera* camera = scene ? scene->GetListenerCamera() : nullptr;
  if (camera) {
    S3DMatrix view;
    S3DVector eye;
    S3DScene::GetCameraTransform(view, eye, camera);
    ComputeVolumes(out, view, eye, matrix, position, camera, volume);
  } else {
    // Without a listener the product goes to the player as it is, but
    // never as a value a mixer cannot play (as the listener's path keeps
    // it): not a number or negative is silence, infinite is full volume.
    const double product = volume * GetVolume();
    double v = product >= 0.0 ? product : 0.0;
    if (v > double(std::numeric_limits<float>::max())) v = 1.0;
    out[0] = out[1] = static_cast<float>(v);
  }
  player->SetVolume(out, 2);
}

// Starts the instance, or starts it over from the seek position when it already plays. An unknown
// instance, or no player to be had, ends the call without effect.
void Sound::PlayInstance(Instance* instance) {
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  if (!IsValidInstance(instance)) return;
  S3DMatrix matrix;
  S3DVector position;
  InstanceTransform(instance, matrix, position);
  if (!instance->m_pPlayer) instance->AttachPlayer(GetPlayer());
  MGLAudioPlayerInterface* player = instance->m_pPlayer;
  if (!player) return;
  // Bits 0 and 1 are set in the mask whatever the line. A player that is not an MGLAudioPlayer
  // skips this step and plays all the same.
  if (m_nVolumeLine >= 0)
    if (auto* audio = dynamic_cast<MGLAudioPlayer*>(player)) audio->SetVolumeLineMask((1u << m_nVolumeLine) | 3u);
  // Volume, loop and position are set before Play, so the first samples are heard at the right
  // level and from the right place.
  ApplyPositionalVolume(matrix, position, player, instance->m_fpVolume);
  player->SetLoop(m_bLoop, 0, -1);
  player->SeekPosition(StartSample(player));
  player->Play(0);
}

Sound::Instance* Sound::CreateAndPlayInstance(double volume, const S3DVector& position) {
  // Held across both calls. The new instance is released on stop and does not play yet, so a timer
  // call between the two would take it for finished and delete it.
  MSystem::SCriticalSection::AutoLock hold(&m_lock);
  Instance* instance = CreateInstance(volume, instanceReleaseOnStop, nullptr, nullptr, &position);
  PlayInstance(instance);
  // The timer deletes this instance once it stops, so whoever keeps the pointer has to ask
  // IsValidInstance before using it. When no player was available that happens at the next timer
  // call.
  return instance;
}

// ---------------------------------------------------------------- main playback

void Sound::PlayMain() {
  // The main player is fetched on first use and kept for later starts. Without a sound there is
  // none, and the call ends quietly.
  if (!GetAudioPlayer()) {
    MGLAudioPlayerInterface* player = GetPlayer();
    if (!player) return;
    SetAudioPlayer(player);
  }
  // The held reference keeps the player usable to the end of the method. It is tested again, since
  // the player may have been released after the check above.
  const MSystem::SSmartReference<MGLAudioPlayerInterface> held = HoldAudioPlayer();
  MGLAudioPlayerInterface* player = held.Get();
  if (!player) return;
  S3DMatrix matrix;
  S3DVector position;
  S3DScene::SoundItem::GetGlobalTransform(matrix, position);
  // The main playback has no volume of its own, so only the item's settings count.
  ApplyPositionalVolume(matrix, position, player, 1.0);
  player->SetLoop(m_bLoop, 0, -1);
  player->SeekPosition(StartSample(player));
  player->Play(0);
}

void Sound::StopMain() {
  const MSystem::SSmartReference<MGLAudioPlayerInterface> held = HoldAudioPlayer();
  if (MGLAudioPlayerInterface* player = held.Get()) player->Stop();
}

// Acts only when the wanted state, m_bPlay, differs from the last one handled. A sound that has
// run to its end is therefore not started again at each timer call.
void Sound::UpdatePlayState() {
  if (m_bPlay == m_bMainPlaying) return;
  if (m_bPlay) {
    // In automatic mode OnTimer starts the sound by distance, so nothing is played here.
    const bool automatic = (GetSoundFlags() & kDistanceFadeAuto) && m_bAutoPlay;
    if (!automatic) PlayMain();
    // Set in automatic mode too: it records that the request was handled, not that the player is
    // sounding.
    m_bMainPlaying = true;
  } else {
    StopMain();
    m_bMainPlaying = false;
  }
}

// Switching on applies m_bPlay at once. Switching off stops the sound but leaves m_bPlay, so the
// next switching on plays it again.
void Sound::SetActive(bool on) {
  if (on) {
    UpdatePlayState();
    m_bActive = true;
    return;
  }
  if (m_bMainPlaying) StopMain();
  // Cleared so that UpdatePlayState finds a difference at the next activation.
  m_bMainPlaying = false;
  m_bActive = false;
}

void Sound::OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument, ZSLObject* object) {
  SceneItemSerializer::OnExtendNotify(message, text, argument, object);
  // The base class has had its turn; a null message must not reach the string below.
  if (!message) return;
  const MSystem::SString word(message);
  if (word == MSystem::SString(u"StartItem"))
    SetActive(true);
  else if (word == MSystem::SString(u"StopItem"))
    SetActive(false);
}

void Sound::OnUpdateFrame(double time, intptr_t mode) {
  SceneItemSerializer::OnUpdateFrame(time, mode);
  // Modes other than 0 and 3 leave the active state as it is.
  if (mode == 3)
    SetActive(false);
  else if (mode == 0)
    SetActive(true);
}

// Runs in three steps: starts or stops the main sound, refreshes its volume, then walks the
// instances. The walk also happens while the item is inactive, as instances play independently of
// the main sound.
void Sound::OnTimer(S3DScene* scene, uint32_t elapsedMs) {
  S3DScene::Camera* camera = scene ? scene->GetListenerCamera() : nullptr;
  S3DMatrix view;
  S3DVector eye{0.0, 0.0, 0.0};
  S3DScene::GetCameraTransform(view, eye, camera);
  S3DMatrix global;
  S3DVector position;
  S3DScene::SoundItem::GetGlobalTransform(global, position);
  if (m_bActive) {
    if ((GetSoundFlags() & kDistanceFadeAuto) && m_bAutoPlay) {
      const double d = (view * position - eye).Length();
      // With a fade start of 10 and a length of 5 the sound starts below 15 and stops only above
      // 16. Between the two it stays as it is, so a listener at the border does not switch it on
      // and off at each call.
      const double reach = GetFadeStart() + GetFadeLength();
      const MSystem::SSmartReference<MGLAudioPlayerInterface> held = HoldAudioPlayer();
      MGLAudioPlayerInterface* player = held.Get();
      if (d < reach) {
        // A sound that ended by itself is started again here, so one without loop repeats while
        // the listener stays in range.
        if (!player || !player->IsPlaying()) PlayMain();
      } else if (d > reach + 1.0 && player && player->IsPlaying()) {
        player->Stop();
      }
    } else {
      UpdatePlayState();
    }
  }
  // The volume is refreshed only with a listener and while playing; PlayMain sets it at each
  // start.
  if (camera) {
    const MSystem::SSmartReference<MGLAudioPlayerInterface> held = HoldAudioPlayer();
    if (MGLAudioPlayerInterface* player = held.Get())
      if (player->IsPlaying()) UpdateVolume(camera);
  }
  ItemCommonSerializer::OnTimer(static_cast<void*>(scene), elapsedMs);

  // Finished instances leave the list during the walk and are deleted
  // after it, so nothing the walk still reads goes away under it.
  MSystem::SArray<Instance*> finished;
  {
    MSystem::SCriticalSection::AutoLock hold(&m_lock);
    // False only when the distance effects are off and the distance fade is too. The volume then
    // does not depend on the listener, and the one set by PlayInstance stands.
    const bool volumes = (GetSoundFlags() & (soundNoPanning | soundDistanceFade)) != soundNoPanning;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < m_instances.GetLength(); ++i) {
      Instance* instance = m_instances[i];
      MGLAudioPlayerInterface* player = instance->m_pPlayer;
      // Without a player there is nothing left to wait for, so such an instance counts as finished
      // too.
      bool done = (instance->m_nFlags & instanceReleaseOnStop) && (!player || !player->IsPlaying());
      // Only instances with this flag end with their owner; others go on at the sound item's
      // place, as InstanceTransform falls back to it.
      if (!done && (instance->m_nFlags & instanceReleaseWithOwner)) done = instance->m_owner.Get() == nullptr;
      if (done) {
        finished.Add(instance);
        continue;
      }
      if (player && volumes) {
        S3DMatrix matrix;
        S3DVector at;
        InstanceTransform(instance, matrix, at);
        float out[2];
        ComputeVolumes(out, view, eye, matrix, at, camera, instance->m_fpVolume);
        player->SetVolume(out, 2);
      }
      // Closes the gaps in place and keeps the order, newest first, which CreateInstance relies
      // on. Of A, B and C with B finished, C moves to index 1 and the length becomes 2.
      m_instances[kept++] = instance;
    }
    m_instances.SetLength(kept);
  }
  for (uint32_t i = 0; i < finished.GetLength(); ++i) DiscardInstance(finished[i]);
}

// ---------------------------------------------------------------- properties

uint32_t Sound::Notify(void* context, uint32_t flags) {
  const uint32_t result = SceneItemSerializer::Notify(context, flags);
  // Looks the name up again after the base class has handled the notification. If the store
  // returns the sound already in use, ReplaceResource leaves its players running.
  if (flags & 0x1) SetSoundResource();
  return result;
}

S3DVector& Sound::GetVector(S3DVector& out, uint32_t index) {
  if (index == propDirection) return out = GetFacing();
  return ItemCommonSerializer::GetVector(out, index);
}

void Sound::SetVector(uint32_t index, const S3DVector& value) {
  if (index != propDirection) return ItemCommonSerializer::SetVector(index, value);
  // SetCone takes the whole cone at once, so the values that do not change are passed back in. The
  // same holds for the cone properties in SetScalar.
  SetCone(value, GetOuterGain(), m_fpConeAngle, m_fpAngleGradation);
}

double Sound::GetScalar(uint32_t index) {
  switch (index) {
    case propVolume: return GetVolume();
    case propSeek: return m_fpSeek;
    case propFadeReach: return GetFadeStart();
    case propFadeLatitude: return GetFadeLength();
    case propAttenuationPower: return GetAttenuationPower();
    case propAttenuationDistance: return GetReferenceDistance();
    case propBaseVolume: return GetOuterGain();
    case propConeAngle: return m_fpConeAngle;
    case propAngleGradation: return m_fpAngleGradation;
    default: return ItemCommonSerializer::GetScalar(index);
  }
}

void Sound::SetScalar(uint32_t index, double value) {
  // A value the reader would refuse (not finite) keeps the old one, so what
  // is written reads back.
  if (index >= propVolume && index <= propBaseVolume && !std::isfinite(value)) return;
  switch (index) {
    case propVolume: SetVolume(value); break;
    case propSeek: m_fpSeek = value; break;
    // Reach and fade length are set as a pair, so the other half is read back and passed along
    // unchanged.
    case propFadeReach: SetDistanceFade(value, GetFadeLength()); break;
    case propFadeLatitude: SetDistanceFade(GetFadeStart(), value); break;
    case propAttenuationPower: SetAttenuation(value, GetReferenceDistance()); break;
    case propAttenuationDistance: SetAttenuation(GetAttenuationPower(), value); break;
    case propBaseVolume: SetCone(GetFacing(), value, m_fpConeAngle, m_fpAngleGradation); break;
    case propConeAngle:
    case propAngleGradation:
      (index == propConeAngle ? m_fpConeAngle : m_fpAngleGradation) = value;
      // Both angles are kept in members of this class, where GetScalar reads them, and the cone is
      // rebuilt from them after either changes.
      SetCone(GetFacing(), GetOuterGain(), m_fpConeAngle, m_fpAngleGradation);
      break;
    default: ItemCommonSerializer::SetScalar(index, value); break;
  }
}

int32_t Sound::GetInteger(uint32_t index) {
  if (index == propMaxInstance) return m_nMaxInstances;
  return ItemCommonSerializer::GetInteger(index);
}

void Sound::SetInteger(uint32_t index, int32_t value) {
  if (index == propMaxInstance) {
    // Only stored: instances beyond a lowered limit keep playing until the next CreateInstance
    // trims the list.
    m_nMaxInstances = value;
    return;
  }
  ItemCommonSerializer::SetInteger(index, value);
}

bool Sound::GetBoolean(uint32_t index) {
  switch (index) {
    case propLoop: return m_bLoop;
    case propPlay: return m_bPlay;
    case propAutoPlay: return m_bAutoPlay;
    case propFadeVolume: return (GetSoundFlags() & soundDistanceFade) != 0;
    case propEnvVolume: return (GetSoundFlags() & soundNoPanning) != 0;
    case propDirectional: return (GetSoundFlags() & soundCone) != 0;
    default: return ItemCommonSerializer::GetBoolean(index);
  }
}

void Sound::SetBoolean(uint32_t index, bool value) {
  // Stays unused for the three properties kept in members, which return at once; the others choose
  // a flag bit and share the last line.
  uint32_t bit = 0;
  switch (index) {
    case propLoop: m_bLoop = value; return;
    // Nothing starts or stops here. UpdatePlayState acts on the new value at the next timer call
    // while the item is active and not in automatic mode, or else when it is activated.
    case propPlay: m_bPlay = value; return;
    case propAutoPlay: m_bAutoPlay = value; return;
    case propFadeVolume: bit = soundDistanceFade; break;
    case propEnvVolume: bit = soundNoPanning; break;
    case propDirectional: bit = soundCone; break;
    default: ItemCommonSerializer::SetBoolean(index, value); return;
  }
  SetSoundFlags(value ? (GetSoundFlags() | bit) : (GetSoundFlags() & ~bit));
}

const char16_t* Sound::GetString(uint32_t index) {
  if (index == propSound) return m_strSound.GetString();
  if (index == propVolumeLine) {
    const char16_t* word = MSystem::GetKeywordOfValue(kVolumeLines, m_nVolumeLine);
    // A line number that has no keyword in the table reads as "default".
    return word ? word : u"default";
  }
  return ItemCommonSerializer::GetString(index);
}

void Sound::SetString(uint32_t index, const char16_t* text) {
  if (index == propSound) {
    const MSystem::SString wanted(text ? text : u"");
    // The same name again does nothing, so writing back an unchanged property does not disturb a
    // playing sound.
    if (wanted == m_strSound) return;
    m_strSound = wanted;
    SetSoundResource();
    return;
  }
  if (index == propVolumeLine) {
    int32_t found = -1;
    const int64_t value = MSystem::GetKeywordValue(kVolumeLines, text, m_nVolumeLine, &found);
    // An unknown word leaves found at -1, and the line stays as it was.
    if (found >= 0) m_nVolumeLine = static_cast<int32_t>(value);
    return;
  }
  ItemCommonSerializer::SetString(index, text);
}

bool Sound::GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) {
  if (index == propSound) {
    if (S3DSceneComposer::ResourceAssets* store = ComposerAssets())
      store->EnumNamesOfClass(out, &MGLAudioPlayer::m_RuntimeClass);
    // True even without a store: the property has choices, there are just none to list.
    return true;
  }
  if (index == propVolumeLine) {
    for (const MSystem::KEYWORD_ENTRY* e = kVolumeLines; e->pwszKeyword; ++e)
      out.Add(new MSystem::SString(e->pwszKeyword));
    return true;
  }
  return ItemCommonSerializer::GetChoiceList(index, out);
}

// Switches off properties that have no effect with the current flags. "fade_volume" and
// "env_volume" themselves fall through to true, or they could not be switched back.
bool Sound::IsPropertyEnabled(uint32_t index) {
  const uint32_t flags = GetSoundFlags();
  const bool fade = (flags & soundDistanceFade) != 0;
  const bool distance = (flags & soundNoPanning) == 0;
  if (index >= propAutoPlay && index <= propFadeLatitude) return fade;
  // This range ends with "directional", which has to stay available without the cone bit because
  // it is what sets it.
  if (index >= propAttenuationPower && index <= propDirectional) return distance;
  // The cone is offered only with the distance effects on, so switching those off disables these
  // four even if the cone bit remains set.
  if (index >= propDirection && index <= propBaseVolume) return distance && (flags & soundCone);
  // Of the common properties below 19 this leaves 0, 1, 12, 13, 14, 17 and 18 enabled.
  if ((index >= 2 && index <= 11) || index == 15 || index == 16) return false;
  return true;
}

const char16_t* Sound::GetGroupCaption(uint32_t category) {
  return category == 1 ? u"サウンド設定" : ItemCommonSerializer::GetGroupCaption(category);
}

}  // namespace MirelGL
