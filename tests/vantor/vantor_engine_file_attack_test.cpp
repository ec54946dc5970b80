// The include path and the engine opener under hostile input: entries
// outside the BMP, bytes that are no UTF-8, thousands of entries, a huge
// entry, relative and missing folders in front of the real one, and the
// opener replaced from another thread while files open.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vantor/vantor_engine_file.h"
#include "vantor/vantor_source_producer.h"
#include "vantor_test_machine.h"

namespace vantor_engine_file_attack_test {

using Vantor::LString;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::vector<std::u16string> TakeAdded(Vantor::LDirectories& directories, size_t before) {
  std::vector<std::u16string> paths;
  for (size_t i = before; i < directories.m_directories.size(); i++) {
    auto* sub = dynamic_cast<Vantor::LSubDirectory*>(directories.m_directories[i].get());
    paths.push_back(sub ? sub->m_path : u"?");
  }
  directories.m_directories.resize(before);
  return paths;
}

TEST(VantorEngineFileAttack, HostileIncludePathEntries) {
  VantorTest::TestMachine vm;
  Vantor::LDirectories& directories = vm->GetSourceProducer().m_directories;
  const size_t before = directories.m_directories.size();
  std::string many;
  for (int i = 0; i < 3000; i++) many += "d" + std::to_string(i) + ";";
  const std::string huge(1 << 16, 'h');
  struct Case {
    std::string value;
    size_t count;
    std::u16string first;
  } cases[] = {
      {"\xF0\x9F\x98\x80x;\xE3\x81\x82", 2, u"\U0001F600x"},
      {"../rel;./", 2, u"../rel"},
      {many, 3000, u"d0"},
      {huge + ";" + huge, 2, std::u16string(huge.begin(), huge.end())},
      // Shift-JIS bytes (a trail byte equal to '\'): no UTF-8, but no
      // entry is lost or split at the trail byte.
      {"\x83\x5C;b", 2, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 16));
    {
      ScopedEnv env("VANTOR_INCLUDE_PATH", c.value.c_str());
      Vantor::AddIncludeDirectoriesFromEnvironment(vm.Ptr());
    }
    const std::vector<std::u16string> paths = TakeAdded(directories, before);
    ASSERT_EQ(paths.size(), c.count);
    if (!c.first.empty()) {
      EXPECT_EQ(paths[0], c.first);
    }
  }
}

TEST(VantorEngineFileAttack, MissingFoldersInFrontOfTheRealOneAreSkipped) {
  TempDir dir;
  std::ofstream(dir.Path() + "/inc.vt") << "long fromInclude() { return 1; }\n";
  VantorTest::TestMachine vm;
  Vantor::LDirectories& directories = vm->GetSourceProducer().m_directories;
  const size_t before = directories.m_directories.size();
  std::u16string path = u";nosuch;../nosuch;";
  for (int i = 0; i < 1000; i++) path += u"/nonexistent/" + Wide(std::to_string(i)) + u";";
  path += Wide(dir.Path());
  Vantor::AddIncludeDirectories(vm.Ptr(), path.c_str());
  EXPECT_TRUE(vm->GetSourceProducer().LoadSourceFile(u"inc.vt", nullptr));
  EXPECT_FALSE(vm->GetSourceProducer().LoadSourceFile(u"absent.vt", nullptr));
  directories.m_directories.resize(before);
}

// Opens on two threads while a third swaps the opener: every open sees
// one opener or the other, whole.
TEST(VantorEngineFileAttack, AnOpenerSwappedDuringOpens) {
  TempDir dir;
  const std::string file = dir.Path() + "/x.txt";
  std::ofstream(file) << "x";
  const Vantor::FileOpener saved = Vantor::DefaultFileOpener;
  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  auto open = [&] {
    for (int i = 0; i < 300; i++)
      if (Vantor::OpenFile(Wide(file).c_str(), Vantor::modeRead)) opened++;
  };
  std::thread swapper([&] {
    for (int i = 0; !stop; i++) Vantor::DefaultFileOpener = i % 2 ? &Vantor::OpenEngineFile : &Vantor::OpenURLFile;
  });
  std::thread a(open), b(open);
  a.join();
  b.join();
  stop = true;
  swapper.join();
  Vantor::DefaultFileOpener = saved;
  EXPECT_EQ(opened.load(), 600);
}

}  // namespace
