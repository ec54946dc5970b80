// Image files named outside the Basic Multilingual Plane: a path with
// surrogate pairs (and a type text with one) reaches the file system as
// the same name, so an image saved under it loads back, and the file
// exists there under its UTF-8 name.
#include <fstream>
#include <string>

#include "support/temp_dir.h"
#include "tests/vantor/bindings/image_binding_fixture.h"

namespace VantorCompilerTest {
namespace vantor_bind_image_names_test {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST_F(ImageScript, PathsOutsideTheBasicPlaneSaveAndLoadUnderTheirOwnNames) {
  const TempDir dir;
  const struct {
    const char* name;
    std::u16string file;  // UTF-16, surrogate pairs included
    std::string utf8;     // the same name as the file system holds it
  } cases[] = {
      {"emoji", u"\U0001F600.png", "\xF0\x9F\x98\x80.png"},
      {"ideograph of plane 2", u"\U00020B9F-\u9AD8.png", "\xF0\xA0\xAE\x9F-\xE9\xAB\x98.png"},
      {"last code point", u"z\U0010FFFD.png", "z\xF4\x8F\xBF\xBD.png"},
  };
  std::u16string source =
      u"Quillon4.Image painted() { Quillon4.Image i = new Quillon4.Image(); i.createImage(8, 6, 0x4000001, 32, 0, 1, 0);\n"
      u"  i.fillImage(0xFF336699, null); return i; }\n";
  int index = 0;
  for (const auto& c : cases) {
    const std::u16string n(1, char16_t(u'0' + index++));
    const std::u16string path = Wide(dir.Path() + "/") + c.file;
    source += u"long save" + n + u"() { return painted().saveImage(\"" + path + u"\", \"image/png\", null) ? 1 : 0; }\n";
    source += u"long load" + n + u"() { Quillon4.Image j = new Quillon4.Image(); if (!j.loadImage(\"" + path +
              u"\", null, 0)) return -1;\n  uint32 c[1]; j.getPixelARGB(c, 7, 5); return c[0] == 0xFF336699 ? j.getImageWidth() : -2; }\n";
  }
  source += u"long oddType() { return painted().saveImage(\"" + Wide(dir.Path()) +
            u"/odd.png\", \"image/\U0001F600\", null) ? 1 : 0; }\n";
  Script(source);
  for (int k = 0; k < index; k++) {
    SCOPED_TRACE(cases[k].name);
    const std::u16string n(1, char16_t(u'0' + k));
    EXPECT_EQ(Value((u"save" + n).c_str()), 1);
    EXPECT_TRUE(std::ifstream(dir.Path() + "/" + cases[k].utf8).good());
    EXPECT_EQ(Value((u"load" + n).c_str()), 8);
  }
  // A type no encoder has: refused, no file made.
  EXPECT_EQ(Value(u"oddType"), 0);
  EXPECT_FALSE(std::ifstream(dir.Path() + "/odd.png").good());
}

}  // namespace vantor_bind_image_names_test
}  // namespace VantorCompilerTest
