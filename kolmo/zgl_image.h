// ZGLImage: the old layer's image object. It holds at most one image buffer
// (simd/zgl_image_buffer.h) and a code saying whether it must release it:
//   0 foreign   the record belongs to somebody else (attached, or a frame
//               of an animation's list); never released here
//   1 view      a view made here (its header and row table are ours)
//   2 own       made, copied or loaded here
// Codes 1 and 2 are released with zglDeleteImageBuffer. Every slot that
// replaces the buffer first applies that release rule, so the image never
// holds two buffers; the code stays 2 when the creation it was set for
// failed (releasing null does nothing).
//
// ZRI stills: LoadImage decodes the file's first frame into a made buffer
// (24-bit pictures widen to 32 bits, a negative stored height gives the
// absolute number of lines) and turns it the right way up by reversing the
// line order; SaveImage writes the buffer as a lossless still. Load
// results are 0 or the address of one of the messages below.
//
// ZGLImageDecoder is the KolmoDecoder that reports every decoded block to
// a progress callback (done, total); the loads call it once with (0, 0)
// before decoding starts. A non-zero answer ends the decoding.
#pragma once
#include <cstdint>

#include "kolmo/kolmo_decoder.h"
#include "simd/zgl_image_buffer.h"
#include "zsl/zgl_image_info.h"
#include "zsl/zgl_rect.h"
#include "zsl/zsl_file_object.h"
#include "zsl/zsl_object.h"

namespace platform {
struct PixelImage;
}

class ZGLImage : public ZSLObject {
  ZSL_DECLARE_CLASS(ZGLImage, ZSLObject)
 public:
  // Ownership codes.
  enum : uint32_t { ownerForeign = 0, ownerView = 1, ownerOwn = 2 };

  // (owner, user value, blocks done, blocks in all): 0 continues.
  typedef int32_t (*LoadProgress)(ZGLImage* owner, uintptr_t userValue, uint32_t done, uint32_t total);
  // The decoder-level callback of an image used only as a progress sink:
  // (user data, owner value, done, total).
  typedef int32_t (*ProgressFunc)(uintptr_t userData, uintptr_t ownerValue, uint32_t done, uint32_t total);

  // Messages of the loads.
  static const char* const kCannotOpenFile;      // "画像ファイルを開けませんでした。"
  static const char* const kCannotReadHeader;    // "ファイルヘッダを読み込めませんでした。"
  static const char* const kNoImageData;         // "画像データがありません。"
  static const char* const kNoPreview;           // "プレビュー画像がありません"
  static const char* const kFrameNotFound;       // "画像データが見つかりません"
  static const char* const kCannotMakeBuffer;    // "展開する画像バッファを確保できませんでした。"
  static const char* const kUnsupportedFormat;   // "未対応の画像フォーマットです。"
  static const char* const kDecodeFailed;        // "画像の展開に失敗しました。"

  // LoadPreviewImage option bits.
  enum : uint32_t { previewAllowFull = 1, previewScaleToFit = 2, previewNoReduced = 4 };

  ZGLImage() = default;
  ~ZGLImage() override;
  ZGLImage(const ZGLImage&) = delete;
  ZGLImage& operator=(const ZGLImage&) = delete;

  // Releases, then holds image with code 0. The record the image itself
  // holds is kept as it is (releasing it first would leave it freed).
  virtual void AttachImage(ZGL_IMAGE_INFO* image);
  // Releases; with a source, code 1 and a view of rect (inclusive, null =
  // whole) in the source's own depth. The view is made first, so the held
  // record may be the source; the buffer the image owns (code 2) is kept
  // as it is, since a view could not outlive it.
  virtual void CreateImageView(ZGL_IMAGE_INFO* source, const ZGL_RECT* rect);
  // Releases, code 2, zglCreateImageBuffer with the same arguments.
  virtual ZGL_IMAGE_INFO* CreateImage(uint32_t formatType, int32_t width, int32_t height, uint32_t bitsPerPixel,
                                      uint32_t creationFlags);
  // zglDuplicateImageBuffer (source, flags), then releases; code 2.
  virtual ZGL_IMAGE_INFO* DuplicateImage(const ZGL_IMAGE_INFO* source, uint32_t creationFlags);
  // Loads a ZRI still from an open file at its start (the file stays open).
  virtual uintptr_t LoadImage(ZSLFileObject* file, LoadProgress progress, uintptr_t userValue);
  // Releases; afterwards no buffer and code 0.
  virtual void DeleteImage();

  ZGL_IMAGE_INFO* GetInfo() const { return m_pImage; }
  uint32_t GetOwnership() const { return m_nOwnership; }
  uint32_t GetFormatType() const { return m_pImage ? m_pImage->formatFlags : 0; }
  ZGL_SIZE GetSize() const { return m_pImage ? ZGL_SIZE{m_pImage->width, m_pImage->height} : ZGL_SIZE{0, 0}; }
  int32_t GetWidth() const { return m_pImage ? m_pImage->width : 0; }
  int32_t GetHeight() const { return m_pImage ? m_pImage->height : 0; }
  // 0 without a buffer or out of range.
  uint32_t GetPixel(int32_t x, int32_t y) const;
  // The operations below answer 1 without a buffer.
  int32_t ReverseLineOrder();
  // The whole image at (x, y) of target, stretched to size when given.
  int32_t DrawToDC(platform::PixelImage* target, int32_t x, int32_t y, const ZGL_SIZE* size) const;
  int32_t FillImage(uint32_t pixel);
  // Converts the source's pixels into the held buffer (equal sizes).
  int32_t CopyImageFrom(const ZGL_IMAGE_INFO* source);

  // A reduced or full decode for thumbnails: the "Preview " frame when the
  // box is smaller than the image and the file has a smaller preview, a
  // lossless image decoded at 1 / 2^s of its size when that still fills
  // half the box. sizeOut receives the full size as soon as it is known.
  // Option previewScaleToFit scales the result into the box through a
  // software draw engine; the decoded picture stays when it cannot draw.
  uintptr_t LoadPreviewImage(ZSLFileObject* file, int32_t maxWidth, int32_t maxHeight, uint32_t options,
                             ZGL_SIZE* sizeOut, LoadProgress progress, uintptr_t userValue);
  // 0, 1 without a buffer, else the first failing writer result. The
  // buffer's line order is restored on every path.
  uintptr_t SaveImage(ZSLFileObject* file);

  // The sink used by a bare ZGLImageDecoder(ZGLImage*).
  void SetProgressCallback(ProgressFunc function, uintptr_t userData) {
    m_pfnProgress = function;
    m_nProgressData = userData;
  }
  void SetOwnerValue(uintptr_t value) { m_nOwnerValue = value; }
  // The callback's answer; 0 when no function is set.
  int32_t Progress(uint32_t done, uint32_t total) const {
    return m_pfnProgress ? m_pfnProgress(m_nProgressData, m_nOwnerValue, done, total) : 0;
  }

  class ZGLImageDecoder : public KolmoDecoder {
   public:
    // Reports through owner's SetProgressCallback sink.
    explicit ZGLImageDecoder(ZGLImage* owner) : m_pOwner(owner) {}
    // Reports to progress (owner, userValue, done, total); none with null.
    ZGLImageDecoder(ZGLImage* owner, LoadProgress progress, uintptr_t userValue)
        : m_pOwner(owner), m_pfnLoadProgress(progress), m_nUserValue(userValue), m_bDirect(true) {}
    ~ZGLImageDecoder() override = default;
    int32_t OnDecodedBlock(uint32_t row, uint32_t column, const Kolmo::ZRIBlockRect& rect) override;

   private:
    ZGLImage* m_pOwner;
    LoadProgress m_pfnLoadProgress = nullptr;
    uintptr_t m_nUserValue = 0;
    bool m_bDirect = false;
  };

 protected:
  // The release rule: a held buffer with a non-zero code is deleted; then
  // no buffer, code 0.
  void Release();
  // Holds image with the given code (after Release).
  void Hold(ZGL_IMAGE_INFO* image, uint32_t ownership) {
    m_pImage = image;
    m_nOwnership = ownership;
  }

 private:
  // The decode shared by both loads: decoder over the reader's current
  // record, (0, 0) first, then the blocks; 0 or a message.
  uintptr_t DecodeInto(ZSLFileObject* record, const ZRIImageInfo& info, uint32_t flags, LoadProgress progress,
                       uintptr_t userValue);

  ZGL_IMAGE_INFO* m_pImage = nullptr;
  uint32_t m_nOwnership = ownerForeign;
  ProgressFunc m_pfnProgress = nullptr;
  uintptr_t m_nProgressData = 0;
  uintptr_t m_nOwnerValue = 0;
};
