// The image object's file operations: loading through the decoder registry
// and saving through the encoder registry.
//
// A path is opened through the settings object first, then the virtual-URL
// opener, then the plain file system. The extension is the text after the
// path's last "." (the whole path when it has none), so a dot in a folder
// name yields no registered extension and the load falls to the trial of
// every decoder.
#include <string>

#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/mgl_file_open.h"
#include "system/s_critical_section.h"
#include "system/s_trace.h"

namespace MirelGL {

namespace {

const char16_t* ExtensionOf(const char16_t* path) {
  const char16_t* dot = nullptr;
  for (const char16_t* p = path; *p; ++p)
    if (*p == u'.') dot = p;
  return dot ? dot + 1 : path;
}

bool IsEmpty(const char16_t* text) { return !text || !*text; }

// A wide text as Shift-JIS for a trace line.
std::string Narrow(const char16_t* text) {
  MSystem::SArray<unsigned char> bytes = MSystem::SString(text ? text : u"").ToMultiByteString();
  std::string out;
  for (uint32_t i = 0; i < bytes.GetLength() && bytes[i]; ++i) out.push_back(static_cast<char>(bytes[i]));
  return out;
}

}  // namespace

int32_t MGLImageObject::LoadImage(const char16_t* path, const char16_t* mimeType, uint32_t limit) {
  if (!path) return 1;
  MSystem::SFileInterface* file = mglOpenFileForReading(path);
  if (!file) return 1;
  if (IsEmpty(mimeType)) {
    if (MGLImageDecoderInterface* decoder = MGLImageDecoderManager::FindDecoderByExtension(ExtensionOf(path))) {
      if (decoder->DecodeImage(this, file, limit) == 0) {
        delete file;
        return 0;
      }
      file->Seek(0, 0);
    }
  }
  const int32_t result = ReadImage(file, mimeType, limit);
  delete file;
  return result;
}

int32_t MGLImageObject::ReadImage(MSystem::SFileInterface* file, const char16_t* mimeType, uint32_t limit) {
  if (!file) return 1;
  if (mimeType) {
    if (MGLImageDecoderInterface* decoder = MGLImageDecoderManager::FindDecoderByMIMEType(mimeType)) {
      const uint64_t position = file->GetPosition();
      if (decoder->DecodeImage(this, file, limit) == 0) return 0;
      file->Seek(static_cast<int64_t>(position), 0);
    }
  }
  return MGLImageDecoderManager::DecodeImage(this, file, limit);
}

int32_t MGLImageObject::SaveImage(const char16_t* path, const char16_t* mimeType, const MGLImageEncodeParam* param) {
  if (!path) return 1;
  MSystem::SFileInterface* file = mglOpenFileForWriting(path);
  if (!file) return 1;
  int32_t result;
  MGLImageEncoderInterface* encoder = nullptr;
  MSystem::SString type;
  if (IsEmpty(mimeType)) encoder = MGLImageEncoderManager::FindEncoderByExtension(ExtensionOf(path), type);
  if (encoder) {
    result = encoder->EncodeImage(file, this, type.GetString(), param);
  } else {
    // No encoder writes the path's extension: the default type is written
    // under that name, which a reader of the name would not expect.
    if (IsEmpty(mimeType))
      MSystem::Trace("SaveImage: no encoder for \"%s\"; \"%s\" is written as %s\n",
                     Narrow(ExtensionOf(path)).c_str(), Narrow(path).c_str(),
                     Narrow(mglDefaultImageMIMEType).c_str());
    result = MGLImageEncoderManager::WriteImage(file, this, IsEmpty(mimeType) ? nullptr : mimeType, param);
  }
  delete file;
  return result;
}

int32_t MGLImageObject::WriteImage(MSystem::SFileInterface* file, const char16_t* mimeType,
                                   const MGLImageEncodeParam* param) {
  return MGLImageEncoderManager::WriteImage(file, this, mimeType, param);
}

}  // namespace MirelGL
