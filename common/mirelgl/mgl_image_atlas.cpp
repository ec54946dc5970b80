// Atlas building: the frames of several images packed into one image by
// an area allocator, each packed frame then re-pointed at its place.
#include "common/mirelgl/mgl_area_allocator.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_normalize.h"
#include "common/mirelgl/mgl_pixel_convert.h"

namespace MirelGL {

namespace {

using Cell = MGLAreaAllocator::Cell;

// Entry i and size i of the parallel arrays describe the same frame, and so does cell i after
// allocation.
struct AtlasEntry {
  MGLImageObject* image;
  uint32_t frame;
};

// One entry and one size a frame of every image; sizes grown by the margin
// on every side. A size that no field could hold is made negative, which
// no allocator places.
void CollectEntries(MGLImageObject* const* images, uint32_t count, int32_t margin,
                    MSystem::SArray<AtlasEntry>& entries, MSystem::SArray<MGLSize>& sizes) {
  // The sums are 64-bit so that a large margin cannot wrap. With margin 2 a 60 x 30 image asks for
  // 64 x 34; a negative margin counts as 0.
  const int64_t m2 = margin > 0 ? 2 * int64_t(margin) : 0;
  for (uint32_t i = 0; images && i < count; ++i) {
    MGLImageObject* image = images[i];
    if (!image) continue;
    const MGLSize size = image->GetImageSize();
    const int64_t w = size.w + m2, h = size.h + m2;
    const MGLSize grown = w > INT32_MAX || h > INT32_MAX ? MGLSize(-1, -1) : MGLSize(int32_t(w), int32_t(h));
    const uint32_t frames = image->GetFrameCount();
    for (uint32_t f = 0; f < frames; ++f) {
      entries.Add(AtlasEntry{image, f});
      sizes.Add(grown);
    }
  }
}

}  // namespace

// Runs the same collection and allocation as BuildAtlas but touches no pixels. The first area here
// is 16 x 16, whereas BuildAtlas takes its smallest area from the parameters, so the two can
// differ in size.
uint32_t MGLImage::EstimateAtlasSize(MGLSize* size, MGLImageObject* const* images, uint32_t count, bool powerOf2,
                                     int32_t margin, int32_t sizeLimit, uint32_t* indexes) {
  MSystem::SArray<AtlasEntry> entries;
  MSystem::SArray<MGLSize> sizes;
  CollectEntries(images, count, margin, entries, sizes);
  const MGLSize largest = sizeLimit > 0 ? MGLSize(sizeLimit, sizeLimit) : MGLSize(INT32_MAX, INT32_MAX);
  MGLAreaAllocator allocator(powerOf2 ? MGLAreaAllocator::flagPowerOf2 : 0, MGLSize(16, 16), largest);
  MSystem::SArray<Cell*> cells;
  uint32_t placed = 0;
  // With no frames, or no room for the cell array, the allocator is not asked and the count stays
  // 0.
  if (sizes.GetLength() && cells.GetBuffer(sizes.GetLength()))
    placed = allocator.AllocateAreas(cells.GetData(), sizes.GetData(), sizes.GetLength(), indexes);
  if (size) *size = allocator.GetAreaSize();
  return placed;
}

MGLImage* MGLImage::BuildAtlas(MGLImageObject* const* images, uint32_t count, const BuildAtlasParam& param,
                               uint32_t* placedOut, uint32_t* indexes) {
  MSystem::SArray<AtlasEntry> entries;
  MSystem::SArray<MGLSize> sizes;
  CollectEntries(images, count, param.nMargin, entries, sizes);
  MGLAreaAllocator allocator((param.nFlags & atlasFlagExpandPOT) ? MGLAreaAllocator::flagPowerOf2 : 0,
                             param.sizeAtlasMin, param.sizeAtlasMax);
  MSystem::SArray<Cell*> cells;
  uint32_t placed = 0;
  if (sizes.GetLength() && cells.GetBuffer(sizes.GetLength()))
    placed = allocator.AllocateAreas(cells.GetData(), sizes.GetData(), sizes.GetLength(), indexes);
  if (placedOut) *placedOut = placed;

  auto* atlas = new MGLImage;
  if (!atlas) return nullptr;
  const MGLSize area = allocator.GetAreaSize();
  atlas->CreateImage(area.w, area.h, formatARGB, 32, 0, 1, 0);
  MGLImageBuffer* target = atlas->GetBuffer();
  // When creating the pixels failed or nothing was placed, the atlas is still returned and the
  // source images stay untouched.
  if (!target || !placed) return atlas;

  const int32_t m = param.nMargin > 0 ? param.nMargin : 0;
  for (uint32_t i = 0; i < entries.GetLength(); ++i) {
    // A null cell marks a frame that found no place; it keeps its own pixels.
    const Cell* cell = cells[i];
    if (!cell) continue;
    const AtlasEntry& e = entries[i];
    // GetBuffer gives the selected frame, so the selection must come first. The earlier selection
    // is not put back here.
    e.image->SelectFrame(e.frame, 0);
    MGLImageBuffer* frame = e.image->GetBuffer();
    if (!frame) continue;
    // Takes the margin off again: a 64 x 34 cell at (64, 0) with margin 2 gives a 60 x 30 place at
    // (66, 2).
    const MGLImageRect place(cell->rect.x + m, cell->rect.y + m, cell->rect.w - 2 * m, cell->rect.h - 2 * m);
    mglConvertImageBuffer(target, frame, place.x, place.y, nullptr);
    // For formats without alpha the edge pixels are repeated around the place, so filtered
    // sampling at the border meets the image's own colours instead of empty atlas pixels.
    if (!(frame->info.format & formatFlagAlpha) && m >= 1) mglRepeatImageBufferEdges(target, place);
    // This must follow the copy, because from here on the frame shows the atlas instead of the
    // pixels just read.
    e.image->ReferenceImage(e.frame, atlas, &place);
  }
  return atlas;
}

}  // namespace MirelGL
