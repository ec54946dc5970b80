// The context's programs by name: the three default programs (made at
// set-up or on first request, through the program binary cache), the
// built-in named programs from their registered makers, and the empty
// custom and compute shaders.
#include <cstring>

#include "common/mirelgl/gl/mgl_opengl_builtin_shaders.h"
#include "common/mirelgl/gl/mgl_opengl_context.h"
#include "common/mirelgl/gl/mgl_opengl_default_shader.h"
#include "common/mirelgl/gl/mgl_opengl_options.h"
#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "system/s_critical_section.h"
#include "system/s_trace.h"
#include "zsl/zsl_scoped_locks.h"

namespace MirelGL {

namespace {

// The position is also the flags word given to CreateShader: 0 is non-shading, 1 sets the gouraud
// bit, 2 the phong bit. Names, trace names and m_pDefaultPrograms share this order.
constexpr const char16_t* kDefaultNames[3] = {u"DEFAULT_NON_SHADING", u"DEFAULT_GOURAUD", u"DEFAULT_PHONG"};
constexpr const char* kDefaultTraceNames[3] = {"non shading", "gouraud shading", "phong shading"};

// The numeric words of a built-in description; the source pieces are the
// makers'.
struct BuiltInEntry {
  int32_t programType;
  int32_t version;
  int32_t baseShader;
  uint32_t features;  // kComputedFeatures: SimpleWaterFeatures()
  int32_t renderTargets;
  int32_t boneLimit;
  int32_t lightLimit;  // kOptionLimit: the switch's limit
  int32_t shadowMapLimit;
  int32_t localSize[3];
};
// Both markers stand for values that depend on the option globals. FillBuiltInDescription swaps
// them for the current settings at each call, so a constant table can still follow options changed
// at run time.
constexpr uint32_t kComputedFeatures = 0xFFFFFFFFu;
constexpr int32_t kOptionLimit = -1;

// One index from BuiltInShaderIndexOf reads this table, kBuiltInShaderNames and g_builtInMakers,
// so a new program has to be inserted at the same position in the names and here.
constexpr BuiltInEntry kBuiltIns[kBuiltInShaderCount] = {
    {0, 0, 0, 0x600, 0, 0, 0, 0, {1, 1, 1}},                                   // DRAW_WITH_DEPTH
    {0, 0, 0, 0x800E00, 2, 0, 0, 0, {1, 1, 1}},                                // DELAY_LIGHT
    {0, 0, 0, 0xE00, 0, 0, 0, 0, {1, 1, 1}},                                   // DEFAULT_SSGI_SAMPPLER
    {0, 0, 0, 0x800E00, 2, 0, 0, 0, {1, 1, 1}},                                // DEFAULT_SSGI_COMPOSER
    {0, 0, 0, 0x600, 0, 0, 0, 0, {1, 1, 1}},                                   // GAUSSIAN_BLUR_1X9
    {0, 0, 0, 0x600, 0, 0, 0, 0, {1, 1, 1}},                                   // GAUSSIAN_RADIAL_BLUR_X9
    {0, 0, 0, 0x600, 0, 0, 0, 0, {1, 1, 1}},                                   // DEPTH_BLENDER
    {0, 0, 4, 0x13E00, 0, 0, 1, 0, {1, 1, 1}},                                 // SIMPLE_MOSAIC
    {0, 0, 4, kComputedFeatures, 4, 0, kOptionLimit, kOptionLimit, {1, 1, 1}},  // SIMPLE_WATER
    {1, 420, 0, 0, 0, 0, 0, 0, {16, 16, 1}},                                   // SHADOWMAP_FILTER_5X5
    {0, 0, 0, 0x200700, 0, 16, 0, 0, {1, 1, 1}},                               // SIMPLE_WIRE_FRAME
    {0, 0, 0, 0x200700, 0, 16, 0, 0, {1, 1, 1}},                               // SIMPLE_UV_WIRE_FRAME
};

// Null until registered. These three are read and written under g_csmutexGlobal, because
// registration and program requests may come from different threads.
MGLBuiltInShaderMaker g_builtInMakers[kBuiltInShaderCount] = {};
MGLCustomShaderMaker g_customMaker = nullptr;
MGLCustomShaderMaker g_computeMaker = nullptr;

// Exact, case-sensitive comparison; neither pointer may be null. It stops at the first difference
// or at the end of a, so a mere prefix fails: "DEPTH" against "DEPTH_BLENDER" ends with a NUL
// against '_'.
bool SameName(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

int32_t DefaultIndexOf(const char16_t* name) {
  for (int32_t i = 0; i < 3; ++i)
    if (SameName(kDefaultNames[i], name)) return i;
  return -1;
}

}  // namespace

const char16_t* const kBuiltInShaderNames[kBuiltInShaderCount] = {
    u"DRAW_WITH_DEPTH",   u"DELAY_LIGHT",   u"DEFAULT_SSGI_SAMPPLER",   u"DEFAULT_SSGI_COMPOSER",
    u"GAUSSIAN_BLUR_1X9", u"GAUSSIAN_RADIAL_BLUR_X9", u"DEPTH_BLENDER", u"SIMPLE_MOSAIC",
    u"SIMPLE_WATER",      u"SHADOWMAP_FILTER_5X5",    u"SIMPLE_WIRE_FRAME", u"SIMPLE_UV_WIRE_FRAME",
};

int32_t BuiltInShaderIndexOf(const char16_t* name) {
  if (!name) return -1;
  for (uint32_t i = 0; i < kBuiltInShaderCount; ++i)
    if (SameName(kBuiltInShaderNames[i], name)) return static_cast<int32_t>(i);
  return -1;
}

// A second registration for a name replaces the first, and a null maker takes the name out of
// service again. Unknown names are refused before the lock is taken.
bool RegisterBuiltInShaderMaker(const char16_t* name, MGLBuiltInShaderMaker maker) {
  const int32_t i = BuiltInShaderIndexOf(name);
  if (i < 0) return false;
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  g_builtInMakers[i] = maker;
  return true;
}

// Type 1 sets the compute maker; every other value sets the custom one, the same split
// CreateCustomShader uses when it reads them.
void RegisterCustomShaderMaker(int32_t programType, MGLCustomShaderMaker maker) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  (programType == 1 ? g_computeMaker : g_customMaker) = maker;
}

// The option globals are read through pointers at the time of the call. With nothing disabled and
// a light limit of 8 or more, the result is 0xC12B01 with 0x1000, 0x4000, 0x8000 and 0x3A added,
// which is 0xC1FB3B; a light limit below 8 adds 0x400 and gives 0xC1FF3B.
uint32_t SimpleWaterFeatures() {
  struct Bit {
    const bool* disabled;
    uint32_t flag;
  };
  const Bit kBits[] = {{&g_disableEnvMapping, 0x1000},       {&g_disableEnvCubeMapping, 0x4000},
                       {&g_disableEnvSphereMapping, 0x8000}, {&g_disableEnvViewportMapping, 0x10000},
                       {&g_disableNormalMapping, 0x2},       {&g_disableHeightMapping, 0x8},
                       {&g_disableSpecularMapping, 0x10},    {&g_disableGlobalAOLightmap, 0x20}};
  uint32_t flags = 0xC12B01;
  for (const Bit& bit : kBits)
    if (!*bit.disabled) flags |= bit.flag;
  if (g_limitLight < 8) flags |= 0x400;
  return flags;
}

// An unknown name or a null description returns false and leaves the record as it was. On success
// the whole record is replaced, so sources a caller has set before are lost; the maker has to fill
// them in afterwards.
bool FillBuiltInDescription(const char16_t* name, S3DRenderDevice::ProgramDescription* description) {
  const int32_t i = BuiltInShaderIndexOf(name);
  if (i < 0 || !description) return false;
  const BuiltInEntry& e = kBuiltIns[i];
  S3DRenderDevice::ProgramDescription& d = *description;
  d = S3DRenderDevice::ProgramDescription();
  // A fresh record: every word 0 but the local size.
  d.programType = e.programType;
  d.language = 1;
  d.version = e.version;
  d.baseShader = e.baseShader;
  d.featureFlags = e.features == kComputedFeatures ? SimpleWaterFeatures() : e.features;
  d.renderTargets = e.renderTargets;
  d.boneLimit = e.boneLimit;
  // SIMPLE_WATER is the one entry with the marker, so the options g_limitLight and
  // g_limitShadowmap reach only its description. The other entries keep their table numbers.
  d.lightLimit = e.lightLimit == kOptionLimit ? g_limitLight : e.lightLimit;
  d.shadowMapLimit = e.shadowMapLimit == kOptionLimit ? g_limitShadowmap : e.shadowMapLimit;
  d.subShaderFlags = 0;
  d.lighting = {};
  d.vertex = {};
  d.fragment = {};
  d.geometry = {};
  d.compute = {};
  for (int k = 0; k < 3; ++k) d.localSize[k] = e.localSize[k];
  return true;
}

// ---- The context's side ----

void MGLOpenGLContext::MakeDefaultPrograms() {
  // The results are not looked at: set-up goes on when a program fails. GetStandardShader asks for
  // a default program again when its name is not registered, which also serves the two that the
  // options can skip here.
  MakeDefaultProgram(0);
  if (!m_disable_create_std_gouraud_shader) MakeDefaultProgram(1);
  if (!m_disable_create_std_phong_shader) MakeDefaultProgram(2);
}

// Answers 0 at once if the program exists, so repeated calls build nothing. m_pDefaultPrograms and
// the registered name are set only after a full success, so a failed build leaves no half-made
// program behind and can be tried again.
int32_t MGLOpenGLContext::BuildDefaultProgram(int32_t index) {
  if (index < 0 || index > 2) return 1;
  if (m_pDefaultPrograms[index]) return 0;
  const char16_t* name = kDefaultNames[index];
  S3DShaderBuildListener* listener = GetBuildListener();
  S3DShaderBinaryLibrary* cache = S3DShaderBinaryLibrary::GetGlobal();
  const bool binaries = m_bProgramBinary && cache;
  auto* program = new MGLOpenGLDefaultShader(this);
  if (!program) return 1;
  if (binaries) {
    // The record belongs to the cache, so it is looked up and read under one hold of the lock. The
    // hold ends before any compiling starts, which keeps a slow build from blocking other users of
    // the cache.
    ZSLLockHold<S3DShaderBinaryLibrary> lock(cache);
    S3DShaderBinary* binary = cache->Find(name, 1);
    const bool loaded = binary && program->LoadProgramBinary(binary, listener) == 0;
    lock.Unlock();
    // With no record at all, the program made above is still unused and goes straight on to
    // CreateShader.
    if (binary && !loaded) {
      // A refused binary costs one rebuild; the new binary replaces it.
      delete program;
      program = new MGLOpenGLDefaultShader(this);
      if (!program) return 1;
    }
    if (loaded) {
      m_pDefaultPrograms[index] = program;
      RegisterCustomShader(name, program);
      MSystem::Trace("enabled %s by GLSL.\n", kDefaultTraceNames[index]);
      return 0;
    }
  }
  if (program->CreateShader(index, listener) != 0) {
    delete program;
    return 1;
  }
  if (binaries) {
    auto* binary = new S3DShaderBinary;
    if (binary && program->GetProgramBinary(binary) == 0) {
      binary->SetName(name);
      // The cache keeps the record when Add returns 0; otherwise it is still ours to delete.
      // Storing is only a help for the next start, so a failure in this block does not fail the
      // build.
      if (cache->Add(binary) != 0) delete binary;
    } else {
      delete binary;
    }
  }
  m_pDefaultPrograms[index] = program;
  RegisterCustomShader(name, program);
  MSystem::Trace("enabled %s by GLSL.\n", kDefaultTraceNames[index]);
  return 0;
}

// Looks in three places in turn: the programs already registered, the three defaults, then the
// built-ins. The first request for a built-in therefore pays for its build and later ones find it
// by name. Null means an unknown name, no maker or a failed build.
S3DCustomShader* MGLOpenGLContext::GetStandardShader(const char16_t* name) {
  if (!name) return nullptr;
  if (S3DCustomShader* shader = GetCustomShaderAs(name)) return shader;
  const int32_t index = DefaultIndexOf(name);
  if (index >= 0) return MakeDefaultProgram(index) == 0 ? m_pDefaultPrograms[index] : nullptr;
  const int32_t builtIn = BuiltInShaderIndexOf(name);
  if (builtIn < 0) return nullptr;
  MGLBuiltInShaderMaker maker;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    // The maker is copied out and called after the lock is released, so that making and building a
    // program does not run under the global lock.
    maker = g_builtInMakers[builtIn];
  }
  if (!maker) return nullptr;
  ProgramDescription description;
  FillBuiltInDescription(name, &description);
  // The maker gets the description by pointer so that it can add its sources; the same record then
  // goes on to the build.
  S3DCustomShader* shader = maker(this, &description);
  if (!shader) return nullptr;
  const int32_t code = MakeCustomShader(name, shader, &description, nullptr);
  if (code == 0) return shader;
  // Another thread may have registered the name meanwhile: that one holds.
  delete shader;
  // Code 1 is the case of the name being taken, so the lookup returns the program that holds it.
  // Any other code is a failed build.
  return code == 1 ? GetCustomShaderAs(name) : nullptr;
}

S3DCustomShader* MGLOpenGLContext::CreateCustomShader(int32_t programType) {
  MGLCustomShaderMaker maker;
  {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    maker = programType == 1 ? g_computeMaker : g_customMaker;
  }
  return maker ? maker(this) : nullptr;
}

}  // namespace MirelGL
