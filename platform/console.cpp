// Console state: the descriptors in use (standard input and output, or a
// test's pipes), the bytes read but not yet decoded into keys, the bytes of
// the current key not yet handed out, the lead byte of an output character
// split between writes, and the terminal mode saved while calls wait.
// `g_console.lock` guards all of it; a waiting read polls in short steps and
// gives the lock up between them, so no thread holds it for long.
#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <mutex>

#include "platform/codepage_932.h"

namespace platform {

namespace {

// How long the rest of an escape sequence or of a UTF-8 character may take
// to arrive before the bytes so far are taken as they are.
constexpr int64_t kSequenceWaitMs = 100;
// The longest single poll while the lock is held.
constexpr int32_t kPollStepMs = 20;

struct ConsoleState {
  std::mutex lock;
  int inputFd = 0;
  int outputFd = 1;
  bool ended = false;
  std::string raw;                // read, not yet decoded
  int64_t rawSinceMs = 0;         // when raw last grew
  std::deque<uint8_t> keyBytes;   // decoded, not yet handed out
  bool lastWasCarriageReturn = false;
  uint8_t pendingLead = 0;        // output: a lead byte awaiting its trail
  // Terminal mode, saved by the first waiting call and restored by the last.
  std::mutex modeLock;
  int rawDepth = 0;
  bool modeSaved = false;
  termios savedMode{};
  int modeFd = -1;
};

ConsoleState g_console;

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void RestoreModeAtExit() {
  std::lock_guard<std::mutex> hold(g_console.modeLock);
  if (g_console.modeSaved) tcsetattr(g_console.modeFd, TCSANOW, &g_console.savedMode);
  g_console.modeSaved = false;
}

// Non-canonical input without echo for the scope, when input is a terminal.
class RawModeScope {
 public:
  explicit RawModeScope(int fd) {
    std::lock_guard<std::mutex> hold(g_console.modeLock);
    if (g_console.rawDepth++ > 0 || !isatty(fd)) return;
    termios mode;
    if (tcgetattr(fd, &mode) != 0) return;
    static std::once_flag registered;
    std::call_once(registered, [] { atexit(RestoreModeAtExit); });
    g_console.savedMode = mode;
    g_console.modeFd = fd;
    g_console.modeSaved = true;
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &mode);
  }
  ~RawModeScope() {
    std::lock_guard<std::mutex> hold(g_console.modeLock);
    if (--g_console.rawDepth > 0 || !g_console.modeSaved) return;
    tcsetattr(g_console.modeFd, TCSANOW, &g_console.savedMode);
    g_console.modeSaved = false;
  }
};

void PushKey(ConsoleState& s, uint8_t first) { s.keyBytes.push_back(first); }
void PushKey(ConsoleState& s, uint8_t first, uint8_t second) {
  s.keyBytes.push_back(first);
  s.keyBytes.push_back(second);
}

// The Windows code of a cursor key from the final letter of its sequence.
int32_t CursorKeyOfLetter(char letter) {
  switch (letter) {
    case 'A': return 0x48;  // up
    case 'B': return 0x50;  // down
    case 'C': return 0x4D;  // right
    case 'D': return 0x4B;  // left
    case 'H': return 0x47;  // Home
    case 'F': return 0x4F;  // End
    default: return -1;
  }
}

// The key of "ESC [ n ~": a Windows code after 0xE0, or F1-F4 after 0.
void PushTildeKey(ConsoleState& s, int32_t number) {
  static const struct {
    int32_t number;
    uint8_t prefix, code;
  } kKeys[] = {{1, 0xE0, 0x47}, {7, 0xE0, 0x47}, {2, 0xE0, 0x52}, {3, 0xE0, 0x53}, {4, 0xE0, 0x4F},
               {8, 0xE0, 0x4F}, {5, 0xE0, 0x49}, {6, 0xE0, 0x51}, {11, 0, 0x3B},   {12, 0, 0x3C},
               {13, 0, 0x3D},   {14, 0, 0x3E}};
  for (const auto& key : kKeys) {
    if (key.number == number) {
      PushKey(s, key.prefix, key.code);
      return;
    }
  }
  // Other function keys have no code here: the sequence is dropped.
}

// Decodes an escape sequence at the start of raw. Returns the bytes it
// used, 0 when it is still incomplete (and force is off).
size_t DecodeEscape(ConsoleState& s, bool force) {
  const std::string& r = s.raw;
  if (r.size() < 2) {
    if (!force) return 0;
    PushKey(s, 0x1B);
    return 1;
  }
  if (r[1] == 'O') {
    if (r.size() < 3) {
      if (!force) return 0;
      PushKey(s, 0x1B);
      return 1;
    }
    char letter = r[2];
    if (letter >= 'P' && letter <= 'S') {
      PushKey(s, 0, static_cast<uint8_t>(0x3B + (letter - 'P')));
      return 3;
    }
    int32_t code = CursorKeyOfLetter(letter);
    if (code >= 0) {
      PushKey(s, 0xE0, static_cast<uint8_t>(code));
      return 3;
    }
    PushKey(s, 0x1B);
    return 1;
  }
  if (r[1] != '[') {
    PushKey(s, 0x1B);
    return 1;
  }
  // "ESC [" parameters (digits and ';') then a final byte 0x40-0x7E; a
  // sequence longer than any key's is no key.
  int32_t first = 0;
  bool inFirst = true;
  for (size_t i = 2; i < r.size() && i < 16; i++) {
    unsigned char c = static_cast<unsigned char>(r[i]);
    if (c >= '0' && c <= '9') {
      if (inFirst && first < 1000) first = first * 10 + (c - '0');
      continue;
    }
    if (c == ';') {
      inFirst = false;
      continue;
    }
    if (c >= 0x40 && c <= 0x7E) {
      if (c == '~') {
        PushTildeKey(s, first);
      } else {
        int32_t code = CursorKeyOfLetter(static_cast<char>(c));
        if (code >= 0) PushKey(s, 0xE0, static_cast<uint8_t>(code));
      }
      return i + 1;
    }
    // Anything else ends the sequence: the escape stands alone.
    PushKey(s, 0x1B);
    return 1;
  }
  if (!force && r.size() < 16) return 0;
  PushKey(s, 0x1B);
  return 1;
}

// A code point as the Shift-JIS bytes of its key ('?' where the code page
// has no character).
void PushCodePoint(ConsoleState& s, uint32_t codePoint) {
  uint16_t code = codePoint > 0xFFFF ? '?' : ConvertUnicodeToSjis(static_cast<char16_t>(codePoint));
  if (code > 0xFF) PushKey(s, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF));
  else PushKey(s, static_cast<uint8_t>(code));
}

// Decodes one UTF-8 character at the start of raw; 0 while incomplete.
size_t DecodeUtf8(ConsoleState& s, bool force) {
  const std::string& r = s.raw;
  unsigned char lead = static_cast<unsigned char>(r[0]);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  uint32_t codePoint = lead & (0x3F >> (length - 1));
  uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (lead < 0xC2 || lead > 0xF4) {
    PushKey(s, '?');
    return 1;
  }
  for (size_t i = 1; i < length; i++) {
    if (i >= r.size()) {
      if (!force) return 0;
      PushKey(s, '?');
      return i;
    }
    unsigned char c = static_cast<unsigned char>(r[i]);
    if ((c & 0xC0) != 0x80) {
      PushKey(s, '?');
      return i;
    }
    codePoint = codePoint << 6 | (c & 0x3F);
  }
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) codePoint = '?';
  PushCodePoint(s, codePoint);
  return length;
}

// Turns the bytes read into key bytes, as far as they are complete (all of
// them when force is set).
void DecodeKeys(ConsoleState& s, bool force) {
  while (!s.raw.empty() && s.keyBytes.empty()) {
    unsigned char b = static_cast<unsigned char>(s.raw[0]);
    size_t used = 1;
    bool carriageReturn = false;
    if (b == 0x1B) {
      used = DecodeEscape(s, force);
    } else if (b == '\r') {
      PushKey(s, 13);
      carriageReturn = true;
    } else if (b == '\n') {
      if (!s.lastWasCarriageReturn) PushKey(s, 13);
    } else if (b == 0x7F || b == 0x08) {
      PushKey(s, 8);
    } else if (b < 0x80) {
      PushKey(s, b);
    } else {
      used = DecodeUtf8(s, force);
    }
    if (used == 0) return;
    s.lastWasCarriageReturn = carriageReturn;
    s.raw.erase(0, used);
  }
}

// Polls for input for at most ms, then reads what came. Under the lock.
void PollAndRead(ConsoleState& s, int32_t ms) {
  pollfd p{s.inputFd, POLLIN, 0};
  int ready = poll(&p, 1, ms);
  if (ready < 0 && errno == EINTR) return;
  if (ready < 0 || (p.revents & POLLNVAL)) {
    s.ended = true;
    return;
  }
  if (ready == 0) return;
  char buffer[256];
  ssize_t got = read(s.inputFd, buffer, sizeof buffer);
  if (got > 0) {
    s.raw.append(buffer, static_cast<size_t>(got));
    s.rawSinceMs = NowMs();
  } else if (got == 0 || errno != EINTR) {
    s.ended = true;
  }
}

// The next key byte within timeoutMs (negative: no limit); false when none
// came. At end of input the byte is 0.
bool ReadKeyWithin(int32_t timeoutMs, int32_t* key) {
  int inputFd;
  {
    std::lock_guard<std::mutex> hold(g_console.lock);
    inputFd = g_console.inputFd;
  }
  RawModeScope mode(inputFd);
  const int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  bool polled = false;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(g_console.lock);
      ConsoleState& s = g_console;
      bool force = s.ended || (!s.raw.empty() && NowMs() - s.rawSinceMs >= kSequenceWaitMs);
      DecodeKeys(s, force);
      if (!s.keyBytes.empty()) {
        *key = s.keyBytes.front();
        s.keyBytes.pop_front();
        return true;
      }
      if (s.ended && s.raw.empty()) {
        *key = 0;
        return true;
      }
      // Input is looked at once at least, however short the time-out.
      int32_t step = kPollStepMs;
      if (deadline >= 0 && s.raw.empty()) {
        int64_t left = deadline - NowMs();
        if (left <= 0 && polled) return false;
        if (left < step) step = static_cast<int32_t>(left < 0 ? 0 : left);
      }
      PollAndRead(s, step);
      polled = true;
    }
    // Another thread may take the lock between the steps.
    sched_yield();
  }
}

void WriteAll(int fd, const char* bytes, size_t count) {
  // Output nobody reads any more (a closed pipe) is dropped: SIGPIPE is held
  // back on this thread for the write and a signal it raised is taken
  // away, so the process is not ended by it.
  sigset_t pipeSignal, previous, pending;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool broken = false;
  while (count > 0) {
    ssize_t done = write(fd, bytes, count);
    if (done < 0) {
      if (errno == EINTR) continue;
      broken = errno == EPIPE;
      break;
    }
    bytes += done;
    count -= static_cast<size_t>(done);
  }
  if (broken && !wasPending) {
    const timespec none{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void ResetConsole(ConsoleState& s, int inputFd, int outputFd) {
  s.inputFd = inputFd;
  s.outputFd = outputFd;
  s.ended = false;
  s.raw.clear();
  s.keyBytes.clear();
  s.lastWasCarriageReturn = false;
  s.pendingLead = 0;
}

}  // namespace

void ConsoleWrite(const char* bytes, size_t count) {
  if (!bytes || count == 0) return;
  std::lock_guard<std::mutex> hold(g_console.lock);
  ConsoleState& s = g_console;
  std::string out;
  // Converted and written in pieces, so a long text needs no copy of its own.
  constexpr size_t kPiece = 1 << 16;
  out.reserve(kPiece * 3 + 8);
  for (size_t i = 0; i < count; i++) {
    if (out.size() >= kPiece * 3) {
      WriteAll(s.outputFd, out.data(), out.size());
      out.clear();
    }
    uint8_t b = static_cast<uint8_t>(bytes[i]);
    if (s.pendingLead) {
      uint8_t lead = s.pendingLead;
      s.pendingLead = 0;
      // A byte that cannot trail (a control or an ASCII character below
      // '@') is no part of the character: the lead alone becomes '?'.
      if (b >= 0x40 && b != 0x7F && b <= 0xFC) {
        AppendUtf8(out, ConvertSjisToUnicode(static_cast<uint16_t>(lead << 8 | b)));
        continue;
      }
      out.push_back('?');
    }
    if (IsSjisLeadByte(b)) {
      s.pendingLead = b;
    } else if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      AppendUtf8(out, ConvertSjisToUnicode(b));
    }
  }
  WriteAll(s.outputFd, out.data(), out.size());
}

bool ConsoleKeyWaiting(int32_t timeoutMs) {
  int inputFd;
  {
    std::lock_guard<std::mutex> hold(g_console.lock);
    inputFd = g_console.inputFd;
  }
  RawModeScope mode(inputFd);
  const int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(g_console.lock);
      ConsoleState& s = g_console;
      if (!s.keyBytes.empty() || !s.raw.empty() || s.ended) return true;
      int32_t step = kPollStepMs;
      if (deadline >= 0) {
        int64_t left = deadline - NowMs();
        if (left < step) step = static_cast<int32_t>(left < 0 ? 0 : left);
      }
      pollfd p{s.inputFd, POLLIN, 0};
      int ready = poll(&p, 1, step);
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return true;  // a read ends at once
      if (deadline >= 0 && NowMs() >= deadline) return false;
    }
    sched_yield();
  }
}

int32_t ConsoleReadKey() {
  int32_t key = 0;
  ReadKeyWithin(-1, &key);
  return key;
}

bool ConsoleReadKeyWithin(int32_t timeoutMs, int32_t* key) { return ReadKeyWithin(timeoutMs, key); }

bool ConsoleInputEnded() {
  std::lock_guard<std::mutex> hold(g_console.lock);
  return g_console.ended && g_console.raw.empty() && g_console.keyBytes.empty();
}

ConsoleTestPipes::ConsoleTestPipes() {
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0) return;
  if (pipe2(output, O_CLOEXEC) != 0) {
    close(input[0]);
    close(input[1]);
    return;
  }
  m_inputRead = input[0];
  m_inputWrite = input[1];
  m_outputRead = output[0];
  m_outputWrite = output[1];
  std::lock_guard<std::mutex> hold(g_console.lock);
  ResetConsole(g_console, m_inputRead, m_outputWrite);
}

ConsoleTestPipes::~ConsoleTestPipes() {
  {
    std::lock_guard<std::mutex> hold(g_console.lock);
    if (m_inputRead >= 0) ResetConsole(g_console, 0, 1);
  }
  for (int fd : {m_inputRead, m_inputWrite, m_outputRead, m_outputWrite}) {
    if (fd >= 0) close(fd);
  }
}

void ConsoleTestPipes::Feed(const std::string& bytes) {
  if (m_inputWrite >= 0) WriteAll(m_inputWrite, bytes.data(), bytes.size());
}

void ConsoleTestPipes::CloseOutputReader() {
  if (m_outputRead >= 0) close(m_outputRead);
  m_outputRead = -1;
}

void ConsoleTestPipes::CloseInput() {
  if (m_inputWrite >= 0) close(m_inputWrite);
  m_inputWrite = -1;
}

std::string ConsoleTestPipes::TakeOutput() {
  std::string out;
  if (m_outputRead < 0) return out;
  for (;;) {
    pollfd p{m_outputRead, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    char buffer[4096];
    ssize_t got = read(m_outputRead, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

}  // namespace platform
