/*
 * Works out how much of a texture to send or read in one go, using integer arithmetic and no GL
 * calls. Changes are merged and clipped as rectangles, then cut into budgeted steps of rows or
 * slices, or mapped to cube faces. The read-back planner and the byte counts bound the transfers.
 * No state is kept here: a caller carries the dirty rectangle and the slice progress from one call
 * to the next.
 */
#include "common/mirelgl/gl/mgl_opengl_texture_upload.h"

#include <algorithm>

namespace MirelGL {

// With an upload pending, {0, 0, 10, 10} and a change {20, 5, 4, 4} give inclusive edges 23 and 9,
// hence {0, 0, 24, 10}.
MGLTextureRect MergeDirtyRect(bool uploadPending, const MGLTextureRect& dirty, const MGLTextureRect* change,
                              int32_t imageWidth, int32_t imageHeight) {
  const MGLTextureRect whole{0, 0, imageWidth, imageHeight};
  if (!change) return whole;
  if (!uploadPending) return *change;
  // Inclusive right and bottom in 64 bits, so edges near 2^31 do not wrap.
  const int64_t left = std::min<int64_t>(dirty.x, change->x);
  const int64_t top = std::min<int64_t>(dirty.y, change->y);
  const int64_t right = std::max<int64_t>(int64_t(dirty.x) + dirty.width - 1, int64_t(change->x) + change->width - 1);
  const int64_t bottom =
      std::max<int64_t>(int64_t(dirty.y) + dirty.height - 1, int64_t(change->y) + change->height - 1);
  // Clamps a side to the 32-bit range, since the union of two distant rectangles can be wider than
  // an int32_t holds.
  auto side = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); };
  return {dirty.x < change->x ? dirty.x : change->x, dirty.y < change->y ? dirty.y : change->y,
          side(right - left + 1), side(bottom - top + 1)};
}

MGLTextureRect ClipDirtyRect(const MGLTextureRect& dirty, int32_t imageWidth, int32_t imageHeight) {
  const int64_t left = std::max<int64_t>(dirty.x, 0), top = std::max<int64_t>(dirty.y, 0);
  const int64_t right = std::min<int64_t>(int64_t(dirty.x) + dirty.width, imageWidth);
  const int64_t bottom = std::min<int64_t>(int64_t(dirty.y) + dirty.height, imageHeight);
  if (right <= left || bottom <= top) return {};
  return {static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right - left),
          static_cast<int32_t>(bottom - top)};
}

// In a 1024 x 1024 image a 256 x 256 change passes both tests; a change 512 wide fails the first,
// as twice its width is not below 1024.
bool UseRectangleUpload(int64_t imageWidth, int64_t imageHeight, int64_t width, int64_t height) {
  return 2 * width < imageWidth && imageWidth * imageHeight > 4 * width * height;
}

MGLBandStep PlanBandStep(int64_t imageWidth, int32_t dirtyHeight, uint32_t budget, bool compressed) {
  MGLBandStep step{dirtyHeight, false};
  if (budget == 0 || imageWidth <= 0 || dirtyHeight <= 0) return step;
  // Up to twice the budget goes in one step, which avoids a small remainder. With width 1000 and
  // budget 10000, 20 rows go at once, while 21 rows give a step of 10 and more set.
  if (imageWidth * dirtyHeight <= 2 * int64_t(budget)) return step;
  int64_t rows = (int64_t(budget) + imageWidth - 1) / imageWidth;
  // Rounds down to whole blocks but never to zero rows, or a small budget would make no progress.
  if (compressed) {
    rows -= rows % 4;
    if (rows < 4) rows = dirtyHeight <= 4 ? dirtyHeight : 4;
  }
  if (rows >= dirtyHeight) return step;
  step.rows = static_cast<int32_t>(rows);
  step.more = true;
  return step;
}

MGLVolumeStep PlanVolumeStep(int32_t progress, uint32_t stepLimit, int32_t slices, int64_t sliceWidth,
                             int64_t sliceHeight, uint32_t budget) {
  MGLVolumeStep step;
  if (slices <= 0) {
    step.nothing = true;
    return step;
  }
  // Without a budget the progress is ignored and the slices all go from 0.
  if (budget == 0) {
    step.count = slices;
    return step;
  }
  if (progress < 0) progress = 0;
  if (progress >= slices) {
    step.nothing = true;
    return step;
  }
  int64_t area = sliceWidth * sliceHeight;
  if (area <= 0) area = 1;
  // Rounded up: budget 5000 over 64 x 64 slices gives 2. The step limit may lower it, but at least
  // one slice goes, even for a limit of 0.
  int64_t n = (int64_t(budget) + area - 1) / area;
  n = std::min<int64_t>(n, stepLimit);
  if (n < 1) n = 1;
  step.first = progress;
  if (progress + n < slices) {
    step.count = static_cast<int32_t>(n);
    step.nextProgress = static_cast<int32_t>(progress + n);
    step.more = true;
  } else {
    // The last step leaves nextProgress at 0 and more false.
    step.count = slices - progress;
  }
  return step;
}

uint32_t CubeFacesToUpload(const MGLTextureRect& dirty, int32_t faceWidth, int32_t faceHeight, int64_t blockHeight) {
  uint32_t faces = 0;
  const int64_t right = int64_t(dirty.x) + dirty.width - 1, bottom = int64_t(dirty.y) + dirty.height - 1;
  for (int64_t i = 0; i < 6; ++i) {
    const int64_t first = i * faceHeight, last = first + faceHeight - 1;
    if (faceHeight <= 0 || last >= blockHeight) break;  // the block ends before this face
    if (right < 0 || bottom < first || dirty.y > last || dirty.x > int64_t(faceWidth) - 1) continue;
    faces |= 1u << i;
  }
  return faces;
}

bool PlanReadbackLines(int32_t layer, int32_t sliceCount, int32_t sliceHeight, int32_t rootHeight,
                       MGLReadbackLines& out) {
  out = {};
  if (layer < 0 || rootHeight <= 0) return false;
  // A single-layer image uses the root height, so sliceHeight is not looked at.
  if (layer == 0 && sliceCount <= 1) {
    out.rows = rootHeight;
    return true;
  }
  if (layer >= sliceCount || sliceHeight <= 0) return false;
  const int64_t first = int64_t(layer) * sliceHeight;
  if (first >= rootHeight) return false;
  out.firstLine = first;
  out.rows = std::min<int64_t>(sliceHeight, rootHeight - first);
  return true;
}

namespace gl = platform::gl;

int64_t GLTexelBytes(gl::GLenum pixelFormat, gl::GLenum pixelType) {
  int64_t channels = 0;
  switch (pixelFormat) {
    case gl::RED:
    case gl::LUMINANCE:
    case gl::DEPTH_COMPONENT:
      channels = 1;
      break;
    case gl::RG:
      channels = 2;
      break;
    case gl::RGB:
      channels = 3;
      break;
    case gl::RGBA:
    case gl::BGRA:
      channels = 4;
      break;
    default:
      return 0;
  }
  switch (pixelType) {
    case gl::UNSIGNED_BYTE:
      return channels;
    case gl::UNSIGNED_SHORT:
    case gl::HALF_FLOAT:
      return channels * 2;
    case gl::FLOAT:
      return channels * 4;
    default:
      return 0;
  }
}

int64_t GLTransferBytes(int64_t texelBytes, int64_t width, int64_t rows, int64_t rowLength, int64_t alignment,
                        int64_t slices, int64_t sliceRows) {
  if (texelBytes <= 0 || width < 0 || rows < 0 || rowLength < 0 || slices < 0 || sliceRows < 0) return -1;
  if (width == 0 || rows == 0 || slices == 0) return 0;
  const int64_t length = rowLength ? rowLength : width;
  if (length < width) return -1;
  // Sides are at most 2^31 and texels at most 16 bytes: no product wraps.
  const int64_t align = alignment > 0 ? alignment : 1;
  const int64_t rowBytes = (length * texelBytes + align - 1) / align * align;
  // The last row is counted without padding. Two rows of 3 texels at 4 bytes, aligned to 8, take
  // 16 + 12 = 28 bytes.
  const int64_t lastRow = (slices - 1) * (sliceRows ? sliceRows : rows) + (rows - 1);
  return lastRow * rowBytes + width * texelBytes;
}

// Compares against blockBytes - offset, as offset + extent could overflow.
bool TransferFitsBlock(int64_t offset, int64_t extent, int64_t blockBytes) {
  return offset >= 0 && extent >= 0 && blockBytes >= 0 && offset <= blockBytes && extent <= blockBytes - offset;
}

}  // namespace MirelGL
