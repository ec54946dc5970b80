// MGLOpenGLTextureFormat: the OpenGL target, internal format, pixel format
// and pixel type of an image buffer (callers pass the root buffer), with
// the layer of a texture-array view.
//
// The target comes from the buffer flags (cube face, array, 3D,
// multisample, else 2D); the formats from the format type (low 16 bits of
// the format word), its alpha flag and the bits per pixel. A type without a
// mapping keeps BGRA bytes and is reported with 1. Float types whose depth
// is not 32 bits a channel keep BGRA bytes too (reported with 0).
#pragma once
#include <cstdint>

#include "platform/gl_api.h"

namespace MirelGL {

struct MGLImageBuffer;

struct MGLOpenGLTextureFormat {
  platform::gl::GLenum target = platform::gl::TEXTURE_2D;
  platform::gl::GLenum internalFormat = platform::gl::BGRA;
  platform::gl::GLenum pixelFormat = platform::gl::BGRA;
  platform::gl::GLenum pixelType = platform::gl::UNSIGNED_BYTE;
  int32_t layer = 0;

  MGLOpenGLTextureFormat() = default;
  explicit MGLOpenGLTextureFormat(const MGLImageBuffer* buffer) { FromImageBuffer(buffer); }

  // 0, or 1 for an unknown format type or a null buffer (BGRA bytes kept).
  int32_t FromImageBuffer(const MGLImageBuffer* buffer);

  // The cube face targets in the order the faces lie in a cube image.
  static platform::gl::GLenum CubeFaceTarget(uint32_t face);

  bool IsTexture2D() const { return target == platform::gl::TEXTURE_2D; }
  bool IsTextureArray() const { return target == platform::gl::TEXTURE_2D_ARRAY; }
  bool IsTexture3D() const { return target == platform::gl::TEXTURE_3D; }
  bool IsMultisample() const { return target == platform::gl::TEXTURE_2D_MULTISAMPLE; }
  bool IsCubeFace() const {
    return target >= platform::gl::TEXTURE_CUBE_MAP_POSITIVE_X && target <= platform::gl::TEXTURE_CUBE_MAP_NEGATIVE_Z;
  }
  bool IsRGBACompatible() const;
  bool IsCompressed() const;
  bool IsDXT1() const {
    return pixelFormat == platform::gl::COMPRESSED_RGB_S3TC_DXT1_EXT ||
           pixelFormat == platform::gl::COMPRESSED_RGBA_S3TC_DXT1_EXT;
  }
  bool IsFloatFormat() const;
  bool IsFloatType() const { return pixelType == platform::gl::FLOAT; }
  bool IsOneChannel() const { return pixelFormat == platform::gl::RED || pixelFormat == platform::gl::LUMINANCE; }
  bool IsDepth() const { return internalFormat == platform::gl::DEPTH_COMPONENT; }
  // GL_COMPRESSED_RGBA becomes GL_RGBA; true when it did.
  bool DropCompression();
};

}  // namespace MirelGL
