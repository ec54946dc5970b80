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
#include "platform/text.h"
#include "system/s_critical_section.h"

namespace MirelGL {

namespace {

const char16_t* ExtensionOf(const char16_t* path) {
  const char16_t* dot = nullptr;
  for (const char16_t* p = path; *p; ++p)
    if (*p == u'.') dot = p;
  return dot ? dot + 1 : path;
}

bool IsEmpty(const char16_t* text) { return !text || !*text; }

// A wide text as UTF-8 for a debug line.
std::string Utf8(const char16_t* text) { return platform::Utf16ToUtf8(text ? text : u""); }

}  // namespace

int32_t MGLImageObject::LoadImage(const char16_t* path, const char16_t* mimeType, uint32_t limit) {
  if (!path) {
    mglTraceFileFailure("LoadImage", path, "no path");
    return 1;
  }
  MSystem::SFileInterface* file = mglOpenFileForReading(path);
  if (!file) {
    mglTraceFileFailure("LoadImage", path, "cannot be opened");
    return 1;
  }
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
  if (result != 0) mglTraceFileFailure("LoadImage", path, "no decoder reads it");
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
  bool opened = false;  // the temporary was opened and the encoder ran
  int32_t encoded = 1;  // what the encoder answered
};

int32_t WriteSaveJob(MSystem::SFileInterface* file, void* context) {
  SaveJob& job = *static_cast<SaveJob*>(context);
  job.opened = true;
  job.encoded = job.encoder ? job.encoder->EncodeImage(file, job.image, job.type, job.param)
                            : MGLImageEncoderManager::WriteImage(file, job.image, job.type, job.param);
  return job.encoded;
}

// Why a save through the temporary failed, for its debug line.
std::string SaveFailureReason(const SaveJob& job) {
  if (!job.opened) return "cannot be opened for writing";
  if (job.encoded == 0) return "the written file cannot take its place";
  return "the encoder for " + (job.type ? "\"" + Utf8(job.type) + "\"" : std::string("the default type")) +
         " failed";
}

}  // namespace

int32_t MGLImageObject::SaveImage(const char16_t* path, const char16_t* mimeType, const MGLImageEncodeParam* param) {
  if (!path) {
    mglTraceFileFailure("SaveImage", path, "no path");
    return 1;
  }
  SaveJob job{this, nullptr, IsEmpty(mimeType) ? nullptr : mimeType, param};
  MSystem::SString type;
  if (IsEmpty(mimeType)) {
    // A name that claims a format no encoder writes is refused: another
    // format under that name would be a wrong file reported as written.
    // A name without an extension claims none and gets the default type.
    if (const char16_t* extension = SaveExtensionOf(path)) {
      job.encoder = MGLImageEncoderManager::FindEncoderByExtension(extension, type);
      if (!job.encoder) {
        mglTraceFileFailure("SaveImage", path, "no encoder for \"" + Utf8(extension) + "\"");
        return 1;
      }
      job.type = type.GetString();
    }
  }
  // Written beside the path and renamed over it only when whole, so a
  // failed save leaves no file (and the old one as it was).
  if (mglSaveFileReplacing(path, &WriteSaveJob, &job) == 0) return 0;
  mglTraceFileFailure("SaveImage", path, SaveFailureReason(job));
  return 1;
}

int32_t MGLImageObject::WriteImage(MSystem::SFileInterface* file, const char16_t* mimeType,
                                   const MGLImageEncodeParam* param) {
  return MGLImageEncoderManager::WriteImage(file, this, mimeType, param);
}

}  // namespace MirelGL
