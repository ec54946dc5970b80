// Arbitrary text through the materials XML reader: the bytes are UTF-8,
// parsed as a document whose first "material" element is read into a
// material with a small texture library, written out and read again, so the
// writer sees every material the reader can make.
#include <cstddef>
#include <cstdint>

#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_texture_library_referencer.h"
#include "system/s_string.h"
#include "system/s_xml_document.h"
#include "quiet_debug_output.h"

namespace {

// Two named entries without images: lookups succeed or fail by name only.
class NamesOnly : public MirelGL::S3DTextureLibraryReferencer {
 public:
  MirelGL::MGLImageObject* GetTextureAs(const char16_t*, bool) override { return nullptr; }
  int32_t FindTexture(MirelGL::MGLImageObject*) override { return -1; }
  int32_t GetTextureCount() override { return 2; }
  const char16_t* GetTextureIdentityAt(int32_t i) override { return i == 0 ? u"a" : i == 1 ? u"b" : nullptr; }
  MirelGL::MGLImageObject* GetTextureAt(int32_t) override { return nullptr; }
};

MSystem::SXMLDocument* FindMaterial(MSystem::SXMLDocument& doc) {
  return doc.GetChildTag(MSystem::SXMLDocument::tagElement, u"material");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  MSystem::SString text;
  text.SetUTF8(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
  MSystem::SXMLDocument doc;
  doc.ParseText(text.GetString(), nullptr, static_cast<int32_t>(text.GetTextLength()));
  MSystem::SXMLDocument* element = FindMaterial(doc);
  if (!element) return 0;
  NamesOnly library;
  MirelGL::S3DMaterial material;
  material.ReadXML(element, &library);
  MSystem::SXMLDocument out;
  MSystem::SXMLDocument* written = out.CreateElement();
  written->SetTag(u"material");
  out.AddChild(written);
  material.WriteXML(written, &library);
  MirelGL::S3DMaterial again;
  again.ReadXML(written, &library);
  return 0;
}
