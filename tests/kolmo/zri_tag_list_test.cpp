// The description tag list and the optional media information record.
#include <gtest/gtest.h>

#include <string>

#include "kolmo/mgl_media_optional_info.h"
#include "kolmo/zri_tag_list.h"

namespace zri_tag_list_test {

// The tests compare looked-up values through this helper. It turns a null pointer into visible
// text, so a missing tag fails as a readable mismatch instead of a null dereference.
std::u16string Str(const MSystem::SString* s) { return s ? std::u16string(s->GetString()) : u"<null>"; }

TEST(ZRITagList, ParsesTagsAndDoubledSigns) {
  ZRITagList list;
  // A value runs to the next tag line and keeps its line breaks. A doubled sign at the start of a
  // line stands for one literal sign and opens no tag, hence two tags here.
  list.ParseText(u"#title\r\nA\r\n##sharp\r\n#track\r\n7\r\n");
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(Str(&list.GetAt(0)->name), u"title");
  EXPECT_EQ(Str(list.FindValue(u"title")), u"A\r\n#sharp\r\n");
  EXPECT_EQ(Str(list.FindValue(zriTagTrack)), u"7\r\n");
  EXPECT_EQ(list.GetTrackNumber(), 7);
  EXPECT_EQ(list.FindValue(u"Title"), nullptr);  // names keep their case
  EXPECT_EQ(list.FindValue(99), nullptr);
  EXPECT_EQ(list.FindTag(u"track"), list.GetAt(1));

  // Text that does not open with a tag becomes one comment value, unaltered even where a later
  // line starts with a single sign. Each parse replaces the earlier tags, and null text leaves the
  // list empty.
  list.ParseText(u"plain text\r\n#not a tag");
  ASSERT_EQ(list.GetCount(), 1u);
  EXPECT_EQ(Str(list.FindValue(zriTagComment)), u"plain text\r\n#not a tag");
  list.ParseText(nullptr);
  EXPECT_EQ(list.GetCount(), 0u);
  EXPECT_EQ(list.FindValue(u"comment"), nullptr);

  // Lone LF and CR breaks, a name line with more words, no final break.
  list.ParseText(u"#a extra\nx\n##y\r#b\rz");
  ASSERT_EQ(list.GetCount(), 2u);
  EXPECT_EQ(Str(list.FindValue(u"a")), u"x\n#y\r");
  EXPECT_EQ(Str(list.FindValue(u"b")), u"z");
}

TEST(ZRITagList, FormatAppendsBreakOnlyWhenMissingAndParsesBack) {
  ZRITagList list;
  list.AddTag(zriTagTitle, u"T");
  list.AddTag(zriTagComment, u"line\r\n#hash\r\n");
  list.AddTag(zriTagWords, u"#first\r\n");
  // Index 15 names no tag: the call gives null and adds nothing, as the formatted text below
  // shows.
  EXPECT_EQ(list.AddTag(15, u"x"), nullptr);
  MSystem::SString text;
  list.FormatText(text);
  EXPECT_EQ(Str(&text), u"#title\r\nT\r\n#comment\r\nline\r\n##hash\r\n#words\r\n##first\r\n");

  ZRITagList back;
  back.ParseText(text.GetString());
  ASSERT_EQ(back.GetCount(), 3u);
  // The value comes back with the break that formatting added; from then on the text is stable, as
  // formatting the parsed list again shows.
  EXPECT_EQ(Str(back.FindValue(u"title")), u"T\r\n");
  EXPECT_EQ(Str(back.FindValue(u"comment")), u"line\r\n#hash\r\n");
  EXPECT_EQ(Str(back.FindValue(u"words")), u"#first\r\n");
  MSystem::SString again;
  back.FormatText(again);
  EXPECT_EQ(Str(&again), Str(&text));
  back.Clear();
  EXPECT_EQ(back.GetCount(), 0u);
}

TEST(ZRITagList, NumberGetters) {
  struct HotSpot {
    const char16_t* text;
    int32_t x, y, answer;
  };
  // A lone number sets x, zeroes y and answers 1. A tag without a number zeroes both, while a
  // missing tag leaves the starting 5 and 6 untouched.
  for (HotSpot c : {HotSpot{u"#hot-spot\r\n12\r\n", 12, 0, 1}, HotSpot{u"#hot-spot\r\n12,34\r\n", 12, 34, 0},
                    HotSpot{u"#hot-spot\r\n -3 , 4\r\n", -3, 4, 0}, HotSpot{u"#hot-spot\r\nx\r\n", 0, 0, 1},
                    HotSpot{u"#title\r\nno\r\n", 5, 6, 1}}) {
    ZRITagList list;
    list.ParseText(c.text);
    int32_t x = 5, y = 6;
    EXPECT_EQ(list.GetHotSpot(x, y), c.answer);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }

  ZRITagList list;
  list.ParseText(u"#rewind-point\r\n10, 2000,30\r\n#resolution\r\n1.5\r\n#track\r\nseven\r\n");
  EXPECT_EQ(list.GetRewindPoint(0), 10);
  EXPECT_EQ(list.GetRewindPoint(1), 2000);
  EXPECT_EQ(list.GetRewindPoint(2), 30);
  EXPECT_EQ(list.GetRewindPoint(3), -1);
  EXPECT_EQ(list.GetEndLoopPoint(), 2000);  // from "rewind-point"
  EXPECT_EQ(list.GetResolution(), 150);
  EXPECT_EQ(list.GetTrackNumber(), -1);
  // The tag's own value now takes precedence over the 2000 taken from the second rewind number.
  list.AddTag(zriTagEndLoopPoint, u"4410000");
  EXPECT_EQ(list.GetEndLoopPoint(), 4410000);
  ZRITagList empty;
  EXPECT_EQ(empty.GetTrackNumber(), -1);
  EXPECT_EQ(empty.GetRewindPoint(0), -1);
  EXPECT_EQ(empty.GetEndLoopPoint(), -1);
  EXPECT_EQ(empty.GetResolution(), -1);
  empty.AddTag(zriTagEndLoopPoint, u"none");
  EXPECT_EQ(empty.GetEndLoopPoint(), -1);
  // Resolutions come back times 100, as 1.5 gave 150. A number this large has no usable integer
  // form and gets the same -1 as a missing tag.
  empty.AddTag(zriTagResolution, u"1e300");
  EXPECT_EQ(empty.GetResolution(), -1);
}

TEST(ZRITagList, ReleaseDate) {
  struct Case {
    const char16_t* value;
    int32_t answer;
    uint16_t year, month, day;
  };
  // Reading stops at the first part that breaks the slash-separated form: 2007-4-1 yields the year
  // alone, month and day become 0, and the answer is 1.
  for (Case c : {Case{u"2007/4/1", 0, 2007, 4, 1}, Case{u"2007-4-1", 1, 2007, 0, 0}, Case{u"2007/4", 1, 2007, 4, 0},
                 Case{u"2007/4/x", 1, 2007, 4, 0}}) {
    ZRITagList list;
    list.AddTag(zriTagReleaseDate, c.value);
    ZRIReleaseDate date;
    // The fill shows that all eight words are written, on failure too.
    std::memset(&date, 0xAB, sizeof(date));
    EXPECT_EQ(list.GetReleaseDate(date), c.answer);
    EXPECT_EQ(date.words[0], c.year);
    EXPECT_EQ(date.words[1], c.month);
    EXPECT_EQ(date.words[2], c.day);
    for (int k = 3; k < 8; ++k) EXPECT_EQ(date.words[k], 0);
  }
  ZRITagList none;
  ZRIReleaseDate date = {};
  EXPECT_EQ(none.GetReleaseDate(date), 1);
}

TEST(MGLMediaOptionalInfo, ClassAndDeepCopies) {
  MirelGL::MGLMediaOptionalInfo info;
  EXPECT_STREQ(info.GetClassName(), "MirelGL::MGLMediaOptionalInfo");
  EXPECT_TRUE(info.IsKindOf(&ZSLObject::m_RuntimeClass));
  EXPECT_EQ(info.m_nFlags, 0u);
  EXPECT_TRUE(info.m_strTitle.IsNull());
  info.m_nFlags = MirelGL::MGLMediaOptionalInfo::flagTitle | MirelGL::MGLMediaOptionalInfo::flagLoopEnd;
  info.m_nLoopEnd = -5;
  info.m_strTitle = u"song";
  MirelGL::MGLMediaOptionalInfo copy(info);
  EXPECT_EQ(copy.m_nFlags, 6u);
  EXPECT_EQ(copy.m_nLoopEnd, -5);
  EXPECT_NE(copy.m_strTitle.GetData(), info.m_strTitle.GetData());
  EXPECT_EQ(Str(&copy.m_strTitle), u"song");
  copy.m_strComposer = u"c";
  // Assigning an empty record has to clear strings the target already holds, including the
  // composer set just above.
  copy = MirelGL::MGLMediaOptionalInfo();
  EXPECT_TRUE(copy.m_strTitle.IsNull());
  EXPECT_TRUE(copy.m_strComposer.IsNull());
  copy = copy;
  EXPECT_EQ(copy.m_nFlags, 0u);
}

}  // namespace
