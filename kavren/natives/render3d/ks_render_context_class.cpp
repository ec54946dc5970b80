// "RenderContext": its two records, constants and methods over the
// engine's render context interface.
#include "kavren/natives/render3d/ks_render_context_class.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/render3d/s3d_render_buffer_interface.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_matrix.h"
#include "common/mirelgl/s3d_vector.h"
#include "common/mirelgl/s4d_float_matrix.h"
#include "common/mirelgl/s3d_render_device.h"
#include "common/mirelglx/render/composer/s3d_composer_parameter.h"
#include "kavren/natives/ks_native_method.h"
#include "kavren/natives/render3d/ks_render_buffer_class.h"
#include "system/s_critical_section.h"
#include "system/s_parser_error.h"

namespace Kavren {

using MirelGL::MGLImageObject;
using MirelGL::S3DRenderContextInterface;

// The class itself wraps an engine object, while its two nested classes are structured views over
// raw bytes. That is why a Light or ShadowMapInfo argument is fetched with GetBufferPointer and a
// byte size, and an Image argument as a native object.
KS_IMPLEMENT_OWNER_CLASS(KSRenderContextClass, RGenericNativeObjectClass, "Kavren::KSRenderContextClass")
KS_IMPLEMENT_OWNER_CLASS(KSRenderContextClass::LightClass, KSStructuredPointerClass,
                         "Kavren::KSRenderContextClass::LightClass")
KS_IMPLEMENT_OWNER_CLASS(KSRenderContextClass::ShadowMapInfoClass, KSStructuredPointerClass,
                         "Kavren::KSRenderContextClass::ShadowMapInfoClass")

namespace {

using Args = KSContext::SArgList;

// Script record sizes.
constexpr uint32_t kVector3Bytes = 12;
// Script vectors and matrices hold 32-bit floats, so these sizes are float counts times four: 2 ×
// 4 = 8, 9 × 4 = 36, 16 × 4 = 64. They are not the sizes of S3DVector or S3DMatrix, whose elements
// go through the conversions below.
constexpr uint32_t kVector2Bytes = 8;
constexpr uint32_t kMatrix3Bytes = 36;
constexpr uint32_t kMatrix4Bytes = 64;
constexpr uint32_t kColorBytes = 8;
// Size of the Float64Pointer targets that getProjectionScreen fills; these are doubles on the
// script side too and are copied without conversion.
constexpr uint32_t kDoubleBytes = 8;
constexpr uint32_t kLightBytes = 64;
constexpr uint32_t kShadowMapBytes = 120;
// Light records are copied to the engine byte for byte, so both sides must agree on the size: 8
// bytes of integers, 48 of reals and 8 reserved make 64.
static_assert(sizeof(MirelGL::S3DLightEntry) == kLightBytes);
// Pins the run of reals that SetLightEntries checks: it starts at byte 8 and its last float starts
// at byte 52, so it ends at 56 and holds 48 / 4 = 12 floats. A field moved in the engine's record
// stops the build here instead of shifting the check.
static_assert(offsetof(MirelGL::S3DLightEntry, fpBrightness) == 8 &&
              offsetof(MirelGL::S3DLightEntry, fpGradation) == 52);
static_assert(sizeof(S3DRenderContextInterface::ShadowMapInfo) == kShadowMapBytes);
// Five vectors of four floats plus six single floats: 5 × 4 + 6 = 26. The reserved words therefore
// start at byte 104, and four of them fill the record up to 120.
constexpr uint32_t kShadowMapReals = 26;
static_assert(offsetof(S3DRenderContextInterface::ShadowMapInfo, nReserved) == kShadowMapReals * 4);
// The perspective matrix and the colour are copied whole with memcpy, so these two sizes must hold
// for the copies to stay inside both objects.
static_assert(sizeof(MirelGL::S4DFloatMatrix) == kMatrix4Bytes);
static_assert(sizeof(MirelGL::S3DColor) == kColorBytes);

// Builds a message such as "RenderContext.setCamera" followed by the tail. The callers below take
// GetString() from the returned temporary, which lives only until the end of that full expression,
// so the pointer must not be kept.
MSystem::SString MethodText(const char16_t* method, const char16_t* tail) {
  MSystem::SString text(u"RenderContext.");
  text += method;
  text += tail;
  return text;
}
// The not-this text of the method, raised unless one is pending; null.
KSObject* RaiseNotThis(KSContext* context, const char16_t* method) {
  return RaiseOnce(context, MethodText(method, u" の this が null です").GetString());
}
// The argument text of the method with IllegalArgumentException; null.
KSObject* RaiseArgument(KSContext* context, const char16_t* method) {
  // Used when a required argument gives no buffer of the size asked for, and by setLightEntries
  // for a count it refuses. The null is returned so that a method body can raise and leave in one
  // statement.
  return RaiseOnce(context, MethodText(method, u" の引数が null です").GetString(), u"IllegalArgumentException");
}

// The value text of the method with IllegalArgumentException; null.
KSObject* RaiseValue(KSContext* context, const char16_t* method) {
  return RaiseOnce(context, MethodText(method, u" の引数が不正です").GetString(), u"IllegalArgumentException");
}
// Whether the reals pass the scene's gate (finite, within its limit): a
// camera, projection or clip range of others would reach every position
// the context draws.
bool RealsPass(const double* values, uint32_t n) {
  // Every verdict other than written is treated alike, so the script sees the same error for a
  // value that is not finite and for one beyond the limit.
  return MirelGL::S3DJudgeReals(values, n) == MirelGL::S3DWriteVerdict::written;
}
// N counts floats, not bytes, and the caller must already have obtained N × 4 readable bytes:
// FloatsPass<9> reads 36, the size of a Matrix3D. The bytes are copied out first because the
// script's position in its buffer may be unaligned.
template <uint32_t N>
bool FloatsPass(const uint8_t* bytes) {
  float f[N];
  std::memcpy(f, bytes, sizeof f);
  double d[N];
  // Widening a float to double is exact, so the gate judges the very value the script stored.
  for (uint32_t i = 0; i < N; ++i) d[i] = f[i];
  return RealsPass(d, N);
}
// The number arguments from first on, with their defaults, when they pass.
template <uint32_t N>
bool NumbersPass(const Args& args, const double (&defaults)[N], double (&out)[N], uint32_t first = 0) {
  // Fills out even when the check then fails, so callers must test the result before using the
  // numbers. With first = 1 and N = 2, as in setFog, arguments 1 and 2 are read and argument 0 is
  // left to the caller.
  for (uint32_t i = 0; i < N; ++i) out[i] = args.GetNumber(first + i, defaults[i]);
  return RealsPass(out, N);
}

// Finds the receiver in two steps: the wrapper's native object, then a cast to the render context
// interface. An empty wrapper and one that holds another kind of engine object both end in the
// same not-this error and a null result.
S3DRenderContextInterface* ContextThis(KSContext* context, KSObject* self, const char16_t* method) {
  MSystem::SObject* object = KSNativeObject::GetNativeObjectOf(self);
  S3DRenderContextInterface* renderer = object ? zsl_cast<S3DRenderContextInterface>(object) : nullptr;
  if (!renderer) RaiseNotThis(context, method);
  return renderer;
}

// A RenderContext member's receiver: its not-this text names the method.
template <const char16_t* Method>
struct RendererThis {
  using Type = S3DRenderContextInterface;
  // The method name is a template argument, and a string literal cannot be one. Each body is
  // therefore preceded by a named constant array, which its table row uses again.
  static Type* Check(KSContext* context, KSObject* self) { return ContextThis(context, self, Method); }
  // Adds no error of its own, because Check has already raised one for the null receiver.
  static KSObject* Refused(KSContext*) { return nullptr; }
};
// A required record argument: its bytes, or the argument text raised.
#define REQUIRED(var, index, bytes)                           \
  uint8_t* var = args.GetBufferPointer(index, bytes);         \
  if (!var) return RaiseArgument(context, kMethod)

// The engine answers with a code where 0 means success; the script gets true for 0 and false for
// any other code, so the code itself is lost.
KSObject* Status(KSContext* context, int32_t code) { return context->NewBoolean(code == 0 ? 1 : 0); }

// ---- Conversions between the script's floats and the engine's doubles ----

MirelGL::S3DVector ReadVector(const uint8_t* bytes) {
  // Copied through a local array because the script's bytes may not be aligned for float access.
  float v[3];
  std::memcpy(v, bytes, sizeof v);
  MirelGL::S3DVector out;
  out.x = v[0];
  out.y = v[1];
  out.z = v[2];
  return out;
}
// Narrows the engine's doubles to floats, so a script can read back a slightly different value
// than the engine holds. Exactly 12 bytes are written.
void WriteVector(uint8_t* bytes, const MirelGL::S3DVector& in) {
  const float v[3] = {static_cast<float>(in.x), static_cast<float>(in.y), static_cast<float>(in.z)};
  std::memcpy(bytes, v, sizeof v);
}
MirelGL::S3DMatrix ReadMatrix(const uint8_t* bytes) {
  float m[9];
  std::memcpy(m, bytes, sizeof m);
  return MirelGL::S3DMatrix(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
}
// Stores the rows one after another: in.m[1][2] becomes float 1 × 3 + 2 = 5, at byte 20.
// ReadMatrix hands its nine floats to the engine in buffer order, so a change of layout has to be
// made in both.
void WriteMatrix(uint8_t* bytes, const MirelGL::S3DMatrix& in) {
  float m[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r * 3 + c] = static_cast<float>(in.m[r][c]);
  std::memcpy(bytes, m, sizeof m);
}

// Gives null for a null object and for one that is not an image. Callers pass that null on instead
// of raising an error.
MGLImageObject* ImageOf(MSystem::SObject* object) { return object ? zsl_cast<MGLImageObject>(object) : nullptr; }

// ---- Methods ------------------------------------------------------------------------

KS_NATIVE(Construct) {
  (void)arguments;
  (void)count;
  // A null wrapper means the receiver was refused, and then no engine context is created.
  if (KSNativeObject* wrapper = CheckConstructorThis(context, self, u"RenderContext")) {
    // Forwards to a standard software context it owns; the paint context
    // part is the root, so "PaintContext" members reach it too.
    auto* renderer = new MirelGL::S3DRenderContext(0);
    // From here on the wrapper owns the context. NewRenderContextWrapper stores the same base
    // part, so ContextThis reaches the interface by the same cast whichever way the wrapper was
    // made.
    wrapper->SetNativeObject(static_cast<MirelGL::MGLPaintContextInterface*>(renderer));
  }
  return nullptr;
}

constexpr char16_t kAttachMultiTargetImagesName[] = u"attachMultiTargetImages";
KS_METHOD_BODY(AttachMultiTargetImages, RendererThis<kAttachMultiTargetImagesName>, renderer) {
  constexpr const char16_t* kMethod = kAttachMultiTargetImagesName;
  KSObject* value = args.GetObject(0);
  KSObject* array = value ? value->GetObject() : nullptr;
  // A null argument is refused, but an empty array is accepted and goes to the engine as a null
  // list with count 0.
  if (!array) return RaiseArgument(context, kMethod);
  std::vector<MGLImageObject*> images;
  // The count is asked again before every element: the array may change.
  for (int64_t i = 0; i < array->GetElementCount(); ++i) {
    KSObject* element = array->GetElementAt(context, i);
    // A null element, or one that is not an image, still takes its place as null, so later images
    // keep their index: [a, null, b] gives three entries, with b at 2.
    images.push_back(ImageOf(element ? KSNativeObject::GetNativeObjectOf(element) : nullptr));
    context->ReleaseObject(element);
  }
  return Status(context, renderer->AttachMultiTargetImages(images.empty() ? nullptr : images.data(),
                                                           static_cast<uint32_t>(images.size())));
}
constexpr char16_t kGetMultiTargetImagesName[] = u"getMultiTargetImages";
KS_METHOD_BODY(GetMultiTargetImages, RendererThis<kGetMultiTargetImagesName>, renderer) {
  uint32_t n = 0;
  MGLImageObject* const* images = renderer->GetMultiTargetImages(&n);
  // A null list overrides whatever count the engine reported, so the script gets an empty array
  // and the loop never reads through the null pointer.
  if (!images) n = 0;
  KSClass* imageClass = context->GetClassByPath(u"Image");
  KSObject* array = context->NewArray(n, imageClass);
  // Without the Image class there is nothing to wrap with, so the array goes back with its length
  // but with no element set here.
  if (!array || !imageClass) return array;
  for (uint32_t i = 0; i < n; ++i) {
    auto* wrapper = new KSNativeObject(nullptr, imageClass);
    // The wrapper only borrows the image. Taking ownership here would let a script value that goes
    // away destroy a target the context still uses.
    wrapper->SetNativeReference(images[i]);
    context->ReleaseObject(array->SetElementAt(context, i, wrapper));
  }
  return array;
}
constexpr char16_t kSetProjectionScreenName[] = u"setProjectionScreen";
KS_METHOD_BODY(SetProjectionScreen, RendererThis<kSetProjectionScreenName>, renderer) {
  constexpr const char16_t* kMethod = kSetProjectionScreenName;
  REQUIRED(screen, 0, kVector3Bytes);
  double scales[2];
  // The vector comes from argument 0 and the two scales from arguments 1 and 2, each 1.0 when left
  // out. All of them are judged before the engine is called, so a refused call leaves the
  // projection as it was.
  if (!FloatsPass<3>(screen) || !NumbersPass(args, {1.0, 1.0}, scales, 1)) return RaiseValue(context, kMethod);
  float v[3];
  std::memcpy(v, screen, sizeof v);
  return Status(context, renderer->SetProjectionScreen(v, scales[0], scales[1]));
}
constexpr char16_t kGetProjectionScreenName[] = u"getProjectionScreen";
KS_METHOD_BODY(GetProjectionScreen, RendererThis<kGetProjectionScreenName>, renderer) {
  constexpr const char16_t* kMethod = kGetProjectionScreenName;
  REQUIRED(screen, 0, kVector3Bytes);
  REQUIRED(zScale, 1, kDoubleBytes);
  REQUIRED(aspect, 2, kDoubleBytes);
  // The locals start at zero and are copied out whatever the code is, so if the engine fails
  // without writing them the script reads zeros and not stack contents. All three buffers were
  // checked beforehand; a missing third one leaves the first two untouched.
  float v[3] = {0, 0, 0};
  double z = 0.0, a = 0.0;
  const int32_t code = renderer->GetProjectionScreen(v, z, a);
  std::memcpy(screen, v, sizeof v);
  std::memcpy(zScale, &z, kDoubleBytes);
  std::memcpy(aspect, &a, kDoubleBytes);
  return Status(context, code);
}
constexpr char16_t kGetPerspectiveMatrixName[] = u"getPerspectiveMatrix";
KS_METHOD_BODY(GetPerspectiveMatrix, RendererThis<kGetPerspectiveMatrixName>, renderer) {
  constexpr const char16_t* kMethod = kGetPerspectiveMatrixName;
  REQUIRED(bytes, 0, kMatrix4Bytes);
  MirelGL::S4DFloatMatrix matrix;
  const bool written = renderer->GetPerspectiveMatrix(matrix);
  // Unlike getProjectionScreen, this leaves the script's matrix as it was when the engine answers
  // false, so the result must be checked before the matrix is used.
  if (written) std::memcpy(bytes, &matrix, kMatrix4Bytes);
  return context->NewBoolean(written ? 1 : 0);
}
constexpr char16_t kSetPerspectiveMatrixName[] = u"setPerspectiveMatrix";
KS_METHOD_BODY(SetPerspectiveMatrix, RendererThis<kSetPerspectiveMatrixName>, renderer) {
  constexpr const char16_t* kMethod = kSetPerspectiveMatrixName;
  REQUIRED(bytes, 1, kMatrix4Bytes);
  // Judged on the script's bytes before the copy, so no refused matrix reaches the engine,
  // whichever view index or flag comes with it.
  if (!FloatsPass<16>(bytes)) return RaiseValue(context, kMethod);
  MirelGL::S4DFloatMatrix matrix;
  std::memcpy(&matrix, bytes, kMatrix4Bytes);
  renderer->SetPerspectiveMatrix(args.GetInteger(0, 0), matrix, args.GetBoolean(2, true));
  return nullptr;
}
constexpr char16_t kEnablePerspectiveMatrixName[] = u"enablePerspectiveMatrix";
KS_METHOD_BODY(EnablePerspectiveMatrix, RendererThis<kEnablePerspectiveMatrixName>, renderer) {
  // A flag left out counts as true here, whereas enableFog takes a missing flag as false.
  renderer->EnablePerspectiveMatrix(args.GetBoolean(0, true));
  return nullptr;
}
constexpr char16_t kSetCameraName[] = u"setCamera";
KS_METHOD_BODY(SetCamera, RendererThis<kSetCameraName>, renderer) {
  constexpr const char16_t* kMethod = kSetCameraName;
  REQUIRED(matrix, 0, kMatrix3Bytes);
  REQUIRED(vector, 1, kVector3Bytes);
  // Both records are judged before the single SetCamera call, so a bad position cannot leave a new
  // rotation paired with the old position.
  if (!FloatsPass<9>(matrix) || !FloatsPass<3>(vector)) return RaiseValue(context, kMethod);
  renderer->SetCamera(ReadMatrix(matrix), ReadVector(vector));
  return nullptr;
}
constexpr char16_t kGetCameraName[] = u"getCamera";
KS_METHOD_BODY(GetCamera, RendererThis<kGetCameraName>, renderer) {
  constexpr const char16_t* kMethod = kGetCameraName;
  REQUIRED(matrix, 0, kMatrix3Bytes);
  REQUIRED(vector, 1, kVector3Bytes);
  MirelGL::S3DMatrix m(0.0, 0.0, 0.0);
  MirelGL::S3DVector v;
  // The engine fills doubles in locals, and these are then narrowed into the script's buffers,
  // since its types cannot be laid directly over the 36 and 12 script bytes.
  renderer->GetCamera(m, v);
  WriteMatrix(matrix, m);
  WriteVector(vector, v);
  return nullptr;
}
constexpr char16_t kSetInverseCameraTransformationName[] = u"setInverseCameraTransformation";
KS_METHOD_BODY(SetInverseCameraTransformation, RendererThis<kSetInverseCameraTransformationName>, renderer) {
  MirelGL::S3DColor color = {0, 0};
  const MirelGL::S3DColor* pColor = nullptr;
  // The colour is optional, so this does not use REQUIRED: a null argument or a buffer under 8
  // bytes leaves pColor null and raises nothing. When set, pColor points at the local copy and is
  // valid only during the call.
  if (const uint8_t* bytes = args.GetBufferPointer(0, kColorBytes)) {
    std::memcpy(&color, bytes, kColorBytes);
    pColor = &color;
  }
  renderer->SetInverseCameraTransformation(pColor, args.GetInteger(1, 0));
  return nullptr;
}
constexpr char16_t kIsSphereIntoViewName[] = u"isSphereIntoView";
KS_METHOD_BODY(IsSphereIntoView, RendererThis<kIsSphereIntoViewName>, renderer) {
  constexpr const char16_t* kMethod = kIsSphereIntoViewName;
  REQUIRED(position, 0, kVector3Bytes);
  return context->NewBoolean(renderer->IsSphereIntoView(ReadVector(position), args.GetNumber(1, 0.0)) ? 1 : 0);
}
constexpr char16_t kGetProjectedPositionName[] = u"getProjectedPosition";
KS_METHOD_BODY(GetProjectedPosition, RendererThis<kGetProjectedPositionName>, renderer) {
  constexpr const char16_t* kMethod = kGetProjectedPositionName;
  REQUIRED(projected, 0, kVector2Bytes);
  REQUIRED(position, 1, kVector3Bytes);
  MirelGL::S2DVector out;
  // The fallback 100000.0 repeats the default in this method's declaration text in the table; the
  // two must be changed together.
  const bool inside = renderer->GetProjectedPosition(out, ReadVector(position), args.GetNumber(2, 100000.0));
  // Written also when the engine answers false.
  const float v[2] = {static_cast<float>(out.x), static_cast<float>(out.y)};
  std::memcpy(projected, v, sizeof v);
  return context->NewBoolean(inside ? 1 : 0);
}
constexpr char16_t kSetParallaxName[] = u"setParallax";
KS_METHOD_BODY(SetParallax, RendererThis<kSetParallaxName>, renderer) {
  double v[3];
  // The three numbers pass or fail as a group, so one bad value keeps the other two from being
  // applied.
  if (!NumbersPass(args, {0.0, 0.0, 0.0}, v)) return RaiseValue(context, kSetParallaxName);
  renderer->SetParallax(v[0], v[1], v[2]);
  return nullptr;
}
constexpr char16_t kGetParallaxName[] = u"getParallax";
KS_METHOD_BODY(GetParallax, RendererThis<kGetParallaxName>, renderer) {
  return context->NewNumber(renderer->GetParallax());
}
constexpr char16_t kSetZClipRangeName[] = u"setZClipRange";
KS_METHOD_BODY(SetZClipRange, RendererThis<kSetZClipRangeName>, renderer) {
  double v[2];
  if (!NumbersPass(args, {0.0, 0.0}, v)) return RaiseValue(context, kSetZClipRangeName);
  renderer->SetZClipRange(v[0], v[1]);
  return nullptr;
}
// count records of 64 bytes, the product in 64 bits: a negative count or
// one past the 32-bit range asks for more than any buffer holds.
constexpr char16_t kSetLightEntriesName[] = u"setLightEntries";
KS_METHOD_BODY(SetLightEntries, RendererThis<kSetLightEntriesName>, renderer) {
  constexpr const char16_t* kMethod = kSetLightEntriesName;
  const int32_t n = args.GetInteger(1, 0);
  // A count of 0 clears the lights without looking at argument 0, so a null list is accepted here
  // and nowhere else in this method.
  if (n == 0) {
    renderer->SetLightEntries(nullptr, 0);
    return nullptr;
  }
  // For n = 3 this is 192. For n = -1 the sign extension gives a huge unsigned value, and the n >
  // 0 test refuses it as well. The first positive count that is too large is 67,108,864, whose
  // product is 4,294,967,296, one past UINT32_MAX; a 32-bit product would have wrapped to 0 there.
  const uint64_t bytes = static_cast<uint64_t>(static_cast<int64_t>(n)) * kLightBytes;
  const uint8_t* lights = n > 0 && bytes <= UINT32_MAX ? args.GetBufferPointer(0, static_cast<uint32_t>(bytes)) : nullptr;
  // A bad count, a null list and a buffer shorter than the count asks for all end here with the
  // same argument error.
  if (!lights) return RaiseArgument(context, kMethod);
  // The buffer's position need not be aligned for the engine's record.
  // Words 2 to 13 of each record are its reals (brightness, attenuation,
  // position, direction, angle, gradation).
  for (int32_t i = 0; i < n; ++i)
    if (!FloatsPass<12>(lights + size_t(i) * kLightBytes + 8)) return RaiseValue(context, kMethod);
  // Reached only after all records have passed, so the engine gets the full list or none of it.
  // The vector gives the records proper alignment and is freed when this method returns, so the
  // pointer handed on is good only during the call.
  std::vector<MirelGL::S3DLightEntry> copy(static_cast<size_t>(n));
  std::memcpy(static_cast<void*>(copy.data()), lights, static_cast<size_t>(bytes));
  renderer->SetLightEntries(copy.data(), static_cast<uint32_t>(n));
  return nullptr;
}
constexpr char16_t kSetShadowMapName[] = u"setShadowMap";
KS_METHOD_BODY(SetShadowMap, RendererThis<kSetShadowMapName>, renderer) {
  constexpr const char16_t* kMethod = kSetShadowMapName;
  // A null or non-image argument becomes a null image and is handed on, while the record in
  // argument 2 is required.
  MGLImageObject* image = ImageOf(args.GetNativeObject(1));
  REQUIRED(bytes, 2, kShadowMapBytes);
  // The record's reals (five vectors of four, then six floats) pass the
  // gate as the other setters' do; the reserved words after them are none.
  if (!FloatsPass<kShadowMapReals>(bytes)) return RaiseValue(context, kMethod);
  S3DRenderContextInterface::ShadowMapInfo info;
  // Copies all 120 bytes, so the reserved words reach the engine just as the script left them.
  std::memcpy(static_cast<void*>(&info), bytes, kShadowMapBytes);
  renderer->SetShadowMap(args.GetInteger(0, 0), image, info, nullptr);
  return nullptr;
}
constexpr char16_t kSetFogName[] = u"setFog";
KS_METHOD_BODY(SetFog, RendererThis<kSetFogName>, renderer) {
  double v[2];
  if (!NumbersPass(args, {0.0, 0.0}, v, 1)) return RaiseValue(context, kSetFogName);
  // The colour arrives as a signed int and the cast keeps its bits: 0xFF000000 comes in as
  // -16777216 and goes on as 0xFF000000.
  renderer->SetFog(static_cast<uint32_t>(args.GetInteger(0, 0)), v[0], v[1]);
  return nullptr;
}
constexpr char16_t kEnableFogName[] = u"enableFog";
KS_METHOD_BODY(EnableFog, RendererThis<kEnableFogName>, renderer) {
  renderer->EnableFog(args.GetBoolean(0, false));
  return nullptr;
}
constexpr char16_t kCurrentParallaxViewName[] = u"currentParallaxView";
KS_METHOD_BODY(CurrentParallaxView, RendererThis<kCurrentParallaxViewName>, renderer) {
  return NewSigned32(context, renderer->CurrentParallaxView());
}
constexpr char16_t kSelectParallaxViewName[] = u"selectParallaxView";
KS_METHOD_BODY(SelectParallaxView, RendererThis<kSelectParallaxViewName>, renderer) {
  return Status(context, renderer->SelectParallaxView(args.GetInteger(0, 0)));
}
constexpr char16_t kBegin3DRendererName[] = u"begin3DRenderer";
KS_METHOD_BODY(Begin3DRenderer, RendererThis<kBegin3DRendererName>, renderer) {
  // The cast to unsigned keeps the bit pattern of the script's long, so a flag in bit 63, which
  // makes the script's number negative, still arrives as that bit. The same holds for
  // end3DRenderer and getRenderDevice.
  return Status(context, renderer->Begin3DRenderer(static_cast<uint64_t>(args.GetInteger64(0, 0))));
}
constexpr char16_t kEnd3DRendererName[] = u"end3DRenderer";
KS_METHOD_BODY(End3DRenderer, RendererThis<kEnd3DRendererName>, renderer) {
  return Status(context, renderer->End3DRenderer(static_cast<uint64_t>(args.GetInteger64(0, 0))));
}
constexpr char16_t kGetRenderDeviceName[] = u"getRenderDevice";
KS_METHOD_BODY(GetRenderDevice, RendererThis<kGetRenderDeviceName>, renderer) {
  MirelGL::S3DRenderDevice* device = renderer->GetRenderDevice(static_cast<uint64_t>(args.GetInteger64(0, 0)));
  // Having no device is not an error: the script gets null and no exception is raised.
  return device ? WrapEngineObject(context, device, u"RenderDevice") : nullptr;
}
// An engine object its wrapper owns moves into the context's temporary
// objects; the wrapper borrows it from then on. Anything else: nothing.
constexpr char16_t kAddTemporaryObjectName[] = u"addTemporaryObject";
KS_METHOD_BODY(AddTemporaryObject, RendererThis<kAddTemporaryObjectName>, renderer) {
  KSObject* value = args.GetObject(0);
  auto* wrapper = ks_cast<KSNativeObject>(value ? value->GetObject() : nullptr);
  // Ownership is the condition for the transfer. After a successful call the wrapper only borrows,
  // so a second call with the same value returns here and the object is not added twice.
  if (!wrapper || !wrapper->IsOwningNativeObject()) return nullptr;
  MirelGL::S3DRenderBufferInterface* buffer = renderer;
  if (!buffer) return nullptr;
  // Ownership has to leave the wrapper before the context takes it; otherwise both would hold the
  // object as their own and it could be destroyed twice.
  MSystem::SObject* taken = wrapper->DetachNativeObject();
  if (!taken) return nullptr;
  {
    // The global lock covers only the change of the wrapper's pointer. The block closes before
    // AddTemporaryObject, so that engine call is not made under the lock taken here.
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    wrapper->SetNativeReference(taken);
  }
  buffer->AddTemporaryObject(taken);
  return nullptr;
}

// ---- Declarations -----------------------------------------------------------------------

const KSNativeField kLightFields[] = {
    {u"typeLight", u"int"},       {u"rgbColor", u"int"},          {u"fpBrightness", u"float"},
    {u"fpAttenuationPower", u"float"}, {u"vecPosition", u"Vector3D4"}, {u"vecDirection", u"Vector3D4"},
    {u"fpAngle", u"float"},       {u"fpGradation", u"float"},
};
// The order and types must follow the engine's ShadowMapInfo, because setShadowMap copies the
// bytes without translating fields. For example, fpFixErrorGap comes after five 16-byte vectors,
// at byte 80.
const KSNativeField kShadowMapFields[] = {
    {u"vLight", u"Vector3D4"},     {u"vRay", u"Vector3D4"},       {u"vTarget", u"Vector3D4"},
    {u"vAxisX", u"Vector3D4"},     {u"vAxisY", u"Vector3D4"},     {u"fpFixErrorGap", u"float"},
    {u"fpVarErrorGap", u"float"},  {u"zPersScreen", u"float"},    {u"zPersScale", u"float"},
    {u"zPersNear", u"float"},      {u"zPersFar", u"float"},
};

// The values are taken from the engine's own constants because script numbers such as typeLight
// and stereoViewIndex are passed on without translation.
const KSNativeConstant kConstants[] = {
    {u"lightTypeAmbient", MirelGL::lightTypeAmbient},
    {u"lightTypeVector", MirelGL::lightTypeVector},
    {u"lightTypePoint", MirelGL::lightTypePoint},
    {u"lightTypeSpot", MirelGL::lightTypeSpot},
    {u"lightTypeFog", MirelGL::lightTypeFog},
    {u"lightTypeAmbientMul", MirelGL::lightTypeAmbientMul},
    {u"lightTypeMask", MirelGL::lightTypeMask},
    {u"lightShadowMapping", MirelGL::lightShadowMapping},  // bit 31, positive as a 64-bit value
    {u"stereoViewAuto", MirelGL::stereoViewAuto},
    {u"stereoViewRight", MirelGL::stereoViewRight},
    {u"stereoViewLeft", MirelGL::stereoViewLeft},
};

// Construct stands here without the receiver check the methods use: a new wrapper holds no render
// context yet, so ContextThis would refuse it.
const KSNativeMember kConstructors[] = {{u"<init>", nullptr, u"", Construct, 0}};

// Each row gives the name, the return type (null when the method returns nothing), the parameter
// text, the function and the flags. A row's KSMethod must pair the name constant with the body of
// the same method, or errors would name the wrong one. Defaults in the parameter text are repeated
// as fallbacks in the bodies.
const KSNativeMember kMethodsBeforeDevice[] = {
    {u"attachMultiTargetImages", u"boolean", u"Image[] targets",
     KSMethod<RendererThis<kAttachMultiTargetImagesName>, KSNoLock, AttachMultiTargetImages>, 0},
    {u"getMultiTargetImages", u"Image[]", u"",
     KSMethod<RendererThis<kGetMultiTargetImagesName>, KSNoLock, GetMultiTargetImages>, kMemberConst},
    {u"setProjectionScreen", u"boolean", u"Vector3D vScreen, double zScale = 1.0, double pixelAspect = 1.0",
     KSMethod<RendererThis<kSetProjectionScreenName>, KSNoLock, SetProjectionScreen>, 0},
    {u"getProjectionScreen", u"boolean", u"Vector3D vScreen, Float64Pointer zScale, Float64Pointer pixelAspect",
     KSMethod<RendererThis<kGetProjectionScreenName>, KSNoLock, GetProjectionScreen>, kMemberConst},
    {u"getPerspectiveMatrix", u"boolean", u"Matrix4D matPers",
     KSMethod<RendererThis<kGetPerspectiveMatrixName>, KSNoLock, GetPerspectiveMatrix>, kMemberConst},
    {u"setPerspectiveMatrix", nullptr, u"int stereoViewIndex, Matrix4D matPers, boolean flagPersMatrix = true",
     KSMethod<RendererThis<kSetPerspectiveMatrixName>, KSNoLock, SetPerspectiveMatrix>, 0},
    {u"enablePerspectiveMatrix", nullptr, u"boolean flagPersMatrix",
     KSMethod<RendererThis<kEnablePerspectiveMatrixName>, KSNoLock, EnablePerspectiveMatrix>, 0},
    {u"setCamera", nullptr, u"Matrix3D matCamera, Vector3D vCamera",
     KSMethod<RendererThis<kSetCameraName>, KSNoLock, SetCamera>, 0},
    {u"getCamera", nullptr, u"Matrix3D matCamera, Vector3D vCamera",
     KSMethod<RendererThis<kGetCameraName>, KSNoLock, GetCamera>, kMemberConst},
    {u"setInverseCameraTransformation", nullptr, u"Color3D color = null, int transparency = 0",
     KSMethod<RendererThis<kSetInverseCameraTransformationName>, KSNoLock, SetInverseCameraTransformation>, 0},
    {u"isSphereIntoView", u"boolean", u"Vector3D vLocalPos, double radius",
     KSMethod<RendererThis<kIsSphereIntoViewName>, KSNoLock, IsSphereIntoView>, kMemberConst},
    {u"getProjectedPosition", u"boolean", u"Vector2D vProjPos, Vector3D vLocalPos, double fpLimit = 100000.0",
     KSMethod<RendererThis<kGetProjectedPositionName>, KSNoLock, GetProjectedPosition>, kMemberConst},
    {u"setParallax", nullptr, u"double xParallax, double zFocusRate, double xScreenDelta",
     KSMethod<RendererThis<kSetParallaxName>, KSNoLock, SetParallax>, 0},
    {u"getParallax", u"double", u"", KSMethod<RendererThis<kGetParallaxName>, KSNoLock, GetParallax>, kMemberConst},
    {u"setZClipRange", nullptr, u"double zMin, double zMax",
     KSMethod<RendererThis<kSetZClipRangeName>, KSNoLock, SetZClipRange>, 0},
    {u"setLightEntries", nullptr, u"RenderContext.Light pLights, int countLights",
     KSMethod<RendererThis<kSetLightEntriesName>, KSNoLock, SetLightEntries>, 0},
    {u"setShadowMap", nullptr, u"int idLight, Image pShadowDepth, RenderContext.ShadowMapInfo infShadowMap",
     KSMethod<RendererThis<kSetShadowMapName>, KSNoLock, SetShadowMap>, 0},
    {u"setFog", nullptr, u"int rgbFog, double zFogNear, double zFogFar",
     KSMethod<RendererThis<kSetFogName>, KSNoLock, SetFog>, 0},
    {u"enableFog", nullptr, u"boolean flagEnable", KSMethod<RendererThis<kEnableFogName>, KSNoLock, EnableFog>, 0},
    {u"currentParallaxView", u"int", u"",
     KSMethod<RendererThis<kCurrentParallaxViewName>, KSNoLock, CurrentParallaxView>, kMemberConst},
    {u"selectParallaxView", u"boolean", u"int stereoViewIndex",
     KSMethod<RendererThis<kSelectParallaxViewName>, KSNoLock, SelectParallaxView>, 0},
    {u"begin3DRenderer", u"boolean", u"long flags = 0",
     KSMethod<RendererThis<kBegin3DRendererName>, KSNoLock, Begin3DRenderer>, 0},
    {u"end3DRenderer", u"boolean", u"long flags = 0",
     KSMethod<RendererThis<kEnd3DRendererName>, KSNoLock, End3DRenderer>, 0},
};
// "RenderDevice" once the machine has the class (it always has, with the
// provider installed); untyped on a machine without it.
constexpr KSNativeFunction kGetRenderDevice = KSMethod<RendererThis<kGetRenderDeviceName>, KSNoLock, GetRenderDevice>;
// This row and the next call the same function and differ only in the declared return type;
// DefineMembers declares exactly one of them.
const KSNativeMember kGetRenderDeviceTyped = {u"getRenderDevice", u"RenderDevice", u"long flags = 0",
                                              kGetRenderDevice, 0};
const KSNativeMember kGetRenderDeviceUntyped = {u"getRenderDevice", u"Object", u"long flags = 0",
                                                kGetRenderDevice, 0};
constexpr KSNativeFunction kAddTemporary = KSMethod<RendererThis<kAddTemporaryObjectName>, KSNoLock, AddTemporaryObject>;
const KSNativeMember kAddTemporaryObject = {u"addTemporaryObject", nullptr, u"NativeObject obj", kAddTemporary, 0};

// A reserved int array field of count elements.
void DeclareReservedInts(KSStructuredPointerClass* cls, KSContext* context, MSystem::SParserErrorInterface* errors,
                         const char16_t* name, uint32_t count) {
  KSClass* type = nullptr;
  // If the type cannot be resolved, the field is simply left out and the rest of the class is
  // still defined.
  if (KSClass::ReadTypeText(context, errors, u"int", type) != 0 || !type) return;
  cls->AddField(context, name, type, kAccessPublic, count, nullptr, nullptr);
  // An exception raised while adding the field is dropped here so that it does not stay pending
  // during the declarations that follow.
  if (context->HasException()) context->ClearException();
}

}  // namespace

// Returns null for a null renderer or when the RenderContext class is not found. In the second
// case nothing has taken the renderer, so even with owned set it still belongs to the caller.
KSNativeObject* NewRenderContextWrapper(KSContext* context, S3DRenderContextInterface* renderer, bool owned) {
  KSClass* cls = renderer ? context->GetClassByPath(u"RenderContext") : nullptr;
  if (!cls) return nullptr;
  auto* wrapper = new KSNativeObject(nullptr, cls);
  // The paint context part is the root, as the constructor's.
  auto* root = static_cast<MirelGL::MGLPaintContextInterface*>(renderer);
  // With owned the wrapper takes the context over; otherwise it only refers to it, and the context
  // must be kept alive elsewhere for as long as scripts can use the wrapper.
  if (owned)
    wrapper->SetNativeObject(root);
  else
    wrapper->SetNativeReference(root);
  return wrapper;
}

void KSRenderContextClass::Initialize(KSContext* context) {
  // PaintContext is looked up only while no base class is set, so an existing base also leads to
  // the fallback branch below, as do a null context and a missing PaintContext class.
  KSClass* paint = context && !GetBaseClass() ? context->GetClassByPath(u"PaintContext") : nullptr;
  KSClass* buffer = context ? context->GetClassByPath(u"RenderBuffer") : nullptr;
  if (!paint || paint == this) {
    // In this branch the inherited Initialize does the defining, and the RenderBuffer interface is
    // added after it.
    KSRenderContextWrapperClass::Initialize(context);
    if (buffer && buffer != this) AddInterface(context, buffer);
    return;
  }
  // This branch does not call the inherited Initialize, so it has to do each step itself: base
  // class, interface, members, and SetDefined last, once everything is in place.
  SetBaseClass(context, paint);
  // The interface's prototypes are copied in before the class's own.
  if (buffer && buffer != this) AddInterface(context, buffer);
  DefineMembers(context);
  SetDefined();
}

void KSRenderContextClass::LightClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kLightFields, RowCount(kLightFields));
  // Must come after the named fields: these take 56 bytes, and the two ints bring the script
  // record to the 64 that setLightEntries steps by.
  DeclareReservedInts(this, context, &tracer, u"nReserved2", 2);
}
void KSRenderContextClass::ShadowMapInfoClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetStructurePrototype(this, context);
  DeclareFields(this, context, &tracer, kShadowMapFields, RowCount(kShadowMapFields));
  // Four ints after the 104 bytes of reals complete the 120 that setShadowMap requires; with
  // fewer, a script's record would be too short and be refused.
  DeclareReservedInts(this, context, &tracer, u"nReserved", 4);
}

void KSRenderContextClass::DefineMembers(KSContext* context) {
  if (!context) return;
  MSystem::SParserErrorTracer tracer;
  SetWrapperPrototype(this, context);
  // Both nested classes are declared before the methods, because the parameter texts of
  // setLightEntries and setShadowMap name RenderContext.Light and RenderContext.ShadowMapInfo.
  DeclareNestedClass(this, context, new LightClass(GetClass(), u"Light"));
  DeclareNestedClass(this, context, new ShadowMapInfoClass(GetClass(), u"ShadowMapInfo"));
  DeclareConstants(this, context, kConstants, RowCount(kConstants));
  DeclareConstructors(this, context, &tracer, kConstructors, RowCount(kConstructors));
  DeclareMethods(this, context, &tracer, kMethodsBeforeDevice, RowCount(kMethodsBeforeDevice));
  // The lookup happens once, while this class is being defined, so a RenderDevice class that
  // appears later does not change the return type declared here.
  DeclareMethods(this, context, &tracer,
                 context->GetClassByPath(u"RenderDevice") ? &kGetRenderDeviceTyped : &kGetRenderDeviceUntyped, 1);
  DeclareMethods(this, context, &tracer, &kAddTemporaryObject, 1);
}

}  // namespace Kavren
