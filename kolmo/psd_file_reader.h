// PSD::FileReader: reads the header, the colour mode data and the layer
// records of a PSD document at Open, and the pixels of one layer or of the
// merged picture into an image object on demand. The caller owns the file
// and keeps it open (and seekable) while the reader uses it.
//
// Every read is bounded by the section it belongs to: a record by the layer
// information, a channel by its stated length, both by the file's length;
// a row table that needs more bytes than its channel holds is an error.
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_object.h"
#include "kolmo/psd_file.h"
#include "system/s_array.h"
#include "system/s_file_interface.h"

namespace PSD {

class FileReader : public ZSLObject {
  ZSL_DECLARE_CLASS(FileReader, ZSLObject)
 public:
  FileReader() = default;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() override;

  // 0, or 1 for a file that is not a PSD document or is cut short (the
  // records read so far are kept).
  int32_t Open(MSystem::SFileInterface* file, FileReadListener* listener = nullptr);
  void Close();

  void GetFileHeader(FILE_HEADER* header) const { *header = m_header; }
  void GetColorModeData(MSystem::SArray<uint8_t>& data) const { data = m_colorModeData; }
  uint32_t GetLayerCount() const { return m_arrayLayer.GetLength(); }
  int32_t GetLayerInfo(LAYER_INFO* info, uint32_t index) const;

  // Layers of a grey or indexed document are read by the document's mode
  // (grey, or the first channel as indices); with this on, a layer with
  // colour channels there is read as colour, as in an RGB document (the
  // old layer's rule: each layer by its own channels).
  void SetLayersByTheirChannels(bool on) { m_bLayersByTheirChannels = on; }

  // index 0xFFFFFFFF reads the merged picture.
  int32_t ReadLayerImage(MirelGL::MGLImageObject* image, uint32_t index, FileReadListener* listener = nullptr);
  int32_t ReadMergedImage(MirelGL::MGLImageObject* image, FileReadListener* listener = nullptr);

 private:
  // One record: the fixed part as stored and what its extra data said.
  struct Layer : ZSLObject {
    LAYER_ENTRY entry = {};
    bool hasMask = false;
    int32_t mask[4] = {};  // top, left, bottom, right
    uint8_t maskDefaultColor = 0;
    uint8_t maskFlags = 0;
    uint32_t kind = layerNormal;
    uint32_t sectionBlend = 0;
    uint64_t dataOffset = 0;  // file position of its first channel's data
    MSystem::SString name;
  };
  struct Target;

  // Whether the data at position (limit bytes at most, compression field
  // first) can hold rows of width samples.
  bool Describes(uint64_t position, uint64_t limit, uint64_t rows, uint64_t width);
  static void ParseExtraData(Layer& layer, const uint8_t* data, uint32_t n);
  static bool HasStraightMark(MSystem::SFileInterface* file, uint64_t start, uint64_t end);
  // Reads rows of width samples stored at position (compression field
  // first) within limit bytes, handing each row to target's channel row.
  int32_t ReadRows(uint64_t position, uint64_t limit, uint32_t rows, uint32_t width, Target& target);

  MSystem::SFileInterface* m_pFile = nullptr;
  FILE_HEADER m_header = {};
  MSystem::SArray<uint8_t> m_colorModeData;
  MSystem::SObjectArray<Layer> m_arrayLayer;
  uint64_t m_posChannelData = 0;
  uint64_t m_posMergedData = 0;
  // How the merged picture's first extra channel is read.
  enum class MergedAlpha : uint8_t {
    engine,  // layer records with a count of 0 or more: the engine's older
             // files, colours multiplied by alpha (unless marked straight)
    marked,  // a negative layer count: straight, maybe matted on white
    alone,   // no layer records nor count (an empty layer and mask
             // section, or layer information without a count): the merged
             // picture is the whole document, its transparency straight as
             // other writers store it
  };
  MergedAlpha m_mergedAlpha = MergedAlpha::engine;
  // The image resources hold the engine's mark: the merged colours are
  // straight and unmatted, whatever the layer count.
  bool m_bStraightMerged = false;
  bool m_bLayersByTheirChannels = false;
};

}  // namespace PSD
