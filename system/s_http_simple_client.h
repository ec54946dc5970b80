// MSystem::SHttpSimpleClient: HTTP/1.1 over one blocking socket, plain
// http only; a new connection per Connect, no redirects, no cookies.
//
// Request headers are keyed by their name exactly as written and go out in
// ascending order of names; response headers are keyed by their name in
// ASCII lower case, so any spelling of a name finds them. Reading the
// response is bounded: a line may not exceed the socket's line limit, a
// head may hold at most Limits::kMaxHttpHeadLines header lines (as the
// simple server takes), and a chunk is taken in pieces of at most
// kChunkPiece bytes whatever size it announces.
#pragma once
#include <cstdint>

#include "system/s_array.h"
#include "system/s_limits.h"
#include "system/s_http_file_interface.h"
#include "system/s_queue_buffer.h"
#include "system/s_str_sort_object_array.h"
#include "system/s_string.h"
#include "system/s_sync_socket.h"

namespace MSystem {

class SHttpSimpleClient : public SHttpFileInterface {
  ZSL_DECLARE_CLASS(SHttpSimpleClient, SHttpFileInterface)
 public:
  static constexpr uint32_t kChunkPiece = 0x10000;
  // SendRequest's result for an interim (1xx) status.
  static constexpr int32_t resultContinuing = 6;
  static constexpr int32_t resultInvalidRequest = 3;

  SHttpSimpleClient() = default;
  SHttpSimpleClient(const SHttpSimpleClient&) = delete;
  SHttpSimpleClient& operator=(const SHttpSimpleClient&) = delete;
  ~SHttpSimpleClient() override = default;

  SFileInterface* GetFileInterface() override { return m_socket.GetFileInterface(); }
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
  // The response header of that name (ASCII case ignored).
  virtual int32_t QueryHeader(SString& value, const char16_t* name);

  SSyncSocket& GetSocket() { return m_socket; }
  bool IsChunked() const { return m_bChunked; }

 private:
  const SString* FindResponseHeader(const char16_t* name) const;
  // One line of the response as text, line break kept. 0: a whole line;
  // 1: the connection ended (text holds what came); 2: over the line limit.
  int32_t ReadTextLine(SString& text);
  // The next chunk's size line; queues its first piece.
  void ReadChunk();
  // Queues the next piece of the current chunk.
  void ReadChunkPiece();

  SSyncSocket m_socket;
  SString m_strVerb;
  SString m_strScheme, m_strHost, m_strPort, m_strUser, m_strPassword, m_strPath;
  SArray<unsigned char> m_body;
  int32_t m_nStatus = -1;
  SStrSortObjectArray<SString> m_requestHeaders;
  SStrSortObjectArray<SString> m_responseHeaders;
  bool m_bChunked = false;
  bool m_bBodyEnded = false;
  uint64_t m_nChunkLeft = 0;
  SQueueBuffer m_chunkQueue;
};

// Digits of radix (10 or 16) with code units <= 32 anywhere ignored; false
// for any other character, no digit or a value beyond 64 bits.
bool ParseHttpNumber(const SString& text, uint32_t radix, uint64_t* value);

}  // namespace MSystem
