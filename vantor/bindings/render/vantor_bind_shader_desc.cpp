// RenderDevice.ShaderDesc (a shader description the script fills from
// documents) and Environment (an environment machine loading its
// description file).
//
// The descriptor's methods open through the generated openings (the
// receiver checked, no lock: a descriptor is its script's alone).
//
// Both description readers read the whole document first; a document that
// does not read, or has no top-level "shader" element, answers false and
// leaves the descriptor as it was. Only then does the descriptor read the
// element, which appends the stage sources to those it has.
//
// A script's environment machine reaches the network (the update check,
// the downloads) only while the host allows it
// (AllowScriptEnvironmentNetwork); by default it loads without.
#include <atomic>

#include "common/mirelgl/s3d_shader_descriptor.h"
#include "common/qlncs/qlncs_environment_vm.h"
#include "system/s_file.h"
#include "system/s_url_opener.h"
#include "system/s_xml_document.h"
#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/bindings/vantor_bind_file_argument.h"
#include "vantor/bindings/vantor_binding_frame.h"

#include "openings/quillon4_RenderDevice_ShaderDesc.h"

namespace Vantor::Binding {

using Descriptor = MirelGL::S3DRenderDevice::ShaderDescriptor;

namespace {

// Environment files: read, share reading. Outside the settings object only
// a regular file will do: a FIFO, device or folder a script names must fail
// the load instead of holding it.
constexpr uint32_t kEnvironmentOpenFlags = 0x12;
constexpr uint32_t kEnvironmentFileFlags = kEnvironmentOpenFlags | MSystem::openRegularOnly;

// The descriptor reads the first top-level "shader" element of document;
// false when the document did not read or has none.
bool ReadShaderElement(Descriptor& descriptor, MSystem::SXMLDocument& document, int32_t readCode) {
  if (readCode != 0) return false;
  const int32_t at = document.FindChildTag(MSystem::SXMLDocument::tagElement, u"shader", 0);
  MSystem::SXMLDocument* element = at >= 0 ? document.GetChildAt(uint32_t(at)) : nullptr;
  if (!element) return false;
  return descriptor.ReadDescription(element) == 0;
}

// The environment machine behind a script object: its cast answers with
// the machine's own part, from which the class is reached without
// ambiguity (it has more than one engine-object base).
ZCSMirel2::EnvironmentVM* EnvironmentOf(const std::shared_ptr<LReference>& reference) {
  MSystem::SObject* target = reference ? reference->GetTarget() : nullptr;
  ZSLObject* cast = target ? target->DynamicCast(&ZCSMirel2::EnvironmentVM::m_RuntimeClass) : nullptr;
  if (!cast) return nullptr;
  return static_cast<ZCSMirel2::EnvironmentVM*>(static_cast<ZCSMirel2::StandardVM*>(cast));
}

// The settings object's opener, then the URL opener, then the file system.
MSystem::SFileInterface* OpenEnvironmentFile(const char16_t* path) {
  if (MSystem::SEnvironmentInterface* settings = MSystem::SEnvironmentInterface::m_pDefault)
    if (MSystem::SFileInterface* file = settings->OpenFile(path, kEnvironmentOpenFlags)) return file;
  if (MSystem::SFileInterface* file = MSystem::g_defURLOpener.OpenFile(path, kEnvironmentFileFlags)) return file;
  return MSystem::SFile::NewOpen(path, kEnvironmentFileFlags);
}

}  // namespace

void Quillon4_RenderDevice_ShaderDesc_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<Descriptor>(arguments);
}

}  // namespace Vantor::Binding

namespace Vantor::Binding::RenderDevice_ShaderDescBody {

bool loadDescription(LContext&, Self& descriptor, const LString& path) {
  MSystem::SXMLDocument document;
  const int32_t code = document.ReadDocument(path.c_str(), nullptr);
  return ReadShaderElement(descriptor, document, code);
}

// Hand: a File argument, which the file reader serves (and may refuse).
void readDescription(LContext& context, Self& descriptor, LNativeArguments& arguments) {
  std::shared_ptr<LPureFile> file = NextFile(context, arguments);
  if (!file) return;
  // Served for this call only: the script's file is neither closed nor
  // moved back.
  SVantorFile served(std::move(file));
  MSystem::SXMLDocument document;
  const int32_t code = document.ReadDocument(static_cast<MSystem::SInputStream*>(&served), nullptr);
  ReturnBoolean(context, ReadShaderElement(descriptor, document, code));
}

}  // namespace Vantor::Binding::RenderDevice_ShaderDescBody

namespace Vantor::Binding {

namespace {
std::atomic<bool> g_environmentNetwork{false};
}  // namespace

void AllowScriptEnvironmentNetwork(bool allowed) { g_environmentNetwork.store(allowed); }
bool ScriptEnvironmentNetworkAllowed() { return g_environmentNetwork.load(); }

void Quillon4_Environment_init(LContext& context) {
  LNativeArguments arguments(context);
  auto* machine = new ZCSMirel2::EnvironmentVM;
  // The holder owns the machine through its settings part.
  ZSLObject* part = machine ? static_cast<ZSLObject*>(static_cast<MSystem::SEnvironmentInterface*>(machine)) : nullptr;
  auto* holder = part ? new MSystem::SSmartObject(part) : nullptr;
  if (part && !holder) delete machine;
  AttachThis(arguments, holder);
}

void Quillon4_Environment_loadEnvironment(LContext& context) {
  LNativeArguments arguments(context);
  auto* self = dynamic_cast<LNativeObj*>(arguments.PeekObject(arguments.m_next++));
  std::shared_ptr<LReference> reference = self ? ReferenceFrom(self->GetNativeObject()) : nullptr;
  ZCSMirel2::EnvironmentVM* machine = EnvironmentOf(reference);
  if (!machine) {
    ThrowNull(context);
    return;
  }
  const LString path = arguments.NextString();
  // An environment named by a network path is itself a download.
  const bool allowed = ScriptEnvironmentNetworkAllowed();
  MSystem::SFileInterface* file =
      allowed || !MSystem::IsNetworkPath(path.c_str()) ? OpenEnvironmentFile(path.c_str()) : nullptr;
  if (!file) {
    ReturnBoolean(context, false);
    return;
  }
  machine->SetNetworkAccess(allowed);
  const uint32_t code = machine->LoadEnvironment(file, nullptr);
  delete file;
  ReturnBoolean(context, code == 0);
}

}  // namespace Vantor::Binding
