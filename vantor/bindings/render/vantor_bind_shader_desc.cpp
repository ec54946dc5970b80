// RenderDevice.ShaderDesc: a shader description the script fills from
// documents (Environment, the environment machine, is in
// vantor_bind_environment.cpp).
//
// The descriptor's methods open through the generated openings (the
// receiver checked, no lock: a descriptor is its script's alone).
//
// Both description readers read the whole document first; a document that
// does not read, or has no top-level "shader" element, answers false and
// leaves the descriptor as it was. Only then does the descriptor read the
// element, which appends the stage sources to those it has.
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "system/s_xml_document.h"
#include "vantor/bindings/render/vantor_bind_render.h"
#include "vantor/bindings/vantor_bind_file_argument.h"
#include "vantor/bindings/vantor_binding_frame.h"

#include "openings/quillon4_RenderDevice_ShaderDesc.h"

namespace Vantor::Binding {

using Descriptor = MirelGL::S3DRenderDevice::ShaderDescriptor;

namespace {

// The descriptor reads the first top-level "shader" element of document;
// false when the document did not read or has none.
bool ReadShaderElement(Descriptor& descriptor, MSystem::SXMLDocument& document, int32_t readCode) {
  if (readCode != 0) return false;
  const int32_t at = document.FindChildTag(MSystem::SXMLDocument::tagElement, u"shader", 0);
  MSystem::SXMLDocument* element = at >= 0 ? document.GetChildAt(uint32_t(at)) : nullptr;
  if (!element) return false;
  return descriptor.ReadDescription(element) == 0;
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
