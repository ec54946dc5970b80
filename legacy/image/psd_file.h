// PSD::File: the old layer's PSD reader and layered writer over ZGLImage.
//
// Reading goes through the engine's one PSD parser (kolmo's
// PSD::FileReader): Open checks the 26-byte header itself only to tell
// its two messages apart, then lets the parser read the colour-mode data,
// resources and layer records (every length bounded by its section and
// the file, sides by 30,000). Pixels come through ZGLImagePixelTarget,
// an MGLImageObject whose buffer is a ZGLImage's: 32-bit layers as
// format 1 (three channels) or 0x04000001 (four or more), one- and
// two-channel layers as grey (format 2, the grey level kept), indexed
// documents as 8-bit palette images with the colour-mode palette. Images
// end bottom-up in memory, row 0 the top.
//
// Writing is this class's own layout: Create writes the header, an
// indexed image's 768-byte palette (R, G, B planes), the resources
// 0x03ED (72 dpi) and 0x0419 (altitude 30); AddLayer adds a full-canvas
// layer "Layer N" whose channels are PackBits rows (ids -1, 0, 1, 2 from
// bytes 3, 2, 1, 0 of 32-bit pixels with alpha); Finish writes the layer
// section and the PackBits merged picture and ends the write (a further
// AddLayer or Finish needs a new Create). Records and channel data stay
// in memory until Finish, so the file need not seek.
//
// Results: 0, 1, or one of the twelve messages below.
#pragma once
#include <cstdint>
#include <vector>

#include "kolmo/psd_file.h"
#include "kolmo/psd_file_reader.h"
#include "kolmo/zgl_image.h"
#include "system/zsl_file_adapters.h"
#include "zsl/zsl_file_object.h"

namespace PSD {

class File : public ZSLObject {
  ZSL_DECLARE_CLASS(File, ZSLObject)
 public:
  static const char* const kCannotReadHeader;       // "ファイルヘッダを読み込めませんでした。"
  static const char* const kSignatureMismatch;      // "ファイルシグネチャが一致しません。"
  static const char* const kReadFailed;             // "読み込みに失敗しました。"
  static const char* const kNoBaseImage;            // "ベース画像がありません"
  static const char* const kUnsupportedFormat;      // "対応していない画像フォーマットです"
  static const char* const kFileWriteFailed;        // "ファイルへの書き出しに失敗しました"
  static const char* const kNoLayerImage;           // "レイヤー画像がありません"
  static const char* const kLayerImageNotGiven;     // "レイヤー画像が指定されていません"
  static const char* const kBaseImageNotGiven;      // "ベース画像が指定されていません"
  static const char* const kNotReadyToWrite;        // "書き出しの準備が出来ていません"
  static const char* const kInvalidWriteState;      // "書き出し情報が不正です"
  static const char* const kWriteFailed;            // "書き出しに失敗しました"

  // The header with its numbers in native order.
  struct HEADER {
    uint8_t signature[4];
    uint16_t version;
    uint8_t reserved[6];
    uint16_t channels;
    uint32_t height;
    uint32_t width;
    uint16_t depth;
    uint16_t mode;
  };

  File() = default;
  ~File() override;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The file stays the caller's and must outlive the reads.
  uintptr_t Open(ZSLFileObject* file);
  void Close();
  void GetHeader(HEADER* out) const;
  uint32_t GetLayerCount() const;
  // 0, or 1 for an index out of range.
  int32_t GetLayerInfo(LAYER_INFO* out, uint32_t index) const;
  // index -1: the merged picture. 0 or 1.
  int32_t ReadLayerImage(ZGLImage* image, int32_t index);

  uintptr_t Create(ZSLFileObject* file, const ZGL_IMAGE_INFO* base);
  uintptr_t AddLayer(const ZGL_IMAGE_INFO* image);
  uintptr_t Finish();

 private:
  struct Layer {
    std::vector<uint8_t> record;    // serialised record
    std::vector<uint8_t> channels;  // its channel data
  };
  static uintptr_t EncodeLayerChannels(const ZGL_IMAGE_INFO* image, uint8_t (*entries)[6], uint32_t n,
                                       std::vector<uint8_t>& out);
  uintptr_t EncodeMergedImage(const ZGL_IMAGE_INFO* image);

  // Reading.
  ZSLFileObject* m_pFile = nullptr;
  SZSLFileInterface* m_pAdapter = nullptr;
  FileReader* m_pReader = nullptr;
  FILE_HEADER m_header = {};
  // Writing.
  ZSLFileObject* m_pOut = nullptr;
  std::vector<Layer> m_layers;
  uint32_t m_nChannelBuffers = 0;
  std::vector<uint8_t> m_merged;
};

}  // namespace PSD
