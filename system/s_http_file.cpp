#include "system/s_http_file.h"

#include "system/s_internet_session.h"
#include "system/s_trace.h"

namespace MSystem {

ZSLRuntimeClass SHttpFile::m_RuntimeClass = {"MSystem::SHttpFile", &SHttpFileInterface::m_RuntimeClass, nullptr};
const ZSLRuntimeClass* SHttpFile::GetRuntimeClass() const { return &m_RuntimeClass; }
const char* SHttpFile::GetClassName() const { return m_RuntimeClass.m_pszClassName; }

bool SHttpFile::IsKindOf(const ZSLRuntimeClass* rc) const {
  if (IsFileKindOf(&m_RuntimeClass, rc)) return true;
  const ZSLObject* inner = m_pInner ? static_cast<const SFileOpener*>(m_pInner) : nullptr;
  return inner && inner != static_cast<const SFileOpener*>(this) && inner->IsKindOf(rc);
}

ZSLObject* SHttpFile::DynamicCast(const ZSLRuntimeClass* rc) {
  if (ZSLObject* own = FileDynamicCast(&m_RuntimeClass, rc)) return own;
  if (!m_pInner || m_pInner == this) return nullptr;
  return m_pInner->DynamicCast(rc);
}

ZSL_IMPLEMENT_NAMED_CLASS(SHttpFileOpener, "SHttpFileOpener")

SHttpFile::SHttpFile() : m_pInner(new SInternetFile) {}

SHttpFile::~SHttpFile() { delete m_pInner; }

SFileInterface* SHttpFile::Duplicate() { return new SHttpFile; }

uint32_t SHttpFile::Read(void* buffer, uint32_t bytes) { return m_pInner ? m_pInner->Read(buffer, bytes) : 0; }
uint32_t SHttpFile::Write(const void* data, uint32_t bytes) { return m_pInner ? m_pInner->Write(data, bytes) : 0; }

int32_t SHttpFile::SetRequest(const char16_t* url, const char16_t* verb) {
  return m_pInner ? m_pInner->SetRequest(url, verb) : 1;
}
int32_t SHttpFile::SetSendData(const void* bytes, int32_t count) {
  return m_pInner ? m_pInner->SetSendData(bytes, count) : 1;
}
int32_t SHttpFile::AddHeader(const char16_t* line) { return m_pInner ? m_pInner->AddHeader(line) : 1; }
int32_t SHttpFile::Connect(uint32_t flags) { return m_pInner ? m_pInner->Connect(flags) : 1; }
int32_t SHttpFile::SendRequest() { return m_pInner ? m_pInner->SendRequest() : 1; }
int32_t SHttpFile::QueryStatusCode(int32_t& status) { return m_pInner ? m_pInner->QueryStatusCode(status) : 1; }
int32_t SHttpFile::QueryContentLength(uint64_t& length) {
  return m_pInner ? m_pInner->QueryContentLength(length) : 1;
}
int32_t SHttpFile::QueryContentType(SString& type) { return m_pInner ? m_pInner->QueryContentType(type) : 1; }
int32_t SHttpFile::QueryContentTransferEncoding(SString& encoding) {
  return m_pInner ? m_pInner->QueryContentTransferEncoding(encoding) : 1;
}
int32_t SHttpFile::QueryContentDate(SDateTime& date) { return m_pInner ? m_pInner->QueryContentDate(date) : 1; }
int32_t SHttpFile::QueryContentLastModified(SDateTime& date) {
  return m_pInner ? m_pInner->QueryContentLastModified(date) : 1;
}

SFileInterface* SHttpFileOpener::OpenFile(const char16_t* path, uint32_t flags) {
  SString url(path ? path : u"");
  if (url.IsEmpty() || url.Find(u"://") < 0) url = m_strScheme + url;
  // The URL as it goes out, after every mount and prefix.
  if ((flags & openHttpsOnly) && SString::CompareTextPrefixNoCase(url.GetString(), u"https://") != 0) {
    SArray<unsigned char> text;
    const unsigned char* ansi = url.ToMultiByte(text);
    Trace("%s refused: only https may be fetched here\n", ansi ? reinterpret_cast<const char*>(ansi) : "");
    return nullptr;
  }
  SHttpFile* file = new SHttpFile;
  if (file->OpenRequest(url.GetString(), nullptr, nullptr, -1, nullptr, SHttpFileInterface::connectReload)) {
    delete file;
    return nullptr;
  }
  return file;
}

}  // namespace MSystem
