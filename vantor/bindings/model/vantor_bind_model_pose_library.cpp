// ModelPoseLibrary: named poses with a parent and referenced libraries.
//
// Poses and libraries handed out are non-owning wrappers (a new one per
// call), cleared when the library deletes the pose or the library dies.
// Indices compare unsigned: a negative one is out of range.
//
// addPoseAs moves ownership: the library owns what it adds. A pose the
// script made (its object's holder owns it) is taken out of the holder,
// and the script object becomes a wrapper of the pose itself, cleared when
// the library deletes it. A pose the script does not own (another
// library's) is refused with no change, since two tables would own it; a
// pose this table already holds keeps its place. Lookups through parent
// and reference cycles stop at the engine's walk bounds.
//
// Files are the script's own file objects, served for the call by an
// SVantorFile; the script's file is neither closed nor moved.
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "vantor/bindings/vantor_bind_file_argument.h"
#include "vantor/bindings/model/vantor_bind_library_links.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_engine_file.h"

namespace Vantor::Binding {

using MirelGL::S3DModelPose;
using MirelGL::S3DModelPoseLibrary;

namespace {

constexpr const char16_t* kPosePath = u"Quillon4.ModelPose";
constexpr const char16_t* kLibraryPath = u"Quillon4.ModelPoseLibrary";

using LibraryLinks::Required;

template <class Call>
void WithLibrary(LContext& context, Call call) {
  LibraryLinks::WithThis<S3DModelPoseLibrary>(context, call);
}

void ReturnName(LContext& context, const char16_t* name) { ReturnText(context, name ? name : u""); }

}  // namespace

void Quillon4_ModelPoseLibrary_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<S3DModelPoseLibrary>(arguments);
}

void Quillon4_ModelPoseLibrary_loadLibrary(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DModelPoseLibrary& library) {
    const LString path = arguments.NextString();
    ReturnBoolean(context, library.LoadLibrary(path.c_str()) == 0);
  });
}

void Quillon4_ModelPoseLibrary_readLibrary(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DModelPoseLibrary& library) {
    std::shared_ptr<LPureFile> file = NextFile(context, arguments);
    if (!file) return;
    SVantorFile served(std::move(file));
    ReturnBoolean(context, library.ReadLibrary(&served) == 0);
  });
}

void Quillon4_ModelPoseLibrary_loadLibraryXML(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DModelPoseLibrary& library) {
    const LString path = arguments.NextString();
    ReturnBoolean(context, library.LoadLibraryXMLFile(path.c_str()) == 0);
  });
}

void Quillon4_ModelPoseLibrary_saveLibrary(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DModelPoseLibrary& library) {
    const LString path = arguments.NextString();
    ReturnBoolean(context, library.SaveLibrary(path.c_str()) == 0);
  });
}

void Quillon4_ModelPoseLibrary_writeLibrary(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DModelPoseLibrary& library) {
    std::shared_ptr<LPureFile> file = NextFile(context, arguments);
    if (!file) return;
    SVantorFile served(std::move(file));
    ReturnBoolean(context, library.WriteLibrary(&served) == 0);
  });
}

void Quillon4_ModelPoseLibrary_saveLibraryXML(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DModelPoseLibrary& library) {
    const LString path = arguments.NextString();
    ReturnBoolean(context, library.SaveLibraryXMLFile(path.c_str()) == 0);
  });
}

void Quillon4_ModelPoseLibrary_getPoseAs(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DModelPoseLibrary& library) {
    const LString name = arguments.NextString();
    ReturnEngineObject(context, kPosePath, library.GetPoseAs(name.c_str(), false));
  });
}

void Quillon4_ModelPoseLibrary_getPoseAt(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DModelPoseLibrary& library) {
    const uint32_t index = uint32_t(arguments.NextInt32());
    ReturnEngineObject(context, kPosePath, index < library.GetPoseCount() ? library.GetPoseAt(index) : nullptr);
  });
}

void Quillon4_ModelPoseLibrary_findPose(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DModelPoseLibrary& library) {
    auto pose = Required<S3DModelPose>(context, arguments);
    if (pose) ReturnInteger(context, library.FindPose(pose.object));
  });
}

void Quillon4_ModelPoseLibrary_getPoseCount(LContext& context) {
  WithLibrary(context, [&](LNativeArguments&, S3DModelPoseLibrary& library) {
    ReturnInteger(context, library.GetPoseCount());
  });
}

void Quillon4_ModelPoseLibrary_getPoseIdentityAt(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DModelPoseLibrary& library) {
    const uint32_t index = uint32_t(arguments.NextInt32());
    ReturnName(context, index < library.GetPoseCount() ? library.GetPoseIdentityAt(index) : nullptr);
  });
}

void Quillon4_ModelPoseLibrary_getPoseIdentityOf(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DModelPoseLibrary& library) {
    auto pose = Required<S3DModelPose>(context, arguments);
    if (!pose) return;
    const bool localOnly = uint8_t(arguments.NextInt32()) != 0;
    ReturnName(context, library.GetPoseIdentityOf(pose.object, localOnly));
  });
}

void Quillon4_ModelPoseLibrary_addPoseAs(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DModelPoseLibrary& library) {
    const LString name = arguments.NextString();
    auto pose = Required<S3DModelPose>(context, arguments);
    if (!pose) return;
    if (library.FindPose(pose.object) >= 0) return;  // held already: it keeps its place
    MSystem::SObject* target = pose.reference->GetTarget();
    auto* holder = target && target->IsKindOf(&MSystem::SSmartObject::m_RuntimeClass)
                       ? static_cast<MSystem::SSmartObject*>(target)
                       : nullptr;
    // Only a pose the script owns can move into the table.
    if (!holder || holder->GetObject() != static_cast<ZSLObject*>(pose.object)) return;
    holder->DetachObject();
    // The script object now refers to the pose itself (its empty holder
    // goes with the last reference to it).
    pose.reference->SetReference(pose.object);
    library.AddPoseAs(name.c_str(), pose.object);
  });
}

void Quillon4_ModelPoseLibrary_removePoseAs(LContext& context) {
  WithLibrary(context, [&](LNativeArguments& arguments, S3DModelPoseLibrary& library) {
    const LString name = arguments.NextString();
    library.RemovePoseAs(name.c_str());
  });
}

void Quillon4_ModelPoseLibrary_removeAllPoses(LContext& context) {
  WithLibrary(context, [&](LNativeArguments&, S3DModelPoseLibrary& library) { library.RemoveAllPoses(); });
}

void Quillon4_ModelPoseLibrary_setParentLibrary(LContext& context) { LibraryLinks::SetParent<S3DModelPoseLibrary>(context); }
void Quillon4_ModelPoseLibrary_addReferenceLibrary(LContext& context) { LibraryLinks::AddReference<S3DModelPoseLibrary>(context); }
void Quillon4_ModelPoseLibrary_getParentLibrary(LContext& context) { LibraryLinks::GetParent<S3DModelPoseLibrary>(context, kLibraryPath); }
void Quillon4_ModelPoseLibrary_getReferenceLibraryCount(LContext& context) { LibraryLinks::GetReferenceCount<S3DModelPoseLibrary>(context); }
void Quillon4_ModelPoseLibrary_getReferenceLibraryAt(LContext& context) { LibraryLinks::GetReferenceAt<S3DModelPoseLibrary>(context, kLibraryPath); }
void Quillon4_ModelPoseLibrary_detachReferenceLibraryAt(LContext& context) { LibraryLinks::DetachReferenceAt<S3DModelPoseLibrary>(context); }
void Quillon4_ModelPoseLibrary_detachReferenceLibraryOf(LContext& context) { LibraryLinks::DetachReferenceOf<S3DModelPoseLibrary>(context); }
void Quillon4_ModelPoseLibrary_detachAllReferenceLibraries(LContext& context) { LibraryLinks::DetachAllReferences<S3DModelPoseLibrary>(context); }

}  // namespace Vantor::Binding
