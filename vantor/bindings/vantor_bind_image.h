// What the two halves of the Image binding (and the paint context's) share:
// the receiver's owner and call gate for the bodies that need them, source
// images, optional Pointers, rectangles and the lock views of an image.
//
// A required Pointer that is null or too short raises NullPointerException;
// an optional one may be null but, when given, must be long enough (a short
// one raises too: it is no whole record). Records are copied in and out of
// script memory, never used in place, so their alignment does not matter.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image.h"
#include "common/mirelgl/mgl_image_object.h"
#include "vantor/bindings/vantor_binding_frame.h"
#include "vantor/bindings/vantor_call_gate.h"
#include "vantor/bindings/vantor_live_view.h"

namespace Vantor::Binding::ImageBinding {

using MirelGL::MGLImageObject;
using MirelGL::MGLImageRect;

constexpr const char16_t* kImagePath = u"Quillon4.Image";
constexpr int64_t kInfoBytes = 40;
constexpr int64_t kRectBytes = 16;
static_assert(sizeof(MirelGL::MGLImageInfo) == kInfoBytes);
static_assert(sizeof(MGLImageRect) == kRectBytes);

// An optional Pointer of bytes bytes: data null for a null argument; ok
// false for a given one that is too short.
struct OptionalBytes {
  uint8_t* data = nullptr;
  bool ok = true;
};
inline OptionalBytes NextOptionalPointer(LNativeArguments& arguments, int64_t bytes) {
  if (!arguments.PeekObject(arguments.m_next)) {
    arguments.m_next++;
    return {};
  }
  uint8_t* data = arguments.NextPointer(bytes);
  return {data, data != nullptr};
}

// An optional rectangle record copied out: rect null when none was given.
struct OptionalRect {
  MGLImageRect value;
  const MGLImageRect* rect = nullptr;
  bool ok = true;
};
inline OptionalRect NextOptionalRect(LNativeArguments& arguments) {
  OptionalRect result;
  const OptionalBytes bytes = NextOptionalPointer(arguments, kRectBytes);
  result.ok = bytes.ok;
  if (bytes.data) {
    std::memcpy(&result.value, bytes.data, kRectBytes);
    result.rect = &result.value;
  }
  return result;
}

// An optional rectangle on an image, its x + w and y + h taken in 64 bits
// and clipped to 0..2^31 - 1, the extent of any image: the engine then
// clips it to the image without wrapping. An empty one becomes {0, 0, 0,
// 0}, which covers nothing.
inline OptionalRect NextImageRect(LNativeArguments& arguments) {
  OptionalRect result = NextOptionalRect(arguments);
  if (!result.rect) return result;
  const MGLImageRect r = result.value;
  const int64_t left = std::max<int64_t>(r.x, 0);
  const int64_t top = std::max<int64_t>(r.y, 0);
  const int64_t right = std::min<int64_t>(int64_t(r.x) + r.w, INT32_MAX);
  const int64_t bottom = std::min<int64_t>(int64_t(r.y) + r.h, INT32_MAX);
  if (r.w <= 0 || r.h <= 0 || right <= left || bottom <= top)
    result.value = MGLImageRect();
  else
    result.value = MGLImageRect(int32_t(left), int32_t(top), int32_t(right - left), int32_t(bottom - top));
  return result;
}

// What a view over the receiver's memory keeps as its owner (OwnerOf):
// the target of the receiver's reference, word 0, which the opening
// resolved and holds for the call.
inline MSystem::SObject* ReceiverOwner(LNativeArguments& arguments) {
  auto* holder = dynamic_cast<LNativeObj*>(arguments.PeekObject(0));
  const std::shared_ptr<LReference> reference = holder ? ReferenceFrom(holder->GetNativeObject()) : nullptr;
  return reference ? reference->GetTarget() : nullptr;
}

// The call gate of a receiver the opening resolved, keyed by the engine
// object as the openings' gate is (CallGate::KeyOf): for the calls that
// hold a second object's gate beside it (CallGate::Also), whose openings
// take none.
inline CallGate GateOf(MSystem::SObject& receiver) { return CallGate(CallGate::KeyOf(&receiver)); }

// The call gates of several engine objects at once (an atlas's images; a
// paint context with its target and z-buffer), taken in address order, so
// two such calls never wait for each other for ever (a pair taken through
// CallGate::Also backs off); null and repeated objects are skipped.
class CallGates {
 public:
  explicit CallGates(std::vector<const void*> objects) {
    std::sort(objects.begin(), objects.end());
    objects.erase(std::unique(objects.begin(), objects.end()), objects.end());
    for (const void* object : objects) {
      if (!object) continue;
      m_gates.push_back(std::make_unique<CallGate>(object));
      if (m_gates.back()->Refused()) break;
    }
  }
  // A wait that would never end was refused: the call must not run.
  bool Refused() const { return !m_gates.empty() && m_gates.back()->Refused(); }

 private:
  std::vector<std::unique_ptr<CallGate>> m_gates;
};

// The gate key of a resolved argument; null for none.
inline const void* KeyOfArgument(const Resolved<MGLImageObject>& image) {
  return image ? CallGate::KeyOf(image.reference->GetTarget()) : nullptr;
}

// A source image argument, its call lock taken beside the receiver's
// (receiverGate; null: none) for the rest of the call, so another thread's
// releaseBuffer on it waits; NullPointerException for none, or for an
// engine image or receiver that died while the locks were awaited; the
// wait-ring error when a gate's wait was refused.
inline Resolved<MGLImageObject> NextSourceImage(LContext& context, LNativeArguments& arguments,
                                                CallGate* receiverGate) {
  Resolved<MGLImageObject> source = ResolveArg<MGLImageObject>(arguments);
  if (source && receiverGate) {
    receiverGate->Also(CallGate::KeyOf(source.reference->GetTarget()));
    if (receiverGate->Refused()) {
      ThrowWaitRing(context);
      return Resolved<MGLImageObject>();
    }
    // The receiver (word 0) may have died while the gates were awaited too.
    if (!source.reference->GetTarget() || !ReceiverOwner(arguments)) source = Resolved<MGLImageObject>();
  }
  if (!source) ThrowNull(context);
  return source;
}

// The open views of lockBuffer over image's pixels go on its list here;
// unlockBuffer and releaseBuffer revoke them (the engine image keeps no
// list of its own: it knows nothing of scripts). The view spans height
// lines of pitch bytes, the last one only its lineBytes of pixels.
void ReturnLockView(LContext& context, MGLImageObject* image, void* address, int64_t height, int64_t pitch,
                    int64_t lineBytes, MSystem::SObject* owner);
void RevokeLockViews(MGLImageObject* image);
// The views still open over image (for tests).
size_t OpenLockViews(MGLImageObject* image);

}  // namespace Vantor::Binding::ImageBinding
