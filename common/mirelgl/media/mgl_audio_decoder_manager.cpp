#include "common/mirelgl/media/mgl_audio_decoder_manager.h"

#include "common/mirelgl/media/mgl_wave_format_audio_decoder.h"
#include "system/s_critical_section.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLAudioDecoderInterface, "MirelGL::MGLAudioDecoderInterface")

bool MGLAudioDecoderInterface::IsSupportedFileType(const char16_t*) { return false; }

MSystem::SObjectArray<MGLAudioDecoderInterface>* MGLAudioDecoderManager::m_arrayAudioDecoder = nullptr;

namespace {

using Lock = MSystem::SCriticalSection::AutoLock;

// The text after the last '.' of the file name; empty when there is none.
const char16_t* Extension(const char16_t* path) {
  const char16_t* dot = nullptr;
  for (const char16_t* p = path; *p; ++p) {
    if (*p == u'.') dot = p;
    if (*p == u'\\' || *p == u'/') dot = nullptr;
  }
  return dot ? dot + 1 : u"";
}

}  // namespace

void MGLAudioDecoderManager::Initialize() {
  if (m_arrayAudioDecoder) return;
  m_arrayAudioDecoder = new MSystem::SObjectArray<MGLAudioDecoderInterface>;
  m_arrayAudioDecoder->Add(new MGLWaveFormAudioDecoder);
}

void MGLAudioDecoderManager::Finalize() {
  delete m_arrayAudioDecoder;
  m_arrayAudioDecoder = nullptr;
}

void MGLAudioDecoderManager::AddAudioDecoder(MGLAudioDecoderInterface* decoder) {
  Lock lock(MSystem::g_csmutexGlobal);
  if (!m_arrayAudioDecoder) m_arrayAudioDecoder = new MSystem::SObjectArray<MGLAudioDecoderInterface>;
  m_arrayAudioDecoder->InsertAt(0, decoder);
}

uint32_t MGLAudioDecoderManager::GetAudioDecoderCount() {
  return m_arrayAudioDecoder ? m_arrayAudioDecoder->GetLength() : 0;
}

MGLAudioDecoderInterface* MGLAudioDecoderManager::GetAudioDecoderAt(uint32_t index) {
  return index < GetAudioDecoderCount() ? (*m_arrayAudioDecoder)[index] : nullptr;
}

MGLAudioDecoderInterface* MGLAudioDecoderManager::CreateDecoderByType(const char16_t* extension) {
  Lock lock(MSystem::g_csmutexGlobal);
  if (!m_arrayAudioDecoder || !extension) return nullptr;
  for (uint32_t i = 0; i < m_arrayAudioDecoder->GetLength(); ++i) {
    MGLAudioDecoderInterface* prototype = (*m_arrayAudioDecoder)[i];
    if (prototype->IsSupportedFileType(extension)) return prototype->CreateDecoder();
  }
  return nullptr;
}

MGLAudioDecoderInterface* MGLAudioDecoderManager::OpenDecoder(const char16_t* path,
                                                              MSystem::SEnvironmentInterface* opener) {
  Lock lock(MSystem::g_csmutexGlobal);
  if (!m_arrayAudioDecoder || !path) return nullptr;
  const char16_t* extension = Extension(path);
  auto attempt = [&](MGLAudioDecoderInterface* prototype) -> MGLAudioDecoderInterface* {
    MGLAudioDecoderInterface* decoder = prototype->CreateDecoder();
    if (!decoder) return nullptr;
    if (decoder->Open(path, opener) == 0) return decoder;
    delete decoder;
    return nullptr;
  };
  for (uint32_t i = 0; i < m_arrayAudioDecoder->GetLength(); ++i) {
    MGLAudioDecoderInterface* prototype = (*m_arrayAudioDecoder)[i];
    if (prototype->IsSupportedFileType(extension)) {
      if (MGLAudioDecoderInterface* decoder = attempt(prototype)) return decoder;
      break;  // only the first class that takes the extension
    }
  }
  for (uint32_t i = 0; i < m_arrayAudioDecoder->GetLength(); ++i)
    if (MGLAudioDecoderInterface* decoder = attempt((*m_arrayAudioDecoder)[i])) return decoder;
  return nullptr;
}

MGLAudioDecoderInterface* MGLAudioDecoderManager::OpenDecoderFromFile(MSystem::SFileInterface* file,
                                                                      bool takeOwnership) {
  Lock lock(MSystem::g_csmutexGlobal);
  if (!m_arrayAudioDecoder || !file) return nullptr;
  for (uint32_t i = 0; i < m_arrayAudioDecoder->GetLength(); ++i) {
    MGLAudioDecoderInterface* decoder = (*m_arrayAudioDecoder)[i]->CreateDecoder();
    if (!decoder) continue;
    uint64_t position = file->GetPosition();
    if (decoder->Create(file, takeOwnership) == 0) return decoder;
    file->Seek(static_cast<int64_t>(position), 0);
    delete decoder;
  }
  return nullptr;
}

}  // namespace MirelGL
