// E3DTextureLibrary and E3DSurfaceLibrary: a model's texture images and
// surface attributes by name.
//
// Rules:
// - Elements are ascending by name, compared unit by unit as unsigned
//   16-bit values, a proper prefix first. Equal names may stand side by
//   side: Insert* puts a new one after those already there, and every
//   look-up by name answers with the lowest of them.
// - A library owns its elements and what they hold (images through their
//   deleting destructor; attribute blocks on the default ZSL heap).
// - next is searched after this library, along the chain; it is neither
//   owned nor set by anything here. A chain that loops back (a library
//   chained to itself, a to b to a) ends every look-up once each library
//   of it has been searched.
#pragma once
#include <cstdint>

#include "kolmo/zgl_image.h"
#include "simd/e3d_records.h"
#include "zsl/e_ptr_array.h"
#include "zsl/e_string.h"

class E3DTextureLibrary : public EWStrTagArray<ZGLImage> {
 public:
  E3DTextureLibrary() = default;

  // The image record of the first element of that name whose image has
  // one, here or further along the chain; null when none has.
  ZGL_IMAGE_INFO* FindTexture(const char16_t* name) const;
  // The name of the first element (here, then along the chain) whose image
  // shows record: 0 with the name copied, 1 when there is none.
  int32_t GetTextureName(EWideString& name, const ZGL_IMAGE_INFO* record) const;
  // Replaces the image of the first element of that name (the old image is
  // deleted), or inserts a new element.
  void SetTexture(const char16_t* name, ZGLImage* image);
  // Always a new element, after any of the same name.
  void InsertTexture(const char16_t* name, ZGLImage* image);

  E3DTextureLibrary* next = nullptr;
};

// An attribute block on the default ZSL heap (the library deletes it).
struct E3DSurfaceBlock : E3D_SURFACE_ATTRIBUTE {
  E3DSurfaceBlock() : E3D_SURFACE_ATTRIBUTE{} {}
  explicit E3DSurfaceBlock(const E3D_SURFACE_ATTRIBUTE& a) : E3D_SURFACE_ATTRIBUTE(a) {}
  static void* operator new(size_t size) { return EPtrArray::AllocateElement(size); }
  static void operator delete(void* p) { EPtrArray::FreeElement(p); }
};

class E3DSurfaceLibrary : public EWStrTagArray<E3DSurfaceBlock> {
 public:
  E3DSurfaceLibrary() = default;

  // The first attribute of that name here, else along the chain; null.
  E3D_SURFACE_ATTRIBUTE* FindSurface(const char16_t* name) const;
  // As GetTextureName, by the attribute's address.
  int32_t GetSurfaceName(EWideString& name, const E3D_SURFACE_ATTRIBUTE* attribute) const;
  // Always a new element, after any of the same name; takes the block.
  void InsertSurface(const char16_t* name, E3DSurfaceBlock* attribute);

  E3DSurfaceLibrary* next = nullptr;
};
