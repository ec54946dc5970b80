// The image object's file operations: loading through the decoder registry
// and saving through the encoder registry.
//
// A path is opened through the settings object first, then the virtual-URL
// opener, then the plain file system. The extension is the text after the
// path's last "." (the whole path when it has none), so a dot in a folder
// name yields no registered extension and the load falls to the trial of
// every decoder.
//
// A save without a MIME type writes the format the name's extension claims
// or nothing (1, no file); a name without an extension gets the default
// type. Every save fills a temporary beside the path that takes its place
// only when whole.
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

namespace {

// The extension a saved file's name claims: the text after the last "." of
// its last component, or null when it claims none (no ".", only a leading
// one as in ".hidden", or a trailing one).
const char16_t* SaveExtensionOf(const char16_t* path) {
  const char16_t* component = path;
  const char16_t* dot = nullptr;
  for (const char16_t* p = path; *p; ++p) {
    if (*p == u'/' || *p == u'\\') {
      component = p + 1;
      dot = nullptr;
    } else if (*p == u'.') {
      dot = p;
    }
  }
  return dot && dot != component && dot[1] ? dot + 1 : nullptr;
}

struct SaveJob {
  MGLImageObject* image;
  MGLImageEncoderInterface* encoder;  // null: by the MIME type (or the default)
  const char16_t* type;
  const MGLImageEncodeParam* param;
};

int32_t WriteSaveJob(MSystem::SFileInterface* file, void* context) {
  const SaveJob& job = *static_cast<const SaveJob*>(context);
  if (job.encoder) return job.encoder->EncodeImage(file, job.image, job.type, job.param);
  return MGLImageEncoderManager::WriteImage(file, job.image, job.type, job.param);
}

}  // namespace

int32_t MGLImageObject::SaveImage(const char16_t* path, const char16_t* mimeType, const MGLImageEncodeParam* param) {
  if (!path) return 1;
  SaveJob job{this, nullptr, IsEmpty(mimeType) ? nullptr : mimeType, param};
  MSystem::SString type;
  if (IsEmpty(mimeType)) {
    // A name that claims a format no encoder writes is refused: another
    // format under that name would be a wrong file reported as written.
    // A name without an extension claims none and gets the default type.
    if (const char16_t* extension = SaveExtensionOf(path)) {
      job.encoder = MGLImageEncoderManager::FindEncoderByExtension(extension, type);
      if (!job.encoder) {
        MSystem::Trace("SaveImage: no encoder for \"%s\"; \"%s\" is not written\n", Narrow(extension).c_str(),
                       Narrow(path).c_str());
        return 1;
      }
      job.type = type.GetString();
    }
  }
  // Written beside the path and renamed over it only when whole, so a
  // failed save leaves no file (and the old one as it was).
  return mglSaveFileReplacing(path, &WriteSaveJob, &job);
}

int32_t MGLImageObject::WriteImage(MSystem::SFileInterface* file, const char16_t* mimeType,
                                   const MGLImageEncodeParam* param) {
  return MGLImageEncoderManager::WriteImage(file, this, mimeType, param);
}

}  // namespace MirelGL
