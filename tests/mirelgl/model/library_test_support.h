// Helpers shared by the library tests: an image object that holds nothing,
// and texts as std::u16string for comparisons.
#pragma once

#include <string>

#include "common/mirelgl/mgl_image_object.h"

namespace MirelGL {
namespace LibraryTest {

class PlainImage : public MGLImageObject {
 public:
  uint64_t GetBufferFlags() override { return 0; }
  MGLImageObject* NewReference(const MGLImageRect*, uint32_t, int32_t) override { return nullptr; }
  int32_t CreateBuffer(const MGLImageInfo&, uint64_t, uint32_t, int64_t) override { return 1; }
  void SetImageOrigin(int32_t, int32_t) override {}
  void SetAnimationDuration(int64_t) override {}
  int32_t GetReferenceRectOfAtlas(MGLImageRect*, uint32_t) override { return 1; }
};

inline std::u16string Text(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"(null)"); }
inline std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace LibraryTest
}  // namespace MirelGL
