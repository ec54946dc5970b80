// The image decoder interface and the process-wide decoder registry.
//
// Registry: MGLImageDecoderManager::m_arrayImageDecoder points at an owning
// array of decoders, null before Initialize and after Finalize. The array's
// order is the order of trial; RegisterDecoder puts a decoder at the front,
// so one registered later is tried before the built-in ones. Removing the
// array deletes every decoder in it. MSystem::g_csmutexGlobal guards the
// array in RegisterDecoder, the finds and the walk of DecodeImage, and is
// never held while a decoder runs (a decoder may use the registries).
// Initialize, Finalize and the four accessors take no lock.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_file_interface.h"
#include "system/s_object.h"

namespace MirelGL {

class MGLImageObject;

// DecodeInto's result when a decoder does not support it.
constexpr int32_t mglDecodeNotSupported = int32_t(0xFFFFFFFF);

class MGLImageDecoderInterface : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLImageDecoderInterface, MSystem::SObject)
 public:
  MGLImageDecoderInterface() = default;
  MGLImageDecoderInterface(const MGLImageDecoderInterface&) = delete;
  MGLImageDecoderInterface& operator=(const MGLImageDecoderInterface&) = delete;

  // Extensions come without the dot; both compare with ASCII letters folded.
  virtual bool IsSupportedExtension(const char16_t* extension);  // false
  virtual bool IsSupportedMIMEType(const char16_t* mimeType);    // false
  // Decodes from the file's current position; limit is the most frames a
  // multi-frame decoder creates (0: all). 0 on success.
  virtual int32_t DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t limit) = 0;
  // No decoder gives this a meaning yet: mglDecodeNotSupported.
  virtual int32_t DecodeInto(void* target, MSystem::SFileInterface* file);

  // Puts this decoder at the front of the registry (made when missing),
  // which takes ownership.
  void RegisterDecoder();
};

class MGLImageDecoderManager {
 public:
  MGLImageDecoderManager() = delete;

  static MSystem::SObjectArray<MGLImageDecoderInterface>* m_arrayImageDecoder;

  // Creates the array with the built-in decoders; nothing when it exists.
  static void Initialize();
  // Deletes every decoder and the array.
  static void Finalize();

  // The first decoder in registry order that accepts the extension or type;
  // null when none or no registry. The registry keeps ownership.
  static MGLImageDecoderInterface* FindDecoderByExtension(const char16_t* extension);
  static MGLImageDecoderInterface* FindDecoderByMIMEType(const char16_t* mimeType);

  // Lets each decoder in turn try the file from the position it was handed
  // over at; 0 when one succeeded, else 1.
  static int32_t DecodeImage(MGLImageObject* image, MSystem::SFileInterface* file, uint32_t limit);
  static int32_t DecodeInto(void* target, MSystem::SFileInterface* file);

  // Unlocked; the registry must exist.
  static uint32_t GetDecoderCount();
  static MGLImageDecoderInterface* GetDecoderAt(uint32_t index);  // null past the count
  static uint32_t AppendDecoder(MGLImageDecoderInterface* decoder);
  static uint32_t InsertDecoderAtFront(MGLImageDecoderInterface* decoder);  // 0
};

}  // namespace MirelGL
