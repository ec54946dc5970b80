// SceneComposer: a composer made for a scene manager, its composition
// files and definitions, items and controllers made by keyword, its asset
// store and its three libraries.
//
// Invariants:
// - A composer made by "<init>" keeps its manager alive, and a composition
//   made here its composer (with the definition it was made from): the
//   holder owning each keeps the other's script reference too, and deletes
//   its object before letting the other go (each calls the other while it
//   lives and as it dies). A constructor without a manager leaves `this`
//   with an empty reference, so every later call raises. A manager the
//   script does not own (a host's) is watched, not kept: once it is
//   deleted the composer names no manager and every call raises.
// - What the composer makes by keyword is handed out only once it has an
//   owner: a controller once its item lists it, an item once the
//   composition holds it; anything refused is deleted.
// - Libraries and assets stay the composer's; every call wraps them in a
//   new script object that only refers. A composition made here is owned
//   by the script object handed out.
// - Locks: the asset and library getters and the two creations that put
//   what they make into an item or a composition run under the scene call
//   lock (the generated opening's, taken before `this` is checked), as the
//   Kavren composer's and item's members do. Loading a file, making a
//   whole composition and the log take no lock of the binding's, as
//   before: they read files and build objects no frame sees yet.
#include <algorithm>
#include <memory>
#include <string>

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelglx/render/composer/s3d_composer_composition.h"
#include "common/mirelglx/render/composer/s3d_composer_composition_info.h"
#include "common/mirelglx/render/composer/s3d_composer_controller.h"
#include "common/mirelglx/render/composer/s3d_composer_item_serializer.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composer_space_serializer.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "common/mirelglx/render/s3d_scene.h"
#include "vantor/bindings/scene/vantor_scene_script_call.h"
#include "vantor/bindings/scene/vantor_scene_user_object.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_holders.h"
#include "vantor/vantor_context.h"
#include "vantor/vantor_native_arguments.h"

#include "openings/quillon4_SceneComposer.h"

namespace Vantor::Binding {

using MirelGL::S3DCompositionManager;
using MirelGL::S3DSceneComposer;
using Assets = S3DSceneComposer::ResourceAssets;
using Composition = S3DSceneComposer::Composition;
using Item = S3DSceneComposer::ItemSerializer;
using Space = S3DSceneComposer::SpaceSerializer;

namespace {

// A script-made composer's holder: it also watches the manager, which a
// host may own and delete while the composer lives. Once the manager is
// gone the composer names none, and its natives refuse it.
class ComposerHolder : public OwningHolder {
 public:
  ComposerHolder(S3DSceneComposer* composer, std::shared_ptr<LReference> manager)
      : OwningHolder(composer, manager, HolderDeletes::kAtOnce), m_watch(composer) {
    m_watch.SetReference(manager ? manager->GetTarget() : nullptr);
  }

 private:
  class Watch : public MSystem::SSyncReference {
   public:
    explicit Watch(S3DSceneComposer* composer) : m_composer(composer) {}
    void OnTargetDeleted() override { m_composer->SetCompositionManager(nullptr); }

   private:
    S3DSceneComposer* m_composer;
  };
  Watch m_watch;
};

// A new script object of the class at path owning object through an
// OwningHolder that keeps kept (a script-made object that calls another
// while it lives and as it dies: a composer its manager, a composition its
// composer and the composer's definition); without class or holder the object is
// deleted and the result is null.
void ReturnKeepingObject(LContext& context, const char16_t* path, ZSLObject* object,
                         std::shared_ptr<LReference> kept) {
  LClass* cls = FindClass(context, path);
  auto* holder = cls ? new OwningHolder(object, std::move(kept), HolderDeletes::kAtOnce) : nullptr;
  if (!holder) {
    delete object;
    ReturnNull(context);
    return;
  }
  // The new script object's reference is the holder's first.
  context.rval = LValue(NewEngineObject(cls, holder));
}

// The object wrapped by the class it names itself by (null: none).
void ReturnNamed(LContext& context, MSystem::SObject* object) {
  if (!object) {
    ReturnNull(context);
    return;
  }
  const std::u16string path = ScriptClassPathOf(object);
  ReturnEngineObject(context, path.c_str(), object);
}

// Spaces and compositions cast by their run-time class to their scene
// space part; the language's cast reaches the composer class from it.
Resolved<Space> NextSpace(LNativeArguments& arguments) {
  Resolved<MirelGL::S3DScene::Space> space = ResolveArg<MirelGL::S3DScene::Space>(arguments);
  Resolved<Space> resolved;
  resolved.object = space ? dynamic_cast<Space*>(space.object) : nullptr;
  if (resolved.object) resolved.reference = std::move(space.reference);
  return resolved;
}

}  // namespace

void Quillon4_SceneComposer_init(LContext& context) {
  LNativeArguments arguments(context);
  std::shared_ptr<LReference> self = BeginConstruct(arguments);
  if (!self) return;
  Resolved<S3DCompositionManager> manager = ResolveArg<S3DCompositionManager>(arguments);
  if (!manager) {
    ThrowNull(context);
    return;
  }
  auto* composer = new S3DSceneComposer(manager.object);
  if (!composer) return;
  auto* holder = new ComposerHolder(composer, manager.reference);
  if (!holder) {
    delete composer;
    return;
  }
  self->SetReference(holder);
}

}  // namespace Vantor::Binding

namespace Vantor::Binding::SceneComposerBody {

namespace {

// A composer whose manager is gone (a host's, deleted) is no receiver:
// false after NullPointerException.
bool Manages(LContext& context, const Self& composer) {
  if (composer.GetCompositionManager()) return true;
  ThrowNull(context);
  return false;
}

// The getters over the composer's asset store (none: null).
template <class Get>
void WithAssets(LContext& context, Self& composer, Get get) {
  if (!Manages(context, composer)) return;
  if (!composer.HasAssets()) {
    ReturnNull(context);
    return;
  }
  get(composer.GetAssets());
}

}  // namespace

// Reads its path itself: a composer without its manager raises, and no
// answer is written over the raise.
void loadComposeFile(LContext& context, Self& composer, LNativeArguments& arguments) {
  if (!Manages(context, composer)) return;
  const LString path = arguments.NextString();
  ReturnBoolean(context, composer.LoadComposeFile(path.c_str()) == 0);
}

void getAssetModelAs(LContext& context, Self& composer, const LString& name) {
  WithAssets(context, composer, [&](Assets& assets) {
    MirelGL::S3DModelBuffer* model = assets.GetModel(name.c_str());
    // A model's script objects refer to its render-buffer part.
    ReturnEngineObject(context, u"Quillon4.ModelBuffer",
                       model ? static_cast<MirelGL::S3DRenderBufferInterface*>(model) : nullptr);
  });
}

void getAssetAudioAs(LContext& context, Self& composer, const LString& name) {
  WithAssets(context, composer, [&](Assets& assets) {
    ReturnEngineObject(context, u"Quillon4.AudioPlayer", assets.GetAudio(name.c_str()));
  });
}

void getTextureLibrary(LContext& context, Self& composer) {
  WithAssets(context, composer, [&](Assets& assets) {
    ReturnEngineObject(context, u"Quillon4.TextureLibrary", &assets.GetStoreTextureLibrary());
  });
}

void getMaterialLibrary(LContext& context, Self& composer) {
  WithAssets(context, composer, [&](Assets& assets) {
    ReturnEngineObject(context, u"Quillon4.MaterialLibrary", &assets.GetStoreMaterialLibrary());
  });
}

void getModelPoseLibrary(LContext& context, Self& composer) {
  WithAssets(context, composer, [&](Assets& assets) {
    ReturnEngineObject(context, u"Quillon4.ModelPoseLibrary", &assets.GetStorePoseLibrary());
  });
}

void createController(LContext& context, Self& composer, Item& item, int64_t index, const LString& keyword,
                      const LString&) {
  if (!Manages(context, composer)) return;
  S3DSceneComposer::Controller* controller = composer.CreateController(keyword.c_str());
  if (!controller) {
    ReturnNull(context);
    return;
  }
  // An index past the list (a negative one as unsigned) appends.
  if (item.InsertController(std::min(uint32_t(index), item.GetControllerCount()), controller) < 0) {
    delete controller;
    ReturnNull(context);
    return;
  }
  ReturnNamed(context, controller);
}

// Reads its arguments itself: the space resolves through its scene space
// part, which no generated read does.
void createItemeChildOf(LContext& context, Self& composer, LNativeArguments& arguments) {
  if (!Manages(context, composer)) return;
  Resolved<Space> space = NextSpace(arguments);
  if (!space) {
    ThrowNull(context);
    return;
  }
  const LString keyword = arguments.NextString();
  const LString path = arguments.NextString();
  Space* composition = space->GetComposition();
  if (!composition) {
    ReturnNull(context);
    return;
  }
  Item* item = composer.CreateItem(keyword.c_str());
  if (!item) {
    ReturnNull(context);
    return;
  }
  // Named by the path in the composition, else a plain child at the end
  // of the space's children; the composition owns it either way.
  composition->AddItemChildOf(space.object, item, path.c_str());
  ReturnNamed(context, item);
}

// Reads its arguments itself: the user object is any script object, and
// the composition keeps the composer's script reference, which the body
// takes from the reader.
void createComposition(LContext& context, Self& composer, LNativeArguments& arguments) {
  if (!Manages(context, composer)) return;
  auto* receiver = dynamic_cast<LNativeObj*>(arguments.PeekObject(0));
  std::shared_ptr<LReference> self = receiver ? ReferenceFrom(receiver->GetNativeObject()) : nullptr;
  const LString name = arguments.NextString();
  LPtr<LObject> user(arguments.NextObject());
  S3DSceneComposer::CompositionInfo* definition = composer.FindComposition(name.c_str(), true);
  Composition* composition = definition ? composer.CreateComposition(definition, nullptr, 0) : nullptr;
  if (!composition) {
    ReturnNull(context);
    return;
  }
  if (user) SetScriptUserObject(composition, user.Ptr());
  // Held through its item part, as every composition handed to scripts.
  const std::u16string path = ScriptClassPathOf(static_cast<Item*>(composition));
  ReturnKeepingObject(context, path.c_str(), static_cast<Item*>(composition), std::move(self));
}

void outputLog(LContext& context, Self& composer, const LString& text) {
  if (Manages(context, composer)) composer.OutputLog(text.c_str());
}

}  // namespace Vantor::Binding::SceneComposerBody
