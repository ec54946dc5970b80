// "SceneSequencer" and its key record "SceneSequencer.KeyFrameParam": the
// key list of a sequencer, edited and searched as the engine keeps it (the
// binding neither sorts nor checks it).
#include <cstring>

#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "common/mirelglx/render/composer/s3d_composer_sequencer.h"
#include "kavren/natives/scene/ks_scene_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::S3DKeyFrame;
using Sequencer = MirelGL::S3DSceneComposer::Sequencer;
using Args = KSContext::SArgList;
using namespace scene_natives;

KS_IMPLEMENT_OWNER_CLASS(KSSceneSequencerClass, KSSceneDerivedClass, "Kavren::KSSceneSequencerClass")
KS_NATIVE_CLASS_RECORD(KSSceneSequencerClass::KSKeyFrameParam, KSStructuredPointerClass)

namespace {

Sequencer* SequencerThis(KSContext* context, KSObject* self) {
  return SceneThis<Sequencer>(context, self, u"SceneSequencer");
}

// Runs read on the receiver under the lock; false when it is none.
template <class Read>
bool ReadSequencer(KSContext* context, KSObject* self, Read read) {
  return WithSceneThis<Sequencer>(context, self, u"SceneSequencer", read);
}

// Whether a key's speeds pass the scene's gate for reals (finite, within
// the limit): a key written with others would enter the interpolation.
bool SpeedsPass(const S3DKeyFrame& key) {
  return MirelGL::S3DJudgeKeyFrame(key) == MirelGL::S3DWriteVerdict::written;
}

// The key record members: the record of argument 1 (16 bytes) or the
// member's text raised; Apply gets the sequencer, the index and the record.
// A member that Writes the key refuses speeds the gate refuses with
// IllegalArgumentException and the member's text, changing nothing.
template <bool Writes, class Apply>
KSObject* WithKeyRecord(KSContext* context, KSObject* self, KSObject** arguments, int32_t count,
                        const char16_t* badArgument, Apply apply) {
  const Args args(arguments, uint32_t(count));
  S3DKeyFrame key;
  bool result;
  {
    MirelGL::S3DSceneCallHold lock;
    Sequencer* sequencer = SequencerThis(context, self);
    if (!sequencer) return nullptr;
    uint8_t* record = args.GetBufferPointer(1, sizeof(S3DKeyFrame));
    if (!record) {
      lock.Unlock();
      return RaiseOnce(context, badArgument);
    }
    // Copied in and out: a script record need not be aligned.
    std::memcpy(&key, record, sizeof key);
    if (Writes && !SpeedsPass(key)) {
      lock.Unlock();
      return RaiseOnce(context, badArgument, u"IllegalArgumentException");
    }
    result = apply(*sequencer, uint32_t(IndexArgument(args, 0)), key);
    std::memcpy(record, &key, sizeof key);
  }
  return result ? context->NewBoolean(true) : context->NewBoolean(false);
}

KSObject* GetKeyFrameParameter(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return WithKeyRecord<false>(context, self, arguments, count, u"SceneSequencer.getKeyFrameParameter 関数の引数が不正です",
                       [](Sequencer& s, uint32_t i, S3DKeyFrame& key) { return s.GetKeyFrame(i, key); });
}

KSObject* SetKeyFrameParameter(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  return WithKeyRecord<true>(context, self, arguments, count, u"SceneSequencer.setKeyFrameParameter 関数の引数が不正です",
                       [](Sequencer& s, uint32_t i, S3DKeyFrame& key) { return s.SetKeyFrame(i, key); });
}

KSObject* InsertKeyFrame(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSObject* done = WithKeyRecord<true>(context, self, arguments, count, u"SceneSequencer.insertKeyFrame 関数の引数が不正です",
                                 [](Sequencer& s, uint32_t i, S3DKeyFrame& key) {
                                   s.InsertKeyFrame(i, key);
                                   return true;
                                 });
  // No result of its own.
  KSObject::ReleaseValue(context, done);
  return nullptr;
}

KSObject* GetKeyFrameCount(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  uint32_t keys = 0;
  if (!ReadSequencer(context, self, [&](Sequencer& s) { keys = s.GetKeyFrameCount(); })) return nullptr;
  return NewUnsigned32(context, keys);
}

KSObject* RemoveKeyFrame(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  const MirelGL::S3DSceneCallHold lock;
  if (Sequencer* sequencer = SequencerThis(context, self))
    sequencer->RemoveKeyFrame(uint32_t(IndexArgument(Args(arguments, uint32_t(count)), 0)));
  return nullptr;
}

KSObject* UpdateAllFrameValues(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  const MirelGL::S3DSceneCallHold lock;
  if (Sequencer* sequencer = SequencerThis(context, self)) sequencer->UpdateAllFrameValues();
  return nullptr;
}

// The engine's binary search over the keys as they stand: a key at frame,
// or the index that keeps the list ordered.
KSObject* OrderKeyFrameIndex(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  uint32_t index = 0;
  if (!ReadSequencer(context, self,
                     [&](Sequencer& s) { index = s.FindKeyIndex(IndexArgument(Args(arguments, uint32_t(count)), 0)); }))
    return nullptr;
  return NewSigned32(context, int32_t(index));
}

KSObject* FindKeyFrame(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  int32_t found = -1;
  const bool read = ReadSequencer(context, self, [&](Sequencer& s) {
    const int32_t frame = IndexArgument(Args(arguments, uint32_t(count)), 0);
    const uint32_t index = s.FindKeyIndex(frame);
    S3DKeyFrame key;
    if (s.GetKeyFrame(index, key) && key.frame == frame) found = int32_t(index);
  });
  if (!read) return nullptr;
  return NewSigned32(context, found);
}

const KSNativeConstant kConstants[] = {{u"keyframeCorner", 1}};
const KSNativeMember kMethods[] = {
    {u"getKeyFrameParameter", u"boolean", u"int i, SceneSequencer.KeyFrameParam kfp", GetKeyFrameParameter,
     kMemberConst},
    {u"setKeyFrameParameter", u"boolean", u"int i, SceneSequencer.KeyFrameParam kfp", SetKeyFrameParameter, 0},
    {u"getKeyFrameCount", u"int", u"", GetKeyFrameCount, kMemberConst},
    {u"insertKeyFrame", nullptr, u"int i, SceneSequencer.KeyFrameParam kfp", InsertKeyFrame, 0},
    {u"removeKeyFrame", nullptr, u"int i", RemoveKeyFrame, 0},
    {u"updateAllFrameValues", nullptr, u"", UpdateAllFrameValues, 0},
    {u"orderKeyFrameIndex", u"int", u"int iFrame", OrderKeyFrameIndex, 0},
    {u"findKeyFrame", u"int", u"int iFrame", FindKeyFrame, 0},
};
const KSNativeField kKeyFields[] = {
    {u"iFrame", u"int"},
    {u"nFlags", u"int"},
    {u"speedIn", u"float"},
    {u"speedOut", u"float"},
};

}  // namespace

bool KSSceneSequencerClass::AcceptsNativeObject(MSystem::SObject* object) {
  return EngineObjectIs<Sequencer>(object);
}

void KSSceneSequencerClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareNestedClass(this, context, new KSKeyFrameParam(GetClass(), u"KeyFrameParam"));
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
}

void KSSceneSequencerClass::KSKeyFrameParam::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kKeyFields, RowCount(kKeyFields));
}

}  // namespace Kavren
