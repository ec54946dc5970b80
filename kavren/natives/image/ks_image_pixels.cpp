// "Image": the pixel operations on locked buffer records, the tone tables,
// "Image.BuildAtlasParam" and the atlas functions.
//
// Every operation locks this image with lockReadWrite and a source with
// lockRead, runs one primitive and unlocks both (source first) on every
// path; a primitive's failure is false, never an exception.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_filter.h"
#include "common/mirelgl/mgl_multi_image.h"
#include "common/mirelgl/mgl_pixel_convert.h"
#include "kavren/ks_native_object.h"
#include "kavren/natives/image/ks_image_classes.h"
#include "kavren/natives/ks_native_method.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLImage;
using MirelGL::MGLImageBuffer;
using MirelGL::MGLImageObject;
using MirelGL::MGLImageRect;

// Gives scripts the pixel operations on images, such as filling, copying, blending, tone filtering
// and rotating, and the building of atlases from several images. A pixel method reads its
// arguments and hands a lambda around one engine primitive to RunPrimitive, which locks the
// buffers, runs it and turns its code into a boolean. Clip rectangles pass through RectArgument
// first, so their edges fit in 32 bits. The functions that take an array of images use HeldImages
// to keep them held while the engine reads them. The Declare functions at the end add the tables
// to the class in separate steps.
KS_IMPLEMENT_OWNER_CLASS(KSImageClass::BuildAtlasParamClass, KSStructuredPointerClass,
                         "Kavren::KSImageClass::BuildAtlasParamClass")

namespace {

using Args = KSContext::SArgList;

const KSWrapperReceiver kImageReceiver = {u"Image", nullptr, nullptr};
// A tone table has one byte for each value a byte can take, 0 to 255.
constexpr uint32_t kToneBytes = 256;
// BuildAtlas copies the script's structure as raw bytes, so the engine's type must have exactly
// the size of the fields in kAtlasFields: two ints and two Sizes, 4 + 4 + 8 + 8 = 24.
static_assert(sizeof(MGLImage::BuildAtlasParam) == 24, "six 32-bit words");

// Static functions receive a bare argument array, while the method bodies already have `args`;
// wrapping the array lets both read arguments in the same way.
Args ArgsOf(KSObject** arguments, int32_t count) { return Args(arguments, static_cast<uint32_t>(count)); }

using ImageThis = KSWrapperThis<MGLImageObject, kImageReceiver>;

// Null means that no rectangle was given. Otherwise the result points at the caller's rect, which
// must outlive the primitive's run. An empty rectangle stays distinct from none, as it is passed
// as (0, 0, 0, 0). One with x = 2147483600 and w = 100 would end past the 32-bit range, so its
// width becomes 47.
const MGLImageRect* RectArgument(const Args& args, uint32_t index, MGLImageRect& rect) {
  if (!CopyRecordArgument(args, index, rect)) return nullptr;
  rect = SafeScriptRect(rect);
  return &rect;
}

// A lock of one image into a buffer record, released with its scope.
class LockedRecord {
 public:
  LockedRecord(MGLImageObject* image, int32_t mode) : m_image(image), m_mode(mode) {
    // The pixel pointer doubles as the sign that the lock is held: the destructor and Get both
    // test it. A null image is never locked.
    if (m_image) m_record.pixels = static_cast<uint8_t*>(m_image->LockBuffer(&m_record.info, mode, nullptr));
  }
  ~LockedRecord() {
    // A lock that failed must not be released, and the mode must be the one it was taken with,
    // because lock and unlock are matched by mode.
    if (m_record.pixels) m_image->UnlockBuffer(m_mode);
  }
  // A copy would release the same lock a second time.
  LockedRecord(const LockedRecord&) = delete;
  LockedRecord& operator=(const LockedRecord&) = delete;
  MGLImageBuffer* Get() { return m_record.pixels ? &m_record : nullptr; }

 private:
  MGLImageObject* m_image;
  int32_t m_mode;
  MGLImageBuffer m_record;
};

// One primitive over this image (read-write) and an optional source
// (read). The source is declared last so that it unlocks first.
template <class Primitive>
bool RunPrimitive(MGLImageObject* image, MGLImageObject* source, bool needsSource, Primitive primitive) {
  // A missing source, or a script value that was no image, fails here before anything is locked.
  if (needsSource && !source) return false;
  LockedRecord target(image, MGLImageObject::lockReadWrite);
  if (!target.Get()) return false;
  if (!needsSource) return primitive(target.Get(), nullptr) == 0;
  LockedRecord from(source, MGLImageObject::lockRead);
  // Leaving here still releases the lock on this image, through the destructor of target.
  if (!from.Get()) return false;
  // The primitive runs while the return value is computed, before the locals are destroyed, so
  // both locks are held throughout. Its code 0 means success.
  return primitive(target.Get(), from.Get()) == 0;
}

using PlacedPrimitive = int32_t (*)(MGLImageBuffer*, const MGLImageBuffer*, int32_t, int32_t, const MGLImageRect*);

// copyImage, blendImage, halfBlendImage, convertImage: (source, x, y, rect).
KSObject* PlacedOperation(KSContext* context, MGLImageObject* image, const Args& args, PlacedPrimitive primitive) {
  // The position applies to this image and the rectangle to the source, as the name rctSrc in the
  // signatures shows. For example, copyImage(src, 8, 4) without a rectangle ends as primitive(d,
  // s, 8, 4, nullptr).
  MGLImageObject* source = ImageOfValue(args.GetObject(0));
  const int32_t x = args.GetInteger(1, 0);
  const int32_t y = args.GetInteger(2, 0);
  MGLImageRect rect;
  const MGLImageRect* clip = RectArgument(args, 3, rect);
  return context->NewBoolean(RunPrimitive(image, source, true, [&](MGLImageBuffer* d, const MGLImageBuffer* s) {
    return primitive(d, s, x, y, clip);
  }));
}

KS_METHOD_BODY(FillImage, ImageThis, image) {
  // The colour is read as a signed integer and cast, so -1 becomes 0xFFFFFFFF. The primitive takes
  // its address, which stays valid because RunPrimitive finishes before this body returns.
  const auto argb = static_cast<uint32_t>(args.GetInteger(0, 0));
  MGLImageRect rect;
  const MGLImageRect* clip = RectArgument(args, 1, rect);
  return context->NewBoolean(RunPrimitive(image, nullptr, false, [&](MGLImageBuffer* d, const MGLImageBuffer*) {
    return MirelGL::mglFillImageBuffer(d, &argb, clip);
  }));
}
KS_METHOD_BODY(CopyImage, ImageThis, image) {
  return PlacedOperation(context, image, args, MirelGL::mglCopyImageBuffer);
}
KS_METHOD_BODY(BlendImage, ImageThis, image) {
  return PlacedOperation(context, image, args, MirelGL::mglBlendImageBuffer);
}
KS_METHOD_BODY(HalfBlendImage, ImageThis, image) {
  return PlacedOperation(context, image, args, MirelGL::mglHalfBlendImageBuffer);
}
KS_METHOD_BODY(ConvertImage, ImageThis, image) {
  return PlacedOperation(context, image, args, MirelGL::mglConvertImageBuffer);
}
KS_METHOD_BODY(MultiplyImageRGBAlpha, ImageThis, image) {
  return context->NewBoolean(RunPrimitive(image, nullptr, false, [](MGLImageBuffer* d, const MGLImageBuffer*) {
    return MirelGL::mglMultiplyImageRGBAlpha(d);
  }));
}
KS_METHOD_BODY(BlendWithAlphaChannel, ImageThis, image) {
  MGLImageObject* alpha = ImageOfValue(args.GetObject(0));
  // These fallbacks repeat the defaults in the method's signature in kPixelMethods, so the two
  // must change together.
  const int32_t coefficient = args.GetInteger(1, 0x100);
  const int32_t intercept = args.GetInteger(2, 0);
  const int32_t x = args.GetInteger(3, 0);
  const int32_t y = args.GetInteger(4, 0);
  MGLImageRect rect;
  const MGLImageRect* clip = RectArgument(args, 5, rect);
  return context->NewBoolean(RunPrimitive(image, alpha, true, [&](MGLImageBuffer* d, const MGLImageBuffer* s) {
    return MirelGL::mglBlendWithAlphaChannel(d, s, coefficient, intercept, x, y, clip);
  }));
}

// A tone table argument: none (absent, null, no typed array) passes no
// table; one that offers fewer than 256 bytes makes the call fail.
bool ToneArgument(const Args& args, uint32_t index, const uint8_t*& table) {
  uint32_t bytes = 0;
  table = nullptr;
  KSObject* value = args.GetObject(index);
  if (!value || !value->GetObject()) return true;
  uint8_t* data = args.GetBuffer(index, &bytes);
  // A null pointer with 0 bytes can come from a value that is no buffer or from a typed array
  // without data, and only the cast tells them apart. The first counts as no table; the second
  // goes on to the next line and makes the call fail.
  if (!data && bytes == 0 && !ks_cast<KSTypedArrayPointer>(value->GetObject())) return true;
  // Longer arrays are accepted: 300 bytes pass, 255 do not.
  if (!data || bytes < kToneBytes) return false;
  table = data;
  return true;
}

KS_METHOD_BODY(FilterToneTable, ImageThis, image) {
  const uint8_t* tables[4];
  // All four tables, in the order red, green, blue, alpha, are checked before any lock is taken,
  // so one short table refuses the call with the image untouched.
  for (uint32_t i = 0; i < 4; ++i)
    if (!ToneArgument(args, i, tables[i])) return context->NewBoolean(0);
  MGLImageRect rect;
  const MGLImageRect* clip = RectArgument(args, 4, rect);
  return context->NewBoolean(RunPrimitive(image, nullptr, false, [&](MGLImageBuffer* d, const MGLImageBuffer*) {
    return MirelGL::mglApplyToneImageFilter(d, clip, tables[0], tables[1], tables[2], tables[3]);
  }));
}
KS_METHOD_BODY(EnlargeHalfImage, ImageThis, image) {
  MGLImageObject* source = ImageOfValue(args.GetObject(0));
  return context->NewBoolean(RunPrimitive(image, source, true, [](MGLImageBuffer* d, const MGLImageBuffer* s) {
    return MirelGL::mglEnlargeHalfImageBuffer(d, s);
  }));
}
KS_METHOD_BODY(OrthogonalRotate, ImageThis, image) {
  MGLImageObject* source = ImageOfValue(args.GetObject(0));
  const int32_t angle = args.GetInteger(1, 0);
  return context->NewBoolean(RunPrimitive(image, source, true, [&](MGLImageBuffer* d, const MGLImageBuffer* s) {
    // The angle is not tested here; one that the primitive answers with a nonzero code gives
    // false.
    return MirelGL::mglOrthogonalRotateImageBuffer(d, s, angle);
  }));
}

// ---- Atlases ----------------------------------------------------------------

KS_METHOD_BODY(GetReferenceRectOfAtlas, ImageThis, image) {
  // The size asked for is the number of bytes the memcpy below writes, so the two must stay the
  // same.
  uint8_t* bytes = args.GetBufferPointer(0, sizeof(MGLImageRect));
  if (!bytes)
    return RaiseOnce(context, u"Image.getReferenceRectOfAtlas の引数が null です", u"NullPointerException");
  MGLImageRect rect;
  // Without a frame argument the fallback of -1 reaches the engine as 0xFFFFFFFF.
  MGLImageObject* atlas = image->GetAtlasImageObject(&rect, static_cast<uint32_t>(args.GetInteger(1, -1)));
  // A frame that is its own root answers with its own image: no atlas.
  MGLImageObject* inner = image;
  // Only an MGLImage has an inner image to compare with. For other image objects inner stays the
  // image itself, and the last test below repeats the one before it.
  if (auto* general = zsl_cast<MGLImage>(image)) inner = general->GetInnerImage();
  if (!atlas || atlas == image || atlas == inner) return nullptr;
  // The script's rectangle is written only once an atlas is known, so a null answer leaves it as
  // it was.
  std::memcpy(bytes, &rect, sizeof rect);
  return WrapEngineObject(context, atlas, u"Image");
}

// The images of a script array, in order (other elements skipped), each
// held and locked as a call's image argument is while this lives: another
// thread re-making or disposing one of them waits for the engine call that
// reads their pixels.
class HeldImages {
 public:
  // Works in three stages whose order matters: collect counted wrappers, put the hold on them, and
  // only then take the image pointers. A value that is no array has a count of 0 and leaves images
  // empty, which the callers test for.
  HeldImages(KSContext* context, const Args& args, uint32_t index) : m_pContext(context) {
    KSObject* value = args.GetObject(index);
    KSObject* array = value ? value->GetObject() : nullptr;
    const int64_t n = array ? array->GetElementCount() : 0;
    // The limit keeps the number of wrappers within the int32_t that the hold is given below.
    for (int64_t i = 0; i < n && i < INT32_MAX; ++i) {
      KSObject* element = array->GetElementAt(context, i);
      // The wrapper is taken with a count of its own, so the array element can be released at
      // once. That count is either kept in m_wrappers until the destructor or given back in the
      // else branch.
      KSObject* wrapper = KSObject::TakeReferredObject(element);
      context->ReleaseObject(element);
      if (ImageOfValue(wrapper))
        m_wrappers.push_back(wrapper);
      else
        context->ReleaseObject(wrapper);
    }
    // An exception left by reading an element is dropped, so an unreadable element does not fail
    // the whole call.
    if (context->HasException()) context->ClearException();
    m_pHold = std::make_unique<KSNativeCallHold>(context, nullptr, nullptr, m_wrappers.data(),
                                                 static_cast<int32_t>(m_wrappers.size()));
    // The images are looked up again now that the hold is in place, because another thread may
    // have disposed or re-made one since the first test. The list can therefore be shorter than
    // m_wrappers.
    for (KSObject* wrapper : m_wrappers)
      if (MGLImageObject* image = ImageOfValue(wrapper)) images.push_back(image);
  }
  ~HeldImages() {
    // The hold refers to the wrappers, so it must end before their counts are given back. Left to
    // member destruction, it would end only after this body.
    m_pHold.reset();
    for (KSObject* wrapper : m_wrappers) m_pContext->ReleaseObject(wrapper);
  }
  HeldImages(const HeldImages&) = delete;
  HeldImages& operator=(const HeldImages&) = delete;

  // Usable only while this object lives. The entries are not null, and an image listed twice in
  // the script array stands here twice.
  std::vector<MGLImageObject*> images;

 private:
  KSContext* m_pContext;
  std::vector<KSObject*> m_wrappers;  // counted
  std::unique_ptr<KSNativeCallHold> m_pHold;
};

// An image may have several frames, so this can exceed the number of images: frames of 1, 4 and 2
// give 7.
uint32_t FrameTotal(const std::vector<MGLImageObject*>& images) {
  uint64_t total = 0;
  for (MGLImageObject* image : images) total += image->GetFrameCount();
  return total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
}

KSObject* BuildAtlas(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  Args args = ArgsOf(arguments, count);
  const HeldImages held(context, args, 0);
  const std::vector<MGLImageObject*>& images = held.images;
  // An array without images answers null before the parameters are looked at, so a null param
  // raises only when there is something to build.
  if (images.empty()) return nullptr;
  MGLImage::BuildAtlasParam param;
  const uint8_t* bytes = args.GetBufferPointer(1, sizeof param);
  if (!bytes) return RaiseOnce(context, u"Image.buildAtlas の引数が null です", u"NullPointerException");
  // The engine works from this local copy and not from the script's memory.
  std::memcpy(static_cast<void*>(&param), bytes, sizeof param);
  MGLImage* atlas = MGLImage::BuildAtlas(images.data(), static_cast<uint32_t>(images.size()), param, nullptr, nullptr);
  // The atlas is new and has no other owner, hence the owning wrapper and not the WrapEngineObject
  // used for an existing atlas.
  return atlas ? NewOwningImage(context, atlas) : nullptr;
}

// The index list is sized by the frames (more frames than images may be
// placed); pUsedIndex receives its first n entries, n the image count, as
// far as the pointer has room.
KSObject* EstimateAtlasSize(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  Args args = ArgsOf(arguments, count);
  uint8_t* sizeBytes = args.GetBufferPointer(0, sizeof(MirelGL::MGLSize));
  const HeldImages held(context, args, 1);
  const std::vector<MGLImageObject*>& images = held.images;
  // Unlike buildAtlas, an array without images raises here, with the same text as a missing size.
  if (!sizeBytes || images.empty())
    return RaiseOnce(context, u"Image.estimateAtlasSize の引数が不正です", u"IllegalArgumentException");
  const bool pot = args.GetBoolean(2, false);
  const int32_t margin = args.GetInteger(3, 1);
  const int32_t limit = args.GetInteger(4, 0);
  std::vector<uint32_t> indexes(FrameTotal(images) + 1u, 0);
  MirelGL::MGLSize size;
  const uint32_t placed = MGLImage::EstimateAtlasSize(&size, images.data(), static_cast<uint32_t>(images.size()), pot,
                                                      margin, limit, indexes.data());
  // The size pointer may have moved during the engine call: read it again.
  sizeBytes = args.GetBufferPointer(0, sizeof size);
  // If the pointer is gone after the call, the size is not written, but the script still gets the
  // count.
  if (sizeBytes) std::memcpy(sizeBytes, &size, sizeof size);
  uint32_t room = 0;
  if (uint8_t* used = args.GetBuffer(5, &room)) {
    // Room is counted in bytes: with 5 images and 12 bytes, min(5, 12 / 4) copies 3 entries.
    const size_t n = std::min<size_t>(images.size(), room / sizeof(uint32_t));
    std::memcpy(used, indexes.data(), n * sizeof(uint32_t));
  }
  return context->NewInteger(static_cast<int64_t>(placed), 7);
}

KSObject* MakeToneFilter(KSContext* context, uintptr_t, KSObject*, KSObject** arguments, int32_t count) {
  Args args = ArgsOf(arguments, count);
  uint32_t bytes = 0;
  uint8_t* table = args.GetBuffer(0, &bytes);
  if (!table) return RaiseOnce(context, u"Image.makeToneFilter 引数が null です", u"NullPointerException");
  // A short table is left as it is: nothing is written past its data.
  if (bytes < kToneBytes) return nullptr;
  // The table is filled in place, and its 256 bytes meet the length that filterToneTable asks of
  // each table.
  MirelGL::mglMakeToneFilter(table, args.GetInteger(1, 0), args.GetInteger(2, 0));
  return nullptr;
}

// These fields describe the bytes that BuildAtlas copies whole, so their order and types must
// follow the engine's structure.
const KSNativeField kAtlasFields[] = {
    {u"nFlags", u"int"}, {u"nMargin", u"int"}, {u"sizeAtlasMin", u"Size"}, {u"sizeAtlasMax", u"Size"}};

const KSNativeMember kAtlasMethods[] = {
    {u"getReferenceRectOfAtlas", u"Image", u"Rect rectRef, int iFrame = -1",
     KSMethod<ImageThis, KSNoLock, GetReferenceRectOfAtlas>, 0},
};

// The bodies read arguments by position, so reordering parameters in a signature needs the same
// change in its body.
const KSNativeMember kPixelMethods[] = {
    {u"fillImage", u"boolean", u"int argb, Rect rect = null", KSMethod<ImageThis, KSNoLock, FillImage>, 0},
    {u"copyImage", u"boolean", u"Image imgSrc, int x = 0, int y = 0, Rect rctSrc = null",
     KSMethod<ImageThis, KSNoLock, CopyImage>, 0},
    {u"blendImage", u"boolean", u"Image imgSrc, int x = 0, int y = 0, Rect rctSrc = null",
     KSMethod<ImageThis, KSNoLock, BlendImage>, 0},
    {u"halfBlendImage", u"boolean", u"Image imgSrc, int x = 0, int y = 0, Rect rctSrc = null",
     KSMethod<ImageThis, KSNoLock, HalfBlendImage>, 0},
    {u"convertImage", u"boolean", u"Image imgSrc, int x = 0, int y = 0, Rect rctSrc = null",
     KSMethod<ImageThis, KSNoLock, ConvertImage>, 0},
    {u"multiplyImageRGBAlpha", u"boolean", u"", KSMethod<ImageThis, KSNoLock, MultiplyImageRGBAlpha>, 0},
    {u"blendWithAlphaChannel", u"boolean",
     u"Image imgAlpha, int fxCoefficient = 0x100, int fxIntercept = 0, int x = 0, int y = 0, Rect rctSrc = null",
     KSMethod<ImageThis, KSNoLock, BlendWithAlphaChannel>, 0},
    {u"filterToneTable", u"boolean",
     u"Uint8Pointer pRedTone, Uint8Pointer pGreenTone, Uint8Pointer pBlueTone, Uint8Pointer pAlphaTone, "
     u"Rect rect = null",
     KSMethod<ImageThis, KSNoLock, FilterToneTable>, 0},
    {u"enlargeHalfImage", u"boolean", u"Image imgSrc", KSMethod<ImageThis, KSNoLock, EnlargeHalfImage>, 0},
    {u"orthogonalRotate", u"boolean", u"Image imgSrc, int degAngle",
     KSMethod<ImageThis, KSNoLock, OrthogonalRotate>, 0},
};

// These rows name their functions directly, without the KSMethod receiver, because a static
// function has no image behind `this`.
const KSNativeMember kStaticFunctions[] = {
    {u"buildAtlas", u"Image", u"Image[] images, Image.BuildAtlasParam param", BuildAtlas, 0},
    {u"estimateAtlasSize", u"int",
     u"Size sizeEstimated, Image[] images, boolean flagMakePOT = false, int nMargin = 1, int nSizeLimit = 0, "
     u"Uint32Pointer pUsedIndex = null",
     EstimateAtlasSize, 0},
    {u"makeToneFilter", nullptr, u"Uint8Pointer pTone, int nValue, int nType", MakeToneFilter, 0},
};

}  // namespace

void KSImageClass::BuildAtlasParamClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kAtlasFields, RowCount(kAtlasFields));
}

// The tables sit in the unnamed namespace and cannot be seen elsewhere, so the class's definition
// reaches them through this function and the two after it.
void DeclareImageAtlasMethods(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors) {
  DeclareMethods(cls, context, errors, kAtlasMethods, RowCount(kAtlasMethods));
}
void DeclareImagePixelMethods(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors) {
  DeclareMethods(cls, context, errors, kPixelMethods, RowCount(kPixelMethods));
}
void DeclareImageStaticFunctions(KSClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors) {
  DeclareStaticFunctions(cls, context, errors, kStaticFunctions, RowCount(kStaticFunctions));
}

}  // namespace Kavren
