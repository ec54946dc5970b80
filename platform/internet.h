// HTTP and HTTPS requests through libcurl, in place of the system's
// internet file functions.
//
// A session holds the settings shared by its requests (agent text,
// time-outs, status callback). A request is one libcurl easy handle on a
// multi handle of its own: SendInternetRequest runs the transfer until the
// response head is complete, ReadInternetRequest pulls the body on through
// a bounded buffer (the transfer pauses while the buffer is full), so a body
// of any size costs a fixed amount of memory.
//
// Rules that always hold:
//  - https peers are verified (certificate chain and host name); the CA
//    bundle is QUILLON_CA_BUNDLE when set, else the system's;
//  - proxies come from the usual *_proxy variables (libcurl reads them);
//  - one cookie store serves the whole process; it is loaded from and
//    saved to cookies.txt (mode 0600) under $XDG_DATA_HOME/quillon/;
//  - every text crossing this interface is UTF-8;
//  - the status callback runs on the thread that drives the request.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct InternetSession;
struct InternetRequest;

// Status numbers handed to the callback (the internet file functions' own).
enum : uint32_t {
  kInternetStatusResolvingName = 10,
  kInternetStatusNameResolved = 11,
  kInternetStatusConnectingToServer = 20,
  kInternetStatusConnectedToServer = 21,
  kInternetStatusSendingRequest = 30,
  kInternetStatusRequestSent = 31,
  kInternetStatusReceivingResponse = 40,
  kInternetStatusResponseReceived = 41,
  kInternetStatusClosingConnection = 50,
  kInternetStatusConnectionClosed = 51,
};

// Time-out options (milliseconds, 32-bit values).
enum : uint32_t {
  kInternetOptionConnectTimeout = 2,
  kInternetOptionSendTimeout = 5,
  kInternetOptionReceiveTimeout = 6,
  kInternetOptionDataSendTimeout = 7,
  kInternetOptionDataReceiveTimeout = 8,
};

// information points at a zero-terminated UTF-8 text (host name or
// address) or is null; length counts its bytes with the terminator.
using InternetStatusCallback = void (*)(InternetSession* session, uintptr_t context, uint32_t status,
                                        const void* information, uint32_t length);

// agent may be null (no User-Agent line unless the request adds one).
InternetSession* OpenInternetSession(const char* agent);
// Requests opened on the session must be closed first.
void CloseInternetSession(InternetSession* session);
void SetInternetStatusCallback(InternetSession* session, InternetStatusCallback callback);
// False for an option that is no time-out.
bool QueryInternetOption(InternetSession* session, uint32_t option, uint32_t* value);
bool SetInternetOption(InternetSession* session, uint32_t option, uint32_t value);

struct InternetRequestSpec {
  bool secure = false;     // https
  bool reload = false;     // bypass caches ("Cache-Control: no-cache")
  std::string host;
  uint16_t port = 0;       // 0: the scheme's default
  std::string user, password;
  std::string verb;
  std::string path;        // from '/' on, query included
  std::string headers;     // header lines, each ended by CR LF
  std::vector<unsigned char> body;
  uintptr_t context = 0;   // handed to the status callback
};

// Null when the session is null or libcurl cannot make a handle.
InternetRequest* OpenInternetRequest(InternetSession* session, const InternetRequestSpec& spec);
// Sends the request and reads the response head. False when the transfer
// failed before a complete head arrived (no connection, refused peer
// certificate, time-out, malformed response).
bool SendInternetRequest(InternetRequest* request);
// Bytes of the body, 0 at its end or on failure.
uint32_t ReadInternetRequest(InternetRequest* request, void* buffer, uint32_t size);
void CloseInternetRequest(InternetRequest* request);
// For tests: requests ended so far because nothing came for their time-out
// (a transfer that waited instead of seeing the connection's end).
uint64_t InternetIdleEndsForTests();

// False before a head was read.
bool QueryInternetStatus(InternetRequest* request, int32_t* status, std::string* statusText);
// The first header of that name (ASCII case ignored), its value trimmed.
bool QueryInternetHeader(InternetRequest* request, const char* name, std::string* value);
// The response head's lines after the status line, each ended by CR LF.
bool QueryInternetRawHeaders(InternetRequest* request, std::string* lines);

// url: "http://host[:port]/path" or https. data is the cookie's value,
// optionally followed by "; path=..." and other attributes; name may be
// empty when data holds "name=value".
bool SetInternetCookie(const char* url, const char* name, const char* data);
// The cookies that would go with a request to url, "a=1; b=2"; only the
// named one when name is not empty. False when there is none.
bool GetInternetCookie(const char* url, const char* name, std::string* cookies);

}  // namespace platform
