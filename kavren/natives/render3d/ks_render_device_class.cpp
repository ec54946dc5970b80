// "RenderDevice", its nested classes, and "CustomShader".
#include <memory>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_render_buffer.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "kavren/ks_thread.h"
#include "kavren/ks_virtual_machine.h"
#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/render3d/ks_render_device_classes.h"
#include "system/s_memory_file.h"
#include "system/s_parser_error.h"
#include "system/s_xml_document.h"

namespace Kavren {

using MirelGL::MGLImageObject;
using MirelGL::S3DCustomShader;
using MirelGL::S3DRenderDevice;
using ShaderDescriptor = MirelGL::S3DRenderDevice::ShaderDescriptor;

// Binds the engine's 3D device, its shader descriptors and its shaders to script classes. Static
// tables pair a signature text with a native function, and the DefineMembers overrides enter them
// in the class objects. For device methods DeviceOr supplies the receiver check and the answer for
// a failed one, so a body starts with a device in hand and mostly turns an engine code into a
// boolean. A shader is built in steps: the ShaderDesc constructor attaches a descriptor,
// loadDescriptor or parseDescriptor fills it from XML, and buildCustomShader hands it to the
// device. Which script classes exist when RenderDevice is defined decides some signature texts,
// but not the functions behind them.
KS_IMPLEMENT_OWNER_CLASS(KSRenderDeviceClass, RGenericNativeObjectClass, "Kavren::KSRenderDeviceClass")
KS_IMPLEMENT_OWNER_CLASS(KSRenderDeviceClass::ShaderDescClass, RGenericNativeObjectClass,
                         "Kavren::KSRenderDeviceClass::ShaderDescClass")
KS_IMPLEMENT_OWNER_CLASS(KSRenderDeviceClass::DefaultShaderIdClass, KSClass,
                         "Kavren::KSRenderDeviceClass::DefaultShaderIdClass")
KS_NATIVE_CLASS_RECORD(KSCustomShaderClass, RGenericNativeObjectClass)

namespace {

using Args = KSContext::SArgList;

template <class T>
T* EngineThis(KSObject* self) {
  // A wrapper that holds no native object ends here as null, before the cast is tried. Nothing is
  // raised, so each caller chooses its own answer: DeviceOr refuses quietly, DescriptorThis
  // raises.
  MSystem::SObject* object = KSNativeObject::GetNativeObjectOf(self);
  return object ? zsl_cast<T>(object) : nullptr;
}

// The device of `this` without raising: a failed receiver answers the
// method's failure value (false, or no value).
template <KSObject* (*Failure)(KSContext*)>
struct DeviceOr {
  using Type = S3DRenderDevice;
  static S3DRenderDevice* Check(KSContext*, KSObject* self) { return EngineThis<S3DRenderDevice>(self); }
  static KSObject* Refused(KSContext* context) { return Failure(context); }
};
KSObject* False(KSContext* context) { return context->NewBoolean(0); }
KSObject* NoValue(KSContext*) { return nullptr; }
using DeviceOrFalse = DeviceOr<False>;
using DeviceOrNull = DeviceOr<NoValue>;

// Zero is the engine's success code, so 0 answers true and any other value, such as 1 or -1,
// answers false. The code itself is lost to the script.
KSObject* Status(KSContext* context, int32_t code) { return context->NewBoolean(code == 0 ? 1 : 0); }
// The timeout only when passed.
int64_t Timeout(const Args& args) { return args.GetCount() >= 2 ? args.GetInteger64(1, 0) : 0; }

MGLImageObject* ImageArgument(const Args& args) {
  // Null stands for an argument without a native object as well as for a failed cast. The callers
  // answer false for it and leave the device alone.
  MSystem::SObject* object = args.GetNativeObject(0);
  return object ? zsl_cast<MGLImageObject>(object) : nullptr;
}
// A vertex buffer as the device takes it: its render buffer.
MirelGL::S3DRenderBuffer* BufferArgument(const Args& args) {
  MSystem::SObject* object = args.GetNativeObject(0);
  // DynamicCast answers a plain ZSLObject pointer, so the way down to the buffer takes two static
  // casts, through the interface first. The null test has to come before them.
  ZSLObject* cast = object ? object->DynamicCast(&MirelGL::S3DRenderBuffer::m_RuntimeClass) : nullptr;
  // The buffer's object root is its render buffer interface's.
  return cast ? static_cast<MirelGL::S3DRenderBuffer*>(static_cast<MirelGL::S3DRenderBufferInterface*>(cast)) : nullptr;
}

KS_METHOD_BODY(IsOnRenderThread, DeviceOrFalse, device) {
  return context->NewBoolean(device->IsOnRenderThread() ? 1 : 0);
}
// The Runnable's "run" on the device, in a fresh context of this machine;
// the procedure keeps the machine, the current thread object and the
// Runnable until it has run, and deletes itself then.
KS_METHOD_BODY(Procedure, DeviceOrFalse, device) {
  // Both a missing argument and a value that holds no object end as a null runnable, which answers
  // false before a procedure is allocated. This check also serves the signature that takes a plain
  // Object.
  KSObject* value = args.GetCount() >= 1 ? args.GetObject(0) : nullptr;
  KSObject* runnable = value ? value->GetObject() : nullptr;
  if (!runnable) return context->NewBoolean(0);
  KSObject* owner = context->GetOwner();
  // A context whose owner is not a KSThread passes a null thread; the procedure is made all the
  // same.
  KSObject* thread = ks_cast<KSThread>(owner) ? owner : nullptr;
  auto* procedure = new KSThread::RunnableProcedure(context->GetMachine(), thread, runnable, true);
  // The reference from GetOwner is given back after the constructor has run, because until then it
  // is what keeps the thread object for the procedure.
  context->ReleaseObject(owner);
  // Without a second argument the priority is 0, the value of procedureAsync. Once this call
  // answers 0 the pointer must not be touched again: the procedure may already have run and
  // deleted itself. A non-zero answer leaves it with this method, which deletes it and returns
  // false.
  const int32_t result = device->Procedure(procedure, args.GetInteger(1, 0));
  // A refused procedure stays unrun and ours.
  if (result != 0) delete procedure;
  return Status(context, result);
}
KS_METHOD_BODY(WaitUntilAsyncAllProcedures, DeviceOrFalse, device) {
  return Status(context, device->WaitUntilAsyncAllProcedures(args.GetInteger64(0, 0)));
}
KS_METHOD_BODY(NewRenderer, DeviceOrNull, device) {
  // The class is looked up before the device makes a renderer, so a machine without
  // "RenderContext" answers null with no engine object left to free.
  KSClass* cls = context->GetClassByPath(u"RenderContext");
  if (!cls) return nullptr;
  MirelGL::S3DRenderContextInterface* renderer = device->NewRenderer();
  if (!renderer) return nullptr;
  auto* wrapper = new KSNativeObject(nullptr, cls);
  // The paint context part is the root: "PaintContext" members reach it.
  wrapper->SetNativeObject(static_cast<MirelGL::MGLPaintContextInterface*>(renderer));
  return wrapper;
}
KS_METHOD_BODY(CommitDeviceImage, DeviceOrFalse, device) {
  // With a null image the device is not called and the answer is false. A call such as
  // commitDeviceImage(img) has one argument, so Timeout gives 0.
  MGLImageObject* image = ImageArgument(args);
  return image ? Status(context, device->CommitImage(image, Timeout(args))) : context->NewBoolean(0);
}
KS_METHOD_BODY(ReleaseDeviceImage, DeviceOrFalse, device) {
  MGLImageObject* image = ImageArgument(args);
  return image ? Status(context, device->ReleaseImage(image, Timeout(args))) : context->NewBoolean(0);
}
KS_METHOD_BODY(CommitDeviceVertexBuffer, DeviceOrFalse, device) {
  MirelGL::S3DRenderBuffer* buffer = BufferArgument(args);
  return buffer ? Status(context, device->CommitVertexBuffer(buffer, Timeout(args))) : context->NewBoolean(0);
}
KS_METHOD_BODY(ReleaseDeviceVertexBuffer, DeviceOrFalse, device) {
  MirelGL::S3DRenderBuffer* buffer = BufferArgument(args);
  return buffer ? Status(context, device->ReleaseVertexBuffer(buffer, Timeout(args))) : context->NewBoolean(0);
}
KS_METHOD_BODY(GetCustomShaderAs, DeviceOrNull, device) {
  MSystem::SString name;
  args.GetString(name, 0, nullptr);
  S3DCustomShader* shader = device->GetCustomShaderAs(name.GetString());
  // Custom shaders are asked first, so one registered under a standard shader's name hides that
  // standard shader. If neither lookup finds the name the script gets null and no exception,
  // unlike a failed buildCustomShader.
  if (!shader) shader = device->GetStandardShader(name.GetString());
  return shader ? WrapEngineObject(context, shader, u"CustomShader") : nullptr;
}
KS_METHOD_BODY(BuildCustomShader, DeviceOrNull, device) {
  MSystem::SString name, log, source;
  args.GetString(name, 0, nullptr);
  MSystem::SObject* object = args.GetNativeObject(1);
  // A missing descriptor is passed on as null, not refused here; the outcome is the device's to
  // decide, and a null shader then leads to the exception below.
  const ShaderDescriptor* descriptor = object ? zsl_cast<ShaderDescriptor>(object) : nullptr;
  S3DCustomShader* shader = device->BuildCustomShader(name.GetString(), descriptor, 0, &log, &source);
  if (shader) return WrapEngineObject(context, shader, u"CustomShader");
  // The device's log is the message; it replaces a pending exception.
  KSClass* cls = context->GetClassByPath(u"RenderDevice.BuildShaderException");
  // The nested exception class is found by its script path, so this text has to agree with the
  // names used in DefineMembers. Without that class the same log text goes into an exception made
  // without a class argument.
  KSObject* exception = cls ? context->NewException(log.GetString(), cls) : context->NewException(log.GetString());
  if (exception) context->SetException(exception);
  return nullptr;
}
KS_METHOD_BODY(RemoveCustomShaderAs, DeviceOrNull, device) {
  MSystem::SString name;
  args.GetString(name, 0, nullptr);
  // The device's table takes the global lock itself.
  device->RemoveCustomShader(name.GetString());
  return nullptr;
}

// ---- ShaderDesc ---------------------------------------------------------------------

ShaderDescriptor* DescriptorThis(KSContext* context, KSObject* self, const char16_t* nullText) {
  // Unlike the device methods, those of ShaderDesc raise for a failed receiver. After a null from
  // here the caller returns at once, since the exception has been raised already.
  ShaderDescriptor* descriptor = EngineThis<ShaderDescriptor>(self);
  if (!descriptor) RaiseOnce(context, nullText);
  return descriptor;
}
// The first "shader" element of a read document into the descriptor.
KSObject* ReadShaderElement(KSContext* context, ShaderDescriptor* descriptor, MSystem::SXMLDocument& document,
                            int32_t readCode) {
  // The document is passed by reference and read while the arguments of this call are evaluated,
  // so it is already filled when the body starts. That lets the file reader and the memory reader
  // share everything after the read.
  if (readCode != 0) return context->NewBoolean(0);
  const int32_t at = document.FindChildTag(MSystem::SXMLDocument::tagElement, u"shader");
  MSystem::SXMLDocument* shader = at >= 0 ? document.GetChildAt(static_cast<uint32_t>(at)) : nullptr;
  // A document without a "shader" child is given the code 1, which Status turns into false like a
  // failure of ReadDescription.
  return Status(context, shader ? descriptor->ReadDescription(shader) : 1);
}

KS_NATIVE(ConstructShaderDesc) {
  (void)arguments;
  (void)count;
  // The receiver is resolved through GetObject to the wrapper itself, since the constructor needs
  // a place to put the descriptor and not an existing one.
  KSNativeObject* wrapper = ks_cast<KSNativeObject>(self ? self->GetObject() : nullptr);
  if (!wrapper) return RaiseOnce(context, u"RenderDeivce.ShaderDesc.<init> の this が ShaderDesc ではありません");
  // From here on DescriptorThis can find the descriptor through the wrapper. No other pointer to
  // it is kept in this function.
  wrapper->SetNativeObject(new ShaderDescriptor);
  return nullptr;
}
KS_NATIVE(LoadDescriptor) {
  ShaderDescriptor* descriptor =
      DescriptorThis(context, self, u"RenderDeivce.ShaderDesc.loadDescriptor の this が null です");
  if (!descriptor) return nullptr;
  MSystem::SString path;
  // A missing path leaves the string as it was made, and ReadDocument is still called; its code
  // decides the answer.
  Args(arguments, static_cast<uint32_t>(count)).GetString(path, 0, nullptr);
  MSystem::SXMLDocument document;
  MSystem::SParserErrorTracer tracer;
  return ReadShaderElement(context, descriptor, document, document.ReadDocument(path.GetString(), &tracer));
}
KS_NATIVE(ParseDescriptor) {
  ShaderDescriptor* descriptor =
      DescriptorThis(context, self, u"RenderDeivce.ShaderDesc.parseDescriptor の this が null です");
  if (!descriptor) return nullptr;
  uint32_t bytes = 0;
  uint8_t* text = count >= 1 ? Args(arguments, static_cast<uint32_t>(count)).GetBuffer(0, &bytes) : nullptr;
  // A null pointer or an empty buffer answers false without parsing, where a failed receiver would
  // have raised.
  if (!text || !bytes) return context->NewBoolean(0);
  MSystem::SMemoryReferenceFile file;
  file.AttachMemory(text, bytes);
  MSystem::SXMLDocument document;
  MSystem::SParserErrorTracer tracer;
  return ReadShaderElement(context, descriptor, document, document.ReadDocument(&file, &tracer));
}

// Procedure passes the script's number to the device untranslated, so these values must stay equal
// to the priorities the device expects. Renumbering them here would change how procedures are
// scheduled.
const KSNativeConstant kDeviceConstants[] = {
    {u"procedureAsync", 0}, {u"procedureSync", 1}, {u"procedureDelayable", 2},
    {u"procedureLater", 3}, {u"procedureNoRender", 4},
};
const KSNativeStringConstant kDefaultShaderIds[] = {
    {u"NonShading", u"DEFAULT_NON_SHADING"},
    {u"Gouraud", u"DEFAULT_GOURAUD"},
    {u"Phong", u"DEFAULT_PHONG"},
};
// These constants are what CustomShader declares of its own; its DefineMembers adds no constructor
// and no method.
const KSNativeConstant kShaderConstants[] = {
    {u"uniformInt", 0},       {u"uniformFloat", 1},     {u"uniformVector2D", 2},
    {u"uniformVector3D", 3},  {u"uniformVector4D", 4},  {u"uniformMatrix2x2", 5},
    {u"uniformMatrix3x3", 6}, {u"uniformMatrix4x4", 7}, {u"uniformTexture", 8},
};

// "Runnable proc" needs the files group's class; "Object proc" elsewhere.
const KSNativeMember kProcedureTyped = {u"procedure", u"boolean", u"Runnable proc, int priority", KSMethod<DeviceOrFalse, KSNoLock, Procedure>, 0};
// Same function as the typed row, with a looser parameter text, so a call behaves alike under
// either. Change both rows together.
const KSNativeMember kProcedureUntyped = {u"procedure", u"boolean", u"Object proc, int priority", KSMethod<DeviceOrFalse, KSNoLock, Procedure>, 0};
// The function pointer of a row is also its key: DefineMembers finds the untyped twin by comparing
// functions, not names. If a row here gets another function, its twin in kUntypedBufferMethods has
// to get the same one, or the typed text is declared even without its class.
const KSNativeMember kMethodsAfterProcedure[] = {
    {u"waitUntilAsyncAllProcedures", u"boolean", u"long timeout",
     KSMethod<DeviceOrFalse, KSNoLock, WaitUntilAsyncAllProcedures>, kMemberConst},
    {u"newRenderer", u"RenderContext", u"", KSMethod<DeviceOrNull, KSNoLock, NewRenderer>, 0},
    {u"commitDeviceImage", u"boolean", u"Image img, long timeout = 0",
     KSMethod<DeviceOrFalse, KSNoLock, CommitDeviceImage>, 0},
    {u"commitDeviceVertexBuffer", u"boolean", u"VertexBuffer vb, long timeout = 0",
     KSMethod<DeviceOrFalse, KSNoLock, CommitDeviceVertexBuffer>, 0},
    {u"releaseDeviceImage", u"boolean", u"Image img, long timeout = 0",
     KSMethod<DeviceOrFalse, KSNoLock, ReleaseDeviceImage>, 0},
    {u"releaseDeviceVertexBuffer", u"boolean", u"VertexBuffer vb, long timeout = 0",
     KSMethod<DeviceOrFalse, KSNoLock, ReleaseDeviceVertexBuffer>, 0},
    {u"getCustomShaderAs", u"CustomShader", u"String idShader", KSMethod<DeviceOrNull, KSNoLock, GetCustomShaderAs>, 0},
    {u"buildCustomShader", u"CustomShader", u"String idShader, RenderDevice.ShaderDesc shddsc",
     KSMethod<DeviceOrNull, KSNoLock, BuildCustomShader>, 0},
    {u"removeCustomShaderAs", nullptr, u"String idShader", KSMethod<DeviceOrNull, KSNoLock, RemoveCustomShaderAs>, 0},
};
// Until the machine has the buffer and context classes, their parameters
// and result are untyped.
const KSNativeMember kUntypedBufferMethods[] = {
    {u"newRenderer", u"Object", u"", KSMethod<DeviceOrNull, KSNoLock, NewRenderer>, 0},
    {u"commitDeviceVertexBuffer", u"boolean", u"Object vb, long timeout = 0",
     KSMethod<DeviceOrFalse, KSNoLock, CommitDeviceVertexBuffer>, 0},
    {u"releaseDeviceVertexBuffer", u"boolean", u"Object vb, long timeout = 0",
     KSMethod<DeviceOrFalse, KSNoLock, ReleaseDeviceVertexBuffer>, 0},
};
// Kept apart from the main table so that it is declared ahead of "procedure". DefineMembers passes
// a literal count of 1, so a second row would need that count changed too.
const KSNativeMember kIsOnRenderThread[] = {
    {u"isOnRenderThread", u"boolean", u"", KSMethod<DeviceOrFalse, KSNoLock, IsOnRenderThread>, kMemberConst},
};

const KSNativeMember kShaderDescConstructors[] = {{u"<init>", nullptr, u"", ConstructShaderDesc, 0}};
const KSNativeMember kShaderDescMethods[] = {
    {u"loadDescriptor", u"boolean", u"String strDescFile", LoadDescriptor, 0},
    {u"parseDescriptor", u"boolean", u"Uint8Pointer ptrDescXml", ParseDescriptor, 0},
};

}  // namespace

void KSRenderDeviceClass::ShaderDescClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  DeclareConstructors(this, context, &tracer, kShaderDescConstructors, RowCount(kShaderDescConstructors));
  DeclareMethods(this, context, &tracer, kShaderDescMethods, RowCount(kShaderDescMethods));
}

// This class derives from KSClass and has no engine object behind it, hence the record prototype
// where its neighbours set a wrapper prototype.
void KSRenderDeviceClass::DefaultShaderIdClass::DefineMembers(KSContext* context) {
  if (!context) return;
  SetRecordPrototype(this, context);
  DeclareStringConstants(this, context, kDefaultShaderIds, RowCount(kDefaultShaderIds));
}

void KSRenderDeviceClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  // The nested classes come before the methods because the text of buildCustomShader names
  // RenderDevice.ShaderDesc, which has to exist by then.
  DeclareNestedClass(this, context, new ShaderDescClass(GetClass(), u"ShaderDesc"));
  DeclareNestedClass(this, context, new DefaultShaderIdClass(GetClass(), u"DefaultShaderId", 0));
  auto* exception = new KSExceptionClass(GetClass(), u"BuildShaderException");
  // The base class is set before the exception class is declared, so it is already a kind of the
  // machine's exception class when scripts can reach it.
  exception->SetBaseClass(context, context->GetExceptionClass());
  DeclareNestedClass(this, context, exception);
  DeclareConstants(this, context, kDeviceConstants, RowCount(kDeviceConstants));
  DeclareMethods(this, context, &tracer, kIsOnRenderThread, 1);
  DeclareMethods(this, context, &tracer, context->GetClassByPath(u"Runnable") ? &kProcedureTyped : &kProcedureUntyped,
                 1);
  // Each typed text once the machine has the class it names.
  const bool buffers = context->GetClassByPath(u"VertexBuffer") != nullptr;
  const bool contexts = context->GetClassByPath(u"RenderContext") != nullptr;
  // Rows are declared one at a time, so the order of the table holds whichever text is chosen.
  for (const KSNativeMember& row : kMethodsAfterProcedure) {
    const KSNativeMember* chosen = &row;
    // Each row asks for one class: newRenderer for RenderContext, the rest for VertexBuffer. With
    // RenderContext present and VertexBuffer absent, newRenderer keeps its typed text,
    // commitDeviceVertexBuffer changes to "Object vb", and commitDeviceImage finds no twin and
    // keeps its own text.
    if (!(row.function == KSMethod<DeviceOrNull, KSNoLock, NewRenderer> ? contexts : buffers))
      for (const KSNativeMember& untyped : kUntypedBufferMethods)
        if (untyped.function == row.function) chosen = &untyped;
    DeclareMethods(this, context, &tracer, chosen, 1);
  }
}

void KSCustomShaderClass::DefineMembers(KSContext* context) {
  if (!context) return;
  SetWrapperPrototype(this, context);
  DeclareConstants(this, context, kShaderConstants, RowCount(kShaderConstants));
}

KSClass* MakeRenderDeviceClass(KSVirtualMachine* machine, KSClass* classClass) {
  (void)machine;
  // This makes the bare class object; constants, nested classes and methods arrive when
  // DefineMembers runs with a context.
  return new KSRenderDeviceClass(classClass, u"RenderDevice");
}

}  // namespace Kavren
