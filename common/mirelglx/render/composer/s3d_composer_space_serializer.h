// S3DSceneComposer::SpaceSerializer: a scene space and its common
// serializer in one object (keyword "space").
//
// Rules that hold throughout:
// - The represented space (itself after construction) is the one whose
//   child lists are listed, written, notified and counted; its listener is
//   this serializer.
// - Children added without a name are owned by the children list (named
//   ones belong to the composition's name map); they are attached under the
//   represented space.
// - Properties 17 .. 29 sit in the space's own words: flag word bit 12
//   ("space_ignore", also IsDeferred), the layer word (extra layers) bit 15
//   ("layered_space"), the layer priority (the space's draw layer), the
//   layer parameter, the two map sources (0 "default", 1 "viewport") and
//   layer mask bits 8 .. 14 (the item classes drawn into the layer).
// - An ignored space applies nothing and updates only the controllers that
//   ask for it (flag 0x10); its children are skipped.
#pragma once
#include <cstdint>

#include "common/mirelglx/render/composer/s3d_composer_common_serializer.h"
#include "common/mirelglx/render/s3d_scene.h"

namespace MirelGL {

class S3DSceneComposer::SpaceSerializer : public S3DScene::Space, public S3DSceneComposer::CommonSerializer {
  ZSL_DECLARE_CLASS(SpaceSerializer, S3DScene::Space)
 public:
  using S3DScene::Space::operator new;
  using S3DScene::Space::operator delete;

  static const PROPERTY_DESCRIPTOR kSpaceProperties[13];
  static const PROPERTY_DESCRIPTOR_LIST kSpaceChain;
  static const MSystem::KEYWORD_ENTRY kMapSourceKeywords[];
  static constexpr uint32_t kIgnoredFlag = 0x1000;
  static constexpr uint32_t kLayeredBit = uint32_t{1} << 15;
  // Controllers' flag bits that ask for the space's render events.
  static constexpr uint32_t kRenderRequestMask = 0x5;

  SpaceSerializer();
  SpaceSerializer(const char16_t* keyword, const PROPERTY_DESCRIPTOR_LIST* chain);
  ~SpaceSerializer() override;

  void SetRepresentedSpace(SpaceSerializer* space);
  SpaceSerializer* GetRepresentedSpace() const { return Represented(); }

  // --- space part
  // The space's step, then the serializer's (controllers, render requests).
  void OnTimer(S3DScene* scene, uint32_t elapsedMs) override;
  void OnTimer(void* context, uint32_t elapsedMs) override { CommonSerializer::OnTimer(context, elapsedMs); }
  // This very class is walked into by its parent's step: the serializer's
  // step follows the space's as EndTimerStep.
  bool StepsInTimerWalk() const override;
  void EndTimerStep(S3DScene* scene, uint32_t elapsedMs) override;
  // Takes every child space and item off the run-time space and deletes
  // the children.
  virtual void Clear();
  virtual bool IsEmbedded();
  virtual void ApplyTreeParameters(double time, int32_t mode);
  bool IsDeferred() const { return (Space::GetFlags() & kIgnoredFlag) != 0; }
  void SetDeferred(bool deferred) { Space::SetFlags(deferred ? kIgnoredFlag : 0, deferred ? 0 : kIgnoredFlag); }

  // --- serializer part
  S3DVector& GetVector(S3DVector& out, uint32_t index) override;
  double GetScalar(uint32_t index) override;
  int32_t GetInteger(uint32_t index) override;
  bool GetBoolean(uint32_t index) override;
  const char16_t* GetString(uint32_t index) override;
  void SetVector(uint32_t index, const S3DVector& value) override;
  void SetScalar(uint32_t index, double value) override;
  void SetInteger(uint32_t index, int32_t value) override;
  void SetBoolean(uint32_t index, bool value) override;
  void SetString(uint32_t index, const char16_t* text) override;
  bool GetChoiceList(uint32_t index, MSystem::SObjectArray<MSystem::SString>& out) override;
  const char16_t* GetTypeName() override;
  const char16_t* GetName() override { return CommonSerializer::GetName(); }
  void SetName(const char16_t* text) override;
  const char16_t* GetGroupCaption(uint32_t category) override;
  int32_t KeepElement(S3DSceneComposer* composer, SpaceSerializer* composition, SpaceSerializer* parent,
                      MSystem::SXMLDocument& element) override;
  int32_t WriteElement(intptr_t argument, MSystem::SXMLDocument& element, uint32_t writeFlags) override;
  SpaceSerializer* GetParentSpace() override;
  SpaceSerializer* GetComposition() override;
  void GetParentTransform(S3DMatrix& matrix, S3DVector& position) override;
  void GetGlobalTransform(S3DMatrix& matrix, S3DVector& position) override;
  S3DColor& GetItemColor(S3DColor& out) override;
  uint32_t GetSubItemCount() override;
  ItemSerializer* GetSubItem(uint32_t index) override;
  uint32_t Notify(void* context, uint32_t flags) override;
  void BroadcastPreOrder(intptr_t argument, void* record, ZSLObject* object) override;
  void BroadcastPostOrder(intptr_t argument, intptr_t argument2) override;
  // The life-cycle messages (play, stop...) go down the tree with a stack
  // of our own, not a call per level.
  void OnExtendNotify(const char16_t* message, const char16_t* text, intptr_t argument, ZSLObject* object) override;
  // This very class takes the messages in its parent's walk (its own
  // handling is this class's: its controllers, then its sub-serializers).
  virtual bool NotifiesInWalk() const;
  void AttachScene(S3DScene* scene, int32_t width, int32_t height) override;
  void DetachScene(S3DScene* scene) override;
  void OnUpdateFrame(double time, intptr_t argument) override;
  const S3DScene::LocalTransform* GetItemTransform() override { return &m_local; }
  S3DScene::LocalTransform* GetItemTransformForWrite() override { return &m_local; }
  bool IsItemVisible() override { return (Space::GetFlags() & spaceHidden) == 0; }
  void SetItemVisible(bool visible) override { Space::SetFlags(visible ? 0 : spaceHidden, visible ? spaceHidden : 0); }
  uint32_t GetItemFlags() override { return Space::GetFlags(); }
  void SetItemFlags(uint32_t flags) override { Space::SetFlags(flags, ~flags); }
  void UpdateItemTransform() override;

  // --- children element
  // Reads "children": every child element with an "id" (one beginning
  // with "@" skipped inside an embedded composition) is made by keyword,
  // attached and read; the last failure, or 0.
  int32_t ReadChildren(S3DSceneComposer* composer, SpaceSerializer* composition, SpaceSerializer* parent,
                       MSystem::SXMLDocument& element);
  int32_t WriteChildren(intptr_t argument, MSystem::SXMLDocument& element, uint32_t writeFlags);
  // Attaches a new object under owner: appended to owner's children and
  // linked under the space owner stands for, then notified. The
  // composition adds its name map for named objects. A child listed
  // already, and a space the tree refuses (owner, or an ancestor of the
  // space it links under), are left as they are: not taken.
  virtual void AddItemChildOf(SpaceSerializer* owner, ItemSerializer* object, const char16_t* name);
  uint32_t GetChildCount() const { return m_children.GetLength(); }
  ItemSerializer* GetChild(uint32_t index) const { return m_children.GetAt(index); }

  int32_t GetReflectionSource() const { return m_nMapSources[0]; }
  int32_t GetRefractionSource() const { return m_nMapSources[1]; }

 protected:
  // This level of the global transform: the represented space's local
  // transform carried up through plain spaces (each base, then the parent's
  // local transform, as the space's own walk does) into the frame of the
  // space returned, whose global transform completes it (position = M x p
  // + v, matrix = M x m); null when the walk reached the top (or a parent
  // is not followed) and the level is the whole answer. GetGlobalTransform
  // asks the levels in a loop, so a deep chain nests no calls.
  virtual S3DScene::Space* GetGlobalTransformLevel(S3DMatrix& matrix, S3DVector& position);

 private:
  // The composition adds and removes children of any space serializer.
  friend class S3DSceneComposer::Composition;

  // The tree's walks (notification, broadcasts, life-cycle messages, the
  // scene's attachment) over the sub-serializers with a stack of our own,
  // not a call per level; see the definition for the order.
  template <class Enters, class Own, class After, class Other>
  void WalkSubSerializers(Enters enters, Own own, After after, Other other);
  // Whether a walk other than the messages' enters the space (this very
  // class; others keep their own handling).
  static bool WalkedInto(const SpaceSerializer* space);

  // The represented space, cleared by its death (a serializer that outlives
  // it then represents none).
  SpaceSerializer* Represented() const;
  // Deletes the children (and theirs) without nesting a call per level.
  void DeleteChildren();
  // Whether a child is a space of this very class, which the walks enter
  // with a stack of their own (without one they take no stack of theirs,
  // so a chain of other classes nests no bigger frames than before).
  bool EntersAChild() const;
  // False when the space stays ignored at the time (nothing under it is
  // applied); a sequenced "space_ignore" that turned false wakes it.
  bool WakesForApplying(double time, int32_t mode);
  MSystem::SSyncReference m_represented;
  MSystem::SObjectArray<ItemSerializer> m_children;
  int32_t m_nMapSources[2] = {0, 0};  // reflection, refraction
};

}  // namespace MirelGL
