// The text console on standard input and output, in the manner of the old
// console functions: Shift-JIS text written to a UTF-8 terminal, and keys
// read one byte at a time as the Windows console hands them out.
//
// Output: bytes are taken as Shift-JIS and written as UTF-8; a lead byte
// at the end of one write waits for its trail byte in the next.
// Input: UTF-8 is re-encoded to Shift-JIS and given a byte per call; Enter
// (CR, LF or CR LF) is 13, Backspace (DEL or BS) 8; arrows, Home, End, Page
// Up/Down, Insert and Delete are 0xE0 followed by the Windows key code,
// F1-F4 are 0 followed by 0x3B-0x3E. While a call waits on a terminal, the
// terminal is in non-canonical mode without echo; its mode is restored when
// the call returns and at exit.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Writes bytes to standard output.
void ConsoleWrite(const char* bytes, size_t count);

// Whether a key can be read without waiting, waiting up to timeoutMs (0:
// not at all, negative: without limit). True at end of input too, where a
// read returns at once.
bool ConsoleKeyWaiting(int32_t timeoutMs);

// The next byte of a key, waiting for one; 0 at end of input.
int32_t ConsoleReadKey();
// The same waiting at most timeoutMs (negative: without limit); false when
// no key came in that time.
bool ConsoleReadKeyWithin(int32_t timeoutMs, int32_t* key);

// Whether standard input has ended (and every byte of it was read).
bool ConsoleInputEnded();

// Standard input and output replaced by pipes for a test while it lives:
// the test feeds the input side and reads what was written. The console's
// pending bytes are cleared on both changes.
class ConsoleTestPipes {
 public:
  ConsoleTestPipes();
  ~ConsoleTestPipes();
  ConsoleTestPipes(const ConsoleTestPipes&) = delete;
  ConsoleTestPipes& operator=(const ConsoleTestPipes&) = delete;

  bool IsOpen() const { return m_inputRead >= 0 && m_outputWrite >= 0; }
  void Feed(const std::string& bytes);
  // The end of input.
  void CloseInput();
  // Nobody reads the output any more.
  void CloseOutputReader();
  // What the console wrote so far.
  std::string TakeOutput();

 private:
  int m_inputRead = -1, m_inputWrite = -1, m_outputRead = -1, m_outputWrite = -1;
};

}  // namespace platform
