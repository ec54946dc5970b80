/*
 * Keeps an ordered list of image encoders and writes an image through the first one that takes the
 * requested MIME type. Initialize fills the list with the built-in encoders, RegisterEncoder
 * appends others, and both lookups share one locked search, which WriteImage also goes through.
 * The lock ends with that search, so an encoder it returns stays usable only until Finalize
 * deletes the list. Output for a non-seekable file is collected in memory first.
 */
#include "common/mirelgl/mgl_image_encoder.h"

#include "common/mirelgl/mgl_gdiplus_codec.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_windows_bitmap.h"
#include "kolmo/mgl_zr_image_encoder.h"
#include "system/s_critical_section.h"
#include "system/s_smart_buffer.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLImageEncoderInterface, "MirelGL::MGLImageEncoderInterface")

const char16_t* const mglDefaultImageMIMEType = u"image/x-zri";

MSystem::SObjectArray<MGLImageEncoderInterface>* MGLImageEncoderManager::m_arrayImageEncoder = nullptr;

namespace {

using EncoderArray = MSystem::SObjectArray<MGLImageEncoderInterface>;

template <class Accepts>
MGLImageEncoderInterface* FindEncoder(Accepts accepts) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  EncoderArray* array = MGLImageEncoderManager::m_arrayImageEncoder;
  if (!array) return nullptr;
  for (uint32_t i = 0; i < array->GetLength(); ++i) {
    MGLImageEncoderInterface* encoder = array->GetData()[i];
    if (encoder && accepts(encoder)) return encoder;
  }
  return nullptr;
}

}  // namespace

bool MGLImageEncoderInterface::IsSupportedMIMEType(const char16_t*) { return false; }

void MGLImageEncoderInterface::RegisterEncoder() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  if (!MGLImageEncoderManager::m_arrayImageEncoder) MGLImageEncoderManager::m_arrayImageEncoder = new EncoderArray;
  MGLImageEncoderManager::AppendEncoder(this);
}

void MGLImageEncoderManager::Initialize() {
  // An existing list counts as initialised, even one that RegisterEncoder made, so the built-ins
  // are added, and come first, only when this runs before the first registration.
  if (m_arrayImageEncoder) return;
  m_arrayImageEncoder = new EncoderArray;
  // In order of search: ZRI, the bitmap encoder, then GDI+ when its
  // library loaded.
  AppendEncoder(new MGLZRImageEncoder);
  AppendEncoder(new MGLWindowsBitmapEncoder);
  // The library handle is asked of the encoder object itself, so one is built first and dropped
  // again when the handle is null.
  auto* gdiplus = new MGLGdiplusImageEncoder;
  if (gdiplus->GetLibraryHandle())
    AppendEncoder(gdiplus);
  else
    delete gdiplus;
}

void MGLImageEncoderManager::Finalize() {
  delete m_arrayImageEncoder;  // deletes every encoder
  m_arrayImageEncoder = nullptr;
}

MGLImageEncoderInterface* MGLImageEncoderManager::FindEncoderByExtension(const char16_t* extension,
                                                                         MSystem::SString& mimeType) {
  // The accepting encoder also fills mimeType, and it does so while the lock is held.
  return FindEncoder([&](MGLImageEncoderInterface* e) { return e->GetMIMETypeOfExtension(extension, mimeType); });
}

MGLImageEncoderInterface* MGLImageEncoderManager::FindEncoderByMIMEType(const char16_t* mimeType) {
  return FindEncoder([&](MGLImageEncoderInterface* e) { return e->IsSupportedMIMEType(mimeType); });
}

int32_t MGLImageEncoderManager::WriteImage(MSystem::SFileInterface* file, MGLImageObject* image,
                                           const char16_t* mimeType, const MGLImageEncodeParam* param) {
  if (!file) return 1;
  const char16_t* type = mimeType ? mimeType : mglDefaultImageMIMEType;
  // Only the first encoder of the type is tried.
  MGLImageEncoderInterface* encoder = FindEncoderByMIMEType(type);
  if (!encoder) return 1;
  // A seekable file is written directly, and nothing here takes back what a failing encoder has
  // already put into it.
  if (file->IsSeekable()) return encoder->EncodeImage(file, image, type, param);
  // A stream gets the file only once the encoder has succeeded.
  MSystem::SSmartBuffer buffer;
  int32_t result = encoder->EncodeImage(&buffer, image, type, param);
  if (result == 0) {
    // A short write counts as a failure: 4000 bytes taken out of 5000 turn the encoder's 0 into 1.
    const int32_t written = buffer.WriteTo(file, -1);
    if (written < 0 || static_cast<uint64_t>(written) != buffer.GetLength()) result = 1;
  }
  return result;
}

// Needs an existing list, as do GetEncoderAt and AppendEncoder: none of them tests the pointer.
uint32_t MGLImageEncoderManager::GetEncoderCount() { return m_arrayImageEncoder->GetLength(); }

MGLImageEncoderInterface* MGLImageEncoderManager::GetEncoderAt(uint32_t index) {
  return index < m_arrayImageEncoder->GetLength() ? m_arrayImageEncoder->GetData()[index] : nullptr;
}

uint32_t MGLImageEncoderManager::AppendEncoder(MGLImageEncoderInterface* encoder) {
  return m_arrayImageEncoder->Add(encoder);
}

}  // namespace MirelGL
