// MSystem::SInternetSession and MSystem::SInternetFile: HTTP and HTTPS
// through the platform's internet requests (libcurl).
//
// Sessions with an enabled status callback form a doubly linked list headed
// by m_pisFirst; the list is changed and searched only while
// MSystem::g_mutexGlobal is held. A notification is delivered to the first
// listed session whose root handle sent it.
//
// On the workstation platform (code 0x1000002) texts go to the platform as
// UTF-8 and the session sends the agent "Mirel2VM"; on any other platform
// code every text passes through the ANSI code page (932) first, so what it
// cannot hold becomes '?', and no agent is sent.
//
// An SInternetFile serves one request: Connect once, SendRequest once, then
// the queries and Read; a second Connect or SendRequest fails.
#pragma once
#include <cstdint>

#include "platform/internet.h"
#include "system/s_array.h"
#include "system/s_http_file_interface.h"
#include "system/s_object.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"

namespace MSystem {

class SInternetSession : public SObject {
  ZSL_DECLARE_CLASS(SInternetSession, SObject)
 public:
  static constexpr uint32_t kWorkstationPlatform = 0x1000002;

  static SInternetSession* m_pisDefault;
  static SInternetSession* m_pisFirst;

  SInternetSession() = default;
  SInternetSession(const SInternetSession&) = delete;
  SInternetSession& operator=(const SInternetSession&) = delete;
  ~SInternetSession() override;

  int32_t Open();
  void Close();
  int32_t EnableStatusCallback(bool enable);
  // Notifications of this session's requests while the callback is on.
  virtual void OnStatus(uintptr_t context, uint32_t status, const void* information, uint32_t length);
  // Time-out options only (platform/internet.h): a 32-bit value; 1 for any
  // other option or a buffer shorter than 4 bytes.
  int32_t QueryOption(uint32_t option, void* buffer, uint32_t& length);
  int32_t SetOption(uint32_t option, const void* buffer, uint32_t length, uint32_t flags);

  static int32_t SetCookie(const char16_t* url, const char16_t* name, const char16_t* data);
  static int32_t GetCookie(const char16_t* url, const char16_t* name, SString& cookie);
  static SInternetSession* GetDefault() { return m_pisDefault; }
  static void SetDefault(SInternetSession* session) { m_pisDefault = session; }

  platform::InternetSession* GetHandle() const { return m_hRoot; }
  bool IsLinked() const { return m_pPrev || m_pNext || m_pisFirst == this; }

  // The text as the platform receives it (see the header comment).
  static std::string ToPlatformText(const char16_t* text);
  static void FromPlatformText(SString& out, const std::string& text);
  static bool IsWidePlatform();

 private:
  static void StatusCallback(platform::InternetSession* root, uintptr_t context, uint32_t status,
                             const void* information, uint32_t length);
  void LeaveList();

  platform::InternetSession* m_hRoot = nullptr;
  SInternetSession* m_pPrev = nullptr;
  SInternetSession* m_pNext = nullptr;
};

class SInternetFile : public SHttpFileInterface {
  ZSL_DECLARE_CLASS(SInternetFile, SHttpFileInterface)
 public:
  // QueryHeader's information levels.
  static constexpr uint32_t queryContentType = 1;
  static constexpr uint32_t queryContentTransferEncoding = 2;
  static constexpr uint32_t queryContentLength = 5;
  static constexpr uint32_t queryDate = 9;
  static constexpr uint32_t queryLastModified = 11;
  static constexpr uint32_t queryStatusCode = 19;
  static constexpr uint32_t queryStatusText = 20;
  static constexpr uint32_t queryRawHeadersCRLF = 22;
  static constexpr uint32_t queryLocation = 33;

  SInternetFile() = default;
  SInternetFile(const SInternetFile&) = delete;
  SInternetFile& operator=(const SInternetFile&) = delete;
  ~SInternetFile() override;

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
  virtual int32_t QueryHeader(SString& value, uint32_t level);

  // Null: the default session.
  void SetSession(SInternetSession* session) { m_pSession = session; }
  // The port Connect chose (0: the scheme's default).
  uint16_t GetConnectPort() const { return m_nPort; }
  bool IsSecureRequest() const;

 private:
  int32_t QueryDate(SDateTime& date, const char* name);

  SInternetSession* m_pSession = nullptr;
  bool m_bConnected = false;
  platform::InternetRequest* m_hRequest = nullptr;
  SString m_strVerb;
  SString m_strScheme, m_strHost, m_strPort, m_strUser, m_strPassword, m_strPath;
  uint32_t m_dwConnectFlags = 0;
  uint16_t m_nPort = 0;
  bool m_bFtp = false;
  SArray<unsigned char> m_body;
  SStrSortObjectArray<SString> m_headers;
};

}  // namespace MSystem
