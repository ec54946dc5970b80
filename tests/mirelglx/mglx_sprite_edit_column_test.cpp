// The line-number column: digit widths following the line count, which
// lines get numbers, tinted digits, the forwarded listener and the stream
// form.
#include "common/mirelglx/sprite/mglx_sprite_edit_column.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "common/mirelgl/mgl_image_buffer.h"
#include "common/mirelgl/mgl_object.h"
#include "support/memory_file.h"

namespace MirelGL {
namespace mglx_sprite_edit_column_test {

using Column = MGLSpriteEditColumn;

// SetUp puts this on the edit before the column is attached, so the column has to pass the edit's
// notices on to it for the count to grow.
class CountingListener : public MGLSpriteEditListener {
 public:
  void OnTextChanged(MGLSpriteEdit*) override { ++texts; }
  int texts = 0;
};

// Answers with one colour for each line it is asked about. The default 0xFF0000FF is ARGB: full
// alpha, no red or green, full blue.
class ColourListener : public Column::Listener {
 public:
  uint32_t GetLineNumberColor(Column*, MGLSpriteEdit*, int32_t, MGLImage*, int32_t) override { return colour; }
  uint32_t colour = 0xFF0000FF;
};

// Column pixels with any coverage, and the largest red, green and blue.
struct Ink {
  uint32_t count = 0, r = 0, g = 0, b = 0;
  // Stays -1 when no pixel has coverage.
  int32_t top = -1;
};
// Reads the column's image under a read lock. An image that can't be locked gives the same result
// as a blank one: count 0 and top -1.
Ink InkOf(Column& column) {
  Ink ink;
  MGLImageBuffer buffer;
  MGLImageBufferLock lock(column.GetColumnImage(), buffer, MGLImageObject::lockRead);
  if (!lock.IsLocked()) return ink;
  for (int32_t y = 0; y < buffer.info.height; ++y)
    for (int32_t x = 0; x < buffer.info.width; ++x) {
      // The pitch is applied before the cast, so the row offset is not scaled by the size of a
      // 32-bit pixel.
      const uint32_t p = reinterpret_cast<const uint32_t*>(buffer.pixels + y * buffer.info.pitchLine)[x];
      if (!(p >> 24)) continue;
      // Rows are scanned from the top, so the first covered pixel found gives the topmost inked
      // row.
      if (ink.top < 0) ink.top = y;
      ++ink.count;
      ink.r = std::max(ink.r, (p >> 16) & 0xFF);
      ink.g = std::max(ink.g, (p >> 8) & 0xFF);
      ink.b = std::max(ink.b, p & 0xFF);
    }
  return ink;
}

class ColumnTest : public ::testing::Test {
 protected:
  // The former listener must be set before AttachEdit, since attaching puts the column's own
  // listener on the edit and keeps the one it finds there as the forward target. The edit is
  // allocated with new because the attached column owns it.
  void SetUp() override {
    Column::ColumnParameter p;
    p.fontSize = 16;
    p.fontFace = u"IPAGothic";
    p.leftMargin = 2;
    p.rightMargin = 3;
    column.SetColumnFont(p);
    edit = new MGLSpriteEdit;
    edit->SetTextFont(u"IPAexGothic", 16);
    view.CreateImage(400, 200, formatARGB, 32, 0);
    edit->AttachImage(&view, nullptr);
    edit->SetListener(&former);
    ASSERT_EQ(column.AttachEdit(edit), 0);
    column.SetSize(400, 200);
  }
  // Joins n lines of "x" with CR LF; endBreak adds a break after the last one too. Lines(2, false)
  // gives "x\r\nx", and Lines(2, true) gives "x\r\nx\r\n", which ends in an empty third line.
  std::u16string Lines(int n, bool endBreak) {
    std::u16string t;
    for (int i = 0; i < n; ++i) t += i + 1 < n || endBreak ? u"x\r\n" : u"x";
    return t;
  }
  // Members are destroyed in reverse order, so the column goes first, while the view and the
  // former listener its edit points to still exist.
  CountingListener former;
  MGLImage view;
  MGLSpriteEdit* edit = nullptr;
  Column column;
};

TEST_F(ColumnTest, TenthLineWidensTheNumberArea) {
  EXPECT_EQ(column.GetEdit(), edit);
  EXPECT_EQ(edit->GetListener(), column.GetListenerFace());
  EXPECT_EQ(column.GetForwardListener(), &former);
  const int32_t advance = column.GetMaxDigitAdvance();
  ASSERT_GT(advance, 0);
  // Nine lines need one digit. The edit starts after the left margin of 2, the digits and the
  // right margin of 3.
  edit->SetText(Lines(9, false).c_str());
  EXPECT_EQ(column.GetNumberAreaWidth(), advance);
  EXPECT_EQ(edit->GetPosition().x, 2 + advance + 3);
  edit->SetText(Lines(10, false).c_str());
  EXPECT_EQ(column.GetNumberAreaWidth(), 2 * advance);
  EXPECT_EQ(edit->GetPosition().x, 2 + 2 * advance + 3);
  EXPECT_GE(former.texts, 2);  // the former listener still hears
  MGLImageInfo info;
  ASSERT_EQ(column.GetColumnImage()->GetImageInfo(&info), 0);
  EXPECT_EQ(info.width, 2 + 2 * advance + 3);
  EXPECT_EQ(info.height, 200);

  // The minimum width holds.
  Column::ColumnParameter p;
  // The margins keep their defaults here, so the edit is expected at exactly 50. The text still
  // has ten lines, whose two digits must fit in that width.
  p.fontSize = 16;
  p.fontFace = u"IPAGothic";
  p.minNumberWidth = 50;
  column.SetColumnFont(p);
  EXPECT_EQ(column.GetNumberAreaWidth(), 50);
  EXPECT_EQ(edit->GetPosition().x, 50);
}

TEST_F(ColumnTest, WhichLinesGetNumbers) {
  edit->SetText(u"");
  column.DrawNumbers();
  EXPECT_EQ(InkOf(column).count, 0u);
  edit->SetText(u"a\r\n");
  column.DrawNumbers();
  const Ink one = InkOf(column);
  EXPECT_GT(one.count, 0u);
  EXPECT_LT(one.top, 16);  // only the first row: the empty last line has none
  // The text has two lines as before, but the last now holds a letter and gets its number, so more
  // pixels are covered than by the first number alone.
  edit->SetText(u"a\r\nb");
  column.DrawNumbers();
  EXPECT_GT(InkOf(column).count, one.count);
}

TEST_F(ColumnTest, ListenerColourTintsDigits) {
  edit->SetText(u"a\r\nb");
  column.DrawNumbers();
  const Ink white = InkOf(column);
  EXPECT_GT(white.r, 200u);
  ColourListener colours;
  column.SetListener(&colours);
  // Invalidate only marks the column dirty; the digits take the new colour when FlushChildren
  // redraws them.
  column.Invalidate();
  EXPECT_TRUE(column.IsDirty());
  column.FlushChildren(0);
  EXPECT_FALSE(column.IsDirty());
  const Ink blue = InkOf(column);
  EXPECT_GT(blue.count, 0u);
  EXPECT_EQ(blue.r, 0u);
  EXPECT_EQ(blue.g, 0u);
  EXPECT_GT(blue.b, 200u);
  // The listener is a local and the column belongs to the fixture, so the pointer is cleared
  // before the listener is destroyed.
  column.SetListener(nullptr);
}

TEST_F(ColumnTest, DetachRestoresTheListener) {
  // Owned: detaching deletes it (the heap leak check sees it) and empties
  // the children.
  column.DetachEdit();
  EXPECT_EQ(column.GetEdit(), nullptr);
  EXPECT_EQ(column.GetChildCount(), 0u);

  // Hosted after loading, so not owned: detaching hands it back with its
  // former listener.
  auto* second = new MGLSpriteEdit;
  column.AttachEdit(second);
  test_support::MemoryFile file;
  ASSERT_EQ(column.WriteData(&file), 0);
  file.Seek(0, 0);
  Column loaded;
  ASSERT_EQ(loaded.ReadData(&file), 0);
  MGLSpriteEdit* hosted = loaded.GetEdit();
  ASSERT_NE(hosted, nullptr);
  loaded.SetEditListener(&former);
  loaded.DetachEdit();
  EXPECT_EQ(hosted->GetListener(), &former);
  EXPECT_EQ(loaded.GetChildCount(), 0u);
  // The loaded column has let go of the edit and never owned it, so the test must delete it.
  delete hosted;
}

TEST_F(ColumnTest, StreamKeepsTheHosting) {
  edit->SetText(u"one\r\ntwo");
  test_support::MemoryFile file;
  ASSERT_EQ(column.WriteData(&file), 0);
  file.Seek(0, 0);
  Column loaded;
  ASSERT_EQ(loaded.ReadData(&file), 0);
  ASSERT_NE(loaded.GetEdit(), nullptr);
  // The edit arrives as a child read from the stream, and the column finds it again among its
  // children. It hosts that child without owning it.
  EXPECT_EQ(loaded.GetEdit(), loaded.GetChildAt(0));
  EXPECT_EQ(loaded.GetEdit()->GetListener(), loaded.GetListenerFace());
  EXPECT_FALSE(loaded.OwnsEdit());
  EXPECT_EQ(loaded.GetWidth(), 0);
  EXPECT_EQ(loaded.GetHeight(), 0);
  EXPECT_EQ(loaded.GetMaxDigitAdvance(), column.GetMaxDigitAdvance());
  // A bad position hosts none.
  Column none;
  test_support::MemoryFile empty;
  Column bare;
  // A column without an edit still writes a readable stream; reading it succeeds and leaves the
  // edit null.
  ASSERT_EQ(bare.WriteData(&empty), 0);
  empty.Seek(0, 0);
  ASSERT_EQ(none.ReadData(&empty), 0);
  EXPECT_EQ(none.GetEdit(), nullptr);
}

// The fuzz record's shape: a column whose stream gives a font size far past
// any text sprite's (the digits would be drawn at thousands of pixels) fails
// to read and draws nothing; sizes up to 512, and the default for 0 or
// less, are read.
TEST_F(ColumnTest, FontSizesFromStreamsAreCapped) {
  Column source;
  Column::ColumnParameter p;
  p.fontSize = 16;
  source.SetColumnFont(p);
  test_support::MemoryFile base;
  ASSERT_EQ(source.MGLSprite::WriteData(&base), 0);
  // The base sprite's data comes first in the column's stream, so its length locates the font
  // size, four bytes further on.
  const size_t sizeAt = base.Contents().size() + 4;
  test_support::MemoryFile whole;
  ASSERT_EQ(source.WriteData(&whole), 0);
  const std::vector<uint8_t> bytes = whole.Contents();
  struct Case {
    int32_t size;
    int32_t result;
  } cases[] = {{513, 1}, {100000, 1}, {INT32_MAX, 1}, {512, 0}, {0, 0}, {-100000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> patched = bytes;
    // Writes the size in little-endian order: 513 becomes 01 02 00 00. The cast to unsigned comes
    // before the shift, so -100000 is stored as its two's complement bytes, 60 79 FE FF.
    for (int i = 0; i < 4; ++i) patched[sizeAt + i] = uint8_t(uint32_t(c.size) >> (8 * i));
    test_support::MemoryFile in(patched);
    Column loaded;
    EXPECT_EQ(loaded.ReadData(&in), c.result);
    if (c.result == 0) { EXPECT_GT(loaded.GetMaxDigitAdvance(), 0); }
  }
}

// Unlike a column read from a stream, a duplicate owns the edit it hosts. The copy's edit is a
// separate object and already reports to the copy's listener.
TEST_F(ColumnTest, CopyHostsACopy) {
  edit->SetText(u"copy");
  std::unique_ptr<MGLObject> copy(column.Duplicate());
  auto* c = static_cast<Column*>(copy.get());
  ASSERT_NE(c->GetEdit(), nullptr);
  EXPECT_NE(c->GetEdit(), edit);
  EXPECT_TRUE(c->OwnsEdit());
  EXPECT_EQ(c->GetWidth(), 0);
  EXPECT_EQ(c->GetEdit()->GetListener(), c->GetListenerFace());
}

}  // namespace
}  // namespace MirelGL
