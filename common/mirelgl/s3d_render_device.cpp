/*
 * Implements the base 3D device: a list of entries told about device events, a registry of named
 * custom shaders, and the reading of shader descriptions from XML. The list and the registry are
 * guarded by the one global lock, which is taken again while already held, so it has to be
 * re-entrant. A shader build starts in BuildCustomShader, which hands a MakeShaderProc to
 * Procedure; its Run creates the shader and passes it to MakeCustomShader, which tries a cached
 * binary before a compile and then registers the result. ReadDescription must have filled a
 * ShaderDescriptor before it is used for such a build. Most device operations here are plain
 * defaults for a derived device to override.
 */
#include "common/mirelgl/s3d_render_device.h"

#include <cstring>

#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "system/s_critical_section.h"
#include "system/s_stream.h"
#include "system/s_string_parser.h"
#include "system/s_trace.h"
#include "system/s_xml_document.h"
#include "zsl/kolmo_bit_stream.h"
#include "zsl/kolmo_n_context.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DRenderDevice, "MirelGL::S3DRenderDevice")
ZSL_IMPLEMENT_NAMED_CLASS(S3DRenderDevice::ShaderDescriptor, "MirelGL::S3DRenderDevice::ShaderDescriptor")

S3DRenderDevice::Notify::~Notify() { RemoveNotify(this); }

void S3DRenderDevice::Notify::OnDeviceReady(S3DRenderDevice*) {}
void S3DRenderDevice::Notify::OnReleaseDevice(S3DRenderDevice*) {}

// The entry's old links are overwritten without being joined up, so it must be unlinked first.
// With head, A in the list, head.InsertNext(B) gives head, B, A; m_pNext is read for B and for A
// before it is replaced at the end.
void S3DRenderDevice::Notify::InsertNext(Notify* entry) {
  entry->m_pPrevious = this;
  entry->m_pNext = m_pNext;
  if (m_pNext) m_pNext->m_pPrevious = entry;
  m_pNext = entry;
}

// Needs no head and no device, since the neighbours alone are enough. Both links end null, so a
// second call changes nothing, and the destructor may run on an entry that was already taken out.
void S3DRenderDevice::Notify::Unlink() {
  if (m_pPrevious) m_pPrevious->m_pNext = m_pNext;
  if (m_pNext) m_pNext->m_pPrevious = m_pPrevious;
  m_pPrevious = nullptr;
  m_pNext = nullptr;
}

S3DRenderDevice::S3DRenderDevice() = default;

S3DRenderDevice::~S3DRenderDevice() {
  // Entries still listed are told and let go before the head dies.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // The head is read afresh on each pass, so a callback may remove other entries. The entry is
  // unlinked before its call, so it may delete itself there, and the loop still moves on if it
  // does nothing.
  while (Notify* entry = m_notifyHead.GetNext()) {
    entry->Unlink();
    entry->OnReleaseDevice(this);
  }
  // The registry owns its shaders, so they go here, after the entries have been told and while the
  // lock is still held.
  m_customShaders.RemoveAll();
}

bool S3DRenderDevice::IsOnRenderThread() { return false; }
// Refusing with 1 matters to BuildCustomShader: it then returns null instead of waiting for an
// event that would never be set.
int32_t S3DRenderDevice::Procedure(MSystem::SProcedure*, int32_t) { return 1; }
int32_t S3DRenderDevice::WaitUntilAsyncAllProcedures(int64_t) { return 0; }
S3DRenderContextInterface* S3DRenderDevice::NewRenderer() { return nullptr; }
int32_t S3DRenderDevice::CommitImage(MGLImageObject*, int64_t) { return 1; }
int32_t S3DRenderDevice::CommitVertexBuffer(S3DRenderBuffer*, int64_t) { return 1; }
// Releases report success while commits report failure: the base takes nothing in, so there is
// nothing left to give back.
int32_t S3DRenderDevice::ReleaseImage(MGLImageObject*, int64_t) { return 0; }
int32_t S3DRenderDevice::ReleaseVertexBuffer(S3DRenderBuffer*, int64_t) { return 0; }

// All zeros means no feature bits and limits of 0. A null record is accepted and still gives 0.
int32_t S3DRenderDevice::GetDeviceFeatures(DeviceFeatures* features) {
  if (features) std::memset(features, 0, sizeof *features);
  return 0;
}

S3DCustomShader* S3DRenderDevice::CreateCustomShader(int32_t) { return nullptr; }
// The pointer is kept but never deleted here, so the listener must stay alive until another one,
// or null, is set. MakeCustomShader falls back on it when its caller passes no listener.
void S3DRenderDevice::SetBuildListener(S3DShaderBuildListener* listener) { m_pBuildListener = listener; }
S3DCustomShader* S3DRenderDevice::GetStandardShader(const char16_t*) { return nullptr; }
int32_t S3DRenderDevice::CompileCustomShader(S3DCustomShader*, const ProgramDescription*, S3DShaderBuildListener*) {
  return 1;
}
int32_t S3DRenderDevice::LoadCustomShader(S3DCustomShader*, S3DShaderBinary*, S3DShaderBuildListener*) { return 1; }
int32_t S3DRenderDevice::StoreCustomShaderBinary(S3DShaderBinary*, S3DCustomShader*) { return 1; }
int32_t S3DRenderDevice::BeginFrame() { return 0; }
int32_t S3DRenderDevice::EndFrame() { return 0; }
void S3DRenderDevice::GetStatistics(void*) {}

void S3DRenderDevice::AddNotify(Notify* entry) {
  if (!entry) return;
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // Unlinking first makes adding an entry twice harmless: it moves to the front instead of leaving
  // its old neighbours pointing at it. It also takes the entry out of another device's list.
  entry->Unlink();
  m_notifyHead.InsertNext(entry);
}

void S3DRenderDevice::RemoveNotify(Notify* entry) {
  if (!entry) return;
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  entry->Unlink();
}

void S3DRenderDevice::Walk(void (Notify::*call)(S3DRenderDevice*)) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // A cursor entry stands right behind the entry being told: the entry may
  // unlink or delete itself, or other entries (its neighbour included),
  // and the walk goes on from whatever follows the cursor. Entries added
  // during the walk go behind the head and are not told.
  Head cursor;
  for (Notify* entry = m_notifyHead.GetNext(); entry;) {
    // With head, A, B, telling A makes the list head, A, cursor, B. If A deletes itself, the
    // cursor still leads to B; if A deletes B as well, the cursor's next is null and the walk
    // ends.
    entry->InsertNext(&cursor);
    (entry->*call)(this);
    entry = cursor.GetNext();
    // The cursor must leave the list before it is inserted again behind the next entry, since
    // InsertNext does not join up its old neighbours.
    cursor.Unlink();
  }
}

void S3DRenderDevice::NotifyAll() { Walk(&Notify::OnNotify); }

void S3DRenderDevice::NotifyDeviceReady() { Walk(&Notify::OnDeviceReady); }

// ---- Custom shader registry ----

S3DCustomShader* S3DRenderDevice::GetCustomShaderAs(const char16_t* name) {
  // The lock covers the lookup only. The pointer returned is good just as long as the shader stays
  // registered, so it must not be used once the name has been removed.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  return m_customShaders.Find(name);
}

// Does not look for an existing shader of that name, unlike MakeCustomShader. The registry takes
// over the shader, so the caller must not delete it afterwards.
int32_t S3DRenderDevice::RegisterCustomShader(const char16_t* name, S3DCustomShader* shader) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  m_customShaders.Insert(name, shader);
  return 0;
}

void S3DRenderDevice::RemoveCustomShader(const char16_t* name) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  // A name that is not registered gives a negative index and nothing happens. Otherwise the shader
  // is deleted with its entry, and pointers handed out for it become invalid.
  const int32_t i = m_customShaders.FindIndex(name);
  if (i >= 0) m_customShaders.RemoveAt(static_cast<uint32_t>(i));
}

void S3DRenderDevice::RemoveAllCustomShaders() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  m_customShaders.RemoveAll();
}

// The shader passes to the registry only when this returns 0. On any other result it still belongs
// to the caller, which is why MakeShaderProc::Run deletes it then.
int32_t S3DRenderDevice::MakeCustomShader(const char16_t* name, S3DCustomShader* shader,
                                          const ProgramDescription* description, S3DShaderBuildListener* listener) {
  // An early way out that saves a load or a compile. It does not settle who gets the name, because
  // the lock is let go again; registerIfFree decides that later.
  if (GetCustomShaderAs(name)) return 1;
  if (!shader) return 1;
  if (!listener) listener = m_pBuildListener;
  // Registered only while the name is still free: two threads may make the
  // same name at once, and the first registered holds (the other gets 1).
  const auto registerIfFree = [&] {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    if (m_customShaders.Find(name)) return false;
    m_customShaders.Insert(name, shader);
    return true;
  };
  // Part of the cache key, so that binaries for language 1 are looked up apart from the rest. A
  // null description counts as 0.
  const uint32_t keyWord = description && description->language == 1 ? 1 : 0;
  if (S3DShaderBinaryLibrary* cache = S3DShaderBinaryLibrary::GetGlobal()) {
    // Held from the lookup through the load to the registration. registerIfFree takes the same
    // lock again inside this scope.
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    if (S3DShaderBinary* binary = cache->Find(name, keyWord)) {
      if (LoadCustomShader(shader, binary, listener) == 0) return registerIfFree() ? 0 : 1;
      // A cached binary that does not load is no error: whatever the attempt left in the shader is
      // dropped and the code below compiles it from source.
      shader->ReleaseProgram();
    }
  }
  // Holds the converted name that printable points to, so it has to live as long as the traces
  // below use it.
  MSystem::SArray<unsigned char> ansi;
  const MSystem::SString nameText(name ? name : u"");
  const char* printable = reinterpret_cast<const char*>(nameText.ToMultiByte(ansi));
  // A null pointer must not reach the %s of the traces.
  if (!printable) printable = "";
  MSystem::Trace("compiling custom shader '%s'...\n", printable);
  const int32_t code = CompileCustomShader(shader, description, listener);
  if (code != 0) {
    MSystem::Trace("failed to make custom shader '%s'\n", printable);
    return code;
  }
  if (!registerIfFree()) return 1;
  if (S3DShaderBinaryLibrary* cache = S3DShaderBinaryLibrary::GetGlobal()) {
    auto* binary = new S3DShaderBinary;
    if (binary) {
      // Caching is a bonus: the shader is already registered, so a failure to store or add the
      // binary only deletes the binary and the result stays 0.
      if (StoreCustomShaderBinary(binary, shader) == 0) {
        // The name has to be set before Add, since later lookups go by name. Once Add returns 0
        // the cache holds the binary; otherwise it is deleted here.
        binary->SetName(name);
        if (cache->Add(binary) != 0) delete binary;
      } else {
        delete binary;
      }
    }
  }
  return 0;
}

S3DCustomShader* S3DRenderDevice::BuildCustomShader(const char16_t* name, const ShaderDescriptor* descriptor, uint32_t,
                                                    MSystem::SString* errorLog, MSystem::SString* errorSource) {
  if (S3DCustomShader* shader = GetCustomShaderAs(name)) return shader;
  // The procedure lives on this stack frame and keeps pointers to the arguments, so the function
  // must not return while the procedure can still run. The endless wait below ensures that.
  MakeShaderProc procedure(this, name, descriptor, errorLog, errorSource);
  // On the render thread the work has to run at once: if it were queued, this thread would wait
  // for an event that only it could set.
  const bool here = IsOnRenderThread();
  // A refused procedure never runs and never sets its event.
  if (Procedure(&procedure, here ? procedureSync : procedureNoRender) != 0) return nullptr;
  procedure.GetEvent().Wait(-1);
  return procedure.GetResult();
}

// With no descriptor the name is looked up among the standard shaders, and a null result still
// returns 0. With one, the shader is created, made and registered, and m_pResult carries the
// answer back to BuildCustomShader.
int32_t S3DRenderDevice::MakeShaderProc::Run() {
  if (!m_pDescriptor) {
    m_pResult = m_pDevice->GetStandardShader(m_pName);
    return 0;
  }
  // Another build of the name may have run since this one was posted: its
  // shader is the answer, not a refusal.
  if (S3DCustomShader* registered = m_pDevice->GetCustomShaderAs(m_pName)) {
    m_pResult = registered;
    return 0;
  }
  const ProgramDescription& description = m_pDescriptor->GetProgramDescription();
  S3DCustomShader* shader = m_pDevice->CreateCustomShader(description.programType);
  if (!shader) return 1;
  if (m_pDevice->MakeCustomShader(m_pName, shader, &description, m_pListener) != 0) {
    // These are references into the shader, so both texts must be copied out before the shader is
    // deleted.
    const MSystem::SString& log = shader->GetErrorLog();
    const MSystem::SString& source = shader->GetErrorSource();
    if (m_pErrorLog) m_pErrorLog->Append(log.GetString(), log.GetTextLength());
    if (m_pErrorSource) m_pErrorSource->Append(source.GetString(), source.GetTextLength());
    delete shader;
    // Made under the same name by another thread meanwhile: that one holds.
    m_pResult = m_pDevice->GetCustomShaderAs(m_pName);
    return m_pResult ? 0 : 1;
  }
  // Uniforms are declared only on a newly made shader; one that was found under the name is
  // returned as it is.
  for (uint32_t i = 0; i < m_pDescriptor->GetUniformCount(); ++i) {
    const ShaderDescriptor::Uniform* u = m_pDescriptor->GetUniformAt(i);
    shader->DeclareUniform(u->name.GetString(), u->type, u->count);
  }
  m_pResult = shader;
  return 0;
}

// ---- Shader descriptions ----

S3DRenderDevice::ShaderDescriptor::~ShaderDescriptor() {
  // The descriptor owns each uniform record and the XML element copied for it.
  for (uint32_t i = 0; i < m_uniforms.GetLength(); ++i) {
    delete m_uniforms[i]->element;
    delete m_uniforms[i];
  }
}

bool S3DRenderDevice::ShaderDescriptor::AddUniform(int32_t type, int32_t count, const char16_t* name) {
  const uint32_t element = S3DShaderUniformValue::ElementSize(type);
  // The product is taken in 64 bits so that it cannot wrap. With 64-byte elements a count of
  // 67108864 gives 4294967296, which would be 0 in 32 bits and pass the limit. An element size of
  // 0 refuses the type.
  if (!element || count <= 0 || uint64_t{element} * static_cast<uint32_t>(count) > S3DShaderUniformValue::kMaxDataBytes)
    return false;
  auto* uniform = new Uniform;
  if (!uniform) return false;
  uniform->type = type;
  uniform->count = count;
  uniform->name = name ? name : u"";
  m_uniforms.Add(uniform);
  return true;
}

namespace {

// The keyword tables are passed without a length, so each must end with its null entry.
const MSystem::KEYWORD_ENTRY kProgramTypes[] = {{u"shader", 0}, {u"compute", 1}, {nullptr, 0}};
const MSystem::KEYWORD_ENTRY kBaseShaders[] = {
    {u"non_shading", 0}, {u"gouraud", 2}, {u"phong", 4}, {u"nothing", -1}, {nullptr, 0}};
// Names may share a bit, and one name may stand for several: all_environment is 0x1000, 0x2000,
// 0x4000, 0x8000 and 0x10000 together, that is 0x1f000.
const MSystem::KEYWORD_ENTRY kTextures[] = {
    {u"luminous", 0x1},        {u"emission", 0x1},        {u"global_ao", 0x20},    {u"normal", 0x2},
    {u"alpha", 0x4},           {u"height", 0x8},          {u"specular", 0x10},     {u"environment", 0x1000},
    {u"refraction", 0x2000},   {u"cubemap", 0x4000},      {u"spheremap", 0x8000},  {u"viewportmap", 0x10000},
    {u"all_environment", 0x1f000}, {u"3d", 0x20000},      {u"array", 0x4000000},   {nullptr, 0}};
const MSystem::KEYWORD_ENTRY kSubShaders[] = {{u"lighting", 1},           {u"shading", 2},
                                              {u"fogging", 4},            {u"sampling_diffusion", 0x10},
                                              {u"sampling_emission", 0x20}, {u"sampling_normal", 0x40},
                                              {nullptr, 0}};
const MSystem::KEYWORD_ENTRY kUniformTypes[] = {
    {u"int", 0},      {u"float", 1},      {u"vec2", 2},        {u"vec3", 3},          {u"vec4", 4},
    {u"mat2", 5},     {u"mat3", 6},       {u"mat4", 7},        {u"sampler", 8},       {u"image_read", 9},
    {u"image_r", 9},  {u"image_write", 10}, {u"image_w", 10}, {u"image_read_write", 11}, {u"image_rw", 11},
    {nullptr, 0}};
// Indexed by stage number alongside m_stages and StageRecord, so the order must match the stage
// constants and there must be an entry for each stage below stageCount.
const char16_t* const kStageTags[] = {u"lighting_shader", u"vertex_shader", u"fragment_shader", u"geometry_shader",
                                      u"compute_shader"};

// A missing attribute is never equal. So a test for "false" succeeds only when the document says
// so, and a missing switch keeps its default.
bool Equals(const MSystem::SXMLDocument* e, const char16_t* name, const char16_t* text) {
  const MSystem::SString* value = e->GetAttribute(name);
  return value && *value == text;
}

int32_t Decimal(MSystem::SXMLDocument* e, const char16_t* name, int32_t def) {
  return static_cast<int32_t>(e->GetAttrInteger(name, def));
}

}  // namespace

S3DRenderDevice::SourceText& S3DRenderDevice::ShaderDescriptor::StageRecord(uint32_t stage) {
  switch (stage) {
    case stageLighting: return m_description.lighting;
    case stageVertex: return m_description.vertex;
    case stageFragment: return m_description.fragment;
    case stageGeometry: return m_description.geometry;
    default: return m_description.compute;
  }
}

// Changes the description in place: where a value is missing, many fields keep what they held
// before. A null element changes nothing, and the result is 0 either way.
int32_t S3DRenderDevice::ShaderDescriptor::ReadDescription(MSystem::SXMLDocument* shader) {
  if (!shader) return 0;
  using MSystem::SXMLDocument;
  ProgramDescription& d = m_description;
  if (SXMLDocument* f = shader->GetChildTag(SXMLDocument::tagElement, u"feature")) {
    d.programType = static_cast<int32_t>(f->GetAttrKeyword(u"program_type", kProgramTypes, d.programType));
    if (Equals(f, u"language", u"glsl")) d.language = 1;
    // Falls back on 0 rather than on the current value, so a feature element without a version
    // resets it.
    d.version = Decimal(f, u"version", 0);
    const int64_t base = f->GetAttrKeyword(u"base_shader", kBaseShaders, d.baseShader);
    // Only "nothing" maps to a negative value. It turns the base shader off and stores 0, so
    // baseShader itself never holds -1.
    if (base < 0) {
      d.baseShader = 0;
      d.featureFlags &= ~uint32_t{ProgramDescription::featureBaseShader};
    } else {
      d.baseShader = static_cast<int32_t>(base);
      d.featureFlags |= ProgramDescription::featureBaseShader;
    }
    if (f->GetAttribute(u"texture")) {
      // The old texture bits are replaced, not added to: normal and alpha give 0x6 whatever was
      // set before. The mask keeps the keywords from touching other feature bits.
      d.featureFlags &= ~uint32_t{ProgramDescription::featureTextureMask};
      d.featureFlags |= static_cast<uint32_t>(f->GetAttrFlags(u"texture", kTextures, 0)) &
                        ProgramDescription::featureTextureMask;
    }
    struct {
      const char16_t* name;
      int32_t* limit;
      uint32_t flag;
    } limits[] = {{u"limit_bone", &d.boneLimit, ProgramDescription::featureBoneLimit},
                  {u"limit_light", &d.lightLimit, ProgramDescription::featureLightLimit},
                  {u"limit_shadowmap", &d.shadowMapLimit, ProgramDescription::featureShadowMapLimit}};
    for (auto& l : limits) {
      if (f->GetAttribute(l.name)) {
        *l.limit = Decimal(f, l.name, *l.limit);
        d.featureFlags |= l.flag;
      } else {
        // The flag tells whether the limit counts; the number itself stays as it was when the
        // attribute is missing.
        d.featureFlags &= ~l.flag;
      }
    }
    if (f->GetAttribute(u"multi_render_target")) {
      d.renderTargets = Decimal(f, u"multi_render_target", d.renderTargets);
      if (static_cast<uint32_t>(d.renderTargets) >= 2)
        d.featureFlags |= ProgramDescription::featureMultiRenderTarget;
      else
        d.featureFlags &= ~uint32_t{ProgramDescription::featureMultiRenderTarget};
    }
    if (Equals(f, u"morphing", u"false")) d.featureFlags |= ProgramDescription::featureNoMorphing;
    if (Equals(f, u"instanced_draw", u"true"))
      d.featureFlags |= ProgramDescription::featureInstancedDraw;
    else
      d.featureFlags &= ~uint32_t{ProgramDescription::featureInstancedDraw};
    // Must come after the instanced_draw test. Multi-shaped drawing turns instanced drawing on as
    // well, and in the other order a missing instanced_draw would clear that bit again.
    if (Equals(f, u"multi_shaped_draw", u"true")) {
      d.featureFlags |= ProgramDescription::featureInstancedDraw;
      d.featureFlags &= ~uint32_t{ProgramDescription::featureNoMultiShapedDraw};
    } else {
      d.featureFlags |= ProgramDescription::featureNoMultiShapedDraw;
    }
    if (Equals(f, u"std_geometry_shader", u"false")) d.featureFlags |= ProgramDescription::featureNoStdGeometryStage;
    if (Equals(f, u"ex_attr_elements", u"true")) d.featureFlags |= ProgramDescription::featureExAttrElements;
    if (Equals(f, u"compute_depth", u"true")) d.featureFlags |= ProgramDescription::featureComputeDepth;
  }
  if (SXMLDocument* list = shader->GetChildTag(SXMLDocument::tagElement, u"uniforms")) {
    for (uint32_t i = 0; i < list->GetChildCount(); ++i) {
      SXMLDocument* u = list->GetChildAt(i);
      if (!u || u->GetTagType() != SXMLDocument::tagElement || !(u->GetTagName() == u"uniform")) continue;
      const int32_t type = static_cast<int32_t>(u->GetAttrKeyword(u"type", kUniformTypes, 0));
      // Read in 64 bits and checked before it is narrowed: 4294967297 would otherwise turn into a
      // count of 1.
      const int64_t count = u->GetAttrInteger(u"count", 1);
      const MSystem::SString name = u->GetAttrString(u"name", u"");
      // Counts from the document are checked: no record for a count below
      // 1 or data above 1 MiB.
      if (count <= 0 || count > INT32_MAX || !AddUniform(type, static_cast<int32_t>(count), name.GetString())) continue;
      // AddUniform has just appended the record, so it is the last one. The element is copied, so
      // the descriptor does not depend on the document staying alive.
      m_uniforms[m_uniforms.GetLength() - 1]->element = new SXMLDocument(*u);
    }
  }
  for (uint32_t stage = 0; stage < stageCount; ++stage) {
    SXMLDocument* e = shader->GetChildTag(SXMLDocument::tagElement, kStageTags[stage]);
    if (!e) continue;
    StageSource& source = m_stages[stage];
    source.path = e->GetAttrString(u"src", u"");
    // A src path wins: the contents of the element are then not read, nor is the sub_shader
    // attribute of a lighting stage.
    if (source.path.IsEmpty()) {
      const MSystem::SString text = e->GetContentsText();
      if (!text.IsEmpty()) {
        // The description only borrows the text from m_stages, so source.text must not be changed
        // or freed while the description is in use.
        if (text.ToMultiByte(source.text)) StageRecord(stage).text = reinterpret_cast<const char*>(&source.text[0]);
        if (stage == stageLighting) d.subShaderFlags = static_cast<uint32_t>(e->GetAttrFlags(u"sub_shader", kSubShaders, 0));
      }
    }
    if (stage == stageGeometry) d.featureFlags |= ProgramDescription::featureGeometryStage;
    if (stage == stageCompute) {
      d.localSize[0] = Decimal(e, u"local_size_x", d.localSize[0]);
      d.localSize[1] = Decimal(e, u"local_size_y", d.localSize[1]);
      d.localSize[2] = Decimal(e, u"local_size_z", d.localSize[2]);
      // A compute stage makes this a compute program, whatever program_type said above.
      d.programType = 1;
    }
  }
  return 0;
}

namespace {

// Reads a block of bytes that it does not own.
class BlockInput : public MSystem::SInputStream {
 public:
  BlockInput(const uint8_t* data, uint64_t length) : m_data(data), m_length(length) {}
  uint32_t Read(void* buffer, uint32_t bytes) override {
    // m_at never passes m_length, so this cannot wrap. A block of 10 bytes read 4 at a time gives
    // 4, 4, 2 and then 0, which marks the end.
    const uint64_t left = m_length - m_at;
    const uint32_t n = bytes < left ? bytes : static_cast<uint32_t>(left);
    if (n) std::memcpy(buffer, m_data + m_at, n);
    m_at += n;
    return n;
  }

 private:
  const uint8_t* m_data;
  uint64_t m_length;
  uint64_t m_at = 0;
};

// Decoded stage texts larger than this are cut: a few bytes of compressed
// data could otherwise ask for any amount of memory.
constexpr uint32_t kMaxSourceBytes = 16u << 20;

}  // namespace

// Compressed data is preferred over plain text when both are present. The output is emptied first,
// so a decoder that cannot start, or a source with neither, leaves an empty string.
void S3DRenderDevice::ShaderDescriptor::GetSourceText(const SourceText& source, MSystem::SString& out) {
  out.FreeBuffer();
  if (source.compressed) {
    BlockInput compressed(static_cast<const uint8_t*>(source.compressed), source.compressedLength);
    Kolmo::MGLDecodeBitStream bits(4096);
    bits.AttachInputStream(&compressed);
    Kolmo::MGLKolmoNDecodeContext decoder(&bits);
    if (decoder.PrepareToDecode() != 0) return;
    MSystem::SArray<unsigned char> bytes;
    uint8_t chunk[4096];
    // Each pass that goes on has added a full 4096 bytes, so the length meets the limit exactly:
    // 4096 chunks make 16777216 bytes.
    while (bytes.GetLength() < kMaxSourceBytes) {
      const uint32_t n = decoder.Read(chunk, sizeof chunk);
      if (!n) break;
      const uint32_t at = bytes.GetLength();
      bytes.SetLength(at + n);
      // The data pointer is fetched after SetLength, because growing the array may move its
      // contents.
      std::memcpy(bytes.GetData() + at, chunk, n);
      // A short chunk is taken as the end of the data. When the length is an exact multiple of
      // 4096, the next read gives 0 and ends the loop instead.
      if (n < sizeof chunk) break;
    }
    BlockInput text(bytes.GetData(), bytes.GetLength());
    MSystem::SStringParser parser;
    parser.ReadTextFile(&text, -1);
    out.Append(parser.GetText(), parser.GetTextLength());
    return;
  }
  if (source.text) out.SetMultiByte(source.text);
}

}  // namespace MirelGL
