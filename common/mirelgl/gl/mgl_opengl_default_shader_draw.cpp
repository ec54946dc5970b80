// Vertex streams and client-array draws of the default programs, and the
// level-of-detail choice of a batch.
#include <cmath>
#include <cstring>

#include "common/mirelgl/gl/mgl_gl_check.h"
#include "common/mirelgl/gl/mgl_gl_entry_points.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/render3d/mgl_normal_tangent.h"
#include "common/mirelgl/render3d/s3d_material.h"
#include "common/mirelgl/render3d/s3d_render_variant_buffer.h"
#include "common/mirelgl/s3d_surface_attribute.h"
#include "common/mirelgl/s3d_color.h"

namespace MirelGL {

namespace gl = platform::gl;

namespace {

// The values are both the numbers passed to GetAttributeLocation and the bit positions in
// m_enabledAttributes, so 23 of them fit its 32-bit shifts. Order matters: UploadBones reaches the
// weight groups as aBoneWeight0 + g, and DisableVertexStreams takes everything from aInstance0
// upward as an instance stream with a divisor to reset. A new per-vertex stream therefore belongs
// before aInstance0.
enum Attribute : uint32_t {
  aPosition,
  aNormal,
  aMappingX,
  aMappingY,
  aTexCoord,
  aMulColor,
  aAddColor,
  aMorphPosition,
  aMorphNormal,
  aMorphMappingX,
  aMorphMappingY,
  aMorphTexCoord,
  aMorphMulColor,
  aMorphAddColor,
  aBoneWeight0,
  aBoneWeight4,
  aBoneWeight8,
  aBoneWeight12,
  aInstance0,
  aInstance1,
  aInstance2,
  aInstanceMul,
  aInstanceAdd,
};

inline bool Check(const char* label) { return MGLOpenGLContext::CheckGLCall(label); }

// The first bone of the group of four holding a mesh's first-bone value
// (counted from 1; 0 and 1 mean the first bone).
uint32_t FirstBoneOf(const S3DRenderBuffer::RenderEntry& e) {
  const uint32_t k = e.nFirstBone;
  // Turns the 1-based bone number into the 0-based start of its group. With k = 6, (6 - 1) & ~3
  // gives 4, the group of bones 4 to 7. A start at or past countBone, such as 4 for a mesh of four
  // bones, falls back to 0 in the return below.
  const uint32_t f = k < 2 ? 0 : (k - 1) & ~3u;
  return f < e.countBone ? f : 0;
}

// Whether a target of the mesh carries its own per-vertex weights (the
// processor masks by them; the program's morph streams and vertex texture
// hold none).
bool HasVertexWeightedTarget(const S3DRenderBuffer::RenderEntry& e) {
  if (!e.pTargetFullWeight) return false;
  for (uint32_t t = 0; t < e.countMorphTarget; ++t)
    if (e.pTargetFullWeight[t]) return true;
  return false;
}

// An instance's placement: its rows 0-2 over its last element (0 counts as
// 1, as the GL copy's instance records take it), the last row (0, 0, 0, 1).
S4DFloatMatrix InstancePlacement(const S4DFloatMatrix& m) {
  // A NaN or infinite last element also counts as 1, so the division below stays defined. With a
  // last element of 2, a translation of 6 becomes 3 and the three rows of the rotation part are
  // halved too.
  const float w = m.m[3][3] != 0.0f && std::isfinite(m.m[3][3]) ? m.m[3][3] : 1.0f;
  S4DFloatMatrix out;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) out.m[row][col] = m.m[row][col] / w;
  out.m[3][0] = out.m[3][1] = out.m[3][2] = 0.0f;
  out.m[3][3] = 1.0f;
  return out;
}

// Primitive kinds 0-5 and their GL modes.
gl::GLenum ModeOfKind(int32_t kind) {
  // Kinds 0 and 1, and a number outside the table, come out as points. DrawRenderBuffer drops
  // meshes whose kind lies outside 0-5 before they get here; DrawPrimitiveArrays passes its kind
  // on unchecked.
  switch (kind) {
    case 2: return gl::LINES;
    case 3: return gl::LINE_STRIP;
    case 4: return gl::TRIANGLES;
    case 5: return gl::TRIANGLE_STRIP;
    default: return gl::POINTS;
  }
}

// The shader's own instance: identity rows, white multiplier, black addend.
struct InstanceRecord {
  // Three rows of four floats take 48 bytes and the two packed colours 4 each. The instance
  // streams use these places as literal offsets 0, 16, 32, 48 and 52 with a stride of 56, so a
  // changed field means changing those calls as well.
  float rows[3][4];
  uint32_t mul;
  uint32_t add;
};
static_assert(sizeof(InstanceRecord) == 56, "an instance record is 56 bytes");
constexpr InstanceRecord kIdentityInstance = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}, 0xFFFFFFFFu, 0};

}  // namespace

// Gives the number of vertices an index list reaches: {0, 2, 5} gives 6, and an empty or null list
// gives 0. The result has 64 bits because the largest index may be 0xFFFFFFFF, whose successor
// would wrap to 0 in 32 bits and pass the caller's range check.
uint64_t IndexSpan(const uint32_t* indices, uint32_t count) {
  if (!indices || !count) return 0;
  uint32_t largest = 0;
  for (uint32_t i = 0; i < count; ++i) largest = indices[i] > largest ? indices[i] : largest;
  return uint64_t{largest} + 1;
}

// Points one attribute at client memory, or switches it off when the pointer is null. An attribute
// the current program lacks (negative location) is skipped without touching the mask. Callers
// detach the vertex buffer first, since GL reads the pointer as a byte offset while an
// ARRAY_BUFFER is bound. Because null means off here, offset 0 of a buffer has to go through
// StreamAt.
void MGLOpenGLDefaultShader::Stream(uint32_t attribute, int32_t size, uint32_t type, bool normalized, int32_t stride,
                                    const void* pointer, uint32_t divisor) {
  const int32_t location = GetAttributeLocation(attribute);
  if (location < 0) return;
  if (!pointer) {
    if (m_enabledAttributes & (1u << attribute)) DisableAttribute(location);
    m_enabledAttributes &= ~(1u << attribute);
    return;
  }
  // The pointer is given again on each call, as the array may have changed; the enable call is
  // made only when the mask shows the attribute off.
  SetAttributePointer(location, size, type, normalized, stride, pointer, divisor);
  if (!(m_enabledAttributes & (1u << attribute))) EnableAttribute(location);
  m_enabledAttributes |= 1u << attribute;
}

// Switches off what the mask lists and then clears it, including bits whose attribute has no
// location in the program now. The mask speaks for the vertex array that is bound, so this has to
// run before another one is bound.
void MGLOpenGLDefaultShader::DisableVertexStreams() {
  for (uint32_t i = 0; i < kAttributeCount; ++i) {
    if (!(m_enabledAttributes & (1u << i))) continue;
    const int32_t location = GetAttributeLocation(i);
    if (location >= 0) {
      // Instance streams go back to a divisor of 0 for other users.
      if (i >= aInstance0 && g_glHasInstancing && glVertexAttribDivisor) {
        MGL_GL_CHECK(glVertexAttribDivisor(static_cast<uint32_t>(location), 0));
      }
      DisableAttribute(location);
    }
  }
  m_enabledAttributes = 0;
}

// Takes GL from buffer drawing back to client arrays; with no vertex record bound there is nothing
// to undo. The order counts: the element buffer binding is part of the vertex array object, so
// array 0 is bound before ELEMENT_ARRAY_BUFFER is cleared, or a mesh's own array would lose its
// index buffer.
void MGLOpenGLDefaultShader::UnbindVertexBuffer() {
  MGLOpenGLContext* context = GetContext();
  if (!context || !context->GetBoundVertexRecord()) return;
  DisableVertexStreams();
  if (glBindVertexArray && context->m_bVertexArrayObject) {
    MGL_GL_CHECK(glBindVertexArray(0));
  }
  MGL_GL_CHECK(glBindBuffer(gl::ARRAY_BUFFER, 0));
  MGL_GL_CHECK(glBindBuffer(gl::ELEMENT_ARRAY_BUFFER, 0));
  // Clearing the record makes the next buffer draw see a different owner and bind its buffers
  // again.
  context->SetBoundVertexRecord(nullptr, nullptr);
}

// A stride of 16 with three components steps over the fourth float of each vector. A null array
// switches the stream off. GL keeps the pointer rather than the data, so the array has to live
// until the draw that uses it.
void MGLOpenGLDefaultShader::SetPositionArray(const S4DFloatVector* positions) {
  UnbindVertexBuffer();
  Stream(aPosition, 3, gl::FLOAT, false, 16, positions);
}

void MGLOpenGLDefaultShader::SetNormalArray(const S4DFloatVector* normals) {
  UnbindVertexBuffer();
  Stream(aNormal, 3, gl::FLOAT, false, 16, normals);
}

void MGLOpenGLDefaultShader::SetTexCoordArray(const float* texCoords) {
  UnbindVertexBuffer();
  Stream(aTexCoord, 2, gl::FLOAT, false, 8, texCoords);
}

// Each S3DColor is read as two byte quadruples, the multiplier at 0 and the addend at 4, scaled
// from 0-255 to 0-1.
void MGLOpenGLDefaultShader::SetColorArrays(const S3DColor* colors) {
  UnbindVertexBuffer();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(colors);
  Stream(aMulColor, 4, gl::UNSIGNED_BYTE, true, 8, bytes);
  // The null test keeps a missing array null; adding 4 to it would make a non-null pointer that
  // Stream would enable.
  Stream(aAddColor, 4, gl::UNSIGNED_BYTE, true, 8, bytes ? bytes + 4 : nullptr);
}

// The array only grows, and just the entries past the old length are filled, since earlier ones
// already hold white with a zero addend. A later call that grows it may move it, so the pointer is
// good for the draw at hand. Null means the memory could not be reserved.
const S3DColor* MGLOpenGLDefaultShader::GetDefaultVertexColors(uint32_t count) {
  if (m_defaultColors.GetLength() < count) {
    if (!m_defaultColors.TryReserve(count)) return nullptr;
    const uint32_t from = m_defaultColors.GetLength();
    m_defaultColors.SetLength(count);
    for (uint32_t i = from; i < count; ++i) m_defaultColors[i] = S3DColor{0xFFFFFFFFu, 0};
  }
  return m_defaultColors.GetData();
}

const uint16_t* MGLOpenGLDefaultShader::ConvertIndicesTo16(const uint32_t* indices, uint32_t count) {
  if (!indices && count) return nullptr;
  // Rounding up to a multiple of 256 avoids growing the array for each slightly longer list: 300
  // indices reserve 512. The sum is made in 64 bits so that a count near the 32-bit limit cannot
  // wrap before it is compared.
  const uint64_t rounded = (uint64_t{count} + 255) & ~uint64_t{255};
  if (rounded > 0x7FFFFFFFu) return nullptr;
  const uint32_t want = static_cast<uint32_t>(rounded);
  if (m_indices16.GetLength() < want) {
    if (!m_indices16.TryReserve(want)) return nullptr;
    const uint32_t from = m_indices16.GetLength();
    m_indices16.SetLength(want);
    std::memset(m_indices16.GetData() + from, 0, (want - from) * sizeof(uint16_t));
  }
  uint16_t* out = m_indices16.GetData();
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(indices[i] & 0xFFFF);
  return out;
}

// Draws straight from the caller's arrays with one identity instance, no bones and no morphing. It
// returns 3 when positions are missing or an index lies past vertexCount, 1 when the program is
// not current, and 0 otherwise, which includes the case where the 16-bit index copy could not be
// made and nothing was drawn. Missing normals, coordinates and colours are replaced, so these
// streams have a source of their own.
int32_t MGLOpenGLDefaultShader::DrawPrimitiveArrays(uint32_t flags, int32_t kind, uint32_t indexCount, uint32_t vertexCount,
                                                    const S4DFloatVector* positions, const S4DFloatVector* normals,
                                                    const float* texCoords, const S3DColor* colors,
                                                    const uint32_t* indices) {
  if (!positions) return 3;
  if (!IsCurrent()) return 1;
  // GL would read client memory past the arrays for an index beyond them;
  // the vertices past the last one used need no normals or colours.
  if (indices) {
    const uint64_t span = IndexSpan(indices, indexCount);
    // With 10 vertices and indices {0, 2, 5} the span is 6, and the work below covers 6 vertices
    // instead of 10. The cast cannot lose bits, because the span is known to be at most the 32-bit
    // vertexCount.
    if (span > vertexCount) return 3;
    vertexCount = static_cast<uint32_t>(span);
  }
  UnbindVertexBuffer();
  // Uniforms stay in the program between draws; without these two writes a weight or bone count
  // left by a mesh draw would still be applied here.
  Write1f(u_fpMorphApplication, 0);
  Write1i(u_nBoneCount, 0);

  Stream(aPosition, 3, gl::FLOAT, false, 16, positions);
  if (!normals) {
    // Triangles get their normals from the render buffer's face-normal
    // operation; points, lines and indexed strips use the positions.
    normals = S3DRenderBuffer::MakeFaceNormals(m_faceNormals, kind, indexCount, vertexCount, positions, indices);
    if (!normals) normals = positions;
  }
  Stream(aNormal, 3, gl::FLOAT, false, 16, normals);
  // Without coordinates the x and y of each position serve as u and v, hence the stride of 16 in
  // that case. The morph coordinates below follow the same choice.
  if (texCoords) Stream(aTexCoord, 2, gl::FLOAT, false, 8, texCoords);
  else Stream(aTexCoord, 2, gl::FLOAT, false, 16, positions);
  if (!colors) colors = GetDefaultVertexColors(vertexCount);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(colors);
  Stream(aMulColor, 4, gl::UNSIGNED_BYTE, true, 8, bytes);
  Stream(aAddColor, 4, gl::UNSIGNED_BYTE, true, 8, bytes ? bytes + 4 : nullptr);
  // Flag 0x400 asks for texture axes made from the coordinates (normal
  // textures); they are let go after the draw.
  const S4DFloatVector* axisX = nullptr;
  const S4DFloatVector* axisY = nullptr;
  // The axes are built in m_morphArrays and exist only when MakeMorphArrays succeeds. If it fails,
  // both pointers stay null, the mapping streams are switched off and the draw goes on without
  // them.
  if ((flags & 0x400) && texCoords &&
      S3DRenderBuffer::MakeMorphArrays(m_morphArrays, kind, indexCount, vertexCount, positions,
                                       reinterpret_cast<const S2DFloatVector*>(texCoords), indices)) {
    axisX = m_morphArrays.axisX;
    axisY = m_morphArrays.axisY;
  }
  Stream(aMappingX, 3, gl::FLOAT, false, 16, axisX);
  Stream(aMappingY, 3, gl::FLOAT, false, 16, axisY);
  // The morph streams repeat the base ones (the morph weight is 0).
  Stream(aMorphPosition, 3, gl::FLOAT, false, 16, positions);
  Stream(aMorphNormal, 3, gl::FLOAT, false, 16, normals);
  Stream(aMorphMappingX, 3, gl::FLOAT, false, 16, axisX);
  Stream(aMorphMappingY, 3, gl::FLOAT, false, 16, axisY);
  if (texCoords) Stream(aMorphTexCoord, 2, gl::FLOAT, false, 8, texCoords);
  else Stream(aMorphTexCoord, 2, gl::FLOAT, false, 16, positions);
  Stream(aMorphMulColor, 4, gl::UNSIGNED_BYTE, true, 8, bytes);
  Stream(aMorphAddColor, 4, gl::UNSIGNED_BYTE, true, 8, bytes ? bytes + 4 : nullptr);

  // Instancing needs the program's own flag, the GL feature and both entry points. DrawBatch and
  // DrawRenderBuffer test the same four, and the three places have to agree, since they decide
  // between them which streams and which draw calls a mesh gets.
  const bool instanced = m_instancing && g_glHasInstancing && glDrawArraysInstanced && glDrawElementsInstanced;
  if (instanced) {
    const uint8_t* record = reinterpret_cast<const uint8_t*>(&kIdentityInstance);
    // A divisor of 1 makes GL read one record per instance. The draw below has one instance, so
    // the single static record is enough however many vertices there are.
    Stream(aInstance0, 4, gl::FLOAT, false, 56, record, 1);
    Stream(aInstance1, 4, gl::FLOAT, false, 56, record + 16, 1);
    Stream(aInstance2, 4, gl::FLOAT, false, 56, record + 32, 1);
    Stream(aInstanceMul, 4, gl::UNSIGNED_BYTE, true, 56, record + 48, 1);
    Stream(aInstanceAdd, 4, gl::UNSIGNED_BYTE, true, 56, record + 52, 1);
  }

  MGLOpenGLContext* context = GetContext();
  const gl::GLenum mode = ModeOfKind(kind);
  const void* list = indices;
  gl::GLenum type = gl::UNSIGNED_INT;
  // Where the context takes no 32-bit element indices, the list is copied to 16 bits and the type
  // changes with it. The copy lives in m_indices16 and is overwritten by the next conversion.
  if (indices && context && !context->m_bElementIndexUint) {
    list = ConvertIndicesTo16(indices, indexCount);
    type = gl::UNSIGNED_SHORT;
  }
  if (indices && !list) {
    // Leaving early still needs the same clean-up as a finished draw: streams off, then the axes
    // released.
    DisableVertexStreams();
    if (axisX) S3DRenderBuffer::ReleaseMorphArrays(m_morphArrays);
    return 0;
  }
  if (instanced) {
    if (list)
      MGL_GL_CHECK(glDrawElementsInstanced(mode, static_cast<gl::GLsizei>(indexCount), type, list, 1));
    else
      MGL_GL_CHECK(glDrawArraysInstanced(mode, 0, static_cast<gl::GLsizei>(vertexCount), 1));
  } else {
    if (list)
      MGL_GL_CHECK(glDrawElements(mode, static_cast<gl::GLsizei>(indexCount), type, list));
    else
      MGL_GL_CHECK(glDrawArrays(mode, 0, static_cast<gl::GLsizei>(vertexCount)));
  }
  // An indexed draw counts its indices and a plain one its vertices, so 36 indices over 8 vertices
  // add 36.
  if (context) {
    ++context->FrameCounters().drawCalls;
    context->FrameCounters().drawnElements += list ? indexCount : vertexCount;
  }
  // The streams point into the caller's memory and into m_morphArrays, which may be gone after the
  // return. They go off before the axes are released, so no enabled stream is left pointing at
  // freed memory.
  DisableVertexStreams();
  if (axisX) S3DRenderBuffer::ReleaseMorphArrays(m_morphArrays);
  return 0;
}

// Returns an index into levels: 0 for the base indices, 1 to 4 for the sub-index lists. A
// fixedLevel of 0 or more picks the list directly and ignores the distance; a negative one picks
// by depth. A chosen level without indices gives way to the next lower one, so with lists at 1 and
// 4 only, a choice of 3 ends at 1. Level 0 is returned whether or not it has indices.
int32_t MGLOpenGLDefaultShader::SelectLevelOfDetail(const LevelOfDetail levels[5], int32_t fixedLevel,
                                                    float levelDistance, const S4DFloatMatrix& combined,
                                                    const S4DFloatMatrix& camera, float viewScale) {
  if (!levels) return 0;
  int32_t entry;
  if (fixedLevel >= 0) {
    // The fixed number counts sub-index lists from 0: 0 gives entry 1, and 3 or more gives entry
    // 4.
    entry = fixedLevel >= 4 ? 4 : fixedLevel + 1;
  } else {
    // The batch is judged by its origin alone, the translation column of the combined matrix. Rows
    // 2 and 3 of the camera matrix give its depth and w, summed in double precision.
    const double o[4] = {combined.m[0][3], combined.m[1][3], combined.m[2][3], 1.0};
    double depth = 0, w = 0;
    for (int k = 0; k < 4; ++k) {
      depth += double(camera.m[2][k]) * o[k];
      w += double(camera.m[3][k]) * o[k];
    }
    // A batch on the camera plane, a zero distance or scale, or values that
    // give no finite quotient draw the base level.
    const double divisor = double(viewScale) * double(levelDistance) * w;
    // With depth 50, w 1, viewScale 1 and levelDistance 20 the quotient is 2.5 and the entry 2.
    // Below 1, which takes in negative quotients, the base level is drawn.
    const double q = divisor != 0.0 ? depth / divisor : 0.0;
    if (!std::isfinite(q) || q < 1.0) return 0;
    // The test against 4 comes before the cast, so a huge quotient never reaches the conversion to
    // int, where it would be out of range.
    entry = q >= 4.0 ? 4 : static_cast<int32_t>(std::floor(q));
  }
  while (entry > 0 && !levels[entry].indices) --entry;
  return entry;
}

}  // namespace MirelGL

namespace MirelGL {

// The counterpart of Stream for data in a GL buffer: offset counts bytes from the start of the
// buffer bound to ARRAY_BUFFER at this moment, which the attribute then keeps. Offset 0 is a valid
// place and enables the stream, where a null pointer given to Stream would disable it.
void MGLOpenGLDefaultShader::StreamAt(uint32_t attribute, int32_t size, uint32_t type, bool normalized,
                                      int32_t stride, uint64_t offset, uint32_t divisor) {
  const int32_t location = GetAttributeLocation(attribute);
  if (location < 0) return;
  SetAttributePointer(location, size, type, normalized, stride, reinterpret_cast<const void*>(offset), divisor);
  if (!(m_enabledAttributes & (1u << attribute))) EnableAttribute(location);
  m_enabledAttributes |= 1u << attribute;
}

namespace {

// Where a mesh's arrays lie in the GL vertex buffer.
struct ArrayPlaces {
  // Byte offsets from the start of the vertex buffer. nor, uv and col mean something only when the
  // matching flag is set; DrawMesh tests the flags before using them.
  uint64_t pos = 0, nor = 0, uv = 0, col = 0;
  int32_t stride = 16, uvStride = 8, colStride = 8;
  bool hasNormal = false, hasUV = false, hasColor = false;
};

// Works out where one set of arrays lies; a negative target means the base arrays. The layout has
// to match byte for byte what the vertex buffer's upload wrote, as nothing here can check it.
ArrayPlaces PlacesOf(const S3DRenderBuffer::RenderEntry& e, const MGLOpenGLVertexBuffer::MeshSlot& slot,
                     const MGLOpenGLVertexBuffer::GLResource& r, int32_t target) {
  const uint64_t n = e.countVertex;
  ArrayPlaces a;
  if (target >= 0) {
    // A morph target's block: positions, normals, coordinates, colours.
    const uint64_t base = slot.morphOffset + uint64_t{MGLOpenGLVertexBuffer::kMorphBytesPerVertex} * n * uint64_t(target);
    // A target's block has fixed places even for arrays the mesh does not have. For 100 vertices
    // the normals begin 1600 bytes in, the coordinates 3200 and the colours 4000.
    a.pos = base, a.nor = base + 16 * n, a.uv = base + 32 * n, a.col = base + 40 * n;
    a.hasNormal = e.pvTargetNormal != nullptr;
    a.hasUV = e.pvTargetUVMap != nullptr;
    a.hasColor = e.pTargetColor != nullptr;
    return a;
  }
  const uint64_t base = slot.vertexOffset;
  a.pos = base;
  a.hasNormal = e.pvNormal != nullptr, a.hasUV = e.pvUVMap != nullptr, a.hasColor = e.pColor != nullptr;
  // One interleaved record is 40 bytes: position 12, normal 12, coordinates 8, colours 8. This
  // layout applies only to meshes with both normals and colours; others in the same buffer use
  // separate arrays. hasUV is set even without a coordinate array because the record has room for
  // them in any case.
  if (r.interleaved && e.pvNormal && e.pColor) {
    a.stride = a.uvStride = a.colStride = 40;
    a.nor = base + 12, a.uv = base + 24, a.col = base + 32;
    a.hasUV = true;
  } else {
    // Separate arrays follow each other, and an absent one takes no space. With base 1000, 100
    // vertices, normals and colours but no coordinates, the normals are at 2600 and the colours at
    // 4200.
    uint64_t at = base + 16 * n;
    if (a.hasNormal) a.nor = at, at += 16 * n;
    if (a.hasUV) a.uv = at, at += 8 * n;
    if (a.hasColor) a.col = at;
  }
  return a;
}

}  // namespace

// Sets the base and morph streams of one mesh and draws it. A target of -1 stands for the base
// arrays, and a missing or equal morph target repeats the base set, so the morph streams have a
// source in each case. DrawRenderBuffer calls this up to three times for a mesh, for the outline,
// the back faces and the main pass, and with a vertex array object only the first call needs to
// specify streams.
void MGLOpenGLDefaultShader::DrawMesh(const S3DRenderBuffer::RenderEntry& e, const MGLOpenGLVertexBuffer::MeshSlot& slot,
                                      MGLOpenGLVertexBuffer::GLResource& r, int32_t baseTarget,
                                      int32_t morphTarget, uint64_t indexOffset, uint32_t indexCount) {
  const ArrayPlaces baseArrays = PlacesOf(e, slot, r, baseTarget);
  const ArrayPlaces morphArrays =
      morphTarget >= 0 && morphTarget != baseTarget ? PlacesOf(e, slot, r, morphTarget) : baseArrays;
  const uint32_t f = gl::FLOAT, ub = gl::UNSIGNED_BYTE;
  struct Set {
    const ArrayPlaces& a;
    uint32_t position, normal, texCoord, mul, add;
  } sets[] = {{baseArrays, aPosition, aNormal, aTexCoord, aMulColor, aAddColor},
              {morphArrays, aMorphPosition, aMorphNormal, aMorphTexCoord, aMorphMulColor, aMorphAddColor}};
  for (const Set& set : sets) {
    const ArrayPlaces& a = set.a;
    if (m_streamsCurrent) {
      // The bound vertex array holds these streams; constants are context
      // state and are written again.
      if (!a.hasColor) {
        for (uint32_t attribute : {set.mul, set.add}) {
          const int32_t location = GetAttributeLocation(attribute);
          const float v = attribute == set.mul ? 1.0f : 0.0f;
          if (location >= 0 && glVertexAttrib4f) glVertexAttrib4f(static_cast<uint32_t>(location), v, v, v, v);
        }
      }
      continue;
    }
    StreamAt(set.position, 3, f, false, a.stride, a.pos);
    // Without normals the positions serve as normals, and without coordinates their first two
    // components serve as coordinates, as in DrawPrimitiveArrays.
    if (a.hasNormal) StreamAt(set.normal, 3, f, false, a.stride, a.nor);
    else StreamAt(set.normal, 3, f, false, a.stride, a.pos);
    if (a.hasUV) StreamAt(set.texCoord, 2, f, false, a.uvStride, a.uv);
    else StreamAt(set.texCoord, 2, f, false, a.stride, a.pos);
    if (a.hasColor) {
      StreamAt(set.mul, 4, ub, true, a.colStride, a.col);
      StreamAt(set.add, 4, ub, true, a.colStride, a.col + 4);
    } else {
      // Without colours the vertices are white with a black addend.
      for (uint32_t attribute : {set.mul, set.add}) {
        // GL takes an attribute's constant value only while its array is disabled, so the stream
        // has to go off along with the write of the constant.
        Stream(attribute, 4, ub, true, 8, nullptr);
        const int32_t location = GetAttributeLocation(attribute);
        const float v = attribute == set.mul ? 1.0f : 0.0f;
        if (location >= 0 && glVertexAttrib4f) glVertexAttrib4f(static_cast<uint32_t>(location), v, v, v, v);
      }
    }
  }
  DrawBatch(e, r, indexOffset, indexCount);
  // Only a vertex array object remembers the pointers. Without one the flag stays false and the
  // next pass specifies the streams again.
  if (m_inVertexArray) m_streamsCurrent = true;
}

// Prepares the instance attributes for m_instanceCount instances and tells whether the draw may go
// on. Zero instances means one identity instance given as constants. Otherwise the records are
// packed in m_instanceRecords and uploaded. Both outcomes after the upload stage leave the mesh's
// vertex buffer bound to ARRAY_BUFFER, which later StreamAt calls count on.
bool MGLOpenGLDefaultShader::SetInstanceData(MGLOpenGLVertexBuffer::GLResource& r) {
  const uint32_t f = gl::FLOAT, ub = gl::UNSIGNED_BYTE;
  if (!m_instanceCount) {
    // The one identity instance: constant attributes, no array.
    static const float kRows[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    const uint32_t attributes[5] = {aInstance0, aInstance1, aInstance2, aInstanceMul, aInstanceAdd};
    for (uint32_t k = 0; k < 5; ++k) {
      const int32_t location = GetAttributeLocation(attributes[k]);
      // The enabled bit has to be read here, before the Stream call below clears it; it tells
      // whether the attribute was last used as an array and so may carry a divisor of 1.
      if (location >= 0 && (m_enabledAttributes & (1u << attributes[k])) && glVertexAttribDivisor) {
        MGL_GL_CHECK(glVertexAttribDivisor(static_cast<uint32_t>(location), 0));
      }
      Stream(attributes[k], 4, f, false, 56, nullptr);
      if (location < 0 || !glVertexAttrib4f) continue;
      // k = 3 is the multiplier and gets white, k = 4 the addend and gets zero.
      const float v = k == 3 ? 1.0f : 0.0f;
      if (k < 3) glVertexAttrib4f(static_cast<uint32_t>(location), kRows[k][0], kRows[k][1], kRows[k][2], kRows[k][3]);
      else glVertexAttrib4f(static_cast<uint32_t>(location), v, v, v, v);
    }
    return true;
  }
  constexpr uint32_t kFloats = MGLOpenGLVertexBuffer::kInstanceBytes / 4;
  // Computed in 64 bits so that a large instance count is caught by the size test instead of
  // wrapping. At 56 bytes a record, the stride used below, the limit falls at 38347922 instances.
  const uint64_t floats = uint64_t{kFloats} * m_instanceCount;
  // GL sizes are signed 32-bit counts of bytes here.
  if (floats * 4 > 0x7FFFFFFFu || !m_instanceRecords.TryReserve(static_cast<uint32_t>(floats))) return false;
  m_instanceRecords.SetLength(static_cast<uint32_t>(floats));
  float* out = m_instanceRecords.GetData();
  for (uint32_t i = 0; i < m_instanceCount; ++i, out += kFloats) {
    S4DFloatMatrix placed;
    if (m_pInstanceMatrix) placed = InstancePlacement(m_pInstanceMatrix[i]);
    else placed.SetIdentity();
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 4; ++col) out[4 * row + col] = placed.m[row][col];
    const S3DColor color = m_pInstanceColor ? m_pInstanceColor[i] : S3DColor{0xFFFFFFFFu, 0};
    // The colour pair is copied as raw bytes into float places 12 and 13, that is bytes 48 to 55.
    // They are never read as floats; the streams below take them as unsigned bytes.
    std::memcpy(out + 12, &color, 8);
  }
  const uint64_t bytes = floats * 4;
  // No buffer is bound between this call and glBufferSubData, so the upload relies on
  // ReserveInstances leaving the instance buffer bound to ARRAY_BUFFER.
  r.ReserveInstances(m_instanceCount);
  // Too little capacity after the reserve means the growth failed. The vertex buffer is bound
  // again before giving up, so the next mesh finds the expected binding.
  if (r.instanceCapacity < bytes) {
    MGL_GL_CHECK(glBindBuffer(gl::ARRAY_BUFFER, r.vertexBuffer));
    return false;
  }
  MGL_GL_CHECK(glBufferSubData(gl::ARRAY_BUFFER, 0, static_cast<gl::GLsizeiptr>(bytes), m_instanceRecords.GetData()));
  const struct {
    uint32_t attribute, type;
    bool normalized;
    uint64_t offset;
  } streams[5] = {{aInstance0, f, false, 0}, {aInstance1, f, false, 16}, {aInstance2, f, false, 32},
                  {aInstanceMul, ub, true, 48}, {aInstanceAdd, ub, true, 52}};
  for (const auto& s : streams)
    StreamAt(s.attribute, 4, s.type, s.normalized, 56, s.offset, 1);
  // The instance attributes have already taken their buffer from the binding, so it can change
  // now. Left as it was, the next mesh stream would read from the instance buffer.
  MGL_GL_CHECK(glBindBuffer(gl::ARRAY_BUFFER, r.vertexBuffer));
  return true;
}

// Issues the draw calls of one pass by one of four routes: chunks of instances that each read
// their own vertex texture rows, one instanced call, a single plain call, or one plain call per
// instance where instancing is not available. Streams and material are already set by the callers;
// only the instance attributes, transform and effect colours change here.
void MGLOpenGLDefaultShader::DrawBatch(const S3DRenderBuffer::RenderEntry& e, MGLOpenGLVertexBuffer::GLResource& r,
                                       uint64_t indexOffset, uint32_t indexCount) {
  const gl::GLenum mode = ModeOfKind(e.typePrimitive);
  const bool indexed = e.pIndex && indexCount;
  const void* at = reinterpret_cast<const void*>(indexOffset);
  // Zero instances selects the plain GL calls and counts as one copy in the statistics. With 36
  // indices and 10 instances this adds one draw call and 360 elements.
  const auto once = [&](uint32_t instances) {
    if (instances) {
      if (indexed)
        MGL_GL_CHECK(glDrawElementsInstanced(mode, static_cast<gl::GLsizei>(indexCount), r.indexType, at,
                                             static_cast<gl::GLsizei>(instances)));
      else
        MGL_GL_CHECK(glDrawArraysInstanced(mode, 0, static_cast<gl::GLsizei>(e.countVertex),
                                           static_cast<gl::GLsizei>(instances)));
    } else {
      if (indexed)
        MGL_GL_CHECK(glDrawElements(mode, static_cast<gl::GLsizei>(indexCount), r.indexType, at));
      else
        MGL_GL_CHECK(glDrawArrays(mode, 0, static_cast<gl::GLsizei>(e.countVertex)));
    }
    if (MGLOpenGLContext* context = GetContext()) {
      ++context->FrameCounters().drawCalls;
      context->FrameCounters().drawnElements += uint64_t{indexed ? indexCount : e.countVertex} * (instances ? instances : 1);
    }
  };
  const bool instanced = m_instancing && g_glHasInstancing && glDrawArraysInstanced && glDrawElementsInstanced;
  if (instanced && m_pTextureSlot && m_textureInstances && m_instanceCount) {
    // Each instance reads its rows of the vertex texture: as many per call
    // as the texture's area holds.
    const uint32_t capacity = m_pTextureSlot->layout.areaCapacity;
    // The texture area is rewritten before each chunk, so it need hold only one chunk. 250
    // instances with an area for 100 are drawn as 100, 100 and 50.
    const uint32_t per = capacity ? capacity : 1;
    const S4DFloatMatrix* matrices = m_pInstanceMatrix;
    const S3DColor* colors = m_pInstanceColor;
    const uint32_t total = m_instanceCount;
    for (uint32_t from = 0; from < total; from += per) {
      const uint32_t chunk = total - from < per ? total - from : per;
      // SetInstanceData reads the member list, so the members point at the chunk while it runs and
      // are put back before the result is looked at. The two row writers below index the variants
      // from the start of the whole list, which is why they are given from instead of a moved
      // pointer.
      m_pInstanceMatrix = matrices ? matrices + from : nullptr;
      m_pInstanceColor = colors ? colors + from : nullptr;
      m_instanceCount = chunk;
      const bool ready = SetInstanceData(r);
      m_pInstanceMatrix = matrices, m_pInstanceColor = colors, m_instanceCount = total;
      if (!ready) break;
      SetInstanceMorphWeights(*m_pTextureSlot, m_textureMesh, from, chunk);
      SetInstanceBoneMatrices(*m_pTextureSlot, m_textureMesh, from, chunk);
      once(chunk);
    }
    return;
  }
  if (instanced) {
    // With an empty list SetInstanceData supplies the identity constants, and the instanced call
    // still needs a count of 1 to draw anything.
    if (SetInstanceData(r)) once(m_instanceCount ? m_instanceCount : 1);
    return;
  }
  if (!m_instanceCount) {
    once(0);
    return;
  }
  // One draw per instance: its transform after the current one, its
  // colours under the current ones, its alpha as an opacity.
  const S4DFloatMatrix current = m_modelView;
  // A stored colour with its top bit set stands for none: it reads as white for the multiplier and
  // as zero for the addend. Otherwise the multiplier gets its alpha byte filled with 0xFF before
  // it is combined with the instance's colour.
  const S3DColor pair{m_effectMul & 0x80000000u ? 0xFFFFFFFFu : 0xFF000000u | m_effectMul,
                      m_effectAdd & 0x80000000u ? 0u : m_effectAdd};
  const int32_t t = m_effectTransparency < 0 ? 0 : m_effectTransparency > 256 ? 256 : m_effectTransparency;
  for (uint32_t i = 0; i < m_instanceCount; ++i) {
    S4DFloatMatrix each = current;
    // The instance's placement applies to the vertices first and the mesh's transform after it;
    // the other way round would place instances in the wrong space.
    if (m_pInstanceMatrix) each = current * InstancePlacement(m_pInstanceMatrix[i]);
    S3DColor c = pair;
    const S3DColor own = m_pInstanceColor ? m_pInstanceColor[i] : S3DColor{0xFFFFFFFFu, 0};
    c *= own;
    const int32_t alpha = static_cast<int32_t>(own.rgbMul >> 24);
    SetModelView(each, false);
    // Opacities are multiplied on a scale of 256. An alpha of 255 leaves t unchanged; an alpha of
    // 127 with t = 128 gives 256 - 128 * 128 / 256 = 192.
    SetEffectColor(&c, 256 - ((alpha + 1) * (256 - t)) / 256);
    once(0);
  }
  // DrawMesh may run again for the same mesh in the next pass, which reads these members as its
  // starting point, so the state from before the loop is written back.
  SetModelView(current, false);
  SetEffectColor(&pair, t);
}

// Sets the weight streams and the bone palette, or turns both off when on is false. At most 16
// bones are taken, four weights to a stream: 6 bones use two streams and the other two are
// disabled, so they do not keep reading another mesh's weights. The mesh's vertex buffer has to be
// bound to ARRAY_BUFFER.
void MGLOpenGLDefaultShader::UploadBones(const S3DRenderBuffer::RenderEntry& e,
                                         const MGLOpenGLVertexBuffer::MeshSlot& slot, uint32_t firstBone, bool on) {
  uint32_t count = on && e.countBone > firstBone ? e.countBone - firstBone : 0;
  if (count > 16) count = 16;
  const uint32_t groups = (count + 3) / 4;
  // The weight groups from the one holding the first used bone.
  const uint64_t from = slot.boneWeightOffset + 4ull * e.countVertex * firstBone;
  for (uint32_t g = 0; g < 4; ++g) {
    if (g < groups)
      StreamAt(aBoneWeight0 + g, 4, gl::FLOAT, false, 16, from + 16ull * e.countVertex * g);
    else
      Stream(aBoneWeight0 + g, 4, gl::FLOAT, false, 16, nullptr);
  }
  if (!count) {
    Write1i(u_nBoneCount, 0);
    return;
  }
  // Rotations column by column, translations from the offsets (none
  // without them: the matrices' fourth column is padding).
  float rotations[16 * 9], translations[16 * 3];
  for (uint32_t b = 0; b < count; ++b) {
    const S3DFloatMatrix& m = e.pBoneMatrix[firstBone + b];
    // The matrices are stored by rows, while glUniformMatrix3fv without transposing expects
    // columns; element (row, col) therefore goes to col * 3 + row.
    for (int col = 0; col < 3; ++col)
      for (int row = 0; row < 3; ++row) rotations[b * 9 + col * 3 + row] = m.m[row][col];
    for (int row = 0; row < 3; ++row) translations[b * 3 + row] = 0.0f;
    if (e.pBoneOffset) {
      translations[b * 3 + 0] = e.pBoneOffset[firstBone + b].x;
      translations[b * 3 + 1] = e.pBoneOffset[firstBone + b].y;
      translations[b * 3 + 2] = e.pBoneOffset[firstBone + b].z;
    }
  }
  const int32_t rotation = m_uniformLocations[u_mat3BoneRotation];
  const int32_t translation = m_uniformLocations[u_vBoneTranslate];
  if (rotation >= 0) glUniformMatrix3fv(rotation, static_cast<gl::GLsizei>(count), gl::FALSE, rotations);
  if (translation >= 0) glUniform3fv(translation, static_cast<gl::GLsizei>(count), translations);
  Check(MGL_UNIFORM_LABEL(glUniform, u_mat3BoneRotation));
  Write1i(u_nBoneCount, static_cast<int32_t>(count));
}

// Overwrites the mesh's base arrays in the GL copy and marks the mesh as changed, so that
// RestoreBaseVertices can bring the recorded arrays back. Returns false, with nothing uploaded,
// when positions are missing, the mesh has outgrown its reserved space or the marks cannot be
// grown. The bound on index keeps index + 1 from overflowing a signed 32-bit length.
bool MGLOpenGLDefaultShader::UploadProcessedVertices(MGLOpenGLVertexBuffer::GLResource& r,
                                                     const MGLOpenGLVertexBuffer::MeshSlot& slot,
                                                     const S3DRenderBuffer::RenderEntry& e, uint32_t index,
                                                     const S3DRenderBuffer::ProcessedArrays& arrays) {
  // Only into the space the mesh's base arrays hold.
  if (!arrays.positions || e.countVertex > slot.reservedVertices || index >= 0x7FFFFFFFu) return false;
  if (r.deformedMeshes.GetLength() <= index) {
    if (!r.deformedMeshes.TryReserve(index + 1)) return false;
    const uint32_t from = r.deformedMeshes.GetLength();
    r.deformedMeshes.SetLength(index + 1);
    // The new marks start at 0, meaning the GL copy still holds the recorded arrays; the byte
    // count equals the number of entries, one byte to a mark.
    std::memset(r.deformedMeshes.GetData() + from, 0, index + 1 - from);
  }
  MGL_GL_CHECK(glBindBuffer(gl::ARRAY_BUFFER, r.vertexBuffer));
  r.UploadBaseArrays(slot.vertexOffset, arrays.positions, arrays.normals, arrays.texCoords, arrays.colors,
                     e.countVertex);
  r.deformedMeshes[index] = 1;
  r.deformedUploaded = true;
  if (MGLOpenGLContext* context = GetContext()) context->FrameCounters().transmittedVertices += e.countVertex;
  return true;
}

bool MGLOpenGLDefaultShader::RestoreBaseVertices(MGLOpenGLVertexBuffer::GLResource& r,
                                                 const MGLOpenGLVertexBuffer::MeshSlot& slot,
                                                 const S3DRenderBuffer::RenderEntry& e, uint32_t index) {
  // A mesh with no mark was not overwritten, so there is nothing to upload and the call succeeds.
  if (index >= r.deformedMeshes.GetLength() || !r.deformedMeshes[index]) return true;
  const S3DRenderBuffer::ProcessedArrays base{e.pvVertex, e.pvNormal, e.pvUVMap, e.pColor};
  if (!UploadProcessedVertices(r, slot, e, index, base)) return false;
  // The upload just set this mark to 1, so it can be cleared only afterwards. On failure it stays
  // set and a later draw tries again.
  r.deformedMeshes[index] = 0;
  return true;
}

// Draws the enabled meshes from first up to, but not including, end. For each one it chooses
// between vertex texture, GPU and processor deformation, selects or builds a vertex array object,
// combines transform and colours, picks a level of detail and runs the passes. It returns 1 when
// nothing could be started: no buffer, program not current, variant refused or no GL copy. A mesh
// that fails on its own adds to m_skippedBatches and the result is still 0.
int32_t MGLOpenGLDefaultShader::DrawRenderBuffer(const S4DFloatMatrix& transform, const S3DColor* colors,
                                                 int32_t transparency, S3DRenderBuffer* buffer, int32_t first,
                                                 int32_t end, uint32_t flags, MGLImageObject* image,
                                                 S3DVertexVariantBuffer* variant, uint32_t options) {
  MGLOpenGLContext* context = GetContext();
  if (!buffer || !context || !IsCurrent()) return 1;
  // The meshes belong to the buffer: another thread's clear or update waits
  // until the draw is done (the commit below takes the same lock).
  struct Locked {
    // Held by a scope object so that each return releases it. As Commit takes the same lock on
    // this thread, the lock has to admit a thread that already holds it.
    S3DRenderBuffer* b;
    explicit Locked(S3DRenderBuffer* buffer) : b(buffer) { b->Lock(); }
    ~Locked() { b->Unlock(); }
  } locked(buffer);
  // The variant's state becomes the meshes' own (the buffer's variant
  // mechanism); one made for another buffer is refused.
  if (variant && buffer->UpdateVertexVariant(variant, first, end)) return 1;
  MGLOpenGLVertexBuffer* vb = MGLOpenGLVertexBuffer::FromRenderBuffer(buffer);
  MGLOpenGLVertexBuffer::GLResource* r = vb ? vb->Commit(context) : nullptr;
  if (!r || !r->vertexBuffer) return 1;
  // The image in place of the material textures, for this draw only.
  struct Override {
    // Keeps a reference to the member and puts the old image back on any return. A nested draw
    // makes its own, so the overrides unwind in reverse order.
    MGLImageObject*& slot;
    MGLImageObject* saved;
    Override(MGLImageObject*& s, MGLImageObject* image) : slot(s), saved(s) { slot = image; }
    ~Override() { slot = saved; }
  } override(m_pTextureOverride, image);
  const auto bind = [&] {
    // Called for each mesh, not once before the loop, because a nested draw in between may have
    // bound another buffer. When the record is already the right one it costs one comparison.
    // Otherwise the streams go off first, as they still refer to the other buffer, and array 0 is
    // bound so that the element binding is not recorded in some mesh's array.
    if (context->GetBoundVertexRecord() == r) return;
    DisableVertexStreams();
    if (glBindVertexArray && context->m_bVertexArrayObject) {
      MGL_GL_CHECK(glBindVertexArray(0));
    }
    r->BindBuffers();
    context->SetBoundVertexRecord(vb, r);
  };
  const uint32_t count = buffer->GetMeshCount();
  // A negative end means up to the last mesh and a larger one is cut to the count. With 5 meshes,
  // first -2 and end 9 draw meshes 0 to 4.
  const uint32_t last = end < 0 || static_cast<uint32_t>(end) > count ? count : static_cast<uint32_t>(end);
  for (uint32_t i = first < 0 ? 0 : static_cast<uint32_t>(first); i < last; ++i) {
    S3DRenderBuffer::RenderEntry* e = buffer->GetEntryAt(static_cast<int32_t>(i));
    if (e && !e->fEnabled) continue;
    if (e && e->typePrimitive == -1) {
      // Meshes of another render buffer, once per instance of the entry's
      // list; a render variant buffer's source with its variant, and in
      // multi-instancing mode with its own instances and their variants.
      // One level deep: a buffer naming itself, or a chain, is not
      // followed.
      S3DRenderBuffer* inner = nullptr;
      S3DRenderVariantBuffer* named = nullptr;
      if (e->pVertexBuffer && e->pVertexBuffer->IsKindOf(&S3DRenderBuffer::m_RuntimeClass)) {
        inner = static_cast<S3DRenderBuffer*>(e->pVertexBuffer);
      } else if (e->pVertexBuffer && e->pVertexBuffer->IsKindOf(&S3DRenderVariantBuffer::m_RuntimeClass)) {
        named = static_cast<S3DRenderVariantBuffer*>(e->pVertexBuffer);
        inner = named->GetSourceBuffer();
      }
      if (!inner || inner == buffer || m_nesting) {
        ++m_skippedBatches;
        continue;
      }
      // The entry's list takes the place of the current one during the nested draw, so the current
      // list is saved here and set again afterwards.
      const S4DFloatMatrix* matrices = m_pInstanceMatrix;
      const S3DColor* instanceColors = m_pInstanceColor;
      const uint32_t instances = m_instanceCount;
      S3DVertexVariantBuffer* const* instanceVariants = m_pInstanceVariants;
      if (named && named->IsMultiInstancingMode()) {
        const uint32_t n = named->GetInstancingCount();
        // The skips below leave before SetInstanceList is called, so the current list needs no
        // restoring on those paths.
        if (n > 0x7FFFFFFFu / MGLOpenGLVertexBuffer::kInstanceBytes || !m_nestedMatrices.TryReserve(n) ||
            !m_nestedColors.TryReserve(n) || !m_nestedVariants.TryReserve(n)) {
          ++m_skippedBatches;
          continue;
        }
        m_nestedMatrices.SetLength(n), m_nestedColors.SetLength(n), m_nestedVariants.SetLength(n);
        // The list may have changed since it was counted: nothing then.
        const uint32_t got = n ? named->GetInstancingEntries(m_nestedVariants.GetData(), m_nestedMatrices.GetData(),
                                                             m_nestedColors.GetData(), 0, n)
                               : 0;
        if (got != n) {
          ++m_skippedBatches;
          continue;
        }
        // The list points into the m_nested arrays. They stay valid during the nested call because
        // m_nesting keeps that call from going a level deeper and filling them again.
        SetInstanceList(m_nestedMatrices.GetData(), m_nestedColors.GetData(), n, m_nestedVariants.GetData());
      } else {
        SetInstanceList(e->pInstanceMatrix, e->pInstanceColor, e->countInstance);
      }
      ++m_nesting;
      // The entry's own mesh range selects from the inner buffer. A failure of the whole nested
      // draw counts as one skipped batch.
      if (DrawRenderBuffer(transform, colors, transparency, inner, e->iFirstMesh, e->iEndMesh, flags, image,
                           named ? named->GetVariantBuffer() : nullptr, options))
        ++m_skippedBatches;
      --m_nesting;
      SetInstanceList(matrices, instanceColors, instances, instanceVariants);
      continue;
    }
    const MGLOpenGLVertexBuffer::MeshSlot* slot = vb->GetSlot(i);
    // A null entry passes the two tests at the top of the loop and is dropped here.
    if (!e || !slot || e->typePrimitive < 0 || e->typePrimitive > 5 || !e->countVertex) continue;
    // Instance records past what one GL buffer size can hold are not drawn,
    // with or without instancing.
    if (uint64_t{m_instanceCount} * MGLOpenGLVertexBuffer::kInstanceBytes > 0x7FFFFFFFu) {
      ++m_skippedBatches;
      continue;
    }
    bind();
    if (!r->IsMeshDrawable(i)) {
      ++m_skippedBatches;
      continue;
    }
    // Where the mesh deforms: its bones on the GPU when the palette from the
    // first used group of four fits the program's max_bone (the retry
    // ladder may have lowered it), its morph targets on the GPU when at most
    // two are active and the bones went there too; the processor does the
    // rest into the buffer's own arrays, which replace the mesh's base
    // arrays in the GL copy for the draw.
    // A mesh in a vertex texture deforms in the program when it is built
    // for them (each instance with its own rows when the instances carry
    // variants); else on the processor.
    MGLImageObject* vertexImage = slot->vertexTexture ? vb->GetVertexImage(i) : nullptr;
    const bool instancedCalls = m_instancing && g_glHasInstancing && glDrawArraysInstanced && glDrawElementsInstanced;
    bool textured = false;
    // Its rows must hold every bone's matrix, and its area at least one
    // instance when the instances read their own rows.
    const bool rowsFit = e->countBone <= slot->layout.width / 3 &&
                         (!(m_instanceCount && m_pInstanceVariants) || slot->layout.areaCapacity);
    if (vertexImage && rowsFit && m_vertexTexture && instancedCalls && !buffer->IsProcessingOnCPU() &&
        !e->fProcessOnCPU && !HasVertexWeightedTarget(*e)) {
      m_textureInstances = m_instanceCount && m_pInstanceVariants;
      // A false result leaves textured false, and the mesh then counts as processorOnly below
      // because its slot still has a vertex texture.
      textured = SetVertexTexture(*slot, vertexImage, m_textureInstances);
      if (textured) {
        m_pTextureSlot = slot;
        m_textureMesh = i;
        // Without variants all instances share one set of rows, written once here. With variants
        // DrawBatch writes the rows chunk by chunk.
        if (!m_textureInstances) {
          SetInstanceMorphWeights(*slot, i, 0, 1);
          SetInstanceBoneMatrices(*slot, i, 0, 1);
        }
      }
    }
    // Has to run on each path that leaves the mesh once the texture is set, or the next mesh would
    // be drawn with this one's slot and rows.
    const auto endTexture = [&] {
      if (!textured) return;
      ReleaseVertexTexture();
      m_pTextureSlot = nullptr;
      m_textureInstances = false;
    };
    const bool processorOnly = !textured && (buffer->IsProcessingOnCPU() || e->fProcessOnCPU || slot->cpuOnly ||
                                             slot->vertexTexture);
    const uint32_t firstBone = FirstBoneOf(*e);
    // With 20 bones and nFirstBone 6 the palette starts at 4, leaving 16 bones to upload; these
    // have to fit m_maxBone.
    const uint32_t usedBones = e->countBone > firstBone ? e->countBone - firstBone : 0;
    const bool skinned = S3DRenderBuffer::IsSkinned(e);
    // The weight groups streamed must lie in the space kept for them.
    const bool gpuBones = skinned && !processorOnly && !m_vertexTexture && usedBones && usedBones <= m_maxBone &&
                          slot->boneWeightOffset && (e->countBone + 3) / 4 <= slot->reservedBoneGroups;
    const uint32_t active = e->pApplicationTarget && e->pApplicationWeight ? e->countApplication : 0;
    const bool morphed = e->countMorphTarget && active;
    // Targets weighted per vertex are blended by the processor only.
    const bool gpuMorph = morphed && !processorOnly && m_morphing && active <= 2 && slot->morphOffset &&
                          !e->fPerVertexWeighted && (!skinned || gpuBones);
    int32_t baseTarget = -1, morphTarget = -1;
    float weight = 0.0f;
    // The second argument of ProcessBatchOnCPU asks for skinning as well. When the processor only
    // morphs, the program still applies the bones to the uploaded result. Both targets stay -1 and
    // the weight 0, so the morph is not applied twice.
    if (!textured && ((morphed && !gpuMorph) || (skinned && !gpuBones))) {
      S3DRenderBuffer::ProcessedArrays arrays;
      if (buffer->ProcessBatchOnCPU(e, skinned && !gpuBones, arrays) ||
          !UploadProcessedVertices(*r, *slot, *e, i, arrays)) {
        ++m_skippedBatches;
        continue;
      }
    } else {
      // Back to the recorded arrays after a processed draw.
      if (!RestoreBaseVertices(*r, *slot, *e, i)) {
        endTexture();
        ++m_skippedBatches;
        continue;
      }
      if (gpuMorph) {
        const auto target = [&](uint32_t k) {
          // A target number outside the mesh's range becomes -1, which PlacesOf reads as the base
          // arrays.
          const int32_t t = e->pApplicationTarget[k];
          return t >= 0 && static_cast<uint32_t>(t) < e->countMorphTarget ? t : -1;
        };
        if (active == 2) {
          const int32_t i0 = target(0), i1 = target(1);
          // Targets {2, 5} with weights {0.7, 0.3} give base 2, morph 5 and weight 0.3. If only
          // the second target is invalid the roles are swapped: {2, -1} with the same weights
          // gives the base arrays, morph 2 and weight 0.7. A weight of 0 makes both sets the same,
          // as the second would add nothing.
          baseTarget = i0, morphTarget = i1, weight = e->pApplicationWeight[1];
          if (i1 < 0 && i0 >= 0) baseTarget = i1, morphTarget = i0, weight = e->pApplicationWeight[0];
          if (weight == 0.0f) morphTarget = baseTarget;
        } else {
          // A single application streams its target as both sets with the weight left at 0.
          baseTarget = morphTarget = target(0);
        }
        if (!std::isfinite(weight)) weight = 0.0f;
      }
    }
    Write1f(u_fpMorphApplication, weight);
    // A vertex array per (GL copy, program, mesh) keeps the streams; they
    // are specified again when it is new or the targets, bones or instance
    // mode changed.
    MGLOpenGLVertexBuffer::VertexArrayEntry* vao = nullptr;
    // While a vertex array object is bound, m_enabledAttributes describes that object. The mask of
    // array 0 is kept here and comes back at the end of the mesh.
    const uint32_t savedEnabled = m_enabledAttributes;
    m_streamsCurrent = false;
    if (context->m_bVertexArrayObject && glGenVertexArrays && glBindVertexArray) {
      vao = r->GetVertexArrays(this, i, count, m_serial);
      if (vao && !vao->vertexArray) {
        if (!MGL_GL_CHECK(glGenVertexArrays(1, &vao->vertexArray))) vao->vertexArray = 0;
        vao->needsSetup = true;
      }
      // When no object could be made, the mesh is drawn with its streams specified directly, pass
      // by pass.
      if (vao && !vao->vertexArray) vao = nullptr;
    }
    m_inVertexArray = vao != nullptr;
    if (vao) {
      // What the streams depend on besides their places. With 12 used bones from bone 4 the third
      // word is 0x0004000C, and the top bit is added when there are instances. A target of -1 is
      // held as 0xFFFFFFFF. The comparison below covers these three words; the fourth word of the
      // stored state is the enabled mask.
      const uint32_t state[3] = {static_cast<uint32_t>(baseTarget), static_cast<uint32_t>(morphTarget),
                                 (gpuBones ? usedBones | firstBone << 16 : 0) | (m_instanceCount ? 0x80000000u : 0)};
      // The pointers recorded in the object go stale when the mesh moves within the buffer, a
      // buffer is made anew or the layout changes. The offsets and a mix of the buffer names are
      // compared to notice this.
      const uint64_t places[4] = {slot->vertexOffset, slot->morphOffset, slot->boneWeightOffset,
                                  (uint64_t{r->vertexBuffer} << 32) ^ (uint64_t{r->indexBuffer} << 16) ^
                                      r->instanceBuffer ^ (r->interleaved ? 1ull << 63 : 0)};
      MGL_GL_CHECK(glBindVertexArray(vao->vertexArray));
      if (vao->needsSetup || std::memcmp(vao->state, state, sizeof(state)) != 0 ||
          std::memcmp(vao->places, places, sizeof(places)) != 0) {
        std::memcpy(vao->places, places, sizeof(places));
        // A new array has nothing enabled; one set up again may hold another
        // program's locations: all off first. Else it keeps what it had.
        m_enabledAttributes = vao->needsSetup ? 0 : vao->state[3];
        if (vao->needsSetup && vao->state[3] && glDisableVertexAttribArray) {
          const int32_t most = context->m_maxVertexAttributes > 0 ? context->m_maxVertexAttributes : 16;
          for (int32_t location = 0; location < most; ++location)
            glDisableVertexAttribArray(static_cast<uint32_t>(location));
          MGL_GL_CHECK_AFTER(glDisableVertexAttribArray);
        }
        // Both bindings come after glBindVertexArray: the element buffer is recorded in the
        // object, and the vertex buffer is what the coming StreamAt calls attach their offsets to.
        MGL_GL_CHECK(glBindBuffer(gl::ARRAY_BUFFER, r->vertexBuffer));
        MGL_GL_CHECK(glBindBuffer(gl::ELEMENT_ARRAY_BUFFER, r->indexBuffer));
        std::memcpy(vao->state, state, sizeof(state));
      } else {
        // Nothing has changed, so the object's own mask is taken over and DrawMesh skips the
        // pointer calls.
        m_enabledAttributes = vao->state[3];
        m_streamsCurrent = true;
      }
    }
    // Runs after the vertex array object is bound, since the weight streams belong to it. It runs
    // for meshes without GPU bones too, which writes a bone count of 0.
    UploadBones(*e, *slot, gpuBones ? firstBone : 0, gpuBones);
    // The mesh's own transform first, then the given one; its colour pair
    // under the given one, transparencies multiplied as opacities.
    S4DFloatMatrix combined = transform;
    S3DColor pair = colors ? *colors : S3DColor{0xFFFFFFFFu, 0};
    int32_t t = transparency;
    if (const S3DRenderBuffer::TransformRecord* own = e->pTransform) {
      S4DFloatMatrix local;
      for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) local.m[row][col] = static_cast<float>(own->matrix.m[row][col]);
      }
      local.m[0][3] = static_cast<float>(own->offset.x);
      local.m[1][3] = static_cast<float>(own->offset.y);
      local.m[2][3] = static_cast<float>(own->offset.z);
      local.m[3][0] = local.m[3][1] = local.m[3][2] = 0.0f;
      local.m[3][3] = 1.0f;
      combined = transform * local;
      pair *= own->color;
      const int32_t bt = static_cast<int32_t>(own->transparency > 256 ? 256 : own->transparency);
      const int32_t gt = t < 0 ? 0 : t > 256 ? 256 : t;
      // The two opacities are multiplied on a scale of 256: two transparencies of 128 give 256 -
      // (128 * 128 >> 8) = 192. The clamps keep both factors within 0 to 256.
      t = 256 - (((256 - bt) * (256 - gt)) >> 8);
    }
    SetModelView(combined, false);
    // Level of detail: the base indices or one of the four sub-index lists
    // (the selector fixes a level, else the density is the distance).
    uint64_t indexOffset = slot->indexOffset;
    uint32_t indexCount = e->countIndex;
    {
      LevelOfDetail levels[5] = {{e->pIndex, e->countIndex}, {}, {}, {}, {}};
      for (int k = 0; k < 4; ++k) {
        // A sub-list may be drawn only if its indices are in the GL copy: either it is the base
        // list itself, already uploaded, or bit k shows that space was reserved for it. Others
        // stay empty and the selector passes over them.
        const bool uploaded = e->pSubIndex[k] == e->pIndex || (slot->subIndexReserved & (1u << k));
        if (e->pSubIndex[k] && uploaded) levels[k + 1] = {e->pSubIndex[k], e->countSubIndex[k]};
      }
      const int32_t level = SelectLevelOfDetail(levels, e->nSubMeshSelector, e->fpSubMeshDensity, combined, m_camera,
                                                m_viewParameters[2]);
      if (level > 0) {
        const int k = level - 1;
        indexOffset = e->pSubIndex[k] == e->pIndex ? slot->indexOffset : slot->subIndexOffset[k];
        indexCount = e->countSubIndex[k];
      }
    }
    S3DMaterial* material = e->pMaterial;
    // With this bit set both the caller's colours and the mesh's own are dropped; the combined
    // transparency t is kept.
    if (material && (static_cast<uint32_t>(material->SurfaceAttribute().flagsShading >> 32) & 0x200))
      pair = S3DColor{0xFFFFFFFFu, 0};
    const float depth = combined.m[2][3];
    if (!m_bOutlineNever && material &&
        (m_bOutlineAll || (material->SurfaceAttribute().flagsShading & shadingDrawOffsetBorder))) {
      // The outline is drawn first and switched off again before the ordinary passes. It uses the
      // same level of detail and morph targets as those, so its shape matches the mesh.
      SetOutlinePass(depth, true, &pair, material);
      SetMaterial(material, false, 0xFF, 0, 0x10200, 0);
      DrawMesh(*e, *slot, *r, baseTarget, morphTarget, indexOffset, indexCount);
      SetOutlinePass(depth, false, nullptr, nullptr);
      // The outline wrote the effect colours: the main pass writes its own.
      m_effectMul = m_effectAdd = 0x80000000u;
    }
    SetEffectColor(&pair, t);
    if (material && material->IsEnabledBackSurfaceAttribute() && !m_cullOverride) {
      // The back faces are a pass of their own with the normal's sign turned over. The sign goes
      // back to 1 right after it, because the main pass and later meshes read the same uniform.
      Write1f(u_fpInverseNormal, -1);
      SetMaterial(material, true, options, 0, flags, 0);
      DrawMesh(*e, *slot, *r, baseTarget, morphTarget, indexOffset, indexCount);
      Write1f(u_fpInverseNormal, 1);
    }
    SetMaterial(material, false, options, 0, flags, 0);
    // The offset grows with the mesh's depth: depth 10, width 0.01 and an outline offset of 0.5
    // give 0.6. It is set to 0 after the draw so that it does not carry over to other draws.
    if (m_bInflate) Write1f(u_fpBorderOffset, depth * m_outlineWidth + m_outlineOffset);
    DrawMesh(*e, *slot, *r, baseTarget, morphTarget, indexOffset, indexCount);
    if (m_bInflate) Write1f(u_fpBorderOffset, 0);
    endTexture();
    if (vao) {
      // The mask is stored before array 0 is bound, since it belongs to this object and the next
      // draw of the mesh starts from it. After the bind the mask of array 0 applies again.
      vao->state[3] = m_enabledAttributes;
      vao->needsSetup = false;
      MGL_GL_CHECK(glBindVertexArray(0));
      m_enabledAttributes = savedEnabled;
      m_streamsCurrent = m_inVertexArray = false;
    }
  }
  return 0;
}

// Binds the mesh's vertex texture on the unit after the program's other textures and writes the
// uniforms that tell the program where its rows lie. Returns false, with no vertex texture unit
// recorded in the failed lookup, when the unit is out of range or the image has no GL texture; the
// caller then deforms the mesh on the processor. It leaves unit 0 active on the paths that changed
// the unit.
bool MGLOpenGLDefaultShader::SetVertexTexture(const MGLOpenGLVertexBuffer::MeshSlot& slot, MGLImageObject* image,
                                              bool instanced) {
  MGLOpenGLContext* context = GetContext();
  if (!context || !IsCurrent()) return false;
  const uint32_t unit = GetTextureUnit(GetTextureCount());
  if (unit == 0 || static_cast<int32_t>(unit) >= context->m_maxTextureImageUnits ||
      unit >= MGLOpenGLContext::kTextureUnits)
    return false;
  if (glActiveTexture) {
    MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0 + unit));
  }
  gl::GLenum bound = gl::TEXTURE_2D;
  // The unit may hold a texture of another target, so that one is unbound by its own target before
  // TEXTURE_2D is used.
  if (context->GetTextureUnitBinding(unit, &bound)) {
    MGL_GL_CHECK(glBindTexture(bound, 0));
  }
  MGLImageRect rect{};
  MGLOpenGLTextureBuffer::GLResource* record =
      image ? MGLOpenGLTextureBuffer::GetResourceForImage(context, image, &rect) : nullptr;
  if (!record || !record->texture) {
    context->SetTextureUnitBinding(unit, nullptr, gl::TEXTURE_2D);
    m_vertexTextureUnit = -1;
    if (glActiveTexture) {
      MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0));
    }
    return false;
  }
  MGL_GL_CHECK(glBindTexture(gl::TEXTURE_2D, record->texture));
  context->SetTextureUnitBinding(unit, record, gl::TEXTURE_2D);
  m_vertexTextureUnit = static_cast<int32_t>(unit);
  const gl::GLint nearest = gl::NEAREST, clamp = gl::CLAMP_TO_EDGE;
  // The texels are positions, weights and matrix rows, not colours; filtering would mix the values
  // of neighbouring texels.
  glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MIN_FILTER, nearest);
  glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_MAG_FILTER, nearest);
  glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_WRAP_S, clamp);
  MGL_GL_CHECK(glTexParameteri(gl::TEXTURE_2D, gl::TEXTURE_WRAP_T, clamp));
  const MGLOpenGLVertexBuffer::VertexTextureLayout& l = slot.layout;
  const float width = static_cast<float>(record->imageInfo.width > 0 ? record->imageInfo.width : 1);
  const float height = static_cast<float>(record->imageInfo.height > 0 ? record->imageInfo.height : 1);
  // Rows and texels are counted in whole numbers, while texture coordinates run from 0 to 1. In a
  // texture 64 high, row 16 becomes 0.25.
  const float sx = 1.0f / width, sy = 1.0f / height;
  Write1i(u_samplerVertex, static_cast<int32_t>(unit));
  Write2f(u_vVertexTextureScale, sx, sy);
  const S3DRenderBuffer::RenderEntry* e = slot.mesh;
  const bool morph = e && e->countMorphTarget;
  const bool bones = e && e->countBone;
  Write1i(u_bVertexMorphing, morph);
  if (morph) {
    Write1f(u_yVertexMorphingFirst, float(l.morphPositionRow) * sy);
    Write1f(u_yNormalMorphingFirst, float(l.morphNormalRow) * sy);
    Write1f(u_yVertexMorphingStride, float(l.rowsPerArray) * sy);
    // The instances' morph weights start at the first free row.
    Write1f(u_yVertexMorphingInstance, float(l.firstFreeRow) * sy);
    // Each instance has two texels of weights. A stride of 0 makes all instances read the first
    // pair, the one written once for a mesh without variants; the bone matrix stride below works
    // the same way with whole rows.
    Write1f(u_xVertexMorphingInstanceStride, instanced ? 2 * sx : 0);
  }
  Write1i(u_bVertexBoneInstance, bones);
  if (bones) {
    Write1f(u_yVertexBoneWeight, float(l.boneWeightRow) * sy);
    Write1f(u_yVertexBoneIndex, float(l.boneIndexRow) * sy);
    // The bone matrices of the instances fill the area, one row each.
    Write1f(u_yVertexBoneMatrix, float(l.areaRow) * sy);
    Write1f(u_yVertexBoneMatrixStride, instanced ? sy : 0);
  }
  const bool extended = e && e->nExtendAttributes;
  Write1f(u_yVertexExAttrElements, extended ? float(l.extendRow) * sy : 0);
  Write1f(u_xVertexExAttrStride, extended ? float(l.extendTexels) : 0);
  if (glActiveTexture) {
    MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0));
  }
  return true;
}

// Unbinds the texture and clears both program switches, so that the next mesh takes its vertices
// from its streams alone. Without a recorded unit it does nothing, which allows a call after a
// failed setup.
void MGLOpenGLDefaultShader::ReleaseVertexTexture() {
  MGLOpenGLContext* context = GetContext();
  if (m_vertexTextureUnit < 0 || !context || !IsCurrent()) return;
  const uint32_t unit = static_cast<uint32_t>(m_vertexTextureUnit);
  if (glActiveTexture) {
    MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0 + unit));
  }
  MGL_GL_CHECK(glBindTexture(gl::TEXTURE_2D, 0));
  context->SetTextureUnitBinding(unit, nullptr, gl::TEXTURE_2D);
  if (glActiveTexture) {
    MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0));
  }
  m_vertexTextureUnit = -1;
  Write1i(u_bVertexMorphing, 0);
  Write1i(u_bVertexBoneInstance, 0);
}

namespace {

// Rows of the vertex texture bound on unit (the rows hold whole lines of
// four-float texels).
void WriteTextureRows(int32_t unit, uint32_t row, uint32_t rows, uint32_t width, const float* data) {
  // The texture has to be bound to TEXTURE_2D on the given unit already. data must hold rows *
  // width * 4 floats, as whole rows are replaced; unit 0 is active again afterwards.
  if (unit < 0 || !rows || !width || !glTexSubImage2D) return;
  if (glActiveTexture) {
    MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0 + static_cast<uint32_t>(unit)));
  }
  MGL_GL_CHECK(glTexSubImage2D(gl::TEXTURE_2D, 0, 0, static_cast<gl::GLint>(row), static_cast<gl::GLsizei>(width),
                               static_cast<gl::GLsizei>(rows), gl::RGBA, gl::FLOAT, data));
  if (glActiveTexture) {
    MGL_GL_CHECK(glActiveTexture(gl::TEXTURE0));
  }
}

}  // namespace

// Writes two texels for each of count instances: the four largest morph weights, then their target
// numbers. first is the place of the chunk in the whole variant list, while the texels start at
// the first free row for each chunk. Instances with no variant use the mesh's own applications.
void MGLOpenGLDefaultShader::SetInstanceMorphWeights(const MGLOpenGLVertexBuffer::MeshSlot& slot, uint32_t mesh,
                                                     uint32_t first, uint32_t count) {
  const S3DRenderBuffer::RenderEntry* e = slot.mesh;
  const MGLOpenGLVertexBuffer::VertexTextureLayout& l = slot.layout;
  if (m_vertexTextureUnit < 0 || !e || !e->countMorphTarget || !l.width || !count) return;
  // Two texels an instance from the first free row, within the texture.
  if (l.firstFreeRow >= l.height) return;
  // With 4 free rows of 32 texels there is room for 64 instances; a larger count is cut to that.
  const uint64_t fit = uint64_t{l.height - l.firstFreeRow} * l.width / 2;
  if (count > fit) count = static_cast<uint32_t>(fit);
  // Rounds up to whole rows: 20 instances need 40 texels, which in a width of 32 take 2 rows. The
  // unused rest is uploaded as zeros.
  const uint32_t rows = static_cast<uint32_t>((2ull * count + l.width - 1) / l.width);
  const uint64_t floats = uint64_t{rows} * l.width * 4;
  if (!count || floats > 0x10000000u || !m_vertexRows.TryReserve(static_cast<uint32_t>(floats))) return;
  m_vertexRows.SetLength(static_cast<uint32_t>(floats));
  float* out = m_vertexRows.GetData();
  std::memset(out, 0, floats * sizeof(float));
  const uint32_t targets = e->countMorphTarget;
  for (uint32_t j = 0; j < count; ++j) {
    S3DVertexVariantBuffer* v =
        m_textureInstances && m_pInstanceVariants ? m_pInstanceVariants[first + j] : nullptr;
    // The four largest weights of targets the mesh has.
    int32_t index[4] = {0, 0, 0, 0};
    float weight[4] = {0, 0, 0, 0};
    uint32_t kept = 0;
    // Keeps the list sorted from largest to smallest while inserting. After 0.2, 0.5, 0.1 and 0.4
    // it holds 0.5, 0.4, 0.2, 0.1; offering 0.3 drops the 0.1 and gives 0.5, 0.4, 0.3, 0.2.
    // Targets outside the mesh and weights that are not finite are ignored.
    const auto offer = [&](int32_t t, float w) {
      if (t < 0 || static_cast<uint32_t>(t) >= targets || !std::isfinite(w)) return;
      uint32_t at = kept < 4 ? kept++ : 4;
      if (at == 4 && w <= weight[3]) return;
      if (at == 4) at = 3;
      while (at > 0 && weight[at - 1] < w) {
        weight[at] = weight[at - 1], index[at] = index[at - 1];
        --at;
      }
      weight[at] = w, index[at] = t;
    };
    if (v) {
      // The variant is asked for one application after another until it returns non-zero. The
      // bound on k ends the loop even if it never does.
      for (uint32_t k = 0; k <= targets; ++k) {
        int32_t t = -1;
        float w = 0;
        if (v->GetMorphingApplication(static_cast<int32_t>(mesh), &t, &w, static_cast<int32_t>(k))) break;
        offer(t, w);
      }
    } else if (e->pApplicationTarget && e->pApplicationWeight) {
      for (uint32_t k = 0; k < e->countApplication; ++k) offer(e->pApplicationTarget[k], e->pApplicationWeight[k]);
    }
    // Instance j begins at texel 2j, counted on across row ends, because the rows lie in memory
    // one after another. Places not filled keep weight 0 and target 0.
    float* texel = out + 8ull * j;
    for (int c = 0; c < 4; ++c) texel[c] = weight[c], texel[4 + c] = static_cast<float>(index[c]);
  }
  WriteTextureRows(m_vertexTextureUnit, l.firstFreeRow, rows, l.width, out);
}

// Writes one row of bone matrices per instance from areaRow, with the same meaning of first as for
// the morph weights. The identity matrices are put in for each instance anew, since the scratch
// arrays still hold the previous one's bones.
void MGLOpenGLDefaultShader::SetInstanceBoneMatrices(const MGLOpenGLVertexBuffer::MeshSlot& slot, uint32_t mesh,
                                                     uint32_t first, uint32_t count) {
  const S3DRenderBuffer::RenderEntry* e = slot.mesh;
  const MGLOpenGLVertexBuffer::VertexTextureLayout& l = slot.layout;
  if (m_vertexTextureUnit < 0 || !e || !e->countBone || !l.width || !count || l.areaRow >= l.height) return;
  // One row an instance, three texels a bone.
  if (count > l.height - l.areaRow) count = l.height - l.areaRow;
  // Limits the bones to what a row holds. The same number bounds the copies from the mesh's arrays
  // below, so they never read past countBone.
  const uint32_t bones = e->countBone < l.width / 3 ? e->countBone : l.width / 3;
  const uint64_t floats = uint64_t{count} * l.width * 4;
  if (!bones || floats > 0x10000000u || !m_vertexRows.TryReserve(static_cast<uint32_t>(floats)) ||
      !m_boneScratch.TryReserve(bones) || !m_offsetScratch.TryReserve(bones))
    return;
  m_vertexRows.SetLength(static_cast<uint32_t>(floats));
  m_boneScratch.SetLength(bones);
  m_offsetScratch.SetLength(bones);
  float* out = m_vertexRows.GetData();
  std::memset(out, 0, floats * sizeof(float));
  for (uint32_t j = 0; j < count; ++j) {
    S3DVertexVariantBuffer* v =
        m_textureInstances && m_pInstanceVariants ? m_pInstanceVariants[first + j] : nullptr;
    S3DFloatMatrix* matrices = m_boneScratch.GetData();
    S3DFloatVector* offsets = m_offsetScratch.GetData();
    // Bones without matrices stay where they are.
    for (uint32_t b = 0; b < bones; ++b) matrices[b] = S3DFloatMatrix(1, 0, 0, 0, 1, 0, 0, 0, 1), offsets[b] = {};
    // A variant overwrites the identity matrices with its own. Without one the mesh's matrices are
    // used, and its offsets count only when it has matrices as well.
    if (v) {
      v->GetBoneMatrix(static_cast<int32_t>(mesh), bones, matrices, offsets);
    } else if (e->pBoneMatrix) {
      std::memcpy(matrices, e->pBoneMatrix, sizeof(S3DFloatMatrix) * bones);
      if (e->pBoneOffset) std::memcpy(offsets, e->pBoneOffset, sizeof(S3DFloatVector) * bones);
    }
    float* row = out + 4ull * l.width * j;
    for (uint32_t b = 0; b < bones; ++b) {
      const float t[3] = {offsets[b].x, offsets[b].y, offsets[b].z};
      for (int k = 0; k < 3; ++k) {
        // Row k of bone b goes to texel 3b + k, so row 1 of bone 2 is texel 7. Each texel holds a
        // matrix row and, in its fourth place, the matching part of the translation, unlike the
        // column order UploadBones uses for the uniforms.
        float* texel = row + 4ull * (3 * b + k);
        texel[0] = matrices[b].m[k][0], texel[1] = matrices[b].m[k][1], texel[2] = matrices[b].m[k][2];
        texel[3] = t[k];
      }
    }
  }
  WriteTextureRows(m_vertexTextureUnit, l.areaRow, count, l.width, out);
}

}  // namespace MirelGL
