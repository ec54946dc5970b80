// "Scene", "Scene.Space", "SceneManager" and "SceneComposer", and what the
// scene classes share.
#include <cstring>

#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "common/mirelglx/render/s3d_scene_own_call_hold.h"
#include "kavren/natives/scene/ks_scene_classes.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::S3DCompositionManager;
using MirelGL::S3DScene;
using MirelGL::S3DSceneComposer;
using Args = KSContext::SArgList;

// Lets scripts create scenes, composition managers and composers, and look up child spaces and
// loaded assets by name. A constructor checks its receiver and then stores a new engine object in
// the wrapper. A lookup converts its string argument first, takes the scene call lock, resolves
// the receiver under it, and wraps what it finds before the lock is left. A composer made here
// also pins its manager, since the engine composer works on a plain pointer to it. The remaining
// helpers convert numbers and structure records for the other scene classes.
KS_IMPLEMENT_OWNER_CLASS(KSSceneDerivedClass, KSClass, "Kavren::KSSceneDerivedClass")
KS_IMPLEMENT_OWNER_CLASS(KSSceneClass, KSClass, "Kavren::KSSceneClass")
KS_IMPLEMENT_OWNER_CLASS(KSSceneClass::KSSpaceClass, KSClass, "Kavren::KSSceneClass::KSSpaceClass")
KS_IMPLEMENT_OWNER_CLASS(KSSceneManagerClass, RGenericNativeObjectClass, "Kavren::KSSceneManagerClass")
KS_IMPLEMENT_OWNER_CLASS(KSSceneComposerClass, RGenericNativeObjectClass, "Kavren::KSSceneComposerClass")

void KSSceneDerivedClass::Initialize(KSContext* context) {
  // A base already set, or a missing context, skips the lookup and leads to the plain
  // initialisation below.
  KSClass* base = context && !GetBaseClass() ? context->GetClassByPath(m_pBasePath) : nullptr;
  // The comparison with this keeps a class from becoming its own base, which would make the chain
  // of bases endless.
  if (!base || base == this) {
    KSClass::Initialize(context);
    return;
  }
  // This path does not run KSClass::Initialize, so it defines the members and marks the class
  // defined itself. The base is set first, so that it is in place when the derived class's
  // DefineMembers runs.
  SetBaseClass(context, base);
  DefineMembers(context);
  SetDefined();
}

namespace scene_natives {

// On success the caller is handed the value and has to pass it on or release it; record points
// into that value and is of use only while it lives. Either failure leaves record null.
KSObject* NewStructure(KSContext* context, const char16_t* className, uint32_t bytes, uint8_t*& record) {
  record = nullptr;
  KSObject* value = context->NewObjectByClassName(className, 1);
  if (!value) return nullptr;
  record = StructureRecord(value, bytes);
  if (!record) {
    // Not a structure of that size: never written into.
    KSObject::ReleaseValue(context, value);
    return nullptr;
  }
  return value;
}

// The caller guarantees 4 * count writable bytes; nine values fill 36. Each double is rounded to a
// float, so reading the record back may give a slightly different number.
void NarrowInto(uint8_t* record, const double* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const float f = static_cast<float>(values[i]);
    std::memcpy(record + 4 * i, &f, 4);
  }
}

// Widening is exact. NaN and infinity pass through unchanged, so a caller that must refuse them
// has to test the doubles afterwards, as SetFromFloats does.
void WidenFrom(const uint8_t* record, double* values, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    float f;
    std::memcpy(&f, record + 4 * i, 4);
    values[i] = f;
  }
}

int32_t IndexArgument(const Args& args, uint32_t i) {
  KSObject* value = args.GetObject(i);
  int64_t n = 0;
  // Going through uint32_t keeps the low 32 bits: 4294967295 becomes -1 and 4294967296 becomes 0.
  // A missing argument, or one AsInteger refuses, also gives 0.
  return value && value->AsInteger(n) ? static_cast<int32_t>(static_cast<uint32_t>(n)) : 0;
}

}  // namespace scene_natives

using namespace scene_natives;

namespace {

// A composer made by a script: it keeps the manager it was made for, so
// that a manager whose script object is released first lives until the
// composer is gone. The pin is a base listed before the composer, so it
// lets go only after the composer's own destructor has run.
struct ManagerPin {
  // Stays empty unless the constructor below is given a manager wrapper to take the reference
  // from.
  MSystem::SSyncReference pin;
};
class PinnedComposer : private ManagerPin, public S3DSceneComposer {
 public:
  // The composer base is built on the plain manager pointer before the body takes the pin, so the
  // manager has to be alive on entry; the script argument it came from sees to that.
  PinnedComposer(S3DCompositionManager* manager, KSNativeObject* managerWrapper) : S3DSceneComposer(manager) {
    if (managerWrapper) managerWrapper->PinNativeObject(pin);
  }
};

// ---- Scene ----

KSObject* ConstructScene(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  // The scene is created only once the receiver has passed its check, so a refused call leaves no
  // engine object behind. The null result stands for a constructor without a value.
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"Scene")) wrapper->SetNativeObject(new S3DScene);
  return nullptr;
}

// Under the scene's own lock and then the scene call lock, the hold the
// Vantor scene binding takes (a scene sprite's own lock is never waited for
// under the scene call lock, as its frame takes it first); the receiver is
// checked under the scene call lock, on each round of the hold.
KSObject* GetRootSpace(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  S3DScene* scene = nullptr;
  // The lambda assigns scene anew on each round, so after the hold is taken scene carries the
  // answer of the latest check, and null means that the receiver was refused.
  const MirelGL::S3DSceneOwnCallHold lock([&] { return scene = SceneThis<S3DScene>(context, self, u"Scene"); });
  if (!scene) return nullptr;
  // The root space is returned by reference and belongs to the scene. Its wrapper is made with the
  // lock still held, so the scene cannot go in between.
  return WrapEngineObject(context, &scene->GetRootSpace(), u"Scene.Space");
}

// The first direct child space whose name is id, code unit by code unit.
S3DScene::Space* FindChildSpace(S3DScene::Space& space, const MSystem::SString& id) {
  // An empty id is refused at once, so it cannot match a space whose name is an empty string.
  if (id.IsEmpty()) return nullptr;
  for (uint32_t i = 0; i < space.GetSpaceCount(); ++i) {
    S3DScene::Space* child = space.GetSpace(i);
    const char16_t* name = child ? child->GetName() : nullptr;
    if (!name) continue;
    const size_t length = std::char_traits<char16_t>::length(name);
    // The lengths are compared first, so "arm" does not match "arm2". Case matters, and of two
    // children with the same name the lower index wins.
    if (length == id.GetTextLength() && std::char_traits<char16_t>::compare(name, id.GetString(), length) == 0)
      return child;
  }
  return nullptr;
}

KSObject* GetChildAs(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  MSystem::SString id;
  // The argument is turned into a string before the lock is taken, which keeps script value
  // conversion out of the locked stretch.
  Args(arguments, uint32_t(count)).GetString(id, 0, u"");
  const MirelGL::S3DSceneCallHold lock;
  S3DScene::Space* space = SceneThis<S3DScene::Space>(context, self, u"Scene.Space");
  if (!space) return nullptr;
  S3DScene::Space* child = FindChildSpace(*space, id);
  return child ? WrapEngineObject(context, child, u"Scene.Space") : nullptr;
}

// ---- SceneManager ----

KSObject* ConstructManager(KSContext* context, uintptr_t, KSObject* self, KSObject**, int32_t) {
  // Same course as ConstructScene: receiver check first, then a new manager stored in the wrapper.
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"SceneManager"))
    wrapper->SetNativeObject(new S3DCompositionManager);
  return nullptr;
}

// ---- SceneComposer ----

KSObject* ConstructComposer(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) {
  KSNativeObject* wrapper = CheckConstructorThis(context, self, u"SceneComposer");
  if (!wrapper) return nullptr;
  const Args args(arguments, uint32_t(count));
  MSystem::SObject* object = args.GetNativeObject(0);
  auto* manager = object ? zsl_cast<S3DCompositionManager>(object) : nullptr;
  // The argument is needed in two forms: the engine manager to build the composer on, and the
  // script wrapper to pin it by. Either one missing refuses the call.
  auto* managerWrapper = ks_cast<KSNativeObject>(args.GetObject(0) ? args.GetObject(0)->GetObject() : nullptr);
  if (!manager || !managerWrapper) {
    // Raised before anything is created, so the receiver is left without an engine object.
    return RaiseOnce(context, u"SceneComposer.<init> の引数が SceneManager ではありません");
  }
  // The wrapper owns the composer, and the composer's pin in turn keeps the manager, so the script
  // may drop its manager object right after this call.
  wrapper->SetNativeObject(new PinnedComposer(manager, managerWrapper));
  return nullptr;
}

// To be called with the scene call lock held; the pointer is good only as long as that lock is.
S3DSceneComposer* ComposerThis(KSContext* context, KSObject* self) {
  return SceneThis<S3DSceneComposer>(context, self, u"SceneComposer");
}

// The asset getters: the engine's answer wrapped under the row's class.
template <MSystem::SObject* (*Find)(S3DSceneComposer& composer, const char16_t* id)>
KSObject* AssetGetter(KSContext* context, KSObject* self, KSObject** arguments, int32_t count,
                      const char16_t* className) {
  MSystem::SString id;
  Args(arguments, uint32_t(count)).GetString(id, 0, u"");
  const MirelGL::S3DSceneCallHold lock;
  S3DSceneComposer* composer = ComposerThis(context, self);
  // The Find functions call GetAssets without a test of their own and rely on this check having
  // passed.
  if (!composer || !composer->HasAssets()) return nullptr;
  MSystem::SObject* found = Find(*composer, id.GetString());
  return found ? WrapEngineObject(context, found, className) : nullptr;
}

// The Find functions return their different asset types as SObject pointers, so that one template
// can serve them.
MSystem::SObject* FindImage(S3DSceneComposer& c, const char16_t* id) { return c.GetAssets().GetImage(id); }
MSystem::SObject* FindAudio(S3DSceneComposer& c, const char16_t* id) { return c.GetAssets().GetAudio(id); }
MSystem::SObject* FindModel(S3DSceneComposer& c, const char16_t* id) {
  // Wrapped at its render-buffer root, as the ModelBuffer class holds models.
  MirelGL::S3DModelBuffer* model = c.GetAssets().GetModel(id);
  // The cast decides which base the SObject pointer is taken through; returning model directly
  // would leave that choice to the implicit conversion.
  return model ? static_cast<MirelGL::S3DRenderBufferInterface*>(model) : nullptr;
}
MSystem::SObject* FindPose(S3DSceneComposer& c, const char16_t* id) {
  return c.GetAssets().GetStorePoseLibrary().GetPoseAs(id, false);
}
MSystem::SObject* FindMaterial(S3DSceneComposer& c, const char16_t* id) {
  return c.GetAssets().GetStoreMaterialLibrary().GetMaterialAs(id, false);
}

// Makes a function with the signature the member table needs. The class name travels as an
// ordinary argument because a string literal cannot be a template argument.
#define KS_SCENE_ASSET_GETTER(Name, Find, ClassName)                                                    \
  KSObject* Name(KSContext* context, uintptr_t, KSObject* self, KSObject** arguments, int32_t count) { \
    return AssetGetter<Find>(context, self, arguments, count, ClassName);                              \
  }
// The class name given here has to agree with the result type of the same getter in
// kComposerMethods.
KS_SCENE_ASSET_GETTER(GetAssetImageAs, FindImage, u"Image")
KS_SCENE_ASSET_GETTER(GetAssetAudioAs, FindAudio, u"AudioPlayer")
KS_SCENE_ASSET_GETTER(GetAssetModelAs, FindModel, u"ModelBuffer")
KS_SCENE_ASSET_GETTER(GetAssetPoseAs, FindPose, u"ModelPose")
KS_SCENE_ASSET_GETTER(GetAssetMaterialAs, FindMaterial, u"Material")
#undef KS_SCENE_ASSET_GETTER

const KSNativeMember kSceneConstructors[] = {{u"<init>", nullptr, u"", ConstructScene, 0}};
const KSNativeMember kSceneMethods[] = {{u"getRootSpace", u"Scene.Space", u"", GetRootSpace, kMemberConst}};
// Declared by KSSceneClass::DefineMembers and not by the space class itself.
const KSNativeMember kSpaceMethods[] = {{u"getChildAs", u"Scene.Space", u"String id", GetChildAs, kMemberConst}};
const KSNativeMember kManagerConstructors[] = {{u"<init>", nullptr, u"", ConstructManager, 0}};
const KSNativeMember kComposerConstructors[] = {
    {u"<init>", nullptr, u"SceneManager manager", ConstructComposer, 0}};
const KSNativeMember kComposerMethods[] = {
    {u"getAssetImageAs", u"Image", u"String id", GetAssetImageAs, kMemberConst},
    {u"getAssetAudioAs", u"AudioPlayer", u"String id", GetAssetAudioAs, kMemberConst},
    {u"getAssetModelAs", u"ModelBuffer", u"String id", GetAssetModelAs, kMemberConst},
    {u"getAssetPoseAs", u"ModelPose", u"String id", GetAssetPoseAs, kMemberConst},
    {u"getAssetMaterialAs", u"Material", u"String id", GetAssetMaterialAs, kMemberConst},
};

}  // namespace

// The class derives from KSClass directly, so the test for engine objects it may wrap is supplied
// here.
bool KSSceneClass::AcceptsNativeObject(MSystem::SObject* object) { return EngineObjectIs<S3DScene>(object); }

void KSSceneClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  // The nested class first: Scene's own members name it. Its method is
  // declared once it is a member of Scene, since the method's result names
  // it by its path.
  auto* space = new KSSpaceClass(GetClass(), u"Space");
  DeclareNestedClass(this, context, space);
  DeclareMethods(space, context, &tracer, kSpaceMethods, RowCount(kSpaceMethods));
  DeclareConstructors(this, context, &tracer, kSceneConstructors, RowCount(kSceneConstructors));
  DeclareMethods(this, context, &tracer, kSceneMethods, RowCount(kSceneMethods));
}

void KSSceneClass::KSSpaceClass::DefineMembers(KSContext* context) {
  // Sets the prototype and no more. getChildAs names "Scene.Space" as its result, a path that can
  // be found only after this class has been nested in Scene.
  if (context) SetWrapperPrototype(this, context);
}

bool KSSceneManagerClass::AcceptsNativeObject(MSystem::SObject* object) {
  return EngineObjectIs<S3DCompositionManager>(object);
}

// A manager offers scripts a constructor and no methods; its use is as the argument of the
// SceneComposer constructor.
void KSSceneManagerClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kManagerConstructors, RowCount(kManagerConstructors));
}

bool KSSceneComposerClass::AcceptsNativeObject(MSystem::SObject* object) {
  return EngineObjectIs<S3DSceneComposer>(object);
}

void KSSceneComposerClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  // The constructor row is what ties a composer to its manager, as its single parameter is typed
  // SceneManager.
  DeclareConstructors(this, context, &tracer, kComposerConstructors, RowCount(kComposerConstructors));
  DeclareMethods(this, context, &tracer, kComposerMethods, RowCount(kComposerMethods));
}

}  // namespace Kavren
