// MSystem::SHttpFile: a file that owns one HTTP file implementation (an
// SInternetFile unless given another) and forwards every operation to it;
// type questions it cannot answer go to the inner file, so DynamicCast
// reaches it. MSystem::SHttpFileOpener: the opener of the "http://" and
// "https://" schemes; its files come back with the GET response head read.
#pragma once
#include <cstdint>

#include "system/s_http_file_interface.h"

namespace MSystem {

class SHttpFile : public SHttpFileInterface {
  ZSL_DECLARE_CLASS(SHttpFile, SHttpFileInterface)
 public:
  // The inner file is a new SInternetFile (null when out of memory).
  SHttpFile();
  // Owns inner.
  explicit SHttpFile(SHttpFileInterface* inner) : m_pInner(inner) {}
  SHttpFile(const SHttpFile&) = delete;
  SHttpFile& operator=(const SHttpFile&) = delete;
  ~SHttpFile() override;

  SHttpFileInterface* GetInnerFile() const { return m_pInner; }

  SFileInterface* GetFileInterface() override { return this; }
  SFileInterface* Duplicate() override;
  uint32_t Read(void* buffer, uint32_t bytes) override;
  uint32_t Write(const void* data, uint32_t bytes) override;

  int32_t SetRequest(const char16_t* url, const char16_t* verb) override;
  int32_t SetSendData(const void* bytes, int32_t count) override;
  int32_t AddHeader(const char16_t* line) override;
  int32_t Connect(uint32_t flags) override;
  int32_t SendRequest() override;
  int32_t QueryStatusCode(int32_t& status) override;
  int32_t QueryContentLength(uint64_t& length) override;
  int32_t QueryContentType(SString& type) override;
  int32_t QueryContentTransferEncoding(SString& encoding) override;
  int32_t QueryContentDate(SDateTime& date) override;
  int32_t QueryContentLastModified(SDateTime& date) override;

 private:
  SHttpFileInterface* m_pInner = nullptr;
};

class SHttpFileOpener : public SFileOpener {
  ZSL_DECLARE_CLASS(SHttpFileOpener, SFileOpener)
 public:
  // The scheme given to a path that arrives without one: a scheme opener's
  // base is lost when the host part carries a port ("host:443/..." reads as
  // a drive), and an https path must never go out as http.
  explicit SHttpFileOpener(const char16_t* scheme = u"http://") : m_strScheme(scheme) {}
  SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override;
  bool IsExistingFile(const char16_t*) override { return false; }
  int32_t GetFileStatus(const char16_t*, FILE_STATUS&) override { return 1; }
  void ListFiles(SObjectArray<SString>&, const char16_t*) override {}
  void ListDirectories(SObjectArray<SString>&, const char16_t*) override {}

 private:
  SString m_strScheme;
};

}  // namespace MSystem
