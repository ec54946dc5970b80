/*
 * Lists the cameras of the system and runs one of them through the render player's picture path. A
 * device record keeps both the formats offered to callers and its own copy of the system's
 * description; OpenDevice matches a capability number in the first to a format in the second,
 * opens the stream and hands the format it runs with to OpenLiveGraph. From then on the streaming
 * thread pulls frames through DeviceSource::NextFrame out of m_pDeviceFilter, so that stream has
 * to last until the base Close has joined the thread.
 */
#include "common/mirelgl/media/mgl_ds_video_capture_player.h"

#include <string>

#include "common/mirelgl/media/mgl_ds_render_filter.h"
#include "common/mirelgl/mgl_image.h"
#include "platform/text.h"
#include "platform/video_capture.h"

namespace MirelGL {

ZSLRuntimeClass MGLDSVideoCapturePlayer::m_RuntimeClass = {"MirelGL::MGLDSVideoCapturePlayer",
                                                           &MGLDSRenderMediaPlayer::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* MGLDSVideoCapturePlayer::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* MGLDSVideoCapturePlayer::GetClassName() const { return m_RuntimeClass.m_pszClassName; }
// The runtime record names one parent only, the render player, so the chain of the second base,
// the capture interface, is asked separately.
bool MGLDSVideoCapturePlayer::IsKindOf(const ZSLRuntimeClass* rc) const {
  return m_RuntimeClass.IsDerivedFrom(rc) || MGLVideoCaptureInterface::m_RuntimeClass.IsDerivedFrom(rc);
}
// The two bases are different subobjects, so a request for the capture interface must get the
// pointer that goes through that base. Other known classes are reached through the render player.
ZSLObject* MGLDSVideoCapturePlayer::DynamicCast(const ZSLRuntimeClass* rc) {
  if (rc == &MGLVideoCaptureInterface::m_RuntimeClass)
    return static_cast<ZSLObject*>(static_cast<MGLVideoCaptureInterface*>(this));
  return IsKindOf(rc) ? static_cast<ZSLObject*>(static_cast<MGLDSRenderMediaPlayer*>(this)) : nullptr;
}

ZSL_IMPLEMENT_NAMED_CLASS(MGLDSVideoCapturePlayer::DSDeviceInfo, "MirelGL::MGLDSVideoCapturePlayer::DSDeviceInfo")

namespace {

constexpr int32_t kFound = 0;
constexpr int32_t kNotFound = 1;

// A layout outside these six becomes other. FillDeviceInfo still lists such a format; whether it
// gets an image format is up to GetVideoSubtypeFormat.
MGLVideoPixelFormat PixelFormatOf(platform::VideoLayout layout) {
  switch (layout) {
    case platform::VideoLayout::bgr24: return MGLVideoPixelFormat::bgr24;
    case platform::VideoLayout::bgr0: return MGLVideoPixelFormat::bgr0;
    case platform::VideoLayout::bgra: return MGLVideoPixelFormat::bgra;
    case platform::VideoLayout::yuyv422: return MGLVideoPixelFormat::yuyv422;
    case platform::VideoLayout::yvyu422: return MGLVideoPixelFormat::yvyu422;
    case platform::VideoLayout::uyvy422: return MGLVideoPixelFormat::uyvy422;
    default: return MGLVideoPixelFormat::other;
  }
}

}  // namespace

MGLDSVideoCapturePlayer::DSDeviceInfo::~DSDeviceInfo() { delete m_pDevice; }

// Must run here: in the base destructor the override below is no longer reached, and m_source
// would be gone while the streaming thread could still call it.
MGLDSVideoCapturePlayer::~MGLDSVideoCapturePlayer() { Close(); }

int32_t MGLDSVideoCapturePlayer::Close() {
  MGLDSRenderMediaPlayer::Close();  // joins the thread reading the device
  platform::CloseVideoCaptureStream(m_pDeviceFilter);
  m_pDeviceFilter = nullptr;
  return 0;
}

// Runs on the streaming thread and reads m_pDeviceFilter without a lock. That holds because
// OpenDevice sets the pointer before the graph opens and Close clears it only after the join.
int32_t MGLDSVideoCapturePlayer::DeviceSource::NextFrame(platform::VideoFileFrame* frame, int32_t timeoutMs) {
  return platform::ReadVideoCaptureFrame(m_pPlayer->m_pDeviceFilter, frame, timeoutMs);
}

void MGLDSVideoCapturePlayer::FillDeviceInfo(DSDeviceInfo* info, const platform::VideoCaptureDevice& device) {
  info->m_strDevicePath = platform::Utf8ToUtf16(device.path.c_str()).c_str();
  info->m_strFriendlyName = platform::Utf8ToUtf16(device.name.c_str()).c_str();
  info->m_arrayFormat.Clear();
  for (const platform::VideoCaptureFormat& f : device.formats) {
    // Sizes the graphics layer cannot hold are not offered.
    if (f.width <= 0 || f.height <= 0 || f.width > mglImageMaxSide || f.height > mglImageMaxSide) continue;
    DeviceInfo::VIDEO_FORMAT format{};
    format.iCapability = f.capability;
    format.nWidth = f.width;
    format.nHeight = f.height;
    format.rFrameRate = platform::VideoCaptureFrameRate(f.interval);
    if (GetVideoSubtypeFormat(PixelFormatOf(f.layout), &format.fmtImage, nullptr))
      format.dwFlags = DeviceInfo::kFormatImageValid;
    // Skipped sizes make this array shorter than device.formats, so an index in one is no index in
    // the other. With formats 0, 1 and 2 and format 1 too large, entry 1 here is format 2;
    // iCapability is the link between them.
    info->m_arrayFormat.Add(format);
  }
  // The old description goes before the new copy is made, so device must not refer to this
  // record's own m_pDevice.
  delete info->m_pDevice;
  info->m_pDevice = new platform::VideoCaptureDevice(device);
}

int32_t MGLDSVideoCapturePlayer::LookUpDevice(DSDeviceInfo* info, const char16_t* devicePath) {
  platform::VideoCaptureDevice device;
  // A null path is passed on as null, not as an empty string, which leaves the choice of device to
  // FindVideoCaptureDevice.
  const std::string path = devicePath ? platform::Utf16ToUtf8(devicePath) : std::string();
  if (!platform::FindVideoCaptureDevice(devicePath ? path.c_str() : nullptr, &device)) return kNotFound;
  FillDeviceInfo(info, device);
  return kFound;
}

MGLVideoCaptureInterface::DeviceInfo* MGLDSVideoCapturePlayer::CreateDeviceInfo(const char16_t* devicePath) {
  auto* info = new DSDeviceInfo;
  if (!info) return nullptr;
  if (LookUpDevice(info, devicePath) != kFound) {
    delete info;
    return nullptr;
  }
  return info;
}

// The array is emptied first, so a system without cameras gives 0 and an empty list.
int32_t MGLDSVideoCapturePlayer::EnumerateDevices(MSystem::SObjectArray<DeviceInfo>* devices) {
  if (!devices) return 1;
  devices->RemoveAll();
  for (const platform::VideoCaptureDevice& device : platform::ListVideoCaptureDevices()) {
    auto* info = new DSDeviceInfo;
    if (!info) return 1;
    FillDeviceInfo(info, device);
    devices->Add(info);
  }
  return 0;
}

int32_t MGLDSVideoCapturePlayer::OpenDevice(const DeviceInfo* device, int32_t capability) {
  // The device open before is closed before the arguments are checked, so a refused call also
  // leaves the player closed.
  Close();
  const auto* info = zsl_cast<DSDeviceInfo>(device);
  if (!info || !info->m_pDevice || info->m_arrayFormat.GetLength() == 0) return 1;
  const platform::VideoCaptureFormat* wanted = nullptr;
  // The offered list is searched first, so a capability left out for its size is refused even
  // though the system's description still has it. If several formats share the number, the last
  // one wins.
  for (uint32_t i = 0; i < info->m_arrayFormat.GetLength(); ++i) {
    if (info->m_arrayFormat[i].iCapability != capability) continue;
    for (const platform::VideoCaptureFormat& f : info->m_pDevice->formats)
      if (f.capability == capability) wanted = &f;
    break;
  }
  if (!wanted) return 1;
  m_pDeviceFilter = platform::OpenVideoCaptureStream(*info->m_pDevice, *wanted);
  if (!m_pDeviceFilter) return 1;
  // The device may have kept its own format: the sink takes what it runs with.
  const platform::VideoCaptureFormat running = platform::VideoCaptureStreamFormat(m_pDeviceFilter);
  uint32_t depth = 0;
  GetVideoSubtypeFormat(PixelFormatOf(running.layout), nullptr, &depth);
  if (OpenLiveGraph(&m_source, running.layout, running.width, running.height, static_cast<int32_t>(depth),
                    running.interval) != 0) {
    // Gives back the stream just opened, so IsDeviceOpen is false again after a refusal.
    Close();
    return 1;
  }
  return 0;
}

int32_t MGLDSVideoCapturePlayer::OpenDevicePath(const char16_t* devicePath, int32_t capability) {
  DSDeviceInfo info;
  // A path that matches nothing returns before OpenDevice runs, so a camera already open keeps
  // running.
  if (LookUpDevice(&info, devicePath) != kFound) return 1;
  return OpenDevice(&info, capability);
}

}  // namespace MirelGL
