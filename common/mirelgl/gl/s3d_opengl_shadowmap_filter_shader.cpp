/*
 * Runs a 5x5 weighted filter over each layer of a depth array texture in a compute shader and
 * stores two results per texel: the filtered depth in red and the filtered squared depth in green.
 * Linking declares the uniforms and looks up their indices, which the setters then use to write
 * images, sizes and kernel. Before uniforms are applied, the held image references are refreshed
 * so that the program gets current addresses. The size uniforms come from the input image, while
 * the dispatch size comes from the output image, so the two images together decide which texels
 * are written.
 */
#include "common/mirelgl/gl/s3d_opengl_shadowmap_filter_shader.h"

#include "common/mirelgl/mgl_image_object.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"

namespace MirelGL {

using Value = S3DShaderUniformValue;

ZSLRuntimeClass S3DOpenGLShadowmapDepthFilter5x5Shader::m_RuntimeClass = {
    "MirelGL::S3DOpenGLShadowmapDepthFilter5x5Shader", &MGLOpenGLComputeShader::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* S3DOpenGLShadowmapDepthFilter5x5Shader::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* S3DOpenGLShadowmapDepthFilter5x5Shader::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

namespace {

// Matches by descriptor address, so just these three interfaces count; any other class falls
// through to the program chain.
bool IsFilterLine(const ZSLRuntimeClass* rc) {
  return rc == &S3DShadowmapDepthFilter5x5Interface::m_RuntimeClass ||
         rc == &S3DComputeShaderParameterInterface::m_RuntimeClass ||
         rc == &S3DShaderParameterInterface::m_RuntimeClass;
}

}  // namespace

// Both lines: the program chain with the compute interface, and the filter
// interface with its parameter bases. A cast to one of the filter line's
// interfaces gives the filter-interface part; ZSLObject is the program's.
bool S3DOpenGLShadowmapDepthFilter5x5Shader::IsKindOf(const ZSLRuntimeClass* rc) const {
  return MGLOpenGLComputeShader::IsKindOf(rc) || m_RuntimeClass.IsDerivedFrom(rc) || IsFilterLine(rc);
}

ZSLObject* S3DOpenGLShadowmapDepthFilter5x5Shader::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &m_RuntimeClass) return static_cast<ZSLObject*>(this);
  if (IsFilterLine(rc)) return static_cast<S3DShadowmapDepthFilter5x5Interface*>(this)->AsObjectPointer();
  return MGLOpenGLComputeShader::DynamicCast(rc);
}

// The order must match the index constants such as kInput and kKernel, because m_indices is filled
// by position from this table and read by those constants. It need not match the order of
// declaration.
const char16_t* const S3DOpenGLShadowmapDepthFilter5x5Shader::kUniformNames[kUniformCount] = {
    u"u_imageInput", u"u_imageOutput", u"u_nImageWidth", u"u_nImageHeight", u"u_nImageLayers", u"u_filterKernel",
};

void S3DOpenGLShadowmapDepthFilter5x5Shader::Describe(ProgramDescription* d) {
  *d = ProgramDescription();
  d->programType = 1;
  d->language = 1;
  d->version = 420;
  // GetDispatchSize divides by the local size, so one group covers 16 x 16 texels of a single
  // layer.
  d->localSize[0] = 16;
  d->localSize[1] = 16;
  d->localSize[2] = 1;
  d->compute.text = effect_glsl::kShadowmapFilter5x5Text;
}

S3DOpenGLShadowmapDepthFilter5x5Shader::S3DOpenGLShadowmapDepthFilter5x5Shader(MGLOpenGLContext* context)
    : MGLOpenGLComputeShader(context) {
  // Equal weights that add up to 1 (25 x 0.04), so the kernel is a plain average until another is
  // set.
  for (float& k : m_kernel) k = 0.04f;
}

S3DOpenGLShadowmapDepthFilter5x5Shader::~S3DOpenGLShadowmapDepthFilter5x5Shader() = default;

// The output is declared first: its image unit is 0, the binding the text
// names.
void S3DOpenGLShadowmapDepthFilter5x5Shader::OnProgramLinked() {
  DeclareUniform(u"u_imageOutput", Value::typeImageWrite, 1);
  DeclareUniform(u"u_imageInput", Value::typeSampler, 1);
  DeclareUniform(u"u_nImageWidth", Value::typeInt, 1);
  DeclareUniform(u"u_nImageHeight", Value::typeInt, 1);
  DeclareUniform(u"u_nImageLayers", Value::typeInt, 1);
  DeclareUniform(u"u_filterKernel", Value::typeFloat, 25);
  // Looks up by name because the declaration order above differs from the order of kUniformNames.
  for (uint32_t i = 0; i < kUniformCount; ++i) m_indices[i] = FindUniform(kUniformNames[i]);
  // Comes after the lookup loop, since SetFilterKernel writes through m_indices[kKernel].
  SetGaussianFilter(3.0);
}

namespace {

// The input's width, height and frame count as the int uniforms take them.
void SizeOf(MGLImageObject* image, int32_t out[3]) {
  const MGLSize size = image->GetImageSize();
  out[0] = size.w;
  out[1] = size.h;
  const uint32_t frames = image->GetFrameCount();
  // Clamped because a count above the int range would turn negative, and the shader's p.z >=
  // u_nImageLayers test would then reject every layer.
  out[2] = frames > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(frames);
}

}  // namespace

// Writes an image uniform again only when its reference reports a change on Refresh.
void S3DOpenGLShadowmapDepthFilter5x5Shader::RefreshImages() {
  if (m_input.Refresh()) SetUniform(m_indices[kInput], Value::typeSampler, m_input.Address(), 1);
  if (m_output.Refresh()) SetUniform(m_indices[kOutput], Value::typeImageWrite, m_output.Address(), 1);
}

void S3DOpenGLShadowmapDepthFilter5x5Shader::ApplyCustomUniforms(bool force) {
  // Must precede the base call, so that the uniforms it applies already hold the refreshed
  // addresses.
  RefreshImages();
  MGLOpenGLComputeShader::ApplyCustomUniforms(force);
}

void S3DOpenGLShadowmapDepthFilter5x5Shader::ApplyToUniformTable(S3DShaderUniformTable& table) {
  RefreshImages();
  table.SetUniform(u"u_imageOutput", Value::typeImageWrite, m_output.Address(), 1);
  table.SetUniform(u"u_imageInput", Value::typeSampler, m_input.Address(), 1);
  table.SetUniform(u"u_filterKernel", Value::typeFloat, m_kernel, 25);
  // With no input there is no size to read, so the table's three size entries are left as they
  // were.
  if (!m_input.Stored()) return;
  int32_t size[3];
  SizeOf(m_input.Stored(), size);
  table.SetUniform(u"u_nImageWidth", Value::typeInt, &size[0], 1);
  table.SetUniform(u"u_nImageHeight", Value::typeInt, &size[1], 1);
  table.SetUniform(u"u_nImageLayers", Value::typeInt, &size[2], 1);
}

S3DDispatchSize S3DOpenGLShadowmapDepthFilter5x5Shader::GetDispatchSize() {
  S3DDispatchSize groups;
  MGLImageObject* output = m_output.Get();
  // Without an output all three counts are zero, so no work is requested.
  if (!output) {
    groups.x = groups.y = groups.z = 0;
    return groups;
  }
  const S3DDispatchSize local = GetLocalSize();
  const MGLSize size = output->GetImageSize();
  // Local sizes below 1 count as 1 (a divisor); sizes below 0 as 0.
  const uint64_t lx = local.x ? local.x : 1, ly = local.y ? local.y : 1;
  // A negative size cast straight to unsigned 64-bit would become a huge group count.
  const uint64_t w = size.w > 0 ? static_cast<uint64_t>(size.w) : 0;
  const uint64_t h = size.h > 0 ? static_cast<uint64_t>(size.h) : 0;
  // Rounds up so that a partial group still covers the edge: width 1000 with local size 16 gives
  // 1015 / 16 = 63 groups, or 1008 columns. The shader returns early for columns past the input's
  // width.
  groups.x = static_cast<uint32_t>((w + lx - 1) / lx);
  groups.y = static_cast<uint32_t>((h + ly - 1) / ly);
  // One group per layer, which relies on the local z size of 1 set in Describe.
  groups.z = output->GetFrameCount();
  return groups;
}

void S3DOpenGLShadowmapDepthFilter5x5Shader::SetInputImage(MGLImageObject* image) {
  m_input.Set(image);
  SetUniform(m_indices[kInput], Value::typeSampler, m_input.Address(), 1);
  // A null image still reaches the sampler uniform above, but the size uniforms keep their last
  // values.
  if (!image) return;
  int32_t size[3];
  SizeOf(image, size);
  SetUniform(m_indices[kWidth], Value::typeInt, &size[0], 1);
  SetUniform(m_indices[kHeight], Value::typeInt, &size[1], 1);
  SetUniform(m_indices[kLayers], Value::typeInt, &size[2], 1);
}

void S3DOpenGLShadowmapDepthFilter5x5Shader::SetOutputImage(MGLImageObject* image) {
  m_output.Set(image);
  SetUniform(m_indices[kOutput], Value::typeImageWrite, m_output.Address(), 1);
}

// Copies 25 weights in row order, with the centre at index 12: the shader reads (dy + 2) * 5 + (dx
// + 2). Null leaves the current kernel in place. Weights are not normalised here, so a sum other
// than 1 scales both stored results.
void S3DOpenGLShadowmapDepthFilter5x5Shader::SetFilterKernel(const float* kernel25) {
  if (!kernel25) return;
  for (int i = 0; i < 25; ++i) m_kernel[i] = kernel25[i];
  SetUniform(m_indices[kKernel], Value::typeFloat, m_kernel, 25);
}

namespace effect_glsl {

// Each invocation is one texel of one layer; those beyond the input's size
// store nothing.
const char* const kShadowmapFilter5x5Text = R"GLSL(
uniform sampler2DArray u_imageInput;
layout(rgba32f, binding = 0) writeonly uniform image2DArray u_imageOutput;
uniform int u_nImageWidth;
uniform int u_nImageHeight;
uniform int u_nImageLayers;
uniform float u_filterKernel[25];

void main()
{
	ivec3 p = ivec3(gl_GlobalInvocationID.xyz);
	if ((p.x >= u_nImageWidth) || (p.y >= u_nImageHeight) || (p.z >= u_nImageLayers))
	{
		return;
	}
	ivec2 limit = ivec2(u_nImageWidth - 1, u_nImageHeight - 1);
	float s1 = 0.0;
	float s2 = 0.0;
	for (int dy = -2; dy <= 2; dy++)
	{
		for (int dx = -2; dx <= 2; dx++)
		{
			ivec2 q = clamp(p.xy + ivec2(dx, dy), ivec2(0, 0), limit);
			float d = texelFetch(u_imageInput, ivec3(q, p.z), 0).r;
			float k = u_filterKernel[(dy + 2) * 5 + (dx + 2)];
			s1 += d * k;
			s2 += d * d * k;
		}
	}
	if ((s1 <= 0.0) && (s2 <= 0.0))
	{
		s1 = 1.0;
		s2 = 1.0;
	}
	imageStore(u_imageOutput, p, vec4(s1, s2, 1.0, 1.0));
}
)GLSL";

}  // namespace effect_glsl

}  // namespace MirelGL
