// The console sprite and its file face: output lines, wrapping, line
// input with history, encodings, scrolling, the cursor's paint, blocking
// readers, split multibyte writes and concurrent writers.
#include "common/mirelglx/sprite/mglx_sprite_console.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/mirelgl/mgl_bitmap_font.h"
#include "common/mirelgl/mgl_image_buffer.h"
#include "platform/clock.h"
#include "platform/virtual_keys.h"
#include "system/s_chunk_file.h"
#include "system/s_memory_file.h"
#include "system/s_text_encoding.h"
#include "tests/mirelglx/recording_paint_context.h"

namespace MirelGL {
namespace mglx_sprite_console_test {

using Console = MGLSpriteConsole;

// Gives the expected bytes for a text: the first n of the array, n being the count EncodeText
// returned.
std::vector<uint8_t> Encode(int32_t code, const char16_t* text) {
  MSystem::SArray<unsigned char> bytes;
  const int32_t n = MSystem::EncodeText(bytes, code, text);
  return std::vector<uint8_t>(bytes.GetData(), bytes.GetData() + n);
}

// Takes what is queued now and no more. The request is for exactly the queued number of bytes, and
// with an empty queue nothing is read at all; the final resize follows the count really delivered.
std::vector<uint8_t> Drain(Console& c) {
  std::vector<uint8_t> out(c.GetQueuedBytes());
  if (!out.empty()) out.resize(c.ReadInput(out.data(), uint32_t(out.size())));
  return out;
}

// Waits (bounded) until some thread has asked for input.
bool WaitForReader(Console& c, int32_t depth = 1) {
  // Up to 5000 polls of 1 ms. The input depth counts the requests now running, so a depth of 2
  // waits for two readers at the same time.
  for (int i = 0; i < 5000; ++i) {
    if (c.GetInputDepth() >= depth) return true;
    platform::Sleep(1);
  }
  return false;
}

// The view is 160 pixels high, which is ten rows of the default 16-pixel line; the scroll numbers
// in the tests rest on this.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override { console.SetSize(640, 160, 0); }
  Console console;
};

TEST_F(ConsoleTest, CarriageReturnAndControlCharacters) {
  struct Case {
    const char16_t* text;
    const char16_t* line;
    bool ended;
  };
  // A lone CR moves to the start without erasing: "abc\r" keeps its text until the next character
  // arrives, which then replaces the whole line. Tabs are kept and other control characters
  // dropped. The split literal in the fourth case is needed because a hex escape takes in
  // following hex digits, so \x1b directly before b would be read as one number.
  const Case cases[] = {
      {u"abc\rX", u"X", false},
      {u"abc\rd\n", u"d", true},
      {u"a\r\tx", u"\tx", false},
      {u"a\x01\x1b" u"b", u"ab", false},
      {u"abc\r", u"abc", false},
  };
  for (const Case& c : cases) {
    // A console of its own for each case, so no open line is carried over from the case before.
    Console con;
    con.Write(c.text);
    ASSERT_EQ(con.GetLineCount(), 1u);
    EXPECT_EQ(con.GetLineText(0), c.line);
    EXPECT_EQ(con.IsLineEnded(0), c.ended);
  }
  // A null text is ignored and does not even start a line.
  console.Write(nullptr);
  EXPECT_EQ(console.GetLineCount(), 0u);
}

TEST_F(ConsoleTest, KeepsTheNewestLines) {
  for (int i = 0; i < 300; ++i) console.Write((u"line " + std::u16string(1, u'0' + i % 10) + u"\n").c_str());
  // 300 lines were ended, and without a call to SetMaxLines 256 are kept. The first 44 are gone,
  // so the texts run from digit 4 (44 % 10) to digit 9 (299 % 10).
  EXPECT_EQ(console.GetLineCount(), 256u);
  // 300 ended lines: the oldest kept is line 44.
  EXPECT_EQ(console.GetLineText(0), u"line 4");
  EXPECT_EQ(console.GetLineText(255), u"line 9");
  // The view follows the end: total height - view height.
  EXPECT_EQ(console.GetScrollY(), 256 * 16 - 160);
}

TEST_F(ConsoleTest, WrapAddsRowsAndDrawsGlyphs) {
  Console narrow;
  narrow.SetSize(100, 100, 0);
  narrow.Write(u"0123456789012345678901234567890123456789");
  const int32_t h = narrow.GetLineHeight(0);
  // At least two rows: 40 digits do not fit in 100 pixels, while the 640-pixel console takes the
  // same text in one.
  EXPECT_GE(h, 32);
  EXPECT_EQ(h % 16, 0);
  console.Write(u"0123456789012345678901234567890123456789");
  EXPECT_EQ(console.GetLineHeight(0), 16);
  // The rows after the first start at the left edge.
  MGLImageRect r0, rLast;
  ASSERT_TRUE(narrow.GetCharRectInLine(0, 0, &r0));
  ASSERT_TRUE(narrow.GetCharRectInLine(0, 39, &rLast));
  EXPECT_GT(rLast.y, r0.y);
  // No wrapped row may run past the width of the view, so the right edge of the last digit's box
  // is checked.
  EXPECT_LE(rLast.x + rLast.w, 100);
  // The line image holds visible glyph pixels in the glyph colour.
  int32_t x = 0, y = 0;
  MGLImage* image = console.GetLineImage(0, &x, &y);
  ASSERT_NE(image, nullptr);
  MGLImageBuffer buffer;
  // Holds the image's pixels for reading until the test ends; the loop below depends on it.
  MGLImageBufferLock lock(image, buffer, MGLImageObject::lockRead);
  ASSERT_TRUE(lock.IsLocked());
  EXPECT_GT(buffer.info.width, 100);
  uint32_t opaque = 0;
  for (int32_t yy = 0; yy < buffer.info.height; ++yy)
    for (int32_t xx = 0; xx < buffer.info.width; ++xx)
      if (reinterpret_cast<const uint32_t*>(buffer.pixels + yy * buffer.info.pitchLine)[xx] == 0xFFFFFFFFu) ++opaque;
  // Fully opaque white alone counts, so soft glyph edges are left out. The bound is low, about one
  // solid pixel for each of the 40 digits, which keeps the test independent of the exact font.
  EXPECT_GT(opaque, 40u);
}

// A bitmap font file whose glyphs sit two thousand million pixels left and
// right of the pen: their union is no image, so the line keeps its boxes
// and shows no pictures; a later line in a sound face draws as before.
TEST_F(ConsoleTest, GlyphsPlacedOutsideAnyImageAreNotDrawn) {
  // Appends a 32-bit value with its low byte first. The unsigned type lets the negative offsets
  // below go through as their two's complement bits.
  auto word = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
  };
  // A record is an eight-character id, a 64-bit body length with the low byte first, and the body.
  // The id must have at least eight characters, since that many are copied.
  auto record = [](const char* id, const std::string& body) {
    std::string r(id, 8);
    for (int i = 0; i < 8; ++i) r.push_back(char(uint64_t(body.size()) >> (8 * i)));
    return r + body;
  };
  std::string area;
  const int32_t offsets[] = {-2000000000, 2000000000, 0};
  for (int32_t x : offsets) {  // 'A', 'B', 'C': 4 x 4, advance 5
    // Five words and 16 pixel bytes make 36 bytes for a glyph; the glyph table below relies on
    // that size.
    for (uint32_t v : {5u, uint32_t(x), 0u, 4u, 4u}) word(area, v);
    area.append(16, char(200));
  }
  std::string entry;
  for (uint32_t v : {16u, 0u, 0u, 14u, 2u, 0u, 0u, 16u, 0u, 0u, 0u, 0u, 0u, 8u, 3u}) word(entry, v);
  // A table row is a character code and the byte offset of its glyph in the graphics record: 'A'
  // at 0, 'B' at 36, 'C' at 72.
  for (uint32_t i = 0; i < 3; ++i) {
    word(entry, u'A' + i);
    word(entry, i * 36);
  }
  MSystem::SChunkFile::Header header;
  header.Initialize(1, "bitmap font");
  // The registered loader reads its file as long as the process lives.
  static std::string bytes;
  // Assigned with an explicit length, because the header contains zero bytes that would end a C
  // string. The text is complete before AttachMemory takes its address; appending later could move
  // the buffer.
  bytes.assign(reinterpret_cast<const char*>(header.bytes), sizeof(header.bytes));
  bytes += record("fontentr", entry) + record("fontgrph", area);
  auto* file = new MSystem::SMemoryReferenceFile;
  file->AttachMemory(bytes.data(), uint32_t(bytes.size()));
  auto* loader = new MGLBitmapFontLoader;
  ASSERT_EQ(loader->LoadFont(file), 0);
  MGLFont::RegisterBitmapFont(u"ConsoleFarGlyphs", loader);
  // The stock deletes the loader, and the table the registration made goes
  // too; the tests that use a stock font register it in their set-up.
  struct ClearStock {
    // A destructor runs even when a failed ASSERT returns early, so the registered font cannot
    // leak into later tests.
    ~ClearStock() { MGLFont::ReleaseFontTables(); }
  } clearStock;
  MGLFontStyle style;
  style.nSize = 16;
  style.strFace = u"ConsoleFarGlyphs";
  console.SetFont(style, 16, 0xFFFFFFFF);
  console.Write(u"ABC\n");
  ASSERT_GE(console.GetLineCount(), 1u);
  EXPECT_EQ(console.GetLineText(0), u"ABC");
  MGLImageRect c;
  ASSERT_TRUE(console.GetCharRectInLine(0, 2, &c));
  // Two advances of 5 lie before the third character. The layout goes by the advances, so the
  // far-away pictures of 'A' and 'B' do not move it.
  EXPECT_EQ(c.x, 10);
  int32_t x = 0, y = 0;
  MGLImage* image = console.GetLineImage(0, &x, &y);
  MGLImageInfo info;
  // Either there is no image or there is one without valid information; both mean that the line
  // shows nothing.
  EXPECT_TRUE(image == nullptr || image->GetImageInfo(&info) != 0);
  console.Write(u"CC");
  image = console.GetLineImage(1, &x, &y);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->GetImageInfo(&info), 0);
  // Two glyphs 4 pixels wide with an advance of 5 cover 5 + 4 = 9 pixels, so the bad line before
  // has not disturbed this one.
  EXPECT_EQ(info.width, 9);
}

TEST_F(ConsoleTest, AppendedOutputMatchesAWholeLayout) {
  // The same text written in pieces and at once gives the same boxes.
  Console whole, pieces;
  whole.SetSize(120, 100, 0);
  pieces.SetSize(120, 100, 0);
  const std::u16string text = u"The quick brown fox 日本語 jumps";
  whole.Write(text.c_str());
  // Each piece is one UTF-16 unit. The text has no surrogate pairs, so no character is cut in
  // half.
  for (char16_t ch : text) pieces.Write(std::u16string(1, ch).c_str());
  ASSERT_EQ(pieces.GetLineCount(), 1u);
  EXPECT_EQ(whole.GetLineHeight(0), pieces.GetLineHeight(0));
  // The index runs to the text's length inclusive: the box one past the last character is where
  // the cursor stands, and it has to agree too.
  for (int32_t i = 0; i <= int32_t(text.size()); ++i) {
    MGLImageRect a, b;
    ASSERT_TRUE(whole.GetCharRectInLine(0, i, &a));
    ASSERT_TRUE(pieces.GetCharRectInLine(0, i, &b));
    EXPECT_EQ(a.x, b.x) << i;
    EXPECT_EQ(a.y, b.y) << i;
  }
}

TEST_F(ConsoleTest, TypedLineIsQueuedAndSignalled) {
  console.Write(u"> ");
  EXPECT_FALSE(console.TypeText(u"x"));  // no input running
  // Returns the new depth, so 1 means that this is the one running request. Before it, typed text
  // is refused.
  EXPECT_EQ(console.BeginInput(), 1);
  // 4 means timed out: nothing has been queued yet. A zero timeout makes this a plain query.
  EXPECT_EQ(console.WaitForInput(0), 4);
  EXPECT_TRUE(console.OnChar(u'l'));
  EXPECT_TRUE(console.OnChar(u's'));
  EXPECT_TRUE(console.OnChar(0x07));  // swallowed
  EXPECT_EQ(console.GetLineText(0), u"> ls");
  EXPECT_TRUE(console.OnChar(u'\r'));
  EXPECT_EQ(console.WaitForInput(0), 0);
  // The Enter is queued as LF, not CR, and the prompt "> " in front of the input is output and so
  // not part of the bytes.
  EXPECT_EQ(Drain(console), (std::vector<uint8_t>{'l', 's', '\n'}));
  EXPECT_EQ(console.WaitForInput(0), 4);  // the empty queue reset the event
  EXPECT_TRUE(console.IsLineEnded(0));
  EXPECT_EQ(console.GetInputLine(), 1);
  EXPECT_EQ(console.GetInputCursor(), 0);
  // Two lines in one text; CR LF counts once.
  EXPECT_TRUE(console.TypeText(u"a\r\nb\n"));
  EXPECT_EQ(Drain(console), (std::vector<uint8_t>{'a', '\n', 'b', '\n'}));
  // The depth falls back to 0, which closes the one BeginInput above.
  EXPECT_EQ(console.EndInput(), 0);
}

TEST_F(ConsoleTest, EditingKeysStayInsideTheInputPart) {
  console.Write(u"out");
  console.BeginInput();
  // The key is taken although there is nothing to erase: the input part begins behind "out", and
  // output in front of it cannot be edited.
  EXPECT_TRUE(console.OnKeyDown(platform::VK_BACK, 0));
  EXPECT_EQ(console.GetLineText(0), u"out");
  console.TypeText(u"abc");
  // From "outabc" the cursor steps back between b and c. Backspace then removes b, giving "outac",
  // and Delete removes c behind the cursor, giving "outa".
  EXPECT_TRUE(console.OnKeyDown(platform::VK_LEFT, 0));
  EXPECT_TRUE(console.OnKeyDown(platform::VK_BACK, 0));
  EXPECT_EQ(console.GetLineText(0), u"outac");
  EXPECT_TRUE(console.OnKeyDown(platform::VK_DELETE, 0));
  EXPECT_EQ(console.GetLineText(0), u"outa");
  // More presses than there are characters: the cursor goes from 4 to 3, the length of "out", and
  // stays there.
  for (int i = 0; i < 5; ++i) console.OnKeyDown(platform::VK_LEFT, 0);
  EXPECT_EQ(console.GetInputCursor(), 3);  // stops at the mark
  console.TypeText(u"X");
  EXPECT_EQ(console.GetLineText(0), u"outXa");
  // Again more presses than needed: the cursor stops behind the last character of "outXa".
  for (int i = 0; i < 5; ++i) console.OnKeyDown(platform::VK_RIGHT, 0);
  EXPECT_EQ(console.GetInputCursor(), 5);
  // A key with a second code is not the console's.
  EXPECT_FALSE(console.OnKeyDown(platform::VK_BACK, 1));
  EXPECT_FALSE(console.OnKeyDown('Q', 0));
  // Releases are answered like presses: taken for a key the console uses, passed on for the rest.
  EXPECT_TRUE(console.OnKeyUp(platform::VK_LEFT, 0));
  EXPECT_FALSE(console.OnKeyUp('Q', 0));
  console.EndInput();
}

TEST_F(ConsoleTest, HistoryRecall) {
  console.AddHistory(u"older");
  console.AddHistory(u"newer");
  console.Write(u"$ ");
  console.BeginInput();
  // The first press recalls the newest entry and further ones go back in time. At the oldest the
  // recall stays where it is instead of starting over.
  console.OnKeyDown(platform::VK_UP, 0);
  EXPECT_EQ(console.GetLineText(0), u"$ newer");
  console.OnKeyDown(platform::VK_UP, 0);
  EXPECT_EQ(console.GetLineText(0), u"$ older");
  console.OnKeyDown(platform::VK_UP, 0);
  EXPECT_EQ(console.GetLineText(0), u"$ older");
  console.OnKeyDown(platform::VK_DOWN, 0);
  EXPECT_EQ(console.GetLineText(0), u"$ newer");
  // Going past the newest entry leaves it in place and does not empty the input.
  console.OnKeyDown(platform::VK_DOWN, 0);
  EXPECT_EQ(console.GetLineText(0), u"$ newer");
  // A recalled entry puts the cursor at its end: 2 units of prompt plus 5 of "newer".
  EXPECT_EQ(console.GetInputCursor(), 7);
  console.EndInput();

  // A repeated entry moves to the front; the maximum drops the oldest.
  console.AddHistory(u"older");
  EXPECT_EQ(console.GetHistoryAt(0), u"older");
  EXPECT_EQ(console.GetHistoryCount(), 2u);
  // Lowering the maximum cuts the stored history at once, not at the next entry.
  console.SetHistoryMax(1);
  EXPECT_EQ(console.GetHistoryCount(), 1u);
  console.AddHistory(u"third");
  EXPECT_EQ(console.GetHistoryCount(), 1u);
  EXPECT_EQ(console.GetHistoryAt(0), u"third");
}

TEST_F(ConsoleTest, WheelAndDragScroll) {
  for (int i = 0; i < 40; ++i) console.Write(u"x\n");
  console.SetScrollY(160);
  console.OnMouseWheel(120, 1, 1, 0);
  // One wheel step of 120 moves the view 7 pixels towards the start, and the opposite step returns
  // it exactly.
  EXPECT_EQ(console.GetScrollY(), 160 - 7);
  console.OnMouseWheel(-120, 1, 1, 0);
  EXPECT_EQ(console.GetScrollY(), 160);
  // Positions outside the range are brought to the nearest end and not refused.
  console.SetScrollY(-5);
  EXPECT_EQ(console.GetScrollY(), 0);
  console.SetScrollY(1 << 20);
  EXPECT_EQ(console.GetScrollY(), 39 * 16);  // the top of the last line
  // Drag scrolling is off by default here and on by mode.
  EXPECT_FALSE(console.OnLButtonDown(5, 50, 0));
  console.SetScrollMode(Console::scrollDrag);
  console.SetScrollY(100);
  EXPECT_TRUE(console.OnLButtonDown(5, 50, 0));
  // The content follows the pointer: from y = 50 to 70.4 is 20 whole pixels down, so the scroll
  // position drops from 100 to 80.
  EXPECT_TRUE(console.OnMouseMove(5, 70.4, 0));
  EXPECT_EQ(console.GetScrollY(), 80);
  EXPECT_FALSE(console.OnLButtonUp(5, 70, 0));
}

TEST_F(ConsoleTest, EncodingsThroughEnter) {
  for (int32_t code : {0, 1, 2, 3, 4}) {
    Console c;
    c.SetTextEncoding(code);
    c.BeginInput();
    c.TypeText(u"日本語 ok\r");
    // Enter is encoded like the rest of the text, so the expected bytes are made by encoding the
    // text and its LF together.
    EXPECT_EQ(Drain(c), Encode(code, u"日本語 ok\n")) << code;
    c.EndInput();
  }
}

TEST_F(ConsoleTest, CompositionResultAndRequest) {
  console.BeginInput();
  MGLSpriteKeyListener::CompositionString result;
  // The finished text of an input method goes into the input line as if typed.
  result.strComposition.SetString(u"あ");
  EXPECT_TRUE(console.OnComposition(&result));
  EXPECT_EQ(console.GetLineText(0), u"あ");
  MGLSpriteKeyListener::StartComposition start;
  EXPECT_TRUE(console.OnStartComposition(&start));
  EXPECT_EQ(start.nFlags, 7u);
  // The request carries the console's font, so the composition can be shown in the style of the
  // text around it; the area is the whole view.
  EXPECT_EQ(start.fsFontStyle.nSize, 16);
  EXPECT_EQ(std::u16string(start.fsFontStyle.strFace), u"FixedDefault");
  EXPECT_EQ(start.rctArea.w, 640);
  EXPECT_EQ(start.rctArea.h, 160);
  MGLImageRect cursor;
  ASSERT_TRUE(console.GetCharRectInLine(0, 1, &cursor));
  // The composition starts at the cursor, which stands behind the one character entered above.
  EXPECT_EQ(start.ptStart.x, cursor.x);
  console.EndInput();
}

TEST_F(ConsoleTest, CursorPaintFades) {
  console.Write(u"ab");
  console.SetCursorColor(0xFF8040C0);
  struct Case {
    int32_t interval, elapsed;
    uint32_t argb;
  };
  // The phase b is elapsed * 512 / interval, and its second half is mirrored: 300 gives 128, and
  // 900 gives 384, which becomes 512 - 384 = 128. All four channels are scaled by b / 256, so 0xFF
  // turns into 0x7F, 0x80 into 0x40, 0x40 into 0x20 and 0xC0 into 0x60.
  const Case cases[] = {
      {0, 0, 0xFF8040C0},     // no fading: full colour
      {1200, 300, 0x7F402060},  // b = 128: half
      {1200, 900, 0x7F402060},  // b = 384 -> 128
      {1200, 0, 0x00000000},
  };
  for (const Case& c : cases) {
    Console con;
    con.SetSize(100, 50, 0);
    con.Write(u"ab");
    con.SetCursorColor(0xFF8040C0);
    con.SetBlinkInterval(c.interval);
    con.UpdateFrame(uint32_t(c.elapsed));
    test::RecordingPaintContext ctx;
    con.PaintChildren(&ctx, 0);
    const auto fills = ctx.Of(test::RecordingKinds::kFillRect);
    // The cursor's rectangle is the one fill, and it is issued even when its colour has faded to
    // zero. The single draw checked below is the line's text.
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].argb, c.argb) << c.interval << " " << c.elapsed;
    EXPECT_EQ(fills[0].w, 2);
    EXPECT_EQ(ctx.Of(test::RecordingKinds::kDraw).size(), 1u);
  }
}

TEST_F(ConsoleTest, CopyTakesSettingsNotContent) {
  MGLFontStyle style;
  style.nSize = 20;
  style.strFace = u"IPAGothic";
  console.SetFont(style, 24, 0xFF00FF00);
  console.SetTextEncoding(0);
  console.AddHistory(u"h");
  console.Write(u"text\n");
  std::unique_ptr<MGLObject> copy(console.Duplicate());
  auto* c = static_cast<Console*>(copy.get());
  // The lines and the history stay behind; the encoding and the font with its line height go
  // along, as the 24-pixel line below shows.
  EXPECT_EQ(c->GetLineCount(), 0u);
  EXPECT_EQ(c->GetHistoryCount(), 0u);
  EXPECT_EQ(c->GetTextEncoding(), 0);
  c->Write(u"x");
  EXPECT_EQ(c->GetLineHeight(0), 24);
}

// --- File face ----------------------------------------------------------------------

TEST_F(ConsoleTest, FileFaceIsAPipe) {
  std::unique_ptr<Console::FileInterface> file(console.CreateFileInterface());
  EXPECT_FALSE(file->IsSeekable());
  EXPECT_EQ(file->GetLength(), uint64_t(-1));
  // Seeking and asking for a position both give -1, just as the length does, so a caller cannot
  // mistake the console for a file with a position.
  EXPECT_EQ(file->Seek(0, 0), uint64_t(-1));
  EXPECT_EQ(file->GetPosition(), uint64_t(-1));
  EXPECT_EQ(file->SetEndOfFile(), 1);
  const std::vector<uint8_t> utf8 = Encode(1, u"日本語テキスト\n");
  EXPECT_EQ(file->Write(utf8.data(), uint32_t(utf8.size())), utf8.size());
  EXPECT_EQ(console.GetLineText(0), u"日本語テキスト");
  std::unique_ptr<MSystem::SFileInterface> dup(file->Duplicate());
  EXPECT_EQ(dup->Write("ok", 2), 2u);
  EXPECT_EQ(console.GetLineText(1), u"ok");
}

TEST(ConsoleFile, ShortReadsLeaveTheRestQueued) {
  Console console;
  std::unique_ptr<Console::FileInterface> file(console.CreateFileInterface());
  char first[4] = {};
  uint32_t got = 0;
  // Nothing is queued yet, so the read starts an input request and blocks. That is why it needs a
  // thread of its own.
  std::thread reader([&] { got = file->Read(first, sizeof first); });
  ASSERT_TRUE(WaitForReader(console));
  // Ten digits and the LF are 11 bytes. The reader takes 4, and 7 remain for the next call.
  console.TypeText(u"0123456789\r");
  reader.join();
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(first, 4), "0123");
  // The finished read has closed its request, and the remainder is served from the queue without
  // opening another.
  EXPECT_EQ(console.GetInputDepth(), 0);
  char rest[32] = {};
  EXPECT_EQ(file->Read(rest, sizeof rest), 7u);  // at once, no new request
  EXPECT_EQ(std::string(rest, 7), "456789\n");
}

TEST(ConsoleFile, DeadConsoleGivesZero) {
  auto* console = new Console;
  std::unique_ptr<Console::FileInterface> file(console->CreateFileInterface());
  // The file interface outlives its console on purpose. From here on it reads and writes nothing,
  // and a duplicate made now is just as empty.
  delete console;
  char buffer[8];
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(file->Write("abc", 3), 0u);
  std::unique_ptr<MSystem::SFileInterface> dup(file->Duplicate());
  EXPECT_EQ(dup->Write("abc", 3), 0u);
}

TEST(ConsoleFile, ASpriteWithoutASyncLockIsWrittenAndReadUnlocked) {
  Console console;
  console.SetSyncLock(nullptr);
  std::unique_ptr<Console::FileInterface> file(console.CreateFileInterface());
  EXPECT_EQ(file->Write("ab\n", 3), 3u);
  EXPECT_EQ(console.GetLineText(0), u"ab");
  // Without a lock the caller keeps to one thread: a typed line is queued
  // first, so the read takes it at once.
  ASSERT_EQ(console.BeginInput(), 1);
  ASSERT_TRUE(console.TypeText(u"x\r"));
  char line[8] = {};
  const uint32_t got = file->Read(line, sizeof line);
  // Built from the returned count, since the buffer's content is bytes with a length and not a C
  // string.
  EXPECT_EQ(std::string(line, got), "x\n");
  EXPECT_EQ(console.EndInput(), 0);
}

TEST(ConsoleFile, DeletionWakesABlockedReader) {
  auto* console = new Console;
  std::unique_ptr<Console::FileInterface> file(console->CreateFileInterface());
  // Starts at 99 so that the 0 checked below must have come from the read.
  uint32_t got = 99;
  std::thread reader([&] {
    char buffer[8];
    got = file->Read(buffer, sizeof buffer);
  });
  // The reader must really be waiting before the delete; otherwise the test would show no more
  // than a read on a dead console.
  ASSERT_TRUE(WaitForReader(*console));
  delete console;
  reader.join();
  EXPECT_EQ(got, 0u);
}

// One thread deletes the console while eight write through their file faces
// and now and then read (blocking until the deletion wakes them). Every call
// either lands in the living console or gives 0; none touches it after the
// delete, whoever holds the shared sprite lock.
TEST(ConsoleFile, DeletionWhileEightThreadsReadAndWrite) {
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    auto* console = new Console;
    console->SetSize(320, 120, 0);
    std::vector<std::unique_ptr<Console::FileInterface>> files;
    // All the interfaces are made before the threads start, and the vector is not changed
    // afterwards, so the threads can index it without a lock.
    for (int t = 0; t < 8; ++t) files.emplace_back(console->CreateFileInterface());
    std::atomic<int> writes{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] {
        while (!go.load()) platform::Sleep(0);
        Console::FileInterface& file = *files[size_t(t)];
        // The loop has no limit of its own: it ends when a write gives 0, that is, after the
        // console is deleted.
        for (int i = 0;; ++i) {
          const std::string line = "t" + std::to_string(t) + " line " + std::to_string(i) + "\n";
          if (file.Write(line.data(), uint32_t(line.size())) == 0) break;
          ++writes;
          // The thread number shifts the reads apart: thread 0 first reads after its 50th write
          // and thread 7 after its 43rd. Nobody types, so a thread that reads stays blocked until
          // the deletion. As 43 is above the 40 writes waited for below, a single running thread
          // is enough to get there.
          if ((i + t) % 50 == 49) {
            char buffer[8];
            file.Read(buffer, sizeof buffer);  // 0 once the deletion woke it
          }
        }
      });
    go = true;
    while (writes.load() < 40) platform::Sleep(1);
    if (round % 2) console->LockSync(-1);  // the deleter holds the shared sprite lock
    // The lock's address is taken before the delete, because the console cannot be asked for it
    // afterwards. The hold taken in the odd rounds is given back through this pointer.
    MSystem::SSharableMutex* held = round % 2 ? console->GetSyncLock() : nullptr;
    delete console;
    if (held) held->Release();
    for (auto& t : threads) t.join();
    for (auto& file : files) {
      EXPECT_EQ(file->GetConsole(), nullptr);
      EXPECT_EQ(file->Write("x", 1), 0u);
    }
  }
}

// --- Faults -------------------------------------------------------------------------

TEST(ConsoleFaults, TwoReadersNeverSeeEndOfFile) {
  Console console;
  std::unique_ptr<Console::FileInterface> a(console.CreateFileInterface());
  std::unique_ptr<Console::FileInterface> b(console.CreateFileInterface());
  std::atomic<int> done{0};
  uint32_t gotA = 0, gotB = 0;
  std::thread ta([&] {
    char buffer[64];
    gotA = a->Read(buffer, sizeof buffer);
    ++done;
  });
  std::thread tb([&] {
    char buffer[64];
    gotB = b->Read(buffer, sizeof buffer);
    ++done;
  });
  // Both reads must be running before the first line is typed, or the late one could be served
  // without ever competing.
  ASSERT_TRUE(WaitForReader(console, 2));
  console.TypeText(u"abc\r");
  for (int i = 0; i < 5000 && done.load() == 0; ++i) platform::Sleep(1);
  // Gives the second reader time to return wrongly, in case the wake-up without data were taken
  // for the end of the file.
  platform::Sleep(20);
  EXPECT_EQ(done.load(), 1);  // the other one waits again instead of reading 0
  console.TypeText(u"de\r");
  ta.join();
  tb.join();
  // "abc\n" is 4 bytes and "de\n" is 3. Either reader may get the first line, but a line goes
  // whole to one of them.
  EXPECT_EQ(gotA + gotB, 7u);
  EXPECT_TRUE((gotA == 4 && gotB == 3) || (gotA == 3 && gotB == 4));
}

TEST(ConsoleFaults, CharactersSplitBetweenWrites) {
  const char16_t* text = u"日本語のテキスト、ｶﾅとABC";
  const char16_t* wide = u"日本語😀テキスト";
  for (int32_t code : {0, 1, 3, 4}) {
    // The text with the emoji, a surrogate pair in UTF-16, is used for two of the encodings; the
    // others get the one with half-width kana and ASCII.
    const char16_t* t = code == 4 || code == 1 ? wide : text;
    const std::vector<uint8_t> bytes = Encode(code, t);
    // The cut goes through every byte position, both ends included, so a first or second write of
    // length zero is covered as well.
    for (size_t k = 0; k <= bytes.size(); ++k) {
      Console console;
      console.SetTextEncoding(code);
      console.WriteBytes(bytes.data(), uint32_t(k));
      console.WriteBytes(bytes.data() + k, uint32_t(bytes.size() - k));
      ASSERT_EQ(console.GetLineText(0), t) << code << " at " << k;
      // The same through a file interface, with its own tail.
      Console viaFile;
      viaFile.SetTextEncoding(code);
      std::unique_ptr<Console::FileInterface> file(viaFile.CreateFileInterface());
      file->Write(bytes.data(), uint32_t(k));
      file->Write(bytes.data() + k, uint32_t(bytes.size() - k));
      ASSERT_EQ(viaFile.GetLineText(0), t) << code << " at " << k;
    }
  }
  // The result is the number of bytes at the end that begin an unfinished character: two of a
  // three-byte sequence here, then none once the third byte is there, then a lone lead byte. In
  // the two-byte encoding at the end it is an odd byte, or a high surrogate still waiting for its
  // partner.
  EXPECT_EQ(Console::IncompleteTail(1, reinterpret_cast<const uint8_t*>("a\xE3\x81"), 3), 2u);
  EXPECT_EQ(Console::IncompleteTail(1, reinterpret_cast<const uint8_t*>("a\xE3\x81\x82"), 4), 0u);
  EXPECT_EQ(Console::IncompleteTail(0, reinterpret_cast<const uint8_t*>("\x93\xfa\x96"), 3), 1u);
  EXPECT_EQ(Console::IncompleteTail(4, reinterpret_cast<const uint8_t*>("a\0\x3d"), 3), 1u);
  EXPECT_EQ(Console::IncompleteTail(4, reinterpret_cast<const uint8_t*>("\x3d\xd8"), 2), 2u);
}

TEST(ConsoleFaults, ReaderHoldingTheGlobalLockLetsTheUIThreadType) {
  Console console;
  ASSERT_EQ(console.GetSyncLock(), MSystem::g_mutexGlobal);
  std::unique_ptr<Console::FileInterface> file(console.CreateFileInterface());
  uint32_t got = 0;
  int32_t heldAfter = 0;
  std::thread reader([&] {
    // The reader enters Read with the lock held. Read must let go of it while waiting, or TypeText
    // on the main thread would wait for the reader and the reader for the typed text.
    ASSERT_EQ(console.LockSync(-1), 0);
    char buffer[16];
    got = file->Read(buffer, sizeof buffer);
    heldAfter = console.GetSyncLockCount();
    console.UnlockSync();
  });
  ASSERT_TRUE(WaitForReader(console));
  EXPECT_TRUE(console.TypeText(u"go\r"));  // takes the lock the reader held
  reader.join();
  EXPECT_EQ(got, 3u);
  // The hold is back when Read returns, so the reader's own UnlockSync still has something to
  // release.
  EXPECT_EQ(heldAfter, 1);
}

TEST(ConsoleFaults, EndlessLineIsCut) {
  Console console;
  console.SetSize(640, 480, 0);
  console.SetMaxLines(8);
  // 1 M units without LF, mostly blanks so that few glyphs are drawn.
  std::u16string text(1 << 20, u' ');
  // An x at every 97th unit breaks the uniform blanks, so a lost or doubled piece between two
  // lines would shift the pattern and show in the comparison below.
  for (size_t i = 0; i < text.size(); i += 97) text[i] = u'x';
  console.Write(text.c_str());
  ASSERT_EQ(console.GetLineCount(), 8u);
  std::u16string kept;
  for (uint32_t i = 0; i < console.GetLineCount(); ++i) {
    EXPECT_LE(console.GetLineText(i).size(), size_t(Console::kMaxLineUnits));
    EXPECT_LE(console.GetLineHeight(i), Console::kMaxLineRows * 16);
    // With wrapping on, the row limit is what cuts the lines here: all but the last must be filled
    // to the full number of rows.
    if (i + 1 < console.GetLineCount()) { EXPECT_EQ(console.GetLineHeight(i), Console::kMaxLineRows * 16); }
    kept += console.GetLineText(i);
  }
  // Nothing is lost between the cut lines.
  EXPECT_EQ(kept, text.substr(text.size() - kept.size()));
  // A line of 20 K units without wrapping is cut by its length.
  Console wide;
  wide.Write(std::u16string(20000, u' ').c_str());
  ASSERT_EQ(wide.GetLineCount(), 2u);
  EXPECT_EQ(wide.GetLineText(0).size(), size_t(Console::kMaxLineUnits));
  // The second line takes exactly what the first could not hold, so the cut drops no unit.
  EXPECT_EQ(wide.GetLineText(1).size(), 20000u - Console::kMaxLineUnits);
}

TEST(ConsoleFaults, ConcurrentWriters) {
  Console console;
  console.SetSize(640, 480, 0);
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t)
    writers.emplace_back([&console, t] {
      std::unique_ptr<Console::FileInterface> file(console.CreateFileInterface());
      for (int i = 0; i < 1000; ++i) {
        const std::string line = "w" + std::to_string(t) + ":" + std::to_string(i) + "\n";
        // Alternates between the thread's own file interface and the console's direct entry, so
        // both ways of writing compete with each other.
        if (i % 2)
          file->Write(line.data(), uint32_t(line.size()));
        else
          console.WriteBytes(line.data(), uint32_t(line.size()));
      }
    });
  for (auto& w : writers) w.join();
  // 8000 lines were written, far more than are kept, so older ones were being dropped while the
  // writers ran.
  EXPECT_EQ(console.GetLineCount(), 256u);
  for (uint32_t i = 0; i + 1 < console.GetLineCount(); ++i) {
    const std::u16string s = console.GetLineText(i);
    // The shortest line, such as "w0:0", has four units. A writer's number is one digit, so the
    // colon stands at index 2; a line mixed from two writers would break this form.
    ASSERT_GE(s.size(), 4u);
    EXPECT_EQ(s[0], u'w');
    EXPECT_EQ(s[2], u':');
    EXPECT_TRUE(console.IsLineEnded(i));
  }
}

}  // namespace
}  // namespace MirelGL
