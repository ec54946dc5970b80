// Form descriptions: the input is the description, read with LoadForm from
// a parser whose package holds two pictures and two sounds and whose parent
// producer knows two bare images. Sources outside the package are renamed
// to a missing one first, so the run never opens files of the machine.
// Then the resources are resolved, atlases built, every table looked up and
// every form built.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelglx/sprite/mgl_basic_form.h"
#include "common/mirelglx/sprite/mgl_basic_form_parser.h"
#include "common/mirelglx/sprite/mgl_resource_manager.h"
#include "common/mirelglx/sprite/mglx_sprite_formed.h"
#include "mirelglx/skin_archive_builder.h"
#include "system/s_system.h"
#include "quiet_debug_output.h"

namespace {

skin_test::Bytes& Package() {
  static skin_test::Bytes bytes;
  return bytes;
}

void KeepSourcesInPackage(MSystem::SXMLDocument& document) {
  MSystem::SXMLDocument* root = document.GetChildTag(MSystem::SXMLDocument::tagElement, u"qln4_basic_form");
  MSystem::SXMLDocument* resources = root ? root->GetChildTag(MSystem::SXMLDocument::tagElement, u"resources") : nullptr;
  if (!resources) return;
  for (uint32_t i = 0; i < resources->GetChildCount(); ++i) {
    MSystem::SXMLDocument* child = resources->GetChildAt(i);
    const MSystem::SString* src = child ? child->GetAttribute(u"src") : nullptr;
    if (!src) continue;
    bool inside = false;
    for (const char16_t* name : {u"a.bmp", u"b.bmp", u"s.wav", u"bad.wav"}) inside |= *src == name;
    if (!inside) child->SetAttrString(u"src", u"missing-from-package.bmp");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  MirelGL::MGLImageDecoderManager::Initialize();
  MirelGL::MGLImageEncoderManager::Initialize();
  MirelGL::MGLAudioDecoderManager::Initialize();
  std::atexit([] { MSystem::Finalize(); });
  Package() = skin_test::PackArchive({{"a.bmp", skin_test::Bmp(4, 3, 1)},
                                      {"b.bmp", skin_test::Bmp(2, 2, 2)},
                                      {"s.wav", skin_test::Wave(64)},
                                      {"bad.wav", "RIFF\x10\0\0\0WAVEfmt "}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MSystem::SByteBuffer text;
  text.SetLength(static_cast<uint32_t>(size));
  if (size) text.WriteAt(0, data, static_cast<uint32_t>(size));
  MSystem::SXMLDocument document;
  if (document.ReadDocument(&text, nullptr) != 0) return 0;
  KeepSourcesInPackage(document);

  MirelGL::MGLResourceManager parent;
  for (const char16_t* id : {u"P1", u"P2"}) {
    auto* image = new MirelGL::MGLImage;
    image->CreateImage(3, 2, MirelGL::formatARGB, 32, 0);
    parent.AddResource(id, image);
  }
  auto* package = new Kolmo::MGLArchiveFile;
  if (package->Open(skin_test::NewBuffer(Package()), true, 0, nullptr) != 0) {
    delete package;
    return 0;
  }
  MirelGL::MGLBasicFormParser parser;
  parser.AttachPackage(package, true);
  parser.SetParentProducer(&parent);
  // Twice: the second pass meets every id as known.
  parser.ParseDocument(&document);
  parser.ParseDocument(&document);
  parser.ResolveResources(&parent);
  parser.BuildImageAtlas(64, 1);
  for (uint32_t i = 0; i < parser.GetImageSets().GetLength(); ++i) {
    MirelGL::MGLBasicFormParser::ImageSet* set = parser.GetImageSets().GetValueAt(i);
    parser.GetImageSetId(set);
    for (const char16_t* name : {u"normal", u"pushed", u""}) set->FindFrame(name);
  }
  for (uint32_t i = 0; i < parser.GetResources().GetLength(); ++i) {
    const char16_t* id = parser.GetResources().GetTagAt(i).GetString();
    parser.GetImage(id, &parent);
    parser.GetSound(id, nullptr);
  }
  MSystem::SObjectArray<MSystem::SString> forms;
  parser.ListForms(forms);
  // Every form built, plain and as a buffered formed sprite.
  for (uint32_t i = 0; i < forms.GetLength(); ++i) {
    MirelGL::MGLBasicForm form;
    parser.BuildFormById(&form, forms.GetAt(i)->GetString());
    delete parser.CreateFormedSprite(forms.GetAt(i)->GetString(), true, 0);
  }
  return 0;
}
