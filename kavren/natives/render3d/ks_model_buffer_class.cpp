// "ModelBuffer": loading, saving and the libraries of an engine model.
#include "kavren/natives/render3d/ks_model_buffer_class.h"

#include "kavren/natives/io/ks_streams.h"
#include "kavren/natives/ks_native_method.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::S3DModelBuffer;

// Exposes an engine model to scripts through a wrapper object whose native object is an
// S3DModelBuffer. A call first turns `this` into the model through ModelThat, then converts the
// script arguments to engine texts or a pinned file, and finally turns the engine's code into a
// boolean or wraps a library. The member tables are split by topic so that DefineMembers can
// choose typed or untyped stream parameters. Initialize attaches the base class before the members
// are declared.
KS_IMPLEMENT_OWNER_CLASS(KSModelBufferClass, RGenericNativeObjectClass, "Kavren::KSModelBufferClass")

namespace {

using Args = KSContext::SArgList;

const KSWrapperReceiver kReceiver = {u"ModelBuffer", nullptr, nullptr};

// The model buffer's object root is its render buffer interface's.
S3DModelBuffer* ModelOf(ZSLObject* cast) {
  // static_cast checks nothing, so `cast` must come from a DynamicCast or receiver check against
  // S3DModelBuffer's runtime class. The path through the render buffer interface mirrors the one
  // Construct uses when it stores the object.
  return cast ? static_cast<S3DModelBuffer*>(static_cast<MirelGL::S3DRenderBufferInterface*>(cast)) : nullptr;
}
// Serves as the receiver lookup of ModelThis. The method bodies below use `model` without a null
// test, so they must be reached through KSMethod with ModelThis and not called directly.
S3DModelBuffer* ModelThat(KSContext* context, KSObject* self) {
  return ModelOf(CheckWrapperThis(context, self, &S3DModelBuffer::m_RuntimeClass, kReceiver));
}
using ModelThis = KSThisBy<S3DModelBuffer, ModelThat>;

// The engine answers 0 for success. Any other code becomes false, and its number does not reach
// the script.
KSObject* Status(KSContext* context, int32_t code) { return context->NewBoolean(code == 0 ? 1 : 0); }

// A text argument, the empty text (none) when absent or null.
MSystem::SString Text(const Args& args, uint32_t index) {
  MSystem::SString text;
  args.GetString(text, index, nullptr);
  return text;
}

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  // The engine object is created only for an accepted receiver, and is handed over by its render
  // buffer interface base, the root that ModelOf later casts back from.
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"ModelBuffer"))
    wrapper->SetNativeObject(static_cast<MirelGL::S3DRenderBufferInterface*>(new S3DModelBuffer));
  return nullptr;
}
KS_METHOD_BODY(LoadModel, ModelThis, model) {
  // The texts stay in locals because GetString lends pointers into them, which must remain valid
  // until the engine call returns.
  const MSystem::SString path = Text(args, 0);
  const MSystem::SString type = Text(args, 1);
  return Status(context, model->LoadModel(path.GetString(), type.GetString()));
}
// The stream's file stays pinned and locked while the engine reads it.
KS_METHOD_BODY(ReadModel, ModelThis, model) {
  KSStreamUse use(args.GetObject(0));
  // An argument that yields no file answers false here, before the type text is read and without
  // an exception raised by this body.
  if (!use.File()) return context->NewBoolean(0);
  const MSystem::SString type = Text(args, 1);
  return Status(context, model->ReadModel(use.File(), type.GetString()));
}
KS_METHOD_BODY(SaveModel, ModelThis, model) {
  const MSystem::SString path = Text(args, 0);
  const MSystem::SString type = Text(args, 1);
  const MSystem::SString imageType = Text(args, 2);
  return Status(context, model->SaveModel(path.GetString(), type.GetString(), imageType.GetString()));
}
KS_METHOD_BODY(WriteModel, ModelThis, model) {
  // `use` must outlive the engine call. It is destroyed only after the return expression has been
  // evaluated, so the file is still held while WriteModel runs.
  KSStreamUse use(args.GetObject(0));
  if (!use.File()) return context->NewBoolean(0);
  const MSystem::SString type = Text(args, 1);
  const MSystem::SString imageType = Text(args, 2);
  return Status(context, model->WriteModel(use.File(), type.GetString(), imageType.GetString()));
}

// The libraries an instance draws with are its reference model's.
S3DModelBuffer* LibraryModel(S3DModelBuffer* model) {
  // One step only: a reference model's own reference is not followed. A model without a reference
  // uses its own libraries.
  S3DModelBuffer* reference = model->GetReferenceModel();
  return reference ? reference : model;
}
KS_METHOD_BODY(GetTextureLibrary, ModelThis, model) {
  // The getter returns a reference, so the wrapper is given the address of the library the model
  // already has, not a copy.
  return WrapEngineObject(context, &LibraryModel(model)->GetTextureLibrary(), u"TextureLibrary");
}
KS_METHOD_BODY(GetMaterialLibrary, ModelThis, model) {
  return WrapEngineObject(context, &LibraryModel(model)->GetMaterialLibrary(), u"MaterialLibrary");
}
KS_METHOD_BODY(GetPoseLibrary, ModelThis, model) {
  return WrapEngineObject(context, &LibraryModel(model)->GetPoseLibrary(), u"ModelPoseLibrary");
}

const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};
const KSNativeMember kLoad[] = {{u"loadModel", u"boolean", u"String file, String mime = null", KSMethod<ModelThis, KSNoLock, LoadModel>, 0}};
// Both overloads run the same native; KSStreamUse finds the file behind either kind of object.
const KSNativeMember kReadTyped[] = {
    {u"readModel", u"boolean", u"InputStream is, String mime = null", KSMethod<ModelThis, KSNoLock, ReadModel>, 0},
    {u"readModel", u"boolean", u"RandomAccessFile file, String mime = null",
     KSMethod<ModelThis, KSNoLock, ReadModel>, 0},
};
const KSNativeMember kReadUntyped[] = {{u"readModel", u"boolean", u"Object is, String mime = null", KSMethod<ModelThis, KSNoLock, ReadModel>, 0}};
const KSNativeMember kSave[] = {
    {u"saveModel", u"boolean", u"String file, String mime = null, String mimeImage = null",
     KSMethod<ModelThis, KSNoLock, SaveModel>, kMemberConst}};
// Writing has a single typed form, since an InputStream is no target for output.
const KSNativeMember kWriteTyped[] = {{u"writeModel", u"boolean",
                                       u"RandomAccessFile file, String mime = null, String mimeImage = null",
                                       KSMethod<ModelThis, KSNoLock, WriteModel>, kMemberConst}};
const KSNativeMember kWriteUntyped[] = {
    {u"writeModel", u"boolean", u"Object file, String mime = null, String mimeImage = null",
     KSMethod<ModelThis, KSNoLock, WriteModel>,
     kMemberConst}};
const KSNativeMember kLibraries[] = {
    {u"getTextureLibrary", u"TextureLibrary", u"", KSMethod<ModelThis, KSNoLock, GetTextureLibrary>, kMemberConst},
    {u"getMaterialLibrary", u"MaterialLibrary", u"", KSMethod<ModelThis, KSNoLock, GetMaterialLibrary>, kMemberConst},
    {u"getPoseLibrary", u"ModelPoseLibrary", u"", KSMethod<ModelThis, KSNoLock, GetPoseLibrary>, kMemberConst},
};

}  // namespace

// The public way to the same cast, for code that holds an engine object instead of a script
// wrapper. DynamicCast makes ModelOf's unchecked casts valid, and another kind of object gives
// null.
S3DModelBuffer* ModelBufferOfObject(MSystem::SObject* object) {
  return object ? ModelOf(object->DynamicCast(&S3DModelBuffer::m_RuntimeClass)) : nullptr;
}

// The pointer converts to bool, so null and objects of other classes are refused.
bool KSModelBufferClass::AcceptsNativeObject(MSystem::SObject* object) { return ModelBufferOfObject(object); }

void KSModelBufferClass::Initialize(KSContext* context) {
  // The lookup is skipped when there is no context or a base is already set; both cases take the
  // generic path below, as does a machine without "VertexBuffer".
  KSClass* base = context && !GetBaseClass() ? context->GetClassByPath(u"VertexBuffer") : nullptr;
  // Comparing with `this` keeps the class from becoming its own base.
  if (!base || base == this) {
    RGenericNativeObjectClass::Initialize(context);
    return;
  }
  // On this path the generic Initialize is not called, so base, members and the defined mark are
  // set here, the mark last.
  SetBaseClass(context, base);
  DefineMembers(context);
  SetDefined();
}

void KSModelBufferClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kLoad, RowCount(kLoad));
  // Without the files group there are no stream classes: the file
  // parameters are untyped there alone.
  const bool files = context->GetClassByPath(u"InputStream") && context->GetClassByPath(u"RandomAccessFile");
  if (files)
    DeclareMethods(this, context, &tracer, kReadTyped, RowCount(kReadTyped));
  else
    DeclareMethods(this, context, &tracer, kReadUntyped, RowCount(kReadUntyped));
  DeclareMethods(this, context, &tracer, kSave, RowCount(kSave));
  if (files)
    DeclareMethods(this, context, &tracer, kWriteTyped, RowCount(kWriteTyped));
  else
    DeclareMethods(this, context, &tracer, kWriteUntyped, RowCount(kWriteUntyped));
  DeclareMethods(this, context, &tracer, kLibraries, RowCount(kLibraries));
}

}  // namespace Kavren
