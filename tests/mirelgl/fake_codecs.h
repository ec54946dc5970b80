// Decoders and encoders that note how the registries call them.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_image_decoder.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "system/s_string.h"

namespace codec_test {

using namespace MirelGL;

// A decoder that notes where each call began, reads a few bytes and answers
// with a set result.
class FakeDecoder : public MGLImageDecoderInterface {
 public:
  FakeDecoder(const char16_t* ext, int32_t result, std::vector<uint64_t>* starts = nullptr)
      : m_ext(ext), m_result(result), m_starts(starts) {}
  bool IsSupportedExtension(const char16_t* e) override { return MSystem::SString::CompareTextNoCase(e, m_ext) == 0; }
  bool IsSupportedMIMEType(const char16_t* m) override {
    return MSystem::SString::CompareTextNoCase(m, u"image/x-fake") == 0;
  }
  int32_t DecodeImage(MGLImageObject*, MSystem::SFileInterface* file, uint32_t limit) override {
    if (m_starts) m_starts->push_back(file->GetPosition());
    seekable = file->IsSeekable();
    lastLimit = limit;
    char scratch[3];
    file->Read(scratch, sizeof(scratch));
    if (onCall) onCall();
    return m_result;
  }
  bool seekable = false;
  uint32_t lastLimit = 0;
  std::function<void()> onCall;

 private:
  const char16_t* m_ext;
  int32_t m_result;
  std::vector<uint64_t>* m_starts;
};

// An encoder of one type that writes a marker in two pieces.
class FakeEncoder : public MGLImageEncoderInterface {
 public:
  FakeEncoder(const char16_t* type, int32_t result) : m_type(type), m_result(result) {}
  bool GetMIMETypeOfExtension(const char16_t* e, MSystem::SString& type) override {
    if (MSystem::SString::CompareTextNoCase(e, u"fak") != 0) return false;
    type = m_type;
    return true;
  }
  bool IsSupportedMIMEType(const char16_t* m) override { return MSystem::SString::CompareTextNoCase(m, m_type) == 0; }
  int32_t EncodeImage(MSystem::SFileInterface* file, MGLImageObject*, const char16_t* type,
                      const MGLImageEncodeParam* p) override {
    ++calls;
    lastType = type;
    param = p;
    file->Write("FAKE", 4);
    file->Write("-OUT", 4);
    return m_result;
  }
  int calls = 0;
  std::u16string lastType;
  const MGLImageEncodeParam* param = nullptr;

 private:
  const char16_t* m_type;
  int32_t m_result;
};

}  // namespace codec_test
