// Archive mounting and local copies of the environment: archives described
// by a download descriptor over TLS (Python's http.server on 127.0.0.1 with
// a CA made for the test, logging every request), local copies, prompts,
// failures, dynamic archives and the installation log. zlib's crc32 is the
// oracle of the recorded checksums.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "python_peer.h"
#include "http_peer.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_application_services.h"
#include "system/s_environment.h"
#include "system/s_internet_session.h"
#include "system/s_smart_buffer.h"
#include "system/s_system.h"
#include "system/s_url_opener.h"
#include "system/s_system_steps.h"
#include "zsl/mgl_archive_file.h"
#include "zsl/mgl_crypt32_file.h"
#include "zsl/zsl_bytes.h"

namespace s_environment_download_test {

using Kolmo::MGLArchiveFile;
using MSystem::SEnvironment;
using MSystem::SString;

// Serves a folder; every GET path goes to the log, one per line.
const char* kFileServer = R"PY(
import sys, os, ssl, threading, functools, http.server
root, port_file, log, cert, key = sys.argv[1:6]
class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'
    def log_message(self, *args):
        pass
    def do_GET(self):
        with open(log, 'a') as f:
            f.write(self.path + '\n')
        if self.path == '/quit':
            self.send_response(200); self.send_header('Content-Length', '0'); self.end_headers()
            threading.Thread(target=self.server.shutdown).start()
            return
        super().do_GET()
class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass
httpd = Server(('127.0.0.1', 0), functools.partial(Handler, directory=root))
httpd.daemon_threads = True
if cert != '-':
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
with open(port_file + '.tmp', 'w') as f:
    f.write(str(httpd.server_address[1]))
os.rename(port_file + '.tmp', port_file)
threading.Timer(120, httpd.shutdown).start()
httpd.serve_forever(poll_interval=0.05)
os._exit(0)
)PY";

// Runs kFileServer as a child process and talks to it through files: the port comes back in one,
// the requested paths in another. Their names depend on the tls flag, so a TLS and a plain server
// can share one folder.
class FileServer {
 public:
  // Returns true only once the port is known. A "-" in place of the certificate makes the script
  // serve plain HTTP.
  bool Start(const std::string& dir, const std::string& root, bool tls) {
    m_tls = tls;
    m_log = dir + (tls ? "/tls.log" : "/plain.log");
    std::string portFile = dir + (tls ? "/tls.port" : "/plain.port");
    if (!m_peer.Start(kFileServer, {root, portFile, m_log, tls ? dir + "/server.pem" : "-",
                                    tls ? dir + "/server.key" : "-"}))
      return false;
    // Polls up to 1000 times. The script binds port 0, writes the port it was given to a temporary
    // file and renames that, so a port file that can be opened is already complete.
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(portFile);
      if (in >> m_port) return true;
      platform::Sleep(10);
    }
    return false;
  }
  // A port of 0 means never started or already stopped, so a second call does nothing. The request
  // for /quit makes the script shut its server down; -k is needed because curl does not know the
  // test's CA, and --noproxy keeps a proxy setting from diverting a loopback request.
  void Stop() {
    if (!m_port) return;
    std::system(("curl -s -k --noproxy '*' -o /dev/null --max-time 5 " + Base() + "/quit").c_str());
    m_peer.Wait(5000);
    m_port = 0;
  }
  std::string Base() const { return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port); }
  // Reads the log afresh on each call and gives the paths in the order they were logged; a log
  // that does not exist yet gives an empty list.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Works while the server runs, because the script opens the log for appending anew for each
  // request: after the truncation the next path becomes the first line.
  void ClearLog() const { std::ofstream(m_log, std::ios::trunc); }

 private:
  PythonPeer m_peer;
  uint16_t m_port = 0;
  bool m_tls = false;
  std::string m_log;
};

// Each UTF-16 unit from 0x80 up becomes one '?', so a surrogate pair gives two. A null pointer
// gives an empty string.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; p && *p; ++p) out.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  return out;
}
SString Wide(const std::string& text) { return SString(text.c_str()); }

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The stream is a temporary that closes at the end of the statement, so the bytes are in the
  // file before the server or the code under test opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
// A missing file reads as an empty string, so comparing the result with non-empty bytes also
// checks that the file exists.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Upper-case hex without leading zeros, the form the tests look for in downloaded.xml: 0x00AB12CD
// becomes "AB12CD". A 32-bit value takes at most 8 digits and the terminator, so 12 characters are
// enough.
std::string HexCrc(const std::string& bytes) {
  char text[12];
  snprintf(text, sizeof text, "%lX",
           crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  return text;
}

std::string BufferBytes(MSystem::SSmartBuffer& buffer) {
  std::string out(buffer.GetLength(), '\0');
  buffer.ReadAt(0, out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

// An archive of plain files at its root.
std::string MakeArchive(const std::map<std::string, std::string>& files) {
  // Works in two passes: the names go into the directory first, because Open takes it whole, and
  // then each entry is opened and filled. Both passes walk the same sorted map, so they agree on
  // the order. The buffer is read only after CloseArchive has finished the archive.
  MSystem::SSmartBuffer out;
  MGLArchiveFile::Directory root;
  for (const auto& [name, data] : files) {
    uint8_t record[36] = {};
    zslStore32(record + 8, MGLArchiveFile::attrUTF8Name);
    EXPECT_GE(root.AddEntry(name.c_str(), record, nullptr), 0);
  }
  MGLArchiveFile archive;
  EXPECT_EQ(archive.Open(&out, false, MGLArchiveFile::modeWriter, &root), 0);
  for (const auto& [name, data] : files) {
    EXPECT_EQ(archive.OpenEntry(Wide(name).GetString(), nullptr, 0), 0);
    EXPECT_EQ(archive.Write(data.data(), static_cast<uint32_t>(data.size())), data.size());
    EXPECT_EQ(archive.CloseEntry(), 0);
  }
  EXPECT_EQ(archive.CloseArchive(), 0);
  return BufferBytes(out);
}

// A linear congruential generator, so the same seed gives the same bytes in every run. It takes
// the top 8 bits of the state because the low bits of such a generator repeat after short periods.
// Unsigned overflow wraps, which the recurrence relies on.
std::string Noise(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  return s;
}

// SetUp hands this out as the machine ID, so results do not depend on the machine the tests run
// on.
const char16_t kMachineText[] = u"test-machine-text";

// Records the installation log's additions.
std::vector<std::string>* g_installed = nullptr;
// Log objects are created by a service callback that captures nothing, so they reach the fixture's
// list through g_installed, which must be set before AddFile is called.
class RecordingLog : public MSystem::SSetupLogInterface {
 public:
  int32_t Load(const char16_t* path) override { return MSystem::IsExistingFile(path) ? 0 : 1; }
  void AddFile(const char16_t* path) override {
    std::string p = Narrow(path);
    // A path already in the list is not added again, so a test can compare the whole list even if
    // the same file is reported twice.
    for (const std::string& known : *g_installed)
      if (known == p) return;
    g_installed->push_back(p);
  }
  int32_t Save() override { return 0; }
};

// Answers prompts from a script, records what it is shown, cancels on
// request while a file is fetched.
class RecordingProgress : public MSystem::SProgressiveUserInterface {
 public:
  void Create() override {}
  void Close() override {}
  int32_t SetCaption(const char16_t* text) override {
    caption = text;
    return 0;
  }
  int32_t SetMessage(const char16_t* text) override {
    messages.push_back(Narrow(text));
    return 0;
  }
  int32_t SetStatus(uint32_t, uint32_t) override {
    // The rfind call at position 0 tests for a prefix. Status calls under another caption do not
    // cancel, which confines the cancel to the stage with this caption. Once set, canceled stays
    // true until the test clears it.
    if (cancelWhileFetching && caption.rfind(u"ファイルをダウンロードしています… [", 0) == 0) canceled = true;
    return 0;
  }
  bool IsCanceled() override { return canceled; }
  int32_t ShowMessage(const char16_t* text, const char16_t*, int32_t type) override {
    shown.push_back(text);
    types.push_back(type);
    // Only type 1, the question before a run, gets the scripted answer: 0 goes ahead, 1 declines.
    // Other messages, such as the failure texts, get 0.
    return type == 1 ? answer : 0;
  }
  // Holds only the latest caption, which SetStatus looks at; the vectors below keep the full
  // history.
  std::u16string caption;
  std::vector<std::string> messages;
  std::vector<std::u16string> shown;
  std::vector<int32_t> types;
  int32_t answer = 0;
  bool cancelWhileFetching = false;
  bool canceled = false;
};

// A file that keeps only half of each write.
class ShortWriteFile : public MSystem::SSmartBuffer {
 public:
  // Asked to write 100 bytes, it stores 50 and returns what the base class reports for those, so
  // the caller can see the shortfall from the result.
  uint32_t Write(const void* data, uint32_t bytes) override {
    return MSystem::SSmartBuffer::Write(data, bytes / 2);
  }
};

// An environment whose files named "short.arc" take short writes.
class ShortWriteEnvironment : public SEnvironment {
 public:
  MSystem::SFileInterface* OpenFile(const char16_t* path, uint32_t flags) override {
    std::string p = Narrow(path);
    // Only opening for writing is diverted. The size test comes first so that p.size() - 9 cannot
    // wrap for a shorter path. The new file lives in memory and nothing named short.arc is made on
    // disk.
    if ((flags & MSystem::openWrite) && p.size() >= 9 && p.compare(p.size() - 9, 9, "short.arc") == 0)
      return new ShortWriteFile;
    return SEnvironment::OpenFile(path, flags);
  }
};

class DownloadTest : public ::testing::Test {
 protected:
  // Both servers run for the whole suite and share one root folder, so a published file can be
  // fetched from either. An empty log of the plain server therefore shows that nobody asked, not
  // that the file was missing.
  static void SetUpTestSuite() {
    s_dir = new TempDir;
    s_data = new ScopedEnv("XDG_DATA_HOME", s_dir->Path() + "/data");
    s_bundle = new ScopedEnv("QUILLON_CA_BUNDLE", s_dir->Path() + "/ca.pem");
    s_root = s_dir->Path() + "/www";
    std::filesystem::create_directories(s_root);
    s_tls = new FileServer;
    s_plain = new FileServer;
    // The order matters: the TLS server needs the certificate files that MakeCertificates writes,
    // and a failed step skips the later ones. s_up then stays false and each test is skipped.
    s_up = http_peer::MakeCertificates(s_dir->Path()) && s_tls->Start(s_dir->Path(), s_root, true) &&
           s_plain->Start(s_dir->Path(), s_root, false);
    MSystem::RegisterDefaultSchemes();
    MSystem::InstallDefaultURLOpener();
  }
  static void TearDownTestSuite() {
    MSystem::RemoveDefaultOpeners();
    // The servers stop before s_dir goes, because their root, logs and keys lie inside it.
    s_tls->Stop();
    s_plain->Stop();
    delete s_tls;
    delete s_plain;
    delete s_bundle;
    delete s_data;
    delete s_dir;
  }
  void SetUp() override {
    // Returns before any global has been saved. GoogleTest still calls TearDown after a skip, so
    // TearDown makes the same check and does not restore values that were never read.
    if (!s_up) GTEST_SKIP() << "python3 http.server over TLS cannot be started";
    m_platform = MSystem::g_infoPlatform.platform;
    MSystem::g_infoPlatform.platform = MSystem::SInternetSession::kWorkstationPlatform;
    ASSERT_EQ(m_session.Open(), 0);
    m_previous = MSystem::SInternetSession::GetDefault();
    MSystem::SInternetSession::SetDefault(&m_session);
    m_language = MSystem::g_languageTarget;
    // With English as the target the questions before a run are expected in English, while the
    // failure messages are still expected in Japanese.
    MSystem::g_languageTarget = MSystem::LANGUAGE_ENGLISH;
    g_installed = &installed;
    MSystem::SApplicationServices services;
    services.getMachineID = [](SString& text) {
      text = kMachineText;
      return true;
    };
    services.createSetupLog = []() -> MSystem::SSetupLogInterface* { return new RecordingLog; };
    MSystem::RegisterApplicationServices(services);
    // The servers outlive the single test, so requests of the test before would otherwise be
    // counted here.
    s_tls->ClearLog();
    s_plain->ClearLog();
    // Lies in this test's own temporary folder, so no copy or record carries over from another
    // test.
    save = work.Path() + "/save";
  }
  void TearDown() override {
    if (!s_up) return;
    MSystem::SInternetSession::SetDefault(m_previous);
    // The test body's environment has been destroyed by now, so the default must not go on
    // pointing to it.
    MSystem::SEnvironmentInterface::m_pDefault = nullptr;
    MSystem::ResetApplicationServices();
    MSystem::g_languageTarget = m_language;
    MSystem::g_infoPlatform.platform = m_platform;
    g_installed = nullptr;
  }

  // Puts an archive and its descriptor on the server; returns the
  // descriptor's URL.
  std::string Publish(const std::string& name, const std::string& bytes, const std::string& crc = "") {
    WriteFile(s_root + "/" + name + ".arc", bytes);
    // The path is relative and resolves against the descriptor's own URL: /main.xml leads to
    // /main.arc on the same server. A crc passed in replaces the real one, which lets a test
    // publish a descriptor that does not fit its archive.
    WriteFile(s_root + "/" + name + ".xml", "<file path=\"" + name + ".arc\" crc=\"" +
                                               (crc.empty() ? HexCrc(bytes) : crc) + "\" size=\"" +
                                               std::to_string(bytes.size()) + "\"/>");
    return s_tls->Base() + "/" + name + ".xml";
  }
  // Takes ownership of env when one is passed. The macros are set before the text is read, since
  // the paths in it use $(SAVE). The environment also becomes the process-wide default, so the
  // caller has to keep the result alive while files are opened through its mounts.
  std::unique_ptr<SEnvironment> Load(const std::string& body, SEnvironment* env = nullptr) {
    std::unique_ptr<SEnvironment> owned(env ? env : new SEnvironment);
    owned->SetDirectoryMacros();
    owned->SetMacro(u"SAVE", Wide(save).GetString());
    MSystem::SEnvironmentInterface::m_pDefault = owned.get();
    std::string text = "<vestrel" + rootAttributes + "><display caption=\"App\"/><save_dir path=\"$(SAVE)\"/>" +
                       body + "</vestrel>";
    MSystem::SSmartBuffer file;
    file.Write(text.data(), static_cast<uint32_t>(text.size()));
    // Writing left the position at the end; without going back to the start the reader would find
    // nothing.
    file.Seek(0, 0);
    EXPECT_EQ(owned->ReadEnvironmentFile(&file, owned->GetEnvironmentDocument().GetErrorReceiver()), 0);
    return owned;
  }
  static std::string OpenText(const char16_t* path) {
    MSystem::SFileInterface* file = MSystem::OpenFile(path, MSystem::openRead);
    // The marker tells a file that cannot be opened from one that is empty.
    if (!file) return "<none>";
    std::string out(file->GetLength(), '\0');
    file->Read(out.data(), static_cast<uint32_t>(out.size()));
    delete file;
    return out;
  }
  // Counts exact matches in the TLS server's log only; the plain server's log is checked
  // separately.
  size_t CountRequests(const std::string& path) const {
    size_t n = 0;
    for (const std::string& r : s_tls->Requests()) n += r == path;
    return n;
  }

  static inline TempDir* s_dir = nullptr;
  static inline ScopedEnv* s_data = nullptr;
  static inline ScopedEnv* s_bundle = nullptr;
  static inline FileServer* s_tls = nullptr;
  static inline FileServer* s_plain = nullptr;
  static inline std::string s_root;
  static inline bool s_up = false;
  TempDir work;
  std::string save;
  // Inserted directly behind the root element's name, so a value has to begin with a space, and it
  // must be set before Load.
  std::string rootAttributes;
  std::vector<std::string> installed;
  RecordingProgress progress;
  uint32_t m_platform = 0;
  MSystem::SInternetSession m_session;
  MSystem::SInternetSession* m_previous = nullptr;
  MSystem::LanguageType m_language = MSystem::LANGUAGE_JAPANESE;
};

TEST_F(DownloadTest, ArchiveIsDescribedFetchedRecordedAndMounted) {
  std::string bytes = MakeArchive({{"hello.txt", "hello"}, {"big.bin", Noise(200000, 1)}});
  std::string url = Publish("main", bytes);
  std::string body = "<archive id=\"main\" path=\"$(SAVE)\\main.arc\" download=\"" + url + "\"/>";
  auto env = Load(body);
  ASSERT_TRUE(env->HasDownloadEntries());
  // The first argument false asks the user before fetching; runs with true go ahead without the
  // question. The result is 0 for success, 1 for failure and 2 when the user declines.
  EXPECT_EQ(env->RunDownloads(false, &progress), 0);
  ASSERT_EQ(progress.shown.size(), 1u);
  // The archive holds a little over 200000 bytes, well under a megabyte, so the question shows
  // 0MB.
  EXPECT_EQ(Narrow(progress.shown[0].c_str()), "Should download 1 files (0MB)");
  // The descriptor comes first because it names the archive's path, CRC and size, and each file is
  // asked for just once.
  EXPECT_EQ(s_tls->Requests(), (std::vector<std::string>{"/main.xml", "/main.arc"}));
  EXPECT_TRUE(ReadFile(save + "/main.arc") == bytes);
  EXPECT_FALSE(env->HasDownloadEntries());
  EXPECT_GE(env->FindMount(u"main"), 0);
  EXPECT_EQ(OpenText(u"hello.txt"), "hello");
  std::string list = ReadFile(save + "/downloaded.xml");
  // These three values are the record that the next run checks the copy against.
  EXPECT_NE(list.find("crc=\"" + HexCrc(bytes) + "\""), std::string::npos) << list;
  EXPECT_NE(list.find("size=\"" + std::to_string(bytes.size()) + "\""), std::string::npos) << list;
  EXPECT_NE(list.find("url=\"" + s_tls->Base() + "/main.arc\""), std::string::npos) << list;

  // A second run finds the copy by its record: nothing is fetched.
  env.reset();
  s_tls->ClearLog();
  progress.shown.clear();
  env = Load(body);
  EXPECT_EQ(env->RunDownloads(false, &progress), 0);
  EXPECT_TRUE(s_tls->Requests().empty());
  EXPECT_TRUE(progress.shown.empty());
  EXPECT_FALSE(env->HasDownloadEntries());
  EXPECT_EQ(OpenText(u"hello.txt"), "hello");
}

TEST_F(DownloadTest, EdgeCases) {
  std::string small = MakeArchive({{"s.txt", Noise(1500 - 200, 2)}});
  std::string smallUrl = Publish("small", small);
  std::string copySource = work.Path() + "/medium/copy.arc";
  // The padding is 3 << 20 = 3145728 bytes, which makes the questions below show 3MB, while the
  // small archive alone shows 0MB.
  std::string copyBytes = MakeArchive({{"c.txt", "copied"}, {"pad.bin", Noise(3 << 20, 3)}});
  WriteFile(copySource, copyBytes);
  struct Case {
    const char* what;
    std::string body;
    int32_t entries;
    std::string prompt;
  } cases[] = {
      {"duplicate ids queue once",
       "<archive id=\"x\" path=\"$(SAVE)\\x.arc\" download=\"" + smallUrl + "\"/>"
       "<archive id=\"x\" path=\"$(SAVE)\\y.arc\" download=\"" + smallUrl + "\"/>",
       1, "Should download 1 files (0MB)"},
      {"download and copy counted together",
       "<archive id=\"x\" path=\"$(SAVE)\\x.arc\" download=\"" + smallUrl + "\"/>"
       "<archive id=\"c\" path=\"$(SAVE)\\c.arc\"><file path=\"" + copySource + "\" crc=\"" + HexCrc(copyBytes) +
           "\" size=\"" + std::to_string(copyBytes.size()) + "\"/></archive>",
       2, "Should download or copy 2 files (3MB)"},
      {"copies alone",
       "<archive id=\"c\" path=\"$(SAVE)\\c.arc\"><file path=\"" + copySource + "\" crc=\"" + HexCrc(copyBytes) +
           "\" size=\"" + std::to_string(copyBytes.size()) + "\"/></archive>",
       1, "Should copy 1 files (3MB)"},
  };
  for (const Case& c : cases) {
    // Without this, lists saved by the case before could influence the next one.
    std::filesystem::remove_all(save);
    progress.shown.clear();
    progress.answer = 1;  // decline: only the prompt is looked at
    auto env = Load(c.body);
    EXPECT_EQ(static_cast<int32_t>(env->GetDownloadList().GetLength()), c.entries) << c.what;
    // 2 is the declined result, distinct from the 1 of a failed run.
    EXPECT_EQ(env->RunDownloads(false, &progress), 2) << c.what;
    ASSERT_EQ(progress.shown.size(), 1u) << c.what;
    EXPECT_EQ(Narrow(progress.shown[0].c_str()), c.prompt) << c.what;
    // Declined: the lists are saved all the same.
    EXPECT_TRUE(std::filesystem::exists(save + "/downloaded.xml")) << c.what;
    EXPECT_FALSE(env->HasDownloadEntries()) << c.what;
  }

  // Without download and file child: mounted at once; a later archive of
  // the same id is not queued.
  WriteFile(work.Path() + "/local.arc", MakeArchive({{"l.txt", "local"}}));
  {
    // The first archive has a plain local path, so it is mounted while the text is being read, and
    // the second, of the same id, finds it there and is dropped.
    auto env = Load("<archive id=\"l\" path=\"" + work.Path() + "/local.arc\" default_dir=\"data\"/>"
                    "<archive id=\"l\" path=\"$(SAVE)\\l.arc\" download=\"" + smallUrl + "\"/>");
    EXPECT_GE(env->FindMount(u"l"), 0);
    EXPECT_FALSE(env->HasDownloadEntries());
    EXPECT_EQ(OpenText(u"l.txt"), "local");
  }

  // A changed CRC in the descriptor: the copy is fetched again and the
  // record follows.
  std::filesystem::remove_all(save);
  progress.answer = 0;
  std::string body = "<archive id=\"x\" path=\"$(SAVE)\\x.arc\" download=\"" + smallUrl + "\" updatable=\"true\"/>";
  // The environment is a temporary and is gone after this statement, so the next run knows the
  // copy only from the files in the save folder.
  EXPECT_EQ(Load(body)->RunDownloads(true, &progress), 0);
  std::string changed = MakeArchive({{"s.txt", "other content"}});
  // Replaces both the archive and its descriptor under the same URL, so the new CRC no longer
  // agrees with the record saved by the first run.
  Publish("small", changed);
  s_tls->ClearLog();
  EXPECT_EQ(Load(body)->RunDownloads(true, &progress), 0);
  EXPECT_EQ(CountRequests("/small.arc"), 1u);
  EXPECT_TRUE(ReadFile(save + "/x.arc") == changed);
  EXPECT_NE(ReadFile(save + "/downloaded.xml").find("crc=\"" + HexCrc(changed) + "\""), std::string::npos);
  Publish("small", small);

  // An enciphered copy: stored enciphered, checked and mounted deciphered.
  std::filesystem::remove_all(save);
  // The CRC and size describe the plain bytes, although the file on disk will hold different ones;
  // the check therefore has to work on the deciphered content.
  std::string encBody = "<archive id=\"e\" path=\"$(SAVE)\\e.arc\" encrypt32=\"true\"><file path=\"" + copySource +
                        "\" crc=\"" + HexCrc(copyBytes) + "\" size=\"" + std::to_string(copyBytes.size()) +
                        "\"/></archive>";
  auto env = Load(encBody);
  EXPECT_EQ(env->RunDownloads(true, &progress), 0);
  std::string stored = ReadFile(save + "/e.arc");
  EXPECT_TRUE(stored != copyBytes);
  EXPECT_GT(stored.size(), 0u);
  EXPECT_EQ(OpenText(u"c.txt"), "copied");
  env.reset();
  progress.shown.clear();
  env = Load(encBody);
  EXPECT_EQ(env->RunDownloads(false, &progress), 0);  // accepted as it is
  EXPECT_TRUE(progress.shown.empty());
  // The second run must leave the stored bytes as they were: a new copy or a second encipherment
  // would be a failure.
  EXPECT_TRUE(ReadFile(save + "/e.arc") == stored);
}

TEST_F(DownloadTest, Failures) {
  std::string bytes = MakeArchive({{"f.txt", Noise(300000, 4)}});
  // A wrong CRC: the file is deleted, the run fails.
  std::string bad = Publish("bad", bytes, "1234");
  auto env = Load("<archive id=\"b\" path=\"$(SAVE)\\b.arc\" download=\"" + bad + "\"/>");
  EXPECT_EQ(env->RunDownloads(true, &progress), 1);
  ASSERT_EQ(progress.shown.size(), 1u);
  EXPECT_EQ(progress.shown[0], u"ファイルのダウンロードが失敗しました");
  EXPECT_FALSE(std::filesystem::exists(save + "/b.arc"));

  // An unwritable destination (its folder is a file).
  std::string good = Publish("good", bytes);
  WriteFile(work.Path() + "/blocked", "x");
  // Maps drive Q: to the work folder, so Q:\blocked\g.arc needs a folder at the place where the
  // plain file "blocked" was just written, and the destination cannot be created.
  ScopedEnv drive("QUILLON_DRIVE_Q", work.Path());
  progress.shown.clear();
  env = Load("<archive id=\"g\" path=\"Q:\\blocked\\g.arc\" download=\"" + good + "\"/>");
  EXPECT_EQ(env->RunDownloads(true, &progress), 1);
  ASSERT_EQ(progress.shown.size(), 1u);
  EXPECT_EQ(progress.shown[0], u"書き出し先ファイルを作成出来ませんでした");

  // A short write.
  progress.shown.clear();
  // Load takes over the new environment, which swaps the destination for a file that stores half
  // of each write.
  env = Load("<archive id=\"s\" path=\"$(SAVE)\\short.arc\" download=\"" + good + "\"/>", new ShortWriteEnvironment);
  EXPECT_EQ(env->RunDownloads(true, &progress), 1);
  ASSERT_EQ(progress.shown.size(), 1u);
  EXPECT_EQ(progress.shown[0], u"ファイルの書き込みに失敗しました");

  // Cancel while fetching: no message, the partial file stays and is
  // fetched again on the next run.
  progress.shown.clear();
  progress.cancelWhileFetching = true;
  std::string body = "<archive id=\"g\" path=\"$(SAVE)\\g.arc\" download=\"" + good + "\"/>";
  env = Load(body);
  EXPECT_EQ(env->RunDownloads(true, &progress), 1);
  EXPECT_TRUE(progress.shown.empty());
  ASSERT_TRUE(std::filesystem::exists(save + "/g.arc"));
  // Shorter than the archive, which shows that the cancel took effect in the middle of the
  // transfer.
  EXPECT_LT(std::filesystem::file_size(save + "/g.arc"), bytes.size());
  // Both flags have to be cleared: canceled does not reset itself, and the next run would see it
  // and stop again.
  progress.cancelWhileFetching = progress.canceled = false;
  s_tls->ClearLog();
  env = Load(body);
  EXPECT_EQ(env->RunDownloads(true, &progress), 0);
  // One request for the whole archive, followed by a byte-for-byte match, shows that the partial
  // file was not accepted as a finished copy.
  EXPECT_EQ(CountRequests("/good.arc"), 1u);
  EXPECT_TRUE(ReadFile(save + "/g.arc") == bytes);
}

TEST_F(DownloadTest, PlainHttpSendsNothingAndTheHelperIsNeverStarted) {
  std::string bytes = MakeArchive({{"p.txt", "p"}});
  // The returned URL is on the TLS server and is not used; the plain server offers the same files,
  // so the test builds its own URL from that server's base.
  Publish("plain", bytes);
  std::string marker = work.Path() + "/helper-ran";
  std::string plainUrl = s_plain->Base() + "/plain.xml";
  // If the command were run, touch would create the marker file, so its absence at the end shows
  // that no helper was started.
  auto env = Load("<update serv_cmd_line=\"touch " + marker + "\"/>"
                  "<archive id=\"p\" path=\"$(SAVE)\\p.arc\" download=\"" + plainUrl + "\"/>");
  EXPECT_EQ(env->RunDownloads(true, &progress), 1);
  ASSERT_EQ(progress.shown.size(), 1u);
  // The two parts fail at different stages: here the descriptor cannot be obtained, while below
  // the archive is named directly and the download itself fails, with another message.
  EXPECT_EQ(progress.shown[0], u"ファイル情報をインターネットから取得出来ませんでした");

  progress.shown.clear();
  env = Load("<update serv_cmd_line=\"touch " + marker + "\"/>"
             "<archive id=\"q\" path=\"$(SAVE)\\q.arc\"><file path=\"" + s_plain->Base() + "/plain.arc\" crc=\"" +
             HexCrc(bytes) + "\" size=\"" + std::to_string(bytes.size()) + "\"/></archive>");
  EXPECT_EQ(env->RunDownloads(true, &progress), 1);
  ASSERT_EQ(progress.shown.size(), 1u);
  EXPECT_EQ(progress.shown[0], u"ファイルのダウンロードが失敗しました");
  EXPECT_TRUE(s_plain->Requests().empty());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

// A relative source that a file mount resolves to plain http is refused
// before any request, like an http URL written out; the same mount over
// https serves it.
TEST_F(DownloadTest, PlainHttpThroughAMountIsRefused) {
  std::string bytes = MakeArchive({{"m.txt", "mounted"}});
  Publish("mounted", bytes);
  for (FileServer* server : {s_plain, s_tls}) {
    const bool tls = server == s_tls;
    SCOPED_TRACE(server->Base());
    progress.shown.clear();
    // Each round uses its own id and file name, so the copy made by one cannot pass for the result
    // of the other.
    std::string id = tls ? "s" : "p";
    // Mounts the server's root folder, so that the relative name mounted.arc in the archive
    // element leads to a URL on that server.
    auto env = Load("<file path=\"" + server->Base() + "/\" id=\"web\"/>"
                    "<archive id=\"" + id + "\" path=\"$(SAVE)\\" + id + ".arc\"><file path=\"mounted.arc\" crc=\"" +
                    HexCrc(bytes) + "\" size=\"" + std::to_string(bytes.size()) + "\"/></archive>");
    EXPECT_EQ(env->RunDownloads(true, &progress), tls ? 0 : 1);
    // In the plain round no file is written, ReadFile gives an empty string, and the comparison is
    // false as expected.
    EXPECT_EQ(ReadFile(save + "/" + id + ".arc") == bytes, tls);
    EXPECT_EQ(progress.shown.size(), tls ? 0u : 1u);
    // Opened directly through the mount, the same holds.
    MSystem::SFileInterface* file = MSystem::OpenFile(u"mounted.arc", MSystem::openRead | MSystem::openHttpsOnly);
    EXPECT_EQ(file != nullptr, tls);
    delete file;
  }
  EXPECT_TRUE(s_plain->Requests().empty());
  // Both come from the TLS round: one from RunDownloads and one from opening the file directly.
  EXPECT_EQ(CountRequests("/mounted.arc"), 2u);
}

// Https only holds however the URL is written and whatever file the first
// one leads to: a scheme in any case, and the pieces of a fragment file
// named by a description that came over https. Nothing is asked of the
// plain server; the same fragment file with its pieces over https reads.
TEST_F(DownloadTest, HttpsOnlyHoldsForEveryWayToPlainHttp) {
  WriteFile(s_root + "/piece.bin", "0123456789");
  // The size of 10 matches the ten digits in piece.bin.
  auto description = [](const std::string& piece) {
    return "<fragments><fragment file=\"" + piece + "\" size=\"10\"/></fragments>";
  };
  std::string plainHost = s_plain->Base().substr(std::string("http://").size());
  WriteFile(s_root + "/frag-tls.xml", description(s_tls->Base() + "/piece.bin"));
  WriteFile(s_root + "/frag-plain.xml", description(s_plain->Base() + "/piece.bin"));
  WriteFile(s_root + "/frag-upper.xml", description("HTTP://" + plainHost + "/piece.bin"));
  // A relative piece takes the scheme of its description, so this one file serves both sides:
  // refused when read over http, accepted over https.
  WriteFile(s_root + "/frag-relative.xml", description("piece.bin"));
  // The first three name the plain server directly, the next two reach it through a description
  // sent over https, and the last two fetch the description itself over http, even where its piece
  // is on https.
  const std::string refused[] = {
      s_plain->Base() + "/piece.bin",
      "HTTP://" + plainHost + "/piece.bin",
      "hTtP://" + plainHost + "/piece.bin",
      "fragments://" + s_tls->Base() + "/frag-plain.xml",
      "fragments://" + s_tls->Base() + "/frag-upper.xml",
      "fragments://" + s_plain->Base() + "/frag-tls.xml",
      "fragments://" + s_plain->Base() + "/frag-relative.xml",
  };
  for (const std::string& url : refused) {
    SCOPED_TRACE(url);
    MSystem::SFileInterface* file =
        MSystem::OpenFile(Wide(url).GetString(), MSystem::openRead | MSystem::openHttpsOnly);
    EXPECT_EQ(file, nullptr);
    // Deleting null does nothing; the call matters only when the expectation above has failed and
    // a file was opened.
    delete file;
  }
  EXPECT_TRUE(s_plain->Requests().empty());
  // The counterpart to the refusals: these show that fragment URLs do work under openHttpsOnly, so
  // the nulls above come from the scheme and not from the format.
  for (const char* name : {"/frag-tls.xml", "/frag-relative.xml"}) {
    SCOPED_TRACE(name);
    const SString url = Wide("fragments://" + s_tls->Base() + name);
    MSystem::SFileInterface* file = MSystem::OpenFile(url.GetString(), MSystem::openRead | MSystem::openHttpsOnly);
    ASSERT_NE(file, nullptr);
    std::string text(10, '\0');
    EXPECT_EQ(file->Read(text.data(), 10), 10u);
    EXPECT_EQ(text, "0123456789");
    delete file;
  }
  EXPECT_TRUE(s_plain->Requests().empty());
}

TEST_F(DownloadTest, DynamicArchiveIsRequestedFetchedMountedAndRemembered) {
  std::string bytes = MakeArchive({{"dyn.txt", "dynamic"}});
  std::string url = Publish("dyn", bytes);
  std::string log = work.Path() + "/install.xml";
  // The file has to exist before the run, since RecordingLog::Load reports success only for an
  // existing path.
  WriteFile(log, "<setup/>");
  rootAttributes = " dynamic_env=\"dynamic.xml\"";
  std::string body = "<install log_file=\"" + log + "\"/>"
                     "<archive id=\"d\" path=\"$(SAVE)\\d.arc\" load_dynamic=\"true\" download=\"" + url + "\"/>";
  auto env = Load(body);
  // load_dynamic keeps the archive out of both the queue and the mounts until it is requested by
  // its id.
  EXPECT_FALSE(env->HasDownloadEntries());
  EXPECT_LT(env->FindMount(u"d"), 0);
  // An id that no archive has is ignored and queues nothing.
  env->RequestDynamicArchive(u"none");
  EXPECT_FALSE(env->HasDownloadEntries());
  env->RequestDynamicArchive(u"d");
  ASSERT_TRUE(env->HasDownloadEntries());
  EXPECT_EQ(env->RunDownloads(true, &progress), 0);
  EXPECT_GE(env->FindMount(u"d"), 0);
  EXPECT_EQ(OpenText(u"dyn.txt"), "dynamic");
  std::string dynamic = ReadFile(save + "/dynamic.xml");
  // The id and the download URL are written to the file named by dynamic_env, inside the save
  // folder.
  EXPECT_NE(dynamic.find("id=\"d\""), std::string::npos) << dynamic;
  EXPECT_NE(dynamic.find("download=\"" + url + "\""), std::string::npos) << dynamic;
  // The path is recorded as the environment text spells it, with $(SAVE) expanded and the
  // backslash kept, and it is listed once.
  EXPECT_EQ(installed, std::vector<std::string>{save + "\\d.arc"});
  env->RequestDynamicArchive(u"d");  // mounted already
  EXPECT_FALSE(env->HasDownloadEntries());
}

}  // namespace
