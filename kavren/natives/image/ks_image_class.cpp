// "Image": constants, "Image.BufferInfo", the constructor, frames and
// description, pixel buffer access, buffer creation and files.
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/mgl_smart_image.h"
#include "kavren/ks_array.h"
#include "kavren/ks_array_buffer.h"
#include "kavren/natives/image/ks_image_classes.h"
#include "kavren/natives/ks_2d_value_classes.h"
#include "kavren/natives/ks_engine_memory_views.h"
#include "kavren/natives/ks_native_method.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLImageInfo;
using MirelGL::MGLImageObject;
using MirelGL::MGLImageRect;

// Exposes engine images to scripts: each method body receives the MGLImageObject behind the script
// object, converts its arguments, calls the engine and wraps the result. Pixel memory is handed
// out as views that are tied to the image and tagged with the lock mode. Unlocking ends such
// views, and releasing or loading an image revokes them before the engine call, so that no view
// outlives its pixels. Engine status codes become booleans, with 0 meaning success. Small records
// cross the border as raw bytes, and DefineMembers registers nested classes, constants and the
// method tables.
KS_IMPLEMENT_OWNER_CLASS(KSImageClass, RGenericNativeObjectClass, "Kavren::KSImageClass")
KS_IMPLEMENT_OWNER_CLASS(KSImageClass::BufferInfoClass, KSStructuredPointerClass,
                         "Kavren::KSImageClass::BufferInfoClass")

namespace {

using Args = KSContext::SArgList;

const KSWrapperReceiver kImageReceiver = {u"Image", nullptr, nullptr};
// Scripts must offer at least this many bytes for an Image.BufferInfo argument, because the record
// is copied whole in both directions.
constexpr uint32_t kInfoBytes = sizeof(MGLImageInfo);
constexpr uint32_t kRectBytes = sizeof(MGLImageRect);

using ImageThis = KSWrapperThis<MGLImageObject, kImageReceiver>;

// Zero is the success code and gives true; other codes give false, so the script does not learn
// which error occurred.
KSObject* Boolean(KSContext* context, int32_t code) { return context->NewBoolean(code == 0 ? 1 : 0); }

// A Rect argument as 16 raw bytes, or null for none (or too short).
const MGLImageRect* RectArgument(const Args& args, uint32_t index, MGLImageRect& rect) {
  // The returned pointer is the caller's own rect, which must therefore stay alive for as long as
  // the result is used. Null means no clipping to the callers.
  if (!CopyRecordArgument(args, index, rect)) return nullptr;
  rect = SafeScriptRect(rect);
  return &rect;
}

// 32-bit entries as a new "int[]" of unsigned 64-bit integers.
KSObject* NewEntryArray(KSContext* context, const uint32_t* entries, uint32_t count) {
  // If the array cannot be made, the loop is skipped and null is returned.
  KSObject* made = context->NewArray(KSArray::kGrowableLimit, context->GetIntegerClass());
  auto* array = ks_cast<KSArray>(made);
  // Widening from an unsigned type keeps the value positive: a palette entry 0xFF000000 arrives as
  // 4278190080, not as a negative number.
  for (uint32_t i = 0; array && i < count; ++i) array->AppendInteger(context, static_cast<int64_t>(entries[i]));
  return made;
}

// The integer elements of an array argument (0 for null or non-numbers);
// false when the argument is absent or null.
bool ReadEntries(KSContext* context, const Args& args, uint32_t index, std::vector<uint32_t>& entries) {
  KSObject* value = args.GetObject(index);
  KSObject* array = value ? value->GetObject() : nullptr;
  if (!array) return false;
  // Appends to entries without clearing it, so callers pass an empty vector. An empty array is
  // valid and leaves the vector empty with a result of true.
  const int64_t n = array->GetElementCount();
  for (int64_t i = 0; i < n; ++i) {
    bool failed = false;
    const int64_t v = context->GetIntegerElement(array, i, 0, &failed);
    // Narrowing keeps the low 32 bits, so -1 and 4294967295 both become 0xFFFFFFFF. This lets
    // palette colours be given in signed or unsigned form, and negative sequence entries keep
    // their bit pattern.
    entries.push_back(failed ? 0u : static_cast<uint32_t>(v));
  }
  if (context->HasException()) context->ClearException();
  return true;
}

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  // The engine image is created only once the receiver has passed the check, so a rejected call
  // allocates nothing.
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"Image")) wrapper->SetNativeObject(new MirelGL::MGLImage);
  return nullptr;
}

// ---- Frames and description -------------------------------------------------

KS_METHOD_BODY(GetFrameCount, ImageThis, image) {
  return NewUnsigned32(context, image->GetFrameCount());
}
KS_METHOD_BODY(GetSequenceTable, ImageThis, image) {
  // An empty sequence skips the engine call and yields an empty array. Otherwise the smaller of
  // the reported count and the table size is used, so the copy never reads past the vector.
  const uint32_t n = image->GetSequenceLength();
  std::vector<int32_t> table(n, 0);
  const uint32_t got = n ? image->GetSequenceTable(table.data(), n) : 0;
  return NewEntryArray(context, reinterpret_cast<const uint32_t*>(table.data()), got < n ? got : n);
}
KS_METHOD_BODY(GetTotalTime, ImageThis, image) {
  return context->NewInteger(image->GetTotalTime(), 7);
}
KS_METHOD_BODY(FrameFromMilliSec, ImageThis, image) {
  return NewUnsigned32(context, image->FrameFromMilliSec(args.GetInteger64(0, 0)));
}
KS_METHOD_BODY(SelectFrame, ImageThis, image) {
  return Boolean(context, image->SelectFrame(static_cast<uint32_t>(args.GetInteger(0, 0)), args.GetInteger(1, 0)));
}
KS_METHOD_BODY(GetSelectedFrame, ImageThis, image) {
  // The side is a second result, stored in element 0 of the optional array. If that store fails,
  // the exception is dropped and the frame number is still returned.
  int32_t side = 0;
  const uint32_t frame = image->GetSelectedFrame(&side);
  KSObject* value = args.GetObject(0);
  if (KSObject* array = value ? value->GetObject() : nullptr) {
    context->SetIntegerElement(array, 0, side);
    if (context->HasException()) context->ClearException();
  }
  return NewUnsigned32(context, frame);
}
KS_METHOD_BODY(GetImageSize, ImageThis, image) {
  const MirelGL::MGLSize size = image->GetImageSize();
  return NewSizeValue(context, size.w, size.h);
}
KS_METHOD_BODY(GetImageInfo, ImageThis, image) {
  // A missing or too short record gives false before the engine is asked. The script's bytes are
  // overwritten only on success, so a failed call leaves them as they were.
  uint8_t* bytes = args.GetBufferPointer(0, kInfoBytes);
  if (!bytes) return context->NewBoolean(0);
  MGLImageInfo info;
  const int32_t code = image->GetImageInfo(&info);
  if (code == 0) std::memcpy(bytes, &info, kInfoBytes);
  return Boolean(context, code);
}
KS_METHOD_BODY(GetPaletteTable, ImageThis, image) {
  uint32_t table[256] = {};
  uint32_t got = image->GetPaletteTable(table, 256);
  // The count is capped at the local table's 256 entries, even if the engine reports more.
  return NewEntryArray(context, table, got < 256 ? got : 256);
}

// ---- Pixel buffer access ----------------------------------------------------

// The pixels as a revocable Uint8Pointer positioned at the first pixel.
// The view covers the locked lines from the lowest address to the end of
// the last pixel of the highest one: lines × |pitch| would run past the
// image by the part of a line right of a clipped rectangle.
KS_METHOD_BODY(LockBuffer, ImageThis, image) {
  // The record is checked before the lock is taken, so a bad argument cannot leave the image
  // locked.
  uint8_t* bytes = args.GetBufferPointer(0, kInfoBytes);
  if (!bytes) return nullptr;
  MGLImageRect rect;
  const MGLImageRect* clip = RectArgument(args, 2, rect);
  const int32_t mode = args.GetInteger(1, 0);
  MGLImageInfo info;
  // The record goes both ways: the script's values are passed to the engine, and what the engine
  // leaves in info is copied back, even when the lock fails.
  std::memcpy(static_cast<void*>(&info), bytes, kInfoBytes);
  auto* first = static_cast<uint8_t*>(image->LockBuffer(&info, mode, clip));
  std::memcpy(bytes, &info, kInfoBytes);
  if (!first) return nullptr;
  const int64_t lines = info.height > 0 ? info.height : 0;
  // The pitch is widened before it is negated, since the negative of the smallest 32-bit integer
  // does not fit in 32 bits. Both pitches may be negative, and the sizes below need magnitudes.
  const int64_t pitch = info.pitchLine < 0 ? -static_cast<int64_t>(info.pitchLine) : info.pitchLine;
  int64_t lineBytes = static_cast<int64_t>(info.width > 0 ? info.width : 0) *
                      (info.pitchPixel < 0 ? -static_cast<int64_t>(info.pitchPixel) : info.pitchPixel);
  // When the pixel size or width gives no usable line length, or one longer than the pitch, the
  // whole pitch is taken for the last line.
  if (lineBytes > pitch || lineBytes == 0) lineBytes = pitch;
  // For 10 lines of 100 pixels with pitchPixel 4 and pitchLine 512, lineBytes is 400 and length is
  // 9 × 512 + 400 = 5008, not 5120.
  const int64_t length = lines ? (lines - 1) * pitch + lineBytes : 0;
  // With a negative pitch the first pixel lies in the line at the highest address. With pitchLine
  // -512 in the example, position is 4608: the view starts 4608 bytes before first, and the
  // script's pointer starts at that offset within it.
  const int64_t position = info.pitchLine < 0 && lines ? (lines - 1) * pitch : 0;
  KSArrayBuffer* buffer = nullptr;
  // An empty area or one beyond INT32_MAX bytes gets no view and takes the unlock path below.
  if (length > 0 && length <= INT32_MAX) {
    // The tag records the lock mode, which is how UnlockBuffer later finds the views to end.
    buffer = KSEngineMemoryViews::NewView(context, image, ks_cast<KSNativeObject>(self->GetObject()), first - position,
                                          static_cast<uint32_t>(length), ImageLockTag(mode));
  }
  if (!buffer) {
    // The engine lock is already held here. Without a view the script would get null and have no
    // reason to unlock, so the lock is given back at once.
    image->UnlockBuffer(mode);
    return nullptr;
  }
  return context->NewTypedArrayPointer(buffer, 0, static_cast<uint32_t>(position), -1);
}
// Whether the engine still holds a lock of the image; false when it
// cannot tell, so that the views end with the unlock.
bool StillLocked(MGLImageObject* image) {
  // The lock count is available on a smart image only. The image itself is tried first, then the
  // object it refers to.
  auto* smart = zsl_cast<MirelGL::MGLSmartImage>(image);
  if (!smart) smart = zsl_cast<MirelGL::MGLSmartImage>(image->GetImageObject());
  return smart && smart->GetLockCount() > 0;
}

// Ends the engine lock, then the views of locks of that mode. The engine
// does not pair an unlock with the mode of its lock, so once no lock is
// left the views of every mode end too: a pixel block replaced while
// locked is let go here. A failed unlock (no such lock) changes nothing.
KS_METHOD_BODY(UnlockBuffer, ImageThis, image) {
  const int32_t mode = args.GetInteger(0, 0);
  // The engine is asked first because its answer decides whether views may be revoked at all;
  // revoking earlier would end valid views on a failed unlock.
  const int32_t code = image->UnlockBuffer(mode);
  if (code == 0) {
    KSEngineMemoryViews::RevokeViewsOf(image, ImageLockTag(mode));
    // Modes 0 to 3 cover every combination of lockRead (1) and lockWrite (2), so no tag for these
    // flags is missed.
    if (!StillLocked(image))
      for (int32_t other = 0; other < 4; ++other) KSEngineMemoryViews::RevokeViewsOf(image, ImageLockTag(other));
  }
  return Boolean(context, code);
}
KS_METHOD_BODY(NewReference, ImageThis, image) {
  MGLImageRect rect;
  const MGLImageRect* clip = nullptr;
  KSObject* value = args.GetObject(0);
  // Unlike lockBuffer, the rectangle is read by member name, so an object with x, y, w and h will
  // do, and a missing member counts as 0. A null argument leaves clip null.
  if (KSObject* r = value ? value->GetObject() : nullptr) {
    rect.x = static_cast<int32_t>(context->GetIntegerMember(r, u"x", 0, nullptr));
    rect.y = static_cast<int32_t>(context->GetIntegerMember(r, u"y", 0, nullptr));
    rect.w = static_cast<int32_t>(context->GetIntegerMember(r, u"w", 0, nullptr));
    rect.h = static_cast<int32_t>(context->GetIntegerMember(r, u"h", 0, nullptr));
    if (context->HasException()) context->ClearException();
    rect = SafeScriptRect(rect);
    // clip points at the local rect, which is declared outside this block so that it is still
    // alive for the NewReference call.
    clip = &rect;
  }
  // An omitted frame is -1, which the cast turns into 0xFFFFFFFF.
  MGLImageObject* made = image->NewReference(clip, static_cast<uint32_t>(args.GetInteger(1, -1)), args.GetInteger(2, 0));
  // NewOwningImage takes over the new reference and also deletes it if no wrapper can be made, so
  // nothing is to be freed here.
  return made ? NewOwningImage(context, made) : nullptr;
}
KS_METHOD_BODY(NormalizeFormat, ImageThis, image) {
  image->NormalizeFormat(static_cast<uint32_t>(args.GetInteger(0, 0)), static_cast<uint32_t>(args.GetInteger(1, 0)),
                         static_cast<uint32_t>(args.GetInteger(2, 0)), args.GetInteger(3, 0), args.GetInteger(4, 0));
  return nullptr;
}

// ---- Normalisation and buffer creation ----------------------------------------

KS_METHOD_BODY(NormalizeToTexture, ImageThis, image) {
  image->NormalizeToTexture(static_cast<uint64_t>(args.GetInteger64(0, 0)));
  return nullptr;
}
KS_METHOD_BODY(NormalizeToMipmapTexture, ImageThis, image) {
  image->NormalizeToMipmapTexture(static_cast<uint64_t>(args.GetInteger64(0, 0)));
  return nullptr;
}
KS_METHOD_BODY(NormalizeToRenderTarget, ImageThis, image) {
  image->NormalizeToRenderTarget(static_cast<uint64_t>(args.GetInteger64(0, 0)));
  return nullptr;
}
KS_METHOD_BODY(CreateBuffer, ImageThis, image) {
  MGLImageInfo info;
  const uint8_t* record = args.GetBufferPointer(0, kInfoBytes);
  // The record is copied to a local, so the engine works on its own info and not on script memory.
  if (record) std::memcpy(static_cast<void*>(&info), record, kInfoBytes);
  if (!record)
    return RaiseOnce(context, u"Image.createBuffer の引数が null です", u"NullPointerException");
  return Boolean(context, image->CreateBuffer(info, static_cast<uint64_t>(args.GetInteger64(1, 0)),
                                              static_cast<uint32_t>(args.GetInteger(2, 1)), args.GetInteger64(3, 0)));
}
KS_METHOD_BODY(CreateImage, ImageThis, image) {
  // The fallbacks repeat the defaults in the signature text of kBufferMethods, such as depth 32
  // and one frame. Change both together.
  return Boolean(context, image->CreateImage(args.GetInteger(0, 0), args.GetInteger(1, 0),
                                             static_cast<uint32_t>(args.GetInteger(2, 0)),
                                             static_cast<uint32_t>(args.GetInteger(3, 32)),
                                             static_cast<uint64_t>(args.GetInteger64(4, 0)),
                                             static_cast<uint32_t>(args.GetInteger(5, 1)), args.GetInteger64(6, 0)));
}
// A copy of the source's current buffer: palette, pixels under a lock
// that ends on every path, origin.
KS_METHOD_BODY(CreateCloneBuffer, ImageThis, image) {
  MGLImageObject* source = ImageOfValue(args.GetObject(0));
  if (!source) return RaiseOnce(context, u"createCloneBuffer に複製元 Image が指定されていません");
  const auto flags = static_cast<uint64_t>(args.GetInteger64(1, 0));
  uint32_t palette[256] = {};
  MirelGL::MGLImageBuffer record;
  // The palette is attached only if the source has entries. The record merely points at the local
  // table, so it must not be used after this method returns.
  if (source->GetPaletteTable(palette, 256) != 0) record.palette = palette;
  record.pixels = static_cast<uint8_t*>(source->LockBuffer(&record.info, MGLImageObject::lockReadWrite, nullptr));
  // No unlock is due on this path, because the lock was not obtained.
  if (!record.pixels) return context->NewBoolean(0);
  // Cloning an image onto itself is refused: code 1 becomes false. Otherwise the engine would be
  // replacing the buffer whose locked pixels it is reading.
  const int32_t code = source == image ? 1 : image->CreateImageFrom(&record, flags);
  // The record points straight into the source's pixels, so the lock has to last until
  // CreateImageFrom is done.
  source->UnlockBuffer(MGLImageObject::lockReadWrite);
  return Boolean(context, code);
}
KS_METHOD_BODY(ReleaseBuffer, ImageThis, image) {
  // Called without a tag, so views are ended whatever their lock mode. It must come before the
  // release, after which the views would point at freed pixels.
  KSEngineMemoryViews::RevokeViewsOf(image);
  image->ReleaseBuffer();
  return nullptr;
}
KS_METHOD_BODY(GetBufferFlags, ImageThis, image) {
  return context->NewInteger(static_cast<int64_t>(image->GetBufferFlags()), 7);
}
KS_METHOD_BODY(SetPaletteTable, ImageThis, image) {
  std::vector<uint32_t> entries;
  if (!ReadEntries(context, args, 0, entries)) return RaiseOnce(context, u"Image.setPaletteTable の引数が null です");
  // An empty array is passed on as a null pointer with count 0; a null argument has already raised
  // an exception above.
  image->SetPaletteTable(entries.empty() ? nullptr : entries.data(), static_cast<uint32_t>(entries.size()));
  return nullptr;
}
KS_METHOD_BODY(SetSequenceTable, ImageThis, image) {
  std::vector<uint32_t> entries;
  if (!ReadEntries(context, args, 0, entries)) return RaiseOnce(context, u"Image.setSequenceTable の引数が null です");
  // The entries were collected as unsigned 32-bit values, and reading the same bits as signed
  // restores negative ones: 0xFFFFFFFF is -1 again.
  image->SetSequenceTable(entries.empty() ? nullptr : reinterpret_cast<const int32_t*>(entries.data()),
                          static_cast<uint32_t>(entries.size()));
  return nullptr;
}
KS_METHOD_BODY(SetImageOrigin, ImageThis, image) {
  image->SetImageOrigin(args.GetInteger(0, 0), args.GetInteger(1, 0));
  return nullptr;
}
KS_METHOD_BODY(SetAnimationDuration, ImageThis, image) {
  image->SetAnimationDuration(static_cast<int64_t>(args.GetInteger(0, 0)));
  return nullptr;
}

// ---- Files ------------------------------------------------------------------

// A string argument, or null for none or an empty text.
const char16_t* TextArgument(const Args& args, uint32_t index, MSystem::SString& text) {
  // The result points into text, so the caller's string must outlive its use. That is why the
  // callers declare their strings before the engine call.
  args.GetString(text, index, u"");
  const char16_t* s = text.GetString();
  return s && *s ? s : nullptr;
}
MSystem::SFileInterface* FileArgument(const Args& args, uint32_t index) {
  MSystem::SObject* object = args.GetNativeObject(index);
  // Null both for a missing argument and for a native object that lacks the file interface, so the
  // callers need a single test.
  return dynamic_cast<MSystem::SFileInterface*>(object);
}

KS_METHOD_BODY(LoadImage, ImageThis, image) {
  MSystem::SString path, mime;
  // Views end before loading, since a load can replace the pixels under them. They stay revoked
  // even if the load then fails.
  KSEngineMemoryViews::RevokeViewsOf(image);
  // A missing path is passed as empty text, whereas a missing MIME type is passed as null.
  return Boolean(context, image->LoadImage(TextArgument(args, 0, path) ? path.GetString() : u"",
                                           TextArgument(args, 1, mime), 0));
}
KS_METHOD_BODY(ReadImage, ImageThis, image) {
  MSystem::SFileInterface* file = FileArgument(args, 0);
  // This check precedes the revocation, so a call with a wrong argument leaves existing views
  // usable.
  if (!file) return RaiseOnce(context, u"Image.readImage の引数が null です");
  MSystem::SString mime;
  KSEngineMemoryViews::RevokeViewsOf(image);
  return Boolean(context, image->ReadImage(file, TextArgument(args, 1, mime), 0));
}
KS_METHOD_BODY(SaveImage, ImageThis, image) {
  MSystem::SString path, mime;
  // The fallback quality of 256 equals the 0x100 in the declared signature.
  const MirelGL::MGLImageEncodeParam param = {1, static_cast<uint32_t>(args.GetInteger(2, 256))};
  return Boolean(context, image->SaveImage(TextArgument(args, 0, path) ? path.GetString() : u"",
                                           TextArgument(args, 1, mime), &param));
}
KS_METHOD_BODY(WriteImage, ImageThis, image) {
  MSystem::SFileInterface* file = FileArgument(args, 0);
  if (!file) return RaiseOnce(context, u"Image.writeImage の引数が null です");
  MSystem::SString mime;
  const MirelGL::MGLImageEncodeParam param = {1, static_cast<uint32_t>(args.GetInteger(2, 256))};
  // Writing to an open file goes through the encoder manager with the image as an argument, while
  // saveImage calls the image's own method with a path.
  return Boolean(context, MirelGL::MGLImageEncoderManager::WriteImage(file, image, TextArgument(args, 1, mime), &param));
}

// Several values are combinations of others and must follow them. formatARGB is formatFlagAlpha
// plus formatRGB, and formatDepth 0x12005 is formatFlagDepth 0x10000 plus formatZ 0x2005. Applying
// formatTypeMask to formatDepth gives formatZ back.
const KSNativeConstant kConstants[] = {
    {u"stereoBoth", -1},
    {u"stereoRight", 0},
    {u"stereoLeft", 1},
    {u"formatDefaultRGBA", 0},
    {u"formatRGB", 1},
    {u"formatGray", 2},
    {u"formatBGR", 3},
    {u"formatYUV", 4},
    {u"formatHSB", 6},
    {u"formatZ", 0x2005},
    {u"formatDepth", 0x12005},
    {u"formatARGB", 0x4000001},
    {u"formatABGR", 0x4000003},
    {u"formatTypeMask", 0xFFFF},
    {u"formatFlagDepth", 0x10000},
    {u"formatFlagPalette", 0x1000000},
    {u"formatFlagClipping", 0x2000000},
    {u"formatFlagAlpha", 0x4000000},
    {u"formatFlagNoProductOfAlpha", 0x8000000},
    {u"formatFlagSideBySide", 0x10000000},
    {u"lockRead", 1},
    {u"lockWrite", 2},
    {u"lockReadWrite", 3},
    {u"bufferNoWritable", 1},
    {u"bufferNoReadable", 2},
    {u"bufferNonPowerOf2", 8},
    {u"bufferForTexture", 0x10},
    {u"bufferForMipmapTexture", 0x20},
    {u"bufferForRenderTarget", 0x40},
    {u"bufferCubeMapTexture", 0x80},
    {u"bufferDeviceRenderBuffer", 0x200},
    {u"bufferMultisample", 0x400},
    {u"bufferCompressedTexture", 0x800},
    {u"bufferTexture3D", 0x1000},
    {u"bufferSampleNoSmooth", 0x10000},
    {u"bufferSampleTiling", 0x20000},
    {u"bufferOnMemory", 0},
    {u"bufferOnDeviceOnly", 0x100},
    {u"normalizeFormatMergeAnimation", 1},
    {u"normalizeFormatCastSize", 2},
    {u"normalizeFormatCastSizeBottom", 4},
    {u"atlasFlagExpandPOT", 1},
    {u"toneBrightness", 0},
    {u"toneMultiple", 1},
    {u"toneAdditional", 2},
    {u"toneOffsetMultiple", 3},
    {u"toneGamma", 4},
};

// The order and types have to match MGLImageInfo, because the methods copy the record as bytes and
// do not go through these names. A field added or moved here alone would shift those after it.
const KSNativeField kInfoFields[] = {
    {u"format", u"int"},     {u"depth", u"int"},      {u"width", u"int"},
    {u"height", u"int"},     {u"ptOrigin", u"Point"}, {u"colorClip", u"int"},
    {u"pitchPixel", u"int"}, {u"pitchLine", u"int"},  {u"reserved", u"int"},
};

const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};

// The signature text gives scripts their parameter types and defaults, while the bodies fetch
// arguments by position. Reordering parameters here means changing the indices in the body as
// well.
const KSNativeMember kMethods[] = {
    {u"getFrameCount", u"int", u"", KSMethod<ImageThis, KSNoLock, GetFrameCount>, kMemberConst},
    {u"getSequenceTable", u"int[]", u"", KSMethod<ImageThis, KSNoLock, GetSequenceTable>, kMemberConst},
    {u"getTotalTime", u"long", u"", KSMethod<ImageThis, KSNoLock, GetTotalTime>, kMemberConst},
    {u"frameFromMilliSec", u"int", u"long msec", KSMethod<ImageThis, KSNoLock, FrameFromMilliSec>, kMemberConst},
    {u"selectFrame", u"boolean", u"int iFrame, int iSide = Image.stereoRight",
     KSMethod<ImageThis, KSNoLock, SelectFrame>, 0},
    {u"getSelectedFrame", u"int", u"int[] side = null", KSMethod<ImageThis, KSNoLock, GetSelectedFrame>, kMemberConst},
    {u"getImageSize", u"Size", u"", KSMethod<ImageThis, KSNoLock, GetImageSize>, kMemberConst},
    {u"getImageInfo", u"boolean", u"Image.BufferInfo imginf",
     KSMethod<ImageThis, KSNoLock, GetImageInfo>, kMemberConst},
    {u"getPaletteTable", u"int[]", u"", KSMethod<ImageThis, KSNoLock, GetPaletteTable>, kMemberConst},
    {u"lockBuffer", u"Uint8Pointer", u"Image.BufferInfo imginf, int flags = Image.lockReadWrite, Rect rect = null",
     KSMethod<ImageThis, KSNoLock, LockBuffer>, 0},
    {u"unlockBuffer", u"boolean", u"int flags = Image.lockReadWrite", KSMethod<ImageThis, KSNoLock, UnlockBuffer>, 0},
    {u"newReference", u"Image", u"Rect rectClip = null, int iFrame = -1, int iSide = Image.stereoRight",
     KSMethod<ImageThis, KSNoLock, NewReference>,
     0},
    {u"normalizeFormat", nullptr, u"int format = 0, int depth = 0, int flags = 0, int width = 0, int height = 0",
     KSMethod<ImageThis, KSNoLock, NormalizeFormat>, 0},
};

// readImage is listed twice with different stream types but one body, since FileArgument asks the
// native object for the file interface and not for a script class.
const KSNativeMember kBufferMethods[] = {
    {u"normalizeToTexture", nullptr, u"int nFlags = 0", KSMethod<ImageThis, KSNoLock, NormalizeToTexture>, 0},
    {u"normalizeToMipmapTexture", nullptr, u"int nFlags = 0",
     KSMethod<ImageThis, KSNoLock, NormalizeToMipmapTexture>, 0},
    {u"normalizeToRenderTarget", nullptr, u"int nFlags = 0", KSMethod<ImageThis, KSNoLock, NormalizeToRenderTarget>, 0},
    {u"createBuffer", u"boolean",
     u"Image.BufferInfo imginf, long nFlags = Image.bufferOnMemory, int countFrame = 1, long msecLong = 0",
     KSMethod<ImageThis, KSNoLock, CreateBuffer>, 0},
    {u"createImage", u"boolean",
     u"int width, int height, int format = Image.formatDefaultRGBA, int depth = 32, "
     u"long nFlags = Image.bufferOnMemory, int countFrame = 1, long msecLong = 0",
     KSMethod<ImageThis, KSNoLock, CreateImage>, 0},
    {u"createCloneBuffer", u"boolean", u"Image src, long nFlags = Image.bufferOnMemory",
     KSMethod<ImageThis, KSNoLock, CreateCloneBuffer>, 0},
    {u"releaseBuffer", nullptr, u"", KSMethod<ImageThis, KSNoLock, ReleaseBuffer>, 0},
    {u"getBufferFlags", u"long", u"", KSMethod<ImageThis, KSNoLock, GetBufferFlags>, kMemberConst},
    {u"setPaletteTable", nullptr, u"int[] palette", KSMethod<ImageThis, KSNoLock, SetPaletteTable>, 0},
    {u"setSequenceTable", nullptr, u"int[] seq", KSMethod<ImageThis, KSNoLock, SetSequenceTable>, 0},
    {u"setImageOrigin", nullptr, u"int x, int y", KSMethod<ImageThis, KSNoLock, SetImageOrigin>, 0},
    {u"setAnimationDuration", nullptr, u"int duration", KSMethod<ImageThis, KSNoLock, SetAnimationDuration>, 0},
    {u"loadImage", u"boolean", u"String file, String mime = null", KSMethod<ImageThis, KSNoLock, LoadImage>, 0},
    {u"readImage", u"boolean", u"InputStream is, String mime = null", KSMethod<ImageThis, KSNoLock, ReadImage>, 0},
    {u"readImage", u"boolean", u"RandomAccessFile file, String mime = null",
     KSMethod<ImageThis, KSNoLock, ReadImage>, 0},
    {u"saveImage", u"boolean", u"String file, String mime = null, int quality = 0x100",
     KSMethod<ImageThis, KSNoLock, SaveImage>, kMemberConst},
    {u"writeImage", u"boolean", u"RandomAccessFile file, String mime = null, int quality = 0x100",
     KSMethod<ImageThis, KSNoLock, WriteImage>,
     kMemberConst},
};

}  // namespace

// Null for a value without a native object, and also for one whose native object is of another
// kind. Callers can thus use it as a type test.
MGLImageObject* ImageOfValue(KSObject* value) {
  MSystem::SObject* object = KSNativeObject::GetNativeObjectOf(value);
  return object ? static_cast<MGLImageObject*>(object->DynamicCast(&MGLImageObject::m_RuntimeClass)) : nullptr;
}

// Takes ownership of image on every path. When the context is null or the Image class cannot be
// found, the image is deleted here, so a caller must not touch it after a null result.
KSObject* NewOwningImage(KSContext* context, MGLImageObject* image) {
  KSClass* cls = context ? context->GetClassByPath(u"Image") : nullptr;
  if (!cls) {
    delete image;
    return nullptr;
  }
  auto* wrapper = new KSNativeObject(nullptr, cls);
  wrapper->SetNativeObject(image);
  return wrapper;
}

void KSImageClass::BufferInfoClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kInfoFields, RowCount(kInfoFields));
}

void KSImageClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  // The nested classes and constants are declared ahead of the methods, whose signature texts
  // refer to names such as Image.BufferInfo and Image.lockReadWrite.
  DeclareNestedClass(this, context, new BufferInfoClass(GetClass(), u"BufferInfo"));
  DeclareNestedClass(this, context, new BuildAtlasParamClass(GetClass(), u"BuildAtlasParam"));
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethods, RowCount(kMethods));
  DeclareImageAtlasMethods(this, context, &tracer);
  DeclareMethods(this, context, &tracer, kBufferMethods, RowCount(kBufferMethods));
  DeclareImagePixelMethods(this, context, &tracer);
  DeclareImageStaticFunctions(this, context, &tracer);
}

}  // namespace Kavren
