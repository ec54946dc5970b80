// Composition documents: the input is a document (or an archive) loaded by
// a composer, whose asset files come from a few in-memory files by their
// file name (a picture, a sound, a materials document, a form, a shader, a
// script) and whose imports load nothing, so the run never opens files of
// the machine. What was read is written out again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelglx/render/composer/s3d_composer_resource_assets.h"
#include "common/mirelglx/render/composer/s3d_composition_manager.h"
#include "common/mirelglx/render/composer/s3d_scene_composer.h"
#include "mirelglx/skin_archive_builder.h"
#include "system/s_byte_buffer.h"
#include "system/s_system.h"
#include "quiet_debug_output.h"

namespace {

struct AssetFile {
  const char16_t* name;
  std::string bytes;
};

std::vector<AssetFile>& AssetFiles() {
  static std::vector<AssetFile> files;
  return files;
}

// Imports load nothing: the cache would open the machine's files.
class NoImports : public MirelGL::S3DCompositionManager {
 public:
  MirelGL::S3DSceneComposer* LoadImportedComposer(const char16_t*, MSystem::SFileInterface*) override {
    return nullptr;
  }
};

class MemoryComposer : public MirelGL::S3DSceneComposer {
 public:
  explicit MemoryComposer(MirelGL::S3DCompositionManager* manager) : S3DSceneComposer(manager) {}
  MSystem::SFileInterface* OpenAssetFile(const char16_t* path) override {
    const MSystem::SString p(path ? path : u"");
    const char16_t* name = p.GetFileNamePointer(u'\\');
    for (const AssetFile& f : AssetFiles()) {
      if (!name || MSystem::SString(name) != f.name) continue;
      auto* buffer = new MSystem::SByteBuffer;
      buffer->SetLength(static_cast<uint32_t>(f.bytes.size()));
      if (!f.bytes.empty()) buffer->WriteAt(0, f.bytes.data(), static_cast<uint32_t>(f.bytes.size()));
      return buffer;
    }
    return nullptr;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  MSystem::Initialize();
  MirelGL::MGLImageDecoderManager::Initialize();
  MirelGL::MGLImageEncoderManager::Initialize();
  MirelGL::MGLAudioDecoderManager::Initialize();
  MirelGL::MGLAudioPlayer::CreateMutexAll();
  std::atexit([] { MSystem::Finalize(); });
  AssetFiles() = {
      {u"a.bmp", skin_test::Bmp(4, 3, 1)},
      {u"s.wav", skin_test::Wave(64)},
      {u"m.xml", "<materials><material id=\"steel\"><face><texture id=\"a\"/></face></material></materials>"},
      {u"p.xml", "<library/>"},
      {u"f.xml", "<qln4_basic_form><rectangles><rect id=\"r\" width=\"2\" height=\"2\"/></rectangles></qln4_basic_form>"},
      {u"sh.xml", "<shader><vertex_shader>void main(){}</vertex_shader></shader>"},
      {u"k.ks", "function f() { return 1; }"},
      {u"b.bin", "\x01\x02"},
  };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 18)) return 0;
  MSystem::SByteBuffer input;
  input.SetLength(static_cast<uint32_t>(size));
  if (size) input.WriteAt(0, data, static_cast<uint32_t>(size));
  NoImports manager;
  {
    MemoryComposer composer(&manager);
    if (composer.LoadComposition(&input, nullptr) != 0) return 0;
    MSystem::SXMLDocument out;
    auto* root = new MSystem::SXMLDocument;
    root->SetTag(u"scene");
    out.AddChild(root);
    composer.WriteComposition(*root, nullptr, nullptr);
    MSystem::SString text;
    out.WriteToString(text);
  }
  return 0;
}
