// The console over pipes: Shift-JIS output reaching the terminal side as
// UTF-8, keys decoded from what the terminal sends, waiting with and
// without time limits, and the end of input.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/console.h"

namespace platform_console_test {

class PlatformConsole : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_pipes.IsOpen()); }
  // Every key byte of the input until its end.
  std::vector<int32_t> KeysOf(const std::string& input) {
    m_pipes.Feed(input);
    m_pipes.CloseInput();
    std::vector<int32_t> keys;
    for (int guard = 0; guard < 1000; guard++) {
      int32_t key = platform::ConsoleReadKey();
      if (key == 0 && platform::ConsoleInputEnded()) break;
      keys.push_back(key);
    }
    return keys;
  }
  platform::ConsoleTestPipes m_pipes;
};

TEST_F(PlatformConsole, WritesShiftJisAsUtf8) {
  struct Case {
    std::vector<std::string> writes;
    std::string terminal;
  };
  const Case cases[] = {
      {{"abc"}, "abc"},
      {{""}, ""},
      {{"\x93\xFA\x96\x7B"}, "\xE6\x97\xA5\xE6\x9C\xAC"},            // 日本
      {{"\x93", "\xFA", "x"}, "\xE6\x97\xA5x"},                        // a lead byte waits for its trail
      {{"\xB1"}, "\xEF\xBD\xB1"},                                      // half-width ｱ
      {{"\x83\n"}, "?\n"},                                             // a line end is never a trail byte
      {{"\x1B[31mred\x1B[0m"}, "\x1B[31mred\x1B[0m"},                  // escape sequences pass
  };
  for (const Case& c : cases) {
    for (const std::string& w : c.writes) platform::ConsoleWrite(w.data(), w.size());
    EXPECT_EQ(m_pipes.TakeOutput(), c.terminal) << c.terminal;
  }
}

TEST_F(PlatformConsole, OutputNobodyReadsIsDropped) {
  m_pipes.CloseOutputReader();
  const std::string text(100000, 'x');
  platform::ConsoleWrite(text.data(), text.size());  // neither ends the process nor blocks
  platform::ConsoleWrite("y", 1);
  SUCCEED();
}

TEST_F(PlatformConsole, DecodesKeysAsTheWindowsConsoleGivesThem) {
  struct Case {
    std::string input;
    std::vector<int32_t> keys;
  };
  const Case cases[] = {
      {"ab\n", {'a', 'b', 13}},
      {"\r\n\r", {13, 13}},
      {"\n\n", {13, 13}},
      {"\x7F\x08", {8, 8}},
      {"\x1B[A\x1B[B\x1B[C\x1B[D", {0xE0, 0x48, 0xE0, 0x50, 0xE0, 0x4D, 0xE0, 0x4B}},
      {"\x1B[H\x1B[F\x1BOH\x1BOF", {0xE0, 0x47, 0xE0, 0x4F, 0xE0, 0x47, 0xE0, 0x4F}},
      {"\x1B[1~\x1B[2~\x1B[3~\x1B[4~\x1B[5~\x1B[6~",
       {0xE0, 0x47, 0xE0, 0x52, 0xE0, 0x53, 0xE0, 0x4F, 0xE0, 0x49, 0xE0, 0x51}},
      {"\x1BOP\x1BOQ\x1BOR\x1BOS\x1B[11~\x1B[14~", {0, 0x3B, 0, 0x3C, 0, 0x3D, 0, 0x3E, 0, 0x3B, 0, 0x3E}},
      {"\x1B[1;5A", {0xE0, 0x48}},                         // modifiers are passed over
      {"\x1B[15~x", {'x'}},                                 // keys without a code are dropped
      {"\x1B" "x", {0x1B, 'x'}},                            // Alt+x
      {"\x1B", {0x1B}},                                     // a lone escape at the end
      {"\xE6\x97\xA5\xEF\xBD\xB1", {0x93, 0xFA, 0xB1}},     // 日ｱ in Shift-JIS
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", {'?', '?'}},         // no such characters in the code page
      {"\xFF\xC3(\xE6\x97", {'?', '?', '(', '?'}},           // broken UTF-8
      {"\xC0\x80", {'?', '?'}},                             // an overlong form
  };
  for (const Case& c : cases) {
    platform::ConsoleTestPipes pipes;
    ASSERT_TRUE(pipes.IsOpen());
    pipes.Feed(c.input);
    pipes.CloseInput();
    std::vector<int32_t> keys;
    for (int guard = 0; guard < 100; guard++) {
      int32_t key = platform::ConsoleReadKey();
      if (key == 0 && platform::ConsoleInputEnded()) break;
      keys.push_back(key);
    }
    EXPECT_EQ(keys, c.keys) << testing::PrintToString(c.input);
    // The end of input stays: every further read is 0 at once.
    EXPECT_EQ(platform::ConsoleReadKey(), 0);
    EXPECT_TRUE(platform::ConsoleKeyWaiting(0));
  }
}

TEST_F(PlatformConsole, WaitingIsBoundedByItsTimeOut) {
  EXPECT_FALSE(platform::ConsoleKeyWaiting(0));
  const uint64_t start = platform::TickCount64();
  EXPECT_FALSE(platform::ConsoleKeyWaiting(30));
  int32_t key = -1;
  EXPECT_FALSE(platform::ConsoleReadKeyWithin(30, &key));
  EXPECT_EQ(key, -1);
  EXPECT_GE(platform::TickCount64() - start, 50u);
  m_pipes.Feed("q");
  EXPECT_TRUE(platform::ConsoleKeyWaiting(-1));
  EXPECT_TRUE(platform::ConsoleReadKeyWithin(0, &key));
  EXPECT_EQ(key, 'q');
  EXPECT_FALSE(platform::ConsoleKeyWaiting(0));
  EXPECT_FALSE(platform::ConsoleInputEnded());
}

TEST_F(PlatformConsole, AReadWaitsForTheNextKey) {
  std::thread feeder([this] {
    platform::Sleep(30);
    m_pipes.Feed("z");
  });
  EXPECT_EQ(platform::ConsoleReadKey(), 'z');
  feeder.join();
  // A double-byte key is handed out a byte at a time.
  EXPECT_EQ(KeysOf("\xE3\x82\xBD"), (std::vector<int32_t>{0x83, 0x5C}));
}

TEST_F(PlatformConsole, ThreadsReadEachKeyOnce) {
  std::string input;
  for (int i = 0; i < 2000; i++) input += static_cast<char>('a' + i % 26);
  m_pipes.Feed(input);
  m_pipes.CloseInput();
  std::vector<int32_t> counts[2];
  auto reader = [](std::vector<int32_t>& seen) {
    for (;;) {
      int32_t key = platform::ConsoleReadKey();
      if (key == 0) return;
      seen.push_back(key);
    }
  };
  std::thread a(reader, std::ref(counts[0])), b(reader, std::ref(counts[1]));
  a.join();
  b.join();
  EXPECT_EQ(counts[0].size() + counts[1].size(), input.size());
}

}  // namespace
