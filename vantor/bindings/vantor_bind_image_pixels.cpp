// Image, second half: files, pixels, whole-image operations, shapes and
// the tone-table makers.
//
// Their openings are Image's (vantor_bind_image.cpp includes them; the
// bodies here are declared there): the receiver checked and its call
// gate held. The methods with a source image open without the gate and
// take it in their bodies, the source's beside it (CallGate::Also, which
// backs off rather than wait for a pair taken the other way round), so
// another thread's releaseBuffer on either waits.
//
// File arguments are the script's own file objects, served to the engine
// for the one call by an SVantorFile on the stack. The locked-pair methods
// lock this image read-write and the source read-only, and a source that
// is this image once: a second lock of the same image is the engine's to
// refuse, which would make "blend an image with itself" fail.
#include <cmath>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_image_encoder.h"
#include "common/mirelgl/mgl_image_filter.h"
#include "vantor/bindings/vantor_bind_file_argument.h"
#include "vantor/bindings/vantor_bind_image.h"
#include "vantor/vantor_engine_file.h"

namespace Vantor::Binding {

using namespace ImageBinding;
using MirelGL::MGLImageBuffer;
using MirelGL::MGLImageBufferLock;

namespace {

constexpr int64_t kToneBytes = 256;
constexpr int64_t kEncodeParamBytes = 8;
constexpr int64_t kPointBytes = 8;
static_assert(sizeof(MirelGL::MGLImageEncodeParam) == kEncodeParamBytes);
static_assert(sizeof(MirelGL::S2DFloatVector) == kPointBytes);

// A mime type argument: null for an empty text, so that the engine
// chooses.
struct MimeType {
  LString text;
  const char16_t* Get() const { return text.empty() ? nullptr : text.c_str(); }
};

// The optional encoder parameters {flags, quality}.
struct EncodeParam {
  MirelGL::MGLImageEncodeParam value{};
  const MirelGL::MGLImageEncodeParam* param = nullptr;
  bool ok = true;
};
EncodeParam NextEncodeParam(LNativeArguments& arguments) {
  EncodeParam result;
  const OptionalBytes bytes = NextOptionalPointer(arguments, kEncodeParamBytes);
  result.ok = bytes.ok;
  if (bytes.data) {
    std::memcpy(&result.value, bytes.data, kEncodeParamBytes);
    result.param = &result.value;
  }
  return result;
}

// The trailing "int x, int y, Pointer rectangle" of the placed operations,
// read in that order.
struct Placement {
  int32_t x;
  int32_t y;
  OptionalRect area;
};
Placement NextPlacement(LNativeArguments& arguments) {
  const int32_t x = arguments.NextInt32();
  const int32_t y = arguments.NextInt32();
  return {x, y, NextImageRect(arguments)};
}

// This image (read-write) and source (read-only) locked for one buffer
// routine; a source that is this image is locked once and passed as both.
template <class F>
int32_t LockedPair(MGLImageObject* self, MGLImageObject* source, F routine) {
  MGLImageBuffer target;
  MGLImageBufferLock targetLock(self, target, MGLImageObject::lockReadWrite);
  if (!targetLock.IsLocked()) return MirelGL::mglResultInvalid;
  if (source == self) return routine(&target, &target);
  MGLImageBuffer read;
  MGLImageBufferLock readLock(source, read, MGLImageObject::lockRead);
  if (!readLock.IsLocked()) return MirelGL::mglResultInvalid;
  const int32_t result = routine(&target, &read);
  // The source first, then this image.
  readLock.Unlock();
  return result;
}

// A locked-pair routine's outcome as the method's boolean.
template <class F>
void ReturnLockedPair(LContext& context, MGLImageObject& self, const Resolved<MGLImageObject>& source, F routine) {
  ReturnBoolean(context, LockedPair(&self, source.object, routine) == 0);
}

// The trailing placement, then a locked-pair routine given it; a short
// rectangle raises before anything is locked.
template <class F>
void ReturnPlacedPair(LContext& context, LNativeArguments& arguments, MGLImageObject& self,
                      const Resolved<MGLImageObject>& source, F routine) {
  const Placement at = NextPlacement(arguments);
  if (!at.area.ok) return ThrowNull(context);
  ReturnLockedPair(context, self, source, [&](MGLImageBuffer* d, MGLImageBuffer* s) { return routine(d, s, at); });
}

// "Image src, int x, int y, Pointer rectangle" through a buffer routine,
// under both images' call gates.
using PlacedRoutine = int32_t (*)(MGLImageBuffer*, const MGLImageBuffer*, int32_t, int32_t,
                                  const MirelGL::MGLImageRect*);
template <PlacedRoutine Routine>
void PlacedPair(LContext& context, MGLImageObject& image, LNativeArguments& arguments) {
  CallGate gate = GateOf(image);
  auto source = NextSourceImage(context, arguments, &gate);
  if (!source) return;
  ReturnPlacedPair(context, arguments, image, source, [&](MGLImageBuffer* d, MGLImageBuffer* s, const Placement& at) {
    return Routine(d, s, at.x, at.y, at.area.rect);
  });
}

// "Image src, int x, int y, Pointer rectangle" through an image operation,
// under both images' call gates.
using PlacedOperation = int32_t (MGLImageObject::*)(MGLImageObject*, int32_t, int32_t, const MirelGL::MGLImageRect*);
template <PlacedOperation Operation>
void PlacedImage(LContext& context, MGLImageObject& image, LNativeArguments& arguments) {
  CallGate gate = GateOf(image);
  auto source = NextSourceImage(context, arguments, &gate);
  if (!source) return;
  const Placement at = NextPlacement(arguments);
  if (!at.area.ok) return ThrowNull(context);
  ReturnBoolean(context, (image.*Operation)(source.object, at.x, at.y, at.area.rect) == 0);
}

// The static tone makers: the table first (null raises), then the
// strength narrowed to a float.
template <void (*Maker)(uint8_t*, float)>
void ToneMaker(LContext& context) {
  LNativeArguments arguments(context);
  uint8_t* table = arguments.NextPointer(kToneBytes);
  if (!table) return ThrowNull(context);
  Maker(table, arguments.NextFloat());
}

// The shape makers: origin, the point table sized by the count (the word
// after it, read first), the count and the grid.
using ShapeOperation = int32_t (MGLImageObject::*)(MirelGL::MGLPoint*, const MirelGL::S2DFloatVector*, uint32_t,
                                                   int32_t);
template <ShapeOperation Operation>
void FilledShape(LContext& context, MGLImageObject& image, LNativeArguments& arguments) {
  uint8_t* origin = arguments.NextPointer(8);
  if (!origin) return ThrowNull(context);
  const int32_t count = int32_t(arguments.PeekInt64(arguments.m_next + 1));
  const uint8_t* table = arguments.NextPointer(RequireBytes(count, kPointBytes));
  if (!table) return ThrowNull(context);
  arguments.NextInt32();
  const double grid = arguments.NextFloat();
  // Under three points is no shape: refused before the table is copied.
  if (count < 3) return ReturnBoolean(context, false);
  std::vector<MirelGL::S2DFloatVector> points(static_cast<size_t>(count));
  std::memcpy(points.data(), table, size_t(count) * kPointBytes);
  // The engine snaps to whole pixels: a grid below 1 (or none) it refuses.
  const int32_t wholeGrid = std::isfinite(grid) && grid >= 1.0 && grid <= 65536.0 ? int32_t(grid) : 0;
  MirelGL::MGLPoint corner;
  const int32_t result = (image.*Operation)(&corner, points.data(), uint32_t(count), wholeGrid);
  if (result == 0) std::memcpy(origin, &corner, 8);
  ReturnBoolean(context, result == 0);
}

}  // namespace

// The bodies of Image's openings (declared in its openings, which
// vantor_bind_image.cpp includes).
namespace ImageBody {

using Self = MGLImageObject;

bool loadImage(LContext&, Self& image, const LString& path, const LString& type, int32_t limit) {
  const MimeType mime{type};
  return image.LoadImage(path.c_str(), mime.Get(), uint32_t(limit)) == 0;
}

// Hand (and writeImage): a script file, served to the engine for the call.
void readImage(LContext& context, Self& image, LNativeArguments& arguments) {
  std::shared_ptr<LPureFile> file = NextFile(context, arguments);
  if (!file) return;
  const MimeType type{arguments.NextString()};
  const uint32_t limit = uint32_t(arguments.NextInt32());
  SVantorFile served(std::move(file));
  ReturnBoolean(context, image.ReadImage(&served, type.Get(), limit) == 0);
}

// Hand: the encoder parameters may be null.
void saveImage(LContext& context, Self& image, LNativeArguments& arguments) {
  const LString path = arguments.NextString();
  const MimeType type{arguments.NextString()};
  const EncodeParam param = NextEncodeParam(arguments);
  if (!param.ok) return ThrowNull(context);
  ReturnBoolean(context, image.SaveImage(path.c_str(), type.Get(), param.param) == 0);
}

void writeImage(LContext& context, Self& image, LNativeArguments& arguments) {
  std::shared_ptr<LPureFile> file = NextFile(context, arguments);
  if (!file) return;
  const MimeType type{arguments.NextString()};
  const EncodeParam param = NextEncodeParam(arguments);
  if (!param.ok) return ThrowNull(context);
  SVantorFile served(std::move(file));
  ReturnBoolean(context, MirelGL::MGLImageEncoderManager::WriteImage(&served, &image, type.Get(), param.param) == 0);
}

bool getPixelARGB(LContext&, Self& image, uint8_t* colour, int32_t x, int32_t y) {
  uint32_t value = 0;
  const int32_t result = image.GetPixelARGB(&value, x, y);
  if (result == 0) std::memcpy(colour, &value, 4);
  return result == 0;
}

// Hand (and applyToneFilter): the rectangle may be null.
void fillImage(LContext& context, Self& image, LNativeArguments& arguments) {
  const uint32_t colour = uint32_t(arguments.NextInt32());
  const OptionalRect area = NextImageRect(arguments);
  if (!area.ok) return ThrowNull(context);
  ReturnBoolean(context, image.FillImage(&colour, area.rect) == 0);
}

// Hand, without the opening's gate (and every method with a source
// image): the body holds both images' gates.
void copyImage(LContext& context, Self& image, LNativeArguments& arguments) {
  PlacedImage<&MGLImageObject::CopyImage>(context, image, arguments);
}
void blendImage(LContext& context, Self& image, LNativeArguments& arguments) {
  PlacedImage<&MGLImageObject::BlendImage>(context, image, arguments);
}
void convertImage(LContext& context, Self& image, LNativeArguments& arguments) {
  PlacedImage<&MGLImageObject::ConvertImage>(context, image, arguments);
}

void blendBackImage(LContext& context, Self& image, LNativeArguments& arguments) {
  PlacedPair<MirelGL::mglBlendBackImageBuffer>(context, image, arguments);
}
void blendAddImage(LContext& context, Self& image, LNativeArguments& arguments) {
  PlacedPair<MirelGL::mglAdditionalBlendImageBuffer>(context, image, arguments);
}
void blendMulImage(LContext& context, Self& image, LNativeArguments& arguments) {
  PlacedPair<MirelGL::mglMultiplierBlendImageBuffer>(context, image, arguments);
}
void halfBlendImage(LContext& context, Self& image, LNativeArguments& arguments) {
  PlacedPair<MirelGL::mglHalfBlendImageBuffer>(context, image, arguments);
}

bool blendImageBackgroundColor(LContext&, Self& image, int32_t colour) {
  const uint32_t argb = uint32_t(colour);
  return image.BlendImageBackgroundColor(&argb) == 0;
}

bool multiplyImageRGBAlpha(LContext&, Self& image) { return image.MultiplyImageRGBAlpha() == 0; }

void putImageChannelTo(LContext& context, Self& image, LNativeArguments& arguments) {
  CallGate gate = GateOf(image);
  const int32_t channel = arguments.NextInt32();
  auto source = NextSourceImage(context, arguments, &gate);
  if (!source) return;
  const int32_t sourceChannel = arguments.NextInt32();
  ReturnPlacedPair(context, arguments, image, source, [&](MGLImageBuffer* d, MGLImageBuffer* s, const Placement& at) {
    return MirelGL::mglPutImageChannelTo(d, channel, s, sourceChannel, at.x, at.y, at.area.rect);
  });
}

void putImageMAddChannelTo(LContext& context, Self& image, LNativeArguments& arguments) {
  CallGate gate = GateOf(image);
  const int32_t channel = arguments.NextInt32();
  auto source = NextSourceImage(context, arguments, &gate);
  if (!source) return;
  // The four coefficient bytes in memory order: byte 0 is the low byte.
  const uint32_t weights = uint32_t(arguments.NextInt32());
  ReturnPlacedPair(context, arguments, image, source, [&](MGLImageBuffer* d, MGLImageBuffer* s, const Placement& at) {
    return MirelGL::mglPutImageMAddChannelTo(d, channel, s, weights, at.x, at.y, at.area.rect);
  });
}

void blendWithAlphaChannel(LContext& context, Self& image, LNativeArguments& arguments) {
  CallGate gate = GateOf(image);
  auto source = NextSourceImage(context, arguments, &gate);
  if (!source) return;
  const int32_t coefficient = arguments.NextInt32();
  const int32_t intercept = arguments.NextInt32();
  ReturnPlacedPair(context, arguments, image, source, [&](MGLImageBuffer* d, MGLImageBuffer* s, const Placement& at) {
    return MirelGL::mglBlendWithAlphaChannel(d, s, coefficient, intercept, at.x, at.y, at.area.rect);
  });
}

void applyToneFilter(LContext& context, Self& image, LNativeArguments& arguments) {
  const uint8_t* tables[4];
  for (const uint8_t*& table : tables)
    if (!(table = arguments.NextPointer(kToneBytes))) return ThrowNull(context);
  const OptionalRect area = NextImageRect(arguments);
  if (!area.ok) return ThrowNull(context);
  ReturnBoolean(context, image.ApplyToneFilter(tables[0], tables[1], tables[2], tables[3], area.rect) == 0);
}

void enlargeHalfImage(LContext& context, Self& image, LNativeArguments& arguments) {
  CallGate gate = GateOf(image);
  auto source = NextSourceImage(context, arguments, &gate);
  if (!source) return;
  ReturnLockedPair(context, image, source, [](MGLImageBuffer* d, MGLImageBuffer* s) {
    return MirelGL::mglEnlargeHalfImageBuffer(d, s);
  });
}

void orthogonalRotate(LContext& context, Self& image, LNativeArguments& arguments) {
  CallGate gate = GateOf(image);
  auto source = NextSourceImage(context, arguments, &gate);
  if (!source) return;
  const int32_t angle = arguments.NextInt32();
  ReturnLockedPair(context, image, source, [&](MGLImageBuffer* d, MGLImageBuffer* s) {
    return MirelGL::mglOrthogonalRotateImageBuffer(d, s, angle);
  });
}

void createColorImageFromGrayscale(LContext& context, Self& image, LNativeArguments& arguments) {
  CallGate gate = GateOf(image);
  auto grey = NextSourceImage(context, arguments, &gate);
  if (!grey) return;
  const uint32_t colour = uint32_t(arguments.NextInt32());
  ReturnBoolean(context, image.CreateColorImageFromGrayscale(grey.object, &colour) == 0);
}

// Hand (and the Bezier shape): the point table is counted.
void createFilledPolygonShape(LContext& context, Self& image, LNativeArguments& arguments) {
  FilledShape<&MGLImageObject::CreateFilledPolygonShape>(context, image, arguments);
}

void createFilledBezierShape(LContext& context, Self& image, LNativeArguments& arguments) {
  FilledShape<&MGLImageObject::CreateFilledBezierShape>(context, image, arguments);
}

}  // namespace ImageBody

void Quillon4_Image_makeGammaTone(LContext& context) { ToneMaker<MGLImageObject::MakeGammaTone>(context); }
void Quillon4_Image_makeBrightnessTone(LContext& context) { ToneMaker<MGLImageObject::MakeBrightnessTone>(context); }
void Quillon4_Image_makeMultipleTone(LContext& context) { ToneMaker<MGLImageObject::MakeMultipleTone>(context); }
void Quillon4_Image_makeAdditionalTone(LContext& context) { ToneMaker<MGLImageObject::MakeAdditionalTone>(context); }
void Quillon4_Image_makeOffsetMultipleTone(LContext& context) {
  ToneMaker<MGLImageObject::MakeOffsetMultipleTone>(context);
}

}  // namespace Vantor::Binding
