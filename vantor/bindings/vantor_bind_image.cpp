// Image, first half: the buffer, its frames, locks and references.
//
// The generated openings (quillon4_Image.h) resolve the receiver to an
// MGLImageObject (else NullPointerException, nothing called) and take its
// call gate, keyed by the engine image (the engine image does not
// serialise calls, and creating or releasing its buffer frees what another
// thread's call is reading); the Kavren natives run an image's calls one
// at a time the same way. Counted tables take their count from the word
// after the table, checked by RequireBytes before the table is read, so a
// count larger than the Pointer raises instead of writing: those methods,
// and those with an optional Pointer, read their own arguments. The
// engine's 32-bit unsigned results reach scripts zero-extended (a frame of
// -1 reads 4294967295).
#include <mutex>
#include <unordered_map>
#include <vector>

#include "vantor/bindings/vantor_bind_image.h"
#include "common/mirelgl/mgl_input_limits.h"
#include "vantor/vantor_array_obj.h"

#include "openings/quillon4_Image.h"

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

// Methods of the shape "Pointer table, int count -> long": the engine
// fills a copy, and no more than the script's table holds goes back.
template <class Entry, uint32_t (MGLImageObject::*Getter)(Entry*, uint32_t)>
void TableGetter(LContext& context, MGLImageObject& image, LNativeArguments& arguments) {
  CountedTable table;
  if (!NextCountedTable(context, arguments, sizeof(Entry), table)) return;
  std::vector<Entry> entries(table.count);
  const uint32_t written = (image.*Getter)(entries.data(), table.count);
  std::memcpy(table.data, entries.data(), size_t(std::min(written, table.count)) * sizeof(Entry));
  ReturnInteger(context, written);
}

}  // namespace

void Quillon4_Image_init(LContext& context) {
  LNativeArguments arguments(context);
  ConstructThis<MGLImage>(arguments);
}

namespace ImageBody {

bool createImage(LContext&, Self& image, int32_t width, int32_t height, int32_t format, int32_t depth, int64_t flags,
                 int32_t frames, int64_t duration) {
  return image.CreateImage(width, height, uint32_t(format), uint32_t(depth), uint64_t(flags), uint32_t(frames),
                           duration) == 0;
}

void releaseBuffer(LContext&, Self& image) {
  // The views go before the memory they show.
  RevokeLockViews(&image);
  image.ReleaseBuffer();
}

int64_t getBufferFlags(LContext&, Self& image) { return int64_t(image.GetBufferFlags()); }

int64_t getFrameCount(LContext&, Self& image) { return image.GetFrameCount(); }

int64_t getSequenceLength(LContext&, Self& image) { return image.GetSequenceLength(); }

// Hand (and the other counted tables): the count is read before its table.
void getSequenceTable(LContext& context, Self& image, LNativeArguments& arguments) {
  TableGetter<int32_t, &MGLImageObject::GetSequenceTable>(context, image, arguments);
}

void setSequenceTable(LContext& context, Self& image, LNativeArguments& arguments) {
  CountedTable table;
  if (!NextCountedTable(context, arguments, 4, table)) return;
  std::vector<int32_t> entries(table.count);
  std::memcpy(entries.data(), table.data, size_t(table.count) * 4);
  image.SetSequenceTable(entries.data(), table.count);
}

int64_t getTotalTime(LContext&, Self& image) { return image.GetTotalTime(); }

void setAnimationDuration(LContext&, Self& image, int64_t duration) { image.SetAnimationDuration(duration); }

int64_t frameFromMilliSec(LContext&, Self& image, int64_t time) { return image.FrameFromMilliSec(time); }

bool selectFrame(LContext&, Self& image, int32_t frame, int32_t side) {
  return image.SelectFrame(uint32_t(frame), side) == 0;
}

// Hand: the side's Pointer may be null.
void getSelectedFrame(LContext& context, Self& image, LNativeArguments& arguments) {
  const OptionalBytes side = NextOptionalPointer(arguments, 4);
  if (!side.ok) return ThrowNull(context);
  int32_t value = 0;
  const uint32_t frame = image.GetSelectedFrame(&value);
  if (side.data) std::memcpy(side.data, &value, 4);
  ReturnInteger(context, frame);
}

bool getImageInfo(LContext&, Self& image, uint8_t* info) {
  MGLImageInfo record;
  const int32_t result = image.GetImageInfo(&record);
  std::memcpy(info, &record, kInfoBytes);
  return result == 0;
}

void getImageSize(LContext& context, Self& image) {
  const MGLSize size = image.GetImageSize();
  const int32_t words[2] = {size.w, size.h};
  ReturnCopy(context, words, sizeof words);
}

int64_t getImageWidth(LContext&, Self& image) { return uint32_t(image.GetWidth()); }

int64_t getImageHeight(LContext&, Self& image) { return uint32_t(image.GetHeight()); }

int64_t getImageFormat(LContext&, Self& image) { return image.GetImageFormat(); }

void getPaletteTable(LContext& context, Self& image, LNativeArguments& arguments) {
  TableGetter<uint32_t, &MGLImageObject::GetPaletteTable>(context, image, arguments);
}

void setPaletteTable(LContext& context, Self& image, LNativeArguments& arguments) {
  CountedTable table;
  if (!NextCountedTable(context, arguments, 4, table)) return;
  std::vector<uint32_t> entries(table.count);
  std::memcpy(entries.data(), table.data, size_t(table.count) * 4);
  ReturnInteger(context, image.SetPaletteTable(entries.data(), table.count));
}

void setImageOrigin(LContext&, Self& image, int32_t x, int32_t y) { image.SetImageOrigin(x, y); }

// Hand: the rectangle may be null; the view keeps the receiver's owner.
void lockBuffer(LContext& context, Self& image, LNativeArguments& arguments) {
  uint8_t* record = arguments.NextPointer(kInfoBytes);
  if (!record) return ThrowNull(context);
  const int32_t mode = arguments.NextInt32();
  const OptionalRect area = NextImageRect(arguments);
  if (!area.ok) return ThrowNull(context);
  const MirelGL::MGLSize whole = image.GetImageSize();
  MGLImageInfo info;
  void* pixels = image.LockBuffer(&info, mode, area.rect);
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
  ReturnLockView(context, &image, pixels, height, info.pitchLine, lineBytes, ReceiverOwner(arguments));
}

bool flushBuffer(LContext&, Self& image, int32_t flags) { return image.FlushBuffer(flags) == 0; }

bool unlockBuffer(LContext&, Self& image, int32_t flags) {
  RevokeLockViews(&image);
  return image.UnlockBuffer(flags) == 0;
}

bool normalizeFormat(LContext&, Self& image, int32_t format, int32_t depth, int32_t flags, int32_t width,
                     int32_t height) {
  return image.NormalizeFormat(uint32_t(format), uint32_t(depth), uint32_t(flags), width, height) == 0;
}

// The flags of the normalisers are a 32-bit word widened without sign.
bool normalizeToTexture(LContext&, Self& image, int32_t flags) { return image.NormalizeToTexture(uint32_t(flags)) == 0; }

bool normalizeToMipmapTexture(LContext&, Self& image, int32_t flags) {
  return image.NormalizeToMipmapTexture(uint32_t(flags)) == 0;
}

bool normalizeToRenderTarget(LContext&, Self& image, int32_t flags) {
  return image.NormalizeToRenderTarget(uint32_t(flags)) == 0;
}

bool denormalizeForTexture(LContext&, Self& image, int32_t flags) {
  return image.DenormalizeForTexture(uint32_t(flags)) == 0;
}

// Hand: the clip rectangle may be null.
void newReference(LContext& context, Self& image, LNativeArguments& arguments) {
  const OptionalRect clip = NextImageRect(arguments);
  if (!clip.ok) return ThrowNull(context);
  const uint32_t frame = uint32_t(arguments.NextInt32());
  const int32_t side = arguments.NextInt32();
  ReturnNewEngineObject(context, kImagePath, image.NewReference(clip.rect, frame, side));
}

void newAnimationReference(LContext& context, Self& image, LNativeArguments& arguments) {
  CountedTable table;
  if (!NextCountedTable(context, arguments, kRectBytes, table)) return;
  std::vector<MGLImageRect> rects(table.count);
  std::memcpy(rects.data(), table.data, size_t(table.count) * kRectBytes);
  MGLImageObject* reference = image.NewAnimationReference(rects.data(), table.count);
  // The engine puts each frame's place on the sheet into the table.
  std::memcpy(table.data, rects.data(), size_t(table.count) * kRectBytes);
  ReturnNewEngineObject(context, kImagePath, reference);
}

bool getReferenceRectOfAtlas(LContext&, Self& image, uint8_t* rectangle, int32_t frame) {
  MGLImageRect rect;
  const int32_t result = image.GetReferenceRectOfAtlas(&rect, uint32_t(frame));
  std::memcpy(rectangle, &rect, kRectBytes);
  return result == 0;
}

}  // namespace ImageBody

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
  // The engine reads every image's frames and points each at the atlas:
  // under all their call gates, the images resolved again once they are
  // held (one that died meanwhile is left out).
  std::vector<const void*> keys;
  for (const std::shared_ptr<LReference>& reference : held) keys.push_back(CallGate::KeyOf(reference->GetTarget()));
  const CallGates gates(std::move(keys));
  if (gates.Refused()) return ThrowWaitRing(context);
  images.clear();
  for (const std::shared_ptr<LReference>& reference : held)
    if (MGLImageObject* image = reference->GetObjectAs<MGLImageObject>()) images.push_back(image);
  if (images.empty()) return ReturnNull(context);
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
