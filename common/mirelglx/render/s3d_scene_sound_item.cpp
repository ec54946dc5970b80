// The scene's sound item: listener-relative channel volumes of a player.
#include "common/mirelglx/render/s3d_scene_sound_item.h"

#include <algorithm>
#include <cmath>

#include "common/mirelgl/mgl_object_saving_mapper.h"
#include "common/mirelglx/render/s3d_scene_camera.h"
#include "common/mirelglx/render/s3d_scene_stream.h"
#include "system/s_critical_section.h"

namespace MirelGL {

namespace {

constexpr double kPi = 3.141592653589793;
const S3DVector kDefaultLeftEar{-1.0, 0.0, 1.0};
const S3DVector kDefaultRightEar{1.0, 0.0, 1.0};

}  // namespace

ZSL_IMPLEMENT_NAMED_CLASS(S3DScene::SoundItem, "MirelGL::S3DScene::SoundItem")

S3DScene::SoundItem::SoundItem() { m_nFlags |= itemTimer; }

S3DScene::SoundItem::~SoundItem() { ReleaseAudioPlayer(); }

void S3DScene::SoundItem::SetAudioPlayer(MGLAudioPlayerInterface* player) {
  // Let go of after the lock below is left (a player's end may wait for
  // threads that take it).
  MSystem::SSmartReference<MGLAudioPlayerInterface> old;
  // The test and the change under one lock: two threads giving the same
  // player each found it not held and made a holder of their own.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // The player held already stays: a second holder of it would delete it
  // when the first one is released.
  if (player && player == GetAudioPlayer()) return;
  MSystem::SSmartObject* holder = player ? new MSystem::SSmartObject(player) : nullptr;
  if (player && !holder) return;
  old = m_player;
  m_player.SetReference(holder);
}

void S3DScene::SoundItem::ReleaseAudioPlayer() {
  // The reference lets go under the global lock and makes the last call
  // (an owned player's end) after leaving it.
  m_player.ReleaseReference();
}

void S3DScene::SoundItem::ReplacePlayerReference(MSystem::SObject* target) {
  // Replacing inside the reference's own lock would end the old player
  // there; this copy keeps it until the lock is left. A player's end may
  // wait for threads of its own that take the global lock.
  const MSystem::SSmartReference<MGLAudioPlayerInterface> old = m_player;
  m_player.SetReference(target);
}

void S3DScene::SoundItem::SetCone(const S3DVector& facing, double outerGain, double innerDegrees,
                                  double outerDegrees) {
  m_vFacing = facing;
  m_fpOuterGain = outerGain;
  m_fpInnerCosine = std::cos(innerDegrees * kPi / 180.0);
  m_fpConeTerm = std::cos((innerDegrees + outerDegrees) * kPi / 180.0) - m_fpInnerCosine;
}

double S3DScene::SoundItem::GetInnerAngle() const {
  return std::acos(std::clamp(m_fpInnerCosine, -1.0, 1.0)) * 180.0 / kPi;
}

double S3DScene::SoundItem::GetOuterAngle() const {
  return std::acos(std::clamp(m_fpInnerCosine + m_fpConeTerm, -1.0, 1.0)) * 180.0 / kPi - GetInnerAngle();
}

void S3DScene::SoundItem::ComputeVolumes(float out[2], const S3DMatrix& view, const S3DVector& eye,
                                         const S3DMatrix& matrix, const S3DVector& position, const Camera* camera,
                                         double factor) const {
  const S3DMatrix rotation = view * matrix;
  S3DVector d = view * position - eye;
  const double u = d.Length();
  if (u > 0.0) d = d * (1.0 / u);
  double x = factor * m_fpVolume;
  if (m_nSoundFlags & soundNoPanning) {
    out[0] = out[1] = float(std::min(x, 1.0));
  } else {
    if (m_nSoundFlags & soundCone) {
      S3DVector f = rotation * m_vFacing;
      f.Normalize();
      const double k = -d.InnerProduct(f);
      if (m_fpInnerCosine > k) {
        if (m_fpInnerCosine + m_fpConeTerm > k)
          x = m_fpOuterGain * x;
        else
          x = x - (k - m_fpInnerCosine) / m_fpConeTerm * (1.0 - m_fpOuterGain) * x;
      }
    }
    if (m_fpAttenuationPower > 0.0 && u > 1e-8) x = x * std::pow(m_fpReferenceDistance / u, m_fpAttenuationPower);
    S3DVector left = camera ? camera->GetLeftEar() : kDefaultLeftEar;
    S3DVector right = camera ? camera->GetRightEar() : kDefaultRightEar;
    double c = camera ? camera->GetEarCosine() : -1.0;
    // An ear cosine of 1 (ear angle 0) would divide by zero below; one
    // below -1 is no cosine (-infinity silenced the item): all round.
    if (!(c <= kMaxEarCosine)) c = kMaxEarCosine;
    if (c < -1.0) c = -1.0;
    left.Normalize();
    right.Normalize();
    x = x / (1.0 - c);
    out[1] = float(std::min((std::max(d.InnerProduct(right), c) - c) * x, 1.0));
    out[0] = float(std::min((std::max(d.InnerProduct(left), c) - c) * x, 1.0));
  }
  if ((m_nSoundFlags & soundDistanceFade) && u > m_fpFadeStart) {
    if (m_fpFadeLength > u - m_fpFadeStart) {
      const float k = float(1.0 - (u - m_fpFadeStart) / m_fpFadeLength);
      out[0] *= k;
      out[1] *= k;
    } else {
      out[0] = out[1] = 0.0f;
    }
  }
  // Settings without a real result (a negative reference distance to a
  // fractional power) give silence, never a NaN volume for the player;
  // nor a negative one (a negative item volume), which a mixer would play
  // inverted.
  for (int i = 0; i < 2; ++i)
    if (!(out[i] >= 0.0f)) out[i] = 0.0f;
}

void S3DScene::SoundItem::ComputeVolumesFor(float out[2], Camera* camera, const S3DMatrix& matrix,
                                            const S3DVector& position, double factor) const {
  S3DMatrix view;
  S3DVector eye;
  S3DScene::GetCameraTransform(view, eye, camera);
  ComputeVolumes(out, view, eye, matrix, position, camera, factor);
}

void S3DScene::SoundItem::UpdateVolume(Camera* camera) {
  if (!camera) return;
  const MSystem::SSmartReference<MGLAudioPlayerInterface> held = HoldAudioPlayer();
  MGLAudioPlayerInterface* player = held.Get();
  if (!player) return;
  S3DMatrix m;
  S3DVector p;
  GetGlobalTransform(m, p);
  float volumes[2];
  ComputeVolumesFor(volumes, camera, m, p, 1.0);
  player->SetVolume(volumes, 2);
}

void S3DScene::SoundItem::OnTimer(S3DScene* scene, uint32_t) {
  Camera* camera = scene ? scene->GetListenerCamera() : nullptr;
  if (!camera) return;
  const MSystem::SSmartReference<MGLAudioPlayerInterface> held = HoldAudioPlayer();
  MGLAudioPlayerInterface* player = held.Get();
  if (player && player->IsPlaying()) UpdateVolume(camera);
}

ZSLResult S3DScene::SoundItem::WriteData(MSystem::SFileInterface* file) {
  MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent();
  if (!mapper || !file) return ZSL_FAILURE;
  uint8_t part[Item::kSavedBytes];
  PutSavedPart(part);
  scene_stream::Writer w(file);
  w.Bytes(part, sizeof part);
  MGLAudioPlayerInterface* player = GetAudioPlayer();
  w.Name(player ? mapper->GetObjectName(player) : nullptr);
  w.Value(m_fpVolume);
  w.Value(m_fpAttenuationPower);
  w.Bytes(&m_vFacing, 24);
  w.Value(m_fpInnerCosine);
  w.Value(m_fpConeTerm);
  w.Value(m_fpOuterGain);
  return w.Failed() ? ZSL_FAILURE : ZSL_SUCCESS;
}

ZSLResult S3DScene::SoundItem::ReadData(MSystem::SFileInterface* file) {
  MGLObjectSavingMapper* mapper = MGLObjectSavingMapper::GetCurrent();
  if (!mapper || !file) return ZSL_FAILURE;
  // The whole record is read and checked before anything changes.
  scene_stream::Reader r(file);
  uint8_t part[Item::kSavedBytes];
  MSystem::SString name;
  double volume, power, inner, cone, gain;
  S3DVector facing;
  if (!r.Bytes(part, sizeof part) || !r.Name(name) || !r.Value(volume) || !r.Value(power) ||
      !r.Bytes(&facing, 24) || !r.Value(inner) || !r.Value(cone) || !r.Value(gain))
    return ZSL_FAILURE;
  if (!TakeSavedPart(part)) return ZSL_FAILURE;
  ZSLObject* object = name.IsEmpty() ? nullptr : mapper->FindObject(name.GetString());
  MGLAudioPlayerInterface* player = zsl_cast<MGLAudioPlayerInterface>(object);
  // The player held already stays as it is held: pointing at it directly
  // would release the holder that owns it and so delete it.
  if (!player || player != GetAudioPlayer()) ReplacePlayerReference(player);
  m_fpVolume = volume;
  m_fpAttenuationPower = power;
  m_vFacing = facing;
  m_fpInnerCosine = inner;
  m_fpConeTerm = cone;
  m_fpOuterGain = gain;
  return ZSL_SUCCESS;
}

}  // namespace MirelGL
