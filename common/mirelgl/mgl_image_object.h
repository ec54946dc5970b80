// MGLImageObject: the abstract image of the graphics library, holding one
// or more frames of pixels in image buffers (mgl_image_buffer.h), and the
// flag translation between image-object flags and buffer flags.
//
// Lock protocol: every successful LockBuffer is paired with one
// UnlockBuffer of the same mode (MGLImageBufferLock does the pairing); a
// LockBuffer that returns null needs no unlock. While locked, the root's
// pixel block is held by one extra reference.
//
// The virtual operations keep the order of the class's slots; the comment
// after each gives this class's own result (pure ones have none).
#pragma once
#include <cstdint>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_buffer_interface.h"
#include "common/mirelgl/s2d_float_vector.h"
#include "system/s_file_interface.h"
#include "system/s_object.h"
#include "system/s_string.h"

namespace MirelGL {

struct MGLImageEncodeParam;

class MGLImageObject : public MSystem::SObject {
  ZSL_DECLARE_CLASS(MGLImageObject, MSystem::SObject)
 public:
  // Lock modes.
  static constexpr int32_t lockRead = 1;
  static constexpr int32_t lockWrite = 2;
  static constexpr int32_t lockReadWrite = 3;
  // Stereo sides.
  static constexpr int32_t stereoBoth = -1;
  static constexpr int32_t stereoRight = 0;
  static constexpr int32_t stereoLeft = 1;
  // Image-object buffer flags (64-bit).
  static constexpr uint64_t bufferOnMemory = 0;
  static constexpr uint64_t bufferNoWritable = 0x1;
  static constexpr uint64_t bufferNoReadable = 0x2;
  static constexpr uint64_t bufferNonPowerOf2 = 0x8;
  static constexpr uint64_t bufferForTexture = 0x10;
  static constexpr uint64_t bufferForMipmapTexture = 0x20;
  static constexpr uint64_t bufferForRenderTarget = 0x40;
  static constexpr uint64_t bufferCubeMapTexture = 0x80;
  static constexpr uint64_t bufferOnDeviceOnly = 0x100;
  static constexpr uint64_t bufferDeviceRenderBuffer = 0x200;
  static constexpr uint64_t bufferMultisample = 0x400;
  static constexpr uint64_t bufferCompressedTexture = 0x800;  // code in bits 24 to 30
  static constexpr uint64_t bufferTexture3D = 0x1000;
  static constexpr uint64_t bufferLayeredTexture = 0x2000;    // one slice per frame
  static constexpr uint64_t bufferCarried = 0x4000;           // passed to the buffer only
  static constexpr uint64_t bufferSampleNoSmooth = 0x10000;
  static constexpr uint64_t bufferSampleTiling = 0x20000;
  static constexpr uint64_t bufferCompressionMask = 0x7F000000;
  // Normalisation.
  static constexpr uint32_t normalizeFormatMergeAnimation = 1;
  static constexpr uint32_t normalizeFormatCastSize = 2;
  static constexpr uint32_t normalizeFormatCastSizeBottom = 4;

  MGLImageObject() = default;
  MGLImageObject(const MGLImageObject&) = delete;
  MGLImageObject& operator=(const MGLImageObject&) = delete;
  ~MGLImageObject() override;

  virtual uint32_t GetFrameCount();                                         // 0
  virtual uint32_t GetSequenceLength();                                     // 0
  virtual uint32_t GetSequenceTable(int32_t* table, uint32_t count);        // 0
  virtual int64_t GetTotalTime();                                           // 0
  virtual uint32_t FrameFromMilliSec(int64_t msec);                         // 0
  virtual int32_t SelectFrame(uint32_t iFrame, int32_t iSide);              // 1
  virtual uint32_t GetSelectedFrame(int32_t* pSide);                        // 0, side 0
  virtual int32_t GetImageInfo(MGLImageInfo* info);                         // 1
  virtual uint32_t GetPaletteTable(uint32_t* table, uint32_t count);        // 0
  virtual void* LockBuffer(MGLImageInfo* info, int32_t mode, const MGLImageRect* rect);  // null
  virtual int32_t FlushBuffer(int32_t mode);                                // 0
  virtual int32_t UnlockBuffer(int32_t mode);                               // 1
  virtual int32_t ReadFrameBuffer(const MGLImageInfo& info, void* pixels, uint32_t iFrame, int32_t iSide);  // 1
  virtual MGLImageObject* NewReference(const MGLImageRect* rect, uint32_t iFrame, int32_t iSide) = 0;
  virtual int32_t NormalizeToTexture(uint64_t flags);                       // 1
  virtual int32_t NormalizeToMipmapTexture(uint64_t flags);                 // 1
  virtual int32_t NormalizeToRenderTarget(uint64_t flags);                  // 1
  virtual int32_t DenormalizeForTexture(uint64_t flags);                    // 1
  virtual int32_t CreateBuffer(const MGLImageInfo& info, uint64_t flags, uint32_t countFrame, int64_t msecLong) = 0;
  virtual void ReleaseBuffer();                                             // nothing
  virtual uint64_t GetBufferFlags() = 0;
  virtual uint32_t SetPaletteTable(const uint32_t* table, uint32_t count);  // 0
  virtual void SetSequenceTable(const int32_t* table, uint32_t count);      // nothing
  virtual void SetImageOrigin(int32_t x, int32_t y) = 0;
  virtual void SetAnimationDuration(int64_t msec) = 0;
  virtual int32_t NormalizeFormat(uint32_t format, uint32_t depth, uint32_t flags, int32_t width,
                                  int32_t height);                          // 1
  virtual MGLImageObject* NewAnimationReference(MGLImageRect* rects, uint32_t count);  // null
  virtual int32_t GetReferenceRectOfAtlas(MGLImageRect* rect, uint32_t iFrame) = 0;
  virtual MGLImageObject* GetAtlasImageObject(MGLImageRect* rect, uint32_t iFrame);   // null, size 0
  virtual int32_t ReferenceImage(uint32_t iFrame, MGLImageObject* image, const MGLImageRect* rect);  // 1
  virtual MGLImageBufferInterface* FindBufferInterface(uint32_t key, MGLImageRect* rect,
                                                       bool ownLevelOnly);  // null
  virtual bool AttachBufferInterface(MGLImageBufferInterface* store, bool toRoot);  // false
  virtual bool DetachBufferInterface(MGLImageBufferInterface* store);       // false
  virtual int32_t InvalidateBufferInterfaces(const MGLImageRect* rect);     // 1
  virtual void FlushBufferInterfaces();                                     // nothing
  virtual int32_t ReloadFromBufferInterface(uint32_t key);                  // 1
  virtual int32_t RemoveBufferInterface(uint32_t key);                      // 1
  virtual int32_t RemoveAllBufferInterfaces();                              // 1
  virtual int32_t NotifyBufferInterfaces(uintptr_t value);                  // 1
  virtual MGLImageObject* GetImageObject();                                 // this
  virtual MGLImageBuffer* GetBuffer();                                      // null

  // The last two slots, implemented here once. A copy of the name of the
  // current buffer or of its root; empty when neither has one or there is
  // no buffer. A copy, so a rename on another thread frees nothing it holds.
  virtual MSystem::SString GetImageName();
  // Names the current buffer with a copy; its root, when unnamed, shares it.
  virtual void SetImageName(const char16_t* name);

  MGLSize GetImageSize();
  int32_t GetWidth();
  int32_t GetHeight();
  uint32_t GetImageFormat();

  // Loading and saving through the codec registries (mgl_image_file.cpp).
  // A null or empty MIME type goes by the path's extension, then by trial.
  // 0 or the codec's result; 1 when the file cannot be opened.
  int32_t LoadImage(const char16_t* path, const char16_t* mimeType, uint32_t limit);
  int32_t ReadImage(MSystem::SFileInterface* file, const char16_t* mimeType, uint32_t limit);
  // The encode parameter is a record or null (mgl_image_encoder.h).
  int32_t SaveImage(const char16_t* path, const char16_t* mimeType, const MGLImageEncodeParam* param);
  int32_t WriteImage(MSystem::SFileInterface* file, const char16_t* mimeType, const MGLImageEncodeParam* param);

  // CreateBuffer with {format, depth, width, height, the rest 0}.
  int32_t CreateImage(int32_t width, int32_t height, uint32_t format, uint32_t depth, uint64_t flags,
                      uint32_t countFrame = 1, int64_t msecLong = 0);
  // One frame holding a copy of the buffer's pixels, palette and origin.
  int32_t CreateImageFrom(const MGLImageBuffer* buffer, uint64_t flags);
  // Every frame (and both sides of a stereo image) of source copied.
  int32_t CreateCloneBuffer(MGLImageObject* source, uint64_t flags);

  // Drawing operations (mgl_image_draw.cpp). Each locks this image with
  // lockReadWrite over its current frame and the source (when there is
  // one) with lockRead, runs one buffer primitive and unlocks both on
  // every path; the primitive's result, or 3 when an image has no pixels.
  int32_t FillImage(const uint32_t* pixel, const MGLImageRect* rect);
  int32_t CopyImage(MGLImageObject* source, int32_t x, int32_t y, const MGLImageRect* rectSrc);
  int32_t BlendImage(MGLImageObject* source, int32_t x, int32_t y, const MGLImageRect* rectSrc);
  int32_t BlendBackImage(MGLImageObject* source, int32_t x, int32_t y, const MGLImageRect* rectSrc);
  int32_t BlendAddImage(MGLImageObject* source, int32_t x, int32_t y, const MGLImageRect* rectSrc);
  int32_t BlendMulImage(MGLImageObject* source, int32_t x, int32_t y, const MGLImageRect* rectSrc);
  int32_t HalfBlendImage(MGLImageObject* source, int32_t x, int32_t y, const MGLImageRect* rectSrc);
  int32_t ConvertImage(MGLImageObject* source, int32_t x, int32_t y, const MGLImageRect* rectSrc);
  int32_t PutImageChannelTo(int32_t channelDst, MGLImageObject* source, int32_t channelSrc, int32_t x, int32_t y,
                            const MGLImageRect* rectSrc);
  int32_t PutImageMAddChannelTo(int32_t channelDst, MGLImageObject* source, uint32_t weights, int32_t x, int32_t y,
                                const MGLImageRect* rectSrc);
  int32_t BlendWithAlphaChannel(MGLImageObject* alpha, int32_t fxCoefficient, int32_t fxIntercept, int32_t x,
                                int32_t y, const MGLImageRect* rectSrc);
  int32_t EnlargeHalfImage(MGLImageObject* source);
  int32_t OrthogonalRotate(MGLImageObject* source, int32_t angle);
  int32_t AddCoverage(MGLImageObject* source);
  int32_t MultiplyImageRGBAlpha();
  int32_t ApplyToneFilter(const uint8_t* red, const uint8_t* green, const uint8_t* blue, const uint8_t* alpha,
                          const MGLImageRect* rect);

  // One pixel of depth 8, 16, 24 or 32; 1 outside the image (coordinates
  // compared unsigned) or for another depth.
  int32_t SetPixel(int32_t x, int32_t y, const uint32_t* value);
  int32_t GetPixel(uint32_t* value, int32_t x, int32_t y);
  // The same with the value as formatARGB, converted to and from the
  // image's format.
  int32_t SetPixelARGB(int32_t x, int32_t y, const uint32_t* argb);
  int32_t GetPixelARGB(uint32_t* argb, int32_t x, int32_t y);
  // Every pixel drawn over the colour (0xAARRGGBB); 1 unless 32-bit pixels.
  int32_t BlendImageBackgroundColor(const uint32_t* argb);
  // This image becomes the colour times the grey levels of grey.
  int32_t CreateColorImageFromGrayscale(MGLImageObject* grey, const uint32_t* argb);
  // This image becomes an 8-bit grey coverage of the even-odd fill of the
  // polygon (or closed Bezier path) drawn at 8 x 8 samples a pixel; its
  // origin, a multiple of grid, goes to *origin. 3 for fewer than 3
  // points, a grid below 1, a non-finite point or a size past the limits.
  int32_t CreateFilledPolygonShape(MGLPoint* origin, const S2DFloatVector* points, uint32_t count, int32_t grid);
  int32_t CreateFilledBezierShape(MGLPoint* origin, const S2DFloatVector* points, uint32_t count, int32_t grid);
  // Tone tables of 256 entries from a float strength (1.0 is 256).
  static void MakeBrightnessTone(uint8_t* table, float v);
  static void MakeMultipleTone(uint8_t* table, float v);
  static void MakeAdditionalTone(uint8_t* table, float v);
  static void MakeOffsetMultipleTone(uint8_t* table, float v);
  static void MakeGammaTone(uint8_t* table, float v);
  // Paints rectSrc (null: all) of the current frame through the DIB store
  // into a platform::PixelImage (the device context) at (x, y), stretched
  // (nearest pixel) to sizeDst when given. Copy only: rasterOperation is 0
  // or mglRasterCopy, else 1. 0 done; 1 nothing to paint.
  int32_t PaintToDC(void* deviceContext, int32_t x, int32_t y, const MGLSize* sizeDst, const MGLImageRect* rectSrc,
                    uint32_t rasterOperation);
  // One frame with the picture of an icon or cursor (alpha from its mask,
  // the hot spot as origin) or the pixels of a bitmap (handles of
  // platform/window_icon.h); 1 when the handle gives no buffer.
  int32_t CreateImageFromIcon(void* icon, uint64_t flags);
  int32_t CreateImageFromCursor(void* cursor, uint64_t flags);
  int32_t CreateImageFromBitmap(void* bitmap, uint64_t flags);
};

// Locks an image for a scope, into a caller's record (info and pixels).
class MGLImageBufferLock {
 public:
  MGLImageBufferLock(MGLImageObject* image, MGLImageBuffer& record, int32_t mode,
                     const MGLImageRect* rect = nullptr);
  ~MGLImageBufferLock() { Unlock(); }
  MGLImageBufferLock(const MGLImageBufferLock&) = delete;
  MGLImageBufferLock& operator=(const MGLImageBufferLock&) = delete;

  // Unlocks once and forgets the image; the result of UnlockBuffer, or 1
  // when nothing is locked.
  int32_t Unlock();
  bool IsLocked() const { return m_pImage != nullptr; }

 private:
  MGLImageObject* m_pImage;
  int32_t m_nMode;
};

// Image-object flags to the buffer flags they stand for (without the
// layout bits), and back.
uint32_t mglImageFlagsToBufferFlags(uint64_t imageFlags);
uint64_t mglBufferFlagsToImageFlags(uint32_t bufferFlags);
// The layout bits that CreateBuffer adds: 0x5 or 0x3 for textures and
// render targets, 0x38 more for device-only buffers.
uint32_t mglImageFlagsToBufferLayout(uint64_t imageFlags);
// The 64-bit buffer flags of a new buffer: layout and translated bits, the
// high word the sign of the low word.
uint64_t mglMakeBufferFlags(uint64_t imageFlags);
// GetBufferFlags of a buffer: its flags translated back, with
// bufferOnDeviceOnly when it has no pixel memory.
uint64_t mglGetImageBufferFlags(const MGLImageBuffer* buffer);

}  // namespace MirelGL
