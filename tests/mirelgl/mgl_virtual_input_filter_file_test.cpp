// Virtual input filter files: key forms, devices, skipped entries, files
// that cannot be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include "common/mirelgl/window/mgl_virtual_input.h"
#include "system/s_xml_document.h"

namespace mgl_virtual_input_filter_file_test {

using MirelGL::MGLVirtualInput;
using Event = MGLVirtualInput::InputEvent;

// Number 0 is also what an entry without device_number reads as, so these events match such
// entries.
Event Key(int64_t code) { return Event(MGLVirtualInput::deviceKeyboard, 0, code); }
Event Joy(int64_t number, int64_t code) { return Event(MGLVirtualInput::deviceJoyStick, number, code); }
Event Cmd(const char16_t* name) { return Event(MGLVirtualInput::deviceCommand, name); }

// Keeps the low byte of each character, which is enough for the ASCII key names shown in failure
// traces.
std::string Narrow(const MSystem::SString& s) {
  std::string out;
  for (uint32_t i = 0; i < s.GetTextLength(); ++i) out += static_cast<char>(s.GetCharAt(i));
  return out;
}

class VirtualInputTest : public ::testing::Test {
 protected:
  // Each test gets a fresh input, so both maps start empty.
  MGLVirtualInput input;
};

class FilterFileTest : public VirtualInputTest {
 protected:
  // A parse error is recorded but does not stop the test, which goes on with whatever the document
  // holds.
  MSystem::SXMLDocument Parse(const char16_t* text) {
    MSystem::SXMLDocument doc;
    EXPECT_EQ(doc.ParseText(text, nullptr), 0);
    return doc;
  }
  // Both arguments are raw attribute text, so a test can leave out an attribute or give a bad
  // value.
  static std::u16string Assign(const char16_t* in, const char16_t* out) {
    return std::u16string(u"<key_assign><input ") + in + u"/><output " + out + u"/></key_assign>";
  }
  static std::u16string Filter(const std::u16string& body) { return u"<filter>" + body + u"</filter>"; }
};

TEST_F(FilterFileTest, KeyForms) {
  // A button key becomes its number plus 4, after the four directions 0 to 3: button:0 gives 4,
  // button:31 gives 35, and 32 is refused. Prefixes are case-sensitive, as Button:1 shows, while
  // names such as LEFT are not. The device matters too: Up is 0 on a joystick but 0x26 on the
  // keyboard.
  struct Case {
    const char16_t* key;
    const char16_t* device;
    bool ok;
    // For refused keys this is 0, the code that must then have no mapping.
    int64_t code;
  } cases[] = {
      {u"button:0", u"joystick", true, 4},    {u"button:31", u"joystick", true, 35},
      {u"button:32", u"joystick", false, 0},  {u"button:-1", u"joystick", false, 0},
      {u"button:", u"joystick", false, 0},    {u"ascii:a", u"keyboard", true, 0x61},
      {u"ascii:", u"keyboard", true, 0},      {u"code:65", u"keyboard", true, 65},
      {u"code:-5", u"joystick", true, -5},    {u"code:x", u"keyboard", false, 0},
      {u"other:5", u"keyboard", false, 0},    {u"Button:1", u"joystick", false, 0},
      {u"Up", u"joystick", true, 0},          {u"Up", u"keyboard", true, 0x26},
      {u"down", u"joystick", true, 1},        {u"LEFT", u"joystick", true, 2},
      {u"Right", u"joystick", true, 3},       {u"Right", u"mouse", true, 0x27},
      {u"return", u"keyboard", true, 0x0D},   {u"z", u"keyboard", true, 0x5A},
      {u"7", u"joystick", true, 0x37},        {u"Function12", u"keyboard", true, 0x7B},
      {u"Play", u"keyboard", true, 0xFA},     {u"NoSuchKey", u"keyboard", false, 0},
      {u"", u"keyboard", false, 0},
  };
  for (const Case& c : cases) {
    std::u16string in = std::u16string(u"device=\"") + c.device + u"\" key=\"" + c.key + u"\"";
    // The key under test is the input side and the output is fixed, so finding the command under
    // the expected code proves how the key was read.
    MSystem::SXMLDocument doc = Parse(Filter(Assign(in.c_str(), u"device=\"command\" command=\"go\"")).c_str());
    // A refused key does not fail the read; it still returns 0 and replaces the map. Otherwise
    // keyboard code 0, mapped by the "ascii:" case, would still be found in the later "code:x"
    // case.
    EXPECT_EQ(input.ReadPostfilter(&doc), 0);
    SCOPED_TRACE(Narrow(MSystem::SString(c.key)));
    std::u16string device(c.device);
    int32_t type = device == u"joystick" ? MGLVirtualInput::deviceJoyStick
                   : device == u"mouse"  ? MGLVirtualInput::deviceMouse
                                         : MGLVirtualInput::deviceKeyboard;
    std::optional<Event> mapped = input.GetInputMapAs(Event(type, 0, c.code));
    EXPECT_EQ(mapped.has_value(), c.ok);
    // The second check avoids reading an empty optional when the expectation above has already
    // failed.
    if (c.ok && mapped) {
      EXPECT_EQ(*mapped, Cmd(u"go"));
    }
  }
}

TEST_F(FilterFileTest, EntriesDevicesAndSkips) {
  // Of the eight assignments the first three are kept. The rest are dropped one by one: an unknown
  // device, no device, keyboard B to itself, no output, and an element name in capitals.
  std::u16string body = Filter(
      Assign(u"device=\"keyboard\" key=\"Return\"", u"device=\"joystick\" device_number=\"0\" key=\"button:0\"") +
      Assign(u"device=\"joystick\" device_number=\"-1\" key=\"code:-5\"", u"device=\"signal\" command=\"s\"") +
      Assign(u"device=\"mouse\" device_number=\"x\" key=\"LClick\"", u"device=\"command\"") +
      Assign(u"device=\"pad\" key=\"A\"", u"device=\"command\" command=\"bad\"") +
      Assign(u"key=\"A\"", u"device=\"command\" command=\"bad\"") +
      Assign(u"device=\"keyboard\" key=\"B\"", u"device=\"keyboard\" key=\"B\"") +
      u"<key_assign><input device=\"keyboard\" key=\"C\"/></key_assign>"
      u"<KEY_ASSIGN><input device=\"keyboard\" key=\"D\"/><output device=\"command\" command=\"d\"/></KEY_ASSIGN>"
      u"<other/>");
  MSystem::SXMLDocument doc = Parse(body.c_str());
  input.AddFilter(Key(1), Key(2));  // replaced by the read
  ASSERT_EQ(input.ReadPrefilter(&doc), 0);
  EXPECT_EQ(input.GetInputFilter().GetFilterMap().GetCount(), 3u);
  EXPECT_EQ(*input.GetFilterAs(Key(0x0D)), Joy(0, 4));
  // Negative device numbers and codes are stored as given, not clamped or refused.
  EXPECT_EQ(*input.GetFilterAs(Joy(-1, -5)), Event(MGLVirtualInput::deviceSignal, u"s"));
  // The unreadable device_number "x" counts as 0, and the missing command attribute gives an empty
  // name; neither drops the entry.
  EXPECT_EQ(*input.GetFilterAs(Event(MGLVirtualInput::deviceMouse, 0, 1)), Cmd(u""));
  EXPECT_FALSE(input.GetFilterAs(Key(1)).has_value());

  // The filter element itself may be passed.
  MSystem::SXMLDocument* filter = doc.GetChildTag(MSystem::SXMLDocument::tagElement, u"filter");
  ASSERT_NE(filter, nullptr);
  // This fills the second map from the same element; the prefilter and postfilter maps are
  // separate.
  EXPECT_EQ(input.ReadPostfilter(filter), 0);
  EXPECT_EQ(*input.GetInputMapAs(Key(0x0D)), Joy(0, 4));

  // No "filter": 1, and the map read before stays (a failed read loses
  // nothing).
  MSystem::SXMLDocument none = Parse(u"<filters/>");
  // The element name must match in full, so "filters" does not pass for "filter".
  EXPECT_EQ(input.ReadPostfilter(&none), 1);
  EXPECT_EQ(*input.GetInputMapAs(Key(0x0D)), Joy(0, 4));
}

TEST_F(FilterFileTest, LoadFromFiles) {
  std::string dir = ::testing::TempDir();
  std::string path = dir + "/vi_filter_test.xml";
  {
    // The inner scope closes the stream, so the whole text is in the file before it is loaded.
    std::ofstream f(path);
    f << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<filter>\n"
         " <key_assign><input device=\"keyboard\" key=\"Space\"/>"
         "<output device=\"joystick\" device_number=\"1\" key=\"Up\"/></key_assign>\n</filter>\n";
  }
  MSystem::SString wpath(path.c_str());
  ASSERT_EQ(input.LoadPostfilter(wpath.GetString()), 0);
  // Space is 0x20, and Up on a joystick is direction code 0, here with device number 1 taken from
  // the file.
  EXPECT_EQ(*input.GetInputMapAs(Key(0x20)), Joy(1, 0));

  // A folder cannot be read: 1 and the map kept.
  MSystem::SString folder(dir.c_str());
  EXPECT_EQ(input.LoadPostfilter(folder.GetString()), 1);
  EXPECT_EQ(*input.GetInputMapAs(Key(0x20)), Joy(1, 0));
  MSystem::SString missing((dir + "/no_such_filter.xml").c_str());
  // A missing file and a null path give the same result 1 as the folder.
  EXPECT_EQ(input.LoadPrefilter(missing.GetString()), 1);
  EXPECT_EQ(input.LoadPrefilter(nullptr), 1);
  std::remove(path.c_str());
}

}  // namespace
