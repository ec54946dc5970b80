#include "common/mirelgl/mgl_startup.h"

#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/media/mgl_audio_decoder_manager.h"
#include "common/mirelgl/media/mgl_audio_player.h"
#include "common/mirelgl/mgl_console_file.h"
#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/mgl_object.h"
#include "common/mirelgl/mgl_paint_texture.h"
#include "common/mirelgl/render3d/mgl_image_no_shade_material_interface.h"
#include "common/mirelgl/window/mgl_window_menu.h"
#include "common/qlncs/zcs_mirel2_processor.h"
#include "kolmo/kolmo_signal_helpers.h"
#include "system/s_buffered_file.h"
#include "system/s_system.h"
#include "system/s_text_encoding.h"

namespace MirelGL {
std::atomic<int32_t> g_countRefMirelGL{0};
}  // namespace MirelGL

using namespace MirelGL;

namespace {

// The aliases every application starts with.
struct FontAlias {
  const char16_t* alias;
  const char16_t* face;
};
constexpr FontAlias kFontAliases[] = {
    {u"Default", u"ＭＳ Ｐゴシック"},
    {u"FixedDefault", u"ＭＳ ゴシック"},
};

// Replaces the stream's file with a console file on name (owned), the text
// encoding Shift-JIS. A console that does not open leaves the stream empty.
void AttachConsole(MSystem::SSyncBufferedFile& stream, const char16_t* name, uint32_t mode) {
  auto* file = new MGLConsoleFile;
  if (file->Open(name, mode) != 0) {
    delete file;
    file = nullptr;
  }
  MSystem::SCriticalSection::AutoLock lock(&stream.GetLock());
  stream.DetachFile();
  if (file) stream.AttachFile(file, true);
  stream.SetTextEncoding(MSystem::encodingShiftJIS);
}

void DetachConsole(MSystem::SSyncBufferedFile& stream) {
  MSystem::SCriticalSection::AutoLock lock(&stream.GetLock());
  stream.DetachFile();  // flushes, deletes the owned file
}

}  // namespace

void MGLStartup() {
  MSystem::Initialize();
  if (g_countRefMirelGL.fetch_add(1) != 0) return;

  ZCSMirel2Processor::InitializeGlobals();
  kolmoInitializeTransformTables();
  MGLImageDecoderManager::Initialize();
  MGLImageEncoderManager::Initialize();
  MGLAudioDecoderManager::Initialize();

  AttachConsole(MirelGL::cout, u"<stdout>", MSystem::openWrite);
  AttachConsole(MirelGL::cin, u"<stdin>", MSystem::openRead);

  for (const FontAlias& a : kFontAliases) MGLFont::SetFontRemap(a.alias, a.face);

  // No sound device yet: the first sound opens it
  // (MGLDirectSoundPlayer::GetPrimaryDevice), so an image conversion on a
  // machine without sound says nothing of audio.
  MGLAudioPlayer::CreateMutexAll();
  // Draw lists recorded into 3D buffers take each image's no-shade material.
  mglSetPaintTextureProvider(&MGLImageNoShadeMaterialInterface::GetNoShadeMaterial);
  // The OpenGL context makes its custom, compute and effect programs by name.
  MirelGL::RegisterOpenGLProgramMakers();

  // The creator pairs of the static registrars, parked at the last close.
  MGLObject::RelinkObjectCreators();
}

void MGLShutdown() {
  // An unmatched close leaves the count at 0 and takes no reference away.
  int32_t count = g_countRefMirelGL.load();
  do {
    if (count <= 0) return;
  } while (!g_countRefMirelGL.compare_exchange_weak(count, count - 1));

  if (count == 1) {
    MGLFont::ReleaseFontTables();
    MGLImageDecoderManager::Finalize();
    MGLImageEncoderManager::Finalize();
    MGLAudioDecoderManager::Finalize();
    DetachConsole(MirelGL::cin);
    DetachConsole(MirelGL::cout);
    MGLAudioPlayer::DeleteMutexAll();
    mglSetPaintTextureProvider(nullptr);
    MGLDirectSoundPlayer::ReleaseDirectSound();
    MGLWindowMenu::ClearCommandTable();
    ZCSMirel2Processor::DeleteGlobals();
    MSystem::Finalize();  // the reference InitializeGlobals took
    MGLObject::UnlinkObjectCreators();
  }
  MSystem::Finalize();
}
