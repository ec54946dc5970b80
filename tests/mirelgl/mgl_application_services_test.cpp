// The application framework's services for the system layer: SHA-256 and
// its HMAC, the machine's identification text, the version list and the
// installation log.
#include <gtest/gtest.h>


#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_setup_file_manager.h"
#include "common/mirelgl/mgl_sha256.h"
#include "common/mirelgl/mgl_std_application.h"
#include "common/mirelgl/mgl_system_services.h"
#include "common/mirelgl/mgl_version_downloader.h"
#include "platform/forked_child.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "system/s_application_services.h"

namespace mgl_application_services_test {

using MirelGL::MGLSha256;
using MirelGL::MGLStdApplication;
using MSystem::SString;

std::string Hex(const uint8_t* bytes, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) snprintf(b, sizeof b, "%02x", bytes[i]), out += b;
  return out;
}

std::string Narrow(const SString& text) {
  std::string out;
  for (const char16_t* p = text.GetString(); p && *p; ++p) out.push_back(static_cast<char>(*p));
  return out;
}

std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Python's hmac over the same id and application text.
std::string PythonMachineText(const std::string& idHex) {
  return Run("python3 -c \"import hmac,hashlib;print(hmac.new(bytes.fromhex('" + idHex + "'),b'" +
             MGLStdApplication::kMachineIDApplication + "',hashlib.sha256).hexdigest())\"");
}

TEST(Sha256Test, StandardVectors) {
  struct Case {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    uint8_t d[32];
    MGLSha256::Digest(c.message.data(), c.message.size(), d);
    EXPECT_EQ(Hex(d, 32), c.digest) << c.message.size();
  }
  // Pieces of every size across the block edges give the same digest.
  std::string text(200, 'q');
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  uint8_t whole[32], pieces[32];
  MGLSha256::Digest(text.data(), text.size(), whole);
  for (size_t step : {1, 3, 55, 63, 64, 65}) {
    MGLSha256 sha;
    for (size_t at = 0; at < text.size(); at += step) sha.Update(text.data() + at, std::min(step, text.size() - at));
    sha.Final(pieces);
    EXPECT_EQ(Hex(pieces, 32), Hex(whole, 32)) << step;
  }
}

TEST(Sha256Test, HmacVectorsOfRfc4231) {
  uint8_t mac[32];
  std::string key1(20, '\x0b'), data1 = "Hi There";
  MGLSha256::Hmac(key1.data(), key1.size(), data1.data(), data1.size(), mac);
  EXPECT_EQ(Hex(mac, 32), "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  std::string key2 = "Jefe", data2 = "what do ya want for nothing?";
  MGLSha256::Hmac(key2.data(), key2.size(), data2.data(), data2.size(), mac);
  EXPECT_EQ(Hex(mac, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  std::string key6(131, '\xaa'), data6 = "Test Using Larger Than Block-Size Key - Hash Key First";
  MGLSha256::Hmac(key6.data(), key6.size(), data6.data(), data6.size(), mac);
  EXPECT_EQ(Hex(mac, 32), "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(MachineIDTest, TextIsPythonsHmacOfTheIdAndNeverTheId) {
  TempDir dir;
  std::string idHex = "00112233445566778899aabbccddeeff";
  std::string idFile = dir.Path() + "/machine-id";
  std::ofstream(idFile) << idHex << "\n";
  SString text;
  ASSERT_TRUE(MGLStdApplication::GetMachineIDFrom(idFile.c_str(), "", text));
  EXPECT_EQ(Narrow(text), PythonMachineText(idHex));
  EXPECT_EQ(Narrow(text).find(idHex), std::string::npos);
  EXPECT_EQ(text.GetTextLength(), 64u);
}

TEST(MachineIDTest, MalformedIdFilesFallBackToAKeptRandomId) {
  TempDir dir;
  std::string folder = dir.Path() + "/state/quillon";
  for (std::string content : {std::string("0011"), std::string(32, 'g'), std::string(33, 'a'),
                              std::string(32, 'a') + "\n\n", std::string()}) {
    std::string idFile = dir.Path() + "/bad-id";
    std::ofstream(idFile, std::ios::trunc) << content;
    uint8_t id[16];
    EXPECT_FALSE(MGLStdApplication::ReadMachineIDFile(idFile.c_str(), id)) << content;
  }
  SString first, second;
  std::string missing = dir.Path() + "/none";
  ASSERT_TRUE(MGLStdApplication::GetMachineIDFrom(missing.c_str(), folder, first));
  std::ifstream kept(folder + "/localmachine.uid");
  std::string keptId;
  kept >> keptId;
  ASSERT_EQ(keptId.size(), 32u);
  EXPECT_EQ(Narrow(first), PythonMachineText(keptId));
  ASSERT_TRUE(MGLStdApplication::GetMachineIDFrom(missing.c_str(), folder, second));
  EXPECT_EQ(Narrow(first), Narrow(second));

  // A folder that cannot be made gives no text.
  std::ofstream(dir.Path() + "/file") << "x";
  EXPECT_FALSE(MGLStdApplication::GetMachineIDFrom(missing.c_str(), dir.Path() + "/file/sub", second));
  EXPECT_EQ(second.GetTextLength(), 0u);
}

TEST(MachineIDTest, TwoProcessesAgree) {
  TempDir state;  // where a machine without an id keeps its own
  ScopedEnv stateHome("XDG_STATE_HOME", state.Path());
  SString mine;
  MGLStdApplication::GetMachineID(mine);
  ASSERT_EQ(mine.GetTextLength(), 64u);
  // The other process writes its text to a file of the temporary folder.
  const std::string theirsPath = state.Path() + "/theirs.txt";
  platform::ForkedChild child([&] {
    SString theirs;
    MGLStdApplication::GetMachineID(theirs);
    std::ofstream(theirsPath) << Narrow(theirs);
    return 0;
  });
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.Wait(), 0);
  std::ifstream in(theirsPath);
  std::string theirs((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(theirs, Narrow(mine));

  std::ifstream idFile("/etc/machine-id");
  std::string raw;
  if (idFile >> raw && raw.size() == 32) {
    EXPECT_EQ(Narrow(mine), PythonMachineText(raw));
    EXPECT_EQ(Narrow(mine).find(raw), std::string::npos);
  }
}

class RecordingEvaluator : public MirelGL::MGLConditionEvaluator {
 public:
  bool Evaluate(const char16_t* expression, int64_t version) override {
    calls.push_back(Narrow(SString(expression)) + "@" + std::to_string(version));
    return Narrow(SString(expression)) == "yes";
  }
  std::vector<std::string> calls;
};

class VersionListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list = dir.Path() + "/versions.xml";
    std::ofstream(list) << "<?xml version=\"1.0\"?>\r\n<versions>\r\n"
                           "<package version=\"3\" display_name=\"A\" condition=\"yes\">"
                           "<file size=\"2147483648\"/><file size=\"2147483648\"/><file size=\"100\"/></package>\r\n"
                           "<package version=\"4\" condition=\"no\"/>\r\n"
                           "<other condition=\"yes\"/>\r\n"
                           "<package display_name=\"B\" description=\"d\" condition=\"yes\"><file/></package>\r\n"
                           "</versions>\r\n";
  }
  void TearDown() override { MirelGL::SetConditionEvaluator(nullptr); }
  TempDir dir;
  std::string list;
};

TEST_F(VersionListTest, CollectsApplyingPackagesInDocumentOrder) {
  MirelGL::MGLVersionDownloader downloader;
  SString url(list.c_str());
  ASSERT_EQ(downloader.Open(url.GetString()), 0);
  EXPECT_EQ(Narrow(downloader.GetFolder()), dir.Path() + "/");
  MirelGL::MGLVersionDownloader::PackageList packages;
  packages.Add(nullptr);
  EXPECT_EQ(downloader.CollectPackages(packages, 7), 0);  // no evaluator yet: nothing applies
  EXPECT_EQ(packages.GetLength(), 0u);

  RecordingEvaluator evaluator;
  MirelGL::SetConditionEvaluator(&evaluator);
  ASSERT_EQ(downloader.CollectPackages(packages, 0x100000000LL), 2);
  EXPECT_EQ(evaluator.calls, (std::vector<std::string>{"yes@4294967296", "no@4294967296", "yes@4294967296"}));

  MirelGL::MGLVersionDownloader::PackageSummary a, b;
  MirelGL::MGLVersionDownloader::GetPackageSummary(a, packages.GetAt(0));
  MirelGL::MGLVersionDownloader::GetPackageSummary(b, packages.GetAt(1));
  EXPECT_EQ(a.version, 3);
  EXPECT_EQ(Narrow(a.displayName), "A");
  EXPECT_EQ(a.files, 3u);
  EXPECT_EQ(a.totalBytes, 0x100000064ull);  // past 4 GiB
  EXPECT_EQ(b.version, 0);                  // no version attribute
  EXPECT_EQ(Narrow(b.description), "d");
  EXPECT_EQ(b.files, 1u);
  EXPECT_EQ(b.totalBytes, 0u);
}

TEST_F(VersionListTest, AMissingListFailsToOpen) {
  MirelGL::MGLVersionDownloader downloader;
  SString url((dir.Path() + "/none.xml").c_str());
  EXPECT_NE(downloader.Open(url.GetString()), 0);
  MirelGL::MGLVersionDownloader::PackageList packages;
  EXPECT_EQ(downloader.CollectPackages(packages, 1), 0);
}

TEST_F(VersionListTest, RegisteredServicesReachTheSystemLayer) {
  ScopedEnv stateHome("XDG_STATE_HOME", dir.Path());
  MSystem::ResetApplicationServices();
  EXPECT_EQ(MSystem::CreateVersionList(), nullptr);
  SString text;
  EXPECT_FALSE(MSystem::GetMachineIDText(text));
  MirelGL::RegisterSystemServices();
  RecordingEvaluator evaluator;
  MirelGL::SetConditionEvaluator(&evaluator);
  MSystem::SVersionListInterface* versions = MSystem::CreateVersionList();
  ASSERT_NE(versions, nullptr);
  SString url(list.c_str());
  ASSERT_EQ(versions->Open(url.GetString()), 0);
  ASSERT_EQ(versions->CollectPackages(1), 2);
  MSystem::SVersionPackageSummary summary;
  ASSERT_TRUE(versions->GetPackageSummary(0, summary));
  EXPECT_EQ(summary.totalBytes, 0x100000064ull);
  EXPECT_FALSE(versions->GetPackageSummary(2, summary));
  delete versions;
  EXPECT_TRUE(MSystem::GetMachineIDText(text));
  EXPECT_EQ(text.GetTextLength(), 64u);
  MSystem::ResetApplicationServices();
}

TEST(SetupFileManagerTest, RecordsEachPathOnceAndWritesBack) {
  TempDir dir;
  std::string log = dir.Path() + "/setup.xml";
  SString path(log.c_str());
  MirelGL::MGLSetupFileManager manager;
  EXPECT_NE(manager.Load(path.GetString()), 0);  // none yet: an empty log
  manager.AddFile(u"C:\\Game\\Data.arc");
  manager.AddFile(u"c:\\game\\DATA.ARC");
  manager.AddFile(u"C:\\Game\\Other.arc");
  manager.AddFile(u"");
  ASSERT_EQ(manager.Save(), 0);

  MirelGL::MGLSetupFileManager again;
  ASSERT_EQ(again.Load(path.GetString()), 0);
  MSystem::SXMLDocument* setup = again.GetDocument().GetChildTag(MSystem::SXMLDocument::tagElement, u"setup");
  ASSERT_NE(setup, nullptr);
  std::vector<std::string> paths;
  for (uint32_t i = 0; i < setup->GetChildCount(); ++i)
    if (SString* p = setup->GetChildAt(i)->GetAttribute(u"path")) paths.push_back(Narrow(*p));
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\Game\\Data.arc", "C:\\Game\\Other.arc"}));
  again.AddFile(u"C:\\GAME\\other.ARC");
  EXPECT_EQ(setup->GetChildCount(), 2u);
}

}  // namespace
