// Arbitrary UTF-16 text parsed as XML; every "shader" element found at the
// top is read as a shader description.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/mirelgl/s3d_shader_descriptor.h"
#include "system/s_xml_document.h"
#include "quiet_debug_output.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // At most 262144 bytes, or 131072 UTF-16 units, get through, so the int32_t length below cannot
  // overflow.
  if (size > (1u << 18)) return 0;
  // The extra zero unit keeps the buffer non-empty and terminated: 5 bytes give 3 units, two
  // filled little-endian, the odd last byte dropped.
  std::vector<char16_t> text(size / 2 + 1, 0);
  for (size_t i = 0; i + 1 < size; i += 2) text[i / 2] = static_cast<char16_t>(data[i] | data[i + 1] << 8);
  MSystem::SXMLDocument document;
  document.ParseText(text.data(), nullptr, static_cast<int32_t>(size / 2));
  for (uint32_t i = 0; i < document.GetChildCount(); ++i) {
    MSystem::SXMLDocument* child = document.GetChildAt(i);
    if (!child || !(child->GetTagName() == u"shader")) continue;
    MirelGL::S3DRenderDevice::ShaderDescriptor descriptor;
    // No result is checked here, so the vertex source is fetched from whatever the read left in
    // the descriptor.
    descriptor.ReadDescription(child);
    MSystem::SString source;
    MirelGL::S3DRenderDevice::ShaderDescriptor::GetSourceText(descriptor.GetProgramDescription().vertex, source);
  }
  return 0;
}
