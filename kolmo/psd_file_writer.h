// PSD::FileWriter: writes a layered PSD document straight into a seekable
// file: Create, then AddLayer / BeginLayerSet / EndLayerSet bottom record
// first, WriteLayerImages, WriteMergedImage. Channel data are raw bytes,
// except that a merged picture whose colours are multiplied by alpha is
// stored straight (the file says so in an image resource, and its negative
// layer count makes the fourth channel the transparency for other
// readers); the section lengths that depend on later data are written by
// seeking back. Every operation reports a short write with 1.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_object.h"
#include "kolmo/psd_file.h"
#include "system/s_array.h"
#include "system/s_file_interface.h"

namespace PSD {

struct FILE_INFO {
  uint32_t colorMode = modeRGB;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 3;
  uint32_t depth = 8;
  uint32_t colorModeDataLength = 0;
  const uint8_t* colorModeData = nullptr;
};

// A colour multiplied by alpha, straight again (rounded, at most 255; 0
// where nothing shows).
uint8_t StraightColour(uint32_t colour, uint32_t alpha);

class FileWriter : public ZSLObject {
  ZSL_DECLARE_CLASS(FileWriter, ZSLObject)
 public:
  FileWriter() = default;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter() override;

  int32_t Create(const FILE_INFO& info, MSystem::SFileInterface* file, FileWriteListener* listener = nullptr);
  int32_t AddLayer(const char16_t* name, MirelGL::MGLImageObject* image, int32_t x, int32_t y, uint32_t blendKey,
                   uint32_t opacity, uint32_t clipping, uint32_t flags, uint32_t kind, uint32_t sectionBlend);
  int32_t BeginLayerSet(const char16_t* name);
  int32_t EndLayerSet(const char16_t* name);
  int32_t WriteLayerImages(FileWriteListener* listener = nullptr);
  int32_t WriteMergedImage(MirelGL::MGLImageObject* image);
  // After Create: the file position of the layer and mask information
  // length, which WriteMergedImage fills in.
  uint64_t GetSectionPosition() const { return m_posSection; }

 private:
  struct Record : ZSLObject {
    LAYER_ENTRY entry = {};
    MirelGL::MGLImageObject* image = nullptr;  // not owned; null for group records
    MSystem::SArray<uint8_t> extra;
  };

  bool Write(const void* data, uint64_t bytes);

  MSystem::SFileInterface* m_pFile = nullptr;
  FILE_HEADER m_header = {};
  uint64_t m_posSection = 0;  // the layer and mask information length field
  MSystem::SObjectArray<Record> m_arrayRecord;
};

}  // namespace PSD
