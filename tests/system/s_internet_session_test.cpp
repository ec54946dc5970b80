/*
 * Drives the engine's internet session, its HTTP files and its URL opener against local plain and
 * TLS servers, and checks what comes back: status, headers, bodies, cookies, options and status
 * callbacks. The fixture keeps the servers and one temporary directory for the suite; for each
 * test it opens a session and makes it the default, which a SInternetFile uses unless SetSession
 * names another. The integer results checked here are 0 for success and 1 for failure. The
 * platform code, the default session and the environment belong to the whole process, so a test
 * that changes one has to see it put back. The leak check needs a process of its own and is
 * started as a child program.
 */
#include "system/s_internet_session.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if QUILLON_ASAN
#include <sanitizer/lsan_interface.h>
#endif

#include <filesystem>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "http_peer.h"
#include "platform/process.h"
#include "support/child_test.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_http_file.h"
#include "system/s_system.h"
#include "system/s_system_steps.h"
#include "system/s_url_opener.h"

namespace s_internet_session_test {

using MSystem::SHttpFile;
using MSystem::SInternetFile;
using MSystem::SInternetSession;
using MSystem::SString;

// Callers take GetString() of the returned temporary inside the call that uses it. The temporary
// lives to the end of that full expression, so a pointer kept longer could dangle.
SString Wide(const std::string& text) {
  SString s;
  s.SetUTF8(text.data(), static_cast<int32_t>(text.size()));
  return s;
}

// Built from pointer and length, so the bytes need no closing NUL and one in the middle is kept.
std::string Narrow(const SString& s) {
  MSystem::SArray<unsigned char> bytes = s.ToUTF8();
  return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetLength());
}

// Reads until Read gives 0 and appends by count, so NUL bytes in a body survive. A 14-byte body
// takes at least two reads of 7 and a last one that returns 0.
std::string ReadAll(MSystem::SInputStream* stream) {
  std::string out;
  char buffer[7];  // small, so reads cross the buffer's pieces
  while (uint32_t n = stream->Read(buffer, sizeof buffer)) out.append(buffer, n);
  return out;
}

// One plain and one TLS server for the whole suite, and a default session
// on the workstation platform.
class InternetFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir;
    // Points the data directory into the temporary one, so the cookie file lands there and not in
    // the user's home.
    s_data = new ScopedEnv("XDG_DATA_HOME", s_dir->Path() + "/data");
    s_plain = new http_peer::Server;
    // The result is kept, not asserted: SetUp turns a server that did not start into a skip of
    // each test.
    s_plainUp = s_plain->Start(s_dir->Path(), false);
    s_tls = new http_peer::Server;
    s_tls->SetTls(true);
    s_tlsTried = s_tlsUp = false;  // a repeated run starts a new TLS server
  }
  // The CA and the TLS server, made only for the test that needs them.
  static bool StartTls() {
    // The flag is set before the attempt, so a failure is remembered too and later calls return
    // false without trying again.
    if (!s_tlsTried) {
      s_tlsTried = true;
      // The server is started only after the certificates were made, as && stops at the first
      // failure.
      s_tlsUp = http_peer::MakeCertificates(s_dir->Path()) && s_tls->Start(s_dir->Path(), true);
    }
    return s_tlsUp;
  }
  // The servers stop before the directory they were started on is deleted. Stop is also called on
  // a TLS server that no test has started, so it has to accept that.
  static void TearDownTestSuite() {
    s_plain->Stop();
    s_tls->Stop();
    delete s_plain;
    delete s_tls;
    delete s_data;
    delete s_dir;
  }
  // The platform code is set before Open because the agent text a session sends depends on it.
  // Both old values are saved for TearDown.
  void SetUp() override {
    if (!s_plainUp) GTEST_SKIP() << "python3 http.server cannot be started";
    m_platform = MSystem::g_infoPlatform.platform;
    MSystem::g_infoPlatform.platform = SInternetSession::kWorkstationPlatform;
    ASSERT_EQ(m_session.Open(), 0);
    m_previous = SInternetSession::GetDefault();
    SInternetSession::SetDefault(&m_session);
  }
  void TearDown() override {
    // gtest calls TearDown even after SetUp has skipped. Nothing was saved then, and restoring
    // would write null and 0 over the real values.
    if (!s_plainUp) return;
    // Has to happen here: m_session is destroyed with the fixture right afterwards, and the
    // default must not point at it any longer.
    SInternetSession::SetDefault(m_previous);
    MSystem::g_infoPlatform.platform = m_platform;
  }
  static std::string Url(const std::string& path, bool tls = false) {
    return (tls ? s_tls : s_plain)->Base(tls) + path;
  }

  static TempDir* s_dir;
  static ScopedEnv* s_data;
  static bool s_tlsTried, s_plainUp, s_tlsUp;
  static http_peer::Server *s_plain, *s_tls;
  SInternetSession m_session;
  SInternetSession* m_previous = nullptr;
  uint32_t m_platform = 0;
};

TempDir* InternetFileTest::s_dir;
ScopedEnv* InternetFileTest::s_data;
bool InternetFileTest::s_tlsTried, InternetFileTest::s_plainUp, InternetFileTest::s_tlsUp;
http_peer::Server *InternetFileTest::s_plain, *InternetFileTest::s_tls;

// Walks the request by hand in its required order, SetRequest, Connect, SendRequest, and shows
// that a step taken too early or a second time is refused with 1 while the request stays usable.
TEST_F(InternetFileTest, GetReadsBodyAndHeadersByteExactly) {
  SInternetFile file;
  ASSERT_EQ(file.SendRequest(), 1);  // before Connect
  ASSERT_EQ(file.SetRequest(Wide(Url("/x")).GetString(), u"GET"), 0);
  ASSERT_EQ(file.Connect(0), 0);
  EXPECT_EQ(file.Connect(0), 1);
  ASSERT_EQ(file.SendRequest(), 0);
  EXPECT_EQ(file.SendRequest(), 1);
  int32_t status = 0;
  ASSERT_EQ(file.QueryStatusCode(status), 0);
  EXPECT_EQ(status, 200);
  uint64_t length = 0;
  ASSERT_EQ(file.QueryContentLength(length), 0);
  // 5 for "hello", 1 for the NUL, 1 for 0xFF, 2 for CR LF and 5 for "world" make 14.
  EXPECT_EQ(length, 14u);
  EXPECT_EQ(file.GetLength(), 14u);
  SString type, charset;
  ASSERT_EQ(file.QueryContentType(type), 0);
  EXPECT_EQ(Narrow(type), "text/plain; charset=utf-8");
  ASSERT_EQ(file.QueryContentCharset(charset), 0);
  EXPECT_EQ(Narrow(charset), "utf-8");
  MSystem::SDateTime date{};
  ASSERT_EQ(file.QueryContentDate(date), 0);
  EXPECT_EQ(date.year, 1994);
  EXPECT_EQ(date.month, 11);
  EXPECT_EQ(date.day, 6);
  // Days count from Sunday as 0, and 6 November 1994 was a Sunday.
  EXPECT_EQ(date.dayOfWeek, 0);
  EXPECT_EQ(date.hour, 8);
  ASSERT_EQ(file.QueryContentLastModified(date), 0);
  EXPECT_EQ(date.second, 37);
  // A query for an absent header must leave the caller's string as it was, hence the recognisable
  // start value.
  SString missing(u"untouched");
  EXPECT_EQ(file.QueryContentTransferEncoding(missing), 1);
  EXPECT_EQ(Narrow(missing), "untouched");
  // The explicit 14 is needed: without it the expected string would end at the NUL after "hello".
  EXPECT_EQ(ReadAll(&file), std::string("hello\0\xff\r\nworld", 14));
  char byte;
  EXPECT_EQ(file.Write(&byte, 1), 0u);
}

TEST_F(InternetFileTest, SchemePortsAndSecureFlag) {
  struct Case {
    const char16_t* url;
    uint16_t port;
    bool secure;
  };
  // Schemes match in any letter case, a numeric port in the URL wins over the scheme's own (81
  // over 80), and a port that is no number falls back to it (h:x gives 443). A scheme without a
  // known port gives 0, and Connect still succeeds.
  const Case cases[] = {{u"HTTPS://h/x", 443, true}, {u"http://h/x", 80, false}, {u"hTTp://h:81/", 81, false},
                        {u"FTP://h/", 21, false},    {u"gopher://h/", 0, false}, {u"https://h:x/", 443, true}};
  for (const Case& c : cases) {
    SInternetFile file;
    ASSERT_EQ(file.SetRequest(c.url, u"GET"), 0);
    ASSERT_EQ(file.Connect(0), 0);
    EXPECT_EQ(file.GetConnectPort(), c.port);
    EXPECT_EQ(file.IsSecureRequest(), c.secure);
  }
  SInternetFile ftp;
  ftp.SetRequest(u"ftp://127.0.0.1/", u"GET");
  ASSERT_EQ(ftp.Connect(0), 0);
  // Connect takes an ftp URL, but sending a request over it is refused.
  EXPECT_EQ(ftp.SendRequest(), 1);
  // No session at all: Connect fails.
  SInternetSession::SetDefault(nullptr);
  // TearDown sets the earlier default again, so clearing it here does not reach later tests.
  SInternetFile alone;
  alone.SetRequest(u"http://h/", u"GET");
  EXPECT_EQ(alone.Connect(0), 1);
}

TEST_F(InternetFileTest, ResponseWithoutLengthAndHttp10) {
  SInternetFile file;
  ASSERT_EQ(file.OpenRequest(Wide(Url("/http10")).GetString(), nullptr, nullptr, -1, nullptr, 0), 0);
  // Starts at 7 to show that the failing query does not write to it.
  uint64_t length = 7;
  EXPECT_EQ(file.QueryContentLength(length), 1);
  EXPECT_EQ(length, 7u);
  // GetLength has no result code to fail with, so an unknown length is reported as all 64 bits
  // set.
  EXPECT_EQ(file.GetLength(), ~uint64_t{0});
  EXPECT_EQ(ReadAll(&file), "body until close");
}

// The chunk framing must not show up in the text. The 31 letters need at least five reads of 7
// bytes, so decoding has to carry its state from one Read to the next.
TEST_F(InternetFileTest, ChunkedBodyIsDecoded) {
  SInternetFile file;
  ASSERT_EQ(file.OpenRequest(Wide(Url("/chunked")).GetString(), nullptr, nullptr, -1, nullptr, 0), 0);
  EXPECT_EQ(ReadAll(&file), "helloabcdefghijklmnopqrstuvwxyz");
}

// 5000000000 exceeds the 32-bit limit of 4294967295; cut to 32 bits it would read 705032704. The
// headers alone are checked and the body is not read.
TEST_F(InternetFileTest, ContentLengthBeyond32Bits) {
  SInternetFile file;
  ASSERT_EQ(file.OpenRequest(Wide(Url("/big")).GetString(), nullptr, nullptr, -1, nullptr, 0), 0);
  uint64_t length = 0;
  ASSERT_EQ(file.QueryContentLength(length), 0);
  EXPECT_EQ(length, 5000000000ull);
}

TEST_F(InternetFileTest, AgentAndPostBodyReachTheServer) {
  {
    SInternetFile file;
    ASSERT_EQ(file.OpenRequest(Wide(Url("/agent")).GetString(), nullptr, nullptr, -1, nullptr, 0), 0);
    EXPECT_EQ(ReadAll(&file), "Mirel2VM");
  }
  {
    // Six characters, a NUL and 0xFE make the 8 bytes. The body has to travel by count, neither
    // cut at the NUL nor treated as text.
    std::string body("a=1&b=\x00\xfe", 8);
    SInternetFile file;
    ASSERT_EQ(file.OpenRequest(Wide(Url("/post")).GetString(), u"Custom/1", body.data(),
                               static_cast<int32_t>(body.size()), u"application/octet-stream", 0),
              0);
    EXPECT_EQ(ReadAll(&file), "application/octet-stream\nCustom/1\n" + body);
  }
  {
    SInternetFile file;
    // A length of -1 means the body is NUL-terminated and gets measured, and a null content type
    // selects the form type expected below.
    ASSERT_EQ(file.OpenRequest(Wide(Url("/post")).GetString(), nullptr, "text", -1, nullptr, 0), 0);
    EXPECT_EQ(ReadAll(&file), "application/x-www-form-urlencoded; charset=utf-8\nMirel2VM\ntext");
  }
  // Another platform code: no agent text.
  MSystem::g_infoPlatform.platform = 0x1000003;
  // A new session is opened after the platform code changes, because m_session was opened under
  // the workstation code.
  SInternetSession server;
  ASSERT_EQ(server.Open(), 0);
  SInternetFile file;
  file.SetSession(&server);
  ASSERT_EQ(file.OpenRequest(Wide(Url("/agent")).GetString(), nullptr, nullptr, -1, nullptr, 0), 0);
  EXPECT_EQ(ReadAll(&file), "-");
}

// A 404 is still an answer: OpenRequest returns 0, and status, headers and body can be read as
// usual. Only absent or unknown headers fail, again leaving the text untouched.
TEST_F(InternetFileTest, StatusHeaderLevelsAndMissingHeaders) {
  SInternetFile file;
  ASSERT_EQ(file.OpenRequest(Wide(Url("/missing")).GetString(), nullptr, nullptr, -1, nullptr, 0), 0);
  int32_t status = 0;
  ASSERT_EQ(file.QueryStatusCode(status), 0);
  EXPECT_EQ(status, 404);
  SString text(u"same");
  EXPECT_EQ(file.QueryHeader(text, SInternetFile::queryLocation), 1);
  EXPECT_EQ(Narrow(text), "same");
  EXPECT_EQ(file.QueryHeader(text, 9999), 1);
  ASSERT_EQ(file.QueryHeader(text, SInternetFile::queryStatusCode), 0);
  EXPECT_EQ(Narrow(text), "404");
  ASSERT_EQ(file.QueryHeader(text, SInternetFile::queryContentLength), 0);
  EXPECT_EQ(Narrow(text), "5");
  EXPECT_EQ(ReadAll(&file), "gone!");
}

TEST_F(InternetFileTest, HttpsWithTheTestCA) {
  if (!StartTls()) GTEST_SKIP() << "openssl or the TLS server is not available";
  {
    // The session was opened in SetUp, before this variable is set, so the bundle has to be looked
    // up later than Open. The same session accepts the server here and refuses it in the next
    // block.
    ScopedEnv bundle("QUILLON_CA_BUNDLE", s_dir->Path() + "/ca.pem");
    SInternetFile file;
    ASSERT_EQ(file.OpenRequest(Wide(Url("/x", true)).GetString(), nullptr, nullptr, -1, nullptr, 0), 0);
    EXPECT_TRUE(file.IsSecureRequest());
    EXPECT_EQ(ReadAll(&file), std::string("hello\0\xff\r\nworld", 14));
  }
  {
    ScopedEnv bundle("QUILLON_CA_BUNDLE", s_dir->Path() + "/other.pem");
    SInternetFile file;
    EXPECT_EQ(file.OpenRequest(Wide(Url("/x", true)).GetString(), nullptr, nullptr, -1, nullptr, 0), 1);
    // A request that failed in the handshake has no status to query.
    int32_t status = 0;
    EXPECT_EQ(file.QueryStatusCode(status), 1);
  }
  {
    // Plain http to the TLS port is no response either.
    SInternetFile file;
    EXPECT_EQ(file.OpenRequest(Wide("http://127.0.0.1:" + std::to_string(s_tls->Port()) + "/x").GetString(),
                               nullptr, nullptr, -1, nullptr, 0),
              1);
  }
}

// A bare host:port/path is taken as HTTP. The opener hands over ownership of the file, so the test
// deletes it, and a failed connection gives null instead of a file.
TEST_F(InternetFileTest, OpenerReadsAUrlWithoutScheme) {
  MSystem::SHttpFileOpener opener;
  std::string path = "127.0.0.1:" + std::to_string(s_plain->Port()) + "/x";
  MSystem::SFileInterface* file = opener.OpenFile(Wide(path).GetString(), 0);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadAll(file), std::string("hello\0\xff\r\nworld", 14));
  delete file;
  EXPECT_EQ(opener.OpenFile(u"127.0.0.1:1/x", 0), nullptr);  // nothing listens on port 1
  // Through the scheme table as every engine path goes.
  MSystem::RegisterDefaultSchemes();
  MSystem::InstallDefaultURLOpener();
  file = MSystem::OpenFile(Wide(Url("/x")).GetString(), MSystem::openRead);
  // Removed before the assertion, since a failing ASSERT_NE leaves the test at once and would keep
  // the openers installed for later tests.
  MSystem::RemoveDefaultOpeners();
  ASSERT_NE(file, nullptr);
  // Shows that the scheme table led to the internet opener and not to some other kind of file.
  EXPECT_TRUE(file->IsKindOf(&MSystem::SInternetFile::m_RuntimeClass));
  EXPECT_EQ(ReadAll(file), std::string("hello\0\xff\r\nworld", 14));
  delete file;
}

// Texts for the platform (URLs, host names, headers, cookies) are real
// UTF-8 both ways: a character outside the BMP is one 4-byte sequence, an
// unpaired surrogate is U+FFFD.
TEST(InternetSessionText, PlatformTextIsRealUtf8) {
  // Without the fixture the platform code is saved and restored by hand. The checks are EXPECT,
  // which do not return early, so the last line is reached.
  const uint32_t platform = MSystem::g_infoPlatform.platform;
  MSystem::g_infoPlatform.platform = SInternetSession::kWorkstationPlatform;
  // The escape \xD800 ends at y because y is no hex digit. A letter from a to f in its place would
  // be swallowed into the escape.
  struct Case {
    const char16_t* wide;
    std::string utf8;
  } cases[] = {
      {u"a\U0001F600", "a\xF0\x9F\x98\x80"},
      {u"\U00020BB7/x", "\xF0\xA0\xAE\xB7/x"},
      {u"x\xD800y", "x\xEF\xBF\xBDy"},
      {u"\xDC00", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(SInternetSession::ToPlatformText(c.wide), c.utf8);
  SString back;
  SInternetSession::FromPlatformText(back, "a\xF0\x9F\x98\x80");
  EXPECT_EQ(back.Compare(u"a\U0001F600"), 0);
  MSystem::g_infoPlatform.platform = platform;
}

TEST_F(InternetFileTest, CookiesComeBackAndPersistentOnesAreSaved) {
  {
    SInternetFile file;
    ASSERT_EQ(file.OpenRequest(Wide(Url("/cookie")).GetString(), nullptr, nullptr, -1, nullptr, 0), 0);
    EXPECT_EQ(ReadAll(&file), "c");
  }
  SString cookie;
  // With a name just that pair comes back; with a null name the answer holds the host's other
  // cookies too, so the next check searches it.
  ASSERT_EQ(SInternetSession::GetCookie(Wide(Url("/any")).GetString(), u"session", cookie), 0);
  EXPECT_EQ(Narrow(cookie), "session=abc123");
  ASSERT_EQ(SInternetSession::GetCookie(Wide(Url("/")).GetString(), nullptr, cookie), 0);
  EXPECT_NE(Narrow(cookie).find("kept=42"), std::string::npos);
  EXPECT_EQ(SInternetSession::GetCookie(u"http://other.invalid/", nullptr, cookie), 1);
  // Unlike a failed header query, a failed GetCookie clears the text: the pairs found above are
  // gone.
  EXPECT_EQ(Narrow(cookie), "");
  // Only the cookie with an expiry reaches the file, which only the user reads.
  std::string jar = s_dir->Path() + "/data/quillon/cookies.txt";
  std::error_code error;
  const auto perms = std::filesystem::status(jar, error).permissions();
  ASSERT_FALSE(error) << jar;
  // Read and write for the owner and nothing for group or others, which is mode 0600.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The file is read while m_session is still open, so saving cannot wait for the session to
  // close.
  std::ifstream in(jar);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("kept\t42"), std::string::npos);
  EXPECT_EQ(text.str().find("abc123"), std::string::npos);
  // A cookie set here goes out with the next request to that host.
  ASSERT_EQ(SInternetSession::SetCookie(u"http://example.test/a", u"name", u"value; path=/a"), 0);
  // Host names match in any letter case and /a covers /a/b, but not /b as checked next.
  ASSERT_EQ(SInternetSession::GetCookie(u"http://EXAMPLE.test/a/b", u"name", cookie), 0);
  EXPECT_EQ(Narrow(cookie), "name=value");
  EXPECT_EQ(SInternetSession::GetCookie(u"http://example.test/b", u"name", cookie), 1);
  // A domain that does not cover the URL's host is refused, and so is a URL without a scheme.
  EXPECT_EQ(SInternetSession::SetCookie(u"http://example.test/", u"n", u"v; domain=elsewhere.test"), 1);
  EXPECT_EQ(SInternetSession::SetCookie(u"no scheme", u"n", u"v"), 1);
}

// Notes each status with its context in order of arrival, so a test can compare the whole sequence
// afterwards.
class RecordingSession : public SInternetSession {
 public:
  void OnStatus(uintptr_t context, uint32_t status, const void*, uint32_t) override {
    statuses.push_back(status);
    contexts.push_back(context);
  }
  std::vector<uint32_t> statuses;
  std::vector<uintptr_t> contexts;
};

TEST_F(InternetFileTest, StatusCallbackSeesEachStep) {
  RecordingSession session;
  EXPECT_EQ(session.EnableStatusCallback(true), 1);  // not open
  ASSERT_EQ(session.Open(), 0);
  ASSERT_EQ(session.EnableStatusCallback(true), 0);
  ASSERT_EQ(session.EnableStatusCallback(true), 0);  // already listed: stays once
  // The sessions that want callbacks form a list starting at m_pisFirst. Enabling twice must not
  // enter this one twice, so a single disabling empties the list below.
  EXPECT_EQ(SInternetSession::m_pisFirst, &session);
  SInternetFile* file = new SInternetFile;
  // Taken as a number while the file exists, because it is compared after the file has been
  // deleted.
  uintptr_t context = reinterpret_cast<uintptr_t>(file);
  file->SetSession(&session);
  ASSERT_EQ(file->OpenRequest(Wide(Url("/x")).GetString(), nullptr, nullptr, -1, nullptr, 0), 0);
  ReadAll(file);
  // Deleted before the check, so that steps reported while the file closes are recorded as well.
  delete file;
  const uint32_t expected[] = {10, 11, 20, 21, 30, 31, 40, 41, 50, 51};
  // k moves on only when the next expected code turns up, so extra or repeated codes between them
  // do no harm: 10, 11, 11, 20 brings it to 3. A missing or misplaced code leaves k short of the
  // full count.
  size_t k = 0;
  for (uint32_t status : session.statuses)
    if (k < std::size(expected) && status == expected[k]) ++k;
  EXPECT_EQ(k, std::size(expected));
  for (uintptr_t c : session.contexts) EXPECT_EQ(c, context);
  // Disabled: nothing more arrives.
  ASSERT_EQ(session.EnableStatusCallback(false), 0);
  EXPECT_EQ(SInternetSession::m_pisFirst, nullptr);
  size_t before = session.statuses.size();
  SInternetFile again;
  again.SetSession(&session);
  ASSERT_EQ(again.OpenRequest(Wide(Url("/x")).GetString(), nullptr, nullptr, -1, nullptr, 0), 0);
  EXPECT_EQ(session.statuses.size(), before);
}

TEST_F(InternetFileTest, TimeOutOptions) {
  uint32_t value = 1234, length = sizeof value;
  ASSERT_EQ(m_session.SetOption(platform::kInternetOptionReceiveTimeout, &value, length, 0), 0);
  uint32_t read = 0;
  ASSERT_EQ(m_session.QueryOption(platform::kInternetOptionReceiveTimeout, &read, length), 0);
  EXPECT_EQ(read, 1234u);
  // An option the session does not support fails for reading and for setting alike.
  EXPECT_EQ(m_session.QueryOption(31, &read, length), 1);
  EXPECT_EQ(m_session.SetOption(31, &value, length, 0), 1);
  SInternetSession closed;
  // The option is a valid one, so the failure comes from the session not being open.
  EXPECT_EQ(closed.QueryOption(platform::kInternetOptionReceiveTimeout, &read, length), 1);
}

// Set in the environment of the child program; the two tests below use it to tell which process
// they run in.
constexpr char kLeakCheckChild[] = "QUILLON_SESSION_LEAK_CHILD";

// Run only in a fresh copy of this program, where nothing of earlier tests
// lies around: the default session's platform part, pointed at only from
// the engine's heap, is no leak while the session is open.
TEST(InternetSessionChildTest, DefaultSessionIsNoLeakWhileOpen) {
  if (!std::getenv(kLeakCheckChild)) GTEST_SKIP() << "runs in the child program only";
#if QUILLON_ASAN
  MSystem::Initialize();
  ASSERT_NE(SInternetSession::m_pisDefault, nullptr);
  ASSERT_NE(SInternetSession::m_pisDefault->GetHandle(), nullptr);
  // Has to run before Finalize, while the session is open. The recoverable check returns nonzero
  // on a leak and lets the program go on, so Finalize still runs.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  MSystem::Finalize();
#else
  GTEST_SKIP() << "needs the leak checker";
#endif
}

TEST(InternetSessionTest, DefaultSessionIsNoLeakWhileOpen) {
  // Keeps the child from starting a child of its own.
  if (std::getenv(kLeakCheckChild)) GTEST_SKIP();
  // Has to stay in scope across the call below, as the child inherits the environment.
  ScopedEnv child(kLeakCheckChild, "1");
  // The path is quoted because it may hold spaces. The filter repeats the child test's name, and
  // gtest by default succeeds when a filter matches nothing, so a rename there has to be made here
  // too.
  test_support::ExpectChildPasses("\"" + platform::ModuleFileName() +
                                  "\" --gtest_filter=InternetSessionChildTest.DefaultSessionIsNoLeakWhileOpen");
}

}  // namespace
