// GLSL of the screen-space lighting programs. Each is drawn as a quad
// whose material texture is a G-buffer target; the other targets and the
// depth come through their own samplers at the same place.
#include "common/mirelgl/gl/mgl_opengl_lighting_shaders.h"

namespace MirelGL::effect_glsl {

// Spot lights (type 6) light only inside their cone; other types are
// point-like; a gradation of 0 or below is a hard edge (no division by
// it). The glow terms add light scattered in the air.
const char* const kDelayLightText = R"GLSL(
uniform sampler2D u_samplerDepth;
uniform sampler2D u_samplerNormal;
uniform sampler2D u_samplerSpecular;
uniform mat4 u_mat4SamplePers;
uniform float u_fpDiffusion;
uniform float u_fpSpecular;
uniform float u_fpAirScattering;
uniform float u_fpAirRcpUnit;
uniform int u_typeDLighting;
uniform vec3 u_vDLPosition;
uniform vec3 u_vDLDirection;
uniform vec3 u_vDLColor;
uniform float u_fpDLBrightness;
uniform float u_fpDLAttenuationPower;
uniform float u_fpDLAngle;
uniform float u_fpDLGradation;
vec3 utilViewPositionFrom(sampler2D depthMap, mat4 m, vec2 uv) {
  float z = 2.0 * texture2D(depthMap, uv).r - 1.0;
  float v = (m[3][2] - m[3][3] * z) / (m[2][3] * z - m[2][2]);
  float w = m[2][3] * v + m[3][3];
  float x = ((2.0 * uv.x - 1.0) * w - m[3][0]) / m[0][0];
  float y = ((2.0 * uv.y - 1.0) * w - m[3][1]) / m[1][1];
  return vec3(x, y, v);
}
// The spot cone at p: 0 outside, the gradation towards its edge.
float utilSpotBrightness(vec3 p, bool clampToOne) {
  vec3 l = p - u_vDLPosition;
  float dist = max(length(l), 1e-7);
  l = l / dist;
  float b = u_fpDLBrightness * pow(1.0 / dist, u_fpDLAttenuationPower);
  float c = dot(l, u_vDLDirection);
  if (c < u_fpDLAngle) b = 0.0;
  if (clampToOne) b = min(b, 1.0);
  if (c - u_fpDLAngle < u_fpDLGradation) b = u_fpDLGradation > 0.0 ? b * (c - u_fpDLAngle) / u_fpDLGradation : 0.0;
  return b;
}
// Light scattered along the view ray to p (depth v) from a point light.
float utilPointGlow(vec3 p, float v) {
  float r = u_fpAirRcpUnit;
  vec3 e = normalize(p);
  float ll = length(u_vDLPosition);
  vec3 n = ll > 0.0 ? e * (ll * dot(u_vDLPosition / ll, e)) : vec3(0.0);
  float g = max(length(n - u_vDLPosition) * r, 1e-7);
  if (n.z < v) {
    if (n.z >= 0.0) return (1.0 / g - 1.0 / (g + n.z * r)) + (1.0 / g - 1.0 / (g + (v - n.z) * r));
    return 1.0 / (g - n.z * r) - 1.0 / (g + (v - n.z) * r);
  }
  return 1.0 / (g + (n.z - v) * r) - 1.0 / (g + n.z * r);
}
// The brightest point of the spot cone met on 8 steps from the eye.
float utilSpotGlow(vec3 d, float v) {
  float cosCore = u_fpDLAngle + u_fpDLGradation;
  float sinCore = sqrt(1.0 - min(1.0, cosCore * cosCore));
  vec3 r = vec3(0.0);
  float glow = 0.0;
  for (int i = 0; i < 8; ++i) {
    vec3 delta = r - u_vDLPosition;
    float len = length(delta);
    if (len <= 0.0) break;
    float c = dot(delta / len, u_vDLDirection);
    float step = 0.0;
    if (c > 0.0) step = len * max(0.0, sqrt(1.0 - min(1.0, c * c)) - sinCore);
    if (step <= 0.0) break;
    r += d * step;
    if (r.z < v) glow = max(glow, utilSpotBrightness(r, false));
  }
  return glow;
}
void main() {
  vec2 uv = v_vTextureCoord * u_vMaterialTextureScale + u_vMaterialTextureBase;
  vec3 diffusion = texture2D(u_samplerMaterialTexture, uv).rgb;
  vec3 specular = texture2D(u_samplerSpecular, uv).xyz;
  vec3 p = utilViewPositionFrom(u_samplerDepth, u_mat4SamplePers, uv);
  vec3 n = normalize(2.0 * texture2D(u_samplerNormal, uv).xyz - 1.0);
  vec3 d = normalize(p);
  float focus = dot(d, n);
  vec3 l = p - u_vDLPosition;
  float dist = max(length(l), 1e-7);
  l = l / dist;
  float b = u_fpDLBrightness * pow(1.0 / dist, u_fpDLAttenuationPower);
  vec3 shading = vec3(0.0);
  if (u_typeDLighting == 6) {
    float c = dot(l, u_vDLDirection);
    if (c < u_fpDLAngle) b = 0.0;
    b = min(b, 1.0);
    if (c - u_fpDLAngle < u_fpDLGradation) b = u_fpDLGradation > 0.0 ? b * (c - u_fpDLAngle) / u_fpDLGradation : 0.0;
    if (u_fpAirScattering > 0.0) {
      float atEye = utilSpotBrightness(vec3(0.0), false);
      if (atEye > 0.0) shading += u_vDLColor * (u_fpAirScattering * utilPointGlow(p, p.z) * atEye);
      shading += u_vDLColor * (u_fpAirScattering * utilSpotGlow(d, p.z));
    } else if (b <= 0.0) {
      discard;
    }
  } else {
    if (b > 1.0) b = min(sqrt(b), 2.0);
    if (u_fpAirScattering > 0.0) shading += u_vDLColor * (u_fpAirScattering * utilPointGlow(p, p.z));
  }
  float dn = dot(n, l);
  if (dn < 0.0 || focus * dn >= 0.0) shading += diffusion * u_vDLColor * (abs(dn) * b * u_fpDiffusion);
  if (u_fpSpecular != 0.0) {
    vec3 rl = l - n * (2.0 * dot(l, n));
    float s = -dot(rl, d);
    if (s > 0.0) shading += u_vDLColor * (pow(s, 1.0 / max(specular.z, 0.00390625)) * b * specular.x);
  }
  shading *= v_vVertexMulColor.a;
  write_frag2(vec4(shading, 0.0), vec4(shading, 0.0));
}
)GLSL";

// (GI, ao) of the fragment from a stream of hashed random numbers. An AO
// reach of 0 or below divides as 1e-7 (a negative one gave negative AO). The
// loops stop at 1024 samples whatever count is set: a huge count would
// stall the device in a single draw.
const char* const kSSGISamplingText = R"GLSL(
#define SSGI_MAX_SAMPLES 1024
uniform sampler2D u_samplerDepth;
uniform sampler2D u_samplerNormal;
uniform sampler2D u_samplerEmission;
uniform sampler2D u_samplerDiffusion;
uniform sampler2D u_samplerSpecular;
uniform mat4 u_mat4SamplePers;
uniform float u_fpReachAO;
uniform float u_fpReachAObyZ;
uniform int u_nAOSamplingCount;
uniform int u_nGISamplingCount;
uniform float u_fpDiffusionLuminousness;
uniform bool u_bWith3WayMapping;
uniform sampler2D u_sampler3WayComposed;
uniform sampler2D u_sampler3WayEmission;
uniform sampler2D u_sampler3WayDepth;
uniform mat4 u_mat4Sample3WayPers;
vec3 utilViewPositionFrom(sampler2D depthMap, mat4 m, vec2 uv) {
  float z = 2.0 * texture2D(depthMap, uv).r - 1.0;
  float v = (m[3][2] - m[3][3] * z) / (m[2][3] * z - m[2][2]);
  float w = m[2][3] * v + m[3][3];
  float x = ((2.0 * uv.x - 1.0) * w - m[3][0]) / m[0][0];
  float y = ((2.0 * uv.y - 1.0) * w - m[3][1]) / m[1][1];
  return vec3(x, y, v);
}
vec2 utilProjectTo(mat4 m, vec3 q) {
  vec4 p = m * vec4(q, 1.0);
  return p.xyz.xy * (0.5 / p.w) + 0.5;
}
float g_random = 0.0;
float utilNextRandom() {
  g_random = fract(g_random * 15.6875 + 9.23670482635498046875);
  return g_random;
}
float utilAttenuatedRandom(float reach) { return (2.0 - 2.0 * sqrt(1.0 - utilNextRandom())) * reach / 2.0; }
void utilTangentBasis(vec3 t, out vec3 x, out vec3 y) {
  x = abs(t.x) < abs(t.y) ? cross(t, vec3(1.0, 0.0, 0.0)) : cross(t, vec3(0.0, 1.0, 0.0));
  y = cross(t, x);
}
vec3 g_p = vec3(0.0);
vec3 g_n = vec3(0.0, 0.0, -1.0);
vec3 g_r = vec3(0.0, 0.0, 1.0);
float g_exponent = 1.0;
float g_diffuseCount = 0.0;
vec3 g_diffuseSum = vec3(0.0);
float g_specularWeight = 0.0;
vec3 g_specularSum = vec3(0.0);
vec3 g_reflectionSum = vec3(0.0);
float g_total = 0.0;
float g_visible = 0.0;
float g_reachA = 0.0;
void utilGISample(vec3 s, vec3 colour, vec3 emission) {
  vec3 light = emission + (colour - emission) * u_fpDiffusionLuminousness;
  vec3 e = s - g_p;
  if (dot(e, e) <= 0.0) return;
  e = normalize(e);
  float en = dot(e, g_n);
  if (en > 0.01) {
    g_diffuseCount += 1.0;
    g_diffuseSum += light * en;
    float er = dot(e, g_r);
    if (er > 0.01) {
      float f = pow(er, g_exponent);
      g_specularWeight += f;
      g_specularSum += light * f;
      g_reflectionSum += colour * f;
    }
  }
}
void utilGISampleAt(vec2 uv) {
  vec3 s = utilViewPositionFrom(u_samplerDepth, u_mat4SamplePers, uv);
  utilGISample(s, texture2D(u_samplerMaterialTexture, uv).rgb, texture2D(u_samplerEmission, uv).rgb);
}
// A sample of the panorama of three 120-degree views around the eye.
void util3WaySample(vec3 q, bool ao) {
  float w = 1.0;
  float c = q.z / max(sqrt(q.x * q.x + q.z * q.z), 1e-7);
  float s = 0.0;
  if (c < 0.5) {
    w = q.x < 0.0 ? 0.0 : 2.0;
    c = -0.5;
    s = (w - 1.0) * 0.86602540378444;
  }
  vec3 t = vec3(q.x * c - q.z * s, q.y, q.x * s + q.z * c);
  vec2 m = utilProjectTo(u_mat4Sample3WayPers, t);
  vec2 mapUV = vec2((w + clamp(m.x, 0.0, 1.0)) / 3.0, m.y);
  vec3 v = utilViewPositionFrom(u_sampler3WayDepth, u_mat4Sample3WayPers, mapUV);
  v = vec3(v.x * c + v.z * s, v.y, -v.x * s + v.z * c);
  vec3 qp = q - g_p;
  float len = length(qp);
  if (ao && len < g_reachA && len > 0.0) {
    float o = (1.0 - len / g_reachA) * dot(qp / len, g_n);
    g_total += o;
    if (length(q) <= length(v) * 1.001) {
      g_visible += o;
    } else {
      g_visible += o * min(1.0, abs(length(q) - length(v)) * 0.25 / max(u_fpReachAO, 1e-7));
    }
  }
  utilGISample(v, texture2D(u_sampler3WayComposed, mapUV).rgb, texture2D(u_sampler3WayEmission, mapUV).rgb);
}
void main() {
  vec2 uv = v_vTextureCoord * u_vMaterialTextureScale + u_vMaterialTextureBase;
  float a = fract(dot(uv, vec2(2.067390879775102, 12.451168662908249))) - 0.5;
  float hs = a * (6.182785114200511 + a * a * (-38.026512460676566 + a * a * 53.392573080032137));
  g_random = fract(hs * 43758.5453);
  g_p = utilViewPositionFrom(u_samplerDepth, u_mat4SamplePers, uv);
  g_n = normalize(2.0 * texture2D(u_samplerNormal, uv).xyz - 1.0);
  vec3 d = normalize(g_p);
  if (dot(g_n, d) > 0.0) g_n = -g_n;
  g_reachA = min(g_p.z * u_fpReachAObyZ, u_fpReachAO + g_p.z * 0.05);
  g_r = d - g_n * (2.0 * dot(d, g_n));
  vec3 diffusion = texture2D(u_samplerDiffusion, uv).rgb;
  vec3 emission = texture2D(u_samplerEmission, uv).rgb;
  vec3 specular = texture2D(u_samplerSpecular, uv).xyz;
  g_exponent = 1.0 / max(specular.z, 0.00390625);
  g_diffuseCount = 0.0;
  g_diffuseSum = vec3(0.0);
  g_specularWeight = 0.0;
  g_specularSum = vec3(0.0);
  g_reflectionSum = vec3(0.0);
  g_total = 0.0;
  g_visible = 0.0;
  vec3 bx;
  vec3 by;
  utilTangentBasis(g_n, bx, by);
  for (int i = 0; i < min(u_nAOSamplingCount, SSGI_MAX_SAMPLES); ++i) {
    float r = utilAttenuatedRandom(0.99) + 0.01;
    float c = utilAttenuatedRandom(1.0);
    float s = sqrt(max(1.0 - c * c, 0.0));
    float x = 2.0 * utilNextRandom() - 1.0;
    float y = 2.0 * utilNextRandom() - 1.0;
    float dd = g_reachA * r * c / max(sqrt(x * x + y * y), 1e-7);
    float o = (1.0 - r) * s;
    vec3 q = g_p + g_n * (g_reachA * r * s) + bx * (x * dd) + by * (y * dd);
    vec2 quv = utilProjectTo(u_mat4SamplePers, q);
    bool inside = q.z > 0.0 && quv.x >= 0.0 && quv.x <= 1.0 && quv.y >= 0.0 && quv.y <= 1.0;
    if (!u_bWith3WayMapping || inside) {
      vec3 sp = utilViewPositionFrom(u_samplerDepth, u_mat4SamplePers, quv);
      g_total += o;
      if (q.z <= 0.0 || q.z <= sp.z * 1.001) {
        g_visible += o;
      } else {
        g_visible += o * min(1.0, abs(q.z - sp.z) * 0.25 / max(u_fpReachAO, 1e-7));
      }
      utilGISample(sp, texture2D(u_samplerMaterialTexture, quv).rgb, texture2D(u_samplerEmission, quv).rgb);
    } else {
      util3WaySample(q, true);
    }
  }
  utilTangentBasis(g_r, bx, by);
  float reachG = u_bWith3WayMapping ? g_p.z * 2.0 : g_p.z;
  for (int i = 0; i < min(u_nGISamplingCount, SSGI_MAX_SAMPLES); ++i) {
    float r = utilNextRandom() * 0.99 + 0.01;
    float c = utilAttenuatedRandom(0.5);
    float s = sqrt(max(1.0 - c * c, 0.0));
    float x = (2.0 * utilNextRandom() - 1.0) * 0.99;
    float dd = reachG * r * c;
    vec3 q = g_p + g_r * (reachG * r * s) + g_n * (x * dd);
    if (!u_bWith3WayMapping) {
      utilGISampleAt(utilProjectTo(u_mat4SamplePers, q));
    } else {
      util3WaySample(q, false);
    }
  }
  g_total = max(g_total, 0.001);
  g_diffuseCount = max(g_diffuseCount, 0.001);
  g_specularWeight = max(g_specularWeight, 0.001);
  float ao = g_visible / g_total;
  vec3 gi = g_diffuseSum * diffusion / g_diffuseCount + g_specularSum * (specular.x / g_specularWeight) +
            g_reflectionSum * (specular.y / g_specularWeight);
  gi = max(gi - emission, vec3(0.0));
  write_frag1(vec4(gi, ao));
}
)GLSL";

// The SSGI result filtered 3 x 3 and blended into the composed image.
const char* const kSSGIComposerText = R"GLSL(
uniform sampler2D u_samplerComposed;
uniform sampler2D u_samplerAmbient;
uniform vec2 u_vSamplingScale;
uniform float u_fpBlendAO;
uniform float u_fpBlendGI;
uniform vec3 u_rgbAOShadeColor;
void main() {
  vec4 f = utilTextureColor(vec2(0.0)) * 0.25;
  f += (utilTextureColor(vec2(-1.0, 0.0)) + utilTextureColor(vec2(1.0, 0.0)) + utilTextureColor(vec2(0.0, -1.0)) +
        utilTextureColor(vec2(0.0, 1.0))) * 0.125;
  f += (utilTextureColor(vec2(-1.0, -1.0)) + utilTextureColor(vec2(1.0, -1.0)) + utilTextureColor(vec2(-1.0, 1.0)) +
        utilTextureColor(vec2(1.0, 1.0))) * 0.0625;
  vec2 uv = v_vTextureCoord * u_vMaterialTextureScale * u_vSamplingScale + u_vMaterialTextureBase;
  vec3 composed = texture2D(u_samplerComposed, uv).rgb;
  vec3 ambient = texture2D(u_samplerAmbient, uv).rgb;
  vec3 light = composed + (u_rgbAOShadeColor - ambient) * ((1.0 - f.a) * u_fpBlendAO) + f.rgb * u_fpBlendGI;
  write_frag2(vec4(light, 1.0), vec4(f.rgb * u_fpBlendGI, 1.0));
}
)GLSL";

}  // namespace MirelGL::effect_glsl
