// The scene classes: "Scene" (with "Scene.Space"), "SceneManager",
// "SceneComposer", "SceneParameter", "SceneSequencer" (with
// "SceneSequencer.KeyFrameParam"), "SceneProperty", "SceneController",
// "SceneItem" and "SceneComposition", over the scene run time and the
// composer.
//
// Rules of the family:
//  - Scene, SceneManager and SceneComposer own the engine object their
//    constructor makes; every other wrapper only refers to its engine
//    object, is made anew per call and fails its receiver check once the
//    engine object is gone;
//  - a SceneComposer wrapper holds the SceneManager object it was made
//    with as an attachment, so the manager outlives the composer;
//  - every member does its engine access under the scene lock and makes
//    its script values (but the wrappers of returned engine objects, made
//    while the object cannot go) after leaving it: the scene call lock
//    (MirelGL::S3DSceneCallHold, the sharable mutex a scene's update holds
//    while it steps its compositions), the one the Vantor scene bindings
//    take for the same objects; Scene's own member takes the scene's own
//    lock before it (MirelGL::S3DSceneOwnCallHold, as the Vantor Scene
//    does), since a scene sprite's own lock comes first;
//  - the script class tree mirrors the engine's: a class derived from
//    another scene class takes its base by script name when it is
//    initialised, so the rows are registered base first.
#pragma once
#include "common/mirelglx/render/s3d_scene_call_hold.h"
#include "kavren/natives/ks_native_frame.h"
#include "system/s_scoped_locks.h"

namespace Kavren {

// A scene class whose script base is another scene class, found by path
// when the class is initialised.
class KSSceneDerivedClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSSceneDerivedClass(KSClass* cls, const char16_t* name, const char16_t* basePath)
      : KSClass(cls, name, 0), m_pBasePath(basePath) {}
  void Initialize(KSContext* context) override;

 private:
  const char16_t* m_pBasePath;
};

class KSSceneClass : public KSClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSSceneClass(KSClass* cls, const char16_t* name) : KSClass(cls, name, 0) {}
  void DefineMembers(KSContext* context) override;
  bool AcceptsNativeObject(MSystem::SObject* object) override;

  // "Scene.Space": accepts no engine object (queryObject answers null).
  class KSSpaceClass : public KSClass {
    KS_DECLARE_OWNER_CLASS()
   public:
    KSSpaceClass(KSClass* cls, const char16_t* name) : KSClass(cls, name, 0) {}
    void DefineMembers(KSContext* context) override;
  };
};

#define KS_SCENE_WRAPPER_CLASS(Name)                              \
  class Name : public RGenericNativeObjectClass {                  \
    KS_DECLARE_OWNER_CLASS()                                       \
   public:                                                         \
    Name(KSClass* cls, const char16_t* name) : RGenericNativeObjectClass(cls, name, 0) {} \
    void DefineMembers(KSContext* context) override;               \
    bool AcceptsNativeObject(MSystem::SObject* object) override;   \
  };
#define KS_SCENE_DERIVED_CLASS(Name, BasePath)                    \
  class Name : public KSSceneDerivedClass {                        \
    KS_DECLARE_OWNER_CLASS()                                       \
   public:                                                         \
    Name(KSClass* cls, const char16_t* name) : KSSceneDerivedClass(cls, name, BasePath) {} \
    void DefineMembers(KSContext* context) override;               \
    bool AcceptsNativeObject(MSystem::SObject* object) override;   \
  };

KS_SCENE_WRAPPER_CLASS(KSSceneManagerClass)
KS_SCENE_WRAPPER_CLASS(KSSceneComposerClass)
KS_SCENE_WRAPPER_CLASS(KSSceneParameterClass)

class KSSceneSequencerClass : public KSSceneDerivedClass {
  KS_DECLARE_OWNER_CLASS()
 public:
  KSSceneSequencerClass(KSClass* cls, const char16_t* name) : KSSceneDerivedClass(cls, name, u"SceneParameter") {}
  void DefineMembers(KSContext* context) override;
  bool AcceptsNativeObject(MSystem::SObject* object) override;

  // "SceneSequencer.KeyFrameParam": the 16-byte key record as it stands.
  KS_NATIVE_CLASS(KSKeyFrameParam, KSStructuredPointerClass)
};

KS_SCENE_DERIVED_CLASS(KSScenePropertyClass, u"SceneParameter")
KS_SCENE_DERIVED_CLASS(KSSceneControllerClass, u"SceneProperty")
KS_SCENE_DERIVED_CLASS(KSSceneItemClass, u"SceneProperty")
KS_SCENE_DERIVED_CLASS(KSSceneCompositionClass, u"SceneItem")

#undef KS_SCENE_WRAPPER_CLASS
#undef KS_SCENE_DERIVED_CLASS

namespace scene_natives {

// The receiver of a member of the class named scriptName as T, checked
// with the lock held (null after raising "this が X ではありません").
// (Through the language's cast: the serializers that are spaces too have
// two object roots.)
template <class T>
T* SceneThis(KSContext* context, KSObject* self, const char16_t* scriptName) {
  const KSWrapperReceiver receiver = {scriptName, nullptr, nullptr};
  return dynamic_cast<T*>(CheckWrapperThis(context, self, &T::m_RuntimeClass, receiver));
}
// Runs read on the receiver (see SceneThis) with the scene lock held, so
// that the engine object cannot go while it is read; false, read not run,
// when the receiver is none. The caller makes its script value after the
// lock is left.
template <class T, class Read>
bool WithSceneThis(KSContext* context, KSObject* self, const char16_t* scriptName, Read read) {
  const MirelGL::S3DSceneCallHold lock;
  T* object = SceneThis<T>(context, self, scriptName);
  if (!object) return false;
  read(*object);
  return true;
}
// Whether the engine object is of the class T (the classes' AcceptsNativeObject).
template <class T>
bool EngineObjectIs(MSystem::SObject* object) {
  return object && object->DynamicCast(&T::m_RuntimeClass) != nullptr;
}

// A new value of the structure class with at least bytes bytes; null (the
// value released) when the factory gives no structure of that size. The
// record comes out in record.
KSObject* NewStructure(KSContext* context, const char16_t* className, uint32_t bytes, uint8_t*& record);

// Doubles narrowed into a float record and floats widened into doubles,
// unaligned.
void NarrowInto(uint8_t* record, const double* values, uint32_t count);
void WidenFrom(const uint8_t* record, double* values, uint32_t count);

// Argument i through AsInteger when given, its low 32 bits; else 0.
int32_t IndexArgument(const KSContext::SArgList& args, uint32_t i);
// The first argument as an index (IndexArgument of argument 0).
inline uint32_t IndexOf(KSObject** arguments, int32_t count) {
  return uint32_t(IndexArgument(KSContext::SArgList(arguments, uint32_t(count)), 0));
}

}  // namespace scene_natives

}  // namespace Kavren
