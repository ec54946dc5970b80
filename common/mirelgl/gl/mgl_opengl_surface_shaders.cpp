/*
 * Builds the fixed descriptions of the mosaic, wire-frame and stereo programs and holds their GLSL
 * bodies. Each class resets a description through one shared helper and then plugs in the stage
 * texts it replaces. The description functions are static, so a description can be made before its
 * program exists. After a link the mosaic and interleave programs declare their own uniforms, and
 * the mosaic pushes its stored cell size again, since its members outlive any one linked program.
 */
#include "common/mirelgl/gl/mgl_opengl_surface_shaders.h"

#include "common/mirelgl/render3d/s3d_render_context.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"

namespace MirelGL {

using Value = S3DShaderUniformValue;

ZSL_IMPLEMENT_NAMED_CLASS(MGLOpenGLSimpleMosaicShader, "MirelGL::MGLOpenGLSimpleMosaicShader")
ZSL_IMPLEMENT_NAMED_CLASS(MGLOpenGLSimpleTriangle2LineShader, "MirelGL::MGLOpenGLSimpleTriangle2LineShader")
ZSL_IMPLEMENT_NAMED_CLASS(MGLOpenGLSimpleTriangle2UVLineShader, "MirelGL::MGLOpenGLSimpleTriangle2UVLineShader")
ZSL_IMPLEMENT_NAMED_CLASS(MGLOpenGLAnaglyphShader, "MirelGL::MGLOpenGLAnaglyphShader")
ZSL_IMPLEMENT_NAMED_CLASS(MGLOpenGLInterleaveShader, "MirelGL::MGLOpenGLInterleaveShader")

namespace {

// "shader", "glsl", version 0, the numeric words given, no sources.
void Describe(S3DRenderDevice::ProgramDescription* d, int32_t base, uint32_t flags, int32_t bones, int32_t lights) {
  *d = S3DRenderDevice::ProgramDescription();
  // The reset above also drops every stage text, so a caller sets its texts after this call; text
  // set earlier would be lost.
  d->programType = 0;
  d->language = 1;
  d->version = 0;
  d->baseShader = base;
  d->featureFlags = flags;
  d->renderTargets = 0;
  d->boneLimit = bones;
  d->lightLimit = lights;
  d->shadowMapLimit = 0;
  d->subShaderFlags = 0;
  d->localSize[0] = d->localSize[1] = d->localSize[2] = 1;
}

}  // namespace

// ---- Mosaic ----

void MGLOpenGLSimpleMosaicShader::Describe(ProgramDescription* d) {
  // The qualified name is needed: inside the member, an unqualified Describe finds the
  // one-argument member and hides the helper.
  MirelGL::Describe(d, 4, 0x13E00, 0, 1);
  d->fragment.text = effect_glsl::kMosaicText;
}

MGLOpenGLSimpleMosaicShader::MGLOpenGLSimpleMosaicShader(MGLOpenGLContext* context)
    : MGLOpenGLCustomShader(context) {}

MGLOpenGLSimpleMosaicShader::~MGLOpenGLSimpleMosaicShader() = default;

// The stored size reaches the new program (its own value would be 0: a
// division by zero in every fragment).
void MGLOpenGLSimpleMosaicShader::OnProgramLinked() {
  // The declaration comes first because the lookup searches the table it fills. If the linked
  // program lacks the uniform, the declaration is discarded and m_index becomes -1.
  DeclareUniform(u"u_vMosaicSize", Value::typeVec2, 1);
  m_index = FindUniform(u"u_vMosaicSize");
  SetUniform(m_index, Value::typeVec2, m_mosaicSize, 1);
}

// Written by name, since m_index belongs to this program's own table and means nothing in another
// one.
void MGLOpenGLSimpleMosaicShader::ApplyToUniformTable(S3DShaderUniformTable& table) {
  table.SetUniform(u"u_vMosaicSize", Value::typeVec2, m_mosaicSize, 1);
}

void MGLOpenGLSimpleMosaicShader::ApplyToRenderBuffer(S3DRenderContext* context) {
  if (!context) return;
  S3DRenderBufferInterface* buffer = context;
  buffer->SetCustomShaderUniform(u"u_vMosaicSize", Value::typeVec2, m_mosaicSize, 1);
}

// The members are updated before the uniform, so a size given before the first link, while m_index
// is still -1, is kept and applied by OnProgramLinked.
void MGLOpenGLSimpleMosaicShader::SetMosaicSize(double width, double height) {
  m_mosaicSize[0] = static_cast<float>(width);
  m_mosaicSize[1] = static_cast<float>(height);
  SetUniform(m_index, Value::typeVec2, m_mosaicSize, 1);
}

// ---- Wire frames ----

void MGLOpenGLSimpleTriangle2LineShader::Describe(ProgramDescription* d) {
  MirelGL::Describe(d, 0, 0x200700, 16, 0);
  // The geometry text emits vertices 0, 1, 2 and 0 again, which closes the outline and uses up its
  // max_vertices of 4. It solves the texture axes from two edges and their texture-coordinate
  // differences; a triangle without texture area (d is 0) gets zero axes instead of a division by
  // zero.
  d->geometry.text = effect_glsl::kTriangle2LineGeometryText;
  d->fragment.text = effect_glsl::kLineFragmentText;
}

MGLOpenGLSimpleTriangle2LineShader::MGLOpenGLSimpleTriangle2LineShader(MGLOpenGLContext* context)
    : MGLOpenGLCustomShader(context) {}

MGLOpenGLSimpleTriangle2LineShader::~MGLOpenGLSimpleTriangle2LineShader() = default;

void MGLOpenGLSimpleTriangle2UVLineShader::Describe(ProgramDescription* d) {
  MirelGL::Describe(d, 0, 0x200700, 16, 0);
  // This vertex text is the one difference from the plain wire frame, so a change to the shared
  // geometry or fragment text affects both programs.
  d->vertex.text = effect_glsl::kUVLineVertexText;
  d->geometry.text = effect_glsl::kTriangle2LineGeometryText;
  d->fragment.text = effect_glsl::kLineFragmentText;
}

MGLOpenGLSimpleTriangle2UVLineShader::MGLOpenGLSimpleTriangle2UVLineShader(MGLOpenGLContext* context)
    : MGLOpenGLCustomShader(context) {}

MGLOpenGLSimpleTriangle2UVLineShader::~MGLOpenGLSimpleTriangle2UVLineShader() = default;

// ---- Stereo ----

void MGLOpenGLAnaglyphShader::Describe(ProgramDescription* d) {
  MirelGL::Describe(d, 0, 0x601, 0, 0);
  d->fragment.text = effect_glsl::kAnaglyphText;
}

MGLOpenGLAnaglyphShader::MGLOpenGLAnaglyphShader(MGLOpenGLContext* context) : MGLOpenGLCustomShader(context) {}

MGLOpenGLAnaglyphShader::~MGLOpenGLAnaglyphShader() = default;

void MGLOpenGLInterleaveShader::Describe(ProgramDescription* d) {
  MirelGL::Describe(d, 0, 0x601, 0, 0);
  d->fragment.text = effect_glsl::kInterleaveText;
}

MGLOpenGLInterleaveShader::MGLOpenGLInterleaveShader(MGLOpenGLContext* context) : MGLOpenGLCustomShader(context) {}

MGLOpenGLInterleaveShader::~MGLOpenGLInterleaveShader() = default;

void MGLOpenGLInterleaveShader::OnProgramLinked() {
  // The switches are bool in the GLSL but declared as int: GL accepts integers for a bool uniform
  // and takes non-zero as true.
  DeclareUniform(u"u_bVertical", Value::typeInt, 1);
  DeclareUniform(u"u_bOddLine", Value::typeInt, 1);
}

// ---- GLSL ----

namespace effect_glsl {

// The clip position is divided by w, mapped from -1..1 to 0..1 and floored to the cell's lower
// corner: with the default cell of 0.05, s.x = 0.37 gives floor(7.4) * 0.05 = 0.35. The matrix,
// position and sampler are not declared in this text and must come from what it is joined to.
const char* const kMosaicText = R"GLSL(
uniform vec2 u_vMosaicSize;
void main() {
  vec4 p = u_mat4PerspectiveView * v_vPosition;
  vec2 s = p.xy * 0.5 / p.w + 0.5;
  // A cell that is zero, not finite or below any pixel leaves its axis
  // unsnapped (dividing by it gave NaN colours).
  vec2 cell = u_vMosaicSize;
  if (abs(cell.x) > 1e-30 && abs(cell.x) < 1e30) s.x = floor(s.x / cell.x) * cell.x;
  if (abs(cell.y) > 1e-30 && abs(cell.y) < 1e30) s.y = floor(s.y / cell.y) * cell.y;
  vec4 c = texture2D(u_samplerViewportMapping, s);
  write_frag2(c, vec4(0.0, 0.0, 0.0, c.a));
}
)GLSL";

// The triangle's texture axes go with every vertex of its outline.
const char* const kTriangle2LineGeometryText = R"GLSL(
layout(triangles) in;
layout(line_strip, max_vertices = 4) out;
in vec4 g_vPosition[];
in vec3 g_vNormal[];
in vec2 g_vTextureCoord[];
in vec4 g_vVertexMulColor[];
in vec4 g_vVertexAddColor[];
out vec4 v_vPosition;
out vec3 v_vNormal;
out vec3 v_vTextureAxisX;
out vec3 v_vTextureAxisY;
out vec2 v_vTextureCoord;
out vec4 v_vVertexMulColor;
out vec4 v_vVertexAddColor;
#ifdef _ENABLE_EXTEND_ATTR_
in vec4 g_vExAttrElement0[];
out vec4 v_vExAttrElement0;
#endif
void main() {
  vec3 e1 = g_vPosition[1].xyz - g_vPosition[0].xyz;
  vec3 e2 = g_vPosition[2].xyz - g_vPosition[0].xyz;
  float du1 = g_vTextureCoord[1].x - g_vTextureCoord[0].x;
  float dv1 = g_vTextureCoord[1].y - g_vTextureCoord[0].y;
  float du2 = g_vTextureCoord[2].x - g_vTextureCoord[0].x;
  float dv2 = g_vTextureCoord[2].y - g_vTextureCoord[0].y;
  float d = du1 * dv2 - du2 * dv1;
  vec3 ax = vec3(0.0);
  vec3 ay = vec3(0.0);
  if (d != 0.0) {
    ax = (e1 * dv2 - e2 * dv1) / d;
    ay = -(e1 * du2 - e2 * du1) / d;
  }
  for (int n = 0; n < 4; ++n) {
    int k = n < 3 ? n : 0;
    gl_Position = gl_in[k].gl_Position;
    v_vPosition = g_vPosition[k];
    v_vNormal = g_vNormal[k];
    v_vTextureAxisX = ax;
    v_vTextureAxisY = ay;
    v_vTextureCoord = g_vTextureCoord[k];
    v_vVertexMulColor = g_vVertexMulColor[k];
    v_vVertexAddColor = g_vVertexAddColor[k];
#ifdef _ENABLE_EXTEND_ATTR_
    v_vExAttrElement0 = g_vExAttrElement0[k];
#endif
    EmitVertex();
  }
  EndPrimitive();
}
)GLSL";

// With a material texture the vertex multiply colour is added as it is; without one it is first
// scaled by the material colour. Emission is taken from the result after the effect colours.
const char* const kLineFragmentText = R"GLSL(
void main() {
  vec3 c = v_vVertexAddColor.rgb;
  if (u_bMaterialTexture) {
    c += v_vVertexMulColor.rgb;
  } else {
    c += u_vMaterialAddColor * v_vVertexMulColor.rgb;
  }
  c = c * u_vEffectMulColor + u_vEffectAddColor;
  vec3 emission = c * u_fMaterialEmission;
  write_frag6(c, 1.0, emission, v_vNormal, c, vec3(0.0), vec3(0.0));
}
)GLSL";

// The mesh in its texture space: (u, v, 0) through the model view and the
// projection.
const char* const kUVLineVertexText = R"GLSL(
void main() {
  utilDefaultVertex();
  utilDefaultVertexGouraud();
  gl_Position = u_mat4PerspectiveView * (u_mat4ModelView * vec4(dv_texCoord, 0.0, 1.0));
}
)GLSL";

// Red is a weighted grey of the left image whose weights add up to 1: left white gives 1.0, left
// pure red 0.5. Green and blue come straight from the right image.
const char* const kAnaglyphText = R"GLSL(
void main() {
  vec4 right = utilTextureColor(vec2(0.0));
  vec4 left = utilTextureLuminous(vec2(0.0));
  write_frag1(vec4(0.25 * (left.b + left.g) + 0.5 * left.r, right.g, right.b, 1.0));
}
)GLSL";

// Halving the whole pixel number leaves a fraction of 0 on even lines and 0.5 on odd ones: row 4
// gives 2.0 and reads the left image, row 5 gives 2.5 and reads the right. The floor first removes
// the half-pixel centre of gl_FragCoord.
const char* const kInterleaveText = R"GLSL(
uniform bool u_bVertical;
uniform bool u_bOddLine;
void main() {
  float x = u_bVertical ? floor(gl_FragCoord.x) * 0.5 : floor(gl_FragCoord.y) * 0.5;
  bool right = (x - floor(x)) >= 0.5;
  if (u_bOddLine) right = !right;
  vec4 c = right ? utilTextureColor(vec2(0.0)) : utilTextureLuminous(vec2(0.0));
  write_frag1(c);
}
)GLSL";

}  // namespace effect_glsl

}  // namespace MirelGL
