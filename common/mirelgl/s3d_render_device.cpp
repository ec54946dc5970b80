#include "common/mirelgl/s3d_render_device.h"

#include <cstring>

#include "common/mirelgl/gl/s3d_shader_binary_library.h"
#include "common/mirelgl/s3d_custom_shader.h"
#include "common/mirelgl/s3d_shader_descriptor.h"
#include "system/s_critical_section.h"
#include "system/s_trace.h"
#include "system/s_xml_document.h"

namespace MirelGL {

ZSL_IMPLEMENT_NAMED_CLASS(S3DRenderDevice, "MirelGL::S3DRenderDevice")
ZSL_IMPLEMENT_NAMED_CLASS(S3DRenderDevice::ShaderDescriptor, "MirelGL::S3DRenderDevice::ShaderDescriptor")

S3DRenderDevice::Notify::~Notify() { RemoveNotify(this); }

void S3DRenderDevice::Notify::OnDeviceReady(S3DRenderDevice*) {}
void S3DRenderDevice::Notify::OnReleaseDevice(S3DRenderDevice*) {}

void S3DRenderDevice::Notify::InsertNext(Notify* entry) {
  entry->m_pPrevious = this;
  entry->m_pNext = m_pNext;
  if (m_pNext) m_pNext->m_pPrevious = entry;
  m_pNext = entry;
}

void S3DRenderDevice::Notify::Unlink() {
  if (m_pPrevious) m_pPrevious->m_pNext = m_pNext;
  if (m_pNext) m_pNext->m_pPrevious = m_pPrevious;
  m_pPrevious = nullptr;
  m_pNext = nullptr;
}

S3DRenderDevice::~S3DRenderDevice() {
  // Entries still listed are told and let go before the head dies.
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  while (Notify* entry = m_notifyHead.GetNext()) {
    entry->Unlink();
    entry->OnReleaseDevice(this);
  }
  m_customShaders.RemoveAll();
}

bool S3DRenderDevice::IsOnRenderThread() { return false; }
int32_t S3DRenderDevice::Procedure(MSystem::SProcedure*, int32_t) { return 1; }
int32_t S3DRenderDevice::WaitUntilAsyncAllProcedures(int64_t) { return 0; }
S3DRenderContext* S3DRenderDevice::NewRenderer() { return nullptr; }
int32_t S3DRenderDevice::CommitImage(MGLImageObject*, int64_t) { return 1; }
int32_t S3DRenderDevice::CommitVertexBuffer(S3DRenderBuffer*, int64_t) { return 1; }
int32_t S3DRenderDevice::ReleaseImage(MGLImageObject*, int64_t) { return 0; }
int32_t S3DRenderDevice::ReleaseVertexBuffer(S3DRenderBuffer*, int64_t) { return 0; }

int32_t S3DRenderDevice::GetDeviceFeatures(DeviceFeatures* features) {
  if (features) std::memset(features, 0, sizeof *features);
  return 0;
}

S3DCustomShader* S3DRenderDevice::CreateCustomShader(int32_t) { return nullptr; }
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
    entry->InsertNext(&cursor);
    (entry->*call)(this);
    entry = cursor.GetNext();
    cursor.Unlink();
  }
}

void S3DRenderDevice::NotifyAll() { Walk(&Notify::OnNotify); }

void S3DRenderDevice::NotifyDeviceReady() { Walk(&Notify::OnDeviceReady); }

// ---- Custom shader registry ----

S3DCustomShader* S3DRenderDevice::GetCustomShaderAs(const char16_t* name) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  return m_customShaders.Find(name);
}

int32_t S3DRenderDevice::RegisterCustomShader(const char16_t* name, S3DCustomShader* shader) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  m_customShaders.Insert(name, shader);
  return 0;
}

void S3DRenderDevice::RemoveCustomShader(const char16_t* name) {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  const int32_t i = m_customShaders.FindIndex(name);
  if (i >= 0) m_customShaders.RemoveAt(static_cast<uint32_t>(i));
}

void S3DRenderDevice::RemoveAllCustomShaders() {
  MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
  m_customShaders.RemoveAll();
}

int32_t S3DRenderDevice::MakeCustomShader(const char16_t* name, S3DCustomShader* shader,
                                          const ProgramDescription* description, S3DShaderBuildListener* listener) {
  if (GetCustomShaderAs(name)) return 1;
  if (!shader) return 1;
  if (!listener) listener = m_pBuildListener;
  const uint32_t keyWord = description && description->language == 1 ? 1 : 0;
  if (S3DShaderBinaryLibrary* cache = S3DShaderBinaryLibrary::GetGlobal()) {
    MSystem::SCriticalSection::AutoLock lock(MSystem::g_csmutexGlobal);
    if (S3DShaderBinary* binary = cache->Find(name, keyWord)) {
      if (LoadCustomShader(shader, binary, listener) == 0) {
        RegisterCustomShader(name, shader);
        return 0;
      }
      shader->ReleaseProgram();
    }
  }
  MSystem::SArray<unsigned char> ansi;
  const MSystem::SString nameText(name ? name : u"");
  const char* printable = reinterpret_cast<const char*>(nameText.ToMultiByte(ansi));
  if (!printable) printable = "";
  MSystem::Trace("compiling custom shader '%s'...\n", printable);
  const int32_t code = CompileCustomShader(shader, description, listener);
  if (code != 0) {
    MSystem::Trace("failed to make custom shader '%s'\n", printable);
    return code;
  }
  RegisterCustomShader(name, shader);
  if (S3DShaderBinaryLibrary* cache = S3DShaderBinaryLibrary::GetGlobal()) {
    auto* binary = new S3DShaderBinary;
    if (binary) {
      if (StoreCustomShaderBinary(binary, shader) == 0) {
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
  MakeShaderProc procedure(this, name, descriptor, errorLog, errorSource);
  const bool here = IsOnRenderThread();
  // A refused procedure never runs and never sets its event.
  if (Procedure(&procedure, here ? procedureSync : procedureNoRender) != 0) return nullptr;
  procedure.GetEvent().Wait(-1);
  return procedure.GetResult();
}

int32_t S3DRenderDevice::MakeShaderProc::Run() {
  if (!m_pDescriptor) {
    m_pResult = m_pDevice->GetStandardShader(m_pName);
    return 0;
  }
  const ProgramDescription& description = m_pDescriptor->GetProgramDescription();
  S3DCustomShader* shader = m_pDevice->CreateCustomShader(description.programType);
  if (!shader) return 1;
  if (m_pDevice->MakeCustomShader(m_pName, shader, &description, m_pListener) != 0) {
    const MSystem::SString& log = shader->GetErrorLog();
    const MSystem::SString& source = shader->GetErrorSource();
    if (m_pErrorLog) m_pErrorLog->Append(log.GetString(), log.GetTextLength());
    if (m_pErrorSource) m_pErrorSource->Append(source.GetString(), source.GetTextLength());
    delete shader;
    return 1;
  }
  for (uint32_t i = 0; i < m_pDescriptor->GetUniformCount(); ++i) {
    const ShaderDescriptor::Uniform* u = m_pDescriptor->GetUniformAt(i);
    shader->DeclareUniform(u->name.GetString(), u->type, u->count);
  }
  m_pResult = shader;
  return 0;
}

// ---- Shader descriptions ----

S3DRenderDevice::ShaderDescriptor::~ShaderDescriptor() {
  for (uint32_t i = 0; i < m_uniforms.GetLength(); ++i) {
    delete m_uniforms[i]->element;
    delete m_uniforms[i];
  }
}

bool S3DRenderDevice::ShaderDescriptor::AddUniform(int32_t type, int32_t count, const char16_t* name) {
  const uint32_t element = S3DShaderUniformValue::ElementSize(type);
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

}  // namespace MirelGL
