/*
 * Turns an image buffer's flags and format word into the values GL texture calls need.
 * FromImageBuffer does the work in two independent passes, first the target and layer from the
 * flags, then the internal format, pixel format and pixel type from the format type, alpha bit and
 * depth. The query methods read only the stored fields, so their answers follow the last
 * FromImageBuffer or DropCompression call.
 */
#include "common/mirelgl/gl/mgl_opengl_texture_format.h"

#include "common/mirelgl/mgl_image_buffer.h"

namespace MirelGL {

namespace gl = platform::gl;

namespace {

// Eight entries for a three-bit index: faces 6 and 7 do not exist and fall back to the first
// entry, so a masked index stays inside the table.
const gl::GLenum kCubeFaces[8] = {gl::TEXTURE_CUBE_MAP_NEGATIVE_X, gl::TEXTURE_CUBE_MAP_NEGATIVE_Y,
                                  gl::TEXTURE_CUBE_MAP_NEGATIVE_Z, gl::TEXTURE_CUBE_MAP_POSITIVE_X,
                                  gl::TEXTURE_CUBE_MAP_POSITIVE_Y, gl::TEXTURE_CUBE_MAP_POSITIVE_Z,
                                  gl::TEXTURE_CUBE_MAP_NEGATIVE_X, gl::TEXTURE_CUBE_MAP_NEGATIVE_X};

constexpr uint32_t kFormatDXT1 = 0x1103;
constexpr uint32_t kFormatFloat2 = 0x4002;
constexpr uint32_t kFormatFloat4 = 0x4003;

}  // namespace

gl::GLenum MGLOpenGLTextureFormat::CubeFaceTarget(uint32_t face) { return kCubeFaces[face & 7]; }

// Resets all fields first, so a reused object keeps nothing from an earlier buffer. A null buffer
// leaves the 2D, BGRA byte defaults.
int32_t MGLOpenGLTextureFormat::FromImageBuffer(const MGLImageBuffer* buffer) {
  *this = MGLOpenGLTextureFormat();
  if (!buffer) return 1;
  const uint32_t flags = buffer->flags;
  // The first matching flag wins: a buffer flagged both cube map and layered becomes a cube face,
  // and its layer stays 0.
  if (flags & bufFlagCubeMap) {
    target = CubeFaceTarget((flags & bufFlagFaceMask) >> bufFlagFaceShift);
  } else if (flags & bufFlagLayered) {
    target = gl::TEXTURE_2D_ARRAY;
    layer = static_cast<int32_t>(buffer->flagsHigh & bufFlagHighSliceMask);
  } else if (flags & bufFlagTexture3D) {
    target = gl::TEXTURE_3D;
  } else if (flags & bufFlagMultisample) {
    target = gl::TEXTURE_2D_MULTISAMPLE;
  }

  const uint32_t format = buffer->info.format;
  const bool alpha = (format & formatFlagAlpha) != 0;
  const uint32_t depth = buffer->info.depth;
  auto set = [this](gl::GLenum internal, gl::GLenum pixels, gl::GLenum type) {
    internalFormat = internal;
    pixelFormat = pixels;
    pixelType = type;
  };
  switch (format & formatTypeMask) {
    case formatRGB:
    case formatBGR: {
      const gl::GLenum f = (format & formatTypeMask) == formatRGB ? gl::BGRA : gl::RGBA;
      set(f, f, gl::UNSIGNED_BYTE);
      // Only the internal format changes, so the pixels still go up as plain bytes. Both sides
      // must fill whole 4 x 4 blocks: 64 x 32 qualifies, 64 x 30 does not.
      if (buffer->info.width % 4 == 0 && buffer->info.height % 4 == 0 && (flags & bufFlagCompressed))
        internalFormat = gl::COMPRESSED_RGBA;
      return 0;
    }
    case formatGray:
      if (depth == 8)
        set(gl::R8, gl::RED, gl::UNSIGNED_BYTE);
      else if (depth == 16 && alpha)
        set(gl::RG8, gl::RG, gl::UNSIGNED_BYTE);
      return 0;
    case kFormatDXT1: {
      const gl::GLenum f = alpha ? gl::COMPRESSED_RGBA_S3TC_DXT1_EXT : gl::COMPRESSED_RGB_S3TC_DXT1_EXT;
      set(f, f, gl::UNSIGNED_BYTE);
      return 0;
    }
    case formatZ:
      set(gl::DEPTH_COMPONENT, gl::DEPTH_COMPONENT, gl::FLOAT);
      return 0;
    case kFormatFloat2:
      if (depth == 32)
        set(gl::R32F, gl::RED, gl::FLOAT);
      else if (depth == 64 && alpha)
        set(gl::RG32F, gl::RG, gl::FLOAT);
      return 0;
    // 128 bits without alpha still transfers as RGBA, since four floats lie in memory for each
    // pixel; only the stored format drops the fourth.
    case kFormatFloat4:
      // GL reads 4 bytes a channel: other depths keep BGRA bytes, so no
      // transfer reads or writes past the image's pixels.
      if (depth == 128)
        set(alpha ? gl::RGBA32F : gl::RGB32F, gl::RGBA, gl::FLOAT);
      else if (depth == 96 && !alpha)
        set(gl::RGB32F, gl::RGB, gl::FLOAT);
      return 0;
    // Formats keep their defaults here, but target and layer are already set from the flags.
    default:
      return 1;
  }
}

bool MGLOpenGLTextureFormat::IsRGBACompatible() const {
  switch (internalFormat) {
    case gl::BGRA:
    case gl::RGB:
    case gl::RGBA:
    case gl::COMPRESSED_RGB_S3TC_DXT1_EXT:
    case gl::COMPRESSED_RGBA_S3TC_DXT1_EXT:
    case gl::COMPRESSED_RGBA:
      return true;
    default:
      return false;
  }
}

bool MGLOpenGLTextureFormat::IsCompressed() const {
  return internalFormat == gl::COMPRESSED_RGB_S3TC_DXT1_EXT || internalFormat == gl::COMPRESSED_RGBA_S3TC_DXT1_EXT ||
         internalFormat == gl::COMPRESSED_RGBA;
}

bool MGLOpenGLTextureFormat::IsFloatFormat() const {
  return internalFormat == gl::RGBA16F || internalFormat == gl::RGB16F || internalFormat == gl::RGBA32F ||
         internalFormat == gl::RGB32F;
}

// DXT1 formats are left alone, because their pixel format is compressed too.
bool MGLOpenGLTextureFormat::DropCompression() {
  if (internalFormat != gl::COMPRESSED_RGBA) return false;
  internalFormat = gl::RGBA;
  return true;
}

}  // namespace MirelGL
