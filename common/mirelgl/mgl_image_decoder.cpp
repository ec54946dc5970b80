/*
 * Keeps the process-wide list of image decoders and offers a file to them one after another until
 * one accepts it. Lookups by extension or MIME type and both decode entry points share two
 * templates, which differ in locking: a lookup holds the global mutex throughout, while a decode
 * drops it around each decoder call. A missing list counts as having no decoder in both.
 * Initialize has to run before any direct use of the count, index, append or insert functions,
 * which dereference the list unchecked.
 */
#include "common/mirelgl/mgl_image_decoder.h"

#include "common/mirelgl/mgl_avi_image_decoder.h"
#include "common/mirelgl/mgl_gdiplus_codec.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_psd_image_decoder.h"
#include "common/mirelgl/mgl_tga_decoder.h"
#include "common/mirelgl/mgl_windows_bitmap.h"
#include "kolmo/mgl_zr_image_decoder.h"
#include "system/s_critical_section.h"
#include "system/s_scoped_locks.h"
#include "system/s_smart_buffer.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLImageDecoderInterface, "MirelGL::MGLImageDecoderInterface")

MSystem::SObjectArray<MGLImageDecoderInterface>* MGLImageDecoderManager::m_arrayImageDecoder = nullptr;

namespace {


using DecoderArray = MSystem::SObjectArray<MGLImageDecoderInterface>;

// Returns the first match in list order, so a decoder registered later hides a built-in one that
// accepts the same type. The predicate runs under the lock and should stay a short test.
template <class Accepts>
MGLImageDecoderInterface* FindDecoder(Accepts accepts) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  DecoderArray* array = MGLImageDecoderManager::m_arrayImageDecoder;
  if (!array) return nullptr;
  for (uint32_t i = 0; i < array->GetLength(); ++i) {
    MGLImageDecoderInterface* decoder = array->GetData()[i];
    if (decoder && accepts(decoder)) return decoder;
  }
  return nullptr;
}

// The walk shared by DecodeImage and DecodeInto: each decoder in turn from
// the position the file had when handed over, the lock released around
// each call and the index checked again against the current count.
template <class Decode>
int32_t TryEveryDecoder(MSystem::SFileInterface* file, Decode decode) {
  if (!file) return 1;
  MSystem::SSmartBuffer* copy = nullptr;
  if (!file->IsSeekable()) {
    // A stream is read once; every decoder gets the memory copy.
    copy = new MSystem::SSmartBuffer;
    copy->ReadFrom(file, -1);
    copy->Seek(0, 0);
    file = copy;
  }
  // Stays 1 unless a decoder returns 0; an empty or absent list therefore reports failure too.
  int32_t result = 1;
  MSystem::SSectionHold lock(MSystem::g_csmutexGlobal);
  DecoderArray* array = MGLImageDecoderManager::m_arrayImageDecoder;
  const uint32_t count = array ? array->GetLength() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The list may have been shortened or deleted while the lock was released, so both the pointer
    // and the index are tested again on each round.
    if (!array || i >= array->GetLength()) continue;
    MGLImageDecoderInterface* decoder = array->GetData()[i];
    if (!decoder) continue;
    const uint64_t position = file->GetPosition();
    lock.Unlock();
    // Any nonzero result, mglDecodeNotSupported included, means the next decoder gets its turn.
    // After a success the file stays where the decoder left it.
    if (decode(decoder, file) == 0) {
      result = 0;
      break;
    }
    lock.Relock();
    // A failed decoder may have read any amount, so the next one starts again from the saved
    // position.
    file->Seek(static_cast<int64_t>(position), 0);
    array = MGLImageDecoderManager::m_arrayImageDecoder;
  }
  // After a success the lock was already released inside the loop; after a full walk it is
  // released here, before the copy goes.
  lock.Unlock();
  delete copy;
  return result;
}

}  // namespace

bool MGLImageDecoderInterface::IsSupportedExtension(const char16_t*) { return false; }
bool MGLImageDecoderInterface::IsSupportedMIMEType(const char16_t*) { return false; }
int32_t MGLImageDecoderInterface::DecodeInto(void*, MSystem::SFileInterface*) { return mglDecodeNotSupported; }

// A list made here makes a later Initialize return at once, so the built-in decoders are present
// only if Initialize ran first.
void MGLImageDecoderInterface::RegisterDecoder() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  if (!MGLImageDecoderManager::m_arrayImageDecoder) MGLImageDecoderManager::m_arrayImageDecoder = new DecoderArray;
  MGLImageDecoderManager::InsertDecoderAtFront(this);
}

void MGLImageDecoderManager::Initialize() {
  if (m_arrayImageDecoder) return;
  m_arrayImageDecoder = new DecoderArray;
  auto* gdiplus = new MGLGdiplusImageDecoder;
  // Without its library handle the GDI+ decoder is deleted instead of listed, and trial then
  // starts with AVI.
  if (gdiplus->GetLibraryHandle())
    AppendDecoder(gdiplus);
  else
    delete gdiplus;
  // The built-in decoders in order of trial: GDI+, AVI, ZRI, bitmap, TGA,
  // PSD.
  AppendDecoder(new MGLAVIImageDecoder);
  AppendDecoder(new MGLZRImageDecoder);
  AppendDecoder(new MGLWindowsBitmapDecoder);
  AppendDecoder(new MGLTGAImageDecoder);
  AppendDecoder(new MGLPSDImageDecoder);
}

void MGLImageDecoderManager::Finalize() {
  delete m_arrayImageDecoder;  // deletes every decoder
  // Null makes later lookups and decodes fail cleanly and lets Initialize build the list again.
  m_arrayImageDecoder = nullptr;
}

MGLImageDecoderInterface* MGLImageDecoderManager::FindDecoderByExtension(const char16_t* extension) {
  return FindDecoder([&](MGLImageDecoderInterface* d) { return d->IsSupportedExtension(extension); });
}

MGLImageDecoderInterface* MGLImageDecoderManager::FindDecoderByMIMEType(const char16_t* mimeType) {
  return FindDecoder([&](MGLImageDecoderInterface* d) { return d->IsSupportedMIMEType(mimeType); });
}

int32_t MGLImageDecoderManager::DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t limit) {
  return TryEveryDecoder(file, [&](MGLImageDecoderInterface* d, MSystem::SFileInterface* f) {
    return d->DecodeImage(image, f, limit);
  });
}

int32_t MGLImageDecoderManager::DecodeInto(void* target, MSystem::SFileInterface* file) {
  return TryEveryDecoder(file,
                         [&](MGLImageDecoderInterface* d, MSystem::SFileInterface* f) { return d->DecodeInto(target, f); });
}

uint32_t MGLImageDecoderManager::GetDecoderCount() { return m_arrayImageDecoder->GetLength(); }

MGLImageDecoderInterface* MGLImageDecoderManager::GetDecoderAt(uint32_t index) {
  return index < m_arrayImageDecoder->GetLength() ? m_arrayImageDecoder->GetData()[index] : nullptr;
}

uint32_t MGLImageDecoderManager::AppendDecoder(MGLImageDecoderInterface* decoder) {
  return m_arrayImageDecoder->Add(decoder);
}

uint32_t MGLImageDecoderManager::InsertDecoderAtFront(MGLImageDecoderInterface* decoder) {
  // Takes no lock itself; RegisterDecoder calls it with the mutex held.
  m_arrayImageDecoder->InsertAt(0, decoder);
  return 0;
}

}  // namespace MirelGL
