/*
 * Keeps the GL copies of an image's pixels, one record per context, and moves pixels between the
 * image's memory and those copies. Changes to the image only mark the records as pending; a later
 * commit on a context makes the texture or render buffer if needed and uploads what is dirty, in
 * several steps when a budget is given. Read-back goes the other way, from the framebuffer into
 * the root image. Records are shared state under the store's lock, taken after the global lock
 * where both are needed. GL objects are deleted through procedures handed to the device, since a
 * store can be destroyed on any thread.
 */
#include "common/mirelgl/gl/mgl_opengl_texture_buffer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "common/mirelgl/gl/mgl_gl_check.h"
#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_viewport.h"
#include "common/mirelgl/mgl_image_object.h"
#include "system/s_trace.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(MGLOpenGLTextureBuffer, "MirelGL::MGLOpenGLTextureBuffer")

namespace gl = platform::gl;
using MSystem::SCriticalSection;
using gl::GLint;
using gl::GLsizei;

// Shared by the stores of all contexts: set once an upload had to fall back to an RGBA texture, so
// that later failures of BGRA textures go straight to that fallback.
std::atomic<bool> MGLOpenGLTextureBuffer::s_rgbaFallback{false};
std::atomic<int32_t> MGLOpenGLTextureBuffer::s_rgbaFallbackCount{0};

namespace {

// Successful RGBA fallbacks after which the flag is dropped and the full recovery path is tried
// again.
constexpr int32_t kFallbackRetries = 128;
// A scratch transfer above this is refused (the transfer fails with 1).
constexpr uint64_t kScratchLimit = uint64_t(1) << 30;

// Views of slices or faces have a parent; pixels, line stride and flags are taken from the topmost
// buffer. The argument must not be null.
MGLImageBuffer* RootOf(MGLImageBuffer* buffer) {
  while (buffer->parent) buffer = buffer->parent;
  return buffer;
}

// Slice size and count of a layered root (frames, frame size), else the
// whole buffer as one slice.
void Slices(const MGLImageBuffer* root, int32_t* width, int32_t* height, int32_t* count) {
  *count = root->frames > 0 ? root->frames : 1;
  *width = std::max(root->frameSize.w > 0 ? root->frameSize.w : root->info.width, 0);
  *height = std::max(root->frameSize.h > 0 ? root->frameSize.h : root->info.height, 0);
}

// Multisample storage and render buffers take only sized colour formats:
// the byte formats become RGBA8.
gl::GLenum SizedForStorage(gl::GLenum internal) {
  // An unsized format here would be rejected by the storage calls; other formats pass through
  // unchanged.
  return internal == gl::BGRA || internal == gl::RGBA || internal == gl::RGB ? gl::RGBA8 : internal;
}

// Rows of the image lie stride bytes apart: GL is told so for uploads and
// read-backs of uncompressed pixels (0 for tight rows of a scratch).
void UnpackRows(int64_t pixelsPerRow) {
  // Alignment 1 stops GL from rounding rows up: with its default of 4, a row of five 3-byte texels
  // would be taken as 16 bytes instead of 15.
  glPixelStorei(gl::UNPACK_ALIGNMENT, 1);
  glPixelStorei(gl::UNPACK_ROW_LENGTH, GLint(pixelsPerRow));
}

// Bytes of a texel as GL is told of it (pixel format and type), not as the
// image's depth says: the two differ for images never normalised.
int64_t TexelBytes(const MGLOpenGLTextureFormat& f) { return GLTexelBytes(f.pixelFormat, f.pixelType); }

// The row length GL is given for the root's lines: its stride in GL's
// texels; 0 when the stride is no whole number of them (GL would walk the
// lines out of step) or the format is compressed.
int64_t PixelsPerRow(const MGLImageBuffer* root, const MGLOpenGLTextureFormat& f) {
  const int64_t texel = TexelBytes(f);
  const int64_t stride = root->info.pitchLine;
  // A stride of 1024 bytes with 4-byte texels gives 256; a stride of 1022 gives 0, which makes GL
  // take the rows as exactly as long as the transfer is wide.
  return texel > 0 && stride > 0 && stride % texel == 0 ? stride / texel : 0;
}

// True when GL, told the row length above with alignment 1, stays inside
// the root's pixel block (stride x height bytes) for every texel of the
// root's rectangle. Every upload and read-back of an uncompressed root
// lies inside that rectangle (faces, slices and layers as rows of it), so
// this one extent bounds them all. Compressed blocks are sized by their
// own rule.
bool TransfersFitRoot(const MGLImageBuffer* root, const MGLOpenGLTextureFormat& f) {
  if (f.IsDXT1()) return true;
  const int64_t width = root->info.width, height = root->info.height;
  // An empty image transfers nothing, so it passes without a size check.
  if (width == 0 || height == 0) return true;
  // GL touches full strides for all rows but the last, which counts only its width: 200 x 100
  // texels of 4 bytes in lines of 1024 bytes need 99 * 1024 + 800 = 102176 of the block's 102400
  // bytes.
  const int64_t extent = GLTransferBytes(TexelBytes(f), width, height, PixelsPerRow(root, f), 1);
  const int64_t block = root->info.pitchLine > 0 && height > 0 ? int64_t(root->info.pitchLine) * height : 0;
  return extent > 0 && TransferFitsBlock(0, extent, block);
}

uint32_t PowerOf2(int32_t n) { return n > 0 ? mglRoundUpToPowerOf2(uint32_t(n)) : 0; }

// The current projection turns distances into depths (and back) when the
// depth image holds Z values rather than depths.
bool NeedsDepthConversion(const MGLImageBuffer* root, const MGLOpenGLTextureFormat& f,
                          const MGLOpenGLViewport* projection) {
  // All three are needed: a depth format, an image not flagged as holding depths already, and a
  // current projection. Without a projection the values travel unconverted.
  return f.IsDepth() && !(root->info.format & formatFlagDepth) && projection;
}

// Copies rows of a rectangle of the root into the scratch record, turning
// Z into depth or swapping red and blue on the way when asked. False when
// the scratch is refused (too large or not made).
// The scratch holds texelBytes a pixel at least, the texels GL reads from
// it with tight rows, also when the root's depth is smaller.
bool FillScratch(MGLOpenGLContext* context, MGLImageBuffer* scratch, const MGLImageBuffer* root,
                 const uint8_t* pixels, int64_t stride, const MGLTextureRect& r, const MGLOpenGLViewport* toDepth,
                 bool swapRB, int64_t texelBytes) {
  const uint32_t bpp = root->info.depth;
  const uint64_t line = uint64_t(r.width) * (bpp / 8);
  // The rectangle must end inside a line of the root, or the row copies below would run into the
  // next line and, on the last one, past the block.
  if (texelBytes <= 0 || int64_t(r.x + r.width) * (bpp / 8) > stride) return false;
  const uint32_t scratchBits = std::max<uint32_t>(bpp, uint32_t(texelBytes * 8));
  // Tested before the scratch is made, in 64 bits so that the product cannot wrap. 16384 x 16384
  // pixels of 4 bytes are exactly 2^30 bytes and still pass.
  if (uint64_t(r.width) * (scratchBits / 8) * uint64_t(r.height) > kScratchLimit) return false;
  context->PrepareScratchImage(scratch, root->info.format, scratchBits, uint32_t(r.width), uint32_t(r.height));
  if (!scratch->pixels) return false;
  // GL will read the scratch as tight rows of its own texel size, so that extent is checked
  // against what was really made.
  const int64_t extent = GLTransferBytes(texelBytes, r.width, r.height, 0, 1);
  if (!TransferFitsBlock(0, extent, int64_t(scratch->info.pitchLine) * r.height)) return false;
  // The conversion treats each pixel as a 32-bit float, so any other pixel size is refused.
  if (toDepth && scratchBits != 32) return false;
  for (int32_t y = 0; y < r.height; ++y) {
    uint8_t* to = scratch->pixels + int64_t(y) * scratch->info.pitchLine;
    // Rows are copied one by one because root and scratch can have different strides; the root's
    // own pixels stay untouched by the conversions that follow.
    std::memcpy(to, pixels + int64_t(r.y + y) * stride + int64_t(r.x) * (bpp / 8), line);
    if (toDepth) {
      float* row = reinterpret_cast<float*>(to);
      toDepth->DistanceToDepth(row, row, r.width);
    }
    // Exchanges bytes 0 and 2 of each pixel: 10 20 30 FF becomes 30 20 10 FF. Pixels of another
    // size are left in their order.
    if (swapRB && bpp == 32) {
      for (int32_t x = 0; x < r.width; ++x) std::swap(to[x * 4], to[x * 4 + 2]);
    }
  }
  return true;
}

}  // namespace

// ---- Records ----

MGLOpenGLTextureBuffer::GLResource::GLResource(MGLOpenGLTextureBuffer* o, MGLOpenGLContext* c)
    : owner(o), context(c) {
  // Registers for the device's notices, so that OnNotify can drop the record when its context goes
  // away. The destructor undoes this.
  if (context) context->AddNotify(this);
}

MGLOpenGLTextureBuffer::GLResource::~GLResource() {
  // Leaves the notice list first, so the device no longer finds a record that is being taken
  // apart.
  S3DRenderDevice::RemoveNotify(this);
  if ((texture || renderBuffer) && ownsObjects) {
    // The destroyer carries the GL names and the byte count by itself, because the record is gone
    // by the time a delayed procedure runs. If the device does not accept it, it is deleted here.
    auto* destroyer = new TextureDestroyer(context, texture, renderBuffer, memoryBytes);
    if (context) {
      if (context->Procedure(destroyer, S3DRenderDevice::procedureDelayable) != 0) delete destroyer;
    } else {
      MGLOpenGLContext::RunProcedureOnDevice(destroyer);
    }
  }
  ownsObjects = false;
  texture = renderBuffer = 0;
}

void MGLOpenGLTextureBuffer::GLResource::OnNotify(S3DRenderDevice* device) {
  // Notices of other devices do not concern this record.
  if (device != context) return;
  // The device is tearing down on its own thread: the objects go now, the
  // queue may not run again.
  if (ownsObjects && context->IsOnRenderThread()) {
    // Clearing the names afterwards keeps the destructor below from queuing a second deletion and
    // from subtracting the memory twice.
    TextureDestroyer(context, texture, renderBuffer, memoryBytes).Run();
    texture = renderBuffer = 0;
  }
  // The owner is copied to a local because the record deletes itself while the lock is still held;
  // the lock then releases through the store, not through the dead record.
  MGLOpenGLTextureBuffer* o = owner;
  SCriticalSection::AutoLock lock(&o->m_cs);
  o->Unlink(this);
  delete this;
}

int32_t MGLOpenGLTextureBuffer::TextureDestroyer::Run() {
  // The entry points can be missing, in which case only the memory count is settled.
  if (m_texture && glDeleteTextures) {
    MGL_GL_CHECK(glDeleteTextures(1, &m_texture));
  }
  if (m_renderBuffer && glDeleteRenderbuffers) {
    MGL_GL_CHECK(glDeleteRenderbuffers(1, &m_renderBuffer));
  }
  if (m_context) m_context->SubtractTextureMemory(m_memoryBytes);
  return 0;
}

// ---- The store ----

MGLOpenGLTextureBuffer::MGLOpenGLTextureBuffer() : MGLImageBufferInterface(mglStoreKeyTexture) {}

// Lock order: the global lock before the store's. A context tearing down
// tells its records under the global lock and they take the store's, so
// nothing may wait for the global lock while holding the store's: record
// making and leaving take both, commits and read-backs look up their
// record and the current projection before they lock.
MGLOpenGLTextureBuffer::~MGLOpenGLTextureBuffer() {
  SCriticalSection::AutoLock global(MSystem::g_csmutexGlobal);
  SCriticalSection::AutoLock lock(&m_cs);
  // The head is moved on before the record is deleted, so the list does not point at a dead record
  // at any step.
  while (GLResource* r = m_pFirstResource) {
    m_pFirstResource = r->next;
    delete r;
  }
  m_pLastResource = nullptr;
}

// The caller holds the store's lock. The record is only taken out of the list; deleting it is left
// to the caller.
void MGLOpenGLTextureBuffer::Unlink(GLResource* r) {
  for (GLResource** p = &m_pFirstResource; *p; p = &(*p)->next) {
    if (*p == r) {
      *p = r->next;
      break;
    }
  }
  // GetResourceForImage returns this shortcut without walking the list, so it must not outlive the
  // record.
  if (m_pLastResource == r) m_pLastResource = nullptr;
}

MGLOpenGLTextureBuffer::GLResource* MGLOpenGLTextureBuffer::GetResource(MGLOpenGLContext* context) {
  if (!context) return nullptr;
  SCriticalSection::AutoLock global(MSystem::g_csmutexGlobal);
  SCriticalSection::AutoLock lock(&m_cs);
  // Walks the links rather than the records: when no record matches, p stands on the last, empty
  // link, and storing the new record there appends it.
  GLResource** p = &m_pFirstResource;
  for (; *p; p = &(*p)->next) {
    if ((*p)->context == context) return *p;
  }
  *p = new GLResource(this, context);
  return *p;
}

// A clear outdates the pixels waiting to go up, so it replaces a pending upload; OnModifyBuffer
// does the reverse. Whichever call comes last wins, in each context's record.
int32_t MGLOpenGLTextureBuffer::OnClearBuffer(MGLImageBuffer*, uint32_t color) {
  SCriticalSection::AutoLock lock(&m_cs);
  for (GLResource* r = m_pFirstResource; r; r = r->next) {
    r->clearPending = true;
    r->uploadPending = false;
    r->clearColor = color;
  }
  return 0;
}

int32_t MGLOpenGLTextureBuffer::OnModifyBuffer(MGLImageBuffer* buffer, const MGLImageRect* rect) {
  SCriticalSection::AutoLock lock(&m_cs);
  const int32_t w = buffer ? buffer->info.width : 0, h = buffer ? buffer->info.height : 0;
  MGLTextureRect change;
  // A null rectangle stands for the whole image and is passed on as null.
  if (rect) change = {rect->x, rect->y, rect->w, rect->h};
  for (GLResource* r = m_pFirstResource; r; r = r->next) {
    r->dirty = MergeDirtyRect(r->uploadPending, r->dirty, rect ? &change : nullptr, w, h);
    r->uploadPending = true;
    // A new change restarts a volume upload that was under way from its first slice, as slices
    // already sent may be out of date.
    r->sliceProgress = 0;
    r->sliceStepLimit = 0xFFFFFFFFu;
    r->clearPending = false;
  }
  return 0;
}

int32_t MGLOpenGLTextureBuffer::InvalidateBuffer() {
  SCriticalSection::AutoLock lock(&m_cs);
  // OnModifyBuffer takes the same lock again, so m_cs has to be re-entrant for this call.
  OnModifyBuffer(m_pImageBuffer, nullptr);
  m_generateMipmaps = true;
  return 0;
}

int32_t MGLOpenGLTextureBuffer::InvalidateAll(MGLImageBuffer* buffer, uintptr_t value) {
  // A renderer's notice that it drew into this store's texture names the
  // store's own kind: the texture holds the newest pixels and must not be
  // cleared to the kind's value at its next attachment.
  if (value == mglStoreKeyTexture) return 0;
  return OnClearBuffer(buffer, static_cast<uint32_t>(value));
}
int32_t MGLOpenGLTextureBuffer::InvalidateRect(MGLImageBuffer* buffer, const MGLImageRect* rect) {
  return OnModifyBuffer(buffer, rect);
}
int32_t MGLOpenGLTextureBuffer::Flush(MGLImageBuffer* buffer) {
  if (!buffer) return 1;
  // With no current context the commit gets null and returns 1; a budget of 0 is passed on for an
  // upload without steps.
  return CommitBuffer(MGLOpenGLContext::FindCurrent(), buffer, 0);
}
// The rectangle is ignored: the whole layer the buffer stands for is read back.
int32_t MGLOpenGLTextureBuffer::Reload(MGLImageBuffer* buffer, const MGLImageRect*) { return ReadbackBuffer(buffer, 0); }
int32_t MGLOpenGLTextureBuffer::Invalidate() { return InvalidateBuffer(); }

// ---- Images ----

namespace {

// Texture normalisation keeps non-power-of-two sizes where the context
// takes them.
void NormalizeForTexture(MGLOpenGLContext* context, MGLImageObject* image) {
  // Callers fetch the image's buffer after this call, so that the store is attached to the
  // normalised one.
  image->NormalizeToTexture(context && context->m_bNonPowerOf2 ? MGLImageObject::bufferNonPowerOf2 : 0);
}

// Attaches a texture buffer to the buffer's root unless the buffer or its
// parent has one: two threads making the texture of one new image attach
// one store between them.
void AttachTextureBufferOnce(MGLImageBuffer* buffer) {
  static std::mutex attaching;
  std::lock_guard<std::mutex> lock(attaching);
  if (!mglFindImageBufferInterface(buffer, mglStoreKeyTexture, nullptr, false))
    mglAttachImageBufferInterface(buffer, new MGLOpenGLTextureBuffer, true);
}

MGLOpenGLTextureBuffer* AsTextureBuffer(MGLImageBufferInterface* store) {
  if (!store) return nullptr;
  return static_cast<MGLOpenGLTextureBuffer*>(store->DynamicCast(&MGLOpenGLTextureBuffer::m_RuntimeClass));
}

}  // namespace

MGLOpenGLTextureBuffer* MGLOpenGLTextureBuffer::FromImageObject(MGLOpenGLContext* context, MGLImageObject* image,
                                                                MGLImageRect* rect) {
  if (!image) return nullptr;
  NormalizeForTexture(context, image);
  MGLImageBufferInterface* found = image->FindBufferInterface(mglStoreKeyTexture, rect, false);
  if (!found) {
    MGLImageBuffer* buffer = image->GetBuffer();
    if (!buffer) return nullptr;
    // Another thread may attach its store between the search above and this call, so the store is
    // searched for again instead of being returned from here.
    AttachTextureBufferOnce(buffer);
    found = image->FindBufferInterface(mglStoreKeyTexture, rect, false);
  }
  return AsTextureBuffer(found);
}

MGLOpenGLTextureBuffer::GLResource* MGLOpenGLTextureBuffer::GetResourceForImage(MGLOpenGLContext* context,
                                                                                MGLImageObject* image,
                                                                                MGLImageRect* rect) {
  if (!context) return nullptr;
  MGLOpenGLTextureBuffer* store = FromImageObject(context, image, rect);
  if (!store) return nullptr;
  {
    SCriticalSection::AutoLock lock(&store->m_cs);
    // Shortcut to the record of the last commit. The lock is released before GetResource, which
    // takes the global lock first; calling it from inside this block would reverse the lock order.
    if (store->m_pLastResource && store->m_pLastResource->context == context) return store->m_pLastResource;
  }
  return store->GetResource(context);
}

int32_t MGLOpenGLTextureBuffer::UploadImage(MGLOpenGLContext* context, MGLImageObject* image, uint32_t budget) {
  if (!image) return 1;
  NormalizeForTexture(context, image);
  MGLImageBuffer* buffer = image->GetBuffer();
  if (!buffer) return 1;
  MGLImageBufferInterface* found = mglFindImageBufferInterface(buffer, mglStoreKeyTexture, nullptr, false);
  if (!found) {
    AttachTextureBufferOnce(buffer);
    found = mglFindImageBufferInterface(buffer, mglStoreKeyTexture, nullptr, false);
  }
  if (MGLOpenGLTextureBuffer* store = AsTextureBuffer(found)) return store->CommitBuffer(context, buffer, budget);
  // Another store holds the key: the texture goes into a store of its own.
  auto* store = new MGLOpenGLTextureBuffer;
  mglAttachImageBufferInterface(buffer, store, true);
  return store->CommitBuffer(context, buffer, budget);
}

// ---- Creation ----

int32_t MGLOpenGLTextureBuffer::GLResource::CreateTexture(MGLImageBuffer* root) {
  if (!texture) {
    // A failed name leaves the upload pending, so the next commit tries to make the texture again.
    if (!MGL_GL_CHECK(glGenTextures(1, &texture))) uploadPending = true;
  }
  ownsObjects = true;
  MGLOpenGLTextureFormat f(root);
  // Immutable storage is used for images flagged as carried when the context has compute; others
  // get storage that can be specified again.
  const bool immutable = (root->flags & bufFlagCarried) && g_glHasCompute;
  // The copy is corrected further down: its width and height become those of the GL texture, which
  // can differ from the image's.
  imageInfo = root->info;
  int32_t sw, sh, count;
  Slices(root, &sw, &sh, &count);
  // Negative sizes count as 0.
  int32_t w = std::max(root->info.width, 0), h = std::max(root->info.height, 0);
  int32_t n = 1;
  gl::GLenum bindTarget = gl::TEXTURE_2D;
  gl::GLenum layerTargets[6] = {gl::TEXTURE_2D};
  if (f.IsCubeFace()) {
    bindTarget = gl::TEXTURE_CUBE_MAP;
    w = sw;
    h = sh;
    n = 6;
    for (uint32_t i = 0; i < 6; ++i) layerTargets[i] = MGLOpenGLTextureFormat::CubeFaceTarget(i);
  } else if (f.IsTextureArray() || f.IsTexture3D()) {
    bindTarget = f.target;
    w = sw;
    h = sh;
    // Here n is the number of samples, handed to GL as such, and not a number of layers.
    n = count;
  } else if (f.IsMultisample() && context && context->m_bMultisampleTexture) {
    bindTarget = f.target;
    multisample = true;
    w = sw;
    h = sh;
    n = count;
  }
  MGL_GL_CHECK(glBindTexture(bindTarget, texture));
  if (!context || !context->m_bNonPowerOf2) {
    // Rounds the size up for contexts that need powers of two: an image 300 wide gets a texture
    // 512 wide. The image's own size stays in root->info and is what the uploads use.
    w = int32_t(PowerOf2(w));
    h = int32_t(PowerOf2(h));
  }
  linearFilter = !(root->flags & bufFlagSampleNoSmooth);
  filter = linearFilter ? gl::LINEAR : gl::NEAREST;
  repeat = (root->flags & bufFlagSampleTiling) != 0;
  wrap = repeat ? gl::REPEAT : gl::CLAMP_TO_EDGE;
  imageInfo.width = w;
  imageInfo.height = h;
  substituteFormat = 0;
  // The image's format with its channel order replaced. It is stored in substituteFormat when GL
  // accepts nothing but RGBA pixels, and it makes Upload2D send the pixels through a scratch.
  const uint32_t rgbaFormat = (root->info.format & ~formatTypeMask) | formatBGR;
  if (bindTarget == gl::TEXTURE_3D || bindTarget == gl::TEXTURE_2D_ARRAY) {
    const bool made = immutable
                          ? MGL_GL_CHECK(glTexStorage3D(bindTarget, 1, SizedForStorage(f.internalFormat), w, h, n))
                          : MGL_GL_CHECK(glTexImage3D(bindTarget, 0, GLint(f.internalFormat), w, h, n, 0, f.pixelFormat,
                                                      f.pixelType, nullptr));
    if (!made) {
      // Fallbacks in order: an RGBA texture fed with the image's own pixel format, then one fed
      // with RGBA. Only the second changes the pixels to send, so only it records a substitute.
      if (f.IsRGBACompatible()) {
        if (!MGL_GL_CHECK(
                glTexImage3D(bindTarget, 0, GLint(gl::RGBA), w, h, n, 0, f.pixelFormat, f.pixelType, nullptr))) {
          MGL_GL_CHECK(glTexImage3D(bindTarget, 0, GLint(gl::RGBA), w, h, n, 0, gl::RGBA, f.pixelType, nullptr));
          substituteFormat = rgbaFormat;
        }
      } else {
        MSystem::Trace("failed to glTexImage3D(GL_TEXTURE_3D,0,%08X,%d,%d,0,%08X,%08X)", f.internalFormat, w, h,
                       f.pixelFormat, f.pixelType);
      }
    }
  } else if (multisample) {
    MGL_GL_CHECK(glTexImage2DMultisample(bindTarget, n, SizedForStorage(f.internalFormat), w, h, 1));
  } else {
    for (int32_t i = 0; i < n; ++i) {
      if (f.IsDXT1()) {
        MGL_GL_CHECK(glCompressedTexImage2D(layerTargets[i], 0, f.internalFormat, w, h, 0,
                                            GLsizei(int64_t(h) * root->info.pitchLine), nullptr));
        continue;
      }
      // Storage takes sized formats only: an 8-bit BGRA image is RGBA8.
      const bool made = immutable
                            ? MGL_GL_CHECK(glTexStorage2D(layerTargets[i], 1, SizedForStorage(f.internalFormat), w, h))
                            : MGL_GL_CHECK(glTexImage2D(layerTargets[i], 0, GLint(f.internalFormat), w, h, 0,
                                                        f.pixelFormat, f.pixelType, nullptr));
      if (made) continue;
      if (f.IsRGBACompatible()) {
        if (!MGL_GL_CHECK(
                glTexImage2D(layerTargets[i], 0, GLint(gl::RGBA), w, h, 0, f.pixelFormat, f.pixelType, nullptr))) {
          MGL_GL_CHECK(glTexImage2D(layerTargets[i], 0, GLint(gl::RGBA), w, h, 0, gl::RGBA, f.pixelType, nullptr));
          substituteFormat = rgbaFormat;
        }
      } else {
        MSystem::Trace("failed to glTexImage2D(%08X,0,%08X,%d,%d,0,%08X,%08X)", layerTargets[i], f.internalFormat, w,
                       h, f.pixelFormat, f.pixelType);
      }
    }
  }
  // Multisample textures have no filter or wrap state; setting it would be a GL error.
  if (!multisample) {
    // GL's default minifying filter expects mipmaps, and a texture without them would be
    // incomplete and not sample properly. This filter reads the base level alone.
    MGL_GL_CHECK(glTexParameteri(bindTarget, gl::TEXTURE_MIN_FILTER, GLint(filter)));
    MGL_GL_CHECK(glTexParameteri(bindTarget, gl::TEXTURE_MAG_FILTER, GLint(filter)));
    MGL_GL_CHECK(glTexParameteri(bindTarget, gl::TEXTURE_WRAP_S, GLint(wrap)));
    MGL_GL_CHECK(glTexParameteri(bindTarget, gl::TEXTURE_WRAP_T, GLint(wrap)));
  }
  MGL_GL_CHECK(glBindTexture(bindTarget, 0));
  dirty = {0, 0, root->info.width, root->info.height};
  target = bindTarget;
  uploadPending = true;
  layers = n;
  if (context) {
    // An estimate, not GL's own figure: 256 x 256 at 32 bits counts 262144 bytes, twice that with
    // mipmaps. It is kept in the record so that the destroyer subtracts the same amount that was
    // added.
    uint64_t bytes = uint64_t(root->info.depth / 8) * uint64_t(n) * uint64_t(w) * uint64_t(h);
    if (f.IsCompressed()) bytes /= 8;
    if (root->flags & bufFlagMipmap) bytes *= 2;
    memoryBytes = bytes;
    context->AddTextureMemory(memoryBytes);
  }
  return texture ? 0 : 1;
}

int32_t MGLOpenGLTextureBuffer::GLResource::CreateRenderbuffer(MGLImageBuffer* root) {
  // An existing render buffer is kept as it is.
  if (renderBuffer) return 0;
  if (!MGL_GL_CHECK(glGenRenderbuffers(1, &renderBuffer))) {
    uploadPending = true;
    ownsObjects = true;
    return 1;
  }
  MGL_GL_CHECK(glBindRenderbuffer(gl::RENDERBUFFER, renderBuffer));
  const MGLOpenGLTextureFormat f(root);
  int32_t w = std::max(root->info.width, 0), h = std::max(root->info.height, 0);
  if (!context || !context->m_bNonPowerOf2) {
    w = int32_t(PowerOf2(w));
    h = int32_t(PowerOf2(h));
  }
  int32_t sw, sh, count;
  Slices(root, &sw, &sh, &count);
  bool ok;
  if (f.IsMultisample() && context && context->m_bMultisampleTexture) {
    multisample = true;
    // For a multisample render buffer the slice count serves as the sample count.
    layers = count;
    ok = MGL_GL_CHECK(
        glRenderbufferStorageMultisample(gl::RENDERBUFFER, count, SizedForStorage(f.internalFormat), w, h));
  } else {
    multisample = false;
    layers = 1;
    ok = MGL_GL_CHECK(glRenderbufferStorage(gl::RENDERBUFFER, SizedForStorage(f.internalFormat), w, h));
    // Depth formats step down in precision until GL accepts one: the image's own, then 24 bits,
    // then 16. Other formats get one attempt.
    if (!ok && f.IsDepth()) {
      MSystem::Trace("try to create depth24 render-buffer.\n");
      ok = MGL_GL_CHECK(glRenderbufferStorage(gl::RENDERBUFFER, gl::DEPTH_COMPONENT24, w, h));
      if (!ok) {
        MSystem::Trace("try to create depth16 render-buffer.\n");
        ok = MGL_GL_CHECK(glRenderbufferStorage(gl::RENDERBUFFER, gl::DEPTH_COMPONENT16, w, h));
      }
    }
  }
  MGL_GL_CHECK(glBindRenderbuffer(gl::RENDERBUFFER, 0));
  if (ok) {
    imageInfo = root->info;
    imageInfo.width = w;
    imageInfo.height = h;
    ownsObjects = true;
    return 0;
  }
  // The name is deleted and zeroed, so that the commit sees no object and, with the upload still
  // pending, tries again next time.
  MGL_GL_CHECK(glDeleteRenderbuffers(1, &renderBuffer));
  renderBuffer = 0;
  uploadPending = true;
  ownsObjects = true;
  return 1;
}

// ---- Commit ----

namespace {

// Saves the active unit and the 2D texture of the commit unit; both are
// restored when the guard goes.
class CommitUnitGuard {
 public:
  explicit CommitUnitGuard(MGLOpenGLContext* context) : m_unit(context->GetCommitTextureUnit()) {
    // Without these entry points nothing is saved, and m_saved keeps the destructor from restoring
    // values that were not read.
    if (!glActiveTexture || !glGetIntegerv) return;
    glGetIntegerv(gl::ACTIVE_TEXTURE, &m_active);
    // The 2D binding belongs to the active unit, so the commit unit has to be selected before its
    // binding is read; the destructor selects it again before putting the texture back.
    glActiveTexture(gl::TEXTURE0 + m_unit);
    glGetIntegerv(gl::TEXTURE_BINDING_2D, &m_bound);
    glActiveTexture(static_cast<gl::GLenum>(m_active));
    m_saved = true;
  }
  ~CommitUnitGuard() {
    if (!m_saved) return;
    glActiveTexture(gl::TEXTURE0 + m_unit);
    glBindTexture(gl::TEXTURE_2D, static_cast<gl::GLuint>(m_bound));
    glActiveTexture(static_cast<gl::GLenum>(m_active));
    MGL_GL_CHECK_AFTER(glBindTexture);  // the three calls, one check
  }
  CommitUnitGuard(const CommitUnitGuard&) = delete;
  CommitUnitGuard& operator=(const CommitUnitGuard&) = delete;

 private:
  uint32_t m_unit;
  gl::GLint m_active = 0;
  gl::GLint m_bound = 0;
  bool m_saved = false;
};

}  // namespace

// Returns 0 when done, 1 on failure and 6 when a budgeted upload has steps left; the record then
// stays pending and the next commit goes on from there.
int32_t MGLOpenGLTextureBuffer::CommitBuffer(MGLOpenGLContext* context, MGLImageBuffer* buffer, uint32_t budget) {
  if (!context || !buffer) return 1;
  GLResource* r = GetResource(context);
  MGLOpenGLViewport* projection = MGLOpenGLContext::GetCurrentProjection();
  SCriticalSection::AutoLock lock(&m_cs);
  m_pImageBuffer = buffer;
  m_pLastResource = r;
  // With nothing pending the call leaves before any GL state is touched, which keeps repeated
  // commits of an unchanged image cheap.
  if (!r->uploadPending && !r->clearPending) return 0;
  // The commit unit is also a unit the draws bind their textures on: what
  // was bound there, and the active unit, come back after the upload.
  CommitUnitGuard guard(context);
  // Remembered because the flag is cleared at once and object making changes it again. The upload
  // steps set it anew when they leave work for later.
  const bool wasPending = r->uploadPending;
  r->uploadPending = false;
  MGLImageBuffer* root = RootOf(buffer);
  const MGLOpenGLTextureFormat f(root);
  if (!r->texture && !r->renderBuffer) {
    if (root->flags & bufFlagMipmap) m_generateMipmaps = true;
    // A render buffer is made on request, or for depth images when the context has no depth
    // textures. Pixels are not uploaded into it below.
    if ((root->flags & bufFlagRenderBuffer) || (f.IsDepth() && !context->m_bDepthTexture)) {
      r->CreateRenderbuffer(root);
    } else {
      MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0 + context->GetCommitTextureUnit()));
      r->CreateTexture(root);
    }
    // The new object's pixels go up below (or the pending clear replaces
    // them): the upload its making asks for would send the image's memory
    // again at the next commit, over what was drawn into it meanwhile.
    if (r->texture || r->renderBuffer) r->uploadPending = false;
  }
  // An image flagged as not writable is still uploaded when the record has both a texture and a
  // render buffer.
  const bool writable = !(root->flags & bufFlagNoWritable) || (r->texture && r->renderBuffer);
  // A record with just a clear pending stops here: its object exists now, and clearPending stays
  // set.
  if (!wasPending || !r->texture || !root->pixels || !writable) return 0;
  MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0 + context->GetCommitTextureUnit()));
  uint8_t* pixels = root->pixels;
  const int64_t stride = root->info.pitchLine;
  if (!TransfersFitRoot(root, f)) {
    MSystem::Trace("%d x %d texels of %d bytes in lines of %d bytes pass the image's pixels: not uploaded.\n",
                   root->info.width, root->info.height, int32_t(TexelBytes(f)), root->info.pitchLine);
    return 1;
  }
  MGL_GL_CHECK(glBindTexture(r->target, r->texture));
  UnpackRows(PixelsPerRow(root, f));
  int32_t result = 0;
  // A multisample image whose record did not get a multisample texture lives in a plain 2D one and
  // is uploaded like it.
  if (f.IsTexture2D() || (f.IsMultisample() && !r->multisample)) {
    result = f.IsDXT1() ? UploadCompressed2D(r, root, f, pixels, stride, budget)
                        : Upload2D(r, projection, root, f, pixels, stride, budget);
  } else if (f.IsCubeFace()) {
    result = UploadCube(r, buffer, root, f, pixels, stride);
  } else if (f.IsTexture3D() || f.IsTextureArray()) {
    result = UploadVolume(r, root, f, pixels, stride, budget);
  }
  // Last resort for plain 2D textures: the whole image is specified again as RGBA, whatever part
  // was dirty.
  if (result == 1 && r->target == gl::TEXTURE_2D && f.IsRGBACompatible()) result = RetryAsRGBA(r, root, f, pixels);
  // Puts back GL's default row length and alignment, which other uploads may count on.
  glPixelStorei(gl::UNPACK_ROW_LENGTH, 0);
  glPixelStorei(gl::UNPACK_ALIGNMENT, 4);
  MGL_GL_CHECK(glBindTexture(r->target, 0));
  return result;
}

int32_t MGLOpenGLTextureBuffer::Upload2D(GLResource* r, const MGLOpenGLViewport* projection, MGLImageBuffer* root,
                                         const MGLOpenGLTextureFormat& f, uint8_t* pixels, int64_t stride,
                                         uint32_t budget) {
  MGLOpenGLContext* context = r->context;
  const int32_t width = root->info.width, height = root->info.height;
  const MGLTextureRect d = ClipDirtyRect(r->dirty, width, height);
  bool more = false;
  const MGLOpenGLViewport* toDepth = NeedsDepthConversion(root, f, projection) ? projection : nullptr;
  const bool substitute = r->substituteFormat && r->substituteFormat != root->info.format;
  bool ok = true;
  if (d.width > 0 && d.height > 0) {
    // A separate copy of the rectangle is used when it is worth it or when pixels must change on
    // the way; this path sends the rectangle in one go and ignores the budget.
    if (UseRectangleUpload(width, height, d.width, d.height) || substitute || toDepth) {
      MGLImageBuffer scratch;
      const bool swap = substitute && (root->info.format & formatTypeMask) == formatRGB;
      if (!FillScratch(context, &scratch, root, pixels, stride, d, toDepth, swap,
                       GLTexelBytes(swap ? gl::RGBA : f.pixelFormat, f.pixelType)))
        return 1;
      // The scratch holds tight rows, not rows of the root's stride.
      glPixelStorei(gl::UNPACK_ROW_LENGTH, 0);
      ok = MGL_GL_CHECK(glTexSubImage2D(r->target, 0, d.x, d.y, d.width, d.height, swap ? gl::RGBA : f.pixelFormat,
                                        f.pixelType, scratch.pixels));
      // Back to the root's row length: the recovery below reads the root's pixels directly.
      UnpackRows(PixelsPerRow(root, f));
      context->FrameCounters().transmittedTexels += uint32_t(d.width) * uint32_t(d.height);
    } else {
      const MGLBandStep step = PlanBandStep(width, d.height, budget, f.IsCompressed());
      if (step.more) {
        // Takes the band off the top of the dirty rows: with y 100 and height 200, a step of 64
        // rows leaves y 164 and height 100 + 200 - 164 = 136.
        r->dirty.y = d.y + step.rows;
        r->dirty.height = d.y + d.height - r->dirty.y;
        r->dirty.x = d.x;
        r->dirty.width = d.width;
        r->uploadPending = true;
        more = true;
      }
      // Bands go up at full width from column 0, even when the dirty rectangle is narrower, so the
      // rows can be read in place from the root.
      ok = MGL_GL_CHECK(
          glTexSubImage2D(r->target, 0, 0, d.y, width, step.rows, f.pixelFormat, f.pixelType, pixels + d.y * stride));
      context->FrameCounters().transmittedTexels += uint32_t(width) * uint32_t(step.rows);
    }
  }
  if (!ok) {
    // Once the fallback is known to be needed, specifying the BGRA texture again is skipped;
    // returning 1 leads the commit to RetryAsRGBA.
    if (f.internalFormat == gl::BGRA && s_rgbaFallback.load()) return 1;
    MSystem::Trace("glTexImage2D %dx%d in MGLOpenGLTextureBuffer::CommitBuffer.\n", width, height);
    const bool made = MGL_GL_CHECK(
        glTexImage2D(r->target, 0, GLint(f.internalFormat), width, height, 0, f.pixelFormat, f.pixelType, pixels));
    r->imageInfo = root->info;
    if (!made) return 1;
    // The texture was specified again from the complete image, so bands left for later are no
    // longer needed.
    r->uploadPending = false;
    more = false;
  }
  // Mipmaps wait for the last band; made earlier they would mix old and new rows and be made again
  // anyway.
  if (m_generateMipmaps && !more) {
    r->mipmapsMade = MGL_GL_CHECK(glGenerateMipmap(r->target));
  }
  return more ? 6 : 0;
}

int32_t MGLOpenGLTextureBuffer::UploadCompressed2D(GLResource* r, MGLImageBuffer* root,
                                                   const MGLOpenGLTextureFormat& f, uint8_t* pixels, int64_t stride,
                                                   uint32_t budget) {
  const int32_t width = root->info.width;
  const MGLTextureRect d = ClipDirtyRect(r->dirty, width, root->info.height);
  if (d.height <= 0) return 0;
  const MGLBandStep step = PlanBandStep(width, d.height, budget, true);
  // The rest of the dirty rows waits for the next commit: 256 rows with a step of 64 leave 192,
  // starting 64 further down.
  if (step.more) {
    r->dirty.y = d.y + step.rows;
    r->dirty.height = d.height - step.rows;
    r->uploadPending = true;
  }
  if (!MGL_GL_CHECK(glCompressedTexSubImage2D(r->target, 0, 0, d.y, width, step.rows, f.pixelFormat,
                                              GLsizei(int64_t(step.rows) * stride), pixels + int64_t(d.y) * stride)))
    return 1;
  r->context->FrameCounters().transmittedTexels += uint32_t(width) * uint32_t(step.rows);
  if (m_generateMipmaps && !step.more) {
    r->mipmapsMade = MGL_GL_CHECK(glGenerateMipmap(r->target));
  }
  return step.more ? 6 : 0;
}

int32_t MGLOpenGLTextureBuffer::UploadCube(GLResource* r, MGLImageBuffer* buffer, MGLImageBuffer* root,
                                           const MGLOpenGLTextureFormat& f, uint8_t* pixels, int64_t stride) {
  // The face size comes from the buffer being committed, while pixels and stride are the root's.
  const int32_t wf = buffer->info.width, hf = buffer->info.height;
  // A face row longer than the root's line would be read past the block.
  if (wf > root->info.width) {
    MSystem::Trace("cube face of %d pixels wider than the image's %d: not uploaded.\n", wf, root->info.width);
    return 1;
  }
  // Bit i of the mask stands for face i. Faces are sent whole and without a budget, so this path
  // does not return 6.
  const uint32_t faces = CubeFacesToUpload(r->dirty, wf, hf, root->info.height);
  for (uint32_t i = 0; i < 6; ++i) {
    if (!(faces & (1u << i))) continue;
    MGL_GL_CHECK(glTexSubImage2D(MGLOpenGLTextureFormat::CubeFaceTarget(i), 0, 0, 0, wf, hf, f.pixelFormat, f.pixelType,
                                 pixels + int64_t(i) * hf * stride));
    r->context->FrameCounters().transmittedTexels += uint32_t(wf) * uint32_t(hf);
  }
  if (hf > 0 && int64_t(hf) * 6 > root->info.height)
    MSystem::Trace("cube faces beyond the %d lines of the image are not uploaded.\n", root->info.height);
  return 0;
}

int32_t MGLOpenGLTextureBuffer::UploadVolume(GLResource* r, MGLImageBuffer* root, const MGLOpenGLTextureFormat& f,
                                             uint8_t* pixels, int64_t stride, uint32_t budget) {
  int32_t ws, hs, n;
  Slices(root, &ws, &hs, &n);
  // A slice row wider than the root's line would be read past the line's end.
  if (ws > root->info.width) {
    MSystem::Trace("volume slice of %d pixels wider than the image's %d: not uploaded.\n", ws, root->info.width);
    return 1;
  }
  // Only the slices the block holds.
  const int32_t inBlock = hs > 0 ? int32_t(std::min<int64_t>(n, root->info.height / hs)) : 0;
  if (inBlock < n) MSystem::Trace("volume slices beyond the %d lines of the image are not uploaded.\n", root->info.height);
  n = inBlock;
  // The limit holds for one step: it is read here and reset to no limit at once.
  const uint32_t limit = r->sliceStepLimit;
  r->sliceStepLimit = 0xFFFFFFFFu;
  // Without a budget the upload starts at slice 0 again, ignoring earlier progress.
  const MGLVolumeStep step = PlanVolumeStep(budget ? r->sliceProgress : 0, limit, n, ws, hs, budget);
  if (step.nothing) return 0;
  r->sliceProgress = step.nextProgress;
  r->uploadPending = step.more;
  if (!MGL_GL_CHECK(glTexSubImage3D(r->target, 0, 0, 0, step.first, ws, hs, step.count, f.pixelFormat, f.pixelType,
                                    pixels + stride * hs * step.first)))
    return 1;
  if (m_generateMipmaps) {
    r->mipmapsMade = MGL_GL_CHECK(glGenerateMipmap(r->target));
  }
  r->context->FrameCounters().transmittedTexels += uint32_t(step.count) * uint32_t(ws) * uint32_t(hs);
  return step.more ? 6 : 0;
}

int32_t MGLOpenGLTextureBuffer::RetryAsRGBA(GLResource* r, MGLImageBuffer* root, const MGLOpenGLTextureFormat& f,
                                            uint8_t* pixels) {
  const int32_t w = root->info.width, h = root->info.height;
  MSystem::Trace("glTexImage2D GL_RGBA, %d, %d.\n", w, h);
  s_rgbaFallback.store(true);
  const bool made =
      MGL_GL_CHECK(glTexImage2D(r->target, 0, GLint(gl::RGBA), w, h, 0, f.pixelFormat, f.pixelType, pixels));
  r->imageInfo = root->info;
  if (made) {
    // fetch_add returns the count before the addition, so with + 1 the 128th success resets both
    // values, and the next failing BGRA upload goes through the full recovery again.
    if (s_rgbaFallbackCount.fetch_add(1) + 1 >= kFallbackRetries) {
      s_rgbaFallback.store(false);
      s_rgbaFallbackCount.store(0);
    }
    return 0;
  }
  MSystem::Trace("try convert RGBA format and glTexImage2D.\n");
  // Converted through the scratch, so the image's own pixels stay as they are.
  MGLImageBuffer scratch;
  const MGLTextureRect all{0, 0, w, h};
  // Red and blue are swapped only for images of the RGB order; others are copied as they are.
  if (!FillScratch(r->context, &scratch, root, pixels, root->info.pitchLine, all, nullptr,
                   (root->info.format & formatTypeMask) == formatRGB, GLTexelBytes(gl::RGBA, f.pixelType)))
    return 1;
  glPixelStorei(gl::UNPACK_ROW_LENGTH, 0);
  return MGL_GL_CHECK(glTexImage2D(r->target, 0, GLint(gl::RGBA), w, h, 0, gl::RGBA, f.pixelType, scratch.pixels)) ? 0
                                                                                                                   : 1;
}

// ---- Read-back ----

int32_t MGLOpenGLTextureBuffer::ReadbackBuffer(MGLImageBuffer* buffer, uint32_t) {
  // Reads from GL's current read framebuffer at its origin and binds none itself, so the caller
  // must have this store's picture attached and the context current.
  if (!buffer) return 1;
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  if (!context) return 1;
  GLResource* r = GetResource(context);
  MGLOpenGLViewport* projection = MGLOpenGLContext::GetCurrentProjection();
  SCriticalSection::AutoLock lock(&m_cs);
  m_pImageBuffer = buffer;
  // An image without memory has nowhere to put the pixels; that counts as success.
  if (!buffer->pixels) return 0;
  MGLImageBuffer* root = RootOf(buffer);
  // The image is about to take GL's pixels, so its older contents must not be uploaded over them.
  r->uploadPending = false;
  // The layer is the slice number or cube face kept in the buffer's flags; a plain image uses
  // layer 0.
  int32_t layer = 0;
  if (buffer->flags & (bufFlagLayered | bufFlagTexture3D))
    layer = int32_t(buffer->flagsHigh & bufFlagHighSliceMask);
  else if (buffer->flags & bufFlagCubeMap)
    layer = int32_t((buffer->flags & bufFlagFaceMask) >> bufFlagFaceShift);
  int32_t sw, sh, count;
  Slices(root, &sw, &sh, &count);
  if (buffer->flags & bufFlagCubeMap) count = 6;
  MGLReadbackLines lines;
  int32_t result = 0;
  // As with uploads, having both a texture and a render buffer overrides the flag.
  const bool readable = !(root->flags & bufFlagNoReadable) || (r->texture && r->renderBuffer);
  const MGLOpenGLTextureFormat rootFormat(root);
  if (root->pixels && !TransfersFitRoot(root, rootFormat)) {
    MSystem::Trace("%d x %d texels of %d bytes in lines of %d bytes pass the image's pixels: not read back.\n",
                   root->info.width, root->info.height, int32_t(TexelBytes(rootFormat)), root->info.pitchLine);
    result = 1;
  } else if (!PlanReadbackLines(layer, count, sh, root->info.height, lines)) {
    MSystem::Trace("read-back of layer %d of %d refused.\n", layer, count);
    result = 1;
  } else if (root->pixels && readable) {
    const MGLOpenGLTextureFormat f(root);
    const int64_t stride = root->info.pitchLine;
    // The layer's rows go to its own lines of the root, so other layers in memory are untouched.
    uint8_t* to = root->pixels + lines.firstLine * stride;
    const int32_t w = root->info.width, rows = int32_t(lines.rows);
    glFlush();
    glPixelStorei(gl::PACK_ALIGNMENT, 1);
    glPixelStorei(gl::PACK_ROW_LENGTH, GLint(PixelsPerRow(root, f)));
    glReadPixels(0, 0, w, rows, f.pixelFormat, f.pixelType, to);
    glPixelStorei(gl::PACK_ROW_LENGTH, 0);
    // Some contexts refuse to deliver BGRA; the same pixels are then read as RGBA into a scratch
    // and reordered.
    if (!MGL_GL_CHECK_AFTER(glReadPixels) && f.pixelFormat == gl::BGRA) {
      MSystem::Trace("glReadPixels %dx%d with conversion BGRA format.\n", w, rows);
      MGLImageBuffer scratch;
      // The scratch takes the RGBA texels GL writes, tight rows of them.
      const int64_t texel = GLTexelBytes(gl::RGBA, f.pixelType);
      context->PrepareScratchImage(&scratch, (root->info.format & ~formatTypeMask) | formatBGR,
                                   uint32_t(std::max<int64_t>(texel * 8, root->info.depth)), uint32_t(w),
                                   uint32_t(rows));
      const int64_t scratchBytes = int64_t(scratch.info.pitchLine) * rows;
      // Besides the size checks, texels must be 4 bytes, because the copy and swap below work on
      // 4-byte pixels.
      if (scratch.pixels && uint64_t(scratchBytes) <= kScratchLimit &&
          TransferFitsBlock(0, GLTransferBytes(texel, w, rows, 0, 1), scratchBytes) && texel == 4) {
        if (MGL_GL_CHECK(glReadPixels(0, 0, w, rows, gl::RGBA, f.pixelType, scratch.pixels))) {
          for (int32_t y = 0; y < rows; ++y) {
            uint8_t* d = to + y * stride;
            std::memcpy(d, scratch.pixels + int64_t(y) * scratch.info.pitchLine, size_t(w) * 4);
            // GL delivered red first and the image wants blue first: 10 20 30 FF becomes 30 20 10
            // FF.
            for (int32_t x = 0; x < w; ++x) std::swap(d[x * 4], d[x * 4 + 2]);
          }
        }
      } else {
        result = 1;
      }
    }
    context->FrameCounters().transmittedTexels += uint32_t(w) * uint32_t(rows);
    // Turns the depths just read back into distances, in place, mirroring the conversion made on
    // upload.
    if (NeedsDepthConversion(root, f, projection)) {
      const MGLOpenGLViewport::FloatImage image{reinterpret_cast<float*>(to), w, rows, stride};
      projection->DepthToDistance(image);
    }
  }
  // With both objects present, the next commit sends the pixels just read into the texture;
  // otherwise nothing is left pending.
  r->uploadPending = r->texture && r->renderBuffer;
  return result;
}

}  // namespace MirelGL
