// MGLSpriteConsole: a text console in the sprite tree. Output written from
// any thread lands in a bounded list of lines, each rendered glyph by glyph
// into its own ARGB image and wrapped at the sprite's width; while a reader
// waits for input the user types into the last line, and Enter hands the
// typed part, encoded in the console's text encoding, to a byte queue that
// readers drain (FileInterface makes the console a stream).
//
// Invariants (all under the sprite's recursive sync lock):
//  - 0 <= m_inputLine <= line count; the line's mark <= its text length;
//  - each line's boxes cover text[0, laid) in order, one per UTF-16 unit;
//    the line image holds exactly their pictures;
//  - m_inputReady is signalled whenever m_inputQueue holds bytes (it may
//    also be signalled spuriously: readers that find the queue empty wait
//    again);
//  - a line never holds more than kMaxLineUnits units or kMaxLineRows rows:
//    output past either starts a new line.
// m_inputDepth changes atomically, outside the lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_font.h"
#include "common/mirelgl/mgl_image.h"
#include "common/mirelglx/sprite/mgl_sprite.h"
#include "system/s_critical_section.h"
#include "system/s_file_interface.h"
#include "system/s_queue_buffer.h"
#include "system/s_string.h"
#include "system/s_synchronism.h"

namespace MirelGL {

class MGLSpriteConsole : public MGLSprite {
  ZSL_DECLARE_CLASS(MGLSpriteConsole, MGLSprite)
 public:
  class FileInterface;
  struct FileLink;

  // Scroll modes.
  static constexpr uint32_t scrollDrag = 0x1;
  static constexpr uint32_t scrollWheel = 0x2;
  // Asks the window for the on-screen keyboard (Android).
  static constexpr uint64_t kWindowOptionSoftKeyboard = 0x10000;
  // Key events: the second code sits below the modifier bits.
  static constexpr uint64_t kSecondCodeMask = 0xFFFF;
  // A line without LF is cut past these.
  static constexpr int32_t kMaxLineUnits = 16 * 1024;
  static constexpr int32_t kMaxLineRows = 64;
  // Bytes of an incomplete character kept between two byte writes.
  static constexpr uint32_t kMaxTailBytes = 3;

  struct GlyphBox {
    int32_t x = 0, y = 0, w = 0, h = 0;
  };

  struct Line {
    bool needsLayout = true;
    bool crPending = false;
    bool ended = false;
    MGLImage image;
    int32_t x = 0, y = 0;  // the image's offset inside the line's area
    std::u16string text;
    int32_t height = 0;
    int32_t mark = 0;
    std::vector<GlyphBox> boxes;
    // Incremental layout: the pen after the last laid glyph and the union
    // of the glyph pictures so far (right and bottom exclusive).
    int32_t penX = 0, penY = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;
  };

  // An incomplete multibyte character carried from one byte write to the
  // next (per console and per file interface).
  struct ByteTail {
    uint8_t bytes[kMaxTailBytes] = {};
    uint32_t count = 0;
  };

  MGLSpriteConsole();
  MGLSpriteConsole(const MGLSpriteConsole& other);
  MGLSpriteConsole& operator=(const MGLSpriteConsole&) = delete;
  ~MGLSpriteConsole() override;

  MGLObject* Duplicate() override;

  void SetFont(const MGLFontStyle& style, int32_t lineHeight, uint32_t glyphColor);
  void SetSize(int32_t width, int32_t height, int32_t inputViewHeight);
  void SetTextEncoding(int32_t code) { m_textEncoding = code; }
  int32_t GetTextEncoding() const { return m_textEncoding; }
  FileInterface* CreateFileInterface();

  void Write(const char16_t* text);
  // Decodes with the text encoding; an incomplete character at the end
  // waits for the next call. Returns size.
  uint32_t WriteBytes(const void* data, uint32_t size);
  // The same with the caller's carried tail.
  void WriteBytes(const void* data, uint32_t size, ByteTail* tail);
  void Clear();

  // The new nesting depth.
  int32_t BeginInput() { return BeginEndInput(true); }
  int32_t EndInput() { return BeginEndInput(false); }
  int32_t BeginEndInput(bool begin);
  uint32_t ReadInput(void* buffer, uint32_t size);
  // 0 input ready, 4 time-out, 1 other.
  int32_t WaitForInput(int64_t timeoutMs);
  void AddHistory(const char16_t* text);
  void SetHistoryMax(uint32_t n);
  bool TypeText(const char16_t* text);

  // ---- Sprite operations ----
  void UpdateFrame(uint32_t msecElapsed) override;
  void PaintChildren(MGLPaintContextInterface* context, int32_t eye) override;
  bool OnMouseMove(double x, double y, uint64_t flags) override;
  void OnMouseLeave(uint64_t flags) override;
  bool OnMouseWheel(int32_t delta, double x, double y, uint64_t flags) override;
  bool OnLButtonDown(double x, double y, uint64_t flags) override;
  bool OnLButtonUp(double x, double y, uint64_t flags) override;
  bool OnKeyDown(uint64_t vkey, uint64_t flags) override;
  bool OnKeyUp(uint64_t vkey, uint64_t flags) override;
  bool OnChar(uint32_t code) override;
  bool OnStartComposition(MGLSpriteKeyListener::StartComposition* start) override;
  bool OnEndComposition() override;
  bool OnComposition(const MGLSpriteKeyListener::CompositionString* composition) override;

  // ---- Readers for callers and tests (take the lock) ----
  uint32_t GetLineCount();
  std::u16string GetLineText(uint32_t index);
  bool IsLineEnded(uint32_t index);
  int32_t GetLineHeight(uint32_t index);
  int32_t GetInputLine();
  int32_t GetInputCursor();
  int32_t GetScrollY();
  void SetScrollY(int32_t y);
  uint32_t GetHistoryCount();
  std::u16string GetHistoryAt(uint32_t index);
  int32_t GetInputDepth() const { return m_inputDepth.load(); }
  uint32_t GetQueuedBytes();
  // The rendered image of a line and its offset; null when out of range.
  MGLImage* GetLineImage(uint32_t index, int32_t* x, int32_t* y);
  bool GetCharRectInLine(int32_t line, int32_t index, MGLImageRect* rect);
  void SetBlinkInterval(int32_t ms) { m_blinkInterval = ms; }
  void SetCursorColor(uint32_t argb) { m_cursorColor = argb; }
  void SetScrollMode(uint32_t mode) { m_scrollMode = mode; }
  void SetMaxLines(uint32_t n) { m_maxLines = n ? n : 1; }

  // The number of bytes at the end of data that start a character the
  // data does not finish, for the encoding (at most kMaxTailBytes).
  static uint32_t IncompleteTail(int32_t encoding, const uint8_t* data, uint32_t size);

 private:
  friend class FileInterface;

  Line* GetLastLine(int32_t* index);
  Line* GetInputLineLocked();
  bool LayoutLine(Line* line, bool appendOnly, int32_t maxRows);
  void EnsureCursorVisible();
  void ClampScroll();
  int32_t LineTop(uint32_t index) const;
  int32_t TotalHeight() const;
  bool CursorRect(MGLImageRect* rect);
  void PostCursor();
  void PostLine(uint32_t index);
  void ReplaceInput(Line* line, const char16_t* text);
  void RequestSoftKeyboard();
  int32_t ViewWidth();
  int32_t ViewHeight();
  void MakeFont();
  // Users of the file face, counted in under the file link's lock while
  // the link still names the console: the destructor cuts the link, then
  // waits for them to leave.
  void EnterWait() { m_waiters.fetch_add(1); }
  void LeaveWait() { m_waiters.fetch_sub(1); }
  bool IsClosing() const { return m_closing.load(); }

  std::vector<std::unique_ptr<Line>> m_lines;
  MGLFont m_font;
  uint32_t m_fontStyles = 0x10000;
  int32_t m_fontSize = 16;
  MSystem::SString m_fontFaceString;
  uint32_t m_glyphColor = 0xFFFFFFFF;
  int32_t m_lineHeight = 16;
  uint32_t m_maxLines = 256;
  uint32_t m_scrollMode;
  int32_t m_inputViewHeight = 0;
  std::atomic<int32_t> m_inputDepth{0};
  int32_t m_inputLine = 0;
  int32_t m_inputCursor = 0;
  uint32_t m_cursorColor = 0xFFFFFFFF;
  int32_t m_blinkPhase = 0;
  int32_t m_blinkInterval = 1200;
  int32_t m_scrollY = 0;
  bool m_dragging = false, m_dragMoved = false;
  double m_dragStartX = 0, m_dragStartY = 0;
  int32_t m_dragStartScroll = 0;
  std::vector<std::u16string> m_history;
  uint32_t m_historyMax = 31;
  int32_t m_historyPos = -1;
  int32_t m_textEncoding = 1;
  MSystem::SQueueBuffer m_inputQueue;
  MSystem::SSignalEvent m_inputReady;

  ByteTail m_tail;
  std::atomic<int32_t> m_waiters{0};
  std::atomic<bool> m_closing{false};
  int32_t m_width = 0, m_height = 0;
  std::shared_ptr<FileLink> m_fileLink;
};

// What the console and its file faces share: the console, until its
// destructor cuts the link (under `lock`) as its first step.
struct MGLSpriteConsole::FileLink {
  explicit FileLink(MGLSpriteConsole* c) : console(c) {}
  MSystem::SCriticalSection lock;
  MGLSpriteConsole* console;
};

// The console as a pipe-like stream: writes are output, reads block until
// the user has typed a line. Each call counts itself among the console's
// users, so a console deleted on another thread waits for it; once the
// console is gone (or going) the calls give 0.
class MGLSpriteConsole::FileInterface : public MSystem::SFileInterface {
  ZSL_DECLARE_CLASS(FileInterface, MSystem::SFileInterface)
 public:
  explicit FileInterface(std::shared_ptr<FileLink> link);
  ~FileInterface() override;

  uint32_t Read(void* buffer, uint32_t size) override;
  uint32_t Write(const void* data, uint32_t size) override;
  MSystem::SFileInterface* Duplicate() override;
  bool IsSeekable() override { return false; }
  uint64_t GetLength() override { return uint64_t(-1); }
  uint64_t Seek(int64_t, int32_t) override { return uint64_t(-1); }
  uint64_t GetPosition() override { return uint64_t(-1); }
  int32_t SetEndOfFile() override { return 1; }

  // The console, or null once it is gone or going.
  MGLSpriteConsole* GetConsole() const;

 private:
  static constexpr int64_t kLockStepMs = 10;
  MGLSpriteConsole* EnterConsole();
  static bool LockUnlessClosing(MGLSpriteConsole* console, bool* locked);

  std::shared_ptr<FileLink> m_link;
  ByteTail m_tail;
};

}  // namespace MirelGL
