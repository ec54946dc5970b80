// "ModelPose" and "ModelPoseLibrary" over the engine's poses.
#include "kavren/natives/render3d/ks_model_pose_classes.h"

#include "common/mirelgl/model/s3d_model_buffer.h"
#include "kavren/natives/ks_native_method.h"
#include "system/s_file_interface.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::S3DModelBuffer;
using MirelGL::S3DModelPose;
using MirelGL::S3DModelPoseLibrary;

// Lets scripts create poses, apply them to model buffers, and load pose libraries and look poses
// up by id. EngineThis resolves `this` for both classes, but pose methods fall back to defaults on
// failure while library methods go through LibraryThis, which raises. ApplyPose is one template
// for two engine operations, chosen by member pointer. The DefineMembers functions pick typed or
// untyped parameters by the classes the context knows at that moment, with the same natives behind
// both forms.
KS_NATIVE_CLASS_RECORD(KSModelPoseClass, RGenericNativeObjectClass)
KS_NATIVE_CLASS_RECORD(KSModelPoseLibraryClass, RGenericNativeObjectClass)

namespace {

using Args = KSContext::SArgList;

// The engine object of `this` as T, or null; raises nothing.
template <class T>
T* EngineThis(KSObject* self) {
  // Two failures end in null: a `self` without an engine object, and an engine object of another
  // type.
  MSystem::SObject* object = KSNativeObject::GetNativeObjectOf(self);
  return object ? zsl_cast<T>(object) : nullptr;
}

constexpr double kDefaultFramesPerSecond = 30.0;

// ---- ModelPose ------------------------------------------------------------------------

KS_NATIVE(ConstructPose) {
  (void)arguments;
  (void)count;
  // A receiver that CheckConstructorThis refuses gets no pose, so nothing is allocated for it.
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"ModelPose"))
    wrapper->SetNativeObject(new S3DModelPose);
  return nullptr;
}
KS_NATIVE(GetAnimationTime) {
  (void)arguments;
  (void)count;
  S3DModelPose* pose = EngineThis<S3DModelPose>(self);
  return NewUnsigned32(context, pose ? pose->GetMetaInfo().duration : 0);
}
KS_NATIVE(GetFramePerSec) {
  (void)arguments;
  (void)count;
  S3DModelPose* pose = EngineThis<S3DModelPose>(self);
  // frame_ratio is a fixed-point number with 16 fraction bits: 1966080 / 65536.0 is 30.0 and 98304
  // / 65536.0 is 1.5. The divisor is a double, so the fraction is not cut off.
  return context->NewNumber(pose ? pose->GetMetaInfo().frame_ratio / 65536.0 : kDefaultFramesPerSecond);
}
// Rate and time read only when passed (natives see no defaults).
template <void (S3DModelPose::*Apply)(S3DModelBuffer*, double, double)>
KS_NATIVE(ApplyPose) {
  (void)context;
  S3DModelPose* pose = EngineThis<S3DModelPose>(self);
  Args args(arguments, static_cast<uint32_t>(count));
  // The argument is resolved by its engine object and not by its script class, which is why the
  // same native can serve the untyped declarations.
  MSystem::SObject* object = args.GetNativeObject(0);
  ZSLObject* cast = object ? object->DynamicCast(&S3DModelBuffer::m_RuntimeClass) : nullptr;
  // The model buffer's object root is its render buffer interface's.
  auto* model = cast ? static_cast<S3DModelBuffer*>(static_cast<MirelGL::S3DRenderBufferInterface*>(cast)) : nullptr;
  // The member pointer call below needs both objects; with either missing the method ends quietly
  // before the numbers are read.
  if (!pose || !model) return nullptr;
  // The script order is model, w, sec. One argument gives w = 1.0 and sec = 0.0; two read w alone;
  // three read both. These values repeat the defaults in the declarations, so the two places must
  // change together.
  const double sec = count >= 3 ? args.GetNumber(2, 0.0) : 0.0;
  const double w = count >= 2 ? args.GetNumber(1, 1.0) : 1.0;
  (pose->*Apply)(model, w, sec);
  return nullptr;
}

// ---- ModelPoseLibrary -----------------------------------------------------------------

S3DModelPoseLibrary* LibraryThis(KSContext* context, KSObject* self, const char16_t* nullText) {
  S3DModelPoseLibrary* library = EngineThis<S3DModelPoseLibrary>(self);
  // The exception is raised here, so the callers only have to return when they get null. Each
  // passes its own text, which names the method.
  if (!library) RaiseOnce(context, nullText, u"NullPointerException");
  return library;
}

KS_NATIVE(ConstructLibrary) {
  (void)arguments;
  (void)count;
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"ModelPoseLibrary"))
    wrapper->SetNativeObject(new S3DModelPoseLibrary);
  return nullptr;
}
KS_NATIVE(LoadLibrary) {
  S3DModelPoseLibrary* library = LibraryThis(context, self, u"ModelPoseLibrary.loadLibrary の this が null です");
  if (!library) return nullptr;
  // `path` stays alive across the engine call because GetString lends a pointer into it.
  MSystem::SString path;
  Args(arguments, static_cast<uint32_t>(count)).GetString(path, 0, nullptr);
  // The engine's 0 means success and becomes true; any other code becomes false without an
  // exception.
  return context->NewBoolean(library->LoadLibrary(path.GetString()) == 0);
}
KS_NATIVE(ReadLibrary) {
  S3DModelPoseLibrary* library = LibraryThis(context, self, u"ModelPoseLibrary.readLibrary の this が null です");
  if (!library) return nullptr;
  MSystem::SObject* object = Args(arguments, static_cast<uint32_t>(count)).GetNativeObject(0);
  // dynamic_cast is needed to get from the object root to the file interface. It gives null for a
  // null object or one that is no file, and the test below then answers false without calling the
  // library.
  auto* file = dynamic_cast<MSystem::SFileInterface*>(object);
  return context->NewBoolean(file && library->ReadLibrary(file) == 0);
}
KS_NATIVE(GetPoseAs) {
  S3DModelPoseLibrary* library = LibraryThis(context, self, u"ModelPoseLibrary.getPoseAs の this が null です");
  if (!library) return nullptr;
  MSystem::SString id;
  Args(arguments, static_cast<uint32_t>(count)).GetString(id, 0, nullptr);
  S3DModelPose* pose = library->GetPoseAs(id.GetString(), false);
  // An id for which the library returns no pose answers null to the script instead of raising.
  return pose ? WrapEngineObject(context, pose, u"ModelPose") : nullptr;
}

const KSNativeMember kPoseConstructors[] = {{u"<init>", nullptr, u"", ConstructPose, kMemberConst}};
const KSNativeMember kPoseMethods[] = {
    {u"getAnimationTime", u"int", u"", GetAnimationTime, kMemberConst},
    {u"getFramePerSec", u"double", u"", GetFramePerSec, kMemberConst},
};
// The model parameter names the model buffer class once a machine has it.
const KSNativeMember kPoseApplyMethods[] = {
    {u"applyPoseTo", nullptr, u"ModelBuffer model, double w = 1.0, double sec = 0.0",
     ApplyPose<&S3DModelPose::ApplyPoseTo>, kMemberConst},
    {u"productPoseTo", nullptr, u"ModelBuffer model, double w = 1.0, double sec = 0.0",
     ApplyPose<&S3DModelPose::ProductPoseTo>, kMemberConst},
};
// The same natives under an Object parameter. A value that is no model buffer passes the
// declaration here and is turned away by the null test in ApplyPose.
const KSNativeMember kPoseApplyMethodsUntyped[] = {
    {u"applyPoseTo", nullptr, u"Object model, double w = 1.0, double sec = 0.0",
     ApplyPose<&S3DModelPose::ApplyPoseTo>, kMemberConst},
    {u"productPoseTo", nullptr, u"Object model, double w = 1.0, double sec = 0.0",
     ApplyPose<&S3DModelPose::ProductPoseTo>, kMemberConst},
};

const KSNativeMember kLibraryConstructors[] = {{u"<init>", nullptr, u"", ConstructLibrary, 0}};
// The row order matters: DefineMembers takes row 0 and row 2 by position when row 1,
// "readLibrary", has to be replaced. A row added or moved here needs the counts and offsets there
// adjusted.
const KSNativeMember kLibraryMethods[] = {
    {u"loadLibrary", u"boolean", u"String file", LoadLibrary, 0},
    {u"readLibrary", u"boolean", u"InputStream is", ReadLibrary, 0},
    {u"getPoseAs", u"ModelPose", u"String id", GetPoseAs, kMemberConst},
};
// Stands in for row 1 of kLibraryMethods, with the same name, result and native; only the
// parameter type differs.
const KSNativeMember kLibraryReadUntyped[] = {
    {u"readLibrary", u"boolean", u"Object is", ReadLibrary, 0},
};

}  // namespace

void KSModelPoseClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kPoseConstructors, RowCount(kPoseConstructors));
  DeclareMethods(this, context, &tracer, kPoseMethods, RowCount(kPoseMethods));
  // The choice is made once, while the members are declared, so "ModelBuffer" has to be known to
  // the context by then for the typed form to be used.
  if (context->GetClassByPath(u"ModelBuffer"))
    DeclareMethods(this, context, &tracer, kPoseApplyMethods, RowCount(kPoseApplyMethods));
  else
    DeclareMethods(this, context, &tracer, kPoseApplyMethodsUntyped, RowCount(kPoseApplyMethodsUntyped));
}

void KSModelPoseLibraryClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kLibraryConstructors, RowCount(kLibraryConstructors));
  // Without the files group there is no "InputStream": the stream
  // parameter is untyped there alone.
  if (context->GetClassByPath(u"InputStream")) {
    DeclareMethods(this, context, &tracer, kLibraryMethods, RowCount(kLibraryMethods));
  } else {
    // Row 0, the untyped "readLibrary", then row 2: the methods are declared in the same order as
    // in the typed case, and the row that names "InputStream" is passed over.
    DeclareMethods(this, context, &tracer, kLibraryMethods, 1);
    DeclareMethods(this, context, &tracer, kLibraryReadUntyped, 1);
    DeclareMethods(this, context, &tracer, kLibraryMethods + 2, 1);
  }
}

}  // namespace Kavren
