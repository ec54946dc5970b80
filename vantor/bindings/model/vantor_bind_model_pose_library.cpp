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
// SVantorFile; the script's file is neither closed nor moved. No lock, as
// in the Kavren pose natives: a library is a script-made object (or its
// model's), whose calls the script orders.
#include "common/mirelgl/model/s3d_model_pose.h"
#include "common/mirelgl/model/s3d_model_pose_library.h"
#include "vantor/bindings/model/vantor_bind_library_links.h"
#include "vantor/bindings/vantor_bind_file_argument.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/vantor_engine_file.h"

#include "openings/quillon4_ModelPoseLibrary.h"

namespace Vantor::Binding::ModelPoseLibraryBody {

using MirelGL::S3DModelPose;

namespace {

constexpr const char16_t* kPosePath = u"Quillon4.ModelPose";
constexpr const char16_t* kLibraryPath = u"Quillon4.ModelPoseLibrary";

void ReturnName(LContext& context, const char16_t* name) { ReturnText(context, name ? name : u""); }

}  // namespace

bool loadLibrary(LContext&, Self& library, const LString& path) { return library.LoadLibrary(path.c_str()) == 0; }

// Hand: a File argument is read by NextFile.
void readLibrary(LContext& context, Self& library, LNativeArguments& arguments) {
  std::shared_ptr<LPureFile> file = NextFile(context, arguments);
  if (!file) return;
  SVantorFile served(std::move(file));
  ReturnBoolean(context, library.ReadLibrary(&served) == 0);
}

bool loadLibraryXML(LContext&, Self& library, const LString& path) {
  return library.LoadLibraryXMLFile(path.c_str()) == 0;
}

bool saveLibrary(LContext&, Self& library, const LString& path) { return library.SaveLibrary(path.c_str()) == 0; }

// Hand: a File argument is read by NextFile.
void writeLibrary(LContext& context, Self& library, LNativeArguments& arguments) {
  std::shared_ptr<LPureFile> file = NextFile(context, arguments);
  if (!file) return;
  SVantorFile served(std::move(file));
  ReturnBoolean(context, library.WriteLibrary(&served) == 0);
}

bool saveLibraryXML(LContext&, Self& library, const LString& path) {
  return library.SaveLibraryXMLFile(path.c_str()) == 0;
}

void getPoseAs(LContext& context, Self& library, const LString& name) {
  ReturnEngineObject(context, kPosePath, library.GetPoseAs(name.c_str(), false));
}

void getPoseAt(LContext& context, Self& library, int32_t index) {
  ReturnEngineObject(context, kPosePath,
                     uint32_t(index) < library.GetPoseCount() ? library.GetPoseAt(uint32_t(index)) : nullptr);
}

int64_t findPose(LContext&, Self& library, S3DModelPose& pose) { return library.FindPose(&pose); }

int64_t getPoseCount(LContext&, Self& library) { return library.GetPoseCount(); }

void getPoseIdentityAt(LContext& context, Self& library, int32_t index) {
  ReturnName(context, uint32_t(index) < library.GetPoseCount() ? library.GetPoseIdentityAt(uint32_t(index)) : nullptr);
}

void getPoseIdentityOf(LContext& context, Self& library, S3DModelPose& pose, bool localOnly) {
  ReturnName(context, library.GetPoseIdentityOf(&pose, localOnly));
}

// Hand: the move out of the script's holder needs the pose's reference,
// which only the argument's own read gives.
void addPoseAs(LContext& context, Self& library, LNativeArguments& arguments) {
  const LString name = arguments.NextString();
  auto pose = ResolveArg<S3DModelPose>(arguments);
  if (!pose) return ThrowNull(context);
  if (library.FindPose(pose.object) >= 0) return;  // held already: it keeps its place
  MSystem::SObject* target = pose.reference->GetTarget();
  auto* holder = target && target->IsKindOf(&MSystem::SSmartObject::m_RuntimeClass)
                     ? static_cast<MSystem::SSmartObject*>(target)
                     : nullptr;
  // Only a pose the script owns can move into the table.
  if (!holder || holder->GetObject() != static_cast<ZSLObject*>(pose.object)) return;
  holder->DetachObject();
  // The script object now refers to the pose itself (its empty holder goes
  // with the last reference to it).
  pose.reference->SetReference(pose.object);
  library.AddPoseAs(name.c_str(), pose.object);
}

void removePoseAs(LContext&, Self& library, const LString& name) { library.RemovePoseAs(name.c_str()); }

void removeAllPoses(LContext&, Self& library) { library.RemoveAllPoses(); }

void setParentLibrary(LContext&, Self& library, Self* parent) { LibraryLinks::SetParent(library, parent); }
int64_t addReferenceLibrary(LContext&, Self& library, Self& other) { return LibraryLinks::AddReference(library, other); }
void getParentLibrary(LContext& context, Self& library) { LibraryLinks::GetParent(context, library, kLibraryPath); }
int64_t getReferenceLibraryCount(LContext&, Self& library) { return LibraryLinks::GetReferenceCount(library); }
void getReferenceLibraryAt(LContext& context, Self& library, int32_t index) {
  LibraryLinks::GetReferenceAt(context, library, index, kLibraryPath);
}
void detachReferenceLibraryAt(LContext&, Self& library, int32_t index) { LibraryLinks::DetachReferenceAt(library, index); }
void detachReferenceLibraryOf(LContext&, Self& library, Self& other) { LibraryLinks::DetachReferenceOf(library, other); }
void detachAllReferenceLibraries(LContext&, Self& library) { library.DetachAllReferenceLibraries(); }

}  // namespace Vantor::Binding::ModelPoseLibraryBody

namespace Vantor::Binding {

void Quillon4_ModelPoseLibrary_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MirelGL::S3DModelPoseLibrary>(arguments);
}

}  // namespace Vantor::Binding
