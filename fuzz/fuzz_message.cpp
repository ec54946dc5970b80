// The message sprite: the first byte chooses the path. 0: the rest is a
// stream record read with ReadData (then written again); anything else: the
// rest, as UTF-16 units, is markup laid out with LayoutTaggedText on a
// styled sprite with a link hovered and pressed. A fixed-metrics font
// stands in for the system's fonts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/mirelgl/mgl_draw_image_param_list.h"
#include "common/mirelglx/sprite/mglx_sprite_message.h"
#include "support/fixed_test_font.h"
#include "support/memory_file.h"
#include "system/s_system.h"
#include "quiet_debug_output.h"

namespace {

void Style(MirelGL::MGLSpriteMessage* sprite) {
  MirelGL::MGLSpriteMessage::MessageStyle style;
  style.textStyle.font.strFace = u"Fixed";
  style.textStyle.font.nSize = 16;
  style.textStyle.context.rectWritable = MirelGL::MGLImageBounds(0, 0, 199, 199);
  style.fontRuby.strFace = u"Fixed";
  style.fontRuby.nSize = 6;
  MirelGL::MGLSpriteMessage::ViewActionStyle action;
  action.msecPerChar = 10;
  action.msecFade = 20;
  sprite->SetMessageStyle(style, action);
  sprite->ResetMessage();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  MSystem::Initialize();
  MirelGL::MGLFont::RegisterBitmapFont(u"Fixed", new test_support::FixedTestFont);
  MirelGL::MGLFont::SetFontRemap(u"Default", u"Fixed");
  std::atexit([] { MSystem::Finalize(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  MirelGL::MGLSpriteMessage sprite;
  if (data[0] == 0) {
    test_support::MemoryFile in(std::vector<uint8_t>(data + 1, data + size));
    if (sprite.ReadData(&in) == 0) {
      test_support::MemoryFile out;
      sprite.WriteData(&out);
      sprite.UpdateFrame(1000);
    }
    return 0;
  }
  Style(&sprite);
  std::u16string text;
  for (size_t i = 1; i + 1 < size; i += 2) text += char16_t(data[i] | data[i + 1] << 8);
  sprite.LayoutTaggedText(text.c_str());
  sprite.UpdateFrame(50);
  MirelGL::MGLDrawImageParamList list;
  sprite.AddItemsToList(&list);
  sprite.OnMouseMove(4, 4, 0);
  sprite.OnLButtonDown(4, 4, 0);
  MirelGL::MGLImage image;
  MirelGL::MGLPoint origin;
  sprite.RenderToImage(&image, &origin);
  return 0;
}
