// Skins: a first byte with bit 7 set takes the rest of the input as a whole
// archive; otherwise the rest is "system.inf" in an archive that also holds
// two pictures and two sounds. Bit 0 chooses loading now or deferred. Every
// declared resource is then requested, every window's and widget's image
// reference parsed, unused resources released, and every window and page
// built into a formed sprite.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelglx/sprite/mgl_skin_manager.h"
#include "common/mirelglx/sprite/mglx_sprite_formed.h"
#include "mirelglx/skin_archive_builder.h"
#include "system/s_system.h"
#include "quiet_debug_output.h"

namespace {

skin_test::Files& Payload() {
  static skin_test::Files files;
  return files;
}

void ParseReferences(MirelGL::MGLSkinManager& skin, MSystem::SXMLDocument* element, int depth) {
  if (!element || depth > 8) return;
  for (const char16_t* name : {u"bg", u"rsrc"})
    if (const MSystem::SString* text = element->GetAttribute(name)) {
      MirelGL::MGLSkinManager::ImageReference ref;
      skin.ParseImageReference(ref, text->GetString());
    }
  for (uint32_t i = 0; i < element->GetChildCount(); ++i) ParseReferences(skin, element->GetChildAt(i), depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  MirelGL::MGLImageDecoderManager::Initialize();
  MirelGL::MGLImageEncoderManager::Initialize();
  MirelGL::MGLAudioDecoderManager::Initialize();
  std::atexit([] { MSystem::Finalize(); });
  Payload() = {{"a.bmp", skin_test::Bmp(4, 3, 1)},
               {"b.bmp", skin_test::Bmp(2, 2, 2)},
               {"s.wav", skin_test::Wave(64)},
               {"bad.wav", "RIFF\x10\0\0\0WAVEfmt "}};
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool loadNow = data[0] & 1;
  skin_test::Bytes archive;
  if (data[0] & 0x80) {
    archive.assign(data + 1, data + size);
  } else {
    skin_test::Files files = Payload();
    files.emplace_back("system.inf", std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    archive = skin_test::PackArchive(files);
  }
  MSystem::SSmartBuffer* file = skin_test::NewBuffer(archive);
  MirelGL::MGLSkinManager skin;
  if (skin.LoadSkin(file, loadNow) == 0) {
    const auto& declarations = skin.GetDeclarations();
    for (uint32_t i = 0; i < declarations.GetLength(); ++i) skin.GetResource(declarations.GetTagAt(i).GetString());
    skin.ReleaseUnusedResources();
    for (uint32_t i = 0; i < declarations.GetLength() && i < 4; ++i)
      skin.GetImage(declarations.GetTagAt(i).GetString());
    const auto& resources = skin.GetResourceTable();
    for (uint32_t i = 0; i < resources.GetLength(); ++i) skin.GetSound(resources.GetTagAt(i).GetString());
    for (const char16_t* id : {u"main", u"button", u"p1"}) {
      ParseReferences(skin, skin.FindWindow(id), 0);
      skin.FindStyle(id);
    }
    const auto& windows = skin.GetWindows();
    for (uint32_t i = 0; i < windows.GetLength(); ++i)
      delete skin.CreateWindowSprite(windows.GetTagAt(i).GetString());
  }
  delete file;
  return 0;
}
