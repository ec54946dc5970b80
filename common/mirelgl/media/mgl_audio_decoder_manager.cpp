/*
 * Keeps the audio decoder prototypes and turns a path, an extension or an open file into a new
 * decoder. Initialize and AddAudioDecoder fill the array, and its order is the order of every
 * search. OpenAudioDecoder and CreateAudioDecoder work on a copy from SnapshotPrototypes, while
 * CreateDecoderByType searches the array itself under the lock. Initialize has to run before
 * AddAudioDecoder: once an array exists, it returns without adding the two standard decoders.
 */
#include "common/mirelgl/media/mgl_audio_decoder_manager.h"

#include "common/mirelgl/media/mgl_qma_audio_decoder.h"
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
    // A separator after a dot cancels it, so the dot of a folder does not count: "v1.2/track"
    // gives an empty extension.
    if (*p == u'\\' || *p == u'/') dot = nullptr;
  }
  // The result has no dot ("song.wav" gives "wav") and points into `path`, so it lives only as
  // long as that string.
  return dot ? dot + 1 : u"";
}

}  // namespace

void MGLAudioDecoderManager::Initialize() {
  if (m_arrayAudioDecoder) return;
  m_arrayAudioDecoder = new MSystem::SObjectArray<MGLAudioDecoderInterface>;
  m_arrayAudioDecoder->Add(new MGLWaveFormAudioDecoder);
  m_arrayAudioDecoder->Add(new MGLQMAAudioDecoder);
}

void MGLAudioDecoderManager::Finalize() {
  delete m_arrayAudioDecoder;
  m_arrayAudioDecoder = nullptr;
}

void MGLAudioDecoderManager::AddAudioDecoder(MGLAudioDecoderInterface* decoder) {
  Lock lock(MSystem::g_csmutexGlobal);
  if (!m_arrayAudioDecoder) m_arrayAudioDecoder = new MSystem::SObjectArray<MGLAudioDecoderInterface>;
  // The front place makes a later decoder win over an earlier one that takes the same extension.
  m_arrayAudioDecoder->InsertAt(0, decoder);
}

uint32_t MGLAudioDecoderManager::GetAudioDecoderCount() {
  return m_arrayAudioDecoder ? m_arrayAudioDecoder->GetLength() : 0;
}

MGLAudioDecoderInterface* MGLAudioDecoderManager::GetAudioDecoderAt(uint32_t index) {
  // Without an array the count is 0, so the null answer also covers a registry that was not set
  // up.
  return index < GetAudioDecoderCount() ? (*m_arrayAudioDecoder)[index] : nullptr;
}

MGLAudioDecoderInterface* MGLAudioDecoderManager::CreateDecoderByType(const char16_t* extension) {
  // The lock is held through IsSupportedFileType and CreateDecoder, so neither may wait for a
  // thread that needs it.
  Lock lock(MSystem::g_csmutexGlobal);
  if (!m_arrayAudioDecoder || !extension) return nullptr;
  for (uint32_t i = 0; i < m_arrayAudioDecoder->GetLength(); ++i) {
    MGLAudioDecoderInterface* prototype = (*m_arrayAudioDecoder)[i];
    if (prototype->IsSupportedFileType(extension)) return prototype->CreateDecoder();
  }
  return nullptr;
}

namespace {

// The prototypes in order, copied under the lock; a lookup works on the
// copy with the lock released.
MSystem::SArray<MGLAudioDecoderInterface*> SnapshotPrototypes() {
  MSystem::SArray<MGLAudioDecoderInterface*> prototypes;
  Lock lock(MSystem::g_csmutexGlobal);
  if (MGLAudioDecoderManager::m_arrayAudioDecoder)
    for (uint32_t i = 0; i < MGLAudioDecoderManager::m_arrayAudioDecoder->GetLength(); ++i)
      prototypes.Add((*MGLAudioDecoderManager::m_arrayAudioDecoder)[i]);
  return prototypes;
}

// Open reports success with 0. A decoder that fails is deleted, so the next try starts with a new
// one.
MGLAudioDecoderInterface* TryOpen(MGLAudioDecoderInterface* prototype, const char16_t* path,
                                  MSystem::SEnvironmentInterface* opener) {
  MGLAudioDecoderInterface* decoder = prototype->CreateDecoder();
  if (!decoder) return nullptr;
  if (decoder->Open(path, opener) == 0) return decoder;
  delete decoder;
  return nullptr;
}

}  // namespace

MGLAudioDecoderInterface* MGLAudioDecoderManager::OpenAudioDecoder(const char16_t* path,
                                                                   MSystem::SEnvironmentInterface* opener) {
  if (!path) return nullptr;
  MSystem::SArray<MGLAudioDecoderInterface*> prototypes = SnapshotPrototypes();
  const char16_t* extension = Extension(path);
  // By extension: only the first class that takes it.
  for (uint32_t i = 0; i < prototypes.GetLength(); ++i) {
    if (prototypes[i]->IsSupportedFileType(extension)) {
      if (MGLAudioDecoderInterface* decoder = TryOpen(prototypes[i], path, opener)) return decoder;
      // A later class that takes the same extension gets its turn in the second pass, which also
      // finds the decoder of a misnamed file.
      break;
    }
  }
  // By content: every class, the one above again too.
  for (uint32_t i = 0; i < prototypes.GetLength(); ++i)
    if (MGLAudioDecoderInterface* decoder = TryOpen(prototypes[i], path, opener)) return decoder;
  return nullptr;
}

MGLAudioDecoderInterface* MGLAudioDecoderManager::CreateAudioDecoder(MSystem::SFileInterface* file,
                                                                     bool takeOwnership) {
  if (!file) return nullptr;
  MSystem::SArray<MGLAudioDecoderInterface*> prototypes = SnapshotPrototypes();
  for (uint32_t i = 0; i < prototypes.GetLength(); ++i) {
    MGLAudioDecoderInterface* decoder = prototypes[i]->CreateDecoder();
    if (!decoder) continue;
    // A failed Create may have read part of the file; without the saved position the next decoder
    // would start in the middle of the data.
    uint64_t position = file->GetPosition();
    if (decoder->Create(file, takeOwnership) == 0) return decoder;
    file->Seek(static_cast<int64_t>(position), 0);
    delete decoder;
  }
  return nullptr;
}

}  // namespace MirelGL
