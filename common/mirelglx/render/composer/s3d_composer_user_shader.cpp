/*
 * Builds one shader program per render device on demand and keeps it in a table searched by device
 * address. A request looks the device up under the table lock, builds with that lock released,
 * then takes the global lock and the table lock and looks again before it inserts. The new entry
 * also goes on the device's notification list, so a later notification comes back through the
 * owner and removes it.
 */
#include "common/mirelglx/render/composer/s3d_composer_user_shader.h"

#include "zsl/zsl_result.h"

namespace MirelGL {

using UserShader = S3DSceneComposer::UserShader;

ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::UserShader, "MirelGL::S3DSceneComposer::UserShader")
ZSL_IMPLEMENT_NAMED_CLASS(S3DSceneComposer::UserShader::NotifyContainer,
                          "MirelGL::S3DSceneComposer::UserShader::NotifyContainer")

namespace {
using MSystem::SCriticalSection;
}  // namespace

// The owner's table deletes this container during the call, so no member may be touched after it.
void UserShader::NotifyContainer::OnNotify(S3DRenderDevice* device) { m_pOwner->ReleaseDevice(device); }

UserShader::UserShader(const char16_t* name) { m_name.SetString(name ? name : u""); }

UserShader::~UserShader() { ReleaseAllDevices(); }

// Callers hold m_lock. With devices at 0x10, 0x20 and 0x40, a search for 0x30 ends at lo = 2 and
// returns -3, which GetCustomShader turns back into index 2. The extra one keeps a miss at index 0
// (-1) apart from a hit there (0).
int32_t UserShader::FindDevice(const S3DRenderDevice* device) const {
  int32_t lo = 0, hi = static_cast<int32_t>(m_devices.GetLength());
  const auto key = reinterpret_cast<uintptr_t>(device);
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    const auto at = reinterpret_cast<uintptr_t>(m_devices[mid]->GetDevice());
    if (at == key) return mid;
    if (at < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return -(lo + 1);
}

uint32_t UserShader::GetDeviceCount() const {
  SCriticalSection::AutoLock lock(&m_lock);
  return m_devices.GetLength();
}

S3DCustomShader* UserShader::GetCustomShader(S3DRenderDevice* device, MSystem::SString* compileLog,
                                             MSystem::SString* linkLog) {
  if (!device) return nullptr;
  {
    SCriticalSection::AutoLock lock(&m_lock);
    const int32_t i = FindDevice(device);
    // A hit may carry a null program from a failed build; it is returned without another build,
    // and the logs stay as they were.
    if (i >= 0) return m_devices[i]->GetProgram();
  }
  // Built with the lock released: the device may run the build on its own
  // thread, which may be drawing and asking this shader meanwhile.
  S3DCustomShader* program = device->BuildCustomShader(m_name.GetString(), this, 0, compileLog, linkLog);
  if (!program) {
    const MSystem::SArray<unsigned char> bytes = m_name.ToMultiByteString();  // zero-terminated
    zslDebugTraceHook("error shader: '%s'\n", bytes.GetLength() ? reinterpret_cast<const char*>(bytes.GetData()) : "");
  }
  SCriticalSection::AutoLock global(MSystem::g_csmutexGlobal);
  SCriticalSection::AutoLock lock(&m_lock);
  // Another thread may have built for this device meanwhile: the first
  // entry stays, so the device keeps one notification per entry.
  const int32_t i = FindDevice(device);
  if (i >= 0) return m_devices[i]->GetProgram();
  auto* entry = new NotifyContainer(this, device, program);
  device->AddNotify(entry);
  m_devices.InsertAt(static_cast<uint32_t>(-(i + 1)), entry);
  return program;
}

void UserShader::ReleaseDevice(S3DRenderDevice* device) {
  SCriticalSection::AutoLock global(MSystem::g_csmutexGlobal);
  SCriticalSection::AutoLock lock(&m_lock);
  const int32_t i = FindDevice(device);
  if (i >= 0) m_devices.RemoveAt(static_cast<uint32_t>(i));  // unlinks it from the device's list
}

void UserShader::ReleaseAllDevices() {
  SCriticalSection::AutoLock global(MSystem::g_csmutexGlobal);
  SCriticalSection::AutoLock lock(&m_lock);
  m_devices.RemoveAll();
}

}  // namespace MirelGL
