// Image, first half: the buffer, its frames, locks and references.
//
// Every method resolves the receiver to an MGLImageObject (else
// NullPointerException, nothing called). Counted tables take their count
// from the word after the table, checked by RequireBytes before the table
// is read, so a count larger than the Pointer raises instead of writing.
// The engine's 32-bit unsigned results reach scripts zero-extended (a
// frame of -1 reads 4294967295).
#include <mutex>
#include <unordered_map>
#include <vector>

#include "vantor/bindings/vantor_bind_image.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "vantor/vantor_array_obj.h"

namespace Vantor::Binding {

using namespace ImageBinding;
using MirelGL::MGLImage;
using MirelGL::MGLImageInfo;
using MirelGL::MGLSize;

namespace ImageBinding {
namespace {

// Lock views by image. An entry lives from a lock to the next unlock or
// release; one left by an image that died locked is dead weight only (its
// views were revoked through their owner or die with their Pointers).
struct LockViewTable {
  std::mutex mutex;
  std::unordered_map<const MGLImageObject*, std::unique_ptr<LLiveViewList>> lists;
};
LockViewTable& LockViews() {
  static LockViewTable table;
  return table;
}

}  // namespace

void ReturnLockView(LContext& context, MGLImageObject* image, void* address, int64_t height, int64_t pitch,
                    int64_t lineBytes, MSystem::SObject* owner) {
  // The lines' pixels and what lies between them, never past the end of
  // the last line's pixels: an area right of column 0 (a rectangle's or a
  // reference's) ends short of its last line's pitch, and the block may
  // end there too.
  LBufferSpan span = BufferSpan(address, height, pitch);
  const int64_t line = pitch < 0 ? -pitch : pitch;
  if (height <= 0 || lineBytes <= 0)
    span.bytes = 0;
  else if (lineBytes < line)
    span.bytes -= line - lineBytes;
  LockViewTable& table = LockViews();
  std::lock_guard<std::mutex> lock(table.mutex);
  std::unique_ptr<LLiveViewList>& list = table.lists[image];
  if (!list) list = std::make_unique<LLiveViewList>();
  ReturnLiveView(context, span.start, span.bytes, owner, list.get());
}

void RevokeLockViews(MGLImageObject* image) {
  LockViewTable& table = LockViews();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.lists.find(image);
  if (found == table.lists.end()) return;
  found->second->RevokeAll();
  table.lists.erase(found);
}

size_t OpenLockViews(MGLImageObject* image) {
  LockViewTable& table = LockViews();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.lists.find(image);
  return found == table.lists.end() ? 0 : found->second->GetOpenCount();
}

}  // namespace ImageBinding

namespace {

// The table of a counted method: its count word (the argument after the
// table) read first and checked, then the table, then the count.
struct CountedTable {
  uint8_t* data = nullptr;
  uint32_t count = 0;
};
bool NextCountedTable(LContext& context, LNativeArguments& arguments, int64_t elementBytes, CountedTable& table) {
  const int32_t count = int32_t(arguments.PeekInt64(arguments.m_next + 1));
  table.data = arguments.NextPointer(RequireBytes(count, elementBytes));
  if (!table.data) {
    ThrowNull(context);
    return false;
  }
  arguments.NextInt32();
  table.count = uint32_t(count);
  return true;
}

// Methods of the shape "int flags -> boolean code 0".
template <int32_t (MGLImageObject::*Operation)(uint64_t)>
void FlagsOperation(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (!image) return;
  const uint32_t flags = uint32_t(arguments.NextInt32());
  ReturnBoolean(context, (image.object->*Operation)(flags) == 0);
}

// Methods of the shape "nothing -> long" over an unsigned engine count.
template <uint32_t (MGLImageObject::*Getter)()>
void CountGetter(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (image) ReturnInteger(context, (image.object->*Getter)());
}

// Methods of the shape "Pointer table, int count -> long": the engine
// fills a copy, and no more than the script's table holds goes back.
template <class Entry, uint32_t (MGLImageObject::*Getter)(Entry*, uint32_t)>
void TableGetter(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  CountedTable table;
  if (!image || !NextCountedTable(context, arguments, sizeof(Entry), table)) return;
  std::vector<Entry> entries(table.count);
  const uint32_t written = (image.object->*Getter)(entries.data(), table.count);
  std::memcpy(table.data, entries.data(), size_t(std::min(written, table.count)) * sizeof(Entry));
  ReturnInteger(context, written);
}

}  // namespace

void Quillon4_Image_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLImage>(arguments);
}

void Quillon4_Image_createImage(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (!image) return;
  const int32_t width = arguments.NextInt32();
  const int32_t height = arguments.NextInt32();
  const uint32_t format = uint32_t(arguments.NextInt32());
  const uint32_t depth = uint32_t(arguments.NextInt32());
  const uint64_t flags = uint64_t(arguments.NextInt64());
  const uint32_t frames = uint32_t(arguments.NextInt32());
  const int64_t duration = arguments.NextInt64();
  ReturnBoolean(context, image->CreateImage(width, height, format, depth, flags, frames, duration) == 0);
}

void Quillon4_Image_releaseBuffer(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (!image) return;
  // The views go before the memory they show.
  RevokeLockViews(image.object);
  image->ReleaseBuffer();
}

void Quillon4_Image_getBufferFlags(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (image) ReturnInteger(context, image->GetBufferFlags());
}

void Quillon4_Image_getFrameCount(LContext& context) { CountGetter<&MGLImageObject::GetFrameCount>(context); }

void Quillon4_Image_getSequenceLength(LContext& context) {
  CountGetter<&MGLImageObject::GetSequenceLength>(context);
}

void Quillon4_Image_getSequenceTable(LContext& context) { TableGetter<int32_t, &MGLImageObject::GetSequenceTable>(context); }

void Quillon4_Image_setSequenceTable(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  CountedTable table;
  if (!image || !NextCountedTable(context, arguments, 4, table)) return;
  std::vector<int32_t> entries(table.count);
  std::memcpy(entries.data(), table.data, size_t(table.count) * 4);
  image->SetSequenceTable(entries.data(), table.count);
}

void Quillon4_Image_getTotalTime(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (image) ReturnInteger(context, image->GetTotalTime());
}

void Quillon4_Image_setAnimationDuration(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (image) image->SetAnimationDuration(arguments.NextInt64());
}

void Quillon4_Image_frameFromMilliSec(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (image) ReturnInteger(context, image->FrameFromMilliSec(arguments.NextInt64()));
}

void Quillon4_Image_selectFrame(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (!image) return;
  const uint32_t frame = uint32_t(arguments.NextInt32());
  const int32_t side = arguments.NextInt32();
  ReturnBoolean(context, image->SelectFrame(frame, side) == 0);
}

void Quillon4_Image_getSelectedFrame(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (!image) return;
  const OptionalBytes side = NextOptionalPointer(arguments, 4);
  if (!side.ok) return ThrowNull(context);
  int32_t value = 0;
  const uint32_t frame = image->GetSelectedFrame(&value);
  if (side.data) std::memcpy(side.data, &value, 4);
  ReturnInteger(context, frame);
}

void Quillon4_Image_getImageInfo(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (!image) return;
  uint8_t* record = arguments.NextPointer(kInfoBytes);
  if (!record) return ThrowNull(context);
  MGLImageInfo info;
  const int32_t result = image->GetImageInfo(&info);
  std::memcpy(record, &info, kInfoBytes);
  ReturnBoolean(context, result == 0);
}

void Quillon4_Image_getImageSize(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (!image) return;
  const MGLSize size = image->GetImageSize();
  const int32_t words[2] = {size.w, size.h};
  ReturnCopy(context, words, sizeof words);
}

void Quillon4_Image_getImageWidth(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (image) ReturnInteger(context, uint32_t(image->GetWidth()));
}

void Quillon4_Image_getImageHeight(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (image) ReturnInteger(context, uint32_t(image->GetHeight()));
}

void Quillon4_Image_getImageFormat(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (image) ReturnInteger(context, image->GetImageFormat());
}

void Quillon4_Image_getPaletteTable(LContext& context) { TableGetter<uint32_t, &MGLImageObject::GetPaletteTable>(context); }

void Quillon4_Image_setPaletteTable(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  CountedTable table;
  if (!image || !NextCountedTable(context, arguments, 4, table)) return;
  std::vector<uint32_t> entries(table.count);
  std::memcpy(entries.data(), table.data, size_t(table.count) * 4);
  ReturnInteger(context, image->SetPaletteTable(entries.data(), table.count));
}

void Quillon4_Image_setImageOrigin(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (!image) return;
  const int32_t x = arguments.NextInt32();
  const int32_t y = arguments.NextInt32();
  image->SetImageOrigin(x, y);
}

void Quillon4_Image_lockBuffer(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (!image) return;
  uint8_t* record = arguments.NextPointer(kInfoBytes);
  if (!record) return ThrowNull(context);
  const int32_t mode = arguments.NextInt32();
  const OptionalRect area = NextImageRect(arguments);
  if (!area.ok) return ThrowNull(context);
  const MirelGL::MGLSize whole = image->GetImageSize();
  MGLImageInfo info;
  void* pixels = image->LockBuffer(&info, mode, area.rect);
  std::memcpy(record, &info, kInfoBytes);
  if (!pixels) return ReturnNull(context);
  // The lines actually locked: a rectangle's clipped to the image.
  int64_t height = info.height;
  if (area.rect) {
    const int64_t top = std::max<int64_t>(area.rect->y, 0);
    const int64_t bottom = std::min<int64_t>(int64_t(area.rect->y) + area.rect->h, whole.h);
    height = std::min<int64_t>(std::max<int64_t>(bottom - top, 0), info.height);
  }
  // The bytes of one line's pixels: packed depths round up to a byte.
  const int64_t lineBytes = info.depth < 8 ? (int64_t(info.width) * info.depth + 7) / 8
                                           : int64_t(info.width) * info.pitchPixel;
  ReturnLockView(context, image.object, pixels, height, info.pitchLine, lineBytes, OwnerOf(image));
}

void Quillon4_Image_flushBuffer(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (image) ReturnBoolean(context, image->FlushBuffer(arguments.NextInt32()) == 0);
}

void Quillon4_Image_unlockBuffer(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (!image) return;
  RevokeLockViews(image.object);
  ReturnBoolean(context, image->UnlockBuffer(arguments.NextInt32()) == 0);
}

void Quillon4_Image_normalizeFormat(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (!image) return;
  const uint32_t format = uint32_t(arguments.NextInt32());
  const uint32_t depth = uint32_t(arguments.NextInt32());
  const uint32_t flags = uint32_t(arguments.NextInt32());
  const int32_t width = arguments.NextInt32();
  const int32_t height = arguments.NextInt32();
  ReturnBoolean(context, image->NormalizeFormat(format, depth, flags, width, height) == 0);
}

void Quillon4_Image_normalizeToTexture(LContext& context) {
  FlagsOperation<&MGLImageObject::NormalizeToTexture>(context);
}

void Quillon4_Image_normalizeToMipmapTexture(LContext& context) {
  FlagsOperation<&MGLImageObject::NormalizeToMipmapTexture>(context);
}

void Quillon4_Image_normalizeToRenderTarget(LContext& context) {
  FlagsOperation<&MGLImageObject::NormalizeToRenderTarget>(context);
}

void Quillon4_Image_denormalizeForTexture(LContext& context) {
  FlagsOperation<&MGLImageObject::DenormalizeForTexture>(context);
}

void Quillon4_Image_newReference(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (!image) return;
  const OptionalRect clip = NextImageRect(arguments);
  if (!clip.ok) return ThrowNull(context);
  const uint32_t frame = uint32_t(arguments.NextInt32());
  const int32_t side = arguments.NextInt32();
  ReturnNewEngineObject(context, kImagePath, image->NewReference(clip.rect, frame, side));
}

void Quillon4_Image_newAnimationReference(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  CountedTable table;
  if (!image || !NextCountedTable(context, arguments, kRectBytes, table)) return;
  std::vector<MGLImageRect> rects(table.count);
  std::memcpy(rects.data(), table.data, size_t(table.count) * kRectBytes);
  MGLImageObject* reference = image->NewAnimationReference(rects.data(), table.count);
  // The engine puts each frame's place on the sheet into the table.
  std::memcpy(table.data, rects.data(), size_t(table.count) * kRectBytes);
  ReturnNewEngineObject(context, kImagePath, reference);
}

void Quillon4_Image_getReferenceRectOfAtlas(LContext& context) {
  LNativeArguments arguments(context);
  auto image = ResolveImage(arguments);
  if (!image) return;
  uint8_t* record = arguments.NextPointer(kRectBytes);
  if (!record) return ThrowNull(context);
  MGLImageRect rect;
  const int32_t result = image->GetReferenceRectOfAtlas(&rect, uint32_t(arguments.NextInt32()));
  std::memcpy(record, &rect, kRectBytes);
  ReturnBoolean(context, result == 0);
}

namespace {

// The atlas parameter record scripts pass: {flags, margin, minimum width,
// minimum height, maximum width, maximum height}, 32-bit each.
constexpr int64_t kAtlasParamBytes = 24;

bool AtlasSidesFit(const MGLImage::BuildAtlasParam& param) {
  auto fits = [](int32_t side, bool zeroAllowed) { return side <= MirelGL::kMaxTextureSide && (side > 0 || (zeroAllowed && side == 0)); };
  return fits(param.sizeAtlasMin.w, true) && fits(param.sizeAtlasMin.h, true) && fits(param.sizeAtlasMax.w, false) &&
         fits(param.sizeAtlasMax.h, false);
}

}  // namespace

void Quillon4_Image_buildAtlas(LContext& context) {
  LNativeArguments arguments(context);
  LPtr<LArrayObj> array = arguments.NextArray();
  if (!array) return ThrowNull(context);
  const int64_t elements = array->GetElementCount();
  // The images' references stay held for the call.
  std::vector<std::shared_ptr<LReference>> held;
  std::vector<MGLImageObject*> images;
  for (int64_t i = 0; i < elements; i++) {
    LPtr<LObject> element(array->GetElementAt(i));
    auto* native = dynamic_cast<LNativeObj*>(element.Ptr());
    if (!native) continue;
    std::shared_ptr<LReference> reference = ReferenceFrom(native->GetNativeObject());
    if (!reference) continue;
    images.push_back(reference->GetObjectAs<MGLImageObject>());
    held.push_back(std::move(reference));
  }
  const uint8_t* record = arguments.NextPointer(kAtlasParamBytes);
  if (!record) return ThrowNull(context);
  int32_t words[6];
  std::memcpy(words, record, sizeof words);
  MGLImage::BuildAtlasParam param;
  param.nFlags = words[0];
  param.nMargin = words[1];
  param.sizeAtlasMin = MGLSize(words[2], words[3]);
  param.sizeAtlasMax = MGLSize(words[4], words[5]);
  // The count word and the per-image entries: read, never written (the
  // engine's go to storage of the call's own).
  arguments.NextPointer(8);
  arguments.NextPointer(RequireBytes(elements, 8));
  if (!AtlasSidesFit(param) || images.empty()) return ReturnNull(context);
  // The engine lists every frame it packs, not every image: one entry per
  // frame of the images (an entry per image overran the list).
  uint64_t frames = 0;
  for (MGLImageObject* source : images)
    if (source) frames += source->GetFrameCount();
  if (frames > uint64_t(kMaxBindingBytes) / 4) return ReturnNull(context);
  uint32_t placed = 0;
  std::vector<uint32_t> indexes(std::max<uint64_t>(frames, 1));
  MGLImage* atlas = MGLImage::BuildAtlas(images.data(), uint32_t(images.size()), param, &placed, indexes.data());
  if (!atlas) return ReturnNull(context);
  ReturnNewEngineObject(context, kImagePath, atlas);
}

}  // namespace Vantor::Binding
