// The fixed-function rendering context: GL lights, fog, materials, textures
// and client-array draws, each GL call checked under its own name.
#include "common/mirelgl/gl/mgl_opengl_rendering_context.h"

#include <cmath>

#include "common/mirelgl/gl/mgl_gl_check.h"
#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/mgl_color_argb.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_color.h"
#include "common/mirelgl/s3d_surface_attribute.h"

namespace MirelGL {

namespace gl = platform::gl;

namespace {

// Each helper takes one byte of a 0xRRGGBB value and leaves it as 0 to 255, so a caller that needs
// a GL colour divides by 255. Bits 24 to 31 are ignored.
inline float Red(uint32_t c) { return static_cast<float>((c >> 16) & 0xFF); }
inline float Green(uint32_t c) { return static_cast<float>((c >> 8) & 0xFF); }
inline float Blue(uint32_t c) { return static_cast<float>(c & 0xFF); }

// Primitive kinds 0-5 of the render buffer; other kinds draw points.
gl::GLenum ModeOfKind(int32_t kind) {
  switch (kind) {
    case 2: return gl::LINES;
    case 3: return gl::LINE_STRIP;
    case 4: return gl::TRIANGLES;
    case 5: return gl::TRIANGLE_STRIP;
    default: return gl::POINTS;
  }
}

// Four values for a vector GL call, alive to the end of the statement.
struct Four {
  float v[4];
  Four(float a, float b, float c, float d) : v{a, b, c, d} {}
};

}  // namespace

MGLOpenGLRenderingContext::~MGLOpenGLRenderingContext() = default;

// Rounds the request up to a multiple of 256 floats so that small changes in batch size seldom
// reallocate: 300 becomes 512. The array is never shrunk. The largest size accepted is 0x3FFFFF00
// floats, whose 0xFFFFFC00 bytes still fit in 32 bits. Null means too large or out of memory, and
// callers then draw without that array. Growing may move the storage, so use the pointer returned
// last.
float* MGLOpenGLRenderingContext::Grow(MSystem::SArray<float>& array, uint64_t n) {
  const uint64_t rounded = (n + 255) & ~uint64_t{255};
  if (rounded > 0x3FFFFFFFu) return nullptr;
  const uint32_t want = static_cast<uint32_t>(rounded);
  if (array.GetLength() < want) {
    if (!array.TryReserve(want)) return nullptr;
    array.SetLength(want);
  }
  return array.GetData();
}

// ---- Effect colour and lights ----

void MGLOpenGLRenderingContext::SetEffectColor(const S3DColor* pair, int32_t transparency) {
  // The neutral effect is set first, so a null pair, or one with a white multiplier and a black
  // addend, leaves colours as they are. The two flags let the per-vertex code skip arithmetic that
  // would change nothing.
  m_multiplier[0] = m_multiplier[1] = m_multiplier[2] = 1.0f;
  m_addend[0] = m_addend[1] = m_addend[2] = 0.0f;
  m_bMultiplier = m_bAddend = false;
  if (pair) {
    if ((pair->rgbMul & 0xFFFFFF) != 0xFFFFFF) {
      m_bMultiplier = true;
      m_multiplier[0] = Red(pair->rgbMul) / 255.0f;
      m_multiplier[1] = Green(pair->rgbMul) / 255.0f;
      m_multiplier[2] = Blue(pair->rgbMul) / 255.0f;
    }
    if ((pair->rgbAdd & 0xFFFFFF) != 0) {
      m_bAddend = true;
      m_addend[0] = Red(pair->rgbAdd) / 255.0f;
      m_addend[1] = Green(pair->rgbAdd) / 255.0f;
      m_addend[2] = Blue(pair->rgbAdd) / 255.0f;
    }
  }
  // The unsigned cast turns a negative transparency into a huge value, which gets alpha 0 like
  // anything above 256. A transparency of 64 gives 192 / 256 = 0.75. m_alphaBase keeps the
  // effect's own alpha, because SetMaterial recomputes m_alpha from it for each material.
  const uint32_t t = static_cast<uint32_t>(transparency);
  m_alphaBase = m_alpha = t <= 256 ? static_cast<float>(256 - t) / 256.0f : 0.0f;
}

// Fills GL's light slots from 0 upwards, with k as the next free slot, and stops at eight. GL
// transforms light positions and directions by the modelview matrix in force at the time of the
// call, so that matrix has to be set before this runs.
void MGLOpenGLRenderingContext::SetLights(const S3DLightEntry* entries, uint32_t count) {
  if (!m_bLighting) {
    MGL_GL_CHECK(glDisable(gl::LIGHTING));
    return;
  }
  uint32_t k = 0;
  MGLColorARGB ambient(0);
  for (uint32_t i = 0; entries && i < count && k < 8; ++i) {
    const S3DLightEntry& e = entries[i];
    const uint32_t kind = e.typeLight & 0xFF;
    // Ambient entries take no slot of their own: they are summed here and share one slot after the
    // loop, if one is left.
    if (kind == 1) {
      ambient.AddSaturate(e.rgbColor);
      continue;
    }
    // An entry of another kind is passed over without using up a slot.
    if (kind != 2 && kind != 4 && kind != 6) continue;
    const gl::GLenum L = gl::LIGHT0 + k;
    glEnable(L);
    const float r = Red(e.rgbColor) / 255.0f, g = Green(e.rgbColor) / 255.0f, b = Blue(e.rgbColor) / 255.0f;
    MGL_GL_CHECK(glLightfv(L, gl::AMBIENT, Four(r, g, b, 1).v));
    MGL_GL_CHECK(glLightfv(L, gl::DIFFUSE, Four(r, g, b, 1).v));
    MGL_GL_CHECK(glLightfv(L, gl::SPECULAR, Four(r, g, b, 1).v));
    // GL refuses negative attenuations and cut-offs outside [0, 90] (and
    // keeps the last light's): a negative or non-finite brightness is 0,
    // the spot cosine is held in [0, 1].
    const float br = std::isfinite(e.fpBrightness) && e.fpBrightness > 0 ? e.fpBrightness : 0.0f;
    // A w of 0 makes GL treat the position as a direction, and GL expects it to point towards the
    // light, hence the negated vector. The other kinds pass w = 1 and stand at a real point.
    if (kind == 2) {
      MGL_GL_CHECK(glLightfv(L, gl::POSITION, Four(-e.vecDirection.x, -e.vecDirection.y, -e.vecDirection.z, 0).v));
      MGL_GL_CHECK(glLightfv(L, gl::CONSTANT_ATTENUATION, Four(br, br, br, 0).v));
      MGL_GL_CHECK(glLightfv(L, gl::LINEAR_ATTENUATION, Four(0, 0, 0, 0).v));
    } else {
      MGL_GL_CHECK(glLightfv(L, gl::POSITION, Four(e.vecPosition.x, e.vecPosition.y, e.vecPosition.z, 1).v));
      if (kind == 6) {
        MGL_GL_CHECK(glLightfv(L, gl::SPOT_DIRECTION, Four(e.vecDirection.x, e.vecDirection.y, e.vecDirection.z, 1).v));
        double cosine = e.fpAngle;
        // Written as a negated test so that NaN, which fails every comparison, also becomes 0.
        if (!(cosine >= 0)) cosine = 0;
        if (cosine > 1) cosine = 1;
        // GL wants the half angle of the cone in degrees: a cosine of 0.5 gives 60, 1 gives 0 and
        // 0 gives 90, so the clamped range stays within what GL accepts.
        const float cutoff = static_cast<float>(std::acos(cosine) * 57.29577951308232);
        MGL_GL_CHECK(glLightfv(L, gl::SPOT_CUTOFF, Four(cutoff, 0, 0, 0).v));
      } else {
        // 180 is GL's value for a light without a cone. It has to be set because the slot may
        // still hold the cut-off of a spot light from an earlier call.
        MGL_GL_CHECK(glLightfv(L, gl::SPOT_CUTOFF, Four(180, 0, 0, 0).v));
      }
      MGL_GL_CHECK(glLightfv(L, gl::LINEAR_ATTENUATION, Four(br, br, br, 0).v));
      MGL_GL_CHECK(glLightfv(L, gl::CONSTANT_ATTENUATION, Four(0, 0, 0, 0).v));
    }
    MGL_GL_CHECK(glLightfv(L, gl::QUADRATIC_ATTENUATION, Four(0, 0, 0, 0).v));
    ++k;
  }
  // The summed ambient light becomes one more light with black diffuse and specular parts.
  // Constant attenuation 1 with the other two at 0 gives a factor of 1 at every distance, so where
  // this light stands does not weaken it.
  if (ambient.argb != 0 && k < 8) {
    const gl::GLenum L = gl::LIGHT0 + k;
    glEnable(L);
    MGL_GL_CHECK(
        glLightfv(L, gl::AMBIENT,
                  Four(Red(ambient.argb) / 255.0f, Green(ambient.argb) / 255.0f, Blue(ambient.argb) / 255.0f, 1).v));
    MGL_GL_CHECK(glLightfv(L, gl::DIFFUSE, Four(0, 0, 0, 1).v));
    MGL_GL_CHECK(glLightfv(L, gl::SPECULAR, Four(0, 0, 0, 1).v));
    MGL_GL_CHECK(glLightfv(L, gl::POSITION, Four(0, 0, 0, 1).v));
    MGL_GL_CHECK(glLightfv(L, gl::CONSTANT_ATTENUATION, Four(1, 1, 1, 1).v));
    MGL_GL_CHECK(glLightfv(L, gl::LINEAR_ATTENUATION, Four(0, 0, 0, 0).v));
    MGL_GL_CHECK(glLightfv(L, gl::QUADRATIC_ATTENUATION, Four(0, 0, 0, 0).v));
    ++k;
  }
  // An earlier call may have used more slots than this one, and those lights would go on shining.
  for (uint32_t i = k; i < 8; ++i) {
    MGL_GL_CHECK(glDisable(gl::LIGHT0 + i));
  }
  if (k > 0) {
    MGL_GL_CHECK(glEnable(gl::LIGHTING));
  } else {
    MGL_GL_CHECK(glDisable(gl::LIGHTING));
  }
}

// Only sets the fog's parameters; EnableFog turns it on. In linear mode GL keeps (end - z) / (end
// - start) of the fragment's colour: with start 100 and end 300, a fragment at 150 keeps 0.75. The
// density plays no part in that mode.
void MGLOpenGLRenderingContext::SetFog(uint32_t color, double start, double end) {
  if (!m_bLighting) return;
  MGL_GL_CHECK(glFogi(gl::FOG_MODE, gl::LINEAR));
  MGL_GL_CHECK(glHint(gl::FOG_HINT, gl::DONT_CARE));
  const float c[4] = {Red(color) / 255.0f, Green(color) / 255.0f, Blue(color) / 255.0f, 1.0f};
  MGL_GL_CHECK(glFogfv(gl::FOG_COLOR, c));
  MGL_GL_CHECK(glFogf(gl::FOG_DENSITY, 1.0f));
  MGL_GL_CHECK(glFogf(gl::FOG_START, static_cast<float>(start)));
  MGL_GL_CHECK(glFogf(gl::FOG_END, static_cast<float>(end)));
}

// Fog needs the lighting flag as well as the request, while switching off goes through in either
// case.
void MGLOpenGLRenderingContext::EnableFog(bool on) {
  if (on && m_bLighting) {
    MGL_GL_CHECK(glEnable(gl::FOG));
  } else {
    MGL_GL_CHECK(glDisable(gl::FOG));
  }
}

// ---- Colour conversions ----

void MGLOpenGLRenderingContext::ConvertTextured(const S3DColor& pair, float* rgba) const {
  // Dividing by 255 here brings the colour to 0..1 and scales it by the alpha in one step: a
  // channel of 128 at alpha 0.5 becomes about 0.251. The pair's rgbAdd is left out, since a
  // textured batch draws it in the additive pass.
  const float k = m_alpha / 255.0f;
  rgba[0] = Red(pair.rgbMul) * k;
  rgba[1] = Green(pair.rgbMul) * k;
  rgba[2] = Blue(pair.rgbMul) * k;
  rgba[3] = m_alpha;
  if (m_bMultiplier) {
    rgba[0] *= m_multiplier[0];
    rgba[1] *= m_multiplier[1];
    rgba[2] *= m_multiplier[2];
  }
}

// Without a texture rgbAdd is the visible colour and rgbMul only decides the alpha. The factor
// 0.0013071896 is 1 / 765, that is 1 / (3 * 255), so it averages the three channels and normalises
// them at once. An rgbMul of 0 gives the full m_alpha, 0xFFFFFF gives 0, and 0x808080 gives about
// 0.498 of m_alpha.
void MGLOpenGLRenderingContext::ConvertUntextured(const S3DColor& pair, float* rgba) const {
  const float k = m_alpha / 255.0f;
  rgba[0] = Red(pair.rgbAdd) * k;
  rgba[1] = Green(pair.rgbAdd) * k;
  rgba[2] = Blue(pair.rgbAdd) * k;
  // The mean of the multiplier is how much of the background shows.
  rgba[3] = (1.0f - (Red(pair.rgbMul) + Green(pair.rgbMul) + Blue(pair.rgbMul)) * 0.0013071896f) * m_alpha;
}

// ---- Draw ----

void MGLOpenGLRenderingContext::Draw(uint32_t mode, uint32_t indexCount, uint32_t vertexCount,
                                     const uint32_t* indices) {
  // With indices only indexCount matters, without them only vertexCount. GL takes the index
  // pointer as a client address only while no element array buffer is bound.
  if (indices) {
    MGL_GL_CHECK(glDrawElements(mode, static_cast<gl::GLsizei>(indexCount), gl::UNSIGNED_INT, indices));
  } else {
    MGL_GL_CHECK(glDrawArrays(mode, 0, static_cast<gl::GLsizei>(vertexCount)));
  }
}

// Draws the batch once with the front material, again for the added colours if there are any, and
// then repeats both for the back faces if the material has a back pass. GL reads the arrays
// straight from the caller's memory, so they must stay alive until this returns. The result is 3
// for unusable arrays, 1 without a current context and 0 once drawn.
int32_t MGLOpenGLRenderingContext::DrawPrimitiveArrays(S3DMaterial* material, uint32_t, int32_t kind,
                                                       uint32_t indexCount, uint32_t vertexCount,
                                                       const S4DFloatVector* positions, const S4DFloatVector* normals,
                                                       const float* texCoords, const S3DColor* colors,
                                                       const uint32_t* indices) {
  // Without positions, or with an index past them, GL would read memory
  // the arrays do not own.
  if (!positions) return 3;
  if (indices) {
    // The vertices past the last one used need no converted arrays.
    const uint64_t span = IndexSpan(indices, indexCount);
    if (span > vertexCount) return 3;
    vertexCount = static_cast<uint32_t>(span);
  }
  // Off the device thread GL does nothing, and the caches would believe it.
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  if (!context) return 1;
  // This must come before the array setters: it settles the texture record, the texture matrix,
  // the alpha and the attribute copy that they read. The result is not looked at, so with a null
  // material the batch is drawn with the state already in place.
  SetMaterial(context, material, 0);
  SetVertexArrays(positions, normals, texCoords, vertexCount);
  const bool additive = SetColorArrays(colors, vertexCount);
  const gl::GLenum mode = ModeOfKind(kind);
  Draw(mode, indexCount, vertexCount, indices);
  const auto additivePass = [&] {
    // Only the colour pointer changes for this pass; positions and indices are the same, so the
    // added light lands on exactly the same pixels.
    MGL_GL_CHECK(glColorPointer(4, gl::FLOAT, 0, m_additiveColors.GetData()));
    BeginAdditivePass(context);
    Draw(mode, indexCount, vertexCount, indices);
    EndAdditivePass(context);
  };
  if (additive) additivePass();
  // When there is no back pass, SetMaterial returns before it touches GL or its cache, so the
  // front material stays applied.
  if (SetMaterial(context, material, 1) == 0) {
    // The back pass draws with the front pass's colours.
    if (additive) {
      // The front's additive pass left the colour pointer on m_additiveColors.
      MGL_GL_CHECK(glColorPointer(4, gl::FLOAT, 0, m_mainColors.GetData()));
    }
    Draw(mode, indexCount, vertexCount, indices);
    if (additive) additivePass();
  }
  DisableClientArrays();
  return 0;
}

void MGLOpenGLRenderingContext::SetVertexArrays(const S4DFloatVector* positions, const S4DFloatVector* normals,
                                                const float* texCoords, uint32_t count) {
  MGL_GL_CHECK(glEnableClientState(gl::VERTEX_ARRAY));
  // Three components with a stride of 16 bytes: GL reads x, y and z of each four-float vector and
  // steps over the fourth.
  MGL_GL_CHECK(glVertexPointer(3, gl::FLOAT, 16, positions));
  if (normals) {
    // Scaling in the modelview matrix would change the length of the normals and with it the
    // brightness, so GL is told to renormalise them.
    MGL_GL_CHECK(glEnable(gl::NORMALIZE));
    MGL_GL_CHECK(glEnableClientState(gl::NORMAL_ARRAY));
    MGL_GL_CHECK(glNormalPointer(gl::FLOAT, 16, normals));
  } else {
    MGL_GL_CHECK(glDisableClientState(gl::NORMAL_ARRAY));
  }
  // The count is widened before it is multiplied, so a large batch cannot wrap around to a small
  // buffer. Without a texture record, or when Grow fails, the batch is drawn without texture
  // coordinates.
  float* out = texCoords && m_pRecord ? Grow(m_texCoords, uint64_t{count} * 2) : nullptr;
  if (out) {
    // Turns image pixel coordinates into texture coordinates, using the matrix SetTexture left for
    // the current image.
    m_textureMatrix.TransformPoints(reinterpret_cast<S2DFloatVector*>(out),
                                    reinterpret_cast<const S2DFloatVector*>(texCoords), count);
    MGL_GL_CHECK(glEnableClientState(gl::TEXTURE_COORD_ARRAY));
    MGL_GL_CHECK(glTexCoordPointer(2, gl::FLOAT, 0, out));
  } else {
    MGL_GL_CHECK(glDisableClientState(gl::TEXTURE_COORD_ARRAY));
  }
}

// Converts the vertex colours into the member arrays and returns true if a second, additive draw
// is needed. That only happens with a texture: the untextured conversion already puts rgbAdd into
// the main colour.
bool MGLOpenGLRenderingContext::SetColorArrays(const S3DColor* colors, uint32_t count) {
  float* main = colors ? Grow(m_mainColors, uint64_t{count} * 4) : nullptr;
  float* add = colors && main && m_pRecord ? Grow(m_additiveColors, uint64_t{count} * 4) : nullptr;
  // With no vertex colours, or no memory for them, the whole batch gets one constant colour: the
  // material's base colour, or white scaled by the alpha if there is no attribute or its shading
  // method is shadingMethodNothing. This path returns false, so no additive pass follows.
  if (!main || (m_pRecord && !add)) {
    MGL_GL_CHECK(glDisableClientState(gl::COLOR_ARRAY));
    float c[4] = {m_alpha, m_alpha, m_alpha, m_alpha};
    if (m_pAttribute && (m_pAttribute->flagsShading & 0xFF) != shadingMethodNothing) {
      if (m_pRecord) ConvertTextured(m_pAttribute->colorBase, c);
      else ConvertUntextured(m_pAttribute->colorBase, c);
    }
    MGL_GL_CHECK(glColor4f(c[0], c[1], c[2], c[3]));
    return false;
  }
  bool additive = false;
  if (m_pRecord) {
    const float k = m_alpha / 255.0f;
    additive = m_bAddend;
    // Both arrays are filled for every vertex, because a single non-black rgbAdd, even in the last
    // one, makes the additive pass necessary for the batch.
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t a = colors[i].rgbAdd;
      if (a & 0xFFFFFF) additive = true;
      float* o = add + i * 4;
      o[0] = Red(a) * k;
      o[1] = Green(a) * k;
      o[2] = Blue(a) * k;
      o[3] = 1.0f;
      // The effect is applied to the added colour as multiply, then add. At alpha 1 a channel of
      // 51 is 0.2; with multiplier 0.5 and addend 0.25 it becomes 0.35. With neither flag set this
      // would change nothing.
      if (m_bMultiplier || m_bAddend)
        for (int c = 0; c < 3; ++c) o[c] = o[c] * m_multiplier[c] + m_addend[c];
      ConvertTextured(colors[i], main + i * 4);
    }
  } else {
    for (uint32_t i = 0; i < count; ++i) ConvertUntextured(colors[i], main + i * 4);
  }
  MGL_GL_CHECK(glEnableClientState(gl::COLOR_ARRAY));
  MGL_GL_CHECK(glColorPointer(4, gl::FLOAT, 0, main));
  return additive;
}

// Blending ONE, ONE adds the colours to what the main draw left. Texturing is off so that they are
// not multiplied by the texture. The context records the blend function as an index: 0 here, 1 for
// ONE, ZERO, 2 for ONE, ONE_MINUS_SRC_ALPHA and 3 for SRC_ALPHA, ONE_MINUS_SRC_ALPHA.
void MGLOpenGLRenderingContext::BeginAdditivePass(MGLOpenGLContext* context) {
  MGL_GL_CHECK(glBlendFunc(gl::ONE, gl::ONE));
  MGL_GL_CHECK(glDisable(gl::TEXTURE_2D));
  if (context) context->SetBlendModeIndex(0);
}

// SetMaterial makes no GL calls for an unchanged material, so a blend function left at ONE, ONE
// would carry over into later draws.
void MGLOpenGLRenderingContext::EndAdditivePass(MGLOpenGLContext* context) {
  if (m_bStraightAlpha) {
    MGL_GL_CHECK(glBlendFunc(gl::SRC_ALPHA, gl::ONE_MINUS_SRC_ALPHA));
    if (context) context->SetBlendModeIndex(3);
  } else {
    MGL_GL_CHECK(glBlendFunc(gl::ONE, gl::ONE_MINUS_SRC_ALPHA));
    if (context) context->SetBlendModeIndex(2);
  }
  // SetTexture returns early for an unchanged image and would not turn texturing back on.
  if (m_pRecord) {
    MGL_GL_CHECK(glEnable(gl::TEXTURE_2D));
  }
}

// GL keeps the raw array pointers, and the memory behind them may be freed or moved after the
// draw. Disabling the arrays stops a later draw from reading them.
void MGLOpenGLRenderingContext::DisableClientArrays() {
  MGL_GL_CHECK(glDisable(gl::NORMALIZE));
  MGL_GL_CHECK(glDisableClientState(gl::VERTEX_ARRAY));
  MGL_GL_CHECK(glDisableClientState(gl::TEXTURE_COORD_ARRAY));
  MGL_GL_CHECK(glDisableClientState(gl::NORMAL_ARRAY));
  MGL_GL_CHECK(glDisableClientState(gl::COLOR_ARRAY));
}

// ---- Material ----

int32_t MGLOpenGLRenderingContext::SetMaterial(MGLOpenGLContext* context, S3DMaterial* material, int32_t pass) {
  // A null material changes nothing. It counts as applied (0) only if no material is set and the
  // pass matches; otherwise the result is 3, as for a back pass that does not exist.
  if (!material) return !m_pMaterial && pass == m_pass ? 0 : 3;
  const S3DSurfaceAttribute* attr;
  MGLImageObject* image;
  if (pass == 0) {
    attr = &material->SurfaceAttribute();
    image = material->GetTexture(0);
  } else {
    // A back pass makes sense only if the front attribute is single-sided. Otherwise the front
    // pass draws without culling and has already covered both sides.
    if (!material->IsEnabledBackSurfaceAttribute() ||
        !(material->SurfaceAttribute().flagsShading & shadingSingleSidePlane))
      return 3;
    attr = &material->BackSurfaceAttribute();
    image = material->GetBackTexture(0);
  }
  // The current material and pass make no call, unless its values or its
  // image changed (edited in place, or a new material at a freed one's
  // address).
  // The batch's alpha is the effect alpha under the material's
  // transparency, on every call: the effect may have changed since.
  const auto materialAlpha = [&] {
    // The material's transparency scales the effect's alpha: 64 under an effect alpha of 0.5 gives
    // 192 * 0.5 / 256 = 0.375. Zero or less leaves the effect's alpha alone, and 256 or more makes
    // the batch invisible.
    m_alpha = m_alphaBase;
    const int32_t t = attr->nTransparency;
    if (t > 0 && (m_pRecord || m_bLighting))
      m_alpha = t < 256 ? static_cast<float>(256 - t) * m_alphaBase / 256.0f : 0.0f;
  };
  // The early return trusts GL to be as the last full call left it. Code that changes blending,
  // culling, depth or texture state by other means has to go through ResetState before the next
  // material.
  if (material == m_pMaterial && (pass != 0) == (m_pass != 0) && image == m_pAppliedImage &&
      *attr == m_appliedAttribute && m_alphaBase == m_appliedAlphaBase) {
    materialAlpha();
    return 0;
  }
  m_appliedAttribute = *attr;
  m_appliedAlphaBase = m_alphaBase;
  m_pAppliedImage = image;
  m_pMaterial = material;
  m_pass = static_cast<uint8_t>(pass != 0);
  // Later draws read the copy: the material may be freed meanwhile.
  m_pAttribute = &m_appliedAttribute;
  const uint64_t flags = attr->flagsShading;

  // Filter and wrap belong to the bound texture object, not to the material, so they are set again
  // for each material that uses it. Without a record they are skipped, as they would alter
  // whatever texture happens to be bound.
  if (SetTexture(flags & shadingTextureMapping ? image : nullptr)) {
    SetTextureFilter((flags & shadingTextureSmoothing) && m_bSmoothing);
    SetTextureWrap(flags & shadingTextureTiling);
  }

  MGL_GL_CHECK(glEnable(gl::BLEND));
  int32_t blend;
  // Reads the two flags SetTexture has just set, so it has to follow that call. Without a texture
  // both are false and the last branch applies, which suits the alpha-scaled colours from
  // ConvertUntextured.
  if (m_bStraightAlpha) {
    MGL_GL_CHECK(glBlendFunc(gl::SRC_ALPHA, gl::ONE_MINUS_SRC_ALPHA));
    blend = 3;
  } else if (m_bOpaqueTexture) {
    MGL_GL_CHECK(glBlendFunc(gl::ONE, gl::ZERO));
    blend = 1;
  } else {
    MGL_GL_CHECK(glBlendFunc(gl::ONE, gl::ONE_MINUS_SRC_ALPHA));
    blend = 2;
  }
  if (context) context->SetBlendModeIndex(blend);

  // A two-sided material is drawn in one pass without culling. Otherwise pass 0 drops back faces
  // and pass 1 drops front faces, so each face is drawn in one of the two passes. The context's
  // fields are kept in step with GL.
  if (m_pass == 0 && !(flags & shadingSingleSidePlane)) {
    MGL_GL_CHECK(glDisable(gl::CULL_FACE));
    if (context) context->m_bCullingDisabled = true;
  } else {
    MGL_GL_CHECK(glEnable(gl::CULL_FACE));
    if (m_pass == 0) {
      MGL_GL_CHECK(glCullFace(gl::BACK));
    } else {
      MGL_GL_CHECK(glCullFace(gl::FRONT));
    }
    if (context) {
      context->m_bCullBack = m_pass == 0;
      context->m_bCullingDisabled = false;
    }
  }

  // This flag wins over shadingZBufferNoWrite: with the depth test off neither testing nor writing
  // takes place.
  if (flags & shadingNoZBuffer) {
    MGL_GL_CHECK(glDisable(gl::DEPTH_TEST));
    MGL_GL_CHECK(glDepthMask(gl::FALSE));
    if (context) context->m_depthMode = MGLOpenGLContext::kDepthOff;
  } else {
    MGL_GL_CHECK(glEnable(gl::DEPTH_TEST));
    // LEQUAL lets geometry at an equal depth through. The additive pass draws the same triangles
    // again and would be rejected by LESS after the main draw had written its depth.
    MGL_GL_CHECK(glDepthFunc(gl::LEQUAL));
    if (flags & shadingZBufferNoWrite) {
      MGL_GL_CHECK(glDepthMask(gl::FALSE));
      if (context) context->m_depthMode = MGLOpenGLContext::kDepthTestNoWrite;
    } else {
      MGL_GL_CHECK(glDepthMask(gl::TRUE));
      if (context) context->m_depthMode = MGLOpenGLContext::kDepthTestWrite;
    }
  }

  // Runs after SetTexture, because it looks at m_pRecord, and before the untextured conversions
  // below, which scale by m_alpha.
  materialAlpha();

  if (!m_bLighting) {
    MGL_GL_CHECK(glColor4f(1, 1, 1, 1));
    return 0;
  }
  // Black reflection with white emission makes the lit colour plain white whatever the lights are,
  // so a texture shows unshaded. GL takes the alpha of a lit vertex from the diffuse material,
  // which is why black carries an alpha of 1.
  if ((flags & 0xFF) == shadingMethodNothing) {
    const float black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1};
    MGL_GL_CHECK(glMaterialfv(gl::FRONT_AND_BACK, gl::AMBIENT, black));
    MGL_GL_CHECK(glMaterialfv(gl::FRONT_AND_BACK, gl::DIFFUSE, black));
    MGL_GL_CHECK(glMaterialfv(gl::FRONT_AND_BACK, gl::SPECULAR, black));
    MGL_GL_CHECK(glMaterialfv(gl::FRONT_AND_BACK, gl::EMISSION, white));
    return 0;
  }
  float base[4], shade[4];
  if (m_pRecord) {
    const uint32_t c = attr->colorBase.rgbMul, s = attr->colorShade.rgbMul;
    base[0] = Red(c) / 255.0f, base[1] = Green(c) / 255.0f, base[2] = Blue(c) / 255.0f, base[3] = 1.0f;
    shade[0] = Red(s) / 255.0f, shade[1] = Green(s) / 255.0f, shade[2] = Blue(s) / 255.0f, shade[3] = 1.0f;
  } else {
    ConvertUntextured(attr->colorBase, base);
    ConvertUntextured(attr->colorShade, shade);
  }
  const float w = base[3];
  float d[3];
  // The shade colour is what an unlit surface shows, and light adds shares of the difference to
  // the base colour. With base 0.8, shade 0.2, nAmbient 64 and nDiffusion 192, the emission is 0.6
  // * 0.25 + 0.2 = 0.35 and full diffuse light adds 0.6 * 0.75 = 0.45, which gives the base 0.8
  // again.
  for (int c = 0; c < 3; ++c) d[c] = base[c] - shade[c];
  const float zero[4] = {0, 0, 0, 0};
  // The ambient share is part of the emission below, so GL's own ambient term is set to zero.
  MGL_GL_CHECK(glMaterialfv(gl::FRONT_AND_BACK, gl::AMBIENT, zero));
  const float dif = static_cast<float>(attr->nDiffusion) / 256.0f;
  const float spe = static_cast<float>(attr->nSpecular) / 256.0f;
  const float amb = static_cast<float>(attr->nAmbient) / 256.0f;
  const float diffuse[4] = {d[0] * dif, d[1] * dif, d[2] * dif, w};
  MGL_GL_CHECK(glMaterialfv(gl::FRONT_AND_BACK, gl::DIFFUSE, diffuse));
  const float specular[4] = {d[0] * spe, d[1] * spe, d[2] * spe, w};
  MGL_GL_CHECK(glMaterialfv(gl::FRONT_AND_BACK, gl::SPECULAR, specular));
  // GL accepts exponents from 0 to 128, so after halving an nSpecularSize of 256 is the largest
  // that fits.
  const float shininess[4] = {static_cast<float>(attr->nSpecularSize) * 0.5f, 0, 0, 0};
  MGL_GL_CHECK(glMaterialfv(gl::FRONT_AND_BACK, gl::SHININESS, shininess));
  const float emission[4] = {d[0] * amb + shade[0], d[1] * amb + shade[1], d[2] * amb + shade[2], w};
  MGL_GL_CHECK(glMaterialfv(gl::FRONT_AND_BACK, gl::EMISSION, emission));
  MGL_GL_CHECK(glShadeModel(gl::SMOOTH));
  return 0;
}

// ---- Textures ----

void MGLOpenGLRenderingContext::SetTextureMatrixFor(const MGLOpenGLTextureBuffer::GLResource* record,
                                                     const MGLImageRect& rect) {
  // A size of zero or less counts as 1 to avoid dividing by zero. The matrix scales by the
  // texture's size and shifts by the image's place in it: in a texture 256 wide, with the image at
  // x = 64, pixel 64 maps to (64 + 64) / 256 = 0.5.
  const float W = static_cast<float>(record->imageInfo.width > 0 ? record->imageInfo.width : 1);
  const float H = static_cast<float>(record->imageInfo.height > 0 ? record->imageInfo.height : 1);
  m_textureMatrix = MGLAffine(1.0f / W, 0.0f, 0.0f, 1.0f / H, static_cast<float>(rect.x) / W,
                              static_cast<float>(rect.y) / H);
}

// Makes the image's texture current and returns its record, or null when there is none. The same
// image pointer gets the kept record back without a new lookup or any GL call. The blend choice in
// SetMaterial and the texture coordinates in SetVertexArrays depend on the flags and matrix left
// here.
MGLOpenGLTextureBuffer::GLResource* MGLOpenGLRenderingContext::SetTexture(MGLImageObject* image) {
  if (image == m_pImage) return m_pRecord;
  if (!image) {
    MGL_GL_CHECK(glDisable(gl::TEXTURE_2D));
    m_bStraightAlpha = m_bOpaqueTexture = false;
    m_pRecord = nullptr;
    m_pImage = nullptr;
    return nullptr;
  }
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  MGLImageRect rect;
  MGLOpenGLTextureBuffer::GLResource* record =
      context ? MGLOpenGLTextureBuffer::GetResourceForImage(context, image, &rect) : nullptr;
  if (record && record == m_pRecord) {
    // Another image of the same texture: the binding stays.
    if (record->texture) SetTextureMatrixFor(record, rect);
    m_pImage = image;
    return record;
  }
  if (record && record->texture) {
    MGL_GL_CHECK(glEnable(gl::TEXTURE_2D));
    MGL_GL_CHECK(glBindTexture(gl::TEXTURE_2D, record->texture));
    // The context keeps its own note of what unit 0 holds, and ResetState asks it which target to
    // unbind.
    context->SetTextureUnitBinding(0, record, gl::TEXTURE_2D);
    SetTextureMatrixFor(record, rect);
    m_bStraightAlpha = (record->imageInfo.format & formatFlagNoProductOfAlpha) != 0;
    m_bOpaqueTexture = (record->imageInfo.format & formatFlagAlpha) == 0;
  } else {
    MGL_GL_CHECK(glDisable(gl::TEXTURE_2D));
    m_bStraightAlpha = m_bOpaqueTexture = false;
  }
  m_pRecord = record;
  m_pImage = image;
  return record;
}

// Acts on the texture bound at the time. Neither minifying filter uses mipmaps, so a texture with
// only its base level is complete for GL.
void MGLOpenGLRenderingContext::SetTextureFilter(bool linear) {
  const gl::GLint f = linear ? gl::LINEAR : gl::NEAREST;
  MGL_GL_CHECK(glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, f));
  MGL_GL_CHECK(glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MAG_FILTER, f));
}

// Without tiling, clamping to the edge keeps linear filtering from blending in texels of the
// opposite side.
void MGLOpenGLRenderingContext::SetTextureWrap(bool repeat) {
  const gl::GLint w = repeat ? gl::REPEAT : gl::CLAMP_TO_EDGE;
  MGL_GL_CHECK(glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_WRAP_S, w));
  MGL_GL_CHECK(glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_WRAP_T, w));
}

// Returns GL to a plain state and forgets what was applied, which lets other code use the context
// in between. The effect's colour and alpha are kept.
void MGLOpenGLRenderingContext::ResetState() {
  MGL_GL_CHECK(glDisable(gl::LIGHTING));
  MGL_GL_CHECK(glDisable(gl::FOG));
  MGLOpenGLContext* context = MGLOpenGLContext::FindCurrent();
  gl::GLenum target = gl::TEXTURE_2D;
  // Unit 0 may hold a texture of another target than TEXTURE_2D, and a texture can only be unbound
  // through its own target. If the context has no binding noted, TEXTURE_2D is used.
  if (context && !context->GetTextureUnitBinding(0, &target)) target = gl::TEXTURE_2D;
  MGL_GL_CHECK(glBindTexture(target, 0));
  if (context) context->SetTextureUnitBinding(0, nullptr, gl::TEXTURE_2D);
  MGL_GL_CHECK(glDisable(gl::TEXTURE_2D));
  MGL_GL_CHECK(glDisable(gl::DEPTH_TEST));
  // With these cleared, the next material or image fails the cache comparison and has its GL state
  // set in full. Leaving them set would make the early returns rely on state that was just
  // switched off.
  m_pMaterial = nullptr;
  m_pass = 0;
  m_pAppliedImage = nullptr;
  m_bStraightAlpha = m_bOpaqueTexture = false;
  m_pAttribute = nullptr;
  m_pImage = nullptr;
  m_pRecord = nullptr;
}

}  // namespace MirelGL
