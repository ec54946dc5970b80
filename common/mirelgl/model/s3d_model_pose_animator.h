// S3DModelPoseAnimator: plays one model pose on a dynamic model item, with
// a play range, looping, a speed, a cross-fade from another animator and a
// follow-on animator that takes its place when it ends.
//
// Rules that always hold:
//  - the pose lives in a pose library; the animator holds it through a
//    synchronised reference (cleared when the pose dies, after which the
//    animator applies nothing) and counts itself as a use of it
//    (AddUse/DecrementUse, never ReleaseUse: the library owns the pose),
//    so RemoveUnusedPoses keeps poses in play;
//  - the fade-from and follow-on animators are owned; an animator is never
//    reachable from its own fade-from or follow-on, so ownership is a tree.
//    Copies, deletion, state records and application walk that tree
//    iteratively: chains of any length need no deep stack.
//
// State record (little-endian), repeated for each chained follow-on:
//   int32 layer, uint32 flags, float64 weight,
//   string pose name (int32 count, then UTF-16 units; -1 empty),
//   uint32 state (bit 0 playing, bit 1 looping),
//   float64 speed, time, end, loop start, loop end,
//   uint32 follow-on marker: 1 when a pose animator's record follows.
// Reading takes at most kMaxFollowOns chained records; a short or
// over-long record gives 1 and leaves the animator as it was.
#pragma once
#include <cstdint>

#include "common/mirelgl/model/s3d_dynamic_model_item.h"
#include "system/s_array.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class S3DModelPose;
class S3DModelPoseLibrary;

class S3DModelPoseAnimator : public S3DDynamicModelItem::PoseAnimator {
  ZSL_DECLARE_CLASS(S3DModelPoseAnimator, S3DDynamicModelItem::PoseAnimator)
 public:
  static constexpr uint32_t kMaxFollowOns = 256;
  static constexpr uint32_t statePlaying = 0x1;
  static constexpr uint32_t stateLooping = 0x2;

  S3DModelPoseAnimator() = default;
  // Everything, the fade-from and follow-on animators duplicated and the
  // fade curve taken over.
  S3DModelPoseAnimator(const S3DModelPoseAnimator& other);
  S3DModelPoseAnimator& operator=(const S3DModelPoseAnimator&) = delete;
  ~S3DModelPoseAnimator() override;

  bool Update(S3DDynamicModelItem* item, uint32_t elapsedMs) override;
  void Apply(S3DModelBuffer* model) override;
  void Finish(S3DDynamicModelItem* item) override;
  void Stop(S3DDynamicModelItem* item) override;
  PoseAnimator* Duplicate() override;
  // 0; 1 without a file, on a short write, or (nothing written) for a
  // chain of more than kMaxFollowOns pose-animator follow-ons.
  virtual int32_t WriteState(MSystem::SFileInterface* file);
  // 0; 1 without a file, on a short record or a chain past kMaxFollowOns.
  virtual int32_t ReadState(S3DModelPoseLibrary* library, MSystem::SFileInterface* file);

  // The pose (null allowed), the name cleared, flag bit 0 cleared, stopped
  // at time and end 0; playing to the pose's duration when it has one.
  void SetPose(S3DModelPose* pose);
  void SetPlayRange(double start, double end);
  void SetLoop(bool looping, double loopStart, double loopEnd);
  void SetSpeed(double speed) { m_fpSpeed = speed; }
  bool IsPlaying() const { return m_fPlaying || m_pFadeFrom; }
  // A new animator of the pose, playing to duration, faded from.
  void FadeFromPose(S3DModelPose* pose, double duration, double easeIn, double easeOut);
  // Takes ownership of animator and fades from it. False (nothing changed,
  // the animator still the caller's) for null, this animator, one that
  // reaches this one or one owned below this one other than the own
  // fade-from animator (the own follow-on among them).
  bool FadeFromAnimator(PoseAnimator* animator, double duration, double easeIn, double easeOut);
  // Takes ownership (null clears). False (nothing changed, the animator
  // still the caller's) for this animator, one that reaches this one or
  // one owned below this one (the own fade-from animator among them).
  bool SetFollowOn(PoseAnimator* animator);

  S3DModelPose* GetPose() const;
  const MSystem::SString& GetPoseName() const { return m_strPoseName; }
  PoseAnimator* GetFollowOn() const { return m_pFollowOn; }
  PoseAnimator* GetFadeFrom() const { return m_pFadeFrom; }
  bool IsLooping() const { return m_fLooping; }
  double GetSpeed() const { return m_fpSpeed; }
  double GetTime() const { return m_fpTime; }
  double GetEnd() const { return m_fpEnd; }
  double GetLoopStart() const { return m_fpLoopStart; }
  double GetLoopEnd() const { return m_fpLoopEnd; }
  double GetFadeTime() const { return m_fpFadeTime; }
  double GetFadeDuration() const { return m_fpFadeDuration; }
  const MSystem::SArray<double>& GetFadeCurve() const { return m_fadeCurve; }

  // Deletes animator and everything it owns, without recursion.
  static void DeleteTree(PoseAnimator* animator);

 private:
  struct ShallowTag {};
  // The own fields only: no fade-from, no follow-on.
  S3DModelPoseAnimator(const S3DModelPoseAnimator& other, ShallowTag);
  void HoldPose(S3DModelPose* pose);
  // True when this animator is animator or is owned below it.
  bool IsReachableFrom(PoseAnimator* animator) const;
  // True when animator is owned somewhere below this one.
  bool OwnsBelow(const PoseAnimator* animator) const;
  // The pose at this animator's own rate (the fade-from not applied).
  void ApplyOwn(S3DModelBuffer* model);
  void CopyChildrenFrom(const S3DModelPoseAnimator& other);
  int32_t WriteOwnRecord(MSystem::SFileInterface* file, uint32_t marker) const;
  // The own fields of one record; the marker that followed it in *marker.
  int32_t ReadOwnRecord(S3DModelPoseLibrary* library, MSystem::SFileInterface* file, uint32_t* marker);

  MSystem::SString m_strPoseName;
  MSystem::SSyncReference m_pose;
  bool m_fPlaying = false;
  bool m_fLooping = false;
  double m_fpSpeed = 1.0;
  double m_fpTime = 0.0;
  double m_fpEnd = 0.0;
  double m_fpLoopStart = 0.0;
  double m_fpLoopEnd = 0.0;
  PoseAnimator* m_pFadeFrom = nullptr;
  double m_fpFadeTime = 0.0;
  double m_fpFadeDuration = 0.0;
  MSystem::SArray<double> m_fadeCurve;
  PoseAnimator* m_pFollowOn = nullptr;
};

}  // namespace MirelGL
