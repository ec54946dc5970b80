// The image encoder interface and the process-wide encoder registry.
//
// Registry: MGLImageEncoderManager::m_arrayImageEncoder points at an owning
// array of encoders, null before Initialize and after Finalize, in order of
// search. RegisterEncoder appends, so the built-in encoders keep precedence.
// MSystem::g_csmutexGlobal guards the search of WriteImage, the finds and
// RegisterEncoder, and is never held while an encoder runs. Initialize,
// Finalize and the accessors take no lock.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_file_interface.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

class MGLImageObject;

// The type written when the caller names none.
extern const char16_t* const mglDefaultImageMIMEType;  // "image/x-zri"

// The encode parameter record the encoders read. It travels as a typed
// pointer (null: none), so no number handed to a save is ever taken for an
// address.
struct MGLImageEncodeParam {
  static constexpr uint32_t flagQuality = 0x1;
  uint32_t flags;
  uint32_t quality;  // with flagQuality: the encoder's quality scale
};

class MGLImageEncoderInterface : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLImageEncoderInterface, MSystem::SObject)
 public:
  MGLImageEncoderInterface() = default;
  MGLImageEncoderInterface(const MGLImageEncoderInterface&) = delete;
  MGLImageEncoderInterface& operator=(const MGLImageEncoderInterface&) = delete;

  // True, with this encoder's MIME type stored, when it writes files of the
  // extension (without the dot, ASCII letters folded).
  virtual bool GetMIMETypeOfExtension(const char16_t* extension, MSystem::SString& mimeType) = 0;
  virtual bool IsSupportedMIMEType(const char16_t* mimeType);  // false
  // Writes at the file's current position; param (or null) is read as
  // each encoder documents.
  virtual int32_t EncodeImage(MSystem::SFileInterface* file, MGLImageObject* image, const char16_t* mimeType,
                              const MGLImageEncodeParam* param) = 0;

  // Appends this encoder to the registry (made when missing), which takes
  // ownership.
  void RegisterEncoder();
};

class MGLImageEncoderManager {
 public:
  MGLImageEncoderManager() = delete;

  static MSystem::SObjectArray<MGLImageEncoderInterface>* m_arrayImageEncoder;

  static void Initialize();
  static void Finalize();

  static MGLImageEncoderInterface* FindEncoderByExtension(const char16_t* extension, MSystem::SString& mimeType);
  static MGLImageEncoderInterface* FindEncoderByMIMEType(const char16_t* mimeType);

  // Encodes with the first encoder of the type (null: the default type);
  // the encoder's result, 1 when none takes the type or a non-seekable
  // file could not take the whole output.
  static int32_t WriteImage(MSystem::SFileInterface* file, MGLImageObject* image, const char16_t* mimeType,
                            const MGLImageEncodeParam* param);

  static uint32_t GetEncoderCount();
  static MGLImageEncoderInterface* GetEncoderAt(uint32_t index);  // null past the count
  static uint32_t AppendEncoder(MGLImageEncoderInterface* encoder);
};

}  // namespace MirelGL
