// S3DTextureLibraryReferencer: what a material asks of the texture library
// it was read from or is written to. Indexes are chained indexes of the
// library (its own entries first, then those it refers to).
#pragma once
#include <cstdint>

namespace MirelGL {

class MGLImageObject;

class S3DTextureLibraryReferencer {
 public:
  // The image of a name, null when none; localOnly keeps the search in the
  // library's own table.
  virtual MGLImageObject* GetTextureAs(const char16_t* name, bool localOnly) = 0;
  // The chained index of an image; -1 when the library has it nowhere.
  virtual int32_t FindTexture(MGLImageObject* image) = 0;
  virtual int32_t GetTextureCount() = 0;
  // The name at a chained index; null past the end or for an empty entry.
  virtual const char16_t* GetTextureIdentityAt(int32_t index) = 0;
  // The image at a chained index; null past the end or for an empty entry.
  virtual MGLImageObject* GetTextureAt(int32_t index) = 0;

 protected:
  ~S3DTextureLibraryReferencer() = default;
};

}  // namespace MirelGL
